// Starts real child processes and compares the raw wait statuses, output and side effects that
// come back. A typical test fills a SPAWN_REQ with Spawn_init_req, adjusts its fields, calls
// Spawn_start and then collects the child: plain children through the Spawn_reap loop in
// reap_until, owned ones through Spawn_wait or Spawn_wait_for. Uncollected children belong to the
// whole process, so one left behind by a test can turn up in the reap loop of the next. A raw
// status holds the exit code in its high byte: exit 3 reads as 3 * 256 = 768.
#define QVD_SRC "tests/Process/spawn_test"
/* The spawner and its reaper: real children through "/bin/sh" "-c", by PATH and by
 * path; descriptors, signals and sessions as the child sees them; statuses of many
 * children that end at once; owned and discarded children. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "Process/spawn.h"

namespace {

/* Hands out reaped children until pid comes by (others are kept in *others). */
bool reap_until(pid_t pid, int *status, std::map<pid_t, int> *others = nullptr)
{
    // The bound turns a lost status into a failed test instead of a hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t got;
        int st;
        // Several children may have ended since the last look, so the queue is drained before the
        // wait.
        while (Spawn_reap(&got, &st)) {
            if (got == pid) {
                *status = st;
                return true;
            }
            // Without a map the status of another child is dropped here, and no later reap brings
            // it back.
            if (others)
                (*others)[got] = st;
        }
        // The 50 ms limit means a wake-up that does not come costs only a short delay: the next
        // pass calls Spawn_reap whatever poll answered. That pass also finds a child that ended
        // between the drain and the clearing of the wake.
        struct pollfd pfd = {Spawn_wake_fd(), POLLIN, 0};
        poll(&pfd, 1, 50);
        Spawn_clear_wake();
    }
    return false;
}

// Returns the raw status, or -1 when the child could not be collected in time. It collects through
// reap_until, so flags must not make the child owned or discarded: Spawn_reap does not hand those
// out.
int run_shell(const std::string &command, int flags = 0)
{
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_SHELL, command.c_str());
    req.flags = flags;
    pid_t pid = Spawn_start(&req);
    EXPECT_GT(pid, 0) << command;
    int status = -1;
    EXPECT_TRUE(reap_until(pid, &status)) << command;
    return status;
}

std::string read_all(int fd)
{
    std::string text;
    char buf[512];
    ssize_t n;
    // End of file comes only when the last write end is closed, so callers close their own copy
    // before they read.
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        // A signal, such as the one for a child's end, can interrupt the read before data comes;
        // that is not the end of the text.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

TEST(Spawn, shell_commands_end_with_the_wait_status_the_system_reports)
{
    // In these commands $$ is the shell's own pid, so the shell itself dies of the signal. The
    // missing command is different: the shell starts normally and itself answers 127.
    struct Case {
        const char *command;
        bool signalled;
        int code; /* exit code, or the signal */
    } cases[] = {
        {"exit 0", false, 0},
        {"exit 3", false, 3},
        {"kill -KILL $$", true, SIGKILL},
        {"kill -TERM $$; sleep 5", true, SIGTERM},
        {"no_such_command_anywhere 2>/dev/null", false, 127},
    };
    for (const Case &c : cases) {
        int status = run_shell(c.command);
        if (c.signalled) {
            ASSERT_TRUE(WIFSIGNALED(status)) << c.command;
            EXPECT_EQ(WTERMSIG(status), c.code) << c.command;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << c.command;
            EXPECT_EQ(WEXITSTATUS(status), c.code) << c.command;
        }
    }
    EXPECT_EQ(run_shell("exit 3"), 768);
}

// The exec fails in the child, after the pid has been returned, so Spawn_start still succeeds. The
// failure shows only in the message on descriptor 2 and in exit code 1, which reads as 1 << 8 =
// 256.
TEST(Spawn, exec_failure_reads_as_status_256_with_the_labelled_message)
{
    struct Case {
        int kind;
        const char *program;
    } cases[] = {
        {SPAWN_DIRECT, "/no/such/program"},
        {SPAWN_PATH, "no_such_program_on_the_path"},
        {SPAWN_DIRECT, "/dev/null"}, /* not executable */
    };
    for (const Case &c : cases) {
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        SPAWN_REQ req;
        Spawn_init_req(&req, c.kind, c.program);
        req.fd[2] = err[1];
        req.label = "Acclib_exec_async";
        pid_t pid = Spawn_start(&req);
        ASSERT_GT(pid, 0) << c.program;
        close(err[1]);
        std::string text = read_all(err[0]);
        close(err[0]);
        int status = -1;
        ASSERT_TRUE(reap_until(pid, &status));
        EXPECT_EQ(status, 256) << c.program;
        std::string expected = std::string("Acclib_exec_async: The command '") + c.program + "' failed: ";
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The reason after the prefix is system text and is left open.
        EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
        EXPECT_EQ(text.back(), '\n');
    }
}

TEST(Spawn, program_forms_take_their_vector_and_search_the_path_only_by_name)
{
    // The vector includes the program's own name as its first entry and ends with a null pointer.
    // Exit code 4 reads as 4 * 256 = 1024.
    const char *argv[] = {"sh", "-c", "exit 4", nullptr};
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_PATH, "sh");
    req.argv = argv;
    pid_t pid = Spawn_start(&req);
    int status = -1;
    ASSERT_TRUE(reap_until(pid, &status));
    EXPECT_EQ(status, 1024);

    /* A bare name is not searched for in the direct form. */
    Spawn_init_req(&req, SPAWN_DIRECT, "sh");
    req.argv = argv;
    // Swallows the exec failure message, which would otherwise land in the test's own output.
    req.fd[2] = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid = Spawn_start(&req);
    close(req.fd[2]);
    ASSERT_TRUE(reap_until(pid, &status));
    EXPECT_EQ(status, 256);
}

