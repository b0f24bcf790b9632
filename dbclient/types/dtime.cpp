// Converts date-time and interval values between their packed decimal form, ANSI text and other
// qualifiers. Reading runs from rstrdtime or rstrinv into rstrdinv, which collects the fields,
// joins them into a decimal and has chk_dtinv judge it; writing runs from rdtimestr or rinvstr
// into rdinstr, which splits the decimal again. A DATETIME being read goes through a locale format
// instead when one is in use. The functions on dtime_t and intrvl_t pass on a value with its
// qualifier, so the qualifier of a result must be set before the call.
#define QVD_SRC "dbclient/types/dtime"
/*
 * dtime.cpp - DATETIME and INTERVAL values: qualifiers, fields, change of qualifier and
 * the ANSI text forms.
 *
 * Inside, a value is taken apart into its fields (Fields: one integer per unit from
 * YEAR to SECOND, the whole first field in its slot, and the fraction as five digits)
 * through one scaled integer: the dec_t's number times 10^5. Every value this library
 * handles has at most 24 field digits, so the scaled form fits 128 bits with room.
 */
#include "types/dtime.h"

#include "types/dtfields.h"

#include "base/genv.h"
#include "base/glsenv.h"
#include "base/seams.h"
#include "base/tcb.h"
#include "types/decimal.h"
#include "types/dtlocfmt.h"
#include "types/rdate.h"

#include <string.h>

#include <string>

