#define QVD_SRC "bench/dbat_bench"
// Attribute rows through the database layer: one attribute of each of 10,000 component
// versions read by owner and name (Dbat_get_atid, then Dbat_textval) cold - the cache
// emptied before each pass, so every read is a statement - and from the cache, with the
// attributes loaded into the permanent part; beside the same select issued to SQLite
// directly with a prepared statement (the floor), on two databases made alike by the
// stand-in's database creation. Prints each rate and the ratio of ours to SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_dbpair.h"
#include "dbcreate.h"
#include "dbi/dbat.h"
#include "dbi/dbcv.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"

namespace {

constexpr int ROWS = 10000;
std::map<std::string, double> rates; // reads per second, by work
sqlite3 *direct = nullptr;
std::vector<CVID> owners;

using bench::Timer;

/* 10,000 component versions with an attribute "size" each, in one transaction. */
bool fill_layer()
{
    Dbt_start();
    for (int i = 0; i < ROWS; i++) {
        char name[32], version[] = "1", value[32];
        std::snprintf(name, sizeof name, "n%d", i);
        CVID cv = Dbcv_create("bench", "file", name, version, "owner", "225", 1000, 0, 0, -1, 1, 2, nullptr);
        std::snprintf(value, sizeof value, "s0,%d,", i);
        if (cv == 0 || Dbat_create(cv, "size", 7, DBAT_KIND_STRING, value, value, 0, 0).id == 0)
            return false;
        owners.push_back(cv);
    }
    return Dbt_commit(1) == 1;
}

bool fill_sqlite()
{
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(direct,
                       "INSERT INTO attrib (name, modify_time, textval, strval, is_attr_of, has_attype) "
                       "VALUES ('size', 1000, ?, ?, ?, 7)",
                       -1, &ins, nullptr);
    sqlite3_exec(direct, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 0; i < ROWS; i++) {
        char value[32];
        std::snprintf(value, sizeof value, "s0,%d,", i);
        sqlite3_bind_text(ins, 1, value, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, value, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 3, owners[i]);
        if (sqlite3_step(ins) != SQLITE_DONE)
            return false;
        sqlite3_reset(ins);
    }
    sqlite3_exec(direct, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(ins);
    return true;
}

/* Reads every owner's "size": false when one is missing. */
bool read_all()
{
    for (CVID cv : owners) {
        ATID atid = Dbat_get_atid(cv, "size");
        const char *text = Dbat_textval(atid);
        if (text == nullptr)
            return false;
        benchmark::DoNotOptimize(text);
    }
    return true;
}

void BM_layer_cold(benchmark::State &state)
{
    double seconds = 0;
    for (auto _ : state) {
        Dbat_uncache(ATID_NULL);
        Timer t;
        if (!read_all()) {
            state.SkipWithError("read failed");
            return;
        }
        seconds += t.seconds();
    }
    rates["cold layer"] = ROWS * static_cast<double>(state.iterations()) / seconds;
}

void BM_layer_cached(benchmark::State &state)
{
    /* The permanent part: the component versions and their attributes. */
    Dbs_set_perm_cache(1);
    MTXID ctx = MTX_OPEN();
    for (CVID cv : owners) {
        Dbcv_get_cvinfo(cv, 1);
        Dbat_get_attrs(cv, 0, ctx);
    }
    Mtx_close(ctx);
    Dbs_set_perm_cache(0);
    double seconds = 0;
    for (auto _ : state) {
        Timer t;
        if (!read_all()) {
            state.SkipWithError("read failed");
            return;
        }
        seconds += t.seconds();
    }
    rates["cached layer"] = ROWS * static_cast<double>(state.iterations()) / seconds;
}

void BM_sqlite(benchmark::State &state)
{
    sqlite3_stmt *sel = nullptr;
    sqlite3_prepare_v2(direct,
                       "SELECT id, modify_time, textval, has_attype FROM attrib WHERE is_attr_of = ? AND name = ?", -1,
                       &sel, nullptr);
    double seconds = 0;
    for (auto _ : state) {
        Timer t;
        for (CVID cv : owners) {
            sqlite3_bind_int(sel, 1, cv);
            sqlite3_bind_text(sel, 2, "size", -1, SQLITE_STATIC);
            if (sqlite3_step(sel) != SQLITE_ROW) {
                state.SkipWithError("select failed");
                return;
            }
            benchmark::DoNotOptimize(sqlite3_column_text(sel, 2));
            sqlite3_reset(sel);
        }
        seconds += t.seconds();
    }
    sqlite3_finalize(sel);
    rates["sqlite"] = ROWS * static_cast<double>(state.iterations()) / seconds;
}

} // namespace

BENCHMARK(BM_layer_cold)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_layer_cached)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    bench::DbPair pair;
    if (!pair.make("dbat_bench") || !pair.open_layer() || !fill_layer() || (direct = pair.open_direct()) == nullptr ||
        !fill_sqlite())
        return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bench::print_ratios(rates, "read", "layer reads/s", "sqlite reads/s", {"cold", "cached"}, true);
    return 0;
}
