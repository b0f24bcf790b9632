/*
 * glftime.cpp - the time formatter: '%' directives over a GlCalTm into text, the era,
 * alternative-digit and input-style forms, and the measuring mode that bounds what a
 * format can write.
 *
 * Text: in a single-byte locale whose characters are their own bytes, the multibyte
 * format is read in place (the modifiers' scanner sees a wide copy, made when a
 * directive first has modifiers) and the text is written as bytes; elsewhere the
 * multibyte entry points convert the format to wide and the wide result back.
 *
 * Buffers: a result of up to 256 characters is built on the stack, a longer one in a
 * buffer of the caller's size, and copied out only on success; a wide format beyond
 * the stack is sized from its own length. Every field is checked against the caller's
 * size before it is written, widths and precisions included, so that no field is built
 * larger than the output can take. Sub-formats (%c, %x, %X, %r and the era forms) nest
 * at most GL_TFMT_MAX_DEPTH deep.
 *
 * Measuring: both counters are upper bounds. Where a name or digit string has more
 * characters or bytes than display columns, padding to a width adds to the string
 * rather than being absorbed by it, so names and alternative digits are measured as
 * the width plus the longest string (never below the larger of the two).
 */
#define QVD_SRC "dbclient/gls/glftime"
#include "gls/gltimefmt.h"

#include "gls/glctype.h"
#include "gls/glera.h"
#include "gls/glfmtpriv.h"
#include "gls/glformat.h"
#include "gls/glutil.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using glfmt::wstring;

constexpr int32_t GLFT_STACK = 256;

// The longest name of each gl_mbstimeinfo list (items 1-8), in characters and bytes.
struct GlftMeasure {
    int32_t chars[9] = {};
    int32_t bytes[9] = {};
};

// One formatting walk: the output cursor, or the counters when measuring. The output
// is wide, or in a locale whose characters are their own bytes, bytes.
template <class O> struct Glft {
    GlLocale *loc;
    O *out; // the next character
    int32_t size;
    int32_t count; // characters written
    bool measuring;
    int64_t mchars = 0, mbytes = 0;
    const GlftMeasure *mrec = nullptr;
    int digit_cols = -1; // 1 when ASCII digits and the blank take one column each
    glfmt::ByteText<GLFT_STACK> *fmt_bytes = nullptr; // the caller's format, when it is read as bytes
};

// The state of one directive.
struct GlftDir {
    int32_t just = 1;
    gl_wchar_t pad = ' ';
    int32_t width = 0;
    int32_t prec = -1;
    GlFormatFlags flags = 0;
};

const gl_wchar_t glft_empty[1] = {0};
const gl_wchar_t glft_dot[1] = {'.'};
const gl_wchar_t glft_minus[1] = {'-'};

template <class O> bool glft_fail(Glft<O> &f, int32_t err)
{
    _gl_set_errno(f.loc, err);
    return false;
}

// A value check; measuring checks nothing.
template <class O> bool glft_check(Glft<O> &f, bool ok, int32_t err)
{
    return f.measuring || ok || glft_fail(f, err);
}

bool glft_has_eras(GlLocale *loc) { return loc->time.eras != nullptr && loc->time.era_count > 0; }
// A single digit string cannot write numbers (base 1): such a list counts as none.
bool glft_has_alt(GlLocale *loc) { return loc->time.alt_digits.w != nullptr && loc->time.alt_digits.count > 1; }

int32_t glft_month_count(GlLocale *loc) { return loc->time.mon.count; }

int32_t glft_mblen(GlLocale *loc, gl_wchar_t c)
{
    if (loc->single_byte)
        return 1;
    unsigned char buf[16];
    int32_t e = loc->err;
    int32_t n = gl_full_wctomb(loc, buf, c);
    loc->err = e;
    return n > 0 ? n : gl_mb_loc_max(loc);
}

int32_t glft_digits(int64_t v)
{
    int32_t n = 1;
    for (v = v < 0 ? -v : v; v >= 10; v /= 10)
        n++;
    return n;
}

template <class O> void glft_add(Glft<O> &f, int64_t chars, int64_t bytes)
{
    f.mchars += chars;
    f.mbytes += bytes;
}

template <class O> bool glft_put(Glft<O> &f, gl_wchar_t c)
{
    if (f.measuring) {
        glft_add(f, 1, glft_mblen(f.loc, c));
        return true;
    }
    if (int64_t{f.count} + 1 > f.size)
        return glft_fail(f, GL_ERR_BUFFULL);
    *f.out++ = static_cast<O>(c);
    f.count++;
    return true;
}

template <class O> void glft_emit(Glft<O> &f, const gl_wchar_t *w, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        *f.out++ = static_cast<O>(w[i]);
    f.count += n;
}

template <class O> void glft_emit_fill(Glft<O> &f, gl_wchar_t c, int64_t n)
{
    for (int64_t i = 0; i < n; i++)
        *f.out++ = static_cast<O>(c);
    f.count += static_cast<int32_t>(n);
}

// --- field writers -------------------------------------------------------------------

