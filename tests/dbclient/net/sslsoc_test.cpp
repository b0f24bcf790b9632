// The secure socket transport over the security kit: loading the kit (absent, missing a
// function, then found), its version check, the configuration file, handshakes between
// the two ends over a socket pair with the test CA (a good server, one from another CA,
// one for another name), reads and writes, what crosses the wire, a read that would
// block, and a connect through the transport's vector to a loopback listener.
#include "net/sslsoc.h"

#include "base/tcb.h"
#include "net/asf.h"
#include "net/asfrec.h"
#include "net/tl.h"

#include <netinet/in.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

namespace {

/* A product directory of the test's own: etc/conssl.cfg naming a keystore of the
 * test CA's set (made at build time by mktestca.sh) and, optionally, a stash. */
struct ProductDir {
    std::string dir;
    explicit ProductDir(const std::string &keystore = "server", bool stash = true)
    {
        char t[] = "/tmp/sslsocXXXXXX";
        dir = mkdtemp(t);
        mkdir((dir + "/etc").c_str(), 0755);
        setenv("TESSARONDIR", dir.c_str(), 1);
        std::string cfg = "# test configuration\nSSL_KEYSTORE_FILE " + ca(keystore + ".kdb") + "\n";
        if (stash)
            cfg += "SSL_KEYSTORE_STH " + ca("server.sth") + "\n";
        write("etc/conssl.cfg", cfg);
        ssl_set_kit_path(SSLKIT_PATH);
    }
    ~ProductDir()
    {
        ssl_term();
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    static std::string ca(const std::string &name) { return std::string(SSLCA_DIR) + "/" + name; }
    std::string write(const std::string &rel, const std::string &text, mode_t mode = 0644)
    {
        std::string p = dir + "/" + rel;
        std::ofstream(p) << text;
        chmod(p.c_str(), mode);
        return p;
    }
};

ASF_Ctl new_ctl()
{
    ASF_Ctl c{};
    c.flags = 1;
    c.timeout = -1;
    return c;
}

/* Both ends of one secure connection over a socket pair: the server's handshake runs
 * on a thread of its own while the client's runs here. */
struct Pair {
    int fds[2] = {-1, -1};
    socstate cli{}, srv{};
    ASF_Ctl cctl = new_ctl(), sctl = new_ctl();
    int crc = -2, src = -2;
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~Pair()
    {
        ssl_disc(&cli, fds[0]);
        ssl_disc(&srv, fds[1]);
        close(fds[0]);
        close(fds[1]);
    }
    /* The client's descriptor may be another one (the near end of a proxy). */
    void handshake(const char *peer, int client_fd = -1, int server_fd = -1)
    {
        cli.fd = client_fd >= 0 ? client_fd : fds[0];
        srv.fd = server_fd >= 0 ? server_fd : fds[1];
        std::thread server([&] {
            src = ssl_accp(&srv, srv.fd, &sctl);
            if (src != 0) /* the client must not wait for a handshake that ended */
                shutdown(srv.fd, SHUT_RDWR);
        });
        crc = ssl_set_peer(&cli, peer, &cctl);
        if (crc == 0)
            crc = ssl_conn(&cli, cli.fd, &cctl);
        if (crc != 0)
            shutdown(cli.fd, SHUT_RDWR);
        server.join();
    }
};

void send_all(socstate *st, const std::string &msg)
{
    ASF_Ctl c = new_ctl();
    for (size_t off = 0; off < msg.size();) {
        int n = 0;
        ASSERT_EQ(ssl_send(st, msg.data() + off, int(msg.size() - off), &n, &c), 0) << c.errstr;
        ASSERT_GT(n, 0);
        off += size_t(n);
    }
}

std::string recv_all(socstate *st, size_t n)
{
    std::string got;
    ASF_Ctl c = new_ctl();
    char buf[4096];
    while (got.size() < n) {
        int k = 0;
        if (ssl_recv(st, buf, sizeof buf, &k, &c) != 0 || k == 0)
            break;
        got.append(buf, size_t(k));
    }
    return got;
}

TEST(SslKitLoad, AbsentKitThenRetryLoadsIt)
{
    ProductDir pd;
    ssl_set_kit_path("libwqk7ssl.so"); /* not on this process's library path */
    ASF_Ctl c = new_ctl();
    EXPECT_EQ(ssl_init(&c), -1);
    EXPECT_EQ(c.asfcode, SSLE_VERSION);
    EXPECT_STREQ(c.errstr, "7.0.4.14");
    ssl_set_kit_path(SSLKIT_PATH);
    c = new_ctl();
    EXPECT_EQ(ssl_init(&c), 0) << c.errstr;
    EXPECT_EQ(ssl_init(&c), 0); /* already open */
    EXPECT_EQ(ssl_term(), 0);
    EXPECT_EQ(ssl_term(), 0); /* nothing loaded */
}

TEST(SslKitLoad, LibraryWithoutTheKitsFunctionsIsRefused)
{
    ProductDir pd;
    ssl_set_kit_path("libm.so.6");
    ASF_Ctl c = new_ctl();
    EXPECT_EQ(ssl_init(&c), -1);
    EXPECT_EQ(c.asfcode, SSLE_KIT);
    EXPECT_NE(strstr(c.errstr, "wqk_environment_open"), nullptr) << c.errstr;
}

TEST(SslKitLoad, VersionTexts)
{
    const struct { const char *text; int ok; } cases[] = {
        {"7.0.4.14", 1}, {"7.0.5.0", 1}, {"7.1", 1}, {"8", 1}, {"7.0.4.15", 1},
        {"7.0.4", 1},    {"7.0.4.13", 0}, {"6.9", 0}, {"7.0.3.99", 0}, {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ssl_version_ok(c.text), c.ok) << c.text;
}

TEST(SslKitLoad, KitVersionIsCheckedAtLoad)
{
    ProductDir pd;
    const struct { const char *path; int rc; } cases[] = {
        {SSLKIT_OLD, -1}, {SSLKIT_NEW, 0}, {SSLKIT_PATH, 0},
    };
    for (const auto &k : cases) {
        ssl_set_kit_path(k.path);
        ASF_Ctl c = new_ctl();
        EXPECT_EQ(ssl_init(&c), k.rc) << k.path << ": " << c.errstr;
        if (k.rc != 0) {
            EXPECT_EQ(c.asfcode, SSLE_VERSION);
            EXPECT_EQ(c.oserr, 0);
            EXPECT_STREQ(c.errstr, "7.0.4.14");
        }
        ssl_term();
    }
}

TEST(SslKitLoad, StashThatOthersCanReadIsRefused)
{
    ProductDir pd;
    std::string sth = pd.write("etc/loose.sth", "test-pass-phrase\n", 0644);
    pd.write("etc/conssl.cfg", "SSL_KEYSTORE_FILE " + ProductDir::ca("server.kdb") +
                                   "\nSSL_KEYSTORE_STH " + sth + "\n");
    ASF_Ctl c = new_ctl();
    EXPECT_EQ(ssl_init(&c), -1);
    EXPECT_EQ(c.asfcode, SSLE_KIT);
    EXPECT_NE(strstr(c.errstr, "0600"), nullptr) << c.errstr;
    /* The same phrase in a file of mode 0600 opens the key. */
    chmod(sth.c_str(), 0600);
    c = new_ctl();
    EXPECT_EQ(ssl_init(&c), 0) << c.errstr;
}

TEST(SslKitLoad, EncryptedKeyWithoutStashDoesNotOpen)
{
    ProductDir pd("server", false);
    ASF_Ctl c = new_ctl();
    EXPECT_EQ(ssl_init(&c), -1);
    EXPECT_EQ(c.asfcode, SSLE_KIT);
    EXPECT_NE(strstr(c.errstr, "key"), nullptr) << c.errstr;
}

TEST(SslConfig, KeysDefaultsAndWarnings)
{
    const std::string longval(600, 'x');
    const std::string longline = "SSL_KEYSTORE_STH /s/long.sth " + std::string(800, 'y') + "\n";
    const struct {
        const char *name;
        std::string text;
        std::string keystore, stash;
    } cases[] = {
        {"empty file", "", "/p/etc/client.kdb", ""},
        {"both keys", "SSL_KEYSTORE_FILE /k/a.kdb\nSSL_KEYSTORE_STH /k/a.sth\n", "/k/a.kdb",
         "/k/a.sth"},
        {"a value starting with #", "SSL_KEYSTORE_FILE #/k/a.kdb\n", "/p/etc/client.kdb", ""},
        {"comments, blanks, other keys and case",
         "  # SSL_KEYSTORE_FILE /no\n\n\tOTHER x\nssl_keystore_file /no\n", "/p/etc/client.kdb", ""},
        {"later line wins", "SSL_KEYSTORE_FILE /a\nSSL_KEYSTORE_FILE /b extra words\n", "/b", ""},
        {"value too long is cut", "SSL_KEYSTORE_FILE " + longval + "\n", std::string(511, 'x'), ""},
        {"line too long keeps its key and value", longline + "SSL_KEYSTORE_FILE /after\n",
         "/after", "/s/long.sth"},
        {"key without value", "SSL_KEYSTORE_FILE\n", "/p/etc/client.kdb", ""},
    };
    for (const auto &c : cases) {
        FILE *f = fmemopen(const_cast<char *>(c.text.data()), c.text.size(), "r");
        if (c.text.empty())
            f = nullptr;
        sslcfg cfg;
        EXPECT_EQ(ssl_parse_config(f, "conssl.cfg", "/p", &cfg), 0) << c.name;
        if (f != nullptr)
            fclose(f);
        EXPECT_EQ(std::string(cfg.keystore), c.keystore) << c.name;
        EXPECT_EQ(std::string(cfg.stash), c.stash) << c.name;
    }
}

TEST(SslConfig, FileAndDefaultStash)
{
    ProductDir pd;
    sslcfg cfg;
    ASF_Ctl c = new_ctl();
    /* No file: the defaults, and no stash while client.sth does not exist. */
    unlink((pd.dir + "/etc/conssl.cfg").c_str());
    ASSERT_EQ(ssl_read_config(&cfg, &c), 0);
    EXPECT_EQ(std::string(cfg.keystore), pd.dir + "/etc/client.kdb");
    EXPECT_STREQ(cfg.stash, "");
    pd.write("etc/client.sth", "x\n", 0600);
    ASSERT_EQ(ssl_read_config(&cfg, &c), 0);
    EXPECT_EQ(std::string(cfg.stash), pd.dir + "/etc/client.sth");
    /* A configuration that exists but cannot be read as a file. */
    unlink((pd.dir + "/etc/client.sth").c_str());
    mkdir((pd.dir + "/etc/conssl.cfg").c_str(), 0755);
    c = new_ctl();
    sslcfg dummy;
    int r = ssl_read_config(&dummy, &c);
    rmdir((pd.dir + "/etc/conssl.cfg").c_str());
    /* A directory opens for reading but every read fails: the defaults stand. */
    if (r != 0) {
        EXPECT_EQ(c.asfcode, SSLE_CONFIG);
    }
}

TEST(SslHandshake, RoundTripAndNothingInTheClearOnTheWire)
{
    ProductDir pd;
    ASF_Ctl c = new_ctl();
    ASSERT_EQ(ssl_init(&c), 0) << c.errstr;
    /* A proxy between the client and the server records every byte that passes. */
    int near[2], far[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, near), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, far), 0);
    std::string wire;
    std::atomic<bool> stop{false};
    std::thread proxy([&] {
        char buf[8192];
        fcntl(near[1], F_SETFL, O_NONBLOCK);
        fcntl(far[0], F_SETFL, O_NONBLOCK);
        while (!stop) {
            bool moved = false;
            for (auto [from, to] : {std::pair{near[1], far[0]}, std::pair{far[0], near[1]}}) {
                ssize_t n = read(from, buf, sizeof buf);
                if (n > 0) {
                    wire.append(buf, size_t(n));
                    for (ssize_t off = 0; off < n && !stop;) {
                        ssize_t w = write(to, buf + off, size_t(n - off));
                        if (w > 0)
                            off += w;
                        else
                            usleep(200);
                    }
                    moved = true;
                }
            }
            if (!moved)
                usleep(500);
        }
    });
    Pair p;
    p.handshake("127.0.0.1", near[0], far[1]);
    ASSERT_EQ(p.crc, 0) << p.cctl.errstr;
    ASSERT_EQ(p.src, 0) << p.sctl.errstr;
    const std::string query = "SELECT secret_column FROM password_table WHERE pw = 'hunter22'";
    /* Several records' worth, within what the socket buffers hold. */
    std::string big(40000, 'q');
    for (const std::string &msg : {query, big}) {
        send_all(&p.cli, msg);
        EXPECT_EQ(recv_all(&p.srv, msg.size()), msg);
    }
    const std::string answer = "row: hunter22";
    send_all(&p.srv, answer);
    EXPECT_EQ(recv_all(&p.cli, answer.size()), answer);
    stop = true;
    proxy.join();
    EXPECT_GT(wire.size(), query.size() + big.size());
    EXPECT_EQ(wire.find("hunter22"), std::string::npos);
    EXPECT_EQ(wire.find("SELECT"), std::string::npos);
    EXPECT_EQ(wire.find(std::string(64, 'q')), std::string::npos);
    /* The server's end goes away: the client reads the end of the stream. */
    ssl_disc(&p.srv, p.srv.fd);
    EXPECT_EQ(p.srv.ssl, nullptr);
    close(near[1]);
    near[1] = -1;
    char b[16];
    int k = -1;
    c = new_ctl();
    EXPECT_EQ(ssl_recv(&p.cli, b, sizeof b, &k, &c), 0) << c.asfcode << " " << c.oserr << " " << c.errstr;
    EXPECT_EQ(k, 0);
    for (int fd : {near[0], far[0], far[1]})
        close(fd);
}

TEST(SslHandshake, ServerMustProveTheTrustedCaAndTheName)
{
    const struct {
        const char *keystore, *peer;
        bool ok;
    } cases[] = {
        {"server", "127.0.0.1", true},
        {"server", "localhost", true},
        {"server", "db.example.invalid", false}, /* the certificate names another host */
        {"other", "127.0.0.1", false},           /* issued by another CA */
        {"wrongname", "127.0.0.1", false},       /* the test CA's, for another name */
    };
    for (const auto &cs : cases) {
        const bool stash = strcmp(cs.keystore, "server") == 0;
        ProductDir pd(cs.keystore, stash);
        ASF_Ctl c = new_ctl();
        ASSERT_EQ(ssl_init(&c), 0) << cs.keystore << ": " << c.errstr;
        Pair p;
        p.handshake(cs.peer);
        if (cs.ok) {
            EXPECT_EQ(p.crc, 0) << cs.keystore << " " << cs.peer << ": " << p.cctl.errstr;
            EXPECT_NE(p.cli.ssl, nullptr);
            continue;
        }
        EXPECT_EQ(p.crc, -1) << cs.keystore << " " << cs.peer;
        EXPECT_EQ(p.cctl.asfcode, SSLE_KIT);
        EXPECT_NE(strstr(p.cctl.errstr, "not trusted"), nullptr) << p.cctl.errstr;
        EXPECT_EQ(p.cli.ssl, nullptr); /* freed with the failed handshake */
    }
}

TEST(SslHandshake, ClientWithoutHostNameIsRefused)
{
    ProductDir pd;
    socstate st{};
    ASF_Ctl c = new_ctl();
    EXPECT_EQ(ssl_set_peer(&st, "", &c), -1);
    EXPECT_EQ(c.asfcode, SSLE_KIT);
    /* ssl_conn with no name set fails before any byte is sent. */
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    c = new_ctl();
    EXPECT_EQ(ssl_conn(&st, fds[0], &c), -1);
    EXPECT_EQ(c.asfcode, SSLE_KIT);
    EXPECT_EQ(st.ssl, nullptr);
    /* ssl_disc on a connection without a secure socket does nothing. */
    EXPECT_EQ(ssl_disc(&st, fds[0]), 0);
    close(fds[0]);
    close(fds[1]);
}

TEST(SslHandshake, SilentServerEndsTheHandshakeWithinTheTimeOut)
{
    ProductDir pd;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    socstate st{};
    ASF_Ctl c = new_ctl();
    c.timeout = 200;
    ASSERT_EQ(ssl_set_peer(&st, "localhost", &c), 0);
    EXPECT_EQ(ssl_conn(&st, fds[0], &c), -1);
    EXPECT_EQ(c.asfcode, SSLE_KIT);
    EXPECT_EQ(st.ssl, nullptr);
    /* The descriptor's own waits are as they were. */
    struct timeval tv = {1, 1};
    socklen_t n = sizeof tv;
    ASSERT_EQ(getsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &tv, &n), 0);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 0);
    close(fds[0]);
    close(fds[1]);
}

