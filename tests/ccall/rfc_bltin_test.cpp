// Drives the remote-call built-ins from generated DIzidu code and checks answers, messages and the
// state left in the layer. row_module writes a wrapper for each live row, the fixture loads these
// wrappers with module "cb", and the tests call them by name through call or row. Callbacks leave
// their trace in the text log of "cb", which the tests read back with log(). Peers are forked
// processes that exchange their address with the test over a pipe. Hooks, connections and callback
// identifiers belong to the process, so TearDown resets the first two, and tests that need an
// absolute identifier count begin with QVD_FRESH_PROCESS.
#define QVD_SRC "tests/ccall/rfc_bltin_test"
/*
 * Tests of the remote-call built-ins as DIzidu code reaches them: every live row of
 * rfc_ccalls called from an assembled module through Interp_exec, callback texts, the
 * listen and connection callbacks with a peer in a second process, and the idle
 * callback of the event loop under a clock the test moves.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc/exec_rfc.h"
#include "acc/interp_fixture.h"
#include "acc/rfcconn.h"
#include "acc/rfcid.h"
#include "acc/rfcinit.h"
#include "acc/rfcloop.h"
#include "ccall/ccall_tables.h"
#include "ccall/rfc_bltin.h"
#include "fresh_process.h"

namespace {

// CCT_INT has no case of its own: it and any code not listed fall to "integer", so a new kind of
// code needs a case here before row_module can declare it properly.
const char *dizidu_type(int32_t code)
{
    switch (code) {
    case CCT_NONE:
        return "void";
    case CCT_STRING:
        return "string";
    case CCT_DVAL:
        return "generic";
    default:
        return "integer";
    }
}

/* Module "r": one function per live row, named as the C function, passing its formals
 * in order to the built-in and returning its result. */
std::string row_module()
{
    // For a row with two arguments the text declares a0 and a1, pushes %a0 and then %a1, and calls
    // with "ccall:2", so the built-in receives the arguments in the order the caller gave them.
    std::string text = ".module r\n";
    for (const CCALL_DECL *d = rfc_ccalls_decl; d->name != nullptr; d++) {
        // A row that is not live gets no function, so a test that calls it by name fails to run
        // instead of reaching the built-in.
        if (!d->live)
            continue;
        // The function name is what follows the first colon, so "rfc:Arfc_listen" becomes
        // Arfc_listen. Each row name must therefore contain a colon.
        std::string fname = strchr(d->name, ':') + 1, params, pushes;
        for (int32_t i = 0; i < d->nargs; i++) {
            params += (i > 0 ? ", a" : "a") + std::to_string(i) + " : " + dizidu_type(d->argt[i]);
            pushes += "    push %a" + std::to_string(i) + "\n";
        }
        text += ".func public " + fname + "(" + params + ") : " + dizidu_type(d->result) + "\n" + pushes +
                "    ccall:" + std::to_string(d->nargs) + " " + d->name + " -> " + dizidu_type(d->result) + "\n";
        // A void built-in leaves nothing on the stack to return, so its function ends without
        // "fret stk".
        if (d->result != CCT_NONE)
            text += "    fret stk\n";
        text += ".end\n";
    }
    return text;
}

/* Module "cb": callbacks that append "a b;" to the text log; "fail" logs and then fails
 * (an unknown built-in). */
const char *const callback_module = ".module cb\n"
                                    ".data public log : string = \"\"\n"
                                    ".data public sp : string = \" \"\n"
                                    ".data public semi : string = \";\"\n"
                                    ".func public record(a : string, b : string)\n"
                                    "    push @log\n"
                                    "    concat %a\n"
                                    "    concat @sp\n"
                                    "    concat %b\n"
                                    "    concat @semi\n"
                                    "    passign @log\n"
                                    ".end\n"
                                    ".func public fail(a : string, b : string)\n"
                                    "    push %a\n"
                                    "    push %b\n"
                                    "    pfcall record\n"
                                    "    pccall:0 rfc:Arfc_no_such_built_in -> void\n"
                                    ".end\n"
                                    ".func public add(a : integer, b : integer) : integer\n"
                                    "    push %a\n"
                                    "    add %b\n"
                                    "    fret stk\n"
                                    ".end\n"
                                    ".data public got : generic\n"
                                    ".func public keep_second(a : generic, b : generic)\n"
                                    "    push %b\n"
                                    "    passign @got\n"
                                    ".end\n"
                                    ".func public get_got() : generic\n"
                                    "    push @got\n"
                                    "    fret stk\n"
                                    ".end\n"
                                    ".func public privilege() : integer\n"
                                    "    ccall:0 rfc:Arfc_get_active_privilege -> integer\n"
                                    "    fret stk\n"
                                    ".end\n"
                                    ".func public get_log() : string\n"
                                    "    push @log\n"
                                    "    fret stk\n"
                                    ".end\n";

