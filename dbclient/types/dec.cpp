// Works on numbers held as 0.d1d2d3... x 100^exponent, each d being 0 to 99, with sign 1 for
// positive, 0 for negative and -1 for NULL. Addition, multiplication and division build a raw
// digit string and pass it to decload, which strips zeros, rounds to DECSIZE digits and checks the
// exponent range. Subtraction runs through decadd, and rounding is decadd followed by dectrunc.
// The floating conversions go through text, with deccvasc_net one way and strtod the other. In the
// four operations a NULL operand gives a NULL result and return code 0.
#define QVD_SRC "dbclient/types/dec"
/*
 * dec.cpp - DECIMAL arithmetic in base 100: normalisation, comparison, the four
 * operations, rounding and truncation, precision words, the stored form and the integer
 * and floating conversions. Every operation works through local digit buffers, so
 * results may alias operands. No state.
 */
#include "types/decimal.h"

#include "base/glsenv.h"
#include "base/genv.h"
#include "base/tcb.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

constexpr int DEC_EXP_MIN = -64;
constexpr int DEC_EXP_MAX = 63;

// Zero has one form: no digits, positive sign, lowest exponent. dec_is_zero tests for this
// exponent, so a zero written in another way would not be recognised.
void dec_set_zero(dec_t *d)
{
    d->exponent = DEC_EXP_MIN;
    d->sign = 1;
    d->ndigits = 0;
}

void dec_set_null(dec_t *d)
{
    d->exponent = 0;
    d->sign = -1;
    d->ndigits = 0;
}

bool dec_null(const dec_t *d) { return d->sign == -1; }

/* Magnitude comparison: -1, 0, 1. */
int dec_cmp_mag(const dec_t *a, const dec_t *b)
{
    bool az = a->ndigits <= 0, bz = b->ndigits <= 0;
    if (az || bz)
        return az && bz ? 0 : (az ? -1 : 1);
    // The exponent can decide alone because decload leaves no leading zero digit: 100 is 01 with
    // exponent 2 and 99 is 99 with exponent 1, so 100 is larger.
    if (a->exponent != b->exponent)
        return a->exponent < b->exponent ? -1 : 1;
    int n = std::min(a->ndigits, b->ndigits);
    for (int i = 0; i < n; ++i)
        if (a->digits[i] != b->digits[i])
            return a->digits[i] < b->digits[i] ? -1 : 1;
    return a->ndigits == b->ndigits ? 0 : (a->ndigits < b->ndigits ? -1 : 1);
}

/* The 18 quotient digits of the long division below for operands of at most 8 digits
 * (16 decimal digits, so each fits 64 bits): Q = floor(A * 100^E / B) with E = 17 +
 * nb - na, the same digits the digit-by-digit loop produces, in a few wide divisions. */
void div_short(const dec_t *a, const dec_t *b, uint8_t q[18])
{
    using u128 = unsigned __int128;
    uint64_t A = 0, B = 0;
    for (int i = 0; i < a->ndigits; ++i)
        A = A * 100 + a->digits[i];
    for (int i = 0; i < b->ndigits; ++i)
        B = B * 100 + b->digits[i];
    // Scaling by 100^E makes the quotient fill at most 18 digits. For 1/3 both lengths are 1, so E
    // is 17, head 0 and rest 1; the loop writes 33 to q[1] through q[17] and the head puts 0 in
    // q[0].
    int E = 17 + b->ndigits - a->ndigits; /* 10 .. 24 */
    uint64_t head = A / B, rest = A % B;
    /* The last E digits, up to 9 (10^18) per division, from the right end. */
    int at = 18 - E;
    while (E > 0) {
        int c = E < 9 ? E : 9;
        uint64_t scale = 1;
        for (int i = 0; i < c; ++i)
            scale *= 100;
        // rest is below B and so under 10^16, which keeps the product under 10^34; that needs 128
        // bits. For the same reason chunk has at most c base-100 digits.
        u128 n = static_cast<u128>(rest) * scale;
        uint64_t chunk = static_cast<uint64_t>(n / B);
        rest = static_cast<uint64_t>(n % B);
        /* Positions before the first digit (a dividend shorter than the divisor) are
         * zeros of the quotient. */
        for (int i = at + c - 1; i >= at && i >= 0; --i) {
            q[i] = static_cast<uint8_t>(chunk % 100);
            chunk /= 100;
        }
        at += c;
        E -= c;
    }
    // The integer quotient ends at index 17 - E. With more divisor digits than dividend digits
    // that index is negative and nothing is written, which is right because head is then 0.
    for (int i = 17 - (17 + b->ndigits - a->ndigits); i >= 0; --i) {
        q[i] = static_cast<uint8_t>(head % 100);
        head /= 100;
    }
}

} // namespace

