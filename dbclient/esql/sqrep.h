/*
 * sqrep.h - the reply side: reading the replies of a batch, the dispatch of each reply
 * to its reader, the end-of-reply checks, the protocol error, and the statement and
 * cursor entry the readers fill.
 *
 * Replies are untrusted. Every count and length a reply carries is checked against the
 * place it goes (the row buffer of the entry, the 500-byte parameter text, a name area)
 * before anything is copied; a reply that breaks a bound is a protocol error: -408
 * (unless an error is already recorded) and the connection is dropped, so that nothing
 * more is read out of step. A text longer than its field is cut and the rest skipped.
 *
 * Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQREP_H
#define QVD_DBCLIENT_ESQL_SQREP_H

#include <stdint.h>

#include "esql/sqcurs.h"
#include "esql/sqstate.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t Noansiwarn;

SqliCursor *_sqr_messages(SqliCursor *entry, int option, Sqlitcb *tcb);
int process_msgs(SqliCursor *entry, int code, Sqlitcb *tcb);
void _sqr_eot(Sqlitcb *tcb);
void _chkeot(int code, Sqlitcb *tcb);
void _sqproterr(Sqlitcb *tcb, int code);
void _sqrestoreca(Sqlitcb *tcb);

void _sqg_err(Sqlitcb *tcb);
void _sqg_perr(Sqlitcb *tcb);
void _sqg_cost(Sqlitcb *tcb);
void _sqg_done(SqliCursor *entry, Sqlitcb *tcb);
void _sqg_tuple(SqliCursor *entry, Sqlitcb *tcb);
void _sqg_tid(SqliCursor *entry, Sqlitcb *tcb);
void _sqg_txstate(Sqlitcb *tcb);
void _sqg_sqclose(SqliCursor *entry);
void _sqg_serial8(Sqlitcb *tcb);

void _sqwarnset(int word, Sqlitcb *tcb);
int _sqwarnsetbe(int word);
int _sqansion(int value);

/* The database-list reply: count (in/out) names already in NAMES; text (in/out) the next
 * free byte of the caller's area and room (in/out) its bytes left; suffix appended to
 * every name, or null. */
void _sqr_dblist(int *count, char **names, int max, char **text, int *room,
                 const char *suffix, Sqlitcb *tcb);
void _sqg_dblist(int *count, char **names, int max, char **text, int *room,
                 const char *suffix, Sqlitcb *tcb);

int alloc_coll_tuple_info(SqliCursor *entry, Sqlitcb *tcb);

#ifdef __cplusplus
}
#endif

#endif
