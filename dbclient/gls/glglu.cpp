/*
 * glglu.cpp - the binding of the optional Unicode text library: when it is allowed and
 * wanted, where its files may come from, the bound names, the callbacks it is given,
 * and the thin entry points through which the locale library calls it.
 *
 * A privileged process (real and effective user or group differ) never loads the
 * library. Otherwise the list file and every library must be regular files owned by
 * root or the effective user, not writable by group or others, and the data directory
 * must be an absolute path under the root fixed at build time (GL_GLU_ROOT): a user's
 * environment or files cannot make the process run code from a path the user chooses.
 * A refusal is the same as "no such library": GLS error 8.
 */
#define QVD_SRC "dbclient/gls/glglu"
#include "gls/glglu.h"

#include "gls/glext.h"
#include "gls/glutil.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Each name in GL_GLU_FUNCS gets one null function pointer here. The pointers are filled only by
// gl_init_glu_dll, so nothing may call through them until that has succeeded with unicode_collate
// at 1.
#define GL_GLU_DEF(name, ret, args) GlGlu_##name fn_glu_##name = nullptr;
GL_GLU_FUNCS(GL_GLU_DEF)
#undef GL_GLU_DEF

int32_t glu_capable = 0;
// Set to 1 once the question is settled, which includes the case where GL_USEGLU does not ask for
// the library. It does not by itself mean that a library is open; unicode_collate tells that.
int32_t glu_loaded = 0;
int32_t unicode_collate = 0;
// Besides being the map handle, a non-null value marks a finished glglu_init, and gl_unload_glu
// does nothing without it.
void *pMap = nullptr;
void *gl_icu_data = nullptr;
// Filled from index 0 in list order without gaps, so the first entry with a null lib ends the
// loaded ones.
GlDllHandle handleglu[4] = {};

