/*
 * gltime.cpp - the time category: its LC_TIME section, the era strings parsed into
 * GlEra records, the joined era and alternative-digit strings, the name caches and the
 * wide forms made by the set-up, and the empty and free operations.
 */
#define QVD_SRC "dbclient/gls/gltime"
#include "gls/gllocale.h"

#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glutil.h"

#include <string.h>

#include <initializer_list>

#include <vector>

namespace {

constexpr int GLTIME_CAL_LINE = 32;    // 30 characters, the newline, the terminator
// Cap on the count lines of the era and alternative-digit lists; the month lists use GL_MAX_MONTHS
// instead.
constexpr int32_t GLTIME_MAX_LIST = 1000;

// Keeps the first error: a cell that already holds a number is left alone. The fixed -1 lets
// callers fail in one statement.
int gltime_fail(int32_t *cell, int32_t err)
{
    if (*cell == 0)
        *cell = err;
    return -1;
}

// One string of the section; any failure is error 3.
bool gltime_string(FILE *fp, unsigned char **dst, int32_t *cell)
{
    // The reader gets a cell of its own, so its error number is dropped and the caller's cell
    // receives GL_ERR_NOMEM instead.
    int32_t local = 0;
    if (_gl_read_cat_string(fp, dst, &local) == 0)
        return true;
    gltime_fail(cell, GL_ERR_NOMEM);
    return false;
}

// A count line; -1 when it has no newline or is out of range.
int32_t gltime_count(FILE *fp, int32_t max, int32_t *cell)
{
    int32_t n = _gl_get_int(fp);
    // The rest of the stream must hold at least two bytes for each announced string, so a count of
    // 500 with 300 bytes left is refused before a table is allocated for it. A negative count
    // passes these tests and becomes 0 below.
    if (!_gl_skip_nl(fp) || n > max || !_gl_stream_has(fp, 2 * static_cast<int64_t>(n))) {
        gltime_fail(cell, GL_ERR_BADFILE);
        return -1;
    }
    return n < 0 ? 0 : n;
}

// Reads a count line and then that many strings into l.s. When a string fails, free_on_fail
// decides who cleans up: true releases the table here and empties the list, false leaves the
// partly filled table in l for _gl_free_time.
bool gltime_list(FILE *fp, GlNameList &l, int32_t max, int32_t *cell, bool free_on_fail)
{
    int32_t n = gltime_count(fp, max, cell);
    if (n < 0)
        return false;
    l.count = n;
    if (n == 0)
        return true;
    l.s = static_cast<unsigned char **>(_gl_alloc_ptr(n * sizeof(unsigned char *)));
    if (l.s == nullptr) {
        l.count = 0;
        gltime_fail(cell, GL_ERR_NOMEM);
        return false;
    }
    // Entries not yet read must be null, because a failure part way through leads to a release of
    // all n entries.
    memset(l.s, 0, n * sizeof(unsigned char *));
    for (int32_t i = 0; i < n; i++) {
        if (!gltime_string(fp, &l.s[i], cell)) {
            if (free_on_fail) {
                for (int32_t j = 0; j < n; j++)
                    _gl_free_ptr(l.s[j]);
                _gl_free_ptr(l.s);
                l.s = nullptr;
                l.count = 0;
            }
            return false;
        }
    }
    return true;
}

// Both tables are walked with the same count, so l.w, when present, must have as many entries as
// l.s. The list ends up empty, which makes a second call harmless.
void gltime_free_list(GlNameList &l)
{
    for (int32_t i = 0; l.s != nullptr && i < l.count; i++)
        _gl_free_ptr(l.s[i]);
    for (int32_t i = 0; l.w != nullptr && i < l.count; i++)
        _gl_free_ptr(l.w[i]);
    _gl_free_ptr(l.s);
    _gl_free_ptr(l.w);
    l = GlNameList{nullptr, nullptr, 0};
}


// Clears the caller's pointer as well, so that releasing the same field again, or rebuilding it,
// finds null.
template <typename T> void gltime_release(T *&p)
{
    _gl_free_ptr(p);
    p = nullptr;
}

// A wide range [from, to) back to a multibyte string with four zero bytes.
unsigned char *gltime_narrow(GlLocale *loc, const gl_wchar_t *from, const gl_wchar_t *to)
{
    int32_t count = static_cast<int32_t>(to - from);
    // Room for four bytes a character plus the four zero bytes: 3 characters take 16 bytes, of
    // which the conversion may fill 12. An empty range skips the conversion and yields just the
    // zero bytes.
    int32_t size = count * 4 + 4;
    unsigned char *s = static_cast<unsigned char *>(_gl_alloc_ptr(size));
    if (s == nullptr)
        return nullptr;
    int32_t n = count == 0 ? 0 : _tqz_gl_full_wcstombs(loc, s, from, count, size - 4);
    if (n < 0) {
        _gl_free_ptr(s);
        return nullptr;
    }
    memset(s + n, 0, 4);
    return s;
}

// Reads an optional minus and decimal digits, and returns the position after them; no digits give
// 0. Once the value reaches 100000000 further digits are skipped, not added, so the result has at
// most nine digits and fits 32 bits: "12345678901" gives 123456789.
const gl_wchar_t *gltime_number(const gl_wchar_t *p, int32_t *out)
{
    bool neg = *p == '-';
    if (neg)
        p++;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < 100000000)
            v = v * 10 + (*p - '0');
        p++;
    }
    *out = static_cast<int32_t>(neg ? -v : v);
    return p;
}

