// srvcsm.h - the server's side of the communication support modules: when the server's
// own sqlhosts entry has a csm option, every accepted connection runs the modules'
// accepting handshake right after the connect answer, and the session's bytes then pass
// through the same chain the client runs (dbclient/net/css.h) in both directions.
//
// The module configuration is the client's (TESSARONCONCSMCFG, else
// $TESSARONDIR/etc/concsm.cfg, with the trusted-root rule of csmasf.h), read once at the
// server's start with the caller id "server", so that library options of the form
// client=...,server=... pick the server's library.
#ifndef TESSARON_SRVCSM_H
#define TESSARON_SRVCSM_H

#include <cstdint>
#include <string>
#include <vector>

#include "net/css.h"
#include "srvio.h"

namespace tessaron {

// Loads the configuration once for the process; false with the code and text in WHY.
bool csm_load_config(std::string &why);
// The csm option of the server's own sqlhosts entry NAME into CSM (empty: none), the
// configuration loaded when there is one; false with the reason in WHY.
bool csm_for_server(const char *name, std::string &csm, std::string &why);
// Frees it (the modules' terminate functions run).
void csm_unload_config();

class CsmLink final : public SrvLink {
 public:
  ~CsmLink() override;
  // Runs the accepting handshake on FD for the csm option text OPTIONS within WAIT_MS;
  // false with the chain's code and text in WHY.
  bool accept(int fd, const std::string &options, int wait_ms, std::string &why);
  // SrvLink: raw bytes in, the session's bytes out; the session's bytes in, frames out.
  int read(int fd, std::vector<uint8_t> &out) override;
  // The session's bytes decoded from the N raw bytes at P, appended to OUT: 0 or -1.
  int decode(const uint8_t *p, size_t n, std::vector<uint8_t> &out);
  bool send(int fd, const uint8_t *p, size_t n, int wait_ms) override;
  // The chain's code and text after a failure.
  const css_status_t &status() const { return st_; }
  // True once the client released the modules (its close passed the chain).
  bool released() const { return released_; }

 private:
  static int io_done(void *user, csm_buffer_t *b);
  static int io_recv(void *user, csm_buffer_t **slot);
  static int io_send(void *user, csm_buffer_t *b);

  void *ctx_ = nullptr;
  css_iovec_t iov_{};
  css_status_t st_{};
  int fd_ = -1;
  int64_t deadline_ = 0;
  std::vector<uint8_t> rbuf_;
  csm_buffer_t rb_{};
  bool released_ = false;
};

}  // namespace tessaron

#endif
