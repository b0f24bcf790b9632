// Runs the C library built-ins as C-call instructions and compares each answer with what libc
// reports in the same process. The fixture loads one module with a wrapper function per built-in;
// a test names a wrapper and its arguments, and the inherited helpers run it and return the
// outcome. Environment settings and signal handlers belong to the whole process, so the tests that
// touch them depend on the order of their steps. Clib_exit is called directly, in a child process.
#define QVD_SRC "tests/ccall/clib_bltin_test"
/*
 * Tests of the C library built-ins through C-call instructions of an assembled module.
 */
#include "ccall/ccall_fixture.h"

#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <variant>

#include "ccall/clib_bltin.h"

namespace {

using ccall_test::CcallTest;

/* One function per built-in; each forwards its arguments to the C call. */
const char *const clib_module = ".module m\n"
                                ".func public getcwd() : string\n"
                                "    ccall:0 clib:Clib_getcwd -> string\n"
                                ".end\n"
                                ".func public getenv() : string\n"
                                "    ccall:1 clib:Clib_getenv -> string\n"
                                ".end\n"
                                ".func public inenv() : integer\n"
                                "    ccall:1 clib:Clib_inenv -> integer\n"
                                ".end\n"
                                ".func public putenv()\n"
                                "    ccall:1 clib:Clib_putenv -> void\n"
                                ".end\n"
                                ".func public getlogin() : string\n"
                                "    ccall:0 clib:Clib_getlogin -> string\n"
                                ".end\n"
                                ".func public getosuser() : string\n"
                                "    ccall:0 clib:Clib_getosuser -> string\n"
                                ".end\n"
                                ".func public getpw() : string\n"
                                "    ccall:1 clib:Clib_getpw -> string\n"
                                ".end\n"
                                ".func public mktemp() : string\n"
                                "    ccall:1 clib:Clib_mktemp -> string\n"
                                ".end\n"
                                ".func public sleep()\n"
                                "    ccall:1 clib:Clib_sleep -> void\n"
                                ".end\n"
                                ".func public system() : integer\n"
                                "    ccall:1 clib:Clib_system -> integer\n"
                                ".end\n";

class ClibBltin : public CcallTest {
  protected:
    void SetUp() override
    {
        CcallTest::SetUp();
        // Loading follows the base set-up, because load is inherited from that fixture.
        load(clib_module);
    }

};

TEST_F(ClibBltin, environment_built_ins_tell_unset_from_empty)
{
    // The first row expects an unset name, so a value inherited from the caller's environment has
    // to go first.
    unsetenv("QVD_CLIB_T1");
    struct Case {
        const char *setting; /* nullptr: none */
        const char *name;
        const char *value;
        // Expected inenv answer: 1 as soon as the name exists, even with an empty value, which
        // getenv alone can't tell from unset.
        int32_t set;
    } cases[] = {
        {nullptr, "QVD_CLIB_T1", "", 0},
        {"QVD_CLIB_T1=", "QVD_CLIB_T1", "", 1},
        {"QVD_CLIB_T1=a=b c", "QVD_CLIB_T1", "a=b c", 1},
        {nullptr, "PATH", getenv("PATH") != nullptr ? getenv("PATH") : "", getenv("PATH") != nullptr ? 1 : 0},
    };
    // The rows run in order on one environment: unset, then empty, then "a=b c". That last value
    // holds a second '=', so only the first one separates name from value.
    for (const Case &c : cases) {
        if (c.setting != nullptr) {
            EXPECT_EQ(call("putenv", {c.setting}), 0) << c.setting;
        }
        EXPECT_EQ(text("getenv", {c.name}), c.value) << c.name;
        EXPECT_EQ(integer("inenv", {c.name}), c.set) << c.name;
    }
    // Read through libc: the setting reached the real process environment and outlives the putenv
    // call.
    EXPECT_STREQ(getenv("QVD_CLIB_T1"), "a=b c");
}

TEST_F(ClibBltin, user_built_ins_answer_the_password_entry)
{
    struct passwd *root = getpwuid(0);
    ASSERT_NE(root, nullptr);
    // Copied into a string before the built-in runs, since getpwuid returns static storage that a
    // later lookup may overwrite. The fields form a passwd line, such as
    // "root:x:0:0:root:/root:/bin/sh" and a newline.
    std::string want = std::string(root->pw_name) + ":" + root->pw_passwd + ":0:" + std::to_string(root->pw_gid) +
                       ":" + root->pw_gecos + ":" + root->pw_dir + ":" + root->pw_shell + "\n";
    EXPECT_EQ(text("getpw", {0}), want);
    // A user id expected to have no entry gives an empty text.
    EXPECT_EQ(text("getpw", {int32_t{0x7ffffff0}}), "");
    std::string login = text("getlogin");
    EXPECT_NE(login, "<no text>");
    EXPECT_EQ(text("getosuser"), login);
}

TEST_F(ClibBltin, getcwd_answers_the_current_directory)
{
    char buf[4096];
    // A path that doesn't fit the buffer makes getcwd return null, and the test stops here.
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    EXPECT_EQ(text("getcwd"), buf);
}

TEST_F(ClibBltin, mktemp_fills_the_trailing_x_or_answers_empty)
{
    std::string dir = ::testing::TempDir();
    std::string templ = dir + "/clibXXXXXX";
    std::string a = text("mktemp", {templ.c_str()});
    // Must stop on a mismatch: with an empty answer the substr below, starting six from the
    // template's end, would throw.
    ASSERT_EQ(a.size(), templ.size());
    EXPECT_EQ(a.substr(0, templ.size() - 6), templ.substr(0, templ.size() - 6));
    EXPECT_NE(a.substr(templ.size() - 6), "XXXXXX");
    struct stat st;
    EXPECT_NE(stat(a.c_str(), &st), 0) << "only a name is made";
    // Templates that must give an empty text: no trailing X, a directory that doesn't exist, and
    // nothing at all.
    struct Case {
        std::string templ;
    } bad[] = {{dir + "/clib"}, {"/nonexistent-dir-qvd/clibXXXXXX"}, {""}};
    for (const Case &c : bad)
        EXPECT_EQ(text("mktemp", {c.templ.c_str()}), "") << c.templ;
}

/* A handler that takes every ended child away: the hardest neighbour for the runner. */
void reap_all(int)
{
    // waitpid sets errno, for instance to ECHILD when no child is left, and the interrupted code
    // may be about to read its own.
    int saved = errno;
    // Several ended children can share one SIGCHLD, hence the loop; WNOHANG ends it while others
    // still run.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

TEST_F(ClibBltin, system_answers_the_wait_status_with_a_child_handler_installed)
{
    struct sigaction sa = {}, old = {};
    sa.sa_handler = reap_all;
    // From here the handler may collect the shell's status before the built-in can wait for it;
    // the expected answers must still come back.
    sigaction(SIGCHLD, &sa, &old);
    struct Case {
        const char *command;
        // The raw wait status, with the exit code in the second byte: "exit 2" gives 2 * 256 =
        // 512.
        int32_t status;
    } cases[] = {{"exit 2", 512}, {"true", 0}, {"exit 1", 256}};
    for (const Case &c : cases)
        EXPECT_EQ(integer("system", {c.command}), c.status) << c.command;
    sigaction(SIGCHLD, &old, nullptr);
}

TEST_F(ClibBltin, sleep_waits_the_seconds)
{
    // Whole seconds suffice: sleeping from 10.9 to 11.9 counts as 11 - 10 = 1.
    time_t t0 = time(nullptr);
    EXPECT_EQ(call("sleep", {int32_t{1}}), 0);
    EXPECT_GE(time(nullptr) - t0, 1);
    EXPECT_EQ(call("sleep", {int32_t{0}}), 0);
}

TEST(ClibBltinExit, exit_ends_the_process_with_the_status)
{
    // EXPECT_EXIT runs the statement in a child, so the test program survives; the empty pattern
    // accepts any error output.
    EXPECT_EXIT(Clib_exit(7), ::testing::ExitedWithCode(7), "");
}

} // namespace
