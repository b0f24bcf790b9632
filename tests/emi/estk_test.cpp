// Checks the error stack through scripts of operations and through single tests of copying,
// printing and lost memory. A tag marks the entry that is on top when the tag is set, and a call
// given that tag sees what lies above the mark; tag 0 sees the whole stack. Flushing prints from
// the newest entry down and removes what it has handled, and the handler of the entry's severity
// does the writing. Stack, tags, handlers and allocation hook belong to the process, so each test
// has to leave them as it found them. Handlers pushed by a test are popped by that test or by its
// own fixture, since the common fixture does not do it.
#define QVD_SRC "tests/emi/estk_test"
// The error stack and error tags: scopes, order, copies, the printing steps and the
// behaviour when memory runs out.
#include "emi/emi.h"
#include "emi/estk.h"
#include "emi/hndl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Entry ids of the scope cases: entry i carries message 2900 + i (all in the
// catalogue), severity i % 5 and the reserved word i, which the recording handler sees.
constexpr int MSG_BASE = 2900;
// Must not be in the catalogue; entries with this number can be pushed and popped but have no
// text.
constexpr int MSG_MISSING = 400;

// Filled in print order and not emptied by the handler, so it is cleared before a flush is
// checked.
std::vector<int> printed_ids;

// Keeps the reserved word, which the tests use as the entry's id. Zero tells the flush that
// printing worked.
int record_print(EMI_SEV, int rsv, const char *)
{
    printed_ids.push_back(rsv);
    return 0;
}

// Fails the allocation with the given number (counting from 1 after install).
int alloc_countdown = 0;
void *failing_alloc(size_t size)
{
    // Below zero the counter no longer matches, so one allocation fails and those after it
    // succeed.
    if (--alloc_countdown == 0)
        return nullptr;
    return std::malloc(size);
}

class EstkTest : public ::testing::Test {
  protected:
    // Clearing with tag 0 removes what a test left on the stack. Handlers are not touched here.
    void TearDown() override
    {
        emip_set_sysalloc(nullptr);
        unsetenv("FILELINE");
        estk_clear(0);
    }
    static void fail_allocation(int n)
    {
        alloc_countdown = n;
        emip_set_sysalloc(failing_alloc);
    }
};

// ---------------------------------------------------------------------------------
// Scopes: each case is a script of operations with the answers expected.

enum class Op { Push, Append, Tag, Untag, Pop, Top, Topsev, Empty, Tagged, Clear, Flush };

// The defaults let a script leave out what an operation does not use: {O::Tag, 1} has value 0 and
// no printed ids.
struct Step {
    Op op;
    int slot = 0;              // 0: tag 0; 1-3: the tag set by the slot's Tag step; 9: never a tag
    int value = 0;             // Push/Append: entry id; Pop/Top: id expected (0 none); else answer
    std::vector<int> printed{}; // Flush: ids in print order
};

// The steps of a case share one stack and one set of tags, so each answer depends on the steps
// before it.
struct ScopeCase {
    const char *name;
    std::vector<Step> steps;
};

// A slot, not a tag number: it lies outside the tags array, and tag_of turns it into a number that
// no tag has.
constexpr int NEVER_A_TAG = 9;

class EstkScopeTest : public EstkTest, public ::testing::WithParamInterface<ScopeCase> {
  protected:
    void SetUp() override
    {
        // All five severities get the recording handler, because the scripts push with severity id
        // % 5 and an entry left to a default would be written to standard error and missing from
        // printed_ids.
        for (EMI_SEV s = EMI_FATAL; s <= EMI_MESSAGE; ++s)
            Hndl_push(s, 0, 0, record_print, nullptr, nullptr);
    }
    void TearDown() override
    {
        for (EMI_SEV s = EMI_FATAL; s <= EMI_MESSAGE; ++s)
            Hndl_pop(s);
        // Unused slots hold 0, and a script may have released its tag already; untagging does
        // nothing in either case.
        for (int t : tags)
            etag_untag(t);
        // The base part comes last and empties the stack.
        EstkTest::TearDown();
    }
    int tag_of(int slot) const
    {
        if (slot == NEVER_A_TAG)
            return 999999;
        return slot == 0 ? 0 : tags[slot];
    }
    // Slot 0 keeps the value 0, which stands for no tag.
    int tags[4] = {0, 0, 0, 0};
};

