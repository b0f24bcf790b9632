/*
 * exec_test.cpp - the instruction loop, operand decoding and the data instructions.
 *
 * Modules are written in assembly and turned into a library with the assembler
 * (platform/asm); a function runs in a context made here on its own code segment, so
 * the loop and the handlers are tested without the calls layer. The tests that need
 * calls between functions go through Interp_exec.
 */
#include <glob.h>
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <signal.h>
#include <sys/time.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "acc.obj/omgr.h"
#include "acc.obj/xstk.h"
#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acc/exec.h"
#include "acc/exec_ptrs.h"
#include "acc/interp.h"
#include "acc/tabl.h"
#include "acc/xcon.h"
#include "acc/call.h"
#include "acc/ccall.h"
#include "asm.h"
#include "emi/estk.h"
#include "util/mtx.h"

namespace {

struct Entry {
    int msgno;
    int sev;
    std::string text;
};

/* Every entry of the error stack, the newest first; the stack is left empty. */
std::vector<Entry> drain()
{
    std::vector<Entry> out;
    while (!estk_empty(0)) {
        out.push_back({estk_top(0), estk_topsev(0), estk_gettop(0)});
        estk_pop(0);
    }
    return out;
}

int count_of(const std::vector<Entry> &entries, int msgno, int sev)
{
    int n = 0;
    for (const Entry &e : entries)
        n += e.msgno == msgno && e.sev == sev;
    return n;
}

Dval int_cell(int32_t v)
{
    Dval c;
    Dval_fill(&c, BT_INTEGER, DVF_INIT, MTXID_BAD, v);
    return c;
}

uint32_t float_bits(float f)
{
    uint32_t w;
    memcpy(&w, &f, sizeof w);
    return w;
}

class ExecTest : public ::testing::Test {
  protected:
    MTXID ctx = MTXID_BAD;
    Oset *oset = nullptr;
    Xstk *xstk = nullptr;
    XCON *root = nullptr;
    XCON x{};                /* the context of the function run() runs */
    std::string path;
    std::string stem; /* of the libraries of this process and its death tests' children */
    std::vector<MTXID> opened; /* call contexts to close */

    void SetUp() override
    {
        estk_clear(0);
        /* A death test's child (a new run of this program, which inherits the
         * variable) names its library after the process that removes it. */
        if (getenv("QVD_EXEC_TEST_OWNER") == nullptr)
            setenv("QVD_EXEC_TEST_OWNER", std::to_string(getpid()).c_str(), 1);
        stem = ::testing::TempDir() + "exec_test_" + getenv("QVD_EXEC_TEST_OWNER");
        std::string self = std::to_string(getpid());
        path = stem + (self == getenv("QVD_EXEC_TEST_OWNER") ? "" : "_" + self) + ".ao";
        ctx = Mtx_open(__FILE__, __LINE__);
        ASSERT_NE(ctx, MTXID_BAD);
    }

    void TearDown() override
    {
        drain();
        exec_forget_objset();
        for (MTXID id : opened)
            if (Mtx_is_open(id))
                Mtx_close(id);
        Mtx_close(ctx);
        if (!path.empty())
            unlink(path.c_str());
        glob_t g{};
        if (glob((stem + "_*.ao").c_str(), 0, nullptr, &g) == 0)
            for (size_t i = 0; i < g.gl_pathc; ++i)
                unlink(g.gl_pathv[i]);
        globfree(&g);
    }

    /* Assembles the text and loads it as the engine's object set. */
    void load(const std::string &text)
    {
        AsmResult res{};
        ASSERT_EQ(Asm_assemble_text("exec.as", text.c_str(), nullptr, path.c_str(), stderr, &res), 1);
        oset = Omgr_creset(ctx);
        ASSERT_NE(oset, nullptr);
        ASSERT_EQ(Omgr_addlib(oset, path.c_str()), 1);
        exec_forget_objset(); /* a test may load twice */
        Exec_setobjset(oset);
        xstk = Xstk_create(ctx);
        ASSERT_NE(xstk, nullptr);
    }

    OBJID objid(const char *mod) { return Omgr_getobjid(oset, mod); }

    /* The first instruction of mod:fn, its code segment locked for the test. */
    Inst *entry(const char *mod, const char *fn, Oseg **code)
    {
        OBJID id = objid(mod);
        Oseg *fsyms = Omgr_lockseg(oset, id, OSID_FSYM);
        Oseg *strs = Omgr_lockseg(oset, id, OSID_STR);
        Fsym *f = Fsym_lookup(fsyms, strs, fn, 1);
        EXPECT_NE(f, nullptr) << fn;
        int32_t inx = f != nullptr ? f->instinx : 0;
        Omgr_unlseg(oset, id, OSID_STR);
        Omgr_unlseg(oset, id, OSID_FSYM);
        *code = Omgr_lockseg(oset, id, OSID_INST);
        return static_cast<Inst *>((*code)->data) + (inx & 0xffff);
    }

    /* Runs mod:fn on args in a callee-like context of its own: the loop's answer. */
    int run(const char *mod, const char *fn, const std::vector<Dval> &args = {})
    {
        if (root == nullptr)
            root = Exec_crexcon(ctx, objid(mod), xstk);
        Oseg *code = nullptr;
        Inst *pc = entry(mod, fn, &code);
        for (const Dval &a : args)
            Xstk_push(xstk, &a, 1);
        x = XCON{oset, objid(mod), xstk, Xstk_makefp(xstk), code, pc, MTXID_BAD, root, XCON_SIGNATURE};
        int ok = exec_dispatch(&x);
        if (x.mtxid != MTXID_BAD)
            opened.push_back(x.mtxid);
        return ok;
    }

    /* The value of the FRET the loop stopped on. */
    Dval result()
    {
        EXPECT_EQ(x.pc->opcode, OP_FRET);
        Dval_tmpclear();
        OPDESC od;
        EXPECT_EQ(exec_get_instop(&od, &x, x.pc, 0, 0), 1);
        return *od.dval;
    }

    int32_t own_cells() { return Xstk_size(xstk) - (x.stkbase & 0xffff); }

    int32_t dataloc(const char *mod, const char *name)
    {
        OBJID id = objid(mod);
        Oseg *dsyms = Omgr_lockseg(oset, id, OSID_DSYM);
        Oseg *strs = Omgr_lockseg(oset, id, OSID_STR);
        Dsym *d = Dsym_lookup(dsyms, strs, name);
        EXPECT_NE(d, nullptr) << name;
        int32_t loc = d != nullptr ? Dsym_get_dataloc(d) : 0;
        Omgr_unlseg(oset, id, OSID_STR);
        Omgr_unlseg(oset, id, OSID_DSYM);
        return loc;
    }

