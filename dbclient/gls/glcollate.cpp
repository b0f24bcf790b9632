/*
 * glcollate.cpp - weight walks over wide strings, the table-driven comparison and sort
 * key, the multibyte comparison over them, and the code-value comparisons.
 *
 * Work buffers (element maps, wide copies, multibyte copies for Thai) live for one call:
 * small strings use the stack, longer ones a std::vector sized from the string.
 */
#define QVD_SRC "dbclient/gls/glcollate"
#include "gls/glcollate.h"

#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glglu.h"
#include "gls/glmulti.h"
#include "gls/glutil.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

// Comparison and sort keys both rest on GlcWalker, which yields the weights of one string at one
// level, following collating elements and expansions and dropping ignored characters.
// _tqz_gl_full_wcscoll runs two walkers side by side, level after level, until a level decides;
// gl_wcsxfrm writes one walker's weights into a byte key. Multibyte input is first turned into
// wide characters and handed to these. Locales with Unicode, Thai or code-value collation branch
// off before the walk. The functions at the end compare codes or bytes and ignore weights. A
// comparison result of 0 can also mean an error, so the locale's error number must tell the two
// apart.
constexpr uint16_t GLC_IGNORE = 1;
constexpr uint16_t GLC_EXP = 0x4000;
// With this bit, equal weights are told apart by character code. It also cancels the expansion
// bit: 0x4003 means expansion 3, 0xC003 means weight 3 with the code as tie-breaker.
constexpr uint16_t GLC_TIE = 0x8000;
constexpr uint16_t GLC_MASK = 0x3fff;

bool glc_is_exp(uint16_t w) { return (w & (GLC_EXP | GLC_TIE)) == GLC_EXP; }

struct GlcElem {
    const GlCollElement *elem; // null: the character stands alone
    // Lets a backward walk, which meets an element at its last character, step over the whole of
    // it.
    int32_t start;             // position of the element's first character
};

// For every position, the collating element covering it (first match in table order).
void glc_element_map(const GlCollCat &cc, const gl_wchar_t *s, int32_t n, std::vector<GlcElem> &map)
{
    // Matching is greedy from the left and takes the first element in table order, not the
    // longest: with ab listed before abc, the text abc splits into ab and c. Backward levels use
    // the same map, so the split does not depend on direction.
    map.assign(n, GlcElem{nullptr, 0});
    for (int32_t i = 0; i < n;) {
        const GlCollElement *hit = nullptr;
        for (int32_t e = 0; e < cc.nelem && hit == nullptr; e++) {
            const GlCollElement &el = cc.elems[e];
            if (el.count <= 0 || el.count > n - i)
                continue;
            if (memcmp(el.chars, s + i, el.count * sizeof(gl_wchar_t)) == 0)
                hit = &el;
        }
        if (hit == nullptr) {
            i++;
            continue;
        }
        for (int32_t k = 0; k < hit->count; k++)
            map[i + k] = GlcElem{hit, i};
        i += hit->count;
    }
}

bool glc_index(const GlCollCat &cc, gl_wchar_t wc, uint16_t *idx)
{
    return _gl_coll_index(&cc, wc, idx) != 0;
}

// One string's walk over the weights of one level.
struct GlcWalker {
    const GlCollCat *cc;
    const gl_wchar_t *s;
    int32_t n;
    int32_t step;
    int32_t pos;
    const GlcElem *map;
    const uint16_t *weights;
    // While set, weights come from the expansion's characters and pos waits.
    const GlCollExpansion *exp = nullptr;
    int32_t exp_pos = 0;
    int32_t after_exp = 0; // where the walk resumes once the expansion is done
    // Set as soon as pos leaves the string, which happens while the last weight is still being
    // returned.
    bool ended = false;
    gl_wchar_t code = 0;

    GlcWalker(const GlCollCat &c, const gl_wchar_t *str, int32_t len, const GlcElem *m, int level)
        : cc(&c), s(str), n(len), map(m), weights(c.weights[level])
    {
        // With bit 0 of the level's flags set the walk goes from the first character to the last;
        // with it clear, from the last to the first.
        step = (c.level_flags[level] & 1) != 0 ? 1 : -1;
        pos = step > 0 ? 0 : n - 1;
        ended = n <= 0;
    }

