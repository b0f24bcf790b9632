// Checks engine start-up at three levels: the memory-retry handler against a fake clock and
// allocator, single helper functions against tables of cases, and whole engine processes. For the
// last, each test assembles a small library, describes a run in a Launch, and passes it to run(),
// which forks, prepares the child, executes the engine and returns an Outcome. The library's
// functions return 7 or write to a record file, so a status of 7 or the record's text shows that
// engine code really ran. Fixtures give each test its own temporary directory, while the fake
// clock and failure count are globals that must be reset for each use.
#define QVD_SRC "tests/acc/startup_test"
/*
 * The engine's start-up: the out-of-memory retries, the pieces of the identity switch,
 * and the engine program started the way the product starts it (by root, with a
 * product home of its own), checked from outside through /proc and its exit status.
 * Cases that need root or the administrative user skip without them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "acc/startup.h"
#include "asm.h"
#include "emi/emi.h"
#include "peers/engine_proc.h"
#include "prod/prod.h"
#include "util/mtx.h"

namespace {

using engine_proc::slurp;

/* ---- the out-of-memory handler ----------------------------------------------------- */

/* A clock that moves only when the handler sleeps, and an allocator that fails a set
 * number of times. */
time_t fake_now = 0;
// Every sleep the handler asks for, in order, so the size is the number of waits.
std::vector<unsigned> naps;
// Allocations still to fail; failing_alloc counts it down and serves real memory once it is 0.
int failures_left = 0;

time_t fake_clock() { return fake_now; }
void fake_nap(unsigned seconds)
{
    naps.push_back(seconds);
    // Sleeping is the only thing that advances the time. Without this step the handler would see
    // no time pass and its limit of 300 seconds could not be tested.
    fake_now += seconds;
}
void *failing_alloc(size_t size)
{
    if (failures_left > 0) {
        failures_left--;
        return nullptr;
    }
    return malloc(size);
}
void *plain_resize(void *block, size_t size) { return realloc(block, size); }
void plain_release(void *block) { free(block); }
// Only allocation is faked. Blocks that do get through come from malloc, so resizing and releasing
// must go to realloc and free.
constexpr MtxSysAlloc FAILING = {failing_alloc, plain_resize, plain_release};

// Installs mem_retry and the fake clock around each test. The failing allocator is not installed
// here but in allocate(), so opening and closing the context use the ordinary one.
class MemRetry : public ::testing::Test {
  protected:
    MTXID ctx = MTXID_BAD;
    void SetUp() override
    {
        fake_now = 1000;
        naps.clear();
        Startup_set_clock(fake_clock, fake_nap);
        ctx = MTX_OPEN();
        ASSERT_NE(ctx, MTXID_BAD);
        Mtx_reg_hndlr(mem_retry);
    }
    void TearDown() override
    {
        // The allocator, handler and clock are set outside the fixture object, so they have to be
        // taken out here or they would outlast the test. This happens before the context is
        // closed.
        Mtx_set_sysalloc(nullptr);
        Mtx_reg_hndlr(nullptr);
        Startup_set_clock(nullptr, nullptr);
        Mtx_close(ctx);
    }
    /* One allocation with the allocator failing that many times; its stderr. */
    std::string allocate(int failures, void **block)
    {
        // The failing allocator is in place for a single Mtx_alloc only. With failures = 3 the
        // first three attempts return null and the fourth reaches malloc.
        failures_left = failures;
        Mtx_set_sysalloc(&FAILING);
        testing::internal::CaptureStderr();
        *block = Mtx_alloc(ctx, 64);
        std::string err = testing::internal::GetCapturedStderr();
        Mtx_set_sysalloc(nullptr);
        return err;
    }
    // Counts occurrences by searching again one character after each match. The search is
    // case-sensitive, so "Re-trying..." does not also count the "re-trying..." inside the
    // out-of-memory line.
    static int count(const std::string &text, const std::string &line)
    {
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            n++;
        return n;
    }
};

// Three failures give three messages and three naps: the first failure prints the out-of-memory
// line, the next two print the shorter one, and the fourth attempt succeeds silently.
TEST_F(MemRetry, a_short_shortage_is_waited_out_every_ten_seconds)
{
    void *block = nullptr;
    std::string err = allocate(3, &block);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(err, "Out of memory, re-trying...\nRe-trying...\nRe-trying...\n");
    EXPECT_EQ(naps, (std::vector<unsigned>{10, 10, 10}));
}

