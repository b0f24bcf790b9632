/*
 * tli.cpp - the TLI stand-in over loopback sockets (tli.h, README.md).
 *
 * Every endpoint is a socket descriptor with a record in the endpoint table, indexed by
 * descriptor. "/dev/tcp6" is an AF_INET6 stream; "/dev/mspx" an AF_INET stream on
 * 127.0.0.1 whose messages carry a 4-byte big-endian length in front, so that message
 * boundaries hold as SPX keeps them; "/dev/mipx" an AF_INET datagram socket on
 * 127.0.0.1. A pending connect indication is a connection already taken with accept(),
 * kept under its sequence number until t_accept moves it onto the caller's endpoint.
 * Nothing binds or connects outside loopback: such addresses fail with TBADADDR.
 */
#include "tli.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sapagent.h"

extern "C" {
// Implements the t_ calls by keeping a small state machine beside each socket. A call looks up its
// record, checks the state, translates addresses with addr_in or addr_out, makes the system call
// and moves the state on. A connecting endpoint goes through t_open, t_bind and t_connect; a
// serving one binds with a queue length, then takes connections with t_listen and t_accept. The
// reason for a failed t_ call is in t_errno, where TSYSERR means that errno has the detail. t_look
// decides which event is waiting, and t_rcvconnect, t_rcvdis and t_rcvrel rely on its answer.
__thread int t_errno = 0;
const unsigned char tli_ipx_node[6] = {0x00, 0x00, 0x7F, 0x00, 0x00, 0x01};
}

namespace {

enum Dev { DEV_TCP6, DEV_SPX, DEV_IPX };

constexpr int kMaxEp = 1024;
constexpr int kMaxPending = 64;
constexpr int kSpxTsdu = 65536;

struct Pending {
    int fd;  /* accepted connection, -1 when free */
    int seq;
    sockaddr_storage peer;
};

/* One endpoint. `rest` is what is left of the SPX message being read. */
struct Endpoint {
    bool used;
    Dev dev;
    int state;
    bool bound;
    bool listening;
    // True from a connect that did not finish at once until t_rcvconnect, t_rcvdis or t_snddis
    // clears it. While it is set, t_look polls for the outcome of the connect instead of for data.
    bool connecting;
    int conn_error; /* errno of a failed connect, for t_rcvdis */
    uint32_t rest;
    int nextseq;
    Pending pend[kMaxPending];
};

Endpoint g_ep[kMaxEp];

// The range is tested before the table is indexed. Since unused records are refused here, callers
// may take for granted that the pending slots have been set up with -1.
Endpoint *ep_get(int fd)
{
    if (fd < 0 || fd >= kMaxEp || !g_ep[fd].used) {
        t_errno = TBADF;
        return nullptr;
    }
    return &g_ep[fd];
}

int fail(int terr)
{
    t_errno = terr;
    return -1;
}

int sysfail()
{
    t_errno = TSYSERR;
    return -1;
}

// The sizes also drive t_alloc, which allocates no buffer for a value of zero or less. In TLI
// terms a message size of 0 is a byte stream without boundaries, and -2 is something the transport
// does not offer.
void info_of(Dev d, t_info *info)
{
    if (!info)
        return;
    switch (d) {
    case DEV_TCP6: *info = {int32_t(sizeof(sockaddr_in6)), 512, 0, 1, -2, -2, T_COTS_ORD}; break;
    case DEV_SPX: *info = {12, -2, kSpxTsdu, -2, -2, -2, T_COTS}; break;
    case DEV_IPX: *info = {12, 4, 546, -2, -2, -2, T_CLTS}; break;
    }
}

uint32_t rd32(const unsigned char *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

/* An IPX address of the loopback network to a socket address; false when it names
 * another network or node (broadcast is allowed only where `bcast` is). */
bool ipx_to_sin(const unsigned char *a, sockaddr_in *sin, bool bcast)
{
    uint32_t net = rd32(a);
    if (net != 0 && net != TLI_IPX_NETWORK)
        return false;
    static const unsigned char all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    if (std::memcmp(a + 4, tli_ipx_node, 6) != 0 && !(bcast && std::memcmp(a + 4, all, 6) == 0))
        return false;
    std::memset(sin, 0, sizeof *sin);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The IPX socket number, high byte first, becomes the port: bytes 04 52 give 4 * 256 + 82 =
    // 1106.
    sin->sin_port = htons(uint16_t(a[10] << 8 | a[11]));
    return true;
}

// Reverse of ipx_to_sin, filling 12 bytes: network (4), node (6), socket (2). The host address in
// sin is not looked at, as network and node are the same for every endpoint here.
void sin_to_ipx(const sockaddr_in *sin, unsigned char *a)
{
    a[0] = 0; a[1] = 0; a[2] = 0; a[3] = TLI_IPX_NETWORK & 0xff;
    std::memcpy(a + 4, tli_ipx_node, 6);
    uint16_t port = ntohs(sin->sin_port);
    a[10] = uint8_t(port >> 8);
    a[11] = uint8_t(port);
}

/* A /dev/tcp6 address kept on loopback: ::1 or ::ffff:127.x.x.x; the any address
 * becomes ::ffff:127.0.0.1 when `any_ok`. */
bool tcp6_loopback(sockaddr_in6 *s, bool any_ok)
{
    if (s->sin6_family != AF_INET6)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&s->sin6_addr))
        return true;
    if (IN6_IS_ADDR_V4MAPPED(&s->sin6_addr))
        return s->sin6_addr.s6_addr[12] == 127;
    if (any_ok && IN6_IS_ADDR_UNSPECIFIED(&s->sin6_addr)) {
        static const unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
        std::memcpy(s->sin6_addr.s6_addr, mapped, 16);
        return true;
    }
    return false;
}

