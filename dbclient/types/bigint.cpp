// Converts 8-byte integers between their stored bytes, the C number types, decimals and text. Each
// conversion first maps the NULL pattern of its source to that of its target, so NULL is handled
// before a range check or arithmetic sees it. Results come back through an out pointer, and a
// range or syntax error as the return code. Text is read in two stages: blanks, sign, hexadecimal
// form and leading zeros first, then the decimal body with separators, point and exponent.
// Fractions are cut off, not rounded.
#define QVD_SRC "dbclient/types/bigint"
/*
 * bigint.cpp - BIGINT values: the 8-byte stored form, conversions to and from the C
 * integer and floating types, dec_t and tqz_int8_t, and the text forms. bigintcvasc is
 * the reader of every INT8 and BIGINT text of the client.
 */
#include "types/int8.h"

#include "base/gstr.h"
#include "types/decimal.h"
#include "types/lconv.h"
#include "types/numread.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

/* Digits of a text beyond which the reader refuses it. */
constexpr size_t MAX_TEXT = 25;
// 9223372036854775807 has 19 digits. A longer whole part is refused outright, and one of exactly
// 19 digits is left to the ERANGE test of strtoll.
constexpr int MAX_INT_DIGITS = 19;
/* The base-100 digits of 2^63 - 1. */
constexpr uint8_t MAX_DIGITS[10] = {9, 22, 33, 72, 3, 68, 54, 77, 58, 7};

// Negates in unsigned arithmetic, so even the smallest int64_t has a defined result; -5 becomes 0
// - (2^64 - 5) = 5.
uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }
// Tests for the NULL pattern of the floating types by bytes, because all-ones is a NaN and
// compares unequal even to itself.
bool all_ff(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0xff)
            return false;
    return true;
}
bool is_blank(unsigned char c) { return (_zqctype[c + 1] & ZQ_SPACE) != 0; }

void drop_trailing_blanks(std::string &s)
{
    while (!s.empty() && is_blank(static_cast<unsigned char>(s.back())))
        s.pop_back();
}

/* Removes every occurrence of sep (len bytes) from s. */
void remove_all(std::string &s, const char *sep, size_t len)
{
    // An empty separator would match at every position without advancing, and the loop would not
    // end.
    if (len == 0)
        return;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, len, sep, len) == 0) {
            i += len;
            continue;
        }
        out.push_back(s[i++]);
    }
    s.swap(out);
}

/* The base-10 body after the sign and the leading zeros: digits, separators, one
 * decimal point, an exponent. */
int read_decimal(std::string rest, bool neg, bool saw_zero, int64_t *out)
{
    drop_trailing_blanks(rest);
    // Nothing is left after sign and zeros: "000" is 0, while blanks alone or a sign alone read as
    // NULL.
    if (rest.empty()) {
        *out = saw_zero ? 0 : BIGINT_NULL;
        return 0;
    }
    // Counts what remains after the leading zeros, including separators, the point and the
    // exponent.
    if (rest.size() > MAX_TEXT)
        return I8E_RANGE;
    int64_t exponent = 0;
    // The exponent is read and cut off first, so that the digit loop below sees only digits and
    // the point.
    size_t e = rest.find_first_of("eE");
    if (e != std::string::npos) {
        int32_t x = 0;
        if (rstol(rest.c_str() + e + 1, &x) != 0 || x == INT32_MIN)
            return I8E_NOTNUM;
        exponent = x;
        rest.resize(e);
    }
    const lconv_t *lc = rlconv(0);
    // A separator length above 1 is used as given; otherwise the length is 1, or 0 when the locale
    // has no separator.
    size_t tlen = lc->thousands_sep_len > 1 ? static_cast<size_t>(lc->thousands_sep_len) : strlen(lc->thousands_sep) > 0;
    remove_all(rest, lc->thousands_sep, tlen);
    size_t plen = lc->decimal_point_len > 1 ? static_cast<size_t>(lc->decimal_point_len) : 1;
    std::string digits;
    int64_t point = -1;
    for (size_t i = 0; i < rest.size();) {
        if (lc->decimal_point[0] != '\0' && rest.compare(i, plen, lc->decimal_point, plen) == 0) {
            if (point >= 0)
                return I8E_NOTNUM;
            point = static_cast<int64_t>(digits.size());
            i += plen;
            continue;
        }
        char c = rest[i++];
        if (c < '0' || c > '9')
            return I8E_NOTNUM;
        digits.push_back(c);
    }
    if (digits.empty() && !saw_zero)
        return I8E_NOTNUM; /* a point or an exponent without a digit is no number */
    if (point < 0)
        point = static_cast<int64_t>(digits.size());
    /* The point moved by the exponent; digits behind it are dropped (truncation). */
    int64_t int_digits = point + exponent;
    // The digits before the moved point. "1.25e1" has digits 125 and point 1, so int_digits is 2
    // and whole is "12"; "5e3" gives 4 and "5" is filled up to "5000".
    std::string whole;
    if (int_digits > 0) {
        size_t skip = digits.find_first_not_of('0');
        if (skip == std::string::npos || static_cast<int64_t>(skip) >= int_digits) {
            *out = 0;
            return 0;
        }
        // Checked before the resize, so an exponent such as 2000000000 is refused instead of
        // asking for a string of that size.
        if (int_digits - static_cast<int64_t>(skip) > MAX_INT_DIGITS)
            return I8E_RANGE;
        whole = digits.substr(skip, static_cast<size_t>(int_digits) - skip);
        whole.resize(static_cast<size_t>(int_digits) - skip, '0');
    }
    if (whole.empty()) {
        *out = 0;
        return 0;
    }
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(whole.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0')
        return I8E_RANGE;
    *out = neg ? -v : v;
    return 0;
}

} // namespace

