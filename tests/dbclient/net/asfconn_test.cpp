// The connect path end to end, through ASF_Call only, against a loopback server that
// answers connect requests (peers/asc_peer.h): a connect through the sqlhosts file,
// data both ways, release, abort and terminate; refusals, try-later with its back-off on
// a clock of the test's own, fail-over across a group; the attribute record of the
// server an association reached; an entry naming a support module (the test module):
// preliminary answer, the module's handshake, the final answer through the module.
#include "net/asf.h"
#include "net/cm.h"
#include "net/css.h"
#include "net/netcom.h"
#include "net_fixture.h"
#include "peers/asc_peer.h"
#include "peers/soc_peer.h"
#include "scratch_fixture.h"

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace {

using asc_peer::Answer;
using asc_peer::Peer;
using asc_peer::Step;

/* The fake clock of the connection manager: sleeping moves it on. */
time_t fake_now = 100000;
// Each requested sleep in order, so a test can compare the whole back-off sequence.
std::vector<unsigned> slept;
time_t fake_time(time_t *out)
{
    // Like time(), it accepts a null pointer and returns the value either way.
    if (out != nullptr)
        *out = fake_now;
    return fake_now;
}
unsigned fake_sleep(unsigned s)
{
    slept.push_back(s);
    // Moving the clock by exactly the time asked for makes a deadline pass without any real
    // waiting. The result 0 means, as for sleep(), that nothing was left to sleep.
    fake_now += time_t(s);
    return 0;
}

/* The connect parameters as the embedded-SQL run time fills them. */
struct Connect {
    // The blocks below hold pointers into this object, so it must outlive the request and must not
    // be copied or moved once it is built.
    char service[12] = "zodaver";
    char version[8] = "9.350", caller[8] = "cw", iface[8] = "sqli";
    char pwd[64] = "";
    char user[32] = "";
    BParms b{};
    ReqInfo ri{};
    Req req{};
    char srvblock[28] = {};
    uint8_t status[2] = {1, 0};
    ASF_Request r{};

    // A password needs a name with it, since both are copied as soon as the password is given. The
    // buffers hold 63 and 31 characters.
    explicit Connect(const char *password = nullptr, const char *name = nullptr)
    {
        memcpy(b.service, service, sizeof service);
        b.version = version;
        b.caller = caller;
        b.iface = iface;
        b.vernum = 316;
        b.level = -1;
        b.last = -1;
        if (password != nullptr) {
            strcpy(pwd, password);
            strcpy(user, name);
            // The block points at the buffers of this object, which lets a test see what happens
            // to the caller's password afterwards.
            b.user = UserBlock{1, user, pwd, 0, 0};
        }
        ri.reqtype = 6;
        req.kind = 1;
        req.info = &ri;
        // ASF_Init resets fields of the request, so it has to come before the assignments below.
        ASF_Init(ASF_CONNECT, &r);
        r.u.conn.status = status;
        r.u.conn.dbkind = 7;
        r.u.conn.retry = 1;
        r.u.conn.srvblock = srvblock;
        r.u.conn.bparms = &b;
        r.u.conn.req = &req;
    }
};

struct Conn : NetTest {
    // The helpers work on this control block. A test with two associations swaps the other one's
    // block in and out.
    ASF_Ctl ctl = caller_ctl();

    void SetUp() override
    {
        NetTest::SetUp();
        unsetenv("TESSARONASFDBG");
        unsetenv("TESSARONFAILOVERTIME");
        fake_now = 100000;
        slept.clear();
        // The clock is in place before the first request, so no connect can wait in real time.
        cm_set_clock(fake_time, fake_sleep);
        InitReq init;
        ASSERT_EQ(ASF_Call(&ctl, &init.req), 0) << ctl.asfcode;
    }
    void TearDown() override
    {
        // A test may have ended the layer itself, in which case there is nothing left to
        // terminate.
        if (asfglbctl != nullptr) {
            ASF_Request term{};
            ASF_Init(ASF_TERM, &term);
            // A new block is used because ctl may still hold the code or the handle the test ended
            // with.
            ASF_Ctl c = caller_ctl();
            EXPECT_EQ(ASF_Call(&c, &term), 0) << c.asfcode;
            EXPECT_EQ(asfglbctl, nullptr);
        }
        cm_set_clock(nullptr, nullptr);
        NetTest::TearDown();
    }

    // Called again within one test, even after the layer's init, to point the next connect at
    // other peers.
    void hosts(const std::string &text, const char *server = "demo")
    {
        setenv("TESSARONSQLHOSTS", write("sqlhosts", text).c_str(), 1);
        setenv("TESSARONSERVER", server, 1);
    }
    static std::string entry(const char *name, int port, const char *opts = "r=0")
    {
        return std::string(name) + " onsoctcp 127.0.0.1 " + std::to_string(port) + " " + opts + "\n";
    }

    int call(ASF_Request &r) { return ASF_Call(&ctl, &r); }

    /* Sends text through the send area (types 16 and 6). */
    void send_text(const std::string &text)
    {
        ASF_Request a{};
        ASF_Init(ASF_SENDBALLOC, &a);
        // A failed ASSERT leaves only this helper and not the test that called it, so the test
        // goes on and fails at its next check.
        ASSERT_EQ(call(a), 0) << ctl.asfcode;
        rscbufctl *b = a.u.data.buf;
        ASSERT_NE(b, nullptr);
        // The area arrives with its room in size, and the text has to fit into it in one piece.
        ASSERT_GE(b->size, int32_t(text.size()));
        memcpy(b->p, text.data(), text.size());
        // From here on size means the bytes to send and no longer the room.
        b->size = int32_t(text.size());
        ASF_Request s{};
        ASF_Init(ASF_SEND, &s);
        s.u.data.pword = -1;
        s.u.data.buf = b;
        ASSERT_EQ(call(s), 0) << ctl.asfcode;
    }
    /* Receives n bytes (type 7, as many times as it takes). */
    std::string receive(size_t n)
    {
        std::string got;
        // One receive may bring only part of the message. The limit of 100 calls keeps the loop
        // from running on when nothing more comes.
        for (int k = 0; k < 100 && got.size() < n; k++) {
            ASF_Request r{};
            ASF_Init(ASF_RECV, &r);
            r.u.data.pword = -1;
            if (call(r) != 0) {
                // ASSERT macros need a function that returns void, so the failure is recorded and
                // what has arrived so far is returned.
                ADD_FAILURE() << "receive: " << ctl.asfcode;
                break;
            }
            // The buffer is only lent, so its bytes are copied out before the next request and it
            // is not freed here.
            EXPECT_EQ(r.u.data.buf->type, RSCBUF_LENT);
            got.append(reinterpret_cast<char *>(r.u.data.buf->p), size_t(r.u.data.buf->size));
        }
        return got;
    }
    void abort_assoc()
    {
        ASF_Request ab{};
        ASF_Init(ASF_ABORT, &ab);
        EXPECT_EQ(call(ab), 0) << ctl.asfcode;
        EXPECT_EQ(ctl.ascid, nullptr);
    }
};

TEST_F(Conn, connects_through_sqlhosts_sends_receives_and_releases)
{
    for (bool headers : {false, true}) {
        SCOPED_TRACE(headers);
        // The last argument is the warning value the peer puts in its answer, which the check on
        // warn below expects back.
        Peer peer(std::vector<Step>{Step(Answer::Accept)}, headers, 2);
        hosts(entry("demo", peer.port(), headers ? "r=0,m=1" : "r=0"));
        Connect c;
        ASSERT_EQ(call(c.r), 0) << ctl.asfcode << " " << ctl.oserr;
        Assocctl *a = c.r.u.conn.assoc;
        ASSERT_TRUE(asfValidAssoc(a));
        EXPECT_EQ(ctl.ascid, a);
        EXPECT_EQ(a->alcs->state, ASF_ST_ASSOC);
        EXPECT_EQ(c.status[0], 0);
        ASSERT_NE(c.r.u.conn.resp, nullptr);
        EXPECT_EQ(c.r.u.conn.resp->body->status, 0);
        EXPECT_EQ(c.r.u.conn.resp->body->warn, 2);
        ASSERT_NE(c.r.u.conn.rbparms, nullptr);
        EXPECT_STREQ(c.r.u.conn.rbparms->service, "srvtqzn");
        EXPECT_EQ(c.r.u.conn.rbparms->vernum, 316);
        // Comparing 8 bytes takes in the terminating zero, so a longer type that merely starts
        // with "on" would not match.
        EXPECT_EQ(strncmp(c.srvblock, "on", 8), 0);
        // The caller's blocks are as they were.
        EXPECT_EQ(c.b.level, -1);
        EXPECT_EQ(c.b.srvtype[0], 0);
        EXPECT_EQ(c.ri.server, nullptr);

        std::vector<asc_peer::Request> reqs = peer.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_TRUE(reqs[0].text);
        EXPECT_EQ(reqs[0].type, 1);
        // The top bit of the id marks the connect with headers: 61 without them, 61 | 0x80 = 189
        // with them.
        EXPECT_EQ(reqs[0].id, 61 | (headers ? 0x80 : 0));
        // rfind with position 0 looks at the start only, so this is a test for a prefix.
        EXPECT_EQ(reqs[0].body.rfind("zodaver ", 0), 0u) << reqs[0].body;
        EXPECT_NE(reqs[0].body.find(" 9.350 cw -p -fIEEEM"), std::string::npos) << reqs[0].body;
        EXPECT_EQ(reqs[0].body.back(), '\0');

        send_text("hello, server");
        EXPECT_EQ(receive(13), "hello, server");
        std::string big(3000, 'q');
        // The marked ends show a message that was cut, shifted or put together in the wrong order,
        // which a run of equal letters would hide.
        big[0] = 'A';
        big[2999] = 'Z';
        send_text(big);
        EXPECT_EQ(receive(3000), big);

        ASF_Request rel{};
        ASF_Init(ASF_RELEASE, &rel);
        EXPECT_EQ(call(rel), 0) << ctl.asfcode;
        EXPECT_EQ(ctl.ascid, nullptr);
        EXPECT_EQ(asfglbctl->nreq, 0);
    }
}

TEST_F(Conn, connect_responses_as_the_session_layer_collects_them)
{
    const std::string ok = asc_peer::answer_bytes(2, 0);
    // The variants differ from the good answer in one header field each: the first two bytes are
    // the length, high byte first, and the third is the type.
    std::string big = ok, zero = ok, odd = ok;
    big[0] = 0x08;  // 2057
    big[1] = 0x09;
    zero[0] = zero[1] = 0;
    odd[2] = 7;
    struct Case {
        const char *name;
        // What the peer writes, piece by piece. A piece may contain zero bytes, so one given as a
        // literal needs its length spelled out.
        std::vector<std::string> chunks;
        int result;
    } cases[] = {
        {"in one piece", {ok}, 0},
        {"header split 4 and 2", {ok.substr(0, 4), ok.substr(4, 2), ok.substr(6)}, 0},
        {"a byte, a byte, the rest", {ok.substr(0, 1), ok.substr(1, 1), ok.substr(2)}, 0},
        {"length 2057", {big}, -25595},
        {"unknown header type", {odd}, -25595},
        // An old-style server's 15 in place of a header: accepted with an empty body.
        {"old-style accept", {std::string("\x00\x0f\x02\x00\x00\x00", 6)}, 0},
        // Length 0 is taken for an old-style answer without header, whose bytes are
        // then no known message.
        {"length 0", {zero}, -408},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Peer peer(std::vector<Step>{Step(Answer::Raw, 0, k.chunks)});
        hosts(entry("demo", peer.port()));
        Connect c;
        ctl = caller_ctl();
        int r = call(c.r);
        // On success the code is folded to 0, so one column of the table serves both outcomes.
        EXPECT_EQ(r == 0 ? 0 : ctl.asfcode, k.result);
        // A malformed answer ends the connect; it is not retried over a second connection.
        EXPECT_EQ(peer.connections(), 1);
        if (r == 0) {
            send_text("after");
            EXPECT_EQ(receive(5), "after");
            abort_assoc();
        }
        // A failed connect leaves nothing in the queue, and a successful one has just been
        // aborted.
        EXPECT_EQ(asfglbctl->nreq, 0);
    }
}

TEST_F(Conn, a_resync_signals_the_server_and_the_association_carries_on)
{
    Peer peer(std::vector<Step>{Step(Answer::Accept)});
    hosts(entry("demo", peer.port()));
    Connect c;
    ASSERT_EQ(call(c.r), 0) << ctl.asfcode;
    ASF_Request rs{};
    ASF_Init(ASF_RESYNC, &rs);
    EXPECT_EQ(call(rs), 0) << ctl.asfcode;
    send_text("still here");
    EXPECT_EQ(receive(10), "still here");
    // A send with a buffer that is not the association's is refused.
    uint8_t mine[8] = "x";
    // The buffer is filled in plausibly, with data, size and room, so that its not belonging to
    // the association is the reason left for a refusal.
    rscbufctl other{};
    other.p = other.buff = mine;
    other.size = 1;
    other.lbuff = 8;
    ASF_Request s{};
    ASF_Init(ASF_SEND, &s);
    s.u.data.pword = -1;
    s.u.data.buf = &other;
    EXPECT_EQ(call(s), -1);
    EXPECT_EQ(ctl.asfcode, ASFE_BADREQ);
    // An empty send area is not sent and comes back reset.
    ASF_Request a{};
    ASF_Init(ASF_SENDBALLOC, &a);
    ASSERT_EQ(call(a), 0);
    rscbufctl *b = a.u.data.buf;
    b->size = 0;
    s.u.data.buf = b;
    EXPECT_EQ(call(s), 0) << ctl.asfcode;
    // The reset puts the data pointer behind the reserved p_offset bytes again, and size once more
    // gives the room from there to the end of the buffer.
    EXPECT_EQ(b->p, b->buff + b->p_offset);
    EXPECT_EQ(b->size, b->lbuff - b->p_offset);
    abort_assoc();
}

TEST_F(Conn, a_directory_request_lists_the_servers_of_dbpath)
{
    // No peer is started for these ports: the list comes from the entries and DBPATH, not from the
    // servers.
    hosts(entry("demo", 9088) + entry("other", 9089));
    setenv("DBPATH", "//demo://other", 1);
    ASF_Request d{};
    ASF_Init(ASF_DIRECTORY, &d);
    d.u.dir.dbkind = 3;
    d.u.dir.dbtext = "stores";
    ASSERT_EQ(call(d), 0) << ctl.asfcode;
    ASSERT_NE(d.u.dir.reg, nullptr);
    std::vector<std::string> names;
    for (int k = 0; k < d.u.dir.reg->count; k++)
        names.push_back(d.u.dir.reg->entry[k].server);
    // The server is searched for by name, so the check does not depend on the order of the list.
    EXPECT_NE(std::find(names.begin(), names.end(), "other"), names.end());
    // The list belongs to the caller, who has to free it.
    ASF_FreeNSReg(d.u.dir.reg);
    // Any other option word answers at once and leaves the slot alone.
    ASF_Request skip{};
    ASF_Init(ASF_DIRECTORY, &skip);
    skip.u.dir.opt = 1;
    // An address that is compared but never read through. Had the request written the slot, the
    // marker would be gone.
    NSReg *marker = reinterpret_cast<NSReg *>(uintptr_t(8));
    skip.u.dir.reg = marker;
    EXPECT_EQ(call(skip), 0);
    EXPECT_EQ(skip.u.dir.reg, marker);
    unsetenv("DBPATH");
}

TEST_F(Conn, connects_to_the_same_server_share_one_connection_under_their_ids)
{
    // The last argument chooses how the peer takes a request to share its connection: 1 lets the
    // association in, 2 makes the client open another connection.
    Peer peer(std::vector<Step>{Step(Answer::Accept)}, true, 0, 1);
    hosts(entry("demo", peer.port(), "r=0,m=1"));
    Connect c1, c2;
    ASSERT_EQ(call(c1.r), 0) << ctl.asfcode;
    Assocctl *first = c1.r.u.conn.assoc;
    ASF_Ctl other = caller_ctl();
    ASSERT_EQ(ASF_Call(&other, &c2.r), 0) << other.asfcode;
    EXPECT_EQ(peer.connections(), 1);
    std::vector<asc_peer::Request> reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Type 10 asks to join an open connection, where type 1 opened it. The id then tells the
    // messages of the associations apart.
    EXPECT_EQ(reqs[1].type, 10);
    EXPECT_EQ(reqs[1].id, 1);
    ASSERT_NE(c2.r.u.conn.resp, nullptr);
    EXPECT_EQ(c2.r.u.conn.resp->body->status, 0);

    // Each association gets its own messages back; one addressed to the other waits.
    ASF_Ctl one = ctl;
    // send_text and receive use ctl, so the second association's block is swapped in and its
    // updated copy is saved afterwards.
    ctl = other;
    send_text("for two");
    other = ctl;
    ctl = one;
    ASF_Request r{};
    ASF_Init(ASF_RECV, &r);
    r.u.data.pword = -1;
    // The echo of "for two" may already be on the shared connection. The first association must
    // answer ASF_AGAIN instead of taking it, and the second still finds it below.
    EXPECT_EQ(call(r), -1);
    EXPECT_EQ(ctl.asfcode, ASF_AGAIN);
    one = ctl;
    ctl = other;
    EXPECT_EQ(receive(7), "for two");
    other = ctl;
    ctl = one;
    send_text("for one");
    EXPECT_EQ(receive(7), "for one");

    // The owner leaves first; the other carries on over the same connection.
    abort_assoc();
    EXPECT_EQ(ctl.ascid, nullptr);
    (void)first;
    ctl = other;
    send_text("still two");
    // The shared connection must outlive the association that opened it, as long as another one
    // uses it.
    EXPECT_EQ(receive(9), "still two");
    ASF_Request rel{};
    ASF_Init(ASF_RELEASE, &rel);
    EXPECT_EQ(call(rel), 0) << ctl.asfcode;
    EXPECT_EQ(asfglbctl->nreq, 0);
}

TEST_F(Conn, the_sixty_fifth_association_opens_a_connection_of_its_own)
{
    Peer peer(std::vector<Step>{Step(Answer::Accept)}, true, 0, 1);
    hosts(entry("demo", peer.port(), "r=0,m=1"));
    // Held by pointer, because a growing vector would move the Connect objects while their
    // requests point into them.
    std::vector<std::unique_ptr<Connect>> conns;
    std::vector<ASF_Ctl> ctls;
    for (int k = 0; k < 65; k++) {
        conns.push_back(std::make_unique<Connect>());
        ASF_Ctl c = caller_ctl();
        ASSERT_EQ(ASF_Call(&c, &conns.back()->r), 0) << k << ": " << c.asfcode;
        ctls.push_back(c);
        // The connection takes 64 associations. Those with k from 0 to 63 share it, and k = 64
        // brings the count to 2.
        EXPECT_EQ(peer.connections(), k < 64 ? 1 : 2) << k;
    }
    std::vector<asc_peer::Request> reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 65u);
    EXPECT_EQ(reqs[63].id, 63);
    EXPECT_EQ(reqs[64].type, 1);
    // The aborts run in the order of opening, so the association that opened the first connection
    // goes while 63 others are still on it.
    for (ASF_Ctl &c : ctls) {
        ASF_Request ab{};
        ASF_Init(ASF_ABORT, &ab);
        EXPECT_EQ(ASF_Call(&c, &ab), 0) << c.asfcode;
    }
    EXPECT_EQ(asfglbctl->nreq, 0);
}

