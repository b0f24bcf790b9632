// Runs real programs and checks what comes back to the caller: the output text of a command line,
// the wait status of an argument vector, or a command line built into a buffer. Many checks set
// errno to 12345 first, so that success has to reset it to 0 and not merely leave it alone. The
// signal mask, the descriptors and the queue of ended children belong to the whole process, so the
// mask test restores what it blocked and the reaper test collects its child before it ends.
#define QVD_SRC "tests/Process/process_test"
/* The process module with real children: command output captured through "/bin/sh",
 * programs run directly with their wait statuses, commands that cannot be executed,
 * command lines built from paths with blanks and quotes and then run, and the reaper's
 * other children left untouched by a run. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "Process/process.h"
#include "Process/spawn.h"

namespace {

/* A scratch directory whose name holds a blank and a single quote, removed at the end. */
class ProcessDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/process test's XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        /* dir_ has a quote: remove it with a vector, not a command line */
        const char *argv[] = {"/bin/rm", "-rf", dir_.c_str(), nullptr};
        // The clean-up runs through the module under test; status 0 means that rm ran and exited
        // with 0.
        EXPECT_EQ(Process_exec_argv(argv), 0);
    }
    std::string write_file(const std::string &name, const std::string &body, mode_t mode)
    {
        std::string path = dir_ + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which writes and closes
        // the file. A script still open for writing could not be executed.
        std::ofstream(path) << body;
        // Set explicitly, because the mode of a file made by the stream depends on the process
        // mask.
        chmod(path.c_str(), mode);
        return path;
    }
    std::string dir_;
};

// Copies the output into a string, since the next call reuses the buffer behind the returned
// pointer. A null answer is reported and becomes "<null>", which no expected output equals.
std::string exec_cmd(const std::string &command)
{
    errno = 12345;
    char *text = Process_exec_cmd(command.c_str());
    EXPECT_NE(text, nullptr) << command;
    EXPECT_EQ(errno, 0) << command;
    return text ? text : "<null>";
}

bool sigchld_blocked()
{
    sigset_t now;
    // With a null new set the call changes nothing and only reports the current mask; the first
    // argument is then ignored.
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    return sigismember(&now, SIGCHLD) == 1;
}

TEST(Process, exec_cmd_answers_standard_output_only_whatever_the_status)
{
    // A failing exit status, a shell killed by its own signal and an unknown command all still
    // answer text, if only an empty one; null is not used for them.
    struct Case {
        const char *command;
        const char *output;
    } cases[] = {
        {"echo hello", "hello\n"},
        {"true", ""},
        {"printf 'a\\nb'", "a\nb"},
        {"echo out; echo err >&2", "out\n"},
        {"echo partial; exit 7", "partial\n"},
        {"kill -TERM $$", ""},
        {"no_such_command_anywhere_here", ""}, /* the shell complains on our stderr */
    };
    for (const Case &c : cases)
        EXPECT_EQ(exec_cmd(c.command), c.output) << c.command;
}

TEST(Process, exec_cmd_reuses_one_buffer_and_starts_it_empty_each_call)
{
    // The format pads the 0 to 5000 digits, so the short texts that follow would show any
    // remainder of a longer one.
    std::string longer = exec_cmd("printf '%05000d' 0");
    EXPECT_EQ(longer, std::string(5000, '0'));
    char *first = Process_exec_cmd("echo a");
    char *second = Process_exec_cmd("echo b");
    // Equal pointers mean that the second call has overwritten the first text; a caller who needs
    // both must copy the first.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "b\n");
}

TEST_F(ProcessDir, large_output_in_lines_of_any_length_comes_back_whole)
{
    /* Lines of 0 to 2500 characters in a scrambled order, past 100000 in all. */
    std::string expected;
    // The lengths go 0, 416, 832, 1248 and so on, as 7919 leaves 416 when divided by 2501, so line
    // ends fall at irregular places in whatever pieces the output is read.
    for (unsigned i = 0; expected.size() < 120000; i++)
        expected += std::string((i * 7919u) % 2501u, static_cast<char>('a' + i % 26)) + "\n";
    expected += "no newline at the end";
    std::string file = write_file("big.txt", expected, 0644);
    /* The file name holds a quote: hand it over by the environment. */
    setenv("PROCESS_TEST_FILE", file.c_str(), 1);
    // The shell does not parse the value of an expanded variable for quotes, and the double quotes
    // keep its blank from splitting it.
    EXPECT_EQ(exec_cmd("cat \"$PROCESS_TEST_FILE\""), expected);
}

