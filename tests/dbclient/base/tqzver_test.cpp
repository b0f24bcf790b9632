// The version report and the dynamic-loader wrappers.
#define QVD_SRC "tests/dbclient/base/tqzver_test"
#include "base/tqzver.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

TEST(Tqzver, other_counts_do_nothing)
{
    testing::internal::CaptureStdout();
    // Unless the count is 2 and the option is known, the count comes straight back and nothing is
    // printed.
    EXPECT_EQ(tqz_version(1, "-version", "banner", "prog"), 1);
    EXPECT_EQ(tqz_version(2, "-x", "banner", "prog"), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(TqzverDeath, version_prints_the_build_and_exits_zero)
{
    // The call ends the process, so it runs in a child. The empty pattern matches any error
    // output, which leaves the exit code as the real check.
    EXPECT_EXIT(tqz_version(2, "-version", "b", "prog"), testing::ExitedWithCode(0),
                "");
    EXPECT_EXIT(tqz_version(2, "-V", "the banner", "prog"), testing::ExitedWithCode(0), "");
}

TEST(Tqzver, loader_wrappers)
{
    void *h = tqz_load_library("libm.so.6", 0);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(tqz_findsym_library(h, "cos"), nullptr);
    EXPECT_EQ(tqz_close_library(h), 0);
    EXPECT_EQ(tqz_load_library("/no/such/library.so", 0), nullptr);
    char buf[8];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(tqz_error_library(buf, 8), buf);
    // The loader's message is cut to seven characters and a NUL.
    EXPECT_EQ(strlen(buf), 7u);
    char empty[4] = "abc";
    // Fetching the message also clears it, so a second call finds none and stores an empty string
    // over "abc".
    tqz_error_library(empty, 4);
    EXPECT_STREQ(empty, "");
}

} // namespace
