// srvsess.h - one client session of the network server, after its connect response:
// the capability exchange, the session environment, then batches of requests until
// EXIT, the end of the stream, the idle limit or a request the server cannot read.
//
// The loop reads one message code, dispatches it through the table of sqlireq.def to a
// handler that reads exactly that message's fields and appends its replies, and sends
// the replies when the batch's END arrives. Requests run on one executor session
// (executor.h); whatever way the session ends, an open transaction is rolled back.
#ifndef TESSARON_SRVSESS_H
#define TESSARON_SRVSESS_H

#include <signal.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "srvio.h"

namespace tessaron {

// Capability bytes the server answers (16 bytes): a modern server with IEEE big-endian
// floats, which means 16-bit describe layouts and tuple sizes, no return types and no
// SQLSTATE part in error replies.
constexpr uint8_t server_capabilities[16] = {0x80, 0x10};

// How a session ended.
enum class SessionEnd : uint8_t {
  exit,      // the client sent EXIT
  eof,       // the client closed the connection
  reset,     // the connection failed
  idle,      // nothing arrived within the idle limit
  protocol,  // a message the server cannot read (answered with -408)
  stopped,   // the server is stopping
  send,      // the replies could not be sent
};
const char *session_end_text(SessionEnd e);

struct SessionSettings {
  int idle_ms = -1;                              // wait for the next batch; -1 none
  const volatile sig_atomic_t *stop = nullptr;   // ends the session when set
};

struct Outcome;
class SqliSession;

// The state of one session: its executor session, statements and current statement.
class SqliServer {
 public:
  SqliServer();
  ~SqliServer();
  SqliServer(const SqliServer &) = delete;
  SqliServer &operator=(const SqliServer &) = delete;

  // DATABASE [//server/]name before the first request (a connect request that names a
  // database); the sqlcode, with the error in O.
  int open(std::string_view ref, Outcome &o);
  // Serve requests from IN, replies to OUT, until the session ends; an open transaction
  // is rolled back when the session object goes.
  SessionEnd serve(SrvIn &in, SrvOut &out, const SessionSettings &settings);

 private:
  std::unique_ptr<SqliSession> s_;
};

}  // namespace tessaron

#endif