/* The address of a netbuf as a socket address of the endpoint's device. */
bool addr_in(const Endpoint &e, const netbuf &nb, sockaddr_storage *ss, socklen_t *len, bool bind_side)
{
    std::memset(ss, 0, sizeof *ss);
    if (e.dev == DEV_TCP6) {
        if (nb.len < sizeof(sockaddr_in6) || !nb.buf)
            return false;
        std::memcpy(ss, nb.buf, sizeof(sockaddr_in6));
        *len = sizeof(sockaddr_in6);
        return tcp6_loopback(reinterpret_cast<sockaddr_in6 *>(ss), bind_side);
    }
    if (nb.len != 12 || !nb.buf)
        return false;
    *len = sizeof(sockaddr_in);
    const auto *a = reinterpret_cast<const unsigned char *>(nb.buf);
    if (bind_side) { /* binding: only the socket number counts */
        auto *sin = reinterpret_cast<sockaddr_in *>(ss);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin->sin_port = htons(uint16_t(a[10] << 8 | a[11]));
        uint32_t net = rd32(a);
        return net == 0 || net == TLI_IPX_NETWORK;
    }
    return ipx_to_sin(a, reinterpret_cast<sockaddr_in *>(ss), false);
}

/* A socket address into a netbuf of the endpoint's device; TBUFOVFLW when short. */
bool addr_out(const Endpoint &e, const sockaddr_storage &ss, netbuf *nb)
{
    // A caller that offers no buffer does not want the address; this counts as success, with len
    // left alone.
    if (!nb || nb->maxlen == 0)
        return true;
    if (e.dev == DEV_TCP6) {
        if (nb->maxlen < sizeof(sockaddr_in6))
            return false;
        std::memcpy(nb->buf, &ss, sizeof(sockaddr_in6));
        nb->len = sizeof(sockaddr_in6);
        return true;
    }
    if (nb->maxlen < 12)
        return false;
    sin_to_ipx(reinterpret_cast<const sockaddr_in *>(&ss), reinterpret_cast<unsigned char *>(nb->buf));
    nb->len = 12;
    return true;
}

int new_socket(Dev d)
{
    int fd;
    if (d == DEV_TCP6) {
        fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            int off = 0;
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        }
    } else {
        fd = socket(AF_INET, (d == DEV_SPX ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    }
    return fd;
}

// Closes connections taken by t_listen but not yet accepted. Every slot must hold -1 or a
// descriptor it owns: a zeroed slot would close descriptor 0.
void drop_pending(Endpoint &e)
{
    for (auto &p : e.pend)
        if (p.fd >= 0) {
            close(p.fd);
            p.fd = -1;
        }
}

bool readable(int fd, int flags_out = 0)
{
    pollfd p{fd, short(POLLIN | POLLPRI | flags_out), 0};
    return poll(&p, 1, 0) > 0;
}

/* Reads exactly n bytes of an SPX stream (blocking as the descriptor is). */
ssize_t read_full(int fd, unsigned char *p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, p + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // End of stream returns the count so far, so callers compare the result with n; anything
        // from 0 to n - 1 means the peer closed before the read was complete.
        if (r <= 0)
            return r < 0 ? -1 : ssize_t(got);
        got += size_t(r);
    }
    return ssize_t(got);
}

} // namespace

extern "C" {

int t_open(const char *device, int oflag, t_info *info)
{
    Dev d;
    if (device && std::strcmp(device, "/dev/tcp6") == 0)
        d = DEV_TCP6;
    else if (device && std::strcmp(device, "/dev/mspx") == 0)
        d = DEV_SPX;
    else if (device && std::strcmp(device, "/dev/mipx") == 0)
        d = DEV_IPX;
    else {
        errno = ENOENT;
        return sysfail();
    }
    int fd = new_socket(d);
    if (fd < 0)
        return sysfail();
    if (fd >= kMaxEp) {
        close(fd);
        errno = EMFILE;
        return sysfail();
    }
    // Non-blocking mode lives in the descriptor's flags, not in the record. Later calls ask fcntl
    // for it, so a change the caller makes there takes effect.
    if (oflag & O_NONBLOCK)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    Endpoint &e = g_ep[fd];
    // The descriptor number may have served an earlier endpoint, so the record is cleared in full.
    // The slots then need -1, because clearing leaves them at 0, a valid descriptor.
    e = Endpoint{};
    e.used = true;
    e.dev = d;
    e.state = T_UNBND;
    for (auto &p : e.pend)
        p.fd = -1;
    info_of(d, info);
    return fd;
}

// Pending connections go first, as the caller has no descriptor for them. The record is marked
// unused before the descriptor is closed, since the number can be handed out again at once.
int t_close(int fd)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    drop_pending(*e);
    e->used = false;
    close(fd);
    return 0;
}

