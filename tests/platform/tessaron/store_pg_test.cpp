// The executor on the PostgreSQL store: a private cluster (the CTest run's, or the
// program's own), a database of its own per test, the project schema made by
// Tsr_dbcreate in it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbcreate.h"
#include "executor.h"
#include "hooks.h"
#include "match.h"
#include "peers/pg_cluster_env.h"
#include "store.h"

using tessaron::Outcome;
using tessaron::Row;
using tessaron::Session;
using tessaron::Value;

namespace {

auto &cluster = pg_cluster_env::cluster();
const auto *registered = ::testing::AddGlobalTestEnvironment(new pg_cluster_env::Env);

class PgStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster && cluster->ok()) << (cluster ? cluster->why() : "no cluster");
    static int n = 0;
    db_ = "s" + std::to_string(getpid()) + "_" + std::to_string(++n);
    ASSERT_TRUE(cluster->create_database(db_));
    setenv("TESSARON_STORE", cluster->url(db_).c_str(), 1);
    dir_ = std::filesystem::temp_directory_path() / ("pgstore" + std::to_string(getpid()) + "_" + std::to_string(n));
    char err[256];
    ASSERT_EQ(Tsr_dbcreate(dir_.c_str(), "proj", 0, err, sizeof err), 0) << err;
  }
  void TearDown() override {
    unsetenv("TESSARON_STORE");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    cluster->drop_database(db_);
  }
  // A session on the project database.
  static std::unique_ptr<Session> open(bool exclusive = false) {
    auto s = std::make_unique<Session>();
    Outcome o;
    EXPECT_EQ(s->open_database("", "proj", exclusive, o), 0) << o.errm;
    return s;
  }
  static int run(Session &s, const std::string &text, const Row &in, Outcome &o, Row *first = nullptr) {
    o.clear();
    int id = s.prepare(text, o);
    if (!id) return o.sqlcode;
    int rc = s.execute(id, in, first, o);
    s.release(id);
    return rc;
  }
  // TEXT run as a write whose outcome may wait (its statement released at once).
  static int later(Session &s, const std::string &text, const Row &in) {
    Outcome o;
    int id = s.prepare(text, o);
    if (!id) return o.sqlcode;
    int rc = s.execute(id, in, nullptr, o, true);
    s.release(id);
    return rc;
  }
  static std::vector<Row> rows(Session &s, const std::string &text, const Row &in = {}) {
    std::vector<Row> out;
    Outcome o;
    int id = s.prepare(text, o);
    EXPECT_NE(id, 0) << text << ": " << o.errm;
    int c = s.open_cursor(id, in, false, o);
    EXPECT_NE(c, 0) << text << ": " << o.errm;
    Row r;
    while (c && s.fetch(c, r, o) == 0) out.push_back(r);
    s.close_cursor(c);
    s.release(id);
    return out;
  }
  // The plan S writes for TEXT run with IN (explain on for that statement alone).
  std::string plan_of(Session &s, const std::string &text, const Row &in) {
    std::filesystem::path file = dir_ / "plans.out";
    std::error_code ec;
    std::filesystem::remove(file, ec);
    s.set_explain_file(file.string());
    Outcome o;
    EXPECT_EQ(run(s, "set explain on", {}, o), 0) << o.errm;
    int rc = run(s, text, in, o);
    EXPECT_TRUE(rc == 0 || rc == 100) << text << ": " << o.errm;
    EXPECT_EQ(run(s, "set explain off", {}, o), 0) << o.errm;
    std::ifstream f(file);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  std::string db_;
  std::filesystem::path dir_;
};

Value I(int64_t v) { return Value::of_int(v); }
Value T(const std::string &v) { return Value::of_text(v); }

TEST_F(PgStore, FirstRowsAndSerials) {
  auto s = open();
  Outcome o;
  Row first;
  ASSERT_EQ(run(*s, "select count(*) from compver where id < 500", {}, o, &first), 0) << o.errm;
  EXPECT_GT(first[0].i, 10);
  // New rows are numbered from 600, a number given moves the numbering past it, and the
  // new serial is the one the layer reads.
  ASSERT_EQ(run(*s, "insert into release (name) values (?)", {T("r1")}, o), 0) << o.errm;
  EXPECT_EQ(o.serial, 600);
  ASSERT_EQ(run(*s, "insert into release (id, name) values (?, ?)", {I(700), T("r2")}, o), 0) << o.errm;
  ASSERT_EQ(run(*s, "insert into release (name) values (?)", {T("r3")}, o), 0) << o.errm;
  EXPECT_EQ(o.serial, 701);
  EXPECT_EQ(o.rows, 1);
  // A table without a serial column reports none.
  ASSERT_EQ(run(*s, "insert into relate (from_cv, to_cv, name) values (1, 2, 'x')", {}, o), 0) << o.errm;
  EXPECT_EQ(o.serial, 0);
}

