/*
 * sqcursop.h - the cursor statements: DECLARE (for a statement text or a prepared
 * statement), OPEN, CLOSE, FLUSH and FREE, the handling of open cursors at COMMIT and
 * ROLLBACK, and the open-fetch-close optimisation's deferred OPEN with its saved input.
 *
 * Under the open-fetch-close conditions (a current connection with OPTOFC set, its
 * capability byte 0 bit 0x80, a statement that is not an insert) OPEN sends nothing: the
 * first FETCH carries it (_sqcurs_open with SQ_OPEN_BY_FETCH), and the server closes the
 * cursor by itself after its last row. Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQCURSOP_H
#define QVD_DBCLIENT_ESQL_SQCURSOP_H

#include <stdint.h>

#include "esql/esql.h"
#include "esql/sqcurs.h"
#include "esql/sqstate.h"
#include "esql/sqstmt.h"
#include "types/rval.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Caller kinds of _sqcurs_open. */
#define SQ_OPEN_PLAIN 0
#define SQ_OPEN_NOTINSERT 1 /* an OPEN that must not be an insert cursor */
#define SQ_OPEN_BY_FETCH 2  /* FETCH sends a deferred OPEN */

/* Kinds of _sqxclose. */
#define SQ_XCLOSE_COMMIT 35
#define SQ_XCLOSE_ROLLBACK 36

/* DECLARE for a statement text; options SQ_CF_SCROLL and SQ_CF_HOLD. SQLCODE. */
int sqli_curs_decl_stat(int one, SqliCursor *entry, const char *name,
                        const char *const *text, SqliVarList *in, SqliVarList *out,
                        int options, void *coll_desc, void *coll_host, int coll_kind,
                        int coll_value, int local);

/* OPEN in full (sqli_curs_open is its esql.h form). SQLCODE, or -1 (see sqcursop.cpp). */
int _sqcurs_open(SqliCursor *entry, sqlda *in, const char *in_name, const rval_t *values,
                 int caller, int reopen);

/* FLUSH of an insert cursor. SQLCODE. */
int sqli_curs_flush(int one, SqliCursor *entry);

/* The close worker shared by CLOSE and FREE; sqlca.sqlcode. */
int _sqclose_worker(SqliCursor *entry, int from_free, Sqlitcb *tcb);

/* The current connection's open cursors before COMMIT (35) or ROLLBACK (36). */
int _sqxclose(int kind, Sqlitcb *tcb);

/* 1 when the open-fetch-close conditions hold for the entry. */
int _sqoptofc(const SqliCursor *entry, Sqlitcb *tcb);

/* The saved input of a deferred OPEN: a copy of the sqlda (0, or -1 after -406) and its
 * release. */
int _sqsave_input(SqliCursor *entry, const sqlda *in);
void _sqrelease_input(SqliCursor *entry);

#ifdef __cplusplus
}
#endif

#endif
