// The accepting side as a server process uses it: listen, accept, read the connect
// request, check the user, answer, hand over the descriptor. The session layer's
// collector (slacc.cpp) and the presentation layer's readers and writer (placc.cpp) do
// the formats; this file owns the descriptors, the time-outs and the identity check.
#include "net/cmacc.h"

#include "net/cm.h"

#include "base/tcb.h"
#include "net/netcom.h"
#include "net/placc.h"
#include "net/slacc.h"
#include "net/soctcp.h"
#include "net/sslsoc.h"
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
constexpr int kRefusalLingerMs = 3000;  // a refused client's time to read its final answer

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

// What the reading of one connect request fills.
struct AccRead {
    SlAccIn in;
    BParms *bp;
    Req *rq;
    SqlEnv *env;
    ProcDesc pd;
    AscPeerFmt pf;
    int binary;
    int32_t level;      // the body's own level (text without header: its block's)
};


struct CmAccListener {
    Assocctl *assoc = nullptr;
    int fd = -1;
    char server[130] = {};
    char host[64] = {};
    int port = 0;
};

// CONN_BOUND: the preliminary answer went out; the final one follows it.
enum ConnState {
    CONN_ACCEPTED = 12, CONN_BOUND = 15, CONN_READ = 17, CONN_DONE = 20, CONN_FAILED = 100
};

// Where the final answer after a bind goes: the support chain's out path the server
// installed, or (fn null) the connection itself.
struct OutPath {
    CmAccOutPath fn = nullptr;
    void *arg = nullptr;
};

struct CmAccConn {
    Assocctl *assoc = nullptr;
    int fd = -1;
    int state = CONN_ACCEPTED;
    bool taken = false;
    char server[130] = {};
    int32_t level = kLevel;
    CmAccRequest req{};
    AccRead rd{};
    OutPath out;
};

