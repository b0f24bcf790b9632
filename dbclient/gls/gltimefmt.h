/*
 * gltimefmt.h - date and time formatting and parsing under a locale, by '%' directives
 * in the manner of the C library's strftime and strptime: the locale's names, formats,
 * eras, alternative digits and calendar; a microsecond fraction; widths and precisions
 * on every directive; a measuring mode that bounds the output of a format.
 *
 * Errors are left in the locale's error cell (GLS numbers, see glera.h for the date
 * fields): 14 output does not fit, 15 no format, 22 unknown directive (also a format
 * nested more than GL_TFMT_MAX_DEPTH deep), 23-31 a field out of range, 33-48 parse
 * failures, 41 %Y not written or no year read.
 */
#ifndef QVD_GLS_GLTIMEFMT_H
#define QVD_GLS_GLTIMEFMT_H

#include "gls/glcal.h"
#include "gls/glext.h"
#include "gls/gllocale.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GL_ERR_BADUSEC 23
#define GL_ERR_NOYEAR 41     /* %Y could not be written; no number for a year */
#define GL_ERR_NOFRAC 33
#define GL_ERR_NOSEC 34
#define GL_ERR_NOMIN 35
#define GL_ERR_NOHOUR 36
#define GL_ERR_NOMDAY 37
#define GL_ERR_NOWDAY 38     /* also: a weekday that contradicts the date */
#define GL_ERR_NOMONTH 40
#define GL_ERR_NOMATCH 46    /* a literal, white space or AM/PM string not found */
#define GL_ERR_NODOT 47
#define GL_ERR_NOMONNAME 48

/* How deep sub-formats (%c, %x, %X, %r, %Ec, %Ex, %EX, %EY) may nest inside one
 * another; a locale whose "%c" holds "%c" stops here with error 22. */
#define GL_TFMT_MAX_DEPTH 8

/* Formatting: the number of bytes (characters) written without the terminator; 0 on
 * failure (or for an empty result: clear the error number first to tell); -1 when the
 * multibyte format does not convert. The caller's record is not changed. */
int32_t gl_mbsftime(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt, const GlTm *tm);
/* The same for intervals: "%d" accepts any day of the month up to 99, 0 and negative
 * values included. */
int32_t gl_mbsfinterval(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt, const GlTm *tm);
int32_t gl_wcsftime(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *fmt, const GlTm *tm);
/* The workers. date: 1 dates, 0 intervals. With a character or byte counter they measure
 * instead (nothing written, no value checked): the counters receive upper bounds of the
 * output in characters and in multibyte bytes, and the result is 0. */
int32_t gl_mbsftime1(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt, const GlCalTm *tm,
                     int32_t *chars, int32_t *bytes, int date);
int32_t gl_wcsftime1(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *fmt, const GlCalTm *tm,
                     int32_t *chars, int32_t *bytes, int date);
/* The largest expansion of a date/time format (kind 1 only): bytes for the multibyte
 * form, characters for the wide form; -1 on failure (any other kind: no error set). */
int32_t gl_mbsfmtexpand(GlLocale *loc, int kind, const unsigned char *fmt);
int32_t gl_wcsfmtexpand(GlLocale *loc, int kind, const gl_wchar_t *fmt);

/* Parsing: the position just after the parsed text, or null (the record untouched).
 * The record's fields are the defaults for what the format does not give; on success it
 * holds the Gregorian date. rule: the century rule of two-digit years ('R', 'C', 'F',
 * 'P'). The _internal forms take the current date the rules compare with (all zero:
 * today, or the override of gl_set_current_time; a null date is all zero). */
const unsigned char *gl_mbsptime(GlLocale *loc, const unsigned char *in, const unsigned char *fmt, GlTm *tm,
                                 int rule);
const unsigned char *gl_mbsptime_internal(GlLocale *loc, const unsigned char *in, const unsigned char *fmt, GlTm *tm,
                                          const GlDate *current, int rule);
const gl_wchar_t *gl_wcsptime(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *fmt, GlTm *tm, int rule);
const gl_wchar_t *gl_wcsptime_internal(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *fmt, GlTm *tm,
                                       const GlDate *current, int rule);

#ifdef __cplusplus
}
#endif

#endif
