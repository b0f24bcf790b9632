// Turns date-time values into text and back under a locale format, and works out which format
// applies. A call settles its format with datetime_fmt_resolve, has format_qualifier derive the
// span of units it covers, and then moves the fields through a time record. parse_dt goes from
// text to record to decimal and lets dtextend reach the caller's qualifier; format_dt extends
// first and then fills the record. read_directive is the scanner shared by the normalising,
// covering and narrowing steps. dtenv_format caches narrowed formats per qualifier, while
// tqz_to_gl_datetime stands apart and rewrites another token style into directives.
#define QVD_SRC "dbclient/types/dtlocfmt"
/*
 * dtlocfmt.cpp - DATETIME formats in the locale library's time directives: the format in
 * force and its normalisation, the qualifier a format covers, the time record of a
 * value, narrowing a format to a qualifier and the translation of foreign format tokens.
 * Every format made here is a heap text; only getdatetimefmt and qualtofmt hand theirs
 * to the caller.
 */
#include "types/dtlocfmt.h"

#include "types/decimal.h"
#include "types/dtime.h"
#include "types/loctime.h"
#include "types/rdate.h"

#include "base/bmem.h"
#include "base/genv.h"
#include "base/gloc.h"
#include "base/glsenv.h"
#include "gls/glera.h"
#include "gls/glext.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

namespace {

constexpr int E_NOMEM = -1211, E_LOCALE = -23108;
constexpr const char *DEFAULT_DT_FORMAT = "%iY-%m-%d %H:%M:%S";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A positive code from chkglsinit becomes E_LOCALE, so a caller can return any nonzero result as a
// negative error.
int locale_ready()
{
    int r = chkglsinit();
    return r == 0 ? 0 : (r < 0 ? r : E_LOCALE);
}

/* One directive of a format: '%', an optional '-', a modifier (digits, '.' and digits),
 * an optional E, O or i prefix and the letter. */
struct Directive {
    bool dash = false;
    std::string width, dot; /* dot holds the '.' and its digits */
    char prefix = 0, letter = 0;
    size_t next = 0;        /* the position after the letter */
};

/* Reads the directive whose '%' is at f[i]: 0, -1275 (a modifier without a letter) or
 * -1276 (a '%' at the end). */
int read_directive(const char *f, size_t i, Directive &d)
{
    size_t n = strlen(f);
    size_t k = i + 1;
    if (k >= n)
        return DTF_E_NOTALLOWED;
    if (f[k] == '-') {
        d.dash = true;
        ++k;
    }
    while (k < n && is_digit(f[k]))
        d.width += f[k++];
    if (k < n && f[k] == '.') {
        d.dot += f[k++];
        while (k < n && is_digit(f[k]))
            d.dot += f[k++];
    }
    bool modified = d.dash || !d.width.empty() || !d.dot.empty();
    if (k >= n)
        return modified ? DTF_E_DIRECTIVE : DTF_E_NOTALLOWED;
    // E, O and i are a prefix only when another letter follows: %Ey has prefix E and letter y,
    // while a lone %E is taken as the letter E.
    if ((f[k] == 'E' || f[k] == 'O' || f[k] == 'i') && k + 1 < n && is_alpha(f[k + 1])) {
        d.prefix = f[k++];
    }
    // "%%" is accepted only without a modifier, so "%5%" is an error.
    if (!is_alpha(f[k]) && !(f[k] == '%' && !modified))
        return DTF_E_DIRECTIVE;
    d.letter = f[k];
    // A precision digit behind the letter, the 3 of %F3, is not consumed; callers find it at this
    // position.
    d.next = k + 1;
    return 0;
}

/* The units a directive covers (start, end), false for none. */
bool directive_units(const Directive &d, const char *after, int *s, int *e, int *err)
{
    char l = d.letter;
    if (d.prefix == 'E') {
        if (strchr("CXcgx", l) != nullptr) {
            *s = TU_YEAR, *e = TU_F2;
            return true;
        }
        // An era year fixes the start of the span but says nothing about its end. The -1 makes
        // format_qualifier leave its end as it is.
        if (l == 'Y' || l == 'y') {
            *s = TU_YEAR, *e = -1;
            return true;
        }
        return false;
    }
    if (d.prefix == 'O' && strchr("wmYydeHIMS", l) == nullptr)
        return false;
    switch (l) {
    case 'A': case 'a': case 'u': case 'w': case 'D': *s = TU_YEAR, *e = TU_DAY; return true;
    case 'B': case 'b': case 'h': case 'm': *s = *e = TU_MONTH; return true;
    case 'C': case 'Y': case 'y': case 'n': case 't': *s = *e = TU_YEAR; return true;
    case 'd': case 'e': *s = *e = TU_DAY; return true;
    case 'H': case 'I': case 'p': *s = *e = TU_HOUR; return true;
    case 'M': *s = *e = TU_MINUTE; return true;
    case 'S': *s = *e = TU_SECOND; return true;
    case 'R': *s = TU_HOUR, *e = TU_MINUTE; return true;
    case 'T': *s = TU_HOUR, *e = TU_SECOND; return true;
    case 'X': case 'c': case 'j': case 'r': case 'x': *s = TU_YEAR, *e = TU_F2; return true;
    case 'F': {
        // %F3, %3F and %.3F all give FRACTION(3), code 13, and a bare %F gives FRACTION(2). A
        // digit behind the letter wins over the modifier. There 0 or 6 to 9 is an error, whereas
        // an unusable modifier falls back to FRACTION(2).
        int digit = 0;
        if (is_digit(*after)) {
            digit = *after - '0';
            if (digit < 1 || digit > 5) {
                *err = DTF_E_DIRECTIVE;
                return false;
            }
        } else if (d.width.size() == 1 && d.dot.empty()) {
            digit = d.width[0] - '0';
        } else if (d.width.empty() && d.dot.size() == 2) {
            digit = d.dot[1] - '0';
        }
        *s = *e = digit >= 1 && digit <= 5 ? 10 + digit : TU_F2;
        return true;
    }
    default: return false;
    }
}

} // namespace

