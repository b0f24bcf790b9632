// Turns text into a dec_t and back. Reading collects decimal digits and a decimal exponent, checks
// separators against the conventions from rlconv and hands base-100 pairs to decload. Writing
// starts from decasc_core, which yields rounded digits and the position of the point; the display
// functions lay these out in a fixed-width field, while deccvt and its relatives return them as
// plain digit strings. deccvt, dececvt and decfcvt share one buffer, so a result must be used or
// copied before the next call; the tqz_ forms write to the caller's buffer.
#define QVD_SRC "dbclient/types/decasc"
/*
 * decasc.cpp - DECIMAL text: the one reader of numeric text (deccvasc) and the writers
 * of fixed-width fields and ecvt-style digit strings. The separators and sign texts are
 * those of the current conventions, or the built-in defaults for the _net forms. The
 * ecvt-style strings live in the one conversion buffer of the general control block.
 */
#include "types/decimal.h"

#include "base/bmem.h"
#include "base/glsenv.h"
#include "base/gstr.h"
#include "base/tcb.h"
#include "gls/glctype.h"
#include "gls/gllocale.h"
#include "types/lconv.h"

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

bool decasc_digit(char c) { return c >= '0' && c <= '9'; }

/* The separator at p: its recorded length when above 1, else its first byte. */
bool decasc_at(const char *p, const char *sep, int len)
{
    // An empty separator must match nothing; without this test its NUL would equal the NUL that
    // ends the text.
    if (sep[0] == '\0')
        return false;
    if (len > 1)
        return strncmp(p, sep, static_cast<size_t>(len)) == 0;
    return *p == sep[0];
}

int decasc_seplen(int len) { return len > 1 ? len : 1; }

/* Byte length of the character at p in the client locale (1 when none is loaded). */
int decasc_charlen(const char *p)
{
    GlLocale *loc = CheckGlsEnv()->client_locale;
    if (loc == nullptr || loc->single_byte)
        return 1;
    int n = gl_full_mblen(loc, reinterpret_cast<const unsigned char *>(p), static_cast<int32_t>(strnlen(p, 4)));
    return n > 0 ? n : 1;
}

void decasc_zero(dec_t *dec) { deccvint(0, dec); }

