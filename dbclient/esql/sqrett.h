/*
 * sqrett.h - the requests that carry more than a few fields: the rows an insert cursor
 * has buffered (MSG_PUT, MSG_PUT_LENGTHS), the return types that tell the server in
 * which types and lengths the client wants a statement's columns (MSG_RETURN_TYPES),
 * and a procedure source file sent as a statement (MSG_COMMAND).
 *
 * Every writer takes the process state last and writes nothing without a current
 * connection. Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQRETT_H
#define QVD_DBCLIENT_ESQL_SQRETT_H

#include <stdint.h>

#include "esql/esql.h"
#include "esql/sqcurs.h"
#include "esql/sqstate.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of _sqs_rettype. */
#define SQ_RT_WRITE 0x01      /* write the message */
#define SQ_RT_ASGIVEN 0x02    /* host lengths as given (no terminator taken off) */
#define SQ_RT_OWN 0x03        /* both: the variables are the entry's own return types */
#define SQ_RT_ONE 0x04        /* second field 1; with 0x40 an unset LVARCHAR length is cleared */
#define SQ_RT_COPY 0x08       /* copy the chosen types into the entry's return types */
#define SQ_RT_QUAL 0x10       /* check DATETIME and INTERVAL qualifiers */
#define SQ_RT_NOTERM 0x20     /* character lengths exclude the terminator */
#define SQ_RT_LVCLEAR 0x40

/* Appends the cursor's buffered rows. */
void _sqs_put(SqliCursor *cursor, Sqlitcb *tcb);

/* Return types for count host variables vars of stmt (see the flags). *out is 1 when
 * none are needed (then nothing is written), else 0. 0 or the error (also recorded). */
int _sqs_rettype(SqliCursor *stmt, int count, sqlvar *vars, int flags, int *out,
                 Sqlitcb *tcb);

/* Reads the procedure source file path (at most 260 bytes, trailing blanks dropped,
 * smaller than 65536 bytes) and appends its text as MSG_COMMAND. 0 or -461, -406, -463,
 * -462. */
int _sqs_procfile(const char *path, Sqlitcb *tcb);

/* Frees a return-type array (rtrealloc's) and returns a zeroed one of n entries, or
 * null (n 0 or out of memory). */
sqlvar *rtrealloc(sqlvar *old, int oldcount, int n);

#ifdef __cplusplus
}
#endif

#endif
