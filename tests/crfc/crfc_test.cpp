// Calls echo and message functions of a router process through the variadic typed interface and
// compares answers, returned values, the error stack and the router's record. A call names the
// result type and its pointer first, then module and function, then pairs of type code and value
// ended by CRFC_T_VOID, and last the time-out. The Crfc fixture starts a router for each of its
// tests; the other suites start their own, build a request body in memory, call this process's own
// address or make an allocation fail.
#define QVD_SRC "tests/crfc/crfc_test"
/*
 * Tests of the C-level remote-call client: typed calls to the test router's echo, which
 * answers each argument as it read it (so a value goes out and comes back through both
 * conversions), result-type checks, one-way calls, the request body, and a request
 * sent to a plain client.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "acc/rfcmsg.h"
#include "crfc/crfc.h"
#include "emi/estk.h"
#include "peers/router_proc.h"
#include "util/failing_alloc.h"

namespace {

class Crfc : public ::testing::Test {
  protected:
    router_proc::Router router;
    void SetUp() override
    {
        std::string home = router_proc::make_home();
        ASSERT_FALSE(home.empty());
        ASSERT_TRUE(router_proc::start(router, home));
        ASSERT_EQ(Crfc_init(), 1);
    }
    // Also runs when an assertion in SetUp failed, so it can meet a router that was never started.
    void TearDown() override
    {
        router_proc::stop(router);
        estk_clear(0);
    }
    // The pointer belongs to router.address and holds only while that string is unchanged.
    const char *at() { return router.address.c_str(); }
};

TEST_F(Crfc, scalars_strings_and_binaries_come_back_as_sent)
{
    struct Case {
        int type;
        int32_t i;
        const char *s;
    } cases[] = {
        {CRFC_T_INTEGER, 42, nullptr},      {CRFC_T_INTEGER, -2147483647 - 1, nullptr},
        {CRFC_T_BOOLEAN, 1, nullptr},       {CRFC_T_TIME, 1700000000, nullptr},
        {CRFC_T_STRING, 0, "hello, world"}, {CRFC_T_STRING, 0, ""},
        {CRFC_T_STRING, 0, "quote \" back\\slash\nnewline"},
    };
    for (const Case &c : cases) {
        if (c.type == CRFC_T_STRING) {
            char *got = nullptr;
            ASSERT_EQ(Crfc_call_by_name(at(), c.type, &got, "router", "echo", c.type, c.s, CRFC_T_VOID, 5), 1) << c.s;
            EXPECT_STREQ(got, c.s);
        } else {
            // No case sends -1, so a call that answered 1 without storing a result would show.
            int32_t got = -1;
            ASSERT_EQ(Crfc_call_by_name(at(), c.type, &got, "router", "echo", c.type, c.i, CRFC_T_VOID, 5), 1) << c.i;
            EXPECT_EQ(got, c.i);
        }
    }
    // The zero byte, the bytes with the high bit set and the comma would expose a conversion that
    // stops at a terminator, sign-extends or splits at separators.
    const unsigned char raw[] = {0x00, 0x01, 0x7f, 0x80, 0xff, ','};
    for (int32_t len : {0, 1, 6}) {
        // Length -1 is no valid answer, so the empty binary must really have been stored as 0.
        Crfc_bytes in = {len, raw}, out = {-1, nullptr};
        ASSERT_EQ(Crfc_call_by_name(at(), CRFC_T_BINARY, &out, "router", "echo", CRFC_T_BINARY, &in, CRFC_T_VOID, 5),
                  1);
        ASSERT_EQ(out.length, len);
        // For length 0 the comparison is skipped, because out.bytes need not point at anything
        // then.
        EXPECT_EQ(len == 0 || memcmp(out.bytes, raw, static_cast<size_t>(len)) == 0, true);
    }
    /* Binaries travel as hexadecimal text, the asc form. */
    std::vector<std::string> lines = router_proc::record(router);
    ASSERT_FALSE(lines.empty());
    // The last round sent all six bytes: the 6 counts bytes, not digits, and each byte becomes two
    // digits, so 0x7f gives 7F and the comma 2C.
    EXPECT_EQ(lines.back(), "echo|s6,00017F80FF2C");
}

TEST_F(Crfc, float_argument_arrives_narrowed_to_single_precision)
{
    double got = 0;
    ASSERT_EQ(Crfc_call_by_name(at(), CRFC_T_FLOAT, &got, "router", "echo", CRFC_T_FLOAT, 0.1, CRFC_T_VOID, 5), 1);
    // Exact comparison is right here: 0.1f widened to double is about 0.1000000015, and widening a
    // float loses nothing. The next check shows that the full double did not survive.
    EXPECT_EQ(got, static_cast<double>(0.1f));
    EXPECT_NE(got, 0.1);
}

