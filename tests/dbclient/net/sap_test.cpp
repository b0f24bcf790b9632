// IPX/SPX service advertising: the wire forms against bytes worked out by hand, and
// advertising, finding and withdrawing over the loopback IPX network's SAP agent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net/sap.h"

namespace {

// Two digits a byte, high half first and without separators, so n bytes give 2n characters and the
// expected texts can be written field by field.
std::string hex(const unsigned char *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// An IPX address in wire order: four bytes of network, six of node, two of socket, the same split
// as in the expected advertisement below.
const unsigned char kAddr[12] = {0x00, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x01, 0x9a, 0xbc};

TEST(SapWire, query_and_advertisement_bytes)
{
    unsigned char q[SAP_QUERY_LEN];
    sap_put_query(0x8437, q);
    // The operation word 1 for a query, then the service type, both with the high byte first.
    EXPECT_EQ(hex(q, 4), "00018437");
    unsigned char a[SAP_ADVERT_LEN];
    sap_put_advert("db_one", 0x8437, kAddr, 0, a);
    // The fields add up to 2 + 2 + 48 + 12 + 2 = 66 bytes: operation, type, name, address, hops.
    // "db_one" goes out in upper case, and its 42 bytes of padding are the 84 zero digits.
    EXPECT_EQ(hex(a, SAP_ADVERT_LEN),
              "0002" "8437"
              "44425f4f4e45" + std::string(84, '0') + // "DB_ONE" and 42 zero bytes
                  "0000007f" "00007f000001" "9abc" "0000");
    sap_put_advert("x", 4, kAddr, SAP_HOPS_WITHDRAW, a);
    // The hop count starts at 2 + 2 + 48 + 12 = 64. A withdrawal is an ordinary advertisement with
    // 16 hops, which SAP takes as unreachable.
    EXPECT_EQ(hex(a + 64, 2), "0010");
    // A 48-character name fills the field with no terminating NUL.
    std::string n48(48, 'q');
    sap_put_advert((n48 + "tail").c_str(), 4, kAddr, 0, a);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(a + 4), 48), std::string(48, 'Q'));
    // Offset 52 is the first byte of the address. Its zeros show that the 52-character name was
    // cut at 48 and "tail" did not run into the next field.
    EXPECT_EQ(hex(a + 52, 2), "0000");
}

TEST(SapWire, response_reader)
{
    unsigned char one[SAP_ADVERT_LEN];
    sap_put_advert("alpha.x#y", 0x8437, kAddr, 1, one);
    SapEntry e[SAP_MAX_ENTRIES];
    ASSERT_EQ(sap_read_response(one, SAP_ADVERT_LEN, e, SAP_MAX_ENTRIES), 1);
    EXPECT_EQ(e[0].type, 0x8437);
    EXPECT_STREQ(e[0].name, "ALPHA.X#Y");
    EXPECT_EQ(std::memcmp(e[0].addr, kAddr, 12), 0);
    EXPECT_EQ(e[0].hops, 1);
    // Not a response: short, or another operation.
    EXPECT_EQ(sap_read_response(one, SAP_ADVERT_LEN - 1, e, SAP_MAX_ENTRIES), -1);
    unsigned char q[SAP_ADVERT_LEN];
    std::memcpy(q, one, sizeof q);
    // The low byte of the operation word: 2 becomes 1, which makes it a query. The length is still
    // right, so the operation alone causes the refusal.
    q[1] = 1;
    EXPECT_EQ(sap_read_response(q, SAP_ADVERT_LEN, e, SAP_MAX_ENTRIES), -1);
    // Two entries and trailing bytes: only whole entries count.
    unsigned char two[2 + 2 * 64 + 5] = {};
    std::memcpy(two, one, SAP_ADVERT_LEN);
    // The operation word appears once per packet, so the second entry is copied from behind it.
    // The five bytes left over are less than the 64 of an entry and are not counted.
    std::memcpy(two + SAP_ADVERT_LEN, one + 2, 64);
    EXPECT_EQ(sap_read_response(two, sizeof two, e, SAP_MAX_ENTRIES), 2);
}

TEST(SapWire, matching_by_name_and_type)
{
    // For the database type the part before the dot is compared, so "ALPHA.X#Y" answers to
    // "ALPHA"; with type 0x0004 the whole name must agree. "ALPHAB" shows that a common beginning
    // is not enough.
    struct Case {
        const char *advertised;
        uint16_t type;
        const char *wanted;
        uint16_t wanted_type;
        bool match;
    } cases[] = {
        {"ALPHA.X#Y", 0x8437, "ALPHA", 0x8437, true},
        {"ALPHA", 0x8437, "ALPHA", 0x8437, true},
        {"ALPHA.X#Y", 0x0004, "ALPHA", 0x0004, false}, // split only for the database type
        {"ALPHA", 0x0004, "ALPHA", 0x8437, false},
        {"ALPHAB", 0x8437, "ALPHA", 0x8437, false},
        {".X#Y", 0x8437, "", 0x8437, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.advertised);
        SapEntry e{};
        e.type = c.type;
        std::strncpy(e.name, c.advertised, SAP_NAME_LEN);
        EXPECT_EQ(sap_entry_matches(&e, c.wanted, c.wanted_type) != 0, c.match);
    }
    SapEntry e{};
    e.type = 4;
    std::memset(e.name, 'Q', 48);
    EXPECT_TRUE(sap_entry_matches(&e, std::string(48, 'Q').c_str(), 4));
    // The names differ in the 48th character alone, so the comparison has to reach the very end of
    // a full field.
    EXPECT_FALSE(sap_entry_matches(&e, (std::string(47, 'Q') + "R").c_str(), 4));
}

