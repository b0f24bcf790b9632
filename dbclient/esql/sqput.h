/*
 * sqput.h - PUT and insert cursors: each PUT converts one row of host values into the
 * stored column forms and appends it to the cursor's row buffer; the rows go to the
 * server as one block (MSG_PUT) when the buffer has no room for another row, when a row
 * carries BYTE or TEXT values, at FLUSH, CLOSE and COMMIT, and before an error is
 * reported.
 *
 * The row buffer is the entry's (sqcurs.h): rowbuf and bufsize, rowpos the write position
 * (end of the last buffered row), rowsize. nrows counts by row kind:
 *  - fixed-size rows: the rows that still fit (bufsize / rowsize after every flush, at
 *    most 32767 on a connection with 32-bit counts); each PUT takes one;
 *  - rows of varying size (varrows): the rows buffered, their sizes in rowsizes;
 *  - a statement without columns: the rows put since the last flush (no bytes kept).
 * Buffered rows: (rowpos - rowbuf) / rowsize, or rowsizes[0] + 1, or nrows.
 *
 * Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQPUT_H
#define QVD_DBCLIENT_ESQL_SQPUT_H

#include <stdint.h>

#include "esql/esql.h"
#include "esql/sqcurs.h"
#include "esql/sqstate.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The entry for bare sqlvar arrays: without IN the COUNT entries VARS are wrapped into a
 * temporary sqlda. WORD is passed on and not used. Returns sqlcode. */
int _iqinsput(SqliCursor *curs, int16_t count, sqlvar *vars, sqlda *in, int word);

/* Converts one row of COUNT values VARS into the row buffer and sends the block when it
 * is due (RETTYPES: the return types the cursor sent apply). Returns sqlcode. */
int _sqbufftup(SqliCursor *curs, int count, sqlvar *vars, int word, int rettypes,
               Sqlitcb *tcb);

/* Writes the buffered rows (statement id, return types when due, MSG_PUT) and empties the
 * buffer; the caller ends the batch and reads the replies. Returns sqlcode (0 when the
 * rows were written). CLOSE, FLUSH, OPEN and COMMIT call it for an insert cursor that
 * holds rows (_sqcurheld). */
int _sqcurflush(SqliCursor *curs, Sqlitcb *tcb);

/* Reports ERR met while buffering a row: the rows buffered before it are sent first and,
 * when the server took them, sqlerrd[2] tells how many. Returns sqlcode. */
int _sqcvterror(SqliCursor *curs, int err, Sqlitcb *tcb);

/* Makes room in the row buffer for one more row of SIZE bytes (rows of varying size). 0,
 * or -1 with -406 recorded (bufsize is then 0). */
int allocate_var_tuple_buffer(SqliCursor *curs, int32_t size, Sqlitcb *tcb);

/* The rows an insert cursor holds in its buffer, not yet written (0 for a cursor that is
 * not an insert cursor). */
int32_t _sqcurheld(const SqliCursor *curs);

/* Empties an insert cursor's buffer without writing it (ROLLBACK, and the end of every
 * flush): rowpos back to rowbuf, the size list emptied, nrows as after a flush. */
void _sqcurdiscard(SqliCursor *curs, Sqlitcb *tcb);

#ifdef __cplusplus
}
#endif

#endif
