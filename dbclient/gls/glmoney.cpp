/*
 * glmoney.cpp - writing and reading money amounts under a locale's monetary category.
 *
 * An amount's digits come from the C library's "%f" of the value (six fraction digits),
 * rounded half up in decimal to the fraction digits asked for. Every text of one amount
 * is held in strings sized from the data; an amount longer than GL_MON_BUF characters
 * (a huge value, a huge precision or width) is refused with error 14.
 */
#define QVD_SRC "dbclient/gls/glmoney"
#include "gls/glmoney.h"

#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glfmtpriv.h"
#include "gls/glnum.h"
#include "gls/glutil.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using glfmt::wstring;

// Layout codes say in which order the parts of an amount stand. Formatting walks them to build the
// text around the number and parsing walks them to consume input, so a change to a code's meaning
// has to be made in both glm_parts and glm_try. The value 0 is left free to end a layout.
enum { GLM_OPEN = 1, GLM_SYMBOL = 2, GLM_NUMBER = 3, GLM_SIGN = 4, GLM_SPACE = 5, GLM_CLOSE = 6 };

// The key of a row is the triple cs, posn, sep; codes holds up to five layout codes and a closing
// 0, which the walking loops rely on to stop.
struct GlmLayoutRow {
    int cs, posn, sep;
    unsigned char codes[6];
};

constexpr GlmLayoutRow GLM_LAYOUTS[] = {
#define GL_MON_LAYOUT(cs, posn, sep, a, b, c, d, e) {cs, posn, sep, {a, b, c, d, e, 0}},
#include "gls/glmonlay.def"
#undef GL_MON_LAYOUT
};

// Finds the layout by a linear search on the exact triple. A triple without a row gives an empty
// layout rather than null: glm_parts then adds nothing around the number, while gl_wcspmon1 tests
// for the empty layout and returns null.
const unsigned char *glm_layout(int32_t cs, int32_t posn, int32_t sep)
{
    static const unsigned char empty[1] = {0};
    for (const auto &r : GLM_LAYOUTS)
        if (r.cs == cs && r.posn == posn && r.sep == sep)
            return r.codes;
    return empty;
}

// The wide form is null when a category string did not convert; it is treated here as an empty
// string so that callers can append or measure it without a test.
const gl_wchar_t *glm_str(const gl_wchar_t *w)
{
    static const gl_wchar_t empty[] = {0};
    return w != nullptr ? w : empty;
}

int glm_fail(GlLocale *loc, int32_t err)
{
    _gl_set_errno(loc, err);
    return -1;
}

int32_t glm_width(GlLocale *loc, const wstring &s)
{
    return glfmt::width(loc, s.c_str(), static_cast<int32_t>(s.size()));
}

// Separators that n integer digits carry under the monetary grouping.
int32_t glm_seps(GlLocale *loc, int32_t n)
{
    glfmt::Groups g{&loc->cat.mon.mon_grouping, false};
    int32_t seps = 0;
    // A separator is counted only while digits remain beyond the current group. With groups of
    // three, 7 digits go 7, 4, 1 and give 2 separators, while exactly 3 digits give none. A size
    // of 0 or less ends the grouping.
    for (int32_t size = g.size(); size > 0 && n > size; size = g.size()) {
        n -= size;
        seps++;
        g.next();
    }
    return seps;
}

struct Directive {
    gl_wchar_t fill = ' ';
    bool group = true, plus = false, symbol = true, left = false;
    // The value -1 marks a precision the directive did not give, which differs from an explicit 0:
    // ".0" asks for no fraction, a missing one takes the locale's digits.
    int32_t width = 0, lprec = -1, rprec = -1;
    // These two have no default; gl_wcsfmon1 fills them from the locale before it reads the flags,
    // since "+" and "(" modify them.
    int32_t p_posn, n_posn;
};

// The text of the amount's parts for one sign's layout: before the number, after it.
struct Parts {
    wstring before, after;
};

