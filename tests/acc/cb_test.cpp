// Raises real signals and starts real shell children, then compares what the callback layer did
// with what each test expects. An event is only counted or stored when it happens; its function
// runs later, when Cb_do_callbacks is called, so a test raises the event, runs that hook and then
// reads the shared calls vector. CbTest installs record_call and the privilege pair before each
// test and empties the recorder, but it does not reset registrations or saved child statuses.
// CbInterpTest sets these hooks to null instead and loads a small module, so that a callback runs
// interpreted code whose counters are read back.
#define QVD_SRC "tests/acc/cb_test"
/* Callbacks for signals and for the end of children: counting handlers, the wait hook,
 * the saved-children table, nested waits for children and the privilege a callback
 * runs under. Children are real ("/bin/sh" "-c") and started by the spawner. */
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Process/spawn.h"
#include "acc/cb.h"
#include "interp_fixture.h"

namespace {

using interp_test::InterpTest;

/* What the call hook saw: module:function, the two integers, the active privilege. */
struct Call {
    std::string name;
    int a;
    int b;
    int privilege;
    // Compares all four fields, so one comparison of vectors checks order, function name, both
    // integers and privilege together.
    bool operator==(const Call &) const = default;
};

std::vector<Call> calls;
// Tests change this by hand between registering and running the hook, which shows whether a
// callback gets the privilege stored at registration or the one in force later.
int active_privilege = 0;
// Work for the next serve_once call; it runs one time and must be set again for another.
std::function<void()> serve_action;

int get_priv() { return active_privilege; }
int set_priv(int p)
{
    active_privilege = p;
    return p;
}
int record_call(const char *module, const char *function, Dval *v1, Dval *v2)
{
    // The privilege is read while the callback runs, so the entry shows the one it runs under, not
    // the one before or after the hook.
    calls.push_back({std::string(module) + ":" + function, Dval_get_ival(v1), Dval_get_ival(v2), active_privilege});
    return 1;
}
int serve_once()
{
    if (serve_action) {
        auto action = std::move(serve_action);
        // The action may itself wait for a child and so reach serve_once again. It is emptied
        // before it runs, or it would call itself; the explicit null is needed because a
        // moved-from function has an unspecified value.
        serve_action = nullptr;
        action();
    }
    return 1;
}

class CbTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        calls.clear();
        active_privilege = 0;
        Cb_set_call_func(record_call);
        Cb_set_privilege_funcs(get_priv, set_priv);
    }
    void TearDown() override { estk_clear(0); }

    // A failed start is reported but does not stop the test, so the returned pid can then be zero
    // or negative.
    static pid_t start(const std::string &command)
    {
        SPAWN_REQ req;
        Spawn_init_req(&req, SPAWN_SHELL, command.c_str());
        pid_t pid = Spawn_start(&req);
        EXPECT_GT(pid, 0) << command;
        return pid;
    }
    /* A child reading its standard input from fd, which is closed here once given. */
    static pid_t start_reading(const std::string &command, int fd)
    {
        SPAWN_REQ req;
        Spawn_init_req(&req, SPAWN_SHELL, command.c_str());
        req.fd[0] = fd;
        pid_t pid = Spawn_start(&req);
        EXPECT_GT(pid, 0) << command;
        close(fd);
        return pid;
    }
    /* Runs the wait hook until cond holds (at most 20 s). */
    static bool hook_until(const std::function<bool()> &cond)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // The hook runs before the condition is tested, so even a condition that already holds
            // gets one pass.
            Cb_do_callbacks();
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static bool saved(pid_t pid)
    {
        // The status is thrown away. The lookup leaves the entry in the table, so it can be
        // repeated in a polling loop.
        int status;
        return cb_saved_status(pid, &status) == 1;
    }
};

