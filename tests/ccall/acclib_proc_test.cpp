// Starts real child processes through the built-ins and checks their output, wait statuses, files,
// pipes and callbacks. The fixture builds a module from the table of rows and calls the built-ins
// through it, so the argument passing of each call instruction is tested along with the C code.
// Children write into a temporary directory made for each test, and teardown closes the pipe slots
// before removing it. Signals and ended children are reported through the callback hook, which a
// recording function stands behind. Since children run on their own time, tests wait for them or
// poll with a time limit before they compare.
#define QVD_SRC "tests/ccall/acclib_proc_test"
/*
 * Tests of the process and pipe built-ins through C-call instructions of an assembled
 * module, against real children ("/bin/sh" commands and programs along PATH).
 */
#include "ccall/ccall_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <variant>

#include "acc/cb.h"
#include "acc/dutl.h"
#include "accio/accio.h"
#include "ccall/acclib_proc.h"
#include "fresh_process.h"

namespace {

using ccall_test::Arg;
using ccall_test::CcallTest;
using ccall_test::Row;
using ccall_test::slurp;
using ccall_test::spit;
using ccall_test::Strs;

/* The built-ins the module calls: DIzidu function name, argument count, result type. */
constexpr Row rows[] = {
    {"exec_cmd", 1, "string"},          {"exec_cmd_input", 2, "string"},   {"exec_pipe", 2, "integer"},
    {"exec_system", 1, "integer"},      {"exec_system_hide", 1, "integer"}, {"exec_system2", 1, "integer"},
    {"exec_sync", 2, "string"},         {"exec_async", 4, "integer"},      {"exec_async_daemon", 4, "integer"},
    {"exec_async_append", 4, "integer"}, {"exec_async_hide", 4, "integer"}, {"exec_async_ex", 5, "integer"},
    {"exec_async_str", 3, "integer"},   {"exec_serial", 4, "integer"},     {"exec_serial_append", 4, "integer"},
    {"open_pipe", 2, "integer"},        {"open_pipev", 3, "integer"},      {"pipe_get_pid", 1, "integer"},
    {"put_pipe", 2, "void"},            {"get_pipe", 2, "string"},         {"pipe_out_stream", 2, "integer"},
    {"pipe_eof", 1, "integer"},         {"close_pipe", 1, "void"},         {"signal_notify", 3, "void"},
    {"process_notify", 3, "void"},
};


/* What the callback hook saw. */
struct Call {
    // The callback as "module:function". The two numbers after it depend on the kind: a signal
    // callback gets the signal number twice, a process callback the process number and its wait
    // status.
    std::string name;
    int a;
    int b;
    // The defaulted comparison lets whole vectors of calls be compared in one check.
    bool operator==(const Call &) const = default;
};
// Global because the hook is a plain function pointer. SetUp empties it before installing the
// hook.
std::vector<Call> calls;
int record_call(const char *module, const char *function, Dval *v1, Dval *v2)
{
    calls.push_back({std::string(module) + ":" + function, Dval_get_ival(v1), Dval_get_ival(v2)});
    return 1;
}

/* Runs the wait hook until cond holds (at most 20 s). */
bool hook_until(const std::function<bool()> &cond)
{
    // A steady clock keeps the limit right even if the system time is changed during the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // The hook runs before the condition is tested, so the condition already sees whatever
        // this turn delivered.
        Cb_do_callbacks();
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class AcclibProc : public CcallTest {
  protected:
    std::string dir;

    void SetUp() override
    {
        CcallTest::SetUp();
        // The prefix is joined to each row's name to reach the C function, so the table holds the
        // short names only.
        load(ccall_test::row_module("acclib:Acclib_", rows));
        calls.clear();
        Cb_set_call_func(record_call);
        // A writable array and not a literal, because mkdtemp replaces the X characters in place
        // with the name it chose.
        char templ[] = "/tmp/acclib_proc_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override
    {
        // Goes over the whole table, free slots included, so a test may leave pipes open, even
        // when it stops at a failed assertion.
        for (int32_t slot = 0; slot < ACCLIB_MAX_PIPES; slot++)
            Acclib_close_pipe(slot);
        Cb_set_call_func(nullptr);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        CcallTest::TearDown();
    }
    std::string at(const std::string &name) const { return dir + "/" + name; }

    // For built-ins without a result, where the call helper must answer 0.
    void none(const char *func, const std::vector<Arg> &args) { EXPECT_EQ(call(func, args), 0) << func; }

    /* Reads the slot until the end-of-file mark is set (at most 20 s). */
    std::string drain(int32_t slot)
    {
        // On reaching the time limit it returns what has arrived instead of failing, so the
        // caller's comparison shows what is missing.
        std::string all;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (integer("pipe_eof", {slot}) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::string piece = text("get_pipe", {slot, 0});
            all += piece;
            // Sleeps only after an empty read, so a child that writes steadily is read without
            // delay.
            if (piece.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return all;
    }
};

/* The descriptor numbers a child lists from /proc/self/fd, its own listing one included. */
const char *const list_fds = "exec ls /proc/self/fd";

TEST_F(AcclibProc, text_forms_return_everything_the_child_wrote)
{
    // Standard error is not part of the result. The list forms pass arguments as they are, so "a
    // b" stays one argument, and the list begins with the program's own name. A program that
    // cannot be found gives an empty text and no failure of the call.
    struct Case {
        const char *func;
        std::vector<Arg> args;
        std::string output;
    } cases[] = {
        {"exec_cmd", {std::string("echo one; echo two")}, "one\ntwo\n"},
        {"exec_cmd", {std::string("true")}, ""},
        {"exec_cmd", {std::string("echo out; echo err >&2")}, "out\n"},
        {"exec_cmd_input", {std::string("tr a-z A-Z"), std::string("abc\ndef\n")}, "ABC\nDEF\n"},
        {"exec_cmd_input", {std::string("cat"), std::string("")}, ""},
        {"exec_sync", {std::string("printf"), Strs{"printf", "%s-%s", "a b", "c"}}, "a b-c"},
        {"exec_sync", {std::string("no-such-program-qvd"), Strs{"no-such-program-qvd"}}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(c.func, c.args), c.output) << c.func;
}

TEST_F(AcclibProc, a_child_that_writes_while_it_reads_cannot_block_the_engine)
{
    /* Far more than a pipe holds in either direction. */
    std::string input;
    // The loop builds 428890 bytes: 240000 for the fixed six characters per line and 188890
    // digits. Writing it all before reading anything would leave both sides waiting on full pipes.
    for (int i = 0; i < 40000; i++)
        input += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(text("exec_cmd_input", {std::string("cat"), input}), input);
    std::string big = text("exec_cmd", {std::string("head -c 300000 /dev/zero | tr '\\000' x")});
    EXPECT_EQ(big, std::string(300000, 'x'));
    /* A child that never reads its input still ends, and so does the call. */
    EXPECT_EQ(text("exec_cmd_input", {std::string("echo early"), input}), "early\n");
    // The child ends without reading, so the write cannot complete. The call must still return the
    // child's status.
    EXPECT_EQ(integer("exec_pipe", {std::string("exit 0"), input}), 0);
}

TEST_F(AcclibProc, text_forms_collect_output_while_serving_remote_calls)
{
    // The call returns the previous setting, which is kept to be put back. The last check relies
    // on the same return value: 1 means that neither text form left the serving switched off.
    int was = cb_check_rfc(1);
    // The pause leaves a gap in the output, so collection has to go on past an idle stretch until
    // the child closes its end.
    EXPECT_EQ(text("exec_cmd", {std::string("echo a; sleep 0.3; echo b")}), "a\nb\n");
    EXPECT_EQ(text("exec_cmd_input", {std::string("cat"), std::string(100000, 'q')}), std::string(100000, 'q'));
    EXPECT_EQ(cb_check_rfc(was), 1);
}

TEST_F(AcclibProc, waiting_forms_return_the_wait_status)
{
    // The values are wait statuses, not exit codes: the exit code sits in the second byte, so exit
    // 3 gives 3 * 256 = 768. A failed test command exits with 1 and gives 256, and a shell that
    // cannot find the command exits with 127.
    struct Case {
        const char *func;
        std::vector<Arg> args;
        int32_t status;
    } cases[] = {
        {"exec_pipe", {std::string("exit 3"), std::string("")}, 768},
        {"exec_pipe", {std::string("read x; test \"$x\" = hello"), std::string("hello\n")}, 0},
        {"exec_pipe", {std::string("read x; test \"$x\" = hello"), std::string("other\n")}, 256},
        {"exec_system", {std::string("exit 2")}, 512},
        {"exec_system", {std::string("no-such-command-qvd 2>/dev/null")}, 127 * 256},
        {"exec_system_hide", {std::string("true")}, 0},
        {"exec_system2", {std::string("exit 4")}, 1024},
    };
    for (const Case &c : cases) {
        // Set to 0 before each call, so the check afterwards tells whether this call put the
        // setting back.
        cb_check_rfc(0);
        EXPECT_EQ(integer(c.func, c.args), c.status) << c.func;
        EXPECT_EQ(cb_checking_rfc(), 0) << c.func << " restores the serving setting";
    }
}

TEST_F(AcclibProc, background_children_write_truncated_or_appended_files)
{
    std::string out = at("out");
    // Longer than what the child writes, so remains of the old text would show if the file were
    // not emptied.
    spit(out, "a long old content that must not survive\n");
    Strs both{"sh", "-c", "echo out; echo err >&2"};
    // Both outputs name the same file. Opened twice, each would write from its own position and
    // the second would overwrite the first; the expected text holds both lines.
    EXPECT_EQ(integer("exec_serial", {std::string("sh"), both, out, out}), 0);
    EXPECT_EQ(slurp(out), "out\nerr\n") << "one file, opened once and emptied";
    EXPECT_EQ(integer("exec_serial_append", {std::string("sh"), Strs{"sh", "-c", "echo more"}, out, std::string("")}),
              0);
    EXPECT_EQ(slurp(out), "out\nerr\nmore\n");

    std::string err = at("err");
    int32_t pid = integer("exec_async", {std::string("sh"), both, at("o2"), err});
    ASSERT_GT(pid, 0);
    // The wait comes before the files are read, because the start returns while the child may
    // still be writing.
    EXPECT_EQ(Cb_wait_for_process(pid), 0);
    EXPECT_EQ(slurp(at("o2")), "out\n");
    EXPECT_EQ(slurp(err), "err\n");

    pid = integer("exec_async_str", {std::string("echo $0; exit 6"), at("o3"), std::string("")});
    ASSERT_GT(pid, 0);
    // The command text is run by a shell named "sh", as $0 shows, and its exit code 6 comes back
    // as 1536.
    EXPECT_EQ(Cb_wait_for_process(pid), 6 * 256);
    EXPECT_EQ(slurp(at("o3")), "sh\n");

    testing::internal::CaptureStderr();
    // A file that cannot be opened gives -1 and no process. The second call has a good output path
    // and a bad error path, so each of the two is tested by itself.
    EXPECT_EQ(integer("exec_async", {std::string("sh"), both, at("no-dir/out"), std::string("")}), -1);
    EXPECT_EQ(integer("exec_async", {std::string("sh"), both, out, at("no-dir/err")}), -1);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Cannot open file '" + at("no-dir/out") + "'."), std::string::npos) << said;
    EXPECT_NE(said.find("Cannot open file '" + at("no-dir/err") + "'."), std::string::npos) << said;
}

TEST_F(AcclibProc, a_program_that_cannot_run_still_gets_a_process_that_ends_with_one)
{
    testing::internal::CaptureStderr();
    // The start succeeds with a valid process number even though the program does not exist. The
    // failure shows only in the status, 256 for exit code 1, and in the message on standard error.
    int32_t pid = integer("exec_async", {std::string("no-such-program-qvd"), Strs{}, std::string(""), std::string("")});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Cb_wait_for_process(pid), 256);
    EXPECT_EQ(integer("exec_serial", {std::string("no-such-program-qvd"), Strs{}, std::string(""), std::string("")}),
              256);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Acclib_exec_async: The command 'no-such-program-qvd' failed"), std::string::npos) << said;
}

TEST_F(AcclibProc, start_flags_come_from_the_option_words)
{
    // The words add up as flags in a given order or another, and an unknown word adds nothing:
    // "other" with "show" gives the 0x100 of "show" alone.
    struct Case {
        std::vector<const char *> words;
        int32_t flags;
    } cases[] = {
        {{"append", "daemon"}, 65538}, {{}, 0}, {{"show", "hide", "inherit"}, 0x301}, {{"other", "show"}, 0x100},
    };
    for (Case &c : cases) {
        // The function walks the words up to a null pointer, so the list needs one even when it is
        // empty.
        c.words.push_back(nullptr);
        EXPECT_EQ(acclib_start_flags(c.words.data()), c.flags);
    }
    /* Append through the option word. */
    spit(at("log"), "first\n");
    int32_t pid = integer("exec_async_ex", {std::string("sh"), Strs{"sh", "-c", "echo second"}, at("log"),
                                            std::string(""), Strs{"append"}});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Cb_wait_for_process(pid), 0);
    EXPECT_EQ(slurp(at("log")), "first\nsecond\n");
}

TEST_F(AcclibProc, only_the_daemon_flag_starts_a_new_session)
{
    /* The child prints whether it leads its own session. */
    Strs leader{"sh", "-c", "set -- $(cut -d' ' -f6 /proc/$$/stat); test \"$1\" = $$ && echo leader || echo member"};
    // Field 6 of the stat entry is the session number on Linux. A process leads its session when
    // that number equals its own process number, which is what the script compares.
    struct Case {
        const char *func;
        const char *said;
    } cases[] = {{"exec_async_daemon", "leader\n"}, {"exec_async", "member\n"}, {"exec_async_hide", "member\n"}};
    for (const Case &c : cases) {
        std::string out = at(std::string(c.func) + ".out");
        int32_t pid = integer(c.func, {std::string("sh"), leader, out, std::string("")});
        ASSERT_GT(pid, 0) << c.func;
        EXPECT_EQ(Cb_wait_for_process(pid), 0) << c.func;
        EXPECT_EQ(slurp(out), c.said) << c.func;
    }
}

TEST_F(AcclibProc, a_child_that_ended_before_its_wait_is_found_in_the_saved_statuses)
{
    int32_t pid = integer("exec_async", {std::string("sh"), Strs{"sh", "-c", "exit 5"}, std::string(""), std::string("")});
    ASSERT_GT(pid, 0);
    // Turns the hook until the child's status has been saved. The look-up here does not use the
    // status up, since the later wait still finds it; the test could not go on otherwise.
    ASSERT_TRUE(hook_until([&] {
        int status;
        return cb_saved_status(pid, &status) == 1 && status == 5 * 256;
    }));
    /* A text form run meanwhile keeps the statuses nobody has asked for yet. */
    EXPECT_EQ(text("exec_cmd", {std::string("echo x")}), "x\n");
    Cb_do_callbacks();
    // The child has already been collected, so the answer has to come from the saved statuses.
    // Taking it removes the entry, as the next look-up shows.
    EXPECT_EQ(Cb_wait_for_process(pid), 5 * 256);
    int status;
    EXPECT_EQ(cb_saved_status(pid, &status), 0) << "taken once";
}

TEST_F(AcclibProc, children_hold_no_descriptor_of_the_engine_above_two)
{
    int stray = open("/dev/null", O_RDONLY); /* inheritable, as any descriptor might be */
    ASSERT_GE(stray, 3);
    // An open pipe gives the engine descriptors of its own, besides the stray one, that children
    // must not inherit.
    int32_t slot = integer("open_pipe", {std::string("cat"), 6});
    ASSERT_GE(slot, 0);
    std::string expect = "0\n1\n2\n3\n"; /* 3 is the listing's own directory */
    EXPECT_EQ(text("exec_cmd", {std::string(list_fds)}), expect);
    EXPECT_EQ(text("exec_cmd_input", {std::string(list_fds), std::string("in")}), expect);
    // The same listing is taken through a pipe and through a background start as well, so each way
    // of starting a child is checked for leaked descriptors.
    int32_t other = integer("open_pipe", {std::string(list_fds), 5});
    ASSERT_GE(other, 0);
    EXPECT_EQ(drain(other), expect);
    int32_t pid = integer("exec_async_str", {std::string(list_fds), at("fds"), at("fds")});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Cb_wait_for_process(pid), 0);
    EXPECT_EQ(slurp(at("fds")), expect);
    close(stray);
}

TEST_F(AcclibProc, a_pipe_reads_nothing_until_written_then_marks_the_end)
{
    // The flags 6 are 4 and 2 together: the child's output can be read and its input written. The
    // later cases use 4 alone to read and 2 alone to write.
    int32_t slot = integer("open_pipe", {std::string("cat"), 6});
    ASSERT_GE(slot, 0);
    EXPECT_GT(integer("pipe_get_pid", {slot}), 0);
    EXPECT_EQ(text("get_pipe", {slot, 100}), "") << "non-blocking, nothing written yet";
    EXPECT_EQ(integer("pipe_eof", {slot}), 0);
    none("put_pipe", {std::string("hello\n"), slot});
    std::string got;
    // The answer arrives some time after the write and perhaps in pieces, so reads are repeated,
    // at most 2000 times with 5 ms between them, about 10 seconds.
    for (int i = 0; i < 2000 && got.size() < 6; i++) {
        got += text("get_pipe", {slot, 100});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, "hello\n");
    none("close_pipe", {slot});
    EXPECT_EQ(integer("pipe_get_pid", {slot}), -1);

    slot = integer("open_pipe", {std::string("printf abc"), 4});
    ASSERT_GE(slot, 0);
    EXPECT_EQ(drain(slot), "abc");
    // The end mark stays set after the data is gone, and a further read gives an empty text.
    EXPECT_EQ(integer("pipe_eof", {slot}), 1);
    EXPECT_EQ(text("get_pipe", {slot, 100}), "");

    /* Standard error joins the output unless kept apart. */
    struct Case {
        // Flags 4 and 1 alone give both lines. Adding either 16 or 8 keeps the error line out of
        // what the pipe delivers.
        int32_t flags;
        std::string output;
    } cases[] = {{4 | 1, "o\ne\n"}, {4 | 1 | 16, "o\n"}, {4 | 1 | 8, "o\n"}};
    for (const Case &c : cases) {
        int32_t s = integer("open_pipe", {std::string("echo o; echo e >&2"), c.flags});
        ASSERT_GE(s, 0);
        // Holds back anything that reaches the test's own standard error during the read; the text
        // itself is dropped.
        testing::internal::CaptureStderr();
        EXPECT_EQ(drain(s), c.output) << c.flags;
        testing::internal::GetCapturedStderr();
        Acclib_close_pipe(s);
    }
}

TEST_F(AcclibProc, the_eleventh_pipe_fails_and_a_closed_slot_is_reused)
{
    std::vector<int32_t> slots;
    for (int i = 0; i < ACCLIB_MAX_PIPES; i++)
        slots.push_back(integer("open_pipe", {std::string("cat >/dev/null"), 2}));
    // Slots are handed out from the lowest number upwards, so the i-th pipe gets number i.
    for (int i = 0; i < ACCLIB_MAX_PIPES; i++)
        EXPECT_EQ(slots[static_cast<size_t>(i)], i);
    EXPECT_EQ(integer("open_pipe", {std::string("cat >/dev/null"), 2}), -1);
    EXPECT_EQ(integer("open_pipev", {std::string("cat"), Strs{"cat"}, 2}), -1);
    none("close_pipe", {3});
    // Slot 3 is the only free one after the close, so the new pipe has to take it.
    EXPECT_EQ(integer("open_pipev", {std::string("cat"), Strs{"cat"}, 6}), 3);
    none("put_pipe", {std::string("v"), 3});
    EXPECT_EQ(integer("get_pipe", {3, 0}), -99999) << "a text, not an integer";
    /* Slot numbers outside the table or free slots answer failure values. */
    none("close_pipe", {3});
    // Covers a negative number, the first number past the table, a slot that has just been closed,
    // and one far outside.
    struct Case {
        int32_t slot;
    } bad[] = {{-1}, {10}, {3}, {1000000}};
    for (const Case &c : bad) {
        EXPECT_EQ(integer("pipe_get_pid", {c.slot}), -1) << c.slot;
        EXPECT_EQ(text("get_pipe", {c.slot, 10}), "") << c.slot;
        EXPECT_EQ(integer("pipe_eof", {c.slot}), 0) << c.slot;
        EXPECT_EQ(integer("pipe_out_stream", {c.slot, std::string("r")}), 0) << c.slot;
        none("put_pipe", {std::string("x"), c.slot});
        none("close_pipe", {c.slot});
    }
}

TEST_F(AcclibProc, a_pipe_read_takes_at_most_4095_bytes)
{
    // The pause keeps the child alive after its 8000 bytes, so the pipe does not reach its end
    // while the sized reads are being made.
    int32_t slot = integer("open_pipe", {std::string("head -c 8000 /dev/zero | tr '\\000' a; sleep 1"), 4 | 1});
    ASSERT_GE(slot, 0);
    std::string all;
    // One size above the limit, two that are not usable as sizes and the limit itself. Each read
    // must give between 1 and 4095 bytes, without a retry here.
    for (int32_t size : {10000, 0, -5, 4095}) {
        std::string piece = text("get_pipe", {slot, size});
        EXPECT_GT(piece.size(), 0u) << size;
        EXPECT_LE(piece.size(), 4095u) << size;
        all += piece;
        // Two full reads can already bring all the data, 4095 + 3905 = 8000. A further read would
        // then find nothing and fail the check for a non-empty piece.
        if (all.size() >= 8000)
            break;
    }
    all += drain(slot);
    EXPECT_EQ(all, std::string(8000, 'a'));
}

TEST_F(AcclibProc, a_pipe_stream_reads_lines_and_outlives_its_slot)
{
    int32_t slot = integer("open_pipev", {std::string("printf"), Strs{"printf", "l1\nl2\n"}, 4 | 1});
    ASSERT_GE(slot, 0);
    int32_t h = integer("pipe_out_stream", {slot, std::string("r")});
    // The handle must lie above the three standard streams, so it cannot be confused with one of
    // them.
    ASSERT_GT(h, ACCIO_STDERR);
    EXPECT_STREQ(Accio_fgets(h), "l1\n");
    none("close_pipe", {slot});
    // The second line is read after the slot was closed, so the stream has to stay usable without
    // it. The stream's owner closes it separately.
    EXPECT_STREQ(Accio_fgets(h), "l2\n");
    EXPECT_EQ(Accio_fclose(h), 0);
}

TEST_F(AcclibProc, writing_to_a_child_that_has_gone_leaves_the_engine_running)
{
    int32_t slot = integer("open_pipe", {std::string("exit 0"), 2});
    ASSERT_GE(slot, 0);
    // Waiting first makes sure the reader is gone before the write, so the write meets a closed
    // pipe every time.
    EXPECT_EQ(Cb_wait_for_process(integer("pipe_get_pid", {slot})), 0);
    none("put_pipe", {std::string("nobody reads this"), slot});
    sigset_t pending;
    sigpending(&pending);
    // Going on at all shows that SIGPIPE did not end the process. This check adds that no such
    // signal is left pending to strike later.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    EXPECT_EQ(text("exec_cmd_input", {std::string("exit 0"), std::string(200000, 'z')}), "");
}

TEST_F(AcclibProc, three_registered_signals_give_three_callbacks)
{
    // DIzidu signal numbers are not the host's. Registration takes the first number, while the
    // callback table and the recorded calls use the second.
    struct Reg {
        int32_t dizidu;
        int host;
        const char *function;
    } regs[] = {{30, SIGUSR1, "on_usr1"}, {31, SIGUSR2, "on_usr2"}, {1, SIGHUP, "on_hup"}};
    for (const Reg &r : regs)
        none("signal_notify", {r.dizidu, std::string("m"), std::string(r.function)});
    for (const Reg &r : regs) {
        // Fatal on purpose: without a handler, the default action of these signals would end the
        // test program at the kill below.
        ASSERT_NE(cb_find(CB_SIGNAL, r.host), nullptr) << r.function;
        ASSERT_EQ(kill(getpid(), r.host), 0);
    }
    ASSERT_TRUE(hook_until([] { return calls.size() >= 3; }));
    std::vector<Call> want;
    // Builds the expected calls in rising host number, and the recorded ones are sorted the same
    // way, so the order of delivery does not matter. On x86 Linux this gives SIGHUP 1, SIGUSR1 10,
    // SIGUSR2 12.
    for (int sig = 1; sig < NSIG; sig++)
        for (const Reg &r : regs)
            if (r.host == sig)
                want.push_back({std::string("m:") + r.function, sig, sig});
    std::sort(calls.begin(), calls.end(), [](const Call &a, const Call &b) { return a.a < b.a; });
    EXPECT_EQ(calls, want);

    // Only the named signal loses its callback; the entry for SIGUSR1 must survive.
    none("signal_notify", {31, std::string(""), std::string("")});
    EXPECT_EQ(cb_find(CB_SIGNAL, SIGUSR2), nullptr) << "an empty module removes the callback";
    EXPECT_NE(cb_find(CB_SIGNAL, SIGUSR1), nullptr);
}

TEST_F(AcclibProc, signals_that_cannot_be_handled_safely_get_no_callback)
{
    QVD_FRESH_PROCESS(); /* no signal callback of another test may be there */
    // Pairs each DIzidu number with the host signal that must stay without a callback. Three of
    // the numbers have no host signal and can only be checked by the scan at the end.
    struct Case {
        int32_t dizidu;
        int host; /* 0: no signal */
    } cases[] = {{11, SIGSEGV}, {10, SIGBUS}, {8, SIGFPE}, {4, SIGILL}, {9, SIGKILL}, {17, SIGSTOP},
                 {14, SIGALRM}, {27, SIGPROF}, {20, SIGCHLD}, {24, 0},      {7, 0},       {99, 0}};
    for (const Case &c : cases) {
        none("signal_notify", {c.dizidu, std::string("m"), std::string("f")});
        if (c.host != 0) {
            EXPECT_EQ(cb_find(CB_SIGNAL, c.host), nullptr) << c.dizidu;
        }
    }
    // Looks through every host signal, so a callback filed under an unexpected number is found
    // too.
    const CB_ENTRY *any = nullptr;
    for (int sig = 1; sig < NSIG && any == nullptr; sig++)
        any = cb_find(CB_SIGNAL, sig);
    EXPECT_EQ(any, nullptr);
}

TEST_F(AcclibProc, a_process_callback_gets_the_childs_status_once)
{
    // The short sleep leaves time to register the callback while the child is still running.
    int32_t pid = integer("exec_async", {std::string("sh"), Strs{"sh", "-c", "sleep 0.2; exit 7"}, std::string(""),
                                         std::string("")});
    ASSERT_GT(pid, 0);
    none("process_notify", {pid, std::string("m"), std::string("ended")});
    ASSERT_TRUE(hook_until([] { return !calls.empty(); }));
    EXPECT_EQ(calls, (std::vector<Call>{{"m:ended", pid, 7 * 256}}));
    // One more turn of the hook: the status was used up by the first callback, so the count must
    // stay at 1.
    Cb_do_callbacks();
    EXPECT_EQ(calls.size(), 1u);
}

} // namespace