/* One argument: an integer, a text, or a value cell passed as it is. */
struct Arg {
    // Selects which of the three value members counts; call reads it to pick the matching function
    // for adding the argument.
    int kind; /* 0 integer, 1 text, 2 cell */
    int32_t ival = 0;
    std::string text;
    Dval cell{};
    // The constructors are implicit so that tests can write argument lists in braces. A literal 0
    // lands here and not in the const char * overload, because int matches exactly while a pointer
    // would need a conversion.
    Arg(int32_t v) : kind(0), ival(v) {}
    Arg(const char *s) : kind(1), text(s) {}
    Arg(std::string s) : kind(1), text(std::move(s)) {}
    Arg(const Dval &c) : kind(2), cell(c) {}
};

/* What one call left: whether it ran, its result (text, or integer in decimal) and the
 * messages on the error stack. */
struct Outcome {
    int ok = 0;
    int bt = BT_BAD;
    // Stays empty when the call did not run and also when the result is neither a text nor an
    // integer, so a void row compares equal to "".
    std::string value;
    std::vector<int> messages;
};

// Gives each test an interpreter with the modules "r" and "cb" loaded, plus helpers that call into
// them and build argument cells.
class RfcBltin : public interp_test::InterpTest {
  protected:
    void SetUp() override
    {
        // The environment is set before the base class starts up, so whatever is started later,
        // forked peers included, sees these values. The tests expect the loopback address as the
        // host's own, and the password test relies on a product home that does not exist.
        setenv("QVD_IP_ALT", "127.0.0.1", 1);
        setenv("QVD_IP_IGNORE", "", 1);
        setenv("QVD_HOME", "/nonexistent-qvd-home", 1);
        InterpTest::SetUp();
        // Tests compare the whole log with an expected text, so they depend on "cb" being loaded
        // with an empty log. Within one test the log only grows.
        load(row_module() + callback_module);
    }
    void TearDown() override
    {
        // The hooks outlive the fixture object: if the idle test's clock and wait function stayed
        // installed, later tests would measure and wait in its artificial time. Connections are
        // freed while the interpreter still exists.
        Rfc_set_wait_func(nullptr);
        Rfc_set_clock(nullptr);
        Rfc_free_all_conns();
        InterpTest::TearDown();
    }

    // Builds the argument list in order, runs module:fname, and turns the result cell into plain
    // C++ values, so that tests compare strings and never handle the cell.
    Outcome call(const char *module, const char *fname, const std::vector<Arg> &args = {})
    {
        Outcome out;
        ACCARGS *list = Interp_makeargs(ctx);
        // Adding an argument must answer 1. A failure is recorded, but the call still goes ahead,
        // so a wrong result may follow from an earlier failure reported here.
        for (const Arg &a : args)
            EXPECT_EQ(a.kind == 0   ? Interp_intarg(list, a.ival, BT_INTEGER)
                      : a.kind == 1 ? Interp_strarg(list, a.text.c_str())
                                    : Interp_dvalarg(list, &a.cell),
                      1);
        Dval result;
        // Preset to BT_BAD so that a function that returns nothing does not leave the base type
        // read below uninitialised.
        Dval_fill(&result, BT_BAD, 0, MTXID_BAD, 0);
        out.ok = Interp_exec(ctx, oset, OBJID_BAD, module, fname, list, 0, &result);
        // The list is released whether or not the call succeeded; nothing below uses it.
        Interp_freeargs(list);
        out.bt = Dval_get_basetype(&result);
        // The result is converted only after a successful run, since the cell need not hold a
        // usable value otherwise.
        if (out.ok && out.bt == BT_STRING)
            out.value = Dstr_dval2str(&result);
        else if (out.ok && out.bt == BT_INTEGER)
            out.value = std::to_string(Dval_get_ival(&result));
        out.messages = drain_messages();
        return out;
    }
    /* A row's call that must run: its result. */
    std::string row(const char *fname, const std::vector<Arg> &args = {})
    {
        // A call that did not run is recorded as a failure, yet the test continues with an empty
        // value; callers that cannot go on wrap the comparison in ASSERT_EQ.
        Outcome o = call("r", fname, args);
        EXPECT_EQ(o.ok, 1) << fname;
        return o.value;
    }
    std::string log() { return call("cb", "get_log").value; }

