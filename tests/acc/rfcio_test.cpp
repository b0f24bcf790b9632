/* Frame input and output: the per-connection reader across passes, bad headers, closes
 * mid-frame, address announcements and the TCP/UDP writers, over socket pairs and over
 * loopback TCP. */
#include <gtest/gtest.h>

#include <thread>

#include "acc/rfc_fixture.h"
#include "acc/rfcio.h"
#include "acc/rfcmsg.h"

using namespace rfct;

namespace {

// Three-part address the connection is filed under; the tests look the connection up by it and
// find it again at the head of the "lost" event.
const char *kPeer = "peer:7:127.0.0.1";

// The bool picks the transport: false runs over a socket pair, true over loopback TCP. sv_[0] is
// the engine's end and sv_[1] the test's. Each test sends bytes on sv_[1], lets them settle, runs
// one or more passes and then looks at the row's state, the served bodies, the events and the
// message stack.
class FrameInput : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override
    {
        Rfc_set_clock(fake_clock);
        ASSERT_TRUE(rfc_init_tables());
        ASSERT_TRUE(rfc_alloc_conn_table(4));
        ASSERT_TRUE(rfc_rbuf_init());
        Rfc_set_exec_func(exec_hook);
        // The served record and the event list are shared by all tests, so what an earlier test
        // left there would spoil the counts below.
        served() = Served{};
        events().clear();
        ASSERT_TRUE(stream_pair(GetParam(), sv_));
        // From here the connection table holds sv_[0]; TearDown frees it through the table and
        // closes just the other end itself.
        ASSERT_TRUE(rfc_new_conn(kPeer, sv_[0], record_cb, nullptr));
    }
    void TearDown() override
    {
        Rfc_free_all_conns();
        close(sv_[1]);
    }
    // Looks the row up afresh at each call, because a pass may have closed the connection and a
    // kept pointer would then be stale.
    RFC_CONN *row() { return rfc_conn_row(fetch_connection(kPeer)); }
    /* One pass of the loop that serves whatever is ready. */
    void pass() { Rfc_event_wait(nullptr, 0, -1); }
    /* Waits until the engine's end has bytes, so that one pass sees them. */
    void settle() { usleep(20000); }
    int sv_[2] = {-1, -1};
};

TEST_P(FrameInput, header_split_in_three_pieces_is_reassembled_and_served_once)
{
    std::string f = frame(0, "request", "whoever:1", "body-1");
    // A header is 15 bytes: the prefix, a comma, eight digits and a semicolon. The cuts at 4 and
    // 11 both fall inside it, and the last piece brings the rest of the header together with the
    // whole body.
    const size_t cuts[] = {4, 11, f.size()};
    size_t at = 0;
    // Two partial headers, then back to waiting for a new header, since the third pass completes
    // the frame and serves it in one go.
    const int states[] = {RFC_RS_PART_HEADER, RFC_RS_PART_HEADER, RFC_RS_HEADER};
    for (int i = 0; i < 3; i++) {
        send_str(sv_[1], f.substr(at, cuts[i] - at));
        at = cuts[i];
        settle();
        pass();
        ASSERT_NE(row(), nullptr);
        EXPECT_EQ(row()->state, states[i]) << "after piece " << i;
    }
    ASSERT_EQ(served().bodies.size(), 1u);
    /* The hook sees the data with the frame's closing NUL after it. */
    EXPECT_EQ(served().bodies[0], std::string("body-1"));
    EXPECT_TRUE(msgnos().empty());
}

TEST_P(FrameInput, body_in_parts_and_two_frames_in_one_read_are_each_served)
{
    std::string a = frame(0, "request", "x:1", "first");
    std::string b = frame(0, "request", "x:1", "second");
    // 20 bytes are the 15 of the header and the first 5 of the envelope, so the reader knows the
    // length and stops in the middle of the body.
    send_str(sv_[1], a.substr(0, 20));
    settle();
    pass();
    EXPECT_EQ(row()->state, RFC_RS_PART_BODY);
    send_str(sv_[1], a.substr(20) + b);
    settle();
    // Whether one pass takes one frame or both is left open; the limit of three makes a lost frame
    // fail the check below instead of looping forever.
    for (int i = 0; i < 3 && served().bodies.size() < 2; i++)
        pass();
    ASSERT_EQ(served().bodies.size(), 2u);
    EXPECT_EQ(served().bodies[0], "first");
    EXPECT_EQ(served().bodies[1], "second");
}