TEST(SslHandshake, ReadThatWouldBlockGivesSix)
{
    ProductDir pd;
    ASF_Ctl c = new_ctl();
    ASSERT_EQ(ssl_init(&c), 0) << c.errstr;
    Pair p;
    p.handshake("localhost");
    ASSERT_EQ(p.crc, 0) << p.cctl.errstr;
    static_cast<sslsock *>(p.cli.ssl)->dontwait = 1;
    char b[16];
    int k = -1;
    EXPECT_EQ(ssl_recv(&p.cli, b, sizeof b, &k, &c), -1);
    EXPECT_EQ(c.asfcode, ASF_AGAIN);
    EXPECT_EQ(c.oserr, 0);
    /* The connection stays usable. */
    int n = 0;
    ASSERT_EQ(ssl_send(&p.srv, "late", 4, &n, &c), 0);
    EXPECT_EQ(n, 4);
    static_cast<sslsock *>(p.cli.ssl)->dontwait = 0;
    EXPECT_EQ(recv_all(&p.cli, 4), "late");
    /* A peer that resets: the callbacks' code, not the kit's. */
    struct linger lg = {1, 0};
    setsockopt(p.fds[1], SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ssl_disc(&p.srv, p.fds[1]);
    close(p.fds[1]);
    p.fds[1] = -1;
    c = new_ctl();
    int r = ssl_recv(&p.cli, b, sizeof b, &k, &c);
    EXPECT_TRUE((r == 0 && k == 0) || c.asfcode == SOCE_CLOSED || c.asfcode == TLE_SYSCALL)
        << c.asfcode;
}

/* An association made as the layers above make one, ended with its transport. */
struct Assoc {
    Assocctl *a = nullptr;
    ASF_Ctl ctl = new_ctl();
    explicit Assoc(int kind = ASF_KIND_REQ)
    {
        a = alCSalloc(&ctl, kind, nullptr);
        ctl.ascid = a;
        ctl.timeout = 5000;
    }
    ~Assoc()
    {
        if (a->tlcs != nullptr)
            tlDiscon(&ctl, TLD_NOW);
        alCSfree(a);
    }
};

int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof sa;
    bind(fd, reinterpret_cast<sockaddr *>(&sa), n);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &n);
    close(fd);
    return ntohs(sa.sin_port);
}

