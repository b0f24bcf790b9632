// Turns number text into 16-bit, 32-bit or double values. The two integer readers only hand
// read_int their limits and error code. The double reader gathers the digits into one whole number
// and a power of ten, applies the power once at the end, and reads its exponent through rstoi. On
// a nonzero answer the caller's output is left unwritten.
#define QVD_SRC "dbclient/types/numread"
/*
 * numread.cpp - plain number readers: rstoi, rstol and the bulk loader's rstod_pload.
 * The texts are NUL-terminated; nothing past the number's end (a blank, a newline or
 * the NUL) is read.
 */
#include "types/numread.h"

#include "base/gstr.h"
#include "base/glsenv.h"
#include "types/decimal.h"
#include "types/lconv.h"

#include <string.h>

namespace {

constexpr int E_NOTNUM = -1213;
constexpr int E_INT16 = -1214;
constexpr int E_INT32 = -1215;
constexpr int E_EXPONENT = -1216;
constexpr int E_RANGE = -1223;

bool is_blank(unsigned char c) { return (_zqctype[c + 1] & ZQ_SPACE) != 0; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Narrower than the test for leading blanks: a tab right after the digits makes the text E_NOTNUM.
bool ends_number(unsigned char c) { return c == '\0' || c == ' ' || c == '\n'; }

/* The digits of a 16- or 32-bit reader; limit / 10 and limit % 10 bound each step,
 * checked only after the digits that cannot overflow. */
template <typename T>
int read_int(const char *text, T *out, T null, int32_t limit, int unchecked, int range_error)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    while (*s != '\0' && is_blank(*s))
        ++s;
    if (*s == '\0') {
        *out = null;
        return 0;
    }
    bool neg = false;
    if (*s == '-' || *s == '+')
        neg = *s++ == '-';
    if (!is_digit(*s))
        return E_NOTNUM;
    int32_t v = 0, q = limit / 10, last = limit % 10;
    for (int n = 0; is_digit(*s); ++s, ++n) {
        int d = *s - '0';
        // The test comes before the multiplication, so v cannot overflow: with limit 32767, v =
        // 3276 accepts a 7 but not an 8. The sign plays no part, so -32768 is refused too and
        // stays free to mean NULL.
        if (n >= unchecked && (v > q || (v == q && d > last)))
            return range_error;
        v = v * 10 + d;
    }
    if (!ends_number(*s))
        return E_NOTNUM;
    *out = static_cast<T>(neg ? -v : v);
    return 0;
}

/* 10^k by repeated squaring. */
double pow10_int(int k)
{
    double r = 1.0, b = 10.0;
    // The sign of k is dropped, so the caller must divide when k is negative. For k = 5, binary
    // 101, r takes 10 and then 10^4.
    for (unsigned n = static_cast<unsigned>(k < 0 ? -k : k); n != 0; n >>= 1, b *= b)
        if (n & 1)
            r *= b;
    return r;
}

} // namespace

extern "C" {

int rstoi(const char *text, int *out)
{
    /* Every digit is checked: 3276 and 7 bound the value before the next digit. */
    return read_int<int>(text, out, -32768, 32767, 0, E_INT16);
}

int rstol(const char *text, int32_t *out)
{
    // Seven digits reach at most 9999999, far below INT32_MAX, so checking starts with the eighth.
    return read_int<int32_t>(text, out, INT32_MIN, INT32_MAX, 7, E_INT32);
}

int rstod_pload(const char *text, double *out)
{
    int r = chkglsinit();
    if (r < 0)
        return r;
    const lconv_t *lc = rlconv(0);
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    while (*s != '\0' && is_blank(*s))
        ++s;
    if (*s == '\0') {
        memset(out, 0xff, sizeof *out);
        return 0;
    }
    bool neg = false;
    if (*s == '-' || *s == '+')
        neg = *s++ == '-';
    size_t dplen = lc->decimal_point_len > 1 ? static_cast<size_t>(lc->decimal_point_len) : 1;
    auto at_point = [&](const unsigned char *p) {
        return memcmp(p, lc->decimal_point, dplen) == 0 && lc->decimal_point[0] != '\0';
    };
    if (!is_digit(*s) && !at_point(s))
        return E_NOTNUM;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        dec_t d;
        r = deccvasc(reinterpret_cast<const char *>(s), static_cast<int>(strlen(reinterpret_cast<const char *>(s))), &d);
        if (r != 0)
            return r;
        double x = 0;
        if ((r = dectodbl(&d, &x)) != 0)
            return r;
        *out = neg ? -x : x;
        return 0;
    }
    while (*s == '0')
        ++s;
    double m = 0;
    // x is the decimal exponent of the leading digit ("123" gives 2); k is the power of ten still
    // owed to m.
    int x = -1, k = 0;
    for (; is_digit(*s); ++s) {
        m = m * 10 + (*s - '0');
        ++x;
    }
    if (at_point(s)) {
        s += dplen;
        int zeros = 0;
        for (; is_digit(*s); ++s) {
            if (*s == '0') {
                ++zeros;
                continue;
            }
            // Zeros are held back until a nonzero digit needs them, so trailing ones change
            // nothing: 1.05 gives m = 105 and k = -2.
            for (int z = 0; z <= zeros; ++z)
                m *= 10;
            m += *s - '0';
            k -= zeros + 1;
            zeros = 0;
        }
    }
    if (*s == 'e' || *s == 'E') {
        int e = 0;
        // An empty exponent makes rstoi store its NULL, -32768, and answer 0, so that value is
        // refused separately.
        if (rstoi(reinterpret_cast<const char *>(s + 1), &e) != 0 || e == -32768)
            return E_EXPONENT;
        x += e;
        k += e;
    } else if (!ends_number(*s)) {
        return E_NOTNUM;
    }
    if (x < -308 || x > 308)
        return E_RANGE;
    // Powers of ten up to 10^22 are exact in a double while 0.01 is not, hence 105 / 100 instead
    // of 105 * 0.01.
    double v = k >= 0 ? m * pow10_int(k) : m / pow10_int(k);
    *out = neg ? -v : v;
    return 0;
}

} // extern "C"
