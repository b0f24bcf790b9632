// The TLI stand-in: connection service on /dev/tcp6 and /dev/mspx, datagrams and the
// SAP agent on /dev/mipx, the input signal, and the loopback-only rule.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "tli.h"

namespace {

// Exercises the t_ calls with both ends of a connection in one process and one thread, so the
// steps have to run in an order where no call waits for a later one. Listener binds an endpoint
// and keeps the address it was granted; connect_pair connects a client to that address and accepts
// it on a second endpoint, and the connection tests then pass data, releases or disconnects
// between the two. The datagram tests build service records with entry and broadcast them with
// send_sap, using a directory of their own for the agent. Outcomes are read from return values
// together with t_errno, t_look and t_getstate.
sockaddr_in6 v6(const char *text, uint16_t port)
{
    sockaddr_in6 s{};
    s.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &s.sin6_addr);
    s.sin6_port = htons(port);
    return s;
}

// A bound listening endpoint and its granted address.
struct Listener {
    int fd = -1;
    // Holds the larger of the two address forms used here, a sockaddr_in6 of 28 bytes; the IPX
    // form takes 12.
    unsigned char addr[28]{};
    // Stays 0 when the bind fails, which the tests' length checks then catch.
    unsigned len = 0;
    Listener(const char *dev, const void *want, unsigned wantlen)
    {
        fd = t_open(dev, O_RDWR, nullptr);
        // The struct keyword is needed because t_bind is also a function, whose name hides the
        // type. The 5 is the queue length; an endpoint bound with 0 could not take connect
        // requests.
        struct t_bind req{{wantlen, wantlen, const_cast<char *>(static_cast<const char *>(want))}, 5};
        struct t_bind ret{{sizeof addr, 0, reinterpret_cast<char *>(addr)}, 0};
        if (t_bind(fd, &req, &ret) == 0)
            len = ret.addr.len;
    }
    // The object owns the descriptor, so pass it by reference: a copy would close the same
    // endpoint a second time.
    ~Listener() { t_close(fd); }
};

bool wait_in(int fd, int ms = 2000)
{
    pollfd p{fd, POLLIN, 0};
    // A timeout (0) and an error (-1) both come out as false. A hang-up also makes poll return 1,
    // so true means that something has happened, not that data is there; callers ask t_look which
    // event it is.
    return poll(&p, 1, ms) == 1;
}

// Client connected to `l`, and the accepted endpoint.
void connect_pair(const char *dev, Listener &l, int *cli, int *srv)
{
    *cli = t_open(dev, O_RDWR, nullptr);
    // A null request leaves the choice of address to the provider.
    ASSERT_EQ(t_bind(*cli, nullptr, nullptr), 0);
    t_call call{{l.len, l.len, reinterpret_cast<char *>(l.addr)}, {}, {}, 0};
    // This has to succeed while the request is merely queued on the listener, since the same
    // thread calls t_listen and t_accept only afterwards.
    ASSERT_EQ(t_connect(*cli, &call, nullptr), 0) << t_errno;
    ASSERT_TRUE(wait_in(l.fd));
    ASSERT_EQ(t_look(l.fd), T_LISTEN);
    // T_ALL allocates the address, option and user data buffers along with the structure. t_listen
    // fills them and sets the sequence number by which t_accept finds the request.
    auto *ind = static_cast<t_call *>(t_alloc(l.fd, T_CALL, T_ALL));
    ASSERT_NE(ind, nullptr);
    ASSERT_EQ(t_listen(l.fd, ind), 0);
    *srv = t_open(dev, O_RDWR, nullptr);
    // The connection is accepted on an endpoint of its own, so the listener stays free for further
    // requests.
    ASSERT_EQ(t_bind(*srv, nullptr, nullptr), 0);
    ASSERT_EQ(t_accept(l.fd, *srv, ind), 0) << t_errno;
    EXPECT_EQ(t_getstate(*srv), T_DATAXFER);
    t_free(ind, T_CALL);
}

