/*
 * sql_fuzz.cpp - libFuzzer target for the stand-in server's statement translator.
 *
 * Every input is a statement text. A text the translator accepts must become exactly one
 * SQLite statement that SQLite's own parser accepts (an unknown table or column is fine:
 * the database here is empty, but a syntax error or a second statement means the
 * translator let something through it does not understand), and translating it again
 * must give the same text.
 *
 *     ./fuzz/sql_fuzz -max_total_time=600 corpus/ ../fuzz/corpus_sql
 */
#include <sqlite3.h>
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <string>

#include "dialect.h"
#include "match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static sqlite3 *db = [] {
    sqlite3 *d = nullptr;
    sqlite3_open(":memory:", &d);
    sqlite3_db_config(d, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    tessaron::register_match_functions(d);
    return d;
  }();
  std::string text((const char *)data, size);
  tessaron::Translation tr, again;
  std::string detail;
  if (tessaron::translate(text, tr, detail) != 0) return 0;
  if (tessaron::translate(text, again, detail) != 0 || again.sql != tr.sql) __builtin_trap();
  if (tr.sql.empty()) return 0;
  sqlite3_stmt *st = nullptr;
  const char *tail = nullptr;
  int rc = sqlite3_prepare_v2(db, tr.sql.c_str(), (int)tr.sql.size(), &st, &tail);
  if (rc == SQLITE_OK) {
    if (tail && *tail) __builtin_trap();
  } else if (std::strstr(sqlite3_errmsg(db), "syntax error") || std::strstr(sqlite3_errmsg(db), "incomplete input")) {
    __builtin_trap();
  }
  sqlite3_finalize(st);
  return 0;
}
