// Works on 8-byte integers kept as a sign and a magnitude in two 32-bit words, where sign 0 means
// NULL, 1 zero or more and -1 negative. Arithmetic turns both operands into int64_t, computes
// there and turns the result back, while comparison works on the words directly. NULL operands
// give NULL results without an error in the arithmetic, and the narrowing conversions map NULL to
// the target type's own NULL value. The cell-level MOD is built on the same division.
#define QVD_SRC "dbclient/types/int8"
/*
 * int8.cpp - INT8 and SERIAL8 values (tqz_int8_t): stored form, arithmetic on the 64-bit
 * form with its overflow rules, comparison, SERIAL8 increment, MOD of two cells, and the
 * conversions, each through the BIGINT functions of bigint.cpp.
 */
#include "types/int8.h"

#include "base/tcb.h"
#include "types/decimal.h"
#include "types/rtypes.h"
#include "types/rval.h"

#include <math.h>
#include <string.h>

namespace {

// The sign alone marks NULL; the words are cleared too, so that all NULLs look the same byte for
// byte.
void set_null(tqz_int8_t *r)
{
    r->sign = 0;
    r->low = r->high = 0;
}

void put16(char *p, int v)
{
    p[0] = static_cast<char>((v >> 8) & 0xff);
    p[1] = static_cast<char>(v & 0xff);
}

void put32(char *p, uint32_t v)
{
    // Fills from the last byte backwards, giving the most significant byte first whatever the
    // machine's byte order.
    for (int i = 3; i >= 0; --i, v >>= 8)
        p[i] = static_cast<char>(v & 0xff);
}

uint32_t get32(const char *p)
{
    uint32_t v = 0;
    // Each byte goes through uint8_t because char may be signed: a byte of 0x80 or more would be
    // sign-extended and overwrite the bits already gathered.
    for (int i = 0; i < 4; ++i)
        v = v << 8 | static_cast<uint8_t>(p[i]);
    return v;
}

enum class Op { add, sub, mul };

/* a op b on the 64-bit form; with check the results the range cannot hold are refused
 * (the sum's or difference's sign turning, the NULL pattern, a product that does not
 * divide back). */
int arith(Op op, const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *r, int check)
{
    // NULL is settled before the conversion and before the range test, so NULL plus anything is
    // NULL with return 0.
    if (a->sign == 0 || b->sign == 0) {
        set_null(r);
        return 0;
    }
    int64_t x = 0, y = 0;
    int e = bigintcvtqz_int8(a, &x);
    if (e == 0)
        e = bigintcvtqz_int8(b, &y);
    if (e != 0)
        return e;
    /* Unchecked, the result wraps as plain 64-bit arithmetic does (and the NULL
     * pattern reads back as NULL). */
    int64_t z = 0;
    bool bad = false;
    // The builtins store the wrapped result even when they report overflow, which avoids the
    // undefined behaviour of signed overflow and gives the unchecked callers their value.
    switch (op) {
    case Op::add: bad = __builtin_add_overflow(x, y, &z); break;
    case Op::sub: bad = __builtin_sub_overflow(x, y, &z); break;
    case Op::mul: bad = __builtin_mul_overflow(x, y, &z); break;
    }
    // A refused result leaves r untouched: the largest value plus 1 returns I8E_RANGE and r keeps
    // what it held. As x and y are local copies, r may also be one of the operands.
    if (check && (bad || z == BIGINT_NULL))
        return I8E_RANGE;
    biginttotqz_int8(z, r);
    return 0;
}

} // namespace

