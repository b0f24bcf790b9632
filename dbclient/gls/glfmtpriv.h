/*
 * glfmtpriv.h - helpers shared by the number conversions, printf, scanf and money
 * units of the locale library (private to dbclient/gls).
 */
#ifndef QVD_GLS_GLFMTPRIV_H
#define QVD_GLS_GLFMTPRIV_H

#include "gls/glctype.h"
#include "gls/gllocale.h"

#include <string.h>

#include <string>

namespace glfmt {

using wstring = std::basic_string<gl_wchar_t>;

// The class test of a wide character: the byte table when the locale has one (a
// character above 255 is then error 1 and in no class), else the class tables.
uint32_t wclass_tables(GlLocale *loc, gl_wchar_t wc, uint32_t mask);
inline uint32_t wclass(GlLocale *loc, gl_wchar_t wc, uint32_t mask)
{
    if (loc->sb_class != nullptr && wc <= 0xff)
        return loc->sb_class[wc] & mask;
    return wclass_tables(loc, wc, mask);
}
inline bool is_space(GlLocale *loc, gl_wchar_t wc) { return wc != 0 && wclass(loc, wc, GL_C_SPACE) != 0; }
inline bool is_digit(GlLocale *loc, gl_wchar_t wc) { return wc != 0 && wclass(loc, wc, GL_C_DIGIT) != 0; }
inline bool is_blank(GlLocale *loc, gl_wchar_t wc) { return wc != 0 && wclass(loc, wc, GL_C_BLANK) != 0; }

// The number of characters of a non-empty w that s starts with, else 0.
int32_t match(const gl_wchar_t *s, const gl_wchar_t *w);
int32_t wlen(const gl_wchar_t *w);

// Display width of one character (1 when the locale cannot tell).
int32_t width_tables(GlLocale *loc, gl_wchar_t wc);
inline int32_t width(GlLocale *loc, gl_wchar_t wc) { return loc->single_byte ? 1 : width_tables(loc, wc); }
int32_t width(GlLocale *loc, const gl_wchar_t *w, int32_t n);

// The characters of a multibyte string of a multibyte locale; -1 when it does not step.
int32_t mbslen(GlLocale *loc, const unsigned char *s);

// A multibyte string as wide characters (terminated); false when it does not convert.
bool widen(GlLocale *loc, const unsigned char *s, wstring &out);

// The wide form of a multibyte text for one call: on the stack up to Stack - 1
// characters, else in a buffer sized from the text's own length.
template <int Stack> struct WideText {
    gl_wchar_t stack[Stack];
    wstring heap;
    gl_wchar_t *p = stack;
    int32_t length = 0;

    bool convert(GlLocale *loc, const unsigned char *s);
};

// A locale whose multibyte characters are single bytes that are their own wide
// characters: its texts can be read and written in place.
inline bool bytes_are_chars(GlLocale *loc) { return loc->single_byte && loc->mbstowcs == _gl_is_mbstowcs; }

// A byte text of such a locale read in place, and its wide copy, made when a reader of
// wide text first needs it; the copy has the text's characters at the same offsets.
template <int Stack> struct ByteText {
    const unsigned char *start = nullptr;
    const gl_wchar_t *wide = nullptr; // the copy, once made
    WideText<Stack> copy;

    // The wide form of a position in the text.
    const gl_wchar_t *at(const unsigned char *p)
    {
        if (wide == nullptr) {
            size_t n = strlen(reinterpret_cast<const char *>(start));
            if (n >= Stack) {
                copy.heap.assign(n + 1, 0);
                copy.p = copy.heap.data();
            }
            for (size_t i = 0; i <= n; i++)
                copy.p[i] = start[i];
            copy.length = static_cast<int32_t>(n);
            wide = copy.p;
        }
        return wide + (p - start);
    }
};

// The wide form of a position in a text: itself in a wide text, the same offset in the
// copy of a byte text.
template <int Stack> inline const gl_wchar_t *wide_at(ByteText<Stack> *, const gl_wchar_t *p) { return p; }
template <int Stack> inline const gl_wchar_t *wide_at(ByteText<Stack> *b, const unsigned char *p) { return b->at(p); }

// Walks the group sizes of a grouping list from the decimal point outwards.
// zero_repeats: a size of 0 repeats the previous one (else it ends the grouping); a
// negative size always ends it.
struct Groups {
    const GlGrouping *g;
    bool zero_repeats;
    int32_t i = 0;
    int32_t last = 0;
    // The current size, or 0 when no further separators go in.
    int32_t size()
    {
        if (g == nullptr || g->count <= 0)
            return 0;
        int32_t v = g->sizes[i < g->count ? i : g->count - 1];
        if (v == 0 && zero_repeats && i > 0)
            v = last;
        if (v <= 0)
            return 0;
        last = v;
        return v;
    }
    void next() { i++; }
};

template <int Stack> bool WideText<Stack>::convert(GlLocale *loc, const unsigned char *s)
{
    int32_t n = loc->single_byte ? static_cast<int32_t>(strlen(reinterpret_cast<const char *>(s))) : mbslen(loc, s);
    if (n < 0 || loc->mbstowcs == nullptr)
        return false;
    if (n >= Stack) {
        heap.assign(static_cast<size_t>(n) + 1, 0);
        p = heap.data();
    }
    int32_t got = loc->mbstowcs(loc, p, s, n + 1);
    if (got < 0 || got > n)
        return false;
    p[got] = 0;
    length = got;
    return true;
}

} // namespace glfmt

#endif