// Turns an unbound endpoint into an idle one, and into a listener when a stream endpoint asks for
// a queue length. If the address does not fit in ret the call fails with TBUFOVFLW, yet the
// endpoint stays bound and in T_IDLE.
int t_bind(int fd, const struct t_bind *req, struct t_bind *ret)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (e->state != T_UNBND)
        return fail(TOUTSTATE);
    sockaddr_storage ss;
    socklen_t len;
    if (req && req->addr.len > 0) {
        if (!addr_in(*e, req->addr, &ss, &len, true))
            return fail(TBADADDR);
    } else {
        std::memset(&ss, 0, sizeof ss);
        if (e->dev == DEV_TCP6) {
            auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
            s6->sin6_family = AF_INET6;
            tcp6_loopback(s6, true);
            len = sizeof(sockaddr_in6);
        } else {
            auto *sin = reinterpret_cast<sockaddr_in *>(&ss);
            sin->sin_family = AF_INET;
            sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof(sockaddr_in);
        }
    }
    unsigned want_q = req ? req->qlen : 0;
    bool implicit = e->dev == DEV_TCP6 && (!req || req->addr.len == 0) && want_q == 0;
    int on = 1;
    if (e->dev != DEV_IPX)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    /* A TCP endpoint bound to no address for connecting gets its source address
     * and port from the connect, so that it reaches ::1 as well as IPv4 loopback. */
    if (!implicit && bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
        if (errno == EADDRINUSE)
            return fail(TADDRBUSY);
        return sysfail();
    }
    unsigned qlen = req ? req->qlen : 0;
    // The queue is capped at the size of the pending table: a stream request for 100 listens with
    // 64, and ret reports 64. A datagram endpoint never listens.
    if (qlen > 0 && e->dev != DEV_IPX) {
        if (qlen > kMaxPending)
            qlen = kMaxPending;
        if (listen(fd, int(qlen)) != 0)
            return sysfail();
        e->listening = true;
    }
    e->bound = true;
    e->state = T_IDLE;
    if (ret) {
        socklen_t sl = sizeof ss;
        getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &sl);
        if (!addr_out(*e, ss, &ret->addr))
            return fail(TBUFOVFLW);
        ret->qlen = qlen;
    }
    return 0;
}

int t_unbind(int fd)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (e->state != T_IDLE)
        return fail(TOUTSTATE);
    /* A socket cannot be unbound: a fresh one of the same kind takes the descriptor. */
    int nfd = new_socket(e->dev);
    if (nfd < 0)
        return sysfail();
    // The flags are read before dup2, which puts the new socket and its own flags in place.
    // O_ASYNC is left out on restoring, so signals must be asked for again through tli_ioctl.
    int fl = fcntl(fd, F_GETFL);
    dup2(nfd, fd);
    close(nfd);
    fcntl(fd, F_SETFL, fl & ~O_ASYNC);
    drop_pending(*e);
    e->bound = false;
    e->listening = false;
    e->state = T_UNBND;
    return 0;
}

// Allocates the structure zeroed, then a buffer for each netbuf named in fields, sized from
// info_of. For T_UNITDATA on /dev/mipx this gives 12 bytes of address, 4 of options and 546 of
// data. A field not asked for, or without a size, keeps a null buffer. The caller owns the result
// and releases it with t_free.
void *t_alloc(int fd, int type, int fields)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return nullptr;
    t_info in;
    info_of(e->dev, &in);
    auto mk = [&](netbuf &nb, int32_t size, int field) {
        nb = {0, 0, nullptr};
        if (!(fields & field) || size <= 0)
            return true;
        nb.buf = static_cast<char *>(std::calloc(1, size_t(size)));
        nb.maxlen = unsigned(size);
        return nb.buf != nullptr;
    };
    void *p = nullptr;
    bool ok = true;
    switch (type) {
    case T_BIND: {
        auto *b = static_cast<struct t_bind *>(std::calloc(1, sizeof(struct t_bind)));
        if (b) ok = mk(b->addr, in.addr, T_ADDR);
        p = b;
        break;
    }
    case T_CALL: {
        auto *c = static_cast<t_call *>(std::calloc(1, sizeof(t_call)));
        if (c) ok = mk(c->addr, in.addr, T_ADDR) && mk(c->opt, in.options, T_OPT) && mk(c->udata, in.connect, T_UDATA);
        p = c;
        break;
    }
    case T_DIS: {
        auto *d = static_cast<t_discon *>(std::calloc(1, sizeof(t_discon)));
        if (d) ok = mk(d->udata, in.discon, T_UDATA);
        p = d;
        break;
    }
    case T_UNITDATA: {
        auto *u = static_cast<t_unitdata *>(std::calloc(1, sizeof(t_unitdata)));
        if (u) ok = mk(u->addr, in.addr, T_ADDR) && mk(u->opt, in.options, T_OPT) && mk(u->udata, in.tsdu, T_UDATA);
        p = u;
        break;
    }
    case T_OPTMGMT: {
        auto *o = static_cast<struct t_optmgmt *>(std::calloc(1, sizeof(struct t_optmgmt)));
        if (o) ok = mk(o->opt, in.options, T_OPT);
        p = o;
        break;
    }
    case T_INFO:
        p = std::calloc(1, sizeof(t_info));
        break;
    default:
        t_errno = TNOSTRUCTYPE;
        return nullptr;
    }
    // A partly built structure can go to t_free: buffers not reached are still null from calloc,
    // and freeing null does nothing.
    if (!p || !ok) {
        if (p)
            t_free(p, type);
        errno = ENOMEM;
        t_errno = TSYSERR;
        return nullptr;
    }
    return p;
}

