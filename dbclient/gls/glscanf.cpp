/*
 * glscanf.cpp - the locale library's scanf: literal and white-space matching, integer
 * fields through the locale's unsigned conversion, floating fields through its strtod,
 * character and string fields in wide or multibyte form.
 *
 * Work copies (a field limited by a width, the wide forms of a multibyte input and
 * format) are strings sized from the data.
 */
#define QVD_SRC "dbclient/gls/glscanf"
#include "gls/glformat.h"

#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glfmtpriv.h"
#include "gls/glnum.h"
#include "gls/glutil.h"

#include <errno.h>
#include <string.h>

#include <string>

namespace {

using glfmt::wstring;

// A '-' or the numeric negative sign at p: its length, else 0.
int32_t glsc_minus(GlLocale *loc, const gl_wchar_t *p)
{
    int32_t k = glfmt::match(p, loc->cat.num.negative_sign.w);
    // The locale's own sign is tried before the plain '-', so a sign of several characters is
    // taken whole.
    if (k > 0)
        return k;
    return *p == '-' ? 1 : 0;
}

// Reads one integer at *in and returns 0 or -1. The magnitude goes to *value and the sign only to
// *negative, so the caller applies it. With width <= 0 the library conversion decides where the
// number ends; otherwise the field is measured here in display columns. minlen is the least number
// of characters the field must span, and a negative one means no minimum.
template <typename T>
int glsc_decimal(GlLocale *loc, T *value, int *negative, int base, const gl_wchar_t **in, int32_t width, int32_t minlen)
{
    const gl_wchar_t *p = *in;
    *negative = 0;
    auto convert = [&](const gl_wchar_t *s, gl_wchar_t **end) -> T {
        if constexpr (sizeof(T) == 8)
            return gl_wcstoull(loc, s, end, base, 0);
        else
            return gl_wcstoul(loc, s, end, base, 0);
    };
    if (width <= 0) {
        if (int32_t k = glsc_minus(loc, p); k > 0) {
            *negative = 1;
            // The sign counts as one toward minlen, however many characters it has. With minlen 5,
            // "-12" lowers it to 4, the digits use 2, and two blanks must follow.
            p += k;
            minlen--;
        }
        // Both error numbers are cleared so that the tests after the conversion see only what this
        // conversion reported.
        loc->err = 0;
        gl_wchar_t *end = nullptr;
        errno = 0;
        T v = convert(p, &end);
        if (loc->err != 0 || end == nullptr || end == p)
            return -1;
        // Overflow is not a failure here: the range error stays in the locale while the converted
        // value is still handed back with result 0.
        if (errno == ERANGE)
            _gl_set_errno(loc, GL_ERR_RANGE);
        int32_t used = static_cast<int32_t>(end - p);
        p = end;
        for (; used < minlen; used++, p++)
            if (!glfmt::is_blank(loc, *p))
                return -1;
        *value = v;
        *in = p;
        return 0;
    }
    int32_t taken = 0;
    // Leading white space belongs to a limited field. With width 5, "  123" spends two columns on
    // the spaces and three on the digits, and taken ends at 5.
    while (glfmt::is_space(loc, *p) && width > 0) {
        width -= glfmt::width(loc, *p);
        p++;
        taken++;
    }
    // A sign: the negative one, or (as without a width) a plus or the positive sign.
    int32_t k = glsc_minus(loc, p);
    if (k > 0)
        *negative = 1;
    else if ((k = glfmt::match(p, loc->cat.num.positive_sign.w)) == 0 && *p == '+')
        k = 1;
    if (k > 0) {
        // The sign uses up its own columns but counts as one in taken. A field with no column left
        // for a digit fails.
        width -= glfmt::width(loc, p, k);
        p += k;
        taken++;
        if (width <= 0)
            return -1;
    }
    const gl_wchar_t *first = p;
    int32_t w = 0;
    bool ascii = true;
    // The field ends before a digit that would cross the limit, so a two-column digit is never
    // split. With three columns left, "1234" gives 123 and leaves the 4 in the input.
    while (glfmt::is_digit(loc, *p)) {
        int32_t cw = glfmt::width(loc, *p);
        if (w + cw > width)
            break;
        w += cw;
        ascii = ascii && *p >= '0' && *p <= '9';
        p++;
    }
    int32_t ndigits = static_cast<int32_t>(p - first);
    if (ndigits == 0)
        return -1;
    T v = 0;
    if (ascii && base == 10 && ndigits <= 9) {
        // Up to nine decimal digits cannot overflow: the value is read in place, as
        // the general conversion below would read it.
        for (const gl_wchar_t *q = first; q < p; q++)
            v = v * 10 + static_cast<T>(*q - '0');
    } else {
        // The conversion stops at the terminator of this copy; run on the input itself, it would
        // go on into digits beyond the width.
        wstring digits(first, p);
        gl_wchar_t *end = nullptr;
        errno = 0;
        v = convert(digits.c_str(), &end);
        if (end == nullptr || end == digits.c_str())
            return -1;
        if (errno == ERANGE)
            _gl_set_errno(loc, GL_ERR_RANGE);
    }
    taken += ndigits;
    width -= w;
    // Columns left after the digits absorb trailing white space, blanks first. With width 6, "12
    // x" takes the two digits and three blanks, then stops at the x with taken at 5.
    if (width > 0) {
        while (width > 0 && glfmt::is_blank(loc, *p)) {
            width -= glfmt::width(loc, *p);
            p++;
            taken++;
        }
        while (width > 0 && glfmt::is_space(loc, *p)) {
            width -= glfmt::width(loc, *p);
            p++;
            taken++;
        }
    }
    *value = v;
    *in = p;
    // In this branch *value and *in are already written when the minimum length is missed, so a
    // caller must go by the result and not by whether they changed.
    return minlen < 0 || taken >= minlen ? 0 : -1;
}

// The length letter picks the destination type: 'h' stores an integer as short, 'l' stores
// characters and strings in wide form. An integer field with 'l' is still stored as int, and a
// floating field ignores the letter.
enum Length { LEN_NONE, LEN_H, LEN_L };

// Writes the multibyte form of wc at out; its byte count, or -1.
int32_t glsc_mb(GlLocale *loc, unsigned char *out, gl_wchar_t wc)
{
    // In a single-byte locale the character code is the byte itself, so a code above 0xff has no
    // form there.
    if (loc->single_byte) {
        if (wc > 0xff)
            return -1;
        *out = static_cast<unsigned char>(wc);
        return 1;
    }
    return gl_full_wctomb(loc, out, wc);
}

} // namespace

