/* Start-up, listening, connecting and direct calls: one process, and two processes that
 * talk over loopback (one listens and serves through a test exec hook, the other
 * connects and calls). */
#define QVD_SRC "tests/acc/rfcinit_test"
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "acc/rfc_fixture.h"
#include "acc/rfcinit.h"
#include "acc/rfcio.h"
#include "acc/rfcmsg.h"
#include "fresh_process.h"

using namespace rfct;

namespace {

/* A clock that moves 2 s each time it is read, so time-outs run out at once. */
int64_t g_ms = 5000000;
// Gives the value after the step, so the first read is 5002000. Two reads in a row already lie
// further apart than a limit of 1 s.
int64_t moving_clock() { return g_ms += 2000; }

// Each test begins with an empty record of served calls and with exec_hook installed. A test that
// starts the layer several times has to call Rfc_free_all_conns between the starts itself.
class RfcStart : public ::testing::Test {
  protected:
    void SetUp() override
    {
        setenv("QVD_IP_ALT", "127.0.0.1", 1);
        setenv("QVD_IP_IGNORE", "", 1);
        setenv("QVD_HOME", "/nonexistent-qvd-home", 1);
        served() = Served{};
        Rfc_set_exec_func(exec_hook);
    }
    void TearDown() override { Rfc_free_all_conns(); }
};

TEST_F(RfcStart, port_0_finds_one_port_for_tcp_and_udp_and_builds_the_full_address)
{
    ASSERT_TRUE(Rfc_init(0, 0, 4));
    int port = sock2port(Rfc_list_sock);
    EXPECT_GT(port, 0);
    // An address has room for one port only, so the datagram socket must have got the same number
    // as the listening one.
    EXPECT_EQ(sock2port(Rfc_msgsock), port);
    EXPECT_EQ(Rfc_get_addr_port(Rfc_get_self()), port);
    std::string self = Rfc_get_self();
    EXPECT_NE(self.find(":127.0.0.1"), std::string::npos) << self;
    EXPECT_TRUE(rfc_fdset_isset(&Rfc_activemask, Rfc_msgsock));
    EXPECT_FALSE(rfc_fdset_isset(&Rfc_activemask, Rfc_list_sock)); /* not before listening */
    // Datagrams are watched from Rfc_init on; connections only from here, when the listening
    // socket joins the mask.
    ASSERT_TRUE(Rfc_listen(0, record_cb, nullptr));
    EXPECT_TRUE(rfc_fdset_isset(&Rfc_activemask, Rfc_list_sock));
}

int g_sleeps = 0;
// Takes the place of the real sleep and only counts: 30 waits of 10 s would otherwise hold the
// test for five minutes.
void count_sleep(int seconds)
{
    EXPECT_EQ(seconds, 10);
    g_sleeps++;
}

TEST_F(RfcStart, port_in_use_is_retried_every_10_seconds_30_times_then_fails_with_6508)
{
    // Binds with port 0 and asks afterwards which port the system gave; the zeroed address means
    // all local addresses, so that port is taken on loopback as well.
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    getsockname(busy, reinterpret_cast<sockaddr *>(&a), &len);
    rfc_set_sleep_func(count_sleep);
    EXPECT_FALSE(Rfc_init(ntohs(a.sin_port), 0, 4));
    EXPECT_EQ(g_sleeps, 30);
    std::vector<int> m = msgnos();
    EXPECT_TRUE(has(m, 6508));
    EXPECT_FALSE(has(m, 6542)); /* the notice was flushed at once */
    close(busy);
}

/* The address a socket of the layer is bound to. */
in_addr_t bound_ip(int s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    // In network byte order, which is why the callers compare it with htonl values.
    return a.sin_addr.s_addr;
}

TEST_F(RfcStart, listen_ip_keeps_both_sockets_to_one_address_and_a_bad_one_fails_with_6524)
{
    setenv("RFC_LISTEN_IP", "127.0.0.1", 1);
    ASSERT_TRUE(Rfc_init(0, 0, 4)) << ::testing::PrintToString(msgnos());
    EXPECT_EQ(bound_ip(Rfc_list_sock), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(bound_ip(Rfc_msgsock), htonl(INADDR_LOOPBACK));
    Rfc_free_all_conns();
    /* No text is taken for every address. */
    for (const char *bad : {"localhost", "127.0.0", "::1", "127.0.0.1 "}) {
        // Only four plain numbers pass. A host name, the three-part short form that some parsers
        // accept, an IPv6 address and a trailing blank must each be refused.
        setenv("RFC_LISTEN_IP", bad, 1);
        EXPECT_FALSE(Rfc_init(0, 0, 4)) << bad;
        EXPECT_TRUE(has(msgnos(), 6524)) << bad;
        // Needed after a failed start too, so that the next round begins with nothing left over.
        Rfc_free_all_conns();
    }
    /* Unset or empty: every local address. */
    setenv("RFC_LISTEN_IP", "", 1);
    ASSERT_TRUE(Rfc_init(0, 0, 4));
    EXPECT_EQ(bound_ip(Rfc_list_sock), htonl(INADDR_ANY));
    // The fixture does not touch this variable, so it is removed here for the tests that follow.
    unsetenv("RFC_LISTEN_IP");
}

TEST_F(RfcStart, init1_with_an_address_of_another_host_answers_minus_1_with_6524)
{
    // The address does not belong to this host, so no socket can be bound to it. The failure is
    // -1, which counts as true in a plain condition, so callers have to compare.
    EXPECT_EQ(Rfc_init1("far:1200:10.255.255.1", 0, 4), -1);
    EXPECT_TRUE(has(msgnos(), 6524));
}

TEST_F(RfcStart, direct_call_to_self_runs_the_hook_in_process_without_a_frame)
{
    ASSERT_TRUE(Rfc_init(0, 0, 4));
    MTXID ctx = MTX_OPEN();
    char body[] = "0am,f,0,u,";
    char *reply = nullptr;
    int rlen = -1;
    // Taken before the call; an unchanged sequence afterwards shows that no request frame was
    // numbered.
    int seq = rfc_last_sequence();
    ASSERT_TRUE(Rfc_direct(ctx, "self", 0, body, static_cast<int>(strlen(body)), &reply, &rlen));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(std::string(reply, static_cast<size_t>(rlen)), "re:0am,f,0,u,");
    EXPECT_EQ(rfc_last_sequence(), seq);
    char probe[16];
    // MSG_DONTWAIT is needed because nothing is expected: a plain recv on the empty socket would
    // wait for good.
    EXPECT_EQ(recv(Rfc_msgsock, probe, sizeof probe, MSG_DONTWAIT), -1); /* nothing was sent */
    Mtx_close(ctx);
}

TEST_F(RfcStart, one_way_call_answers_at_once_and_its_frame_carries_sequence_0)
{
    ASSERT_TRUE(Rfc_init(0, 0, 4));
    // A bare datagram socket that receives and does not answer, so each call to it ends without a
    // reply.
    int sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(sink, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    getsockname(sink, reinterpret_cast<sockaddr *>(&a), &len);
    std::string to = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    MTXID ctx = MTX_OPEN();
    char body[] = "1ar,m,f,0,u,";
    char *reply = nullptr;
    int rlen = -1;
    // A time-out of -1 marks a call that wants no reply: it comes back with a null reply and
    // length 0 instead of waiting.
    ASSERT_TRUE(Rfc_direct(ctx, to.c_str(), -1, body, 12, &reply, &rlen));
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(rlen, 0);
    EXPECT_EQ(recv_some(sink), frame(0, "request", Rfc_get_self(), body));
    /* A positive time-out that runs out answers 1 with no reply. */
    Rfc_set_clock(moving_clock);
    // With a limit of 1 s and a clock that gains 2 s a reading, the wait is over at once. The
    // answer is still true, so a caller must test reply for null before using it.
    ASSERT_TRUE(Rfc_direct(ctx, to.c_str(), 1, body, 12, &reply, &rlen));
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(rlen, 0);
    EXPECT_EQ(rfc_count_replies(to.c_str(), rfc_last_sequence()), 0); /* the slot is gone */
    Mtx_close(ctx);
    close(sink);
}

TEST_F(RfcStart, socket_of_the_engine_start_daemon_is_adopted_when_listening)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Set before the layer starts, as Rfc_listen is the step that takes the socket over.
    Rfc_set_daemon_port(sv[0]);
    ASSERT_TRUE(Rfc_init(0, 0, 4));
    const std::string client = "client:4711:127.0.0.1";
    char ann[64];
    snprintf(ann, sizeof ann, "!RFC_ADDRESS!%08d;%s", static_cast<int>(client.size()), client.c_str());
    send_str(sv[1], ann); /* the client's announcement is waiting when the engine reads */
    // Emptied so that the single event counted below comes from Rfc_listen.
    events().clear();
    ASSERT_TRUE(Rfc_listen(0, record_cb, nullptr));
    char own[600];
    snprintf(own, sizeof own, "!RFC_ADDRESS!%08d;%s", static_cast<int>(strlen(Rfc_get_self())), Rfc_get_self());
    // The daemon's side first gets the finish message, then the engine's own address on the same
    // stream.
    EXPECT_EQ(recv_some(sv[1]), std::string("!WEBUIE!00000008!FINISH!") + own);
    EXPECT_TRUE(Rfc_connected(client.c_str()));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0], client + " connected");
    close(sv[1]);
}

