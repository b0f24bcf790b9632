// Exercises the table of peer connections with real descriptors: filing, finding, replacing,
// losing and freeing rows, growing the table, and keeping the descriptor sets, port lists and
// callbacks in step. For each test the fixture makes new tables with four rows and a fixed clock;
// one end of a socket pair goes to the table and the other is kept for closing later. Callbacks
// append to one shared event list, which shows both what was told and in which order. A filed
// socket belongs to the table, which closes it with its row, while a socket whose filing was
// refused stays with the caller.
#define QVD_SRC "tests/acc/rfcconn_test"
#include "acc/rfcconn.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "acc/rfcid.h"
#include "emi/estk.h"

namespace {

/* Events seen by the callbacks, "<tag> <event> <address>", in order. */
std::vector<std::string> g_events;
// When set, record answers 0 to the dropped event alone; it still accepts the others.
int g_refuse_dropped = 0;

// The data pointer must be a text, used as a tag that shows whose callback ran. The return value
// counts: 0 for a dropped event stops the replacement.
int record(void *data, const char *address, const char *event)
{
    g_events.push_back(std::string(static_cast<const char *>(data)) + " " + event + " " + address);
    return !(g_refuse_dropped && strcmp(event, RFC_EV_DROPPED) == 0);
}

// Only EBADF proves a descriptor closed. Numbers are reused, so ask before opening another
// descriptor, or the new one may answer for the old.
bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// Milliseconds, while rows keep seconds: 5000000 here appears as 5000 in last_ping.
int64_t g_ms = 5000000;
int64_t fake_clock() { return g_ms; }

class RfcConn : public ::testing::Test {
  protected:
    void SetUp() override
    {
        estk_clear(0);
        g_events.clear();
        g_refuse_dropped = 0;
        Rfc_set_clock(fake_clock);
        // This process's own address shares neither port nor IP with the peers filed below, so
        // none of them can be taken for it.
        rfc_set_self("me:1100:10.0.0.100");
        ASSERT_EQ(rfc_init_tables(), 1);
        // Four rows suffice for most tests; those about capacity call this again with their own
        // size.
        ASSERT_EQ(rfc_alloc_conn_table(4), 1);
    }
    void TearDown() override
    {
        // Closes the table's ends, and also a listen or UDP socket a test left set; the loop then
        // closes the ends the table never knew.
        Rfc_free_all_conns();
        for (int fd : peers_)
            close(fd);
        estk_clear(0);
        Rfc_set_clock(nullptr);
    }

    /* One end of a fresh socket pair for the table; the other end is kept here. */
    int sock()
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        peers_.push_back(sv[1]);
        return sv[0];
    }

    // Ports are keyed as text. The marker keeps a missing entry apart from an empty list, and the
    // returned copy is unaffected by later changes to the table.
    static std::string port_list(const char *port)
    {
        auto *l = static_cast<const char *>(Htbl_fetch(Rfc_porttbl, port));
        return l != nullptr ? l : "<none>";
    }

    // The port stays 0: only the source IP matters to the checks that use this.
    static struct sockaddr_in from(const char *ip)
    {
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &sa.sin_addr);
        return sa;
    }

    std::vector<int> peers_;
};

char kA[] = "A";
char kB[] = "B";