TEST_F(Conn, a_server_that_will_not_share_gets_a_connection_of_its_own)
{
    Peer peer(std::vector<Step>{Step(Answer::Accept)}, true, 0, 2);
    hosts(entry("demo", peer.port(), "r=0,m=1"));
    Connect c1, c2;
    ASSERT_EQ(call(c1.r), 0) << ctl.asfcode;
    ASF_Ctl other = caller_ctl();
    ASSERT_EQ(ASF_Call(&other, &c2.r), 0) << other.asfcode;
    EXPECT_EQ(peer.connections(), 2);
    std::vector<asc_peer::Request> reqs = peer.requests();
    // The three requests are the first connect, the attempt to join it, and a connect of the full
    // kind after the join was turned down.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].type, 10);
    EXPECT_EQ(reqs[2].type, 1);
    ASF_Ctl one = ctl;
    // The newer association is used and ended first. That the older one still works afterwards
    // shows that they do not share a connection.
    ctl = other;
    send_text("own");
    EXPECT_EQ(receive(3), "own");
    abort_assoc();
    ctl = one;
    send_text("first");
    EXPECT_EQ(receive(5), "first");
    abort_assoc();
}

TEST_F(Conn, attribute_seven_answers_the_entry_the_association_reached)
{
    Peer peer(std::vector<Step>{Step(Answer::Accept)});
    hosts(entry("demo", peer.port()));
    Connect c;
    ASSERT_EQ(call(c.r), 0) << ctl.asfcode;
    ASF_Request at{};
    ASF_Init(ASF_ATTRIB, &at);
    at.u.attr.code = CM_ATTR_NSENTRY;
    ASSERT_EQ(call(at), 0) << ctl.asfcode;
    // The value is the address of a slot that holds the entry's pointer, hence the two steps to
    // reach the record.
    auto *slot = static_cast<NSEntry **>(at.u.attr.value);
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(*slot, nullptr);
    const NSEntry &e = **slot;
    EXPECT_STREQ(e.srvtype, "on");
    EXPECT_STREQ(e.server, "demo");
    EXPECT_EQ(e.addrkind, 1);
    // The record holds host, port and protocol joined by bars, not the separate columns of the
    // sqlhosts line.
    EXPECT_EQ(std::string(e.addr), "127.0.0.1|" + std::to_string(peer.port()) + "|soctcp");
    EXPECT_EQ(e.user.password, nullptr);
    abort_assoc();
}

