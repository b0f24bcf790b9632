// The secure socket transport: the security kit loaded at run time, the handshake on a
// connected socket, secure reads and writes through the kit with our own I/O callbacks,
// and the socket transport's vector wrapped around them.
#include "net/sslsoc.h"

#include "base/tcb.h"
#include "base/tqzver.h"
#include "net/osuser.h"
#include "net/tcpaddr.h"

#include <errno.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

namespace {

/* The kit's functions, in binding order. */
#define SSL_KIT_FUNCS(X)                                                                  \
    X(env_open, "wqk_environment_open", int (*)(void **))                                 \
    X(env_init, "wqk_environment_init", int (*)(void *))                                  \
    X(env_close, "wqk_environment_close", int (*)(void **))                               \
    X(soc_open, "wqk_secure_soc_open", int (*)(void *, void **))                          \
    X(soc_init, "wqk_secure_soc_init", int (*)(void *))                                   \
    X(soc_close, "wqk_secure_soc_close", int (*)(void **))                                \
    X(soc_read, "wqk_secure_soc_read", int (*)(void *, char *, int, int *))               \
    X(soc_write, "wqk_secure_soc_write", int (*)(void *, char *, int, int *))             \
    X(set_enum, "wqk_attribute_set_enum", int (*)(void *, int, int))                      \
    X(get_enum, "wqk_attribute_get_enum", int (*)(void *, int, int *))                    \
    X(set_num, "wqk_attribute_set_numeric_value", int (*)(void *, int, int))              \
    X(get_num, "wqk_attribute_get_numeric_value", int (*)(void *, int, int *))            \
    X(set_buf, "wqk_attribute_set_buffer", int (*)(void *, int, const char *, int))       \
    X(get_buf, "wqk_attribute_get_buffer", int (*)(void *, int, char **, int *))          \
    X(set_cb, "wqk_attribute_set_callback", int (*)(void *, int, void *))                 \
    X(cert_by_label, "wqk_get_cert_by_label", int (*)(void *, const char *, void **))     \
    X(errtext, "wqk_strerror", const char *(*)(int))

// Runs connections over a security kit that is loaded at run time and kept once per process.
// ssl_init loads the library, binds its functions into this record, reads the configuration and
// opens the kit's environment. The vector's steps let the plain socket transport connect or
// accept, then handshake attaches an sslsock to the connection's socstate, and reads and writes go
// through kit_io. The kit calls back into cb_read and cb_write for the real I/O; they leave error
// codes in the sslsock, which kit_io reports. The secure layer must be closed before its
// descriptor, and the environment before the library.
struct Kit {
    void *lib;
    void *env;
#define KIT_MEMBER(m, name, type) \
    using m##_fn = type;          \
    m##_fn m;
    SSL_KIT_FUNCS(KIT_MEMBER)
#undef KIT_MEMBER
};

/* The kit's attributes and values. */
enum {
    A_USERDATA = 200, A_KEYSTORE = 201, A_PEERNAME = 203, A_STASH = 204, A_VERSION = 220,
    A_FD = 300, A_ROLE = 402, A_CALLBACKS = 800, ROLE_CLIENT = 507, ROLE_SERVER = 508
};
constexpr struct { int attr, value; } kEnvSettings[] = {
    {407, 518}, {416, 547}, {415, 544}, {401, 505}, {410, 534},
};

/* Process-wide: the kit record and the file it is loaded from. */
struct SslState {
    // Null until ssl_init allocates it, and null again after unload. A record with a non-null env
    // counts as ready, so a failed set-up has to unload instead of leaving a half-prepared
    // environment behind.
    Kit *kit = nullptr;
    std::string path = SSL_KIT_NAME;
};
SslState sslh;

void set_text(ASF_Ctl *ctl, const char *text)
{
    snprintf(ctl->errstr, ASF_ERRSTR, "%s", text == nullptr ? "" : text);
}

int fail(ASF_Ctl *ctl, int code, int oserr, const char *text)
{
    // The text is written after driver_error, so it replaces whatever that call leaves in errstr.
    driver_error(ctl, code, oserr);
    set_text(ctl, text);
    return -1;
}

/* -28014 with the kit's text for a kit code (or the code in decimal). */
int kit_fail(ASF_Ctl *ctl, int kitcode, int oserr)
{
    // The kit's own text function may not be bound, or may return null; the decimal code then
    // serves as text, so the caller still gets something to report.
    const char *t = sslh.kit != nullptr && sslh.kit->errtext != nullptr
                        ? sslh.kit->errtext(kitcode)
                        : nullptr;
    char num[16];
    if (t == nullptr) {
        snprintf(num, sizeof num, "%d", kitcode);
        t = num;
    }
    return fail(ctl, SSLE_KIT, oserr, t);
}

void unload()
{
    if (sslh.kit == nullptr)
        return;
    // The environment goes first because env_close lives in the library that is unloaded next. The
    // null tests let this run on a partly bound kit: the record is allocated zeroed, so functions
    // not yet bound are null.
    if (sslh.kit->env != nullptr && sslh.kit->env_close != nullptr)
        sslh.kit->env_close(&sslh.kit->env);
    if (sslh.kit->lib != nullptr)
        tqz_close_library(sslh.kit->lib);
    meFree(nullptr, sslh.kit);
    sslh.kit = nullptr;
}

/* A file fit to load into a privileged process: root's, and writable by nobody else. */
bool root_owned(const char *path) { return osu_root_owned_file(path) != 0; }

/* The file to load: in a set-id process an absolute root-owned path only (a bare name
 * is looked for in the system's library directories). */
std::string kit_file(int *err)
{
    *err = 0;
    // AT_SECURE is nonzero when the kernel started the program with raised privileges, such as
    // set-user-id. Without it the path goes to the loader as it stands.
    if (getauxval(AT_SECURE) == 0)
        return sslh.path;
    if (sslh.path.find('/') != std::string::npos) {
        if (sslh.path[0] != '/' || !root_owned(sslh.path.c_str()))
            *err = EACCES;
        return sslh.path;
    }
    // Searched in this order, and the first root-owned match wins. Passing the full path on keeps
    // the loader from doing its own search for a bare name.
    static const char *const dirs[] = {"/usr/local/lib/", "/usr/lib/x86_64-linux-gnu/",
                                       "/lib/x86_64-linux-gnu/", "/usr/lib/", "/lib/"};
    for (const char *d : dirs) {
        std::string p = std::string(d) + sslh.path;
        if (root_owned(p.c_str()))
            return p;
    }
    *err = ENOENT;
    return sslh.path;
}

int load(ASF_Ctl *ctl)
{
    char text[ASF_ERRSTR];
    int err;
    std::string file = kit_file(&err);
    void *lib = nullptr;
    if (err == 0) {
        errno = 0;
        lib = tqz_load_library(file.c_str(), 0);
        err = errno;
        tqz_error_library(text, sizeof text);
        // The loader need not leave a useful errno for a missing library, so its message is
        // checked as well. ENOENT then selects the SSLE_VERSION error naming the kit version,
        // while other load failures report the loader's text.
        if (lib == nullptr && strstr(text, "No such file") != nullptr)
            err = ENOENT;
    } else {
        snprintf(text, sizeof text, "%s: %s", file.c_str(), strerror(err));
    }
    if (lib == nullptr) {
        unload();
        if (err == ENOENT)
            return fail(ctl, SSLE_VERSION, err, SSL_KIT_VERSION);
        return fail(ctl, SSLE_KIT, err, text);
    }
    sslh.kit->lib = lib;
    // Binding stops at the first missing symbol. The error number and text are taken before
    // unload, whose library close could replace them; unload also frees the record, so the next
    // ssl_init starts from nothing.
    void *sym;
#define KIT_BIND(m, name, type)                                                           \
    if ((sym = tqz_findsym_library(lib, name)) == nullptr) {                              \
        int e = errno;                                                                    \
        tqz_error_library(text, sizeof text);                                             \
        unload();                                                                         \
        return fail(ctl, SSLE_KIT, e, text);                                              \
    }                                                                                     \
    sslh.kit->m = reinterpret_cast<type>(sym);
    SSL_KIT_FUNCS(KIT_BIND)
#undef KIT_BIND
    return 0;
}

/* I/O callbacks: the user data's first word is the connection's socstate address. */
sslsock *cb_sock(const char *user)
{
    // The user data is a byte buffer holding a copied pointer, so it is read with memcpy, which
    // needs no alignment. Going through the socstate rather than straight to the sslsock gives
    // null once free_sock has cleared st->ssl.
    socstate *st = nullptr;
    if (user != nullptr)
        memcpy(&st, user, sizeof st);
    return st == nullptr ? nullptr : static_cast<sslsock *>(st->ssl);
}

void cb_note(sslsock *ss, int err, bool reading)
{
    if (ss == nullptr)
        return;
    // "Nothing yet" is recorded as ASF_AGAIN without a system error, which sslsoc_recv relies on
    // to decide whether to wait and retry. A reset while reading counts as the peer having closed;
    // the same error while writing is a TLE_SYSCALL failure.
    if (err == EAGAIN || err == EWOULDBLOCK) {
        ss->code = ASF_AGAIN;
        ss->oserr = 0;
    } else if (reading && err == ECONNRESET) {
        ss->code = SOCE_CLOSED;
        ss->oserr = ECONNRESET;
    } else {
        ss->code = TLE_SYSCALL;
        ss->oserr = err;
    }
}

int cb_read(int fd, void *buf, int n, char *user)
{
    sslsock *ss = cb_sock(user);
    // The read is non-blocking only while sslsoc_recv has set dontwait. During the handshake the
    // flag is 0, so the call blocks, subject to the socket's receive time-out.
    const int flags = ss != nullptr && ss->dontwait ? MSG_DONTWAIT : 0;
    ssize_t r;
    do
        r = recv(fd, buf, size_t(n < 0 ? 0 : n), flags);
    while (r < 0 && errno == EINTR);
    if (r >= 0)
        return int(r);
    int e = errno;
    cb_note(ss, e, true);
    // cb_note works on the saved value, and errno is put back last so that the kit sees the error
    // of recv itself.
    errno = e;
    return -1;
}

int cb_write(int fd, void *buf, int n, char *user)
{
    if (n <= 0)
        return 0;
    sslsock *ss = cb_sock(user);
    /* A forked child that leaves a connection it inherited (a detach) must not write
     * into its parent's secure stream: its close notice would end the parent's session. */
    if (ss != nullptr && ss->owner != int32_t(getpid())) {
        cb_note(ss, EPIPE, false);
        errno = EPIPE;
        return -1;
    }
    const char *p = static_cast<const char *>(buf);
    int done = 0;
    // Sends until the whole block is out, so the kit sees either n or -1 and never a short count.
    // With n 1000 and a first send of 400, the second starts at offset 400 with 600 left.
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that could end the process.
    while (done < n) {
        ssize_t r = send(fd, p + done, size_t(n - done), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            int e = errno;
            cb_note(ss, e, false);
            errno = e;
            return -1;
        }
        done += int(r);
    }
    return n;
}

int cb_none()
{
    return 0;
}

/* The table given to the kit (attribute 800). */
struct CallbackTable {
    int (*read)(int, void *, int, char *);
    int (*write)(int, void *, int, char *);
    void *none2;
    int (*nothing)();
    void *none4, *none5;
};
CallbackTable cb_table = {cb_read, cb_write, nullptr, cb_none, nullptr, nullptr};

/* Environment set-up after the load: steps 4 to 7 of the kit's initialisation. */
int configure(const sslcfg &cfg, ASF_Ctl *ctl)
{
    Kit *k = sslh.kit;
    // env is passed by address for the kit to fill in. On failure it is set to null so that unload
    // does not close an environment that was never opened.
    int rc = k->env_open(&k->env);
    if (rc != 0) {
        k->env = nullptr;
        return kit_fail(ctl, rc, errno);
    }
    char *ver = nullptr;
    int vlen = 0;
    rc = k->get_buf(k->env, A_VERSION, &ver, &vlen);
    if (rc != 0)
        return kit_fail(ctl, rc, errno);
    std::string version = ver == nullptr || vlen <= 0 ? "" : std::string(ver, size_t(vlen));
    // The reported length may take in a terminator or bytes after it, so the string is cut at its
    // first NUL before it is compared.
    version.resize(strnlen(version.c_str(), version.size()));
    if (version.empty() || !ssl_version_ok(version.c_str()))
        return fail(ctl, SSLE_VERSION, 0, SSL_KIT_VERSION);
    // The callbacks, file paths and settings go in before env_init. An empty stash means that
    // ssl_parse_config found none, and the attribute is then left unset.
    if ((rc = k->set_cb(k->env, A_CALLBACKS, &cb_table)) != 0 ||
        (rc = k->set_buf(k->env, A_KEYSTORE, cfg.keystore, int(strlen(cfg.keystore)))) != 0 ||
        (cfg.stash[0] != '\0' &&
         (rc = k->set_buf(k->env, A_STASH, cfg.stash, int(strlen(cfg.stash)))) != 0))
        return kit_fail(ctl, rc, errno);
    for (const auto &s : kEnvSettings)
        if ((rc = k->set_enum(k->env, s.attr, s.value)) != 0)
            return kit_fail(ctl, rc, errno);
    if ((rc = k->env_init(k->env)) != 0)
        return kit_fail(ctl, rc, errno);
    return 0;
}

sslsock *sock_of(socstate *st)
{
    return st == nullptr ? nullptr : static_cast<sslsock *>(st->ssl);
}

sslsock *new_sock(socstate *st, ASF_Ctl *ctl)
{
    // An existing record is reused: on a client, ssl_set_peer creates it and stores the host name
    // before handshake asks for it again. meAlloc returns zeroed memory, so a new record has no
    // secure socket and no recorded error.
    if (st->ssl == nullptr) {
        st->ssl = meAlloc(nullptr, sizeof(sslsock));
        if (st->ssl == nullptr)
            fail(ctl, TLE_NOMEM, ENOMEM, "");
    }
    return sock_of(st);
}

void free_sock(socstate *st)
{
    sslsock *ss = sock_of(st);
    if (ss == nullptr)
        return;
    // soc_close may still write through cb_write, so st->ssl stays set until it returns; the
    // callback finds the sslsock, and with it the owner check, through that field. When the kit is
    // already unloaded there is no function left to call, and just the record is freed.
    if (ss->soc != nullptr && sslh.kit != nullptr)
        sslh.kit->soc_close(&ss->soc);
    meFree(nullptr, ss);
    st->ssl = nullptr;
}

int handshake(socstate *st, int fd, int role, ASF_Ctl *ctl)
{
    if (st == nullptr)
        return fail(ctl, TLE_NOASSOC, 0, "");
    // A connection can get here before the kit is ready, for example when accepting after a start
    // that named no protocols, so the kit is loaded on demand.
    if ((sslh.kit == nullptr || sslh.kit->env == nullptr) && ssl_init(ctl) != 0) {
        free_sock(st);
        return -1;
    }
    sslsock *ss = new_sock(st, ctl);
    if (ss == nullptr)
        return -1;
    Kit *k = sslh.kit;
    int rc = k->soc_open(k->env, &ss->soc);
    if (rc != 0)
        ss->soc = nullptr;
    /* The kit copies the place holding the socstate address (a pointer's width). */
    socstate *self = st;
    // From here each step runs only if the one before it succeeded, so rc keeps the first failure
    // and a single clean-up at the end covers them all.
    if (rc == 0)
        rc = k->set_buf(ss->soc, A_USERDATA, reinterpret_cast<const char *>(&self), sizeof self);
    if (rc == 0)
        rc = k->set_num(ss->soc, A_FD, fd);
    if (rc == 0)
        rc = k->set_enum(ss->soc, A_ROLE, role);
    if (rc == 0 && role == ROLE_CLIENT)
        rc = k->set_buf(ss->soc, A_PEERNAME, ss->peer, int(strlen(ss->peer)));
    ss->dontwait = 0;
    // Records the process that made the secure connection. cb_write compares it with the current
    // process and refuses to write from a forked child.
    ss->owner = int32_t(getpid());
    if (rc == 0) {
        /* A peer that stalls the handshake must not hold this thread without limit:
         * each wait of it is bounded like the connect's. */
        const int ms = ctl->timeout > 0 ? ctl->timeout : SOC_CONNECT_WAIT;
        // A time-out of 2500 ms becomes 2 s and 500000 us. A zero timeval would mean no limit to
        // the kernel, which is why a time-out of zero or less was replaced by SOC_CONNECT_WAIT
        // above.
        struct timeval saved[2] = {}, limit = {ms / 1000, (ms % 1000) * 1000};
        socklen_t len = sizeof saved[0];
        const bool bounded = getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &saved[0], &len) == 0 &&
                             getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &saved[1], &len) == 0 &&
                             setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
                             setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
        rc = k->soc_init(ss->soc);
        // The handshake's limits are taken off again so that later reads and writes run under the
        // time-outs the socket had before. This happens on failure too, as the descriptor stays
        // open for the caller to close.
        if (bounded) {
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &saved[0], sizeof saved[0]);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &saved[1], sizeof saved[1]);
        }
    }
    if (rc == 0)
        return 0;
    // Taken before free_sock, which frees the record and may change errno. The error a callback
    // recorded is preferred to errno, which the kit's own work may have overwritten since.
    int oserr = ss->oserr != 0 ? ss->oserr : errno;
    free_sock(st);
    return kit_fail(ctl, rc, oserr);
}

