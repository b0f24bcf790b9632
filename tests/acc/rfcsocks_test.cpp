/* Outgoing connections through SOCKS 4 and SOCKS 5 proxies: the settings line, and the
 * bytes each exchange puts on the wire, checked against a scripted proxy on loopback. */
#include <gtest/gtest.h>

#include <fstream>

#include "acc/rfc_fixture.h"
#include "acc/rfcinit.h"
#include "acc/rfcsocks.h"
#include "peers/socks_peer.h"

using namespace rfct;
using qvd_test::bytes;
using qvd_test::SocksPeer;

namespace {

/* A product home of its own with the given proxy settings line (none: no file). */
class ProxyHome : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp() writes the chosen name over the XXXXXX in place, so this has to be a writable
        // array and not a pointer to a literal. Each test gets a directory that no other run
        // shares.
        char tmpl[] = "/tmp/rfcsocks_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        ASSERT_EQ(system(("mkdir -p " + home_ + "/etc").c_str()), 0);
        // The environment is in place before a test body starts, so a test only has to call
        // settings() and then init(), in that order.
        setenv("QVD_HOME", home_.c_str(), 1);
        setenv("QVD_IP_ALT", "127.0.0.1", 1);
        setenv("QVD_IP_IGNORE", "", 1);
    }
    void TearDown() override
    {
        // Tests leave their connections open and rely on this call to drop them.
        Rfc_free_all_conns();
        ASSERT_EQ(system(("rm -rf " + home_).c_str()), 0);
    }
    void settings(const std::string &line)
    {
        // Opening the stream truncates the file, so each call replaces the earlier settings. The
        // temporary stream is closed at the end of the statement, which puts the text on disk
        // before the next initialisation reads it.
        std::ofstream(home_ + "/etc/fw.cfg") << line << "\nsecond line is never read\n";
    }
    /* Initialises on a free port with the settings written before. */
    void init() { ASSERT_TRUE(Rfc_init(0, 0, 8)) << msgnos().size(); }
    std::string announcement()
    {
        char buf[600];
        snprintf(buf, sizeof buf, "!RFC_ADDRESS!%08d;%s", static_cast<int>(strlen(Rfc_get_self())), Rfc_get_self());
        return buf;
    }
    std::string home_;
};

TEST_F(ProxyHome, settings_line_names_type_host_port_user_and_password)
{
    // The rows show that the type is accepted in either case and after a "proxy=" prefix, that a
    // missing user or password reads as an empty text, and that fields after the password are
    // dropped.
    struct Case {
        const char *line;
        int type;
        const char *host;
        int port;
        const char *user, *password;
    } cases[] = {
        {"SOCKS5:10.0.0.9:1080:alice:s3cret", RFC_PROXY_SOCKS5, "10.0.0.9", 1080, "alice", "s3cret"},
        {"proxy=socks4:gw.example:1081", RFC_PROXY_SOCKS4, "gw.example", 1081, "", ""},
        {"SOCKS:10.0.0.9:1082:bob", RFC_PROXY_SOCKS, "10.0.0.9", 1082, "bob", ""},
        {"socks5:h:1083:u:p:ignored", RFC_PROXY_SOCKS5, "h", 1083, "u", "p"},
        {"SOCKS5:nohostport", RFC_PROXY_NONE, "", 0, "", ""},
        {"HTTP:10.0.0.9:80", RFC_PROXY_NONE, "", 0, "", ""},
        {"", RFC_PROXY_NONE, "", 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        settings(c.line);
        // The call succeeds for every row, also for a line without a port or with another type:
        // such a line means no proxy, not an error.
        ASSERT_TRUE(rfc_init_firewall());
        const RFC_PROXY *p = rfc_get_proxy();
        EXPECT_EQ(p->type, c.type);
        // Without a proxy only the type is compared; the other columns of those rows are fillers.
        if (c.type != RFC_PROXY_NONE) {
            EXPECT_STREQ(p->host, c.host);
            EXPECT_EQ(p->port, c.port);
            EXPECT_STREQ(p->user, c.user);
            EXPECT_STREQ(p->password, c.password);
        }
    }
    // A missing file is treated like an unusable line: success, and no proxy.
    unlink((home_ + "/etc/fw.cfg").c_str());
    ASSERT_TRUE(rfc_init_firewall());
    EXPECT_EQ(rfc_get_proxy()->type, RFC_PROXY_NONE);
}

/* The peer 10.255.255.1:1200 is on no interface of this host, so it is reached through
 * the proxy; the proxy pretends to connect onwards. */
const char *kFar = "10.255.255.1:1200";
// Version 4, command 1 (connect), the port with its high byte first (0x04B0 is 4 * 256 + 176 =
// 1200), the four address bytes, and a zero that ends an empty user id.
const std::string kSocks4Req = bytes({4, 1, 0x04, 0xB0, 10, 255, 255, 1, 0});
// Version 5 offering two methods: 0, no authentication, and 2, user and password.
const std::string kGreeting = bytes({5, 2, 0, 2});
// Unlike SOCKS 4, the address comes before the port here, led by its type: 1 for IPv4.
const std::string kConnect5 = bytes({5, 1, 0, 1, 10, 255, 255, 1, 0x04, 0xB0});
// The second byte, 0, reports success; the bound address and port that follow are left at zero.
const std::string kConnect5Ok = bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});

