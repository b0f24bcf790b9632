/*
 * rfcinit.h - starting the remote-call layer, listening, connecting, and the call
 * primitive every outgoing remote call rests on.
 *
 * Rfc_init / Rfc_init1 open Rfc_mtx, the tables and the local host record, read the
 * proxy settings, and bind a TCP and a UDP socket to one port (0: a free one); the own
 * address is then host:port:ip... . The sockets are bound on every local address unless
 * RFC_LISTEN_IP names one IPv4 address (127.0.0.1: reachable from this host only; the
 * own address still lists the host's addresses, and datagrams go out from that address
 * alone); a text that is no IPv4 address fails the start with 6524. Rfc_listen starts accepting (and adopts the socket
 * the engine-start daemon handed over). Rfc_connect opens a connection to a peer and
 * announces the own address on it. Rfc_direct sends a request and, unless it is
 * one-way, waits for its reply in the event loop.
 *
 * Main thread only. A second initialisation is not guarded against.
 */
#ifndef QVD_ACC_RFCINIT_H
#define QVD_ACC_RFCINIT_H

#include "acc/rfcconn.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RFC_LISTEN_BACKLOG 65535  /* asked of listen; the system's maximum applies */
#define RFC_PORT_TRIES 100      /* tries at finding a free port for TCP and UDP */
#define RFC_BIND_RETRIES 30     /* binds of a port in use, ... */
#define RFC_BIND_RETRY_SECONDS 10 /* ... this far apart */

int Rfc_init(int port, int nonblocking, int max_connections);
int Rfc_init1(const char *address, int nonblocking, int max_connections); /* -1: not ours */
int Rfc_listen(int unused, RFC_CALLBACK callback, void *data);
void Rfc_set_daemon_port(int socket);
int rfc_started_by_daemon(void); /* 1 once Rfc_set_daemon_port named a socket */
int Rfc_connect(const char *address, RFC_CALLBACK callback, void *data);
int Rfc_direct(MTXID ctx, const char *address, int timeout, char *body, int body_length,
               char **reply, int *reply_length);

int rfc_init_common(int max_connections);
int rfc_init_internal(const char *address, int port, int nonblocking, int max_connections);
int initialize_ips(const char *address, int *port);
int rfc_newsocket(int type, int port); /* socket or -1 */
int sock2port(int socket);
const char *rfc_fixaddr(const char *address);
int rfc_self_msg(MTXID ctx, char *body, int body_length, char **reply, int *reply_length);
int rfc_nonblocking(void);             /* the flag Rfc_init was given */
/* The callback and data Rfc_listen recorded for accepted connections. */
void rfc_listen_callback(RFC_CALLBACK *callback, void **data);
/* The pause between binds of a port in use; tests shorten it. Null restores sleep. */
typedef void (*RFC_SLEEP_FUNC)(int seconds);
void rfc_set_sleep_func(RFC_SLEEP_FUNC fn);

#ifdef __cplusplus
}
#endif

#endif
