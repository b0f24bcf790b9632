/*
 * glsbcoll.cpp - collation of single-byte locales by walking bytes, and the Thai
 * comparison and sort key over the single-byte Thai code set.
 *
 * The four byte walks differ only in what one unit is: a byte (back), a collating
 * element starting at a flagged byte (elem), the characters of an expansion (exp), or
 * both (exp_elem, expansions first). Expansions are walked straight from the locale's
 * table, so their length is not bounded by a work buffer.
 */
#define QVD_SRC "dbclient/gls/glsbcoll"
#include "gls/glcollate.h"

#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glmulti.h"
#include "gls/glutil.h"

#include <string.h>

#include <string>

namespace {

// A character carrying this weight adds nothing at the level being walked; next() steps over it,
// so two strings that differ only in such characters tie there.
constexpr uint16_t GLS_IGNORE = 1;
constexpr uint16_t GLS_TIE = 0x8000;
// Drops the top two bits, GLS_TIE among them, before weights are ordered: 0x8005 and 0x0005 both
// compare as 5.
constexpr uint16_t GLS_MASK = 0x3fff;

// Bit flags, not plain choices: GLS_EXP | GLS_ELEM asks for both, and GLS_BYTE is the absence of
// either.
enum GlsUnits { GLS_BYTE = 0, GLS_ELEM = 1, GLS_EXP = 2 };

bool gls_index(const GlCollCat &cc, uint32_t c, uint16_t *idx)
{
    return _gl_coll_index(&cc, c, idx) != 0;
}

// Yields one string's weights at one level, a call at a time. It borrows the category and the
// string, so both must outlive it.
struct GlsWalk {
    const GlCollCat *cc;
    int level;
    int units;
    const unsigned char *s;
    int32_t n;
    int32_t pos;
    int32_t step;
    // Expansion being drained, or null. It points into the locale's table, and pos has already
    // moved past the byte that started it.
    const GlCollExpansion *exp = nullptr;
    int32_t exp_pos = 0;
    // Code behind the last weight returned, used to break ties: the byte itself, the first byte of
    // a matched element, or the low byte of an expansion character.
    uint32_t code = 0;

    GlsWalk(const GlCollCat &c, int l, int u, const unsigned char *str, int32_t len, int32_t dir)
        : cc(&c), level(l), units(u), s(str), n(len), step(dir)
    {
        pos = dir > 0 ? 0 : n - 1;
    }

    // A pending expansion counts as more input even when pos has run off the string, as happens
    // when the last byte expands.
    bool more() const { return exp != nullptr || (pos >= 0 && pos < n); }

