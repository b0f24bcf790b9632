// Drives the value stack through its public calls and reads cells back to see what changed. A
// position is a segment index, 0x80000 plus the element number, and -1 stands for the top where a
// cell is addressed. The later tests join the stack to the tracked-reference table, which is
// shared by all stacks: storage is moved or zapped by address range, and the hooks say which stack
// is current. That table and the hooks outlive a single test, so TearDown has to undo both.
#define QVD_SRC "tests/acc.obj/xstk_test"
/*
 * Tests of the value stack: positions, frames, relocation of reference cells, the dump,
 * and the hooks that lend the stack to the tracked-reference table.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "acc.obj/xstk.h"
#include "acc/dval.h"
#include "acc/exec_ptrs.h"
#include "emi/estk.h"
#include "util/mtx.h"

namespace {

Dval integer(int32_t v)
{
    Dval c;
    Dval_fill(&c, BT_INTEGER, DVF_INIT, MTXID_BAD, v);
    return c;
}

// Makes a reference cell holding a plain address. The addresses used in these tests are just
// numbers to compare and shift; nothing is read through them.
Dval absref(intptr_t address)
{
    Dval c;
    Dval_fill(&c, BT_PTR, DVF_INIT | DVF_ABSP, MTXID_BAD, address);
    return c;
}

// The hooks are given the function, not a stack, so a test can change the current stack by
// assigning this variable. While it is null there is no current stack.
Xstk *current_stack = nullptr;
Xstk *current() { return current_stack; }

class XstkTest : public ::testing::Test {
  protected:
    MTXID ctx = MTXID_BAD;
    Xstk *stk = nullptr;

    void SetUp() override
    {
        estk_clear(0);
        ctx = MTX_OPEN();
        ASSERT_NE(ctx, MTXID_BAD);
        stk = Xstk_create(ctx);
        ASSERT_NE(stk, nullptr);
    }
    // The hooks go first, so that nothing asks for a current stack while it is being freed. The
    // stack is freed before its context is closed, because freeing it also takes its entries out
    // of the tracked-reference table.
    void TearDown() override
    {
        Xstk_set_exec_hooks(nullptr);
        current_stack = nullptr;
        if (stk != nullptr)
            Xstk_free(stk); /* with the entries a test left tracked on it */
        Mtx_close(ctx);
        estk_clear(0);
    }

    // Pushes first, first + 1 and so on, so the last and largest value ends on top: push_ints(3,
    // 10) leaves 10 at 0x80000 and 12 at 0x80002.
    void push_ints(int n, int first = 0)
    {
        for (int i = 0; i < n; i++) {
            Dval c = integer(first + i);
            ASSERT_EQ(Xstk_push(stk, &c, 1), 1);
        }
    }
};

TEST_F(XstkTest, a_new_stack_is_empty_with_frame_pointer_at_the_bottom)
{
    EXPECT_EQ(Xstk_size(stk), 0);
    EXPECT_EQ(Xstk_makefp(stk), 0x80000);
    EXPECT_EQ(stk->seg->segid, 8);
    EXPECT_EQ(stk->seg->capacity, XSTK_FIRST_CELLS);
}

// With 10, 11, 12 on the stack, Xstk_getdval counts down from the top, so 2 finds 10.
// Xstk_ptr2dval adds its offset to a position: the top with -2 is 10, and 0x80000 with 1 is 11.
// Xstk_makefp gives the place of the next push, one above the top.
TEST_F(XstkTest, positions_count_from_the_bottom_and_offsets_from_the_top)
{
    push_ints(3, 10);
    EXPECT_EQ(Xstk_gettos_ptr(stk), 0x80002);
    EXPECT_EQ(Xstk_makefp(stk), 0x80003);
    EXPECT_EQ(Dval_get_ival(Xstk_getdval(stk, 2)), 10);
    EXPECT_EQ(Dval_get_ival(Xstk_getdval(stk, 0)), 12);
    EXPECT_EQ(Xstk_ptr2dval(stk, -1, 0), Xstk_gettos_dval(stk));
    EXPECT_EQ(Dval_get_ival(Xstk_ptr2dval(stk, -1, -2)), 10);
    EXPECT_EQ(Dval_get_ival(Xstk_ptr2dval(stk, 0x80000, 1)), 11);
    EXPECT_EQ(Xstk_relptr(stk, -1, -1), 0x80001);
    // Position arithmetic does not need a cell to exist: 0x80006 is given although the stack ends
    // at 0x80002.
    EXPECT_EQ(Xstk_relptr(stk, 0x80001, 5), 0x80006);
    EXPECT_EQ(Xstk_offset(stk, 0x80001, 0x80004), 3);
    EXPECT_EQ(Xstk_offset(stk, 0x80004, 0x80001), -3);
}

