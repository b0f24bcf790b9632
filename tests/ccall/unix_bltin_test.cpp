// Built-ins are called here through a loaded module, and their effects are then checked with
// direct libc calls, so that a result and the state it claims are tested apart. SetUp builds the
// module from the row table and makes a scratch directory; the tests pass a built-in's name and
// arguments to integer() or text(), according to its result type. The signal table is tested
// without a module, by calling Unix_sig directly. Signal masks and descriptor limits outlive a
// test within the process, so the tests that change them put them back.
#define QVD_SRC "tests/ccall/unix_bltin_test"
/*
 * Tests of the operating-system built-ins through C-call instructions of an assembled
 * module, against real files, directories, signals and descriptor limits.
 */
#include "ccall/ccall_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <variant>

#include "ccall/unix_bltin.h"

namespace {

using ccall_test::Arg;
using ccall_test::CcallTest;
using ccall_test::Row;
using ccall_test::slurp;
using ccall_test::spit;

/* The built-ins the module calls: DIzidu function name, argument count, result type. */
constexpr Row rows[] = {
    {"utime", 3, "integer"},   {"chdir", 1, "integer"},    {"chmod", 2, "integer"},    {"chgrp", 2, "integer"},
    {"getpid", 0, "integer"},  {"getuid", 0, "integer"},   {"geteuid", 0, "integer"},  {"groupid", 1, "integer"},
    {"ingroup", 1, "integer"}, {"whoami", 0, "string"},    {"kill", 2, "integer"},     {"mkdir", 2, "integer"},
    {"close", 1, "integer"},   {"open", 3, "integer"},     {"read", 2, "string"},      {"write", 2, "integer"},
    {"rename", 2, "integer"},  {"rmdir", 1, "integer"},    {"symlink", 2, "integer"},  {"unlink", 1, "integer"},
    {"link", 2, "integer"},    {"access", 2, "integer"},   {"readlink", 1, "string"},  {"get_fd_max", 0, "integer"},
    {"set_fd_limit", 1, "integer"}, {"lstat", 1, "integer"}, {"switch_files", 4, "integer"},
};

// Uses lstat so that a symbolic link counts by itself, even when its target is gone. Any lstat
// failure reads as absence.
bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Gives each test a loaded module and an empty directory, and undoes a change of the current
// directory afterwards. The base class is set up first and torn down last, because load() belongs
// to it.
class UnixBltin : public CcallTest {
  protected:
    std::string dir; /* a fresh directory of the test's own */
    std::string start_dir; /* the current directory the test began in */

