// Converts between text and dec_t or double, either by a caller's format or by the value's own
// conventions. With a format, decimals travel through an int or a double according to the
// conversion letter; without one, numbers go straight through deccvasc and dectoasc, and money
// through rmondec and rdecmon. The decimal and money functions return -1 and leave the reason in
// the client locale's error number, which fail sets. The double functions return error codes of
// their own and translate the decimal point whenever the conventions and the locale differ.
#define QVD_SRC "dbclient/types/numfmt"
/*
 * numfmt.cpp - numbers and money by a caller's format through the locale library's
 * formatted print and scan, the text-to-double reader and the floating-to-text writers.
 * Formats are checked before the locale library sees them: one conversion of the
 * value's class, nothing that takes a further argument. No state.
 */
#include "types/numfmt.h"

#include "types/lconv.h"
#include "types/montext.h"

#include "base/gloc.h"
#include "base/glsenv.h"
#include "base/tcb.h"
#include "gls/glext.h"
#include "gls/glformat.h"
#include "gls/glmoney.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

constexpr int GLE_NOCONV = 9, GLE_RANGE = 14, GLE_BADFMT = 22;

// A plain return of -1 elsewhere, after a call into the locale library, leaves the error number as
// that call left it; fail is for reasons found here.
int fail(int reason)
{
    if (reason != 0)
        _gl_set_errno(gloc_client(), reason);
    return -1;
}

/* The byte length of the character at p (1 where the locale cannot tell). */
int char_len(const char *p)
{
    GlLocale *loc = gloc_client();
    if (loc == nullptr || gloc_single_byte(loc))
        return 1;
    // strnlen bounds the look-ahead, so the length call is never offered bytes beyond the NUL.
    int n = gloc_mblen(loc, p, static_cast<int>(strnlen(p, 8)));
    return n > 0 ? n : 1;
}

/* The conversions of a format, "%%" counting as text: the position after each '%'. */
std::vector<const char *> conversions(const char *format)
{
    // The pointers lead into format and are valid only as long as it is. "%d%%" yields one entry,
    // "%d %d" two, and a lone "%" at the end yields one that points at the NUL.
    std::vector<const char *> out;
    for (const char *p = format; *p != '\0';) {
        if (*p == '%') {
            if (p[1] == '%') {
                p += 2;
                continue;
            }
            out.push_back(p + 1);
            ++p;
            continue;
        }
        // Moving by whole characters keeps a later byte equal to '%' from counting as a
        // conversion.
        p += char_len(p);
    }
    return out;
}

/* Skips the flags, width and precision of a conversion. */
const char *skip_modifiers(const char *p)
{
    // The NUL test is needed because strchr also finds the terminator of its list and would carry
    // p past the end of the format.
    while (*p != '\0' && strchr(" #'+-", *p) != nullptr)
        ++p;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
    }
    return p;
}

/* Number class: 1 floating, 2 integer, 0 neither (or no conversion), -1 two or more. */
int number_class(const char *format)
{
    std::vector<const char *> c = conversions(format);
    if (c.empty())
        return 0;
    if (c.size() > 1)
        return -1;
    // "%8.2f" ends on 'f' and gives 1. "%ld" ends on 'l' and "%*d" on '*', so both give 0: the
    // callers pass exactly one int or double, and neither a long nor a width argument.
    char letter = *skip_modifiers(c[0]);
    if (letter != '\0' && strchr("EGefg", letter) != nullptr)
        return 1;
    if (letter != '\0' && strchr("Xbdioqux", letter) != nullptr)
        return 2;
    return 0;
}

/* Whether the width and precision of a format's conversions stay within size: a field
 * wider than the room cannot fit, and is refused before any work is done for it. */
