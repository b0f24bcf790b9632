// Compares, copies, fills and case-shifts C strings and blank-padded fields, and keeps the byte
// class and case tables. A static initialiser fills the tables with built-in values; rldctype and
// rldnlsctype can reload them from the C library's locale. The single-byte helpers such as
// gtolower and stcmpri read these tables, while rcaseshift, sqlcaseshift and sqlinitcap go by the
// client locale from gloc_client. The copying functions take the source first and the destination
// second.
#define QVD_SRC "dbclient/base/gstr"
#include "base/gstr.h"

#include "base/bmem.h"
#include "base/genv.h"
#include "base/gloc.h"
#include "base/tcb.h"

#include <ctype.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <array>

namespace {

/* The built-in class of one byte (index = byte value). */
constexpr uint8_t gstr_builtin_class(int c)
{
    // The first test that matches decides, so tab to carriage return must come before the general
    // control range.
    if (c >= 9 && c <= 13)
        return ZQ_CNTRL | ZQ_SPACE;
    if (c < 32 || c == 127)
        return ZQ_CNTRL;
    if (c == 32)
        return ZQ_PRINT | ZQ_SPACE;
    if (c >= '0' && c <= '9')
        return ZQ_DIGIT;
    if (c >= 'A' && c <= 'F')
        return ZQ_XDIGIT | ZQ_UPPER;
    if (c >= 'G' && c <= 'Z')
        return ZQ_UPPER;
    if (c >= 'a' && c <= 'f')
        return ZQ_XDIGIT | ZQ_LOWER;
    if (c >= 'g' && c <= 'z')
        return ZQ_LOWER;
    if (c < 128)
        return ZQ_PUNCT;
    /* The upper half: lower-case letters without case pairs, then punctuation. */
    return c <= 173 ? ZQ_LOWER : ZQ_PUNCT;
}

// Slot c + 1 holds the class of byte c. Slot 0 answers for -1, the end-of-file value, and like the
// last slot stays zero.
constexpr std::array<uint8_t, 258> gstr_builtin_ctype()
{
    std::array<uint8_t, 258> t{};
    for (int c = 0; c < 256; ++c)
        t[c + 1] = gstr_builtin_class(c);
    return t;
}

// Only the ASCII letters change, 'A' 65 to 97 or back; each other byte maps to itself, so the map
// can be applied without a test.
constexpr std::array<uint8_t, 256> gstr_builtin_map(bool lower)
{
    std::array<uint8_t, 256> m{};
    for (int c = 0; c < 256; ++c) {
        m[c] = static_cast<uint8_t>(c);
        if (lower && c >= 'A' && c <= 'Z')
            m[c] = static_cast<uint8_t>(c + 32);
        if (!lower && c >= 'a' && c <= 'z')
            m[c] = static_cast<uint8_t>(c - 32);
    }
    return m;
}

template <size_t N> void gstr_fill(uint8_t (&dst)[N], const std::array<uint8_t, N> &src)
{
    memcpy(dst, src.data(), N);
}

struct GstrInit {
    GstrInit()
    {
        gstr_fill(_zqctype, gstr_builtin_ctype());
        gstr_fill(_zq2lowmap, gstr_builtin_map(true));
        gstr_fill(_zq2upmap, gstr_builtin_map(false));
    }
};

int gstr_sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Shifts c only if its class has the given bit; -1 takes slot 0 and comes back as -1. The result
// is sign-extended like a signed char: byte 233, unshifted, comes back as -23.
int gstr_shift(int c, uint8_t bit, const uint8_t *map)
{
    uint8_t cls = c == -1 ? _zqctype[0] : _zqctype[(c & 0xff) + 1];
    uint8_t byte = static_cast<uint8_t>(c & 0xff);
    if (cls & bit)
        byte = map[byte];
    return static_cast<int8_t>(byte);
}

/* Writes the NULs from position at to n. */
void gstr_nulfill(char *dst, int at, int n)
{
    if (at < n)
        memset(dst + at, 0, static_cast<size_t>(n - at));
}

} // namespace

uint8_t _zqctype[258];
uint8_t _zq2lowmap[256];
uint8_t _zq2upmap[256];
// Set by the first rldctype call; rldnlsctype neither reads nor sets it.
int16_t _zqctype_loaded = 0;

