/*
 * glnum.cpp - numbers to and from text under a locale. The digits themselves are
 * converted by the C library on a single-byte copy built here; its width, the locale's
 * sign strings, separators and grouping are handled around it.
 *
 * The C library's long is wider than the 32-bit results: values outside 32 bits are
 * clamped with a range error, as a 32-bit conversion would report them.
 */
#define QVD_SRC "dbclient/gls/glnum"
#include "gls/glnum.h"

#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glfmtpriv.h"
#include "gls/glutil.h"

#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace glfmt {

// The result holds those bits of mask that the character has, so several classes can be asked for
// at once. A character above 255 belongs to no class of a byte table.
uint32_t wclass_tables(GlLocale *loc, gl_wchar_t wc, uint32_t mask)
{
    if (loc->sb_class != nullptr) {
        if (wc > 0xff) {
            _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
            return 0;
        }
        return loc->sb_class[wc] & mask;
    }
    return _gl_im_iswctype(loc, wc, mask);
}

// Returns the length of w when s begins with it, else 0. A null or empty w gives 0 as well, so a
// sign or separator the locale does not define never matches. The terminator of s differs from any
// character of w, so the loop cannot run past it.
int32_t match(const gl_wchar_t *s, const gl_wchar_t *w)
{
    if (w == nullptr || w[0] == 0)
        return 0;
    int32_t i = 0;
    for (; w[i] != 0; i++)
        if (s[i] != w[i])
            return 0;
    return i;
}

int32_t wlen(const gl_wchar_t *w)
{
    return w == nullptr ? 0 : gl_wcslen(w);
}

// Measuring must not disturb the caller's error state, so err is saved and put back. A character
// without a defined width counts as one column.
int32_t width_tables(GlLocale *loc, gl_wchar_t wc)
{
    if (loc->single_byte)
        return 1;
    int32_t e = loc->err;
    int32_t n = gl_wcwidth(loc, wc);
    loc->err = e;
    return n < 0 ? 1 : n;
}

// Counts display columns, not characters, and stops at n or at the terminator, whichever comes
// first.
int32_t width(GlLocale *loc, const gl_wchar_t *w, int32_t n)
{
    int32_t total = 0;
    for (int32_t i = 0; i < n && w[i] != 0; i++)
        total += width(loc, w[i]);
    return total;
}

int32_t mbslen(GlLocale *loc, const unsigned char *s)
{
    return _gl_im_mbslen(loc, s);
}

// The contents of out are meaningful only when this returns true; a failed conversion may leave
// filler in it.
bool widen(GlLocale *loc, const unsigned char *s, wstring &out)
{
    out.clear();
    if (s == nullptr)
        return false;
    // In a single-byte locale the byte count is also the character count.
    int32_t n = loc->single_byte ? static_cast<int32_t>(strlen(reinterpret_cast<const char *>(s))) : _gl_im_mbslen(loc, s);
    if (n < 0)
        return false;
    // The extra element gives the converter room for a terminator; the resize below cuts it off
    // again.
    out.assign(static_cast<size_t>(n) + 1, 0);
    int32_t got = loc->mbstowcs != nullptr ? loc->mbstowcs(loc, out.data(), s, n + 1) : -1;
    if (got < 0 || got > n)
        return false;
    out.resize(got);
    return true;
}

} // namespace glfmt

