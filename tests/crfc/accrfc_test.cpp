// The client library runs inside the test process and is checked at two levels. The address, table
// and time-out tests need no router: they feed files, flat string arrays or environment settings
// to single functions. The AccrfcRouter tests start a router process, call the client, and compare
// its results with the calls the router recorded. Whether the client is connected and registered
// is state of the process, so a test has to run its calls in order, with a connection made before
// lookups or token checks.
#define QVD_SRC "tests/crfc/accrfc_test"
/*
 * Tests of the router client: the router address file, the attribute array, the pair
 * table and the group list with their bounds, and registration, lookups and the token
 * check against the test router, also when the router dies during a call or never
 * answers.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "crfc/accrfc.h"
#include "crfc/crfc.h"
#include "emi/estk.h"
#include "fresh_process.h"
#include "peers/router_proc.h"

namespace {

// Makes a new home on each call and points QVD_HOME at it, so the next read finds this content and
// not that of an earlier case. Binary mode keeps line ends as given.
std::string write_addr_file(const std::string &content)
{
    std::string home = router_proc::make_home();
    std::ofstream(home + "/etc/.router.adr", std::ios::binary) << content;
    setenv("QVD_HOME", home.c_str(), 1);
    return home;
}

// A blank, tab or newline ends the address, so "host:1200\tx" gives "host:1200", and a word is cut
// at ACCRFC_ADDR_SIZE characters without an error. As the home changes with every case,
// read_router_addr must read the file anew each time.
TEST(AccrfcAddr, address_file_gives_its_first_word)
{
    std::string long_addr(300, 'h');
    struct Case {
        std::string content, want;
    } cases[] = {
        {"host:1200:10.0.0.1 and more", "host:1200:10.0.0.1"},
        {"host:1200:10.0.0.1\n", "host:1200:10.0.0.1"},
        {"host:1200\tx", "host:1200"},
        {"host:1200", "host:1200"},
        {" lead next", " lead"}, /* a blank in the first place does not end it */
        {long_addr, long_addr.substr(0, ACCRFC_ADDR_SIZE)},
        {"", ""},
    };
    for (const Case &c : cases) {
        write_addr_file(c.content);
        EXPECT_EQ(std::string(read_router_addr()), c.want) << c.content;
    }
}