TEST(TliTcp6, connects_over_ipv4_mapped_loopback_and_carries_data_both_ways)
{
    sockaddr_in6 any = v6("::", 0);
    Listener l("/dev/tcp6", &any, sizeof any);
    ASSERT_EQ(l.len, sizeof(sockaddr_in6));
    sockaddr_in6 got;
    // The address sits in a plain byte array with no alignment promised for a sockaddr_in6, hence
    // a copy instead of a cast.
    std::memcpy(&got, l.addr, sizeof got);
    EXPECT_TRUE(IN6_IS_ADDR_V4MAPPED(&got.sin6_addr)) << "any is bound on IPv4 loopback";
    int cli, srv;
    connect_pair("/dev/tcp6", l, &cli, &srv);
    EXPECT_EQ(t_snd(cli, "hello", 5, 0), 5);
    ASSERT_TRUE(wait_in(srv));
    EXPECT_EQ(t_look(srv), T_DATA);
    char buf[16];
    // Starting from -1 makes the later 0 proof that t_rcv stored the flags.
    int flags = -1;
    EXPECT_EQ(t_rcv(srv, buf, sizeof buf, &flags), 5);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // Expedited data arrives flagged.
    EXPECT_EQ(t_snd(srv, "!", 1, T_EXPEDITED), 1);
    // wait_in asks poll for POLLIN only; this step pauses 20 ms instead and leaves it to t_look to
    // name the event.
    usleep(20000);
    EXPECT_EQ(t_look(cli), T_EXDATA);
    EXPECT_EQ(t_rcv(cli, buf, sizeof buf, &flags), 1);
    EXPECT_EQ(flags, T_EXPEDITED);
    EXPECT_EQ(buf[0], '!');
    // Orderly release: the peer sees T_ORDREL and answers it.
    EXPECT_EQ(t_sndrel(cli), 0);
    ASSERT_TRUE(wait_in(srv));
    EXPECT_EQ(t_look(srv), T_ORDREL);
    EXPECT_EQ(t_rcvrel(srv), 0);
    EXPECT_EQ(t_sndrel(srv), 0);
    // The endpoint returns to T_IDLE once both directions are released: the client's release was
    // taken by t_rcvrel, and t_sndrel has now sent its own.
    EXPECT_EQ(t_getstate(srv), T_IDLE);
    t_close(cli);
    t_close(srv);
}

TEST(TliTcp6, refused_connect_is_a_disconnect_event)
{
    // A port nobody listens on: bind one, note it, close it.
    sockaddr_in6 lo = v6("::ffff:127.0.0.1", 0);
    uint16_t port;
    {
        // The inner scope ends the Listener's life, which closes the port before the connect below
        // tries it.
        Listener l("/dev/tcp6", &lo, sizeof lo);
        sockaddr_in6 got;
        std::memcpy(&got, l.addr, sizeof got);
        port = ntohs(got.sin6_port);
    }
    int fd = t_open("/dev/tcp6", O_RDWR, nullptr);
    ASSERT_EQ(t_bind(fd, nullptr, nullptr), 0);
    // Without blocking, t_connect returns before the outcome is known, so the refusal shows up as
    // an event to collect.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in6 to = v6("::ffff:127.0.0.1", port);
    t_call call{{sizeof to, sizeof to, reinterpret_cast<char *>(&to)}, {}, {}, 0};
    int r = t_connect(fd, &call, nullptr);
    ASSERT_EQ(r, -1);
    // TNODATA means the connect is still under way, TLOOK that the disconnect has already arrived;
    // timing decides between them.
    EXPECT_TRUE(t_errno == TNODATA || t_errno == TLOOK) << t_errno;
    pollfd p{fd, POLLOUT, 0};
    // The result of poll is not needed, because t_look on the next line judges the outcome.
    poll(&p, 1, 2000);
    EXPECT_EQ(t_look(fd), T_DISCONNECT);
    t_discon dis{};
    // Receiving the disconnect consumes the event, gives the errno value as its reason and frees
    // the endpoint for another connect.
    EXPECT_EQ(t_rcvdis(fd, &dis), 0);
    EXPECT_EQ(dis.reason, ECONNREFUSED);
    EXPECT_EQ(t_getstate(fd), T_IDLE);
    t_close(fd);
}