class SapNet : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/sap_test_XXXXXX";
        dir = mkdtemp(tmpl);
        // Gives each test a directory of its own for the agent, so services advertised by one test
        // can't be found by another.
        setenv("QVD_IPX_SAPDIR", dir.c_str(), 1);
        sap_set_probe_limit(300); // nothing answers for a free name; keep the wait short
    }
    void TearDown() override
    {
        chmod(dir.c_str(), 0700);
        std::filesystem::remove_all(dir);
    }
};

TEST_F(SapNet, advertised_service_is_found_by_name_until_withdrawn)
{
    ASSERT_EQ(sap_advertise("tsr_one", SAP_TYPE_DBSERVER, kAddr), 0);
    // A writable array, because the lookup changes the name it is given.
    char name[] = "tsr_one";
    unsigned char got[12] = {};
    ASSERT_EQ(sap_getaddress(name, SAP_TYPE_DBSERVER, 1000, got), 0);
    EXPECT_STREQ(name, "TSR_ONE") << "the name is upper-cased in place";
    EXPECT_EQ(std::memcmp(got, kAddr, 12), 0);
    char other[] = "tsr_two";
    EXPECT_EQ(sap_getaddress(other, SAP_TYPE_DBSERVER, 300, nullptr), -1);
    // Names are compared in their upper-case form, so this is the name already advertised above as
    // "tsr_one".
    EXPECT_EQ(sap_advertise("TSR_ONE", SAP_TYPE_DBSERVER, kAddr), -1) << "name already taken";
    ASSERT_EQ(sap_deadvertise(), 0);
    char again[] = "tsr_one";
    EXPECT_EQ(sap_getaddress(again, SAP_TYPE_DBSERVER, 300, nullptr), -1);
}

TEST_F(SapNet, file_server_of_a_network)
{
    // Shares its first four bytes, the network number, with the address asked for below;
    // sap_fsname is given nothing but those four.
    const unsigned char fsaddr[12] = {0x00, 0x00, 0x00, 0x7F, 0, 0, 0x7F, 0, 0, 1, 0, 0x51};
    ASSERT_EQ(sap_broadcast("FS_MAIN", SAP_TYPE_FILESERVER, fsaddr, 0, 1), 0);
    char name[SAP_NAME_LEN + 1] = {};
    const unsigned char net[4] = {0, 0, 0, 0x7F}, none[4] = {0, 0, 0, 9};
    EXPECT_EQ(sap_fsname(net, 1000, name), 0);
    EXPECT_STREQ(name, "FS_MAIN");
    EXPECT_EQ(sap_fsname(none, 300, name), -1);
    // A withdrawal names no service: it applies to the one advertised before, so name, type and
    // address are left out.
    EXPECT_EQ(sap_broadcast(nullptr, 0, nullptr, SAP_HOPS_WITHDRAW, 0), 0);
    EXPECT_EQ(sap_fsname(net, 300, name), -1);
}

TEST_F(SapNet, failed_sends_are_counted_until_one_succeeds)
{
    ASSERT_EQ(sap_broadcast("COUNTED", 4, kAddr, 0, 1), 0);
    EXPECT_EQ(sap_failures(), 0);
    chmod(dir.c_str(), 0777); // the agent refuses a directory others may write
    // The call answers 0 even though the send fails; the failure shows up in the counter alone.
    EXPECT_EQ(sap_readvertise(), 0);
    EXPECT_EQ(sap_readvertise(), 0);
    EXPECT_EQ(sap_failures(), 2);
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(sap_readvertise(), 0);
    // One successful send sets the count from 2 straight back to 0 rather than lowering it by one.
    EXPECT_EQ(sap_failures(), 0);
    EXPECT_EQ(sap_broadcast(nullptr, 0, nullptr, SAP_HOPS_WITHDRAW, 0), 0);
    EXPECT_EQ(sap_broadcast("", 4, kAddr, 0, 1), -1) << "an empty name is not advertised";
}

TEST_F(SapNet, termination_withdraws_and_exits_with_status_zero)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child's own code ends with 3 if advertising failed or 4 if no signal came, so status 0
    // can only come from the handling of SIGTERM. It uses _exit to stay out of the parent's test
    // framework and exit handlers.
    if (pid == 0) {
        if (sap_advertise("ENDING", SAP_TYPE_DBSERVER, kAddr) != 0)
            _exit(3);
        for (int i = 0; i < 400; ++i) // the parent's SIGTERM ends this
            usleep(10000);
        _exit(4);
    }
    char name[] = "ENDING";
    bool seen = false;
    // The child advertises at its own pace, so the lookup is repeated, up to 50 times, before the
    // signal is sent.
    for (int i = 0; i < 50 && !seen; ++i) {
        seen = sap_getaddress(name, SAP_TYPE_DBSERVER, 100, nullptr) == 0;
        if (!seen)
            usleep(20000);
    }
    ASSERT_TRUE(seen);
    kill(pid, SIGTERM);
    int st = 0;
    // Waiting for the child to end comes before the last lookup; otherwise the service might still
    // be found while the withdrawal is under way.
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(sap_getaddress(name, SAP_TYPE_DBSERVER, 200, nullptr), -1);
}

} // namespace
