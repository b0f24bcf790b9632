/*
 * glctype.h - character classes, case mapping, multibyte/wide conversion, character
 * stepping, lengths and display widths, under any kind of locale.
 *
 * gl_full_ functions work for every locale; _gl_im_ are the multibyte implementations
 * (tables or the Unicode library), _gl_is_ the single-byte ones; _tqz_gl_ forms take an
 * explicit count after each string, -1 meaning terminated. Callers test the locale's
 * single-byte tables (sb_class, sb_upper, sb_lower, single_byte) before calling an
 * _gl_im_ function. Errors in the locale: 1 illegal or unknown character, 2 null
 * string, 4 negative count or index, 5 positions out of order, 7 a count of 0 or less
 * or a character cut off (for widths: not printable), 9 a bound below -1, 3 no memory.
 */
#ifndef QVD_GLS_GLCTYPE_H
#define QVD_GLS_GLCTYPE_H

#include "gls/gllocale.h"

#ifdef __cplusplus
extern "C" {
#endif

uint32_t gl_ctype(GlLocale *loc, const char *name);
uint32_t _gl_im_iswctype(GlLocale *loc, gl_wchar_t wc, uint32_t mask);
uint32_t im_iswctype(GlLocale *loc, gl_wchar_t wc, uint32_t mask);
uint32_t _gl_im_ismctype(GlLocale *loc, const unsigned char *s, uint32_t mask);
uint32_t im_ismctype(GlLocale *loc, const unsigned char *s, uint32_t mask);
uint32_t _tqz_gl_im_ismctype(GlLocale *loc, const unsigned char *s, int32_t n, uint32_t mask);

gl_wchar_t _gl_im_towupper(GlLocale *loc, gl_wchar_t wc);
gl_wchar_t _gl_im_towlower(GlLocale *loc, gl_wchar_t wc);
gl_wchar_t im_towlower(GlLocale *loc, gl_wchar_t wc);
uint16_t _gl_im_tomupper(GlLocale *loc, unsigned char *out, const unsigned char *in);
uint16_t _gl_im_tomlower(GlLocale *loc, unsigned char *out, const unsigned char *in);
uint16_t im_tomlower(GlLocale *loc, unsigned char *out, const unsigned char *in);
uint16_t _tqz_gl_im_tomupper(GlLocale *loc, unsigned char *out, const unsigned char *in, int32_t n);
uint16_t _tqz_gl_im_tomlower(GlLocale *loc, unsigned char *out, const unsigned char *in, int32_t n);
int32_t gl_tombsupper(GlLocale *loc, unsigned char *out, const unsigned char *in);
int32_t gl_tombslower(GlLocale *loc, unsigned char *out, const unsigned char *in);
int gl_towcsupper(GlLocale *loc, gl_wchar_t *out, const gl_wchar_t *in);
int gl_towcslower(GlLocale *loc, gl_wchar_t *out, const gl_wchar_t *in);
int32_t gl_case_conv_outbuflen(GlLocale *loc, int32_t len);

int32_t gl_full_mbtowc(GlLocale *loc, gl_wchar_t *wc, const unsigned char *s, int32_t n);
int32_t _tqz_gl_full_mbtowc(GlLocale *loc, gl_wchar_t *wc, const unsigned char *s, int32_t n);
int32_t gl_full_wctomb(GlLocale *loc, unsigned char *out, gl_wchar_t wc);
int32_t gl_wclen(GlLocale *loc, gl_wchar_t wc);

int32_t _gl_is_mbstowcs(GlLocale *loc, gl_wchar_t *out, const unsigned char *s, int32_t n);
int32_t _tqz_gl_is_mbfstowcfs(GlLocale *loc, gl_wchar_t *out, const unsigned char *s, int32_t len, int32_t n);
int32_t _gl_im_mbstowcs(GlLocale *loc, gl_wchar_t *out, const unsigned char *s, int32_t n);
int32_t _tqz_gl_im_mbfstowcfs(GlLocale *loc, gl_wchar_t *out, const unsigned char *s, int32_t len, int32_t n);
int32_t _gl_is_wcstombs(GlLocale *loc, unsigned char *out, const gl_wchar_t *w, int32_t size);
int32_t is_wcstombs(GlLocale *loc, unsigned char *out, const gl_wchar_t *w, int32_t size);
int32_t _tqz_gl_is_wcstombs(GlLocale *loc, unsigned char *out, const gl_wchar_t *w, int32_t count, int32_t size);
int32_t gl_full_wcstombs(GlLocale *loc, unsigned char *out, const gl_wchar_t *w, int32_t size);
int32_t _tqz_gl_full_wcstombs(GlLocale *loc, unsigned char *out, const gl_wchar_t *w, int32_t count, int32_t size);

int32_t gl_full_mblen(GlLocale *loc, const unsigned char *s, int32_t n);
int32_t _tqz_gl_full_mblen(GlLocale *loc, const unsigned char *s, int32_t n);
int32_t _gl_im_mbslen(GlLocale *loc, const unsigned char *s);
int32_t _tqz_gl_im_mbfslen(GlLocale *loc, const unsigned char *s, int32_t len);
int32_t gl_mbsbytes(GlLocale *loc, const unsigned char *s);
int32_t gl_wcslen(const gl_wchar_t *w);
int32_t gl_wcsbytes(const gl_wchar_t *w);
int32_t gls_assign_global_struct(void);

/* Stepping, lengths without trailing blanks, widths. */
const unsigned char *gl_full_mbsnext(GlLocale *loc, const unsigned char *s);
const unsigned char *_tqz_gl_full_mbsnext(GlLocale *loc, const unsigned char *s, int32_t n);
const unsigned char *gl_full_mbsprev(GlLocale *loc, const unsigned char *start, const unsigned char *pos);
unsigned char *gl_full_getmbsi(GlLocale *loc, unsigned char *s, int32_t i);
unsigned char *gl_full_putmbsi(GlLocale *loc, unsigned char *s, int32_t i, const unsigned char *c);
int32_t gl_full_charoffset(GlLocale *loc, const unsigned char *s, const unsigned char *pos, int32_t *len);
int32_t gl_ismbsterm(GlLocale *loc, const unsigned char *s);
int32_t gl_mbsntslen(GlLocale *loc, const unsigned char *s);
int32_t _tqz_gl_mbsntslen(GlLocale *loc, const unsigned char *s, int32_t n);
int32_t gl_mbsntsbytes(GlLocale *loc, const unsigned char *s);
int32_t _tqz_gl_mbsntsbytes(GlLocale *loc, const unsigned char *s, int32_t n);
int32_t gl_wcsntslen(GlLocale *loc, const gl_wchar_t *w);
int32_t _tqz_gl_wcsntslen(GlLocale *loc, const gl_wchar_t *w, int32_t count);
unsigned char *gl_mbsntstrunc(GlLocale *loc, unsigned char *s);
void gl_wcsntstrunc(GlLocale *loc, gl_wchar_t *w);
int32_t gl_wcwidth(GlLocale *loc, gl_wchar_t wc);
int32_t gl_mbwidth(GlLocale *loc, const unsigned char *s);
int32_t gl_wcswidth(GlLocale *loc, const gl_wchar_t *w, int32_t n);
int32_t gl_mbswidth(GlLocale *loc, const unsigned char *s, int32_t n);
int32_t gl_wcspwidth(GlLocale *loc, const gl_wchar_t *first, const gl_wchar_t *last);
int32_t gl_mbspwidth(GlLocale *loc, const unsigned char *first, const unsigned char *last);

/* Locale information and code-set limits. */
const unsigned char *gl_nl_langinfo(GlLocale *loc, int item);
const gl_wchar_t *gl_wc_nl_langinfo(GlLocale *loc, int item);
GlLconv *gl_localeconv(GlLocale *loc);
const char *gl_version(void);
const char *gl_cm_version(void);
const char *gl_lc_version(void);
const char *gl_cv_version(void);
int32_t gl_mb_loc_max(GlLocale *loc);
int32_t gl_mb_loc_min(GlLocale *loc);
int32_t gl_mbsterm(GlLocale *loc, unsigned char *buf);

typedef struct GlCalendar {
    const char *name;
    const gl_wchar_t *wname;
    int32_t id;
} GlCalendar;
extern const GlCalendar gls_canned_calendars[];

#ifdef __cplusplus
}
#endif

#endif
