/*
 * cmacc.h - the accepting side of the network layers as a server process uses it
 * (cmacc.cpp): listen on a server's sqlhosts entry, accept one connection, read the
 * client's connect request, check the user, answer, and hand the connected descriptor
 * to the server for the byte stream that follows.
 *
 * The layers underneath: the session layer's accepting half (slacc.h) collects the
 * connect request in its three header forms within the connect time-out, the
 * presentation layer's accepting half (placc.h) reads its text or binary body and
 * writes the response, and the transport layer (tl.h, soctcp) listens and accepts.
 *
 * A typical server loop:
 *
 *     cmAccSetPasswordCheck(my_check, my_state);
 *     CmAccListener *l;  cmAccListen("demo_tcp", nullptr, nullptr, &l, &err);
 *     for (;;) {
 *         poll on cmAccListenerFd(l) ...;
 *         CmAccConn *c;
 *         if (cmAccAccept(l, 0, &c, &err) != 0) continue;      // main thread
 *         if (cmAccReadRequest(c, 5000, &err) != 0) { cmAccFree(c); continue; }
 *         const CmAccRequest *r = cmAccRequestOf(c);          // any thread from here
 *         if (r->authstatus != 0 || full) cmAccAnswer(c, r->authstatus or -27009 ...);
 *         else if (cmAccAnswer(c, 0, 0, 0, nullptr) == 0) fd = cmAccTakeFd(c);
 *         cmAccFree(c);
 *     }
 *
 * Threads: cmAccListen, cmAccAccept and cmAccClose use the transport layer and must be
 * called from one thread; cmAccReadRequest, cmAccAnswer, cmAccTakeFd and cmAccFree touch
 * only their own connection and may run on any thread, one connection per thread. The
 * password check runs on the thread that reads the request, so it must be safe to call
 * from several threads at once; install it before the first accept.
 *
 * Passwords: the connect request's password is handed to the password check once and
 * wiped (explicit_bzero) as soon as the check answers; it is never kept in the record,
 * never logged, and never reaches the server in any other way.
 *
 * Errors: every function answers 0 or -1; on -1 *err (when given) holds the status:
 * -406 memory, -408 a malformed request, -27001 no complete request within the
 * time-out (a client that sends nothing or trickles bytes), -25595 a request longer
 * than the session header allows or with bytes past its end, -25582 the client closed
 * the connection before its request was complete, -25555 server not in sqlhosts,
 * -25572 the address cannot be bound, and the transport's codes.
 */
#ifndef QVD_DBCLIENT_NET_CMACC_H
#define QVD_DBCLIENT_NET_CMACC_H

#include <stddef.h>
#include <stdint.h>

#include "net/asf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Refusal statuses of the identity check. */
#define CMACC_NO_USER (-951)        /* unknown user */
#define CMACC_BAD_PASSWORD (-952)   /* wrong password */
#define CMACC_UNTRUSTED (-956)      /* not trusted from this host */
#define CMACC_TIMEOUT (-27001)      /* no complete connect request in time */
#define CMACC_DEFAULT_TIMEOUT 10000 /* ms, when the caller gives none (<= 0) */
#define CMACC_LATER 128             /* answer status: the client tries again later */

/* The password check a server installs: user name, the password's bytes (null and 0
 * when the request carries none), the user kind of the request (1 name and password),
 * the peer's numeric address and whether it is a loopback address. Answers 0 to admit
 * the user or a refusal status (CMACC_NO_USER, CMACC_BAD_PASSWORD, CMACC_UNTRUSTED).
 * The password bytes are valid only during the call. */
typedef int (*CmAccPasswordCheck)(void *arg, const char *user, const uint8_t *password,
                                  size_t pwlen, int32_t userkind, const char *peer,
                                  int peer_loopback);

/* Installs the check (null puts back the built-in one). The built-in check has no user
 * store: a user without a password is admitted only from a loopback address (else
 * CMACC_UNTRUSTED), and a password is refused with CMACC_BAD_PASSWORD. */
