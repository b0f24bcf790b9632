// Component versions through the database layer: 10,000 created in one transaction and
// each identified by its four name parts, beside the same inserts and selects issued to
// SQLite directly with prepared statements (the floor), on two databases made alike by
// the stand-in's database creation. Prints each rate and the ratio of ours to SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench_dbpair.h"
#include "dbcreate.h"
#include "dbi/dbcv.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"

namespace {

constexpr int ROWS = 10000;
// A benchmark that stops early stores nothing here, and print_ratios then shows its missing rates
// as 0.0.
std::map<std::string, double> rates; // operations per second, by work
// Borrowed from the DbPair in main, which closes it; set before the benchmarks run.
sqlite3 *direct = nullptr;
// Shared by both benchmarks and never reset, so a name such as "r1_n0" is used once only, though
// the rows of earlier rounds stay in the tables. In a plain full run the layer takes rounds 1 to 5
// and SQLite 6 to 10.
int round_no = 0;

using bench::Timer;

// Each iteration creates a fresh round of names, then looks up the same names, with a separate
// timer for each phase. Formatting the names is inside the timed part here and in BM_sqlite, so it
// weighs on both sides.
void BM_layer(benchmark::State &state)
{
    double create = 0, identify = 0;
    for (auto _ : state) {
        int r = ++round_no;
        Timer t;
        Dbt_start();
        for (int i = 0; i < ROWS; i++) {
            char name[64], version[] = "1";
            std::snprintf(name, sizeof name, "r%d_n%d", r, i);
            if (Dbcv_create("bench", "file", name, version, "owner", "225", 1000, 0, 0, -1, 1, 2, nullptr) == 0) {
                state.SkipWithError("create failed");
                return;
            }
        }
        // The commit comes before the timer is read, so its cost counts towards the create rate.
        Dbt_commit(1);
        create += t.seconds();
        Timer u;
        for (int i = 0; i < ROWS; i++) {
            char name[64];
            std::snprintf(name, sizeof name, "r%d_n%d", r, i);
            benchmark::DoNotOptimize(Dbcv_identify("bench", "file", name, "1"));
        }
        identify += u.seconds();
    }
    // The rate covers the rows of all iterations: 5 iterations of 10,000 rows in 2 seconds give
    // 25,000 per second.
    rates["create layer"] = ROWS * static_cast<double>(state.iterations()) / create;
    rates["identify layer"] = ROWS * static_cast<double>(state.iterations()) / identify;
}

void BM_sqlite(benchmark::State &state)
{
    sqlite3_stmt *ins = nullptr, *sel = nullptr;
    // Twelve placeholders serve fourteen columns, since is_product and release are fixed as NULL:
    // 1 to 6 are the texts, 7 to 12 the integers.
    sqlite3_prepare_v2(direct,
                       "INSERT INTO compver (subsystem, cvtype, name, version, owner, status, create_time, "
                       "modify_time, is_asm, is_model, is_product, has_cvtype, has_model, release) VALUES (?, ?, ?, ?, "
                       "?, ?, ?, ?, ?, ?, NULL, ?, ?, NULL)",
                       -1, &ins, nullptr);
    sqlite3_prepare_v2(direct,
                       "SELECT id FROM compver WHERE subsystem = ? AND cvtype = ? AND name = ? AND version = ?", -1,
                       &sel, nullptr);
    double create = 0, identify = 0;
    for (auto _ : state) {
        int r = ++round_no;
        Timer t;
        // One transaction around the whole round, as in BM_layer; IMMEDIATE takes the write lock
        // here instead of at the first insert.
        sqlite3_exec(direct, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int i = 0; i < ROWS; i++) {
            char name[64];
            std::snprintf(name, sizeof name, "r%d_n%d", r, i);
            const char *texts[] = {"bench", "file", name, "1", "owner", "225"};
            for (int k = 0; k < 6; k++)
                sqlite3_bind_text(ins, k + 1, texts[k], -1, SQLITE_TRANSIENT);
            // In placeholder order: create_time, modify_time, is_asm, is_model, has_cvtype,
            // has_model. The first goes to k + 7 = 7, just after the six texts.
            const int ints[] = {1000, 1000, 0, 0, 1, 2};
            for (int k = 0; k < 6; k++)
                sqlite3_bind_int(ins, k + 7, ints[k]);
            if (sqlite3_step(ins) != SQLITE_DONE) {
                state.SkipWithError("insert failed");
                return;
            }
            // A stepped statement refuses new bindings until it is reset.
            sqlite3_reset(ins);
            // Fetches the new row's id, the counterpart of the id Dbcv_create returns.
            benchmark::DoNotOptimize(sqlite3_last_insert_rowid(direct));
        }
        sqlite3_exec(direct, "COMMIT", nullptr, nullptr, nullptr);
        create += t.seconds();
        Timer u;
        for (int i = 0; i < ROWS; i++) {
            char name[64];
            std::snprintf(name, sizeof name, "r%d_n%d", r, i);
            sqlite3_bind_text(sel, 1, "bench", -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(sel, 2, "file", -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(sel, 3, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(sel, 4, "1", -1, SQLITE_TRANSIENT);
            if (sqlite3_step(sel) == SQLITE_ROW)
                benchmark::DoNotOptimize(sqlite3_column_int(sel, 0));
            // Only one step is made per name, so the reset also ends the read that a found row
            // leaves open.
            sqlite3_reset(sel);
        }
        identify += u.seconds();
    }
    // sqlite3_close refuses a connection that still has live statements, so these go before the
    // pair closes it.
    sqlite3_finalize(ins);
    sqlite3_finalize(sel);
    rates["create sqlite"] = ROWS * static_cast<double>(state.iterations()) / create;
    rates["identify sqlite"] = ROWS * static_cast<double>(state.iterations()) / identify;
}

} // namespace

// The fixed count makes both sides insert the same 50,000 rows, so their tables grow alike.
BENCHMARK(BM_layer)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    bench::DbPair pair;
    // The order matters: make creates the databases and sets the environment before either is
    // opened.
    if (!pair.make("dbcv_bench") || !pair.open_layer() || (direct = pair.open_direct()) == nullptr)
        return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Each work name must equal the start of its keys in rates, as in "create" for "create layer"
    // and "create sqlite".
    bench::print_ratios(rates, "work", "layer ops/s", "sqlite ops/s", {"create", "identify"});
    return 0;
}
