/*
 * glutil.h - the utilities every module of the locale library rests on: the diagnostic
 * log, the allocator, environment lookups, the search for the library's data files
 * under the data directory, the token reader of those files, and numeric helpers.
 *
 * Allocation, file access and environment lookups go through the hooks of gls/glext.h;
 * the functions that bypass them say so. The log state is process-wide and unguarded.
 *
 * Data files are looked up under a kind and a version: "lc" "11" locale objects, "cv"
 * "9" conversion objects, "cm" "3" the code-set registry. The search tries $GL_PATH
 * (a ":" list of directories), else $TESSARONDIR/gls/<kind><version>/ and then
 * $TESSARONDIR/gls/<kind>/ (base "/usr/tessaron/" when TESSARONDIR is unset).
 */
#ifndef QVD_GLS_GLUTIL_H
#define QVD_GLS_GLUTIL_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* GLS error numbers shared by every module. */
#define GL_ERR_NOMEM 3   /* an allocation failed */
#define GL_ERR_NOFILE 8  /* a data file cannot be found or opened */
#define GL_ERR_BADSLOT 9 /* a hook slot outside 0-20 */

/* Data-file kinds and versions. */
#define GL_KIND_LCO "lc"
#define GL_VERS_LCO "11"
#define GL_KIND_CVO "cv"
#define GL_VERS_CVO "9"
#define GL_KIND_CM "cm"
#define GL_VERS_CM "3"

/* Log. */
void gl_init_debug(void);
void gl_message(const char *text);

/* Lines. */
int check_nl(const char *line);
int replace_nl(char *line);

void gl_assert_failed(const char *file, long line) __attribute__((noreturn));

/* Memory, through the malloc and free hooks. */
void *_gl_alloc_ptr(size_t size);
void _gl_free_ptr(void *ptr);
void gl_destroystring(char *text);

/* The value of an environment variable through the getenv hook; null when unset or
 * empty. */
char *_gl_get_env_var(const char *name);

/* File search. The error object (a GlLocale or GlConv, or null) receives error 8 or 3. */
FILE *gl_path_search(void *err, const char *file, const char *kind, const char *version);
FILE *gl_path_search_no_ext(void *err, const char *file, const char *kind,
                            const char *version);
char *gl_path_search_rpath(char *prev, void *err, const char *file, const char *kind,
                           const char *version);
char *gl_path_search_no_ext_rpath(char *prev, void *err, const char *file,
                                  const char *kind, const char *version);
FILE *gl_open_file(void *err, const char *path);

/* Tokens of the library's text files, read through the stream hooks. */
void _gl_skip_whitespace(FILE *fp);
void _gl_skip_space_if_needed(FILE *fp);
int _gl_skip_nl(FILE *fp);
int _gl_get_hex_byte(FILE *fp);
uint32_t _gl_get_hex(FILE *fp, int n);
int32_t _gl_get_int(FILE *fp);
double _gl_get_dbl(FILE *fp);
int _gl_get_str(char *buf, int size, FILE *fp);
/* The value of a hexadecimal digit of either case, -1 for any other character. */
int _gl_hex_digit(int c);
/* n characters that must all be hexadecimal digits: their value, or -1. */
int64_t _gl_get_hex_strict(FILE *fp, int n);

/* Numbers. */
int _gl_digits(int32_t value, int base);
int _gl_udigits(uint32_t value, int base);
int32_t _gl_ipow(int32_t base, int32_t exponent);
double _gl_fpow(double base, int32_t exponent);

/* Byte-string descriptors: one character's bytes. */
typedef struct GlDesc {
    int32_t len;
    unsigned char bytes[4];
} GlDesc;

int _gl_desc_eq(const GlDesc *a, const GlDesc *b);
uint32_t _gl_desc_to_gl_wchar(const GlDesc *d);
void _gl_desc_offset(const GlDesc *src, int32_t offset, GlDesc *dst);

int _gl_exit_utilities(int status);

/* 1 when at least `bytes` bytes remain to be read on the stream (or its size cannot be
 * told), else 0: every count read from a data file is checked with it before anything
 * is allocated for it. */
int _gl_stream_has(FILE *fp, int64_t bytes);

#ifdef __cplusplus
}
#endif

#endif