    Dval *data(const char *mod, const char *name)
    {
        OBJID id = objid(mod);
        Oseg *dsyms = Omgr_lockseg(oset, id, OSID_DSYM);
        Oseg *strs = Omgr_lockseg(oset, id, OSID_STR);
        Dsym *d = Dsym_lookup(dsyms, strs, name);
        EXPECT_NE(d, nullptr) << name;
        int32_t loc = d != nullptr ? Dsym_get_dataloc(d) : 0;
        Omgr_unlseg(oset, id, OSID_STR);
        Omgr_unlseg(oset, id, OSID_DSYM);
        return static_cast<Dval *>(Omgr_inx2ptr(oset, id, loc));
    }
};

/* ---- integer and float arithmetic ------------------------------------------------- */

struct IntCase {
    const char *op; /* with its oparg */
    int32_t left, right, expected;
};

TEST_F(ExecTest, integer_operators_follow_twos_complement_rules)
{
    const IntCase cases[] = {
        {"add", 2, 3, 5},
        {"add", INT_MAX, 1, INT_MIN},
        {"sub", 7, 2, 5},
        {"sub:1", 7, 2, -5},
        {"mul", -4, 6, -24},
        {"mul", 65536, 65536, 0},
        {"div", -7, 2, -3},
        {"div:1", 2, 8, 4},
        {"div", INT_MIN, -1, INT_MIN},
        {"mod", -7, 2, -1},
        {"mod", 7, -2, 1},
        {"mod:1", 3, 10, 1},
        {"mod", INT_MIN, -1, 0},
        {"and", 0x0ff0, 0x00ff, 0x00f0},
        {"or", 0x0f00, 0x00f0, 0x0ff0},
        {"xor", -1, 0x0f, -16},
    };
    std::string text = ".module m\n";
    int n = 0;
    for (const IntCase &c : cases)
        text += ".func f" + std::to_string(n++) + "() : integer\n push #" + std::to_string(c.left) + "\n " + c.op +
                " #" + std::to_string(c.right) + "\n fret stk\n.end\n";
    load(text);
    n = 0;
    for (const IntCase &c : cases) {
        std::string fn = "f" + std::to_string(n++);
        ASSERT_EQ(run("m", fn.c_str()), 1) << c.op << " " << c.left << " " << c.right;
        Dval r = result();
        EXPECT_EQ(Dval_get_basetype(&r), BT_INTEGER);
        EXPECT_EQ(Dval_get_ival(&r), c.expected) << c.op << " " << c.left << " " << c.right;
        EXPECT_EQ(own_cells(), 1) << c.op;
    }
}

TEST_F(ExecTest, integer_operators_give_the_same_results_on_locals_and_stack_operands)
{
    /* The short paths read frame slots and the top in place: the same cases as above,
     * with the right operand a local and then the popped top. */
    const IntCase cases[] = {
        {"add", INT_MAX, 1, INT_MIN}, {"sub:1", 7, 2, -5},          {"mul", 65536, 65536, 0},
        {"div", -7, 2, -3},           {"div", INT_MIN, -1, INT_MIN}, {"mod:1", 3, 10, 1},
        {"mod", INT_MIN, -1, 0},      {"xor", -1, 0x0f, -16},
    };
    std::string text = ".module m\n";
    int n = 0;
    for (const IntCase &c : cases) {
        std::string locals = ".local a : integer = " + std::to_string(c.left) + "\n.local b : integer = " +
                             std::to_string(c.right) + "\n";
        text += ".func l" + std::to_string(n) + "() : integer\n" + locals + " push %a\n " + c.op +
                " %b\n fret stk\n.end\n";
        text += ".func s" + std::to_string(n) + "() : integer\n" + locals + " push %a\n push %b\n " + c.op +
                " stk\n fret stk\n.end\n";
        n++;
    }
    text += ".func zero() : integer\n.local a : integer = 5\n.local b : integer = 0\n push %a\n push %b\n"
            " div stk\n fret stk\n.end\n";
    load(text);
    n = 0;
    for (const IntCase &c : cases) {
        for (const char *form : {"l", "s"}) {
            std::string fn = form + std::to_string(n);
            ASSERT_EQ(run("m", fn.c_str()), 1) << fn << " " << c.op;
            Dval r = result();
            EXPECT_EQ(Dval_get_basetype(&r), BT_INTEGER) << fn;
            EXPECT_EQ(Dval_get_ival(&r), c.expected) << fn << " " << c.op << " " << c.left << " " << c.right;
        }
        n++;
    }
    /* A divisor of 0 on the stack still fails the instruction with its message. */
    EXPECT_EQ(run("m", "zero"), 0);
    auto entries = drain();
    EXPECT_EQ(count_of(entries, EXEC_MSG_BADINST, EMI_WARNING), 1);
    Xstk_truncate(xstk, XSTKPTR_BASE);
}

TEST_F(ExecTest, division_faults_fail_the_instruction_not_the_process)
{
    load(".module m\n"
         ".func div0() : integer\n push #5\n div #0\n fret stk\n.end\n"
         ".func mod0() : integer\n push #5\n mod #0\n fret stk\n.end\n"
         ".func fmod() : float\n push #5.0\n mod #2.0\n fret stk\n.end\n");
    for (const char *fn : {"div0", "mod0", "fmod"}) {
        EXPECT_EQ(run("m", fn), 0) << fn;
        auto entries = drain();
        EXPECT_EQ(count_of(entries, EXEC_MSG_BADINST, EMI_WARNING), 1) << fn;
        EXPECT_EQ(count_of(entries, 4301, EMI_MESSAGE), 1) << fn; /* the abort line */
        Xstk_truncate(xstk, XSTKPTR_BASE);
    }
}

TEST_F(ExecTest, float_operators_work_in_single_precision)
{
    load(".module m\n"
         ".func add() : float\n push #1.5\n add #2.25\n fret stk\n.end\n"
         ".func sub() : float\n push #1.0\n sub:1 #0.25\n fret stk\n.end\n"
         ".func div() : float\n push #1.0\n div #0.0\n fret stk\n.end\n"
         ".func neg() : float\n negate #0.0\n fret stk\n.end\n"
         ".func dec() : float\n.local v : float = 1.5\n dec:2 %v\n fret stk\n.end\n"
         ".func tan() : float\n float:98 #0.5\n fret stk\n.end\n"
         ".func lg() : float\n float:102 #-1.0\n fret stk\n.end\n");
    struct {
        const char *fn;
        float expected;
    } cases[] = {{"add", 3.75f}, {"sub", -0.75f}, {"div", INFINITY}, {"dec", -0.5f},
                 {"tan", static_cast<float>(sin(0.5) / cos(0.5))}};
    for (const auto &c : cases) {
        ASSERT_EQ(run("m", c.fn), 1) << c.fn;
        Dval r = result();
        EXPECT_EQ(Dval_get_basetype(&r), BT_FLOAT);
        EXPECT_EQ(Dval_get_uval(&r), float_bits(c.expected)) << c.fn;
    }
    ASSERT_EQ(run("m", "neg"), 1);
    Dval r = result();
    EXPECT_EQ(Dval_get_uval(&r), 0x80000000u); /* -0.0: the sign flipped */
    ASSERT_EQ(run("m", "lg"), 1);
    r = result();
    EXPECT_TRUE(isnan(Dval_get_fval(&r)));
}

TEST_F(ExecTest, npadd_keeps_left_and_pushes_the_sum_above_it)
{
    load(".module m\n.func f() : integer\n push #4\n push #3\n npadd stk\n fret stk\n.end\n");
    ASSERT_EQ(run("m", "f"), 1);
    ASSERT_EQ(own_cells(), 2);
    EXPECT_EQ(Dval_get_ival(Xstk_getdval(xstk, 0)), 7);
    EXPECT_EQ(Dval_get_ival(Xstk_getdval(xstk, 1)), 4);
}

TEST_F(ExecTest, step_operators_update_the_variable_and_push_as_told)
{
    load(".module m\n"
         ".func inc() : integer\n.local v : integer = 5\n inc:1 %v\n fret %v\n.end\n"
         ".func pinc() : integer\n.local v : integer = 5\n pinc:3 %v\n fret %v\n.end\n"
         ".func cmpl() : integer\n cmpl #0\n fret stk\n.end\n");
    ASSERT_EQ(run("m", "inc"), 1);
    EXPECT_EQ(Dval_get_ival(Xstk_getdval(xstk, 0)), 6); /* pushed */
    EXPECT_EQ(Dval_get_ival(Xstk_getdval(xstk, 1)), 6); /* the variable */
    EXPECT_EQ(own_cells(), 2);
    Xstk_truncate(xstk, XSTKPTR_BASE);
    ASSERT_EQ(run("m", "pinc"), 1);
    EXPECT_EQ(own_cells(), 1);
    Dval r = result();
    EXPECT_EQ(Dval_get_ival(&r), 8);
    ASSERT_EQ(run("m", "cmpl"), 1);
    r = result();
    EXPECT_EQ(Dval_get_ival(&r), -1);
}

/* ---- comparisons and jumps -------------------------------------------------------- */

TEST_F(ExecTest, comparisons_answer_by_the_generic_compare)
{
    struct {
        const char *op, *left, *right;
        bool expected;
    } cases[] = {
        {"less", "1", "2", true},   {"less:1", "1", "2", false}, {"gtr", "3", "2", true},
        {"leq", "2", "2", true},    {"geq", "1", "2", false},    {"equal", "2", "2", true},
        {"neq", "2", "2", false},   {"less", "1.5", "2.5", true}, {"geq:1", "1.5", "2.5", true},
        {"equal", "true", "false", false}, {"neq", "true", "false", true},
    };
    std::string text = ".module m\n";
    int n = 0;
    for (const auto &c : cases)
        text += ".func f" + std::to_string(n++) + "() : boolean\n push #" + c.left + "\n " + c.op + " #" +
                c.right + "\n fret stk\n.end\n";
    text += ".func strs() : boolean\n.local a : string = \"abc\"\n.local b : string = \"abd\"\n"
            " push %a\n less %b\n fret stk\n.end\n";
    load(text);
    n = 0;
    for (const auto &c : cases) {
        std::string fn = "f" + std::to_string(n++);
        ASSERT_EQ(run("m", fn.c_str()), 1) << c.op;
        Dval r = result();
        EXPECT_EQ(Dval_get_basetype(&r), BT_BOOLEAN);
        EXPECT_EQ(Dval_get_ival(&r), c.expected ? 1 : 0) << c.op << " " << c.left << " " << c.right;
    }
    ASSERT_EQ(run("m", "strs"), 1);
    Dval r = result();
    EXPECT_EQ(Dval_get_ival(&r), 1);
}

TEST_F(ExecTest, every_jump_condition_decides_and_pops_as_its_row_says)
{
    struct {
        int cond;
        const char *pushes; /* pushed in order, the last on top */
        bool jumps;
        int left; /* cells left on the stack at the FRET */
    } cases[] = {
        {0, "", true, 0},
        {1, "true", true, 0},
        {1, "false", false, 0},
        {2, "false", true, 0},
        {2, "true", false, 0},
        {3, "true", true, 1},
        {3, "false", false, 0},
        {4, "false", true, 1},
        {4, "true", false, 0},
        {5, "7 7", true, 1},
        {5, "7 8", false, 1},
        {7, "7 8", true, 1},
        {7, "7 7", false, 1},
        {6, "3 1 1", true, 3},    /* limit 3, step 1, counter 1: counter <= limit */
        {6, "3 1 4", false, 3},   /* past the limit */
        {6, "1 -1 3", true, 3},   /* counting down, counter >= limit */
        {6, "1 -1 0", false, 3},
        {6, "1 0 2", true, 3},    /* a step of 0 counts as negative */
        {6, "1 0 0", false, 3},
        {6, "2.0 0.5 1.5", true, 3},
        {6, "2.0 0.5 2.5", false, 3},
    };
    std::string text = ".module m\n";
    int n = 0;
    for (const auto &c : cases) {
        text += ".func f" + std::to_string(n++) + "() : integer\n";
        std::string p = c.pushes;
        for (size_t at = 0; at < p.size();) {
            size_t end = p.find(' ', at);
            if (end == std::string::npos)
                end = p.size();
            text += " push #" + p.substr(at, end - at) + "\n";
            at = end + 1;
        }
        text += " jump:" + std::to_string(c.cond) + " taken\n fret #1\ntaken:\n fret #2\n.end\n";
    }
    load(text);
    n = 0;
    for (const auto &c : cases) {
        std::string fn = "f" + std::to_string(n++);
        ASSERT_EQ(run("m", fn.c_str()), 1) << "condition " << c.cond << " on " << c.pushes;
        Dval r = result();
        EXPECT_EQ(Dval_get_ival(&r), c.jumps ? 2 : 1) << "condition " << c.cond << " on " << c.pushes;
        EXPECT_EQ(own_cells(), c.left) << "condition " << c.cond << " on " << c.pushes;
        Xstk_truncate(xstk, XSTKPTR_BASE);
    }
}

TEST_F(ExecTest, a_backward_jump_runs_a_counted_loop)
{
    load(".module m\n.func f() : integer\n.local sum : integer = 0\n.local i : integer = 1\n"
         "again:\n push %sum\n add %i\n passign %sum\n pinc:1 %i\n push %i\n leq #10\n"
         " jump:1 again\n fret %sum\n.end\n");
    ASSERT_EQ(run("m", "f"), 1);
    Dval r = result();
    EXPECT_EQ(Dval_get_ival(&r), 55);
}

/* ---- stack, assignment and conversion ------------------------------------------- */

TEST_F(ExecTest, pop_and_spush_change_the_stack_by_their_counts)
{
    load(".module m\n"
         ".func pop0() : void\n push #1\n push #2\n pop:0\n fret\n.end\n"
         ".func spush3() : void\n spush #3\n fret\n.end\n"
         ".func spush0() : void\n spush #0\n fret\n.end\n");
    ASSERT_EQ(run("m", "pop0"), 1);
    EXPECT_EQ(own_cells(), 1);
    EXPECT_EQ(Dval_get_ival(Xstk_gettos_dval(xstk)), 1);
    Xstk_truncate(xstk, XSTKPTR_BASE);
    ASSERT_EQ(run("m", "spush3"), 1);
    ASSERT_EQ(own_cells(), 3);
    for (int k = 0; k < 3; ++k) {
        Dval *c = Xstk_getdval(xstk, k);
        EXPECT_EQ(Dval_get_basetype(c), BT_VOID);
        EXPECT_FALSE(Dval_is_init(c));
    }
    Xstk_truncate(xstk, XSTKPTR_BASE);
    ASSERT_EQ(run("m", "spush0"), 1);
    EXPECT_EQ(own_cells(), 0);
}

TEST_F(ExecTest, ipush_pushes_scalars_by_value_and_bodies_by_reference)
{
    load(".module m\n"
         ".func byval() : integer\n.local v : integer = 5\n ipush %v\n pinc:1 %v\n fret stk\n.end\n");
    ASSERT_EQ(run("m", "byval"), 1);
    Dval r = result();
    EXPECT_EQ(Dval_get_ival(&r), 5);
}

TEST_F(ExecTest, ipush_of_a_string_variable_lets_an_assignment_reach_it)
{
    load(".module m\n.data s : string = \"old\"\n.data t : string = \"new\"\n"
         ".func f() : void\n ipush @s\n push @t\n passign stk(1)\n fret\n.end\n");
    ASSERT_EQ(run("m", "f"), 1);
    Dval *s = data("m", "s");
    ASSERT_TRUE(Dval_is_init(s));
    EXPECT_STREQ(Dstr_dval2str(s), "new");
    /* the reference is still on the stack: a segment reference to the variable */
    Dval *ref = Xstk_gettos_dval(xstk);
    EXPECT_EQ(Dval_get_basetype(ref), BT_PTR);
    EXPECT_TRUE(Dval_is_sinx(ref));
}

TEST_F(ExecTest, ipush_accepts_uninitialised_operands_and_ppush_refuses_them)
{
    load(".module m\n.data u : integer\n"
         ".func ip() : void\n ipush @u\n fret\n.end\n"
         ".func pp() : void\n ppush @u\n fret\n.end\n"
         ".func init() : boolean\n init @u\n fret stk\n.end\n");
    EXPECT_EQ(run("m", "ip"), 1);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(run("m", "pp"), 0);
    EXPECT_EQ(count_of(drain(), 4300, EMI_WARNING), 1);
    ASSERT_EQ(run("m", "init"), 1);
    Dval r = result();
    EXPECT_EQ(Dval_get_basetype(&r), BT_BOOLEAN);
    EXPECT_EQ(Dval_get_ival(&r), 0);
    EXPECT_TRUE(drain().empty());
}

TEST_F(ExecTest, assignment_checks_types_unless_the_target_is_generic)
{
    load(".module m\n.data g : generic\n.data s : string = \"x\"\n"
         ".func gen() : void\n push #7\n passign @g\n fret\n.end\n"
         ".func bad() : void\n push #7\n passign @s\n fret\n.end\n");
    ASSERT_EQ(run("m", "gen"), 1);
    Dval *g = data("m", "g");
    EXPECT_TRUE(Dval_is_generic(g));
    EXPECT_EQ(Dval_get_gnrcbt(g), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(g), 7);
    EXPECT_EQ(own_cells(), 0);
    EXPECT_EQ(run("m", "bad"), 0);
    EXPECT_EQ(count_of(drain(), 4309, EMI_WARNING), 1);
    EXPECT_STREQ(Dstr_dval2str(data("m", "s")), "x");
    EXPECT_EQ(own_cells(), 1); /* nothing assigned, nothing popped */
}

TEST_F(ExecTest, passign_moves_a_temporary_and_assign_copies_it)
{
    load(".module m\n.data a : string\n.data b : string\n.data k : string = \"text\"\n"
         ".func mv() : void\n push @k\n passign @a\n fret\n.end\n"
         ".func cp() : void\n push @k\n assign @b\n fret\n.end\n");
    ASSERT_EQ(run("m", "cp"), 1);
    ASSERT_EQ(own_cells(), 1);
    Dval *top = Xstk_gettos_dval(xstk);
    Dval *b = data("m", "b");
    EXPECT_STREQ(Dstr_dval2str(b), "text");
    EXPECT_NE(Dval_get_ptr(b), Dval_get_ptr(top)); /* its own copy; top still holds the value */
    EXPECT_STREQ(Dstr_dval2str(top), "text");
    Xstk_truncate(xstk, XSTKPTR_BASE);

    /* PUSH makes a copy in the call's context; PASSIGN hands that body to the target. */
    Oseg *code = nullptr;
    Inst *pc = entry("m", "mv", &code);
    x = XCON{oset, objid("m"), xstk, Xstk_makefp(xstk), code, pc, MTXID_BAD, nullptr, XCON_SIGNATURE};
    ASSERT_EQ(exec_push(&x), 1);
    void *body = Dval_get_ptr(Xstk_gettos_dval(xstk));
    ASSERT_EQ(exec_assign(&x), 1);
    opened.push_back(x.mtxid);
    EXPECT_EQ(Dval_get_ptr(data("m", "a")), body);
    EXPECT_EQ(own_cells(), 0);
}

TEST_F(ExecTest, fpush_gives_the_call_its_own_copies_of_module_bodies)
{
    load(".module m\n.data s : string = \"konst\"\n.data a : array<integer>\n"
         ".func f() : void\n fpush:1 @s\n fret\n.end\n");
    Dval *s = data("m", "s");
    Dval *a = data("m", "a");
    /* Give the module array a body, as an assignment at run time would. */
    ASSERT_EQ(Dval_get_basetype(a), BT_ARRAY);
    ASSERT_EQ(Dary_initialize(a, 4), 1);
    Dval *e = Dary_index(a, 1, 1);
    ASSERT_NE(e, nullptr);
    Dval one = int_cell(42);
    Dutl_assign(e, &one, 1);
    const int32_t size = Dary_size(a);
    ASSERT_EQ(run("m", "f"), 1);
    ASSERT_EQ(own_cells(), 2);
    Dval *ps = Xstk_getdval(xstk, 1), *pa = Xstk_getdval(xstk, 0);
    EXPECT_NE(Dval_get_ptr(ps), Dval_get_ptr(s));
    EXPECT_NE(Dval_get_ptr(pa), Dval_get_ptr(a));
    EXPECT_EQ(Dval_get_utlval(ps), x.mtxid);
    EXPECT_EQ(Dval_get_utlval(pa), x.mtxid);
    /* Freeing the call's values leaves module data whole. */
    ASSERT_EQ(Exec_popargs(xstk, 2), 1);
    EXPECT_STREQ(Dstr_dval2str(s), "konst");
    EXPECT_EQ(Dary_size(a), size);
    EXPECT_EQ(Dval_get_ival(Dary_index(a, 1, 0)), 42);
}

TEST_F(ExecTest, lpush_takes_its_count_from_the_integer_on_top)
{
    load(".module m\n.data a : integer = 1\n.data b : integer = 2\n.data c : integer = 3\n"
         ".func two() : void\n push #2\n lpush @a\n fret\n.end\n"
         ".func none() : void\n push #0\n lpush @a\n fret\n.end\n"
         ".func past() : void\n push #1000\n lpush @b\n fret\n.end\n");
    ASSERT_EQ(run("m", "two"), 1);
    ASSERT_EQ(own_cells(), 2);
    EXPECT_EQ(Dval_get_ival(Xstk_getdval(xstk, 1)), 1);
    EXPECT_EQ(Dval_get_ival(Xstk_getdval(xstk, 0)), 2);
    Xstk_truncate(xstk, XSTKPTR_BASE);
    ASSERT_EQ(run("m", "none"), 1);
    EXPECT_EQ(own_cells(), 0);
    /* A run that would read past the module's data fails instead. */
    EXPECT_EQ(run("m", "past"), 0);
    EXPECT_EQ(count_of(drain(), EXEC_MSG_BADINST, EMI_WARNING), 1);
}

TEST_F(ExecTest, operand_types_the_compiler_guarantees_fail_the_instruction_in_damaged_code)
{
    /* Compiled code never has these; code from a damaged file may, and is stopped. */
    struct {
        const char *name, *body;
        bool fails; /* else still an assertion */
    } cases[] = {
        {"generic_add", " push @g\n add #1\n", true},
        {"mixed_add", " push #1\n add #1.0\n", true},
        {"mixed_less", " push #1\n less #1.0\n", true},
        {"not_of_integer", " not #1\n", true},
        {"negate_of_string", " negate @s\n", true},
        {"jump_on_integer", " push #1\n jump:1 end\nend:\n", true},
        {"jump_without_cells", " jump:5 end\nend:\n", true},
        {"lpush_of_float", " push #1.0\n lpush @g\n", false},
        {"float_method", " float:1 #1.0\n", false},
    };
    std::string text = ".module m\n.data g : generic = 1\n.data s : string = \"x\"\n";
    for (const auto &c : cases)
        text += std::string(".func ") + c.name + "() : void\n" + c.body + " fret\n.end\n";
    load(text);
    for (const auto &c : cases) {
        if (c.fails) {
            Xstk_truncate(xstk, XSTKPTR_BASE);
            EXPECT_EQ(run("m", c.name), 0) << c.name;
            EXPECT_EQ(count_of(drain(), EXEC_MSG_BADINST, EMI_WARNING), 1) << c.name;
        } else {
            GTEST_FLAG_SET(death_test_style, "threadsafe");
            EXPECT_DEATH(run("m", c.name), "Assertion failed") << c.name;
        }
    }
}

TEST_F(ExecTest, tcast_checks_the_type_and_keeps_the_generic_mark)
{
    load(".module m\n.data g : generic\n.data s : string = \"x\"\n"
         ".func ok() : void\n push @s\n passign @g\n push @g\n tcast type(string)\n fret\n.end\n"
         ".func no() : void\n push @s\n passign @g\n push @g\n tcast type(integer)\n fret\n.end\n");
    ASSERT_EQ(run("m", "ok"), 1);
    EXPECT_TRUE(Dval_is_generic(Xstk_gettos_dval(xstk)));
    Xstk_truncate(xstk, XSTKPTR_BASE);
    EXPECT_EQ(run("m", "no"), 0);
    EXPECT_EQ(count_of(drain(), 5001, EMI_WARNING), 1);
}

TEST_F(ExecTest, cast_converts_top_to_the_type_cell)
{
    struct {
        const char *push, *type;
        int bt;
        uint32_t word;
    } cases[] = {
        {"#3", "float", BT_FLOAT, float_bits(3.0f)},
        {"#2.75", "integer", BT_INTEGER, 2},
        {"#-2.75", "integer", BT_INTEGER, static_cast<uint32_t>(-2)},
        {"@hex", "integer", BT_INTEGER, 31},
        {"#5", "boolean", BT_BOOLEAN, 1},
        {"#time:77", "integer", BT_INTEGER, 77},
    };
    std::string text = ".module m\n.data hex : string = \"0x1f\"\n";
    int n = 0;
    for (const auto &c : cases)
        text += ".func f" + std::to_string(n++) + "() : void\n push " + c.push + "\n cast type(" + c.type +
                ")\n fret stk\n.end\n";
    text += ".func bad() : void\n push #1.5\n cast type(time)\n fret stk\n.end\n";
    load(text);
    n = 0;
    for (const auto &c : cases) {
        std::string fn = "f" + std::to_string(n++);
        ASSERT_EQ(run("m", fn.c_str()), 1) << c.push << " to " << c.type;
        ASSERT_EQ(own_cells(), 1);
        Dval *top = Xstk_gettos_dval(xstk);
        EXPECT_EQ(Dval_get_basetype(top), c.bt) << c.push << " to " << c.type;
        EXPECT_EQ(Dval_get_uval(top), c.word) << c.push << " to " << c.type;
        Xstk_truncate(xstk, XSTKPTR_BASE);
    }
    EXPECT_EQ(run("m", "bad"), 0);
    auto entries = drain();
    EXPECT_EQ(count_of(entries, 4901, EMI_WARNING), 1);
    EXPECT_EQ(count_of(entries, 4301, EMI_MESSAGE), 1);
}

TEST(ExecTable, every_opcode_has_a_handler_and_fret_ends_the_loop)
{
    for (int op = 0; op < 256; ++op) {
        if (op == OP_FRET)
            EXPECT_EQ(exec_handler(op), nullptr);
        else
            EXPECT_NE(exec_handler(op), nullptr) << op;
    }
    EXPECT_EQ(exec_handler(OP_FCALL), exec_fcall_no_check);
    EXPECT_EQ(exec_handler(OP_PCCALL), exec_ccall);
    EXPECT_EQ(exec_handler(OP_PPUSH), exec_ipush);
    EXPECT_EQ(exec_handler(OP_TCAST), exec_cast);
    EXPECT_EQ(exec_handler(OP_JUMP), exec_jump);
}

/* ---- operand decoding ------------------------------------------------------------ */

class DecodeTest : public ExecTest {
  protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        load(".module m\n.data c : {integer, string} = {5, \"m\"}\n.data t : table<integer, integer>\n.func f() : void\n fret\n.end\n");
        for (int32_t v : {10, 11, 12, 13})
            push(int_cell(v));
        x = XCON{oset, objid("m"), xstk, XSTKPTR_BAD, nullptr, nullptr, ctx, nullptr, XCON_SIGNATURE};
        root = Exec_crexcon(ctx, objid("m"), xstk); /* wires the stack into reference tracking */
    }
    void push(const Dval &c) { Xstk_push(xstk, &c, 1); }
    int decode(OPDESC &od, int type, int flags, int32_t operand, int pop, int write, int modearg = 0)
    {
        Dval_tmpclear();
        return exec_get_opdesc(&od, INST_MKADMODE(type, flags), modearg, operand, &x, XSTKPTR_BAD, pop, write);
    }
};

