#define QVD_SRC "bench/regexp_bench"
/*
 * regexp_bench.cpp - match throughput over a 1 MB text, beside the C library's POSIX
 * regcomp/regexec on the same pattern and text.
 *
 * Three patterns that both dialects read alike (POSIX extended syntax):
 *   literal   "needle"   in 1 MB of pseudo-random letters a..w with "needle" at the end:
 *                        the first-character hint and one attempt per 'n';
 *   dot_star  ".*x"      in 1 MB of the same letters with "x" at the end: the required
 *                        literal check, then one attempt that counts the whole text;
 *   loop      "(a|b)*c"  in 1 MB of "ab" with "c" at the end: one attempt that walks a
 *                        million repetitions, each leaving choices on the heap stack.
 * Both sides ask for the group positions (POSIX with 10 slots), since the engine
 * always records them. Each benchmark reports bytes per second; the ratio is the
 * engine's figure over the C library's.
 */
#include <benchmark/benchmark.h>
#include <regex.h>

#include <stdint.h>

#include <random>
#include <string>

#include "util/mtx.h"
#include "util/regexp.h"

namespace {

constexpr size_t TEXT_SIZE = 1 << 20;

std::string letters_then(const std::string &tail)
{
    std::mt19937 rng(12345u);
    std::string t;
    t.reserve(TEXT_SIZE);
    while (t.size() < TEXT_SIZE - tail.size())
        t += static_cast<char>('a' + rng() % 23); /* a..w: no 'x' */
    return t + tail;
}

std::string ab_then_c()
{
    std::string t;
    t.reserve(TEXT_SIZE);
    while (t.size() < TEXT_SIZE - 1)
        t += (t.size() % 2) ? 'b' : 'a';
    return t + "c";
}

struct Case {
    const char *pattern;
    std::string text;
};

const Case &bench_case(int which)
{
    static const Case cases[] = {
        {"needle", letters_then("needle")},
        {".*x", letters_then("x")},
        {"(a|b)*c", ab_then_c()},
    };
    return cases[which];
}

void BM_engine(benchmark::State &state)
{
    const Case &c = bench_case(static_cast<int>(state.range(0)));
    MTXID mtx = MTX_OPEN();
    Regexp *prog = Regexp_compile(mtx, c.pattern);
    if (prog == nullptr) {
        state.SkipWithError("pattern does not compile");
        return;
    }
    for (auto _ : state) {
        int found = Regexp_execute(prog, c.text.c_str());
        benchmark::DoNotOptimize(found);
        if (!found)
            state.SkipWithError("no match");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.text.size()));
    state.SetLabel(c.pattern);
    Mtx_close(mtx);
}

void BM_posix(benchmark::State &state)
{
    const Case &c = bench_case(static_cast<int>(state.range(0)));
    regex_t re;
    if (regcomp(&re, c.pattern, REG_EXTENDED) != 0) {
        state.SkipWithError("pattern does not compile");
        return;
    }
    regmatch_t slots[NSUBEXP];
    for (auto _ : state) {
        int rc = regexec(&re, c.text.c_str(), NSUBEXP, slots, 0);
        benchmark::DoNotOptimize(rc);
        if (rc != 0)
            state.SkipWithError("no match");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.text.size()));
    state.SetLabel(c.pattern);
    regfree(&re);
}

/* 0 literal, 1 dot_star, 2 loop */
BENCHMARK(BM_engine)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_posix)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
