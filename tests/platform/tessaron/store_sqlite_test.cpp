// The executor on the SQLite store: statements a session lets go are taken again by the
// next prepare of the same text, so each must come back as a fresh statement (no values
// or rows of its last use), never while another one still runs it, and safely after the
// database it was made on has closed. The log a session's commits fill is copied into the
// database file while the session works (by the process's checkpoint thread, or by the
// session itself in a forked process), so it never grows far, and the last session out
// removes it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include <filesystem>
#include <fstream>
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

Value I(int64_t v) { return Value::of_int(v); }
Value T(const std::string &v) { return Value::of_text(v); }

const char *const kInsert = "insert into relate (from_cv, to_cv, name) values (?, ?, ?)";
const char *const kByFrom = "select name from relate where from_cv = ? order by name";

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
  std::filesystem::path db_file() const { return dir_ / "data" / "proj.db"; }
  std::uintmax_t size_of(const std::filesystem::path &p) const {
    std::error_code ec;
    auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
  }
  // The log's checkpoint sequence, from its header (big-endian at offset 12): it goes up
  // each time the log starts again from its beginning, after a checkpoint copied all of it.
  uint32_t log_sequence() const {
    unsigned char h[16] = {};
    std::ifstream(db_file().string() + "-wal", std::ios::binary).read(reinterpret_cast<char *>(h), sizeof h);
    return uint32_t(h[12]) << 24 | uint32_t(h[13]) << 16 | uint32_t(h[14]) << 8 | h[15];
  }
  // Commits one row at a time, at about the pace of a client over the network, until the
  // log has started again twice; false if it never does. The log's largest size on the
  // way is kept in *LARGEST.
  bool write_past_two_checkpoints(Session &s, std::uintmax_t *largest) {
    *largest = 0;
    uint32_t first = log_sequence();
    for (int n = 0; n < 40000; ++n) {
      int i = rows_++;
      if (run(s, kInsert, {I(100 + i), I(i), T("row" + std::to_string(i))}) != 0) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      *largest = std::max(*largest, size_of(db_file().string() + "-wal"));
      if (log_sequence() - first >= 2) return true;
    }
    return false;
  }
  // Far below the ten thousand pages after which a session checkpoints for itself when
  // the thread does not.
  static constexpr std::uintmax_t kLogBound = 5000u * (4096u + 24u);
  std::filesystem::path dir_;
  int rows_ = 0;  // written by write_past_two_checkpoints
};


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

TEST_F(SqliteStore, the_log_is_copied_while_a_session_writes_and_goes_with_the_last_session) {
  auto s = open();
  std::uintmax_t largest = 0;
  EXPECT_TRUE(write_past_two_checkpoints(*s, &largest)) << "the log never started again";
  EXPECT_LT(largest, kLogBound);
  Outcome o;
  ASSERT_EQ(s->close_database(o), 0) << o.errm;
  // The last session out leaves the whole database in its file.
  EXPECT_EQ(size_of(db_file().string() + "-wal"), 0u);
  auto again = open();
  EXPECT_EQ(names(*again, kByFrom, {I(100)}), std::vector<std::string>{"row0"});
}

TEST_F(SqliteStore, a_forked_process_copies_its_own_log) {
  // This process's checkpoint thread runs (an open makes it); the child has none.
  open();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto s = open();
    std::uintmax_t largest = 0;
    bool ok = write_past_two_checkpoints(*s, &largest) && largest < kLogBound;
    Outcome o;
    ok = ok && s->close_database(o) == 0 && size_of(db_file().string() + "-wal") == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  for (int i = 0; i < 12000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the child hung";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