TEST_F(PgStore, DuplicateKeyLeavesTheTransactionUsable) {
  auto s = open();
  Outcome o;
  ASSERT_EQ(s->begin(o), 0);
  ASSERT_EQ(run(*s, "insert into release (name) values ('dup')", {}, o), 0) << o.errm;
  EXPECT_EQ(run(*s, "insert into release (name) values ('dup')", {}, o), -239);
  EXPECT_EQ(o.isam, -100);
  // The failed statement alone is undone; the transaction commits the rest.
  ASSERT_EQ(run(*s, "insert into release (name) values ('other')", {}, o), 0) << o.errm;
  // So are unknown tables at PREPARE inside a transaction.
  EXPECT_EQ(run(*s, "select * from nosuch", {}, o), -206);
  EXPECT_EQ(o.isam, -111);
  ASSERT_EQ(s->commit(o), 0) << o.errm;
  EXPECT_EQ(rows(*s, "select name from release where name in ('dup', 'other') order by name").size(), 2u);
}

// BEGIN, the undoing of a failed statement and the lock wait travel with the request
// after them: a failure as a transaction's first or last statement is undone alone, a
// transaction in which nothing ran ends cleanly, and a failure that undoes the lock
// wait sent with it (outside a transaction) leaves "not wait" in force.
TEST_F(PgStore, WorkHeldForTheNextRequestKeepsEveryOutcome) {
  auto s = open();
  Outcome o;
  ASSERT_EQ(s->begin(o), 0);
  EXPECT_EQ(run(*s, "select * from nosuch", {}, o), -206);
  ASSERT_EQ(run(*s, "insert into release (name) values ('first')", {}, o), 0) << o.errm;
  EXPECT_EQ(run(*s, "insert into release (name) values ('first')", {}, o), -239);
  ASSERT_EQ(s->commit(o), 0) << o.errm;
  EXPECT_EQ(rows(*s, "select name from release where name = 'first'").size(), 1u);
  ASSERT_EQ(s->begin(o), 0);
  ASSERT_EQ(s->commit(o), 0) << o.errm;
  ASSERT_EQ(s->begin(o), 0);
  ASSERT_EQ(s->rollback(o), 0) << o.errm;

  // The other session's first statement fails outside a transaction.
  auto b = open();
  EXPECT_EQ(run(*b, "select * from nosuch", {}, o), -206);
  ASSERT_EQ(s->begin(o), 0);
  ASSERT_EQ(run(*s, "update control set nextid = nextid + 1 where id = 2", {}, o), 0) << o.errm;
  EXPECT_EQ(run(*b, "update control set nextid = 5 where id = 2", {}, o), -346);
  EXPECT_EQ(o.isam, -107);
  ASSERT_EQ(s->commit(o), 0) << o.errm;
}

