// The socket transport against a loopback peer: sizes from 1 byte to 1 MB, a peer that
// reads one byte at a time, one that never answers, closes or resets, a refused port,
// urgent data both ways, the server half, disconnect reasons, save and restore.
#include "net/soctcp.h"

#include "base/tcb.h"
#include "net/oshost.h"
#include "net/tcpaddr.h"
#include "peers/soc_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using soc_peer::Mode;
using soc_peer::Peer;

// One association with the control block its calls go through. The two are tied together: the
// block is passed to the allocation and then holds the association in ascid. A test that needs a
// peer declares it first, so the association is disconnected before the peer object goes away.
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
        // The disconnect must come before the free, because ctl.ascid still names the association
        // while tlDiscon runs. Without a tlcs there is nothing to disconnect.
        if (a->tlcs != nullptr)
            tlDiscon(&ctl, TLD_NOW);
        alCSfree(a);
    }
    int connect(const std::string &text, int timeout = 2000)
    {
        // The request takes a writable pointer, so it gets a copy of the address text, which lives
        // only until this call returns. The time-out stays in ctl afterwards and also applies to
        // the sends and receives that follow, until a test changes it.
        std::string t = text;
        tlConnReq req{{1, t.data()}, 1, 0};
        ctl.timeout = timeout;
        return tlConnect(&ctl, &req);
    }
    tlnetcb *nb() { return a->netcb; }
    // Usable only while the transport state exists; a disconnect can leave state null, so tests
    // that need the descriptor later read it first.
    int fd() { return static_cast<socstate *>(a->netcb->state)->fd; }
};

/* A record of the caller's own over a byte range. */
rscbufctl caller_record(unsigned char *data, size_t n)
{
    rscbufctl r{};
    r.type = RSCBUF_CALLER;
    // buff stays at the start of the range, while p and size describe what is still to be handled.
    // A partial send moves p forward and lowers size by the same amount.
    r.buff = r.p = data;
    r.lbuff = r.size = int32_t(n);
    return r;
}

/* Sends everything, repeating while the transport asks for it. */
int send_all(Assoc &as, unsigned char *data, size_t n)
{
    // The record is made once, outside the loop, because after ASF_AGAIN it already points at the
    // unsent rest. Building it anew for each try would send the first bytes again. The result is
    // 0, the failing code, or -1 when the tries run out.
    rscbufctl r = caller_record(data, n);
    for (int i = 0; i < 100000; ++i) {
        if (tlSend(&as.ctl, &r) == 0)
            return 0;
        if (as.ctl.asfcode != ASF_AGAIN)
            return as.ctl.asfcode;
    }
    return -1;
}

/* Receives exactly n bytes into out. */
int recv_all(Assoc &as, std::vector<unsigned char> &out, size_t n)
{
    out.assign(n, 0);
    size_t got = 0;
    while (got < n) {
        // One receive may bring fewer bytes than asked for, so each round offers just the room
        // that is left and adds what came back in size. If 4096 of 4097 bytes arrive first, the
        // next record covers one byte. A time-out is not retried here; its code is returned.
        rscbufctl r = caller_record(out.data() + got, n - got);
        rscbufctl *place = &r;
        if (tlRecv(&as.ctl, &place) != 0)
            return as.ctl.asfcode;
        got += size_t(r.size);
    }
    return 0;
}