TEST(Process, a_run_holds_sigchld_then_gives_the_callers_mask_back)
{
    ASSERT_FALSE(sigchld_blocked());
    EXPECT_EQ(exec_cmd("echo x"), "x\n");
    EXPECT_FALSE(sigchld_blocked());
    const char *argv[] = {"/bin/true", nullptr};
    EXPECT_EQ(Process_exec_argv(argv), 0);
    EXPECT_FALSE(sigchld_blocked());

    // The second half starts with the signal already blocked, which catches a run that simply
    // unblocks it at the end instead of restoring the earlier mask.
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &chld, &old);
    EXPECT_EQ(exec_cmd("echo y"), "y\n");
    EXPECT_TRUE(sigchld_blocked());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(Process, runs_leave_their_statuses_out_of_the_reaper_and_others_in_it)
{
    /* A callbacks-style child that ends while a run waits for its own child. */
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_SHELL, "exit 9");
    pid_t other = Spawn_start(&req);
    ASSERT_GT(other, 0);
    // The sleep gives the other child time to end while this run is still waiting for its own.
    EXPECT_EQ(exec_cmd("sleep 0.3; echo done"), "done\n");
    const char *argv[] = {"/bin/sh", "-c", "exit 4", nullptr};
    EXPECT_EQ(Process_exec_argv(argv), 4 << 8);

    pid_t pid = 0;
    int status = -1;
    // The steady clock is not moved by changes of the system time, so the 20 seconds are a true
    // upper bound for a child that is never reported.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        // Takes every status that is ready before waiting again; any pid but the one started above
        // fails the test.
        while (Spawn_reap(&pid, &status)) {
            EXPECT_EQ(pid, other) << "a run's own child reached the reaper";
            if (pid == other)
                found = true;
        }
        if (!found) {
            struct pollfd pfd = {Spawn_wake_fd(), POLLIN, 0};
            // The wait ends after 50 ms at the latest, so the loop reaps again even if no wake
            // arrives.
            poll(&pfd, 1, 50);
            Spawn_clear_wake();
        }
    }
    ASSERT_TRUE(found);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9);
    // With the one expected child collected, nothing may be left, which also rules out a late
    // entry from either run.
    EXPECT_EQ(Spawn_reap(&pid, &status), 0);
}

