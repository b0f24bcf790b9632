/*
 * esql.h - the embedded-SQL run time as the database layer calls it.
 *
 * This is the one interface through which the engine reaches its database server:
 * the communication area `sqlca`, the host-variable descriptors (`sqlvar`, `sqlda`),
 * large-object locators (`loc_t`), the C type codes, and the `sqli_` calls that
 * prepare, declare, open, fetch, put, close and free statements and cursors, execute
 * statements, open and close the database and run transactions; with them the message
 * lookup `rgetmsg` and the null setter `rsetnull`.
 *
 * Two run times provide these functions: the in-process one (library tessaron_inproc,
 * platform/tessaron) and, later, the engine's own wire-level client (dbclient/esql).
 * The header is the same for both; callers never know which one is linked.
 *
 * Rules every call keeps:
 *  - Every call first clears `sqlca` (sqlcode 0, sqlerrd all 0, sqlerrm empty, sqlwarn
 *    blank) and leaves its outcome there. Functions that return an int return sqlcode.
 *  - sqlcode 0 = success, 100 (SQLNOTFOUND) = no (more) rows, negative = error number;
 *    after an error sqlerrd[1] holds the server's ISAM code and sqlerrm its parameter
 *    text; after a successful INSERT into a table with a serial column sqlerrd[1]
 *    holds the new serial; after a write sqlerrd[2] holds the number of rows touched.
 *  - Several calls take a first argument that callers always pass as 1 (the run-time
 *    interface version); the reserved null/0 arguments are ignored.
 *  - Statement and cursor entries (`sqli_curs`) are held per connection by name; a
 *    caller keeps the pointer a locate or prepare returned and passes it back. The
 *    memory of an entry lives for the process, so a kept pointer never dangles; FREE,
 *    CLOSE DATABASE and DATABASE release its server statement (a later EXECUTE of it
 *    gives -410, a DECLARE on it -481, until it is prepared again).
 *  - Nothing here is thread-safe: one thread of a process uses the run time.
 */
#ifndef ESQL_ESQL_H
#define ESQL_ESQL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- outcome codes the callers test ------------------------------------------ */
#define SQLNOTFOUND 100

/* ---- C type codes of host variables ------------------------------------------ */
/* Integer host variables: 102 is a C int (4 bytes); 103 is a C long (sizeof(long)).
 * Both carry the server's 32-bit INTEGER: a value that does not fit 32 bits is refused
 * on input (-1215). The NULL value of both is the 32-bit integer 0x80000000, that is
 * INT32_MIN (for 103 sign-extended to the width of long; 0x80000000L is taken as NULL on
 * input as well). */
#define CCHARTYPE     100 /* char[]: input length 0 = up to the NUL; output length = buffer size */
#define CSHORTTYPE    101 /* int16_t (indicators, length 2) */
#define CINTTYPE      102 /* int */
#define CLONGTYPE     103 /* long (row numbers and times) */
#define CFLOATTYPE    104 /* float */
#define CDOUBLETYPE   105 /* double */
#define CLOCATORTYPE  113 /* loc_t: TEXT and BYTE large objects */
#define CVCHARTYPE    114 /* char[]: length = buffer size including the NUL */

/* ---- the SQL communication area ---------------------------------------------- */
/* One process-wide record, cleared by every call below. */
struct sqlca_s {
  int32_t sqlcode;         /* 0, 100 or a negative error number */
  char sqlerrm[73];        /* the error's parameter text, at most 72 characters + NUL */
  char sqlerrp[8];         /* unused, blank */
  int32_t sqlerrd[6];      /* [1] ISAM code after an error, new serial after an INSERT;
                              [2] rows processed; [4] a further number of the error reply */
  struct sqlcaw_s {
    char sqlwarn0;         /* 'W' when any other warning flag is set */
    char sqlwarn1;         /* 'W': an output text was cut to its buffer */
    char sqlwarn2;         /* 'W' after a database open: the database is ANSI-compliant (never here) */
    char sqlwarn3;
    char sqlwarn4;
    char sqlwarn5;
    char sqlwarn6;
    char sqlwarn7;
  } sqlwarn;
};
extern struct sqlca_s sqlca;