    void advance_to(int32_t next)
    {
        pos = next;
        if (pos < 0 || pos >= n)
            ended = true;
    }

    // The next weight that is not 1, with its code in `code`; 0 (code 0) at the end.
    uint16_t next()
    {
        // A weight of 0 can also come from a real character, and then code is not 0. Callers that
        // must tell it from the end look at both.
        for (;;) {
            if (ended && exp == nullptr) {
                code = 0;
                return 0;
            }
            uint16_t idx;
            int32_t next_pos = 0;
            bool from_exp = exp != nullptr;
            if (from_exp) {
                gl_wchar_t c = exp->chars[exp_pos];
                exp_pos += step;
                bool done = exp_pos < 0 || exp_pos >= exp->count;
                if (done)
                    exp = nullptr;
                if (!glc_index(*cc, c, &idx)) {
                    ended = true;
                    exp = nullptr;
                    code = 0;
                    return 0;
                }
                code = c;
                if (done)
                    advance_to(after_exp);
            } else {
                const GlcElem *e = map != nullptr ? &map[pos] : nullptr;
                if (e != nullptr && e->elem != nullptr) {
                    // An element is not a single character, so 1 serves as its code: it differs
                    // from the 0 that marks the end.
                    code = 1;
                    idx = e->elem->index;
                    // An element at positions 3 and 4 is left for position 5 going forward and for
                    // 2 going backward.
                    next_pos = step > 0 ? e->start + e->elem->count : e->start - 1;
                } else {
                    // A character without an index ends the walk as if the string stopped there;
                    // the characters after it have no effect at this level.
                    if (!glc_index(*cc, s[pos], &idx)) {
                        ended = true;
                        code = 0;
                        return 0;
                    }
                    code = s[pos];
                    next_pos = pos + step;
                }
            }
            uint16_t w = weights[idx];
            // A weight found inside an expansion is not expanded again, so an expansion that
            // contains its own character cannot loop.
            if (!from_exp && glc_is_exp(w) && (w & GLC_MASK) < cc->nexp) {
                const GlCollExpansion *x = &cc->exps[w & GLC_MASK];
                if (x->count <= 0) {
                    advance_to(next_pos);
                    continue;
                }
                exp = x;
                exp_pos = step > 0 ? 0 : x->count - 1;
                after_exp = next_pos;
                continue;
            }
            if (!from_exp)
                advance_to(next_pos);
            if (w == GLC_IGNORE)
                continue;
            return w;
        }
    }
};

