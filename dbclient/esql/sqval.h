/*
 * sqval.h - input values in requests: the value list (MSG_VALUES, a count and one
 * encoded value per marker) of host variables (sqlvar) or of value cells (rval_t), the
 * type word a value or column travels with, texts to the database code set, and the
 * checks made before a list is written.
 *
 * One encoded value: int16 type word; with capability byte 0 bit 0x20 and an extended
 * type the owner and type names; int16 indicator (-1 NULL, then a length word 0 and
 * nothing more, else 0); the length or precision word; the data in the form of the SQL
 * type the host type maps to.
 *
 * Value errors (conversion, collections, cut characters) never cut a list short: the
 * value is sent and the error stands in sqlcode, from which the caller decides whether
 * to send the batch. Only the checks before the list (collection names and types,
 * non-finite floats) stop it before anything is written.
 *
 * Every writer takes the process state last and writes nothing without a current
 * connection. Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQVAL_H
#define QVD_DBCLIENT_ESQL_SQVAL_H

#include <stdint.h>

#include "esql/esql.h"
#include "esql/sqstate.h"
#include "types/rval.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes a value list: kind 5 starts it with the code MSG_VALUES, any other kind (the
 * update-execute request passes 33) writes no code. src gives the count (sqld) and the
 * host variables (sqlvar); when src->sqlvar is null, cells holds the values instead.
 * Resets blob_count and counts the BYTE and TEXT values whose data must follow the
 * list. A null src or a count of 0 or less writes nothing and returns 0; else the
 * sqlcode. */
int _sqs_vs(int kind, const struct sqlda *src, rval_t *cells, Sqlitcb *tcb);

/* One host variable; type is the low byte of its type code, ind the indicator value
 * to use (null: none). */
void _sqs_v(sqlvar *var, int type, const int16_t *ind, Sqlitcb *tcb);

/* One value cell; float_as_decimal is the connection's sqlwarn4 flag. */
void _sqs_val(rval_t *cell, int float_as_decimal, Sqlitcb *tcb);

/* The type word of a value or column of host or SQL type `type` (flag 0x8000 carried)
 * with data pointer data and extended type id xid: stored in *out (when out is given)
 * and written as an int16 when write is non-zero. Returns the plain SQL type of the low
 * byte, -1 for a low byte of 200 or more. */
int _sqstype(int type, const char *data, int16_t *out, int write, int32_t xid, Sqlitcb *tcb);

/* A text in the database code set: form 0 a text field; otherwise its length (int32
 * with long_length, else int16) and, when not empty, the bytes padded to even. cap cuts
 * it to 32767 bytes (-1279 in an ANSI database). 0, or the locale library's error of a
 * failed conversion (the text then goes unconverted). */
int putchstr(const char *text, int length, int form, int long_length, int cap, Sqlitcb *tcb);

/* The FLOAT and SMALLFLOAT entries of vars must be finite (NULL ones pass): 0, or the
 * sqlcode after -1222 (SMALLFLOAT) or -1223 (FLOAT) was recorded. A null array passes. */
int validate_floats(int count, sqlvar *vars);

/* Removes the sizes of LVARCHAR elements ("lvarchar(300)" -> "lvarchar") from a
 * collection or ROW type text, in place. */
void strip_lvarchar_size(char *text);

/* The open flags of a file-service open mode. */
int conv_to_system(int mode);

/* 1 when a type word names an extended type: its low byte is not a built-in code
 * (0-18, 42, 52, 53) and the word masked with 0x8ff is not 0x33, or it has 0x800. */
int _sqisextended(int typeword);

/* The '?' markers of a statement's text pieces against the values given: when the
 * text has markers their count must equal nvalues, else -254 is recorded and returned;
 * 0 otherwise. */
int _sqchkqmarks(const char *const *pieces, int nvalues);

#ifdef __cplusplus
}
#endif

#endif
