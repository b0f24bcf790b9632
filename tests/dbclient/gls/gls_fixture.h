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
#include <stdio.h>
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

// The text of a locale object file with the body of one section ("LC_NUMERIC", ...)
// replaced.
inline std::string replace_section(const std::string &text, const std::string &name, const std::string &body)
{
    std::string head = "### " + name + "\n";
    size_t a = text.find(head);
    EXPECT_NE(a, std::string::npos) << name;
    size_t b = text.find("### ", a + head.size());
    if (b == std::string::npos)
        b = text.size();
    return text.substr(0, a + head.size()) + body + text.substr(b);
}

// A locale loaded from the text of a locale object file.
inline Locale load_text(std::string text)
{
    GlLocale *l = nullptr;
    EXPECT_EQ(gl_create_null_locale_4(&l), 0);
    FILE *fp = fmemopen(text.data(), text.size(), "r");
    int rc = _gl_lc_load_whole(fp, l);
    fclose(fp);
    EXPECT_EQ(rc, 0) << l->err;
    EXPECT_EQ(_gl_lc_refresh(l), 0) << l->err;
    return Locale(l);
}

// A category string in the file's form: byte count and hexadecimal bytes.
inline std::string lco_string(const std::string &s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = std::to_string(s.size()) + " ";
    for (unsigned char c : s) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out + "\n";
}

} // namespace glstest

#endif