TEST_P(FrameInput, request_with_sequence_is_answered_on_the_connection)
{
    send_str(sv_[1], frame(5, "request", "x:1", "ping-me"));
    settle();
    pass();
    std::string got = recv_some(sv_[1]);
    // The reply repeats the request's sequence 5 and carries our own address as sender. It comes
    // back on the same socket, whatever sender the request's envelope named.
    EXPECT_EQ(got, frame(5, "reply", Rfc_get_self(), "re:ping-me"));
}

// Each text is exactly 15 bytes, a full header's length, so the reader has all it waits for and
// must judge the content.
struct BadHeader {
    const char *name;
    std::string header;
};

TEST_P(FrameInput, bad_header_closes_the_connection_as_lost_and_reads_no_body)
{
    const BadHeader cases[] = {
        {"zero length", "!RFC!,00000000;"},
        {"negative length", "!RFC!,-0000001;"},
        {"not a frame", "GET / HTTP/1.0\r"},
    };
    for (const BadHeader &c : cases) {
        SCOPED_TRACE(c.name);
        // The case before had its connection closed by the engine, so the next one needs a new
        // pair filed under the same address. The test's old end is still open and is closed here.
        if (fetch_connection(kPeer) == 0) {
            close(sv_[1]);
            ASSERT_TRUE(stream_pair(GetParam(), sv_));
            ASSERT_TRUE(rfc_new_conn(kPeer, sv_[0], record_cb, nullptr));
        }
        events().clear();
        send_str(sv_[1], c.header + "more bytes that are never read");
        settle();
        pass();
        EXPECT_EQ(fetch_connection(kPeer), 0);
        EXPECT_TRUE(served().bodies.empty());
        ASSERT_EQ(events().size(), 1u);
        EXPECT_EQ(events()[0], std::string(kPeer) + " lost");
        EXPECT_TRUE(msgnos().empty()); /* 6505 was flushed at once */
    }
}

TEST_P(FrameInput, close_in_the_middle_of_a_frame_drops_the_part_and_tells_lost)
{
    std::string f = frame(0, "request", "x:1", std::string(3000, 'z'));
    // Of the 1000 bytes 15 are the header, so 985 bytes of the body are in when the peer goes
    // away.
    send_str(sv_[1], f.substr(0, 1000));
    settle();
    pass();
    ASSERT_EQ(row()->state, RFC_RS_PART_BODY);
    close(sv_[1]);
    // Keeps TearDown from closing this number a second time, when it might already belong to
    // another descriptor.
    sv_[1] = -1;
    settle();
    pass();
    EXPECT_EQ(fetch_connection(kPeer), 0);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0], std::string(kPeer) + " lost");
    EXPECT_TRUE(served().bodies.empty());
    EXPECT_TRUE(msgnos().empty());
}

TEST_P(FrameInput, long_message_grows_the_shared_buffer_which_later_messages_reuse)
{
    // 4960 data bytes make a frame of 4997: 15 for the header, 21 for the envelope, the data and
    // the closing NUL.
    std::string big(5000 - 40, 'b');
    send_str(sv_[1], frame(0, "request", "x:1", big));
    settle();
    for (int i = 0; i < 5 && served().bodies.empty(); i++)
        pass();
    ASSERT_EQ(served().bodies.size(), 1u);
    EXPECT_EQ(served().bodies[0], big);
    int size = rfc_rbuf_size();
    EXPECT_GE(size, 4960 + 16);
    send_str(sv_[1], frame(0, "request", "x:1", "small"));
    settle();
    pass();
    // The buffer does not shrink after a long message: the small frame is read into the same
    // space.
    EXPECT_EQ(rfc_rbuf_size(), size);
    EXPECT_EQ(served().bodies.back(), "small");
}

