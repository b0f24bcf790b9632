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

#include "esql/esql.h"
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

/* ---- the entries' functions (sqcurs.cpp) ---------------------------------------
 *
 * esql.h hands entries out as the opaque sqli_curs; inside the run time that pointer is
 * the SqliCursor itself, and these two turn one into the other. */
static inline SqliCursor *sq_entry(sqli_curs *c) { return (SqliCursor *)(void *)c; }
static inline sqli_curs *sq_handle(SqliCursor *e) { return (sqli_curs *)(void *)e; }

/* Modes of sqli_curs_locate beyond the kind sought (esql.h lists the engine's). */
#define SQ_LOC_KIND_CURSOR 0
#define SQ_LOC_KIND_STMT 1
#define SQ_LOC_KIND_ANY 2
#define SQ_LOC_ASGIVEN 0x100   /* no identifier check */
#define SQ_LOC_KEEPCASE 0x200  /* no down-shift */
#define SQ_NAMEMAX 255         /* longest entry name */

/* Sets a fresh entry up (kind 0 -> -1, counts, descriptors and pointers cleared, name,
 * collection fields and open_state kept); any other entry is returned unchanged. */
SqliCursor *_sqsetup(SqliCursor *entry);

/* Command-text piece arrays: a copy into the entry (0, -1 out of memory: cmdtxt null),
 * freeing one, comparing two (0 same pieces, 1 otherwise or either null). */
int _sqcopycmdtxt(const char *const *pieces, SqliCursor *entry);
void _sqfrcmdtxt(char **pieces);
int _sqcmpcmdtxt(const char *const *a, const char *const *b);

/* Releases the entry's run-time memory and resets its per-statement fields (kind, name,
 * cmdtxt and link stay). */
void _sqfrcmem(SqliCursor *entry, Sqlitcb *tcb);
/* Releases the entry's server statement, text and memory, and unlinks it from its
 * partner (a request exchange unless linked or a collection statement). */
void _sqrelease_cursor(SqliCursor *entry, Sqlitcb *tcb);
/* A cursor takes over its prepared statement's server-side state. */
void _sqstealinfo(SqliCursor *cursor, SqliCursor *stmt);
/* Unlinks the entry's node from the current connection's list and frees it; *entry is
 * cleared and the connection's stmt_flags word becomes SQ_CONN_REMOVED. */
void _sqremove_cursor(SqliCursor **entry, Sqlitcb *tcb);
/* Removes a cursor entry (when named) and its linked statement entry. */
void _sqautofree(Sqlitcb *tcb, SqliCursor *entry);
/* Autofree: mode 2 on / 3 off for the process; 0 on / other off for the cursor. */
int sqli_autofree_set(int one, SqliCursor *entry, int mode);
/* 1 when autofree applies to the cursor (its own choice, else the process's). */
int _sqautofree_applies(const SqliCursor *entry, Sqlitcb *tcb);
/* Releases what a node's entry owns and parks the node (the caller has unlinked it);
 * a pointer to its entry stays valid and shows an entry without a statement. */
void _sqretire_node(struct SqliCursorNode *node, Sqlitcb *tcb);
/* Closes every open cursor of the current connection. */
void _sqclose_cursors(Sqlitcb *tcb);
/* The current connection's list head, null without a current connection. */
struct SqliCursorNode **_sqgetchlist(Sqlitcb *tcb);
/* Frees a return-type array and the strings each entry owns. */
void freerettype(struct sqlvar_struct *rettypes, int count);
/* The rowflags area of the node that holds entry in the current connection's list. */
SqliRowFlags *_iqlocate_drw_store(SqliCursor *entry, Sqlitcb *tcb);
/* Deferred prepare: 1 on, 0 off, anything else leaves it; the SQLCODE. */
int sqli_defprep_set(int mode);
/* 1 when the two XA identifiers are equal (format ids not compared), else 0. */
int xa_cmp_xids(const SqliXid *a, const SqliXid *b);
/* 1 when the first live same-name entry has been taken over by a cursor, else 0. */
int is_orig_declared(SqliCursor *entry, Sqlitcb *tcb);
/* Frees block for kinds 1 to 5; other kinds leave it. */
void SqlFreeMem(void *block, int kind);

#ifdef __cplusplus
}
#endif

#endif
