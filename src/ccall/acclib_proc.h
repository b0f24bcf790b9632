/*
 * acclib_proc.h - the process and pipe built-ins ("acclib:Acclib_exec_cmd" ...; rows in acclib_ccalls.def).
 *
 * Shell forms take a command line and run it with "/bin/sh" "-c"; program forms take a
 * program searched along PATH and its whole argument vector (first element included;
 * an empty vector stands for the program's name alone). Every child is started by the
 * spawner (Process/spawn.h), so it holds no descriptor of the engine above 2, and its
 * end is recorded by the callbacks module (acc/cb.h). Wait statuses are the system's
 * (exit code times 256 for a normal exit).
 *
 * Pipe slots: ACCLIB_MAX_PIPES children connected by pipes; the slot number is what
 * DIzidu code holds. A slot number outside 0..9 or naming a free slot gets the failure
 * value of the call (-1, 0, the empty text) and changes nothing.
 *
 * Text results stay valid until the next call of a built-in of this module; the call
 * glue copies them at once. Process-wide state: the pipe slots, the output collector
 * and the pipe read buffer. Main thread only.
 */
#ifndef QVD_CCALL_ACCLIB_PROC_H
#define QVD_CCALL_ACCLIB_PROC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ACCLIB_MAX_PIPES 10

/* Pipe flags of Acclib_open_pipe and Acclib_open_pipev. */
#define ACCLIB_PIPE_BLOCK 0x1   /* reads from the child block */
#define ACCLIB_PIPE_IN 0x2      /* pipe to the child's standard input */
#define ACCLIB_PIPE_OUT 0x4     /* pipe from its standard output (and error, see below) */
#define ACCLIB_PIPE_ERR 0x8     /* a pipe of its own for its standard error */
#define ACCLIB_PIPE_KEEPERR 0x10 /* leave its standard error alone */

/* Start flags of the background family. */
#define ACCLIB_START_INHERIT 0x1
#define ACCLIB_START_APPEND 0x2
#define ACCLIB_START_SHOW 0x100
#define ACCLIB_START_HIDE 0x200
#define ACCLIB_START_DAEMON 0x10000

/* Output as text. No child at all ends the engine with exit status 1. */
const char *Acclib_exec_cmd(const char *command);
const char *Acclib_exec_cmd_input(const char *command, const char *input);
const char *Acclib_exec_sync(const char *program, const char *const *argv);

/* Run and wait: the wait status, -1 when no child could be made. */
int32_t Acclib_exec_pipe(const char *command, const char *input);
int32_t Acclib_exec_system(const char *command);
int32_t Acclib_exec_system_hide(const char *command);
int32_t Acclib_exec_system2(const char *command);

/* Background start (out and err: file paths, empty for none): the process id, -1 on
 * failure; the serial forms wait and answer the wait status. */
int32_t Acclib_exec_async(const char *program, const char *const *argv, const char *out, const char *err);
int32_t Acclib_exec_async_daemon(const char *program, const char *const *argv, const char *out, const char *err);
int32_t Acclib_exec_async_append(const char *program, const char *const *argv, const char *out, const char *err);
int32_t Acclib_exec_async_hide(const char *program, const char *const *argv, const char *out, const char *err);
int32_t Acclib_exec_async_ex(const char *program, const char *const *argv, const char *out, const char *err,
                             const char *const *options);
int32_t Acclib_exec_async_str(const char *command, const char *out, const char *err);
int32_t Acclib_exec_serial(const char *program, const char *const *argv, const char *out, const char *err);
int32_t Acclib_exec_serial_append(const char *program, const char *const *argv, const char *out,
                                  const char *err);
/* The start flags the option words give ("inherit", "append", "show", "hide", "daemon";
 * other words count nothing). */
int32_t acclib_start_flags(const char *const *options);

/* Pipes. */
int32_t Acclib_open_pipe(const char *command, int32_t flags);
int32_t Acclib_open_pipev(const char *program, const char *const *argv, int32_t flags);
int32_t Acclib_pipe_get_pid(int32_t slot);
void Acclib_put_pipe(const char *text, int32_t slot);
const char *Acclib_get_pipe(int32_t slot, int32_t size);
/* A stream handle (accio) reading the slot's output; 0 on failure. The stream has a
 * descriptor of its own, so closing the slot and closing the stream are independent. */
int32_t Acclib_pipe_out_stream(int32_t slot, const char *mode);
int32_t Acclib_pipe_eof(int32_t slot);
void Acclib_close_pipe(int32_t slot);

/* Callbacks. A signal that cannot be handled safely (a fault signal, SIGKILL, SIGSTOP,
 * SIGCHLD, the profiler's SIGALRM and SIGPROF) or has no mapping gets none. */
void Acclib_signal_notify(int32_t dizidu_signal, const char *module, const char *function);
void Acclib_process_notify(int32_t pid, const char *module, const char *function);

#ifdef __cplusplus
}
#endif

#endif
