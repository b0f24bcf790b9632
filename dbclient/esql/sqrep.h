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

#include "esql/sqstate.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The row-flag area of an entry: a bitmap of capacity / 8 + 1 bytes. */
typedef struct SqliRowFlags {
    uint8_t *bitmap;
    int16_t in_use;
    int32_t capacity;           /* rows */
    int32_t kept;
} SqliRowFlags;

/* A statement or cursor entry, as far as the replies fill it. Owned by its connection's
 * statement list (or the caller's stack for a scratch entry). The row buffer is the
 * entry's: bufsize bytes at rowbuf; rows land at rowpos, never past rowbuf + bufsize. */
typedef struct SqliCursor {
    struct SqliCursor *link;    /* the prepared statement a cursor took over */
    int16_t kind;               /* statement kind the describe reply gave */
    int16_t stmt_id;            /* server statement id, -1 none */
    int32_t flags;              /* 0x4 end of data, 0x80 scroll position pending,
                                   0x100 took a statement over, 0x200 scratch,
                                   0x80000 deferred prepare, 0x200000 closed by the server */
    int32_t nrows;              /* rows in the row buffer */
    int32_t rowsize;            /* described row size */
    int16_t ncols;              /* described columns */
    uint8_t *rowbuf;
    int32_t bufsize;
    uint8_t *rowpos;            /* where the next row goes */
    int32_t first_row, last_row;
    int32_t varrows;            /* rows vary in size */
    int32_t *rowsizes;          /* [0] last index (-1 empty), [1] total, [2] capacity, sizes */
    int32_t ins_rows;           /* rows an insert cursor of varying rows has put */
    SqliRowFlags *rowflags;     /* null: none */
    char *name;
    struct SqliCursor *next;    /* the connection's statement list */
} SqliCursor;

/* Entry flag bits. */
#define SQ_CF_EOD 0x4
#define SQ_CF_SCROLLPOS 0x80
#define SQ_CF_TAKEN 0x100
#define SQ_CF_DEFPREP 0x80000
#define SQ_CF_SRVCLOSED 0x200000

/* Statement kind of an insert. */
#define SQ_KIND_INSERT 6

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
void _sqg_desc(SqliCursor *entry, Sqlitcb *tcb);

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