bool explicit_protocols(const ASF_InitParm *req)
{
    if (req == nullptr || req->nproto <= 0 || req->protos == nullptr)
        return false;
    // A single entry with an empty name is not counted as a choice of protocol. sslsoc_init then
    // skips the kit, and a process that never uses a secure connection does not need it installed.
    return !(req->nproto == 1 && req->protos[0].name[0] == '\0');
}

/* The host field of a connection text "host|service|protocol". */
std::string host_of(const tlConnReq *req)
{
    if (req == nullptr || req->addr.kind != 1 || req->addr.text == nullptr)
        return "";
    std::string t = req->addr.text;
    // "db1|9088|x" gives "db1". Without a '|' find returns npos and the whole text is the host.
    return t.substr(0, t.find('|'));
}

/* Runs a socket-transport step on the block as protocol 1, then gives it back its own
 * protocol and vector. */
template <class F> int as_socket(tlnetcb *nb, F step)
{
    const int32_t proto = nb->protonum;
    nb->protonum = TL_SOCTCP;
    int r = step();
    nb->protonum = proto;
    // The plain step may have set the block up for protocol 1, so the vector is looked up again
    // for the restored number. If the lookup fails, this transport's own vector is put in
    // directly; otherwise later calls could bypass the secure layer.
    if (load_operation_vector(nb) != 0)
        nb->opvec = sslsoc_opvec;
    return r;
}

