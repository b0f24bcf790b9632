/*
 * sl.h - the session header (sl.cpp): six bytes in front of the connect messages, and
 * of every message on a connection that carries headers.
 *
 *   offset 0  int16 length  whole message, header included (data + 6); read sign-extended
 *          2  byte  type    1 connect, 2 accepted, 3 refused, 6 data, 10 connect over a
 *                           shared connection, 11/12 its accept/refusal, 13 try later
 *          3  byte  id      multiplex id, or the protocol level with bit 7 "headers and
 *                           multiplexing" on connect messages
 *          4  int16 word    0 from the requesting side; a responder's buffer size
 *
 * The header of a text-form connect request travels as "sq" and the six-bit coding of
 * the six bytes (10 characters). The reader collects a header across as many pieces as
 * the transport delivers.
 */
#ifndef QVD_DBCLIENT_NET_SL_H
#define QVD_DBCLIENT_NET_SL_H

#include <stdint.h>

#include "net/netcom.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_HDRLEN 6
#define SL_HDRTEXTLEN 10
#define SL_MSGMAX 2056        /* longest connect message, header included */
#define SL_RESPMIN 16         /* shorter connect answers follow the old-style rules */
#define SLE_PROTO (-25595)    /* session protocol violated */

enum {
    SL_CONNECT = 1, SL_ACCEPT = 2, SL_REFUSE = 3, SL_DATA = 6, SL_OLDACCEPT = 8,
    SL_OLDREFUSE = 9, SL_MUXCONNECT = 10, SL_MUXACCEPT = 11, SL_MUXREFUSE = 12, SL_LATER = 13
};

/* A header being collected or written: got counts the raw bytes collected (0-6). */
typedef struct SlHdr {
    uint32_t got;
    uint8_t raw[SL_HDRLEN];
    int32_t length;
    uint8_t type;
    uint8_t id;
    int32_t word;
} SlHdr;

/* Writes the header into the SL_HDRLEN bytes before *data: -1 when fewer than 6 bytes
 * lie between start and *data; else moves *data back 6 and adds 6 to *len. The length
 * written is *len after the addition. */
int slHdrPut(uint8_t *start, uint8_t **data, int32_t *len, int type, int id, int word);
/* The text form of a header: "sq" and 8 six-bit characters into out (10 bytes). */
int slHdrText(const uint8_t raw[SL_HDRLEN], char out[SL_HDRTEXTLEN]);
/* Takes header bytes from *data (advancing it and reducing *len): 0 when the six are
 * collected, -1 when more are needed. */
int slHdrGet(SlHdr *h, const uint8_t **data, int32_t *len);
/* Checks a complete connect-response header and answers the connect result it means:
 * 0 accepted, 7 refused, 10 multiplexing refused, 128 try later; SLE_PROTO for a length
 * below SL_RESPMIN or above SL_MSGMAX, or a type no responder sends. *headers answers
 * bit 7 of the id (the connection carries headers); the id is left without it. */
int slRespCheck(SlHdr *h, int *headers);


/* ---- The session layer of an association (slsqi.cpp) ------------------------------
 *
 * One SlCommon per transport connection, shared by every association multiplexed on
 * it (multiplex id 0 owns the connection, 1-63 are further associations); it is a
 * meAlloc block made by the first connect and freed when its last user leaves
 * (slSQIdiscon) or when a refused connect is disconnected. The slCS lies in the second
 * part of the association's sqlCS (asfcs.cpp) and is zeroed with it.
 *
 * Single-threaded: the locks and conditions named here are the base's empty primitives,
 * and the requesting side never waits for the receive side of a shared connection: a
 * data message addressed to another association stays in the receive buffer, and the
 * receive answers 6 (repeat) until that association has taken it. */

#define SL_MAXMUX 64
#define SLE_NOSLOT (-25567)      /* a buffer slot could not be taken or given back */
#define SLE_NOCONN (-27001)      /* no connect response: the connection closed or failed */
#define SLE_NOCHAN (-27003)      /* receive side not held, or a receive channel without buffer */
#define SLE_STATE (-25598)       /* disconnect in a state that does not allow it */
#define SLE_STEP (-25557)        /* a connect step in an unexpected state; save area full */