/* --- two processes ------------------------------------------------------------------ */

/* What the serving child saw, as bits of its exit status. */
enum { SAW_TWO_WAY = 1, SAW_ONE_WAY = 2, SAW_UDP = 4, CALLER_OK = 8, SAW_CONNECTED = 16 };
// The bits add up to 31 at most, which fits an exit status and stays clear of 100 and 101, the
// codes for a failed start.
int g_saw = 0;
// The address the parent announced when it connected; empty until then.
std::string g_parent;
bool g_stop = false;

int child_hook(MTXID ctx, char *body, int len, char **reply, int *rlen)
{
    std::string b(body, static_cast<size_t>(len));
    if (b == "twoway")
        g_saw |= SAW_TWO_WAY;
    if (b == "oneway")
        g_saw |= SAW_ONE_WAY;
    if (b == "udp")
        g_saw |= SAW_UDP;
    if (b == "stop")
        g_stop = true;
    // The datagram call arrives before the parent has connected, so it cannot set this bit; the
    // calls over the connection do.
    if (!g_parent.empty() && Rfc_addrs_equal(Rfc_get_caller(), g_parent.c_str()))
        g_saw |= CALLER_OK;
    std::string r = "re:" + b;
    *reply = static_cast<char *>(Mtx_alloc(ctx, r.size() + 1));
    // The reply is copied into memory from ctx because r ends with this function. The NUL is
    // copied as well but left out of the length.
    memcpy(*reply, r.c_str(), r.size() + 1);
    *rlen = static_cast<int>(r.size());
    return 1;
}

