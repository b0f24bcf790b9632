// Checks the process-wide settings of the remote-call layer: user, role and privilege, the special
// addresses, the trusted peers, the dump switches, the noted signal and the clock. Most tests set
// a value and read it back, with attention to what remains after a refusal. The fixture resets the
// identity before each test, while the role, trust and clock functions are put back by the tests
// that replace them.
#define QVD_SRC "tests/acc/rfcid_test"
#include "acc/rfcid.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emi/estk.h"

namespace {

// Clears the error stack on both sides of a test, so that a number read from its top was raised by
// that test.
class RfcId : public ::testing::Test {
  protected:
    void SetUp() override
    {
        estk_clear(0);
        rfc_reset_identity();
    }
    void TearDown() override { estk_clear(0); }
};

TEST_F(RfcId, user_and_role_texts_are_kept_to_99_characters)
{
    std::string u(150, 'u');
    // The setter answers the text as kept: 150 characters go in and 99 remain, with no error. The
    // shorter name set next must replace it without leaving a tail.
    EXPECT_EQ(strlen(Rfc_set_perm_user(u.c_str())), 99u);
    EXPECT_EQ(std::string(Rfc_get_perm_user()), u.substr(0, 99));
    Rfc_set_perm_user("anna");
    EXPECT_STREQ(Rfc_get_perm_user(), "anna");
    Rfc_set_perm_role(std::string(120, 'r').c_str());
    EXPECT_EQ(strlen(Rfc_get_role()), 99u);
}

int g_role_calls = 0;
// Answers 1 with the mask filled in, or 0 with the mask untouched, so the caller may not use the
// mask after a 0.
int role_to_mask(MTXID ctx, const char *role, int *mask)
{
    g_role_calls++;
    EXPECT_NE(ctx, MTXID_BAD);
    if (strcmp(role, "admin") == 0) {
        *mask = 8;
        return 1;
    }
    return 0;
}

TEST_F(RfcId, role_sets_the_privilege_through_the_role_function_or_zero)
{
    // Starts from 5 so that the 0 below can only come from setting the role: a role that cannot be
    // looked up takes the old privilege away.
    Rfc_set_active_privilege(5);
    EXPECT_NE(Rfc_set_perm_role("admin"), 0); // no role function yet: as if no module
    EXPECT_EQ(Rfc_get_active_privilege(), 0);

    EXPECT_EQ(Rfc_set_role_func(role_to_mask), nullptr);
    Rfc_set_perm_role("admin");
    EXPECT_STREQ(Rfc_get_role(), "admin");
    EXPECT_EQ(Rfc_get_active_privilege(), 8);
    Rfc_set_perm_role("guest"); // the call fails: 0
    // The 8 gained as admin must not outlive the failed lookup.
    EXPECT_EQ(Rfc_get_active_privilege(), 0);
    // Only admin and guest, set after the function was installed, reached it.
    EXPECT_EQ(g_role_calls, 2);
    // The setter hands back the function it replaces, which lets a caller restore it.
    EXPECT_EQ(Rfc_set_role_func(nullptr), role_to_mask);
    EXPECT_EQ(Rfc_set_active_privilege(3), 3);
    EXPECT_EQ(Rfc_get_active_privilege(), 3);
}

TEST_F(RfcId, special_addresses_refuse_overlong_texts_and_then_name_no_peer)
{
    EXPECT_EQ(Rfc_set_master("m:1200:10.0.0.2"), 1);
    EXPECT_EQ(Rfc_set_caller("c:1200:10.0.0.3"), 1);
    EXPECT_EQ(rfc_set_self("s:1200:10.0.0.4"), 1);
    EXPECT_STREQ(Rfc_get_master(), "m:1200:10.0.0.2");
    EXPECT_STREQ(Rfc_get_caller(), "c:1200:10.0.0.3");
    EXPECT_STREQ(Rfc_get_self(), "s:1200:10.0.0.4");

    // The longest text taken is 511 characters. One of 512 is refused and not shortened, because a
    // cut address could name a different peer.
    std::string longest(511, 'a'), too_long(512, 'a');
    EXPECT_EQ(Rfc_set_master(longest.c_str()), 1);
    EXPECT_EQ(Rfc_set_caller(too_long.c_str()), 0);
    EXPECT_EQ(estk_top(0), 6502);
    EXPECT_STREQ(Rfc_get_caller(), ""); // not the earlier caller
    EXPECT_EQ(Rfc_get_master(), longest);
    Rfc_set_master(nullptr);
    EXPECT_STREQ(Rfc_get_master(), "");
}

int trust_everyone(const char *) { return 1; }

TEST_F(RfcId, only_this_process_and_named_peers_are_trusted)
{
    // This process's own address, which the second case repeats in full.
    rfc_set_self("h:1200:10.0.0.1");
    struct Case {
        const char *peer;
        int trusted;
    } cases[] = {
        {"self", 1},
        {"h:1200:10.0.0.1", 1},
        {"h:1200", 0},           // equal address, but only a claim
        {"10.0.0.1:1200", 0},
        {"p:1300:10.0.0.7", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Rfc_peer_trusted(c.peer), c.trusted) << (c.peer ? c.peer : "null");

    EXPECT_EQ(Rfc_add_trusted_peer("p:1300:10.0.0.7"), 1);
    EXPECT_EQ(Rfc_peer_trusted("p:1300:10.0.0.7"), 1);
    // The peer was added with its full text, and the short form without the last part does not
    // match it.
    EXPECT_EQ(Rfc_peer_trusted("p:1300"), 0);
    // An empty text cannot be added; it is also what Rfc_get_caller answers after a refused
    // address.
    EXPECT_EQ(Rfc_add_trusted_peer(""), 0);
    Rfc_clear_trusted_peers();
    EXPECT_EQ(Rfc_peer_trusted("p:1300:10.0.0.7"), 0);

    EXPECT_EQ(Rfc_set_trust_func(trust_everyone), nullptr);
    // The list is empty by now, so this yes comes from the function alone.
    EXPECT_EQ(Rfc_peer_trusted("p:1300"), 1);
    Rfc_set_trust_func(nullptr);
    EXPECT_EQ(Rfc_peer_trusted("p:1300"), 0);
}

TEST_F(RfcId, switches_come_from_the_environment)
{
    struct Case {
        const char *dump;
        const char *force;
        const char *debug;
        int want_dump, want_flush, want_debug;
    } cases[] = {
        {nullptr, nullptr, nullptr, 0, 0, 0},
        {"1", nullptr, nullptr, 1, 0, 0},
        {"1", "1", "", 1, 1, 1},
        {nullptr, "1", nullptr, 0, 0, 0}, // FORCE_RFC_DUMP counts only with RFC_DUMP
    };
    for (const Case &c : cases) {
        // Both switches start from off, so an earlier case cannot supply the expected 1.
        set_Rfc_dump(0);
        rfc_set_dump_flush(0);
        // A null pointer unsets the variable while "" sets it empty. The third case depends on
        // this: QVD_DEBUG counts by being present, whatever its text.
        auto put = [](const char *n, const char *v) { v ? setenv(n, v, 1) : unsetenv(n); };
        put("RFC_DUMP", c.dump);
        put("FORCE_RFC_DUMP", c.force);
        put("QVD_DEBUG", c.debug);
        const RFC_SWITCHES *s = rfc_read_switches();
        EXPECT_EQ(s->dump, c.want_dump);
        EXPECT_EQ(s->flush, c.want_flush);
        EXPECT_EQ(get_Rfc_dump(), c.want_dump);
        EXPECT_EQ(rfc_qvd_debug(), c.want_debug);
    }
}

TEST_F(RfcId, dump_lines_appear_only_while_the_dump_is_on)
{
    set_Rfc_dump(0);
    testing::internal::CaptureStderr();
    rfc_dump("[%s] hidden %d\n", "a", 1);
    set_Rfc_dump(1);
    rfc_dump("[%s] shown %d\n", "a", 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[a] shown 2\n");
}

TEST_F(RfcId, sigusr2_only_notes_and_the_loop_toggles_the_dump)
{
    struct sigaction sa = {};
    sa.sa_handler = rfc_signal_handler;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &sa, nullptr), 0);
    set_Rfc_dump(0);
    // raise returns after the handler has run, so the next check sees the state the handler left.
    raise(SIGUSR2);
    EXPECT_EQ(get_Rfc_dump(), 0); // nothing happens in the handler
    testing::internal::CaptureStderr();
    EXPECT_EQ(rfc_handle_signals(), 1);
    EXPECT_EQ(get_Rfc_dump(), 1);
    raise(SIGUSR2);
    EXPECT_EQ(rfc_handle_signals(), 1);
    EXPECT_EQ(get_Rfc_dump(), 0);
    // The note was used up by the call before, so a further call has nothing to do and answers 0.
    EXPECT_EQ(rfc_handle_signals(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "RFC dump is now on\nThere are currently 0 connections\n"
                   "RFC dump is now off\nThere are currently 0 connections\n");
    rfc_signal_handler(SIGUSR1); // other signals are ignored
    EXPECT_EQ(rfc_handle_signals(), 0);
}

int64_t g_fake_ms = 0;
int64_t fake_clock() { return g_fake_ms; }

TEST_F(RfcId, the_clock_can_be_replaced_and_restored)
{
    int64_t real = Rfc_now();
    EXPECT_GT(real, 1600000000);
    g_fake_ms = 901500;
    // The clock in use at first is handed back as a function too, not as null.
    RFC_CLOCK old = Rfc_set_clock(fake_clock);
    EXPECT_NE(old, nullptr);
    EXPECT_EQ(Rfc_now_ms(), 901500);
    // Milliseconds are cut to whole seconds, not rounded: 901500 gives 901.
    EXPECT_EQ(Rfc_now(), 901);
    EXPECT_EQ(Rfc_set_clock(nullptr), fake_clock);
    EXPECT_GE(Rfc_now(), real);
}

} // namespace
