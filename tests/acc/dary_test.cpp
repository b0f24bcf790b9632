// Drives the array operations through gtest and checks returned values, block counts, owning
// contexts and messages on the error stack. An array starts as a bare value whose pointer names a
// prototype element. The first insert, or the first index with create set, replaces that pointer
// with a body. Helpers in the fixture build such arrays and read them back as vectors. Tests use
// two contexts, ctx and other, and several close ctx to show that a result placed in other does
// not depend on it.
#define QVD_SRC "tests/acc/dary_test"
/* Arrays: initialisation from the prototype, indexing and growth, insertion, deletion,
 * clearing, copies, comparison, sorting, joining, tracked references. */
#include <gtest/gtest.h>

#include <limits.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acc/cpst.h"
#include "acc/dary.h"
#include "acc/dutl.h"
#include "acc_fixture.h"

namespace {

using acc_test::FakeStacks;

class DaryTest : public acc_test::AccTest {
  protected:
    Dval int_proto = uninit(BT_INTEGER);
    Dval str_proto = uninit(BT_STRING);
    /* A composite prototype: an integer and a string. */
    Dval cpst_body[3];
    // Holds the address of cpst_body, so it is usable only once SetUp has linked the two. Arrays
    // built on it keep pointing at this fixture's storage.
    Dval cpst_proto;

    void SetUp() override
    {
        AccTest::SetUp();
        // The first cell holds the cell count, itself included: 3 = the count plus two members.
        // Cpst_bodysize returns this same 3 for an element made from the prototype.
        Dval_fill(&cpst_body[0], BT_INTEGER, DVF_INIT, MTXID_BAD, 3);
        cpst_body[1] = uninit(BT_INTEGER);
        cpst_body[2] = uninit(BT_STRING);
        Dval_fill(&cpst_proto, BT_COMP, DVF_INIT | DVF_ABSP, MTXID_BAD, 0);
        Dval_set_ptr(&cpst_proto, cpst_body);
    }
    // DVF_INIT is left out on purpose: the array counts as uninitialised and its pointer is the
    // prototype, not a body. Only the address is stored, so the prototype must outlive the array.
    static Dval array_of(MTXID owner, const Dval *proto)
    {
        Dval a;
        Dval_fill(&a, BT_ARRAY, DVF_ABSP, owner, 0);
        Dval_set_ptr(&a, proto);
        return a;
    }
    // Each insert index equals the current size, so every call appends. With no values the loop
    // does not run and the array stays uninitialised.
    Dval ints(MTXID owner, const std::vector<int32_t> &values)
    {
        Dval a = array_of(owner, &int_proto);
        for (size_t i = 0; i < values.size(); i++) {
            Dval v = integer(values[i]);
            EXPECT_EQ(Dary_insert(&a, static_cast<int32_t>(i), &v), 1);
        }
        return a;
    }
    Dval strings(MTXID owner, const std::vector<const char *> &texts)
    {
        Dval a = array_of(owner, &str_proto);
        for (size_t i = 0; i < texts.size(); i++) {
            Dval v = string(ctx, texts[i]);
            EXPECT_EQ(Dary_insert(&a, static_cast<int32_t>(i), &v), 1);
        }
        return a;
    }
    // Passes 0 for create, so reading never grows the array. Every element must be initialised, or
    // its value means nothing.
    static std::vector<int32_t> values_of(Dval &a)
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < Dary_size(&a); i++)
            out.push_back(Dval_get_ival(Dary_index(&a, i, 0)));
        return out;
    }
    // Uninitialised elements become a marker text, so a test can see a gap without reading a
    // string that is not there.
    static std::vector<std::string> texts_of(Dval &a)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < Dary_size(&a); i++) {
            Dval *e = Dary_index(&a, i, 0);
            out.push_back(Dval_is_init(e) ? Dstr_dval2str(e) : "<uninit>");
        }
        return out;
    }
    // Valid only after the first insert or creating index; before that the pointer still names the
    // prototype and the cast would be wrong.
    static Dary *body(const Dval &a) { return static_cast<Dary *>(Dval_get_ptr(&a)); }
};