// Collects the text on each side of the number by switching from before to after when the number's
// code is met. The number itself is not added, so the caller can pad either side first.
Parts glm_parts(GlLocale *loc, const unsigned char *layout, const wstring &symbol, const wstring &sign,
                bool number_starts_blank)
{
    Parts p;
    bool seen_number = false;
    for (const unsigned char *c = layout; *c != 0; c++) {
        wstring &t = seen_number ? p.after : p.before;
        switch (*c) {
        case GLM_OPEN: t.push_back('('); break;
        case GLM_CLOSE: t.push_back(')'); break;
        case GLM_SYMBOL: t += symbol; break;
        case GLM_SIGN: t += sign; break;
        case GLM_SPACE:
            // A blank fill in front of the digits already separates them from the symbol or sign,
            // so the layout's own space is dropped there.
            if (!(c[1] == GLM_NUMBER && number_starts_blank))
                t.push_back(' ');
            break;
        case GLM_NUMBER: seen_number = true; break;
        default: break;
        }
    }
    (void)loc;
    return p;
}

// Formats one amount into `amount`; false with the error set.
bool glm_amount(GlLocale *loc, const Directive &d, bool international, double value, wstring &amount)
{
    const GlMonetaryCat &m = loc->cat.mon;
    // An explicit right precision wins; otherwise conv[0] serves the international format and
    // conv[1] the local one. An unset or negative count falls back to 2.
    int32_t frac = d.rprec >= 0 ? d.rprec : m.conv[international ? 0 : 1];
    if (frac == -1 || frac == GL_UNSET_CONV || frac < 0)
        frac = 2;
    if (frac > GL_MON_BUF || !isfinite(value)) {
        _gl_set_errno(loc, GL_ERR_BUFFULL);
        return false;
    }
    // The sign is taken from the value and not from the printed text, so -0.0 counts as positive;
    // its printed minus is removed below.
    bool negative = value < 0.0 || isnan(value);
    char buf[512];
    int n = snprintf(buf, sizeof buf, "%f", value);
    if (n < 0 || n >= static_cast<int>(sizeof buf) || n > GL_MON_BUF) {
        _gl_set_errno(loc, GL_ERR_BUFFULL);
        return false;
    }
    std::string text(buf, static_cast<size_t>(n));
    if (!text.empty() && text[0] == '-')
        text.erase(0, 1);
    size_t dot = text.find('.');
    std::string ints = text.substr(0, dot);
    std::string fr = dot == std::string::npos ? "" : text.substr(dot + 1);
    // Keeps one digit more than asked for, padding with zeros when the precision goes beyond the
    // six printed digits. That extra digit alone decides the rounding. For 1.005 with two digits,
    // "005000" becomes "005", the 5 rounds up, and the result is 1.01.
    fr.resize(static_cast<size_t>(frac) + 1, '0');
    bool up = fr.back() >= '5';
    fr.pop_back();
    if (up) {
        // Integer and fraction digits are joined so that a carry can cross the decimal point. Each
        // 9 turns to 0 and passes the carry left; the first other digit takes it and ends the
        // loop.
        std::string all = ints + fr;
        size_t i = all.size();
        while (i > 0) {
            i--;
            if (all[i] == '9') {
                all[i] = '0';
                continue;
            }
            all[i]++;
            break;
        }
        // A leading 0 at index 0 after the loop means the carry ran off the front, as an
        // incremented digit is at least 1. For 9.999 with two digits, "999" becomes "000" and then
        // "1000".
        if (i == 0 && all[0] == '0')
            all.insert(all.begin(), '1');
        // The split is measured from the right because the fraction keeps its length, so a digit
        // gained by the carry goes to the integer part: "1000" splits into "10" and "00".
        ints = all.substr(0, all.size() - fr.size());
        fr = all.substr(all.size() - fr.size());
    }
    // The number text: fill, grouped integer digits, decimal point, fraction.
    wstring digits(ints.begin(), ints.end());
    const gl_wchar_t *sep = glm_str(m.mon_thousands_sep.w);
    int32_t seplen = glfmt::wlen(sep);
    if (d.group && seplen > 0) {
        glfmt::Groups g{&m.mon_grouping, false};
        // Groups are counted from the decimal point leftwards, so the text is built reversed and
        // turned round at the end. The separator is pushed back to front for the same reason, or
        // one of several characters would come out mirrored.
        wstring rev;
        int32_t size = g.size(), in_group = 0;
        for (size_t i = digits.size(); i-- > 0;) {
            // The separator is written when a further digit follows a full group, which keeps it
            // from ever leading the number: with groups of three, 123 stays bare and 1234 becomes
            // 1, separator, 234.
            if (size > 0 && in_group == size) {
                for (int32_t k = seplen - 1; k >= 0; k--)
                    rev.push_back(sep[k]);
                g.next();
                size = g.size();
                in_group = 0;
            }
            rev.push_back(digits[i]);
            in_group++;
        }
        digits.assign(rev.rbegin(), rev.rend());
    }
    wstring number;
    if (d.lprec > 0) {
        if (d.lprec > GL_MON_BUF) {
            _gl_set_errno(loc, GL_ERR_BUFFULL);
            return false;
        }
        // The left precision counts digits, so the separators that many digits would carry are
        // added to the room. With precision 5, groups of three and a one-character separator, the
        // room is 6, and the value 12 gets 4 fill characters. Longer numbers are not cut.
        int32_t seps_room = d.group && seplen > 0 ? glm_seps(loc, d.lprec) * seplen : 0;
        int32_t room = d.lprec + seps_room;
        int32_t have = static_cast<int32_t>(digits.size());
        if (room > have)
            number.assign(static_cast<size_t>(room - have), d.fill);
    }
    number += digits;
    if (frac > 0) {
        number += glm_str(m.mon_decimal_point.w);
        number.append(fr.begin(), fr.end());
    }
    wstring symbol = d.symbol ? wstring(glm_str(international ? m.int_curr_symbol.w : m.currency_symbol.w)) : wstring();
    wstring neg_sign = glm_str(m.negative_sign.w);
    wstring pos_sign = d.plus ? wstring(glm_str(m.positive_sign.w)) : wstring();
    const unsigned char *pl = glm_layout(m.conv[2], d.p_posn, m.conv[3]);
    const unsigned char *nl = glm_layout(m.conv[4], d.n_posn, m.conv[5]);
    // Both layouts share the same number text, so one test of its first character serves the two
    // calls of glm_parts.
    bool blank = !number.empty() && glfmt::is_blank(loc, number[0]);
    Parts pp = glm_parts(loc, pl, symbol, pos_sign, blank);
    Parts np = glm_parts(loc, nl, symbol, neg_sign, blank);
    Parts &mine = negative ? np : pp;
    // With a left precision, positive and negative amounts must line up in a column. This is why
    // both sets of parts are built although one is written: each side is padded to the wider of
    // the two. If the texts before the number are "$" and "-$", the positive amount gets one blank
    // before its "$".
    if (d.lprec > 0) {
        int32_t wb = std::max(glm_width(loc, pp.before), glm_width(loc, np.before));
        int32_t wa = std::max(glm_width(loc, pp.after), glm_width(loc, np.after));
        int32_t b = glm_width(loc, mine.before), a = glm_width(loc, mine.after);
        mine.before.insert(0, static_cast<size_t>(wb - b), ' ');
        mine.after.append(static_cast<size_t>(wa - a), ' ');
    }
    amount = mine.before + number + mine.after;
    if (amount.size() > GL_MON_BUF) {
        _gl_set_errno(loc, GL_ERR_BUFFULL);
        return false;
    }
    int32_t w = glm_width(loc, amount);
    if (d.width > w) {
        // The limit is tested before the padding is allocated, so a huge width in the format is
        // refused without building a huge string.
        if (d.width > GL_MON_BUF) {
            _gl_set_errno(loc, GL_ERR_BUFFULL);
            return false;
        }
        wstring pad(static_cast<size_t>(d.width - w), ' ');
        amount = d.left ? amount + pad : pad + amount;
    }
    return true;
}

