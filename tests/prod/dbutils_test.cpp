#define QVD_SRC "tests/prod/dbutils_test"
/*
 * Tests of the database servers by path against the test router, the official path of
 * a database directory, the default server with the stand-in server class, and the
 * dbutils built-ins called from an assembled module.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "acc/dstr.h"
#include "acc/interp_fixture.h"
#include "acc/rfcaddr.h"
#include "crfc/accrfc.h"
#include "peers/router_proc.h"
#include "prod/dbutils.h"
#include "prod/prod.h"

namespace {

// Given to the router with -p and expected back in the default server, so both sides must use this
// one value.
constexpr int HELP_PORT = 8123;

/* A product home with the stand-in server class as its Java runtime, and the router
 * started for it (answering HELP_PORT as its help port). */
class Dbutils : public interp_test::InterpTest {
  protected:
    router_proc::Router router;
    std::string home;
    void SetUp() override
    {
        InterpTest::SetUp();
        home = router_proc::make_home();
        ASSERT_FALSE(home.empty());
        mkdir((home + "/jre").c_str(), 0755);
        mkdir((home + "/jre/bin").c_str(), 0755);
        // Only a link is placed in the home, so a test can remove the Java runtime by unlinking it
        // without touching the program behind it.
        ASSERT_EQ(symlink(QVD_SERVER_PROGRAM, (home + "/jre/bin/java").c_str()), 0);
        ASSERT_TRUE(router_proc::start(router, home, {"-p", std::to_string(HELP_PORT)}));
        setenv("QVD_HOME", home.c_str(), 1);
        // A value left by an earlier test or by the calling shell would replace the "http" that
        // tests expect by default.
        unsetenv("QVD_SERVER_PROTOCOL");
        unsetenv("QVD_SERVER_PROTOCOL_EXIT");
    }
    void TearDown() override
    {
        // Also reached when a test has stopped the router itself or when SetUp gave up before
        // starting it, so stop has to accept both.
        router_proc::stop(router);
        InterpTest::TearDown();
        prod_Reset(); /* the next test's product home is another */
    }
    // Takes the host name from the same call the product offers, so the expected text fits
    // whatever machine runs the test.
    std::string expected_default(const std::string &protocol)
    {
        return protocol + "://" + Rfc_get_hostname() + ":" + std::to_string(HELP_PORT);
    }
};

// A path never set, a removed one and one set to "" all read as null. Removing one path is checked
// against the router again, not against a kept answer.
TEST_F(Dbutils, server_of_a_path_is_set_read_and_removed)
{
    EXPECT_EQ(Dbutils_getServer("/proj/a"), nullptr);
    ASSERT_EQ(Dbutils_setServer("/proj/a", "srv1:9000"), 1);
    EXPECT_STREQ(Dbutils_getServer("/proj/a"), "srv1:9000");
    EXPECT_EQ(Dbutils_getServer("/proj/b"), nullptr);
    EXPECT_EQ(Dbutils_removeServer("/proj/a"), 1);
    EXPECT_EQ(Dbutils_getServer("/proj/a"), nullptr);
    /* An empty server reads as none. */
    ASSERT_EQ(Dbutils_setServer("/proj/e", ""), 1);
    EXPECT_EQ(Dbutils_getServer("/proj/e"), nullptr);
    std::vector<std::string> lines = router_proc::record(router);
    ASSERT_GE(lines.size(), 2u);
    // The numbers after l are the lengths of the texts that follow: 19 characters before the path
    // and 7 of "/proj/a" make 26, and "srv1:9000" has 9.
    EXPECT_EQ(lines[1], "post_message|l26,Tarquen Server for /proj/a|l9,srv1:9000|a3");
}

TEST_F(Dbutils, paths_of_1024_characters_or_more_are_refused)
{
    std::string fits(1023, 'p'), too_long(1024, 'p');
    EXPECT_EQ(Dbutils_setServer(fits.c_str(), "s"), 1);
    EXPECT_STREQ(Dbutils_getServer(fits.c_str()), "s");
    // Counted after the accepted calls, so an equal count at the end proves that the three refused
    // ones never reached the router.
    size_t calls = router_proc::record(router).size();
    EXPECT_EQ(Dbutils_setServer(too_long.c_str(), "s"), 0);
    EXPECT_EQ(Dbutils_getServer(too_long.c_str()), nullptr);
    EXPECT_EQ(Dbutils_removeServer(too_long.c_str()), 0);
    EXPECT_EQ(router_proc::record(router).size(), calls) << "nothing sent";
}

// The protocol is asked for anew on each call, which is why changing the environment between calls
// is enough. A long name is cut to its first 29 bytes and still used.
TEST_F(Dbutils, protocol_comes_from_the_server_class_else_http)
{
    EXPECT_STREQ(dbutils_getServerProtocol(), "http");
    setenv("QVD_SERVER_PROTOCOL", "https", 1);
    EXPECT_STREQ(dbutils_getServerProtocol(), "https");
    setenv("QVD_SERVER_PROTOCOL", "a-protocol-name-longer-than-29-bytes", 1);
    EXPECT_STREQ(dbutils_getServerProtocol(), "a-protocol-name-longer-than-2");
    // "ftp" is set together with the failing exit so that the fallback can be told apart: if the
    // exit status were ignored, the answer would be "ftp".
    setenv("QVD_SERVER_PROTOCOL", "ftp", 1);
    setenv("QVD_SERVER_PROTOCOL_EXIT", "1", 1);
    EXPECT_STREQ(dbutils_getServerProtocol(), "http") << "a failing class";
    unsetenv("QVD_SERVER_PROTOCOL_EXIT");
    unlink((home + "/jre/bin/java").c_str());
    EXPECT_STREQ(dbutils_getServerProtocol(), "http") << "no Java runtime";
}

