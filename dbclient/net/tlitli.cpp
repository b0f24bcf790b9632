// The TLI transport: connect, listen, accept, send and receive over a TLI endpoint,
// expedited data, disconnect, save and restore; the address slots of "tlitcp" and
// "tlispx".
#include "net/tlitli.h"

#include "base/gstr.h"
#include "base/tcb.h"
#include "net/oshost.h"
#include "net/sap.h"
#include "net/soctcp.h"
#include "net/tcpaddr.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <vector>

struct tlipend {
    int32_t count;
    struct t_call **calls;
    int32_t capacity;
    int32_t ins;
    int32_t acc;
};

namespace {

/* The connection the "tlitcp" input signal is armed for. */
Assocctl *tli_armed_assoc;
tlnetcb *tli_armed_nb;

tlistate *tli_state(tlnetcb *nb)
{
    return nb == nullptr ? nullptr : static_cast<tlistate *>(nb->state);
}

int tli_fail(ASF_Ctl *ctl, int code, int oserr)
{
    driver_error(ctl, code, oserr);
    return -1;
}

bool interrupted() { return t_errno == TSYSERR && errno == EINTR; }

bool is_spx(const tlnetcb *nb) { return nb->protonum == TL_SPX; }

/* The device's address of a tladdr: IPv6 socket address for TCP (IPv4 as mapped), the
 * 12-byte IPX address for SPX. Answers the length. */
unsigned device_addr(const tlnetcb *nb, const tladdr *a, unsigned char *out)
{
    if (is_spx(nb)) {
        tladdr2ipxaddr(a, out);
        return 12;
    }
    sockaddr_in6 s6{};
    s6.sin6_family = AF_INET6;
    s6.sin6_port = static_cast<in_port_t>(a->u.in.port);
    if (a->u.in.family == TQZ_AF_INET) {
        s6.sin6_addr.s6_addr[10] = 0xff;
        s6.sin6_addr.s6_addr[11] = 0xff;
        memcpy(&s6.sin6_addr.s6_addr[12], a->u.in.addr, 4);
    } else {
        memcpy(&s6.sin6_addr, a->u.in.addr, 16);
        s6.sin6_scope_id = a->u.in.scope;
    }
    memcpy(out, &s6, sizeof s6);
    return sizeof s6;
}

void from_device_addr(const tlnetcb *nb, const netbuf &b, tladdr *a)
{
    if (is_spx(nb)) {
        if (b.len >= 12)
            ipxaddr2tladdr(reinterpret_cast<const unsigned char *>(b.buf), a);
        return;
    }
    if (b.len >= sizeof(sockaddr_in6))
        sockaddr2tladdr(b.buf, a, TQZ_AF_INET6);
}

void close_ep(int fd)
{
    if (fd >= 0) {
        t_unbind(fd);
        t_close(fd);
    }
}

int tli_wait(tlnetcb *nb, int fd, ASF_Ctl *ctl, int kind)
{
    return net_io_wait(nb, fd, ctl, kind, sysv_select_poll);
}

tlistate *new_state(int fd, const t_info &info)
{
    auto *st = static_cast<tlistate *>(meAlloc(nullptr, sizeof(tlistate)));
    if (st != nullptr) {
        memset(st, 0, sizeof *st);
        st->fd = fd;
        st->info = info;
    }
    return st;
}

void free_pend(tlipend *p)
{
    if (p == nullptr)
        return;
    for (int i = 0; i < p->capacity; ++i)
        t_free(p->calls[i], T_CALL);
    meFree(nullptr, p->calls);
    meFree(nullptr, p);
}

int sys_or_tli() { return t_errno == TSYSERR ? errno : t_errno; }

} // namespace