TEST_F(RfcConn, a_full_address_is_found_by_the_short_form_of_one_of_its_ips)
{
    int s = sock();
    ASSERT_EQ(rfc_new_conn("h:1200:10.0.0.1", s, record, kA), 1);
    EXPECT_EQ(Rfc_conn_count, 1);
    EXPECT_EQ(Rfc_connected("10.0.0.1:1200"), 1);
    EXPECT_EQ(Rfc_connected("h:1200"), 1);
    EXPECT_EQ(Rfc_connected("10.0.0.1:1201"), 0);
    // A text without a port simply counts as not connected; the lookup leaves no message, as the
    // next check shows.
    EXPECT_EQ(Rfc_connected("master"), 0);
    EXPECT_TRUE(estk_empty(0));
    // Row numbers start at 1, so 0 is free to mean not found.
    EXPECT_EQ(fetch_connection("10.0.0.1:1200"), 1);
    EXPECT_STREQ(findAddr(s), "h:1200:10.0.0.1");
    EXPECT_EQ(findAddr(12345), nullptr);
    EXPECT_TRUE(rfc_fdset_isset(&Rfc_activemask, s));
    EXPECT_TRUE(rfc_fdset_isset(&Rfc_connmask, s));

    RFC_CONN *row = rfc_conn_row(1);
    EXPECT_EQ(row->last_ping, 5000);
    EXPECT_EQ(row->state, RFC_RS_HEADER);
    EXPECT_EQ(row->expected_length, 0);

    // Freed by its short form, the row must still vanish from the tables keyed by the full text,
    // as the checks on Rfc_porttbl and Rfc_conntbl confirm.
    ASSERT_EQ(Rfc_free_conn("10.0.0.1:1200"), 1);
    EXPECT_EQ(Rfc_conn_count, 0);
    EXPECT_STREQ(row->address, "");
    EXPECT_EQ(port_list("1200"), "<none>");
    EXPECT_EQ(Htbl_fetch(Rfc_conntbl, "h:1200:10.0.0.1"), nullptr);
    EXPECT_FALSE(is_open(s));
    EXPECT_FALSE(rfc_fdset_isset(&Rfc_activemask, s));
    EXPECT_FALSE(rfc_fdset_isset(&Rfc_connmask, s));
    EXPECT_TRUE(g_events.empty()); // freeing tells no callback
}

TEST_F(RfcConn, a_second_connection_under_an_equal_address_replaces_the_first)
{
    int s1 = sock(), s2 = sock();
    ASSERT_EQ(rfc_new_conn("h:1200:10.0.0.1", s1, record, kA), 1);
    ASSERT_EQ(rfc_new_conn("10.0.0.1:1200", s2, record, kB), 1);
    EXPECT_EQ(g_events, (std::vector<std::string>{"A dropped h:1200:10.0.0.1",
                                                  "A lost h:1200:10.0.0.1"}));
    EXPECT_FALSE(is_open(s1));
    EXPECT_EQ(Rfc_conn_count, 1);
    EXPECT_EQ(port_list("1200"), "10.0.0.1:1200");
    EXPECT_STREQ(findAddr(s2), "10.0.0.1:1200");
}

TEST_F(RfcConn, a_callback_refusing_the_drop_keeps_the_old_connection)
{
    int s1 = sock(), s2 = sock();
    ASSERT_EQ(rfc_new_conn("h:1200:10.0.0.1", s1, record, kA), 1);
    // The refusal must come before anything is closed, so the old socket stays open, no lost event
    // follows and the new filing fails.
    g_refuse_dropped = 1;
    EXPECT_EQ(rfc_new_conn("h:1200", s2, record, kB), 0);
    EXPECT_EQ(estk_top(0), 6509);
    EXPECT_EQ(g_events, (std::vector<std::string>{"A dropped h:1200:10.0.0.1"}));
    EXPECT_TRUE(is_open(s1));
    EXPECT_STREQ(findAddr(s1), "h:1200:10.0.0.1");
    EXPECT_EQ(Rfc_conn_count, 1);
    // The table never took this socket, so closing it falls to the test.
    close(s2);
}

TEST_F(RfcConn, peers_on_one_port_share_a_tab_separated_list)
{
    int s1 = sock(), s2 = sock(), s3 = sock();
    ASSERT_EQ(rfc_new_conn("a:1200:10.0.0.1", s1, nullptr, nullptr), 1);
    ASSERT_EQ(rfc_new_conn("b:1200:10.0.0.2", s2, nullptr, nullptr), 1);
    ASSERT_EQ(rfc_new_conn("c:1200:10.0.0.3", s3, nullptr, nullptr), 1);
    EXPECT_EQ(port_list("1200"), "a:1200:10.0.0.1\tb:1200:10.0.0.2\tc:1200:10.0.0.3");
    char list[] = "a:1200:10.0.0.1\tb:1200:10.0.0.2";
    char *match = nullptr;
    EXPECT_EQ(find_addr_in_list("10.0.0.2:1200", list, &match), 1);
    // The match points into the list itself: the first address has 15 characters, and with the tab
    // the second begins at offset 16.
    EXPECT_EQ(match, list + 16);
    EXPECT_EQ(find_addr_in_list("10.0.0.9:1200", list, &match), 0);

    // Frees the middle entry, then the last, then the only one left, so each position of the tab
    // is covered; with the last peer gone the port's key disappears too.
    struct Step {
        const char *free;
        const char *left;
    } steps[] = {
        {"10.0.0.2:1200", "a:1200:10.0.0.1\tc:1200:10.0.0.3"},
        {"c:1200", "a:1200:10.0.0.1"},
        {"a:1200:10.0.0.1", "<none>"},
    };
    for (const Step &st : steps) {
        ASSERT_EQ(Rfc_free_conn(st.free), 1);
        EXPECT_EQ(port_list("1200"), st.left) << st.free;
    }
    EXPECT_EQ(Rfc_conn_count, 0);
}

