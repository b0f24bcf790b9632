/*
 * rfcconn.h - the table of open remote-call connections, and the state of the
 * remote-call layer that its parts share.
 *
 * Every open TCP connection is one row of Rfc_conns, filed under the peer's address text
 * and indexed twice: Rfc_conntbl maps an address text to its row number, Rfc_porttbl a
 * port text to the tab-separated list of the filed addresses with that port, so that an
 * address equal to a filed one (rfcaddr.h) finds its row even when written in another
 * form (10.0.0.1:1200 finds h:1200:10.0.0.1).
 *
 * Beside the table: Rfc_activemask, every socket the event loop watches (connections,
 * the UDP socket, the listen socket while listening, the daemon's socket), and
 * Rfc_connmask, the connection sockets alone. Only add_sock and remove_sock change
 * Rfc_activemask; with listener threads on they go through rfc_sock_thr_hook, which
 * changes it under the thread module's lock and wakes the thread of the slice.
 *
 * Main thread only, but for Rfc_activemask (read by the listener threads).
 */
#ifndef QVD_ACC_RFCCONN_H
#define QVD_ACC_RFCCONN_H

#include <netinet/in.h>
#include <stdint.h>

#include "acc/rfcaddr.h"
#include "util/htbl.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Descriptor sets for descriptors 0 .. 4095, laid out as the kernel lays out fd_set
 * words (bit d of word d / 64), so that one can be handed to select with nfds up to
 * RFC_FDSET_SIZE. 512 bytes. Descriptors outside the range are never members. */
#define RFC_FDSET_SIZE 4096
#define RFC_FDSET_WORDBITS (8 * (int)sizeof(unsigned long))
typedef struct RFC_FDSET {
    unsigned long bits[RFC_FDSET_SIZE / (8 * sizeof(unsigned long))];
} RFC_FDSET;

static inline void rfc_fdset_zero(RFC_FDSET *s)
{
    for (unsigned i = 0; i < sizeof s->bits / sizeof s->bits[0]; i++)
        s->bits[i] = 0;
}
static inline int rfc_fdset_isset(const RFC_FDSET *s, int fd)
{
    return fd >= 0 && fd < RFC_FDSET_SIZE &&
           ((s->bits[fd / RFC_FDSET_WORDBITS] >> (fd % RFC_FDSET_WORDBITS)) & 1UL) != 0;
}
/* 1, or 0 for a descriptor outside 0 .. 4095 (nothing changed). */
static inline int rfc_fdset_set(RFC_FDSET *s, int fd)
{
    if (fd < 0 || fd >= RFC_FDSET_SIZE)
        return 0;
    s->bits[fd / RFC_FDSET_WORDBITS] |= 1UL << (fd % RFC_FDSET_WORDBITS);
    return 1;
}
static inline int rfc_fdset_clr(RFC_FDSET *s, int fd)
{
    if (fd < 0 || fd >= RFC_FDSET_SIZE)
        return 0;
    s->bits[fd / RFC_FDSET_WORDBITS] &= ~(1UL << (fd % RFC_FDSET_WORDBITS));
    return 1;
}

/* Events told to a connection's callback. */
#define RFC_EV_CONNECTED "connected" /* a peer connected to us, or the daemon's socket */
#define RFC_EV_LOST "lost"           /* the connection was closed */
#define RFC_EV_DROPPED "dropped"     /* replaced under an equal address, or writing blocked */

/* A connection callback: (cb_data, address text, event text) -> 0 to refuse. The idle
 * time-out callback has the same shape (data, time-out text, idle text). */
typedef int (*RFC_CALLBACK)(void *cb_data, const char *address, const char *event);

/* States of a row's reader (the frame input reads and advances them). */
typedef enum RFC_READ_STATE {
    RFC_RS_HEADER = 0,      /* expecting the 15-byte header of a new message */
    RFC_RS_PART_HEADER = 1, /* part of the header has arrived; the row holds it */
    RFC_RS_BODY = 2,        /* header complete and checked; the body is read */
    RFC_RS_PART_BODY = 3,   /* part of the body has arrived; the row holds it */
    RFC_RS_COMPLETE = 4,    /* message complete, dispatched */
    RFC_RS_FAILED = 5       /* reading failed */
} RFC_READ_STATE;

/* One row of the connection table, in the array Rfc_conns (a block of Rfc_mtx). A row is
 * free when address is empty. A filed row's address is entered in both indexes, its
 * socket is in Rfc_activemask and Rfc_connmask, and buffer is a block of Rfc_mtx
 * exactly when expected_length > 0. Rows are numbered from 1. */
