// Exercises the growable string body through its create, append, set, search and assign calls,
// checking the used and capacity fields as well as the text. Calls that may grow a body return the
// pointer to use from then on, or null with the old body intact, so tests reassign s except where
// a failure is expected. Bodies belong to a memory context, and the assignment tests use ctx and
// other as separate owners, closing one to show that the string in the other doesn't depend on it.
#define QVD_SRC "tests/acc/dstr_test"
/* Growable strings: exact growth, substrings, suffixes, search, assignment. */
#include <gtest/gtest.h>

#include <string>

#include "acc/dstr.h"
#include "acc_fixture.h"

namespace {

class DstrTest : public acc_test::AccTest {};

// The used field counts the NUL, so it is the length plus one. Capacity is the larger of 8 and
// what is needed: ten characters take 11. Without a text the length is a hint for room, so 100
// reserves 101 while the string stays empty; with a text it limits how much is taken, so "abcdef"
// with 2 gives "ab".
TEST_F(DstrTest, create_sizes_the_capacity_from_the_text_or_the_hint)
{
    struct Case {
        const char *text;
        int32_t len;
        int32_t capacity, used;
        const char *result;
    } cases[] = {
        {nullptr, 0, 8, 1, ""},
        {nullptr, 100, 101, 1, ""},
        {"abc", 0, 8, 4, "abc"},
        {"abcdefghij", 0, 11, 11, "abcdefghij"},
        {"abcdef", 2, 8, 3, "ab"},
    };
    for (const Case &c : cases) {
        Dstr *s = Dstr_create(ctx, c.text, c.len);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->capacity, c.capacity);
        EXPECT_EQ(s->used, c.used);
        EXPECT_STREQ(Dstr_getstr(s), c.result);
        EXPECT_EQ(Dstr_length(s), c.used - 1);
    }
}

// Growth leaves no spare room: 8 characters and the NUL take 9, one more takes 10, and two of
// "xyz" take 12.
TEST_F(DstrTest, appending_grows_to_exactly_the_size_needed)
{
    Dstr *s = Dstr_create(ctx, "abc", 0);
    s = Dstr_catstr(ctx, s, "defgh", 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->capacity, 9);
    EXPECT_STREQ(Dstr_getstr(s), "abcdefgh");
    s = Dstr_catchr(ctx, s, 'i');
    EXPECT_EQ(s->capacity, 10);
    s = Dstr_catstr(ctx, s, "xyz", 2);
    EXPECT_STREQ(Dstr_getstr(s), "abcdefghixy");
    EXPECT_EQ(s->capacity, 12);
}

// An empty addition has to give back the same pointer and leave used alone, so no new body is made
// for nothing.
TEST_F(DstrTest, appending_nothing_returns_the_same_body)
{
    Dstr *s = Dstr_create(ctx, "abc", 0);
    EXPECT_EQ(Dstr_catstr(ctx, s, "", 0), s);
    EXPECT_EQ(s->used, 4);
    Dstr *empty = Dstr_create(ctx, nullptr, 0);
    EXPECT_EQ(Dstr_catdstr(ctx, s, empty), s);
}

