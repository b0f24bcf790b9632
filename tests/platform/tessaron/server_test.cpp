// Tests of tessaron_server as a process: connect requests in both bodies behind each
// session-header form, the negotiation, DATABASE, CLOSE DATABASE and EXIT; sessions that
// run side by side; refusals (unknown user, wrong password, a passwordless user from
// another address, the session limit); a client killed inside a transaction; a load of
// connect cycles with no descriptor or process left behind; bad connect input; the stop
// on SIGTERM and once the process that owns the server has ended.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbcreate.h"
#include "executor.h"
#include "hooks.h"
#include "peers/sqli_peer.h"
#include "peers/tessaron_proc.h"

using sqlipeer::Answer;
using sqlipeer::Bytes;
using sqlipeer::Connect;
using sqlipeer::Peer;
using sqlipeer::Replies;

namespace {

// Workers the server keeps waiting for connections when it serves nobody.
constexpr int idle_pool = 2;

class ServerTest : public ::testing::Test {
 protected:
  tessaron_proc::Server srv;

  void SetUp() override {
    ASSERT_TRUE(srv.prepare());
    setenv("TESSARON_DATA", srv.data.c_str(), 1);
    setenv("TESSARONSERVER", srv.name.c_str(), 1);
    char err[256];
    ASSERT_EQ(Tsr_dbcreate((srv.dir + "/proj").c_str(), "proj", 0, err, sizeof err), 0) << err;
  }
  void TearDown() override {
    if (HasFailure()) fprintf(stderr, "server log:\n%s\n", srv.log().c_str());
    srv.cleanup();
  }
  void start(const std::vector<std::string> &env = {}) {
    ASSERT_TRUE(srv.start(env)) << srv.log();
  }
  // Connect with C; the answer.
  Answer connect(Peer &p, const Connect &c = {}) {
    Answer a;
    EXPECT_TRUE(p.dial(srv.host, srv.port)) << p.why();
    EXPECT_TRUE(p.connect(c, a)) << p.why();
    return a;
  }
  // Connect, negotiate and open proj.
  void open_session(Peer &p, const Connect &c = {}) {
    Answer a = connect(p, c);
    ASSERT_EQ(a.type, 2) << a.status << " " << a.detail;
    Bytes caps;
    ASSERT_TRUE(p.negotiate(caps)) << p.why();
    Replies r;
    ASSERT_TRUE(p.batch(Peer::database("//" + srv.name + "/proj"), r)) << p.why();
    ASSERT_EQ(r.first_error(), 0);
  }
  static Bytes insert(const std::string &name, int from) {
    return Peer::statement("insert into relate (from_cv, to_cv, name) values (?, ?, ?)",
                           {"#" + std::to_string(from), "#1", name});
  }
  int64_t rows_named(const std::string &name) {
    tessaron::Session s;
    tessaron::Outcome o;
    if (s.open_database("", "proj", false, o)) return -1;
    int st = s.prepare("select count(*) from relate where name = ?", o);
    tessaron::Row first;
    if (!st || s.execute(st, {tessaron::Value::of_text(name)}, &first, o) || first.empty()) return -1;
    return first[0].i;
  }
  // The server's processes, once the count has settled (8 s at most).
  int settled_children(int want) {
    int n = srv.children();
    for (int i = 0; i < 400 && n != want; ++i) {
      usleep(20000);
      n = srv.children();
    }
    return n;
  }
  int settled_fds(int want) {
    int n = engine_proc::open_fds(srv.pid);
    for (int i = 0; i < 400 && n != want; ++i) {
      usleep(20000);
      n = engine_proc::open_fds(srv.pid);
    }
    return n;
  }
  void add_user(const std::string &name, const std::string &password) {
    std::string in = srv.dir + "/pw";
    std::ofstream(in) << password << "\n";
    std::string cmd = "TESSARON_USER_ITERATIONS=10000 TESSARON_DATA=" + srv.data + " " QVD_TESSARON_SERVER " --add-user " + name + " < " + in;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
};

TEST_F(ServerTest, connects_in_every_form_then_opens_closes_and_exits) {
  start();
  struct Case {
    const char *what;
    Connect::Body body;
    Connect::Header header;
    bool mux;
    const char *database;
  } cases[] = {
      {"binary body, binary header", Connect::binary, Connect::bin_header, false, ""},
      {"binary body, headers asked for", Connect::binary, Connect::bin_header, true, ""},
      {"text body, text-coded header", Connect::text, Connect::text_header, false, ""},
      {"text body, text-coded header, headers asked for", Connect::text, Connect::text_header, true, ""},
      {"text body, no header", Connect::text, Connect::no_header, false, ""},
      {"binary body naming the database", Connect::binary, Connect::bin_header, false, "proj"},
      {"text body naming the database", Connect::text, Connect::text_header, false, "proj"},
  };
  for (const Case &c : cases) {
    Peer p;
    Connect req;
    req.body = c.body;
    req.header = c.header;
    req.mux = c.mux;
    req.database = c.database;
    Answer a = connect(p, req);
    ASSERT_EQ(a.type, 2) << c.what << ": " << a.status << " " << a.detail;
    EXPECT_EQ(a.status, 0) << c.what;
    EXPECT_EQ(a.id, 61) << c.what;  // bit 7 clear: no session headers from here on
    Bytes caps;
    ASSERT_TRUE(p.negotiate(caps)) << c.what << ": " << p.why();
    ASSERT_EQ(caps.size(), 16u);
    EXPECT_EQ(caps[0], 0x80);
    EXPECT_EQ(caps[1], 0x10);
    Replies r;
    if (!*c.database) {
      ASSERT_TRUE(p.batch(Peer::database("//tsrsrv/proj"), r)) << p.why();
      ASSERT_EQ(r.codes, (std::vector<int>{15, 12})) << c.what;
      EXPECT_EQ(r.dones[0].warn, 0);
      EXPECT_EQ(r.dones[0].serial, 0);
    }
    ASSERT_TRUE(p.batch(Peer::code(84), r));
    EXPECT_EQ(r.txflags, std::vector<int>{0});
    ASSERT_TRUE(p.batch(Peer::code(37), r));
    EXPECT_EQ(r.codes, (std::vector<int>{15, 12})) << c.what;
    ASSERT_TRUE(p.exit()) << c.what << ": " << p.why();
    EXPECT_TRUE(p.closed_by_server()) << c.what;
  }
}

TEST_F(ServerTest, a_second_client_is_served_while_the_first_holds_a_transaction) {
  start();
  Peer a, b;
  open_session(a);
  Replies r;
  ASSERT_TRUE(a.batch(Peer::code(35), r));
  ASSERT_TRUE(a.batch(insert("first", 1), r));
  ASSERT_EQ(r.first_error(), 0);
  open_session(b);
  ASSERT_TRUE(b.batch(insert("second", 2), r));
  EXPECT_EQ(r.first_error(), -271);  // the writer lock is the first one's; no wait set
  EXPECT_EQ(r.errors[0].isam, -107);
  ASSERT_TRUE(b.batch(Peer::code(84), r));
  EXPECT_EQ(r.txflags, std::vector<int>{0});
  EXPECT_EQ(rows_named("first"), 0);  // not committed yet
  ASSERT_TRUE(a.batch(Peer::code(19), r));
  EXPECT_EQ(r.first_error(), 0);
  ASSERT_TRUE(b.batch(insert("second", 2), r));
  EXPECT_EQ(r.first_error(), 0);
  EXPECT_EQ(rows_named("first"), 1);
  EXPECT_EQ(rows_named("second"), 1);
  EXPECT_TRUE(a.exit());
  EXPECT_TRUE(b.exit());
}

TEST_F(ServerTest, refusals_carry_their_status_and_leave_nothing_behind) {
  add_user("alice", "open sesame");
  start({"TESSARON_MAX_SESSIONS=2"});
  int fds = engine_proc::open_fds(srv.pid);
  struct Case {
    const char *what, *user, *password;
    int status;
  } cases[] = {
      {"unknown user", "no_such_user_qvd", "", -951},
      {"unknown user with a line of its own", "x\ninjected line", "", -951},
      {"wrong password", "alice", "open sesamE", -952},
      {"missing password", "alice", "", -952},
      {"password of a machine user", "root", "whatever", -952},
  };
  for (const Case &c : cases) {
    for (Connect::Body body : {Connect::binary, Connect::text}) {
      Peer p;
      Connect req;
      req.body = body;
      req.header = body == Connect::text ? Connect::text_header : Connect::bin_header;
      req.user = c.user;
      req.password = c.password;
      Answer a = connect(p, req);
      EXPECT_EQ(a.type, 3) << c.what;
      EXPECT_EQ(a.status, c.status) << c.what;
      EXPECT_TRUE(p.closed_by_server()) << c.what;
    }
  }
  EXPECT_EQ(srv.log().find("\ninjected"), std::string::npos);  // the log shows it as x?injected
  // The right password; then the session limit of 2.
  Peer s1, s2, s3;
  Connect alice;
  alice.user = "alice";
  alice.password = "open sesame";
  open_session(s1, alice);
  open_session(s2);
  Answer a = connect(s3);
  EXPECT_EQ(a.type, 3);
  EXPECT_EQ(a.status, -27009);
  EXPECT_NE(a.detail.find("limit"), std::string::npos) << a.detail;
  EXPECT_TRUE(s3.closed_by_server());
  EXPECT_TRUE(s1.exit());
  s1.close();
  // The ended session no longer counts once its worker has told the server, which it
  // does on its own time: a connect meanwhile may still meet the limit.
  std::unique_ptr<Peer> s4;
  Answer a4;
  for (int i = 0; i < 200; ++i) {
    s4 = std::make_unique<Peer>();
    a4 = connect(*s4);
    if (a4.status != -27009) break;
    usleep(50000);
  }
  ASSERT_EQ(a4.type, 2) << a4.status << " " << a4.detail;
  Bytes caps;
  ASSERT_TRUE(s4->negotiate(caps)) << s4->why();
  Replies r;
  ASSERT_TRUE(s4->batch(Peer::database("//" + srv.name + "/proj"), r)) << s4->why();
  ASSERT_EQ(r.first_error(), 0);
  EXPECT_TRUE(s4->exit());
  EXPECT_TRUE(s2.exit());
  s2.close();
  s4->close();
  EXPECT_EQ(settled_children(idle_pool), idle_pool);
  EXPECT_EQ(settled_fds(fds), fds);
}

// A passwordless user is trusted only from a loopback address: in a network namespace of
// its own, the test gives the loopback device a second, ordinary address and reaches the
// server from there.
TEST_F(ServerTest, a_passwordless_user_from_another_address_is_refused) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    if (system("ip link set lo up && ip addr add 10.254.0.1/32 dev lo") != 0) _exit(77);
    srv.host = "10.254.0.1";
    srv.port = 0;
    if (!srv.start()) _exit(10);
    int rc = 0;
    {
      Peer p;
      Answer a;
      if (!p.dial("10.254.0.1", srv.port) || !p.connect({}, a)) rc = 11;
      else if (a.type != 3 || a.status != -956) rc = 12;
    }
    {
      Peer p;  // the same user over loopback is admitted
      Answer a;
      srv.stop();
      srv.host = "127.0.0.1";
      srv.port = 0;
      if (rc == 0 && !srv.start()) rc = 13;
      if (rc == 0 && (!p.dial("127.0.0.1", srv.port) || !p.connect({}, a) || a.type != 2)) rc = 14;
    }
    srv.stop();
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace of our own (needs root and ip)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << srv.log();
}

TEST_F(ServerTest, a_client_killed_inside_a_transaction_loses_its_rows_only) {
  start({"TESSARON_LOCK_WAIT=10"});
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Peer p;
    Answer a;
    Bytes caps;
    Replies r;
    if (!p.dial(srv.host, srv.port) || !p.connect({}, a) || !p.negotiate(caps) ||
        !p.batch(Peer::database("//tsrsrv/proj"), r) || !p.batch(Peer::code(35), r))
      _exit(1);
    for (int i = 0; i < 3; ++i)
      if (!p.batch(insert("dead", 10 + i), r) || r.first_error()) _exit(2);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  Peer other;
  open_session(other);
  Replies r;
  ASSERT_TRUE(other.batch(Peer::statement("set lock mode to wait", {}), r));
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(other.batch(insert("alive", 20 + i), r));
    EXPECT_EQ(r.first_error(), 0);
  }
  EXPECT_EQ(rows_named("dead"), 0);
  EXPECT_EQ(rows_named("alive"), 3);
  Peer next;  // the server serves on
  open_session(next);
  EXPECT_TRUE(next.exit());
  EXPECT_TRUE(other.exit());
}