extern "C" int _gl_scan_decimal(GlLocale *loc, uint32_t *value, int *negative, int base, const gl_wchar_t **in,
                                int32_t width, int32_t minlen)
{
    return glsc_decimal<uint32_t>(loc, value, negative, base, in, width, minlen);
}

// The scanner below reads its integers through this 64-bit form, so it still sees a magnitude just
// beyond 32 bits and can clamp it itself.
extern "C" int _gl_scan_decimalull(GlLocale *loc, uint64_t *value, int *negative, int base, const gl_wchar_t **in,
                                   int32_t width, int32_t minlen)
{
    return glsc_decimal<uint64_t>(loc, value, negative, base, in, width, minlen);
}

// Walks the format once, with p as the position in the input, and returns the number of fields
// stored. Input that does not fit a field ends the scan with the count so far. A literal mismatch,
// a bad or cut-off format, a null string and a minus sign under 'u' return -1 instead, even after
// fields have been stored.
extern "C" int32_t gl_wcspnum1(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *fmt, GlVaList *args)
{
    if (in == nullptr || fmt == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    int32_t count = 0;
    // Numeric fields clear loc->err before converting, so an error from an earlier field is parked
    // here and finish puts it back if no newer one stands. A range error in the first field thus
    // survives a good second field.
    int32_t saved = 0;
    const gl_wchar_t *p = in;
    auto finish = [&](int32_t r) {
        if (saved != 0 && loc->err == 0)
            loc->err = saved;
        return r;
    };
    for (const gl_wchar_t *f = fmt; *f != 0;) {
        // White space in the format matches a run of any length in the input, including none.
        if (glfmt::is_space(loc, *f)) {
            while (glfmt::is_space(loc, *f))
                f++;
            while (glfmt::is_space(loc, *p))
                p++;
            continue;
        }
        if (*f != '%' || f[1] == '%') {
            // For "%%" *f is the first '%', so one percent sign is expected in the input. At the
            // end of the input *p is 0 and cannot equal *f, which makes this a mismatch too.
            if (*p != *f) {
                _gl_set_errno(loc, GL_ERR_BADCONV);
                return -1;
            }
            p++;
            f += *f == '%' ? 2 : 1;
            continue;
        }
        f++;
        int32_t width = 0, prec = -1, just = 1;
        gl_wchar_t pad = ' ';
        GlFormatFlags flags = 0;
        if (_gl_scan_format_modifiers(loc, &f, &just, &pad, &width, &prec, &flags, nullptr, nullptr) != 0)
            return -1;
        if (*f == 0) {
            _gl_set_errno(loc, GL_ERR_FMTEND);
            return -1;
        }
        Length len = LEN_NONE;
        if (*f == 'h' || *f == 'H') {
            len = LEN_H;
            f++;
        } else if (*f == 'l' || *f == 'L') {
            len = LEN_L;
            f++;
        }
        if (*f == 0) {
            _gl_set_errno(loc, GL_ERR_FMTEND);
            return -1;
        }
        gl_wchar_t conv = *f++;
        bool store = (flags & GL_FMT_SUPPRESS) == 0;
        // This skip also applies to 'c', so by default a character field takes the first character
        // that is not white space. The left and zero flags turn it off.
        if ((flags & (GL_FMT_LEFT | GL_FMT_ZERO)) == 0)
            while (glfmt::is_space(loc, *p))
                p++;
        int base = 0;
        switch (conv) {
        case 'd': case 'i': case 'u': base = 10; break;
        case 'o': base = 8; break;
        case 'x': case 'X': base = 16; break;
        case 'q': base = 4; break;
        case 'b': base = 2; break;
        default: break;
        }
        if (base != 0) {
            if (loc->err != 0)
                saved = loc->err;
            loc->err = 0;
            uint64_t v = 0;
            int neg = 0;
            // prec is passed as the minimum length of the field. Only running out of memory turns
            // a failed integer into -1; otherwise the scan ends with the count.
            if (_gl_scan_decimalull(loc, &v, &neg, base, &p, width, prec) != 0)
                return finish(loc->err == GL_ERR_NOMEM ? -1 : count);
            if (conv == 'u' && neg) {
                _gl_set_errno(loc, GL_ERR_BADCONV);
                return -1;
            }
            // A magnitude beyond the 32-bit field is stored clamped, with a range error.
            int64_t sv;
            // The negative limit is one larger because INT32_MIN has the magnitude 2147483648.
            // Under 'd', "-2147483649" is stored as INT32_MIN and "3000000000" as INT32_MAX, while
            // 'u' takes 3000000000 unchanged.
            if (v > (neg ? 2147483648ull : (conv == 'u' ? 4294967295ull : 2147483647ull))) {
                _gl_set_errno(loc, GL_ERR_RANGE);
                sv = neg ? INT32_MIN : (conv == 'u' ? static_cast<int64_t>(UINT32_MAX) : INT32_MAX);
            } else {
                sv = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
            }
            // A suppressed field has moved p but uses up no argument and is not counted.
            if (store) {
                if (len == LEN_H)
                    *va_arg(args->ap, short *) = static_cast<short>(sv);
                else
                    *va_arg(args->ap, int *) = static_cast<int>(static_cast<uint32_t>(sv));
                count++;
            }
            continue;
        }
        switch (conv) {
        case 'e': case 'E': case 'f': case 'g': case 'G': {
            if (loc->err != 0)
                saved = loc->err;
            loc->err = 0;
            // White space can still stand here when a flag turned the skip above off; it then ends
            // the scan.
            if (glfmt::is_space(loc, *p))
                return finish(count);
            wstring field;
            const gl_wchar_t *src = p;
            int32_t advance = -1;
            // The number is cut out to at most width columns so that the conversion cannot read
            // past the field. The input then moves by the whole cut, even if the number ends
            // sooner: with width 4, "12ab" gives 12 and p moves four characters.
            if (width > 0) {
                int32_t w = 0;
                for (const gl_wchar_t *q = p; *q != 0; q++) {
                    int32_t cw = glfmt::width(loc, *q);
                    if (w + cw > width)
                        break;
                    w += cw;
                    field.push_back(*q);
                }
                src = field.c_str();
                advance = static_cast<int32_t>(field.size());
            }
            gl_wchar_t *end = nullptr;
            errno = 0;
            double v = gl_wcstod(loc, src, &end, (flags & GL_FMT_GROUP) != 0);
            // A failed conversion counts as a plain mismatch. Its error is cleared so that finish
            // can restore an earlier one.
            if (end == nullptr || end == src || loc->err != 0) {
                loc->err = 0;
                return finish(count);
            }
            if (errno == ERANGE)
                _gl_set_errno(loc, GL_ERR_RANGE);
            int32_t used = static_cast<int32_t>(end - src);
            p += advance >= 0 ? advance : used;
            // prec is a minimum length here. Without a width and with prec 6, "1.5" uses 3
            // characters and the next three must be white space.
            if (prec > used) {
                for (int32_t k = used; k < prec; k++, p++)
                    if (!glfmt::is_space(loc, *p)) {
                        _gl_set_errno(loc, GL_ERR_BADPREC);
                        return finish(count);
                    }
            }
            if (store) {
                *va_arg(args->ap, double *) = v;
                count++;
            }
            continue;
        }
        case 'c':
            if (width > 1 && prec >= 0) {
                _gl_set_errno(loc, GL_ERR_BADCONV);
                return -1;
            }
            if (width <= 1) {
                // The end of the input is no error for a character field; the scan returns what it
                // has stored so far.
                if (*p == 0)
                    return finish(count);
                gl_wchar_t wc = *p++;
                if (store) {
                    if (len == LEN_L) {
                        *va_arg(args->ap, gl_wchar_t *) = wc;
                    } else {
                        // A single character is stored without a terminator, so the destination
                        // needs room for the bytes of one character only.
                        unsigned char *dst = va_arg(args->ap, unsigned char *);
                        if (glsc_mb(loc, dst, wc) < 0)
                            return finish(count);
                    }
                    count++;
                }
                continue;
            }
            // A 'c' wider than one is read like a string: it stops at white space, and the
            // destination needs room for a terminator as well.
            [[fallthrough]];
        case 's': {
            wstring word;
            int32_t w = 0;
            // Without a width the word runs to the next white space or the end of the input. If it
            // comes out empty, it is still stored as an empty string and counted.
            while (*p != 0 && !glfmt::is_space(loc, *p)) {
                int32_t cw = glfmt::width(loc, *p);
                if (width > 0 && w + cw > width)
                    break;
                w += cw;
                word.push_back(*p++);
            }
            if (store) {
                if (len == LEN_L) {
                    gl_wchar_t *dst = va_arg(args->ap, gl_wchar_t *);
                    // The extra element copies the terminator that c_str() guarantees.
                    memcpy(dst, word.c_str(), (word.size() + 1) * sizeof(gl_wchar_t));
                } else {
                    unsigned char *dst = va_arg(args->ap, unsigned char *);
                    for (gl_wchar_t c : word) {
                        // If a character has no multibyte form, the bytes before it are already in
                        // the destination, without a terminator, and the field is not counted.
                        int32_t n = glsc_mb(loc, dst, c);
                        if (n < 0) {
                            _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
                            return finish(count);
                        }
                        dst += n;
                    }
                    gl_mbsterm(loc, dst);
                }
                count++;
            }
            continue;
        }
        default:
            _gl_set_errno(loc, GL_ERR_BADCONV);
            return -1;
        }
    }
    return finish(count);
}

// Clears the error number first, so that the test for GL_ERR_NOMEM at the end sees only this call.
// The argument list travels inside GlVaList by address, so each va_arg in gl_wcspnum1 advances
// this one list.
extern "C" int32_t gl_wcsscanf(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *fmt, ...)
{
    loc->err = 0;
    GlVaList a;
    va_start(a.ap, fmt);
    int32_t r = gl_wcspnum1(loc, in, fmt, &a);
    va_end(a.ap);
    return loc->err == GL_ERR_NOMEM ? -1 : r;
}

extern "C" int32_t gl_wcspnum(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *fmt, ...)
{
    loc->err = 0;
    GlVaList a;
    va_start(a.ap, fmt);
    int32_t r = gl_wcspnum1(loc, in, fmt, &a);
    va_end(a.ap);
    return loc->err == GL_ERR_NOMEM ? -1 : r;
}

// Both strings are widened in full before scanning starts, so one that cannot be widened gives -1
// with no field stored. The widened copies must outlive the scan, which keeps pointers into them.
extern "C" int32_t gl_mbsscanf1(GlLocale *loc, const unsigned char *in, const unsigned char *fmt, GlVaList *args)
{
    wstring win, wfmt;
    if (!glfmt::widen(loc, in, win) || !glfmt::widen(loc, fmt, wfmt))
        return -1;
    return gl_wcspnum1(loc, win.c_str(), wfmt.c_str(), args);
}

// Unlike gl_wcsscanf, this does not clear the error number itself, so a caller that wants to test
// it should reset it beforehand.
extern "C" int32_t gl_mbsscanf(GlLocale *loc, const unsigned char *in, const unsigned char *fmt, ...)
{
    GlVaList a;
    va_start(a.ap, fmt);
    int32_t r = gl_mbsscanf1(loc, in, fmt, &a);
    va_end(a.ap);
    return r;
}

extern "C" int32_t gl_mbspnum(GlLocale *loc, const unsigned char *in, const unsigned char *fmt, ...)
{
    GlVaList a;
    va_start(a.ap, fmt);
    int32_t r = gl_mbsscanf1(loc, in, fmt, &a);
    va_end(a.ap);
    return r;
}
