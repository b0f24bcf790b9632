/*
 * glslib.h - the locale library's locale creation and code-set registry as the locale
 * environment uses them, in one place (private to dbclient/base).
 */
#ifndef QVD_DBCLIENT_BASE_GLSLIB_H
#define QVD_DBCLIENT_BASE_GLSLIB_H

#include "base/glsenv.h"

#ifdef __cplusplus
extern "C" {
#endif

void glslib_cache_registry(void);
void glslib_free_registry(void);
void glslib_useglu(void);
/* 1 when stepping one character into "ABCDE" under loc leads to "BCDE". */
int glslib_ascii_single(GlLocale *loc);
/* The general form of a locale name into out (size bytes); 0 when the library does not
 * know the name. */
int glslib_general_name(const char *name, char *out, int size);
/* 1 when the locale name names a code set of the registry. */
int glslib_known_codeset(const char *spec);
void glslib_unload(GlLocale *loc);
/* A locale name rebuilt from the pieces of a locale file name ("en_us/0333.lco" gives
 * "en_US.819") into out (size bytes); 0 when the file name has no such pieces. */
int glslib_fname_spec(const char *fname, char *out, int size);
/* The locale name of category cat (0-5) of a loaded locale, from the locale file it
 * was loaded from, into out; 0 when the category is not loaded. */
int glslib_category_name(GlLocale *loc, int cat, char *out, int size);
/* The message-directory name of a locale ("en_US/0333") into out; 0 when unknown. */
int glslib_msgdir(const char *name, char *out, int size);

#ifdef __cplusplus
}
#endif

#endif
