/*
 * fuzz_db.h - what the fuzz targets of the query readers share: a project database made
 * by the stand-in server's qvd_dbcreate work in a directory of the process's own,
 * opened directly in SQLite with the server's matching functions, so that a rebuilt
 * statement can be prepared against the real tables.
 */
#ifndef QVD_FUZZ_FUZZ_DB_H
#define QVD_FUZZ_FUZZ_DB_H

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "dbcreate.h"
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

} // namespace fuzz_db

#endif
