#define QVD_SRC "tests/acc/trace_test"
/* Tracing of calls (full trace, function trace from QVD_TRACE, SIGUSR1), the trace
 * texts of values, and the line profiler with its dump. Programs are assembled and run
 * through Interp_exec; the trace stream is captured through the log hook. */
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "acc.obj/xstk.h"
#include "acc/trace.h"
#include "fresh_process.h"
#include "interp_fixture.h"

namespace {

using interp_test::InterpTest;

constexpr const char *PROG = R"(
.module m
.func public sq(x : integer) : integer
    push %x
    mul %x
    fret stk
.end
.func public other(x : integer) : integer
    fret %x
.end
.func public main() : integer
    push #3
    fcall:1 sq
    push #4
    fcall:1 other
    pop:0
    fret stk
.end
.func public hidden() : integer
    push #2
    fcall:1 Net_Awrap.w
    push #5
    fcall:1 qvdutil.quiet_read_password
    add stk(1)
    fret stk
.end
.func public builtin() : string
    push #0
    ccall:1 emi:Emi_gettop -> string
    fret stk
.end
.func public loop() : integer
.local i : integer = 0
again:
    pinc:1 %i
    push #1
    fcall:1 other
    pop:0
    push %i
    less #3
    jump:1 again
    fret %i
.end
.func public arr() : integer
.local a : array<integer>
    push #5
    parray:13 %a
    push #6
    parray:13 %a
    fret #0
.end
.module Net_Awrap
.func public w(x : integer) : integer
    push %x
    fcall:1 m.sq
    fret stk
.end
.module qvdutil
.func public quiet_read_password(x : integer) : integer
    fret %x
.end
)";

FILE *trace_file = nullptr;
FILE *trace_log_hook() { return trace_file; }

class TraceTest : public InterpTest {
  protected:
    void SetUp() override
    {
        InterpTest::SetUp();
        trace_file = tmpfile();
        ASSERT_NE(trace_file, nullptr);
        Exec_set_log_hook(trace_log_hook);
    }
    void TearDown() override
    {
        Exec_set_log_hook(nullptr);
        fclose(trace_file);
        trace_file = nullptr;
        InterpTest::TearDown();
    }

    /* The lines written to the trace stream since the last call, each without its date
     * prefix, which must be the GMT form of a log file. */
    static std::vector<std::string> lines()
    {
        fflush(trace_file);
        rewind(trace_file);
        std::vector<std::string> out;
        static const std::regex prefix(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d GMT )");
        char buf[4096];
        while (fgets(buf, sizeof buf, trace_file) != nullptr) {
            std::string line(buf);
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            std::smatch m;
            EXPECT_TRUE(std::regex_search(line, m, prefix)) << line;
            out.push_back(m.empty() ? line : line.substr(static_cast<size_t>(m.length(0))));
        }
        rewind(trace_file);
        EXPECT_EQ(ftruncate(fileno(trace_file), 0), 0);
        return out;
    }
    using Lines = std::vector<std::string>;
};

TEST_F(TraceTest, qvd_trace_names_trace_exactly_those_calls_and_a_misspelt_name_is_refused)
{
    QVD_FRESH_PROCESS(); /* the first context of the process sets the trace up */
    load(PROG);
    setenv("QVD_TRACE", "m:sq nosuchname Net_Awrap", 1);
    EXPECT_EQ(run_int("m", "main"), 9);
    unsetenv("QVD_TRACE");
    /* Net_Awrap is in the set but never shown; the misspelt name was flushed at once. */
    EXPECT_EQ(Exec_ftrace_is_set("m:sq"), 1);
    EXPECT_EQ(Exec_ftrace_is_set("nosuchname"), 0);
    EXPECT_TRUE(estk_empty(0));
    EXPECT_EQ(lines(), (Lines{" calling m:sq(int(3))", " return from m:sq(int(3)): int(9)"}));
    EXPECT_EQ(Exec_trace_is_set(), 0);
}

TEST_F(TraceTest, qvd_trace_all_traces_every_call_but_the_hidden_ones)
{
    QVD_FRESH_PROCESS(); /* the first context of the process sets the trace up */
    load(PROG);
    setenv("QVD_TRACE", "ALL", 1);
    EXPECT_EQ(run_int("m", "hidden"), 9);
    unsetenv("QVD_TRACE");
    EXPECT_EQ(Exec_trace_is_set(), 1);
    /* The calls made inside a hidden call are still traced. */
    EXPECT_EQ(lines(), (Lines{" calling m:hidden()", "  calling m:sq(int(2))", "  return from m:sq(int(2)): int(4)",
                              " return from m:hidden(): int(9)"}));
}