TEST_F(Conn, an_abort_ends_an_open_association_and_terminate_ends_the_rest)
{
    Peer peer(std::vector<Step>{Step(Answer::Accept)});
    hosts(entry("demo", peer.port()));
    Connect c1, c2;
    ASSERT_EQ(call(c1.r), 0) << ctl.asfcode;
    ASF_Ctl other = caller_ctl();
    ASSERT_EQ(ASF_Call(&other, &c2.r), 0) << other.asfcode;
    EXPECT_EQ(asfglbctl->nreq, 2);
    abort_assoc();
    EXPECT_EQ(asfglbctl->nreq, 1);
    // Terminate aborts the second one and leaves it to its owner to free.
    Assocctl *second = c2.r.u.conn.assoc;
    ASF_Request term{};
    ASF_Init(ASF_TERM, &term);
    EXPECT_EQ(ASF_Call(&ctl, &term), 0) << ctl.asfcode;
    EXPECT_EQ(asfglbctl, nullptr);
    ASSERT_TRUE(asfValidAssoc(second));
    EXPECT_EQ(second->alcs->state, ASF_ST_BROKEN);
    // The parts below the association layer are already gone, so only the association itself is
    // left for its owner to free.
    EXPECT_EQ(second->tlcs, nullptr);
    EXPECT_EQ(second->sqlcs, nullptr);
    // These entries lack the m=1 option, so the two associations did not share a connection.
    EXPECT_EQ(peer.connections(), 2);
    alCSfree(second);
}