/* ---- host-variable descriptors ----------------------------------------------- */
/* One host variable. Callers own the record and the memory its pointers name; the run
 * time reads the value (input) or writes it (output) during a call and keeps no pointer
 * afterwards. Fields after sqlidata are reserved and left 0. */
typedef struct sqlvar_struct {
  int16_t sqltype;         /* C type code, above */
  int32_t sqllen;          /* length in bytes (character types: see the type codes) */
  char *sqldata;           /* the host variable */
  int16_t *sqlind;         /* indicator or null: output < 0 = NULL (-1), or the full
                              length when a text was cut; input < 0 sends NULL */
  char *sqlname;           /* optional name, not used by the run time */
  char *sqlformat;         /* unused */
  int16_t sqlitype;        /* indicator type, used only when sqlind is null and */
  int16_t sqlilen;         /*   sqlidata names an int16_t indicator (sqlitype 101) */
  char *sqlidata;
  int32_t sqlxid;          /* reserved */
  char *sqltypename;       /* reserved */
  int16_t sqltypelen;      /* reserved */
  int16_t sqlownerlen;     /* reserved */
  int16_t sqlsourcetype;   /* reserved */
  char *sqlownername;      /* reserved */
  int32_t sqlsourceid;     /* reserved */
  char *sqlilongdata;      /* reserved */
  int32_t sqlflags;        /* reserved */
  void *sqlreserved;       /* reserved */
} sqlvar;

/* A group of host variables, in the order of the "?" marks (input) or of the select
 * list (output). Callers own it; static descriptors are fine. */
typedef struct sqlda {
  int16_t sqld;                  /* number of entries */
  struct sqlvar_struct *sqlvar;  /* the entries */
  char desc_name[20];            /* unused */
  int16_t desc_occ;              /* 1 */
  int32_t desc_reserved1;        /* 0 */
  int32_t desc_reserved2;        /* 0 */
} sqlda;

/* ---- large-object locators --------------------------------------------------- */
#define LOCMEMORY 1   /* loc_loctype: data in memory */
#define SQLBYTES  11  /* loc_type: BYTE */
#define SQLTEXT   12  /* loc_type: TEXT */

/* A large object in memory.
 * Output: with loc_bufsize -1 before the fetch the run time allocates the buffer with
 *   malloc (the caller frees it with free) and sets loc_bufsize and loc_size to the data
 *   length; with loc_bufsize >= 0 and loc_buffer set, at most loc_bufsize bytes are
 *   copied there and loc_size is the full length. loc_indicator is -1 for NULL, else 0
 *   (a NULL fetched into an allocating locator leaves loc_buffer null, loc_size 0).
 *   Data is not NUL-terminated.
 * Input: loc_buffer and loc_size bytes (loc_bufsize when loc_size <= 0); a TEXT value's
 *   trailing NUL byte, when the count includes one, is not stored; loc_indicator < 0
 *   sends NULL. */
typedef struct tag_loc_t {
  int16_t loc_loctype;     /* LOCMEMORY */
  int32_t loc_bufsize;     /* buffer size; -1 = let the run time allocate */
  char *loc_buffer;        /* the data */
  int32_t loc_mflags;      /* memory flags: 1 after the run time allocated loc_buffer */
  int32_t loc_indicator;   /* < 0 = NULL */
  int32_t loc_type;        /* SQLTEXT or SQLBYTES */
  int32_t loc_size;        /* data length */
  int32_t loc_status;      /* reserved */
} loc_t;

/* ---- statement and cursor entries -------------------------------------------- */
/* An entry of the connection's list of statements and cursors, found by name. Opaque:
 * the run time owns it; its memory stays valid for the life of the process. */
