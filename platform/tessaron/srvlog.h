// srvlog.h - the server's log: one line on standard error, "tessaron_server[PID]: "
// in front, cut at 1023 bytes. Every part of the server logs through it: the listener
// and its workers, the pipe transport's session, the gateways of srvipc.h.
#ifndef TESSARON_SRVLOG_H
#define TESSARON_SRVLOG_H

namespace tessaron {

void srv_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tessaron

#endif
