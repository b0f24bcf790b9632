#define QVD_SRC "tests/platform/asm/asm_run_test"
/*
 * asm_run_test.cpp - what the assembler writes runs: libraries assembled from text are
 * loaded into the engine's object set and their functions called through the
 * interpreter, across module links, through module data and initialisers. Kept apart
 * from asm_test because it needs the interpreter linked.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "acc.obj/omgr.h"
#include "acc.tree/opcodes.h"
#include "acc/dval.h"
#include "acc/exec.h"
#include "acc/interp.h"
#include "acc/xcon.h"
#include "asm.h"
#include "emi/estk.h"
#include "util/mtx.h"

namespace {

namespace fs = std::filesystem;

class AsmRunTest : public ::testing::Test {
  protected:
    fs::path dir;
    MTXID ctx = MTXID_BAD;
    Oset *oset = nullptr;

    void SetUp() override
    {
        char tmpl[] = "/tmp/asm_run_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ctx = MTX_OPEN();
        oset = Omgr_creset(ctx);
        ASSERT_NE(oset, nullptr);
        Exec_setobjset(oset);
    }
    void TearDown() override
    {
        exec_forget_objset();
        Mtx_close(ctx);
        estk_clear(0);
        fs::remove_all(dir);
    }

    void load(const std::string &text)
    {
        std::string out = (dir / "lib.ao").string();
        AsmResult res;
        ASSERT_EQ(Asm_assemble_text((dir / "t.das").c_str(), text.c_str(), nullptr, out.c_str(), stderr, &res), 1);
        ASSERT_EQ(Omgr_addlib(oset, out.c_str()), 1);
    }

    /* module:function with integer arguments; the integer result. */
    int32_t call(const char *module, const char *func, std::initializer_list<int32_t> ints)
    {
        ACCARGS *args = Interp_makeargs(ctx);
        for (int32_t v : ints)
            Interp_intarg(args, v, BT_INTEGER);
        Dval result;
        int ok = Interp_exec(ctx, oset, OBJID_BAD, module, func, args, 1, &result);
        Interp_freeargs(args);
        if (!ok) {
            estk_flush(0);
            ADD_FAILURE() << module << ":" << func << " failed";
            return INT32_MIN;
        }
        EXPECT_EQ(Dval_get_basetype(&result), BT_INTEGER);
        return Dval_get_ival(&result);
    }
};

TEST_F(AsmRunTest, two_modules_call_each_other_and_read_each_others_data)
{
    load(R"(
.module alpha
.func public twice(n : integer) : integer
    push %n
    add %n
    fret stk
.end
.func public main(start : integer) : integer
    push %start
    fcall:1 beta.add_one
    push @beta.base
    add stk
    fret stk
.end

.module beta
.data public base : integer = 100
.func public add_one(x : integer) : integer
    push %x
    add #1
    fcall helper
    fret stk
.end
.func private helper(v : integer) : integer
    push %v
    fcall:1 alpha.twice
    fret stk
.end
.func public __INIT__()
    push #1000
    passign @base
.end
)");
    /* (20 + 1) * 2, plus base as beta's initialiser left it. */
    EXPECT_EQ(call("alpha", "main", {20}), 1042);
    EXPECT_EQ(call("beta", "add_one", {4}), 10);
}

TEST_F(AsmRunTest, locals_loops_and_composite_members_run)
{
    load(R"(
.module m
.data public rec : {integer, integer} = {3, 4}
; sum of 1..n by a counted loop on a local
.func public sum(n : integer) : integer
.local i : integer = 0
.local total : integer = 0
again:
    pinc:1 %i
    push %total
    add %i
    passign %total
    push %i
    less %n
    jump:1 again
    fret %total
.end
.func public product() : integer
    push @rec+off(1)
    mul @rec+off(2)
    fret stk
.end
)");
    EXPECT_EQ(call("m", "sum", {10}), 55);
    EXPECT_EQ(call("m", "product", {}), 12);
}

TEST_F(AsmRunTest, array_contents_from_the_initialiser_are_there_at_the_first_call)
{
    /* PAT is never executable: an engine whose array instructions are not in yet
     * answers them with the same handler. */
    if (exec_handler(OP_PARRAY) == exec_handler(OP_PAT))
        GTEST_SKIP() << "the array instructions are not in this engine yet";
    load(R"(
.module m
.data public xs : array<integer> = [5, 6, 7]
.func public size() : integer
    array:15 @xs
    fret stk
.end
.func public at(i : integer) : integer
    push %i
    push @xs+inx
    fret stk
.end
)");
    EXPECT_EQ(call("m", "size", {}), 3);
    EXPECT_EQ(call("m", "at", {2}), 7);
}

} // namespace
