// srvstr.cpp - the server's end of the stream-pipe transport (srvipc.h).
//
// The gateway listens on a local sequenced-packet socket at /TESSARONTMP/SERVICE.str
// (mode 0600, owned by the engine's user when one is set). Each client that connects
// gets a thread that carries its messages (the packets of platform/streams: a flag
// byte, the control length, the parts) to a connection to the server's private
// listener and the server's bytes back as messages of at most the entry's buffer size
// (the client's receive buffer), so no message is ever cut. A high-priority message
// (the client's interrupt) goes on as the connection's urgent byte. Either side's end
// ends the other.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "base/spinwait.h"
#include "srvio.h"
#include "srvipc.h"
#include "stropts.h"

namespace tessaron {

namespace {

// One client: its pipe and its connection to the server's listener.
void carry(int pipe, int tcp, int bufsize, const volatile sig_atomic_t *stop) {
  std::vector<char> pkt(STRM_HDR + STRM_MAXMSG + 1);
  std::vector<char> out(STRM_HDR + bufsize);
  while (!*stop) {
    pollfd p[2] = {{pipe, POLLIN, 0}, {tcp, POLLIN, 0}};
    // The next bytes mostly follow within microseconds: looked for a while before the
    // wait sleeps (base/spinwait.h).
    int n = 0;
    spinwait::look_for([&] { return (n = poll(p, 2, 0)) != 0 || *stop; });
    if (n == 0) n = poll(p, 2, 200);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (p[0].revents) {
      ssize_t r = recv(pipe, pkt.data(), pkt.size(), 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      int32_t clen = 0;
      if (r < STRM_HDR) break;
      memcpy(&clen, pkt.data() + 1, 4);
      if (clen < 0 || clen > r - STRM_HDR) break;  // not a message of ours
      const char *data = pkt.data() + STRM_HDR + clen;
      size_t dlen = (size_t)(r - STRM_HDR - clen);
      if (pkt[0] & RS_HIPRI) {
        if (dlen > 0) send(tcp, data, 1, MSG_OOB | MSG_NOSIGNAL);
      } else if (dlen > 0 && !send_all(tcp, data, dlen, 60000)) {
        break;
      }
    }
    if (p[1].revents) {
      ssize_t r = recv(tcp, out.data() + STRM_HDR, (size_t)bufsize, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      out[0] = 0;
      int32_t zero = 0;
      memcpy(out.data() + 1, &zero, 4);
      ssize_t w;
      do w = send(pipe, out.data(), STRM_HDR + (size_t)r, MSG_NOSIGNAL);
      while (w < 0 && errno == EINTR);
      if (w < 0) break;
    }
  }
  close(tcp);
  close(pipe);
}

}  // namespace

int str_gateway(const IpcGateway &g) {
  if (ipc_make_dir() != 0) {
    srv_log("%s cannot be made: %s", ipc_dir, strerror(errno));
    return 1;
  }
  std::string path = std::string(ipc_dir) + "/" + g.service + ".str";
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (g.service.empty() || g.service.find('/') != std::string::npos || path.size() >= sizeof sa.sun_path) {
    srv_log("the service %s gives no rendezvous path", g.service.c_str());
    return 1;
  }
  strcpy(sa.sun_path, path.c_str());
  int l = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (l < 0) return 1;
  // A path left by a server that did not stop cleanly is taken over only when it is a
  // socket nobody listens on.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    int probe = str_open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (probe >= 0 || !S_ISSOCK(st.st_mode)) {
      if (probe >= 0) close(probe);
      srv_log("%s is in use", path.c_str());
      close(l);
      return 1;
    }
    unlink(path.c_str());
  }
  mode_t old = umask(0177);
  int rc = bind(l, (sockaddr *)&sa, sizeof sa);
  umask(old);
  if (rc != 0 || listen(l, 512) != 0) {
    srv_log("cannot listen at %s: %s", path.c_str(), strerror(errno));
    close(l);
    return 1;
  }
  ipc_restrict_path(g, path.c_str());
  if (g.ready_fd >= 0) (void)!write(g.ready_fd, "r", 1);
  IpcRelay relay;
  relay.accept = [l] {
    pollfd p{l, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) return -1;
    return accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  };
  relay.drop = [](int c) { close(c); };
  relay.carry = [&g](int c, int tcp) { carry(c, tcp, g.bufsize, g.stop); };
  relay.closing = [l, &path] {
    close(l);
    unlink(path.c_str());
  };
  ipc_relay(g, relay);
  return 0;
}

}  // namespace tessaron
