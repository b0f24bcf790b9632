// The security kit on OpenSSL: an environment holds the TLS context made from the
// keystore and stash; a secure socket runs TLS over a descriptor through the caller's
// read and write callbacks (a BIO of our own).
#include "wqk.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr unsigned kEnvMagic = 0x776b6576;  /* kinds of handle */
constexpr unsigned kSocMagic = 0x776b736f;
constexpr int kMaxPath = 4096;
constexpr int kMaxUser = 64;
// A file of exactly 1048576 bytes still passes, one byte more is refused. The bound also keeps the
// size within the int that BIO_new_mem_buf takes.
constexpr long kMaxKeystore = 1L << 20;
constexpr int kMaxPass = 1024;

/* The BIO method over the callbacks: made with the first secure socket and freed
 * with the last one. Secure sockets are made and closed on any thread. */
struct BioState {
    // Guards both fields below. Take it for any use of them, since sockets on different threads
    // share this one object.
    std::mutex mu;
    BIO_METHOD *method = nullptr;
    int live_socs = 0;
};
BioState kit_bio;
void hold_bio_method();
void release_bio_method();

// One environment, filled by the attribute setters and then completed by wqk_environment_init. A
// non-null client context is the mark that init succeeded.
struct Env {
    unsigned magic = kEnvMagic;
    std::string keystore, stash;
    wqk_callbacks cb{};
    bool have_cb = false;
    SSL_CTX *client = nullptr;  /* made by wqk_environment_init */
    SSL_CTX *server = nullptr;  /* only when the keystore holds a key */
    ~Env()
    {
        SSL_CTX_free(client);
        SSL_CTX_free(server);
    }
};

struct Soc {
    unsigned magic = kSocMagic;
    // Borrowed, not counted. The callbacks and contexts are reached through it, so the environment
    // must stay open until its last socket is closed.
    Env *env;
    int fd = -1;
    int role = 0;
    // Raw bytes handed to the callbacks. All 64 may be in use, so there may be no terminating NUL.
    char user[kMaxUser] = {};
    std::string peer;
    // Set once init gets as far as creating it, and kept even if the handshake then fails.
    // Non-null blocks a second init and a change of descriptor.
    SSL *ssl = nullptr;
    bool ready = false;
    bool eof = false;  /* the read callback found the end of the stream */
    explicit Soc(Env *e) : env(e) { hold_bio_method(); }
    ~Soc()
    {
        // Freeing the SSL also frees its BIO, which still refers to the shared method. The hold on
        // the method may be dropped only after that.
        SSL_free(ssl);
        release_bio_method();
    }
};

// Tells the kinds of handle apart by the magic number, the first member of both structs. Null or a
// handle of the other kind gives nullptr, which lets callers probe a handle with as_soc and then
// as_env.
Env *as_env(wqk_handle h)
{
    auto *e = static_cast<Env *>(h);
    return e != nullptr && e->magic == kEnvMagic ? e : nullptr;
}

Soc *as_soc(wqk_handle h)
{
    auto *s = static_cast<Soc *>(h);
    return s != nullptr && s->magic == kSocMagic ? s : nullptr;
}

/* ---- the BIO over the callbacks ---- */

BIO_METHOD *bio_method();

// OpenSSL calls this when TLS has bytes to send. The result of the caller's callback goes back
// unchanged, and the retry flag tells a call that may be repeated from a real failure.
int cb_write(BIO *b, const char *data, int n)
{
    auto *s = static_cast<Soc *>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    // Cleared so that an EAGAIN left by some earlier call is not taken for the reason of this
    // failure.
    errno = 0;
    int r = s->env->cb.write(s->fd, const_cast<char *>(data), n, s->user);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(b);
    return r;
}

int cb_read(BIO *b, char *data, int n)
{
    auto *s = static_cast<Soc *>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    errno = 0;
    int r = s->env->cb.read(s->fd, data, n, s->user);
    // Kept for the BIO_CTRL_EOF query below, through which OpenSSL tells an ended stream from a
    // failed read.
    s->eof = r == 0;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(b);
    return r;
}