// The text to append lies inside the block that has to grow, so it must still be found after the
// block moves. Seven characters become 14 and then 28.
TEST_F(DstrTest, appending_a_string_to_itself_survives_the_move_of_its_block)
{
    Dstr *s = Dstr_create(ctx, "abcdefg", 0);
    s = Dstr_catstr(ctx, s, Dstr_getstr(s), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(Dstr_getstr(s), "abcdefgabcdefg");
    s = Dstr_catdstr(ctx, s, s);
    EXPECT_STREQ(Dstr_getstr(s), "abcdefgabcdefgabcdefgabcdefg");
    // Offset 21 of 28 is the last copy of the seven letters, so source and target share one body
    // and the text moves to its front.
    s = Dstr_setstr(ctx, s, Dstr_getstr(s) + 21, 0);
    EXPECT_STREQ(Dstr_getstr(s), "abcdefg");
}

// A shorter text goes into the existing body, whose room of 18 characters and a NUL is kept, even
// by a clear.
TEST_F(DstrTest, set_replaces_the_text_and_clear_keeps_the_capacity)
{
    Dstr *s = Dstr_create(ctx, "a long enough text", 0);
    int32_t cap = s->capacity;
    s = Dstr_setstr(ctx, s, "xy", 0);
    EXPECT_STREQ(Dstr_getstr(s), "xy");
    EXPECT_EQ(s->capacity, cap);
    Dstr_clear(s);
    EXPECT_EQ(Dstr_length(s), 0);
    EXPECT_EQ(s->capacity, cap);
    Dstr *o = Dstr_create(ctx, "other", 0);
    s = Dstr_setdstr(ctx, s, o);
    EXPECT_STREQ(Dstr_getstr(s), "other");
    // The copy is a second body, made in the context given and not in that of its source.
    Dstr *c = Dstr_copy(other, s);
    EXPECT_NE(c, s);
    EXPECT_STREQ(Dstr_getstr(c), "other");
}

// Both texts need more than the 8 bytes of the body, so each call must allocate and fails. The
// answers aren't assigned to s: that would replace the only pointer to the still valid body with
// null.
TEST_F(DstrTest, a_failed_growth_leaves_the_old_body_and_text_valid)
{
    Dstr *s = Dstr_create(ctx, "abc", 0);
    acc_test::FailingAlloc::arm(1);
    EXPECT_EQ(Dstr_setstr(ctx, s, "a text longer than eight", 0), nullptr);
    EXPECT_EQ(Dstr_catstr(ctx, s, "defghijk", 0), nullptr);
    acc_test::FailingAlloc::disarm();
    EXPECT_STREQ(Dstr_getstr(s), "abc");
    EXPECT_EQ(Dstr_length(s), 3);
}

// A negative start becomes 0 without shortening the count, so -3 with 2 gives "he". A count of -1
// means up to the end, but -5 gives nothing. Counts past the end are cut, and a start at or past
// it gives an empty string, not a failure.
TEST_F(DstrTest, substrings_clamp_start_and_count)
{
    struct Case {
        int32_t start, len;
        const char *result;
    } cases[] = {
        {1, -1, "ello"}, {-3, 2, "he"}, {4, 10, "o"}, {7, 1, ""}, {5, -1, ""}, {2, 0, ""}, {2, -5, ""}, {0, 5, "hello"},
    };
    Dstr *s = Dstr_create(ctx, "hello", 0);
    for (const Case &c : cases) {
        Dstr *sub = Dstr_substr(other, s, c.start, c.len);
        ASSERT_NE(sub, nullptr);
        EXPECT_STREQ(Dstr_getstr(sub), c.result) << c.start << "," << c.len;
        EXPECT_GE(sub->capacity, 8);
    }
}

// Shortens the string in place and answers whether it did. A suffix longer than the text is a
// plain no, and one equal to it leaves an empty string.
TEST_F(DstrTest, chop_removes_a_matching_suffix_only)
{
    struct Case {
        const char *text, *suffix;
        int answer;
        const char *result;
    } cases[] = {
        {"notes.txt", ".txt", 1, "notes"},
        {"notes.txt", ".doc", 0, "notes.txt"},
        {"ab", "abc", 0, "ab"},
        {"abc", "abc", 1, ""},
    };
    for (const Case &c : cases) {
        Dstr *s = Dstr_create(ctx, c.text, 0);
        EXPECT_EQ(Dstr_chop(s, c.suffix, 0), c.answer) << c.text;
        EXPECT_STREQ(Dstr_getstr(s), c.result);
        EXPECT_EQ(Dstr_length(s), static_cast<int32_t>(strlen(c.result)));
    }
}

// The length limits the text looked for, so "low" with 2 searches for "lo" and finds it at 3. An
// empty text isn't found, nor is one longer than the string.
TEST_F(DstrTest, search_finds_the_first_occurrence)
{
    struct Case {
        const char *text;
        int32_t len;
        int32_t at;
    } cases[] = {{"lo", 0, 3}, {"l", 0, 2}, {"xyz", 0, -1}, {"", 0, -1}, {"low", 2, 3}, {"hello!", 0, -1}};
    Dstr *s = Dstr_create(ctx, "hello", 0);
    for (const Case &c : cases)
        EXPECT_EQ(Dstr_search(s, c.text, c.len), c.at) << c.text;
}

TEST_F(DstrTest, reverse_makes_a_reversed_copy)
{
    char *r = dstr_reverse(ctx, "abc", 3);
    EXPECT_STREQ(r, "cba");
}

// The target already has a body, so the source text goes in there and the two pointers must stay
// different.
TEST_F(DstrTest, copy_assignment_reuses_the_target_body_or_makes_one_in_its_context)
{
    Dval src = string(ctx, "source");
    Dval target = string(other, "x");
    EXPECT_EQ(Dstr_assign(&target, &src, 1), 1);
    EXPECT_EQ(text_of(target), "source");
    EXPECT_NE(Dval_get_ptr(&target), Dval_get_ptr(&src));
    EXPECT_EQ(text_of(src), "source");

    // The second target has no body yet, only a context in its utility value, so a body has to be
    // made there. Its generic mark must outlast the assignment.
    Dval fresh;
    Dval_fill(&fresh, BT_GENERIC, 0, other, 0);
    Dval_set_gnrcbt(&fresh, BT_STRING);
    EXPECT_EQ(Dstr_assign(&fresh, &src, 1), 1);
    EXPECT_EQ(Dval_get_dvflags(&fresh), DVF_INIT | DVF_ABSP);
    EXPECT_TRUE(Dval_is_generic(&fresh));
    // Closing the source's context before the texts are read shows that neither target still
    // points into it.
    Mtx_close(ctx);
    Dval_set_generic(&fresh, 0);
    EXPECT_EQ(text_of(fresh), "source");
    EXPECT_EQ(text_of(target), "source");
}

// The source pointer is cleared so that two cells never own one body. The body also has to leave
// the source's context, as closing ctx before the last check proves.
TEST_F(DstrTest, move_assignment_hands_the_body_to_the_target_context)
{
    Dval src = string(ctx, "moved");
    Dval target = string(other, "old");
    EXPECT_EQ(Dstr_assign(&target, &src, 0), 1);
    EXPECT_EQ(Dval_get_ptr(&src), nullptr);
    EXPECT_EQ(Dval_get_utlval(&target), other);
    Mtx_close(ctx);
    EXPECT_EQ(text_of(target), "moved");
}

// The source body holds five characters, yet the target gets two: copying goes by the NUL and not
// by the stored length.
TEST_F(DstrTest, copy_assignment_takes_the_text_up_to_its_first_nul)
{
    Dval src;
    Dval_fill(&src, BT_STRING, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(&src, Dstr_create(ctx, "ab\0cd", 5));
    Dval target = uninit(BT_STRING, other);
    EXPECT_EQ(Dstr_assign(&target, &src, 1), 1);
    EXPECT_EQ(Dstr_length(static_cast<Dstr *>(Dval_get_ptr(&target))), 2);
}

// The dying call runs in a child process, so the test itself goes on. An initialised cell of
// another type is stopped just as an uninitialised string is.
TEST_F(DstrTest, text_of_an_uninitialised_string_is_an_internal_error)
{
    Dval c = uninit(BT_STRING, ctx);
    EXPECT_DEATH(Dstr_dval2str(&c), "Assertion failed: file src/acc/dstr");
    Dval i = integer(1);
    EXPECT_DEATH(Dstr_dval2str(&i), "Assertion failed: file src/acc/dstr");
}

TEST_F(DstrTest, dump_and_size_describe_an_initialised_string)
{
    Dval s = string(ctx, "abc");
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    Dstr_dump(&s, 2, f);
    // The buffer and its length are valid only after the stream is flushed or closed, so this
    // comes before the comparison. The buffer then belongs to the caller, hence the free.
    fclose(f);
    EXPECT_STREQ(buf, "     len = 3, str = [abc]\n");
    free(buf);
    EXPECT_EQ(dstr_size(&s), 8 + 20);
    Dval u = uninit(BT_STRING);
    EXPECT_EQ(dstr_size(&u), 12);
}

} // namespace
