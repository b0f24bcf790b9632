// The store's file layer: a commit's log reaches the file in a few writes, other
// connections (on SQLite's own layer) see every commit whole and at once, pages a
// transaction writes again keep their order, and a log write that fails fails its commit
// and leaves the database as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "walvfs.h"

namespace {

// The write system calls this process made so far (/proc/self/io), or -1.
long writes_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "syscw:") return value;
  return -1;
}

class WalLayer : public ::testing::Test {
 protected:
  std::string dir, file;
  sqlite3 *layered = nullptr, *plain = nullptr;

  void SetUp() override {
    ASSERT_NE(tessaron::wal_vfs(), nullptr);
    char tmpl[] = "/tmp/walvfs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    file = dir + "/t.db";
    layered = open(tessaron::wal_vfs());
    ASSERT_NE(layered, nullptr);
    exec(layered, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0; "
                  "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t (v)");
    plain = open(nullptr);
    ASSERT_NE(plain, nullptr);
  }
  void TearDown() override {
    sqlite3_close(layered);
    sqlite3_close(plain);
    std::filesystem::remove_all(dir);
  }
  sqlite3 *open(const char *vfs) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs) != SQLITE_OK) {
      sqlite3_close(db);
      return nullptr;
    }
    return db;
  }
  static int exec(sqlite3 *db, const std::string &sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  static std::string one(sqlite3 *db, const std::string &sql) {
    sqlite3_stmt *st = nullptr;
    std::string out = "(error)";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      int rc = sqlite3_step(st);
      out = rc == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr
                ? reinterpret_cast<const char *>(sqlite3_column_text(st, 0))
                : rc == SQLITE_ROW || rc == SQLITE_DONE ? "" : "(error)";
    }
    sqlite3_finalize(st);
    return out;
  }
  // ROWS rows of a text long enough that each takes pages of the table and the index.
  static std::string insert(int first, int rows) {
    return "WITH RECURSIVE s(x) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT x + 1 FROM s WHERE x < " +
           std::to_string(first + rows - 1) + ") INSERT INTO t (id, v) SELECT x, printf('%0900d', x) FROM s";
  }
};

