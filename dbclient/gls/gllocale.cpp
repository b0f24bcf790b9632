/*
 * gllocale.cpp - creating empty and default locales, setting one or all categories
 * from a specification (file names, the composite form, "native", the GL_ variables),
 * copying categories between locales, and freeing categories and locales; the pieces
 * of locale object file names.
 */
#define QVD_SRC "dbclient/gls/gllocale"
#include "gls/gllocale.h"

#include "gls/glcs.h"
#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glglu.h"
#include "gls/glutil.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {
GlLocale glloc_failure(int32_t err)
{
    // The error is stored in advance, so a caller handed one of these two static locales can read
    // the reason as from any other locale.
    GlLocale l{};
    l.err = err;
    return l;
}
} // namespace

GlLocale gl_nomem_locale = glloc_failure(GL_ERR_NOMEM);
GlLocale gl_loadfail_locale = glloc_failure(GL_ERR_NOFILE);

namespace {

constexpr const char *GLLOC_DEFAULT = "default.lco";
constexpr const char *GLLOC_NATIVE = "native";
// Serves both as the longest specification accepted and as the size of the result buffer,
// terminator included.
constexpr size_t GLLOC_RESULT = 311;
constexpr size_t GLLOC_DIR_MAX = 127 - 11; // room for "default.lco"

// Each string is both an environment variable and the key of its category in the composite form,
// and the order follows the category index.
const char *const glloc_keys[GL_NCATS] = {"GL_CTYPE", "GL_COLLATE", "GL_NUMERIC", "GL_MONETARY", "GL_TIME", "GL_MESSAGES"};

bool glloc_static(const GlLocale *loc)
{
    // The two failure locales are not heap memory. Functions that change or free a locale test
    // this first and leave them alone.
    return loc == &gl_nomem_locale || loc == &gl_loadfail_locale;
}

GlMulti *glloc_table()
{
    // Two-byte values with a default of zero, the value width that _gl_lc_refresh_tables copies
    // out of the class table.
    uint16_t zero = 0;
    return _gl_create_multi(2, 0, &zero);
}

bool glloc_loaded(const GlLocale *loc, int i)
{
    // Not the opposite of glloc_empty. A load that fails after reading the header leaves a
    // code-set name without a locale name; gl_copy_cat then refuses the category both as source
    // and as destination.
    return loc->lc_name[i][0] != '\0' && loc->cs_name[i][0] != '\0';
}

bool glloc_empty(const GlLocale *loc, int i)
{
    return loc->lc_name[i][0] == '\0' && loc->cs_name[i][0] == '\0';
}

void glloc_set_name(GlLocale *loc, int i, const std::string &name)
{
    snprintf(loc->lc_name[i], sizeof loc->lc_name[i], "%s", name.substr(0, GL_LC_NAME_MAX).c_str());
}

// The name one category is set from; empty with error 8 when it is too long.
std::string glloc_choose(GlLocale *loc, int cat, const char *spec)
{
    // A composite specification is searched for the category's key: in "GL_CTYPE = a.lco ; GL_TIME
    // = b.lco ; " GL_TIME yields "b.lco". A specification without the key is taken whole as the
    // name. A null or empty one falls back to GL_ALL, then the category's own variable, then
    // GL_LANG, then the default file.
    const char *key = glloc_keys[GL_CAT_INDEX(cat)];
    std::string name;
    if (spec != nullptr && *spec != '\0') {
        const char *at = strstr(spec, key);
        if (at != nullptr) {
            const char *eq = strchr(at + strlen(key), '=');
            if (eq != nullptr) {
                const char *p = eq + 1;
                while (*p == ' ')
                    p++;
                size_t n = strcspn(p, " ");
                // The value ends at the next space. Unlike a plain name, it is cut to
                // GL_LC_NAME_MAX rather than refused.
                return std::string(p, n).substr(0, GL_LC_NAME_MAX);
            }
        }
        name = spec;
    } else {
        const char *v = _gl_get_env_var("GL_ALL");
        if (v == nullptr)
            v = _gl_get_env_var(key);
        if (v == nullptr)
            v = _gl_get_env_var("GL_LANG");
        name = v != nullptr ? v : GLLOC_DEFAULT;
    }
    if (name.size() > GL_LC_NAME_MAX) {
        _gl_set_errno(loc, GL_ERR_NOFILE);
        return "";
    }
    return name;
}

FILE *glloc_search(GlLocale *loc, const char *name)
{
    return gl_path_search(loc, name, GL_KIND_LCO, GL_VERS_LCO);
}

// Sets one category; 0, or -1 with the error in the locale.
int glloc_set_one(GlLocale *loc, int cat, const char *spec, const char *dir, std::string *used)
{
    std::string name = glloc_choose(loc, cat, spec);
    if (name.empty())
        return -1;
    FILE *fp = nullptr;
    // "native" is a real file name only below an explicit directory; otherwise the default file is
    // searched for. The recorded name stays "native" in both cases.
    bool native = name == GLLOC_NATIVE;
    if (native) {
        fp = dir != nullptr ? gl_open_file(loc, (std::string(dir) + "/" + GLLOC_NATIVE).c_str())
                            : glloc_search(loc, GLLOC_DEFAULT);
    } else {
        fp = dir != nullptr ? gl_open_file(loc, (std::string(dir) + "/" + name).c_str())
                            : glloc_search(loc, name.c_str());
    }
    if (fp == nullptr)
        return -1;
    // The file is opened before this point so that a missing one leaves the old category intact.
    // Freeing comes before gl_make_null_category, which overwrites the table pointers without
    // releasing them.
    gl_free_category(loc, cat);
    gl_make_null_category(loc, cat);
    int rc = _gl_lc_load_category(loc, cat, fp);
    _gl_ext_fclose(fp);
    if (rc != 0)
        return -1;
    // Runs after the load because it may override the collation kind and code-value flag that the
    // load has just set.
    if (!native && set_categories_glu(loc, cat, name.c_str()) != 0)
        return -1;
    *used = name;
    return 0;
}

char *glloc_result(GlLocale *loc, int cat)
{
    // For GL_ALL this builds the same composite form that glloc_choose reads, so a complete result
    // can be passed back as a specification. Text beyond 310 characters is cut. The caller owns
    // the string; gl_lc_load releases its copy with gl_destroystring.
    std::string text;
    if (cat == GL_ALL) {
        for (int i = 0; i < GL_NCATS; i++)
            text += std::string(glloc_keys[i]) + " = " + loc->lc_name[i] + " ; ";
    } else {
        text = loc->lc_name[GL_CAT_INDEX(cat)];
    }
    char *out = static_cast<char *>(_gl_alloc_ptr(GLLOC_RESULT));
    if (out == nullptr) {
        _gl_set_errno(loc, GL_ERR_NOMEM);
        return nullptr;
    }
    snprintf(out, GLLOC_RESULT, "%s", text.c_str());
    return out;
}

char *glloc_set_categories(GlLocale *loc, int cat, const char *spec, const char *dir)
{
    if (cat < GL_ALL || cat > GL_MESSAGES) {
        _gl_set_errno(loc, GL_ERR_BADSLOT);
        return nullptr;
    }
    // A null specification is a query: nothing changes and the current names are returned. An
    // empty one does set the categories, from the environment.
    if (spec != nullptr) {
        if (strlen(spec) > GLLOC_RESULT) {
            _gl_set_errno(loc, GL_ERR_BADSLOT);
            return nullptr;
        }
        int first = cat == GL_ALL ? GL_CTYPE : cat;
        int last = cat == GL_ALL ? GL_MESSAGES : cat;
        // Starts with GL_CTYPE because _gl_lc_load_category compares the code set of every later
        // category with it.
        for (int c = first; c <= last; c++) {
            std::string used;
            if (glloc_set_one(loc, c, spec, dir, &used) != 0) {
                if (_gl_get_errno(loc) == 0)
                    _gl_set_errno(loc, GL_ERR_NOTSET);
                return nullptr;
            }
            // Recorded only now because gl_make_null_category, called on the way, blanks the name.
            glloc_set_name(loc, GL_CAT_INDEX(c), used);
        }
        // An error found by the refresh does not change the return value; it stays in the locale,
        // where gl_lc_load looks for it.
        _gl_lc_refresh(loc);
        _gl_lc_widen_names(loc);
    }
    return glloc_result(loc, cat);
}

bool glloc_letter(char c)
{
    // Spelled out as ASCII ranges so that the answer does not depend on the C library's current
    // locale, as isalpha would.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

extern "C" GlLocale *gl_make_null_category(GlLocale *loc, int cat)
{
    // The table pointers are overwritten, not freed, so the category must be zeroed or already
    // released by gl_free_category. A failed table allocation is only recorded in the error
    // number; _gl_read_ctype notices the null tables later.
    if (loc == nullptr || glloc_static(loc) || cat < GL_CTYPE || cat > GL_MESSAGES)
        return loc;
    switch (cat) {
    case GL_CTYPE:
        loc->class_table = glloc_table();
        loc->case_table = glloc_table();
        if (loc->class_table == nullptr || loc->case_table == nullptr)
            _gl_set_errno(loc, GL_ERR_NOMEM);
        loc->nextra = 0;
        loc->extra = nullptr;
        loc->pairs = nullptr;
        loc->npairs = 0;
        _gl_free_sb_tables(loc);
        break;
    case GL_COLLATE:
        memset(&loc->coll_cat, 0, sizeof loc->coll_cat);
        loc->coll_cat.table = glloc_table();
        if (loc->coll_cat.table == nullptr)
            _gl_set_errno(loc, GL_ERR_NOMEM);
        loc->ignorable = nullptr;
        loc->equiv = nullptr;
        loc->unicode_coll = 0;
        break;
    case GL_NUMERIC:
        _gl_init_numeric(&loc->cat);
        _gl_lconv_free_numeric(loc);
        break;
    case GL_MONETARY:
        _gl_init_monetary(&loc->cat);
        _gl_lconv_free_monetary(loc);
        break;
    case GL_TIME:
        _gl_init_ltime(&loc->time);
        break;
    case GL_MESSAGES:
        _gl_init_messages(&loc->cat);
        break;
    }
    int i = GL_CAT_INDEX(cat);
    loc->cs_name[i][0] = '\0';
    loc->lc_name[i][0] = '\0';
    set_categories_glu_null(loc, cat);
    loc->glu_flag[i] = 0;
    return loc;
}

extern "C" GlLocale *gl_free_category(GlLocale *loc, int cat)
{
    // Leaves the category without tables and with both names blank, which glloc_empty reports as
    // empty. gl_make_null_category has to follow before anything is loaded into it.
    if (loc == nullptr || glloc_static(loc) || cat < GL_CTYPE || cat > GL_MESSAGES)
        return loc;
    switch (cat) {
    case GL_CTYPE: _gl_free_ctype(loc); break;
    case GL_COLLATE: _gl_free_collate(loc); break;
    case GL_NUMERIC: _gl_free_numeric(loc); break;
    case GL_MONETARY: _gl_free_monetary(loc); break;
    case GL_TIME: _gl_free_time(loc); break;
    case GL_MESSAGES: _gl_free_messages(loc); break;
    }
    int i = GL_CAT_INDEX(cat);
    loc->cs_name[i][0] = '\0';
    loc->lc_name[i][0] = '\0';
    set_categories_glu_null(loc, cat);
    loc->glu_flag[i] = 0;
    return loc;
}

extern "C" int gl_create_null_locale_4(GlLocale **out)
{
    GlLocale *loc = static_cast<GlLocale *>(_gl_alloc_ptr(sizeof(GlLocale)));
    if (loc == nullptr) {
        *out = &gl_nomem_locale;
        return -1;
    }
    // Must come before the loop: gl_make_null_category frees derived tables and looks at handles,
    // and these have to be null in a new locale.
    memset(loc, 0, sizeof *loc);
    loc->case_factor = 1.0;
    loc->coll_factor = 1.0;
    memset(loc->lconv.conv, 127, sizeof loc->lconv.conv);
    for (int c = GL_CTYPE; c <= GL_MESSAGES; c++)
        gl_make_null_category(loc, c);
    *out = loc;
    return 0;
}

extern "C" int gl_createlocale2_4(GlLocale **out, const char *dir)
{
    // A directory of up to 116 characters is accepted.
    if (dir != nullptr && strlen(dir) > GLLOC_DIR_MAX) {
        *out = &gl_loadfail_locale;
        return -1;
    }
    GlLocale *loc = nullptr;
    if (gl_create_null_locale_4(&loc) != 0) {
        *out = loc;
        return -1;
    }
    FILE *fp = nullptr;
    // The file name is appended directly, so dir has to end with its own separator, whereas
    // glloc_set_one adds a slash. If nothing opens there, the normal search is tried.
    if (dir != nullptr)
        fp = _gl_ext_fopen((std::string(dir) + GLLOC_DEFAULT).c_str(), "r");
    if (fp == nullptr)
        fp = glloc_search(loc, GLLOC_DEFAULT);
    if (fp == nullptr) {
        gl_lc_unload(loc);
        *out = &gl_loadfail_locale;
        return -1;
    }
    *out = loc;
    int rc = _gl_lc_load_whole(fp, loc);
    _gl_ext_fclose(fp);
    if (rc != 0)
        return -1;
    for (int i = 0; i < GL_NCATS; i++)
        glloc_set_name(loc, i, GLLOC_DEFAULT);
    if (_gl_lc_refresh(loc) != 0)
        return -1;
    _gl_lc_widen_names(loc);
    return 0;
}

extern "C" int gl_createlocale_4(GlLocale **out)
{
    return gl_createlocale2_4(out, nullptr);
}

extern "C" char *gl_setlocale_4(GlLocale *loc, int cat, const char *spec)
{
    gl_message("gl_setlocale: Begin");
    gl_message("gl_setlocale: Calling gl_init_glu");
    // Comes first because set_categories_glu calls through the library's function pointers.
    if (gl_init_glu(loc) != 0) {
        gl_message("gl_setlocale: gl_init_glu failed");
        return nullptr;
    }
    gl_message("gl_setlocale: Calling set_categories");
    char *r = glloc_set_categories(loc, cat, spec, nullptr);
    gl_message("gl_setlocale: retVal from set_categories");
    gl_message(r != nullptr ? r : "NULL");
    gl_message("gl_setlocale: End");
    return r;
}

extern "C" int gl_lc_load(GlLocale **out, const char *spec, const char *option, const char *dir)
{
    char fname[GL_LC_FNAME_SIZE];
    int32_t ignored = 0;
    const char *name = spec;
    // If the specification cannot be turned into a file name, it is used as it stands. The
    // conversion's own error goes to ignored and does not reach the caller.
    if (spec != nullptr && strlen(spec) <= GL_SPEC_MAX && gl_lc_spec2lc_fname(&ignored, spec, fname, option, nullptr) == 0)
        name = fname;
    if (gl_create_null_locale_4(out) != 0)
        return -1;
    if (gl_init_glu(*out) != 0)
        return -1;
    // Null is replaced by an empty string because glloc_set_categories would treat null as a query
    // and load nothing.
    char *r = glloc_set_categories(*out, GL_ALL, name != nullptr ? name : "", dir);
    gl_destroystring(r);
    // Judged by the error number rather than by the returned string, since a refresh error is
    // reported only there. On failure the locale stays in *out for the caller to unload.
    return _gl_get_errno(*out) == 0 ? 0 : -1;
}

extern "C" GlLocale *gl_lc_unload(GlLocale *loc)
{
    if (loc == nullptr || glloc_static(loc))
        return loc;
    char msg[64];
    snprintf(msg, sizeof msg, "freeing locale %p\n", static_cast<void *>(loc));
    gl_message(msg);
    for (int c = GL_CTYPE; c <= GL_MESSAGES; c++)
        gl_free_category(loc, c);
    _gl_free_sb_tables(loc);
    _gl_free_ptr(loc);
    // For a heap locale this is the address just freed, so it must not be dereferenced.
    return loc;
}

extern "C" int gl_copy_cat(GlLocale *dst, GlLocale *src, int cat)
{
    if (cat < GL_ALL || cat > GL_MESSAGES) {
        _gl_set_errno(dst, GL_ERR_BADSLOT);
        return -1;
    }
    int first = cat == GL_ALL ? GL_CTYPE : cat;
    int last = cat == GL_ALL ? GL_MESSAGES : cat;
    // All requested categories are checked before any is changed, so a refusal leaves the
    // destination as it was. Source categories need both names and destination categories must
    // have neither.
    for (int c = first; c <= last; c++) {
        if (!glloc_loaded(src, GL_CAT_INDEX(c))) {
            _gl_set_errno(dst, GL_ERR_NOTLOADED_SRC);
            return -1;
        }
        if (!glloc_empty(dst, GL_CAT_INDEX(c))) {
            _gl_set_errno(dst, GL_ERR_LOADED_DST);
            return -1;
        }
    }
    for (int c = first; c <= last; c++) {
        gl_free_category(dst, c);
        switch (c) {
        case GL_CTYPE:
            // The tables are shared, not duplicated. The source must outlive the copy, and the
            // copy has to be released with gl_free_nonshared_loc, since gl_lc_unload would free
            // tables the source still uses.
            dst->class_table = src->class_table;
            dst->nextra = src->nextra;
            dst->extra = src->extra;
            dst->case_table = src->case_table;
            dst->pairs = src->pairs;
            dst->npairs = src->npairs;
            break;
        case GL_COLLATE:
            dst->coll_cat = src->coll_cat;
            dst->ignorable = src->ignorable;
            dst->equiv = src->equiv;
            break;
        case GL_NUMERIC:
            _gl_copy_numeric(&dst->cat, &src->cat);
            break;
        case GL_MONETARY:
            _gl_copy_monetary(&dst->cat, &src->cat);
            break;
        case GL_TIME:
            dst->time = src->time;
            // The era list belongs to each locale separately, and gl_free_nonshared_loc frees it,
            // so the source's pointer must not stay in the copy.
            dst->time.eras = nullptr;
            break;
        case GL_MESSAGES:
            _gl_copy_messages(&dst->cat, &src->cat);
            break;
        }
        int i = GL_CAT_INDEX(c);
        strcpy(dst->cs_name[i], src->cs_name[i]);
        strcpy(dst->lc_name[i], src->lc_name[i]);
        _gl_lc_refresh(dst);
        if (c == GL_NUMERIC)
            _gl_lconv_fill_numeric(dst);
        if (c == GL_MONETARY)
            _gl_lconv_fill_monetary(dst);
    }
    _gl_lc_widen_names(dst);
    return 0;
}

extern "C" void gl_free_nonshared_loc(GlLocale *loc)
{
    if (loc == nullptr || glloc_static(loc))
        return;
    // Releases what a locale filled by gl_copy_cat holds for itself and leaves the shared category
    // tables to their source.
    _gl_free_sb_tables(loc);
    _gl_lconv_free_numeric(loc);
    _gl_lconv_free_monetary(loc);
    _gl_free_eras(&loc->time);
    _gl_free_ptr(loc);
}

extern "C" void set_categories_glu_null(GlLocale *loc, int cat)
{
    int first = cat == GL_ALL ? GL_CTYPE : cat;
    int last = cat == GL_ALL ? GL_MESSAGES : cat;
    for (int c = first; c <= last; c++) {
        int i = GL_CAT_INDEX(c);
        void *h = loc->glu_handle[i];
        if (h == nullptr)
            continue;
        bool shared = false;
        // Categories set from the same name share one handle, so it is closed only when its last
        // holder lets go. If categories 0 and 1 share it, clearing 0 just drops the pointer and
        // clearing 1 closes it.
        for (int j = 0; j < GL_NCATS; j++)
            shared = shared || (j != i && loc->glu_handle[j] == h);
        if (!shared && fn_glu_lc_close != nullptr)
            fn_glu_lc_close(h);
        loc->glu_handle[i] = nullptr;
    }
}

extern "C" int set_categories_glu(GlLocale *loc, int cat, const char *name)
{
    gl_message("Begin: set_categories_glu");
    int i = GL_CAT_INDEX(cat);
    // norm receives at most 17 bytes: five for the language and territory, a dot, five digits, an
    // at sign, a four-character modifier and the terminator.
    char lltt[8] = "", cs[8] = "", mod[8] = "", norm[32] = "";
    if (gl_lc_fname2lc_pieces(nullptr, name, lltt, cs, mod) != 0 ||
        gl_lc_pieces2lc_spec(nullptr, lltt, cs, mod, norm) != 0)
        norm[0] = '\0';
    // A name that does not follow the pattern, or a library that is not wanted for it, leaves the
    // flag at 0 and still counts as success. Only a failed open returns 1.
    loc->glu_flag[i] = 0;
    if (norm[0] == '\0') {
        gl_message("set_categories_glu: glu_locale NOT used as couldn't workout normilized");
    } else {
        int16_t st = 0;
        if (unicode_collate != 1 || fn_glu_useIcuLocCall == nullptr || fn_glu_useIcuLocCall(pMap, norm, &st) != 1) {
            gl_message("set_categories_glu: glu_locale NOT used as not required");
        } else {
            loc->glu_flag[i] = 1;
            set_categories_glu_null(loc, cat);
            for (int j = 0; j < GL_NCATS; j++) {
                // Another category set from the same file name already holds a suitable handle.
                // lc_name[i] itself is still blank here, as it is recorded after this call
                // returns.
                if (j != i && strcmp(loc->lc_name[j], name) == 0 && loc->glu_handle[j] != nullptr) {
                    loc->glu_handle[i] = loc->glu_handle[j];
                    gl_message("set_categories_glu: glu_locale not loaded but reused");
                }
            }
            if (loc->glu_handle[i] == nullptr) {
                st = 0;
                loc->glu_handle[i] = fn_glu_lc_open(pMap, norm, &st);
                if (st >= 1) {
                    loc->glu_flag[i] = 0;
                    gl_message("set_categories_glu: Falure to Load ICU locale");
                    return 1;
                }
                gl_message("set_categories_glu: glu_locale loaded into category");
            }
        }
    }
    // Tests the collation flag whatever category is being set. Kind 3 is what makes
    // gllco_choose_collation pick the _glu_ functions at the next refresh.
    if (loc->glu_flag[GL_CAT_INDEX(GL_COLLATE)] == 1) {
        loc->code_value_coll = 0;
        loc->unicode_coll = 1;
        loc->coll_cat.code_value = 0;
        loc->coll_cat.kind = 3;
    }
    gl_message("End: set_categories_glu");
    return 0;
}

extern "C" int gl_lc_fname2lc_pieces(void *err, const char *f, char *lltt, char *cs, char *mod)
{
    // The tests run left to right and stop at the first mismatch, so a name shorter than the
    // pattern is not read past its terminator.
    if (!glloc_letter(f[0]) || !glloc_letter(f[1]) || f[2] != '_' || !glloc_letter(f[3]) || !glloc_letter(f[4])) {
        _gl_set_errno(err, GL_ERR_BADSPEC);
        return -1;
    }
    if (f[5] != '/' && f[5] != '\\')
        return -1;
    if (!isxdigit(static_cast<unsigned char>(f[6]))) {
        _gl_set_errno(err, GL_ERR_BADSPEC);
        return -1;
    }
    // Case is normalized to lower for the language and upper for the territory, so "EN_us" and
    // "en_US" give the same text.
    snprintf(lltt, 6, "%c%c_%c%c", tolower(f[0]), tolower(f[1]), toupper(f[3]), toupper(f[4]));
    const char *p = f + 6;
    unsigned v = 0;
    int k = 0;
    // Up to four hexadecimal digits become a decimal code-set number: "0333" gives 3*256 + 3*16 +
    // 3 = 819. Four digits reach at most 65535, which fits the six bytes written to cs.
    for (; k < 4 && isxdigit(static_cast<unsigned char>(*p)); k++, p++)
        v = v * 16 + (isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (tolower(*p) - 'a' + 10));
    // A number shorter than four digits is ended by a character that is passed over;
    // after four digits the modifier follows at once (so "e006mod" keeps "mod").
    if (k < 4 && *p != '\0' && *p != '.')
        p++;
    snprintf(cs, 6, "%u", v);
    int m = 0;
    // Stops at a dot, so an extension such as ".lco" does not enter the modifier.
    while (m < 4 && *p != '\0' && *p != '.')
        mod[m++] = *p++;
    mod[m] = '\0';
    return 0;
}

extern "C" int gl_lc_pieces2lc_spec(void *err, const char *lltt, const char *cs, const char *mod, char *out)
{
    // Joins the pieces without changing case: "en_US", "819" and an empty modifier give
    // "en_US.819", and the modifier "dict" would add "@dict". The caller's buffer must hold 17
    // bytes.
    if (!glloc_letter(lltt[0]) || !glloc_letter(lltt[1]) || lltt[2] != '_' || !glloc_letter(lltt[3]) ||
        !glloc_letter(lltt[4])) {
        _gl_set_errno(err, GL_ERR_BADSPEC);
        return -1;
    }
    char *d = out;
    memcpy(d, lltt, 5);
    d += 5;
    *d++ = '.';
    int n = 0;
    // Only the first five characters are looked at, and each must be a hexadecimal digit; an empty
    // code set is refused below.
    for (; n < 5 && cs[n] != '\0'; n++) {
        if (!isxdigit(static_cast<unsigned char>(cs[n]))) {
            _gl_set_errno(err, GL_ERR_BADSPEC);
            return -1;
        }
        *d++ = cs[n];
    }
    if (n == 0) {
        _gl_set_errno(err, GL_ERR_BADSPEC);
        return -1;
    }
    if (mod != nullptr && *mod != '\0') {
        *d++ = '@';
        for (int k = 0; k < 4 && mod[k] != '\0'; k++)
            *d++ = mod[k];
    }
    *d = '\0';
    return 0;
}