namespace {

using glfmt::wstring;

constexpr int32_t GLNUM_LONGEST = 254;
constexpr unsigned char GLNUM_ALIEN = 0x7f; // stands for a character above 255: never a digit

// Long has its sign translated by glnum_copy. The two unsigned kinds leave a sign to strtoull and
// are held to GLNUM_LONGEST even without grouping.
enum class Kind { Long, ULong, ULongLong };

// The counts beside text let glnum_end turn an offset in the copy into one in the caller's string,
// which may hold spaces, a longer sign and separators that the copy lacks.
struct Copy {
    std::string text;     // the single-byte copy for the C library
    int32_t skipped = 0;  // white space before the number
    int32_t sign_len = 0; // characters of the sign consumed (string or character)
    bool sign_copied = false;
    int32_t seps = 0;     // separator characters skipped
    bool failed = false;  // grouping or length refused
};

unsigned char glnum_byte(gl_wchar_t c)
{
    // A plain cast would keep the low byte: U+0663 would become 0x63, the letter c, and pass as a
    // digit in base 16.
    return c < 256 ? static_cast<unsigned char>(c) : GLNUM_ALIEN;
}

// Checks the separators of s[0..n) from its right end and copies its digits in order.
bool glnum_ungroup(GlLocale *loc, const gl_wchar_t *s, int32_t n, const GlGrouping *grouping,
                   const gl_wchar_t *sep, std::string &out, int32_t *seps)
{
    int32_t seplen = glfmt::wlen(sep);
    glfmt::Groups groups{grouping, false};
    // Groups are taken from the right: size() is the length of the current one, next() moves to
    // the one on its left, and a size of 0 or less means that no further separator is expected.
    int32_t size = groups.size();
    std::string rev;
    int32_t in_group = 0;
    int32_t i = n - 1;
    // Trace of "1,234,567" with groups of 3: 7, 6 and 5 are copied, the comma is skipped, then 4,
    // 3, 2, a comma and 1. out gains "1234567" and seps becomes 2.
    while (i >= 0) {
        if (size > 0 && in_group == size) {
            // A full group with characters left over must be followed by the separator, so "1234"
            // is refused when groups are 3 long, as is any longer number in a locale without a
            // separator. The length test keeps the match from starting before s.
            if (seplen == 0 || i + 1 < seplen || glfmt::match(s + i + 1 - seplen, sep) != seplen) {
                _gl_set_errno(loc, GL_ERR_GROUPING);
                return false;
            }
            i -= seplen;
            *seps += seplen;
            groups.next();
            size = groups.size();
            in_group = 0;
            continue;
        }
        // Characters are not checked here, so a separator in the wrong place is copied like a
        // digit. gl_wcstod_num_mon looks for such characters afterwards; the integer conversions
        // stop at them.
        rev.push_back(static_cast<char>(glnum_byte(s[i])));
        in_group++;
        i--;
    }
    out.append(rev.rbegin(), rev.rend());
    return true;
}

// Skips white space, turns the sign into one ASCII character for Long, and then copies the rest
// with or without its separators. When failed is set the locale holds the reason and text must not
// be converted.
Copy glnum_copy(GlLocale *loc, const gl_wchar_t *s, Kind kind, int grouping)
{
    Copy c;
    const gl_wchar_t *p = s;
    // The locale decides what white space is, so characters the C library would not skip can be
    // passed over here.
    while (glfmt::is_space(loc, *p))
        p++;
    c.skipped = static_cast<int32_t>(p - s);
    if (kind == Kind::Long) {
        int32_t k;
        // The locale's own strings are tried before plain '-' and '+'. When nothing matches, k is
        // left at 0 by the second match and no sign is recorded.
        if ((k = glfmt::match(p, loc->cat.num.negative_sign.w)) > 0) {
            c.text.push_back('-');
        } else if ((k = glfmt::match(p, loc->cat.num.positive_sign.w)) > 0) {
            c.text.push_back('+');
        } else if (*p == '-' || *p == '+') {
            c.text.push_back(static_cast<char>(*p));
            k = 1;
        }
        if (k > 0) {
            // The sign may be several characters in the input but is one in the copy; both facts
            // are needed to compute the end.
            c.sign_len = k;
            c.sign_copied = true;
            p += k;
        }
    }
    int32_t rest = glfmt::wlen(p);
    // Applies with and without grouping, and the error recorded is the grouping one in both cases.
    if (kind != Kind::Long && rest > GLNUM_LONGEST) {
        _gl_set_errno(loc, GL_ERR_GROUPING);
        c.failed = true;
        return c;
    }
    if (!grouping) {
        // Copies up to the first character above 255 and leaves it to the C library to stop at the
        // first non-digit. A full copy records GL_ERR_BUFFULL but does not set failed, so the part
        // copied is still converted.
        for (; *p != 0 && *p < 256; p++) {
            if (c.text.size() >= GL_NUM_CBUF - 1) {
                _gl_set_errno(loc, GL_ERR_BUFFULL);
                break;
            }
            c.text.push_back(static_cast<char>(*p));
        }
        return c;
    }
    if (rest > GL_NUM_CBUF - 1) {
        _gl_set_errno(loc, GL_ERR_GROUPING);
        c.failed = true;
        return c;
    }
    // Groups are counted from the right end, so the whole rest of the string is taken as the
    // number. The digits are appended behind a sign already in text.
    if (!glnum_ungroup(loc, p, rest, &loc->cat.num.grouping, loc->cat.num.thousands_sep.w, c.text, &c.seps))
        c.failed = true;
    return c;
}

// Where the caller's string ends after the C conversion used `used` bytes of the copy.
void glnum_end(const gl_wchar_t *s, const Copy &c, size_t used, gl_wchar_t **end)
{
    // When nothing was converted *end is left untouched. glnum_mb depends on this: it presets the
    // pointer to null and recognizes the case by it.
    if (end == nullptr || used == 0)
        return;
    // For "  -1,234" the copy is "-1234" and used is 5, so digits is 4. The end is 2 spaces + 1
    // sign + 4 digits + 1 separator = 8, the length of the input.
    size_t digits = used - (c.sign_copied ? 1 : 0);
    *end = const_cast<gl_wchar_t *>(s) + c.skipped + c.sign_len + digits + (digits > 0 ? c.seps : 0);
}

} // namespace