TEST(Spawn, child_output_and_error_go_where_the_request_says)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_SHELL, "echo out; echo err >&2");
    req.fd[1] = out[1];
    // Sends errors to wherever output goes, so both lines arrive in one pipe, in the order the
    // shell wrote them.
    req.fd[2] = SPAWN_FD_STDOUT;
    pid_t pid = Spawn_start(&req);
    ASSERT_GT(pid, 0);
    close(out[1]);
    EXPECT_EQ(read_all(out[0]), "out\nerr\n");
    close(out[0]);
    int status = -1;
    ASSERT_TRUE(reap_until(pid, &status));
    EXPECT_EQ(status, 0);

    /* Input from a pipe that sits on a standard descriptor number of its own. */
    int in[2], back[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(back), 0);
    Spawn_init_req(&req, SPAWN_SHELL, "read line; echo got $line");
    req.fd[0] = in[0];
    req.fd[1] = back[1];
    pid = Spawn_start(&req);
    // The parent drops the child's ends: read_all on back[0] would otherwise wait for an end of
    // file that cannot come.
    close(in[0]);
    close(back[1]);
    ASSERT_EQ(write(in[1], "abc\n", 4), 4);
    close(in[1]);
    EXPECT_EQ(read_all(back[0]), "got abc\n");
    close(back[0]);
    ASSERT_TRUE(reap_until(pid, &status));
}

TEST(Spawn, children_hold_no_descriptor_above_2_that_the_engine_opened)
{
    std::vector<int> opened;
    int p[2];
    ASSERT_EQ(pipe(p), 0); /* no close-on-exec: the spawner must close them itself */
    opened.push_back(p[0]);
    opened.push_back(p[1]);
    opened.push_back(open("/dev/null", O_RDONLY));
    // The numbers 100 and 150 leave gaps, so closing that stopped at the first unused number would
    // be caught. A descriptor made by dup2 has no close-on-exec flag either.
    opened.push_back(dup2(opened.back(), 100));
    opened.push_back(dup2(opened.back(), 150));
    std::string command = "n=0; for fd in";
    for (int fd : opened) {
        ASSERT_GT(fd, 2);
        command += " " + std::to_string(fd);
    }
    // The shell looks itself up in /proc and exits with the number of listed descriptors it still
    // holds: two left open would give 2 << 8 = 512.
    command += "; do [ -e /proc/$$/fd/$fd ] && n=$((n+1)); done; exit $n";
    EXPECT_EQ(run_shell(command), 0);
    /* The check itself sees a descriptor that the child does hold. */
    EXPECT_EQ(run_shell("exec 7</dev/null; [ -e /proc/$$/fd/7 ] && exit 9; exit 0"), 9 << 8);
    for (int fd : opened)
        close(fd);
}