// A decimal field; prec < 0 writes the digits alone. Measuring counts the digits of
// `most`, the largest value the directive writes (negative: it may carry a sign).
template <class O> bool glft_number(Glft<O> &f, const GlftDir &d, int64_t v, int32_t default_prec, int64_t most)
{
    int32_t prec = d.prec < 0 ? default_prec : d.prec;
    if (f.measuring) {
        int64_t n = std::max<int64_t>({d.width, prec, glft_digits(most) + (most < 0 ? 1 : 0)});
        glft_add(f, n, n);
        return true;
    }
    if (f.digit_cols < 0)
        f.digit_cols = glfmt::width(f.loc, static_cast<gl_wchar_t>('0')) == 1 &&
                               glfmt::width(f.loc, static_cast<gl_wchar_t>(' ')) == 1
                           ? 1
                           : 0;
    // The plain field (no width, no flags, a value and precision of at most nine
    // digits) written at once, right to left: the precision's zeros are the digits of
    // what is left of the value.
    if (d.width <= 0 && (d.flags & (GL_FMT_LEFT | GL_FMT_ZERO)) == 0 && v >= 0 && v <= 999999999 && prec <= 9 &&
        f.digit_cols == 1) {
        uint32_t m = static_cast<uint32_t>(v);
        int32_t n = std::max(m < 10 ? 1 : m < 100 ? 2 : m < 1000 ? 3 : m < 10000 ? 4 : glft_digits(m), prec);
        if (int64_t{f.count} + n > f.size)
            return glft_fail(f, GL_ERR_BUFFULL);
        O *o = f.out;
        for (int32_t i = n - 1; i >= 0; i--, m /= 10)
            o[i] = static_cast<O>('0' + m % 10);
        f.out = o + n;
        f.count += n;
        return true;
    }
    // A field wider than what is left cannot fit: refuse it before building it.
    int64_t room = int64_t{f.size} - f.count;
    if (d.width > room || prec > room)
        return glft_fail(f, GL_ERR_BUFFULL);
    uint64_t mag = v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
    GlFormatFlags flags = d.flags & (GL_FMT_LEFT | GL_FMT_ZERO);
    // The common field, a value of at most 20 digits with no sign, is written here; it
    // is what the general integer writer makes of it where ASCII digits take one column
    // each (the locale is asked once per walk).
    if (v >= 0 && f.digit_cols == 1) {
        gl_wchar_t digits[20];
        int32_t n = 0;
        do {
            digits[19 - n++] = static_cast<gl_wchar_t>('0' + mag % 10);
            mag /= 10;
        } while (mag != 0);
        int32_t zeros = prec > n ? prec - n : 0;
        int32_t content = zeros + n;
        int32_t npad = d.width > content ? d.width - content : 0;
        if (int64_t{f.count} + content + npad > f.size)
            return glft_fail(f, GL_ERR_BUFFULL);
        bool left = (flags & GL_FMT_LEFT) != 0;
        bool zero = (flags & GL_FMT_ZERO) != 0 && !left;
        if (!left)
            glft_emit_fill(f, zero ? '0' : ' ', npad);
        glft_emit_fill(f, '0', zeros);
        glft_emit(f, digits + (20 - n), n);
        if (left)
            glft_emit_fill(f, ' ', npad);
        return true;
    }
    int32_t count = f.count;
    if constexpr (sizeof(O) == 1) {
        // The general writer makes wide characters: into a buffer of what the field can
        // take (its width, or a sign and its precision or 20 digits, within what is
        // left), then copied out.
        int64_t cap = std::min<int64_t>(room, std::max<int64_t>({d.width, prec, 0}) + 21);
        wstring wide(static_cast<size_t>(cap) + 1, 0);
        gl_wchar_t *p = wide.data();
        if (_gl_format_decimal(f.loc, static_cast<uint32_t>(mag), v < 0, 10, &count, f.size, &p, d.width, prec,
                               flags) != 0)
            return false;
        glft_emit(f, wide.data(), static_cast<int32_t>(p - wide.data()));
    } else {
        gl_wchar_t *p = f.out;
        if (_gl_format_decimal(f.loc, static_cast<uint32_t>(mag), v < 0, 10, &count, f.size, &p, d.width, prec,
                               flags) != 0)
            return false;
        f.out = p;
        f.count = count;
    }
    return true;
}

// A name of a list (item: the gl_mbstimeinfo list it belongs to, for measuring).
template <class O> bool glft_name(Glft<O> &f, const GlftDir &d, const gl_wchar_t *w, int item)
{
    if (f.measuring) {
        int64_t width = std::max<int32_t>(d.width, 0);
        glft_add(f, width + f.mrec->chars[item], width + f.mrec->bytes[item]);
        return true;
    }
    if (w == nullptr)
        w = glft_empty;
    int32_t n = glfmt::wlen(w);
    int32_t cols;
    if (f.loc->single_byte) {
        // Every character takes one column: the name's columns are its length.
        cols = n;
        if (d.prec > 0 && cols > d.prec)
            n = cols = d.prec;
    } else {
        cols = glfmt::width(f.loc, w, n);
        if (d.prec > 0)
            while (cols > d.prec && n > 0)
                cols = glfmt::width(f.loc, w, --n);
    }
    int64_t pad = d.width > cols ? int64_t{d.width} - cols : 0;
    if (int64_t{f.count} + n + pad > f.size)
        return glft_fail(f, GL_ERR_BUFFULL);
    bool left = d.just < 0;
    if (!left)
        glft_emit_fill(f, d.pad, pad);
    glft_emit(f, w, n);
    if (left)
        glft_emit_fill(f, d.pad, pad);
    return true;
}

