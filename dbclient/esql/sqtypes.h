/*
 * sqtypes.h - the run time's services to the value library (types/esqlseams.h): the
 * table of functions the statements on collection host variables, the 7.x layouts and
 * the variable-length host data call, bound when the process state is made.
 *
 * Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQTYPES_H
#define QVD_DBCLIENT_ESQL_SQTYPES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Hands the value library the run time's table (tqz_esql_bind). CheckGlobInit calls it
 * each time it makes the process state. */
void _sqbindtypes(void);

#ifdef __cplusplus
}
#endif

#endif