extern "C" {

// Takes count raw digits with the point in front of the first. Each leading zero removed lowers
// the exponent, so 00 01 23 with exponent 3 becomes 01 23 with exponent 2. On DECE_UNDERFLOW or
// DECE_OVERFLOW dec still receives the digits, with a clamped exponent.
int decload(dec_t *dec, int sign, int exponent, const uint8_t *digits, int count)
{
    if (sign == -1) {
        dec_set_null(dec);
        return 0;
    }
    while (count > 0 && digits[count - 1] == 0)
        --count;
    int first = 0;
    while (first < count && digits[first] == 0)
        ++first, --exponent;
    if (first >= count) {
        dec_set_zero(dec);
        return 0;
    }
    // out[0] is a spare cell for a carry out of the first digit. Only the first dropped digit
    // decides the rounding: 50 or more raises the last kept one.
    uint8_t out[DECSIZE + 1];
    int n = count - first;
    if (n > DECSIZE) {
        memcpy(out + 1, digits + first, DECSIZE);
        out[0] = 0;
        if (digits[first + DECSIZE] >= 50) {
            int i = DECSIZE;
            for (; i >= 1; --i) {
                if (++out[i] < 100)
                    break;
                out[i] = 0;
            }
            if (i == 0)
                out[0] = 1;
        }
        n = DECSIZE;
        if (out[0] != 0) {
            /* The carry made a new leading digit: the value is 1 followed by zeros. */
            ++exponent;
            memmove(out + 1, out, DECSIZE);
        }
        memcpy(dec->digits, out + 1, DECSIZE);
    } else {
        memcpy(dec->digits, digits + first, static_cast<size_t>(n));
    }
    dec->sign = static_cast<int16_t>(sign);
    dec->ndigits = static_cast<int16_t>(n);
    if (exponent < DEC_EXP_MIN) {
        dec->exponent = DEC_EXP_MIN;
        return DECE_UNDERFLOW;
    }
    // Exponent 63 itself is stored unchanged and yet reported as overflow; decasc_read knows this
    // and accepts it for a decimal exponent of 125.
    if (exponent >= DEC_EXP_MAX) {
        dec->exponent = DEC_EXP_MAX;
        return DECE_OVERFLOW;
    }
    dec->exponent = static_cast<int16_t>(exponent);
    return 0;
}

void deccopy(const dec_t *src, dec_t *dst)
{
    if (src == dst)
        return;
    dst->exponent = src->exponent;
    dst->sign = src->sign;
    dst->ndigits = src->ndigits;
    if (src->ndigits > 0)
        memcpy(dst->digits, src->digits, static_cast<size_t>(std::min<int>(src->ndigits, DECSIZE)));
}

// Returns -1, 0 or 1, and -2 if either side is NULL, so a caller that tests only for a negative
// result would take NULL for less.
int deccmp(const dec_t *a, const dec_t *b)
{
    if (dec_null(a) || dec_null(b))
        return -2;
    if (a->sign != b->sign)
        return a->sign > b->sign ? 1 : -1;
    int m = dec_cmp_mag(a, b);
    return a->sign == 0 ? -m : m;
}

int dec_is_zero(const dec_t *dec)
{
    return dec->ndigits <= 0 && dec->exponent == DEC_EXP_MIN;
}

int decadd(const dec_t *a, const dec_t *b, dec_t *r)
{
    if (dec_null(a) || dec_null(b)) {
        dec_set_null(r);
        return 0;
    }
    // On equal magnitudes a stays the big operand, so 0 - 0 returns a's own zero and not the
    // sign-flipped one that decsub passes as b.
    const dec_t *big = a, *small = b;
    if (dec_cmp_mag(a, b) < 0)
        std::swap(big, small);
    if (small->ndigits <= 0) {
        dec_t copy = *big;
        deccopy(&copy, r);
        return 0;
    }
    bool subtract = a->sign != b->sign;
    if (subtract && dec_cmp_mag(a, b) == 0) {
        dec_set_zero(r);
        return 0;
    }
    // diff is how many base-100 places small sits to the right of big. For 1 + 0.01 it is 1, the
    // window is 2 and buf becomes 00 01 01; with exponent 2, decload turns that into 01 01 with
    // exponent 1, which is 1.01.
    int diff = big->exponent - small->exponent;
    int window = std::min(std::max(small->ndigits + diff, static_cast<int>(big->ndigits)), DECSIZE + 1);
    uint8_t buf[DECSIZE + 2] = {};
    memcpy(buf + 1, big->digits, static_cast<size_t>(big->ndigits));
    /* The smaller operand's digits from the right end of the window leftwards; those
     * beyond the window are dropped. */
    int carry = 0;
    for (int i = window; i >= 1; --i) {
        int j = i - 1 - diff; /* index into small's digits */
        int d = j >= 0 && j < small->ndigits ? small->digits[j] : 0;
        int v = subtract ? buf[i] - d - carry : buf[i] + d + carry;
        if (subtract) {
            carry = v < 0;
            if (v < 0)
                v += 100;
        } else {
            carry = v >= 100;
            if (v >= 100)
                v -= 100;
        }
        buf[i] = static_cast<uint8_t>(v);
    }
    buf[0] = static_cast<uint8_t>(carry); /* a borrow cannot pass the larger operand */
    return decload(r, big->sign, big->exponent + 1, buf, window + 1);
}

// Adds the negated b. NULL must skip the flip, which would turn its sign of -1 into 0 and make it
// a number.
int decsub(const dec_t *a, const dec_t *b, dec_t *r)
{
    dec_t nb = *b;
    if (!dec_null(&nb))
        nb.sign = static_cast<int16_t>(nb.sign == 0 ? 1 : 0);
    dec_t na = *a;
    return decadd(&na, &nb, r);
}

int decmul(const dec_t *a, const dec_t *b, dec_t *r)
{
    if (dec_null(a) || dec_null(b)) {
        dec_set_null(r);
        return 0;
    }
    if (a->ndigits <= 0 || b->ndigits <= 0) {
        dec_set_zero(r);
        return 0;
    }
    int na = a->ndigits, nb = b->ndigits;
    // Columns are summed first and carried afterwards; DECSIZE products of 99 x 99 fit easily in
    // 32 bits. Column 0 receives only the last carry: 2 x 3 gives buf 00 06 with exponent 2, which
    // decload turns into 06 with exponent 1.
    uint32_t acc[2 * DECSIZE] = {};
    for (int i = na - 1; i >= 0; --i)
        for (int j = nb - 1; j >= 0; --j)
            acc[i + j + 1] += static_cast<uint32_t>(a->digits[i]) * b->digits[j];
    uint8_t buf[2 * DECSIZE];
    uint32_t carry = 0;
    for (int k = na + nb - 1; k >= 0; --k) {
        uint32_t v = acc[k] + carry;
        buf[k] = static_cast<uint8_t>(v % 100);
        carry = v / 100;
    }
    return decload(r, a->sign == b->sign ? 1 : 0, a->exponent + b->exponent, buf, na + nb);
}

int decdiv(const dec_t *a, const dec_t *b, dec_t *r)
{
    if (dec_null(a) || dec_null(b)) {
        dec_set_null(r);
        return 0;
    }
    // The divisor is tested before the dividend, so 0 / 0 also returns DECE_ZERODIV, while NULL /
    // 0 has already returned NULL without an error.
    if (b->ndigits <= 0) {
        dec_set_zero(r);
        return DECE_ZERODIV;
    }
    if (a->ndigits <= 0) {
        dec_set_zero(r);
        return 0;
    }
    constexpr int NQ = 18, NR = 34;
    uint8_t q[NQ];
    if (a->ndigits <= 8 && b->ndigits <= 8 && b->digits[0] != 0) {
        div_short(a, b, q);
        return decload(r, a->sign == b->sign ? 1 : 0, a->exponent - b->exponent + 1, q, NQ);
    }
    // Schoolbook long division for the longer operands. The zero cell in front lets the divisor,
    // also led by a zero, move one place right for each quotient digit, and the zeros behind the
    // dividend are the digits brought down.
    int rem[NR + 2] = {};
    for (int i = 0; i < a->ndigits; ++i)
        rem[1 + i] = a->digits[i];
    int nb = b->ndigits;
    int div[DECSIZE + 1] = {};
    for (int i = 0; i < nb; ++i)
        div[1 + i] = b->digits[i];
    int top = b->digits[0] * 100 + (nb > 1 ? b->digits[1] : 0);
    for (int k = 0; k < NQ; ++k) {
        /* The divisor, behind its zero digit, lines up with rem[k..k+nb]. */
        int est = (rem[k] * 10000 + rem[k + 1] * 100 + rem[k + 2]) / top;
        if (est > 99)
            est = 99;
        /* Subtract est x divisor in place. The estimate is never too small; while it
         * was too large (the subtraction borrowed past the top), the divisor is added
         * back and the digit lowered - once with a two-digit estimate. */
        if (est > 0) {
            int borrow = 0;
            for (int i = nb; i >= 0; --i) {
                int v = rem[k + i] - est * div[i] - borrow;
                borrow = 0;
                // v can lie several hundreds below zero, so the borrow is a count: -250 gives (99
                // + 250) / 100 = 3 and leaves 50.
                if (v < 0) {
                    borrow = (99 - v) / 100;
                    v += borrow * 100;
                }
                rem[k + i] = v;
            }
            while (borrow > 0) {
                --est;
                int carry = 0;
                for (int i = nb; i >= 0; --i) {
                    int v = rem[k + i] + div[i] + carry;
                    carry = v >= 100;
                    rem[k + i] = carry ? v - 100 : v;
                }
                borrow -= carry;
            }
        }
        q[k] = static_cast<uint8_t>(est);
    }
    return decload(r, a->sign == b->sign ? 1 : 0, a->exponent - b->exponent + 1, q, NQ);
}

// Cuts towards zero; negative places clear digits left of the point. half is the number of
// base-100 digits kept after the point: 12.345 (12 34 50, exponent 1) with places 1 has half 1 and
// keep 2, and the odd count then turns 34 into 30, giving 12.3.
void dectrunc(dec_t *dec, int places)
{
    if (dec_null(dec) || dec->ndigits <= 0)
        return;
    int half = places >= 0 ? (places + 1) / 2 : -((-places) / 2);
    int keep = dec->exponent + half;
    if (keep > dec->ndigits)
        return;
    if (keep <= 0) {
        dec_set_zero(dec);
        return;
    }
    if (places % 2 != 0)
        dec->digits[keep - 1] = static_cast<uint8_t>(dec->digits[keep - 1] / 10 * 10);
    while (keep > 0 && dec->digits[keep - 1] == 0)
        --keep;
    if (keep == 0) {
        dec_set_zero(dec);
        return;
    }
    dec->ndigits = static_cast<int16_t>(keep);
}

// Rounds halves away from zero by adding half a unit and truncating. For 12.345 and places 2, k is
// -3, so half is 50 with exponent -1, which is 0.005, and the sum is cut to 12.35.
void decround(dec_t *dec, int places)
{
    if (dec_null(dec) || dec->ndigits <= 0 || places >= 2 * (dec->ndigits - dec->exponent))
        return;
    /* Half a unit of the last place kept, 5 x 10^k with k = -(places + 1), with the
     * value's own sign: 0.05 x 100^(k/2 + 1) for even k, 0.50 x 100^((k-1)/2 + 1) else. */
    dec_t half;
    half.sign = dec->sign;
    half.ndigits = 1;
    int k = -(places + 1);
    bool even = k % 2 == 0;
    half.digits[0] = static_cast<uint8_t>(even ? 5 : 50);
    half.exponent = static_cast<int16_t>(even ? k / 2 + 1 : (k - 1) / 2 + 1);
    dec_t sum;
    if (decadd(dec, &half, &sum) == 0)
        *dec = sum;
    dectrunc(dec, places);
}

// Returns the precision above the low byte and the scale in it. 12.5 is 12 50 with exponent 1: 4
// digits and scale 2, less one each for the final 0, so 0x0301. 100 is 01 with exponent 2; its
// scale of -2 is added to the precision, giving 3 and 0.
int dec2prec(const dec_t *dec)
{
    if (dec_null(dec) || dec->ndigits <= 0)
        return 0;
    int n = dec->ndigits;
    int prec = 2 * n, scale = 2 * (n - dec->exponent);
    if (dec->digits[n - 1] % 10 == 0)
        --prec, --scale;
    if (dec->digits[0] < 10)
        --prec;
    if (scale < 0) {
        prec += -scale;
        scale = 0;
    }
    return (prec << 8) | (scale & 0xff);
}

int decprec(const dec_t *dec)
{
    int w = dec2prec(dec);
    int prec = w >> 8, scale = w & 0xff;
    return (std::max(prec, scale) << 8) | scale;
}

// Writes bytes whose unsigned order follows the numeric order. Byte 0 is 0x80 plus the exponent
// biased by 64, inverted for negatives; NULL is all zero bytes. -1 is stored as 3E 63 and -2 as 3E
// 62, so -2 sorts first.
void stdecimal(const dec_t *dec, uint8_t *bytes, int length)
{
    if (length <= 0)
        return;
    memset(bytes, 0, static_cast<size_t>(length));
    if (dec_null(dec))
        return;
    if (dec->ndigits <= 0) {
        bytes[0] = 0x80;
        return;
    }
    int exp = dec->exponent + 64;
    int room = length - 1, n = dec->ndigits;
    for (int i = 0; i < n && i < room; ++i)
        bytes[1 + i] = dec->digits[i];
    if (n > room && room > 0 && dec->digits[room] >= 50) {
        int i = room;
        for (; i >= 1; --i) {
            if (++bytes[i] < 100)
                break;
            bytes[i] = 0;
        }
        if (i == 0) {
            bytes[1] = 1;
            ++exp;
        }
    }
    if (dec->sign == 0) {
        // The last nonzero digit becomes 100 - d and those before it 99 - d. Trailing zeros stay
        // 0, since 100 - 0 would be no base-100 digit.
        int last = room;
        while (last >= 1 && bytes[last] == 0)
            --last;
        if (last >= 1) {
            bytes[last] = static_cast<uint8_t>(100 - bytes[last]);
            for (int i = last - 1; i >= 1; --i)
                bytes[i] = static_cast<uint8_t>(99 - bytes[i]);
        }
        bytes[0] = static_cast<uint8_t>((exp & 0x7f) ^ 0x7f);
    } else {
        bytes[0] = static_cast<uint8_t>(0x80 | (exp & 0x7f));
    }
}

void lddecimal(const uint8_t *bytes, int length, dec_t *dec)
{
    // A first byte of 0 alone does not mean NULL: a negative value with exponent 63 has it too,
    // followed by a nonzero byte.
    if (length < 1 || (bytes[0] == 0 && (length < 2 || bytes[1] == 0))) {
        dec_set_null(dec);
        return;
    }
    int n = std::min(length - 1, DECSIZE + 1);
    uint8_t digits[DECSIZE + 1];
    memcpy(digits, bytes + 1, static_cast<size_t>(n));
    int sign = 1, exp;
    if (bytes[0] & 0x80) {
        exp = (bytes[0] & 0x7f) - 64;
    } else {
        sign = 0;
        exp = ((bytes[0] ^ 0x7f) & 0x7f) - 64;
        int last = n - 1;
        while (last >= 0 && digits[last] == 0)
            --last;
        if (last >= 0) {
            digits[last] = static_cast<uint8_t>(100 - digits[last]);
            for (int i = last - 1; i >= 0; --i)
                digits[i] = static_cast<uint8_t>(99 - digits[i]);
        }
    }
    /* Digits of a damaged form stay within 0-99. */
    for (int i = 0; i < n; ++i)
        if (digits[i] > 99)
            digits[i] = 99;
    decload(dec, sign, exp, digits, n);
}

// INT32_MIN stands for NULL. 12345 becomes 00 00 01 23 45 with exponent 5, which decload shortens
// to 01 23 45 with exponent 3.
int deccvlong(int32_t value, dec_t *dec)
{
    if (value == INT32_MIN) {
        dec_set_null(dec);
        return 0;
    }
    uint32_t mag = value < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(value)) : static_cast<uint32_t>(value);
    uint8_t digits[5];
    for (int i = 4; i >= 0; --i) {
        digits[i] = static_cast<uint8_t>(mag % 100);
        mag /= 100;
    }
    return decload(dec, value < 0 ? 0 : 1, 5, digits, 5);
}

