/*
 * glformat.h - the locale library's printf and scanf: C-style directives expanded into
 * (or matched against) wide or multibyte text under a locale, with its decimal point,
 * thousands separators and sign strings; widths in display columns, precisions in
 * characters.
 *
 * Output is built in wide form and converted to multibyte at the end; at most size - 1
 * characters and a terminator are written. Errors in the locale: 1 a character without
 * a multibyte form, 3 no memory, 9 a base above 36, 14 output too small (or a field
 * width of 100 or more for floating conversions), 15 the format ends inside a
 * directive, 22 an unknown conversion (scanf: a literal that does not match, a sign for
 * %u), 45 a '.' not followed by '*', a digit or a letter (scanf: non-blank padding of a
 * floating field).
 */
#ifndef QVD_GLS_GLFORMAT_H
#define QVD_GLS_GLFORMAT_H

#include "gls/gllocale.h"
#include "gls/glnum.h"

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GL_ERR_BADBASE 9
#define GL_ERR_FMTEND 15
#define GL_ERR_BADCONV 22
#define GL_ERR_BADPREC 45

/* GlFormatFlags: the flag word of one directive. */
enum {
    GL_FMT_GROUP = 0x001,   /* "'" */
    GL_FMT_LEFT = 0x002,    /* '-' */
    GL_FMT_PLUS = 0x004,    /* '+' */
    GL_FMT_SPACE = 0x008,   /* ' ' */
    GL_FMT_ZERO = 0x010,    /* '0' */
    GL_FMT_UPPER = 0x080,   /* X, p */
    GL_FMT_ALT = 0x100,     /* '#' */
    GL_FMT_STARARG = 0x200, /* '*' takes the width from the arguments */
    GL_FMT_SUPPRESS = 0x400 /* '*' without 0x200: assignment suppression */
};
typedef uint32_t GlFormatFlags;

/* A variable argument list handed on by pointer, so that parsers can consume it. */
typedef struct GlVaList {
    va_list ap;
} GlVaList;

int32_t gl_wcsprintf(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *fmt, ...);
int32_t gl_wcsfnum(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *fmt, ...);
int32_t gl_wcsfnum1(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *fmt, GlVaList *args);
int32_t gl_mbsprintf(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt, ...);
int32_t gl_mbsfnum(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt, ...);
int32_t gl_mbsprintf1(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt, GlVaList *args);

/* Parses one directive after its '%', up to the length modifier or letter. args may be
 * null when no '*' can take an argument. */
int _gl_scan_format_modifiers(GlLocale *loc, const gl_wchar_t **fmt, int32_t *just, gl_wchar_t *pad,
                              int32_t *width, int32_t *prec, GlFormatFlags *flags, int32_t *pos,
                              GlVaList *args);
int _gl_format_decimal(GlLocale *loc, uint32_t mag, int negative, int base, int32_t *count, int32_t size,
                       gl_wchar_t **out, int32_t width, int32_t prec, GlFormatFlags flags);
int _gl_format_decimalull(GlLocale *loc, uint32_t high, uint32_t low, int negative, int base, int32_t *count,
                          int32_t size, gl_wchar_t **out, int32_t width, int32_t prec, GlFormatFlags flags);
int32_t _gl_get_mbstring(GlLocale *loc, unsigned char *out, const gl_wchar_t *w, int32_t size);
int CheckForInfinity(double v);
int CheckForNaN(double v);

/* scanf. */
int32_t gl_wcsscanf(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *fmt, ...);
int32_t gl_wcspnum(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *fmt, ...);
int32_t gl_wcspnum1(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *fmt, GlVaList *args);
int32_t gl_mbsscanf(GlLocale *loc, const unsigned char *in, const unsigned char *fmt, ...);
int32_t gl_mbspnum(GlLocale *loc, const unsigned char *in, const unsigned char *fmt, ...);
int32_t gl_mbsscanf1(GlLocale *loc, const unsigned char *in, const unsigned char *fmt, GlVaList *args);
int _gl_scan_decimal(GlLocale *loc, uint32_t *value, int *negative, int base, const gl_wchar_t **in,
                     int32_t width, int32_t minlen);
int _gl_scan_decimalull(GlLocale *loc, uint64_t *value, int *negative, int base, const gl_wchar_t **in,
                        int32_t width, int32_t minlen);

#ifdef __cplusplus
}
#endif

#endif
