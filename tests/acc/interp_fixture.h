/*
 * interp_fixture.h - helpers of the interpreter tests: an object set made the engine's
 * own, DIzidu assembly texts assembled into temporary libraries and loaded, and a look
 * at the message numbers left on the error stack.
 *
 * The engine's object set is set once per process: each test makes its own and forgets it
 * at the end, so that the tests of one program can run in one process.
 */
#ifndef QVD_TESTS_ACC_INTERP_FIXTURE_H
#define QVD_TESTS_ACC_INTERP_FIXTURE_H

#include <gtest/gtest.h>

#include <glob.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acc.obj/omgr.h"
#include "acc/dval.h"
#include "acc/interp.h"
#include "acc/xcon.h"
#include "asm.h"
#include "emi/estk.h"
#include "util/mtx.h"

namespace interp_test {

class InterpTest : public ::testing::Test {
  protected:
    MTXID ctx = MTXID_BAD; /* the caller's context */
    Oset *oset = nullptr;
    std::vector<std::string> paths;
    std::string stem; /* of every library a test assembles, a death test's child's too */
    pid_t owner = 0;  /* the process that removes them */

    void SetUp() override
    {
        owner = getpid();
        stem = ::testing::TempDir() + "interp_" + std::to_string(owner) + "_";
        ctx = MTX_OPEN();
        oset = Omgr_creset(MTXID_BAD);
        ASSERT_NE(oset, nullptr);
        Exec_setobjset(oset);
    }
    void TearDown() override
    {
        estk_clear(0);
        exec_forget_objset();
        for (const std::string &p : paths)
            unlink(p.c_str());
        glob_t g{};
        if (glob((stem + "*.ao").c_str(), 0, nullptr, &g) == 0)
            for (size_t i = 0; i < g.gl_pathc; ++i)
                unlink(g.gl_pathv[i]);
        globfree(&g);
        Mtx_close(ctx);
    }

    /* Assembles the text into a library of its own and adds it to the object set. */
    std::string assemble(const std::string &text)
    {
        /* A death test's child numbers past the parent's, so that it overwrites nothing. */
        std::string path = stem + (getpid() == owner ? "" : std::to_string(getpid()) + "_") +
                           std::to_string(paths.size()) + ".ao";
        AsmResult res{};
        EXPECT_EQ(Asm_assemble_text("test.qas", text.c_str(), nullptr, path.c_str(), stderr, &res), 1) << text;
        paths.push_back(path);
        return path;
    }
    void load(const std::string &text)
    {
        std::string path = assemble(text);
        ASSERT_EQ(Omgr_addlib(oset, path.c_str()), 1);
    }

    /* Runs module:function with integer arguments; the result cell. */
    int run(const char *module, const char *function, const std::vector<int32_t> &ints, Dval *result,
            int convert = 0)
    {
        ACCARGS *args = Interp_makeargs(ctx);
        for (int32_t v : ints)
            Interp_intarg(args, v, BT_INTEGER);
        Dval_fill(result, BT_BAD, 0, MTXID_BAD, 0);
        int ok = Interp_exec(ctx, oset, OBJID_BAD, module, function, args, convert, result);
        Interp_freeargs(args);
        return ok;
    }
    /* The integer result of a call that must succeed. */
    int32_t run_int(const char *module, const char *function, const std::vector<int32_t> &ints = {})
    {
        Dval result;
        EXPECT_EQ(run(module, function, ints, &result), 1) << module << ":" << function;
        EXPECT_EQ(Dval_get_basetype(&result), BT_INTEGER);
        return Dval_get_ival(&result);
    }

    /* The message numbers on the error stack, newest first; the stack is emptied. */
    static std::vector<int> drain_messages()
    {
        std::vector<int> numbers;
        while (!estk_empty(0)) {
            numbers.push_back(estk_top(0));
            estk_pop(0);
        }
        return numbers;
    }
    static int count_of(const std::vector<int> &numbers, int msgno)
    {
        return static_cast<int>(std::count(numbers.begin(), numbers.end(), msgno));
    }
};

} // namespace interp_test

#endif