TEST_F(DecodeTest, stack_operands_copy_the_cell_and_pop_only_the_top)
{
    struct {
        int32_t operand;
        int pop;
        int32_t value, size_after;
    } cases[] = {{0, 1, 13, 3}, {0, 0, 13, 4}, {2, 1, 11, 4}, {-3, 1, 13, 4}};
    for (const auto &c : cases) {
        OPDESC od;
        ASSERT_EQ(decode(od, AMT_STACK, 0, c.operand, c.pop, 0), 1);
        EXPECT_EQ(od.loc, OL_STACK);
        EXPECT_EQ(Dval_get_ival(od.dval), c.value) << c.operand;
        EXPECT_EQ(Xstk_size(xstk), c.size_after) << c.operand;
        if (Xstk_size(xstk) < 4)
            push(int_cell(13));
    }
}

TEST_F(DecodeTest, frame_operands_count_from_the_base_or_the_top_in_a_root)
{
    OPDESC od;
    ASSERT_EQ(decode(od, AMT_FRAME, 0, 0, 1, 0), 1); /* root: FRM 0 is the top */
    EXPECT_EQ(Dval_get_ival(od.dval), 13);
    x.stkbase = XSTKPTR_BASE + 2; /* two arguments below */
    ASSERT_EQ(decode(od, AMT_FRAME, 0, -1, 1, 0), 1);
    EXPECT_EQ(Dval_get_ival(od.dval), 11);
    EXPECT_EQ(od.stkpos, XSTKPTR_BASE + 1);
}

TEST_F(DecodeTest, immediates_keep_the_operand_word)
{
    OPDESC od;
    ASSERT_EQ(decode(od, AMT_IMMEDIATE, 0, static_cast<int32_t>(float_bits(2.5f)), 1, 0, BT_FLOAT), 1);
    EXPECT_EQ(od.loc, OL_IMMEDIATE);
    EXPECT_EQ(Dval_get_fval(od.dval), 2.5f);
    ASSERT_EQ(decode(od, AMT_IMMEDIATE, 0, 0, 1, 0, BT_GENERIC), 1);
    EXPECT_TRUE(Dval_is_generic(od.dval));
    EXPECT_TRUE(Dval_is_init(od.dval));
    EXPECT_EQ(Dval_get_gnrcbt(od.dval), BT_VOID);
}

TEST_F(DecodeTest, references_on_the_stack_lead_back_to_their_target)
{
    OPDESC target;
    ASSERT_EQ(decode(target, AMT_STACK, 0, 2, 0, 0), 1); /* the cell holding 11 */
    ASSERT_EQ(exec_ppush(&x, &target, 0), 1);
    push(int_cell(99)); /* the reference is now one below the top */
    OPDESC od;
    ASSERT_EQ(decode(od, AMT_STACK, 0, 1, 0, 0), 1);
    EXPECT_EQ(od.loc, OL_STACK);
    EXPECT_EQ(od.stkpos, XSTKPTR_BASE + 1);
    EXPECT_EQ(Dval_get_ival(od.dval), 11);
    EXPECT_EQ(Exec_deref(&x, Xstk_getdval(xstk, 1)), Xstk_ptr2dval(xstk, XSTKPTR_BASE + 1, 0));
}

TEST_F(DecodeTest, an_invalidated_reference_fails_with_4308)
{
    Dval ref;
    Dval_fill(&ref, BT_PTR, DVF_INIT | DVF_ABSP, MTXID_BAD, 0);
    push(ref);
    OPDESC od;
    EXPECT_EQ(decode(od, AMT_STACK, 0, 0, 0, 0), 0);
    EXPECT_EQ(count_of(drain(), 4308, EMI_SERIOUS), 1);
    EXPECT_EQ(Exec_deref(&x, Xstk_gettos_dval(xstk)), nullptr);
}

TEST_F(DecodeTest, deref_answers_plain_and_generic_cells_themselves)
{
    Dval *plain = Xstk_gettos_dval(xstk);
    EXPECT_EQ(Exec_deref(&x, plain), plain);
    Dval g;
    Dval_fill(&g, BT_PTR, DVF_INIT | DVF_ABSP, MTXID_BAD, 0);
    Dval_set_generic(&g, 1);
    EXPECT_EQ(Exec_deref(&x, &g), &g);
}