namespace {
/* Filled before any other initialiser of the base can read the tables. */
[[maybe_unused]] const GstrInit gstr_init __attribute__((init_priority(101)));
} // namespace

extern "C" {

// strcmp promises only a sign, so the result is brought to exactly -1, 0 or 1.
int stcmpr(const char *s1, const char *s2)
{
    return gstr_sign(strcmp(s1, s2));
}

int stcmpri(const char *s1, const char *s2)
{
    const uint8_t *a = reinterpret_cast<const uint8_t *>(s1);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(s2);
    for (;; ++a, ++b) {
        // Both sides are compared in lower case, which also fixes the order: '_' (95) sorts before
        // 'A', taken as 97, where stcmpr puts it after.
        uint8_t x = _zq2lowmap[*a], y = _zq2lowmap[*b];
        if (x != y)
            return x < y ? -1 : 1;
        if (*a == '\0')
            return 0;
    }
}

int bycmpr(const void *b1, const void *b2, int n)
{
    if (n <= 0)
        return 0;
    return gstr_sign(memcmp(b1, b2, static_cast<size_t>(n)));
}

// Compares as if the shorter field were padded with blanks: "ab" equals "ab  ". Against "ab" and a
// tab, the tab is below a blank, so "ab" is the greater and the result is 1.
int charcmp(const char *a, int alen, const char *b, int blen)
{
    int common = alen < blen ? alen : blen;
    int r = bycmpr(a, b, common);
    if (r != 0 || alen == blen)
        return r;
    const char *rest = alen > blen ? a : b;
    int len = alen > blen ? alen : blen;
    for (int i = common; i < len; ++i) {
        uint8_t c = static_cast<uint8_t>(rest[i]);
        if (c == ' ')
            continue;
        int sign = c > ' ' ? 1 : -1;
        return alen > blen ? sign : -sign;
    }
    return 0;
}

// Tests for equality only: -1 means different, not smaller. The first blank or NUL ends the text
// on either side, so "ab" matches the field "ab  ", and whatever follows a shared blank is not
// compared.
int cmprstr(const char *s, const char *field, int n)
{
    if (s == nullptr && field == nullptr)
        return 0;
    if (s == nullptr || field == nullptr)
        return -1;
    for (int i = 0; i < n; ++i) {
        char x = s[i], y = field[i];
        if (x == '\0')
            return (y == '\0' || y == ' ') ? 0 : -1;
        if (y == '\0')
            return x == ' ' ? 0 : -1;
        if (x == ' ')
            return y == ' ' ? 0 : -1;
        if (y == ' ' || x != y)
            return -1;
    }
    return 0;
}

int stleng(const char *s)
{
    return static_cast<int>(strlen(s));
}

int stnleng(const char *s, int n)
{
    return n <= 0 ? 0 : static_cast<int>(strnlen(s, static_cast<size_t>(n)));
}

// The length without trailing blanks: 2 for "ab  " with n 4, and 0 for an all-blank field or a
// negative n. Only the blank is trimmed, not tabs or NULs.
int tqz_byleng(const char *field, int n)
{
    while (n > 0 && field[n - 1] == ' ')
        --n;
    return n > 0 ? n : 0;
}

int byleng(const char *field, int n)
{
    GlLocale *loc = gloc_client();
    if (loc == nullptr || gloc_single_byte(loc))
        return tqz_byleng(field, n);
    return gloc_trim(loc, field, n);
}

char *stchr(const char *s, int c)
{
    // Narrowing lets 233 and -23 find the same byte. Unlike strchr, asking for the NUL gives null
    // and not the end of the text.
    int8_t want = static_cast<int8_t>(c);
    if (want == 0)
        return nullptr;
    for (; *s != '\0'; ++s)
        if (static_cast<int8_t>(*s) == want)
            return const_cast<char *>(s);
    return nullptr;
}

// An empty range counts as filled, so n of 0 or less gives 1.
int _gIsRangeFilled(const void *p, int n, int c)
{
    const int8_t *b = static_cast<const int8_t *>(p);
    for (int i = 0; i < n; ++i)
        if (b[i] != static_cast<int8_t>(c))
            return 0;
    return 1;
}

char *stcat(const char *src, char *dst)
{
    return strcat(dst, src);
}

char *stcopy(const char *src, char *dst)
{
    return strcpy(dst, src);
}

const char *stncopy(const char *src, char *dst, int n)
{
    /* n <= 0 writes nothing: there is no room even for the terminator. */
    if (n <= 0)
        return src;
    // strncpy pads a short text with NULs up to n, and the next line ends a long one: with n 5,
    // "abcdef" becomes "abcd". The return value is the source, not dst.
    strncpy(dst, src, static_cast<size_t>(n));
    dst[n - 1] = '\0';
    return src;
}

void *bycopy(const void *src, void *dst, int n)
{
    // memmove lets the two ranges overlap.
    if (n > 0)
        memmove(dst, src, static_cast<size_t>(n));
    return dst;
}

void *bylcopy(const void *src, void *dst, int n)
{
    return bycopy(src, dst, n);
}

void *byfill(void *p, int n, int c)
{
    if (n > 0)
        memset(p, c, static_cast<size_t>(n));
    return p;
}

// A negative n means up to the NUL. When there is nothing to trim nothing is written, so a full
// field of n bytes gets no terminator.
char *_sttrmrt(char *s, int n)
{
    if (n < 0)
        n = static_cast<int>(strlen(s));
    int len = tqz_byleng(s, n);
    if (len < n)
        s[len] = '\0';
    return s;
}

int gtolower(int c)
{
    return gstr_shift(c, ZQ_UPPER, _zq2lowmap);
}

int gtoupper(int c)
{
    return gstr_shift(c, ZQ_LOWER, _zq2upmap);
}

void rdownshift(char *s)
{
    if (s != nullptr)
        rcaseshift(GSTR_DOWNSHIFT, s);
}

void rupshift(char *s)
{
    if (s != nullptr)
        rcaseshift(GSTR_UPSHIFT, s);
}

// The reporting form of rdownshift: a null string gives -7 in gerrno instead of being passed over
// silently.
int gdownshift(char *s)
{
    if (s == nullptr) {
        gerrno = -7;
        return -1;
    }
    rdownshift(s);
    gerrno = 0;
    return 0;
}

int gupshift(char *s)
{
    if (s == nullptr) {
        gerrno = -7;
        return -1;
    }
    rupshift(s);
    gerrno = 0;
    return 0;
}

void rcaseshift(int direction, char *s)
{
    int len = static_cast<int>(strlen(s));
    if (chkglsinit() != 0)
        return;
    GlLocale *loc = gloc_client();
    // If one byte can never grow, the shift may run in place. Otherwise the output could overtake
    // the input and overwrite bytes not yet read, so a buffer is used.
    if (gloc_case_outlen(loc, 1) == 1) {
        sqlcaseshift(direction, s, s, len);
        return;
    }
    int room = gloc_case_outlen(loc, len);
    char *buf = static_cast<char *>(dbb_malloc(static_cast<size_t>(room > len ? room : len) + 1));
    if (buf == nullptr)
        return;
    sqlcaseshift(direction, s, buf, len);
    // Only the original length is copied back, since the caller's string has no room for more.
    memcpy(s, buf, static_cast<size_t>(len));
    s[len] = '\0';
    free(buf);
}

// Shifts up to n bytes into dst, and on success fills what is left of the n with NULs; a text that
// uses all n has no terminator. On -941 dst may be partly written.
int sqlcaseshift(int direction, const char *src, char *dst, int n)
{
    if (n == 0)
        return 0;
    GlLocale *loc = gloc_client();
    const uint8_t *map = gloc_case_map(loc, direction);
    // The two positions move separately, because a character may take a different number of bytes
    // after the shift.
    int in = 0, out = 0;
    /* A NUL ends the text even when n says more. */
    while (in < n && out < n && src[in] != '\0') {
        if (map != nullptr) {
            dst[out++] = static_cast<char>(map[static_cast<uint8_t>(src[in++])]);
            continue;
        }
        char tmp[8];
        int read = 0, written = 0;
        if (gloc_case_char(loc, direction, src + in, n - in, tmp, sizeof tmp, &read, &written) != 0)
            return -941;
        // A character that no longer fits is left out whole: with n 3, two bytes written and a
        // two-byte result, the third byte becomes NUL.
        if (out + written > n)
            break;
        memcpy(dst + out, tmp, static_cast<size_t>(written));
        in += read > 0 ? read : 1;
        out += written;
    }
    gstr_nulfill(dst, out, n);
    return 0;
}

int sqlinitcap(const char *src, char *dst, int n)
{
    GlLocale *loc = gloc_client();
    bool sb = loc == nullptr || gloc_single_byte(loc);
    int in = 0, out = 0;
    // True while inside a run of alphabetic characters. Anything else ends the word, so in a
    // locale where only letters are alphabetic "o'neil 2nd" becomes "O'Neil 2Nd".
    bool in_word = false;
    while (in < n) {
        int len = sb ? (src[in] == '\0' ? 0 : 1) : gloc_mblen(loc, src + in, n - in);
        if (len < 0)
            return -941;
        /* A NUL among the input bytes ends the text. */
        if (len == 0)
            break;
        if (!gloc_is(loc, src + in, len, GLOC_ALPHA)) {
            in_word = false;
            if (out + len > n)
                break;
            memcpy(dst + out, src + in, static_cast<size_t>(len));
            in += len;
            out += len;
            continue;
        }
        int direction = in_word ? GSTR_DOWNSHIFT : GSTR_UPSHIFT;
        in_word = true;
        const uint8_t *map = gloc_case_map(loc, direction);
        // The byte map serves only one-byte characters; longer ones go through gloc_case_char.
        if (map != nullptr && len == 1) {
            dst[out++] = static_cast<char>(map[static_cast<uint8_t>(src[in++])]);
            continue;
        }
        char tmp[8];
        int read = 0, written = 0;
        if (gloc_case_char(loc, direction, src + in, len, tmp, sizeof tmp, &read, &written) != 0)
            return -941;
        if (out + written > n)
            break;
        memcpy(dst + out, tmp, static_cast<size_t>(written));
        in += read > 0 ? read : len;
        out += written;
    }
    gstr_nulfill(dst, out, n);
    return 0;
}

// Rebuilds all three tables from the C library's current LC_CTYPE, so setlocale has to come first.
// When CheckOsInit gives null the tables stay as they were.
int ldctypearr(void)
{
    if (CheckOsInit() == nullptr)
        return -1;
    memset(_zqctype, 0, sizeof _zqctype);
    for (int c = 0; c < 256; ++c) {
        uint8_t cls = 0;
        if (isupper(c))
            cls |= ZQ_UPPER;
        if (islower(c))
            cls |= ZQ_LOWER;
        if (isdigit(c))
            cls |= ZQ_DIGIT;
        if (isspace(c))
            cls |= ZQ_SPACE;
        if (ispunct(c))
            cls |= ZQ_PUNCT;
        if (iscntrl(c))
            cls |= ZQ_CNTRL;
        if (isxdigit(c))
            cls |= ZQ_XDIGIT;
        // isblank brings in the tab as well as the blank; the built-in classes give ZQ_PRINT to
        // the blank alone.
        if (isupper(c) || islower(c) || isdigit(c) || ispunct(c) || isblank(c))
            cls |= ZQ_PRINT;
        _zqctype[c + 1] = cls;
        _zq2lowmap[c] = static_cast<uint8_t>(tolower(c));
        _zq2upmap[c] = static_cast<uint8_t>(toupper(c));
    }
    return 0;
}

// Resets only the classes of bytes 128 to 255; the ASCII classes and the case maps are left alone.
void rld8bitarr(void)
{
    for (int c = 128; c < 256; ++c)
        _zqctype[c + 1] = gstr_builtin_class(c);
}

int rldctype(void)
{
    if (_zqctype_loaded)
        return 0;
    // Set before the work, so the tables are loaded at most once through here and later calls
    // answer 0.
    _zqctype_loaded = 1;
    const char *nls = idx_ggetenv("DBNLS", 102);
    if (nls != nullptr && (strcmp(nls, "1") == 0 || strcmp(nls, "2") == 0)) {
        // The empty name takes the locale from the environment. If that fails, the tables are
        // still built from the locale in force, and the answer is -1.
        const char *set = setlocale(LC_CTYPE, "");
        if (ldctypearr() != 0 || set == nullptr)
            return -1;
        return 0;
    }
    rld8bitarr();
    return 0;
}

// Loads the tables anew on each call, with null meaning the environment's locale. An unknown
// locale gives -7206 and leaves the tables unchanged; setlocale acts on the whole process.
int rldnlsctype(const char *os_locale)
{
    if (setlocale(LC_CTYPE, os_locale == nullptr ? "" : os_locale) == nullptr)
        return -7206;
    return ldctypearr() == 0 ? 0 : TCB_NOMEM;
}

} // extern "C"
