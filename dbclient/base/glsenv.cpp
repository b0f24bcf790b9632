// Keeps the client's locale environments: which one is current, how one is built from environment
// variables, compared with a snapshot, initialised and released. initgls first hooks the client's
// own functions into the locale library; glsenv_init_client then chooses the locale names and
// loads locales, converters and date formats. initgls, freegls and initcscdesc work on whatever
// CheckGlsEnv returns, so code that means another environment sets gls_env_global first. Created
// environments hang on the list behind the static gls_env until FreeAllGlsEnv.
#define QVD_SRC "dbclient/base/glsenv"
#include "base/glsenv.h"

#include "base/bmem.h"
#include "base/cvwrap.h"
#include "base/dtfmt.h"
#include "base/genv.h"
#include "base/glslib.h"
#include "base/nls.h"
#include "base/seams.h"
#include "base/tcb.h"
#include "gls/glcv.h"
#include "gls/glext.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <string>

GlsEnvState new_gls_env = {};
// The built-in environment is tied to its state statically, so CheckGlsEnv can hand it out before
// anything has run. It is not on the heap: FreeAllGlsEnv empties it but must not free it.
GlsEnv gls_env = {nullptr, &new_gls_env, {}};
GlsEnvNode defGlsEnv = {nullptr, &gls_env};
GlsEnvNode *GlsEnv_List = &defGlsEnv;
GlsEnv *gls_env_global = nullptr;
int glsenv_count = 0;
int _8bitfsys = 1;
int temperr = 0;
const char *const cat_names[GLSENV_NCATS] = {"GL_CTYPE",    "GL_COLLATE", "GL_NUMERIC",
                                              "GL_MONETARY", "GL_TIME",    "GL_MESSAGES"};

namespace {

/* The composite locale name of one locale per category: "GL_CTYPE = name ; ..." in the
 * order of cat_names. */
std::string composite_name(const char *const (&names)[GLSENV_NCATS])
{
    // Six times en_US.819 gives 147 characters: 57 of category names, 36 of separators and 54 of
    // locale names. glslib_spec looks for the category name followed by exactly " = ", so the
    // spacing must not change.
    std::string composite;
    for (int i = 0; i < GLSENV_NCATS; ++i)
        composite += std::string(cat_names[i]) + " = " + names[i] + " ; ";
    return composite;
}

} // namespace

// Runs parallel to glsenv_names, both indexed by the GLSV_ constants: GLSV_LC_CTYPE is 5, so
// LC_CTYPE has row 238. A new order must be made in both arrays and in the enum.
const int glsenv_rows[GLSENV_NVARS] = {66, 116, 102, 98, 234, 238, 237, 240, 239, 241, 112, 101, 91, 144, 145};
const char *const glsenv_names[GLSENV_NVARS] = {
    "CLIENT_LOCALE", "DB_LOCALE", "DBNLS",   "DBLANG",  "LANG",   "LC_CTYPE", "LC_COLLATE", "LC_NUMERIC",
    "LC_MONETARY",   "LC_TIME",   "DBTIME",  "DBMONEY", "DBDATE", "GL_DATE",  "GL_DATETIME"};

