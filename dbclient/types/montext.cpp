// Rewrites number text character by character, exchanging decimal separators, dropping thousands
// separators, and adding or removing currency symbols. The translators call rmoninit before they
// read the conventions through rlconv, build the result in a local string that put holds to the
// destination's size, and let finish copy it out in one go. A result that does not fit therefore
// leaves dst unwritten. rdecstr and gDecstrtoANSI are the two directions of gdecimalpoint, between
// "." and the conventions' decimal point.
#define QVD_SRC "dbclient/types/montext"
/*
 * montext.cpp - decimal separator translation and MONEY text.
 *
 * Unlike the interfaces this follows, rdecmon and rmondec take the destination's size:
 * the money symbols alone may add up to 128 bytes to a text, and a caller's buffer is
 * never written past its end.
 */
#include "types/montext.h"

#include "base/glsenv.h"
#include "gls/glctype.h"
#include "gls/gllocale.h"
#include "types/lconv.h"

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

constexpr int E_NOMEM = -406;

/* Byte length of the character at s (a byte that is no character counts as one). */
int char_len(const char *s, int room)
{
    GlLocale *loc = CheckGlsEnv()->client_locale;
    // Stepping by whole characters keeps a later byte of a multibyte character from being taken
    // for a separator that has the same value.
    if (loc == nullptr || loc->single_byte || room <= 1)
        return 1;
    int n = gl_full_mblen(loc, reinterpret_cast<const unsigned char *>(s), room);
    return n > 0 ? n : 1;
}

/* sep (len bytes) stands at s: over its whole length when longer than one byte. */
bool at(const char *s, int room, const char *sep, int len)
{
    // An empty separator matches nothing, so conventions without a thousands separator drop
    // nothing.
    if (sep == nullptr || sep[0] == '\0')
        return false;
    if (len > 1)
        return room >= len && memcmp(s, sep, static_cast<size_t>(len)) == 0;
    return s[0] == sep[0];
}

/* Appends n bytes to out when they fit size - 1 bytes. */
bool put(std::string &out, const char *p, size_t n, int size)
{
    // The extra 1 is the NUL: with size 5, four bytes fit and a fifth is refused.
    if (out.size() + n + 1 > static_cast<size_t>(size))
        return false;
    out.append(p, n);
    return true;
}

// The test for size below 1 matters here, because put's cast turns a negative size into a huge one
// and accepts everything.
int finish(const std::string &out, char *dst, int size)
{
    if (size < 1 || out.size() + 1 > static_cast<size_t>(size))
        return MON_E_NOFIT;
    memcpy(dst, out.c_str(), out.size() + 1);
    return 0;
}

} // namespace

