/*
 * compat7.h - the 7.x layouts of the embedded-SQL records: cursors, descriptors
 * (sqlda), descriptor entries (sqlvar), value cells and host-variable records, and the
 * translation between them and the current records in both directions.
 *
 * Programs built against the 7.x records hand this layer their records; it keeps, for
 * every 7.x cursor, the current cursor entry (SqliCursor) that stands behind it, in one
 * process-wide table keyed by the 7.x record's address. The run time calls
 * delfrcurlist when it frees a cursor and freesqlvar when it releases a descriptor's
 * entries; everything else is called by 7.x-layout callers.
 *
 * Layouts: the records are in-memory records, never written to a file or the wire.
 * The 7.x records were laid out for 32-bit addresses; here every field that holds an
 * address is pointer-sized, so nothing is cut on a 64-bit build. Widths of the other
 * fields are those of the 7.x records (so a 32-bit length of the current records is
 * narrowed to 16 bits going to 7.x).
 *
 * Ownership: records this layer allocates are zeroed heap memory (free() releases it).
 * getcur7fr9's 7.x cursor belongs to its SqliCursor (the run time frees it with the
 * entry, after delfrcurlist); getcur9fr7's new SqliCursor, getval9fr7's cells,
 * copyhvar7to9's array belong to the caller (free()); getvar9fr7's and getda9fr7's entry
 * arrays carry SQLVAR_CONV7 and are released with freesqlvar or updateda7.
 *
 * Failures: out of memory is the only one: -406 is set as the operation's result
 * (tqz_esql_seterr), what was allocated is freed, and null or -1 is returned.
 */
#ifndef QVD_DBCLIENT_TYPES_COMPAT7_H
#define QVD_DBCLIENT_TYPES_COMPAT7_H

#include "types/esqlseams.h"
#include "types/rval.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* sqlvar flag bits of arrays this layer makes (tested on the first entry). */
#define SQLVAR_CONV7 0x20  /* the array was allocated here */
#define SQLVAR_INUSE 0x40  /* its descriptor still uses it */

/* A 7.x cursor. Every field but the translated flag word mirrors one SqliCursor field
 * (esql/sqcurs.h): at coll_arg, local coll_local, rowcount last_row (both narrowed),
 * in invars, out outvars, cmdtxt, linked link, coll, values coll_desc, bound coll_block,
 * names coll_host, tuple rowbuf, cols, tuplen rowsize, fetchpos rowpos, fetch_dir the
 * entry's first reserved word, first_row, buf_rows nrows; flags7 holds the low half of
 * the flag word. */
typedef struct SqliCursor7 {
    int32_t at;
    int16_t kind;
    int16_t stmt_id;
    int16_t flags7;         /* low half of SqliCursor.flags */
    int16_t nin;
    int16_t nout;
    int16_t local;
    int16_t open_state;
    int16_t ncols;
    int16_t rowcount;       /* narrowed */
    sqlvar *in;
    sqlvar *out;
    char **cmdtxt;
    SqliCursor *linked;
    coll_t *coll;
    tqz_cl_value_t *values;
    tqz_cl_value_t *bound;
    const char *names;
    uint8_t *tuple;
    dbfd *cols;
    int32_t tuplen;
    uint8_t *fetchpos;
    int16_t fetch_dir;
    int32_t first_row;
    int32_t buf_rows;
    int16_t xflags;         /* the translated high flags (cur7_flag_map) */
} SqliCursor7;

/* A 7.x descriptor entry: the sqlvar fields of the same names (sqllen 16 bits). */
typedef struct sqlvar7 {
    int16_t sqltype;
    int16_t sqllen;
    char *sqldata;
    int16_t *sqlind;
    char *sqlname;
    char *sqlformat;        /* never copied in either direction */
    int16_t sqlitype;
    int16_t sqlilen;
    char *sqlidata;
} sqlvar7;

/* A 7.x descriptor: one 32-bit word where sqlda has two. */
typedef struct sqlda7 {
    int16_t sqld;
    sqlvar7 *sqlvar;
    char desc_name[20];
    int16_t desc_occ;
    int32_t desc_reserved;
} sqlda7;

/* A 7.x value cell: type word, indicator, precision or qualifier, then the value with
 * room for a blob descriptor. Character kinds keep only their text's address. */
typedef struct rval7_t {
    int16_t type;
    int16_t indicator;
    int16_t prec;
    union {
        int32_t ival;
        float fval;
        double dval;
        dec_t dec;
        Tblob blob;
        char *text;
    } value;
} rval7_t;

/* Host-variable records. A 7.x list ends with a record whose w1 and w2 are both 0. */
typedef struct hostvar7_t {
    int32_t w0;
    int16_t w1;
    int16_t w2;
    int16_t w3;
    int16_t w4;
} hostvar7_t;
typedef struct hostvar9_t {
    int32_t w0;
    int16_t w1;
    int16_t w2;
    int32_t w3;             /* the 7.x w3 widened with its sign */
    int16_t w4;
    int32_t spare[2];       /* no 7.x counterpart: 0 */
} hostvar9_t;

/* The cursor table. */
int addcurlist(SqliCursor7 *c7, SqliCursor *c9);
void *findcurlist(SqliCursor7 *c7);
SqliCursor7 *delfrcurlist(SqliCursor7 *c7);
SqliCursor *getcur9(SqliCursor7 *c7);
/* Entries in the table; -1 while there is no table. */
int curlist_count(void);

/* Cursors. */
SqliCursor7 *getcur7fr9(SqliCursor *c9);
SqliCursor *getcur9fr7(SqliCursor7 *c7, int *created);
void copycurs9to7(const SqliCursor *c9, SqliCursor7 *c7);
void copycurs7to9(const SqliCursor7 *c7, SqliCursor *c9);
void updatecur7(SqliCursor7 *c7, SqliCursor *c9, int freeit, int32_t *stateflags);
#define CUR7_NOREFRESH 0x20 /* state flag: updatecur7 leaves the 7.x cursor alone */

/* Descriptors and their entries. */
void copysvar9to7(const sqlvar *src, sqlvar7 *dst);
void copysvar7to9(const sqlvar7 *src, sqlvar *dst);
int copyda9to7(const sqlda *src, sqlda7 *dst, int allocate);
int copyda7to9(const sqlda7 *src, sqlda *dst, int allocate);
sqlvar *getvar9fr7(const sqlvar7 *src, int count, int input, void *state);
sqlda *getda9fr7(const sqlda7 *src, int input, void *state);
void updateda7(sqlda *da, sqlda7 *da7, int input, int copyback, void *state);
void freesqlvar(sqlvar *array, const sqlvar *remembered);

/* Value cells and host-variable records. */
void copyval7to9(const rval7_t *src, rval_t *dst, int count);
void copyval9to7(const rval_t *src, rval7_t *dst, int count);
rval_t *getval9fr7(const rval7_t *src, int count);
int copyhvar7to9(const hostvar7_t *list, hostvar9_t **out);

#ifdef __cplusplus
}
#endif

#endif