TEST(SocTcp, buffers_from_one_byte_to_a_megabyte_go_and_come_back)
{
    // The sizes sit just below, at and just above 4096, then go on to 65536 and 1048576, so that
    // both single and repeated transfers are run.
    for (size_t n : {size_t(1), size_t(4095), size_t(4096), size_t(4097), size_t(65536),
                     size_t(1) << 20}) {
        SCOPED_TRACE(n);
        Peer peer(Mode::Echo);
        Assoc as;
        ASSERT_EQ(as.connect(peer.text()), 0) << as.ctl.asfcode;
        EXPECT_EQ(as.nb()->bufsize, TL_DEFBUF);
        EXPECT_EQ(as.nb()->sockopts, uint32_t(TLO_KEEPALIVE | TLO_LINGER | TLO_NODELAY));
        EXPECT_EQ(as.nb()->flags & TLN_NODELAY, 0u); /* blocking once connected */
        std::vector<unsigned char> data(n + 4);
        // The echo peer is told the size by four bytes in front, high byte first: 65536 is sent as
        // 0, 1, 0, 0. Only the n bytes after this prefix come back, which is why the comparison
        // starts at offset 4.
        data[0] = uint8_t(n >> 24), data[1] = uint8_t(n >> 16), data[2] = uint8_t(n >> 8),
        data[3] = uint8_t(n);
        for (size_t i = 0; i < n; ++i)
            data[i + 4] = uint8_t(i * 7 + 3);
        ASSERT_EQ(send_all(as, data.data(), data.size()), 0);
        std::vector<unsigned char> back;
        ASSERT_EQ(recv_all(as, back, n), 0);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 4));
    }
}

TEST(SocTcp, the_association_buffers_are_used_when_the_caller_gives_none)
{
    Peer peer(Mode::Echo);
    Assoc as;
    ASSERT_EQ(as.connect(peer.text()), 0);
    rscbufctl *b = nullptr;
    // The record is taken from its slot, filled by the caller and handed to tlSend, which puts it
    // back by itself. On its return p is at its starting offset again, ready for the next message.
    ASSERT_EQ(bufGet(as.a, BUF_SEND | BUF_NORMAL, &b), 0);
    const unsigned char msg[] = {0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'};
    memcpy(b->p, msg, sizeof msg);
    b->size = sizeof msg;
    ASSERT_EQ(tlSend(&as.ctl, b), 0);
    rscbufctl *again = nullptr;
    ASSERT_EQ(bufGet(as.a, BUF_SEND | BUF_NORMAL | BUF_PEEK, &again), 0); /* back in its slot */
    EXPECT_EQ(again, b);
    EXPECT_EQ(b->p, b->buff + b->p_offset);
    // A null record asks tlRecv for the association's own buffer. Unlike the send record, it stays
    // with the caller after the call and has to be given back with bufReg.
    rscbufctl *r = nullptr;
    ASSERT_EQ(tlRecv(&as.ctl, &r), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r->p), size_t(r->size)), "hello");
    EXPECT_EQ(bufReg(as.a, BUF_RECV | BUF_NORMAL, r), 0);
}

TEST(SocTcp, a_peer_reading_one_byte_at_a_time_gets_every_byte_in_order)
{
    Peer peer(Mode::Trickle);
    Assoc as;
    ASSERT_EQ(as.connect(peer.text(), 3000), 0);
    /* Small socket buffers, so that sends go out in parts and repeat. */
    int small = 4096;
    setsockopt(as.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<unsigned char> data(200000);
    // 251 does not divide the powers of two used as buffer sizes: 4096 leaves a remainder of 80. A
    // lost or swapped block of 4096 bytes therefore shifts the pattern and makes the comparison
    // fail.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i % 251);
    ASSERT_EQ(send_all(as, data.data(), data.size()), 0);
    // A send that returned 0 has only handed its bytes over; with a slow reader some may still be
    // queued here. The disconnect must let them go out, or the peer would end with fewer than
    // 200000 bytes. What it received is compared only after wait_done reports that it has
    // finished.
    ASSERT_EQ(tlDiscon(&as.ctl, 0), 0);
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.received, data);
}

