/*
 * glnum.h - numbers to and from text under a locale: white space by the locale's
 * classes, the locale's sign strings, decimal point, thousands separators and grouping.
 *
 * The wide forms do the work and hand the digits to the C library (strtol, strtoul,
 * strtoull, strtod) on a single-byte copy of at most 255 characters; the multibyte forms
 * convert into a wide buffer of 256 characters first. Errors in the locale: 1 a
 * character above 255 where the locale classifies through its byte table, 6 out of
 * range (or an empty multibyte input), 7 the grouping is broken or the number is longer
 * than 254 characters, 14 the single-byte copy is full, 46 nothing converted.
 */
#ifndef QVD_GLS_GLNUM_H
#define QVD_GLS_GLNUM_H

#include "gls/gllocale.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GL_ERR_RANGE 6
#define GL_ERR_GROUPING 7
#define GL_ERR_BUFFULL 14
#define GL_ERR_NOCONV 46

/* Work buffers: the wide copy of a multibyte input, the single-byte copy for C. */
#define GL_NUM_WBUF 256
#define GL_NUM_CBUF 256

int32_t gl_wcstol(GlLocale *loc, const gl_wchar_t *s, gl_wchar_t **end, int base, int grouping);
int32_t gl_mbstol(GlLocale *loc, const unsigned char *s, unsigned char **end, int base, int grouping);
uint32_t gl_wcstoul(GlLocale *loc, const gl_wchar_t *s, gl_wchar_t **end, int base, int grouping);
uint32_t gl_mbstoul(GlLocale *loc, const unsigned char *s, unsigned char **end, int base, int grouping);
uint64_t gl_wcstoull(GlLocale *loc, const gl_wchar_t *s, gl_wchar_t **end, int base, int grouping);
double gl_wcstod(GlLocale *loc, const gl_wchar_t *s, gl_wchar_t **end, int grouping);
double gl_wcstod_num_mon(GlLocale *loc, const gl_wchar_t *s, gl_wchar_t **end, int grouping, int monetary);
double gl_mbstod(GlLocale *loc, const unsigned char *s, unsigned char **end, int grouping);
int32_t gl_getDecimalCharIndex(const char *s);
GlLocale *gl_ltowcs(GlLocale *loc, gl_wchar_t *out, int32_t size, int32_t value, int base, int grouping);
GlLocale *gl_ultowcs(GlLocale *loc, gl_wchar_t *out, int32_t size, uint32_t value, int base, int grouping);
GlLocale *gl_ltombs(GlLocale *loc, unsigned char *out, int32_t size, int32_t value, int base, int grouping);
GlLocale *gl_ultombs(GlLocale *loc, unsigned char *out, int32_t size, uint32_t value, int base, int grouping);

#ifdef __cplusplus
}
#endif

#endif