TEST(TliTcp6, stays_on_loopback)
{
    struct Case {
        const char *addr;
        bool bind_ok;
        bool connect_ok; // address accepted (the connect itself may then be refused)
    } cases[] = {
        {"::1", true, true},
        {"::ffff:127.0.0.1", true, true},
        {"::", true, false},
        {"::ffff:10.1.2.3", false, false},
        {"2001:db8::1", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.addr);
        sockaddr_in6 a = v6(c.addr, 0);
        int fd = t_open("/dev/tcp6", O_RDWR, nullptr);
        struct t_bind req{{sizeof a, sizeof a, reinterpret_cast<char *>(&a)}, 0};
        int r = t_bind(fd, &req, nullptr);
        EXPECT_EQ(r == 0, c.bind_ok);
        if (!c.bind_ok) {
            EXPECT_EQ(t_errno, TBADADDR);
        }
        t_close(fd);
        fd = t_open("/dev/tcp6", O_RDWR | O_NONBLOCK, nullptr);
        t_bind(fd, nullptr, nullptr);
        sockaddr_in6 to = v6(c.addr, 9);
        t_call call{{sizeof to, sizeof to, reinterpret_cast<char *>(&to)}, {}, {}, 0};
        r = t_connect(fd, &call, nullptr);
        // Only TBADADDR counts as a rejected address. For ::1 the connect may fail in another way,
        // so the left side is false and matches !true; for 2001:db8::1 it is true and matches
        // !false.
        EXPECT_EQ(r == -1 && t_errno == TBADADDR, !c.connect_ok);
        t_close(fd);
    }
}

TEST(TliErrors, calls_answer_their_tli_error_numbers)
{
    t_info info{};
    EXPECT_EQ(t_open("/dev/nosuch", O_RDWR, &info), -1);
    EXPECT_EQ(t_errno, TSYSERR);
    // A number that t_open never returned gives TBADF, while the unknown device above gives
    // TSYSERR with the cause in errno.
    EXPECT_EQ(t_snd(12345, "x", 1, 0), -1);
    EXPECT_EQ(t_errno, TBADF);
    int fd = t_open("/dev/tcp6", O_RDWR | O_NONBLOCK, &info);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(info.servtype, T_COTS_ORD);
    EXPECT_EQ(info.addr, int32_t(sizeof(sockaddr_in6)));
    EXPECT_EQ(t_getstate(fd), T_UNBND);
    char b[4];
    int fl;
    // Receiving needs a connection, and this endpoint is not even bound.
    EXPECT_EQ(t_rcv(fd, b, 4, &fl), -1);
    EXPECT_EQ(t_errno, TOUTSTATE);
    ASSERT_EQ(t_bind(fd, nullptr, nullptr), 0);
    // Binding is allowed only from T_UNBND, so a second bind without t_unbind between them is out
    // of state.
    EXPECT_EQ(t_bind(fd, nullptr, nullptr), -1);
    EXPECT_EQ(t_errno, TOUTSTATE);
    EXPECT_EQ(t_unbind(fd), 0);
    EXPECT_EQ(t_getstate(fd), T_UNBND);
    t_close(fd);
}