TEST_F(DecodeTest, member_zero_of_a_composite_is_its_count_cell)
{
    int32_t c = dataloc("m", "c");
    OPDESC od;
    ASSERT_EQ(decode(od, AMT_SEGMENT, AMF_OFF, c, 1, 0, 0), 1);
    EXPECT_EQ(od.loc, OL_SEGMENT);
    EXPECT_EQ(Dval_get_ival(od.dval), 3); /* count cell: itself and two members */
    ASSERT_EQ(decode(od, AMT_SEGMENT, AMF_OFF, c, 1, 0, 1), 1);
    EXPECT_EQ(Dval_get_ival(od.dval), 5);
    EXPECT_EQ(od.seginx, c + 2);
}

TEST_F(DecodeTest, table_index_creates_with_write_and_np_keeps_the_key)
{
    int32_t t = dataloc("m", "t");
    push(int_cell(7)); /* the key */
    OPDESC od;
    EXPECT_EQ(decode(od, AMT_SEGMENT, AMF_INX | AMF_NP, t, 1, 0), 0); /* a read of nothing */
    EXPECT_FALSE(drain().empty());
    ASSERT_EQ(Xstk_size(xstk), 5);
    ASSERT_EQ(decode(od, AMT_SEGMENT, AMF_INX | AMF_NP, t, 1, 1), 1);
    EXPECT_EQ(od.loc, OL_ADDRESS);
    EXPECT_EQ(Xstk_size(xstk), 5); /* the key stays */
    Dval v = int_cell(70);
    Dutl_assign(od.dval, &v, 1);
    ASSERT_EQ(decode(od, AMT_SEGMENT, AMF_INX, t, 1, 0), 1);
    EXPECT_EQ(Dval_get_ival(od.dval), 70);
    EXPECT_EQ(Xstk_size(xstk), 4); /* the key popped */
}

TEST_F(DecodeTest, modes_without_an_operand_fail_the_instruction)
{
    for (int type : {int(AMT_UNKNOWN), int(AMT_RELATIVE), 6, 7}) {
        OPDESC od;
        EXPECT_EQ(decode(od, type, 0, 0, 0, 0), 0) << type;
        EXPECT_EQ(count_of(drain(), EXEC_MSG_BADINST, EMI_WARNING), 1) << type;
    }
}

TEST_F(DecodeTest, rpush_tracks_references_held_by_address_and_popargs_drops_them)
{
    Dval cell = int_cell(1);
    OPDESC od{OL_ADDRESS, &cell, OBJID_BAD, -1, XSTKPTR_BAD};
    int before = exec_ptrs_count();
    ASSERT_EQ(exec_ppush(&x, &od, 1), 1);
    EXPECT_EQ(exec_ptrs_count(), before + 1);
    ASSERT_EQ(Exec_popargs(xstk, 1), 1);
    EXPECT_EQ(exec_ptrs_count(), before);
}

/* ---- the loop --------------------------------------------------------------------- */

TEST_F(ExecTest, a_first_fret_returns_at_once)
{
    load(".module m\n.func f() : integer\n fret #3\n push #1\n.end\n");
    Dval_fill(&exec_tmpdval, BT_INTEGER, DVF_INIT, MTXID_BAD, 77); /* what earlier tests left */
    ASSERT_EQ(run("m", "f"), 1);
    EXPECT_EQ(own_cells(), 0);
    EXPECT_EQ(Dval_get_ival(&exec_tmpdval), 77); /* nothing ran: put back as it was */
}

TEST_F(ExecTest, every_instruction_without_a_handler_fails_with_one_abort_line)
{
    load(".module m\n.func f() : void\n push #1\n push #2\n fret\n.end\n");
    const int opcodes[] = {OP_PAT, OP_COLL, OP_CONN, OP_PROC, OP_PROD, 66, 200, 255};
    for (int op : opcodes) {
        Oseg *code = nullptr;
        Inst *pc = entry("m", "f", &code);
        pc[1].opcode = static_cast<uint8_t>(op);
        EXPECT_EQ(run("m", "f"), 0) << op;
        auto entries = drain();
        EXPECT_EQ(count_of(entries, EXEC_MSG_BADINST, EMI_WARNING), 1) << op;
        ASSERT_EQ(count_of(entries, 4301, EMI_MESSAGE), 1) << op;
        EXPECT_EQ(entries.size(), 2u) << op;
        EXPECT_EQ(x.pc, pc + 1) << op; /* stopped on the instruction itself */
        Xstk_truncate(xstk, XSTKPTR_BASE);
    }
}

TEST_F(ExecTest, the_abort_line_names_module_file_and_line)
{
    load(".module mod1\n.func f() : integer\n push #1\n push #2\n div #0\n fret stk\n.end\n");
    EXPECT_EQ(run("mod1", "f"), 0);
    auto entries = drain();
    ASSERT_EQ(count_of(entries, 4301, EMI_MESSAGE), 1);
    for (const Entry &e : entries)
        if (e.sev == EMI_MESSAGE) {
            EXPECT_NE(e.text.find("mod1"), std::string::npos) << e.text;
            EXPECT_NE(e.text.find("exec.as"), std::string::npos) << e.text;
            EXPECT_NE(e.text.find("line 5"), std::string::npos) << e.text;
        }
}

FILE *test_log = nullptr;
FILE *test_log_hook() { return test_log; }

TEST_F(ExecTest, with_a_personal_log_the_abort_line_goes_there_with_a_date)
{
    load(".module m\n.func f() : integer\n push #1\n div #0\n fret stk\n.end\n");
    test_log = tmpfile();
    ASSERT_NE(test_log, nullptr);
    Exec_set_log_hook(test_log_hook);
    EXPECT_EQ(run("m", "f"), 0);
    Exec_set_log_hook(nullptr);
    auto entries = drain();
    EXPECT_EQ(count_of(entries, 4301, EMI_MESSAGE), 0);
    rewind(test_log);
    char line[256] = {0};
    ASSERT_NE(fgets(line, sizeof line, test_log), nullptr);
    fclose(test_log);
    int mm, dd, yy, h, mi, s;
    EXPECT_EQ(sscanf(line, "%d/%d/%d %d:%d:%d GMT DIzidu execution aborted in module m", &mm, &dd, &yy, &h, &mi,
                     &s),
              6)
        << line;
}

TEST_F(ExecTest, a_jump_out_of_the_code_fails_instead_of_running_beyond_it)
{
    load(".module m\n.func f() : void\n jump rel(1000)\n fret\n.end\n");
    EXPECT_EQ(run("m", "f"), 0);
    EXPECT_EQ(count_of(drain(), EXEC_MSG_BADINST, EMI_WARNING), 1);
}

int hook_before = 0, hook_after = 0;

TEST_F(ExecTest, instruction_hooks_see_every_instruction)
{
    load(".module m\n.func f() : integer\n push #1\n add #2\n fret stk\n.end\n");
    ExecInstHooks hooks = {[](XCON *) { ++hook_before; }, [](XCON *, const Inst *) { ++hook_after; }};
    Exec_set_inst_hooks(&hooks);
    ASSERT_EQ(run("m", "f"), 1);
    Exec_set_inst_hooks(nullptr);
    EXPECT_EQ(hook_before, 3); /* FRET too: it ends the loop after the first hook */
    EXPECT_EQ(hook_after, 2);
}

TEST_F(ExecTest, a_comparison_and_the_jump_after_it_leave_the_same_stack_with_or_without_hooks)
{
    /* Without hooks the comparison takes the jump after it itself; with them each runs
     * on its own. Every condition, taken and not: the same stack, the same FRET. */
    std::string text = ".module m\n";
    for (int cond = 1; cond <= 4; cond++)
        for (int a : {1, 3})
            text += ".func f" + std::to_string(cond) + "_" + std::to_string(a) + "() : integer\n push #" +
                    std::to_string(a) + "\n less #2\n jump:" + std::to_string(cond) +
                    " yes\n push #10\n fret stk\nyes:\n push #20\n fret stk\n.end\n";
    load(text);
    ExecInstHooks hooks = {[](XCON *) { ++hook_before; }, nullptr};
    for (int cond = 1; cond <= 4; cond++)
        for (int a : {1, 3}) {
            std::string fn = "f" + std::to_string(cond) + "_" + std::to_string(a);
            std::vector<int32_t> seen[2];
            for (int hooked = 0; hooked < 2; hooked++) {
                Xstk_truncate(xstk, XSTKPTR_BASE);
                hook_before = 0;
                Exec_set_inst_hooks(hooked ? &hooks : nullptr);
                ASSERT_EQ(run("m", fn.c_str()), 1) << fn;
                Exec_set_inst_hooks(nullptr);
                for (int32_t i = 0; i < Xstk_size(xstk); i++)
                    seen[hooked].push_back(Dval_get_ival(Xstk_ptr2dval(xstk, XSTKPTR_BASE, i)));
                seen[hooked].push_back(Dval_get_ival(&exec_tmpdval));
                if (hooked) {
                    EXPECT_EQ(hook_before, 5) << fn; /* push, less, jump, push, fret */
                }
            }
            EXPECT_EQ(seen[0], seen[1]) << fn;
            bool jumped = (cond == 1 || cond == 3) == (a < 2);
            EXPECT_EQ(Dval_get_ival(Xstk_gettos_dval(xstk)), jumped ? 20 : 10) << fn;
            EXPECT_EQ(Xstk_size(xstk), cond >= 3 && jumped ? 2 : 1) << fn;
        }
}

TEST_F(ExecTest, runs_taken_in_one_step_leave_what_their_instructions_leave_one_by_one)
{
    /* Without hooks a push with the operation and assignment after it, a push with a
     * comparison and a conditional jump, and a step with the jump back run in one step;
     * with hooks each instruction runs on its own. The locals, the stack, exec_tmpdval and
     * the result agree, for immediates and locals, swapped operands, every condition and
     * runs that are not in their common case (a boolean local, a target of another type),
     * and a push with an integer operation followed by something else. */
    struct Run {
        const char *name, *body;
        int32_t result;
    } const runs[] = {
        {"add", " push %a\n add #3\n passign %r\n fret %r\n", 10},
        {"sub_swapped", " push %a\n sub:1 %b\n passign %r\n fret %r\n", -5},
        {"mul_wraps", " push %big\n mul %big\n passign %r\n fret %r\n", 0},
        {"xor_into_a", " push %a\n xor #1\n passign %a\n fret %a\n", 6},
        {"div_not_taken", " push %a\n div %b\n passign %r\n fret %r\n", 3},
        {"to_a_string", " push %a\n add #1\n passign %g\n fret %r\n", 0},
        {"less_taken", " push %a\n less #9\n jump:1 yes\n fret #1\nyes:\n fret #2\n", 2},
        {"less_swapped", " push %a\n less:1 #9\n jump:1 yes\n fret #1\nyes:\n fret #2\n", 1},
        {"geq_keeps", " push %a\n geq %b\n jump:3 yes\n fret #1\nyes:\n fret stk\n", 1},
        {"neq_not", " push %a\n neq %a\n jump:4 yes\n fret #1\nyes:\n fret #2\n", 2},
        {"a_boolean", " push %t\n equal %t\n jump:1 yes\n fret #1\nyes:\n fret #2\n", 2},
        {"loop", "again:\n push %i\n less %a\n jump:2 done\n push %r\n add %i\n passign %r\n"
                 " pinc:1 %i\n jump again\ndone:\n fret %r\n", 21},
        {"push_sub", " push %a\n sub #1\n fret stk\n", 6},
        {"push_sub_swapped", " push %a\n sub:1 %b\n fret stk\n", -5},
        {"push_ops_then_stack", " push %a\n add #1\n push %b\n mul %a\n sub stk\n fret stk\n", -6},
        {"push_div_not_taken", " push %a\n div #2\n fret stk\n", 3},
        {"push_less_not_taken", " push %a\n less #9\n fret stk\n", 1},
    };
    std::string text = ".module m\n";
    for (const Run &r : runs)
        text += std::string(".func ") + r.name +
                "() : integer\n.local a : integer = 7\n.local b : integer = 2\n.local big : integer = 65536\n"
                ".local r : integer = 0\n.local i : integer = 0\n.local t : boolean = true\n"
                ".local g : string = \"s\"\n" + r.body + ".end\n";
    load(text);
    ExecInstHooks hooks = {[](XCON *) { ++hook_before; }, nullptr};
    for (const Run &r : runs) {
        std::vector<std::string> seen[2];
        for (int hooked = 0; hooked < 2; hooked++) {
            Xstk_truncate(xstk, XSTKPTR_BASE);
            Exec_set_inst_hooks(hooked ? &hooks : nullptr);
            int ok = run("m", r.name);
            Exec_set_inst_hooks(nullptr);
            seen[hooked].push_back("ok " + std::to_string(ok));
            for (int32_t i = 0; i < Xstk_size(xstk); i++) {
                const Dval *c = Xstk_ptr2dval(xstk, XSTKPTR_BASE, i);
                seen[hooked].push_back(std::to_string(c->gnrcbt) + "/" + std::to_string(c->flags) + "/" +
                                       (c->flags & DVF_ABSP ? std::string("body") : std::to_string(c->v.pval)));
            }
            seen[hooked].push_back("tmp " + std::to_string(exec_tmpdval.gnrcbt) + "/" +
                                   std::to_string(exec_tmpdval.v.pval));
            seen[hooked].push_back("pc " + std::to_string(x.pc - static_cast<Inst *>(x.codeseg->data)));
            if (ok == 1 && hooked) {
                Dval v = result();
                EXPECT_EQ(Dval_get_ival(&v), r.result) << r.name;
            }
            drain();
        }
        EXPECT_EQ(seen[0], seen[1]) << r.name;
    }
}

