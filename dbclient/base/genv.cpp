// Answers what value a client setting has, from three layers: the process environment, the values
// saved in the current locale environment, and a table built from defaults, a system file and a
// file in the user's home directory. genv_lookup walks them in that order and the first hit wins.
// The table is process-wide, is loaded by greadenv on first need and lives until gFreeEVars. When
// a trusted root is set or the process was started with raised privileges, lookups take directory
// settings from fixed values. Further functions write variables back, track operating-system
// locale values and keep name lists.
#define QVD_SRC "dbclient/base/genv"
#include "base/genv.h"

#include "base/bmem.h"
#include "base/cvwrap.h"
#include "base/glsenv.h"
#include "base/gpath.h"
#include "base/gstr.h"
#include "base/nls.h"
#include "base/tcb.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/auxv.h>

#include <map>
#include <string>
#include <vector>

// Each envtab.def entry becomes one row, and its position is the row number that callers pass to
// idx_ggetenv, so inserting an entry shifts the numbers after it. The null row ends the table.
const EnvDefault Qwv_DVals[] = {
#define QVD_ENV(name, dflt, maximum) {name, dflt, maximum},
#include "base/envtab.def"
#undef QVD_ENV
    {nullptr, nullptr, 0},
};
// One less, for the null row at the end.
const int Num_DVals = static_cast<int>(sizeof Qwv_DVals / sizeof Qwv_DVals[0]) - 1;
int gerrno = 0;