// The fraction of %F (dot 0) and %iF (dot 1): n digits of the six of v.
template <class O> bool glft_fraction(Glft<O> &f, const GlftDir &d, int32_t v, int32_t n, bool dot)
{
    int64_t field = std::max<int64_t>(int64_t{n} + (dot ? 1 : 0), d.width);
    if (f.measuring) {
        glft_add(f, field, field);
        return true;
    }
    int64_t pad = field - n - (dot ? 1 : 0);
    if (int64_t{f.count} + field > f.size)
        return glft_fail(f, GL_ERR_BUFFULL);
    gl_wchar_t six[6];
    for (int i = 5, x = v; i >= 0; i--, x /= 10)
        six[i] = static_cast<gl_wchar_t>('0' + x % 10);
    bool left = d.just < 0;
    if (!left)
        glft_emit_fill(f, d.pad, pad);
    if (dot)
        glft_emit(f, glft_dot, 1);
    glft_emit(f, six, std::min(n, 6));
    if (n > 6)
        glft_emit_fill(f, '0', n - 6);
    if (left)
        glft_emit_fill(f, d.pad, pad);
    return true;
}

// A number in the locale's alternative digits (base: their count).
template <class O> bool glft_altnum(Glft<O> &f, const GlftDir &d, int64_t v, int32_t default_prec)
{
    const GlNameList &alt = f.loc->time.alt_digits;
    int32_t prec = d.prec < 0 ? default_prec : d.prec;
    if (f.measuring) {
        // Ten places bound every value these forms write; each place and each padding
        // column may take the widest digit string.
        int64_t wc = std::max(f.mrec->chars[7], 1), wb = std::max(f.mrec->bytes[7], 1);
        int64_t places = std::max<int64_t>(prec, 10) + 1;
        int64_t width = std::max<int32_t>(d.width, 0);
        glft_add(f, (places + width) * wc, (places + width) * wb);
        return true;
    }
    auto digit = [&](int64_t i) { return alt.w[i] != nullptr ? alt.w[i] : glft_empty; };
    int64_t base = alt.count;
    std::vector<int32_t> places;
    uint64_t mag = v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
    do {
        places.push_back(static_cast<int32_t>(mag % static_cast<uint64_t>(base)));
        mag /= static_cast<uint64_t>(base);
    } while (mag != 0);
    const gl_wchar_t *zero = digit(0);
    int64_t zlen = glfmt::wlen(zero), zcols = glfmt::width(f.loc, zero, static_cast<int32_t>(zlen));
    int64_t chars = v < 0 ? 1 : 0, cols = chars;
    for (int32_t p : places) {
        int64_t n = glfmt::wlen(digit(p));
        chars += n;
        cols += glfmt::width(f.loc, digit(p), static_cast<int32_t>(n));
    }
    int64_t zeros = prec > static_cast<int64_t>(places.size()) ? prec - static_cast<int64_t>(places.size()) : 0;
    if (zeros > f.size)
        return glft_fail(f, GL_ERR_BUFFULL);
    chars += zeros * zlen;
    cols += zeros * zcols;
    int64_t pads = 0, spaces = 0;
    if (d.width > cols) {
        int64_t missing = d.width - cols;
        if (d.pad == '0' && zcols > 0) {
            pads = missing / zcols;
            spaces = missing % zcols;
        } else {
            spaces = missing;
        }
    }
    if (int64_t{f.count} + chars + pads * zlen + spaces > f.size)
        return glft_fail(f, GL_ERR_BUFFULL);
    auto padding = [&](bool left) {
        if (!left)
            glft_emit_fill(f, ' ', spaces);
        for (int64_t i = 0; i < pads; i++)
            glft_emit(f, zero, static_cast<int32_t>(zlen));
        if (left)
            glft_emit_fill(f, ' ', spaces);
    };
    bool left = d.just < 0;
    if (!left)
        padding(false);
    if (v < 0)
        glft_emit(f, glft_minus, 1);
    for (int64_t i = 0; i < zeros; i++)
        glft_emit(f, zero, static_cast<int32_t>(zlen));
    for (size_t i = places.size(); i-- > 0;) {
        const gl_wchar_t *s = digit(places[i]);
        glft_emit(f, s, glfmt::wlen(s));
    }
    if (left)
        padding(true);
    return true;
}

// --- the walk ------------------------------------------------------------------------

template <class F, class O> bool glft_walk(Glft<O> &f, const F *fmt, const GlCalTm &t, int depth, bool date);

template <class O> bool glft_sub(Glft<O> &f, const gl_wchar_t *fmt, const GlCalTm &t, int depth)
{
    if (fmt == nullptr || fmt[0] == 0)
        return true;
    if (depth >= GL_TFMT_MAX_DEPTH)
        return glft_fail(f, GL_ERR_BADCONV);
    return glft_walk(f, fmt, t, depth + 1, true);
}

// Checks shared by several directives.
bool glft_year_ok(const GlCalTm &t) { return t.tm_year >= -1900 && t.tm_year <= 8099; }
bool glft_month_ok(GlLocale *loc, int32_t m) { return m >= 0 && m < glft_month_count(loc); }
bool glft_mday_ok(const GlCalTm &t, bool date) { return t.tm_mday <= 99 && (!date || t.tm_mday >= 1); }

int64_t glft_mod100(int64_t y) { return ((y % 100) + 100) % 100; }
int32_t glft_hour12(int32_t h) { return h == 0 || h == 12 ? 12 : h % 12; }