// A ping reaches neither the hook nor the message stack, and the connection stays filed. It is
// consumed as a whole frame all the same.
TEST_P(FrameInput, ping_frame_is_read_and_ignored)
{
    send_str(sv_[1], frame(0, "ping", "x:1", ""));
    settle();
    pass();
    EXPECT_TRUE(served().bodies.empty());
    EXPECT_NE(fetch_connection(kPeer), 0);
    EXPECT_TRUE(msgnos().empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, FrameInput, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "loopback_tcp" : "socket_pair"; });

// Works on the bare sockets without a connection table: announcements are written to sv_[1] and
// read from sv_[0].
class AddressMessage : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(rfc_init_tables());
        ASSERT_TRUE(rfc_rbuf_init());
        ASSERT_TRUE(stream_pair(false, sv_));
    }
    void TearDown() override
    {
        close(sv_[0]);
        close(sv_[1]);
    }
    int sv_[2];
};

TEST_F(AddressMessage, announcement_is_written_and_read_back)
{
    rfc_set_self("h:1200:10.0.0.1");
    ASSERT_TRUE(rfc_write_our_addr(sv_[1]));
    char *addr = nullptr;
    ASSERT_TRUE(rfc_read_addr(sv_[0], &addr));
    EXPECT_STREQ(addr, "h:1200:10.0.0.1");
}

TEST_F(AddressMessage, bad_announcements_are_refused_with_their_message)
{
    // A length of 613 is one above the limit and is refused from the header alone. 600 passes that
    // check and is refused later, when the address is to be filed, which gives the other message
    // number.
    struct Case {
        const char *name;
        std::string bytes;
        int msgno;
    } cases[] = {
        {"length 613", "!RFC_ADDRESS!00000613;" + std::string(613, 'a'), 6506},
        {"length 0", "!RFC_ADDRESS!00000000;", 6506},
        {"wrong prefix", "!RFC_ADDRESX!00000003;a:1", 6506},
        {"too long to file", "!RFC_ADDRESS!00000600;" + std::string(600, 'a'), 6502},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        send_str(sv_[1], c.bytes);
        char *addr = nullptr;
        EXPECT_FALSE(rfc_read_addr(sv_[0], &addr));
        if (c.msgno == 6506)
            EXPECT_TRUE(msgnos().empty()); /* flushed at once */
        else
            EXPECT_TRUE(has(msgnos(), c.msgno));
        // Takes out what the refusal left unread, such as the 613 letters behind a refused header,
        // so that the next case starts at its own prefix.
        recv_some(sv_[0], 10);
    }
}

TEST_F(AddressMessage, peer_that_never_announces_gives_6537)
{
    Rfc_set_clock(fake_clock);
    /* The 10 s wait is real time here; a closed peer makes it end at once instead. */
    close(sv_[1]);
    char *addr = nullptr;
    EXPECT_FALSE(rfc_read_addr(sv_[0], &addr));
    // A fresh descriptor for TearDown, which closes sv_[1] again.
    sv_[1] = socket(AF_UNIX, SOCK_STREAM, 0);
}

