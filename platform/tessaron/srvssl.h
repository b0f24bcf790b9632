// srvssl.h - the server's side of the secure transport: a sqlhosts entry of protocol
// "onsocssl" is listened on by the client library's secure socket transport (the
// security kit loaded as the client loads it, with the server's keystore of
// $TESSARONDIR/etc/conssl.cfg); each accepted connection has its handshake in the accept,
// its connect request read and answered through the secure socket, and the session's
// bytes then pass through it (the connection taken as a stream, net/cmacc.h).
#ifndef TESSARON_SRVSSL_H
#define TESSARON_SRVSSL_H

#include <cstdint>
#include <vector>

#include "net/cmacc.h"
#include "srvio.h"

namespace tessaron {

class SslLink final : public SrvLink {
 public:
  explicit SslLink(CmAccStream *s) : s_(s) {}
  ~SslLink() override { cmAccStreamClose(s_); }
  SslLink(const SslLink &) = delete;
  SslLink &operator=(const SslLink &) = delete;
  int fd() const { return cmAccStreamFd(s_); }
  int read(int fd, std::vector<uint8_t> &out) override;
  bool send(int fd, const uint8_t *p, size_t n, int wait_ms) override;

 private:
  CmAccStream *s_;
};

}  // namespace tessaron

#endif
