// Fuzzes the 64-bit integer and plain number readers and the wildcard matchers with
// outside text: every BIGINT read must print and read back unchanged (its hexadecimal
// form too when it is not negative), INT8 must read
// what BIGINT reads, and the byte and wide matchers must agree on every text and
// pattern (the input split at its first NUL; MATCHES and LIKE wildcards). The same two
// parts go to the formatted number and money readers and writers as text and as the
// caller's format: nothing a format holds may make them read or write out of bounds,
// and a number a format writes must fit the room it was given.
#include "types/decimal.h"
#include "types/int8.h"
#include "types/match.h"
#include "types/numfmt.h"
#include "types/numread.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TESSARONDIR", FUZZ_TESSARONDIR, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        size = 4096;
    const char *raw = reinterpret_cast<const char *>(data);
    std::string text(raw, size); /* NUL-terminated copy for the C-string readers */

    int64_t v = 0, back = 0;
    if (bigintcvasc(raw, static_cast<int>(size), &v) == 0 && v != BIGINT_NULL) {
        char buf[32];
        if (biginttoasc(v, buf, 30, 10) != 0 || bigintcvasc(buf, -1, &back) != 0 || back != v)
            abort();
        /* The hexadecimal form is the raw pattern: it reads back for the values >= 0. */
        if (biginttoasc(v, buf, 30, 16) != 0 || (v >= 0 && (bigintcvasc(buf, -1, &back) != 0 || back != v)))
            abort();
    }
    tqz_int8_t i8;
    int64_t w = 0;
    int r1 = bigintcvasc(text.c_str(), -1, &w);
    int r2 = tqz_int8cvasc(text.c_str(), -1, &i8);
    if (r1 != r2)
        abort();
    int si = 0;
    int32_t sl = 0;
    double d = 0;
    rstoi(text.c_str(), &si);
    rstol(text.c_str(), &sl);
    rstod_pload(text.c_str(), &d);

    size_t cut = text.find('\0');
    std::string t = cut == std::string::npos ? text : text.substr(0, cut);
    std::string p = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    std::vector<uint32_t> wt, wp;
    for (unsigned char c : t)
        wt.push_back(c);
    for (unsigned char c : p) {
        if (c == 0)
            break;
        wp.push_back(c);
    }
    wt.push_back(0);
    wp.push_back(0);
    {
        static const char *const formats[] = {"%d", "%x", "%e", "%.3f", "%10.2g", "[%+d]", nullptr};
        const char *pf = p.empty() ? nullptr : p.c_str();
        dec_t dv;
        double x = 0;
        char out[48];
        for (const char *f : formats) {
            tqz_gl_convert_number(&dv, t.c_str(), f);
            tqz_gl_convert_double(&x, t.c_str(), f);
        }
        tqz_gl_convert_number(&dv, t.c_str(), pf);
        tqz_gl_convert_money(&dv, t.c_str(), pf);
        tqz_gl_convert_double(&x, t.c_str(), pf);
        rstod(t.c_str(), &x);
        if (deccvasc(t.c_str(), static_cast<int>(t.size()), &dv) == 0) {
            int room = 1 + static_cast<int>(size % 40);
            memset(out, 'Z', sizeof out);
            if (tqz_gl_format_number(out, room, &dv, pf) == 0 && strnlen(out, sizeof out) >= static_cast<size_t>(room))
                abort();
            if (tqz_gl_format_money(out, room, &dv, pf) == 0 && strnlen(out, sizeof out) >= static_cast<size_t>(room))
                abort();
            for (size_t i = static_cast<size_t>(room); i < sizeof out; ++i)
                if (out[i] != 'Z')
                    abort();
            double dd = 0;
            if (dectodbl(&dv, &dd) == 0) {
                tqz_gl_format_double(out, room, dd, pf);
                _gftoasc(dd, out, room);
                _gnftoasc(dd, out, room, static_cast<int>(size & 1));
                for (size_t i = static_cast<size_t>(room); i < sizeof out; ++i)
                    if (out[i] != 'Z')
                        abort();
            }
        }
    }
    const int wild[2][2] = {{'*', '?'}, {'%', '_'}};
    for (const auto &sw : wild) {
        int a = rescfixstrmatch(t.data(), static_cast<int>(t.size()), p.c_str(), static_cast<int>(strlen(p.c_str())),
                                sw[0], sw[1], '\\');
        int b = rescwildmatch(wt.data(), wp.data(), sw[0], sw[1], '\\');
        if (a != b)
            abort();
    }
    return 0;
}