TEST_F(ServerTest, eight_clients_cycle_500_times_and_nothing_leaks) {
  start({"TESSARON_MAX_SESSIONS=16"});
  int fds = engine_proc::open_fds(srv.pid);
  ASSERT_GT(fds, 0);
  std::atomic<int> good{0}, bad{0};
  std::mutex m;
  std::string first_failure;
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        Peer p;
        Answer a;
        Replies r;
        bool ok = p.dial(srv.host, srv.port) && p.connect({}, a) && a.type == 2 &&
                  p.batch(Peer::database("//tsrsrv/proj"), r) && r.first_error() == 0 && p.exit();
        (ok ? good : bad)++;
        if (!ok) {
          std::lock_guard<std::mutex> g(m);
          if (first_failure.empty())
            first_failure = p.why() + " answer " + std::to_string(a.type) + "/" + std::to_string(a.status) +
                            " error " + std::to_string(r.first_error());
        }
      }
    });
  for (std::thread &t : clients) t.join();
  EXPECT_EQ(good.load(), 4000);
  EXPECT_EQ(bad.load(), 0) << first_failure;
  EXPECT_EQ(settled_children(idle_pool), idle_pool);
  EXPECT_EQ(settled_fds(fds), fds);
}

TEST_F(ServerTest, bad_connect_input_is_closed_or_refused) {
  start({"TESSARON_CONNECT_TIMEOUT=1"});
  int fds = engine_proc::open_fds(srv.pid);
  // Longer than the session header allows.
  {
    Peer p;
    ASSERT_TRUE(p.dial(srv.host, srv.port));
    Bytes b;
    sqlipeer::put16(b, 2057);
    b.push_back(1);
    b.push_back(61);
    sqlipeer::put16(b, 0);
    b.resize(2057, 'x');
    p.send(b);
    EXPECT_TRUE(p.closed_by_server());
  }
  // A counted text past the end of its message.
  {
    Peer p;
    ASSERT_TRUE(p.dial(srv.host, srv.port));
    Connect c;
    Bytes body = sqlipeer::binary_body(c);
    body.resize(40);
    sqlipeer::put16(body, 900);
    body.insert(body.end(), {'a', 'b'});
    Bytes b;
    sqlipeer::put16(b, (int)body.size() + 6);
    b.insert(b.end(), {1, 61, 0, 0});
    b.insert(b.end(), body.begin(), body.end());
    p.send(b);
    Answer a;
    if (p.answer(a)) {
      EXPECT_EQ(a.type, 3);
    }
    EXPECT_TRUE(p.closed_by_server());
  }
  // An unknown item is stepped over.
  {
    Peer p;
    Connect c;
    c.extra_item = {0x00, 0xc8, 0x00, 0x04, 1, 2, 3, 4};
    Answer a = connect(p, c);
    EXPECT_EQ(a.type, 2) << a.status;
  }
  // Silent, and trickling: closed after the connect time-out.
  {
    Peer p(8000);
    ASSERT_TRUE(p.dial(srv.host, srv.port));
    EXPECT_TRUE(p.closed_by_server());
  }
  {
    Peer p(8000);
    ASSERT_TRUE(p.dial(srv.host, srv.port));
    Bytes req = sqlipeer::connect_request({});
    bool closed = false;
    for (size_t i = 0; i < req.size() && !closed; ++i) {
      if (!p.send({req[i]})) closed = true;
      pollfd pf{p.fd(), POLLIN, 0};
      if (poll(&pf, 1, 100) == 1) closed = true;
    }
    EXPECT_TRUE(closed || p.closed_by_server());
  }
  // After the connect: a message code the server does not serve.
  {
    Peer p;
    open_session(p);
    Replies r;
    ASSERT_TRUE(p.batch(Peer::code(99), r)) << p.why();
    EXPECT_EQ(r.first_error(), -408);
    EXPECT_TRUE(p.closed_by_server());
  }
  EXPECT_EQ(settled_children(idle_pool), idle_pool);
  EXPECT_EQ(settled_fds(fds), fds);
}