// Id 0 maps to 0, the answer of estk_pop and estk_top when nothing is visible. Id 4 maps to 2904.
int msg_of(int id)
{
    return id == 0 ? 0 : MSG_BASE + id;
}

TEST_P(EstkScopeTest, script_gives_expected_answers)
{
    int n = 0;
    for (const Step &s : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        // For a Tag step this is the slot's old number, which goes unused; the switch then stores
        // the new one.
        int tag = tag_of(s.slot);
        switch (s.op) {
        case Op::Push:
            // The id travels as severity, reserved word and message number at once: id 4 is pushed
            // with severity 4 and message 2904, id 5 with severity 0 and message 2905.
            estk_push(s.value % 5, QVD_SRC, __LINE__, s.value, msg_of(s.value), nullptr);
            break;
        case Op::Append:
            // The new entry goes directly above the tag's entry, not on top. With 1 below the tag
            // and 2, 3 above it, appending 4 gives 1, 4, 2, 3 from the bottom, so a flush under
            // the tag prints 3, 2, 4.
            estk_append(tag, s.value % 5, QVD_SRC, __LINE__, s.value, msg_of(s.value), nullptr);
            break;
        case Op::Tag:
            tags[s.slot] = etag_tag();
            // Zero would mean that no tag could be made, and the later steps would then work on
            // the whole stack.
            ASSERT_GT(tags[s.slot], 0);
            break;
        case Op::Untag:
            etag_untag(tag);
            break;
        case Op::Pop:
            EXPECT_EQ(estk_pop(tag), msg_of(s.value));
            break;
        case Op::Top:
            EXPECT_EQ(estk_top(tag), msg_of(s.value));
            break;
        case Op::Topsev:
            // An answer of 5, one past the last severity, means that nothing is visible.
            EXPECT_EQ(estk_topsev(tag), s.value);
            break;
        case Op::Empty:
            EXPECT_EQ(estk_empty(tag), s.value);
            break;
        case Op::Tagged:
            // One while the tag's entry is still the top of the stack; zero once something lies
            // above it or the tag is gone.
            EXPECT_EQ(etag_tagged(tag), s.value);
            break;
        case Op::Clear:
            EXPECT_EQ(estk_clear(tag), tag);
            break;
        case Op::Flush:
            // Ids from an earlier flush in the same script would spoil the comparison.
            printed_ids.clear();
            EXPECT_EQ(estk_flush(tag), s.value);
            EXPECT_EQ(printed_ids, s.printed);
            break;
        }
    }
}

// Test names and failure reports show the case's name, not its bytes.
void PrintTo(const ScopeCase &c, std::ostream *os)
{
    *os << c.name;
}