bool fits(const char *format, int size)
{
    for (const char *c : conversions(format)) {
        const char *p = c;
        while (*p != '\0' && strchr(" #'+-=^!(", *p) != nullptr) {
            // The fill character is skipped with its '=', so in "%=05n" the 0 is the fill and only
            // 5 is the width.
            if (*p == '=' && p[1] != '\0')
                ++p; /* the fill character of a money field */
            ++p;
        }
        // Up to three numbers are read, joined by '#' or '.': in "%12#6.2n" they are 12, 6 and 2,
        // each tested against size.
        for (int part = 0; part < 3; ++part) {
            long v = 0;
            while (*p >= '0' && *p <= '9') {
                // v stops growing once it reaches 100000, so it never exceeds 999999 and a long
                // run of digits cannot overflow it.
                if (v < 100000)
                    v = v * 10 + (*p - '0');
                ++p;
            }
            // Equality is refused too, because the NUL needs a byte: with size 10, "%9d" passes
            // and "%10d" does not.
            if (v >= size)
                return false;
            if (*p != '.' && *p != '#')
                break;
            ++p;
        }
    }
    return true;
}

// Only the count is checked, since the money calls supply a single double; the conversion letter
// is left to the locale library.
int money_check(const char *format) { return conversions(format).size() >= 2 ? -1 : 0; }

/* Exactly one floating conversion, an optional 'l'. */
bool double_format(const char *format)
{
    std::vector<const char *> c = conversions(format);
    if (c.size() != 1)
        return false;
    const char *p = skip_modifiers(c[0]);
    if (*p == 'l')
        ++p;
    return *p != '\0' && strchr("EGefg", *p) != nullptr;
}

/* The value's own number of decimals. */
int own_scale(const dec_t *d) { return dec2prec(d) & 0xff; }

void cut_blanks(char *s)
{
    size_t n = strlen(s);
    while (n > 0 && s[n - 1] == ' ')
        s[--n] = '\0';
}

bool starts_with(const char *p, const char *text, size_t len)
{
    // A length of 0 never matches, so a sign the conventions leave empty is not found everywhere.
    return len > 0 && strncmp(p, text, len) == 0;
}

/* The text shape a formatted read accepts: sign, digits and blanks, one decimal point,
 * an exponent with at most one sign. */
bool plain_number_text(const char *p, const lconv_t *lc)
{
    // Gives the length of the sign at q, or 0. A plain '-' is accepted beside the conventions'
    // negative sign, but a plain '+' only when they define no positive sign.
    auto sign_at = [&](const char *q) -> size_t {
        size_t nl = static_cast<size_t>(lc->negative_sign_len), pl = static_cast<size_t>(lc->positive_sign_len);
        if (starts_with(q, lc->negative_sign, nl))
            return nl;
        if (*q == '-')
            return 1;
        if (starts_with(q, lc->positive_sign, pl))
            return pl;
        if (pl == 0 && *q == '+')
            return 1;
        return 0;
    };
    while (*p == ' ' || *p == '\t')
        ++p;
    p += sign_at(p);
    bool point = false, digits = false;
    size_t dl = static_cast<size_t>(lc->decimal_point_len);
    // Blanks may stand between digits, and a second decimal point or a thousands separator ends
    // the loop, which makes the final test fail.
    for (;;) {
        if (*p >= '0' && *p <= '9') {
            digits = true;
            ++p;
        } else if (*p == ' ' || *p == '\t') {
            ++p;
        } else if (!point && starts_with(p, lc->decimal_point, dl)) {
            point = true;
            p += dl;
        } else {
            break;
        }
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        p += sign_at(p);
        // An exponent needs a digit right after its optional sign: "1.5e+3" passes, "1.5e" does
        // not.
        if (*p < '0' || *p > '9')
            return false;
        while (*p >= '0' && *p <= '9')
            ++p;
        while (*p == ' ' || *p == '\t')
            ++p;
    }
    // Requiring a digit refuses a lone decimal point, and requiring the end of the text refuses
    // "12abc".
    return digits && *p == '\0';
}

bool points_agree(const lconv_t *lc)
{
    return lc->decimal_point_len == lc->locale_decimal_point_len &&
           memcmp(lc->decimal_point, lc->locale_decimal_point, static_cast<size_t>(lc->decimal_point_len)) == 0;
}

} // namespace

