/*
 * glsdiff_driver.cpp - answers the differential harness (glsdiff.py): one request a
 * line on standard input, one answer a line on standard output, under the generated
 * locale named by its first argument. Texts travel as hexadecimal.
 *
 *   printf FMT-hex KIND VALUE      KIND i (int), u (unsigned), d (double), s (text-hex)
 *   fmon FMT-hex VALUE             money formatting of one double
 *   coll A-hex B-hex               "<sign of comparison> <sign of the sort keys' order>"
 *   strtod TEXT-hex                "<value %.17g> <characters used>"
 *   scanf FMT-hex TEXT-hex KIND    "<count> <value>"  KIND i or d
 *   strftime FMT-hex Y MON D H MI S USEC WDAY YDAY   the formatted text
 *   strptime FMT-hex TEXT-hex RULE "<characters used> <Y> <MON> <D> <H> <MI> <S> <USEC>"
 *                                  from 1 January 2000, midnight
 *   cal KIND Y MON D               KIND hebrew or islamic: "<Y> <MON> <IDX> <D> <WDAY>
 *                                  <YDAY> <back Y> <back MON> <back D>", or "ERR -1"
 * A failing call answers "ERR <error number>".
 */
#include "gls/glcal.h"
#include "gls/glcollate.h"
#include "gls/glcs.h"
#include "gls/glformat.h"
#include "gls/glmoney.h"
#include "gls/glnum.h"
#include "gls/gllocale.h"
#include "gls/gltimefmt.h"
#include "gls/glutil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string unhex(const std::string &h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hex(const std::string &s)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

const unsigned char *u(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.c_str()); }
int sign(int v) { return (v > 0) - (v < 0); }

std::string key(GlLocale *loc, const std::string &s)
{
    int32_t n = loc->xfrm(loc, nullptr, u(s), 0);
    if (n < 0)
        return "";
    std::string k(static_cast<size_t>(n) + 1, '\0');
    loc->xfrm(loc, reinterpret_cast<unsigned char *>(k.data()), u(s), n + 1);
    k.resize(static_cast<size_t>(n));
    return k;
}

