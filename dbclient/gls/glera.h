/*
 * glera.h - queries over a locale's time category: name lists, format strings and the
 * era count.
 */
#ifndef QVD_GLS_GLERA_H
#define QVD_GLS_GLERA_H

#include <stddef.h>

#include "gls/gllocale.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Items of gl_mbstimeinfo. */
enum {
    GL_TINFO_DAY = 1,       /* full weekday names, Sunday first */
    GL_TINFO_ABDAY = 2,     /* abbreviated weekday names */
    GL_TINFO_MON = 3,       /* full month names */
    GL_TINFO_ABMON = 4,     /* abbreviated month names */
    GL_TINFO_ERA = 5,       /* era names */
    GL_TINFO_ERA2 = 6,      /* era second names */
    GL_TINFO_ALTDIGITS = 7, /* alternative digits */
    GL_TINFO_AMPM = 8       /* morning and afternoon strings */
};
/* Most eras a name list hands out. */
#define GL_TINFO_MAX 64

/* The number of eras; -1 for a null locale. */
int32_t gl_get_era_count(GlLocale *loc);
/* The format of a langinfo item (0, 61-63, 67-69); an empty string for any other. */
const unsigned char *gl_get_ltime_fmts(GlLocale *loc, int item);
/* A copy of one name list: 0 with the list and its count, or -1 (an item outside 1-8
 * leaves the outputs untouched; an empty list answers a null list and count 0). A
 * missing string or a failed allocation leaves its entry null with error 2. The caller
 * frees each string and the list with the allocator's release. */
int32_t gl_mbstimeinfo(GlLocale *loc, int item, unsigned char ***list, int32_t *count);
int32_t gl_mbstimeinfo_ext(GlLocale *loc, int item, unsigned char ***list, int32_t *count,
                           void *(*alloc)(size_t));

#ifdef __cplusplus
}
#endif

#endif
