/*
 * rfcio.h - moving remote-call frames over sockets.
 *
 * Reading: Rfc_read (exact counts with waits), the per-connection reader that takes one
 * RFC_MSG off a TCP connection across as many event-loop passes as its bytes need (the
 * RFC_READ_STATE of each row), UDP datagrams, and the RFC_ADDRESS_MSG. Writing: the
 * address announcement, and frames over the peer's TCP connection or, without one, as a
 * UDP datagram.
 *
 * Shared read buffer: one block of Rfc_mtx (at least RFC_RBUF_MIN + 1 bytes), grown to a
 * message's length + 16 and never shrunk. A message that arrives in parts keeps the
 * block that holds its part in its row, and a fresh shared block is taken; when the
 * message is complete the row's block becomes the shared one again.
 *
 * Every receive and send is non-blocking (MSG_DONTWAIT) whatever the socket's mode, and
 * waits between tries are bounded (30 tries of at most 1000 ms), so a peer that stalls
 * in the middle of a frame cannot hold the engine. Sends use MSG_NOSIGNAL: a vanished
 * peer is a failed write, never SIGPIPE.
 *
 * Main thread only.
 */
#ifndef QVD_ACC_RFCIO_H
#define QVD_ACC_RFCIO_H

#include <netinet/in.h>

#include "acc/rfcconn.h"
#include "acc/rfcmsg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RFC_RBUF_MIN 2048     /* the shared read buffer's first size */
/* A frame's buffer grows with the bytes that have come, never to what its header
 * claims at once: by at least RFC_FRAME_GROWTH bytes (or doubling) when full. */
#define RFC_FRAME_GROWTH 65536
/* The bytes of one frame read in one pass of the loop while they keep coming: past
 * them the other connections get their turn. */
#define RFC_PASS_READ_MAX (4 * 1024 * 1024)
/* Bytes all connections together may hold in unfinished frames; a connection whose
 * frame would pass it is closed (6505). One frame of any allowed length fits. */
#define RFC_UNFINISHED_MAX (256 * 1024 * 1024)
#define RFC_READ_RETRIES 30   /* would-block tries before giving up */
#define RFC_RETRY_WAIT_MS 1000
#define RFC_ADDR_WAIT_MS 10000 /* an accepted peer announces itself within this */
/* Room on the stack for a frame's header and envelope; a longer one is made apart. */
#define RFC_HEAD_ROOM 1024
#define RFC_WRITE_PARTS 4 /* parts of one frame sent together */

/* Rfc_read modes */
#define RFC_READ_SERVE 0 /* answer what has arrived when the socket would block */
#define RFC_READ_WAIT 1  /* wait for the rest */

/* Size bytes into buffer: size when all arrived; mode 0: the bytes so far when the
 * socket would block; peer closed: 0 (mode 1) or -2 (mode 0); -1 on other failures
 * (6538 for a receive error). A size of 0 or less answers 0. */
int Rfc_read(int socket, char *buffer, int size, int mode);

int rfc_read_cmsg(RFC_CONN *row);     /* 1: the loop may go on; 0: it must end */
int rfc_read_continue(RFC_CONN *row, char **buffer);
void rfc_save_incomplete_msg(RFC_CONN *row, char *buffer, int expected, int bytes_read);
void rfc_clear_rcv_queue(RFC_CONN *row);
/* Makes *holder at least max(minimum, needed) + 1 bytes (a new block when null, a
 * larger one only when needed exceeds minimum); *size its usable size. 0 after 6529. */
int rfc_bufresize(char **holder, int *size, int minimum, int needed);
/* The shared read buffer (made on first use; 0 after 6529). */
int rfc_rbuf_init(void);
char *rfc_rbuf(void);
int rfc_rbuf_size(void);
/* Bytes held in unfinished frames of all connections now. */
int64_t rfc_unfinished_bytes(void);

/* Dispatches the frame of length bytes that lies in the shared buffer, NUL behind it
 * (rfc_recv_msg, in place): while it is served the buffer is the frame's and a read
 * takes another; the larger of the two is the shared buffer after. */
int rfc_recv_rbuf_msg(RFC_CONN *row, int length, int *bad, const struct sockaddr_in *from);
/* One UDP datagram from Rfc_msgsock into the shared buffer: 1 with *frame, *length and,
 * when from is not null, the datagram's source; *bad set (1) when nothing was read or it
 * is not an RFC frame. 0 after 6541. */
int rfc_read_msg(int socket, char **frame, int *length, int *bad, struct sockaddr_in *from);
/* The peer's RFC_ADDRESS_MSG within 10 s; *address lies in the shared buffer until the
 * next read. 0 after 6536, 6537, 6540, 6506; also 0 (no entry) when the peer closed.
 * Announced addresses of RFC_ADDR_SIZE characters or more are refused with 6502. */
int rfc_read_addr(int socket, char **address);

/* An announcement read as its bytes arrive, the state kept between passes of the
 * event loop (one per accepted connection that has not announced itself yet). */
typedef struct RFC_ADDR_READ {
    char bytes[RFC_ADDRESS_HEADERLEN + RFC_ADDRESS_MAXLEN + 1];
    int32_t have; /* bytes so far */
    int32_t want; /* the whole announcement's length once its header is read; 0 before */
} RFC_ADDR_READ;
/* Reads what has arrived without waiting, never past the announcement's end (a frame
 * behind it stays in the socket). 1 when it is complete, *address then in ar->bytes;
 * 0 when more is to come; -1 when the connection is to be closed: the peer closed (no
 * entry), a header that is no announcement (6506), an address of RFC_ADDR_SIZE
 * characters or more (6502), a failed read (6540). */
int rfc_read_addr_some(int socket, RFC_ADDR_READ *ar, char **address);
int rfc_write_our_addr(int socket);   /* 1; 0 after 6551 */

/* Builds a frame and sends it; flag nonzero for replies, pings and one-way requests.
 * "broadcast" is refused (6532). The sequence number a two-way request took is
 * rfc_last_sequence() afterwards. */
int rfc_send_msg(const char *destination, const char *text, long number, const char *kind,
                 const char *protocol, const char *data, int data_length, int sequence,
                 int flag);
int rfc_write_msg(const char *destination, const char *frame, int length, int flag);
/* The way to a destination: a filed connection's socket (*is_tcp 1, *to null) or
 * Rfc_msgsock and the resolved address (*is_tcp 0). 0 when there is none. */
int rfc_rfcad2sockad(const char *destination, struct sockaddr_in **to, int *socket,
                     int *is_tcp);
int rfc_write(int socket, const char *bytes, int length, RFC_CONN *row, int flag);

#ifdef __cplusplus
}
#endif

#endif
