/*
 * acc_fixture.h - helpers shared by the value tests: a fixture with two open memory
 * contexts, cell builders, an allocator that fails a chosen call, and a stand-in value
 * stack for the tracked-reference hooks.
 */
#ifndef QVD_TESTS_ACC_FIXTURE_H
#define QVD_TESTS_ACC_FIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acc/bnry.h"
#include "acc/dstr.h"
#include "acc/dval.h"
#include "acc/exec_ptrs.h"
#include "emi/estk.h"
#include "util/mtx.h"
#include "util/failing_alloc.h"

/* A stand-in for the interpreter's value stack: positions are 0x80000 + n. */
struct Xstk {
    std::vector<Dval> cells;
};

namespace acc_test {

using ::FailingAlloc;

using ::Xstk;

struct FakeStacks {
    static inline Xstk *current = nullptr;
    static inline int relocations = 0;
    static Xstk *cur() { return current; }
    static Dval *cell(Xstk *s, int32_t pos) { return &s->cells.at(static_cast<size_t>(pos & 0xffff)); }
    static int move(Xstk *s, intptr_t lo, intptr_t hi, intptr_t nlo)
    {
        relocations++;
        for (Dval &c : s->cells)
            if (Dval_get_basetype(&c) == BT_PTR && Dval_is_absp(&c) && Dval_get_ptrval(&c) >= lo &&
                Dval_get_ptrval(&c) <= hi)
                Dval_set_ptrval(&c, Dval_get_ptrval(&c) + (nlo - lo));
        return 1;
    }
    static void install()
    {
        static const ExecStackHooks hooks = {cur, cell, move};
        forget();
        current = nullptr;
        relocations = 0;
        Exec_set_stack_hooks(&hooks);
    }
    /* The stacks a test pushed references onto, which end with it: the process-wide
     * table must not keep their entries for the next test. */
    static inline std::vector<const Xstk *> used;
    static void forget()
    {
        for (const Xstk *s : used)
            exec_forget_stack(s);
        used.clear();
        current = nullptr;
    }
    /* Tracks position of the test's stack s, which forget() drops again. */
    static int track(Xstk &s, int32_t pos)
    {
        if (std::find(used.begin(), used.end(), &s) == used.end())
            used.push_back(&s);
        return exec_track_ptr(&s, pos);
    }
    /* Pushes a tracked reference to target and answers its position. */
    static int32_t push_ref(Xstk &s, const Dval *target)
    {
        Dval ref;
        Dval_fill(&ref, BT_PTR, DVF_INIT | DVF_ABSP, MTXID_BAD, 0);
        Dval_set_ptr(&ref, target);
        s.cells.push_back(ref);
        int32_t pos = 0x80000 + static_cast<int32_t>(s.cells.size() - 1);
        EXPECT_EQ(track(s, pos), 1);
        return pos;
    }
};

class AccTest : public ::testing::Test {
  protected:
    MTXID ctx = MTXID_BAD;
    MTXID other = MTXID_BAD;

    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ctx = MTX_OPEN();
        other = MTX_OPEN();
        ASSERT_NE(ctx, MTXID_BAD);
        ASSERT_NE(other, MTXID_BAD);
        estk_clear(0);
    }
    void TearDown() override
    {
        FailingAlloc::disarm();
        FakeStacks::forget();
        Exec_set_stack_hooks(nullptr);
        if (Mtx_is_open(other))
            Mtx_close(other);
        if (Mtx_is_open(ctx))
            Mtx_close(ctx);
        estk_clear(0);
    }

    static Dval integer(int32_t v)
    {
        Dval c;
        Dval_fill(&c, BT_INTEGER, DVF_INIT, MTXID_BAD, v);
        return c;
    }
    static Dval scalar(int bt, int32_t v, int flags = DVF_INIT)
    {
        Dval c;
        Dval_fill(&c, bt, flags, MTXID_BAD, v);
        return c;
    }
    static Dval string(MTXID owner, const char *text)
    {
        Dval c;
        Dval_fill(&c, BT_STRING, DVF_INIT | DVF_ABSP, owner, 0);
        Dval_set_ptr(&c, Dstr_create(owner, text, 0));
        return c;
    }
    static Dval binary(MTXID owner, const std::string &bytes)
    {
        Dval c;
        Dval_fill(&c, BT_BINARY, DVF_INIT | DVF_ABSP, owner, 0);
        Dval_set_ptr(&c, Bnry_create(owner, bytes.data(), static_cast<int32_t>(bytes.size())));
        return c;
    }
    static Dval uninit(int bt, MTXID owner = MTXID_BAD)
    {
        Dval c;
        Dval_fill(&c, bt, 0, owner, 0);
        return c;
    }
    static std::string text_of(const Dval &c) { return Dstr_dval2str(&c); }
};


} // namespace acc_test

#endif
