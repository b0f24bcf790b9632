// Posts, reads and deletes messages at a router that each test starts with the switches it needs.
// The three calls take no address and report by answering 1 or 0; reading also uses its size
// argument both ways, as the room on entry and the size needed on return. Results are checked in
// the buffer, in the router's record and by asking whether a router connection is open.
#define QVD_SRC "tests/crfc/posts_test"
/*
 * Tests of the posted messages against the test router: post, read and delete with
 * their modes, the buffer-size rule of reading, connections opened only for the call,
 * and an unreachable, dying or silent router.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "crfc/accrfc.h"
#include "crfc/posts.h"
#include "emi/estk.h"
#include "peers/router_proc.h"

namespace {

class Posts : public ::testing::Test {
  protected:
    router_proc::Router router;
    void start(const std::vector<std::string> &switches = {})
    {
        ASSERT_FALSE(router_proc::start_in_new_home(router, switches).empty());
    }
    // The time-out variable belongs to the whole process, so it is removed here even when a test
    // ends early.
    void TearDown() override
    {
        router_proc::stop(router);
        unsetenv(ACCRFC_TIMEOUT_ENV);
        estk_clear(0);
    }
};

TEST_F(Posts, post_get_delete_round_trip_with_modes_passed_through)
{
    start();
    EXPECT_EQ(Post_message("change_user_info2", "scrambled", 3), 1);
    char buffer[64] = {};
    int size = sizeof buffer;
    EXPECT_EQ(Get_message("change_user_info2", buffer, &size, 1), 1);
    EXPECT_STREQ(buffer, "scrambled");
    // Nine letters and the terminating zero.
    EXPECT_EQ(size, 10);
    EXPECT_EQ(Del_message("change_user_info2", 1), 1);
    EXPECT_EQ(Del_message("change_user_info2", 1), 0) << "nothing left to delete";
    // The read before left 10 in size, so the full room must be stated again.
    size = sizeof buffer;
    EXPECT_EQ(Get_message("change_user_info2", buffer, &size, 1), 1);
    EXPECT_STREQ(buffer, "") << "the router answers the empty text for none";
    std::vector<std::string> lines = router_proc::record(router);
    ASSERT_GE(lines.size(), 2u);
    // Texts are recorded with their length, 17 and 9 here, and the mode 3 arrives unchanged as a3.
    EXPECT_EQ(lines[0], "post_message|l17,change_user_info2|l9,scrambled|a3");
    EXPECT_EQ(lines[1], "get_message|l17,change_user_info2|a1");
}

TEST_F(Posts, buffer_of_exactly_the_length_copies_nothing_and_reports_the_size)
{
    start();
    ASSERT_EQ(Post_message("m", "abcd", 3), 1);
    struct Case {
        int size, answer, size_after;
        const char *buffer_after;
    } cases[] = {{4, 0, 5, "untouched"}, {5, 1, 5, "abcd"}, {0, 0, 5, "untouched"}};
    // "abcd" needs 5 bytes, so size 4 fails and reports 5. The successful second read leaves the
    // message in place, since the third case still learns its size.
    for (const Case &c : cases) {
        char buffer[16] = "untouched";
        int size = c.size;
        EXPECT_EQ(Get_message("m", buffer, &size, 3), c.answer) << c.size;
        EXPECT_EQ(size, c.size_after) << c.size;
        EXPECT_STREQ(buffer, c.buffer_after) << c.size;
    }
}

TEST_F(Posts, connection_opened_for_the_call_is_closed_after_it)
{
    start();
    ASSERT_EQ(Accrfc_init(nullptr), 1);
    // Accrfc_init alone opens no connection, so the post has to open one itself.
    EXPECT_EQ(Accrfc_router_connected(), 0);
    EXPECT_EQ(Post_message("a", "b", 3), 1);
    EXPECT_EQ(Accrfc_router_connected(), 0);
    /* An open connection stays open. */
    ASSERT_EQ(Accrfc_reconnect_to_router(nullptr), 1);
    EXPECT_EQ(Del_message("a", 3), 1);
    EXPECT_EQ(Accrfc_router_connected(), 1);
}

TEST_F(Posts, unreachable_dying_or_silent_router_answers_0)
{
    /* No address file at all. */
    std::string home = router_proc::make_home();
    setenv("QVD_HOME", home.c_str(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Post_message("a", "b", 3), 0);
    testing::internal::GetCapturedStdout();

    start({"-d", "get_message"});
    setenv(ACCRFC_TIMEOUT_ENV, "0", 1);
    char buffer[8];
    int size = sizeof buffer;
    EXPECT_EQ(Get_message("a", buffer, &size, 1), 0);
    EXPECT_EQ(size, 8) << "size untouched after a failed call";
    EXPECT_EQ(Accrfc_router_connected(), 0);
    // The router ended by itself while serving the read; 3 is its exit answer.
    EXPECT_EQ(router_proc::stop(router), 3);

    start({"-s"});
    // A silent router keeps the connection open, so only the time-out can end this call.
    setenv(ACCRFC_TIMEOUT_ENV, "1", 1);
    EXPECT_EQ(Del_message("a", 1), 0);
    EXPECT_EQ(Accrfc_router_connected(), 0);
}

} // namespace
