// Exercises the Dutl operations on Dval cells: a scalar sits in the cell itself, while a string,
// binary or composite points to a body held in a memory context. The ownership tests build a cell
// in one context, copy, move or assign it into another, then check the context id, the body
// pointer and the number of live blocks. Several close the source context before reading the
// result, which shows that the result depends on nothing left there. Later tests cover type names,
// size estimates, the registry of static cells and conversion between arrays and zero-terminated C
// lists.
#define QVD_SRC "tests/acc/dutl_test"
/* Generic value operations over scalars, strings, binaries, generics and composites. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acc/cpst.h"
#include "acc/dary.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc_fixture.h"

namespace {

class DutlTest : public acc_test::AccTest {
  protected:
    // Takes the cell by value, so the generic flag lands on the copy and the caller's cell keeps
    // its plain type. A body is not duplicated: both cells point to the same block.
    static Dval generic_of(Dval held)
    {
        Dval_set_generic(&held, 1);
        return held;
    }
    // Dval_fill takes an integer value, so the float is stored in a second step once type and
    // flags are set.
    static Dval flt(float f)
    {
        Dval c;
        Dval_fill(&c, BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
        Dval_set_fval(&c, f);
        return c;
    }
    // Builds a composite whose body is one block: cell 0 holds the cell count, itself included,
    // and the members follow. Two members give a count of 3 and sit at body[1] and body[2].
    // Members are copied as bare cells, so their own bodies stay the blocks the caller allocated.
    Dval cpst(MTXID owner, const std::vector<Dval> &members)
    {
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
};

TEST_F(DutlTest, compare_answers_order_equality_or_unequal)
{
    // The expected results are -1, 0 and 1 where the type has an order, and 2 for values that
    // differ without one. Booleans 1 and 0 therefore give 2, not 1, and so does a set value
    // against an unset one, while two unset integers are equal. The binaries pass an explicit
    // length of 2 because a plain C string would stop at the leading zero byte.
    struct Case {
        const char *what;
        Dval left, right;
        int result;
    } cases[] = {
        {"two uninitialised integers", uninit(BT_INTEGER), uninit(BT_INTEGER), 0},
        {"initialised against uninitialised", integer(1), uninit(BT_INTEGER), 2},
        {"integers less", integer(-3), integer(2), -1},
        {"integers greater", integer(7), integer(2), 1},
        {"time values equal", scalar(BT_TIME, 99), scalar(BT_TIME, 99), 0},
        {"booleans 1 and 0", scalar(BT_BOOLEAN, 1), scalar(BT_BOOLEAN, 0), 2},
        {"booleans equal", scalar(BT_BOOLEAN, 1), scalar(BT_BOOLEAN, 1), 0},
        {"floats", flt(1.5f), flt(2.5f), -1},
        {"strings abc abd", string(ctx, "abc"), string(ctx, "abd"), -1},
        {"strings equal", string(ctx, "abc"), string(other, "abc"), 0},
        {"string against integer", string(ctx, "1"), integer(1), 2},
        {"binaries equal", binary(ctx, std::string("\0a", 2)), binary(ctx, std::string("\0a", 2)), 0},
        {"binaries of other lengths", binary(ctx, "ab"), binary(ctx, "abc"), 2},
        {"voids", scalar(BT_VOID, 0), scalar(BT_VOID, 0), 0},
        {"generics of other held types", generic_of(integer(1)), generic_of(string(ctx, "1")), 2},
        {"generics holding ordered integers", generic_of(integer(1)), generic_of(integer(2)), -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Dutl_compare(&c.left, &c.right), c.result) << c.what;
}

TEST_F(DutlTest, composites_compare_equal_only_cell_for_cell)
{
    Dval a = cpst(ctx, {integer(1), string(ctx, "x")});
    Dval b = cpst(other, {integer(1), string(other, "x")});
    // Differs from a only in its first integer, 1 against 2. As plain integers these would give
    // -1, but a composite has no order and gives 2.
    Dval c = cpst(ctx, {integer(2), string(ctx, "x")});
    EXPECT_EQ(Dutl_compare(&a, &b), 0);
    EXPECT_EQ(Dutl_compare(&a, &c), 2);
    EXPECT_EQ(Dutl_compare(&a, &c), 2);
    Dval i = integer(1);
    EXPECT_EQ(Dutl_compare(&a, &i), 2);
}

TEST_F(DutlTest, a_copied_string_lives_in_the_target_context)
{
    Dval src = string(ctx, "abc");
    Dval dst;
    ASSERT_EQ(Dutl_copy(other, &src, &dst), 1);
    EXPECT_EQ(Dval_get_utlval(&dst), other);
    EXPECT_NE(Dval_get_ptr(&dst), Dval_get_ptr(&src));
    // With the source context gone, the text can be read only if the copy has a body of its own.
    Mtx_close(ctx);
    EXPECT_EQ(text_of(dst), "abc");
}

TEST_F(DutlTest, copies_of_scalars_and_uninitialised_bodies)
{
    Dval i = integer(5), out;
    ASSERT_EQ(Dutl_copy(other, &i, &out), 1);
    // The comparison spans the whole cell, flags and context id included, not just the value 5.
    EXPECT_EQ(memcmp(&i, &out, sizeof i), 0);
    // An unset binary has no bytes to duplicate, yet its copy must still take the target's context
    // id and stay unset.
    Dval u = uninit(BT_BINARY, ctx);
    ASSERT_EQ(Dutl_copy(other, &u, &out), 1);
    EXPECT_EQ(Dval_get_utlval(&out), other);
    EXPECT_FALSE(Dval_is_init(&out));
}

TEST_F(DutlTest, a_generic_copy_stays_generic_in_the_new_context)
{
    Dval src = generic_of(string(ctx, "held"));
    Dval dst;
    ASSERT_EQ(Dutl_copy(other, &src, &dst), 1);
    EXPECT_TRUE(Dval_is_generic(&dst));
    EXPECT_TRUE(Dval_is_generic(&src));
    EXPECT_EQ(Dval_get_gnrcbt(&dst), BT_STRING);
    EXPECT_EQ(Dval_get_utlval(&dst), other);
    Mtx_close(ctx);
    // Dropping the generic flag turns the cell back into the plain string it holds, which text_of
    // can then read.
    Dval_set_generic(&dst, 0);
    EXPECT_EQ(text_of(dst), "held");
}

TEST_F(DutlTest, moving_a_string_nulls_the_source_and_rehomes_the_body)
{
    Dval src = string(ctx, "abc");
    Dval dst;
    ASSERT_EQ(Dutl_move(other, &src, &dst), 1);
    // The source loses its pointer so that two cells never own one body.
    EXPECT_EQ(Dval_get_ptr(&src), nullptr);
    EXPECT_EQ(Dval_get_utlval(&dst), other);
    Mtx_close(ctx);
    EXPECT_EQ(text_of(dst), "abc");
}

TEST_F(DutlTest, moving_a_composite_copies_it_and_frees_the_source)
{
    Dval src = cpst(ctx, {string(ctx, "m")});
    int before = Mtx_block_count(ctx);
    Dval dst;
    ASSERT_EQ(Dutl_move(other, &src, &dst), 1);
    // Two blocks leave ctx: the composite body and the text of its string member.
    EXPECT_EQ(Mtx_block_count(ctx), before - 2);
    EXPECT_EQ(Dval_get_ptr(&src), nullptr);
    EXPECT_EQ(text_of(Cpst_getbody(&dst)[1]), "m");
}

TEST_F(DutlTest, moving_a_cell_onto_itself_is_an_internal_error)
{
    Dval i = integer(1);
    // The death test runs the move in a child process, so the abort does not end this run. Only
    // the start of the message is matched, leaving the rest of the file name and the line free to
    // change.
    EXPECT_DEATH(Dutl_move(ctx, &i, &i), "Assertion failed: file src/acc/dutl");
}

TEST_F(DutlTest, assigning_to_a_generic_replaces_the_held_value)
{
    Dval target;
    // Flags of 0 leave the generic unassigned, but it already carries the context that will own
    // whatever is assigned to it.
    Dval_fill(&target, BT_GENERIC, 0, other, 0);
    Dval s = string(ctx, "first");
    ASSERT_EQ(Dutl_assign(&target, &s, 1), 1);
    EXPECT_TRUE(Dval_is_generic(&target));
    EXPECT_EQ(Dval_get_gnrcbt(&target), BT_STRING);
    EXPECT_EQ(Dval_get_utlval(&target), other);
    int blocks = Mtx_block_count(other);
    Dval i = integer(12);
    ASSERT_EQ(Dutl_assign(&target, &i, 1), 1);
    EXPECT_EQ(Mtx_block_count(other), blocks - 1); /* the held string was freed */
    EXPECT_EQ(Dval_get_gnrcbt(&target), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(&target), 12);
    // An integer needs no context, yet the generic keeps its id, so a later string still has a
    // home.
    EXPECT_EQ(Dval_get_utlval(&target), other);
    EXPECT_TRUE(Dval_is_generic(&target));
    EXPECT_FALSE(Dval_is_generic(&i));
}

