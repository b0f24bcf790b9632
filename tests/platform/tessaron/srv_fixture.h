// srv_fixture.h - the fixture of the network server's session tests: a project
// database in a temporary data directory and one session served over a socket pair in
// a thread of its own, driven by the test client of tests/peers/sqli_peer.h.
#ifndef TESTS_PLATFORM_TESSARON_SRV_FIXTURE_H
#define TESTS_PLATFORM_TESSARON_SRV_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "dbcreate.h"
#include "executor.h"
#include "peers/sqli_peer.h"
#include "srvsess.h"

namespace srvtest {

using sqlipeer::Bytes;
using sqlipeer::Peer;
using sqlipeer::Replies;
using tessaron::SessionEnd;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A row of a tuple reply as "a|b|~" by its description (~ is NULL).
inline std::string decode(const sqlipeer::Description &d, const Bytes &row) {
  std::string out;
  for (const sqlipeer::Column &c : d.cols) {
    if (!out.empty()) out += "|";
    const uint8_t *p = row.data() + c.start;
    if (c.type == 2) {
      uint32_t u = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
      out += u == 0x80000000u ? "~" : std::to_string((int32_t)u);
    } else if (c.type == 13) {
      out += p[0] == 1 && p[1] == 0 ? "~" : std::string((const char *)p + 1, p[0]);
    } else {
      out += "?" + std::to_string(c.type);
    }
  }
  return out;
}

class SessionTest : public ::testing::Test {
 public:
  std::string dir;
  Peer peer{5000};
  std::future<SessionEnd> ended;
  int server_fd = -1;

  void SetUp() override {
    char tmpl[] = "/tmp/tsr_sess_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::filesystem::create_directories(dir + "/data");
    setenv("TESSARON_DATA", (dir + "/data").c_str(), 1);
    setenv("TESSARONSERVER", "tsrsrv", 1);
    setenv("TESSARON_LOCK_WAIT", "2", 1);
    char err[256];
    ASSERT_EQ(Tsr_dbcreate((dir + "/proj").c_str(), "proj", 0, err, sizeof err), 0) << err;
  }
  // Serve one session on a socket pair, in a thread of its own.
  void start(int idle_ms = 5000) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    peer.adopt(sv[0]);
    server_fd = sv[1];
    ended = std::async(std::launch::async, [fd = sv[1], idle_ms] {
      tessaron::SqliServer s;
      tessaron::SrvIn in(fd);
      tessaron::SrvOut out(fd);
      tessaron::SessionSettings set;
      set.idle_ms = idle_ms;
      SessionEnd e = s.serve(in, out, set);
      shutdown(fd, SHUT_RDWR);
      return e;
    });
  }
  SessionEnd finish() {
    SessionEnd e = ended.get();
    close(server_fd);
    return e;
  }
  void TearDown() override {
    if (ended.valid()) {
      peer.close();
      finish();
    }
    std::filesystem::remove_all(dir);
  }
  Replies run(const Bytes &b) {
    Replies r;
    EXPECT_TRUE(peer.batch(b, r)) << peer.why();
    return r;
  }
  // Rows of relate named NAME, counted on a session of its own.
  int64_t rows_named(const std::string &name) {
    tessaron::Session s;
    tessaron::Outcome o;
    if (s.open_database("", "proj", false, o)) return -1;
    int st = s.prepare("select count(*) from relate where name = ?", o);
    tessaron::Row first;
    if (!st || s.execute(st, {tessaron::Value::of_text(name)}, &first, o) || first.empty()) return -1;
    return first[0].i;
  }
  static Bytes insert(const std::string &name, int from) {
    return Peer::statement("insert into relate (from_cv, to_cv, name) values (?, ?, ?)",
                           {"#" + std::to_string(from), "#1", name});
  }
};

}  // namespace srvtest

#endif