using O = Op;
// A tag disappears with the entry it stands on, and its number then acts like no tag. In the
// nested_clear case tag 1 stands on entry 1 and tag 2 on entry 2. Clearing tag 2 removes 4 and 3,
// clearing tag 1 removes 2 and tag 2 with it. Appending 5 under tag 2 therefore goes to the
// bottom, and the flush prints 1, 5. A tag set on an empty stack has no such entry and sees
// whatever is pushed later.
const ScopeCase scope_cases[] = {
    {"empty_stack_answers_none",
     {{O::Topsev, 0, 5}, {O::Top, 0, 0}, {O::Pop, 0, 0}, {O::Empty, 0, 1}, {O::Flush, 0, 0, {}}}},
    {"tag_hides_the_entries_below_it",
     {{O::Push, 0, 1}, {O::Push, 0, 2}, {O::Tag, 1}, {O::Pop, 1, 0}, {O::Top, 1, 0},
      {O::Topsev, 1, 5}, {O::Empty, 1, 1}, {O::Tagged, 1, 1}, {O::Empty, 0, 0},
      {O::Pop, 0, 2}, {O::Flush, 0, 0, {1}}}},
    {"flush_under_tag_prints_newest_first_and_keeps_older_entries",
     {{O::Push, 0, 1}, {O::Push, 0, 2}, {O::Tag, 1}, {O::Push, 0, 3}, {O::Push, 0, 4},
      {O::Flush, 1, 0, {4, 3}}, {O::Tagged, 1, 1}, {O::Flush, 0, 0, {2, 1}}}},
    {"nested_clear_removes_inner_scope_then_outer_scope_and_inner_tag",
     {{O::Push, 0, 1}, {O::Tag, 1}, {O::Push, 0, 2}, {O::Tag, 2}, {O::Push, 0, 3},
      {O::Push, 0, 4}, {O::Clear, 2}, {O::Top, 0, 2}, {O::Clear, 1}, {O::Top, 0, 1},
      {O::Append, 2, 5}, {O::Flush, 2, 0, {1, 5}}, {O::Empty, 0, 1}}},
    {"append_under_tag_goes_directly_above_its_position",
     {{O::Push, 0, 1}, {O::Tag, 1}, {O::Push, 0, 2}, {O::Push, 0, 3}, {O::Append, 1, 4},
      {O::Flush, 1, 0, {3, 2, 4}}, {O::Flush, 0, 0, {1}}}},
    {"append_under_tag_at_the_top_becomes_the_top",
     {{O::Push, 0, 1}, {O::Tag, 1}, {O::Append, 1, 2}, {O::Top, 1, 2}, {O::Flush, 0, 0, {2, 1}}}},
    {"append_without_tag_goes_to_the_bottom",
     {{O::Push, 0, 1}, {O::Push, 0, 2}, {O::Append, 0, 3}, {O::Flush, 0, 0, {2, 1, 3}}}},
    {"append_under_unknown_number_goes_to_the_bottom",
     {{O::Push, 0, 1}, {O::Tag, 1}, {O::Push, 0, 2}, {O::Append, NEVER_A_TAG, 3},
      {O::Flush, 1, 0, {2}}, {O::Flush, 0, 0, {1, 3}}}},
    {"append_on_empty_stack_makes_the_only_entry",
     {{O::Append, 0, 1}, {O::Top, 0, 1}, {O::Flush, 0, 0, {1}}, {O::Empty, 0, 1}}},
    {"tag_set_on_empty_stack_sees_every_later_entry",
     {{O::Tag, 1}, {O::Push, 0, 1}, {O::Push, 0, 2}, {O::Append, 1, 3}, {O::Empty, 1, 0},
      {O::Tagged, 1, 0}, {O::Flush, 1, 0, {2, 1, 3}}, {O::Empty, 0, 1}}},
    {"tag_whose_position_was_flushed_behaves_like_no_tag",
     {{O::Push, 0, 1}, {O::Tag, 1}, {O::Push, 0, 2}, {O::Tag, 2}, {O::Push, 0, 3},
      {O::Flush, 1, 0, {3, 2}}, {O::Untag, 2}, {O::Push, 0, 4}, {O::Tagged, 2, 0},
      {O::Pop, 2, 4}, {O::Top, 1, 0}, {O::Append, 2, 5}, {O::Flush, 0, 0, {1, 5}}}},
    {"untagged_number_sees_the_whole_stack",
     {{O::Push, 0, 1}, {O::Tag, 1}, {O::Push, 0, 2}, {O::Untag, 1}, {O::Pop, 1, 2},
      {O::Pop, 1, 1}, {O::Pop, 1, 0}}},
    {"clear_is_pop_without_printing_down_to_the_tag",
     {{O::Push, 0, 1}, {O::Tag, 1}, {O::Push, 0, 2}, {O::Push, 0, 3}, {O::Clear, 1},
      {O::Empty, 1, 1}, {O::Top, 0, 1}, {O::Flush, 0, 0, {1}}}},
    {"topsev_reports_the_visible_top_only",
     {{O::Push, 0, 3}, {O::Tag, 1}, {O::Push, 0, 4}, {O::Topsev, 1, 4}, {O::Pop, 1, 4},
      {O::Topsev, 1, 5}, {O::Topsev, 0, 3}}},
    {"popped_tag_position_forgets_the_cached_lookup",
     {{O::Push, 0, 1}, {O::Tag, 1}, {O::Push, 0, 2}, {O::Top, 1, 2}, {O::Pop, 0, 2},
      {O::Pop, 0, 1}, {O::Tag, 2}, {O::Push, 0, 3}, {O::Top, 1, 3}, {O::Tagged, 1, 0},
      {O::Top, 2, 3}, {O::Pop, 1, 3}}},
};

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scopes, EstkScopeTest, ::testing::ValuesIn(scope_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------

TEST_F(EstkTest, tag_numbers_count_up_and_are_never_reused)
{
    int t1 = etag_tag();
    int t2 = etag_tag();
    etag_untag(t2);
    // t2 was the highest number and is free again, yet the count goes on.
    int t3 = etag_tag();
    etag_untag(t1);
    etag_untag(t3);
    int t4 = etag_tag();
    // The exact number is left open, since tests run earlier in the same process may have drawn
    // numbers.
    EXPECT_GE(t1, 1);
    EXPECT_EQ(t2, t1 + 1);
    EXPECT_EQ(t3, t1 + 2);
    EXPECT_EQ(t4, t1 + 3);
    etag_untag(t4);
    EXPECT_EQ(etag_tagpos(0), nullptr);
    etag_untag(0); // no tag has number 0: nothing happens
}

TEST_F(EstkTest, tagpos_and_curtop_name_the_entry_at_the_tag)
{
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 0, 2900, nullptr);
    Estk *pos = estk_curtop();
    int t = etag_tag();
    EXPECT_EQ(etag_tagpos(t), pos);
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 0, 2901, nullptr);
    EXPECT_NE(estk_curtop(), pos);
    EXPECT_EQ(etag_tagpos(t), pos);
    // Once the entry is removed, the tag must answer null instead of a pointer to it.
    estk_clear(0);
    EXPECT_EQ(estk_curtop(), nullptr);
    EXPECT_EQ(etag_tagpos(t), nullptr);
}

