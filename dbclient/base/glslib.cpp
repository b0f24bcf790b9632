// Wraps the locale library for the environment code: it turns locale names into locale file names
// and back, and loads locales. get_locale is the main path: it builds a text with glslib_spec,
// hands it to the library and, if a locale file fails to load, tries once more with
// operating-system locales only. The name helpers return 1 for success and 0 for failure, while
// get_locale returns 0 for success.
#define QVD_SRC "dbclient/base/glslib"
#include "base/glslib.h"

#include "base/tcb.h"
#include "gls/glcs.h"
#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glglu.h"
#include "gls/gllocale.h"
#include "gls/glutil.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// A composite spends 93 characters on keys and separators, which leaves 192 for its six names, 32
// each on average.
constexpr size_t GLSLIB_SPEC_MAX = 285;
constexpr int GLSLIB_FNAME = 64;

/* The locale file of a plain name the library knows, or empty. */
std::string glslib_file_of(const char *name)
{
    char fname[GLSLIB_FNAME + 300] = "";
    int32_t err = 0;
    if (gl_lc_spec2lc_fname(&err, name, fname, nullptr, nullptr) != 0)
        return std::string();
    /* The library knows the name when its locale file is there. */
    FILE *fp = gl_path_search(&err, fname, GL_KIND_LCO, GL_VERS_LCO);
    // The search hands back an open file, which serves only as proof that it exists and must be
    // closed again.
    if (fp == nullptr)
        return std::string();
    _gl_ext_fclose(fp);
    return fname;
}

/* The locale text to set: a locale file per category, or "os/" and the name for a
 * category the library does not know. */
std::string glslib_spec(const char *name, int *sources, bool all_os)
{
    static const char *const cats[] = {"GL_CTYPE", "GL_COLLATE", "GL_NUMERIC",
                                       "GL_MONETARY", "GL_TIME", "GL_MESSAGES"};
    // A name that does not begin with "GL_" applies to all six categories at once.
    if (strstr(name, "GL_") != name) {
        std::string f = all_os ? std::string() : glslib_file_of(name);
        for (int i = 0; i < GLSENV_NCATS; ++i)
            sources[i] = f.empty() ? 0 : 1;
        return f.empty() ? std::string("os/") + name : f;
    }
    std::string spec;
    for (int i = 0; i < GLSENV_NCATS; ++i) {
        std::string key = std::string(cats[i]) + " = ";
        const char *at = strstr(name, key.c_str());
        char value[37] = "";
        // Reads up to the next blank, at most 36 characters, which with the NUL fills value. A
        // missing category stays empty and becomes a bare "os/".
        if (at != nullptr)
            sscanf(at + key.size(), "%36s", value);
        std::string f = all_os || value[0] == '\0' ? std::string() : glslib_file_of(value);
        sources[i] = f.empty() ? 0 : 1;
        spec += key + (f.empty() ? std::string("os/") + value : f) + " ; ";
    }
    return spec;
}

} // namespace

extern "C" {

void glslib_cache_registry(void)
{
    int32_t err = 0;
    gl_cache_registry(&err, nullptr);
}

void glslib_free_registry(void)
{
    gl_free_registry_cache();
}

void glslib_useglu(void)
{
    gl_useglu(2);
}

int glslib_ascii_single(GlLocale *loc)
{
    static const unsigned char text[] = "ABCDE";
    // No locale counts as single-byte. Otherwise the character after "A" must start exactly one
    // byte further on.
    if (loc == nullptr)
        return 1;
    return gl_full_mbsnext(loc, text) == text + 1 ? 1 : 0;
}

int glslib_general_name(const char *name, char *out, int size)
{
    if (name == nullptr)
        return 0;
    char fname[GLSLIB_FNAME + 300] = "";
    int32_t err = 0;
    // Goes from the name to its locale file name and back, so that different spellings of one
    // locale come out alike. On failure out is left untouched, which togensp relies on.
    if (gl_lc_spec2lc_fname(&err, name, fname, nullptr, nullptr) != 0)
        return 0;
    return glslib_fname_spec(fname, out, size);
}

int glslib_fname_spec(const char *fname, char *out, int size)
{
    if (fname == nullptr)
        return 0;
    int32_t err = 0;
    char lltt[64] = "", cs[64] = "", mod[64] = "", spec[300] = "";
    if (gl_lc_fname2lc_pieces(&err, fname, lltt, cs, mod) != 0 || gl_lc_pieces2lc_spec(&err, lltt, cs, mod, spec) != 0)
        return 0;
    // A result longer than size - 1 is cut and still counts as success.
    snprintf(out, static_cast<size_t>(size), "%s", spec);
    return 1;
}

int glslib_category_name(GlLocale *loc, int cat, char *out, int size)
{
    if (loc == nullptr || cat < 0 || cat >= GL_NCATS || loc->lc_name[cat][0] == '\0')
        return 0;
    /* A category loaded from a locale file keeps the file's name. */
    if (strchr(loc->lc_name[cat], '/') != nullptr)
        return glslib_fname_spec(loc->lc_name[cat], out, size);
    // Without a slash the two parts are joined: "en_US" and "819" give "en_US.819".
    snprintf(out, static_cast<size_t>(size), "%s.%s", loc->lc_name[cat], loc->cs_name[cat]);
    return 1;
}

int glslib_known_codeset(const char *spec)
{
    int32_t err = 0;
    return spec != nullptr && gl_lc_spec2cs_num(&err, spec, nullptr) != GL_CS_BAD ? 1 : 0;
}

void glslib_unload(GlLocale *loc)
{
    gl_lc_unload(loc);
}

int glslib_msgdir(const char *name, char *out, int size)
{
    if (size > 0)
        out[0] = '\0';
    char dir[16] = "";
    int32_t err = 0;
    if (name == nullptr || gl_lc_spec2msg_dname(&err, name, dir, nullptr, nullptr) != 0)
        return 0;
    snprintf(out, static_cast<size_t>(size), "%s", dir);
    // A name containing ".." is refused so that it cannot lead out of its parent directory. out is
    // already filled by then, so callers must go by the result.
    return out[0] != '\0' && strstr(out, "..") == nullptr ? 1 : 0;
}

int get_locale(GlLocale **out, const char *name, int *sources)
{
    *out = nullptr;
    if (name == nullptr || strlen(name) > GLSLIB_SPEC_MAX)
        return set_glserror(-23101);
    for (int attempt = 0; attempt < 2; ++attempt) {
        GlLocale *loc = nullptr;
        if (gl_create_null_locale_4(&loc) != 0) {
            set_glserror(loc != nullptr ? loc->err : 3);
            return -1;
        }
        // The first pass prefers library files; the second passes true, so each category goes to
        // the operating system and sources becomes all 0.
        std::string spec = glslib_spec(name, sources, attempt == 1);
        loc->err = 0;
        char *set = gl_setlocale_4(loc, 1, spec.c_str());
        int32_t err = loc->err;
        // Error 12 counts as a failure even when the library returned a text.
        if (set != nullptr && err != 12) {
            gl_destroystring(set);
            loc->err = 0;
            *out = loc;
            return 0;
        }
        gl_destroystring(set);
        set_glserror(err != 0 ? err : 8);
        gl_lc_unload(loc);
        // Only codes 8, 9 and 11 earn the second attempt. The failed locale is unloaded before
        // that, and the next pass creates a new one.
        if (attempt == 1 || (err != 8 && err != 9 && err != 11))
            return -1;
    }
    return -1;
}

} // extern "C"