extern "C" {

// Rewrites a format with default widths, a fraction precision and the era spelled out; output
// tells writing from reading. Read with an era mark, "%Y/%m/%dC1" becomes "%Eg%Ey/%02m/%02d". On
// success *result is a new heap text for the caller to free; a malformed directive returns before
// it is set.
int datetime_fmt_normalise(const char *format, int output, char **result, int *era_kind, int fraction_style)
{
    if (format == nullptr || result == nullptr || era_kind == nullptr)
        return DTF_E_NULL;
    size_t n = strlen(format);
    int style = 0;
    *era_kind = 0;
    // The last two characters may be an era mark instead of text. Reducing n cuts it off, and
    // style picks the era directive that goes before a year below.
    if (n >= 2) {
        const char *t = format + n - 2;
        if (strcmp(t, "C1") == 0)
            *era_kind = 2, style = 2, n -= 2;
        else if (strcmp(t, "J1") == 0)
            *era_kind = 1, style = 2, n -= 2;
        else if (strcmp(t, "J2") == 0)
            *era_kind = 1, style = 1, n -= 2;
    }
    std::string f(format, n), out;
    for (size_t i = 0; i < n;) {
        if (f[i] != '%') {
            out += f[i++];
            continue;
        }
        Directive d;
        if (int r = read_directive(f.c_str(), i, d); r != 0)
            return r;
        i = d.next;
        if (d.letter == '%') {
            out += "%%";
            continue;
        }
        const char *era = style == 1 ? "%EC" : "%Eg";
        // Only a year without a prefix is replaced, so %iY and %Ey stay as written even with an
        // era mark.
        if (style != 0 && d.prefix == 0 && (d.letter == 'Y' || d.letter == 'y')) {
            out += era;
            out += output ? (d.letter == 'Y' ? "%04.4Ey" : "%02.2Ey") : "%Ey";
            continue;
        }
        std::string dir = "%";
        if (d.dash)
            dir += '-';
        // Writing keeps both width and precision. Reading uses one number: the width, or the
        // precision when there is no width, so %.3d is read as %3d.
        std::string mod = d.width;
        if (output)
            mod += d.dot;
        else if (d.width.empty() && !d.dot.empty())
            mod = d.dot.substr(1);
        // Default widths must not override a width the format gives. %m becomes %02m and %Y
        // becomes %04Y; when writing, %.3d has only a precision and becomes %02.3d.
        bool plain = d.width.empty() && (output || d.dot.empty()) && d.prefix == 0;
        if (plain && strchr("HIMRSTdmy", d.letter) != nullptr)
            mod = "02" + (output ? d.dot : std::string());
        else if (plain && d.letter == 'Y')
            mod = "04" + (output ? d.dot : std::string());
        dir += mod;
        if (d.letter == 'F') {
            if (fraction_style == 1 && d.prefix != 'i')
                dir += 'i';
            if (d.prefix != 0)
                dir += d.prefix;
            dir += 'F';
            // A fraction needs a digit count, so %F becomes %F2, matching what directive_units
            // assumes for a bare %F. In %F3 the digit is already there and is copied as ordinary
            // text on the next turn of the loop.
            bool bare = d.width.empty() && (d.dot.empty() || d.dot == ".");
            if ((bare || (!mod.empty() && mod.back() == '.')) && !(i < n && is_digit(f[i])))
                dir += '2';
        } else {
            if (d.prefix != 0)
                dir += d.prefix;
            dir += d.letter;
        }
        out += dir;
    }
    *result = dbb_strdup(out.c_str());
    return *result == nullptr ? E_NOMEM : 0;
}

// The first source present wins: the caller's text, DBTIME, GL_DATETIME, the locale's own format,
// the built-in default. *format must be null or heap text, because success frees it and stores the
// replacement; on an error the caller still owns the old text.
int datetime_fmt_resolve(char **format, int output, int fraction_style)
{
    if (int r = locale_ready(); r != 0)
        return r;
    if (format == nullptr)
        return DTF_E_NULL;
    const char *src = *format;
    if (src == nullptr)
        src = idx_ggetenv("DBTIME", 112);
    if (src == nullptr)
        src = idx_ggetenv("GL_DATETIME", 145);
    if (src == nullptr) {
        // The locale's or built-in format is copied as it stands, without normalisation. *format
        // is null on this path, so there is nothing to free.
        const char *own = gloc_langinfo(gloc_client(), 0);
        char *copy = dbb_strdup(own != nullptr && *own != '\0' ? own : DEFAULT_DT_FORMAT);
        if (copy == nullptr)
            return E_NOMEM;
        *format = copy;
        return 0;
    }
    char *out = nullptr;
    int era = 0;
    if (int r = datetime_fmt_normalise(src, output, &out, &era, fraction_style); r != 0)
        return r;
    // src can be *format itself, so the old text may go only after the new one has been made from
    // it.
    free(*format);
    *format = out;
    return 0;
}

// Gives the writing form of the format; the caller frees it.
int getdatetimefmt(char **format) { return datetime_fmt_resolve(format, 1, 0); }

// The answer is one unbroken span from the coarsest to the finest unit named, including units
// between them that the format leaves out: "%iY %H" is YEAR TO HOUR.
int format_qualifier(const char *format)
{
    if (int r = locale_ready(); r != 0)
        return r;
    if (format == nullptr)
        return DTF_E_NULL;
    int start = TU_FRAC, end = 0;
    for (size_t i = 0; format[i] != '\0';) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        Directive d;
        // A malformed directive counts as plain text here: its '%' is stepped over and the scan
        // goes on.
        if (read_directive(format, i, d) != 0) {
            ++i;
            continue;
        }
        i = d.next;
        if (d.letter == '%')
            continue;
        int s = 0, e = 0, err = 0;
        if (directive_units(d, format + i, &s, &e, &err)) {
            start = std::min(start, s);
            if (e >= 0)
                end = std::max(end, e);
        } else if (err != 0) {
            return err;
        }
    }
    // No directive named a unit. The 0 is no valid qualifier, and format_dt tests for it.
    if (end == 0 && start == TU_FRAC)
        return 0;
    if (end < start)
        end = start;
    // Units lie two codes apart and have two digits each, with two more for a four-digit year:
    // HOUR TO MINUTE is 8 - 6 + 2 = 4, YEAR TO MINUTE 8 - 0 + 2 + 2 = 12. Fraction codes rise by
    // one per digit, so YEAR TO FRACTION(3) is 13 + 4 = 17.
    int digits = end - start + 2 + (start == TU_YEAR ? 2 : 0);
    return TU_DTENCODE(digits, start, end);
}