TEST_F(CbTest, a_signal_counted_three_times_runs_its_function_three_times)
{
    active_privilege = 4;
    ASSERT_EQ(Cb_signal_notify(SIGUSR1, "mod", "on_usr1"), 1);
    // Registered under 4 but run under 9: the calls must show 4, and 9 must be back once the hook
    // returns.
    active_privilege = 9;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    EXPECT_TRUE(calls.empty()); /* handlers run nothing */
    EXPECT_EQ(Cb_do_callbacks(), 1);
    Call one{"mod:on_usr1", SIGUSR1, SIGUSR1, 4};
    EXPECT_EQ(calls, std::vector<Call>(3, one));
    EXPECT_EQ(active_privilege, 9);
    ASSERT_NE(cb_find(CB_SIGNAL, SIGUSR1), nullptr); /* signal entries stay */
    calls.clear();
    // The first pass has used up the count of 3, so this one finds nothing to run.
    Cb_do_callbacks();
    EXPECT_TRUE(calls.empty());
}

TEST_F(CbTest, registering_a_signal_again_replaces_its_function_and_removing_keeps_the_handler)
{
    ASSERT_EQ(Cb_signal_notify(SIGUSR2, "mod", "first"), 1);
    ASSERT_EQ(Cb_signal_notify(SIGUSR2, "mod", "second"), 1);
    int entries = 0;
    // Follows the list on from the entry found; a second entry for the signal linked behind it
    // would make the count 2.
    for (const CB_ENTRY *e = cb_find(CB_SIGNAL, SIGUSR2); e; e = e->next)
        entries += e->kind == CB_SIGNAL && e->id == SIGUSR2;
    EXPECT_EQ(entries, 1);
    kill(getpid(), SIGUSR2);
    Cb_do_callbacks();
    EXPECT_EQ(calls, (std::vector<Call>{{"mod:second", SIGUSR2, SIGUSR2, 0}}));

    // Empty names remove the entry.
    ASSERT_EQ(Cb_signal_notify(SIGUSR2, "", ""), 1);
    EXPECT_EQ(cb_find(CB_SIGNAL, SIGUSR2), nullptr);
    calls.clear();
    kill(getpid(), SIGUSR2); /* would end the process with the default disposition */
    Cb_do_callbacks();
    EXPECT_TRUE(calls.empty());
}

/* A registration made again, with the same function or another, runs under the
 * privilege active when it was made, not the earlier registrant's. */
TEST_F(CbTest, a_signal_registered_again_runs_under_the_later_privilege)
{
    // The first round registers the same function twice, the second round replaces it. Three
    // privileges tell the cases apart: 0 from the first registration, 6 from the second, 9 while
    // the hook runs.
    for (const char *function : {"first", "second"}) {
        active_privilege = 0;
        ASSERT_EQ(Cb_signal_notify(SIGUSR2, "mod", "first"), 1);
        active_privilege = 6;
        ASSERT_EQ(Cb_signal_notify(SIGUSR2, "mod", function), 1);
        active_privilege = 9;
        calls.clear();
        ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
        Cb_do_callbacks();
        EXPECT_EQ(calls, (std::vector<Call>{{std::string("mod:") + function, SIGUSR2, SIGUSR2, 6}})) << function;
        EXPECT_EQ(active_privilege, 9);
    }
    ASSERT_EQ(Cb_signal_notify(SIGUSR2, "", ""), 1);
}

TEST_F(CbTest, signals_the_module_cannot_own_are_refused)
{
    // SIGKILL and SIGSTOP cannot be caught, 0, -1, NSIG and 1000 are no usable signal numbers, and
    // the end of a child is reported through Cb_process_notify rather than as SIGCHLD.
    for (int sig : {SIGCHLD, SIGKILL, SIGSTOP, 0, -1, NSIG, 1000})
        EXPECT_EQ(Cb_signal_notify(sig, "mod", "f"), 0) << sig;
    EXPECT_EQ(cb_find(CB_SIGNAL, SIGCHLD), nullptr);
}