TEST_F(DaryTest, indexing_an_uninitialised_string_array_with_create_grows_it)
{
    Dval a = array_of(ctx, &str_proto);
    Dval *e = Dary_index(&a, 9, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Dary_size(&a), 10);
    EXPECT_EQ(body(a)->capacity, 12);
    EXPECT_FALSE(Dval_is_init(e));
    EXPECT_EQ(Dval_get_basetype(e), BT_STRING);
    // Strings own memory, so the array gets a context of its own for them, a child of the array's
    // owner. Closing the owner therefore takes the texts along.
    MTXID emtx = Dary_elmtmtxid(&a);
    ASSERT_NE(emtx, MTXID_BAD);
    EXPECT_EQ(Mtx_parent(emtx), ctx);
    EXPECT_EQ(Dval_get_utlval(e), emtx);
}

TEST_F(DaryTest, capacity_grows_by_a_quarter)
{
    struct Case {
        int32_t index, capacity;
    } cases[] = {{2, 4}, {3, 6}, {4, 7}, {5, 8}, {6, 10}, {7, 10}, {9, 12}, {12, 15}};
    // Each case starts from a fresh one-element array, because growth depends on the capacity
    // already there. That capacity is 2, so index 2 is the first that has to grow the block.
    for (const Case &c : cases) {
        Dval a = ints(ctx, {1});
        ASSERT_NE(Dary_index(&a, c.index, 1), nullptr);
        EXPECT_EQ(body(a)->capacity, c.capacity) << c.index;
    }
}

// Integers hold no pointers, so no child context is opened and the body records that there is
// nothing to free per element.
TEST_F(DaryTest, an_integer_array_has_no_element_context)
{
    Dval a = ints(ctx, {1, 2});
    EXPECT_EQ(Dary_elmtmtxid(&a), MTXID_BAD);
    EXPECT_EQ(body(a)->hasptrs, 0);
}

TEST_F(DaryTest, indexing_errors_name_the_fault)
{
    // A negative index is reported ahead of the uninitialised state when create is set. The two
    // largest indexes must fail before any size arithmetic wraps: INT_MAX + 1 elements does not
    // fit in 32 bits.
    struct Case {
        bool initialised;
        int32_t index;
        int create;
        int msgno;
        EMI_SEV sev;
    } cases[] = {
        {false, 0, 0, 4400, EMI_WARNING},       {true, 2, 0, 4401, EMI_WARNING},
        {true, -1, 0, 4402, EMI_SERIOUS},       {true, -1, 1, 4402, EMI_SERIOUS},
        {false, -1, 1, 4402, EMI_SERIOUS},      {true, INT_MAX, 1, 101, EMI_SERIOUS},
        {true, INT_MAX - 1, 1, 101, EMI_SERIOUS}, {false, INT_MAX, 1, 101, EMI_SERIOUS},
        {false, INT_MAX - 1, 1, 101, EMI_SERIOUS},
    };
    for (const Case &c : cases) {
        // Without this, a message left by the previous case could satisfy the check for this one.
        estk_clear(0);
        Dval a = c.initialised ? ints(ctx, {1, 2}) : array_of(ctx, &int_proto);
        // Counted after the array is built, so the later comparison shows that a failed index
        // leaves no extra block behind, not even a half-made body.
        int blocks = Mtx_block_count(ctx);
        EXPECT_EQ(Dary_index(&a, c.index, c.create), nullptr) << c.index;
        EXPECT_EQ(estk_top(0), c.msgno) << c.index;
        EXPECT_EQ(estk_topsev(0), c.sev) << c.index;
        EXPECT_EQ(Mtx_block_count(ctx), blocks);
    }
}