extern "C" {

// Without a format deccvasc reads the text directly. With one, the value is scanned as an int or a
// double first, so a "%d" format is bound by the range of int and a "%f" one by the precision of a
// double.
int tqz_gl_convert_number(dec_t *out, const char *text, const char *format)
{
    if (chkglsinit() != 0 || out == nullptr || text == nullptr)
        return -1;
    if (format == nullptr)
        return deccvasc(text, static_cast<int>(strlen(text)), out) == 0 ? 0 : fail(GLE_NOCONV);
    GlLocale *loc = gloc_client();
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    const auto *fmt = reinterpret_cast<const unsigned char *>(format);
    switch (number_class(format)) {
    case 2: {
        int v = 0;
        if (gl_mbspnum(loc, in, fmt, &v) != 1)
            return -1;
        return deccvint(v, out) == 0 ? 0 : fail(GLE_NOCONV);
    }
    case 1: {
        double v = 0;
        if (gl_mbspnum(loc, in, fmt, &v) != 1)
            return -1;
        return deccvdbl(v, out) == 0 ? 0 : fail(GLE_NOCONV);
    }
    // Reached for no usable conversion as well as for several; out is left alone.
    default: return fail(GLE_BADFMT);
    }
}

int tqz_gl_format_number(char *dst, int size, const dec_t *value, const char *format)
{
    if (chkglsinit() != 0 || dst == nullptr || size < 2 || value == nullptr)
        return -1;
    if (format == nullptr) {
        // A text beginning with '*' counts as a failure even when dectoasc reports success.
        if (dectoasc(value, dst, size - 1, own_scale(value)) != 0 || dst[0] == '*')
            return fail(GLE_NOCONV);
        // The NUL must be in place before cut_blanks, which finds the end of the text with strlen.
        dst[size - 1] = '\0';
        cut_blanks(dst);
        return 0;
    }
    GlLocale *loc = gloc_client();
    auto *o = reinterpret_cast<unsigned char *>(dst);
    const auto *fmt = reinterpret_cast<const unsigned char *>(format);
    if (!fits(format, size))
        return fail(GLE_NOCONV);
    switch (number_class(format)) {
    case 2: {
        int v = 0;
        if (dectoint(value, &v) != 0)
            return fail(GLE_NOCONV);
        return gl_mbsfnum(loc, o, size, fmt, v) > 0 ? 0 : -1;
    }
    case 1: {
        double v = 0;
        if (dectodbl(value, &v) != 0)
            return fail(GLE_NOCONV);
        return gl_mbsfnum(loc, o, size, fmt, v) > 0 ? 0 : -1;
    }
    // An unusable format gives 9 here, while tqz_gl_convert_number gives 22 for the same format.
    default: return fail(GLE_NOCONV);
    }
}

int tqz_gl_convert_money(dec_t *out, const char *text, const char *format)
{
    if (chkglsinit() != 0 || out == nullptr || text == nullptr)
        return -1;
    if (format != nullptr) {
        if (money_check(format) != 0)
            return fail(GLE_BADFMT);
        double v = 0;
        if (gl_mbspmon(gloc_client(), reinterpret_cast<const unsigned char *>(text),
                       reinterpret_cast<const unsigned char *>(format), &v) == nullptr)
            return -1;
        deccvdbl(v, out);
        return 0;
    }
    size_t n = strlen(text);
    std::string plain(n + 2, '\0');
    const char *end = nullptr;
    int r = rmondec(text, static_cast<int>(n), plain.data(), static_cast<int>(plain.size()), &end);
    if (r == 0)
        r = deccvasc(plain.c_str(), static_cast<int>(strlen(plain.c_str())), out);
    if (r == 0)
        return 0;
    // Overflow and underflow become 14; other failures, rmondec's -1273 among them, become 9.
    return fail(r == DECE_OVERFLOW || r == DECE_UNDERFLOW ? GLE_RANGE : GLE_NOCONV);
}

int tqz_gl_format_money(char *dst, int size, const dec_t *value, const char *format)
{
    if (chkglsinit() != 0 || dst == nullptr || size < 1 || value == nullptr)
        return -1;
    if (format != nullptr) {
        if (money_check(format) != 0)
            return fail(GLE_BADFMT);
        if (!fits(format, size))
            return fail(GLE_NOCONV);
        double v = 0;
        dectodbl(value, &v);
        return gl_mbsfmon(gloc_client(), reinterpret_cast<unsigned char *>(dst), size,
                          reinterpret_cast<const unsigned char *>(format), v) < 0
                   ? -1
                   : 0;
    }
    // The digits get what the NUL and both symbols leave over: size 20 with a one-byte front
    // symbol and no back symbol gives a width of 18. Capping room at 80 also keeps width and its
    // NUL inside digits.
    int room = size > 80 ? 80 : size;
    int width = room - 1 - rfrontlen() - rbacklen();
    if (width > 80)
        width = 80;
    char digits[84];
    if (width < 1 || dectoasc(value, digits, width, genlcscale()) != 0)
        return fail(GLE_NOCONV);
    digits[width] = '\0';
    cut_blanks(digits);
    const char *end = nullptr;
    // rdecmon checks size again, which matters when the money decimal point is longer than the
    // point it replaces.
    return rdecmon(digits, dst, size, &end) == 0 ? 0 : fail(GLE_NOCONV);
}

// Takes, in this order, blank text, hexadecimal text, text without a format and text with one. The
// first two are settled before format is looked at.
int tqz_gl_convert_double(double *out, const char *text, const char *format)
{
    if (int r = chkglsinit(); r != 0)
        return r < 0 ? r : -23108;
    if (out == nullptr || text == nullptr)
        return NUMFMT_E_BADTEXT;
    const lconv_t *lc = rlconv(0);
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '\0') {
        // Blank text is no error: the result has all bits set, which is a NaN in IEEE 754 and so
        // differs from a zero that was read.
        memset(out, 0xff, sizeof *out);
        return 0;
    }
    /* The locale library reads the locale's own decimal point. */
    std::string work;
    const char *src = p;
    if (!points_agree(lc)) {
        // One source byte can turn into a decimal point of at most 8 bytes, the size of that field
        // in lconv_t, so eight bytes for each plus a reserve always suffice.
        work.assign(strlen(p) * 8 + 8, '\0');
        if (int r = gdecimalpoint(p, lc->decimal_point, lc->decimal_point_len, lc->locale_decimal_point,
                                  lc->locale_decimal_point_len, work.data(), static_cast<int>(work.size()));
            r != 0)
            return r;
        src = work.c_str();
    }
    // Only a lowercase "0x" with something after it counts: "0x1F" gives 31, and trailing blanks
    // are allowed.
    if (src[0] == '0' && src[1] == 'x' && src[2] != '\0') {
        char *end = nullptr;
        // strtoul reports overflow through errno and does not clear it on success, so an old value
        // would look like a failure.
        errno = 0;
        unsigned long v = strtoul(src + 2, &end, 16);
        if (end == src + 2 || errno != 0)
            return NUMFMT_E_BADTEXT;
        while (*end == ' ' || *end == '\t')
            ++end;
        if (*end != '\0')
            return NUMFMT_E_BADTEXT;
        *out = static_cast<double>(v);
        return 0;
    }
    if (format == nullptr) {
        char *end = nullptr;
        errno = 0;
        double v = strtod(src, &end);
        if (errno != 0) {
            _gl_set_errno(gloc_client(), GLE_NOCONV);
            return NUMFMT_E_BADTEXT;
        }
        *out = v;
        return 0;
    }
    if (!double_format(format))
        return NUMFMT_E_BADTEXT;
    double v = 0;
    if (gl_mbspnum(gloc_client(), reinterpret_cast<const unsigned char *>(src),
                   reinterpret_cast<const unsigned char *>(format), &v) != 1)
        return NUMFMT_E_BADTEXT;
    // The check reads the caller's p and not the translated src, because it compares with the
    // conventions' decimal point. A thousands separator that gdecimalpoint dropped from src is
    // therefore still refused here.
    if (!plain_number_text(p, lc))
        return NUMFMT_E_BADTEXT;
    *out = v;
    return 0;
}