// The optional precision digit right after F: 0-5 sets the precision (and raises the
// width to at least it), 6-9 is an unknown directive.
template <class F, class O> bool glft_fdigit(Glft<O> &f, GlftDir &d, const F *&p, int32_t default_prec)
{
    if (*p >= '0' && *p <= '9') {
        if (*p > '5')
            return glft_fail(f, GL_ERR_BADCONV);
        d.prec = static_cast<int32_t>(*p - '0');
        d.width = std::max(d.width, d.prec);
        p++;
    } else if (d.prec < 0) {
        d.prec = default_prec;
    }
    return true;
}

// hour ":" minute [":" second], each number with the directive's width and precision.
template <class O, typename Num>
bool glft_clock(Glft<O> &f, const GlCalTm &t, bool seconds, Num num)
{
    return num(t.tm_hour, 23) && glft_put(f, ':') && num(t.tm_min, 59) &&
           (!seconds || (glft_put(f, ':') && num(t.tm_sec, 60)));
}

template <class O, typename Num>
bool glft_slashdate(Glft<O> &f, const GlCalTm &t, Num num)
{
    return num(int64_t{t.tm_mon} + 1, std::max(glft_month_count(f.loc), 12)) && glft_put(f, '/') &&
           num(t.tm_mday, 99) && glft_put(f, '/') && num(glft_mod100(int64_t{t.tm_year} + 1900), 99);
}

template <class F, class O>
bool glft_plain(Glft<O> &f, GlftDir &d, gl_wchar_t c, const F *&p, const GlCalTm &t, int depth, bool date)
{
    GlLocale *loc = f.loc;
    GlTimeCat &tc = loc->time;
    int64_t year = int64_t{t.tm_year} + 1900;
    auto num = [&](int32_t prec) {
        return [&f, &d, prec](int64_t v, int64_t most) { return glft_number(f, d, v, prec, most); };
    };
    switch (c) {
    case '%': return glft_put(f, '%');
    case 'n': return glft_put(f, '\n');
    case 't': return glft_put(f, '\t');
    case 'a':
    case 'A': {
        if (!glft_check(f, t.tm_wday >= 0 && t.tm_wday <= 6, GL_ERR_BADWDAY))
            return false;
        int32_t wd = std::clamp(t.tm_wday, 0, 6);
        return glft_name(f, d, c == 'a' ? tc.wabday[wd] : tc.wday[wd], c == 'a' ? 2 : 1);
    }
    case 'b':
    case 'h':
    case 'B': {
        int32_t idx = t.tm_monidx;
        if (!glft_check(f, glft_month_ok(loc, idx), GL_ERR_BADMONTH))
            return false;
        const GlNameList &l = c == 'B' ? tc.mon : tc.abmon;
        const gl_wchar_t *w = l.w != nullptr && idx >= 0 && idx < l.count ? l.w[idx] : nullptr;
        return glft_name(f, d, w, c == 'B' ? 3 : 4);
    }
    case 'c': return glft_sub(f, tc.wfmt[GL_TFMT_DT], t, depth);
    case 'x': return glft_sub(f, tc.wfmt[GL_TFMT_D], t, depth);
    case 'X': return glft_sub(f, tc.wfmt[GL_TFMT_T], t, depth);
    case 'r': return glft_sub(f, tc.wfmt[GL_TFMT_T12], t, depth);
    case 'C':
    case 'g':
        return glft_check(f, glft_year_ok(t), GL_ERR_BADYEAR) && glft_number(f, d, year / 100, -1, 99);
    case 'd':
        return glft_check(f, glft_mday_ok(t, date), GL_ERR_BADDAY) && glft_number(f, d, t.tm_mday, 2, date ? 99 : -99);
    case 'D':
        if (!glft_check(f, glft_month_ok(loc, t.tm_mon), GL_ERR_BADMONTH) ||
            !glft_check(f, glft_mday_ok(t, true), GL_ERR_BADDAY) || !glft_check(f, glft_year_ok(t), GL_ERR_BADYEAR))
            return false;
        return glft_slashdate(f, t, num(2));
    case 'e': {
        if (!glft_check(f, glft_mday_ok(t, true), GL_ERR_BADDAY))
            return false;
        GlftDir e = d;
        if (!f.measuring && t.tm_mday < 10 && d.prec < 2) {
            if (!glft_put(f, ' '))
                return false;
            e.width = d.width - 1;
        }
        return glft_number(f, e, t.tm_mday, -1, 99);
    }
    case 'F':
        return glft_fdigit(f, d, p, 6) &&
               glft_check(f, t.tm_usec >= 0 && t.tm_usec <= 999999, GL_ERR_BADUSEC) &&
               glft_fraction(f, d, std::clamp(t.tm_usec, 0, 999999), d.prec, false);
    case 'H':
        return glft_check(f, t.tm_hour >= 0 && t.tm_hour <= 23, GL_ERR_BADHOUR) && glft_number(f, d, t.tm_hour, 2, 23);
    case 'I':
        return glft_check(f, t.tm_hour >= 0 && t.tm_hour <= 23, GL_ERR_BADHOUR) &&
               glft_number(f, d, glft_hour12(t.tm_hour), 2, 12);
    case 'j':
        return glft_check(f, t.tm_yday >= 0 && t.tm_yday <= 365, GL_ERR_BADYDAY) &&
               glft_number(f, d, int64_t{t.tm_yday} + 1, 3, 366);
    case 'm':
        return glft_check(f, glft_month_ok(loc, t.tm_mon), GL_ERR_BADMONTH) &&
               glft_number(f, d, int64_t{t.tm_mon} + 1, 2, std::max(glft_month_count(loc), 12));
    case 'M':
        return glft_check(f, t.tm_min >= 0 && t.tm_min <= 59, GL_ERR_BADMIN) && glft_number(f, d, t.tm_min, 2, 59);
    case 'p': {
        if (!glft_check(f, t.tm_hour >= 0 && t.tm_hour <= 23, GL_ERR_BADHOUR))
            return false;
        return glft_name(f, d, t.tm_hour < 12 ? tc.wam : tc.wpm, 8);
    }
    case 'R':
        if (!glft_check(f, t.tm_hour >= 0 && t.tm_hour <= 23, GL_ERR_BADHOUR) ||
            !glft_check(f, t.tm_min >= 0 && t.tm_min <= 59, GL_ERR_BADMIN))
            return false;
        return glft_clock(f, t, false, num(-1));
    case 'S':
        return glft_check(f, t.tm_sec >= 0 && t.tm_sec <= 60, GL_ERR_BADSEC) && glft_number(f, d, t.tm_sec, 2, 60);
    case 'T':
        if (!glft_check(f, t.tm_sec >= 0 && t.tm_sec <= 60, GL_ERR_BADSEC) ||
            !glft_check(f, t.tm_min >= 0 && t.tm_min <= 59, GL_ERR_BADMIN) ||
            !glft_check(f, t.tm_hour >= 0 && t.tm_hour <= 23, GL_ERR_BADHOUR))
            return false;
        return glft_clock(f, t, true, num(-1));
    case 'u':
    case 'w':
        return glft_check(f, t.tm_wday >= 0 && t.tm_wday <= 6, GL_ERR_BADWDAY) &&
               glft_number(f, d, c == 'u' && t.tm_wday == 0 ? 7 : t.tm_wday, 2, 7);
    case 'y': return glft_number(f, d, glft_mod100(year), 2, 99);
    case 'Y': {
        if (!glft_check(f, glft_year_ok(t), GL_ERR_BADYEAR))
            return false;
        if (glft_number(f, d, year < 0 ? -year : year, 4, 9999))
            return true;
        return glft_fail(f, GL_ERR_NOYEAR);
    }
    default: return glft_fail(f, GL_ERR_BADCONV);
    }
}