TEST_F(DaryTest, inserting_past_the_end_fills_with_prototype_copies)
{
    Dval a = array_of(ctx, &int_proto);
    Dval v = integer(5);
    // Index 5 in an empty array gives size 6: slots 0 to 4 are copies of the uninitialised
    // prototype and slot 5 takes the value.
    ASSERT_EQ(Dary_insert(&a, 5, &v), 1);
    EXPECT_EQ(Dary_size(&a), 6);
    for (int32_t i = 0; i < 5; i++)
        EXPECT_FALSE(Dval_is_init(Dary_index(&a, i, 0)));
    EXPECT_EQ(Dval_get_ival(Dary_index(&a, 5, 0)), 5);
}

TEST_F(DaryTest, inserting_in_the_middle_shifts_later_elements_up)
{
    Dval a = ints(ctx, {1, 2, 3});
    Dval v = integer(9);
    ASSERT_EQ(Dary_insert(&a, 1, &v), 1);
    EXPECT_EQ(values_of(a), (std::vector<int32_t>{1, 9, 2, 3}));
    EXPECT_EQ(Dary_insert(&a, -1, &v), 0);
    EXPECT_EQ(estk_top(0), 4402);
}

TEST_F(DaryTest, deleting_moves_the_value_into_the_target_and_closes_the_gap)
{
    Dval a = strings(ctx, {"zero", "one", "two"});
    Dval target;
    ASSERT_EQ(Dary_delete(other, &a, 0, &target), 1);
    EXPECT_EQ(text_of(target), "zero");
    EXPECT_EQ(Dval_get_utlval(&target), other);
    EXPECT_EQ(texts_of(a), (std::vector<std::string>{"one", "two"}));
    // The delete left two elements, so creating index 2 reuses the vacated slot. It must look like
    // the prototype again and not still hold "two". This also brings the size back to 3.
    EXPECT_FALSE(Dval_is_init(Dary_index(&a, 2, 1)));
    // With size 3, index 3 is already out of range: a delete needs an existing element, while an
    // insert at the size appends.
    for (int32_t bad : {-1, 3, 4}) {
        estk_clear(0);
        EXPECT_EQ(Dary_delete(other, &a, bad, nullptr), 0);
        EXPECT_EQ(estk_top(0), 4402);
        EXPECT_EQ(estk_topsev(0), EMI_WARNING);
    }
    // Ends the array and its element context. The deleted text must survive, since the delete
    // rehomed it in other.
    Mtx_close(ctx);
    EXPECT_EQ(text_of(target), "zero");
}

TEST_F(DaryTest, clearing_frees_the_elements_and_keeps_the_capacity)
{
    Dval a = strings(ctx, {"a", "b", "c", "d", "e"});
    int32_t cap = body(a)->capacity;
    MTXID emtx = Dary_elmtmtxid(&a);
    EXPECT_GT(Mtx_block_count(emtx), 0);
    ASSERT_EQ(Dary_clear(&a), 1);
    EXPECT_EQ(Dary_size(&a), 0);
    EXPECT_EQ(body(a)->capacity, cap);
    // The element context itself stays open but empty, so the array can be refilled without a new
    // one.
    EXPECT_EQ(Mtx_block_count(emtx), 0);
}

TEST_F(DaryTest, a_default_text_is_never_shared_between_slots)
{
    Dval proto = string(ctx, "default");
    Dval a = array_of(other, &proto);
    Dval *e0 = Dary_index(&a, 0, 1);
    Dval *e1 = Dary_index(&a, 1, 1);
    ASSERT_TRUE(e0 && e1);
    EXPECT_NE(Dval_get_ptr(e0), Dval_get_ptr(e1));
    Dval v = string(ctx, "changed");
    ASSERT_EQ(Dutl_assign(Dary_index(&a, 0, 0), &v, 1), 1);
    EXPECT_EQ(texts_of(a), (std::vector<std::string>{"changed", "default"}));
    ASSERT_EQ(Dary_clear(&a), 1);
    // Slot 0 held "changed" before the clear. Reusing it must copy the prototype afresh, which
    // also shows that the assignment never reached the prototype's own text.
    Dval *again = Dary_index(&a, 0, 1);
    EXPECT_EQ(text_of(*again), "default");
}

