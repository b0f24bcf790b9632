// The socket transport: connect, listen, accept, send and receive over a TCP socket,
// urgent data, save and restore.
#include "net/soctcp.h"

#include "base/tcb.h"
#include "net/oshost.h"
#include "net/tcpaddr.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* The connection the urgent-data signal is armed for, and the handler's flag. */
Assocctl *soc_armed_assoc;
// Set together with soc_armed_assoc by soctcp_siginit and cleared by discsocket before the
// connection's state goes. soc_take_urgent follows this pointer, so a disconnect that left it
// standing would lead the next call into released memory.
tlnetcb *soc_armed_nb;
// Stored from a signal handler and read by ordinary code, hence volatile and sig_atomic_t; a wider
// or plain type could be torn or cached across the signal.
volatile sig_atomic_t soc_urgent;

// A null control block and one without state both give null, so callers need a single test before
// they use the descriptor.
socstate *soc_state(tlnetcb *nb)
{
    return nb == nullptr ? nullptr : static_cast<socstate *>(nb->state);
}

// Gives -1 so that callers can report and leave in one statement. The system error is passed by
// value, so it is read before driver_error runs and can change errno.
int soc_fail(ASF_Ctl *ctl, int code, int oserr)
{
    driver_error(ctl, code, oserr);
    return -1;
}

// A negative descriptor is skipped, which lets the failure path of lisnsocket run before a socket
// exists.
void soc_close(int fd)
{
    if (fd >= 0)
        close(fd); /* not repeated on EINTR: the descriptor is gone either way */
}

/* Takes signalled urgent data into the armed association's expedited-receive record:
 * the out-of-band byte, once the ordinary data in front of it is read and thrown away. */
