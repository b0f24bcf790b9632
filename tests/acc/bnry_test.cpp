// Checks the byte-string functions on bare Bnry bodies first and then on cells that own one.
// Bodies are allocated in a memory context and end with it, which the two contexts of the fixture
// make visible. Calls that may enlarge a body answer the one to use from then on, so the tests
// assign the result back. Expected values are built with explicit lengths, since zero bytes are
// ordinary content here.
#define QVD_SRC "tests/acc/bnry_test"
/* Byte strings: zeroed creation, slices, truncation, hexadecimal text, assignment. */
#include <gtest/gtest.h>

#include <string>

#include "acc/bnry.h"
#include "acc_fixture.h"

namespace {

class BnryTest : public acc_test::AccTest {
  protected:
    // Takes the length from the body instead of looking for a terminator, so embedded zero bytes
    // are compared too.
    static std::string bytes_of(const Bnry *b)
    {
        return std::string(reinterpret_cast<const char *>(Bnry_getptr(b)), static_cast<size_t>(Bnry_length(b)));
    }
};

TEST_F(BnryTest, create_zeroes_the_whole_capacity)
{
    Bnry *b = Bnry_create(ctx, nullptr, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity, 8);
    EXPECT_EQ(b->used, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(Bnry_getptr(b)), 8), std::string(8, '\0'));
    Bnry *c = Bnry_create(ctx, "\x01\x00\x02", 3);
    EXPECT_EQ(bytes_of(c), std::string("\x01\x00\x02", 3));
    // Index 5 is past the three used bytes, so the unused rest must be zero as well.
    EXPECT_EQ(Bnry_getptr(c)[5], 0);
}

TEST_F(BnryTest, appending_grows_exactly_and_keeps_zero_bytes)
{
    Bnry *b = Bnry_create(ctx, "abcdefgh", 8);
    b = Bnry_catptr(ctx, b, "\0z", 2);
    // The 8 bytes were full, and adding 2 gives a capacity of exactly 10, with no spare room.
    EXPECT_EQ(b->capacity, 10);
    EXPECT_EQ(bytes_of(b), std::string("abcdefgh\0z", 10));
    // A count of zero or below appends nothing and answers the same body.
    EXPECT_EQ(Bnry_catptr(ctx, b, "q", 0), b);
    EXPECT_EQ(Bnry_catptr(ctx, b, "q", -3), b);
    // Source and target are one body here, so growing it must not lose the bytes still to be
    // copied: 10 become 20.
    b = Bnry_catbnry(ctx, b, b);
    EXPECT_EQ(bytes_of(b), std::string("abcdefgh\0zabcdefgh\0z", 20));
    b = Bnry_setptr(ctx, b, "xy", 2);
    EXPECT_EQ(bytes_of(b), "xy");
    // This byte held 'c' before; a shorter value has to clear what it no longer covers.
    EXPECT_EQ(Bnry_getptr(b)[2], 0);
}

TEST_F(BnryTest, slices_clamp_start_and_count)
{
    // A negative length means up to the end, so {3, -1} on five bytes gives "de". A negative start
    // counts as 0, and a start at or past the end gives an empty result.
    struct Case {
        int32_t start, len;
        const char *result;
    } cases[] = {{3, -1, "de"}, {5, -1, ""}, {2, 0, ""}, {1, 2, "bc"}, {0, 10, "abcde"}, {9, 1, ""}, {-2, 2, "ab"}};
    Bnry *b = Bnry_create(ctx, "abcde", 5);
    for (const Case &c : cases) {
        Bnry *s = Bnry_slice(other, b, c.start, c.len);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(bytes_of(s), c.result) << c.start << "," << c.len;
    }
}

TEST_F(BnryTest, truncate_and_set_used_size_keep_within_bounds)
{
    // An answer of 1 means the size was set, 0 that it was refused and stays 5. Truncating must
    // really shorten, so 5 is refused, while setting the used size may go up to the capacity of 8.
    // Negative sizes become 0.
    struct Case {
        bool truncate;
        int32_t n;
        int answer;
        int32_t used;
    } cases[] = {
        {true, 5, 0, 5}, {true, 7, 0, 5}, {true, -1, 1, 0}, {true, 2, 1, 2},
        {false, 8, 1, 8}, {false, 9, 0, 5}, {false, -4, 1, 0},
    };
    for (const Case &c : cases) {
        Bnry *b = Bnry_create(ctx, "abcde", 5);
        EXPECT_EQ(c.truncate ? Bnry_truncate(b, c.n) : Bnry_set_used_size(b, c.n), c.answer) << c.n;
        EXPECT_EQ(Bnry_length(b), c.used);
    }
}

