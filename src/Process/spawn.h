/*
 * spawn.h - the engine's one way of starting a child process and its one reaper.
 *
 * Every child of the engine is started by Spawn_start and collected by the reaper of
 * this module, so that no exit status is lost to a second waitpid somewhere else.
 *
 * Starting (Spawn_start). The child does only this, in order: its standard input,
 * output and error become the descriptors the request names; every descriptor above 2
 * is closed; with SPAWN_NEWSESSION it starts a new session; every signal gets its
 * default disposition and the signal mask is emptied; then it replaces itself by the
 * program. SPAWN_SHELL runs "/bin/sh" with the arguments "sh", "-c" and the command
 * text; SPAWN_PATH runs the program found along PATH (a name with a '/' as it stands)
 * with the vector; SPAWN_DIRECT runs the path exactly as given. When the replacement
 * fails the child writes "<label>: The command '<text>' failed: <system error>\n" on its
 * standard error (only when the request has a label) and ends with exit status 1, so
 * the engine sees a wait status of 256. Everything the child needs is prepared before
 * the fork; the child calls async-signal-safe functions only.
 *
 * Reaping. The SIGCHLD handler (installed by Spawn_catch_sigchld, and by every
 * Spawn_start) only raises a flag and writes one byte to the wake pipe; the children
 * are collected with waitpid by the main flow, in Spawn_reap, Spawn_wait and
 * Spawn_is_child. A child that has ended stays a zombie, its status kept by the system,
 * until one of them runs, so no burst of exits can overflow anything.
 * What happens to a reaped status depends on the child's start flags:
 *   SPAWN_OWNED    kept for Spawn_wait; Spawn_reap never hands it out. For callers that
 *                  start a child and wait for it themselves.
 *   SPAWN_DISCARD  dropped. For children whose status nobody reports.
 *   neither        queued, in the order reaped, for Spawn_reap (the callbacks module).
 *
 * Results follow the portability layer: a process id or 1 on success, -1 or 0 with the
 * cause in errno on failure. Main thread only, except for the handler, which may run on
 * any thread.
 */
#ifndef QVD_PROCESS_SPAWN_H
#define QVD_PROCESS_SPAWN_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How the request's text is run. */
#define SPAWN_SHELL 0  /* a command line for "/bin/sh" "-c" */
#define SPAWN_PATH 1   /* a program searched along PATH, argv its whole vector */
#define SPAWN_DIRECT 2 /* a program path used as it stands, argv its whole vector */

/* Values of SPAWN_REQ.fd besides a descriptor of the engine. */
#define SPAWN_FD_OWN (-1)    /* the child keeps the engine's own descriptor */
#define SPAWN_FD_STDOUT (-2) /* fd[2] only: the same as the child's standard output */

/* Start flags. */
#define SPAWN_NEWSESSION 0x1
#define SPAWN_OWNED 0x2
#define SPAWN_DISCARD 0x4
#define SPAWN_SETID 0x8 /* the child takes uid and gid (and no supplementary groups) */

/* One start request; the caller's, never kept. fd[0..2] become the child's standard
 * input, output and error. argv (null-terminated, first element included) is used by
 * SPAWN_PATH and SPAWN_DIRECT; null there means a vector of the text alone. label may
 * be null (no message on an exec failure). */
typedef struct SPAWN_REQ {
    int kind;
    const char *text;
    const char *const *argv;
    int fd[3];
    int flags;
    const char *label;
    /* With SPAWN_SETID: the identity the child takes before the program runs. It drops
     * every supplementary group, sets the group, then the user, and checks that real,
     * effective and saved ids all changed; any failure ends the child with status 1
     * before the program runs, so it never runs under the identity it was forked with. */
    uid_t uid;
    gid_t gid;
} SPAWN_REQ;

/* A request for kind and text with the engine's own descriptors and no flags. */
void Spawn_init_req(SPAWN_REQ *req, int kind, const char *text);

/* The child's process id; -1 with errno when no child could be made (EINVAL for a bad
 * request, else the fork's cause). */
pid_t Spawn_start(const SPAWN_REQ *req);

/* Installs the SIGCHLD handler (again, if someone replaced it); 1, 0 with errno. */
int Spawn_catch_sigchld(void);
/* 1 once the handler has been installed: the reaper then waits only after its word. */
int Spawn_sigchld_caught(void);

/* Collects ended children and hands out the oldest ended child that is neither owned
 * nor discarded: 1 with *pid and *status set, 0 when there is none now. */
int Spawn_reap(pid_t *pid, int *status);

/* Waits for an owned child to end (blocking, no event served): 1 and its wait status;
 * 0 with ECHILD when pid is not an owned child whose status is still to be taken. */
int Spawn_wait(pid_t pid, int *status);

/* Waits at most timeout_ms for an owned child: 1 and its wait status; 0 with ETIMEDOUT
 * (the child still running, its status still to be taken) or ECHILD as Spawn_wait. */
int Spawn_wait_for(pid_t pid, int *status, int timeout_ms);

/* Sends sig to a child started here whose status has not been collected yet (so the
 * process id cannot belong to anyone else); 1, 0 with ESRCH otherwise. */
int Spawn_kill(pid_t pid, int sig);

/* 1 when pid is a child of the engine whose status Spawn_reap is still to hand out
 * (running, a zombie, or reaped and queued), else 0; owned and discarded children
 * answer 0, since their status never reaches Spawn_reap. */
int Spawn_is_child(pid_t pid);

/* The read end of the wake pipe (readable after a SIGCHLD), -1 before the handler is
 * installed; Spawn_clear_wake empties it. For waiters that sleep on poll. */
int Spawn_wake_fd(void);
void Spawn_clear_wake(void);

#ifdef __cplusplus
}
#endif

#endif