/* Ends a connection whose secure layer failed, keeping the failure's codes. */
void drop(tlnetcb *nb, ASF_Ctl *ctl)
{
    socstate *st = static_cast<socstate *>(nb->state);
    // The secure layer is closed while the descriptor is still open, because its closing may send
    // data.
    if (st != nullptr)
        ssl_disc(st, st->fd);
    // discsocket writes its results into a copy, so the caller's ctl still tells why the handshake
    // failed.
    ASF_Ctl scratch = *ctl;
    discsocket(nb, TLD_NOW, &scratch);
}

int sslsoc_init(ASF_Ctl *ctl, const ASF_InitParm *req, int protonum, const char *name)
{
    if (explicit_protocols(req) && ssl_init(ctl) != 0)
        return -1;
    return initsocket(ctl, req, protonum, name);
}

int sslsoc_term(ASF_Ctl *ctl, const ASF_OptParm *req)
{
    ssl_term();
    return termsocket(ctl, req);
}

int sslsoc_conn(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl)
{
    // The kit is prepared before a connection is attempted, so a missing library or bad
    // configuration is reported without contacting the server.
    if (ssl_init(ctl) != 0) {
        nb->flags |= TLN_CONNECTED;
        return -1;
    }
    const std::string host = host_of(req);
    if (as_socket(nb, [&] { return connsocket(nb, req, ctl); }) != 0)
        return -1;
    auto *st = static_cast<socstate *>(nb->state);
    // The host name must be stored before the handshake, which passes it to the kit as the peer
    // name. An empty or overlong name fails here, and the connection just made is dropped.
    if (ssl_set_peer(st, host.c_str(), ctl) != 0 || ssl_conn(st, st->fd, ctl) != 0) {
        drop(nb, ctl);
        return -1;
    }
    return 0;
}

