/*
 * numfmt.h - numbers and money written and read by a caller's format (printf, scanf and
 * strfmon directives of the locale library, under the client locale), the text-to-double
 * reader rstod, and the floating-to-text writers of the value cell.
 *
 * The tqz_gl_ number and money functions answer 0 or -1 with a reason in the locale
 * library's error word: 9 not convertible, 14 outside the DECIMAL range, 22 format not
 * acceptable. A format must hold exactly one conversion of the value's class, so no
 * format can make the formatter read an argument that is not there.
 */
#ifndef QVD_DBCLIENT_TYPES_NUMFMT_H
#define QVD_DBCLIENT_TYPES_NUMFMT_H

#include "types/decimal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NUMFMT_E_BADTEXT -1213
#define NUMFMT_E_BADFMT -415

int tqz_gl_convert_number(dec_t *out, const char *text, const char *format);
int tqz_gl_format_number(char *dst, int size, const dec_t *value, const char *format);
int tqz_gl_convert_money(dec_t *out, const char *text, const char *format);
int tqz_gl_format_money(char *dst, int size, const dec_t *value, const char *format);
int tqz_gl_convert_double(double *out, const char *text, const char *format);
int tqz_gl_format_double(char *dst, int size, double value, const char *format);
int rstod(const char *text, double *out);
char *_gftoasc(double value, char *buf, int size);
char *_gnftoasc(double value, char *buf, int size, int double_precision);

#ifdef __cplusplus
}
#endif

#endif