TEST(SocTcp, a_silent_peer_gives_result_code_6_on_receive_and_on_a_full_send)
{
    Peer peer(Mode::Silent);
    Assoc as;
    ASSERT_EQ(as.connect(peer.text()), 0);
    // Both a call that does not wait and one that waits a while must end in the same code, leave
    // the caller's pointer null and return the slot's record. The case 0 runs first, and its
    // effect on the connection's mode is checked after the loop.
    for (int timeout : {0, 150}) {
        as.ctl.timeout = timeout;
        rscbufctl *r = nullptr;
        EXPECT_EQ(tlRecv(&as.ctl, &r), -1);
        EXPECT_EQ(as.ctl.asfcode, ASF_AGAIN) << timeout;
        EXPECT_EQ(r, nullptr);
        rscbufctl *back = nullptr; /* the slot's record went back */
        EXPECT_EQ(bufGet(as.a, BUF_RECV | BUF_NORMAL | BUF_PEEK, &back), 0);
    }
    EXPECT_NE(as.nb()->flags & TLN_NODELAY, 0u); /* time-out 0 left no-delay mode on */
    // Sixteen megabytes are meant to be more than the socket buffers take from a peer that reads
    // nothing, so a send without waiting stops partway. The record then tells how far it got: size
    // is the unsent rest, and p lies the sent amount past the start.
    std::vector<unsigned char> big(16u << 20, 'x');
    rscbufctl b = caller_record(big.data(), big.size());
    as.ctl.timeout = 0;
    EXPECT_EQ(tlSend(&as.ctl, &b), -1);
    EXPECT_EQ(as.ctl.asfcode, ASF_AGAIN);
    EXPECT_GT(b.size, 0);
    EXPECT_LT(size_t(b.size), big.size());
    EXPECT_EQ(b.p, big.data() + (big.size() - size_t(b.size)));
    // The time-out is set back before the association's destructor disconnects with the same
    // control block.
    as.ctl.timeout = -1;
    peer.stop(); /* the unread data must not hold the close */
}

TEST(SocTcp, a_peer_that_closes_or_resets_gives_25582)
{
    struct Case {
        Mode mode;
        int oserr;
    } cases[] = {{Mode::Close, 0}, {Mode::Reset, ECONNRESET}};
    EXPECT_EQ(ECONNRESET, 104); /* the system's value, not another platform's */
    for (const Case &c : cases) {
        Peer peer(c.mode);
        Assoc as;
        ASSERT_EQ(as.connect(peer.text()), 0);
        unsigned char go = 'g';
        ASSERT_EQ(send_all(as, &go, 1), 0);
        ASSERT_TRUE(peer.wait_done());
        // The peer being done does not mean that its close or reset has been handled on this side
        // yet; the 20 ms give it time to arrive before the receive.
        usleep(20000);
        std::vector<unsigned char> buf(16, 0xee);
        rscbufctl r = caller_record(buf.data(), buf.size());
        rscbufctl *place = &r;
        EXPECT_EQ(tlRecv(&as.ctl, &place), -1);
        // Both endings give the same transport code, and oserr tells them apart: 0 for an orderly
        // end of the stream, ECONNRESET for a reset. The record comes back empty with p at its
        // start, so a caller that looks only at size sees no data.
        EXPECT_EQ(as.ctl.asfcode, SOCE_CLOSED);
        EXPECT_EQ(as.ctl.oserr, c.oserr);
        EXPECT_EQ(r.size, 0);
        EXPECT_EQ(r.p, r.buff);
    }
}

TEST(SocTcp, a_refused_port_fails_at_once_with_908)
{
    int port = soc_peer::free_port();
    ASSERT_GT(port, 0);
    for (const char *host : {"127.0.0.1", "::1", "localhost"}) {
        Assoc as;
        EXPECT_EQ(as.connect(std::string(host) + "|" + std::to_string(port) + "|soctcp"), -1);
        EXPECT_EQ(as.ctl.asfcode, SOCE_UNREACHABLE) << host;
        EXPECT_EQ(as.ctl.oserr, ECONNREFUSED) << host;
        // A failed connect still leaves a tlcs behind, in the failed state, so the destructor goes
        // through tlDiscon here as well.
        EXPECT_EQ(as.a->tlcs->state, TLS_FAILED);
    }
    Assoc as;
    // The text has only host and port; without the third field the connect ends in its own code
    // instead of trying some default protocol.
    EXPECT_EQ(as.connect("127.0.0.1|" + std::to_string(port)), -1); /* no protocol field */
    EXPECT_EQ(as.ctl.asfcode, TLE_NOPROTO);
}

/* The second connect attempt, with the host's IPv4 address, is made only for an address
 * that IPv6 alone can reach; the TLI transport asks the same question. */