rscbufctl caller_record(char *data, size_t n)
{
    rscbufctl r{};
    r.type = RSCBUF_CALLER;
    r.buff = r.p = reinterpret_cast<unsigned char *>(data);
    r.lbuff = r.size = int32_t(n);
    return r;
}

TEST(SslTransport, ConnectWithoutTheKitThenWithIt)
{
    ProductDir pd;
    ssl_set_kit_path("libwqk7ssl.so");
    const std::string text = "127.0.0.1|" + std::to_string(free_port()) + "|socssl";
    {
        Assoc as;
        std::string t = text;
        tlConnReq req{{1, t.data()}, 1, 0};
        EXPECT_EQ(tlConnect(&as.ctl, &req), -1);
        EXPECT_EQ(as.ctl.asfcode, SSLE_VERSION);
        EXPECT_STREQ(as.ctl.errstr, "7.0.4.14");
    }
    /* The next connect loads the kit; nobody listens there. */
    ssl_set_kit_path(SSLKIT_PATH);
    Assoc as;
    std::string t = text;
    tlConnReq req{{1, t.data()}, 1, 0};
    EXPECT_EQ(tlConnect(&as.ctl, &req), -1);
    EXPECT_EQ(as.ctl.asfcode, SOCE_UNREACHABLE);
}