extern "C" {

int gdecimalpoint(const char *src, const char *sep, int seplen, const char *rep, int replen, char *dst, int size)
{
    rmoninit();
    const lconv_t *lc = rlconv(0);
    std::string out;
    int n = static_cast<int>(strlen(src));
    for (int i = 0; i < n;) {
        int k = char_len(src + i, n - i);
        // sep is tested before the thousands separator, so where both are "." the character is
        // translated and not dropped.
        if (at(src + i, n - i, sep, seplen)) {
            if (!put(out, rep, replen > 1 ? static_cast<size_t>(replen) : 1, size))
                return MON_E_NOFIT;
            i += seplen > 1 ? seplen : k;
            continue;
        }
        if (at(src + i, n - i, lc->thousands_sep, lc->thousands_sep_len)) {
            i += lc->thousands_sep_len > 1 ? lc->thousands_sep_len : k;
            continue;
        }
        if (!put(out, src + i, static_cast<size_t>(k), size))
            return MON_E_NOFIT;
        i += k;
    }
    return finish(out, dst, size);
}

int rdecstr(char *text, int size, int flag)
{
    rmoninit();
    const lconv_t *lc = rlconv(0);
    // With "." in force the text stays as it is, thousands separators included.
    if (strcmp(lc->decimal_point, ".") == 0)
        return 0;
    int len = lc->decimal_point_len > 0 ? lc->decimal_point_len : 1;
    std::string work(static_cast<size_t>(size > 1027 ? size + 1 : 1028), '\0');
    int r = gdecimalpoint(text, ".", 1, lc->decimal_point, len, work.data(), static_cast<int>(work.size()));
    size_t n = r == 0 ? strlen(work.c_str()) : 0;
    // text is still untouched here, since the translation went to work. With size 5, "12.5" and a
    // two-byte decimal point, the result needs 6 bytes with its NUL, so flag 0 leaves "12".
    if (flag == 0 && (r != 0 || n + 1 > static_cast<size_t>(size))) {
        /* Keep the integer part: the text up to its separator. */
        const char *p = strchr(text, '.');
        if (p == nullptr)
            return MON_E_NOFIT;
        size_t keep = static_cast<size_t>(p - text);
        if (keep + 1 > static_cast<size_t>(size))
            return MON_E_NOFIT;
        text[keep] = '\0';
        return 0;
    }
    if (r != 0 || n + 1 > static_cast<size_t>(size))
        return MON_E_NOFIT;
    memcpy(text, work.c_str(), n + 1);
    return 0;
}

// With "," as decimal point and "." as thousands separator, "1.234,5" becomes "1234.5".
int gDecstrtoANSI(const char *src, char *dst, int size)
{
    rmoninit();
    const lconv_t *lc = rlconv(0);
    return gdecimalpoint(src, lc->decimal_point, lc->decimal_point_len, ".", 1, dst, size);
}

// Puts the front symbol before everything, a sign included: "-12.5" with front "$" and money point
// "," gives "$-12,5". No thousands separators are inserted.
int rdecmon(const char *src, char *dst, int size, const char **end)
{
    rmoninit();
    const lconv_t *lc = rlconv(0);
    std::string out;
    const char *front = rfrontsym(), *back = rbacksym();
    if (!put(out, front, strlen(front), size))
        return MON_E_NOFIT;
    int n = static_cast<int>(strlen(src)), i = 0;
    int mlen = lc->mon_decimal_point_len > 0 ? lc->mon_decimal_point_len : 1;
    while (i < n) {
        int k = char_len(src + i, n - i);
        bool ok = at(src + i, n - i, lc->decimal_point, lc->decimal_point_len)
                      ? put(out, lc->mon_decimal_point, static_cast<size_t>(mlen), size)
                      : put(out, src + i, static_cast<size_t>(k), size);
        if (!ok)
            return MON_E_NOFIT;
        // The step follows the length of the separator in the source, which may differ from the
        // mlen bytes written.
        i += at(src + i, n - i, lc->decimal_point, lc->decimal_point_len) && lc->decimal_point_len > 1
                 ? lc->decimal_point_len
                 : k;
    }
    if (!put(out, back, strlen(back), size))
        return MON_E_NOFIT;
    if (end != nullptr)
        *end = src + n;
    return finish(out, dst, size);
}

// Undoes rdecmon and also accepts grouped input: with front "$", "," for thousands and "." for
// both points, "$1,234.50" gives "1234.50". A length of 0 or less reads as an empty text.
int rmondec(const char *src, int length, char *dst, int size, const char **end)
{
    rmoninit();
    const lconv_t *lc = rlconv(0);
    int n = static_cast<int>(strnlen(src, length > 0 ? static_cast<size_t>(length) : 0));
    int i = 0;
    while (i < n && src[i] == ' ')
        ++i;
    std::string out;
    const char *front = rfrontsym(), *back = rbacksym();
    // The front symbol is optional and is skipped only as far as its bytes agree with the text.
    if (i < n && front[0] != '\0' && src[i] == front[0]) {
        for (int j = 0; front[j] != '\0' && i < n && src[i] == front[j]; ++j)
            ++i;
    }
    int plen = lc->decimal_point_len > 0 ? lc->decimal_point_len : 1;
    // Reading stops at the first byte of the back symbol, so *end points at that symbol and not
    // behind it.
    while (i < n && !(back[0] != '\0' && src[i] == back[0])) {
        int k = char_len(src + i, n - i);
        if (at(src + i, n - i, lc->mon_decimal_point, lc->mon_decimal_point_len)) {
            if (!put(out, lc->decimal_point, static_cast<size_t>(plen), size))
                return MON_E_NOFIT;
            i += lc->mon_decimal_point_len > 1 ? lc->mon_decimal_point_len : k;
            continue;
        }
        if (at(src + i, n - i, lc->mon_thousands_sep, lc->mon_thousands_sep_len)) {
            i += lc->mon_thousands_sep_len > 1 ? lc->mon_thousands_sep_len : k;
            continue;
        }
        if (!put(out, src + i, static_cast<size_t>(k), size))
            return MON_E_NOFIT;
        i += k;
    }
    if (end != nullptr)
        *end = src + i;
    return finish(out, dst, size);
}

} // extern "C"
