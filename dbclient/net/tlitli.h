/*
 * tlitli.h - the TLI transport: an association over a TLI endpoint, rows "tlitcp"
 * (protocol 0, "/dev/tcp6") and "tlispx"/"tliipx" (protocol 5, "/dev/mspx") of the
 * protocol table, through tlitcp_opvec and tlispx_opvec. Both vectors share the
 * connection functions; they differ in their address slots. TCP addresses are socket
 * addresses (tcpaddr.h), turned into IPv6 ones (IPv4 as IPv4-mapped) for the device;
 * SPX addresses are 12-byte IPX addresses found and published by name through service
 * advertising (sap.h), kept in the tladdr behind a 49-byte service-name field.
 *
 * On SPX every normal message carries the type byte "N" in front, and an expedited
 * signal is the one-byte message "B"; the first message received decides whether the
 * peer frames its messages.
 *
 * Ownership: the tlistate hangs from tlnetcb.state (meAlloc) and is freed with the
 * association's buffers by disctli; a listening endpoint's tlipend and its call records
 * belong to it. Process-wide: the connection the "tlitcp" input signal is armed for.
 */
#ifndef QVD_DBCLIENT_NET_TLITLI_H
#define QVD_DBCLIENT_NET_TLITLI_H

#include "net/netcom.h"
#include "net/tl.h"
#include "tli.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tlipend tlipend;

/* The transport state of one TLI endpoint (44 bytes saved). */
typedef struct tlistate {
    int32_t fd;
    int32_t opts;               /* listening side: the option word applied to accepts */
    struct t_info info;         /* the endpoint's protocol characteristics */
    tlipend *pend;              /* a listening endpoint's connect indications */
    uint8_t framing;            /* 1: messages carry the type byte */
    uint8_t pad[3];
} tlistate;

#define TLI_SAVESIZE 44
#define TLI_CONNECT_WAIT 75000  /* ms, when the ASF_Ctl gives no positive time-out */
#define TLI_BINDQ 500
#define TLI_SAP_LIMIT 10000
#define TLI_NAMEFIELD 49        /* the SPX service-name field of the tladdr */

/* Result codes of this transport. */
#define TLIE_QFULL (-25571)
#define TLIE_BIND (-25572)
#define TLIE_LISTEN (-25573)
#define TLIE_OPEN (-25574)
#define TLIE_CALLREC (-25575)
#define TLIE_BINDREC (-25576)
#define TLIE_STATE (-25579)
#define TLIE_CLOSED (-25582)
#define TLIE_OTHER (-25583)
#define TLIE_UNREACHABLE (-908)

int inittli(ASF_Ctl *ctl, const ASF_InitParm *req, int protonum, const char *name);
int termtli(ASF_Ctl *ctl, const ASF_OptParm *req);
int conntli(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl);
int lisntli(tlnetcb *nb, const tlConnReq *req, int mode, ASF_Ctl *ctl);
int accptli(tlnetcb *listener, Assocctl *newassoc, tlAcceptReq *req, ASF_Ctl *ctl);
int sendtli(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl);
int recvtli(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl);
int soobtli(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl);
int roobtli(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl);
int disctli(tlnetcb *nb, int reason, ASF_Ctl *ctl);
int savetli(tlnetcb *nb, OpBuf *area, ASF_Ctl *ctl);
int resttli(tlnetcb *nb, OpBuf *area, ASF_Ctl *ctl);
int attrtli(tlnetcb *nb, tlAttrReq *req, ASF_Ctl *ctl);
int waittli(tlnetcb *nb, void *arg, ASF_Ctl *ctl);

int tlitcp_setopts(tlnetcb *nb, int fd, int opts);
int tlitcp_siginit(Assocctl *a, tlnetcb *nb);
void tlitcp_sighand(int sig);
int tlispxcons2tladdr(const char *text, tladdr *out, ASF_Ctl *ctl, tlnetcb *nb, int retry);
int tlispxtladdr2cons(const tladdr *addr, tlAddrDesc **place, tlnetcb *nb, ASF_Ctl *ctl);
int tlispx_setopts(tlnetcb *nb, int fd, int opts);
int tlispx_siginit(Assocctl *a, tlnetcb *nb);
void tladdr2ipxaddr(const tladdr *addr, unsigned char *buf);
void ipxaddr2tladdr(const unsigned char *buf, tladdr *addr);

#ifdef __cplusplus
}
#endif

#endif
