/*
 * glext.cpp - the hook table of the locale library, its dispatchers and defaults, and the
 * dynamic-loader wrappers.
 */
#define QVD_SRC "dbclient/gls/glext"
#include "gls/glext.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// Library calls to memory, files, environment, clock and error cell pass through one dispatcher
// per slot, which picks the registered hook or the default over the C library on each call.
// Registration writes the slot and raises this flag, which lets a process without hooks skip the
// table. The loader wrappers at the end use the same memory hooks for the texts they keep in a
// GlDllHandle, and they report loader failures through tqzx_dlerror.
int32_t _gl_ext_func = 0;

namespace {
// The process-wide slot table, all null at start.
GlExtFunc glext_slots[GL_EXT_NSLOTS];

// The slot's function, or null when the default serves (no hook ever set, or this
// slot empty).
template <typename Fn> Fn glext_hook(int slot)
{
    if (_gl_ext_func == 0)
        return nullptr;
    // The table is untyped and the cast is unchecked, so a hook must have been registered with
    // exactly the signature its slot is called with.
    return reinterpret_cast<Fn>(glext_slots[slot]);
}

// Allocates through the malloc hook so that _gl_ext_free can release the copy. s must not be null;
// a failed allocation answers null.
char *glext_strdup(const char *s)
{
    size_t n = strlen(s) + 1;
    char *p = static_cast<char *>(_gl_ext_malloc(n));
    if (p != nullptr)
        memcpy(p, s, n);
    return p;
}

void glext_local_now(struct tm *out)
{
    // When the time cannot be broken down, the zeroed struct makes gl_ext_currdate give month 1,
    // day 0, year 1900 rather than stack garbage.
    time_t now = time(nullptr);
    if (localtime_r(&now, out) == nullptr)
        memset(out, 0, sizeof *out);
}
} // namespace

extern "C" int gl_setextfunc(void *handle, int slot, GlExtFunc fn)
{
    // Valid slots are 0 to 20; slot 21 (GL_EXT_NSLOTS) is refused with error 9 in the handle and
    // leaves the table untouched.
    if (slot < 0 || slot >= GL_EXT_NSLOTS) {
        _gl_set_errno(handle, 9);
        return -1;
    }
    _gl_set_ext_funcptr(slot, fn);
    return 0;
}

// The slot is used directly as an index, so the caller must keep it within 0 to 20; gl_setextfunc
// checks this first. A null fn puts the default back in service.
extern "C" void _gl_set_ext_funcptr(int slot, GlExtFunc fn)
{
    glext_slots[slot] = fn;
    _gl_ext_func = 1;
}

// Null here means that the default serves; the default's own address is not returned.
extern "C" GlExtFunc _gl_get_ext_funcptr(int slot)
{
    return glext_slots[slot];
}

// Every dispatcher: the registered hook when there is one, else the default.
#define GLEXT_DISPATCH(slot, FnType, dflt, ...)                                             \
    do {                                                                                   \
        FnType hook_ = glext_hook<FnType>(slot);                                           \
        return hook_ != nullptr ? hook_(__VA_ARGS__) : dflt(__VA_ARGS__);                  \
    } while (0)