    /* A generic cell holding an array of integers, or a generic integer. */
    Dval generic_array(std::vector<int32_t> values)
    {
        // Dutl_array2dval gets no length, so a 0 closes the list: {20, 22} is handed over as 20,
        // 22, 0. The tests here pass only nonzero elements. The vector is taken by value, so the
        // caller's list is not changed, and even an empty list has one element to point at.
        values.push_back(0);
        Dval array;
        EXPECT_EQ(Dutl_array2dval(ctx, values.data(), BT_INTEGER, &array), 1);
        Dval_set_generic(&array, 1);
        return array;
    }
    static Dval generic_int(int32_t v)
    {
        // The cell is filled as an initialised integer first and marked generic afterwards. It
        // serves both as a valid generic argument and, for call_by_name2, as a value that is
        // refused because it is no array.
        Dval c;
        Dval_fill(&c, BT_INTEGER, DVF_INIT, MTXID_BAD, v);
        Dval_set_generic(&c, 1);
        return c;
    }
    std::string asc_of_int(int32_t v)
    {
        // Makes the expected text with the conversion function itself, so the tests of
        // call_by_name2 do not fix how an integer is written as text.
        Dval c;
        Dval_fill(&c, BT_INTEGER, DVF_INIT, MTXID_BAD, v);
        return Dstr_getstr(Dutl_dval2asc(ctx, nullptr, &c));
    }
};