TEST(SslTransport, LoopbackListenerConnectSendReceive)
{
    ProductDir pd;
    const int port = free_port();
    Assoc listener(3);
    std::string lt = "127.0.0.1|" + std::to_string(port) + "|socssl";
    tlConnReq lreq{{1, lt.data()}, 0, 0};
    ASSERT_EQ(tlListen(&listener.ctl, &lreq, 0), 0) << listener.ctl.asfcode;

    for (const char *host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Assoc client;
        int crc = -2;
        std::thread th([&] {
            std::string t = std::string(host) + "|" + std::to_string(port) + "|socssl";
            tlConnReq req{{1, t.data()}, 1, 0};
            crc = tlConnect(&client.ctl, &req);
        });
        Assoc accepted(2);
        tlAcceptReq areq{nullptr, 0, 0};
        int arc = tlAccept(&listener.ctl, accepted.a, &areq);
        th.join();
        ASSERT_EQ(arc, 0) << listener.ctl.asfcode << " " << listener.ctl.errstr;
        ASSERT_EQ(crc, 0) << client.ctl.asfcode << " " << client.ctl.errstr;
        if (areq.peer != nullptr) {
            meFree(nullptr, areq.peer->text);
            meFree(nullptr, areq.peer);
        }
        char msg[] = "connect user with password";
        rscbufctl out = caller_record(msg, sizeof msg - 1);
        ASSERT_EQ(tlSend(&client.ctl, &out), 0) << client.ctl.asfcode;
        std::string got;
        char in[64];
        while (got.size() < sizeof msg - 1) {
            rscbufctl r = caller_record(in, sizeof in);
            rscbufctl *place = &r;
            ASSERT_EQ(tlRecv(&accepted.ctl, &place), 0) << accepted.ctl.asfcode;
            got.append(in, size_t(place->size));
        }
        EXPECT_EQ(got, "connect user with password");
        /* Nothing more: a receive with a time-out answers 6. */
        accepted.ctl.timeout = 0;
        rscbufctl r = caller_record(in, sizeof in);
        rscbufctl *place = &r;
        EXPECT_EQ(tlRecv(&accepted.ctl, &place), -1);
        EXPECT_EQ(accepted.ctl.asfcode, ASF_AGAIN);
        /* The client goes: the server reads the end of the stream. */
        EXPECT_EQ(tlDiscon(&client.ctl, 0), 0);
        accepted.ctl.timeout = 2000;
        place = &r;
        EXPECT_EQ(tlRecv(&accepted.ctl, &place), -1);
        EXPECT_EQ(accepted.ctl.asfcode, SOCE_CLOSED);
    }
}

} // namespace
