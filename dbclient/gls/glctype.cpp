/*
 * glctype.cpp - character classes, case mapping and multibyte/wide conversion in
 * single-byte, table-driven and Unicode-library locales.
 */
#define QVD_SRC "dbclient/gls/glctype"
#include "gls/glctype.h"

#include "gls/glext.h"
#include "gls/glglu.h"
#include "gls/glutil.h"

#include <math.h>
#include <string.h>

namespace {

// One row of the fixed class table that gl_ctype searches. A name must match exactly, case
// included, to yield its mask.
struct GlClassName {
    const char *name;
    uint32_t mask;
};
constexpr GlClassName glctype_names[] = {
    {"alpha", GL_C_ALPHA}, {"lower", GL_C_LOWER}, {"upper", GL_C_UPPER}, {"digit", GL_C_DIGIT},
    {"xdigit", GL_C_XDIGIT}, {"alnum", GL_C_ALNUM}, {"blank", GL_C_BLANK}, {"space", GL_C_SPACE},
    {"punct", GL_C_PUNCT}, {"graph", GL_C_GRAPH}, {"print", GL_C_PRINT}, {"cntrl", GL_C_CNTRL},
};

// Reads a table record's leading 16 bits in native byte order. Going through memcpy means v need
// not be aligned, as record pointers may fall on any address.
uint16_t glctype_u16(const unsigned char *v)
{
    uint16_t x;
    memcpy(&x, v, sizeof x);
    return x;
}

// A node without a kinds array counts as empty for every byte value, so callers can test the kind
// without checking the pointer first.
int glctype_kind(const GlMultiNode *n, unsigned b)
{
    return n->kinds != nullptr ? n->kinds[b] : GL_MULTI_EMPTY;
}

// Bytes of the wide value c under the depth rule of the class table.
int32_t glctype_width(const GlMulti *t, gl_wchar_t c)
{
    // Significant bytes of c, raised to minkey when the table's shortest key is longer. With
    // minkey 2, 0x41 needs 1 byte but gives 2, and 0x8140 gives 2 as well. A value above 0xffffff
    // gives 4 whatever minkey is.
    int32_t need = c <= 0xff ? 1 : c <= 0xffff ? 2 : c <= 0xffffff ? 3 : 4;
    if (need == 4)
        return 4;
    return t->minkey > need ? t->minkey : need;
}

// The other case of a table-driven wide value; `upper` chooses the member.
gl_wchar_t glctype_tow(GlLocale *loc, gl_wchar_t wc, bool upper)
{
    // The case table does not hold the other case itself but a 16-bit index into loc->pairs, which
    // holds both members.
    const unsigned char *v = _gl_retrieve_wchar_multi_nl(loc, wc, loc->case_table);
    if (v == nullptr)
        return wc;
    // Indexes count from 1 up to and including npairs, and 0 means the character has no pair. The
    // upper check keeps a bad index from reading past the pairs. A zero member also means no
    // mapping, so wc comes back unchanged.
    uint16_t p = glctype_u16(v);
    if (p == 0 || p > loc->npairs)
        return wc;
    gl_wchar_t m = upper ? loc->pairs[p].upper : loc->pairs[p].lower;
    return m != 0 ? m : wc;
}

// Maps one character and packs two lengths in the result: bytes read from in in the high byte,
// bytes written to out in the low byte. A two-byte character mapped to a three-byte one gives
// 0x0203. A negative n selects the lookup without a length limit, and 0 means nothing was
// converted.
uint16_t glctype_tom(GlLocale *loc, unsigned char *out, const unsigned char *in, int32_t n, bool upper)
{
    int32_t len = 0;
    const unsigned char *v = n < 0 ? _gl_retrieve_text_multi(in, loc->case_table, &len, loc)
                                   : _gl_retrieve_text_multi_limit(in, loc->case_table, n, &len, loc);
    if (v != nullptr) {
        uint16_t p = glctype_u16(v);
        if (p != 0 && p <= loc->npairs) {
            gl_wchar_t m = upper ? loc->pairs[p].upper : loc->pairs[p].lower;
            if (m != 0) {
                // The mapped value may encode to a different length than the input, which is why
                // both lengths are returned. If it cannot be encoded, control falls through and
                // the original bytes are copied.
                int32_t w = gl_full_wctomb(loc, out, m);
                if (w > 0)
                    return static_cast<uint16_t>((len << 8) | w);
            }
        }
    } else if (n >= 0) {
        return 0; // the bounded forms report a miss
    }
    if (len <= 0)
        return 0;
    memcpy(out, in, len);
    // Multiplying by 257 puts len in both bytes, since an unchanged character reads and writes the
    // same count: 2 * 257 = 0x0202.
    return static_cast<uint16_t>(len * 257);
}

// Converts a terminated string and returns the bytes written without the terminator, or -1 from
// the table path when a character has no entry; out is then left partly filled and unterminated.
// The output can outgrow the input, so callers size it with gl_case_conv_outbuflen.
int32_t glctype_tombs(GlLocale *loc, unsigned char *out, const unsigned char *in, bool upper)
{
    // A non-null handle means the Unicode library does the work for this locale. Its 16-bit status
    // goes to _gl_glu_status for the locale, and its result is returned as is. The other functions
    // here that take a handle follow the same pattern.
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr) {
        int16_t st = 0;
        int32_t r = upper ? fn_glu_mbstoupper(h, out, in, &st) : fn_glu_mbstolower(h, out, in, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    const unsigned char *map = upper ? loc->sb_upper : loc->sb_lower;
    if (map != nullptr) {
        int32_t n = 0;
        for (; in[n] != 0; n++)
            out[n] = map[in[n]];
        out[n] = 0;
        return n;
    }
    // Table-driven path: in advances by the bytes read and at by the bytes written, and the two
    // can drift apart when a mapped character has another length.
    int32_t at = 0;
    while (gl_ismbsterm(loc, in) == 0) {
        int32_t len = 0;
        const unsigned char *v = _gl_retrieve_text_multi(in, loc->case_table, &len, loc);
        if (v == nullptr)
            return -1;
        uint16_t p = glctype_u16(v);
        gl_wchar_t m = p != 0 && p <= loc->npairs ? (upper ? loc->pairs[p].upper : loc->pairs[p].lower) : 0;
        int32_t w = m != 0 ? gl_full_wctomb(loc, out + at, m) : -1;
        // No pair, no mapped member, or one that cannot be encoded: the source bytes are carried
        // over as they are, so w must become len to keep the output position right.
        if (w <= 0) {
            memcpy(out + at, in, len);
            w = len;
        }
        at += w;
        in += len;
    }
    gl_mbsterm(loc, out + at);
    return at;
}

// Returns 0 on success, not a length, because the table paths write exactly one wide value for
// each one read. On -1 the output holds the values converted so far, with no terminator.
int glctype_towcs(GlLocale *loc, gl_wchar_t *out, const gl_wchar_t *in, bool upper)
{
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr) {
        int16_t st = 0;
        int r = upper ? fn_glu_ucs32toupper(h, out, in, &st) : fn_glu_ucs32tolower(h, out, in, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    const unsigned char *map = upper ? loc->sb_upper : loc->sb_lower;
    for (; *in != 0; in++, out++) {
        if (map != nullptr) {
            // The map has one entry per byte value, so a larger wide value must be refused before
            // it is used as an index.
            if (*in > 0xff) {
                _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
                return -1;
            }
            *out = map[*in];
            continue;
        }
        const unsigned char *v = _gl_retrieve_wchar_multi_nl(loc, *in, loc->case_table);
        if (v == nullptr)
            return -1;
        uint16_t p = glctype_u16(v);
        gl_wchar_t m = p != 0 && p <= loc->npairs ? (upper ? loc->pairs[p].upper : loc->pairs[p].lower) : 0;
        *out = m != 0 ? m : *in;
    }
    *out = 0;
    return 0;
}

// One character of a table-driven string: its bytes (0 at a zero value, -1 on error).
int32_t glctype_mbtowc(GlLocale *loc, gl_wchar_t *wc, const unsigned char *s, int32_t n)
{
    // Walks the class table one byte per level, and the kind of each byte says whether the
    // character ends, continues or is illegal. The bytes gather big-endian: 0x81 then 0x40 gives
    // 0x8140 and length 2. A negative n means no limit; otherwise the caller must pass n of at
    // least 1, because s[0] is read before any check.
    const GlMulti *t = loc->class_table;
    const GlMultiNode *node = t->root;
    gl_wchar_t v = s[0];
    int32_t i = 0;
    for (;;) {
        int kind = glctype_kind(node, s[i]);
        if (kind == GL_MULTI_END) {
            if (wc != nullptr)
                *wc = v;
            // A character whose value is zero also returns its length here. Callers that treat
            // zero as the end test the value themselves.
            return i + 1;
        }
        // The i >= 3 test caps a character at four bytes, which is also what fits in the 32-bit
        // value.
        if (kind != GL_MULTI_CONT || i >= 3) {
            _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
            return -1;
        }
        node = node->children[node->index[s[i]]];
        i++;
        // Checked before s[i] is read, so a character cut off by n is reported as incomplete and
        // nothing past the limit is touched.
        if (n >= 0 && i >= n) {
            _gl_set_errno(loc, GL_ERR_INCOMPLETE_CHAR);
            return -1;
        }
        v = (v << 8) | s[i];
    }
}

// True for n of 0 or less, so gl_full_mblen calls it only with a positive length.
bool glctype_is_zero(const unsigned char *s, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        if (s[i] != 0)
            return false;
    return true;
}

} // namespace

extern "C" uint32_t gl_ctype(GlLocale *loc, const char *name)
{
    for (const GlClassName &c : glctype_names)
        if (strcmp(c.name, name) == 0)
            return c.mask;
    // Classes the locale adds are searched after the fixed names, so a fixed name wins over an
    // extra one spelled the same. An unknown name gives 0, a mask that matches nothing in the
    // table lookups.
    for (int32_t i = 0; i < loc->nextra; i++)
        if (strcmp(loc->extra[i].name, name) == 0)
            return GL_C_EXTRA(loc->extra[i].bit);
    return 0;
}

// The table path returns the matching bits rather than 1, so callers should test for nonzero.
// Records are 16 bits wide, so higher mask bits cannot match there. A value missing from the table
// belongs to no class.
extern "C" uint32_t _gl_im_iswctype(GlLocale *loc, gl_wchar_t wc, uint32_t mask)
{
    if (_gl_glu_ctype(loc) != nullptr)
        return fn_glu_isuc32type(wc, mask);
    const unsigned char *v = _gl_retrieve_wchar_multi_nl(loc, wc, loc->class_table);
    return v != nullptr ? (glctype_u16(v) & mask) : 0;
}

extern "C" uint32_t im_iswctype(GlLocale *loc, gl_wchar_t wc, uint32_t mask) { return _gl_im_iswctype(loc, wc, mask); }

// A negative n means the length is unknown: the library is then given a limit of 4 bytes, while
// the table path uses the lookup without a limit.
extern "C" uint32_t _tqz_gl_im_ismctype(GlLocale *loc, const unsigned char *s, int32_t n, uint32_t mask)
{
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr) {
        int16_t st = 0;
        uint32_t r = fn_glu_ismctype(h, s, n < 0 ? 4 : n, mask, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    const unsigned char *v = n < 0 ? _gl_retrieve_text_multi_nl(s, loc->class_table, loc)
                                   : _gl_retrieve_text_multi_limit_nl(s, loc->class_table, n, loc);
    return v != nullptr ? (glctype_u16(v) & mask) : 0;
}

extern "C" uint32_t _gl_im_ismctype(GlLocale *loc, const unsigned char *s, uint32_t mask)
{
    return _tqz_gl_im_ismctype(loc, s, -1, mask);
}

extern "C" uint32_t im_ismctype(GlLocale *loc, const unsigned char *s, uint32_t mask) { return _gl_im_ismctype(loc, s, mask); }

extern "C" gl_wchar_t _gl_im_towupper(GlLocale *loc, gl_wchar_t wc)
{
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr) {
        int16_t st = 0;
        gl_wchar_t r = fn_glu_uc32toupper(h, wc, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    return glctype_tow(loc, wc, true);
}

extern "C" gl_wchar_t _gl_im_towlower(GlLocale *loc, gl_wchar_t wc)
{
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr) {
        int16_t st = 0;
        gl_wchar_t r = fn_glu_uc32tolower(h, wc, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    return glctype_tow(loc, wc, false);
}

extern "C" gl_wchar_t im_towlower(GlLocale *loc, gl_wchar_t wc) { return _gl_im_towlower(loc, wc); }

// Same result form as glctype_tom on the table path. The caller gives no length, so the library
// gets a limit of 4 bytes and the table lookup gets none.
extern "C" uint16_t _gl_im_tomupper(GlLocale *loc, unsigned char *out, const unsigned char *in)
{
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr) {
        int16_t st = 0;
        int32_t r = fn_glu_mbtoupper(h, out, in, 4, &st);
        _gl_glu_status(loc, st);
        return static_cast<uint16_t>(r);
    }
    return glctype_tom(loc, out, in, -1, true);
}

extern "C" uint16_t _gl_im_tomlower(GlLocale *loc, unsigned char *out, const unsigned char *in)
{
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr) {
        int16_t st = 0;
        int32_t r = fn_glu_mbtolower(h, out, in, 4, &st);
        _gl_glu_status(loc, st);
        return static_cast<uint16_t>(r);
    }
    return glctype_tom(loc, out, in, -1, false);
}

extern "C" uint16_t im_tomlower(GlLocale *loc, unsigned char *out, const unsigned char *in) { return _gl_im_tomlower(loc, out, in); }

// Bounded form that goes straight to the tables. A negative n is turned into 0 because glctype_tom
// would take it as no limit; a lookup miss then returns 0 instead of copying bytes.
extern "C" uint16_t _tqz_gl_im_tomupper(GlLocale *loc, unsigned char *out, const unsigned char *in, int32_t n)
{
    return glctype_tom(loc, out, in, n < 0 ? 0 : n, true);
}

extern "C" uint16_t _tqz_gl_im_tomlower(GlLocale *loc, unsigned char *out, const unsigned char *in, int32_t n)
{
    return glctype_tom(loc, out, in, n < 0 ? 0 : n, false);
}

extern "C" int32_t gl_tombsupper(GlLocale *loc, unsigned char *out, const unsigned char *in) { return glctype_tombs(loc, out, in, true); }
extern "C" int32_t gl_tombslower(GlLocale *loc, unsigned char *out, const unsigned char *in) { return glctype_tombs(loc, out, in, false); }
extern "C" int gl_towcsupper(GlLocale *loc, gl_wchar_t *out, const gl_wchar_t *in) { return glctype_towcs(loc, out, in, true); }
extern "C" int gl_towcslower(GlLocale *loc, gl_wchar_t *out, const gl_wchar_t *in) { return glctype_towcs(loc, out, in, false); }

extern "C" int32_t gl_case_conv_outbuflen(GlLocale *loc, int32_t len)
{
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr)
        return fn_glu_case_conv_outbuflen(h, len);
    // The factor is rounded up before the multiplication, which gives a roomier bound: a factor of
    // 1.5 with len 10 gives 20, not 15.
    return static_cast<int32_t>(len * ceil(loc->case_factor));
}

extern "C" int32_t _tqz_gl_full_mbtowc(GlLocale *loc, gl_wchar_t *wc, const unsigned char *s, int32_t n)
{
    if (s == nullptr)
        return 0;
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr) {
        int16_t st = 0;
        int32_t r = fn_glu_mbtouc32(h, wc, s, n, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    // Here -1 means s is a terminated string. gl_mbsbytes walks to its end and counts the
    // terminator, which is taken off again to give the readable bytes. Its 0 means a bad character
    // somewhere in the string, not only at the start.
    if (n == -1) {
        int32_t bytes = gl_mbsbytes(loc, s);
        if (bytes == 0)
            return -1;
        n = bytes - gl_mb_loc_min(loc);
    }
    if (n <= 0) {
        _gl_set_errno(loc, GL_ERR_INCOMPLETE_CHAR);
        return -1;
    }
    if (loc->single_byte) {
        if (wc != nullptr)
            *wc = s[0];
        return s[0] == 0 ? 0 : 1;
    }
    gl_wchar_t v = 0;
    int32_t len = glctype_mbtowc(loc, &v, s, n);
    if (len < 0)
        return -1;
    if (wc != nullptr)
        *wc = v;
    // A zero character is reported as 0 although *wc has been set, so callers cannot use the
    // result to step over it.
    return v == 0 ? 0 : len;
}

extern "C" int32_t gl_full_mbtowc(GlLocale *loc, gl_wchar_t *wc, const unsigned char *s, int32_t n)
{
    if (s == nullptr)
        return 0;
    // Turns away -1 as well, so the terminated-string meaning it has in _tqz_gl_full_mbtowc cannot
    // be reached from here, with or without the library.
    if (n <= 0) {
        _gl_set_errno(loc, GL_ERR_INCOMPLETE_CHAR);
        return -1;
    }
    return _tqz_gl_full_mbtowc(loc, wc, s, n);
}

extern "C" int32_t gl_full_wctomb(GlLocale *loc, unsigned char *out, gl_wchar_t wc)
{
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr) {
        int16_t st = 0;
        int32_t r = fn_glu_uc32tomb(h, out, wc, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    // The class table rebuilds the byte form of wc straight into out. A result of 0 or less means
    // the table has no such character.
    int32_t n = _gl_multi_wchar_key(loc->class_table, wc, out);
    if (n > 0)
        return n;
    _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
    return -1;
}

// Encodes into a scratch buffer just to learn the length, so a wide value the locale cannot encode
// gives an error here too. Single-byte locales answer 1 without looking at wc.
extern "C" int32_t gl_wclen(GlLocale *loc, gl_wchar_t wc)
{
    if (loc->single_byte)
        return 1;
    unsigned char scratch[8];
    return gl_full_wctomb(loc, scratch, wc);
}

extern "C" int32_t _gl_is_mbstowcs(GlLocale *loc, gl_wchar_t *out, const unsigned char *s, int32_t n)
{
    return _tqz_gl_is_mbfstowcfs(loc, out, s, -1, n);
}

// Single-byte conversion: each byte becomes the wide value of the same number, so it cannot fail
// and needs no locale. With len -1 it stops at a zero byte, which is stored but not counted. With
// a given len, zero bytes are ordinary data and no terminator is added.
extern "C" int32_t _tqz_gl_is_mbfstowcfs(GlLocale *, gl_wchar_t *out, const unsigned char *s, int32_t len, int32_t n)
{
    if (len == -1) {
        for (int32_t i = 0; i < n; i++) {
            out[i] = s[i];
            if (s[i] == 0)
                return i;
        }
        return n < 0 ? 0 : n;
    }
    int32_t m = len < n ? len : n;
    for (int32_t i = 0; i < m; i++)
        out[i] = s[i];
    return m < 0 ? 0 : m;
}

extern "C" int32_t _tqz_gl_im_mbfstowcfs(GlLocale *loc, gl_wchar_t *out, const unsigned char *s, int32_t len, int32_t n)
{
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr) {
        int16_t st = 0;
        // The library takes the output room n before the source and its length, the reverse of
        // this function's own order.
        int32_t r = fn_glu_mbstoucs32(h, out, n, s, len, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    // Terminated input: the zero is stored but not counted. A result equal to n means the room ran
    // out before the terminator, so out is not terminated.
    if (len == -1) {
        if (n <= 0)
            return 0;
        for (int32_t i = 0; i < n; i++) {
            gl_wchar_t v = 0;
            int32_t b = glctype_mbtowc(loc, &v, s, -1);
            if (b < 0)
                return -1;
            out[i] = v;
            if (v == 0)
                return i;
            s += b;
        }
        return n;
    }
    if (len == 0)
        return 0;
    // Input remains but there is no room, so the answer is one more than the room, as in the loop
    // below for n of 0.
    if (n <= 0)
        return 1;
    int32_t stored = 0;
    while (len > 0) {
        // More input than room: n + 1 tells the caller that out is full and incomplete. With n = 2
        // and three characters, two are stored and 3 is returned.
        if (stored == n)
            return n + 1;
        gl_wchar_t v = 0;
        int32_t b = glctype_mbtowc(loc, &v, s, len);
        if (b < 0) {
            // Replaces the code set by glctype_mbtowc, so in this counted form a character cut off
            // by len is reported as illegal, not incomplete.
            _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
            return -1;
        }
        out[stored++] = v;
        s += b;
        len -= b;
    }
    return stored;
}

extern "C" int32_t _gl_im_mbstowcs(GlLocale *loc, gl_wchar_t *out, const unsigned char *s, int32_t n)
{
    return _tqz_gl_im_mbfstowcfs(loc, out, s, -1, n);
}

extern "C" int32_t _tqz_gl_is_wcstombs(GlLocale *loc, unsigned char *out, const gl_wchar_t *w, int32_t count, int32_t size)
{
    if (size <= 0)
        return 0;
    // With count -1 the room alone limits the loop, and a zero value ends it early: the zero is
    // stored but not counted. If size bytes fill first, the result is size and out has no
    // terminator.
    int32_t limit = count == -1 ? size : (count < size ? count : size);
    for (int32_t i = 0; i < limit; i++) {
        if (w[i] > 0xff) {
            _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
            return -1;
        }
        out[i] = static_cast<unsigned char>(w[i]);
        if (count == -1 && w[i] == 0)
            return i;
    }
    return limit < 0 ? 0 : limit;
}

extern "C" int32_t _gl_is_wcstombs(GlLocale *loc, unsigned char *out, const gl_wchar_t *w, int32_t size)
{
    return _tqz_gl_is_wcstombs(loc, out, w, -1, size);
}

extern "C" int32_t is_wcstombs(GlLocale *loc, unsigned char *out, const gl_wchar_t *w, int32_t size) { return _gl_is_wcstombs(loc, out, w, size); }

// Converts as many whole characters as fit and returns the bytes written without the terminator.
// Running out of room is not an error, while an unencodable value gives -1. With count -1 the
// input ends at a zero; otherwise zeros are converted like other values.
extern "C" int32_t _tqz_gl_full_wcstombs(GlLocale *loc, unsigned char *out, const gl_wchar_t *w, int32_t count, int32_t size)
{
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr) {
        int16_t st = 0;
        int32_t r = fn_glu_ucs32tombs(h, out, size, w, count, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    int32_t at = 0;
    int32_t termlen = gl_mb_loc_min(loc);
    for (int32_t i = 0; count == -1 || i < count; i++) {
        if (count == -1 && w[i] == 0) {
            // The terminator is written only if all of it fits. The return value is the same
            // either way, so a caller needing a terminated result must compare it with size.
            if (size - at >= termlen)
                gl_mbsterm(loc, out + at);
            return at;
        }
        if (loc->single_byte) {
            if (w[i] > 0xff) {
                _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
                return -1;
            }
            if (at + 1 > size)
                return at;
            out[at++] = static_cast<unsigned char>(w[i]);
            continue;
        }
        // The width is worked out before encoding because gl_full_wctomb takes no size and would
        // write past out. With size 3 and two two-byte characters, the second is left off and 2 is
        // returned.
        int32_t width = glctype_width(loc->class_table, w[i]);
        if (at + width > size)
            return at;
        int32_t n = gl_full_wctomb(loc, out + at, w[i]);
        if (n < 0)
            return -1;
        at += n;
    }
    return at;
}

extern "C" int32_t gl_full_wcstombs(GlLocale *loc, unsigned char *out, const gl_wchar_t *w, int32_t size)
{
    return _tqz_gl_full_wcstombs(loc, out, w, -1, size);
}

// Gives the byte length even for a zero character; gl_full_mblen turns that case into 0. In a
// single-byte locale any readable byte has length 1.
extern "C" int32_t _tqz_gl_full_mblen(GlLocale *loc, const unsigned char *s, int32_t n)
{
    if (s == nullptr)
        return 0;
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr) {
        int16_t st = 0;
        int32_t r = fn_glu_mblen(h, s, n, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    if (n <= 0) {
        _gl_set_errno(loc, GL_ERR_INCOMPLETE_CHAR);
        return -1;
    }
    if (loc->single_byte)
        return 1;
    return glctype_mbtowc(loc, nullptr, s, n);
}

extern "C" int32_t gl_full_mblen(GlLocale *loc, const unsigned char *s, int32_t n)
{
    int32_t len = _tqz_gl_full_mblen(loc, s, n);
    if (len > 0 && glctype_is_zero(s, len))
        return 0;
    return len;
}

extern "C" int32_t _gl_im_mbslen(GlLocale *loc, const unsigned char *s)
{
    return _tqz_gl_im_mbfslen(loc, s, -1);
}

// Counts characters, not bytes. With len -1 it stops at the locale's terminator, which may be
// wider than one byte; with a given length, zero characters count too.
extern "C" int32_t _tqz_gl_im_mbfslen(GlLocale *loc, const unsigned char *s, int32_t len)
{
    int32_t count = 0;
    if (len == -1) {
        while (gl_ismbsterm(loc, s) == 0) {
            int32_t b = glctype_mbtowc(loc, nullptr, s, -1);
            if (b < 0)
                return -1;
            s += b;
            count++;
        }
        return count;
    }
    while (len > 0) {
        int32_t b = glctype_mbtowc(loc, nullptr, s, len);
        if (b < 0) {
            // As in _tqz_gl_im_mbfstowcfs, a character that runs past len ends up reported as
            // illegal.
            _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
            return -1;
        }
        s += b;
        len -= b;
        count++;
    }
    return count;
}

// Size of a terminated string including its terminator, so a valid string gives more than 0 and 0
// is left to mean a null pointer or a character that cannot be stepped over.
extern "C" int32_t gl_mbsbytes(GlLocale *loc, const unsigned char *s)
{
    if (s == nullptr)
        return 0;
    if (loc->single_byte)
        return static_cast<int32_t>(strlen(reinterpret_cast<const char *>(s))) + 1;
    const unsigned char *p = s;
    // Steps by whole characters, because a zero byte inside a multibyte character must not be
    // taken for the end.
    while (gl_ismbsterm(loc, p) == 0) {
        const unsigned char *next = gl_full_mbsnext(loc, p);
        if (next == nullptr)
            return 0;
        p = next;
    }
    return static_cast<int32_t>(p - s) + gl_mb_loc_min(loc);
}

extern "C" int32_t gl_wcslen(const gl_wchar_t *w)
{
    int32_t n = 0;
    while (w[n] != 0)
        n++;
    return n;
}

extern "C" int32_t gl_wcsbytes(const gl_wchar_t *w)
{
    // Four bytes for each wide value plus four for the terminator: three characters take 16 bytes.
    return 4 * gl_wcslen(w) + 4;
}

extern "C" int32_t gls_assign_global_struct(void)
{
    // Both the collation flag and the library's entry point must be present before the call.
    // Otherwise there is nothing to set up and 0 is returned.
    return unicode_collate && fn_glu_assign_global_struct != nullptr ? fn_glu_assign_global_struct() : 0;
}