TEST_F(ProxyHome, socks4_transcript_then_the_address_announcement)
{
    // The proxy must exist before the settings are written, because its port goes into the line.
    // Its one reply carries 0x5A, request granted.
    SocksPeer proxy({bytes({0, 0x5A, 0, 0, 0, 0, 0, 0})}, 500);
    settings("SOCKS4:127.0.0.1:" + std::to_string(proxy.port()));
    init();
    ASSERT_TRUE(Rfc_connect(kFar, record_cb, nullptr));
    EXPECT_TRUE(Rfc_connected(kFar));
    std::vector<std::string> got = proxy.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], kSocks4Req);
    // The announcement follows the granted request directly, with no stray bytes between them.
    EXPECT_EQ(proxy.trailer(), announcement());
}

TEST_F(ProxyHome, socks5_with_user_and_password_transcript)
{
    // One reply for each step: method 2 chosen, credentials accepted (status 0), connection made.
    SocksPeer proxy({bytes({5, 2}), bytes({1, 0}), kConnect5Ok}, 500);
    settings("SOCKS5:127.0.0.1:" + std::to_string(proxy.port()) + ":alice:s3cret");
    init();
    ASSERT_TRUE(Rfc_connect(kFar, record_cb, nullptr));
    std::vector<std::string> got = proxy.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], kGreeting);
    // The credentials message has its own version, 1, and each text is led by its length: 5 for
    // alice, 6 for s3cret.
    EXPECT_EQ(got[1], bytes({1, 5}) + "alice" + bytes({6}) + "s3cret");
    EXPECT_EQ(got[2], kConnect5);
    EXPECT_EQ(proxy.trailer(), announcement());
}

TEST_F(ProxyHome, socks5_without_credentials_sends_empty_texts_when_asked)
{
    // The proxy picks method 2 although the settings name no user, so the client has to answer
    // with something.
    SocksPeer proxy({bytes({5, 2}), bytes({1, 0}), kConnect5Ok}, 500);
    settings("SOCKS5:127.0.0.1:" + std::to_string(proxy.port()));
    init();
    ASSERT_TRUE(Rfc_connect(kFar, record_cb, nullptr));
    std::vector<std::string> got = proxy.received();
    ASSERT_EQ(got.size(), 3u);
    // Version 1 and two zero lengths: the message is still sent, only its texts are empty.
    EXPECT_EQ(got[1], bytes({1, 0, 0}));
}