namespace {

// The ROW_ values must match positions in envtab.def, because a row in range is used without
// comparing its name.
enum : int {
    ROW_DBNLS = 102,
    ROW_TESSARONDIR = 208,
    ROW_LANG = 234,
    OSLANG_MAX = 64,
};

/* The one empty value every set-but-empty entry shares; never freed. */
char genv_empty[1] = "";

/* The run-time table. Owner: this module (heap); built by greadenv, dropped by
 * gFreeEVars. */
EnvVar *genv_table = nullptr;
// Counts the built-in rows, which come first, and the rows given to gsetudenv after them.
int genv_count = 0;
const EnvDefault *genv_udrows = nullptr;

/* Converted copies of environment values, kept for the process. */
std::vector<char *> *genv_converted = nullptr;

/* The texts gputenv handed to the environment, by name. */
std::map<std::string, char *> *genv_put_texts = nullptr;

/* Trusted roots: the root, and whether it was set. */
std::string *genv_root = nullptr;

/* Saved operating-system locale values (at most 64 characters). */
char os_lc_ctype[OSLANG_MAX + 1];
char os_lc_collate[OSLANG_MAX + 1];
char os_dbnls[OSLANG_MAX + 1];

/* The locale variables of the configuration files, with their "set" flags. */
struct LocVar {
    const char *name;
    // One bit in the sets mask that greadenv collects; bit 1 is used for DBNLS and bit 2 for LANG.
    int flag;
};
constexpr LocVar genv_locvars[] = {
    {"LC_COLLATE", 4}, {"LC_CTYPE", 8}, {"LC_MONETARY", 16}, {"LC_NUMERIC", 32}, {"LC_TIME", 64},
};

bool genv_secure()
{
    // AT_SECURE is nonzero when the kernel started the program with raised privileges, for example
    // as set-user-ID, where the caller's environment must not choose directories. A trusted root
    // turns the same mode on by hand.
    return genv_root != nullptr || getauxval(AT_SECURE) != 0;
}

/* Names whose value chooses a directory the client reads files from. */
bool genv_is_root_name(const char *name)
{
    static const char *const roots[] = {"TESSARONDIR", "GL_PATH", "GL_CV_PATH", "INTLMSGDIR"};
    for (const char *r : roots)
        if (strcmp(name, r) == 0)
            return true;
    return false;
}

/* Names whose value becomes a directory or file name (languages and locales). */
bool genv_is_locname(const char *name)
{
    static const char *const names[] = {
        "DBLANG", "CLIENT_LOCALE", "DB_LOCALE", "SERVER_LOCALE", "LANG", "LC_ALL",
        "LC_COLLATE", "LC_CTYPE", "LC_MONETARY", "LC_NUMERIC", "LC_TIME", "LC_MESSAGES",
        "GL_ALL", "GL_LANG", "GL_CTYPE", "GL_COLLATE", "GL_NUMERIC", "GL_MONETARY",
        "GL_TIME", "GL_MESSAGES"};
    for (const char *n : names)
        if (strcmp(name, n) == 0)
            return true;
    return false;
}

bool genv_has_high_bit(const char *s)
{
    for (; *s != '\0'; ++s)
        if (static_cast<unsigned char>(*s) & 0x80)
            return true;
    return false;
}

/* The value converted from the operating system's to the client's code set when the
 * current locale environment has that converter and the value needs it. */
char *genv_os2client(char *value)
{
    // Plain ASCII text comes back as the same pointer. A missing converter or a failed conversion
    // falls back to the unconverted value instead of failing the lookup.
    if (value == nullptr || !genv_has_high_bit(value))
        return value;
    GlsEnv *env = CheckGlsEnv();
    GlConv *cv = env->state == nullptr ? nullptr : env->state->cv_os2client;
    if (cv == nullptr)
        return value;
    char *out = nullptr;
    if (gcv_malloc(cv, value, nullptr, &out) < 0)
        return value;
    if (genv_converted == nullptr)
        genv_converted = new std::vector<char *>;
    // The receiver cannot tell a converted copy from the environment's own text, so ownership
    // stays with this list.
    genv_converted->push_back(out);
    return out;
}

// Zero means that no limit is known. A row in range wins over the name; any other row, such as -1,
// leads to a search by name.
int genv_row_maximum(const char *name, int row)
{
    if (row >= 0 && row < Num_DVals)
        return Qwv_DVals[row].maximum;
    for (int i = 0; i < Num_DVals; ++i)
        if (strcmp(Qwv_DVals[i].name, name) == 0)
            return Qwv_DVals[i].maximum;
    return 0;
}

EnvVar *genv_entry(const char *name, int row)
{
    if (genv_table == nullptr)
        return nullptr;
    if (row == -1)
        return search_evar(name, genv_table, genv_count);
    return search_evar_enum(row, name, genv_table, genv_count);
}

/* The common lookup; with_saved adds the values saved in the locale environment. */
char *genv_lookup(const char *name, int row, bool with_saved)
{
    gerrno = 0;
    if (name == nullptr) {
        gerrno = -7;
        return nullptr;
    }
    // The table is loaded even when the process environment could answer at once, since greadenv
    // may itself write locale variables there through genv_nls_step.
    if (genv_table == nullptr && greadenv() != 0)
        return nullptr;
    gerrno = 0;
    bool secure = genv_secure();
    // In trusted mode TESSARONDIR is the set root or the built-in default, and the other root
    // names yield null whatever the environment holds.
    if (secure && genv_is_root_name(name)) {
        if (strcmp(name, "TESSARONDIR") == 0)
            return genv_root != nullptr ? const_cast<char *>(genv_root->c_str())
                                        : const_cast<char *>(Qwv_DVals[ROW_TESSARONDIR].dflt);
        return nullptr;
    }
    char *answer = nullptr;
    bool found = false;
    // A variable set to an empty string counts as found and hides the layers below.
    if (char *raw = getenv(name); raw != nullptr) {
        int maximum = genv_row_maximum(name, row);
        // An overlong value is passed over, not cut: with a maximum of 8, nine characters set
        // gerrno to -4 and the search goes on. The caller can therefore get a saved or table value
        // together with -4.
        if (maximum > 0 && static_cast<int>(strlen(raw)) > maximum) {
            gerrno = -4;
        } else {
            answer = genv_os2client(raw);
            found = true;
        }
    }
    if (!found && with_saved) {
        if (char *saved = ggetglsenv(name); saved != nullptr) {
            answer = saved;
            found = true;
        }
    }
    if (!found) {
        EnvVar *e = genv_entry(name, row);
        if (e == nullptr) {
            gerrno = -5;
            return nullptr;
        }
        // This may be null for a known variable that has no value; an unknown name is told apart
        // by -5 above.
        answer = e->value;
    }
    // The test comes last so that it covers the value from whichever layer supplied it.
    if (answer != nullptr && secure && genv_is_locname(name) && !tqz_safe_locname(answer)) {
        gerrno = -4;
        return nullptr;
    }
    return answer;
}

// Built-in rows own a copied name, while rows from gsetudenv carry row -1 and borrow theirs. The
// shared genv_empty is static storage and must not reach free.
void genv_free_table(EnvVar *table, int count)
{
    for (int i = 0; i < count; ++i) {
        if (table[i].value != genv_empty)
            free(table[i].value);
        if (table[i].row >= 0)
            free(table[i].name);
    }
    free(table);
}

// Null is stored as an empty string, and a longer value is cut to 64 characters to fit the slot.
void genv_save(char *slot, const char *value)
{
    snprintf(slot, OSLANG_MAX + 1, "%s", value == nullptr ? "" : value);
}

/* Reads the file at path (missing: 0). */
int genv_read_file(const char *path, GNameList *ignore, int *sets)
{
    if (path == nullptr)
        return -2;
    // The e flag closes the descriptor on exec, so child programs do not inherit it. A file that
    // cannot be opened for whatever reason counts as missing.
    FILE *fp = fopen(path, "re");
    if (fp == nullptr)
        return 0;
    int r = genv_read_config(fp, path, ignore, sets);
    fclose(fp);
    return r;
}

/* The product directory for the system file: TESSARONDIR of the process environment
 * (the trusted root in trusted mode), else the default. */
const char *genv_product_dir()
{
    if (genv_secure())
        return genv_root != nullptr ? genv_root->c_str() : Qwv_DVals[ROW_TESSARONDIR].dflt;
    const char *dir = getenv("TESSARONDIR");
    return dir != nullptr ? dir : Qwv_DVals[ROW_TESSARONDIR].dflt;
}

/* The locale-category variables in NLS mode (see greadenv). */
int genv_nls_step(int sets)
{
    // The fallback locale is LANG from the environment, else LANG from a configuration file if one
    // set it (bit 2), else en_US.819. An empty LANG counts as not set.
    const char *env_lang = getenv("LANG");
    EnvVar *lang = genv_entry("LANG", ROW_LANG);
    const char *fallback = "en_US.819";
    if (env_lang != nullptr && *env_lang != '\0')
        fallback = env_lang;
    else if ((sets & 2) && lang != nullptr && lang->value != nullptr && *lang->value != '\0')
        fallback = lang->value;
    std::string chosen(fallback);
    for (const LocVar &v : genv_locvars) {
        const char *env_value = getenv(v.name);
        bool env_set = env_value != nullptr && *env_value != '\0';
        EnvVar *e = genv_entry(v.name, -1);
        // The value from the file stands. If the environment holds the variable as an empty
        // string, the file's value is written over it, because genv_lookup would otherwise stop at
        // the empty one.
        if (!env_set && (sets & v.flag)) {
            if (env_value != nullptr && e != nullptr && e->value != nullptr) {
                int r = gfeputenv(v.name, e->value);
                if (r != 0)
                    return r;
            }
            continue;
        }
        // The table takes the fallback even if the environment has a value, which still wins in
        // genv_lookup. With LANG=de_DE.819 and LC_TIME set neither in the environment nor in a
        // file, LC_TIME becomes de_DE.819 in the table.
        int r = ginsenv(v.name, chosen.c_str(), e);
        if (r != 0)
            return r;
        if (env_value != nullptr && *env_value == '\0') {
            r = gfeputenv(v.name, chosen.c_str());
            if (r != 0)
                return r;
        }
    }
    return 0;
}

bool genv_is_blank(int c)
{
    // The mask and the added 1 keep the index between 1 and 256 for any character.
    return c != '\n' && (_zqctype[(c & 0xff) + 1] & ZQ_SPACE) != 0;
}

} // namespace

