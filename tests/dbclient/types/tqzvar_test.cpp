// Host variables of run-time length: the record's life, buffers the library makes and
// those the program hands in, lengths, NULL flags, and the outcome every operation
// leaves as its SQLCODE.
#define QVD_SRC "tests/dbclient/types/tqzvar_test"
#include "types/tqzvar.h"

#include "types/esqlseams.h"
#include "esql_runtime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

namespace {

// A record made by the library keeps its terminator outside the counted size: five bytes of text
// give size 5 and length 5, yet the buffer still reads as a C string.
TEST(TqzVar, setdata_on_a_null_pointer_makes_a_library_record_with_a_terminated_buffer)
{
    tqz_var_t *v = nullptr;
    ASSERT_EQ(tqz_var_setdata(&v, "hello", 5), 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->flags & TQZ_VAR_ALLOC, TQZ_VAR_ALLOC);
    EXPECT_EQ(v->size, 5);
    EXPECT_EQ(tqz_var_getlen(&v), 5);
    EXPECT_STREQ(tqz_var_getdata(&v), "hello");
    /* Shorter data keeps a terminator right after it. */
    ASSERT_EQ(tqz_var_setdata(&v, "hi", 2), 0);
    EXPECT_STREQ(tqz_var_getdata(&v), "hi");
    /* Longer data grows the buffer. */
    ASSERT_EQ(tqz_var_setdata(&v, "a longer text", 13), 0);
    EXPECT_STREQ(tqz_var_getdata(&v), "a longer text");
    // Takes the address of the pointer so that it can reset it to null; the old record must not be
    // used afterwards.
    EXPECT_EQ(tqz_var_freevar(&v), 0);
    EXPECT_EQ(v, nullptr);
}

TEST(TqzVar, alloc_keeps_a_large_enough_buffer_and_clears_its_start)
{
    tqz_var_t *v = nullptr;
    ASSERT_EQ(tqz_var_alloc(&v, 8), 0);
    memcpy(v->data, "abcdefgh", 8);
    char *before = v->data;
    // Asking for 3 bytes of an 8-byte buffer keeps pointer and size and clears four bytes, the 3
    // asked for plus one, leaving "efgh".
    ASSERT_EQ(tqz_var_alloc(&v, 3), 0);
    EXPECT_EQ(v->data, before);
    EXPECT_EQ(v->size, 8);
    EXPECT_EQ(std::string(v->data, 8), std::string("\0\0\0\0efgh", 8));
    EXPECT_EQ(tqz_var_alloc(&v, 0), -1822);
    EXPECT_EQ(tqz_esql_sqlcode(), -1822);
    tqz_var_freevar(&v);
}

TEST(TqzVar, a_record_made_caller_owned_refuses_data_beyond_its_size)
{
    tqz_var_t *v = nullptr;
    ASSERT_EQ(tqz_var_alloc(&v, 4), 0);
    // Clearing the flag drops the library's buffer, so the record has size 0 and even two bytes
    // are refused.
    ASSERT_EQ(tqz_var_flag(&v, 0), 0);
    EXPECT_EQ(v->data, nullptr);
    EXPECT_EQ(v->size, 0);
    EXPECT_EQ(tqz_var_setdata(&v, "xy", 2), -1823);
    /* A buffer of the program is filled but never freed by the library. */
    char mine[4] = {'z', 'z', 'z', 'z'};
    v->data = mine;
    v->size = 4;
    // In a program's buffer no terminator is added: the two z bytes survive.
    ASSERT_EQ(tqz_var_setdata(&v, "ab", 2), 0);
    EXPECT_EQ(std::string(mine, 4), "abzz");
    ASSERT_EQ(tqz_var_alloc(&v, 4), 0);
    EXPECT_EQ(std::string(mine, 4), std::string(4, '\0'));
    // Only the pointer is dropped; mine lies on the stack and could not be freed.
    ASSERT_EQ(tqz_var_dealloc(&v), 0);
    EXPECT_EQ(v->data, nullptr);
    tqz_var_freevar(&v);
}

TEST(TqzVar, lengths_and_null_flags_are_checked)
{
    tqz_var_t *v = nullptr;
    // With no record, reading length or data answers -1820, while the other calls here answer
    // -1822.
    EXPECT_EQ(tqz_var_getlen(&v), -1820);
    EXPECT_EQ(tqz_var_getdata(&v), nullptr);
    EXPECT_EQ(tqz_esql_sqlcode(), -1820);
    EXPECT_EQ(tqz_var_isnull(&v), -1822);
    EXPECT_EQ(tqz_var_setnull(&v, 1), -1822);
    EXPECT_EQ(tqz_var_dealloc(&v), -1822);
    ASSERT_EQ(tqz_var_init(&v), 0);
    ASSERT_EQ(tqz_var_setdata(&v, "abc", 3), 0);
    EXPECT_EQ(tqz_var_setlen(&v, 2), 0);
    EXPECT_EQ(tqz_var_getlen(&v), 2);
    // The limit is the size, 3; a refused length leaves the earlier one in place.
    EXPECT_EQ(tqz_var_setlen(&v, 4), -1823);
    EXPECT_EQ(tqz_var_getlen(&v), 2);
    EXPECT_EQ(tqz_var_setnull(&v, 2), -1822);
    EXPECT_EQ(tqz_var_isnull(&v), 0);
    EXPECT_EQ(tqz_var_setnull(&v, 1), 0);
    EXPECT_EQ(tqz_var_isnull(&v), 1);
    // A null pointer alone is ambiguous: SQLCODE 0 marks a NULL value, -1820 a missing record.
    EXPECT_EQ(tqz_var_getdata(&v), nullptr);
    EXPECT_EQ(tqz_esql_sqlcode(), 0);
    EXPECT_EQ(tqz_var_flag(&v, 3), -1822);
    // Storing data also takes the NULL flag away.
    ASSERT_EQ(tqz_var_setdata(&v, "q", 1), 0);
    EXPECT_EQ(tqz_var_isnull(&v), 0);
    tqz_var_freevar(&v);
}

} // namespace