// Packs the record's fields from start to end unit as base-100 digits: 1999-12-31 becomes 19, 99,
// 12, 31. The record counts years from 1900 and months from 0. Year 0 is refused with -1; other
// ranges are left to chk_dtinv.
int tmtodtdec(const dt_tmrec_t *tm, dec_t *value, int qual)
{
    int s = TU_START(qual), e = TU_END(qual);
    if (s == TU_YEAR && tm->year == -1900)
        return -1;
    uint8_t d[12];
    int n = 0;
    int year = tm->year + 1900;
    const int fields[] = {tm->month + 1, tm->mday, tm->hour, tm->minute, tm->second};
    if (s == TU_YEAR) {
        d[n++] = static_cast<uint8_t>(year / 100);
        d[n++] = static_cast<uint8_t>(year % 100);
    }
    for (int u = std::max(s, TU_MONTH); u <= std::min(e, TU_SECOND); u += 2)
        d[n++] = static_cast<uint8_t>(fields[(u - TU_MONTH) / 2]);
    /* The point sits after the SECOND position: SECOND is digit k = 0. */
    int us = tm->fraction;
    // The record's fraction is in microseconds and is cut to f places, two per digit, with an odd
    // last place in the tens. 123456 gives 10 for FRACTION(1), 12 and 30 for FRACTION(3), and 12,
    // 34 and 50 for FRACTION(5).
    if (e >= TU_F1) {
        int f = e - 10;
        d[n++] = static_cast<uint8_t>(f == 1 ? us / 100000 * 10 : us / 10000);
        if (f >= 3)
            d[n++] = static_cast<uint8_t>(f == 3 ? (us % 10000) / 1000 * 10 : (us % 10000) / 100);
        if (f == 5)
            d[n++] = static_cast<uint8_t>((us % 100) / 10 * 10);
    }
    // This is the number of base-100 digits before the point and so fixes which unit each digit
    // means: 7 from YEAR, whose year takes two, 5 from MONTH, 1 from SECOND and 0 for a fraction
    // alone.
    int top = s == TU_YEAR ? 7 : (TU_SECOND - s) / 2 + 1; /* 100-powers of the first digit + 1 */
    if (s > TU_SECOND)
        top = 0;
    decload(value, 1, top, d, n);
    return 0;
}

