#define QVD_SRC "bench/htbl_bench"
/*
 * htbl_bench.cpp - cost of one hash-table lookup as the table grows.
 *
 * Linear hashing keeps chains short at any size (five entries a bucket in small tables,
 * one in large ones), and each entry's stored hash spares most text comparisons, so a
 * lookup among 1,000,000 keys should cost little more than among 100; what grows is the
 * cache misses of a larger table, which the lookups in insertion order leave out. The counters "buckets" and
 * "per_bucket" show the shape behind each figure.
 */
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/htbl.h"
#include "util/mtx.h"

namespace {

std::string bench_key(int64_t i) { return "object_" + std::to_string(i) + ":name"; }

/* std::hash<std::string> itself, also taking a string_view, so that the floor can be
 * asked with keys that are not strings of their own. */
struct FloorHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

/* A table of n keys and the keys to look up in a shuffled order, built once per size:
 * the benchmark function runs several times per size while the library settles the
 * iteration count. */
struct Fixture {
    HTBL *table = nullptr;
    /* the same keys, the floor beside ours */
    std::unordered_map<std::string, intptr_t, FloorHash, std::equal_to<>> floor;
    std::vector<std::string> in_order; /* every key of the table, in insertion order */
    std::vector<std::string> hits;   /* every key of the table, shuffled */
    std::vector<std::string> misses; /* as many keys that are not in it */
    /* The texts of hits one after another in one buffer, each with its zero, and where
     * each starts: read in this order they stream from memory. */
    std::string packed;
    std::vector<std::string_view> packed_hits;
};

Fixture &fixture(int64_t n)
{
    static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
    auto &slot = fixtures[n];
    if (slot)
        return *slot;
    slot = std::make_unique<Fixture>();
    slot->table = Htbl_create(MTXID_BAD);
    if (slot->table == nullptr)
        abort();
    for (int64_t i = 0; i < n; i++) {
        slot->hits.push_back(bench_key(i));
        slot->misses.push_back(bench_key(n + i));
        if (Htbl_insert(slot->table, slot->hits.back().c_str(), reinterpret_cast<void *>(i + 1)) != 1)
            abort();
        slot->floor.emplace(slot->hits.back(), i + 1);
    }
    slot->in_order = slot->hits;
    std::mt19937_64 random(12345);
    std::shuffle(slot->hits.begin(), slot->hits.end(), random);
    std::shuffle(slot->misses.begin(), slot->misses.end(), random);
    for (const std::string &key : slot->hits)
        slot->packed.append(key.c_str(), key.size() + 1);
    for (size_t at = 0; at < slot->packed.size(); at += slot->packed_hits.back().size() + 1)
        slot->packed_hits.emplace_back(slot->packed.c_str() + at);
    return *slot;
}

void shape_counters(benchmark::State &state, HTBL *table)
{
    state.counters["buckets"] = Htbl_bucket_count(table);
    state.counters["per_bucket"] =
        static_cast<double>(Htbl_entry_count(table)) / Htbl_bucket_count(table);
}

/* One lookup an iteration, of keys[0], keys[1], ... and round again. */
template <class Keys, class Lookup>
void lookup_loop(benchmark::State &state, const Keys &keys, Lookup lookup)
{
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup(keys[i]));
        if (++i == keys.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_HtblFetchHit(benchmark::State &state)
{
    Fixture &f = fixture(state.range(0));
    lookup_loop(state, f.hits, [&f](const auto &key) { return Htbl_fetch(f.table, key.c_str()); });
    shape_counters(state, f.table);
}

void BM_HtblFetchMiss(benchmark::State &state)
{
    Fixture &f = fixture(state.range(0));
    lookup_loop(state, f.misses, [&f](const auto &key) { return Htbl_fetch(f.table, key.c_str()); });
    shape_counters(state, f.table);
}

/* Hits in insertion order: the entries and the key texts are then read about in the
 * order they lie in memory, so what remains is the table's own work, without the
 * cache and TLB misses of a random walk over a large table. */
void BM_HtblFetchHitInOrder(benchmark::State &state)
{
    Fixture &f = fixture(state.range(0));
    lookup_loop(state, f.in_order, [&f](const auto &key) { return Htbl_fetch(f.table, key.c_str()); });
    shape_counters(state, f.table);
}

/* The floor: std::unordered_map with the same keys, looked up in the same order. */
void BM_FloorFetchHit(benchmark::State &state)
{
    Fixture &f = fixture(state.range(0));
    lookup_loop(state, f.hits, [&f](const auto &key) { return f.floor.find(key); });
}

/* The same shuffled hits with their key texts in one buffer, for ours and the floor:
 * BM_HtblFetchHit and BM_FloorFetchHit read each key text from a block of its own
 * somewhere in the heap, a cache and TLB miss of the benchmark's own at 1,000,000 keys
 * before either table starts; here what remains is the tables' memory. */
void BM_HtblFetchHitPacked(benchmark::State &state)
{
    Fixture &f = fixture(state.range(0));
    lookup_loop(state, f.packed_hits, [&f](const auto &key) { return Htbl_fetch(f.table, key.data()); });
    shape_counters(state, f.table);
}

void BM_FloorFetchHitPacked(benchmark::State &state)
{
    Fixture &f = fixture(state.range(0));
    lookup_loop(state, f.packed_hits, [&f](const auto &key) { return f.floor.find(key); });
}

/* Fills a table of n keys and deletes them all, oldest first (the order that made each
 * delete search the whole block list of the entries' memory context): the cost per key
 * should not grow with n. The table is built outside the timing, the floor beside it. */
void BM_HtblDeleteAll(benchmark::State &state)
{
    const int64_t n = state.range(0);
    std::vector<std::string> keys;
    for (int64_t i = 0; i < n; i++)
        keys.push_back(bench_key(i));
    for (auto _ : state) {
        state.PauseTiming();
        HTBL *t = Htbl_create(MTXID_BAD);
        for (int64_t i = 0; i < n; i++)
            if (Htbl_insert(t, keys[i].c_str(), reinterpret_cast<void *>(i + 1)) != 1)
                abort();
        state.ResumeTiming();
        for (int64_t i = 0; i < n; i++)
            benchmark::DoNotOptimize(Htbl_delete(t, keys[i].c_str()));
        state.PauseTiming();
        Htbl_free(t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_FloorDeleteAll(benchmark::State &state)
{
    const int64_t n = state.range(0);
    std::vector<std::string> keys;
    for (int64_t i = 0; i < n; i++)
        keys.push_back(bench_key(i));
    for (auto _ : state) {
        state.PauseTiming();
        std::unordered_map<std::string, intptr_t> t;
        for (int64_t i = 0; i < n; i++)
            t.emplace(keys[i], i + 1);
        state.ResumeTiming();
        for (int64_t i = 0; i < n; i++)
            benchmark::DoNotOptimize(t.erase(keys[i]));
        state.PauseTiming();
        t = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(BM_FloorDeleteAll)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtblDeleteAll)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorFetchHit)->Arg(100)->Arg(5000)->Arg(10000)->Arg(1000000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_HtblFetchHit)->Arg(100)->Arg(5000)->Arg(10000)->Arg(1000000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_HtblFetchHitInOrder)->Arg(100)->Arg(5000)->Arg(10000)->Arg(1000000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FloorFetchHitPacked)->Arg(10000)->Arg(1000000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_HtblFetchHitPacked)->Arg(10000)->Arg(1000000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_HtblFetchMiss)->Arg(100)->Arg(5000)->Arg(10000)->Arg(1000000)->Unit(benchmark::kNanosecond);