// Reads a decimal number and moves the caller's pointer past it. All digits are consumed, but the
// value is held at 1000000, so a long digit run cannot overflow. Without digits it returns 0 and
// leaves the pointer alone.
int32_t glm_int(const gl_wchar_t **f)
{
    int64_t v = 0;
    while (**f >= '0' && **f <= '9')
        v = std::min<int64_t>(v * 10 + (*(*f)++ - '0'), 1000000);
    return static_cast<int32_t>(v);
}

} // namespace

// Copies literal text and has glm_amount build each directive's text, which is copied only once it
// is known to fit. Returns the number of wide characters written without the terminator, or -1
// with the error set; after a failure the output may hold an unterminated beginning.
extern "C" int32_t gl_wcsfmon1(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *fmt, GlVaList *args)
{
    if (out == nullptr || fmt == nullptr || size <= 0)
        return glm_fail(loc, size <= 0 ? GL_ERR_BUFFULL : GL_ERR_NULLARG);
    // Starts at 1 to reserve the terminator, so every size test below already includes it: a
    // five-character result needs a size of 6.
    int32_t count = 1;
    gl_wchar_t *o = out;
    const GlMonetaryCat &m = loc->cat.mon;
    for (const gl_wchar_t *f = fmt; *f != 0;) {
        if (*f != '%' || f[1] == '%') {
            if (count + 1 > size)
                return glm_fail(loc, GL_ERR_BUFFULL);
            *o++ = *f;
            count++;
            f += *f == '%' ? 2 : 1;
            continue;
        }
        f++;
        Directive d;
        d.p_posn = m.conv[6];
        d.n_posn = m.conv[7];
        // Flags may come in any order and may repeat. Order matters for the negative sign
        // position: "+(" ends with 0, whereas "(+" ends with 1, because "+" replaces a 0 it finds.
        for (bool more = true; more;) {
            switch (*f) {
            case '=':
                // The fill character is taken as it stands, even if it is a digit or another flag.
                // A format ending right after "=" is refused, as skipping two characters would
                // step over its terminator.
                if (f[1] == 0)
                    return glm_fail(loc, GL_ERR_MONCONV);
                d.fill = f[1];
                f += 2;
                break;
            case '^': d.group = false; f++; break;
            case '+':
                d.plus = true;
                // Position 0 stands for parentheses in place of a sign, so a request for signs
                // moves it to 1.
                if (d.p_posn == 0)
                    d.p_posn = 1;
                if (d.n_posn == 0)
                    d.n_posn = 1;
                f++;
                break;
            case '(': d.n_posn = 0; f++; break;
            case '!': d.symbol = false; f++; break;
            case '-': d.left = true; f++; break;
            default: more = false; break;
            }
        }
        d.width = glm_int(&f);
        if (*f == '#') {
            f++;
            d.lprec = glm_int(&f);
        }
        if (*f == '.') {
            f++;
            d.rprec = glm_int(&f);
        }
        if (*f != 'i' && *f != 'n')
            return glm_fail(loc, GL_ERR_MONCONV);
        bool international = *f++ == 'i';
        double v = va_arg(args->ap, double);
        wstring amount;
        if (!glm_amount(loc, d, international, v, amount))
            return -1;
        // The sum is formed in 64 bits so that it cannot wrap around before it is compared with
        // the size.
        if (static_cast<int64_t>(count) + static_cast<int64_t>(amount.size()) > size)
            return glm_fail(loc, GL_ERR_BUFFULL);
        for (gl_wchar_t c : amount)
            *o++ = c;
        count += static_cast<int32_t>(amount.size());
    }
    *o = 0;
    return count - 1;
}