long cb_ctrl(BIO *b, int cmd, long, void *)
{
    // There is nothing buffered here, but flush has to report success: OpenSSL flushes during the
    // handshake and takes 0 as a failure.
    if (cmd == BIO_CTRL_FLUSH)
        return 1;
    if (cmd == BIO_CTRL_EOF)
        return static_cast<Soc *>(BIO_get_data(b))->eof ? 1 : 0;
    return 0;
}

int cb_create(BIO *b)
{
    // OpenSSL refuses to read or write a BIO that is not marked as initialised. The Soc is
    // attached later, by wqk_secure_soc_init, before any traffic.
    BIO_set_init(b, 1);
    return 1;
}


// Only counts. The method itself is made by bio_method, so a socket that is opened but never
// initialised costs no method.
void hold_bio_method()
{
    std::lock_guard<std::mutex> g(kit_bio.mu);
    ++kit_bio.live_socs;
}

/* The method, made on first use; only while a secure socket holds it. */
BIO_METHOD *bio_method()
{
    // The lock spans the test and the creation, so two threads starting their first sockets
    // together get the same method. The caller's Soc must be alive, or release_bio_method could
    // free the result.
    std::lock_guard<std::mutex> g(kit_bio.mu);
    if (kit_bio.method == nullptr) {
        BIO_METHOD *x = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "wqk callbacks");
        if (x != nullptr) {
            BIO_meth_set_write(x, cb_write);
            BIO_meth_set_read(x, cb_read);
            BIO_meth_set_ctrl(x, cb_ctrl);
            BIO_meth_set_create(x, cb_create);
        }
        kit_bio.method = x;
    }
    return kit_bio.method;
}

void release_bio_method()
{
    std::lock_guard<std::mutex> g(kit_bio.mu);
    // With two sockets open, the first close takes the count from 2 to 1 and returns; the second
    // reaches 0 and frees the method. The null pointer makes bio_method build a new one for the
    // next socket.
    if (--kit_bio.live_socs > 0)
        return;
    kit_bio.live_socs = 0;
    BIO_meth_free(kit_bio.method);
    kit_bio.method = nullptr;
}

/* ---- keystore and stash ---- */

/* The pass phrase of the stash: a regular file of this user, mode 0600, whose first
 * line is the phrase. */
int read_stash(const std::string &path, std::string &phrase)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return WQK_ESTASH;
    struct stat sb;
    // Tested on the open descriptor, so the file checked is the file read. The mode must match
    // exactly: 0640 is refused, and so is 0400.
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || (sb.st_mode & 07777) != 0600 ||
        sb.st_uid != geteuid()) {
        close(fd);
        return WQK_ESTASH;
    }
    char buf[kMaxPass + 1];
    ssize_t n = read(fd, buf, kMaxPass);
    close(fd);
    if (n < 0)
        return WQK_ESTASH;
    phrase.assign(buf, size_t(n));
    // A file holding "abc" and CR LF gives "abc"; one without a line end is used whole, up to
    // kMaxPass bytes.
    size_t nl = phrase.find_first_of("\r\n");
    if (nl != std::string::npos)
        phrase.resize(nl);
    OPENSSL_cleanse(buf, sizeof buf);
    return WQK_OK;
}

// Hands the phrase to OpenSSL when it meets an encrypted key. Without a stash the pointer is null
// and -1 makes the decryption fail; with no callback at all OpenSSL would prompt on the terminal.
// A phrase that does not fit is refused, not cut short.
int pass_cb(char *buf, int size, int, void *u)
{
    const auto *phrase = static_cast<const std::string *>(u);
    if (phrase == nullptr || int(phrase->size()) >= size)
        return -1;
    memcpy(buf, phrase->data(), phrase->size());
    return int(phrase->size());
}

// Owns one reference to each object in it. The TLS contexts take references of their own, so this
// can be destroyed as soon as they are built.
struct Keystore {
    EVP_PKEY *key = nullptr;
    std::vector<X509 *> chain;    /* "CERTIFICATE" blocks: own certificate first */
    std::vector<X509 *> trusted;  /* "TRUSTED CERTIFICATE" blocks */
    ~Keystore()
    {
        EVP_PKEY_free(key);
        for (X509 *c : chain)
            X509_free(c);
        for (X509 *c : trusted)
            X509_free(c);
    }
};