int deccvint(int value, dec_t *dec)
{
    if (value == INT16_MIN) {
        dec_set_null(dec);
        return 0;
    }
    return deccvlong(value, dec);
}

int dectolong(const dec_t *dec, int32_t *out)
{
    if (dec_null(dec)) {
        *out = INT32_MIN;
        return 0;
    }
    if (dec->exponent > 5)
        return DECE_OVERFLOW;
    // Exponent 5 means nine or ten integer digits, so the value is compared with -2147483647 and
    // 2147483647 first. INT32_MIN is left out because it means NULL; 2147483647.5 is an overflow
    // too.
    if (dec->exponent == 5) {
        static const dec_t lo = {5, 0, 5, {21, 47, 48, 36, 47}}, hi = {5, 1, 5, {21, 47, 48, 36, 47}};
        if (deccmp(dec, &lo) < 0 || deccmp(dec, &hi) > 0)
            return DECE_OVERFLOW;
    }
    int64_t v = 0;
    for (int i = 0; i < dec->exponent; ++i)
        v = v * 100 + (i < dec->ndigits ? dec->digits[i] : 0);
    *out = static_cast<int32_t>(dec->sign == 0 ? -v : v);
    return 0;
}

int dectoint(const dec_t *dec, int *out)
{
    if (dec_null(dec)) {
        *out = INT16_MIN;
        return 0;
    }
    int32_t v = 0;
    if (dectolong(dec, &v) != 0 || v < -32767 || v > 32767)
        return DECE_OVERFLOW;
    *out = v;
    return 0;
}

} // extern "C"