int sslsoc_lisn(tlnetcb *nb, const tlConnReq *req, int mode, ASF_Ctl *ctl)
{
    if (mode == 0 && ssl_init(ctl) != 0)
        return -1;
    return as_socket(nb, [&] { return lisnsocket(nb, req, mode, ctl); });
}

int sslsoc_accp(tlnetcb *listener, Assocctl *newassoc, tlAcceptReq *req, ASF_Ctl *ctl)
{
    // A failure here returns at once, as there is no new connection to undo. After it succeeds,
    // the block to secure is the new association's, not the listener's.
    if (accpsocket(listener, newassoc, req, ctl) != 0)
        return -1;
    tlnetcb *nb = &newassoc->tlcs->netcb;
    auto *st = static_cast<socstate *>(nb->state);
    if (ssl_accp(st, st->fd, ctl) != 0) {
        drop(nb, ctl);
        return -1;
    }
    return 0;
}

int sslsoc_send(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl)
{
    auto *st = static_cast<socstate *>(nb == nullptr ? nullptr : nb->state);
    if (st == nullptr || buf == nullptr)
        return fail(ctl, TLE_NOASSOC, 0, "");
    const int slot = BUF_SEND | BUF_NORMAL;
    // A negative time-out skips the wait and lets the write block. From here on each way out gives
    // the buffer back, on failure as well, so the caller must not use it again.
    if (ctl->timeout >= 0 && net_wait_ready(st->fd, ctl, NET_WRITE_EXCEPT, bsd_select_poll) <= 0) {
        net_give_back(ctl, slot, buf);
        return -1;
    }
    // The kit may take less than it was offered. With 5000 bytes and 3000 taken, p moves on by
    // 3000 and the next call offers the remaining 2000.
    while (buf->size > 0) {
        int n = 0;
        if (ssl_send(st, reinterpret_cast<const char *>(buf->p), buf->size, &n, ctl) != 0) {
            net_give_back(ctl, slot, buf);
            return -1;
        }
        buf->p += n;
        buf->size -= n;
    }
    net_give_back(ctl, slot, buf);
    return 0;
}