extern "C" {

#define TLI_VECTOR(c2t, t2c, setopts, siginit)                                           \
    {                                                                                    \
        inittli, termtli, conntli, lisntli, accptli, sendtli, recvtli, soobtli,          \
        roobtli, disctli, savetli, resttli, attrtli, waittli, c2t, t2c, nullptr,         \
        tladdr2sockaddr, sockaddr2tladdr, setopts, siginit, nullptr,                     \
    }
const net_opvec_t tlitcp_opvec = TLI_VECTOR(tcpcons2tladdr, tcptladdr2cons, tlitcp_setopts, tlitcp_siginit);
const net_opvec_t tlispx_opvec =
    TLI_VECTOR(tlispxcons2tladdr, tlispxtladdr2cons, tlispx_setopts, tlispx_siginit);

int inittli(ASF_Ctl *, const ASF_InitParm *, int, const char *) { return 0; }
int termtli(ASF_Ctl *, const ASF_OptParm *) { return 0; }
int waittli(tlnetcb *, void *, ASF_Ctl *) { return 0; }

int conntli(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl)
{
    nb->flags |= TLN_CONNECTED;
    if (load_operation_vector(nb) != 0)
        return tli_fail(ctl, TLE_NOVEC, 0);
    int retry = 0;
    int fd = -1;
    t_info info{};
    for (;;) {
        if (net_request_addr(nb, req, ctl, retry) != 0)
            return -1;
        nb->bufsize = req->bufsize != 0 ? req->bufsize : TL_DEFBUF;
        do
            fd = t_open(nb->device, O_RDWR, &info);
        while (fd < 0 && interrupted());
        if (fd < 0)
            return tli_fail(ctl, TLIE_OPEN, errno);
        unsigned char zero[12] = {};
        struct t_bind breq{{12, 12, reinterpret_cast<char *>(zero)}, 0};
        int r;
        do
            r = t_bind(fd, is_spx(nb) ? &breq : nullptr, nullptr);
        while (r != 0 && interrupted());
        if (r != 0) {
            int e = t_errno;
            t_close(fd);
            return tli_fail(ctl, TLIE_BIND, e);
        }
        unsigned char to[sizeof(sockaddr_in6)];
        unsigned tolen = device_addr(nb, &nb->remote, to);
        struct t_call call{{tolen, tolen, reinterpret_cast<char *>(to)}, {}, {}, 0};
        if (do_non_blocking(nb, fd, ctl) != 0) {
            close_ep(fd);
            return -1;
        }
        bool connected = false;
        int err = 0;
        r = t_connect(fd, &call, nullptr);
        if (r == 0) {
            connected = true;
        } else if (t_errno != TNODATA && t_errno != TSYSERR && t_errno != TLOOK) {
            int e = t_errno;
            close_ep(fd);
            return tli_fail(ctl, TLIE_UNREACHABLE, e);
        } else {
            int limit = ctl->timeout > 0 ? ctl->timeout : TLI_CONNECT_WAIT;
            bool passed_data = false;
            for (;;) {
                errno = 0;
                int w = t_errno == TLOOK ? 1 : sysv_select_poll(fd, 0, limit, NET_WRITE);
                if (w <= 0) {
                    err = errno != 0 ? errno : ETIMEDOUT;
                    break;
                }
                int ev = t_look(fd);
                if (ev == T_CONNECT) {
                    connected = t_rcvconnect(fd, nullptr) == 0;
                    if (!connected) {
                        int e = t_errno;
                        close_ep(fd);
                        return tli_fail(ctl, TLIE_UNREACHABLE, e);
                    }
                    break;
                }
                if ((ev == T_DATA || ev == T_EXDATA) && !passed_data) {
                    passed_data = true;
                    continue;
                }
                if (ev == T_DISCONNECT || ev == T_DATA || ev == T_EXDATA) {
                    t_discon dis{};
                    t_rcvdis(fd, &dis);
                    err = dis.reason != 0 ? dis.reason : ECONNREFUSED;
                    break;
                }
                if (ev == 0) {
                    t_errno = 0;
                    continue;
                }
                int e = errno;
                close_ep(fd);
                return tli_fail(ctl, TLIE_UNREACHABLE, e);
            }
        }
        if (connected)
            break;
        t_snddis(fd, nullptr);
        close_ep(fd);
        if (retry || is_spx(nb) || soc_v4_only(&nb->remote))
            return tli_fail(ctl, TLIE_UNREACHABLE, err);
        errno = 0;
        t_errno = 0;
        retry = 1;
    }
    if (do_blocking(nb, fd, ctl) != 0) {
        close_ep(fd);
        return -1;
    }
    nb->opvec.setopts(nb, fd, net_setoptions(req->keepalive));
    tlistate *st = new_state(fd, info);
    if (st == nullptr) {
        close_ep(fd);
        return tli_fail(ctl, TLE_NOMEM, ENOMEM);
    }
    if (nb->bufsize == 0)
        nb->bufsize = info.tsdu;
    nb->state = st;
    if (net_buffer_setup(nb, ctl->ascid, ctl) != 0) {
        nb->state = nullptr;
        meFree(nullptr, st);
        close_ep(fd);
        return -1;
    }
    st->framing = is_spx(nb) ? 1 : 0;
    nb->pipeflags |= 0x3;
    return 0;
}

int lisntli(tlnetcb *nb, const tlConnReq *req, int mode, ASF_Ctl *ctl)
{
    if (mode != 0 && mode != 2)
        return 0;
    if (mode == 2 && tli_state(nb) != nullptr)
        return 0; /* renewed: the listening endpoint stays as it is */
    nb->flags |= TLN_LISTENING;
    if (load_operation_vector(nb) != 0)
        return tli_fail(ctl, TLE_NOVEC, 0);
    if (net_request_addr(nb, req, ctl, 0) != 0)
        return -1;
    nb->bufsize = req->bufsize != 0 ? req->bufsize : TL_DEFBUF;
    t_info info{};
    int fd;
    do
        fd = t_open(nb->device, O_RDWR, &info);
    while (fd < 0 && interrupted());
    if (fd < 0)
        return tli_fail(ctl, TLIE_OPEN, errno);
    unsigned char want[sizeof(sockaddr_in6)] = {};
    unsigned wantlen;
    if (is_spx(nb)) {
        wantlen = 12;
    } else if (net_listen_wildcard(req)) {
        tladdr any{};
        any.u.in.family = TQZ_AF_INET6;
        any.u.in.port = nb->remote.u.in.port;
        wantlen = device_addr(nb, &any, want);
    } else {
        wantlen = device_addr(nb, &nb->remote, want);
    }
    unsigned char got[sizeof(sockaddr_in6)] = {};
    struct t_bind breq{{wantlen, wantlen, reinterpret_cast<char *>(want)}, TLI_BINDQ};
    struct t_bind bret{{sizeof got, 0, reinterpret_cast<char *>(got)}, 0};
    int opts = net_setoptions(req->keepalive);
    nb->opvec.setopts(nb, fd, opts);
    int r;
    do
        r = t_bind(fd, &breq, &bret);
    while (r != 0 && interrupted());
    if (r != 0) {
        int e = t_errno;
        t_close(fd);
        return tli_fail(ctl, TLIE_BIND, e);
    }
    if (is_spx(nb)) {
        /* The service is published under its name with the granted address. */
        char name[TLI_NAMEFIELD];
        memcpy(name, nb->remote.u.path, TLI_NAMEFIELD);
        name[TLI_NAMEFIELD - 1] = '\0';
        if (sap_advertise(name, SAP_TYPE_DBSERVER, reinterpret_cast<unsigned char *>(got)) != 0) {
            close_ep(fd);
            return tli_fail(ctl, TLIE_BIND, EADDRINUSE);
        }
        ipxaddr2tladdr(got, &nb->remote);
    } else {
        sockaddr_in6 w, g;
        memcpy(&w, want, sizeof w);
        memcpy(&g, got, sizeof g);
        if (w.sin6_port != 0 && w.sin6_port != g.sin6_port) {
            close_ep(fd);
            return tli_fail(ctl, TLIE_BIND, EADDRINUSE);
        }
    }
    tlistate *st = new_state(fd, info);
    auto *pend = static_cast<tlipend *>(meAlloc(nullptr, sizeof(tlipend)));
    int cap = bret.qlen > 30 ? int(bret.qlen) : 30;
    auto **calls = static_cast<struct t_call **>(meAlloc(nullptr, sizeof(struct t_call *) * size_t(cap)));
    if (st == nullptr || pend == nullptr || calls == nullptr) {
        meFree(nullptr, st);
        meFree(nullptr, pend);
        meFree(nullptr, calls);
        close_ep(fd);
        return tli_fail(ctl, TLE_NOMEM, ENOMEM);
    }
    memset(calls, 0, sizeof(struct t_call *) * size_t(cap));
    *pend = {0, calls, cap, 0, 0};
    st->opts = opts;
    st->pend = pend;
    nb->state = st;
    return 0;
}

int accptli(tlnetcb *listener, Assocctl *newassoc, tlAcceptReq *req, ASF_Ctl *ctl)
{
    tlistate *lst = tli_state(listener);
    if (lst == nullptr || lst->pend == nullptr || newassoc == nullptr || newassoc->tlcs == nullptr)
        return tli_fail(ctl, TLE_NOASSOC, 0);
    tlnetcb *nb = &newassoc->tlcs->netcb;
    tlipend *p = lst->pend;
    const int L = lst->fd;
    for (;;) {
        while (p->count == 0) {
            /* A listener the caller made non-blocking (several processes accepting from
             * it) does not wait: another may have taken the indication. */
            const int wait = (fcntl(L, F_GETFL) & O_NONBLOCK) != 0 ? 0 : -1;
            pollfd pf{L, POLLIN, 0};
            int r;
            do
                r = poll(&pf, 1, wait);
            while (r < 0 && errno == EINTR);
            if (r == 0)
                return tli_fail(ctl, TLIE_LISTEN, EAGAIN);
            if (r != 1 || pf.revents != POLLIN)
                return tli_fail(ctl, TLIE_LISTEN, errno);
            int ev = t_look(L);
            if (ev == T_LISTEN) {
                int slot = -1;
                for (int i = 0; i < p->capacity && slot < 0; ++i) {
                    int k = (p->ins + i) % p->capacity;
                    if (p->calls[k] == nullptr)
                        slot = k;
                }
                if (slot < 0) {
                    auto *c = static_cast<struct t_call *>(t_alloc(L, T_CALL, T_ALL));
                    t_listen(L, c);
                    t_free(c, T_CALL);
                    return tli_fail(ctl, c ? TLIE_QFULL : TLIE_CALLREC, c ? t_errno : errno);
                }
                auto *c = static_cast<struct t_call *>(t_alloc(L, T_CALL, T_ALL));
                if (c == nullptr)
                    return tli_fail(ctl, TLIE_CALLREC, errno);
                if (t_listen(L, c) != 0) {
                    int e = t_errno;
                    t_free(c, T_CALL);
                    return tli_fail(ctl, TLIE_LISTEN, e);
                }
                p->calls[slot] = c;
                ++p->count;
                p->ins = (slot + 1) % p->capacity;
            } else if (ev == 0 && wait != 0) {
                continue;
            } else if (ev == 0) {
                return tli_fail(ctl, TLIE_LISTEN, EAGAIN);
            } else {
                return tli_fail(ctl, TLIE_LISTEN, errno);
            }
        }
        int slot = -1;
        for (int i = 0; i < p->capacity && slot < 0; ++i) {
            int k = (p->acc + i) % p->capacity;
            if (p->calls[k] != nullptr)
                slot = k;
        }
        if (slot < 0) {
            p->count = 0;
            continue;
        }
        t_info info{};
        int fd = t_open(listener->device, O_RDWR, &info);
        if (fd < 0)
            return tli_fail(ctl, TLIE_OPEN, errno);
        if (t_bind(fd, nullptr, nullptr) != 0) {
            int e = t_errno;
            t_close(fd);
            return tli_fail(ctl, TLIE_BIND, e);
        }
        struct t_call *c = p->calls[slot];
        if (t_accept(L, fd, c) != 0) {
            int e = t_errno;
            t_close(fd);
            if (e == TLOOK)
                continue;
            --p->count;
            p->acc = (slot + 1) % p->capacity;
            t_free(c, T_CALL);
            p->calls[slot] = nullptr;
            return tli_fail(ctl, TLIE_LISTEN, e);
        }
        p->acc = (slot + 1) % p->capacity;
        --p->count;
        p->calls[slot] = nullptr;
        nb->protonum = listener->protonum;
        from_device_addr(listener, c->addr, &nb->local);
        t_free(c, T_CALL);
        if (net_peer_text(nb, req, ctl) != 0) {
            close_ep(fd);
            return -1;
        }
        nb->flags |= TLN_ACCEPTED;
        nb->opvec.setopts(nb, fd, lst->opts);
        tlistate *st = new_state(fd, info);
        if (st == nullptr) {
            close_ep(fd);
            return tli_fail(ctl, TLE_NOMEM, ENOMEM);
        }
        if (nb->bufsize == 0)
            nb->bufsize = info.tsdu > 0 ? info.tsdu : TL_DEFBUF;
        nb->state = st;
        if (net_buffer_setup(nb, newassoc, ctl) != 0) {
            nb->state = nullptr;
            meFree(nullptr, st);
            close_ep(fd);
            return -1;
        }
        nb->pipeflags |= 0x3;
        return 0;
    }
}

int sendtli(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl)
{
    tlistate *st = tli_state(nb);
    if (st == nullptr || buf == nullptr)
        return tli_fail(ctl, TLE_NOASSOC, 0);
    const int slot = BUF_SEND | BUF_NORMAL;
    int w = tli_wait(nb, st->fd, ctl, NET_WRITE_EXCEPT);
    if (w <= 0) {
        net_give_back(ctl, slot, buf);
        return -1;
    }
    /* SPX: the type byte goes in front of the data, in one message. */
    std::vector<char> framed;
    const char *p = reinterpret_cast<const char *>(buf->p);
    int size = buf->size;
    if (st->framing) {
        framed.assign(size_t(size) + 1, 'N');
        memcpy(framed.data() + 1, p, size_t(size));
        p = framed.data();
        size += 1;
    }
    int sent = 0;
    while (sent < size) {
        int n = t_snd(st->fd, p + sent, unsigned(size - sent), 0);
        if (n >= 0) {
            sent += n;
            if (!st->framing) {
                buf->p += n;
                buf->size -= n;
            }
            continue;
        }
        if (interrupted())
            continue;
        if (t_errno == TFLOW) {
            driver_error(ctl, ASF_AGAIN, 0);
            return -1;
        }
        int code, err;
        if (t_errno == TLOOK) {
            int ev = t_look(st->fd);
            if (ev == T_DATA) {
                ctl->oserr = 4;
                continue;
            }
            code = (ev == T_DISCONNECT || ev == T_ORDREL || ev == 0) ? TLIE_CLOSED : TLIE_OTHER;
            err = code == TLIE_CLOSED ? 16 : 9;
        } else if (t_errno == TSYSERR) {
            code = TLE_SYSCALL;
            err = errno;
        } else {
            code = TLIE_OTHER;
            err = t_errno;
        }
        driver_error(ctl, code, err);
        net_give_back(ctl, slot, buf);
        return -1;
    }
    if (buf->type != RSCBUF_CALLER) {
        buf->p = buf->buff + buf->p_offset;
        buf->size = buf->lbuff - buf->p_offset;
    }
    net_give_back(ctl, slot, buf);
    return 0;
}

int recvtli(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl)
{
    tlistate *st = tli_state(nb);
    if (st == nullptr || place == nullptr)
        return tli_fail(ctl, TLE_NOASSOC, 0);
    const int slot = BUF_RECV | BUF_NORMAL;
    int from_slot;
    rscbufctl *rec = net_recv_take(ctl, place, &from_slot);
    if (rec == nullptr)
        return tli_fail(ctl, TLE_NOASSOC, 0);
    auto fail_back = [&](int code, int err) {
        if (code != 0)
            driver_error(ctl, code, err);
        return net_recv_back(ctl, rec, from_slot);
    };
    if (tli_wait(nb, st->fd, ctl, NET_READ_EXCEPT) <= 0)
        return fail_back(0, 0);
    for (;;) {
        int flags = 0;
        const bool armed = (nb->flags & TLN_URGARMED) != 0;
        if (armed)
            tli_ioctl(st->fd, I_SETSIG, 0);
        int n;
        do
            n = t_rcv(st->fd, reinterpret_cast<char *>(rec->buff), unsigned(rec->lbuff), &flags);
        while (n < 0 && interrupted());
        if (armed)
            tli_ioctl(st->fd, I_SETSIG, S_INPUT);
        if (n < 0) {
            switch (t_errno) {
            case TOUTSTATE: return fail_back(TLIE_STATE, t_errno);
            case TLOOK: {
                int ev = t_look(st->fd);
                if ((ev & 0xB0) != 0 || ev == 0)
                    return fail_back(TLIE_CLOSED, TLOOK);
                if (from_slot)
                    bufReg(ctl->ascid, slot, rec);
                *place = rec;
                return 0;
            }
            case TNODATA: return fail_back(ASF_AGAIN, 0);
            case TSYSERR: return fail_back(TLE_SYSCALL, errno);
            default: return fail_back(TLIE_OTHER, t_errno);
            }
        }
        if ((flags & T_EXPEDITED) != 0) {
            rscbufctl *x = nullptr;
            if (n > 0 && bufGet(ctl->ascid, BUF_RECV | BUF_EXPT, &x) == 0) {
                x->buff[0] = rec->buff[0];
                x->p = x->buff;
                x->size = 1;
                bufReg(ctl->ascid, BUF_RECV | BUF_EXPT, x);
            }
            continue;
        }
        if ((nb->pipeflags & 0x2) != 0) {
            nb->pipeflags &= uint8_t(~0x2);
            st->framing = n > 0 && rec->buff[0] == 'N' ? 1 : 0;
        }
        if (st->framing && n > 0) {
            rec->p = rec->buff + 1;
            rec->size = n - 1;
        } else {
            rec->p = rec->buff;
            rec->size = n;
        }
        *place = rec;
        return 0;
    }
}

int soobtli(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl)
{
    tlistate *st = tli_state(nb);
    if (st == nullptr || buf == nullptr)
        return tli_fail(ctl, TLE_NOASSOC, 0);
    const int slot = BUF_SEND | BUF_EXPT;
    if ((nb->flags & TLN_CONNECTED) == 0) {
        net_give_back(ctl, slot, buf);
        return 0;
    }
    int n;
    if (is_spx(nb)) {
        buf->buff[0] = 'B';
        n = t_snd(st->fd, reinterpret_cast<char *>(buf->buff), 1, 0);
    } else {
        n = t_snd(st->fd, reinterpret_cast<char *>(buf->p), unsigned(buf->size), T_EXPEDITED);
    }
    int err = sys_or_tli();
    net_give_back(ctl, slot, buf);
    if (n < 0) {
        ctl->oserr = err;
        return -1;
    }
    return 0;
}

int roobtli(tlnetcb *, rscbufctl **place, ASF_Ctl *ctl)
{
    if (place == nullptr || bufGet(ctl->ascid, BUF_RECV | BUF_EXPT, place) != 0)
        return tli_fail(ctl, TLIE_STATE, t_errno);
    return 0;
}

int disctli(tlnetcb *nb, int reason, ASF_Ctl *ctl)
{
    tlistate *st = tli_state(nb);
    if (st == nullptr)
        return 0;
    if (tli_armed_nb == nb) {
        tli_armed_nb = nullptr;
        tli_armed_assoc = nullptr;
    }
    if (st->pend != nullptr && is_spx(nb))
        sap_deadvertise();
    if ((reason & TLD_NOW) != 0 || reason == TLD_STOPLISTEN) {
        t_close(st->fd);
    } else {
        nb->flags |= TLN_SHUTDOWN;
        if ((reason & TLD_KEEPFD) == 0 && st->fd >= 0) {
            int s = -1;
            for (int i = 0; i < 30; ++i) {
                s = t_sync(st->fd);
                if (!(s < 0 && interrupted()))
                    break;
            }
            if (s == T_DATAXFER) {
                if (st->info.servtype == T_COTS_ORD) {
                    t_sndrel(st->fd);
                    int limit = ctl != nullptr && ctl->timeout >= 0 ? ctl->timeout : 100000;
                    for (;;) {
                        int ev = t_look(st->fd);
                        if (ev == T_ORDREL) {
                            t_rcvrel(st->fd);
                            break;
                        }
                        if (ev == T_DISCONNECT) {
                            t_rcvdis(st->fd, nullptr);
                            break;
                        }
                        pollfd pf{st->fd, POLLIN | POLLPRI | POLLOUT, 0};
                        int r = poll(&pf, 1, limit);
                        if (r <= 0 || !(pf.revents & POLLIN))
                            break;
                        ev = t_look(st->fd);
                        if (ev != T_DATA)
                            continue;
                        char junk[100];
                        int fl;
                        t_rcv(st->fd, junk, sizeof junk, &fl);
                    }
                } else {
                    t_snddis(st->fd, nullptr);
                }
            } else {
                int ev = t_look(st->fd);
                if (ev == T_DISCONNECT)
                    t_rcvdis(st->fd, nullptr);
                else if (ev == T_ORDREL && t_rcvrel(st->fd) == 0)
                    t_sndrel(st->fd);
            }
            t_unbind(st->fd);
            t_close(st->fd);
        }
    }
    free_pend(st->pend);
    st->pend = nullptr;
    net_deallocate(nb, ctl); /* frees the tlistate with the buffers */
    nb->state = nullptr;
    return 0;
}

int savetli(tlnetcb *nb, OpBuf *area, ASF_Ctl *ctl)
{
    tlistate *st = tli_state(nb);
    int64_t off;
    errno = 0;
    auto *p = static_cast<uint8_t *>(opAlloc(area, TLI_SAVESIZE, &off));
    if (p == nullptr || st == nullptr)
        return tli_fail(ctl, -1, errno);
    /* Field by field: descriptor, option word, the seven characteristics, a null
     * queue (it means nothing in another process), the framing word. */
    int32_t w[11] = {st->fd, st->opts, st->info.addr, st->info.options, st->info.tsdu, st->info.etsdu,
                     st->info.connect, st->info.discon, st->info.servtype, 0, st->framing};
    memcpy(p, w, sizeof w);
    return 0;
}

int resttli(tlnetcb *nb, OpBuf *area, ASF_Ctl *ctl)
{
    int64_t off;
    errno = 0;
    auto *p = static_cast<uint8_t *>(opAlloc(area, TLI_SAVESIZE, &off));
    if (p == nullptr)
        return tli_fail(ctl, -1, errno);
    int32_t w[11];
    memcpy(w, p, sizeof w);
    t_info info{w[2], w[3], w[4], w[5], w[6], w[7], w[8]};
    tlistate *st = new_state(w[0], info);
    if (st == nullptr)
        return tli_fail(ctl, TLE_NOMEM, ENOMEM);
    st->opts = w[1];
    st->framing = uint8_t(w[10] != 0);
    nb->state = st;
    if (net_buffer_setup(nb, ctl->ascid, ctl) != 0) {
        nb->state = nullptr;
        meFree(nullptr, st);
        return -1;
    }
    if (load_operation_vector(nb) != 0)
        return tli_fail(ctl, TLE_NOVEC, 0);
    int s = -1;
    for (int i = 0; i < 32; ++i) {
        do
            s = t_sync(st->fd);
        while (s < 0 && interrupted());
        if (s >= 0)
            break;
    }
    if (s < 0) {
        ctl->oserr = t_errno;
        return -1;
    }
    if (nb->opvec.siginit != nullptr && nb->opvec.siginit(ctl->ascid, nb) == 0 && !is_spx(nb))
        nb->flags |= TLN_URGARMED;
    return 0;
}

int attrtli(tlnetcb *nb, tlAttrReq *req, ASF_Ctl *)
{
    tlistate *st = tli_state(nb);
    if (st != nullptr)
        net_attr_fds(req, st->fd);
    return 0;
}

int tlitcp_setopts(tlnetcb *nb, int fd, int opts)
{
    auto negotiate = [fd](int32_t level, int32_t name, int32_t value) {
        unsigned char in[sizeof(t_opthdr) + 4], out[sizeof(t_opthdr) + 4];
        t_opthdr h{sizeof in, level, name, 0};
        memcpy(in, &h, sizeof h);
        memcpy(in + sizeof h, &value, 4);
        struct t_optmgmt req{{sizeof in, sizeof in, reinterpret_cast<char *>(in)}, T_NEGOTIATE};
        struct t_optmgmt ret{{sizeof out, 0, reinterpret_cast<char *>(out)}, 0};
        if (t_optmgmt(fd, &req, &ret) != 0)
            return int32_t(-1);
        int32_t v;
        memcpy(&v, out + sizeof h, 4);
        return v;
    };
    if ((opts & 0x1) != 0 && negotiate(6, 1, 1) == 1)
        nb->sockopts |= TLO_NODELAY;
    negotiate(0xFFFF, 4, 1);
    if ((opts & 0x2) != 0 && negotiate(0xFFFF, 8, 1) == 1)
        nb->sockopts |= TLO_KEEPALIVE;
    if ((opts & 0x4) != 0 && negotiate(0xFFFF, 0x80, 60) == 60)
        nb->sockopts |= TLO_LINGER;
    return 0;
}

void tlitcp_sighand(int)
{
    int saved = errno;
    tlistate *st = tli_state(tli_armed_nb);
    Assocctl *a = tli_armed_assoc;
    if (st == nullptr || a == nullptr) {
        errno = saved;
        return;
    }
    int ev = t_look(st->fd);
    rscbufctl *rec = nullptr;
    if (ev == T_EXDATA) {
        if (bufGet(a, BUF_RECV | BUF_EXPT, &rec) == 0) {
            rec->p = rec->buff;
            rec->size = 0;
            for (int i = 0; i < rec->lbuff; ++i) {
                int fl = 0;
                errno = 0;
                t_errno = 0;
                int n = t_rcv(st->fd, reinterpret_cast<char *>(rec->buff) + rec->size, 1, &fl);
                if (n <= 0)
                    break;
                rec->size += n;
                if (fl & T_EXPEDITED)
                    break;
            }
            bufReg(a, BUF_RECV | BUF_EXPT, rec);
        }
    } else if (ev == T_DISCONNECT) {
        uint8_t *status = nullptr;
        if (bufGet(a, BUF_RECV | BUF_EXPT, &rec) == 0) {
            if (bufStateGet(a, &status) >= 0 && status != nullptr)
                status[0] = 1;
            rec->buff[0] = 0x4B;
            rec->p = rec->buff;
            rec->size = 1;
            bufReg(a, BUF_RECV | BUF_EXPT, rec);
        }
    }
    errno = saved;
}

int tlitcp_siginit(Assocctl *a, tlnetcb *nb)
{
    tlistate *st = tli_state(nb);
    if (st == nullptr)
        return -1;
    tli_armed_assoc = a;
    tli_armed_nb = nb;
    net_catch_signal(SIGPOLL, tlitcp_sighand);
    return tli_ioctl(st->fd, I_SETSIG, S_INPUT) == 0 ? 0 : -1;
}

int tlispx_setopts(tlnetcb *, int, int) { return 0; }

int tlispx_siginit(Assocctl *, tlnetcb *) { return 0; }

void tladdr2ipxaddr(const tladdr *addr, unsigned char *buf)
{
    memcpy(buf, reinterpret_cast<const uint8_t *>(addr->u.path) + TLI_NAMEFIELD, 12);
}

void ipxaddr2tladdr(const unsigned char *buf, tladdr *addr)
{
    memcpy(reinterpret_cast<uint8_t *>(addr->u.path) + TLI_NAMEFIELD, buf, 12);
}

int tlispxcons2tladdr(const char *text, tladdr *out, ASF_Ctl *ctl, tlnetcb *nb, int)
{
    if (text == nullptr || text[0] == '\0' || text[0] == '|')
        return tli_fail(ctl, TLE_NOTLOCAL, 0);
    const char *bar = strchr(text, '|');
    const char *svc = bar != nullptr ? bar + 1 : "";
    size_t len = strcspn(svc, "|");
    /* The service name field holds 48 characters; a longer name cannot be found. */
    if (len >= TLI_NAMEFIELD)
        return tli_fail(ctl, TLE_NOTLOCAL, ENAMETOOLONG);
    memset(out->u.path, 0, TLI_NAMEFIELD);
    memcpy(out->u.path, svc, len);
    if (nb != nullptr && (nb->flags & TLN_CONNECTED) != 0) {
        char name[TLI_NAMEFIELD];
        memcpy(name, out->u.path, TLI_NAMEFIELD);
        unsigned char addr[12];
        if (sap_getaddress(name, SAP_TYPE_DBSERVER, sap_probe_limit(), addr) != 0)
            return tli_fail(ctl, TLIE_UNREACHABLE, 0);
        ipxaddr2tladdr(addr, out);
    }
    return 0;
}

int tlispxtladdr2cons(const tladdr *addr, tlAddrDesc **place, tlnetcb *, ASF_Ctl *ctl)
{
    if (*place == nullptr) {
        *place = static_cast<tlAddrDesc *>(meAlloc(nullptr, sizeof(tlAddrDesc)));
        if (*place == nullptr)
            return tli_fail(ctl, TLE_NOMEM, ENOMEM);
    }
    memset(*place, 0, sizeof **place);
    char *text = static_cast<char *>(meAlloc(nullptr, 400));
    if (text == nullptr)
        return tli_fail(ctl, TLE_NOMEM, ENOMEM);
    unsigned char ipx[12];
    tladdr2ipxaddr(addr, ipx);
    char host[SAP_NAME_LEN + 1];
    int n;
    if (sap_fsname(ipx, sap_probe_limit(), host) == 0) {
        for (char *c = host; *c; ++c) {
            auto u = static_cast<unsigned char>(*c);
            if (_zqctype[u + 1] & ZQ_UPPER)
                *c = char(_zq2lowmap[u]);
        }
        n = snprintf(text, 400, "%s", host);
    } else {
        n = snprintf(text, 400, "<UNKNOWN-HOST>%02x%02x%02x%02x-%02x%02x%02x%02x%02x%02x", ipx[0], ipx[1],
                     ipx[2], ipx[3], ipx[4], ipx[5], ipx[6], ipx[7], ipx[8], ipx[9]);
    }
    char svc[TLI_NAMEFIELD];
    memcpy(svc, addr->u.path, TLI_NAMEFIELD);
    svc[TLI_NAMEFIELD - 1] = '\0';
    snprintf(text + n, size_t(400 - n), "|%s|tlispx", svc);
    (*place)->kind = TCPA_KIND_NAME;
    (*place)->text = text;
    return 0;
}

} // extern "C"