extern "C" int32_t gl_wcsfmon(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *fmt, ...)
{
    GlVaList a;
    va_start(a.ap, fmt);
    int32_t r = gl_wcsfmon1(loc, out, size, fmt, &a);
    va_end(a.ap);
    return r;
}

extern "C" int32_t gl_mbsfmon(GlLocale *loc, unsigned char *out, int32_t size, const unsigned char *fmt, ...)
{
    if (out == nullptr || fmt == nullptr || size <= 0)
        return glm_fail(loc, size <= 0 ? GL_ERR_BUFFULL : GL_ERR_NULLARG);
    wstring wfmt;
    if (!glfmt::widen(loc, fmt, wfmt))
        return -1;
    // The amount is formatted as wide text first and then converted, so size limits the wide
    // characters, terminator included, before the same size is passed to the conversion.
    std::vector<gl_wchar_t> work(static_cast<size_t>(size) + 1);
    GlVaList a;
    va_start(a.ap, fmt);
    int32_t r = gl_wcsfmon1(loc, work.data(), size, wfmt.c_str(), &a);
    va_end(a.ap);
    if (r < 0)
        return -1;
    return _gl_get_mbstring(loc, out, work.data(), size);
}

namespace {

// The value is the number as read, before any negation for the negative layout. The used count is
// in wide characters from the start of the field, so the caller can apply it to the original input
// even when the field was a copy.
struct Match {
    bool ok = false;
    double value = 0.0;
    int32_t used = 0;
};

// Tries one layout against the field without changing the caller's position, so several layouts
// can be tried on the same text. The symbol is optional; a nonempty sign, parentheses and spaces
// are required unless the input ends after the number.
Match glm_try(GlLocale *loc, const unsigned char *layout, const gl_wchar_t *field, const gl_wchar_t *symbol,
              const gl_wchar_t *sign, bool grouping)
{
    Match r;
    const gl_wchar_t *p = field;
    bool have_number = false;
    for (const unsigned char *c = layout; *c != 0; c++) {
        // Input that ends once the number is read satisfies the rest of the layout, so a trailing
        // symbol, space or sign may be missing.
        if (*p == 0 && have_number)
            break;
        switch (*c) {
        case GLM_OPEN:
        case GLM_CLOSE:
            if (*p != (*c == GLM_OPEN ? '(' : ')'))
                return r;
            p++;
            break;
        case GLM_SYMBOL: p += glfmt::match(p, symbol); break;
        case GLM_SIGN: {
            int32_t k = glfmt::match(p, sign);
            // A null or empty sign demands nothing. The last attempt in gl_wcspmon1 passes null to
            // read an amount whose sign text is absent.
            if (k == 0 && sign != nullptr && sign[0] != 0)
                return r;
            p += k;
            break;
        }
        case GLM_SPACE:
            if (!glfmt::is_space(loc, *p))
                return r;
            p++;
            break;
        case GLM_NUMBER: {
            gl_wchar_t *end = nullptr;
            // The error number is saved and put back because a failed trial is normal here:
            // another layout may still match, and the caller sets the error when none does.
            int32_t e = loc->err;
            double v = gl_wcstod_num_mon(loc, p, &end, grouping ? 1 : 0, 1);
            loc->err = e;
            if (end == nullptr || end == p)
                return r;
            r.value = v;
            p = end;
            have_number = true;
            break;
        }
        default: break;
        }
    }
    r.ok = have_number;
    r.used = static_cast<int32_t>(p - field);
    return r;
}

} // namespace