void soc_take_urgent()
{
    if (!soc_urgent)
        return;
    // The flag is cleared before the reading starts. A SIGURG that comes during the loop sets it
    // again and the next call makes another pass; clearing it afterwards would lose that signal.
    soc_urgent = 0;
    Assocctl *a = soc_armed_assoc;
    socstate *st = soc_state(soc_armed_nb);
    rscbufctl *rec = nullptr;
    if (a == nullptr || st == nullptr || bufStateGet(a, nullptr) < 0 ||
        bufGet(a, BUF_RECV | BUF_EXPT, &rec) != 0)
        return;
    // Each pass asks for the urgent byte first. If it would block, one buffer of ordinary data is
    // read and dropped and the byte is asked for again. The loop ends when the byte is in, when
    // the stream closes or fails, or when no ordinary data is left. MSG_DONTWAIT on both reads
    // keeps it from sleeping.
    for (;;) {
        ssize_t n;
        errno = 0;
        do
            n = recv(st->fd, rec->buff, 1, MSG_OOB | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n == 1) {
            rec->p = rec->buff;
            rec->size = 1;
            break;
        }
        if (n < 0 && errno != EWOULDBLOCK && errno != EAGAIN) {
            rec->size = 1;
            break;
        }
        if (n == 0)
            break;
        /* The urgent byte is not at the head of the stream yet. */
        do
            n = recv(st->fd, rec->buff, size_t(rec->lbuff), MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            break;
    }
    // The record goes back under the slot it was taken from, however the loop ended; roobsocket
    // looks for it in that same slot.
    bufReg(a, BUF_RECV | BUF_EXPT, rec);
}

/* The secure layer of protocol 19 (the security kit) is not part of this build. */
bool soc_plain(const tlnetcb *nb)
{
    // Connect, listen and restore test this before they create or adopt a descriptor, so a refused
    // protocol leaves none to close.
    return nb->protonum != TL_SOCSSL;
}

// SOCK_CLOEXEC is set in the same call as the creation, so another thread that forks and runs a
// program in between can't pass the descriptor on. A failure is reported here; callers just return
// -1 and must not report it again.
int soc_new_socket(int os_family, ASF_Ctl *ctl)
{
    int fd;
    do
        fd = socket(os_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        driver_error(ctl, SOCE_SOCKET, errno);
    return fd;
}

} // namespace

extern "C" {

/* Both socket rows load the same functions; the protocol number tells them apart. */
#define SOC_VECTOR                                                                       \
    {                                                                                    \
        initsocket, termsocket, connsocket, lisnsocket, accpsocket, sendsocket,          \
        recvsocket, soobsocket, roobsocket, discsocket, savesocket, restsocket,          \
        attrsocket, waitsocket, tcpcons2tladdr, tcptladdr2cons, soctcp_load_addr,        \
        tladdr2sockaddr, sockaddr2tladdr, soctcp_setopts, soctcp_siginit, tcpport_bind,  \
    }
// The entries are assigned by position, so the order in SOC_VECTOR must follow the members of
// net_opvec_t. Adding or moving a member there means changing the macro too.
const net_opvec_t soctcp_opvec = SOC_VECTOR;
const net_opvec_t socssl_opvec = SOC_VECTOR;

// Works on the stored family and address bytes alone, without a lookup. connsocket uses the answer
// to decide whether a second attempt makes sense.
int soc_v4_only(const tladdr *a)
{
    if (a->u.in.family == TQZ_AF_INET)
        return 1;
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static const uint8_t zeros[12] = {};
    if (memcmp(a->u.in.addr, mapped, 12) == 0)
        return 1;
    /* IPv4-compatible: the first 96 bits zero and the last 32 above 1. */
    if (memcmp(a->u.in.addr, zeros, 12) == 0) {
        // Joins the last four bytes, highest first: 0, 0, 1, 2 give 258. The casts come before the
        // shifts because a byte of 128 or more shifted left by 24 doesn't fit a signed int.
        uint32_t last = (uint32_t(a->u.in.addr[12]) << 24) | (uint32_t(a->u.in.addr[13]) << 16) |
                        (uint32_t(a->u.in.addr[14]) << 8) | a->u.in.addr[15];
        // With 96 zero bits in front, 0 and 1 are the IPv6 unspecified and loopback addresses,
        // which are real IPv6 ones and so return 0; 258 returns 1.
        return last > 1 ? 1 : 0;
    }
    return 0;
}

// This transport keeps no library-wide resources, so start and end just succeed; they exist to
// fill their places in the vector.
int initsocket(ASF_Ctl *, const ASF_InitParm *, int, const char *)
{
    return 0;
}

int termsocket(ASF_Ctl *, const ASF_OptParm *)
{
    return 0;
}

// Makes at most two attempts, each with a freshly resolved address and a new socket. The state is
// attached to nb as the last step, so the failure paths close the descriptor and leave nb->state
// as it was.
int connsocket(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl)
{
    // soobsocket tests this flag and sends urgent data only where it is set.
    nb->flags |= TLN_CONNECTED;
    // Must come before the first call through nb->opvec, which is the address conversion inside
    // the loop.
    if (load_operation_vector(nb) != 0)
        return soc_fail(ctl, TLE_NOVEC, 0);
    if (!soc_plain(nb))
        return soc_fail(ctl, TLE_NOTSUPP, 0);
    int retry = 0;
    int fd = -1;
    for (;;) {
        // A request size of 0 selects TL_DEFBUF. It is assigned on each pass, so a second attempt
        // starts from the request's value again.
        nb->bufsize = req->bufsize != 0 ? req->bufsize : TL_DEFBUF;
        if (net_request_addr(nb, req, ctl, retry) != 0)
            return -1;
        // The family comes from the address net_request_addr has just stored and may differ on the
        // second pass, so the address structures are allocated and sized inside the loop.
        const int family = nb->remote.u.in.family;
        struct sockaddr *sa = alloc_sockaddr_af(family);
        struct sockaddr *wild = alloc_sockaddr_af(family);
        if (sa == nullptr || wild == nullptr) {
            free_sockaddr(sa);
            free_sockaddr(wild);
            return soc_fail(ctl, TLE_NOMEM, ENOMEM);
        }
        nb->opvec.tladdr2sockaddr(&nb->remote, sa);
        socklen_t salen = socklen_t(getsockaddrsize_af(family));
        fd = soc_new_socket(sa->sa_family, ctl);
        if (fd < 0) {
            free_sockaddr(sa);
            free_sockaddr(wild);
            return -1;
        }
        // The local address is recorded as the wildcard with port 0. No bind is done; the kernel
        // picks the real address and port when it connects.
        init_sockaddr(wild, tqz_af_from_os(sa->sa_family), 1, 0, int(salen));
        nb->opvec.sockaddr2tladdr(wild, &nb->local, tqz_af_from_os(sa->sa_family));
        free_sockaddr(wild);
        // Without non-blocking mode connect could sleep for the kernel's own limit and the
        // time-out below would have no effect. do_blocking undoes this after the loop.
        if (do_non_blocking(nb, fd, ctl) != 0) {
            free_sockaddr(sa);
            soc_close(fd);
            return -1;
        }
        int r;
        // An interrupted connect goes on in the kernel, so the repeated call can answer EALREADY.
        // That is why EALREADY counts as "in progress" below.
        do
            r = connect(fd, sa, salen);
        while (r < 0 && errno == EINTR);
        free_sockaddr(sa);
        bool connected = r == 0;
        int err = errno;
        if (!connected && (err == EINPROGRESS || err == EALREADY)) {
            // A time-out of 5000 waits 5 seconds; 0 and negative values both wait
            // SOC_CONNECT_WAIT. The limit holds for each attempt, so two attempts can take twice
            // as long.
            int limit = ctl->timeout > 0 ? ctl->timeout : SOC_CONNECT_WAIT;
            errno = 0;
            int w = bsd_select_poll(fd, 0, limit, NET_WRITE);
            struct sockaddr_storage peer;
            socklen_t pl = sizeof peer;
            // A socket becomes writable when its connect fails as well as when it succeeds.
            // getpeername works only on a connected socket, so it tells the two apart.
            if (w > 0 && getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl) == 0) {
                connected = true;
            } else {
                int soerr = 0;
                socklen_t sl = sizeof soerr;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
                // A wait that ran out is reported as ETIMEDOUT. Otherwise the socket's pending
                // error is the real cause, and errno serves only when there is none.
                err = w == 0 ? ETIMEDOUT : soerr != 0 ? soerr : errno;
            }
        }
        if (connected)
            break;
        soc_close(fd);
        // An IPv4 target has no other address form to fall back on, so its first failure is final.
        // For an IPv6 target the first failure sets retry, which asks net_request_addr for the
        // alternative; the second failure ends here with the error of that last attempt.
        if (retry || soc_v4_only(&nb->remote))
            return soc_fail(ctl, SOCE_UNREACHABLE, err);
        retry = 1;
    }
    // Sends and receives with a negative time-out pass no MSG_DONTWAIT and count on the descriptor
    // itself to block.
    if (do_blocking(nb, fd, ctl) != 0) {
        soc_close(fd);
        return -1;
    }
    nb->opvec.setopts(nb, fd, net_setoptions(req->keepalive));
    auto *st = static_cast<socstate *>(meAlloc(nullptr, sizeof(socstate)));
    if (st == nullptr) {
        soc_close(fd);
        return soc_fail(ctl, TLE_NOMEM, ENOMEM);
    }
    if (net_buffer_setup(nb, ctl->ascid, ctl) != 0) {
        meFree(nullptr, st);
        soc_close(fd);
        return -1;
    }
    st->fd = fd;
    nb->state = st;
    return 0;
}

// Builds the listening socket in the order options, bind, listen, and attaches the state only at
// the end. Every failure after the state is allocated goes through the local fail helper.
int lisnsocket(tlnetcb *nb, const tlConnReq *req, int mode, ASF_Ctl *ctl)
{
    /* A renewed listen (mode 2) keeps the listening socket as it is. */
    if (mode != 0)
        return 0;
    nb->flags |= TLN_LISTENING;
    auto *st = static_cast<socstate *>(meAlloc(nullptr, sizeof(socstate)));
    if (st == nullptr)
        return soc_fail(ctl, TLE_NOMEM, ENOMEM);
    // Closes and frees but doesn't report, so the error has to be raised before it is called. Pass
    // -1 while there is no socket yet.
    auto fail = [&](int fd) {
        soc_close(fd);
        meFree(nullptr, st);
        return -1;
    };
    if (load_operation_vector(nb) != 0) {
        driver_error(ctl, TLE_NOVEC, 0);
        return fail(-1);
    }
    if (!soc_plain(nb)) {
        driver_error(ctl, TLE_NOTSUPP, 0);
        return fail(-1);
    }
    nb->bufsize = req->bufsize != 0 ? req->bufsize : TL_DEFBUF;
    if (req->addr.kind != 1) {
        driver_error(ctl, TLE_NOTLOCAL, 0);
        return fail(-1);
    }
    if (net_request_addr(nb, req, ctl, 0) != 0)
        return fail(-1);
    // For a wildcard listen the family is the host's, not that of the resolved address, but the
    // port still comes from nb->remote. net_request_addr therefore has to run first in both cases.
    const bool wildcard = net_listen_wildcard(req) != 0;
    const int family = wildcard ? tqz_getOSAFFamily() : nb->remote.u.in.family;
    struct sockaddr *sa = alloc_sockaddr_af(family);
    if (sa == nullptr) {
        driver_error(ctl, TLE_NOMEM, ENOMEM);
        return fail(-1);
    }
    socklen_t salen = socklen_t(getsockaddrsize_af(family));
    if (wildcard)
        init_sockaddr(sa, family, 1, int(nb->remote.u.in.port), int(salen));
    else
        nb->opvec.tladdr2sockaddr(&nb->remote, sa);
    int fd = soc_new_socket(sa->sa_family, ctl);
    if (fd < 0) {
        free_sockaddr(sa);
        return fail(-1);
    }
    int opts = net_setoptions(req->keepalive);
    // Options go on before bind because SO_REUSEADDR has no effect on a bind already done. It lets
    // a restarted server take its port while old connections are still in TIME_WAIT.
    nb->opvec.setopts(nb, fd, opts);
    int r = bind(fd, sa, salen);
    // Saved at once, since freeing the address may change errno.
    int err = errno;
    free_sockaddr(sa);
    if (r != 0) {
        driver_error(ctl, SOCE_BIND, err);
        return fail(fd);
    }
    listen(fd, SOC_BACKLOG);
    st->fd = fd;
    // Kept for accpsocket, which applies the same option word to each accepted connection.
    st->opts = opts;
    nb->state = st;
    return 0;
}

// The new association must already own a control block, and that block's vector must be loaded,
// because it is called here without load_operation_vector. The listener is only read.
int accpsocket(tlnetcb *listener, Assocctl *newassoc, tlAcceptReq *req, ASF_Ctl *ctl)
{
    socstate *lst = soc_state(listener);
    if (lst == nullptr || newassoc == nullptr || newassoc->tlcs == nullptr)
        return soc_fail(ctl, TLE_NOASSOC, 0);
    tlnetcb *nb = &newassoc->tlcs->netcb;
    struct sockaddr_storage peer{};
    // accept4 reads this as the room available and overwrites it with the length used; the storage
    // type is large enough for either address family.
    socklen_t pl = sizeof peer;
    int fd;
    do
        fd = accept4(lst->fd, reinterpret_cast<sockaddr *>(&peer), &pl, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return soc_fail(ctl, SOCE_ACCEPT, errno);
    nb->opvec.sockaddr2tladdr(&peer, &nb->local, tqz_af_from_os(peer.ss_family));
    if (net_peer_text(nb, req, ctl) != 0) {
        soc_close(fd);
        return -1;
    }
    nb->flags |= TLN_ACCEPTED;
    // The options are applied to the new descriptor with the listener's word, and nb->sockopts of
    // the new connection then shows which ones took effect.
    nb->opvec.setopts(nb, fd, lst->opts);
    auto *st = static_cast<socstate *>(meAlloc(nullptr, sizeof(socstate)));
    if (st == nullptr) {
        soc_close(fd);
        return soc_fail(ctl, TLE_NOMEM, ENOMEM);
    }
    if (net_buffer_setup(nb, newassoc, ctl) != 0) {
        // The clean-up below can overwrite errno, so the cause is kept for the report.
        int e = errno;
        meFree(nullptr, st);
        soc_close(fd);
        return soc_fail(ctl, TLE_NOMEM, e);
    }
    st->fd = fd;
    nb->state = st;
    return 0;
}

// Sends the record from p until size reaches 0, then gives it back. The record is also given back
// on errors after the first checks. The exception is ASF_AGAIN raised in the loop: the caller
// keeps the record and repeats the request with it.
int sendsocket(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl)
{
    socstate *st = soc_state(nb);
    if (st == nullptr || buf == nullptr)
        return soc_fail(ctl, TLE_NOASSOC, 0);
    soc_take_urgent();
    const int slot = BUF_SEND | BUF_NORMAL;
    int w = net_io_wait(nb, st->fd, ctl, NET_WRITE_EXCEPT, bsd_select_poll);
    if (w <= 0) {
        net_give_back(ctl, slot, buf);
        return -1;
    }
    /* With a time-out no send blocks: what does not go out within it is left for a
     * repeated request. */
    const int flags = MSG_NOSIGNAL | (ctl->timeout >= 0 ? MSG_DONTWAIT : 0);
    while (buf->size > 0) {
        ssize_t n;
        errno = 0;
        do
            n = send(st->fd, buf->p, size_t(buf->size), flags);
        while (n < 0 && errno == EINTR);
        // w is still positive from the first wait. With a time-out of 0 no new wait is made, so
        // control reaches ASF_AGAIN. With a positive one, a wait above 0 tries again, 0 ends in
        // ASF_AGAIN and a negative result gives the record back.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (ctl->timeout > 0 &&
                (w = net_io_wait(nb, st->fd, ctl, NET_WRITE_EXCEPT, bsd_select_poll)) > 0)
                continue;
            if (w < 0) {
                net_give_back(ctl, slot, buf);
                return -1;
            }
            driver_error(ctl, ASF_AGAIN, 0);
            return -1;
        }
        if (n < 0) {
            driver_error(ctl, TLE_SYSCALL, errno);
            net_give_back(ctl, slot, buf);
            return -1;
        }
        // If 600 of 1000 bytes go out, p moves on by 600 and size becomes 400, which is just what
        // a repeated request has to send.
        buf->p += n;
        buf->size -= int32_t(n);
    }
    net_give_back(ctl, slot, buf);
    return 0;
}