// Parses one era string; 0, or the GLS error number (-1: no number of its own).
int32_t gltime_parse_era(GlLocale *loc, const unsigned char *s, GlEra *e)
{
    *e = GlEra{};
    gl_wchar_t *w = _gl_widen(loc, s);
    if (w == nullptr)
        return -1;
    // The copy, terminator included, lets the widened text be freed at once, so none of the early
    // returns below has to release it.
    std::vector<gl_wchar_t> keep(w, w + gl_wcslen(w) + 1);
    _gl_free_ptr(w);
    const gl_wchar_t *p = keep.data();
    // The fields are separated by colons. "+:2:1990/01/01:+*:N:M:%Ey" gives direction 1, offset 2,
    // start 1990/1/1, open_end 1, name "N", name2 "M" and format "%Ey".
    if (*p != '+' && *p != '-')
        return GL_ERR_BADERA;
    e->direction = *p == '+' ? 1 : -1;
    p++;
    if (*p != ':')
        return GL_ERR_BADERA;
    p++;
    p = gltime_number(p, &e->offset);
    if (*p != ':')
        return GL_ERR_BADERA;
    p++;
    p = gltime_number(p, &e->start_year);
    if (*p != '/')
        return GL_ERR_BADERA;
    p++;
    p = gltime_number(p, &e->start_month);
    if (*p != '/')
        return GL_ERR_BADERA;
    p++;
    p = gltime_number(p, &e->start_day);
    if (*p != ':')
        return GL_ERR_BADERA;
    p++;
    // The sign alone does not decide, since an end year may itself begin with a minus; only a sign
    // followed by "*" marks an open end. The end date fields then stay 0.
    if ((p[0] == '+' || p[0] == '-') && p[1] == '*') {
        e->open_end = p[0] == '+' ? 1 : -1;
        p += 2;
    } else {
        p = gltime_number(p, &e->end_year);
        if (*p != '/')
            return GL_ERR_BADERA;
        p++;
        p = gltime_number(p, &e->end_month);
        if (*p != '/')
            return GL_ERR_BADERA;
        p++;
        p = gltime_number(p, &e->end_day);
    }
    if (*p != ':')
        return GL_ERR_BADERA;
    p++;
    const gl_wchar_t *name = p;
    while (*p != 0 && *p != ':')
        p++;
    if (*p == 0)
        return GL_ERR_NOMEM;
    const gl_wchar_t *name_end = p++;
    const gl_wchar_t *name2 = p;
    while (*p != 0 && *p != ':')
        p++;
    if (*p == 0)
        return GL_ERR_NOMEM;
    const gl_wchar_t *name2_end = p++;
    const gl_wchar_t *fmt = p;
    // The format is everything after the second name up to the terminator, so it may hold colons
    // of its own, as in "%H:%M".
    const gl_wchar_t *fmt_end = keep.data() + keep.size() - 1;
    e->name = gltime_narrow(loc, name, name_end);
    e->name2 = gltime_narrow(loc, name2, name2_end);
    e->format = gltime_narrow(loc, fmt, fmt_end);
    // When one conversion fails, the strings already made stay in the record; the caller has to
    // pass a failed record to gltime_free_era too.
    if (e->name == nullptr || e->name2 == nullptr || e->format == nullptr)
        return GL_ERR_NOMEM;
    return 0;
}