void cmAccSetPasswordCheck(CmAccPasswordCheck check, void *arg);

/* What the client's connect request said. Texts are owned by the connection record
 * (null when the request had none) and live until cmAccFree. */
typedef struct CmAccRequest {
    int32_t form;           /* 1 binary body (100, 101 ...), 0 text body ("zodaver ...") */
    int32_t header;         /* 0 none, 1 the binary session header, 2 its text form */
    int32_t mux_asked;      /* bit 7 of the header id: headers and multiplexing asked */
    int32_t headers;        /* 1 when later messages carry session headers; always 0:
                               this side does not grant them */
    int32_t level;          /* the client's protocol level (61 from this system) */
    char *service;          /* "zodaver" */
    char *version;          /* "9.350" */
    char *caller;           /* the caller word, may be empty */
    char *iface;            /* "sqli" */
    int32_t vernum;         /* 316 */
    int32_t userkind;       /* 1 name and password (also without a password) */
    char *user;
    int32_t has_password;   /* 1 when the request carried a non-empty password */
    int32_t reqtype;        /* 6 "-p", 2 "-d<db>", 11 "-X<db>", ...; 0 when none */
    int32_t reqflags;
    char *server;           /* server name of the request */
    char *database;         /* database of a type-2 or type-11 request, or null */
    char *opt[4];           /* the further option texts */
    int32_t floatfmt;       /* 0 "IEEEM", 16 another format, 1 none named */
    int32_t nenv;           /* environment pairs, in request order */
    char **envnames;
    char **envvalues;
    int32_t pid;            /* -1 when the request carried no process item */
    char *host;             /* the client's host, terminal and directory items */
    char *tty;
    char *cwd;
    int32_t uid, gid;       /* -1 when absent */
    char peer[64];          /* numeric address of the peer, e.g. "127.0.0.1" */
    int32_t peer_loopback;  /* 1 for 127.0.0.0/8, ::1, ::ffff:127.x */
    int32_t authstatus;     /* 0 admitted, or the identity check's refusal status */
} CmAccRequest;

typedef struct CmAccListener CmAccListener;
typedef struct CmAccConn CmAccConn;

/* Listens for server: its sqlhosts entry (TESSARONSQLHOSTS, else
 * $TESSARONDIR/etc/sqlhosts) gives host, service and protocol ("soctcp"). With server
 * null, host and port name the address directly (host "*" is every address; port "0"
 * a free port). */
int cmAccListen(const char *server, const char *host, const char *port, CmAccListener **out,
                int *err);
/* The listening descriptor (for poll) and the bound address, e.g. "127.0.0.1", 9088. */
int cmAccListenerFd(const CmAccListener *l);
int cmAccListenerAddr(const CmAccListener *l, char *host, size_t hostlen, int *port);
/* Stops listening and frees the listener. Connections accepted from it stay usable. */
void cmAccClose(CmAccListener *l);

/* Accepts one connection: waits up to wait_ms for one (-1 without limit, 0 not at all:
 * -27001 when none is there). A connection that went away before it was taken fails
 * with -25573; the listener serves on. */
int cmAccAccept(CmAccListener *l, int wait_ms, CmAccConn **out, int *err);
/* Reads the connect request within timeout_ms for the whole request (<= 0: the
 * default), fills the record and runs the identity check (authstatus). A failure
 * closes the connection; the record stays until cmAccFree. */
int cmAccReadRequest(CmAccConn *c, int timeout_ms, int *err);

/* A connection over a stream socket that is already connected to the client (a program
 * started by the pipe transport feeds its standard input and output through one), as if
 * accepted on server's listener: then cmAccReadRequest and the rest. peer is the numeric
 * address the identity check sees for the client (a loopback address for a process of
 * this machine). The descriptor becomes the connection's; cmAccFree closes it unless it
 * was taken. */
