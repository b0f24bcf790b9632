/*
 * rfcloop.h - the remote-call event loop: waiting on the watched sockets, accepting,
 * reading and dispatching frames, serving requests through the exec hook, filing
 * replies for waiting callers, pinging idle connections and the idle time-out.
 *
 * Rfc_event_wait is at once the engine's main loop (DIzidu code stays in it while the
 * engine serves), the wait of a caller for its reply, and the short poll of long
 * built-ins. Calls nest: a request served inside a wait may itself call out and wait;
 * replies are matched by sequence number alone, so an inner wait files replies meant for
 * an outer one in the outer slot.
 *
 * A wait for a reply from a peer whose connection is lost fails with 6528, whether
 * the wait is bounded or not: the reply can no longer come.
 *
 * Time (sweeps every 300 s, pings after 900 s, the idle time-out) is read from the
 * layer's clock (Rfc_now, rfcid.h), which tests replace.
 *
 * Reply slots (RFC_REPLY) are blocks of Rfc_mtx on one process-wide list, newest first.
 * Main thread only.
 */
#ifndef QVD_ACC_RFCLOOP_H
#define QVD_ACC_RFCLOOP_H

#include <netinet/in.h>

#include "acc/rfcconn.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RFC_WAIT_ANY_DIZIDU (-2)        /* timeout: until some DIzidu code has run */
#define RFC_ANY_EVENT ((const char *)-1) /* address: return after a pass that did work */
#define RFC_SWEEP_SECONDS 300
/* How long a wait of the event loop looks for a request before it sleeps, where
 * looking is allowed (dbclient/base/spinwait.h). Longer than the database client's look
 * for a reply: a client's next request comes after the client has read the reply, done
 * its own work and been woken for it, which on a virtual machine often takes more than
 * SPINWAIT_US. */
#define RFC_REQUEST_SPIN_US 1000
#define RFC_PING_SECONDS 900

/* The exec hook: serves one request body (split in place) in context ctx; *reply the
 * result in the nonasc form in a block of ctx (null, length 0 when none). 0 on failure. */
typedef int (*RFC_EXEC_FUNC)(MTXID ctx, char *body, int body_length, char **reply,
                             int *reply_length);
typedef int (*RFC_WAIT_FUNC)(void);
typedef int (*RFC_EVENT_FUNC)(RFC_FDSET *watched);

/* A reply slot; key: sequence. data is a NUL-terminated copy of the whole reply frame
 * (a block of Rfc_mtx) or null while none has arrived; more chains older replies with
 * the same number (copies of the slot as it was), newest first. */
typedef struct RFC_REPLY {
    char address[RFC_ADDR_SIZE]; /* where the request went; "" when none was named */
    int32_t sequence;
    char *data;
    int32_t length;              /* frame length without the added NUL */
    struct RFC_REPLY *next;
    struct RFC_REPLY *more;
} RFC_REPLY;

int Rfc_event_wait(const char *address, int sequence, int timeout);

int Rfc_set_exec_func(RFC_EXEC_FUNC fn);   /* 1 */
int Rfc_set_wait_func(RFC_WAIT_FUNC fn);   /* 1 */
int Rfc_seteventfunc(RFC_EVENT_FUNC fn);   /* 1 */
RFC_EXEC_FUNC rfc_get_exec_func(void);
/* The count of DIzidu executions started (Interp_get_seq), which a -2 wait watches;
 * installed by the interpreter with the other hooks. Without one the count never moves. */
typedef int (*RFC_SEQ_FUNC)(void);
int Rfc_set_seq_func(RFC_SEQ_FUNC fn);   /* 1 */

/* The idle time-out. */
int Rfc_set_timestamp(RFC_CALLBACK callback, void *data, int seconds);
int Rfc_unset_timestamp(int value);
int Rfc_set_timeout(int seconds);
int Rfc_get_timeout(void);
int Rfc_timestamp_on(void);
int Rfc_update_timestamp(int now);
int rfc_check_timestamp(int now);

/* Waiting. mode 1 readable, 2 writable. 0 after a poll failure (6546 unless threads
 * are on; errno EBADF for a descriptor that is not open). */
int rfc_poll_for_events(int *count, const RFC_FDSET *in, RFC_FDSET *out, int timeout_ms,
                        int mode);
int rfc_poll_for_all_events(int *count, RFC_FDSET *ready, int timeout_ms);
/* One descriptor alone: 1 ready, 0 not within the time, -1 failure. */
int rfc_poll_one(int socket, int timeout_ms, int mode);

/* Accepts every connection waiting on the listening socket (up to RFC_PENDING_MAX
 * awaiting their announcement); each is filed once its announcement has come. 0 on a
 * failure of the layer (6500). */
int rfc_accept(void);
/* Reads the announcements whose sockets are ready (ready null: none), files those that
 * are whole and drops those refused, closed or past their deadline (6537, flushed). */
int rfc_read_pending(const RFC_FDSET *ready);
void rfc_close_pending(void); /* closes every connection still awaiting its announcement */
int rfc_pending_count(void);
#define RFC_PENDING_MAX 1024
void rfc_listen_off(void);
int rfc_set_tcp_nodelay(int socket);  /* 1; 0 after 6554 */
int rfc_read_cmsgs(const RFC_FDSET *ready, int count);
/* Dispatches a frame, splitting it in place (writable, a NUL at frame[length]; a reply
 * is put back whole before it is filed); row null for a UDP datagram, whose source from
 * gives the sender. */
int rfc_recv_msg(RFC_CONN *row, char *frame, int length, int *bad,
                 const struct sockaddr_in *from);
int rfc_ms_msg(int sequence, const char *kind, const char *protocol, const char *sender,
               char *data, int data_length);
int rfc_check_conns(void);
/* The time of the last sweep (0 at start), for tests. */
long rfc_last_sweep(void);

/* Reply slots. */
int rfc_allow_replies(const char *address, int sequence);
RFC_REPLY *rfc_repl_search(int sequence, RFC_REPLY **previous);
int rfc_save_reply(int sequence, const char *sender, const char *frame, int length);
int rfc_count_replies(const char *address, int sequence);
void rfc_check_replies(const char *address, int sequence, int *done);
char *rfc_get_reply(const char *address, int sequence, int *length);
int rfc_delete_replies(const char *address, int sequence);

#ifdef __cplusplus
}
#endif

#endif