TEST_F(DaryTest, composite_elements_occupy_whole_slots)
{
    Dval a = array_of(ctx, &cpst_proto);
    Dval *e = Dary_index(&a, 1, 1);
    ASSERT_NE(e, nullptr);
    // One cell for the element's head plus three for its body make a slot of 4. The body is
    // reached by a relative pointer, so head and body can move together as a block.
    EXPECT_EQ(body(a)->esize, 4);
    EXPECT_TRUE(Dval_is_relp(e));
    EXPECT_EQ(Cpst_bodysize(e), 3);
    EXPECT_EQ(Dval_get_utlval(e), Dary_elmtmtxid(&a));
    Dval src_body[3];
    Dval_fill(&src_body[0], BT_INTEGER, DVF_INIT, MTXID_BAD, 3);
    src_body[1] = integer(7);
    src_body[2] = string(ctx, "seven");
    Dval src;
    Dval_fill(&src, BT_COMP, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(&src, src_body);
    // The source body lives on the stack behind an absolute pointer, so the insert has to copy the
    // cells into the slot, not just the head.
    ASSERT_EQ(Dary_insert(&a, 0, &src), 1);
    Dval *first = Dary_index(&a, 0, 0);
    EXPECT_EQ(Dval_get_ival(Cpst_getbody(first) + 1), 7);
    EXPECT_EQ(text_of(Cpst_getbody(first)[2]), "seven");
    EXPECT_EQ(Dary_index(&a, 1, 0), first + 4);
}

TEST_F(DaryTest, a_copy_lives_in_its_own_context_with_a_registry_prototype)
{
    Dval a = strings(ctx, {"x", "y"});
    Dval copy;
    ASSERT_EQ(Dutl_copy(other, &a, &copy), 1);
    EXPECT_EQ(Dval_get_utlval(&copy), other);
    Dutl_free(&a);
    Mtx_close(ctx);
    EXPECT_EQ(texts_of(copy), (std::vector<std::string>{"x", "y"}));
    Dval again = array_of(other, &str_proto);
    Dval copy2;
    ASSERT_EQ(Dutl_copy(other, &again, &copy2), 1);
    // An uninitialised array has no body to duplicate, so its copy carries the same prototype
    // address.
    EXPECT_EQ(Dval_get_ptr(&copy2), &str_proto);
}

TEST_F(DaryTest, concatenating_an_array_with_itself_doubles_it)
{
    Dval a = strings(ctx, {"a", "b", "c"});
    // Source and target are the same array, so the length must be fixed at 3 before appending and
    // the source found again if the block moves. Each appended text is its own copy.
    ASSERT_EQ(Dary_concatenate(&a, &a), 1);
    EXPECT_EQ(texts_of(a), (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
    EXPECT_NE(Dval_get_ptr(Dary_index(&a, 0, 0)), Dval_get_ptr(Dary_index(&a, 3, 0)));
    Dval none = array_of(ctx, &str_proto);
    EXPECT_EQ(Dary_concatenate(&none, &a), 0);
    EXPECT_EQ(estk_top(0), 4400);
}

TEST_F(DaryTest, comparison_is_equality_of_lengths_and_elements)
{
    Dval a = ints(ctx, {1, 2}), b = ints(other, {1, 2}), c = ints(ctx, {1, 2, 3}), d = ints(ctx, {1, 3});
    EXPECT_EQ(Dutl_compare(&a, &b), 0);
    // 2 means unequal, not greater: a shorter array, a differing element and a different element
    // type all give it.
    EXPECT_EQ(Dutl_compare(&a, &c), 2);
    EXPECT_EQ(Dutl_compare(&a, &d), 2);
    Dval s = strings(ctx, {"1", "2"});
    EXPECT_EQ(Dutl_compare(&a, &s), 2);
}

TEST_F(DaryTest, sorting_orders_elements_and_keeps_composite_slots_together)
{
    Dval a = ints(ctx, {3, 1, 2});
    ASSERT_EQ(Dary_sort(&a), 1);
    EXPECT_EQ(values_of(a), (std::vector<int32_t>{1, 2, 3}));

    Dval c = array_of(ctx, &cpst_proto);
    const char *names[] = {"c", "a", "b"};
    for (int i = 0; i < 3; i++) {
        Dval *e = Dary_index(&c, i, 1);
        Dval *b = Cpst_getbody(e);
        // The pairs are (3, c), (2, a), (1, b). Sorted they read b, a, c, so the first member
        // decides; ordering by text would give a, b, c. Reading names[2 - i] back proves that
        // number and text moved together.
        Dval_fill(&b[1], BT_INTEGER, DVF_INIT, MTXID_BAD, 3 - i);
        Dval s = string(ctx, names[i]);
        ASSERT_EQ(Dutl_assign(&b[2], &s, 1), 1);
    }
    ASSERT_EQ(Dary_sort(&c), 1);
    for (int i = 0; i < 3; i++) {
        Dval *b = Cpst_getbody(Dary_index(&c, i, 0));
        EXPECT_EQ(Dval_get_ival(&b[0]), 3);
        EXPECT_EQ(Dval_get_ival(&b[1]), i + 1);
        EXPECT_EQ(text_of(b[2]), names[2 - i]);
    }
}

TEST_F(DaryTest, sorting_values_without_an_order_keeps_every_element)
{
    Dval t = scalar(BT_BOOLEAN, 1), f = scalar(BT_BOOLEAN, 0);
    Dval bools_proto = uninit(BT_BOOLEAN);
    Dval b = array_of(ctx, &bools_proto);
    const int32_t in[] = {1, 0, 1, 0, 0};
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(Dary_insert(&b, i, in[i] ? &t : &f), 1);
    // Only the counts are checked afterwards, two ones and three zeros, because the resulting
    // order is not part of the contract; losing or duplicating an element would be.
    ASSERT_EQ(Dary_sort(&b), 1);
    std::vector<int32_t> out = values_of(b);
    EXPECT_EQ(std::count(out.begin(), out.end(), 1), 2);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 3);
}

TEST_F(DaryTest, joining_puts_the_separator_between_texts)
{
    Dval sep = string(ctx, ",");
    struct Case {
        std::vector<const char *> texts;
        const char *result;
    } cases[] = {{{"a", "b", "c"}, "a,b,c"}, {{}, ""}, {{"only"}, "only"}};
    for (const Case &c : cases) {
        Dval a = strings(ctx, c.texts);
        Dval out;
        ASSERT_EQ(Dary_join(other, &a, &sep, &out), 1);
        EXPECT_EQ(text_of(out), c.result);
        EXPECT_EQ(Dval_get_utlval(&out), other);
    }
    Dval gaps = array_of(ctx, &str_proto);
    // Creating slot 1 also creates slot 0, both uninitialised. They join as empty texts, leaving
    // just the separator.
    Dary_index(&gaps, 1, 1);
    Dval out;
    ASSERT_EQ(Dary_join(other, &gaps, &sep, &out), 1);
    EXPECT_EQ(text_of(out), ",");
    Dval numbers = ints(ctx, {1});
    EXPECT_EQ(Dary_join(other, &numbers, &sep, &out), 0);
    EXPECT_EQ(estk_top(0), 4405);
}

TEST_F(DaryTest, growth_and_deletion_keep_tracked_references_on_their_elements)
{
    FakeStacks::install();
    Dval a = ints(ctx, {10, 11, 12, 13});
    Xstk s;
    // Reserving first keeps the pushed cells at fixed addresses while references to them are being
    // tracked.
    s.cells.reserve(4);
    int32_t third = FakeStacks::push_ref(s, Dary_index(&a, 2, 0));
    int32_t first = FakeStacks::push_ref(s, Dary_index(&a, 0, 0));
    ASSERT_NE(Dary_index(&a, 40, 1), nullptr); /* the block moves */
    EXPECT_EQ(Dval_get_ival(static_cast<Dval *>(Dval_get_ptr(FakeStacks::cell(&s, third)))), 12);
    testing::internal::CaptureStdout();
    // Deleting element 0 nulls the reference to it and prints the notice. The reference to 12 must
    // follow its element down from index 2 to index 1.
    ASSERT_EQ(Dary_delete(ctx, &a, 0, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "exec: invalidating pointer due to global data modification\n");
    EXPECT_EQ(Dval_get_ptrval(FakeStacks::cell(&s, first)), 0);
    EXPECT_EQ(Dval_get_ival(static_cast<Dval *>(Dval_get_ptr(FakeStacks::cell(&s, third)))), 12);
    EXPECT_EQ(Dval_get_ptr(FakeStacks::cell(&s, third)), Dary_index(&a, 1, 0));
}

TEST_F(DaryTest, moving_an_array_rehomes_its_body_and_elements)
{
    Dval a = strings(ctx, {"kept"});
    Dval moved;
    ASSERT_EQ(Dutl_move(other, &a, &moved), 1);
    EXPECT_EQ(Dval_get_ptr(&a), nullptr);
    EXPECT_EQ(Dval_get_utlval(&moved), other);
    // The element context has to be reparented along with the body; left under ctx, the close
    // below would free the text.
    EXPECT_EQ(Mtx_parent(Dary_elmtmtxid(&moved)), other);
    Mtx_close(ctx);
    EXPECT_EQ(texts_of(moved), (std::vector<std::string>{"kept"}));
}

TEST_F(DaryTest, type_names_and_checks_see_the_element_type)
{
    Dval a = strings(ctx, {"x"});
    EXPECT_STREQ(Dutl_btname(&a), "array(string)");
    Dval gproto;
    Dval_fill(&gproto, BT_GENERIC, 0, MTXID_BAD, 0);
    Dval g = array_of(ctx, &gproto);
    EXPECT_STREQ(Dutl_btname(&g), "array(generic)");
    EXPECT_EQ(Dutl_checktype(&a, BT_ARRAY, BT_STRING), 1);
    EXPECT_EQ(Dutl_checktype(&g, BT_ARRAY, BT_GENERIC), 1);
    EXPECT_EQ(Dutl_checktype(&a, BT_ARRAY, BT_INTEGER), 0);
    Dval b = ints(ctx, {1});
    EXPECT_EQ(Dutl_sametype(&a, &b), 0);
    EXPECT_EQ(Dutl_sametype(&a, &a), 1);
}

TEST_F(DaryTest, size_estimate_counts_every_allocated_slot)
{
    Dval a = ints(ctx, {1});
    // An uninitialised array counts 12, the value alone. The remaining 40 + 3 * 12 is the body,
    // which is more than one element needs because spare slots count too.
    EXPECT_EQ(dary_dsize(&a), 40 + 4 * 12);
    Dval u = array_of(ctx, &int_proto);
    EXPECT_EQ(dary_dsize(&u), 12);
}

TEST_F(DaryTest, dump_shows_the_header_then_every_slot_in_use)
{
    Dval a = strings(ctx, {"v"});
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    Dary_dump(&a, 1, f);
    // The stream fills in buf and len reliably only once flushed or closed, so this comes before
    // they are read. The buffer then belongs to the caller and is freed below.
    fclose(f);
    std::string out(buf, len);
    free(buf);
    MTXID emtx = Dary_elmtmtxid(&a);
    // One element already gives a capacity of 2, which is the asize shown. The element context is
    // printed with ctx as its parent.
    std::string head = "   asize = 2, esize = 1, amtx = " + std::to_string(ctx) + " (" + std::to_string(Mtx_parent(ctx)) +
                       "), emtx = " + std::to_string(emtx) + " (" + std::to_string(ctx) + ")\n";
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_NE(out.find("len = 1, str = [v]"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4); /* header, slot 0, element, its text */
}

} // namespace
