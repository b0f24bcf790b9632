// Puts pointer cells on fake stacks, has the table move, clear or forget them, then reads the
// cells back. FakeStacks::push_ref enters each cell in the table and returns its position, and
// ref() turns that position back into the cell. The table reaches the stacks through hooks, so the
// fixture has to install these before a test touches a reference. The storage and moved arrays
// stand for the old and the new place of the data.
#define QVD_SRC "tests/acc/exec_ptrs_test"
/* The table of tracked references: relocation when storage moves, invalidation when it
 * is given up, last-in first-out popping, growth past the first hundred entries. */
#include <gtest/gtest.h>

#include <string>

#include "acc/exec_ptrs.h"
#include "acc_fixture.h"
#include "fresh_process.h"

namespace {

using acc_test::FakeStacks;
using acc_test::Xstk;

class ExecPtrsTest : public acc_test::AccTest {
  protected:
    void SetUp() override
    {
        AccTest::SetUp();
        // Installed afresh for each test, so the one that takes the hooks away does not spoil the
        // next.
        FakeStacks::install();
    }
    Dval storage[4] = {};
    Dval moved[4] = {};
    Dval *ref(Xstk &s, int32_t pos) { return FakeStacks::cell(&s, pos); }
    // The end of a range is inclusive: this is the last byte of storage[3], so a reference to
    // storage + 4 lies outside.
    const char *last_byte() { return reinterpret_cast<const char *>(storage + 4) - 1; }
};

TEST_F(ExecPtrsTest, tracking_is_always_on)
{
    EXPECT_EQ(Exec_ptrs_tracked(), 1);
}

TEST_F(ExecPtrsTest, moving_storage_relocates_references_into_the_old_range_only)
{
    Xstk s;
    s.cells.reserve(8);
    int32_t first = FakeStacks::push_ref(s, &storage[0]);
    int32_t last = FakeStacks::push_ref(s, &storage[3]);
    // One past the end of the array: the move has to leave it alone although it touches the range.
    int32_t past = FakeStacks::push_ref(s, storage + 4);
    EXPECT_EQ(Exec_move_ptrs(storage, last_byte(), moved), 1);
    EXPECT_EQ(Dval_get_ptr(ref(s, first)), &moved[0]);
    EXPECT_EQ(Dval_get_ptr(ref(s, last)), &moved[3]);
    EXPECT_EQ(Dval_get_ptr(ref(s, past)), storage + 4);
}

TEST_F(ExecPtrsTest, moving_to_the_same_address_changes_nothing)
{
    Xstk s;
    int32_t p = FakeStacks::push_ref(s, &storage[1]);
    // With s as the running stack a real move would raise the relocation count, so the zero below
    // shows that none was begun.
    FakeStacks::current = &s;
    EXPECT_EQ(Exec_move_ptrs(storage, last_byte(), storage), 1);
    EXPECT_EQ(FakeStacks::relocations, 0);
    EXPECT_EQ(Dval_get_ptr(ref(s, p)), &storage[1]);
}

TEST_F(ExecPtrsTest, the_running_stack_is_relocated_whole_and_its_entries_not_twice)
{
    Xstk running, suspended;
    running.cells.reserve(4);
    suspended.cells.reserve(4);
    int32_t r = FakeStacks::push_ref(running, &storage[2]);
    int32_t q = FakeStacks::push_ref(suspended, &storage[2]);
    /* An untracked reference on the running stack follows too. */
    Dval loose;
    // Filled by hand and pushed without push_ref, so it has no table entry; only relocating the
    // whole stack can reach it.
    Dval_fill(&loose, BT_PTR, DVF_INIT | DVF_ABSP, MTXID_BAD, 0);
    Dval_set_ptr(&loose, &storage[1]);
    running.cells.push_back(loose);
    FakeStacks::current = &running;
    Exec_move_ptrs(storage, last_byte(), moved);
    EXPECT_EQ(FakeStacks::relocations, 1);
    EXPECT_EQ(Dval_get_ptr(ref(running, r)), &moved[2]);
    EXPECT_EQ(Dval_get_ptr(&running.cells[1]), &moved[1]);
    EXPECT_EQ(Dval_get_ptr(ref(suspended, q)), &moved[2]);
}

TEST_F(ExecPtrsTest, zapping_clears_each_reference_into_the_range_with_one_line)
{
    Xstk s;
    s.cells.reserve(4);
    int32_t a = FakeStacks::push_ref(s, &storage[0]);
    int32_t b = FakeStacks::push_ref(s, &storage[3]);
    int32_t c = FakeStacks::push_ref(s, &moved[0]);
    testing::internal::CaptureStdout();
    // Two of the three references lie in the range, hence two lines of output; the third points
    // into moved and stays.
    EXPECT_EQ(Exec_zap_ptrs(storage, last_byte()), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "exec: invalidating pointer due to global data modification\n"
                   "exec: invalidating pointer due to global data modification\n");
    EXPECT_EQ(Dval_get_ptrval(ref(s, a)), 0);
    EXPECT_EQ(Dval_get_ptrval(ref(s, b)), 0);
    EXPECT_EQ(Dval_get_ptr(ref(s, c)), &moved[0]);
}

TEST_F(ExecPtrsTest, pop_drops_only_the_last_entry_and_only_for_its_cell)
{
    Xstk s;
    s.cells.reserve(4);
    int32_t a = FakeStacks::push_ref(s, &storage[0]);
    int32_t b = FakeStacks::push_ref(s, &storage[1]);
    // The last entry belongs to b, so popping a changes nothing. After b is popped, a is last and
    // can go; a further pop on the empty table leaves the count at 0.
    exec_pop_ptr(ref(s, a));
    EXPECT_EQ(exec_ptrs_count(), 2);
    exec_pop_ptr(ref(s, b));
    EXPECT_EQ(exec_ptrs_count(), 1);
    exec_pop_ptr(ref(s, a));
    EXPECT_EQ(exec_ptrs_count(), 0);
    exec_pop_ptr(ref(s, a));
    EXPECT_EQ(exec_ptrs_count(), 0);
}

TEST_F(ExecPtrsTest, more_than_a_hundred_references_are_tracked)
{
    Xstk s;
    s.cells.reserve(300);
    // Entry i points at cell i % 4, so entry 249 must end at moved[1]. Entries made before the
    // table grew have to survive it.
    for (int i = 0; i < 250; i++)
        FakeStacks::push_ref(s, &storage[i % 4]);
    EXPECT_EQ(exec_ptrs_count(), 250);
    Exec_move_ptrs(storage, last_byte(), moved);
    for (int i = 0; i < 250; i++)
        EXPECT_EQ(Dval_get_ptr(&s.cells[static_cast<size_t>(i)]), &moved[i % 4]);
}

TEST_F(ExecPtrsTest, a_table_that_cannot_be_allocated_reports_4310)
{
    QVD_FRESH_PROCESS(); /* the table is allocated at the process's first use */
    Xstk s;
    s.cells.resize(1);
    acc_test::FailingAlloc::arm(1);
    EXPECT_EQ(FakeStacks::track(s, 0x80000), 0);
    acc_test::FailingAlloc::disarm();
    EXPECT_EQ(estk_top(0), 4310);
    EXPECT_EQ(exec_ptrs_count(), 0);
    // The same call succeeds once memory is back, so the failed attempt must leave no half-made
    // table behind.
    EXPECT_EQ(FakeStacks::track(s, 0x80000), 1);
}

TEST_F(ExecPtrsTest, without_hooks_nothing_is_resolved)
{
    Exec_set_stack_hooks(nullptr);
    Xstk s;
    s.cells.resize(1);
    EXPECT_EQ(FakeStacks::track(s, 0x80000), 1);
    EXPECT_EQ(Exec_move_ptrs(storage, last_byte(), moved), 1);
    EXPECT_EQ(Exec_zap_ptrs(storage, last_byte()), 1);
    EXPECT_EQ(exec_pop_ptr(&s.cells[0]), 1);
    // The pop reports 1 but the entry stays: without hooks it cannot be matched to its cell.
    EXPECT_EQ(exec_ptrs_count(), 1);
}

} // namespace