// The type must be the one given to t_alloc, as it decides where the buffers lie. They are
// released with free, so a buffer the caller has put in must come from malloc or calloc.
int t_free(void *ptr, int type)
{
    if (!ptr)
        return 0;
    switch (type) {
    case T_BIND: std::free(static_cast<struct t_bind *>(ptr)->addr.buf); break;
    case T_CALL: {
        auto *c = static_cast<t_call *>(ptr);
        std::free(c->addr.buf); std::free(c->opt.buf); std::free(c->udata.buf);
        break;
    }
    case T_DIS: std::free(static_cast<t_discon *>(ptr)->udata.buf); break;
    case T_UNITDATA: {
        auto *u = static_cast<t_unitdata *>(ptr);
        std::free(u->addr.buf); std::free(u->opt.buf); std::free(u->udata.buf);
        break;
    }
    case T_OPTMGMT: std::free(static_cast<struct t_optmgmt *>(ptr)->opt.buf); break;
    case T_INFO: break;
    default: t_errno = TNOSTRUCTYPE; return -1;
    }
    std::free(ptr);
    return 0;
}

int t_connect(int fd, const t_call *snd, t_call *rcv)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (e->dev == DEV_IPX)
        return fail(TNOTSUPPORT);
    if (e->state != T_IDLE)
        return fail(TOUTSTATE);
    sockaddr_storage ss;
    socklen_t len;
    if (!snd || !addr_in(*e, snd->addr, &ss, &len, false))
        return fail(TBADADDR);
    int r;
    do
        r = connect(fd, reinterpret_cast<sockaddr *>(&ss), len);
    while (r != 0 && errno == EINTR && !(fcntl(fd, F_GETFL) & O_NONBLOCK));
    if (r == 0) {
        e->state = T_DATAXFER;
        if (rcv && !addr_out(*e, ss, &rcv->addr))
            return fail(TBUFOVFLW);
        return 0;
    }
    if (errno == EINPROGRESS || errno == EINTR) {
        e->state = T_OUTCON;
        e->connecting = true;
        return fail(TNODATA);
    }
    if (errno == ECONNREFUSED) {
        /* The refusal is the peer's disconnect: t_look shows it, t_rcvdis takes it. */
        e->state = T_OUTCON;
        e->connecting = true;
        e->conn_error = ECONNREFUSED;
        return fail(TLOOK);
    }
    return sysfail();
}

// Finishes a connect that returned TNODATA. It asks t_look and does not wait, so a connection
// still under way gives TNODATA again, even on a blocking endpoint. A failed one gives TLOOK and
// leaves the state for t_rcvdis.
int t_rcvconnect(int fd, t_call *call)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (e->state != T_OUTCON)
        return fail(TOUTSTATE);
    int ev = t_look(fd);
    if (ev == T_DISCONNECT)
        return fail(TLOOK);
    if (ev != T_CONNECT)
        return fail(TNODATA);
    e->connecting = false;
    e->state = T_DATAXFER;
    if (call) {
        sockaddr_storage ss;
        socklen_t sl = sizeof ss;
        getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &sl);
        if (!addr_out(*e, ss, &call->addr))
            return fail(TBUFOVFLW);
    }
    return 0;
}

// Takes one connection from the kernel's queue and parks it in a free slot; the caller gets the
// sequence number to pass to t_accept. Several may wait together, and with 64 parked the next call
// fails with TQFULL before accept4 is tried.
int t_listen(int fd, t_call *call)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (!e->listening)
        return fail(TBADQLEN);
    int slot = -1;
    for (int i = 0; i < kMaxPending; ++i)
        if (e->pend[i].fd < 0) {
            slot = i;
            break;
        }
    if (slot < 0)
        return fail(TQFULL);
    Pending &p = e->pend[slot];
    socklen_t sl = sizeof p.peer;
    int nfd;
    do
        nfd = accept4(fd, reinterpret_cast<sockaddr *>(&p.peer), &sl, SOCK_CLOEXEC | SOCK_NONBLOCK);
    while (nfd < 0 && errno == EINTR);
    if (nfd < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? fail(TNODATA) : sysfail();
    fcntl(nfd, F_SETFL, fcntl(nfd, F_GETFL) & ~O_NONBLOCK);
    p.fd = nfd;
    p.seq = ++e->nextseq;
    if (call) {
        call->sequence = p.seq;
        if (!addr_out(*e, p.peer, &call->addr))
            return fail(TBUFOVFLW);
        call->opt.len = 0;
        call->udata.len = 0;
    }
    e->state = T_INCON;
    return 0;
}

