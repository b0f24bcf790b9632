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
 * State: in the session's record (dbs_state.h). SQL: dbt_tessaron.cpp.
 */
#ifndef QVD_DBI_DBT_H
#define QVD_DBI_DBT_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DBT_MSG_LONG_TX 14525

int Dbt_start(void);
int Dbt_commit(int txlevel);
int Dbt_cancel(int txlevel);
int Dbt_intransac(void);
/* The current level, 0 for none. */
int Dbt_level(void);
/* 1 while an inner level is cancelled and the outermost has not ended. */
int Dbt_cancelled(void);

/* Replaces the clock of the long-transaction warning (null restores time). */
void Dbt_set_clock(time_t (*clock)(time_t *));

#ifdef __cplusplus
}
#endif

#endif
