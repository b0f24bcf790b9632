// Answers questions about character length, class, case, width and collation for a locale handle,
// which callers usually get from gloc_client and pass on. A null handle is a valid argument for
// most calls and selects built-in tables or plain byte rules. The locale's err word is shared
// state: the collation calls clear it around their work, and gloc_widen puts its old value back.
#define QVD_SRC "dbclient/base/gloc"
#include "base/gloc.h"

#include "base/gstr.h"
#include "gls/glcollate.h"
#include "gls/glctype.h"
#include "gls/glera.h"
#include "gls/gllocale.h"
#include "gls/glstream.h"

#include <stdlib.h>
#include <string.h>

/* Without a loaded client locale every question is answered from the client's own
 * single-byte tables; with one, from the locale: its single-byte tables when it has
 * them, else its multibyte and wide-character functions. */

namespace {

int gloc_zq_mask(uint8_t c)
{
    // The table is read one place past the character code.
    uint8_t cls = _zqctype[c + 1];
    int mask = 0;
    if (cls & ZQ_UPPER)
        mask |= GLOC_UPPER | GLOC_ALPHA;
    if (cls & ZQ_LOWER)
        mask |= GLOC_LOWER | GLOC_ALPHA;
    if (cls & ZQ_DIGIT)
        mask |= GLOC_DIGIT;
    if (cls & ZQ_SPACE)
        mask |= GLOC_SPACE;
    if (cls & ZQ_PUNCT)
        mask |= GLOC_PUNCT;
    if (cls & ZQ_CNTRL)
        mask |= GLOC_CNTRL;
    // Blank has no bit of its own in the table, so it is set here for space and tab alone.
    if (c == ' ' || c == '\t')
        mask |= GLOC_BLANK;
    return mask;
}

const unsigned char *gloc_u(const char *s)
{
    return reinterpret_cast<const unsigned char *>(s);
}

} // namespace