// Moves the parked connection onto resfd, which must be another endpoint of the same device, idle
// and not listening. These checks come before dup2, because dup2 closes the socket resfd had and
// that cannot be undone.
int t_accept(int fd, int resfd, const t_call *call)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (!call)
        return fail(TBADSEQ);
    Pending *p = nullptr;
    bool more = false;
    for (auto &q : e->pend) {
        // A freed slot keeps its last seq, so fd is tested too.
        if (q.fd >= 0 && q.seq == call->sequence)
            p = &q;
    }
    if (!p)
        return fail(TBADSEQ);
    Endpoint *r = ep_get(resfd);
    if (!r || resfd == fd)
        return fail(TBADF);
    if (r->dev != e->dev || r->state != T_IDLE || r->listening)
        return fail(TOUTSTATE);
    int fl = fcntl(resfd, F_GETFL);
    if (dup2(p->fd, resfd) < 0)
        return sysfail();
    fcntl(resfd, F_SETFL, fl & ~O_ASYNC);
    close(p->fd);
    p->fd = -1;
    r->state = T_DATAXFER;
    r->rest = 0;
    for (auto &q : e->pend)
        more = more || q.fd >= 0;
    // With indications 1 and 2 parked, accepting 1 leaves the listener in T_INCON and accepting 2
    // returns it to T_IDLE.
    e->state = more ? T_INCON : T_IDLE;
    return 0;
}

// Reports the next event without consuming data or waiting; 0 means nothing to report. The order
// of the tests matters: a listening or connecting socket has no data to peek at, so those cases
// return before the recv calls.
int t_look(int fd)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (e->listening)
        return readable(fd) ? T_LISTEN : 0;
    if (e->connecting) {
        if (e->conn_error)
            return T_DISCONNECT;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 0) <= 0)
            return 0;
        int err = 0;
        socklen_t sl = sizeof err;
        // Reading SO_ERROR clears it in the kernel, so the value is stored for t_rcvdis and for
        // later calls of t_look, which could otherwise take the failed connect for a completed
        // one.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &sl);
        if (err) {
            e->conn_error = err;
            return T_DISCONNECT;
        }
        return T_CONNECT;
    }
    if (e->dev == DEV_IPX)
        return readable(fd) ? T_DATA : 0;
    if (e->state != T_DATAXFER && e->state != T_OUTREL)
        return 0;
    // The rest of a message is owed to the caller first, even when the peer has closed since.
    if (e->rest > 0)
        return T_DATA;
    unsigned char c;
    // Urgent data is tested before ordinary data, so T_EXDATA is reported first when both wait.
    // t_rcv reads in the same order.
    if (e->dev == DEV_TCP6 && recv(fd, &c, 1, MSG_OOB | MSG_PEEK | MSG_DONTWAIT) == 1)
        return T_EXDATA;
    ssize_t r = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 1)
        return T_DATA;
    // End of stream is an orderly release on /dev/tcp6. SPX endpoints have no such event (t_rcvrel
    // refuses them), so there it is a disconnect. Unread bytes are peeked before it and reported
    // as T_DATA.
    if (r == 0)
        return e->dev == DEV_TCP6 ? T_ORDREL : T_DISCONNECT;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    return T_DISCONNECT;
}

// On /dev/tcp6 this may send fewer bytes than asked and returns that count, so callers must send
// the remainder themselves. On /dev/mspx success means the whole message went out. T_INREL is
// accepted because the peer's release ends just its own direction.
int t_snd(int fd, const char *buf, unsigned int nbytes, int flags)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (e->state != T_DATAXFER && e->state != T_INREL)
        return fail(TOUTSTATE);
    if (e->dev == DEV_TCP6) {
        int mf = MSG_NOSIGNAL | ((flags & T_EXPEDITED) ? MSG_OOB : 0);
        if ((flags & T_EXPEDITED) && nbytes != 1)
            return fail(TBADDATA);
        ssize_t r = send(fd, buf, nbytes, mf);
        if (r >= 0)
            return int(r);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return fail(TFLOW);
        if (errno == EPIPE || errno == ECONNRESET)
            return fail(TLOOK);
        return sysfail();
    }
    if (e->dev != DEV_SPX)
        return fail(TNOTSUPPORT);
    if (flags & T_EXPEDITED)
        return fail(TBADFLAG);
    if (nbytes > unsigned(kSpxTsdu))
        return fail(TBADDATA);
    /* One SPX message goes whole: a length and the data in one send. */
    unsigned char hdr[4] = {uint8_t(nbytes >> 24), uint8_t(nbytes >> 16), uint8_t(nbytes >> 8), uint8_t(nbytes)};
    iovec iov[2] = {{hdr, 4}, {const_cast<char *>(buf), nbytes}};
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = 2;
    size_t want = 4 + size_t(nbytes), done = 0;
    bool nonblock = fcntl(fd, F_GETFL) & O_NONBLOCK;
    if (nonblock) {
        int room = 0;
        /* Flow control: without room for the whole message nothing is sent. */
        int sndbuf = 0;
        socklen_t sl = sizeof sndbuf;
        getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &sl);
        ioctl(fd, TIOCOUTQ, &room);
        // TIOCOUTQ gives the bytes still queued, so the difference is the free space. With a
        // buffer of 10000 and 9000 queued, a 1000-byte message needs 1004 and fails with TFLOW.
        if (size_t(sndbuf - room) < want)
            return fail(TFLOW);
    }
    while (done < want) {
        ssize_t r = sendmsg(fd, &mh, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        // Part of the message may be out already, and stopping here would leave the peer in the
        // middle of a frame, so even a non-blocking endpoint waits and tries again.
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, -1};
            poll(&p, 1, 1000);
            continue;
        }
        if (r < 0)
            return (errno == EPIPE || errno == ECONNRESET) ? fail(TLOOK) : sysfail();
        done += size_t(r);
        size_t skip = size_t(r);
        // Moves the vector past what was sent. If 100 of 304 bytes went out, the 4 header bytes
        // are used up, the data entry starts 96 bytes further on and 204 bytes remain.
        while (skip > 0 && mh.msg_iovlen > 0) {
            size_t n = skip < mh.msg_iov->iov_len ? skip : mh.msg_iov->iov_len;
            mh.msg_iov->iov_base = static_cast<char *>(mh.msg_iov->iov_base) + n;
            mh.msg_iov->iov_len -= n;
            skip -= n;
            if (mh.msg_iov->iov_len == 0) {
                ++mh.msg_iov;
                --mh.msg_iovlen;
            }
        }
    }
    return int(nbytes);
}

