/*
 * sqcurs.h - statement and cursor entries: the entry record every statement call works
 * on, the list node that holds it on its connection, the described-column record the
 * describe reply fills, and the global transaction identifier entries are made under.
 *
 * Ownership: a node owns its entry and everything the entry points to, except invars and
 * outvars (the caller's arrays) and what a linked cursor took over from its statement
 * (those buffers are released only through the entry that is not linked). A scratch
 * entry on the caller's stack has no node; its rowflags pointer is null.
 *
 * Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQCURS_H
#define QVD_DBCLIENT_ESQL_SQCURS_H

#include <stdint.h>

#include "esql/sqstate.h"
#include "types/coll.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One described column (the describe reply, code 8). */
typedef struct dbfd {
    uint16_t name_off;          /* offset of the name in the entry's colnames */
    int16_t type;               /* SQL type code, flag bits dropped */
    int32_t start;              /* offset of the column in the row */
    int32_t xid;                /* extended type id, 0 without extended information */
    int16_t tname_len;
    int16_t owner_len;
    char *tname;                /* owned, NUL-terminated, or null */
    char *owner;                /* owned, NUL-terminated, or null */
    int16_t aux1, aux2;
    int32_t xtype;
    int32_t len;
    int32_t xlen;
    int16_t cflags;             /* SQ_COL_ bits */
} dbfd;

/* Column flags of dbfd.cflags. */
#define SQ_COL_NULLABLE 0x1
#define SQ_COL_DISTINCT 0x2
#define SQ_COL_LVARCHAR 0x4
#define SQ_COL_BOOLEAN 0x8
#define SQ_COL_AS40 0x10
#define SQ_COL_CLIENT40 0x20
#define SQ_COL_FLAG1000 0x40

/* The row-flag area of a node: a bitmap of capacity / 8 + 1 bytes, one bit per row of
 * the row buffer. */
typedef struct SqliRowFlags {
    uint8_t *bitmap;
    int32_t in_use;             /* 1 once a bit was set */
    int32_t capacity;           /* rows */
    int32_t kept;               /* the describe reply sets 0; FETCH: the next row handed out */
} SqliRowFlags;

struct sqlvar_struct;
struct sqlda;

/* A statement or cursor entry. Zeroed at creation with stmt_id -1. */
typedef struct SqliCursor {
    struct SqliCursor *link;    /* partner: cursor <-> the prepared statement it uses */
    int16_t kind;               /* 0 fresh, -1 set up, else the described statement kind */
    int16_t stmt_id;            /* server statement id, -1 none */
    int16_t ncols;              /* described output columns */
    int16_t nin;                /* input host variables bound at DECLARE */
    int16_t nout;               /* output host variables bound at DECLARE */
    int16_t nrettypes;
    int16_t nrows;              /* rows in the row buffer (insert cursor: rows that still fit) */
    int16_t rowsize;            /* size of one row */
    int32_t bufsize;            /* row buffer size; 0 until chosen */
    int32_t flags;              /* SQ_CF_ bits */
    int32_t first_row;
    int32_t last_row;
    struct sqlvar_struct *invars;
    struct sqlvar_struct *outvars;
    struct sqlvar_struct *rettypes;
    dbfd *cols;
    void *incols;               /* int16 count + sqlvar-form entries (the input describe) */
    char **cmdtxt;              /* null-terminated array of separately allocated pieces */
    char *colnames;
    uint8_t *rowbuf;
    uint8_t *rowpos;
    char *name;
    char *colnames_api;
    int32_t coll_arg;
    int32_t coll_local;
    int32_t ins_rows;
    void *coll;
    coll_curs_t coll_cursor;    /* the 32 bytes of a collection cursor (32-bit pointers) */
    int32_t *rowsizes;          /* [0] last index (-1 empty), [1] total, [2] capacity, sizes */
    void *coll_desc;
    void *coll_block;
    void *coll_host;
    int16_t varrows;
    int16_t open_state;         /* open-fetch-close: 0 none, 1 recorded, 2 sent, 3 after */
    char *saved_descname;
    struct sqlda *saved_in;
    int16_t reserved1;
    void *fpinfo;               /* fast-path routine call record */
    void *olddesc;              /* older-descriptor layer's cursor record */
    int32_t reserved2, reserved3;
    /* Not on the wire: the rowflags area of the node that holds the entry (null for a
     * scratch entry), so that the reply readers reach it without a list walk. */
    SqliRowFlags *rowflags;
} SqliCursor;

/* A node of the connection's statement list. */
typedef struct SqliCursorNode {
    int32_t want_kind;          /* 0 cursor, 1 prepared statement */
    SqliCursor cursor;
    SqliRowFlags rowflags;
    SqliXid *xid_copy;
    struct SqliCursorNode *next;
} SqliCursorNode;

/* Entry flag bits. */
#define SQ_CF_DECLARED 0x1
#define SQ_CF_OPEN 0x2
#define SQ_CF_EOD 0x4
#define SQ_CF_PREPARED 0x8
#define SQ_CF_SCROLL 0x20
#define SQ_CF_OWNID 0x40
#define SQ_CF_SCROLLPOS 0x80
#define SQ_CF_TAKEN 0x100
#define SQ_CF_SCRATCH 0x200
#define SQ_CF_AUTOFREE 0x400
#define SQ_CF_NOAUTOFREE 0x800
#define SQ_CF_HOLD 0x1000
#define SQ_CF_RETTYPES 0xe000
#define SQ_CF_CLOSED_ONCE 0x10000
#define SQ_CF_BYPREPARE 0x20000
#define SQ_CF_SRVFREE 0x40000
#define SQ_CF_DEFPREP 0x80000
#define SQ_CF_REOPEN 0x100000
#define SQ_CF_SRVCLOSED 0x200000
#define SQ_CF_XA 0x400000
#define SQ_CF_XAREPREP 0x800000
#define SQ_CF_SUPERSEDED 0x2000000

/* The connection flags word after _sqremove_cursor. */
#define SQ_CONN_REMOVED 0x8000000

/* Statement kinds the run time tests. */
#define SQ_KIND_SELECT 2
#define SQ_KIND_INSERT 6
#define SQ_KIND_EXECPROC 56

#ifdef __cplusplus
}
#endif

#endif