typedef struct RFC_CONN {
    char address[RFC_ADDR_SIZE]; /* the peer's address text; "" marks a free row */
    int32_t socket;              /* the connection's TCP socket */
    void *cb_data;               /* handed to callback */
    RFC_CALLBACK callback;       /* may be null */
    int64_t last_ping;           /* seconds (Rfc_now): when filed, and at each sweep ping */
    int64_t last_progress;       /* seconds: when bytes of a partial message last came */
    int32_t state;               /* RFC_READ_STATE */
    int32_t expected_length;     /* bytes of a partial message still to come; 0: none */
    int32_t bytes_read;          /* bytes of the partial message in buffer */
    char *buffer;                /* the partial message, a block of Rfc_mtx */
    int32_t capacity;            /* bytes buffer holds, grown as the message arrives */
    uint32_t serial;             /* this connection's number, never given to another (from 1) */
} RFC_CONN;

/* State of the remote-call layer, one place for all its files. */
extern MTXID Rfc_mtx;          /* the RFC module's context; MTXID_BAD until made */
extern HTBL *Rfc_conntbl;      /* address text -> row number (intptr_t); in Rfc_mtx */
extern HTBL *Rfc_porttbl;      /* port text -> tab-separated address list; own context */
extern RFC_CONN *Rfc_conns;    /* the rows */
extern int Rfc_conn_capacity;  /* rows in Rfc_conns */
extern int Rfc_conn_count;     /* filed rows */
extern RFC_FDSET Rfc_activemask; /* sockets the event loop watches */
extern RFC_FDSET Rfc_connmask;   /* the TCP connection sockets alone */
extern int Rfc_list_sock;      /* TCP listen socket, -1 until made */
extern int Rfc_msgsock;        /* UDP socket, -1 until made */
extern int Rfc_daemon_sock;    /* handed over by the engine-start daemon, -1: none */
extern int Rfc_listening;      /* 1 while the engine listens */
/* With listener threads on: sets (on 1) or clears a socket's bit of Rfc_activemask under
 * the threads' lock and wakes the slice's thread; null while threads are off. */
extern int (*rfc_sock_thr_hook)(int socket, int on);

/* Opens Rfc_mtx when it is not open (6529, 0) and makes Rfc_conntbl, Rfc_porttbl and
 * Rfc_addrtbl (assertion when a table cannot be made). 1. */
int rfc_init_tables(void);
/* Gives the table max_connections free rows (below 1: 0); 6529, 0 without memory. */
int rfc_alloc_conn_table(int max_connections);
/* Row n (1 .. capacity), or null outside. */
RFC_CONN *rfc_conn_row(int n);

/* Files a connection under address. A free row must exist (callers grow the table when
 * the count equals the capacity). A connection filed under an equal address is told
 * "dropped" (0 from it: 0, the old one stays) and closed as lost. Failures: 6511, 6520,
 * 6502 (bad address), 6530 (socket outside 0 .. 4095); 0. */
int rfc_new_conn(const char *address, int socket, RFC_CALLBACK callback, void *cb_data);
/* rfc_new_conn for a connection a peer opened to us: the announced address replaces a
 * live connection filed under an equal address only when it matches peer, the socket
 * address the connection really comes from (one of the announced IP parts, or, for a
 * peer on this host, any local one). A mismatch pushes 6503 with the address and
 * answers 0, the live connection untouched; the caller closes the new socket. */
int rfc_new_accepted_conn(const char *address, int socket, RFC_CALLBACK callback,
                          void *cb_data, const struct sockaddr_in *peer);
int Rfc_free_conn(const char *address);   /* 1, also when nothing is filed */
int rfc_close_connection(RFC_CONN *row);  /* closed as lost; the callback's answer */
int Rfc_free_all_conns(void);             /* listen socket, every row, UDP socket; 1 */
int Rfc_connected(const char *address);   /* 1 when filed under an equal address */
/* The serial number of the connection filed under an equal address, 0 when none. A
 * connection made again under the same address has another number, so a holder of the
 * number learns that the connection it knew has closed. */
uint32_t Rfc_conn_serial(const char *address);
int fetch_connection(const char *address); /* row number, 0 when none */
int insert_connection(const char *address, int row);
int delete_connection(const char *address);
int find_addr_in_list(const char *address, char *list, char **match);
const char *findAddr(int socket);         /* null when none; for messages */
/* Grows the table; 6519, 6531, 6529. The rows may move: re-take row pointers after it. */
int rfc_alloc_conn(void);
/* Clears a row without closing its socket: frees a partial message, empties the address
 * (the count drops when it was filed) and takes the socket out of both descriptor sets.
 * For rows whose address is no longer filed; does not touch the indexes. */
void rfc_clear_row(RFC_CONN *row);
int rfc_do_callback(const char *address, RFC_CALLBACK callback, void *cb_data,
                    const char *event);
int add_sock(int socket);    /* 1; 0 outside 0 .. 4095 */
int remove_sock(int socket); /* 1; 0 outside 0 .. 4095 */
int Rfc_shutdown(void);      /* closes the UDP socket only; 1 */

#ifdef __cplusplus
}
#endif

#endif
