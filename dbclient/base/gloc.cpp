#define QVD_SRC "dbclient/base/gloc"
#include "base/gloc.h"

#include "base/gstr.h"

/* Until the locale library is linked, the client locale is never loaded, and every
 * question is answered from the client's own single-byte tables. */

namespace {
int gloc_zq_mask(uint8_t c)
{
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
    if (c == ' ' || c == '\t')
        mask |= GLOC_BLANK;
    return mask;
}
} // namespace

extern "C" {

GlLocale *gloc_client(void)
{
    return CheckGlsEnv()->client_locale;
}

int gloc_single_byte(GlLocale *loc)
{
    return 1;
}

const uint8_t *gloc_case_map(GlLocale *loc, int direction)
{
    return direction == GSTR_UPSHIFT ? _zq2upmap : _zq2lowmap;
}

int gloc_mblen(GlLocale *loc, const char *s, int n)
{
    if (n < 1)
        return -1;
    return *s == '\0' ? 0 : 1;
}

int gloc_is(GlLocale *loc, const char *s, int len, int mask)
{
    if (len < 1)
        return 0;
    return (gloc_zq_mask(static_cast<uint8_t>(*s)) & mask) == mask;
}

int gloc_case_char(GlLocale *loc, int direction, const char *src, int srclen, char *dst,
                   int room, int *read, int *written)
{
    if (srclen < 1 || room < 1)
        return -1;
    *dst = static_cast<char>(gloc_case_map(loc, direction)[static_cast<uint8_t>(*src)]);
    *read = 1;
    *written = 1;
    return 0;
}

int gloc_width(GlLocale *loc, const char *s, int len)
{
    if (len < 1)
        return -1;
    uint8_t c = static_cast<uint8_t>(*s);
    return (_zqctype[c + 1] & (ZQ_CNTRL)) ? -1 : 1;
}

int gloc_case_outlen(GlLocale *loc, int n)
{
    return n;
}

} // extern "C"
