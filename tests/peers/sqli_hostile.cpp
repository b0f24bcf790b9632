// sqli_hostile - a database server that answers one client wrongly on purpose, for the
// tests of the run time's reply reading. It takes the connect request with the accepting
// side of the network layers, answers the capabilities and the environment as a server
// does, and then answers each batch by its first request: correctly, except where the
// scenario named on the command line puts a hostile reply.
//
//     sqli_hostile SCENARIO        prints "listening on 127.0.0.1:PORT", serves one client
//
// Scenarios (the request they answer wrongly):
//   unknown_code      DATABASE: a reply code no server sends (77)
//   unsolicited_file  DATABASE: a file request (98) nobody asked for
//   negative_length   DATABASE: an error whose text length is negative
//   exit_mid_batch    BEGIN: a done reply, then the server's exit (56) without the end
//   too_many_tuples   FETCH: more 4-byte rows than the client's buffer holds
//   wrong_tuple_size  FETCH: a row of 8 bytes for a row size of 4
//   negative_tuple    FETCH: a row whose size is negative
//   close_mid_fetch   FETCH: half of a row, then the connection closed
//   well_behaved      none: a cursor of three rows (1, 2, 3)
//
// A batch is taken as complete when it ends with the end request (12) and the client
// then sends nothing more for a moment: the client waits for the answer of a batch it
// has ended, and the peer never needs to know the fields of the requests. Every wait is
// bounded; the peer exits once its client has gone, or after 20 s.
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/cmacc.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Out {
  Bytes b;
  Out &i16(int v) {
    b.push_back(uint8_t(unsigned(v) >> 8));
    b.push_back(uint8_t(v));
    return *this;
  }
  Out &i32(int32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(uint32_t(v) >> s));
    return *this;
  }
  Out &raw(const void *p, size_t n) {
    const uint8_t *q = static_cast<const uint8_t *>(p);
    b.insert(b.end(), q, q + n);
    return *this;
  }
  Out &done(int rows = 0) { return i16(15).i16(0).i32(rows).i32(0).i32(0); }
  Out &end() { return i16(12); }
  // One INTEGER column "n": row size 4.
  Out &description() {
    i16(8).i16(2).i16(1).i32(0).i16(4).i16(1).i16(2);
    i16(0).i16(0).i16(2).i16(4);
    return raw("n\0", 2);
  }
  Out &tuple(int32_t v) { return i16(14).i16(0).i16(4).i32(v); }
};

std::string scenario;
int rows_sent = 0;

// The answer to a batch whose first requests are code (and, after a statement id,
// next); empty with *close set when the peer closes instead.
Bytes answer(int code, int next, bool *close) {
  Out o;
  *close = false;
  switch (code) {
  case 126: {  // capabilities: a modern server, IEEE big-endian floats
    uint8_t caps[16] = {0x80, 0x10};
    return o.i16(126).i16(16).raw(caps, 16).end().b;
  }
  case 81:  // environment
    return o.end().b;
  case 36:  // DATABASE
    if (scenario == "unknown_code") return o.i16(77).i16(0).end().b;
    if (scenario == "unsolicited_file") return o.i16(98).i16(1).i16(4).raw("/etc", 4).end().b;
    if (scenario == "negative_length") return o.i16(13).i16(-201).i16(0).i16(0).i16(-10).end().b;
    return o.done().end().b;
  case 35:  // BEGIN
    if (scenario == "exit_mid_batch") {
      *close = true;
      return o.done().i16(56).b;
    }
    return o.end().b;
  case 19:
  case 20:
  case 37:
    return o.done().end().b;
  case 84:  // transaction check
    return o.i16(84).i16(0).end().b;
  case 56:  // exit
    *close = true;
    return o.i16(56).b;
  case 1:
  case 2:  // COMMAND / PREPARE: the description and the done of WANT_DONE
    return o.description().done().end().b;
  case 4:
    if (next == 9) {  // FETCH
      if (scenario == "too_many_tuples") {
        for (int i = 0; i < 1100; ++i) o.tuple(i);
        return o.done(1100).end().b;
      }
      if (scenario == "wrong_tuple_size") return o.i16(14).i16(0).i16(8).i32(1).i32(2).done(1).end().b;
      if (scenario == "negative_tuple") return o.i16(14).i16(0).i16(-4).i32(1).done(1).end().b;
      if (scenario == "close_mid_fetch") {
        *close = true;
        return o.i16(14).i16(0).i16(4).i16(0).b;
      }
      while (rows_sent < 3) o.tuple(++rows_sent);
      return o.done(3).end().b;
    }
    if (next == 16) return o.tuple(1).done(1).end().b;
    if (next == 7) return o.done(1).end().b;
    return o.end().b;  // OPEN, CLOSE, RELEASE
  default:
    return o.end().b;
  }
}

bool send_all(int fd, const Bytes &b) {
  size_t at = 0;
  while (at < b.size()) {
    ssize_t n = send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

// Reads one batch; false when the client has gone or the time is up.
bool read_batch(int fd, Bytes &batch) {
  batch.clear();
  for (int waited = 0; waited < 20000;) {
    bool ended = batch.size() >= 2 && batch[batch.size() - 2] == 0 && batch.back() == 12;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, ended ? 30 : 100);
    if (r == 0) {
      if (ended) return true;
      waited += 100;
      continue;
    }
    uint8_t buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    batch.insert(batch.end(), buf, buf + n);
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sqli_hostile SCENARIO\n");
    return 2;
  }
  scenario = argv[1];
  signal(SIGPIPE, SIG_IGN);
  alarm(30);  // never outlive a test that forgot the peer
  CmAccListener *l = nullptr;
  int err = 0;
  if (cmAccListen(nullptr, "127.0.0.1", "0", &l, &err) != 0) {
    fprintf(stderr, "sqli_hostile: cannot listen (%d)\n", err);
    return 1;
  }
  char host[64];
  int port = 0;
  cmAccListenerAddr(l, host, sizeof host, &port);
  printf("listening on 127.0.0.1:%d\n", port);
  fflush(stdout);
  CmAccConn *c = nullptr;
  if (cmAccAcceptRequest(l, 20000, 10000, &c, &err) != 0) {
    fprintf(stderr, "sqli_hostile: no connect request (%d)\n", err);
    return 1;
  }
  int fd = -1;
  if (cmAccAnswer(c, 0, 0, 0, nullptr, &err) != 0 || (fd = cmAccTakeFd(c)) < 0) {
    fprintf(stderr, "sqli_hostile: connect answer failed (%d)\n", err);
    return 1;
  }
  cmAccFree(c);
  cmAccClose(l);
  Bytes batch;
  while (read_batch(fd, batch)) {
    int code = batch.size() >= 2 ? batch[0] << 8 | batch[1] : -1;
    int next = code == 4 && batch.size() >= 6 ? batch[4] << 8 | batch[5] : -1;
    bool close_after = false;
    Bytes reply = answer(code, next, &close_after);
    fprintf(stderr, "sqli_hostile: batch of %zu bytes, request %d/%d, %zu bytes answered\n", batch.size(), code,
            next, reply.size());
    if (!send_all(fd, reply) || close_after) break;
  }
  close(fd);
  return 0;
}
