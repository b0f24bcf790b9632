// The network server's session on the PostgreSQL store: a write of a transaction with
// more of its batch behind it waits and goes to the store with the next statement. Each
// batch runs on two sessions, each on a project database of its own made alike: one gets
// the batch at once (its writes wait), the other paced, a piece at a time with a pause
// after each write, so that nothing is behind a write when it runs (it runs at once, as
// before writes could wait). Their replies must be the same, field for field as the test
// client reads them, and so must what the databases hold and the statements counted.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbcreate.h"
#include "executor.h"
#include "hooks.h"
#include "peers/pg_cluster_env.h"
#include "peers/sqli_peer.h"
#include "srvsess.h"

using sqlipeer::Bytes;
using sqlipeer::Peer;
using sqlipeer::Replies;

namespace {

auto &cluster = pg_cluster_env::cluster();
const auto *registered = ::testing::AddGlobalTestEnvironment(new pg_cluster_env::Env);

// A batch in pieces: the paced session gets one piece at a time.
using Batch = std::vector<Bytes>;

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// The engine's forms: a write (command, values, execute; then release), a singleton
// select (command, describe, values, select, release), a cursor opened and fetched.
Batch write(const std::string &text, const std::vector<std::string> &values = {}) {
  Bytes b;
  sqlipeer::put16(b, 1);
  sqlipeer::put16(b, (int)values.size());
  sqlipeer::puttext(b, text);
  if (!values.empty()) b = join({b, Peer::values(values)});
  sqlipeer::put16(b, 7);
  return {b, Peer::code(11)};
}
Batch select(const std::string &text, const std::vector<std::string> &values = {}) {
  Bytes b;
  sqlipeer::put16(b, 1);
  sqlipeer::put16(b, (int)values.size());
  sqlipeer::puttext(b, text);
  sqlipeer::put16(b, 22);
  if (!values.empty()) b = join({b, Peer::values(values)});
  return {join({b, Peer::code(16), Peer::code(11)})};
}
Batch cursor(const std::string &text) {
  return {join({Peer::prepare(text), Peer::code(49), Peer::code(6), Peer::fetch(4096)})};
}
Batch code(int c) { return {Peer::code(c)}; }
Batch operator+(Batch a, const Batch &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Everything the client read of a batch, in order.
std::string text_of(const Replies &r) {
  std::string t;
  size_t e = 0, d = 0, row = 0, desc = 0, tx = 0;
  for (int c : r.codes) {
    t += " " + std::to_string(c);
    if (c == 84 && tx < r.txflags.size()) {
      t += "(" + std::to_string(r.txflags[tx++]) + ")";
    } else if (c == 13 && e < r.errors.size()) {
      const sqlipeer::Error &x = r.errors[e++];
      t += "(" + std::to_string(x.sqlcode) + "," + std::to_string(x.isam) + "," + x.text + ")";
    } else if (c == 15 && d < r.dones.size()) {
      const sqlipeer::Done &x = r.dones[d++];
      t += "(" + std::to_string(x.warn) + "," + std::to_string(x.rows) + "," + std::to_string(x.errd5) + "," +
           std::to_string(x.serial) + ")";
    } else if (c == 14 && row < r.tuples.size()) {
      t += "(" + std::string(r.tuples[row].begin(), r.tuples[row].end()) + ")";
      ++row;
    } else if (c == 8 && desc < r.descs.size()) {
      const sqlipeer::Description &x = r.descs[desc++];
      t += "(" + std::to_string(x.kind) + "," + std::to_string(x.id) + "," + std::to_string(x.rowsize) + ")";
      for (const sqlipeer::Column &col : x.cols)
        t += "[" + col.name + "," + std::to_string(col.type) + "," + std::to_string(col.len) + "]";
    }
  }
  return t;
}

// The replies in short: D rows/serial, E sqlcode/isam, R a row, S a description.
std::string brief(const Replies &r) {
  std::string t;
  size_t e = 0, d = 0;
  for (int c : r.codes) {
    if (c == 12) continue;
    if (!t.empty()) t += " ";
    if (c == 13) {
      t += "E" + std::to_string(r.errors[e].sqlcode) + "/" + std::to_string(r.errors[e].isam);
      ++e;
    } else if (c == 15) {
      t += "D" + std::to_string(r.dones[d].rows) + "/" + std::to_string(r.dones[d].serial);
      ++d;
    } else {
      t += c == 14 ? "R" : c == 8 ? "S" : std::to_string(c);
    }
  }
  return t;
}

// One session served on a socket pair, in a thread of its own.
struct Served {
  Peer peer{10000};
  std::future<tessaron::SessionEnd> ended;
  int fd = -1;
  void start() {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    peer.adopt(sv[0]);
    fd = sv[1];
    ended = std::async(std::launch::async, [fd = sv[1]] {
      tessaron::SqliServer s;
      tessaron::SrvIn in(fd);
      tessaron::SrvOut out(fd);
      tessaron::SessionSettings set;
      set.idle_ms = 30000;
      tessaron::SessionEnd e = s.serve(in, out, set);
      shutdown(fd, SHUT_RDWR);
      return e;
    });
  }
  void stop() {
    if (!ended.valid()) return;
    peer.close();
    ended.get();
    close(fd);
  }
  Replies run(const Batch &b, bool paced) {
    Replies r;
    if (!paced) {
      Bytes all;
      for (const Bytes &p : b) all = join({all, p});
      EXPECT_TRUE(peer.batch(all, r)) << peer.why();
      return r;
    }
    for (const Bytes &p : b) {
      EXPECT_TRUE(peer.send(p)) << peer.why();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_TRUE(peer.batch({}, r)) << peer.why();
    return r;
  }
};

class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster && cluster->ok()) << (cluster ? cluster->why() : "no cluster");
    static int n = 0;
    db_ = "w" + std::to_string(getpid()) + "_" + std::to_string(++n);
    ASSERT_TRUE(cluster->create_database(db_));
    setenv("TESSARON_STORE", cluster->url(db_).c_str(), 1);
    dir_ = std::filesystem::temp_directory_path() / ("srvwait" + std::to_string(getpid()) + "_" + std::to_string(n));
    std::filesystem::create_directories(dir_ / "data");
    setenv("TESSARON_DATA", (dir_ / "data").c_str(), 1);
    setenv("TESSARONSERVER", "tsrsrv", 1);
    const char *names[2] = {"whole", "paced"};
    for (int k = 0; k < 2; ++k) {
      char err[256];
      ASSERT_EQ(Tsr_dbcreate((dir_ / names[k]).c_str(), names[k], 0, err, sizeof err), 0) << err;
      s_[k].start();
      Replies r = s_[k].run({Peer::database(names[k])}, false);
      ASSERT_TRUE(r.errors.empty()) << text_of(r);
    }
  }
  void TearDown() override {
    Tsr_hook_clear();
    for (Served &s : s_) s.stop();
    unsetenv("TESSARON_STORE");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    cluster->drop_database(db_);
  }
  // B on both sessions (the paced one first): the same replies and statements counted;
  // HOOK, when given, is set anew for each. The whole session's replies in short.
  std::string both(const Batch &b, const std::function<void()> &hook = {}) {
    std::string got[2];
    long counted[2];
    for (int k : {1, 0}) {
      Tsr_hook_clear();
      if (hook) hook();
      Tsr_stmt_count_reset();
      Replies r = s_[k].run(b, k == 1);
      counted[k] = Tsr_stmt_count();
      got[k] = text_of(r);
      if (k == 0) brief_ = brief(r), last_ = r;
    }
    Tsr_hook_clear();
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(counted[0], counted[1]) << "statements counted";
    return brief_;
  }
  // What the release table holds, the same on both.
  std::string releases() {
    std::string got[2];
    for (int k : {0, 1}) {
      Replies r = s_[k].run(cursor("select id, name from release order by id"), false);
      got[k] = text_of(r);
    }
    EXPECT_EQ(got[0], got[1]);
    return got[0];
  }
  // The releases WHERE names, the same on both.
  size_t rows_of(const std::string &where) {
    Replies r[2];
    for (int k : {0, 1}) r[k] = s_[k].run(cursor("select name from release where " + where), false);
    EXPECT_EQ(text_of(r[0]), text_of(r[1]));
    return r[0].tuples.size();
  }