// Each statement of a transaction that changed something keeps its savepoint and the
// next one nests inside it, up to a depth after which the whole nest is released at
// once: a failure at any depth (the first, the limit, just after a release, two in a
// row, a select that shares the savepoint of the selects before it) undoes that
// statement alone, and every other write commits.
TEST_F(PgStore, FailuresAtEveryDepthOfTheSavepointsUndoOneStatement) {
  auto s = open();
  Outcome o;
  ASSERT_EQ(run(*s, "insert into release (name) values ('dup')", {}, o), 0) << o.errm;
  // w a write, W a write whose outcome waits, d a duplicate, D a duplicate that waits,
  // r a select, x a select that fails when it runs (a value out of the column's range),
  // p one that fails at PREPARE.
  struct Case {
    const char *what;
    std::string steps;
  };
  std::string deep;  // failures after 0, 1, 2, 15, 16, 17, 31, 32, 33 and 40 writes
  for (int n = 0; n <= 40; ++n) {
    if (n == 0 || n == 1 || n == 2 || n == 15 || n == 16 || n == 17 || n == 31 || n == 32 || n == 33 || n == 40)
      deep += "d";
    if (n < 40) deep += n % 7 == 3 ? "W" : "w";
  }
  const Case cases[] = {
      {"a failure after each number of writes", deep},
      {"failures in a row and reads between", "wwddwrrxrdwxxw" + std::string(20, 'w') + "ddrw"},
      {"failing selects share the savepoint of the selects before them", "rrxrpwrrxrpw"},
      {"writes that wait failing at the limit", std::string(15, 'w') + "WWDwWDDw" + std::string(20, 'W') + "Dr"},
      {"nothing but failures", "dxpd"},
      {"a write that waits failing first", "DwWDw"},
  };
  int made = 0;
  for (const Case &c : cases) {
    ASSERT_EQ(s->begin(o), 0) << c.what;
    int written = 0;
    for (size_t k = 0; k < c.steps.size(); ++k) {
      char step = c.steps[k];
      std::string at = std::string(c.what) + ", step " + std::to_string(k) + " " + step;
      std::string name = "n" + std::to_string(made + written);
      switch (step) {
        case 'w':
          EXPECT_EQ(run(*s, "insert into release (name) values (?)", {T(name)}, o), 0) << at << ": " << o.errm;
          ++written;
          break;
        case 'd':
          EXPECT_EQ(run(*s, "insert into release (name) values ('dup')", {}, o), -239) << at;
          break;
        case 'W':
        case 'D': {
          EXPECT_EQ(later(*s, "insert into release (name) values (?)", {T(step == 'W' ? name : "dup")}),
                    Session::waits) << at;
          s->send_waiting();
          std::vector<Outcome> got = s->take_waited();
          ASSERT_EQ(got.size(), 1u) << at;
          EXPECT_EQ(got[0].sqlcode, step == 'W' ? 0 : -239) << at;
          written += step == 'W';
          break;
        }
        case 'r': {
          Row first;
          EXPECT_EQ(run(*s, "select count(*) from release", {}, o, &first), 0) << at << ": " << o.errm;
          if (!first.empty()) {
            EXPECT_EQ(first[0].i, 1 + made + written) << at;
          }
          break;
        }
        case 'x':
          EXPECT_EQ(run(*s, "select name from release where id = ?", {I(int64_t(1) << 40)}, o), -1215) << at;
          break;
        case 'p': EXPECT_EQ(run(*s, "select * from nosuch", {}, o), -206) << at; break;
      }
    }
    ASSERT_EQ(s->commit(o), 0) << c.what << ": " << o.errm;
    made += written;
    Row first;
    ASSERT_EQ(run(*s, "select count(*) from release", {}, o, &first), 0) << o.errm;
    EXPECT_EQ(first[0].i, 1 + made) << c.what;
  }
  EXPECT_EQ(rows(*s, "select name from release where name = 'n" + std::to_string(made - 1) + "'").size(), 1u);
}

// What a failed statement's undoing must not take back: the row locks of a select FOR
// UPDATE before it, a lock mode set after the selects whose savepoint it shares, and
// the snapshot of a repeatable-read transaction whose selects came before it.
TEST_F(PgStore, AFailureKeepsTheLocksAndTheLockModeBeforeIt) {
  auto a = open(), b = open();
  Outcome o;
  ASSERT_EQ(run(*a, "insert into release (name) values ('dup')", {}, o), 0) << o.errm;
  ASSERT_EQ(a->begin(o), 0);
  ASSERT_EQ(run(*a, "select count(*) from release", {}, o), 0) << o.errm;
  ASSERT_EQ(run(*a, "select nextid from control where id = 2 for update", {}, o), 0) << o.errm;
  EXPECT_EQ(run(*a, "insert into release (name) values ('dup')", {}, o), -239);
  EXPECT_EQ(run(*b, "update control set nextid = 5 where id = 2", {}, o), -346) << "the row is still locked";
  EXPECT_EQ(o.isam, -107);
  ASSERT_EQ(a->commit(o), 0) << o.errm;

  // b waits two seconds, then sets "not wait" after a select in its transaction; a
  // failure after that leaves "not wait" in force: the locked row fails at once.
  ASSERT_EQ(run(*b, "set lock mode to wait 2", {}, o), 0);
  ASSERT_EQ(a->begin(o), 0);
  ASSERT_EQ(run(*a, "update control set nextid = nextid + 1 where id = 2", {}, o), 0) << o.errm;
  ASSERT_EQ(b->begin(o), 0);
  ASSERT_EQ(run(*b, "select count(*) from release", {}, o), 0) << o.errm;
  ASSERT_EQ(run(*b, "set lock mode to not wait", {}, o), 0);
  ASSERT_EQ(run(*b, "select count(*) from release", {}, o), 0) << o.errm;
  EXPECT_EQ(run(*b, "insert into release (name) values ('dup')", {}, o), -239);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run(*b, "update control set nextid = 5 where id = 2", {}, o), -346);
  EXPECT_EQ(o.isam, -107);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500)) << "not wait stays";
  ASSERT_EQ(b->rollback(o), 0);
  ASSERT_EQ(a->commit(o), 0) << o.errm;

  ASSERT_EQ(run(*b, "set isolation to repeatable read", {}, o), 0) << o.errm;
  ASSERT_EQ(run(*b, "select count(*) from release", {}, o), 0) << "the lock mode goes with it";
  ASSERT_EQ(b->begin(o), 0);
  Row before, after;
  ASSERT_EQ(run(*b, "select count(*) from release", {}, o, &before), 0) << o.errm;
  ASSERT_EQ(run(*a, "insert into release (name) values ('new')", {}, o), 0) << o.errm;
  EXPECT_EQ(run(*b, "select name from release where id = ?", {I(int64_t(1) << 40)}, o), -1215);
  ASSERT_EQ(run(*b, "select count(*) from release", {}, o, &after), 0) << o.errm;
  EXPECT_EQ(after[0].i, before[0].i) << "the snapshot stays";
  ASSERT_EQ(b->commit(o), 0) << o.errm;
}

