#define QVD_SRC "dbclient/types/match"
/*
 * match.cpp - the wildcard matchers of MATCHES and LIKE.
 *
 * The pattern is read as a sequence of elements, each of which consumes exactly one
 * text character (a literal, ONE, an escaped character, a class) except STAR runs. The
 * match walks text and pattern once, remembering only the last STAR passed: on a
 * mismatch it restarts the rest after that STAR one text character further on. Once a
 * later STAR has been reached, an earlier one never needs another position, with one
 * exception this language has: the rest after a STAR is only tried against non-empty
 * rests of the text, so a placement of an earlier segment that ends exactly at the end
 * of the text (where the pattern's end-accepting tail then decides) is checked
 * separately when the main walk fails (tail_placements). Both together give the
 * answers of the plain recursive definition without its exponential cost.
 */
#include "types/match.h"

#include "base/glsenv.h"
#include "base/nls.h"
#include "base/tcb.h"
#include "gls/glctype.h"
#include "gls/gllocale.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

/* Set when the collation normalizer of compiled patterns is made for the current
 * locale; the locale switches clear it so that the next pattern makes it again. */
extern "C" {
int _gnorminit = 0;
}

namespace {

constexpr uint32_t BLANK = ' ';

enum class Kind { end, star, lit, any, cls, never, esc_end, esc_stop };

struct Elem {
    Kind kind = Kind::end;
    size_t next = 0;      /* position after the element */
    uint32_t ch = 0;      /* lit: the character */
    bool warn = false;    /* lit from an escape before a character that needs none */
    size_t mbegin = 0;    /* cls: the members */
    size_t mend = 0;
    bool negated = false;
};

/* One match: the text and pattern as counted arrays, the wildcards, the settings. */
template <typename Ch>
class Matcher {
public:
    Matcher(const Ch *t, size_t n, const Ch *p, size_t m, uint32_t star, uint32_t one, uint32_t esc, bool code_order)
        : t_(t), n_(n), p_(p), m_(m), star_(star), one_(one), esc_(esc), code_order_(code_order)
    {
    }

    int run();

private:
    uint32_t pc(size_t i) const { return static_cast<uint32_t>(p_[i]); }
    uint32_t tc(size_t i) const { return static_cast<uint32_t>(t_[i]); }
    Elem parse(size_t i) const;
    /* by_code: ranges by character code whatever the locale's collation. */
    bool in_class(const Elem &e, uint32_t c, bool by_code) const;
    bool consumes(const Elem &e, uint32_t c) const;
    /* The rest from position i accepts the end of the text; effects: whether the
     * escape flag and error are raised on the way. */
    bool accepts_end(size_t i, bool effects) const { return end_walk(i, effects, nullptr); }
    /* The walk of accepts_end; *event (when given) receives the start of the element
     * that decided (m_ when the pattern ran out). */
    bool end_walk(size_t i, bool effects, size_t *event) const;
    void warn() const;
    void ansi_stop() const { set_toerrno(MATCH_E_ESCAPE); }
    bool tail_placements(size_t last_star_rest) const;