  std::string db_, brief_;
  Replies last_;  // the whole session's last replies
  std::filesystem::path dir_;
  Served s_[2];  // whole, paced
};

// Writes before a select, a cursor and COMMIT, and failing ones: each reply in its place,
// a failed write's error where its reply goes and nothing of the batch after it; the
// transaction goes on without the failed write.
TEST_F(WaitTest, writes_that_wait_answer_as_if_run_one_at_a_time) {
  EXPECT_EQ(both(write("insert into release (name) values ('a')") + write("insert into release (name) values ('b')")),
            "D1/600 D1/601");
  struct Case {
    const char *what;
    Batch batch;
    const char *replies;
  } cases[] = {
      {"two updates and a select", write("update release set name = ? where name = ?", {"a1", "a"}) +
                                       write("update release set name = 'b1' where name = 'b'") +
                                       select("select name from release where name like ? order by 1", {"%1"}),
       "D1/0 D1/0 S R D1/0"},
      {"inserts, their serials and a delete", write("insert into release (name) values ('c')") +
                                                  write("insert into release (name) values (?)", {"d"}) +
                                                  write("delete from release where name = 'c'") +
                                                  select("select id from release where name = 'd'"),
       "D1/602 D1/603 D1/0 S R D1/0"},
      {"an update behind a cursor opened and fetched",
       write("update release set name = 'b2' where name = 'b1'") + cursor("select name from release order by id"),
       "D1/0 S D0/0 R R R D3/0"},
      {"a failing update before a select", write("update release set name = 'a1' where name = 'b2'") +
                                               select("select count(*) from release"),
       "E-239/-100"},
      {"an update, a failing one, a statement prepared between, a select",
       write("update release set name = 'a3' where name = 'a1'") + select("select count(*) from release") +
           write("update release set name = 'a3' where name = 'b2'") + select("select name from release"),
       "D1/0 S R D1/0 E-239/-100"},
      {"a failing insert behind a statement prepared and described",
       Batch{Peer::prepare("select name from release")} + write("insert into release (name) values ('d')") +
           select("select id from release"),
       "S E-239/-100"},
      {"the next statement's id after a failure", select("select count(*) from release"), "S R D1/0"},
      {"a failing update before COMMIT", write("update release set name = 'd' where name = 'a3'") + code(19),
       "E-239/-100"},
      {"the transaction goes on", code(84) + select("select count(*) from release"), "84 S R D1/0"},
  };
  EXPECT_EQ(both(code(35)), "");
  for (const Case &c : cases) EXPECT_EQ(both(c.batch), c.replies) << c.what;
  EXPECT_EQ(both(code(19)), "D0/0");
  releases();

  // A write's statement released behind a failing write (the engine's form) runs behind
  // it; one whose release would free another statement on a failure runs after it: the
  // statement the write left current is released as before. (The write behind was
  // prepared before: a text new to the connection takes what waits along itself.)
  const std::string idle = "update release set name = name where name = 'zz'";
  EXPECT_EQ(both(write(idle)), "D0/0");
  EXPECT_EQ(both(code(35) + write("update release set name = 'a3' where name = 'b2'") + write(idle) +
                 select("select count(*) from release")),
            "E-239/-100");
  Batch unreleased = {join({Peer::prepare("update release set name = 'a3' where name = 'b2'"), Peer::code(7)})};
  EXPECT_EQ(both(unreleased + write(idle)), "S E-239/-100");
  ASSERT_FALSE(last_.descs.empty());
  EXPECT_EQ(both({join({Peer::statement_id(last_.descs[0].id), Peer::code(22)})}), "E-410/0");
  EXPECT_EQ(both(Batch{Peer::code(20)}), "D0/0");
  EXPECT_EQ(rows_of("name in ('a3', 'b2', 'd')"), 3u);
  // A failing update before COMMIT, then ROLLBACK: nothing of it stays, the next works.
  EXPECT_EQ(both(code(35) + write("update release set name = 'x' where name = 'd'") +
                 write("update release set name = 'b2' where name = 'a3'") + code(19)),
            "D1/0 E-239/-100");
  EXPECT_EQ(both(Batch{Peer::code(20)}), "D0/0");
  EXPECT_EQ(both(code(35) + write("update release set name = 'y' where name = 'd'") + code(19)), "D1/0 D0/0");
  EXPECT_EQ(rows_of("name in ('x', 'y')"), 1u);
  releases();
}