extern "C" {

// Gives 1 when the name holds neither a slash nor two dots in a row: de_DE.819 passes, ../x and
// a/b do not. Null passes because it names nothing.
int tqz_safe_locname(const char *name)
{
    if (name == nullptr)
        return 1;
    return strchr(name, '/') == nullptr && strstr(name, "..") == nullptr;
}

// The text is copied, so the caller keeps its own. Null drops the root, and trusted mode then
// depends on AT_SECURE alone.
void tqz_set_trusted_root(const char *tessarondir)
{
    delete genv_root;
    genv_root = tessarondir == nullptr ? nullptr : new std::string(tessarondir);
}

int tqz_trusted_roots(void)
{
    return genv_secure() ? 1 : 0;
}

// Pass -1 as the row to search by name. The result may belong to the environment, the locale
// state, the table or the list of converted copies, so the caller must not free it and should copy
// it before any of these change.
char *idx_ggetenv(const char *name, int row)
{
    return genv_lookup(name, row, true);
}

// Skips the values saved in the locale environment, so the answer comes from the process
// environment or the table.
char *idx_ggetenv2(const char *name, int row)
{
    return genv_lookup(name, row, false);
}

char *ggetenv(const char *name)
{
    return idx_ggetenv(name, -1);
}

char *getsesenv(const char *name)
{
    return idx_ggetenv(name, -1);
}

char *ggetenv2(const char *name)
{
    return idx_ggetenv2(name, -1);
}

char *ggetglsenv(const char *name)
{
    if (name == nullptr)
        return nullptr;
    GlsEnv *env = gls_env_global;
    if (env == nullptr || env->state == nullptr)
        return nullptr;
    /* Asked for every variable the client looks up: the first letter settles most. */
    const int first = tolower(static_cast<unsigned char>(name[0]));
    for (int i = 0; i < GLSENV_NVARS; ++i) {
        // LANG is passed over, so a lookup of it goes on to the table.
        if (i == GLSV_LANG || tolower(static_cast<unsigned char>(glsenv_names[i][0])) != first)
            continue;
        if (strcasecmp(name, glsenv_names[i]) == 0)
            return env->state->vars[i];
    }
    return nullptr;
}

char *ggetenv_oledb(const char *name)
{
    if (name == nullptr)
        return nullptr;
    // Environment and saved values are returned as they stand; of the three sources, the table's
    // value alone goes through genv_os2client.
    if (char *raw = getenv(name); raw != nullptr)
        return raw;
    if (char *saved = ggetglsenv(name); saved != nullptr)
        return saved;
    if (genv_table == nullptr && greadenv() != 0)
        return nullptr;
    EnvVar *e = search_evar(name, genv_table, genv_count);
    return e == nullptr ? nullptr : genv_os2client(e->value);
}

// Gives the built-in default whatever the environment or the files say. On -1 the output is left
// untouched.
int gdefenv(const char *name, const char **out)
{
    for (int i = 0; name != nullptr && i < Num_DVals; ++i) {
        if (strcmp(Qwv_DVals[i].name, name) == 0) {
            *out = Qwv_DVals[i].dflt;
            return 0;
        }
    }
    return -1;
}

EnvVar *search_evar(const char *name, EnvVar *entries, int count)
{
    for (int i = 0; entries != nullptr && i < count; ++i) {
        if (entries[i].name == nullptr)
            return nullptr;
        if (strcmp(entries[i].name, name) == 0)
            return &entries[i];
    }
    return nullptr;
}

// In the table greadenv builds, the built-in entries have a row equal to their index, so a right
// row costs one step and no string compare. User rows carry -1 and fall through to the search by
// name.
EnvVar *search_evar_enum(int row, const char *name, EnvVar *entries, int count)
{
    if (row < 0 || row >= count || entries == nullptr)
        return nullptr;
    if (entries[row].name != nullptr && entries[row].row == row)
        return &entries[row];
    return search_evar(name, entries, count);
}

int idx_get_timeout_value(void)
{
    return -1;
}

int _osftabsize(void)
{
    return 20;
}

// Sets one table entry: -5 for a name not in the table, -4 for a value over the maximum, -2 when
// memory runs out; in the last two cases the old value stays. A null value unsets the entry, and
// an empty one points it at genv_empty.
int ginsenv(const char *name, const char *value, EnvVar *entry)
{
    if (name == nullptr)
        return -7;
    // greadenv passes the entry itself while it fills in the defaults, because genv_table is not
    // assigned yet.
    if (entry == nullptr)
        entry = search_evar(name, genv_table, genv_count);
    if (entry == nullptr)
        return -5;
    if (value != nullptr && entry->maximum > 0 && static_cast<int>(strlen(value)) > entry->maximum)
        return -4;
    // With a maximum of -1 the entry keeps no text: any non-null value is stored as empty.
    if (value != nullptr && entry->maximum == -1)
        value = "";
    if (value == nullptr) {
        if (entry->value != genv_empty)
            free(entry->value);
        entry->value = nullptr;
        return 0;
    }
    // An equal value keeps the old storage, so pointers handed out earlier stay valid.
    if (entry->value != nullptr && strcmp(entry->value, value) == 0)
        return 0;
    char *copy = genv_empty;
    if (*value != '\0' && (copy = dbb_strdup(value)) == nullptr)
        return -2;
    if (entry->value != genv_empty)
        free(entry->value);
    entry->value = copy;
    return 0;
}

int gputenv(const char *name, const char *value)
{
    if (value == nullptr)
        value = "";
    // The extra 2 are the equals sign and the NUL: TZ and UTC need 2 + 3 + 2 = 7 bytes.
    size_t n = strlen(name) + strlen(value) + 2;
    char *text = static_cast<char *>(dbb_malloc(n));
    if (text == nullptr)
        return -2;
    snprintf(text, n, "%s=%s", name, value);
    /* The environment keeps the text; the one it replaces is ours to free. */
    if (putenv(text) != 0) {
        free(text);
        return -2;
    }
    if (genv_put_texts == nullptr)
        genv_put_texts = new std::map<std::string, char *>;
    // The earlier text may be freed now that putenv has switched the environment to the new one. A
    // name seen for the first time starts with a null slot, which free ignores.
    char *&slot = (*genv_put_texts)[name];
    free(slot);
    slot = text;
    return 0;
}

int gfeputenv(const char *name, const char *value)
{
    return gputenv(name, value);
}

// Takes effect when greadenv next builds the table, so call it before the first lookup or after
// gFreeEVars. The rows end at a null name and must outlive the table, which borrows their names.
const EnvDefault *gsetudenv(const EnvDefault *rows)
{
    genv_udrows = rows;
    return rows;
}

// The next lookup builds the table again from the defaults and files. Pointers to table values
// taken before this call are invalid after it.
int gFreeEVars(void)
{
    int count = genv_count;
    if (genv_table != nullptr)
        genv_free_table(genv_table, genv_count);
    genv_table = nullptr;
    genv_count = 0;
    return count;
}

// A line is a name, blanks, and the rest as the value: a line with DBDATE, three spaces and DMY4/
// sets DBDATE to DMY4/. Trailing blanks stay in the value, and a line that starts with a blank has
// no name and is skipped.
int genv_read_config(FILE *stream, const char *path, GNameList *ignore, int *sets)
{
    std::string line;
    int lineno = 0;
    int answer = 0;
    for (;;) {
        line.clear();
        int c;
        bool complete = false;
        while ((c = getc(stream)) != EOF) {
            // getc returns an int, so the byte 0xFF is distinct from EOF; here it ends the reading
            // as well.
            if (c == 0xFF)
                return answer;
            if (c == '\n') {
                complete = true;
                break;
            }
            line.push_back(static_cast<char>(c));
        }
        // Text after the last newline is not applied.
        if (!complete)
            return answer;
        ++lineno;
        if (line.empty() || line[0] == '#')
            continue;
        /* A NUL inside the line ends its text. */
        line.resize(strlen(line.c_str()));
        size_t end = 0;
        while (end < line.size() && !genv_is_blank(static_cast<unsigned char>(line[end])))
            ++end;
        size_t vstart = end;
        while (vstart < line.size() && genv_is_blank(static_cast<unsigned char>(line[vstart])))
            ++vstart;
        std::string name = line.substr(0, end);
        std::string value = line.substr(vstart);
        if (name.empty())
            continue;
        if (ignore != nullptr && _gsrchnamelist(ignore, name.c_str()) >= 0)
            continue;
        int flag = -1;
        if (name == "LANG")
            flag = 2;
        else if (name == "DBNLS")
            flag = 1;
        for (const LocVar &v : genv_locvars)
            if (name == v.name)
                flag = v.flag;
        int r;
        if (flag >= 0) {
            // An empty locale setting is ignored, so the earlier value stays and no bit is set.
            if (value.empty())
                continue;
            r = ginsenv(name.c_str(), value.c_str(), nullptr);
            // The bits record what a file really set, and genv_nls_step relies on them. DBNLS
            // counts with the values 1 and 2 alone.
            if (r == 0 && (flag != 1 || value == "1" || value == "2"))
                *sets |= flag;
        } else {
            r = ginsenv(name.c_str(), value.c_str(), nullptr);
        }
        if (r == -4)
            tqz_log_envvar_error_fp(nullptr, name.c_str(), -1, 0, path, lineno, r);
        // An overlong value has been reported and ends this file with -4, which greadenv accepts.
        // An unknown name (-5) does not stop the reading.
        if (r != 0 && r != -5)
            return r;
        answer = r == -5 ? -4 : 0;
    }
}

int greadenv(void)
{
    if (CheckOsInit() == nullptr && ostcb == nullptr)
        return -2;
    if (genv_table != nullptr)
        return 0;
    GNameList *ignore = _ginitnamelist();
    if (ignore == nullptr)
        return -2;
    int count = Num_DVals;
    int extra = 0;
    while (genv_udrows != nullptr && genv_udrows[extra].name != nullptr)
        ++extra;
    EnvVar *table = static_cast<EnvVar *>(dbb_calloc(static_cast<size_t>(count + extra), sizeof(EnvVar)));
    /* Out of memory here fails the lookup (-2) instead of ending the process. */
    auto fail = [&](int code) {
        // The lambda sees count by reference, and the loops below lower or raise it so that the
        // cleanup stops at the last entry they touched.
        if (table != nullptr)
            genv_free_table(table, count);
        _gfreenamelist(ignore);
        genv_table = nullptr;
        genv_count = 0;
        gerrno = code;
        return code;
    };
    if (table == nullptr)
        return fail(-2);
    for (int i = 0; i < Num_DVals; ++i) {
        table[i].name = dbb_strdup(Qwv_DVals[i].name);
        table[i].row = i;
        table[i].maximum = Qwv_DVals[i].maximum;
        if (table[i].name == nullptr || ginsenv(table[i].name, Qwv_DVals[i].dflt, &table[i]) != 0) {
            count = i + 1;
            return fail(-2);
        }
    }
    for (int i = 0; i < extra; ++i) {
        EnvVar &e = table[Num_DVals + i];
        e.name = const_cast<char *>(genv_udrows[i].name);
        e.row = -1;
        e.maximum = genv_udrows[i].maximum;
        count = Num_DVals + i + 1;
        if (int r = ginsenv(e.name, genv_udrows[i].dflt, &e); r != 0)
            return fail(r);
    }
    // The table is published before the files are read, because genv_read_config calls ginsenv
    // without an entry and that searches genv_table.
    genv_table = table;
    genv_count = count;

    if (const char *list = getenv("ENVIGNORE"); list != nullptr) {
        std::string all(list);
        size_t pos = 0;
        // LANG::DBNLS adds LANG and DBNLS and skips the empty piece between them. The last piece
        // moves pos past the end, which stops the loop.
        while (pos <= all.size()) {
            size_t colon = all.find(':', pos);
            if (colon == std::string::npos)
                colon = all.size();
            std::string piece = all.substr(pos, colon - pos);
            if (!piece.empty() && _gaddnamelist(ignore, piece.c_str()) < 0)
                return fail(-2);
            pos = colon + 1;
        }
    }

    int sets = 0;
    char *sys_path = gbldpath(genv_product_dir(), "etc/tessaron.rc", nullptr);
    if (sys_path == nullptr)
        return fail(-2);
    int answer = genv_read_file(sys_path, ignore, &sets);
    free(sys_path);
    if (answer != 0 && answer != -4) {
        _gfreenamelist(ignore);
        return -2;
    }
    // The user's file is read second, so its settings replace those of the system file.
    char *home = ggethomepath();
    if (home != nullptr) {
        char *user_path = gbldpath(home, ".tessaron", nullptr);
        free(home);
        if (user_path == nullptr)
            return fail(-2);
        answer = genv_read_file(user_path, ignore, &sets);
        free(user_path);
    } else {
        answer = 0;
    }
    if (answer == 0 || answer == -4) {
        // A DBNLS of 1 or 2 in the environment turns the locale step on even if no file mentions
        // it. The step runs last because it needs the bits gathered from both files.
        const char *nls = getenv("DBNLS");
        if (nls != nullptr && (strcmp(nls, "1") == 0 || strcmp(nls, "2") == 0))
            sets |= 1;
        if (sets & 1) {
            answer = genv_nls_step(sets);
        }
    }
    _gfreenamelist(ignore);
    return answer;
}

void tqz_log_envvar_error_fp(FILE *stream, const char *name, int row, int maximum,
                             const char *path, int line, int status)
{
    if (stream == nullptr)
        stream = stderr;
    // A maximum below 1 is looked up, first by row and then by name; -1 is printed when neither
    // matches.
    if (maximum < 1) {
        if (row >= 0 && row < Num_DVals) {
            maximum = Qwv_DVals[row].maximum;
        } else {
            maximum = -1;
            for (int i = 0; name != nullptr && i < Num_DVals; ++i)
                if (strcmp(Qwv_DVals[i].name, name) == 0)
                    maximum = Qwv_DVals[i].maximum;
        }
    }
    fprintf(stream, "WARNING: \n");
    fflush(stream);
    fprintf(stream, "Environment variable %s is too long (maximum is %d characters).\n",
            name == nullptr ? "(Unknown)" : name, maximum);
    fflush(stream);
    if (path != nullptr) {
        fprintf(stream, "File: %s, line: %d, status: %d.\n", path, line, status);
        fflush(stream);
    }
}

const char *tqz_log_envvar_error_mt_log(const char *name, int row, int maximum,
                                        const char *path, int line, int status)
{
    tqz_log_envvar_error_fp(stderr, name, row, maximum, path, line, status);
    return name;
}

int OS_setlang(const char *name, const char *value)
{
    if (name == nullptr)
        return 0;
    if (strcmp(name, "LC_COLLATE") == 0) {
        int err = 0;
        _osetcollate(value, &err);
        // The value is recorded after _osetcollate reports no error, so after a failure
        // OS_resetlang still sees a difference and tries again.
        if (err != 0)
            return err;
        genv_save(os_lc_collate, value);
        return 0;
    }
    if (strcmp(name, "LC_CTYPE") == 0) {
        genv_save(os_lc_ctype, value);
        return rldnlsctype(value);
    }
    if (strcmp(name, "DBNLS") == 0)
        genv_save(os_dbnls, value);
    return 0;
}

// With install 0 the current values are just recorded. Otherwise a category is set again when its
// value differs from the recorded one, and the first failure is returned.
int OS_resetlang(int install)
{
    const char *nls = idx_ggetenv("DBNLS", ROW_DBNLS);
    genv_save(os_dbnls, nls == nullptr ? "0" : nls);
    const char *ctype = idx_ggetenv("LC_CTYPE", 238);
    const char *collate = idx_ggetenv("LC_COLLATE", 237);
    if (!install) {
        genv_save(os_lc_ctype, ctype);
        genv_save(os_lc_collate, collate);
        return 0;
    }
    if (ctype != nullptr && strcmp(ctype, os_lc_ctype) != 0)
        if (int r = OS_setlang("LC_CTYPE", ctype); r != 0)
            return r;
    if (collate != nullptr && strcmp(collate, os_lc_collate) != 0)
        if (int r = OS_setlang("LC_COLLATE", collate); r != 0)
            return r;
    return 0;
}

// Any name other than LC_CTYPE and DBNLS, null included, gives the collation value.
const char *OS_getlangvar(const char *name)
{
    if (name != nullptr && strcmp(name, "LC_CTYPE") == 0)
        return os_lc_ctype;
    if (name != nullptr && strcmp(name, "DBNLS") == 0)
        return os_dbnls;
    return os_lc_collate;
}

int OS_IsDbEnvSet(void)
{
    return os_lc_ctype[0] != '\0' ? 1 : 0;
}

int _os_clr_env(void)
{
    // putenv keeps the pointer it is given, so these texts must be static and not on the stack.
    static char dbnls[] = "DBNLS=0";
    static char dbmoney[] = "DBMONEY=$.";
    static char dbdate[] = "DBDATE=MDY4/";
    static char dbpath[] = "DBPATH=.";
    putenv(dbnls);
    putenv(dbmoney);
    putenv(dbdate);
    return putenv(dbpath);
}

GNameList *_ginitnamelist(void)
{
    GNameList *list = static_cast<GNameList *>(dbb_malloc(sizeof(GNameList)));
    if (list == nullptr)
        return nullptr;
    list->names = static_cast<char **>(dbb_calloc(16, sizeof(char *)));
    if (list->names == nullptr) {
        free(list);
        return nullptr;
    }
    list->count = 0;
    list->capacity = 16;
    return list;
}

// Copies the name and returns its index, so the first name gives 0 and a failure is negative. The
// 17th name finds count equal to capacity at 16 and grows the list to 32.
int _gaddnamelist(GNameList *list, const char *name)
{
    if (list->count == list->capacity) {
        char **grown = static_cast<char **>(
            dbb_realloc(list->names, sizeof(char *) * static_cast<size_t>(list->capacity + 16)));
        if (grown == nullptr) {
            // The names are released, but the list itself remains for the caller to pass to
            // _gfreenamelist; with count 0 no name is freed twice.
            for (int i = 0; i < list->count; ++i)
                free(list->names[i]);
            list->count = 0;
            list->capacity = 0;
            return -1;
        }
        list->names = grown;
        list->capacity += 16;
    }
    char *copy = dbb_strdup(name);
    if (copy == nullptr)
        return -1;
    list->names[list->count] = copy;
    return list->count++;
}

int _gsrchnamelist(GNameList *list, const char *name)
{
    for (int i = 0; i < list->count; ++i)
        if (strcmp(list->names[i], name) == 0)
            return i;
    return -1;
}

void _gfreenamelist(GNameList *list)
{
    if (list == nullptr)
        return;
    for (int i = 0; i < list->count; ++i)
        free(list->names[i]);
    free(list->names);
    free(list);
}

} // extern "C"