TEST_F(Conn, a_refusal_stops_or_moves_on_by_its_reason)
{
    // Two servers of a group that both refuse: the first pass (fail-over) tries each
    // once; the second pass stops at the first unless the reason asks for another.
    struct Case {
        // Whether the second pass goes on to the other server after this reason.
        int status;
        bool next;
    } cases[] = {{-951, false}, {-952, false}, {-956, false},
                 {-329, true},  {-27009, true}, {-25539, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.status);
        Peer first(std::vector<Step>{Step(Answer::Refuse, k.status)});
        Peer second(std::vector<Step>{Step(Answer::Refuse, k.status)});
        // The group line and the g=grp options tie both entries to one name, which is also the
        // server asked for.
        hosts("grp group - -\n" + entry("one", first.port(), "r=0,g=grp") +
                  entry("two", second.port(), "r=0,g=grp"),
              "grp");
        Connect c;
        ctl = caller_ctl();
        EXPECT_EQ(call(c.r), -1);
        EXPECT_EQ(ctl.asfcode, ASF_REFUSED);
        EXPECT_EQ(ctl.oserr, k.status);
        // With -951 the order is one, two, one, which gives 2 and 1 connections. With -329 it is
        // one, two, one, two, which gives 2 and 2.
        EXPECT_EQ(first.connections(), 2);
        EXPECT_EQ(second.connections(), k.next ? 2 : 1);
        // Moving on after a refusal needs no waiting; only a try-later answer backs off.
        EXPECT_TRUE(slept.empty());
        // The refused association is the caller's: its reason, then an abort.
        Assocctl *a = c.r.u.conn.assoc;
        ASSERT_TRUE(asfValidAssoc(a));
        EXPECT_EQ(ctl.ascid, a);
        EXPECT_EQ(a->alcs->state, ASF_ST_FAILED);
        ASSERT_NE(c.r.u.conn.resp, nullptr);
        ASSERT_EQ(c.r.u.conn.resp->body->count, 1);
        EXPECT_EQ(std::string(c.r.u.conn.resp->body->items[0].text, 2), "no");
        abort_assoc();
    }
    // A single server that refuses is asked once.
    Peer only(std::vector<Step>{Step(Answer::Refuse, -951)});
    hosts(entry("demo", only.port()));
    Connect c;
    ctl = caller_ctl();
    EXPECT_EQ(call(c.r), -1);
    EXPECT_EQ(ctl.oserr, -951);
    EXPECT_EQ(only.connections(), 1);
    abort_assoc();
}

