/*
 * netcom.h - the services every transport shares (netcom.cpp): recording a failure in
 * the caller's ASF_Ctl, switching a descriptor between blocking and no-delay mode,
 * waiting for a descriptor within a time-out, setting up and freeing the four buffers
 * of an association, a small file layer, host and user helpers, the trace output and
 * the network message texts, and the zero-copy send and receive.
 *
 * Buffers: net_buffer_setup allocates the four rscbufctl records of an association with
 * meAlloc and registers them in its slots (bufReg); net_deallocate takes back what is in
 * the slots and frees it. A record of type -2 belongs to its caller and is never put
 * back into a slot. The expedited-receive record's one-byte buffer is byte 1 of the
 * association's status area (it is not freed with the record).
 *
 * Waits take (descriptor, seconds, milliseconds, kind) and answer 1 ready, 0 time-out,
 * -1 error with errno left for the caller (which reports TLE_SYSCALL). The limit never
 * grows across interruptions: a wait interrupted by a signal is repeated for what is left.
 *
 * Single-threaded; the thread checks are stubs that answer 0.
 */
#ifndef QVD_DBCLIENT_NET_NETCOM_H
#define QVD_DBCLIENT_NET_NETCOM_H

#include <stddef.h>
#include <stdint.h>

#include "net/tl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The buffer control record of an association. */
struct rscbufctl {
    uint8_t *p;                 /* current data */
    int32_t size;               /* data bytes from p (send: room left to fill) */
    int32_t word;               /* the layers above */
    int32_t type;               /* -1 handed out or filled; -2 the caller's, never a slot's */
    rscbufctl *next;
    uint8_t *buff;              /* buffer memory */
    int32_t lbuff;
    int32_t p_offset;           /* header room in front of the data area */
};

#define RSCBUF_CALLER (-2)
#define RSCBUF_LENT (-1)

/* Readiness kinds of the waits. */
enum {
    NET_READ = 1, NET_WRITE = 2, NET_ANY = 3, NET_READ_EXCEPT = 4, NET_WRITE_EXCEPT = 5
};

/* Error recording and descriptor mode. */
ASF_Ctl *driver_error(ASF_Ctl *ctl, int code, int oserr);
int do_non_blocking(tlnetcb *nb, int fd, ASF_Ctl *ctl);
int do_blocking(tlnetcb *nb, int fd, ASF_Ctl *ctl);

/* Readiness waits. */
int bsd_select_poll(int fd, int seconds, int millis, int kind);
int sysv_select_poll(int fd, int seconds, int millis, int kind);

/* The wait of a transport's send or receive by the ASF_Ctl's time-out, through the
 * readiness wait the transport uses (bsd_select_poll or sysv_select_poll): a negative
 * time-out puts a no-delay descriptor back into blocking mode and goes on; 0 makes it
 * no-delay first and then only looks. Answers 1 go on, 0 nothing ready in time (result
 * code 6 recorded), -1 failure (recorded). */
typedef int (*net_poll_fn)(int fd, int seconds, int millis, int kind);
int net_io_wait(tlnetcb *nb, int fd, ASF_Ctl *ctl, int kind, net_poll_fn poll_fn);
/* Its second half, for a transport that sets the descriptor's mode itself: the wait by
 * the ASF_Ctl's time-out and its answer, recorded as above. */
int net_wait_ready(int fd, ASF_Ctl *ctl, int kind, net_poll_fn poll_fn);

/* A receive that first looks for a while before it sleeps: up to SPINWAIT_US
 * microseconds of non-blocking reads (a yield between them) while base/spinwait.h
 * allows it (more than one processor, and fewer runnable tasks than processors). A
 * peer on the same machine usually answers within that time, and a reader that is
 * still running when the answer comes is not woken from an idle processor, which on a
 * virtual machine costs several times the round trip itself. (A reader that gave up
 * looking after a run of misses would make its peer's looks miss in turn: both would
 * end up sleeping.) Answers what recv answers (bytes, 0 at the peer's end, both with
 * errno 0; -1 with errno); -1 with EAGAIN when nothing came within the time, and then
 * the caller waits as it would have. flags are recv's, with MSG_DONTWAIT added. */
long net_spin_recv(int fd, void *buf, size_t len, int flags);