    // The next weight other than 1; false when the string has no more.
    bool next(uint16_t *w)
    {
        const uint16_t *weights = cc->weights[level];
        while (more()) {
            uint16_t idx;
            if (exp != nullptr) {
                uint32_t c = exp->chars[exp_pos++];
                if (exp_pos >= exp->count)
                    exp = nullptr;
                // A character without an index is skipped, like an ignored one. Expansion
                // characters are looked up directly, so they are never expanded again or matched
                // as elements.
                if (!gls_index(*cc, c, &idx))
                    continue;
                code = c & 0xff;
            } else {
                unsigned char b = s[pos];
                if ((units & GLS_EXP) != 0 && cc->sb_exp[level] != nullptr && cc->sb_exp[level][b] != nullptr) {
                    const GlCollExpansion *x = cc->sb_exp[level][b];
                    pos += step;
                    // An empty expansion makes its byte vanish at this level. It must not be
                    // stored in exp, because the read above takes a character before testing the
                    // count.
                    if (x->count > 0) {
                        exp = x;
                        exp_pos = 0;
                    }
                    continue;
                }
                const GlCollElement *hit = nullptr;
                if ((units & GLS_ELEM) != 0 && cc->elem_start != nullptr && cc->elem_start[b] != 0) {
                    // The first match in table order wins, not the longest, so the order of elems
                    // matters where one element is a prefix of another.
                    for (int32_t e = 0; e < cc->nelem && hit == nullptr; e++) {
                        const GlCollElement &el = cc->elems[e];
                        // Keeps the comparison below inside the string: with 2 bytes left, a
                        // 3-byte element cannot match.
                        if (el.count <= 0 || el.count > n - pos)
                            continue;
                        bool same = true;
                        for (int32_t k = 0; k < el.count && same; k++)
                            same = el.chars[k] == s[pos + k];
                        if (same)
                            hit = &el;
                    }
                }
                code = b;
                if (hit != nullptr) {
                    idx = hit->index;
                    // Elements are consumed forwards whatever step is, which relies on gls_level
                    // giving element walks a step of 1.
                    pos += hit->count;
                } else {
                    pos += step;
                    if (!gls_index(*cc, b, &idx))
                        continue;
                }
            }
            uint16_t x = weights[idx];
            if (x == GLS_IGNORE)
                continue;
            *w = x;
            return true;
        }
        return false;
    }
};

int gls_level(const GlCollCat &cc, int level, int units, const unsigned char *a, int32_t la,
              const unsigned char *b, int32_t lb)
{
    // Only the plain byte walk may run from the end, when bit 0 of the level's flags is clear.
    // Elements and expansions read left to right.
    int32_t dir = (units == GLS_BYTE && (cc.level_flags[level] & 1) == 0) ? -1 : 1;
    GlsWalk wa(cc, level, units, a, la, dir), wb(cc, level, units, b, lb, dir);
    for (;;) {
        uint16_t x = 0, y = 0;
        bool ha = wa.next(&x);
        bool hb = wb.next(&y);
        // Running out first sorts lower, and both running out together is a tie. Ignored
        // characters were already skipped, so a tail made only of them does not make a string
        // longer.
        if (!hb)
            return ha ? 1 : 0;
        if (!ha)
            return -1;
        if ((x & GLS_MASK) != (y & GLS_MASK))
            return (x & GLS_MASK) < (y & GLS_MASK) ? -1 : 1;
        // With equal masked weights, the tie flag lets the codes decide on the spot, before later
        // characters or levels are looked at.
        if ((x & GLS_TIE) != 0 && wa.code != wb.code)
            return wa.code < wb.code ? -1 : 1;
    }
}

int gls_compare(GlLocale *loc, int units, const unsigned char *a, int32_t la, const unsigned char *b, int32_t lb)
{
    if (loc == nullptr)
        return 0;
    // Errors return 0, the same value as equal strings; only the error number set on the locale
    // tells them apart.
    if (a == nullptr || b == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return 0;
    }
    // -1 means NUL-terminated and has to be given for both strings or neither.
    if ((la == -1) != (lb == -1)) {
        _gl_set_errno(loc, GL_ERR_MIXEDLEN);
        return 0;
    }
    if (la == -1) {
        la = static_cast<int32_t>(strlen(reinterpret_cast<const char *>(a)));
        lb = static_cast<int32_t>(strlen(reinterpret_cast<const char *>(b)));
    }
    const GlCollCat &cc = loc->coll_cat;
    if (cc.table == nullptr)
        return 0;
    // Each level walks both strings afresh, and a later level counts only when all earlier ones
    // tie.
    for (int l = 0; l < cc.levels; l++)
        if (int r = gls_level(cc, l, units, a, la, b, lb); r != 0)
            return r;
    return 0;
}

// Thai byte classes.
bool thai_lead(unsigned c) { return c >= 0xe0 && c <= 0xe4; }
bool thai_mark(unsigned c) { return c >= 0xe7 && c <= 0xec; }
// Wider than thai_mark by 0xed and 0xee: the sort key files these two as marks, while thai_compare
// weighs them as ordinary bytes.
bool thai_xfrm_mark(unsigned c) { return c >= 0xe7 && c <= 0xee; }
bool thai_blank(unsigned c) { return c == ' ' || c == '\t'; }

struct ThaiStr {
    const unsigned char *s;
    int32_t n;
    int32_t i = 0;
    bool end() const { return i >= n; }
    // Gives 0 past the end. A counted string may hold a real 0 byte, so callers test end() as
    // well.
    unsigned at(int32_t k) const { return k < n ? s[k] : 0; }
    unsigned cur() const { return at(i); }
    // The first byte after position k that is neither a leading vowel nor a mark.
    unsigned base_after(int32_t k) const
    {
        for (k++; k < n; k++)
            if (!thai_lead(s[k]) && !thai_mark(s[k]))
                return s[k];
        // 0 stands for no base, so a leading vowel with nothing to attach to ranks below any
        // nonzero byte.
        return 0;
    }
    bool nonblank_left() const
    {
        for (int32_t k = i; k < n; k++)
            if (!thai_blank(s[k]))
                return true;
        return false;
    }
};

// Orders by base bytes first and keeps the first mark difference in m as a fallback. Each pass
// either advances a string or returns, so the loop ends.
int thai_compare(const unsigned char *a, int32_t la, const unsigned char *b, int32_t lb)
{
    ThaiStr x{a, la}, y{b, lb};
    int m = 0;
    for (;;) {
        while (!x.end() && !y.end() && x.cur() == y.cur())
            x.i++, y.i++;
        if (x.end() && y.end())
            return m;
        unsigned cx = x.cur(), cy = y.cur();
        // Marks are consumed without deciding. For A1 E8 against A1 E9, m becomes -1 and is
        // returned once both strings end; a later base difference would override it.
        if (!x.end() && thai_mark(cx)) {
            if (!y.end() && thai_mark(cy)) {
                x.i++, y.i++;
                if (m == 0)
                    m = static_cast<int>(cx) - static_cast<int>(cy);
            } else {
                x.i++;
                if (m == 0)
                    m = 1;
            }
            continue;
        }
        if (!y.end() && thai_mark(cy)) {
            y.i++;
            if (m == 0)
                m = -1;
            continue;
        }
        // Trailing spaces and tabs do not count: "ab" against "ab  " falls back to m.
        if (x.end())
            return y.nonblank_left() ? -1 : m;
        if (y.end())
            return x.nonblank_left() ? 1 : m;
        bool lx = thai_lead(cx), ly = thai_lead(cy);
        if (!lx && !ly)
            return static_cast<int>(cx) - static_cast<int>(cy);
        // A leading vowel is stored before its consonant but ranks after it, so the consonants are
        // compared first. A1 against E0 A1 has equal bases and gives -1, the bare consonant first;
        // A2 against E0 A1 gives 1.
        if (ly && !lx) {
            unsigned base = y.base_after(y.i);
            return base == cx ? -1 : static_cast<int>(cx) - static_cast<int>(base);
        }
        if (lx && !ly) {
            unsigned base = x.base_after(x.i);
            return base == cy ? 1 : static_cast<int>(base) - static_cast<int>(cy);
        }
        // Both have leading vowels: the consonants decide, and the vowels only if those match.
        unsigned bx = x.base_after(x.i), by = y.base_after(y.i);
        return bx == by ? static_cast<int>(cx) - static_cast<int>(cy) : static_cast<int>(bx) - static_cast<int>(by);
    }
}

} // namespace

