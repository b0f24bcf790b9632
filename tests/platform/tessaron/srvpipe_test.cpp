// The server's breaks, its pipe mode, its fast-path routines and the file requests they
// send: a test client (sqli_peer.h) over TCP and over the standard input and output of
// `tessaron_server --ipcpip` (one end of a socket pair as both).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "dbcreate.h"
#include "peers/sqli_peer.h"
#include "peers/tessaron_proc.h"

using sqlipeer::Answer;
using sqlipeer::Bytes;
using sqlipeer::Connect;
using sqlipeer::Peer;
using sqlipeer::Replies;
using sqlipeer::put16;
using sqlipeer::put32;
using sqlipeer::puttext;

namespace {

// Nine copies of the table list joined: seconds of work.
const char long_select[] =
    "select count(*) from systables a, systables b, systables c, systables d, systables e, "
    "systables f, systables g, systables h, systables i";

// The request is left without its closing 12, so the caller can append it or add more requests.
Bytes get_routine(const std::string &name, int flag) {
  Bytes b;
  put16(b, 101);
  puttext(b, name);
  put16(b, flag);
  return b;
}

// Unlike get_routine this adds the closing 12, so the result can be sent as it is.
Bytes fast_path(int32_t handle, const std::vector<std::string> &args) {
  Bytes b;
  put16(b, 102);
  put32(b, handle);
  put16(b, (int)args.size());
  put16(b, 0);
  Bytes v = Peer::values(args);
  b.insert(b.end(), v.begin(), v.end());
  put16(b, 12);
  return b;
}

class SrvPipe : public ::testing::Test {
 protected:
  tessaron_proc::Server srv;
  // Above 0 while a piped server is waiting to be reaped; TearDown goes by this. The TCP tests
  // leave it at -1.
  pid_t child = -1;
  Peer p{20000};

  // No server is started here, as the tests choose between TCP and the pipe. The variables are set
  // first so that a forked server inherits them.
  void SetUp() override {
    ASSERT_TRUE(srv.prepare());
    setenv("TESSARON_DATA", srv.data.c_str(), 1);
    setenv("TESSARONSERVER", srv.name.c_str(), 1);
    char err[256];
    ASSERT_EQ(Tsr_dbcreate((srv.dir + "/proj").c_str(), "proj", 0, err, sizeof err), 0) << err;
  }
  void TearDown() override {
    // Closing the peer gives a piped server the end of its input, so it can finish by itself
    // within the wait of about five seconds (500 times 10 ms).
    p.close();
    if (child > 0) {
      int status;
      for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(10000);
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    if (HasFailure()) fprintf(stderr, "server log:\n%s\n", srv.log().c_str());
    srv.cleanup();
  }

  // tessaron_server --ipcpip with one end of a socket pair as its standard input and
  // output; the peer gets the other end.
  void start_piped() {
    int sv[2];
    // Close-on-exec drops both original descriptors in the server, while the copies made by dup2
    // stay open. If the server kept the peer's end, closing it here would not end the server's
    // input.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::string err = srv.dir + "/server.err";
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(sv[1], 0);
      dup2(sv[1], 1);
      // Standard output carries the protocol, so messages go to a file instead.
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(e, 2);
      execl(QVD_TESSARON_SERVER, "tessaron_server", "--ipcpip", "localhost", (char *)nullptr);
      // Reached when exec fails. _exit leaves without running the test program's exit handlers in
      // the child.
      _exit(127);
    }
    // With the parent's copy closed, the peer sees the end of the stream when the server goes
    // away.
    close(sv[1]);
    p.adopt(sv[0]);
  }

  void open_session() {
    Answer a;
    ASSERT_TRUE(p.connect(Connect{}, a)) << p.why();
    ASSERT_EQ(a.type, 2) << a.status << " " << a.detail;
    Bytes caps;
    ASSERT_TRUE(p.negotiate(caps)) << p.why();
    Replies r;
    ASSERT_TRUE(p.batch(Peer::database("proj"), r)) << p.why();
    ASSERT_EQ(r.first_error(), 0);
  }