TEST_F(ProcessDir, exec_argv_answers_the_wait_status_of_the_program_run_directly)
{
    // Exits with 6 only when it gets exactly one argument, "a b" with its blank; a vector that was
    // joined and split again would give 2.
    std::string script = write_file("args.sh", "#!/bin/sh\n[ \"$1\" = 'a b' ] && [ $# = 1 ] && exit 6\nexit 2\n", 0755);
    std::string plain = write_file("plain.txt", "echo not run\n", 0644);
    std::string missing = dir_ + "/missing";
    // A wait status holds the exit code in its second byte, so 256 is exit code 1 and 5 << 8 is
    // exit code 5. A program that cannot be executed thus reads the same as /bin/false, with errno
    // 0 as well.
    struct Case {
        std::vector<const char *> argv;
        int status;
    } cases[] = {
        {{"/bin/true"}, 0},
        {{"/bin/false"}, 256},
        {{"/bin/sh", "-c", "exit 5"}, 5 << 8},
        {{"/bin/sh", "-c", "test \"$0\" = zero", "zero"}, 0},
        {{script.c_str(), "a b"}, 6 << 8},
        {{plain.c_str()}, 256},   /* not executable */
        {{missing.c_str()}, 256}, /* not there */
        {{dir_.c_str()}, 256},    /* a directory */
        {{"true"}, 256},          /* no search along PATH */
    };
    for (Case &c : cases) {
        // The terminating null is added here, which is why the loop takes its rows by non-const
        // reference.
        c.argv.push_back(nullptr);
        errno = 12345;
        EXPECT_EQ(Process_exec_argv(c.argv.data()), c.status) << c.argv[0];
        EXPECT_EQ(errno, 0) << c.argv[0];
    }

    const char *killed[] = {"/bin/sh", "-c", "kill -KILL $$", nullptr};
    int status = Process_exec_argv(killed);
    // A child ended by a signal has no exit code; its status carries the signal number instead.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(Process, null_commands_and_vectors_fail_with_einval_and_run_nothing)
{
    errno = 0;
    EXPECT_EQ(Process_exec_cmd(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    const char *empty[] = {nullptr};
    errno = 0;
    EXPECT_EQ(Process_exec_argv(empty), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(Process_exec_argv(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Inside single quotes the shell changes nothing, so a quote in a part is written as '\'' : close,
// escaped quote, reopen. An empty part must become '' or the shell would drop it.
TEST(Process, create_command_joins_the_parts_with_blanks_quoting_those_the_shell_would_change)
{
    // In these rows a part is accepted when the text so far, the part as quoted and 3 more fit the
    // size: "/usr/bin" and "ls" need 8 + 2 + 3 = 13, so 12 is refused. A refusal keeps the parts
    // already accepted: with size 10, "ls -l" stays because "/tmp" would need 5 + 4 + 3 = 12.
    struct Case {
        size_t size;
        const char *directory;
        const char *program;
        const char *arg1; /* null ends the arguments */
        const char *arg2;
        const char *result; /* null: refused */
        int err;
        const char *buffer; /* what the buffer holds afterwards */
    } cases[] = {
        {20, nullptr, "ls", "-l", "/tmp", "ls -l /tmp", 0, "ls -l /tmp"},
        {10, nullptr, "ls", "-l", "/tmp", nullptr, ESRCH, "ls -l"},
        {1024, "/usr/bin", "ls", nullptr, nullptr, "/usr/bin/ls", 0, "/usr/bin/ls"},
        {1024, "/usr//bin/", "ls", "-x", nullptr, "/usr/bin/ls -x", 0, "/usr/bin/ls -x"},
        {13, "/usr/bin", "ls", nullptr, nullptr, "/usr/bin/ls", 0, "/usr/bin/ls"},
        {12, "/usr/bin", "ls", nullptr, nullptr, nullptr, ESRCH, ""},
        {5, nullptr, "ls", nullptr, nullptr, "ls", 0, "ls"},
        {4, nullptr, "ls", nullptr, nullptr, nullptr, ESRCH, ""},
        {1024, "/tmp/a b", "it's", nullptr, nullptr, "'/tmp/a b/it'\\''s'", 0, "'/tmp/a b/it'\\''s'"},
        {1024, nullptr, "cat", "my file", "", "cat 'my file' ''", 0, "cat 'my file' ''"},
        {1024, nullptr, "echo", "$HOME;rm -rf x", "`id`", "echo '$HOME;rm -rf x' '`id`'", 0,
         "echo '$HOME;rm -rf x' '`id`'"},
        {1024, nullptr, "ls", "~/x", "a=b,c:d@e%f+g", "ls ~/x a=b,c:d@e%f+g", 0, "ls ~/x a=b,c:d@e%f+g"},
        /* the quotes count in the size: "x" then 'a b' needs 1 + 5 + 3 */
        {9, nullptr, "x", "a b", nullptr, "x 'a b'", 0, "x 'a b'"},
        {8, nullptr, "x", "a b", nullptr, nullptr, ESRCH, "x"},
    };
    for (const Case &c : cases) {
        char buf[1024];
        // The fill holds no zero byte, so the string comparison below also proves that the call
        // ended the text itself, even when it refused.
        memset(buf, 'Z', sizeof buf);
        errno = 12345;
        // The list ends at the first null, so a row with a null arg1 leaves everything after it
        // unread.
        char *got = Process_create_command(buf, c.size, c.directory, c.program, c.arg1, c.arg2,
                                           static_cast<const char *>(nullptr));
        if (c.result) {
            EXPECT_EQ(got, buf) << c.program << " size " << c.size;
            EXPECT_EQ(errno, 0) << c.program << " size " << c.size;
        } else {
            EXPECT_EQ(got, nullptr) << c.program << " size " << c.size;
            EXPECT_EQ(errno, c.err) << c.program << " size " << c.size;
        }
        EXPECT_STREQ(buf, c.buffer) << c.program << " size " << c.size;
        EXPECT_LT(strlen(buf), c.size) << c.program << " size " << c.size;
    }
}

TEST_F(ProcessDir, built_command_with_quoted_path_runs_that_program_with_its_arguments_intact)
{
    std::string marker = dir_ + "/injected";
    // Prints each argument in angle brackets on its own line, so that a split or joined argument
    // is visible in the output.
    write_file("say it's.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n", 0755);
    // Begins with a quote that would close a part wrapped in single quotes without escaping its
    // own.
    std::string hostile = "x'; touch '" + marker + "'; echo '";
    char buf[4096];
    ASSERT_NE(Process_create_command(buf, sizeof buf, dir_.c_str(), "say it's.sh", "a b", "$(id)", hostile.c_str(),
                                     "-l", static_cast<const char *>(nullptr)),
              nullptr);
    EXPECT_EQ(exec_cmd(buf), "<a b>\n<$(id)>\n<" + hostile + ">\n<-l>\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "an argument ran as shell syntax";
}

TEST(Process, get_text_from_fd_reads_to_the_end_and_closes_the_descriptor)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string body;
    for (int i = 0; i < 30; i++)
        body += std::string(static_cast<size_t>(i * 97), 'q') + "\n";
    // The body is 42195 letters and 30 line ends, 42225 bytes. It is written before anyone reads,
    // so a body larger than the pipe would block the test for good.
    ASSERT_LT(body.size(), 60000u); /* fits the pipe, so one writer suffices */
    ASSERT_EQ(write(fds[1], body.data(), body.size()), static_cast<ssize_t>(body.size()));
    // The reader sees the end of the text only when no write end is open.
    close(fds[1]);
    char *text = Process_get_text_from_fd(fds[0]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), body);
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);

    errno = 0;
    // The number was closed by the first call and nothing has been opened since, so it still names
    // no descriptor.
    EXPECT_EQ(Process_get_text_from_fd(fds[0]), nullptr);
    EXPECT_EQ(errno, EBADF);
}

TEST(Process, close_all_fds_closes_3_to_19_and_nothing_above)
{
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // 19 and 20 lie on either side of the upper limit and 7 inside the range. The call closes
    // whatever the test process itself holds from 3 to 19, so only 20 is left to close at the end.
    ASSERT_EQ(dup2(fd, 19), 19);
    ASSERT_EQ(dup2(fd, 20), 20);
    ASSERT_EQ(dup2(fd, 7), 7);
    Process_close_all_fds();
    EXPECT_EQ(fcntl(7, F_GETFD), -1);
    EXPECT_EQ(fcntl(19, F_GETFD), -1);
    EXPECT_NE(fcntl(20, F_GETFD), -1);
    EXPECT_NE(fcntl(2, F_GETFD), -1);
    close(20);
}

TEST(Process, operations_this_platform_lacks_answer_enosys_and_run_nothing)
{
    errno = 0;
    EXPECT_EQ(Process_exec_system("touch /tmp/process_test_never"), -1);
    EXPECT_EQ(errno, ENOSYS);
    errno = 0;
    EXPECT_EQ(Process_exec_system_redirect("true", "/tmp/process_test_never"), -1);
    EXPECT_EQ(errno, ENOSYS);
    errno = 0;
    EXPECT_EQ(Process_exec_pipe("true", "r"), nullptr);
    EXPECT_EQ(errno, ENOSYS);
    // The first two calls name the same path, one through touch and one as the redirect target, so
    // its absence shows that neither ran.
    EXPECT_NE(access("/tmp/process_test_never", F_OK), 0);
}

} // namespace