// A refused number returns 2147483647 with the reason in the locale, errno and *end unchanged. A
// number out of range returns the nearest limit with errno set to ERANGE.
extern "C" int32_t gl_wcstol(GlLocale *loc, const gl_wchar_t *s, gl_wchar_t **end, int base, int grouping)
{
    Copy c = glnum_copy(loc, s, Kind::Long, grouping);
    if (c.failed)
        return 2147483647;
    // strtol sets errno only on trouble, so it is cleared for an ERANGE seen later to belong to
    // this conversion.
    errno = 0;
    char *cend = nullptr;
    long v = strtol(c.text.c_str(), &cend, base);
    // Done before the range tests, so a number that is too large still reports where its digits
    // end.
    glnum_end(s, c, static_cast<size_t>(cend - c.text.c_str()), end);
    if (v > INT32_MAX) {
        errno = ERANGE;
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        errno = ERANGE;
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

extern "C" uint32_t gl_wcstoul(GlLocale *loc, const gl_wchar_t *s, gl_wchar_t **end, int base, int grouping)
{
    Copy c = glnum_copy(loc, s, Kind::ULong, grouping);
    if (c.failed)
        return 2147483647u;
    errno = 0;
    char *cend = nullptr;
    unsigned long long v = strtoull(c.text.c_str(), &cend, base);
    glnum_end(s, c, static_cast<size_t>(cend - c.text.c_str()), end);
    if (errno == ERANGE)
        return UINT32_MAX;
    // A 32-bit conversion negates the magnitude in 32 bits; a magnitude past 32 bits is
    // out of range either way.
    const char *t = c.text.c_str();
    // Skips the same white space strtoull skips, to find the sign it has acted on.
    while (*t == ' ' || (*t >= '\t' && *t <= '\r'))
        t++;
    // strtoull returns "-5" as 2^64 - 5; negating again gives the magnitude 5, which fits, and the
    // cast yields 4294967291. "-4294967296" has a magnitude one past the limit and is out of
    // range.
    unsigned long long mag = *t == '-' ? 0ull - v : v;
    if (mag > UINT32_MAX) {
        errno = ERANGE;
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(v);
}

// No narrowing is needed here: past 64 bits strtoull itself returns the largest value and sets
// ERANGE. A refused number returns 9223372036854775807.
extern "C" uint64_t gl_wcstoull(GlLocale *loc, const gl_wchar_t *s, gl_wchar_t **end, int base, int grouping)
{
    Copy c = glnum_copy(loc, s, Kind::ULongLong, grouping);
    if (c.failed)
        return 9223372036854775807ull;
    errno = 0;
    char *cend = nullptr;
    unsigned long long v = strtoull(c.text.c_str(), &cend, base);
    glnum_end(s, c, static_cast<size_t>(cend - c.text.c_str()), end);
    return v;
}

// Skips spaces, a sign and digits, then reports the index of a '.' or ',' found there: 3 for
// "-12.5", 0 for ".5", and -1 when something else follows.
extern "C" int32_t gl_getDecimalCharIndex(const char *s)
{
    int32_t i = 0;
    while (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))
        i++;
    if (s[i] == '+' || s[i] == '-')
        i++;
    while (s[i] >= '0' && s[i] <= '9')
        i++;
    return s[i] == '.' || s[i] == ',' ? i : -1;
}

// Rewrites the number in work as plain C text and gives it to strtod. With '.' as separator, ','
// as decimal point and groups of 3, "1.234,5" becomes "1234.5". p moves through the caller's own
// string, so *end needs no conversion from offsets in work.
extern "C" double gl_wcstod_num_mon(GlLocale *loc, const gl_wchar_t *s, gl_wchar_t **end, int grouping, int monetary)
{
    const GlCatRecord &cat = loc->cat;
    const gl_wchar_t *pos_sign = monetary ? cat.mon.positive_sign.w : cat.num.positive_sign.w;
    const gl_wchar_t *neg_sign = monetary ? cat.mon.negative_sign.w : cat.num.negative_sign.w;
    const gl_wchar_t *point = monetary ? cat.mon.mon_decimal_point.w : cat.num.decimal_point.w;
    const gl_wchar_t *sep = monetary ? cat.mon.mon_thousands_sep.w : cat.num.thousands_sep.w;
    const GlGrouping *groups = monetary ? &cat.mon.mon_grouping : &cat.num.grouping;
    static const gl_wchar_t dot[] = {'.', 0};
    // A locale may leave the decimal point empty, as the C locale does for money.
    if (point == nullptr || point[0] == 0)
        point = dot;

    const gl_wchar_t *p = s;
    while (glfmt::is_space(loc, *p))
        p++;
    std::string work;
    int32_t k;
    if ((k = glfmt::match(p, neg_sign)) > 0) {
        work.push_back('-');
        p += k;
    } else if ((k = glfmt::match(p, pos_sign)) > 0) {
        // The locale's plus string is skipped and not copied; strtod takes a number without a sign
        // as positive.
        p += k;
    } else if (*p == '-' || *p == '+') {
        work.push_back(static_cast<char>(*p));
        p++;
    }
    // Puts *end back to the very start, before any white space, which tells the caller that
    // nothing was read.
    auto fail = [&]() {
        if (end != nullptr)
            *end = const_cast<gl_wchar_t *>(s);
        return 0.0;
    };
    // A number may begin with its decimal point, as in ".5"; then there is no integer part to
    // read.
    if (*p != point[0]) {
        if (!grouping) {
            const gl_wchar_t *q = p;
            while (*q >= '0' && *q <= '9' && q - p < GL_NUM_CBUF)
                work.push_back(static_cast<char>(*q++));
            // At least one digit is required, so words such as "inf" or "nan" do not reach strtod.
            if (q == p)
                return fail();
            p = q;
        } else {
            int32_t seplen = glfmt::wlen(sep);
            const gl_wchar_t *q = p;
            // First finds how far the integer part reaches; glnum_ungroup then checks the grouping
            // from the right. A separator counts only with a digit behind it, so in "1,234, next"
            // the second comma stays unread.
            while (true) {
                if (*q >= '0' && *q <= '9')
                    q++;
                else if (seplen > 0 && glfmt::match(q, sep) == seplen && q[seplen] >= '0' && q[seplen] <= '9')
                    q += seplen;
                else
                    break;
                if (q - p > GLNUM_LONGEST) {
                    _gl_set_errno(loc, GL_ERR_GROUPING);
                    return fail();
                }
            }
            if (q == p)
                return fail();
            std::string digits;
            int32_t seps = 0;
            if (!glnum_ungroup(loc, p, static_cast<int32_t>(q - p), groups, sep, digits, &seps))
                return fail();
            // Catches a separator inside an unfinished group: with groups of 3, "1,2" comes back
            // from glnum_ungroup as it was, comma included.
            if (digits.find_first_not_of("0123456789") != std::string::npos)
                return fail();
            work += digits;
            p = q;
        }
    }
    // Fraction and exponent share one limit of 255 characters, counted from here so that a long
    // integer part does not use it up.
    size_t frac_start = work.size();
    int32_t pl = glfmt::match(p, point);
    if (pl > 0) {
        work.push_back('.');
        p += pl;
        while (*p >= '0' && *p <= '9' && work.size() - frac_start < GL_NUM_CBUF - 1)
            work.push_back(static_cast<char>(*p++));
    }
    // The exponent is taken only if a digit follows it. In "5em" p stays on the e and the number
    // ends before it.
    if (*p == 'e' || *p == 'E') {
        const gl_wchar_t *q = p + 1;
        if (*q == '+' || *q == '-')
            q++;
        if (*q >= '0' && *q <= '9') {
            while (p < q)
                work.push_back(static_cast<char>(*p++));
            while (*p >= '0' && *p <= '9' && work.size() - frac_start < GL_NUM_CBUF - 1)
                work.push_back(static_cast<char>(*p++));
        }
    }
    // strtod expects the decimal point of the C library's current locale, which need not be the
    // one in loc, so the '.' written above is exchanged for it.
    int32_t dec = gl_getDecimalCharIndex(work.c_str());
    const char *cpoint = localeconv()->decimal_point;
    if (dec >= 0 && cpoint != nullptr && cpoint[0] != 0 && work[dec] != cpoint[0])
        work[dec] = cpoint[0];
    errno = 0;
    char *cend = nullptr;
    double v = strtod(work.c_str(), &cend);
    // Happens for a lone decimal point: work is then "." and strtod reads nothing from it.
    if (cend == work.c_str()) {
        if (!work.empty())
            _gl_set_errno(loc, GL_ERR_NOCONV);
        return fail();
    }
    if (end != nullptr)
        *end = const_cast<gl_wchar_t *>(p);
    return v;
}

extern "C" double gl_wcstod(GlLocale *loc, const gl_wchar_t *s, gl_wchar_t **end, int grouping)
{
    return gl_wcstod_num_mon(loc, s, end, grouping, 0);
}

namespace {

// Steps a multibyte string as many characters as the wide end lies from its start.
bool glnum_mb_end(GlLocale *loc, const unsigned char *s, const gl_wchar_t *wstart, const gl_wchar_t *wend,
                  unsigned char **end)
{
    if (end == nullptr)
        return true;
    // The wide conversion left its end pointer alone, so no digits were used; the caller sees this
    // as a null end.
    if (wend == nullptr) {
        *end = nullptr;
        return true;
    }
    const unsigned char *p = s;
    for (const gl_wchar_t *w = wstart; w < wend; w++) {
        // Characters may differ in length, so the byte position is found by stepping and not by
        // adding the wide offset.
        p = loc->single_byte ? p + 1 : gl_full_mbsnext(loc, p);
        if (p == nullptr)
            return false;
    }
    *end = const_cast<unsigned char *>(p);
    return true;
}

// Common frame of the multibyte forms: widen the input, run the wide conversion, map the end back.
// failure is returned for empty, malformed or out-of-range input, illegal when the end cannot be
// mapped.
template <typename R, typename F>
R glnum_mb(GlLocale *loc, const unsigned char *s, unsigned char **end, R failure, R illegal, F convert)
{
    wstring w;
    if (s == nullptr || s[0] == 0) {
        _gl_set_errno(loc, GL_ERR_RANGE);
        return failure;
    }
    // The whole string is converted first, so a malformed character behind the number makes the
    // call fail as well.
    if (!glfmt::widen(loc, s, w) || w.empty())
        return failure;
    gl_wchar_t *wend = nullptr;
    // Needed although the wide forms clear errno themselves: they return a refused number before
    // doing so, and an old ERANGE would then be taken for theirs.
    errno = 0;
    R v = convert(w.c_str(), &wend);
    // The clamped value is dropped here: gl_wcstol gives INT32_MIN for a number far below zero,
    // gl_mbstol returns 2147483647. The caller's end is not written.
    if (errno == ERANGE) {
        _gl_set_errno(loc, GL_ERR_RANGE);
        return failure;
    }
    if (!glnum_mb_end(loc, s, w.c_str(), wend, end))
        return illegal;
    return v;
}

} // namespace

extern "C" int32_t gl_mbstol(GlLocale *loc, const unsigned char *s, unsigned char **end, int base, int grouping)
{
    return glnum_mb<int32_t>(loc, s, end, 2147483647, -1, [&](const gl_wchar_t *w, gl_wchar_t **e) {
        return gl_wcstol(loc, w, end != nullptr ? e : nullptr, base, grouping);
    });
}

// Both failure values are 4294967295, which is also a valid result, so the locale's error has to
// be consulted to tell them apart.
extern "C" uint32_t gl_mbstoul(GlLocale *loc, const unsigned char *s, unsigned char **end, int base, int grouping)
{
    return glnum_mb<uint32_t>(loc, s, end, 4294967295u, static_cast<uint32_t>(-1), [&](const gl_wchar_t *w, gl_wchar_t **e) {
        return gl_wcstoul(loc, w, end != nullptr ? e : nullptr, base, grouping);
    });
}

extern "C" double gl_mbstod(GlLocale *loc, const unsigned char *s, unsigned char **end, int grouping)
{
    return glnum_mb<double>(loc, s, end, 2147483647.0, -1.0, [&](const gl_wchar_t *w, gl_wchar_t **e) {
        return gl_wcstod(loc, w, end != nullptr ? e : nullptr, grouping);
    });
}

namespace {

// Integer to wide text; the magnitude and sign apart.
void glnum_itow(GlLocale *loc, gl_wchar_t *out, int32_t size, uint32_t mag, bool negative, int base, int grouping)
{
    if (out == nullptr || size <= 0)
        return;
    // The early returns below leave this empty string as the result.
    out[0] = 0;
    if (base < 2 || base > 36)
        return;
    wstring digits;
    // The test comes last so that 0 yields one digit.
    do {
        uint32_t d = mag % static_cast<uint32_t>(base);
        digits.push_back(d < 10 ? '0' + d : 'A' + d - 10);
        mag /= static_cast<uint32_t>(base);
    } while (mag != 0);
    // digits is least significant first.
    wstring text;
    if (grouping) {
        const gl_wchar_t *sep = loc->cat.num.thousands_sep.w;
        int32_t seplen = glfmt::wlen(sep);
        glfmt::Groups groups{&loc->cat.num.grouping, false};
        wstring rev;
        int32_t size_now = groups.size(), in_group = 0;
        // For 1234567 and groups of 3, digits is "7654321" and rev becomes "765,432,1", which
        // reads "1,234,567" once reversed. The separator's characters are pushed backwards for the
        // same reason.
        for (size_t i = 0; i < digits.size(); i++) {
            if (size_now > 0 && in_group == size_now) {
                for (int32_t k = seplen - 1; k >= 0; k--)
                    rev.push_back(sep[k]);
                groups.next();
                size_now = groups.size();
                in_group = 0;
            }
            rev.push_back(digits[i]);
            in_group++;
        }
        digits = rev;
    }
    // The sign is a plain '-', not the locale's string as in the printf formatter.
    if (negative)
        text.push_back('-');
    text.append(digits.rbegin(), digits.rend());
    if (text.size() > GL_NUM_WBUF - 1) {
        _gl_set_errno(loc, GL_ERR_BUFFULL);
        return;
    }
    // A grouped number is written whole or not at all, and no error is recorded when it does not
    // fit. Without grouping it is cut: 12345 in a buffer of 4 gives "123".
    if (grouping) {
        if (static_cast<size_t>(size) < text.size() + 1)
            return;
    }
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::copy(text.begin(), text.begin() + n, out);
    out[n] = 0;
}

} // namespace

extern "C" GlLocale *gl_ltowcs(GlLocale *loc, gl_wchar_t *out, int32_t size, int32_t value, int base, int grouping)
{
    // Negating in unsigned arithmetic also works for the smallest value: -2147483648 gives
    // 2147483648, which an int32_t cannot hold.
    uint32_t mag = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    glnum_itow(loc, out, size, mag, value < 0, base, grouping);
    return loc;
}

extern "C" GlLocale *gl_ultowcs(GlLocale *loc, gl_wchar_t *out, int32_t size, uint32_t value, int base, int grouping)
{
    glnum_itow(loc, out, size, value, false, base, grouping);
    return loc;
}

extern "C" GlLocale *gl_ltombs(GlLocale *loc, unsigned char *out, int32_t size, int32_t value, int base, int grouping)
{
    // The number is formatted in full here, so the caller's size matters only when converting to
    // bytes. If that conversion fails the result is an empty string.
    gl_wchar_t w[GL_NUM_WBUF];
    gl_ltowcs(loc, w, GL_NUM_WBUF, value, base, grouping);
    if (out != nullptr && size > 0 && gl_full_wcstombs(loc, out, w, size) < 0)
        out[0] = 0;
    return loc;
}

extern "C" GlLocale *gl_ultombs(GlLocale *loc, unsigned char *out, int32_t size, uint32_t value, int base, int grouping)
{
    gl_wchar_t w[GL_NUM_WBUF];
    gl_ultowcs(loc, w, GL_NUM_WBUF, value, base, grouping);
    if (out != nullptr && size > 0 && gl_full_wcstombs(loc, out, w, size) < 0)
        out[0] = 0;
    return loc;
}