// A cell at the frame pointer itself belongs to the frame, and a frame pointer of -1 means there
// is none. The stack is empty here, so the answers come from the numbers alone.
TEST_F(XstkTest, inframe_compares_element_numbers_and_accepts_everything_without_frame)
{
    struct Case {
        XSTKPTR fp;
        XSTKPTR pos;
        int in;
    } cases[] = {{0x80002, 0x80001, 0}, {0x80002, 0x80002, 1}, {0x80002, 0x80007, 1}, {-1, 0x80000, 1},
                 {-1, 0x80005, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(Xstk_inframe(stk, c.fp, c.pos), c.in) << std::hex << c.fp << " " << c.pos;
}

// Popping 0 cells and pushing 0 cells from a null pointer succeed and change nothing.
TEST_F(XstkTest, pop_truncate_and_replace)
{
    push_ints(5);
    EXPECT_EQ(Xstk_pop(stk, 2), 1);
    EXPECT_EQ(Xstk_size(stk), 3);
    EXPECT_EQ(Xstk_pop(stk, 0), 1);
    EXPECT_EQ(Xstk_push(stk, nullptr, 0), 1);
    EXPECT_EQ(Xstk_size(stk), 3);
    // The position names the first cell to go, so 0x80001 keeps just element 0. It is the value
    // Xstk_makefp would have given when the stack held one cell.
    EXPECT_EQ(Xstk_truncate(stk, 0x80001), 1);
    EXPECT_EQ(Xstk_size(stk), 1);
    // The stack now holds 0, 50, 51. Replacing the top and then the bottom must leave the 50
    // between them alone.
    push_ints(2, 50);
    Dval c = integer(99);
    EXPECT_EQ(Xstk_replace(stk, -1, &c), 1);
    EXPECT_EQ(Dval_get_ival(Xstk_gettos_dval(stk)), 99);
    c = integer(77);
    EXPECT_EQ(Xstk_replace(stk, 0x80000, &c), 1);
    EXPECT_EQ(Dval_get_ival(Xstk_getdval(stk, 2)), 77);
    EXPECT_EQ(Dval_get_ival(Xstk_getdval(stk, 1)), 50);
}

// Each failing call runs in a child process, so the stack of this process stays usable for the
// next check. With two cells pushed, popping 3, depth 2 and position 0x80002 are each one step too
// far.
TEST_F(XstkTest, misuse_is_an_internal_error)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Xstk_gettos_dval(stk), "Assertion failed");
    EXPECT_DEATH(Xstk_gettos_ptr(stk), "Assertion failed");
    push_ints(2);
    EXPECT_DEATH(Xstk_pop(stk, 3), "Assertion failed");
    EXPECT_DEATH(Xstk_pop(stk, -1), "Assertion failed");
    EXPECT_DEATH(Xstk_getdval(stk, 2), "Assertion failed");
    EXPECT_DEATH(Xstk_ptr2dval(stk, 0x80002, 0), "Assertion failed");
    // A copy is spoiled, not stk itself, because TearDown still has to free the real stack.
    Xstk bad = *stk;
    bad.signature = 0;
    EXPECT_DEATH(Xstk_size(&bad), "Assertion failed");
}

// Elements 0 to 65533 fill the stack, the last at 0x8fffd. One more push returns 0 and leaves its
// code on the error stack instead of stopping the program, unlike the misuse above.
TEST_F(XstkTest, push_past_65534_cells_fails_with_1200)
{
    std::vector<Dval> cells(65534, integer(1));
    ASSERT_EQ(Xstk_push(stk, cells.data(), 65534), 1);
    EXPECT_EQ(Xstk_gettos_ptr(stk), 0x80000 + 65533);
    Dval c = integer(2);
    EXPECT_EQ(Xstk_push(stk, &c, 1), 0);
    EXPECT_EQ(estk_top(0), 1200);
}