TEST_F(CbTest, a_process_callback_runs_once_with_pid_and_status_and_is_then_gone)
{
    // The sleep keeps the child alive until its callback is registered. Exit code 3 sits in the
    // second byte of the wait status: 3 * 256 = 768.
    pid_t pid = start("sleep 0.2; exit 3");
    active_privilege = 7;
    ASSERT_EQ(Cb_process_notify(pid, "mod", "ended"), 1);
    active_privilege = 0;
    ASSERT_TRUE(hook_until([] { return !calls.empty(); }));
    EXPECT_EQ(calls, (std::vector<Call>{{"mod:ended", pid, 768, 7}}));
    EXPECT_EQ(cb_find(CB_PROCESS, pid), nullptr);
    // A status handed to a callback is not also put in the saved table.
    EXPECT_FALSE(saved(pid));
    /* Registering again after that makes a new entry. */
    ASSERT_EQ(Cb_process_notify(pid, "mod", "again"), 1);
    ASSERT_NE(cb_find(CB_PROCESS, pid), nullptr);
    // The pid is the same, but the end already reported must not count for the new entry.
    EXPECT_EQ(cb_find(CB_PROCESS, pid)->pending, 0);
    ASSERT_EQ(Cb_process_notify(pid, "", ""), 1);
    EXPECT_EQ(cb_find(CB_PROCESS, pid), nullptr);
}

TEST_F(CbTest, a_child_that_ended_before_its_callback_is_found_in_the_saved_table)
{
    pid_t pid = start("kill -KILL $$");
    pid_t other = start("exit 5");
    // Neither child has a callback yet, so the hook files both statuses in the saved table.
    ASSERT_TRUE(hook_until([&] { return saved(pid) && saved(other); }));
    ASSERT_EQ(Cb_process_notify(pid, "mod", "late"), 1);
    EXPECT_FALSE(saved(pid));
    EXPECT_TRUE(saved(other)); /* the other child's status is kept */
    // Registering takes the saved status and marks the entry as due; the function itself waits for
    // the next hook pass.
    EXPECT_EQ(cb_find(CB_PROCESS, pid)->pending, 1);
    Cb_do_callbacks();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].a, pid);
    EXPECT_TRUE(WIFSIGNALED(calls[0].b));
    EXPECT_EQ(WTERMSIG(calls[0].b), SIGKILL);
    EXPECT_EQ(Cb_wait_for_process(other), 5 << 8);
}

TEST_F(CbTest, the_129th_saved_child_clears_the_table_with_a_warning)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < CB_SAVED_MAX; i++)
        pids.push_back(start("exit 0"));
    // This relies on the table being empty at the start; with a leftover status, one of these
    // children could already overflow it.
    ASSERT_TRUE(hook_until([] { return cb_saved_count() == CB_SAVED_MAX; }));
    pid_t last = start("exit 1");
    testing::internal::CaptureStderr();
    bool got = hook_until([&] { return saved(last); });
    // The capture is ended before the assertion, which could otherwise leave the test with stderr
    // still redirected.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got);
    EXPECT_EQ(err, "Warning: SIGCHLD stack full, clearing.\n");
    // The table is cleared first and the new status filed afterwards, so the last child is the one
    // that remains.
    EXPECT_EQ(cb_saved_count(), 1);
    /* A status lost to the clearing makes a wait fail rather than hang. */
    errno = 0;
    EXPECT_EQ(Cb_wait_for_process(pids[0]), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(Cb_wait_for_process(last), 256);
}

