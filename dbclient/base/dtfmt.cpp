// Works out the client's date format from DBDATE, GL_DATE or the locale, and caches it in the GLS
// environment state with lower-cased month and era names and a table of datetime formats.
// initdatetime drives the sequence: it resets the state, has nogetenv_getglsfmt choose the format
// (DBDATE goes through dtfmt_translate), settles the calendar, caches the names and then fills the
// table. The calendar flag has to be set before the month names are cached, since
// cache_month_strings reads it. The cached strings and lists are heap blocks owned by the
// environment; a refresh frees the old ones, and dtfmt_free releases them at the end.
#define QVD_SRC "dbclient/base/dtfmt"
#include "base/dtfmt.h"

#include "base/bmem.h"
#include "base/genv.h"
#include "base/gloc.h"
#include "base/gstr.h"
#include "base/seams.h"
#include "base/tcb.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

namespace {

// Error codes must stay negative: initdatetime recognises failure by a result below zero.
constexpr int DTFMT_EBAD = -1212;
constexpr int DTFMT_EERA = -1218;
constexpr int DTFMT_ENOMEM = -1211;

// Exactly twelve lower-case names, since dtfmt_push_english copies twelve and the locale's names
// are cached lower-cased too.
const char *const dtfmt_abmon[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
const char *const dtfmt_mon[] = {"january", "february", "march",     "april",   "may",      "june",
                                 "july",    "august",   "september", "october", "november", "december"};

// Fields are collected first and written out later, because a suffix at the end of the DBDATE text
// can still change how the year is written.
struct Field {
    int kind;  /* 1 day, 2 month, 3 year */
    int width; /* year digits */
};

/* One name set in one heap block: the record, the pointers and the names. */
GlsNameSet *dtfmt_nameset(const std::vector<std::string> &names)
{
    // The whole size is summed up front, terminators included, so that a single free releases the
    // record and its names together.
    size_t bytes = sizeof(GlsNameSet) + names.size() * sizeof(char *);
    for (const std::string &n : names)
        bytes += n.size() + 1;
    GlsNameSet *set = static_cast<GlsNameSet *>(dbb_malloc(bytes));
    if (set == nullptr)
        return nullptr;
    set->count = static_cast<int>(names.size());
    set->next = nullptr;
    set->names = reinterpret_cast<char **>(set + 1);
    char *text = reinterpret_cast<char *>(set->names + names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        memcpy(text, names[i].c_str(), names[i].size() + 1);
        set->names[i] = text;
        text += names[i].size() + 1;
    }
    return set;
}

// One free per node is enough because dtfmt_nameset puts the names in the node's own block. The
// caller's list ends up null, ready for refilling.
void dtfmt_free_sets(GlsNameSet *&list)
{
    while (list != nullptr) {
        GlsNameSet *next = list->next;
        free(list);
        list = next;
    }
}

bool dtfmt_push_english(GlsNameSet *&list, const char *const *names)
{
    std::vector<std::string> v(names, names + 12);
    GlsNameSet *set = dtfmt_nameset(v);
    if (set == nullptr)
        return false;
    set->next = list;
    list = set;
    return true;
}

/* One set of the client locale's names of a kind (3 full months, 4 abbreviated
 * months, 5 and 6 era names), lower-cased. A locale without such names leaves the list
 * empty and is no failure; false when memory runs out. */
bool dtfmt_cache_names(GlsNameSet *&list, int kind)
{
    char **names = nullptr;
    int count = 0;
    if (gloc_time_names(gloc_client(), kind, &names, &count) != 0)
        return true;
    std::vector<std::string> lowered;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        if (names[i] == nullptr)
            continue;
        /* Lower-casing may lengthen a multibyte character. */
        size_t len = strlen(names[i]);
        std::string buf(len * 4 + 1, '\0');
        memcpy(buf.data(), names[i], len);
        // A name that cannot be lower-cased is dropped and the result becomes false, but the
        // remaining names are still cached.
        if (tolower_string(buf.data()) < 0) {
            ok = false;
            continue;
        }
        // The buffer was made larger than the name, so cut it back to the text before its length
        // is used for sizing.
        buf.resize(strlen(buf.c_str()));
        lowered.push_back(std::move(buf));
    }
    gloc_free_names(names, count);
    if (lowered.empty())
        return ok;
    GlsNameSet *set = dtfmt_nameset(lowered);
    if (set == nullptr)
        return false;
    set->next = list;
    list = set;
    return ok;
}

} // namespace