// Reads amounts by trying the positive and the negative layout on the same text and choosing
// between the results. Returns the position after the consumed input, or null on failure; values
// stored by earlier directives stay stored.
extern "C" const gl_wchar_t *gl_wcspmon1(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *fmt, GlVaList *args)
{
    if (in == nullptr || fmt == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return nullptr;
    }
    const GlMonetaryCat &m = loc->cat.mon;
    const gl_wchar_t *p = in;
    for (const gl_wchar_t *f = fmt; *f != 0;) {
        // A run of space in the format matches any run in the input, including none.
        if (glfmt::is_space(loc, *f)) {
            while (glfmt::is_space(loc, *f))
                f++;
            while (glfmt::is_space(loc, *p))
                p++;
            continue;
        }
        if (*f != '%' || f[1] == '%') {
            // At the end of the input *p is 0 and differs from the format character, so this test
            // also keeps the pointer from passing the terminator.
            if (*p != *f) {
                _gl_set_errno(loc, GL_ERR_BADCONV);
                return nullptr;
            }
            p++;
            f += *f == '%' ? 2 : 1;
            continue;
        }
        f++;
        int32_t just = 1, width = 0, prec = -1, pos = 0;
        gl_wchar_t pad = ' ';
        GlFormatFlags flags = 0;
        if (_gl_scan_format_modifiers(loc, &f, &just, &pad, &width, &prec, &flags, &pos, nullptr) != 0)
            return nullptr;
        if (*f != 'i' && *f != 'n') {
            _gl_set_errno(loc, GL_ERR_BADCONV);
            return nullptr;
        }
        bool international = *f++ == 'i';
        if ((flags & (GL_FMT_LEFT | GL_FMT_ZERO)) == 0)
            while (glfmt::is_space(loc, *p))
                p++;
        const unsigned char *pl = glm_layout(m.conv[2], m.conv[6], m.conv[3]);
        const unsigned char *nl = glm_layout(m.conv[4], m.conv[7], m.conv[5]);
        if (pl[0] == 0 || nl[0] == 0)
            return nullptr;
        wstring field;
        const gl_wchar_t *start = p;
        // A width limits the field by display width, so the text is copied up to the last
        // character that still fits, and the trials run on the copy. The string has to live until
        // they are done because start points into it. A width of 0 leaves the input unlimited.
        if (width > 0) {
            int32_t w = 0;
            for (const gl_wchar_t *q = p; *q != 0; q++) {
                int32_t cw = glfmt::width(loc, *q);
                if (w + cw > width)
                    break;
                w += cw;
                field.push_back(*q);
            }
            start = field.c_str();
        }
        const gl_wchar_t *symbol = glm_str(international ? m.int_curr_symbol.w : m.currency_symbol.w);
        bool grouping = (flags & GL_FMT_GROUP) != 0;
        Match pm = glm_try(loc, pl, start, symbol, m.positive_sign.w, grouping);
        Match nm = glm_try(loc, nl, start, symbol, m.negative_sign.w, grouping);
        Match chosen;
        bool negate = false;
        // Neither sign gave a usable result, so the positive layout is tried once more without
        // asking for a sign. A negative number is refused here.
        if ((pm.ok && pm.value < 0.0 && nm.ok && nm.value < 0.0) || (!pm.ok && !nm.ok)) {
            chosen = glm_try(loc, pl, start, symbol, nullptr, grouping);
            if (!chosen.ok || chosen.value < 0.0) {
                _gl_set_errno(loc, GL_ERR_BADBASE);
                return nullptr;
            }
        } else if (pm.ok && nm.ok && pm.value >= 0.0 && nm.value >= 0.0) {
            // Both layouts fit, so the one that explains more input wins. With an empty positive
            // sign and a trailing "-" as the negative one, "5-" uses 1 character as positive and 2
            // as negative, giving -5. Plain "5" is a tie, as the missing sign at the end is
            // accepted, and a tie goes to positive.
            if (nm.used > pm.used) {
                chosen = nm;
                negate = true;
            } else {
                chosen = pm;
            }
        } else if (pm.ok && (!nm.ok || nm.value < 0.0)) {
            chosen = pm;
        } else {
            // Reached when the negative layout alone matched, or when the positive trial read a
            // negative number and the negative trial did not. For "-5", a positive trial that
            // yields -5 loses to a negative trial that takes "-" as its sign and reads 5, which is
            // then negated.
            chosen = nm;
            negate = true;
        }
        double *dst = va_arg(args->ap, double *);
        // The argument is consumed even when it is null, which skips the amount but keeps later
        // directives paired with their own pointers.
        if (dst != nullptr)
            *dst = negate ? -chosen.value : chosen.value;
        p += chosen.used;
    }
    return p;
}

