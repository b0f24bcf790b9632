// Host, service and netgroup lookups and the socket-address helpers.
#include "net/oshost.h"

#include "dbclient/net/scratch_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

using Oshost = NetTest;

std::string bytes(const unsigned char *p, int n)
{
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST_F(Oshost, the_system_family_is_ipv6_and_26_is_only_internal)
{
    // The library has family numbers of its own. Its 26 for IPv6 must pass through tqz_af_to_os
    // before a system call sees it.
    EXPECT_EQ(tqz_getOSAFFamily(), TQZ_AF_INET6);
    EXPECT_EQ(tqz_af_to_os(TQZ_AF_INET6), AF_INET6);
    EXPECT_EQ(tqz_af_to_os(TQZ_AF_INET), AF_INET);
    EXPECT_EQ(tqz_af_from_os(AF_INET6), 26);
    EXPECT_EQ(tqz_af_from_os(AF_INET), 2);
    ASSERT_NE(tqz_ipv6_func.loopback, nullptr);
    EXPECT_EQ(bytes(tqz_ipv6_func.loopback, 16), "00000000000000000000000000000001");
    EXPECT_EQ(net_setoptions(1), 15);
    EXPECT_EQ(net_setoptions(0), 13);
}

TEST_F(Oshost, names_resolve_to_mapped_or_plain_addresses)
{
    // With mapped set, an IPv4 address comes back as 16 bytes with ffff before the last four, even
    // when IPv4 was asked for. An IPv6 literal stays IPv6 whatever the family. Blanks around a
    // name are ignored.
    struct Case {
        const char *host;
        int family, mapped;
        int want_family, want_length;
        const char *want_bytes;
    } cases[] = {
        {"127.0.0.1", TQZ_AF_INET6, 1, 26, 16, "00000000000000000000ffff7f000001"},
        {"127.0.0.1", TQZ_AF_INET, 0, 2, 4, "7f000001"},
        {"  127.0.0.1 \t", TQZ_AF_INET, 1, 26, 16, "00000000000000000000ffff7f000001"},
        {"::1", TQZ_AF_INET6, 1, 26, 16, "00000000000000000000000000000001"},
        {"::1", TQZ_AF_INET, 0, 26, 16, "00000000000000000000000000000001"},
    };
    for (const Case &c : cases) {
        // The odd start value shows that a success writes 0 and does not leave err untouched.
        int err = -7;
        oshost_t *h = tqz_getipnodebyname(c.host, c.family, c.mapped, &err);
        ASSERT_NE(h, nullptr) << c.host;
        EXPECT_EQ(err, 0);
        EXPECT_EQ(h->family, c.want_family) << c.host;
        EXPECT_EQ(h->length, c.want_length) << c.host;
        EXPECT_EQ(bytes(h->addr, h->length), c.want_bytes) << c.host;
        // The record is one allocation that the caller frees.
        free(h);
    }
    oshost_t rec;
    ASSERT_EQ(_osgethostbyname("localhost", &rec, nullptr, TQZ_AF_INET, 1), 0);
    EXPECT_STREQ(rec.name, "localhost");
    EXPECT_EQ(rec.family, TQZ_AF_INET6);
    int err = -7;
    // A blank name gives a null result with err 0, so a caller has to test the pointer and not the
    // error.
    EXPECT_EQ(tqz_getipnodebyname("   ", TQZ_AF_INET6, 1, &err), nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(tqz_getipnodebyname(nullptr, TQZ_AF_INET6, 1, &err), nullptr);
    EXPECT_EQ(tqz_getipnodebyname("no-such-host.invalid", TQZ_AF_INET6, 1, &err), nullptr);
    EXPECT_NE(err, 0);
    EXPECT_EQ(_osgethostbyname("no-such-host.invalid", &rec, nullptr, TQZ_AF_INET6, 1), -1);
}

TEST_F(Oshost, addresses_resolve_back_to_names)
{
    const unsigned char lo4[4] = {127, 0, 0, 1};
    oshost_t rec{};
    ASSERT_EQ(_osgethostbyaddr(lo4, 4, TQZ_AF_INET, 0, &rec), 0);
    EXPECT_STREQ(rec.name, "localhost");
    EXPECT_EQ(rec.length, 4);
    // This form takes its question and gives its answer in one record: the address goes in and the
    // name is added.
    oshost_t byrec{};
    byrec.family = TQZ_AF_INET;
    byrec.length = 4;
    memcpy(byrec.addr, lo4, 4);
    ASSERT_EQ(__osgethostbyaddr(&byrec), 0);
    EXPECT_STREQ(byrec.name, "localhost");
    int err = 0;
    // Three bytes cannot be an IPv4 address, so the length is refused.
    EXPECT_EQ(tqz_getipnodebyaddr(lo4, 3, TQZ_AF_INET, 0, &err), nullptr);
    EXPECT_EQ(err, 1);
}

TEST_F(Oshost, services_are_looked_up_with_retries)
{
    // Without this, the lookup of the unknown service below would pause between its tries.
    tqz_set_lookup_pause(0);
    osserv_t s{};
    if (_osgetservbyname("ssh", "tcp", &s) != 0)
        GTEST_SKIP() << "no services database";
    // The port is kept in network byte order, as a socket address needs it.
    EXPECT_EQ(ntohs(static_cast<uint16_t>(s.port)), 22);
    EXPECT_STREQ(s.proto, "tcp");
    EXPECT_EQ(_osgetservbyname("no_such_service_x", "tcp", &s), -1);
    osserv_t byrec{};
    snprintf(byrec.name, sizeof byrec.name, "ssh");
    snprintf(byrec.proto, sizeof byrec.proto, "tcp");
    ASSERT_EQ(__osgetservbyname(&byrec), 0);
    EXPECT_EQ(ntohs(static_cast<uint16_t>(byrec.port)), 22);
}

TEST_F(Oshost, socket_addresses_are_built_by_family)
{
    EXPECT_EQ(getsockaddrsize(), static_cast<int>(sizeof(sockaddr_in6)));
    EXPECT_EQ(getsockaddrsize_af(TQZ_AF_INET), static_cast<int>(sizeof(sockaddr_in)));
    struct sockaddr *a = alloc_sockaddr();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->sa_family, AF_INET6);
    // Ports go in and come out in network order, so each one is wrapped in htons and ntohs. The
    // address starts unspecified, as a listener would use it.
    ASSERT_EQ(init_sockaddr(a, TQZ_AF_INET6, 1, htons(9088), getsockaddrsize()), 0);
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(a);
    EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr));
    EXPECT_EQ(ntohs(static_cast<uint16_t>(getport(a))), 9088);
    init_sockaddrport(a, htons(1526));
    // init_port copies the port out of the address, while init_sockaddrport above puts it in.
    int32_t port = 0;
    init_port(&port, a);
    EXPECT_EQ(ntohs(static_cast<uint16_t>(port)), 1526);
    init_address(tqz_ipv6_func.loopback, a, 16);
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr));
    free_sockaddr(a);

    // The _af forms take the family from the caller, where the plain ones use that of the system.
    struct sockaddr *b = alloc_sockaddr_af(TQZ_AF_INET);
    ASSERT_EQ(init_sockaddr(b, TQZ_AF_INET, 1, htons(7), getsockaddrsize_af(TQZ_AF_INET)), 0);
    EXPECT_EQ(b->sa_family, AF_INET);
    const unsigned char lo4[4] = {127, 0, 0, 1};
    init_address_af(lo4, b, 4, TQZ_AF_INET);
    EXPECT_EQ(reinterpret_cast<sockaddr_in *>(b)->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    free_sockaddr(b);

    unsigned char raw[16];
    // The mapped notation is read into 16 bytes whatever the case of its letters, and is written
    // back in lower case with the dotted part kept.
    EXPECT_EQ(tqz_inet_pton("::FFFF:10.1.2.3", raw), 1);
    char text[64];
    ASSERT_NE(tqz_inet_ntop(TQZ_AF_INET6, raw, text, sizeof text), nullptr);
    EXPECT_STREQ(text, "::ffff:10.1.2.3");
    EXPECT_EQ(tqz_inet_pton("10.1.2.3.4", raw), 0);
    EXPECT_EQ(init_sockaddrport(nullptr, 1), nullptr);
}

TEST_F(Oshost, netgroup_questions_answer_not_a_member_without_netgroups)
{
    osnetgr_t r{};
    snprintf(r.netgroup, sizeof r.netgroup, "nonesuch_ng");
    // The answer starts as 7 to show that it is written. The return value 0 only says that the
    // question was dealt with; membership is in the answer.
    r.answer = 7;
    EXPECT_EQ(__osinnetgr(&r), 0);
    EXPECT_EQ(r.answer, 0);
}

} // namespace
