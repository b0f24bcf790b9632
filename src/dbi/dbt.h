/*
 * dbt.h - the database layer's transactions: one server transaction at a time, with
 * logical levels nested inside it; only the outermost level talks to the server.
 *
 * Dbt_start answers the new level (1 for the outermost, which sends BEGIN WORK), or 0
 * when no level opened (BEGIN failed, or an inner level was cancelled and the outermost
 * has not ended). Dbt_commit of the current level closes it: 1, and COMMIT WORK at level
 * 1; 0 while an inner level is cancelled or for level 0, changing nothing. Dbt_cancel of
 * a level from 0 up to the current one: an inner level leaves the server transaction
 * open but cancelled; level 1 sends ROLLBACK WORK and clears the mark.
 *
 * A failed outermost COMMIT is reported under "dbt_commit", the transaction is rolled
 * back and the level is 0: the caller must not cancel the level it asked to commit. The
 * committing mark stays set only when that rollback failed too, so that closing the
 * session reports the transaction in doubt (14508).
 *
 * Long transactions: when QVD_LONG_TRANSACTION_WARNING (read once, at the first
 * outermost start) holds a number of seconds above 0, an outermost commit more than that
 * many seconds after its BEGIN pushes warning 14525 and writes a line to standard error.
 *
 * Level arguments outside the rules end the process through an assertion: the dbi
 * built-ins check what DIzidu code hands them before they call in.
 *
 * A transaction belongs to its client: the peer whose request was being served when
 * the outermost level began (its address and connection number, from the client
 * hook; the engine's own code, outside any request, is the client ""). While it is
 * open, a start by another client is refused at once (14532), so no other client's
 * work is ever taken into it and lost with it, and only its client ends it (14533):
 * the engine's own code may cancel it too. A client's transaction ends without its
 * client, cancelled with a log line (14534), when its connection has closed or when
 * the client has started, committed or cancelled no level of it for the idle limit
 * (QVD_TX_IDLE_LIMIT seconds, default 30, 0 for none): Dbt_end_client_tx
 * does that for the engine's main loop, and a start by another client does it first
 * when only the outermost level is open. The client whose transaction the idle limit
 * ended gets 14535 for its next start, commit or cancel of a level above 0, so that
 * its later calls are not committed one by one as if the transaction still held them;
 * a cancel (of level 0 too) acknowledges it.
 *
 * Lock waits: the session waits at most QVD_DB_LOCK_WAIT seconds (default 10, read at
 * the open) for another session's writer lock, then the statement is refused (the
 * Tessaron build; the Oracle build waits as its server does). An outermost start does
 * not wait in the server while the engine serves connections: its BEGIN is tried
 * without waiting, and while another session holds the lock the remote-call layer
 * serves the other connections for up to DBT_LOCK_RETRY_MS between tries, until the
 * lock wait has passed; the start then fails with the server's locked error, as a
 * BEGIN that waited in the server would. Requests served meanwhile may wait in the
 * same way, nested up to DBT_LOCK_WAIT_NEST deep (deeper ones wait in the server), or
 * open a transaction of their own, which the waiting start then finds as if it had
 * come after it. A waiting client whose connection closes stops waiting.
 *
 * State: in the session's record (dbs_state.h). SQL: dbt_tessaron.cpp.
 */
#ifndef QVD_DBI_DBT_H
#define QVD_DBI_DBT_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#include <stdint.h>

#define DBT_MSG_LONG_TX 14525
#define DBT_MSG_OTHER_CLIENT 14532 /* a start while another client's transaction is open */
#define DBT_MSG_NOT_OWNER 14533    /* an end of another client's transaction */
#define DBT_MSG_CLIENT_TX_END 14534 /* the log line of a client's transaction the engine ends */
#define DBT_MSG_ENDED 14535         /* the client's transaction was ended by the engine */

#define DBT_IDLE_LIMIT_DEFAULT 30   /* seconds */
#define DBT_LOCK_WAIT_DEFAULT 10    /* seconds */
#define DBT_ENDED_MAX 64            /* clients remembered with an ended transaction */
#define DBT_LOCK_RETRY_MS 20        /* the longest pause between tries of BEGIN */
#define DBT_LOCK_WAIT_NEST 16       /* starts waiting for the lock while serving, nested */

int Dbt_start(void);
int Dbt_commit(int txlevel);
int Dbt_cancel(int txlevel);
int Dbt_intransac(void);
/* The current level, 0 for none. */
int Dbt_level(void);
/* 1 while an inner level is cancelled and the outermost has not ended. */
int Dbt_cancelled(void);

/* Replaces the clock of the long-transaction warning and the idle limit (null restores
 * time). */
void Dbt_set_clock(time_t (*clock)(time_t *));

/* The client hook: the address of the client whose request is being served ("" when
 * none: the engine's own code) and, in *conn, its connection's number (0 when it has
 * none, a datagram's sender). The live hook: 1 while that connection is open. Null
 * restores the remote-call layer's own (the caller and its connection). */
typedef const char *(*DBT_CLIENT_FUNC)(uint32_t *conn);
typedef int (*DBT_LIVE_FUNC)(const char *address, uint32_t conn);
void Dbt_set_client_hooks(DBT_CLIENT_FUNC client, DBT_LIVE_FUNC live);

/* The lock-wait hooks: whether other connections are served (1) while a start waits
 * for the writer lock, and serving them for up to ms milliseconds (0 when it could
 * not, and the time passes idle). Null restores the remote-call layer's own. */
typedef int (*DBT_SERVING_FUNC)(void);
typedef int (*DBT_WAIT_FUNC)(int ms);
void Dbt_set_wait_hooks(DBT_SERVING_FUNC serving, DBT_WAIT_FUNC wait);

/* Whether the client being served may end txlevel of the open transaction: 1 when
 * none is open, it is the client's, the engine's own code asks or txlevel is 0 (which
 * ends nothing); else 14533 (or 14535) and 0. Either way a mark that the idle limit
 * ended the client's transaction is forgotten: the client has been told. */
int Dbt_owned(int txlevel);

/* For the engine's main loop, outside any request: cancels the open transaction of a
 * client when its connection has closed, when it has been idle longer than the limit,
 * or (all set) whatever its state, as when the engine stops; the log line says which
 * (14534, flushed by the caller). 1 when one was cancelled. */
int Dbt_end_client_tx(int all);

/* The lock wait in seconds (QVD_DB_LOCK_WAIT, default 10; taken at each open), and the
 * idle limit (QVD_TX_IDLE_LIMIT, default 30, 0 none; taken at each check). A value that
 * is no whole number from 0 to 3600 is ignored for the default. */
int Dbt_lock_wait(void);
int Dbt_idle_limit(void);

#ifdef __cplusplus
}
#endif

#endif
