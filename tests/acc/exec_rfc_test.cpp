// Loads a small module into the test's interpreter and drives remote calls from both ends. Bodies
// built by body_of go straight into Exec_recv_rfcall, which shows serving without a socket; the r*
// functions of the module go out through rfcall and prfcall to this process, a loopback socket or
// a started engine. Errors gather on a stack that a test must drain or clear before it can judge
// the next call. Privilege, caller and connections belong to the process, so tests put back or
// free what they change. The ServeExample and RfcClient suites use child processes alone and judge
// them by exit status and captured output.
#define QVD_SRC "tests/acc/exec_rfc_test"
/* Serving remote calls and calling out: the exec hook run on request bodies, the
 * privilege a served request runs under, the remote-call instructions against this
 * process ("self"), against a raw peer that shows the frames, and against a second
 * engine process; the calls by name from C; and the example engine answering client
 * processes, also under load. */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "acc/cb.h"
#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc/exec.h"
#include "acc/exec_rfc.h"
#include "acc/interp_fixture.h"
#include "acc/rfc_fixture.h"
#include "acc/rfcid.h"
#include "acc/rfcinit.h"
#include "acc/rfcmsg.h"
#include "acc/trace.h"
#include "emi/emi.h"
#include "peers/engine_proc.h"

namespace {

using interp_test::InterpTest;

// The functions from radd on make calls, those before them are mostly the targets. A caller pushes
// the address first and the arguments after it, and the number behind the colon counts only the
// arguments: radd pushes three cells for rfcall:2. An address may also be a composite of the text
// and an integer wait, as in rwait. The value seen starts at -1, which no test registers as a
// privilege, so a callback that never ran shows.
constexpr const char *PROGRAM = R"(
.module svc
.data public hits : integer = 0
.func public add(a : integer, b : integer) : integer
    push %a
    add %b
    fret stk
.end
.func public echo(s : string) : string
    fret %s
.end
.func public nothing()
.end
.func public hit()
    pinc:1 @hits
.end
.func public hits() : integer
    fret @hits
.end
.data public seen : integer = -1
; A signal callback: notes the privilege it runs under.
.func public on_signal(sig : integer, again : integer)
    ccall:0 rfc:Arfc_get_active_privilege -> integer
    passign @seen
.end
.func public seen() : integer
    fret @seen
.end
.func public priv() : integer
    ccall:0 rfc:Arfc_get_active_privilege -> integer
    fret stk
.end
; Fails at run time: its link names a module that is not loaded.
.func public fails() : integer
    fcall:0 nowhere.gone
    fret stk
.end
.func public radd(where : string, a : integer, b : integer) : generic
    push %where
    push %a
    push %b
    rfcall:2 svc.add -> integer
    fret stk
.end
.func public rserve(where : string, a : integer, b : integer) : generic
    push %where
    push %a
    push %b
    rfcall:2 serve.add -> integer
    fret stk
.end
.func public rgone(where : string) : generic
    push %where
    rfcall:0 svc.gone -> integer
    fret stk
.end
.func public rhit(where : string) : integer
    push %where
    prfcall:0 svc.hit
    fret @hits
.end
.func public rvoid(where : string) : generic
    push %where
    rfcall:0 svc.nothing -> void
    fret stk
.end
.func public rwait() : generic
.local where : {string, integer} = {"self", 0}
    push %where
    push #20
    push #22
    rfcall:2 svc.add -> integer
    fret stk
.end
.func public rtoolong() : generic
.local where : {string, integer, integer} = {"self", 0, 0}
    push %where
    push #1
    push #2
    rfcall:2 svc.add -> integer
    fret stk
.end
.func public rbadmember() : generic
.local where : {string, string} = {"self", "x"}
    push %where
    rfcall:0 svc.nothing -> void
    fret stk
.end
.func public runinit() : generic
.local where : string
    push %where
    rfcall:0 svc.nothing -> void
    fret stk
.end
.func public rnumber() : generic
    push #5
    rfcall:0 svc.nothing -> void
    fret stk
.end
)";

/* A request body: the head and the arguments' nonasc texts. */
std::string body_of(int kind, int bt, const char *module, const char *function, const std::vector<Dval> &args)
{
    // The head takes in the privilege active at this moment, so a test that wants another one sets
    // it before calling body_of.
    std::string body = Rfc_make_body(kind, bt, module, function);
    MTXID ctx = MTX_OPEN();
    // The texts follow each other with nothing added between them; the decoder has to find where
    // each argument ends. They are appended by length and copied into the body, so the context can
    // be closed afterwards.
    for (const Dval &a : args) {
        Dstr *text = Dutl_dval2nonasc(ctx, nullptr, &a);
        body.append(Dstr_getstr(text), static_cast<size_t>(Dstr_length(text)));
    }
    Mtx_close(ctx);
    return body;
}

// The value sits in the cell itself, so no memory context is needed and the cell may outlive any.
Dval int_cell(int32_t v)
{
    Dval c;
    Dval_fill(&c, BT_INTEGER, DVF_INIT, MTXID_BAD, v);
    return c;
}

// The cell only points at the string, which is made in ctx: it must not be used once that context
// is closed.
Dval str_cell(MTXID ctx, const char *text)
{
    Dval c;
    Dstr *s = Dstr_create(ctx, text, 0);
    Dval_fill(&c, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(s));
    return c;
}

