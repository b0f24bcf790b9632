/* The event loop: serving requests and their replies, reply slots, the sweep that pings
 * idle connections, the idle time-out and datagrams, with the layer's clock moved by the
 * test. */
#define QVD_SRC "tests/acc/rfcloop_test"
#include <gtest/gtest.h>

#include "acc/rfc_fixture.h"
#include "acc/rfcinit.h"
#include "acc/rfcio.h"
#include "acc/rfcmsg.h"

using namespace rfct;

namespace {

const char *kPeer = "peer:7:127.0.0.1";

class Loop : public ::testing::Test {
  protected:
    void SetUp() override
    {
        Rfc_set_clock(fake_clock);
        ASSERT_TRUE(rfc_init_tables());
        ASSERT_TRUE(rfc_alloc_conn_table(4));
        ASSERT_TRUE(rfc_rbuf_init());
        rfc_set_self("me:1:127.0.0.1");
        Rfc_set_exec_func(exec_hook);
        served() = Served{};
        events().clear();
        ASSERT_TRUE(stream_pair(false, sv_));
        ASSERT_TRUE(rfc_new_conn(kPeer, sv_[0], record_cb, nullptr));
    }
    void TearDown() override
    {
        Rfc_free_all_conns();
        close(sv_[1]);
    }
    /* A datagram socket bound to a free loopback port; *a its address. */
    static int loopback_udp(sockaddr_in *a)
    {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        *a = sockaddr_in{};
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof *a;
        if (bind(s, reinterpret_cast<sockaddr *>(a), sizeof *a) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr *>(a), &len) != 0) {
            close(s);
            return -1;
        }
        return s;
    }
    void feed(const std::string &bytes)
    {
        send_str(sv_[1], bytes);
        usleep(20000);
        Rfc_event_wait(nullptr, 0, -1);
    }
    int sv_[2] = {-1, -1};
};

TEST_F(Loop, failed_request_without_sequence_leaves_no_reply_and_pushes_6543)
{
    served().fail = true;
    send_str(sv_[1], frame(0, "request", "x:1", "f"));
    usleep(20000);
    EXPECT_FALSE(Rfc_event_wait(nullptr, 0, -1));
    EXPECT_TRUE(has(msgnos(), 6543));
    EXPECT_EQ(recv_some(sv_[1], 100), "");
}

TEST_F(Loop, failed_request_with_sequence_gets_an_empty_reply_first)
{
    served().fail = true;
    send_str(sv_[1], frame(9, "request", "x:1", "f"));
    usleep(20000);
    EXPECT_FALSE(Rfc_event_wait(nullptr, 0, -1));
    EXPECT_TRUE(has(msgnos(), 6543));
    /* Without a reason of the hook's own, the reply says the function failed. */
    EXPECT_EQ(recv_some(sv_[1]), frame(9, "reply", "me:1:127.0.0.1", "", "remote function failed", 6543));
}

/* A hook that refuses every call and names why, with the envelope's separators and a
 * line end in the text. */
int naming_hook(MTXID, char *, int, char **reply, int *rlen)
{
    *reply = nullptr;
    *rlen = 0;
    Rfc_set_call_failure(7103, "m:f: no, not this;\nversion");
    return 1;
}

TEST_F(Loop, the_reason_a_call_failed_travels_in_its_reply_and_reaches_the_caller)
{
    /* Serving: the reason goes into the reply's text and number, made safe for an
     * envelope; the next request starts without it. */
    Rfc_set_exec_func(naming_hook);
    feed(frame(9, "request", "x:1", "f"));
    EXPECT_EQ(recv_some(sv_[1]), frame(9, "reply", "me:1:127.0.0.1", "", "m:f: no  not this  version", 7103));
    Rfc_set_exec_func(exec_hook);
    feed(frame(10, "request", "x:1", "g"));
    EXPECT_EQ(recv_some(sv_[1]), frame(10, "reply", "me:1:127.0.0.1", "re:g"));

    /* Calling: the reason of the reply Rfc_direct took, until the next call; a reason
     * longer than a reason may be is cut. */
    MTXID ctx = MTX_OPEN();
    const std::string longer(400, 'x');
    struct Case {
        const char *text;
        long number;
        std::string data, want;
    } cases[] = {
        {"Function not found: m:f.", 4305, "", "Function not found: m:f."},
        {"", 0, "n", ""},
        {longer.c_str(), 3002, "", longer.substr(0, RFC_REASON_SIZE - 1)},
    };
    for (const Case &c : cases) {
        send_str(sv_[1], frame(rfc_last_sequence() + 1, "reply", kPeer, c.data, c.text, c.number));
        char body[] = "call";
        char *reply = nullptr;
        int rlen = 0;
        ASSERT_TRUE(Rfc_direct(ctx, kPeer, 5, body, 4, &reply, &rlen)) << ::testing::PrintToString(msgnos());
        EXPECT_EQ(reply != nullptr ? std::string(reply, static_cast<size_t>(rlen)) : "", c.data);
        const char *why = nullptr;
        EXPECT_EQ(Rfc_reply_failure(&why), c.number);
        EXPECT_EQ(why, c.want);
        recv_some(sv_[1]);
    }
    Mtx_close(ctx);
}

