/*
 * glcollate.h - comparing strings by a locale's collation, sort keys, and the plain
 * code-value comparisons.
 *
 * A table-driven locale gives every character (or collating element) a collation index
 * and every index one 16-bit weight per level: 1 ignores the character at that level,
 * bit 14 (without bit 15) names an expansion weighed in its place, bit 15 asks for ties
 * to be broken by character code; the low 14 bits compare. The sort key's byte order is
 * the collation order: each level's weights in base 254 (bytes 2-255), levels separated
 * by byte 1. Thai (collation kind 2) has a comparison and key of its own; the
 * single-byte comparisons walk bytes and serve the single-byte locales.
 *
 * Errors in the locale: 1 a character that does not convert, 2 a null locale or
 * string, 3 no memory, 56 one length given and the other -1. Comparisons then answer 0,
 * transforms -1. The functions never clear the error cell.
 */
#ifndef QVD_GLS_GLCOLLATE_H
#define QVD_GLS_GLCOLLATE_H

#include "gls/gllocale.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GL_ERR_MIXEDLEN 56

int gl_full_wcscoll(GlLocale *loc, const gl_wchar_t *a, const gl_wchar_t *b);
int _tqz_gl_full_wcscoll(GlLocale *loc, const gl_wchar_t *a, int32_t la, const gl_wchar_t *b, int32_t lb);
int _gl_im_mbscoll(GlLocale *loc, const unsigned char *a, const unsigned char *b);
int _tqz_gl_im_mbfscoll(GlLocale *loc, const unsigned char *a, int32_t la, const unsigned char *b, int32_t lb);
int32_t gl_full_mbsxfrm(GlLocale *loc, unsigned char *out, const unsigned char *s, int32_t size);
int32_t gl_wcsxfrm(GlLocale *loc, unsigned char *out, const gl_wchar_t *w, int32_t size);
int gl_wcscmp(const gl_wchar_t *a, const gl_wchar_t *b);
int _tqz_gl_wcfscmp(const gl_wchar_t *a, int32_t la, const gl_wchar_t *b, int32_t lb);
int gl_wcsncmp(const gl_wchar_t *a, const gl_wchar_t *b, int32_t n);
int gl_full_mbscmp(GlLocale *loc, const unsigned char *a, const unsigned char *b);
int gl_full_mbsncmp(GlLocale *loc, const unsigned char *a, const unsigned char *b, int32_t n);
int _tqz_gl_mbscmp(GlLocale *loc, const unsigned char *a, int32_t la, const unsigned char *b, int32_t lb);

/* The collation index of a character (false when the table has none for it). */
int _gl_coll_index(const GlCollCat *cc, uint32_t wc, uint16_t *idx);

/* Single-byte locales. */
int _gl_is_mbscoll_back(GlLocale *loc, const unsigned char *a, const unsigned char *b);
int _tqz_gl_is_mbfscoll_back(GlLocale *loc, const unsigned char *a, int32_t la, const unsigned char *b, int32_t lb);
int _gl_is_mbscoll_elem(GlLocale *loc, const unsigned char *a, const unsigned char *b);
int _tqz_gl_is_mbfscoll_elem(GlLocale *loc, const unsigned char *a, int32_t la, const unsigned char *b, int32_t lb);
int _gl_is_mbscoll_exp(GlLocale *loc, const unsigned char *a, const unsigned char *b);
int _tqz_gl_is_mbfscoll_exp(GlLocale *loc, const unsigned char *a, int32_t la, const unsigned char *b, int32_t lb);
int _gl_is_mbscoll_exp_elem(GlLocale *loc, const unsigned char *a, const unsigned char *b);
int _tqz_gl_is_mbfscoll_exp_elem(GlLocale *loc, const unsigned char *a, int32_t la, const unsigned char *b,
                                 int32_t lb);

/* Thai. The key is at most GL_THAI_KEY_MAX bytes with its NUL. */
#define GL_THAI_KEY_MAX 256
int _gl_thaismocoll(GlLocale *loc, const unsigned char *a, const unsigned char *b);
int _tqz_gl_thaismoncoll(GlLocale *loc, const unsigned char *a, int32_t la, const unsigned char *b, int32_t lb);
int32_t _gl_thaismoxfrm(GlLocale *loc, unsigned char *out, const unsigned char *s, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
