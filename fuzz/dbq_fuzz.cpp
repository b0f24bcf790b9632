/*
 * dbq_fuzz.cpp - libFuzzer target for the reader of query tails that DIzidu code hands
 * the database layer (src/dbi/dbqg.h).
 *
 * Every input is a tail. A tail the reader accepts must come back with no quote in it and
 * one "?" per kept literal; the whole statement made of it must pass the server's
 * translator with that many parameters, and SQLite must prepare its translation against a
 * real project database (every table and column the reader let through exists, except
 * the acceleration-key columns beyond the ones a new database has); so must the statement
 * that confirms the attribute values the condition reads (dbq::confirm_text), each read
 * naming a listed table. A refusal must carry a reason and an offset inside the text.
 *
 *     ./fuzz/dbq_fuzz -max_total_time=600 corpus/ ../fuzz/corpus_dbq
 */
#include <sqlite3.h>
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>

#include "dbi/dbq.h"
#include "dbi/dbqg.h"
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
    for (const dbqg::ValueRead &r : tail.reads)
        if (r.field < -1 || r.field > 99 || tail.text.find(r.qualifier) == std::string::npos)
            __builtin_trap();
    fuzz_db::must_prepare(db, "select unique compver.id, compver.name from " + tail.text,
                          static_cast<int>(tail.literals.size()));
    fuzz_db::must_prepare(db, dbq::confirm_text(tail, "compver.id", tail.text),
                          static_cast<int>(tail.literals.size()));
    return 0;
}
