// srvssl.cpp - the server's side of the secure transport (srvssl.h).
#include "srvssl.h"

namespace tessaron {

namespace {
constexpr int read_chunk = 16384;  // one record of the secure layer at most
}  // namespace

int SslLink::read(int, std::vector<uint8_t> &out) {
  size_t old = out.size();
  out.resize(old + read_chunk);
  int n = cmAccStreamRead(s_, out.data() + old, read_chunk);
  out.resize(old + (n > 0 ? (size_t)n : 0));
  return n > 0 ? 1 : n;
}

bool SslLink::send(int, const uint8_t *p, size_t n, int wait_ms) {
  return cmAccStreamWrite(s_, p, (int)n, wait_ms) == 0;
}

}  // namespace tessaron