TEST(TliTcp6, option_management_sets_and_reports_values)
{
    int fd = t_open("/dev/tcp6", O_RDWR, nullptr);
    struct Case {
        int32_t level, name, value, expect;
    } cases[] = {{6, 1, 1, 1}, {0xFFFF, 4, 1, 1}, {0xFFFF, 8, 1, 1}, {0xFFFF, 0x80, 60, 60}};
    for (const auto &c : cases) {
        unsigned char in[20], out[20];
        // The length counts the header and its value: 16 + 4 = 20 bytes.
        t_opthdr h{20, c.level, c.name, 0};
        std::memcpy(in, &h, 16);
        std::memcpy(in + 16, &c.value, 4);
        struct t_optmgmt req{{20, 20, reinterpret_cast<char *>(in)}, T_NEGOTIATE};
        struct t_optmgmt ret{{20, 0, reinterpret_cast<char *>(out)}, 0};
        ASSERT_EQ(t_optmgmt(fd, &req, &ret), 0) << c.name;
        int32_t v;
        // The answer has the same layout as the request, so the value in force starts after the
        // 16-byte header.
        std::memcpy(&v, out + 16, 4);
        EXPECT_EQ(v, c.expect) << c.name;
    }
    unsigned char bad[20] = {};
    t_opthdr h{20, 1, 99, 0};
    std::memcpy(bad, &h, 16);
    struct t_optmgmt req{{20, 20, reinterpret_cast<char *>(bad)}, T_NEGOTIATE};
    EXPECT_EQ(t_optmgmt(fd, &req, nullptr), -1);
    EXPECT_EQ(t_errno, TBADOPT);
    t_close(fd);
}

TEST(TliSpx, keeps_message_boundaries_and_reports_more)
{
    // An IPX address is 12 bytes: network in 0 to 3, node in 4 to 9, socket in 10 and 11. All
    // zeros lets the provider fill them in, as the checks on l.addr show.
    unsigned char zero[12] = {};
    Listener l("/dev/mspx", zero, 12);
    ASSERT_EQ(l.len, 12u);
    EXPECT_EQ(std::memcmp(l.addr + 4, tli_ipx_node, 6), 0);
    EXPECT_EQ(l.addr[3], TLI_IPX_NETWORK & 0xff);
    int cli, srv;
    connect_pair("/dev/mspx", l, &cli, &srv);
    // The leading N travels as ordinary data: it is counted here and read back by the peer.
    EXPECT_EQ(t_snd(cli, "Nabcde", 6, 0), 6);
    EXPECT_EQ(t_snd(cli, "Nxy", 3, 0), 3);
    char buf[16];
    int flags;
    ASSERT_TRUE(wait_in(srv));
    // Four of the six bytes fit, so T_MORE marks the rest of the message as waiting. The next read
    // returns just the remaining "de", although "Nxy" is already queued behind it.
    EXPECT_EQ(t_rcv(srv, buf, 4, &flags), 4);
    EXPECT_EQ(flags, T_MORE);
    EXPECT_EQ(t_rcv(srv, buf + 4, 16, &flags), 2);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(std::string(buf, 6), "Nabcde");
    EXPECT_EQ(t_rcv(srv, buf, 16, &flags), 3) << "the second message is read on its own";
    EXPECT_EQ(std::string(buf, 3), "Nxy");
    // An abortive disconnect reaches the peer as T_DISCONNECT.
    EXPECT_EQ(t_snddis(cli, nullptr), 0);
    ASSERT_TRUE(wait_in(srv));
    EXPECT_EQ(t_look(srv), T_DISCONNECT);
    t_close(cli);
    t_close(srv);
}

TEST(TliSpx, addresses_off_the_loopback_network_are_refused)
{
    int fd = t_open("/dev/mspx", O_RDWR, nullptr);
    ASSERT_EQ(t_bind(fd, nullptr, nullptr), 0);
    unsigned char other_net[12] = {0, 0, 0, 9, 0, 0, 0x7F, 0, 0, 1, 0x12, 0x34};
    unsigned char other_node[12] = {0, 0, 0, 0x7F, 1, 2, 3, 4, 5, 6, 0x12, 0x34};
    for (auto *a : {other_net, other_node}) {
        t_call call{{12, 12, reinterpret_cast<char *>(a)}, {}, {}, 0};
        // A refused address leaves the endpoint bound and idle, so the second address can be tried
        // on the same descriptor.
        EXPECT_EQ(t_connect(fd, &call, nullptr), -1);
        EXPECT_EQ(t_errno, TBADADDR);
    }
    t_close(fd);
}