TEST_F(TraceTest, full_trace_shows_c_builtins_as_module_c)
{
    QVD_FRESH_PROCESS(); /* the first context of the process sets the trace up */
    load(PROG);
    Exec_trace_startup(OBJID_BAD);
    Exec_start_trace(0);
    Dval result;
    ASSERT_EQ(run("m", "builtin", {}, &result), 1);
    EXPECT_EQ(lines(), (Lines{" calling m:builtin()", "  calling C:Emi_gettop(int(0))",
                              "  return from C:Emi_gettop(): string()", " return from m:builtin(): string()"}));
}

TEST_F(TraceTest, method_calls_are_traced_by_receiver_type_and_method)
{
    QVD_FRESH_PROCESS(); /* the first context of the process sets the trace up */
    load(PROG);
    setenv("QVD_TRACE", "array:push", 1);
    EXPECT_EQ(run_int("m", "arr"), 0);
    unsetenv("QVD_TRACE");
    EXPECT_EQ(lines(), (Lines{" calling array[]:push(int(5))", " return from array[]:push(int(5))",
                              " calling array[int(5)]:push(int(6))", " return from array[int(5)]:push(int(6))"}));
}

TEST_F(TraceTest, switch_t_traces_the_module_the_first_context_runs)
{
    QVD_FRESH_PROCESS(); /* the first context of the process sets the trace up */
    load(PROG);
    Exec_set_start_ftrace(1);
    EXPECT_EQ(run_int("m", "main"), 9);
    EXPECT_EQ(Exec_ftrace_is_set("m"), 1);
    EXPECT_EQ(lines(), (Lines{" calling m:main()", "  calling m:sq(int(3))", "  return from m:sq(int(3)): int(9)",
                              "  calling m:other(int(4))", "  return from m:other(int(4)): int(4)",
                              " return from m:main(): int(9)"}));
}

TEST_F(TraceTest, password_arguments_of_builtins_are_shown_as_stars)
{
    EXPECT_EQ(Exec_trace_secret_args("rfc", "Arfc_rfc_connect_esd_engine"), 0x8u);
    EXPECT_EQ(Exec_trace_secret_args("prod", "prod_Ccall_SaveChangeUserInfo"), 0x2u);
    EXPECT_EQ(Exec_trace_secret_args("emi", "Emi_push"), 0u);
    Xstk *stack = Xstk_create(ctx);
    ASSERT_NE(stack, nullptr);
    XCON *xcon = Exec_crexcon(ctx, OBJID_BAD, stack);
    ASSERT_NE(xcon, nullptr);
    ACCARGS *args = Interp_makeargs(ctx);
    Interp_strarg(args, "admin");
    Interp_strarg(args, "hunter2");
    ASSERT_EQ(Xstk_push(stack, args->args, 2), 1);
    Exec_trace_enter_secret(xcon, "C", "prod_Ccall_SaveChangeUserInfo", 2,
                            Exec_trace_secret_args("prod", "prod_Ccall_SaveChangeUserInfo"));
    Exec_trace_exit_head(xcon, "C", "prod_Ccall_SaveChangeUserInfo", 0);
    Exec_trace_exit_tail(xcon, 0);
    EXPECT_EQ(lines(), (Lines{" calling C:prod_Ccall_SaveChangeUserInfo(string(admin), ***)",
                              " return from C:prod_Ccall_SaveChangeUserInfo()"}));
    Interp_freeargs(args);
    Exec_freexcon(xcon);
}

TEST_F(TraceTest, function_trace_specifications_are_validated)
{
    QVD_FRESH_PROCESS(); /* the first context of the process sets the trace up */
    load(PROG);
    EXPECT_EQ(run_int("m", "main"), 9); /* the first context sets the trace up */
    struct Case {
        const char *names;
        int valid;
    } cases[] = {
        {"m", 1},           {"sq", 1},          {"m:sq", 1},         {"m:nosuch", 0}, {"nosuch:sq", 0},
        {"array", 1},       {"compver", 1},     {"array:push", 1},   {"array:nosuch", 0},
        {"qvdutil", 1},     {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Exec_valid_trace(c.names), c.valid) << c.names;
    EXPECT_EQ(Exec_valid_trace(std::string(256, 'm').c_str()), 0);
    EXPECT_EQ(Exec_start_ftrace("m:nosuch"), 0);
    EXPECT_EQ(drain_messages(), std::vector<int>{TRACE_MSG_BADSPEC});
    ASSERT_EQ(Exec_start_ftrace("sq"), 1);
    ASSERT_EQ(Exec_start_ftrace("m"), 1);
    EXPECT_EQ(Exec_any_ftrace_is_set(), 1);
    char **list = Exec_traced_funcs(ctx);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], "m");
    EXPECT_STREQ(list[1], "sq");
    EXPECT_EQ(list[2], nullptr);
    EXPECT_EQ(Exec_stop_ftrace("m"), 1);
    EXPECT_EQ(Exec_ftrace_is_set("m"), 0);
    /* Stopping the full trace empties the set. */
    Exec_stop_trace();
    EXPECT_EQ(Exec_any_ftrace_is_set(), 0);
}