TEST_F(Loop, request_of_another_protocol_is_refused_with_6507_twice)
{
    std::string f = frame(0, "request", "x:1", "d");
    f.replace(f.find(",rfc,"), 5, ",xyz,");
    send_str(sv_[1], f);
    usleep(20000);
    EXPECT_FALSE(Rfc_event_wait(nullptr, 0, -1));
    std::vector<int> m = msgnos();
    EXPECT_EQ(std::count(m.begin(), m.end(), 6507), 2);
    EXPECT_TRUE(served().bodies.empty());
}

TEST_F(Loop, served_request_runs_with_the_connection_address_as_caller_and_restores_it)
{
    Rfc_set_caller("before:1");
    static std::string seen;
    Rfc_set_exec_func([](MTXID, char *, int, char **r, int *l) {
        seen = Rfc_get_caller();
        *r = nullptr;
        *l = 0;
        return 1;
    });
    /* The envelope names someone else; the connection's filed address counts. */
    feed(frame(0, "request", "liar:1:10.9.9.9", "d"));
    EXPECT_EQ(seen, kPeer);
    EXPECT_STREQ(Rfc_get_caller(), "before:1");
}

TEST_F(Loop, a_request_keeps_its_body_while_a_frame_is_finished_and_served_inside_it)
{
    /* The outer request serves one more pass inside itself; in it another connection's
     * frame, begun in an earlier pass and larger than the outer one, is finished and
     * served. The outer body must be what it was after, and the loop serve on. */
    int sv2[2];
    ASSERT_TRUE(stream_pair(false, sv2));
    ASSERT_TRUE(rfc_new_conn("other:8:127.0.0.1", sv2[0], record_cb, nullptr));
    static int other_peer;
    static std::string rest, outer_after;
    static std::vector<std::string> seen;
    other_peer = sv2[1];
    outer_after.clear();
    seen.clear();
    Rfc_set_exec_func([](MTXID ctx, char *body, int len, char **reply, int *rlen) {
        std::string text(body, static_cast<size_t>(len));
        seen.push_back(text.substr(0, 8));
        if (text == "outer") {
            send_str(other_peer, rest);
            usleep(20000);
            Rfc_event_wait(nullptr, 0, -1);
            outer_after.assign(body, static_cast<size_t>(len));
        }
        return exec_hook(ctx, body, len, reply, rlen);
    });
    const std::string pdata = "parted" + std::string(100000, 'p');
    const std::string parted = frame(6, "request", "x:1", pdata);
    rest = parted.substr(20000);
    send_str(sv2[1], parted.substr(0, 20000));
    usleep(20000);
    Rfc_event_wait(nullptr, 0, -1);
    EXPECT_TRUE(seen.empty());
    feed(frame(4, "request", "x:1", "outer"));
    EXPECT_EQ(outer_after, "outer");
    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "partedpp"}));
    EXPECT_EQ(recv_some(sv_[1]), frame(4, "reply", "me:1:127.0.0.1", "re:outer"));
    EXPECT_EQ(recv_some(sv2[1]), frame(6, "reply", "me:1:127.0.0.1", "re:" + pdata));
    feed(frame(5, "request", "x:1", "after"));
    EXPECT_EQ(seen.back(), "after");
    EXPECT_EQ(recv_some(sv_[1]), frame(5, "reply", "me:1:127.0.0.1", "re:after"));
    EXPECT_TRUE(msgnos().empty());
    close(sv2[1]);
}