/* The catalogue text of a message up to its first argument. */
std::string message_head(int msgno)
{
    // The text is the caller's to free. The arguments differ from call to call, so cutting at the
    // first percent sign leaves the part that can be searched for in any output.
    char *text = emip_db(msgno);
    std::string s = text != nullptr ? text : "";
    free(text);
    size_t arg = s.find('%');
    return arg == std::string::npos ? s : s.substr(0, arg);
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t occurrences(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        n++;
    return n;
}

using engine_proc::Child;
using engine_proc::finish;
using engine_proc::open_fds;
using engine_proc::port_listening;
using engine_proc::slurp;

/* A process started with its output in temporary files named after the tag. */
Child start(const std::vector<std::string> &argv, const std::vector<std::string> &env_extra, const std::string &tag)
{
    // The process number keeps test programs running side by side apart, the tag keeps the
    // children of one test apart. Children alive at the same time need different tags, such as
    // load1 to load8; a tag may be used again once its files have been read.
    std::string out = ::testing::TempDir() + "exec_rfc_" + std::to_string(getpid()) + "_" + tag + ".out";
    return engine_proc::start_child(argv, env_extra, out, out + ".err");
}

/* The example engine serving on a free port, under a product home made for it. */
class ServingEngine : public engine_proc::ServingEngine {
  public:
    ServingEngine() : engine_proc::ServingEngine(QVD_ENGINE_PROGRAM, {QVD_SERVE_LIBRARY}) {}
    /* The engine's open descriptors once it has closed every connection that ended
     * before this call (probes included): -1 when it did not settle in time. */
    int settled_fds() const { return engine_proc::settled_fds(pid(), port()); }
};

/* The example engine runs as the administrative user: skipped without it. */
#define SKIP_WITHOUT_ENGINE()                                                                                \
    do {                                                                                                     \
        std::string reason = engine_proc::engine_skip_reason();                                             \
        if (!reason.empty())                                                                                 \
            GTEST_SKIP() << reason;                                                                          \
    } while (0)

// Fixture for the tests that run in this process: the interpreter with the svc module loaded and
// the exec hooks in place. Its helpers cover both directions, serve() for a request coming in and
// run_with() for a function that may call out.
class ExecRfcTest : public InterpTest {
  protected:
    void SetUp() override
    {
        InterpTest::SetUp();
        exec_install_rfc_hooks();
        load(PROGRAM);
        // A starting value that differs from those the tests register or put in a body (5, 6 and
        // 8), so a privilege that was not restored can be told from one that was.
        Rfc_set_active_privilege(3);
    }

    /* Serves a body through the exec hook; the reply text (empty for none). */
    int serve(const std::string &body, std::string *reply)
    {
        // The hook takes a writable buffer, so it gets a copy. The closing NUL is not counted in
        // the length passed on.
        std::vector<char> copy(body.begin(), body.end());
        copy.push_back('\0');
        char *r = nullptr;
        // Starts at a value no reply can have: a hook that left the length unset would fail the
        // check below, which wants null and 0 together, on failed calls too.
        int rlen = -1;
        int ok = Exec_recv_rfcall(ctx, copy.data(), static_cast<int>(body.size()), &r, &rlen);
        *reply = r != nullptr ? std::string(r, static_cast<size_t>(rlen)) : std::string();
        EXPECT_EQ(r == nullptr, rlen == 0);
        return ok;
    }
    /* Runs an svc function with a string argument (or none); the result cell. */
    int run_with(const char *function, const char *text, Dval *result)
    {
        ACCARGS *args = Interp_makeargs(ctx);
        if (text != nullptr)
            Interp_strarg(args, text);
        // Gives the cell a definite content, so that it can be looked at even if the call fails
        // before storing a result.
        Dval_fill(result, BT_BAD, 0, MTXID_BAD, 0);
        int ok = Interp_exec(ctx, oset, OBJID_BAD, "svc", function, args, 0, result);
        Interp_freeargs(args);
        return ok;
    }
};

/* ---- serving a request body --------------------------------------------------------- */

TEST_F(ExecRfcTest, served_requests_answer_the_result_in_nonasc_form)
{
    // One request and what should come back. A kind of 1 asks for no answer, 0 for one; reply_bt
    // and generic are looked at only when has_reply is set.
    struct Case {
        const char *label;
        int kind, bt;
        const char *function;
        std::vector<Dval> args;
        bool has_reply;
        int reply_bt; /* of the decoded reply */
        bool generic;
    };
    // The same sum of 2 and 3 is asked for as integer, as generic and one-way. The first two
    // answer 5 and differ only in the type the decoded cell reports; the one-way call succeeds too
    // but sends nothing back.
    const Case cases[] = {
        {"integer", 0, BT_INTEGER, "add", {int_cell(2), int_cell(3)}, true, BT_INTEGER, false},
        {"string", 0, BT_STRING, "echo", {str_cell(ctx, "hi, there")}, true, BT_STRING, false},
        {"generic", 0, BT_GENERIC, "add", {int_cell(2), int_cell(3)}, true, BT_GENERIC, true},
        {"one-way", 1, BT_INTEGER, "add", {int_cell(2), int_cell(3)}, false, 0, false},
        {"void result", 0, BT_VOID, "nothing", {}, false, 0, false},
    };
    for (const Case &c : cases) {
        std::string reply;
        ASSERT_EQ(serve(body_of(c.kind, c.bt, "svc", c.function, c.args), &reply), 1) << c.label;
        EXPECT_TRUE(estk_empty(0)) << c.label;
        // Whether a reply came is settled before decoding, so a missing or an unwanted one is
        // reported as such.
        ASSERT_EQ(!reply.empty(), c.has_reply) << c.label;
        if (!c.has_reply)
            continue;
        Dval cell;
        // Decoded between explicit bounds, since the reply is a counted run of bytes. A null
        // answer means it could not be decoded, and the cell must then not be read.
        ASSERT_NE(Dutl_nonasc2dval_n(ctx, reply.data(), reply.data() + reply.size(), &cell), nullptr) << c.label;
        EXPECT_EQ(Dval_get_basetype(&cell), c.reply_bt) << c.label;
        EXPECT_EQ(Dval_is_generic(&cell) != 0, c.generic) << c.label;
        if (c.reply_bt == BT_STRING)
            EXPECT_STREQ(Dstr_dval2str(&cell), "hi, there");
        else {
            // This gives the type of the value inside, which is integer for the plain and for the
            // generic cell, so both cases share the check.
            EXPECT_EQ(Dval_get_gnrcbt(&cell), BT_INTEGER) << c.label;
            EXPECT_EQ(Dval_get_ival(&cell), 5) << c.label;
        }
    }
}

TEST_F(ExecRfcTest, unknown_module_or_function_is_answered_without_value)
{
    struct Case {
        const char *module, *function, *line;
    };
    const Case cases[] = {
        {"nomod", "add", "Module not found: nomod.\n"},
        {"svc", "absent", "Function not found: svc:absent.\n"},
        /* Peer bytes reach the log escaped: no control character, no raw high byte. */
        {"no\x1b[2Jmod\xff", "add", "Module not found: no\\x1b[2Jmod\\xff.\n"},
        {"svc", "ab\\sent\r\n", "Function not found: svc:ab\\\\sent\\x0d\\x0a.\n"},
    };
    for (const Case &c : cases) {
        std::string reply;
        ::testing::internal::CaptureStderr();
        int ok = serve(body_of(0, BT_INTEGER, c.module, c.function, {}), &reply);
        std::string err = ::testing::internal::GetCapturedStderr();
        // An unknown name is no failure of the request: the hook returns 1 with an empty reply and
        // an empty error stack, and the log line is the only trace checked here.
        EXPECT_EQ(ok, 1);
        EXPECT_TRUE(reply.empty());
        // Compared whole, so an extra line or an unescaped byte fails. In the third case the
        // escape byte must come out as the four characters \x1b.
        EXPECT_EQ(err, c.line);
        EXPECT_TRUE(estk_empty(0));
    }
}

TEST_F(ExecRfcTest, requests_that_cannot_run_fail_with_their_error)
{
    std::string reply;
    /* No separators: not a body at all; left on the stack for the layer's caller. */
    EXPECT_EQ(serve("garbage", &reply), 0);
    // Draining also empties the stack, so the messages checked after the next request are its own.
    EXPECT_EQ(drain_messages(), std::vector<int>{4302});
    /* Arguments that do not decode: the decoder's error. */
    EXPECT_EQ(serve(std::string(Rfc_make_body(0, BT_INTEGER, "svc", "add")) + "\x7f\x7f", &reply), 0);
    EXPECT_FALSE(drain_messages().empty());
    EXPECT_TRUE(reply.empty());
}

TEST_F(ExecRfcTest, errors_of_a_served_call_are_printed_here_once_and_not_answered)
{
    struct Case {
        const char *label;
        std::string body;
        int msgno;
    };
    // The first function fails while it runs. The second runs to its end, and only its integer
    // result does not fit the string asked for.
    const Case cases[] = {
        {"function fails", body_of(0, BT_INTEGER, "svc", "fails", {}), 4304},
        /* The peer expects a string; the function gives an integer. */
        {"result type", body_of(0, BT_STRING, "svc", "add", {int_cell(1), int_cell(2)}), 4302},
    };
    for (const Case &c : cases) {
        std::string reply;
        ::testing::internal::CaptureStderr();
        int ok = serve(c.body, &reply);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, 0) << c.label;
        EXPECT_TRUE(reply.empty()) << c.label;
        // Exactly one: the message must be printed, and no other layer may print it again.
        // Together with the empty stack below it shows that the error is fully dealt with here.
        EXPECT_EQ(occurrences(err, message_head(c.msgno)), 1u) << c.label << ": " << err;
        EXPECT_TRUE(estk_empty(0)) << c.label;
    }
}