TEST_F(ProxyHome, unspecified_type_falls_back_from_socks4_to_socks5_on_one_connection)
{
    // 0x5B refuses the SOCKS 4 request, after which the same scripted peer expects a SOCKS 5
    // greeting. It then picks method 0, so no credentials message comes between the greeting and
    // the connect request.
    SocksPeer proxy({bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}), bytes({5, 0}), kConnect5Ok}, 500);
    settings("SOCKS:127.0.0.1:" + std::to_string(proxy.port()));
    init();
    ASSERT_TRUE(Rfc_connect(kFar, record_cb, nullptr));
    std::vector<std::string> got = proxy.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], kSocks4Req);
    EXPECT_EQ(got[1], kGreeting);
    EXPECT_EQ(got[2], kConnect5);
}

TEST_F(ProxyHome, refused_socks5_exchanges_end_the_attempt_with_6512)
{
    // In each script the last reply is the refusal; the ones before it let the exchange get that
    // far.
    struct Case {
        const char *name;
        std::vector<std::string> script;
    } cases[] = {
        {"no acceptable method", {bytes({5, 0xFF})}},
        {"GSS-API chosen", {bytes({5, 1})}},
        {"bad password", {bytes({5, 2}), bytes({1, 1})}},
        {"connect refused", {bytes({5, 0}), bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SocksPeer proxy(c.script, 300);
        settings("SOCKS5:127.0.0.1:" + std::to_string(proxy.port()) + ":u:p");
        // Each round has a new proxy on a new port, and init() runs in the first round only, so
        // the settings are read again here.
        ASSERT_TRUE(rfc_init_firewall());
        if (!Mtx_is_open(Rfc_mtx))
            init();
        EXPECT_FALSE(Rfc_connect(kFar, record_cb, nullptr));
        EXPECT_TRUE(has(msgnos(), 6512));
        EXPECT_FALSE(Rfc_connected(kFar));
        // As many messages as replies means that nothing was sent after the refusal. With the bad
        // password that is two, the greeting and the credentials, and no connect request.
        EXPECT_EQ(proxy.received().size(), c.script.size());
    }
}

TEST_F(ProxyHome, peer_on_a_local_address_is_connected_directly)
{
    SocksPeer local({}, 500); /* stands in for a peer engine: sees no SOCKS bytes */
    // The configured proxy is not this peer, so an announcement arriving at the peer shows that
    // the proxy was passed over.
    settings("SOCKS4:127.0.0.1:9");
    init();
    std::string addr = "127.0.0.1:" + std::to_string(local.port());
    ASSERT_TRUE(Rfc_connect(addr.c_str(), record_cb, nullptr));
    EXPECT_EQ(local.trailer(), announcement());
}

TEST_F(ProxyHome, second_address_part_is_tried_when_the_first_refuses)
{
    SocksPeer local({}, 500);
    // No settings line is written, so there is no proxy and the address parts are tried directly.
    init();
    /* Nothing listens on 127.0.0.2; the same port on 127.0.0.1 is the peer. */
    std::string addr = "nosuchhost.invalid:" + std::to_string(local.port()) + ":127.0.0.2:127.0.0.1";
    // Names under .invalid are reserved and do not resolve, so only the two addresses listed after
    // the port can lead to the peer.
    ASSERT_TRUE(Rfc_connect(addr.c_str(), record_cb, nullptr));
    EXPECT_EQ(local.trailer(), announcement());
}

TEST_F(ProxyHome, connecting_twice_to_one_peer_gives_6503)
{
    SocksPeer local({}, 500);
    init();
    std::string addr = "127.0.0.1:" + std::to_string(local.port());
    ASSERT_TRUE(Rfc_connect(addr.c_str(), record_cb, nullptr));
    // The first connection is still open; asking for it again is an error, not a quiet success.
    EXPECT_FALSE(Rfc_connect(addr.c_str(), record_cb, nullptr));
    EXPECT_TRUE(has(msgnos(), 6503));
}

} // namespace