// The reverse of tmtodtdec. Units outside the qualifier keep their defaults, which are 1 January
// 1900 at 00:00:00, and a NULL value yields the same record with result 0.
int dtdectotm(dt_tmrec_t *tm, const dec_t *value, int qual)
{
    memset(tm, 0, sizeof *tm);
    tm->mday = 1;
    int s = TU_START(qual), e = TU_END(qual);
    /* The digit at 100-power k (SECOND k = 0, YEAR's century k = 6). */
    auto digit = [&](int k) -> int {
        // The index follows from the exponent, so digits the decimal does not hold read as 0. For
        // a four-digit year such as 1999 the exponent is 7 and k = 6 finds the century at index 0.
        int idx = value->exponent - 1 - k;
        return idx >= 0 && idx < value->ndigits ? value->digits[idx] : 0;
    };
    if (value->sign == -1)
        return 0;
    if (s == TU_YEAR)
        tm->year = digit(6) * 100 + digit(5) - 1900;
    if (s <= TU_MONTH && e >= TU_MONTH)
        tm->month = digit(4) - 1;
    if (s <= TU_DAY && e >= TU_DAY)
        tm->mday = digit(3);
    if (s <= TU_HOUR && e >= TU_HOUR)
        tm->hour = digit(2);
    if (s <= TU_MINUTE && e >= TU_MINUTE)
        tm->minute = digit(1);
    if (s <= TU_SECOND && e >= TU_SECOND)
        tm->second = digit(0);
    if (e >= TU_F1) {
        int f = e - 10;
        // Three digits make up the microseconds: 12, 34 and 50 give 120000 + 3400 + 50 = 123450.
        // Digits beyond the qualifier's precision are ignored.
        int us = digit(-1) * 10000;
        if (f >= 3)
            us += digit(-2) * 100;
        if (f >= 5)
            us += digit(-3);
        tm->fraction = us;
    }
    return 0;
}