namespace {

void close_conn(CmAccConn *c)
{
    if (c->assoc != nullptr)
        end_assoc(c->assoc, false);
    else if (c->fd >= 0 && !c->taken)
        close(c->fd);  // an adopted descriptor
    c->fd = -1;
}

int conn_fail(CmAccConn *c, int *err, int code)
{
    c->state = CONN_FAILED;
    close_conn(c);
    return fail(err, code);
}

/* The secure socket of an accepted connection of the secure transport, or null. Only
 * the secure row's state is a socstate with a secure socket; other rows accepted here
 * (plain sockets, TLI over TCP) keep states of their own. */
socstate *secure_of(Assocctl *a)
{
    if (a == nullptr || a->tlcs == nullptr)
        return nullptr;
    const char *row = a->tlcs->netcb.protoname;
    if (row == nullptr || strcmp(row, "socssl") != 0)
        return nullptr;
    auto *st = static_cast<socstate *>(a->tlcs->netcb.state);
    return st != nullptr && st->ssl != nullptr ? st : nullptr;
}

/* One read of what the connection has: the count, 0 at its end, -2 when nothing has
 * arrived yet, -1 on failure. The secure socket is asked first: it may hold bytes it
 * already took from the descriptor. */
ssize_t acc_recv(socstate *sec, int fd, uint8_t *p, size_t n)
{
    if (sec == nullptr) {
        ssize_t r = recv(fd, p, n, MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            return -2;
        return r;
    }
    auto *ss = static_cast<sslsock *>(sec->ssl);
    ss->dontwait = 1;
    ASF_Ctl c{};
    int got = 0;
    const int r = ssl_recv(sec, reinterpret_cast<char *>(p), int(n), &got, &c);
    ss->dontwait = 0;
    if (r == 0)
        return got;
    return c.asfcode == ASF_AGAIN ? -2 : -1;
}

int send_all(int fd, const uint8_t *p, size_t n, int64_t deadline);

/* Sends all of p on the connection, through its secure socket when it has one. */
int acc_send(socstate *sec, int fd, const uint8_t *p, size_t n, int64_t deadline)
{
    if (sec == nullptr)
        return send_all(fd, p, n, deadline);
    while (n > 0) {
        ASF_Ctl c{};
        int done = 0;
        if (ssl_send(sec, reinterpret_cast<const char *>(p), int(n), &done, &c) != 0 || done <= 0)
            return -1;
        p += done;
        n -= size_t(done);
    }
    return 0;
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

// A listening transport for a connection text "host|service|protocol" on association a.
int acc_listen(Assocctl *a, std::string addr, int *err)
{
    ASF_Ctl c = new_ctl(a);
    tlConnReq req{{1, addr.data()}, 1, 0};
    if (tlListen(&c, &req, 0) != 0) {
        if (a->tlcs != nullptr)
            tlCSfree(a);
        return fail(err, c.asfcode != 0 ? c.asfcode : SOCE_BIND);
    }
    // The server waits in poll; an accept must never block on a connection that went
    // away in between.
    int fd = tl_fd(a);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return 0;
}

// The connection text of a server's sqlhosts entry, and the entry's server type.
int acc_address(const char *server, std::string *addr, char srvtype[8], int *err)
{
    SqlhostsEntry e{};
    int r = getSvrInfo(nullptr, server, &e);
    if (r != 0)
        return fail(err, r == -1 ? kNotListed : r);
    /* Protocols whose accepted descriptor carries the byte stream as it is, or through the
     * secure row (whose listen and accept run the handshake): sockets, plain or secure,
     * and TLI over TCP. */
    if (strcmp(e.protocol, "soctcp") != 0 && strcmp(e.protocol, "socssl") != 0 &&
        strcmp(e.protocol, "tlitcp") != 0)
        return fail(err, TLE_NOTSUPP);
    *addr = std::string(e.hostname) + "|" + e.servicename + "|" + e.protocol;
    if (srvtype != nullptr) {
        memset(srvtype, 0, 8);
        memcpy(srvtype, e.prefix, strnlen(e.prefix, 7));
    }
    return 0;
}

// Accepts one connection of the listening association into a new accepted association.
int acc_accept(Assocctl *listener, int wait_ms, Assocctl **out, char *peer, size_t peerlen,
               int *err)
{
    *out = nullptr;
    int lfd = tl_fd(listener);
    if (lfd < 0)
        return fail(err, ASFE_NOASSOC);
    int64_t deadline = wait_ms < 0 ? -1 : now_ms() + wait_ms;
    int w = wait_fd(lfd, POLLIN, deadline);
    if (w == 0)
        return fail(err, CMACC_TIMEOUT);
    if (w < 0)
        return fail(err, TLE_SYSCALL);
    ASF_Ctl cc = new_ctl(nullptr);
    Assocctl *a = alCSalloc(&cc, ASF_KIND_ACC, nullptr);
    if (a == nullptr)
        return fail(err, ASFE_NOMEM);
    ASF_Ctl lc = new_ctl(listener);
    if (tlAccept(&lc, a, nullptr) != 0) {
        if (a->tlcs != nullptr)
            tlCSfree(a);
        alCSfree(a);
        return fail(err, lc.asfcode != 0 ? lc.asfcode : SOCE_ACCEPT);
    }
    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    peer[0] = 0;
    if (getpeername(tl_fd(a), reinterpret_cast<sockaddr *>(&ss), &sl) == 0)
        numeric_peer(ss, peer, peerlen);
    *out = a;
    return 0;
}

void acc_read_init(AccRead *r)
{
    memset(r, 0, sizeof *r);
    slAccInit(&r->in);
    r->pd.pid = r->pd.third = r->pd.uid = r->pd.gid = -1;
    r->pf.floatfmt = 1;
}

void acc_read_free(AccRead *r)
{
    frBParms(kPool, r->bp);
    frReq(kPool, r->rq);
    frSqlEnv(kPool, r->env);
    frPInfo(kPool, &r->pd);
    r->bp = nullptr;
    r->rq = nullptr;
    r->env = nullptr;
    r->pd.host = r->pd.tty = r->pd.cwd = nullptr;
    explicit_bzero(&r->in, sizeof r->in);
}

// Collects the request on fd within the time-out and reads its body; lctl is the
// listening association's control block (the option parser names its server). A
// request without server name gets server. On failure nothing is left allocated.
int acc_read(int fd, socstate *sec, int timeout_ms, ASF_Ctl *lctl, const char *server,
             AccRead *r, int *err)
{
    int64_t deadline = now_ms() + (timeout_ms > 0 ? timeout_ms : CMACC_DEFAULT_TIMEOUT);
    uint8_t piece[SL_MSGMAX];
    int rc = 1;
    while (rc == 1) {
        int32_t want = slAccWant(&r->in);
        if (want > int32_t(sizeof piece))
            want = int32_t(sizeof piece);
        ssize_t n = acc_recv(sec, fd, piece, size_t(want));
        if (n == -2) {
            int w = wait_fd(fd, POLLIN, deadline);
            if (w == 0)
                return fail(err, CMACC_TIMEOUT);
            if (w < 0)
                return fail(err, TLE_SYSCALL);
            continue;
        }
        if (n <= 0)
            return fail(err, kClosed);
        rc = slAccFeed(&r->in, piece, int32_t(n));
    }
    explicit_bzero(piece, sizeof piece);
    if (rc < 0) {
        explicit_bzero(r->in.body, sizeof r->in.body);
        return fail(err, rc);
    }
    ASF_Ctl ctl = lctl != nullptr ? *lctl : new_ctl(nullptr);
    ctl.asfcode = 0;
    int rr = pfReadRequest(&ctl, r->in.body, r->in.nbody, &r->level, &r->bp, &r->rq, &r->env,
                           &r->pd, &r->pf, &r->binary);
    // The body held the password: it goes as soon as the blocks hold their own copy.
    explicit_bzero(r->in.body, sizeof r->in.body);
    if (rr != 0)
        return fail(err, ctl.asfcode != 0 ? ctl.asfcode : SLACC_MALFORMED);
    if (r->rq != nullptr && r->rq->kind == 1 && r->rq->info != nullptr &&
        r->rq->info->server == nullptr && server != nullptr && server[0] != 0) {
        r->rq->info->server = meStrDup(kPool, server);
        if (r->rq->info->server == nullptr) {
            acc_read_free(r);
            return fail(err, ASFE_NOMEM);
        }
    }
    return 0;
}

// The level of the connection: the header's, or the body's without one; at most this
// side's. Answers always take the binary form, so a lower level is answered with this
// side's.
int32_t acc_level(const AccRead *r, int32_t *client)
{
    int32_t lv = r->in.form == SLACC_NOHDR ? r->level : slAccLevel(&r->in, nullptr);
    if (client != nullptr)
        *client = lv;
    lv = lv < kLevel ? lv : kLevel;
    return lv >= 60 ? lv : kLevel;
}

// Checks the user of the request (password check of the listener's kind) and wipes
// the password: 0 or the refusal status; ids and name go to the peer record when given.
int acc_verify(BParms *bp, const char *peer, int32_t authkind, AlAttr *attr)
{
    CmVerify v{};
    v.user = &bp->user;
    v.peer = peer;
    v.authkind = authkind;
    v.service = bp->service;
    ASF_Ctl vc = new_ctl(nullptr);
    int st = cmConVerf(&vc, &v) == 0 ? 0 : vc.oserr != 0 ? vc.oserr : CMACC_NO_USER;
    if (attr != nullptr && st == 0) {
        attr->uid = v.uid;
        attr->gid = v.gid;
        attr->name = v.name;
    } else {
        meFree(pool(), v.name);
    }
    asf_wipe_password(bp->user.password);
    meFree(pool(), bp->user.password);
    bp->user.password = nullptr;
    return st;
}

// The three answers: the plain one (tag 100 behind a session header), the preliminary
// one of a connection with support modules (110 behind an accepting header) and the
// final one after it (111, sent as the connection's first data message).
enum AnswerForm { FORM_PLAIN, FORM_BIND, FORM_FINAL };

// Sends an answer of the form. Answers the reason sent (0 accept, 0x80 later, 7 refused;
// a preliminary answer always 0) or -1.
int acc_answer(int fd, Assocctl *a, AnswerForm form, const OutPath *path, int32_t level,
               int32_t status, int32_t isam, int32_t warn, const char *detail,
               const char *user, const char *peer, int *err)
{
    int reason = form == FORM_BIND || status == 0 ? 0
                 : status == CMACC_LATER           ? 0x80
                                                   : ASF_REFUSED;
    std::string text;
    if (detail != nullptr)
        text = detail;
    else if (status == CMACC_NO_USER || status == CMACC_BAD_PASSWORD || status == CMACC_UNTRUSTED)
        text = std::string(user != nullptr ? user : "") + "@" + (peer != nullptr ? peer : "");

    BParms srv{};
    strcpy(srv.service, "srvtqzn");
    char version[] = "9.350", iface[] = "sqli";
    srv.version = version;
    srv.iface = iface;
    srv.vernum = 316;
    memcpy(srv.srvtype, "on", 3);
    srv.level = level;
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

    uint8_t msg[SL_MSGMAX];
    AscBuf out{msg + SL_HDRLEN, 0, SL_MSGMAX - SL_HDRLEN};
    ASF_Ctl ctl = new_ctl(nullptr);
    const int tag = form == FORM_BIND ? ASC_TAG_RESP2 : form == FORM_FINAL ? ASC_TAG_FINAL
                                                                            : ASC_TAG_REQ;
    if (pfWriteAnswer(&ctl, &out, tag, reason != 0, level, &srv, &resp, &pd) != 0)
        return fail(err, ctl.asfcode != 0 ? ctl.asfcode : SLACC_MALFORMED);
    const int64_t deadline = now_ms() + CMACC_DEFAULT_TIMEOUT;
    if (form == FORM_FINAL) {
        const int r = path != nullptr && path->fn != nullptr
                          ? path->fn(path->arg, out.data, size_t(out.len))
                          : acc_send(secure_of(a), fd, out.data, size_t(out.len), deadline);
        return r == 0 ? reason : fail(err, kClosed);
    }
    int bufsize = a != nullptr && a->netcb != nullptr && a->netcb->bufsize > 0 ? a->netcb->bufsize
                                                                             : TL_DEFBUF;
    slAccRspHeader(reason, level, bufsize, out.len, msg);
    if (acc_send(secure_of(a), fd, msg, size_t(out.len + SL_HDRLEN), deadline) != 0)
        return fail(err, kClosed);
    return reason;
}

// After a refusal in a final answer: the client has up to kRefusalLingerMs to read it
// and close its side before the connection is closed from here (what it sends
// meanwhile is dropped).
void acc_linger(CmAccConn *c)
{
    if (c->fd < 0)
        return;
    const int64_t deadline = now_ms() + kRefusalLingerMs;
    socstate *sec = secure_of(c->assoc);
    uint8_t sink[512];
    for (;;) {
        const ssize_t n = acc_recv(sec, c->fd, sink, sizeof sink);
        if (n == 0 || n == -1)
            return;
        if (n == -2 && wait_fd(c->fd, POLLIN, deadline) <= 0)
            return;
    }
}

// The record's view of the blocks the readers filled.
void fill_record(CmAccConn *c)
{
    CmAccRequest &r = c->req;
    const AccRead &rd = c->rd;
    int mux = 0;
    slAccLevel(&rd.in, &mux);
    r.form = rd.binary;
    r.header = rd.in.form;
    r.mux_asked = mux;
    r.headers = 0;
    c->level = acc_level(&rd, &r.level);
    const BParms *b = rd.bp;
    r.service = const_cast<char *>(b->service);
    r.version = b->version;
    r.caller = b->caller;
    r.iface = b->iface;
    r.vernum = b->vernum;
    r.userkind = b->user.kind;
    r.user = b->user.name;
    r.has_password = b->user.password != nullptr && b->user.password[0] != 0;
    if (rd.rq != nullptr && rd.rq->kind == 1 && rd.rq->info != nullptr) {
        const ReqInfo *ri = rd.rq->info;
        r.reqtype = ri->reqtype;
        r.reqflags = ri->flags;
        r.server = ri->server;
        r.database = ri->database;
        for (int k = 0; k < 4; k++)
            r.opt[k] = ri->opt[k];
    }
    if (rd.env != nullptr) {
        r.nenv = rd.env->count;
        r.envnames = rd.env->names;
        r.envvalues = rd.env->values;
    }
    r.pid = rd.pd.pid;
    r.host = rd.pd.host;
    r.tty = rd.pd.tty;
    r.cwd = rd.pd.cwd;
    r.uid = rd.pd.uid;
    r.gid = rd.pd.gid;
    r.floatfmt = rd.pf.floatfmt;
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
    if (server != nullptr) {
        if (acc_address(server, &addr, nullptr, err) != 0)
            return -1;
    } else if (host != nullptr && port != nullptr) {
        addr = std::string(host) + "|" + port + "|soctcp";
    } else {
        return fail(err, ASFE_BADREQ);
    }
    auto *l = new (std::nothrow) CmAccListener;
    if (l == nullptr)
        return fail(err, ASFE_NOMEM);
    if (server != nullptr)
        snprintf(l->server, sizeof l->server, "%s", server);
    ASF_Ctl c = new_ctl(nullptr);
    l->assoc = alCSalloc(&c, ASF_KIND_LIS, nullptr);
    if (l->assoc == nullptr) {
        delete l;
        return fail(err, ASFE_NOMEM);
    }
    if (acc_listen(l->assoc, addr, err) != 0) {
        alCSfree(l->assoc);
        delete l;
        return -1;
    }
    l->fd = tl_fd(l->assoc);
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
    auto *c = new (std::nothrow) CmAccConn;
    if (c == nullptr)
        return fail(err, ASFE_NOMEM);
    if (acc_accept(l->assoc, wait_ms, &c->assoc, c->req.peer, sizeof c->req.peer, err) != 0) {
        delete c;
        return -1;
    }
    c->fd = tl_fd(c->assoc);
    c->req.peer_loopback = loopback_text(c->req.peer) ? 1 : 0;
    c->req.pid = c->req.uid = c->req.gid = -1;
    memcpy(c->server, l->server, sizeof c->server);
    acc_read_init(&c->rd);
    *out = c;
    return 0;
}

int cmAccReadRequest(CmAccConn *c, int timeout_ms, int *err)
{
    if (c == nullptr)
        return fail(err, ASFE_BADREQ);
    if (c->state != CONN_ACCEPTED || c->fd < 0)
        return fail(err, ASFE_STATE);
    int code = 0;
    if (acc_read(c->fd, secure_of(c->assoc), timeout_ms, nullptr, c->server, &c->rd, &code) != 0)
        return conn_fail(c, err, code);
    fill_record(c);
    c->req.authstatus = acc_verify(c->rd.bp, c->req.peer, 1, nullptr);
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
    if (c->fd < 0)
        return fail(err, ASFE_STATE);
    if (status == 0 && c->req.authstatus != 0)
        status = c->req.authstatus;
    if (c->state != CONN_READ && c->state != CONN_BOUND)
        return fail(err, ASFE_STATE);
    const bool bound = c->state == CONN_BOUND;
    if (bound && status == CMACC_LATER)
        return fail(err, ASFE_BADREQ);  // the final answer accepts or refuses
    int code = 0;
    int reason = acc_answer(c->fd, c->assoc, bound ? FORM_FINAL : FORM_PLAIN, &c->out, c->level,
                            status, isam, warn, detail, c->req.user, c->req.peer, &code);
    if (reason < 0)
        return conn_fail(c, err, code);
    if (reason != 0) {
        c->state = CONN_FAILED;
        if (bound)
            acc_linger(c);
        close_conn(c);
        return 0;
    }
    c->state = CONN_DONE;
    return 0;
}

int cmAccBind(CmAccConn *c, int *err)
{
    if (c == nullptr)
        return fail(err, ASFE_BADREQ);
    if (c->state != CONN_READ || c->fd < 0)
        return fail(err, ASFE_STATE);
    int code = 0;
    if (acc_answer(c->fd, c->assoc, FORM_BIND, nullptr, c->level, 0, 0, 0, nullptr, nullptr,
                   nullptr, &code) < 0)
        return conn_fail(c, err, code);
    c->state = CONN_BOUND;
    return 0;
}

int cmAccFd(const CmAccConn *c)
{
    if (c == nullptr || c->taken || (c->state != CONN_READ && c->state != CONN_BOUND))
        return -1;
    return c->fd;
}

void cmAccSetOutPath(CmAccConn *c, CmAccOutPath out, void *arg)
{
    if (c != nullptr)
        c->out = OutPath{out, arg};
}

int cmAccAdoptFd(int fd, const char *server, const char *peer, CmAccConn **out, int *err)
{
    if (out == nullptr || fd < 0)
        return fail(err, ASFE_BADREQ);
    auto *c = new (std::nothrow) CmAccConn;
    if (c == nullptr)
        return fail(err, ASFE_NOMEM);
    c->fd = fd;
    snprintf(c->req.peer, sizeof c->req.peer, "%s", peer != nullptr ? peer : "");
    c->req.peer_loopback = loopback_text(c->req.peer) ? 1 : 0;
    c->req.pid = c->req.uid = c->req.gid = -1;
    snprintf(c->server, sizeof c->server, "%s", server != nullptr ? server : "");
    acc_read_init(&c->rd);
    *out = c;
    return 0;
}

int cmAccTakeFd(CmAccConn *c)
{
    if (c == nullptr || c->state != CONN_DONE || c->taken || (c->assoc == nullptr && c->fd < 0))
        return -1;
    int fd = c->fd;
    end_assoc(c->assoc, true);
    c->taken = true;
    c->fd = -1;
    return fd;
}

struct CmAccStream {
    Assocctl *assoc;
    int fd;
};

int cmAccSecure(const CmAccConn *c) { return c != nullptr && secure_of(c->assoc) ? 1 : 0; }

int cmAccTakeStream(CmAccConn *c, CmAccStream **out)
{
    if (out == nullptr)
        return -1;
    *out = nullptr;
    if (c == nullptr || c->state != CONN_DONE || c->taken || secure_of(c->assoc) == nullptr)
        return -1;
    auto *s = new (std::nothrow) CmAccStream{c->assoc, c->fd};
    if (s == nullptr)
        return -1;
    c->assoc = nullptr;
    c->taken = true;
    c->fd = -1;
    *out = s;
    return 0;
}

int cmAccStreamFd(const CmAccStream *s) { return s != nullptr ? s->fd : -1; }

int cmAccStreamRead(CmAccStream *s, void *buf, int n)
{
    if (s == nullptr || buf == nullptr || n <= 0)
        return -1;
    const ssize_t r = acc_recv(secure_of(s->assoc), s->fd, static_cast<uint8_t *>(buf), size_t(n));
    return int(r);
}

int cmAccStreamWrite(CmAccStream *s, const void *p, int n, int wait_ms)
{
    if (s == nullptr || (p == nullptr && n > 0))
        return -1;
    return acc_send(secure_of(s->assoc), s->fd, static_cast<const uint8_t *>(p), size_t(n),
                    now_ms() + wait_ms);
}

void cmAccStreamClose(CmAccStream *s)
{
    if (s == nullptr)
        return;
    end_assoc(s->assoc, false);
    delete s;
}

void cmAccFree(CmAccConn *c)
{
    if (c == nullptr)
        return;
    close_conn(c);
    acc_read_free(&c->rd);
    delete c;
}


// ---- the association layer's services ---------------------------------------------
//
// Listen (type 1) makes the new association a listener on the server named by the
// request; an indication (4) accepts a connection and reads its request into a new
// accepted association, or does so in two halves (22 accepts, 21 reads); a response (5)
// answers it; verify (20) runs a deferred identity check. The accepted association keeps
// the request's blocks (bparms, req, env), the peer's process information with the
// peer's numeric address as its host, the identity words, and in its connection-manager
// words the authentication kind, the connection's level and (index) the identity
// check's refusal status, so that an accept of a refused user still refuses.

namespace {

int svc_fail(ASF_Ctl *ctl, int code)
{
    ctl->asfcode = code;
    return -1;
}

alCS *acc_alcs(Assocctl *a) { return asfValidAssoc(a) ? a->alcs : nullptr; }

bool is_listener(Assocctl *a)
{
    alCS *c = acc_alcs(a);
    return c != nullptr && c->kind == ASF_KIND_LIS && a->tlcs != nullptr;
}

// Ends the transport of an accepted association that failed or was refused, takes it out
// of the accepted queue and frees its blocks; the exit step then frees the association.
void acc_drop(Assocctl *a)
{
    alCS *c = acc_alcs(a);
    if (c == nullptr)
        return;
    ASF_Ctl x = new_ctl(a);
    if (a->tlcs != nullptr)
        tlDiscon(&x, 0);
    ASFGLBCTL *g = asfglbctl;
    if (g != nullptr)
        delAssocInQ(&g->lock, &g->accq, a, &g->nacc);
    cmDiscon(&x, ASF_ABORT, nullptr);
}

// The identity check of an indication, unless the listener leaves it to verify.
int acc_ind_check(ASF_Ctl *ctl, alCS *n)
{
    if (n->cm.authkind == 0x01000000)
        return 0;
    if (n->bparms == nullptr)
        return svc_fail(ctl, ASFE_NOGLOBAL);
    int st = acc_verify(n->bparms, n->peer.pd.host, n->cm.authkind, &n->peer);
    n->cm.index = st;
    if (st == 0)
        return 0;
    ctl->asfcode = ASF_IDCHECK;
    ctl->oserr = st;
    if (st == CMACC_NO_USER || st == CMACC_BAD_PASSWORD || st == CMACC_UNTRUSTED)
        snprintf(ctl->errstr, sizeof ctl->errstr, "%s@%s",
                 n->bparms->user.name != nullptr ? n->bparms->user.name : "",
                 n->peer.pd.host != nullptr ? n->peer.pd.host : "");
    return -1;
}

} // namespace

int cmListen(ASF_Ctl *ctl, ASF_ListenParm *p)
{
    ctl->asfcode = 0;
    ctl->oserr = 0;
    int32_t kind = p != nullptr ? p->opt & ~0x10 : -1;
    if (p == nullptr || p->addr == nullptr || p->addr[0] == 0)
        return svc_fail(ctl, ASFE_BADREQ);
    if (kind != 0 && kind != 3)
        return svc_fail(ctl, ASFE_NOGLOBAL);
    Assocctl *as = ctl->ascid;
    alCS *a = acc_alcs(as);
    if (a == nullptr || asfglbctl == nullptr)
        return svc_fail(ctl, ASFE_NOASSOC);
    std::string addr, server;
    char srvtype[8] = {};
    int err = 0;
    if (p->addrkind == 1) {
        addr = p->addr;
        server = addr.substr(0, addr.find('|'));
        memcpy(srvtype, "on", 3);
    } else {
        // A server name, also written as a reference "//server" or "//server/db".
        const char *name = strncmp(p->addr, "//", 2) == 0 ? p->addr + 2 : p->addr;
        server = std::string(name).substr(0, std::string(name).find('/'));
        if (acc_address(server.c_str(), &addr, srvtype, &err) != 0)
            return svc_fail(ctl, err);
    }
    auto *e = static_cast<NSEntry *>(meAlloc(pool(), sizeof(NSEntry)));
    if (e == nullptr)
        return svc_fail(ctl, ASFE_NOMEM);
    memcpy(e->srvtype, srvtype, 8);
    memcpy(e->protoname, "soctcp", 7);
    e->addrkind = 1;
    e->server = meStrDup(kPool, server.c_str());
    e->addr = meStrDup(kPool, addr.c_str());
    if (e->server == nullptr || e->addr == nullptr) {
        frNSEntry(kPool, e, 1);
        return svc_fail(ctl, ASFE_NOMEM);
    }
    if (acc_listen(as, addr, &err) != 0) {
        frNSEntry(kPool, e, 1);
        return svc_fail(ctl, err);
    }
    a->nsentry = e;
    a->cm.authkind = 1;
    a->cm.level = kLevel;
    ASFGLBCTL *g = asfglbctl;
    if (addAssoc2Q(as, &a->next, &g->lock, &g->lisq, &g->nlis) != 0) {
        ASF_Ctl x = new_ctl(as);
        tlListen(&x, nullptr, 1);
        tlCSfree(as);
        return svc_fail(ctl, ASFE_NOASSOC);
    }
    a->state = ASF_ST_ASSOC;
    return 0;
}

int cmConInd_accp(ASF_Ctl *ctl, ASF_IndParm *p)
{
    Assocctl *lis = ctl->ascid;
    if (!is_listener(lis) || asfglbctl == nullptr)
        return svc_fail(ctl, ASFE_NOASSOC);
    Assocctl *na = nullptr;
    char peer[64];
    int err = 0;
    if (acc_accept(lis, ctl->timeout, &na, peer, sizeof peer, &err) != 0)
        return svc_fail(ctl, err);
    alCS *n = na->alcs;
    cmApictlInit(n);
    n->peer.pd.host = meStrDup(kPool, peer);
    n->cm.authkind = lis->alcs->cm.authkind;
    ASFGLBCTL *g = asfglbctl;
    if (n->peer.pd.host == nullptr ||
        addAssoc2Q(na, &n->next, &g->lock, &g->accq, &g->nacc) != 0) {
        ASF_Ctl x = new_ctl(na);
        tlDiscon(&x, 0);
        frAlAttr(kPool, &n->peer);
        alCSfree(na);
        return svc_fail(ctl, ASFE_NOMEM);
    }
    n->state = ASF_ST_PENDING;
    p->assoc = na;
    return 0;
}

int cmConInd_recv(ASF_Ctl *ctl, ASF_IndParm *p)
{
    Assocctl *lis = ctl->ascid;
    Assocctl *na = p != nullptr ? p->assoc : nullptr;
    alCS *n = acc_alcs(na);
    if (!is_listener(lis) || n == nullptr || n->kind != ASF_KIND_ACC || na->tlcs == nullptr)
        return svc_fail(ctl, ASFE_NOASSOC);
    AccRead *rd = new (std::nothrow) AccRead;
    if (rd == nullptr)
        return svc_fail(ctl, ASFE_NOMEM);
    acc_read_init(rd);
    int err = 0;
    const NSEntry *e = lis->alcs->nsentry;
    ASF_Ctl lctl = new_ctl(lis);
    if (acc_read(tl_fd(na), secure_of(na), ctl->timeout, &lctl, e != nullptr ? e->server : nullptr, rd, &err) !=
        0) {
        delete rd;
        acc_drop(na);
        return svc_fail(ctl, err);
    }
    n->bparms = rd->bp;
    n->req = rd->rq;
    n->env = rd->env;
    // The client's process, with the address it came from as its host.
    char *host = n->peer.pd.host;
    n->peer.pd = rd->pd;
    meFree(pool(), n->peer.pd.host);
    n->peer.pd.host = host;
    n->cm.level = acc_level(rd, nullptr);
    explicit_bzero(&rd->in, sizeof rd->in);
    delete rd;
    return cmIndDone(ctl, na);
}

int cmIndDone(ASF_Ctl *ctl, Assocctl *na)
{
    alCS *n = acc_alcs(na);
    if (n == nullptr)
        return svc_fail(ctl, ASFE_NOGLOBAL);
    return acc_ind_check(ctl, n);
}

int cmConInd(ASF_Ctl *ctl, ASF_IndParm *p)
{
    if (cmConInd_accp(ctl, p) != 0)
        return -1;
    return cmConInd_recv(ctl, p);
}

int cmConRes(ASF_Ctl *ctl, ASF_RespParm *p)
{
    Assocctl *as = ctl->ascid;
    alCS *n = acc_alcs(as);
    if (n == nullptr || n->kind != ASF_KIND_ACC || as->tlcs == nullptr)
        return svc_fail(ctl, ASFE_NOASSOC);
    if (asfglbctl == nullptr)
        return svc_fail(ctl, ASFE_NOGLOBAL);
    const CmAccResp *r = p != nullptr ? static_cast<const CmAccResp *>(p->cm[0]) : nullptr;
    int32_t status = r != nullptr ? r->status : 0;
    if (p != nullptr && p->code == ASF_REFUSED && status == 0)
        status = n->cm.index != 0 ? n->cm.index : CMACC_NO_USER;
    if (status == 0 && n->cm.index != 0)
        status = n->cm.index;  // a user the check refused is never admitted
    int err = 0;
    const char *user = n->bparms != nullptr ? n->bparms->user.name : nullptr;
    int reason = acc_answer(tl_fd(as), as, FORM_PLAIN, nullptr, n->cm.level, status, r ? r->isam : 0, r ? r->warn : 0,
                            r ? r->detail : nullptr, user, n->peer.pd.host, &err);
    if (reason != 0) {
        // Refused, asked to come later, or the answer could not be sent: the association
        // ends here, and the exit step frees it.
        if (p != nullptr)
            p->code = ASF_REFUSED;
        acc_drop(as);
        return reason < 0 ? svc_fail(ctl, err) : 0;
    }
    return 0;
}

int cmAccSvcListen(ASF_Ctl *ctl, alCS *, ASF_Request *req) { return cmListen(ctl, &req->u.listen); }
int cmAccSvcInd(ASF_Ctl *ctl, alCS *, ASF_Request *req) { return cmConInd(ctl, &req->u.ind); }
int cmAccSvcIndAccp(ASF_Ctl *ctl, alCS *, ASF_Request *req)
{
    return cmConInd_accp(ctl, &req->u.ind);
}
int cmAccSvcIndRecv(ASF_Ctl *ctl, alCS *a, ASF_Request *req)
{
    // This request runs outside the listener's queue: enter it there, so that the exit
    // step finds it and hands the outcome back to this caller.
    SrvcQ *q = getSrvcQ(ASF_INDRECV, a);
    if (q != nullptr)
        defineSrvcQ(q, req, ctl, nullptr);
    int r = cmConInd_recv(ctl, &req->u.ind);
    if (q != nullptr) {
        q->work.asfcode = ctl->asfcode;
        q->work.oserr = ctl->oserr;
        memcpy(q->work.errstr, ctl->errstr, ASF_ERRSTR);
    }
    return r;
}
int cmAccSvcRes(ASF_Ctl *ctl, alCS *, ASF_Request *req) { return cmConRes(ctl, &req->u.resp); }
int cmAccSvcVerf(ASF_Ctl *ctl, alCS *a, ASF_Request *)
{
    if (a == nullptr || a->kind != ASF_KIND_ACC)
        return svc_fail(ctl, ASFE_NOASSOC);
    int32_t kind = a->cm.authkind;
    a->cm.authkind = kind == 0x01000000 ? 1 : kind;
    int r = acc_ind_check(ctl, a);
    a->cm.authkind = kind;
    return r;
}

int cmAccTakeAssocFd(ASF_Ctl *ctl)
{
    Assocctl *as = ctl != nullptr ? ctl->ascid : nullptr;
    alCS *n = acc_alcs(as);
    if (n == nullptr || n->kind != ASF_KIND_ACC || n->state != ASF_ST_ASSOC || as->tlcs == nullptr)
        return -1;
    int fd = tl_fd(as);
    ASF_Ctl x = new_ctl(as);
    tlDiscon(&x, TLD_KEEPFD);
    return fd;
}

int cmAccStopListen(ASF_Ctl *ctl)
{
    Assocctl *as = ctl != nullptr ? ctl->ascid : nullptr;
    if (!is_listener(as))
        return -1;
    ASF_Ctl x = new_ctl(as);
    tlListen(&x, nullptr, 1);
    tlCSfree(as);
    return 0;
}

} // extern "C"
