/*
 * dbq_select_fuzz.cpp - libFuzzer target for the reader of the sub-queries that DIzidu
 * code hands the project browse query (dbqg::parse_select, src/dbi/dbqg.h).
 *
 * Every input is a sub-query. One the reader accepts must come back with no quote in it
 * and one "?" per kept literal; the browse statement made of it must pass the server's
 * translator with one more parameter (the attribute name), and SQLite must prepare its
 * translation against a real project database; so must the statement that confirms the
 * attribute values the condition reads (dbq::confirm_text), each read naming a listed
 * table. A refusal must carry a reason and an offset inside the text.
 *
 *     ./fuzz/dbq_select_fuzz -max_total_time=600 corpus/ ../fuzz/corpus_dbq_select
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
    static sqlite3 *db = fuzz_db::project_db("dbq_select_fuzz");
    std::string text(reinterpret_cast<const char *>(data), size);
    dbqg::Tail sub;
    if (!dbqg::parse_select(text, sub)) {
        if (sub.error.empty() || sub.at > text.size() || !sub.text.empty() || !sub.literals.empty())
            __builtin_trap();
        return 0;
    }
    if (sub.text.find_first_of("'\";\\") != std::string::npos || sub.text.rfind("select ", 0) != 0)
        __builtin_trap();
    if (static_cast<size_t>(std::count(sub.text.begin(), sub.text.end(), '?')) != sub.literals.size())
        __builtin_trap();
    if (sub.column.empty() || sub.from.empty() || sub.text.size() < sub.from.size() ||
        sub.text.compare(sub.text.size() - sub.from.size(), sub.from.size(), sub.from) != 0)
        __builtin_trap();
    for (const dbqg::ValueRead &r : sub.reads)
        if (r.field < -1 || r.field > 99 || sub.from.find(r.qualifier) == std::string::npos)
            __builtin_trap();
    std::string stmt = "select compver.id, compver.name, attrib.textval from compver, attrib where "
                       "attrib.is_attr_of = compver.id and attrib.name = ? and compver.id in ( " +
                       sub.text + " )";
    fuzz_db::must_prepare(db, stmt, static_cast<int>(sub.literals.size()) + 1);
    fuzz_db::must_prepare(db, dbq::confirm_text(sub, sub.column, sub.from), static_cast<int>(sub.literals.size()));
    return 0;
}