extern "C" const gl_wchar_t *gl_wcspmon(GlLocale *loc, const gl_wchar_t *in, const gl_wchar_t *fmt, ...)
{
    GlVaList a;
    va_start(a.ap, fmt);
    const gl_wchar_t *r = gl_wcspmon1(loc, in, fmt, &a);
    va_end(a.ap);
    return r;
}

// Parses a wide copy of the input, then translates the end position back, because the result has
// to point into the caller's bytes and not into the local copy.
extern "C" const unsigned char *gl_mbspmon(GlLocale *loc, const unsigned char *in, const unsigned char *fmt, ...)
{
    wstring win, wfmt;
    if (!glfmt::widen(loc, in, win) || !glfmt::widen(loc, fmt, wfmt))
        return nullptr;
    GlVaList a;
    va_start(a.ap, fmt);
    const gl_wchar_t *r = gl_wcspmon1(loc, win.c_str(), wfmt.c_str(), &a);
    va_end(a.ap);
    if (r == nullptr)
        return nullptr;
    const unsigned char *p = in;
    // Steps one multibyte character for each wide character consumed, which relies on the widened
    // text having one wide character per input character.
    for (const gl_wchar_t *w = win.c_str(); w < r; w++) {
        p = loc->single_byte ? p + 1 : gl_full_mbsnext(loc, p);
        if (p == nullptr)
            return nullptr;
    }
    return p;
}

// Tests whether w begins with the text of mb and returns the length of that text in wide
// characters, or -1. Whatever follows in w is ignored: "USD 5" against "USD" gives 3. An empty mb
// gives 0, so callers must tell 0 from a failure.
extern "C" int32_t _gl_compare_wc_to_mb(GlLocale *loc, const gl_wchar_t *w, const unsigned char *mb)
{
    wstring wm;
    if (w == nullptr || !glfmt::widen(loc, mb, wm))
        return -1;
    for (size_t i = 0; i < wm.size(); i++)
        if (w[i] != wm[i])
            return -1;
    return static_cast<int32_t>(wm.size());
}