// Works in two passes: composite directives are expanded into single ones, then those inside the
// qualifier are kept with the text between them. "%iY-%m-%d %H:%M:%S" narrowed to HOUR TO MINUTE
// gives "%H:%M". A null format means the one in force. The caller owns the result, which is null
// when no format could be obtained.
char *qualtofmt(int qual, const char *format)
{
    char *in_force = nullptr;
    const char *src = format;
    if (src == nullptr) {
        if (getdatetimefmt(&in_force) != 0 || in_force == nullptr)
            return nullptr;
        src = in_force;
    }
    GlLocale *loc = gloc_client();
    bool eras = loc != nullptr && gl_get_era_count(loc) > 0;
    auto item = [&](int i, const char *fallback) {
        const char *t = loc != nullptr ? gloc_langinfo(loc, i) : nullptr;
        return std::string(t != nullptr && *t != '\0' ? t : fallback);
    };
    /* Composite directives expanded into their parts, the modifier carried to each. */
    std::string x;
    for (size_t i = 0; src[i] != '\0';) {
        if (src[i] != '%') {
            x += src[i++];
            continue;
        }
        Directive d;
        if (read_directive(src, i, d) != 0) {
            x += src[i++];
            continue;
        }
        std::string mod = std::string(d.dash ? "-" : "") + d.width + d.dot;
        std::string parts;
        char l = d.letter;
        if (d.prefix == 0 && l == 'D')
            parts = "%m/%d/%y";
        else if (d.prefix == 0 && l == 'T')
            parts = "%H:%M:%S";
        else if (d.prefix == 0 && l == 'R')
            parts = "%H:%M";
        else if (d.prefix == 0 && l == 'c')
            parts = item(0, DEFAULT_DT_FORMAT);
        else if (d.prefix == 0 && l == 'x')
            parts = item(61, "%m/%d/%iy");
        else if (d.prefix == 0 && l == 'X')
            parts = item(62, "%H:%M:%S");
        else if (d.prefix == 0 && l == 'r')
            parts = item(63, "%I:%M:%S %p");
        else if (d.prefix == 'E' && l == 'c')
            parts = eras ? item(68, DEFAULT_DT_FORMAT) : item(0, DEFAULT_DT_FORMAT);
        else if (d.prefix == 'E' && l == 'x')
            parts = eras ? item(67, "%m/%d/%iy") : item(61, "%m/%d/%iy");
        else if (d.prefix == 'E' && l == 'X')
            parts = eras ? item(69, "%H:%M:%S") : item(62, "%H:%M:%S");
        if (parts.empty()) {
            x.append(src + i, d.next - i);
        } else {
            // The modifier goes behind each '%' of the expansion: "%-D" becomes "%-m/%-d/%-y".
            for (char c : parts) {
                x += c;
                if (c == '%' && !mod.empty())
                    x += mod;
            }
        }
        i = d.next;
    }
    // src may point into this text, so it is freed only once x holds the expanded copy.
    free(in_force);

    int start = TU_START(qual), end = TU_END(qual);
    // Counts the unit directives a full result would have: 2 for HOUR TO MINUTE, 7 for YEAR TO
    // FRACTION, where the fraction is one unit whatever its precision.
    int units = end > TU_SECOND ? (TU_SECOND - start) / 2 + 2 : (end - start) / 2 + 1;
    if (start > TU_SECOND)
        units = 1;
    std::string out;
    int counted = 0;
    for (size_t i = 0; i < x.size();) {
        // Text reached here follows nothing that was kept, or is more than the one character
        // already copied after a kept directive, so it is dropped.
        if (x[i] != '%') {
            ++i;
            continue;
        }
        Directive d;
        if (read_directive(x.c_str(), i, d) != 0) {
            ++i;
            continue;
        }
        size_t after = d.next;
        char l = d.letter;
        // keep says whether the directive lies inside the qualifier, unit whether it counts
        // towards units. Weekdays, AM/PM and era names accompany a field without being one, and
        // counting them would end the separators too early.
        bool keep = false, unit = true;
        int digit_after = after < x.size() && is_digit(x[after]) ? x[after] - '0' : -1;
        if (l == '%' || (d.prefix == 0 && (l == 'n' || l == 't'))) {
            out.append(x, i, after - i);
            i = after;
            continue;
        }
        switch (l) {
        case 'A': case 'a': case 'j': case 'u': case 'w': keep = start == TU_YEAR && end >= TU_DAY; unit = false; break;
        case 'B': case 'b': case 'h': case 'm': keep = end >= TU_MONTH && start <= TU_MONTH; break;
        case 'd': case 'e': keep = end >= TU_DAY && start <= TU_DAY; break;
        case 'H': case 'I': keep = end >= TU_HOUR && start <= TU_HOUR; break;
        case 'p': keep = end >= TU_HOUR && start <= TU_HOUR; unit = false; break;
        case 'M': keep = end >= TU_MINUTE && start <= TU_MINUTE; break;
        case 'S': keep = end >= TU_SECOND && start <= TU_SECOND; break;
        case 'C': case 'Y': case 'y': keep = start == TU_YEAR; unit = l != 'C'; break;
        case 'g': keep = start == TU_YEAR; unit = false; break;
        case 'F': keep = end > TU_SECOND; break;
        default: keep = false; break;
        }
        if (!keep) {
            i = after + (l == 'F' && digit_after >= 0 ? 1 : 0);
            continue;
        }
        std::string dir = x.substr(i, after - i);
        if (l == 'F') {
            // The precision is the smaller of the qualifier's and the format's, with 3 assumed
            // when the format has no digit: %F5 narrowed to FRACTION(2) becomes %F2.
            int want = end - 10;
            int src_digit = digit_after >= 0 ? digit_after : 3;
            dir += static_cast<char>('0' + std::min(want, src_digit));
            if (digit_after >= 0)
                ++after;
        }
        out += dir;
        if (unit)
            ++counted;
        i = after;
        // Once all units are present no separator is copied, which keeps "%H:%M" from ending in
        // ':'. Otherwise a single character follows the directive, taken whole in a multibyte
        // locale so that it is not split.
        bool last = unit && counted >= units;
        if (!last && i < x.size() && x[i] != '%') {
            int len = 1;
            if (loc != nullptr && !gloc_single_byte(loc)) {
                int m = gloc_mblen(loc, x.c_str() + i, static_cast<int>(x.size() - i));
                len = m > 0 ? m : 1;
            }
            out.append(x, i, static_cast<size_t>(len));
            i += static_cast<size_t>(len);
        }
    }
    return dbb_strdup(out.c_str());
}

} // extern "C"

