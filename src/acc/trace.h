/*
 * trace.h - tracing of DIzidu calls and profiling of source lines.
 *
 * The full trace (exec_trace) writes a line for every call as it starts and as it
 * returns: DIzidu calls, C built-ins (module "C") and built-in methods. The function
 * trace writes them only for the calls its trace set names: a module, a function,
 * "module:function", a receiver type ("compver", "bindsite", "array", "table") or
 * "type:method". Some calls are never shown (the quiet password and line readers and
 * the modules Net_Awrap and tokens); the calls made from inside them still are.
 *
 * Lines go to the trace stream: the personal log when the file built-ins have set one
 * (the interpreter's log hook, acc/xcon.h), else standard error. Each line starts with
 * the date prefix ("%m/%d/%Y %H:%M:%S" local time on standard error, the same with
 * " GMT" in Coordinated Universal Time in a log file, then a blank) and is indented by
 * the depth of the trace lines written so far.
 *
 * Start-up: the first execution context runs Exec_trace_startup. It sets the trace
 * length to 3, starts the function trace the engine's switch t asked for (the module of
 * the function that first context runs), reads QVD_TRACE (empty or "all": the full
 * trace; otherwise blank-separated names) and installs the SIGUSR1 handler.
 *
 * Signals only set flags. SIGUSR1 marks a toggle of the full trace; it is applied by
 * the interpreter at the next call point (every DIzidu call and C call asks), which is
 * where every trace decision is made. SIGALRM and SIGPROF only count profiler ticks,
 * which the instruction hook charges to the running instruction's line.
 *
 * Profiling: Exec_start_profile(0) counts each entry into a source line; a negative
 * period runs a real-time timer (SIGALRM), a positive one a processor-time timer
 * (SIGPROF), each tick counted for the line that was running. The profile stays after
 * Exec_stop_profile until Exec_clear_profile; Exec_dump_profile prints it per source
 * file with a bar of at most 80 stars and each line's count and share.
 *
 * The interpreter reaches this module only through its hooks: the instruction hooks
 * (installed while profiling), the method-trace hooks (installed while any trace is
 * on), and the call points below that Exec_fcall and Ccall_ccall call.
 *
 * Messages: 4303 an unknown trace list; 4310 out of memory.
 *
 * Process-wide state (main thread only), all in trace.cpp: the trace flags, the trace
 * set, the trace depth and length, the pending signal flag, the profile and its timer.
 */
#ifndef QVD_ACC_TRACE_H
#define QVD_ACC_TRACE_H

#include <signal.h>
#include <stdint.h>
#include <stdio.h>

#include "acc.obj/omgr.h"
#include "acc/xcon.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TRACE_MAXSPEC 255 /* longest trace list */
#define TRACE_MSG_BADSPEC 4303
#define TRACE_MSG_NOMEM 4310

/* The full trace. */
int Exec_start_trace(int n); /* answers n */
void Exec_stop_trace(void);  /* also empties the trace set */
void Exec_toggle_trace(int signo); /* the SIGUSR1 handler: marks a toggle */
int Exec_trace_is_set(void);

/* The function trace. */
int Exec_start_ftrace(const char *names); /* 1, or 0 after 4303 */
int Exec_stop_ftrace(const char *names);  /* 1 */
int Exec_ftrace_is_set(const char *names);
int Exec_any_ftrace_is_set(void);
/* Copies of the traced names in ctx, null-terminated, in name order; null after 4310. */
char **Exec_traced_funcs(MTXID ctx);
int Exec_valid_trace(const char *names);
int Exec_have_modfunc(const char *module, const char *function);
int Exec_have_function(const char *function);
int Exec_get_trace_length(void);
int Exec_set_trace_length(int n); /* answers n */

/* Set by the switch t: the first execution context starts a function trace. */
void Exec_set_start_ftrace(int on);
/* Run once by the first execution context, for the module it runs. */
void Exec_trace_startup(OBJID objid);

/* Call lines of a context (used for C built-ins): the top n cells are the arguments. */
void Exec_trace_enter(XCON *xcon, const char *module, const char *function, int32_t n);
/* The same, showing "***" for the arguments whose bit (1 << i, first argument 0) is set
 * in secret: passwords and keys never reach a trace. */
void Exec_trace_enter_secret(XCON *xcon, const char *module, const char *function, int32_t n, uint32_t secret);
/* The secret arguments of the C built-in module:function, as such a mask. */
uint32_t Exec_trace_secret_args(const char *module, const char *function);
void Exec_trace_exit_head(XCON *xcon, const char *module, const char *function, int32_t n);
void Exec_trace_exit_tail(XCON *xcon, int result); /* result: show the top cell */
/* The return line of a remote call: "return from F", then as Exec_trace_exit_tail. */
void Exec_trace_remote_exit(XCON *xcon, const char *function, int result);

/* What one call point decided, for its return lines. */
typedef struct ExecCallTrace {
    int shown; /* the call line was written */
    const char *module;
    const char *function;
    int result_shown; /* C calls: the result may be shown */
} ExecCallTrace;
/* A DIzidu call about to run in callee (its pc on the first instruction), n arguments. */
ExecCallTrace Exec_trace_call_begin(XCON *callee, int32_t n);
/* Whether a call point has anything to do: a trace is on, or SIGUSR1 marked a toggle.
 * When it answers 0, Exec_trace_call_begin would answer nothing shown and change
 * nothing, so a call may skip it. The two flags are trace.cpp's: the handler sets the
 * first, the trace set's changes the second. */
extern volatile sig_atomic_t exec_trace_usr1_pending;
extern int exec_trace_calls_on;
static inline int Exec_trace_calls_wanted(void) { return exec_trace_usr1_pending | exec_trace_calls_on; }
void Exec_trace_call_head(const ExecCallTrace *ct, XCON *callee, int32_t n);
void Exec_trace_call_tail(const ExecCallTrace *ct, XCON *callee, int result);
/* A C built-in module:function with n arguments on xcon's stack; the end writes the
 * return line, with the top cell when result is set. */
ExecCallTrace Exec_trace_ccall_begin(XCON *xcon, const char *module, const char *function, int32_t n);
void Exec_trace_ccall_end(const ExecCallTrace *ct, XCON *xcon, int result);

/* The trace text of a value (dereferenced by the caller). */
void exec_printarg(FILE *out, XCON *xcon, const Dval *cell);

/* Kept for the built-ins; they do nothing. */
int Exec_start_dump(int n);
int Exec_stop_dump(int n);
int Exec_dump_is_set(void);

/* Profiling. */
void Exec_start_profile(int ms);
void Exec_stop_profile(void);
int Exec_clear_profile(int n); /* answers n */
void Exec_dump_profile(int ignored, FILE *out);

#ifdef __cplusplus
}
#endif

#endif