namespace {

/* TQZ_USE_PREC_16, read once per process into the general control block. */
bool dec_prec16()
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return false;
    // Flag 0x100 records that the variable was read and 0x80 that it was "1", so later changes to
    // the environment have no effect.
    if (!(g->flags & 0x100)) {
        const char *v = idx_ggetenv("TQZ_USE_PREC_16", 192);
        g->flags |= 0x100;
        if (v != nullptr && strcmp(v, "1") == 0)
            g->flags |= 0x80;
    }
    return (g->flags & 0x80) != 0;
}

// Prints the value with the given number of significant digits and reads the text back. With 17
// digits 0.1 becomes 0.10000000000000001; the 16 digits under dec_prec16 give 0.1.
int dec_from_double(double value, dec_t *dec, int digits, bool is_float)
{
    if (dec_prec16())
        --digits;
    if (digits > 17)
        return DECE_BADFLOAT;
    if (int r = chkglsinit(); r != 0)
        return r;
    /* The NULL of the source type: a float of all one bits (widened), a double of all
     * one bits. */
    double null_form;
    if (is_float) {
        float f;
        memset(&f, 0xff, sizeof f);
        null_form = static_cast<double>(f);
    } else {
        memset(&null_form, 0xff, sizeof null_form);
    }
    // The NULL pattern is a NaN, which compares unequal even to itself, so the bytes are compared,
    // and before isfinite would reject it.
    bool null = memcmp(&value, &null_form, sizeof value) == 0;
    if (null) {
        dec_set_null(dec);
        return 0;
    }
    if (!isfinite(value))
        return DECE_BADFLOAT;
    if (value == 0.0) {
        dec_set_zero(dec);
        return 0;
    }
    /* The C locale's point: the text is read back with the built-in conventions. */
    char text[40];
    int n = snprintf(text, sizeof text, "%.*e", digits - 1, value);
    if (n <= 0 || n >= static_cast<int>(sizeof text))
        return DECE_BADFLOAT;
    if (deccvasc_net(text, n, dec) < 0)
        return DECE_BADFLOAT;
    return 0;
}

} // namespace