extern "C" {

// Reads the bytes with the highest first, whatever the byte order or alignment of the machine: a
// last pair of 1 and 2 after six zeros gives 258.
void ldbigint(int64_t *out, const char *bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | static_cast<uint8_t>(bytes[i]);
    *out = static_cast<int64_t>(v);
}

void stbigint(int64_t value, char *bytes)
{
    uint64_t v = static_cast<uint64_t>(value);
    for (int i = 7; i >= 0; --i, v >>= 8)
        bytes[i] = static_cast<char>(v & 0xff);
}

// The smallest value of the narrower type is its NULL, so -32768 is out of range here just as
// 32768 is.
int biginttoint2(int64_t value, int16_t *out)
{
    if (value == BIGINT_NULL) {
        *out = INT16_MIN;
        return 0;
    }
    if (value < -32767 || value > 32767)
        return I8E_INT16;
    *out = static_cast<int16_t>(value);
    return 0;
}

int bigintcvint2(int16_t value, int64_t *out)
{
    *out = value == INT16_MIN ? BIGINT_NULL : value;
    return 0;
}

int biginttoint4(int64_t value, int32_t *out)
{
    if (value == BIGINT_NULL) {
        *out = INT32_MIN;
        return 0;
    }
    if (value < -INT32_MAX || value > INT32_MAX)
        return I8E_RANGE;
    *out = static_cast<int32_t>(value);
    return 0;
}

int bigintcvint4(int32_t value, int64_t *out)
{
    *out = value == INT32_MIN ? BIGINT_NULL : value;
    return 0;
}

// NULL becomes a double of all-ones bytes. Values beyond 2^53 may lose their low digits.
int biginttodbl(int64_t value, double *out)
{
    if (value == BIGINT_NULL)
        memset(out, 0xff, sizeof *out);
    else
        *out = static_cast<double>(value);
    return 0;
}

int bigintcvdbl(double value, int64_t *out)
{
    if (all_ff(&value, sizeof value)) {
        *out = BIGINT_NULL;
        return 0;
    }
    /* 2^63 is the first double beyond the range; -2^63 is the NULL pattern. */
    if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0))
        return I8E_RANGE;
    *out = static_cast<int64_t>(trunc(value));
    return 0;
}

int biginttoflt(int64_t value, float *out)
{
    if (value == BIGINT_NULL) {
        memset(out, 0xff, sizeof *out);
        return 0;
    }
    /* Every non-zero BIGINT lies within the single-float range. */
    *out = static_cast<float>(value);
    return 0;
}

int bigintcvflt(float value, int64_t *out)
{
    // NULL must be recognized in the float itself: widened to double, the pattern is no longer all
    // ones.
    if (all_ff(&value, sizeof value)) {
        *out = BIGINT_NULL;
        return 0;
    }
    return bigintcvdbl(static_cast<double>(value), out);
}

int biginttodec(int64_t value, dec_t *out)
{
    if (value == BIGINT_NULL) {
        out->exponent = 0;
        out->sign = -1;
        out->ndigits = 0;
        return 0;
    }
    uint64_t mag = magnitude(value);
    uint8_t digits[10];
    // Digits come out lowest first and are then reversed: 12345 gives 45, 23, 1 and is loaded as
    // 1, 23, 45 with exponent 3. Ten places suffice, and zero has no digits.
    int n = 0;
    for (; mag != 0; mag /= 100)
        digits[n++] = static_cast<uint8_t>(mag % 100);
    uint8_t msf[10];
    for (int i = 0; i < n; ++i)
        msf[i] = digits[n - 1 - i];
    return decload(out, value < 0 ? 0 : 1, n, msf, n);
}