// Returns bytes from a TCP stream as they come, or from the current SPX message. A closed or reset
// peer gives TLOOK with the state unchanged, and the caller then asks t_look for the event.
// T_OUTREL still receives, since t_sndrel shuts just the sending side.
int t_rcv(int fd, char *buf, unsigned int nbytes, int *flags)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (flags)
        *flags = 0;
    if (e->state != T_DATAXFER && e->state != T_OUTREL)
        return fail(TOUTSTATE);
    if (e->dev == DEV_TCP6) {
        ssize_t r;
        unsigned char c;
        if (recv(fd, &c, 1, MSG_OOB | MSG_PEEK | MSG_DONTWAIT) == 1) {
            r = recv(fd, buf, 1, MSG_OOB);
            if (r == 1) {
                if (flags)
                    *flags = T_EXPEDITED;
                return 1;
            }
        }
        do
            r = recv(fd, buf, nbytes, 0);
        while (r < 0 && errno == EINTR && !(fcntl(fd, F_GETFL) & O_NONBLOCK));
        if (r > 0)
            return int(r);
        if (r == 0)
            return fail(TLOOK);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return fail(TNODATA);
        if (errno == ECONNRESET)
            return fail(TLOOK);
        return sysfail();
    }
    if (e->dev != DEV_SPX)
        return fail(TNOTSUPPORT);
    if (e->rest == 0) {
        unsigned char hdr[4];
        if (fcntl(fd, F_GETFL) & O_NONBLOCK) {
            // On a non-blocking endpoint the first header byte decides: without it the call
            // returns TNODATA, and with it the full header is awaited. End of stream passes
            // through here and is found by read_full.
            ssize_t pk = recv(fd, hdr, 1, MSG_PEEK | MSG_DONTWAIT);
            if (pk < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return fail(TNODATA);
        }
        int fl = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK); /* a message, once begun, is read whole */
        ssize_t r = read_full(fd, hdr, 4);
        fcntl(fd, F_SETFL, fl);
        if (r != 4)
            return r < 0 && errno != ECONNRESET ? sysfail() : fail(TLOOK);
        uint32_t len = rd32(hdr);
        if (len > uint32_t(kSpxTsdu)) {
            errno = EPROTO;
            return sysfail();
        }
        e->rest = len;
        if (len == 0)
            return 0;
    }
    // A 300-byte message read with a 200-byte buffer gives 200 with T_MORE and leaves rest at 100;
    // the next call skips the header, returns 100 and sets no flag.
    unsigned n = nbytes < e->rest ? nbytes : e->rest;
    int fl = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    ssize_t r = read_full(fd, reinterpret_cast<unsigned char *>(buf), n);
    fcntl(fd, F_SETFL, fl);
    if (r != ssize_t(n)) {
        // The stream ended or failed inside a message; clearing rest keeps t_look from promising
        // T_DATA that will not come.
        e->rest = 0;
        return r < 0 && errno != ECONNRESET ? sysfail() : fail(TLOOK);
    }
    e->rest -= n;
    if (flags && e->rest > 0)
        *flags = T_MORE;
    return int(n);
}

int t_snddis(int fd, const t_call *)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (e->state != T_DATAXFER && e->state != T_OUTCON && e->state != T_OUTREL && e->state != T_INREL)
        return fail(TOUTSTATE);
    /* An abortive close: the peer sees a reset; the descriptor stays an idle endpoint. */
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    int nfd = new_socket(e->dev);
    if (nfd < 0)
        return sysfail();
    // dup2 closes the old socket, and the linger time of 0 turns that close into a reset. The
    // caller's descriptor number stays valid on the new socket.
    dup2(nfd, fd);
    close(nfd);
    e->connecting = false;
    e->conn_error = 0;
    e->rest = 0;
    e->bound = false;
    // Must precede the call below, as t_bind refuses other states.
    e->state = T_UNBND;
    /* Bound anew to any address, as an idle endpoint is. */
    ::t_bind(fd, nullptr, nullptr);
    return 0;
}

