/*
 * gloc.h - what the client base asks of the client locale, in one place (private to
 * dbclient/base).
 *
 * Every locale-dependent function of the base reaches the locale library only through
 * these calls. Without a loaded client locale (before the locale environment is
 * initialised) they answer for the client's own single-byte tables: `_zqctype` and the
 * two case maps of gstr.h.
 */
#ifndef QVD_DBCLIENT_BASE_GLOC_H
#define QVD_DBCLIENT_BASE_GLOC_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "base/glsenv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Class masks of the locale library. */
#define GLOC_UPPER 0x1
#define GLOC_LOWER 0x2
#define GLOC_ALPHA 0x4
#define GLOC_DIGIT 0x8
#define GLOC_SPACE 0x10
#define GLOC_CNTRL 0x20
#define GLOC_PUNCT 0x40
#define GLOC_BLANK 0x400

/* The client locale of the current environment, or null when none is loaded. */
GlLocale *gloc_client(void);
/* 1 when the locale (null: the client's own tables) is single-byte. */
int gloc_single_byte(GlLocale *loc);
/* The locale's byte map for a direction (41 upper, 42 lower), or null. */
const uint8_t *gloc_case_map(GlLocale *loc, int direction);
/* Byte length of the character at s within n bytes: >0, 0 for a NUL, -1 invalid. */
int gloc_mblen(GlLocale *loc, const char *s, int n);
/* 1 when the character at s (len bytes) has all bits of mask. */
int gloc_is(GlLocale *loc, const char *s, int len, int mask);
/* Case conversion of one character: bytes read and written; -1 invalid or no room. */
int gloc_case_char(GlLocale *loc, int direction, const char *src, int srclen, char *dst,
                   int room, int *read, int *written);
/* Display columns of the character at s (len bytes); -1 when it has none. */
int gloc_width(GlLocale *loc, const char *s, int len);
/* The length of s (n bytes) without its trailing characters of the blank class that
 * are not control characters, walked by whole characters (at most 4 bytes each; a
 * length of 0 counts as one byte, an invalid character ends the walk). */
int gloc_trim(GlLocale *loc, const char *s, int n);
/* 1 when the locale collates by code value (null: the client's own tables do). */
int gloc_code_value(GlLocale *loc);
/* The locale's collation of two NUL-terminated texts; *cell gets the locale's error
 * cell after the call. */
int gloc_coll(GlLocale *loc, const char *a, const char *b, int *cell);
/* Collation of two wide strings of given lengths (code value when the locale
 * collates by code value); *cell as for gloc_coll. */
int gloc_wcoll(GlLocale *loc, const uint32_t *a, int la, const uint32_t *b, int lb, int *cell);
/* The wide characters of s (n bytes) into out (room for n): their count, or -1 when a
 * character does not convert or a NUL lies within the length. */
int gloc_widen(GlLocale *loc, const char *s, int n, uint32_t *out);
/* Character-by-character code-value order of two terminated texts of a multibyte
 * locale: a longer character is the greater. */
int gloc_mbscmp(GlLocale *loc, const char *a, const char *b);
/* The length of the locale's shortest character. */
int gloc_mb_min(GlLocale *loc);
/* Output bytes the case conversion may need for n input bytes. */
int gloc_case_outlen(GlLocale *loc, int n);
/* Reads one whole character of the locale from a stream into buf (at least 4 bytes):
 * its byte count, or -1 with the locale's error word set (16 at the end of the stream). */
int gloc_fgetmb(GlLocale *loc, char *buf, FILE *stream);
/* A langinfo item of the locale (61 date format, 73 calendar name), or null. */
const char *gloc_langinfo(GlLocale *loc, int item);
/* A heap copy of one of the locale's time-name lists (3 full months, 4 abbreviated
 * months, 5 and 6 era names): 0 with the list and count, -1 when the locale has none.
 * Free with gloc_free_names. */
int gloc_time_names(GlLocale *loc, int item, char ***list, int *count);
void gloc_free_names(char **list, int count);

#ifdef __cplusplus
}
#endif

#endif
