/*
 * glstring.cpp - copying, appending and searching multibyte and wide strings.
 *
 * Multibyte characters compare as byte strings (same length, same bytes). Terminated
 * strings are walked with the locale's character lengths up to gl_ismbsterm; bounded
 * ranges with the bounded length, a character of zero bytes counting as one of
 * gl_mb_loc_min bytes. Sets are converted to wide characters in a vector for one call.
 */
#define QVD_SRC "dbclient/gls/glstring"
#include "gls/glstring.h"

#include "gls/glcollate.h"
#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glglu.h"
#include "gls/glmulti.h"
#include "gls/glutil.h"

#include <string.h>

#include <vector>

namespace {

// The length of the character at p of a terminated string: 0 at the terminator, -1
// when it is illegal.
int32_t gs_len(GlLocale *loc, const unsigned char *p)
{
    if (loc->single_byte)
        return *p != 0 ? 1 : 0;
    // The terminator is tested before the length call, so a count of 0 or less from gl_full_mblen
    // can only mean a bad character, and the last line turns it into -1.
    if (gl_ismbsterm(loc, p) != 0)
        return 0;
    int32_t n = gl_full_mblen(loc, p, 4);
    return n > 0 ? n : -1;
}

// Bytes of a terminated string without its terminator; -1 when a character is illegal.
int32_t gs_bytes(GlLocale *loc, const unsigned char *s)
{
    // Every failure here is a negative count, so callers test for n < 0 before using the result as
    // an offset or a copy size.
    if (s == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (loc->single_byte)
        return static_cast<int32_t>(strlen(reinterpret_cast<const char *>(s)));
    // With a GLU character type handle the library does the count. One is taken off because its
    // figure is treated as including a one-byte terminator.
    if (_gl_glu_ctype(loc) != nullptr)
        return gl_mbsbytes(loc, s) - 1;
    int32_t at = 0;
    for (;;) {
        int32_t n = gs_len(loc, s + at);
        if (n < 0)
            return -1;
        if (n == 0)
            return at;
        at += n;
    }
}

// The length of the character at p within `left` bytes of a bounded range; -1 (error
// 1 or 7) when it is illegal or cut off.
int32_t gs_blen(GlLocale *loc, const unsigned char *p, int32_t left)
{
    // The bound is tested first, so an empty remainder reports an incomplete character and no byte
    // at p is read.
    if (left <= 0) {
        _gl_set_errno(loc, GL_ERR_INCOMPLETE_CHAR);
        return -1;
    }
    if (loc->single_byte)
        return 1;
    // Zero characters are recognised by hand, since in a bounded range they are data and not an
    // end. With a minimum of 2, the bytes 00 00 41 and left 3 give 2; with left 1 the test is
    // skipped and the length function decides.
    int32_t term = gl_mb_loc_min(loc);
    bool zero = left >= term;
    for (int32_t i = 0; zero && i < term; i++)
        zero = p[i] == 0;
    if (zero)
        return term;
    int32_t n = _tqz_gl_full_mblen(loc, p, left);
    if (n <= 0) {
        // Callers rely on an error being recorded whenever -1 comes back. One already present in
        // loc->err is kept, and the incomplete code fills in when there is none.
        if (loc->err == 0)
            _gl_set_errno(loc, GL_ERR_INCOMPLETE_CHAR);
        return -1;
    }
    return n;
}

// True when the bounded range holds whole characters.
bool gs_whole(GlLocale *loc, const unsigned char *s, int32_t len)
{
    // A length of 0 holds no characters and passes without s being read. Each step is given the
    // bytes still left, so a character cut off by the end of the range fails the check.
    for (int32_t at = 0; at < len;) {
        int32_t n = gs_blen(loc, s + at, len - at);
        if (n < 0)
            return false;
        at += n;
    }
    return true;
}

// The end of the first n characters of a terminated string; null on error.
const unsigned char *gs_end_n(GlLocale *loc, const unsigned char *s, int32_t n)
{
    // The count is checked before the pointer, so a negative n with a null s reports the negative
    // count.
    if (n < 0) {
        _gl_set_errno(loc, GL_ERR_NEGCOUNT);
        return nullptr;
    }
    if (s == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return nullptr;
    }
    const unsigned char *p = s;
    // A string shorter than n characters is no error: "ab" with n 5 stops at the terminator and
    // gives s + 2. Characters beyond the first n are not looked at, so an illegal one there goes
    // unnoticed.
    for (int32_t i = 0; i < n; i++) {
        int32_t k = gs_len(loc, p);
        if (k < 0)
            return nullptr;
        if (k == 0)
            break;
        p += k;
    }
    return p;
}

// The width of a terminator depends on the locale, so the copies end their strings through here
// and do not store a single zero byte. The destination needs room for it after the copied bytes.
void gs_term(GlLocale *loc, unsigned char *p)
{
    gl_mbsterm(loc, p);
}

// A length of -1 means terminated, and two lengths used together must both be -1 or both be real.
// So (5, 3) and (-1, -1) pass, (5, -1) is mixed and (-2, 5) is bad; the bad length is reported
// first.
bool gs_lengths(void *err, int32_t a, int32_t b)
{
    if (a < -1 || b < -1) {
        _gl_set_errno(err, GL_ERR_BADLEN);
        return false;
    }
    if ((a == -1) != (b == -1)) {
        _gl_set_errno(err, GL_ERR_MIXEDLEN);
        return false;
    }
    return true;
}

// Comparing the lengths first keeps memcmp from reading past the shorter character.
bool gs_same_char(const unsigned char *a, int32_t la, const unsigned char *b, int32_t lb)
{
    return la == lb && memcmp(a, b, static_cast<size_t>(la)) == 0;
}

// The characters of a multibyte set as wide values.
bool gs_set(GlLocale *loc, const unsigned char *set, int32_t setlen, std::vector<gl_wchar_t> &out)
{
    out.clear();
    if (set == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return false;
    }
    // The terminated form is converted one character at a time, because the number of characters
    // isn't known beforehand. In a single-byte locale the byte itself is the wide value and no
    // conversion is called.
    if (setlen == -1) {
        for (const unsigned char *p = set;;) {
            int32_t n = gs_len(loc, p);
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            gl_wchar_t wc = *p;
            if (!loc->single_byte && gl_full_mbtowc(loc, &wc, p, n) < 0)
                return false;
            out.push_back(wc);
            p += n;
        }
    }
    // A character takes at least one byte, so setlen wide values are enough for the whole set. The
    // extra element matches the bound of setlen + 1 and keeps the vector from being empty when
    // setlen is 0. The caller must have ruled out lengths below -1.
    out.resize(static_cast<size_t>(setlen) + 1);
    int32_t got = loc->mbfstowcfs(loc, out.data(), set, setlen, setlen + 1);
    if (got < 0)
        return false;
    // Trimming to the converted count matters, since the unused elements are zero and would
    // otherwise make a zero character a member of the set.
    out.resize(static_cast<size_t>(got));
    return true;
}

// An empty set contains nothing, so a span over members stops at once and a span over non-members
// runs to the end of the string.
bool gs_in(const std::vector<gl_wchar_t> &set, gl_wchar_t wc)
{
    for (gl_wchar_t c : set)
        if (c == wc)
            return true;
    return false;
}

// Walks s (bounded by len, -1 terminated) while its characters are (in_set) or are not
// in the set; the count of characters passed and where the walk stopped.
int32_t gs_span(GlLocale *loc, const unsigned char *s, int32_t len, const unsigned char *set, int32_t setlen,
                bool in_set, const unsigned char **stop)
{
    // On failure *stop is left unwritten, so callers must look at the result before using it.
    if (s == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (len != -1 || setlen != -1) {
        if (!gs_lengths(loc, len, setlen))
            return -1;
    }
    std::vector<gl_wchar_t> chars;
    if (!gs_set(loc, set, setlen, chars))
        return -1;
    int32_t count = 0;
    const unsigned char *p = s;
    for (;;) {
        int32_t n;
        // In the terminated form the walk ends at the terminator. In the bounded form it ends at
        // len bytes, and zero characters on the way are tested against the set like others.
        if (len == -1) {
            n = gs_len(loc, p);
            if (n == 0)
                break;
        } else {
            if (p - s >= len)
                break;
            n = gs_blen(loc, p, len - static_cast<int32_t>(p - s));
        }
        if (n < 0)
            return -1;
        gl_wchar_t wc = *p;
        if (!loc->single_byte) {
            int32_t k = len == -1 ? gl_full_mbtowc(loc, &wc, p, n) : _tqz_gl_full_mbtowc(loc, &wc, p, n);
            if (k < 0)
                return -1;
        }
        // One loop serves both directions. For "aab" and the set "a", in_set true passes two
        // characters and stops at "b", while in_set false stops at the first "a" with a count of
        // 0.
        if (gs_in(chars, wc) != in_set)
            break;
        // The count is in characters while p moves in bytes, so in a multibyte locale s plus the
        // result is not the stopping place; *stop is.
        count++;
        p += n;
    }
    *stop = p;
    return count;
}

// The first (last) occurrence of the character c (clen bytes) in s.
unsigned char *gs_chr(GlLocale *loc, const unsigned char *s, int32_t len, const unsigned char *c, int32_t clen,
                      bool last)
{
    if (s == nullptr || c == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return nullptr;
    }
    // The two lengths are checked separately and not through gs_lengths, so a terminated s may be
    // searched for a bounded c and the other way round.
    if (len < -1 || clen < -1) {
        _gl_set_errno(loc, GL_ERR_BADLEN);
        return nullptr;
    }
    int32_t cl;
    if (clen == -1) {
        cl = gs_len(loc, c);
        if (cl < 0)
            return nullptr;
        if (cl == 0) { // the terminator is never found
            _gl_set_errno(loc, 0);
            return nullptr;
        }
    } else {
        // Just the first character of c takes part. With clen 2 and c "xy" in a single-byte locale
        // the search is for "x".
        cl = gs_blen(loc, c, clen);
        if (cl < 0)
            return nullptr;
    }
    // The last occurrence is found by walking forward and remembering the newest match, because
    // character boundaries in a multibyte string are known only from the start.
    const unsigned char *found = nullptr;
    for (const unsigned char *p = s;;) {
        int32_t n;
        if (len == -1) {
            n = gs_len(loc, p);
            if (n == 0)
                break;
        } else {
            if (p - s >= len)
                break;
            n = gs_blen(loc, p, len - static_cast<int32_t>(p - s));
        }
        // An illegal character ends the search with null, even if a match was already remembered
        // for the last-occurrence form. The first-occurrence form leaves at its match and doesn't
        // see what follows.
        if (n < 0)
            return nullptr;
        if (gs_same_char(p, n, c, cl)) {
            found = p;
            if (!last)
                break;
        }
        p += n;
    }
    // Error 0 together with a null result tells the caller that the character is absent, as
    // opposed to a failed search.
    _gl_set_errno(loc, 0);
    return const_cast<unsigned char *>(found);
}

unsigned char *gs_mbs(GlLocale *loc, const unsigned char *s, int32_t len, const unsigned char *sub, int32_t sublen)
{
    if (s == nullptr || sub == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return nullptr;
    }
    int32_t L;
    if (sublen == -1) {
        L = gs_bytes(loc, sub);
        if (L < 0)
            return nullptr;
    } else {
        if (sublen < -1) {
            _gl_set_errno(loc, GL_ERR_BADLEN);
            return nullptr;
        }
        // The substring must consist of whole characters; otherwise a match could end in the
        // middle of a character of s.
        if (!gs_whole(loc, sub, sublen))
            return nullptr;
        L = sublen;
    }
    _gl_set_errno(loc, 0);
    // For a terminated s this measures and checks the whole string before the search starts. For a
    // bounded s, characters are checked as the walk reaches them, so an illegal one after the
    // match is not noticed.
    int32_t slen = len == -1 ? gs_bytes(loc, s) : len;
    if (slen < 0)
        return nullptr;
    // An empty substring matches at the start of a non-empty s but gives null for an empty one.
    // The wide search _tqz_gl_wcswcs returns s in both cases.
    if (L == 0)
        return slen > 0 ? const_cast<unsigned char *>(s) : nullptr;
    // Comparison takes place at character starts only. If 81 41 is one character in the locale, a
    // search for the single byte 41 passes over it as a unit and doesn't match its second byte.
    for (int32_t at = 0; at < slen;) {
        // The remaining length is tested first so that memcmp stays inside s.
        if (slen - at >= L && memcmp(s + at, sub, static_cast<size_t>(L)) == 0)
            return const_cast<unsigned char *>(s + at);
        int32_t n = len == -1 ? gs_len(loc, s + at) : gs_blen(loc, s + at, slen - at);
        if (n <= 0)
            return nullptr;
        at += n;
    }
    return nullptr;
}

} // namespace

extern "C" unsigned char *gl_full_mbscpy(GlLocale *loc, unsigned char *dst, const unsigned char *src)
{
    if (dst == nullptr || src == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return nullptr;
    }
    // The source is measured and checked before dst is touched, so a failure leaves dst as it was.
    int32_t n = gs_bytes(loc, src);
    if (n < 0)
        return nullptr;
    // memmove allows the two strings to overlap. The terminator goes in afterwards, when the
    // source bytes are no longer needed.
    memmove(dst, src, static_cast<size_t>(n));
    gs_term(loc, dst + n);
    return dst;
}

extern "C" unsigned char *gl_full_mbscat(GlLocale *loc, unsigned char *dst, const unsigned char *src)
{
    if (dst == nullptr || src == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return nullptr;
    }
    int32_t d = gs_bytes(loc, dst);
    if (d < 0)
        return nullptr;
    // The copy returns the place where it appended, so the result is mapped back to the start of
    // dst. The old terminator is overwritten by the first copied bytes or by the new terminator.
    return gl_full_mbscpy(loc, dst + d, src) != nullptr ? dst : nullptr;
}

extern "C" unsigned char *gl_mbsncpy(GlLocale *loc, unsigned char *dst, const unsigned char *src, int32_t n)
{
    if (dst == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return nullptr;
    }
    // This also rejects a null src and a negative n. The limit counts characters: with lengths 1,
    // 2 and 1 and n 2, three bytes are copied.
    const unsigned char *e = gs_end_n(loc, src, n);
    if (e == nullptr)
        return nullptr;
    memmove(dst, src, static_cast<size_t>(e - src));
    // Unlike strncpy, a terminator is written even when n cuts the source short, and the rest of
    // dst isn't padded.
    gs_term(loc, dst + (e - src));
    return dst;
}

extern "C" unsigned char *gl_mbsncat(GlLocale *loc, unsigned char *dst, const unsigned char *src, int32_t n)
{
    if (dst == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return nullptr;
    }
    int32_t d = gs_bytes(loc, dst);
    if (d < 0)
        return nullptr;
    return gl_mbsncpy(loc, dst + d, src, n) != nullptr ? dst : nullptr;
}

extern "C" int32_t _tqz_gl_mbscpy(GlLocale *loc, unsigned char *dst, const unsigned char *src, int32_t len)
{
    if (dst == nullptr || src == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (len < -1) {
        _gl_set_errno(loc, GL_ERR_BADLEN);
        return -1;
    }
    if (len == -1) {
        int32_t n = gs_bytes(loc, src);
        if (n < 0)
            return -1;
        memmove(dst, src, static_cast<size_t>(n));
        gs_term(loc, dst + n);
        // The result of the terminated form includes the terminator: "abc" with a minimum of one
        // byte gives 4. The bounded form below returns len and adds no terminator.
        return n + gl_mb_loc_min(loc);
    }
    // The bytes are moved before they are checked, and the check reads dst because an overlapping
    // move may have changed src. After -1, dst therefore already holds the copied bytes.
    memmove(dst, src, static_cast<size_t>(len));
    return gs_whole(loc, dst, len) ? len : -1;
}

extern "C" int32_t _tqz_gl_mbscat(GlLocale *loc, unsigned char *dst, int32_t dlen, const unsigned char *src, int32_t slen)
{
    if (dst == nullptr || src == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (!gs_lengths(loc, dlen, slen))
        return -1;
    if (dlen == -1) {
        if (gl_full_mbscat(loc, dst, src) == nullptr)
            return -1;
        // Both strings are measured again as one, and the terminator is included in the total as
        // in _tqz_gl_mbscpy.
        return gs_bytes(loc, dst) + gl_mb_loc_min(loc);
    }
    memmove(dst + dlen, src, static_cast<size_t>(slen));
    // The joined range is checked, not src alone. A character whose first byte ends dst and whose
    // second begins src is accepted, while a fault in the old contents of dst fails the call after
    // the bytes were moved.
    return gs_whole(loc, dst, dlen + slen) ? dlen + slen : -1;
}

extern "C" int32_t _tqz_gl_mbsncpy(GlLocale *loc, unsigned char *dst, const unsigned char *src, int32_t slen, int32_t n)
{
    if (dst == nullptr || src == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (slen < -1) {
        _gl_set_errno(loc, GL_ERR_BADLEN);
        return -1;
    }
    if (slen == -1) {
        const unsigned char *e = gs_end_n(loc, src, n);
        if (e == nullptr)
            return -1;
        int32_t bytes = static_cast<int32_t>(e - src);
        memmove(dst, src, static_cast<size_t>(bytes));
        gs_term(loc, dst + bytes);
        // The terminator is written but not counted here, unlike in _tqz_gl_mbscpy.
        return bytes;
    }
    // The terminated form leaves this check to gs_end_n; the bounded walk doesn't use it and has
    // to test n itself.
    if (n < 0) {
        _gl_set_errno(loc, GL_ERR_NEGCOUNT);
        return -1;
    }
    // The walk ends at n characters or slen bytes, whichever comes first, and copies afterwards,
    // so an illegal character leaves dst unchanged. No terminator is added in this form.
    int32_t at = 0;
    for (int32_t i = 0; i < n && at < slen; i++) {
        int32_t k = gs_blen(loc, src + at, slen - at);
        if (k < 0)
            return -1;
        at += k;
    }
    memmove(dst, src, static_cast<size_t>(at));
    return at;
}

extern "C" int32_t _tqz_gl_mbsncat(GlLocale *loc, unsigned char *dst, int32_t dlen, const unsigned char *src,
                                   int32_t slen, int32_t n)
{
    if (dst == nullptr || src == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (!gs_lengths(loc, dlen, slen))
        return -1;
    if (dlen == -1) {
        if (gl_mbsncat(loc, dst, src, n) == nullptr)
            return -1;
        return gs_bytes(loc, dst);
    }
    // The lengths were found to agree above, so slen is a real length here and the bytes land
    // directly behind the dlen bytes of dst without a terminator.
    int32_t copied = _tqz_gl_mbsncpy(loc, dst + dlen, src, slen, n);
    if (copied < 0)
        return -1;
    return gs_whole(loc, dst, dlen + copied) ? dlen + copied : -1;
}

/* Wide copies and appends. */

namespace {

// The argument checks of the wide copies and appends (dlen -2: no destination length);
// a null error object records nothing.
bool gw_copy_args(void *err, const gl_wchar_t *dst, const gl_wchar_t *src, int32_t dlen, int32_t count)
{
    // One error is chosen, with a null pointer ahead of a bad length and that ahead of a mixed
    // pair. The value -2 for dlen takes it out of both length tests.
    int32_t e = 0;
    if (dst == nullptr || src == nullptr)
        e = GL_ERR_NULLARG;
    else if ((dlen != -2 && dlen < -1) || count < -1)
        e = GL_ERR_BADLEN;
    else if (dlen != -2 && (dlen == -1) != (count == -1))
        e = GL_ERR_MIXEDLEN;
    if (e != 0 && err != nullptr)
        _gl_set_errno(err, e);
    return e == 0;
}

} // namespace

extern "C" int32_t _tqz_gl_wcscpy(void *err, gl_wchar_t *dst, const gl_wchar_t *src, int32_t count)
{
    if (!gw_copy_args(err, dst, src, -2, count))
        return -1;
    // The result counts wide characters without the terminator, which is stored in the terminated
    // form alone. With count given, zeros inside src are copied like other values.
    int32_t n = count == -1 ? gl_wcslen(src) : count;
    memmove(dst, src, static_cast<size_t>(n) * sizeof(gl_wchar_t));
    if (count == -1)
        dst[n] = 0;
    return n;
}

extern "C" int32_t _tqz_gl_wcscat(void *err, gl_wchar_t *dst, int32_t dlen, const gl_wchar_t *src, int32_t count)
{
    if (!gw_copy_args(err, dst, src, dlen, count))
        return -1;
    int32_t d = dlen == -1 ? gl_wcslen(dst) : dlen;
    // dlen and count are both -1 or both real at this point, so passing count on writes a
    // terminator exactly when dst had one.
    int32_t n = _tqz_gl_wcscpy(err, dst + d, src, count);
    return n < 0 ? -1 : d + n;
}

extern "C" int32_t _tqz_gl_wcsncpy(void *err, gl_wchar_t *dst, const gl_wchar_t *src, int32_t count, int32_t n)
{
    if (!gw_copy_args(err, dst, src, -2, count))
        return -1;
    // A limit of 0 or less is no error; dst stays untouched.
    if (n <= 0)
        return 0;
    // The terminated form behaves like strncpy. For "ab" and n 4 it stores a, b, 0, 0 and returns
    // 2; with n 2 it stores a and b and no terminator, so the caller must allow for that.
    if (count == -1) {
        int32_t i = 0;
        for (; i < n && src[i] != 0; i++)
            dst[i] = src[i];
        for (int32_t k = i; k < n; k++)
            dst[k] = 0;
        return i;
    }
    int32_t m = count < n ? count : n;
    memmove(dst, src, static_cast<size_t>(m) * sizeof(gl_wchar_t));
    return m;
}

extern "C" int32_t _tqz_gl_wcsncat(void *err, gl_wchar_t *dst, int32_t dlen, const gl_wchar_t *src, int32_t count,
                                   int32_t n)
{
    if (!gw_copy_args(err, dst, src, dlen, count))
        return -1;
    int32_t d = dlen == -1 ? gl_wcslen(dst) : dlen;
    // With nothing to append, the function returns the present length without writing to dst.
    if (n <= 0 || (count == -1 ? src[0] == 0 : count == 0))
        return d;
    int32_t i = 0;
    // The limit n is tested before src[i] is read, so src needs no terminator within its first n
    // characters.
    for (; i < n && (count == -1 ? src[i] != 0 : i < count); i++)
        dst[d + i] = src[i];
    // The terminator comes after the appended characters, so dst needs room for d + i + 1
    // elements, up to n + 1 beyond its old length.
    if (count == -1)
        dst[d + i] = 0;
    return d + i;
}

extern "C" gl_wchar_t *gl_wcscpy(gl_wchar_t *dst, const gl_wchar_t *src)
{
    // Without an error object nothing is recorded. As the count is fixed at -1, a null pointer is
    // the one argument that makes this and the three functions below return null.
    return _tqz_gl_wcscpy(nullptr, dst, src, -1) < 0 ? nullptr : dst;
}

extern "C" gl_wchar_t *gl_wcscat(gl_wchar_t *dst, const gl_wchar_t *src)
{
    return _tqz_gl_wcscat(nullptr, dst, -1, src, -1) < 0 ? nullptr : dst;
}

extern "C" gl_wchar_t *gl_wcsncpy(gl_wchar_t *dst, const gl_wchar_t *src, int32_t n)
{
    return _tqz_gl_wcsncpy(nullptr, dst, src, -1, n) < 0 ? nullptr : dst;
}

extern "C" gl_wchar_t *gl_wcsncat(gl_wchar_t *dst, const gl_wchar_t *src, int32_t n)
{
    return _tqz_gl_wcsncat(nullptr, dst, -1, src, -1, n) < 0 ? nullptr : dst;
}

/* Multibyte searches. */

extern "C" unsigned char *gl_full_mbschr(GlLocale *loc, const unsigned char *s, const unsigned char *c)
{
    void *h = _gl_glu_ctype(loc);
    // The library is called only if its handle and hook exist and both strings are given.
    // Otherwise gs_chr takes over, and it also records the error for a null argument.
    if (h != nullptr && s != nullptr && c != nullptr && fn_glu_mbschr != nullptr) {
        int16_t st = 0;
        // The character type handle merely decides whether this path is taken; the search itself
        // is given the collation handle. Its status is then passed to the locale's error state.
        const unsigned char *r = fn_glu_mbschr(loc->glu_handle[GL_CAT_INDEX(GL_COLLATE)], s, c, &st);
        _gl_glu_status(loc, st);
        return const_cast<unsigned char *>(r);
    }
    return gs_chr(loc, s, -1, c, -1, false);
}

extern "C" unsigned char *gl_full_mbsrchr(GlLocale *loc, const unsigned char *s, const unsigned char *c)
{
    _gl_set_errno(loc, 0);
    unsigned char *r = gs_chr(loc, s, -1, c, -1, true);
    return loc->err == 0 ? r : nullptr;
}

extern "C" unsigned char *_tqz_gl_mbschr(GlLocale *loc, const unsigned char *s, int32_t len, const unsigned char *c,
                                         int32_t clen)
{
    return gs_chr(loc, s, len, c, clen, false);
}

extern "C" unsigned char *_tqz_gl_mbsrchr(GlLocale *loc, const unsigned char *s, int32_t len, const unsigned char *c,
                                          int32_t clen)
{
    return gs_chr(loc, s, len, c, clen, true);
}

extern "C" int32_t gl_full_mbsspn(GlLocale *loc, const unsigned char *s, const unsigned char *set)
{
    const unsigned char *stop;
    // The stopping place is of no use here, and it may be left unset on failure, so just the count
    // is returned.
    return gs_span(loc, s, -1, set, -1, true, &stop);
}

extern "C" int32_t gl_full_mbscspn(GlLocale *loc, const unsigned char *s, const unsigned char *set)
{
    const unsigned char *stop;
    return gs_span(loc, s, -1, set, -1, false, &stop);
}

extern "C" unsigned char *gl_full_mbspbrk(GlLocale *loc, const unsigned char *s, const unsigned char *set)
{
    const unsigned char *stop = nullptr;
    if (gs_span(loc, s, -1, set, -1, false, &stop) < 0)
        return nullptr;
    _gl_set_errno(loc, 0);
    // The walk over non-members ends either on a member of the set or on the terminator. A
    // positive length at the stopping place tells the two apart.
    return gs_len(loc, stop) > 0 ? const_cast<unsigned char *>(stop) : nullptr;
}

extern "C" int32_t _tqz_gl_mbsspn(GlLocale *loc, const unsigned char *s, int32_t len, const unsigned char *set,
                                  int32_t setlen)
{
    const unsigned char *stop;
    return gs_span(loc, s, len, set, setlen, true, &stop);
}

extern "C" int32_t _tqz_gl_mbscspn(GlLocale *loc, const unsigned char *s, int32_t len, const unsigned char *set,
                                   int32_t setlen)
{
    const unsigned char *stop;
    return gs_span(loc, s, len, set, setlen, false, &stop);
}

extern "C" unsigned char *_tqz_gl_mbspbrk(GlLocale *loc, const unsigned char *s, int32_t len, const unsigned char *set,
                                          int32_t setlen)
{
    const unsigned char *stop = nullptr;
    if (gs_span(loc, s, len, set, setlen, false, &stop) < 0)
        return nullptr;
    _gl_set_errno(loc, 0);
    // The bounded form compares positions instead of asking gs_len, which would take a zero
    // character inside the range for the end and hide a match on it.
    bool at_end = len == -1 ? gs_len(loc, stop) <= 0 : stop - s >= len;
    return at_end ? nullptr : const_cast<unsigned char *>(stop);
}

extern "C" unsigned char *gl_full_mbsmbs(GlLocale *loc, const unsigned char *s, const unsigned char *sub)
{
    return gs_mbs(loc, s, -1, sub, -1);
}

extern "C" unsigned char *_tqz_gl_mbsmbs(GlLocale *loc, const unsigned char *s, int32_t len, const unsigned char *sub,
                                         int32_t sublen)
{
    // gs_mbs checks neither a length of s below -1 nor a mixed pair, so both are refused before it
    // is called.
    if (!gs_lengths(loc, len, sublen))
        return nullptr;
    return gs_mbs(loc, s, len, sub, sublen);
}

/* Wide searches. */

namespace {

bool gw_args(void *err, const gl_wchar_t *s, int32_t count)
{
    if (s == nullptr) {
        _gl_set_errno(err, GL_ERR_NULLARG);
        return false;
    }
    if (count < -1) {
        _gl_set_errno(err, GL_ERR_BADLEN);
        return false;
    }
    return true;
}

int32_t gw_count(const gl_wchar_t *s, int32_t count)
{
    return count == -1 ? gl_wcslen(s) : count;
}

bool gw_in(const gl_wchar_t *set, int32_t n, gl_wchar_t c)
{
    for (int32_t i = 0; i < n; i++)
        if (set[i] == c)
            return true;
    return false;
}

int32_t gw_span(void *err, const gl_wchar_t *s, int32_t count, const gl_wchar_t *set, int32_t setcount, bool in_set)
{
    // Both arrays are checked on their own before the lengths are compared, so a null pointer or
    // bad length is reported ahead of a mixed pair.
    if (!gw_args(err, s, count) || !gw_args(err, set, setcount) || !gs_lengths(err, count, setcount))
        return -1;
    int32_t n = gw_count(s, count), m = gw_count(set, setcount);
    int32_t i = 0;
    // An empty set gives 0 when members are wanted and n when they are not. The index is tested
    // first, so s[n] is not read.
    while (i < n && gw_in(set, m, s[i]) == in_set)
        i++;
    _gl_set_errno(err, 0);
    return i;
}

} // namespace

extern "C" gl_wchar_t *_tqz_gl_wcschr(void *err, const gl_wchar_t *s, int32_t count, gl_wchar_t c)
{
    if (!gw_args(err, s, count))
        return nullptr;
    _gl_set_errno(err, 0);
    int32_t n = gw_count(s, count);
    for (int32_t i = 0; i < n; i++)
        if (s[i] == c)
            return const_cast<gl_wchar_t *>(s + i);
    // In the terminated form a search for 0 finds the terminator, as wcschr does, whereas gs_chr
    // never finds one. In a bounded array a zero is found by the loop if it lies within count.
    return count == -1 && c == 0 ? const_cast<gl_wchar_t *>(s + n) : nullptr;
}

extern "C" gl_wchar_t *_tqz_gl_wcsrchr(void *err, const gl_wchar_t *s, int32_t count, gl_wchar_t c)
{
    if (!gw_args(err, s, count))
        return nullptr;
    _gl_set_errno(err, 0);
    int32_t n = gw_count(s, count);
    if (count == -1 && c == 0)
        return const_cast<gl_wchar_t *>(s + n);
    // Wide characters have a fixed width, so this search can run backward from n - 1 to 0 and stop
    // at the first hit.
    for (int32_t i = n; i-- > 0;)
        if (s[i] == c)
            return const_cast<gl_wchar_t *>(s + i);
    return nullptr;
}

extern "C" int32_t _tqz_gl_wcsspn(void *err, const gl_wchar_t *s, int32_t count, const gl_wchar_t *set, int32_t setcount)
{
    return gw_span(err, s, count, set, setcount, true);
}

extern "C" int32_t _tqz_gl_wcscspn(void *err, const gl_wchar_t *s, int32_t count, const gl_wchar_t *set, int32_t setcount)
{
    return gw_span(err, s, count, set, setcount, false);
}

extern "C" gl_wchar_t *_tqz_gl_wcspbrk(void *err, const gl_wchar_t *s, int32_t count, const gl_wchar_t *set,
                                       int32_t setcount)
{
    int32_t i = gw_span(err, s, count, set, setcount, false);
    // A span that covers the whole string means no member was found. A negative i is a failure
    // whose error gw_span has already recorded.
    if (i < 0 || i >= gw_count(s, count))
        return nullptr;
    return const_cast<gl_wchar_t *>(s + i);
}

extern "C" gl_wchar_t *_tqz_gl_wcswcs(void *err, const gl_wchar_t *s, int32_t count, const gl_wchar_t *sub,
                                      int32_t subcount)
{
    if (!gw_args(err, s, count) || !gw_args(err, sub, subcount) || !gs_lengths(err, count, subcount))
        return nullptr;
    _gl_set_errno(err, 0);
    int32_t n = gw_count(s, count), m = gw_count(sub, subcount);
    if (m == 0)
        return const_cast<gl_wchar_t *>(s);
    // With n 5 and m 2 the starts 0 to 3 are tried; a substring longer than s never enters the
    // loop. Equality alone matters, so comparing the raw bytes is enough.
    for (int32_t i = 0; i + m <= n; i++)
        if (memcmp(s + i, sub, static_cast<size_t>(m) * sizeof(gl_wchar_t)) == 0)
            return const_cast<gl_wchar_t *>(s + i);
    return nullptr;
}

// In these short forms the locale itself serves as the error object, and fixed lengths of -1 mean
// that no bad or mixed length can arise.
extern "C" gl_wchar_t *gl_wcschr(GlLocale *loc, const gl_wchar_t *s, gl_wchar_t c) { return _tqz_gl_wcschr(loc, s, -1, c); }
extern "C" gl_wchar_t *gl_wcsrchr(GlLocale *loc, const gl_wchar_t *s, gl_wchar_t c) { return _tqz_gl_wcsrchr(loc, s, -1, c); }
extern "C" int32_t gl_wcsspn(GlLocale *loc, const gl_wchar_t *s, const gl_wchar_t *set) { return _tqz_gl_wcsspn(loc, s, -1, set, -1); }
extern "C" int32_t gl_wcscspn(GlLocale *loc, const gl_wchar_t *s, const gl_wchar_t *set) { return _tqz_gl_wcscspn(loc, s, -1, set, -1); }
extern "C" gl_wchar_t *gl_wcspbrk(GlLocale *loc, const gl_wchar_t *s, const gl_wchar_t *set) { return _tqz_gl_wcspbrk(loc, s, -1, set, -1); }
extern "C" gl_wchar_t *gl_wcswcs(GlLocale *loc, const gl_wchar_t *s, const gl_wchar_t *sub) { return _tqz_gl_wcswcs(loc, s, -1, sub, -1); }
