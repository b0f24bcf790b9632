/*
 * decimal.h - DECIMAL and MONEY values (dec_t): normal form, arithmetic, rounding,
 * comparison, precision words, the stored form, integer and floating conversions, and
 * the text forms (reading any numeric text, writing fixed-width fields and ecvt-style
 * digit strings).
 *
 * A value is 0.d1 d2 ... dn x 100^exponent with at most 16 base-100 digits; every result
 * passes through decload, which rounds half up on the magnitude at sixteen digits,
 * looking only at the first dropped digit. Results may alias operands.
 *
 * Results: 0, -1200 overflow (exponent 63 or more) or an integer out of range, -1201
 * underflow (exponent below -64), -1202 division by zero, -1213 bad text, -1223 a
 * floating value that cannot become a dec_t.
 */
#ifndef QVD_DBCLIENT_TYPES_DECIMAL_H
#define QVD_DBCLIENT_TYPES_DECIMAL_H

#include "types/sqltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DECE_OVERFLOW -1200
#define DECE_UNDERFLOW -1201
#define DECE_ZERODIV -1202
#define DECE_BADTEXT -1213
#define DECE_BADFLOAT -1223
#define DECE_NOMEM -406

int decload(dec_t *dec, int sign, int exponent, const uint8_t *digits, int count);
void deccopy(const dec_t *src, dec_t *dst);
int deccmp(const dec_t *a, const dec_t *b);
int dec_is_zero(const dec_t *dec);
void decround(dec_t *dec, int places);
void dectrunc(dec_t *dec, int places);
int decadd(const dec_t *a, const dec_t *b, dec_t *r);
int decsub(const dec_t *a, const dec_t *b, dec_t *r);
int decmul(const dec_t *a, const dec_t *b, dec_t *r);
int decdiv(const dec_t *a, const dec_t *b, dec_t *r);
int dec2prec(const dec_t *dec);
int decprec(const dec_t *dec);
void lddecimal(const uint8_t *bytes, int length, dec_t *dec);
void stdecimal(const dec_t *dec, uint8_t *bytes, int length);
int deccvint(int value, dec_t *dec);
int deccvlong(int32_t value, dec_t *dec);
int dectoint(const dec_t *dec, int *out);
int dectolong(const dec_t *dec, int32_t *out);
int deccvflt(double value, dec_t *dec);
int deccvdbl(double value, dec_t *dec);
int dectoflt(const dec_t *dec, float *out);
int dectodbl(const dec_t *dec, double *out);

/* Text input: the text need not end in NUL; blanks around it are allowed; empty or
 * blank text is NULL. */
int deccvasc(const char *text, int length, dec_t *dec);
int deccvasc_net(const char *text, int length, dec_t *dec);
/* Non-zero when the thousands separators of the integer part follow the grouping. */
int chk_if_thous_sep_valid(const char *text);
int decstoi(const char *text, int *out, const char **end);
int decxtoi(const char *text, int *out);

/* Text output into a field of width bytes, left-justified and blank-padded, no NUL;
 * decimals < 0: the value's own scale. -1 when no form fits (the field is "*"). */
int dectoasc(const dec_t *dec, char *field, int width, int decimals);
int dectoasc_net(const dec_t *dec, char *field, int width, int decimals);
int dbltoasc(const dec_t *dec, char *field, int width, int decimals);
/* Digit strings in the manner of ecvt (mode 0), fcvt (1) and the display core (2);
 * the tqz_ forms write into the caller's buffer (0, -406, -1273). */
char *dececvt(const dec_t *dec, int ndigit, int *point, int *sign);
char *decfcvt(const dec_t *dec, int ndigit, int *point, int *sign);
char *deccvt(const dec_t *dec, int ndigit, int *point, int *sign, int mode);
int tqz_dececvt(const dec_t *dec, int ndigit, int *point, int *sign, char *buf, int size);
int tqz_decfcvt(const dec_t *dec, int ndigit, int *point, int *sign, char *buf, int size);
int tqz_deccvt(const dec_t *dec, int ndigit, int *point, int *sign, int mode, char *buf, int size);

#ifdef __cplusplus
}
#endif

#endif