TEST_F(ExecRfcTest, a_call_that_fails_or_finds_no_function_names_why_for_its_reply)
{
    struct Case {
        const char *label;
        std::string body;
        int ok, number;
        const char *reason; /* the whole text, or its start when it ends in "*" */
    };
    // Unknown names keep ok at 1, while calls that were begun and failed give 0; both leave a
    // number and a reason behind. Successful calls, with or without a value, leave 0 and an empty
    // text, so an old reason cannot stick to them.
    const Case cases[] = {
        {"module", body_of(0, BT_INTEGER, "nomod", "add", {}), 1, 3001, "Module not found: nomod."},
        {"function", body_of(0, BT_INTEGER, "svc", "absent", {}), 1, 4305, "Function not found: svc:absent."},
        {"too few arguments", body_of(0, BT_INTEGER, "svc", "add", {int_cell(1)}), 0, 3002,
         "svc:add: missing function arguments"},
        {"too many", body_of(0, BT_INTEGER, "svc", "add", {int_cell(1), int_cell(2), int_cell(3)}), 0, 3004,
         "svc:add: extra function arguments"},
        {"result type", body_of(0, BT_STRING, "svc", "add", {int_cell(1), int_cell(2)}), 0, 4302,
         "svc:add: the function answers integer where the caller expects string"},
        {"function fails", body_of(0, BT_INTEGER, "svc", "fails", {}), 0, 4304, "svc:fails: *"},
        {"answered", body_of(0, BT_INTEGER, "svc", "add", {int_cell(1), int_cell(2)}), 1, 0, ""},
        {"void", body_of(0, BT_VOID, "svc", "nothing", {}), 1, 0, ""},
    };
    for (const Case &c : cases) {
        std::string reply;
        ::testing::internal::CaptureStderr();
        int ok = serve(c.body, &reply);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.label;
        char why[RFC_REASON_SIZE];
        EXPECT_EQ(rfc_take_call_failure(why, sizeof why), c.number) << c.label;
        std::string want = c.reason;
        // For "svc:fails: *" the star is cut off and the reason only has to begin with "svc:fails:
        // ", because the rest is the text of the run-time error. The other reasons are compared
        // whole.
        if (!want.empty() && want.back() == '*')
            EXPECT_EQ(std::string(why).rfind(want.substr(0, want.size() - 1), 0), 0u) << c.label << ": " << why;
        else
            EXPECT_EQ(std::string(why), want) << c.label;
        // Taking the reason clears it, so a second take finds number 0 and a later call cannot
        // inherit it.
        EXPECT_EQ(rfc_take_call_failure(why, sizeof why), 0) << c.label << ": taken once";
        estk_clear(0);
    }
}

