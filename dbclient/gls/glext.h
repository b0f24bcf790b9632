/*
 * glext.h - the replaceable C-library hooks of the locale library, and its wrappers
 * over the dynamic loader.
 *
 * The locale library never calls the C library directly for memory, files, the
 * environment, the date or its error cell: it calls a dispatcher (_gl_ext_malloc ...),
 * which calls the function a host program registered in that slot, or the default over
 * the C library (gl_ext_malloc ...) when none is registered. The slot table and the flag
 * _gl_ext_func are process-wide, live for the whole process and are not guarded: hooks
 * are installed once at start-up on the client's single thread.
 *
 * Error cell: every handle the library takes (a GlLocale, a GlConv) keeps its 32-bit
 * GLS error number in its first word; _gl_ext_errno answers the cell's address.
 */
#ifndef QVD_GLS_GLEXT_H
#define QVD_GLS_GLEXT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Slot numbers of GlExtFuncs, in their fixed order. */
enum {
    GL_EXT_GETENV = 0,
    GL_EXT_ERRNO = 1,
    GL_EXT_FCLOSE = 2,
    GL_EXT_FEOF = 3,
    GL_EXT_FERROR = 4,
    GL_EXT_FGETC = 5,
    GL_EXT_FGETS = 6,
    GL_EXT_FOPEN = 7,
    GL_EXT_FREE = 8,
    GL_EXT_FSEEK = 9,
    GL_EXT_FTELL = 10,
    GL_EXT_FWRITE = 11,
    GL_EXT_GETC = 12,
    GL_EXT_MALLOC = 13,
    GL_EXT_UNGETC = 14,
    GL_EXT_PUTENV = 15,
    GL_EXT_CURRDATE = 16,
    GL_EXT_CURRTIME = 17,
    GL_EXT_CALLOC = 18,
    GL_EXT_REALLOC = 19,
    GL_EXT_UCA = 20,
    GL_EXT_NSLOTS = 21
};

/* A date of three signed 16-bit fields (the currdate record). */
typedef struct GlDate {
    int16_t month; /* 1-12 */
    int16_t day;   /* day of the month */
    int16_t year;  /* with century */
} GlDate;

/* Broken-down time, twelve 32-bit fields (the currtime record): a fraction field
 * (microseconds), the nine fields of the C library's struct tm in their usual order,
 * and two spare fields, zero. */
typedef struct GlTm {
    int32_t tm_usec;
    int32_t tm_sec;
    int32_t tm_min;
    int32_t tm_hour;
    int32_t tm_mday;
    int32_t tm_mon;  /* 0-11 */
    int32_t tm_year; /* years since 1900 */
    int32_t tm_wday;
    int32_t tm_yday;
    int32_t tm_isdst;
    int32_t tm_spare1;
    int32_t tm_spare2;
} GlTm;

/* A slot holds any function; the dispatcher casts it to the slot's signature. */
typedef void (*GlExtFunc)(void);

typedef char *(*GlGetenvFn)(const char *name);
typedef int32_t *(*GlErrnoFn)(void *handle);
typedef int (*GlFcloseFn)(FILE *fp);
typedef int (*GlFeofFn)(FILE *fp);
typedef int (*GlFerrorFn)(FILE *fp);
typedef int (*GlFgetcFn)(FILE *fp);
typedef char *(*GlFgetsFn)(char *buf, int size, FILE *fp);
typedef FILE *(*GlFopenFn)(const char *path, const char *mode);
typedef void (*GlFreeFn)(void *ptr);
typedef int (*GlFseekFn)(FILE *fp, long offset, int whence);
typedef long (*GlFtellFn)(FILE *fp);
typedef size_t (*GlFwriteFn)(const void *buf, size_t size, size_t count, FILE *fp);
typedef int (*GlGetcFn)(FILE *fp);
typedef void *(*GlMallocFn)(size_t size);
typedef int (*GlUngetcFn)(int c, FILE *fp);
typedef int (*GlPutenvFn)(char *nameval);
typedef int (*GlCurrdateFn)(GlDate *date);
typedef int (*GlCurrtimeFn)(GlTm *tm);
typedef void *(*GlCallocFn)(size_t count, size_t size);
typedef void *(*GlReallocFn)(void *ptr, size_t size);
typedef int (*GlUcaFn)(void *a1, void *a2, void *a3, void *a4);