namespace {

struct TokenRow {
    const char *token, *directive;
};
// Searched from the top by prefix, so a longer token must come before a shorter one it starts
// with: YYYY before YY, MONTH before MON, HH24 before HH and DD before D.
constexpr TokenRow conv_tbl[] = {
    {"YYYY", "%iY"}, {"YY", "%iy"},   {"RR", "%iy"},   {"MM", "%m"},   {"MONTH", "%B"}, {"MON", "%b"},
    {"DAY", "%A"},   {"DD", "%e"},    {"DY", "%a"},    {"D", "%w"},    {"AM", "%p"},    {"PM", "%p"},
    {"HH12", "%I"},  {"HH24", "%H"},  {"HH", "%I"},    {"MI", "%M"},   {"SS", "%S"},
};
struct NoEquiv {
    const char *token;
    size_t len;
};
// Consulted only after conv_tbl has failed, to tell a known token without a directive (-5853) from
// an unknown one (-5854).
constexpr NoEquiv no_equiv_tbl[] = {
    {"CC", 2},    {"SCC", 3},   {"SYYYY", 5}, {"Y", 1},     {"YYY", 3},    {"IYYY", 4}, {"IYY", 3},  {"IY", 2},
    {"I", 1},     {"Y,YYY", 5}, {"SYEAR", 5}, {"YEAR", 4},  {"BC", 2},     {"AD", 2},   {"B.C.", 3}, {"A.D.", 3},
    {"Q", 1},     {"RM", 2},    {"WW", 2},    {"IW", 2},    {"W", 1},      {"DDD", 3},  {"J", 1},    {"A.M.", 4},
    {"P.M.", 4},  {"SSSSS", 5}, {"TH", 2},    {"SP", 2},    {"SPTH", 4},   {"THSP", 4},
};

} // namespace

extern "C" {

// Each turn of the loop copies separators, then quoted text without its quotes, then translates
// one token: "YYYY-MM-DD HH24:MI" becomes "%iY-%m-%e %H:%M". Tokens match in either case. Until
// all of it has been translated and found to fit, result is not written.
int tqz_to_gl_datetime(const char *source, char *result, int length)
{
    if (locale_ready() != 0)
        return -1;
    if (result == nullptr || length <= 0)
        return -5855;
    if (source == nullptr || *source == '\0') {
        result[0] = '\0';
        return 0;
    }
    GlLocale *loc = gloc_client();
    std::string out;
    const char *p = source;
    while (*p != '\0') {
        const char *before = p;
        while (*p != '\0' && !isalnum(static_cast<unsigned char>(*p)) && *p != '"') {
            // Stepping by whole characters keeps a later byte of a multibyte character from being
            // taken for a letter or a quote.
            int len = loc != nullptr && !gloc_single_byte(loc) ? gloc_mblen(loc, p, static_cast<int>(strlen(p))) : 1;
            if (len <= 0)
                len = 1;
            out.append(p, static_cast<size_t>(len));
            p += len;
        }
        while (*p == '"') {
            const char *close = strchr(p + 1, '"');
            if (close == nullptr)
                return -5854;
            out.append(p + 1, static_cast<size_t>(close - p - 1));
            p = close + 1;
        }
        if (*p != '\0' && isalnum(static_cast<unsigned char>(*p))) {
            // These two must be caught before the table, where DDD would match DD and SSSSS would
            // match SS, leaving the rest to be read as further tokens.
            if (strncasecmp(p, "DDD", 3) == 0 || strncasecmp(p, "SSSSS", 5) == 0)
                return -5853;
            for (const TokenRow &row : conv_tbl) {
                size_t n = strlen(row.token);
                if (strncasecmp(p, row.token, n) == 0) {
                    out += row.directive;
                    p += n;
                    break;
                }
            }
        }
        // Nothing was consumed in this turn, so the text at p is an unusable token; without this
        // exit the loop would not end.
        if (p == before) {
            for (const NoEquiv &row : no_equiv_tbl)
                if (strncasecmp(p, row.token, row.len) == 0)
                    return -5853;
            return -5854;
        }
    }
    if (out.size() + 1 > static_cast<size_t>(length))
        return -5855;
    memcpy(result, out.c_str(), out.size() + 1);
    return 0;
}

} // extern "C"