std::string answer(GlLocale *loc, const std::string &line)
{
    std::istringstream in(line);
    std::string op;
    in >> op;
    loc->err = 0;
    unsigned char out[4096];
    auto result = [&](int32_t r) {
        return r < 0 ? "ERR " + std::to_string(loc->err) : hex(reinterpret_cast<char *>(out));
    };
    if (op == "printf") {
        std::string f, kind, value;
        in >> f >> kind >> value;
        f = unhex(f);
        if (kind == "i")
            return result(gl_mbsprintf(loc, out, sizeof out, u(f), static_cast<int>(std::stoll(value))));
        if (kind == "u")
            return result(gl_mbsprintf(loc, out, sizeof out, u(f), static_cast<unsigned>(std::stoull(value))));
        if (kind == "d")
            return result(gl_mbsprintf(loc, out, sizeof out, u(f), strtod(value.c_str(), nullptr)));
        std::string s = unhex(value);
        return result(gl_mbsprintf(loc, out, sizeof out, u(f), s.c_str()));
    }
    if (op == "fmon") {
        std::string f, value;
        in >> f >> value;
        f = unhex(f);
        return result(gl_mbsfmon(loc, out, sizeof out, u(f), strtod(value.c_str(), nullptr)));
    }
    if (op == "coll") {
        std::string a, b;
        in >> a >> b;
        a = unhex(a == "-" ? "" : a);
        b = unhex(b == "-" ? "" : b);
        int c = sign(loc->coll(loc, u(a), u(b)));
        int k = sign(key(loc, a).compare(key(loc, b)));
        return std::to_string(c) + " " + std::to_string(k);
    }
    if (op == "strtod") {
        std::string t;
        in >> t;
        t = unhex(t);
        unsigned char *end = nullptr;
        double v = gl_mbstod(loc, u(t), &end, 0);
        char buf[64];
        snprintf(buf, sizeof buf, "%.17g %d", v, end == nullptr ? -1 : static_cast<int>(end - u(t)));
        return buf;
    }
    if (op == "scanf") {
        std::string f, t, kind;
        in >> f >> t >> kind;
        f = unhex(f);
        t = unhex(t);
        char buf[64];
        if (kind == "i") {
            int v = 0;
            int32_t r = gl_mbsscanf(loc, u(t), u(f), &v);
            snprintf(buf, sizeof buf, "%d %d", r, r > 0 ? v : 0);
        } else {
            double v = 0;
            int32_t r = gl_mbsscanf(loc, u(t), u(f), &v);
            snprintf(buf, sizeof buf, "%d %.17g", r, r > 0 ? v : 0.0);
        }
        return buf;
    }
    if (op == "strftime") {
        std::string f;
        GlTm t{};
        in >> f >> t.tm_year >> t.tm_mon >> t.tm_mday >> t.tm_hour >> t.tm_min >> t.tm_sec >> t.tm_usec >> t.tm_wday >>
            t.tm_yday;
        t.tm_year -= 1900;
        f = unhex(f);
        int32_t r = gl_mbsftime(loc, out, sizeof out, u(f), &t);
        return r > 0 || (r == 0 && loc->err == 0) ? hex(reinterpret_cast<char *>(out)) : "ERR " + std::to_string(loc->err);
    }
    if (op == "strptime") {
        std::string f, t, rule;
        in >> f >> t >> rule;
        f = unhex(f);
        t = unhex(t == "-" ? "" : t);
        GlTm tm{0, 0, 0, 0, 1, 0, 100, 6, 0, 0, 0, 0};
        const unsigned char *end = gl_mbsptime(loc, u(t), u(f), &tm, rule[0]);
        if (end == nullptr)
            return "ERR " + std::to_string(loc->err);
        char buf[128];
        snprintf(buf, sizeof buf, "%d %d %d %d %d %d %d %d", static_cast<int>(end - u(t)), tm.tm_year + 1900, tm.tm_mon,
                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_usec);
        return buf;
    }
    if (op == "cal") {
        std::string kind;
        GlCalTm g{};
        in >> kind >> g.tm_year >> g.tm_mon >> g.tm_mday;
        g.tm_year -= 1900;
        g.tm_monidx = g.tm_mon;
        bool heb = kind == "hebrew";
        GlCalTm l{}, b{};
        if ((heb ? gl_cal_gregorian_to_hebrew(&g, &l) : gl_cal_gregorian_to_islamic(&g, &l)) != 0)
            return "ERR -1";
        if ((heb ? gl_cal_hebrew_to_gregorian(&l, &b) : gl_cal_islamic_to_gregorian(&l, &b)) != 0)
            return "ERR -2";
        char buf[160];
        snprintf(buf, sizeof buf, "%d %d %d %d %d %d %d %d %d", l.tm_year + 1900, l.tm_mon, l.tm_monidx, l.tm_mday,
                 l.tm_wday, l.tm_yday, b.tm_year + 1900, b.tm_mon, b.tm_mday);
        return buf;
    }
    return "ERR unknown";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: glsdiff_driver TESSARONDIR LOCALE-FILE\n");
        return 2;
    }
    setenv("TESSARONDIR", argv[1], 1);
    GlLocale *loc = nullptr;
    if (gl_create_null_locale_4(&loc) != 0)
        return 1;
    char *r = gl_setlocale_4(loc, GL_ALL, argv[2]);
    if (r == nullptr) {
        fprintf(stderr, "cannot load %s: %d\n", argv[2], loc->err);
        return 1;
    }
    gl_destroystring(r);
    std::string line;
    while (std::getline(std::cin, line))
        std::cout << answer(loc, line) << '\n';
    gl_lc_unload(loc);
    return 0;
}