// Resets the record after releasing its four strings, so it can be freed again or filled anew.
void gltime_free_era(GlEra &e)
{
    _gl_free_ptr(e.name);
    _gl_free_ptr(e.name2);
    _gl_free_ptr(e.format);
    _gl_free_ptr(e.wformat);
    e = GlEra{};
}

// The strings joined by the multibyte newline, four zero bytes at the end.
unsigned char *gltime_join(GlLocale *loc, unsigned char *const *strs, int32_t count)
{
    // If the newline has no multibyte form, its length becomes 0 and the strings are joined
    // without a separator.
    unsigned char nl[8];
    int32_t nllen = gl_full_wctomb(loc, nl, '\n');
    if (nllen < 0)
        nllen = 0;
    // Counts one newline for every string although only the gaps get one: strings of 3 and 4 bytes
    // with a one-byte newline reserve 13 bytes and use 12. With no strings the result is still a
    // non-null block of four zero bytes, so null means only that memory ran out.
    size_t total = 4;
    for (int32_t i = 0; i < count; i++)
        total += strlen(reinterpret_cast<const char *>(strs[i])) + nllen;
    unsigned char *s = static_cast<unsigned char *>(_gl_alloc_ptr(total));
    if (s == nullptr)
        return nullptr;
    size_t at = 0;
    for (int32_t i = 0; i < count; i++) {
        if (i > 0)
            memcpy(s + at, nl, nllen), at += nllen;
        size_t n = strlen(reinterpret_cast<const char *>(strs[i]));
        memcpy(s + at, strs[i], n);
        at += n;
    }
    memset(s + at, 0, 4);
    return s;
}

// Builds the new cache completely before the old one is released, so a failure leaves the previous
// cache in place. A null name is skipped but keeps its index, so the others still carry their
// position in the name table.
bool gltime_cache(GlLocale *loc, GlWcNameNode *&cache, unsigned char *const *names, int32_t count)
{
    GlWcNameNode *fresh = nullptr;
    for (int32_t i = 0; i < count; i++) {
        if (names[i] == nullptr)
            continue;
        if (_gl_cache_wc_string(loc, &fresh, names[i], i) != 0) {
            _gl_free_wc_cache(loc, fresh);
            return false;
        }
    }
    _gl_free_wc_cache(loc, cache);
    cache = fresh;
    return true;
}

// Each old wide string is freed before it is replaced, which allows the set-up to run again. The
// entries of w must therefore be null or owned strings on entry.
bool gltime_widen_all(GlLocale *loc, unsigned char *const *s, gl_wchar_t **w, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        _gl_free_ptr(w[i]);
        w[i] = s[i] != nullptr ? _gl_widen(loc, s[i]) : nullptr;
    }
    return true;
}

bool gltime_widen_list(GlLocale *loc, GlNameList &l)
{
    if (l.count == 0)
        return true;
    // The wide table is allocated on the first set-up only and reused later; it is zeroed because
    // gltime_widen_all frees whatever the entries hold.
    if (l.w == nullptr) {
        l.w = static_cast<gl_wchar_t **>(_gl_alloc_ptr(l.count * sizeof(gl_wchar_t *)));
        if (l.w == nullptr) {
            _gl_set_errno(loc, GL_ERR_NOMEM);
            return false;
        }
        memset(l.w, 0, l.count * sizeof(gl_wchar_t *));
    }
    return gltime_widen_all(loc, l.s, l.w, l.count);
}

} // namespace

// Only clears the record and releases nothing, so it is meant for a fresh record or for one whose
// strings have been freed.
extern "C" GlTimeCat *_gl_init_ltime(GlTimeCat *t)
{
    memset(t, 0, sizeof *t);
    return t;
}