    const Ch *t_;
    size_t n_;
    const Ch *p_;
    size_t m_;
    uint32_t star_, one_, esc_;
    bool code_order_;
};

template <typename Ch>
void Matcher<Ch>::warn() const
{
    Gentcb *g = CheckGenInit();
    if (g != nullptr)
        g->match_flag = 1;
}

template <typename Ch>
Elem Matcher<Ch>::parse(size_t i) const
{
    Elem e;
    if (i >= m_) {
        e.next = m_;
        return e;
    }
    uint32_t c = pc(i);
    if (c == esc_) {
        if (i + 1 >= m_) {
            e.kind = Kind::esc_end;
            e.next = m_;
            return e;
        }
        uint32_t x = pc(i + 1);
        e.kind = Kind::lit;
        e.ch = x;
        e.next = i + 2;
        if (!(x == esc_ || x == star_ || x == one_ || (one_ == '?' && (x == '[' || x == ']')))) {
            if (ansidb)
                e.kind = Kind::esc_stop;
            else
                e.warn = true;
        }
        return e;
    }
    if (c == star_) {
        size_t j = i;
        while (j < m_ && pc(j) == star_)
            ++j;
        e.kind = Kind::star;
        e.next = j;
        return e;
    }
    if (c == '[' && star_ == '*') {
        if (i + 1 >= m_ || pc(i + 1) == ']') {
            e.kind = Kind::never;
            e.next = m_;
            return e;
        }
        size_t j = i + 1;
        e.kind = Kind::cls;
        if (pc(j) == '^') {
            e.negated = true;
            ++j;
        }
        e.mbegin = j;
        if (e.negated && j < m_ && pc(j) == ']') {
            e.mend = j; /* [^] accepts any character */
            e.next = j + 1;
            return e;
        }
        while (j < m_ && pc(j) != ']') {
            if (j + 2 < m_ && pc(j + 1) == '-' && pc(j + 2) != ']')
                j += 3;
            else
                ++j;
        }
        e.mend = j;
        e.next = j < m_ ? j + 1 : m_;
        return e;
    }
    e.kind = c == one_ ? Kind::any : Kind::lit;
    e.ch = c;
    e.next = i + 1;
    return e;
}

template <typename Ch>
bool Matcher<Ch>::in_class(const Elem &e, uint32_t c, bool by_code) const
{
    bool hit = false;
    /* The same walk over the members as parse's. */
    for (size_t j = e.mbegin; j < e.mend && !hit;) {
        if (j + 2 < m_ && pc(j + 1) == '-' && pc(j + 2) != ']') {
            uint32_t lo = pc(j), hi = pc(j + 2);
            hit = by_code ? lo <= c && c <= hi : CharInRange(c, lo, hi) != 0;
            j += 3;
        } else {
            hit = pc(j) == c;
            ++j;
        }
    }
    return e.negated ? !hit : hit;
}

template <typename Ch>
bool Matcher<Ch>::consumes(const Elem &e, uint32_t c) const
{
    switch (e.kind) {
    case Kind::any: return true;
    case Kind::lit: return e.ch == c;
    case Kind::cls: return in_class(e, c, code_order_);
    default: return false;
    }
}

template <typename Ch>
bool Matcher<Ch>::end_walk(size_t i, bool effects, size_t *event) const
{
    for (;; ) {
        if (event != nullptr)
            *event = i < m_ ? i : m_;
        if (i >= m_)
            return true;
        uint32_t c = pc(i);
        if (c == esc_) {
            if (i + 1 >= m_) {
                if (effects)
                    ansidb ? ansi_stop() : warn();
                return true;
            }
            if (pc(i + 1) != BLANK)
                return false;
            /* A blank needs no escape. */
            if (ansidb) {
                if (effects)
                    ansi_stop();
                return true;
            }
            if (effects)
                warn();
            i += 2;
            continue;
        }
        if (c == star_ || c == BLANK) {
            ++i;
            continue;
        }
        if (c == '[' && star_ == '*') {
            if (i + 1 >= m_ || pc(i + 1) == ']')
                return false;
            if (pc(i + 1) == '^' && i + 2 >= m_)
                return true;
            Elem e = parse(i);
            if (!in_class(e, BLANK, true))
                return false;
            i = e.next;
            continue;
        }
        return false;
    }
}

/* The placements the main walk cannot see: some segment between two STARs it passed
 * (the first of them at or before the last STAR reached) placed so that its first k
 * elements end exactly at the end of the text, k >= 1, with the rest of the pattern
 * accepting the end. last_star_rest is the position after the last STAR run reached. */
template <typename Ch>
bool Matcher<Ch>::tail_placements(size_t last_star_rest) const
{
    /* Split points only move forward, so the walk of accepts_end is shared: between a
     * point and the element that decided the last walk, all elements accept the end. */
    size_t event = 0;
    bool event_ok = false, walked = false;
    auto ends_ok = [&](size_t q) {
        if (!walked || q > event) {
            event_ok = end_walk(q, false, &event);
            walked = true;
        }
        return event_ok;
    };
    size_t i = 0;
    bool after_star = false;
    while (i < last_star_rest) {
        Elem e = parse(i);
        if (e.kind == Kind::star) {
            after_star = true;
            i = e.next;
            continue;
        }
        if (!after_star) {
            i = e.next;
            continue;
        }
        /* A segment starts at i, after a STAR; it ends at the next STAR run. */
        size_t seg = i;
        size_t k = 0;
        for (size_t q = i; q < last_star_rest;) {
            Elem f = parse(q);
            if (f.kind == Kind::star)
                break;
            q = f.next;
            ++k;
            if (k > n_)
                break;
            if (!ends_ok(q))
                continue;
            size_t at = seg, pos = n_ - k;
            bool ok = true;
            for (size_t s = 0; s < k && ok; ++s, ++pos) {
                Elem g = parse(at);
                ok = consumes(g, tc(pos));
                at = g.next;
            }
            if (ok)
                return true;
        }
        while (i < last_star_rest && parse(i).kind != Kind::star)
            i = parse(i).next;
    }
    return false;
}

template <typename Ch>
int Matcher<Ch>::run()
{
    size_t p = 0, t = 0;
    bool have_star = false;
    size_t star_rest = 0, star_text = 0;
    for (;;) {
        bool advanced = false;
        if (t >= n_) {
            if (accepts_end(p, true))
                return 1;
        } else {
            Elem e = parse(p);
            switch (e.kind) {
            case Kind::esc_end:
                ansidb ? ansi_stop() : warn();
                return 1;
            case Kind::esc_stop:
                ansi_stop();
                return 1;
            case Kind::star:
                if (e.next >= m_)
                    return 1;
                have_star = true;
                star_rest = p = e.next;
                star_text = t;
                continue;
            case Kind::end:
            case Kind::never:
                break;
            default:
                if (e.warn)
                    warn();
                if (consumes(e, tc(t))) {
                    p = e.next;
                    ++t;
                    advanced = true;
                }
                break;
            }
        }
        if (advanced)
            continue;
        if (!have_star || ++star_text >= n_)
            return have_star && tail_placements(star_rest) ? 1 : 0;
        p = star_rest;
        t = star_text;
    }
}

bool code_order()
{
    GlLocale *loc = CheckGlsEnv()->client_locale;
    return loc == nullptr || loc->code_value_coll != 0 || loc->coll == nullptr;
}

} // namespace