int cmAccAdoptFd(int fd, const char *server, const char *peer, CmAccConn **out, int *err);
/* Accepts and reads in one call. */
int cmAccAcceptRequest(CmAccListener *l, int wait_ms, int timeout_ms, CmAccConn **out,
                       int *err);
const CmAccRequest *cmAccRequestOf(const CmAccConn *c);

/* Answers the request: status 0 accepts (refused with authstatus instead when the
 * identity check refused the user), a negative status refuses with it (-951, -952,
 * -956, -27009 the server is busy ...); CMACC_LATER asks the client to try later. isam
 * and warn are the answer's second and third values, detail the text of its detail entry
 * (null: "user@peer" for -951, -952 and -956, else none). After a refusal the connection
 * is closed; the close may wait, up to the transport's linger time, for a client that
 * does not take the answer, so answer on the session's own thread. */
int cmAccAnswer(CmAccConn *c, int32_t status, int32_t isam, int32_t warn, const char *detail,
                int *err);
/* A connection with support modules answers in two steps. cmAccBind, after the request
 * was read, sends the preliminary answer (an accepting session header and a body of tag
 * 110 without answer item); the modules' accepting handshake then runs on the
 * descriptor (cmAccFd: the record's descriptor while it holds one, else -1), and
 * cmAccAnswer gives the final answer: tag 111, the refusal word (1 refused, 0 accepted)
 * and the body as above, as the connection's first data message, through the out path
 * installed with cmAccSetOutPath (the chain's: it must send all n bytes, 0 or -1), or
 * plainly without one. After a bind the final answer accepts or refuses (CMACC_LATER is
 * -25563); a refused client has up to 3 s to read it and close before the connection is
 * closed from here. */
int cmAccBind(CmAccConn *c, int *err);
int cmAccFd(const CmAccConn *c);
typedef int (*CmAccOutPath)(void *arg, const uint8_t *p, size_t n);
void cmAccSetOutPath(CmAccConn *c, CmAccOutPath out, void *arg);
/* After an accepting answer: the connected descriptor, which now belongs to the caller
 * (the byte stream of requests and replies follows on it, without session headers);
 * -1 when there is none. */
int cmAccTakeFd(CmAccConn *c);
/* Frees the record and closes the connection unless its descriptor was taken. */
void cmAccFree(CmAccConn *c);

/* A connection of the secure transport (protocol socssl): the request is read and the
 * answer written through its secure socket, and after an accepting answer the caller
 * takes the connection as a stream (its secure socket with it) instead of the bare
 * descriptor. cmAccSecure answers 1 for such a connection. cmAccStreamRead reads what
 * has arrived without waiting: the count, 0 at the end, -2 when nothing has arrived yet
 * (wait on cmAccStreamFd; the secure socket is asked first since it may hold bytes), -1
 * on failure. cmAccStreamWrite writes all of p (0 or -1). cmAccStreamClose ends the
 * connection and frees the stream. One thread per stream. */
typedef struct CmAccStream CmAccStream;
int cmAccSecure(const CmAccConn *c);
int cmAccTakeStream(CmAccConn *c, CmAccStream **out);
int cmAccStreamFd(const CmAccStream *s);
int cmAccStreamRead(CmAccStream *s, void *buf, int n);
int cmAccStreamWrite(CmAccStream *s, const void *p, int n, int wait_ms);
void cmAccStreamClose(CmAccStream *s);

/* The identity checks of the accepting connection manager. The verify block: the
 * request's user block (its password is wiped once checked), the peer's numeric
 * address, the listener's authentication kind (0 none, 1 the password check,
 * 0x01000000 decided per server entry, which is the password check here), the server
 * entry's security byte and the request's service word; out, the user's ids (-1: the
 * check gives none) and name (meAlloc'd, the caller frees it). */
typedef struct CmVerify {
    UserBlock *user;
    const char *peer;
    int32_t authkind;
    uint8_t security;
    const char *service;
    int32_t uid, gid;
    char *name;
} CmVerify;