// Both ends of the range are included: 0x10000 becomes 0x50000 and 0x1003f becomes 0x5003f, while
// 0xffff and 0x10040 stay. An address inside keeps its distance from low. The last three cells
// hold low itself and must stay, because their kind, not their word, rules them out.
TEST_F(XstkTest, move_ptrs_relocates_absolute_references_inside_the_moved_range)
{
    const intptr_t low = 0x10000, high = 0x1003f, newlow = 0x50000;
    struct Case {
        const char *what;
        Dval cell;
        intptr_t after;
    };
    Dval relp;
    Dval_fill(&relp, BT_PTR, DVF_INIT | DVF_RELP, MTXID_BAD, low);
    Dval generic = absref(low);
    Dval_set_generic(&generic, 1);
    Case cases[] = {
        {"at low", absref(low), newlow},
        {"inside", absref(low + 0x10), newlow + 0x10},
        {"at high", absref(high), newlow + (high - low)},
        {"one past high", absref(high + 1), high + 1},
        {"below low", absref(low - 1), low - 1},
        {"relative reference", relp, low},
        {"integer with the same word", integer(static_cast<int32_t>(low)), low},
        {"generic cell", generic, low},
    };
    // Pushed in table order onto an empty stack, so the cell of case i is found at 0x80000 plus i.
    for (auto &c : cases)
        ASSERT_EQ(Xstk_push(stk, &c.cell, 1), 1);
    EXPECT_EQ(Xstk_move_ptrs(stk, low, high, newlow), 1);
    int n = static_cast<int>(sizeof cases / sizeof cases[0]);
    for (int i = 0; i < n; i++)
        EXPECT_EQ(Dval_get_ptrval(Xstk_ptr2dval(stk, 0x80000, i)), cases[i].after) << cases[i].what;
}

TEST_F(XstkTest, move_ptrs_with_unmoved_storage_or_empty_stack_changes_nothing)
{
    EXPECT_EQ(Xstk_move_ptrs(stk, 0x1000, 0x2000, 0x3000), 1);
    Dval r = absref(0x1000);
    Xstk_push(stk, &r, 1);
    // The new start equals the old one, so a reference inside the range has to come out as it went
    // in.
    EXPECT_EQ(Xstk_move_ptrs(stk, 0x1000, 0x2000, 0x1000), 1);
    EXPECT_EQ(Dval_get_ptrval(Xstk_gettos_dval(stk)), 0x1000);
}

// Asking for 2 of 5 cells starts at element 3; 0 and any number above the size print the whole
// stack. The result is the stack's size, 5, even when two cells are printed.
TEST_F(XstkTest, dump_prints_the_top_cells_deepest_first)
{
    push_ints(5, 100);
    struct Case {
        int32_t n;
        int first_elno;
        int count;
    } cases[] = {{2, 3, 2}, {0, 0, 5}, {9, 0, 5}};
    for (const auto &c : cases) {
        char *text = nullptr;
        size_t len = 0;
        FILE *out = open_memstream(&text, &len);
        EXPECT_EQ(Xstk_dump(stk, c.n, out), 5);
        fclose(out);
        std::string expect = "Top " + std::to_string(c.count) + " stack entries are:\n";
        for (int e = c.first_elno; e < c.first_elno + c.count; e++) {
            char *line = nullptr;
            size_t l2 = 0;
            FILE *one = open_memstream(&line, &l2);
            // The expected lines come from Dval_dumpcell, so this test fixes the heading, the
            // choice and the order of cells, but not the format of a cell.
            Dval_dumpcell(Xstk_ptr2dval(stk, 0x80000, e), e, one);
            fclose(one);
            expect += line;
            free(line);
        }
        EXPECT_EQ(std::string(text), expect) << c.n;
        free(text);
    }
}

// The same reference sits in three cells, but other is not the current stack and has just 0x80001
// tracked. So its cell at 0x80000 keeps the old address, which shows that untracked cells
// elsewhere are not searched.
TEST_F(XstkTest, hooks_relocate_the_current_stack_and_tracked_cells_of_others)
{
    Xstk *other = Xstk_create(ctx);
    ASSERT_NE(other, nullptr);
    Dval r = absref(0x4000);
    Xstk_push(stk, &r, 1);   /* current: relocated whole */
    Xstk_push(other, &r, 1); /* not current: only when tracked */
    Xstk_push(other, &r, 1);
    ASSERT_EQ(exec_track_ptr(other, 0x80001), 1);
    current_stack = stk;
    Xstk_set_exec_hooks(current);
    EXPECT_EQ(Exec_move_ptrs(reinterpret_cast<void *>(0x4000), reinterpret_cast<void *>(0x40ff),
                             reinterpret_cast<void *>(0x9000)),
              1);
    EXPECT_EQ(Dval_get_ptrval(Xstk_gettos_dval(stk)), 0x9000);
    EXPECT_EQ(Dval_get_ptrval(Xstk_ptr2dval(other, 0x80000, 0)), 0x4000);
    EXPECT_EQ(Dval_get_ptrval(Xstk_ptr2dval(other, 0x80001, 0)), 0x9000);

    /* The tracked cell is dropped by the interpreter when popped. */
    EXPECT_EQ(exec_pop_ptr(Xstk_ptr2dval(other, 0x80001, 0)), 1);
    EXPECT_EQ(exec_ptrs_count(), 0);
}