// The era of the date, after the checks of %EC, %Eg and %Ey (checked: false for %EY).
template <class O> bool glft_era(Glft<O> &f, const GlCalTm &t, bool checked, const GlEra **era)
{
    if (checked && (!glft_check(f, glft_year_ok(t), GL_ERR_BADYEAR) ||
                    !glft_check(f, glft_month_ok(f.loc, t.tm_mon), GL_ERR_BADMONTH) ||
                    !glft_check(f, glft_mday_ok(t, true), GL_ERR_BADDAY)))
        return false;
    int32_t i = _gl_era_lookup(f.loc, t.tm_mday, t.tm_mon, t.tm_year);
    if (i < 0) {
        if (f.measuring) {
            *era = nullptr;
            return true;
        }
        return glft_fail(f, GL_ERR_NOERA);
    }
    *era = &f.loc->time.eras[i];
    return true;
}

template <class O> bool glft_era_name(Glft<O> &f, const GlftDir &d, const unsigned char *name, int item)
{
    if (f.measuring)
        return glft_name(f, d, nullptr, item);
    wstring w;
    if (name != nullptr && name[0] != 0 && !glfmt::widen(f.loc, name, w))
        return false;
    return glft_name(f, d, w.c_str(), item);
}

template <class F, class O> bool glft_era_form(Glft<O> &f, GlftDir &d, const F *&p, const GlCalTm &t, int depth)
{
    GlTimeCat &tc = f.loc->time;
    gl_wchar_t c = *p;
    if (c != 0)
        p++;
    const GlEra *era = nullptr;
    switch (c) {
    case 'c': return glft_sub(f, tc.wfmt[GL_TFMT_ERA_DT], t, depth);
    case 'x': return glft_sub(f, tc.wfmt[GL_TFMT_ERA_D], t, depth);
    case 'X': return glft_sub(f, tc.wfmt[GL_TFMT_ERA_T], t, depth);
    case 'C':
    case 'g':
        return glft_era(f, t, true, &era) &&
               glft_era_name(f, d, era == nullptr ? nullptr : (c == 'C' ? era->name : era->name2), c == 'C' ? 5 : 6);
    case 'y':
        if (!glft_era(f, t, true, &era))
            return false;
        // Era years run to any number of digits (2548 in the Buddhist era): measuring
        // counts the widest 32-bit number with its sign.
        return glft_number(f, d, era == nullptr ? 0 : _gl_era_year(era, t.tm_mday, t.tm_mon + 1, t.tm_year + 1900), 2,
                           INT32_MIN);
    case 'Y': {
        if (!f.measuring) {
            if (!glft_era(f, t, false, &era))
                return false;
            return glft_sub(f, era->wformat, t, depth);
        }
        // The longest of all the eras' formats, per counter.
        int64_t most_chars = 0, most_bytes = 0;
        for (int32_t i = 0; i < tc.era_count; i++) {
            Glft<O> g = f;
            g.mchars = g.mbytes = 0;
            if (!glft_sub(g, tc.eras[i].wformat, t, depth))
                return false;
            most_chars = std::max(most_chars, g.mchars);
            most_bytes = std::max(most_bytes, g.mbytes);
        }
        glft_add(f, most_chars, most_bytes);
        return true;
    }
    default: return glft_fail(f, GL_ERR_BADCONV);
    }
}

