#define QVD_SRC "tests/acc/call_test"
/* Calls between DIzidu functions: frames, results, linking across modules, module
 * initialisers and the unwinding of a failed call. Programs are assembled with qvd_asm. */
#include <string.h>

#include <map>

#include "acc/call.h"
#include "acc/dstr.h"
#include "acc/exec.h"
#include "acc/exec_ptrs.h"
#include "acc.obj/xstk.h"
#include "interp_fixture.h"

namespace {

using interp_test::InterpTest;

constexpr const char *CALC = R"(
.module calc
.data public calls : integer = 0
.func public __INIT__()
    pinc:1 @calls
.end
.func public count() : integer
    fret @calls
.end
.func public fib(n : integer) : integer
    push %n
    less #2
    jump:1 small
    push %n
    sub #1
    fcall fib
    push %n
    sub #2
    fcall fib
    add stk
    fret stk
small:
    fret %n
.end

.module user
.func public fib_of(n : integer) : integer
    push %n
    fcall:1 calc.fib
    fret stk
.end
.func public twice_fib(n : integer) : integer
    push %n
    fcall:1 calc.fib
    push %n
    fcall:1 calc.fib
    add stk
    fret stk
.end
)";

constexpr const char *FRAMES = R"(
.module frames
.func public ident(x : integer) : integer
    fret %x
.end
.func public after_pfcall() : integer
    push #7
    push #1
    pfcall ident
    fret stk
.end
.func public after_fcall() : integer
    push #7
    push #5
    fcall ident
    add stk
    fret stk
.end
.func public nothing()
    fret
.end
.func public sub2(a : integer, b : integer) : integer
    push %a
    sub %b
    fret stk
.end
.func public clobber(x : integer) : integer
    push #99
    passign %x
    fret #5
.end
)";

constexpr const char *FAILING = R"(
.module deep
.data public unset : integer
.func public one() : integer
    fcall two
    fret stk
.end
.func public two() : integer
    fcall three
    fret stk
.end
.func public three() : integer
    push @unset
    fret stk
.end
.func public outer() : integer
    fcall inner
    fret stk
.end
.func public inner() : integer
    fcall nomod.g
    fret stk
.end
.func public missing() : integer
    fcall calc.nofunc
    fret stk
.end

.module calc
.func public fib(n : integer) : integer
    fret %n
.end
)";

constexpr const char *STRINGS = R"(
.module text
.data public greeting : string = "hello"
.func public constant() : string
    fret @greeting
.end
.func public echo(s : string) : string
    fret %s
.end
.func public own() : string
.local t : string = "local"
    fret %t
.end
)";

constexpr const char *DEEP = R"(
.module down
.func public down(n : integer) : integer
    push %n
    less #1
    jump:1 bottom
    push %n
    sub #1
    fcall down
    fret stk
bottom:
    fret #7
.end
)";

constexpr const char *TRACKED = R"(
.module tracked
.func public keep_ref(a : array<integer>) : integer
    push #0
    rpush %a+inx
    fret #1
.end
)";

/* A module whose initialiser calls into its own module through a link. */
constexpr const char *SELFINIT = R"(
.module selfinit
.data public runs : integer = 0
.func public __INIT__()
    pfcall:0 selfinit.bump
.end
.func public bump()
    pinc:1 @runs
.end
.func public runs_now() : integer
    fret @runs
.end
)";

TEST_F(InterpTest, recursion_computes_fibonacci)
{
    load(CALC);
    struct {
        int32_t n, fib;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {10, 55}, {20, 6765}};
    for (const auto &c : cases)
        EXPECT_EQ(run_int("calc", "fib", {c.n}), c.fib) << c.n;
}

TEST_F(InterpTest, calls_across_modules_go_through_links)
{
    load(CALC);
    EXPECT_EQ(run_int("user", "fib_of", {12}), 144);
    /* Both calls of twice_fib share the module's one link to calc.fib. */
    EXPECT_EQ(run_int("user", "twice_fib", {10}), 110);
}