// Reads the section strictly in the order of the file: calendar, day names, month names, formats,
// AM/PM, eras, alternative digits. On failure it returns -1 and keeps what was read in t, with the
// rest null, so that _gl_free_time can release it.
extern "C" int _gl_read_time(FILE *fp, GlTimeCat *t, int32_t *cell)
{
    _gl_init_ltime(t);
    char line[GLTIME_CAL_LINE];
    if (_gl_read_line(fp, line, sizeof line) != 0)
        return gltime_fail(cell, GL_ERR_BADFILE);
    for (const GlCalendar *c = gls_canned_calendars; c->name != nullptr; c++) {
        size_t n = strlen(c->name);
        // A table name matches when it is exactly one character longer than the line and agrees
        // with it up to that last character, which is not compared. An id of 0 would count as no
        // match in the test below.
        if (n == strlen(line) + 1 && strncmp(c->name, line, n - 1) == 0)
            t->calendar = c->id;
    }
    if (t->calendar == 0)
        return gltime_fail(cell, GL_ERR_BADCALENDAR);
    for (unsigned char *&s : t->abday)
        if (!gltime_string(fp, &s, cell))
            return -1;
    for (unsigned char *&s : t->day)
        if (!gltime_string(fp, &s, cell))
            return -1;
    if (!gltime_list(fp, t->abmon, GL_MAX_MONTHS, cell, false) ||
        !gltime_list(fp, t->mon, GL_MAX_MONTHS, cell, false))
        return -1;
    for (int i : {GL_TFMT_DT, GL_TFMT_D, GL_TFMT_T})
        if (!gltime_string(fp, &t->fmt[i], cell))
            return -1;
    if (!gltime_string(fp, &t->am, cell) || !gltime_string(fp, &t->pm, cell) ||
        !gltime_string(fp, &t->fmt[GL_TFMT_T12], cell))
        return -1;
    GlNameList eras{};
    bool ok = gltime_list(fp, eras, GLTIME_MAX_LIST, cell, false);
    // The table is handed to t before the result is tested, so that strings read ahead of a
    // failure are owned by the record and not lost with the local list.
    t->era_strings = eras.s;
    t->era_count = eras.count;
    if (!ok)
        return -1;
    for (int i : {GL_TFMT_ERA_D, GL_TFMT_ERA_T, GL_TFMT_ERA_DT})
        if (!gltime_string(fp, &t->fmt[i], cell))
            return -1;
    if (!gltime_list(fp, t->alt_digits, GLTIME_MAX_LIST, cell, true))
        return -1;
    return 0;
}

// Drops only the parsed records; era_strings and era_count stay, so the set-up can parse them
// again. The count must still be the one the records were made with.
extern "C" void _gl_free_eras(GlTimeCat *t)
{
    if (t->eras == nullptr)
        return;
    for (int32_t i = 0; i < t->era_count; i++)
        gltime_free_era(t->eras[i]);
    gltime_release(t->eras);
}

