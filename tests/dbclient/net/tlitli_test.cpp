// The TLI transport over the TLI stand-in: "tlitcp" against a listener of its own (data
// both ways, a refused port, the peer's release, save and restore of the state), and
// "tlispx", whose listener advertises its service name and whose client finds it by
// that name; the type byte on the wire; a withdrawn service is not found.
#include "net/tlitli.h"

#include "base/tcb.h"
#include "net/sap.h"
#include "peers/soc_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Holds one association and the control block that the transport calls take; ctl.ascid links the
// two. The destructor disconnects what is still connected before it frees the association, which
// the disconnect needs. Must not be copied, since two destructors would free the same a.
struct Assoc {
    Assocctl *a = nullptr;
    ASF_Ctl ctl{};
    explicit Assoc(int kind = ASF_KIND_REQ)
    {
        ctl.flags = 1;
        ctl.timeout = -1;
        a = alCSalloc(&ctl, kind, nullptr);
        ctl.ascid = a;
    }
    ~Assoc()
    {
        if (a->tlcs != nullptr)
            tlDiscon(&ctl, TLD_NOW);
        alCSfree(a);
    }
    int connect(const std::string &text, int timeout = 2000)
    {
        // The request holds a plain char pointer, so the const text is copied into a writable
        // string that lives until tlConnect returns.
        std::string t = text;
        tlConnReq req{{1, t.data()}, 1, 0};
        // Stays in ctl for later calls on this association until another value is set.
        ctl.timeout = timeout;
        return tlConnect(&ctl, &req);
    }
    int listen(const std::string &text)
    {
        std::string t = text;
        tlConnReq req{{1, t.data()}, 0, 0};
        return tlListen(&ctl, &req, 0);
    }
    tlnetcb *nb() { return a->netcb; }
    int fd() { return static_cast<tlistate *>(a->netcb->state)->fd; }
};

rscbufctl caller_record(unsigned char *data, size_t n)
{
    // The record points into the caller's bytes and copies nothing, so data must outlive it. buff
    // and p start at the same place, and both sizes are the full n.
    rscbufctl r{};
    r.type = RSCBUF_CALLER;
    r.buff = r.p = data;
    r.lbuff = r.size = int32_t(n);
    return r;
}

int send_msg(Assoc &as, const std::string &s)
{
    std::vector<unsigned char> d(s.begin(), s.end());
    rscbufctl r = caller_record(d.data(), d.size());
    return tlSend(&as.ctl, &r) == 0 ? 0 : as.ctl.asfcode;
}

/* One receive: the data the record then describes. */
std::string recv_msg(Assoc &as, int *code = nullptr)
{
    std::vector<unsigned char> d(8192);
    rscbufctl r = caller_record(d.data(), d.size());
    // tlRecv gets the address of this pointer and may change it, so the data is read through place
    // and not through r.
    rscbufctl *place = &r;
    as.ctl.timeout = 2000;
    int rc = tlRecv(&as.ctl, &place);
    // A failure gives an empty string, so a caller that must tell it from an empty message has to
    // pass code.
    if (code)
        *code = rc == 0 ? 0 : as.ctl.asfcode;
    if (rc != 0)
        return {};
    return std::string(reinterpret_cast<char *>(place->p), size_t(place->size));
}