TEST_F(ServerTest, databases_are_made_beside_a_running_server) {
  start();
  Peer a;
  open_session(a);
  char err[256];
  ASSERT_EQ(Tsr_dbcreate((srv.dir + "/second").c_str(), "second", 0, err, sizeof err), 0) << err;
  // A database a session has open is never replaced under it.
  EXPECT_NE(Tsr_dbcreate((srv.dir + "/proj").c_str(), "proj", 1, err, sizeof err), 0);
  Replies r;
  ASSERT_TRUE(a.batch(insert("kept", 1), r));
  ASSERT_TRUE(a.batch(Peer::database("//tsrsrv/second"), r));
  EXPECT_EQ(r.codes, (std::vector<int>{15, 12}));
  EXPECT_TRUE(a.exit());
  EXPECT_EQ(rows_named("kept"), 1);
}

TEST_F(ServerTest, sigterm_rolls_back_open_transactions_and_exits_0) {
  start();
  Peer p;
  open_session(p);
  Replies r;
  ASSERT_TRUE(p.batch(insert("committed", 1), r));
  ASSERT_TRUE(p.batch(Peer::code(35), r));
  ASSERT_TRUE(p.batch(insert("open", 2), r));
  EXPECT_EQ(srv.stop(), 0);
  EXPECT_TRUE(p.closed_by_server());
  EXPECT_EQ(rows_named("committed"), 1);
  EXPECT_EQ(rows_named("open"), 0);
  EXPECT_NE(srv.log().find("stopped"), std::string::npos);
}

