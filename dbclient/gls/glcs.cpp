/*
 * glcs.cpp - the code-set registry, its cache and the built-in rows; the parsing of
 * locale specifications and the file names made from them; CCSIDs and aliases.
 */
#define QVD_SRC "dbclient/gls/glcs"
#include "gls/glcs.h"

#include "gls/glext.h"
#include "gls/glutil.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

extern "C" {
// The row with a null name ends the table; gl_cs_name2cs_num walks the rows until it meets that
// row, so it must stay last.
const GlCannedRegistry gls_canned_registry[] = {
#define GL_CS(name, num) {name, num},
#include "gls/gl_registry.def"
#undef GL_CS
    {nullptr, 0},
};
// gl_cache_registry fills either this list, read from the registry file, or the array pointer
// below, which then points at the built-in rows. While both are null, gl_cs_name2cs_num reads the
// registry file at each lookup.
GlRegistryEntry *gls_registry_list_cache = nullptr;
const GlCannedRegistry *gls_registry_array_cache = nullptr;
}

namespace {

constexpr const char *GLCS_REGISTRY = "registry";

struct GlAlias {
    const char *alias;
    const char *spec;
};
// Keys are matched whole and by case in getalsloc, so a new alias must be spelled here exactly as
// callers will pass it. Several aliases may share one specification.
constexpr GlAlias glcs_aliastab[] = {
    {"ascii", "en_US.8859-1"}, {"gb", "zh_CN.gb"},         {"ksc1", "ko_KR.ksc"},
    {"ksc", "ko_KR.ksc"},      {"big5", "zh_TW.big5"},     {"sbig5", "zh_TW.sbig5"},
    {"ccdc", "zh_TW.ccdc"},    {"cccii", "zh_TW.cccii"},   {"8859-1", "en_US.8859-1"},
    {"gb2312", "zh_CN.gb"},    {"ks5601", "ko_KR.ksc"},    {"jis208", "ja_JP.ujis"},
    {"sjis208", "ja_JP.sjis"}, {"sjis", "ja_JP.sjis"},     {"ujis", "ja_JP.ujis"},
};

struct GlCcsid {
    uint16_t cs;
    uint32_t big, little; // the CCSID on a big- and on a little-endian machine
};
// Code sets with numbers below GL_CS_BAD need no row, since both conversions hand such numbers
// through unchanged. Only 0xe005 and 0xe030 have a CCSID that depends on byte order.
constexpr GlCcsid glcs_ccsids[] = {
    {0xe005, 1200, 1202}, {0xe006, 943, 943},   {0xe007, 33722, 33722}, {0xe008, 950, 950},
    {0xe00c, 949, 949},   {0xe00d, 1383, 1383}, {0xe01c, 1208, 1208},   {0xe01d, 874, 874},
    {0xe01f, 964, 964},   {0xe026, 878, 878},   {0xe029, 1051, 1051},   {0xe02c, 848, 848},
    {0xe02f, 923, 923},   {0xe030, 1232, 1234},
};

struct GlCategoryName {
    const char *name;
    int id;
};
// These ids run from 1 to 6 and index seen[7] in glcs_clauses, so a further category needs a
// larger array. They are not the category numbers that gl_lc_spec2category takes.
constexpr GlCategoryName glcs_categories[] = {
    {"GL_CTYPE", 1}, {"GL_COLLATE", 2}, {"GL_TIME", 3}, {"GL_MONETARY", 4}, {"GL_NUMERIC", 5}, {"GL_MESSAGES", 6},
};

// Accepts 0x21 to 0x7e whatever the C locale is. Space, control characters, bytes above 0x7e and
// EOF fall outside, which is how a name ends both in the registry and in a specification.
bool glcs_graphic(int c)
{
    return c > 0x20 && c < 0x7f;
}

// ASCII ranges rather than isalpha, so that the result does not change with the C locale.
bool glcs_letter(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Stores 1 in two bytes and looks at the lower address: 00 01 means big-endian, 01 00
// little-endian.
bool glcs_big_endian()
{
    uint16_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first == 0;
}

// 0 and the number; 1 when the file ends right after the digits; -1 when no number.
int glcs_next_num(FILE *fp, uint16_t *num)
{
    int c;
    while ((c = getc(fp)) != EOF && isspace(c))
        ;
    if (c == EOF || !isdigit(c))
        return -1;
    uint16_t v = 0;
    while (c != EOF && isdigit(c)) {
        v = static_cast<uint16_t>(v * 10 + (c - '0'));
        c = getc(fp);
    }
    *num = v;
    if (c == EOF)
        return 1;
    // The character after the digits may be the newline that glcs_skip_line looks for. Were it not
    // put back, the skip would run to the end of the following line and lose that entry.
    ungetc(c, fp);
    return 0;
}

// Reads to and including the next newline; false when the file ends first.
bool glcs_skip_line(FILE *fp)
{
    int c;
    while ((c = getc(fp)) != EOF)
        if (c == '\n')
            return true;
    return false;
}

// A null or empty path means the default registry, found by a search along the handle's path.
FILE *glcs_open_registry(void *handle, const char *path)
{
    if (path != nullptr && *path != '\0')
        return fopen(path, "r");
    return gl_path_search_no_ext(handle, GLCS_REGISTRY, GL_KIND_CM, GL_VERS_CM);
}

// Keeps an out-of-memory error already recorded by the search, so that it is not reported as a
// missing registry.
void glcs_cant_open(void *handle)
{
    if (_gl_get_errno(handle) != GL_ERR_NOMEM)
        _gl_set_errno(handle, GL_ERR_NOREGISTRY);
}

// Looks a lower-case key up in the registry file itself.
uint16_t glcs_search_file(void *handle, const char *key, const char *path, bool *found)
{
    *found = false;
    FILE *fp = glcs_open_registry(handle, path);
    if (fp == nullptr) {
        glcs_cant_open(handle);
        *found = true; // a failure, not a miss
        return GL_CS_BAD;
    }
    char name[GL_CS_NAME_SIZE];
    // The reader lower-cases each name and the caller has lower-cased the key, so a plain strcmp
    // ignores case.
    while (_gl_next_cs_name_from_registry(fp, name, sizeof name)) {
        if (strcmp(name, key) == 0) {
            uint16_t num = 0;
            int rc = glcs_next_num(fp, &num);
            fclose(fp);
            *found = true;
            // Here a number that ends the file without a newline counts as a damaged registry,
            // while gl_cache_registry accepts such a last entry.
            if (rc != 0) {
                _gl_set_errno(handle, GL_ERR_BADREGISTRY);
                return GL_CS_BAD;
            }
            return num;
        }
        if (!glcs_skip_line(fp)) {
            fclose(fp);
            *found = true;
            _gl_set_errno(handle, GL_ERR_BADREGISTRY);
            return GL_CS_BAD;
        }
    }
    // End of the names without a match: found stays false, so gl_cs_name2cs_num goes on to try the
    // key as a decimal number.
    fclose(fp);
    return GL_CS_BAD;
}

// Writes five bytes, four digits and a NUL; 819 gives "0333". _gl_is_xopen_spec then writes the
// modifier or extension over the NUL.
void glcs_hex4(char *out, uint16_t v)
{
    snprintf(out, 5, "%04x", v);
}

// The clause parser shared by the code-set and file-name builders. In `fname` mode
// the output gets the category names, separators and file names; `need_trailing`
// requires " ; " after every clause, the last included.
int glcs_clauses(void *handle, const char *spec, char *out, const char *path,
                    const char *prefix, bool need_trailing, uint16_t *cs_out)
{
    // With a null out the clauses are only checked, and scratch takes the file name that
    // _gl_is_xopen_spec must write somewhere; each clause starts again at its beginning. Otherwise
    // d moves through out, which the caller must size for the names, separators and any prefixes.
    const char *r = spec;
    char scratch[GL_SPEC_MAX + 64];
    char *d = out != nullptr ? out : scratch;
    bool seen[7] = {};
    uint16_t first_cs = GL_CS_BAD;
    for (;;) {
        int len = 0;
        int cat = _gl_is_category(r, &len);
        // An unknown category and a repeated one are both refused; the order of the categories is
        // free.
        if (cat == 0 || seen[cat])
            return -1;
        seen[cat] = true;
        if (out != nullptr)
            memcpy(d, r, len), d += len;
        r += len;
        if (strncmp(r, " = ", 3) != 0)
            return -1;
        r += 3;
        if (out != nullptr) {
            memcpy(d, " = ", 3), d += 3;
            // The prefix goes before each file name, closed by a 0xff byte. gl_lc_spec2msg_dname
            // relies on that byte to find where the file name starts.
            if (prefix != nullptr) {
                size_t pl = strlen(prefix);
                memcpy(d, prefix, pl);
                d += pl;
                *d++ = '\xff';
            }
        }
        char *dd = out != nullptr ? d : scratch;
        uint16_t cs = GL_CS_BAD;
        if (!_gl_is_xopen_spec(handle, &r, &dd, &cs, path))
            return -1;
        if (out != nullptr)
            d = dd;
        // The first clause sets the code set and the later ones must agree with it, so one
        // specification cannot mix code sets. The comparison is by number, so two names for the
        // same number are accepted.
        if (first_cs == GL_CS_BAD)
            first_cs = cs;
        else if (cs != first_cs)
            return -1;
        // Without need_trailing the text may end straight after a clause. A final " ; " is
        // accepted in both modes and, when there is an output, copied to it.
        if (*r == '\0' && !need_trailing)
            break;
        if (strncmp(r, " ; ", 3) != 0)
            return -1;
        r += 3;
        if (out != nullptr)
            memcpy(d, " ; ", 3), d += 3;
        if (*r == '\0')
            break;
    }
    if (out != nullptr)
        *d = '\0';
    *cs_out = first_cs;
    return 0;
}

// Takes at most GL_SPEC_MAX bytes and drops the rest without an error. strnlen also keeps the read
// within that limit when the text has no NUL.
std::string glcs_cut(const char *spec)
{
    return std::string(spec, strnlen(spec, GL_SPEC_MAX));
}

} // namespace

// Gives the next name in lower case, skipping blank space and comment lines. The result is 0 at
// the end of the file, but also for a name that does not fit in buf and for one that the file ends
// right after; the callers stop reading in each case.
extern "C" int _gl_next_cs_name_from_registry(FILE *fp, char *buf, int size)
{
    int c;
    for (;;) {
        while ((c = getc(fp)) != EOF && isspace(c))
            ;
        if (c != '#')
            break;
        if (!glcs_skip_line(fp))
            return 0;
    }
    if (c == EOF || size < 2)
        return 0;
    int n = 0;
    while (c != EOF && glcs_graphic(c)) {
        if (n >= size - 1)
            return 0;
        buf[n++] = static_cast<char>(tolower(c));
        c = getc(fp);
    }
    if (c == EOF)
        return 0;
    buf[n] = '\0';
    // The character that ended the name goes back because it may be the newline, which
    // glcs_skip_line still has to find on this line.
    ungetc(c, fp);
    return 1;
}

// Frees each node with its name, and returns null so that the caller can clear its pointer in the
// same statement. The next pointer is read before the node is freed.
extern "C" GlRegistryEntry *_gl_free_registry_list(GlRegistryEntry *list)
{
    while (list != nullptr) {
        GlRegistryEntry *next = list->next;
        free(list->name);
        free(list);
        list = next;
    }
    return nullptr;
}

// Only the list is owned memory. The array pointer refers to the static built-in table and is just
// dropped, after which lookups read the registry file again.
extern "C" void gl_free_registry_cache(void)
{
    gls_registry_list_cache = _gl_free_registry_list(gls_registry_list_cache);
    gls_registry_array_cache = nullptr;
}

// Drops the old cache, then loads the registry file into the list. If the file cannot be opened,
// memory runs out or an entry has no number, the error is set and the built-in rows are used
// instead, so lookups keep working after a failure. A file that yields no entries leaves both
// caches null.
extern "C" void gl_cache_registry(void *handle, const char *path)
{
    gl_free_registry_cache();
    FILE *fp = glcs_open_registry(handle, path);
    if (fp == nullptr) {
        _gl_set_errno(handle, GL_ERR_NOREGISTRY);
        gls_registry_array_cache = gls_canned_registry;
        return;
    }
    GlRegistryEntry *head = nullptr;
    // tail points at the link to fill next, first head and then the last node's next, so entries
    // keep the file's order without a special case for the first. With duplicate names the earlier
    // entry is found first, as in a direct file search.
    GlRegistryEntry **tail = &head;
    char name[GL_CS_NAME_SIZE];
    int32_t fail = 0;
    while (_gl_next_cs_name_from_registry(fp, name, sizeof name)) {
        GlRegistryEntry *e = static_cast<GlRegistryEntry *>(malloc(sizeof *e));
        char *copy = static_cast<char *>(malloc(GL_CS_NAME_SIZE));
        // Either allocation may have failed; free accepts null, so both can be released without
        // asking which.
        if (e == nullptr || copy == nullptr) {
            free(e);
            free(copy);
            fail = GL_ERR_NOMEM;
            break;
        }
        memcpy(copy, name, GL_CS_NAME_SIZE);
        uint16_t num = 0;
        int rc = glcs_next_num(fp, &num);
        if (rc < 0) {
            free(e);
            free(copy);
            fail = GL_ERR_BADREGISTRY;
            break;
        }
        *e = GlRegistryEntry{copy, num, nullptr};
        *tail = e;
        tail = &e->next;
        if (rc == 1 || !glcs_skip_line(fp))
            break; // the last line ends without a newline
    }
    fclose(fp);
    if (fail != 0) {
        // A partly read list is thrown away, so lookups use either the whole file or the built-in
        // rows and not a mixture.
        _gl_free_registry_list(head);
        _gl_set_errno(handle, fail);
        gls_registry_array_cache = gls_canned_registry;
        return;
    }
    gls_registry_list_cache = head;
}

// Looks the name up without regard to case in the list, else the built-in rows, else the file;
// path matters only in the last case. A name not found there may still be a decimal number. Names
// are cut to GL_CS_NAME_SIZE - 1 characters before the comparison.
extern "C" uint16_t gl_cs_name2cs_num(void *handle, const char *name, const char *path)
{
    char key[GL_CS_NAME_SIZE];
    size_t n = 0;
    for (; n < GL_CS_NAME_SIZE - 1 && name[n] != '\0'; n++)
        key[n] = static_cast<char>(tolower(static_cast<unsigned char>(name[n])));
    key[n] = '\0';
    if (gls_registry_list_cache != nullptr) {
        for (const GlRegistryEntry *e = gls_registry_list_cache; e != nullptr; e = e->next)
            if (strcmp(e->name, key) == 0)
                return static_cast<uint16_t>(e->num);
    } else if (gls_registry_array_cache != nullptr) {
        for (const GlCannedRegistry *e = gls_registry_array_cache; e->name != nullptr; e++)
            if (strcmp(e->name, key) == 0)
                return static_cast<uint16_t>(e->num);
    } else {
        bool done = false;
        uint16_t cs = glcs_search_file(handle, key, path, &done);
        // done is also true when the file could not be opened or is damaged. The error is already
        // set then, and the key must not go on to be tried as a number.
        if (done)
            return cs;
    }
    // The registry comes first, so a name made of digits can be given another number there. Only
    // up to five digits are converted: "65535" passes, "65536" fails the range check, and "000819"
    // is refused for its length, which also keeps strtol from overflowing.
    if (n > 0 && strspn(key, "0123456789") == n) {
        long v = n <= 5 ? strtol(key, nullptr, 10) : 65536;
        if (v <= 65535)
            return static_cast<uint16_t>(v);
    }
    _gl_set_errno(handle, GL_ERR_BADSPEC);
    return GL_CS_BAD;
}

// Parses ll_TT.codeset[@mod] at *in and writes the matching file name at *out. If the registry
// gives 819, "en_US.8859-1@abcd" becomes "en_us/0333abcd.lco". Every failure returns before
// anything is written, so *in, *out and *cs change only on success. The text may go on after the
// specification; the caller checks what follows.
extern "C" int _gl_is_xopen_spec(void *handle, const char **in, char **out, uint16_t *cs,
                                 const char *path)
{
    const char *r = *in;
    char *d = *out;
    // The tests run left to right and stop at the first mismatch, so a string that ends early is
    // not read past its NUL.
    if (!glcs_letter(r[0]) || !glcs_letter(r[1]) || r[2] != '_' || !glcs_letter(r[3]) ||
        !glcs_letter(r[4]) || r[5] != '.')
        return 0;
    char head[6] = {static_cast<char>(tolower(r[0])), static_cast<char>(tolower(r[1])), '_',
                    static_cast<char>(tolower(r[3])), static_cast<char>(tolower(r[4])), '/'};
    r += 6;
    char name[GL_CS_NAME_SIZE];
    int n = 0;
    // The registry reader takes a leading '#' as a comment, so no entry could have such a name.
    if (*r == '#')
        return 0;
    while (glcs_graphic(static_cast<unsigned char>(*r)) && *r != '@') {
        if (n >= GL_CS_NAME_SIZE - 1)
            return 0;
        name[n++] = *r++;
    }
    if (n == 0)
        return 0;
    name[n] = '\0';
    uint16_t num = gl_cs_name2cs_num(handle, name, path);
    if (num == GL_CS_BAD)
        return 0;
    char mod[5];
    int m = 0;
    bool has_mod = *r == '@';
    if (has_mod) {
        r++;
        while (isalnum(static_cast<unsigned char>(*r))) {
            if (m >= 4)
                return 0;
            mod[m++] = *r++;
        }
    }
    memcpy(d, head, 6);
    d += 6;
    glcs_hex4(d, num);
    d += 4;
    memcpy(d, mod, m);
    d += m;
    // *out ends up just past the extension, and a terminating NUL is not promised. A caller that
    // reads the name puts one there itself, as gl_lc_spec2lc_fname does; glcs_clauses writes on
    // from that point.
    memcpy(d, ".lco", has_mod ? 4 : 5);
    d += 4;
    *in = r;
    *out = d;
    *cs = num;
    return 1;
}

// Matches a category name at the start of text and ignores what follows, so callers that need the
// whole clause check for " = " after len characters. No name is the beginning of another, so the
// table's order does not matter.
extern "C" int _gl_is_category(const char *text, int *len)
{
    for (const GlCategoryName &c : glcs_categories) {
        size_t n = strlen(c.name);
        if (strncmp(text, c.name, n) == 0) {
            if (len != nullptr)
                *len = static_cast<int>(n);
            return c.id;
        }
    }
    return 0;
}

// Accepts a full specification, a plain code-set name or number, or the form with categories. A
// failed parse leaves r at the start, so the whole text is then looked up as a code-set name.
extern "C" uint16_t gl_lc_spec2cs_num(void *handle, const char *spec, const char *path)
{
    std::string work = glcs_cut(spec);
    uint16_t cs = GL_CS_BAD;
    if (_gl_is_category(work.c_str(), nullptr) == 0) {
        const char *r = work.c_str();
        char scratch[GL_SPEC_MAX + 64];
        char *d = scratch;
        if (_gl_is_xopen_spec(handle, &r, &d, &cs, path) && *r == '\0')
            return cs;
        return gl_cs_name2cs_num(handle, r, path);
    }
    // Here the form with categories must end in " ; ", which gl_lc_spec2lc_fname leaves optional.
    if (glcs_clauses(handle, work.c_str(), nullptr, path, nullptr, true, &cs) != 0) {
        _gl_set_errno(handle, GL_ERR_BADSPEC);
        return GL_CS_BAD;
    }
    return cs;
}

// A single specification becomes one file name, and prefix is not used for it. The form with
// categories becomes a list with the same keys and separators, each file name preceded by the
// prefix if there is one.
extern "C" int gl_lc_spec2lc_fname(void *handle, const char *spec, char *out, const char *path,
                                   const char *prefix)
{
    std::string work = glcs_cut(spec);
    uint16_t cs = GL_CS_BAD;
    if (_gl_is_category(work.c_str(), nullptr) == 0) {
        const char *r = work.c_str();
        char *d = out;
        if (_gl_is_xopen_spec(handle, &r, &d, &cs, path) && *r == '\0') {
            *d = '\0';
            return 0;
        }
    } else if (glcs_clauses(handle, work.c_str(), out, path, prefix, false, &cs) == 0) {
        return 0;
    }
    _gl_set_errno(handle, GL_ERR_BADSPEC);
    return -1;
}

// Builds the file names first and then picks the one for GL_MESSAGES, or the only one when no
// categories were given. The result is cut to GL_MSG_DNAME_LEN bytes, so out needs room for one
// more.
extern "C" int gl_lc_spec2msg_dname(void *handle, const char *spec, char *out, const char *path,
                                    const char *prefix)
{
    char fname[4 * (GL_SPEC_MAX + 64)];
    if (gl_lc_spec2lc_fname(handle, spec, fname, path, prefix) != 0)
        return -1;
    const char *from = fname;
    if (_gl_is_category(fname, nullptr) != 0) {
        const char *m = strstr(fname, "GL_MESSAGES = ");
        if (m == nullptr) {
            _gl_set_errno(handle, GL_ERR_BADSPEC);
            return -1;
        }
        from = m + strlen("GL_MESSAGES = ");
        if (prefix != nullptr) {
            const char *ff = strchr(from, '\xff');
            if (ff != nullptr)
                from = ff + 1;
        }
    }
    memcpy(out, from, GL_MSG_DNAME_LEN);
    out[GL_MSG_DNAME_LEN] = '\0';
    return 0;
}

extern "C" int gl_cs_nums2cv_fname(void *handle, uint16_t target, uint16_t source, char *out,
                                   const char *prefix)
{
    char *d = out;
    if (prefix != nullptr) {
        size_t n = strlen(prefix);
        memcpy(d, prefix, n);
        d += n;
        *d++ = '\xff';
    }
    // Eight hex digits, ".cvo" and the NUL make 13 bytes. Target comes before source: target 819
    // and source 1208 give "033304b8.cvo".
    snprintf(d, 13, "%04x%04x.cvo", target, source);
    return 0;
}

// For 0xe005 the answer is 1200 on a big-endian machine and 1202 on a little-endian one. A number
// from GL_CS_BAD upward that has no row gives 0.
extern "C" uint32_t gl_cs_nums2ccsid(void *, uint16_t cs)
{
    if (cs < GL_CS_BAD)
        return cs;
    bool big = glcs_big_endian();
    for (const GlCcsid &c : glcs_ccsids)
        if (c.cs == cs)
            return big ? c.big : c.little;
    return 0;
}

// The reverse lookup: 1208 gives 0xe01c, and a CCSID without a row is its own code-set number.
// Values from GL_CS_BAD upward give 0, since they would clash with the numbers that need the
// table.
extern "C" uint16_t gl_ccsid2cs_nums(void *, uint32_t ccsid)
{
    if (ccsid >= GL_CS_BAD)
        return 0;
    bool big = glcs_big_endian();
    for (const GlCcsid &c : glcs_ccsids)
        if ((big ? c.big : c.little) == ccsid)
            return c.cs;
    return static_cast<uint16_t>(ccsid);
}

// Returns a static string that the caller must not free, or null for an unknown alias.
extern "C" const char *getalsloc(const char *alias)
{
    if (alias == nullptr)
        return nullptr;
    for (const GlAlias &a : glcs_aliastab)
        if (strcmp(a.alias, alias) == 0)
            return a.spec;
    return nullptr;
}

// ---- Locale-name grammar ------------------------------------------------------------

extern "C" int gl_lc_fname2lc_pieces(void *err, const char *fname, char *lltt, char *cs, char *mod);
// This prototype and the one above are written out by hand. C linkage does not carry parameter
// types, so a change to either definition must be repeated here or it will still link with the
// wrong arguments.
extern "C" int gl_lc_pieces2lc_spec(void *err, const char *lltt, const char *cs, const char *mod, char *out);

namespace {

// The category keys in the order of the long form (category numbers 2 to 7).
const char *const glcs_long_keys[6] = {"GL_CTYPE", "GL_COLLATE", "GL_NUMERIC", "GL_MONETARY", "GL_TIME", "GL_MESSAGES"};

// key is empty for a specification given without a category; the functions below use that to tell
// the two forms apart.
struct GlClause {
    std::string key;
    std::string spec;
};

// Syntax of one X/Open specification at p: ll_TT[.codeset][@mod]; the end position or null.
const char *glcs_xopen_syntax(const char *p)
{
    if (!glcs_letter(p[0]) || !glcs_letter(p[1]) || p[2] != '_' || !glcs_letter(p[3]) || !glcs_letter(p[4]))
        return nullptr;
    p += 5;
    // The code set is optional here and its name is not looked up, unlike in _gl_is_xopen_spec,
    // which requires it and asks the registry.
    if (*p == '.') {
        int n = 0;
        for (p++; glcs_graphic(static_cast<unsigned char>(*p)) && *p != '@' && *p != ';'; p++)
            if (++n > GL_CS_NAME_SIZE - 1)
                return nullptr;
        if (n == 0)
            return nullptr;
    }
    if (*p == '@') {
        int n = 0;
        for (p++; isalnum(static_cast<unsigned char>(*p)); p++)
            if (++n > 4)
                return nullptr;
    }
    return p;
}

// Splits either form into clauses; a bare X/Open specification is one clause with no key.
bool glcs_split(const char *spec, std::vector<GlClause> *out)
{
    std::string work = glcs_cut(spec);
    const char *p = work.c_str();
    out->clear();
    if (_gl_is_category(p, nullptr) == 0) {
        const char *end = glcs_xopen_syntax(p);
        if (end == nullptr || *end != '\0')
            return false;
        out->push_back({"", p});
        return true;
    }
    while (*p != '\0') {
        int len = 0;
        if (_gl_is_category(p, &len) == 0 || strncmp(p + len, " = ", 3) != 0)
            return false;
        std::string key(p, len);
        // Refusing repeats means that six clauses must cover the six known categories, which
        // gl_lc_spec2lc_short relies on when it only counts them.
        for (const GlClause &c : *out)
            if (c.key == key)
                return false;
        p += len + 3;
        const char *end = glcs_xopen_syntax(p);
        if (end == nullptr)
            return false;
        out->push_back({key, std::string(p, end - p)});
        p = end;
        if (*p == '\0')
            break;
        if (strncmp(p, " ; ", 3) != 0)
            return false;
        p += 3;
    }
    // On success there is at least one clause, so callers may use c[0] without asking. A trailing
    // " ; " is accepted, as the loop then stops at the NUL.
    return !out->empty();
}

int glcs_bad(void *handle)
{
    _gl_set_errno(handle, GL_ERR_BADSPEC);
    return -1;
}

// Each out buffer passed to the functions below must hold GL_LC_FNAME_SIZE bytes; longer text is
// cut there.
void glcs_out(char *out, const std::string &s)
{
    snprintf(out, GL_LC_FNAME_SIZE, "%s", s.c_str());
}

// Lower-cases just the ll_TT part; the code set and modifier keep their spelling.
std::string glcs_lower_lltt(const std::string &spec)
{
    std::string s = spec;
    for (size_t i = 0; i < 5 && i < s.size(); i++)
        s[i] = static_cast<char>(tolower(static_cast<unsigned char>(s[i])));
    return s;
}

std::string glcs_join(const std::vector<std::string> &parts)
{
    std::string s;
    for (size_t i = 0; i < parts.size(); i++)
        s += (i > 0 ? " ; " : "") + parts[i];
    return s;
}

} // namespace

// Returns 0 for a well-formed specification and -1 otherwise. Only the syntax is checked, so an
// unknown code set passes.
extern "C" int gl_is_lc_spec(void *handle, const char *spec)
{
    std::vector<GlClause> c;
    return glcs_split(spec, &c) ? 0 : glcs_bad(handle);
}

// Repeats one specification for the six categories: "en_US.8859-1" gives "GL_CTYPE = en_us.8859-1
// ; GL_COLLATE = en_us.8859-1" and so on. The code set must be present and known, but its number
// is not used.
extern "C" int gl_lc_short2lc_long(void *handle, const char *spec, char *out)
{
    std::vector<GlClause> c;
    if (!glcs_split(spec, &c) || !c[0].key.empty())
        return glcs_bad(handle);
    const char *dot = strchr(c[0].spec.c_str(), '.');
    if (dot == nullptr)
        return glcs_bad(handle);
    std::string cs(dot + 1, strcspn(dot + 1, "@"));
    if (gl_cs_name2cs_num(handle, cs.c_str(), nullptr) == GL_CS_BAD)
        return glcs_bad(handle);
    std::vector<std::string> parts;
    for (const char *key : glcs_long_keys)
        parts.push_back(std::string(key) + " = " + glcs_lower_lltt(c[0].spec));
    glcs_out(out, glcs_join(parts));
    return 0;
}

// The six specifications must be equal apart from case; the first one's spelling is returned.
extern "C" int gl_lc_spec2lc_short(void *handle, const char *spec, char *out)
{
    std::vector<GlClause> c;
    if (!glcs_split(spec, &c) || c.size() != 6 || c[0].key.empty())
        return glcs_bad(handle);
    for (const GlClause &k : c)
        if (strcasecmp(k.spec.c_str(), c[0].spec.c_str()) != 0)
            return glcs_bad(handle);
    glcs_out(out, c[0].spec);
    return 0;
}

extern "C" int gl_lc_spec2category(void *handle, const char *spec, int cat, char *out)
{
    std::vector<GlClause> c;
    if (cat < 2 || cat > 7 || !glcs_split(spec, &c))
        return glcs_bad(handle);
    // cat - 2 turns the numbers 2 to 7 into an index, so 4 picks GL_NUMERIC. A specification
    // without categories has an empty key and therefore ends in the error.
    for (const GlClause &k : c)
        if (k.key == glcs_long_keys[cat - 2]) {
            glcs_out(out, k.spec);
            return 0;
        }
    return glcs_bad(handle);
}

// Normalizes by going to the file name and back, so that different names for one code-set number
// come out the same.
extern "C" int _gl_lc_short_spec2lc_short_norm(void *handle, const char *spec, char *out)
{
    char fname[GL_LC_FNAME_SIZE];
    const char *r = spec;
    char *d = fname;
    uint16_t cs = GL_CS_BAD;
    if (!_gl_is_xopen_spec(handle, &r, &d, &cs, nullptr) || *r != '\0')
        return glcs_bad(handle);
    *d = '\0';
    char lltt[8], csnum[8], mod[8];
    if (gl_lc_fname2lc_pieces(handle, fname, lltt, csnum, mod) != 0 ||
        gl_lc_pieces2lc_spec(handle, lltt, csnum, mod, out) != 0)
        return glcs_bad(handle);
    return 0;
}

extern "C" int gl_lc_spec2lc_norm(void *handle, const char *spec, char *out)
{
    std::vector<GlClause> c;
    if (!glcs_split(spec, &c))
        return glcs_bad(handle);
    std::vector<std::string> parts;
    for (const GlClause &k : c) {
        char norm[GL_LC_FNAME_SIZE];
        // The error cell has been set by the call, so only the result is passed on.
        if (_gl_lc_short_spec2lc_short_norm(handle, k.spec.c_str(), norm) != 0)
            return -1;
        parts.push_back(k.key.empty() ? norm : k.key + " = " + norm);
    }
    glcs_out(out, glcs_join(parts));
    return 0;
}

// Turns a list of file names back into specifications. The file must exist, in dir when that is
// given and the joined path is under 1024 bytes, else along the search path; it is opened only to
// prove this and nothing is read. The list must have six clauses.
extern "C" int gl_lc_fname2lc_spec(void *handle, const char *fnames, char *out, const char *dir)
{
    std::string work = glcs_cut(fnames);
    std::vector<std::string> parts;
    const char *p = work.c_str();
    while (*p != '\0') {
        int len = 0;
        if (_gl_is_category(p, &len) == 0 || strncmp(p + len, " = ", 3) != 0)
            return glcs_bad(handle);
        std::string key(p, len);
        p += len + 3;
        size_t n = strcspn(p, " ");
        std::string fname(p, n);
        p += n;
        FILE *fp = nullptr;
        if (dir != nullptr && strlen(dir) + 1 + fname.size() < 1024)
            fp = _gl_ext_fopen((std::string(dir) + "/" + fname).c_str(), "r");
        else
            fp = gl_path_search(handle, fname.c_str(), GL_KIND_LCO, GL_VERS_LCO);
        if (fp == nullptr)
            return glcs_bad(handle);
        _gl_ext_fclose(fp);
        char lltt[8], cs[8], mod[8], spec[32];
        if (gl_lc_fname2lc_pieces(handle, fname.c_str(), lltt, cs, mod) != 0)
            return glcs_bad(handle);
        // Language and territory as written in the file name.
        snprintf(spec, sizeof spec, "%.5s.%s%s%s", fname.c_str(), cs, mod[0] != '\0' ? "@" : "", mod);
        parts.push_back(key + " = " + spec);
        if (strncmp(p, " ; ", 3) == 0)
            p += 3;
        else if (*p != '\0')
            return glcs_bad(handle);
    }
    if (parts.size() != 6)
        return glcs_bad(handle);
    glcs_out(out, glcs_join(parts));
    return 0;
}
