#define QVD_SRC "bench/dtxt_bench"
/*
 * dtxt_bench.cpp - throughput of the value text forms.
 *
 * Encode and decode of a 10,000-element array of strings, of a 10,000-element array of
 * integers and of a 1,000-key table (string keys, integer values), in bytes of text per
 * second. The floor beside them is std::to_chars / std::from_chars over the same 10,000
 * integers with a letter between them, which is the least any decimal text form costs.
 * Beside them, tables whose values are filled with copies of a nested prototype: the
 * value doubles at each level, and the reader's work stays bounded by the text's length;
 * and hostile texts of 64 KB that ask for copies through the prototype registry, read
 * or refused, each against table_1000 as its floor.
 *
 *     ./bench/dtxt_bench --benchmark_counters_tabular=true
 */
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc/dval.h"
#include "acc/tabl.h"
#include "emi/estk.h"
#include "util/mtx.h"

namespace {

constexpr int32_t BENCH_ELEMENTS = 10000;
constexpr int32_t BENCH_KEYS = 1000;

/* The same integers for every benchmark: spread over the 32-bit range. */
const std::vector<int32_t> &bench_integers()
{
    static const std::vector<int32_t> v = [] {
        std::mt19937 gen(42);
        std::uniform_int_distribution<int32_t> d(INT32_MIN, INT32_MAX);
        std::vector<int32_t> out(BENCH_ELEMENTS);
        for (int32_t &x : out)
            x = d(gen);
        return out;
    }();
    return v;
}

/* Strings of 8 to 40 characters, one in eight with a character that needs escaping. */
std::string bench_string(int32_t i)
{
    std::string s = "element-" + std::to_string(i) + std::string(static_cast<size_t>(i % 33), 'x');
    if (i % 8 == 0)
        s += "'s";
    return s;
}

Dval bench_array(MTXID ctx, int bt)
{
    static Dval proto[2];
    Dval_fill(&proto[bt == BT_STRING], bt, 0, MTXID_BAD, 0);
    Dval arr;
    Dval_fill(&arr, BT_ARRAY, DVF_ABSP, ctx, 0);
    Dval_set_ptr(&arr, &proto[bt == BT_STRING]);
    const std::vector<int32_t> &ints = bench_integers();
    for (int32_t i = 0; i < BENCH_ELEMENTS; i++) {
        Dval v;
        if (bt == BT_STRING) {
            Dval_fill(&v, BT_STRING, DVF_INIT | DVF_ABSP, ctx, 0);
            Dval_set_ptr(&v, Dstr_create(ctx, bench_string(i).c_str(), 0));
        } else {
            Dval_fill(&v, BT_INTEGER, DVF_INIT, MTXID_BAD, ints[static_cast<size_t>(i)]);
        }
        Dary_insert(&arr, i, &v);
    }
    return arr;
}

Dval bench_table(MTXID ctx)
{
    static Dval protos[2];
    Dval_fill(&protos[0], BT_STRING, 0, MTXID_BAD, 0);
    Dval_fill(&protos[1], BT_INTEGER, 0, MTXID_BAD, 0);
    Dval t;
    Dval_fill(&t, BT_TABLE, DVF_ABSP, ctx, 0);
    Dval_set_ptr(&t, protos);
    const std::vector<int32_t> &ints = bench_integers();
    for (int32_t i = 0; i < BENCH_KEYS; i++) {
        Dval key;
        Dval_fill(&key, BT_STRING, DVF_INIT | DVF_ABSP, ctx, 0);
        Dval_set_ptr(&key, Dstr_create(ctx, ("key-" + std::to_string(i)).c_str(), 0));
        Dval *slot = Tabl_index(&t, &key, 1);
        Dval_fill(slot, BT_INTEGER, DVF_INIT, MTXID_BAD, ints[static_cast<size_t>(i)]);
    }
    return t;
}

enum BenchValue { STRINGS, INTEGERS, TABLE };

Dval bench_value(MTXID ctx, BenchValue which)
{
    return which == TABLE ? bench_table(ctx) : bench_array(ctx, which == STRINGS ? BT_STRING : BT_INTEGER);
}

void bench_encode(benchmark::State &state, BenchValue which, bool raw)
{
    MTXID ctx = MTX_OPEN();
    Dval v = bench_value(ctx, which);
    MTXID out = MTX_OPEN();
    int64_t bytes = 0;
    for (auto _ : state) {
        Dstr *d = raw ? Dutl_dval2nonasc(out, nullptr, &v) : Dutl_dval2asc(out, nullptr, &v);
        bytes += Dstr_length(d);
        benchmark::DoNotOptimize(d);
        Dstr_free(out, d);
    }
    state.SetBytesProcessed(bytes);
    Mtx_close(out);
    Mtx_close(ctx);
}

void bench_decode(benchmark::State &state, BenchValue which, bool raw)
{
    MTXID ctx = MTX_OPEN();
    Dval v = bench_value(ctx, which);
    Dstr *d = raw ? Dutl_dval2nonasc(ctx, nullptr, &v) : Dutl_dval2asc(ctx, nullptr, &v);
    const char *text = Dstr_getstr(d);
    const char *end = text + Dstr_length(d);
    MTXID out = MTX_OPEN();
    int64_t bytes = 0;
    for (auto _ : state) {
        Dval cell;
        const char *after = raw ? Dutl_nonasc2dval_n(out, text, end, &cell) : Dutl_asc2dval_n(out, text, end, &cell);
        if (after != end)
            state.SkipWithError("the text did not read back");
        bytes += end - text;
        Mtx_clear(out);
    }
    state.SetBytesProcessed(bytes);
    Mtx_close(out);
    Mtx_close(ctx);
}

/* A table whose values array is shorter than its keys, its values' prototype a table of
 * the same kind, levels deep: the value read doubles at each level, so past a few levels
 * the reader refuses it. Time per text, read or refused; the floor is table_1000 above. */
void bench_decode_prototype_copies(benchmark::State &state)
{
    std::string t = "n0,-1Qm1,1Lm1,1A";
    for (int64_t k = 0; k < state.range(0); k++)
        t = "n0,-1Qm3,1Ll1,xl1,ym1,1" + t;
    MTXID out = MTX_OPEN();
    int64_t bytes = 0, refused = 0;
    for (auto _ : state) {
        Dval cell;
        refused += Dutl_asc2dval_n(out, t.data(), t.data() + t.size(), &cell) == nullptr;
        bytes += static_cast<int64_t>(t.size());
        Mtx_clear(out);
        estk_clear(0);
    }
    state.SetBytesProcessed(bytes);
    state.counters["refused"] = static_cast<double>(refused) / static_cast<double>(state.iterations());
    Mtx_close(out);
}

/* Hostile texts of about 64 KB, as a peer may send one in a call's argument, each
 * within the reader's old copy budget: time per text, read or refused.
 *  - deep copies: a table of many keys whose values are filled with copies of an array
 *    nested 50 deep;
 *  - string copies: the same with an array holding one 16 KB string;
 *  - nested prototypes: uninitialised arrays whose prototypes nest 99 levels, many
 *    times over;
 *  - new chains: uninitialised arrays whose prototypes are arrays nested 6 (or 30)
 *    deep around a number of their own, new to the registry at every iteration. */
enum HostileText { DEEP_COPIES, STRING_COPIES, NESTED_PROTOTYPES, NEW_CHAINS_6, NEW_CHAINS_30 };

std::string bench_hostile_text(HostileText which, int64_t serial)
{
    constexpr size_t SIZE = 64 * 1024;
    if (which == NESTED_PROTOTYPES) {
        std::string proto = std::string(99, 'M') + "A";
        size_t n = SIZE / proto.size();
        std::string t = "m" + std::to_string(n) + ",1";
        for (size_t i = 0; i < n; i++)
            t += proto;
        return t;
    }
    if (which == NEW_CHAINS_6 || which == NEW_CHAINS_30) {
        std::string levels;
        for (int k = 0; k < (which == NEW_CHAINS_6 ? 6 : 30); k++)
            levels += "m1,1";
        std::string body;
        int64_t n = 0;
        while (body.size() < SIZE - 16)
            body += "M" + levels + "a" + std::to_string(serial * 10000 + n++);
        return "m" + std::to_string(n) + ",1" + body;
    }
    std::string values;
    if (which == DEEP_COPIES) {
        for (int k = 0; k < 50; k++)
            values += "m1,1";
        values += "a1";
    } else {
        values = "m1,1l16384," + std::string(16384, 'v');
    }
    std::string keys;
    int n = 0;
    while (keys.size() + values.size() + 32 < SIZE)
        keys += "l" + std::to_string(std::to_string(n).size()) + "," + std::to_string(n), n++;
    return "n0,-1Qm" + std::to_string(n) + ",1" + keys + "m1,1" + values;
}

void bench_decode_hostile(benchmark::State &state, HostileText which)
{
    MTXID out = MTX_OPEN();
    int64_t bytes = 0, refused = 0, serial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string t = bench_hostile_text(which, serial++);
        state.ResumeTiming();
        Dval cell;
        refused += Dutl_asc2dval_n(out, t.data(), t.data() + t.size(), &cell) == nullptr;
        bytes += static_cast<int64_t>(t.size());
        Mtx_clear(out);
        estk_clear(0);
    }
    state.SetBytesProcessed(bytes);
    state.counters["refused"] = static_cast<double>(refused) / static_cast<double>(state.iterations());
    Mtx_close(out);
}