// A server whose owner ends (a test that aborts or is killed) stops by itself as on
// SIGTERM: its open transactions rolled back, its sessions closed, exit status 0.
TEST_F(ServerTest, the_server_stops_by_itself_once_its_owner_has_ended) {
  pid_t owner = fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    pause();
    _exit(0);
  }
  start({"TESSARON_OWNER_PID=" + std::to_string(owner)});
  Peer p;
  open_session(p);
  Replies r;
  ASSERT_TRUE(p.batch(Peer::code(35), r));
  ASSERT_TRUE(p.batch(insert("open", 2), r));
  int status = 0;
  EXPECT_EQ(waitpid(srv.pid, &status, WNOHANG), 0) << "the server must serve while its owner lives";
  kill(owner, SIGKILL);
  waitpid(owner, nullptr, 0);
  pid_t got = 0;
  for (int i = 0; i < 500 && (got = waitpid(srv.pid, &status, WNOHANG)) == 0; ++i) usleep(20000);
  ASSERT_EQ(got, srv.pid) << "the server is still running 10 s after its owner ended";
  srv.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(p.closed_by_server());
  EXPECT_EQ(rows_named("open"), 0);
  EXPECT_NE(srv.log().find("has ended"), std::string::npos) << srv.log();
}

// ---- the test hooks' shared file ----------------------------------------------------