TEST(Spawn, child_starts_with_default_signals_an_empty_mask_and_an_own_session_on_request)
{
    // An ignored signal stays ignored across exec. If the spawner did not reset it, the child
    // would outlive its own kill, sleep and exit normally, and WIFSIGNALED would fail.
    signal(SIGUSR2, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    // The blocked mask is inherited too; with SIGTERM still blocked the second child would not die
    // of it.
    sigprocmask(SIG_BLOCK, &block, nullptr);
    int status = run_shell("kill -USR2 $$; sleep 5");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGUSR2);
    status = run_shell("kill -TERM $$; sleep 5");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    sigprocmask(SIG_UNBLOCK, &block, nullptr);

    // Field 6 of the stat line is the session id, which equals the pid only for a session leader.
    // Exit code 5 therefore means an own session.
    const char *same_session = "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && exit 5; exit 0";
    EXPECT_EQ(run_shell(same_session, SPAWN_NEWSESSION), 5 << 8);
    EXPECT_EQ(run_shell(same_session), 0);
}

TEST(Spawn, no_status_is_lost_when_fifty_children_end_at_once)
{
    std::map<pid_t, int> expected;
    for (int i = 0; i < 50; i++) {
        SPAWN_REQ req;
        std::string command = "exit " + std::to_string(i);
        Spawn_init_req(&req, SPAWN_SHELL, command.c_str());
        pid_t pid = Spawn_start(&req);
        ASSERT_GT(pid, 0);
        // The exit code is the child's index, so a status credited to the wrong pid shows up:
        // child 49 must read 49 * 256 = 12544.
        expected[pid] = i << 8;
    }
    std::map<pid_t, int> got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        pid_t pid;
        int status;
        while (Spawn_reap(&pid, &status)) {
            EXPECT_EQ(got.count(pid), 0u) << "handed out twice";
            got[pid] = status;
        }
        struct pollfd pfd = {Spawn_wake_fd(), POLLIN, 0};
        poll(&pfd, 1, 50);
        Spawn_clear_wake();
    }
    EXPECT_EQ(got, expected);
    pid_t pid;
    int status;
    // With all fifty collected, a further call must report that nothing is left.
    EXPECT_EQ(Spawn_reap(&pid, &status), 0);
}

TEST(Spawn, owned_children_wait_for_their_owner_and_discarded_ones_vanish)
{
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_SHELL, "exit 2");
    req.flags = SPAWN_OWNED;
    pid_t owned = Spawn_start(&req);
    Spawn_init_req(&req, SPAWN_SHELL, "exit 6");
    req.flags = SPAWN_DISCARD;
    pid_t discarded = Spawn_start(&req);
    // The short sleep gives the other two time to end first, so their statuses are likely pending
    // when this child is reaped.
    Spawn_init_req(&req, SPAWN_SHELL, "sleep 0.3; exit 1");
    pid_t plain = Spawn_start(&req);
    ASSERT_GT(owned, 0);
    ASSERT_GT(discarded, 0);
    ASSERT_GT(plain, 0);
    EXPECT_EQ(Spawn_is_child(owned), 0);
    EXPECT_EQ(Spawn_is_child(discarded), 0);
    EXPECT_EQ(Spawn_is_child(plain), 1);

    /* Reaping for others first must keep the owned status for its owner. */
    int status = -1;
    std::map<pid_t, int> others;
    ASSERT_TRUE(reap_until(plain, &status, &others));
    EXPECT_EQ(status, 256);
    // Empty means that Spawn_reap handed out neither the owned nor the discarded child along the
    // way.
    EXPECT_TRUE(others.empty());
    EXPECT_EQ(Spawn_wait(owned, &status), 1);
    EXPECT_EQ(status, 512);
    // Cleared so that ECHILD must come from this second wait. The first one used up the status.
    errno = 0;
    EXPECT_EQ(Spawn_wait(owned, &status), 0);
    EXPECT_EQ(errno, ECHILD);
    // Reaping already consumed this status, so waiting for the pid finds nothing and it no longer
    // counts as a child.
    EXPECT_EQ(Spawn_wait(plain, &status), 0);
    EXPECT_EQ(Spawn_is_child(plain), 0);
}

TEST(Spawn, pids_that_are_no_children_are_told_apart)
{
    EXPECT_EQ(Spawn_is_child(getpid()), 0);
    EXPECT_EQ(Spawn_is_child(1), 0);
    EXPECT_EQ(Spawn_is_child(0), 0);
    EXPECT_EQ(Spawn_is_child(-1), 0);
}