// 1000 failures are far more than the handler will sit through, so only its time limit can end the
// loop. The first failure naps without a re-trying line, then 30 retries print and nap, which
// makes 31 naps; the failure at 310 seconds aborts without another.
TEST_F(MemRetry, a_lasting_shortage_gives_up_after_three_hundred_seconds)
{
    void *block = nullptr;
    std::string err = allocate(1000, &block);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(count(err, "Out of memory, re-trying...\n"), 1);
    /* Retries at 10 .. 300 seconds after the first failure; the one at 310 gives up. */
    EXPECT_EQ(count(err, "Re-trying...\n"), 30) << err;
    // "Aborting...\n" is 12 characters long, so this checks that it is the very last thing
    // printed.
    EXPECT_EQ(err.substr(err.size() - 12), "Aborting...\n");
    EXPECT_EQ(naps.size(), 31u);
}

// Each allocation waits 290 seconds, under the limit, but the two together wait 580 and the clock
// is not reset in between. The second can succeed only if the handler starts timing afresh, which
// its new out-of-memory line also shows.
TEST_F(MemRetry, each_failed_allocation_starts_its_own_count)
{
    void *block = nullptr;
    allocate(29, &block); /* 290 seconds for the first allocation */
    ASSERT_NE(block, nullptr);
    std::string err = allocate(29, &block);
    EXPECT_NE(block, nullptr) << err;
    EXPECT_EQ(count(err, "Out of memory, re-trying...\n"), 1);
    EXPECT_EQ(count(err, "Aborting"), 0);
}

/* ---- the pieces of the identity switch ---------------------------------------------- */

TEST(StartupPieces, target_user_keeps_privileged_owners_only)
{
    // An owner is kept when it is one of the three built-in names or the named administrator;
    // otherwise the administrator is used, with qvd_root standing in when none is named. Naming
    // one also displaces qvd_root: owner qvd_root with administrator prodadm gives prodadm. A null
    // owner is accepted.
    struct {
        const char *owner, *admin, *target;
    } cases[] = {
        {"qvd_root", nullptr, "qvd_root"}, {"sorbine", nullptr, "sorbine"}, {"moltrane", "", "moltrane"},
        {"alice", nullptr, "qvd_root"},    {"root", nullptr, "qvd_root"},   {"prodadm", "prodadm", "prodadm"},
        {"qvd_root", "prodadm", "prodadm"}, {nullptr, nullptr, "qvd_root"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(Startup_target_user(c.owner, c.admin), c.target) << (c.owner ? c.owner : "(none)");
}

TEST(StartupPieces, database_text_ends_in_one_db_directory)
{
    // The text is left alone only if it ends in "/db" with something before it. So "/db" itself
    // becomes "/db/db", "db" becomes "db/db", and a db in the middle of the path does not count.
    struct {
        const char *value, *text;
    } cases[] = {
        {"/data/proj", "/data/proj/db"}, {"/data/proj/db", "/data/proj/db"}, {"/db", "/db/db"},
        {"db", "db/db"},                 {"", "/db"},                       {"/data/db/x", "/data/db/x/db"},
    };
    for (const auto &c : cases) {
        char buffer[64];
        ASSERT_EQ(Startup_db_text(c.value, buffer, sizeof buffer), 1);
        EXPECT_STREQ(buffer, c.text) << c.value;
    }
    // The result "/abcd/db" needs 9 bytes with its terminator. Six bytes hold just the value
    // itself, so the call must report 0 instead of a shortened path.
    char small[6];
    EXPECT_EQ(Startup_db_text("/abcd", small, sizeof small), 0);
}

class StartupFiles : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X's, so the pattern has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/startup_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string file(const char *name, mode_t mode)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "x";
        // The mode is set explicitly because the umask would limit the mode given at creation. The
        // temporary stream has already closed the file by this point.
        chmod(path.c_str(), mode);
        return path;
    }
};

// The 02755 case makes sure the set-group-id bit is not taken for the set-user-id bit. A file that
// cannot be examined gives 0, the same answer as a file without the bit.
TEST_F(StartupFiles, suid_bit_set_reads_the_set_user_id_bit)
{
    EXPECT_EQ(suid_bit_set(file("plain", 0755).c_str()), 0);
    EXPECT_EQ(suid_bit_set(file("suid", 04755).c_str()), 1);
    EXPECT_EQ(suid_bit_set(file("sgid", 02755).c_str()), 0);
    EXPECT_EQ(suid_bit_set((dir + "/missing").c_str()), 0);
}

