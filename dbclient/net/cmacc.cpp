// The accepting side as a server process uses it: listen, accept, read the connect
// request, check the user, answer, hand over the descriptor. The session layer's
// collector (slacc.cpp) and the presentation layer's readers and writer (placc.cpp) do
// the formats; this file owns the descriptors, the time-outs and the identity check.
#include "net/cmacc.h"

#include "base/tcb.h"
#include "net/netcom.h"
#include "net/placc.h"
#include "net/slacc.h"
#include "net/soctcp.h"
#include "net/sqlhosts.h"
#include "net/tl.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <string>

namespace {

constexpr int kPool = 1;
constexpr int kLevel = ASC_LEVEL;
constexpr int kClosed = SOCE_CLOSED;
constexpr int kNotListed = -25555;
constexpr int kBadKind = -25561;

void *pool() { return reinterpret_cast<void *>(intptr_t(kPool)); }

int fail(int *err, int code)
{
    if (err != nullptr)
        *err = code;
    return -1;
}

// The password check in force. Installed by the server before it accepts.
struct Check {
    CmAccPasswordCheck fn;
    void *arg;
};
Check g_check{nullptr, nullptr};

bool loopback_text(const char *peer)
{
    if (peer == nullptr)
        return false;
    in_addr a4{};
    in6_addr a6{};
    if (inet_pton(AF_INET, peer, &a4) == 1)
        return (ntohl(a4.s_addr) >> 24) == 127;
    if (inet_pton(AF_INET6, peer, &a6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&a6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
}

// Without a user store nothing can check a password: only a passwordless user from this
// machine's loopback is admitted.
int builtin_check(void *, const char *, const uint8_t *password, size_t pwlen, int32_t,
                  const char *, int loopback)
{
    if (password != nullptr && pwlen > 0)
        return CMACC_BAD_PASSWORD;
    return loopback ? 0 : CMACC_UNTRUSTED;
}

// The numeric text of an address, IPv4-mapped addresses as IPv4.
void numeric_peer(const sockaddr_storage &ss, char *out, size_t n)
{
    out[0] = 0;
    if (ss.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(ss).sin_addr, out, socklen_t(n));
    } else if (ss.ss_family == AF_INET6) {
        const auto &s6 = reinterpret_cast<const sockaddr_in6 &>(ss);
        if (IN6_IS_ADDR_V4MAPPED(&s6.sin6_addr))
            inet_ntop(AF_INET, s6.sin6_addr.s6_addr + 12, out, socklen_t(n));
        else
            inet_ntop(AF_INET6, &s6.sin6_addr, out, socklen_t(n));
    }
}

int64_t now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for the descriptor until the deadline: 1 ready, 0 time-out, -1 error.
int wait_fd(int fd, short events, int64_t deadline)
{
    for (;;) {
        int64_t left = deadline < 0 ? -1 : deadline - now_ms();
        if (deadline >= 0 && left <= 0)
            return 0;
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, left > 0x7fffffff ? 0x7fffffff : int(left));
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

int tl_fd(Assocctl *a)
{
    if (a == nullptr || a->netcb == nullptr || a->netcb->state == nullptr)
        return -1;
    return static_cast<socstate *>(a->netcb->state)->fd;
}

ASF_Ctl new_ctl(Assocctl *a)
{
    ASF_Ctl c{};
    c.flags = 1;
    c.timeout = -1;
    c.ascid = a;
    return c;
}

// Ends an association of the transport layer: with keep, the descriptor stays open for
// the caller.
void end_assoc(Assocctl *&a, bool keep)
{
    if (a == nullptr)
        return;
    ASF_Ctl c = new_ctl(a);
    if (a->tlcs != nullptr)
        tlDiscon(&c, keep ? TLD_KEEPFD : 0);
    alCSfree(a);
    a = nullptr;
}

} // namespace

struct CmAccListener {
    Assocctl *assoc = nullptr;
    int fd = -1;
    char server[130] = {};
    char host[64] = {};
    int port = 0;
};

enum ConnState { CONN_ACCEPTED = 12, CONN_READ = 17, CONN_DONE = 20, CONN_FAILED = 100 };

struct CmAccConn {
    Assocctl *assoc = nullptr;
    int fd = -1;
    int state = CONN_ACCEPTED;
    bool taken = false;
    char server[130] = {};
    int32_t level = kLevel;
    BParms *bp = nullptr;
    Req *rq = nullptr;
    SqlEnv *env = nullptr;
    ProcDesc pd{};
    CmAccRequest req{};
    SlAccIn in{};
};

namespace {

void close_conn(CmAccConn *c)
{
    if (c->assoc != nullptr)
        end_assoc(c->assoc, false);
    c->fd = -1;
}

int conn_fail(CmAccConn *c, int *err, int code)
{
    c->state = CONN_FAILED;
    close_conn(c);
    return fail(err, code);
}

// The record's view of the blocks the readers filled.
void fill_record(CmAccConn *c, int binary, int32_t level)
{
    CmAccRequest &r = c->req;
    int mux = 0;
    int hlevel = slAccLevel(&c->in, &mux);
    r.form = binary;
    r.header = c->in.form;
    r.mux_asked = mux;
    r.headers = 0;
    r.level = c->in.form == SLACC_NOHDR ? level : hlevel;
    const BParms *b = c->bp;
    r.service = const_cast<char *>(b->service);
    r.version = b->version;
    r.caller = b->caller;
    r.iface = b->iface;
    r.vernum = b->vernum;
    r.userkind = b->user.kind;
    r.user = b->user.name;
    r.has_password = b->user.password != nullptr && b->user.password[0] != 0;
    if (c->rq != nullptr && c->rq->kind == 1 && c->rq->info != nullptr) {
        const ReqInfo *ri = c->rq->info;
        r.reqtype = ri->reqtype;
        r.reqflags = ri->flags;
        r.server = ri->server;
        r.database = ri->database;
        for (int k = 0; k < 4; k++)
            r.opt[k] = ri->opt[k];
    }
    if (c->env != nullptr) {
        r.nenv = c->env->count;
        r.envnames = c->env->names;
        r.envvalues = c->env->values;
    }
    r.pid = c->pd.pid;
    r.host = c->pd.host;
    r.tty = c->pd.tty;
    r.cwd = c->pd.cwd;
    r.uid = c->pd.uid;
    r.gid = c->pd.gid;
    int32_t lv = r.level < kLevel ? r.level : kLevel;
    c->level = lv >= 60 ? lv : kLevel;
}

int send_all(int fd, const uint8_t *p, size_t n, int64_t deadline)
{
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_fd(fd, POLLOUT, deadline) <= 0)
                return -1;
            continue;
        }
        if (w <= 0)
            return -1;
        p += w;
        n -= size_t(w);
    }
    return 0;
}

} // namespace

