// The executor on the SQLite store: statements a session lets go are taken again by the
// next prepare of the same text, so each must come back as a fresh statement (no values
// or rows of its last use), never while another one still runs it, and safely after the
// database it was made on has closed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbcreate.h"
#include "executor.h"

using tessaron::Outcome;
using tessaron::Row;
using tessaron::Session;
using tessaron::Value;

namespace {

class SqliteStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("sqlitestore" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_ / "data");
    setenv("TESSARON_DATA", (dir_ / "data").c_str(), 1);
    unsetenv("TESSARON_STORE");
    char err[256];
    ASSERT_EQ(Tsr_dbcreate((dir_ / "db").c_str(), "proj", 0, err, sizeof err), 0) << err;
  }
  void TearDown() override {
    unsetenv("TESSARON_DATA");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static std::unique_ptr<Session> open() {
    auto s = std::make_unique<Session>();
    Outcome o;
    EXPECT_EQ(s->open_database("", "proj", false, o), 0) << o.errm;
    return s;
  }
  static int run(Session &s, const std::string &text, const Row &in) {
    Outcome o;
    int id = s.prepare(text, o);
    if (!id) return o.sqlcode;
    int rc = s.execute(id, in, nullptr, o);
    s.release(id);
    return rc;
  }
  static std::vector<std::string> names(Session &s, const std::string &text, const Row &in) {
    std::vector<std::string> out;
    Outcome o;
    int id = s.prepare(text, o);
    EXPECT_NE(id, 0) << o.errm;
    int c = s.open_cursor(id, in, false, o);
    EXPECT_NE(c, 0) << o.errm;
    Row r;
    while (c && s.fetch(c, r, o) == 0) out.push_back(r[0].s);
    s.close_cursor(c);
    s.release(id);
    return out;
  }
  std::filesystem::path dir_;
};

Value I(int64_t v) { return Value::of_int(v); }
Value T(const std::string &v) { return Value::of_text(v); }

const char *const kInsert = "insert into relate (from_cv, to_cv, name) values (?, ?, ?)";
const char *const kByFrom = "select name from relate where from_cv = ? order by name";

TEST_F(SqliteStore, a_statement_taken_again_runs_with_its_new_values_only) {
  auto s = open();
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(run(*s, kInsert, {I(7), I(8), T("n" + std::to_string(i))}), 0);
  EXPECT_EQ(names(*s, kByFrom, {I(7)}), (std::vector<std::string>{"n0", "n1", "n2"}));
  // The same select again, half read last time: it starts from its first row.
  Outcome o;
  int id = s->prepare(kByFrom, o);
  int c = s->open_cursor(id, {I(7)}, false, o);
  Row r;
  ASSERT_EQ(s->fetch(c, r, o), 0);
  s->close_cursor(c);
  s->release(id);
  EXPECT_EQ(names(*s, kByFrom, {I(7)}), (std::vector<std::string>{"n0", "n1", "n2"}));
  EXPECT_EQ(names(*s, kByFrom, {I(8)}), std::vector<std::string>{});
}

TEST_F(SqliteStore, two_cursors_of_one_text_read_apart) {
  auto s = open();
  ASSERT_EQ(run(*s, kInsert, {I(1), I(2), T("a")}), 0);
  ASSERT_EQ(run(*s, kInsert, {I(1), I(2), T("b")}), 0);
  ASSERT_EQ(run(*s, kInsert, {I(3), I(2), T("c")}), 0);
  Outcome o;
  int s1 = s->prepare(kByFrom, o), s2 = s->prepare(kByFrom, o);
  int c1 = s->open_cursor(s1, {I(1)}, false, o), c2 = s->open_cursor(s2, {I(3)}, false, o);
  ASSERT_TRUE(c1 && c2) << o.errm;
  Row r;
  ASSERT_EQ(s->fetch(c1, r, o), 0);
  EXPECT_EQ(r[0].s, "a");
  ASSERT_EQ(s->fetch(c2, r, o), 0);
  EXPECT_EQ(r[0].s, "c");
  ASSERT_EQ(s->fetch(c1, r, o), 0);
  EXPECT_EQ(r[0].s, "b");
  EXPECT_EQ(s->fetch(c2, r, o), 100);
  // One of them let go while the other reads on.
  s->release(s2);
  EXPECT_EQ(names(*s, kByFrom, {I(3)}), std::vector<std::string>{"c"});
  EXPECT_EQ(s->fetch(c1, r, o), 100);
  s->release(s1);
}

TEST_F(SqliteStore, statements_outlive_a_closed_database_and_a_new_one_prepares_anew) {
  auto s = open();
  ASSERT_EQ(run(*s, kInsert, {I(5), I(6), T("kept")}), 0);
  Outcome o;
  int id = s->prepare(kByFrom, o);
  ASSERT_NE(id, 0) << o.errm;
  ASSERT_EQ(s->close_database(o), 0) << o.errm;
  s->release(id);
  ASSERT_EQ(s->open_database("", "proj", false, o), 0) << o.errm;
  EXPECT_EQ(names(*s, kByFrom, {I(5)}), std::vector<std::string>{"kept"});
  // Many texts at once: more than the store keeps idle.
  for (int i = 0; i < 300; ++i) {
    int rc = run(*s, "select name from relate where from_cv = ? and to_cv = " + std::to_string(i), {I(5)});
    ASSERT_EQ(rc, i == 6 ? 0 : 100) << i;
  }
  EXPECT_EQ(names(*s, kByFrom, {I(5)}), std::vector<std::string>{"kept"});
}

}  // namespace