TEST_F(InterpTest, initialiser_runs_once_before_the_first_call)
{
    load(CALC);
    OBJID calc = Omgr_getobjid(oset, "calc");
    EXPECT_EQ(Omgr_is_init(oset, calc), 0);
    EXPECT_EQ(run_int("user", "fib_of", {5}), 5);
    EXPECT_EQ(Omgr_is_init(oset, calc), 1);
    EXPECT_EQ(run_int("calc", "count"), 1);
    EXPECT_EQ(run_int("calc", "fib", {3}), 2);
    EXPECT_EQ(run_int("calc", "count"), 1);
}

TEST_F(InterpTest, initialiser_calling_its_own_module_runs_once)
{
    load(SELFINIT);
    EXPECT_EQ(run_int("selfinit", "runs_now"), 1);
    EXPECT_EQ(run_int("selfinit", "runs_now"), 1);
}

TEST_F(InterpTest, fcall_pops_arguments_and_pushes_one_cell_pfcall_pushes_none)
{
    load(FRAMES);
    EXPECT_EQ(run_int("frames", "after_pfcall"), 7);
    EXPECT_EQ(run_int("frames", "after_fcall"), 12);
    /* Formals lie in order below the frame: the first argument is the lowest. */
    EXPECT_EQ(run_int("frames", "sub2", {7, 2}), 5);
}

/* Runs one synthetic call instruction on a root context and answers the cells left on
 * the stack. */
std::vector<Dval> stack_after_call(Oset *oset, const char *module, const char *function, int opcode)
{
    MTXID work = MTX_OPEN();
    Xstk *stack = Xstk_create(work);
    XCON *root = Exec_crexcon(work, Omgr_getobjid(oset, module), stack);
    Link *link = Link_create(work, LT_FUNC, -1, -1);
    EXPECT_EQ(Exec_flink(oset, OBJID_BAD, link, module, function), 1);
    int32_t start = link->seginx;
    Inst *call = Inst_create(work, static_cast<uint8_t>(opcode), 0, INST_MKADMODE(AMT_SEGMENT, 0), 0, &start);
    Exec_setpc(root, call);
    EXPECT_EQ(Exec_fcall(root, 0), 1);
    std::vector<Dval> cells;
    for (int32_t i = 0; i < Xstk_size(stack); i++)
        cells.push_back(*Xstk_ptr2dval(stack, XSTKPTR_BASE, i));
    Mtx_close(work);
    return cells;
}

TEST_F(InterpTest, fret_without_value_gives_the_generic_void_cell)
{
    load(FRAMES);
    std::vector<Dval> cells = stack_after_call(oset, "frames", "nothing", OP_FCALL);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(Dval_get_gnrcbt(&cells[0]), BT_VOID);
    EXPECT_TRUE(Dval_is_generic(&cells[0]));
    EXPECT_TRUE(Dval_is_init(&cells[0]));
    EXPECT_TRUE(stack_after_call(oset, "frames", "nothing", OP_PFCALL).empty());
}

TEST_F(InterpTest, failure_three_calls_deep_writes_three_abort_lines)
{
    load(FAILING);
    Dval result;
    EXPECT_EQ(run("deep", "one", {}, &result), 0);
    std::vector<int> msgs = drain_messages();
    EXPECT_EQ(count_of(msgs, 4300), 1);
    EXPECT_EQ(count_of(msgs, 4301), 3);
}

TEST_F(InterpTest, link_failures_report_and_unwind_every_level)
{
    load(FAILING);
    struct {
        const char *function;
        int msgno;
    } cases[] = {{"outer", 4304}, {"missing", 4305}};
    for (const auto &c : cases) {
        Dval result;
        EXPECT_EQ(run("deep", c.function, {}, &result), 0) << c.function;
        std::vector<int> msgs = drain_messages();
        EXPECT_EQ(count_of(msgs, c.msgno), 1) << c.function;
        /* outer -> inner or missing: the failing call instruction and outer's call. */
        EXPECT_EQ(count_of(msgs, 4301), c.msgno == 4304 ? 2 : 1) << c.function;
    }
}

