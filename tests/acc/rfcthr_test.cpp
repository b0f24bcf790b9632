/* Listener threads: when they are on, the slices they watch, their lock-step reports to
 * the main thread, and the repair of descriptors closed behind the layer's back. */
#define QVD_SRC "tests/acc/rfcthr_test"
#include <gtest/gtest.h>

#include "acc/rfc_fixture.h"
#include "acc/rfcthr.h"

using namespace rfct;

namespace {

TEST(ThreadSwitches, environment_decides_whether_threads_are_on)
{
    struct Case {
        bool max_conns, no_multi, multi;
        int on;
    } cases[] = {
        {false, false, false, 0}, {false, false, true, 1}, {true, false, false, 1},
        {true, true, true, 0},    {false, true, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.max_conns << c.no_multi << c.multi);
        c.max_conns ? setenv("RFC_MAX_CONNS", "10", 1) : unsetenv("RFC_MAX_CONNS");
        c.no_multi ? setenv("RFC_NO_MULTI_RECV_THR", "1", 1) : unsetenv("RFC_NO_MULTI_RECV_THR");
        c.multi ? setenv("RFC_MULTI_RECV_THR", "1", 1) : unsetenv("RFC_MULTI_RECV_THR");
        EXPECT_EQ(rfc_thr_configure(), c.on);
        EXPECT_EQ(rfc_sock_thr_hook != nullptr, c.on == 1);
    }
    unsetenv("RFC_MAX_CONNS");
    unsetenv("RFC_NO_MULTI_RECV_THR");
    unsetenv("RFC_MULTI_RECV_THR");
}

class Threads : public ::testing::Test {
  protected:
    void SetUp() override
    {
        setenv("RFC_MULTI_RECV_THR", "1", 1);
        ASSERT_TRUE(rfc_thr_configure());
        ASSERT_EQ(rfc_thr_slice_size(), 50);
        ASSERT_TRUE(rfc_init_tables());
    }
    /* A connected pair whose engine end sits on descriptor at. */
    int pair_at(int at, int *peer)
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        EXPECT_EQ(dup2(sv[0], at), at);
        close(sv[0]);
        *peer = sv[1];
        return at;
    }
    /* Polls until the reports name every wanted descriptor (a few tries). */
    RFC_FDSET poll_until(std::initializer_list<int> want, int *count)
    {
        RFC_FDSET ready;
        rfc_fdset_zero(&ready);
        for (int i = 0; i < 20; i++) {
            EXPECT_TRUE(rfc_poll_for_all_events_thr(count, &ready, 500));
            bool all = true;
            for (int fd : want)
                all = all && rfc_fdset_isset(&ready, fd);
            if (all)
                break;
        }
        return ready;
    }
};

TEST_F(Threads, each_slice_gets_its_own_thread_and_reports_are_summed)
{
    int p1, p2;
    int a = pair_at(45, &p1), b = pair_at(75, &p2);
    ASSERT_TRUE(add_sock(a));
    EXPECT_EQ(rfc_thr_rows_in_use(), 1);
    EXPECT_NE(rfc_thr_row(0)->report_end, -1);
    ASSERT_TRUE(add_sock(b));
    EXPECT_EQ(rfc_thr_rows_in_use(), 2);
    EXPECT_NE(rfc_thr_row(1)->report_end, -1);
    int count = 0;
    RFC_FDSET ready;
    rfc_poll_for_all_events_thr(&count, &ready, 50); /* releases both threads to watch */
    send_str(p1, "x");
    send_str(p2, "y");
    usleep(100000); /* both reports are waiting when the main thread polls */
    ready = poll_until({a, b}, &count);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(rfc_fdset_isset(&ready, a));
    EXPECT_TRUE(rfc_fdset_isset(&ready, b));
    EXPECT_EQ(rfc_thr_row(0)->changed, 1); /* released at the next poll */
    remove_sock(a);
    remove_sock(b);
    close(a);
    close(b);
    close(p1);
    close(p2);
}

TEST_F(Threads, nothing_ready_answers_count_0_after_the_wait)
{
    int p;
    int a = pair_at(46, &p);
    ASSERT_TRUE(add_sock(a));
    int count = -5;
    RFC_FDSET ready;
    EXPECT_TRUE(rfc_poll_for_all_events_thr(&count, &ready, 50));
    EXPECT_EQ(count, 0);
    remove_sock(a);
    close(a);
    close(p);
}

TEST_F(Threads, descriptor_closed_behind_the_back_is_dropped_from_the_active_set)
{
    int p1, p2;
    int a = pair_at(47, &p1), b = pair_at(48, &p2);
    ASSERT_TRUE(add_sock(a));
    int count;
    RFC_FDSET ready;
    rfc_poll_for_all_events_thr(&count, &ready, 20);
    close(a); /* the layer still lists it */
    ASSERT_TRUE(add_sock(b)); /* makes the thread re-read its slice */
    bool gone = false;
    for (int i = 0; i < 40 && !gone; i++) {
        rfc_poll_for_all_events_thr(&count, &ready, 50);
        pthread_mutex_lock(&Rfc_activemask_lock);
        gone = !rfc_fdset_isset(&Rfc_activemask, a);
        pthread_mutex_unlock(&Rfc_activemask_lock);
    }
    EXPECT_TRUE(gone);
    /* The slice's thread goes on serving the sockets that are still there. */
    send_str(p2, "z");
    ready = poll_until({b}, &count);
    EXPECT_TRUE(rfc_fdset_isset(&ready, b));
    remove_sock(b);
    close(b);
    close(p1);
    close(p2);
}

TEST(ThreadChecks, open_and_closed_descriptors_are_told_apart)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(is_valid_fd(sv[0]), 1);
    close(sv[0]);
    EXPECT_EQ(is_valid_fd(sv[0]), 0);
    send_str(sv[1], "abc");
    close(sv[1]);
}

} // namespace