TEST_F(Loop, replies_are_filed_by_sequence_and_the_newest_is_taken_first)
{
    ASSERT_TRUE(rfc_allow_replies(kPeer, 42));
    feed(frame(42, "reply", "x:1", "older") + frame(42, "reply", "x:1", "newer") + frame(43, "reply", "x:1", "nobody"));
    EXPECT_EQ(rfc_count_replies(kPeer, 42), 2);
    int len = 0;
    char *r = rfc_get_reply(kPeer, 42, &len);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r, static_cast<size_t>(len)), frame(42, "reply", "x:1", "newer"));
    Mtx_free(Rfc_mtx, r);
    r = rfc_get_reply(kPeer, 42, &len);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r, static_cast<size_t>(len)), frame(42, "reply", "x:1", "older"));
    Mtx_free(Rfc_mtx, r);
    EXPECT_EQ(rfc_get_reply(kPeer, 42, &len), nullptr);
    EXPECT_TRUE(rfc_delete_replies(kPeer, 42));
    EXPECT_TRUE(rfc_delete_replies(kPeer, 43)); /* no slot: fine, the reply was dropped */
    EXPECT_TRUE(msgnos().empty());
}

TEST_F(Loop, wait_for_a_reply_ends_when_it_arrives)
{
    ASSERT_TRUE(rfc_allow_replies(kPeer, 7));
    send_str(sv_[1], frame(7, "reply", "x:1", "r"));
    EXPECT_TRUE(Rfc_event_wait(kPeer, 7, 0));
    EXPECT_EQ(rfc_count_replies(kPeer, 7), 1);
    rfc_delete_replies(kPeer, 7);
}

TEST_F(Loop, waiting_without_limit_on_a_peer_that_goes_away_fails_with_6528)
{
    ASSERT_TRUE(rfc_allow_replies(kPeer, 8));
    close(sv_[1]);
    sv_[1] = -1;
    EXPECT_FALSE(Rfc_event_wait(kPeer, 8, 0));
    EXPECT_TRUE(has(msgnos(), 6528));
    rfc_delete_replies(kPeer, 8);
}

TEST_F(Loop, sweep_pings_connections_opened_more_than_900_seconds_ago_at_most_every_300)
{
    Rfc_event_wait(nullptr, 0, -1); /* the first pass of the process sweeps */
    long first = rfc_last_sweep();
    EXPECT_EQ(first, clock_s());
    EXPECT_EQ(recv_some(sv_[1], 50), "");
    clock_s() += 901;
    Rfc_event_wait(nullptr, 0, -1);
    EXPECT_EQ(recv_some(sv_[1]), frame(0, "ping", "me:1:127.0.0.1", ""));
    /* Traffic does not count; the next ping comes 900 s after this one. */
    clock_s() += 200;
    Rfc_event_wait(nullptr, 0, -1);
    EXPECT_EQ(rfc_last_sweep(), first + 901);
    clock_s() += 701;
    Rfc_event_wait(nullptr, 0, -1);
    EXPECT_EQ(recv_some(sv_[1]), frame(0, "ping", "me:1:127.0.0.1", ""));
}

TEST_F(Loop, idle_time_out_tells_the_callback_minutes_as_text)
{
    static std::vector<std::string> told;
    Rfc_set_timestamp(
        [](void *, const char *tmo, const char *idle) {
            told.push_back(std::string(tmo) + "/" + idle);
            return 0;
        },
        nullptr, 600);
    clock_s() += 11 * 60;
    Rfc_update_timestamp(static_cast<int>(clock_s() - 11 * 60));
    EXPECT_EQ(rfc_check_timestamp(static_cast<int>(clock_s())), 0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "10/11");
    EXPECT_TRUE(has(msgnos(), 6509));
    Rfc_update_timestamp(static_cast<int>(clock_s()));
    EXPECT_EQ(rfc_check_timestamp(static_cast<int>(clock_s() + 600)), 1);
}