TEST_F(TraceTest, sigusr1_toggles_the_full_trace_and_stopping_empties_the_set)
{
    QVD_FRESH_PROCESS(); /* the first context of the process sets the trace up */
    load(PROG);
    EXPECT_EQ(run_int("m", "main"), 9); /* installs the handler */
    EXPECT_TRUE(lines().empty());
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    EXPECT_EQ(run_int("m", "loop"), 3);
    Lines on = lines();
    ASSERT_EQ(on.size(), 8u);
    EXPECT_EQ(on[0], " calling m:loop()");
    EXPECT_EQ(on[1], "  calling m:other(int(1))");
    EXPECT_EQ(on[2], "  return from m:other(int(1)): int(1)");
    EXPECT_EQ(on[7], " return from m:loop(): int(3)");
    ASSERT_EQ(Exec_start_ftrace("other"), 1);
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    EXPECT_EQ(run_int("m", "loop"), 3);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(Exec_trace_is_set(), 0);
    EXPECT_EQ(Exec_any_ftrace_is_set(), 0);
}

/* Raises SIGUSR1 before the first instruction it sees, once. */
int usr1_countdown = 0;
void raise_usr1_once(XCON *)
{
    if (usr1_countdown > 0 && --usr1_countdown == 0)
        raise(SIGUSR1);
}

TEST_F(TraceTest, sigusr1_during_a_run_starts_the_trace_at_the_next_call_of_that_run)
{
    QVD_FRESH_PROCESS(); /* the first context of the process sets the trace up */
    load(PROG);
    EXPECT_EQ(run_int("m", "main"), 9); /* installs the handler */
    EXPECT_TRUE(lines().empty());
    /* The toggle comes in the middle of loop, whose own call was not traced: the calls
     * it makes afterwards are, and its return line is not. */
    const ExecInstHooks hooks = {raise_usr1_once, nullptr};
    usr1_countdown = 1;
    Exec_set_inst_hooks(&hooks);
    EXPECT_EQ(run_int("m", "loop"), 3);
    Exec_set_inst_hooks(nullptr);
    EXPECT_EQ(usr1_countdown, 0);
    Lines on = lines();
    ASSERT_EQ(on.size(), 6u);
    for (size_t i = 0; i < on.size(); i += 2) {
        EXPECT_EQ(on[i], " calling m:other(int(1))");
        EXPECT_EQ(on[i + 1], " return from m:other(int(1)): int(1)");
    }
    EXPECT_EQ(Exec_trace_is_set(), 1);
    Exec_stop_trace();
}

TEST_F(TraceTest, trace_on_standard_error_uses_local_time_without_gmt)
{
    QVD_FRESH_PROCESS(); /* the first context of the process sets the trace up */
    load(PROG);
    Exec_set_log_hook(nullptr);
    fflush(stderr);
    int saved = dup(2);
    ASSERT_EQ(dup2(fileno(trace_file), 2), 2);
    setenv("QVD_TRACE", "sq", 1);
    EXPECT_EQ(run_int("m", "main"), 9);
    unsetenv("QVD_TRACE");
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    rewind(trace_file);
    char buf[256] = {};
    ASSERT_NE(fgets(buf, sizeof buf, trace_file), nullptr);
    EXPECT_TRUE(std::regex_match(std::string(buf), std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d  calling m:sq\(int\(3\)\)\n)")))
        << buf;
}

/* ---- trace texts ------------------------------------------------------------------- */

std::string text_of(const Dval *cell)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *mem = open_memstream(&buf, &size);
    exec_printarg(mem, nullptr, cell);
    fclose(mem);
    std::string s(buf, size);
    free(buf);
    return s;
}