TEST(SocTcp, only_an_address_that_is_not_ipv4_in_disguise_earns_a_second_attempt)
{
    struct Case {
        const char *what;
        uint16_t family;
        std::vector<uint8_t> addr;
        int v4_only;
    };
    const std::vector<uint8_t> z12(12, 0);
    auto v6 = [&](std::vector<uint8_t> head, std::vector<uint8_t> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const Case cases[] = {
        {"IPv4", TQZ_AF_INET, {127, 0, 0, 1}, 1},
        {"IPv4-mapped", TQZ_AF_INET6, v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, {10, 1, 2, 3}), 1},
        {"IPv4-compatible", TQZ_AF_INET6, v6(z12, {10, 1, 2, 3}), 1},
        {"loopback ::1", TQZ_AF_INET6, v6(z12, {0, 0, 0, 1}), 0},
        {"unspecified ::", TQZ_AF_INET6, v6(z12, {0, 0, 0, 0}), 0},
        {"global 2001:db8::1", TQZ_AF_INET6, v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1}), 0},
    };
    for (const Case &c : cases) {
        tladdr a{};
        a.u.in.family = c.family;
        // Copies 4 or 16 bytes, depending on the family; the rest of the address stays zero from
        // the initialisation.
        memcpy(a.u.in.addr, c.addr.data(), c.addr.size());
        EXPECT_EQ(soc_v4_only(&a), c.v4_only) << c.what;
    }
}

TEST(SocTcp, urgent_data_fills_the_expedited_receive_both_ways)
{
    Peer peer(Mode::Urgent);
    Assoc as;
    ASSERT_EQ(as.connect(peer.text()), 0);
    // The kernel sends SIGURG to the owner set on the socket. Reading the owner back proves that
    // this process is the one that will be told, which has to be arranged before the peer is
    // prompted to send.
    ASSERT_EQ(soctcp_siginit(as.a, as.nb()), 0);
    EXPECT_EQ(fcntl(as.fd(), F_GETOWN), getpid());
    unsigned char go = 'g';
    ASSERT_EQ(send_all(as, &go, 1), 0);
    // Waits at most about five seconds in steps of 10 ms. A signal may cut a sleep short, which
    // does no harm because the flag is looked at again each time.
    for (int i = 0; i < 500 && !soctcp_urgent_pending(); ++i)
        usleep(10000);
    ASSERT_TRUE(soctcp_urgent_pending());
    rscbufctl *x = nullptr;
    ASSERT_EQ(tlRcvexpt(&as.ctl, &x), 0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->size, 1);
    EXPECT_EQ(x->p[0], 'X');
    EXPECT_EQ(as.a->status[1], 'X'); /* the record's byte is the association's status byte */
    EXPECT_EQ(as.a->tlcs->nrcvexpt, 1);
    // The expedited record has to be given back here, because the first tlRcvexpt at the end of
    // this test needs it in its slot.
    EXPECT_EQ(bufReg(as.a, BUF_RECV | BUF_EXPT, x), 0);

    rscbufctl *o = nullptr;
    ASSERT_EQ(bufGet(as.a, BUF_SEND | BUF_EXPT, &o), 0);
    o->p[0] = 'Q';
    o->size = 1;
    ASSERT_EQ(tlSndexpt(&as.ctl, o), 0);
    rscbufctl *back = nullptr;
    EXPECT_EQ(bufGet(as.a, BUF_SEND | BUF_EXPT | BUF_PEEK, &back), 0);
    // oob_in is negative until the peer has seen the urgent byte, so the loop ends early on
    // arrival and otherwise gives up after about five seconds.
    for (int i = 0; i < 500 && peer.oob_in < 0; ++i)
        usleep(10000);
    EXPECT_EQ(peer.oob_in, 'Q');

    /* Without urgent data the expedited record is still handed out; when it is out,
     * there is nothing to receive. */
    rscbufctl *first = nullptr, *second = nullptr;
    ASSERT_EQ(tlRcvexpt(&as.ctl, &first), 0);
    EXPECT_EQ(tlRcvexpt(&as.ctl, &second), -1);
    EXPECT_EQ(as.ctl.asfcode, SOCE_NOEXPT);
    bufReg(as.a, BUF_RECV | BUF_EXPT, first);
}

