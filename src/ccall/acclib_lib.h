/*
 * acclib_lib.h - the library, tracing and scanner built-ins ("acclib:Acclib_add_aclib" ...; rows in acclib_ccalls.def).
 *
 * The engine's command-line switches l and ls add libraries through Acclib_add_aclib
 * and Acclib_add_slib as well. Both work on the engine's object set (exec_objset).
 *
 * Texts answered are never null (a missing text is the empty text) and live in the
 * module's buffers until the next call of the same built-in; string arrays live in the
 * module's temporary array context until the next call of any of the three built-ins
 * that answer one (the interpreter copies them at once).
 *
 * Scanner handles: rule sets and scans are held in a table of the module and named by
 * small positive integers, since a DIzidu integer cannot carry a pointer. A handle that
 * names nothing (0, never issued, or already freed) is the engine's nil-pointer stop.
 * Deleting a rule set ends its scans and frees their handles.
 *
 * Process-wide state (main thread only), all in acclib_lib.cpp: the temporary array
 * context, the verbosity, the form buffer and the handle tables.
 */
#ifndef QVD_CCALL_ACCLIB_LIB_H
#define QVD_CCALL_ACCLIB_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ACCLIB_RESULTLEN 4096 /* the function-form buffer */

/* Libraries. Acclib_add_slib finds the kind of the file from its header: an ELF shared
 * object becomes a C library of built-ins (module: the file name up to its first '.'),
 * anything else is loaded as a DIzidu object library. Both make the path absolute
 * first. 1, or 0. */
int32_t Acclib_add_slib(const char *path);
int32_t Acclib_add_aclib(const char *path);
char **Acclib_get_libraries(void);
char **Acclib_get_modules(void);
int32_t Acclib_have_library(const char *path);
int32_t Acclib_have_module(const char *module);
int32_t Acclib_have_function(const char *module, const char *function); /* public ones only */
/* "result(param,param...)" in base-type names; "" when not found. */
const char *Acclib_function_form(const char *module, const char *function);
void Acclib_set_verbose(int32_t level);

/* The running call and the system's error. */
void Acclib_trace_abort(void);
int32_t Acclib_get_errno(void);
const char *Acclib_get_errtxt(int32_t number); /* current errno's text for 0, less or unknown */

/* Traces and the profiler. */
void Acclib_start_trace(void);
void Acclib_stop_trace(void);
int32_t Acclib_trace_is_set(void);
int32_t Acclib_start_ftrace(const char *names);
int32_t Acclib_stop_ftrace(const char *names);
int32_t Acclib_ftrace_is_set(const char *names);
char **Acclib_traced_funcs(void);
void Acclib_set_trace_length(int32_t count);
int32_t Acclib_get_trace_length(void);
void Acclib_start_dump(void);
void Acclib_stop_dump(void);
int32_t Acclib_dump_is_set(void);
void Acclib_start_profile(int32_t period);
void Acclib_stop_profile(void);
void Acclib_clear_profile(void);
void Acclib_dump_profile(int32_t first, int32_t second); /* on standard error */
int32_t Acclib_mtx_dump(int32_t unused, const char *unused_text);

/* The token scanner. */
int32_t Acclib_comp_rules(const char *const *rules); /* 0 when the rules are refused */
void Acclib_del_rules(int32_t rules);
int32_t Acclib_start_scan(int32_t rules, const char *text); /* 0 when out of memory */
void Acclib_end_scan(int32_t scan);
const char *Acclib_next_token(int32_t scan);
const char *Acclib_token_text(int32_t scan);

#ifdef __cplusplus
}
#endif

#endif