TEST_F(Crfc, string_arrays_travel_whole_and_empty)
{
    // The empty string is an element like the others; only the null pointer ends a list.
    const char *three[] = {"a", "b c", "", nullptr};
    const char *none[] = {nullptr};
    for (const char **list : {three, none}) {
        char **got = nullptr;
        ASSERT_EQ(Crfc_call_by_name(at(), CRFC_T_ARRAY, CRFC_T_STRING, &got, "router", "echo", CRFC_T_ARRAY,
                                    CRFC_T_STRING, list, CRFC_T_VOID, 5),
                  1);
        size_t n = 0;
        for (; list[n] != nullptr; n++)
            EXPECT_STREQ(got[n], list[n]);
        // After the loop n is the length sent, 3 or 0, so this catches surplus elements, and for
        // the empty list it demands an array holding just the ending null.
        EXPECT_EQ(got[n], nullptr);
    }
}

TEST_F(Crfc, reply_of_another_type_answers_0)
{
    /* A string where an integer, or an integer array, was asked for. */
    int32_t number = 7;
    // The text "12" would read as a number, but the type of the reply decides: nothing is
    // converted and the caller's variable keeps its 7.
    EXPECT_EQ(Crfc_call_by_name(at(), CRFC_T_INTEGER, &number, "router", "echo", CRFC_T_STRING, "12", CRFC_T_VOID, 5),
              0);
    EXPECT_EQ(number, 7);
    const char *list[] = {"x", nullptr};
    int32_t *ints = nullptr;
    EXPECT_EQ(Crfc_call_by_name(at(), CRFC_T_ARRAY, CRFC_T_INTEGER, &ints, "router", "echo", CRFC_T_ARRAY,
                                CRFC_T_STRING, list, CRFC_T_VOID, 5),
              0);
    /* No reply value at all (an unknown function) is no integer either. */
    EXPECT_EQ(Crfc_call_by_name(at(), CRFC_T_INTEGER, &number, "router", "absent", CRFC_T_VOID, 5), 0);
}

TEST_F(Crfc, void_result_reads_no_pointer_and_answers_on_sending)
{
    /* One-way (time-out -1) and awaited; the argument list follows the type at once. */
    EXPECT_EQ(Crfc_call_by_name(at(), CRFC_T_VOID, "router", "post_message", CRFC_T_STRING, "n", CRFC_T_STRING, "t",
                                CRFC_T_INTEGER, 1, CRFC_T_VOID, -1),
              1);
    EXPECT_EQ(Crfc_call_by_name(at(), CRFC_T_VOID, "router", "post_message", CRFC_T_STRING, "n", CRFC_T_STRING, "t",
                                CRFC_T_INTEGER, 2, CRFC_T_VOID, 5),
              1);
    char *text = nullptr;
    // A one-way call answers 1 for the sending alone, so only this awaited read shows that a
    // posted text reached the router.
    ASSERT_EQ(Crfc_call_by_name(at(), CRFC_T_STRING, &text, "router", "get_message", CRFC_T_STRING, "n",
                                CRFC_T_INTEGER, 1, CRFC_T_VOID, 5),
              1);
    EXPECT_STREQ(text, "t");
}

TEST_F(Crfc, unknown_type_codes_are_refused_before_anything_is_sent)
{
    int32_t got = 0;
    EXPECT_EQ(Crfc_call_by_name(at(), 14, &got, "router", "echo", CRFC_T_VOID, 5), 0);
    EXPECT_EQ(estk_top(0), CRFC_MSG_BADTYPE);
    // Cleared after each refusal, so that the next estk_top sees the message of its own call and
    // not a leftover.
    estk_clear(0);
    EXPECT_EQ(Crfc_call_by_name(at(), CRFC_T_INTEGER, &got, "router", "echo", 14, 3, CRFC_T_VOID, 5), 0);
    EXPECT_EQ(estk_top(0), CRFC_MSG_BADTYPE);
    estk_clear(0);
    const int32_t ints[] = {1, 0};
    EXPECT_EQ(Crfc_call_by_name(at(), CRFC_T_INTEGER, &got, "router", "echo", CRFC_T_ARRAY, CRFC_T_INTEGER, ints,
                                CRFC_T_VOID, 5),
              0);
    EXPECT_EQ(estk_top(0), CRFC_MSG_BADTYPE);
    // An empty record proves that all three refusals came before the router was reached.
    EXPECT_TRUE(router_proc::record(router).empty());
}