TEST_F(WalLayer, a_commit_reaches_the_log_in_a_few_writes_and_others_see_it_whole_at_once) {
  for (int round = 0; round < 20; ++round) {
    long before = writes_so_far();
    ASSERT_EQ(exec(layered, "BEGIN IMMEDIATE; " + insert(round * 40 + 1, 40) + "; COMMIT"), SQLITE_OK)
        << sqlite3_errmsg(layered);
    long writes = writes_so_far() - before;
    // Forty rows of 900 bytes fill some twenty table and index pages: SQLite's own layer
    // writes two a page.
    if (before >= 0) { EXPECT_LE(writes, 4) << "round " << round; }
    EXPECT_EQ(one(plain, "SELECT count(*) FROM t"), std::to_string((round + 1) * 40));
    EXPECT_EQ(one(plain, "SELECT v FROM t WHERE id = " + std::to_string(round * 40 + 40)),
              std::string(900 - std::to_string(round * 40 + 40).size(), '0') + std::to_string(round * 40 + 40));
  }
  sqlite3_close(layered);
  layered = nullptr;
  EXPECT_EQ(one(plain, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(exec(plain, "PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
  EXPECT_EQ(one(plain, "SELECT count(*) FROM t"), "800");
}

// A cache of two pages spills the transaction's pages into the log before the commit,
// and the commit writes some of them again where they stand: the writes must reach the
// file in the order SQLite made them.
TEST_F(WalLayer, pages_a_transaction_writes_again_keep_their_order) {
  ASSERT_EQ(exec(layered, "PRAGMA cache_size = 2"), SQLITE_OK);
  ASSERT_EQ(exec(layered, "BEGIN IMMEDIATE"), SQLITE_OK);
  for (int i = 1; i <= 300; ++i)
    ASSERT_EQ(exec(layered, "INSERT INTO t (id, v) VALUES (" + std::to_string(i) + ", printf('%0500d', " +
                                std::to_string(i) + "))"),
              SQLITE_OK);
  for (int pass = 0; pass < 3; ++pass)
    ASSERT_EQ(exec(layered, "UPDATE t SET v = printf('%0500d', id * 10 + " + std::to_string(pass) + ")"),
              SQLITE_OK);
  ASSERT_EQ(exec(layered, "COMMIT"), SQLITE_OK) << sqlite3_errmsg(layered);
  EXPECT_EQ(one(plain, "SELECT count(*) FROM t WHERE v = printf('%0500d', id * 10 + 2)"), "300");
  EXPECT_EQ(one(plain, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(one(layered, "SELECT sum(length(v)) FROM t"), "150000");
}

// A transaction larger than its cache writes pages into the log before its commit; when
// it rolls back, what the layer still held of them is dropped, never written later over
// the frames of the next writer's commits.
TEST_F(WalLayer, a_rolled_back_transaction_leaves_nothing_to_write_over_the_next_commits) {
  ASSERT_EQ(exec(layered, "PRAGMA cache_size = 2"), SQLITE_OK);
  ASSERT_EQ(exec(layered, "BEGIN IMMEDIATE; INSERT INTO t (id, v) VALUES (1, 'kept'); COMMIT"), SQLITE_OK);
  ASSERT_EQ(exec(layered, "BEGIN IMMEDIATE"), SQLITE_OK);
  for (int i = 2; i <= 60; ++i)
    ASSERT_EQ(exec(layered, "INSERT INTO t (id, v) VALUES (" + std::to_string(i) + ", printf('%0900d', 7))"),
              SQLITE_OK);
  // The last statement spills pages it does not read again.
  ASSERT_EQ(exec(layered, "INSERT INTO t (id, v) VALUES (61, printf('%0300000d', 7))"), SQLITE_OK);
  ASSERT_EQ(exec(layered, "ROLLBACK"), SQLITE_OK);
  // The next writer is another connection, on SQLite's own layer: its frames go where the
  // rolled-back ones were.
  for (int i = 100; i < 130; ++i)
    ASSERT_EQ(exec(plain, "INSERT INTO t (id, v) VALUES (" + std::to_string(i) + ", printf('%0900d', " +
                              std::to_string(i) + "))"),
              SQLITE_OK);
  // The layered connection reads the log and closes.
  EXPECT_EQ(one(layered, "SELECT count(*) FROM t"), "31");
  sqlite3_close(layered);
  layered = nullptr;
  EXPECT_EQ(one(plain, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(one(plain, "SELECT count(*) FROM t WHERE v = printf('%0900d', id) OR v = 'kept'"), "31");
  sqlite3 *again = open(nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(one(again, "SELECT count(*) FROM t WHERE v = printf('%0900d', id) OR v = 'kept'"), "31");
  EXPECT_EQ(one(again, "PRAGMA integrity_check"), "ok");
  sqlite3_close(again);
}

// The commit's log write fails (the process may write no file past its size limit): the
// commit fails, no other connection sees any of it, and the next transaction commits.
TEST_F(WalLayer, a_log_write_that_fails_fails_its_commit_and_keeps_the_database_as_it_was) {
  ASSERT_EQ(exec(layered, "BEGIN IMMEDIATE; INSERT INTO t (id, v) VALUES (1, 'kept'); COMMIT"), SQLITE_OK);
  const auto log_size = std::filesystem::file_size(file + "-wal");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = log_size + 8192;  // room for the frames of a row or two, not for a hundred
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ASSERT_EQ(exec(layered, "BEGIN IMMEDIATE"), SQLITE_OK);
  for (int i = 2; i <= 100; ++i)
    ASSERT_EQ(exec(layered, "INSERT INTO t (id, v) VALUES (" + std::to_string(i) + ", printf('%0900d', 1))"),
              SQLITE_OK);
  int commit = exec(layered, "COMMIT");
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_NE(commit, SQLITE_OK);
  if (commit != SQLITE_OK) exec(layered, "ROLLBACK");
  EXPECT_EQ(one(plain, "SELECT count(*) FROM t"), "1");
  EXPECT_EQ(one(layered, "SELECT count(*) FROM t"), "1");
  ASSERT_EQ(exec(layered, "BEGIN IMMEDIATE; INSERT INTO t (id, v) VALUES (2, 'next'); COMMIT"), SQLITE_OK)
      << sqlite3_errmsg(layered);
  EXPECT_EQ(one(plain, "SELECT group_concat(v, ',') FROM (SELECT v FROM t ORDER BY id)"), "kept,next");
  EXPECT_EQ(one(plain, "PRAGMA integrity_check"), "ok");
}

}  // namespace