TEST_F(ExecTest, a_nested_run_puts_back_the_outer_temporaries_and_context)
{
    load(".module m\n.func f() : integer\n push #1\n push #2\n add stk\n fret stk\n.end\n");
    /* The outer instruction holds two temporaries and the scratch cell. */
    Dval_tmpclear();
    Dval a = int_cell(111), b = int_cell(222);
    Dval *ta = Dval_tmpcopy(&a);
    Dval *tb = Dval_tmpcopy(&b);
    exec_tmpdval = int_cell(333);
    ASSERT_EQ(run("m", "f"), 1); /* uses temporaries and the scratch cell itself */
    EXPECT_EQ(Dval_get_ival(Xstk_gettos_dval(xstk)), 3);
    EXPECT_EQ(Dval_get_ival(ta), 111);
    EXPECT_EQ(Dval_get_ival(tb), 222);
    EXPECT_EQ(Dval_get_ival(&exec_tmpdval), 333);
    Dval *next = Dval_tmpget(); /* the third: the count was put back too */
    EXPECT_EQ(next, tb + 1);
    EXPECT_EQ(Exec_current(), nullptr);
}

TEST_F(ExecTest, a_builtin_may_call_back_many_times_while_its_instruction_holds_temporaries)
{
    load(".module m\n.func public f(v : integer) : integer\n push %v\n add #1\n fret stk\n.end\n");
    Dval_tmpclear();
    Dval a = int_cell(111);
    Dval *ta = Dval_tmpcopy(&a);
    exec_tmpdval = int_cell(333);
    for (int i = 0; i < 2 * MAX_TMP_DVALS; ++i) {
        ExecRunState state;
        Exec_save_run(&state);
        ACCARGS *args = Interp_makeargs(ctx);
        Interp_intarg(args, i, BT_INTEGER);
        Dval r;
        ASSERT_EQ(Interp_exec(ctx, oset, -1, "m", "f", args, 0, &r), 1);
        Exec_restore_run(&state);
        EXPECT_EQ(Dval_get_ival(&r), i + 1);
        Interp_freeargs(args);
    }
    EXPECT_EQ(Dval_get_ival(ta), 111);
    EXPECT_EQ(Dval_get_ival(&exec_tmpdval), 333);
    EXPECT_EQ(Dval_tmpget(), ta + 1);
}

TEST_F(ExecTest, contexts_check_their_signature_and_open_a_call_context_on_demand)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    load(".module m\n.func f() : void\n fret\n.end\n");
    XCON *r = Exec_crexcon(ctx, objid("m"), xstk);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Exec_getmtxid(r), ctx);
    EXPECT_EQ(r->stkbase, XSTKPTR_BAD);
    XCON callee = *r;
    callee.mtxid = MTXID_BAD;
    callee.caller = r;
    MTXID m = Exec_getmtxid(&callee);
    EXPECT_NE(m, MTXID_BAD);
    EXPECT_EQ(Exec_getmtxid(&callee), m);
    Mtx_close(m);
    EXPECT_EQ(r->signature, static_cast<int32_t>(XCON_SIGNATURE));
    EXPECT_EQ(Exec_freexcon(r), 1);
    XCON forged = callee;
    forged.signature = 0;
    EXPECT_DEATH(Exec_getxstk(&forged), "Assertion failed");
}

/* ---- calls between functions (with the calls layer) -------------------------------- */

TEST_F(ExecTest, a_failure_three_calls_deep_writes_three_abort_lines)
{
    load(".module m\n"
         ".func public main() : integer\n push #1\n fcall:1 a\n fret stk\n.end\n"
         ".func public a(v : integer) : integer\n push %v\n fcall:1 b\n fret stk\n.end\n"
         ".func public b(v : integer) : integer\n push %v\n div #0\n fret stk\n.end\n");
    Dval r;
    EXPECT_EQ(Interp_exec(ctx, oset, -1, "m", "main", nullptr, 0, &r), 0);
    auto entries = drain();
    EXPECT_EQ(count_of(entries, EXEC_MSG_BADINST, EMI_WARNING), 1);
    EXPECT_EQ(count_of(entries, 4301, EMI_MESSAGE), 3);
}

/* main calls down(n), which calls itself until n is 0 and then divides by zero: n + 2
 * calls fail, the innermost at line 17, the others at their calls (13, main's 4). */
const char *const DEEP_FAILURE = ".module m\n"
                                 ".func public main(n : integer) : integer\n"
                                 " push %n\n"
                                 " fcall:1 down\n"
                                 " fret stk\n"
                                 ".end\n"
                                 ".func public down(n : integer) : integer\n"
                                 " push %n\n"
                                 " less #1\n"
                                 " jump:1 bottom\n"
                                 " push %n\n"
                                 " sub #1\n"
                                 " fcall:1 down\n"
                                 " fret stk\n"
                                 "bottom:\n"
                                 " push #1\n"
                                 " div #0\n"
                                 " fret stk\n"
                                 ".end\n";

TEST_F(ExecTest, the_cause_of_a_deep_failure_comes_first_and_its_abort_lines_are_bounded)
{
    struct Case {
        int32_t n;
        std::vector<std::string> lines; /* the abort lines after the cause, a part of each */
    };
    const Case cases[] = {
        {1, {"line 17", "line 13", "line 4"}},
        {8, {"line 17", "line 13", "line 13", "line 13", "line 13", "line 13", "line 13", "line 13", "line 13",
             "line 4"}},
        {30, {"line 17", "line 13", "line 13", "line 13", "line 13", "22 more abort lines left out", "line 13",
              "line 13", "line 13", "line 13", "line 4"}},
        {3000, {"line 17", "line 13", "line 13", "line 13", "line 13", "2992 more abort lines left out",
                "line 13", "line 13", "line 13", "line 13", "line 4"}},
    };
    load(DEEP_FAILURE);
    for (const Case &c : cases) {
        ACCARGS *args = Interp_makeargs(ctx);
        Dval n = int_cell(c.n);
        ASSERT_EQ(Interp_dvalarg(args, &n), 1);
        Dval r;
        EXPECT_EQ(Interp_exec(ctx, oset, -1, "m", "main", args, 0, &r), 0) << c.n;
        auto entries = drain();
        ASSERT_EQ(entries.size(), c.lines.size() + 1) << c.n;
        EXPECT_EQ(entries[0].sev, EMI_WARNING) << c.n << ": " << entries[0].text;
        for (size_t i = 0; i < c.lines.size(); i++) {
            EXPECT_EQ(entries[i + 1].msgno, 4301) << c.n;
            EXPECT_NE(entries[i + 1].text.find(c.lines[i]), std::string::npos) << c.n << ": " << entries[i + 1].text;
        }
    }
}

TEST_F(ExecTest, a_deep_failure_writes_a_bounded_report_to_the_personal_log)
{
    load(DEEP_FAILURE);
    test_log = tmpfile();
    ASSERT_NE(test_log, nullptr);
    Exec_set_log_hook(test_log_hook);
    ACCARGS *args = Interp_makeargs(ctx);
    Dval n = int_cell(100);
    ASSERT_EQ(Interp_dvalarg(args, &n), 1);
    Dval r;
    EXPECT_EQ(Interp_exec(ctx, oset, -1, "m", "main", args, 0, &r), 0);
    Exec_set_log_hook(nullptr);
    EXPECT_EQ(count_of(drain(), 4301, EMI_MESSAGE), 0);
    rewind(test_log);
    std::vector<std::string> lines;
    char line[512];
    while (fgets(line, sizeof line, test_log) != nullptr)
        lines.emplace_back(line);
    fclose(test_log);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_NE(lines[0].find("line 17"), std::string::npos) << lines[0];
    EXPECT_NE(lines[5].find("92 more abort lines left out"), std::string::npos) << lines[5];
    EXPECT_NE(lines[10].find("line 4"), std::string::npos) << lines[10];
}

TEST_F(ExecTest, a_nested_call_returns_its_result_to_the_outer_frame)
{
    load(".module m\n"
         ".func public main() : integer\n push #40\n push #2\n fcall:2 sum\n add #0\n fret stk\n.end\n"
         ".func public sum(a : integer, b : integer) : integer\n push %a\n add %b\n fret stk\n.end\n");
    Dval r;
    ASSERT_EQ(Interp_exec(ctx, oset, -1, "m", "main", nullptr, 0, &r), 1);
    EXPECT_EQ(Dval_get_ival(&r), 42);
}

/* ---- every instruction form against the general handlers ------------------------- */

/* The counted loop written in every push form and operand mode the loop can use, with a
 * fault raised in the middle of its run when asked. Each variant runs three ways: in the
 * loop without hooks (the short paths and the runs they take in one step), in the loop
 * with an instruction hook (what a debugger sees: every instruction on its own), and
 * stepped here through the general handlers alone, the reference. All three must leave
 * the same answer, stack, module data, exec_tmpdval, program counter and errors (the
 * cause and the abort line with its source line), and the hook must see, before each
 * instruction, the program counter and stack the reference has there. */
struct FormCase {
    const char *name;
    const char *push; /* the push form */
    const char *i, *sum; /* the loop's variables as operands */
    const char *loop;    /* "step" PINC, "imm" i = i + 1, "stk" operations on the top */
};

constexpr FormCase form_cases[] = {
    {"push_frm", "push", "%i", "%sum", "step"},
    {"ipush_frm", "ipush", "%i", "%sum", "step"},
    {"ppush_frm", "ppush", "%i", "%sum", "step"},
    {"cpush_frm", "cpush", "%i", "%sum", "step"},
    {"push_imm", "push", "%i", "%sum", "imm"},
    {"ipush_imm", "ipush", "%i", "%sum", "imm"},
    {"push_stk", "push", "%i", "%sum", "stk"},
    {"ipush_stk", "ipush", "%i", "%sum", "stk"},
    {"push_seg", "push", "@gi", "@gs", "step"},
    {"fpush_seg", "fpush", "@gi", "@gs", "step"},
    {"fpush_seg_stk", "fpush", "@gi", "@gs", "stk"},
    {"push_ref", "push", "%ri", "%rs", "step"},
    {"ipush_ref", "ipush", "%ri", "%rs", "imm"},
    {"cpush_ref_stk", "cpush", "%ri", "%rs", "stk"},
};

/* The faults: none, a division by zero in the last round (in the middle of the body),
 * and an uninitialised read after the loop. */
constexpr const char *form_faults[] = {"none", "div", "uninit"};

std::string form_function(const FormCase &c, const std::string &fault)
{
    const std::string p = c.push, i = c.i, sum = c.sum;
    std::string f = std::string(".func public ") + c.name + "_" + fault +
                    "(i0 : integer, s0 : integer, n : integer, ref ri : integer, ref rs : integer) : integer\n"
                    ".local i : integer = 0\n.local sum : integer = 0\n.local k : integer = 0\n"
                    ".local q : integer = 0\n.local u : integer\n"
                    " push #0\n passign @gi\n push #0\n passign @gs\n"
                    " push %n\n sub #1\n passign %k\n"
                    "again:\n";
    const std::string pn = p == "fpush" ? "push" : p; /* FPUSH takes module data only */
    if (std::string(c.loop) == "stk")
        f += " " + p + " " + i + "\n " + pn + " %n\n less stk\n jump:2 done\n " + p + " " + sum + "\n " + p + " " + i +
             "\n add stk\n passign " + sum + "\n";
    else
        f += " " + p + " " + i + "\n less %n\n jump:2 done\n " + p + " " + sum + "\n add " + i + "\n passign " + sum +
             "\n";
    if (fault == "div")
        f += " push #100\n div %k\n passign %q\n pdec:1 %k\n";
    if (std::string(c.loop) == "imm")
        f += " " + p + " " + i + "\n add #1\n passign " + i + "\n";
    else
        f += " pinc:1 " + i + "\n";
    f += " jump again\ndone:\n";
    if (fault == "uninit")
        f += " ppush %u\n";
    /* The answer pushed the variant's way: the pushed cell stays for the comparison. */
    f += " " + p + " " + sum + "\n fret stk\n.end\n";
    return f;
}

/* What a run leaves, as text: comparable between the three ways of running. */
struct FormOutcome {
    std::vector<std::string> state;
    std::vector<std::string> views; /* before each instruction: pc offset, stack */
};

std::string form_cell(const Dval *c, MTXID call)
{
    std::string owner = c->utlval == call && call != MTXID_BAD ? "call" : std::to_string(c->utlval);
    return std::to_string(c->gnrcbt) + "/" + std::to_string(c->flags) + "/" + owner + "/" +
           std::to_string(c->v.pval);
}

