// Times the same pattern query through the layer and through plain SQLite, each on its own
// database holding identical rows. Both files are filled over short-lived SQLite connections
// before the layer or the direct connection opens them, so loading is not measured. Each benchmark
// adds up its own timer and stores queries per second in a shared map under its work name plus "
// layer" or " sqlite". When the runs are over, main pairs those keys up to print the ratios.
#define QVD_SRC "bench/dbq_bench"
// A name-pattern query over 10,000 component versions through the database layer
// (Dbcv_identify_patn: the sixteen columns of every matching row listed and loaded into
// the cache), beside the same SELECT issued to SQLite directly: the server's own
// translation of the layer's statement text, prepared once and stepped over every row,
// on a second database made alike. Two patterns: "n1*" (1,111 rows) and "*" (every row).
// Prints each rate (queries per second) and the ratio of ours to SQLite's.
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
#include "dbi/dbq.h"
#include "dbi/dbs.h"
#include "dialect.h"
#include "match.h"

namespace {

constexpr int ROWS = 10000;
std::map<std::string, double> rates; // queries per second, by work
sqlite3 *direct = nullptr;

// Ends in "from " so that BM_sqlite can append the table and conditions. The column count must
// agree with the loop there that reads 16 columns.
constexpr const char *SELECT16 =
    "select unique compver.id, compver.status, compver.create_time, compver.modify_time, compver.owner, "
    "compver.is_asm, compver.is_model, compver.subsystem, compver.cvtype, compver.name, compver.version, "
    "compver.release, compver.is_product, compver.has_cvtype, compver.has_model, compver.has_super_type from ";

using bench::Timer;

/* 10,000 rows named n0 ... n9999 into a database file. */
bool fill(const std::string &file)
{
    sqlite3 *db = nullptr;
    // Without the create flag a missing file is an error, not a new empty database.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO compver (subsystem, cvtype, name, version, owner, status, create_time, "
                       "modify_time, is_asm, is_model, has_cvtype, has_model) VALUES ('bench', 'file', ?, '1', "
                       "'owner', '225', 1000, 1000, 0, 0, 112, 100)",
                       -1, &ins, nullptr);
    // A single transaction spares a commit for every row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < ROWS; i++) {
        std::string name = "n" + std::to_string(i);
        sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(ins) != SQLITE_DONE)
            return false;
        sqlite3_reset(ins);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(ins);
    sqlite3_close(db);
    return true;
}

void BM_layer(benchmark::State &state, const char *pattern, const char *work)
{
    double seconds = 0;
    size_t rows = 0;
    for (auto _ : state) {
        // A new context for each query owns the returned list; closing it comes after the timer is
        // read, as does counting the rows.
        MTXID ctx = MTX_OPEN();
        char name[16], version[] = "*";
        std::snprintf(name, sizeof name, "%s", pattern);
        Timer t;
        Entid *ids = Dbcv_identify_patn("bench", "file", name, version, ctx);
        seconds += t.seconds();
        rows = 0;
        // The list ends at a zero id, and a null list counts as no rows.
        while (ids != nullptr && ids[rows] != 0)
            rows++;
        Mtx_close(ctx);
    }
    state.counters["rows"] = static_cast<double>(rows);
    // Queries, not rows, are counted: 50 iterations in 0.5 seconds give 100 per second.
    rates[std::string(work) + " layer"] = static_cast<double>(state.iterations()) / seconds;
}

void BM_sqlite(benchmark::State &state, const char *pattern, const char *work)
{
    // There is no condition on version, which matches the "*" version that BM_layer passes.
    std::string tail = " compver where subsystem = ? and cvtype = ? and name matches ?";
    tessaron::Translation tr;
    std::string detail;
    // "unique" and "matches" are not SQLite's SELECT syntax, so the text has to be translated
    // before it can be prepared; a nonzero result skips the benchmark with the translator's
    // message.
    if (tessaron::translate(std::string(SELECT16) + tail, tr, detail) != 0) {
        state.SkipWithError(detail.c_str());
        return;
    }
    sqlite3_stmt *sel = nullptr;
    sqlite3_prepare_v2(direct, tr.sql.c_str(), -1, &sel, nullptr);
    double seconds = 0;
    size_t rows = 0;
    for (auto _ : state) {
        Timer t;
        sqlite3_bind_text(sel, 1, "bench", -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(sel, 2, "file", -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(sel, 3, pattern, -1, SQLITE_TRANSIENT);
        // Restarted for each query, so the counter reports the rows of the last one and not a sum.
        rows = 0;
        while (sqlite3_step(sel) == SQLITE_ROW) {
            // Reads every column as text, so that SQLite has to produce each value and not merely
            // step past the row.
            for (int c = 0; c < 16; c++)
                benchmark::DoNotOptimize(sqlite3_column_text(sel, c));
            rows++;
        }
        // Inside the timed part, and needed before the next iteration can bind again.
        sqlite3_reset(sel);
        seconds += t.seconds();
    }
    sqlite3_finalize(sel);
    state.counters["rows"] = static_cast<double>(rows);
    rates[std::string(work) + " sqlite"] = static_cast<double>(state.iterations()) / seconds;
}

} // namespace

// The last two arguments are the pattern and the work name used in the keys of rates. "n1*"
// matches n1, n10 to n19, n100 to n199 and n1000 to n1999: 1 + 10 + 100 + 1,000 = 1,111 rows.
BENCHMARK_CAPTURE(BM_layer, n1, "n1*", "n1*")->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_sqlite, n1, "n1*", "n1*")->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_layer, all, "*", "all")->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_sqlite, all, "*", "all")->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    bench::DbPair pair;
    if (!pair.make("dbq_bench") || !fill(pair.layer_file()) || !fill(pair.sqlite_file()) || !pair.open_layer() ||
        (direct = pair.open_direct()) == nullptr)
        return 1;
    // SQLite looks functions up when a statement is prepared, so they must be on this connection
    // before BM_sqlite prepares its query.
    tessaron::register_match_functions(direct);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // These are the work names, not the patterns: the "*" query is filed under "all".
    bench::print_ratios(rates, "pattern", "layer q/s", "sqlite q/s", {"n1*", "all"});
    return 0;
}