    void SetUp() override
    {
        CcallTest::SetUp();
        load(ccall_test::row_module("unix:Unix_", rows));
        // If getcwd fails, start_dir stays empty, which TearDown takes to mean that there is no
        // directory to return to.
        char here[4096];
        if (getcwd(here, sizeof here) != nullptr)
            start_dir = here;
        // mkdtemp overwrites the six X characters in place, so this must be a writable array and
        // not a pointer to a literal.
        char templ[] = "/tmp/unix_bltin_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override
    {
        /* A test that went into its directory leaves it before it goes. */
        if (!start_dir.empty()) {
            EXPECT_EQ(chdir(start_dir.c_str()), 0);
        }
        // This runs after the return to start_dir, so the process is not left standing in a
        // removed directory. The single quotes are enough because the path is the fixed template
        // plus the letters and digits mkdtemp fills in.
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        CcallTest::TearDown();
    }
    // Gives an absolute path, which stays valid after a test changes the current directory.
    std::string at(const std::string &name) const { return dir + "/" + name; }
};

// The table must not pass numbers through: 10 has to give SIGBUS, whatever number the host uses
// for it, and 24 gives -1 although Linux has a signal of that number.
TEST(UnixSig, dizidu_numbers_map_to_host_signals_by_name)
{
    struct Case {
        int32_t dizidu;
        int host;
    } cases[] = {
        {1, SIGHUP},   {2, SIGINT},   {9, SIGKILL},    {10, SIGBUS},  {11, SIGSEGV}, {12, SIGSYS},
        {15, SIGTERM}, {16, SIGURG},  {17, SIGSTOP},   {18, SIGTSTP}, {19, SIGCONT}, {20, SIGCHLD},
        {21, SIGTTIN}, {22, SIGTTOU}, {23, SIGIO},     {26, SIGVTALRM}, {27, SIGPROF}, {30, SIGUSR1},
        {31, SIGUSR2},
        /* no mapping, and a signal this host lacks */
        {24, -1}, {25, -1}, {28, -1}, {29, -1}, {0, -1}, {32, -1}, {-1, -1},
#ifndef SIGEMT
        {7, -1},
#endif
    };
    for (const Case &c : cases)
        EXPECT_EQ(Unix_sig(c.dizidu), c.host) << c.dizidu;
}

TEST_F(UnixBltin, kill_sends_the_host_signal_of_the_dizidu_number)
{
    sigset_t usr, old;
    sigemptyset(&usr);
    sigaddset(&usr, SIGUSR1);
    sigaddset(&usr, SIGUSR2);
    // Blocking keeps a sent signal pending, where it can be inspected. Unblocked, the default
    // action of SIGUSR1 or SIGUSR2 would end the test process.
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr, &old), 0);
    int32_t self = integer("getpid");
    EXPECT_EQ(self, getpid());
    EXPECT_EQ(integer("kill", {self, 30}), 1);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGUSR1), 1);
    EXPECT_EQ(sigismember(&pending, SIGUSR2), 0) << "30 is not Linux's SIGUSR2 (number 12)";
    // A number without a mapping is refused with 0. That includes 0 itself, which the system's own
    // kill would accept as a mere check that the process exists.
    EXPECT_EQ(integer("kill", {self, 24}), 0);
    EXPECT_EQ(integer("kill", {self, 0}), 0);
    int sig;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, SIGUSR1);
    // Takes the pending SIGUSR1 off the queue. This must come before the old mask is restored, or
    // the signal would be delivered at that moment and end the process.
    EXPECT_EQ(sigwait(&one, &sig), 0);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

TEST_F(UnixBltin, open_translates_the_solaris_flag_bits)
{
    // The module's flag values differ from the host's. On common Linux platforms 0x400 is O_APPEND
    // and 0x80 is O_EXCL, so passing the first open's 0x501 (1 | 0x100 | 0x400) on unchanged would
    // neither create the file nor ask for exclusiveness.
    const int32_t rdonly = 0, wronly = 1, rdwr = 2, nonblock = 0x80, creat = 0x100, trunc = 0x200, excl = 0x400,
                  append = 0x8;
    std::string f = at("f");
    int32_t fd = integer("open", {f, wronly | creat | excl, 0600});
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(integer("write", {fd, std::string("0123456789")}), 1);
    // The result is not a byte count: ten bytes written gave 1, and an empty string gives 0.
    EXPECT_EQ(integer("write", {fd, std::string("")}), 0);
    EXPECT_EQ(integer("close", {fd}), 1);
    // The descriptor is already gone, so the second close reports failure.
    EXPECT_EQ(integer("close", {fd}), 0);
    // The file exists by now, so creat with excl has to fail. An open that fails gives -1, because
    // 0 is a valid descriptor.
    EXPECT_EQ(integer("open", {f, wronly | creat | excl, 0600}), -1);

    fd = integer("open", {f, rdonly | nonblock, 0});
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    // Asking for more than the file holds gives the ten bytes there are; the next read, at the end
    // of the file, gives the empty string.
    EXPECT_EQ(text("read", {fd, 5000}), "0123456789");
    EXPECT_EQ(text("read", {fd, 5000}), "");
    close(fd);

    fd = integer("open", {f, wronly | append, 0});
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_APPEND, 0);
    EXPECT_EQ(integer("write", {fd, std::string("ab")}), 1);
    close(fd);
    EXPECT_EQ(slurp(f), "0123456789ab");

    // Nothing is written through this descriptor, so the empty file found below is the work of
    // trunc alone.
    fd = integer("open", {f, rdwr | trunc, 0});
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(slurp(f), "");
    EXPECT_EQ(integer("open", {at("missing"), rdonly, 0}), -1);
}

