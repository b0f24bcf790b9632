#define QVD_SRC "bench/dec_bench"
/*
 * dec_bench.cpp - DECIMAL addition, multiplication, division and text conversion (read
 * a text, write it with four decimals) per second, beside Python's decimal module (its
 * C implementation, 32 digits, half up) on the same 1,000 operands in the same run.
 *
 * The Python figures come from dec_bench.py, run once per operation as a child; they
 * appear as the counter python_per_s of the BM_python rows. Ratio: items_per_second of
 * a BM_dec row over python_per_s of the matching BM_python row.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "types/decimal.h"

namespace {

/* The locale files of this build, unless the caller names others. */
const bool tree_named = setenv("TESSARONDIR", QVD_TREE, 0) == 0;

/* 1,000 operands of 4 to 16 significant digits, both signs, points anywhere. */
const std::vector<std::string> &operands()
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> v;
        uint64_t x = 88172645463325252ull;
        for (int i = 0; i < 1000; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            int digits = 4 + static_cast<int>(x % 13);
            std::string d = std::to_string(1 + x % 9);
            for (int k = 1; k < digits; ++k)
                d += static_cast<char>('0' + (x >> (k * 3)) % 10);
            int point = static_cast<int>((x >> 40) % static_cast<uint64_t>(digits));
            std::string t = (i % 2 ? "-" : "") + d.substr(0, static_cast<size_t>(point + 1)) + "." +
                            d.substr(static_cast<size_t>(point + 1));
            v.push_back(t);
        }
        return v;
    }();
    return texts;
}

const std::vector<dec_t> &values()
{
    static const std::vector<dec_t> v = [] {
        std::vector<dec_t> out;
        for (const std::string &t : operands()) {
            dec_t d;
            deccvasc_net(t.c_str(), static_cast<int>(t.size()), &d);
            out.push_back(d);
        }
        return out;
    }();
    return v;
}

template <int (*Op)(const dec_t *, const dec_t *, dec_t *)> void BM_dec(benchmark::State &state)
{
    const std::vector<dec_t> &v = values();
    dec_t r;
    for (auto _ : state) {
        for (size_t i = 0; i < v.size(); ++i) {
            Op(&v[i], &v[(i + 1) % v.size()], &r);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(v.size()));
}

void BM_dec_text(benchmark::State &state)
{
    const std::vector<std::string> &texts = operands();
    char field[40];
    dec_t d;
    for (auto _ : state) {
        for (const std::string &t : texts) {
            deccvasc_net(t.c_str(), static_cast<int>(t.size()), &d);
            dectoasc_net(&d, field, sizeof field, 4);
            benchmark::DoNotOptimize(field);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

/* Python's figure for one operation, measured once by a child. */
void BM_python(benchmark::State &state, const char *op)
{
    char path[] = "/tmp/dec_bench.XXXXXX";
    int fd = mkstemp(path);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        state.SkipWithError("no operand file");
        return;
    }
    for (const std::string &t : operands())
        fprintf(f, "%s\n", t.c_str());
    fclose(f);
    double per_s = 0;
    for (auto _ : state) {
        std::string cmd = std::string("python3 " QVD_BENCH_DIR "/dec_bench.py ") + op + " " + path;
        FILE *p = popen(cmd.c_str(), "r");
        if (p == nullptr || fscanf(p, "%lf", &per_s) != 1)
            state.SkipWithError("python3 did not answer");
        if (p != nullptr)
            pclose(p);
    }
    unlink(path);
    state.counters["python_per_s"] = per_s;
}

BENCHMARK(BM_dec<decadd>)->Name("BM_dec/add");
BENCHMARK(BM_dec<decmul>)->Name("BM_dec/mul");
BENCHMARK(BM_dec<decdiv>)->Name("BM_dec/div");
BENCHMARK(BM_dec_text)->Name("BM_dec/text");
BENCHMARK_CAPTURE(BM_python, add, "add")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_python, mul, "mul")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_python, div, "div")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_python, text, "text")->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
