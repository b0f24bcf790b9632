#define QVD_SRC "tests/acc/serve_peer_test"
/* The serving example engine driven by peers that do not keep to the rules: requests
 * whose arguments do not fit the function, announcements and frames that come slowly or
 * never end, headers that claim more than they send, bursts of connections and of large
 * calls. Whatever a peer does, the engine stays up and answers the next good call. The
 * peers are written from the wire formats (tests/peers/raw_peer.h); loopback only. */
#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dval.h"
#include "acc/rfcmsg.h"
#include "asm.h"
#include "emi/emi.h"
#include "peers/engine_proc.h"
#include "peers/raw_peer.h"
#include "util/mtx.h"

namespace {

using raw_peer::reply_data;

/* Functions of every parameter kind, served beside the example. */
constexpr const char *KINDS = R"(
.module kinds
.func public int1(a : integer) : integer
    push %a
    add #1
    fret stk
.end
.func public flt(a : float) : float
    fret %a
.end
.func public str(s : string) : string
    fret %s
.end
.func public bin(b : binary) : binary
    fret %b
.end
.func public ary(a : array<integer>) : array<integer>
    fret %a
.end
.func public tbl(t : table<string, integer>) : table<string, integer>
    fret %t
.end
.func public cps(c : {integer, string}) : integer
    fret #1
.end
.func public bool1(b : boolean) : boolean
    fret %b
.end
.func public when(t : time) : time
    fret %t
.end
.func public gen(g : generic) : generic
    fret %g
.end
.func public two(a : integer, s : string) : string
    fret %s
.end
.func public nothing()
.end
)";

/* One argument's nonasc text: an integer, a float or a string. */
struct Arg {
    char kind; /* 'i', 'f' or 's' */
    int32_t i;
    const char *s;
};
Arg I(int32_t v) { return {'i', v, nullptr}; }
Arg F() { return {'f', 0, nullptr}; }
Arg S(const char *s) { return {'s', 0, s}; }

