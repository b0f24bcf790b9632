// srvipc.h - the server's ends of the local transports: shared memory (srvshm.cpp) and
// stream pipes (srvstr.cpp); and of SPX (srvtli.cpp), whose messages are carried the
// same way. What they share is in srvipc.cpp: the stream-pipe and SPX gateways accept
// through one relay loop (ipc_relay); the shared-memory gateway serves fixed slots with
// a reader thread each and has a loop of its own.
//
// Both run in a process of their own, the gateway, that the server starts before its
// workers (so that no worker holds a descriptor of the gateway). The gateway owns the
// transport's objects (segment, semaphores, rendezvous file or socket) and carries each
// local connection's bytes to and from the server's own listener on a private loopback
// port, where a worker serves it like any other connection: the connect request, the
// user's check and the session are the same code for every transport.
//
// Permissions: every object the gateway makes is open to the server's user and the
// engine's user only (TESSARON_ENGINE_USER; absent: the server's user alone).
#ifndef TESSARON_SRVIPC_H
#define TESSARON_SRVIPC_H

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "srvlog.h"

namespace tessaron {

struct IpcGateway {
  std::string service;       // the sqlhosts entry's service name
  int port = 0;              // the server's private loopback listener
  int bufsize = 4096;        // data bytes per message to the client (the entry's b option)
  bool engine_user = false;  // TESSARON_ENGINE_USER names a user
  uid_t engine_uid = 0;
  gid_t engine_gid = 0;
  int sap_wait_ms = 10000;   // SPX: how long advertising waits for another server's answer
  int ready_fd = -1;         // one byte is written here once the transport is open
  const volatile sig_atomic_t *stop = nullptr;
};

// The directory of the rendezvous paths.
inline constexpr const char *ipc_dir = "/TESSARONTMP";

// Serve until *stop; the gateway process's exit status (0 after a clean stop).
int shm_gateway(const IpcGateway &g);
int str_gateway(const IpcGateway &g);
// Also advertises the service on the IPX network while it serves.
int spx_gateway(const IpcGateway &g);

// A connection to the server's private listener, or -1.
int ipc_connect_local(int port);
// Make the rendezvous directory when it is missing (mode 0755); 0 or -1 with errno.
int ipc_make_dir();
// Give an object's path to the server's user and the engine's user only.
void ipc_restrict_path(const IpcGateway &g, const char *path);

// What a gateway's relay loop does with its own transport.
struct IpcRelay {
  // Waits at most 200 ms for a client: its descriptor, or -1 (none, or not accepted).
  std::function<int()> accept;
  // Ends a client that no connection to the server's listener could be made for.
  std::function<void(int client)> drop;
  // Carries one client's messages to TCP and back until either ends or the gateway
  // stops; closes both. Runs in a thread of its own.
  std::function<void(int client, int tcp)> carry;
  // Once the loop has ended, before the carriers are waited for (the listener's close).
  std::function<void()> closing;
};

// The relay loop of a gateway, until *g.stop: each client accept() hands over is paired
// with a new connection to the server's listener (g.port) and carried in a thread of its
// own; ended threads are joined as it goes. Answers 0 once every carrier has ended.
int ipc_relay(const IpcGateway &g, const IpcRelay &relay);

}  // namespace tessaron

#endif