// The number of alternative digits a value takes.
int32_t glft_alt_places(GlLocale *loc, int64_t v)
{
    int64_t base = loc->time.alt_digits.count;
    int32_t n = 1;
    for (; v >= base; v /= base)
        n++;
    return n;
}

template <class F, class O> bool glft_alt_form(Glft<O> &f, GlftDir &d, const F *&p, const GlCalTm &t, bool date)
{
    GlLocale *loc = f.loc;
    gl_wchar_t c = *p;
    if (c != 0)
        p++;
    int64_t year = int64_t{t.tm_year} + 1900;
    auto alt = [&](int32_t prec) {
        return [&f, &d, prec](int64_t v, int64_t) { return glft_altnum(f, d, v, prec); };
    };
    switch (c) {
    case 'C': return glft_check(f, glft_year_ok(t), GL_ERR_BADYEAR) && glft_altnum(f, d, year / 100, -1);
    case 'D':
        if (!glft_check(f, glft_month_ok(loc, t.tm_mon), GL_ERR_BADMONTH) ||
            !glft_check(f, glft_mday_ok(t, true), GL_ERR_BADDAY) || !glft_check(f, glft_year_ok(t), GL_ERR_BADYEAR))
            return false;
        return glft_slashdate(f, t, alt(-1));
    case 'd': return glft_check(f, glft_mday_ok(t, date), GL_ERR_BADDAY) && glft_altnum(f, d, t.tm_mday, 2);
    case 'e': {
        if (!glft_check(f, glft_mday_ok(t, true), GL_ERR_BADDAY))
            return false;
        if (f.measuring) {
            glft_add(f, 10, 10);
            return glft_altnum(f, d, t.tm_mday, -1);
        }
        int32_t spaces = glft_alt_places(loc, 31) - glft_alt_places(loc, std::max(t.tm_mday, 0));
        for (int32_t i = 0; i < spaces; i++)
            if (!glft_put(f, ' '))
                return false;
        return glft_altnum(f, d, t.tm_mday, -1);
    }
    case 'H': return glft_check(f, t.tm_hour >= 0 && t.tm_hour <= 23, GL_ERR_BADHOUR) && glft_altnum(f, d, t.tm_hour, 2);
    case 'I':
        return glft_check(f, t.tm_hour >= 0 && t.tm_hour <= 23, GL_ERR_BADHOUR) &&
               glft_altnum(f, d, glft_hour12(t.tm_hour), 2);
    case 'j':
        return glft_check(f, t.tm_yday >= 0 && t.tm_yday <= 365, GL_ERR_BADYDAY) &&
               glft_altnum(f, d, t.tm_yday + 1, 3);
    case 'm': return glft_check(f, glft_month_ok(loc, t.tm_mon), GL_ERR_BADMONTH) && glft_altnum(f, d, t.tm_mon + 1, 2);
    case 'M': return glft_check(f, t.tm_min >= 0 && t.tm_min <= 59, GL_ERR_BADMIN) && glft_altnum(f, d, t.tm_min, 2);
    case 'S': return glft_check(f, t.tm_sec >= 0 && t.tm_sec <= 60, GL_ERR_BADSEC) && glft_altnum(f, d, t.tm_sec, 2);
    case 'R':
        if (!glft_check(f, t.tm_hour >= 0 && t.tm_hour <= 23, GL_ERR_BADHOUR) ||
            !glft_check(f, t.tm_min >= 0 && t.tm_min <= 59, GL_ERR_BADMIN))
            return false;
        return glft_clock(f, t, false, alt(-1));
    case 'T':
        if (!glft_check(f, t.tm_sec >= 0 && t.tm_sec <= 60, GL_ERR_BADSEC) ||
            !glft_check(f, t.tm_min >= 0 && t.tm_min <= 59, GL_ERR_BADMIN) ||
            !glft_check(f, t.tm_hour >= 0 && t.tm_hour <= 23, GL_ERR_BADHOUR))
            return false;
        return glft_clock(f, t, true, alt(-1));
    case 'u':
    case 'w':
        return glft_check(f, t.tm_wday >= 0 && t.tm_wday <= 6, GL_ERR_BADWDAY) &&
               glft_altnum(f, d, c == 'u' && t.tm_wday == 0 ? 7 : t.tm_wday, 2);
    case 'y': {
        if (glft_has_eras(loc)) {
            const GlEra *era = nullptr;
            if (!glft_era(f, t, false, &era))
                return false;
            return glft_altnum(f, d, era == nullptr ? 0 : _gl_era_year(era, t.tm_mday, t.tm_mon + 1, t.tm_year + 1900), 2);
        }
        return glft_check(f, glft_year_ok(t), GL_ERR_BADYEAR) && glft_altnum(f, d, glft_mod100(year), 2);
    }
    default: return glft_fail(f, GL_ERR_BADCONV);
    }
}