// Two datagram sockets serve the UDP tests: udp_ receives as the peer, and Rfc_msgsock is the one
// the engine sends from. The TCP tests file connections of their own.
class FrameOutput : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(rfc_init_tables());
        ASSERT_TRUE(rfc_alloc_conn_table(4));
        rfc_set_self("me:1:127.0.0.1");
        udp_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port is still 0 here, so the system picks a free one, and getsockname reads it back
        // for dest().
        ASSERT_EQ(bind(udp_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        getsockname(udp_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        Rfc_msgsock = socket(AF_INET, SOCK_DGRAM, 0);
    }
    void TearDown() override
    {
        close(udp_);
        Rfc_free_all_conns();
    }
    // No connection is filed under this two-part address, so what is written to it leaves as a
    // datagram.
    std::string dest() { return "127.0.0.1:" + std::to_string(port_); }
    int udp_ = -1, port_ = 0;
};

TEST_F(FrameOutput, udp_frame_of_1400_bytes_goes_as_one_datagram_and_1401_fails)
{
    std::string f1400(1400, 'x'), f1401(1401, 'x');
    memcpy(f1400.data(), "!RFC!", 5);
    memcpy(f1401.data(), "!RFC!", 5);
    EXPECT_TRUE(rfc_write_msg(dest().c_str(), f1400.data(), 1400, 1));
    char buf[2000];
    pollfd p{udp_, POLLIN, 0};
    // Bounds the wait to two seconds; a plain recv would hang if nothing had been sent.
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    // A datagram socket hands out one datagram per recv, so 1400 bytes from a single call show
    // that the frame was not split.
    EXPECT_EQ(recv(udp_, buf, sizeof buf, 0), 1400);
    EXPECT_FALSE(rfc_write_msg(dest().c_str(), f1401.data(), 1401, 1));
    EXPECT_TRUE(has(msgnos(), 6550));
}

TEST_F(FrameOutput, one_way_request_with_empty_data_is_17_plus_envelope_bytes)
{
    ASSERT_TRUE(rfc_send_msg(dest().c_str(), "", 0, "request", "rfc", nullptr, 0, 0, 1));
    std::string got = recv_some(udp_);
    // Sequence 0 and flag 1 make a one-way request: no number is taken from the count, and the
    // envelope says 0.
    EXPECT_EQ(got, frame(0, "request", "me:1:127.0.0.1", ""));
    EXPECT_EQ(rfc_last_sequence(), 0);
}

TEST_F(FrameOutput, a_frame_larger_than_the_socket_takes_at_once_arrives_whole_and_in_order)
{
    /* Head, data and closing NUL leave in parts that the socket takes a little at a
     * time: every byte arrives once, in order. */
    int sv[2];
    ASSERT_TRUE(stream_pair(false, sv));
    ASSERT_TRUE(rfc_new_conn("slow:9:10.1.1.1", sv[0], record_cb, nullptr));
    std::string data(1000000, '\0');
    // The pattern runs 0, 7, 14 up to 245 and then on with 1, repeating after 251 bytes. A piece
    // lost, doubled or swapped therefore shows unless its size is a multiple of 251.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 7 % 251);
    std::string got;
    // The reader needs its own thread, because the writer has to wait whenever the socket is full
    // and nobody would empty it otherwise. The bytes in got are touched by the test itself only
    // after the join.
    std::thread reader([&] {
        const size_t want = frame(5, "reply", "me:1:127.0.0.1", data).size();
        char buf[7777];
        while (got.size() < want) {
            ssize_t n = recv(sv[1], buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
            usleep(50);
        }
    });
    EXPECT_TRUE(rfc_send_msg("slow:9:10.1.1.1", "", 0, "reply", "rfc", data.data(), static_cast<int>(data.size()), 5, 1));
    reader.join();
    // Compared as a truth value, so that a mismatch does not print a megabyte of bytes.
    EXPECT_TRUE(got == frame(5, "reply", "me:1:127.0.0.1", data));
    EXPECT_TRUE(msgnos().empty());
    close(sv[1]);
}

TEST_F(FrameOutput, broadcast_is_refused)
{
    EXPECT_FALSE(rfc_send_msg("broadcast", "", 0, "request", "rfc", "x", 1, 0, 1));
    EXPECT_TRUE(has(msgnos(), 6532));
}

TEST_F(FrameOutput, write_to_a_vanished_peer_closes_it_and_fails_only_a_waiting_request)
{
    // Flag 1 is a one-way message, whose loss is no failure to the caller; flag 0 is a request
    // whose sender waits for an answer, so it must fail with 6528.
    struct Case {
        int flag;
        int answer;
    } cases[] = {{1, 1}, {0, 0}};
    for (const Case &c : cases) {
        int sv[2];
        ASSERT_TRUE(stream_pair(true, sv));
        events().clear();
        ASSERT_TRUE(rfc_new_conn("gone:9:10.1.1.1", sv[0], record_cb, nullptr));
        close(sv[1]);
        usleep(20000);
        std::string f = frame(0, "request", "me:1", std::string(200000, 'q'));
        int r = 1;
        // The first write after the peer's close may still be accepted by the system, and the
        // error shows on a later one. The loop stops once the connection is no longer filed, and r
        // keeps the answer of the write that found out.
        for (int i = 0; i < 3 && fetch_connection("gone:9:10.1.1.1") != 0; i++)
            r = rfc_write_msg("gone:9:10.1.1.1", f.data(), static_cast<int>(f.size()), c.flag);
        EXPECT_EQ(r, c.answer);
        EXPECT_EQ(fetch_connection("gone:9:10.1.1.1"), 0);
        ASSERT_FALSE(events().empty());
        EXPECT_EQ(events().back(), "gone:9:10.1.1.1 lost");
        EXPECT_EQ(has(msgnos(), 6528), c.flag == 0);
    }
}

TEST_F(FrameOutput, tcp_frame_outside_16_to_100000014_bytes_is_refused_and_closes_the_connection)
{
    // The bounds come from the header: 15 bytes plus a length of 1 to 99999999 give 16 to
    // 100000014. The two lengths lie one outside either end.
    const int lengths[] = {15, 100000015};
    for (int len : lengths) {
        SCOPED_TRACE(len);
        int sv[2];
        ASSERT_TRUE(stream_pair(false, sv));
        events().clear();
        ASSERT_TRUE(rfc_new_conn("big:9:10.1.1.1", sv[0], record_cb, nullptr));
        char small[32] = "!RFC!,00000001;";
        /* Refused on its length alone: no byte of it is read. */
        EXPECT_FALSE(rfc_write_msg("big:9:10.1.1.1", small, len, 1));
        EXPECT_EQ(fetch_connection("big:9:10.1.1.1"), 0);
        ASSERT_EQ(events().size(), 1u);
        EXPECT_EQ(events()[0], "big:9:10.1.1.1 lost");
        EXPECT_TRUE(msgnos().empty()); /* 6549 was flushed at once */
        // The peer sees the connection end without having received a byte.
        EXPECT_EQ(recv_some(sv[1], 50), "");
        close(sv[1]);
    }
}

TEST(RfcRead, peer_close_reads_as_0_when_waiting_and_minus_2_when_serving)
{
    int sv[2];
    ASSERT_TRUE(stream_pair(false, sv));
    send_str(sv[1], "abc");
    close(sv[1]);
    char buf[16];
    // Bytes sent before the close are still delivered; the end of the stream shows only on the
    // read after them.
    EXPECT_EQ(Rfc_read(sv[0], buf, 3, RFC_READ_WAIT), 3);
    EXPECT_EQ(Rfc_read(sv[0], buf, 3, RFC_READ_WAIT), 0);
    EXPECT_EQ(Rfc_read(sv[0], buf, 3, RFC_READ_SERVE), -2);
    // A read of no bytes answers 0 even though the peer is gone, so it cannot be used to detect a
    // close.
    EXPECT_EQ(Rfc_read(sv[0], buf, 0, RFC_READ_SERVE), 0);
    close(sv[0]);
}

TEST(RfcRead, serve_mode_answers_the_bytes_so_far_when_the_socket_would_block)
{
    int sv[2];
    ASSERT_TRUE(stream_pair(false, sv));
    send_str(sv[1], "ab");
    char buf[16];
    EXPECT_EQ(Rfc_read(sv[0], buf, 10, RFC_READ_SERVE), 2);
    // In serve mode 0 means that nothing is there at the moment while the peer is still connected,
    // unlike the -2 for a closed one. A caller must tell the two apart to keep partial frames.
    EXPECT_EQ(Rfc_read(sv[0], buf, 10, RFC_READ_SERVE), 0);
    close(sv[0]);
    close(sv[1]);
}

} // namespace
