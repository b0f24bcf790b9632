#define QVD_SRC "dbclient/base/glslib"
#include "base/glslib.h"

#include "base/tcb.h"

#include <string.h>

/* The locale library's locale creation and registry are not linked yet: the client runs
 * on its own single-byte tables (a null client locale), every locale name is taken as
 * it is written, and no code set needs a converter. */

extern "C" {

void glslib_cache_registry(void) {}
void glslib_free_registry(void) {}
void glslib_useglu(void) {}

int glslib_ascii_single(GlLocale *loc)
{
    return 1;
}

int glslib_general_name(const char *name, char *out, int size)
{
    return 0;
}

int glslib_known_codeset(const char *spec)
{
    return 0;
}

void glslib_unload(GlLocale *loc) {}

int glslib_msgdir(const char *name, char *out, int size)
{
    if (size > 0)
        out[0] = '\0';
    return 0;
}

int get_locale(GlLocale **out, const char *name, int *sources)
{
    *out = nullptr;
    if (name == nullptr || strlen(name) > 285)
        return set_glserror(-23101);
    for (int i = 0; i < GLSENV_NCATS; ++i)
        sources[i] = 0;
    return 0;
}

} // extern "C"
