/*
 * sqdesc.h - describe replies: the column layout of a prepared statement (reply 8) into
 * the entry's described-column array (cols), its name block (colnames), its row size and
 * the row buffer FETCH and PUT use; the input parameters (reply 125) into the entry's
 * incols in sqlvar form.
 *
 * Layouts: with capability byte 0 bit 0x20 (32-bit layout) a column is a uint16 name
 * offset, an int32 start, the int16 type word, the extended information (int32 id, the
 * owner and type names, two int16, an int32 type code) and an int32 length; with byte 6
 * bit 0x40 (compact layout) the extended information comes only with columns that are
 * not plain built-in. Without the 32-bit layout a column is four int16 fields.
 *
 * Replies are untrusted: a negative count, row size or name length, a name offset
 * outside the name block or a column start outside the row is a protocol error (the
 * buffer is marked bad, the dispatch records -408 and drops the connection) and the
 * entry keeps what it had. Out of memory and code-set failures skip the rest of the
 * reply, so the next code is read in step, and record -406 or the conversion error.
 *
 * Ownership: cols (and each record's tname and owner), colnames, colnames_api, rowbuf
 * and incols (with the type and owner names of its entries) belong to the entry.
 *
 * Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQDESC_H
#define QVD_DBCLIENT_ESQL_SQDESC_H

#include <stdint.h>

#include "esql/sqcurs.h"
#include "esql/sqstate.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The process defaults of the row-buffer size: FetBufSize (4096) and, on a server with
 * capability byte 2 bit 0x20, BigFetBufSize (4096); a row buffer also holds FetArrSize
 * rows when that is positive (sqreq.h). The environment's FET_BUF_SIZE and
 * BIG_FET_BUF_SIZE are read at every describe. */
extern int16_t FetBufSize;
extern int32_t BigFetBufSize;

/* Reads one describe reply from the current connection into entry. */
void _sqg_desc(SqliCursor *entry, Sqlitcb *tcb);
/* Reads one input-describe reply into entry's incols (a count of 0 keeps the old). */
void _sqg_idesc(SqliCursor *entry, Sqlitcb *tcb);

/* Frees a described-column array of count records; names: free each record's tname and
 * owner first (the connection has the 32-bit layout). */
void freedbfd(dbfd *cols, int count, int names);
/* freedbfd on old, then a zeroed array of newcount records (null out of memory). */
dbfd *_sqnewcols(dbfd *old, int oldcount, int newcount, int names);
/* Frees incols with the type and owner names of its entries. */
void _sqfreeincols(void *incols);

/* One optional name: int16 length and padded bytes, in the client code set. Length 0
 * sets *len to 0 and leaves *name. 0, -406, or the conversion error. */
int _sqg_xname(int16_t *len, char **name, Sqlitcb *tcb);
/* Skips n column descriptions (wide: the 32-bit layout) and m bytes of names. */
void _sqskipdesc(int n, int wide, int m, Sqlitcb *tcb);
/* Converts entry's name block of m bytes into the client code set, moving name_off. */
int _sqcvcolnames(SqliCursor *entry, int m);

/* The row-buffer size for a row size: at least 4096 bytes and one row, the settings'
 * sizes when larger, and room for FetArrSize rows. */
int32_t _sqrowbufsize(int rowsize, Sqlitcb *tcb);

#ifdef __cplusplus
}
#endif

#endif