class SapDir : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/tli_sap_XXXXXX";
        dir = mkdtemp(tmpl);
        // Has to be set before a test sends to the agent; the malformed-datagram test looks in
        // this directory for what was stored.
        setenv("QVD_IPX_SAPDIR", dir.c_str(), 1);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir);
        unsetenv("QVD_IPX_SAPDIR");
    }
};

std::string entry(unsigned type, const char *name, unsigned hops)
{
    // A record is 64 zeroed bytes: type at 0, name at 2, address at 50 and hop count at 62.
    // Numbers go high byte first, so type 0x8437 becomes 0x84, 0x37.
    std::string e(64, '\0');
    e[0] = char(type >> 8);
    e[1] = char(type);
    // The name field has 48 bytes, up to the address at 50; the bytes not copied stay zero and end
    // the name.
    std::memcpy(&e[2], name, std::strlen(name));
    e[50] = 0; e[51] = 0; e[52] = 0; e[53] = 0x7F;
    e[60] = 0x12; e[61] = 0x34;
    // A count of 0 advertises the service and 16, which SAP takes as unreachable, withdraws it.
    e[62] = char(hops >> 8);
    e[63] = char(hops);
    return e;
}

int send_sap(int fd, const std::string &data)
{
    // Network 0 stands for the local network, the node of all 0xff is the broadcast address, and
    // 0x0452 is the SAP socket.
    unsigned char to[12] = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x04, 0x52};
    t_unitdata ud{{12, 12, reinterpret_cast<char *>(to)}, {}, {unsigned(data.size()), unsigned(data.size()), const_cast<char *>(data.data())}};
    return t_sndudata(fd, &ud);
}

TEST_F(SapDir, agent_answers_queries_from_what_was_advertised_and_forgets_withdrawals)
{
    int fd = t_open("/dev/mipx", O_RDWR, nullptr);
    ASSERT_EQ(t_bind(fd, nullptr, nullptr), 0);
    // The explicit length matters: the literal starts with a zero byte, so without it the string
    // would be empty. Operation 2 carries records, and operation 1 below asks for a type.
    ASSERT_EQ(send_sap(fd, std::string("\0\2", 2) + entry(0x8437, "ALPHA", 0)), 0);
    ASSERT_EQ(send_sap(fd, std::string("\0\2", 2) + entry(0x0004, "FS1", 0)), 0);
    ASSERT_EQ(send_sap(fd, std::string("\0\1\x84\x37", 4)), 0);
    ASSERT_TRUE(wait_in(fd));
    char buf[600], from[12];
    t_unitdata ud{{12, 0, from}, {}, {sizeof buf, 0, buf}};
    int flags;
    ASSERT_EQ(t_rcvudata(fd, &ud, &flags), 0);
    // One reply of 2 operation bytes and a single 64-byte record.
    ASSERT_EQ(ud.udata.len, 66u);
    EXPECT_EQ(std::string(buf, 2), std::string("\0\2", 2));
    EXPECT_EQ(std::string(buf + 2, 64), entry(0x8437, "ALPHA", 0));
    // FS1 was advertised under type 0x0004, so a second datagram here would mean the type was
    // ignored.
    EXPECT_FALSE(wait_in(fd, 50)) << "only the asked type is answered";
    // Withdrawn: a query finds nothing more.
    ASSERT_EQ(send_sap(fd, std::string("\0\2", 2) + entry(0x8437, "ALPHA", 16)), 0);
    ASSERT_EQ(send_sap(fd, std::string("\0\1\x84\x37", 4)), 0);
    EXPECT_FALSE(wait_in(fd, 50));
    // Datagrams between endpoints of the network.
    int other = t_open("/dev/mipx", O_RDWR, nullptr);
    unsigned char oaddr[12];
    struct t_bind ret{{12, 0, reinterpret_cast<char *>(oaddr)}, 0};
    ASSERT_EQ(t_bind(other, nullptr, &ret), 0);
    t_unitdata out{{12, 12, reinterpret_cast<char *>(oaddr)}, {}, {3, 3, const_cast<char *>("abc")}};
    ASSERT_EQ(t_sndudata(fd, &out), 0);
    ASSERT_TRUE(wait_in(other));
    // Set up afresh because the earlier receive changed the lengths; maxlen has to state the full
    // room in each buffer again.
    ud = {{12, 0, from}, {}, {sizeof buf, 0, buf}};
    ASSERT_EQ(t_rcvudata(other, &ud, &flags), 0);
    EXPECT_EQ(std::string(buf, ud.udata.len), "abc");
    EXPECT_EQ(ud.addr.len, 12u);
    t_close(other);
    t_close(fd);
}