namespace {

struct DtErr {
    int lo, hi, kit;
};
// Ranges are inclusive and the first match wins: 25 falls in 23 to 31 and gives -1263. Codes
// outside the table become DT_E_RANGE in map_dt_error.
constexpr DtErr dt_errors[] = {
    {22, 22, -1276}, {15, 15, -1276}, {14, 14, -1273}, {3, 3, -1211},   {12, 12, -23108}, {9, 9, -1263},
    {23, 31, -1263}, {33, 41, -1277}, {42, 42, -1236}, {43, 43, -1237}, {32, 32, -1263},  {44, 45, -1263},
    {46, 46, -1277}, {47, 47, -1271},
};

int map_dt_error(int gl)
{
    for (const DtErr &e : dt_errors)
        if (gl >= e.lo && gl <= e.hi)
            return e.kit;
    return DT_E_RANGE;
}

/* The format of a call resolved: a heap text freed with the holder. */
struct Resolved {
    char *text = nullptr;
    ~Resolved() { free(text); }
    int resolve(const char *given, int output, int fraction_style)
    {
        // The caller's format is duplicated because datetime_fmt_resolve frees the text it
        // replaces. A null format leaves text null, which selects the format in force.
        if (given != nullptr && (text = dbb_strdup(given)) == nullptr)
            return E_NOMEM;
        return datetime_fmt_resolve(&text, output, fraction_style);
    }
};

/* Weekday and day of year of a record's date (Gregorian), left alone when it has none. */
void add_calendar(dt_tmrec_t &tm)
{
    const int16_t mdy[3] = {static_cast<int16_t>(tm.month + 1), static_cast<int16_t>(tm.mday),
                            static_cast<int16_t>(tm.year + 1900)};
    const int16_t jan1[3] = {1, 1, static_cast<int16_t>(tm.year + 1900)};
    int32_t day = 0, first = 0;
    // dtdectotm leaves weekday and day of year at 0, so they are worked out from the day number.
    // The day of year counts from 0: 1 March 1999 is 31 + 28 = 59.
    if (rmdyjul(mdy, &day) == 0 && day != DATE_NULL) {
        tm.wday = rdayofweek(day);
        if (rmdyjul(jan1, &first) == 0)
            tm.yday = day - first;
    }
}

// result->qualifier is an input: the value is first built in the format's own qualifier and then
// extended to the one the caller set. A NULL or empty text is an error here, unlike in rstrdinv.
int parse_dt(const char *text, const char *format, dtime_t *result, int century)
{
    if (int r = locale_ready(); r != 0)
        return r;
    if (text == nullptr || *text == '\0' || result == nullptr)
        return DTF_E_NULL;
    Resolved f;
    if (int r = f.resolve(format, 0, 1); r != 0)
        return r;
    if (f.text == nullptr || f.text[0] == '\0')
        return DTF_E_DISAGREE;
    int fq = format_qualifier(f.text);
    if (fq < 0)
        return fq;
    // The record starts at day 1 and month 0, so a unit inside the format's span that the text
    // does not supply still has a valid starting value.
    dt_tmrec_t rec{};
    rec.mday = 1;
    int err = 0;
    const char *end = loctime_parse(text, f.text, &rec, century, &err);
    if (end == nullptr)
        return map_dt_error(err);
    // Blanks and tabs may follow the date; other remaining text makes the whole input fail.
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return DT_E_RANGE;
    dtime_t mid{};
    mid.qualifier = static_cast<int16_t>(fq);
    /* The fields read must make a valid value (no 31st of February). */
    if (tmtodtdec(&rec, &mid.value, fq) != 0 || chk_dtinv(&mid.value, fq, 1) != 0)
        return DT_E_RANGE;
    return dtextend(&mid, result);
}

// A NULL value gives an empty text and 0, but the format is examined first, so a bad format is
// reported even then.
int format_dt(const dtime_t *value, char *out, int length, const char *format)
{
    if (int r = locale_ready(); r != 0)
        return r;
    if (out == nullptr || length < 1)
        return DTF_E_ROOM;
    Resolved f;
    if (int r = f.resolve(format, 1, 1); r != 0)
        return r;
    int fq = format_qualifier(f.text);
    if (fq < 0)
        return fq;
    out[0] = '\0';
    if (value == nullptr || value->value.sign == -1)
        return 0;
    dt_tmrec_t rec{};
    rec.mday = 1;
    if (fq != 0) {
        // The value is stretched to the span of the format, so a directive finds a field even
        // where the value has none: HOUR TO MINUTE written with "%iY" shows the current year.
        dtime_t wide{};
        wide.qualifier = static_cast<int16_t>(fq);
        if (int r = dtextend(value, &wide); r != 0)
            return r;
        dtdectotm(&rec, &wide.value, fq);
        add_calendar(rec);
    }
    int err = 0;
    int n = loctime_format(out, length, f.text, &rec, &err);
    if (n > 0 || (n == 0 && err == 0)) {
        // A format that names no unit is still run, so that its errors show, but its literal text
        // is discarded.
        if (fq == 0)
            out[0] = '\0';
        return 0;
    }
    out[0] = '\0';
    return map_dt_error(err);
}

} // namespace