namespace {

using namespace dtfields;

// Entry i is the character that follows unit 2 x i in ANSI text: '-' after YEAR, ' ' after DAY,
// '.' after SECOND. rstrdinv looks up the separator after a field and rdinstr the one before it,
// hence its index u / 2 - 1.
constexpr char UNIT_SEP[6] = {'-', '-', ' ', ':', ':', '.'};
constexpr const char *UNIT_NAME[6] = {"year", "month", "day", "hour", "minute", "second"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\n'; }

} // namespace

extern "C" {

// The error slot is written on failure and left alone on success, so a caller that reports through
// it clears it first, as rdtextend and rinvcopy do. chk_dtinv and rdinstr do not repeat this
// check.
int _chk_qual(int is_interval, int qual)
{
    int len = TU_LEN(qual), s = TU_START(qual), e = TU_END(qual);
    bool bad = qual <= 0;
    // An INTERVAL keeps to YEAR and MONTH or to DAY and finer, because a month has no fixed number
    // of days. FRACTION TO FRACTION(1) is start 12 with end 11, the one accepted qualifier whose
    // end lies below its start.
    if (!bad && is_interval && s <= TU_MONTH)
        bad = e >= TU_DAY || e < s || len > MAX_DIGITS;
    else if (!bad && !(s == TU_FRAC && e == TU_F1))
        bad = e < s || len > MAX_DIGITS;
    /* Beyond those rules: a first field of no digits, or a start unit that is no unit
     * (odd codes below FRACTION), would put every field in the wrong place. */
    if (!bad && s <= TU_SECOND && ((s & 1) || first_digits(qual) < 1))
        bad = true;
    /* A DATETIME's first field has its natural width (YEAR 4 digits, the others 2). */
    if (!bad && !is_interval && s <= TU_SECOND && first_digits(qual) != (s == TU_YEAR ? 4 : 2))
        bad = true;
    if (bad) {
        set_toerrno(DT_E_QUAL);
        return DT_E_QUAL;
    }
    return 0;
}

const char *rtuname(int unit)
{
    if (unit >= 0 && unit <= TU_SECOND && (unit & 1) == 0)
        return UNIT_NAME[unit / 2];
    return "fraction";
}

// Gives texts such as "day(3) to fraction(2)" and returns their length. The first field's width
// appears only when it differs from the natural one, so DAY(2) is plain "day". An INTERVAL that
// crosses from months to days yields an empty text, 0 and an error in the slot.
int rtudesc(int type, int qual, char *buffer)
{
    int s = TU_START(qual), e = TU_END(qual);
    std::string out;
    if (type == SQLINTERVAL) {
        if (s <= TU_MONTH && e >= TU_DAY) {
            set_toerrno(DT_E_QUAL);
            buffer[0] = '\0';
            return 0;
        }
        out = rtuname(s);
        int p = first_digits(qual);
        if (s <= TU_SECOND && p != (s == TU_YEAR ? 4 : 2) && p >= 1 && p <= 9)
            out += "(" + std::to_string(p) + ")";
    } else {
        out = rtuname(s);
    }
    out += " to ";
    out += rtuname(e);
    if (e > TU_SECOND)
        out += "(" + std::to_string(e - TU_SECOND) + ")";
    strcpy(buffer, out.c_str());
    return static_cast<int>(out.size());
}

int chk_dtinv(const dec_t *value, int qual, int is_datetime)
{
    if (value->sign == -1)
        return 0;
    for (int i = 0; i < value->ndigits && i < DECSIZE; ++i)
        if (value->digits[i] > 99)
            return DT_E_RANGE;
    i128 v = 0;
    if (!to_scaled(*value, v))
        return DT_E_RANGE;
    int s = TU_START(qual), e = TU_END(qual);
    // A value of FRACTION alone has no whole part, so its scaled form must stay below 100000, one
    // full second.
    if (s > TU_SECOND)
        return v < pow10(FRAC_DIGITS) ? 0 : DT_E_RANGE;
    Fields fl = split(*value, qual);
    /* The first field must fit its digits (the value holds no more than its image); a
     * first field of up to 24 digits has a bound beyond 64 bits, and one beyond the
     * widest scaled value holds every value. */
    i128 first = pow10(first_digits(qual)), bound;
    if (fl.f[s / 2] >= first || (!__builtin_mul_overflow(weight(s), first, &bound) && v >= bound))
        return DT_E_RANGE;
    // An INTERVAL's first field is bounded by its digits alone: DAY(3) may hold 999. Its later
    // fields must stay below the point where they would carry into the next unit. A DATETIME has
    // its first field checked as well.
    int from = is_datetime ? s : s + 2;
    for (int u = from; u <= e && u <= TU_SECOND; u += 2) {
        int64_t x = fl.f[u / 2];
        switch (u) {
        case TU_YEAR:
            if (x < 1 || x > 9999)
                return DT_E_RANGE;
            break;
        case TU_MONTH:
            if (is_datetime ? (x < 1 || x > 12) : x >= 12)
                return DT_E_RANGE;
            break;
        // Units are visited from coarse to fine, so a month present in the value has already
        // passed. With a year the leap rule decides on 29 February; from MONTH it is accepted
        // since the year is unknown; a value that starts at DAY allows 31.
        case TU_DAY: {
            if (!is_datetime)
                break;
            int limit = 31;
            if (s == TU_YEAR)
                limit = fl.f[1] == 2 ? (rleapyear(static_cast<int>(fl.f[0])) ? 29 : 28)
                        : (fl.f[1] == 4 || fl.f[1] == 6 || fl.f[1] == 9 || fl.f[1] == 11) ? 30 : 31;
            else if (s == TU_MONTH)
                limit = fl.f[1] == 2 ? 29 : (fl.f[1] == 4 || fl.f[1] == 6 || fl.f[1] == 9 || fl.f[1] == 11) ? 30 : 31;
            if (x < 1 || x > limit)
                return DT_E_RANGE;
            break;
        }
        case TU_HOUR:
            if (x >= 24)
                return DT_E_RANGE;
            break;
        default:
            if (x >= 60)
                return DT_E_RANGE;
            break;
        }
    }
    return 0;
}

// Fields coarser than the source come from the current date, those it has are copied, and finer
// ones take their lowest value. HOUR TO MINUTE 10:30 extended to YEAR TO SECOND is today at
// 10:30:00; YEAR TO MONTH 1999-12 becomes 1999-12-01 00:00:00.
int rdtextend(const dec_t *value, int qual, dec_t *result, int rqual)
{
    set_toerrno(0);
    int r = _chk_qual(0, qual);
    if (r == 0)
        r = _chk_qual(0, rqual);
    if (r != 0)
        return r;
    if (value->sign == -1) {
        set_null(result);
        return 0;
    }
    int s = TU_START(qual), e = TU_END(qual), rs = TU_START(rqual);
    Fields src = split(*value, qual), out;
    if (rs < s)
        out = now_fields();
    for (int u = s; u <= e && u <= TU_SECOND; u += 2)
        out.f[u / 2] = src.f[u / 2];
    out.frac = e > TU_SECOND ? src.frac : 0;
    if (e < TU_DAY)
        out.f[TU_DAY / 2] = 1;
    if (e < TU_MONTH)
        out.f[TU_MONTH / 2] = 1;
    // The test against TU_DAY protects the 1 just stored in month and day, for which 0 would be
    // out of range.
    for (int u = (e > TU_SECOND ? TU_SECOND + 2 : e + 2); u <= TU_SECOND; u += 2)
        if (u > TU_DAY)
            out.f[u / 2] = 0;
    return join(out, rqual, value->sign, result);
}

int dtextend(const dtime_t *value, dtime_t *result)
{
    int r = chkglsinit();
    if (r != 0)
        return r;
    return rdtextend(&value->value, value->qualifier, &result->value, result->qualifier);
}

// Collapses the value into one count and divides it out again. DAY TO MINUTE 1 10:30 copied to
// HOUR(3) TO MINUTE: 1 x 24 + 10 = 34, 34 x 60 + 30 = 2070; then 2070 % 60 leaves minute 30 and
// the remaining 34 is the hour.
int rinvcopy(const dec_t *value, int qual, dec_t *result, int rqual)
{
    set_toerrno(0);
    int r = _chk_qual(1, qual);
    if (r == 0)
        r = _chk_qual(1, rqual);
    if (r != 0)
        return r;
    if (qual == rqual) {
        deccopy(value, result);
        return 0;
    }
    int s = TU_START(qual), e = TU_END(qual), rs = TU_START(rqual), re = TU_END(rqual);
    // A target that ends above the source's first unit could keep nothing of it. This is tested
    // before NULL, so a NULL with incompatible qualifiers still reports the error.
    if (year_month(s) != year_month(rs) || re < s) {
        set_null(result);
        set_toerrno(DT_E_INCOMPAT);
        return DT_E_INCOMPAT;
    }
    if (value->sign == -1) {
        set_null(result);
        return 0;
    }
    /* The value as a count of the target's end unit (scaled by 10^5 when that is a
     * fraction): coarser fields multiplied out, finer ones dropped. */
    Fields src = split(*value, qual);
    auto mult = [](int u) { return u == TU_MONTH ? 12 : u == TU_HOUR ? 24 : 60; };
    int last = re > TU_SECOND ? TU_SECOND : re;
    i128 count = 0;
    for (int u = s; u <= last && u <= TU_SECOND; u += 2) {
        if (u != s)
            count *= mult(u);
        if (u <= e)
            count += src.f[u / 2];
    }
    int64_t frac = re > TU_SECOND && e > TU_SECOND ? src.frac : 0;
    Fields out;
    for (int u = last; u > rs; u -= 2) {
        out.f[u / 2] = static_cast<int64_t>(count % mult(u));
        count /= mult(u);
    }
    // What is left of the count is the first field: 120 hours overflow HOUR(2), whose limit is
    // 100. A target of FRACTION alone has no slot for whole seconds, so they are dropped.
    if (rs <= TU_SECOND) {
        if (count >= pow10(first_digits(rqual))) {
            set_null(result);
            set_toerrno(DT_E_OVERFLOW);
            return DT_E_OVERFLOW;
        }
        out.f[rs / 2] = static_cast<int64_t>(count);
    }
    out.frac = frac;
    return join(out, rqual, value->sign, result);
}

// The result is read from the conversion-error slot, which rinvcopy clears on entry.
int invextend(const intrvl_t *value, intrvl_t *result)
{
    rinvcopy(&value->value, value->qualifier, &result->value, result->qualifier);
    return get_toerrno();
}

int rstrdinv(const char *text, dec_t *value, int qual, int is_datetime)
{
    int r = _chk_qual(is_datetime ? 0 : 1, qual);
    if (r != 0)
        return r;
    // When dtenv_format has no format to give, the ANSI rules below apply. An error from the
    // locale reader returns with *value untouched.
    if (is_datetime && get_usedtenv() != 0) {
        /* The locale's format narrowed to this qualifier. */
        if (const char *f = dtenv_format(qual); f != nullptr) {
            dtime_t v{};
            v.qualifier = static_cast<int16_t>(qual);
            if ((r = dtcvfmtasc(text, f, &v)) != 0)
                return r;
            *value = v.value;
            return 0;
        }
    }
    // From here on a failure leaves *value NULL, as it is overwritten only after the whole text
    // has passed. Blank text is a NULL and not an error.
    set_null(value);
    const char *p = text;
    while (is_blank_char(*p))
        ++p;
    if (*p == '\0')
        return 0;
    int s = TU_START(qual), e = TU_END(qual);
    Fields fl;
    bool decide_century = false;
    bool want_fraction = e > TU_SECOND;
    // Zeros before the point are allowed: "0.25" is read like ".25", while "1.25" is out of range.
    if (s > TU_SECOND) {
        while (*p == '0')
            ++p;
        if (is_digit(*p))
            return DT_E_RANGE;
        if (*p != '.')
            return DT_E_NOPOINT;
        ++p;
    } else {
        int lead = 0;
        while (is_digit(p[lead]))
            ++lead;
        int fd = first_digits(qual);
        if (lead > fd)
            return DT_E_FIRSTLONG;
        if (is_datetime && s == TU_YEAR && lead <= 2)
            decide_century = true;
        want_fraction = false;
        for (int u = s; u <= e && u <= TU_SECOND;) {
            while (is_blank_char(*p))
                ++p;
            if (!is_digit(*p))
                return DT_E_MISSING;
            int64_t x = 0;
            int max = u == s ? fd : 2;
            for (int k = 0; k < max && is_digit(*p); ++k)
                x = x * 10 + (*p++ - '0');
            fl.f[u / 2] = x;
            char c = *p;
            // A separator is consumed even after the last field, so the blank in "1999-12-31 "
            // does no harm. Without one, the text may stop only at the end unit or after SECOND,
            // where a missing fraction means 0.
            if (c == UNIT_SEP[u / 2]) {
                ++p;
                u += 2;
                if (u > TU_SECOND) {
                    want_fraction = e > TU_SECOND;
                    break;
                }
                if (u > e)
                    break;
                continue;
            }
            if (u == e || (u == TU_SECOND && c == '\0'))
                break;
            return is_digit(c) ? DT_E_RANGE : DT_E_MISSING;
        }
    }
    // Up to n digits are read and then padded to five: "25" for FRACTION(3) becomes 25000. Further
    // digits stay in the text and end as DT_E_EXTRA.
    if (want_fraction) {
        int n = e - TU_SECOND;
        int64_t f = 0;
        int k = 0;
        for (; k < n && is_digit(*p); ++k)
            f = f * 10 + (*p++ - '0');
        for (; k < FRAC_DIGITS; ++k)
            f *= 10;
        fl.frac = f;
    }
    if (decide_century) {
        if (e >= TU_MONTH && fl.f[1] > 12)
            return DT_E_RANGE;
        int month = static_cast<int>(fl.f[1]), day = static_cast<int>(fl.f[2]);
        // getcentury needs a full date to choose a century, so today's month or day stands in for
        // what the qualifier lacks. The day is cut to the month's length: on the 31st, a text for
        // April uses 30.
        if (e < TU_MONTH || e < TU_DAY) {
            Fields now = now_fields();
            if (e < TU_MONTH)
                month = static_cast<int>(now.f[1]);
            day = static_cast<int>(now.f[2]);
            int limit = month == 2 ? 29 : (month == 4 || month == 6 || month == 9 || month == 11) ? 30 : 31;
            if (day > limit)
                day = limit;
        }
        int c = getcentury(month, day, static_cast<int>(fl.f[0]));
        if (c < 0)
            return c;
        // For year 99 and century 19 this gives 99 + 1900 = 1999.
        fl.f[0] += static_cast<int64_t>(c) * 100;
    }
    while (is_blank_char(*p))
        ++p;
    if (*p != '\0')
        return DT_E_EXTRA;
    dec_t built;
    join(fl, qual, 1, &built);
    r = chk_dtinv(&built, qual, is_datetime);
    if (r == 0)
        *value = built;
    return r;
}

int rstrdtime(const char *text, dec_t *value, int qual) { return rstrdinv(text, value, qual, 1); }

// Swaps the shared dbcentury setting for the length of one call and puts it back whether or not
// the text was accepted.
int tqz_rstrdtime(const char *text, dec_t *value, int qual, int century_rule)
{
    getdbcentury();
    char saved = dbcentury;
    dbcentury = static_cast<char>(validate_dbcentury(century_rule, saved));
    int r = rstrdtime(text, value, qual);
    dbcentury = saved;
    return r;
}

int rstrinv(const char *text, dec_t *value, int qual)
{
    int r = _chk_qual(1, qual);
    if (r != 0)
        return r;
    const char *p = text;
    while (is_blank_char(*p))
        ++p;
    if (*p != '-')
        return rstrdinv(p, value, qual, 0);
    r = rstrdinv(p + 1, value, qual, 0);
    // Sign 0 means negative. A zero interval has no digits and stays positive, and a NULL keeps
    // its sign of -1.
    if (r == 0 && value->sign == 1 && value->ndigits > 0)
        value->sign = 0;
    return r;
}

int dtcvasc(const char *text, dtime_t *value)
{
    int r = chkglsinit();
    if (r != 0)
        return r;
    return rstrdtime(text, &value->value, value->qualifier);
}

int tqz_dtcvasc(const char *text, dtime_t *value, int century_rule)
{
    getdbcentury();
    char saved = dbcentury;
    dbcentury = static_cast<char>(validate_dbcentury(century_rule, saved));
    int r = dtcvasc(text, value);
    dbcentury = saved;
    return r;
}

int incvasc(const char *text, intrvl_t *value) { return rstrinv(text, &value->value, value->qualifier); }

// Writes the fields without a sign; rinvstr adds that. NULL gives an empty text and 0.
int rdinstr(const dec_t *value, int qual, char *buffer)
{
    buffer[0] = '\0';
    int s = TU_START(qual), e = TU_END(qual);
    if (TU_LEN(qual) > MAX_DIGITS || e < s - 1)
        return DT_E_QUAL;
    if (value->sign == -1)
        return 0;
    Fields fl = split(*value, qual);
    std::string out;
    char num[32];
    if (s <= TU_SECOND) {
        snprintf(num, sizeof num, "%0*lld", first_digits(qual), static_cast<long long>(fl.f[s / 2]));
        out = num;
        for (int u = s + 2; u <= e && u <= TU_SECOND; u += 2) {
            snprintf(num, sizeof num, "%c%02lld", UNIT_SEP[u / 2 - 1], static_cast<long long>(fl.f[u / 2]));
            out += num;
        }
    }
    if (e > TU_SECOND) {
        int n = e - TU_SECOND;
        // The fraction is printed in full and then cut to the point and n digits, without
        // rounding: 12345 as FRACTION(3) gives ".123".
        snprintf(num, sizeof num, ".%05lld", static_cast<long long>(fl.frac));
        out.append(num, static_cast<size_t>(n + 1));
    }
    if (out.size() >= DT_TEXT_MAX)
        return DT_E_QUAL;
    strcpy(buffer, out.c_str());
    return 0;
}

int rdtimestr(const dec_t *value, int qual, char *buffer)
{
    int r = _chk_qual(0, qual);
    if (r != 0)
        return r;
    return rdinstr(value, qual, buffer);
}

int rinvstr(const dec_t *value, int qual, char *buffer)
{
    int r = _chk_qual(1, qual);
    if (r != 0)
        return r;
    buffer[0] = '\0';
    if (value->sign == -1)
        return 0;
    char digits[DT_TEXT_MAX];
    if ((r = rdinstr(value, qual, digits)) != 0)
        return r;
    // The extra blank in front reserves room for a sign. Leading zeros turn into blanks and the
    // '-' goes right before the first remaining character: "005 10:30" negative becomes "  -5
    // 10:30".
    std::string out = " " + std::string(digits);
    size_t i = 1;
    while (i + 1 < out.size() && out[i] == '0' && is_digit(out[i + 1]))
        out[i++] = ' ';
    if (value->sign == 0 && value->ndigits > 0)
        out[i - 1] = '-';
    if (out.size() >= DT_TEXT_MAX)
        return DT_E_QUAL;
    strcpy(buffer, out.c_str());
    return 0;
}

int intoasc(const intrvl_t *value, char *buffer) { return rinvstr(&value->value, value->qualifier, buffer); }

int dttoasc(const dtime_t *value, char *buffer)
{
    int r = chkglsinit();
    if (r != 0)
        return r;
    return rdtimestr(&value->value, value->qualifier, buffer);
}

} // extern "C"