TEST(TliTcp, connects_accepts_and_carries_data_both_ways)
{
    Assoc listener(3);
    int port = soc_peer::free_port();
    ASSERT_EQ(listener.listen("*|" + std::to_string(port) + "|tlitcp"), 0) << listener.ctl.asfcode;
    EXPECT_NE(listener.nb()->flags & TLN_LISTENING, 0u);
    Assoc client;
    // The client connects before anything accepts, and in the same thread, so the connect has to
    // finish while the connection still waits at the listener.
    ASSERT_EQ(client.connect("127.0.0.1|" + std::to_string(port) + "|tlitcp"), 0)
        << client.ctl.asfcode << " " << client.ctl.oserr;
    EXPECT_EQ(client.nb()->pipeflags & 0x3, 0x3);
    Assoc accepted(2);
    tlAcceptReq req{nullptr, 0, 0};
    ASSERT_EQ(tlAccept(&listener.ctl, accepted.a, &req), 0) << listener.ctl.asfcode;
    ASSERT_NE(req.peer, nullptr);
    std::string peer = req.peer->text;
    EXPECT_EQ(peer.substr(peer.size() - 7), "|tlitcp") << peer;
    // The text is reached through the peer record, so it is freed first.
    meFree(nullptr, req.peer->text);
    meFree(nullptr, req.peer);
    EXPECT_NE(accepted.nb()->flags & TLN_ACCEPTED, 0u);

    ASSERT_EQ(send_msg(client, "hello"), 0);
    EXPECT_EQ(recv_msg(accepted), "hello");
    ASSERT_EQ(send_msg(accepted, "world!"), 0);
    EXPECT_EQ(recv_msg(client), "world!");
    // Nothing waiting and no wait: result code 6.
    client.ctl.timeout = 0;
    std::vector<unsigned char> d(16);
    rscbufctl r = caller_record(d.data(), d.size());
    rscbufctl *place = &r;
    EXPECT_EQ(tlRecv(&client.ctl, &place), -1);
    EXPECT_EQ(client.ctl.asfcode, ASF_AGAIN);
    // An orderly disconnect reaches the peer as -25582.
    client.ctl.timeout = 500;
    ASSERT_EQ(tlDiscon(&client.ctl, 0), 0);
    int code = 0;
    recv_msg(accepted, &code);
    EXPECT_EQ(code, TLIE_CLOSED);
    // A null request with 1 as the last argument stops the listening that Assoc::listen starts
    // with 0.
    EXPECT_EQ(tlListen(&listener.ctl, nullptr, 1), 0);
}

TEST(TliTcp, a_refused_ipv4_port_fails_at_once_with_908)
{
    // The port is only asked for and no listener is opened on it, so the system refuses the
    // connection.
    int port = soc_peer::free_port();
    Assoc client;
    EXPECT_EQ(client.connect("127.0.0.1|" + std::to_string(port) + "|tlitcp"), -1);
    EXPECT_EQ(client.ctl.asfcode, TLIE_UNREACHABLE);
    EXPECT_EQ(client.ctl.oserr, ECONNREFUSED);
}

TEST(TliTcp, a_saved_connection_is_restored_in_another_association)
{
    Assoc listener(3);
    int port = soc_peer::free_port();
    ASSERT_EQ(listener.listen("*|" + std::to_string(port) + "|tlitcp"), 0);
    // Stands outside the inner scope because these bytes are all that carries the connection from
    // the first association to the second. accepted stands there too, as it is the peer of both.
    alignas(8) uint8_t area_bytes[160];
    int fd;
    Assoc accepted(2);
    {
        Assoc as;
        ASSERT_EQ(as.connect("127.0.0.1|" + std::to_string(port) + "|tlitcp"), 0);
        tlAcceptReq req{nullptr, 0, 0};
        ASSERT_EQ(tlAccept(&listener.ctl, accepted.a, &req), 0);
        meFree(nullptr, req.peer->text);
        meFree(nullptr, req.peer);
        fd = as.fd();
        OpBuf *area = opInit(0, 0, area_bytes, sizeof area_bytes);
        ASSERT_EQ(tlSave(&as.ctl, area), 0);
        EXPECT_EQ(area->used, TL_SAVEREC + TLI_SAVESIZE);
        opTerm(area);
        ASSERT_EQ(tlDiscon(&as.ctl, 0), 0); /* saved: the descriptor stays open */
        // F_GETFD fails on a closed descriptor, so this shows that it survived the disconnect. It
        // must also survive the destruction of as, since the restore expects the same number.
        EXPECT_NE(fcntl(fd, F_GETFD), -1);
    }
    Assoc again;
    OpBuf *area = opInit(0, 0, area_bytes, sizeof area_bytes);
    ASSERT_EQ(tlRestore(&again.ctl, area), 0) << again.ctl.asfcode;
    opTerm(area);
    EXPECT_EQ(again.fd(), fd);
    auto *st = static_cast<tlistate *>(again.nb()->state);
    EXPECT_EQ(st->info.servtype, T_COTS_ORD);
    EXPECT_NE(again.nb()->flags & TLN_URGARMED, 0u) << "the input signal is armed on restore";
    ASSERT_EQ(send_msg(again, "ok"), 0);
    EXPECT_EQ(recv_msg(accepted), "ok");
    // An abortive disconnect arriving raises the signal: the handler leaves "K" in the
    // expedited-receive record.
    ASSERT_EQ(t_snddis(accepted.fd(), nullptr), 0);
    rscbufctl *x = nullptr;
    // The signal arrives at a time the test does not control, so it looks up to 200 times, 5 ms
    // apart, about one second in all.
    for (int i = 0; i < 200; ++i) {
        usleep(5000);
        if (bufGet(again.a, BUF_RECV | BUF_EXPT, &x) == 0) {
            if (x->size == 1 && x->p[0] == 'K')
                break;
            // A record without the "K" goes back and x is cleared, so that after the loop a
            // non-null x can only be the record looked for.
            bufReg(again.a, BUF_RECV | BUF_EXPT, x);
            x = nullptr;
        }
    }
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->p[0], 'K');
    bufReg(again.a, BUF_RECV | BUF_EXPT, x);
}