// Gathers the value as 0.digits x 10^e and regroups it into base-100 pairs. Empty or blank text,
// or a length of 0 or less, gives NULL with return code 0; a syntax error leaves dec as zero.
int decasc_read(const char *text, int length, dec_t *dec, bool net)
{
    if (length < 0)
        length = 0;
    std::string copy;
    try {
        copy.assign(text, static_cast<size_t>(length));
    } catch (...) {
        decasc_zero(dec);
        return DECE_NOMEM;
    }
    /* A NUL inside the text ends it, as in the C text it stands for. */
    copy.resize(strlen(copy.c_str()));
    const char *p = copy.c_str();
    while (*p == ' ')
        ++p;
    if (*p == '\0') {
        dec->sign = -1;
        dec->exponent = 0;
        dec->ndigits = 0;
        return 0;
    }
    size_t end = copy.size();
    while (end > 0 && copy[end - 1] == ' ')
        --end;
    copy.resize(end);
    p = copy.c_str() + (p - copy.data());
    if (int r = chkglsinit(); r != 0) {
        decasc_zero(dec);
        return r;
    }
    const lconv_t *lc = rlconv(net ? 1 : 0);
    auto syntax = [&]() {
        decasc_zero(dec);
        return DECE_BADTEXT;
    };
    // The sign texts of the conventions are tried first. A plain + is taken only if no positive
    // sign is recorded, a plain - in either case. No blank may follow the sign, as the next test
    // wants a digit or the point.
    bool negative = false;
    if (lc->negative_sign_len >= 1 && strncmp(p, lc->negative_sign, static_cast<size_t>(lc->negative_sign_len)) == 0) {
        negative = true;
        p += decasc_charlen(p);
    } else if (lc->positive_sign_len >= 1 &&
               strncmp(p, lc->positive_sign, static_cast<size_t>(lc->positive_sign_len)) == 0) {
        p += decasc_charlen(p);
    } else if (lc->positive_sign_len < 1 && *p == '+') {
        ++p;
    } else if (*p == '-') {
        negative = true;
        ++p;
    }
    if (!decasc_digit(*p) && !decasc_at(p, lc->decimal_point, lc->decimal_point_len))
        return syntax();
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        int v = 0;
        if (decxtoi(p + 2, &v) != 0)
            return syntax();
        // The word counts as 32 bits in two's complement, so 0xFFFFFFFF reads as -1. Negating it
        // unsigned avoids signed overflow.
        uint32_t word = static_cast<uint32_t>(v);
        if (negative)
            word = 0u - word;
        return deccvlong(static_cast<int32_t>(word), dec);
    }
    bool seen_point = false, checked_groups = false;
    // e counts the integer digits from the first nonzero one, or goes below 0 for zeros right
    // after the point: 123.45 gives digits 12345 with e 3, and 0.0025 gives 25 with e -2. Integer
    // digits past the 32nd are not stored but still raise e.
    int e = 0, nd = 0;
    char digits[32];
    for (;;) {
        if (*p == '\0')
            break;
        if (decasc_at(p, lc->decimal_point, lc->decimal_point_len)) {
            if (seen_point)
                return syntax();
            seen_point = true;
            p += decasc_seplen(lc->decimal_point_len);
            continue;
        }
        if (decasc_at(p, lc->thousands_sep, lc->thousands_sep_len)) {
            // After the point a separator is accepted only if it is a blank. The grouping is
            // checked once, at the first separator met.
            if (seen_point && lc->thousands_sep[0] != ' ')
                return syntax();
            if (!checked_groups) {
                checked_groups = true;
                if (!chk_if_thous_sep_valid(copy.c_str()))
                    return syntax();
            }
            p += decasc_seplen(lc->thousands_sep_len);
            continue;
        }
        if (*p == '0' && nd == 0) {
            if (seen_point)
                --e;
            ++p;
            continue;
        }
        if (decasc_digit(*p)) {
            if (nd < 32)
                digits[nd++] = *p;
            if (!seen_point)
                ++e;
            ++p;
            continue;
        }
        break;
    }
    if (*p == 'e' || *p == 'E') {
        int x = 0;
        const char *after = nullptr;
        decstoi(p + 1, &x, &after);
        p = after;
        int64_t total = static_cast<int64_t>(e) + x;
        // These limits follow the exponent range of decload: -129 leads to the base-100 exponent
        // -(129 / 2) = -64 and 125 to 126 / 2 = 63.
        if (total < -129 || total > 125)
            return syntax();
        e = static_cast<int>(total);
    }
    while (*p == ' ')
        ++p;
    if (*p != '\0' && *p != '\n')
        return syntax();
    /* Pairs of decimal digits; a lone first digit when e is odd, a lone last one x 10. */
    uint8_t base100[17];
    // With e odd the first digit stands alone, so that the point falls between pairs: 12345 with e
    // 3 becomes 01 23 45 with exponent 2, and 0.025, digits 25 with e -1, becomes 02 50 with
    // exponent 0. Digits that do not fit in DECSIZE pairs are cut, not rounded.
    int nb = 0, i = 0;
    bool odd = (e % 2) != 0;
    if (odd && nd > 0)
        base100[nb++] = static_cast<uint8_t>(digits[i++] - '0');
    while (i < nd && nb < DECSIZE) {
        int hi = digits[i++] - '0';
        int lo = i < nd ? digits[i++] - '0' : 0;
        base100[nb++] = static_cast<uint8_t>(hi * 10 + lo);
    }
    int exponent = e >= 0 ? (e + 1) / 2 : -((-e) / 2);
    int r = decload(dec, negative ? 0 : 1, exponent, base100, nb);
    // decload calls exponent 63 an overflow but has stored it unchanged, so the value is good and
    // the code is dropped.
    if (r == DECE_OVERFLOW && e == 125)
        return 0;
    return r;
}

} // namespace