namespace {

constexpr int GLS_ENOMEM = -23102;
constexpr int GLS_ELOAD = -23101;

/* A created environment: node, environment, state and two conventions records in one
 * heap block. */
struct GlsEnvBlock {
    // The node must stay the first member: FreeAllGlsEnv casts a node pointer back to the block in
    // order to free it.
    GlsEnvNode node;
    GlsEnv env;
    GlsEnvState state;
    unsigned char lconv[256];
    unsigned char net_lconv[256];
};

/* Replaces a saved variable by a copy of value; false when the copy fails. */
bool glsenv_save(GlsEnvState *st, int var, const char *value, uint32_t defaulted_bit)
{
    // The copy is made before the old value is freed, so value may be the saved text itself, and a
    // failed copy leaves the old value in place.
    char *copy = nullptr;
    if (value != nullptr && (copy = dbb_strdup(value)) == nullptr)
        return false;
    free(st->vars[var]);
    st->vars[var] = copy;
    // A mask of 0 means the value was given explicitly and clears this variable's bit; for var 1
    // that is 0x02. CompareLocaleField is later told of the bit.
    if (defaulted_bit != 0)
        st->defaulted |= defaulted_bit;
    else
        st->defaulted &= ~(1u << var);
    return true;
}

void glsenv_catname(GlsEnvState *st, int cat, const char *name)
{
    // Longer names are cut to 36 characters and null becomes an empty name. The source must not
    // lie in the same slot, because snprintf may not copy between overlapping buffers.
    snprintf(st->cat_names[cat], GLSENV_CATNAME, "%s", name == nullptr ? "" : name);
}

/* The hooks through which the locale library reaches the client. */
char *cl_ext_getenv(const char *name)
{
    return idx_ggetenv(name, -1);
}

int32_t *cl_ext_errno(void *handle)
{
    // Calls without a handle share temperr. Any other handle must begin with its 32-bit error
    // code, since its address is returned as that of the code.
    return handle == nullptr ? reinterpret_cast<int32_t *>(&temperr) : static_cast<int32_t *>(handle);
}

FILE *cl_ext_fopen(const char *path, const char *mode)
{
    return fopen(path, mode);
}

int cl_ext_putenv(char *nameval)
{
    if (nameval == nullptr)
        return -1;
    const char *eq = strchr(nameval, '=');
    size_t len = eq == nullptr ? 0 : static_cast<size_t>(eq - nameval);
    // Names of 1 to 79 characters are accepted. Only the first equals sign splits the text, so
    // "A=b=c" sets A to "b=c" and "A=" passes an empty value.
    if (eq == nullptr || len == 0 || len >= 80)
        return -1;
    std::string name(nameval, len);
    return gputenv(name.c_str(), eq + 1);
}

int cl_ext_currdate(GlDate *date)
{
    dec_t now;
    rdtcurrent(&now); /* YEAR TO FRACTION(5): century, year, month, day first */
    // Each digit holds two decimal places, so the year 2024 arrives as 20 and 24 and becomes 20 *
    // 100 + 24.
    date->month = now.digits[2];
    date->day = now.digits[3];
    date->year = static_cast<int16_t>(now.digits[0] * 100 + now.digits[1]);
    return 0;
}

// Month and year stay as struct tm counts them, from 0 and from 1900, unlike cl_ext_currdate,
// which gives calendar values.
int cl_ext_currtime(GlTm *out)
{
    time_t now = time(nullptr);
    struct tm tm;
    if (tqz_localtime(&now, &tm) == nullptr)
        return -1;
    *out = GlTm{0, tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year,
                tm.tm_wday, tm.tm_yday, tm.tm_isdst, 0, 0};
    return 0;
}

void cl_ext_free(void *p) { free(p); }
void *cl_ext_malloc(size_t n) { return dbb_malloc(n); }
void *cl_ext_calloc(size_t c, size_t n) { return dbb_calloc(c, n); }
void *cl_ext_realloc(void *p, size_t n) { return dbb_realloc(p, n); }

/* Initialises the client kind of the current environment. */
int glsenv_init_client(GlsEnv *env)
{
    GlsEnvState *st = env->state;
    glslib_cache_registry();
    int nls = DBNLSset();
    const char *c = idx_ggetenv("CLIENT_LOCALE", 66);
    GlLocale *loc = nullptr;
    int sources[GLSENV_NCATS] = {};
    char general[GLSENV_CATNAME + 256];
    if (c != nullptr) {
        // Compares pointers, not text: nothing is copied when the lookup handed back the saved
        // copy itself.
        if (st->vars[GLSV_CLIENT_LOCALE] == nullptr || c != st->vars[GLSV_CLIENT_LOCALE]) {
            if (!glsenv_save(st, GLSV_CLIENT_LOCALE, togensp(c, general), 0))
                return set_glserror(-2);
        }
        if (int r = get_locale(&loc, c, sources); r != 0)
            return r;
        for (int i = 0; i < GLSENV_NCATS; ++i)
            glsenv_catname(st, i, c);
    } else if (nls != 0) {
        static const int cats[] = {GLSV_LC_CTYPE, GLSV_LC_COLLATE, GLSV_LC_NUMERIC, GLSV_LC_MONETARY, GLSV_LC_TIME};
        const char *ctype = idx_ggetenv("LC_CTYPE", 238);
        if (ctype == nullptr)
            return set_glserror(-23109);
        // cats[i] picks the variable while i alone picks the category, so cats has to follow the
        // order of cat_names. An unset variable leaves an empty category name and no saved copy.
        for (int i = 0; i < 5; ++i) {
            const char *v = idx_ggetenv(glsenv_names[cats[i]], glsenv_rows[cats[i]]);
            glsenv_catname(st, i, v);
            if (v != nullptr && !glsenv_save(st, cats[i], v, 0))
                return set_glserror(-2);
        }
        // GL_MESSAGES, the sixth category, has no entry in cats and follows LC_CTYPE.
        glsenv_catname(st, 5, ctype);
        const char *names[GLSENV_NCATS];
        for (int i = 0; i < GLSENV_NCATS; ++i)
            names[i] = st->cat_names[i];
        if (int r = get_locale(&loc, composite_name(names).c_str(), sources); r != 0)
            return r;
    } else {
        if (int r = get_locale(&loc, "en_US.819", sources); r != 0)
            return r;
        for (int i = 0; i < GLSENV_NCATS; ++i)
            glsenv_catname(st, i, "en_US.819");
        // Marked as a default, so that a later snapshot without CLIENT_LOCALE still matches this
        // environment.
        if (!glsenv_save(st, GLSV_CLIENT_LOCALE, "en_US.8859-1", 0x01))
            return set_glserror(-2);
    }
    // Stored before the checks below, so that if one fails the freegls call in initgls finds the
    // locale and unloads it.
    env->client_locale = loc;
    if (!glslib_ascii_single(loc))
        return set_glserror(-34394);
    for (int i = 0; i < GLSENV_NCATS; ++i) {
        st->cat_sources[i] = sources[i];
        // Only categories loaded from a library locale file are put into general form; names left
        // to the operating system stay as given.
        if (sources[i] == 1)
            glsenv_catname(st, i, togensp(st->cat_names[i], general));
    }
    const char *dbl = idx_ggetenv("DB_LOCALE", 116);
    // Without DB_LOCALE the database is taken to use the client's GL_CTYPE locale.
    std::string d = dbl != nullptr ? dbl : st->cat_names[0];
    if (c != nullptr && nls == 0 && dbl == nullptr) {
        if (!glsenv_save(st, GLSV_DB_LOCALE, d.c_str(), 0x02))
            return set_glserror(-2);
    }
    if (c != nullptr && nls != 0) {
        // The names came from CLIENT_LOCALE, so they are saved as defaults. 0x20 << i covers bits
        // 5 to 9: i = 2 gives 0x80, bit 7, which is GLSV_LC_NUMERIC.
        static const int cats[] = {GLSV_LC_CTYPE, GLSV_LC_COLLATE, GLSV_LC_NUMERIC, GLSV_LC_MONETARY, GLSV_LC_TIME};
        for (int i = 0; i < 5; ++i)
            if (!glsenv_save(st, cats[i], st->cat_names[i], 0x20u << i))
                return set_glserror(-2);
    }
    if (dbl != nullptr && (st->vars[GLSV_DB_LOCALE] == nullptr || dbl != st->vars[GLSV_DB_LOCALE])) {
        if (!glsenv_save(st, GLSV_DB_LOCALE, togensp(dbl, general), 0))
            return set_glserror(-2);
    }
    st->os_locale = loc;
    st->nls_mode = nls;
    std::string first(st->cat_names[0]);
    // The client name also stands for the operating system, so both sides of that converter pair
    // are the same locale.
    if (int r = initcscdesc(d.c_str(), first.c_str(), first.c_str(), first.c_str()); r != 0)
        return set_glserror(r);
    // The client locale serves for the database too unless a converter was loaded, and only then
    // is a second locale loaded. freegls compares the two pointers so as not to unload one locale
    // twice.
    st->db_locale = loc;
    if (st->cv_client2db != nullptr) {
        GlLocale *dbloc = nullptr;
        int dsources[GLSENV_NCATS];
        if (int r = get_locale(&dbloc, d.c_str(), dsources); r != 0)
            return r;
        st->db_locale = dbloc;
    }
    if (initdatetime() < 0)
        return -1;
    return 0;
}

void glsenv_free_vars(GlsEnvState *st)
{
    // Taken by reference so that each slot is nulled as well; a second call then finds nothing to
    // free.
    for (char *&v : st->vars) {
        free(v);
        v = nullptr;
    }
}

} // namespace

