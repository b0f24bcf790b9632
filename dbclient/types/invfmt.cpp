// Reading and printing both walk the format one character or directive at a time and share the
// parsers for a modifier, a unit letter and the digit count of %F. incvfmtasc collects one number
// per unit, composes interval text from them, has rstrinv parse it and rinvcopy convert it to the
// qualifier already set in the result. intofmtasc goes the other way through rinvcopy and rdinstr,
// then picks the numbers out of the digits and prints them with snprintf. Unit codes rise by two a
// field, so code / 2 indexes the six-slot arrays, while codes past TU_SECOND count fraction
// digits.
#define QVD_SRC "dbclient/types/invfmt"
/*
 * invfmt.cpp - INTERVAL values written and read by a format of %-directives, one
 * directive a field. The fields are scanned and printed here and meet the value through
 * the ANSI interval text of an intermediate qualifier that spans the format's fields
 * with a nine-digit first field. No state.
 */
#include "types/dtlocfmt.h"

#include "types/datetxt.h"
#include "types/decimal.h"
#include "types/dtime.h"

#include "base/genv.h"
#include "base/tcb.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

namespace {

constexpr const char *DEFAULT_INV_FORMAT = "%Y-%m-%d %H:%M:%S";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

const char *default_format()
{
    const char *f = idx_ggetenv("DBTIME", 112);
    return f != nullptr ? f : DEFAULT_INV_FORMAT;
}

/* The unit of a field letter, -1 for none. */
int unit_of(char l)
{
    switch (l) {
    case 'Y': case 'y': return TU_YEAR;
    case 'm': return TU_MONTH;
    case 'd': return TU_DAY;
    case 'H': case 'I': return TU_HOUR;
    case 'M': return TU_MINUTE;
    case 'S': return TU_SECOND;
    default: return -1;
    }
}

/* The intermediate qualifier of a format qualifier. */
int intermediate(int fq)
{
    int s = TU_START(fq), e = TU_END(fq);
    // Nine digits for the first field plus e - s for the rest, since a later field adds 2 to the
    // code and has two digits: hour to second gives 9 + 4 = 13. Past TU_SECOND each code adds one
    // digit, and a fraction-only qualifier has just those.
    int digits = s > TU_SECOND ? e + 2 - 12 : e + 9 - s;
    return TU_DTENCODE(digits, s, e);
}

struct Mod {
    bool dash = false;
    int width = -1;   /* -1 none */
    int size = 0;     /* the larger of width and precision: the least the field writes */
    std::string text; /* the modifier as written */
};

/* The modifier after a '%' at f: '-', digits, '.' and digits. */
const char *read_mod(const char *f, Mod &m)
{
    const char *start = f;
    if (*f == '-') {
        m.dash = true;
        ++f;
    }
    int prec = 0;
    auto digits = [&f](int &v) {
        v = 0;
        while (is_digit(*f)) {
            // Further digits are consumed but no longer added, so the value stays at or below
            // 999999 and cannot overflow an int.
            if (v < 100000)
                v = v * 10 + (*f - '0');
            ++f;
        }
    };
    if (is_digit(*f))
        digits(m.width);
    if (*f == '.') {
        ++f;
        digits(prec);
    }
    m.size = std::max(m.width, prec);
    m.text.assign(start, static_cast<size_t>(f - start));
    return f;
}

/* The digits of %F: the digit after it (consumed, 1-5, else -1), or 2. */
int fraction_digits(const char *&f)
{
    // The count stands behind the letter: %F3 gives 3, a bare %F gives 2. One digit is taken at
    // most, so in %F25 the 5 is left as literal text; 0 and 6 to 9 answer -1.
    if (!is_digit(*f))
        return 2;
    int n = *f++ - '0';
    return n >= 1 && n <= 5 ? n : -1;
}

} // namespace