// A result above 0 is the measured length of the call without a format, where dst may be null; 0
// means that dst was written.
int tqz_gl_format_double(char *dst, int size, double value, const char *format)
{
    if (int r = chkglsinit(); r != 0)
        return r < 0 ? r : -23108;
    if (format == nullptr) {
        /* No format: the text is only measured; the caller receives nothing. */
        char work[400];
        errno = 0;
        int n = snprintf(work, sizeof work, "%g", value);
        return n > 0 && errno == 0 ? n : NUMFMT_E_BADFMT;
    }
    if (dst == nullptr || size < 1)
        return NUMFMT_E_BADFMT;
    const lconv_t *lc = rlconv(0);
    if (!double_format(format))
        return NUMFMT_E_BADFMT;
    if (!fits(format, size))
        return -1207;
    // Printing into work first lets the real length be compared with size, and gives gdecimalpoint
    // a source separate from dst.
    unsigned char work[400];
    if (gl_mbsfnum(gloc_client(), work, sizeof work, reinterpret_cast<const unsigned char *>(format), value) <= 0)
        return NUMFMT_E_BADFMT;
    const char *text = reinterpret_cast<const char *>(work);
    if (static_cast<int>(strlen(text)) > size - 1)
        return -1207;
    if (points_agree(lc)) {
        memcpy(dst, text, strlen(text) + 1);
        return 0;
    }
    // The library wrote the locale's decimal point, so this is the reverse of the translation in
    // tqz_gl_convert_double.
    return gdecimalpoint(text, lc->locale_decimal_point, lc->locale_decimal_point_len, lc->decimal_point,
                         lc->decimal_point_len, dst, size);
}