int bigintcvdec(const dec_t *dec, int64_t *out)
{
    if (dec->sign == -1) {
        *out = BIGINT_NULL;
        return 0;
    }
    if (dec->exponent > 10)
        return I8E_RANGE;
    auto digit = [&](int i) { return i < dec->ndigits ? dec->digits[i] : 0; };
    // With ten base-100 digits before the point the value may pass 2^63 - 1, so it is compared
    // digit by digit from the front; the first differing digit decides. Nine digits stay below
    // 10^18 and need no test.
    if (dec->exponent == 10) {
        for (int i = 0; i < 10; ++i) {
            if (digit(i) != MAX_DIGITS[i]) {
                if (digit(i) > MAX_DIGITS[i])
                    return I8E_RANGE;
                break;
            }
        }
    }
    // The exponent counts the base-100 digits before the point. Later digits are dropped, missing
    // ones count as 0, and an exponent of 0 or less gives 0.
    int64_t v = 0;
    for (int i = 0; i < dec->exponent; ++i)
        v = v * 100 + digit(i);
    *out = dec->sign == 0 ? -v : v;
    return 0;
}

// Sign 0 stands for NULL, so zero is stored with sign 1. For -4294967298 the parts are sign -1,
// low 2 and high 1.
void biginttotqz_int8(int64_t value, tqz_int8_t *out)
{
    if (value == BIGINT_NULL) {
        out->sign = 0;
        out->low = out->high = 0;
        return;
    }
    uint64_t mag = magnitude(value);
    out->sign = value < 0 ? -1 : 1;
    out->low = static_cast<uint32_t>(mag & 0xffffffffu);
    out->high = static_cast<uint32_t>(mag >> 32);
}

int bigintcvtqz_int8(const tqz_int8_t *value, int64_t *out)
{
    if (value->sign == 0) {
        *out = BIGINT_NULL;
        return 0;
    }
    // Such a magnitude is 2^63 or more; refusing it also keeps the negation below from producing
    // the NULL pattern.
    if (value->high >= 0x80000000u)
        return I8E_RANGE;
    int64_t mag = static_cast<int64_t>(static_cast<uint64_t>(value->high) << 32 | value->low);
    *out = value->sign < 0 ? -mag : mag;
    return 0;
}

// Writes decimal text, or 0x and 16 two's-complement digits for base 16. NULL fills width blanks
// and a text that is too long fills width stars, both without a terminator. A text that fits is
// terminated, so buf needs width + 1 bytes.
int biginttoasc(int64_t value, char *buf, int width, int base)
{
    if (value == BIGINT_NULL) {
        if (width > 0)
            memset(buf, ' ', static_cast<size_t>(width));
        return 0;
    }
    char text[24];
    int n = 0;
    if (base == 16) {
        static constexpr char hex[] = "0123456789abcdef";
        uint64_t v = static_cast<uint64_t>(value);
        text[n++] = '0';
        text[n++] = 'x';
        for (int shift = 60; shift >= 0; shift -= 4)
            text[n++] = hex[(v >> shift) & 0xf];
    } else {
        char rev[20];
        int k = 0;
        uint64_t mag = magnitude(value);
        do
            rev[k++] = static_cast<char>('0' + mag % 10);
        while ((mag /= 10) != 0);
        if (value < 0)
            text[n++] = '-';
        while (k > 0)
            text[n++] = rev[--k];
    }
    if (width <= 0)
        return 0;
    if (n > width) {
        memset(buf, '*', static_cast<size_t>(width));
        return I8E_WIDTH;
    }
    memcpy(buf, text, static_cast<size_t>(n));
    buf[n] = '\0';
    return 0;
}

int bigintcvasc(const char *text, int length, int64_t *out)
{
    if (text == nullptr)
        return I8E_NOTNUM;
    size_t n = length < 0 ? strlen(text) : strnlen(text, static_cast<size_t>(length));
    if (n == 0) {
        *out = BIGINT_NULL;
        return 0;
    }
    rmoninit();
    std::string s(text, n);
    size_t i = 0;
    while (i < s.size() && is_blank(static_cast<unsigned char>(s[i])))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        neg = s[i++] == '-';
    // Tested before the leading zeros are skipped, since that loop would take the 0 and leave an x
    // that is no digit.
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        std::string hex = s.substr(i + 2);
        drop_trailing_blanks(hex);
        if (hex.size() > MAX_TEXT)
            return I8E_RANGE;
        /* A pattern beyond the positive range or a character that is not a hexadecimal
         * digit is refused rather than read as a clamped or partial value; a sign
         * applies as it does to decimal text. */
        if (hex.empty() || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return I8E_NOTNUM;
        errno = 0;
        long long v = strtoll(hex.c_str(), nullptr, 16);
        if (errno == ERANGE)
            return I8E_RANGE;
        *out = neg ? -v : v;
        return 0;
    }
    // Kept so that the decimal reader can tell a plain "0" from a text without digits.
    bool saw_zero = false;
    while (i < s.size() && s[i] == '0') {
        saw_zero = true;
        ++i;
    }
    return read_decimal(s.substr(i), neg, saw_zero, out);
}

} // extern "C"