// Returns 1 when everything is built and -1 on failure; any result of _gl_setup_common other than
// 1 is passed on and ends the set-up.
extern "C" int _gl_setup_time(GlLocale *loc)
{
    int rc = _gl_setup_common(loc);
    if (rc != 1)
        return rc;
    GlTimeCat &t = loc->time;
    _gl_free_eras(&t);
    if (t.era_count > 0) {
        GlEra *eras = static_cast<GlEra *>(_gl_alloc_ptr(t.era_count * sizeof(GlEra)));
        if (eras == nullptr) {
            _gl_set_errno(loc, GL_ERR_NOMEM);
            return -1;
        }
        memset(eras, 0, t.era_count * sizeof(GlEra));
        for (int32_t i = 0; i < t.era_count; i++) {
            int32_t err = gltime_parse_era(loc, t.era_strings[i], &eras[i]);
            if (err != 0) {
                // The failing record is released together with the earlier ones, since the parser
                // may have filled part of it: a failure at index 2 frees records 0, 1 and 2.
                for (int32_t j = 0; j <= i; j++)
                    gltime_free_era(eras[j]);
                _gl_free_ptr(eras);
                if (err > 0)
                    _gl_set_errno(loc, err);
                return -1;
            }
        }
        // Stored only after every string has parsed, so a non-null t.eras holds era_count complete
        // records.
        t.eras = eras;
    }
    gltime_release(t.era_joined);
    gltime_release(t.alt_joined);
    t.era_joined = gltime_join(loc, t.era_strings, t.era_count);
    t.alt_joined = gltime_join(loc, t.alt_digits.s, t.alt_digits.count);
    if (t.era_joined == nullptr || t.alt_joined == nullptr) {
        _gl_set_errno(loc, GL_ERR_NOMEM);
        return -1;
    }
    // The order fixes the cached indexes: 0 for AM, 1 for PM.
    unsigned char *ampm[2] = {t.am, t.pm};
    std::vector<unsigned char *> era_names, era_names2;
    for (int32_t i = 0; t.eras != nullptr && i < t.era_count; i++) {
        era_names.push_back(t.eras[i].name);
        era_names2.push_back(t.eras[i].name2);
    }
    if (!gltime_cache(loc, t.abday_cache, t.abday, 7) || !gltime_cache(loc, t.day_cache, t.day, 7) ||
        !gltime_cache(loc, t.abmon_cache, t.abmon.s, t.abmon.count) ||
        !gltime_cache(loc, t.mon_cache, t.mon.s, t.mon.count) ||
        !gltime_cache(loc, t.era_name2_cache, era_names2.data(), static_cast<int32_t>(era_names2.size())) ||
        !gltime_cache(loc, t.era_name_cache, era_names.data(), static_cast<int32_t>(era_names.size())) ||
        !gltime_cache(loc, t.alt_digits_cache, t.alt_digits.s, t.alt_digits.count) ||
        !gltime_cache(loc, t.ampm_cache, ampm, 2))
        return -1;
    gltime_widen_all(loc, t.fmt, t.wfmt, GL_TFMT_N);
    // Passing the address of one field with a count of 1 treats it as a one-entry table, as is
    // done for the AM/PM and joined strings below.
    for (int32_t i = 0; t.eras != nullptr && i < t.era_count; i++)
        gltime_widen_all(loc, &t.eras[i].format, &t.eras[i].wformat, 1);
    if (!gltime_widen_list(loc, t.alt_digits) || !gltime_widen_list(loc, t.mon) ||
        !gltime_widen_list(loc, t.abmon))
        return -1;
    gltime_widen_all(loc, t.abday, t.wabday, 7);
    gltime_widen_all(loc, t.day, t.wday, 7);
    gltime_widen_all(loc, &t.am, &t.wam, 1);
    gltime_widen_all(loc, &t.pm, &t.wpm, 1);
    gltime_widen_all(loc, &t.era_joined, &t.wera_joined, 1);
    gltime_widen_all(loc, &t.alt_joined, &t.walt_joined, 1);
    return 1;
}

// Also handles a record that was only partly read or never set up, as null pointers are skipped
// throughout. era_count is needed both for the parsed records and for their source strings, so it
// is cleared only by the final _gl_init_ltime.
extern "C" void _gl_free_time(GlLocale *loc)
{
    GlTimeCat &t = loc->time;
    for (int i = 0; i < 7; i++) {
        gltime_release(t.abday[i]);
        gltime_release(t.wabday[i]);
        gltime_release(t.day[i]);
        gltime_release(t.wday[i]);
    }
    gltime_free_list(t.abmon);
    gltime_free_list(t.mon);
    gltime_free_list(t.alt_digits);
    _gl_free_eras(&t);
    for (int32_t i = 0; t.era_strings != nullptr && i < t.era_count; i++)
        _gl_free_ptr(t.era_strings[i]);
    gltime_release(t.era_strings);
    for (int i = 0; i < GL_TFMT_N; i++) {
        gltime_release(t.fmt[i]);
        gltime_release(t.wfmt[i]);
    }
    for (auto *p : {&t.am, &t.pm, &t.era_joined, &t.alt_joined})
        gltime_release(*p);
    for (auto *p : {&t.wam, &t.wpm, &t.wera_joined, &t.walt_joined})
        gltime_release(*p);
    for (GlWcNameNode **c : {&t.abday_cache, &t.day_cache, &t.abmon_cache, &t.mon_cache,
                             &t.era_name2_cache, &t.era_name_cache, &t.alt_digits_cache, &t.ampm_cache}) {
        _gl_free_wc_cache(loc, *c);
        *c = nullptr;
    }
    _gl_init_ltime(&t);
}