// Writes of a transaction whose outcome may wait go with the next statement: their rows
// and serials come back in order, the statement sees what they did, and COMMIT takes
// the last ones along.
TEST_F(PgStore, WritesThatWaitGoWithTheNextStatement) {
  auto s = open();
  Outcome o;
  ASSERT_EQ(run(*s, "insert into release (name) values ('a')", {}, o), 0) << o.errm;
  EXPECT_EQ(later(*s, "update release set name = 'b' where name = 'a'", {}), 0) << "outside a transaction: at once";
  EXPECT_FALSE(s->waiting());
  ASSERT_EQ(s->begin(o), 0);
  EXPECT_EQ(later(*s, "update release set name = ? where name = ?", {T("c"), T("b")}), Session::waits);
  EXPECT_EQ(later(*s, "insert into release (name) values (?)", {T("d")}), Session::waits);
  EXPECT_EQ(later(*s, "delete from release where name = 'nosuch'", {}), Session::waits);
  EXPECT_TRUE(s->waiting());
  Row first;
  ASSERT_EQ(run(*s, "select count(*) from release where name in ('c', 'd')", {}, o, &first), 0) << o.errm;
  EXPECT_EQ(first[0].i, 2);
  std::vector<Outcome> got = s->take_waited();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].sqlcode, 0);
  EXPECT_EQ(got[0].rows, 1);
  EXPECT_EQ(got[1].rows, 1);
  EXPECT_EQ(got[1].serial, 601);
  EXPECT_EQ(got[2].rows, 0);
  EXPECT_EQ(got[2].serial, 0);
  EXPECT_EQ(later(*s, "insert into release (name) values ('e')", {}), Session::waits);
  ASSERT_EQ(s->commit(o), 0) << o.errm;
  got = s->take_waited();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].serial, 602);
  EXPECT_EQ(rows(*s, "select name from release order by id").size(), 3u);
}

