// Inserts and single-row selects by key through the in-process embedded-SQL calls,
// beside the same work on SQLite directly with prepared statements (the floor), on two
// databases made alike by the stand-in's own database creation. Prints each rate and
// the ratio of ours to SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "dbcreate.h"
#include "esql/esql.h"

namespace {

std::map<std::string, double> rates;  // operations per second, by benchmark

struct Timer {
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

constexpr int batch = 1000;  // inserts per transaction
sqlite3 *direct = nullptr;

void BM_esql_insert(benchmark::State &state) {
  static sqli_stmt_rec rec;
  char name[33] = "bench_attr";
  long mtime = 1, owner = 40, type = 130;
  char value[65] = "some string value";
  sqlvar in[5] = {};
  in[0].sqltype = CVCHARTYPE, in[0].sqllen = sizeof name, in[0].sqldata = name;
  in[1].sqltype = CLONGTYPE, in[1].sqldata = (char *)&mtime;
  in[2].sqltype = CVCHARTYPE, in[2].sqllen = sizeof value, in[2].sqldata = value;
  in[3].sqltype = CLONGTYPE, in[3].sqldata = (char *)&owner;
  in[4].sqltype = CLONGTYPE, in[4].sqldata = (char *)&type;
  Timer t;
  long n = 0;
  sqli_trans_begin2(1);
  for (auto _ : state) {
    std::snprintf(name, sizeof name, "a%ld", ++mtime);
    if (sqli_stmt(1, &rec, "insert into attrib (name, modify_time, strval, is_attr_of, has_attype) values (?, ?, ?, ?, ?)",
                  5, in, nullptr, nullptr, nullptr, nullptr, -1, 0, 0) != 0) {
      state.SkipWithError("insert failed");
      break;
    }
    benchmark::DoNotOptimize(sqlca.sqlerrd[1]);
    if (++n % batch == 0) {
      sqli_trans_commit();
      sqli_trans_begin2(1);
    }
  }
  sqli_trans_commit();
  rates["insert esql"] = (double)n / t.seconds();
}

void BM_sqlite_insert(benchmark::State &state) {
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(direct,
                     "INSERT INTO attrib (name, modify_time, strval, is_attr_of, has_attype) VALUES (?, ?, ?, ?, ?)",
                     -1, &st, nullptr);
  Timer t;
  long n = 0, mtime = 1;
  sqlite3_exec(direct, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    char name[33];
    std::snprintf(name, sizeof name, "a%ld", ++mtime);
    sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, mtime);
    sqlite3_bind_text(st, 3, "some string value", -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 4, 40);
    sqlite3_bind_int64(st, 5, 130);
    if (sqlite3_step(st) != SQLITE_DONE) {
      state.SkipWithError("insert failed");
      break;
    }
    sqlite3_reset(st);
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(direct));
    if (++n % batch == 0) {
      sqlite3_exec(direct, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_exec(direct, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_exec(direct, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(st);
  rates["insert sqlite"] = (double)n / t.seconds();
}

void BM_esql_select_by_key(benchmark::State &state) {
  static sqli_curs_rec rec;
  long id = 600, mtime = 0, owner = 0;
  char name[33], value[65];
  int16_t ind[4];
  sqlvar in{}, out[4] = {};
  in.sqltype = CLONGTYPE, in.sqldata = (char *)&id;
  out[0].sqltype = CVCHARTYPE, out[0].sqllen = sizeof name, out[0].sqldata = name, out[0].sqlind = &ind[0];
  out[1].sqltype = CLONGTYPE, out[1].sqldata = (char *)&mtime, out[1].sqlind = &ind[1];
  out[2].sqltype = CVCHARTYPE, out[2].sqllen = sizeof value, out[2].sqldata = value, out[2].sqlind = &ind[2];
  out[3].sqltype = CLONGTYPE, out[3].sqldata = (char *)&owner, out[3].sqlind = &ind[3];
  Timer t;
  long n = 0;
  for (auto _ : state) {
    id = 600 + n % 10000;
    if (sqli_slct(1, &rec, "select name, modify_time, strval, is_attr_of from attrib where id = ?", 1, &in, 4, out, 1,
                  0, nullptr, 0) != 0) {
      state.SkipWithError("select failed");
      break;
    }
    benchmark::DoNotOptimize(mtime);
    ++n;
  }
  rates["select esql"] = (double)n / t.seconds();
}

void BM_sqlite_select_by_key(benchmark::State &state) {
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(direct, "SELECT name, modify_time, strval, is_attr_of FROM attrib WHERE id = ?", -1, &st, nullptr);
  char name[33], value[65];
  Timer t;
  long n = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(st, 1, 600 + n % 10000);
    if (sqlite3_step(st) != SQLITE_ROW) {
      state.SkipWithError("select failed");
      break;
    }
    std::snprintf(name, sizeof name, "%s", (const char *)sqlite3_column_text(st, 0));
    long mtime = sqlite3_column_int64(st, 1);
    std::snprintf(value, sizeof value, "%s", (const char *)sqlite3_column_text(st, 2));
    long owner = sqlite3_column_int64(st, 3);
    benchmark::DoNotOptimize(mtime + owner);
    sqlite3_reset(st);
    ++n;
  }
  sqlite3_finalize(st);
  rates["select sqlite"] = (double)n / t.seconds();
}

}  // namespace

BENCHMARK(BM_esql_insert)->Iterations(200000);
BENCHMARK(BM_sqlite_insert)->Iterations(200000);
BENCHMARK(BM_esql_select_by_key)->Iterations(500000);
BENCHMARK(BM_sqlite_select_by_key)->Iterations(500000);

int main(int argc, char **argv) {
  char tmpl[] = "/tmp/tsr_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  std::filesystem::create_directories(dir + "/data");
  setenv("TESSARON_DATA", (dir + "/data").c_str(), 1);
  char err[256];
  if (Tsr_dbcreate((dir + "/a").c_str(), "bench_esql", 0, err, sizeof err) ||
      Tsr_dbcreate((dir + "/b").c_str(), "bench_sqlite", 0, err, sizeof err)) {
    std::fprintf(stderr, "%s\n", err);
    return 1;
  }
  if (sqli_db_open("bench_esql", 0) != 0) return 1;
  sqlite3_open_v2((dir + "/data/bench_sqlite.db").c_str(), &direct, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(direct, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-8s %16s %16s %8s\n", "work", "esql ops/s", "sqlite ops/s", "ratio");
  for (const char *w : {"insert", "select"}) {
    double a = rates[std::string(w) + " esql"], b = rates[std::string(w) + " sqlite"];
    std::printf("%-8s %16.0f %16.0f %8.2f\n", w, a, b, b > 0 ? a / b : 0.0);
  }
  sqli_db_close();
  sqlite3_close(direct);
  std::filesystem::remove_all(dir);
  return 0;
}