extern "C" {

int deccvflt(double value, dec_t *dec) { return dec_from_double(value, dec, 9, true); }
int deccvdbl(double value, dec_t *dec) { return dec_from_double(value, dec, 17, false); }

int dectodbl(const dec_t *dec, double *out)
{
    if (dec_null(dec)) {
        memset(out, 0xff, sizeof *out);
        return 0;
    }
    if (int r = chkglsinit(); r != 0)
        return r;
    /* Written with the exponent and read back by the C library: the exact nearest
     * double of the decimal value. */
    char text[64];
    // 12.5 is written as 0.1250e2; the exponent is doubled because one base-100 place is two
    // decimal places.
    int pos = 0;
    if (dec->sign == 0)
        text[pos++] = '-';
    text[pos++] = '0';
    text[pos++] = '.';
    for (int i = 0; i < dec->ndigits; ++i) {
        text[pos++] = static_cast<char>('0' + dec->digits[i] / 10);
        text[pos++] = static_cast<char>('0' + dec->digits[i] % 10);
    }
    if (dec->ndigits == 0)
        text[pos++] = '0';
    snprintf(text + pos, sizeof text - static_cast<size_t>(pos), "e%d", 2 * dec->exponent);
    *out = strtod(text, nullptr);
    return 0;
}

int dectoflt(const dec_t *dec, float *out)
{
    double d;
    int r = dectodbl(dec, &d);
    if (r == 0) {
        if (dec_null(dec))
            memset(out, 0xff, sizeof *out);
        else
            *out = static_cast<float>(d);
    }
    return r;
}

} // extern "C"