// The hooks fire on the statements they fired on before, and count the same: on a select
// behind a write that succeeds, not on one behind a write that fails, on a write behind
// another; a lock held by another session fails a waiting write with the lock's
// codes; a lost connection under a waiting write is reported as lost.
TEST_F(WaitTest, hooks_locks_and_a_lost_connection_behind_writes_that_wait) {
  EXPECT_EQ(both(write("insert into release (name) values ('a')") + write("insert into release (name) values ('b')")),
            "D1/600 D1/601");
  auto on_count = [] { Tsr_hook_fail("count(*) from release", 1, -244, -113); };
  auto on_second = [] { Tsr_hook_fail("name = 'b'", 1, -346, -113); };
  struct Case {
    const char *what;
    Batch batch;
    std::function<void()> hook;
    const char *replies;
  } cases[] = {
      {"a hooked select behind a write", write("update release set name = 'a' where name = 'a'") +
                                             select("select count(*) from release"),
       on_count, "D1/0 S E-244/-113"},
      {"a hooked select behind a failing write",
       write("update release set name = 'a' where name = 'b'") + select("select count(*) from release") +
           select("select count(*) from release"),
       on_count, "E-239/-100"},
      {"a hooked write behind a write", write("update release set name = 'a' where name = 'a'") +
                                            write("update release set name = 'b' where name = 'b'") +
                                            select("select name from release"),
       on_second, "D1/0 E-346/-113"},
  };
  EXPECT_EQ(both(code(35)), "");
  for (const Case &c : cases) EXPECT_EQ(both(c.batch, c.hook), c.replies) << c.what;
  EXPECT_EQ(both(Batch{Peer::code(20)}), "D0/0");

  // Another session holds the row: the waiting update fails with the lock's codes.
  std::unique_ptr<tessaron::Session> other[2];
  const char *names[2] = {"whole", "paced"};
  for (int k = 0; k < 2; ++k) {
    tessaron::Outcome o;
    other[k] = std::make_unique<tessaron::Session>();
    ASSERT_EQ(other[k]->open_database("", names[k], false, o), 0) << o.errm;
    ASSERT_EQ(other[k]->begin(o), 0);
    int id = other[k]->prepare("update release set name = 'b' where name = 'b'", o);
    ASSERT_EQ(other[k]->execute(id, {}, nullptr, o), 0) << o.errm;
  }
  EXPECT_EQ(both(code(35) + write("update release set name = 'a' where name = 'a'") +
                 write("update release set name = 'z' where name = 'b'") + select("select count(*) from release")),
            "D1/0 E-346/-107");
  EXPECT_EQ(both(select("select count(*) from release") + code(19)), "S R D1/0 D0/0");
  for (auto &o : other) o.reset();
  EXPECT_EQ(rows_of("name = 'z'"), 0u);

  // The store's connection is cut under a waiting write: lost, and lost after.
  ASSERT_TRUE(cluster->sql(db_, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                "application_name = 'tessaron' AND datname = current_database()"));
  EXPECT_EQ(both(code(35) + write("update release set name = 'x' where name = 'a'") +
                 select("select count(*) from release")),
            "E-408/0");
  EXPECT_EQ(both(select("select count(*) from release")), "E-408/0");
}

}  // namespace