TEST_F(DutlTest, freeing_a_generic_leaves_it_holding_void)
{
    Dval g = generic_of(string(ctx, "gone"));
    int blocks = Mtx_block_count(ctx);
    EXPECT_EQ(Dutl_free(&g), 1);
    EXPECT_EQ(Mtx_block_count(ctx), blocks - 1);
    // The freed cell is a valid generic holding void, not an uninitialised one, so it can still be
    // inspected.
    EXPECT_EQ(Dval_get_gnrcbt(&g), BT_VOID);
    EXPECT_TRUE(Dval_is_generic(&g));
    EXPECT_TRUE(Dval_is_init(&g));
}

TEST_F(DutlTest, same_type_and_check_type)
{
    Dval g = generic_of(integer(1));
    Dval unassigned;
    Dval_fill(&unassigned, BT_GENERIC, 0, MTXID_BAD, 0);
    Dval s = string(ctx, "x");
    // Two generics are the same type whatever they hold, and a generic never matches the plain
    // type it holds.
    EXPECT_EQ(Dutl_sametype(&g, &unassigned), 1);
    EXPECT_EQ(Dutl_sametype(&g, &s), 0);
    // The subtype counts only when BT_GENERIC is asked for, where it is compared with the held
    // type, and an unassigned generic counts as void. For a plain string it is ignored, so 99
    // still passes.
    struct Case {
        const Dval *cell;
        int bt, subtype, result;
    } cases[] = {
        {&g, BT_GENERIC, BT_INTEGER, 1},  {&g, BT_GENERIC, BT_STRING, 0}, {&unassigned, BT_GENERIC, BT_VOID, 1},
        {&g, BT_INTEGER, 0, 0},           {&s, BT_STRING, 99, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Dutl_checktype(c.cell, c.bt, c.subtype), c.result);
}

TEST_F(DutlTest, type_names_follow_held_types_and_composite_members)
{
    Dval g = generic_of(string(ctx, "x"));
    EXPECT_STREQ(Dutl_btname(&g), "string");
    Dval unassigned;
    Dval_fill(&unassigned, BT_GENERIC, 0, MTXID_BAD, 0);
    EXPECT_STREQ(Dutl_btname(&unassigned), "void");
    Dval nested_cell;
    // A nested composite lies flat in the parent's body and is reached by a relative offset. This
    // cell lands at body[2], so offset 1 leads to body[3], the nested count of 3: itself, the
    // integer and the string. The generic at body[6] belongs to the outer composite again.
    Dval_fill(&nested_cell, BT_COMP, DVF_INIT | DVF_RELP, MTXID_BAD, 1);
    Dval c = cpst(ctx, {integer(1), nested_cell, scalar(BT_INTEGER, 3) /* nested count */, integer(2), string(ctx, "s"),
                        generic_of(integer(4))});
    // As a member a generic is named "generic", whereas at top level it takes the name of its held
    // type.
    EXPECT_STREQ(Dutl_btname(&c), "*composite*(integer,*composite*(integer,string),generic)");
}

TEST_F(DutlTest, size_estimates_use_the_stored_cell_size)
{
    Dval s = string(ctx, "abc");
    Dval i = integer(1);
    Dval g = generic_of(binary(ctx, "0123456789"));
    // The integer has no body, so its 12 is the cell alone; the string and the binary come to 16
    // and 18 more.
    EXPECT_EQ(dutl_size(&s), 28);
    EXPECT_EQ(dutl_size(&i), 12);
    EXPECT_EQ(dutl_size(&g), 30);
}

TEST_F(DutlTest, zapping_a_composite_clears_references_into_it)
{
    acc_test::FakeStacks::install();
    Dval c = cpst(ctx, {integer(1), integer(2)});
    acc_test::Xstk s;
    s.cells.reserve(2);
    // The reference points at the second member, inside the body and not at its start, so zapping
    // has to catch addresses anywhere in the block.
    int32_t p = acc_test::FakeStacks::push_ref(s, Cpst_getbody(&c) + 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Dutl_zap_ptrs(&c), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "exec: invalidating pointer due to global data modification\n");
    EXPECT_EQ(Dval_get_ptrval(acc_test::FakeStacks::cell(&s, p)), 0);
}

TEST_F(DutlTest, equal_prototypes_share_one_registry_cell)
{
    Dval a = uninit(BT_STRING, ctx), b = uninit(BT_STRING, other);
    // The two string prototypes differ only in context, which must not count when the registry
    // looks for a match.
    Dval *ra = Dutl_get_staticdvals(&a, nullptr);
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(Dutl_get_staticdvals(&b, nullptr), ra);
    Dval i = uninit(BT_INTEGER);
    EXPECT_NE(Dutl_get_staticdvals(&i, nullptr), ra);
    Dval pair = uninit(BT_INTEGER);
    // A pair is registered apart from its first cell alone, and the second cell directly follows
    // the first.
    Dval *rp = Dutl_get_staticdvals(&a, &pair);
    EXPECT_NE(rp, ra);
    EXPECT_EQ(Dval_get_basetype(rp + 1), BT_INTEGER);
}

TEST_F(DutlTest, a_registry_copy_owns_its_default_text)
{
    Dval s = string(ctx, "default");
    Dval *r = Dutl_get_staticdvals(&s, nullptr);
    Mtx_close(ctx);
    EXPECT_EQ(text_of(*r), "default");
}

TEST_F(DutlTest, c_lists_become_arrays_up_to_their_terminator)
{
    // The zero ends the list, so the 7 behind it is never read and the array has two elements.
    const int32_t values[] = {3, 5, 0, 7};
    Dval arr;
    ASSERT_EQ(Dutl_array2dval(ctx, values, BT_INTEGER, &arr), 1);
    EXPECT_EQ(Dary_size(&arr), 2);
    EXPECT_EQ(Dval_get_ival(Dary_index(&arr, 1, 0)), 5);
    EXPECT_EQ(Dval_get_utlval(Dary_index(&arr, 1, 0)), MTXID_BAD);

    const char *texts[] = {"a", "bc", nullptr};
    Dval strs;
    ASSERT_EQ(Dutl_arrstr2dval(ctx, texts, &strs), 1);
    EXPECT_EQ(Dutl_dval2asc(ctx, nullptr, &strs) != nullptr, true);
    EXPECT_STREQ(Dstr_getstr(Dutl_dval2asc(ctx, nullptr, &strs)), "m3,1Ll1,al2,bc");

    const int32_t words[] = {9, 1, 0};
    // Needs no terminator of its own, since the zero in words stops the walk after two entries.
    const int32_t types[] = {BT_INTEGER, BT_BOOLEAN};
    Dval gen;
    ASSERT_EQ(Dary_intary2genary(ctx, words, types, &gen), 1);
    EXPECT_STREQ(Dstr_getstr(Dutl_dval2asc(ctx, nullptr, &gen)), "m3,1Ooa9ob1");
}

TEST_F(DutlTest, arrays_become_c_lists_in_the_context)
{
    const char *texts[] = {"x", "yz", nullptr};
    Dval strs;
    ASSERT_EQ(Dutl_arrstr2dval(other, texts, &strs), 1);
    // Index 3 with the last argument set grows the array from 2 to 4 elements. The unset ones come
    // out as empty strings, since a null would end the C list early.
    Dary_index(&strs, 3, 1); /* two uninitialised elements at the end */
    int32_t n = -1;
    char **list = Dutl_dval2arrstr(ctx, &strs, &n);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(n, 4);
    EXPECT_STREQ(list[1], "yz");
    EXPECT_STREQ(list[3], "");
    EXPECT_EQ(list[4], nullptr);
    Mtx_close(other);
    EXPECT_STREQ(list[0], "x");

    const int32_t values[] = {4, -2, 0};
    Dval ints;
    ASSERT_EQ(Dutl_array2dval(ctx, values, BT_INTEGER, &ints), 1);
    int32_t *back = Dutl_dval2arrint(ctx, &ints, &n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(back[1], -2);
    EXPECT_EQ(back[2], 0);

    float f[] = {1.5f, -0.25f, 0.0f};
    // The list is passed as 32-bit words, so the float bits are copied unchanged. 0.0f is all zero
    // bits and thus serves as the terminator.
    int32_t fbits[3];
    memcpy(fbits, f, sizeof f);
    Dval floats;
    ASSERT_EQ(Dutl_array2dval(ctx, fbits, BT_FLOAT, &floats), 1);
    float *fl = Dutl_dval2arrflt(ctx, &floats, &n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(fl[1], -0.25f);
    EXPECT_DEATH(Dutl_dval2arrflt(ctx, &ints, &n), "Assertion failed: file src/acc/dutl");
}

} // namespace