extern "C" {

void cmAccSetPasswordCheck(CmAccPasswordCheck check, void *arg)
{
    g_check = Check{check, arg};
}

int chkInternet(UserBlock *user, const char *peer, uint8_t, const char *, int mode,
                int32_t *uid, int32_t *gid, char **name)
{
    if (uid != nullptr)
        *uid = -1;
    if (gid != nullptr)
        *gid = -1;
    if (user == nullptr || user->name == nullptr || user->name[0] == 0)
        return CMACC_NO_USER;
    int r = 0;
    if (mode == 1) {
        const char *pw = user->password;
        size_t pwlen = pw != nullptr ? strlen(pw) : 0;
        const uint8_t *bytes = pwlen > 0 ? reinterpret_cast<const uint8_t *>(pw) : nullptr;
        int lo = loopback_text(peer) ? 1 : 0;
        Check ck = g_check;
        r = ck.fn != nullptr ? ck.fn(ck.arg, user->name, bytes, pwlen, user->kind, peer, lo)
                             : builtin_check(nullptr, user->name, bytes, pwlen, user->kind,
                                             peer, lo);
        if (r > 0)
            r = CMACC_UNTRUSTED;  // a check answers 0 or a refusal, never a positive word
    }
    if (r == 0 && name != nullptr) {
        *name = meStrDup(kPool, user->name);
        if (*name == nullptr)
            return ASFE_NOMEM;
    }
    return r;
}

int chkAuth(ASF_Ctl *, UserBlock *user, const char *peer, int32_t authkind, uint8_t *security,
            int32_t *uid, int32_t *gid, char **name, const char *service)
{
    switch (authkind) {
    case 0:
        if (uid != nullptr)
            *uid = -1;
        if (gid != nullptr)
            *gid = -1;
        if (name != nullptr)
            *name = nullptr;
        return 0;
    case 1: {
        if (user == nullptr || user->kind != 1)
            return kBadKind;
        int r = chkInternet(user, peer, security != nullptr ? *security : 0, service, 1, uid,
                            gid, name);
        if (r == 0)
            user->w1 |= 2;
        return r;
    }
    default:
        return kBadKind;
    }
}

int cmConVerf(ASF_Ctl *ctl, CmVerify *v)
{
    if (ctl == nullptr || v == nullptr)
        return -1;
    ctl->asfcode = 0;
    ctl->oserr = 0;
    ctl->errstr[0] = 0;
    UserBlock *u = v->user;
    int32_t kind = v->authkind == 0x01000000 ? 1 : v->authkind;
    int r;
    if (u == nullptr || u->name == nullptr || u->name[0] == 0)
        r = CMACC_NO_USER;  // no name: nobody to check, so nobody is admitted
    else if (v->security == 8 && (v->service == nullptr || strcmp(v->service, "smx") != 0))
        r = -25539;  // server-to-server entries admit only their own services
    else
        r = chkAuth(ctl, u, v->peer, kind, &v->security, &v->uid, &v->gid, &v->name,
                    v->service);
    // The password is of no further use, whatever the outcome.
    if (u != nullptr && u->password != nullptr)
        explicit_bzero(u->password, strlen(u->password));
    if (r == 0)
        return 0;
    ctl->asfcode = ASF_IDCHECK;
    ctl->oserr = r;
    if (r == CMACC_NO_USER || r == CMACC_BAD_PASSWORD || r == CMACC_UNTRUSTED)
        snprintf(ctl->errstr, sizeof ctl->errstr, "%s@%s",
                 u != nullptr && u->name != nullptr ? u->name : "",
                 v->peer != nullptr ? v->peer : "");
    return -1;
}

int cmAccListen(const char *server, const char *host, const char *port, CmAccListener **out,
                int *err)
{
    if (out == nullptr)
        return fail(err, ASFE_BADREQ);
    *out = nullptr;
    std::string addr;
    auto *l = new (std::nothrow) CmAccListener;
    if (l == nullptr)
        return fail(err, ASFE_NOMEM);
    if (server != nullptr) {
        SqlhostsEntry e{};
        int r = getSvrInfo(nullptr, server, &e);
        if (r != 0) {
            delete l;
            return fail(err, r == -1 ? kNotListed : r);
        }
        if (strcmp(e.protocol, "soctcp") != 0) {
            delete l;
            return fail(err, TLE_NOTSUPP);
        }
        addr = std::string(e.hostname) + "|" + e.servicename + "|soctcp";
        snprintf(l->server, sizeof l->server, "%s", server);
    } else {
        if (host == nullptr || port == nullptr) {
            delete l;
            return fail(err, ASFE_BADREQ);
        }
        addr = std::string(host) + "|" + port + "|soctcp";
    }
    ASF_Ctl c = new_ctl(nullptr);
    l->assoc = alCSalloc(&c, ASF_KIND_LIS, nullptr);
    if (l->assoc == nullptr) {
        delete l;
        return fail(err, ASFE_NOMEM);
    }
    c.ascid = l->assoc;
    tlConnReq req{{1, addr.data()}, 1, 0};
    if (tlListen(&c, &req, 0) != 0) {
        int code = c.asfcode;
        if (l->assoc->tlcs != nullptr)
            tlCSfree(l->assoc);
        alCSfree(l->assoc);
        delete l;
        return fail(err, code != 0 ? code : SOCE_BIND);
    }
    l->fd = tl_fd(l->assoc);
    // The server waits in poll; an accept must never block on a connection that went away
    // in between.
    fcntl(l->fd, F_SETFL, fcntl(l->fd, F_GETFL) | O_NONBLOCK);
    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    if (getsockname(l->fd, reinterpret_cast<sockaddr *>(&ss), &sl) == 0) {
        numeric_peer(ss, l->host, sizeof l->host);
        l->port = ss.ss_family == AF_INET
                      ? ntohs(reinterpret_cast<sockaddr_in &>(ss).sin_port)
                      : ntohs(reinterpret_cast<sockaddr_in6 &>(ss).sin6_port);
    }
    *out = l;
    return 0;
}

int cmAccListenerFd(const CmAccListener *l) { return l != nullptr ? l->fd : -1; }

int cmAccListenerAddr(const CmAccListener *l, char *host, size_t hostlen, int *port)
{
    if (l == nullptr)
        return -1;
    if (host != nullptr && hostlen > 0)
        snprintf(host, hostlen, "%s", l->host);
    if (port != nullptr)
        *port = l->port;
    return 0;
}

void cmAccClose(CmAccListener *l)
{
    if (l == nullptr)
        return;
    if (l->assoc != nullptr) {
        ASF_Ctl c = new_ctl(l->assoc);
        if (l->assoc->tlcs != nullptr) {
            tlListen(&c, nullptr, 1);
            tlCSfree(l->assoc);
        }
        alCSfree(l->assoc);
    }
    delete l;
}

int cmAccAccept(CmAccListener *l, int wait_ms, CmAccConn **out, int *err)
{
    if (out == nullptr)
        return fail(err, ASFE_BADREQ);
    *out = nullptr;
    if (l == nullptr || l->assoc == nullptr)
        return fail(err, ASFE_NOASSOC);
    int64_t deadline = wait_ms < 0 ? -1 : now_ms() + wait_ms;
    int w = wait_fd(l->fd, POLLIN, deadline);
    if (w == 0)
        return fail(err, CMACC_TIMEOUT);
    if (w < 0)
        return fail(err, TLE_SYSCALL);
    auto *c = new (std::nothrow) CmAccConn;
    if (c == nullptr)
        return fail(err, ASFE_NOMEM);
    ASF_Ctl cc = new_ctl(nullptr);
    c->assoc = alCSalloc(&cc, ASF_KIND_ACC, nullptr);
    if (c->assoc == nullptr) {
        delete c;
        return fail(err, ASFE_NOMEM);
    }
    ASF_Ctl lc = new_ctl(l->assoc);
    if (tlAccept(&lc, c->assoc, nullptr) != 0) {
        int code = lc.asfcode;
        if (c->assoc->tlcs != nullptr)
            tlCSfree(c->assoc);
        alCSfree(c->assoc);
        delete c;
        return fail(err, code != 0 ? code : SOCE_ACCEPT);
    }
    c->fd = tl_fd(c->assoc);
    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    if (getpeername(c->fd, reinterpret_cast<sockaddr *>(&ss), &sl) == 0)
        numeric_peer(ss, c->req.peer, sizeof c->req.peer);
    c->req.peer_loopback = loopback_text(c->req.peer) ? 1 : 0;
    c->req.pid = c->req.uid = c->req.gid = -1;
    c->pd.pid = c->pd.third = c->pd.uid = c->pd.gid = -1;
    memcpy(c->server, l->server, sizeof c->server);
    slAccInit(&c->in);
    *out = c;
    return 0;
}

int cmAccReadRequest(CmAccConn *c, int timeout_ms, int *err)
{
    if (c == nullptr)
        return fail(err, ASFE_BADREQ);
    if (c->state != CONN_ACCEPTED || c->fd < 0)
        return fail(err, ASFE_STATE);
    int64_t deadline = now_ms() + (timeout_ms > 0 ? timeout_ms : CMACC_DEFAULT_TIMEOUT);
    uint8_t piece[SL_MSGMAX];
    int r = 1;
    while (r == 1) {
        int32_t want = slAccWant(&c->in);
        if (want > int32_t(sizeof piece))
            want = int32_t(sizeof piece);
        int w = wait_fd(c->fd, POLLIN, deadline);
        if (w == 0)
            return conn_fail(c, err, CMACC_TIMEOUT);
        if (w < 0)
            return conn_fail(c, err, TLE_SYSCALL);
        ssize_t n = recv(c->fd, piece, size_t(want), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return conn_fail(c, err, kClosed);
        r = slAccFeed(&c->in, piece, int32_t(n));
    }
    explicit_bzero(piece, sizeof piece);
    if (r < 0) {
        explicit_bzero(c->in.body, sizeof c->in.body);
        return conn_fail(c, err, r);
    }
    ASF_Ctl ctl = new_ctl(nullptr);
    int32_t level = 0;
    int binary = 0;
    AscPeerFmt pf{};
    pf.floatfmt = 1;
    int rr = pfReadRequest(&ctl, c->in.body, c->in.nbody, &level, &c->bp, &c->rq, &c->env,
                           &c->pd, &pf, &binary);
    // The body held the password: it goes as soon as the blocks hold their own copy.
    explicit_bzero(c->in.body, sizeof c->in.body);
    if (rr != 0)
        return conn_fail(c, err, ctl.asfcode != 0 ? ctl.asfcode : SLACC_MALFORMED);
    if (c->rq != nullptr && c->rq->kind == 1 && c->rq->info != nullptr &&
        c->rq->info->server == nullptr && c->server[0] != 0)
        c->rq->info->server = meStrDup(kPool, c->server);
    fill_record(c, binary, level);
    c->req.floatfmt = pf.floatfmt;

    CmVerify v{};
    v.user = &c->bp->user;
    v.peer = c->req.peer;
    v.authkind = 1;
    v.service = c->bp->service;
    ASF_Ctl vc = new_ctl(nullptr);
    c->req.authstatus = cmConVerf(&vc, &v) == 0 ? 0 : vc.oserr != 0 ? vc.oserr : CMACC_NO_USER;
    meFree(pool(), v.name);
    asf_wipe_password(c->bp->user.password);
    meFree(pool(), c->bp->user.password);
    c->bp->user.password = nullptr;
    c->state = CONN_READ;
    return 0;
}

int cmAccAcceptRequest(CmAccListener *l, int wait_ms, int timeout_ms, CmAccConn **out,
                       int *err)
{
    if (cmAccAccept(l, wait_ms, out, err) != 0)
        return -1;
    if (cmAccReadRequest(*out, timeout_ms, err) != 0) {
        cmAccFree(*out);
        *out = nullptr;
        return -1;
    }
    return 0;
}

const CmAccRequest *cmAccRequestOf(const CmAccConn *c) { return c != nullptr ? &c->req : nullptr; }

int cmAccAnswer(CmAccConn *c, int32_t status, int32_t isam, int32_t warn, const char *detail,
                int *err)
{
    if (c == nullptr)
        return fail(err, ASFE_BADREQ);
    if (c->state != CONN_READ || c->fd < 0)
        return fail(err, ASFE_STATE);
    if (status == 0 && c->req.authstatus != 0)
        status = c->req.authstatus;
    int reason = status == 0 ? 0 : status == CMACC_LATER ? 0x80 : ASF_REFUSED;
    std::string text;
    if (detail != nullptr)
        text = detail;
    else if (status == CMACC_NO_USER || status == CMACC_BAD_PASSWORD || status == CMACC_UNTRUSTED)
        text = std::string(c->req.user != nullptr ? c->req.user : "") + "@" + c->req.peer;

    BParms srv{};
    strcpy(srv.service, "srvtqzn");
    char version[] = "9.350", iface[] = "sqli";
    srv.version = version;
    srv.iface = iface;
    srv.vernum = 316;
    memcpy(srv.srvtype, "on", 3);
    srv.level = c->level;
    memcpy(srv.protoname, "soctcp", 7);
    srv.last = 1;
    RespItem item{0, int32_t(text.size()), text.data()};
    RespBody body{};
    body.kind = 2;
    body.status = reason == 0x80 ? 0 : status;
    body.isam = isam;
    body.warn = warn;
    body.count = text.empty() ? 0 : 1;
    body.items = text.empty() ? nullptr : &item;
    Resp resp{2, &body};
    ProcDesc pd{};
    pd.pid = int32_t(getpid());
    pd.uid = int32_t(getuid());
    pd.gid = int32_t(getgid());
    pd.third = 0;

    uint8_t msg[SL_MSGMAX];
    AscBuf out{msg + SL_HDRLEN, 0, SL_MSGMAX - SL_HDRLEN};
    ASF_Ctl ctl = new_ctl(nullptr);
    if (pfWriteResponse(&ctl, &out, c->level, &srv, &resp, &pd) != 0)
        return conn_fail(c, err, ctl.asfcode != 0 ? ctl.asfcode : SLACC_MALFORMED);
    int bufsize = c->assoc != nullptr && c->assoc->netcb != nullptr && c->assoc->netcb->bufsize > 0
                      ? c->assoc->netcb->bufsize
                      : TL_DEFBUF;
    slAccRspHeader(reason, c->level, bufsize, out.len, msg);
    if (send_all(c->fd, msg, size_t(out.len + SL_HDRLEN), now_ms() + CMACC_DEFAULT_TIMEOUT) != 0)
        return conn_fail(c, err, kClosed);
    if (reason != 0) {
        c->state = CONN_FAILED;
        close_conn(c);
        return 0;
    }
    c->state = CONN_DONE;
    return 0;
}

int cmAccTakeFd(CmAccConn *c)
{
    if (c == nullptr || c->state != CONN_DONE || c->taken || c->assoc == nullptr)
        return -1;
    int fd = c->fd;
    end_assoc(c->assoc, true);
    c->taken = true;
    c->fd = -1;
    return fd;
}

void cmAccFree(CmAccConn *c)
{
    if (c == nullptr)
        return;
    close_conn(c);
    frBParms(kPool, c->bp);
    frReq(kPool, c->rq);
    frSqlEnv(kPool, c->env);
    frPInfo(kPool, &c->pd);
    explicit_bzero(&c->in, sizeof c->in);
    delete c;
}

} // extern "C"
