/*
 * glstring.h - copying, appending and searching multibyte strings (walked character by
 * character under a locale) and wide strings of 32-bit characters.
 *
 * _tqz_ forms take a length after every string: bytes for multibyte strings,
 * characters for wide ones, -1 meaning terminated; where two lengths are taken they
 * are both -1 or both 0 or more. With given lengths nothing is terminated. Wide forms
 * take an optional error object (a locale, or null).
 *
 * Errors: 0 stored by the searches when nothing is found, 1 an illegal sequence, 2 a
 * null string, 3 no memory, 4 a negative character count, 7 a character cut off by a
 * length, 9 a length below -1, 56 only one of two lengths given.
 */
#ifndef QVD_GLS_GLSTRING_H
#define QVD_GLS_GLSTRING_H

#include "gls/gllocale.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GL_ERR_NEGCOUNT 4
#define GL_ERR_BADLEN 9

unsigned char *gl_full_mbscpy(GlLocale *loc, unsigned char *dst, const unsigned char *src);
unsigned char *gl_full_mbscat(GlLocale *loc, unsigned char *dst, const unsigned char *src);
unsigned char *gl_mbsncpy(GlLocale *loc, unsigned char *dst, const unsigned char *src, int32_t n);
unsigned char *gl_mbsncat(GlLocale *loc, unsigned char *dst, const unsigned char *src, int32_t n);
int32_t _tqz_gl_mbscpy(GlLocale *loc, unsigned char *dst, const unsigned char *src, int32_t len);
int32_t _tqz_gl_mbscat(GlLocale *loc, unsigned char *dst, int32_t dlen, const unsigned char *src, int32_t slen);
int32_t _tqz_gl_mbsncpy(GlLocale *loc, unsigned char *dst, const unsigned char *src, int32_t slen, int32_t n);
int32_t _tqz_gl_mbsncat(GlLocale *loc, unsigned char *dst, int32_t dlen, const unsigned char *src, int32_t slen,
                        int32_t n);

int32_t _tqz_gl_wcscpy(void *err, gl_wchar_t *dst, const gl_wchar_t *src, int32_t count);
int32_t _tqz_gl_wcscat(void *err, gl_wchar_t *dst, int32_t dlen, const gl_wchar_t *src, int32_t count);
int32_t _tqz_gl_wcsncpy(void *err, gl_wchar_t *dst, const gl_wchar_t *src, int32_t count, int32_t n);
int32_t _tqz_gl_wcsncat(void *err, gl_wchar_t *dst, int32_t dlen, const gl_wchar_t *src, int32_t count, int32_t n);
gl_wchar_t *gl_wcscpy(gl_wchar_t *dst, const gl_wchar_t *src);
gl_wchar_t *gl_wcscat(gl_wchar_t *dst, const gl_wchar_t *src);
gl_wchar_t *gl_wcsncpy(gl_wchar_t *dst, const gl_wchar_t *src, int32_t n);
gl_wchar_t *gl_wcsncat(gl_wchar_t *dst, const gl_wchar_t *src, int32_t n);

unsigned char *gl_full_mbschr(GlLocale *loc, const unsigned char *s, const unsigned char *c);
unsigned char *gl_full_mbsrchr(GlLocale *loc, const unsigned char *s, const unsigned char *c);
unsigned char *_tqz_gl_mbschr(GlLocale *loc, const unsigned char *s, int32_t len, const unsigned char *c, int32_t clen);
unsigned char *_tqz_gl_mbsrchr(GlLocale *loc, const unsigned char *s, int32_t len, const unsigned char *c, int32_t clen);
int32_t gl_full_mbsspn(GlLocale *loc, const unsigned char *s, const unsigned char *set);
int32_t gl_full_mbscspn(GlLocale *loc, const unsigned char *s, const unsigned char *set);
unsigned char *gl_full_mbspbrk(GlLocale *loc, const unsigned char *s, const unsigned char *set);
int32_t _tqz_gl_mbsspn(GlLocale *loc, const unsigned char *s, int32_t len, const unsigned char *set, int32_t setlen);
int32_t _tqz_gl_mbscspn(GlLocale *loc, const unsigned char *s, int32_t len, const unsigned char *set, int32_t setlen);
unsigned char *_tqz_gl_mbspbrk(GlLocale *loc, const unsigned char *s, int32_t len, const unsigned char *set,
                               int32_t setlen);
unsigned char *gl_full_mbsmbs(GlLocale *loc, const unsigned char *s, const unsigned char *sub);
unsigned char *_tqz_gl_mbsmbs(GlLocale *loc, const unsigned char *s, int32_t len, const unsigned char *sub,
                              int32_t sublen);

gl_wchar_t *_tqz_gl_wcschr(void *err, const gl_wchar_t *s, int32_t count, gl_wchar_t c);
gl_wchar_t *_tqz_gl_wcsrchr(void *err, const gl_wchar_t *s, int32_t count, gl_wchar_t c);
int32_t _tqz_gl_wcsspn(void *err, const gl_wchar_t *s, int32_t count, const gl_wchar_t *set, int32_t setcount);
int32_t _tqz_gl_wcscspn(void *err, const gl_wchar_t *s, int32_t count, const gl_wchar_t *set, int32_t setcount);
gl_wchar_t *_tqz_gl_wcspbrk(void *err, const gl_wchar_t *s, int32_t count, const gl_wchar_t *set, int32_t setcount);
gl_wchar_t *_tqz_gl_wcswcs(void *err, const gl_wchar_t *s, int32_t count, const gl_wchar_t *sub, int32_t subcount);
gl_wchar_t *gl_wcschr(GlLocale *loc, const gl_wchar_t *s, gl_wchar_t c);
gl_wchar_t *gl_wcsrchr(GlLocale *loc, const gl_wchar_t *s, gl_wchar_t c);
int32_t gl_wcsspn(GlLocale *loc, const gl_wchar_t *s, const gl_wchar_t *set);
int32_t gl_wcscspn(GlLocale *loc, const gl_wchar_t *s, const gl_wchar_t *set);
gl_wchar_t *gl_wcspbrk(GlLocale *loc, const gl_wchar_t *s, const gl_wchar_t *set);
gl_wchar_t *gl_wcswcs(GlLocale *loc, const gl_wchar_t *s, const gl_wchar_t *sub);

#ifdef __cplusplus
}
#endif

#endif