// A write that waited and fails aborts what went with it: the statement that sent it
// (a select, COMMIT, an explicit send) did nothing and fails with its outcome, the
// writes behind it did not run, none of them is counted, the failed write alone is
// undone and the transaction goes on; a hook on a statement behind it does not fire.
TEST_F(PgStore, AWriteThatWaitedAndFailedVoidsWhatWentWithIt) {
  auto s = open();
  Outcome o;
  ASSERT_EQ(run(*s, "insert into release (name) values ('a')", {}, o), 0) << o.errm;
  ASSERT_EQ(run(*s, "insert into release (name) values ('b')", {}, o), 0) << o.errm;
  struct Case {
    const char *what;
    int carrier;  // 0 a select, 1 COMMIT, 2 send_waiting
  } cases[] = {{"a select", 0}, {"commit", 1}, {"sent alone", 2}};
  // Prepared before: a statement prepared anew would take what waits to the store itself.
  int first_write = s->prepare("update release set name = 'a2' where name = 'a'", o);
  int failing = s->prepare("update release set name = 'a2' where name = 'b'", o);
  int behind = s->prepare("insert into release (name) values ('c')", o);
  ASSERT_TRUE(first_write && failing && behind) << o.errm;
  for (const Case &c : cases) {
    ASSERT_EQ(s->begin(o), 0) << c.what;
    Tsr_hook_fail("count(*) from release", 1, -244, -113);
    Tsr_stmt_count_reset();
    for (int id : {first_write, failing, behind}) EXPECT_EQ(s->execute(id, {}, nullptr, o, true), Session::waits) << c.what;
    Row first;
    o.clear();
    int rc = c.carrier == 0 ? run(*s, "select count(*) from release", {}, o, &first)
             : c.carrier == 1 ? s->commit(o)
                              : (s->send_waiting(), 0);
    if (c.carrier != 2) {
      EXPECT_EQ(rc, -239) << c.what;
      EXPECT_EQ(o.isam, -100) << c.what;
    }
    EXPECT_TRUE(first.empty()) << c.what;
    EXPECT_TRUE(s->waited_failed()) << c.what;
    EXPECT_EQ(run(*s, "select 1 from release", {}, o), -239) << c.what << ": nothing runs until it is taken";
    std::vector<Outcome> got = s->take_waited();
    ASSERT_EQ(got.size(), 2u) << c.what;
    EXPECT_EQ(got[0].sqlcode, 0) << c.what;
    EXPECT_EQ(got[0].rows, 1) << c.what;
    EXPECT_EQ(got[1].sqlcode, -239) << c.what;
    EXPECT_EQ(got[1].isam, -100) << c.what;
    EXPECT_EQ(Tsr_stmt_count(), 2) << c.what << ": the writes that ran";
    EXPECT_TRUE(s->in_transaction()) << c.what;
    // The hook did not fire: the next count is its first.
    EXPECT_EQ(run(*s, "select count(*) from release", {}, o), -244) << c.what;
    Tsr_hook_clear();
    EXPECT_EQ(rows(*s, "select name from release order by name").size(), 2u) << c.what;
    EXPECT_EQ(rows(*s, "select name from release where name = 'a2'").size(), 1u) << c.what << ": the first stays";
    ASSERT_EQ(s->rollback(o), 0) << c.what;
    EXPECT_EQ(rows(*s, "select name from release where name in ('a', 'b')").size(), 2u) << c.what;
  }
  // The next transaction works.
  ASSERT_EQ(s->begin(o), 0);
  EXPECT_EQ(later(*s, "update release set name = 'z' where name = 'b'", {}), Session::waits);
  ASSERT_EQ(s->commit(o), 0) << o.errm;
  EXPECT_EQ(s->take_waited().size(), 1u);
  EXPECT_EQ(rows(*s, "select name from release where name = 'z'").size(), 1u);
}

// A statement that fails at once behind writes that wait fails after them: a hook that
// fires on it fires only when they succeeded; a write held by another session's lock
// fails with the lock's codes; a connection lost under them is a lost connection.
TEST_F(PgStore, FailuresBehindWritesThatWaitKeepTheirCodes) {
  auto s = open();
  Outcome o;
  ASSERT_EQ(run(*s, "insert into release (name) values ('a')", {}, o), 0) << o.errm;
  ASSERT_EQ(run(*s, "insert into release (name) values ('b')", {}, o), 0) << o.errm;
  ASSERT_EQ(s->begin(o), 0);
  Tsr_hook_fail("count(*) from release", 1, -244, -113);
  EXPECT_EQ(later(*s, "update release set name = 'a' where name = 'a'", {}), Session::waits);
  EXPECT_EQ(run(*s, "select count(*) from release", {}, o), -244);
  EXPECT_EQ(s->take_waited().size(), 1u);
  Tsr_hook_clear();

  auto b = open();
  ASSERT_EQ(b->begin(o), 0);
  ASSERT_EQ(run(*b, "update release set name = 'b' where name = 'b'", {}, o), 0) << o.errm;
  EXPECT_EQ(later(*s, "update release set name = 'x' where name = 'b'", {}), Session::waits);
  EXPECT_EQ(run(*s, "select count(*) from release", {}, o), -346);
  EXPECT_EQ(o.isam, -107);
  std::vector<Outcome> got = s->take_waited();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sqlcode, -346);
  EXPECT_EQ(got[0].isam, -107);
  ASSERT_EQ(b->rollback(o), 0);

  EXPECT_EQ(later(*s, "update release set name = 'x' where name = 'a'", {}), Session::waits);
  ASSERT_TRUE(cluster->sql(db_, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                "application_name = 'tessaron' AND datname = current_database()"));
  EXPECT_EQ(run(*s, "select count(*) from release", {}, o), -408);
  got = s->take_waited();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sqlcode, -408);
  EXPECT_TRUE(s->broken());
}

