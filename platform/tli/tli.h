/*
 * tli.h - the Transport Layer Interface of this system, a stand-in over sockets on
 * loopback (README.md): the t_ calls the TLI transport and the IPX service advertising
 * use, on three devices:
 *   "/dev/tcp6"  TCP over IPv6 (IPv4 peers as IPv4-mapped addresses); addresses are
 *                struct sockaddr_in6;
 *   "/dev/mspx"  SPX: a connection-mode service with message boundaries; addresses are
 *                12-byte IPX addresses (network 4, node 6, socket 2, big-endian);
 *   "/dev/mipx"  IPX datagrams; the same addresses. Datagrams to socket 0x0452 reach
 *                the loopback network's SAP agent.
 * Errors: the call returns -1 and leaves the TLI error number in t_errno (TSYSERR: the
 * system error in errno). A TLI descriptor is a socket descriptor, so poll works on it.
 * The process-wide endpoint table is in tli.cpp; it has no locks: an endpoint is used by
 * one thread at a time (other threads may use other endpoints), and the signal handlers
 * of its callers only look at and read their own endpoint.
 */
#ifndef QVD_PLATFORM_TLI_H
#define QVD_PLATFORM_TLI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The TLI error number of the calling thread. */
extern __thread int t_errno;

/* TLI error numbers */
enum {
    TBADADDR = 1, TBADOPT = 2, TACCES = 3, TBADF = 4, TNOADDR = 5, TOUTSTATE = 6,
    TBADSEQ = 7, TSYSERR = 8, TLOOK = 9, TBADDATA = 10, TBUFOVFLW = 11, TFLOW = 12,
    TNODATA = 13, TNODIS = 14, TNOUDERR = 15, TBADFLAG = 16, TNOREL = 17,
    TNOTSUPPORT = 18, TSTATECHNG = 19, TNOSTRUCTYPE = 20, TQFULL = 21, TBADQLEN = 22,
    TADDRBUSY = 23
};
/* events of t_look */
enum {
    T_LISTEN = 0x01, T_CONNECT = 0x02, T_DATA = 0x04, T_EXDATA = 0x08,
    T_DISCONNECT = 0x10, T_ERROR = 0x20, T_UDERR = 0x40, T_ORDREL = 0x80
};
/* endpoint states of t_getstate and t_sync */
enum { T_UNBND = 1, T_IDLE = 2, T_OUTCON = 3, T_INCON = 4, T_DATAXFER = 5, T_OUTREL = 6, T_INREL = 7 };
/* service types */
enum { T_COTS = 1, T_COTS_ORD = 2, T_CLTS = 3 };
/* data flags */
enum { T_MORE = 0x1, T_EXPEDITED = 0x2 };
/* t_alloc structure types and fields */
enum { T_BIND = 1, T_OPTMGMT = 2, T_CALL = 3, T_DIS = 4, T_UNITDATA = 5, T_UDERROR = 6, T_INFO = 7 };
enum { T_ADDR = 0x1, T_OPT = 0x2, T_UDATA = 0x4, T_ALL = 0xffff };
/* t_optmgmt flags */
enum { T_NEGOTIATE = 0x4, T_CHECK = 0x8, T_DEFAULT = 0x10, T_SUCCESS = 0x20, T_FAILURE = 0x40 };

/* STREAMS signal request: ioctl I_SETSIG with S_INPUT raises SIGPOLL when data or a
 * disconnect arrives; 0 switches it off. */
#define I_SETSIG 0x5309
#define S_INPUT 0x0001

struct netbuf {
    unsigned int maxlen;
    unsigned int len;
    char *buf;
};

/* The protocol characteristics: seven 32-bit fields in their standard order. */
struct t_info {
    int32_t addr, options, tsdu, etsdu, connect, discon, servtype;
};

struct t_bind { struct netbuf addr; unsigned int qlen; };
struct t_call { struct netbuf addr, opt, udata; int sequence; };
struct t_discon { struct netbuf udata; int reason; int sequence; };
struct t_unitdata { struct netbuf addr, opt, udata; };
struct t_optmgmt { struct netbuf opt; int flags; };

/* One option record of t_optmgmt: header, then the 4-byte value in host order. Levels
 * and names: 0xFFFF (socket) with 4 reuse-address, 8 keep-alive, 0x80 linger
 * (seconds); 6 (TCP) with 1 no-delay. */
struct t_opthdr { uint32_t len; int32_t level; int32_t name; int32_t status; };

int t_open(const char *device, int oflag, struct t_info *info);
int t_close(int fd);
int t_bind(int fd, const struct t_bind *req, struct t_bind *ret);
int t_unbind(int fd);
void *t_alloc(int fd, int type, int fields);
int t_free(void *ptr, int type);
int t_connect(int fd, const struct t_call *snd, struct t_call *rcv);
int t_rcvconnect(int fd, struct t_call *call);
int t_listen(int fd, struct t_call *call);
int t_accept(int fd, int resfd, const struct t_call *call);
int t_look(int fd);
int t_snd(int fd, const char *buf, unsigned int nbytes, int flags);
int t_rcv(int fd, char *buf, unsigned int nbytes, int *flags);
int t_snddis(int fd, const struct t_call *call);
int t_rcvdis(int fd, struct t_discon *discon);
int t_sndrel(int fd);
int t_rcvrel(int fd);
int t_sync(int fd);
int t_getstate(int fd);
int t_optmgmt(int fd, const struct t_optmgmt *req, struct t_optmgmt *ret);
int t_sndudata(int fd, const struct t_unitdata *ud);
int t_rcvudata(int fd, struct t_unitdata *ud, int *flags);

/* The STREAMS control call on a TLI descriptor: only I_SETSIG. */
int tli_ioctl(int fd, int request, int arg);

/* The loopback IPX network (README.md): its network number and its one node. */
#define TLI_IPX_NETWORK 0x0000007Fu
extern const unsigned char tli_ipx_node[6];
#define TLI_SAP_SOCKET 0x0452

#ifdef __cplusplus
}
#endif

#endif