/* The addresses of a connection, through the association's vector. net_request_addr:
 * the text of a connect or listen request (address kind 1) into nb->remote, retry
 * being cons2tladdr's (1: the second attempt, with the host's IPv4 address); a request
 * of another kind, or none, leaves nb->remote as it is. net_peer_text: an accepted
 * peer's address (nb->local) as a connection text into req->peer, when there is a
 * request. Both answer 0, or -1 with the failure recorded. net_listen_wildcard: 1 when a
 * listen request's text asks for every interface (a leading '*'). */
int net_request_addr(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl, int retry);
int net_peer_text(tlnetcb *nb, tlAcceptReq *req, ASF_Ctl *ctl);
int net_listen_wildcard(const tlConnReq *req);

/* The handler of a transport's signal (urgent data, input, a broken pipe): installed
 * with interrupted calls restarted and no other signal blocked. Answers sigaction's
 * result. */
int net_catch_signal(int sig, void (*handler)(int));

/* The answer of an attribute request on a connection of one descriptor: fd as both the
 * reading and the writing one. Nothing when the request has no value area. */
void net_attr_fds(tlAttrReq *req, int fd);

/* Hands a record back to a slot of the ASF_Ctl's association unless it is the caller's
 * own (type RSCBUF_CALLER). */
void net_give_back(ASF_Ctl *ctl, int slot, rscbufctl *buf);

/* The record a transport's receive fills: the caller's (*place) or, when *place is
 * null, the one in the association's normal-receive slot, taken out (*from_slot set).
 * Null when the slot is empty. net_recv_back puts a record taken from the slot back
 * after a failed receive and answers -1; the caller's own record stays the caller's. */
rscbufctl *net_recv_take(ASF_Ctl *ctl, rscbufctl **place, int *from_slot);
int net_recv_back(ASF_Ctl *ctl, rscbufctl *rec, int from_slot);

/* Buffers of an association. */
int net_buffer_setup(tlnetcb *nb, Assocctl *a, ASF_Ctl *ctl);
int net_deallocate(tlnetcb *nb, ASF_Ctl *ctl);
int shm_buffer_setup(tlnetcb *nb, Assocctl *a, ASF_Ctl *ctl);
int shm_deallocate(tlnetcb *nb, ASF_Ctl *ctl);
/* The shared-memory transport's send area of a connection (null when it has none). */
uint8_t *net_sm_get_buf(void *smstate);
/* Reset a buffer to its data area: p = buff + p_offset, size = lbuff - p_offset. */
void net_buffer_reset(rscbufctl *b);

/* The buffered read file of the association layer. */
typedef struct asf_fbuf {
    char *buf;
    int32_t size;               /* 4096 */
    int32_t pos;                /* -1: nothing loaded */
    uint8_t flag;               /* the last character read */
    int32_t mode;
    int fd;
    int32_t fill;               /* bytes loaded (0 at opening) */
} asf_fbuf;

#define ASF_FBUFSIZE 4096

int asf_fopen(const char *path, const char *mode, int perm);
int asf_fclose(int fd, int mode);
int asf_rewind(int fd);
long asf_fread(void *buffer, size_t size, size_t count, int fd);
asf_fbuf *asf_opfbuf(const char *path, const char *mode, int perm);

/* Host and user helpers. */
int getCurUser(char *name, size_t size);
int islocalhost(const char *text, ASF_Ctl *ctl);
int scan_for_at(const char *text, int *err);
int isstrdigit(const char *text);

/* Trace output on standard output. */
void net_dump(const void *data, int offset, int count);
void net_msg(const char *text);
void net_msg_console(const char *text);
const char *net_msg_textp(int number);
void net_msg5(int number);
void net_abort(const char *file, int line, const char *text);

/* Blocks of the shared-memory transport. */
int netscb_alloc(void **place);
int netscb_cleanup(void *block);

/* Zero-copy interface. */
typedef struct ASF_ZeroCopy {
    uint8_t *addr;
    int32_t len;
} ASF_ZeroCopy;
int ASF_BufferHeader(int *place);
int ASFZeroCopySend(ASF_Ctl *ctl, ASF_ZeroCopy *req);
int ASFZeroCopyRecv(ASF_Ctl *ctl, ASF_ZeroCopy *req);

/* Entry points of a threaded build; here they do nothing. */
int net_common_data(int opt);
int asf_force_error(void);
int validate_scatter_data(void);
int check_for_valid_connect_thread(void);
int check_for_valid_thread(void);
int ASF_GetServerNameByAssocID(void);
int ASF_UpdateSqlhostsOpt(void);
int ASF_IsAliasGroup(void);
int change_netscb_owner(void);
int asf_is_mux_connection(void);

#ifdef __cplusplus
}
#endif

#endif