int sslsoc_recv(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl)
{
    auto *st = static_cast<socstate *>(nb == nullptr ? nullptr : nb->state);
    if (st == nullptr || place == nullptr || sock_of(st) == nullptr)
        return fail(ctl, TLE_NOASSOC, 0, "");
    const int slot = BUF_RECV | BUF_NORMAL;
    rscbufctl *rec = *place;
    const bool from_slot = rec == nullptr;
    // The caller may pass its own record or a null one. In the second case a record is taken from
    // the association's receive slot, and from_slot remembers that it must go back there on
    // failure.
    if (from_slot && bufGet(ctl->ascid, slot, &rec) != 0)
        return fail(ctl, TLE_NOASSOC, 0, "");
    /* The kit may hold bytes already read from the descriptor: the read comes first,
     * the wait only when it found nothing. */
    sock_of(st)->dontwait = ctl->timeout >= 0;
    int n = 0;
    int r = ssl_recv(st, reinterpret_cast<char *>(rec->buff), rec->lbuff, &n, ctl);
    /* A record may arrive in several pieces, and a record of the secure layer's own (a
     * session ticket) carries nothing for the caller: bytes that arrived without giving
     * data are waited past, within the request's time-out as a whole. */
    timeval until{};
    // The deadline is fixed once, before the first wait, so several partial arrivals share one
    // time-out. With a time-out of zero there is no wait: the single read decides.
    if (r != 0 && ctl->asfcode == ASF_AGAIN && ctl->timeout > 0) {
        gettimeofday(&until, nullptr);
        until.tv_sec += ctl->timeout / 1000;
        until.tv_usec += (ctl->timeout % 1000) * 1000;
    }
    while (r != 0 && ctl->asfcode == ASF_AGAIN && ctl->timeout > 0) {
        timeval now{};
        gettimeofday(&now, nullptr);
        // With a deadline of 10.2 s and a clock of 9.9 s this is 1000 + (-700000 / 1000) = 300 ms;
        // the negative microsecond part needs no separate borrow.
        const long left = (until.tv_sec - now.tv_sec) * 1000 + (until.tv_usec - now.tv_usec) / 1000;
        if (left <= 0)
            break;
        const int32_t whole = ctl->timeout;
        // net_wait_ready takes its limit from ctl, so the time left is lent to it and the
        // request's own value restored straight after. The cap at the full time-out keeps a clock
        // set back from lengthening the wait.
        ctl->timeout = int32_t(left < whole ? left : whole);
        const int w = net_wait_ready(st->fd, ctl, NET_READ_EXCEPT, bsd_select_poll);
        ctl->timeout = whole;
        if (w <= 0)
            break;
        r = ssl_recv(st, reinterpret_cast<char *>(rec->buff), rec->lbuff, &n, ctl);
    }
    sock_of(st)->dontwait = 0;
    rec->p = rec->buff;
    rec->size = r == 0 ? n : 0;
    // Success needs data. A read that succeeds with zero bytes is reported below as SOCE_CLOSED,
    // and *place is changed only here, so on failure the caller keeps what it passed in.
    if (r == 0 && n > 0) {
        *place = rec;
        return 0;
    }
    if (r == 0)
        driver_error(ctl, SOCE_CLOSED, 0);
    // Only a record taken from the slot goes back to it; one supplied by the caller stays the
    // caller's.
    if (from_slot)
        bufReg(ctl->ascid, slot, rec);
    return -1;
}