TEST_F(BnryTest, hexadecimal_text_is_upper_case_high_nibble_first)
{
    Dval cell = binary(ctx, std::string("\x00\xab\x7f", 3));
    Dstr *text = Bnry_to_dstr(ctx, nullptr, &cell);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(Dstr_getstr(text), "00AB7F");
    EXPECT_EQ(text->capacity, 101);
    Dval none = uninit(BT_BINARY);
    // An uninitialised cell adds nothing, so the text built above comes back as it was.
    EXPECT_STREQ(Dstr_getstr(Bnry_to_dstr(ctx, text, &none)), "00AB7F");
}

TEST_F(BnryTest, hexadecimal_text_reads_both_cases_and_ignores_an_odd_digit)
{
    // Digits are taken in pairs: "ABC" gives the byte AB and the single C is dropped.
    struct Case {
        const char *text;
        std::string bytes;
    } cases[] = {{"00ab7F", std::string("\x00\xab\x7f", 3)}, {"ABC", "\xab"}, {"", ""}};
    for (const Case &c : cases) {
        Dstr *text = Dstr_create(ctx, c.text, 0);
        Bnry *b = Bnry_from_dstr(ctx, text);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(bytes_of(b), c.bytes) << c.text;
    }
}

TEST_F(BnryTest, raw_text_appends_the_bytes_unchanged)
{
    Dval cell = binary(ctx, std::string("a\0b", 3));
    Dstr *text = Bnry_to_nondstr(ctx, nullptr, &cell);
    EXPECT_EQ(Dstr_length(text), 3);
    EXPECT_EQ(std::string(Dstr_getstr(text), 3), std::string("a\0b", 3));
}

TEST_F(BnryTest, concatenating_onto_an_uninitialised_target_makes_it_an_empty_binary)
{
    Dval target = uninit(BT_BINARY, ctx);
    Dval source = uninit(BT_BINARY, ctx);
    EXPECT_EQ(Bnry_concatenate(&target, &source), 1);
    EXPECT_EQ(Dval_get_dvflags(&target), DVF_INIT | DVF_ABSP);
    // The target gets a real body of length 0, not a null pointer, so the next concatenation has
    // something to append to.
    EXPECT_EQ(Bnry_length(static_cast<Bnry *>(Dval_get_ptr(&target))), 0);
    Dval more = binary(other, "xyz");
    EXPECT_EQ(Bnry_concatenate(&target, &more), 1);
    EXPECT_EQ(bytes_of(static_cast<Bnry *>(Dval_get_ptr(&target))), "xyz");
}

TEST_F(BnryTest, assignment_copies_or_moves_between_contexts)
{
    Dval src = binary(ctx, std::string("\x01\x02", 2));
    Dval copy = uninit(BT_BINARY, other);
    // The last argument chooses: 1 copies and leaves the source intact, 0 moves and leaves the
    // source's pointer null.
    EXPECT_EQ(Bnry_assign(&copy, &src, 1), 1);
    Dval moved = binary(other, "old bytes");
    EXPECT_EQ(Bnry_assign(&moved, &src, 0), 1);
    EXPECT_EQ(Dval_get_ptr(&src), nullptr);
    // Closing the source's context ends everything allocated in it, so both results can be read
    // below only if their bytes live in the other one.
    Mtx_close(ctx);
    EXPECT_EQ(bytes_of(static_cast<Bnry *>(Dval_get_ptr(&copy))), std::string("\x01\x02", 2));
    EXPECT_EQ(bytes_of(static_cast<Bnry *>(Dval_get_ptr(&moved))), std::string("\x01\x02", 2));
    EXPECT_EQ(Bnry_dval2ptr(&moved)[1], 2);
}

TEST_F(BnryTest, bytes_of_a_non_binary_cell_are_an_internal_error)
{
    Dval s = string(ctx, "x");
    EXPECT_DEATH(Bnry_dval2ptr(&s), "Assertion failed: file src/acc/bnry");
}

TEST_F(BnryTest, dump_and_size_describe_an_initialised_binary)
{
    Dval b = binary(ctx, "abc");
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    Bnry_dump(&b, 1, f);
    // The stream sets buf and len when it is closed, so this comes before reading them; the buffer
    // is then the test's to free.
    fclose(f);
    EXPECT_STREQ(buf, "   len = 3\n");
    free(buf);
    EXPECT_EQ(bnry_size(&b), 28);
}

} // namespace
