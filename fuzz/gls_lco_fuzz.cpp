/*
 * gls_lco_fuzz.cpp - the locale object reader on arbitrary bytes: the first byte picks
 * a whole-file load or the load of one category into a locale whose character-type
 * category came from the same bytes; then the derived state is refreshed and the
 * locale freed (leaks count as findings).
 */
#define QVD_SRC "fuzz/gls_lco_fuzz"
#include "gls/glcs.h"
#include "gls/gllocale.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("GL_PATH", "/nonexistent-gls", 1);
    int32_t err = 0;
    gl_cache_registry(&err, nullptr); // the built-in registry
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int mode = data[0] % 8;
    FILE *fp = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r");
    if (fp == nullptr)
        return 0;
    GlLocale *loc = nullptr;
    if (gl_create_null_locale_4(&loc) != 0) {
        fclose(fp);
        return 0;
    }
    if (mode < GL_CTYPE) {
        if (_gl_lc_load_whole(fp, loc) == 0)
            _gl_lc_refresh(loc);
    } else {
        if (mode != GL_CTYPE && _gl_lc_load_category(loc, GL_CTYPE, fp) == 0)
            rewind(fp);
        gl_free_category(loc, mode);
        gl_make_null_category(loc, mode);
        _gl_lc_load_category(loc, mode, fp);
        _gl_lc_refresh(loc);
    }
    fclose(fp);
    gl_lc_unload(loc);
    return 0;
}
