/*
 * int8.h - 64-bit integers of the client: BIGINT and BIGSERIAL as plain signed 64-bit
 * integers, INT8 and SERIAL8 as tqz_int8_t (a sign and a 63-bit magnitude), their
 * stored forms, arithmetic, comparison and conversions to the C integer and floating
 * types, dec_t, text and 64-bit file offsets.
 *
 * NULL: 0x8000000000000000 for a 64-bit integer (never a value: the range is symmetric,
 * -(2^63 - 1) .. 2^63 - 1), sign 0 for tqz_int8_t. Every INT8 operation computes on the
 * 64-bit form (bigintcvtqz_int8, operate, biginttotqz_int8), so the two families give
 * the same answers. Results are 0 or a negative error:
 *   -2 serial8inc of NULL, -647 exmod by zero, -1202 division by zero, -1207 text longer
 *   than the width, -1213 not a number, -1214 not a 16-bit integer, -1222 not a single
 *   float, -1223 NaN or infinite, -1284 outside the target's range (or a text too long).
 *
 * Stored forms (big-endian): BIGINT 8 bytes two's complement; INT8 10 bytes: the sign
 * as 16 bits, the low word, the high word.
 */
#ifndef QVD_DBCLIENT_TYPES_INT8_H
#define QVD_DBCLIENT_TYPES_INT8_H

#include "types/sqltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BIGINT_NULL INT64_MIN
#define I8E_NULL -2
#define I8E_MODZERO -647
#define I8E_ZERODIV -1202
#define I8E_WIDTH -1207
#define I8E_NOTNUM -1213
#define I8E_INT16 -1214
#define I8E_SMFLOAT -1222
#define I8E_BADFLOAT -1223
#define I8E_RANGE -1284

/* BIGINT. */
void ldbigint(int64_t *out, const char *bytes);
void stbigint(int64_t value, char *bytes);
int biginttoint2(int64_t value, int16_t *out);
int bigintcvint2(int16_t value, int64_t *out);
int biginttoint4(int64_t value, int32_t *out);
int bigintcvint4(int32_t value, int64_t *out);
int biginttodbl(int64_t value, double *out);
/* NaN, infinite and out-of-range doubles answer -1284 and leave out as it is. */
int bigintcvdbl(double value, int64_t *out);
int biginttoflt(int64_t value, float *out);
int bigintcvflt(float value, int64_t *out);
int biginttodec(int64_t value, dec_t *out);
int bigintcvdec(const dec_t *dec, int64_t *out);
void biginttotqz_int8(int64_t value, tqz_int8_t *out);
int bigintcvtqz_int8(const tqz_int8_t *value, int64_t *out);
/* Text of value (base 10 or 16) into buf: the text and a NUL when it fits width (which
 * counts the text only: buf needs width + 1 bytes); width '*' and -1207 when it does
 * not; NULL: width blanks, no NUL; width 0 writes nothing. */
int biginttoasc(int64_t value, char *buf, int width, int base);
/* length -1: up to the NUL; otherwise at most length bytes. */
int bigintcvasc(const char *text, int length, int64_t *out);

/* INT8. */
extern const tqz_int8_t tqz_int8_one, tqz_int8_zero, tqz_int8_null, tqz_int8_minusone, tqz_int8_max,
    tqz_int8_min;
void tqz_int8copy(const tqz_int8_t *src, tqz_int8_t *dst);
void stint8(const tqz_int8_t *value, char *bytes);
void ldint8(const char *bytes, tqz_int8_t *value);
int gint8add(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *r, int check);
int gint8sub(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *r, int check);
int gint8mul(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *r, int check);
int gint8div(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *q, tqz_int8_t *rem);
int tqz_int8add(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *r);
int tqz_int8sub(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *r);
int tqz_int8mul(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *r);
int tqz_int8div(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *q);
int serial8inc(const tqz_int8_t *a, tqz_int8_t *r);
int tqz_int8cmp(const tqz_int8_t *a, const tqz_int8_t *b);
int tqz_int8cmp_det(const tqz_int8_t *a, const tqz_int8_t *b);
int int8ucmp(const tqz_int8_t *a, const tqz_int8_t *b);
int tqz_int8iszero(const tqz_int8_t *a);
void int8negwords(tqz_int8_t *a);
int tqz_int8cvlong(int32_t value, tqz_int8_t *r);
int tqz_int8cvint(int value, tqz_int8_t *r);
int tqz_int8tolong(const tqz_int8_t *a, int32_t *out);
int tqz_int8toint4(const tqz_int8_t *a, int32_t *out);
int tqz_int8toint(const tqz_int8_t *a, int *out);
int tqz_int8toint2(const tqz_int8_t *a, int16_t *out);
int tqz_int8high(const tqz_int8_t *a, int32_t *out);
int tqz_int8low(const tqz_int8_t *a, int32_t *out);
int tqz_int8cvasc(const char *text, int length, tqz_int8_t *r);
int tqz_int8tostr(const tqz_int8_t *a, char *buf, int width);
int int8tostr(const tqz_int8_t *a, char *buf, int width, int base);
int tqz_int8toasc(const tqz_int8_t *a, char *buf, int width);
int int8toasc(const tqz_int8_t *a, char *buf, int width, int base);
/* The caller's dec_t loses its fraction (truncation toward zero). */
int tqz_int8cvdec(dec_t *dec, tqz_int8_t *r);
int tqz_int8todec(const tqz_int8_t *a, dec_t *dec);
int deccvint8(const tqz_int8_t *a, dec_t *dec);
int tqz_int8cvdbl(double value, tqz_int8_t *r);
int tqz_int8cvflt(float value, tqz_int8_t *r);
int tqz_int8todbl(const tqz_int8_t *a, double *out);
int tqz_int8toflt(const tqz_int8_t *a, float *out);
int int8totqzx_off_t(const tqz_int8_t *a, int64_t *out);
int int8cvtqzx_off_t(int64_t value, tqz_int8_t *r);
int tqz_int8tosrv_int8(const tqz_int8_t *a, int64_t *out);
int tqz_int8cvsrv_int8(int64_t value, tqz_int8_t *r);

#ifdef __cplusplus
}
#endif

#endif
