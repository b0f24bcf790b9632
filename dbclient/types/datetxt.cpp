#define QVD_SRC "dbclient/types/datetxt"
/*
 * datetxt.cpp - DATE text: the kit's date-format letters translated into the locale
 * library's time directives, dates written and read by such a format, the lenient field
 * parser for dates typed in DBDATE order, month names, and the locale-error mapping.
 *
 * The directives are written and read by the locale library (through loctime): the
 * locale's names, eras, alternative digits and calendar. The field parser reads era
 * names itself and hands dates of an era or of another calendar to the library.
 */
#include "types/datetxt.h"

#include "types/dtime.h"
#include "types/loctime.h"
#include "types/match.h"
#include "types/rdate.h"

#include "base/bmem.h"
#include "base/dtfmt.h"
#include "base/genv.h"
#include "base/gloc.h"
#include "base/glsenv.h"
#include "base/rmsg.h"
#include "base/tcb.h"
#include "gls/glext.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

char *_dayarray[7];
char *_monarray[12];
char *_montharray[12];
int _inmdflag = 0;

namespace {

constexpr int E_NOMEM = -1211, E_LOCALE = -23108, E_ERANAME = -1237;

/* Locale-library error numbers of the directive writer and reader. */
constexpr int GLE_INVALID = 9, GLE_BADCONV = 22;

struct ErrMap {
    int gl, kit;
};
constexpr ErrMap date_errors[] = {
    {22, -1276}, {15, -1276}, {14, -1273}, {3, -1211},   {12, -23108}, {9, -1218},  {23, -1237},
    {24, -1263}, {25, -1263}, {26, -1263}, {27, -1206},  {28, -1263},  {29, -1263}, {30, -1205},
    {31, -1204}, {33, -1218}, {34, -1218}, {35, -1218},  {36, -1218},  {37, -1206}, {38, -1218},
    {39, -1218}, {40, -1205}, {41, -1204}, {42, -1236},  {43, -1237},  {32, -1263},
};

int map_gl_error(int gl)
{
    for (const ErrMap &m : date_errors)
        if (m.gl == gl)
            return m.kit;
    return DATE_E_OTHER;
}

/* The library's error when it cannot start, -23108 when it recorded none. */
int glsinit_error(int r) { return r < 0 ? r : E_LOCALE; }

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

/* A date as a time record of the locale library: false for a day outside the range. */
bool date_record(int32_t date, dt_tmrec_t &t)
{
    int16_t mdy[3];
    if (rjulmdy(date, mdy) != 0)
        return false;
    t = dt_tmrec_t{};
    t.month = mdy[0] - 1, t.mday = mdy[1], t.year = mdy[2] - 1900;
    t.wday = rdayofweek(date);
    int32_t jan1 = 0;
    const int16_t first[3] = {1, 1, mdy[2]};
    if (rmdyjul(first, &jan1) == 0)
        t.yday = date - jan1;
    return true;
}

/* Reads a whole text (trailing blanks allowed) by a format of time directives into mdy:
 * 0, or -1 with *err set. */
int date_read(const char *text, const char *format, int16_t mdy[3], int *err)
{
    dt_tmrec_t t{};
    t.mday = 1;
    getdbcentury();
    const char *end = loctime_parse(text, format, &t, dbcentury, err);
    if (end == nullptr)
        return -1;
    while (blank(*end))
        ++end;
    if (*end != '\0') {
        *err = GLE_INVALID;
        return -1;
    }
    mdy[0] = static_cast<int16_t>(t.month + 1);
    mdy[1] = static_cast<int16_t>(t.mday);
    mdy[2] = static_cast<int16_t>(t.year + 1900);
    return 0;
}

/* The first name of a chain of lower-cased name sets that starts the text (compared
 * through the locale's lower-case mapping): its index in its set, -1 none; *len its
 * length in the text. */
int name_at(const GlsNameSet *sets, const char *text, size_t *len)
{
    /* Names are short: the head of the text is lowered, cut back to whole characters
     * when the cut split one. */
    char low[128];
    size_t n = strnlen(text, sizeof low - 1);
    for (;; --n) {
        memcpy(low, text, n);
        low[n] = '\0';
        if (n == 0)
            return -1;
        if (tolower_string(low) >= 0 && strlen(low) == n)
            break;
    }
    for (const GlsNameSet *set = sets; set != nullptr; set = set->next)
        for (int i = 0; i < set->count; ++i) {
            const char *name = set->names[i];
            size_t k = name != nullptr ? strlen(name) : 0;
            if (k > 0 && k <= n && memcmp(low, name, k) == 0) {
                *len = k;
                return i;
            }
        }
    return -1;
}

/* A month name of the locale (full names first, then abbreviated; a Gregorian locale
 * also knows the English ones): 1-12 with *len its length, or 0. */
int month_name_at(const char *text, size_t *len)
{
    GlsEnvState *st = CheckGlsEnv()->state;
    int m = name_at(st->mon, text, len);
    if (m < 0)
        m = name_at(st->abmon, text, len);
    return m >= 0 && m < 12 ? m + 1 : 0;
}

/* Whether the text starts with an era name of the locale; *len its length. */
bool era_name_at(const char *text, size_t *len)
{
    GlsEnvState *st = CheckGlsEnv()->state;
    return name_at(st->era1, text, len) >= 0 || name_at(st->era2, text, len) >= 0;
}

/* Whether the text starts the way an era name does (its first byte, lower-cased). */
bool era_name_begins(const char *text)
{
    char low[2] = {text[0], '\0'};
    if (low[0] == '\0' || tolower_string(low) < 0)
        return false;
    GlsEnvState *st = CheckGlsEnv()->state;
    for (const GlsNameSet *list : {st->era1, st->era2})
        for (const GlsNameSet *set = list; set != nullptr; set = set->next)
            for (int i = 0; i < set->count; ++i)
                if (set->names[i] != nullptr && set->names[i][0] == low[0])
                    return true;
    return false;
}

bool locale_has_eras()
{
    GlLocale *loc = gloc_client();
    return loc != nullptr && gloc_langinfo(loc, 66) != nullptr;
}

/* Up to max digits at *p: the value and the count read. */
int read_digits(const char *&p, int max, int *count)
{
    int v = 0, n = 0;
    while (n < max && digit(*p)) {
        v = v * 10 + (*p++ - '0');
        ++n;
    }
    *count = n;
    return v;
}

/* The century rule of one call, put back when the call ends. */
class CenturyRule {
public:
    explicit CenturyRule(int rule)
    {
        getdbcentury();
        saved_ = dbcentury;
        dbcentury = static_cast<char>(validate_dbcentury(rule, dbcentury));
    }
    ~CenturyRule() { dbcentury = saved_; }
    CenturyRule(const CenturyRule &) = delete;
    CenturyRule &operator=(const CenturyRule &) = delete;

private:
    char saved_;
};

/* Whether the current date format came from DBDATE (the kit's field order applies). */
bool format_from_dbdate() { return idx_ggetenv("DBDATE", 91) != nullptr; }

bool gregorian()
{
    GlsEnvState *st = CheckGlsEnv()->state;
    return st == nullptr || st->gregorian != 0;
}

/* The date format, order and era kind of the current locale environment. */
int current_format(const char **format, int order[3], int *era_kind)
{
    if (int r = chkglsinit(); r != 0)
        return glsinit_error(r);
    order[0] = 2, order[1] = 1, order[2] = 3;
    *era_kind = 0;
    return gls_fmtstr(format, order, era_kind);
}

/* Letters of a group at p: how many of ch (either case) follow, at most max. */
int run_of(const char *p, char ch, int max)
{
    int n = 0;
    while (n < max && tolower(static_cast<unsigned char>(p[n])) == ch)
        ++n;
    return n;
}

/* Era-year groups: the prefix letters before the y's (e, g, n, nnnn) and their style. */
struct EraGroup {
    const char *prefix;
    int style; /* 1 C, 2 g */
};
constexpr EraGroup era_groups[] = {{"nnnn", 1}, {"e", 1}, {"g", 2}, {"n", 2}};

/* The three fields of a date text as the field parser read them. */
struct Fields {
    int day = 0, month = 0, year = 0; /* year as written: an era year, negative before the era */
    int year_digits = 0;
    std::string era;                   /* the era name as written, empty when none */
    bool all_blank = false;
};

/* The year field at p: an era name and a '-' (era kind 2) where the style allows. */
int read_year(const char *&p, int year_mode, int era_kind, bool era_style, Fields &f)
{
    if (era_style && era_name_begins(p)) {
        size_t len = 0;
        if (!era_name_at(p, &len))
            return E_ERANAME;
        f.era.assign(p, len);
        p += len;
        while (blank(*p))
            ++p;
    }
    bool before = false;
    if (era_style && era_kind == 2 && *p == '-' && digit(p[1])) {
        before = true;
        ++p;
    }
    /* An era year after its name may need five digits (the Buddhist year of 9999 is
     * 10542): a run of exactly five is taken whole, so what is written reads back. */
    int most = year_mode == 3 ? 3 : 4;
    if (!f.era.empty() && most == 4 && strspn(p, "0123456789") == 5)
        most = 5;
    f.year = read_digits(p, most, &f.year_digits);
    if (f.year_digits == 0)
        return DATE_E_YEAR;
    if (before)
        f.year = -f.year;
    return 0;
}

/* Reads the three fields of a date text in the given order (1 day, 2 month, 3 year) into
 * f: leading blanks skipped, separators passed over, a month name and an era or a year
 * before the era taken where the locale allows them. An all-blank text only sets
 * f.all_blank. */
int parse_fields(const char *text, const int order[3], int year_mode, int era_kind, bool input, Fields &f)
{
    f = Fields{};
    const char *p = text;
    while (blank(*p))
        ++p;
    f.all_blank = *p == '\0';
    if (f.all_blank)
        return 0;
    bool era_style = era_kind != 0 && locale_has_eras();
    /* Where a field may start other than with a digit: a month name, an era name or
     * the sign of a year before the era. */
    auto starts_field = [&](int kind, const char *q) {
        size_t len = 0;
        if (digit(*q))
            return true;
        if (kind == 2)
            return month_name_at(q, &len) != 0;
        if (kind == 3 && era_style)
            return era_name_begins(q) || (era_kind == 2 && *q == '-' && digit(q[1]));
        return false;
    };
    bool had_sep[3] = {};
    int prev_kind = 0;
    const char *prev_start = nullptr;
    for (int i = 0; i < 3; ++i) {
        int kind = order[i];
        if (kind < 1 || kind > 3)
            return DATE_E_FORMAT;
        const char *start = p;
        if (input) {
            while (*p != '\0' && !starts_field(kind, p))
                ++p;
        } else if (i > 0 && *p != '\0' && !starts_field(kind, p)) {
            ++p;
            while (blank(*p))
                ++p;
            if (*p != '\0' && !starts_field(kind, p))
                return DATE_E_OTHER;
        }
        had_sep[i] = p != start;
        if (!input && i == 2 && had_sep[1] != had_sep[2])
            return DATE_E_OTHER;
        if (kind == 3) {
            prev_start = p;
            if (int r = read_year(p, year_mode, era_kind, era_style, f); r != 0)
                return r;
            if (!f.era.empty() || f.year < 0)
                prev_start = nullptr;
        } else {
            int n = 0, v = 0;
            if (kind == 2 && !digit(*p) && *p != '\0') {
                size_t len = 0;
                v = month_name_at(p, &len);
                if (v == 0)
                    return DATE_E_MONTH;
                p += len;
                n = 2;
            } else {
                v = read_digits(p, 2, &n);
            }
            if (n == 0 && prev_kind == 3 && f.year_digits == 4 && !had_sep[i] && prev_start != nullptr) {
                /* A year-first run of six digits: the year's four digits were a
                 * two-digit year and this field. */
                f.year = (prev_start[0] - '0') * 10 + (prev_start[1] - '0');
                v = (prev_start[2] - '0') * 10 + (prev_start[3] - '0');
                f.year_digits = 2;
                n = 2;
            }
            if (n == 0)
                return kind == 1 ? DATE_E_DAY : DATE_E_MONTH;
            (kind == 1 ? f.day : f.month) = v;
        }
        prev_kind = kind;
    }
    if (input) {
        while (*p != '\0' && !digit(*p))
            ++p;
        if (*p != '\0')
            return DATE_E_OTHER;
    } else {
        while (blank(*p))
            ++p;
        if (*p != '\0')
            return DATE_E_OTHER;
    }
    return 0;
}

/* The year of a Gregorian field set without an era: two digits take the century. */
int plain_year(const Fields &f, int *year)
{
    *year = f.year;
    if (f.year_digits <= 2) {
        int c = getcentury(f.month, f.day, f.year);
        if (c < 0)
            return c;
        if (c > 99)
            return DATE_E_FORMAT;
        *year += c * 100;
    }
    return 0;
}

/* A date of an era or of another calendar, read by the locale library from a
 * normalised text. A year before the era counts back from the era's first year. */
int era_date(const Fields &f, int32_t *date)
{
    bool before = f.year < 0;
    std::string text = std::to_string(f.day) + " " + std::to_string(f.month) + " ";
    std::string format = "%d %m ";
    if (!f.era.empty()) {
        text += f.era + std::to_string(before ? 1 : f.year);
        format += "%EC%Ey";
    } else {
        text += std::to_string(before ? 1 : f.year);
        format += f.year_digits <= 2 && !before ? "%y" : "%Y";
    }
    int32_t d = DATE_NULL;
    if (int r = dcvfmtasc(&d, format.c_str(), text.c_str()); r != 0)
        return r;
    if (before) {
        int16_t mdy[3];
        if (int r = rjulmdy(d, mdy); r != 0)
            return r;
        mdy[2] = static_cast<int16_t>(mdy[2] + f.year);
        if (mdy[2] < 1)
            return DATE_E_YEAR;
        d = DATE_NULL;
        if (int r = rmdyjul(mdy, &d); r != 0)
            return r;
    }
    *date = d;
    return 0;
}

int load_names(int msg, char **entries, int count)
{
    set_toerrno(0);
    std::vector<char> buf(120);
    int outlen = 0;
    int r = rget_lmsg(msg, buf.data(), static_cast<int>(buf.size()), &outlen);
    if (r == -1232 && outlen > 0) {
        buf.assign(static_cast<size_t>(outlen) + 1, '\0');
        r = rget_lmsg(msg, buf.data(), static_cast<int>(buf.size()), &outlen);
    }
    if (r != 0) {
        set_toerrno(r);
        return r;
    }
    char *text = dbb_strdup(buf.data());
    if (text == nullptr)
        return E_NOMEM;
    char *p = text;
    for (int i = 0; i < count && p != nullptr; ++i) {
        entries[i] = p;
        p = strchr(p, '|');
        if (p != nullptr)
            *p++ = '\0';
    }
    return 0;
}

} // namespace

