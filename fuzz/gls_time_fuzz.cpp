/*
 * gls_time_fuzz.cpp - the locale library's date and time text on arbitrary bytes, under
 * the generated en_US ISO 8859-1, UTF-8 and Thai (eras, Thai digits) locales: the parser
 * with a format and an input from the data, and the formatter with a format from the
 * data over a time record from the data, whose output must stay within what measuring
 * the same format promised. The first byte picks the locale and the century rule, the
 * next twelve fill the time record's fields; the rest is split at its first NUL into
 * the format and the input.
 */
#define QVD_SRC "fuzz/gls_time_fuzz"
#include "fuzz_gls.h"

#include "gls/glera.h"
#include "gls/gllocale.h"
#include "gls/gltimefmt.h"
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
    gl_set_current_time(15, 6, 2005);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 13 || size > 4000)
        return 0;
    GlLocale *loc = locales[data[0] % 3];
    static const char rules[] = {'R', 'C', 'F', 'P'};
    int rule = rules[(data[0] / 3) % 4];
    // Fields near their ranges, and sometimes far outside them.
    auto field = [&](int i, int lo, int span, int scale = 1) {
        int8_t b = static_cast<int8_t>(data[1 + i]);
        return b == -128 ? INT32_MIN : (lo + b % span) * scale;
    };
    GlTm tm{field(0, 0, 128, 7919), field(1, 0, 62), field(2, 0, 61), field(3, 0, 25), field(4, 0, 33),
            field(5, 0, 13), field(6, 0, 128, 80), field(7, 0, 8), field(8, 0, 128, 3), 0, 0, 0};
    std::string all(reinterpret_cast<const char *>(data + 13), size - 13);
    size_t nul = all.find('\0');
    std::string fmt = all.substr(0, nul);
    std::string in = nul == std::string::npos ? std::string() : all.substr(nul + 1);
    in = in.substr(0, in.find('\0'));
    fmt.append(4, '\0'); // every code set's terminator
    in.append(4, '\0');

    loc->err = 0;
    GlTm parsed = tm;
    gl_mbsptime(loc, u(in), u(fmt), &parsed, rule);

    loc->err = 0;
    int32_t bound = gl_mbsfmtexpand(loc, 1, u(fmt));
    for (int32_t cap : {16, 300, 2048}) {
        std::vector<unsigned char> out(static_cast<size_t>(cap));
        loc->err = 0;
        int32_t n = gl_mbsftime(loc, out.data(), cap, u(fmt), &tm);
        if (n > 0 && bound >= 0 && n > bound)
            abort(); // measuring promised less than was written
        gl_mbsfinterval(loc, out.data(), cap, u(fmt), &tm);
    }
    return 0;
}
