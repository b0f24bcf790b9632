/*
 * sqstmt.h - statements without a cursor the caller manages: a statement fixed in the
 * program (sqli_stmt), the singleton SELECT ... INTO (sqli_slct), CREATE PROCEDURE FROM
 * a file and EXECUTE PROCEDURE with output values, and the shared steps they use: the
 * start of a singleton statement, EXECUTE ... INTO of a prepared statement, the check of
 * character input values, the re-prepare setting. DATABASE, CLOSE DATABASE and the
 * transaction statements are in sqconndb.cpp.
 *
 * A static statement's identity lives in the caller's sqli_static record (esql.h):
 * sqs_id holds, in its low 16 bits, the server statement id + 1 (0 = none) and, in its
 * high 16 bits, the statement kind the last run reported (0 = never run); sqs_conn is
 * the statement generation the id belongs to (sqli_stmt_generation), sqs_text the text
 * it was made from. An id is used again only while all three still hold.
 *
 * Each entry point writes one batch of requests, has the reply reader send it and read
 * the replies, and leaves the outcome in sqlca. Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQSTMT_H
#define QVD_DBCLIENT_ESQL_SQSTMT_H

#include <stdint.h>

#include "esql/esql.h"
#include "esql/sqcurs.h"
#include "esql/sqstate.h"
#include "types/rval.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A list of host variables: a count and the caller's array (DECLARE's USING and INTO
 * lists, a singleton statement's inputs). */
typedef struct SqliVarList {
    int16_t count;
    sqlvar *vars;
} SqliVarList;

/* The generation static statement ids belong to: it changes whenever the server may
 * have dropped its statements (the statements freed, another current connection). */
int32_t sqli_stmt_generation(Sqlitcb *tcb);
void _sqstmt_newgen(void);

/* Sets the current connection's re-prepare flag (nothing without a connection); v. */
int sqlreparse(int v);

/* The common start of a singleton statement on entry: set-up, the statement text (or
 * its id) and the input values. 0, or the error (already recorded, replies read). */
int _sqinitcursor(SqliCursor *entry, const char *const *cmd, int nin, SqliVarList *inrec,
                  const rval_t *values, sqlvar *in, Sqlitcb *tcb, int release);

/* EXECUTE of a prepared SELECT or EXECUTE PROCEDURE INTO host variables or a named
 * descriptor; the sqlcode. */
int _sqexecinto(SqliCursor *entry, sqlda *in, const char *in_name, const rval_t *values,
                sqlda *out, const char *out_name, int update, Sqlitcb *tcb);

/* Character inputs of an ANSI database must hold a NUL within their length: 0, or -1
 * after -766 was recorded. */
int _sqcheck_eos(const sqlvar *in, const rval_t *values, int count);

/* The singleton select on a located entry (the fuller form of sqli_slct) and with the
 * inputs as value records. */
int _sqslct_entry(SqliCursor *entry, const char *text, int nin, sqlvar *in, int nout,
                  sqlvar *out, int update);
int _fgislct(SqliCursor *entry, const char *text, int nin, const rval_t *values, int nout,
             sqlvar *out);

/* CREATE PROCEDURE FROM file; EXECUTE PROCEDURE into host variables or a descriptor. */
int sqli_proc_create(const char *file);
int sqli_proc_exec(int one, SqliCursor *entry, const char *text, int nin, sqlvar *in, int nout,
                   sqlvar *out, int update, int release);
int sqli_proc_exec_2(int one, SqliCursor *entry, const char *text, int nin, sqlvar *in,
                     int nout, sqlvar *out, int descflag, int update, int release);

/* After a statement that changed the current database (kinds 1, 12, 13, 31, 38): the
 * reassociation and the connection's database state; 0, or SQLCODE when the
 * reassociation failed. Shared with EXECUTE. */
int _sqdbchanged(int kind, Sqlitcb *tcb);

#ifdef __cplusplus
}
#endif

#endif
