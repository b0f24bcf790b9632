// Checks how address texts, either host:port or ip:port with further IPs after more colons, are
// parsed, built, compared and resolved, and how the process learns its own host name, ignored IPs
// and local IPs. The tests call the functions directly and judge them by the return value and by
// the message number on top of the error stack. Tests of state that is built once per process
// begin with QVD_FRESH_PROCESS, and those steered by the environment set it before the first call
// that reads it, since a later change has no effect.
#define QVD_SRC "tests/acc/rfcaddr_test"
#include "acc/rfcaddr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "acc/rfcconn.h"
#include "acc/rfcid.h"
#include "emi/estk.h"
#include "fresh_process.h"

namespace {

class RfcAddr : public ::testing::Test {
  protected:
    // Many checks look only at the top of the stack or expect it empty, so a message left by an
    // earlier test could make a wrong result pass or a right one fail.
    void SetUp() override { estk_clear(0); }
    void TearDown() override { estk_clear(0); }
};

// Takes the address in network byte order, so s_addr and the result of rfc_addr2ip_addr go in
// unconverted.
std::string ip_text(in_addr_t a)
{
    char b[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, b, sizeof b);
    return b;
}

TEST_F(RfcAddr, dotted_ipv4_texts_are_told_from_host_names)
{
    struct Case {
        const char *text;
        int dotted;
    } cases[] = {
        {"1.2.3.4", 1},      {"1.2.3.", 1},     {"10.0.0.1", 1}, {"999.1.1.1", 1},
        {"1.2.3", 0},        {"1.2..3.4", 0},   {"1.2.3.4.5", 0}, {".1.2.3", 0},
        {"", 0},             {"host", 0},       {"1.2.3.a", 0},  {"master", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(is_ip_addr(c.text), c.dotted) << c.text;
}

TEST_F(RfcAddr, parse_splits_both_forms_into_host_port_and_ips)
{
    struct Case {
        const char *text;
        const char *host; // null: form A
        int port;
        std::vector<std::string> ips;
    } cases[] = {
        {"h:1200", "h", 1200, {}},
        {"h:1200:10.0.0.1", "h", 1200, {"10.0.0.1"}},
        {"h:1200:10.0.0.2:10.0.0.1", "h", 1200, {"10.0.0.2", "10.0.0.1"}},
        {"10.0.0.1:1200", nullptr, 1200, {"10.0.0.1"}},
        {"10.0.0.1:1200:10.0.0.5", nullptr, 1200, {"10.0.0.1", "10.0.0.5"}},
        {"h:", "h", 0, {}},
    };
    for (const Case &c : cases) {
        // The parser takes writable text, so each case works on its own copy, which stays alive
        // until host and IPs have been compared.
        std::string t = c.text;
        // One slot more than the limit, for the null pointer that ends the list.
        char *ips[RFC_MAX_IPS + 1];
        // Host and port start with values no case expects, so the checks prove that the parser
        // stored them; for form A it must write a null host, not just leave the variable alone.
        char *host = reinterpret_cast<char *>(1);
        int port = -1;
        ASSERT_EQ(parse_rfc_address(t.data(), ips, &port, &host), 1) << c.text;
        if (c.host == nullptr) {
            EXPECT_EQ(host, nullptr) << c.text;
        } else {
            EXPECT_STREQ(host, c.host) << c.text;
        }
        EXPECT_EQ(port, c.port) << c.text;
        std::vector<std::string> got;
        for (char **p = ips; *p != nullptr; p++)
            got.emplace_back(*p);
        EXPECT_EQ(got, c.ips) << c.text;
    }
    // Without a colon there is no port to read, which is an error; "h:" above passes with port 0,
    // so the colon is required but the digits are not.
    for (const char *bad : {"", "master"}) {
        std::string t = bad;
        char *ips[RFC_MAX_IPS + 1];
        int port;
        char *host;
        estk_clear(0);
        EXPECT_EQ(parse_rfc_address(t.data(), ips, &port, &host), 0) << bad;
        EXPECT_EQ(estk_top(0), 6502);
    }
}

TEST_F(RfcAddr, parse_reads_no_more_than_forty_ip_parts)
{
    std::string t = "h:1";
    for (int i = 0; i < 45; i++)
        t += ":10.0.0." + std::to_string(i);
    char *ips[RFC_MAX_IPS + 1];
    int port;
    char *host;
    ASSERT_EQ(parse_rfc_address(t.data(), ips, &port, &host), 1);
    int n = 0;
    while (ips[n] != nullptr)
        n++;
    EXPECT_EQ(n, RFC_MAX_IPS);
    EXPECT_STREQ(ips[39], "10.0.0.39");
}

TEST_F(RfcAddr, create_joins_host_or_first_ip_port_and_ips)
{
    const char *two[] = {"10.0.0.1", "10.0.0.2", nullptr};
    const char *none[] = {nullptr};
    char *a = create_rfc_address(const_cast<char **>(two), 1200, "h");
    // With no host the first IP moves to the front and is not repeated after the port; with
    // neither host nor IP nothing can stand there, and the result is null.
    char *b = create_rfc_address(const_cast<char **>(two), 1200, nullptr);
    char *c = create_rfc_address(const_cast<char **>(none), 7, "h");
    EXPECT_STREQ(a, "h:1200:10.0.0.1:10.0.0.2");
    EXPECT_STREQ(b, "10.0.0.1:1200:10.0.0.2");
    EXPECT_STREQ(c, "h:7");
    EXPECT_EQ(create_rfc_address(const_cast<char **>(none), 7, nullptr), nullptr);
    // The caller owns the texts and releases them with free().
    free(a);
    free(b);
    free(c);
}

TEST_F(RfcAddr, ports_are_read_after_the_first_colon)
{
    EXPECT_EQ(Rfc_get_addr_port("h:1200:10.0.0.1"), 1200);
    EXPECT_EQ(Rfc_get_addr_port("master"), -1);
    EXPECT_EQ(Rfc_get_addr_port(nullptr), -1);
    // Room for seven characters and the NUL: 123456789 is cut to 1234567 and the call still
    // answers 1, so the return value does not reveal the cut.
    char buf[8];
    EXPECT_EQ(rfc_copy_addr_port("h:1200:10.0.0.1", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "1200");
    EXPECT_EQ(rfc_copy_addr_port("h:123456789", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(rfc_copy_addr_port("h", buf, sizeof buf), 0);
    EXPECT_EQ(rfc_copy_addr_port(nullptr, buf, sizeof buf), 0);
}

TEST_F(RfcAddr, addresses_are_equal_by_port_and_shared_host_or_ip)
{
    struct Case {
        const char *a, *b;
        int equal;
    } cases[] = {
        {"master", "master", 1},
        {"master", "master:1", 0},
        {"caller", "self", 0},
        {"a:1", "b:1", 0},
        {"a:1", "a:1", 1},
        {"10.0.0.1:1200", "h:1200:10.0.0.2:10.0.0.1", 1},
        {"10.0.0.1:1200", "h:1200", 0},
        {"10.0.0.1:1200", "h:1201:10.0.0.1", 0},
        {"h:1200", "h:1200:10.0.0.9", 1},
        {"H:1200", "h:1200", 0},
        {"h:1200:10.0.0.1", "g:1200:10.0.0.1", 1},
        {"10.0.0.1:1200", "10.0.0.2:1200", 0},
        {nullptr, nullptr, 1},
        {nullptr, "a:1", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Rfc_addrs_equal(c.a, c.b), c.equal) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
        // The answer must not depend on which side carries the longer form, so each pair is also
        // tried reversed.
        EXPECT_EQ(Rfc_addrs_equal(c.b, c.a), c.equal);
    }
}

TEST_F(RfcAddr, first_part_and_host_part)
{
    // Rfc_hostaddr_from_addr returns whatever precedes the first colon, while Rfc_get_addr_host
    // returns it only if it is a name, and otherwise an empty text, not null.
    EXPECT_STREQ(Rfc_hostaddr_from_addr("h:1200:10.0.0.1"), "h");
    EXPECT_STREQ(Rfc_hostaddr_from_addr("10.0.0.1:1200"), "10.0.0.1");
    EXPECT_STREQ(Rfc_get_addr_host("h:1200:10.0.0.1"), "h");
    EXPECT_STREQ(Rfc_get_addr_host("10.0.0.1:1200"), "");
    EXPECT_STREQ(Rfc_get_addr_host("master"), "");
}

TEST_F(RfcAddr, normalize_turns_the_host_name_into_its_first_ip)
{
    EXPECT_STREQ(Rfc_normalize_addr("10.0.0.1:1200:10.0.0.2"), "10.0.0.1:1200:10.0.0.2");
    // Only the first part is replaced; the port and the listed IPs are carried over unchanged.
    EXPECT_STREQ(Rfc_normalize_addr("localhost:1200:10.0.0.2"), "127.0.0.1:1200:10.0.0.2");
    EXPECT_STREQ(Rfc_normalize_addr("master"), "");
    EXPECT_EQ(estk_top(0), 6502);
    estk_clear(0);
    // Well formed but too long: it fails with 6502, as a malformed address does, and not with
    // 6517, the number of a failed lookup.
    EXPECT_STREQ(Rfc_normalize_addr(std::string(600, 'a').append(":1").c_str()), "");
    EXPECT_EQ(estk_top(0), 6502);
    estk_clear(0);
    // The .invalid domain is reserved and never registered, so the lookup fails on an ordinary
    // network.
    EXPECT_STREQ(Rfc_normalize_addr("no-such-host.invalid:1200"), "");
    EXPECT_EQ(estk_top(0), 6517);
}

TEST_F(RfcAddr, names_resolve_loudly_or_quietly)
{
    EXPECT_STREQ(Rfc_hostaddr_from_name("localhost"), "127.0.0.1");
    // The quiet form runs first, while the stack is still empty, so the next check can show that
    // it reported nothing.
    EXPECT_STREQ(Rfc_hostaddr_from_name_quiet("no-such-host.invalid"), "");
    EXPECT_TRUE(estk_empty(0));
    EXPECT_STREQ(Rfc_hostaddr_from_name("no-such-host.invalid"), "");
    EXPECT_EQ(estk_top(0), 6517);
    estk_clear(0);
    // Failure is a null pointer here, unlike the empty text the two lookups above return.
    EXPECT_EQ(Rfc_unalias("no-such-host.invalid"), nullptr);
    EXPECT_EQ(estk_top(0), 6517);
    EXPECT_STREQ(Rfc_unalias("localhost"), "localhost");
    EXPECT_STREQ(Rfc_hostname_from_addr("127.0.0.1:1200"), "localhost");
    EXPECT_STREQ(Rfc_display_addr("127.0.0.1:1200:10.0.0.1"), "localhost:1200:10.0.0.1");
}

TEST_F(RfcAddr, address_to_ip_tries_first_part_then_name_then_listed_ips)
{
    struct Case {
        const char *address;
        const char *ip; // "" for none
        int msgno;
    } cases[] = {
        {"10.0.0.1:5", "10.0.0.1", 0},
        {"localhost:5:10.0.0.9", "127.0.0.1", 0},
        {"no-such-host.invalid:5:10.0.0.9", "10.0.0.9", 0},
        {"999.1.1.1:5:10.0.0.3", "10.0.0.3", 0}, // a dotted text that spells no address
        {"no-such-host.invalid:5", "", 6502},
        {"master", "", 6502},
        {"no-such-host.invalid:5:junk", "", 6502},
    };
    for (const Case &c : cases) {
        estk_clear(0);
        in_addr_t a = rfc_addr2ip_addr(c.address);
        if (c.ip[0] == '\0') {
            EXPECT_EQ(a, 0u) << c.address;
        } else {
            EXPECT_EQ(ip_text(a), c.ip) << c.address;
        }
        // Where no number is expected both sides are 0, so the stack is not examined for addresses
        // that resolve.
        EXPECT_EQ(c.msgno ? estk_top(0) : 0, c.msgno) << c.address;
    }
}

TEST_F(RfcAddr, resolved_socket_addresses_are_filed_once)
{
    // The table that rfc_cvt2netaddr files its results in has to exist first.
    ASSERT_EQ(rfc_init_tables(), 1);
    struct sockaddr_in *a = nullptr, *b = nullptr;
    // The expected IP comes from the list, so the test relies on the name h not resolving on this
    // machine.
    ASSERT_EQ(rfc_cvt2netaddr("h:1300:10.0.0.7", &a), 1);
    EXPECT_EQ(a->sin_family, AF_INET);
    EXPECT_EQ(ntohs(a->sin_port), 1300);
    EXPECT_EQ(ip_text(a->sin_addr.s_addr), "10.0.0.7");
    ASSERT_EQ(rfc_cvt2netaddr("h:1300:10.0.0.7", &b), 1);
    // Equal pointers mean the caller gets the filed entry itself, not a copy; a change made
    // through one would show through the other.
    EXPECT_EQ(a, b);
    EXPECT_EQ(rfc_cvt2netaddr("no-such-host.invalid:1300", &b), 0);
    EXPECT_EQ(estk_top(0), 6502);
    estk_clear(0);
    // Ports have 16 bits; cut to that size, 70000 would become 4464, so it has to be refused
    // instead.
    EXPECT_EQ(rfc_cvt2netaddr("10.0.0.1:70000", &b), 0); // no such port
    EXPECT_EQ(estk_top(0), 6502);
}

TEST_F(RfcAddr, ignore_list_from_the_environment_splits_at_every_colon)
{
    QVD_FRESH_PROCESS(); /* the ignore list is built once */
    // The two colons at the end yield two empty entries: neighbouring separators are not merged
    // and a trailing one is not dropped.
    setenv("QVD_IP_IGNORE", "10.0.0.1:10.0.0.2::", 1);
    char **l = rfc_get_ignored_ip_list();
    std::vector<std::string> got;
    for (char **p = l; *p != nullptr; p++)
        got.emplace_back(*p);
    EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "", ""}));
    EXPECT_EQ(rfc_is_ignored_ip("10.0.0.2"), 1);
    EXPECT_EQ(rfc_is_ignored_ip("10.0.0.3"), 0);
    setenv("QVD_IP_IGNORE", "10.0.0.3", 1);
    EXPECT_EQ(rfc_get_ignored_ip_list(), l); // built once
    EXPECT_EQ(rfc_is_ignored_ip("10.0.0.3"), 0);
}

TEST_F(RfcAddr, ignore_file_is_taken_as_it_stands_newline_included)
{
    QVD_FRESH_PROCESS(); /* the ignore list is built once */
    // With the variable unset, the list comes from the file under QVD_HOME.
    unsetenv("QVD_IP_IGNORE");
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char dir[] = "/tmp/rfcaddr_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string etc = std::string(dir) + "/etc";
    ASSERT_EQ(mkdir(etc.c_str(), 0755), 0);
    std::string path = etc + "/qvd_ip_ignore";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("10.0.0.1:10.0.0.2\n", f);
    fclose(f);
    setenv("QVD_HOME", dir, 1);
    EXPECT_EQ(rfc_is_ignored_ip("10.0.0.1"), 1);
    EXPECT_EQ(rfc_is_ignored_ip("10.0.0.2"), 0);
    EXPECT_EQ(rfc_is_ignored_ip("10.0.0.2\n"), 1);
    // rmdir removes only empty directories, hence the order from the file outwards.
    unlink(path.c_str());
    rmdir(etc.c_str());
    rmdir(dir);
}

TEST_F(RfcAddr, no_ignore_file_gives_an_empty_list)
{
    QVD_FRESH_PROCESS(); /* the ignore list is built once */
    unsetenv("QVD_IP_IGNORE");
    setenv("QVD_HOME", "/nonexistent-qvd-home", 1);
    // The list itself is not null, so a caller can loop up to the end marker without a test first.
    EXPECT_EQ(rfc_get_ignored_ip_list()[0], nullptr);
}

TEST_F(RfcAddr, local_test_binds_the_address_and_reports_when_asked)
{
    EXPECT_EQ(rfc_is_local_ip_address("127.0.0.1"), 1);
    EXPECT_TRUE(estk_empty(0));
    EXPECT_EQ(rfc_is_local_ip_address_quiet("192.0.2.1"), 0);
    EXPECT_TRUE(estk_empty(0));
    EXPECT_EQ(rfc_is_local_ip_address("192.0.2.1"), 0);
    EXPECT_EQ(estk_top(0), 6522);
    EXPECT_EQ(estk_topsev(0), EMI_MESSAGE);
    estk_clear(0);
    // Text that is too long has its own number, 6521, whereas empty and null texts below just
    // answer 0 without a message.
    EXPECT_EQ(rfc_is_local_ip_address(std::string(600, '1').c_str()), 0);
    EXPECT_EQ(estk_top(0), 6521);
    estk_clear(0);
    EXPECT_EQ(rfc_is_local_ip_address(""), 0);
    EXPECT_EQ(rfc_is_local_ip_address(nullptr), 0);
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(RfcAddr, local_list_keeps_each_ip_once_and_stops_at_forty)
{
    QVD_FRESH_PROCESS(); /* the local list lives for the process */
    EXPECT_EQ(add_local_ip("10.1.0.1"), 1);
    // A repeat succeeds without using a slot; otherwise the loop below, which adds 2 to 40, would
    // fail on its last address.
    EXPECT_EQ(add_local_ip("10.1.0.1"), 1);
    for (int i = 2; i <= 40; i++)
        ASSERT_EQ(add_local_ip(("10.1.0." + std::to_string(i)).c_str()), 1) << i;
    EXPECT_TRUE(estk_empty(0));
    EXPECT_EQ(add_local_ip("10.1.0.41"), 0);
    EXPECT_EQ(estk_top(0), 6523);
    const char *const *ips = rfc_get_local_ips();
    int n = 0;
    while (ips[n] != nullptr)
        n++;
    EXPECT_EQ(n, 40);
    EXPECT_STREQ(ips[0], "10.1.0.1");
}

TEST_F(RfcAddr, local_list_texts_share_a_512_byte_area)
{
    QVD_FRESH_PROCESS(); /* the local list lives for the process */
    // Each text has 201 characters and a NUL. Two take 404 of 512 bytes and leave 108: too few for
    // a third, enough for the 9 bytes of 10.0.0.1. The refused text therefore must not use up
    // space.
    std::string big(200, '9');
    EXPECT_EQ(add_local_ip((big + "a").c_str()), 1); // 202 bytes
    EXPECT_EQ(add_local_ip((big + "b").c_str()), 1); // 404 bytes
    EXPECT_EQ(add_local_ip((big + "c").c_str()), 0);
    EXPECT_EQ(estk_top(0), 6523);
    EXPECT_EQ(add_local_ip("10.0.0.1"), 1); // a short one still fits
}

TEST_F(RfcAddr, host_info_uses_the_system_name_and_its_addresses)
{
    QVD_FRESH_PROCESS(); /* the host record is made once */
    unsetenv("QVD_IP_ALT");
    setenv("QVD_IP_IGNORE", "", 1);
    char name[512];
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    ASSERT_EQ(rfc_init_hostinfo(), 1);
    EXPECT_STREQ(Rfc_get_hostname(), name);
    // The address depends on the machine, so it is compared with a fresh lookup, not with a fixed
    // text.
    EXPECT_STREQ(Rfc_get_hostaddr(), Rfc_hostaddr_from_name_quiet(name));
    EXPECT_EQ(rfc_init_hostinfo(), 1);
}

TEST_F(RfcAddr, host_info_announces_a_local_alternative_address_first)
{
    QVD_FRESH_PROCESS(); /* the host record is made once */
    // The loopback address can be bound on any normal host, so it passes the local test; the host
    // name then follows from it and is no longer the system name.
    setenv("QVD_IP_ALT", "127.0.0.1", 1);
    ASSERT_EQ(rfc_init_hostinfo(), 1);
    EXPECT_STREQ(Rfc_get_hostaddr(), "127.0.0.1");
    EXPECT_STREQ(Rfc_get_hostname(), "localhost");
}

TEST_F(RfcAddr, a_foreign_alternative_address_is_reported_and_passed_over)
{
    QVD_FRESH_PROCESS(); /* the host record is made once */
    setenv("QVD_IP_ALT", "192.0.2.1", 1);
    setenv("QVD_IP_IGNORE", "", 1);
    // The rejected address does not fail the call: 6522 stays on the stack as a notice and another
    // address is used.
    ASSERT_EQ(rfc_init_hostinfo(), 1);
    EXPECT_EQ(estk_top(0), 6522);
    EXPECT_STRNE(Rfc_get_hostaddr(), "192.0.2.1");
}

TEST_F(RfcAddr, host_info_leaves_out_ignored_addresses)
{
    QVD_FRESH_PROCESS(); /* the host record is made once */
    unsetenv("QVD_IP_ALT");
    char name[512];
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    std::string first = Rfc_hostaddr_from_name_quiet(name);
    // Without an address to ignore, the final comparison would prove nothing.
    ASSERT_FALSE(first.empty());
    setenv("QVD_IP_IGNORE", first.c_str(), 1);
    ASSERT_EQ(rfc_init_hostinfo(), 1);
    EXPECT_STRNE(Rfc_get_hostaddr(), first.c_str());
}

} // namespace