TEST_F(PgStore, MatchesAgreesWithTheSqliteMatcher) {
  auto s = open();
  Outcome o;
  const std::vector<std::string> texts = {"abc", "a.c", "a*c", "a?c", "ac", "", "ABC", "a[c", "a]c", "a-c",
                                          "a\\c", "x^y", "a$", "(a)", "a\nb", "ab]", "a+b", "b"};
  for (size_t i = 0; i < texts.size(); ++i)
    ASSERT_EQ(run(*s, "insert into release (name) values (?)", {T(texts[i])}, o), 0) << o.errm;
  struct Case {
    const char *pattern;
    char escape;
  };
  const Case cases[] = {
      {"a*", '\\'},    {"a?c", '\\'},   {"*", '\\'},     {"a\\*c", '\\'},  {"a\\?c", '\\'}, {"[ab]*", '\\'},
      {"[^a]*", '\\'}, {"a[.*]c", '\\'}, {"[a-c]*", '\\'}, {"a[]]c", '\\'}, {"a[\\]]c", '\\'}, {"a[-x]c", '\\'},
      {"a[c", '\\'},   {"a\\", '\\'},   {"x^y", '\\'},   {"a$", '\\'},     {"(a)", '\\'},   {"a?b", '\\'},
      {"a+b", '\\'},   {"a\\\\c", '\\'}, {"a!*c", '!'},   {"[c-a]", '\\'},  {"", '\\'},      {"a[^]]c", '\\'},
  };
  for (const Case &c : cases) {
    std::string pattern = c.pattern, esc(1, c.escape);
    size_t expect = 0;
    for (const std::string &t : texts) expect += tessaron::matches(t, pattern, c.escape);
    SCOPED_TRACE("pattern " + pattern + " escape " + esc);
    EXPECT_EQ(rows(*s, "select name from release where name matches ? escape ?", {T(pattern), T(esc)}).size(), expect);
    if (c.escape == '\\') {
      EXPECT_EQ(rows(*s, "select name from release where name matches ?", {T(pattern)}).size(), expect);
      // A literal pattern is converted once, at the translation; NOT MATCHES is the rest.
      std::string lit;
      for (char ch : pattern) lit += ch == '\'' ? std::string("''") : std::string(1, ch);
      EXPECT_EQ(rows(*s, "select name from release where name matches '" + lit + "'").size(), expect);
      EXPECT_EQ(rows(*s, "select name from release where name not matches ?", {T(pattern)}).size(),
                texts.size() - expect);
    }
  }
  // LIKE with its own escapes, bound and literal.
  auto like = [&](const std::string &p, char esc) {
    size_t n = 0;
    for (const std::string &t : texts) n += tessaron::like(t, p, esc);
    return n;
  };
  EXPECT_EQ(rows(*s, "select name from release where name like ?", {T("a_c")}).size(), like("a_c", '\\'));
  EXPECT_EQ(rows(*s, "select name from release where name like 'a\\_c'").size(), like("a\\_c", '\\'));
  EXPECT_EQ(rows(*s, "select name from release where name like ? escape '!'", {T("a!*%")}).size(), like("a!*%", '!'));
  EXPECT_EQ(rows(*s, "select name from release where name like ?", {T("%c")}).size(), like("%c", '\\'));
}

TEST_F(PgStore, ValuesOfEveryKindRoundTrip) {
  auto s = open();
  Outcome o;
  std::string bytes("\0\x01\xff\\x41'", 6);
  ASSERT_EQ(run(*s,
                "insert into attrib (name, textval, strval, intval, floatval, binval, is_attr_of) "
                "values (?, ?, ?, ?, ?, ?, ?)",
                {T("a1"), T("\\x41 it's"), Value{}, I(-7), Value::of_real(2.5), Value::of_blob(bytes), I(1)}, o),
            0)
      << o.errm;
  auto r = rows(*s, "select textval, strval, intval, floatval, binval, length(textval) from attrib where name = ?",
                {T("a1")});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0].type, Value::text);
  EXPECT_EQ(r[0][0].s, "\\x41 it's");
  EXPECT_EQ(r[0][1].type, Value::null);
  EXPECT_EQ(r[0][2].i, -7);
  EXPECT_EQ(r[0][3].d, 2.5);
  EXPECT_EQ(r[0][4].type, Value::blob);
  EXPECT_EQ(r[0][4].s, bytes);
  EXPECT_EQ(r[0][5].i, 9);
  // A text that is no number for an integer column.
  EXPECT_EQ(run(*s, "select id from attrib where intval = ?", {T("seven")}, o), -1213);
  // Declared types as the schema wrote them; expressions have none.
  int id = s->prepare("select name, textval, binval, intval, floatval, count(*) from attrib group by 1, 2, 3, 4, 5", o);
  std::vector<Session::Column> cols;
  ASSERT_TRUE(s->columns(id, cols));
  ASSERT_EQ(cols.size(), 6u);
  EXPECT_EQ(cols[0].decl, "VARCHAR(32)");
  EXPECT_EQ(cols[1].decl, "TEXT");
  EXPECT_EQ(cols[2].decl, "BLOB");
  EXPECT_EQ(cols[3].decl, "INTEGER");
  EXPECT_EQ(cols[4].decl, "REAL");
  EXPECT_EQ(cols[5].decl, "");
  s->release(id);
}