TEST_F(TraceTest, values_show_their_trace_texts)
{
    ACCARGS *args = Interp_makeargs(ctx);
    const int32_t five[] = {1, 2, 3, 4, 5, 0};
    const int32_t two[] = {7, 8, 0};
    Interp_intarg(args, 42, BT_INTEGER);
    Interp_intarg(args, 1, BT_BOOLEAN);
    Interp_intarg(args, 0, BT_BOOLEAN);
    Interp_intarg(args, 7, BT_CV);
    Interp_intarg(args, 4, BT_BSITE);
    Interp_genarg(args, 3, BT_INTEGER);
    Interp_fltarg(args, 1.5);
    Interp_strarg(args, "hello");
    Interp_intaryarg(args, five, BT_INTEGER);
    Interp_intaryarg(args, two, BT_INTEGER);
    Interp_intarg(args, 0, BT_VOID);
    const Lines expected = {"int(42)",   "bool(TRUE)", "bool(FALSE)",  "cv(7)",
                            "bsite(4)",  "generic(int(3))", "float(1.500000)", "string(hello)",
                            "array[int(1), int(2), int(3), ...]", "array[int(7), int(8)]", "void"};
    ASSERT_EQ(args->nargs, static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(text_of(&args->args[i]), expected[i]) << i;

    Exec_set_trace_length(0);
    EXPECT_EQ(text_of(&args->args[8]), "array[int(1), ...]");
    Exec_set_trace_length(3);

    Dval uninit;
    Dval_fill(&uninit, BT_INTEGER, 0, MTXID_BAD, 0);
    EXPECT_EQ(text_of(&uninit), "int(?)");
    Dval_fill(&uninit, BT_STRING, 0, MTXID_BAD, 0);
    EXPECT_EQ(text_of(&uninit), "string(?)");

    ACCARGS *longs = Interp_makeargs(ctx);
    Interp_strarg(longs, std::string(300, 'x').c_str());
    EXPECT_EQ(text_of(&longs->args[0]), "string(" + std::string(256, 'x') + ")");
    Interp_freeargs(longs);
    Interp_freeargs(args);
}

/* ---- profiling --------------------------------------------------------------------- */

/* Line 2 holds the loop's increment and the return, line 3 the frame set-up and the
 * loop's test: both run 11 times, so each has half of all counts. */
constexpr const char *PROF = R"(
.module p
.file "p.dz"
.line 3
.func public f() : integer
.local i : integer = 0
again:
.line 2
    pinc:1 %i
.line 3
    push %i
    less #10
    jump:1 again
.line 2
    fret %i
.end
.line 7
.func public busy(n : integer) : integer
.local i : integer = 0
again:
    pinc:1 %i
    push %i
    less %n
    jump:1 again
    fret %i
.end
)";

std::string dump_profile()
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *mem = open_memstream(&buf, &size);
    Exec_dump_profile(0, mem);
    fclose(mem);
    std::string s(buf, size);
    free(buf);
    return s;
}

TEST_F(TraceTest, counted_profile_counts_each_entry_into_a_line)
{
    QVD_FRESH_PROCESS(); /* the profile is the process's, from its first start */
    load(PROF);
    EXPECT_EQ(dump_profile(), ""); /* no profile yet */
    Exec_start_profile(0);
    EXPECT_EQ(run_int("p", "f"), 10);
    Exec_stop_profile();
    std::string stars(80, '*');
    EXPECT_EQ(dump_profile(), "Source file: p.dz\n"
                              "    2: " + stars + " (11: 50.01)\n"
                              "    3: " + stars + " (11: 50.01)\n");
    /* Stopping keeps the profile; clearing drops it. */
    EXPECT_EQ(run_int("p", "f"), 10);
    EXPECT_NE(dump_profile(), "");
    EXPECT_EQ(Exec_clear_profile(5), 5);
    EXPECT_EQ(dump_profile(), "");
}

TEST_F(TraceTest, timer_profile_charges_ticks_to_the_running_lines)
{
    QVD_FRESH_PROCESS(); /* the profile is the process's, from its first start */
    load(PROF);
    Exec_start_profile(1); /* processor time, one millisecond */
    struct itimerval iv;
    ASSERT_EQ(getitimer(ITIMER_PROF, &iv), 0);
    EXPECT_EQ(iv.it_interval.tv_usec, 1000);
    for (int k = 0; k < 20 && dump_profile().empty(); k++)
        EXPECT_EQ(run_int("p", "busy", {200000}), 200000);
    Exec_stop_profile();
    ASSERT_EQ(getitimer(ITIMER_PROF, &iv), 0);
    EXPECT_EQ(iv.it_interval.tv_sec + iv.it_interval.tv_usec, 0);
    std::string dump = dump_profile();
    EXPECT_TRUE(std::regex_match(dump, std::regex(R"(Source file: p\.dz\n(    7: \*+ \(\d+: 100\.00\)\n)+)"))) << dump;
}

TEST_F(TraceTest, real_time_timer_of_a_second_or_more_is_split_into_seconds_and_microseconds)
{
    Exec_start_profile(-1500);
    struct itimerval iv;
    ASSERT_EQ(getitimer(ITIMER_REAL, &iv), 0);
    EXPECT_EQ(iv.it_interval.tv_sec, 1);
    EXPECT_EQ(iv.it_interval.tv_usec, 500000);
    struct sigaction sa;
    sigaction(SIGALRM, nullptr, &sa);
    EXPECT_NE(sa.sa_handler, SIG_DFL);
    Exec_stop_profile();
    ASSERT_EQ(getitimer(ITIMER_REAL, &iv), 0);
    EXPECT_EQ(iv.it_value.tv_sec + iv.it_value.tv_usec, 0);
    sigaction(SIGALRM, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

} // namespace