TEST_F(ExecRfcTest, a_request_runs_under_the_peers_privilege_and_the_old_one_returns)
{
    struct Case {
        const char *label;
        const char *caller;
        const char *function;
        int ok;
        int inside; /* the privilege the function saw */
    };
    // Three values are kept apart: 8 travels in the body, 3 is active here, and 0 is what a peer
    // that is not trusted gets whatever its body says. The failing call has no reply to read,
    // which the -1 marks; it is there to show that 3 comes back after an error as well.
    const Case cases[] = {
        {"trusted peer", "self", "priv", 1, 8},
        {"untrusted peer", "10.9.9.9:4000", "priv", 1, 0},
        {"failing call", "self", "fails", 0, -1},
    };
    for (const Case &c : cases) {
        Rfc_set_caller(c.caller);
        Rfc_set_active_privilege(8); /* the body carries the privilege active when it is made */
        std::string body = body_of(0, BT_INTEGER, "svc", c.function, {});
        // Back to 3 before serving, so that an 8 seen inside the function can only have come from
        // the body.
        Rfc_set_active_privilege(3);
        std::string reply;
        ::testing::internal::CaptureStderr();
        int ok = serve(body, &reply);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.label;
        EXPECT_EQ(Rfc_get_active_privilege(), 3) << c.label;
        if (c.inside >= 0) {
            Dval cell;
            ASSERT_NE(Dutl_nonasc2dval_n(ctx, reply.data(), reply.data() + reply.size(), &cell), nullptr);
            EXPECT_EQ(Dval_get_ival(&cell), c.inside) << c.label;
        }
    }
    // The caller is kept for the whole process; left set, it would decide the privilege of
    // requests served by later tests.
    Rfc_set_caller("");
}

TEST_F(ExecRfcTest, callbacks_run_under_their_registered_privilege)
{
    /* Before the layer is set up they run here at once; afterwards as one-way calls to
     * the engine's own address. */
    for (bool layer : {false, true}) {
        // The pass without the layer has to come first, since nothing in the loop undoes Rfc_init.
        if (layer) {
            ASSERT_EQ(Rfc_init(0, 0, 8), 1);
        }
        // A different number for each pass: had the second callback not run, seen would still hold
        // the 5 of the first.
        int registered = layer ? 6 : 5;
        Rfc_set_active_privilege(registered);
        ASSERT_EQ(Cb_signal_notify(SIGURG, "svc", "on_signal"), 1);
        // Changed between registering and raising, so the value the callback notes tells which of
        // the two privileges it ran under.
        Rfc_set_active_privilege(3);
        raise(SIGURG);
        // The signal by itself does not run the svc function in this test's flow; the pending
        // callbacks are run here, and only then is seen read.
        EXPECT_EQ(Cb_do_callbacks(), 1);
        EXPECT_EQ(run_int("svc", "seen"), registered) << layer;
        EXPECT_EQ(Rfc_get_active_privilege(), 3) << layer;
        EXPECT_TRUE(estk_empty(0)) << layer;
        Cb_signal_notify(SIGURG, nullptr, nullptr);
    }
    Rfc_free_all_conns();
}

TEST_F(ExecRfcTest, a_role_becomes_the_privilege_its_security_rules_give)
{
    /* Without the security rules: privilege 0 and nothing left to report. */
    Rfc_set_perm_role("operator");
    // The fixture left 3 active, so the 0 shows that a role without rules takes the old privilege
    // away instead of keeping it.
    EXPECT_EQ(Rfc_get_active_privilege(), 0);
    EXPECT_TRUE(estk_empty(0));
    // The role is looked up by calling this function by name, so loading the module is enough to
    // change the answer for the same role from 0 to 12.
    load(R"(
.module security_manager
.func public get_privileges_by_role(role : string) : integer
    fret #12
.end
)");
    Rfc_set_perm_role("operator");
    EXPECT_EQ(Rfc_get_active_privilege(), 12);
}

/* ---- the remote-call instructions, to this process -------------------------------- */

TEST_F(ExecRfcTest, rfcall_to_self_answers_the_result_marked_generic)
{
    Dval result;
    // The arguments go in the order of radd's parameters: address, then 19 and 23, which svc.add
    // turns into 42.
    ACCARGS *args = Interp_makeargs(ctx);
    Interp_strarg(args, "self");
    Interp_intarg(args, 19, BT_INTEGER);
    Interp_intarg(args, 23, BT_INTEGER);
    ASSERT_EQ(Interp_exec(ctx, oset, OBJID_BAD, "svc", "radd", args, 0, &result), 1);
    Interp_freeargs(args);
    // The function gives a plain integer and the instruction names integer as well, yet the caller
    // receives a generic cell with the integer inside.
    EXPECT_TRUE(Dval_is_generic(&result));
    EXPECT_EQ(Dval_get_gnrcbt(&result), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(&result), 42);

    /* An address with its wait. */
    ASSERT_EQ(run_with("rwait", nullptr, &result), 1);
    EXPECT_EQ(Dval_get_ival(&result), 42);

    /* A call without a result wanted gives the void cell. */
    ASSERT_EQ(run_with("rvoid", "self", &result), 1);
    EXPECT_EQ(Dval_get_gnrcbt(&result), BT_VOID);
    EXPECT_TRUE(estk_empty(0));
}

// At file level because the log hook takes no argument through which the file could be handed to
// it.
FILE *rfc_trace_file = nullptr;
FILE *rfc_trace_hook() { return rfc_trace_file; }

