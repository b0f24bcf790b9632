/*
 * tl.h - the transport layer: the protocol table, the operation vector every transport
 * fills, the transport block and address record, and the fourteen entry points the
 * session layer calls (tl.cpp).
 *
 * Which transport serves a connection is decided by the last field of the connection
 * text ("host|service|protocol"): the protocol name is looked up in the protocol table
 * (tlproto.def, in table order, ended by a zero row), and the row gives the protocol
 * number, the device or kind text and the functions that open, listen, restore and
 * translate addresses. Once a connection is open, the transport's whole operation
 * vector is copied into the association's tlCS and every further request goes through
 * that copy.
 *
 * Each transport lives in a file of its own and defines its vector (soctcp_opvec, ...).
 * A transport that is not built yet is stood in for by tlnone.h's vector, whose every
 * slot answers TLE_NOTSUPP ("not supported by this transport").
 *
 * Ownership: the tlCS (and the tlnetcb inside it) is a meAlloc block of the association,
 * made by tlCSalloc and freed by tlCSfree (asfcs.cpp); the transport's per-connection
 * state hangs from tlnetcb.state and belongs to the transport. The protocol-table
 * record of the process-wide block is made by tlInit and freed by tlTerm.
 *
 * Every function returns 0 for success and -1 for failure after storing the result
 * code, and usually the system error, in the caller's ASF_Ctl (driver_error,
 * netcom.h). Result code 6 (ASF_AGAIN) is not an error: repeat the request.
 */
#ifndef QVD_DBCLIENT_NET_TL_H
#define QVD_DBCLIENT_NET_TL_H

#include <stdint.h>

#include "net/asf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the transport layer. */
#define TLE_NOASSOC (-25546)    /* no valid association, or it has no tlCS */
#define TLE_NOPROTO (-25507)    /* protocol not in the table */
#define TLE_NOLIST (-25563)     /* an initialisation request lists no protocol */
#define TLE_NOVEC (-25503)      /* no operation vector for the protocol number */
#define TLE_NOTSUPP (-25592)    /* operation not supported by this transport */
#define TLE_SYSCALL (-25580)    /* a system call on the descriptor failed */
#define TLE_NOTLOCAL (-25591)   /* no host field, or the host is not this machine */
#define TLE_NOMEM (-406)

/* Protocol numbers. */
enum {
    TL_TLITCP = 0, TL_SOCTCP = 1, TL_SPX = 5, TL_PIPE = 9, TL_SHM = 10, TL_STRPIPE = 12,
    TL_RSV17 = 17, TL_SOCSSL = 19
};

#define TL_SPXBUF 534           /* data buffers of the SPX protocols */
#define TL_DEFBUF 4096          /* data buffers when the sqlhosts entry gives none */
#define TL_SAVEREC 28           /* bytes of the transport save record */
#define TL_ADDRSIZE 280

/* tlCS.state */
enum {
    TLS_FAILED = 1, TLS_LISTENING = 2, TLS_CONNECTING = 3, TLS_ACCEPTING = 4, TLS_OPEN = 6,
    TLS_DISCONNECTED = 7, TLS_SAVED = 8, TLS_RESTORING = 9
};

/* tlCS.flags */
#define TLCS_LISTEN1 0x1
#define TLCS_CONNECT 0x2
#define TLCS_FAILED 0x4
#define TLCS_SAVEDISC 0x8
#define TLCS_LISTEN 0x10

/* tlnetcb.flags */
#define TLN_CONNECTED 0x1
#define TLN_ACCEPTED 0x2
#define TLN_SHUTDOWN 0x20
#define TLN_LISTENING 0x40
#define TLN_NODELAY 0x80
#define TLN_URGARMED 0x100

/* tlnetcb.sockopts */
#define TLO_KEEPALIVE 0x4
#define TLO_LINGER 0x8
#define TLO_NODELAY 0x10

/* Reason words of the disc slot. */
#define TLD_KEEPFD 0x100        /* the connection was saved for another process */
#define TLD_STOPLISTEN 0x200
#define TLD_NOW 0x8000          /* close at once, without an orderly shutdown */