TEST_F(EstkTest, pnp_answers_zero_on_empty_stack_and_four_when_nothing_is_visible)
{
    EXPECT_EQ(estk_pnp(0), 0);
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 0, 2900, nullptr);
    int t = etag_tag();
    // The entry lies at the tag, not above it, so it is hidden under t. It stays on the stack, as
    // the next line shows.
    EXPECT_EQ(estk_pnp(t), 4);
    EXPECT_EQ(estk_top(0), 2900);
    etag_untag(t);
}

TEST_F(EstkTest, flush_answers_minus_one_for_a_missing_number_and_still_pops_all)
{
    for (EMI_SEV s = EMI_FATAL; s <= EMI_MESSAGE; ++s)
        Hndl_push(s, 0, 0, record_print, nullptr, nullptr);
    printed_ids.clear();
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 1, 2901, nullptr);
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 7, MSG_MISSING, nullptr);
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 2, 2902, nullptr);
    testing::internal::CaptureStderr();
    // The failure in the middle is remembered although the entry below it prints well. The handler
    // is not called for the missing number, so 7 is absent from the printed ids.
    EXPECT_EQ(estk_flush(0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal error: Couldn't find message #400 in DB\n");
    EXPECT_EQ(printed_ids, (std::vector<int>{2, 1}));
    EXPECT_EQ(estk_empty(0), 1);
    for (EMI_SEV s = EMI_FATAL; s <= EMI_MESSAGE; ++s)
        Hndl_pop(s);
}

TEST_F(EstkTest, severity_outside_the_table_prints_as_a_warning)
{
    Hndl_push(EMI_WARNING, 0, 0, record_print, nullptr, nullptr);
    printed_ids.clear();
    estk_push(7, QVD_SRC, __LINE__, 3, 2900, nullptr);
    estk_push(-1, QVD_SRC, __LINE__, 4, 2900, nullptr);
    // The stack keeps the severity as it was pushed; the change to a warning is made for printing.
    EXPECT_EQ(estk_topsev(0), -1);
    EXPECT_EQ(estk_flush(0), 0);
    // Both ids arrive at the one handler replaced here, the one for warnings.
    EXPECT_EQ(printed_ids, (std::vector<int>{4, 3}));
    Hndl_pop(EMI_WARNING);
}

TEST_F(EstkTest, location_prefix_names_the_file_and_line_of_the_push)
{
    estk_push(EMI_WARNING, "src/acc/exec", 120, 0, 2900, nullptr);
    // Read while FILELINE is unset. The variable is set after the push and the prefix still
    // appears, so it is added when the text is built.
    std::string plain = estk_gettop(0);
    ASSERT_NE(plain, "");
    setenv("FILELINE", "", 1); // set to any value, even the empty one
    testing::internal::CaptureStderr();
    EXPECT_EQ(estk_flush(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "src/acc/exec(120): " + plain + "\n");
}

TEST_F(EstkTest, location_keeps_the_first_255_characters_of_the_file_name)
{
    setenv("FILELINE", "1", 1);
    std::string file(300, 'f');
    estk_push(EMI_WARNING, file.c_str(), 5, 0, 2900, nullptr);
    std::string text = estk_gettop(0);
    // A search with rfind from position 0 matches at the very start or not at all.
    EXPECT_EQ(text.rfind(std::string(255, 'f') + "(5): ", 0), 0u);
}

TEST_F(EstkTest, file_name_and_arguments_are_copied_at_the_push)
{
    setenv("FILELINE", "1", 1);
    char file[] = "src/x/one";
    char a1[] = "/a";
    std::string a2 = "b";
    estk_push(EMI_WARNING, file, 7, 0, 2911, a1, a2.c_str(), nullptr);
    // Same length as the old name, so it fits the array.
    std::strcpy(file, "src/y/two");
    a1[1] = 'z';
    a2.assign("a much longer text that moves the buffer");
    EXPECT_STREQ(estk_gettop(0), "src/x/one(7): PathAddName(/a, b) failed");
}

TEST_F(EstkTest, gettop_cuts_long_texts_to_507_characters_and_a_marker)
{
    // Message 1500 is "Unable to open file %1": 20 characters before the argument.
    struct {
        // Characters of the whole message: a total of 513 takes an argument of 493. The limit for
        // an uncut text is 512, while a cut one is shorter, 507 + 4 = 511 characters.
        size_t total;
        bool cut;
    } cases[] = {{511, false}, {512, false}, {513, true}, {600, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.total);
        std::string arg(c.total - 20, 'x');
        estk_push(EMI_WARNING, QVD_SRC, __LINE__, 0, 1500, arg.c_str(), nullptr);
        char *full = nullptr;
        // emi_get hands out the same text without the limit, so it serves as the reference.
        ASSERT_NE(emi_get(&full, 0, 1500, arg.c_str(), nullptr), nullptr);
        ASSERT_EQ(std::strlen(full), c.total);
        std::string top = estk_gettop(0);
        if (c.cut)
            EXPECT_EQ(top, std::string(full, 507) + " ...");
        else
            EXPECT_EQ(top, full);
        std::free(full);
        EXPECT_EQ(estk_pop(0), 1500); // reading does not pop
    }
}

TEST_F(EstkTest, gettop_answers_the_empty_text_when_no_text_can_be_had)
{
    EXPECT_STREQ(estk_gettop(0), "");
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 0, MSG_MISSING, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_STREQ(estk_gettop(0), "");
    // Reading reports nothing about the missing number, unlike a flush.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(estk_top(0), MSG_MISSING);
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 0, 2900, nullptr);
    int t = etag_tag();
    EXPECT_STREQ(estk_gettop(t), "");
    EXPECT_STRNE(estk_gettop(0), "");
    etag_untag(t);
}

TEST_F(EstkTest, push_macros_end_the_list_and_give_each_number_its_own_text)
{
    std::string where = "/b";
    // Two numbers in one call: with a shared conversion buffer both places would show the same
    // text.
    ESTK_PUSH(EMI_WARNING, 2911, 12, -345);
    EXPECT_STREQ(estk_gettop(0), "PathAddName(12, -345) failed");
    ESTK_PUSH(EMI_WARNING, 2911, where, "c");
    EXPECT_STREQ(estk_gettop(0), "PathAddName(/b, c) failed");
    ESTK_PUSH(EMI_INFO, 2900);
    EXPECT_EQ(estk_top(0), 2900);
    EXPECT_EQ(estk_topsev(0), EMI_INFO);

    int t = etag_tag();
    ESTK_PUSH(EMI_WARNING, 2901);
    ESTK_APPEND(t, EMI_SERIOUS, 2911, 1, 2u);
    // The appended entry lies below 2901, directly above the tag, so it comes to the top after
    // this pop.
    EXPECT_EQ(estk_pop(t), 2901);
    EXPECT_STREQ(estk_gettop(t), "PathAddName(1, 2) failed");
    EXPECT_EQ(estk_topsev(t), EMI_SERIOUS);
    etag_untag(t);
}

TEST_F(EstkTest, push_macro_records_this_file_and_line)
{
    setenv("FILELINE", "1", 1);
    // Both stand on one line so that __LINE__ gives the number the macro records. The file name
    // comes from QVD_SRC, defined at the top.
    const int line = __LINE__; ESTK_PUSH(EMI_WARNING, 2911, "/a", "b");
    std::string expected = "tests/emi/estk_test(" + std::to_string(line) + "): PathAddName(/a, b) failed";
    EXPECT_EQ(estk_gettop(0), expected);
}

// ---------------------------------------------------------------------------------
// Out of memory. A push makes, in order: the entry, the file-name copy, one block per
// argument.

TEST_F(EstkTest, push_out_of_memory_drops_or_shortens_the_entry)
{
    // Without the first block there is no entry. Without the second the entry loses its file name.
    // Without the third both arguments are missing, because copying ends at the first failure, and
    // without the fourth just the second one.
    struct {
        int failing;
        int top;
        const char *text; // with FILELINE set
    } cases[] = {
        {1, 0, ""},
        {2, 2911, "(9): PathAddName(/a, b) failed"},
        {3, 2911, "src/x(9): PathAddName(<ARG TOOBIG>, <ARG TOOBIG>) failed"},
        {4, 2911, "src/x(9): PathAddName(/a, <ARG TOOBIG>) failed"},
    };
    setenv("FILELINE", "1", 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failing);
        *emip_lnp() = 1; // the location recorded before, so the prefix of the report is known
        emip_resetfn();
        fail_allocation(c.failing);
        testing::internal::CaptureStderr();
        estk_push(EMI_WARNING, "src/x", 9, 0, 2911, "/a", "b", nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "(1): Internal error: Ran out of memory\n");
        emip_set_sysalloc(nullptr);
        EXPECT_EQ(estk_top(0), c.top);
        EXPECT_STREQ(estk_gettop(0), c.text);
        estk_clear(0);
    }
}