TEST_F(ExecRfcTest, traced_rfcall_shows_its_call_and_return_lines)
{
    // An unnamed temporary file, which disappears when it is closed, so there is nothing to remove
    // afterwards.
    rfc_trace_file = tmpfile();
    ASSERT_NE(rfc_trace_file, nullptr);
    Exec_set_log_hook(rfc_trace_hook);
    Exec_start_trace(1);
    Dval result;
    ACCARGS *args = Interp_makeargs(ctx);
    Interp_strarg(args, "self");
    Interp_intarg(args, 19, BT_INTEGER);
    Interp_intarg(args, 23, BT_INTEGER);
    int ok = Interp_exec(ctx, oset, OBJID_BAD, "svc", "radd", args, 0, &result);
    Interp_freeargs(args);
    Exec_stop_trace();
    // The hook is taken out before the file is read and closed, so nothing can be written to it
    // afterwards.
    Exec_set_log_hook(nullptr);
    fflush(rfc_trace_file);
    rewind(rfc_trace_file);
    std::string text;
    char buf[4096];
    while (fgets(buf, sizeof buf, rfc_trace_file) != nullptr)
        text += buf;
    fclose(rfc_trace_file);
    rfc_trace_file = nullptr;
    // Checked only now: a failing ASSERT leaves the test at once, and earlier it would have left
    // the tracing on and the file open.
    ASSERT_EQ(ok, 1);
    EXPECT_NE(text.find(" calling remote svc:add(int(19), int(23))\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" return from add: generic(int(42))\n"), std::string::npos) << text;
}

TEST_F(ExecRfcTest, prfcall_to_self_runs_the_function_and_pushes_nothing)
{
    Dval result;
    // rhit returns the counter right after its prfcall, so the 1 shows that a one-way call to this
    // process has run before the next instruction. The second reading, also 1, shows that it ran
    // once.
    ASSERT_EQ(run_with("rhit", "self", &result), 1);
    EXPECT_EQ(Dval_get_ival(&result), 1);
    EXPECT_EQ(run_int("svc", "hits"), 1);
}

TEST_F(ExecRfcTest, bad_addresses_and_missing_replies_fail_the_instruction)
{
    struct Case {
        const char *function;
        const char *arg;
        int msgno;
    };
    const Case cases[] = {
        {"runinit", nullptr, 4300},   /* uninitialised address */
        {"rnumber", nullptr, 4302},   /* neither string nor composite */
        {"rtoolong", nullptr, 4302},  /* a composite with more members than defined */
        {"rbadmember", nullptr, 4302}, /* the wait is not an integer */
        {"rgone", "self", 4306},      /* a value was wanted and none came */
    };
    for (const Case &c : cases) {
        Dval result;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_with(c.function, c.arg, &result), 0) << c.function;
        ::testing::internal::GetCapturedStderr();
        // Emptied after each case, so every count is taken over the messages of one call.
        std::vector<int> numbers = drain_messages();
        // Only the expected number is counted; other messages may stand beside it on the stack.
        EXPECT_EQ(count_of(numbers, c.msgno), 1) << c.function;
    }
    /* Nothing was sent for a malformed address: the counter is untouched. */
    EXPECT_EQ(run_int("svc", "hits"), 0);
}

/* ---- going out over the wire ------------------------------------------------------ */

/* The request frames a raw peer receives, as envelope sequence numbers. */
std::vector<long> request_sequences(const std::string &stream)
{
    std::vector<long> seqs;
    size_t at = 0;
    // A frame begins with a head of 15 bytes: six for the mark, eight for the length as decimal
    // digits and one more. A length field of 00000100 thus makes a frame of 115 bytes. Fewer than
    // 15 bytes after a mark end the search.
    while ((at = stream.find("!RFC!,", at)) != std::string::npos && at + 15 <= stream.size()) {
        int len = atoi(stream.substr(at + 6, 8).c_str());
        size_t total = 15 + static_cast<size_t>(len);
        // The frame has not arrived whole. Giving up is fine here, as the caller parses the entire
        // stream again after each datagram.
        if (at + total > stream.size())
            break;
        // The parser gets a writable, NUL-terminated copy, because the pointers it hands back,
        // such as kind, are not constant; total leaves the NUL out.
        std::vector<char> frame(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + total));
        frame.push_back('\0');
        long seq = -1;
        char *kind = nullptr;
        if (rfc_parse_msg(frame.data(), static_cast<int>(total), &seq, nullptr, nullptr, &kind, nullptr, nullptr,
                          nullptr, nullptr) &&
            strcmp(kind, "request") == 0)
            seqs.push_back(seq);
        // Steps over the whole frame, so a mark that happens to stand inside a body is not taken
        // for another frame.
        at += total;
    }
    return seqs;
}