/* The floor: the same integers as "a<digits>" with std::to_chars and std::from_chars. */
void bench_to_chars(benchmark::State &state)
{
    const std::vector<int32_t> &ints = bench_integers();
    std::string buf(static_cast<size_t>(BENCH_ELEMENTS) * 12, '\0');
    int64_t bytes = 0;
    for (auto _ : state) {
        char *p = buf.data(), *e = buf.data() + buf.size();
        for (int32_t x : ints) {
            *p++ = 'a';
            p = std::to_chars(p, e, x).ptr;
        }
        benchmark::DoNotOptimize(p);
        bytes += p - buf.data();
    }
    state.SetBytesProcessed(bytes);
}

void bench_from_chars(benchmark::State &state)
{
    std::string text;
    for (int32_t x : bench_integers())
        text += 'a' + std::to_string(x);
    std::vector<int32_t> out(bench_integers().size());
    int64_t bytes = 0;
    for (auto _ : state) {
        const char *p = text.data(), *e = text.data() + text.size();
        for (int32_t &x : out)
            p = std::from_chars(p + 1, e, x).ptr;
        benchmark::DoNotOptimize(out.data());
        bytes += static_cast<int64_t>(text.size());
    }
    state.SetBytesProcessed(bytes);
}

BENCHMARK_CAPTURE(bench_encode, string_array_asc, STRINGS, false);
BENCHMARK_CAPTURE(bench_decode, string_array_asc, STRINGS, false);
BENCHMARK_CAPTURE(bench_encode, integer_array_asc, INTEGERS, false);
BENCHMARK_CAPTURE(bench_decode, integer_array_asc, INTEGERS, false);
BENCHMARK_CAPTURE(bench_encode, table_1000_asc, TABLE, false);
BENCHMARK_CAPTURE(bench_decode, table_1000_asc, TABLE, false);
BENCHMARK_CAPTURE(bench_encode, table_1000_nonasc, TABLE, true);
BENCHMARK_CAPTURE(bench_decode, table_1000_nonasc, TABLE, true);
BENCHMARK(bench_decode_prototype_copies)->Arg(2)->Arg(5)->Arg(8)->Arg(16)->Arg(40);
BENCHMARK_CAPTURE(bench_decode_hostile, deep_copies_64k, DEEP_COPIES)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_decode_hostile, string_copies_64k, STRING_COPIES)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_decode_hostile, nested_prototypes_64k, NESTED_PROTOTYPES)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_decode_hostile, new_chains_6_64k, NEW_CHAINS_6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_decode_hostile, new_chains_30_64k, NEW_CHAINS_30)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bench_to_chars);
BENCHMARK(bench_from_chars);

} // namespace
