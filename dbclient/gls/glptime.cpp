/*
 * glptime.cpp - the time parser: '%' directives matched against wide text into a parse
 * record, then resolved (hour, month, year by its kind and the century rule), converted
 * from the locale's calendar and checked as a whole date.
 *
 * The caller's GlTm holds the defaults and is written only on success. The multibyte
 * entry converts format and input to wide (on the stack below 256 characters, else
 * sized from the text) and maps the wide position back by stepping characters.
 * Sub-formats nest at most GL_TFMT_MAX_DEPTH deep.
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

struct Glpt {
    GlLocale *loc;
    GlptRec rec;
};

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

void glpt_skip_blanks(GlLocale *loc, const gl_wchar_t *&in)
{
    while (glfmt::is_blank(loc, *in))
        in++;
}

bool glpt_number_scan(Glpt &s, int32_t width, int32_t minlen, const gl_wchar_t *&in, uint32_t *v, int32_t none_err);

// A decimal number: the directive's width (or the default when neither width nor
// precision is given) and its precision (1 when not given) as the minimum length.
// Written into each directive's reader: the common case is a few instructions.
[[gnu::always_inline]] inline bool glpt_number(Glpt &s, const GlptDir &d, int32_t default_width, const gl_wchar_t *&in,
                                               uint32_t *v, int32_t none_err)
{
    int32_t width = d.width;
    if (d.width < 0 && d.prec < 0)
        width = default_width;
    int32_t minlen = d.prec < 0 ? 1 : d.prec;
    const gl_wchar_t *p = in;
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
        if (k > 0 && !more) {
            *v = n;
            in = p + k;
            return true;
        }
    }
    return glpt_number_scan(s, width, minlen, in, v, none_err);
}

// The general scan of a number (signs, blanks, wide digits, precision).
[[gnu::noinline]] bool glpt_number_scan(Glpt &s, int32_t width, int32_t minlen, const gl_wchar_t *&in, uint32_t *v,
                                        int32_t none_err)
{
    const gl_wchar_t *p = in;
    int neg = 0;
    int32_t saved = s.loc->err;
    if (_gl_scan_decimal(s.loc, v, &neg, 10, &p, width > 0 ? width : 0, minlen) != 0 || neg) {
        s.loc->err = saved;
        return glpt_fail(s, none_err);
    }
    s.loc->err = saved;
    in = p;
    return true;
}

// A number read into a field with its range check.
[[gnu::always_inline]] inline bool glpt_field(Glpt &s, const GlptDir &d, int32_t default_width, const gl_wchar_t *&in, int64_t lo, int64_t hi,
                int32_t range_err, int32_t none_err, int32_t *dst, uint32_t bit, int32_t adjust = 0)
{
    uint32_t v = 0;
    if (!glpt_number(s, d, default_width, in, &v, none_err))
        return false;
    if (v < lo || v > hi)
        return glpt_fail(s, range_err);
    *dst = static_cast<int32_t>(v) + adjust;
    s.rec.given |= bit;
    return true;
}

// A name of one of two lists (the first tried first); the position in its list.
bool glpt_name(Glpt &s, const gl_wchar_t *&in, const GlWcNameNode *first, const GlWcNameNode *second, int32_t *value)
{
    for (const GlWcNameNode *cache : {first, second}) {
        int32_t count = 0, v = 0;
        if (cache != nullptr && _gl_validate_wc_string(s.loc, cache, in, &count, &v) == 0) {
            in += count;
            *value = v;
            return true;
        }
    }
    return false;
}

// The digits of %F and %iF: up to width digits (none given: no limit), the first six
// kept and scaled to six.
bool glpt_fraction(Glpt &s, GlptDir &d, const gl_wchar_t *&fmt, const gl_wchar_t *&in)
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
    const gl_wchar_t *p = in;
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
bool glpt_altnum(Glpt &s, const GlptDir &d, const gl_wchar_t *&in, int64_t *value, int32_t none_err)
{
    GlLocale *loc = s.loc;
    const gl_wchar_t *p = in;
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
    in = p;
    return true;
}

bool glpt_alt_field(Glpt &s, const GlptDir &d, const gl_wchar_t *&in, int64_t lo, int64_t hi, int32_t range_err,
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

bool glpt_scan(Glpt &s, const gl_wchar_t *fmt, const gl_wchar_t *&in, int depth);

// A stored sub-format; a missing one fails without an error of its own.
bool glpt_sub(Glpt &s, const gl_wchar_t *fmt, const gl_wchar_t *&in, int depth)
{
    if (fmt == nullptr)
        return false;
    if (depth >= GL_TFMT_MAX_DEPTH)
        return glpt_fail(s, GL_ERR_BADCONV);
    return glpt_scan(s, fmt, in, depth + 1);
}

bool glpt_plain(Glpt &s, GlptDir &d, gl_wchar_t c, const gl_wchar_t *&fmt, const gl_wchar_t *&in, int depth)
{
    GlLocale *loc = s.loc;
    GlTimeCat &tc = loc->time;
    GlptRec &r = s.rec;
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
    case 'C':
    case 'g':
        r.year_kind = GLPT_YEAR_TWO;
        return glpt_field(s, d, 0, in, 0, 99, GL_ERR_BADYEAR, GL_ERR_NOYEAR, &r.century, GLPT_CENTURY);
    case 'd':
    case 'e': return glpt_field(s, d, 2, in, 1, 31, GL_ERR_BADDAY, GL_ERR_NOMDAY, &r.mday, GLPT_MDAY);
    case 'F': return glpt_fraction(s, d, fmt, in);
    case 'H':
        r.hour_kind = GLPT_HOUR_24;
        return glpt_field(s, d, 2, in, 0, 23, GL_ERR_BADHOUR, GL_ERR_NOHOUR, &r.hour24, GLPT_HOUR24);
    case 'I':
        r.hour_kind = GLPT_HOUR_12;
        return glpt_field(s, d, 2, in, 1, 12, GL_ERR_BADHOUR, GL_ERR_NOHOUR, &r.hour12, GLPT_HOUR12);
    case 'j': return glpt_field(s, d, 0, in, 1, 366, GL_ERR_BADYDAY, GL_ERR_BADYDAY, &r.yday, GLPT_YDAY, -1);
    case 'm':
        return glpt_field(s, d, 2, in, 1, tc.mon.count, GL_ERR_BADMONTH, GL_ERR_NOMONTH, &r.mon, GLPT_MON, -1);
    case 'M': return glpt_field(s, d, 2, in, 0, 59, GL_ERR_BADMIN, GL_ERR_NOMIN, &r.min, GLPT_MIN);
    case 'n':
    case 't':
        if (!glfmt::is_space(loc, *in))
            return glpt_fail(s, GL_ERR_NOMATCH);
        while (glfmt::is_space(loc, *in))
            in++;
        return true;
    case 'p':
        if (!glpt_name(s, in, tc.ampm_cache, nullptr, &r.ampm))
            return glpt_fail(s, GL_ERR_NOMATCH);
        r.hour_kind = GLPT_HOUR_12;
        r.given |= GLPT_AMPM;
        return true;
    case 'S': return glpt_field(s, d, 2, in, 0, 60, GL_ERR_BADSEC, GL_ERR_NOSEC, &r.sec, GLPT_SEC);
    case 'u':
        if (!glpt_field(s, d, 1, in, 1, 7, GL_ERR_BADWDAY, GL_ERR_NOWDAY, &r.wday, GLPT_WDAY))
            return false;
        r.wday %= 7;
        return true;
    case 'w': return glpt_field(s, d, 1, in, 0, 6, GL_ERR_NOERA, GL_ERR_NOWDAY, &r.wday, GLPT_WDAY);
    case 'y':
        r.year_kind = GLPT_YEAR_TWO;
        return glpt_field(s, d, 2, in, 0, 99, GL_ERR_NOERA, GL_ERR_NOYEAR, &r.year2, GLPT_YEAR2);
    case 'Y':
        r.year_kind = GLPT_YEAR_FULL;
        return glpt_field(s, d, 4, in, 0, 9999, GL_ERR_NOERA, GL_ERR_NOYEAR, &r.year_full, GLPT_YEARFULL, -1900);
    default: return glpt_fail(s, GL_ERR_BADCONV);
    }
}

bool glpt_era_form(Glpt &s, GlptDir &d, const gl_wchar_t *&fmt, const gl_wchar_t *&in, int depth)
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
            Glpt scratch{s.loc, GlptRec{}};
            const gl_wchar_t *p = in;
            int32_t saved = s.loc->err;
            bool ok = glpt_sub(scratch, tc.eras[i].wformat, p, depth);
            s.loc->err = saved;
            if (ok)
                return glpt_sub(s, tc.eras[i].wformat, in, depth);
        }
        return glpt_fail(s, GL_ERR_ERAMATCH);
    case 'y': {
        uint32_t v = 0;
        GlptDir e = d;
        if (!glpt_number(s, e, 0, in, &v, GL_ERR_NOYEAR))
            return false;
        r.era_year = static_cast<int32_t>(std::min<uint32_t>(v, INT32_MAX));
        r.given |= GLPT_ERAYEAR;
        return true;
    }
    default: return glpt_fail(s, GL_ERR_BADCONV);
    }
}

bool glpt_alt_form(Glpt &s, GlptDir &d, const gl_wchar_t *&fmt, const gl_wchar_t *&in)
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

bool glpt_input_form(Glpt &s, GlptDir &d, const gl_wchar_t *&fmt, const gl_wchar_t *&in)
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

bool glpt_scan(Glpt &s, const gl_wchar_t *fmt, const gl_wchar_t *&in, int depth)
{
    GlLocale *loc = s.loc;
    if (fmt == nullptr)
        return glpt_fail(s, GL_ERR_FMTEND);
    for (const gl_wchar_t *f = fmt; *f != 0;) {
        if (glfmt::is_blank(loc, *f)) {
            while (glfmt::is_blank(loc, *f))
                f++;
            glpt_skip_blanks(loc, in);
            continue;
        }
        if (*f != '%') {
            // A literal that is no blank matches itself at once: a character equal to
            // it is no blank either, so there are no blanks to skip before it.
            if (*in == *f) {
                in++;
                f++;
                continue;
            }
            glpt_skip_blanks(loc, in);
            if (*in != *f)
                return glpt_fail(s, GL_ERR_NOMATCH);
            in++;
            f++;
            continue;
        }
        f++;
        GlptDir d;
        // A directive letter straight after the '%' has no modifiers to scan: the
        // defaults of GlptDir are what the scanner would leave.
        bool bare = (*f >= 'a' && *f <= 'z') || (*f >= 'A' && *f <= 'Z');
        if (!bare &&
            _gl_scan_format_modifiers(loc, &f, &d.just, &d.pad, &d.width, &d.prec, &d.flags, nullptr, nullptr) != 0)
            return false;
        gl_wchar_t c = *f;
        bool skipped = false;
        if ((c == 'E' && !glpt_has_eras(loc)) || (c == 'O' && !glpt_has_alt(loc))) {
            c = *++f;
            skipped = true;
        }
        if (c == 0 || (skipped && (c == 'E' || c == 'O')))
            return glpt_fail(s, GL_ERR_BADCONV);
        f++;
        bool ok;
        switch (c) {
        case 'E': ok = glpt_era_form(s, d, f, in, depth); break;
        case 'O': ok = glpt_alt_form(s, d, f, in); break;
        case 'i': ok = glpt_input_form(s, d, f, in); break;
        default: ok = glpt_plain(s, d, c, f, in, depth); break;
        }
        if (!ok)
            return false;
    }
    return true;
}

int32_t glpt_month_length(int32_t mon0, int32_t year)
{
    return _gl_greg_month_length[mon0] + (mon0 == 1 && _gl_leap_year(year) ? 1 : 0);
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

// The whole-date check on the Gregorian record, and its weekday and day of the year.
bool glpt_complete(Glpt &s, GlCalTm &g, bool year_known)
{
    GlptRec &r = s.rec;
    GlLocale *loc = s.loc;
    if (!(r.given & GLPT_MDAY) || !(r.given & (GLPT_MON | GLPT_MONNAME)) || !year_known)
        return true;
    if (g.tm_year < -1900 || g.tm_year > 8099)
        return glpt_fail(s, GL_ERR_BADYEAR);
    if (g.tm_mon < 0 || g.tm_mon >= std::min(loc->time.mon.count, 12))
        return glpt_fail(s, GL_ERR_BADMONTH);
    if (g.tm_mday < 1 || g.tm_mday > glpt_month_length(g.tm_mon, g.tm_year + 1900))
        return glpt_fail(s, GL_ERR_BADDAY);
    GlDate date{static_cast<int16_t>(g.tm_mon + 1), static_cast<int16_t>(g.tm_mday),
                static_cast<int16_t>(g.tm_year + 1900)};
    int32_t dn = 0;
    if (_gl_date_to_day(loc, &date, &dn) != 0)
        return false;
    int32_t wday = ((dn % 7) + 7) % 7;
    if (loc->time.calendar != GL_CAL_GREGORIAN) {
        g.tm_wday = wday;
        return true;
    }
    if ((r.given & GLPT_WDAY) && r.wday != wday)
        return glpt_fail(s, GL_ERR_NOWDAY);
    g.tm_wday = wday;
    if (!(r.given & GLPT_YDAY))
        g.tm_yday = _gl_gregorian_yearday(g.tm_mday, g.tm_mon, g.tm_year + 1900);
    return true;
}

// A multibyte text as wide characters. A text of a single-byte locale whose characters
// are their own bytes is widened in one pass while it fits on the stack; any other
// goes through the locale's conversion.
bool glpt_widen(GlLocale *loc, glfmt::WideText<GLPT_STACK> &w, const unsigned char *s)
{
    if (loc->single_byte && loc->mbstowcs == _gl_is_mbstowcs) {
        for (int32_t i = 0; i < GLPT_STACK; i++) {
            w.stack[i] = s[i];
            if (s[i] == 0) {
                w.p = w.stack;
                w.length = i;
                return true;
            }
        }
    }
    return w.convert(loc, s);
}

} // namespace

extern "C" const gl_wchar_t *gl_wcsptime_internal(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *fmt, GlTm *tm,
                                                  const GlDate *current, int rule)
{
    if (in == nullptr || tm == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return nullptr;
    }
    static const GlDate zero{};
    if (current == nullptr)
        current = &zero;
    Glpt s{loc, GlptRec{}};
    const gl_wchar_t *p = in;
    if (!glpt_scan(s, fmt, p, 0) || !glpt_leap_second(s))
        return nullptr;
    GlCalTm t;
    _gl_tm_to_caltm(tm, &t);
    bool year_known = false;
    if (!glpt_resolve(s, t, current, rule, &year_known))
        return nullptr;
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
            return nullptr;
        }
        g = &converted;
    }
    if (!glpt_complete(s, *g, year_known))
        return nullptr;
    _gl_caltm_to_tm(g, tm);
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