typedef struct sqli_curs sqli_curs;

/* Modes of sqli_curs_locate. */
#define SQLI_LOC_DECL_CURSOR  512  /* cursor name for a DECLARE; must be an identifier */
#define SQLI_LOC_DECL_STMT    513  /* statement name for a DECLARE on a prepared statement */
#define SQLI_LOC_CURSOR       768  /* cursor, name taken unchanged */
#define SQLI_LOC_STMT         769  /* statement */
#define SQLI_LOC_ANY          770  /* either kind (for FREE) */

/* Flags of sqli_curs_decl_dynm. */
#define SQLI_CURS_HOLD        4096 /* held cursor: COMMIT and ROLLBACK do not close it */
#define SQLI_CURS_SCROLL      0x20 /* scroll cursor: FETCH takes every direction */

/* A statement whose text is fixed in the program (sqli_stmt) or a single-row select
 * INTO (sqli_slct). The caller keeps one zero-initialised static record per statement;
 * the run time stores its server statement there on the first call and reuses it
 * (sending only the new values) while the text pointer and the connection stay the
 * same. Owned by the caller, filled by the run time; never copy a used record. */
typedef struct sqli_static {
  int32_t sqs_id;          /* server statement id + 1; 0 = not yet sent */
  int32_t sqs_conn;        /* connection generation the id belongs to */
  const char *sqs_text;    /* the text the id was made from */
} sqli_static;
typedef sqli_static sqli_stmt_rec;  /* for sqli_stmt */
typedef sqli_static sqli_curs_rec;  /* for sqli_slct */

/* Fetch direction (a zeroed record means next). The database layer passes only
 * SQLI_FETCH_NEXT. A scroll cursor (declared with SQLI_CURS_SCROLL) takes every
 * direction; on any other cursor a direction other than next is refused with -482 (the
 * in-process run time knows only sequential cursors and refuses it with -1224). */
#define SQLI_FETCH_NEXT     1
#define SQLI_FETCH_PREVIOUS 2
#define SQLI_FETCH_FIRST    3
#define SQLI_FETCH_LAST     4
#define SQLI_FETCH_CURRENT  5
#define SQLI_FETCH_ABSOLUTE 6  /* fd_value: the row number */
#define SQLI_FETCH_RELATIVE 7  /* fd_value: the offset from the current row */
typedef struct sqli_fetch_dir {
  int32_t fd_value;        /* row number or offset of the last two directions; else 0 */
  int16_t fd_dir;          /* SQLI_FETCH_ */
  int16_t fd_reserved;     /* non-zero: a NULL into an output without indicator is -467 */
} sqli_fetch_dir;

/* ---- the calls --------------------------------------------------------------- */

/* Find the entry NAME (moving it to the front of the list) or create an empty one.
 * Null with sqlcode -406 (no memory), -25580..-25587 (connection broken), -439
 * (statement in progress) or -481 (a DECLARE name that is not an identifier). */
sqli_curs *sqli_curs_locate(int one, const char *name, int mode);

/* PREPARE NAME FROM TEXT; replaces an earlier statement of that name. -481 bad name,
 * -404 no entry; syntax errors as the server reports them (-201). */
sqli_curs *sqli_prep(int one, const char *name, const char *text, void *r1, void *r2,
                     int kind_hint, int r3, int r4);

/* DECLARE CURSOR CURS_NAME FOR the prepared statement STMT; FLAGS 0 or SQLI_CURS_HOLD.
 * A cursor on an INSERT is an insert cursor (sqli_curs_put). -481 statement not
 * prepared, -404 no cursor entry. */
int sqli_curs_decl_dynm(int one, sqli_curs *curs, const char *curs_name, sqli_curs *stmt,
                        int flags, int r1);

/* OPEN cursor USING IN (null for none); USE_IN is 1 when IN is given. */
int sqli_curs_open(int one, sqli_curs *curs, sqlda *in, void *r1, void *r2, int use_in, int r3);