// A file for TESSARON_TEST_HOOKS (mode 0600, this user's, empty); the test process and the
// server are both given it.
class ServerHooksTest : public ServerTest {
 protected:
  std::string file;
  void SetUp() override {
    ServerTest::SetUp();
    file = srv.dir + "/hooks";
    int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  void TearDown() override {
    unsetenv("TESSARON_TEST_HOOKS");
    std::string why;
    tessaron::hooks_attach(why);  // back to this process's own state
    Tsr_hook_clear();
    ServerTest::TearDown();
  }
};

TEST_F(ServerHooksTest, hooks_set_here_fire_in_every_session_and_statements_are_counted_together) {
  setenv("TESSARON_TEST_HOOKS", file.c_str(), 1);
  start({"TESSARON_TEST_HOOKS=" + file});
  Peer a, b;
  open_session(a);
  open_session(b);
  Tsr_stmt_count_reset();
  // The second insert of all sessions fails, whichever session runs it.
  Tsr_hook_fail("insert into relate", 2, -243, -111);
  Replies r;
  ASSERT_TRUE(a.batch(insert("one", 1), r));
  EXPECT_EQ(r.first_error(), 0);
  ASSERT_TRUE(b.batch(insert("two", 2), r));
  ASSERT_EQ(r.first_error(), -243);
  EXPECT_EQ(r.errors[0].isam, -111);
  ASSERT_TRUE(a.batch(insert("three", 3), r));
  EXPECT_EQ(r.first_error(), 0);
  EXPECT_EQ(Tsr_stmt_count(), 3);
  // A cleared hook no longer fires; a lost connection ends that session's use only.
  Tsr_hook_clear();
  Tsr_hook_lose("insert into relate", 1);
  ASSERT_TRUE(b.batch(insert("four", 4), r));
  EXPECT_EQ(r.first_error(), -408);
  ASSERT_TRUE(b.batch(insert("five", 5), r));
  EXPECT_NE(r.first_error(), 0);
  ASSERT_TRUE(a.batch(insert("six", 6), r));
  EXPECT_EQ(r.first_error(), 0);
  EXPECT_EQ(rows_named("two") + rows_named("four") + rows_named("five"), 0);
  EXPECT_EQ(rows_named("one") + rows_named("three") + rows_named("six"), 3);
  EXPECT_TRUE(a.exit());
  EXPECT_TRUE(b.exit());
}

// Processes given one file count and fire as one: each statement is counted once and the
// Nth statement fires exactly once however the processes interleave.
TEST_F(ServerHooksTest, processes_sharing_the_file_count_and_fire_atomically) {
  setenv("TESSARON_TEST_HOOKS", file.c_str(), 1);
  Tsr_stmt_count_reset();
  constexpr int procs = 4, each = 500;
  Tsr_hook_fail("tick", procs * each / 2, -1, -2);
  std::vector<pid_t> kids;
  for (int k = 0; k < procs; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      int fired = 0;
      for (int i = 0; i < each; ++i) {
        int sqlcode = 0, isam = 0;
        if (tessaron::hook_statement("select tick", sqlcode, isam) == tessaron::HookFired::fail && sqlcode == -1 &&
            isam == -2)
          ++fired;
      }
      _exit(fired);
    }
    ASSERT_GT(pid, 0);
    kids.push_back(pid);
  }
  int fired = 0;
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    fired += WEXITSTATUS(status);
  }
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(Tsr_stmt_count(), procs * each);
}