  // The long select, broken by BREAK after 300 ms: its error, and the next statement runs.
  void break_long_select(const std::function<void()> &brk) {
    Bytes b = Peer::statement(long_select, {});
    put16(b, 12);
    ASSERT_TRUE(p.send(b));
    // The pause lets the select get under way, because a break that finds no statement running has
    // no effect.
    usleep(300000);
    brk();
    Replies r;
    ASSERT_TRUE(p.replies(r)) << p.why();
    EXPECT_EQ(r.first_error(), -213);
    // A short statement and then a transaction begun (35) and committed (19) show that the break
    // did not carry over to later requests.
    ASSERT_TRUE(p.batch(Peer::statement("select count(*) from systables", {}), r)) << p.why();
    EXPECT_EQ(r.first_error(), 0);
    ASSERT_TRUE(p.batch(Peer::code(35), r));
    EXPECT_EQ(r.first_error(), 0);
    ASSERT_TRUE(p.batch(Peer::code(19), r));
    EXPECT_EQ(r.first_error(), 0);
  }
};

TEST_F(SrvPipe, urgent_data_breaks_the_running_statement_and_the_session_goes_on) {
  ASSERT_TRUE(srv.start()) << srv.log();
  ASSERT_TRUE(p.dial(srv.host, srv.port)) << p.why();
  open_session();
  break_long_select([&] {
    // Urgent data travels beside the normal stream, so the server can notice it while busy and the
    // requests stay in step.
    char b = 'B';
    ASSERT_EQ(send(p.fd(), &b, 1, MSG_OOB), 1);
  });
}

TEST_F(SrvPipe, a_break_between_statements_is_void) {
  ASSERT_TRUE(srv.start()) << srv.log();
  ASSERT_TRUE(p.dial(srv.host, srv.port)) << p.why();
  open_session();
  char b = 'B';
  ASSERT_EQ(send(p.fd(), &b, 1, MSG_OOB), 1);
  // Gives the break time to arrive while the session is idle, before the next statement starts.
  usleep(100000);
  Replies r;
  ASSERT_TRUE(p.batch(Peer::statement("select count(*) from systables a, systables b", {}), r)) << p.why();
  EXPECT_EQ(r.first_error(), 0);
}

TEST_F(SrvPipe, the_piped_server_serves_one_session_breaks_on_sigterm_and_ends_with_its_input) {
  start_piped();
  open_session();
  // SIGTERM does here what urgent data does over TCP. The process must survive it, since further
  // statements follow.
  break_long_select([&] { kill(child, SIGTERM); });
  p.close();
  int status = 0;
  for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(10000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The process is dealt with, so TearDown must not wait for it or signal it.
  child = -1;
}

TEST_F(SrvPipe, fast_path_routines_are_looked_up_and_called) {
  start_piped();
  open_session();
  // The message is 101, the length 7, the name, one zero byte to pad the odd length, a flag of 0
  // and the closing 12.
  ASSERT_TRUE(p.send(Bytes{0, 101, 0, 7, 't', 's', 'r', '_', 'a', 'd', 'd', 0, 0, 0, 0, 12}));
  int code, n;
  int32_t h;
  ASSERT_TRUE(p.get16(code) && p.get32(h) && p.get16(n)) << p.why();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(n, 12);
  ASSERT_TRUE(p.send(fast_path(h, {"#20", "#22"})));
  int count, type, ind, prec;
  int32_t v;
  ASSERT_TRUE(p.get16(code) && p.get16(count) && p.get16(type) && p.get16(ind) && p.get16(prec) &&
              p.get32(v) && p.get16(n))
      << p.why();
  EXPECT_EQ(code, 103);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(n, 12);
  // An unknown name, and a call whose arguments do not fit.
  Bytes unknown = get_routine("nosuch", 0);
  put16(unknown, 12);
  Replies r;
  ASSERT_TRUE(p.send(unknown) && p.replies(r)) << p.why();
  EXPECT_EQ(r.first_error(), -674);
  // Handle 1 is the routine found above, called there with two arguments and here with one.
  ASSERT_TRUE(p.send(fast_path(1, {"#1"})) && p.replies(r)) << p.why();
  EXPECT_EQ(r.first_error(), -254);
}

// The client's side of a file request as a client with its service on would answer.
TEST_F(SrvPipe, a_routine_writes_a_file_through_the_clients_file_service) {
  start_piped();
  open_session();
  // The result does not come yet: the server first sends its own file requests, and the test must
  // answer them in order.
  ASSERT_TRUE(p.send(fast_path(3, {"out.txt", "hello"})));
  int code, op, n, end;
  std::string name;
  int32_t perm, mode, off;
  // Open: 98, 0, name, perm, mode, offset, 12.
  ASSERT_TRUE(p.get16(code) && p.get16(op) && p.gettext(name) && p.get32(perm) && p.get32(mode) &&
              p.get32(off) && p.get16(end))
      << p.why();
  EXPECT_EQ(code, 98);
  EXPECT_EQ(op, 0);
  EXPECT_EQ(name, "out.txt");
  EXPECT_EQ(mode, 0x20 | 0x04);
  EXPECT_EQ(end, 12);
  ASSERT_TRUE(p.send(Bytes{0, 12}));
  // Write: 98, 3, then data messages 107 ended by 12.
  std::string data;
  ASSERT_TRUE(p.get16(code) && p.get16(op) && p.get16(n)) << p.why();
  EXPECT_EQ(code, 98);
  EXPECT_EQ(op, 3);
  // n is either the start of another piece or the end, so the value may come in one piece or
  // several.
  while (n == 107) {
    std::string piece;
    ASSERT_TRUE(p.gettext(piece) && p.get16(n));
    data += piece;
  }
  EXPECT_EQ(n, 12);
  EXPECT_EQ(data, "hello");
  // The answer gives the number of bytes written, 5, which the routine later returns as its
  // result.
  ASSERT_TRUE(p.send(Bytes{0, 107, 0, 0, 0, 5, 0, 12}));
  // Close: 98, 1, 12.
  ASSERT_TRUE(p.get16(code) && p.get16(op) && p.get16(end)) << p.why();
  EXPECT_EQ(op, 1);
  ASSERT_TRUE(p.send(Bytes{0, 12}));
  int count, type, ind, prec;
  int32_t v;
  ASSERT_TRUE(p.get16(code) && p.get16(count) && p.get16(type) && p.get16(ind) && p.get16(prec) &&
              p.get32(v) && p.get16(n))
      << p.why();
  EXPECT_EQ(code, 103);
  EXPECT_EQ(v, 5) << "the size the client answered";
  // A refusal (EACCES) becomes the call's error, and the session goes on.
  ASSERT_TRUE(p.send(fast_path(3, {"../x", "y"})));
  ASSERT_TRUE(p.get16(code) && p.get16(op) && p.gettext(name) && p.get32(perm) && p.get32(mode) &&
              p.get32(off) && p.get16(end));
  // The first 13 is the code of an error reply, the second is EACCES, which comes back negated as
  // the call's error.
  ASSERT_TRUE(p.send(Bytes{0, 13, 0, 13, 0, 0, 0, 0, 0, 0, 0, 12}));
  Replies r;
  ASSERT_TRUE(p.replies(r)) << p.why();
  EXPECT_EQ(r.first_error(), -13);
  ASSERT_TRUE(p.batch(Peer::code(35), r));
  EXPECT_EQ(r.first_error(), 0);
}

}  // namespace