extern "C" {

GlLocale *gloc_client(void)
{
    return CheckGlsEnv()->client_locale;
}

int gloc_single_byte(GlLocale *loc)
{
    return loc == nullptr || loc->single_byte ? 1 : 0;
}

// A direction other than GSTR_UPSHIFT gives the lower-case map. The result is null when the locale
// has no byte map, which sends gloc_case_char to the wide characters.
const uint8_t *gloc_case_map(GlLocale *loc, int direction)
{
    if (loc == nullptr)
        return direction == GSTR_UPSHIFT ? _zq2upmap : _zq2lowmap;
    return direction == GSTR_UPSHIFT ? loc->sb_upper : loc->sb_lower;
}

int gloc_mblen(GlLocale *loc, const char *s, int n)
{
    if (n < 1)
        return -1;
    if (loc == nullptr || loc->single_byte)
        return *s == '\0' ? 0 : 1;
    return gl_full_mblen(loc, gloc_u(s), n);
}

// All bits of mask must be present, so a caller that wants one class or another has to ask twice.
int gloc_is(GlLocale *loc, const char *s, int len, int mask)
{
    if (len < 1)
        return 0;
    uint8_t c = static_cast<uint8_t>(*s);
    if (loc == nullptr)
        return (gloc_zq_mask(c) & mask) == mask;
    if (loc->single_byte && loc->sb_class != nullptr)
        return (static_cast<int>(loc->sb_class[c]) & mask) == mask;
    gl_wchar_t wc = 0;
    // A character that doesn't convert belongs to no class, and the failure is left in err.
    if (gl_full_mbtowc(loc, &wc, gloc_u(s), len) < 0) {
        loc->err = 1;
        return 0;
    }
    return (static_cast<int>(_gl_im_iswctype(loc, wc, static_cast<uint32_t>(mask))) & mask) == mask;
}

// On -1 neither dst nor the two counts are changed.
int gloc_case_char(GlLocale *loc, int direction, const char *src, int srclen, char *dst,
                   int room, int *read, int *written)
{
    if (srclen < 1 || room < 1)
        return -1;
    const uint8_t *map = gloc_case_map(loc, direction);
    if (map != nullptr) {
        *dst = static_cast<char>(map[static_cast<uint8_t>(*src)]);
        *read = *written = 1;
        return 0;
    }
    gl_wchar_t wc = 0;
    int n = gl_full_mbtowc(loc, &wc, gloc_u(src), srclen);
    if (n <= 0)
        return -1;
    gl_wchar_t to = direction == GSTR_UPSHIFT ? _gl_im_towupper(loc, wc) : _gl_im_towlower(loc, wc);
    // The character is built in a local buffer first because its length may differ from the
    // source's; it reaches dst only once it is known to fit.
    unsigned char out[8];
    int m = gl_full_wctomb(loc, out, to);
    if (m <= 0 || m > room)
        return -1;
    memcpy(dst, out, static_cast<size_t>(m));
    *read = n;
    *written = m;
    return 0;
}

int gloc_width(GlLocale *loc, const char *s, int len)
{
    if (len < 1)
        return -1;
    if (loc == nullptr)
        return (_zqctype[static_cast<uint8_t>(*s) + 1] & ZQ_CNTRL) ? -1 : 1;
    // gl_mbwidth gets no length, so at most four bytes are copied into a zeroed buffer that ends
    // them.
    char buf[8] = {};
    memcpy(buf, s, static_cast<size_t>(len < 4 ? len : 4));
    int w = gl_mbwidth(loc, gloc_u(buf));
    return w < 0 ? -1 : w;
}

int gloc_trim(GlLocale *loc, const char *s, int n)
{
    // run is where the current run of blanks starts, or -1 outside one. For "ab  " it ends at 2,
    // which is the result; in "a b" the "b" resets it and the full 3 is returned.
    int pos = 0, run = -1;
    while (pos < n) {
        int len = gloc_single_byte(loc) ? 1 : gloc_mblen(loc, s + pos, n - pos < 4 ? n - pos : 4);
        if (len < 0)
            break;
        if (len == 0)
            len = 1;
        bool blank = gloc_is(loc, s + pos, len, GLOC_BLANK) && !gloc_is(loc, s + pos, len, GLOC_CNTRL);
        if (!blank)
            run = -1;
        else if (run < 0)
            run = pos;
        pos += len;
    }
    if (pos > n)
        pos = n;
    return run >= 0 ? run : pos;
}

// A locale without a collation function also counts as code value, so gloc_coll may call loc->coll
// without testing it.
int gloc_code_value(GlLocale *loc)
{
    return loc == nullptr || loc->code_value_coll || loc->coll == nullptr ? 1 : 0;
}

int gloc_coll(GlLocale *loc, const char *a, const char *b, int *cell)
{
    if (gloc_code_value(loc)) {
        *cell = 0;
        return strcmp(a, b);
    }
    // Cleared before the call so that *cell reports this comparison only, and again afterwards so
    // that no error stays behind.
    loc->err = 0;
    int r = loc->coll(loc, gloc_u(a), gloc_u(b));
    *cell = loc->err;
    loc->err = 0;
    return r;
}

// Both lengths are passed on, so the strings need no terminator.
int gloc_wcoll(GlLocale *loc, const uint32_t *a, int la, const uint32_t *b, int lb, int *cell)
{
    if (gloc_code_value(loc)) {
        *cell = 0;
        return _tqz_gl_wcfscmp(a, la, b, lb);
    }
    loc->err = 0;
    int r = _tqz_gl_full_wcscoll(loc, a, la, b, lb);
    *cell = loc->err;
    loc->err = 0;
    return r;
}

int gloc_widen(GlLocale *loc, const char *s, int n, uint32_t *out)
{
    int count = 0;
    for (int pos = 0; pos < n;) {
        if (s[pos] == '\0')
            return -1;
        if (loc == nullptr || loc->single_byte) {
            // The cast to an unsigned byte keeps 0xe9 at 233 instead of extending its sign.
            out[count++] = static_cast<uint8_t>(s[pos++]);
            continue;
        }
        gl_wchar_t wc = 0;
        // err is saved and restored, so a failed conversion shows only in the return value.
        int32_t e = loc->err;
        int32_t len = _tqz_gl_full_mbtowc(loc, &wc, gloc_u(s + pos), n - pos);
        loc->err = e;
        if (len <= 0)
            return -1;
        out[count++] = wc;
        pos += len;
    }
    return count;
}

int gloc_mbscmp(GlLocale *loc, const char *a, const char *b)
{
    if (loc == nullptr)
        return strcmp(a, b);
    return gl_full_mbscmp(loc, gloc_u(a), gloc_u(b));
}

int gloc_mb_min(GlLocale *loc)
{
    return loc == nullptr ? 1 : gl_mb_loc_min(loc);
}

int gloc_case_outlen(GlLocale *loc, int n)
{
    // The built-in maps turn one byte into one byte, so n is enough without a locale.
    return loc == nullptr ? n : gl_case_conv_outbuflen(loc, n);
}

int gloc_fgetmb(GlLocale *loc, char *buf, FILE *stream)
{
    // There is no fallback for a null locale here, nor in gloc_langinfo.
    return gl_full_fgetmb(loc, reinterpret_cast<unsigned char *>(buf), stream);
}

const char *gloc_langinfo(GlLocale *loc, int item)
{
    return reinterpret_cast<const char *>(gl_nl_langinfo(loc, item));
}

int gloc_time_names(GlLocale *loc, int item, char ***list, int *count)
{
    unsigned char **names = nullptr;
    int32_t n = 0;
    *list = nullptr;
    *count = 0;
    // malloc is handed over as the allocator, which is why gloc_free_names releases the names and
    // the list with free. On failure the list is null and the count 0, which that function
    // accepts.
    if (loc == nullptr || gl_mbstimeinfo_ext(loc, item, &names, &n, malloc) != 0)
        return -1;
    *list = reinterpret_cast<char **>(names);
    *count = n;
    return 0;
}

void gloc_free_names(char **list, int count)
{
    if (list == nullptr)
        return;
    for (int i = 0; i < count; ++i)
        free(list[i]);
    free(list);
}

} // extern "C"
