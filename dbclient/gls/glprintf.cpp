/*
 * glprintf.cpp - the locale library's printf: the directive parser shared with scanf,
 * money and time, the integer, floating, character and string formatters, and the
 * multibyte forms over the wide engine.
 *
 * The output is a wide buffer with a running count that starts at 1 (room for the
 * terminator); nothing is written past size - 1 characters. Floating digits come from
 * the C library's snprintf on the magnitude, with the precision capped at
 * GLPF_MAX_PREC (past it a double has no further non-zero digits) and the result in a
 * buffer sized from snprintf's own count.
 */
#define QVD_SRC "dbclient/gls/glprintf"
#include "gls/glformat.h"

#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glfmtpriv.h"
#include "gls/glutil.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using glfmt::wstring;

// The smallest positive double, 2^-1074, has 1074 decimal places, so the cap lies beyond the last
// one that can matter.
constexpr int32_t GLPF_MAX_PREC = 1100;
// Applies to floating conversions alone: glpf_float refuses a width of 100 or more as a full
// buffer.
constexpr int32_t GLPF_MAX_FWIDTH = 100;

// The output cursor of one formatting call.
struct Out {
    GlLocale *loc;
    gl_wchar_t *p;
    int32_t count; // characters written + 1
    int32_t size;
    // count already includes the terminator: with size 4 and count 1, three characters fit. The
    // sum is made in 64 bits so that a huge n cannot wrap round.
    bool fits(size_t n) const { return static_cast<int64_t>(count) + static_cast<int64_t>(n) <= size; }
    bool put(gl_wchar_t c)
    {
        if (count >= size) {
            _gl_set_errno(loc, GL_ERR_BUFFULL);
            return false;
        }
        *p++ = c;
        count++;
        return true;
    }
    // Writes the whole string or none of it, unlike a loop over the single-character form.
    bool put(const wstring &s)
    {
        if (!fits(s.size())) {
            _gl_set_errno(loc, GL_ERR_BUFFULL);
            return false;
        }
        for (gl_wchar_t c : s)
            *p++ = c;
        count += static_cast<int32_t>(s.size());
        return true;
    }
};

// Stands in for a string the locale leaves null, so that length, copy and append code needs no
// null test.
const gl_wchar_t glpf_empty[1] = {0};

const gl_wchar_t *glpf_str(const gl_wchar_t *w)
{
    return w != nullptr ? w : glpf_empty;
}

wstring glpf_wide(const char *s)
{
    wstring w;
    // The cast keeps bytes above 127 from being sign-extended into large wide values.
    for (; *s != 0; s++)
        w.push_back(static_cast<unsigned char>(*s));
    return w;
}

// Inserts sep between the groups of `digits` (most significant first) counted from the
// right, following the numeric grouping list.
wstring glpf_group(GlLocale *loc, const wstring &digits, bool zero_repeats)
{
    const gl_wchar_t *sep = glpf_str(loc->cat.num.thousands_sep.w);
    if (sep[0] == 0)
        return digits;
    glfmt::Groups groups{&loc->cat.num.grouping, zero_repeats};
    wstring rev;
    int32_t size = groups.size(), in_group = 0;
    int32_t seplen = glfmt::wlen(sep);
    // A separator is added only when another digit is about to follow, so "123" gets none in
    // front. It is pushed backwards because the text is reversed at the end.
    for (size_t i = digits.size(); i-- > 0;) {
        if (size > 0 && in_group == size) {
            for (int32_t k = seplen - 1; k >= 0; k--)
                rev.push_back(sep[k]);
            groups.next();
            size = groups.size();
            in_group = 0;
        }
        rev.push_back(digits[i]);
        in_group++;
    }
    return wstring(rev.rbegin(), rev.rend());
}

int glpf_fail(GlLocale *loc, int32_t err)
{
    _gl_set_errno(loc, err);
    return -1;
}

int32_t glpf_padcount(GlLocale *loc, int32_t width, int32_t content, gl_wchar_t pad)
{
    if (width <= content)
        return 0;
    int32_t pw = glfmt::width(loc, pad);
    if (pw <= 0)
        pw = 1;
    // Rounds to the nearest count when the pad character is wider than one column: 3 columns short
    // with a pad of 2 gives (3 + 1) / 2 = 2 characters.
    return (width - content + pw / 2) / pw;
}