TEST_F(RfcConn, freeing_an_address_that_is_not_filed_changes_nothing)
{
    int s = sock();
    ASSERT_EQ(rfc_new_conn("a:1200:10.0.0.1", s, nullptr, nullptr), 1);
    // Freeing what is not there counts as success, so callers need no lookup beforehand.
    EXPECT_EQ(Rfc_free_conn("b:1200:10.0.0.2"), 1);
    EXPECT_EQ(Rfc_free_conn(""), 1);
    EXPECT_EQ(Rfc_free_conn("master"), 1);
    EXPECT_TRUE(estk_empty(0));
    EXPECT_EQ(Rfc_conn_count, 1);
    EXPECT_TRUE(is_open(s));
}

TEST_F(RfcConn, bad_addresses_and_sockets_are_not_filed)
{
    // Descriptors run from 0 to 4095, so 4096 and -1 lie just outside on either side. The 3 is
    // never used as a socket, because those addresses are refused.
    struct Case {
        const char *address;
        int socket;
        int msgno;
    } cases[] = {
        {"master", 3, 6502},
        {"", 3, 6502},
        {"a:1", 4096, 6530},
        {"a:1", -1, 6530},
    };
    for (const Case &c : cases) {
        estk_clear(0);
        EXPECT_EQ(rfc_new_conn(c.address, c.socket, nullptr, nullptr), 0) << c.address;
        EXPECT_EQ(estk_top(0), c.msgno) << c.address;
    }
    // Has the right form but exceeds the length a row can hold; only the refusal is checked, not
    // its number.
    std::string too_long = "h:1:" + std::string(600, '1');
    EXPECT_EQ(rfc_new_conn(too_long.c_str(), 3, nullptr, nullptr), 0);
    EXPECT_EQ(Rfc_conn_count, 0);
}

