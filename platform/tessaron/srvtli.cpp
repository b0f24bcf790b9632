// srvtli.cpp - the server's end of the TLI transport over SPX (srvipc.h).
//
// Connections of protocol "tlitcp" carry the byte stream as it is, so the workers
// accept them on their descriptor like sockets. SPX connections carry messages instead,
// each with a one-byte type in front ("N" data, the one-byte message "B" the client's
// interrupt) and at most TL_SPXBUF bytes, the size of the client's receive buffer. So an
// "ontlispx" entry is served like the local transports: this gateway listens on an SPX
// endpoint of the loopback IPX network (platform/tli), advertises the entry's service
// name with the granted address (type 0x8437, again every 59 seconds), and carries each
// connection's messages to a connection to the server's private listener, and the
// server's bytes back as messages. A worker then serves it like any other connection.
//
// The first message of a client decides the framing of both directions, as the client's
// own transport does: "N" in front means framed, anything else means the messages are
// the bare stream. A framed message of another type ends the connection.
//
// Stop: advertising makes SIGTERM the advertisement's own: it withdraws the service and
// ends this process with status 0 (net/sap.h); the server sends SIGTERM once its
// sessions have ended. SIGINT ends the loop here and withdraws the same way.
//
// Threads: the listening endpoint is this process's main thread's; each connection
// gets a thread that alone uses its two descriptors (the TLI stand-in keeps one record
// per descriptor and its error number per thread).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "net/sap.h"
#include "net/tl.h"
#include "srvio.h"
#include "srvipc.h"
#include "tli.h"

namespace tessaron {

namespace {

constexpr char kData = 'N';       // a normal message's type byte
constexpr char kInterrupt = 'B';  // the one-byte message of an interrupt
constexpr unsigned kQueue = 500;  // connect indications asked for at bind time
constexpr int kSendWaitMs = 60000;
constexpr size_t kIpxAddr = 12;

// Whether an SPX call failed only because a signal came in between.
bool interrupted() { return t_errno == TSYSERR && errno == EINTR; }

// One client: its SPX endpoint and its connection to the server's listener.
void carry(int spx, int tcp, const volatile sig_atomic_t *stop) {
  std::vector<char> in(65536);        // the largest SPX message
  std::vector<char> out(TL_SPXBUF);   // the type byte and the data of one message
  int framed = -1;                    // undecided until the client's first message
  while (!*stop) {
    pollfd p[2] = {{spx, POLLIN, 0}, {tcp, POLLIN, 0}};
    int n = poll(p, 2, 200);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (p[0].revents) {
      int flags = 0;
      int r = t_rcv(spx, in.data(), (unsigned)in.size(), &flags);
      if (r < 0 && (interrupted() || t_errno == TNODATA)) continue;
      if (r < 0) break;  // the client disconnected (TLOOK) or the endpoint failed
      if (r == 0) continue;
      if (framed < 0) framed = in[0] == kData;
      if (!framed) {
        if (!send_all(tcp, in.data(), (size_t)r, kSendWaitMs)) break;
      } else if (in[0] == kData) {
        if (r > 1 && !send_all(tcp, in.data() + 1, (size_t)r - 1, kSendWaitMs)) break;
      } else if (r == 1 && in[0] == kInterrupt) {
        static const char urgent = 'B';
        send(tcp, &urgent, 1, MSG_OOB | MSG_NOSIGNAL);
      } else {
        srv_log("an SPX message of type %d is not understood; the connection is ended", (unsigned char)in[0]);
        break;
      }
    }
    if (p[1].revents) {
      const size_t head = framed == 0 ? 0 : 1;  // framed unless the client said otherwise
      ssize_t r = recv(tcp, out.data() + head, out.size() - head, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      out[0] = kData;
      int w;
      do w = t_snd(spx, out.data(), (unsigned)(head + (size_t)r), 0);
      while (w < 0 && interrupted());
      if (w != (int)(head + (size_t)r)) break;
    }
  }
  close(tcp);
  t_close(spx);
}

// The listening SPX endpoint bound to a free socket of the loopback network; its
// address into ADDR. -1 when the device cannot be opened or bound.
int spx_listen(unsigned char addr[kIpxAddr]) {
  int fd = t_open("/dev/mspx", O_RDWR, nullptr);
  if (fd < 0) return -1;
  unsigned char any[kIpxAddr] = {};
  struct t_bind req{}, got{};
  req.addr = {sizeof any, sizeof any, reinterpret_cast<char *>(any)};
  req.qlen = kQueue;
  got.addr = {kIpxAddr, 0, reinterpret_cast<char *>(addr)};
  if (t_bind(fd, &req, &got) != 0 || got.addr.len != kIpxAddr) {
    t_close(fd);
    return -1;
  }
  return fd;
}

// Takes one connect indication of L onto a new endpoint: its descriptor, or -1.
int spx_accept(int l) {
  unsigned char peer[kIpxAddr];
  struct t_call call{};
  call.addr = {sizeof peer, 0, reinterpret_cast<char *>(peer)};
  if (t_listen(l, &call) != 0) return -1;
  int fd = t_open("/dev/mspx", O_RDWR, nullptr);
  if (fd < 0) return -1;
  if (t_bind(fd, nullptr, nullptr) != 0 || t_accept(l, fd, &call) != 0) {
    t_close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int spx_gateway(const IpcGateway &g) {
  if (g.service.empty() || g.service.size() > SAP_NAME_LEN) {
    srv_log("the service name %s cannot be advertised (1 to %d characters)", g.service.c_str(), SAP_NAME_LEN);
    return 1;
  }
  unsigned char addr[kIpxAddr];
  int l = spx_listen(addr);
  if (l < 0) {
    srv_log("no SPX endpoint for %s: TLI error %d (%s)", g.service.c_str(), t_errno, strerror(errno));
    return 1;
  }
  sap_set_probe_limit(g.sap_wait_ms);
  if (sap_advertise(g.service.c_str(), SAP_TYPE_DBSERVER, addr) != 0) {
    srv_log("%s is not advertised: another server has that name, or the IPX network cannot be reached",
            g.service.c_str());
    t_close(l);
    return 1;
  }
  if (g.ready_fd >= 0) (void)!write(g.ready_fd, "r", 1);
  IpcRelay relay;
  relay.accept = [l] {
    pollfd p{l, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0 || t_look(l) != T_LISTEN) return -1;
    int c = spx_accept(l);
    if (c < 0) srv_log("an SPX connection was not accepted: TLI error %d", t_errno);
    return c;
  };
  relay.drop = [](int c) { t_close(c); };
  relay.carry = [&g](int c, int tcp) { carry(c, tcp, g.stop); };
  relay.closing = [l] {
    sap_deadvertise();
    t_close(l);
  };
  ipc_relay(g, relay);
  return 0;
}

}  // namespace tessaron
