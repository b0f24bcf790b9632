/*
 * cvwrap.h - the client's code-set conversion wrappers.
 *
 * Text crosses between the client, database and operating-system code sets only through
 * these wrappers, over the converters of the current locale environment. A null
 * converter means no conversion is needed: the wrappers then copy or do nothing, so
 * callers call them unconditionally. Buffers are sized from the converter's expansion
 * factor. Failures answer -1 (or null) and leave the reason with set_glserror: -23102
 * no memory, -23103 conversion failed, -23112 bad argument, -23113 other error.
 *
 * An input length pointer of null means a NUL-terminated text, converted with its
 * terminator; otherwise it gives the input bytes and is updated to the bytes not yet
 * converted.
 */
#ifndef QVD_DBCLIENT_BASE_CVWRAP_H
#define QVD_DBCLIENT_BASE_CVWRAP_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "base/glsenv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A reusable buffer owned by the caller, grown with realloc. */
typedef struct GcvReuse {
    int capacity;
    char *buf;
} GcvReuse;

int gcv_extbuf(GlConv *cv, const char *in, int *inlen, char *out, int outsize, int *cut);
int gcv_inplace(GlConv *cv, char *text, int *inlen, int bufsize, int *cut);
int gcv_malloc(GlConv *cv, const char *in, int *inlen, char **out);
int gcv_lenonly(GlConv *cv, int n);
int gcv_len(GlConv *cv, const char *text, int *inlen);
int gcv_reuse(GlConv *cv, const char *in, int *inlen, GcvReuse *reuse);
int gcvargs(GlConv *cv, int count, char **array);

FILE *gcvfopen(const char *path, const char *mode);
int gcvlink(const char *path, const char *newpath);
int gcvunlink(const char *path);
int gcvcreat(const char *path, mode_t mode);
int gcvopen(const char *path, int flags);
int gcvaccess(const char *path, int mode);
int gcvstat(const char *path, struct stat *info);
int gcvchdir(const char *path);

int gcvgetc(FILE *stream);
int gcvfprintf(FILE *stream, const char *format, ...);
int gcvargQuenboCLfprintf(FILE *stream, const char *format, ...);
int gcvargQuenboCLprintf(const char *format, ...);
int gcvallargQuenboCLfprintf(FILE *stream, const char *format, ...);
int gcvallargQuenboCLprintf(const char *format, ...);

int tqz_gl_cv_mconv(const char *in, int insize, char *out, int outsize, const char *src_locale,
                    const char *tgt_locale);
int tqz_gl_cv_outbuflen(const char *src_locale, const char *tgt_locale, int n);
int tqz_gl_conv_needed(const char *src_locale, const char *tgt_locale);
int tqz_gl_cv_sb2sb_table(const char *src_locale, const char *tgt_locale, unsigned char **table);

/* Loads the converter between the code sets of two locales into the slot: negative on
 * failure, 0 when no conversion is needed, positive with a converter. */
int get_csc_desc(GlConv **slot, const char *src_locale, const char *tgt_locale);

int is8bitstr(const char *text);
int wbyleng(const uint32_t *wide, int count);
uint32_t mbcharcopy(GlLocale *loc, const char *src, char *dst, int *len);
int glsmbsnlen(GlLocale *loc, const char *text, int n);
int glsmbsnbytelen(int ignored, const char *text, int n);
int dbcslswdw(const char *text, int width, GlLocale *loc);

#ifdef __cplusplus
}
#endif

#endif