int read_keystore(const std::string &path, const std::string *phrase, Keystore &ks)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return WQK_EKEYSTORE;
    struct stat sb;
    // Checked before the buffer is allocated, so the file's size cannot ask for more than the
    // limit.
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size > kMaxKeystore) {
        close(fd);
        return WQK_EKEYSTORE;
    }
    std::string text(size_t(sb.st_size), '\0');
    /* The text may hold a key in the clear: wiped on every way out. */
    struct Wipe {
        // Declared after the text, so it is destroyed first, while the string's memory still
        // exists. Being a reference, it follows the resize below.
        std::string &t;
        ~Wipe() { OPENSSL_cleanse(t.data(), t.size()); }
    } wipe{text};
    size_t got = 0;
    // A read may return less than asked, so it is repeated until the expected size, the end of the
    // file or an error.
    while (got < text.size()) {
        ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    text.resize(got);
    // The BIO reads the string's memory in place without a copy, so the text must not change or go
    // away while it is in use.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), int(text.size())),
                                                  BIO_free);
    if (!bio)
        return WQK_ENOMEM;
    bool has_key = false;
    for (;;) {
        char *name = nullptr, *header = nullptr;
        unsigned char *data = nullptr;
        long len = 0;
        // Reads one PEM block at a time. Running out of blocks also leaves an error on OpenSSL's
        // queue, which is cleared after the loop.
        if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1)
            break;
        const unsigned char *p = data;
        int rc = WQK_OK;
        if (strcmp(name, "CERTIFICATE") == 0 || strcmp(name, "TRUSTED CERTIFICATE") == 0) {
            // Only the two certificate names get here, so the first letter is enough. The trusted
            // form carries extra trust data after the certificate and needs the AUX decoder.
            const bool trusted = name[0] == 'T';
            X509 *c = trusted ? d2i_X509_AUX(nullptr, &p, len) : d2i_X509(nullptr, &p, len);
            if (c == nullptr)
                rc = WQK_EKEYFORM;
            else
                (trusted ? ks.trusted : ks.chain).push_back(c);
        } else if (strstr(name, "PRIVATE KEY") != nullptr) {
            // Matches plain, "RSA" and "ENCRYPTED" private keys alike. This pass only notes that
            // there is one; it is decoded below, where the phrase is available.
            has_key = true;
        } else {
            // One block of another type, such as parameters, makes the whole keystore unusable.
            rc = WQK_EKEYFORM;
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        // The block may be an unencrypted key, so it is wiped as it is freed, and before an early
        // return.
        OPENSSL_clear_free(data, size_t(len));
        if (rc != WQK_OK)
            return rc;
    }
    ERR_clear_error();
    if (has_key) {
        // The first BIO has been read to its end, so the key search starts over on a new one.
        // PEM_read_bio_PrivateKey skips the certificates on its way.
        std::unique_ptr<BIO, decltype(&BIO_free)> kb(
            BIO_new_mem_buf(text.data(), int(text.size())), BIO_free);
        if (!kb)
            return WQK_ENOMEM;
        ks.key = PEM_read_bio_PrivateKey(kb.get(), nullptr, pass_cb,
                                         const_cast<std::string *>(phrase));
        if (ks.key == nullptr)
            return WQK_EKEY;
        if (ks.chain.empty())
            return WQK_EKEYFORM;
    }
    if (ks.chain.empty() && ks.trusted.empty())
        return WQK_EKEYFORM;
    return WQK_OK;
}

SSL_CTX *new_ctx(const SSL_METHOD *m)
{
    SSL_CTX *c = SSL_CTX_new(m);
    if (c == nullptr)
        return nullptr;
    // Peers that offer nothing newer than TLS 1.1 fail the handshake.
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    // With the EOF option, a stream that ends without a close notice counts as closed by the peer,
    // and wqk_secure_soc_read then returns WQK_OK with a count of 0.
    SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    // A write may finish after one TLS record of at most 16384 bytes. For 40000 bytes the count
    // can be 16384, and the caller has to send the rest.
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE);
    return c;
}