extern "C" {

int deccvasc(const char *text, int length, dec_t *dec) { return decasc_read(text, length, dec, false); }
int deccvasc_net(const char *text, int length, dec_t *dec) { return decasc_read(text, length, dec, true); }

// Reads an optional sign and digits and returns the number of bytes used. Without digits the value
// is 0 and end points behind the sign, so 1e reads as 1.
int decstoi(const char *text, int *out, const char **end)
{
    const char *p = text;
    bool neg = false;
    if (*p == '-' || *p == '+')
        neg = *p++ == '-';
    /* An exponent too large for an int stays at the largest one instead of wrapping
     * round to a small value: 1e4294967296 is no number, not 1. */
    int64_t v = 0;
    const char *start = p;
    while (decasc_digit(*p)) {
        v = v * 10 + (*p++ - '0');
        if (v > INT32_MAX)
            v = INT32_MAX;
    }
    *out = static_cast<int>(neg ? -v : v);
    if (end != nullptr)
        *end = p == start ? start : p;
    return static_cast<int>(p - text);
}

// Digits shift in modulo 2^32, so only the last eight count. Blanks and then the end or a newline
// may follow; other text returns -1 and leaves the result unwritten.
int decxtoi(const char *text, int *out)
{
    uint32_t v = 0;
    const char *p = text;
    for (;; ++p) {
        char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1));
        if (d < 0)
            break;
        v = v * 16u + static_cast<uint32_t>(d);
    }
    while (*p == ' ')
        ++p;
    if (*p != '\0' && *p != '\n')
        return -1;
    *out = static_cast<int>(v);
    return 0;
}

// Checks the integer part from right to left by reversing it. A grouping entry above 0 is a group
// size, 0 repeats the last size and a negative one ends the grouping. With entries 3 and 0,
// 1,234,567 reverses to 765,432,1: separators are found at indexes 3 and 7, and the one digit left
// is accepted.
int chk_if_thous_sep_valid(const char *text)
{
    const lconv_t *lc = rlconv(0);
    const char *p = text;
    while (*p == ' ' || *p == '+' || *p == '-')
        ++p;
    const char *stop = lc->decimal_point[0] != '\0' ? strchr(p, lc->decimal_point[0]) : nullptr;
    std::string part(p, stop != nullptr ? static_cast<size_t>(stop - p) : strlen(p));
    std::string rev(part.rbegin(), part.rend());
    std::string sep(lc->thousands_sep, static_cast<size_t>(lc->thousands_sep_len > 0 ? lc->thousands_sep_len : 0));
    std::string rsep(sep.rbegin(), sep.rend());
    size_t m = rev.size(), at = 0;
    int last = 0;
    for (int i = 0; i < 3; ++i) {
        int g = lc->grouping[i];
        if (g > 0) {
            if (m <= static_cast<size_t>(g))
                return 1;
            if (rev.compare(at + static_cast<size_t>(g), rsep.size(), rsep) != 0)
                return 0;
            at += static_cast<size_t>(g) + rsep.size();
            m -= static_cast<size_t>(g) + rsep.size();
            last = g;
            continue;
        }
        if (i == 0)
            return 0;
        if (g == 0) {
            while (m > static_cast<size_t>(last)) {
                if (rev.compare(at + static_cast<size_t>(last), rsep.size(), rsep) != 0)
                    return 0;
                at += static_cast<size_t>(last) + rsep.size();
                m -= std::min(m, static_cast<size_t>(last) + rsep.size());
            }
            return 1;
        }
        /* No further grouping: the rest must be separators only, used up exactly. */
        while (m > 0) {
            if (rsep.empty() || rev.compare(at, rsep.size(), rsep) != 0)
                return 0;
            at += rsep.size();
            m -= std::min(m, rsep.size());
        }
        return 1;
    }
    return 1;
}

} // extern "C"

