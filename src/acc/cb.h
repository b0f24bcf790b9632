/*
 * cb.h - DIzidu callbacks for signals and for the end of child processes, the table of
 * exit statuses nobody has asked for yet, and the wait for one child that keeps the
 * engine serving.
 *
 * Handlers run no DIzidu code and change no list: the handler of a signal only counts
 * it, and children are reaped by the spawner's one reaper (Process/spawn.h). The wait
 * hook Cb_do_callbacks, which the remote-call layer runs while it waits for events,
 * turns the counts and the reaped statuses into pending calls and runs them. Because
 * the list and the tables are touched by the main flow only, no signal needs to be
 * held while they change.
 *
 * Where a reaped status goes, first match wins: to every Cb_wait_for_process waiting
 * for that child (waits nest: a request served inside a wait may wait for a child of its
 * own); else to the child's process callback; else to the saved-children table (128
 * entries; the 129th empties it first, with "Warning: SIGCHLD stack full, clearing.\n"
 * on standard error). A saved status is removed when it is taken, one at a time.
 *
 * Running a callback: the entry's function gets two integer cells (a signal entry: the
 * signal number twice; a process entry: the process id and the wait status), under the
 * privilege that was active when it was registered, through the call hook
 * (Cb_set_call_func). Without a hook the function runs here at once (Interp_execv, void
 * result); its errors are flushed. A process entry is unlinked before its call: it runs
 * once. Signal entries stay.
 *
 * Memory: the entries and their name copies are blocks of the module's own context,
 * opened at first use and never closed. Message (severity 2): 15300 no memory for an
 * entry.
 *
 * Process-wide state: the list, the signal counts, the saved-children table, the stack
 * of waits, the check-RFC flag and the hooks. Main thread only (the signal counts are
 * atomics that a handler on any thread may raise).
 */
#ifndef QVD_ACC_CB_H
#define QVD_ACC_CB_H

#include <stdint.h>
#include <sys/types.h>

#include "acc/dval.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CB_PROCESS 0
#define CB_SIGNAL 1

#define CB_SAVED_MAX 128
#define CB_SIGNATURE 0x43424e54 /* "CBNT" */

/* One registered callback; a block of the module's context, its texts blocks beside it.
 * At most one entry per kind and id; the list is newest first. */
typedef struct CB_ENTRY {
    int32_t kind;             /* CB_PROCESS or CB_SIGNAL */
    int32_t id;               /* the child's process id or the signal number */
    char *module;             /* copies of the names */
    char *function;
    int32_t pending;          /* calls due */
    int32_t status;           /* the child's wait status (process entries) */
    int32_t privilege;        /* the privilege active at registration */
    struct CB_ENTRY *next;
    uint32_t signature;       /* CB_SIGNATURE */
} CB_ENTRY;

/* Registers (non-empty module) or removes (empty or null module) the callback of a
 * signal, and installs the counting handler, which stays installed after a removal.
 * 0 for SIGCHLD (the reaper owns it), a number outside 1..NSIG-1 or one that cannot be
 * caught, and after 15300; else 1. */
int Cb_signal_notify(int sig, const char *module, const char *function);
/* Registers or removes the callback for the end of child pid; a status of pid already
 * saved is taken at once and makes the entry pending. 1, 0 after 15300. */
int Cb_process_notify(pid_t pid, const char *module, const char *function);
/* Installs the engine's SIGCHLD handler (Spawn_catch_sigchld). */
void Cb_catch_sigchld(void);
/* The wait hook: collects, then runs every pending callback; 1. */
int Cb_do_callbacks(void);
/* Waits for child pid while the wait hook runs (and, with the check-RFC flag, the
 * remote-call layer serves); its wait status. -1 with errno ECHILD at once when pid is
 * not a child whose status is still to be had. */
int Cb_wait_for_process(pid_t pid);
void Cb_clear_saved_children(void);
/* Drops every saved status of pid (a new child that got an old child's number). */
void Cb_cleanup_saved_children(pid_t pid);
/* The check-RFC flag: cb_check_rfc sets it and answers the previous value. */
int cb_check_rfc(int flag);
int cb_checking_rfc(void);

/* Hooks, for the remote-call layer to install; null restores the default. The call
 * hook runs module:function with the two cells (a one-way call to this engine's own
 * address in the engine); the privilege pair reads and sets the active privilege
 * (default: none kept); the serve hook serves ready remote-call events without
 * blocking (default: none). */
typedef int (*CB_CALL_FUNC)(const char *module, const char *function, Dval *v1, Dval *v2);
typedef int (*CB_GETPRIV_FUNC)(void);
typedef int (*CB_SETPRIV_FUNC)(int privilege);
typedef int (*CB_SERVE_FUNC)(void);
void Cb_set_call_func(CB_CALL_FUNC fn);
void Cb_set_privilege_funcs(CB_GETPRIV_FUNC get, CB_SETPRIV_FUNC set);
void Cb_set_serve_func(CB_SERVE_FUNC fn);

/* For tests and dumps: the entry of kind and id or null; the saved table. */
const CB_ENTRY *cb_find(int kind, int id);
int cb_saved_count(void);
int cb_saved_status(pid_t pid, int *status); /* 1 when saved; nothing is taken */

#ifdef __cplusplus
}
#endif

#endif
