// srvpipe.cpp - one session over standard input and output (srvpipe.h).
//
// The server's connection code reads and writes sockets, so the session runs on one end
// of a socket pair, and a relay thread moves the bytes between the other end and the
// standard descriptors: client to session until the client closes standard input (the
// session then sees the end of its stream), session to client until the session closes
// its end. The relay touches nothing but those descriptors.
#include "srvpipe.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "executor.h"
#include "net/cmacc.h"
#include "srvbrk.h"
#include "srvlog.h"
#include "srvsess.h"
#include "users.h"

namespace {

constexpr int connect_ms = 10000;

using tessaron::srv_log;

int check_password(void *, const char *user, const uint8_t *pw, size_t pwlen, int32_t, const char *,
                   int loopback) {
  return Tsr_user_check(user, pw, pwlen, loopback);
}

bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}

// The relay between the standard descriptors and the session's socket end S.
void relay(int s) {
  char buf[8192];
  bool in_open = true;
  for (;;) {
    pollfd p[2] = {{in_open ? 0 : -1, POLLIN, 0}, {s, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_open && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !write_all(s, buf, (size_t)n)) {
        in_open = false;
        shutdown(s, SHUT_WR);
      }
    }
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !write_all(1, buf, (size_t)n)) break;
    }
  }
  close(1);
}

}  // namespace

extern "C" int Tsr_pipe_main(int, char **) {
  const char *data = getenv("TESSARON_DATA");
  struct stat st {};
  if (!data || !*data || stat(data, &st) != 0 || !S_ISDIR(st.st_mode)) {
    srv_log("TESSARON_DATA does not name a directory");
    return 1;
  }
  const char *name = getenv("TESSARONSERVER");
  std::string server = name && *name ? name : "";
  signal(SIGPIPE, SIG_IGN);
  Tsr_break_arm_signal(SIGTERM);
  cmAccSetPasswordCheck(check_password, nullptr);

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    srv_log("no socket pair: %s", strerror(errno));
    return 1;
  }
  std::thread th(relay, sv[1]);
  int rc = 0;
  {
    CmAccConn *c = nullptr;
    int err = 0;
    // The client is the process of this machine that started the server.
    if (cmAccAdoptFd(sv[0], server.c_str(), "127.0.0.1", &c, &err) != 0 ||
        cmAccReadRequest(c, connect_ms, &err) != 0) {
      srv_log("a connect request was not read: %d", err);
      rc = 1;
    } else {
      const CmAccRequest *r = cmAccRequestOf(c);
      tessaron::SqliServer session;
      tessaron::Outcome o;
      if (r->authstatus != 0) {
        srv_log("refused %s: %d", r->user ? r->user : "?", (int)r->authstatus);
        cmAccAnswer(c, r->authstatus, 0, 0, nullptr, &err);
        rc = 1;
      } else if (r->database && *r->database && session.open(r->database, o) != 0) {
        cmAccAnswer(c, o.sqlcode, o.isam, 0, o.errm.c_str(), &err);
        rc = 1;
      } else if (cmAccAnswer(c, 0, 0, 0, nullptr, &err) != 0) {
        srv_log("the answer was not sent: %d", err);
        rc = 1;
      } else {
        int fd = cmAccTakeFd(c);
        // The standard error is the client's: a session that ends as sessions do
        // leaves it no line.
        tessaron::SrvIn in(fd);
        tessaron::SrvOut out(fd);
        tessaron::SessionSettings ss;
        tessaron::SessionEnd end = session.serve(in, out, ss);
        if (end != tessaron::SessionEnd::exit && end != tessaron::SessionEnd::eof)
          srv_log("session over the pipe ended: %s", tessaron::session_end_text(end));
        shutdown(fd, SHUT_RDWR);
        close(fd);
      }
    }
    cmAccFree(c);
  }
  // The relay ends once the session's end is closed and the client's end is drained.
  th.join();
  return rc;
}
