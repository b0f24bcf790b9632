/*
 * gls_fixture.h - the generated gls tree for the locale tests: TESSARONDIR points at the
 * build directory, the locale variables are cleared, and locales load by file name.
 */
#ifndef QVD_TESTS_GLS_FIXTURE_H
#define QVD_TESTS_GLS_FIXTURE_H

#include "gls/glcs.h"
#include "gls/glctype.h"
#include "gls/gllocale.h"
#include "gls/glutil.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace glstest {

inline void use_generated_tree()
{
    setenv("TESSARONDIR", QVD_GLS_ROOT, 1);
    for (const char *v : {"GL_PATH", "GL_ALL", "GL_LANG", "GL_CTYPE", "GL_COLLATE", "GL_NUMERIC", "GL_MONETARY",
                          "GL_TIME", "GL_MESSAGES", "GLSLOG", "GLSDEBUG", "GL_USEGLU"})
        unsetenv(v);
}

inline std::string lco_path(const char *rel)
{
    return std::string(QVD_GLS_ROOT) + "/gls/lc11/" + rel;
}

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct LocaleDeleter {
    void operator()(GlLocale *l) const { gl_lc_unload(l); }
};
using Locale = std::unique_ptr<GlLocale, LocaleDeleter>;

// A locale with all categories set from one locale object file of the tree.
inline Locale load(const char *fname)
{
    GlLocale *l = nullptr;
    EXPECT_EQ(gl_create_null_locale_4(&l), 0);
    char *r = gl_setlocale_4(l, GL_ALL, fname);
    EXPECT_NE(r, nullptr) << fname << " error " << l->err;
    gl_destroystring(r);
    return Locale(l);
}

} // namespace glstest

#endif