int sslsoc_disc(tlnetcb *nb, int reason, ASF_Ctl *ctl)
{
    auto *st = static_cast<socstate *>(nb == nullptr ? nullptr : nb->state);
    // The secure layer is closed first, while the socket can still carry its closing data;
    // discsocket then ends the connection itself.
    if (st != nullptr)
        ssl_disc(st, st->fd);
    return discsocket(nb, reason, ctl);
}

/* Urgent data is not read on a secure connection: reading it throws away the ordinary
 * bytes in front of it, which are the secure stream's. */
int sslsoc_roob(tlnetcb *, rscbufctl **, ASF_Ctl *ctl)
{
    return fail(ctl, SOCE_NOEXPT, 0, "");
}

int sslsoc_siginit(Assocctl *, tlnetcb *)
{
    return -1;
}

} // namespace

extern "C" {

const net_opvec_t sslsoc_opvec = {
    sslsoc_init,  sslsoc_term,     sslsoc_conn,    sslsoc_lisn,     sslsoc_accp,
    sslsoc_send,  sslsoc_recv,     soobsocket,     sslsoc_roob,     sslsoc_disc,
    savesocket,   restsocket,      attrsocket,     waitsocket,      tcpcons2tladdr,
    tcptladdr2cons, soctcp_load_addr, tladdr2sockaddr, sockaddr2tladdr, soctcp_setopts,
    sslsoc_siginit, tcpport_bind,
};

int ssl_version_ok(const char *text)
{
    if (text == nullptr || *text == '\0')
        return 0;
    if (strcmp(text, SSL_KIT_VERSION) == 0)
        return 1;
    static const long want[4] = {7, 0, 4, 14};
    const char *p = text;
    for (long w : want) {
        if (*p == '\0')
            return 1;
        char *end;
        long v = strtol(p, &end, 10);
        if (end == p)
            return 1; /* no more numbers */
        if (v > w)
            return 1;
        if (v < w)
            return 0;
        p = *end == '.' ? end + 1 : end;
        if (*end != '.' && *end != '\0')
            return 1;
    }
    return 1;
}

void ssl_set_kit_path(const char *path)
{
    // Takes effect at the next load; a kit that is already loaded stays in use until ssl_term.
    sslh.path = path == nullptr || *path == '\0' ? SSL_KIT_NAME : path;
}

int ssl_init(ASF_Ctl *ctl)
{
    // Repeated calls are cheap, so the connect, listen and handshake paths can each call this
    // without tracking whether the kit is ready.
    if (sslh.kit != nullptr && sslh.kit->env != nullptr)
        return 0;
    if (sslh.kit == nullptr) {
        sslh.kit = static_cast<Kit *>(meAlloc(nullptr, sizeof(Kit)));
        if (sslh.kit == nullptr)
            return fail(ctl, TLE_NOMEM, ENOMEM, "");
    }
    // load frees the kit record itself when it fails. The later steps leave it in place, so their
    // failures have to call unload here.
    if (sslh.kit->lib == nullptr && load(ctl) != 0)
        return -1;
    sslcfg cfg;
    if (ssl_read_config(&cfg, ctl) != 0) {
        unload();
        return -1;
    }
    if (configure(cfg, ctl) != 0) {
        unload();
        return -1;
    }
    return 0;
}

int ssl_set_peer(socstate *st, const char *host, ASF_Ctl *ctl)
{
    if (st == nullptr)
        return fail(ctl, TLE_NOASSOC, 0, "");
    size_t n = host == nullptr ? 0 : strlen(host);
    // The name must fit with its terminator, since n + 1 bytes are copied below. An empty name is
    // refused because the handshake would have no peer name to give the kit.
    if (n == 0 || n >= sizeof(sslsock::peer))
        return fail(ctl, SSLE_KIT, 0, "no host name for the server's certificate");
    sslsock *ss = new_sock(st, ctl);
    if (ss == nullptr)
        return -1;
    memcpy(ss->peer, host, n + 1);
    return 0;
}

int ssl_conn(socstate *st, int fd, ASF_Ctl *ctl)
{
    return handshake(st, fd, ROLE_CLIENT, ctl);
}

int ssl_accp(socstate *st, int fd, ASF_Ctl *ctl)
{
    return handshake(st, fd, ROLE_SERVER, ctl);
}

} // extern "C"