/* FETCH the row DIR names (null: the next) INTO OUT. 100 at the end; -400 cursor not
 * open; -488 insert cursor; -482 a direction other than next on a cursor that is not a
 * scroll cursor. R1 may name an input sqlda giving the position, R2 a descriptor name. */
int sqli_curs_fetch(int one, sqli_curs *curs, void *r1, sqlda *out, void *r2,
                    const sqli_fetch_dir *dir);

/* PUT one row USING IN into an insert cursor. Rows are buffered and written at FLUSH,
 * CLOSE or COMMIT (and when the buffer is full); sqlerrd[2] counts rows written. -413
 * not an insert cursor, -488 cursor not open (the in-process run time: -481, -400). */
int sqli_curs_put(int one, sqli_curs *curs, sqlda *in, void *r1);

/* CLOSE cursor (an insert cursor first writes its buffered rows). */
int sqli_curs_close(int one, sqli_curs *curs);

/* FREE a statement or cursor: an open cursor is closed first; the server statement is
 * released. */
int sqli_curs_free(int one, sqli_curs *entry);

/* EXECUTE a prepared statement USING IN (or null) INTO OUT (or null; a single-row
 * select). 100 when a select finds no row. */
int sqli_exec(int one, sqli_curs *stmt, sqlda *in, void *r1, int r2, sqlda *out, void *r3,
              int r4, int one2);

/* EXECUTE IMMEDIATE of one complete statement without parameters. */
int sqli_exec_immed(const char *text);

/* Deferred prepare for the process: MODE 1 on, 0 off, anything else leaves it. While on,
 * PREPARE keeps the text and sends it with the statement's OPEN or EXECUTE, so a prepare
 * error is reported by that call instead of PREPARE's. A run time without a server
 * exchange takes the setting and changes nothing. */
int sqli_defprep_set(int mode);

/* A non-select statement fixed in the program, with NIN input entries IN. */
int sqli_stmt(int one, sqli_stmt_rec *rec, const char *text, int nin, sqlvar *in,
              void *r1, void *r2, void *r3, void *r4, int kind_hint, int r5, int r6);

/* SELECT ... INTO: the first row into the NOUT entries OUT; 100 when there is no row. */
int sqli_slct(int one, sqli_curs_rec *rec, const char *text, int nin, sqlvar *in,
              int nout, sqlvar *out, int one2, int r1, void *r2, int r3);

/* DATABASE NAME [EXCLUSIVE]; NAME is "dbname" (default server) or "//server/dbname".
 * Frees the statements of an earlier database. -425 when an exclusive open finds the
 * database in use (or a plain open finds it opened exclusively). */
int sqli_db_open(const char *name, int exclusive);

/* Close all open cursors, CLOSE DATABASE, free the connection's statements. */
int sqli_db_close(void);

/* BEGIN WORK, waiting for the server's reply. */
int sqli_trans_begin2(int one);

/* Write the buffered rows of open insert cursors, close every open cursor that is not
 * held, COMMIT WORK. */
int sqli_trans_commit(void);

/* Close every open cursor that is not held, ROLLBACK WORK. */
int sqli_trans_rollback(void);

/* ---- messages and null values ------------------------------------------------- */

/* Copy the message text of an SQL or client error number into BUF (NUL-terminated, cut
 * to SIZE - 1 characters). 0; -1232 when the text was cut; a negative code when the
 * number is unknown, with a replacement text in BUF. The text may hold one "%s" for
 * the server's error parameter. */
int rgetmsg(int msgnum, char *buf, int size);

/* Write the null value of C type TYPE into the host variable at PTR: int and long the
 * 32-bit 0x80000000 (INT32_MIN), short -32768, float and double all bits set, character
 * types the empty string, a locator its indicator -1. Type codes above 125 leave the
 * variable unchanged. Returns 0. */
int rsetnull(int type, char *ptr);

#ifdef __cplusplus
}
#endif

#endif /* ESQL_ESQL_H */