std::vector<std::string> *form_views = nullptr;

/* The view before an instruction: where pc is and the whole stack. */
std::string form_view(XCON *xcon)
{
    std::string v = std::to_string(xcon->pc - static_cast<Inst *>(xcon->codeseg->data)) + ":";
    for (int32_t k = 0; k < Xstk_size(xcon->xstk); k++)
        v += " " + form_cell(Xstk_ptr2dval(xcon->xstk, XSTKPTR_BASE, k), xcon->mtxid);
    return v;
}

class FormTest : public ExecTest {
  protected:
    /* The general handler of an opcode, as the Parts' table names it. */
    static ExecHandler general(int op)
    {
        switch (op) {
        case OP_PUSH: return exec_push;
        case OP_IPUSH:
        case OP_PPUSH: return exec_ipush;
        case OP_FPUSH: return exec_fpush;
        case OP_CPUSH: return exec_handler(OP_CPUSH);
        case OP_ADD:
        case OP_SUB:
        case OP_MUL:
        case OP_DIV: return exec_bin_mathop;
        case OP_LESS:
        case OP_GTR:
        case OP_EQUAL:
        case OP_NEQ: return exec_relop;
        case OP_PINC:
        case OP_PDEC: return exec_un_mathop;
        case OP_ASSIGN:
        case OP_PASSIGN: return exec_assign;
        case OP_JUMP: return exec_jump;
        default: return nullptr;
        }
    }

    std::vector<Dval> args()
    {
        std::vector<Dval> a = {int_cell(0), int_cell(0), int_cell(6)};
        Dval ref;
        /* ri and rs lead three slots down, to i0 and s0. */
        Dval_fill(&ref, BT_PTR, DVF_INIT | DVF_RELP, MTXID_BAD, -3);
        a.push_back(ref);
        a.push_back(ref);
        return a;
    }

    /* Runs fn one of the three ways: 0 the loop, 1 the loop with a hook, 2 stepped
     * through the general handlers. */
    FormOutcome run_form(const std::string &fn, int way)
    {
        FormOutcome out;
        Xstk_truncate(xstk, XSTKPTR_BASE);
        int ok;
        if (way < 2) {
            ExecInstHooks hooks = {[](XCON *xcon) { form_views->push_back(form_view(xcon)); }, nullptr};
            form_views = &out.views;
            Exec_set_inst_hooks(way == 1 ? &hooks : nullptr);
            ok = run("forms", fn.c_str(), args());
            Exec_set_inst_hooks(nullptr);
        } else {
            if (root == nullptr)
                root = Exec_crexcon(ctx, objid("forms"), xstk);
            Oseg *code = nullptr;
            Inst *pc = entry("forms", fn.c_str(), &code);
            for (const Dval &a : args())
                Xstk_push(xstk, &a, 1);
            x = XCON{oset, objid("forms"), xstk, Xstk_makefp(xstk), code, pc, MTXID_BAD, root, XCON_SIGNATURE};
            ok = 1;
            while (x.pc->opcode != OP_FRET) {
                ExecHandler h = general(x.pc->opcode);
                EXPECT_NE(h, nullptr) << fn << " opcode " << int(x.pc->opcode);
                if (h == nullptr)
                    break;
                out.views.push_back(form_view(&x));
                Dval_tmpclear();
                if (!h(&x)) {
                    exec_error(&x);
                    ok = 0;
                    break;
                }
            }
            if (ok)
                out.views.push_back(form_view(&x));
            if (x.mtxid != MTXID_BAD)
                opened.push_back(x.mtxid);
        }
        out.state.push_back("ok " + std::to_string(ok));
        if (ok == 1) {
            Dval v = result();
            out.state.push_back("result " + std::to_string(Dval_get_ival(&v)));
        }
        out.state.push_back("pc " + std::to_string(x.pc - static_cast<Inst *>(x.codeseg->data)));
        for (int32_t k = 0; k < Xstk_size(xstk); k++)
            out.state.push_back(form_cell(Xstk_ptr2dval(xstk, XSTKPTR_BASE, k), x.mtxid));
        out.state.push_back("tmp " + form_cell(&exec_tmpdval, x.mtxid));
        out.state.push_back("gi " + form_cell(data("forms", "gi"), x.mtxid));
        out.state.push_back("gs " + form_cell(data("forms", "gs"), x.mtxid));
        for (const Entry &e : drain())
            out.state.push_back("error " + std::to_string(e.msgno) + "/" + std::to_string(e.sev) + " " + e.text);
        return out;
    }
};

TEST_F(FormTest, every_push_form_and_operand_mode_runs_as_the_general_handlers_run_it)
{
    std::string text = ".module forms\n.data var gi : integer = 0\n.data var gs : integer = 0\n";
    for (const FormCase &c : form_cases)
        for (const char *fault : form_faults)
            text += form_function(c, fault);
    load(text);
    for (const FormCase &c : form_cases)
        for (const char *fault : form_faults) {
            const std::string fn = std::string(c.name) + "_" + fault;
            FormOutcome reference = run_form(fn, 2);
            FormOutcome hooked = run_form(fn, 1);
            FormOutcome plain = run_form(fn, 0);
            EXPECT_EQ(plain.state, reference.state) << fn;
            EXPECT_EQ(hooked.state, reference.state) << fn;
            EXPECT_EQ(hooked.views, reference.views) << fn;
            EXPECT_TRUE(plain.views.empty()) << fn;
            /* The answers themselves: the sum of 0..5 in sum and in s0 when sum is a
             * reference to it; the faults fail with their own cause. */
            const std::string fault_s = fault;
            const bool failed = fault_s != "none";
            EXPECT_EQ(reference.state[0], failed ? "ok 0" : "ok 1") << fn;
            if (!failed) {
                EXPECT_EQ(reference.state[1], "result 15") << fn;
            }
            auto has = [&](const std::string &what) {
                for (const std::string &line : reference.state)
                    if (line.find(what) != std::string::npos)
                        return true;
                return false;
            };
            if (fault_s == "div") {
                EXPECT_TRUE(has("integer division by zero")) << fn;
            }
            if (fault_s == "uninit") {
                EXPECT_TRUE(has("error 4300/")) << fn;
            }
            if (failed) {
                EXPECT_TRUE(has("error 4301/")) << fn;
            }
        }
}

/* A loop whose cells leave their common case in the middle of its run: every round but
 * the first runs in the code's decoded form, and each fault must come out of it exactly
 * as the general handlers give it (result or error, pc, stack, module data,
 * exec_tmpdval), and the hook must see what the reference sees. The loops run i from 0
 * to n - 1 (n is 6) and sum i into sum, as the cases before; the round where i is 3
 * does what the case names. */
struct MidLoopCase {
    const char *name;
    const char *locals; /* beyond i and sum */
    const char *round3; /* run when i is 3, before sum += i, within the loop's body */
    const char *after;  /* after the loop, before the answer is pushed */
    const char *expect; /* "result N" or the error's "error NNNN/" */
};

constexpr MidLoopCase mid_loop_cases[] = {
    /* Integers that wrap at 32 bits in the fused push/add/passign and in the steps. */
    {"wrap", ".local k : integer = 2147483646\n.local d : integer = -2147483647\n",
     " push %sum\n add #2147483640\n passign %sum\n pinc:1 %k\n pdec:1 %d\n pinc:1 %k\n pdec:1 %d\n",
     " push %sum\n add %k\n passign %sum\n push %sum\n sub %d\n passign %sum\n", "result -2147483643"},
    /* An uninitialised cell read where integers were read in the rounds before: by the
     * operation of a fused push/add/passign, and (uninit_push) by a push. */
    {"uninit", ".local u : integer\n", " push %sum\n add %u\n passign %sum\n", "", "error 4300/"},
    {"uninit_push", ".local u : integer\n", " push %u\n passign %i\n", "", "error 4300/"},
    /* A boolean on top where the addition finds an integer: the general way refuses it. */
    {"boolean_on_top", ".local t : boolean = true\n", " push %t\n jump into_add\n", "", "error 4301/"},
    /* Module data written by an assignment in one round, read after the loop. */
    {"data_changes", "", " push #100\n passign @gi\n", " push %sum\n add @gi\n passign %sum\n", "result 112"},
    /* A jump back into the middle of the fused push/add/passign: it adds to a pushed 10. */
    {"into_the_run", "", " push #10\n jump into_add\n", "", "result 22"},
};

std::string mid_loop_function(const MidLoopCase &c)
{
    std::string f = std::string(".func public mid_") + c.name +
                    "(i0 : integer, s0 : integer, n : integer, ref ri : integer, ref rs : integer) : integer\n"
                    ".local i : integer = 0\n.local sum : integer = 0\n" +
                    c.locals + " push #0\n passign @gi\n push #0\n passign @gs\n"
                    "again:\n push %i\n less %n\n jump:2 done\n push %i\n equal #3\n jump:2 body\n" +
                    c.round3 + " pinc:1 %i\n jump again\n"
                    "body:\n push %sum\ninto_add:\n add %i\n passign %sum\n pinc:1 %i\n jump again\n"
                    "done:\n" + c.after + " push %sum\n fret stk\n.end\n";
    return f;
}

TEST_F(FormTest, a_cell_that_leaves_its_common_case_mid_loop_gives_what_the_general_handlers_give)
{
    std::string text = ".module forms\n.data var gi : integer = 0\n.data var gs : integer = 0\n";
    for (const MidLoopCase &c : mid_loop_cases)
        text += mid_loop_function(c);
    load(text);
    for (const MidLoopCase &c : mid_loop_cases) {
        const std::string fn = std::string("mid_") + c.name;
        FormOutcome reference = run_form(fn, 2);
        FormOutcome hooked = run_form(fn, 1);
        FormOutcome plain = run_form(fn, 0);
        EXPECT_EQ(plain.state, reference.state) << fn;
        EXPECT_EQ(hooked.state, reference.state) << fn;
        EXPECT_EQ(hooked.views, reference.views) << fn;
        bool found = false;
        for (const std::string &line : reference.state)
            found = found || line.find(c.expect) != std::string::npos;
        EXPECT_TRUE(found) << fn << " does not give " << c.expect << ": " << ::testing::PrintToString(reference.state);
    }
}

/* References of every kind as a loop's variable: to a stack slot, to a cell by its
 * address, to module data, and a cleared one. The loop adds 1 to the variable n times
 * (one round in the general way, the others decoded) and must leave what the same
 * loop leaves step by step under a hook, the error of the cleared one included. */
TEST_F(ExecTest, a_loop_on_a_reference_of_each_kind_runs_as_it_runs_under_a_hook)
{
    load(".module m\n.data var g : integer = 5\n"
         ".func f(target : integer, ref r : integer, n : integer) : integer\n.local i : integer = 0\n"
         "again:\n push %i\n less %n\n jump:2 done\n push %r\n add #1\n passign %r\n pinc:1 %i\n jump again\n"
         "done:\n push %r\n fret stk\n.end\n");
    Dval outside = int_cell(7);
    struct RefCase {
        const char *name;
        int flags;
        intptr_t word;
        int32_t util;
        int32_t expected; /* the answer; 0: the run fails with 4308 */
    } const cases[] = {
        {"stack slot", DVF_RELP, -1, MTXID_BAD, 1004},
        {"address", DVF_ABSP, reinterpret_cast<intptr_t>(&outside), MTXID_BAD, 0},
        {"module data", DVF_SINX, dataloc("m", "g"), static_cast<int32_t>(objid("m")), 0},
        {"cleared", DVF_ABSP, 0, MTXID_BAD, 0},
    };
    ExecInstHooks hooks = {[](XCON *) {}, nullptr};
    for (const RefCase &c : cases) {
        std::vector<std::string> seen[2];
        for (int hooked = 0; hooked < 2; hooked++) {
            outside = int_cell(7);
            *data("m", "g") = int_cell(5);
            Xstk_truncate(xstk, XSTKPTR_BASE);
            Dval ref;
            Dval_fill(&ref, BT_PTR, DVF_INIT | c.flags, c.util, c.word);
            Exec_set_inst_hooks(hooked ? &hooks : nullptr);
            int ok = run("m", "f", {int_cell(1000), ref, int_cell(4)});
            Exec_set_inst_hooks(nullptr);
            seen[hooked].push_back("ok " + std::to_string(ok));
            if (ok == 1) {
                Dval v = result();
                seen[hooked].push_back("result " + std::to_string(Dval_get_ival(&v)));
            }
            seen[hooked].push_back("pc " + std::to_string(x.pc - static_cast<Inst *>(x.codeseg->data)));
            for (int32_t k = 0; k < Xstk_size(xstk); k++)
                seen[hooked].push_back(form_cell(Xstk_ptr2dval(xstk, XSTKPTR_BASE, k), x.mtxid));
            seen[hooked].push_back("tmp " + form_cell(&exec_tmpdval, x.mtxid));
            seen[hooked].push_back("outside " + std::to_string(Dval_get_ival(&outside)));
            seen[hooked].push_back("g " + std::to_string(Dval_get_ival(data("m", "g"))));
            for (const Entry &e : drain())
                seen[hooked].push_back("error " + std::to_string(e.msgno) + "/" + std::to_string(e.sev));
        }
        EXPECT_EQ(seen[0], seen[1]) << c.name;
        const std::string joined = ::testing::PrintToString(seen[0]);
        if (c.expected != 0) {
            EXPECT_NE(joined.find("result " + std::to_string(c.expected)), std::string::npos) << c.name << joined;
        } else if (c.word == 0) {
            EXPECT_NE(joined.find("error 4308/"), std::string::npos) << c.name << joined;
        }
    }
    /* Through the address and into module data the loop added 4. */
    outside = int_cell(7);
    Dval ref;
    Dval_fill(&ref, BT_PTR, DVF_INIT | DVF_ABSP, MTXID_BAD, reinterpret_cast<intptr_t>(&outside));
    Xstk_truncate(xstk, XSTKPTR_BASE);
    ASSERT_EQ(run("m", "f", {int_cell(1000), ref, int_cell(4)}), 1);
    EXPECT_EQ(Dval_get_ival(&outside), 11);
    Dval_fill(&ref, BT_PTR, DVF_INIT | DVF_SINX, objid("m"), dataloc("m", "g"));
    *data("m", "g") = int_cell(5);
    Xstk_truncate(xstk, XSTKPTR_BASE);
    ASSERT_EQ(run("m", "f", {int_cell(1000), ref, int_cell(4)}), 1);
    EXPECT_EQ(Dval_get_ival(data("m", "g")), 9);
}