TEST_F(SapDir, agent_drops_malformed_datagrams)
{
    int fd = t_open("/dev/mipx", O_RDWR, nullptr);
    ASSERT_EQ(t_bind(fd, nullptr, nullptr), 0);
    // In turn: too short for an operation, a body shorter than a record, an empty name, and eight
    // records of nothing but 'A', whose names have no end and whose hop count is 0x4141.
    const std::string bad[] = {std::string("\0", 1), std::string("\0\2", 2) + std::string(10, 'x'),
                               std::string("\0\2", 2) + entry(0x8437, "", 0),
                               std::string("\0\2", 2) + std::string(64 * 8, 'A')};
    for (const auto &b : bad)
        EXPECT_EQ(send_sap(fd, b), 0);
    // The sends above report success even for dropped datagrams, so the empty directory is the
    // evidence that nothing was kept.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    t_close(fd);
}

// A signal handler may portably write only an object of this kind, and volatile makes the waiting
// loop read it again each time round.
volatile sig_atomic_t g_polled = 0;
void on_poll(int) { g_polled = 1; }

TEST(TliSignal, input_signal_is_raised_for_data_and_disconnect_and_can_be_switched_off)
{
    struct sigaction sa{}, old{};
    sa.sa_handler = on_poll;
    // Must come before I_SETSIG, because the default action of SIGPOLL ends the process.
    sigaction(SIGPOLL, &sa, &old);
    sockaddr_in6 lo = v6("::1", 0);
    Listener l("/dev/tcp6", &lo, sizeof lo);
    int cli, srv;
    connect_pair("/dev/tcp6", l, &cli, &srv);
    ASSERT_EQ(tli_ioctl(cli, I_SETSIG, S_INPUT), 0);
    auto wait_flag = [] {
        // Waits at most 200 * 5 ms, about one second, and leaves as soon as the handler has run.
        for (int i = 0; i < 200 && !g_polled; ++i)
            usleep(5000);
        return g_polled != 0;
    };
    // Cleared before the send; clearing it afterwards could wipe out a signal that had already
    // come.
    g_polled = 0;
    t_snd(srv, "d", 1, 0);
    EXPECT_TRUE(wait_flag()) << "data";
    char b[4];
    int fl;
    // Empties the queue so that the next phase starts with no data pending.
    t_rcv(cli, b, 4, &fl);
    ASSERT_EQ(tli_ioctl(cli, I_SETSIG, 0), 0);
    g_polled = 0;
    t_snd(srv, "e", 1, 0);
    usleep(50000);
    EXPECT_FALSE(g_polled) << "switched off";
    // Takes the "e" that arrived while signals were off, so that what follows is raised by the
    // disconnect and not by old data.
    t_rcv(cli, b, 4, &fl);
    ASSERT_EQ(tli_ioctl(cli, I_SETSIG, S_INPUT), 0);
    g_polled = 0;
    t_snddis(srv, nullptr);
    EXPECT_TRUE(wait_flag()) << "disconnect";
    EXPECT_EQ(t_look(cli), T_DISCONNECT);
    EXPECT_EQ(tli_ioctl(cli, 1234, 0), -1);
    t_close(cli);
    t_close(srv);
    // Restored after both ends are closed, so a late signal from cli still meets the handler.
    sigaction(SIGPOLL, &old, nullptr);
}

} // namespace