TEST_F(ExecRfcTest, one_way_calls_go_out_with_sequence_zero)
{
    ASSERT_EQ(Rfc_init(0, 0, 8), 1);
    /* A peer without a connection: one-way calls reach it as datagrams. */
    int peer_sock = socket(AF_INET, SOCK_DGRAM, 0);
    // Cleared, so the port is 0 and the kernel picks a free one at bind; getsockname then tells
    // which, for the address the calls are sent to.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(peer_sock, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    getsockname(peer_sock, reinterpret_cast<sockaddr *>(&a), &len);
    std::string peer = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    Dval result;
    // Succeeds although this peer never answers: a one-way call is done once it is sent. Its
    // result is the local counter, not something from the peer.
    ASSERT_EQ(run_with("rhit", peer.c_str(), &result), 1);
    Dval v1 = int_cell(1), v2 = int_cell(2);
    // The two-cell call by name is one-way as well, so it also has to show up with sequence 0.
    ASSERT_EQ(Interp_call_by_name(peer.c_str(), "svc", "add", &v1, &v2), 1);
    std::string stream;
    pollfd p{peer_sock, POLLIN, 0};
    // Large enough for any UDP datagram, so none is cut short.
    char buf[65536];
    // Waits at most two seconds for each datagram. With both requests in, the loop ends at once;
    // otherwise the silence ends it and the comparison below fails.
    while (poll(&p, 1, 2000) == 1) {
        ssize_t n = recv(peer_sock, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        stream.append(buf, static_cast<size_t>(n));
        if (request_sequences(stream).size() == 2)
            break;
    }
    EXPECT_EQ(request_sequences(stream), (std::vector<long>{0, 0}));
    /* Nothing ran here: the calls went to the peer. */
    EXPECT_EQ(run_int("svc", "hits"), 0);
    close(peer_sock);
    Rfc_free_all_conns();
    estk_clear(0);
}

TEST_F(ExecRfcTest, calls_reach_a_second_engine_process)
{
    // Has to stand in the test body itself, since skipping works by returning from the function it
    // is used in. It comes before the engine so that none is started in vain.
    SKIP_WITHOUT_ENGINE();
    ServingEngine engine;
    ASSERT_TRUE(engine.serving());
    ASSERT_EQ(Rfc_init(0, 0, 8), 1);
    std::string where = engine.address();

    /* The instruction: the other engine's serve.add, found there by the names here. */
    ACCARGS *args = Interp_makeargs(ctx);
    // The address goes first, as rserve declares it. radd takes the same three parameters, which
    // lets both calls below share this list.
    Interp_strarg(args, where.c_str());
    Interp_intarg(args, 1000, BT_INTEGER);
    Interp_intarg(args, 234, BT_INTEGER);
    Dval result;
    ASSERT_EQ(Interp_exec(ctx, oset, OBJID_BAD, "svc", "rserve", args, 0, &result), 1);
    EXPECT_TRUE(Dval_is_generic(&result));
    EXPECT_EQ(Dval_get_ival(&result), 1234);
    /* svc.add is unknown there: the reply is empty. */
    EXPECT_EQ(Interp_exec(ctx, oset, OBJID_BAD, "svc", "radd", args, 0, &result), 0);
    // A value was asked for and an empty reply came, so the instruction fails with 4306, just as
    // it does for rgone within one process.
    EXPECT_EQ(count_of(drain_messages(), 4306), 1);
    // Freed only after the second call, which still uses the list.
    Interp_freeargs(args);

    /* By name from C, with a generic array of arguments. */
    const int32_t values[] = {1000, 234, 0};
    Dval array;
    // No count is passed: the 0 after the last value ends the array, so add receives the two
    // arguments 1000 and 234. An argument of 0 cannot be handed over in this way.
    ASSERT_EQ(Dutl_array2dval(ctx, values, BT_INTEGER, &array), 1);
    Dval_set_generic(&array, 1);
    const char *text = Interp_call_by_name2(where.c_str(), "serve", "add", &array, 0);
    ASSERT_NE(text, nullptr);
    Dval cell;
    // The text comes from another process in nonasc form and needs this decoder; a call that stays
    // in this process answers in asc form.
    ASSERT_NE(Dutl_nonasc2dval(ctx, text, &cell), nullptr);
    EXPECT_EQ(Dval_get_gnrcbt(&cell), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(&cell), 1234);

    /* A failed call answers null with its error, not an empty success. */
    EXPECT_EQ(Interp_call_by_name2(where.c_str(), "serve", "absent", &array, 0), nullptr);
    EXPECT_EQ(count_of(drain_messages(), 4306), 1);

    /* The synchronous two-cell form waits for the other engine's answer. */
    Dval v1 = int_cell(1), v2 = int_cell(2);
    // Its 1 only says that the call was answered; the sum itself is not handed back by this form.
    EXPECT_EQ(Interp_call_by_name_sync(where.c_str(), "serve", "add", &v1, &v2), 1);
    EXPECT_TRUE(engine.serving());
    Rfc_free_all_conns();
}

TEST_F(ExecRfcTest, call_by_name2_to_self_runs_here_in_asc_form)
{
    const int32_t values[] = {40, 2, 0};
    Dval array;
    // Ended by the 0 again, so the arguments are 40 and 2.
    ASSERT_EQ(Dutl_array2dval(ctx, values, BT_INTEGER, &array), 1);
    Dval_set_generic(&array, 1);
    for (const char *where : {"", "self"}) {
        const char *text = Interp_call_by_name2(where, "svc", "add", &array, 0);
        ASSERT_NE(text, nullptr) << where;
        Dval cell;
        // Decoded as asc text, unlike the answer of another engine. A caller of
        // Interp_call_by_name2 therefore has to know where the call ran before it reads the text.
        ASSERT_NE(Dutl_asc2dval(ctx, text, &cell), nullptr) << text;
        EXPECT_EQ(Dval_get_ival(&cell), 42);
    }
}

/* ---- the example engine and client processes -------------------------------------- */

TEST(ServeExample, answers_a_client_process_and_keeps_serving_after_a_bad_body)
{
    SKIP_WITHOUT_ENGINE();
    ServingEngine engine;
    ASSERT_TRUE(engine.serving());
    Child client = start({QVD_RFC_CLIENT, engine.address(), "check"}, {}, "client");
    // The exit status is 0 although three of the calls get no value: in this mode the client
    // expects them to.
    EXPECT_EQ(finish(client), 0) << slurp(client.err);
    // The answer of 42 after the three lines with none is the point: unknown names and a malformed
    // body must not stop the engine from serving the same client.
    EXPECT_EQ(slurp(client.out), "add 5\n"
                                 "echo hello, world\n"
                                 "module none\n"
                                 "function none\n"
                                 "malformed none\n"
                                 "after 42\n");
    unlink(client.out.c_str());
    unlink(client.err.c_str());
    EXPECT_TRUE(engine.serving());
    /* Nothing on start; the two unknown names and the bad body are reported there. */
    EXPECT_EQ(engine.out(), "");
    std::string err = engine.err();
    EXPECT_NE(err.find("Module not found: no_such_module.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Function not found: serve:no_such_function.\n"), std::string::npos) << err;
    // The head of the message is enough to search for, and finding it once shows that the bad body
    // was reported without a repeat.
    EXPECT_EQ(occurrences(err, message_head(4302)), 1u) << err;
}

TEST(ServeExample, eight_clients_of_a_thousand_calls_each_get_their_own_answers)
{
    SKIP_WITHOUT_ENGINE();
    ServingEngine engine;
    ASSERT_TRUE(engine.serving());
    // Taken before any client exists, as the level the engine must return to. A descriptor lost
    // per connection would show as a higher number at the end.
    int before = engine.settled_fds();
    ASSERT_GT(before, 0);
    std::vector<Child> clients;
    // All eight are started before the first is waited for, so that their calls overlap in the
    // engine. Each gets its own number as an argument.
    for (int i = 1; i <= 8; i++)
        clients.push_back(start({QVD_RFC_CLIENT, engine.address(), "load", "1000", std::to_string(i)}, {},
                                "load" + std::to_string(i)));
    for (Child &c : clients) {
        EXPECT_EQ(finish(c), 0) << slurp(c.err);
        EXPECT_EQ(slurp(c.out), "ok 1000\n");
        unlink(c.out.c_str());
        unlink(c.err.c_str());
    }
    /* The engine closes each connection once it sees its client gone. */
    int after = -1;
    // Up to 100 tries with 50 ms between them, so about five seconds of pauses in all. A -1 from a
    // call that did not settle counts as one more miss and is tried again.
    for (int i = 0; i < 100 && (after = engine.settled_fds()) != before; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(after, before);
    EXPECT_TRUE(engine.serving());
    /* Nothing printed on start nor while serving good requests. */
    EXPECT_EQ(engine.out(), "");
    EXPECT_EQ(engine.err(), "");
}

TEST(ServeExample, echoes_of_64_kb_strings_come_back_whole_on_four_connections)
{
    SKIP_WITHOUT_ENGINE();
    ServingEngine engine;
    ASSERT_TRUE(engine.serving());
    // The level to come back to once the four connections have ended.
    int before = engine.settled_fds();
    ASSERT_GT(before, 0);
    std::vector<Child> clients;
    // Four clients with 25 echoes of 65536 bytes each make 100 strings, or 6,553,600 bytes in each
    // direction. Running together, they make the engine handle long messages of several
    // connections at the same time.
    for (int i = 1; i <= 4; i++)
        clients.push_back(start({QVD_RFC_CLIENT, engine.address(), "echo", "25", std::to_string(i), "65536"}, {},
                                "echo" + std::to_string(i)));
    for (Child &c : clients) {
        EXPECT_EQ(finish(c), 0) << slurp(c.err);
        EXPECT_EQ(slurp(c.out), "ok 25\n");
        unlink(c.out.c_str());
        unlink(c.err.c_str());
    }
    int after = -1;
    // Closing is noticed by the engine in its own time, so the count is asked for repeatedly
    // instead of once.
    for (int i = 0; i < 100 && (after = engine.settled_fds()) != before; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(after, before);
    EXPECT_EQ(engine.err(), "");
}

TEST(RfcClient, a_scripted_session_passes_answers_on_and_stops_where_told)
{
    SKIP_WITHOUT_ENGINE();
    ServingEngine engine;
    ASSERT_TRUE(engine.serving());
    std::string script = ::testing::TempDir() + "session_script.txt";
    // Writes the text as a script, runs the client on it and checks its exit status. The result is
    // the whole standard output followed by the whole error output, so messages come last in the
    // expected texts whenever they were printed.
    auto run = [&](const std::string &text, std::vector<std::string> flags, int status) {
        FILE *f = fopen(script.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
        std::vector<std::string> argv{QVD_RFC_CLIENT};
        // Flags go before the address, the mode and the script after it.
        argv.insert(argv.end(), flags.begin(), flags.end());
        argv.insert(argv.end(), {engine.address(), "session", script});
        Child c = start(argv, {}, "session");
        EXPECT_EQ(finish(c), status) << text << slurp(c.err);
        std::string out = slurp(c.out), err = slurp(c.err);
        unlink(c.out.c_str());
        unlink(c.err.c_str());
        return out + err;
    };
    /* Answers feed later calls with their own type; escapes, comments and empty lines. */
    /* A failed call is reported with the engine's reason; the session goes on and
     * exits with 1. */
    EXPECT_EQ(run("# a comment\n"
                  "integer serve.add 2 3\n"
                  "\n"
                  "integer serve.add $1 -10\n"
                  "string serve.echo \"say \\\"hi\\\"\\tand\\\\go\"\n"
                  "string serve.echo $3\n"
                  "integer serve.no_such_function\n"
                  "integer serve.add 1 1",
                  {}, 1),
              "5\n-5\nsay \"hi\"\tand\\go\nsay \"hi\"\tand\\go\nnone\n2\n"
              "rfc_client: line 7: serve.no_such_function failed: Function not found: serve:no_such_function.\n");
    /* Each kind of failure names its reason; a void call answers no value and is no
     * failure. */
    const std::pair<const char *, const char *> failures[] = {
        {"integer nosuch.add 1 2", "nosuch.add failed: Module not found: nosuch."},
        {"integer serve.add 1", "serve.add failed: serve:add: missing function arguments"},
        {"string serve.add 1 2", "serve.add failed: serve:add: the function answers integer where the caller expects string"},
    };
    for (const auto &[line, why] : failures) {
        std::string out = run(std::string(line) + "\n", {}, 1);
        EXPECT_NE(out.find(std::string("rfc_client: line 1: ") + why), std::string::npos) << line << "\n" << out;
    }
    // Prints none like a failed call does; only the status of 0 tells the two apart.
    EXPECT_EQ(run("void serve.add 1 2\n", {}, 0), "none\n");
    /* TYPE:N gives a number another scalar type; -v echoes each call before its answer. */
    EXPECT_EQ(run("integer serve.add integer:2 3\n  string serve.echo \"x\"\n", {"-v"}, 0),
              "> integer serve.add integer:2 3\n5\n> string serve.echo \"x\"\nx\n");
    /* With -e the first call without a value ends the session. */
    std::string stopped = run("integer serve.no_such_function\ninteger serve.add 1 1\n", {"-e"}, 1);
    EXPECT_EQ(stopped.rfind("none\n", 0), 0u) << stopped;
    EXPECT_NE(stopped.find("line 1: serve.no_such_function failed: Function not found"), std::string::npos) << stopped;
    // The 2 would be the answer of the second call, so its absence shows that the call was not
    // made.
    EXPECT_EQ(stopped.find("\n2\n"), std::string::npos) << stopped;
    /* Lines it cannot read end it with 2, naming the line; nothing later is sent. */
    const std::pair<const char *, const char *> bad[] = {
        {"integr serve.add 1 2\n", "line 1: unknown result type"},
        {"integer serveadd 1 2\n", "line 1: the call must be written MODULE.FUNCTION"},
        {"integer serve.add 1 two\n", "line 1: \"two\" is no integer"},
        {"integer serve.add string:1 2\n", "line 1: \"string\" is no scalar type"},
        {"integer serve.add compver:x 2\n", "line 1: \"x\" is no integer"},
        {"string serve.echo \"open\n", "line 1: a text without its closing quote"},
        {"integer serve.add 1 1\ninteger serve.add $2 1\n", "line 2: \"$2\" names no earlier call"},
        {"integer serve.no_such_function\ninteger serve.add $1 1\n", "line 2: \"$1\" names no earlier call"},
    };
    // Status 2 sets a script that cannot be read apart from a call that failed, which gives 1. The
    // last case belongs here too: a failed call has no value, so $1 names nothing even though that
    // call was made.
    for (const auto &[text, why] : bad) {
        std::string out = run(text, {}, 2);
        EXPECT_NE(out.find(why), std::string::npos) << text << out;
    }
    unlink(script.c_str());
    EXPECT_TRUE(engine.serving());
}

TEST(RfcClient, bad_command_lines_print_the_usage_and_exit_2)
{
    // Each entry has one thing missing or wrong: no words at all, no mode, an unknown mode, a
    // missing or non-numeric argument, a negative size, a wait of 0, and -t without its value. No
    // engine is started, since a command line like these has to be refused without one.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"127.0.0.1:1"},
        {"127.0.0.1:1", "nosuchmode"},
        {"127.0.0.1:1", "load", "10"},
        {"127.0.0.1:1", "load", "ten", "1"},
        {"127.0.0.1:1", "echo", "1", "1", "-5"},
        {"-t", "0", "127.0.0.1:1", "check"},
        {"-t"},
    };
    for (const auto &words : lines) {
        std::vector<std::string> argv{QVD_RFC_CLIENT};
        argv.insert(argv.end(), words.begin(), words.end());
        Child c = start(argv, {}, "usage");
        // The word count, program included, tells the failing line apart in the output.
        EXPECT_EQ(finish(c), 2) << argv.size();
        EXPECT_NE(slurp(c.err).find("usage: rfc_client"), std::string::npos) << slurp(c.err);
        unlink(c.out.c_str());
        unlink(c.err.c_str());
    }
}

TEST(RfcClient, a_lost_connection_ends_the_session_at_the_call_that_met_it)
{
    /* A peer that takes the connection, waits for the first request and hangs up. */
    int port = engine_proc::free_port();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The stream and the datagram socket share this port, because the client may use either kind
    // for one address.
    a.sin_port = htons(static_cast<uint16_t>(port));
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // Listening before the client starts, so its connection cannot be refused even if the thread
    // has not yet reached its poll.
    ASSERT_EQ(listen(tcp, 4), 0);
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // Gives up after ten seconds without a connection, so that join returns even when the client
    // never comes.
    std::thread peer([tcp] {
        pollfd p{tcp, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return;
        int c = accept(tcp, nullptr, nullptr);
        std::string got;
        char buf[512];
        // At most 100 waits of 100 ms, so ten seconds at the longest, until the mark of a frame
        // has arrived. Hanging up only then makes sure that the first call has been sent and is
        // waiting for its answer.
        for (int i = 0; i < 100 && got.find("!RFC!,") == std::string::npos; i++) {
            pollfd q{c, POLLIN, 0};
            ssize_t n = poll(&q, 1, 100) == 1 ? read(c, buf, sizeof buf) : 0;
            if (n > 0)
                got.append(buf, static_cast<size_t>(n));
        }
        // Closing without a reply is the lost connection the client has to notice.
        close(c);
    });
    std::string script = ::testing::TempDir() + "lost_script.txt";
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before the client opens it.
    std::ofstream(script) << "integer serve.add 1 1\ninteger serve.add 2 2\ninteger serve.add 3 3\n";
    auto begin = std::chrono::steady_clock::now();
    // The wait of 20 seconds is the yardstick for the time check: a client that sat out even one
    // call would reach it.
    Child c = start({QVD_RFC_CLIENT, "-t", "20", "127.0.0.1:" + std::to_string(port), "session", script}, {}, "lost");
    EXPECT_EQ(finish(c), 1) << slurp(c.err);
    peer.join();
    /* No later call was sent (by datagram, to the socket that never answers) to wait
     * out its time. */
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    // A lost call prints failed, whereas one that the engine answered without a value prints none.
    // There is one line only, as calls two and three are not made.
    EXPECT_EQ(slurp(c.out), "failed\n");
    std::string err = slurp(c.err);
    EXPECT_NE(err.find("rfc_client: line 1: serve.add failed: "), std::string::npos) << err;
    EXPECT_NE(err.find("the connection to 127.0.0.1:" + std::to_string(port) +
                       " is lost; the calls after line 1 are not made"),
              std::string::npos)
        << err;
    unlink(c.out.c_str());
    unlink(c.err.c_str());
    unlink(script.c_str());
    // Kept open until the client has ended, so the port stays taken and datagrams sent to it would
    // meet silence, not an error.
    close(tcp);
    close(udp);
}

TEST(RfcClient, a_peer_that_never_answers_times_each_call_out)
{
    /* Takes connections (the kernel's backlog does) and datagrams, reads nothing. */
    int port = engine_proc::free_port();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(tcp, 16), 0);
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    auto begin = std::chrono::steady_clock::now();
    // Two calls with a wait of one second each. The limit of 15 seconds leaves ample room for both
    // and still catches a client that hangs.
    Child c = start({QVD_RFC_CLIENT, "-t", "1", "127.0.0.1:" + std::to_string(port), "load", "2", "1"}, {},
                    "silent");
    EXPECT_EQ(finish(c), 1) << slurp(c.err);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
    // Neither call was answered, so none is counted; the client still prints its summary and
    // reports the failure through status 1.
    EXPECT_EQ(slurp(c.out), "ok 0\n");
    EXPECT_NE(slurp(c.err).find("answered timed out"), std::string::npos) << slurp(c.err);
    unlink(c.out.c_str());
    unlink(c.err.c_str());
    close(tcp);
    close(udp);
}

} // namespace
