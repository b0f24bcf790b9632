// Computes on DATETIME and INTERVAL values by taking the packed decimals apart into one integer
// per unit, working on those integers and packing them again. Adding an interval carries from its
// finest unit upwards, while differences, scaling and interval division reduce values to a single
// count of an end unit, which is spread back over fields where an interval is the result. The rdt
// routines take bare decimals with separate qualifiers, and the dt and inv routines wrap such work
// for values that carry their own. Several wrappers return toerrno rather than a callee's result,
// so an error has to be recorded there to reach their callers.
#define QVD_SRC "dbclient/types/dtarith"
/*
 * dtarith.cpp - DATETIME and INTERVAL arithmetic: DATETIME plus or minus INTERVAL, the
 * difference of two DATETIME values, INTERVAL counts, INTERVAL times or divided by a
 * number or by another INTERVAL, and DATE to DATETIME and back.
 *
 * Day arithmetic goes through DATE day numbers, so month lengths and leap years follow
 * the calendar; month ends are never adjusted (January 31 plus one month fails).
 */
#include "types/dtime.h"

#include "base/glsenv.h"
#include "base/tcb.h"
#include "types/dtfields.h"
#include "types/rdate.h"

using namespace dtfields;

namespace {

constexpr i128 FRAC_ONE = 100000; /* one second, scaled */

// Makes the result NULL and reports the code both ways, as return value and in toerrno; dtaddinv
// looks only at the latter.
int fail_null(dec_t *result, int code)
{
    set_null(result);
    set_toerrno(code);
    return code;
}

// A month outside 1 to 12 has length 0, so a day of 1 or more fails a comparison against it.
int month_len(int64_t month, int64_t year)
{
    static constexpr int8_t days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && rleapyear(static_cast<int>(year)) ? 29 : days[month];
}

// Rounds towards minus infinity where C++ division truncates towards zero, so a - floor_div(a, b)
// * b lies in 0 to b - 1 for positive b. With -5 minutes and 60 the quotient is -1 and the
// remainder 55, which is a borrow of one hour.
i128 floor_div(i128 a, i128 b)
{
    i128 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

/* The unit limits of the carry chain, by unit / 2 (DAY apart). */
constexpr int LIMIT[6] = {0, 12, 0, 24, 60, 60};

/* A count (scaled by 10^5 when the end is a FRACTION) into the fields of qual; false
 * when the first field does not fit its digits or a 32-bit integer. */
bool count_to_fields(i128 count, int qual, Fields &out)
{
    // The count must not be negative; callers pass the magnitude and give the sign to join. A
    // qualifier starting at YEAR or MONTH must also end there, because LIMIT is 0 for DAY and
    // would become the divisor.
    int s = TU_START(qual), e = TU_END(qual);
    out = Fields{};
    if (e > TU_SECOND) {
        int n = e - TU_SECOND;
        i128 frac = count % FRAC_ONE;
        // Digits beyond the qualifier's precision are cut, not rounded: with FRACTION(3), 12345
        // becomes 12300.
        out.frac = static_cast<int64_t>(frac / pow10(5 - n) * pow10(5 - n));
        count /= FRAC_ONE;
    }
    if (s > TU_SECOND)
        return true;
    int last = e > TU_SECOND ? TU_SECOND : e;
    // Peels off remainders from the finest unit up and leaves the rest to the first field, which
    // has no unit limit. For DAY TO SECOND, 93784 gives 4 seconds, 3 minutes, 2 hours and 1 day.
    for (int u = last; u > s; u -= 2) {
        out.f[u / 2] = static_cast<int64_t>(count % LIMIT[u / 2]);
        count /= LIMIT[u / 2];
    }
    if (count >= pow10(first_digits(qual)) || count > INT32_MAX)
        return false;
    out.f[s / 2] = static_cast<int64_t>(count);
    return true;
}

/* An INTERVAL as a count of its end unit (scaled by 10^5 when it ends in FRACTION). */
i128 fields_to_count(const Fields &f, int qual)
{
    // The inverse of count_to_fields: each step multiplies by the next unit's limit and adds its
    // field, so 1 day 02:03:04 becomes 93784 seconds. An interval that starts in FRACTION
    // contributes its fraction alone.
    int s = TU_START(qual), e = TU_END(qual);
    i128 count = 0;
    if (s <= TU_SECOND) {
        count = f.f[s / 2];
        for (int u = s + 2; u <= e && u <= TU_SECOND; u += 2)
            count = count * LIMIT[u / 2] + f.f[u / 2];
    }
    if (e > TU_SECOND)
        count = count * FRAC_ONE + f.frac;
    return count;
}

/* The DATE of a DATETIME's fields (YEAR TO DAY extended from now). */
int fields_date(const dec_t *dt, int qual, int32_t *date)
{
    dec_t ymd;
    int r = rdtextend(dt, qual, &ymd, TU_DTENCODE(8, TU_YEAR, TU_DAY));
    if (r != 0)
        return r;
    Fields f = split(ymd, TU_DTENCODE(8, TU_YEAR, TU_DAY));
    // rmdyjul takes month, day, year, whereas the fields are stored year first.
    const int16_t mdy[3] = {static_cast<int16_t>(f.f[1]), static_cast<int16_t>(f.f[2]), static_cast<int16_t>(f.f[0])};
    return rmdyjul(mdy, date);
}

// Sign 0 marks a negative value, but a value without digits is zero and counts as positive. NULL
// has to be ruled out before the call.
int64_t sign_of(const dec_t &d) { return d.sign == 0 && d.ndigits > 0 ? -1 : 1; }

} // namespace

extern "C" {

int rdtaddinv(const dec_t *dt, int dqual, const dec_t *iv, int iqual, dec_t *result)
{
    set_toerrno(0);
    int r = _chk_qual(0, dqual);
    if (r == 0)
        r = _chk_qual(1, iqual);
    if (r != 0)
        return r;
    // NULL in either operand gives NULL and success, not an error.
    if (dt->sign == -1 || iv->sign == -1) {
        set_null(result);
        return 0;
    }
    int ds = TU_START(dqual), de = TU_END(dqual), is = TU_START(iqual), ie = TU_END(iqual);
    // The interval may not end in a finer unit than the DATETIME holds, since that part would have
    // nowhere to go.
    if (ie > de || (is < ds && is != TU_SECOND))
        return fail_null(result, DT_E_INCOMPAT);
    Fields d = split(*dt, dqual), a = split(*iv, iqual);
    int64_t sg = sign_of(*iv);
    // The signed share of one unit. Units outside the interval's qualifier give 0, so they change
    // through the carry alone.
    auto amount = [&](int u) -> int64_t { return u < is || u > ie ? 0 : sg * a.f[u / 2]; };
    i128 carry = 0;
    if (ie > TU_SECOND) {
        // A negative sum borrows a second: 0.2 s minus 0.5 s is -30000, which leaves 70000 and a
        // carry of -1.
        i128 sum = d.frac + sg * a.frac;
        d.frac = static_cast<int64_t>(sum - floor_div(sum, FRAC_ONE) * FRAC_ONE);
        carry = floor_div(sum, FRAC_ONE);
    }
    // Units finer than the interval's end keep their values. A YEAR TO MONTH interval therefore
    // starts at MONTH and never enters the DAY branch.
    int from = ie > TU_SECOND ? TU_SECOND : ie;
    bool days_done = false;
    for (int u = from; u >= ds; u -= 2) {
        if (u == TU_DAY) {
            // With no month field there is no month length to apply, so 1 to 31 is accepted and
            // leaving that range is an error, not a wrap.
            if (ds == TU_DAY) {
                i128 day = d.f[2] + amount(u) + carry;
                if (day < 1 || day > 31)
                    return fail_null(result, DT_E_RESULT);
                d.f[2] = static_cast<int64_t>(day);
                carry = 0;
                continue;
            }
            /* From YEAR or MONTH: through the day number; the higher units are done. */
            int64_t year = ds == TU_YEAR ? d.f[0] : now_fields().f[0];
            const int16_t mdy[3] = {static_cast<int16_t>(d.f[1]), static_cast<int16_t>(d.f[2]),
                                    static_cast<int16_t>(year)};
            int32_t date = 0;
            if ((r = rmdyjul(mdy, &date)) != 0)
                return fail_null(result, r);
            // The hours' carry joins the day amount here: January 31 23:00 plus 2 hours leaves
            // hour 1 and carry 1, and the day number moves on to February 1. The range is tested
            // in 64 bits, before the cast to 32 bits could cut the value.
            int64_t moved = static_cast<int64_t>(date) + amount(u) + static_cast<int64_t>(carry);
            int16_t out[3];
            if (moved < -693594 || moved > 2958464 || rjulmdy(static_cast<int32_t>(moved), out) != 0)
                return fail_null(result, DATE_E_YEAR);
            // The year was borrowed from the clock and the value has no field for it, so a move
            // into another year cannot be represented.
            if (ds == TU_MONTH && out[2] != year)
                return fail_null(result, DT_E_RESULT);
            d.f[0] = ds == TU_YEAR ? out[2] : d.f[0];
            d.f[1] = out[0];
            d.f[2] = out[1];
            carry = 0;
            // The day number has already settled month and year, so the loop stops here; going on
            // would handle them a second time.
            days_done = true;
            break;
        }
        i128 sum = d.f[u / 2] + amount(u) + carry;
        if (u == TU_YEAR) {
            d.f[0] = static_cast<int64_t>(sum);
            carry = 0;
            if (sum < 1 || sum > 9999)
                return fail_null(result, DT_E_RESULT);
            continue;
        }
        i128 lim = LIMIT[u / 2];
        // Months run from 1 to 12, not from 0, so a remainder of 0 means December of the year
        // before. November plus 14 months is 25, giving month 1 and carry 2; March minus 3 months
        // is 0, giving month 12 and carry -1.
        if (u == TU_MONTH) {
            if (sum >= 0 && sum <= 12) {
                d.f[1] = static_cast<int64_t>(sum);
                carry = 0;
            } else {
                d.f[1] = static_cast<int64_t>(sum - floor_div(sum, lim) * lim);
                carry = floor_div(sum, lim);
            }
            if (d.f[1] == 0) {
                d.f[1] = 12;
                carry -= 1;
            }
            continue;
        }
        if (sum >= 0 && sum < lim) {
            d.f[u / 2] = static_cast<int64_t>(sum);
            carry = 0;
        } else {
            d.f[u / 2] = static_cast<int64_t>(sum - floor_div(sum, lim) * lim);
            carry = floor_div(sum, lim);
        }
    }
    // A TIME-like value such as HOUR TO MINUTE 23:30 plus one hour fails here, as no day field can
    // take the carry.
    if (!days_done && carry != 0)
        return fail_null(result, DT_E_RESULT); /* no wrap past the first field */
    // Month and year steps leave the day alone, so it may not exist in the new month: February 29,
    // 2024 plus one year is refused, not moved to February 28.
    if (year_month(is) && ie <= TU_MONTH && ds <= TU_DAY && de >= TU_DAY) {
        int64_t year = ds == TU_YEAR ? d.f[0] : 2000; /* without a year February has 29 days */
        if (d.f[2] < 1 || d.f[2] > month_len(d.f[1], year))
            return fail_null(result, DT_E_RESULT);
    }
    return join(d, dqual, 1, result);
}

int dtaddinv(const dtime_t *dt, const intrvl_t *iv, dtime_t *result)
{
    result->qualifier = dt->qualifier;
    rdtaddinv(&dt->value, dt->qualifier, &iv->value, iv->qualifier, &result->value);
    return get_toerrno();
}

int dtsubinv(const dtime_t *dt, const intrvl_t *iv, dtime_t *result)
{
    // Subtraction is addition of a copy with its sign flipped. NULL and zero keep their sign, so
    // the NULL mark survives.
    intrvl_t neg = *iv;
    if (neg.value.sign != -1 && neg.value.ndigits > 0)
        neg.value.sign = neg.value.sign == 0 ? 1 : 0;
    return dtaddinv(dt, &neg, result);
}

int rdtsub(const dec_t *a, int qa, const dec_t *b, int qb, dec_t *result, int rqual)
{
    set_toerrno(0);
    int r = _chk_qual(0, qa);
    if (r == 0)
        r = _chk_qual(0, qb);
    if (r != 0)
        return r;
    if (a->sign == -1 || b->sign == -1) {
        set_null(result);
        return 0;
    }
    dec_t bx;
    // The second operand is brought to the first one's qualifier, so both have the same fields and
    // qa alone decides the unit of the count.
    if ((r = rdtextend(b, qb, &bx, qa)) != 0)
        return fail_null(result, r);
    int s = TU_START(qa), e = TU_END(qa);
    Fields fa = split(*a, qa), fb = split(bx, qa);
    i128 count = 0; /* in the end unit of qa (scaled when it is a FRACTION) */
    if (s <= TU_MONTH && e <= TU_MONTH) {
        // Counts months from year 0: 2024-03 minus 2022-11 is 24291 - 24275 = 16. When the values
        // end at YEAR the count is in years instead.
        count = (static_cast<i128>(s == TU_YEAR ? fa.f[0] : 0) * 12 + fa.f[1]) -
                (static_cast<i128>(s == TU_YEAR ? fb.f[0] : 0) * 12 + fb.f[1]);
        if (e == TU_YEAR)
            count = fa.f[0] - fb.f[0];
    } else {
        i128 days = 0;
        if (s <= TU_MONTH) {
            int32_t da = 0, db = 0;
            if ((r = fields_date(a, qa, &da)) != 0 || (r = fields_date(&bx, qa, &db)) != 0)
                return fail_null(result, r);
            days = static_cast<i128>(da) - db;
        } else if (s == TU_DAY) {
            days = fa.f[2] - fb.f[2];
        }
        count = days;
        // Field differences may be negative without any borrowing, because the running total
        // absorbs them: January 2 01:00 minus January 1 23:00 is 1 * 24 + (1 - 23) = 2 hours.
        // Units before the start only multiply a zero.
        for (int u = TU_HOUR; u <= e && u <= TU_SECOND; u += 2) {
            count *= LIMIT[u / 2];
            if (u >= s)
                count += fa.f[u / 2] - fb.f[u / 2];
        }
        if (e > TU_SECOND)
            count = count * FRAC_ONE + (fa.frac - fb.frac);
    }
    int sign = count < 0 ? 0 : 1;
    if (count < 0)
        count = -count;
    Fields out;
    // The count is read in the end unit of rqual, so rqual must end in the same unit as qa, or
    // both in FRACTION.
    if (!count_to_fields(count, rqual, out))
        return fail_null(result, DT_E_OVERFLOW);
    return join(out, rqual, sign, result);
}

int dtsub(const dtime_t *a, const dtime_t *b, intrvl_t *result)
{
    int q = a->qualifier, s = TU_START(q), e = TU_END(q);
    // A difference in days cannot be expressed in months, so the intermediate interval starts at
    // DAY. Keeping the total length widens the day field: YEAR TO SECOND has length 14, which
    // leaves 14 - 10 + 4 = 8 digits for days.
    if (s <= TU_MONTH && e >= TU_DAY)
        q = TU_DTENCODE(TU_LEN(q), TU_DAY, e);
    dec_t diff;
    int r = rdtsub(&a->value, a->qualifier, &b->value, b->qualifier, &diff, q);
    if (r != 0) {
        set_null(&result->value);
        return r;
    }
    rinvcopy(&diff, q, &result->value, result->qualifier);
    return get_toerrno();
}

// An interval ending in FRACTION comes out in seconds with decimals, so 1 minute 2.5 seconds gives
// 62.5; others give a whole number of their end unit.
int rinvtodec(const dec_t *iv, int qual, dec_t *count)
{
    if (iv->sign == -1) {
        set_null(count);
        return 0;
    }
    Fields f = split(*iv, qual);
    i128 c = fields_to_count(f, qual);
    /* The count as a decimal: scaled by 10^5 when the end is a FRACTION. */
    return from_scaled(TU_END(qual) > TU_SECOND ? c : c * FRAC_ONE, iv->sign == 0 && iv->ndigits > 0 ? 0 : 1, count);
}

// Reverses rinvtodec under the given qualifier. The magnitude is converted first and the sign
// applied in join, so dropping a fraction goes towards zero: both 2.9 and -2.9 hours keep 2 hours.
int rdectoinv(const dec_t *count, dec_t *iv, int qual)
{
    if (count->sign == -1) {
        set_null(iv);
        return 0;
    }
    i128 v = 0;
    if (!to_scaled(*count, v))
        return fail_null(iv, DT_E_OVERFLOW);
    if (TU_END(qual) <= TU_SECOND)
        v /= FRAC_ONE; /* the count's fraction is dropped */
    Fields f;
    if (!count_to_fields(v, qual, f))
        return fail_null(iv, DT_E_OVERFLOW);
    return join(f, qual, count->sign == 0 ? 0 : 1, iv);
}

namespace {

int scale_interval(const intrvl_t *iv, const dec_t *number, intrvl_t *result, bool multiply)
{
    set_toerrno(0);
    int r = _chk_qual(1, iv->qualifier);
    if (r == 0)
        r = _chk_qual(1, result->qualifier);
    if (r != 0)
        return r;
    intrvl_t same;
    same.qualifier = result->qualifier;
    // Conversion to the result's qualifier comes before the arithmetic, so the count is already in
    // the unit in which rdectoinv will read it.
    if ((r = invextend(iv, &same)) != 0)
        return r;
    dec_t count, scaled;
    rinvtodec(&same.value, same.qualifier, &count);
    // In HOUR TO MINUTE, 1:30 is 90 minutes: times 2.5 gives 225, or 3:45, and divided by 4 gives
    // 22.5, stored as 22 minutes.
    r = multiply ? decmul(&count, number, &scaled) : decdiv(&count, number, &scaled);
    if (r != 0) {
        set_null(&result->value);
        return r;
    }
    int q = result->qualifier;
    if (multiply) {
        // The product first goes into an interval with nine digits in its first field and is then
        // copied to the result's qualifier. Starting no later than SECOND keeps whole seconds,
        // which count_to_fields does not store for a qualifier starting in FRACTION.
        int s = TU_START(q) > TU_SECOND ? TU_SECOND : TU_START(q), e = TU_END(q);
        int wide = TU_DTENCODE(9 + e - s, s, e);
        dec_t tmp;
        if ((r = rdectoinv(&scaled, &tmp, wide)) == 0)
            rinvcopy(&tmp, wide, &result->value, q);
        else
            set_null(&result->value);
    } else {
        rdectoinv(&scaled, &result->value, q);
    }
    return get_toerrno();
}

} // namespace

int invmuldec(const intrvl_t *iv, const dec_t *factor, intrvl_t *result) { return scale_interval(iv, factor, result, true); }
int invdivdec(const intrvl_t *iv, const dec_t *divisor, intrvl_t *result) { return scale_interval(iv, divisor, result, false); }

int invmuldbl(const intrvl_t *iv, double factor, intrvl_t *result)
{
    dec_t d;
    // A factor that cannot become a decimal returns here, with the result left untouched.
    int r = deccvdbl(factor, &d);
    return r != 0 ? r : invmuldec(iv, &d, result);
}

int invdivdbl(const intrvl_t *iv, double divisor, intrvl_t *result)
{
    dec_t d;
    int r = deccvdbl(divisor, &d);
    return r != 0 ? r : invdivdec(iv, &d, result);
}

int invdivinv(const intrvl_t *a, const intrvl_t *b, double *quotient)
{
    int r = chkglsinit();
    if (r != 0)
        return r;
    set_toerrno(0);
    int qa = a->qualifier, qb = b->qualifier;
    if ((r = _chk_qual(1, qa)) != 0 || (r = _chk_qual(1, qb)) != 0)
        return r;
    dec_t ca, cb, q;
    // Counts can be divided only when they share an end unit, which equal qualifiers guarantee.
    if (qa == qb) {
        rinvtodec(&a->value, qa, &ca);
        rinvtodec(&b->value, qb, &cb);
    } else {
        int sa = TU_START(qa), sb = TU_START(qb);
        // The common qualifier spans both operands, from the coarser start to the finer end, with
        // the first-field digits of the one that starts first. DAY(3) TO HOUR with MINUTE TO
        // SECOND gives DAY(3) TO SECOND, length 3 + 10 - 4 = 9.
        int start = sa < sb ? sa : sb, end = TU_END(qa) > TU_END(qb) ? TU_END(qa) : TU_END(qb);
        int from = sa < sb ? qa : qb;
        int common = TU_DTENCODE(first_digits(from) + end - start, start, end);
        if ((r = _chk_qual(1, common)) != 0)
            return r;
        dec_t xa, xb;
        if ((r = rinvcopy(&a->value, qa, &xa, common)) != 0 || (r = rinvcopy(&b->value, qb, &xb, common)) != 0)
            return r;
        rinvtodec(&xa, common, &ca);
        rinvtodec(&xb, common, &cb);
    }
    // A zero divisor interval fails in decdiv, and the quotient is then not written.
    if ((r = decdiv(&ca, &cb, &q)) != 0)
        return r;
    dectodbl(&q, quotient);
    return get_toerrno();
}

// When the value cannot be extended to YEAR TO DAY, the date keeps its previous contents.
int rdttodate(const dec_t *dt, int qual, int32_t *date) { return fields_date(dt, qual, date); }

int rdatedt(int32_t date, dec_t *dt, int qual)
{
    int16_t mdy[3];
    rjulmdy(date, mdy);
    Fields f;
    // rjulmdy delivers month, day, year, so the parts are reordered before a YEAR TO DAY value is
    // built and extended to the requested qualifier.
    f.f[0] = mdy[2];
    f.f[1] = mdy[0];
    f.f[2] = mdy[1];
    dec_t ymd;
    join(f, TU_DTENCODE(8, TU_YEAR, TU_DAY), 1, &ymd);
    rdtextend(&ymd, TU_DTENCODE(8, TU_YEAR, TU_DAY), dt, qual);
    return 0;
}

} // extern "C"