template <class F, class O> bool glft_input_form(Glft<O> &f, GlftDir &d, const F *&p, const GlCalTm &t)
{
    gl_wchar_t c = *p;
    if (c != 0)
        p++;
    int64_t year = int64_t{t.tm_year} + 1900;
    switch (c) {
    case 'y': return glft_number(f, d, glft_mod100(year), 2, 99);
    case 'Y':
        return glft_check(f, glft_year_ok(t), GL_ERR_BADYEAR) && glft_number(f, d, year < 0 ? -year : year, 4, 9999);
    case 'F':
        return glft_fdigit(f, d, p, 2) &&
               glft_check(f, t.tm_usec >= 0 && t.tm_usec <= 999999, GL_ERR_BADUSEC) &&
               glft_fraction(f, d, std::clamp(t.tm_usec, 0, 999999), d.prec, true);
    default: return glft_fail(f, GL_ERR_BADCONV);
    }
}

template <class F, class O> bool glft_walk(Glft<O> &f, const F *fmt, const GlCalTm &t, int depth, bool date)
{
    GlLocale *loc = f.loc;
    for (const F *p = fmt; *p != 0;) {
        if (*p != '%') {
            if (!glft_put(f, *p++))
                return false;
            continue;
        }
        p++;
        GlftDir d;
        // A directive letter straight after the '%' has no modifiers to scan: the
        // defaults of GlftDir are what the scanner would leave.
        bool bare = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
        if (!bare) {
            const gl_wchar_t *w = glfmt::wide_at(f.fmt_bytes, p);
            const gl_wchar_t *q = w;
            if (_gl_scan_format_modifiers(loc, &q, &d.just, &d.pad, &d.width, &d.prec, &d.flags, nullptr, nullptr) != 0)
                return false;
            p += q - w;
        }
        gl_wchar_t c = *p;
        bool skipped = false;
        if ((c == 'E' && !glft_has_eras(loc)) || (c == 'O' && !glft_has_alt(loc))) {
            c = *++p;
            skipped = true;
        }
        if (c == 0 || (skipped && (c == 'E' || c == 'O')))
            return glft_fail(f, GL_ERR_BADCONV);
        p++;
        bool ok;
        switch (c) {
        case 'E': ok = glft_era_form(f, d, p, t, depth); break;
        case 'O': ok = glft_alt_form(f, d, p, t, date); break;
        case 'i': ok = glft_input_form(f, d, p, t); break;
        default: ok = glft_plain(f, d, c, p, t, depth, date); break;
        }
        if (!ok)
            return false;
    }
    return true;
}

int32_t glft_bytes(GlLocale *loc, const unsigned char *s)
{
    if (s == nullptr)
        return 0;
    if (gl_mb_loc_min(loc) <= 1)
        return static_cast<int32_t>(strlen(reinterpret_cast<const char *>(s)));
    return std::max(gl_mbsbytes(loc, s), 0);
}

void glft_measure_list(GlLocale *loc, GlftMeasure &m, int item, unsigned char *const *s, gl_wchar_t *const *w,
                       int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        if (s != nullptr)
            m.bytes[item] = std::max(m.bytes[item], glft_bytes(loc, s[i]));
        if (w != nullptr && w[i] != nullptr)
            m.chars[item] = std::max(m.chars[item], glfmt::wlen(w[i]));
        else if (s != nullptr && s[i] != nullptr) // no wide form: a character takes a byte at least
            m.chars[item] = std::max(m.chars[item], glft_bytes(loc, s[i]));
    }
}

void glft_measure_record(GlLocale *loc, GlftMeasure &m)
{
    GlTimeCat &t = loc->time;
    glft_measure_list(loc, m, 1, t.day, t.wday, 7);
    glft_measure_list(loc, m, 2, t.abday, t.wabday, 7);
    glft_measure_list(loc, m, 3, t.mon.s, t.mon.w, t.mon.count);
    glft_measure_list(loc, m, 4, t.abmon.s, t.abmon.w, t.abmon.count);
    for (int32_t i = 0; t.eras != nullptr && i < t.era_count; i++) {
        glft_measure_list(loc, m, 5, &t.eras[i].name, nullptr, 1);
        glft_measure_list(loc, m, 6, &t.eras[i].name2, nullptr, 1);
    }
    glft_measure_list(loc, m, 7, t.alt_digits.s, t.alt_digits.w, t.alt_digits.count);
    unsigned char *ampm[2] = {t.am, t.pm};
    gl_wchar_t *wampm[2] = {t.wam, t.wpm};
    glft_measure_list(loc, m, 8, ampm, wampm, 2);
}

// The worker: true on success with *written characters (writing) or the counters
// (measuring).
template <class F, class O>
bool glft_run(GlLocale *loc, O *out, int32_t size, const F *fmt, const GlCalTm *tm, int32_t *chars, int32_t *bytes,
              int date, int32_t *written, glfmt::ByteText<GLFT_STACK> *fmt_bytes = nullptr)
{
    *written = 0;
    Glft<O> f{loc, out, size, 0, chars != nullptr || bytes != nullptr};
    f.fmt_bytes = fmt_bytes;
    GlftMeasure mrec;
    if (f.measuring) {
        glft_measure_record(loc, mrec);
        f.mrec = &mrec;
    }
    if (fmt == nullptr)
        return glft_fail(f, GL_ERR_FMTEND);
    if (tm == nullptr || (!f.measuring && (out == nullptr || size < 0)))
        return glft_fail(f, GL_ERR_NULLARG);
    GlCalTm local = *tm;
    if (loc->time.calendar != GL_CAL_GREGORIAN) {
        local = GlCalTm{};
        local.tm_mday = 1;
        // A date outside the calendar is a failure with a cause, not an empty result.
        if (gl_cal_gregorian_to_local(loc, tm, &local) != 0)
            return glft_fail(f, GL_ERR_BADYEAR);
    }
    if (!glft_walk(f, fmt, local, 0, date != 0))
        return false;
    if (f.measuring) {
        auto clamp = [](int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)); };
        if (chars != nullptr)
            *chars = clamp(f.mchars);
        if (bytes != nullptr)
            *bytes = clamp(f.mbytes);
        return true;
    }
    if (int64_t{f.count} + 1 > size)
        return glft_fail(f, GL_ERR_BUFFULL);
    *f.out = 0;
    *written = f.count;
    return true;
}