// Text results end at the first NUL, so this built-in suits text and not binary data.
TEST_F(UnixBltin, read_grows_its_buffer_and_stops_at_a_nul)
{
    std::string big(3000, 'x');
    spit(at("big"), big);
    int fd = open(at("big").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(text("read", {fd, 10}), std::string(10, 'x'));
    // The first read moved the file offset to 10, so 3000 - 10 = 2990 bytes remain, fewer than the
    // 5000 asked for.
    EXPECT_EQ(text("read", {fd, 5000}), std::string(2990, 'x'));
    close(fd);
    // The explicit length 5 keeps the bytes after the NUL; built from the literal alone, the
    // string would end at "ab" and the case would test nothing.
    spit(at("nul"), std::string("ab\0cd", 5));
    fd = open(at("nul").c_str(), O_RDONLY);
    EXPECT_EQ(text("read", {fd, 100}), "ab");
    close(fd);
    // A bad descriptor gives the same empty string as the end of a file, so a caller cannot tell
    // the two apart by the result.
    EXPECT_EQ(text("read", {-1, 10}), "");
}

// The cases run in order on one directory. "link" points to "tree", so removing it must take away
// the link and leave the directory and its file. The gone field tells whether the name is absent
// afterwards, which is why "missing" has result 0 and gone true.
TEST_F(UnixBltin, unlink_removes_a_file_link_or_empty_directory_but_never_a_tree)
{
    spit(at("file"), "x");
    ASSERT_EQ(mkdir(at("empty").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(at("tree").c_str(), 0700), 0);
    spit(at("tree/keep"), "k");
    ASSERT_EQ(symlink(at("tree").c_str(), at("link").c_str()), 0);
    struct Case {
        const char *name;
        int32_t result;
        bool gone;
    } cases[] = {
        {"file", 1, true}, {"empty", 1, true}, {"link", 1, true}, {"tree", 0, false}, {"missing", 0, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(integer("unlink", {at(c.name)}), c.result) << c.name;
        EXPECT_EQ(!exists(at(c.name)), c.gone) << c.name;
    }
    EXPECT_EQ(slurp(at("tree/keep")), "k") << "the link's target is untouched";
}

// The arguments are source, temporary, destination and a copy flag. The steps build on each other:
// the content of dest goes from "old" to "new", "copied" and "dashed", and the later failures must
// leave it there.
TEST_F(UnixBltin, switch_files_puts_the_temporary_in_place_and_loses_nothing_on_failure)
{
    spit(at("dest"), "old");
    spit(at("tmp"), "new");
    spit(at("src"), "copied");
    EXPECT_EQ(integer("switch_files", {at("src"), at("tmp"), at("dest"), 0}), 0) << "copy 0 ignores the source";
    EXPECT_EQ(slurp(at("dest")), "new");
    EXPECT_FALSE(exists(at("tmp")));

    // The first call used up tmp, so with copy 1 the built-in has to make it anew from the source.
    // The source itself stays.
    EXPECT_EQ(integer("switch_files", {at("src"), at("tmp"), at("dest"), 1}), 0);
    EXPECT_EQ(slurp(at("dest")), "copied");
    EXPECT_EQ(slurp(at("src")), "copied");
    EXPECT_FALSE(exists(at("tmp")));

    /* A source whose name looks like an option is still a file name. */
    spit(at("-n"), "dashed");
    // The name must be passed bare to look like an option; at("-n") would begin with a slash. The
    // bare name resolves only from within the test's directory.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(integer("switch_files", {std::string("-n"), at("tmp"), at("dest"), 1}), 0);
    EXPECT_EQ(slurp(at("dest")), "dashed");

    spit(at("tmp"), "kept");
    // The destination must exist already: a missing one gives -2, is not created, and the
    // temporary keeps its content.
    EXPECT_EQ(integer("switch_files", {at("src"), at("tmp"), at("new-name"), 0}), -2);
    EXPECT_EQ(slurp(at("tmp")), "kept");
    EXPECT_FALSE(exists(at("new-name")));

    ASSERT_EQ(mkdir(at("dirdest").c_str(), 0700), 0);
    spit(at("dirdest/inside"), "i");
    // A directory as destination is refused with the same -2, and what it holds is untouched.
    EXPECT_EQ(integer("switch_files", {at("src"), at("tmp"), at("dirdest"), 0}), -2);
    EXPECT_EQ(slurp(at("tmp")), "kept");
    EXPECT_EQ(slurp(at("dirdest/inside")), "i");

    // A source that cannot be copied has its own code, -3, and the destination keeps the content
    // of the last success.
    EXPECT_EQ(integer("switch_files", {at("no-source"), at("tmp"), at("dest"), 1}), -3);
    EXPECT_EQ(slurp(at("dest")), "dashed");
}

TEST_F(UnixBltin, chdir_records_the_logical_directory_in_qvd_pwd)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(mkdir(at("sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(at("sub/deeper").c_str(), 0700), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);

    // "/a" is deliberately not the real current directory. The expected "/a/sub" can therefore
    // only come from joining the variable and the argument, not from asking the system.
    setenv("QVD_PWD", "/a", 1);
    EXPECT_EQ(integer("chdir", {std::string("sub")}), 1);
    EXPECT_STREQ(getenv("QVD_PWD"), "/a/sub");
    // A failed change must leave the variable as it was, or it would name a directory the process
    // never entered.
    EXPECT_EQ(integer("chdir", {std::string("missing")}), 0);
    EXPECT_STREQ(getenv("QVD_PWD"), "/a/sub");

    EXPECT_EQ(integer("chdir", {dir}), 1);
    EXPECT_EQ(std::string(getenv("QVD_PWD")), dir);

    /* Without QVD_PWD the relative name is taken from where the engine was, not from
     * where it has gone. */
    unsetenv("QVD_PWD");
    // The process stands in dir here, so the right value is dir/sub/deeper. Joining the name to
    // the directory after the change would give dir/sub/deeper/sub/deeper, which does not exist,
    // and realpath below would fail.
    EXPECT_EQ(integer("chdir", {std::string("sub/deeper")}), 1);
    ASSERT_NE(getenv("QVD_PWD"), nullptr);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    char real[4096];
    // getcwd reports a path free of symbolic links, while QVD_PWD may contain some; realpath makes
    // the two comparable.
    ASSERT_NE(realpath(getenv("QVD_PWD"), real), nullptr);
    EXPECT_STREQ(real, here);
    EXPECT_EQ(chdir(cwd), 0);
}

TEST_F(UnixBltin, fd_limit_is_raised_only_up_to_the_hard_limit)
{
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // The result is a 32-bit integer, so an unlimited hard limit is reported as INT32_MAX.
    EXPECT_EQ(integer("get_fd_max"), lim.rlim_max == RLIM_INFINITY ? INT32_MAX : static_cast<int32_t>(lim.rlim_max));
    if (lim.rlim_cur > 64) {
        EXPECT_EQ(integer("set_fd_limit", {64}), 1);
        struct rlimit now;
        getrlimit(RLIMIT_NOFILE, &now);
        EXPECT_EQ(now.rlim_cur, lim.rlim_cur) << "a lower count changes nothing";
    }
    // The guard keeps the hard limit plus one within int32_t. That count lies above the hard limit
    // and must be refused with 0.
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < INT32_MAX) {
        EXPECT_EQ(integer("set_fd_limit", {static_cast<int32_t>(lim.rlim_max) + 1}), 0);
        /* lower the soft limit, then raise it back */
        struct rlimit low = lim;
        // Only the soft limit is lowered, since an unprivileged process cannot raise a hard limit
        // again. With 100 in force, a request for 256 has to move the soft limit to exactly 256.
        low.rlim_cur = 100;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        EXPECT_EQ(integer("set_fd_limit", {256}), 1);
        struct rlimit now;
        getrlimit(RLIMIT_NOFILE, &now);
        EXPECT_EQ(now.rlim_cur, 256u);
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

// Two result conventions live side by side: chmod, utime, mkdir, rename, link, symlink and rmdir
// give 1 or 0, while chgrp and access give 0 or -1. A 0 therefore means success for one set and
// failure for the other.
TEST_F(UnixBltin, file_calls_answer_one_or_zero_and_the_system_forms_zero_or_minus_one)
{
    std::string f = at("f");
    spit(f, "x");
    EXPECT_EQ(integer("chmod", {f, 0640}), 1);
    struct stat st;
    stat(f.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(integer("chmod", {at("missing"), 0640}), 0);
    // The process's own effective group is used because an owner without privileges may set it.
    EXPECT_EQ(integer("chgrp", {f, static_cast<int32_t>(getegid())}), 0);
    EXPECT_EQ(integer("chgrp", {at("missing"), static_cast<int32_t>(getegid())}), -1);
    EXPECT_EQ(integer("utime", {f, 1000000, 2000000}), 1);
    stat(f.c_str(), &st);
    EXPECT_EQ(st.st_atime, 1000000);
    EXPECT_EQ(st.st_mtime, 2000000);
    EXPECT_EQ(integer("access", {f, R_OK}), 0);
    EXPECT_EQ(integer("access", {at("missing"), F_OK}), -1);

    EXPECT_EQ(integer("mkdir", {at("d"), 0700}), 1);
    EXPECT_EQ(integer("mkdir", {at("d"), 0700}), 0);
    EXPECT_EQ(integer("rename", {f, at("d/g")}), 1);
    EXPECT_EQ(integer("rename", {f, at("d/g")}), 0);
    EXPECT_EQ(integer("link", {at("d/g"), at("h")}), 1);
    EXPECT_EQ(integer("symlink", {std::string("d/g"), at("s")}), 1);
    EXPECT_EQ(integer("symlink", {std::string("d/g"), at("s")}), 0);
    // The link text comes back as stored, relative and unresolved. "h" is a hard link, an ordinary
    // file to readlink, and so gives the empty string.
    EXPECT_EQ(text("readlink", {at("s")}), "d/g");
    EXPECT_EQ(text("readlink", {at("h")}), "");
    // The result is the mode word, so the type is found by masking with S_IFMT. 0 stands for
    // failure, as no existing file has a mode without type bits.
    EXPECT_EQ(integer("lstat", {at("s")}) & S_IFMT, S_IFLNK);
    EXPECT_EQ(integer("lstat", {at("d")}) & S_IFMT, S_IFDIR);
    EXPECT_EQ(integer("lstat", {at("missing")}), 0);
    EXPECT_EQ(integer("rmdir", {at("d")}), 0) << "not empty";
    unlink(at("d/g").c_str());
    EXPECT_EQ(integer("rmdir", {at("d")}), 1);
}

TEST_F(UnixBltin, user_and_group_calls_answer_the_databases)
{
    EXPECT_EQ(integer("getuid"), static_cast<int32_t>(getuid()));
    EXPECT_EQ(integer("geteuid"), static_cast<int32_t>(geteuid()));
    struct passwd *pw = getpwuid(geteuid());
    // A user without a database entry is expected to give the empty string, not an error.
    EXPECT_EQ(text("whoami"), pw != nullptr ? pw->pw_name : "");
    EXPECT_EQ(integer("groupid", {std::string("no-such-group-qvd")}), -1);
    EXPECT_EQ(integer("ingroup", {std::string("no-such-group-qvd")}), 0);
    struct group *g = getgrgid(getegid());
    if (g != nullptr) {
        EXPECT_EQ(integer("groupid", {std::string(g->gr_name)}), static_cast<int32_t>(g->gr_gid));
        gid_t list[1024];
        int n = getgroups(1024, list);
        bool listed = false;
        // Membership is judged by the getgroups list alone. The effective group counts only if it
        // appears there, so the expected value is worked out instead of assumed to be 1.
        for (int i = 0; i < n; i++)
            listed = listed || list[i] == g->gr_gid;
        EXPECT_EQ(integer("ingroup", {std::string(g->gr_name)}), listed ? 1 : 0);
    }
}

} // namespace