// Consumes the disconnect that t_look reports. The reason is the errno of a failed connect; for a
// connection lost later conn_error is 0 and the reason given is ECONNRESET.
int t_rcvdis(int fd, t_discon *discon)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (t_look(fd) != T_DISCONNECT)
        return fail(TNODIS);
    int reason = e->conn_error ? e->conn_error : ECONNRESET;
    if (discon) {
        discon->reason = reason;
        discon->sequence = 0;
        discon->udata.len = 0;
    }
    e->connecting = false;
    e->conn_error = 0;
    e->rest = 0;
    e->state = T_IDLE;
    return 0;
}

// Closes the sending half; the peer's bytes can still be read. The two releases may come in either
// order: from T_DATAXFER the first gives T_OUTREL here or T_INREL in t_rcvrel, and the second
// gives T_IDLE.
int t_sndrel(int fd)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (e->dev != DEV_TCP6)
        return fail(TNOTSUPPORT);
    if (e->state != T_DATAXFER && e->state != T_INREL)
        return fail(TOUTSTATE);
    shutdown(fd, SHUT_WR);
    e->state = e->state == T_INREL ? T_IDLE : T_OUTREL;
    return 0;
}

// Takes the peer's release, which t_look reports once the data before it has been read. Unread
// data gives TLOOK, so the caller reads on with t_rcv first; with nothing waiting the result is
// TNOREL.
int t_rcvrel(int fd)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (e->dev != DEV_TCP6)
        return fail(TNOTSUPPORT);
    if (e->state != T_DATAXFER && e->state != T_OUTREL)
        return fail(TOUTSTATE);
    int ev = t_look(fd);
    if (ev != T_ORDREL)
        return ev == T_DISCONNECT || ev == T_DATA ? fail(TLOOK) : fail(TNOREL);
    e->state = e->state == T_OUTREL ? T_IDLE : T_INREL;
    return 0;
}

int t_getstate(int fd)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    return e->state;
}

int t_sync(int fd)
{
    if (fd < 0 || fd >= kMaxEp)
        return fail(TBADF);
    if (g_ep[fd].used)
        return g_ep[fd].state;
    /* A descriptor inherited from another process: its record is rebuilt from the
     * socket itself. */
    int type = 0, dom = 0;
    socklen_t sl = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &sl) != 0)
        return fail(TBADF);
    sl = sizeof dom;
    getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &dom, &sl);
    Endpoint &e = g_ep[fd];
    e = Endpoint{};
    for (auto &p : e.pend)
        p.fd = -1;
    e.used = true;
    e.dev = dom == AF_INET6 ? DEV_TCP6 : type == SOCK_DGRAM ? DEV_IPX : DEV_SPX;
    sockaddr_storage ss;
    sl = sizeof ss;
    e.bound = true;
    // A socket with a peer is taken as connected and one without as idle. rest starts from 0, so
    // an SPX descriptor must be handed over between messages, not in the middle of one.
    e.state = getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &sl) == 0 ? T_DATAXFER : T_IDLE;
    return e.state;
}

// Handles one option with a 4-byte value. T_NEGOTIATE sets it and reads it back, T_CHECK just
// reads it, and T_DEFAULT reports 0 without touching the socket.
int t_optmgmt(int fd, const struct t_optmgmt *req, struct t_optmgmt *ret)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (!req || req->opt.len < sizeof(t_opthdr) + 4 || !req->opt.buf)
        return fail(TBADOPT);
    t_opthdr h;
    int32_t v;
    std::memcpy(&h, req->opt.buf, sizeof h);
    std::memcpy(&v, req->opt.buf + sizeof h, 4);
    int level, name;
    if (h.level == 0xFFFF && (h.name == 4 || h.name == 8 || h.name == 0x80)) {
        level = SOL_SOCKET;
        // The request's numbers are not those of Linux, where SO_REUSEADDR is commonly 2, so they
        // are mapped by hand rather than passed through.
        name = h.name == 4 ? SO_REUSEADDR : h.name == 8 ? SO_KEEPALIVE : SO_LINGER;
    } else if (h.level == 6 && h.name == 1) {
        level = IPPROTO_TCP;
        name = TCP_NODELAY;
    } else {
        return fail(TBADOPT);
    }
    if (e->dev == DEV_IPX || (e->dev == DEV_SPX && level == IPPROTO_TCP))
        return fail(TBADOPT);
    int32_t out = 0;
    if (req->flags == T_NEGOTIATE) {
        int rc;
        if (name == SO_LINGER) {
            // A positive value is the linger time in seconds: 5 switches it on for 5, while 0 or
            // less switches it off.
            linger lg{v > 0, v > 0 ? v : 0};
            rc = setsockopt(fd, level, name, &lg, sizeof lg);
        } else {
            int iv = v;
            rc = setsockopt(fd, level, name, &iv, sizeof iv);
        }
        if (rc != 0)
            return sysfail();
    } else if (req->flags != T_DEFAULT && req->flags != T_CHECK) {
        return fail(TBADFLAG);
    }
    if (req->flags == T_DEFAULT) {
        out = name == SO_LINGER ? 0 : 0;
    } else if (name == SO_LINGER) {
        linger lg{};
        socklen_t sl = sizeof lg;
        getsockopt(fd, level, name, &lg, &sl);
        out = lg.l_onoff ? lg.l_linger : 0;
    } else {
        int iv = 0;
        socklen_t sl = sizeof iv;
        getsockopt(fd, level, name, &iv, &sl);
        out = iv ? 1 : 0;
    }
    if (ret) {
        // Tested after the option has been set, so TBUFOVFLW does not mean that it is unchanged.
        if (ret->opt.maxlen < sizeof h + 4 || !ret->opt.buf)
            return fail(TBUFOVFLW);
        h.len = sizeof h + 4;
        h.status = T_SUCCESS;
        std::memcpy(ret->opt.buf, &h, sizeof h);
        std::memcpy(ret->opt.buf + sizeof h, &out, 4);
        ret->opt.len = sizeof h + 4;
        ret->flags = T_SUCCESS;
    }
    return 0;
}