TEST_F(Loop, any_event_wait_returns_after_the_pass_that_handled_something)
{
    send_str(sv_[1], frame(0, "request", "x:1", "a"));
    EXPECT_TRUE(Rfc_event_wait(RFC_ANY_EVENT, 0, 0));
    EXPECT_EQ(served().bodies.size(), 1u);
    /* A poll that finds nothing answers 0 after one pass. */
    EXPECT_FALSE(Rfc_event_wait(nullptr, 0, -1));
}

TEST_F(Loop, datagrams_that_are_not_frames_are_dropped_silently_and_frames_are_served)
{
    Rfc_msgsock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(Rfc_msgsock, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    getsockname(Rfc_msgsock, reinterpret_cast<sockaddr *>(&a), &len);
    add_sock(Rfc_msgsock);
    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in pa{};
    pa.sin_family = AF_INET;
    pa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr *>(&pa), sizeof pa), 0);
    std::string junk = "hello, not a frame";
    sendto(peer, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    usleep(20000);
    Rfc_event_wait(nullptr, 0, -1);
    EXPECT_TRUE(served().bodies.empty());
    EXPECT_TRUE(msgnos().empty());
    /* The envelope names a third party; the reply goes to the datagram's source. */
    int third = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in ta{};
    ta.sin_family = AF_INET;
    ta.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(third, reinterpret_cast<sockaddr *>(&ta), sizeof ta), 0);
    len = sizeof ta;
    getsockname(third, reinterpret_cast<sockaddr *>(&ta), &len);
    std::string victim = "127.0.0.1:" + std::to_string(ntohs(ta.sin_port));
    std::string f = frame(3, "request", victim.c_str(), "u");
    sendto(peer, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    usleep(20000);
    Rfc_event_wait(nullptr, 0, -1);
    ASSERT_EQ(served().bodies.size(), 1u);
    EXPECT_EQ(recv_some(third, 100), "");
    EXPECT_EQ(recv_some(peer), frame(3, "reply", "me:1:127.0.0.1", "re:u"));
    close(peer);
    close(third);
}

TEST_F(Loop, a_datagram_and_a_frame_ready_at_one_poll_are_served_in_that_pass_once_each)
{
    /* Served alone, the datagram leaves the poll's word standing; serving a pass of its
     * own inside, which takes the frame, it has the loop look again. */
    sockaddr_in a, pa;
    Rfc_msgsock = loopback_udp(&a);
    ASSERT_GE(Rfc_msgsock, 0);
    add_sock(Rfc_msgsock);
    int peer = loopback_udp(&pa);
    ASSERT_GE(peer, 0);
    const std::string source = "127.0.0.1:" + std::to_string(ntohs(pa.sin_port));
    static bool nested;
    for (bool inner : {false, true}) {
        SCOPED_TRACE(inner);
        nested = inner;
        served() = Served{};
        Rfc_set_exec_func([](MTXID ctx, char *body, int blen, char **reply, int *rlen) {
            if (nested && std::string(body, static_cast<size_t>(blen)) == "dgram")
                Rfc_event_wait(nullptr, 0, -1);
            return exec_hook(ctx, body, blen, reply, rlen);
        });
        std::string d = frame(3, "request", source.c_str(), "dgram");
        sendto(peer, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        send_str(sv_[1], frame(8, "request", "x:1", "tcp"));
        usleep(20000);
        EXPECT_TRUE(Rfc_event_wait(RFC_ANY_EVENT, 0, 0)); /* returns after one pass that did work */
        /* Inside, the frame is served before the datagram's own serving ends. */
        std::vector<std::string> want = inner ? std::vector<std::string>{"tcp", "dgram"}
                                              : std::vector<std::string>{"dgram", "tcp"};
        EXPECT_EQ(served().bodies, want);
        EXPECT_EQ(recv_some(peer), frame(3, "reply", "me:1:127.0.0.1", "re:dgram"));
        EXPECT_EQ(recv_some(sv_[1]), frame(8, "reply", "me:1:127.0.0.1", "re:tcp"));
        EXPECT_FALSE(Rfc_event_wait(nullptr, 0, -1)); /* nothing left over */
        EXPECT_EQ(served().bodies.size(), 2u);
        EXPECT_TRUE(msgnos().empty());
    }
    remove_sock(Rfc_msgsock);
    close(Rfc_msgsock);
    Rfc_msgsock = -1;
    close(peer);
}

} // namespace