// Defines two entry points per walk: one for NUL-terminated strings, passing -1 for both lengths,
// and one taking explicit lengths.
#define GLS_ENTRY(suffix, units)                                                                            \
    extern "C" int _gl_is_mbscoll_##suffix(GlLocale *loc, const unsigned char *a, const unsigned char *b)  \
    {                                                                                                       \
        return gls_compare(loc, units, a, -1, b, -1);                                                       \
    }                                                                                                       \
    extern "C" int _tqz_gl_is_mbfscoll_##suffix(GlLocale *loc, const unsigned char *a, int32_t la,         \
                                                const unsigned char *b, int32_t lb)                         \
    {                                                                                                       \
        return gls_compare(loc, units, a, la, b, lb);                                                       \
    }
GLS_ENTRY(back, GLS_BYTE)
GLS_ENTRY(elem, GLS_ELEM)
GLS_ENTRY(exp, GLS_EXP)
GLS_ENTRY(exp_elem, GLS_EXP | GLS_ELEM)
#undef GLS_ENTRY

extern "C" int _tqz_gl_thaismoncoll(GlLocale *loc, const unsigned char *a, int32_t la, const unsigned char *b,
                                    int32_t lb)
{
    // The locale serves only for error reporting here and may be null; the order comes from fixed
    // byte ranges, not from its tables.
    if (a == nullptr || b == nullptr) {
        if (loc != nullptr)
            _gl_set_errno(loc, GL_ERR_NULLARG);
        return 0;
    }
    if ((la == -1) != (lb == -1)) {
        if (loc != nullptr)
            _gl_set_errno(loc, GL_ERR_MIXEDLEN);
        return 0;
    }
    if (la == -1) {
        la = static_cast<int32_t>(strlen(reinterpret_cast<const char *>(a)));
        lb = static_cast<int32_t>(strlen(reinterpret_cast<const char *>(b)));
    }
    return thai_compare(a, la, b, lb);
}

extern "C" int _gl_thaismocoll(GlLocale *loc, const unsigned char *a, const unsigned char *b)
{
    return _tqz_gl_thaismoncoll(loc, a, -1, b, -1);
}

// Returns the full key length even when out is null or too small, so a caller can measure first. A
// key that fills the buffer gets no terminator; a shorter one is padded with zeros. For E0 A1 E8
// the key is A1 E0 03 8F and the result 4.
extern "C" int32_t _gl_thaismoxfrm(GlLocale *loc, unsigned char *out, const unsigned char *s, int32_t size)
{
    if (s == nullptr) {
        if (loc != nullptr)
            _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    // The parts grow with the string; the position byte stays within 1-255.
    std::string primary, secondary;
    // Position written before each mark. Starting at 1 keeps zero bytes out of the key.
    unsigned p = 1;
    unsigned held = 0;
    // Saturates instead of wrapping, so marks far into a long string share position 255.
    auto bump = [&p](unsigned by) { p = p + by > 255 ? 255 : p + by; };
    for (const unsigned char *q = s; *q != 0; q++) {
        unsigned c = *q;
        // Holds the vowel back so that it lands after the next base byte. A second leading vowel
        // in a row takes the last branch instead: E0 E1 becomes E1 E0, and p moves on by 2.
        if (thai_lead(c) && held == 0) {
            held = c;
            bump(1);
        } else if (thai_xfrm_mark(c)) {
            secondary.push_back(static_cast<char>(p));
            secondary.push_back(static_cast<char>(0x8e + (c - 0xe7)));
        } else {
            primary.push_back(static_cast<char>(c));
            if (held != 0)
                primary.push_back(static_cast<char>(held));
            held = 0;
            bump(thai_lead(c) ? 2 : 1);
        }
    }
    // A leading vowel at the end has no base to follow, so it is added alone rather than lost.
    if (held != 0)
        primary.push_back(static_cast<char>(held));
    std::string key = primary + secondary;
    if (out != nullptr && size > 0) {
        size_t n = key.size() < static_cast<size_t>(size) ? key.size() : static_cast<size_t>(size);
        memcpy(out, key.data(), n);
        if (n < static_cast<size_t>(size))
            memset(out + n, 0, static_cast<size_t>(size) - n);
    }
    return static_cast<int32_t>(key.size());
}