TEST_F(Conn, try_later_backs_off_2_4_8_within_the_connect_time)
{
    Peer peer(std::vector<Step>{Step(Answer::Later)});
    hosts(entry("demo", peer.port()));
    Connect c;
    EXPECT_EQ(call(c.r), -1);
    EXPECT_EQ(ctl.asfcode, ASF_REDIRECT);
    // 80 seconds without a time-out: 2, 4, 8, 16, 32, then what is left of the share.
    EXPECT_EQ(slept, (std::vector<unsigned>{2, 4, 8, 16, 32, 18}));
    EXPECT_EQ(fake_now - 100000, 80);
    // One attempt comes before the first sleep and one after each of the six.
    EXPECT_EQ(peer.connections(), 7);
    // Unlike a refusal, a connect that runs out of time leaves the caller no association, so there
    // is nothing to abort.
    EXPECT_EQ(c.r.u.conn.assoc, nullptr);
    EXPECT_EQ(c.r.u.conn.resp, nullptr);
    EXPECT_EQ(c.r.u.conn.rbparms, nullptr);
    EXPECT_EQ(asfglbctl->nreq, 0);

    // With a time-out of 9 seconds the same server is given 9 seconds.
    slept.clear();
    fake_now = 100000;
    Connect c2;
    ctl = caller_ctl();
    // The time-out is in milliseconds. After 2 and 4 seconds only 3 of the 9 are left, so the next
    // step is 3 and not 8.
    ctl.timeout = 9000;
    EXPECT_EQ(call(c2.r), -1);
    EXPECT_EQ(ctl.asfcode, ASF_REDIRECT);
    EXPECT_EQ(slept, (std::vector<unsigned>{2, 4, 3}));
}

TEST_F(Conn, a_try_later_naming_another_server_redirects_at_once)
{
    // The target is started first because its port goes into the text of the redirecting answer.
    Peer target(std::vector<Step>{Step(Answer::Accept)});
    const std::string to = "srv2 =  127.0.0.1|" + std::to_string(target.port());
    Peer redirecting(std::vector<Step>{Step(Answer::Later, 0, {to})});
    hosts(entry("demo", redirecting.port()));
    Connect c;
    ASSERT_EQ(call(c.r), 0) << ctl.asfcode << " " << ctl.oserr;
    EXPECT_TRUE(slept.empty());
    EXPECT_EQ(redirecting.connections(), 1);
    EXPECT_EQ(target.connections(), 1);
    ASF_Request at{};
    ASF_Init(ASF_ATTRIB, &at);
    at.u.attr.code = CM_ATTR_NSENTRY;
    ASSERT_EQ(call(at), 0);
    const NSEntry *e = *static_cast<NSEntry **>(at.u.attr.value);
    // The name is everything before the equals sign, including the blank, while the blanks in
    // front of the address are dropped.
    EXPECT_STREQ(e->server, "srv2 ");
    EXPECT_EQ(std::string(e->addr), "127.0.0.1|" + std::to_string(target.port()) + "|soctcp");
    abort_assoc();
}