extern "C" {

// Parses fields, then an optional separator, then an optional era suffix, and only then builds the
// format. For example "Y4MD-" gives "%iY-%m-%d" with order 3, 2, 1. Fewer than three fields are
// accepted, and the unused order slots stay 0. After a failure the order array may be partly
// filled, so callers should use it only on a 0 result.
int dtfmt_translate(const char *dbdate, char *format, int order[3], int *era_kind)
{
    order[0] = order[1] = order[2] = 0;
    *era_kind = 0;
    if (dbdate == nullptr || *dbdate == '\0')
        return DTFMT_EBAD;
    const char *p = dbdate;
    Field fields[3];
    int nfields = 0, style = 0;
    bool seen[4] = {};
    while (nfields < 3 && *p != '\0') {
        int c = toupper(static_cast<unsigned char>(*p));
        if (c == 'D' || c == 'M') {
            int kind = c == 'D' ? 1 : 2;
            if (seen[kind])
                return DTFMT_EBAD;
            seen[kind] = true;
            fields[nfields++] = {kind, 0};
            ++p;
            continue;
        }
        bool prefixed = false;
        // A prefix letter selects the era style and makes the width digit optional, with 2 as the
        // default; a plain Y must be followed by its width.
        if (c == 'E' || c == 'G' || c == 'N') {
            style = c == 'E' ? 1 : 2;
            *era_kind = c == 'N' ? 1 : 3;
            prefixed = true;
            ++p;
            if (toupper(static_cast<unsigned char>(*p)) != 'Y')
                return DTFMT_EBAD;
            c = 'Y';
        }
        // Once a field has been read, another character ends the list and is left for the
        // separator and suffix checks. As the very first character it is an error.
        if (c != 'Y' && !prefixed && nfields > 0)
            break;
        if (c != 'Y' || seen[3])
            return DTFMT_EBAD;
        seen[3] = true;
        ++p;
        int width = 0;
        if (*p == '2' || toupper(static_cast<unsigned char>(*p)) == 'Y')
            width = 2, ++p;
        else if (*p == '3')
            width = 3, ++p;
        else if (*p == '4')
            width = 4, ++p;
        else if (prefixed)
            width = 2;
        else
            return DTFMT_EBAD;
        fields[nfields++] = {3, width};
    }
    char sep = '/';
    bool nosep = false;
    // The terminator is tested first because strchr would also find it in the list, and p would
    // then step past the end of the text.
    if (*p != '\0' && strchr(",-./0", *p) != nullptr) {
        // A 0 joins the fields directly: "Y4MD0" gives "%iY%m%d".
        if (*p == '0')
            nosep = true;
        else
            sep = *p;
        ++p;
    }
    if (*p != '\0') {
        int c = toupper(static_cast<unsigned char>(p[0]));
        // The suffix overrides the era kind and style set by a prefix, and nothing may follow it.
        // "Y3MD/C1" gives "%Eg%03.3Ey/%m/%d".
        if ((c == 'C' || c == 'J') && (p[1] == '1' || p[1] == '2') && p[2] == '\0') {
            *era_kind = c == 'C' ? 2 : 1;
            style = p[1] == '1' ? 2 : 1;
        } else {
            return DTFMT_EBAD;
        }
    }
    std::string out;
    for (int i = 0; i < nfields; ++i) {
        if (i > 0 && !nosep)
            out += sep;
        order[i] = fields[i].kind;
        if (fields[i].kind == 1) {
            out += "%d";
        } else if (fields[i].kind == 2) {
            out += "%m";
        } else {
            int w = fields[i].width;
            // Three-digit years are valid only with a C suffix, which is why this waits until the
            // whole text has been parsed.
            if (w == 3 && *era_kind != 2)
                return DTFMT_EBAD;
            if (style == 0) {
                if (w == 3)
                    return DTFMT_EBAD;
                out += w == 2 ? "%iy" : "%iY";
            } else if (style == 1 || style == 2) {
                out += style == 1 ? "%EC" : "%Eg";
                out += "%0" + std::to_string(w) + "." + std::to_string(w) + "Ey";
            } else {
                return DTFMT_EERA;
            }
        }
    }
    snprintf(format, DTFMT_BUF, "%s", out.c_str());
    return 0;
}

// A non-zero given takes the two arguments as they are, null meaning unset; otherwise both are
// read from the environment. DBDATE wins over GL_DATE, and the locale is consulted only when
// neither is set. Errors are returned without being recorded; initdatetime does that.
int nogetenv_getglsfmt(const char *dbdate, const char *gl_date, char *buffer, int given)
{
    GlsEnv *env = CheckGlsEnv();
    GlsEnvState *st = env->state;
    if (!given) {
        dbdate = idx_ggetenv("DBDATE", 91);
        gl_date = idx_ggetenv("GL_DATE", 144);
    }
    std::string fmt;
    if (dbdate != nullptr) {
        if (st->vars[GLSV_DBDATE] == nullptr || strcmp(st->vars[GLSV_DBDATE], dbdate) != 0) {
            // Copy before freeing, so that running out of memory leaves the previous value in
            // place.
            char *copy = dbb_strdup(dbdate);
            if (copy == nullptr)
                return DTFMT_ENOMEM;
            free(st->vars[GLSV_DBDATE]);
            st->vars[GLSV_DBDATE] = copy;
        }
        char out[DTFMT_BUF];
        int order[3], era = 0;
        // Translating into locals means a bad DBDATE leaves the stored field order, era kind and
        // date format unchanged.
        if (int r = dtfmt_translate(dbdate, out, order, &era); r != 0)
            return r;
        memcpy(st->field_order, order, sizeof order);
        st->era_kind = era;
        st->order_known = 1;
        fmt = out;
    } else if (gl_date != nullptr) {
        if (st->vars[GLSV_GL_DATE] == nullptr || strcmp(st->vars[GLSV_GL_DATE], gl_date) != 0) {
            char *copy = dbb_strdup(gl_date);
            if (copy == nullptr)
                return DTFMT_ENOMEM;
            free(st->vars[GLSV_GL_DATE]);
            st->vars[GLSV_GL_DATE] = copy;
        }
        // A GL_DATE text is not parsed for its fields, so field_order may hold older values and
        // counts only while order_known is 1.
        st->order_known = 0;
        fmt = gl_date;
    } else {
        /* An en_us time category writes month/day/year; any other locale its own date
         * format, when it has one. */
        GlLocale *loc = gloc_client();
        const char *own = loc != nullptr && strncasecmp(st->cat_names[4], "en_us", 5) != 0
                              ? gloc_langinfo(loc, 61) : nullptr;
        if (own != nullptr && *own != '\0') {
            fmt = own;
            st->order_known = 0;
        } else {
            fmt = "%m/%d/%iY";
            st->field_order[0] = 2;
            st->field_order[1] = 1;
            st->field_order[2] = 3;
            st->era_kind = 0;
            st->order_known = 1;
        }
    }
    char *copy = dbb_strdup(fmt.c_str());
    if (copy == nullptr)
        return DTFMT_ENOMEM;
    free(st->date_fmt);
    st->date_fmt = copy;
    st->fmt_set = 1;
    if (buffer != nullptr)
        snprintf(buffer, DTFMT_BUF, "%s", fmt.c_str());
    return 0;
}

// Lower-cases in place, one character at a time, and returns the byte length, or -1 on failure.
// Characters before the failing one are already changed by then.
int tolower_string(char *text)
{
    if (text == nullptr)
        return -1;
    int n = static_cast<int>(strlen(text));
    if (n == 0)
        return 0;
    GlLocale *loc = gloc_client();
    for (int pos = 0; pos < n;) {
        int len = gloc_single_byte(loc) ? 1 : gloc_mblen(loc, text + pos, n - pos);
        if (len <= 0)
            return -1;
        if (gloc_is(loc, text + pos, len, GLOC_UPPER)) {
            char tmp[8];
            int read = 0, written = 0;
            // The result must fill exactly the bytes of the original character; a different length
            // would shift the text behind it and make n wrong.
            if (gloc_case_char(loc, GSTR_DOWNSHIFT, text + pos, len, tmp, sizeof tmp, &read, &written) != 0 ||
                written != len)
                return -1;
            memcpy(text + pos, tmp, static_cast<size_t>(len));
        }
        pos += len;
    }
    return n;
}

int cache_month_strings(void)
{
    GlsEnvState *st = CheckGlsEnv()->state;
    dtfmt_free_sets(st->abmon);
    dtfmt_free_sets(st->mon);
    int r = 0;
    if (!dtfmt_cache_names(st->abmon, 4))
        r = -1;
    if (!dtfmt_cache_names(st->mon, 3))
        r = -1;
    /* A Gregorian calendar always understands the English names too, ahead of the
     * locale's own. */
    if (st->gregorian && (!dtfmt_push_english(st->abmon, dtfmt_abmon) || !dtfmt_push_english(st->mon, dtfmt_mon)))
        r = -1;
    return r;
}

int cache_era_strings(void)
{
    GlsEnvState *st = CheckGlsEnv()->state;
    dtfmt_free_sets(st->era1);
    dtfmt_free_sets(st->era2);
    int r = 0;
    if (!dtfmt_cache_names(st->era1, 6))
        r = -1;
    if (!dtfmt_cache_names(st->era2, 5))
        r = -1;
    return r;
}

void dtfmt_free(GlsEnv *env)
{
    GlsEnvState *st = env->state;
    free(st->date_fmt);
    st->date_fmt = nullptr;
    dtfmt_free_sets(st->abmon);
    dtfmt_free_sets(st->mon);
    dtfmt_free_sets(st->era1);
    dtfmt_free_sets(st->era2);
    // Nulling each pointer keeps a repeated call from freeing the same block twice.
    for (auto &row : env->dt_fmts)
        for (char *&f : row) {
            free(f);
            f = nullptr;
        }
}

int initdatetime(void)
{
    GlsEnv *env = CheckGlsEnv();
    GlsEnvState *st = env->state;
    free(st->date_fmt);
    st->date_fmt = nullptr;
    st->era_kind = 0;
    st->order_known = 0;
    st->fmt_set = 0;
    st->field_order[0] = st->field_order[1] = st->field_order[2] = 0;
    // On failure the function stops here, with the cached names and the format table still as they
    // were.
    if (int r = nogetenv_getglsfmt(nullptr, nullptr, nullptr, 0); r < 0) {
        set_glserror(r);
        return r;
    }
    /* Without a loaded locale (or a calendar name) the client's calendar is Gregorian. */
    GlLocale *loc = gloc_client();
    const char *calendar = loc != nullptr ? gloc_langinfo(loc, 73) : nullptr;
    st->gregorian = calendar == nullptr || strncmp(calendar, "gregorian", 9) == 0 ? 1 : 0;
    // The results are ignored on purpose of control flow: missing names do not make initialisation
    // fail.
    cache_month_strings();
    cache_era_strings();
    for (auto &row : env->dt_fmts)
        for (char *&f : row) {
            free(f);
            f = nullptr;
        }
    // From here on the table is optional. Without a datetime format its entries stay null and the
    // call still succeeds.
    if (get_usedtenv() == 0)
        return 0;
    char *dtfmt = nullptr;
    if (getdatetimefmt(&dtfmt) != 0)
        return 0;
    /* Qualifier units: YEAR 0, MONTH 2, DAY 4, HOUR 6, MINUTE 8, SECOND 10, FRACTION(n)
     * 10 + n; the field indices of the table are YEAR 0 ... SECOND 5, FRACTION(n) 5 + n. */
    auto unit = [](int field) { return field <= 5 ? field * 2 : 10 + (field - 5); };
    for (int start = 0; start <= 5; ++start)
        for (int end = start; end < GLSENV_DTFIELDS; ++end) {
            // The digit count gives a leading year four digits and other fields two. YEAR to DAY
            // is 4 - 0 + 4 = 8 digits, encoded as 8 * 256 + 0 * 16 + 4 = 2052; HOUR to FRACTION(3)
            // is 13 - 6 + 2 = 9.
            int digits = unit(end) - unit(start) + (start == 0 ? 4 : 2);
            env->dt_fmts[start][end] = qualtofmt(digits * 256 + unit(start) * 16 + unit(end), dtfmt);
        }
    // A range starting at a fraction exists only as that fraction alone, so just the diagonal is
    // filled. FRACTION(3) has index 8 and unit 13, giving 512 + 208 + 13 = 733.
    for (int f = 6; f < GLSENV_DTFIELDS; ++f)
        env->dt_fmts[f][f] = qualtofmt(2 * 256 + unit(f) * 16 + unit(f), dtfmt);
    free(dtfmt);
    return 0;
}

} // extern "C"