TEST_F(Dbutils, default_server_fits_or_answers_its_length)
{
    setenv("QVD_SERVER_PROTOCOL", "https", 1);
    std::string want = expected_default("https");
    char buffer[256] = "untouched";
    EXPECT_EQ(Dbutils_getDefaultServer(buffer, static_cast<int>(want.size())), static_cast<int>(want.size()));
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(Dbutils_getDefaultServer(buffer, static_cast<int>(want.size()) + 1), 0);
    EXPECT_EQ(std::string(buffer), want);
    EXPECT_EQ(dbutils_getDefaultServerPort(), HELP_PORT);
    EXPECT_EQ(Accrfc_router_connected(), 0) << "the connection of the call is closed";
}

TEST_F(Dbutils, default_server_fails_without_a_router)
{
    router_proc::stop(router);
    // Keeps the expected error output out of the test log. The captured text is dropped, but it
    // has to be fetched to end the capture.
    testing::internal::CaptureStderr();
    char buffer[256];
    EXPECT_EQ(Dbutils_getDefaultServer(buffer, sizeof buffer), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dbutils_getDefaultServerPort(), -1);
}

// The value comes from the first word that starts with exactly "DBPATH=". A blank before the '='
// or a longer name such as "XDBPATH" does not match. A final "/db" is taken off, so "/proj/x/db"
// gives "/proj/x", but "/db" alone stays, as nothing would be left.
TEST(DbutilsInfo, official_path_is_the_dbpath_word_without_its_db)
{
    struct Case {
        const char *file; /* "db/DBINFO" or "DBINFO" */
        const char *content;
        const char *want; /* null: none */
    } cases[] = {
        {"db/DBINFO", "HOSTNAME=h\nDBPATH=/proj/x/db\n", "/proj/x"},
        {"DBINFO", "DBPATH=/proj/y", "/proj/y"},
        {"db/DBINFO", "DBPATH = /proj/z\n", nullptr},
        {"db/DBINFO", "DBPATH=/db\n", "/db"},
        {"db/DBINFO", "DBPATH=/a/db DBPATH=/b\n", "/a"},
        {"db/DBINFO", "HOSTNAME=h\n", nullptr},
        {"db/DBINFO", "XDBPATH=/no DBPATHS=/no\n", nullptr},
    };
    for (const Case &c : cases) {
        std::string dir = router_proc::make_home();
        // The db directory is made for the plain "DBINFO" row too, so the search has to pass a
        // directory without the file and go on.
        mkdir((dir + "/db").c_str(), 0755);
        // The unnamed stream is destroyed at the end of the statement, which writes out and closes
        // the file before it is read.
        std::ofstream(dir + "/" + c.file) << c.content;
        const char *got = Dbutils_getOfficialDatabasePath(dir.c_str());
        if (c.want == nullptr)
            EXPECT_EQ(got, nullptr) << c.content;
        else
            EXPECT_STREQ(got, c.want) << c.content;
    }
    std::string empty = router_proc::make_home();
    EXPECT_EQ(Dbutils_getOfficialDatabasePath(empty.c_str()), nullptr);
    /* "db/DBINFO" comes before "DBINFO". */
    std::string both = router_proc::make_home();
    mkdir((both + "/db").c_str(), 0755);
    std::ofstream(both + "/db/DBINFO") << "DBPATH=/first";
    std::ofstream(both + "/DBINFO") << "DBPATH=/second";
    EXPECT_STREQ(Dbutils_getOfficialDatabasePath(both.c_str()), "/first");
}

// The functions take no arguments and use the module's public data instead. The number after
// "ccall:" must match the values pushed, which go on in argument order: path, then server. "fret
// stk" hands back what the call left on the stack.
constexpr const char *MODULE = R"(
.module dbu
.data public path : string = "/proj/a"
.data public server : string = "srv1:9000"
.func public set() : integer
    push @path
    push @server
    ccall:2 dbutils:setServer -> integer
    fret stk
.end
.func public get() : string
    push @path
    ccall:1 dbutils:getServer -> string
    fret stk
.end
.func public remove() : integer
    push @path
    ccall:1 dbutils:removeServer -> integer
    fret stk
.end
.func public dflt() : string
    ccall:0 dbutils:getDefaultServer -> string
    fret stk
.end
)";

// The null that the C functions answer for "no server" reaches the module as an empty string, and
// a failed set as 0.
TEST_F(Dbutils, builtins_from_dizidu_answer_through_the_router)
{
    load(MODULE);
    auto text = [&](const char *function) {
        Dval result;
        EXPECT_EQ(run("dbu", function, {}, &result), 1) << function;
        // A result of another type becomes a text that no check expects, so it fails the
        // comparison and is not read as a string.
        return Dval_get_basetype(&result) == BT_STRING ? std::string(Dstr_dval2str(&result)) : "not a string";
    };
    EXPECT_EQ(text("get"), "");
    EXPECT_EQ(run_int("dbu", "set"), 1);
    EXPECT_EQ(text("get"), "srv1:9000");
    EXPECT_EQ(run_int("dbu", "remove"), 1);
    EXPECT_EQ(text("get"), "");
    EXPECT_EQ(text("dflt"), expected_default("http"));
    // From here on each call must fail, so this part comes after all the checks that need the
    // router.
    router_proc::stop(router);
    testing::internal::CaptureStderr();
    EXPECT_EQ(text("dflt"), "") << "no router: the empty string";
    EXPECT_EQ(run_int("dbu", "set"), 0);
    testing::internal::GetCapturedStderr();
}

} // namespace
