/*
 * sqblob.h - BYTE and TEXT values as segment streams.
 *
 * In a value list or a row a large object is only its 56-byte descriptor (Tblob,
 * base/ldst.h); its bytes travel in messages of their own:
 *
 *   after a value list   41 (BLOB_VALUES), int16 count, then per non-NULL value a stream
 *   a stream             segments 39 (BLOB_DATA), int16 n, n bytes and a pad byte when n
 *                        is odd; n = 0 ends the value; 40 (ABORT) instead ends a value
 *                        the client could not finish reading
 *   fetching one value   4 (STATEMENT_ID) and the cursor's id, 38 (BLOB_REQUEST) and the
 *                        descriptor as the row carried it, 12; the server answers the
 *                        value's stream, [10], 12, or 13 (ERROR), 12
 *   an array FETCH       92 (FETCH_BLOBS), int16 count, 4 and the id, one 38 per
 *                        non-NULL value row by row; the server answers each value as
 *                        one request (its stream, [10], 12) in that order, then 12
 *
 * Sending reads at most 1024 bytes from the source per segment and sends the buffer
 * after every full segment. Receiving is bounded by the locator: a segment is read in
 * chunks of at most SQ_BLOB_CHUNK bytes and each chunk goes through _sqlocwrite, which
 * never writes past the buffer it was given; a negative segment length, a descriptor
 * whose byte range is negative, or any code out of place is the protocol error (-408,
 * the connection dropped). Nothing of a stream is left unread in the buffer after an
 * error the stream itself did not cause.
 *
 * TEXT data passes the DBAPICODE translation when that is in force; the locale
 * converters of the connection are not applied to large objects (the client and the
 * database use one code set here).
 *
 * Work buffers: blob_list and blob_seg of the process state, made on first use (-406).
 * While a value is written the process state's stmt_active is 1, so that a buffer sent
 * in the middle of it runs under the break callback.
 *
 * Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQBLOB_H
#define QVD_DBCLIENT_ESQL_SQBLOB_H

#include <stdint.h>

#include "esql/esql.h"
#include "esql/sqcurs.h"
#include "esql/sqloc.h"
#include "esql/sqstate.h"
#include "types/rval.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SqliMsgBuffer;

#define SQ_BLOB_SEG 1024     /* data bytes of one segment the client sends */
#define SQ_BLOB_CHUNK 1028   /* bytes of a received segment read at a time */
#define SQ_BLOB_LISTSIZE 1028
#define SQ_BLOB_SEGSIZE 4101
#define SQ_BLOB_FILETYPE 116 /* C type of a host variable naming a client file */

/* The work buffers: 0, or -406 (recorded). */
int _sqblobbufs(Sqlitcb *tcb);

/* Sending. _sqs_blobs: the large objects of a value list of COUNT entries, VARS (or,
 * when VARS is null, the cells CELLS), after MSG_VALUES; nothing when the process
 * state's blob_count is 0. _sqs_tupblob: the large objects of one PUT row, no header.
 * _sqs_b: one value from a locator; _sqs_fb: one value from a client file (NAME of LEN
 * bytes, 0 = its string length). 0 or the error. */
int _sqs_blobs(int count, sqlvar *vars, rval_t *cells, Sqlitcb *tcb);
int _sqs_tupblob(int count, sqlvar *vars, int word, Sqlitcb *tcb);
int _sqs_b(loc_t *loc, Sqlitcb *tcb);
int _sqs_fb(const char *name, int len, int type, Sqlitcb *tcb);

/* The number of non-NULL large objects of a value list (the count of MSG_BLOB_VALUES). */
int _sqblobcount(int count, const sqlvar *vars, const rval_t *cells);

/* Fetching one value of a received row. DESC is the column's bytes in the row (COLLEN
 * of them, which must be 56), COLTYPE 11 or 12. *IND: 0, -1 NULL, 1 cut to a caller's
 * buffer. 0 or -1 (the error set). */
int _sqg_blob(const uint8_t *desc, int coltype, int collen, loc_t *loc, int *ind,
              Sqlitcb *tcb, SqliCursor *cursor);
int _sqg_fblob(const uint8_t *desc, int collen, const char *name, int namelen, int *ind,
               int coltype, Sqlitcb *tcb, SqliCursor *cursor);

/* One value's stream from the buffer into LOC (already opened for writing): segments
 * up to the zero-length one. TEXT (coltype 12) passes DBAPICODE. 0; -1 protocol error
 * (the buffer marked bad); -2 the locator refused a write (its error set, the rest of
 * the stream skipped). The reader the fetches share, and the fuzz target's. */
int _sqg_blobstream(struct SqliMsgBuffer *b, SqliLocator *loc, int coltype, Sqlitcb *tcb);

/* The array FETCH round trip over the NROWS rows of the cursor's row buffer whose
 * large-object columns the row conversion skipped. VARS are the NVARS host variables of
 * one row (arrays of NROWS values each). has_blobs prepares each row's locator and host
 * indicator and returns the number of non-NULL values; snd_blob_spec writes the requests
 * of one row (0 or the error); send_ar_bl_spec one request (0, or -1 protocol error);
 * ret_arr_blobs reads one row's values and returns how many it read (negative: the
 * error, after that many); get_ar_blobs reads one value into LOC; get_eot reads the end
 * of the answer (0 or -1). */
int has_blobs(SqliCursor *cursor, int nvars, sqlvar *vars, sqlda *da, int nrows, Sqlitcb *tcb);
int snd_blob_spec(SqliCursor *cursor, int nvars, sqlvar *vars, int row, Sqlitcb *tcb);
int send_ar_bl_spec(const uint8_t *desc, int collen, Sqlitcb *tcb);
int ret_arr_blobs(SqliCursor *cursor, int nvars, sqlvar *vars, int row, Sqlitcb *tcb);
int get_ar_blobs(const uint8_t *desc, int coltype, int collen, loc_t *loc, int *ind, Sqlitcb *tcb,
                 SqliCursor *cursor);
int get_eot(Sqlitcb *tcb, SqliCursor *cursor);

/* The whole array-FETCH exchange of a batch: has_blobs, the requests, the answers.
 * 0 or the error. */
int _sqg_arrblobs(SqliCursor *cursor, int nvars, sqlvar *vars, sqlda *da, int nrows, Sqlitcb *tcb);

#ifdef __cplusplus
}
#endif

#endif