extern "C" {

int dtcvfmtasc(const char *text, const char *format, dtime_t *result)
{
    getdbcentury();
    return parse_dt(text, format, result, dbcentury);
}

// The century rule travels as an argument here, so dbcentury does not have to be swapped and
// restored as in tqz_dtcvasc.
int tqz_dtcvfmtasc(const char *text, const char *format, dtime_t *result, int century)
{
    getdbcentury();
    return parse_dt(text, format, result, validate_dbcentury(century, dbcentury));
}

int dttofmtasc(const dtime_t *value, char *out, int length, const char *format)
{
    return format_dt(value, out, length, format);
}

int tqz_dttofmtasc(const dtime_t *value, char *out, int length, const char *format, int century)
{
    (void)century; /* writing a value needs no century */
    return format_dt(value, out, length, format);
}

// Here the qualifier is an output: the result gets YEAR TO the format's finest unit, whatever the
// caller had set. Conversion errors are reported as -1 with the detail in the locale's error
// number, while a failure to resolve the format returns its own code.
int tqz_gl_convert_datetime(dtime_t *result, const char *text, const char *format)
{
    if (locale_ready() != 0 || result == nullptr || text == nullptr)
        return -1;
    GlLocale *loc = gloc_client();
    Resolved f;
    if (int r = f.resolve(format, 0, 0); r != 0)
        return r;
    int fq = format_qualifier(f.text);
    if (fq < 0) {
        _gl_set_errno(loc, 22);
        return -1;
    }
    dt_tmrec_t rec{};
    rec.mday = 1;
    int err = 0;
    getdbcentury();
    if (loctime_parse(text, f.text, &rec, dbcentury, &err) == nullptr) {
        _gl_set_errno(loc, err);
        return -1;
    }
    int end = TU_END(fq);
    // Four digits for the year and two for each further unit come to end + 4: 14 for YEAR TO
    // SECOND, 17 for YEAR TO FRACTION(3).
    int q = TU_DTENCODE(end + 4, TU_YEAR, end);
    result->qualifier = static_cast<int16_t>(q);
    if (tmtodtdec(&rec, &result->value, q) != 0 || chk_dtinv(&result->value, q, 1) != 0) {
        _gl_set_errno(loc, 41);
        return -1;
    }
    return 0;
}

int tqz_gl_format_datetime(char *out, int length, const dtime_t *value, const char *format)
{
    if (locale_ready() != 0 || out == nullptr || length < 1 || value == nullptr)
        return -1;
    Resolved f;
    if (int r = f.resolve(format, 0, 0); r != 0)
        return r;
    int fq = format_qualifier(f.text);
    if (fq < 0)
        return fq;
    int end = TU_END(fq);
    dt_tmrec_t rec{};
    // The value's own qualifier is not consulted: its digits are read as YEAR TO the format's end,
    // so this expects a value that starts at YEAR. Unlike format_dt, it does not fill missing
    // fields from the clock.
    dtdectotm(&rec, &value->value, TU_DTENCODE(end + 4, TU_YEAR, end));
    add_calendar(rec);
    int err = 0;
    int n = loctime_format(out, length, f.text, &rec, &err);
    if (n > 0 || err == 0)
        return 0;
    _gl_set_errno(gloc_client(), err);
    return -1;
}

// Passes on what loctime_expand returns for the format in force, with 0 for a failure or a
// negative result.
int _dtimedigits(void)
{
    Resolved f;
    if (f.resolve(nullptr, 0, 1) != 0 || f.text == nullptr)
        return 0;
    int n = loctime_expand(f.text);
    return n > 0 ? n : 0;
}

} // extern "C"

extern "C" {

// Returns the format in force narrowed to qual, or null when the units lie outside the cache or no
// format could be made. The text belongs to the environment's cache and must not be freed by the
// caller.
const char *dtenv_format(int qual)
{
    // Maps the units YEAR to SECOND to 0 to 5 and FRACTION(1) to FRACTION(5) to 6 to 10, so HOUR
    // TO MINUTE uses slot [3][4].
    auto index = [](int unit) { return unit <= TU_SECOND ? unit / 2 : 5 + (unit - TU_SECOND); };
    int s = index(TU_START(qual)), e = index(TU_END(qual));
    if (s < 0 || e < 0 || s >= GLSENV_DTFIELDS || e >= GLSENV_DTFIELDS)
        return nullptr;
    GlsEnv *env = CheckGlsEnv();
    // A reference, so that the new format lands in the cache itself. A filled slot is reused
    // without looking at the format settings again; a failed attempt leaves it null and is retried
    // on the next call.
    char *&slot = env->dt_fmts[s][e];
    if (slot == nullptr)
        slot = qualtofmt(qual, nullptr);
    return slot;
}

} // extern "C"
