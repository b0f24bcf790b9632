/*
 * dbq_select_fuzz.cpp - libFuzzer target for the reader of the sub-queries that DIzidu
 * code hands the project browse query (dbqg::parse_select, src/dbi/dbqg.h).
 *
 * Every input is a sub-query. One the reader accepts must come back with no quote in it
 * and one "?" per kept literal; the browse statement made of it must pass the server's
 * translator with one more parameter (the attribute name), and SQLite must prepare its
 * translation against a real project database. A refusal must carry a reason and an
 * offset inside the text.
 *
 *     ./fuzz/dbq_select_fuzz -max_total_time=600 corpus/ ../fuzz/corpus_dbq_select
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
    std::string stmt = "select compver.id, compver.name, attrib.textval from compver, attrib where "
                       "attrib.is_attr_of = compver.id and attrib.name = ? and compver.id in ( " +
                       sub.text + " )";
    tessaron::Translation tr;
    std::string detail;
    if (tessaron::translate(stmt, tr, detail) != 0 || tr.params != static_cast<int>(sub.literals.size()) + 1)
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