// Reads the stash first because the keystore's key may need its phrase, then makes the client
// context and, if there is a key, the server one. A failure can leave contexts behind in the
// environment; wqk_environment_init frees them.
int build_contexts(Env *e)
{
    std::string phrase;
    if (!e->stash.empty()) {
        int rc = read_stash(e->stash, phrase);
        if (rc != WQK_OK)
            return rc;
    }
    Keystore ks;
    // No stash is passed as null, which differs from a stash with an empty first line: that one is
    // tried as an empty phrase.
    int rc = read_keystore(e->keystore, e->stash.empty() ? nullptr : &phrase, ks);
    OPENSSL_cleanse(phrase.data(), phrase.size());
    if (rc != WQK_OK)
        return rc;
    e->client = new_ctx(TLS_client_method());
    if (e->client == nullptr)
        return WQK_ENOMEM;
    X509_STORE *store = SSL_CTX_get_cert_store(e->client);
    // Only the "TRUSTED CERTIFICATE" blocks become trust anchors. The own chain is not added and
    // the system's default authorities are not loaded, so without such blocks a client has nothing
    // to verify a server against.
    for (X509 *c : ks.trusted)
        X509_STORE_add_cert(store, c);
    SSL_CTX_set_verify(e->client, SSL_VERIFY_PEER, nullptr);
    if (ks.key != nullptr) {
        e->server = new_ctx(TLS_server_method());
        if (e->server == nullptr)
            return WQK_ENOMEM;
        if (SSL_CTX_use_certificate(e->server, ks.chain[0]) != 1 ||
            SSL_CTX_use_PrivateKey(e->server, ks.key) != 1 ||
            SSL_CTX_check_private_key(e->server) != 1)
            return WQK_EKEY;
        // Entry 0 is the server's own certificate, already set above; the rest are sent along as
        // its issuers. The context takes over the reference it is given, so one is added first and
        // given back if the call fails.
        for (size_t i = 1; i < ks.chain.size(); i++) {
            X509_up_ref(ks.chain[i]);
            if (SSL_CTX_add_extra_chain_cert(e->server, ks.chain[i]) != 1) {
                X509_free(ks.chain[i]);
                return WQK_ENOMEM;
            }
        }
    }
    return WQK_OK;
}

/* The codes of a failed TLS call. */
int ssl_code(Soc *s, int r, int if_io)
{
    // Must run before the queue is cleared, because SSL_get_error looks at the queue to decide.
    int err = SSL_get_error(s->ssl, r);
    unsigned long e = ERR_peek_error();
    ERR_clear_error();
    // A callback asking for a retry and one that failed outright both end up as WQK_EIO.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_SYSCALL)
        return WQK_EIO;
    if (ERR_GET_REASON(e) == SSL_R_CERTIFICATE_VERIFY_FAILED)
        return WQK_EVERIFY;
    return if_io;
}

} // namespace