std::string nonasc(const Arg &a)
{
    MTXID ctx = MTX_OPEN();
    Dval cell;
    if (a.kind == 's') {
        Dstr *s = Dstr_create(ctx, a.s, 0);
        Dval_fill(&cell, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(s));
    } else if (a.kind == 'f') {
        Dval_fill(&cell, BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
        Dval_set_fval(&cell, 1.5f);
    } else {
        Dval_fill(&cell, BT_INTEGER, DVF_INIT, MTXID_BAD, a.i);
    }
    Dstr *text = Dutl_dval2nonasc(ctx, nullptr, &cell);
    std::string out(Dstr_getstr(text), static_cast<size_t>(Dstr_length(text)));
    Mtx_close(ctx);
    return out;
}

std::string body(bool oneway, int bt, const char *module, const char *function, const std::vector<Arg> &args)
{
    std::string b = Rfc_make_body(oneway ? 1 : 0, bt, module, function);
    for (const Arg &a : args)
        b += nonasc(a);
    return b;
}

/* The decoded integer of a reply's data; nullopt when it holds none. */
std::optional<int32_t> int_of(const std::optional<std::string> &frame)
{
    std::optional<std::string> data = frame ? reply_data(*frame) : std::nullopt;
    if (!data || data->empty())
        return std::nullopt;
    MTXID ctx = MTX_OPEN();
    Dval cell;
    std::optional<int32_t> v;
    if (Dutl_nonasc2dval_n(ctx, data->data(), data->data() + data->size(), &cell) != nullptr &&
        Dval_get_gnrcbt(&cell) == BT_INTEGER)
        v = Dval_get_ival(&cell);
    Mtx_close(ctx);
    return v;
}

/* The catalogue text of a message up to its first argument. */
std::string message_head(int msgno)
{
    char *text = emip_db(msgno);
    std::string s = text != nullptr ? text : "";
    free(text);
    return s.substr(0, s.find('%'));
}

size_t occurrences(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        n++;
    return n;
}

class ServePeerTest : public ::testing::Test {
  protected:
    std::string kinds_;
    std::unique_ptr<engine_proc::ServingEngine> engine;

    void SetUp() override
    {
        std::string reason = engine_proc::engine_skip_reason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        kinds_ = ::testing::TempDir() + "kinds_" + std::to_string(getpid()) + ".ao";
        ASSERT_EQ(Asm_assemble_text("kinds.qas", KINDS, nullptr, kinds_.c_str(), stderr, nullptr), 1);
        engine = std::make_unique<engine_proc::ServingEngine>(
            QVD_ENGINE_PROGRAM, std::vector<std::string>{QVD_SERVE_LIBRARY, kinds_});
        ASSERT_TRUE(engine->serving()) << engine->err();
    }
    void TearDown() override
    {
        engine.reset();
        if (!kinds_.empty())
            unlink(kinds_.c_str());
    }
    const std::string trickle_address_ = "127.0.0.1:1";
    /* serve.add(a, b) over a fresh UDP peer: the answer. */
    std::optional<int32_t> udp_add(int32_t a, int32_t b)
    {
        raw_peer::Udp udp;
        return int_of(udp.call(engine->port(), 1, body(false, BT_INTEGER, "serve", "add", {I(a), I(b)})));
    }
};

/* ---- arguments that do not fit the function ---------------------------------------- */

TEST_F(ServePeerTest, requests_whose_arguments_do_not_fit_fail_and_the_engine_serves_on)
{
    struct Case {
        const char *label;
        int bt; /* result base type asked for */
        const char *module, *function;
        std::vector<Arg> args;
        int msgno; /* what the engine reports */
        bool two_way_only = false;
    };
    const Case cases[] = {
        {"text for an integer, as sent by hand", BT_INTEGER, "serve", "add", {S("abc"), S("x")}, 3003},
        {"one argument of two", BT_INTEGER, "serve", "add", {I(1)}, 3002},
        {"no argument for a text", BT_STRING, "serve", "echo", {}, 3002},
        {"integer: text", BT_INTEGER, "kinds", "int1", {S("x")}, 3003},
        {"integer: float", BT_INTEGER, "kinds", "int1", {F()}, 3003},
        {"integer: none", BT_INTEGER, "kinds", "int1", {}, 3002},
        {"integer: two", BT_INTEGER, "kinds", "int1", {I(1), I(2)}, 3004},
        {"float: integer", BT_FLOAT, "kinds", "flt", {I(1)}, 3003},
        {"float: text", BT_FLOAT, "kinds", "flt", {S("1.5")}, 3003},
        {"string: integer", BT_STRING, "kinds", "str", {I(7)}, 3003},
        {"string: two", BT_STRING, "kinds", "str", {S("a"), S("b")}, 3004},
        {"binary: text", BT_BINARY, "kinds", "bin", {S("ab")}, 3003},
        {"array: integer", BT_ARRAY, "kinds", "ary", {I(1)}, 3003},
        {"array: none", BT_ARRAY, "kinds", "ary", {}, 3002},
        {"table: text", BT_TABLE, "kinds", "tbl", {S("k")}, 3003},
        {"composite: integer", BT_INTEGER, "kinds", "cps", {I(1)}, 3003},
        {"composite: none", BT_INTEGER, "kinds", "cps", {}, 3002},
        {"boolean: text", BT_BOOLEAN, "kinds", "bool1", {S("true")}, 3003},
        {"time: text", BT_TIME, "kinds", "when", {S("now")}, 3003},
        {"second of two wrong", BT_STRING, "kinds", "two", {I(1), I(2)}, 3003},
        {"first of two wrong", BT_STRING, "kinds", "two", {S("a"), S("b")}, 3003},
        {"generic and one more", BT_GENERIC, "kinds", "gen", {I(1), I(2)}, 3004},
        {"void function with an argument", BT_VOID, "kinds", "nothing", {I(1)}, 3004},
        /* The arguments fit; no value comes for the one asked (one-way, none is). */
        {"void function called for a result", BT_INTEGER, "kinds", "nothing", {}, 4302, true},
    };
    for (bool tcp : {false, true}) {
        for (bool oneway : {false, true}) {
            /* One connection for the whole series: the engine must keep it too. */
            raw_peer::Tcp conn(engine->port());
            raw_peer::Udp udp;
            ASSERT_TRUE(!tcp || conn.connected());
            long seq = 1;
            auto call = [&](const std::string &b, bool reply) {
                long s = reply ? seq++ : 0;
                return tcp ? conn.call(s, b) : udp.call(engine->port(), s, b);
            };
            for (const Case &c : cases) {
                if (oneway && c.two_way_only)
                    continue;
                std::string what = std::string(tcp ? "tcp " : "udp ") + (oneway ? "one-way " : "two-way ") + c.label;
                size_t before = occurrences(engine->err(), message_head(c.msgno));
                std::optional<std::string> got = call(body(oneway, c.bt, c.module, c.function, c.args), !oneway);
                if (!oneway) {
                    /* A failed call: answered, without data. */
                    ASSERT_TRUE(got.has_value()) << what;
                    ASSERT_TRUE(reply_data(*got).has_value()) << what;
                    EXPECT_EQ(*reply_data(*got), "") << what;
                }
                std::optional<std::string> good = call(body(false, BT_INTEGER, "serve", "add", {I(40), I(2)}), true);
                ASSERT_EQ(int_of(good), 42) << what << "\n" << engine->err();
                EXPECT_EQ(occurrences(engine->err(), message_head(c.msgno)), before + 1) << what;
            }
        }
    }
    /* A generic formal takes any value; a fitting call is answered as before. */
    raw_peer::Udp udp;
    EXPECT_EQ(int_of(udp.call(engine->port(), 1, body(false, BT_GENERIC, "kinds", "gen", {I(9)}))), 9);
    EXPECT_EQ(int_of(udp.call(engine->port(), 2, body(false, BT_INTEGER, "kinds", "int1", {I(9)}))), 10);
    EXPECT_TRUE(engine->alive());
    EXPECT_EQ(engine->err().find("Assertion"), std::string::npos) << engine->err();
}

/* ---- announcements ------------------------------------------------------------------ */

TEST_F(ServePeerTest, silent_and_trickling_announcements_hold_up_nobody_and_time_out_whole)
{
    raw_peer::Tcp silent(engine->port(), false);
    raw_peer::Tcp trickle(engine->port(), false);
    ASSERT_TRUE(silent.connected() && trickle.connected());
    std::string hello = raw_peer::announcement(trickle_address_);
    /* While one says nothing and the other sends its announcement a byte at a time,
     * every call is answered within its own wait. */
    for (size_t i = 0; i < 12; i++) {
        ASSERT_TRUE(trickle.send(hello.substr(i, 1)));
        EXPECT_EQ(udp_add(static_cast<int32_t>(i), 1), static_cast<int32_t>(i) + 1) << "call " << i;
        raw_peer::Tcp good(engine->port());
        ASSERT_TRUE(good.connected());
        EXPECT_EQ(int_of(good.call(1, body(false, BT_INTEGER, "serve", "add", {I(2), I(2)}), 3000)), 4) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    /* One deadline for the whole announcement: both are closed by the engine. */
    EXPECT_TRUE(silent.closed_by_peer(15000));
    EXPECT_TRUE(trickle.closed_by_peer(5000));
    EXPECT_TRUE(engine->alive());
}

TEST_F(ServePeerTest, announcements_that_are_no_address_close_only_their_connection)
{
    const std::string cases[] = {
        "!RFC_ADDRESS!0000000x;abc",                     /* length not a number */
        "!RFC_ADDRESS!00000700;" + std::string(700, 'a'), /* longer than an address may be */
        "!RFC_ADDRESS!00000005;a\x01\x02:9",             /* control characters */
        "GET / HTTP/1.0\r\n\r\n\r\n\r\n",
    };
    for (const std::string &c : cases) {
        raw_peer::Tcp bad(engine->port(), false);
        ASSERT_TRUE(bad.send(c));
        EXPECT_TRUE(bad.closed_by_peer(5000)) << c.substr(0, 30);
        EXPECT_EQ(udp_add(1, 2), 3);
    }
    std::string err = engine->err();
    /* The log shows peer bytes escaped, never raw. */
    for (char ch : err)
        EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << static_cast<int>(static_cast<unsigned char>(ch));
    EXPECT_NE(err.find("\\x01\\x02"), std::string::npos) << err;
}

/* ---- frames --------------------------------------------------------------------------- */

/* The engine's resident memory in kB, from /proc; -1 when it cannot be read. */
long resident_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

TEST_F(ServePeerTest, headers_that_claim_much_reserve_only_what_has_come)
{
    long before = resident_kb(engine->pid());
    ASSERT_GT(before, 0);
    /* Thirty connections each announce a frame of 99,999,999 bytes and send a few. */
    std::vector<raw_peer::Tcp> claims;
    for (int i = 0; i < 30; i++) {
        claims.emplace_back(engine->port());
        ASSERT_TRUE(claims.back().send("!RFC!,99999999;1,,0,request,rfc,x;0bserve,add"));
    }
    EXPECT_EQ(udp_add(20, 22), 42);
    long during = resident_kb(engine->pid());
    /* Claimed: 2.9 GB. Held: a buffer of a few kilobytes each. */
    EXPECT_LT(during - before, 64 * 1024) << before << " kB before, " << during << " kB with the claims";
    claims.clear();
    EXPECT_EQ(udp_add(1, 1), 2);
    EXPECT_TRUE(engine->alive());
}

TEST_F(ServePeerTest, fifty_clients_with_large_calls_are_all_answered)
{
    const std::string text(64 * 1024, 'q');
    const std::string request = body(false, BT_STRING, "serve", "echo", {S(text.c_str())});
    constexpr int CLIENTS = 50;
    std::vector<int> answered(CLIENTS, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < CLIENTS; i++) {
        threads.emplace_back([&, i] {
            raw_peer::Tcp conn(engine->port());
            if (!conn.connected())
                return;
            std::optional<std::string> reply = conn.call(1, request, 10000);
            std::optional<std::string> data = reply ? reply_data(*reply) : std::nullopt;
            answered[i] = data && data->size() > text.size() && data->find(text) != std::string::npos;
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < CLIENTS; i++)
        EXPECT_EQ(answered[i], 1) << "client " << i;
    EXPECT_EQ(engine->err(), "");
    EXPECT_TRUE(engine->alive());
}

/* Frames around the sizes where the reader's first room ends and where one pass of
 * the loop stops reading, sent whole and in two parts with a pause between: every echo
 * comes back exactly, escapes included, and the connection serves on. */
TEST_F(ServePeerTest, frames_past_the_first_room_and_the_pass_limit_are_read_whole)
{
    raw_peer::Tcp conn(engine->port());
    ASSERT_TRUE(conn.connected());
    /* A text of n characters with a quote, which its text form escapes, every 997. */
    auto text_of = [](size_t n) {
        std::string t(n, 'x');
        for (size_t i = 0; i < n; i++)
            t[i] = i % 997 == 996 ? '\'' : static_cast<char>('a' + i % 26);
        return t;
    };
    auto echoed = [](const std::optional<std::string> &frame) -> std::optional<std::string> {
        std::optional<std::string> data = frame ? reply_data(*frame) : std::nullopt;
        if (!data)
            return std::nullopt;
        MTXID ctx = MTX_OPEN();
        Dval cell;
        std::optional<std::string> v;
        if (Dutl_nonasc2dval_n(ctx, data->data(), data->data() + data->size(), &cell) != nullptr &&
            Dval_get_basetype(&cell) == BT_STRING)
            v = Dstr_dval2str(&cell);
        Mtx_close(ctx);
        return v;
    };
    const long pass = 4L * 1024 * 1024;
    const long sizes[] = {65535, 65536, 65537, 65552, 131073, pass, pass + 1};
    long seq = 1;
    for (long want : sizes) {
        for (bool parts : {false, true}) {
            /* The frame's length field is want: the text is fitted to it. */
            size_t n = static_cast<size_t>(want) - 100;
            std::string text, frame;
            for (int round = 0; round < 6; round++) {
                text = text_of(n);
                frame = raw_peer::frame(seq, "127.0.0.1:1", body(false, BT_STRING, "serve", "echo", {S(text.c_str())}));
                long off = want - (static_cast<long>(frame.size()) - 15);
                if (off == 0)
                    break;
                n = static_cast<size_t>(static_cast<long>(n) + off);
            }
            ASSERT_EQ(static_cast<long>(frame.size()) - 15, want);
            if (parts) {
                size_t cut = frame.size() / 2;
                ASSERT_TRUE(conn.send(frame.substr(0, cut)));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ASSERT_TRUE(conn.send(frame.substr(cut)));
            } else {
                ASSERT_TRUE(conn.send(frame));
            }
            std::optional<std::string> got = echoed(conn.receive_frame(20000));
            ASSERT_TRUE(got.has_value()) << want << (parts ? " in parts" : " whole");
            EXPECT_TRUE(*got == text) << want << (parts ? " in parts" : " whole") << ": " << got->size()
                                      << " characters back of " << text.size();
            seq++;
        }
    }
    EXPECT_EQ(udp_add(20, 22), 42);
    EXPECT_EQ(engine->err(), "");
    EXPECT_TRUE(engine->alive());
}

/* ---- what peers can put in the log ------------------------------------------------- */

TEST_F(ServePeerTest, peer_bytes_reach_the_log_escaped_and_a_flood_of_one_line_is_cut_short)
{
    /* A datagram that is no frame, with a terminal escape, a bell and a line of its own;
     * a call of a module whose name holds the same; both sent as a flood would. */
    const std::string junk = "!RFC!,00000040;\x1b[2J\x1b]0;owned\x07\nFAKE: engine stopped\r\x01";
    raw_peer::Udp udp;
    for (int i = 0; i < 300; i++) {
        ASSERT_TRUE(udp.send_to(engine->port(), junk));
        if (i % 50 == 49) /* room in the engine's receive buffer */
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int i = 0; i < 120; i++)
        udp.call(engine->port(), i + 1, body(false, BT_INTEGER, "\x1b[31mevil\nModule", "f", {}), 2000);
    EXPECT_EQ(udp_add(40, 2), 42);
    std::string err = engine->err();
    for (size_t i = 0; i < err.size(); i++) {
        unsigned char c = static_cast<unsigned char>(err[i]);
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << static_cast<int>(c) << " at " << i;
    }
    EXPECT_EQ(err.find("\nFAKE"), std::string::npos);
    EXPECT_NE(err.find("(!RFC!,00000040;\\x1b[2J\\x1b]0;owned\\x07\\x0aFAKE: engine stopped\\x0d\\x01)"),
              std::string::npos)
        << err;
    const std::string not_found = "Module not found: \\x1b[31mevil\\x0aModule.\n";
    EXPECT_NE(err.find(not_found), std::string::npos) << err;
    /* A hundred copies of each line at most in the ten seconds this takes. */
    EXPECT_GE(occurrences(err, message_head(6504)), 1u);
    EXPECT_LE(occurrences(err, message_head(6504)), 100u);
    EXPECT_LE(occurrences(err, not_found), 100u);
    EXPECT_TRUE(engine->alive());
}

/* ---- where replies go ------------------------------------------------------------------ */

TEST_F(ServePeerTest, a_datagram_is_answered_by_datagram_even_from_the_port_a_tcp_client_announced)
{
    raw_peer::Tcp client(engine->port());
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(int_of(client.call(1, body(false, BT_INTEGER, "serve", "add", {I(1), I(2)}))), 3);
    /* A datagram from the port number the client announced, naming the client's
     * address as its sender. */
    sockaddr_in own{};
    socklen_t len = sizeof own;
    ASSERT_EQ(getsockname(client.fd(), reinterpret_cast<sockaddr *>(&own), &len), 0);
    raw_peer::Socket udp(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in at = raw_peer::loopback(ntohs(own.sin_port));
    ASSERT_EQ(bind(udp.fd(), reinterpret_cast<sockaddr *>(&at), sizeof at), 0) << strerror(errno);
    const std::string sender = "127.0.0.1:" + std::to_string(ntohs(own.sin_port));
    const std::string request = raw_peer::frame(2, sender, body(false, BT_INTEGER, "serve", "add", {I(40), I(2)}));
    sockaddr_in to = raw_peer::loopback(engine->port());
    ASSERT_EQ(sendto(udp.fd(), request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(request.size()));
    /* The answer comes back to the datagram's source, and nothing down the connection. */
    pollfd p{udp.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "no datagram came back\n" << engine->err();
    char buf[2048];
    ssize_t n = recv(udp.fd(), buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(int_of(std::string(buf, static_cast<size_t>(n))), 42);
    EXPECT_FALSE(client.receive_frame(300).has_value()) << "the TCP client got the datagram's answer";
    /* The client's own calls are answered on its connection as before. */
    EXPECT_EQ(int_of(client.call(3, body(false, BT_INTEGER, "serve", "add", {I(2), I(2)}))), 4);
}

/* ---- setting up again ------------------------------------------------------------------ */

TEST_F(ServePeerTest, starting_to_serve_again_from_a_served_call_keeps_the_first_set_up)
{
    /* Counted once the engine has closed every connection made so far, probes included. */
    auto settled = [this] { return engine_proc::settled_fds(engine->pid(), engine->port()); };
    int before = settled();
    ASSERT_GT(before, 0);
    /* The example's own start, called by a peer: it never returns, so one-way. */
    raw_peer::Udp udp;
    udp.call(engine->port(), 0, body(true, BT_INTEGER, "serve", "start", {I(engine_proc::free_port())}));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(udp_add(i, 1), i + 1) << "call " << i << "\n" << engine->err();
    raw_peer::Tcp conn(engine->port());
    EXPECT_EQ(int_of(conn.call(1, body(false, BT_INTEGER, "serve", "add", {I(5), I(5)}))), 10);
    /* No second pair of sockets: only the connection just made is new. */
    int after = -1;
    for (int i = 0; i < 20 && (after = settled()) != before + 1; i++)
        continue;
    EXPECT_EQ(after, before + 1);
}

} // namespace
