/*
 * dtfields.h - private to the DATETIME and INTERVAL units of dbclient/types: a value
 * taken apart into its fields and put together again.
 *
 * Fields holds one integer per unit from YEAR to SECOND (by unit / 2; the first field
 * whole, so an INTERVAL's first field may exceed its unit's limit) and the fraction as
 * five digits. The bridge is one scaled integer, the dec_t's number times 10^5: every
 * value of the library has at most 24 field digits, so it fits 128 bits with room.
 */
#ifndef QVD_DBCLIENT_TYPES_DTFIELDS_H
#define QVD_DBCLIENT_TYPES_DTFIELDS_H

#include "base/seams.h"
#include "types/decimal.h"
#include "types/dtime.h"

namespace dtfields {

using i128 = __int128;
constexpr int FRAC_DIGITS = 5;
constexpr int MAX_DIGITS = 24;

struct Fields {
    int64_t f[6] = {}; /* by unit / 2; the first field whole */
    int64_t frac = 0;  /* five fraction digits */
};

inline i128 pow10(int n)
{
    i128 r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

/* 100^(5 - unit/2) x 10^5: the scaled weight of a unit's field. */
inline i128 weight(int unit) { return pow10(2 * (5 - unit / 2) + FRAC_DIGITS); }

inline int first_digits(int qual) { return TU_LEN(qual) - TU_END(qual) + TU_START(qual); }

/* The scaled magnitude of a value; false when it has more digits than any value. */
inline bool to_scaled(const dec_t &d, i128 &v)
{
    v = 0;
    if (d.ndigits == 0)
        return true;
    if (d.exponent > 13)
        return false;
    for (int i = 0; i < d.ndigits && i < DECSIZE; ++i) {
        int k = d.exponent - 1 - i; /* power of 100 */
        int p = 2 * k + FRAC_DIGITS;
        if (p >= 0)
            v += static_cast<i128>(d.digits[i]) * pow10(p);
        else if (p == -1)
            v += d.digits[i] / 10;
    }
    return true;
}

inline int from_scaled(i128 v, int sign, dec_t *out)
{
    /* One more decimal makes whole base-100 pairs: three of them behind the point. */
    i128 w = v * 10;
    uint8_t rev[24];
    int n = 0;
    while (w != 0 && n < 24) {
        rev[n++] = static_cast<uint8_t>(w % 100);
        w /= 100;
    }
    uint8_t digits[24];
    for (int i = 0; i < n; ++i)
        digits[i] = rev[n - 1 - i];
    return decload(out, sign, n - 3, digits, n);
}

inline Fields split(const dec_t &d, int qual)
{
    Fields fl;
    i128 v = 0;
    to_scaled(d, v);
    int s = TU_START(qual), e = TU_END(qual);
    for (int u = s; u <= e && u <= TU_SECOND; u += 2) {
        i128 q = v / weight(u);
        fl.f[u / 2] = static_cast<int64_t>(u == s ? q : q % 100);
    }
    if (e > TU_SECOND) {
        int n = e - TU_SECOND;
        fl.frac = static_cast<int64_t>(v % pow10(FRAC_DIGITS) / pow10(FRAC_DIGITS - n) * pow10(FRAC_DIGITS - n));
    }
    return fl;
}

inline int join(const Fields &fl, int qual, int sign, dec_t *out)
{
    int s = TU_START(qual), e = TU_END(qual);
    i128 v = 0;
    for (int u = s; u <= e && u <= TU_SECOND; u += 2)
        v += static_cast<i128>(fl.f[u / 2]) * weight(u);
    if (e > TU_SECOND) {
        int n = e - TU_SECOND;
        v += fl.frac / static_cast<int64_t>(pow10(FRAC_DIGITS - n)) * static_cast<int64_t>(pow10(FRAC_DIGITS - n));
    }
    return from_scaled(v, sign, out);
}

inline void set_null(dec_t *d)
{
    d->sign = -1;
    d->exponent = 0;
    d->ndigits = 0;
}

inline bool year_month(int unit) { return unit <= TU_MONTH; }

/* Today's fields from the client clock (YEAR TO SECOND). */
inline Fields now_fields()
{
    dec_t now;
    set_null(&now);
    rdtcurrent(&now);
    return now.sign == -1 ? Fields{} : split(now, TU_DTENCODE(19, TU_YEAR, TU_F5));
}

} // namespace dtfields

#endif