extern "C" {

GlsEnv *CheckGlsEnv(void)
{
    // Falls back to gls_env whenever no environment is selected, so the result is never null.
    // Callers here use it without a check.
    if (gls_env_global == nullptr) {
        gls_env_global = &gls_env;
        if (glsenv_count == 0)
            glsenv_count = 1;
    }
    return gls_env_global;
}

GlsEnv *SetGlsEnv(GlsEnv *env)
{
    // While gls_env is the only environment, selecting it returns the one that was current before,
    // which may be null. Otherwise the argument comes back.
    if (GlsEnv_List->next == nullptr && env == &gls_env) {
        GlsEnv *previous = gls_env_global;
        gls_env_global = &gls_env;
        return previous;
    }
    gls_env_global = env;
    return env;
}

GlsEnv *tqz_get_glsenv_thread(void)
{
    return CheckGlsEnv();
}

GlLocale *tqz_get_gl_locale_thread(void)
{
    return CheckGlsEnv()->client_locale;
}

int setup_glext_funcs(int kind)
{
    // Kind 1 is the only one accepted, so initgls fails for any other kind before it touches an
    // environment.
    if (kind != 1)
        return -1;
    struct Hook {
        int slot;
        GlExtFunc fn;
    };
    const Hook hooks[] = {
        {GL_EXT_GETENV, reinterpret_cast<GlExtFunc>(cl_ext_getenv)},
        {GL_EXT_ERRNO, reinterpret_cast<GlExtFunc>(cl_ext_errno)},
        {GL_EXT_FCLOSE, reinterpret_cast<GlExtFunc>(fclose)},
        {GL_EXT_FEOF, reinterpret_cast<GlExtFunc>(feof)},
        {GL_EXT_FERROR, reinterpret_cast<GlExtFunc>(ferror)},
        {GL_EXT_FGETC, reinterpret_cast<GlExtFunc>(fgetc)},
        {GL_EXT_FGETS, reinterpret_cast<GlExtFunc>(fgets)},
        {GL_EXT_FOPEN, reinterpret_cast<GlExtFunc>(cl_ext_fopen)},
        {GL_EXT_FREE, reinterpret_cast<GlExtFunc>(cl_ext_free)},
        {GL_EXT_FSEEK, reinterpret_cast<GlExtFunc>(fseek)},
        {GL_EXT_FTELL, reinterpret_cast<GlExtFunc>(ftell)},
        {GL_EXT_FWRITE, reinterpret_cast<GlExtFunc>(fwrite)},
        {GL_EXT_GETC, reinterpret_cast<GlExtFunc>(getc)},
        {GL_EXT_MALLOC, reinterpret_cast<GlExtFunc>(cl_ext_malloc)},
        {GL_EXT_UNGETC, reinterpret_cast<GlExtFunc>(ungetc)},
        {GL_EXT_PUTENV, reinterpret_cast<GlExtFunc>(cl_ext_putenv)},
        {GL_EXT_CURRDATE, reinterpret_cast<GlExtFunc>(cl_ext_currdate)},
        {GL_EXT_CURRTIME, reinterpret_cast<GlExtFunc>(cl_ext_currtime)},
        {GL_EXT_CALLOC, reinterpret_cast<GlExtFunc>(cl_ext_calloc)},
        {GL_EXT_REALLOC, reinterpret_cast<GlExtFunc>(cl_ext_realloc)},
    };
    // Stops at the first refused slot; hooks set before it stay in place.
    for (const Hook &h : hooks)
        if (gl_setextfunc(nullptr, h.slot, h.fn) != 0)
            return -1;
    return 0;
}

int getiniterr(void)
{
    int e = get_glserror();
    int mapped = e;
    // Folds library codes into client codes and stores the result as the current error: 3 becomes
    // -23102, 9 becomes -23101 and -5 becomes -23110. Codes outside these groups, such as -34394,
    // pass unchanged.
    if (e == 3 || e == -2)
        mapped = GLS_ENOMEM;
    else if (e == 8 || e == 9 || e == 11 || e == 21)
        mapped = GLS_ELOAD;
    else if (e == 12 || e == 58)
        mapped = -23115;
    else if ((e >= -8 && e <= -3) || e == -1)
        mapped = -23110;
    set_glserror(mapped);
    return mapped;
}

int initgls(int kind)
{
    if (setup_glext_funcs(kind) != 0)
        return -1;
    glslib_useglu();
    GlsEnv *env = CheckGlsEnv();
    GlsEnvState *st = env->state;
    // An environment already initialised for this kind is left alone, so repeated calls cost only
    // the hook setup.
    if (st->kinds & kind)
        return 0;
    // Lets chkglsinit return at once if something called during the initialisation asks for it,
    // instead of starting a second one.
    st->initialising = 1;
    int r = glsenv_init_client(env);
    if (r != 0) {
        /* Nothing of a failed initialisation stays: the next call starts clean. */
        int err = get_glserror();
        // The error is read before this call and set again after it, so that the release cannot
        // replace the code of the real failure.
        freegls(0);
        set_glserror(err);
        st->initialising = 0;
        // A step may fail without setting an error; its return value is then used. A plain -1 ends
        // up as -23110 in getiniterr.
        if (get_glserror() == 0)
            set_glserror(r);
        return getiniterr();
    }
    st->kind = static_cast<int16_t>(kind);
    const char *eight = idx_ggetenv("GLS8BITFSYS", 140);
    // Only the exact value "0" turns this off; unset, empty or any other text leaves it at 1.
    _8bitfsys = eight != nullptr && strcmp(eight, "0") == 0 ? 0 : 1;
    st->kinds |= static_cast<int16_t>(kind);
    st->initialising = 0;
    set_glserror(0);
    return 0;
}

int chkglsinit(void)
{
    GlsEnvState *st = CheckGlsEnv()->state;
    if (st->kinds != 0 || st->initialising)
        return 0;
    // The static state starts with kind 0, which setup_glext_funcs would refuse, so 0 is taken as
    // 1.
    return initgls(st->kind == 0 ? 1 : st->kind);
}

int thr_initgls(int kind)
{
    int r = initgls(kind);
    return r == 0 ? rmoninit() : r;
}

int tqz_gl_init(void)
{
    if (chkglsinit() == 0)
        return 0;
    GlLocale *loc = CheckGlsEnv()->client_locale;
    if (loc != nullptr) {
        int32_t *err = reinterpret_cast<int32_t *>(loc);
        if (*err == 7 || *err == 11)
            *err = 9;
    }
    return -1;
}

char *togensp(const char *name, char *out)
{
    // out needs GLSENV_CATNAME bytes and must not overlap name. A name without a general form is
    // copied as it is, cut to 36 characters.
    if (!glslib_general_name(name, out, GLSENV_CATNAME))
        snprintf(out, GLSENV_CATNAME, "%s", name == nullptr ? "" : name);
    return out;
}

GlsEnvLocale *CreateGlsEnvLocale(void)
{
    GlsEnvLocale *snap = static_cast<GlsEnvLocale *>(dbb_calloc(1, sizeof(GlsEnvLocale)));
    if (snap == nullptr)
        return nullptr;
    for (int i = 0; i < GLSENV_NVARS; ++i)
        snap->vars[i] = idx_ggetenv2(glsenv_names[i], glsenv_rows[i]);
    return snap;
}

int CompareLocaleField(const char *saved, int defaulted, const char *value)
{
    if (saved == nullptr && value == nullptr)
        return 0;
    if (saved == nullptr)
        return -1;
    // A saved default matches an unset variable: en_US.8859-1 with its bit set equals null. An
    // explicit value does not.
    if (value == nullptr)
        return defaulted ? 0 : -1;
    return strcasecmp(saved, value) == 0 ? 0 : -1;
}

int CompareLocale(GlsEnv *env, GlsEnvLocale *snapshot)
{
    if (env == nullptr && snapshot == nullptr)
        return 0;
    if (env == nullptr || snapshot == nullptr || env->state == nullptr)
        return -1;
    GlsEnvState *st = env->state;
    auto differs = [&](int var) {
        return CompareLocaleField(st->vars[var], (st->defaulted >> var) & 1, snapshot->vars[var]) != 0;
    };
    if (differs(GLSV_CLIENT_LOCALE) || differs(GLSV_DB_LOCALE) || differs(GLSV_DBNLS))
        return -1;
    // The language and LC_ variables matter only when DBNLS is set on both sides; otherwise
    // differences in them are ignored.
    if (st->vars[GLSV_DBNLS] != nullptr && snapshot->vars[GLSV_DBNLS] != nullptr) {
        static const int more[] = {GLSV_DBLANG, GLSV_LANG, GLSV_LC_COLLATE, GLSV_LC_CTYPE,
                                   GLSV_LC_MONETARY, GLSV_LC_NUMERIC, GLSV_LC_TIME};
        for (int v : more)
            if (differs(v))
                return -1;
    }
    if (differs(GLSV_DBMONEY) || differs(GLSV_DBTIME) || differs(GLSV_DBDATE))
        return -1;
    // GL_DATE is compared only while DBDATE is unset on both sides.
    if (st->vars[GLSV_DBDATE] == nullptr && snapshot->vars[GLSV_DBDATE] == nullptr && differs(GLSV_GL_DATE))
        return -1;
    return differs(GLSV_GL_DATETIME) ? -1 : 0;
}

int CheckExistingGlsEnv(GlsEnvLocale *snapshot, GlsEnv **out)
{
    // The first match wins, and the search begins with the built-in environment.
    for (GlsEnvNode *n = GlsEnv_List; n != nullptr; n = n->next) {
        if (CompareLocale(n->env, snapshot) == 0) {
            *out = n->env;
            return 0;
        }
    }
    *out = nullptr;
    return -1;
}

int InitGlsEnv(GlsEnv *env)
{
    GlsEnv *previous = gls_env_global;
    gls_env_global = env;
    int r = initgls(env->state->kind);
    // On success env stays current, and the result is that of rmoninit, which may itself be an
    // error.
    if (r == 0)
        return rmoninit();
    // A failed start puts the earlier environment back, or the built-in one if there was none, and
    // gives it a default CLIENT_LOCALE when none is saved.
    gls_env_global = previous == nullptr ? &gls_env : previous;
    GlsEnvState *pst = gls_env_global->state;
    if (pst->vars[GLSV_CLIENT_LOCALE] == nullptr && !glsenv_save(pst, GLSV_CLIENT_LOCALE, "en_US.8859-1", 0x01))
        return -2;
    return r;
}

int CreateGlsEnv(GlsEnvLocale *snapshot, GlsEnv **out, int initialise)
{
    *out = nullptr;
    // The block must start zeroed: null variable slots let glsenv_free_vars clean up after a copy
    // that fails half way.
    GlsEnvBlock *b = static_cast<GlsEnvBlock *>(dbb_calloc(1, sizeof(GlsEnvBlock)));
    if (b == nullptr)
        return TCB_NOMEM;
    b->node.env = &b->env;
    b->env.state = &b->state;
    for (int i = 0; i < GLSENV_NVARS; ++i) {
        // Gaps in the snapshot are filled from the environment as it is now, so a null snapshot
        // copies all variables from there.
        const char *v = snapshot != nullptr && snapshot->vars[i] != nullptr
                            ? snapshot->vars[i]
                            : idx_ggetenv2(glsenv_names[i], glsenv_rows[i]);
        if (v != nullptr && (b->state.vars[i] = dbb_strdup(v)) == nullptr) {
            glsenv_free_vars(&b->state);
            free(b);
            return TCB_NOMEM;
        }
    }
    b->state.kind = 1;
    // Both conventions records lie inside the block and go away with it; they are not freed on
    // their own.
    b->state.lconv = b->lconv;
    b->state.net_lconv = init_dflt_lconv_int(b->net_lconv);
    ++glsenv_count;
    if (initialise) {
        if (int r = InitGlsEnv(&b->env); r != 0) {
            // freegls works on the current environment, so the failed one is selected for the
            // call. Afterwards the selection must not point into the block about to be freed.
            GlsEnv *current = gls_env_global;
            gls_env_global = &b->env;
            freegls(0);
            gls_env_global = current == &b->env ? &gls_env : current;
            glsenv_free_vars(&b->state);
            free(b);
            return r;
        }
    }
    // Linked only after initialisation has succeeded, so CheckExistingGlsEnv cannot find a
    // half-built environment.
    GlsEnvNode *tail = GlsEnv_List;
    while (tail->next != nullptr)
        tail = tail->next;
    tail->next = &b->node;
    *out = &b->env;
    return 0;
}

int freegls(int any)
{
    GlsEnv *env = CheckGlsEnv();
    GlsEnvState *st = env->state;
    dtfmt_free(env);
    glslib_free_registry();
    if (st->db_locale != nullptr && st->db_locale != env->client_locale)
        glslib_unload(st->db_locale);
    if (env->client_locale != nullptr)
        glslib_unload(env->client_locale);
    env->client_locale = nullptr;
    st->db_locale = nullptr;
    // os_locale is a second pointer to a locale held elsewhere, so it is cleared without an
    // unload.
    st->os_locale = nullptr;
    GlConv **convs[] = {&st->cv_client2db, &st->cv_db2client, &st->cv_client2os, &st->cv_os2client};
    for (GlConv **c : convs) {
        if (*c != nullptr)
            gl_cv_unload(*c);
        *c = nullptr;
    }
    // With the kinds cleared, the next chkglsinit or initgls loads everything again.
    st->kinds = 0;
    /* The conventions came from the locales just released. */
    st->money_state = 0;
    return 0;
}

int FreeAllGlsEnv(void)
{
    GlsEnvNode *n = GlsEnv_List->next;
    while (n != nullptr) {
        // Read before the block is freed, because the link lies inside it.
        GlsEnvNode *next = n->next;
        gls_env_global = n->env;
        freegls(0);
        glsenv_free_vars(n->env->state);
        free(reinterpret_cast<GlsEnvBlock *>(n));
        n = next;
    }
    GlsEnv_List->next = nullptr;
    gls_env_global = &gls_env;
    if (new_gls_env.kinds != 0)
        freegls(0);
    glsenv_free_vars(&new_gls_env);
    new_gls_env.defaulted = 0;
    new_gls_env.kinds = 0;
    new_gls_env.initialising = 0;
    new_gls_env.money_state = 0;
    return 0;
}

int initcscdesc(const char *d, const char *c, const char *c2, const char *o)
{
    GlsEnvState *st = CheckGlsEnv()->state;
    // The old pointers are dropped without an unload, so converters of an earlier run must have
    // been released first, as freegls does.
    st->cv_client2db = st->cv_db2client = st->cv_client2os = st->cv_os2client = nullptr;
    auto load = [&](GlConv **slot, const char *src, const char *tgt) {
        GlConv *cv = nullptr;
        int r = gl_cv_load(&cv, src, tgt, nullptr, nullptr);
        // A positive result delivers a converter and 0 means none is needed, so the slot stays
        // null. On an error the code is read from the handle before the handle is unloaded.
        if (r > 0) {
            *slot = cv;
            return 0;
        }
        if (r == 0)
            return 0;
        int32_t err = cv != nullptr ? cv->error : 8;
        if (cv != nullptr)
            gl_cv_unload(cv);
        if (d == nullptr)
            return 0;
        return err == 3 ? GLS_ENOMEM : -23104;
    };
    // An unknown code set on either side skips the pair without an error, leaving both slots null.
    if (d != nullptr && glslib_known_codeset(d) && glslib_known_codeset(c)) {
        if (int r = load(&st->cv_client2db, c, d); r != 0)
            return r;
        if (int r = load(&st->cv_db2client, d, c); r != 0)
            return r;
    }
    if (c2 != nullptr && o != nullptr && glslib_known_codeset(c2) && glslib_known_codeset(o)) {
        if (int r = load(&st->cv_client2os, c2, o); r != 0)
            return r;
        if (int r = load(&st->cv_os2client, o, c2); r != 0)
            return r;
    }
    return 0;
}

int chglcfile2sp(const char *fname, char *out, int flag)
{
    if (fname == nullptr || out == nullptr)
        return -1;
    if (flag == 1)
        return glslib_fname_spec(fname, out, GLSENV_CATNAME) ? 0 : -1;
    // With flag 0, "os/en_US.UTF-8" gives "en_US.UTF-8"; only the first slash counts.
    const char *slash = strchr(fname, '/');
    if (slash == nullptr)
        return -1;
    snprintf(out, GLSENV_CATNAME, "%s", slash + 1);
    return 0;
}

int mklocspec(const char *ctype, const char *collate, char *out, int flag, int a, int b)
{
    (void)flag;
    (void)a;
    (void)b;
    if (out == nullptr)
        return -1;
    GlsEnvState *st = CheckGlsEnv()->state;
    bool client_wins = (st->flags & 0x02) != 0;
    std::string names[GLSENV_NCATS];
    names[0] = ctype != nullptr && !client_wins ? ctype : st->cat_names[0];
    names[1] = collate != nullptr && !client_wins ? collate : st->cat_names[1];
    if (names[0].empty() || names[1].empty())
        return -1;
    char general[GLSENV_CATNAME];
    for (int i = 2; i < GLSENV_NCATS; ++i)
        names[i] = togensp(names[0].c_str(), general);
    const char *parts[GLSENV_NCATS];
    for (int i = 0; i < GLSENV_NCATS; ++i)
        parts[i] = names[i].c_str();
    std::string composite = composite_name(parts);
    // Equality is refused too, because the NUL needs the last byte: at most 383 characters fit.
    if (composite.size() >= GLSENV_COMPOSITE_MAX)
        return -1;
    memcpy(out, composite.c_str(), composite.size() + 1);
    return 0;
}

namespace {
/* The category names of the environment again from its client locale; money and the
 * normaliser are set up afresh on their next use. */
void glsenv_reread_categories(GlsEnv *env)
{
    GlsEnvState *st = env->state;
    char name[GLSENV_CATNAME + 64], general[GLSENV_CATNAME];
    // A category for which the locale yields no name keeps its previous one.
    for (int i = 0; i < GLSENV_NCATS; ++i)
        if (glslib_category_name(env->client_locale, i, name, sizeof name))
            glsenv_catname(st, i, togensp(name, general));
    st->money_state = 0;
    _gnorminit = 0;
}
} // namespace

int restorelang(int nls_mode, GlLocale *client, GlLocale *saved, GlConv *client2os, GlConv *os2client,
                GlConv *saved_client2os, GlConv *saved_os2client)
{
    GlsEnv *env = CheckGlsEnv();
    GlsEnvState *st = env->state;
    st->nls_mode = nls_mode;
    // Only pointers change hands here. os_locale has to follow the client locale, and the saved
    // set waits for restoreploc.
    env->client_locale = client;
    st->os_locale = client;
    st->saved_client = saved;
    st->cv_client2os = client2os;
    st->cv_os2client = os2client;
    st->cv_saved_os[0] = saved_client2os;
    st->cv_saved_os[1] = saved_os2client;
    glsenv_reread_categories(env);
    return 0;
}

int restoreploc(void)
{
    GlsEnv *env = CheckGlsEnv();
    GlsEnvState *st = env->state;
    // Clearing the saved locale makes a second call keep the client locale as it is; the two
    // converters are put back each time.
    if (st->saved_client != nullptr) {
        env->client_locale = st->saved_client;
        st->os_locale = st->saved_client;
        st->saved_client = nullptr;
    }
    st->cv_client2os = st->cv_saved_os[0];
    st->cv_os2client = st->cv_saved_os[1];
    const char *dbnls = idx_ggetenv("DBNLS", 102);
    st->nls_mode = dbnls != nullptr && strcmp(dbnls, "1") == 0 ? 1 : 2;
    glsenv_reread_categories(env);
    return 0;
}

} // extern "C"
