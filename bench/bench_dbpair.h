/*
 * bench_dbpair.h - the two databases a database-layer benchmark compares: "bench_layer",
 * opened through the layer, and "bench_sqlite", made alike and opened by SQLite
 * directly as the floor, both in a temporary directory of their own that goes when the
 * pair does. Also the timer and the table of rates the benchmarks print.
 */
#ifndef QVD_BENCH_BENCH_DBPAIR_H
#define QVD_BENCH_BENCH_DBPAIR_H

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

#include "dbcreate.h"
#include "dbi/dbs.h"
#include "store.h"
#include "walvfs.h"

namespace bench {

struct Timer {
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); }
};

class DbPair {
  public:
    /* Makes both databases under /tmp/<prefix>_XXXXXX; false (and a line on stderr) when
     * they cannot be made. */
    bool make(const char *prefix)
    {
        std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
        if (!mkdtemp(tmpl.data()))
            return false;
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/data");
        setenv("TESSARON_DATA", (dir_ + "/data").c_str(), 1);
        setenv("TESSARONSERVER", "tsr1", 1);
        char err[256];
        if (Tsr_dbcreate((dir_ + "/a").c_str(), "bench_layer", 0, err, sizeof err) ||
            Tsr_dbcreate((dir_ + "/b").c_str(), "bench_sqlite", 0, err, sizeof err)) {
            std::fprintf(stderr, "%s\n", err);
            return false;
        }
        return true;
    }
    /* The database files, for filling them before either is opened. */
    std::string layer_file() const { return dir_ + "/data/bench_layer.db"; }
    std::string sqlite_file() const { return dir_ + "/data/bench_sqlite.db"; }
    /* Opens "bench_layer" through the layer. */
    bool open_layer() { return Dbs_init((dir_ + "/a/db").c_str()) && Dbs_open((dir_ + "/a").c_str()); }
    /* Opens "bench_sqlite" directly, with the journal settings the server uses and its
     * checkpoints off the committing connection. */
    sqlite3 *open_direct() { return open_sqlite(nullptr, &direct_, &log_); }
    /* A second connection to "bench_sqlite" through the store's file layer (walvfs.h),
     * with the same settings and the server's checkpoints: the floor on equal footing
     * with the store's writes. */
    sqlite3 *open_direct_layered()
    {
        return layered_ != nullptr ? layered_ : open_sqlite(tessaron::wal_vfs(), &layered_, &layered_log_);
    }
    /* The direct connection's checkpoints: the server's (off the committing connection,
     * as opened) or SQLite's own (in the commit that fills the log). */
    void server_checkpoints(bool on)
    {
        if (!on)
            log_.reset();
        else if (!log_ && direct_ != nullptr)
            log_.emplace(direct_, sqlite_file());
    }
    ~DbPair()
    {
        if (dir_.empty())
            return;
        Dbs_close();
        log_.reset();
        layered_log_.reset();
        if (direct_ != nullptr)
            sqlite3_close(direct_);
        if (layered_ != nullptr)
            sqlite3_close(layered_);
        std::filesystem::remove_all(dir_);
    }

  private:
    /* "bench_sqlite" opened through VFS (null: SQLite's default) into *DB, its checkpoints
     * the server's (*LOG); null, and *DB left null, when it cannot be opened. */
    sqlite3 *open_sqlite(const char *vfs, sqlite3 **db, std::optional<tessaron::SqliteLog> *log)
    {
        if (sqlite3_open_v2(sqlite_file().c_str(), db, SQLITE_OPEN_READWRITE, vfs) != SQLITE_OK) {
            sqlite3_close(*db);
            *db = nullptr;
            return nullptr;
        }
        sqlite3_exec(*db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
        /* A BEGIN IMMEDIATE may find the log's checkpoint thread at work ("database is
         * locked") and waits for it, as the server's writers wait for a lock. */
        sqlite3_busy_timeout(*db, busy_wait_ms);
        log->emplace(*db, sqlite_file());
        return *db;
    }

    static constexpr int busy_wait_ms = 10000;
    std::string dir_;
    sqlite3 *direct_ = nullptr, *layered_ = nullptr;
    std::optional<tessaron::SqliteLog> log_, layered_log_;
};

/* Prints "work, ours, the floor, ours / floor" for each work: ours is rates["<work>
 * layer"], the floor rates["<work> sqlite"], or rates["sqlite"] for every work when the
 * floor is one figure. */
inline void print_ratios(const std::map<std::string, double> &rates, const char *column, const char *ours,
                         const char *floor, std::initializer_list<const char *> works, bool one_floor = false)
{
    auto rate = [&](const std::string &key) {
        auto it = rates.find(key);
        return it == rates.end() ? 0.0 : it->second;
    };
    std::printf("\n%-9s %16s %16s %8s\n", column, ours, floor, "ratio");
    for (const char *w : works) {
        double a = rate(std::string(w) + " layer"), b = rate(one_floor ? "sqlite" : std::string(w) + " sqlite");
        std::printf("%-9s %16.1f %16.1f %8.2f\n", w, a, b, b > 0 ? a / b : 0.0);
    }
}

} // namespace bench

#endif