// Takes a record, fills it and puts it in *place. On failure the record returns to the slot it
// came from, which is why from_slot is carried to the end.
int recvsocket(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl)
{
    socstate *st = soc_state(nb);
    if (st == nullptr || place == nullptr)
        return soc_fail(ctl, TLE_NOASSOC, 0);
    int from_slot;
    rscbufctl *rec = net_recv_take(ctl, place, &from_slot);
    if (rec == nullptr)
        return soc_fail(ctl, TLE_NOASSOC, 0);
    soc_take_urgent();
    /* An answer that comes at once is taken without sleeping for it; "only look"
     * (a time-out of 0) looks once, below. */
    errno = EAGAIN;
    // When the spin is skipped, -1 with errno preset to EAGAIN leads to the wait below. Without
    // the preset, an old errno value could pass for a receive error.
    ssize_t n = ctl->timeout != 0 ? net_spin_recv(st->fd, rec->buff, size_t(rec->lbuff), 0) : -1;
    if (n < 0 && errno == EAGAIN) {
        if (net_io_wait(nb, st->fd, ctl, NET_READ_EXCEPT, bsd_select_poll) <= 0)
            return net_recv_back(ctl, rec, from_slot);
        // A signal may have come during the wait. Handling it before the next recv means the
        // ordinary bytes in front of the urgent one are dropped and not delivered.
        soc_take_urgent();
        errno = 0;
        // The urgent step may have emptied a socket the wait found readable, so with a time-out
        // the read must not block; it then ends in ASF_AGAIN.
        do
            n = recv(st->fd, rec->buff, size_t(rec->lbuff), ctl->timeout >= 0 ? MSG_DONTWAIT : 0);
        while (n < 0 && errno == EINTR);
    }
    rec->p = rec->buff;
    if (n > 0) {
        rec->size = int32_t(n);
        *place = rec;
        return 0;
    }
    rec->size = 0;
    // Zero bytes is the peer's orderly close and ECONNRESET an abrupt one; both are SOCE_CLOSED to
    // the caller. Just an empty socket asks for a repeat.
    if (n == 0)
        driver_error(ctl, SOCE_CLOSED, errno);
    else if (errno == EAGAIN || errno == EWOULDBLOCK)
        driver_error(ctl, ASF_AGAIN, 0);
    else if (errno == ECONNRESET)
        driver_error(ctl, SOCE_CLOSED, ECONNRESET);
    else
        driver_error(ctl, TLE_SYSCALL, errno);
    return net_recv_back(ctl, rec, from_slot);
}