// Works out every part of the field first, checks that all of it fits, and then writes straight to
// the cursor. A failure therefore leaves o unchanged. Zero prints as one digit even with a
// precision of 0.
int glpf_integer(GlLocale *loc, uint64_t mag, bool negative, int base, Out &o, int32_t width, int32_t prec,
                 GlFormatFlags flags)
{
    if (base > 36 || base < 2)
        return glpf_fail(loc, GL_ERR_BADBASE);
    // The digits are built from the right in a fixed buffer: 64 is enough for any
    // 64-bit magnitude in base 2 or above. Dates and numbers are written without a
    // heap block; only grouping builds its text.
    constexpr int32_t kDigits = 64;
    gl_wchar_t dbuf[kDigits];
    int32_t dw = 0;
    const char *set = (flags & GL_FMT_UPPER) != 0 ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                  : "0123456789abcdefghijklmnopqrstuvwxyz";
    if (base == 10) { // the common case, with a constant divisor
        do {
            dbuf[kDigits - 1 - dw++] = static_cast<gl_wchar_t>('0' + mag % 10);
            mag /= 10;
        } while (mag != 0);
    } else {
        do {
            dbuf[kDigits - 1 - dw++] = static_cast<gl_wchar_t>(set[mag % static_cast<unsigned>(base)]);
            mag /= static_cast<unsigned>(base);
        } while (mag != 0);
    }
    // The alternate octal form needs a leading zero: 8 is "10", so the precision becomes 3 and the
    // output "010". A precision that already adds zeros is left alone.
    if (base == 8 && (flags & GL_FMT_ALT) != 0 && dw >= prec)
        prec = dw + 1;
    int32_t zeros = 0;
    if (prec > dw) {
        // Must come before the grouping step, which builds a string as long as the precision; an
        // absurd precision is turned away before memory is taken for it.
        if (!o.fits(static_cast<size_t>(prec)))
            return glpf_fail(loc, GL_ERR_BUFFULL);
        zeros = prec - dw;
    }
    const gl_wchar_t *digits = dbuf + (kDigits - dw);
    int32_t ndigits = dw;
    wstring grouped;
    // Zeros demanded by the precision are grouped like digits: 1234 with precision 6 gives
    // "001,234". They are part of digits from here on, so zeros is reset. grouped has to live as
    // long as digits points into it.
    if ((flags & GL_FMT_GROUP) != 0) {
        wstring plain(static_cast<size_t>(zeros), '0');
        plain.append(digits, static_cast<size_t>(dw));
        grouped = glpf_group(loc, plain, true);
        digits = grouped.c_str();
        ndigits = static_cast<int32_t>(grouped.size());
        zeros = 0;
    }
    const gl_wchar_t *sign = glpf_empty;
    int32_t nsign = 0, sign_blanks = 0;
    if (negative) {
        sign = glpf_str(loc->cat.num.negative_sign.w);
        nsign = glfmt::wlen(sign);
    } else if ((flags & GL_FMT_PLUS) != 0) {
        sign = glpf_str(loc->cat.num.positive_sign.w);
        nsign = glfmt::wlen(sign);
    } else if ((flags & GL_FMT_SPACE) != 0) {
        // Keeps as many blanks as the plus sign would take, so none at all where the locale has no
        // plus sign.
        sign_blanks = glfmt::wlen(loc->cat.num.positive_sign.w);
    }
    static const gl_wchar_t lower_x[2] = {'0', 'x'}, upper_x[2] = {'0', 'X'};
    const gl_wchar_t *prefix = (flags & GL_FMT_UPPER) != 0 ? upper_x : lower_x;
    int32_t nprefix = base == 16 && (flags & GL_FMT_ALT) != 0 ? 2 : 0;
    // content is measured in display columns, for comparison with width; total below counts
    // characters, for comparison with the buffer. The two differ when a sign or separator is wider
    // than one column.
    int32_t content = (nsign > 0 ? glfmt::width(loc, sign, nsign) : 0) +
                      (sign_blanks > 0 ? sign_blanks * glfmt::width(loc, static_cast<gl_wchar_t>(' ')) : 0) +
                      nprefix + (zeros > 0 ? zeros * glfmt::width(loc, static_cast<gl_wchar_t>('0')) : 0) +
                      glfmt::width(loc, digits, ndigits);
    // Left alignment overrides zero padding, as zeros behind a number would change its value.
    bool zero = (flags & GL_FMT_ZERO) != 0 && (flags & GL_FMT_LEFT) == 0;
    gl_wchar_t pad = zero ? '0' : ' ';
    int32_t npad = glpf_padcount(loc, width, content, pad);
    // A width beyond the output is refused before its padding is written; so is a
    // field that does not fit whole (nothing of it is written then).
    if (!o.fits(static_cast<size_t>(npad)))
        return glpf_fail(loc, GL_ERR_BUFFULL);
    size_t total = static_cast<size_t>(nsign) + static_cast<size_t>(sign_blanks) + static_cast<size_t>(nprefix) +
                   static_cast<size_t>(zeros) + static_cast<size_t>(ndigits) + static_cast<size_t>(npad);
    if (!o.fits(total))
        return glpf_fail(loc, GL_ERR_BUFFULL);
    // These helpers bypass Out::put, since the room has been checked for the field as a whole. The
    // count is brought up to date once, after the last of them.
    auto fill = [&o](gl_wchar_t c, int32_t n) {
        for (int32_t i = 0; i < n; i++)
            *o.p++ = c;
    };
    auto copy = [&o](const gl_wchar_t *w, int32_t n) {
        for (int32_t i = 0; i < n; i++)
            *o.p++ = w[i];
    };
    bool left = (flags & GL_FMT_LEFT) != 0;
    // Blanks go before the sign, zeros after sign and prefix. 255 as "%#08x" has prefix "0x", 4
    // zeros of padding and "ff", which gives "0x0000ff".
    if (!left && !zero)
        fill(pad, npad);
    copy(sign, nsign);
    fill(' ', sign_blanks);
    copy(prefix, nprefix);
    if (zero) // the 0x prefix stays in front of the zeros, where it belongs
        fill(pad, npad);
    fill('0', zeros);
    copy(digits, ndigits);
    if (left)
        fill(pad, npad);
    o.count += static_cast<int32_t>(total);
    return 0;
}