int child_cb(void *, const char *address, const char *event)
{
    if (strcmp(event, "connected") == 0) {
        g_saw |= SAW_CONNECTED;
        g_parent = address;
    }
    return 1;
}

// Leaves by _exit on each path, so the child does not return into the test runner or flush output
// buffers copied from the parent.
[[noreturn]] void serve_child(int to_parent)
{
    if (!Rfc_init(0, 0, 8) || !Rfc_listen(0, child_cb, nullptr))
        _exit(100);
    // Replaces the hook inherited through fork, and does so before the address is written: the
    // parent cannot call until it has read that address.
    Rfc_set_exec_func(child_hook);
    std::string self = Rfc_get_self();
    self.push_back('\n');
    if (write(to_parent, self.data(), self.size()) != static_cast<ssize_t>(self.size()))
        _exit(101);
    // Bounded at 400 rounds with a pause of 10 ms each, so the child ends even if the stop call is
    // lost; the missing bits then show in its status.
    for (int i = 0; i < 400 && !g_stop; i++)
        Rfc_event_wait(nullptr, 0, -1), usleep(10000);
    _exit(g_saw);
}

TEST_F(RfcStart, two_processes_connect_announce_call_both_ways_ping_and_use_udp)
{
    QVD_FRESH_PROCESS(); /* the serving child starts the layer, which a process starts once */
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Forked before this process starts the layer, so the two share none of its sockets.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(p[0]);
        serve_child(p[1]);
    }
    // With this copy open, the read below would not see end of file if the child failed before
    // writing.
    close(p[1]);
    char buf[600] = "";
    std::string peer;
    pollfd pf{p[0], POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 10000), 1);
    ssize_t n = read(p[0], buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    peer.assign(buf, static_cast<size_t>(n));
    peer.erase(peer.find('\n'));
    close(p[0]);

    ASSERT_TRUE(Rfc_init(0, 0, 8));
    MTXID ctx = MTX_OPEN();
    char *reply = nullptr;
    int rlen = 0;
    // Arrays, because Rfc_direct takes a writable body; the lengths passed leave out the
    // terminator.
    char two[] = "twoway", one[] = "oneway", udp[] = "udp", stop[] = "stop";
    /* Before any connection the peer is called by datagram, and answers to the
     * datagram's source. */
    ASSERT_TRUE(Rfc_direct(ctx, peer.c_str(), 10, udp, 3, &reply, &rlen)) << ::testing::PrintToString(msgnos());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(std::string(reply, static_cast<size_t>(rlen)), "re:udp");
    ASSERT_TRUE(Rfc_connect(peer.c_str(), record_cb, nullptr));
    ASSERT_TRUE(Rfc_direct(ctx, peer.c_str(), 10, two, 6, &reply, &rlen)) << ::testing::PrintToString(msgnos());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(std::string(reply, static_cast<size_t>(rlen)), "re:twoway");
    ASSERT_TRUE(Rfc_direct(ctx, peer.c_str(), -1, one, 6, &reply, &rlen));
    EXPECT_EQ(reply, nullptr);
    // The ping has no bit in the child's status; only the sending is checked.
    EXPECT_TRUE(rfc_send_msg(peer.c_str(), "", 0, "ping", "rfc", nullptr, 0, 0, 1));
    // Sent last on the same connection, so the child has read the one-way call and the ping before
    // it stops.
    ASSERT_TRUE(Rfc_direct(ctx, peer.c_str(), -1, stop, 4, &reply, &rlen));
    Mtx_close(ctx);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Compared as a whole, 31, so a single missing bit fails the test, and so do the start-up
    // codes.
    EXPECT_EQ(WEXITSTATUS(status), SAW_TWO_WAY | SAW_ONE_WAY | SAW_UDP | CALLER_OK | SAW_CONNECTED);
    EXPECT_TRUE(msgnos().empty());
}

} // namespace