// ---- Text output ----------------------------------------------------------------------

namespace {

/* The digit core: text of the value's digits rounded to the wanted length. Returns false
 * for NULL (the text is then n blanks). */
bool decasc_core(const dec_t *dec, int n, int mode, std::string &out, int &point, int &sign, bool tqz)
{
    // out and point together mean 0.out x 10^point. Mode 0 keeps n digits in all; modes 1 and 2
    // keep n decimals, so want starts as n + point. For NULL, point and sign are not written.
    if (n < 0)
        n = 0;
    if (dec->sign == -1) {
        out.assign(static_cast<size_t>(n), ' ');
        return false;
    }
    sign = dec->sign == 0 ? 1 : 0;
    point = dec->ndigits <= 0 ? 0 : 2 * dec->exponent;
    std::string d;
    for (int i = 0; i < dec->ndigits; ++i) {
        d += static_cast<char>('0' + dec->digits[i] / 10);
        d += static_cast<char>('0' + dec->digits[i] % 10);
    }
    // A first base-100 digit below 10 leaves a 0 in front: 5 is stored as 05 with exponent 1, so
    // 05 with point 2 becomes 5 with point 1.
    if (!d.empty() && d[0] == '0') {
        d.erase(0, 1);
        --point;
    }
    int want = mode == 0 ? n : n + point;
    if (mode == 2) {
        if (tqz)
            want = n + (point < 0 ? -point : point);
        else if (want < 0)
            want = n - point;
    }
    if (want < 0) {
        if (tqz) {
            out.clear();
        } else {
            out = "0";
            point = 0;
        }
        return true;
    }
    bool carried = false;
    if (static_cast<int>(d.size()) < want) {
        d.append(static_cast<size_t>(want) - d.size(), '0');
    } else if (static_cast<int>(d.size()) > want) {
        bool up = d[static_cast<size_t>(want)] >= '5';
        d.resize(static_cast<size_t>(want));
        if (up) {
            int i = want - 1;
            for (; i >= 0; --i) {
                if (d[static_cast<size_t>(i)] != '9') {
                    ++d[static_cast<size_t>(i)];
                    break;
                }
                d[static_cast<size_t>(i)] = '0';
            }
            // Every kept digit was 9. For 9.99 with one decimal, 99 turns into 00 and then 100
            // with point 2, which is 10.0; mode 0 cuts back to the wanted length instead.
            if (i < 0) {
                d.insert(d.begin(), '1');
                ++point;
                carried = true;
                if (mode == 0)
                    d.resize(static_cast<size_t>(want));
            }
        }
    }
    /* Nothing wanted shows as "0" - unless the rounding carried into a new first
     * digit, which is then the value shown (0.6 with no decimals is 1, not 0). */
    if (mode == 2 && want == 0 && !tqz && !carried)
        d = "0";
    out = d;
    return true;
}

/* The value's own scale for a display. */
int decasc_own_scale(const dec_t *dec)
{
    if (dec->ndigits <= 0)
        return 1;
    // 12.5 is 12 50 with exponent 1: two decimals, less one for the final 0. Whole numbers are
    // given one decimal.
    int s = 2 * (dec->ndigits - dec->exponent);
    if (dec->digits[dec->ndigits - 1] % 10 == 0)
        --s;
    return s < 1 ? 1 : s;
}

// Selects the display rules: net uses the built-in conventions; dbl takes its minus sign from the
// conventions, skips the initialisation checks and fills unused decimals with NUL bytes.
enum class Disp { dec, net, dbl };

// Fills width bytes from the left, pads with blanks and adds no terminator; NULL shows as blanks.
// Decimals are given up until the fixed form fits, then the exponential form is tried, and a field
// too narrow for that is filled with asterisks and returns -1.
int decasc_display(const dec_t *dec, char *field, int width, int decimals, Disp kind)
{
    if (kind != Disp::dbl && CheckGenInit() == nullptr)
        return DECE_NOMEM;
    if (width <= 0)
        return dec->sign == -1 ? 0 : -1;
    memset(field, ' ', static_cast<size_t>(width));
    if (dec->sign == -1)
        return 0;
    if (kind != Disp::dbl) {
        if (int r = chkglsinit(); r != 0)
            return r;
    }
    const lconv_t *lc = rlconv(kind == Disp::net ? 1 : 0);
    std::string point_text(lc->decimal_point, static_cast<size_t>(lc->decimal_point_len > 1 ? lc->decimal_point_len : 1));
    std::string neg = kind == Disp::dbl ? std::string(lc->negative_sign, static_cast<size_t>(lc->negative_sign_len)) : "-";
    int d = decimals < 0 ? decasc_own_scale(dec) : decimals;
    for (;;) {
        std::string D;
        int p = 0, sign = 0;
        // The digits are rounded anew for each d, since fewer decimals can add an integer digit:
        // 99.96 has two of them with two decimals but three with one, as 100.0.
        decasc_core(dec, d, 2, D, p, sign, false);
        int signw = sign ? static_cast<int>(neg.size()) : 0;
        int need = signw + (p > 1 ? p : 1) + (d > 0 ? d + 1 : 0);
        if (need <= width) {
            std::string out;
            std::string frac;
            if (d > 0) {
                if (p < 0)
                    frac.assign(static_cast<size_t>(std::min(-p, d)), '0');
                size_t from = p > 0 ? static_cast<size_t>(p) : 0;
                if (kind == Disp::dbl && p <= 0) {
                    while (!D.empty() && D.back() == '0')
                        D.pop_back();
                    if (D.empty())
                        D = "00";
                }
                frac += D.substr(std::min(from, D.size()));
                if (static_cast<int>(frac.size()) > d)
                    frac.resize(static_cast<size_t>(d));
            }
            // Outside dbl the sign is dropped when only zeros are shown, so -0.001 with two
            // decimals appears as 0.00.
            bool shows_zero = p <= 0 && frac.find_first_not_of('0') == std::string::npos;
            if (sign && !(kind != Disp::dbl && shows_zero))
                out += neg;
            out += p > 0 ? D.substr(0, static_cast<size_t>(p)) : "0";
            if (d > 0) {
                out += point_text;
                out += frac;
                if (kind == Disp::dbl && static_cast<int>(frac.size()) < d)
                    out.append(static_cast<size_t>(d) - frac.size(), '\0');
            }
            memcpy(field, out.data(), std::min(out.size(), static_cast<size_t>(width)));
            return 0;
        }
        // 123.456 with 3 decimals needs 7 bytes. In a width of 5 the excess is 2, so d becomes 1
        // and 123.5 fits; in a width of 3 the excess is 4, one more than d, so the separator goes
        // too and 123 is left.
        int excess = need - width;
        // A value with four or more zeros after the point, or with zeros in all d decimals, takes
        // the exponential form rather than lose decimals.
        if (p <= -4 || p <= -d)
            break;
        if (d >= excess) {
            d -= excess; /* give up decimals */
            continue;
        }
        if (d == excess - 1 && d > 0) {
            d = 0; /* and the separator with them */
            continue;
        }
        break;
    }
    /* Exponential form. */
    std::string D;
    int p = 0, sign = 0;
    decasc_core(dec, 1, 0, D, p, sign, false);
    int x = p - 1;
    // w counts all but the significant digits: the point, the e and two exponent digits make 4,
    // and a sign, a minus in the exponent and a third exponent digit add to it. 1234567 in a width
    // of 6 has x 6 and w 4, which leaves 2 digits: 1.2e06.
    int w = 4 + (sign ? static_cast<int>(neg.size()) : 0) + (x > 99 || x < 0 ? 1 : 0) + (x < -99 ? 1 : 0);
    if (w >= width) {
        memset(field, '*', static_cast<size_t>(width));
        return -1;
    }
    decasc_core(dec, width - w, 0, D, p, sign, false);
    // x is taken again because rounding to more digits can change it: 9600000 gives 1 with x 7 at
    // one digit, but 96 with x 6 at two.
    x = p - 1;
    while (D.size() > 1 && D.back() == '0')
        D.pop_back();
    std::string out;
    if (sign)
        out += neg;
    out += D[0];
    if (D.size() > 1) {
        out += point_text;
        out += D.substr(1);
    }
    out += 'e';
    if (x < 0)
        out += '-';
    int ax = x < 0 ? -x : x;
    char num[16];
    snprintf(num, sizeof num, "%02d", ax);
    out += num;
    memcpy(field, out.data(), std::min(out.size(), static_cast<size_t>(width)));
    return 0;
}

/* The conversion buffer of the general control block, at least n + 2 bytes. */
char *decasc_buffer(int n)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return nullptr;
    int need = (n > 80 ? n : 80) + 2;
    if (g->dec_buf == nullptr || g->dec_bufsize < need) {
        char *b = static_cast<char *>(dbb_realloc(g->dec_buf, static_cast<size_t>(need)));
        if (b == nullptr) {
            // A recorded size of 0 makes the next call ask for memory again.
            g->dec_bufsize = 0;
            return nullptr;
        }
        g->dec_buf = b;
        g->dec_bufsize = need;
    }
    return g->dec_buf;
}

} // namespace