/* Checks the user of a connect request: 0, or -1 with asfcode ASF_IDCHECK (8), the
 * refusal status in oserr and, for -951, -952 and -956, "user@peer" in errstr. A user
 * block without a name is refused as an unknown user. */
int cmConVerf(ASF_Ctl *ctl, CmVerify *v);
/* The check by authentication kind: 0 admits without ids; 1 needs user kind 1 and the
 * password check (chkInternet mode 1), and marks the user block verified (bit 1 of w1);
 * any other kind is refused with -25561. 0 or the refusal status. */
int chkAuth(ASF_Ctl *ctl, UserBlock *user, const char *peer, int32_t authkind,
            uint8_t *security, int32_t *uid, int32_t *gid, char **name, const char *service);
/* Runs the installed password check (mode 1; mode 0 only names the user) with the
 * user's name and password and the peer: its status, or -406 when the name cannot be
 * copied. */
int chkInternet(UserBlock *user, const char *peer, uint8_t security, const char *service,
                int mode, int32_t *uid, int32_t *gid, char **name);

/* ---- Through the association layer (ASF_Call) -----------------------------------
 *
 * Listen (type 1): u.listen.addr names the server (addrkind 3: "name" or "//name"; 1: a
 * connection text "host|port|soctcp"); the listener goes to the listening queue. An
 * indication (type 4, or 22 then 21) runs on the listener (ctl->ascid) with the
 * listener's control block's time-out: it accepts a connection into a new accepted
 * association (u.ind.assoc) in the pending state, reads its request into the
 * association's blocks (alCS bparms, req, env; peer.pd with the peer's numeric address
 * as its host) and checks the user; a refused user answers ASF_IDCHECK (8) with the
 * status in oserr, and the association stays for the refusal. A response (type 5) on the
 * accepted association: u.resp.code 0 accepts, 7 refuses; u.resp.cm[0] may point to a
 * CmAccResp with the status, ISAM code, warning word and detail text. A refusal ends
 * the association. Verify (type 20) runs the check an entry left to it.
 *
 * The transport of these associations is ended by a refusal, by cmAccTakeAssocFd (an
 * accepted association: the descriptor goes to the caller) and by cmAccStopListen (a
 * listener); a release or abort afterwards frees the association's blocks. */
typedef struct CmAccResp {
    int32_t status;
    int32_t isam;
    int32_t warn;
    const char *detail;
} CmAccResp;

int cmListen(ASF_Ctl *ctl, ASF_ListenParm *p);
int cmConInd(ASF_Ctl *ctl, ASF_IndParm *p);
int cmConInd_accp(ASF_Ctl *ctl, ASF_IndParm *p);
int cmConInd_recv(ASF_Ctl *ctl, ASF_IndParm *p);
int cmIndDone(ASF_Ctl *ctl, Assocctl *newassoc);
int cmConRes(ASF_Ctl *ctl, ASF_RespParm *p);
int cmAccTakeAssocFd(ASF_Ctl *ctl);
int cmAccStopListen(ASF_Ctl *ctl);

/* The services of request types 1, 4, 22, 21, 5 and 20 (asfSvcTab). */
int cmAccSvcListen(ASF_Ctl *ctl, alCS *a, ASF_Request *req);
int cmAccSvcInd(ASF_Ctl *ctl, alCS *a, ASF_Request *req);
int cmAccSvcIndAccp(ASF_Ctl *ctl, alCS *a, ASF_Request *req);
int cmAccSvcIndRecv(ASF_Ctl *ctl, alCS *a, ASF_Request *req);
int cmAccSvcRes(ASF_Ctl *ctl, alCS *a, ASF_Request *req);
int cmAccSvcVerf(ASF_Ctl *ctl, alCS *a, ASF_Request *req);

#ifdef __cplusplus
}
#endif

#endif
