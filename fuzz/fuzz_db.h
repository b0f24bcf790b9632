/*
 * fuzz_db.h - what the fuzz targets of the query readers share: a project database made
 * by the stand-in server's qvd_dbcreate work in a directory of the process's own,
 * opened directly in SQLite with the server's matching functions, so that a rebuilt
 * statement can be prepared against the real tables; and that check itself.
 */
#ifndef QVD_FUZZ_FUZZ_DB_H
#define QVD_FUZZ_FUZZ_DB_H

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "dbcreate.h"
#include "dialect.h"
#include "match.h"

namespace fuzz_db {

/* The database of a target named tag; the process ends when it cannot be made. */
inline sqlite3 *project_db(const char *tag)
{
    std::string root = std::string("/tmp/") + tag + "_" + std::to_string(getpid());
    setenv("TESSARON_DATA", root.c_str(), 1);
    std::string mk = "mkdir -p " + root;
    if (system(mk.c_str()) != 0)
        abort();
    char err[256] = {};
    if (Tsr_dbcreate((root + "/proj").c_str(), "fuzzdb", 1, err, sizeof err) != 0)
        abort();
    sqlite3 *d = nullptr;
    if (sqlite3_open((root + "/fuzzdb.db").c_str(), &d) != SQLITE_OK)
        abort();
    sqlite3_db_config(d, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    tessaron::register_match_functions(d);
    return d;
}

/* The statement passes the server's translator with params parameters and SQLite
 * prepares its translation whole (every table and column exists, except the
 * acceleration-key columns beyond the ones a new database has); else the run traps. */
inline void must_prepare(sqlite3 *db, const std::string &stmt, int params)
{
    tessaron::Translation tr;
    std::string detail;
    if (tessaron::translate(stmt, tr, detail) != 0 || tr.params != params)
        __builtin_trap();
    sqlite3_stmt *st = nullptr;
    const char *rest = nullptr;
    int rc = sqlite3_prepare_v2(db, tr.sql.c_str(), static_cast<int>(tr.sql.size()), &st, &rest);
    if (rc != SQLITE_OK) {
        const char *msg = sqlite3_errmsg(db);
        if (std::strstr(msg, "no such column") == nullptr || std::strstr(msg, "acc_key_") == nullptr)
            __builtin_trap();
    } else if (rest != nullptr && *rest != '\0') {
        __builtin_trap();
    }
    sqlite3_finalize(st);
}

} // namespace fuzz_db

#endif