TEST_F(InterpTest, runaway_recursion_fails_the_call_instead_of_the_process)
{
    load(DEEP);
    EXPECT_EQ(run_int("down", "down", {2000}), 7);
    Dval result;
    EXPECT_EQ(run("down", "down", {100000000}, &result), 0);
    std::vector<int> msgs = drain_messages();
    ASSERT_FALSE(msgs.empty());
    /* The refusal comes first, then a bounded report of the thousands of levels it
     * ended: the first and last five abort lines and one that counts the rest. */
    EXPECT_EQ(msgs.front(), 4301);
    EXPECT_EQ(count_of(msgs, 4301), 1 + 5 + 1 + 5);
    EXPECT_EQ(run_int("down", "down", {10}), 7);
}

TEST_F(InterpTest, tracked_references_of_a_callee_end_with_its_frame)
{
    load(TRACKED);
    const int32_t ints[] = {5, 6, 0};
    int32_t one = 0;
    ASSERT_EQ(Interp_execv(ctx, BT_INTEGER, &one, "tracked", "keep_ref", BT_ARRAY, BT_INTEGER, ints, BT_VOID), 1);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(exec_ptrs_count(), 0);
}

TEST_F(InterpTest, string_results_are_moved_or_copied_into_the_callers_context)
{
    load(STRINGS);
    Dval result;
    ACCARGS *args = Interp_makeargs(ctx);
    ASSERT_EQ(Interp_exec(ctx, oset, OBJID_BAD, "text", "constant", args, 0, &result), 1);
    EXPECT_STREQ(Dstr_dval2str(&result), "hello");
    EXPECT_EQ(Dval_get_utlval(&result), ctx);

    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(Interp_exec(ctx, oset, OBJID_BAD, "text", "own", args, 0, &result), 1);
        EXPECT_STREQ(Dstr_dval2str(&result), "local") << round;
        EXPECT_EQ(Dval_get_utlval(&result), ctx);
    }

    ASSERT_EQ(Interp_strarg(args, "mine"), 1);
    ASSERT_EQ(Interp_exec(ctx, oset, OBJID_BAD, "text", "echo", args, 0, &result), 1);
    EXPECT_STREQ(Dstr_dval2str(&result), "mine");
    EXPECT_NE(Dval_get_ptr(&result), Dval_get_ptr(&args->args[0]));
    EXPECT_EQ(Dval_get_utlval(&result), ctx);
    EXPECT_STREQ(Dstr_dval2str(&args->args[0]), "mine");
    Interp_freeargs(args);
}

/* A formal handed back to a DIzidu caller: the argument's own copy gives up its body (it
 * is dropped right after), a reference argument's variable is copied and stays. */
constexpr const char *PASSED = R"(
.module passed
.func public echo(s : string) : string
    fret %s
.end
.func public by_value(s : string) : string
    push %s
    fcall:1 echo
    concat %s
    fret stk
.end
.func public by_reference(s : string) : string
.local t : string = "kept"
    ipush %t
    fcall:1 echo
    concat %t
    concat %s
    fret stk
.end
)";

TEST_F(InterpTest, a_returned_formal_leaves_the_callers_variables_as_they_were)
{
    load(PASSED);
    const struct {
        const char *function, *arg, *expected;
    } cases[] = {{"by_value", "ab", "abab"}, {"by_reference", "!", "keptkept!"}, {"echo", "c", "c"}};
    for (const auto &c : cases) {
        ACCARGS *args = Interp_makeargs(ctx);
        ASSERT_EQ(Interp_strarg(args, c.arg), 1);
        Dval result;
        ASSERT_EQ(Interp_exec(ctx, oset, OBJID_BAD, "passed", c.function, args, 0, &result), 1) << c.function;
        EXPECT_STREQ(Dstr_dval2str(&result), c.expected) << c.function;
        EXPECT_STREQ(Dstr_dval2str(&args->args[0]), c.arg) << c.function;
        Interp_freeargs(args);
    }
}