TEST_F(RfcConn, losing_a_connection_tells_its_callback_after_closing_it)
{
    int s = sock();
    ASSERT_EQ(rfc_new_conn("a:1200:10.0.0.1", s, record, kA), 1);
    // A loss is not open to veto, so only the lost event is sent, without a dropped event before
    // it.
    EXPECT_EQ(rfc_close_connection(rfc_conn_row(1)), 1);
    EXPECT_EQ(g_events, (std::vector<std::string>{"A lost a:1200:10.0.0.1"}));
    EXPECT_FALSE(is_open(s));
    EXPECT_EQ(rfc_close_connection(rfc_conn_row(1)), 1); // a free row: nothing more
    EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(RfcConn, an_announcement_replaces_a_live_connection_only_from_its_own_address)
{
    int s1 = sock(), s2 = sock(), s3 = sock();
    ASSERT_EQ(rfc_new_conn("h:1200:10.0.0.1", s1, record, kA), 1);
    struct sockaddr_in liar = from("10.6.6.6");
    EXPECT_EQ(rfc_new_accepted_conn("h:1200:10.0.0.1", s2, record, kB, &liar), 0);
    EXPECT_EQ(estk_top(0), 6503);
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(is_open(s1));
    EXPECT_STREQ(findAddr(s1), "h:1200:10.0.0.1");

    // Now the source IP is among those of the live address, so the replacement goes through and
    // the old socket is closed.
    struct sockaddr_in real = from("10.0.0.1");
    EXPECT_EQ(rfc_new_accepted_conn("h:1200:10.0.0.1", s3, record, kB, &real), 1);
    EXPECT_FALSE(is_open(s1));
    EXPECT_STREQ(findAddr(s3), "h:1200:10.0.0.1");

    // Nothing live under the address: a new peer is filed whatever it announces.
    int s4 = sock();
    EXPECT_EQ(rfc_new_accepted_conn("z:1300:10.0.0.9", s4, nullptr, nullptr, &liar), 1);
    close(s2);
}

TEST_F(RfcConn, a_peer_on_this_host_may_replace_its_connection_over_the_loopback)
{
    int s1 = sock(), s2 = sock();
    ASSERT_EQ(rfc_new_conn("h:1200:127.0.0.2", s1, nullptr, nullptr), 1);
    struct sockaddr_in lo = from("127.0.0.1");
    EXPECT_EQ(rfc_new_accepted_conn("h:1200:127.0.0.2", s2, nullptr, nullptr, &lo), 1);
    EXPECT_STREQ(findAddr(s2), "h:1200:127.0.0.2");
}

TEST_F(RfcConn, growth_adds_half_the_capacity_up_to_the_descriptor_limit)
{
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    // Lowers the soft limit alone, which needs no privilege; it is not put back, so it holds for
    // the rest of the process.
    rl.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    // 20 grows by 10 to 30; 200 would reach 300 and 255 would reach 382, so both stop at 256. Half
    // of 1 rounds to 0, yet one row is added, since growth must make progress. At 256 nothing can
    // be added and the capacity stays.
    struct Case {
        int from;
        int to; // 0: growth fails with 6531
    } cases[] = {{20, 30}, {200, 256}, {255, 256}, {1, 2}, {256, 0}};
    for (const Case &c : cases) {
        estk_clear(0);
        ASSERT_EQ(rfc_alloc_conn_table(c.from), 1);
        EXPECT_EQ(rfc_alloc_conn(), c.to != 0 ? 1 : 0) << c.from;
        EXPECT_EQ(Rfc_conn_capacity, c.to != 0 ? c.to : c.from) << c.from;
        if (c.to == 0) {
            EXPECT_EQ(estk_top(0), 6531);
        } else {
            // An empty address marks a row as free, so the added rows must start that way to be
            // usable.
            for (int n = c.from + 1; n <= c.to; n++)
                EXPECT_STREQ(rfc_conn_row(n)->address, "");
        }
    }
}

TEST_F(RfcConn, filed_rows_survive_growth)
{
    int s1 = sock(), s2 = sock();
    ASSERT_EQ(rfc_alloc_conn_table(2), 1);
    ASSERT_EQ(rfc_new_conn("a:1:10.0.0.1", s1, nullptr, nullptr), 1);
    ASSERT_EQ(rfc_new_conn("b:1:10.0.0.2", s2, nullptr, nullptr), 1);
    // Filing does not grow the table by itself: with both rows taken it fails until rfc_alloc_conn
    // raises the capacity from 2 to 3.
    EXPECT_EQ(rfc_new_conn("c:1:10.0.0.3", sock(), nullptr, nullptr), 0); // no free row
    EXPECT_EQ(estk_top(0), 6530);
    ASSERT_EQ(rfc_alloc_conn(), 1);
    EXPECT_EQ(Rfc_conn_capacity, 3);
    EXPECT_EQ(fetch_connection("10.0.0.2:1"), 2);
    EXPECT_STREQ(findAddr(s2), "b:1:10.0.0.2");
    EXPECT_EQ(rfc_new_conn("c:1:10.0.0.3", sock(), nullptr, nullptr), 1);
}

TEST_F(RfcConn, a_freed_descriptor_puts_the_listen_socket_back)
{
    int listen_sock = sock();
    Rfc_list_sock = listen_sock;
    Rfc_listening = 1; // listening, but switched off for want of descriptors
    int s = sock();
    ASSERT_EQ(rfc_new_conn("a:1:10.0.0.1", s, nullptr, nullptr), 1);
    // Both streams are captured and joined, so the check does not depend on which one the message
    // goes to.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(Rfc_free_conn("a:1"), 1);
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rfc_fdset_isset(&Rfc_activemask, listen_sock));
    EXPECT_TRUE(estk_empty(0)); // 6527 went out at once
    EXPECT_NE(out.find("accepting connections"), std::string::npos) << out;
}