// Once the arguments pass the first test, the record is given back on every path, so the caller
// must not use it afterwards.
int soobsocket(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl)
{
    socstate *st = soc_state(nb);
    if (st == nullptr || buf == nullptr)
        return soc_fail(ctl, TLE_NOASSOC, 0);
    const int slot = BUF_SEND | BUF_EXPT;
    // Without the connecting side's flag nothing is sent, yet the call succeeds.
    if ((nb->flags & TLN_CONNECTED) == 0) {
        net_give_back(ctl, slot, buf);
        return 0;
    }
    ssize_t n;
    do
        n = send(st->fd, buf->p, size_t(buf->size), MSG_OOB | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    // Saved before the record is given back, which may change errno.
    int err = errno;
    net_give_back(ctl, slot, buf);
    if (n < 0)
        return soc_fail(ctl, TLE_SYSCALL, err);
    return 0;
}

// soc_take_urgent fills the record of the armed association, while bufGet looks in the caller's.
// An urgent byte is found here when the two are the same; with no record in the slot the result is
// SOCE_NOEXPT.
int roobsocket(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl)
{
    if (place == nullptr)
        return soc_fail(ctl, SOCE_NOEXPT, 0);
    soc_take_urgent();
    if (bufGet(ctl->ascid, BUF_RECV | BUF_EXPT, place) != 0)
        return soc_fail(ctl, SOCE_NOEXPT, errno);
    return 0;
}

// A connection without state returns 0, so a second disconnect does nothing.
int discsocket(tlnetcb *nb, int reason, ASF_Ctl *ctl)
{
    socstate *st = soc_state(nb);
    if (st == nullptr)
        return 0;
    // Disarmed before the state is released, so a late SIGURG can't send soc_take_urgent to it.
    // Another connection that is armed stays so.
    if (soc_armed_nb == nb) {
        soc_armed_nb = nullptr;
        soc_armed_assoc = nullptr;
        soc_urgent = 0;
    }
    // TLD_NOW is a bit and wins over TLD_KEEPFD; TLD_STOPLISTEN is compared as a whole value. This
    // branch closes without shutdown, which would end the connection for every process sharing the
    // socket.
    if ((reason & TLD_NOW) != 0 || reason == TLD_STOPLISTEN) {
        soc_close(st->fd);
    } else {
        nb->flags |= TLN_SHUTDOWN;
        // TLD_KEEPFD leaves the descriptor open and the connection running, while this association
        // still gives up its state.
        if ((reason & TLD_KEEPFD) == 0 && st->fd > 0) {
            int r;
            do
                r = shutdown(st->fd, SHUT_RDWR);
            while (r < 0 && errno == EINTR);
            soc_close(st->fd);
        }
    }
    // The state is gone after this call, so the descriptor has to be dealt with first; the pointer
    // is cleared so that later calls see no connection.
    net_deallocate(nb, ctl);
    nb->state = nullptr;
    return 0;
}

int savesocket(tlnetcb *nb, OpBuf *area, ASF_Ctl *ctl)
{
    socstate *st = soc_state(nb);
    int64_t off;
    errno = 0;
    auto *p = static_cast<uint8_t *>(opAlloc(area, SOC_SAVESIZE, &off));
    if (p == nullptr || st == nullptr)
        return soc_fail(ctl, -1, errno);
    // Word 0 is the descriptor number and word 3 the options; restsocket reads the same positions.
    // The number means something only to a process that holds the same open descriptor.
    const int32_t words[5] = {st->fd, 0, 0, st->opts, 0};
    memcpy(p, words, sizeof words);
    return 0;
}

// Steps through the area with the same size as savesocket, so the two must change together. It
// adopts the existing descriptor and opens nothing.
int restsocket(tlnetcb *nb, OpBuf *area, ASF_Ctl *ctl)
{
    int64_t off;
    errno = 0;
    auto *p = static_cast<uint8_t *>(opAlloc(area, SOC_SAVESIZE, &off));
    if (p == nullptr)
        return soc_fail(ctl, -1, errno);
    if (!soc_plain(nb))
        return soc_fail(ctl, TLE_NOTSUPP, 0);
    int32_t words[5];
    memcpy(words, p, sizeof words);
    /* The descriptor must be a socket this process inherited. */
    struct stat sb;
    if (words[0] < 0 || fstat(words[0], &sb) != 0 || !S_ISSOCK(sb.st_mode))
        return soc_fail(ctl, TLE_SYSCALL, EBADF);
    auto *st = static_cast<socstate *>(meAlloc(nullptr, sizeof(socstate)));
    if (st == nullptr)
        return soc_fail(ctl, TLE_NOMEM, ENOMEM);
    if (net_buffer_setup(nb, ctl->ascid, ctl) != 0) {
        meFree(nullptr, st);
        return -1;
    }
    st->fd = words[0];
    st->opts = words[3];
    nb->state = st;
    if (load_operation_vector(nb) != 0)
        return soc_fail(ctl, TLE_NOVEC, 0);
    // Needs both the loaded vector and nb->state, because soctcp_siginit takes the descriptor from
    // there. A failure just leaves TLN_URGARMED unset; the restore still succeeds.
    if (nb->opvec.siginit != nullptr && nb->opvec.siginit(ctl->ascid, nb) == 0)
        nb->flags |= TLN_URGARMED;
    return 0;
}

// Without a connection the request is left untouched and the call still succeeds.
int attrsocket(tlnetcb *nb, tlAttrReq *req, ASF_Ctl *ctl)
{
    socstate *st = soc_state(nb);
    if (st != nullptr)
        net_attr_fds(req, st->fd);
    return 0;
}

int waitsocket(tlnetcb *, void *, ASF_Ctl *)
{
    return 0;
}

int soctcp_load_addr(tlnetcb *, ASF_Ctl *)
{
    return 0;
}

// lisnsocket does its own bind, so this place in the vector has nothing left to do.
int tcpport_bind(tlnetcb *, int, ASF_Ctl *)
{
    return 0;
}

// Always returns 0: an option the system refuses doesn't fail the connection. nb->sockopts
// collects the ones that were accepted, except for SO_REUSEADDR, which isn't recorded.
int soctcp_setopts(tlnetcb *nb, int fd, int opts)
{
    auto set = [fd](int level, int name, const void *v, socklen_t n) {
        int r;
        do
            r = setsockopt(fd, level, name, v, n);
        while (r < 0 && errno == EINTR);
        return r == 0;
    };
    const int one = 1;
    set(SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Keep-alive depends on bit 0x2 of the option word: 3 turns it on, 1 doesn't.
    if ((opts & 0x2) != 0 && set(SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one))
        nb->sockopts |= TLO_KEEPALIVE;
    // With linger on, close can wait up to SOC_LINGER seconds for unsent data to be delivered.
    const struct linger lg = {1, SOC_LINGER};
    if (set(SOL_SOCKET, SO_LINGER, &lg, sizeof lg))
        nb->sockopts |= TLO_LINGER;
    // Turns off Nagle's algorithm, so a small record isn't held back until earlier data is
    // acknowledged.
    if (set(IPPROTO_TCP, TCP_NODELAY, &one, sizeof one))
        nb->sockopts |= TLO_NODELAY;
    return 0;
}

// Runs in signal context, where few calls are allowed, so the reading is left to soc_take_urgent.
void soctcp_sighand(int)
{
    soc_urgent = 1;
}

// Replaces whichever connection was armed before. The targets and the flag are set first, then the
// handler, then the owner, so that once signals are directed here everything they need is in
// place.
int soctcp_siginit(Assocctl *a, tlnetcb *nb)
{
    socstate *st = soc_state(nb);
    if (st == nullptr)
        return -1;
    soc_armed_assoc = a;
    soc_armed_nb = nb;
    soc_urgent = 0;
    net_catch_signal(SIGURG, soctcp_sighand);
    int r;
    do
        r = fcntl(st->fd, F_SETOWN, getpid());
    while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : 0;
}

// The flag is one for the process, not one per connection, and soc_take_urgent clears it at the
// start of its work.
int soctcp_urgent_pending(void)
{
    return soc_urgent ? 1 : 0;
}
}