extern "C" {

int date_fmt_to_gls(const char *letters, char **format, int *era_kind, int order[3], int for_input)
{
    if (format != nullptr)
        *format = nullptr;
    if (letters == nullptr || era_kind == nullptr || order == nullptr)
        return DATE_E_FORMAT;
    order[0] = order[1] = order[2] = 0;
    *era_kind = 0;
    size_t len = strlen(letters);
    /* C1, J1 and J2 as the last two characters end the format and set the era kind. */
    int style = 0;
    size_t end = len;
    if (len >= 2) {
        const char *t = letters + len - 2;
        if (strcmp(t, "C1") == 0)
            *era_kind = 2, style = 2, end = len - 2;
        else if (strcmp(t, "J1") == 0)
            *era_kind = 1, style = 2, end = len - 2;
        else if (strcmp(t, "J2") == 0)
            *era_kind = 1, style = 1, end = len - 2;
    }
    int dbdate_era = *era_kind;
    bool from_dbdate = format_from_dbdate();
    std::string out;
    int fields = 0;
    auto field = [&](int kind) {
        if (fields < 3)
            order[fields++] = kind;
    };
    auto era_year = [&](int st, int ys) {
        out += st == 1 ? "%EC" : "%Eg";
        out += ys <= 2 ? "%02.2Ey" : ys == 3 ? "%03.3Ey" : "%04.4Ey";
    };
    for (size_t i = 0; i < end;) {
        const char *p = letters + i;
        int c = tolower(static_cast<unsigned char>(*p));
        bool done = false;
        for (const EraGroup &g : era_groups) {
            size_t pl = strlen(g.prefix);
            if (i + pl >= end || strncasecmp(p, g.prefix, pl) != 0)
                continue;
            int ys = run_of(p + pl, 'y', 4);
            if (ys != 2 && ys != 4)
                continue;
            era_year(g.style, ys);
            field(3);
            *era_kind = from_dbdate && dbdate_era != 0 ? dbdate_era : 1;
            i += pl + static_cast<size_t>(ys);
            done = true;
            break;
        }
        if (done)
            continue;
        int n;
        if (c == 'd' && (n = run_of(p, 'd', 3)) >= 2) {
            out += n == 3 ? "%a" : "%d";
            if (n == 2)
                field(1);
            i += static_cast<size_t>(n);
        } else if (c == 'w' && run_of(p, 'w', 2) == 2) {
            out += "%a";
            i += 2;
        } else if (c == 'm' && (n = run_of(p, 'm', 3)) >= 2) {
            out += n == 3 ? "%b" : "%m";
            field(2);
            i += static_cast<size_t>(n);
        } else if (c == 'y' && (n = run_of(p, 'y', 4)) >= 2) {
            if (style != 0)
                era_year(style, n);
            else
                out += n == 2 ? "%iy" : "%iY";
            field(3);
            i += static_cast<size_t>(n);
        } else {
            out += *p;
            ++i;
        }
    }
    if (for_input) {
        bool seen[4] = {};
        for (int k = 0; k < 3; ++k)
            if (order[k] >= 1 && order[k] <= 3)
                seen[order[k]] = true;
        if (!seen[1] || !seen[2] || !seen[3])
            return DATE_E_FORMAT;
    }
    if (format != nullptr) {
        *format = dbb_strdup(out.c_str());
        if (*format == nullptr)
            return E_NOMEM;
    }
    return 0;
}

int dtofmtasc(int32_t date, const char *format, char *out, int limit)
{
    if (int r = chkglsinit(); r != 0)
        return glsinit_error(r);
    if (format == nullptr || out == nullptr || limit < 1)
        return DATE_E_FORMAT;
    dt_tmrec_t t;
    if (!date_record(date, t)) {
        int16_t mdy[3];
        return rjulmdy(date, mdy);
    }
    int err = 0;
    if (loctime_format(out, limit, format, &t, &err) > 0)
        return 0;
    out[0] = '\0';
    return map_gl_error(err != 0 ? err : GLE_INVALID);
}

int dcvfmtasc(int32_t *date, const char *format, const char *text)
{
    if (int r = chkglsinit(); r != 0)
        return glsinit_error(r);
    if (date == nullptr || format == nullptr || text == nullptr)
        return DATE_E_FORMAT;
    const char *p = text;
    while (blank(*p))
        ++p;
    if (*p == '\0') {
        *date = DATE_NULL;
        return 0;
    }
    int16_t mdy[3];
    int err = 0;
    if (date_read(text, format, mdy, &err) != 0)
        return map_gl_error(err);
    *date = DATE_NULL;
    return rmdyjul(mdy, date);
}

int rdatestr_n(int32_t date, char *out, int size)
{
    if (out == nullptr || size < 1)
        return DATE_E_FORMAT;
    out[0] = '\0';
    const char *format;
    int order[3], era;
    if (int r = current_format(&format, order, &era); r != 0)
        return r;
    return dtofmtasc(date, format, out, size < DATETXT_MAX ? size : DATETXT_MAX);
}

int rdatestr(int32_t date, char *out) { return rdatestr_n(date, out, DATETXT_MAX); }

int rfmtdate_n(int32_t date, const char *letters, char *out, int size)
{
    if (letters == nullptr)
        return DATE_E_FORMAT;
    const char *q = letters;
    while (blank(*q))
        ++q;
    if (*q == '\0')
        return 0;
    if (out == nullptr || size < 1)
        return DATE_E_FORMAT;
    char *format = nullptr;
    int order[3], era;
    if (int r = date_fmt_to_gls(letters, &format, &era, order, 0); r != 0)
        return r;
    int r = dtofmtasc(date, format, out, size < DATETXT_MAX ? size : DATETXT_MAX);
    free(format);
    return r;
}

int rfmtdate(int32_t date, const char *letters, char *out) { return rfmtdate_n(date, letters, out, DATETXT_MAX); }

int date_parse_digits(int32_t *date, const int order[3], const char *text, int for_input)
{
    if (date == nullptr || order == nullptr || text == nullptr)
        return DATE_E_FORMAT;
    const char *p = text;
    while (blank(*p))
        ++p;
    /* Six digits in a row are three two-digit fields, whatever the order. */
    size_t run = strspn(p, "0123456789");
    bool six = run == 6 && (p[6] == '\0' || blank(p[6]));
    int value[4] = {}, count[4] = {};
    int gaps_blank = 0, gaps_none = 0, total = 0;
    for (int i = 0; i < 3; ++i) {
        int kind = order[i];
        if (kind < 1 || kind > 3)
            return DATE_E_FORMAT;
        if (i > 0) {
            if (blank(*p)) {
                while (blank(*p))
                    ++p;
                ++gaps_blank;
            } else {
                ++gaps_none;
            }
        }
        value[kind] = read_digits(p, six ? 2 : kind == 3 ? 4 : 2, &count[kind]);
        if (count[kind] == 0)
            return DATE_E_FORMAT;
        total += count[kind];
    }
    while (blank(*p))
        ++p;
    if (*p != '\0')
        return DATE_E_FORMAT;
    bool fixed = total == 6 || total == 8;
    if (!(gaps_blank == 2 || (fixed && gaps_none == 2) || (for_input && fixed && gaps_blank == 1)))
        return DATE_E_FORMAT;
    if (count[3] <= 2) {
        int c = getcentury(value[2], value[1], value[3]);
        if (c < 0)
            return c;
        if (c > 99)
            return DATE_E_FORMAT;
        value[3] += c * 100;
    }
    const int16_t mdy[3] = {static_cast<int16_t>(value[2]), static_cast<int16_t>(value[1]),
                            static_cast<int16_t>(value[3])};
    return rmdyjul(mdy, date);
}

int date_parse(int32_t *date, const int order[3], int year_mode, int era_kind, const char *text, int for_input)
{
    if (date == nullptr || order == nullptr || text == nullptr)
        return DATE_E_FORMAT;
    Fields f;
    int r = parse_fields(text, order, year_mode, era_kind, for_input != 0, f);
    if (r == 0 && f.all_blank) {
        if (idx_ggetenv("PLW_RDEFMTDATE", 123) == nullptr)
            *date = DATE_NULL;
        return 0;
    }
    if (r == 0) {
        if (gregorian() && f.era.empty() && f.year >= 0) {
            int year = 0;
            r = plain_year(f, &year);
            const int16_t mdy[3] = {static_cast<int16_t>(f.month), static_cast<int16_t>(f.day),
                                    static_cast<int16_t>(year)};
            if (r == 0)
                r = rmdyjul(mdy, date);
        } else {
            r = era_date(f, date);
        }
    }
    if (r != 0 && for_input)
        rtoday(date);
    return r;
}

int rstrdate(const char *text, int32_t *date)
{
    if (date == nullptr)
        return DATE_E_FORMAT;
    *date = DATE_NULL;
    if (text == nullptr)
        return DATE_E_OTHER;
    const char *format;
    int order[3], era;
    if (int r = current_format(&format, order, &era); r != 0)
        return r;
    if (!format_from_dbdate())
        return dcvfmtasc(date, format, text);
    if (era == 0 && gregorian()) {
        int32_t d = DATE_NULL;
        if (date_parse_digits(&d, order, text, 0) == 0) {
            *date = d;
            return 0;
        }
    }
    return date_parse(date, order, 0, era, text, 0);
}

int tqz_strdate(const char *text, int32_t *date, int century)
{
    CenturyRule rule(century);
    return rstrdate(text, date);
}

int rdefmtdate(int32_t *date, const char *letters, const char *text)
{
    if (date == nullptr)
        return DATE_E_FORMAT;
    int order[3], era;
    if (int r = date_fmt_to_gls(letters, nullptr, &era, order, 1); r != 0)
        return r;
    if (text == nullptr)
        return DATE_E_OTHER;
    /* An empty first or second field names its own error. */
    int field = 0;
    bool any = false;
    for (const char *p = text; field < 2; ++p) {
        bool sep = *p == '-' || *p == '/';
        if (sep || (*p == '\0' && field == 1)) {
            if (!any) {
                int k = order[field];
                return k == 1 ? DATE_E_DAY : k == 2 ? DATE_E_MONTH : DATE_E_YEAR;
            }
            ++field;
            any = false;
        } else if (!blank(*p)) {
            any = true;
        }
        if (*p == '\0')
            break;
    }
    if (era == 0 && gregorian()) {
        int32_t d = DATE_NULL;
        if (date_parse_digits(&d, order, text, 1) == 0) {
            *date = d;
            return 0;
        }
    }
    if (era == 2 && gloc_langinfo(gloc_client(), 66) != nullptr) {
        int32_t d = *date;
        if (date_parse(&d, order, 3, era, text, 1) == 0) {
            *date = d;
            return 0;
        }
    }
    return date_parse(date, order, 0, era, text, 1);
}

int tqz_defmtdate(int32_t *date, const char *letters, const char *text, int century)
{
    CenturyRule rule(century);
    return rdefmtdate(date, letters, text);
}

int rgetglsdate(int32_t date, int16_t mdy[3])
{
    char text[DATETXT_MAX];
    if (int r = rdatestr(date, text); r != 0)
        return r;
    const char *format;
    int order[3], era;
    if (int r = current_format(&format, order, &era); r != 0)
        return r;
    if (!format_from_dbdate() && !CheckGlsEnv()->state->order_known)
        return rjulmdy(date, mdy);
    Fields f;
    if (int r = parse_fields(text, order, 0, era, false, f); r != 0)
        return r;
    int year = f.year;
    if (gregorian() && f.era.empty() && f.year >= 0)
        if (int r = plain_year(f, &year); r != 0)
            return r;
    mdy[0] = static_cast<int16_t>(f.month);
    mdy[1] = static_cast<int16_t>(f.day);
    mdy[2] = static_cast<int16_t>(year);
    return 0;
}

int tqz_gl_convert_date(int32_t *date, const char *text, const char *format)
{
    if (chkglsinit() != 0)
        return -1;
    GlLocale *loc = gloc_client();
    int32_t d = DATE_NULL;
    int r;
    if (format != nullptr) {
        int16_t mdy[3];
        int err = 0;
        if (text == nullptr || date_read(text, format, mdy, &err) != 0) {
            _gl_set_errno(loc, err != 0 ? err : GLE_INVALID);
            return -1;
        }
        r = rmdyjul(mdy, &d);
    } else {
        r = rstrdate(text, &d);
    }
    if (r == 0) {
        *date = d;
        return 0;
    }
    int gl = r == -1206 ? 37 : r == -1205 ? 40 : r == -1204 ? 41 : 9;
    if (format == nullptr && r == E_NOMEM)
        gl = 3;
    else if (format == nullptr && r == -1207)
        gl = 14;
    _gl_set_errno(loc, gl);
    return -1;
}

int tqz_gl_format_date(char *out, int length, const int32_t *date, const char *format)
{
    if (chkglsinit() != 0)
        return -1;
    GlLocale *loc = gloc_client();
    if (out == nullptr || length < 1 || date == nullptr)
        return -1;
    out[0] = '\0';
    if (format == nullptr) {
        int order[3], era;
        if (current_format(&format, order, &era) != 0) {
            _gl_set_errno(loc, GLE_BADCONV);
            return -1;
        }
    }
    dt_tmrec_t t;
    if (!date_record(*date, t)) {
        _gl_set_errno(loc, GLE_INVALID);
        return -1;
    }
    int err = 0;
    if (loctime_format(out, length, format, &t, &err) > 0)
        return 0;
    _gl_set_errno(loc, err != 0 ? err : GLE_INVALID);
    return -1;
}

int _initmdarray(void)
{
    if (int r = load_names(1200, _dayarray, 7); r != 0)
        return r;
    if (int r = load_names(1201, _monarray, 12); r != 0)
        return r;
    if (int r = load_names(1206, _montharray, 6); r != 0)
        return r;
    if (int r = load_names(1207, _montharray + 6, 6); r != 0)
        return r;
    ++_inmdflag;
    return 0;
}

int _ggtmonth(const char *text, int16_t *month)
{
    if (text == nullptr || month == nullptr)
        return -1;
    if (_inmdflag == 0 && _initmdarray() != 0)
        return -1;
    std::string low(text);
    for (char &c : low)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (int m = 0; m < 12; ++m) {
        if (_monarray[m] == nullptr)
            continue;
        std::string pat = "*" + std::string(_monarray[m]).substr(0, 3) + "*";
        for (char &c : pat)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (rwildmatch(low.c_str(), pat.c_str(), '*', '?') != 0) {
            *month = static_cast<int16_t>(m + 1);
            return 0;
        }
    }
    return -1;
}

int date_find_substring(const char *text, const char *part, int *position)
{
    if (text == nullptr || part == nullptr || position == nullptr || *text == '\0' || *part == '\0')
        return -1;
    if (chkglsinit() != 0)
        return -1;
    GlLocale *loc = gloc_client();
    int n = static_cast<int>(strlen(text)), m = static_cast<int>(strlen(part));
    for (int pos = 0; pos + m <= n;) {
        if (memcmp(text + pos, part, static_cast<size_t>(m)) == 0) {
            *position = pos;
            return 0;
        }
        int len = gloc_single_byte(loc) ? 1 : gloc_mblen(loc, text + pos, n - pos);
        pos += len > 0 ? len : 1;
    }
    return -1;
}

} // extern "C"