// Gives each test a fresh directory for advertised names, so that a service left by one test is
// not found in another.
class TliSpx : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/tlispx_test_XXXXXX";
        // mkdtemp writes the name it made into tmpl, which is why this is an array and not a
        // pointer to a literal.
        dir = mkdtemp(tmpl);
        setenv("QVD_IPX_SAPDIR", dir.c_str(), 1);
        sap_set_probe_limit(300);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(TliSpx, client_finds_the_listener_by_its_advertised_name_and_frames_messages)
{
    Assoc listener(3);
    ASSERT_EQ(listener.listen("localhost|tsrspx|tlispx"), 0) << listener.ctl.asfcode;
    Assoc client;
    ASSERT_EQ(client.connect("localhost|tsrspx|tlispx"), 0) << client.ctl.asfcode;
    Assoc accepted(2);
    tlAcceptReq req{nullptr, 0, 0};
    ASSERT_EQ(tlAccept(&listener.ctl, accepted.a, &req), 0) << listener.ctl.asfcode;
    std::string peer = req.peer->text;
    EXPECT_EQ(peer.rfind("<UNKNOWN-HOST>0000007f-00007f000001|", 0), 0u) << peer;
    EXPECT_EQ(peer.substr(peer.size() - 7), "|tlispx");
    meFree(nullptr, req.peer->text);
    meFree(nullptr, req.peer);

    // Five bytes go as six on the wire, "N" first; the receiver gets the five.
    ASSERT_EQ(send_msg(client, "abcde"), 0);
    char raw[16];
    int fl;
    // t_rcv reads the descriptor directly and not through tlRecv, so the type byte is still in the
    // data. poll waits for the bytes first.
    pollfd p{accepted.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_EQ(t_rcv(accepted.fd(), raw, sizeof raw, &fl), 6);
    EXPECT_EQ(std::string(raw, 6), "Nabcde");
    ASSERT_EQ(send_msg(client, "fghij"), 0);
    EXPECT_EQ(recv_msg(accepted), "fghij");
    // A peer that sends no type byte first turns the framing off.
    ASSERT_EQ(t_snd(accepted.fd(), "xyz", 3, 0), 3);
    EXPECT_EQ(recv_msg(client), "xyz");
    EXPECT_EQ(static_cast<tlistate *>(client.nb()->state)->framing, 0);

    // Withdrawn when the listener stops: the name is no longer found.
    EXPECT_EQ(tlListen(&listener.ctl, nullptr, 1), 0);
    Assoc late;
    EXPECT_EQ(late.connect("localhost|tsrspx|tlispx"), -1);
    EXPECT_EQ(late.ctl.asfcode, TLIE_UNREACHABLE);
}

TEST_F(TliSpx, connection_texts_without_a_usable_service_field_are_refused)
{
    // An empty host and a service name of 49 characters are faults of the text and give
    // TLE_NOTLOCAL. A well-formed name that nobody advertises gets as far as the lookup and gives
    // TLIE_UNREACHABLE.
    struct Case {
        const char *text;
        int code;
    } cases[] = {
        {"|svc|tlispx", TLE_NOTLOCAL},
        {"localhost|nobody_has_this|tlispx", TLIE_UNREACHABLE},
        {"localhost|0123456789012345678901234567890123456789012345678|tlispx", TLE_NOTLOCAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Assoc client;
        EXPECT_EQ(client.connect(c.text), -1);
        EXPECT_EQ(client.ctl.asfcode, c.code);
    }
}

} // namespace