TEST_F(Conn, fail_over_reaches_the_third_entry_of_a_group)
{
    Peer refusing(std::vector<Step>{Step(Answer::Refuse, -27009)});
    Peer third(std::vector<Step>{Step(Answer::Accept)});
    // The walk meets an entry no peer of this test listens on, then a refusal that lets it go on,
    // then the server that accepts.
    hosts("grp group - -\n" + entry("absent", soc_peer::free_port(), "r=0,g=grp") +
              entry("refusing", refusing.port(), "r=0,g=grp") +
              entry("third", third.port(), "r=0,g=grp"),
          "grp");
    Connect c;
    ASSERT_EQ(call(c.r), 0) << ctl.asfcode << " " << ctl.oserr;
    // One connection each: the third entry is reached in the first pass, without a second round or
    // a wait.
    EXPECT_EQ(refusing.connections(), 1);
    EXPECT_EQ(third.connections(), 1);
    EXPECT_TRUE(slept.empty());
    ASF_Request at{};
    ASF_Init(ASF_ATTRIB, &at);
    at.u.attr.code = CM_ATTR_NSENTRY;
    ASSERT_EQ(call(at), 0);
    EXPECT_STREQ((*static_cast<NSEntry **>(at.u.attr.value))->server, "third");
    send_text("ping");
    EXPECT_EQ(receive(4), "ping");
    abort_assoc();
}

TEST_F(Conn, a_password_goes_only_to_loopback_and_whole_in_the_binary_form)
{
    std::string p40(40, 'k');
    // A different last character makes a password cut at the end visible.
    p40[39] = 'Z';
    Peer peer(std::vector<Step>{Step(Answer::Accept)});
    hosts(entry("demo", peer.port()));
    Connect c(p40.c_str(), "user1");
    ASSERT_EQ(call(c.r), 0) << ctl.asfcode;
    std::vector<asc_peer::Request> reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(reqs[0].text);
    // Searching with the terminating zero shows that the password is there in full and ends where
    // it should.
    EXPECT_NE(reqs[0].body.find(p40 + '\0'), std::string::npos);
    // The caller's password is wiped once the walk is over.
    EXPECT_EQ(c.pwd[0], 0);
    EXPECT_EQ(c.pwd[39], 0);
    abort_assoc();

    // To another machine the password never leaves: refused before any connect.
    hosts("far onsoctcp 192.0.2.1 9088 r=0\n", "far");
    Connect f("secret", "user1");
    ctl = caller_ctl();
    EXPECT_EQ(call(f.r), -1);
    EXPECT_EQ(ctl.asfcode, -25591);
    // The error text names the host for which the password was held back.
    EXPECT_STREQ(ctl.errstr, "192.0.2.1");
}

TEST_F(Conn, a_server_that_closes_on_connect_is_not_asked_again_in_text_form)
{
    Peer peer(std::vector<Step>{Step(Answer::Close)});
    hosts(entry("demo", peer.port()));
    // The text request is not repeated; the closed connection is retried within the
    // share like any lost connection, each try a text request again.
    Connect c;
    // Three seconds of the fake clock limit the retries, so the test does not wait for them.
    ctl.timeout = 3000;
    EXPECT_EQ(call(c.r), -1);
    EXPECT_EQ(ctl.asfcode, -27001);
    for (const asc_peer::Request &r : peer.requests())
        EXPECT_TRUE(r.text);
    // A binary request carrying a password is never repeated in the text form.
    Connect p("secret-with blank", "user1");
    ctl = caller_ctl();
    ctl.timeout = 1000;
    // Both halves use the same peer, so only requests from this index on belong to the connect
    // with a password.
    const size_t before = peer.requests().size();
    EXPECT_EQ(call(p.r), -1);
    EXPECT_EQ(ctl.asfcode, -27001);
    std::vector<asc_peer::Request> reqs = peer.requests();
    // Without at least one new request the loop below would check nothing and pass.
    ASSERT_GT(reqs.size(), before);
    for (size_t k = before; k < reqs.size(); k++)
        EXPECT_FALSE(reqs[k].text);
}

/* ---- An entry naming a support module ----------------------------------------------
 *
 * The peer answers one connect at a time as its script says: a first answer (the
 * preliminary one of tag 110, or others a server must not send here), then, when the
 * script asks, the accepting handshake of the test module over the connection, a final
 * message through the module, and an echo of one message through it. It notes whether
 * the client sent anything between its request and the first answer (it must wait). */

std::string u16s(int v) { return std::string{char((v >> 8) & 0xff), char(v & 0xff)}; }

/* A message behind a session header of type 2 (accepted), id 61. */
std::string accepted(const std::string &body)
{
    // The length counts the header too: 2 bytes of length, 1 of type, 1 of id and 2 for the last
    // number make 6, so a body of 4 bytes is announced as 10.
    return u16s(int(body.size() + 6)) + char(2) + char(61) + u16s(4096) + body;
}

// The peer runs in a thread of its own and serves a single connection. It reports through the
// atomic members, which hold their final values once finish() has returned.
struct ModulePeer {
    enum First { Prelim, PrelimWithItem, PlainAccept, PlainRefuse };
    struct Script {
        First first = Prelim;
        // When false, the peer goes from its first answer straight to waiting for the client to
        // close.
        bool handshake = true;
        std::string final_msg;  // sent through the module after the handshake
    };
    Script script;
    css_list_t *cfg = nullptr;
    int lfd = -1, port = 0;
    std::atomic<bool> early{false}, shook{false}, echoed{false};
    std::atomic<int> handshake_code{0};
    std::thread th;