TEST_F(StartupFiles, a_privileged_engine_trusts_libraries_of_root_or_the_admin_not_writable_by_others)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to give the files their owners";
    struct passwd *pw = getpwnam(STARTUP_ADMIN_DFLT);
    if (pw == nullptr)
        GTEST_SKIP() << "needs the user qvd_root";
    uid_t admin = pw->pw_uid;
    pw = getpwnam("nobody");
    if (pw == nullptr)
        GTEST_SKIP() << "needs the user nobody";
    uid_t nobody = pw->pw_uid;
    // Each refused case breaks one condition only, so the reason text can be matched exactly.
    // Group write alone (0664) and other write alone (0646) are both enough to refuse.
    struct {
        const char *name;
        uid_t owner;
        mode_t mode;
        int trusted;
        const char *why;
    } cases[] = {
        {"root_0644", 0, 0644, 1, ""},
        {"admin_0640", admin, 0640, 1, ""},
        {"root_0664", 0, 0664, 0, "writable by group or others"},
        {"admin_0646", admin, 0646, 0, "writable by group or others"},
        {"nobody_0644", nobody, 0644, 0, "not owned by root or qvd_root"},
    };
    for (const auto &c : cases) {
        std::string path = file(c.name, c.mode);
        // A group of -1 tells chown to leave the group as it is.
        ASSERT_EQ(chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        // Starting from "unset" proves that the function writes the buffer on success too, where
        // the expected reason is the empty string.
        char why[256] = "unset";
        EXPECT_EQ(Startup_lib_trusted(path.c_str(), STARTUP_ADMIN_DFLT, why, sizeof why), c.trusted) << c.name;
        EXPECT_STREQ(why, c.why) << c.name;
    }
    char why[256];
    EXPECT_EQ(Startup_lib_trusted((dir + "/missing").c_str(), nullptr, why, sizeof why), 0);
}

/* ---- the engine program ----------------------------------------------------------- */

constexpr const char *PROGRAM = R"(
.module st
.func public seven() : integer
    fret #7
.end
; Writes the text over the file that STARTUP_RECORD names.
.func public record(text : string)
.local name : string = "STARTUP_RECORD"
.local mode : string = "w"
.local f : integer
    push %name
    ccall:1 clib:Clib_getenv -> string
    push %mode
    ccall:2 accio:Accio_fopen -> integer
    passign %f
    push %f
    push %text
    pccall:2 accio:Accio_fputs -> integer
    push %f
    pccall:1 accio:Accio_fclose -> integer
.end
.func public mark() : integer
.local text : string = "ran"
    push %text
    pfcall record
    fret #7
.end
.func public wait(n : integer) : integer
    push %n
    pccall:1 clib:Clib_sleep -> void
    fret #7
.end

.module repevent
.func public set_database(path : string)
.local files : string = "MSFILESOPEN"
.local bar : string = "|"
    push %path
    push %bar
    concat stk
    push %files
    ccall:1 clib:Clib_getenv -> string
    concat stk
    pfcall:1 st.record
.end
)";

// The default of -1 lies outside the 0 to 255 range of exit statuses, so a failed fork or a death
// by signal cannot be mistaken for a real status.
struct Outcome {
    int status = -1; /* exit status, -1 when the engine did not exit */
    std::string err, out;
};

/* How one engine run is started. */
struct Launch {
    // The arguments after the program name; run() puts the program path in front as argv[0].
    std::vector<std::string> words;
    // If as_user is set and this is left at the default, run() starts a copy instead. A program
    // named by the test is started as it stands.
    std::string program = QVD_ENGINE_PROGRAM;
    // The largest uid_t value stands for "no change", because 0 is root and a real choice.
    uid_t as_user = static_cast<uid_t>(-1); /* drop to this user before starting */
    gid_t as_group = static_cast<gid_t>(-1);
    // A hard limit of 0 means the inherited limits stay, and fd_soft is then ignored.
    rlim_t fd_soft = 0, fd_hard = 0;        /* descriptor limits to start with */
    // Called in the parent with the child's process id, before the wait. The child may not have
    // reached execv yet, so the callback has to poll for the state it wants, and it has to return
    // or the child is never reaped.
    std::function<void(pid_t)> while_running{};
    // Applied after run() has set its own variables, so an entry here overrides them.
    std::vector<std::pair<std::string, std::string>> env{}; /* further variables */
    std::vector<gid_t> groups{};                            /* supplementary groups to start with */
    bool unset_home = false;                                /* start without QVD_HOME */
};

