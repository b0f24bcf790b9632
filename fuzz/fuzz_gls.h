/*
 * fuzz_gls.h - the generated locales the locale library's fuzz targets run under: en_US
 * ISO 8859-1, en_US UTF-8 and Thai TIS-620 of this build's gls tree.
 */
#ifndef QVD_FUZZ_GLS_H
#define QVD_FUZZ_GLS_H

#include "gls/gllocale.h"
#include "gls/glutil.h"

#include <stdlib.h>

inline constexpr int FUZZ_GLS_LOCALES = 3;

// Loads the three locales (aborting when one does not load: the tree is broken).
inline void fuzz_gls_load(GlLocale *out[FUZZ_GLS_LOCALES])
{
    setenv("TESSARONDIR", FUZZ_TESSARONDIR, 1);
    const char *files[FUZZ_GLS_LOCALES] = {"en_us/0333.lco", "en_us/e01c.lco", "th_th/e01d.lco"};
    for (int i = 0; i < FUZZ_GLS_LOCALES; i++) {
        if (gl_create_null_locale_4(&out[i]) != 0)
            abort();
        char *r = gl_setlocale_4(out[i], GL_ALL, files[i]);
        if (r == nullptr)
            abort();
        gl_destroystring(r);
    }
}

#endif