extern "C" char *_gl_ext_getenv(const char *name) { GLEXT_DISPATCH(GL_EXT_GETENV, GlGetenvFn, gl_ext_getenv, name); }
extern "C" int32_t *_gl_ext_errno(void *handle) { GLEXT_DISPATCH(GL_EXT_ERRNO, GlErrnoFn, gl_ext_errno, handle); }
extern "C" int _gl_ext_fclose(FILE *fp) { GLEXT_DISPATCH(GL_EXT_FCLOSE, GlFcloseFn, gl_ext_fclose, fp); }
extern "C" int _gl_ext_feof(FILE *fp) { GLEXT_DISPATCH(GL_EXT_FEOF, GlFeofFn, gl_ext_feof, fp); }
extern "C" int _gl_ext_ferror(FILE *fp) { GLEXT_DISPATCH(GL_EXT_FERROR, GlFerrorFn, gl_ext_ferror, fp); }
extern "C" int _gl_ext_fgetc(FILE *fp) { GLEXT_DISPATCH(GL_EXT_FGETC, GlFgetcFn, gl_ext_fgetc, fp); }
extern "C" char *_gl_ext_fgets(char *buf, int size, FILE *fp) { GLEXT_DISPATCH(GL_EXT_FGETS, GlFgetsFn, gl_ext_fgets, buf, size, fp); }
extern "C" FILE *_gl_ext_fopen(const char *path, const char *mode) { GLEXT_DISPATCH(GL_EXT_FOPEN, GlFopenFn, gl_ext_fopen, path, mode); }
// Blocks from the malloc, calloc and realloc slots end up here, so these four hooks have to be
// replaced together and before the first allocation, or a block reaches a foreign allocator.
extern "C" void _gl_ext_free(void *ptr) { GLEXT_DISPATCH(GL_EXT_FREE, GlFreeFn, gl_ext_free, ptr); }
extern "C" int _gl_ext_fseek(FILE *fp, long offset, int whence) { GLEXT_DISPATCH(GL_EXT_FSEEK, GlFseekFn, gl_ext_fseek, fp, offset, whence); }
extern "C" long _gl_ext_ftell(FILE *fp) { GLEXT_DISPATCH(GL_EXT_FTELL, GlFtellFn, gl_ext_ftell, fp); }
extern "C" size_t _gl_ext_fwrite(const void *buf, size_t size, size_t count, FILE *fp) { GLEXT_DISPATCH(GL_EXT_FWRITE, GlFwriteFn, gl_ext_fwrite, buf, size, count, fp); }
extern "C" int _gl_ext_getc(FILE *fp) { GLEXT_DISPATCH(GL_EXT_GETC, GlGetcFn, gl_ext_getc, fp); }
extern "C" void *_gl_ext_malloc(size_t size) { GLEXT_DISPATCH(GL_EXT_MALLOC, GlMallocFn, gl_ext_malloc, size); }
extern "C" int _gl_ext_ungetc(int c, FILE *fp) { GLEXT_DISPATCH(GL_EXT_UNGETC, GlUngetcFn, gl_ext_ungetc, c, fp); }
extern "C" int _gl_ext_putenv(char *nameval) { GLEXT_DISPATCH(GL_EXT_PUTENV, GlPutenvFn, gl_ext_putenv, nameval); }
extern "C" int _gl_ext_currdate(GlDate *date) { GLEXT_DISPATCH(GL_EXT_CURRDATE, GlCurrdateFn, gl_ext_currdate, date); }
extern "C" int _gl_ext_currtime(GlTm *tm) { GLEXT_DISPATCH(GL_EXT_CURRTIME, GlCurrtimeFn, gl_ext_currtime, tm); }
extern "C" void *_gl_ext_calloc(size_t count, size_t size) { GLEXT_DISPATCH(GL_EXT_CALLOC, GlCallocFn, gl_ext_calloc, count, size); }
extern "C" void *_gl_ext_realloc(void *ptr, size_t size) { GLEXT_DISPATCH(GL_EXT_REALLOC, GlReallocFn, gl_ext_realloc, ptr, size); }

extern "C" int _gl_ext_UCA(void *a1, void *a2, void *a3, void *a4)
{
    // This slot has no default, so without a hook the answer is -1.
    GlUcaFn hook = glext_hook<GlUcaFn>(GL_EXT_UCA);
    return hook != nullptr ? hook(a1, a2, a3, a4) : -1;
}

extern "C" char *gl_ext_getenv(const char *name) { return getenv(name); }
// The handle's address doubles as the cell's address because the error number is its first word. A
// null handle gives a null cell, which the errno accessors test for.
extern "C" int32_t *gl_ext_errno(void *handle) { return static_cast<int32_t *>(handle); }
extern "C" int gl_ext_fclose(FILE *fp) { return fclose(fp); }
extern "C" int gl_ext_feof(FILE *fp) { return feof(fp); }
extern "C" int gl_ext_ferror(FILE *fp) { return ferror(fp); }
extern "C" int gl_ext_fgetc(FILE *fp) { return fgetc(fp); }
extern "C" char *gl_ext_fgets(char *buf, int size, FILE *fp) { return fgets(buf, size, fp); }
extern "C" FILE *gl_ext_fopen(const char *path, const char *mode) { return fopen(path, mode); }
extern "C" void gl_ext_free(void *ptr) { free(ptr); }
extern "C" int gl_ext_fseek(FILE *fp, long offset, int whence) { return fseek(fp, offset, whence); }
extern "C" long gl_ext_ftell(FILE *fp) { return ftell(fp); }
extern "C" size_t gl_ext_fwrite(const void *buf, size_t size, size_t count, FILE *fp) { return fwrite(buf, size, count, fp); }
extern "C" int gl_ext_getc(FILE *fp) { return getc(fp); }
extern "C" void *gl_ext_malloc(size_t size) { return malloc(size); }
extern "C" int gl_ext_ungetc(int c, FILE *fp) { return ungetc(c, fp); }
// putenv keeps the pointer itself, so nameval must outlive its use in the environment.
extern "C" int gl_ext_putenv(char *nameval) { return putenv(nameval); }
extern "C" void *gl_ext_calloc(size_t count, size_t size) { return calloc(count, size); }
extern "C" void *gl_ext_realloc(void *ptr, size_t size) { return realloc(ptr, size); }

