// The checks every source file makes: the nil-pointer check and the assertion both
// name the source file and line and end the process.
#define QVD_SRC "src/util/checked"
#include "util/qvd.h"

#include <gtest/gtest.h>

namespace {

int deref_checked(const int *p)
{
    QVD_NIL(p);
    return *p;
}

int positive_checked(int v)
{
    QVD_ASSERT(v > 0);
    return v;
}

TEST(QvdChecksTest, nil_pointer_check_names_file_and_line_then_aborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int v = 3;
    EXPECT_EQ(deref_checked(&v), 3);
    EXPECT_DEATH(deref_checked(nullptr), "^Illegal nil pointer: file src/util/checked, line [0-9]+\n");
}

TEST(QvdChecksTest, failed_assertion_names_file_and_line_then_aborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EQ(positive_checked(1), 1);
    EXPECT_DEATH(positive_checked(0), "^Assertion failed: file src/util/checked, line [0-9]+\n");
}

} // namespace
