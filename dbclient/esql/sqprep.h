/*
 * sqprep.h - dynamic SQL: PREPARE, EXECUTE, EXECUTE IMMEDIATE and DESCRIBE (INPUT,
 * OUTPUT), with deferred prepare (the text is kept and travels with the first OPEN or
 * EXECUTE) and the building of an sqlda from a statement's described columns.
 *
 * A new sqlda from DESCRIBE is one allocation (header, sqlvar array, name strings); the
 * caller frees it with one free(). With a descriptor name the target is the named
 * descriptor instead. Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQPREP_H
#define QVD_DBCLIENT_ESQL_SQPREP_H

#include <stdint.h>

#include "esql/esql.h"
#include "esql/sqcurs.h"
#include "esql/sqstate.h"
#include "types/rval.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Modes of _sqexecute. */
#define SQ_EXEC_VALUES 0  /* send the input values */
#define SQ_EXEC_IMMED 1   /* no values; the server statement is released with the execute */
#define SQ_EXEC_NOVALUES 2 /* no values; the statement is kept */

/* The prepare exchange on an entry: 0 or the error. */
int _iqprepare(SqliCursor *entry, const char *text, Sqlitcb *tcb);

/* EXECUTE in full (sqli_exec is its esql.h form): inputs from an sqlda, a named
 * descriptor or value records; outputs into an sqlda or a named descriptor. SQLCODE. */
int _sqexec_stmt(SqliCursor *entry, sqlda *in, const char *in_name, const rval_t *values,
                 sqlda *out, const char *out_name, int into);
int _iqxecute(SqliCursor *entry, int count, sqlvar *vars, sqlda *in, const rval_t *values);
int _sqexecute(SqliCursor *entry, sqlda *in, const char *in_name, const rval_t *values,
               int mode, Sqlitcb *tcb);

/* DESCRIBE: into a new sqlda at *where (one allocation) or into the named descriptor;
 * SQLCODE (the statement kind, positive, for kinds other than SELECT). */
int sqli_describe_stmt(int one, SqliCursor *entry, sqlda **where, const char *name);
int sqli_describe_input_stmt(int one, SqliCursor *entry, sqlda **where, const char *name);
int sqli_describe_output_stmt(int one, SqliCursor *entry, sqlda **where, const char *name);
int _iqdscribe(SqliCursor *entry, sqlda **where);
int _iqdscribeinput(SqliCursor *entry, sqlda **where);

/* The sqlvar type code and length of a described column / an input-describe entry. */
void settypelen(const dbfd *col, sqlvar *var);
void settypelensqlda(const sqlvar *incol, sqlvar *var);

/* The statement kind of a text's first word (deferred prepare): 2 select, 6 insert,
 * 56 execute, else -1. */
int _sqfirstword_kind(const char *text);

#ifdef __cplusplus
}
#endif

#endif