TEST(CrfcLost, awaited_call_fails_when_the_peer_dies_serving_it)
{
    /* Bounded or not, the reply of a peer whose connection is lost never comes: the
     * call fails, also one that wants no result (a time-out alone answers 1 for it). */
    for (int timeout : {0, 20}) {
        // Each round needs a router of its own, since the call makes it die.
        router_proc::Router router;
        ASSERT_FALSE(router_proc::start_in_new_home(router, {"-d", "echo"}).empty());
        ASSERT_EQ(Crfc_init(), 1);
        // Connecting beforehand makes the call lose a connection that was already open, not fail
        // to open one.
        ASSERT_EQ(Crfc_connect(router.address.c_str(), nullptr, nullptr), 1);
        EXPECT_EQ(Crfc_call_by_name(router.address.c_str(), CRFC_T_VOID, "router", "echo", CRFC_T_INTEGER, 1,
                                    CRFC_T_VOID, timeout),
                  0)
            << timeout;
        EXPECT_EQ(estk_top(0), 6528) << timeout;
        estk_clear(0);
        EXPECT_EQ(router_proc::stop(router), 3);
    }
}

TEST(CrfcBody, head_then_arguments_in_the_asc_form)
{
    MTXID ctx = MTX_OPEN();
    // A null list starts a new one. Later calls pass the list in and must take the returned
    // pointer.
    CXDR_ARGS *args = crfc_add2cxdrarg(ctx, nullptr, crfc_int2cxdr(ctx, 5));
    args = crfc_add2cxdrarg(ctx, args, crfc_str2cxdr(ctx, "a,b"));
    CXDR *arr = crfc_add2cxdrarr(ctx, nullptr, crfc_str2cxdr(ctx, "x"));
    // The array was created without naming a type, so its element type comes from the first value
    // added.
    EXPECT_EQ(arr->elem_type, CRFC_T_STRING);
    EXPECT_EQ(arr->count, 1);
    args = crfc_add2cxdrarg(ctx, args, arr);
    // The array counts as one argument however many elements it has: 5, "a,b" and the array make
    // 3.
    EXPECT_EQ(args->count, 3);
    CXDR result{};
    result.type = CRFC_T_INTEGER;
    char *body = nullptr;
    int len = 0;
    ASSERT_EQ(crfc_c2rfc(ctx, &body, &len, "m", "f", args, &result), 1);
    std::string head = Rfc_make_body(0, CRFC_T_INTEGER, "m", "f");
    std::string text(body, static_cast<size_t>(len));
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    std::string tail = text.substr(head.size());
    EXPECT_EQ(tail.substr(0, 2), "a5");
    EXPECT_NE(tail.find("a,b"), std::string::npos);
    /* Without a result the body asks for none. */
    ASSERT_EQ(crfc_c2rfc(ctx, &body, &len, "m", "f", nullptr, nullptr), 1);
    // With neither arguments nor result the body is the bare head, so here the whole text must
    // match and not just its beginning.
    EXPECT_EQ(std::string(body, static_cast<size_t>(len)), std::string(Rfc_make_body(1, 17, "m", "f")));
    Mtx_close(ctx);
}

TEST(CrfcPlain, request_to_a_plain_client_gets_a_failure_not_a_crash)
{
    ASSERT_EQ(Crfc_init(), 1);
    ASSERT_NE(Crfc_local_addr()[0], '\0');
    /* Sent to itself, the request runs through the plain client's exec hook. */
    int32_t got = 0;
    // The failure text goes to stderr, so capturing must begin before the call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Crfc_call_by_name(Crfc_local_addr(), CRFC_T_INTEGER, &got, "m", "f", CRFC_T_VOID, 5), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("remote function failed"), std::string::npos) << err;
    estk_clear(0);
}

TEST(CrfcPlain, host_address_is_dotted_text_or_empty)
{
    std::string addr = Crfc_host_addr();
    unsigned a, b, c, d;
    char rest;
    EXPECT_TRUE(addr.empty() || sscanf(addr.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) == 4) << addr;
    estk_clear(0);
}

TEST(CrfcPlain, failed_allocation_is_retried_after_a_pause)
{
    // Static, because a lambda without captures can still use it and so converts to a plain
    // function pointer.
    static int pauses;
    pauses = 0;
    /* The second pause ends the shortage. */
    crfc_set_sleep_func([](unsigned seconds) {
        EXPECT_EQ(seconds, static_cast<unsigned>(CRFC_MEM_RETRY_SECONDS));
        if (++pauses == 2)
            FailingAlloc::disarm();
    });
    MTX_HNDLR previous = Mtx_reg_hndlr(crfc_mem_retry);
    MTXID ctx = MTX_OPEN();
    testing::internal::CaptureStderr();
    // Armed only after the context is open and the capture has begun, so the shortage hits
    // Mtx_alloc and not the preparation.
    FailingAlloc::arm(1);
    void *block = Mtx_alloc(ctx, 64);
    FailingAlloc::disarm();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(pauses, 2);
    // Two pauses give two lines: the first reports the shortage, the second only the further
    // attempt.
    EXPECT_EQ(err, "Out of Memory, retrying...\nRetrying...\n");
    Mtx_close(ctx);
    // Handler and sleep function are put back, as both would otherwise stay in force for later
    // tests.
    Mtx_reg_hndlr(previous);
    crfc_set_sleep_func(nullptr);
}

} // namespace