TEST_F(PgStore, LocksTimeOutAndTablesLock) {
  auto a = open(), b = open();
  Outcome o;
  ASSERT_EQ(a->begin(o), 0);
  ASSERT_EQ(run(*a, "update control set nextid = nextid + 1 where id = 2", {}, o), 0) << o.errm;
  // Not waiting: the row held by the other session's transaction fails at once.
  ASSERT_EQ(b->begin(o), 0);
  EXPECT_EQ(run(*b, "update control set nextid = 5 where id = 2", {}, o), -346);
  EXPECT_EQ(o.isam, -107);
  // Waiting a second: the wait runs out.
  ASSERT_EQ(run(*b, "set lock mode to wait 1", {}, o), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run(*b, "delete from control where id = 2", {}, o), -240);
  EXPECT_EQ(o.isam, -107);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  ASSERT_EQ(b->rollback(o), 0);
  // The lock mode survives the rollback of the transaction that set it.
  ASSERT_EQ(b->begin(o), 0);
  EXPECT_EQ(run(*b, "lock table control in exclusive mode", {}, o), -289);
  EXPECT_EQ(o.isam, -107);
  EXPECT_EQ(run(*b, "lock table nosuch in share mode", {}, o), -206);
  ASSERT_EQ(b->rollback(o), 0);
  EXPECT_EQ(run(*b, "lock table control in share mode", {}, o), -255);
  ASSERT_EQ(a->commit(o), 0) << o.errm;
  ASSERT_EQ(b->begin(o), 0);
  EXPECT_EQ(run(*b, "lock table control in share mode", {}, o), 0) << o.errm;
  EXPECT_EQ(run(*b, "unlock table control", {}, o), 0) << o.errm;
  ASSERT_EQ(b->commit(o), 0);
}

TEST_F(PgStore, DatabasesCatalogueAndStatistics) {
  Outcome o;
  Session s;
  EXPECT_EQ(s.open_database("", "nosuch", false, o), -329);
  EXPECT_EQ(o.isam, -111);
  auto x = open(true);
  EXPECT_EQ(s.open_database("", "proj", false, o), -425);
  x.reset();
  ASSERT_EQ(s.open_database("", "proj", false, o), 0) << o.errm;
  auto t = rows(s, "select tabname from systables where tabname in ('compver', 'bind') order by tabname");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0][0].s, "bind");
  EXPECT_EQ(run(s, "update statistics for table compver", {}, o), 0) << o.errm;
  EXPECT_EQ(run(s, "update statistics", {}, o), 0) << o.errm;
  // The store lists its databases; a second one made beside it is listed too.
  char err[256];
  ASSERT_EQ(Tsr_dbcreate((dir_ / "two").c_str(), "proj2", 0, err, sizeof err), 0) << err;
  EXPECT_NE(Tsr_dbcreate((dir_ / "two").c_str(), "proj2", 0, err, sizeof err), 0);
  std::string why;
  auto store = tessaron::make_store(why);
  std::vector<std::string> names;
  ASSERT_TRUE(store && store->list(names, why)) << why;
  EXPECT_EQ(names, (std::vector<std::string>{"proj", "proj2"}));
  // In use: not replaced; closed: replaced.
  EXPECT_NE(Tsr_dbcreate(dir_.c_str(), "proj", 1, err, sizeof err), 0);
  s.close_database(o);
  EXPECT_EQ(Tsr_dbcreate(dir_.c_str(), "proj", 1, err, sizeof err), 0) << err;
}

// Refreshing the statistics of one database touches none of another one's tables: a
// table locked by a session of the other database does not stop it, even not waiting.
TEST_F(PgStore, StatisticsOfADatabaseStayInItsSchema) {
  char err[256];
  ASSERT_EQ(Tsr_dbcreate((dir_ / "two").c_str(), "proj2", 0, err, sizeof err), 0) << err;
  Outcome o;
  Session other;
  ASSERT_EQ(other.open_database("", "proj2", false, o), 0) << o.errm;
  ASSERT_EQ(other.begin(o), 0);
  ASSERT_EQ(run(other, "lock table control in exclusive mode", {}, o), 0) << o.errm;
  auto s = open();
  EXPECT_EQ(run(*s, "update statistics", {}, o), 0) << o.errm;
  EXPECT_EQ(run(*s, "update statistics for table control", {}, o), 0) << o.errm;
  ASSERT_EQ(other.rollback(o), 0);
}

