/*
 * sqfetch.h - FETCH: rows of an open select cursor handed out from the entry's row
 * buffer, which one fetch request fills with as many rows as it holds; the scroll
 * orientations served from the buffer when the row is in it; array fetches into
 * host-variable arrays (FetArrSize).
 *
 * The row buffer is the entry's (sqcurs.h): rowbuf, bufsize, rowpos (the next row to hand
 * out), nrows (rows received and not yet handed out), first_row and last_row (row numbers
 * of the rows held, from the tuple-id reply). The node's rowflags area marks rows the
 * server flagged; its `kept` word is the index of the next row handed out.
 *
 * Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQFETCH_H
#define QVD_DBCLIENT_ESQL_SQFETCH_H

#include <stdint.h>

#include "esql/esql.h"
#include "esql/sqcurs.h"
#include "esql/sqstate.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Process-wide settings an application may change (defined with the row-buffer choice of
 * the describe reader):
 *  FetBufSize     row-buffer size to use when above 4096 (4096 at start);
 *  BigFetBufSize  the same on a connection whose fetch sizes are 32-bit (4096 at start);
 *  FetArrSize     when positive, rows handed out per FETCH into host-variable arrays, and
 *                 the array size the fetch request carries where the server takes it. */
extern int16_t FetBufSize;
extern int32_t BigFetBufSize;
extern int32_t FetArrSize;

/* Orientations of a fetch. */
#define SQ_FETCH_NEXT 1
#define SQ_FETCH_PREVIOUS 2
#define SQ_FETCH_FIRST 3
#define SQ_FETCH_LAST 4
#define SQ_FETCH_CURRENT 5
#define SQ_FETCH_ABSOLUTE 6
#define SQ_FETCH_RELATIVE 7

/* A fetch as the run time works on it. sqli_curs_fetch builds it from the caller's
 * sqli_fetch_dir: fd_value is the position, fd_dir the orientation (0 = NEXT), fd_reserved
 * the indicator check. */
typedef struct SqliFetchOrder {
    int32_t position;        /* row number for ABSOLUTE, offset for RELATIVE */
    int32_t orientation;     /* SQ_FETCH_ */
    int32_t indicator_check; /* non-zero: NULL into a host variable without indicator is -467 */
} SqliFetchOrder;

/* Sequential FETCH NEXT into OUT (or the named descriptor: DESC non-zero and DESCNAME
 * its name; the descriptor has already replaced OUT). Returns sqlcode. */
int _iqftch(SqliCursor *curs, sqlda *out, int desc, int indcheck, const char *descname);

/* FETCH on a scroll cursor; IN carries the position when its first entry names a host
 * variable. Returns sqlcode. */
int _iqsftch(SqliCursor *curs, sqlda *in, sqlda *out, int desc, const SqliFetchOrder *order,
             const char *descname);

/* The entry for bare sqlvar arrays: each non-null array is wrapped into a temporary
 * sqlda, then sqli_curs_fetch runs. Returns sqlcode. */
int _iqnftch(SqliCursor *curs, int16_t nout, sqlvar *out, sqlda *outda, int orientation,
             int32_t position, int16_t nin, sqlvar *in, sqlda *inda, int indcheck);

/* Whether the row a scroll orientation names is in the buffer: 0 it is, and rowpos and
 * nrows now point at it; 1 a scroll-fetch request must go to the server (ORIENTATION and
 * POSITION may have been rewritten, FIRST to ABSOLUTE 1, RELATIVE to ABSOLUTE); -1 there
 * is no such row (100 recorded). */
int sqli_tuple_check(int one, SqliCursor *curs, int32_t *orientation, int32_t *position);

#ifdef __cplusplus
}
#endif

#endif