/* 1 once any slot has been set (even to null); never cleared. */
extern int32_t _gl_ext_func;

int gl_setextfunc(void *handle, int slot, GlExtFunc fn);
void _gl_set_ext_funcptr(int slot, GlExtFunc fn);
GlExtFunc _gl_get_ext_funcptr(int slot);

/* Dispatchers. */
char *_gl_ext_getenv(const char *name);
int32_t *_gl_ext_errno(void *handle);
int _gl_ext_fclose(FILE *fp);
int _gl_ext_feof(FILE *fp);
int _gl_ext_ferror(FILE *fp);
int _gl_ext_fgetc(FILE *fp);
char *_gl_ext_fgets(char *buf, int size, FILE *fp);
FILE *_gl_ext_fopen(const char *path, const char *mode);
void _gl_ext_free(void *ptr);
int _gl_ext_fseek(FILE *fp, long offset, int whence);
long _gl_ext_ftell(FILE *fp);
size_t _gl_ext_fwrite(const void *buf, size_t size, size_t count, FILE *fp);
int _gl_ext_getc(FILE *fp);
void *_gl_ext_malloc(size_t size);
int _gl_ext_ungetc(int c, FILE *fp);
int _gl_ext_putenv(char *nameval);
int _gl_ext_currdate(GlDate *date);
int _gl_ext_currtime(GlTm *tm);
void *_gl_ext_calloc(size_t count, size_t size);
void *_gl_ext_realloc(void *ptr, size_t size);
int _gl_ext_UCA(void *a1, void *a2, void *a3, void *a4);

/* Defaults over the C library. */
char *gl_ext_getenv(const char *name);
int32_t *gl_ext_errno(void *handle);
int gl_ext_fclose(FILE *fp);
int gl_ext_feof(FILE *fp);
int gl_ext_ferror(FILE *fp);
int gl_ext_fgetc(FILE *fp);
char *gl_ext_fgets(char *buf, int size, FILE *fp);
FILE *gl_ext_fopen(const char *path, const char *mode);
void gl_ext_free(void *ptr);
int gl_ext_fseek(FILE *fp, long offset, int whence);
long gl_ext_ftell(FILE *fp);
size_t gl_ext_fwrite(const void *buf, size_t size, size_t count, FILE *fp);
int gl_ext_getc(FILE *fp);
void *gl_ext_malloc(size_t size);
int gl_ext_ungetc(int c, FILE *fp);
int gl_ext_putenv(char *nameval);
int gl_ext_currdate(GlDate *date);
int gl_ext_currtime(GlTm *tm);
void *gl_ext_calloc(size_t count, size_t size);
void *gl_ext_realloc(void *ptr, size_t size);

/* Context-taking allocation entries for the Unicode library; the context is ignored. */
void *_gl_ext1_malloc(const void *ctx, size_t size);
void *_gl_ext1_calloc(const void *ctx, size_t count, size_t size);
void *_gl_ext1_realloc(const void *ctx, void *ptr, size_t size);
void _gl_ext1_free(const void *ctx, void *ptr);

/* Stores a GLS error number in a handle's error cell; a null handle (or a null cell
 * from the errno hook) is ignored. */
void _gl_set_errno(void *handle, int32_t err);
/* The handle's current error number, 0 for a null handle. */
int32_t _gl_get_errno(void *handle);

/* One dynamically loaded library. The text and path are owned copies from the malloc
 * hook. */
typedef struct GlDllHandle {
    int32_t code; /* -1 after a loader error, -2 after a call without library or name */
    char *errtext;
    void *lib;
    char *path;
} GlDllHandle;

#define GL_DL_NOW_GLOBAL (-99)

int tqzx_dlopen(GlDllHandle *h, const char *path, int mode);
int tqzx_dlsym(GlDllHandle *h, void **fn, const char *name);
int tqzx_dlerror(GlDllHandle *h);
int tqzx_dlclose(GlDllHandle *h);

#ifdef __cplusplus
}
#endif

#endif