namespace {

/* A read or a write of the secure socket: IO(kit, socket) runs the kit's call. The codes
 * the callbacks recorded win over the kit's own result. */
template <class Io>
int kit_io(socstate *st, ASF_Ctl *ctl, Io io)
{
    sslsock *ss = sock_of(st);
    ctl->asfcode = 0;
    ctl->oserr = 0;
    if (ss == nullptr || ss->soc == nullptr || sslh.kit == nullptr)
        return fail(ctl, TLE_NOASSOC, 0, "");
    // Cleared before the call so that an error left by an earlier read or write is not taken for
    // this one's.
    ss->code = ss->oserr = 0;
    errno = 0;
    int rc = io(sslh.kit, ss->soc);
    if (rc == 0)
        return 0;
    if (ss->code != 0) {
        driver_error(ctl, ss->code, ss->oserr);
        return -1;
    }
    return kit_fail(ctl, rc, errno);
}

} // namespace

extern "C" {

int ssl_recv(socstate *st, char *buf, int size, int *count, ASF_Ctl *ctl)
{
    return kit_io(st, ctl, [&](auto *kit, void *soc) { return kit->soc_read(soc, buf, size, count); });
}

int ssl_send(socstate *st, const char *buf, int len, int *count, ASF_Ctl *ctl)
{
    return kit_io(st, ctl,
                  [&](auto *kit, void *soc) { return kit->soc_write(soc, const_cast<char *>(buf), len, count); });
}

int ssl_disc(socstate *st, int)
{
    // The descriptor is left open; closing it is the socket transport's part.
    free_sock(st);
    return 0;
}

int ssl_term(void)
{
    unload();
    return 0;
}

} // extern "C"