int glc_sign(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int glc_level(const GlCollCat &cc, int level, const gl_wchar_t *a, int32_t la, const GlcElem *ma,
              const gl_wchar_t *b, int32_t lb, const GlcElem *mb)
{
    GlcWalker wa(cc, a, la, ma, level), wb(cc, b, lb, mb, level);
    // An empty string ranks below one that has a weight on this level. If the other's characters
    // are all ignored here, the level finds them equal and the next one decides.
    if (la == 0 && lb > 0) {
        for (;;) {
            uint16_t w = wb.next();
            if ((w & GLC_MASK) != 0)
                return -1;
            if (w == 0 && wb.code == 0)
                break;
        }
    } else if (lb == 0 && la > 0) {
        for (;;) {
            uint16_t w = wa.next();
            if ((w & GLC_MASK) != 0)
                return 1;
            if (w == 0 && wa.code == 0)
                break;
            if ((w & GLC_TIE) != 0 && wa.code != 0)
                return 1;
        }
    } else {
        for (;;) {
            uint16_t x = wa.next();
            uint16_t y = wb.next();
            // Two weights of 0 stop the walk once a string has ended. If one string ran out
            // earlier, its 0 meets a nonzero weight and the test below ranks it lower.
            if (x == 0 && y == 0 && (wa.ended || wb.ended) && wa.exp == nullptr && wb.exp == nullptr)
                break;
            if (int r = glc_sign(x & GLC_MASK, y & GLC_MASK); r != 0)
                return r;
            if ((x & GLC_TIE) != 0)
                if (int r = glc_sign(wa.code, wb.code); r != 0)
                    return r;
        }
    }
    // Covers a character whose weight is 0 facing the end of the other string: the codes show that
    // one side still has a character.
    if (wa.code == 0 && wb.code != 0)
        return -1;
    if (wa.code != 0 && wb.code == 0)
        return 1;
    return 0;
}

int glc_thai_wide(GlLocale *loc, const gl_wchar_t *a, int32_t la, const gl_wchar_t *b, int32_t lb)
{
    // Four bytes per character plus room for the terminator that gl_mbsterm writes behind the
    // converted text. If either string cannot be converted, the two count as equal.
    std::vector<unsigned char> ba(4 * static_cast<size_t>(la) + 4), bb(4 * static_cast<size_t>(lb) + 4);
    int32_t na = _tqz_gl_full_wcstombs(loc, ba.data(), a, la, static_cast<int32_t>(ba.size()));
    int32_t nb = _tqz_gl_full_wcstombs(loc, bb.data(), b, lb, static_cast<int32_t>(bb.size()));
    if (na < 0 || nb < 0)
        return 0;
    gl_mbsterm(loc, ba.data() + na);
    gl_mbsterm(loc, bb.data() + nb);
    return _tqz_gl_thaismoncoll(loc, ba.data(), na, bb.data(), nb);
}

// Appends v in base 254 (bytes 2-255) with as many digits as the bound m needs.
void glc_emit(std::string &key, uint32_t v, uint32_t m)
{
    // The digit count depends on m and not on v, so keys compare byte by byte in numeric order.
    // Starting the digits at 2 leaves 0 for the end and 1 for the level separator. With m = 1000,
    // v = 300 gives x = 298 = 1 * 254 + 44, written as the bytes 3 and 46.
    int digits = m < 254u ? 1 : m < 64516u ? 2 : m < 16387064u ? 3 : m < 4162314256u ? 4 : 5;
    uint64_t x = static_cast<uint32_t>(v - 2u);
    unsigned char d[5];
    for (int i = digits - 1; i >= 0; i--) {
        d[i] = static_cast<unsigned char>(x % 254 + 2);
        x /= 254;
    }
    key.append(reinterpret_cast<char *>(d), digits);
}

int32_t glc_store_key(const std::string &key, unsigned char *out, int32_t size)
{
    // The result is the full key length even if less was stored. A 5-byte key with size 5 is
    // stored without a terminator and with size 3 loses two bytes, yet 5 is returned both times; a
    // result below size means the stored key is complete and terminated.
    if (out != nullptr && size > 0) {
        size_t n = key.size() < static_cast<size_t>(size) ? key.size() : static_cast<size_t>(size);
        memcpy(out, key.data(), n);
        if (key.size() < static_cast<size_t>(size))
            out[key.size()] = 0;
    }
    return static_cast<int32_t>(key.size());
}

int32_t glc_count_chars(GlLocale *loc, const unsigned char *s, int32_t bytes)
{
    if (loc->single_byte)
        return bytes == -1 ? static_cast<int32_t>(strlen(reinterpret_cast<const char *>(s))) : bytes;
    return bytes == -1 ? _gl_im_mbslen(loc, s) : _tqz_gl_im_mbfslen(loc, s, bytes);
}

// The wide form of a multibyte string of `chars` characters (bytes -1: terminated).
bool glc_widen(GlLocale *loc, const unsigned char *s, int32_t bytes, int32_t chars, std::vector<gl_wchar_t> &w)
{
    // One extra place takes the terminator, which the resize then removes, so w is not terminated
    // afterwards; gl_full_mbsxfrm adds it again.
    w.assign(static_cast<size_t>(chars) + 1, 0);
    int32_t got = bytes == -1 ? loc->mbstowcs(loc, w.data(), s, chars + 1)
                              : loc->mbfstowcfs(loc, w.data(), s, bytes, chars + 1);
    if (got < 0 || got > chars)
        return false;
    w.resize(got);
    return true;
}

} // namespace