extern "C" {

int frommilitary(const char *text, int is_afternoon)
{
    int n = text != nullptr ? atoi(text) : 0;
    // 15 in the afternoon becomes 3, while 12 stays 12. Null text counts as 0.
    return is_afternoon && n > 12 ? n - 12 : n;
}

int tomilitary(const char *text, char out[2])
{
    int n = text != nullptr ? atoi(text) : 0;
    if (n < 12)
        n += 12;
    // Two digits and no NUL: out has room for nothing more, so the caller must not treat it as a C
    // string.
    out[0] = static_cast<char>('0' + (n / 10) % 10);
    out[1] = static_cast<char>('0' + n % 10);
    return n;
}

int incvfmtasc(const char *text, const char *format, intrvl_t *result)
{
    if (text == nullptr || *text == '\0' || result == nullptr)
        return DTF_E_NULL;
    if (format == nullptr)
        format = default_format();
    int fq = format_qualifier(format);
    if (fq < 0)
        return fq;
    if (_inmdflag == 0)
        if (int r = _initmdarray(); r != 0)
            return r;
    int start = TU_START(fq);
    long long field[6] = {};
    bool seen[6] = {};
    long long frac = 0;
    int frac_digits = 0;
    bool has_frac = false;
    const char *f = format, *p = text;
    while (*f != '\0') {
        if (is_blank(*f)) {
            ++f;
            continue;
        }
        // A blank in the format demands nothing of the text; blanks in the text are passed over
        // before whatever comes next, so "%d %H" also accepts several blanks between the fields.
        while (is_blank(*p))
            ++p;
        if (*f != '%') {
            if (*p != *f)
                return DTF_E_DISAGREE;
            ++f, ++p;
            continue;
        }
        ++f;
        if (*f == '%') {
            if (*p != '%')
                return DTF_E_DISAGREE;
            ++f, ++p;
            continue;
        }
        Mod m;
        f = read_mod(f, m);
        char l = *f;
        if (!is_alpha(l))
            return DTF_E_DIRECTIVE;
        ++f;
        if (l == 'F') {
            int want = fraction_digits(f);
            if (want < 0)
                return DTF_E_DIRECTIVE;
            if (*p != '.')
                return DTF_E_NOPOINT;
            ++p;
            frac = 0;
            frac_digits = 0;
            // Fewer digits than asked for are accepted. frac_digits remembers how many were read,
            // because frac alone cannot tell .5 from .05.
            while (frac_digits < want && is_digit(*p))
                frac = frac * 10 + (*p++ - '0'), ++frac_digits;
            has_frac = true;
        } else {
            int u = unit_of(l);
            if (u < 0 || l == 'I' || l == 'y')
                return DTF_E_NOTALLOWED;
            /* The first field takes every digit there (or the modifier's width), the
             * others two; a modifier's width counts characters of the text. */
            int take = m.width >= 0 ? m.width : (u == start ? 64 : 2);
            // With "%H%M" the text 1234 fails: the first field takes all four digits and the
            // minutes find none. "%2H%M" splits it into 12 and 34. A minus is accepted only on the
            // qualifier's starting unit and uses up one character of the width.
            const char *q = p;
            bool neg = false;
            if (u == start && *q == '-') {
                neg = true;
                ++q;
                --take;
            }
            long long v = 0;
            int n = 0;
            // Eighteen digits always fit a long long, so the sum cannot overflow whatever width
            // the modifier names.
            while (n < take && is_digit(*q) && n < 18)
                v = v * 10 + (*q++ - '0'), ++n;
            if (n == 0)
                return DT_E_RANGE;
            field[u / 2] = neg ? -v : v;
            seen[u / 2] = true;
            p = q;
        }
        /* A digit the format does not expect next. */
        if (is_digit(*p) && *f != '%')
            return is_digit(*f) ? DTF_E_DISAGREE : DT_E_RANGE;
    }
    while (is_blank(*p))
        ++p;
    if (*p != '\0')
        return DTF_E_DISAGREE;

    int iq = intermediate(fq);
    int s = TU_START(iq), e = TU_END(iq);
    std::string ansi;
    bool negative = false;
    static const char seps[] = {'-', '-', ' ', ':', ':'};
    for (int u = s; u <= e && u <= TU_SECOND; u += 2) {
        // A unit inside the span that the format did not name enters the text as 0, since the
        // interval text needs every field from s to e.
        long long v = seen[u / 2] ? field[u / 2] : 0;
        if (u == s) {
            negative = v < 0;
            ansi += std::to_string(v < 0 ? -v : v);
        } else {
            char num[24];
            // seps[u / 2 - 1] is the separator in front of unit u. Days 3, hours 4 and minutes 5
            // become "3 04:05"; the sign is put in front of the whole text at the end.
            snprintf(num, sizeof num, "%c%02lld", seps[u / 2 - 1], v);
            ansi += num;
        }
    }
    if (e > TU_SECOND) {
        int n = e - TU_SECOND;
        std::string digits = has_frac ? std::to_string(frac) : "0";
        // Restores leading zeros lost in the number, then pads on the right to n digits: ".05" is
        // read as frac 5 with frac_digits 2, becomes "05", and for three digits "050".
        if (has_frac)
            digits.insert(0, static_cast<size_t>(frac_digits) - std::min<size_t>(digits.size(), static_cast<size_t>(frac_digits)), '0');
        digits.resize(static_cast<size_t>(n), '0');
        ansi += "." + digits;
    }
    if (negative)
        ansi.insert(0, "-");
    dec_t mid;
    if (int r = rstrinv(ansi.c_str(), &mid, iq); r != 0)
        return r;
    // rinvcopy can return 0 and still leave an error in toerrno, so it is cleared first and read
    // afterwards. The caller must have set result->qualifier before the call, as it chooses the
    // target fields.
    set_toerrno(0);
    int r = rinvcopy(&mid, iq, &result->value, result->qualifier);
    return r != 0 ? r : get_toerrno();
}

int intofmtasc(const intrvl_t *value, char *text, int length, const char *format)
{
    if (format == nullptr)
        format = default_format();
    if (text == nullptr || value == nullptr || length < 1 || static_cast<size_t>(length) < strlen(format))
        return DTF_E_ROOM;
    int fq = format_qualifier(format);
    if (fq < 0)
        return fq;
    // A NULL interval prints as an empty string, but only after the format has been accepted: a
    // bad format is an error even for NULL.
    if (value->value.sign == -1) {
        text[0] = '\0';
        return 0;
    }
    if (fq == 0) {
        memcpy(text, format, strlen(format) + 1 <= static_cast<size_t>(length) ? strlen(format) + 1 : 0);
        // The earlier check lets length equal strlen(format), which leaves no byte for the NUL. In
        // that case nothing is copied.
        if (strlen(format) + 1 > static_cast<size_t>(length))
            return DTF_E_ROOM;
        return 0;
    }
    int iq = intermediate(fq);
    dec_t mid;
    if (int r = rinvcopy(&value->value, value->qualifier, &mid, iq); r != 0)
        return r;
    char digits[DT_TEXT_MAX];
    if (int r = rdinstr(&mid, iq, digits); r != 0)
        return r;
    if (_inmdflag == 0)
        if (int r = _initmdarray(); r != 0)
            return r;
    /* The fields of the intermediate text. */
    int s = TU_START(iq), e = TU_END(iq);
    long long field[6] = {};
    bool have[6] = {};
    long long frac = 0;
    const char *q = digits;
    for (int u = s; u <= e && u <= TU_SECOND; u += 2) {
        // Skips the sign and separators alike, so the fields are magnitudes; the sign is taken
        // from the value itself below.
        while (*q != '\0' && !is_digit(*q))
            ++q;
        long long v = 0;
        while (is_digit(*q))
            v = v * 10 + (*q++ - '0');
        field[u / 2] = v;
        have[u / 2] = true;
    }
    if (const char *dot = strchr(q, '.'); dot != nullptr) {
        // Padding to five places makes ".05" into 05000. Printed again with %05 and cut to the
        // digits wanted, it gives .05 for %F2; further digits are dropped, not rounded.
        char five[6] = "00000";
        for (int i = 0; i < 5 && is_digit(dot[1 + i]); ++i)
            five[i] = dot[1 + i];
        frac = atoll(five);
    }
    bool negative = value->value.sign == 0 && value->value.ndigits > 0;

    std::string out;
    for (const char *f = format; *f != '\0';) {
        if (*f != '%') {
            out += *f++;
            continue;
        }
        ++f;
        if (*f == '%') {
            out += '%';
            ++f;
            continue;
        }
        Mod m;
        f = read_mod(f, m);
        char l = *f;
        if (!is_alpha(l))
            return DTF_E_DIRECTIVE;
        ++f;
        if (l == 'F') {
            int want = fraction_digits(f);
            if (want < 0)
                return DTF_E_DIRECTIVE;
            if (e <= TU_SECOND)
                continue;
            char num[8];
            snprintf(num, sizeof num, "%05lld", frac);
            out += '.';
            out.append(num, static_cast<size_t>(want));
            continue;
        }
        int u = unit_of(l);
        if (u < 0)
            return DTF_E_NOTALLOWED;
        if (!have[u / 2])
            continue;
        long long v = field[u / 2];
        // Hours 0 to 12 stay as they are, 15 becomes 3 and 24 becomes 0.
        if (l == 'I')
            v = v < 13 ? v : v % 12;
        if (l == 'y')
            v %= 100;
        // Only the starting unit carries the minus; the other fields print as magnitudes, as in
        // "-3 04:05".
        if (u == s && negative)
            v = -v;
        if (m.size >= length)
            return DTF_E_ROOM;
        // The default is a precision, which pads with zeros and does not count the sign: -5 prints
        // as -05. A modifier replaces it entirely, so %3H shows 5 behind two blanks. read_mod lets
        // only a dash, digits and a point into m.text, so conv holds exactly one conversion for v.
        const char *dflt = u == TU_YEAR && l == 'Y' ? ".4" : ".2";
        std::string conv = "%" + (m.text.empty() ? std::string(dflt) : m.text) + "lld";
        char num[96];
        int n = snprintf(num, sizeof num, conv.c_str(), v);
        if (n < 0 || n >= static_cast<int>(sizeof num))
            return DTF_E_ROOM;
        out += num;
    }
    // The output is built aside and copied only when it fits with its NUL, so a failing call
    // leaves text untouched.
    if (out.size() + 1 > static_cast<size_t>(length))
        return DTF_E_ROOM;
    memcpy(text, out.c_str(), out.size() + 1);
    return 0;
}

} // extern "C"
