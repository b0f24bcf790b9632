/*
 * glstream.h - reading whole characters of a locale's code set from a byte source or a
 * stream (through the library's external stream hooks).
 *
 * Errors in the locale: 1 an illegal sequence, 7 the input ended inside a character
 * (or a bound of 0 or less), 13 a read or write error of the stream or the writer, 14
 * the caller's buffer is too small, 16 end of input, 17 no byte came although the
 * stream reported neither its end nor an error.
 */
#ifndef QVD_GLS_GLSTREAM_H
#define QVD_GLS_GLSTREAM_H

#include <stdio.h>

#include "gls/gllocale.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GL_ERR_STREAM 13
#define GL_ERR_END_OF_INPUT 16
/* The longest character a class table may describe. */
#define GL_STREAM_MB_MAX 4

#define GL_ERR_BUFSMALL 14
#define GL_ERR_NOBYTE 17
/* The failure value of gl_full_fgetwc. */
#define GL_WEOF 0xffffffffu

/* The next byte (0-255) of the caller's source, or -1 at its end or on failure. */
typedef int (*GlByteReader)(void *source);

/* Reads one character into buf (at least GL_STREAM_MB_MAX bytes): 0 with its byte count
 * in *count; -1 with error 16 (nothing came), 7 (cut off) or 1 (illegal), *count then
 * saying how many bytes were stored. */
int32_t gl_getmb(GlLocale *loc, unsigned char *buf, GlByteReader reader, void *source, int32_t *count);
/* gl_getmb on a stream: the character's byte count, or -1 with error 16 at the end of
 * the stream, 13 on a stream error, else the error of gl_getmb. */
int32_t gl_full_fgetmb(GlLocale *loc, unsigned char *buf, FILE *stream);

/* Byte writers: -1 on failure, anything else is success. */
typedef int (*GlByteWriter)(int c, void *sink);
typedef int (*GlByteWriterU)(unsigned c, uint32_t user);

/* Writes the character at s (bound n, below 0: the longest character); 0 with its byte
 * count in *count (a terminator is written as gl_mb_loc_min zero bytes), else -1. */
int32_t gl_putmb(GlLocale *loc, const unsigned char *s, int32_t n, GlByteWriter writer, void *sink, int32_t *count);
int32_t _tqz_gl_putmb(GlLocale *loc, const unsigned char *s, int32_t n, GlByteWriterU writer, uint32_t user,
                      int32_t *count);
gl_wchar_t gl_full_fgetwc(GlLocale *loc, FILE *stream);
const unsigned char *gl_fputmb(GlLocale *loc, const unsigned char *s, FILE *stream);
gl_wchar_t gl_fputwc(GlLocale *loc, gl_wchar_t wc, FILE *stream);
int32_t gl_fputmbs(GlLocale *loc, const unsigned char *s, FILE *stream);
int32_t gl_fputwcs(GlLocale *loc, const gl_wchar_t *w, FILE *stream);
/* A line up to and including its newline, terminated; null on failure. */
unsigned char *gl_fgetmbs(GlLocale *loc, unsigned char *buf, int32_t size, FILE *stream);
gl_wchar_t *gl_fgetwcs(GlLocale *loc, gl_wchar_t *buf, int32_t count, FILE *stream);

#ifdef __cplusplus
}
#endif

#endif