    ModulePeer(const std::string &cfgtext, Script s) : script(std::move(s))
    {
        css_status_t st{};
        EXPECT_EQ(css_init_text(&cfg, cfgtext.data(), cfgtext.size(), &st), 0) << st.code;
        lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // The port is left at 0, so the system picks a free one and getsockname tells which. If a
        // call fails, port stays 0.
        if (bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(lfd, 4) == 0 &&
            getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &n) == 0)
            port = ntohs(a.sin_port);
        // The thread starts last, because it uses the configuration and the listening socket at
        // once.
        th = std::thread([this] { run(); });
    }
    /* Waits until the peer is done with its connection. */
    void finish()
    {
        // The check allows a second call, as the destructor calls this again after a test has done
        // so.
        if (th.joinable())
            th.join();
    }
    ~ModulePeer()
    {
        // The thread has to end before the socket and the configuration it uses are taken away.
        finish();
        close(lfd);
        css_status_t st{};
        css_terminate(&cfg, &st);
    }

    static bool wait_in(int fd, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        // This is also true when the other side has closed; the recv that follows then returns 0
        // and ends the caller's loop.
        return poll(&p, 1, ms) > 0;
    }
    static void send_all(int fd, const std::string &b)
    {
        for (size_t off = 0; off < b.size();) {
            // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
            // connection into an error instead of a signal that would end the whole test process.
            ssize_t r = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (r <= 0)
                return;
            off += size_t(r);
        }
    }

    /* The transport of the module's chain: the connection itself. */
    struct Io {
        int fd;
        std::vector<uint8_t> buf = std::vector<uint8_t>(65536);
        csm_buffer_t rb{};
        // The table passes the object's own address to its callbacks, so an Io must stay where it
        // was made.
        css_iovec_t iov{this, done, recv, send};
        static int done(void *, csm_buffer_t *b)
        {
            // The bytes live in buf, so giving a buffer back only marks it empty and frees
            // nothing.
            b->len = 0;
            return 1;
        }
        static int recv(void *u, csm_buffer_t **slot)
        {
            auto *s = static_cast<Io *>(u);
            // The limit keeps a silent client from blocking the thread, and with it the join in
            // finish().
            if (!wait_in(s->fd, 5000))
                return -1;
            ssize_t n = ::recv(s->fd, s->buf.data(), s->buf.size(), 0);
            if (n <= 0)
                return -1;
            // One buffer serves all receives, so each call overwrites the bytes of the one before.
            s->rb = csm_buffer_t{s->buf.data(), int32_t(n)};
            *slot = &s->rb;
            return int(n);
        }
        static int send(void *u, csm_buffer_t *b)
        {
            // An empty or absent buffer counts as success, because out() passes on whatever the
            // module returned, even when that is nothing.
            if (b == nullptr || b->len == 0)
                return 0;
            send_all(static_cast<Io *>(u)->fd,
                     std::string(reinterpret_cast<char *>(b->data), size_t(b->len)));
            return b->len;
        }
    };

    static void out(void *ctx, Io &io, const std::string &msg)
    {
        auto *c = static_cast<css_ctx_t *>(ctx);
        csm_buffer_t in{reinterpret_cast<uint8_t *>(const_cast<char *>(msg.data())),
                        int32_t(msg.size())};
        // One message may come out in several buffers. Each is sent and handed back until the
        // status is 0, and the limit ends a loop that never gets there.
        for (int k = 0; k < 1000; k++) {
            css_status_t st{};
            csm_buffer_t *o = nullptr;
            if (css_process_out_message(c, &in, &o, &st) != 0)
                return;
            Io::send(&io, o);
            css_buffer_done(c, o, 1, &st);
            if (st.status == 0)
                return;
        }
    }
    /* The next message that comes through the module, or "" when none does. */
    static std::string in(void *ctx, Io &io)
    {
        auto *c = static_cast<css_ctx_t *>(ctx);
        for (int k = 0; k < 100; k++) {
            csm_buffer_t *raw = nullptr;
            if (Io::recv(&io, &raw) < 0)
                return "";
            css_status_t st{};
            csm_buffer_t *o = nullptr;
            if (css_process_in_message(c, raw, &o, &st) != 0)
                return "";
            // Status 2 means that the module has no whole message yet, so more bytes are read from
            // the connection.
            if (st.status == 2)
                continue;
            // The bytes are copied before the buffer goes back to the module.
            std::string got(o != nullptr ? reinterpret_cast<char *>(o->data) : "",
                            o != nullptr ? size_t(o->len) : 0);
            css_buffer_done(c, o, 0, &st);
            return got;
        }
        return "";
    }

    void run()
    {
        // If the client never connects, the thread ends by itself after 5 seconds and finish()
        // does not hang.
        if (!wait_in(lfd, 5000))
            return;
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // The request: what arrives until the client waits for its answer.
        char buf[4096];
        // The request counts as complete when nothing has arrived for 300 milliseconds.
        while (wait_in(fd, 300) && ::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        early = wait_in(fd, 100);
        const std::string head = asc_peer::Peer::head();
        switch (script.first) {
        case Prelim:
            send_all(fd, accepted(u16s(110) + head + u16s(127)));
            break;
        case PrelimWithItem:
            send_all(fd, accepted(u16s(110) + head + asc_peer::Peer::answer_item(0, 0) + u16s(127)));
            break;
        case PlainAccept:
            send_all(fd, accepted(u16s(100) + head + asc_peer::Peer::answer_item(0, 0) + u16s(127)));
            break;
        case PlainRefuse: {
            std::string m = accepted(u16s(100) + head + asc_peer::Peer::answer_item(-951, 0) + u16s(127));
            // Byte 2 of the header is its type; changing it from 2 to 3 turns the accepted answer
            // into a refusal.
            m[2] = 3;
            send_all(fd, m);
            break;
        }
        }
        if (script.handshake) {
            Io io{fd};
            void *ctx = nullptr;
            uint32_t flags = 0;
            css_status_t st{};
            // This runs the whole handshake over the callbacks of io and returns only when it has
            // succeeded or failed.
            if (css_accept_context(&ctx, cfg, &io.iov, nullptr, "MAC", &flags, &st) == 0) {
                shook = true;
                out(ctx, io, script.final_msg);
                const std::string got = in(ctx, io);
                // An empty result means the client sent no message through the module, as when it
                // gave up after the final answer.
                if (!got.empty()) {
                    out(ctx, io, got);
                    echoed = true;
                }
                // The context is ended while io still exists, because it refers to the callbacks
                // in it.
                css_abort_context(&ctx, nullptr, &st);
            } else {
                handshake_code = st.code;
            }
        }
        // Until the client has closed its side.
        while (wait_in(fd, 2000) && ::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        close(fd);
    }
};

/* The final message: tag 111, the refusal word, the head, the answer item, 127. */
std::string final_answer(int refused, int status, int warn)
{
    return u16s(111) + u16s(refused) + asc_peer::Peer::head() +
           asc_peer::Peer::answer_item(status, warn) + u16s(127);
}

struct ModuleConn : Conn {
    std::string key_same, key_other, client_cfg;

    void SetUp() override
    {
        Conn::SetUp();
        key_same = write("keys/same", "the first key of the test, 32 b");
        key_other = write("keys/other", "the other key of the test, 32 b");
        // The mode is set explicitly, so the rights of the key files do not depend on the umask of
        // the test run.
        chmod(key_same.c_str(), 0600);
        chmod(key_other.c_str(), 0600);
        // The client always uses the first key; a case makes the keys differ by giving the peer
        // the other one.
        client_cfg = write("concsm.cfg", peer_cfg(key_same));
        setenv("TESSARONCONCSMCFG", client_cfg.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TESSARONCONCSMCFG");
        Conn::TearDown();
    }
    static std::string peer_cfg(const std::string &key)
    {
        // The adjacent literals join into one configuration line: the name MAC, the module's path,
        // an empty field and the key file option.
        return "MAC(\"" CSM_MAC_PATH "\", \"\", \"keyfile=" + key + "\")\n";
    }
};

TEST_F(ModuleConn, the_final_answer_comes_through_the_module_after_its_handshake)
{
    struct Case {
        const char *name;
        ModulePeer::Script script;
        // Gives the peer the second key, so the handshake has to fail.
        bool other_key;
        int result;       // ASF_Call's result code (0: connected)
        int oserr;
        const char *text; // in the error text, or null
    } cases[] = {
        {"accepted", {ModulePeer::Prelim, true, final_answer(0, 0, 3)}, false, 0, 0, nullptr},
        {"refused in the final answer", {ModulePeer::Prelim, true, final_answer(1, -951, 0)},
         false, ASF_REFUSED, -951, nullptr},
        {"the module refuses", {ModulePeer::Prelim, true, ""}, true, -5003, 0, "the keys differ"},
        {"a final message that is no final answer",
         {ModulePeer::Prelim, true, u16s(100) + asc_peer::Peer::head() + u16s(127)}, false, -408,
         0, nullptr},
        {"an answer item in the preliminary answer", {ModulePeer::PrelimWithItem, false, ""},
         false, -25590, 0, nullptr},
        {"a plain accept where a preliminary answer belongs", {ModulePeer::PlainAccept, false, ""},
         false, -25590, 0, nullptr},
        {"a refusal before any handshake", {ModulePeer::PlainRefuse, false, ""}, false,
         ASF_REFUSED, -951, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ModulePeer peer(peer_cfg(k.other_key ? key_other : key_same), k.script);
        // The name in the csm option has to be the one that opens the line in the client's
        // configuration.
        hosts(entry("demo", peer.port, "r=0,csm=(MAC)"));
        Connect c;
        ctl = caller_ctl();
        ctl.timeout = 5000;
        const int r = call(c.r);
        EXPECT_EQ(r == 0 ? 0 : ctl.asfcode, k.result) << ctl.errstr;
        EXPECT_EQ(ctl.oserr, k.oserr);
        if (k.text != nullptr) {
            EXPECT_NE(strstr(ctl.errstr, k.text), nullptr) << ctl.errstr;
        }
        if (r == 0) {
            ASSERT_NE(c.r.u.conn.resp, nullptr);
            // The preliminary answer carries no answer item, so a warning value of 3 can only have
            // come through the module.
            EXPECT_EQ(c.r.u.conn.resp->body->warn, 3) << "the final answer's values";
            send_text("through the module");
            EXPECT_EQ(receive(18), "through the module");
        }
        // After a refusal the association is still the caller's and has to be aborted; the other
        // failures leave no handle.
        if (ctl.ascid != nullptr)
            abort_assoc();
        EXPECT_EQ(asfglbctl->nreq, 0);
        // The peer must be done before its flags are read, or a late handshake or echo could be
        // missed.
        peer.finish();
        EXPECT_FALSE(peer.early) << "the client waits for the first answer";
        // With differing keys the peer is asked for the handshake but must not complete it either.
        EXPECT_EQ(peer.shook.load(), k.script.handshake && !k.other_key);
        // The test sends a message only after a successful connect, so the peer can have echoed
        // one only then.
        EXPECT_EQ(peer.echoed.load(), r == 0);
    }
}

} // namespace