namespace {

// Must not exceed the size of handleglu, which is indexed up to this bound.
constexpr int GLGLU_MAX_LIBS = 4;

struct GlGluBinding {
    const char *name;
    void **slot;
};
// Built from the same list as the pointer definitions, so a name added to GL_GLU_FUNCS is
// declared, defined and looked up without further edits.
const GlGluBinding glglu_bindings[] = {
#define GL_GLU_ROW(name, ret, args) {#name, reinterpret_cast<void **>(&fn_glu_##name)},
    GL_GLU_FUNCS(GL_GLU_ROW)
#undef GL_GLU_ROW
};

// The symbol a binding row names ("lc_clone2" is the second lookup of "glu_lc_clone").
std::string glglu_symbol(const char *name)
{
    // For example "mbscoll" becomes "glu_mbscoll", while "ucstombs2" becomes "glu_ucstombs", so
    // two slots receive the same function.
    std::string s = std::string("glu_") + name;
    if (s == "glu_lc_clone2")
        return "glu_lc_clone";
    if (s == "glu_ucstombs2")
        return "glu_ucstombs";
    return s;
}

bool glglu_privileged()
{
    return getuid() != geteuid() || getgid() != getegid();
}

// A file the library may be loaded from: regular, owned by root or the effective
// user, writable by its owner only.
bool glglu_trusted_file(const std::string &path)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a link is refused by the regular-file test even
    // when its target would pass.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return false;
    // Mode 0644 passes; 0664 and 0646 are refused.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool glglu_trusted_dir(const char *dir)
{
    // Any ".." is refused, even inside a longer name such as "a..b", because the prefix test below
    // compares text only and would not notice a path climbing back out of the root.
    if (dir == nullptr || dir[0] != '/' || strstr(dir, "..") != nullptr)
        return false;
    size_t n = strlen(GL_GLU_ROOT);
    // The character after the prefix must end the string or start a new component: with the root
    // "/usr/tessaron", "/usr/tessaron/x" passes and "/usr/tessaron2" does not.
    return strncmp(dir, GL_GLU_ROOT, n) == 0 && (dir[n] == '\0' || dir[n] == '/');
}

int glglu_fail(void *handle, int32_t err)
{
    // Returning -1 lets callers record the error and leave in a single return statement.
    _gl_set_errno(handle, err);
    return -1;
}

void glglu_close_list(FILE *fp)
{
    _gl_ext_fclose(fp);
}

// The next line of the list as a full library path; false at the end of the list.
bool glglu_next_path(FILE *fp, const char *dir, std::string *path)
{
    std::string line;
    int c;
    while ((c = _gl_ext_getc(fp)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    // A last line without a newline still counts as an entry; the next call then meets the end
    // with nothing collected and stops. An empty line in the middle yields the bare directory
    // path, which the regular-file test later refuses.
    if (c == EOF && line.empty())
        return false;
    *path = std::string(dir) + "/gls/dll/" + line;
    return true;
}

int glglu_init(void *handle, int mode)
{
    gl_message("gl_init_glu: Begin");
    if (pMap != nullptr)
        return 0;
    // This must come first: it decides unicode_collate and binds the function pointers that
    // everything below uses. It also returns 0 when the library is not wanted, and then the rest
    // is skipped and pMap stays null.
    if (gl_init_glu_dll(handle) != 0) {
        gl_message("gl_init_glu: loading DLLs error");
        return -1;
    }
    // Start-up mode: the C library serves the library's own file reading meanwhile.
    constexpr int file_slots[] = {GL_EXT_FCLOSE, GL_EXT_FEOF, GL_EXT_FERROR, GL_EXT_FGETC, GL_EXT_FGETS,
                                  GL_EXT_FOPEN, GL_EXT_FSEEK, GL_EXT_FTELL, GL_EXT_FWRITE};
    // saved[i] belongs to file_slots[i], so this size and the loop bounds must change together
    // with that list.
    GlExtFunc saved[9] = {};
    bool swapped = mode == 1 && unicode_collate == 1;
    if (swapped) {
        for (int i = 0; i < 9; i++) {
            saved[i] = _gl_get_ext_funcptr(file_slots[i]);
            _gl_set_ext_funcptr(file_slots[i], nullptr);
        }
        fn_glu_setFgetcFunc(nullptr);
        fn_glu_setFseekFunc(nullptr);
        fn_glu_setFtellFunc(nullptr);
        fn_glu_setFerrorFunc(nullptr);
        fn_glu_setFeofFunc(nullptr);
    }
    // Every exit after the swap has to run this, or the process would keep the start-up file
    // functions. Clearing swapped makes a second call harmless. The callbacks go back to the same
    // _gl_ext_ functions that gl_init_glu_dll registered.
    auto restore = [&]() {
        if (!swapped)
            return;
        for (int i = 0; i < 9; i++)
            _gl_set_ext_funcptr(file_slots[i], saved[i]);
        fn_glu_setFgetcFunc(_gl_ext_getc);
        fn_glu_setFseekFunc(_gl_ext_fseek);
        fn_glu_setFtellFunc(_gl_ext_ftell);
        fn_glu_setFerrorFunc(_gl_ext_ferror);
        fn_glu_setFeofFunc(_gl_ext_feof);
        swapped = false;
    };
    if (unicode_collate == 1) {
        gl_message("gl_init_glu: Loading ICU data:");
        // Data kept from an earlier attempt that failed later, at the map, is reused instead of
        // being loaded twice.
        if (gl_icu_data == nullptr) {
            char name[33] = "";
            if (fn_glu_getIcuDataFileName(name, 32) != 0) {
                gl_message("gl_init_glu: End icudata not loaded, could not get icudata file name");
                // The comma operator runs restore first and then returns the -1 from glglu_fail.
                return restore(), glglu_fail(handle, GL_ERR_NOFILE);
            }
            char *dir = gl_path_search_rpath(nullptr, handle, name, "etc", "");
            if (dir == nullptr) {
                gl_message("gl_init_glu: End icudata not loaded, icudata file not found");
                return restore(), glglu_fail(handle, GL_ERR_NOFILE);
            }
            int16_t st = 0;
            gl_icu_data = fn_glu_loadIcuData(dir, name, &st);
            // The directory string belongs to this function and is released before the status
            // test, so both outcomes free it.
            _gl_free_ptr(dir);
            // Only a positive status is a failure; zero and negative values pass.
            if (st > 0) {
                gl_message("gl_init_glu: End icudata not loaded");
                return restore(), glglu_fail(handle, st);
            }
        }
        gl_message("gl_init_glu: Loading Map data:");
        char *dir = gl_path_search_rpath(nullptr, handle, "locmap", "etc", "");
        if (dir == nullptr) {
            gl_message("gl_init_glu: End pMap not loaded locmap file not found");
            return restore(), glglu_fail(handle, GL_ERR_NOFILE);
        }
        int16_t st = 0;
        pMap = fn_glu_loadMapData(dir, &st);
        _gl_free_ptr(dir);
        if (st > 0) {
            gl_message("gl_init_glu: End pMap not loaded");
            return restore(), glglu_fail(handle, st);
        }
    }
    if (swapped) {
        int16_t st = 0;
        // The probe opens a locale, classifies one character and closes it again before restore,
        // so any file reading it causes still goes through the start-up functions. Its statuses
        // are not examined and cannot fail the initialisation.
        void *probe = fn_glu_lc_open(pMap, "en_us.utf8", &st);
        st = 0;
        fn_glu_ismctype(probe, reinterpret_cast<const unsigned char *>("a"), 1, 32, &st);
        fn_glu_lc_close(probe);
        restore();
    }
    gl_message("gl_init_glu: End");
    return 0;
}

} // namespace

extern "C" void gl_useglu(int32_t value)
{
    gl_message("gl_useglu: Begin");
    // Only stores the permission, so it has to be called before the first initialisation; once
    // glu_loaded is set, gl_init_glu_dll no longer looks at it.
    glu_capable = value;
    gl_message("gl_useglu: exit");
}

extern "C" int gl_init_glu_dll(void *handle)
{
    if (glu_loaded) {
        gl_message("gl_init_glu_dll: preloaded");
        return 0;
    }
    gl_message("gl_init_glu_dll: Begin");
    // glu_loaded stays 0 on this path, so a later gl_useglu(1) followed by another call can still
    // bring the library in.
    if (glu_capable != 1 && glu_capable != 2) {
        unicode_collate = 0;
        gl_message("gl_init_glu_dll: No glu_capable");
        return 0;
    }
    gl_message("gl_init_glu_dll: glu_capable");
    const char *use = _gl_ext_getenv("GL_USEGLU");
    // An unset variable or text that is not a number gives 0, and a value such as 3 also leaves
    // the library off.
    int32_t u = use != nullptr ? atoi(use) : 0;
    unicode_collate = u == 1 || u == 2 ? 1 : 0;
    const char *tdir = _gl_ext_getenv("TESSARONDIR");
    if (unicode_collate == 0) {
        gl_message("gl_init_glu_dll: End");
        glu_loaded = 1;
        return 0;
    }
    gl_message("gl_init_glu_dll: Initializing");
    if (tdir == nullptr)
        return glglu_fail(handle, GL_ERR_NOFILE);
    if (glglu_privileged() || !glglu_trusted_dir(tdir)) {
        gl_message("gl_init_glu_dll: library refused for this process or directory");
        return glglu_fail(handle, GL_ERR_NOFILE);
    }
    std::string list = std::string(tdir) + "/gls/etc/32-dllregistry.34";
    // A list that fails the ownership and mode test is treated exactly like a missing one.
    FILE *fp = glglu_trusted_file(list) ? _gl_ext_fopen(list.c_str(), "r") : nullptr;
    if (fp == nullptr) {
        gl_message("gl_init_glu_dll: cannot open dllregistry");
        return glglu_fail(handle, GL_ERR_NOFILE);
    }
    int loaded = 0;
    std::string path;
    // Entries after the fourth are not read.
    while (loaded < GLGLU_MAX_LIBS && glglu_next_path(fp, tdir, &path)) {
        gl_message("gl_init_glu_dll: Loading library:");
        gl_message(path.c_str());
        // Remembered for the lenient case below, which forgives a file that is present but cannot
        // be used, not one that is absent.
        bool exists = access(path.c_str(), F_OK) == 0;
        // The file test must stand before the open, since opening a shared object can already run
        // its initialisation code.
        if (!glglu_trusted_file(path) || tqzx_dlopen(&handleglu[loaded], path.c_str(), GL_DL_NOW_GLOBAL) != 0) {
            gl_message("LoadLibraries: Error Loading SharedObject file");
            gl_message(path.c_str());
            gl_message(handleglu[loaded].errtext != nullptr ? handleglu[loaded].errtext : "not trusted");
            // With gl_useglu(2) and GL_USEGLU=2, an unusable library switches the binding off and
            // reports success. Clearing glu_capable makes later calls leave at the permission test
            // instead of trying again. With either value at 1 the same failure is error 8.
            if (exists && glu_capable == 2 && u == 2) {
                unicode_collate = 0;
                glu_capable = 0;
                gl_message("gl_init_glu_dll: Error Loading DLLs allowed");
                glglu_close_list(fp);
                return 0;
            }
            glglu_close_list(fp);
            return glglu_fail(handle, GL_ERR_NOFILE);
        }
        loaded++;
    }
    glglu_close_list(fp);
    // An empty list must stop here, because the lookup below indexes handleglu with loaded - 1.
    if (loaded == 0)
        return glglu_fail(handle, GL_ERR_NOFILE);
    gl_message("gl_init_glu_dll: Loading symbols:");
    for (const GlGluBinding &b : glglu_bindings) {
        // Symbols are looked up through the last library opened, index 2 when three are listed, so
        // the order of the list matters. One missing name fails the whole binding.
        if (tqzx_dlsym(&handleglu[loaded - 1], b.slot, glglu_symbol(b.name).c_str()) != 0) {
            gl_message("gl_init_glu_dll: End icudata tqzx_dlsym error");
            return glglu_fail(handle, GL_ERR_NOFILE);
        }
    }
    int16_t st = 0;
    // Of these registration calls only this one reports a status, which is tested after the others
    // have run.
    fn_glu_setMemoryFunctions(nullptr, _gl_ext1_malloc, _gl_ext1_realloc, _gl_ext1_free, _gl_ext1_calloc, &st);
    fn_glu_setFgetcFunc(_gl_ext_getc);
    fn_glu_setFseekFunc(_gl_ext_fseek);
    fn_glu_setFtellFunc(_gl_ext_ftell);
    fn_glu_setFerrorFunc(_gl_ext_ferror);
    fn_glu_setFeofFunc(_gl_ext_feof);
    fn_glu_setUCAFunc(_gl_ext_UCA);
    fn_glu_setPrintMessageFunc(gl_message);
    fn_glu_setMessageLevel(0xffff);
    fn_glu_setMessageSubLevel(1);
    if (st != 0) {
        gl_message("gl_init_glu_dll: End callback functions");
        return glglu_fail(handle, st);
    }
    gl_message("gl_init_glu_dll: End");
    // Set only after all symbols and callbacks are in place, since later calls return early on it.
    glu_loaded = 1;
    return 0;
}

extern "C" int gl_init_glu(void *handle) { return glglu_init(handle, 0); }
// Same path as gl_init_glu, but the file functions are swapped out during loading and the probe is
// run.
extern "C" int gl_init_glu_oninit(void *handle) { return glglu_init(handle, 1); }

extern "C" int gl_unload_glu(void)
{
    // glu_loaded is left set, so after an unload a later gl_init_glu returns 0 with
    // unicode_collate at 0 and does not load the library again.
    if (pMap == nullptr)
        return 0;
    unicode_collate = 0;
    // Data and map must be released before the libraries are closed, because the unload functions
    // live in those libraries.
    if (gl_icu_data != nullptr) {
        fn_glu_unloadIcuData(gl_icu_data);
        gl_icu_data = nullptr;
    }
    fn_glu_unloadMapData(pMap);
    pMap = nullptr;
    for (int i = 0; i < GLGLU_MAX_LIBS && handleglu[i].lib != nullptr; i++) {
        if (tqzx_dlclose(&handleglu[i]) != 0) {
            fprintf(stderr, "UnLoadLibraries: Error UnLoading SharedObject file\n%s\n%s\n",
                    handleglu[i].path != nullptr ? handleglu[i].path : "",
                    handleglu[i].errtext != nullptr ? handleglu[i].errtext : "");
            // The first failure ends the loop, leaving the remaining libraries open.
            return -1;
        }
    }
    return 0;
}

extern "C" void _gl_glu_status(void *handle, int16_t status)
{
    if (status > 0)
        _gl_set_errno(handle, status);
}

extern "C" void *_gl_glu_ctype(GlLocale *loc)
{
    // Index 0 is the character-type category. The flag decides, so a handle stored without it is
    // not handed out.
    return loc->glu_flag[0] ? loc->glu_handle[0] : nullptr;
}

extern "C" int _glu_mbscoll(GlLocale *loc, const unsigned char *a, const unsigned char *b)
{
    int16_t st = 0;
    // The strings come without lengths here, so -1 is passed for both; _glu_mbfscoll passes
    // explicit ones. The result is returned even after an error, so a caller has to consult the
    // error cell to tell the two apart.
    int r = fn_glu_mbscoll(loc->glu_handle[GL_CAT_INDEX(GL_COLLATE)], a, -1, b, -1, &st);
    _gl_glu_status(loc, st);
    return r;
}

extern "C" int _glu_mbfscoll(GlLocale *loc, const unsigned char *a, int32_t la, const unsigned char *b, int32_t lb)
{
    int16_t st = 0;
    int r = fn_glu_mbscoll(loc->glu_handle[GL_CAT_INDEX(GL_COLLATE)], a, la, b, lb, &st);
    _gl_glu_status(loc, st);
    return r;
}

extern "C" int32_t _glu_mbsxfrm(GlLocale *loc, unsigned char *dst, const unsigned char *src, int32_t size)
{
    int16_t st = 0;
    // The library takes the size before the source, the reverse of this function's own parameter
    // order.
    int32_t r = fn_glu_mbsxfrm(loc->glu_handle[GL_CAT_INDEX(GL_COLLATE)], dst, size, src, &st);
    _gl_glu_status(loc, st);
    return r;
}

extern "C" void *glx_gluMap(void) { return pMap; }

extern "C" void *glx_gluLoc(GlLocale *loc, int i)
{
    return i >= 0 && i < GL_NCATS ? loc->glu_handle[i] : nullptr;
}