TEST_F(RfcConn, closing_everything_closes_listen_rows_and_udp)
{
    int l = sock(), u = sock(), s1 = sock(), s2 = sock();
    Rfc_list_sock = l;
    Rfc_msgsock = u;
    Rfc_listening = 1;
    // rfc_new_conn puts only connections into the set, so the listen and UDP sockets are added by
    // hand to show that they are taken out.
    add_sock(l);
    add_sock(u);
    ASSERT_EQ(rfc_new_conn("a:1:10.0.0.1", s1, record, kA), 1);
    ASSERT_EQ(rfc_new_conn("b:1:10.0.0.2", s2, record, kB), 1);
    ASSERT_EQ(Rfc_free_all_conns(), 1);
    for (int fd : {l, u, s1, s2}) {
        EXPECT_FALSE(is_open(fd)) << fd;
        EXPECT_FALSE(rfc_fdset_isset(&Rfc_activemask, fd)) << fd;
    }
    // TearDown calls Rfc_free_all_conns again; a stale number could by then belong to a different
    // descriptor, so these must be reset.
    EXPECT_EQ(Rfc_list_sock, -1);
    EXPECT_EQ(Rfc_msgsock, -1);
    EXPECT_EQ(Rfc_listening, 0);
    EXPECT_EQ(Rfc_conn_count, 0);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(RfcConn, shutdown_closes_the_udp_socket_only)
{
    // The connection is left open on purpose, and TearDown closes it.
    int u = sock(), s = sock();
    Rfc_msgsock = u;
    add_sock(u);
    ASSERT_EQ(rfc_new_conn("a:1:10.0.0.1", s, nullptr, nullptr), 1);
    EXPECT_EQ(Rfc_shutdown(), 1);
    EXPECT_FALSE(is_open(u));
    EXPECT_TRUE(is_open(s));
    EXPECT_EQ(Rfc_msgsock, -1);
}

std::vector<std::pair<int, int>> g_thr_calls;
int thr_hook(int socket, int on)
{
    g_thr_calls.emplace_back(socket, on);
    return 1;
}

TEST_F(RfcConn, with_listener_threads_the_mask_changes_go_through_their_hook)
{
    // With a hook set, Rfc_activemask is left alone and the hook gets the socket with 1 for add or
    // 0 for remove. Descriptor 4096 is refused before the hook is called, so just two calls are
    // recorded.
    rfc_sock_thr_hook = thr_hook;
    EXPECT_EQ(add_sock(7), 1);
    EXPECT_EQ(remove_sock(7), 1);
    EXPECT_EQ(add_sock(4096), 0);
    // The hook is global and must be gone before TearDown and later tests change the set.
    rfc_sock_thr_hook = nullptr;
    EXPECT_EQ(g_thr_calls, (std::vector<std::pair<int, int>>{{7, 1}, {7, 0}}));
    EXPECT_FALSE(rfc_fdset_isset(&Rfc_activemask, 7));
}

TEST_F(RfcConn, clearing_a_row_frees_its_partial_message)
{
    int s = sock();
    ASSERT_EQ(rfc_new_conn("a:1:10.0.0.1", s, nullptr, nullptr), 1);
    RFC_CONN *row = rfc_conn_row(1);
    // Imitates a message cut off halfway, 5 of 10 bytes read. The buffer comes from Mtx_alloc in
    // Rfc_mtx, as the row's cleanup is what releases it.
    row->buffer = static_cast<char *>(Mtx_alloc(Rfc_mtx, 64));
    row->expected_length = 10;
    row->bytes_read = 5;
    ASSERT_EQ(Rfc_free_conn("a:1"), 1); // the buffer is freed: leak detection checks it
    EXPECT_EQ(row->buffer, nullptr);
    EXPECT_EQ(row->expected_length, 0);
}

TEST(RfcFdset, descriptor_sets_hold_0_to_4095_in_kernel_word_order)
{
    // 4096 bits take 512 bytes, held in 64-bit words: descriptor 65 falls in word 65 / 64 = 1 at
    // bit 65 % 64 = 1, so that word reads 2. Numbers outside the range are refused when set and
    // read as absent, never reaching past the array.
    RFC_FDSET s;
    rfc_fdset_zero(&s);
    EXPECT_EQ(sizeof s, 512u);
    EXPECT_EQ(rfc_fdset_set(&s, 0), 1);
    EXPECT_EQ(rfc_fdset_set(&s, 65), 1);
    EXPECT_EQ(rfc_fdset_set(&s, 4095), 1);
    EXPECT_EQ(rfc_fdset_set(&s, 4096), 0);
    EXPECT_EQ(rfc_fdset_set(&s, -1), 0);
    EXPECT_EQ(s.bits[0], 1UL);
    EXPECT_EQ(s.bits[1], 2UL);
    EXPECT_TRUE(rfc_fdset_isset(&s, 4095));
    EXPECT_FALSE(rfc_fdset_isset(&s, 4096));
    rfc_fdset_clr(&s, 65);
    EXPECT_FALSE(rfc_fdset_isset(&s, 65));
}

} // namespace
