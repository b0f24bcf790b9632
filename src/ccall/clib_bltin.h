/*
 * clib_bltin.h - the C library built-ins: ending the process, the current directory,
 * environment variables, the user's name and password entry, unique names, sleeping
 * and the command runner ("clib:Clib_getenv" ...; rows in clib_ccalls.def).
 *
 * Text results never are null: a missing text is the empty text. Process-wide state:
 * one result buffer per text built-in, valid until its next call; the interpreter
 * copies the result at once.
 */
#ifndef QVD_CCALL_CLIB_BLTIN_H
#define QVD_CCALL_CLIB_BLTIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void Clib_exit(int32_t status);        /* exit(3): streams flushed, nothing else shut down */
const char *Clib_getcwd(void);         /* without the automounter's prefix */
const char *Clib_getenv(const char *name);
int32_t Clib_inenv(const char *name);  /* 1 when set, even to the empty text */
void Clib_putenv(const char *setting); /* NAME=value */
const char *Clib_getlogin(void);
const char *Clib_getosuser(void);
/* "name:passwd:uid:gid:gecos:dir:shell\n"; the empty text for an unknown user id. */
const char *Clib_getpw(int32_t uid);
/* The template with its trailing X's made unique; the empty text when that fails. */
const char *Clib_mktemp(const char *templ);
void Clib_sleep(int32_t seconds);
/* system(3)'s status; SIGCHLD is held meanwhile so the engine's reaper leaves the child. */
int32_t Clib_system(const char *command);

#ifdef __cplusplus
}
#endif

#endif