/* The transport address record (280 bytes). The internet protocols use the address,
 * port (a 16-bit value in network order), family (2 IPv4, 26 IPv6) and scope; the
 * stream-pipe transport keeps a NUL-terminated rendezvous path in place of all four. */
typedef struct tladdr {
    uint8_t tlihdr[12];         /* the TLI transport's header */
    union {
        struct {
            uint8_t addr[16];   /* 4 bytes for IPv4 */
            uint32_t port;
            uint16_t family;
            uint16_t pad;
            uint32_t scope;
        } in;
        char path[TL_ADDRSIZE - 12];
    } u;
} tladdr;

/* An address descriptor: a kind word and, for kind 1, the connection text. */
typedef struct tlAddrDesc {
    int32_t kind;
    char *text;                 /* host|service|protocol */
} tlAddrDesc;

/* Connect and listen requests: the address descriptor and the options of the server's
 * sqlhosts entry. */
typedef struct tlConnReq {
    tlAddrDesc addr;
    int32_t keepalive;          /* not 0 unless the entry's k option is 0 */
    int32_t bufsize;            /* the entry's b option; 0 when absent */
} tlConnReq;

/* Accept request: the listening side's entry options and, out, the peer's connection
 * text (made by the vector's tladdr2cons; the caller frees desc->text and desc). */
typedef struct tlAcceptReq {
    tlAddrDesc *peer;
    int32_t keepalive;
    int32_t bufsize;
} tlAcceptReq;

/* Attribute request: kind 1 clears value and never reaches the transport; 257 does
 * nothing; every other kind goes to the vector's attr slot. */
typedef struct tlAttrReq {
    int32_t kind;
    void *value;
} tlAttrReq;

#define TL_ATTR_CLEAR 1
#define TL_ATTR_NONE 257

/* The operation vector of a transport: 22 slots, empty ones null. The init slot gets the
 * association layer's init parameters and the term slot its terminate parameters. */
struct net_opvec_t {
    int (*init)(ASF_Ctl *ctl, const ASF_InitParm *req, int protonum, const char *protoname);
    int (*term)(ASF_Ctl *ctl, const ASF_OptParm *req);
    int (*conn)(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl);
    int (*lisn)(tlnetcb *nb, const tlConnReq *req, int mode, ASF_Ctl *ctl);
    int (*accp)(tlnetcb *listener, Assocctl *newassoc, tlAcceptReq *req, ASF_Ctl *ctl);
    int (*send)(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl);
    /* *place null: the transport takes the association's registered receive buffer */
    int (*recv)(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl);
    int (*soob)(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl);
    int (*roob)(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl);
    int (*disc)(tlnetcb *nb, int reason, ASF_Ctl *ctl);
    int (*save)(tlnetcb *nb, OpBuf *area, ASF_Ctl *ctl);
    int (*rest)(tlnetcb *nb, OpBuf *area, ASF_Ctl *ctl);
    int (*attr)(tlnetcb *nb, tlAttrReq *req, ASF_Ctl *ctl);
    int (*wait)(tlnetcb *nb, void *arg, ASF_Ctl *ctl);
    int (*cons2tladdr)(const char *text, tladdr *out, ASF_Ctl *ctl, tlnetcb *nb, int retry);
    int (*tladdr2cons)(const tladdr *addr, tlAddrDesc **place, tlnetcb *nb, ASF_Ctl *ctl);
    int (*load_addr)(tlnetcb *nb, ASF_Ctl *ctl);
    int (*tladdr2sockaddr)(const tladdr *addr, void *sockaddr);
    int (*sockaddr2tladdr)(const void *sockaddr, tladdr *out, int family);
    int (*setopts)(tlnetcb *nb, int fd, int opts);
    int (*siginit)(Assocctl *a, tlnetcb *nb);
    int (*port_bind)(tlnetcb *nb, int fd, ASF_Ctl *ctl);
};

/* The transport block every transport function works on; it lies inside the tlCS. */
struct tlnetcb {
    uint32_t flags;             /* TLN_* */
    net_opvec_t opvec;          /* loaded by load_operation_vector */
    void *state;                /* the transport's per-connection state; first word fd */
    int32_t protonum;
    const char *protoname;      /* from the table row */
    const char *device;         /* from the table row */
    uint32_t sockopts;          /* TLO_* */
    int32_t bufsize;            /* data buffers of the connection */
    uint8_t pipeflags;
    tladdr remote;              /* accepting side: a copy of the listening address */
    tladdr local;               /* accepting side: the peer's address */
    int32_t fdflags;            /* status flags saved by do_non_blocking */
};

