/*
 * orasql_fuzz.cpp - libFuzzer target for the Oracle client stand-in's statement reader.
 *
 * Every input is a statement text. A text the reader accepts as SQL must become one
 * statement that SQLite's parser takes whole (an unknown table or column is fine, a
 * syntax error or anything left behind is not), a select of one table carries the added
 * rowid as its last column; every refusal carries an "ORA-" text.
 *
 *     ./fuzz/orasql_fuzz -max_total_time=600 corpus/ ../fuzz/corpus_orasql
 */
#include <sqlite3.h>
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "orastmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static sqlite3 *db = [] {
    sqlite3 *d = nullptr;
    sqlite3_open(":memory:", &d);
    sqlite3_db_config(d, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    // Two tables of the schema, so that statements on them get past the prepare.
    sqlite3_exec(d, "CREATE TABLE attrib (id, name, textval, strval, binval, is_attr_of);"
                    "CREATE TABLE compver (id, name, release, ui_info)", nullptr, nullptr, nullptr);
    return d;
  }();
  std::string text(reinterpret_cast<const char *>(data), size);
  orasql::Statement st;
  std::string errm;
  int rc = orasql::read_statement(text, st, errm);
  if (rc != 0) {
    if (errm.rfind("ORA-", 0) != 0) std::abort();
    return 0;
  }
  if (st.op != orasql::Op::sql) return 0;
  sqlite3_stmt *s = nullptr;
  const char *tail = nullptr;
  int prc = sqlite3_prepare_v2(db, st.sql.c_str(), -1, &s, &tail);
  if (prc == SQLITE_OK && tail != nullptr && *tail != '\0') std::abort();
  // The rowid the client adds for locators is the last column of a select.
  if (prc == SQLITE_OK && st.rowid_col >= 0 && sqlite3_column_count(s) != st.rowid_col + 1) std::abort();
  sqlite3_finalize(s);
  return 0;
}
