/*
 * dbq_fuzz.cpp - libFuzzer target for the reader of query tails that DIzidu code hands
 * the database layer (src/dbi/dbqg.h).
 *
 * Every input is a tail. A tail the reader accepts must come back with no quote in it and
 * one "?" per kept literal; the whole statement made of it must pass the server's
 * translator with that many parameters, and SQLite must prepare its translation against a
 * real project database (every table and column the reader let through exists, except
 * the acceleration-key columns beyond the ones a new database has). A refusal must carry
 * a reason and an offset inside the text.
 *
 *     ./fuzz/dbq_fuzz -max_total_time=600 corpus/ ../fuzz/corpus_dbq
 */
#include <sqlite3.h>
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dbi/dbqg.h"
#include "dialect.h"
#include "fuzz_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static sqlite3 *db = fuzz_db::project_db("dbq_fuzz");
    std::string text(reinterpret_cast<const char *>(data), size);
    dbqg::Tail tail;
    if (!dbqg::parse_tail(text, tail)) {
        if (tail.error.empty() || tail.at > text.size() || !tail.text.empty() || !tail.literals.empty())
            __builtin_trap();
        return 0;
    }
    if (tail.text.find_first_of("'\";\\") != std::string::npos)
        __builtin_trap();
    if (static_cast<size_t>(std::count(tail.text.begin(), tail.text.end(), '?')) != tail.literals.size())
        __builtin_trap();
    std::string stmt = "select unique compver.id, compver.name from " + tail.text;
    tessaron::Translation tr;
    std::string detail;
    if (tessaron::translate(stmt, tr, detail) != 0 || tr.params != static_cast<int>(tail.literals.size()))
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
    return 0;
}