bool glft_mb(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt, const GlCalTm *tm,
             int32_t *chars, int32_t *bytes, int date, int32_t *result)
{
    *result = 0;
    if (fmt == nullptr)
        return true;
    bool measuring = chars != nullptr || bytes != nullptr;
    if (!measuring && glfmt::bytes_are_chars(loc) && gl_mb_loc_min(loc) == 1) {
        // The characters are the bytes: the format is read and the text written in
        // place, into a buffer of the caller's size that is copied out on success.
        if (out == nullptr) {
            _gl_set_errno(loc, GL_ERR_NULLARG);
            return false;
        }
        unsigned char stack[GLFT_STACK];
        std::vector<unsigned char> heap;
        unsigned char *work = stack;
        if (size > GLFT_STACK) {
            heap.assign(static_cast<size_t>(size) + 1, 0);
            work = heap.data();
        }
        glfmt::ByteText<GLFT_STACK> fmt_bytes;
        fmt_bytes.start = fmt;
        int32_t n = 0;
        if (!glft_run(loc, work, size, fmt, tm, nullptr, nullptr, date, &n, &fmt_bytes))
            return false;
        memcpy(out, work, static_cast<size_t>(n) + 1);
        *result = n;
        return true;
    }
    glfmt::WideText<GLFT_STACK> wfmt;
    if (!wfmt.convert(loc, fmt)) {
        *result = -1;
        return false;
    }
    if (!measuring && out == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return false;
    }
    gl_wchar_t stack[GLFT_STACK];
    std::vector<gl_wchar_t> heap;
    gl_wchar_t *work = stack;
    if (!measuring && size > GLFT_STACK) {
        heap.assign(static_cast<size_t>(size) + 1, 0);
        work = heap.data();
    }
    int32_t n = 0;
    if (!glft_run(loc, measuring ? static_cast<gl_wchar_t *>(nullptr) : work, size, wfmt.p, tm, chars, bytes, date, &n))
        return false;
    if (measuring)
        return true;
    int32_t got = _gl_get_mbstring(loc, out, work, size);
    if (got < 0)
        return false;
    *result = got;
    return true;
}

} // namespace

extern "C" int32_t gl_wcsftime1(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *fmt,
                                const GlCalTm *tm, int32_t *chars, int32_t *bytes, int date)
{
    int32_t n = 0;
    glft_run(loc, out, size, fmt, tm, chars, bytes, date, &n);
    return n;
}

extern "C" int32_t gl_mbsftime1(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt,
                                const GlCalTm *tm, int32_t *chars, int32_t *bytes, int date)
{
    int32_t r = 0;
    glft_mb(loc, out, size, fmt, tm, chars, bytes, date, &r);
    return r;
}

namespace {

int32_t glft_mb_entry(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt, const GlTm *tm,
                      int date)
{
    if (tm == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return 0;
    }
    GlCalTm ct;
    _gl_tm_to_caltm(tm, &ct);
    int32_t r = 0;
    bool ok = glft_mb(loc, out, size, fmt, &ct, nullptr, nullptr, date, &r);
    // An empty result is still a string: the caller's buffer gets its terminator.
    if (ok && r == 0 && out != nullptr && size >= gl_mb_loc_min(loc))
        gl_mbsterm(loc, out);
    return r;
}

} // namespace

extern "C" int32_t gl_mbsftime(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt,
                               const GlTm *tm)
{
    return glft_mb_entry(loc, out, size, fmt, tm, 1);
}

extern "C" int32_t gl_mbsfinterval(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt,
                                   const GlTm *tm)
{
    return glft_mb_entry(loc, out, size, fmt, tm, 0);
}

extern "C" int32_t gl_wcsftime(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *fmt, const GlTm *tm)
{
    if (tm == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return 0;
    }
    GlCalTm ct;
    _gl_tm_to_caltm(tm, &ct);
    return gl_wcsftime1(loc, out, size, fmt, &ct, nullptr, nullptr, 1);
}

extern "C" int32_t gl_mbsfmtexpand(GlLocale *loc, int kind, const unsigned char *fmt)
{
    if (kind != 1)
        return -1;
    GlCalTm zero{};
    int32_t chars = 0, bytes = 0, r = 0;
    if (fmt == nullptr || !glft_mb(loc, nullptr, 0, fmt, &zero, &chars, &bytes, 1, &r))
        return -1;
    return bytes;
}

extern "C" int32_t gl_wcsfmtexpand(GlLocale *loc, int kind, const gl_wchar_t *fmt)
{
    if (kind != 1)
        return -1;
    GlCalTm zero{};
    int32_t chars = 0, bytes = 0, n = 0;
    if (!glft_run(loc, static_cast<gl_wchar_t *>(nullptr), 0, fmt, &zero, &chars, &bytes, 1, &n))
        return -1;
    return chars;
}
