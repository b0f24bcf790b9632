/*
 * glptime.cpp - the time parser: '%' directives matched against wide text into a parse
 * record, then resolved (hour, month, year by its kind and the century rule), converted
 * from the locale's calendar and checked as a whole date.
 *
 * The caller's GlTm holds the defaults and is written only on success. The walk reads
 * wide characters or, in a single-byte locale whose characters are their own bytes, the
 * multibyte format and input in place: the readers that take wide text (names, the
 * general number scan, modifiers, alternative digits) see a wide copy of such a text,
 * made the first time one of them needs it. Other locales' multibyte texts are converted
 * to wide (on the stack below 256 characters, else sized from the text) and the wide
 * position is mapped back by stepping characters. Sub-formats nest at most
 * GL_TFMT_MAX_DEPTH deep.
 */
#define QVD_SRC "dbclient/gls/glptime"
#include "gls/gltimefmt.h"

#include "gls/glctype.h"
#include "gls/glera.h"
#include "gls/glfmtpriv.h"
#include "gls/glformat.h"
#include "gls/glutil.h"

#include <string.h>

#include <algorithm>

namespace {

constexpr int GLPT_STACK = 256;

// The fixed sub-formats of %D, %R and %T.
constexpr gl_wchar_t glpt_fmt_D[] = {'%', 'm', '/', '%', 'd', '/', '%', 'y', 0};
constexpr gl_wchar_t glpt_fmt_R[] = {'%', 'H', ':', '%', 'M', 0};
constexpr gl_wchar_t glpt_fmt_T[] = {'%', 'H', ':', '%', 'M', ':', '%', 'S', 0};

// Fields of the parse record a format has given.
enum : uint32_t {
    GLPT_USEC = 1u << 0,
    GLPT_SEC = 1u << 1,
    GLPT_MIN = 1u << 2,
    GLPT_HOUR12 = 1u << 3,
    GLPT_AMPM = 1u << 4,
    GLPT_HOUR24 = 1u << 5,
    GLPT_MDAY = 1u << 6,
    GLPT_WDAY = 1u << 7,
    GLPT_YDAY = 1u << 8,
    GLPT_MON = 1u << 9,
    GLPT_MONNAME = 1u << 10,
    GLPT_ERANAME = 1u << 11,
    GLPT_ERAYEAR = 1u << 12,
    GLPT_CENTURY = 1u << 13,
    GLPT_YEAR2 = 1u << 14,
    GLPT_YEARFULL = 1u << 15,
};
constexpr uint32_t GLPT_DATE_FIELDS = GLPT_MDAY | GLPT_YDAY | GLPT_MON | GLPT_MONNAME | GLPT_ERANAME | GLPT_ERAYEAR |
                                      GLPT_CENTURY | GLPT_YEAR2 | GLPT_YEARFULL;

enum { GLPT_YEAR_NONE, GLPT_YEAR_FULL, GLPT_YEAR_TWO, GLPT_YEAR_ERA };
enum { GLPT_HOUR_NONE, GLPT_HOUR_24, GLPT_HOUR_12 };

// What one parse has read, shared by nested sub-formats.
struct GlptRec {
    int32_t era_index = 0, era_year = 0, century = 0, year2 = 0, year_full = 0; // year_full: year - 1900
    int32_t hour12 = 0, ampm = 0, hour24 = 0, min = 0, sec = 0, usec = 0;
    int32_t yday = 0, mday = 0, wday = 0, mon = 0, monidx = 0;
    int year_kind = GLPT_YEAR_NONE, hour_kind = GLPT_HOUR_NONE;
    uint32_t given = 0;
    bool has(uint32_t bits) const { return (given & bits) == bits; }
};

using GlptBytes = glfmt::ByteText<GLPT_STACK>;

struct Glpt {
    GlLocale *loc;
    GlptRec rec;
    GlptBytes *in_bytes = nullptr;  // the input, when it is read as bytes
    GlptBytes *fmt_bytes = nullptr; // the caller's format, when it is read as bytes
};

// The class test of the walk: a byte text needs no range check before the byte table.
template <class Ch> inline bool glpt_class(GlLocale *loc, Ch c, uint32_t mask)
{
    if constexpr (sizeof(Ch) == 1) {
        if (loc->sb_class != nullptr)
            return c != 0 && (loc->sb_class[c] & mask) != 0;
    }
    return c != 0 && glfmt::wclass(loc, c, mask) != 0;
}

// One directive's modifiers; width -1 and precision -1 mean not given.
struct GlptDir {
    int32_t just = 1;
    gl_wchar_t pad = ' ';
    int32_t width = -1;
    int32_t prec = -1;
    GlFormatFlags flags = 0;
};

bool glpt_fail(Glpt &s, int32_t err)
{
    _gl_set_errno(s.loc, err);
    return false;
}

bool glpt_has_eras(GlLocale *loc) { return loc->time.eras != nullptr && loc->time.era_count > 0; }
bool glpt_has_alt(GlLocale *loc) { return loc->time.alt_digits.w != nullptr && loc->time.alt_digits.count > 1; }

// A number read: the position after it and its value; a null position on failure.
template <class I> struct GlptRead {
    const I *end;
    uint32_t v;
};

template <class I> GlptRead<I> glpt_number_scan(Glpt &s, int32_t width, int32_t minlen, const I *in, int32_t none_err);

// A decimal number: the directive's width (or the default when neither width nor
// precision is given) and its precision (1 when not given) as the minimum length.
// Written into each directive's reader: the common case is a few instructions.
template <class I>
[[gnu::always_inline]] inline GlptRead<I> glpt_number(Glpt &s, const GlptDir &d, int32_t default_width, const I *p,
                                                      int32_t none_err)
{
    int32_t width = d.width;
    if (d.width < 0 && d.prec < 0)
        width = default_width;
    int32_t minlen = d.prec < 0 ? 1 : d.prec;
    // The common case read in place: a number of plain digits filling its width, or
    // ended by a character that is neither a digit nor a blank (which the general scan
    // would consume within the width). No sign, no leading blanks, no width check of
    // wide digits: the general scan gives the same result for it.
    // The class table of a single-byte locale is read once for the whole number.
    if (width > 0 && width <= 9 && minlen == 1 && *p >= '0' && *p <= '9') {
        const uint16_t *cls = s.loc->sb_class;
        uint32_t n = 0;
        int32_t k = 0;
        if (cls != nullptr) {
            while (k < width && p[k] >= '0' && p[k] <= '9' && (cls[p[k]] & GL_C_DIGIT) != 0)
                n = n * 10 + static_cast<uint32_t>(p[k++] - '0');
        } else {
            while (k < width && p[k] >= '0' && p[k] <= '9' && glfmt::is_digit(s.loc, p[k]))
                n = n * 10 + static_cast<uint32_t>(p[k++] - '0');
        }
        gl_wchar_t next = p[k];
        bool more;
        if (k == width || next == 0)
            more = false;
        else if (cls != nullptr && next <= 0xff)
            more = (cls[next] & (GL_C_DIGIT | GL_C_BLANK | GL_C_SPACE)) != 0;
        else
            more = glfmt::is_digit(s.loc, next) || glfmt::is_blank(s.loc, next) || glfmt::is_space(s.loc, next);
        if (k > 0 && !more)
            return {p + k, n};
    }
    return glpt_number_scan(s, width, minlen, p, none_err);
}

// The general scan of a number (signs, blanks, wide digits, precision).
template <class I>
[[gnu::noinline]] GlptRead<I> glpt_number_scan(Glpt &s, int32_t width, int32_t minlen, const I *in, int32_t none_err)
{
    const gl_wchar_t *w = glfmt::wide_at(s.in_bytes, in);
    const gl_wchar_t *p = w;
    uint32_t v = 0;
    int neg = 0;
    int32_t saved = s.loc->err;
    if (_gl_scan_decimal(s.loc, &v, &neg, 10, &p, width > 0 ? width : 0, minlen) != 0 || neg) {
        s.loc->err = saved;
        glpt_fail(s, none_err);
        return {nullptr, 0};
    }
    s.loc->err = saved;
    return {in + (p - w), v};
}

// The numeric directives: the field each fills and its bit, its default width (0:
// none), its range (the month: up to the locale's month count) and errors, the value's
// offset, and what it sets beside the field. Every member is given in each entry.
struct GlptNum {
    int32_t GlptRec::*field;
    uint32_t bit;
    int32_t width, lo, hi;
    int32_t range_err, none_err, adjust;
    int8_t year_kind, hour_kind; // -1: left as it is
    bool months;
    bool mod7; // %u: 7 is Sunday, 0
};

// clang-format off
constexpr GlptNum glpt_num_C{&GlptRec::century,   GLPT_CENTURY,  0, 0,   99, GL_ERR_BADYEAR,  GL_ERR_NOYEAR,      0, GLPT_YEAR_TWO,  -1, false, false};
constexpr GlptNum glpt_num_d{&GlptRec::mday,      GLPT_MDAY,     2, 1,   31, GL_ERR_BADDAY,   GL_ERR_NOMDAY,      0, -1, -1,            false, false};
constexpr GlptNum glpt_num_H{&GlptRec::hour24,    GLPT_HOUR24,   2, 0,   23, GL_ERR_BADHOUR,  GL_ERR_NOHOUR,      0, -1, GLPT_HOUR_24,  false, false};
constexpr GlptNum glpt_num_I{&GlptRec::hour12,    GLPT_HOUR12,   2, 1,   12, GL_ERR_BADHOUR,  GL_ERR_NOHOUR,      0, -1, GLPT_HOUR_12,  false, false};
constexpr GlptNum glpt_num_j{&GlptRec::yday,      GLPT_YDAY,     0, 1,  366, GL_ERR_BADYDAY,  GL_ERR_BADYDAY,    -1, -1, -1,            false, false};
constexpr GlptNum glpt_num_m{&GlptRec::mon,       GLPT_MON,      2, 1,    0, GL_ERR_BADMONTH, GL_ERR_NOMONTH,    -1, -1, -1,            true,  false};
constexpr GlptNum glpt_num_M{&GlptRec::min,       GLPT_MIN,      2, 0,   59, GL_ERR_BADMIN,   GL_ERR_NOMIN,       0, -1, -1,            false, false};
constexpr GlptNum glpt_num_S{&GlptRec::sec,       GLPT_SEC,      2, 0,   60, GL_ERR_BADSEC,   GL_ERR_NOSEC,       0, -1, -1,            false, false};
constexpr GlptNum glpt_num_u{&GlptRec::wday,      GLPT_WDAY,     1, 1,    7, GL_ERR_BADWDAY,  GL_ERR_NOWDAY,      0, -1, -1,            false, true};
constexpr GlptNum glpt_num_w{&GlptRec::wday,      GLPT_WDAY,     1, 0,    6, GL_ERR_NOERA,    GL_ERR_NOWDAY,      0, -1, -1,            false, false};
constexpr GlptNum glpt_num_y{&GlptRec::year2,     GLPT_YEAR2,    2, 0,   99, GL_ERR_NOERA,    GL_ERR_NOYEAR,      0, GLPT_YEAR_TWO,  -1, false, false};
constexpr GlptNum glpt_num_Y{&GlptRec::year_full, GLPT_YEARFULL, 4, 0, 9999, GL_ERR_NOERA,    GL_ERR_NOYEAR,  -1900, GLPT_YEAR_FULL, -1, false, false};
// clang-format on

inline const GlptNum *glpt_numeric_directive(gl_wchar_t c)
{
    switch (c) {
    case 'C':
    case 'g': return &glpt_num_C;
    case 'd':
    case 'e': return &glpt_num_d;
    case 'H': return &glpt_num_H;
    case 'I': return &glpt_num_I;
    case 'j': return &glpt_num_j;
    case 'm': return &glpt_num_m;
    case 'M': return &glpt_num_M;
    case 'S': return &glpt_num_S;
    case 'u': return &glpt_num_u;
    case 'w': return &glpt_num_w;
    case 'y': return &glpt_num_y;
    case 'Y': return &glpt_num_Y;
    default: return nullptr;
    }
}

// A numeric directive's number read into its field with its range check.
template <class I>
[[gnu::always_inline]] inline bool glpt_numeric(Glpt &s, const GlptDir &d, const GlptNum &n, const I *&in)
{
    GlptRec &r = s.rec;
    if (n.year_kind >= 0)
        r.year_kind = n.year_kind;
    if (n.hour_kind >= 0)
        r.hour_kind = n.hour_kind;
    GlptRead<I> got = glpt_number(s, d, n.width, in, n.none_err);
    if (got.end == nullptr)
        return false;
    in = got.end;
    uint32_t v = got.v;
    int64_t hi = n.months ? s.loc->time.mon.count : n.hi;
    if (v < int64_t{n.lo} || v > hi)
        return glpt_fail(s, n.range_err);
    r.*n.field = static_cast<int32_t>(v) + n.adjust;
    r.given |= n.bit;
    if (n.mod7)
        r.*n.field %= 7;
    return true;
}

// A name of one of two lists (the first tried first); the position in its list.
template <class I>
[[gnu::noinline]] bool glpt_name(Glpt &s, const I *&in, const GlWcNameNode *first, const GlWcNameNode *second,
                                 int32_t *value)
{
    for (const GlWcNameNode *cache : {first, second}) {
        int32_t count = 0, v = 0;
        if (cache != nullptr && _gl_validate_wc_string(s.loc, cache, glfmt::wide_at(s.in_bytes, in), &count, &v) == 0) {
            in += count;
            *value = v;
            return true;
        }
    }
    return false;
}

// The digits of %F and %iF: up to width digits (none given: no limit), the first six
// kept and scaled to six.
template <class F, class I> [[gnu::noinline]] bool glpt_fraction(Glpt &s, GlptDir &d, const F *&fmt, const I *&in)
{
    if (*fmt >= '0' && *fmt <= '9') {
        if (*fmt > '5')
            return glpt_fail(s, GL_ERR_BADCONV);
        d.prec = static_cast<int32_t>(*fmt - '0');
        d.width = std::max(d.width, d.prec);
        fmt++;
    }
    int32_t minlen = d.prec < 0 ? 1 : d.prec;
    int32_t n = 0, v = 0;
    const I *p = in;
    while (*p >= '0' && *p <= '9' && (d.width <= 0 || n < d.width)) {
        if (n < 6)
            v = v * 10 + static_cast<int32_t>(*p - '0');
        n++;
        p++;
    }
    if (n == 0 || n < minlen)
        return glpt_fail(s, GL_ERR_NOFRAC);
    for (int32_t k = n; k < 6; k++)
        v *= 10;
    s.rec.usec = v;
    s.rec.given |= GLPT_USEC;
    in = p;
    return true;
}

// A number in the locale's alternative digits.
template <class I> bool glpt_altnum(Glpt &s, const GlptDir &d, const I *&in, int64_t *value, int32_t none_err)
{
    GlLocale *loc = s.loc;
    const gl_wchar_t *w = glfmt::wide_at(s.in_bytes, in);
    const gl_wchar_t *p = w;
    int64_t left = d.width > 0 ? d.width : -1;
    while (glfmt::is_space(loc, *p)) {
        if (left >= 0) {
            left -= glfmt::width(loc, *p);
            if (left <= 0)
                return glpt_fail(s, none_err);
        }
        p++;
    }
    int64_t base = loc->time.alt_digits.count;
    int64_t v = 0;
    int32_t digits = 0;
    while (left < 0 || digits < left) {
        int32_t count = 0, pos = 0;
        if (_gl_validate_wc_string(loc, loc->time.alt_digits_cache, p, &count, &pos) != 0 || count == 0)
            break;
        v = std::min<int64_t>(v * base + pos, INT32_MAX);
        p += count;
        digits++;
    }
    if (digits == 0 || digits < (d.prec < 0 ? 1 : d.prec))
        return glpt_fail(s, none_err);
    *value = v;
    in += p - w;
    return true;
}

template <class I>
bool glpt_alt_field(Glpt &s, const GlptDir &d, const I *&in, int64_t lo, int64_t hi, int32_t range_err,
                    int32_t none_err, int32_t *dst, uint32_t bit, int32_t adjust = 0)
{
    int64_t v = 0;
    if (!glpt_altnum(s, d, in, &v, none_err))
        return false;
    if (v < lo || v > hi)
        return glpt_fail(s, range_err);
    *dst = static_cast<int32_t>(v) + adjust;
    s.rec.given |= bit;
    return true;
}

template <class F, class I> bool glpt_scan(Glpt &s, const F *fmt, const I *&in, int depth);

// A stored sub-format; a missing one fails without an error of its own.
template <class I> bool glpt_sub(Glpt &s, const gl_wchar_t *fmt, const I *&in, int depth)
{
    if (fmt == nullptr)
        return false;
    if (depth >= GL_TFMT_MAX_DEPTH)
        return glpt_fail(s, GL_ERR_BADCONV);
    return glpt_scan(s, fmt, in, depth + 1);
}

template <class F, class I>
bool glpt_plain(Glpt &s, GlptDir &d, gl_wchar_t c, const F *&fmt, const I *&in, int depth)
{
    GlLocale *loc = s.loc;
    GlTimeCat &tc = loc->time;
    GlptRec &r = s.rec;
    if (const GlptNum *n = glpt_numeric_directive(c))
        return glpt_numeric(s, d, *n, in);
    switch (c) {
    case '%':
        if (*in != '%')
            return glpt_fail(s, GL_ERR_BADCONV);
        in++;
        return true;
    case 'a':
    case 'A':
        if (!glpt_name(s, in, tc.day_cache, tc.abday_cache, &r.wday))
            return glpt_fail(s, GL_ERR_NOWDAY);
        r.given |= GLPT_WDAY;
        return true;
    case 'b':
    case 'B':
    case 'h':
        if (!glpt_name(s, in, tc.mon_cache, tc.abmon_cache, &r.monidx))
            return glpt_fail(s, GL_ERR_NOMONNAME);
        r.given |= GLPT_MONNAME;
        return true;
    case 'c': return glpt_sub(s, tc.wfmt[GL_TFMT_DT], in, depth);
    case 'x': return glpt_sub(s, tc.wfmt[GL_TFMT_D], in, depth);
    case 'X': return glpt_sub(s, tc.wfmt[GL_TFMT_T], in, depth);
    case 'r':
        if (!glpt_sub(s, tc.wfmt[GL_TFMT_T12], in, depth))
            return glpt_fail(s, GL_ERR_BADCONV);
        return true;
    case 'D': return glpt_sub(s, glpt_fmt_D, in, depth);
    case 'R': return glpt_sub(s, glpt_fmt_R, in, depth);
    case 'T': return glpt_sub(s, glpt_fmt_T, in, depth);
    case 'F': return glpt_fraction(s, d, fmt, in);
    case 'n':
    case 't':
        if (!glpt_class(loc, *in, GL_C_SPACE))
            return glpt_fail(s, GL_ERR_NOMATCH);
        while (glpt_class(loc, *in, GL_C_SPACE))
            in++;
        return true;
    case 'p':
        if (!glpt_name(s, in, tc.ampm_cache, nullptr, &r.ampm))
            return glpt_fail(s, GL_ERR_NOMATCH);
        r.hour_kind = GLPT_HOUR_12;
        r.given |= GLPT_AMPM;
        return true;
    default: return glpt_fail(s, GL_ERR_BADCONV);
    }
}

template <class F, class I>
[[gnu::noinline]] bool glpt_era_form(Glpt &s, GlptDir &d, const F *&fmt, const I *&in, int depth)
{
    GlTimeCat &tc = s.loc->time;
    GlptRec &r = s.rec;
    r.year_kind = GLPT_YEAR_ERA;
    gl_wchar_t c = *fmt;
    if (c != 0)
        fmt++;
    switch (c) {
    case 'C':
    case 'g':
        if (!glpt_name(s, in, tc.era_name_cache, tc.era_name2_cache, &r.era_index))
            return glpt_fail(s, GL_ERR_ERAMATCH);
        r.given |= GLPT_ERANAME;
        return true;
    case 'c': return glpt_sub(s, tc.wfmt[GL_TFMT_ERA_DT], in, depth);
    case 'x': return glpt_sub(s, tc.wfmt[GL_TFMT_ERA_D], in, depth);
    case 'X': return glpt_sub(s, tc.wfmt[GL_TFMT_ERA_T], in, depth);
    case 'Y':
        // Each era's own format in turn on a scratch record; the first that matches is
        // read again into the real one.
        for (int32_t i = 0; i < tc.era_count; i++) {
            Glpt scratch{s.loc, GlptRec{}, s.in_bytes, s.fmt_bytes};
            const I *p = in;
            int32_t saved = s.loc->err;
            bool ok = glpt_sub(scratch, tc.eras[i].wformat, p, depth);
            s.loc->err = saved;
            if (ok)
                return glpt_sub(s, tc.eras[i].wformat, in, depth);
        }
        return glpt_fail(s, GL_ERR_ERAMATCH);
    case 'y': {
        GlptRead<I> got = glpt_number(s, d, 0, in, GL_ERR_NOYEAR);
        if (got.end == nullptr)
            return false;
        in = got.end;
        r.era_year = static_cast<int32_t>(std::min<uint32_t>(got.v, INT32_MAX));
        r.given |= GLPT_ERAYEAR;
        return true;
    }
    default: return glpt_fail(s, GL_ERR_BADCONV);
    }
}

template <class F, class I> [[gnu::noinline]] bool glpt_alt_form(Glpt &s, GlptDir &d, const F *&fmt, const I *&in)
{
    GlptRec &r = s.rec;
    gl_wchar_t c = *fmt;
    if (c != 0)
        fmt++;
    switch (c) {
    case 'H':
        r.hour_kind = GLPT_HOUR_24;
        return glpt_alt_field(s, d, in, 0, 23, GL_ERR_BADHOUR, GL_ERR_NOHOUR, &r.hour24, GLPT_HOUR24);
    case 'I':
        r.hour_kind = GLPT_HOUR_12;
        return glpt_alt_field(s, d, in, 1, 12, GL_ERR_BADHOUR, GL_ERR_NOHOUR, &r.hour12, GLPT_HOUR12);
    case 'M': return glpt_alt_field(s, d, in, 0, 59, GL_ERR_BADMIN, GL_ERR_NOMIN, &r.min, GLPT_MIN);
    case 'S': return glpt_alt_field(s, d, in, 0, 60, GL_ERR_BADSEC, GL_ERR_NOSEC, &r.sec, GLPT_SEC);
    case 'd':
    case 'e': return glpt_alt_field(s, d, in, 1, 31, GL_ERR_BADDAY, GL_ERR_NOMDAY, &r.mday, GLPT_MDAY);
    case 'm':
        return glpt_alt_field(s, d, in, 1, s.loc->time.mon.count, GL_ERR_BADMONTH, GL_ERR_NOMONTH, &r.mon, GLPT_MON, -1);
    case 'w': return glpt_alt_field(s, d, in, 0, 6, GL_ERR_BADWDAY, GL_ERR_NOWDAY, &r.wday, GLPT_WDAY);
    case 'y':
        if (glpt_has_eras(s.loc)) {
            r.year_kind = GLPT_YEAR_ERA;
            return glpt_alt_field(s, d, in, 0, INT32_MAX, 0, GL_ERR_NOYEAR, &r.era_year, GLPT_ERAYEAR);
        }
        r.year_kind = GLPT_YEAR_TWO;
        return glpt_alt_field(s, d, in, 0, INT32_MAX, 0, GL_ERR_NOYEAR, &r.year2, GLPT_YEAR2);
    default: return glpt_fail(s, GL_ERR_BADCONV);
    }
}

template <class F, class I> [[gnu::noinline]] bool glpt_input_form(Glpt &s, GlptDir &d, const F *&fmt, const I *&in)
{
    GlptRec &r = s.rec;
    gl_wchar_t c = *fmt;
    if (c != 0)
        fmt++;
    switch (c) {
    case 'F':
        if (*in != '.')
            return glpt_fail(s, GL_ERR_NODOT);
        in++;
        return glpt_fraction(s, d, fmt, in);
    case 'y':
    case 'Y': {
        int32_t n = 0, v = 0;
        while (n < 4 && in[n] >= '0' && in[n] <= '9')
            v = v * 10 + static_cast<int32_t>(in[n++] - '0');
        if (n == 0)
            return glpt_fail(s, GL_ERR_NOYEAR);
        in += n;
        if (n <= 2) {
            r.year2 = v;
            r.year_kind = GLPT_YEAR_TWO;
            r.given |= GLPT_YEAR2;
        } else {
            r.year_full = v - 1900;
            r.year_kind = GLPT_YEAR_FULL;
            r.given |= GLPT_YEARFULL;
        }
        return true;
    }
    default: return glpt_fail(s, GL_ERR_BADCONV);
    }
}

// A numeric directive without modifiers in general: the position after its number,
// null on failure.
template <class I> [[gnu::noinline]] const I *glpt_bare_numeric_scan(Glpt &s, const GlptNum &n, const I *in)
{
    return glpt_numeric(s, GlptDir{}, n, in) ? in : nullptr;
}

// A numeric directive without modifiers: the position after its number, null on
// failure. Its common case is done here, with nothing live across a call: plain digits
// of the byte table (up to the default width, ended by the width or by a character that
// is neither digit nor blank) and a value in range. Anything else is read again by the
// general reader, which gives the same result for the common case.
template <class I> [[gnu::noinline]] const I *glpt_bare_numeric(Glpt &s, const GlptNum &n, const I *p)
{
    const uint16_t *cls = s.loc->sb_class;
    int32_t width = n.width;
    if (cls != nullptr && width > 0 && width <= 9) {
        uint32_t v = 0;
        int32_t k = 0;
        for (; k < width; k++) {
            uint32_t digit = static_cast<uint32_t>(p[k]) - '0';
            if (digit > 9 || (cls[p[k]] & GL_C_DIGIT) == 0)
                break;
            v = v * 10 + digit;
        }
        gl_wchar_t next = p[k];
        bool more = k < width && next != 0 &&
                    (next > 0xff || (cls[next] & (GL_C_DIGIT | GL_C_BLANK | GL_C_SPACE)) != 0);
        int64_t hi = n.months ? s.loc->time.mon.count : n.hi;
        if (k > 0 && !more && v >= static_cast<uint32_t>(n.lo) && v <= hi) {
            GlptRec &r = s.rec;
            if (n.year_kind >= 0)
                r.year_kind = n.year_kind;
            if (n.hour_kind >= 0)
                r.hour_kind = n.hour_kind;
            r.*n.field = static_cast<int32_t>(n.mod7 ? v % 7 : v) + n.adjust;
            r.given |= n.bit;
            return p + k;
        }
    }
    return glpt_bare_numeric_scan(s, n, p);
}

// Where a directive's reading has left format and input; a null input on failure.
template <class F, class I> struct GlptAt {
    const F *f;
    const I *in;
};

// A directive other than a bare numeric one, f just after its '%'.
template <class F, class I> [[gnu::noinline]] GlptAt<F, I> glpt_directive(Glpt &s, const F *f, const I *in, int depth)
{
    GlLocale *loc = s.loc;
    GlptDir d;
    // A directive letter straight after the '%' has no modifiers to scan: the
    // defaults of GlptDir are what the scanner would leave.
    bool bare = (*f >= 'a' && *f <= 'z') || (*f >= 'A' && *f <= 'Z');
    if (!bare) {
        const gl_wchar_t *w = glfmt::wide_at(s.fmt_bytes, f);
        const gl_wchar_t *q = w;
        if (_gl_scan_format_modifiers(loc, &q, &d.just, &d.pad, &d.width, &d.prec, &d.flags, nullptr, nullptr) != 0)
            return {f, nullptr};
        f += q - w;
    }
    gl_wchar_t c = *f;
    bool skipped = false;
    if ((c == 'E' && !glpt_has_eras(loc)) || (c == 'O' && !glpt_has_alt(loc))) {
        c = *++f;
        skipped = true;
    }
    if (c == 0 || (skipped && (c == 'E' || c == 'O'))) {
        glpt_fail(s, GL_ERR_BADCONV);
        return {f, nullptr};
    }
    f++;
    bool ok;
    switch (c) {
    case 'E': ok = glpt_era_form(s, d, f, in, depth); break;
    case 'O': ok = glpt_alt_form(s, d, f, in); break;
    case 'i': ok = glpt_input_form(s, d, f, in); break;
    default: ok = glpt_plain(s, d, c, f, in, depth); break;
    }
    return {f, ok ? in : nullptr};
}

// The walk: blanks, literals and bare numeric directives here, with format and input
// positions of its own; any other directive out of line.
template <class F, class I> bool glpt_scan(Glpt &s, const F *fmt, const I *&in, int depth)
{
    GlLocale *loc = s.loc;
    if (fmt == nullptr)
        return glpt_fail(s, GL_ERR_FMTEND);
    const F *f = fmt;
    const I *p = in;
    while (*f != 0) {
        if (glpt_class(loc, *f, GL_C_BLANK)) {
            while (glpt_class(loc, *f, GL_C_BLANK))
                f++;
            while (glpt_class(loc, *p, GL_C_BLANK))
                p++;
            continue;
        }
        if (*f != '%') {
            // A literal that is no blank matches itself at once: a character equal to
            // it is no blank either, so there are no blanks to skip before it.
            if (*p != *f) {
                while (glpt_class(loc, *p, GL_C_BLANK))
                    p++;
                if (*p != *f)
                    return glpt_fail(s, GL_ERR_NOMATCH);
            }
            p++;
            f++;
            continue;
        }
        f++;
        // A numeric directive without modifiers is read with the defaults of GlptDir
        // as constants.
        if (const GlptNum *n = glpt_numeric_directive(*f)) {
            f++;
            p = glpt_bare_numeric(s, *n, p);
            if (p == nullptr)
                return false;
            continue;
        }
        GlptAt<F, I> at = glpt_directive(s, f, p, depth);
        if (at.in == nullptr)
            return false;
        f = at.f;
        p = at.in;
    }
    in = p;
    return true;
}

bool glpt_leap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days of the common year before each month.
constexpr int32_t glpt_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

int32_t glpt_month_length(int32_t mon0, int32_t year)
{
    return _gl_greg_month_length[mon0] + (mon0 == 1 && glpt_leap(year) ? 1 : 0);
}

// A second of 60 stands only where a leap second can fall; it is kept as 59.
bool glpt_leap_second(Glpt &s)
{
    GlptRec &r = s.rec;
    if (!(r.given & GLPT_SEC) || r.sec != 60)
        return true;
    bool minute = r.min == 14 || r.min == 29 || r.min == 44 || r.min == 59;
    int32_t mon = r.given & GLPT_MON ? r.mon : (r.given & GLPT_MONNAME ? r.monidx : 0);
    bool day = !(r.given & GLPT_YEARFULL) || r.mday == 1 ||
               (mon >= 0 && mon < 12 && r.mday == glpt_month_length(mon, r.year_full + 1900));
    if (minute && day) {
        r.sec = 59;
        return true;
    }
    r.sec = 0;
    return glpt_fail(s, GL_ERR_BADSEC);
}

// The year by its kind into t (year - 1900); *known: a year a date check can use.
bool glpt_year(Glpt &s, GlCalTm &t, const GlDate *current, int rule, bool *known)
{
    GlptRec &r = s.rec;
    *known = false;
    auto by_rule = [&]() {
        int month = r.given & (GLPT_MON | GLPT_MONNAME) ? t.tm_mon + 1 : 1;
        int day = r.given & GLPT_MDAY ? r.mday : 1;
        if (month < 1 || month > 12) // a calendar of more months: the rule compares Gregorian dates
            month = 1;
        int cc = gl_getcentury_internal(s.loc, month, day, r.year2, current->month, current->day, current->year, rule);
        if (cc < 0)
            return false;
        r.century = cc;
        r.given |= GLPT_CENTURY;
        t.tm_year = cc * 100 + r.year2 - 1900;
        *known = true;
        return true;
    };
    auto full = [&]() {
        t.tm_year = r.year_full;
        *known = true;
    };
    auto two = [&]() {
        t.tm_year = r.century * 100 + r.year2 - 1900;
        *known = true;
    };
    auto kind0 = [&]() {
        if (r.given & GLPT_YEARFULL)
            full();
        else if (r.has(GLPT_YEAR2 | GLPT_CENTURY))
            two();
        else if (r.given & GLPT_YEAR2)
            return by_rule();
        else if (r.given & GLPT_CENTURY)
            t.tm_year = r.century * 100 - 1900;
        return true;
    };
    switch (r.year_kind) {
    case GLPT_YEAR_FULL:
        if (r.given & GLPT_YEARFULL)
            full();
        return true;
    case GLPT_YEAR_TWO:
        if (r.has(GLPT_YEAR2 | GLPT_CENTURY))
            two();
        else if (r.given & GLPT_YEAR2)
            return by_rule();
        else if (r.given & GLPT_YEARFULL)
            full();
        else if (r.given & GLPT_CENTURY)
            t.tm_year = r.century * 100 - 1900;
        return true;
    case GLPT_YEAR_ERA:
        if ((r.given & (GLPT_ERANAME | GLPT_ERAYEAR)) && (r.given & (GLPT_MON | GLPT_MONNAME)) &&
            (r.given & GLPT_MDAY)) {
            int32_t era_year = r.given & GLPT_ERAYEAR ? r.era_year : 1;
            int32_t index = r.era_index;
            if (!(r.given & GLPT_ERANAME)) {
                // An era year without the era's name (a locale's "%d/%m/%Ey") counts in
                // the era of the current date; left out, the year would silently stay
                // the caller's default.
                GlDate today = *current;
                if (today.month == 0 && today.day == 0 && today.year == 0 && _gl_current_date(&today) != 0)
                    return false;
                index = _gl_era_lookup(s.loc, today.day, today.month - 1, today.year - 1900);
                if (index < 0)
                    return glpt_fail(s, GL_ERR_ERAMATCH);
            }
            int32_t y = 0;
            if (_gl_era_to_gregorian(s.loc, index, era_year, r.mday, t.tm_mon, &y) != 0)
                return false;
            r.year_full = y - 1900;
            r.given |= GLPT_YEARFULL;
            full();
            return true;
        }
        return kind0();
    default: return kind0();
    }
}

// Resolves the record into t (the caller's defaults); false on failure.
bool glpt_resolve(Glpt &s, GlCalTm &t, const GlDate *current, int rule, bool *year_known)
{
    GlptRec &r = s.rec;
    bool gregorian = s.loc->time.calendar == GL_CAL_GREGORIAN;
    if (r.given & GLPT_USEC)
        t.tm_usec = r.usec;
    if (r.given & GLPT_SEC)
        t.tm_sec = r.sec;
    if (r.given & GLPT_MIN)
        t.tm_min = r.min;
    if (r.given & GLPT_YDAY)
        t.tm_yday = r.yday;
    if (r.given & GLPT_MDAY)
        t.tm_mday = r.mday;
    if (r.given & GLPT_WDAY)
        t.tm_wday = r.wday;
    if (r.hour_kind == GLPT_HOUR_12 && (r.given & GLPT_HOUR12))
        t.tm_hour = r.given & GLPT_AMPM ? r.ampm * 12 + r.hour12 % 12 : r.hour12;
    else if (r.hour_kind == GLPT_HOUR_12 && (r.given & GLPT_HOUR24))
        t.tm_hour = r.hour24;
    else if (r.hour_kind == GLPT_HOUR_24)
        t.tm_hour = r.hour24;
    if (gregorian) {
        if (r.given & GLPT_MON) {
            t.tm_mon = r.mon;
            t.tm_monidx = r.given & GLPT_MONNAME ? r.monidx : r.mon;
        } else if (r.given & GLPT_MONNAME) {
            t.tm_mon = t.tm_monidx = r.monidx;
        }
    } else if (r.given & (GLPT_MON | GLPT_MONNAME)) {
        t.tm_monidx = r.given & GLPT_MONNAME ? r.monidx : -1;
        t.tm_mon = r.given & GLPT_MON ? r.mon : -1;
    }
    return glpt_year(s, t, current, rule, year_known);
}

// The whole-date check on the Gregorian record, and its weekday and day of the year,
// from one look at the year.
bool glpt_complete(Glpt &s, GlCalTm &g, bool year_known)
{
    GlptRec &r = s.rec;
    GlLocale *loc = s.loc;
    if (!(r.given & GLPT_MDAY) || !(r.given & (GLPT_MON | GLPT_MONNAME)) || !year_known)
        return true;
    if (g.tm_year < -1900 || g.tm_year > 8099)
        return glpt_fail(s, GL_ERR_BADYEAR);
    int32_t mon = g.tm_mon, year = g.tm_year + 1900;
    if (mon < 0 || mon >= std::min(loc->time.mon.count, 12))
        return glpt_fail(s, GL_ERR_BADMONTH);
    bool leap = glpt_leap(year);
    if (g.tm_mday < 1 || g.tm_mday > _gl_greg_month_length[mon] + (mon == 1 && leap ? 1 : 0))
        return glpt_fail(s, GL_ERR_BADDAY);
    // The day count starts with the year 1.
    if (year < 1)
        return glpt_fail(s, GL_ERR_BADYEAR);
    int32_t yday = glpt_before_month[mon] + g.tm_mday - 1 + (mon >= 2 && leap ? 1 : 0);
    // Days from 31 December of the year 0, a Sunday: the weekday is the count modulo 7.
    int32_t c = (year - 1) / 100, y = (year - 1) % 100;
    int32_t wday = (146097 * c / 4 + 1461 * y / 4 + yday + 1) % 7;
    if (loc->time.calendar != GL_CAL_GREGORIAN) {
        g.tm_wday = wday;
        return true;
    }
    if ((r.given & GLPT_WDAY) && r.wday != wday)
        return glpt_fail(s, GL_ERR_NOWDAY);
    g.tm_wday = wday;
    if (!(r.given & GLPT_YDAY))
        g.tm_yday = yday;
    return true;
}

// The record resolved against the caller's defaults, converted from the locale's
// calendar and checked as a whole date into *tm; false on failure (*tm untouched).
bool glpt_finish(Glpt &s, GlTm *tm, const GlDate *current, int rule)
{
    GlLocale *loc = s.loc;
    if (!glpt_leap_second(s))
        return false;
    GlCalTm t;
    _gl_tm_to_caltm(tm, &t);
    bool year_known = false;
    if (!glpt_resolve(s, t, current, rule, &year_known))
        return false;
    // A text without any date field leaves the date of the defaults, which is
    // Gregorian already: only a parsed date is converted from the locale's calendar.
    // The Gregorian record is t itself otherwise (not a copy of it: a copy read whole
    // just after its fields were written waits for those writes).
    GlCalTm converted;
    GlCalTm *g = &t;
    if (loc->time.calendar != GL_CAL_GREGORIAN && (s.rec.given & GLPT_DATE_FIELDS) != 0) {
        converted = GlCalTm{};
        converted.tm_mday = 1;
        if (gl_cal_local_to_gregorian(loc, &t, &converted) != 0) {
            _gl_set_errno(loc, t.tm_mon == -1 && t.tm_monidx == -1 ? GL_ERR_BADMONTH : GL_ERR_BADYEAR);
            return false;
        }
        g = &converted;
    }
    if (!glpt_complete(s, *g, year_known))
        return false;
    _gl_caltm_to_tm(g, tm);
    return true;
}

// A multibyte text of a locale whose characters are not their own bytes as wide
// characters.
bool glpt_widen(GlLocale *loc, glfmt::WideText<GLPT_STACK> &w, const unsigned char *s) { return w.convert(loc, s); }

} // namespace