TEST(Spawn, bad_requests_fail_with_einval)
{
    SPAWN_REQ req;
    Spawn_init_req(&req, 7, "x");
    errno = 0;
    EXPECT_EQ(Spawn_start(&req), -1);
    EXPECT_EQ(errno, EINVAL);
    Spawn_init_req(&req, SPAWN_SHELL, "exit 0");
    // This value is accepted for descriptor 2, as the output test shows, but has no meaning as
    // input.
    req.fd[0] = SPAWN_FD_STDOUT;
    EXPECT_EQ(Spawn_start(&req), -1);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace

namespace {

/* A child started with SPAWN_SETID runs with exactly that user and group and no other
 * group; one whose switch cannot be made never runs the program. */
TEST(Spawn, identity_switch_takes_user_and_group_and_drops_the_others)
{
    // Only a privileged process can take on another user and group.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    struct passwd *pw = getpwnam("qvd_root");
    if (pw == nullptr)
        GTEST_SKIP() << "needs the user qvd_root";
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_SHELL, "id -u; id -g; id -G");
    req.fd[1] = p[1];
    req.flags = SPAWN_SETID | SPAWN_OWNED;
    req.uid = pw->pw_uid;
    req.gid = pw->pw_gid;
    pid_t pid = Spawn_start(&req);
    ASSERT_GT(pid, 0);
    close(p[1]);
    std::string out = read_all(p[0]);
    close(p[0]);
    int status = -1;
    ASSERT_EQ(Spawn_wait_for(pid, &status, 10000), 1);
    EXPECT_EQ(status, 0);
    // The third line is the full group list. For uid 1005 and gid 1006 the text is 1005, 1006,
    // 1006; a kept supplementary group would add to the last line.
    std::string want = std::to_string(pw->pw_uid) + "\n" + std::to_string(pw->pw_gid) + "\n" +
                       std::to_string(pw->pw_gid) + "\n";
    EXPECT_EQ(out, want);

    /* A process that is no longer root cannot switch: its child ends with status 1 and
     * the program (which would write a file) never runs. */
    char dir[] = "/tmp/spawnidXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // mkdtemp makes the directory private to root. Without this the unprivileged child could not
    // create the marker anyway, and its absence would prove nothing.
    ASSERT_EQ(chmod(dir, 0777), 0);
    std::string marker = std::string(dir) + "/ran";
    // The privileges are dropped in a forked process because that cannot be undone, and the test
    // process must stay root.
    pid_t tester = fork();
    if (tester == 0) {
        // The group goes first: after setuid the process may no longer change it.
        if (setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
            _exit(10);
        SPAWN_REQ r;
        std::string cmd = "touch " + marker;
        Spawn_init_req(&r, SPAWN_SHELL, cmd.c_str());
        r.flags = SPAWN_SETID | SPAWN_OWNED;
        r.uid = 0;
        r.gid = 0;
        pid_t c = Spawn_start(&r);
        int st = -1;
        if (c <= 0 || Spawn_wait_for(c, &st, 10000) != 1)
            _exit(11);
        // Exit codes tell the outcomes apart: 10 the drop of privileges failed, 11 the child was
        // not started or collected, 12 it ended with a status other than 256.
        _exit(st == 256 ? 0 : 12);
    }
    int tst = -1;
    // This process came from a plain fork, not from Spawn_start, so waitpid collects it.
    ASSERT_EQ(waitpid(tester, &tst, 0), tester);
    EXPECT_TRUE(WIFEXITED(tst) && WEXITSTATUS(tst) == 0) << tst;
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    unlink(marker.c_str());
    rmdir(dir);
}

TEST(Spawn, bounded_waits_time_out_and_kills_reach_only_uncollected_children)
{
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_SHELL, "sleep 30");
    req.flags = SPAWN_OWNED;
    pid_t pid = Spawn_start(&req);
    ASSERT_GT(pid, 0);
    int status = -1;
    // A timeout leaves the child running and uncollected, which is why the kill and the second
    // wait below still reach it.
    EXPECT_EQ(Spawn_wait_for(pid, &status, 100), 0);
    EXPECT_EQ(errno, ETIMEDOUT);
    ASSERT_EQ(Spawn_kill(pid, SIGKILL), 1);
    ASSERT_EQ(Spawn_wait_for(pid, &status, 10000), 1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(Spawn_kill(pid, SIGKILL), 0) << "a collected child's id may belong to another process";
    // Signal 0 only probes, and this process does exist, so the 0 answer comes from its not being
    // a child rather than from a failed delivery.
    EXPECT_EQ(Spawn_kill(getpid(), 0), 0) << "not a child";
}

} // namespace
