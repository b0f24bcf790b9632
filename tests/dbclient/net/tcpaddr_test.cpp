// Connection texts and transport addresses.
#include "net/tcpaddr.h"

#include "base/gpath.h"
#include "base/tcb.h"
#include "net/oshost.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

namespace {

// Two lower-case digits a byte, so a 16-byte address gives the 32 characters that the table below
// spells out. b needs room for two digits and the NUL.
std::string hex(const uint8_t *p, int n)
{
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST(TcpAddr, connection_texts_convert_to_transport_addresses)
{
    tqz_set_lookup_pause(0);
    struct Case {
        const char *text;
        // code follows the part that failed: -930 for the host and -931 for the service, both with
        // that part as errstr, and -25591 for a text with too few parts, which leaves errstr
        // empty.
        int rc, code;
        int port, family;
        const char *addr, *errstr;
    } cases[] = {
        {"127.0.0.1|1526|soctcp", 0, 0, 1526, 26, "00000000000000000000ffff7f000001", ""},
        {"10.1.2.3||soctcp", 0, 0, 0, 26, "00000000000000000000ffff0a010203", ""},
        {"10.1.2.3| 9088|soctcp", 0, 0, 9088, 26, "00000000000000000000ffff0a010203", ""},
        {"::1|9088|soctcp", 0, 0, 9088, 26, "00000000000000000000000000000001", ""},
        {"*|9088|soctcp", 0, 0, 9088, 26, "00000000000000000000000000000000", ""},
        {"*127.0.0.1|7|soctcp", 0, 0, 7, 26, "00000000000000000000ffff7f000001", ""},
        {"localhost|ssh|soctcp", 0, 0, 22, 26, nullptr, ""},
        {"127.0.0.1|no_such_service_x|soctcp", -1, -931, 0, 0, nullptr, "no_such_service_x"},
        {"127.0.0.1|99999|soctcp", -1, -931, 0, 0, nullptr, "99999"},
        {"no-such-host.invalid|1|soctcp", -1, -930, 0, 0, nullptr, "no-such-host.invalid"},
        {"1.2.3.4.5|1|soctcp", -1, -930, 0, 0, nullptr, "1.2.3.4.5"},
        {"host", -1, -25591, 0, 0, nullptr, ""},
        {"host|soctcp", -1, -25591, 0, 0, nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASF_Ctl ctl{};
        tladdr a{};
        ASSERT_EQ(tcpcons2tladdr(c.text, &a, &ctl, nullptr, 0), c.rc);
        EXPECT_EQ(ctl.asfcode, c.code);
        EXPECT_STREQ(ctl.errstr, c.errstr);
        if (c.rc != 0)
            continue;
        // The port is stored in network order: 1526 is 0x05f6, kept as the bytes 05 f6.
        EXPECT_EQ(ntohs(uint16_t(a.u.in.port)), c.port);
        EXPECT_EQ(a.u.in.family, c.family);
        if (c.addr != nullptr) {
            EXPECT_EQ(hex(a.u.in.addr, 16), c.addr);
        }
    }
    ASF_Ctl ctl{};
    tladdr a{};
    EXPECT_EQ(tcpcons2tladdr(nullptr, &a, &ctl, nullptr, 0), -1);
    EXPECT_EQ(ctl.asfcode, -25591);
    // 405 characters in all, 396 for the host and nine for the rest. The three parts are there, so
    // it is the length that gets the text refused.
    std::string longtext = std::string(396, 'h') + "|1|soctcp";
    EXPECT_EQ(tcpcons2tladdr(longtext.c_str(), &a, &ctl, nullptr, 0), -1);
    EXPECT_EQ(ctl.asfcode, -25591);
    /* A scoped address goes to the resolver, which gives the scope. */
    ASSERT_EQ(tcpcons2tladdr("fe80::1%lo|1|soctcp", &a, &ctl, nullptr, 0), 0);
    EXPECT_EQ(hex(a.u.in.addr, 16), "fe800000000000000000000000000001");
    // The scope is the interface index of lo, which the system assigns, so it is checked for being
    // non-zero and not for a value.
    EXPECT_NE(a.u.in.scope, 0u);
    /* The IPv4 flag asks the resolver for IPv4, carried mapped. */
    ASSERT_EQ(tcpcons2tladdr("localhost|1|soctcp", &a, &ctl, nullptr, 1), 0);
    EXPECT_EQ(hex(a.u.in.addr, 16), "00000000000000000000ffff7f000001");
}

// The conversion hands over both the descriptor and its text. The text is copied into s first,
// then freed before the descriptor that points to it.
std::string cons(const tladdr &a, tlnetcb *nb, int *kind)
{
    tlAddrDesc *d = nullptr;
    ASF_Ctl ctl{};
    EXPECT_EQ(tcptladdr2cons(&a, &d, nb, &ctl), 0);
    std::string s = d->text;
    *kind = d->kind;
    meFree(nullptr, d->text);
    meFree(nullptr, d);
    return s;
}

TEST(TcpAddr, transport_addresses_convert_back_to_texts)
{
    tlnetcb nb{};
    nb.protoname = "soctcp";
    ASF_Ctl ctl{};
    tladdr a{};
    int kind = 0;
    ASSERT_EQ(tcpcons2tladdr("::1|1526|soctcp", &a, &ctl, nullptr, 0), 0);
    EXPECT_EQ(cons(a, &nb, &kind), "localhost|1526|soctcp");
    EXPECT_EQ(kind, TCPA_KIND_NAME);
    ASSERT_EQ(tcpcons2tladdr("127.0.0.1|9088|soctcp", &a, &ctl, nullptr, 0), 0);
    EXPECT_EQ(cons(a, &nb, &kind), "localhost|9088|soctcp");
    ASSERT_EQ(tcpcons2tladdr("*|9088|soctcp", &a, &ctl, nullptr, 0), 0);
    // Sixteen zero bytes come back as WILDCARD, not as the * they were read from, just as both
    // loopback addresses come back as localhost.
    EXPECT_EQ(cons(a, &nb, &kind), "WILDCARD|9088|soctcp");
    /* An address equal to both ends of the block is this machine. */
    ASSERT_EQ(tcpcons2tladdr("::2|5|soctcp", &a, &ctl, nullptr, 0), 0);
    // ::2 is neither loopback nor wildcard, so the host name expected here has to come from the
    // match with local and remote.
    nb.local = nb.remote = a;
    char host[257];
    ASSERT_EQ(rhostname(host, sizeof host), 0);
    EXPECT_EQ(cons(a, &nb, &kind), std::string(host) + "|5|soctcp");

    char net[TCPA_TEXTSIZE];
    ASSERT_EQ(tcpcons2tladdr("::1|1526|soctcp", &a, &ctl, nullptr, 0), 0);
    tcptladdr2netf(&a, net, &nb);
    // This form does not shorten zeros: eight groups of four digits, with a colon after the last
    // one too.
    EXPECT_STREQ(net, "0000:0000:0000:0000:0000:0000:0000:0001:|1526|soctcp");
    // The address is turned into IPv4 by hand: the first four bytes now count, the twelve after
    // them keep what ::1 left there, and the port stays 1526.
    a.u.in.family = TQZ_AF_INET;
    const uint8_t v4[4] = {10, 1, 2, 3};
    memcpy(a.u.in.addr, v4, 4);
    tcptladdr2netf(&a, net, &nb);
    EXPECT_STREQ(net, "10.1.2.3.|1526|soctcp");
}

TEST(TcpAddr, socket_addresses_carry_the_systems_family)
{
    ASF_Ctl ctl{};
    tladdr a{};
    ASSERT_EQ(tcpcons2tladdr("::1|1526|soctcp", &a, &ctl, nullptr, 0), 0);
    sockaddr_in6 s6{};
    ASSERT_EQ(tladdr2sockaddr(&a, &s6), 0);
    EXPECT_EQ(s6.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(s6.sin6_port), 1526);
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&s6.sin6_addr));
    tladdr back{};
    // The family is 26 again on the way back, while s6 holds the system's AF_INET6, so the number
    // has to be exchanged in both directions.
    ASSERT_EQ(sockaddr2tladdr(&s6, &back, TQZ_AF_INET6), 0);
    EXPECT_EQ(back.u.in.family, 26);
    EXPECT_EQ(memcmp(back.u.in.addr, a.u.in.addr, 16), 0);
    sockaddr_in s4{};
    s4.sin_family = AF_INET;
    s4.sin_port = htons(7);
    s4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // IPv4 keeps family 2 here and is not mapped. out below has room for a sockaddr_in alone, so
    // the stored family must choose the form that is written.
    ASSERT_EQ(sockaddr2tladdr(&s4, &back, TQZ_AF_INET), 0);
    EXPECT_EQ(back.u.in.family, 2);
    sockaddr_in out{};
    ASSERT_EQ(tladdr2sockaddr(&back, &out), 0);
    EXPECT_EQ(out.sin_family, AF_INET);
    EXPECT_EQ(out.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST(TcpAddr, stream_pipe_texts_name_a_rendezvous_under_the_fixed_directory)
{
    ASF_Ctl ctl{};
    tladdr a{};
    ASSERT_EQ(unixcons2tladdr("h|svc1|ipcstr", &a, &ctl), 0);
    EXPECT_STREQ(a.u.path, "/TESSARONTMP/svc1.str");
    // Host and service must both be present, and a slash in the service is refused: ../etc/x would
    // otherwise lead out of the fixed directory.
    for (const char *bad : {"|svc|ipcstr", "h", "h|", "h|../etc/x|ipcstr", "h|a/b|ipcstr"}) {
        EXPECT_EQ(unixcons2tladdr(bad, &a, &ctl), -1) << bad;
        EXPECT_EQ(ctl.asfcode, -25591);
    }
    tlnetcb nb{};
    nb.protoname = "ipcstr";
    tlAddrDesc *d = nullptr;
    ASSERT_EQ(unixcons2tladdr("h|svc1|ipcstr", &a, &ctl), 0);
    ASSERT_EQ(unixtladdr2cons(&a, &d, &nb, &ctl), 0);
    char host[65];
    rhostname(host, sizeof host);
    // The address holds the path alone, so the text names this machine instead of h and the whole
    // path instead of svc1.
    EXPECT_EQ(std::string(d->text), std::string(host) + "|/TESSARONTMP/svc1.str|ipcstr");
    EXPECT_EQ(d->kind, TCPA_KIND_NAME);
    meFree(nullptr, d->text);
    meFree(nullptr, d);
}

} // namespace
