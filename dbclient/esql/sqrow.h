/*
 * sqrow.h - a row of the server (its columns' stored forms, one after another in the
 * order of the describe reply) taken apart into host variables: the entries of an sqlda,
 * the output host variables bound at DECLARE, or a named descriptor's entries. Per
 * column: where the value starts, NULL, the copy or conversion into the host's C type,
 * truncation, and the indicator. Also the sizes of stored values and host elements, the
 * text conversion of values with blank or NUL fill, and the return-type exchange.
 *
 * Indicators written: 0 a value, -1 NULL, the full length of a value cut to fit (at
 * most 32767), which also sets sqlwarn0 and sqlwarn1 and the warning state 01004.
 *
 * A row is untrusted: every column is read within the row (rowsize, or the size the
 * tuple reply recorded for a row of varying size); a column that would run past it, or
 * a length inside a value that does, ends the row with -408 recorded. Earlier columns
 * keep their values; an error ends the conversion at its column.
 *
 * Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQROW_H
#define QVD_DBCLIENT_ESQL_SQROW_H

#include <stdint.h>

#include "base/glsenv.h"
#include "esql/esql.h"
#include "esql/sqcurs.h"
#include "esql/sqstate.h"
#include "types/coll.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Options of _iqupdtargs. */
#define SQ_UPD_COUNTDIFF 0x1   /* (set inside) the host count differs from the columns */
#define SQ_UPD_DESCRIPTOR 0x2  /* the targets are a named descriptor's entries */
#define SQ_UPD_INDCHECK 0x4    /* a NULL for a host variable without indicator: -467 */
#define SQ_UPD_NOBLOBS 0x8     /* BYTE and TEXT columns are skipped */
#define SQ_UPD_ARRAYNEXT 0x10  /* array FETCH after the first row: step to the next element */

/* The row at entry->rowpos into count host variables vars (or, with da given, its
 * entries). rowpos does not move. Returns the sqlcode; the outcome is in sqlca. */
int _iqupdtargs(SqliCursor *entry, int count, sqlvar *vars, struct sqlda *da, int options,
                Sqlitcb *tcb);

/* Converts srclen bytes from the database code set into dst of dstsize bytes; the rest
 * of dst is filled with fill (fill 0: one NUL). *cut (when given) gets the input left
 * over when dst was full, at most 32767. The bytes converted, or -1 (-23103 or -23113
 * recorded). */
int gcv_tuple(GlConv *cv, const char *src, int srclen, char *dst, int dstsize, int *cut,
              int fill);

/* The fixed stored size of a column (0 for the kinds whose size comes with the value). */
int gettupsize(int type, int length);
/* The memory size of one host-variable element of a type. */
int afrtypmsize(int type, int length);
/* A zeroed host buffer for a column of type word typeword: 0, -406 or -486. */
int _sqadjustbuf(char **result, int typeword, int length, int basetype);

/* Replaces entry's return types by n entries and writes the return-type request (form:
 * the _sqs_rettype flags). 0 or the error. */
int sendrettype(SqliCursor *entry, Sqlitcb *tcb, int n, sqlvar *vars, int form);
/* A host variable against the return type it asked for: 0, or -1 with -1820 recorded. */
int chkrettype(sqlvar *host, sqlvar *rettype, int typeword);
/* Two collection or ROW type descriptions: 0, or -1818 (recorded). A null a passes. */
int check_typeinfo(coll_typeinfo_t *a, const coll_typeinfo_t *b);

#ifdef __cplusplus
}
#endif

#endif
