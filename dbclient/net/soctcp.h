/*
 * soctcp.h - the socket transport: an association over a TCP stream socket, protocol
 * "soctcp" (number 1) of the protocol table (tlproto.def), through soctcp_opvec.
 *
 * A client connection runs connsocket once (a no-delay connect with a select-based wait,
 * and for a host name that resolved to an IPv6 address that refuses, one more attempt
 * with the host's IPv4 address), then any number of sendsocket and recvsocket calls,
 * then discsocket. The server half (lisnsocket, accpsocket) listens with a backlog of
 * 512. Time-outs are the ASF_Ctl's, in milliseconds: negative waits without limit, 0
 * does not wait, positive limits each wait. Result code 6 (ASF_AGAIN) asks for the
 * request to be repeated: nothing arrived in time, or only part of a send went out (the
 * record's p and size then describe the rest). Sends never raise SIGPIPE.
 *
 * Urgent data: soctcp_siginit makes the process the socket's owner (F_SETOWN), so that
 * out-of-band data raises SIGURG. The handler only sets a flag; the next call of this
 * transport on the armed connection (roobsocket, recvsocket, sendsocket) reads the
 * urgent byte into the association's expedited-receive record (slot 6, whose buffer is
 * byte 1 of the association's status area), throwing away the ordinary data in front
 * of it. One connection is armed at a time (the last one).
 *
 * Ownership: the socstate hangs from tlnetcb.state (meAlloc) and is freed, with the
 * association's buffers, by discsocket (net_deallocate). The row "socssl" (protocol 19)
 * has a vector of its own (sslsoc.h) that runs these functions and puts the security
 * kit's secure socket between the association and the descriptor.
 */
#ifndef QVD_DBCLIENT_NET_SOCTCP_H
#define QVD_DBCLIENT_NET_SOCTCP_H

#include "net/netcom.h"
#include "net/tl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The transport state of one socket connection. Saved as five 32-bit words in the
 * machine's order (the secure-socket pointer as 0: it means nothing in another
 * process). */
typedef struct socstate {
    int32_t fd;
    int32_t w1, w2;             /* stay 0 */
    int32_t opts;               /* listening side: the option word applied to accepts */
    void *ssl;                  /* the secure socket of protocol 19; null here */
} socstate;

#define SOC_SAVESIZE 20
#define SOC_BACKLOG 512
#define SOC_CONNECT_WAIT 20000  /* ms, when the ASF_Ctl gives no positive time-out */
#define SOC_LINGER 60           /* seconds */

/* Result codes of this transport. */
#define SOCE_SOCKET (-25574)
#define SOCE_ACCEPT (-25573)
#define SOCE_BIND (-25572)
#define SOCE_NOEXPT (-25579)
#define SOCE_CLOSED (-25582)
#define SOCE_UNREACHABLE (-908)

int initsocket(ASF_Ctl *ctl, const ASF_InitParm *req, int protonum, const char *name);
int termsocket(ASF_Ctl *ctl, const ASF_OptParm *req);
int connsocket(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl);
int lisnsocket(tlnetcb *nb, const tlConnReq *req, int mode, ASF_Ctl *ctl);
int accpsocket(tlnetcb *listener, Assocctl *newassoc, tlAcceptReq *req, ASF_Ctl *ctl);
int sendsocket(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl);
int recvsocket(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl);
int soobsocket(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl);
int roobsocket(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl);
int discsocket(tlnetcb *nb, int reason, ASF_Ctl *ctl);
int savesocket(tlnetcb *nb, OpBuf *area, ASF_Ctl *ctl);
int restsocket(tlnetcb *nb, OpBuf *area, ASF_Ctl *ctl);
int attrsocket(tlnetcb *nb, tlAttrReq *req, ASF_Ctl *ctl);
int waitsocket(tlnetcb *nb, void *arg, ASF_Ctl *ctl);
int soctcp_load_addr(tlnetcb *nb, ASF_Ctl *ctl);
int soctcp_setopts(tlnetcb *nb, int fd, int opts);
int soctcp_siginit(Assocctl *a, tlnetcb *nb);
void soctcp_sighand(int sig);
int tcpport_bind(tlnetcb *nb, int fd, ASF_Ctl *ctl);
/* 1 when the address can only be reached over IPv4 (an IPv4 one, an IPv4-mapped one or
 * an IPv4-compatible one), so that a refused connect is not tried again with the
 * host's IPv4 address. The TLI transport's connect asks the same. */
int soc_v4_only(const tladdr *a);
/* 1 when urgent data was signalled and not yet taken into the expedited record. */
int soctcp_urgent_pending(void);

#ifdef __cplusplus
}
#endif

#endif
