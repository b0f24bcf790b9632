/*
 * process.h - the portability layer's process module: running other programs and
 * collecting what they print.
 *
 * Process_exec_cmd runs a command line through "/bin/sh" "-c" and answers its standard
 * output as text; Process_exec_argv runs a program directly from an argument vector and
 * answers its wait status; Process_create_command builds a command line from a
 * directory, a program and arguments; Process_get_text_from_fd reads a descriptor to
 * its end.
 *
 * Children. Both runners start their child through Spawn_start (spawn.h) as an owned
 * child and take its status with Spawn_wait, so the engine's one reaper keeps the
 * status for this module and never hands it to the child-exit callbacks. SIGCHLD is
 * also held for the child's life; the handler runs once it is released and finds
 * nothing of this child to report. A child that cannot replace itself by its program
 * ends with exit status 1 (wait status 256). No child outlives a call.
 *
 * Command lines. Process_create_command writes each part (the program's path and every
 * argument) as one shell word: a part made only of characters the shell takes
 * literally is written as it stands, any other part in single quotes, an embedded
 * single quote as '\''. So a path with blanks, quotes or shell characters reaches the
 * program as one argument and never as shell syntax.
 *
 * Captured text. One heap buffer (1000 bytes at first, grown as needed, never shrunk)
 * is shared by Process_get_text_from_fd and Process_exec_cmd; each call empties it and
 * answers it, so a caller copies the text before the next call. It lives for the
 * process. When it cannot be grown the process ends after a line on standard error:
 * the engine has no way on without the output it asked for.
 *
 * Results follow the portability layer: a pointer or a status on success, null or -1
 * with the cause in errno on failure:
 *      1 EPERM   no child process could be created
 *      2 ENOENT  the directory and program could not be joined
 *      3 ESRCH   a command line that would not fit the buffer
 *     22 EINVAL  a null command, vector or program
 *     38 ENOSYS  an operation this platform does not offer
 * and, when no pipe can be made, the cause that pipe left. errno is 0 after a success.
 *
 * Main thread only: the text buffer is process-wide and the calls block until the
 * child has ended (Process_exec_cmd also until everyone has closed the pipe).
 */
#ifndef QVD_PROCESS_PROCESS_H
#define QVD_PROCESS_PROCESS_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The command's standard output (the shared buffer), also when it printed nothing or
 * could not be run; its standard input and error are the engine's, its exit status is
 * not reported. null with errno on failure. */
char *Process_exec_cmd(const char *command);

/* The wait status of argv[0] run directly (no shell, no search along PATH) with argv,
 * a null-terminated vector; -1 with errno on failure. */
int Process_exec_argv(const char *const *argv);

/* All text read from fd up to its end, in the shared buffer; fd is closed. */
char *Process_get_text_from_fd(int fd);

/* buf (size bytes) holding the program, joined to directory when one is given, and
 * each argument up to the null pointer, every part after one blank and quoted as the
 * header says; null with ESRCH when a part does not fit (buf keeps the parts that did)
 * or ENOENT when directory and program cannot be joined. */
char *Process_create_command(char *buf, size_t size, const char *directory, const char *program, ...);

/* Closes the descriptors 3 to 19. */
void Process_close_all_fds(void);

/* Not offered on this platform: -1 or null with ENOSYS, nothing run. */
int Process_exec_system(const char *command);
int Process_exec_system_redirect(const char *command, const char *output);
FILE *Process_exec_pipe(const char *command, const char *mode);

#ifdef __cplusplus
}
#endif

#endif
