/*
 * gls_text_fuzz.cpp - the locale library's readers of outside text on arbitrary bytes,
 * under the generated en_US ISO 8859-1, UTF-8 and Thai locales: numbers (with and
 * without grouping), scanf fields, money amounts, collation and sort keys, and the
 * string searches. The first byte picks the locale and the reader; the rest is split
 * at its first NUL into two texts.
 */
#define QVD_SRC "fuzz/gls_text_fuzz"
#include "fuzz_gls.h"

#include "gls/glcollate.h"
#include "gls/glformat.h"
#include "gls/gllocale.h"
#include "gls/glmoney.h"
#include "gls/glnum.h"
#include "gls/glstring.h"
#include "gls/glutil.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

GlLocale *locales[FUZZ_GLS_LOCALES];

const unsigned char *u(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.c_str()); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_gls_load(locales);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 3000) // the scanf fields below write into 4096-byte buffers
        return 0;
    GlLocale *loc = locales[data[0] % 3];
    int op = (data[0] / 3) % 8;
    std::string all(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t nul = all.find('\0');
    std::string a = all.substr(0, nul);
    std::string b = nul == std::string::npos ? std::string() : all.substr(nul + 1);
    b = b.substr(0, b.find('\0'));
    a.append(4, '\0'); // every code set's terminator
    b.append(4, '\0');
    loc->err = 0;
    unsigned char *end = nullptr;
    switch (op) {
    case 0:
        gl_mbstol(loc, u(a), &end, 10, 0);
        gl_mbstoul(loc, u(a), &end, 16, 1);
        break;
    case 1:
        gl_mbstod(loc, u(a), &end, 0);
        gl_mbstod(loc, u(a), &end, 1);
        break;
    case 2: {
        int i = 0;
        double d = 0;
        char s1[4096], s2[4096];
        gl_mbsscanf(loc, u(a), u("%d %lf %s"), &i, &d, s1);
        gl_mbsscanf(loc, u(a), u("%3d%'f%5c%*s%s"), &i, &d, s1, s2);
        gl_mbsscanf(loc, u(a), u("%.4x %hd"), &i, reinterpret_cast<short *>(&d));
        break;
    }
    case 3: {
        double v = 0;
        gl_mbspmon(loc, u(a), u("%n"), &v);
        gl_mbspmon(loc, u(a), u("%'8i %n"), &v, &v);
        break;
    }
    case 4: {
        loc->coll(loc, u(a), u(b));
        int32_t n = loc->xfrm(loc, nullptr, u(a), 0);
        if (n >= 0 && n < (1 << 20)) {
            std::vector<unsigned char> k(static_cast<size_t>(n) + 1);
            loc->xfrm(loc, k.data(), u(a), n + 1);
        }
        break;
    }
    case 5:
        gl_full_mbsspn(loc, u(a), u(b));
        gl_full_mbspbrk(loc, u(a), u(b));
        gl_full_mbsmbs(loc, u(a), u(b));
        gl_full_mbsrchr(loc, u(a), u(b));
        break;
    case 6: {
        std::vector<unsigned char> out(a.size() + b.size() + 8);
        int32_t la = static_cast<int32_t>(a.size() - 4), lb = static_cast<int32_t>(b.size() - 4);
        _tqz_gl_mbscpy(loc, out.data(), u(a), la);
        _tqz_gl_mbscat(loc, out.data(), la, u(b), lb);
        _tqz_gl_mbsmbs(loc, u(a), la, u(b), lb);
        _tqz_gl_mbschr(loc, u(a), la, u(b), lb);
        break;
    }
    default: {
        unsigned char out[512];
        gl_mbsprintf(loc, out, sizeof out, u("%s|%10.3s|%-4s"), a.c_str(), a.c_str(), b.c_str());
        break;
    }
    }
    return 0;
}
