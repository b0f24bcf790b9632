/*
 * gltime_bench.cpp - the locale library's date and time text beside the C library's, in
 * the same run and the same locale (the generated en_US ISO 8859-1 object and the C
 * library's en_US.ISO-8859-1, or "C" where the machine lacks it): one DATETIME-style
 * format written (gl_mbsftime / strftime) and read back (gl_mbsptime / strptime), and a
 * name-heavy format.
 *
 * On a loaded machine the times wander; instruction counts do not. Per call, one case
 * beside the C library's:
 *   valgrind --tool=callgrind --toggle-collect=gl_mbsptime_internal --toggle-collect=strptime \
 *     bench/gltime_bench --benchmark_filter='BM_(gl_mbsptime|c_strptime)/datetime'
 *   callgrind_annotate --inclusive=yes --tree=caller callgrind.out.<pid>
 * (each function's inclusive count over the calls its callers made; gl_mbsftime and
 * strftime likewise).
 */
#include "gls/gllocale.h"
#include "gls/glutil.h"
#include "gls/gltimefmt.h"

#include <benchmark/benchmark.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

GlLocale *bench_locale()
{
    static GlLocale *loc = [] {
        setenv("TESSARONDIR", QVD_TREE, 1);
        GlLocale *l = nullptr;
        if (gl_create_null_locale_4(&l) != 0)
            abort();
        char *r = gl_setlocale_4(l, GL_ALL, "en_us/0333.lco");
        if (r == nullptr)
            abort();
        gl_destroystring(r);
        if (setlocale(LC_ALL, "en_US.ISO-8859-1") == nullptr)
            setlocale(LC_ALL, "C");
        return l;
    }();
    return loc;
}

const unsigned char *u(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

const char *const kDatetime = "%Y-%m-%d %H:%M:%S";
const char *const kNames = "%A, %d %B %Y %I:%M %p";

GlTm gl_time() { return GlTm{0, 3, 5, 9, 7, 2, 105, 1, 65, 0, 0, 0}; }
struct tm c_time()
{
    struct tm t{};
    t.tm_sec = 3, t.tm_min = 5, t.tm_hour = 9, t.tm_mday = 7, t.tm_mon = 2, t.tm_year = 105, t.tm_wday = 1;
    t.tm_yday = 65;
    return t;
}

void BM_gl_mbsftime(benchmark::State &state, const char *fmt)
{
    GlLocale *loc = bench_locale();
    GlTm t = gl_time();
    unsigned char out[128];
    // What is timed must be right: the text is the C library's.
    struct tm ct = c_time();
    char expect[128];
    strftime(expect, sizeof expect, fmt, &ct);
    if (gl_mbsftime(loc, out, sizeof out, u(fmt), &t) <= 0 || strcmp(reinterpret_cast<char *>(out), expect) != 0) {
        state.SkipWithError("the text differs from the C library's");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(gl_mbsftime(loc, out, sizeof out, u(fmt), &t));
}

void BM_c_strftime(benchmark::State &state, const char *fmt)
{
    bench_locale();
    struct tm t = c_time();
    char out[128];
    for (auto _ : state)
        benchmark::DoNotOptimize(strftime(out, sizeof out, fmt, &t));
}

void BM_gl_mbsptime(benchmark::State &state, const char *fmt)
{
    GlLocale *loc = bench_locale();
    GlTm src = gl_time();
    unsigned char text[128];
    gl_mbsftime(loc, text, sizeof text, u(fmt), &src);
    GlDate today{6, 15, 2005};
    // What is timed must be right: the text reads back to the record it was written from.
    GlTm back{0, 0, 0, 0, 1, 0, 100, 0, 0, 0, 0, 0};
    if (gl_mbsptime_internal(loc, text, u(fmt), &back, &today, 'R') == nullptr || back.tm_year != src.tm_year ||
        back.tm_mon != src.tm_mon || back.tm_mday != src.tm_mday || back.tm_hour != src.tm_hour ||
        back.tm_min != src.tm_min || back.tm_wday != src.tm_wday || back.tm_yday != src.tm_yday) {
        state.SkipWithError("the text does not read back");
        return;
    }
    for (auto _ : state) {
        GlTm t{0, 0, 0, 0, 1, 0, 100, 0, 0, 0, 0, 0};
        benchmark::DoNotOptimize(gl_mbsptime_internal(loc, text, u(fmt), &t, &today, 'R'));
    }
}

void BM_c_strptime(benchmark::State &state, const char *fmt)
{
    bench_locale();
    struct tm src = c_time();
    char text[128];
    strftime(text, sizeof text, fmt, &src);
    for (auto _ : state) {
        struct tm t{};
        benchmark::DoNotOptimize(strptime(text, fmt, &t));
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_gl_mbsftime, datetime, kDatetime);
BENCHMARK_CAPTURE(BM_c_strftime, datetime, kDatetime);
BENCHMARK_CAPTURE(BM_gl_mbsftime, names, kNames);
BENCHMARK_CAPTURE(BM_c_strftime, names, kNames);
BENCHMARK_CAPTURE(BM_gl_mbsptime, datetime, kDatetime);
BENCHMARK_CAPTURE(BM_c_strptime, datetime, kDatetime);
BENCHMARK_CAPTURE(BM_gl_mbsptime, names, kNames);
BENCHMARK_CAPTURE(BM_c_strptime, names, kNames);

BENCHMARK_MAIN();
