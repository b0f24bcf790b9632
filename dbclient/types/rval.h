/*
 * rval.h - the value cell every SQL value of the client meets in, the coercions of a
 * cell into one target representation, and the stored forms of columns.
 *
 * A cell never owns the bytes its text pointer names: they belong to the caller's host
 * variable or tuple buffer, which must outlive it. Coercions clear the conversion-error
 * slot of the general control block on entry and leave their failure there
 * (get_toerrno); they return the converted value, or the target's NULL on failure.
 *
 * Stored forms (big-endian): CHAR len bytes blank-padded; VARCHAR a length byte and the
 * maximum; SMALLINT 2, INTEGER/SERIAL/DATE 4 bytes; SMALLFLOAT/FLOAT 4/8 bytes in the
 * connection's float form; DECIMAL/MONEY the dec_t stored form; BYTE/TEXT the 56-byte
 * blob descriptor; BIGINT 8 bytes; INT8 10 bytes.
 */
#ifndef QVD_DBCLIENT_TYPES_RVAL_H
#define QVD_DBCLIENT_TYPES_RVAL_H

#include "base/ldst.h"
#include "esql/esql.h"
#include "types/sqltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rval_t {
    int16_t type;       /* SQL type word with its flags; 116 for a file-name buffer */
    int16_t indicator;  /* -1 NULL, 0 not NULL */
    int32_t xtype_id;   /* extended type id */
    int16_t prec;       /* precision << 8 | scale, or the qualifier */
    union {
        int32_t ival;   /* SMALLINT (widened), INTEGER, SERIAL, DATE */
        float fval;     /* SMALLFLOAT */
        double dval;    /* FLOAT */
        dec_t dec;      /* DECIMAL, MONEY; the digits of DATETIME and INTERVAL */
        tqz_int8_t i8;  /* INT8, SERIAL8 */
        int64_t i64;    /* BIGINT, BIGSERIAL */
        struct {
            char *text;         /* not owned */
            int32_t length;     /* bytes */
            int16_t text_flags; /* 0x20: pad fixed forms with NUL, not blanks */
        } str;          /* character kinds, BOOLEAN, UDTs */
        loc_t *loc;     /* BYTE, TEXT from a host locator */
        Tblob blob;     /* BYTE, TEXT from a stored value; flags bit 0 = NULL */
        coll_t coll;    /* collections and ROW */
    } value;
} rval_t;

#define RVAL_PADNUL 0x20

/* Coercions. */
int toint(rval_t *cell);
int32_t tolong(rval_t *cell);
int32_t todate(rval_t *cell);
int64_t tobigint(rval_t *cell);
int toint8(rval_t *cell, tqz_int8_t *out);
/* MOD of two cells as INT8: r becomes an INT8 cell (NULL record for a NULL operand). */
int exmod(rval_t *a, rval_t *b, rval_t *r);
double todouble(rval_t *cell);
double todblnull(rval_t *cell, int16_t *isnull);
int is_valid_double(double x);
int todecimal(rval_t *cell, dec_t *out);
int todecimalmon(rval_t *cell, dec_t *out);
int dotodecimal(rval_t *cell, dec_t *out, int plain);
int chkprec(dec_t *dec, int length);
int tocbool(rval_t *cell, uint8_t *out);
/* DATETIME and INTERVAL records out of a cell (qual 0: the cell's own prec); the
 * record's qualifier is set on every path, the failure is in the slot. */
void todatetime(rval_t *cell, dtime_t *out, int qual);
void tointerval(rval_t *cell, intrvl_t *out, int qual);
/* Month, day and year of a DATETIME cell's fields (zero where it has none). */
void todate1(rval_t *cell, int16_t out[3]);

/* The cell as text into buf of size bytes: width 0 writes the text and a NUL, else
 * width bytes justified (left != 0: left) and blank-padded, no NUL; too long: width '*',
 * -1207. A width above size, or (width 0) a text and NUL that do not fit size, give
 * -1207 with nothing but an empty string written. rvalstr takes size = width, and for
 * width 0 a buffer of RVALSTR_TEXT_MAX + 1 bytes: enough for every type but a longer
 * character value, which needs rvalstr_n. */
#define RVALSTR_TEXT_MAX 80
int rvalstr(rval_t *cell, char *buf, int width, int left);
int rvalstr_n(rval_t *cell, char *buf, int size, int width, int left);
/* As rvalstr, but a FLOAT cell (type exactly SQLFLOAT) is printed with up to 16
 * significant digits, in exponent form (locale decimal point) beyond the largest double. */
int rvalstr_16prec(rval_t *cell, char *buf, int width, int left);
rval_t *nullblobval(rval_t *cell, int type);
/* A NULL collection or ROW cell of type (the low byte): cleared, its NULL flag set. */
rval_t *nullcollval(rval_t *cell, int type);
/* A stored value printed as rvalstr prints its cell (the load's result is not looked at). */
int rdatastr(const char *stored, int type, int length, char *buf, int width, int left);
/* A character cell's text read as a decimal number and given as a double: -1213 when it
 * is not a number, -1223 when the number has no double (in the slot). */
double atodub(rval_t *cell);

/* Host variables. rcvarval reads a host variable of a host or SQL code into a cell that
 * points into it (0, or -1 for a bad code, a null variable, a dec_t of more than 16
 * digits, a NULL collection without a record). An indicator below 0 makes the value
 * NULL; with an indicator a varchar is never NULL; without one the variable's NULL form
 * decides.
 *
 * rvalcvar_flag writes a cell into a host variable of len bytes (len - 1 characters and
 * a NUL for the character arrays 100, 109, 114, 119; len bytes for 108). The indicator
 * (when given) is -1 for NULL, the full length of a character value that was cut, 1
 * after a failed conversion, else 0. mode rules an all-blank string (109): > 0 a single
 * blank, -1 as BLANK_STRINGS_NOT_NULL says, otherwise the empty string. The result, also
 * in the conversion-error slot, is 0 or a negative error. A character target of len 0
 * takes the text and its NUL whole: rvalcvar_flag_n bounds that by the buffer's size in
 * bytes; rvalcvar_flag gives it RVALSTR_TEXT_MAX + 1 bytes, as rvalstr does. rvalcvar is
 * rvalcvar_flag with mode -1. */
int rcvarval(char *var, int code, int len, rval_t *cell, int16_t *ind);
int rvalcvar_flag(rval_t *cell, char *var, int code, int len, int16_t *ind, int mode);
int rvalcvar_flag_n(rval_t *cell, char *var, int code, int len, int size, int16_t *ind, int mode);
int rvalcvar(rval_t *cell, char *var, int code, int len, int16_t *ind);

/* Stored forms: 0 or a negative error (also left in the conversion-error slot). */
int rvaldata(rval_t *cell, char *stored, int type, int length);
int rdataval(const char *stored, int type, int length, rval_t *cell);

#ifdef __cplusplus
}
#endif

#endif
