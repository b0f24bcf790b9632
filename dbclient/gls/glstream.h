/*
 * glstream.h - reading whole characters of a locale's code set from a byte source or a
 * stream (through the library's external stream hooks).
 *
 * Errors in the locale: 1 an illegal sequence, 7 the input ended inside a character,
 * 13 the stream reported an error, 16 end of input.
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

/* The next byte (0-255) of the caller's source, or -1 at its end or on failure. */
typedef int (*GlByteReader)(void *source);

/* Reads one character into buf (at least GL_STREAM_MB_MAX bytes): 0 with its byte count
 * in *count; -1 with error 16 (nothing came), 7 (cut off) or 1 (illegal), *count then
 * saying how many bytes were stored. */
int32_t gl_getmb(GlLocale *loc, unsigned char *buf, GlByteReader reader, void *source, int32_t *count);
/* gl_getmb on a stream: the character's byte count, or -1 with error 16 at the end of
 * the stream, 13 on a stream error, else the error of gl_getmb. */
int32_t gl_full_fgetmb(GlLocale *loc, unsigned char *buf, FILE *stream);

#ifdef __cplusplus
}
#endif

#endif