extern "C" {

int dectoasc(const dec_t *dec, char *field, int width, int decimals)
{
    return decasc_display(dec, field, width, decimals, Disp::dec);
}

int dectoasc_net(const dec_t *dec, char *field, int width, int decimals)
{
    return decasc_display(dec, field, width, decimals, Disp::net);
}

int dbltoasc(const dec_t *dec, char *field, int width, int decimals)
{
    int r = decasc_display(dec, field, width, decimals, Disp::dbl);
    if (r != 0 && width > 0) {
        memset(field, '*', static_cast<size_t>(width));
        return -1;
    }
    return r;
}

// For NULL the text is ndigit blanks, and point and sign stay as the caller set them. Returns a
// null pointer when the buffer cannot be had.
char *deccvt(const dec_t *dec, int ndigit, int *point, int *sign, int mode)
{
    std::string out;
    int p = 0, s = 0;
    bool value = decasc_core(dec, ndigit, mode, out, p, s, false);
    char *buf = decasc_buffer(static_cast<int>(out.size()));
    if (buf == nullptr)
        return nullptr;
    if (value) {
        *point = p;
        *sign = s;
    }
    memcpy(buf, out.c_str(), out.size() + 1);
    return buf;
}

char *dececvt(const dec_t *dec, int ndigit, int *point, int *sign) { return deccvt(dec, ndigit, point, sign, 0); }
char *decfcvt(const dec_t *dec, int ndigit, int *point, int *sign) { return deccvt(dec, ndigit, point, sign, 1); }

int tqz_deccvt(const dec_t *dec, int ndigit, int *point, int *sign, int mode, char *buf, int size)
{
    if (CheckGenInit() == nullptr)
        return DECE_NOMEM;
    std::string out;
    int p = 0, s = 0;
    bool value = decasc_core(dec, ndigit, mode, out, p, s, true);
    if (value) {
        *point = p;
        *sign = s;
    }
    // The size must cover the NUL as well. When the text does not fit, buf is untouched, but point
    // and sign are already set.
    if (size <= 0 || out.size() + 1 > static_cast<size_t>(size))
        return -1273;
    memcpy(buf, out.c_str(), out.size() + 1);
    return 0;
}

int tqz_dececvt(const dec_t *dec, int ndigit, int *point, int *sign, char *buf, int size)
{
    return tqz_deccvt(dec, ndigit, point, sign, 0, buf, size);
}

int tqz_decfcvt(const dec_t *dec, int ndigit, int *point, int *sign, char *buf, int size)
{
    return tqz_deccvt(dec, ndigit, point, sign, 1, buf, size);
}

} // extern "C"