extern "C" {

const tqz_int8_t tqz_int8_one = {1, 0, 1};
const tqz_int8_t tqz_int8_zero = {0, 0, 1};
const tqz_int8_t tqz_int8_null = {0, 0, 0};
const tqz_int8_t tqz_int8_minusone = {1, 0, -1};
const tqz_int8_t tqz_int8_max = {0xffffffffu, 0x7fffffffu, 1};
// The smallest value has the same magnitude as the largest, 2^63 - 1. The range is symmetric and
// has no counterpart of INT64_MIN.
const tqz_int8_t tqz_int8_min = {0xffffffffu, 0x7fffffffu, -1};

void tqz_int8copy(const tqz_int8_t *src, tqz_int8_t *dst) { *dst = *src; }

// The stored form takes 10 bytes: the sign in 2, then the low word, then the high word. Each field
// has its most significant byte first, yet the low word precedes the high one. The value -1 is
// stored as ff ff, 00 00 00 01, 00 00 00 00.
void stint8(const tqz_int8_t *value, char *bytes)
{
    put16(bytes, value->sign);
    put32(bytes + 2, value->low);
    put32(bytes + 6, value->high);
}

void ldint8(const char *bytes, tqz_int8_t *value)
{
    // The cast to int16_t restores a negative sign: the bytes ff ff form 65535, which becomes -1.
    value->sign = static_cast<int16_t>((static_cast<uint8_t>(bytes[0]) << 8) | static_cast<uint8_t>(bytes[1]));
    value->low = get32(bytes + 2);
    value->high = get32(bytes + 6);
}

int gint8add(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *r, int check) { return arith(Op::add, a, b, r, check); }
int gint8sub(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *r, int check) { return arith(Op::sub, a, b, r, check); }
int gint8mul(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *r, int check) { return arith(Op::mul, a, b, r, check); }

int gint8div(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *q, tqz_int8_t *rem)
{
    // NULL is tested before the zero divisor, so NULL divided by 0 is NULL and no error.
    if (a->sign == 0 || b->sign == 0) {
        set_null(q);
        return 0;
    }
    if (b->low == 0 && b->high == 0)
        return I8E_ZERODIV;
    int64_t x = 0, y = 0;
    int e = bigintcvtqz_int8(a, &x);
    if (e == 0)
        e = bigintcvtqz_int8(b, &y);
    if (e != 0)
        return e;
    /* C division truncates toward zero; the range is symmetric, so no quotient
     * overflows. */
    int64_t z = x / y;
    biginttotqz_int8(z, q);
    // The remainder takes the sign of the dividend, because the quotient is truncated: -7 by 2
    // gives the quotient -3 and the remainder -7 - 2 * -3 = -1. Callers that need no remainder
    // pass a null pointer.
    if (rem != nullptr)
        biginttotqz_int8(x - y * z, rem);
    return 0;
}

int tqz_int8add(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *r) { return gint8add(a, b, r, 1); }
int tqz_int8sub(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *r) { return gint8sub(a, b, r, 1); }
int tqz_int8mul(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *r) { return gint8mul(a, b, r, 1); }
int tqz_int8div(const tqz_int8_t *a, const tqz_int8_t *b, tqz_int8_t *q) { return gint8div(a, b, q, nullptr); }

int serial8inc(const tqz_int8_t *a, tqz_int8_t *r)
{
    if (a->sign == 0) {
        set_null(r);
        return I8E_NULL;
    }
    // The checked addition is needed here, since the range error is what signals the end of the
    // numbers. The serial then starts again at 1, so 9223372036854775807 is followed by 1.
    int e = gint8add(a, &tqz_int8_one, r, 1);
    if (e == I8E_RANGE) {
        *r = tqz_int8_one;
        return 0;
    }
    return e;
}

int tqz_int8cmp(const tqz_int8_t *a, const tqz_int8_t *b)
{
    // The result -2 stands for a comparison with NULL and is distinct from the -1, 0 and 1 of an
    // ordered pair. Callers must not simply test for a negative result.
    if (a->sign == 0 || b->sign == 0)
        return -2;
    bool za = tqz_int8iszero(a), zb = tqz_int8iszero(b);
    // Zero is given sign 0 for the comparison, so a zero stored with sign -1 equals one stored
    // with sign 1.
    int sa = za ? 0 : a->sign, sb = zb ? 0 : b->sign;
    if (sa != sb)
        return sa < sb ? -1 : 1;
    int u = int8ucmp(a, b);
    // For two negative values the larger magnitude is the smaller number, so the order is turned:
    // -5 against -3 compares 5 with 3, gets 1 and answers -1.
    return sa < 0 ? -u : u;
}

// A total order for callers that must place NULLs: two NULLs are equal, and a NULL comes before
// every value. It never answers -2.
int tqz_int8cmp_det(const tqz_int8_t *a, const tqz_int8_t *b)
{
    if (a->sign == 0 || b->sign == 0)
        return a->sign == 0 && b->sign == 0 ? 0 : (a->sign == 0 ? -1 : 1);
    return tqz_int8cmp(a, b);
}

// Compares magnitudes only. The signs are ignored, so the caller must deal with them and with NULL
// first.
int int8ucmp(const tqz_int8_t *a, const tqz_int8_t *b)
{
    if (a->high != b->high)
        return a->high < b->high ? -1 : 1;
    if (a->low != b->low)
        return a->low < b->low ? -1 : 1;
    return 0;
}

// The sign must be tested too, since a NULL also has both words zero.
int tqz_int8iszero(const tqz_int8_t *a) { return a->sign != 0 && a->low == 0 && a->high == 0; }

void int8negwords(tqz_int8_t *a)
{
    if (tqz_int8iszero(a))
        return;
    if (a->low != 0) {
        if (a->high != 0)
            a->high = ~a->high;
        a->low = 0 - a->low;
    } else {
        a->high = 0 - a->high;
    }
}

int tqz_int8cvlong(int32_t value, tqz_int8_t *r)
{
    // INT32_MIN is the NULL of a 4-byte integer and not a number, which matches what
    // tqz_int8tolong writes for NULL.
    if (value == INT32_MIN) {
        set_null(r);
        return 0;
    }
    r->sign = value < 0 ? -1 : 1;
    // The negation is done on the unsigned value, where it is defined for every input: -5 becomes
    // 4294967291, and 0 minus that is 5.
    r->low = value < 0 ? 0 - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    r->high = 0;
    return 0;
}

int tqz_int8cvint(int value, tqz_int8_t *r)
{
    // -32768 is the NULL of a 2-byte integer, so it is taken as NULL even though int could hold it
    // as a number. Other values go on as 4-byte integers.
    if (value == -32768) {
        set_null(r);
        return 0;
    }
    return tqz_int8cvlong(value, r);
}

int tqz_int8tolong(const tqz_int8_t *a, int32_t *out)
{
    if (a->sign == 0) {
        *out = INT32_MIN;
        return 0;
    }
    // Accepts magnitudes up to 2147483647. A magnitude of 2147483648 is refused even with a
    // negative sign, because -2147483648 would read as NULL.
    if (a->high != 0 || a->low >= 0x80000000u)
        return I8E_RANGE;
    *out = a->sign < 0 ? -static_cast<int32_t>(a->low) : static_cast<int32_t>(a->low);
    return 0;
}

int tqz_int8toint4(const tqz_int8_t *a, int32_t *out) { return tqz_int8tolong(a, out); }

int tqz_int8toint(const tqz_int8_t *a, int *out)
{
    if (a->sign == 0) {
        *out = -32768;
        return 0;
    }
    int32_t v = 0;
    // The 4-byte conversion comes first and its failure is reported as I8E_INT16 as well, so the
    // caller sees one error for every value outside -32767 to 32767.
    if (tqz_int8tolong(a, &v) != 0 || v < -32767 || v > 32767)
        return I8E_INT16;
    *out = v;
    return 0;
}

int tqz_int8toint2(const tqz_int8_t *a, int16_t *out)
{
    int v = 0;
    int e = tqz_int8toint(a, &v);
    if (e == 0)
        *out = static_cast<int16_t>(v);
    return e;
}

// Gives the word of the magnitude without the sign, so -1 and 1 give the same answer. The same
// holds for tqz_int8low.
int tqz_int8high(const tqz_int8_t *a, int32_t *out)
{
    *out = a->sign == 0 ? INT32_MIN : static_cast<int32_t>(a->high);
    return 0;
}

int tqz_int8low(const tqz_int8_t *a, int32_t *out)
{
    *out = a->sign == 0 ? INT32_MIN : static_cast<int32_t>(a->low);
    return 0;
}

int tqz_int8cvasc(const char *text, int length, tqz_int8_t *r)
{
    int64_t v = 0;
    int e = bigintcvasc(text, length, &v);
    // On an error r keeps its old value, as nothing is stored before the text has been read
    // completely.
    if (e == 0)
        biginttotqz_int8(v, r);
    return e;
}

int int8tostr(const tqz_int8_t *a, char *buf, int width, int base)
{
    int64_t v = 0;
    int e = bigintcvtqz_int8(a, &v);
    if (e != 0)
        return e;
    return biginttoasc(v, buf, width, base);
}

int tqz_int8tostr(const tqz_int8_t *a, char *buf, int width) { return int8tostr(a, buf, width, 10); }

int int8toasc(const tqz_int8_t *a, char *buf, int width, int base)
{
    int e = int8tostr(a, buf, width, base);
    // The blanks replace the terminator and fill the field to its full width, so the result is not
    // a C string: 42 in a width of 5 becomes 42 and three blanks. buf must hold width bytes. NULL
    // and failed conversions are not padded.
    if (e == 0 && a->sign != 0 && width > 0) {
        size_t n = strnlen(buf, static_cast<size_t>(width));
        memset(buf + n, ' ', static_cast<size_t>(width) - n);
    }
    return e;
}

int tqz_int8toasc(const tqz_int8_t *a, char *buf, int width) { return int8toasc(a, buf, width, 10); }

// Works on the caller's decimal itself, so a fraction is gone from dec after the call. The
// exponent counts digit pairs before the decimal point; sign -1 is NULL, 0 negative and 1
// positive.
int tqz_int8cvdec(dec_t *dec, tqz_int8_t *r)
{
    if (dec->sign == -1) {
        set_null(r);
        return 0;
    }
    // More than 10 pairs means more than 20 digits, while the largest value has 19, so no
    // comparison is needed.
    if (dec->exponent > 10)
        return I8E_RANGE;
    /* At 20 integer digits the whole value, fraction included, must lie within
     * +-(2^63 - 1): 9223372036854775807.5 is refused, and the caller's value is left as
     * it was. */
    if (dec->exponent == 10) {
        dec_t limit;
        if (biginttodec(dec->sign == 0 ? -INT64_MAX : INT64_MAX, &limit) != 0)
            return I8E_RANGE;
        int order = deccmp(dec, &limit);
        // For a negative number the limit is the lower bound, and it is out of range when it lies
        // below that.
        if (dec->sign == 0 ? order < 0 : order > 0)
            return I8E_RANGE;
    }
    /* Any fraction is cut in place: truncation toward zero. */
    if (dec->ndigits > dec->exponent) {
        if (dec->exponent <= 0) {
            dec->ndigits = 0; /* no integer digits: the value becomes a plain zero */
            dec->exponent = -64;
            dec->sign = 1;
        } else {
            dec->ndigits = dec->exponent;
        }
    }
    int64_t v = 0;
    int e = bigintcvdec(dec, &v);
    if (e == 0)
        biginttotqz_int8(v, r);
    return e;
}

int tqz_int8todec(const tqz_int8_t *a, dec_t *dec)
{
    int64_t v = 0;
    int e = bigintcvtqz_int8(a, &v);
    if (e != 0)
        return e;
    return biginttodec(v, dec);
}

int deccvint8(const tqz_int8_t *a, dec_t *dec) { return tqz_int8todec(a, dec); }

int tqz_int8cvdbl(double value, tqz_int8_t *r)
{
    /* The NULL form (all bits one) is itself a NaN: it is recognised first. */
    if (risnull(SQLFLOAT, reinterpret_cast<const char *>(&value))) {
        set_null(r);
        return 0;
    }
    // Other NaNs and the infinities have no integer value and are refused before the conversion to
    // an integer.
    if (isnan(value) || isinf(value))
        return I8E_BADFLOAT;
    /* Truncation toward zero over the whole range (the text the value would be printed
     * as carries no fraction). */
    int64_t v = 0;
    int e = bigintcvdbl(value, &v);
    if (e != 0)
        return e;
    biginttotqz_int8(v, r);
    return 0;
}

int tqz_int8cvflt(float value, tqz_int8_t *r)
{
    // The float's NULL form must be recognised before it is widened. Its bits are all one, but the
    // double made from it has zeros in its lower bits, so tqz_int8cvdbl would no longer see a NULL
    // and would refuse it as a NaN.
    if (risnull(SQLSMFLOAT, reinterpret_cast<const char *>(&value))) {
        set_null(r);
        return 0;
    }
    return tqz_int8cvdbl(static_cast<double>(value), r);
}

int tqz_int8todbl(const tqz_int8_t *a, double *out)
{
    if (a->sign == 0) {
        rsetnull(SQLFLOAT, reinterpret_cast<char *>(out));
        return 0;
    }
    int64_t v = 0;
    int e = bigintcvtqz_int8(a, &v);
    if (e != 0)
        return e;
    /* The integer rounds to the nearest double exactly as its decimal text would. */
    *out = static_cast<double>(v);
    return 0;
}

int tqz_int8toflt(const tqz_int8_t *a, float *out)
{
    if (a->sign == 0) {
        memset(out, 0xff, sizeof *out);
        return 0;
    }
    double x = 0;
    if (tqz_int8todbl(a, &x) != 0)
        return I8E_SMFLOAT;
    // Zero is answered here because it would fail the lower bound of the range test below.
    if (x == 0) {
        *out = 0;
        return 0;
    }
    double m = fabs(x);
    if (m > 3.402823466e+38 || m < 1.175494351e-38)
        return I8E_SMFLOAT;
    *out = static_cast<float>(x);
    return 0;
}

int int8totqzx_off_t(const tqz_int8_t *a, int64_t *out)
{
    // The NULL pattern of the 64-bit form is written directly, so NULL is a successful result and
    // not an error.
    if (a->sign == 0) {
        *out = BIGINT_NULL;
        return 0;
    }
    return bigintcvtqz_int8(a, out);
}

int int8cvtqzx_off_t(int64_t value, tqz_int8_t *r)
{
    biginttotqz_int8(value, r);
    return 0;
}

int tqz_int8tosrv_int8(const tqz_int8_t *a, int64_t *out) { return int8totqzx_off_t(a, out); }
int tqz_int8cvsrv_int8(int64_t value, tqz_int8_t *r) { return int8cvtqzx_off_t(value, r); }

int exmod(rval_t *a, rval_t *b, rval_t *r)
{
    tqz_int8_t x, y, q, rem;
    // Writes the whole result cell. It is called only after both operands have been read, so r may
    // be the same cell as a or b.
    auto as_int8 = [&](const tqz_int8_t &v) {
        r->type = SQLINT8;
        r->indicator = 0;
        r->value.i8 = v;
    };
    if (a->indicator < 0 || b->indicator < 0) {
        as_int8(tqz_int8_t{0, 0, 0});
        return 0;
    }
    int e = toint8(a, &x);
    if (e == 0)
        e = toint8(b, &y);
    if (e != 0)
        return e;
    // Tested here so that a zero divisor is reported as I8E_MODZERO; gint8div would answer with
    // its division error I8E_ZERODIV. NULL operands have already returned, so NULL MOD 0 is NULL.
    if (tqz_int8iszero(&y))
        return I8E_MODZERO;
    e = gint8div(&x, &y, &q, &rem);
    if (e != 0)
        return e;
    as_int8(rem);
    return 0;
}

} // extern "C"