/* The listening and accepting half, against this transport's own client. */
struct Server {
    Assoc listener{3};
    int port = soc_peer::free_port();
    // Listens on the port drawn when the object was made, with * as the host unless one is given.
    // The port is a plain member, so a test can overwrite it before this call to provoke a clash.
    int listen(const char *host = "*")
    {
        std::string t = std::string(host) + "|" + std::to_string(port) + "|soctcp";
        tlConnReq req{{1, t.data()}, 0, 0};
        return tlListen(&listener.ctl, &req, 0);
    }
};

TEST(SocTcp, a_listener_accepts_and_names_its_peer)
{
    Server srv;
    ASSERT_EQ(srv.listen(), 0) << srv.listener.ctl.asfcode;
    EXPECT_NE(srv.listener.nb()->flags & TLN_LISTENING, 0u);
    EXPECT_EQ(static_cast<socstate *>(srv.listener.nb()->state)->opts, 13);
    // This attribute fills two descriptors, and for the socket transport both are the same one.
    // Starting from -1 shows that they were really written.
    int fds[2] = {-1, -1};
    tlAttrReq attr{7, fds};
    EXPECT_EQ(tlAttrib(&srv.listener.ctl, &attr), 0);
    EXPECT_EQ(fds[0], fds[1]);
    EXPECT_GE(fds[0], 0);

    Assoc client;
    // The connect can finish before anything calls accept, because the kernel completes it in the
    // listening socket's queue. That lets one thread play both sides.
    ASSERT_EQ(client.connect("127.0.0.1|" + std::to_string(srv.port) + "|soctcp"), 0);
    Assoc accepted(2);
    tlAcceptReq req{nullptr, 0, 0};
    ASSERT_EQ(tlAccept(&srv.listener.ctl, accepted.a, &req), 0) << srv.listener.ctl.asfcode;
    ASSERT_NE(req.peer, nullptr);
    EXPECT_EQ(req.peer->kind, TCPA_KIND_NAME);
    std::string peer_text = req.peer->text;
    // The peer is reported by name, so the text must begin with localhost| although the client
    // connected to 127.0.0.1. The seven last characters are |soctcp; the part between is not
    // compared.
    EXPECT_EQ(peer_text.rfind("localhost|", 0), 0u) << peer_text;
    EXPECT_EQ(peer_text.substr(peer_text.size() - 7), "|soctcp");
    // The peer record and its text belong to the caller. The text is freed first, since its
    // pointer is kept in the record, and peer_text holds a copy for the checks.
    meFree(nullptr, req.peer->text);
    meFree(nullptr, req.peer);
    EXPECT_NE(accepted.nb()->flags & TLN_ACCEPTED, 0u);

    unsigned char hello[] = "hello";
    ASSERT_EQ(send_all(client, hello, 5), 0);
    std::vector<unsigned char> got;
    ASSERT_EQ(recv_all(accepted, got, 5), 0);
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello");
    /* The accepting side sends no urgent data. */
    rscbufctl *o = nullptr;
    ASSERT_EQ(bufGet(accepted.a, BUF_SEND | BUF_EXPT, &o), 0);
    o->size = 1;
    // The call reports success although nothing goes out, so the result alone proves little. The
    // poll on the client's side waits 50 ms for urgent data and must see none.
    EXPECT_EQ(tlSndexpt(&accepted.ctl, o), 0);
    pollfd p{client.fd(), POLLPRI, 0};
    EXPECT_EQ(poll(&p, 1, 50), 0);

    EXPECT_EQ(tlListen(&srv.listener.ctl, nullptr, 1), 0); /* stop listening */
}