extern "C" const gl_wchar_t *gl_wcsptime_internal(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *fmt, GlTm *tm,
                                                  const GlDate *current, int rule)
{
    if (in == nullptr || tm == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return nullptr;
    }
    static const GlDate zero{};
    Glpt s{loc, GlptRec{}};
    const gl_wchar_t *p = in;
    if (!glpt_scan(s, fmt, p, 0) || !glpt_finish(s, tm, current != nullptr ? current : &zero, rule))
        return nullptr;
    return p;
}

extern "C" const gl_wchar_t *gl_wcsptime(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *fmt, GlTm *tm, int rule)
{
    return gl_wcsptime_internal(loc, in, fmt, tm, nullptr, rule);
}

extern "C" const unsigned char *gl_mbsptime_internal(GlLocale *loc, const unsigned char *in, const unsigned char *fmt,
                                                     GlTm *tm, const GlDate *current, int rule)
{
    if (fmt == nullptr) {
        _gl_set_errno(loc, GL_ERR_FMTEND);
        return nullptr;
    }
    if (in == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return nullptr;
    }
    if (glfmt::bytes_are_chars(loc)) {
        // The characters are the bytes: format and input are read in place.
        if (tm == nullptr) {
            _gl_set_errno(loc, GL_ERR_NULLARG);
            return nullptr;
        }
        static const GlDate zero{};
        GlptBytes in_bytes, fmt_bytes;
        in_bytes.start = in;
        fmt_bytes.start = fmt;
        Glpt s{loc, GlptRec{}, &in_bytes, &fmt_bytes};
        const unsigned char *p = in;
        if (!glpt_scan(s, fmt, p, 0) || !glpt_finish(s, tm, current != nullptr ? current : &zero, rule))
            return nullptr;
        return p;
    }
    glfmt::WideText<GLPT_STACK> wfmt, win;
    if (!glpt_widen(loc, wfmt, fmt) || !glpt_widen(loc, win, in))
        return nullptr;
    const gl_wchar_t *end = gl_wcsptime_internal(loc, win.p, wfmt.p, tm, current, rule);
    if (end == nullptr)
        return nullptr;
    if (loc->single_byte)
        return in + (end - win.p);
    const unsigned char *p = in;
    for (const gl_wchar_t *w = win.p; w < end; w++) {
        const unsigned char *next = gl_full_mbsnext(loc, p);
        if (next == nullptr || next == p)
            return nullptr;
        p = next;
    }
    return p;
}

extern "C" const unsigned char *gl_mbsptime(GlLocale *loc, const unsigned char *in, const unsigned char *fmt, GlTm *tm,
                                            int rule)
{
    return gl_mbsptime_internal(loc, in, fmt, tm, nullptr, rule);
}