// Lets snprintf lay out the magnitude and then puts in what the C library does not know: the
// locale's signs, decimal point and separators. Their room is taken off the width beforehand, so
// that the finished field comes out at the width asked for.
int glpf_float(GlLocale *loc, double v, char letter, Out &o, int32_t width, int32_t prec, GlFormatFlags flags)
{
    if (width >= GLPF_MAX_FWIDTH)
        return glpf_fail(loc, GL_ERR_BUFFULL);
    bool left = (flags & GL_FMT_LEFT) != 0;
    // These values skip snprintf. Their padding is blanks, even when zero padding was requested.
    if (isinf(v) || isnan(v)) {
        wstring t = isnan(v) ? wstring{'N', 'a', 'N'} : wstring{'I', 'n', 'f'};
        if (isinf(v) && v < 0)
            return o.put(wstring{'-'} + t) ? 0 : -1;
        wstring pad(static_cast<size_t>(width > 3 ? width - 3 : 0), ' ');
        return o.put(left ? t + pad : pad + t) ? 0 : -1;
    }
    bool negative = v < 0.0;
    if (negative)
        v = -v;
    if (prec > GLPF_MAX_PREC)
        prec = GLPF_MAX_PREC;
    const gl_wchar_t *neg = glpf_str(loc->cat.num.negative_sign.w);
    const gl_wchar_t *pos = glpf_str(loc->cat.num.positive_sign.w);
    // The sign column is as wide as the longer of the two sign strings and the shorter is filled
    // up with blanks, so positive and negative numbers line up. With "-" and an empty plus sign, a
    // positive number under the + flag gets one blank.
    int32_t signlen = std::max(glfmt::wlen(neg), glfmt::wlen(pos));
    wstring sign;
    if (negative || (flags & GL_FMT_PLUS) != 0) {
        const gl_wchar_t *s = negative ? neg : pos;
        sign.assign(static_cast<size_t>(signlen - glfmt::wlen(s)), ' ');
        sign += s;
    } else if ((flags & GL_FMT_SPACE) != 0) {
        sign.assign(static_cast<size_t>(signlen), ' ');
    }
    // Integer digits and separator plan for f with grouping.
    bool group = letter == 'f' && (flags & GL_FMT_GROUP) != 0;
    // Counts integer digits by repeated division: 12345.6 passes 10 four times, giving 5.
    int32_t intdigits = 1;
    for (double x = v; x >= 10.0; x /= 10.0)
        intdigits++;
    int32_t sepwidth = 0;
    if (group) {
        // Grouping a string of zeros of the same length shows how many columns the separators will
        // need.
        wstring d(static_cast<size_t>(intdigits), '0');
        wstring g = glpf_group(loc, d, true);
        sepwidth = glfmt::width(loc, g.c_str(), static_cast<int32_t>(g.size())) - intdigits;
    }
    const gl_wchar_t *point = glpf_str(loc->cat.num.decimal_point.w);
    if (point[0] == 0)
        point = glpf_str(reinterpret_cast<const gl_wchar_t *>(U"."));
    // snprintf counts the point as one column; the locale's string may be wider.
    int32_t pointw = glfmt::width(loc, point, glfmt::wlen(point));
    // Example: -1234.5 as "%'12.2f" with a comma. The sign and one separator take 2 columns, so
    // snprintf gets a width of 10 and returns 3 blanks and "1234.50". The result "   -1,234.50" is
    // 12 wide.
    int32_t cwidth = width - glfmt::width(loc, sign.c_str(), static_cast<int32_t>(sign.size())) - sepwidth;
    std::string c;
    // The second round is for a decimal point wider than one column. With cwidth 10 and a point of
    // 2 the text measures 11, so it is formatted again at 9. A number too long for its field stays
    // too long and is accepted after that round.
    for (int attempt = 0; attempt < 2; attempt++) {
        std::string f = "%";
        if ((flags & GL_FMT_ALT) != 0)
            f += '#';
        if (left)
            f += '-';
        if ((flags & GL_FMT_ZERO) != 0)
            f += '0';
        if (cwidth > 0)
            f += std::to_string(cwidth);
        if (prec >= 0)
            f += "." + std::to_string(prec);
        f += letter;
        // The first call only measures; the buffer is then made to fit, with one byte more for the
        // terminator, which the resize drops again.
        int n = snprintf(nullptr, 0, f.c_str(), v);
        if (n < 0)
            return glpf_fail(loc, GL_ERR_BUFFULL);
        c.assign(static_cast<size_t>(n) + 1, '\0');
        snprintf(c.data(), c.size(), f.c_str(), v);
        c.resize(static_cast<size_t>(n));
        int32_t disp = n + (c.find('.') != std::string::npos ? pointw - 1 : 0);
        if (cwidth <= 0 || disp <= cwidth || attempt == 1)
            break;
        cwidth -= disp - cwidth;
    }
    wstring text;
    size_t i = 0;
    // Leading blanks are copied before the sign so that it stands directly at the number. Padding
    // zeros are not blanks, so the sign comes before them.
    while (i < c.size() && c[i] == ' ')
        text.push_back(c[i++]);
    text += sign;
    size_t int_start = i;
    size_t int_end = c.find_first_not_of("0123456789", int_start);
    if (int_end == std::string::npos)
        int_end = c.size();
    wstring ints = glpf_wide(c.substr(int_start, int_end - int_start).c_str());
    if (group) {
        // Separators only between the value's own digits, not padding zeros.
        size_t own = std::min(ints.size(), static_cast<size_t>(intdigits));
        // For "0001234" and 4 digits of its own, head is "000" and the rest becomes "1,234".
        wstring head = ints.substr(0, ints.size() - own);
        text += head + glpf_group(loc, ints.substr(ints.size() - own), true);
    } else {
        text += ints;
    }
    // Whatever follows the integer digits is copied, with the point and the exponent's sign
    // replaced by the locale's strings. If the plus sign is empty, "1e+05" is written as "1e05".
    // Trailing blanks of a left-aligned field pass through unchanged.
    for (i = int_end; i < c.size(); i++) {
        char ch = c[i];
        if (ch == '.') {
            text += point;
        } else if ((ch == 'e' || ch == 'E') && i + 1 < c.size() && (c[i + 1] == '+' || c[i + 1] == '-')) {
            text.push_back(static_cast<unsigned char>(ch));
            text += c[i + 1] == '+' ? pos : neg;
            i++;
        } else {
            text.push_back(static_cast<unsigned char>(ch));
        }
    }
    return o.put(text) ? 0 : -1;
}