TEST_F(InterpTest, call_from_c_reports_a_changed_argument_and_still_succeeds)
{
    load(FRAMES);
    ::testing::internal::CaptureStderr();
    int32_t value = run_int("frames", "clobber", {1});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(value, 5);
    EXPECT_NE(err.find("Error -- argument 1 has been modified\n"), std::string::npos);
    EXPECT_NE(err.find("DVAL dump (before - after):\n"), std::string::npos);
    EXPECT_NE(err.find("ptrval: 1 63\n"), std::string::npos);
}

TEST_F(InterpTest, module_function_names_of_an_instruction_index)
{
    load(CALC);
    Link link = {};
    link.linktype = LT_FUNC;
    link.objid = -1;
    link.seginx = -1;
    ASSERT_EQ(Exec_flink(oset, OBJID_BAD, &link, "calc", "fib"), 1);
    MTXID work = MTX_OPEN();
    XCON *root = Exec_crexcon(work, link.objid, Xstk_create(work));
    const char *mname = nullptr;
    const char *fname = nullptr;
    ASSERT_EQ(Exec_get_module_function(root, link.seginx, &mname, &fname), 1);
    EXPECT_STREQ(mname, "calc");
    EXPECT_STREQ(fname, "fib");
    Mtx_close(work);
}

/* A recursion whose levels hold no value-stack cells: only the loop's own limit on
 * nested calls stops it. */
constexpr const char *SPIN = R"(
.module spin
.func public forever() : integer
    fcall forever
    fret stk
.end
)";

TEST_F(InterpTest, a_recursion_holding_no_cells_fails_at_the_nesting_limit)
{
    load(SPIN);
    load(DEEP);
    for (int round = 0; round < 2; round++) {
        Dval result;
        EXPECT_EQ(run("spin", "forever", {}, &result), 0) << round;
        std::vector<int> msgs = drain_messages();
        ASSERT_FALSE(msgs.empty()) << round;
        EXPECT_EQ(msgs.front(), 4301) << round;
        EXPECT_EQ(count_of(msgs, 4301), 1 + 5 + 1 + 5) << round;
        /* Every level was given up: deep calls run again afterwards. */
        EXPECT_EQ(run_int("down", "down", {15000}), 7) << round;
    }
}

/* Instruction hooks changed while calls are active. The after hook of a call comes
 * when the call has returned (or failed), in its caller, with the call instruction: it
 * must follow that caller's last before hook. */
struct HookLog {
    std::map<const XCON *, const Inst *> last_before;
    int befores = 0, frets = 0, afters = 0, mismatched = 0;
    int switch_at = 0;              /* the before hook that changes the hooks, 0: none */
    const ExecInstHooks *to = nullptr; /* what it installs */
};
HookLog hook_log;

void log_before(XCON *xcon)
{
    HookLog &h = hook_log;
    h.last_before[xcon] = xcon->pc;
    h.befores++;
    if (xcon->pc->opcode == OP_FRET)
        h.frets++;
    if (h.befores == h.switch_at)
        Exec_set_inst_hooks(h.to);
}

void log_after(XCON *xcon, const Inst *inst)
{
    HookLog &h = hook_log;
    h.afters++;
    auto it = h.last_before.find(xcon);
    if (it == h.last_before.end() || it->second != inst)
        h.mismatched++;
}