extern "C" int _gl_coll_index(const GlCollCat *cc, uint32_t wc, uint16_t *idx)
{
    const unsigned char *v = _gl_retrieve_wchar_multi_nl(nullptr, wc, cc->table);
    if (v == nullptr)
        return 0;
    memcpy(idx, v, sizeof *idx);
    // The test keeps the index inside the weight arrays, which have highest + 1 entries. idx is
    // written even when the result is 0 because of it.
    return *idx <= cc->highest ? 1 : 0;
}

extern "C" int _tqz_gl_full_wcscoll(GlLocale *loc, const gl_wchar_t *a, int32_t la, const gl_wchar_t *b, int32_t lb)
{
    if (loc == nullptr)
        return 0;
    if (loc->unicode_coll && fn_glu_ucs32coll != nullptr && a != nullptr && b != nullptr) {
        std::vector<gl_wchar_t> ta, tb;
        // The Unicode comparison takes no lengths, so strings given with one are copied and
        // terminated. Null arguments skip this branch and get their error below.
        if (la != -1)
            ta.assign(a, a + la), ta.push_back(0), a = ta.data();
        if (lb != -1)
            tb.assign(b, b + lb), tb.push_back(0), b = tb.data();
        int16_t st = 0;
        int r = fn_glu_ucs32coll(loc->glu_handle[GL_CAT_INDEX(GL_COLLATE)], a, b, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    if (a == nullptr || b == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return 0;
    }
    if ((la == -1) != (lb == -1)) {
        _gl_set_errno(loc, GL_ERR_MIXEDLEN);
        return 0;
    }
    if (la == -1) {
        la = gl_wcslen(a);
        lb = gl_wcslen(b);
    }
    if (la == 0 && lb == 0)
        return 0;
    const GlCollCat &cc = loc->coll_cat;
    if (cc.kind == 2)
        return glc_thai_wide(loc, a, la, b, lb);
    if (cc.levels <= 0 || cc.table == nullptr)
        return 0;
    std::vector<GlcElem> ma, mb;
    // Built once, since the split into elements is the same on all levels; without elements the
    // walkers get null.
    if (cc.nelem > 0) {
        glc_element_map(cc, a, la, ma);
        glc_element_map(cc, b, lb, mb);
    }
    for (int l = 0; l < cc.levels; l++) {
        int r = glc_level(cc, l, a, la, cc.nelem > 0 ? ma.data() : nullptr, b, lb, cc.nelem > 0 ? mb.data() : nullptr);
        if (r != 0)
            return r;
    }
    return 0;
}

extern "C" int gl_full_wcscoll(GlLocale *loc, const gl_wchar_t *a, const gl_wchar_t *b)
{
    return _tqz_gl_full_wcscoll(loc, a, -1, b, -1);
}

extern "C" int _tqz_gl_im_mbfscoll(GlLocale *loc, const unsigned char *a, int32_t la, const unsigned char *b, int32_t lb)
{
    if (loc == nullptr)
        return 0;
    if (a == nullptr || b == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return 0;
    }
    if ((la == -1) != (lb == -1)) {
        _gl_set_errno(loc, GL_ERR_MIXEDLEN);
        return 0;
    }
    int32_t ca = glc_count_chars(loc, a, la), cb = glc_count_chars(loc, b, lb);
    if (ca < 0 || cb < 0) {
        _gl_set_errno(loc, GL_ERR_NOTINCOLL);
        return 0;
    }
    std::vector<gl_wchar_t> wa, wb;
    if (!glc_widen(loc, a, la, ca, wa) || !glc_widen(loc, b, lb, cb, wb)) {
        _gl_set_errno(loc, GL_ERR_NOTINCOLL);
        return 0;
    }
    auto na = static_cast<int32_t>(wa.size()), nb = static_cast<int32_t>(wb.size());
    // Here the result can be a length difference, not just -1, 0 or 1.
    if (loc->code_value_coll)
        return _tqz_gl_wcfscmp(wa.data(), na, wb.data(), nb);
    return _tqz_gl_full_wcscoll(loc, wa.data(), na, wb.data(), nb);
}

extern "C" int _gl_im_mbscoll(GlLocale *loc, const unsigned char *a, const unsigned char *b)
{
    return _tqz_gl_im_mbfscoll(loc, a, -1, b, -1);
}

extern "C" int32_t gl_wcsxfrm(GlLocale *loc, unsigned char *out, const gl_wchar_t *w, int32_t size)
{
    if (loc == nullptr || w == nullptr) {
        if (loc != nullptr)
            _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (loc->unicode_coll && fn_glu_ucs32xfrm != nullptr) {
        int16_t st = 0;
        int32_t r = fn_glu_ucs32xfrm(loc->glu_handle[GL_CAT_INDEX(GL_COLLATE)], out, w, size, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    const GlCollCat &cc = loc->coll_cat;
    if (loc->code_value_coll) {
        // The key is the multibyte string itself, and the result its length in bytes, whatever
        // size allows to be stored.
        int32_t total = 0;
        for (const gl_wchar_t *p = w; *p != 0; p++) {
            int32_t n = gl_wclen(loc, *p);
            if (n < 0)
                return -1;
            total += n;
        }
        if (out != nullptr && size > 0 && gl_full_wcstombs(loc, out, w, size) < 0)
            return -1;
        return total;
    }
    if (cc.kind == 2) {
        std::vector<unsigned char> mb(static_cast<size_t>(gl_wcsbytes(w)));
        if (gl_full_wcstombs(loc, mb.data(), w, static_cast<int32_t>(mb.size())) < 0)
            return -1;
        return _gl_thaismoxfrm(loc, out, mb.data(), size);
    }
    // The largest code for the locale's longest character fixes how many digits a tie-breaking
    // code takes in the key: 255 needs 2, 0xffff 3, 0xffffff 4 and the default 5.
    uint32_t c = 0xffffffffu;
    switch (gl_mb_loc_max(loc)) {
    case 1: c = 255; break;
    case 2: c = 0xffff; break;
    case 3: c = 0xffffff; break;
    default: break;
    }
    int32_t n = gl_wcslen(w);
    std::string key;
    if (cc.levels > 0 && cc.table != nullptr) {
        std::vector<GlcElem> map;
        if (cc.nelem > 0)
            glc_element_map(cc, w, n, map);
        for (int l = 0; l < cc.levels; l++) {
            // 1 is below all digit bytes, so a string whose weights run out on a level sorts
            // first. With max_weight under 254, weights 5 and 7, then 3 and an ignored 1, give the
            // bytes 5, 7, 1, 3.
            if (l > 0)
                key.push_back('\1');
            GlcWalker walk(cc, w, n, cc.nelem > 0 ? map.data() : nullptr, l);
            for (;;) {
                uint16_t x = walk.next();
                if (x == 0)
                    break;
                if ((x & GLC_TIE) == 0) {
                    glc_emit(key, x & GLC_MASK, cc.max_weight);
                } else {
                    // The code follows the weight, in the order in which glc_level compares the
                    // two.
                    glc_emit(key, x & GLC_MASK, cc.max_weight);
                    glc_emit(key, walk.code, c);
                }
            }
        }
    }
    // Levels left empty at the end (characters ignored there) add no separators, so that
    // the key of a string of ignored characters equals the empty string's.
    while (!key.empty() && key.back() == '\1')
        key.pop_back();
    return glc_store_key(key, out, size);
}

extern "C" int32_t gl_full_mbsxfrm(GlLocale *loc, unsigned char *out, const unsigned char *s, int32_t size)
{
    if (loc == nullptr || s == nullptr) {
        if (loc != nullptr)
            _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    int32_t count = glc_count_chars(loc, s, -1);
    if (count < 0)
        return -1;
    if (count == 0) {
        if (out != nullptr && size > 0)
            out[0] = 0;
        return 0;
    }
    std::vector<gl_wchar_t> w;
    if (!glc_widen(loc, s, -1, count, w)) {
        _gl_set_errno(loc, GL_ERR_NOTINCOLL);
        return -1;
    }
    w.push_back(0);
    return gl_wcsxfrm(loc, out, w.data(), size);
}

extern "C" int gl_wcscmp(const gl_wchar_t *a, const gl_wchar_t *b)
{
    for (;; a++, b++) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (*a == 0)
            return 0;
    }
}

extern "C" int _tqz_gl_wcfscmp(const gl_wchar_t *a, int32_t la, const gl_wchar_t *b, int32_t lb)
{
    int32_t i = 0;
    for (; i < la && i < lb; i++)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    // Reached when the common part is equal; the value is la - lb, so lengths 5 and 3 give 2. Both
    // lengths must be real ones, as -1 has no special meaning here.
    return (la - i) - (lb - i);
}

extern "C" int gl_wcsncmp(const gl_wchar_t *a, const gl_wchar_t *b, int32_t n)
{
    // Stops at the first difference or terminator and returns the difference of the codes there,
    // which is 0 if both strings end.
    for (int32_t i = 0; i < n; i++)
        if (a[i] != b[i] || a[i] == 0 || b[i] == 0)
            return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
    return 0;
}

extern "C" int gl_full_mbscmp(GlLocale *loc, const unsigned char *a, const unsigned char *b)
{
    for (;;) {
        int32_t na = loc->single_byte ? (*a != 0) : gl_full_mblen(loc, a, 4);
        int32_t nb = loc->single_byte ? (*b != 0) : gl_full_mblen(loc, b, 4);
        // A character that cannot be measured ranks below every other at that place.
        if (na < 0 || nb < 0)
            return na == nb ? glc_sign(*a, *b) : (na < nb ? -1 : 1);
        // Characters of different byte length are ranked by length before content, and the end,
        // with length 0, comes lowest. In UTF-8 a two-byte character thus ranks above z.
        if (na != nb)
            return na > nb ? 1 : -1;
        if (na == 0)
            return 0;
        if (int r = memcmp(a, b, na); r != 0)
            return r < 0 ? -1 : 1;
        a += na;
        b += nb;
    }
}

extern "C" int gl_full_mbsncmp(GlLocale *loc, const unsigned char *a, const unsigned char *b, int32_t n)
{
    const unsigned char *ea = a, *eb = b;
    // n counts characters. The loop finds where the first n characters of both strings end, with a
    // pointer at its terminator staying put; the bytes up to there are compared afterwards.
    for (int32_t i = 0; i < n; i++) {
        if (gl_ismbsterm(loc, ea) == 0) {
            const unsigned char *p = gl_full_mbsnext(loc, ea);
            if (p == nullptr) {
                _gl_set_errno(loc, GL_ERR_NOTINCOLL);
                return 0;
            }
            ea = p;
        }
        if (gl_ismbsterm(loc, eb) == 0) {
            const unsigned char *p = gl_full_mbsnext(loc, eb);
            if (p == nullptr) {
                _gl_set_errno(loc, GL_ERR_NOTINCOLL);
                return 0;
            }
            eb = p;
        }
    }
    size_t la = static_cast<size_t>(ea - a), lb = static_cast<size_t>(eb - b);
    if (int r = memcmp(a, b, la < lb ? la : lb); r != 0)
        return r < 0 ? -1 : 1;
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

extern "C" int _tqz_gl_mbscmp(GlLocale *loc, const unsigned char *a, int32_t la, const unsigned char *b, int32_t lb)
{
    if ((la == -1) != (lb == -1)) {
        _gl_set_errno(loc, GL_ERR_MIXEDLEN);
        return 0;
    }
    if (la == -1) {
        // Takes the terminator's width off, so that the text bytes alone are compared.
        la = gl_mbsbytes(loc, a) - gl_mb_loc_min(loc);
        lb = gl_mbsbytes(loc, b) - gl_mb_loc_min(loc);
    }
    int r = memcmp(a, b, static_cast<size_t>(la < lb ? la : lb));
    if (r != 0)
        return r < 0 ? -1 : 1;
    return la - lb;
}