extern "C" {

#define WQK_EXPORT __attribute__((visibility("default")))

WQK_EXPORT int wqk_environment_open(wqk_handle *env)
{
    if (env == nullptr)
        return WQK_EHANDLE;
    *env = new (std::nothrow) Env;
    return *env == nullptr ? WQK_ENOMEM : WQK_OK;
}

// Needs the callbacks and the keystore path set first, and succeeds once per environment.
WQK_EXPORT int wqk_environment_init(wqk_handle h)
{
    Env *e = as_env(h);
    if (e == nullptr)
        return WQK_EHANDLE;
    if (e->client != nullptr || !e->have_cb || e->keystore.empty())
        return WQK_ESTATE;
    int rc = build_contexts(e);
    if (rc != WQK_OK) {
        SSL_CTX_free(e->client);
        SSL_CTX_free(e->server);
        // Back to null, so that the destructor does not free them again and init can be called
        // anew after the settings are corrected.
        e->client = e->server = nullptr;
    }
    ERR_clear_error();
    return rc;
}

// Close the sockets first: closing one can still send through this environment's callbacks.
WQK_EXPORT int wqk_environment_close(wqk_handle *env)
{
    if (env == nullptr || as_env(*env) == nullptr)
        return WQK_EHANDLE;
    Env *e = as_env(*env);
    e->magic = 0;
    delete e;
    *env = nullptr;
    return WQK_OK;
}

WQK_EXPORT int wqk_secure_soc_open(wqk_handle env, wqk_handle *soc)
{
    Env *e = as_env(env);
    if (e == nullptr || soc == nullptr)
        return WQK_EHANDLE;
    if (e->client == nullptr)
        return WQK_ESTATE;
    *soc = new (std::nothrow) Soc(e);
    return *soc == nullptr ? WQK_ENOMEM : WQK_OK;
}

WQK_EXPORT int wqk_secure_soc_init(wqk_handle h)
{
    Soc *s = as_soc(h);
    if (s == nullptr)
        return WQK_EHANDLE;
    // The descriptor and the role must be set before this call, and for a client the peer name
    // too.
    if (s->ssl != nullptr || s->fd < 0 || s->role == 0)
        return WQK_ESTATE;
    const bool client = s->role == WQK_ROLE_CLIENT;
    SSL_CTX *ctx = client ? s->env->client : s->env->server;
    if (ctx == nullptr)
        return WQK_EKEYFORM; /* a server needs a key and its certificate */
    /* A client proves the server's name: without one there is nothing to verify. */
    if (client && s->peer.empty())
        return WQK_EVERIFY;
    // From here on a failure is final for this socket: it has to be closed and a new one opened.
    // The refusals above leave it open to correction.
    s->ssl = SSL_new(ctx);
    BIO *bio = s->ssl == nullptr ? nullptr : BIO_new(bio_method());
    if (bio == nullptr)
        return WQK_ENOMEM;
    // The callbacks find their Soc through this pointer, so it must be in place before the
    // handshake starts.
    BIO_set_data(bio, s);
    // The SSL now owns the BIO. One BIO serving both directions counts as a single reference.
    SSL_set_bio(s->ssl, bio, bio);
    if (client) {
        X509_VERIFY_PARAM *vp = SSL_get0_param(s->ssl);
        // A wildcard has to stand for a whole label; one such as "w*" in a certificate does not
        // match.
        X509_VERIFY_PARAM_set_hostflags(vp, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // The parse decides what is verified. A name that reads as an IP address is compared with
        // the certificate's addresses, and any other as a host name, which is also sent in the
        // hello for the server to choose its certificate.
        ASN1_OCTET_STRING *ip = a2i_IPADDRESS(s->peer.c_str());
        int ok;
        if (ip != nullptr) {
            ASN1_OCTET_STRING_free(ip);
            ok = X509_VERIFY_PARAM_set1_ip_asc(vp, s->peer.c_str());
        } else {
            ok = X509_VERIFY_PARAM_set1_host(vp, s->peer.c_str(), 0);
            SSL_set_tlsext_host_name(s->ssl, s->peer.c_str());
        }
        // A host name makes the address parse fail and leave an error, which would distort the
        // result of the handshake call below.
        ERR_clear_error();
        if (ok != 1)
            return WQK_EVERIFY;
    }
    // Optional, unlike read and write, which wqk_attribute_set_callback insists on.
    if (s->env->cb.start != nullptr)
        s->env->cb.start();
    int r = client ? SSL_connect(s->ssl) : SSL_accept(s->ssl);
    if (r != 1) {
        // A failed certificate check takes precedence over the other codes. Transport trouble is
        // reported as a failed handshake, and that includes a callback that would block, so the
        // callbacks have to wait for their data here.
        int rc = ssl_code(s, r, WQK_EHANDSHAKE);
        if (client && SSL_get_verify_result(s->ssl) != X509_V_OK)
            rc = WQK_EVERIFY;
        return rc == WQK_EIO ? WQK_EHANDSHAKE : rc;
    }
    s->ready = true;
    return WQK_OK;
}

// Ends the TLS session and frees the socket, but leaves the descriptor open; that stays with the
// caller.
WQK_EXPORT int wqk_secure_soc_close(wqk_handle *soc)
{
    if (soc == nullptr || as_soc(*soc) == nullptr)
        return WQK_EHANDLE;
    Soc *s = as_soc(*soc);
    // A close notice can only be sent on a completed handshake.
    if (s->ready)
        SSL_shutdown(s->ssl); /* one close notice, no wait for the peer's */
    ERR_clear_error();
    s->magic = 0;
    delete s;
    *soc = nullptr;
    return WQK_OK;
}

WQK_EXPORT int wqk_secure_soc_read(wqk_handle h, char *buf, int size, int *count)
{
    Soc *s = as_soc(h);
    if (s == nullptr || buf == nullptr || count == nullptr || size < 0)
        return WQK_EHANDLE;
    *count = 0;
    if (!s->ready)
        return WQK_ESTATE;
    if (size == 0)
        return WQK_OK;
    int r = SSL_read(s->ssl, buf, size);
    if (r > 0) {
        *count = r;
        return WQK_OK;
    }
    // Tested before ssl_code, which would report this orderly end as an error.
    if (SSL_get_error(s->ssl, r) == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return WQK_OK; /* the peer closed: a count of 0 */
    }
    return ssl_code(s, r, WQK_EPROTO);
}

WQK_EXPORT int wqk_secure_soc_write(wqk_handle h, char *buf, int len, int *count)
{
    Soc *s = as_soc(h);
    if (s == nullptr || buf == nullptr || count == nullptr || len < 0)
        return WQK_EHANDLE;
    *count = 0;
    if (!s->ready)
        return WQK_ESTATE;
    if (len == 0)
        return WQK_OK;
    // After a WQK_EIO for a write that would block, OpenSSL expects the repeat to pass the same
    // buffer and length.
    int r = SSL_write(s->ssl, buf, len);
    if (r > 0) {
        *count = r;
        return WQK_OK;
    }
    return ssl_code(s, r, WQK_EPROTO);
}

WQK_EXPORT int wqk_attribute_set_enum(wqk_handle h, int attr, int value)
{
    if (Soc *s = as_soc(h)) {
        if (attr != WQK_ATTR_ROLE)
            return WQK_EATTR;
        if (value != WQK_ROLE_CLIENT && value != WQK_ROLE_SERVER)
            return WQK_EVALUE;
        s->role = value;
        return WQK_OK;
    }
    if (as_env(h) == nullptr)
        return WQK_EHANDLE;
    /* The settings of the environment: this kit's profile is fixed, each takes one value. */
    static const struct { int attr, value; } profile[] = {
        {WQK_ATTR_V2, 505},     {WQK_ATTR_SESSCACHE, 518}, {WQK_ATTR_RENEG, 534},
        {WQK_ATTR_TLS12, 544},  {WQK_ATTR_TLS13, 547},
    };
    // Nothing is stored. WQK_ATTR_V2 with 505 gives WQK_OK, with another value WQK_EVALUE, and an
    // attribute not in the table WQK_EATTR.
    for (const auto &p : profile)
        if (p.attr == attr)
            return p.value == value ? WQK_OK : WQK_EVALUE;
    return WQK_EATTR;
}

WQK_EXPORT int wqk_attribute_get_enum(wqk_handle h, int attr, int *value)
{
    Soc *s = as_soc(h);
    if (s == nullptr || value == nullptr)
        return WQK_EHANDLE;
    if (attr != WQK_ATTR_ROLE)
        return WQK_EATTR;
    *value = s->role;
    return WQK_OK;
}

WQK_EXPORT int wqk_attribute_set_numeric_value(wqk_handle h, int attr, int value)
{
    Soc *s = as_soc(h);
    if (s == nullptr)
        return WQK_EHANDLE;
    if (attr != WQK_ATTR_FD)
        return WQK_EATTR;
    // The callbacks get the descriptor anew on each call, so changing it after init would move a
    // running TLS stream to another connection.
    if (value < 0 || s->ssl != nullptr)
        return WQK_EVALUE;
    s->fd = value;
    return WQK_OK;
}

WQK_EXPORT int wqk_attribute_get_numeric_value(wqk_handle h, int attr, int *value)
{
    Soc *s = as_soc(h);
    if (s == nullptr || value == nullptr)
        return WQK_EHANDLE;
    if (attr != WQK_ATTR_FD)
        return WQK_EATTR;
    *value = s->fd;
    return WQK_OK;
}

WQK_EXPORT int wqk_attribute_set_buffer(wqk_handle h, int attr, const char *buf, int len)
{
    if (buf == nullptr || len < 0)
        return WQK_EVALUE;
    if (Soc *s = as_soc(h)) {
        if (attr == WQK_ATTR_USERDATA) {
            if (len > kMaxUser)
                return WQK_EVALUE;
            // Zeroed first so that shorter data leaves nothing of the old: "abcd" followed by "xy"
            // ends as "xy" and zeros.
            memset(s->user, 0, sizeof s->user);
            memcpy(s->user, buf, size_t(len));
            return WQK_OK;
        }
        if (attr == WQK_ATTR_PEERNAME) {
            // The name is later used as a C string, so a NUL inside it would verify a shorter name
            // than the one given.
            if (len == 0 || len > 255 || memchr(buf, '\0', size_t(len)) != nullptr)
                return WQK_EVALUE;
            s->peer.assign(buf, size_t(len));
            return WQK_OK;
        }
        return WQK_EATTR;
    }
    Env *e = as_env(h);
    if (e == nullptr)
        return WQK_EHANDLE;
    if (attr != WQK_ATTR_KEYSTORE && attr != WQK_ATTR_STASH)
        return WQK_EATTR;
    /* A path given with its length, or NUL-terminated within it. */
    size_t n = strnlen(buf, size_t(len));
    // A buffer of "key", a NUL and 4 more bytes with length 8 gives a path of 3 characters. Paths
    // are read during init, so a later change does not alter contexts already built.
    if (n == 0 || n >= size_t(kMaxPath))
        return WQK_EVALUE;
    (attr == WQK_ATTR_KEYSTORE ? e->keystore : e->stash).assign(buf, n);
    return WQK_OK;
}

WQK_EXPORT int wqk_attribute_get_buffer(wqk_handle h, int attr, char **buf, int *len)
{
    if (as_env(h) == nullptr || buf == nullptr || len == nullptr)
        return WQK_EHANDLE;
    if (attr != WQK_ATTR_VERSION)
        return WQK_EATTR;
    // One static buffer shared by all callers, who must not free it. The length leaves out the
    // final NUL.
    static char version[] = WQK_VERSION_TEXT;
    *buf = version;
    *len = int(sizeof version - 1);
    return WQK_OK;
}

WQK_EXPORT int wqk_attribute_set_callback(wqk_handle h, int attr, void *table)
{
    Env *e = as_env(h);
    if (e == nullptr)
        return WQK_EHANDLE;
    if (attr != WQK_ATTR_CALLBACKS)
        return WQK_EATTR;
    const auto *t = static_cast<const wqk_callbacks *>(table);
    if (t == nullptr || t->read == nullptr || t->write == nullptr)
        return WQK_EVALUE;
    // Copied, so the caller's table need not outlive the call. Sockets already open use the new
    // callbacks from their next transfer.
    e->cb = *t;
    e->have_cb = true;
    return WQK_OK;
}

// Clears the output first, so a caller that ignores the code does not use a stale pointer.
WQK_EXPORT int wqk_get_cert_by_label(wqk_handle, const char *, void **cert)
{
    if (cert != nullptr)
        *cert = nullptr;
    return WQK_ENOTSUP;
}

WQK_EXPORT const char *wqk_strerror(int code)
{
    // The code is the index, so the order must follow the numeric codes and a new code needs its
    // text at its own position. Codes 0 to 14 have one; others give null.
    static const char *const texts[] = {
        "no error",
        "invalid handle",
        "unknown attribute",
        "attribute value not supported",
        "out of memory",
        "keystore file missing or unreadable",
        "keystore content not usable",
        "stash file missing, unreadable, or not mode 0600 of its owner",
        "call out of order",
        "secure handshake failed",
        "peer certificate not trusted or not issued for the host name",
        "transport callback failed",
        "secure protocol error",
        "operation not supported",
        "private key does not open with the stash or does not match its certificate",
    };
    if (code < 0 || code >= int(sizeof texts / sizeof texts[0]))
        return nullptr;
    return texts[code];
}

} // extern "C"