/* A loop that leaves the decoded form early in each round (a call in its body) is
 * left to the instruction loop for a while and tried again; once its rounds stop
 * calling (from round 150 on) it runs decoded again. Every way gives the same sum, with
 * and without a hook. */
TEST_F(ExecTest, a_loop_with_a_call_in_some_rounds_sums_as_it_does_under_a_hook)
{
    load(".module m\n"
         ".func public one(v : integer) : integer\n push %v\n fret stk\n.end\n"
         ".func public main(n : integer) : integer\n.local i : integer = 0\n.local sum : integer = 0\n"
         "again:\n push %i\n less %n\n jump:2 done\n push %i\n less #150\n jump:2 plain\n"
         " push %i\n fcall:1 one\n add %sum\n passign %sum\n pinc:1 %i\n jump again\n"
         "plain:\n push %sum\n add %i\n passign %sum\n pinc:1 %i\n jump again\n"
         "done:\n fret %sum\n.end\n");
    ExecInstHooks hooks = {[](XCON *) {}, nullptr};
    for (int hooked = 0; hooked < 2; hooked++)
        for (int32_t n : {10, 149, 400}) {
            Exec_set_inst_hooks(hooked ? &hooks : nullptr);
            ACCARGS *args = Interp_makeargs(ctx);
            Interp_intarg(args, n, BT_INTEGER);
            Dval r;
            EXPECT_EQ(Interp_exec(ctx, oset, -1, "m", "main", args, 0, &r), 1) << n;
            Exec_set_inst_hooks(nullptr);
            EXPECT_EQ(Dval_get_ival(&r), n * (n - 1) / 2) << n << (hooked ? " hooked" : "");
            Interp_freeargs(args);
            drain();
        }
}

/* A hook installed while a loop runs in its decoded form (here from a timer's signal,
 * the one way anything can happen during it) sees every instruction from then on, one
 * by one: the hook takes the first 2,000 it sees and removes itself, and the loop ends
 * with the sum it would have had. */
std::vector<int32_t> hook_pcs;
void record_pc(XCON *xcon)
{
    hook_pcs.push_back(static_cast<int32_t>(xcon->pc - static_cast<Inst *>(xcon->codeseg->data)));
    if (hook_pcs.size() >= 2000)
        Exec_set_inst_hooks(nullptr);
}
void install_on_alarm(int)
{
    static const ExecInstHooks hooks = {record_pc, nullptr};
    Exec_set_inst_hooks(&hooks);
}
/* Runs RUN while a timer's signal installs the recording hook 20 ms in; the hook and
 * the signal's old action are gone again after it. RUN's result, -1 when the signal or
 * the timer cannot be set. */
template <typename Run>
int run_hooked_by_timer(Run run)
{
    hook_pcs.clear();
    hook_pcs.reserve(2000);
    struct sigaction sa {}, old {};
    sa.sa_handler = install_on_alarm;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGALRM, &sa, &old) != 0)
        return -1;
    itimerval timer{};
    timer.it_value.tv_usec = 20000;
    if (setitimer(ITIMER_REAL, &timer, nullptr) != 0) {
        sigaction(SIGALRM, &old, nullptr);
        return -1;
    }
    const int ok = run();
    timer.it_value.tv_usec = 0;
    setitimer(ITIMER_REAL, &timer, nullptr);
    Exec_set_inst_hooks(nullptr);
    sigaction(SIGALRM, &old, nullptr);
    return ok;
}

TEST_F(ExecTest, a_hook_installed_while_a_decoded_loop_runs_sees_every_instruction_after_it)
{
    load(".module m\n.func f(n : integer) : integer\n.local i : integer = 0\n.local sum : integer = 0\n"
         "again:\n push %i\n less %n\n jump:2 done\n push %sum\n add %i\n passign %sum\n pinc:1 %i\n jump again\n"
         "done:\n fret %sum\n.end\n");
    const int32_t n = 10000000;
    const int ok = run_hooked_by_timer([&] { return run("m", "f", {int_cell(n)}); });
    ASSERT_EQ(ok, 1);
    Dval v = result();
    uint32_t sum = 0;
    for (int32_t i = 0; i < n; i++)
        sum += static_cast<uint32_t>(i);
    EXPECT_EQ(static_cast<uint32_t>(Dval_get_ival(&v)), sum);
    ASSERT_EQ(hook_pcs.size(), 2000u) << "the timer came after the loop";
    /* Each instruction seen is the one after the last seen, or the target of its jump. */
    Oseg *code = nullptr;
    Inst *f = entry("m", "f", &code);
    const Inst *first = static_cast<Inst *>(code->data);
    const int32_t f0 = static_cast<int32_t>(f - first);
    for (size_t k = 1; k < hook_pcs.size(); k++) {
        const Inst &was = first[hook_pcs[k - 1]];
        const bool next = hook_pcs[k] == hook_pcs[k - 1] + 1;
        const bool jumped = was.opcode == OP_JUMP && hook_pcs[k] == hook_pcs[k - 1] + was.operand;
        ASSERT_TRUE(next || jumped) << "after " << hook_pcs[k - 1] - f0 << " came " << hook_pcs[k] - f0;
    }
    Omgr_unlseg(oset, objid("m"), OSID_INST);
}

/* ---- the decoded form ----------------------------------------------------------- */

/* The short paths run the code's decoded form, made the first time they run it. Code
 * changed in place afterwards, and other code loaded where the old code lay, run as
 * they now read: the instructions of a run, the operation after a push, an immediate,
 * the target, the condition and the distance of a jump each count. */
TEST_F(ExecTest, code_changed_after_its_first_run_runs_as_it_now_reads)
{
    load(".module m\n.func f(n : integer) : integer\n.local i : integer = 0\n.local r : integer = 0\n"
         "again:\n push %i\n less %n\n jump:2 done\n push %r\n add %i\n passign %r\n pinc:1 %i\n jump again\n"
         "done:\n fret %r\n.end\n");
    auto run_f = [&](int32_t n) {
        Xstk_truncate(xstk, XSTKPTR_BASE);
        if (run("m", "f", {int_cell(n)}) != 1) {
            std::string why;
            for (const Entry &e : drain())
                why += " " + std::to_string(e.msgno) + " " + e.text;
            ADD_FAILURE() << "f(" << n << ") failed:" << why;
            return INT32_MIN;
        }
        Dval v = result();
        drain();
        return Dval_get_ival(&v);
    };
    ASSERT_EQ(run_f(5), 10); /* decoded now */
    Oseg *code = nullptr;
    Inst *f = entry("m", "f", &code);
    /* The loop from its comparison on: less, jump, push, add, passign, pinc (what comes
     * before it sets up the locals). */
    int less = 0;
    while (f[less].opcode != OP_LESS)
        less++;
    ASSERT_EQ(f[less + 3].opcode, OP_ADD);
    ASSERT_EQ(f[less + 5].opcode, OP_PINC);
    struct Change {
        const char *what;
        int at; /* from the comparison */
        void (*change)(Inst *);
        int32_t n, expected;
    } const changes[] = {
        {"the operation", 3, [](Inst *i) { i->opcode = OP_SUB; }, 5, -10},
        {"its operand mode", 3,
         [](Inst *i) {
             i->admode = INST_MKADMODE(AMT_IMMEDIATE, 0);
             i->modearg = BT_INTEGER;
             i->operand = 2;
         },
         5, 10},
        {"the push form", 2, [](Inst *i) { i->opcode = OP_IPUSH; }, 4, 6},
        {"the step", 5, [](Inst *i) { i->oparg = 2; }, 4, 2},
        {"the condition", 1, [](Inst *i) { i->oparg = 1; }, 4, 0},
        {"the comparison", 0, [](Inst *i) { i->opcode = OP_GTR; }, 4, 0},
        /* The assignment writes i (the operand of the push before the comparison): r
         * stays 0 and i counts on as before. */
        {"the target", 4, [](Inst *i) { i->operand = (i - 5)->operand; }, 4, 0},
    };
    f += less;
    for (const Change &c : changes) {
        const Inst saved = f[c.at];
        c.change(&f[c.at]);
        EXPECT_EQ(run_f(c.n), c.expected) << c.what;
        /* Without the short paths, through the hooks: the same answer. */
        ExecInstHooks hooks = {[](XCON *) {}, nullptr};
        Exec_set_inst_hooks(&hooks);
        EXPECT_EQ(run_f(c.n), c.expected) << c.what << " (hooked)";
        Exec_set_inst_hooks(nullptr);
        f[c.at] = saved;
        EXPECT_EQ(run_f(5), 10) << c.what << " put back";
    }
    /* An immediate decoded with its value, then another value. */
    const Inst saved = f[3];
    f[3].admode = INST_MKADMODE(AMT_IMMEDIATE, 0);
    f[3].modearg = BT_INTEGER;
    f[3].operand = 2;
    EXPECT_EQ(run_f(5), 10);
    f[3].operand = 3;
    EXPECT_EQ(run_f(4), 12);
    f[3] = saved;
    Omgr_unlseg(oset, objid("m"), OSID_INST);
    root = nullptr; /* of the set loaded first */
    /* Other code loaded in its place runs as written. */
    load(".module m\n.func f(n : integer) : integer\n.local i : integer = 0\n.local r : integer = 0\n"
         "again:\n push %i\n less %n\n jump:2 done\n push %r\n sub %i\n passign %r\n pinc:1 %i\n jump again\n"
         "done:\n fret %r\n.end\n");
    EXPECT_EQ(run_f(5), -10);
}

/* A jump may land on any instruction, inside what the short paths run in one step: the
 * run then starts where it lands. Each program runs with and without hooks and must
 * leave the same stack, exec_tmpdval, pc and answer. */
TEST_F(ExecTest, a_jump_into_a_run_starts_at_the_instruction_it_lands_on)
{
    struct Prog {
        const char *name, *body;
        int32_t result;
    } const progs[] = {
        /* Into push/add/passign at the add: it adds to what is on top. */
        {"to_the_operation", " push #40\n jump mid\n push %a\nmid:\n add %b\n passign %r\n fret %r\n", 42},
        /* Into push/less/jump at the conditional jump, with a boolean pushed before. */
        {"to_the_jump", " push %t\n jump mid\n push %a\n less %b\nmid:\n jump:1 yes\n fret #1\nyes:\n fret #2\n", 2},
        /* Into push/push/add stk at the second push. */
        {"to_the_second_push", " push #5\n jump mid\n push %a\nmid:\n push %b\n add stk\n passign %r\n fret %r\n", 7},
        /* A loop whose jump back lands in the middle of its first run. */
        {"loop_into_a_run", " push %a\nagain:\n less %b\n jump:2 done\n pinc:1 %r\n push %r\n jump again\n"
                            "done:\n fret %r\n", 2},
    };
    std::string text = ".module m\n";
    for (const Prog &p : progs)
        text += std::string(".func ") + p.name +
                "() : integer\n.local a : integer = 0\n.local b : integer = 2\n.local r : integer = 0\n"
                ".local t : boolean = true\n" + p.body + ".end\n";
    load(text);
    ExecInstHooks hooks = {[](XCON *) {}, nullptr};
    for (const Prog &p : progs) {
        std::vector<std::string> seen[2];
        for (int hooked = 0; hooked < 2; hooked++) {
            Xstk_truncate(xstk, XSTKPTR_BASE);
            exec_tmpdval = int_cell(-99); /* not what the last run's result left */
            Exec_set_inst_hooks(hooked ? &hooks : nullptr);
            int ok = run("m", p.name);
            Exec_set_inst_hooks(nullptr);
            seen[hooked].push_back("ok " + std::to_string(ok));
            for (int32_t i = 0; i < Xstk_size(xstk); i++)
                seen[hooked].push_back(form_cell(Xstk_ptr2dval(xstk, XSTKPTR_BASE, i), x.mtxid));
            seen[hooked].push_back("tmp " + form_cell(&exec_tmpdval, x.mtxid));
            seen[hooked].push_back("pc " + std::to_string(x.pc - static_cast<Inst *>(x.codeseg->data)));
            if (ok == 1) {
                Dval v = result();
                EXPECT_EQ(Dval_get_ival(&v), p.result) << p.name;
            }
            drain();
        }
        EXPECT_EQ(seen[0], seen[1]) << p.name;
    }
}