// Precision limits the number of characters taken. Without one the width does so too: "%3s" turns
// "abcdef" into "abc", where C would print all of it.
int glpf_string(GlLocale *loc, const gl_wchar_t *w, int32_t n, Out &o, int32_t width, int32_t prec,
                GlFormatFlags flags, gl_wchar_t pad)
{
    int32_t take = n;
    if (prec >= 0 && prec < take)
        take = prec;
    else if (prec < 0 && width > 0 && width < take)
        take = width;
    // The padding is reckoned in columns but take in characters, so wide characters receive fewer
    // blanks.
    int32_t dw = glfmt::width(loc, w, take);
    bool left = (flags & GL_FMT_LEFT) != 0;
    int32_t npad = width > dw ? width - dw : 0;
    // Checked before text is built, so a huge width does not cause a huge allocation.
    if (!o.fits(static_cast<size_t>(npad) + static_cast<size_t>(take)))
        return glpf_fail(loc, GL_ERR_BUFFULL);
    wstring text;
    if (!left)
        text.assign(static_cast<size_t>(npad), pad);
    text.append(w, w + take);
    // Padding on the right is blank whatever pad says.
    if (left)
        text.append(static_cast<size_t>(npad), ' ');
    return o.put(text) ? 0 : -1;
}

// For integers only LEN_LL keeps 64 bits; LEN_L is cut to 32. For c and s, LEN_L and LEN_LL both
// mean a wide argument.
enum Length { LEN_NONE, LEN_H, LEN_HH, LEN_L, LEN_LL };

} // namespace