TEST(SocTcp, binding_a_taken_address_fails_with_25572)
{
    Server first;
    ASSERT_EQ(first.listen("127.0.0.1"), 0);
    Server second;
    // The second server takes over the first one's port while that listener is still alive, so the
    // same address and port are bound twice.
    second.port = first.port;
    EXPECT_EQ(second.listen("127.0.0.1"), -1);
    EXPECT_EQ(second.listener.ctl.asfcode, SOCE_BIND);
    EXPECT_EQ(second.listener.ctl.oserr, EADDRINUSE);
}

TEST(SocTcp, a_disconnect_keeping_the_descriptor_frees_everything_else)
{
    Peer peer(Mode::Silent);
    Assoc as;
    ASSERT_EQ(as.connect(peer.text()), 0);
    // The descriptor is read before the disconnect, which sets state to null.
    int fd = as.fd();
    ASSERT_EQ(discsocket(as.nb(), TLD_KEEPFD, &as.ctl), 0);
    EXPECT_EQ(as.nb()->state, nullptr);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    rscbufctl *b = nullptr;
    // The association's buffers are gone together with the state. The descriptor is now the test's
    // own, so the test closes it.
    EXPECT_EQ(bufGet(as.a, BUF_SEND | BUF_NORMAL, &b), -1);
    close(fd);
    peer.stop();
}

TEST(SocTcp, a_saved_connection_is_restored_in_another_association)
{
    Peer peer(Mode::Echo);
    // The bytes are declared outside the inner block because they outlive the first association.
    // Each side lays its own OpBuf over them; making the second one leaves the saved contents in
    // place.
    alignas(8) uint8_t area_bytes[128];
    int fd;
    {
        Assoc as;
        ASSERT_EQ(as.connect(peer.text()), 0);
        fd = as.fd();
        OpBuf *area = opInit(0, 0, area_bytes, sizeof area_bytes);
        // The save has to come before the disconnect: it is what makes tlDiscon leave the
        // descriptor open. The area then holds the general record followed by the socket
        // transport's own.
        ASSERT_EQ(tlSave(&as.ctl, area), 0);
        EXPECT_EQ(area->used, TL_SAVEREC + SOC_SAVESIZE);
        opTerm(area);
        ASSERT_EQ(tlDiscon(&as.ctl, 0), 0); /* saved: the descriptor stays open */
        EXPECT_NE(fcntl(fd, F_GETFD), -1);
    }
    Assoc again;
    OpBuf *area = opInit(0, 0, area_bytes, sizeof area_bytes);
    ASSERT_EQ(tlRestore(&again.ctl, area), 0) << again.ctl.asfcode;
    opTerm(area);
    // The restore takes over the very same descriptor number, which works because it is still open
    // in this process. The echo that follows shows that the connection itself survived.
    EXPECT_EQ(again.fd(), fd);
    EXPECT_NE(again.nb()->flags & TLN_URGARMED, 0u);
    unsigned char msg[] = {0, 0, 0, 2, 'o', 'k'};
    ASSERT_EQ(send_all(again, msg, sizeof msg), 0);
    std::vector<unsigned char> got;
    ASSERT_EQ(recv_all(again, got, 2), 0);
    EXPECT_EQ(std::string(got.begin(), got.end()), "ok");
}

TEST(SocTcp, a_restore_refuses_a_descriptor_that_is_not_a_socket)
{
    alignas(8) uint8_t bytes[64] = {};
    // A save area built by hand: seven 32-bit values for the connection, 28 bytes, followed
    // directly by five for the socket, 20 bytes, which fit in the 64. The first of the five is the
    // descriptor, and the restore must test it before using it.
    const int32_t rec[7] = {0, TLS_OPEN, 4, TLN_CONNECTED, TL_SOCTCP, 4096, 1};
    memcpy(bytes, rec, sizeof rec);
    const int32_t st[5] = {0 /* standard input */, 0, 0, 13, 0};
    memcpy(bytes + sizeof rec, st, sizeof st);
    Assoc as;
    OpBuf *area = opInit(0, 0, bytes, sizeof bytes);
    EXPECT_EQ(tlRestore(&as.ctl, area), -1);
    EXPECT_EQ(as.ctl.oserr, EBADF);
    opTerm(area);
}

} // namespace