// Passing a format brings in the plain_number_text check, so "12abc" is refused.
int rstod(const char *text, double *out) { return tqz_gl_convert_double(out, text, "%e"); }

// Returns the text, which may begin inside buf, so the caller must use the result and not buf.
// Null means failure, with the conversion's error stored by set_toerrno.
char *_gftoasc(double value, char *buf, int size)
{
    if (buf == nullptr || size < 2)
        return nullptr;
    double a = fabs(value);
    // Values outside these bounds are written with an exponent and never become a dec_t. Zero lies
    // below the lower one: with size 20 it prints as "0.000000e+00" behind 7 blanks, and buf + 7
    // is returned.
    if (a < 1e-130 || a > 1e124) {
        snprintf(buf, static_cast<size_t>(size), "%*e", size - 1, value);
        char *p = buf;
        while (*p == ' ')
            ++p;
        return p;
    }
    dec_t d;
    if (int r = deccvdbl(value, &d); r != 0) {
        set_toerrno(r);
        return nullptr;
    }
    if (int r = dectoasc(&d, buf, size - 1, own_scale(&d)); r != 0) {
        set_toerrno(r);
        return nullptr;
    }
    buf[size - 1] = '\0';
    cut_blanks(buf);
    return buf;
}

char *_gnftoasc(double value, char *buf, int size, int double_precision)
{
    if (CheckGenInit() == nullptr || buf == nullptr || size < 2)
        return nullptr;
    double a = fabs(value);
    if (a < 1e-130 || a > 1e124) {
        // The 6 covers the leading digit, 'e', the exponent's sign and up to three exponent
        // digits. For 1e200 with size 20 and a one-byte point, p is 12 and the text fills all 19
        // places; a negative value gets 11.
        int p = size - 1 - rlconv(0)->decimal_point_len - 6 - (value < 0 ? 1 : 0);
        if (p > 15)
            p = 15;
        // Not even the form without decimals fits, so the field is filled with stars: size 7 with
        // a one-byte point gives p = -1 and six stars.
        if (p < 0) {
            memset(buf, '*', static_cast<size_t>(size - 1));
            buf[size - 1] = '\0';
            return buf;
        }
        snprintf(buf, static_cast<size_t>(size), "%.*e", p, value);
        // snprintf wrote a one-byte ".", and p already left room for the full length of the
        // conventions' point that replaces it here.
        rdecstr(buf, size, 0);
        return buf;
    }
    dec_t d;
    int r = double_precision ? deccvdbl(value, &d) : deccvflt(value, &d);
    if (r != 0) {
        set_toerrno(r);
        return nullptr;
    }
    if ((r = dectoasc(&d, buf, size - 1, own_scale(&d))) != 0) {
        set_toerrno(r);
        return nullptr;
    }
    buf[size - 1] = '\0';
    cut_blanks(buf);
    return buf;
}

} // extern "C"