/* slCS.flags */
#define SLF_HEADERS 0x1          /* every message carries the session header */
#define SLF_MUX 0x2              /* the connection is multiplexed */
#define SLF_REQ 0x4              /* made by a connect request (requesting side) */

/* Session states. */
enum {
    SLS_LISTEN = 1, SLS_CONNECT = 10, SLS_SENDREQ = 11, SLS_RECVRESP = 12, SLS_DONE = 13,
    SLS_OPEN = 20, SLS_RELEASING = 40, SLS_CLOSED = 50, SLS_SAVED = 60, SLS_RESTORING = 61,
    SLS_FAILED = 100
};

/* One direction of a connection: its lock, the header being written or read, the
 * buffer (receive channel: the connection's receive buffer) and its owner. */
typedef struct SlChannel {
    int32_t lock;
    SlHdr hdr;
    rscbufctl *buf;
    Assocctl *owner;
    Assocctl *prev_owner;
} SlChannel;

enum { SL_CH_SEND = 0, SL_CH_RECV = 1, SL_CH_XSEND = 2, SL_CH_XRECV = 3 };

typedef struct SlCommon {
    uint32_t level;              /* level in use: min(own, the responder's); 0 below 60 */
    uint32_t peer_level;         /* the level the responder announced */
    int32_t users;               /* associations on the connection, 1 at creation */
    int32_t ctl;                 /* lock "slcommon_ctl" over users, assoc and status */
    Assocctl *assoc[SL_MAXMUX];  /* the association of each multiplex id */
    uint8_t status[SL_MAXMUX];   /* 0 idle, 1 waiting for the receive side, 2 failed */
    char *peer;                  /* owned copy of the peer's host|service|protocol */
    int32_t addr_kind;
    int32_t word;
    SlChannel ch[4];             /* send, receive, expedited send, expedited receive */
} SlCommon;

/* The connect exchange in progress: the request being sent and the response slot. */
typedef struct SlConnStep {
    rscbufctl *reqbuf;           /* the request (p, size) */
    uint32_t sent;               /* request bytes already sent */
    int32_t kind;                /* 0x100 text form, 0x200 binary form */
    rscbufctl **respslot;        /* the caller's response-descriptor slot */
    int32_t oldkind;             /* old-style answer kind 1, 2 or 4 */
} SlConnStep;

typedef struct slCS {
    int32_t state;
    SlConnStep step;
    int32_t cond;                /* the "sl_mux_recv" condition */
    rscbufctl deliver;           /* what slSQIrecv hands to its caller */
    SlCommon *common;
    int32_t mux_id;
    uint8_t flags;               /* SLF_* */
    uint8_t sendhdr;             /* 1 while a sent header waits for the rest of its data */
} slCS;

#define SL_KIND_TEXT 0x100
#define SL_KIND_BINARY 0x200

/* The session part of an association, or null when it has no sqlCS. */
slCS *slCSof(Assocctl *a);

int slSQIinit(void);
int slSQIterm(void);
/* Starts and completes (synchronously) a connect: kind = form word | old-style answer
 * kind; treq the transport connect arguments; mux 1 when the server entry asks for
 * multiplexing; request the connect message (p, size); *resp receives a meAlloc'd
 * response descriptor whose body follows it (null for a 6-byte answer), freed by the
 * caller with meFree; share an association whose connection this one may share. 0 on
 * acceptance, else -1 with asfcode 7, 10, 128 or a failure. */
int slSQIreq(ASF_Ctl *ctl, int kind, const tlConnReq *treq, int mux, int level,
             rscbufctl *request, rscbufctl **resp, Assocctl *share);
int slSQIsend(ASF_Ctl *ctl, rscbufctl *buf);
int slSQIrecv(ASF_Ctl *ctl, rscbufctl **out);
int slSQIdiscon(ASF_Ctl *ctl, int kind, rscbufctl *relbuf);
int slSQIresync(ASF_Ctl *ctl);
/* Attribute 9: value[0] = &users of the connection, value[1] = &flags of the session. */
int slSQIattrib(ASF_Ctl *ctl, int code, void **value);
int slSQIsave(ASF_Ctl *ctl, OpBuf *area);
int slSQIrestore(ASF_Ctl *ctl, OpBuf *area);
int new_mux_id(Assocctl *a);

#ifdef __cplusplus
}
#endif

#endif