// Returns 2 for plus infinity, 1 for minus infinity and 0 for anything else, NaN included.
extern "C" int CheckForInfinity(double v)
{
    return isinf(v) ? (v > 0 ? 2 : 1) : 0;
}

extern "C" int CheckForNaN(double v)
{
    return isnan(v) ? 2 : 0;
}

// Reads flags, width and precision and leaves *fmt on the first character behind them. The caller
// must preset width, prec and flags: the first two are written only if the directive gives them,
// and flags are added to those passed in. just and pad are set on every success.
extern "C" int _gl_scan_format_modifiers(GlLocale *loc, const gl_wchar_t **fmt, int32_t *just, gl_wchar_t *pad,
                                         int32_t *width, int32_t *prec, GlFormatFlags *flags, int32_t *pos,
                                         GlVaList *args)
{
    const gl_wchar_t *f = *fmt;
    // A position prefix (digits and '$') is read and, having no place to go, dropped.
    {
        const gl_wchar_t *q = f;
        int32_t n = 0;
        while (*q >= '0' && *q <= '9' && n < 100000)
            n = n * 10 + static_cast<int32_t>(*q++ - '0');
        // Digits without a '$' are a width or a zero flag; f has not moved, so they are read again
        // below.
        if (q != f && *q == '$') {
            if (pos != nullptr)
                *pos = n;
            f = q + 1;
        }
    }
    for (bool more = true; more;) {
        switch (*f) {
        case ' ': *flags |= GL_FMT_SPACE; f++; break;
        case '#': *flags |= GL_FMT_ALT; f++; break;
        case '\'': *flags |= GL_FMT_GROUP; f++; break;
        case '+': *flags |= GL_FMT_PLUS; f++; break;
        case '-': *flags |= GL_FMT_LEFT; f++; break;
        // A zero ends the flags, since digits behind it belong to the width; other flags must
        // therefore stand before it. After a '-' it has no effect.
        case '0':
            if ((*flags & GL_FMT_LEFT) == 0)
                *flags |= GL_FMT_ZERO;
            f++;
            more = false;
            break;
        default: more = false; break;
        }
    }
    if (*f == '*') {
        f++;
        // With GL_FMT_STARARG, which gl_wcsfnum1 sets, the star takes the width from the
        // arguments. Without it the star means that the directive's value is to be suppressed.
        if ((*flags & GL_FMT_STARARG) != 0 && args != nullptr) {
            int w = va_arg(args->ap, int);
            if (w < 0) {
                *flags |= GL_FMT_LEFT;
                *flags &= ~static_cast<GlFormatFlags>(GL_FMT_ZERO);
                // A negative width means left alignment at its magnitude. The smallest int has no
                // positive counterpart, so it becomes the largest.
                w = w == INT32_MIN ? INT32_MAX : -w;
            }
            *width = w;
        } else {
            *flags |= GL_FMT_SUPPRESS;
        }
    } else {
        int64_t w = 0;
        bool any = false;
        while (*f != 0 && glfmt::is_digit(loc, *f) && *f >= '0' && *f <= '9') {
            // Computed in 64 bits and held at INT32_MAX, so a long run of digits cannot overflow.
            w = std::min<int64_t>(w * 10 + (*f++ - '0'), INT32_MAX);
            any = true;
        }
        if (any)
            *width = static_cast<int32_t>(w);
    }
    if (*f == '.') {
        f++;
        if (*f == '*') {
            f++;
            // A negative precision from the arguments counts as none given, which is -1.
            int p = args != nullptr ? va_arg(args->ap, int) : 0;
            *prec = p < 0 ? -1 : p;
        } else if (*f >= '0' && *f <= '9') {
            // Digits give the precision; a letter straight after the point means 0, as in "%.f";
            // anything else, the end of the format included, is an error with *fmt left at that
            // place.
            int64_t p = 0;
            while (*f >= '0' && *f <= '9')
                p = std::min<int64_t>(p * 10 + (*f++ - '0'), INT32_MAX);
            *prec = static_cast<int32_t>(p);
        } else if ((*f >= 'a' && *f <= 'z') || (*f >= 'A' && *f <= 'Z')) {
            *prec = 0;
        } else {
            *fmt = f;
            return glpf_fail(loc, GL_ERR_BADPREC);
        }
    }
    // just becomes -1 for left, 0 for zero padding and 1 for right. Left is tested first because a
    // '-' wins over a zero.
    if ((*flags & GL_FMT_LEFT) != 0) {
        *just = -1;
        *pad = ' ';
    } else if ((*flags & GL_FMT_ZERO) != 0) {
        *just = 0;
        *pad = '0';
    } else {
        *just = 1;
        *pad = ' ';
    }
    *fmt = f;
    return 0;
}