TEST_F(EstkTest, append_out_of_memory_leaves_the_stack_unchanged)
{
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 0, 2900, nullptr);
    fail_allocation(1);
    testing::internal::CaptureStderr();
    estk_append(0, EMI_WARNING, QVD_SRC, __LINE__, 0, 2901, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal error: Ran out of memory\n");
    emip_set_sysalloc(nullptr);
    EXPECT_EQ(estk_pop(0), 2900);
    // No half-made entry was left at the bottom.
    EXPECT_EQ(estk_pop(0), 0);
}

TEST_F(EstkTest, tag_out_of_memory_answers_zero_and_spends_no_number)
{
    int before = etag_tag();
    fail_allocation(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(etag_tag(), 0);
    // Unlike the report of a push, this one has no "Internal error: " in front.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Ran out of memory\n");
    emip_set_sysalloc(nullptr);
    int after = etag_tag();
    EXPECT_EQ(after, before + 1);
    etag_untag(after);
    etag_untag(before);
}

TEST_F(EstkTest, text_that_cannot_be_built_is_a_scan_error_and_the_entry_goes)
{
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 0, 2900, nullptr);
    fail_allocation(2); // the first block is the catalogue text, the second the message
    testing::internal::CaptureStderr();
    EXPECT_EQ(estk_flush(0), -1);
    // The number after sev is the entry's severity, here EMI_WARNING.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Internal error: scan error, sev = 2, mesg_id = 2900\n");
    EXPECT_EQ(estk_empty(0), 1);
}

} // namespace