TEST_F(CbTest, wait_for_process_answers_wait_statuses_and_refuses_non_children)
{
    // An exit code is shifted up by 8 bits, so exit 1 gives 256, while death by a signal leaves
    // the bare signal number. The sleeping child makes the wait really block.
    struct Case {
        const char *command;
        int status;
    } cases[] = {
        {"exit 3", 768},
        {"sleep 0.2; exit 1", 256},
        {"kill -TERM $$", SIGTERM},
        {"exit 0", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Cb_wait_for_process(start(c.command)), c.status) << c.command;

    /* Already ended and saved: at once. */
    pid_t pid = start("exit 2");
    ASSERT_TRUE(hook_until([&] { return saved(pid); }));
    EXPECT_EQ(Cb_wait_for_process(pid), 512);
    /* Taken once: a second wait has nothing to wait for. */
    for (pid_t no : {pid, getpid(), static_cast<pid_t>(1), static_cast<pid_t>(0)}) {
        // Reset each round so that ECHILD from the round before cannot satisfy the check. Pid 0
        // matters because waitpid would take it as any child of the process group.
        errno = 0;
        EXPECT_EQ(Cb_wait_for_process(no), -1) << no;
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST_F(CbTest, saved_statuses_are_taken_one_at_a_time)
{
    pid_t a = start("exit 1");
    pid_t b = start("exit 2");
    ASSERT_TRUE(hook_until([&] { return saved(a) && saved(b); }));
    EXPECT_EQ(Cb_wait_for_process(a), 256);
    EXPECT_TRUE(saved(b));
    EXPECT_EQ(Cb_wait_for_process(b), 512);
    EXPECT_EQ(cb_saved_count(), 0);

    pid_t c = start("exit 3");
    ASSERT_TRUE(hook_until([&] { return saved(c); }));
    // Drops the status without delivering it.
    Cb_cleanup_saved_children(c);
    EXPECT_FALSE(saved(c));
}

TEST_F(CbTest, nested_waits_each_get_their_own_childs_status)
{
    Cb_set_serve_func(serve_once);
    // Returns the former setting and switches checking on, so that requests are served during a
    // wait.
    int previous = cb_check_rfc(1);
    EXPECT_EQ(previous, 0);
    /* The outer child ends when its input closes, which a request served during the
     * outer wait does before it waits for a child of its own that ends later. */
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t outer = start_reading("read x; exit 1", gate[0]);
    pid_t inner = start("sleep 0.5; exit 2");
    int inner_status = -1;
    serve_action = [&] {
        close(gate[1]);
        inner_status = Cb_wait_for_process(inner);
    };
    // The wait serves the action, which closes the pipe and then waits half a second for inner.
    // Outer ends with 1 during that nested wait, so its status must be kept for this one: 256
    // here, 512 inside.
    EXPECT_EQ(Cb_wait_for_process(outer), 256);
    EXPECT_EQ(inner_status, 512);

    /* Both waits for the same child get its status. */
    ASSERT_EQ(pipe(gate), 0);
    pid_t same = start_reading("read x; exit 4", gate[0]);
    int nested = -1;
    serve_action = [&] {
        close(gate[1]);
        nested = Cb_wait_for_process(same);
    };
    // The nested wait receives the status first, yet this one must still return it instead of
    // failing: 4 * 256 = 1024.
    EXPECT_EQ(Cb_wait_for_process(same), 1024);
    EXPECT_EQ(nested, 1024);
    EXPECT_EQ(cb_check_rfc(previous), 1);
    EXPECT_EQ(cb_checking_rfc(), 0);
    Cb_set_serve_func(nullptr);
}

TEST_F(CbTest, fifty_children_ending_at_once_each_run_their_callback)
{
    // Exit codes 0 to 49 differ, so a status given to the wrong pid shows up. Several ends can
    // merge into a single SIGCHLD, so one signal may stand for many children.
    std::map<pid_t, int> expected;
    for (int i = 0; i < 50; i++) {
        pid_t pid = start("exit " + std::to_string(i));
        ASSERT_EQ(Cb_process_notify(pid, "mod", "ended"), 1);
        expected[pid] = i << 8;
    }
    ASSERT_TRUE(hook_until([] { return calls.size() >= 50; }));
    std::map<pid_t, int> got;
    for (const Call &c : calls)
        got[c.a] = c.b;
    // The map would hide a repeated call for the same pid; the plain count does not.
    EXPECT_EQ(calls.size(), 50u);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(cb_saved_count(), 0);
}

TEST_F(CbTest, children_ending_between_passes_of_the_hook_are_each_filed_once)
{
    /* After a first pass the reaper waits for its handler's word; children ending at
     * any moment of the passes that follow, one made outside the spawner among them,
     * are each filed. */
    Cb_do_callbacks();
    std::map<pid_t, int> expected;
    // Sleeps run from 0.00 to 0.09 s in steps; i = 17 sleeps 0.07 s and ends with 17 * 256 = 4352.
    for (int i = 0; i < 30; i++)
        expected[start("sleep 0.0" + std::to_string(i % 10) + "; exit " + std::to_string(i))] = i << 8;
    pid_t own = fork();
    ASSERT_GE(own, 0);
    if (own == 0) {
        usleep(30000);
        // Leaves at once, without running the exit handlers or flushing the buffers copied from
        // the test process.
        _exit(77);
    }
    expected[own] = 77 << 8;
    auto all_saved = [&] {
        for (const auto &[pid, status] : expected)
            if (!saved(pid))
                return false;
        return true;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // No pause between passes, so that children are likely to end in the middle of one.
    while (!all_saved() && std::chrono::steady_clock::now() < deadline)
        Cb_do_callbacks();
    for (const auto &[pid, status] : expected) {
        EXPECT_EQ(Cb_wait_for_process(pid), status) << pid;
        // The wait took one copy; a status filed twice would still be found here.
        EXPECT_FALSE(saved(pid)) << pid;
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(CbTest, a_removed_process_callback_leaves_the_status_saved)
{
    pid_t pid = start("sleep 0.1; exit 6");
    ASSERT_EQ(Cb_process_notify(pid, "mod", "ended"), 1);
    // Null names remove the entry just as empty ones do.
    ASSERT_EQ(Cb_process_notify(pid, nullptr, nullptr), 1);
    ASSERT_TRUE(hook_until([&] { return saved(pid); }));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Cb_wait_for_process(pid), 6 << 8);
}

// on_signal counts its calls and keeps its second argument; count and last_b hand these values
// back to the test.
constexpr const char *CBMOD = R"(
.module cbmod
.data public calls : integer = 0
.data public last : integer = 0
.func public on_signal(a : integer, b : integer) : void
    pinc:1 @calls
    push %b
    passign @last
    fret
.end
.func public count() : integer
    fret @calls
.end
.func public last_b() : integer
    fret @last
.end
)";

class CbInterpTest : public InterpTest {
  protected:
    void SetUp() override
    {
        InterpTest::SetUp();
        // CbTest leaves its recorder installed when it ends; with that hook still set, the
        // module's function would not run.
        Cb_set_call_func(nullptr);
        Cb_set_privilege_funcs(nullptr, nullptr);
    }
};

TEST_F(CbInterpTest, sigusr1_runs_the_dizidu_function_from_the_wait_hook)
{
    load(CBMOD);
    ASSERT_EQ(Cb_signal_notify(SIGUSR1, "cbmod", "on_signal"), 1);
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    // The signal has arrived but the hook has not run, so the count is still 0.
    EXPECT_EQ(run_int("cbmod", "count"), 0);
    Cb_do_callbacks();
    EXPECT_EQ(run_int("cbmod", "count"), 1);
    EXPECT_EQ(run_int("cbmod", "last_b"), SIGUSR1);
}

TEST_F(CbInterpTest, a_failing_callback_reports_and_the_others_still_run)
{
    load(CBMOD);
    // A function the module lacks is accepted here; the failure appears only when the callback is
    // run.
    ASSERT_EQ(Cb_signal_notify(SIGUSR2, "cbmod", "missing"), 1);
    ASSERT_EQ(Cb_signal_notify(SIGUSR1, "cbmod", "on_signal"), 1);
    kill(getpid(), SIGUSR2);
    kill(getpid(), SIGUSR1);
    testing::internal::CaptureStderr();
    Cb_do_callbacks();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(err.empty()); /* the failure's messages were flushed */
    // The failed callback must not leave its messages on the stack for later code.
    EXPECT_TRUE(estk_empty(0));
    EXPECT_EQ(run_int("cbmod", "count"), 1);
}

} // namespace
