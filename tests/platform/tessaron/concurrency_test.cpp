// Two engine processes on one database: each runs 1,000 transactions that insert rows of
// its own and update rows both share. Every committed change must be there and no
// update may be lost (a read-modify-write of a shared counter would lose increments if
// two transactions interleaved).
#include <sys/wait.h>
#include <unistd.h>

#include "tsr_fixture.h"

using namespace tsrtest;

namespace {

class TsrConcurrencyTest : public TsrTest {
 protected:
  bool open_db() const override { return false; }
};

constexpr int rounds = 1000;

// One process's work; the exit status says what went wrong.
int writer(int who) {
  if (sqli_db_open("proj", 0) != 0) return 2;
  if (sqli_exec_immed("set lock mode to wait 30") != 0) return 3;
  static sqli_curs_rec read_counter;
  static sqli_stmt_rec write_counter, insert_own, touch_shared;
  for (int i = 0; i < rounds; ++i) {
    if (sqli_trans_begin2(1) != 0) return 4;
    long value = 0, id = 5;
    sqlvar key{}, out{};
    key.sqltype = CLONGTYPE, key.sqldata = (char *)&id;
    out.sqltype = CLONGTYPE, out.sqldata = (char *)&value;
    if (sqli_slct(1, &read_counter, "select info from control where id = ?", 1, &key, 1, &out, 1, 0, nullptr, 0))
      return 5;
    char next[24];
    std::snprintf(next, sizeof next, "%ld", value + 1);
    Inputs upd({S(next), I(5)});
    if (sqli_stmt(1, &write_counter, "update control set info = ? where id = ?", 2, upd.vars.data(), nullptr, nullptr,
                  nullptr, nullptr, -1, 0, 0))
      return 6;
    Inputs own({I(1000 + who), I(i), S("n"), I(i)});
    if (sqli_stmt(1, &insert_own, "insert into relate (from_cv, to_cv, name, create_time) values (?, ?, ?, ?)", 4,
                  own.vars.data(), nullptr, nullptr, nullptr, nullptr, -1, 0, 0))
      return 7;
    // Both processes rewrite the same compver rows.
    Inputs shared({I(i), I(1 + i % 5)});
    if (sqli_stmt(1, &touch_shared, "update compver set modify_time = modify_time + 1, create_time = ? where id = ?", 2,
                  shared.vars.data(), nullptr, nullptr, nullptr, nullptr, -1, 0, 0))
      return 8;
    if (sqli_trans_commit() != 0) return 9;
  }
  sqli_db_close();
  return 0;
}

TEST_F(TsrConcurrencyTest, two_processes_writing_the_same_rows_lose_no_committed_change) {
  ASSERT_EQ(sqli_db_open("proj", 0), 0);
  ASSERT_EQ(exec("update control set info = '0' where id = 5"), 0);
  std::string before = query("select sum(modify_time) from compver where id <= 5", {}, 1);
  ASSERT_EQ(sqli_db_close(), 0);

  pid_t pids[2];
  for (int w = 0; w < 2; ++w) {
    pids[w] = fork();
    if (pids[w] == 0) _exit(writer(w));
  }
  for (pid_t p : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ASSERT_EQ(sqli_db_open("proj", 0), 0);
  EXPECT_EQ(query("select info from control where id = 5", {}, 1), std::to_string(2 * rounds));
  EXPECT_EQ(query("select count(*) from relate where from_cv = 1000", {}, 1), std::to_string(rounds));
  EXPECT_EQ(query("select count(*) from relate where from_cv = 1001", {}, 1), std::to_string(rounds));
  EXPECT_EQ(query("select sum(modify_time) from compver where id <= 5", {}, 1),
            std::to_string(std::stoll(before) + 2 * rounds));
}

}  // namespace
