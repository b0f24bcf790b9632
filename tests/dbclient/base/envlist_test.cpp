// The connect environment lists.
#define QVD_SRC "tests/dbclient/base/envlist_test"
#include "base/envlist.h"

#include "base/glsenv.h"
#include "dbbase_fixture.h"

namespace {

using Envlist = DbBaseTest;

TEST_F(Envlist, connect_list_with_every_name)
{
    SqlEnv l{};
    ASSERT_EQ(_oscpevlist_all(&l), 0);
    EXPECT_EQ(l.count, 30);
    EXPECT_STREQ(l.names[0], "DBPATH");
    // A variable with no value anywhere still has its entry, with a null value; that keeps the
    // count at 30 whatever is set.
    EXPECT_EQ(l.values[0], nullptr);
    EXPECT_STREQ(l.names[1], "DBDATE");
    EXPECT_STREQ(l.names[12], "SINGLELEVEL");
    EXPECT_STREQ(l.values[12], "no");
    _osfreevlist(&l);
    setenv("DB_LOCALE", "en_US.819", 1);
    ASSERT_EQ(_oscpevlist_all(&l), 0);
    // DB_LOCALE is the exception: it is added at the end, and only when it is set.
    EXPECT_EQ(l.count, 31);
    EXPECT_STREQ(l.names[30], "DB_LOCALE");
    _osfreevlist(&l);
    gls_env.state->nls_mode = 1;
    ASSERT_EQ(_oscpevlist_all(&l), 0);
    // NLS mode adds six more entries, 31 + 6 = 37.
    EXPECT_EQ(l.count, 37);
    _osfreevlist(&l);
    gls_env.state->nls_mode = 0;
}

TEST_F(Envlist, packed_lists_and_editing)
{
    setenv("DBDATE", "DMY4/", 1);
    SqlEnv l{};
    // The path given becomes the value of DBPATH.
    ASSERT_EQ(_oscpevlist(&l, "/data"), 0);
    EXPECT_STREQ(l.names[0], "DBPATH");
    EXPECT_STREQ(l.values[0], "/data");
    EXPECT_STREQ(evlist_getenv("DBDATE", &l), "DMY4/");
    EXPECT_EQ(evlist_putenv("DBDATE", "MDY4/", &l), 0);
    EXPECT_STREQ(evlist_getenv("DBDATE", &l), "MDY4/");
    EXPECT_EQ(evlist_clearenv("DBDATE", &l), 0);
    EXPECT_EQ(evlist_getenv("DBDATE", &l), nullptr);
    // Editing changes only entries the list already has; an unknown name is refused with -1 and
    // not added.
    EXPECT_EQ(evlist_putenv("NOT_THERE", "x", &l), -1);
    EXPECT_EQ(evlist_clearenv("NOT_THERE", &l), -1);
    EXPECT_EQ(evlist_getenv("DBDATE", nullptr), nullptr);
    _osfreevlist(&l);
    EXPECT_EQ(l.names, nullptr);
}

TEST_F(Envlist, after_connect_list)
{
    // These three usually come in from the shell that runs the tests and would change the count
    // below.
    unsetenv("PATH");
    unsetenv("SHELL");
    unsetenv("TZ");
    SqlEnv l{};
    ASSERT_EQ(_oscsevlist(&l), 0);
    /* DBTEMP, SUBQCACHESZ and NODEFDAC have defaults in the table. */
    EXPECT_EQ(l.count, 3);
    _osfreevlist(&l);
    setenv("DBTIME", "%H", 1);
    ASSERT_EQ(_oscsevlist(&l), 0);
    // DBTIME joins the three defaults and comes before them.
    EXPECT_EQ(l.count, 4);
    EXPECT_STREQ(l.names[0], "DBTIME");
    _osfreevlist(&l);
}

} // namespace