int t_sndudata(int fd, const t_unitdata *ud)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (e->dev != DEV_IPX)
        return fail(TNOTSUPPORT);
    if (e->state != T_IDLE)
        return fail(TOUTSTATE);
    if (!ud || ud->addr.len != 12 || !ud->addr.buf)
        return fail(TBADADDR);
    if (ud->udata.len > 546 || (ud->udata.len && !ud->udata.buf))
        return fail(TBADDATA);
    const auto *a = reinterpret_cast<const unsigned char *>(ud->addr.buf);
    sockaddr_in to;
    if (!ipx_to_sin(a, &to, true))
        return fail(TBADADDR);
    if (ntohs(to.sin_port) == TLI_SAP_SOCKET) {
        // The agent runs inside this call instead of receiving a packet. It answers with sendto on
        // fd to the endpoint's own address, so the responses are read later with t_rcvudata.
        sockaddr_in self;
        socklen_t sl = sizeof self;
        getsockname(fd, reinterpret_cast<sockaddr *>(&self), &sl);
        if (sap_agent_take(fd, reinterpret_cast<const unsigned char *>(ud->udata.buf), ud->udata.len, &self) != 0)
            return sysfail();
        return 0;
    }
    if (std::memcmp(a + 4, tli_ipx_node, 6) != 0)
        return fail(TBADADDR); /* broadcast goes only to the SAP agent */
    ssize_t r;
    do
        r = sendto(fd, ud->udata.buf, ud->udata.len, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? fail(TFLOW) : sysfail();
    return 0;
}

int t_rcvudata(int fd, t_unitdata *ud, int *flags)
{
    Endpoint *e = ep_get(fd);
    if (!e)
        return -1;
    if (flags)
        *flags = 0;
    if (e->dev != DEV_IPX)
        return fail(TNOTSUPPORT);
    if (e->state != T_IDLE)
        return fail(TOUTSTATE);
    if (!ud)
        return fail(TBUFOVFLW);
    sockaddr_in from;
    socklen_t sl = sizeof from;
    ssize_t r;
    do
        r = recvfrom(fd, ud->udata.buf, ud->udata.maxlen, MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &sl);
    while (r < 0 && errno == EINTR && !(fcntl(fd, F_GETFL) & O_NONBLOCK));
    if (r < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? fail(TNODATA) : sysfail();
    // MSG_TRUNC makes recvfrom return the datagram's full length, which shows the cut: 546 bytes
    // into a buffer of 100 give r = 546, len = 100 and TBUFOVFLW, and the other 446 are lost.
    if (size_t(r) > ud->udata.maxlen) {
        ud->udata.len = ud->udata.maxlen;
        return fail(TBUFOVFLW);
    }
    ud->udata.len = unsigned(r);
    sockaddr_storage ss{};
    std::memcpy(&ss, &from, sizeof from);
    if (!addr_out(*e, ss, &ud->addr))
        return fail(TBUFOVFLW);
    ud->opt.len = 0;
    return 0;
}

// Reports failure through errno, as ioctl does. S_INPUT switches signals on, 0 switches them off,
// and a nonzero value without S_INPUT is EINVAL.
int tli_ioctl(int fd, int request, int arg)
{
    Endpoint *e = ep_get(fd);
    if (!e) {
        errno = EBADF;
        return -1;
    }
    if (request != I_SETSIG) {
        errno = EINVAL;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (arg & S_INPUT) {
        /* Data and disconnects raise SIGPOLL for this process. */
        if (fcntl(fd, F_SETOWN, getpid()) != 0 || fcntl(fd, F_SETSIG, SIGPOLL) != 0)
            return -1;
        // O_ASYNC goes on last, so that the first event already finds the owner and the signal in
        // place.
        return fcntl(fd, F_SETFL, fl | O_ASYNC) == 0 ? 0 : -1;
    }
    if (arg != 0) {
        errno = EINVAL;
        return -1;
    }
    return fcntl(fd, F_SETFL, fl & ~O_ASYNC) == 0 ? 0 : -1;
}

} // extern "C"
