/*
 * glera.cpp - queries over a locale's time category: its name lists, format strings and
 * era count. The database client's locale environment caches month and era names
 * through the name-list query; the time formatter and parser read the same lists.
 *
 * The lists handed out are copies in memory of the caller's allocation function (the
 * library's allocator by default); the caller frees every string and the list. Nothing
 * here keeps state.
 */
#include "gls/glera.h"

#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glutil.h"

#include <string.h>

namespace {

/* One name list of the time category, as pointers into the locale. */
struct GleraList {
    unsigned char *const *names;
    int32_t count;
};

GleraList glera_list(GlLocale *loc, int item, unsigned char **scratch)
{
    GlTimeCat &t = loc->time;
    switch (item) {
    case GL_TINFO_DAY: return {t.day, 7};
    case GL_TINFO_ABDAY: return {t.abday, 7};
    case GL_TINFO_MON: return {t.mon.s, t.mon.s != nullptr ? t.mon.count : 0};
    case GL_TINFO_ABMON: return {t.abmon.s, t.abmon.s != nullptr ? t.abmon.count : 0};
    case GL_TINFO_ERA:
    case GL_TINFO_ERA2:
        /* Era names live in the era records: gather their pointers. */
        for (int32_t i = 0; i < t.era_count && i < GL_TINFO_MAX; ++i)
            scratch[i] = item == GL_TINFO_ERA ? t.eras[i].name : t.eras[i].name2;
        return {scratch, t.eras != nullptr ? (t.era_count < GL_TINFO_MAX ? t.era_count : GL_TINFO_MAX) : 0};
    case GL_TINFO_ALTDIGITS:
        return {t.alt_digits.s, t.alt_digits.s != nullptr ? t.alt_digits.count : 0};
    default:
        scratch[0] = t.am;
        scratch[1] = t.pm;
        return {scratch, 2};
    }
}

/* Bytes of a multibyte string with its terminator. */
size_t glera_size(GlLocale *loc, const unsigned char *s)
{
    if (loc->single_byte)
        return strlen(reinterpret_cast<const char *>(s)) + 1;
    return static_cast<size_t>(gl_mbsbytes(loc, s)) + static_cast<size_t>(gl_mb_loc_min(loc));
}

} // namespace

extern "C" int32_t gl_get_era_count(GlLocale *loc)
{
    return loc == nullptr ? -1 : loc->time.era_count;
}

extern "C" const unsigned char *gl_get_ltime_fmts(GlLocale *loc, int item)
{
    static const unsigned char empty[4] = {0, 0, 0, 0};
    if (loc == nullptr)
        return empty;
    int slot;
    switch (item) {
    case 0: slot = GL_TFMT_DT; break;
    case 61: slot = GL_TFMT_D; break;
    case 62: slot = GL_TFMT_T; break;
    case 63: slot = GL_TFMT_T12; break;
    case 67: slot = GL_TFMT_ERA_D; break;
    case 68: slot = GL_TFMT_ERA_DT; break;
    case 69: slot = GL_TFMT_ERA_T; break;
    default: return empty;
    }
    const unsigned char *f = loc->time.fmt[slot];
    return f != nullptr ? f : empty;
}

extern "C" int32_t gl_mbstimeinfo_ext(GlLocale *loc, int item, unsigned char ***list, int32_t *count,
                                      void *(*alloc)(size_t))
{
    if (loc == nullptr || list == nullptr || count == nullptr || item < GL_TINFO_DAY || item > GL_TINFO_AMPM)
        return -1;
    unsigned char *scratch[GL_TINFO_MAX];
    GleraList src = glera_list(loc, item, scratch);
    *list = nullptr;
    *count = 0;
    if (src.count <= 0 || src.names == nullptr)
        return -1;
    auto **out = static_cast<unsigned char **>(alloc(sizeof(unsigned char *) * static_cast<size_t>(src.count)));
    if (out == nullptr)
        return -1;
    for (int32_t i = 0; i < src.count; ++i) {
        out[i] = nullptr;
        const unsigned char *s = src.names[i];
        if (s == nullptr) {
            _gl_set_errno(loc, GL_ERR_NULLARG);
            continue;
        }
        size_t n = glera_size(loc, s);
        out[i] = static_cast<unsigned char *>(alloc(n));
        if (out[i] == nullptr) {
            _gl_set_errno(loc, GL_ERR_NULLARG);
            continue;
        }
        memcpy(out[i], s, n);
    }
    *list = out;
    *count = src.count;
    return 0;
}

extern "C" int32_t gl_mbstimeinfo(GlLocale *loc, int item, unsigned char ***list, int32_t *count)
{
    return gl_mbstimeinfo_ext(loc, item, list, count, _gl_alloc_ptr);
}
