// Builds composites by hand as runs of Dval cells and checks what the Cpst functions make of them.
// The fixture's helpers lay out a body either inline, right behind its own cell, or as a separate
// block in a memory context, and the tests then look at raw cell positions, flags and owners. Two
// contexts, ctx and other, play source and destination: closing one, or counting its blocks, shows
// which of them holds the data.
#define QVD_SRC "tests/acc/cpst_test"
/* Composites: body layout and walking, copy, free, assignment in place, comparison,
 * type sameness, invalidation of tracked references. */
#include <gtest/gtest.h>

#include <vector>

#include "acc/cpst.h"
#include "acc/dutl.h"
#include "acc_fixture.h"

namespace {

using acc_test::FakeStacks;
using acc_test::Xstk;

class CpstTest : public acc_test::AccTest {
  protected:
    /* The cells of an inline composite: its cell (INIT | RELP, distance 1), then its
     * body: the count cell and the members. */
    static std::vector<Dval> inline_cpst(const std::vector<Dval> &members, MTXID owner = MTXID_BAD)
    {
        // The count includes the count cell itself, so two members give a count of 3 in a run of
        // four cells. Distance 1 is relative to the composite's own cell, so the run can be copied
        // elsewhere as a whole and still find its body.
        std::vector<Dval> cells(2);
        Dval_fill(&cells[0], BT_COMP, DVF_INIT | DVF_RELP, owner, 1);
        Dval_fill(&cells[1], BT_INTEGER, DVF_INIT, MTXID_BAD, static_cast<int32_t>(members.size() + 1));
        cells.insert(cells.end(), members.begin(), members.end());
        return cells;
    }
    /* A composite with a body of its own in owner, from its body cells after the count. */
    static Dval own_cpst(MTXID owner, const std::vector<Dval> &members)
    {
        // The same counting rule as for inline bodies: size covers the count cell plus the
        // members. The cell made below points at the block by absolute address, so the block must
        // outlive each use of the returned cell.
        size_t size = members.size() + 1;
        auto *body = static_cast<Dval *>(Mtx_alloc(owner, size * sizeof(Dval)));
        Dval_fill(&body[0], BT_INTEGER, DVF_INIT, MTXID_BAD, static_cast<int32_t>(size));
        for (size_t i = 0; i < members.size(); i++)
            body[i + 1] = members[i];
        Dval cell;
        Dval_fill(&cell, BT_COMP, DVF_INIT | DVF_ABSP, owner, 0);
        Dval_set_ptr(&cell, body);
        return cell;
    }
    // Takes a by value, so the caller's vector stays as it was and the result is a new run of
    // cells. Addresses into an earlier vector don't carry over to it.
    static std::vector<Dval> join(std::vector<Dval> a, const std::vector<Dval> &b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

TEST_F(CpstTest, a_composite_of_an_integer_and_a_string_has_three_cells)
{
    Dval c = own_cpst(ctx, {integer(5), string(ctx, "x")});
    EXPECT_EQ(Cpst_bodysize(&c), 3);
    EXPECT_EQ(Cpst_getbody(&c), Dval_get_ptr(&c));
}

TEST_F(CpstTest, next_member_steps_over_a_nested_body)
{
    // The outer count covers the nested cells too: count, integer 1, nested cell, nested count, 2
    // and 3 make 6. Stepping from the nested cell at body + 2 must therefore skip its three body
    // cells and land on body + 6, one past the end.
    Dval c = own_cpst(ctx, join({integer(1)}, inline_cpst({integer(2), integer(3)})));
    Dval *body = Cpst_getbody(&c);
    EXPECT_EQ(Cpst_bodysize(&c), 6);
    Dval *m = Cpst_nextmember(body);
    EXPECT_EQ(m, body + 1);
    m = Cpst_nextmember(m);
    EXPECT_EQ(m, body + 2);
    EXPECT_EQ(Dval_get_basetype(m), BT_COMP);
    EXPECT_EQ(Cpst_getbody(m), body + 3);
    EXPECT_EQ(Cpst_nextmember(m), body + 6);
}

TEST_F(CpstTest, a_copy_survives_the_close_of_the_source_context)
{
    // The nested cell is built with MTXID_BAD as its owner, so finding other there after the copy
    // shows that the copy sets owners at the inner level as well. Cell 5 is the inner string: cell
    // 2 is the nested composite, 3 its count and 4 its integer.
    Dval c = own_cpst(ctx, join({string(ctx, "outer")}, inline_cpst({integer(2), string(ctx, "inner")})));
    Dval copy;
    ASSERT_EQ(Cpst_copy(other, &c, &copy, nullptr), 1);
    Mtx_close(ctx);
    Dval *body = Cpst_getbody(&copy);
    EXPECT_EQ(Dval_get_utlval(&copy), other);
    EXPECT_EQ(text_of(body[1]), "outer");
    EXPECT_EQ(Dval_get_utlval(&body[2]), other);
    EXPECT_EQ(text_of(body[5]), "inner");
    EXPECT_EQ(Dval_get_utlval(&body[5]), other);
}

TEST_F(CpstTest, a_failed_copy_leaves_nothing_allocated)
{
    Dval c = own_cpst(ctx, {string(ctx, "a"), string(ctx, "b"), string(ctx, "c")});
    // Each round makes a different allocation fail, so the copy is abandoned at different stages
    // of its work. The block count is taken anew in each round and must be the same after the
    // failure, including blocks obtained before it.
    for (int nth = 1; nth <= 3; nth++) {
        int before = Mtx_block_count(other);
        Dval copy;
        acc_test::FailingAlloc::arm(nth);
        EXPECT_EQ(Cpst_copy(other, &c, &copy, nullptr), 0) << nth;
        acc_test::FailingAlloc::disarm();
        EXPECT_EQ(Mtx_block_count(other), before) << nth;
    }
}

TEST_F(CpstTest, assigning_into_an_inline_composite_keeps_it_inline_and_its_neighbours_intact)
{
    /* Three slots of four cells, as an array of composites lays them out. */
    std::vector<Dval> slots;
    // Slot i starts at cell 4 * i: its cell, its count, its integer and its string. The middle
    // slot is thus cells 4 to 7, with neighbours ending at cell 3 and starting at cell 8.
    for (int i = 0; i < 3; i++)
        slots = join(slots, inline_cpst({integer(i), string(ctx, "old")}, ctx));
    Dval src = own_cpst(other, {integer(42), string(other, "new")});
    ASSERT_EQ(Cpst_assign(&slots[4], &src), 1);
    EXPECT_TRUE(Dval_is_relp(&slots[4]));
    EXPECT_EQ(Cpst_getbody(&slots[4]), &slots[5]);
    EXPECT_EQ(Dval_get_ival(&slots[6]), 42);
    EXPECT_EQ(text_of(slots[7]), "new");
    EXPECT_EQ(Dval_get_utlval(&slots[7]), ctx);
    EXPECT_EQ(Dval_get_ival(&slots[2]), 0);
    EXPECT_EQ(text_of(slots[3]), "old");
    EXPECT_EQ(Dval_get_ival(&slots[10]), 2);
    // Closing the source's context last shows that the assigned string was copied into ctx and not
    // shared with src.
    Mtx_close(other);
    EXPECT_EQ(text_of(slots[7]), "new");
}

TEST_F(CpstTest, assigning_into_an_uninitialised_composite_gives_it_a_body)
{
    Dval target;
    // Without DVF_INIT the target has no body to overwrite, so the assignment has to allocate one
    // and mark the cell as holding an absolute pointer.
    Dval_fill(&target, BT_COMP, 0, other, 0);
    Dval src = own_cpst(ctx, {integer(7)});
    ASSERT_EQ(Cpst_assign(&target, &src), 1);
    EXPECT_EQ(Dval_get_dvflags(&target), DVF_INIT | DVF_ABSP);
    EXPECT_NE(Cpst_getbody(&target), Cpst_getbody(&src));
    EXPECT_EQ(Dval_get_ival(Cpst_getbody(&target) + 1), 7);
}

TEST_F(CpstTest, comparison_is_equality_cell_by_cell)
{
    Dval a = own_cpst(ctx, {integer(1), string(ctx, "x")});
    Dval b = own_cpst(ctx, {integer(1), string(ctx, "x")});
    Dval c = own_cpst(ctx, {integer(1), string(ctx, "y")});
    // A missing member is also just a difference: the result is 2 whichever operand is shorter, so
    // callers can't use it for ordering.
    Dval shorter = own_cpst(ctx, {integer(1)});
    EXPECT_EQ(Cpst_compare(&a, &b), 0);
    EXPECT_EQ(Cpst_compare(&a, &c), 2);
    EXPECT_EQ(Cpst_compare(&shorter, &a), 2);
    EXPECT_EQ(Cpst_compare(&a, &shorter), 2);
}

TEST_F(CpstTest, same_type_needs_the_same_size_and_cell_types)
{
    Dval a = own_cpst(ctx, {integer(1), string(ctx, "x")});
    // Other values, and even an uninitialised string, keep the type the same; c has the same cell
    // types in another order and must differ.
    Dval b = own_cpst(ctx, {integer(9), uninit(BT_STRING, ctx)});
    Dval c = own_cpst(ctx, {string(ctx, "x"), integer(1)});
    Dval d = own_cpst(ctx, {integer(1)});
    EXPECT_EQ(Cpst_sametype(&a, &b), 1);
    EXPECT_EQ(Cpst_sametype(&a, &c), 0);
    EXPECT_EQ(Cpst_sametype(&a, &d), 0);
}

TEST_F(CpstTest, freeing_invalidates_references_to_every_member)
{
    FakeStacks::install();
    Dval c = own_cpst(ctx, {integer(1), integer(2), string(ctx, "s")});
    Dval *body = Cpst_getbody(&c);
    Xstk s;
    // Space for the pushed references is reserved before the first push, so adding the second one
    // doesn't reallocate the vector.
    s.cells.reserve(4);
    int32_t first = FakeStacks::push_ref(s, body + 1);
    int32_t last = FakeStacks::push_ref(s, body + 3);
    int before = Mtx_block_count(ctx);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Cpst_free(&c, 1), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Dval_get_ptrval(FakeStacks::cell(&s, first)), 0);
    EXPECT_EQ(Dval_get_ptrval(FakeStacks::cell(&s, last)), 0);
    EXPECT_EQ(Mtx_block_count(ctx), before - 2); /* the string and the body */
}

TEST_F(CpstTest, size_estimate_counts_members_once)
{
    // The nested body already counts within the nested composite. Walking on through its two cells
    // as if they were outer members would add another 24 and give 96.
    Dval c = own_cpst(ctx, join({integer(1)}, inline_cpst({integer(2)})));
    /* 12 + count 12 + integer 12 + nested (12 + count 12 + integer 12) */
    EXPECT_EQ(cpst_size(&c), 72);
}

TEST_F(CpstTest, broken_composites_are_internal_errors)
{
    Dval c = own_cpst(ctx, {integer(1)});
    Dval bad = c;
    // The cell now claims to be initialised but has neither the relative nor the absolute flag, so
    // there is no way to locate a body.
    Dval_set_dvflags(&bad, DVF_INIT);
    EXPECT_DEATH(Cpst_getbody(&bad), "Assertion failed: file src/acc/cpst");
    Dval_set_ival(Cpst_getbody(&c), 999);
    Dval copy;
    EXPECT_DEATH(Cpst_copy(ctx, &c, &copy, nullptr), "Assertion failed: file src/acc/cpst");
    // The death checks run in a child process, so this process goes on with the damaged count.
    // Putting back the true count of 2 leaves the wrong type of the count cell as the sole defect
    // for the last check.
    Dval_set_ival(Cpst_getbody(&c), 2);
    Dval_set_basetype(Cpst_getbody(&c), BT_STRING);
    EXPECT_DEATH(Cpst_bodysize(&c), "Assertion failed: file src/acc/cpst");
}

} // namespace
