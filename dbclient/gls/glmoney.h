/*
 * glmoney.h - money amounts written (strfmon-style formats) and read (scanf-style
 * formats) under the monetary category of a locale.
 *
 * Writing: -1 with error 20 (a conversion other than 'i' or 'n'), 14 (output too
 * small, or an amount longer than the 255-character work buffers), 3 (no memory) or
 * the multibyte conversion's errors. Reading: null with error 22 (format), 9 (no layout
 * matched), 3 (no memory).
 */
#ifndef QVD_GLS_GLMONEY_H
#define QVD_GLS_GLMONEY_H

#include "gls/glformat.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GL_ERR_MONCONV 20
/* The work buffers of one formatted amount. */
#define GL_MON_BUF 255

int32_t gl_wcsfmon(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *fmt, ...);
int32_t gl_wcsfmon1(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *fmt, GlVaList *args);
int32_t gl_mbsfmon(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt, ...);
const gl_wchar_t *gl_wcspmon(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *fmt, ...);
const gl_wchar_t *gl_wcspmon1(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *fmt, GlVaList *args);
const unsigned char *gl_mbspmon(GlLocale *loc, const unsigned char *in, const unsigned char *fmt, ...);
int32_t _gl_compare_wc_to_mb(GlLocale *loc, const gl_wchar_t *w, const unsigned char *mb);

#ifdef __cplusplus
}
#endif

#endif
