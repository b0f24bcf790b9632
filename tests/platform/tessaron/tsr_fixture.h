// tsr_fixture.h - a fresh project database for each test, and small helpers that build
// host-variable descriptors the way the database layer does.
#ifndef TESTS_TSR_FIXTURE_H
#define TESTS_TSR_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "dbcreate.h"
#include "esql/esql.h"
#include "hooks.h"

namespace tsrtest {

// One input value of a case: an int, a string, or NULL.
struct In {
  enum { i, s, null } kind;
  long iv = 0;
  const char *sv = nullptr;
};
inline In I(long v) { return {In::i, v, nullptr}; }
inline In S(const char *v) { return {In::s, 0, v}; }
inline In N() { return {In::null, 0, nullptr}; }

// Host variables for a list of inputs, kept alive as long as the object.
struct Inputs {
  std::deque<long> longs;
  std::deque<std::string> strs;
  std::vector<sqlvar> vars;
  sqlda da{};
  explicit Inputs(const std::vector<In> &in) {
    for (const In &x : in) {
      sqlvar v{};
      if (x.kind == In::s) {
        strs.push_back(x.sv);
        v.sqltype = CVCHARTYPE;
        v.sqllen = (int32_t)strs.back().size() + 1;
        v.sqldata = strs.back().data();
      } else {
        longs.push_back(0);
        if (x.kind == In::i)
          longs.back() = x.iv;
        else
          rsetnull(CLONGTYPE, (char *)&longs.back());
        v.sqltype = CLONGTYPE;
        v.sqllen = sizeof(long);
        v.sqldata = (char *)&longs.back();
      }
      vars.push_back(v);
    }
    da.sqld = (int16_t)vars.size();
    da.sqlvar = vars.data();
    da.desc_occ = 1;
  }
  sqlda *get() { return vars.empty() ? nullptr : &da; }
};

// Output variables: N text columns of 512 bytes with indicators.
struct Outputs {
  std::vector<std::vector<char>> bufs;
  std::vector<int16_t> inds;
  std::vector<sqlvar> vars;
  sqlda da{};
  explicit Outputs(int n) : bufs((size_t)n, std::vector<char>(512)), inds((size_t)n) {
    for (int k = 0; k < n; ++k) {
      sqlvar v{};
      v.sqltype = CVCHARTYPE;
      v.sqllen = 512;
      v.sqldata = bufs[(size_t)k].data();
      v.sqlind = &inds[(size_t)k];
      vars.push_back(v);
    }
    da.sqld = (int16_t)n;
    da.sqlvar = vars.data();
    da.desc_occ = 1;
  }
  // A number read into a text comes blank-padded to the buffer: the number without
  // the blanks; any other text as it is.
  static std::string unpadded(const char *text) {
    std::string t = text;
    size_t end = t.find_last_not_of(' ');
    if (end == std::string::npos || t.find_first_not_of("+-.0123456789") < end + 1) return t;
    return t.substr(0, end + 1);
  }
  // The row as "a|b|c", NULL as "~".
  std::string row() const {
    std::string r;
    for (size_t k = 0; k < bufs.size(); ++k) {
      if (k) r += "|";
      r += inds[k] < 0 ? std::string("~") : unpadded(bufs[k].data());
    }
    return r;
  }
};

// Run TEXT through PREPARE, DECLARE, OPEN, FETCH..., CLOSE, FREE and give the rows joined
// by ";" (or "ERR<sqlcode>/<isam>" when a step fails).
inline std::string query(const char *text, const std::vector<In> &in, int columns) {
  sqli_curs *st = sqli_prep(1, "tq_qid", text, nullptr, nullptr, -1, 0, 0);
  if (!st) return "ERR" + std::to_string(sqlca.sqlcode) + "/" + std::to_string(sqlca.sqlerrd[1]);
  sqli_curs *c = sqli_curs_locate(1, "tq_c", SQLI_LOC_DECL_CURSOR);
  Inputs ins(in);
  std::string out;
  if (sqli_curs_decl_dynm(1, c, "tq_c", st, 0, 0) || sqli_curs_open(1, c, ins.get(), nullptr, nullptr, ins.get() ? 1 : 0, 0)) {
    out = "ERR" + std::to_string(sqlca.sqlcode) + "/" + std::to_string(sqlca.sqlerrd[1]);
    sqli_curs_free(1, st);
    return out;
  }
  Outputs o(columns);
  sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
  int n = 0;
  while (sqli_curs_fetch(1, c, nullptr, &o.da, nullptr, &next) == 0) {
    if (n++) out += ";";
    out += o.row();
  }
  if (sqlca.sqlcode != 100) out += "ERR" + std::to_string(sqlca.sqlcode) + "/" + std::to_string(sqlca.sqlerrd[1]);
  sqli_curs_close(1, c);
  sqli_curs_free(1, c);
  sqli_curs_free(1, st);
  return out;
}

// Run a non-select TEXT with values through PREPARE and EXECUTE; sqlcode.
inline int exec(const char *text, const std::vector<In> &in = {}) {
  sqli_curs *st = sqli_prep(1, "te_qid", text, nullptr, nullptr, -1, 0, 0);
  if (!st) return sqlca.sqlcode;
  Inputs ins(in);
  sqli_exec(1, st, ins.get(), nullptr, 0, nullptr, nullptr, 0, 1);
  sqlca_s keep = sqlca;
  sqli_curs_free(1, st);
  sqlca = keep;
  return sqlca.sqlcode;
}

// A data directory and a project database "proj" made for the test, opened.
class TsrTest : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tsr_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::filesystem::create_directories(dir + "/data");
    setenv("TESSARON_DATA", (dir + "/data").c_str(), 1);
    setenv("TESSARONSERVER", "tsrtest", 1);
    setenv("TESSARON_LOCK_WAIT", "2", 1);
    unsetenv("BLANK_STRINGS_NOT_NULL");
    char err[256];
    ASSERT_EQ(Tsr_dbcreate((dir + "/proj").c_str(), "proj", 0, err, sizeof err), 0) << err;
    if (open_db()) {
      ASSERT_EQ(sqli_db_open("//tsrtest/proj", 0), 0) << sqlca.sqlcode;
    }
  }
  void TearDown() override {
    sqli_db_close();
    Tsr_hook_clear();
    std::filesystem::remove_all(dir);
  }
  virtual bool open_db() const { return true; }
};

}  // namespace tsrtest

#endif
