/*
 * glstep.cpp - stepping over the characters of multibyte strings, lengths without
 * trailing blanks, cutting trailing blanks, display widths, replacing the i-th
 * character, and the terminator test.
 *
 * A printable character is one column wide, two when the locale defines a class named
 * "full_width" and the character is in it; the terminator is 0 columns.
 */
#define QVD_SRC "dbclient/gls/glstep"
#include "gls/glctype.h"

#include "gls/glext.h"
#include "gls/glfmtpriv.h"
#include "gls/glglu.h"
#include "gls/glutil.h"

#include <string.h>

#include <vector>

namespace {

// Returns which classes of mask the character at s has, so one lookup can serve several tests. A
// locale with a byte table is answered by one array read.
uint32_t glstep_mclass(GlLocale *loc, const unsigned char *s, uint32_t mask)
{
    if (loc->sb_class != nullptr)
        return loc->sb_class[*s] & mask;
    return _gl_im_ismctype(loc, s, mask);
}

uint32_t glstep_wclass(GlLocale *loc, gl_wchar_t wc, uint32_t mask)
{
    return glfmt::wclass(loc, wc, mask);
}

// In a multibyte locale the result is null when no character can be read at s, so callers test it.
// The terminator is not looked for here either; loops check for it before stepping.
const unsigned char *glstep_next(GlLocale *loc, const unsigned char *s)
{
    return loc->single_byte ? s + 1 : gl_full_mbsnext(loc, s);
}

// A blank that is also a control character does not count as a blank, so the counting and cutting
// code treats it as text.
bool glstep_mb_blank(GlLocale *loc, const unsigned char *s)
{
    return glstep_mclass(loc, s, GL_C_BLANK) != 0 && glstep_mclass(loc, s, GL_C_CNTRL) == 0;
}

// Width of a character whose classes are `cls`: 0 terminator, 1 or 2, -1 not printable.
int32_t glstep_width(GlLocale *loc, uint32_t cls)
{
    // cls must come from a lookup with the glstep_all_classes mask; without the full_width bit in
    // it, a wide character would be taken for one column.
    if ((cls & GL_C_PRINT) == 0)
        return -1;
    uint32_t full = gl_ctype(loc, "full_width");
    return full != 0 && (cls & full) != 0 ? 2 : 1;
}

// gl_ctype gives 0 for a class the locale lacks, and the mask is then GL_C_PRINT alone.
uint32_t glstep_all_classes(GlLocale *loc)
{
    return GL_C_PRINT | gl_ctype(loc, "full_width");
}

// The one-pass count of characters (or bytes) without trailing blanks over at most n
// bytes (-1: up to the terminator).
int32_t glstep_nts(GlLocale *loc, const unsigned char *s, int32_t n, bool bytes)
{
    if (s == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (n < -1) {
        _gl_set_errno(loc, GL_ERR_BADSLOT);
        return -1;
    }
    // Blanks are held in pending and join the total only when a character that is not blank
    // follows. For "ab  c  " the total goes 1, 2, then 2 + 2 + 1 = 5 at the c, and the last two
    // blanks stay in pending and are dropped.
    int32_t total = 0, pending = 0, used = 0;
    int32_t term = gl_mb_loc_min(loc);
    while (n == -1 ? gl_ismbsterm(loc, s + used) == 0 : used < n) {
        const unsigned char *p = s + used;
        int32_t len;
        bool blank;
        // With a byte limit a terminator does not end the count; it is taken as one character that
        // is not blank. In a single-byte locale the four bytes 'a', blank, zero, blank give 3.
        if (n != -1 && gl_ismbsterm(loc, p) != 0) {
            len = term;
            blank = false;
        } else {
            const unsigned char *next = glstep_next(loc, p);
            if (next == nullptr)
                return -1;
            len = static_cast<int32_t>(next - p);
            blank = glstep_mb_blank(loc, p);
        }
        // A character that would reach past the limit is left out whole.
        if (n != -1 && used + len > n)
            break;
        int32_t unit = bytes ? len : 1;
        if (blank) {
            pending += unit;
        } else {
            total += pending + unit;
            pending = 0;
        }
        used += len;
    }
    return total;
}

int32_t glstep_wnts(GlLocale *loc, const gl_wchar_t *w, int32_t count)
{
    if (w == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (count < -1) {
        _gl_set_errno(loc, GL_ERR_BADSLOT);
        return -1;
    }
    int32_t total = 0, pending = 0;
    // The same pending scheme as glstep_nts, with count in wide characters. With a count given, a
    // zero does not stop the loop.
    for (int32_t i = 0; count == -1 ? w[i] != 0 : i < count; i++) {
        bool blank = glstep_wclass(loc, w[i], GL_C_SPACE) != 0 && glstep_wclass(loc, w[i], GL_C_CNTRL) == 0;
        if (blank) {
            pending++;
        } else {
            total += pending + 1;
            pending = 0;
        }
    }
    return total;
}

// The width sum of the characters from s, at most n of them (-1: no count) and only
// those starting before `last` (null: no end), stopping at the terminator.
int32_t glstep_mbsum(GlLocale *loc, const unsigned char *s, int32_t n, const unsigned char *last, bool keep_err)
{
    int32_t total = 0;
    // The terminator test comes last because it reads at s; once s has reached last, nothing more
    // is read.
    for (int32_t i = 0; (n < 0 || i < n) && (last == nullptr || s < last) && gl_ismbsterm(loc, s) == 0; i++) {
        const unsigned char *next = glstep_next(loc, s);
        if (next == nullptr)
            return -1;
        int32_t cw = glstep_width(loc, glstep_mclass(loc, s, glstep_all_classes(loc)));
        if (cw < 0) {
            // With keep_err, an error already set, for example by the class lookup, is kept as the
            // more exact reason. This relies on the caller having cleared the error number first,
            // as gl_mbspwidth does.
            if (!keep_err || _gl_get_errno(loc) == 0)
                _gl_set_errno(loc, GL_ERR_INCOMPLETE_CHAR);
            return -1;
        }
        total += cw;
        s = next;
    }
    return total;
}

} // namespace

// A locale with a library handle steps through that library; one without finds the length of the
// character in its class table. Null means that no character could be read at s.
extern "C" const unsigned char *gl_full_mbsnext(GlLocale *loc, const unsigned char *s)
{
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr) {
        int16_t st = 0;
        const unsigned char *r = fn_glu_mbsnext(h, s, -1, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    int32_t n = _gl_retrieve_text_multi_nv(s, loc->class_table, loc);
    return n > 0 ? s + n : nullptr;
}

extern "C" const unsigned char *_tqz_gl_full_mbsnext(GlLocale *loc, const unsigned char *s, int32_t n)
{
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr) {
        int16_t st = 0;
        const unsigned char *r = fn_glu_mbsnext(h, s, n, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    int32_t len = 0;
    const unsigned char *v = _gl_retrieve_text_multi_limit(s, loc->class_table, n, &len, loc);
    // The lookup's pointer only tells whether it succeeded; the step itself is the length it
    // stored in len.
    return v != nullptr ? s + len : nullptr;
}

// The start of the previous character cannot be told from the bytes before pos alone, as one may
// be the tail of a longer character. The string is therefore walked forward from start, which must
// be a character boundary, until a character ends exactly at pos.
extern "C" const unsigned char *gl_full_mbsprev(GlLocale *loc, const unsigned char *start, const unsigned char *pos)
{
    if (pos <= start) {
        _gl_set_errno(loc, GL_ERR_ORDER);
        return nullptr;
    }
    // r is the number of bytes left up to pos. With characters of 1, 2 and 1 bytes and pos at
    // start + 4, r goes 4, 3, 1; the last length equals r, so start + 3 is returned.
    int32_t r = static_cast<int32_t>(pos - start);
    const unsigned char *p = start;
    for (;;) {
        int32_t len = loc->single_byte ? 1 : _tqz_gl_full_mblen(loc, p, r);
        if (len <= 0)
            return nullptr;
        if (len == r)
            return p;
        p += len;
        r -= len;
    }
}

// i counts characters from 0, and the walk starts at s on each call. The terminator is not checked
// for, so i must not exceed the number of characters in the string.
extern "C" unsigned char *gl_full_getmbsi(GlLocale *loc, unsigned char *s, int32_t i)
{
    if (i < 0) {
        _gl_set_errno(loc, GL_ERR_GROUPS);
        return nullptr;
    }
    if (s == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return nullptr;
    }
    const unsigned char *p = s;
    for (int32_t k = 0; k < i && p != nullptr; k++)
        p = glstep_next(loc, p);
    return const_cast<unsigned char *>(p);
}

// Overwrites the i-th character with the one at c and moves the rest of the string up or down to
// fit. The buffer must have room for the growth: a three-byte character put over a one-byte one
// needs two more bytes.
extern "C" unsigned char *gl_full_putmbsi(GlLocale *loc, unsigned char *s, int32_t i, const unsigned char *c)
{
    unsigned char *at = gl_full_getmbsi(loc, s, i);
    if (at == nullptr)
        return nullptr;
    const unsigned char *after = glstep_next(loc, at);
    const unsigned char *cend = glstep_next(loc, c);
    if (after == nullptr || cend == nullptr)
        return nullptr;
    int32_t clen = static_cast<int32_t>(cend - c);
    int32_t rest = gl_mbsbytes(loc, after);
    unsigned char *scratch = static_cast<unsigned char *>(_gl_alloc_ptr(clen + rest + 4));
    if (scratch == nullptr) {
        _gl_set_errno(loc, GL_ERR_NOMEM);
        return nullptr;
    }
    // The new character and the rest are gathered in scratch first because the rest overlaps the
    // place it moves to. It also allows c to point into s, as c is read before s changes.
    memcpy(scratch, c, clen);
    memcpy(scratch + clen, after, rest);
    memcpy(at, scratch, clen + rest);
    _gl_free_ptr(scratch);
    return at;
}

// Returns how many bytes pos lies inside its character, 0 when it is on a boundary, and that
// character's length in *len. The string is walked from s without a check for its end, so pos must
// lie within it.
extern "C" int32_t gl_full_charoffset(GlLocale *loc, const unsigned char *s, const unsigned char *pos, int32_t *len)
{
    *len = 0;
    if (pos < s) {
        _gl_set_errno(loc, GL_ERR_INCOMPLETE_CHAR);
        return -1;
    }
    const unsigned char *p = s;
    for (;;) {
        const unsigned char *next = glstep_next(loc, p);
        if (next == nullptr)
            return -1;
        // The first character ending beyond pos contains it. With a one-byte and then a three-byte
        // character and pos at s + 2, the second one runs from s + 1 to s + 4, so *len is 3 and
        // the result 1.
        if (next > pos) {
            *len = static_cast<int32_t>(next - p);
            return static_cast<int32_t>(pos - p);
        }
        p = next;
    }
}

// The terminator is as many zero bytes as the locale's shortest character has, and its length is
// returned as the true value. In a code set with a two-byte minimum, one zero byte inside a
// character therefore does not end the string.
extern "C" int32_t gl_ismbsterm(GlLocale *loc, const unsigned char *s)
{
    int32_t n = gl_mb_loc_min(loc);
    for (int32_t i = 0; i < n; i++)
        if (s[i] != 0)
            return 0;
    return n;
}

extern "C" int32_t gl_mbsntslen(GlLocale *loc, const unsigned char *s) { return glstep_nts(loc, s, -1, false); }
extern "C" int32_t _tqz_gl_mbsntslen(GlLocale *loc, const unsigned char *s, int32_t n) { return glstep_nts(loc, s, n, false); }

extern "C" int32_t gl_mbsntsbytes(GlLocale *loc, const unsigned char *s)
{
    void *h = _gl_glu_ctype(loc);
    // A null string is kept from the library so that glstep_nts reports it. The form with a byte
    // limit below does not use the library.
    if (h != nullptr && s != nullptr) {
        int16_t st = 0;
        int32_t r = fn_glu_mbsntsbytes(h, s, -1, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    return glstep_nts(loc, s, -1, true);
}

extern "C" int32_t _tqz_gl_mbsntsbytes(GlLocale *loc, const unsigned char *s, int32_t n) { return glstep_nts(loc, s, n, true); }
extern "C" int32_t gl_wcsntslen(GlLocale *loc, const gl_wchar_t *w) { return glstep_wnts(loc, w, -1); }
extern "C" int32_t _tqz_gl_wcsntslen(GlLocale *loc, const gl_wchar_t *w, int32_t count) { return glstep_wnts(loc, w, count); }

// Returns the place of the cut, or null when there was nothing to cut. Null also stands for a
// failure, so only the error number tells the two apart.
extern "C" unsigned char *gl_mbsntstrunc(GlLocale *loc, unsigned char *s)
{
    if (s == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return nullptr;
    }
    // run marks the start of the current stretch of blanks and is dropped at the next other
    // character. If it is still set at the terminator, it is the trailing stretch.
    unsigned char *run = nullptr;
    unsigned char *p = s;
    while (gl_ismbsterm(loc, p) == 0) {
        const unsigned char *next = glstep_next(loc, p);
        if (next == nullptr)
            return nullptr;
        if (glstep_mb_blank(loc, p)) {
            if (run == nullptr)
                run = p;
        } else {
            run = nullptr;
        }
        p = const_cast<unsigned char *>(next);
    }
    if (run != nullptr)
        gl_mbsterm(loc, run);
    return run;
}

extern "C" void gl_wcsntstrunc(GlLocale *loc, gl_wchar_t *w)
{
    if (w == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return;
    }
    gl_wchar_t *run = nullptr;
    for (; *w != 0; w++) {
        if (glstep_wclass(loc, *w, GL_C_SPACE) != 0) {
            if (run == nullptr)
                run = w;
        } else {
            run = nullptr;
        }
    }
    if (run != nullptr)
        *run = 0;
}

extern "C" int32_t gl_wcwidth(GlLocale *loc, gl_wchar_t wc)
{
    // The terminator is answered first because the class test below would call it unprintable.
    if (wc == 0)
        return 0;
    // The width function takes no handle; the handle only shows that the locale uses the library.
    if (_gl_glu_ctype(loc) != nullptr) {
        int16_t st = 0;
        int32_t r = fn_glu_uc32width(wc, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    int32_t w = glstep_width(loc, glstep_wclass(loc, wc, glstep_all_classes(loc)));
    if (w < 0)
        _gl_set_errno(loc, GL_ERR_INCOMPLETE_CHAR);
    return w;
}

extern "C" int32_t gl_mbwidth(GlLocale *loc, const unsigned char *s)
{
    if (s == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (gl_ismbsterm(loc, s) != 0)
        return 0;
    uint32_t cls = glstep_mclass(loc, s, glstep_all_classes(loc));
    // The library is asked about printable characters only; an unprintable one goes on to the rule
    // below.
    if ((cls & GL_C_PRINT) != 0 && _gl_glu_ctype(loc) != nullptr) {
        int16_t st = 0;
        int32_t r = fn_glu_mbwidth(_gl_glu_ctype(loc), s, &st);
        _gl_glu_status(loc, st);
        return r;
    }
    int32_t w = glstep_width(loc, cls);
    if (w < 0) {
        // An unprintable character of one byte is given one column and sets no error; a longer one
        // is an error. The sum in glstep_mbsum has no such exception and fails on either.
        const unsigned char *next = glstep_next(loc, s);
        if (next == s + 1)
            return 1;
        _gl_set_errno(loc, GL_ERR_INCOMPLETE_CHAR);
    }
    return w;
}

extern "C" int32_t gl_wcswidth(GlLocale *loc, const gl_wchar_t *w, int32_t n)
{
    if (w == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (n < 0) {
        _gl_set_errno(loc, GL_ERR_GROUPS);
        return -1;
    }
    int32_t total = 0;
    // n is a limit in characters, and an earlier terminator ends the sum. One character without a
    // width makes the whole result -1.
    for (int32_t i = 0; i < n && w[i] != 0; i++) {
        int32_t cw = gl_wcwidth(loc, w[i]);
        if (cw < 0)
            return -1;
        total += cw;
    }
    return total;
}

extern "C" int32_t gl_mbswidth(GlLocale *loc, const unsigned char *s, int32_t n)
{
    if (s == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (n < 0) {
        _gl_set_errno(loc, GL_ERR_GROUPS);
        return -1;
    }
    // n counts characters here, not bytes.
    return glstep_mbsum(loc, s, n, nullptr, false);
}

extern "C" int32_t gl_wcspwidth(GlLocale *loc, const gl_wchar_t *first, const gl_wchar_t *last)
{
    if (first == nullptr || last == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (last < first) {
        _gl_set_errno(loc, GL_ERR_ORDER);
        return -1;
    }
    // last is exclusive, so equal pointers give width 0.
    return gl_wcswidth(loc, first, static_cast<int32_t>(last - first));
}

extern "C" int32_t gl_mbspwidth(GlLocale *loc, const unsigned char *first, const unsigned char *last)
{
    // The error number is cleared because glstep_mbsum is called with keep_err and would otherwise
    // take an old error for one of its own.
    _gl_set_errno(loc, 0);
    if (first == nullptr || last == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (last < first) {
        _gl_set_errno(loc, GL_ERR_ORDER);
        return -1;
    }
    return glstep_mbsum(loc, first, -1, last, true);
}