// A hooks file someone else could write (or read) is refused: the server does not start,
// and another process keeps its own state and leaves the file alone.
TEST_F(ServerHooksTest, a_hooks_file_that_is_not_the_users_own_and_private_is_refused) {
  struct passwd *other = getpwnam("qvd_root");
  struct Case {
    const char *what;
    std::function<void(const std::string &)> spoil;
  } cases[] = {
      {"readable by others", [](const std::string &f) { chmod(f.c_str(), 0644); }},
      {"another user's",
       [other](const std::string &f) {
         if (other) { ASSERT_EQ(chown(f.c_str(), other->pw_uid, other->pw_gid), 0); }
       }},
      {"a link to a good file",
       [](const std::string &f) {
         std::string real = f + ".real";
         std::rename(f.c_str(), real.c_str());
         ASSERT_EQ(symlink(real.c_str(), f.c_str()), 0);
       }},
      {"of a foreign size", [](const std::string &f) { ASSERT_EQ(truncate(f.c_str(), 5), 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "another user's" && (!other || geteuid() != 0)) continue;
    std::filesystem::remove(file + ".real");
    std::filesystem::remove(file);
    int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    c.spoil(file);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    EXPECT_FALSE(srv.start({"TESSARON_TEST_HOOKS=" + file}));
    EXPECT_NE(srv.log().find("TESSARON_TEST_HOOKS"), std::string::npos) << srv.log();
    setenv("TESSARON_TEST_HOOKS", file.c_str(), 1);
    std::string why;
    EXPECT_FALSE(tessaron::hooks_attach(why));
    EXPECT_FALSE(why.empty());
    Tsr_hook_clear();
    Tsr_hook_fail("own state", 1, -5, -6);
    int sqlcode = 0, isam = 0;
    EXPECT_EQ(tessaron::hook_statement("in own state", sqlcode, isam), tessaron::HookFired::fail);
    EXPECT_EQ(sqlcode, -5);
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    unsetenv("TESSARON_TEST_HOOKS");
    tessaron::hooks_attach(why);
  }
}

}  // namespace