TEST_F(InterpTest, instruction_hooks_switched_during_a_recursion_see_every_call_complete_in_its_caller)
{
    load(CALC);
    load(DEEP);
    const ExecInstHooks before_only = {log_before, nullptr};
    const ExecInstHooks both = {log_before, log_after};
    struct Case {
        const char *name;
        const ExecInstHooks *from;
        int switch_at;
        const ExecInstHooks *to;
    } const cases[] = {
        {"both throughout", &both, 0, nullptr},
        {"after hook added early", &before_only, 40, &both},
        {"after hook added deep", &before_only, 700, &both},
        {"hooks removed deep", &both, 700, nullptr},
    };
    for (const Case &c : cases) {
        hook_log = HookLog{};
        hook_log.switch_at = c.switch_at;
        hook_log.to = c.to;
        Exec_set_inst_hooks(c.from);
        int32_t fib = run_int("calc", "fib", {12});
        Exec_set_inst_hooks(nullptr);
        EXPECT_EQ(fib, 144) << c.name;
        EXPECT_EQ(hook_log.mismatched, 0) << c.name;
        if (c.to == nullptr && c.switch_at == 0) /* each instruction but FRET completes once */
            EXPECT_EQ(hook_log.afters, hook_log.befores - hook_log.frets) << c.name;
        else
            EXPECT_GT(hook_log.afters, 0) << c.name;
    }

    /* A failure that ends many calls: each caller's after hook sees its call
     * instruction, and the report is the same as without hooks. */
    hook_log = HookLog{};
    Exec_set_inst_hooks(&both);
    Dval result;
    EXPECT_EQ(run("down", "down", {100000000}, &result), 0);
    Exec_set_inst_hooks(nullptr);
    std::vector<int> msgs = drain_messages();
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.front(), 4301);
    EXPECT_EQ(count_of(msgs, 4301), 1 + 5 + 1 + 5);
    EXPECT_EQ(hook_log.mismatched, 0);
    EXPECT_EQ(hook_log.afters, hook_log.befores - hook_log.frets);
}

/* Code that runs off the end of its module right after an instruction the loop takes
 * on its short paths (a push, a push run, a plain return) fails as every other pc
 * outside the code does, with the same report whether or not instruction hooks have
 * the loop take each instruction one by one. */
TEST_F(InterpTest, running_off_the_code_after_a_short_path_or_a_plain_return_fails_alike_with_or_without_hooks)
{
    load(R"(
.module offpush
.func public f() : integer
    push #1
.end
)");
    load(R"(
.module offrun
.func public f(n : integer) : integer
    push %n
    sub #1
.end
)");
    load(R"(
.module offret
.func public id(x : integer) : integer
    fret %x
.end
.func public g() : integer
    fcall f
    fret stk
.end
.func public f() : integer
    push #3
    fcall id
.end
)");
    /* The assembler ends each function with a FRET: the code is cut before the last. */
    for (const char *module : {"offpush", "offrun", "offret"}) {
        OBJID objid = Omgr_getobjid(oset, module);
        Oseg *code = Omgr_lockseg(oset, objid, OSID_INST);
        ASSERT_NE(code, nullptr);
        ASSERT_EQ(static_cast<const Inst *>(code->data)[code->numused - 1].opcode, OP_FRET) << module;
        code->numused--;
        Omgr_unlseg(oset, objid, OSID_INST);
    }
    struct {
        const char *module, *function;
        int lines; /* abort lines: the calls the failure ends */
    } const cases[] = {{"offpush", "f", 1}, {"offrun", "f", 1}, {"offret", "f", 1}, {"offret", "g", 2}};
    const ExecInstHooks noop = {[](XCON *) {}, [](XCON *, const Inst *) {}};
    for (const auto &c : cases) {
        std::vector<int> reports[2];
        for (int hooked = 0; hooked < 2; hooked++) {
            Exec_set_inst_hooks(hooked ? &noop : nullptr);
            Dval result;
            EXPECT_EQ(run(c.module, c.function, {4}, &result), 0) << c.module << "." << c.function;
            Exec_set_inst_hooks(nullptr);
            reports[hooked] = drain_messages();
        }
        /* The failure itself, then one abort line per call it ended. */
        EXPECT_EQ(count_of(reports[0], 4301), 1 + c.lines) << c.module << "." << c.function;
        EXPECT_EQ(reports[0].size(), static_cast<size_t>(1 + c.lines)) << c.module << "." << c.function;
        EXPECT_EQ(reports[0], reports[1]) << c.module << "." << c.function;
    }
}

} // namespace