// For callers that keep the cursor as separate values. *count must follow the convention of Out
// and include the terminator, which is not written here. On failure *out and *count keep their
// values. The halves are joined as high * 2^32 + low, so 1 and 0 mean 4294967296.
extern "C" int _gl_format_decimalull(GlLocale *loc, uint32_t high, uint32_t low, int negative, int base, int32_t *count,
                                     int32_t size, gl_wchar_t **out, int32_t width, int32_t prec, GlFormatFlags flags)
{
    Out o{loc, *out, *count, size};
    int r = glpf_integer(loc, (static_cast<uint64_t>(high) << 32) | low, negative != 0, base, o, width, prec, flags);
    *out = o.p;
    *count = o.count;
    return r;
}

extern "C" int _gl_format_decimal(GlLocale *loc, uint32_t mag, int negative, int base, int32_t *count, int32_t size,
                                  gl_wchar_t **out, int32_t width, int32_t prec, GlFormatFlags flags)
{
    return _gl_format_decimalull(loc, 0, mag, negative, base, count, size, out, width, prec, flags);
}

// Copies plain text and dispatches each directive to its formatter, all through one cursor.
// Returns the length without the terminator, or -1. The terminator is written at the very end, so
// after a failure the buffer must not be read as a string.
extern "C" int32_t gl_wcsfnum1(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *fmt, GlVaList *args)
{
    if (out == nullptr || fmt == nullptr || size <= 0)
        return glpf_fail(loc, size <= 0 ? GL_ERR_BUFFULL : GL_ERR_NULLARG);
    Out o{loc, out, 1, size};
    const gl_wchar_t *f = fmt;
    while (*f != 0) {
        // A '%' that ends the format does not count as text: it goes on to the parser and is
        // reported as GL_ERR_FMTEND.
        if (*f != '%' || f[1] == '%') {
            if (!o.put(*f))
                return -1;
            f += *f == '%' ? 2 : 1;
            continue;
        }
        f++;
        // A precision of -1 means none was given, which differs from 0 for strings and floating
        // values.
        int32_t width = 0, prec = -1, just = 1;
        gl_wchar_t pad = ' ';
        GlFormatFlags flags = GL_FMT_STARARG;
        if (_gl_scan_format_modifiers(loc, &f, &just, &pad, &width, &prec, &flags, nullptr, args) != 0)
            return -1;
        if (*f == 0)
            return glpf_fail(loc, GL_ERR_FMTEND);
        Length len = LEN_NONE;
        if (*f == 'h' || *f == 'H') {
            len = f[1] == 'h' ? LEN_HH : LEN_H;
            f += len == LEN_HH ? 2 : 1;
        } else if (*f == 'l' || *f == 'L') {
            len = f[1] == 'l' ? LEN_LL : LEN_L;
            f += len == LEN_LL ? 2 : 1;
        }
        if (*f == 0)
            return glpf_fail(loc, GL_ERR_FMTEND);
        gl_wchar_t conv = *f++;
        int r = 0;
        // Short types arrive as int, so they are read as int and then narrowed: 65537 under "%hd"
        // prints 1. A long is read at its full size, to keep the argument list in step, and then
        // cut to 32 bits.
        auto get_signed = [&]() -> int64_t {
            switch (len) {
            case LEN_LL: return va_arg(args->ap, long long);
            case LEN_L: return static_cast<int32_t>(va_arg(args->ap, long));
            case LEN_H: return static_cast<int16_t>(va_arg(args->ap, int));
            case LEN_HH: return static_cast<int8_t>(va_arg(args->ap, int));
            default: return va_arg(args->ap, int);
            }
        };
        // Same rule without a sign: -1 under "%hhu" prints 255.
        auto get_unsigned = [&]() -> uint64_t {
            switch (len) {
            case LEN_LL: return va_arg(args->ap, unsigned long long);
            case LEN_L: return static_cast<uint32_t>(va_arg(args->ap, unsigned long));
            case LEN_H: return static_cast<uint16_t>(va_arg(args->ap, unsigned));
            case LEN_HH: return static_cast<uint8_t>(va_arg(args->ap, unsigned));
            default: return va_arg(args->ap, unsigned);
            }
        };
        switch (conv) {
        case 'd':
        case 'i':
        case 'b': {
            int64_t v = get_signed();
            // Unsigned negation gives the right magnitude for the smallest 64-bit value too. The
            // sign travels separately, so "%b" of -5 is the minus sign and "101".
            uint64_t mag = v < 0 ? 0ull - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            r = glpf_integer(loc, mag, v < 0, conv == 'b' ? 2 : 10, o, width, prec, flags);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'p':
        case 'q': {
            uint64_t v = get_unsigned();
            int base = conv == 'u' ? 10 : conv == 'o' ? 8 : conv == 'q' ? 4 : 16;
            if (conv == 'X' || conv == 'p')
                flags |= GL_FMT_UPPER;
            // Without a width %p is filled up to eight digits: 0x1a2b prints as 00001A2B.
            if (conv == 'p' && width == 0) {
                width = 8;
                flags |= GL_FMT_ZERO;
            }
            r = glpf_integer(loc, v, false, base, o, width, prec, flags);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            r = glpf_float(loc, va_arg(args->ap, double), static_cast<char>(conv), o, width, prec, flags);
            break;
        case 'c': {
            gl_wchar_t wc = 0;
            if (len == LEN_L || len == LEN_LL) {
                wc = static_cast<gl_wchar_t>(va_arg(args->ap, unsigned));
            } else {
                // Without l the argument is a pointer to a multibyte character, not an int as in
                // C.
                const unsigned char *p = va_arg(args->ap, const unsigned char *);
                if (p == nullptr || *p == 0)
                    return -1;
                // The decoder's error is discarded: a bad character ends the call with -1 but
                // leaves the locale's error as it was.
                int32_t e = loc->err;
                int32_t n = loc->single_byte ? 1 : gl_full_mbtowc(loc, &wc, p, 4);
                if (loc->single_byte)
                    wc = *p;
                loc->err = e;
                if (n <= 0)
                    return -1;
            }
            // A zero character would end the output early for anyone reading it as a string.
            if (wc == 0)
                return -1;
            r = glpf_string(loc, &wc, 1, o, width, -1, flags, pad);
            break;
        }
        case 's': {
            // Holds the widened text. ws points into it, so it must stay alive until glpf_string
            // has copied the characters.
            wstring w;
            const gl_wchar_t *ws;
            int32_t n;
            if (len == LEN_L || len == LEN_LL) {
                ws = va_arg(args->ap, const gl_wchar_t *);
                if (ws == nullptr)
                    return glpf_fail(loc, GL_ERR_NULLARG);
                n = gl_wcslen(ws);
            } else {
                const unsigned char *p = va_arg(args->ap, const unsigned char *);
                if (p == nullptr)
                    return glpf_fail(loc, GL_ERR_NULLARG);
                if (!glfmt::widen(loc, p, w))
                    return glpf_fail(loc, GL_ERR_ILLEGAL_CHAR);
                ws = w.c_str();
                n = static_cast<int32_t>(w.size());
            }
            r = glpf_string(loc, ws, n, o, width, prec, flags, pad);
            break;
        }
        default:
            return glpf_fail(loc, GL_ERR_BADCONV);
        }
        if (r != 0)
            return -1;
    }
    *o.p = 0;
    // count began at 1 for the terminator, which is not part of the length.
    return o.count - 1;
}

extern "C" int32_t gl_wcsprintf(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *fmt, ...)
{
    GlVaList a;
    va_start(a.ap, fmt);
    int32_t r = gl_wcsfnum1(loc, out, size, fmt, &a);
    va_end(a.ap);
    return r;
}

extern "C" int32_t gl_wcsfnum(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *fmt, ...)
{
    GlVaList a;
    va_start(a.ap, fmt);
    int32_t r = gl_wcsfnum1(loc, out, size, fmt, &a);
    va_end(a.ap);
    return r;
}

// Turns wide text into the locale's bytes and returns their number without the terminator. The
// terminator's own length comes from the locale and is at least 1; room for it is kept before each
// character is stored, so it fits whenever the loop finishes.
extern "C" int32_t _gl_get_mbstring(GlLocale *loc, unsigned char *out, const gl_wchar_t *w, int32_t size)
{
    int32_t term = gl_mb_loc_min(loc);
    if (term < 1)
        term = 1;
    if (size < term)
        return glpf_fail(loc, GL_ERR_BUFFULL);
    int32_t at = 0;
    if (loc->single_byte) {
        for (; *w != 0; w++) {
            if (*w > 0xff)
                return glpf_fail(loc, GL_ERR_ILLEGAL_CHAR);
            if (at + 1 + term > size)
                return glpf_fail(loc, GL_ERR_BUFFULL);
            out[at++] = static_cast<unsigned char>(*w);
        }
        gl_mbsterm(loc, out + at);
        return at;
    }
    for (; *w != 0; w++) {
        // Each character is converted aside and copied only when it fits as a whole, so none is
        // cut in the middle.
        unsigned char buf[8];
        int32_t n;
        if (loc->single_byte) {
            if (*w > 0xff)
                return glpf_fail(loc, GL_ERR_ILLEGAL_CHAR);
            buf[0] = static_cast<unsigned char>(*w);
            n = 1;
        } else {
            n = gl_full_wctomb(loc, buf, *w);
            if (n <= 0)
                return glpf_fail(loc, GL_ERR_ILLEGAL_CHAR);
        }
        if (at + n + term > size)
            return glpf_fail(loc, GL_ERR_BUFFULL);
        memcpy(out + at, buf, static_cast<size_t>(n));
        at += n;
    }
    gl_mbsterm(loc, out + at);
    return at;
}

// Widens the format, formats into a wide buffer and converts the result. Every character needs at
// least one byte, so a text too long for size wide characters could not fit in size bytes either.
extern "C" int32_t gl_mbsprintf1(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt, GlVaList *args)
{
    if (out == nullptr || fmt == nullptr || size <= 0)
        return glpf_fail(loc, size <= 0 ? GL_ERR_BUFFULL : GL_ERR_NULLARG);
    wstring wfmt;
    if (!glfmt::widen(loc, fmt, wfmt))
        return -1;
    std::vector<gl_wchar_t> work(static_cast<size_t>(size) + 1);
    if (gl_wcsfnum1(loc, work.data(), size, wfmt.c_str(), args) < 0)
        return -1;
    return _gl_get_mbstring(loc, out, work.data(), size);
}

extern "C" int32_t gl_mbsprintf(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt, ...)
{
    GlVaList a;
    va_start(a.ap, fmt);
    int32_t r = gl_mbsprintf1(loc, out, size, fmt, &a);
    va_end(a.ap);
    return r;
}

extern "C" int32_t gl_mbsfnum(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt, ...)
{
    GlVaList a;
    va_start(a.ap, fmt);
    int32_t r = gl_mbsprintf1(loc, out, size, fmt, &a);
    va_end(a.ap);
    return r;
}