extern "C" int gl_ext_currdate(GlDate *date)
{
    struct tm lt;
    glext_local_now(&lt);
    // struct tm counts months from 0 and years from 1900: for 31 December 2024 it holds 11 and
    // 124, stored here as 12 and 2024.
    date->month = static_cast<int16_t>(lt.tm_mon + 1);
    date->day = static_cast<int16_t>(lt.tm_mday);
    date->year = static_cast<int16_t>(lt.tm_year + 1900);
    return 0;
}

extern "C" int gl_ext_currtime(GlTm *tm)
{
    // Unlike gl_ext_currdate, this keeps the C library's bases (month 0-11, years since 1900). The
    // clock is read in whole seconds, so the fraction is 0.
    struct tm lt;
    glext_local_now(&lt);
    *tm = GlTm{0, lt.tm_sec, lt.tm_min, lt.tm_hour, lt.tm_mday, lt.tm_mon, lt.tm_year,
               lt.tm_wday, lt.tm_yday, lt.tm_isdst, 0, 0};
    return 0;
}

extern "C" void *_gl_ext1_malloc(const void *, size_t size) { return _gl_ext_malloc(size); }
extern "C" void *_gl_ext1_calloc(const void *, size_t count, size_t size) { return _gl_ext_calloc(count, size); }
extern "C" void *_gl_ext1_realloc(const void *, void *ptr, size_t size) { return _gl_ext_realloc(ptr, size); }
extern "C" void _gl_ext1_free(const void *, void *ptr) { _gl_ext_free(ptr); }

extern "C" void _gl_set_errno(void *handle, int32_t err)
{
    int32_t *cell = _gl_ext_errno(handle);
    if (cell != nullptr)
        *cell = err;
}

extern "C" int32_t _gl_get_errno(void *handle)
{
    int32_t *cell = _gl_ext_errno(handle);
    return cell != nullptr ? *cell : 0;
}

extern "C" int tqzx_dlopen(GlDllHandle *h, const char *path, int mode)
{
    // The handle's path and errtext must be null or owned copies on entry, since both may be freed
    // below.
    if (h == nullptr || path == nullptr)
        return -1;
    // GL_DL_NOW_GLOBAL (-99) is translated to loader flags; other modes go to dlopen unchanged.
    int flags = mode == GL_DL_NOW_GLOBAL ? (RTLD_NOW | RTLD_GLOBAL) : mode;
    h->lib = dlopen(path, flags);
    int rc = 0;
    if (h->lib == nullptr) {
        tqzx_dlerror(h);
        rc = -1;
    }
    // The path copy is made in both cases.
    _gl_ext_free(h->path);
    h->path = glext_strdup(path);
    // A failed copy answers -1 even if the library loaded; h->lib then stays set, so tqzx_dlclose
    // still works.
    if (h->path == nullptr)
        return -1;
    return rc;
}

extern "C" int tqzx_dlsym(GlDllHandle *h, void **fn, const char *name)
{
    if (h == nullptr)
        return -1;
    // Cleared before the argument checks, so that a failed lookup leaves the caller a null pointer
    // and not a stale one.
    if (fn != nullptr)
        *fn = nullptr;
    if (h->lib == nullptr || name == nullptr || fn == nullptr) {
        // The loader was never asked here, so a fixed text is stored instead of dlerror's.
        h->code = -2;
        _gl_ext_free(h->errtext);
        h->errtext = glext_strdup("Internal Error");
        return -1;
    }
    // Discards any pending loader message, so that the one read after a failure belongs to this
    // lookup.
    dlerror();
    *fn = dlsym(h->lib, name);
    if (*fn == nullptr) {
        tqzx_dlerror(h);
        return -1;
    }
    return 0;
}

extern "C" int tqzx_dlerror(GlDllHandle *h)
{
    if (h == nullptr)
        return -1;
    // errno is saved first because dlerror and the allocation hooks may change it. The return
    // value is that saved errno, which can be 0, and not a success status.
    int saved = errno;
    const char *msg = dlerror();
    _gl_ext_free(h->errtext);
    // The copy is needed because the loader owns msg and may overwrite it on a later call.
    h->errtext = glext_strdup(msg != nullptr ? msg : "");
    h->code = -1;
    return saved;
}

extern "C" int tqzx_dlclose(GlDllHandle *h)
{
    if (h == nullptr || h->lib == nullptr)
        return -1;
    int rc = 0;
    if (dlclose(h->lib) != 0) {
        rc = tqzx_dlerror(h);
        if (rc == 0)
            rc = -1; // the loader leaves errno alone: a failure must not read as 0
    }
    // The path is dropped whether or not the close succeeded; errtext stays for the caller to
    // read.
    _gl_ext_free(h->path);
    h->path = nullptr;
    return rc;
}