/* ---- calls in the decoded form ------------------------------------------------------ */

/* A function called often runs on in the decoded form, and so do the calls it makes
 * within its code and their returns. The tests compare what a run of main(n) leaves
 * with and without an instruction hook (nothing runs decoded under one): its answer,
 * the stack, exec_tmpdval, the program counter and the errors (the cause, and the
 * abort lines with the source line of each call's pc). */
class CallFormTest : public ExecTest {
  protected:
    /* Runs main(n) under an instruction hook or without, from an empty stack. */
    std::vector<std::string> outcome(int32_t n, bool hooked)
    {
        static const ExecInstHooks hooks = {[](XCON *) {}, nullptr};
        Xstk_truncate(xstk, XSTKPTR_BASE);
        exec_tmpdval = int_cell(-99);
        Exec_set_inst_hooks(hooked ? &hooks : nullptr);
        const int ok = run("m", "main", {int_cell(n)});
        Exec_set_inst_hooks(nullptr);
        std::vector<std::string> seen{"ok " + std::to_string(ok)};
        for (int32_t i = 0; i < Xstk_size(xstk); i++)
            seen.push_back(form_cell(Xstk_ptr2dval(xstk, XSTKPTR_BASE, i), x.mtxid));
        seen.push_back("tmp " + form_cell(&exec_tmpdval, x.mtxid));
        seen.push_back("pc " + std::to_string(x.pc - static_cast<Inst *>(x.codeseg->data)));
        seen.push_back("tracked " + std::to_string(exec_ptrs_count()));
        for (const Entry &e : drain())
            seen.push_back(std::to_string(e.msgno) + "/" + std::to_string(e.sev) + " " + e.text);
        return seen;
    }

    /* The reference run and two without a hook (the first may still be counting the
     * calls that make the code hot) must leave the same. */
    void expect_as_general(int32_t n, const std::string &what)
    {
        const std::vector<std::string> general = outcome(n, true);
        if (getenv("QVD_SHOW_OUTCOMES") != nullptr)
            for (const std::string &line : general)
                fprintf(stderr, "%s: %s\n", what.c_str(), line.substr(0, 160).c_str());
        for (int k = 0; k < 2; k++)
            EXPECT_EQ(outcome(n, false), general) << what << " (run " << k << " without a hook)";
    }
};

/* fib: main(n) answers fib(n). */
const char *const FIB_MODULE = ".module m\n"
                               ".func main(n : integer) : integer\n"
                               " push %n\n"
                               " fcall:1 fib\n"
                               " fret stk\n"
                               ".end\n"
                               ".func fib(n : integer) : integer\n"
                               " push %n\n"
                               " less #2\n"
                               " jump:1 small\n"
                               " push %n\n"
                               " sub #1\n"
                               " fcall:1 fib\n"
                               " push %n\n"
                               " sub #2\n"
                               " fcall:1 fib\n"
                               " add stk\n"
                               " fret stk\n"
                               "small:\n"
                               " fret %n\n"
                               ".end\n"
                               ".func one(n : integer) : integer\n"
                               " fret #1\n"
                               ".end\n";

/* Each recursion runs well past the calls after which it runs decoded, into its own
 * edge. */
TEST_F(CallFormTest, a_recursion_to_each_edge_gives_what_the_general_handlers_give)
{
    struct Case {
        const char *name;
        const char *body; /* after main(n), which calls f(n) */
        int32_t n;
    } const cases[] = {
        {"fib", " push %n\n less #2\n jump:1 small\n push %n\n sub #1\n fcall:1 f\n push %n\n sub #2\n"
                " fcall:1 f\n add stk\n fret stk\nsmall:\n fret %n\n", 16},
        /* Deeper than the loop's frames allow: the call past them fails. */
        {"frame_limit", " push %n\n less #1\n jump:1 bottom\n push %n\n sub #1\n fcall:1 f\n add #1\n fret stk\n"
                        "bottom:\n fret #0\n", 25000},
        {"frame_limit_reached", " push %n\n less #1\n jump:1 bottom\n push %n\n sub #1\n fcall:1 f\n add #1\n"
                                " fret stk\nbottom:\n fret #0\n", 19990},
        /* Nine cells a call: the value stack fills before the frames run out. */
        {"value_stack_limit", " push %n\n less #1\n jump:1 bottom\n push %n\n push %n\n push %n\n push %n\n"
                              " push %n\n push %n\n push %n\n push %n\n sub #1\n fcall:1 f\n fret stk\n"
                              "bottom:\n fret %n\n", 9000},
        /* At the bottom f calls itself with a float: its comparison fails there. */
        {"float_argument", " push %n\n less #1\n jump:1 bottom\n push %n\n sub #1\n fcall:1 f\n fret stk\n"
                           "bottom:\n push #1.5\n fcall:1 f\n fret stk\n", 300},
        /* At the bottom f passes an uninitialised datum on. */
        {"uninitialised_argument", " push %n\n less #1\n jump:1 bottom\n push %n\n sub #1\n fcall:1 f\n fret stk\n"
                                   "bottom:\n push @u\n fcall:1 f\n fret stk\n", 300},
        {"uninitialised_argument_taken_in", " push %n\n less #1\n jump:1 bottom\n push %n\n sub #1\n fcall:1 f\n"
                                            " fret stk\nbottom:\n ipush @u\n fcall:1 g\n fret stk\n", 300},
        /* A reference among the callee's cells: the return goes the general way. */
        {"reference_argument", " push %n\n less #1\n jump:1 bottom\n ipush @s\n fcall:1 g\n pop\n push %n\n"
                               " sub #1\n fcall:1 f\n fret stk\nbottom:\n fret %n\n", 300},
        /* At the bottom the value returned is a local never set, returned after a
         * call that came back decoded. */
        {"uninitialised_result", ".local w : integer\n push %n\n less #1\n jump:1 bottom\n push %n\n sub #1\n"
                                 " fcall:1 f\n fret stk\nbottom:\n push #3\n fcall:1 t\n fret %w\n", 300},
        /* A tracked reference (to an array element) among the cells of a callee that
         * runs on decoded after a call of its own: its return drops it as the general
         * way does. */
        {"tracked_reference", " push %n\n less #1\n jump:1 bottom\n ipush @a\n push %n\n fcall:2 h\n pop\n"
                              " push %n\n sub #1\n fcall:1 f\n fret stk\nbottom:\n fret %n\n", 300},
        /* A call whose result is dropped (PFCALL), its callee run decoded: had its
         * result been left, the sum on it would add that instead of the argument. */
        {"dropped_result", " push %n\n less #1\n jump:1 bottom\n push %n\n sub #1\n pfcall:1 f\n push %n\n"
                           " sub #1\n fcall:1 f\n add stk\n fret stk\nbottom:\n fret %n\n", 11},
        /* An error deep down: every call above it adds its abort line. */
        {"error_in_a_callee", " push %n\n less #1\n jump:1 bottom\n push %n\n sub #1\n fcall:1 f\n add #1\n"
                              " fret stk\nbottom:\n push %n\n div #0\n fret stk\n", 500},
        /* An error in a caller after its callees returned decoded. */
        {"error_after_returns", " push %n\n less #2\n jump:1 small\n push %n\n sub #1\n fcall:1 f\n push %n\n"
                                " sub #2\n fcall:1 f\n add stk\n push %n\n less #14\n jump:1 fine\n div #0\n"
                                "fine:\n fret stk\nsmall:\n fret %n\n", 16},
        /* A loop that calls the recursion each round, the loop run on decoded after
         * each return. */
        {"loop_of_calls", ".local i : integer = 0\n.local sum : integer = 0\nagain:\n push %i\n less %n\n"
                          " jump:2 done\n push %i\n fcall:1 t\n add %sum\n passign %sum\n pinc:1 %i\n jump again\n"
                          "done:\n fret %sum\n", 60},
    };
    for (const Case &c : cases) {
        load(std::string(".module m\n.data u : integer\n.data s : string = \"text\"\n.data var a : array<integer>\n"
                         ".func main(n : integer) : integer\n push %n\n fcall:1 f\n fret stk\n.end\n"
                         ".func g(v : generic) : integer\n fret #0\n.end\n"
                         ".func h(a : array<integer>, k : integer) : integer\n push #0\n rpush %a+inx\n push %k\n fcall:1 t\n"
                         " fret stk\n.end\n"
                         ".func t(n : integer) : integer\n push %n\n less #1\n jump:1 bottom\n push %n\n sub #1\n"
                         " fcall:1 t\n add %n\n fret stk\nbottom:\n fret #0\n.end\n"
                         ".func f(n : integer) : integer\n") +
             c.body + ".end\n");
        root = nullptr; /* of the set loaded before */
        expect_as_general(c.n, c.name);
    }
}

/* Code changed after the calls ran decoded runs as it now reads: the comparison's
 * immediate, the operation before a call, the operation on the results, a call's
 * target and a return's operand each count. */
TEST_F(CallFormTest, a_callee_changed_after_it_ran_decoded_runs_as_it_now_reads)
{
    load(FIB_MODULE);
    root = nullptr;
    expect_as_general(15, "fib as written");
    Oseg *code = nullptr;
    Inst *fib = entry("m", "fib", &code);
    Inst *one = entry("m", "one", &code);
    Omgr_unlseg(oset, objid("m"), OSID_INST);
    const int32_t to_one = static_cast<int32_t>(one - (fib + 8)); /* from the second call */
    struct Change {
        const char *what;
        int at; /* from fib's first instruction */
        Inst changed;
    } changes[] = {
        {"the comparison's immediate", 1, fib[1]},
        {"the operation before a call", 7, fib[7]},
        {"the operation on the results", 9, fib[9]},
        {"the call's target", 8, fib[8]},
        {"the return's operand", 11, fib[11]},
    };
    ASSERT_EQ(fib[1].opcode, OP_LESS);
    ASSERT_EQ(fib[8].opcode, OP_FCALL);
    ASSERT_EQ(fib[11].opcode, OP_FRET);
    changes[0].changed.operand = 3;
    changes[1].changed.operand = 1;
    changes[2].changed.opcode = OP_SUB;
    changes[3].changed.operand = to_one;
    changes[4].changed.admode = INST_MKADMODE(AMT_IMMEDIATE, 0);
    changes[4].changed.modearg = BT_INTEGER;
    changes[4].changed.operand = 7;
    for (const Change &c : changes) {
        const Inst saved = fib[c.at];
        fib[c.at] = c.changed;
        expect_as_general(15, c.what);
        fib[c.at] = saved;
        expect_as_general(15, std::string(c.what) + " put back");
    }
}

/* A hook installed while a recursion runs decoded (from a timer's signal, as for the
 * loop above) sees every instruction from then on: each one it sees follows the one
 * before it, is its jump's or its call's target, or comes after a call that returned.
 * The recursion ends with the answer it would have had. */
TEST_F(CallFormTest, a_hook_installed_while_a_decoded_recursion_runs_sees_every_instruction_after_it)
{
    load(FIB_MODULE);
    const int ok = run_hooked_by_timer([&] { return run("m", "main", {int_cell(30)}); });
    ASSERT_EQ(ok, 1);
    Dval v = result();
    EXPECT_EQ(Dval_get_ival(&v), 832040);
    ASSERT_EQ(hook_pcs.size(), 2000u) << "the timer came after the recursion";
    Oseg *code = nullptr;
    Inst *fib = entry("m", "fib", &code);
    const Inst *first = static_cast<Inst *>(code->data);
    const int32_t f0 = static_cast<int32_t>(fib - first);
    for (size_t k = 1; k < hook_pcs.size(); k++) {
        const Inst &was = first[hook_pcs[k - 1]];
        const int32_t now = hook_pcs[k];
        const bool next = now == hook_pcs[k - 1] + 1;
        const bool jumped = (was.opcode == OP_JUMP || was.opcode == OP_FCALL) && now == hook_pcs[k - 1] + was.operand;
        const bool returned = was.opcode == OP_FRET && now > 0 && first[now - 1].opcode == OP_FCALL;
        ASSERT_TRUE(next || jumped || returned) << "after " << hook_pcs[k - 1] - f0 << " came " << now - f0;
    }
    Omgr_unlseg(oset, objid("m"), OSID_INST);
}

} // namespace