/* The transport layer's control structure of an association (zeroed at allocation). */
struct tlCS {
    uint32_t flags;             /* TLCS_* */
    int32_t state;              /* TLS_* */
    int32_t protoidx;           /* row of the protocol table */
    int32_t word;
    tlnetcb netcb;
    int32_t bufsize;            /* copy of the buffer size set by tlRestore */
    int32_t nrcvexpt;           /* expedited receptions */
};

/* The address-family record the network rows point to. */
typedef struct tlfamily_t {
    int32_t family;             /* 2 */
    const char *name;           /* "internet" */
    int32_t w[3];
} tlfamily_t;

extern const tlfamily_t internet;

/* One row of the protocol table. */
typedef struct tlproto_t {
    const char *name;
    int32_t number;
    const tlfamily_t *family;   /* internet, or null for the local protocols */
    const char *device;
    int (*init)(ASF_Ctl *, const ASF_InitParm *, int, const char *);
    int (*term)(ASF_Ctl *, const ASF_OptParm *);
    int (*conn)(tlnetcb *, const tlConnReq *, ASF_Ctl *);
    int (*lisn)(tlnetcb *, const tlConnReq *, int, ASF_Ctl *);
    int (*rest)(tlnetcb *, OpBuf *, ASF_Ctl *);
    int (*cons2tladdr)(const char *, tladdr *, ASF_Ctl *, tlnetcb *, int);
    int (*tladdr2cons)(const tladdr *, tlAddrDesc **, tlnetcb *, ASF_Ctl *);
} tlproto_t;

extern tlproto_t *tlprototab;

/* The vectors of the transports, each defined by its transport's file. */
extern const net_opvec_t soctcp_opvec;
extern const net_opvec_t socssl_opvec;
extern const net_opvec_t sslsoc_opvec;   /* the row "socssl": sslsoc.h */
extern const net_opvec_t tlitcp_opvec;
extern const net_opvec_t tlispx_opvec;
extern const net_opvec_t strpipe_opvec;
extern const net_opvec_t shm_opvec;
extern const net_opvec_t pipe_opvec;
extern const net_opvec_t rsv17_opvec;

/* Entry points. */
int tlInit(ASF_Ctl *ctl, const ASF_InitParm *req);
int tlTerm(ASF_Ctl *ctl, const ASF_OptParm *req);
int tlConnect(ASF_Ctl *ctl, const tlConnReq *req);
int tlListen(ASF_Ctl *ctl, const tlConnReq *req, int mode);
int tlAccept(ASF_Ctl *ctl, Assocctl *newassoc, tlAcceptReq *req);
int tlSend(ASF_Ctl *ctl, rscbufctl *buf);
int tlRecv(ASF_Ctl *ctl, rscbufctl **place);
int tlSndexpt(ASF_Ctl *ctl, rscbufctl *buf);
int tlRcvexpt(ASF_Ctl *ctl, rscbufctl **place);
int tlWait(ASF_Ctl *ctl, void *arg);
int tlAttrib(ASF_Ctl *ctl, tlAttrReq *req);
int tlSave(ASF_Ctl *ctl, OpBuf *area);
int tlRestore(ASF_Ctl *ctl, OpBuf *area);
int tlDiscon(ASF_Ctl *ctl, int reason);

int get_protocol_tab(tlproto_t **out);
int load_operation_vector(tlnetcb *nb);
int net_get_np(void);
/* The row of a protocol name (case-sensitive; "sqlmux" is never a row), or -1. */
int tl_find_protocol(const char *name);
/* The row named by the last '|'-field of a connection text, or -1. */
int tl_protocol_of_text(const char *text);

/* Test seam: a vector that load_operation_vector answers for a protocol number in place
 * of the built one (null restores it); the number's table row then calls the vector's
 * init, term, conn, lisn, rest, cons2tladdr and tladdr2cons. */
int tl_set_test_vector(int protonum, const net_opvec_t *vec);

#ifdef __cplusplus
}
#endif

#endif
