/*
 * loctime.h - the value types' writer and reader of time directives (strftime and
 * strptime style) under the client locale: the Gregorian directives with the locale's
 * day and month names, widths and precisions. Era and alternative-digit directives (%E,
 * %O with alternative digits) are refused with the conversion error.
 *
 * The two calls take and give the locale library's error numbers: 3 no memory, 9
 * invalid text, 14 no room, 22 bad conversion, 37 bad day, 40 bad month, 41 bad year,
 * 44 bad hour, 45 bad minute or second, 46 bad fraction.
 */
#ifndef QVD_DBCLIENT_TYPES_LOCTIME_H
#define QVD_DBCLIENT_TYPES_LOCTIME_H

#include "types/dtlocfmt.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes rec by format into out (size bytes with the NUL): the count written (0 for an
 * empty text), or -1 with *err set. */
int loctime_format(char *out, int size, const char *format, const dt_tmrec_t *rec, int *err);
/* Reads text by format into rec (fields not in the format keep their values; two-digit
 * years by the century rule): the position after the text read, or null with *err. */
const char *loctime_parse(const char *text, const char *format, dt_tmrec_t *rec, int century, int *err);
/* A month name of the client locale (full or abbreviated, any case) or an English one
 * at text: 1-12 with *len its length, or 0. */
int loctime_month_at(const char *text, size_t *len);
/* The longest text format can produce, or -1. */
int loctime_expand(const char *format);

#ifdef __cplusplus
}
#endif

#endif