/* A product home of its own under a 0755 directory, and the test library in it. */
class EngineStartup : public ::testing::Test {
  protected:
    std::string dir, home, lib, record;

    void SetUp() override
    {
        char pattern[] = "/tmp/startup_engine_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // mkdtemp creates the directory with mode 0700, which would keep the engine out once it
        // runs as another user.
        chmod(dir.c_str(), 0755);
        home = dir + "/qvd";
        mkdir(home.c_str(), 0755);
        lib = dir + "/st.ao";
        // The library is assembled anew for each test. Its seven, mark and wait functions all
        // return 7, the exit status that the successful runs expect.
        ASSERT_EQ(Asm_assemble_text("st.qas", PROGRAM, nullptr, lib.c_str(), stderr, nullptr), 1);
        chmod(lib.c_str(), 0644);
        record = dir + "/record";
        std::ofstream(record) << "";
        // The record must exist beforehand and be writable by everyone: an engine running as
        // another user cannot create files in the 0755 directory, but it can open this one.
        chmod(record.c_str(), 0666);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    static bool can_switch(std::string *reason)
    {
        if (getuid() != 0) {
            *reason = "needs root: the engine switches users only when root starts it";
            return false;
        }
        if (getpwnam(STARTUP_ADMIN_DFLT) == nullptr) {
            *reason = "needs the administrative user qvd_root";
            return false;
        }
        return true;
    }

    // Runs one engine to its end. All runs of a test share the same stderr and stdout files, which
    // are truncated each time, so runs must follow one another and not overlap.
    Outcome run(const Launch &l)
    {
        std::string errpath = dir + "/stderr";
        /* The build's program may lie where only root can reach it: another user starts
         * a copy under the test's directory. */
        std::string program = l.program;
        if (l.as_user != static_cast<uid_t>(-1) && program == QVD_ENGINE_PROGRAM) {
            program = dir + "/engine_copy";
            std::error_code ec;
            // The copy is made once and reused by later runs in the same test.
            if (!std::filesystem::exists(program))
                std::filesystem::copy_file(QVD_ENGINE_PROGRAM, program, ec);
            chmod(program.c_str(), 0755);
        }
        pid_t pid = fork();
        if (pid == 0) {
            setenv("QVD_HOME", home.c_str(), 1);
            if (l.unset_home)
                unsetenv("QVD_HOME");
            setenv("STARTUP_RECORD", record.c_str(), 1);
            // A value inherited from the tester's own environment would show up in what repevent
            // records. A test that wants one passes it through env.
            unsetenv("MSFILESOPEN");
            for (const auto &[name, value] : l.env)
                setenv(name.c_str(), value.c_str(), 1);
            // Limits, output files and groups are all dealt with before the user is dropped, since
            // an unprivileged user may not raise a hard limit, create files in this directory or
            // set groups. The open descriptors stay usable after the switch.
            if (l.fd_hard != 0) {
                struct rlimit rl = {l.fd_soft, l.fd_hard};
                setrlimit(RLIMIT_NOFILE, &rl);
            }
            int fd = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(fd, 2);
            int ofd = open((dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(ofd, 1);
            // The statuses 125, 126 and 127 mark a child that failed in its preparation or in
            // execv, apart from the 0, 1 and 7 the tests expect. _exit leaves without running the
            // exit handlers copied from the test process.
            if (!l.groups.empty() && setgroups(l.groups.size(), l.groups.data()) != 0)
                _exit(125);
            if (l.as_user != static_cast<uid_t>(-1)) {
                // The order matters: once setuid has given up root, the process may no longer
                // change its groups, so the supplementary groups and the group id go first.
                if (setgroups(0, nullptr) != 0 || setgid(l.as_group) != 0 || setuid(l.as_user) != 0)
                    _exit(126);
            }
            std::vector<char *> argv;
            // execv wants pointers to non-const characters but does not change the strings. They
            // belong to program and l.words, which stay alive until the exec.
            argv.push_back(const_cast<char *>(program.c_str()));
            for (const std::string &w : l.words)
                argv.push_back(const_cast<char *>(w.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        Outcome out;
        if (pid < 0)
            return out;
        // Must come before waitpid, while the child's entry in /proc can still be read.
        if (l.while_running)
            l.while_running(pid);
        int raw = 0;
        waitpid(pid, &raw, 0);
        out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        out.err = slurp(errpath);
        out.out = slurp(dir + "/stdout");
        return out;
    }

    /* The catalogue text of a message up to its first argument. */
    static bool has_message(const std::string &err, int msgno)
    {
        // The text returned by emip_db is freed here by the caller; null means there is no text to
        // look for, which counts as not found.
        char *text = emip_db(msgno);
        if (text == nullptr)
            return false;
        std::string fixed(text);
        free(text);
        // Arguments vary from run to run, so only the part before the first '%' or line end is
        // compared. If neither occurs, find returns npos and substr keeps the whole text.
        fixed = fixed.substr(0, fixed.find('%'));
        fixed = fixed.substr(0, fixed.find('\n'));
        return err.find(fixed) != std::string::npos;
    }
    /* The numbers of a "Name:" line of /proc/PID/status. */
    static std::vector<long> status_numbers(const std::string &status, const std::string &name)
    {
        std::vector<long> numbers;
        // The leading newline ties the name to the start of a line, so a longer name that merely
        // ends in it does not match. The offset size + 2 then skips that newline and the colon:
        // "\nUid:\t5\t5\t5\t5" yields 5, 5, 5, 5.
        size_t at = status.find("\n" + name + ":");
        if (at == std::string::npos)
            return numbers;
        std::istringstream line(status.substr(at + name.size() + 2, status.find('\n', at + 1) - at - name.size() - 2));
        long n;
        while (line >> n)
            numbers.push_back(n);
        return numbers;
    }
};

TEST_F(EngineStartup, a_missing_product_home_is_refused_first)
{
    std::filesystem::remove_all(home);
    // The rest of the command line is valid, so the removed home is the only thing to complain
    // about. The message must give the path, the system's reason and where the path came from.
    Outcome out = run(Launch{.words = {"-l", lib, "st", "seven"}});
    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(has_message(out.err, STARTUP_MSG_BAD_HOME)) << out.err;
    EXPECT_NE(out.err.find("product home " + home + " cannot be used (No such file or directory): named by QVD_HOME"),
              std::string::npos)
        << out.err;
}

TEST_F(EngineStartup, help_prints_the_usage_before_anything_is_checked)
{
    /* No product home, any user: the usage alone, on standard output. */
    std::filesystem::remove_all(home);
    for (const char *word : {"--help", "-h"}) {
        Outcome out = run(Launch{.words = {word}});
        EXPECT_EQ(out.status, 0) << word << out.err;
        EXPECT_EQ(out.err, "") << word;
        // rfind with position 0 can match only at the very start, so this tests that the output
        // begins with the usage line.
        EXPECT_EQ(out.out.rfind("usage: engine [-l LIB]", 0), 0u) << word << out.out;
        EXPECT_NE(out.out.find("-d DBDIR"), std::string::npos) << out.out;
    }
    /* Among other words it is no switch: the command line is refused as before. */
    Outcome mixed = run(Launch{.words = {"--help", "st", "seven"}});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.out, "");
}

TEST_F(EngineStartup, without_qvd_home_the_message_names_the_default_it_tried)
{
    struct stat st;
    // If the default home exists, the engine would get past the check this test is about.
    if (stat(PROD_HOME_DFLT, &st) == 0)
        GTEST_SKIP() << "the default product home " PROD_HOME_DFLT " exists on this machine";
    Outcome out = run(Launch{.words = {"-l", lib, "st", "seven"}, .unset_home = true});
    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(has_message(out.err, STARTUP_MSG_BAD_HOME)) << out.err;
    EXPECT_NE(out.err.find("product home " PROD_HOME_DFLT " cannot be used"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("QVD_HOME is not set, so the default was tried"), std::string::npos) << out.err;
}

TEST_F(EngineStartup, started_by_root_it_runs_as_the_administrative_user)
{
    std::string reason;
    if (!can_switch(&reason))
        GTEST_SKIP() << reason;
    struct passwd *admin = getpwnam(STARTUP_ADMIN_DFLT);
    uid_t uid = admin->pw_uid;
    gid_t gid = admin->pw_gid;
    std::string status, limits;
    Launch l;
    // The three-second wait keeps the engine alive while the callback looks at it, up to 250 times
    // with 10 milliseconds between looks.
    l.words = {"-l", lib, "st", "wait", "3"};
    // The engine has to raise the soft limit from 64 by itself; the hard limit of 4096 leaves it
    // room.
    l.fd_soft = 64;
    l.fd_hard = 4096;
    l.groups = {0}; /* root's group as a supplementary group, which must not stay */
    l.while_running = [&](pid_t pid) {
        std::string proc = "/proc/" + std::to_string(pid);
        for (int i = 0; i < 250; i++) {
            status = slurp(proc + "/status");
            std::vector<long> uids = status_numbers(status, "Uid");
            // Early samples may show the child still as root. Sampling stops once the real user id
            // is the administrator's and the mask of ignored signals, a hexadecimal number after
            // the 7 characters of "SigIgn:", is not zero. The limits are read at that moment too;
            // if it never comes they stay empty and the later check on them fails.
            if (!uids.empty() && uids[0] == static_cast<long>(uid) && status.find("SigIgn:") != std::string::npos &&
                strtoull(status.substr(status.find("SigIgn:") + 7).c_str(), nullptr, 16) != 0) {
                limits = slurp(proc + "/limits");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    Outcome out = run(l);
    EXPECT_EQ(out.status, 7) << out.err;
    for (const char *name : {"Uid", "Gid"}) {
        // The four numbers are the real, effective, saved and file-system ids. All must have
        // changed, since a saved id of root would let the process switch back.
        std::vector<long> ids = status_numbers(status, name);
        ASSERT_EQ(ids.size(), 4u) << name << "\n" << status;
        for (long id : ids)
            EXPECT_EQ(id, static_cast<long>(std::string(name) == "Uid" ? uid : gid)) << name;
    }
    for (long g : status_numbers(status, "Groups"))
        EXPECT_NE(g, 0) << "root's group kept:\n" << status;
    unsigned long long ignored = strtoull(status.substr(status.find("SigIgn:") + 7).c_str(), nullptr, 16);
    // Signal n is bit n - 1 of the mask. Where SIGTTOU is 22, that is bit 21, or 0x200000.
    EXPECT_NE(ignored & (1ull << (SIGTTOU - 1)), 0u) << status;
    size_t at = limits.find("Max open files");
    ASSERT_NE(at, std::string::npos) << limits;
    // The soft limit is the first number after the label; strtol skips the spaces before it and
    // stops ahead of the hard limit.
    long soft = strtol(limits.c_str() + at + strlen("Max open files"), nullptr, 10);
    EXPECT_GE(soft, STARTUP_FD_LIMIT) << limits;
}

TEST_F(EngineStartup, each_start_up_failure_gives_its_message_and_status_1)
{
    std::string reason;
    if (!can_switch(&reason))
        GTEST_SKIP() << reason;
    struct passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr)
        GTEST_SKIP() << "needs the user nobody";

    /* An engine file the unprivileged user owns, with the set-user-id bit. */
    std::string suid_engine = dir + "/engine_suid";
    std::filesystem::copy_file(QVD_ENGINE_PROGRAM, suid_engine);
    // The owner is changed before the mode because Linux clears the set-user-id bit of an
    // executable when its owner changes.
    ASSERT_EQ(chown(suid_engine.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chmod(suid_engine.c_str(), 04755), 0);
    /* Libraries a privileged engine must not trust. */
    std::string open_lib = dir + "/open.ao", foreign_lib = dir + "/foreign.ao";
    std::filesystem::copy_file(lib, open_lib);
    // This copy stays owned by root, so only its mode is at fault; foreign_lib has a good mode and
    // only a wrong owner.
    chmod(open_lib.c_str(), 0666);
    std::filesystem::copy_file(lib, foreign_lib);
    ASSERT_EQ(chown(foreign_lib.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    chmod(foreign_lib.c_str(), 0644);
    /* A database directory whose DBINFO has no DBPATH. */
    std::string nodbpath = dir + "/nodbpath";
    mkdir(nodbpath.c_str(), 0755);
    std::ofstream(nodbpath + "/DBINFO") << "HOSTNAME=somewhere\n";

    // Each setup spoils one thing in an otherwise valid launch, so the expected message can have
    // only that cause. An empty "also" means that there is no further text to check.
    struct Case {
        const char *what;
        std::function<void(Launch &)> setup;
        int msgno;
        std::string also; /* further text on standard error */
    } cases[] = {
        {"home owned by no user", [&](Launch &) { ASSERT_EQ(chown(home.c_str(), 54321, 54321), 0); },
         STARTUP_MSG_BAD_OWNER, ""},
        {"user who cannot switch, no set-user-id bit",
         [&](Launch &l) {
             l.as_user = nobody->pw_uid;
             l.as_group = nobody->pw_gid;
         },
         STARTUP_MSG_SETUID_NOSUID, "set-user-id bit not set on engine executable"},
        {"user who cannot switch, set-user-id bit",
         [&](Launch &l) {
             l.as_user = nobody->pw_uid;
             l.as_group = nobody->pw_gid;
             l.program = suid_engine;
         },
         STARTUP_MSG_SETUID_SUID, ""},
        {"descriptor limit cannot be raised",
         [&](Launch &l) {
             l.fd_soft = 100;
             l.fd_hard = 100;
         },
         STARTUP_MSG_FD_LIMIT, "(256)"},
        {"no DBINFO", [&](Launch &l) { l.words.insert(l.words.begin(), {"-d", dir + "/none"}); },
         STARTUP_MSG_DBINFO_OPEN, dir + "/none/DBINFO"},
        {"DBINFO without DBPATH", [&](Launch &l) { l.words.insert(l.words.begin(), {"-d", nodbpath}); },
         STARTUP_MSG_DBINFO_KEY, nodbpath + "/DBINFO"},
        {"library writable by others", [&](Launch &l) { l.words[1] = open_lib; }, STARTUP_MSG_BAD_ARGS,
         "writable by group or others"},
        {"library of another owner", [&](Launch &l) { l.words[1] = foreign_lib; }, STARTUP_MSG_BAD_ARGS,
         "not owned by root or qvd_root"},
    };
    for (const Case &c : cases) {
        // The first case gives the home to a user id without an account, so ownership goes back to
        // root before each case. Otherwise the later ones would fail for that reason too.
        chown(home.c_str(), 0, 0);
        Launch l;
        // The setups rely on this layout: the library path is words[1], and the -d option is
        // inserted in front.
        l.words = {"-l", lib, "st", "seven"};
        c.setup(l);
        Outcome out = run(l);
        EXPECT_EQ(out.status, 1) << c.what << "\n" << out.err;
        EXPECT_TRUE(has_message(out.err, c.msgno)) << c.what << "\n" << out.err;
        if (!c.also.empty()) {
            EXPECT_NE(out.err.find(c.also), std::string::npos) << c.what << "\n" << out.err;
        }
        // With the bit set the switch fails for another reason, so the hint about a missing bit
        // must not appear.
        if (c.msgno == STARTUP_MSG_SETUID_SUID) {
            EXPECT_EQ(out.err.find("set-user-id bit not set"), std::string::npos) << out.err;
        }
    }
}

TEST_F(EngineStartup, runs_for_unprivileged_users_whose_setup_is_valid)
{
    std::string reason;
    if (!can_switch(&reason))
        GTEST_SKIP() << reason;
    struct passwd *pw = getpwnam(STARTUP_ADMIN_DFLT);
    uid_t admin = pw->pw_uid;
    gid_t admin_gid = pw->pw_gid;
    pw = getpwnam("nobody");
    if (pw == nullptr)
        GTEST_SKIP() << "needs the user nobody";
    uid_t nobody = pw->pw_uid;
    gid_t nobody_gid = pw->pw_gid;
    /* The installed form: an engine file of the administrative user with the
     * set-user-id bit. */
    std::string installed = dir + "/engine_installed";
    std::filesystem::copy_file(QVD_ENGINE_PROGRAM, installed);
    // As root, the owner goes first and the mode second, or the set-user-id bit would be lost
    // again.
    ASSERT_EQ(chown(installed.c_str(), admin, admin_gid), 0);
    ASSERT_EQ(chmod(installed.c_str(), 04755), 0);
    struct {
        const char *what;
        uid_t user;
        gid_t group;
        std::string program;
    } cases[] = {
        {"the administrative user itself", admin, admin_gid, QVD_ENGINE_PROGRAM},
        {"another user through the set-user-id engine", nobody, nobody_gid, installed},
    };
    for (const auto &c : cases) {
        // Emptying the record keeps the "ran" of one case from passing for the next. Truncating
        // leaves the file's 0666 mode in place.
        std::ofstream(record, std::ios::trunc) << "";
        Launch l;
        l.words = {"-l", lib, "st", "mark"};
        l.as_user = c.user;
        l.as_group = c.group;
        l.program = c.program;
        Outcome out = run(l);
        // The record is the main evidence here because it shows that mark ran even when the exit
        // status cannot be relied on.
        EXPECT_EQ(slurp(record), "ran") << c.what << "\n" << out.err;
        /* The leak checker cannot read a set-user-id process and fails its exit. */
        bool checker_failed = out.err.find("LeakSanitizer has encountered a fatal error") != std::string::npos;
        if (!checker_failed) {
            EXPECT_EQ(out.status, 7) << c.what << "\n" << out.err;
        }
    }
}

TEST_F(EngineStartup, d_hands_the_database_path_of_dbinfo_to_repevent)
{
    std::string reason;
    if (!can_switch(&reason))
        GTEST_SKIP() << reason;
    std::string db = dir + "/database";
    mkdir(db.c_str(), 0755);
    /* repevent records "path|MSFILESOPEN". */
    struct {
        const char *dbinfo;
        const char *files; /* MSFILESOPEN before the start, null for unset */
        const char *received;
    } cases[] = {
        {"DBPATH=/data/proj1\n", nullptr, "/data/proj1/db|40"},
        {"HOSTNAME = server\n  DBPATH = /data/proj2/db \n", "12", "/data/proj2/db|12"},
        {"DBPATH=/db\nDBPATH=/other\n", nullptr, "/db/db|40"},
    };
    for (const auto &c : cases) {
        std::ofstream(db + "/DBINFO") << c.dbinfo;
        std::ofstream(record, std::ios::trunc) << "";
        Launch l;
        // seven writes nothing, so whatever is in the record came from set_database in repevent.
        l.words = {"-d", db, "-l", lib, "st", "seven"};
        if (c.files != nullptr)
            l.env.push_back({"MSFILESOPEN", c.files});
        Outcome out = run(l);
        EXPECT_EQ(out.status, 7) << out.err;
        EXPECT_EQ(slurp(record), c.received) << c.dbinfo;
    }
}

TEST_F(EngineStartup, d_reads_the_dbinfo_of_the_db_directory_first)
{
    std::string reason;
    if (!can_switch(&reason))
        GTEST_SKIP() << reason;
    /* The database tools keep DBINFO in the database directory's db directory; one
     * beside it counts only when that one is missing. */
    std::string db = dir + "/database2";
    mkdir(db.c_str(), 0755);
    mkdir((db + "/db").c_str(), 0755);
    std::ofstream(db + "/db/DBINFO") << "DBPATH=" << db << "\nHOSTNAME=h\n";
    // The outer file names a different path, so reading the wrong one would show up as
    // "/elsewhere/db|40".
    std::ofstream(db + "/DBINFO") << "DBPATH=/elsewhere\n";
    // Naming the database directory or its db directory must lead to the same DBINFO and the same
    // recorded path.
    for (const std::string &named : {db, db + "/db"}) {
        std::ofstream(record, std::ios::trunc) << "";
        Launch l;
        l.words = {"-d", named, "-l", lib, "st", "seven"};
        Outcome out = run(l);
        EXPECT_EQ(out.status, 7) << out.err;
        EXPECT_EQ(slurp(record), db + "/db|40") << named;
    }
}

TEST_F(EngineStartup, without_d_repevent_is_not_called)
{
    std::string reason;
    if (!can_switch(&reason))
        GTEST_SKIP() << reason;
    // set_database reaches the record through a file opened with "w", so even one call would
    // replace this text.
    std::ofstream(record, std::ios::trunc) << "untouched";
    Outcome out = run(Launch{.words = {"-l", lib, "st", "seven"}});
    EXPECT_EQ(out.status, 7) << out.err;
    EXPECT_EQ(slurp(record), "untouched");
}

} // namespace