// The two ways of failing differ in form: read_router_addr gives an empty string,
// Accrfc_get_router_addr a null pointer. Without an address there is no connection either, and a
// query then gives null.
TEST(AccrfcAddr, missing_home_or_file_gives_no_address_and_a_line)
{
    unsetenv("QVD_HOME");
    testing::internal::CaptureStdout();
    EXPECT_STREQ(read_router_addr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown QVD_HOME environment variable.\n");
    std::string home = router_proc::make_home();
    setenv("QVD_HOME", home.c_str(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Accrfc_get_router_addr(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Cannot open router address file: " + home + "/etc/.router.adr\n");
    EXPECT_EQ(Accrfc_router_connected(), 0);
    EXPECT_EQ(Accrfc_query("x"), nullptr);
}

TEST(AccrfcAddr, get_router_addr_reads_the_file_on_first_call)
{
    write_addr_file("r:1:127.0.0.1\n");
    EXPECT_STREQ(Accrfc_get_router_addr(), "r:1:127.0.0.1");
}

TEST(AccrfcTables, attribute_array_puts_further_attributes_first)
{
    MTXID ctx = MTX_OPEN();
    // A null name ends the list. A null value does not: "port" is sent with an empty value.
    const Accrfc_attr more[] = {{"host", "h1"}, {"port", nullptr}, {nullptr, nullptr}};
    Accrfc_info info = {"eng", nullptr, "42", more};
    // The result is a flat array of names and values in turn, ended by null. Process, user and pid
    // follow the further attributes, and a null field, like the user here, is left out altogether.
    const char **a = c2ac_rfcattr(ctx, &info);
    ASSERT_NE(a, nullptr);
    std::vector<std::string> got;
    for (; *a != nullptr; a++)
        got.push_back(*a);
    EXPECT_EQ(got, (std::vector<std::string>{"host", "h1", "port", "", "process", "eng", "pid", "42"}));
    // 511 further attributes plus process and user make 513, one more than allowed; clearing the
    // user brings the count to exactly 512. The list's data() is taken after the last push_back,
    // which may move the storage.
    std::vector<Accrfc_attr> many(ACCRFC_MAX_ATTRS - 1, Accrfc_attr{"n", "v"});
    many.push_back({nullptr, nullptr});
    info = {"eng", "u", nullptr, many.data()};
    EXPECT_EQ(c2ac_rfcattr(ctx, &info), nullptr) << "513 attributes";
    info.user = nullptr;
    EXPECT_NE(c2ac_rfcattr(ctx, &info), nullptr) << "512 attributes";
    Mtx_close(ctx);
}

/* The groups of a flat reply as lists of "name=value". */
std::vector<std::vector<std::string>> groups_of(std::vector<const char *> flat)
{
    // The vector came by value, so the terminator goes onto a copy and the caller can go on
    // extending its own.
    flat.push_back(nullptr);
    const Accrfc_attr *const *g = accrfc_groups(const_cast<char *const *>(flat.data()));
    std::vector<std::vector<std::string>> out;
    // A null result becomes a group holding "refused". It cannot be mistaken for a real one, whose
    // strings contain an equals sign.
    if (g == nullptr)
        return {{"refused"}};
    for (; *g != nullptr; g++) {
        out.emplace_back();
        for (const Accrfc_attr *p = *g; p->name != nullptr; p++)
            out.back().push_back(std::string(p->name) + "=" + p->value);
    }
    return out;
}

// The marker counts only as a separator and appears in no group. An empty reply is one empty
// group, not an empty list, and a last name without a value gets an empty one.
TEST(AccrfcTables, query_all_reply_is_cut_at_the_marker)
{
    using G = std::vector<std::vector<std::string>>;
    EXPECT_EQ(groups_of({"a", "1", "b", "2"}), (G{{"a=1", "b=2"}}));
    EXPECT_EQ(groups_of({"a", "1", "== next ==", "a", "2"}), (G{{"a=1"}, {"a=2"}}));
    EXPECT_EQ(groups_of({}), (G{{}}));
    EXPECT_EQ(groups_of({"a", "1", "odd"}), (G{{"a=1", "odd="}}));
    /* 51200 entries in all, each group's terminator counting as one. */
    std::vector<std::string> big;
    // 51198 pairs plus the terminators of the two groups the marker creates make exactly 51200.
    // One name more brings the sum to 51201, and the whole reply is refused.
    for (int i = 0; i < ACCRFC_MAX_GROUP_ENTRIES - 2; i++) {
        big.push_back("n");
        big.push_back("v");
    }
    // The pointers refer into the strings of big, so they are collected only once big has stopped
    // growing.
    std::vector<const char *> flat;
    for (const std::string &s : big)
        flat.push_back(s.c_str());
    flat.push_back("== next ==");
    EXPECT_EQ(groups_of(flat).size(), 2u) << "exactly full";
    flat.push_back("n");
    EXPECT_EQ(groups_of(flat), (G{{"refused"}})) << "one entry more";
}

// The first call passes 1024 strings, which make 512 pairs. Overwriting the terminator with a name
// starts a 513th pair and gives -1. The table is then empty and does not show the pairs read
// before the limit was met.
TEST(AccrfcTables, pair_table_refuses_more_than_512_pairs)
{
    std::vector<const char *> flat;
    for (int i = 0; i < 2 * ACCRFC_MAX_ATTRS; i++)
        flat.push_back(i % 2 ? "v" : "n");
    flat.push_back(nullptr);
    EXPECT_EQ(ac2c_rfcattr(const_cast<char *const *>(flat.data())), ACCRFC_MAX_ATTRS);
    flat.back() = "n";
    flat.push_back(nullptr);
    EXPECT_EQ(ac2c_rfcattr(const_cast<char *const *>(flat.data())), -1);
    EXPECT_EQ(accrfc_pairs()->name, nullptr);
}

// Owns the router process of one test. Starting it is left to the test, which may need special
// switches; stopping it is left to TearDown, which also runs after tests that have stopped the
// router themselves.
class AccrfcRouter : public ::testing::Test {
  protected:
    router_proc::Router router;
    void start(const std::vector<std::string> &switches = {})
    {
        // A failed assertion returns from this helper only, so the test itself goes on to its next
        // statement.
        ASSERT_FALSE(router_proc::start_in_new_home(router, switches).empty());
    }
    void TearDown() override
    {
        router_proc::stop(router);
        // The variable would otherwise shorten or lift the time limit of later tests in the same
        // process.
        unsetenv(ACCRFC_TIMEOUT_ENV);
        estk_clear(0);
    }
    // Counts the record lines of one function, with or without arguments after a bar. The bar is
    // part of the comparison, so a longer function name with the same beginning is not counted.
    size_t calls(const std::string &function)
    {
        size_t n = 0;
        for (const std::string &line : router_proc::record(router))
            n += line.rfind(function + "|", 0) == 0 || line == function;
        return n;
    }
};

TEST_F(AccrfcRouter, init_registers_once_and_is_found_by_its_attributes)
{
    QVD_FRESH_PROCESS(); /* the process registers with its router once */
    start();
    const Accrfc_attr more[] = {{"ComputerName", "box1"}, {nullptr, nullptr}};
    Accrfc_info info = {"qvd_test", "jdoe", "77", more};
    ASSERT_EQ(Accrfc_init(&info), 1);
    // The second call succeeds without asking the router, as the count of one registration shows.
    EXPECT_EQ(Accrfc_init(&info), 1);
    EXPECT_EQ(calls("register_new"), 1u);
    EXPECT_EQ(Accrfc_router_connected(), 1);
    std::string self = Crfc_local_addr();

    // Null fields set no condition, so this looks for the process name alone.
    Accrfc_info by_name = {"qvd_test", nullptr, nullptr, nullptr};
    char **found = Accrfc_locate(&by_name);
    ASSERT_NE(found, nullptr);
    ASSERT_NE(found[0], nullptr);
    EXPECT_EQ(found[0], self);
    EXPECT_EQ(found[1], nullptr);

    const Accrfc_attr *pairs = Accrfc_query(self.c_str());
    ASSERT_NE(pairs, nullptr);
    std::vector<std::string> got;
    for (; pairs->name != nullptr; pairs++)
        got.push_back(std::string(pairs->name) + "=" + pairs->value);
    // The attributes come back in the order they were sent, with the further ones before process,
    // user and pid.
    EXPECT_EQ(got, (std::vector<std::string>{"ComputerName=box1", "process=qvd_test", "user=jdoe", "pid=77"}));

    const Accrfc_attr *const *groups = Accrfc_query_all(&by_name);
    ASSERT_NE(groups, nullptr);
    ASSERT_NE(groups[0], nullptr);
    // Each group begins with the address, so a caller can tell which process the attributes that
    // follow belong to.
    EXPECT_STREQ(groups[0][0].name, "address");
    EXPECT_EQ(groups[0][0].value, self);
    EXPECT_EQ(groups[1], nullptr);

    Accrfc_info nobody = {"nobody", nullptr, nullptr, nullptr};
    found = Accrfc_locate(&nobody);
    // No match is an empty list. It must not be null, which the lookups use for failure.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found[0], nullptr);
}

TEST_F(AccrfcRouter, attributes_are_added_and_deleted)
{
    QVD_FRESH_PROCESS(); /* the process registers with its router once */
    start();
    Accrfc_info info = {"p", nullptr, nullptr, nullptr};
    ASSERT_EQ(Accrfc_init(&info), 1);
    const Accrfc_attr more[] = {{"essport", "9000"}, {nullptr, nullptr}};
    // No process name is needed here, as the attributes go to the registration already made.
    Accrfc_info add = {nullptr, nullptr, nullptr, more};
    EXPECT_EQ(Accrfc_add_new_attrs(&add), 1);
    const Accrfc_attr *pairs = Accrfc_query(Crfc_local_addr());
    ASSERT_NE(pairs, nullptr);
    // Index 0 holds the process name from the registration, so the added attribute is at 1. After
    // the deletion the terminator stands there instead.
    EXPECT_STREQ(pairs[1].name, "essport");
    const char *names[] = {"essport", nullptr};
    EXPECT_EQ(Accrfc_delete_attrs(names), 1);
    pairs = Accrfc_query(Crfc_local_addr());
    ASSERT_NE(pairs, nullptr);
    EXPECT_EQ(pairs[1].name, nullptr);
    // Unlike a repeated Accrfc_init, this registers again, hence the second register_new in the
    // record.
    EXPECT_EQ(Accrfc_reregister_with_router(&info), 1);
    EXPECT_EQ(calls("register_new"), 2u);
}

// Without a process name Accrfc_init answers 1 but does not even connect, so its result is no
// proof of a connection. Accrfc_reconnect_to_router then makes one without registering.
TEST_F(AccrfcRouter, init_without_process_name_registers_nothing)
{
    QVD_FRESH_PROCESS(); /* the process registers with its router once */
    start();
    Accrfc_info anonymous = {nullptr, "u", nullptr, nullptr};
    EXPECT_EQ(Accrfc_init(&anonymous), 1);
    EXPECT_EQ(Accrfc_init(nullptr), 1);
    EXPECT_EQ(Accrfc_router_connected(), 0);
    EXPECT_EQ(Accrfc_reconnect_to_router(nullptr), 1);
    EXPECT_EQ(Accrfc_router_connected(), 1);
    EXPECT_EQ(Accrfc_disconnect_router(), 1);
    EXPECT_EQ(Accrfc_router_connected(), 0);
    EXPECT_EQ(calls("register_new"), 0u);
}

TEST_F(AccrfcRouter, trusted_client_token_needs_the_prefix_and_the_router)
{
    QVD_FRESH_PROCESS(); /* the process registers with its router once */
    start();
    ASSERT_EQ(Accrfc_init(nullptr), 1);
    ASSERT_EQ(Accrfc_reconnect_to_router(nullptr), 1);
    struct Case {
        const char *token;
        int want;
    } cases[] = {{"TrustedClient:a:b", 1}, {"TrustedClient:a:c", 0}, {"Trusted:a:b", 0}, {"", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(Accrfc_verify_trusted_client_token("a", "b", c.token), c.want) << c.token;
    EXPECT_EQ(calls("verify_trusted_client_token"), 2u) << "no call without the prefix";
}

TEST_F(AccrfcRouter, check_router_returns_when_the_router_goes)
{
    QVD_FRESH_PROCESS(); /* the process registers with its router once */
    start();
    ASSERT_EQ(Accrfc_init(nullptr), 1);
    ASSERT_EQ(Accrfc_reconnect_to_router(nullptr), 1);
    EXPECT_EQ(Accrfc_check_router(-1), 1);
    EXPECT_EQ(Accrfc_check_router(1), 1) << "serves for a second, the router still there";
    // With the router stopped the answer changes from 1 to 0, which is how a caller learns that
    // the connection is lost.
    router_proc::stop(router);
    EXPECT_EQ(Accrfc_check_router(0), 0);
}

TEST_F(AccrfcRouter, router_dying_mid_call_fails_the_call)
{
    QVD_FRESH_PROCESS(); /* the process registers with its router once */
    start({"-d", "register_new"});
    setenv(ACCRFC_TIMEOUT_ENV, "0", 1); /* without limit: only the lost connection ends it */
    Accrfc_info info = {"p", nullptr, nullptr, nullptr};
    EXPECT_EQ(Accrfc_init(&info), 0);
    // The failed attempt must not be remembered as a registration, or this call would answer 1.
    EXPECT_EQ(Accrfc_init(&info), 0) << "not registered";
    EXPECT_EQ(router_proc::stop(router), 3);
}

TEST_F(AccrfcRouter, silent_router_fails_the_call_after_the_time_out)
{
    QVD_FRESH_PROCESS(); /* the process registers with its router once */
    start({"-s"});
    setenv(ACCRFC_TIMEOUT_ENV, "1", 1);
    Accrfc_info info = {"p", nullptr, nullptr, nullptr};
    EXPECT_EQ(Accrfc_init(&info), 0);
    // The request did reach the router, so the failure above comes from the missing answer and not
    // from the connection.
    EXPECT_EQ(calls("register_new"), 1u);
}

TEST_F(AccrfcRouter, router_gone_before_the_call_fails_it)
{
    QVD_FRESH_PROCESS(); /* the process registers with its router once */
    start();
    // Here the router goes before any connection exists, so both calls fail on connecting and not
    // while waiting for an answer.
    router_proc::stop(router);
    Accrfc_info info = {"p", nullptr, nullptr, nullptr};
    EXPECT_EQ(Accrfc_init(&info), 0);
    EXPECT_EQ(Accrfc_reconnect_to_router(nullptr), 0);
}

// Unusable settings fall back to 30 and are not clamped: 99999999 gives 30, not some upper bound.
// 0 is a valid setting and means no limit. The setting is read on each call, since every case
// expects its own value at once.
TEST(AccrfcTimeout, setting_is_read_with_bounds)
{
    struct Case {
        const char *text;
        int want;
    } cases[] = {{nullptr, 30}, {"", 30}, {"0", 0}, {"5", 5}, {"-1", 30}, {"x", 30}, {"99999999", 30}};
    for (const Case &c : cases) {
        if (c.text == nullptr)
            unsetenv(ACCRFC_TIMEOUT_ENV);
        else
            setenv(ACCRFC_TIMEOUT_ENV, c.text, 1);
        EXPECT_EQ(accrfc_timeout(), c.want) << (c.text ? c.text : "unset");
    }
    unsetenv(ACCRFC_TIMEOUT_ENV);
}

} // namespace
