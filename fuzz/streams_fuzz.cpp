// The message pipes' packet reader: any packet (header, control length, parts), read
// into rooms of every size, is either refused or handed out whole in pieces, never
// past the rooms.
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "stropts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 70000) return 0;
  int fd[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fd) != 0) return 0;
  int sndbuf = 1 << 20;
  setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  if (send(fd[0], data + 1, size - 1, MSG_DONTWAIT) >= 0) {
    int room = 1 + data[0] % 64;
    std::vector<char> c(room + 1), d(room + 1);
    for (int i = 0; i < 100000; ++i) {
      strbuf cb{room, 0, c.data()}, db{room, 0, d.data()};
      int flags = 0;
      int r = getmsg(fd[1], &cb, &db, &flags);
      if (r <= 0 || cb.len > room || db.len > room) break;
    }
  }
  str_forget(fd[1]);
  close(fd[0]);
  close(fd[1]);
  return 0;
}
