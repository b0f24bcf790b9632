// srvipc.cpp - what the gateways of srvipc.h share: the connection to the server's
// listener, the rendezvous directory and its objects' owners, the log line, and the
// relay loop that gives each client a carrier thread of its own.
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <list>
#include <memory>
#include <thread>

#include "srvipc.h"

namespace tessaron {

// Pairs each local client with a fresh loopback TCP connection and a thread that carries bytes
// between the two. ipc_relay is the loop: it asks the transport's accept for a client, calls
// ipc_connect_local, and starts a carrier only once both descriptors exist. The rendezvous helpers
// stand apart from it and share no state with the loop beyond the IpcGateway settings.
int ipc_connect_local(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons((uint16_t)port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do rc = connect(fd, (sockaddr *)&sa, sizeof sa);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  // Small messages leave at once instead of being held back to be merged with later ones.
  setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
  return fd;
}

int ipc_make_dir() {
  struct stat st;
  if (stat(ipc_dir, &st) == 0) return S_ISDIR(st.st_mode) ? 0 : (errno = ENOTDIR, -1);
  // EEXIST counts as success because another process may create the directory between the stat and
  // this call.
  if (mkdir(ipc_dir, 0755) == 0 || errno == EEXIST) return 0;
  return -1;
}

void ipc_restrict_path(const IpcGateway &g, const char *path) {
  if (chmod(path, 0600) != 0) srv_log("%s: mode not set: %s", path, strerror(errno));
  if (g.engine_user && g.engine_uid != geteuid() && chown(path, g.engine_uid, (gid_t)-1) != 0)
    srv_log("%s: the engine's user cannot be given it: %s", path, strerror(errno));
}

int ipc_relay(const IpcGateway &g, const IpcRelay &relay) {
  struct Carrier {
    std::thread t;
    // Shared by the list entry and the thread; set as the thread's last step, so the join of a
    // finished carrier hardly blocks the loop.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Carrier> threads;
  while (!*g.stop) {
    for (auto it = threads.begin(); it != threads.end();) {
      if (!*it->done) {
        ++it;
        continue;
      }
      it->t.join();
      it = threads.erase(it);
    }
    int c = relay.accept();
    if (c < 0) continue;
    int tcp = ipc_connect_local(g.port);
    if (tcp < 0) {
      srv_log("no connection to the server's listener: %s", strerror(errno));
      relay.drop(c);
      continue;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // relay is captured by reference, which holds because every carrier is joined before ipc_relay
    // returns.
    std::thread t([&relay, c, tcp, done] {
      relay.carry(c, tcp);
      *done = true;
    });
    threads.push_back(Carrier{std::move(t), done});
  }
  if (relay.closing) relay.closing();
  for (auto &c : threads) c.t.join();
  return 0;
}

}  // namespace tessaron