/* Reads one line from fd within 10 seconds. */
std::string read_line(int fd)
{
    // Reads byte by byte so that nothing after the newline is consumed. The 10 seconds apply to
    // the wait for each character. The newline is dropped, and a timeout, an error or the end of
    // the input returns what has arrived so far, possibly an empty text.
    std::string line;
    pollfd p{fd, POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) == 1 && read(fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

/* The peer process serves the remote-call layer for one to two seconds, then ends
 * (which closes its connections). */
[[noreturn]] void peer_serve()
{
    Rfc_event_wait(nullptr, 0, 1);
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent by
    // fork, which would otherwise run or print a second time.
    _exit(0);
}

/* Starts a peer process that listens and serves; its address is read back through a
 * pipe. The child's pid, -1 when it could not be started. */
pid_t fork_listening_peer(std::string *address)
{
    // The child sends its address only after it listens, so a caller that holds a nonempty address
    // can connect at once. If the child fails to start, it exits with 1 and the address read is
    // empty. The caller has to wait for the child.
    int p[2];
    if (pipe(p) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        close(p[0]);
        if (!Rfc_init(0, 0, 8) || !Rfc_listen(0, nullptr, nullptr))
            _exit(1);
        std::string self = std::string(Rfc_get_self()) + "\n";
        if (write(p[1], self.data(), self.size()) != static_cast<ssize_t>(self.size()))
            _exit(1);
        peer_serve();
    }
    // The parent must give up its copy of the write end: with it open, a child that died early
    // would not produce an end of file, and read_line would sit out its full timeout.
    close(p[1]);
    // When fork failed there is no writer and the address is left as it was; both pipe ends are
    // still closed on that path.
    if (child > 0)
        *address = read_line(p[0]);
    close(p[0]);
    return child;
}

TEST_F(RfcBltin, rows_answer_what_the_remote_call_layer_answers)
{
    // The first initialisation is meant to fail, with -1 and message 6524 once. The second must
    // then succeed, which shows that the failure does not block a later attempt.
    Outcome init1 = call("r", "Arfc_rfc_init1", {"10.255.255.254:0", 0, 8});
    EXPECT_EQ(init1.value, "-1");
    EXPECT_EQ(count_of(init1.messages, 6524), 1);
    ASSERT_EQ(row("Arfc_rfc_init", {0, 0, 8}), "1");
    // The table is built after the initialisation because some expected values are read from the
    // layer at this point. Its rows run in order and depend on each other: the time-out set to 120
    // is read back as 120 and then as 0 once unset, and the dump switch answers its previous
    // setting, first 0 and then 1.
    struct Case {
        const char *fname;
        std::vector<Arg> args;
        const char *want;
    } cases[] = {
        {"Arfc_get_addr_port", {"host:1234:10.1.2.3"}, "1234"},
        {"Arfc_get_addr_port", {"no-colon"}, "-1"},
        {"Arfc_addrs_equal", {"h:7:127.0.0.1", "127.0.0.1:7"}, "1"},
        {"Arfc_addrs_equal", {"h:7", "h:8"}, "0"},
        {"Arfc_set_timeout", {120}, "120"},
        {"Arfc_get_timeout", {}, "120"},
        {"Arfc_unset_timestamp", {}, ""},
        {"Arfc_get_timeout", {}, "0"},
        {"Arfc_set_caller", {"c:1:10.0.0.1"}, ""},
        {"Arfc_caller_addr", {}, "c:1:10.0.0.1"},
        {"Arfc_set_master", {"m:2:10.0.0.2"}, ""},
        {"Arfc_master_addr", {}, "m:2:10.0.0.2"},
        {"Arfc_self_addr", {}, Rfc_get_self()},
        {"Arfc_host_addr", {}, "127.0.0.1"},
        {"Arfc_host_name", {}, Rfc_get_hostname()},
        {"Arfc_hostaddr_from_name", {"localhost"}, "127.0.0.1"},
        {"Arfc_set_Rfc_dump", {1}, "0"},
        {"Arfc_set_Rfc_dump", {0}, "1"},
        {"Arfc_set_perm_user", {"alice"}, ""},
    };
    for (const Case &c : cases) {
        Outcome o = call("r", c.fname, c.args);
        EXPECT_EQ(o.ok, 1) << c.fname;
        EXPECT_EQ(o.value, c.want) << c.fname;
    }
    // The row that sets the user answers only an empty text, so its effect is looked up in the
    // layer directly.
    EXPECT_STREQ(Rfc_get_perm_user(), "alice");
    EXPECT_EQ(get_Rfc_dump(), 0);
    EXPECT_NE(std::string(Rfc_get_self()), "");
}

TEST_F(RfcBltin, privilege_rows_read_and_the_role_sets_the_active_privilege)
{
    // Starting from 5 makes the later 0 meaningful: it must come from setting the role and cannot
    // be a leftover default.
    Rfc_set_active_privilege(5);
    EXPECT_EQ(row("Arfc_get_active_privilege"), "5");
    // Without a role function installed a role gives privilege 0.
    EXPECT_EQ(row("Arfc_set_perm_role", {"reader"}), "");
    EXPECT_STREQ(Rfc_get_role(), "reader");
    EXPECT_EQ(row("Arfc_get_active_privilege"), "0");
}

TEST_F(RfcBltin, failed_name_lookups_answer_the_empty_text_with_6517)
{
    // The top-level domain "invalid" is reserved and does not resolve. A failed lookup is not a
    // failed call: the function runs, returns a text and leaves the message once.
    for (const char *fname : {"Arfc_host_unalias", "Arfc_hostaddr_from_name"}) {
        Outcome o = call("r", fname, {"no-such-host.invalid"});
        EXPECT_EQ(o.ok, 1) << fname;
        EXPECT_EQ(o.bt, BT_STRING) << fname;
        EXPECT_EQ(o.value, "") << fname;
        EXPECT_EQ(count_of(o.messages, 6517), 1) << fname;
    }
}

TEST_F(RfcBltin, event_loop_time_outs)
{
    ASSERT_EQ(row("Arfc_rfc_init", {0, 0, 8}), "1");
    struct Case {
        int32_t timeout;
        const char *want;
        int message; /* 0: none */
        // Time is taken in whole seconds, so a call that returns at once can still show 1 when it
        // crosses a second boundary; hence the upper bound of 1 in the immediate cases.
        int min_seconds, max_seconds;
    } cases[] = {
        {-1, "0", 0, 0, 1},                /* nothing pending: at once */
        {1, "1", 0, 1, 3},                 /* the time runs out */
        {-3, "0", CCALL_MSG_BADARGT, 0, 1}, /* refused */
    };
    for (const Case &c : cases) {
        time_t t0 = time(nullptr);
        Outcome o = call("r", "Arfc_event_loop", {c.timeout});
        long took = static_cast<long>(time(nullptr) - t0);
        EXPECT_EQ(o.ok, 1) << c.timeout;
        EXPECT_EQ(o.value, c.want) << c.timeout;
        // Message 0 requires an empty message list; any other number must occur exactly once. The
        // refused time-out still counts as a call that ran, with the answer "0".
        EXPECT_EQ(c.message == 0 ? o.messages.empty() : count_of(o.messages, c.message) == 1, true) << c.timeout;
        EXPECT_GE(took, c.min_seconds) << c.timeout;
        EXPECT_LE(took, c.max_seconds) << c.timeout;
    }
}

TEST_F(RfcBltin, call_by_name2_runs_here_with_the_array_elements_and_refuses_other_values)
{
    struct Case {
        const char *address;
        const char *module, *function;
        std::vector<Arg> args;
        std::string want;
        int message;
    } cases[] = {
        {"", "cb", "add", {generic_array({20, 22})}, asc_of_int(42), 0},
        {"self", "cb", "add", {generic_array({-5, 2})}, asc_of_int(-3), 0},
        {"", "cb", "add", {generic_int(7)}, "", CCALL_MSG_BADARGT},
        {"", "nomod", "add", {generic_array({1, 2})}, "", 3001},
    };
    for (const Case &c : cases) {
        // The order is address, module, function, the generic value, and a final 0. For {20, 22}
        // the two elements become a and b of "add", and the sum 42 comes back as text. Both the
        // empty address and "self" run the function in this process.
        std::vector<Arg> args = {c.address, c.module, c.function};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(0);
        Outcome o = call("r", "Arfc_call_by_name2", args);
        EXPECT_EQ(o.ok, 1) << c.module << ":" << c.function;
        EXPECT_EQ(o.value, c.want) << c.module << ":" << c.function;
        // At least one occurrence is enough here, unlike the exact count used for the event loop.
        EXPECT_EQ(c.message == 0 ? o.messages.empty() : count_of(o.messages, c.message) > 0, true)
            << c.module << ":" << c.function;
    }
}

TEST_F(RfcBltin, call_with_privilege_makes_it_active_for_the_call_and_restores_the_old_one)
{
    // The function "privilege" reports what is active while it runs. It must see 9, and 5 must be
    // back afterwards, also for "nomod", where the function cannot be found and the call fails.
    Rfc_set_active_privilege(5);
    struct Case {
        const char *module;
        std::string want;
    } cases[] = {{"cb", asc_of_int(9)}, {"nomod", ""}};
    for (const Case &c : cases) {
        Outcome o = call("r", "Arfc_call_by_name2_with_priv", {"", c.module, "privilege", generic_array({}), 0, 9});
        EXPECT_EQ(o.value, c.want) << c.module;
        EXPECT_EQ(Rfc_get_active_privilege(), 5) << c.module;
    }
}

TEST_F(RfcBltin, one_way_call_by_name_to_self_runs_at_once)
{
    exec_install_rfc_hooks();
    // The two values differ so that a swapped order would show: keep_second stores its second
    // argument, which has to be 2.
    Outcome o = call("r", "Arfc_call_by_name", {"self", "cb", "keep_second", generic_int(40), generic_int(2)});
    EXPECT_EQ(o.value, "1") << ::testing::PrintToString(o.messages);
    Dval got;
    // Runs Interp_exec directly because call turns only texts and integers into a value, while
    // this check needs the base type held inside the generic cell.
    ASSERT_EQ(Interp_exec(ctx, oset, OBJID_BAD, "cb", "get_got", nullptr, 0, &got), 1);
    EXPECT_EQ(Dval_get_gnrcbt(&got), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(&got), 2);
}

/* The rows of the engine-start daemon: a malformed callback text never reaches the
 * daemon, an unreachable daemon answers -1 (terminate: 0), and no identifier is kept. */
TEST_F(RfcBltin, daemon_rows_refuse_malformed_callbacks_and_unreachable_daemons)
{
    QVD_FRESH_PROCESS(); /* it counts the callback identifiers of the whole process */
    // The module "r" has functions for live rows only, so this also makes sure that the daemon
    // rows called below exist there.
    for (const CCALL_DECL *d = rfc_ccalls_decl; d->name != nullptr; d++)
        EXPECT_TRUE(d->live) << d->name;
    ASSERT_EQ(row("Arfc_rfc_init", {0, 0, 8}), "1");
    struct Case {
        const char *label;
        const char *callback;
        const char *expect;
    };
    // The malformed text answers 1 while an unreachable daemon answers -1, and all three cases use
    // the same unreachable address. The differing answer shows that the callback text is judged
    // before the connection matters.
    const Case cases[] = {
        {"malformed callback", "nocolon", "1"},
        {"unreachable daemon", "cb:record", "-1"},
        {"no callback", "", "-1"},
    };
    for (const Case &c : cases) {
        estk_clear(0);
        EXPECT_EQ(row("Arfc_rfc_connect_esd_engine", {"go", "127.0.0.1:1", "u", "pw", "/db", "log", c.callback}),
                  c.expect)
            << c.label;
    }
    // The well-formed callback belonged to a request that failed, so no identifier may remain for
    // it.
    EXPECT_EQ(arfc_live_callback_ids(), 0);
    EXPECT_EQ(row("Arfc_rfc_terminate_esd", {"127.0.0.1:1"}), "0");
    int sv[2];
    // A socket pair takes the place of a real connection: the row writes to one end and the test
    // reads the raw bytes from the other.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(row("Arfc_rfc_send_ESD_engine_failed_msg", {sv[0], "no database"}), "1");
    char buf[64] = {0};
    // The 27 bytes are the 8 of "!FAILED!", 8 decimal digits for the length, and the 11 characters
    // of "no database". Reading one byte less than the buffer holds keeps a terminating zero for
    // the comparison below.
    EXPECT_EQ(read(sv[1], buf, sizeof buf - 1), 27);
    EXPECT_STREQ(buf, "!FAILED!00000011no database");
    close(sv[0]);
    close(sv[1]);
}

TEST(RfcCallbackText, splits_at_the_first_colon_and_refuses_malformed_texts)
{
    QVD_FRESH_PROCESS(); /* it counts the callback identifiers of the whole process */
    struct Case {
        const char *text;
        int ok;
        const char *module, *function;
    } cases[] = {
        {"", 1, "", ""},          {"m:f", 1, "m", "f"},      {"m:f:g", 1, "m", "f:g"},
        {"m::", 1, "m", ":"},     {"m:", 0, "", ""},         {":f", 0, "", ""},
        {"mf", 0, "", ""},        {":", 0, "", ""},
    };
    for (const Case &c : cases) {
        // Room for the longest name and its terminator. split_names receives one size for both
        // buffers, so they must be equally large.
        char m[ARFC_NAME_MAX + 1] = "", f[ARFC_NAME_MAX + 1] = "";
        EXPECT_EQ(split_names(c.text, m, f, sizeof m), c.ok) << c.text;
        // Starts as a non-null dummy so that a null written by create_callback_id can be told from
        // a variable it never touched.
        void *id = reinterpret_cast<void *>(1);
        EXPECT_EQ(create_callback_id(c.text, &id), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(id, nullptr) << c.text;
            continue;
        }
        EXPECT_STREQ(m, c.module) << c.text;
        EXPECT_STREQ(f, c.function) << c.text;
        // An empty text is accepted but creates no identifier, so there are no names to read and
        // nothing to delete.
        if (c.text[0] == '\0') {
            EXPECT_EQ(id, nullptr) << "the empty text means no callback";
            continue;
        }
        const char *im, *ifn;
        // The names are compared before the identifier is deleted below. For "m:f:g" they must be
        // "m" and "f:g", the same split that split_names gave.
        get_callback_mod_func(id, &im, &ifn);
        EXPECT_STREQ(im, c.module) << c.text;
        EXPECT_STREQ(ifn, c.function) << c.text;
        delete_callback_id(id);
    }
    EXPECT_EQ(arfc_live_callback_ids(), 0);
    // Deleting a null identifier has to be harmless, since an empty callback text yields one.
    delete_callback_id(nullptr);
}

TEST_F(RfcBltin, listen_with_a_malformed_callback_answers_0_without_listening)
{
    ASSERT_EQ(row("Arfc_rfc_init", {0, 0, 8}), "1");
    // One character over the limit, which must be refused. The last call of the test uses a name
    // of exactly ARFC_NAME_MAX characters, which must still be accepted.
    std::string long_module(ARFC_NAME_MAX + 1, 'm');
    for (const std::string &text : {std::string(":f"), std::string("m:"), std::string("mf"), long_module + ":f"}) {
        EXPECT_EQ(row("Arfc_listen", {0, text}), "0") << text;
        EXPECT_EQ(Rfc_listening, 0) << text;
    }
    // The integer argument changes nothing.
    EXPECT_EQ(row("Arfc_listen", {-77, std::string(ARFC_NAME_MAX, 'm') + ":f"}), "1");
    EXPECT_EQ(Rfc_listening, 1);
}

/* A peer connects to this engine, stays a moment and goes: the listen callback hears of
 * it unless the callback text is empty. */
TEST_F(RfcBltin, listen_callback_is_told_connected_and_lost)
{
    struct Case {
        const char *callback;
        bool told;
    } cases[] = {{"cb:record", true}, {"", false}};
    for (const Case &c : cases) {
        // The child is forked before this process listens, so it needs the pipe to learn the
        // address and to know when it may connect.
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(p[1]);
            std::string addr = read_line(p[0]);
            if (!Rfc_init(0, 0, 8) || !Rfc_connect(addr.c_str(), nullptr, nullptr))
                _exit(1);
            peer_serve();
        }
        close(p[0]);
        // The log is not emptied between the two cases, so only the text added after this position
        // belongs to the current one.
        size_t before = log().size();
        // The listening socket of the first case is still open in the second, where the layer must
        // not be initialised again.
        if (Rfc_list_sock < 0) {
            ASSERT_EQ(row("Arfc_rfc_init", {0, 0, 8}), "1");
        }
        ASSERT_EQ(row("Arfc_listen", {0, c.callback}), "1");
        std::string self = std::string(Rfc_get_self()) + "\n";
        // Sent only after listening has succeeded; the child waits in read_line until then and
        // cannot connect too early.
        ASSERT_EQ(write(p[1], self.data(), self.size()), static_cast<ssize_t>(self.size()));
        close(p[1]);
        // The peer stays for one to two seconds, so a loop of 4 seconds covers both its arrival
        // and its departure. The answer "1" means that the time ran out.
        EXPECT_EQ(row("Arfc_event_loop", {4}), "1");
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::string told = log().substr(before);
        if (c.told) {
            ASSERT_NE(told.find(" connected;"), std::string::npos) << told;
            EXPECT_NE(told.find(" lost;"), std::string::npos) << told;
            EXPECT_LT(told.find(" connected;"), told.find(" lost;")) << told;
        } else {
            EXPECT_EQ(told, "") << "no DIzidu call for an empty callback text";
        }
    }
}

/* This engine connects to a peer that goes away: the connection's callback is told
 * "lost" once; its identifier is freed unless the DIzidu call failed, and a failed call
 * is reported while the event loop goes on serving. */
TEST_F(RfcBltin, connect_callback_is_told_lost_and_frees_its_identifier)
{
    ASSERT_EQ(row("Arfc_rfc_init", {0, 0, 8}), "1");
    struct Case {
        const char *callback;
        int ids_left;
        int failures;
    } cases[] = {{"cb:record", 0, 0}, {"cb:fail", 1, 1}};
    for (const Case &c : cases) {
        std::string peer;
        pid_t child = fork_listening_peer(&peer);
        ASSERT_GE(child, 0);
        ASSERT_NE(peer, "");
        // Counted relative to the start of each case, because other tests in the same process and
        // the failing callback may leave identifiers behind.
        int ids = arfc_live_callback_ids();
        size_t before = log().size();
        EXPECT_EQ(row("Arfc_rfc_connect", {peer, c.callback}), "1") << c.callback;
        EXPECT_EQ(row("Arfc_rfc_connected", {peer}), "1");
        EXPECT_EQ(arfc_live_callback_ids(), ids + 1);
        ::testing::internal::CaptureStderr();
        time_t t0 = time(nullptr);
        Outcome o = call("r", "Arfc_event_loop", {4});
        long took = static_cast<long>(time(nullptr) - t0);
        std::string reported = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(o.value, "1") << c.callback;
        // The peer is gone after about two seconds, so 3 or more shows that neither the loss nor a
        // failing callback ended the loop early.
        EXPECT_GE(took, 3) << "the loop serves its whole time";
        EXPECT_TRUE(o.messages.empty()) << "the failure was reported when it happened";
        size_t failed = reported.find("Callback function failed");
        EXPECT_EQ(failed != std::string::npos ? 1 : 0, c.failures) << reported;
        EXPECT_EQ(row("Arfc_rfc_connected", {peer}), "0");
        EXPECT_EQ(arfc_live_callback_ids(), ids + c.ids_left) << c.callback;
        std::string told = log().substr(before);
        // record writes its two arguments as "a b;", so the entry is the peer's address followed
        // by " lost;". It appears for "cb:fail" too, because that function logs through record
        // before it fails.
        std::string lost = peer + " lost;";
        size_t at = told.find(lost);
        ASSERT_NE(at, std::string::npos) << told;
        EXPECT_EQ(told.find(lost, at + 1), std::string::npos) << "lost is told once";
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(RfcBltin, connect_with_a_malformed_callback_or_to_nobody_answers_0_and_keeps_no_identifier)
{
    QVD_FRESH_PROCESS(); /* it counts the callback identifiers of the whole process */
    ASSERT_EQ(row("Arfc_rfc_init", {0, 0, 8}), "1");
    EXPECT_EQ(row("Arfc_rfc_connect", {"127.0.0.1:1", "nocolon"}), "0");
    // Here the callback text is well formed but the connection fails, so an identifier made for it
    // has to be released again. The call before it is refused for its text alone.
    EXPECT_EQ(row("Arfc_rfc_connect", {"127.0.0.1:1", "cb:record"}), "0");
    EXPECT_EQ(arfc_live_callback_ids(), 0);
}

/* Freeing a connection on purpose runs no callback; its identifier goes with it. */
TEST_F(RfcBltin, freeing_connections_runs_no_callback)
{
    QVD_FRESH_PROCESS(); /* it counts the callback identifiers of the whole process */
    ASSERT_EQ(row("Arfc_rfc_init", {0, 0, 8}), "1");
    std::string peer;
    pid_t child = fork_listening_peer(&peer);
    ASSERT_GE(child, 0);
    ASSERT_EQ(row("Arfc_rfc_connect", {peer, "cb:record"}), "1");
    EXPECT_EQ(row("Arfc_rfc_free_conn", {peer}), "1");
    EXPECT_EQ(row("Arfc_rfc_connected", {peer}), "0");
    EXPECT_EQ(arfc_live_callback_ids(), 0);
    // Connects to the same peer a second time to cover the other way of freeing. This works only
    // while the peer is still serving, that is, within its first second or two.
    ASSERT_EQ(row("Arfc_rfc_connect", {peer, "cb:record"}), "1");
    EXPECT_EQ(row("Arfc_rfc_free_all_conns"), "");
    EXPECT_EQ(arfc_live_callback_ids(), 0);
    // Freeing all connections closes the listening socket as well, so the layer has to be
    // initialised again before further use.
    EXPECT_EQ(Rfc_list_sock, -1);
    EXPECT_EQ(log(), "");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
}

/* The layer's clock in seconds; the wait hook moves it 150 s each pass. */
int64_t g_now = 2000000;
// Multiplies by 1000 because the hook answers in milliseconds while g_now counts seconds.
int64_t test_clock() { return g_now * 1000; }
int g_passes = 0;
int idle_wait_hook()
{
    // On the third pass the callback is replaced before the clock moves. The renewed idle time
    // therefore starts 150 s before the next check; with the steps swapped it would be 0 s, under
    // the limit of 90.
    if (++g_passes == 3)
        Arfc_set_timestamp("cb", "fail", 90);
    g_now += 150;
    return 1;
}

TEST_F(RfcBltin, idle_callback_runs_every_idle_pass_and_a_failure_ends_the_loop)
{
    ASSERT_EQ(row("Arfc_rfc_init", {0, 0, 8}), "1");
    // The clock is installed before the idle time is set, so the starting stamp and the later
    // checks use the same time.
    Rfc_set_clock(test_clock);
    Rfc_set_wait_func(idle_wait_hook);
    EXPECT_EQ(row("Arfc_set_timestamp", {"cb", "record", 90}), "");
    EXPECT_EQ(row("Arfc_get_timeout"), "90");
    // A time-out of 0 sets no end here; the loop stops on the third pass because "fail" fails,
    // with answer "0" and message 6509. The log shows whole minutes: 150 s gives 2 and 300 s gives
    // 5.
    Outcome o = call("r", "Arfc_event_loop", {0});
    EXPECT_EQ(o.ok, 1);
    EXPECT_EQ(o.value, "0");
    EXPECT_EQ(count_of(o.messages, 6509), 1);
    // 150 s and 300 s idle, then (the callback replaced, the idle time renewed) 150 s.
    EXPECT_EQ(log(), "1 2;1 5;1 2;");
    EXPECT_EQ(g_passes, 3);
}

TEST_F(RfcBltin, idle_callback_with_too_long_a_name_is_refused_and_the_old_one_kept)
{
    EXPECT_EQ(row("Arfc_set_timestamp", {"cb", "record", 90}), "");
    Outcome o = call("r", "Arfc_set_timestamp", {std::string(ARFC_NAME_MAX + 1, 'm'), "f", 30});
    EXPECT_EQ(count_of(o.messages, CCALL_MSG_BADARGT), 1);
    // Still 90 and not 30: a refused name must leave the time unchanged as well as the callback.
    EXPECT_EQ(row("Arfc_get_timeout"), "90");
    // Calls the idle callback directly, without an event loop. The entry "7 8;" proves that record
    // is still the one installed.
    EXPECT_EQ(arfc_idle_callback(nullptr, "7", "8"), 1);
    EXPECT_EQ(log(), "7 8;");
}

TEST_F(RfcBltin, storing_a_password_shows_it_nowhere)
{
    const CCALL_DECL *d = rfc_ccalls_decl;
    while (d->name != nullptr && strcmp(d->name, "rfc:Arfc_qvdrc_write_password") != 0)
        d++;
    // The search stops at the end of the table when the row is missing, and its fields must not be
    // read then.
    ASSERT_NE(d->name, nullptr);
    // Bit i stands for argument i counted from 0, so 0x2 marks the second argument, the password,
    // and leaves the host name visible.
    EXPECT_EQ(d->secret, 0x2u) << "the trace prints the password as ***";
    // With the dump switched on the layer may print what it handles, which gives the search below
    // something to find. It is switched off again before the checks because it holds for the whole
    // process.
    set_Rfc_dump(1);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    Outcome o = call("r", "Arfc_qvdrc_write_password", {"somehost", "pw-Secret-42"});
    std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    set_Rfc_dump(0);
    EXPECT_EQ(o.ok, 1);
    // Without a helper under the product home the store fails.
    EXPECT_EQ(o.value, "0");
    EXPECT_EQ(out.find("pw-Secret-42"), std::string::npos) << out;
}

} // namespace