// The entry for 0x80001 outlives the cell it was made for. The slot is reused and popped again, so
// at the end the position lies above the top and must be passed over.
TEST_F(XstkTest, a_tracked_position_popped_off_the_stack_is_never_touched)
{
    Dval r = absref(0x4000);
    Xstk_push(stk, &r, 1);
    Xstk_push(stk, &r, 1);
    ASSERT_EQ(exec_track_ptr(stk, 0x80001), 1);
    Xstk_set_exec_hooks(current); /* no current stack: entries resolve one by one */
    Xstk_pop(stk, 1);
    Dval keep = integer(5);
    Xstk_push(stk, &keep, 1); /* reuses the slot */
    Xstk_pop(stk, 1);
    /* The slot beyond the top still holds bytes; zapping must not write there. */
    Dval *beyond = static_cast<Dval *>(stk->seg->data) + 1;
    // Puts a reference with an address in the zapped range into the slot above the top, so that a
    // write through the stale entry would show.
    Dval_fill(beyond, BT_PTR, DVF_INIT | DVF_ABSP, MTXID_BAD, 0x4000);
    EXPECT_EQ(Exec_zap_ptrs(reinterpret_cast<void *>(0x4000), reinterpret_cast<void *>(0x40ff)), 1);
    EXPECT_EQ(Dval_get_ptrval(beyond), 0x4000);
    EXPECT_EQ(Dval_get_ptrval(Xstk_gettos_dval(stk)), 0x4000);
}

// The entries are made in the order gone, stk, gone, so the one to keep lies between two that must
// go. Counts are compared with the number found at the start, not with 0.
TEST_F(XstkTest, freeing_a_stack_drops_its_tracked_entries_and_keeps_the_others)
{
    Dval r = absref(0x4000);
    Xstk *gone = Xstk_create(ctx);
    ASSERT_NE(gone, nullptr);
    Xstk_push(stk, &r, 1);
    Xstk_push(gone, &r, 1);
    Xstk_push(gone, &r, 1);
    int before = exec_ptrs_count();
    ASSERT_EQ(exec_track_ptr(gone, 0x80000), 1);
    ASSERT_EQ(exec_track_ptr(stk, 0x80000), 1);
    ASSERT_EQ(exec_track_ptr(gone, 0x80001), 1); /* left behind, as by a failed run */
    EXPECT_EQ(Xstk_free(gone), 1);
    EXPECT_EQ(exec_ptrs_count(), before + 1);
    /* The survivor still follows its storage; nothing reads the freed stack. */
    Xstk_set_exec_hooks(current);
    EXPECT_EQ(Exec_move_ptrs(reinterpret_cast<void *>(0x4000), reinterpret_cast<void *>(0x40ff),
                             reinterpret_cast<void *>(0x9000)),
              1);
    EXPECT_EQ(Dval_get_ptrval(Xstk_gettos_dval(stk)), 0x9000);
    EXPECT_EQ(exec_pop_ptr(Xstk_gettos_dval(stk)), 1);
    EXPECT_EQ(exec_ptrs_count(), before);
}

TEST_F(XstkTest, free_releases_record_and_segment)
{
    int blocks = Mtx_block_count(ctx);
    Xstk *s = Xstk_create(ctx);
    ASSERT_NE(s, nullptr);
    // The fixture's stack already lives in this context, so blocks are counted as a difference:
    // three more for a new stack, and none of them left after the free.
    EXPECT_EQ(Mtx_block_count(ctx), blocks + 3);
    EXPECT_EQ(Xstk_free(s), 1);
    EXPECT_EQ(Mtx_block_count(ctx), blocks);
}

} // namespace
