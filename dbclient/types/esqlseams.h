/*
 * esqlseams.h - what the value library's embedded-SQL entry points (host data of run-time
 * length, the 7.x layouts, the statements on collection host variables) take from the
 * embedded-SQL run time, each through the one function the run time will own:
 *
 *   tqz_esql_state      CheckGlobInit: the process-wide run-time state, null when it
 *                       cannot be made
 *   tqz_esql_clear      _sqclrca: clears the communication area before an operation;
 *                       non-zero when a statement is still in progress
 *   tqz_esql_seterr     _iqseterr: makes a code the result of the current operation
 *   tqz_esql_setcode    _sqsetCODE: records a successful operation's outcome
 *   tqz_esql_sqlcode    SQLCODE: the current operation's result
 *   tqz_esql_set_rows   the processed-rows word of the communication area
 *
 * Until the run time is built, esqlseams.cpp keeps the outcome in a record of its own.
 */
#ifndef QVD_DBCLIENT_TYPES_ESQLSEAMS_H
#define QVD_DBCLIENT_TYPES_ESQLSEAMS_H

#ifdef __cplusplus
extern "C" {
#endif

void *tqz_esql_state(void);
int tqz_esql_clear(void *state);
int tqz_esql_seterr(int code);
void tqz_esql_setcode(void *state);
int tqz_esql_sqlcode(void);
void tqz_esql_set_rows(int rows);
int tqz_esql_rows(void);

#ifdef __cplusplus
}
#endif

#endif