extern "C" {

int rescfixstrmatch(const char *text, int textlen, const char *pattern, int patlen, int star, int one, int esc)
{
    if (CheckGenInit() == nullptr) {
        set_toerrno(TCB_NOMEM);
        return 0;
    }
    size_t n = textlen > 0 ? strnlen(text, static_cast<size_t>(textlen)) : 0;
    size_t m = patlen > 0 ? strnlen(pattern, static_cast<size_t>(patlen)) : 0;
    auto u = [](int c) { return static_cast<uint32_t>(static_cast<unsigned char>(c)); };
    Matcher<unsigned char> mt(reinterpret_cast<const unsigned char *>(text), n,
                              reinterpret_cast<const unsigned char *>(pattern), m, u(star), u(one), u(esc),
                              code_order());
    return mt.run();
}

int rescwildmatch(const uint32_t *text, const uint32_t *pattern, int star, int one, int esc)
{
    if (CheckGenInit() == nullptr) {
        set_toerrno(TCB_NOMEM);
        return 2;
    }
    size_t n = 0, m = 0;
    while (text[n] != 0)
        ++n;
    while (pattern[m] != 0)
        ++m;
    Matcher<uint32_t> mt(text, n, pattern, m, static_cast<uint32_t>(star), static_cast<uint32_t>(one),
                         static_cast<uint32_t>(esc), code_order());
    return mt.run();
}

int rwildmatch(const char *text, const char *pattern, int star, int one)
{
    GlLocale *loc = CheckGlsEnv()->client_locale;
    auto widen = [&](const char *s, std::vector<uint32_t> &out) {
        size_t len = strlen(s);
        out.assign(len + 1, 0);
        if (loc == nullptr || loc->mbstowcs == nullptr) {
            for (size_t i = 0; i < len; ++i)
                out[i] = static_cast<unsigned char>(s[i]);
            return true;
        }
        loc->err = 0;
        int32_t k = loc->mbstowcs(loc, reinterpret_cast<gl_wchar_t *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(s), static_cast<int32_t>(len + 1));
        if (k < 0 || loc->err != 0)
            return false;
        out.resize(static_cast<size_t>(k) + 1);
        out.back() = 0;
        return true;
    };
    std::vector<uint32_t> wt, wp;
    if (!widen(text, wt) || !widen(pattern, wp))
        return -1;
    return rescwildmatch(wt.data(), wp.data(), star, one, '\\');
}

} // extern "C"