TEST_F(PgStore, ALostConnectionFailsUntilTheNextDatabase) {
  auto s = open();
  Outcome o;
  Row pid;
  ASSERT_EQ(run(*s, "select count(*) from control", {}, o, &pid), 0);
  ASSERT_TRUE(cluster->sql(db_, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                "application_name = 'tessaron' AND datname = current_database()"));
  EXPECT_EQ(run(*s, "select count(*) from control", {}, o), -408);
  EXPECT_TRUE(s->broken());
  EXPECT_EQ(run(*s, "select count(*) from control", {}, o), -408);
  ASSERT_EQ(s->open_database("", "proj", false, o), 0) << o.errm;
  EXPECT_EQ(run(*s, "select count(*) from control", {}, o), 0);
}

TEST_F(PgStore, HeldCursorsSurviveCommitAndOthersClose) {
  auto s = open();
  Outcome o;
  int id = s->prepare("select id from compver where id < 500 order by id", o);
  ASSERT_NE(id, 0);
  ASSERT_EQ(s->begin(o), 0);
  int held = s->open_cursor(id, {}, true, o);
  int plain = s->open_cursor(id, {}, false, o);
  Row r;
  ASSERT_EQ(s->fetch(held, r, o), 0);
  ASSERT_EQ(run(*s, "update compver set status = 'x' where id = ?", {I(r[0].i)}, o), 0) << o.errm;
  ASSERT_EQ(s->commit(o), 0);
  EXPECT_EQ(s->fetch(held, r, o), 0);
  EXPECT_EQ(s->fetch(plain, r, o), -400);
  s->release(id);
}

// A connection's plans are made again while the tables grow, though nothing refreshed
// the statistics: a lookup by the unique key of a table of a few hundred rows, which the
// planner takes for an index of one column, reading every row of the type, takes the
// unique key once the table is larger.
TEST_F(PgStore, PlansFollowTheTablesAsTheyGrow) {
  auto modules = [&](int from, int to) {
    std::string out;
    EXPECT_TRUE(cluster->sql(db_,
                             "SET search_path = proj; INSERT INTO compver (subsystem, cvtype, name, version) "
                             "SELECT 'demo', 'module', 'm' || g, '1' FROM generate_series(" +
                                 std::to_string(from) + ", " + std::to_string(to) + ") g",
                             &out))
        << out;
  };
  modules(1, 400);
  auto s = open();
  const std::string lookup = "select id from compver where subsystem = ? and cvtype = ? and name = ? and version = ?";
  std::string small = plan_of(*s, lookup, {T("demo"), T("module"), T("m1"), T("1")});
  modules(401, 4000);
  Outcome o;
  Row first;
  for (int k = 1; k <= 1100; ++k) {
    ASSERT_EQ(run(*s, lookup, {T("demo"), T("module"), T("m" + std::to_string(k)), T("1")}, o, &first), 0) << o.errm;
    ASSERT_EQ(first.size(), 1u);
  }
  std::string large = plan_of(*s, lookup, {T("demo"), T("module"), T("m1"), T("1")});
  EXPECT_NE(large.find("compver_name_u"), std::string::npos) << small << large;
}

// The plans are dropped in the batches of whatever runs when their turn comes: failures
// around those batches, in and out of transactions and at a transaction's start, stay
// undone alone.
TEST_F(PgStore, FailuresAroundTheDroppedPlansStayAlone) {
  auto s = open();
  Outcome o;
  int kept = 0;
  for (int t = 0; t < 60; ++t) {
    ASSERT_EQ(s->begin(o), 0);
    // The first statement of every other transaction fails before anything is kept.
    if (t % 2) {
      EXPECT_EQ(run(*s, "insert into release (name) values ('dup')", {}, o), -239);
    }
    for (int k = 0; k < 10; ++k) {
      std::string name = "n" + std::to_string(t) + "_" + std::to_string(k);
      ASSERT_EQ(run(*s, "insert into release (name) values (?)", {T(name)}, o), 0) << o.errm;
      EXPECT_EQ(run(*s, "insert into release (name) values (?)", {T(name)}, o), -239);
      EXPECT_EQ(run(*s, "select * from nosuch", {}, o), -206);
      ++kept;
    }
    ASSERT_EQ(s->commit(o), 0) << o.errm;
    EXPECT_EQ(run(*s, "insert into release (name) values ('dup')", {}, o), t == 0 ? 0 : -239);
    kept += t == 0;
  }
  Row n;
  ASSERT_EQ(run(*s, "select count(*) from release", {}, o, &n), 0) << o.errm;
  EXPECT_EQ(n[0].i, kept);
}

}  // namespace
