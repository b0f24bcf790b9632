/*
 * glmulti_test.cpp - multi-level character tables: insertion rules, the lookup family,
 * compression, and the text form printed and read back.
 */
#define QVD_SRC "tests/dbclient/gls/glmulti_test"
#include "gls/glmulti.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <string>

namespace {

// Checks tables that map short byte keys to two-byte values: inserting, looking up, compressing,
// printing and reading back. Tests build a table with small helpers that own it through a unique
// pointer, then query it by byte string, by key or by packed wide value. Printing and reading go
// through memory streams, so the text form can be compared or damaged as a string. A failed lookup
// returns null, and the lookups that take a handle leave a code in its only member. The reader's
// code is kept in the table itself.
struct Handle {
    int32_t err;
};

using Table = std::unique_ptr<GlMulti, decltype(&_gl_free_multi)>;

// Values are two bytes wide throughout these tests. The default is what a lookup returns for a key
// that is present without a value.
Table make(uint16_t dflt = 0)
{
    return Table(_gl_create_multi(2, 0, &dflt), _gl_free_multi);
}

// Takes ints so that bytes such as 0x8e can be written in braces without a narrowing error. The
// list must fit the key's byte array, as its length is not checked here.
GlMultiKey key(std::initializer_list<int> bytes)
{
    GlMultiKey k{static_cast<int32_t>(bytes.size()), {}};
    int i = 0;
    for (int b : bytes)
        k.bytes[i++] = static_cast<unsigned char>(b);
    return k;
}

int insert(GlMulti *t, std::initializer_list<int> bytes, uint16_t v)
{
    GlMultiKey k = key(bytes);
    return _gl_insert_desc_multi(&k, &v, t);
}

// Copies the bytes, since the returned pointer need not be aligned for a 16-bit read. The pointer
// must not be null, so lookups that may miss are checked first.
uint16_t u16(const unsigned char *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

std::string print(GlMulti *t)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    _gl_fprintf_multi(fp, t, _gl_multi_write_u16);
    // Closing comes before the string is built, because it is what makes buf and len final.
    fclose(fp);
    std::string s(buf, len);
    free(buf);
    return s;
}

// Reads a text form into a fresh table; rc and the table come back.
std::pair<int, Table> read_back(const std::string &text, int32_t limit = 4)
{
    Table t = make();
    // fmemopen wants a writable pointer, and the copy has to outlive the stream.
    std::string copy = text;
    FILE *fp = fmemopen(copy.data(), copy.size(), "r");
    int rc = _gl_fscanf_multi(fp, t.get(), limit, _gl_multi_read_u16);
    fclose(fp);
    // The table is handed back even when reading failed, since it holds the error code.
    return {rc, std::move(t)};
}

TEST(GlsMulti, an_unfilled_table_misses_every_lookup_with_error_1)
{
    Table t = make();
    Handle h{0};
    const unsigned char s[] = "A";
    EXPECT_EQ(_gl_retrieve_text_multi_nl(s, t.get(), &h), nullptr);
    EXPECT_EQ(h.err, GL_ERR_ILLEGAL_CHAR);
    GlMultiKey k = key({'A'});
    EXPECT_EQ(_gl_retrieve_desc_multi(&k, t.get()), nullptr);
    // With no keys the longest length is 0 and the shortest is 4, the values a running maximum and
    // minimum would start from.
    EXPECT_EQ(_gl_multi_max_length(t.get()), 0);
    EXPECT_EQ(_gl_multi_min_length(t.get()), 4);
}

TEST(GlsMulti, a_key_cannot_both_end_and_continue)
{
    Table a = make();
    EXPECT_EQ(insert(a.get(), {0x8e}, 1), 0);
    // 0x8e already ends a key, so it cannot also lead to a second byte. The second table tries the
    // opposite order, which is refused as well.
    EXPECT_EQ(insert(a.get(), {0x8e, 0xa1}, 2), -1);
    Table b = make();
    EXPECT_EQ(insert(b.get(), {0x8e, 0xa1}, 2), 0);
    EXPECT_EQ(insert(b.get(), {0x8e}, 1), -1);
    // Inserting again replaces the value.
    EXPECT_EQ(insert(b.get(), {0x8e, 0xa1}, 3), 0);
    GlMultiKey k = key({0x8e, 0xa1});
    EXPECT_EQ(u16(_gl_retrieve_desc_multi(&k, b.get())), 3);
}

TEST(GlsMulti, lookups_by_bytes_report_lengths_and_errors)
{
    // The default 9 differs from the inserted values, so it can be told apart from them in the
    // results.
    Table t = make(9);
    ASSERT_EQ(insert(t.get(), {0x41}, 1), 0);
    ASSERT_EQ(insert(t.get(), {0x8e, 0xa1}, 2), 0);
    GlMultiKey nov = key({0x8e, 0xa2});
    // A null value makes the key known without giving it a value of its own.
    ASSERT_EQ(_gl_insert_desc_multi(&nov, nullptr, t.get()), 0);
    const unsigned char s[] = {0x8e, 0xa1, 0};
    const unsigned char d[] = {0x8e, 0xa2, 0};
    const unsigned char bad[] = {0x8e, 0x10, 0};
    Handle h{0};
    int32_t len = 0;
    EXPECT_EQ(u16(_gl_retrieve_text_multi(s, t.get(), &len, &h)), 2);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(u16(_gl_retrieve_text_multi_nl(d, t.get(), &h)), 9); // no value: the default
    EXPECT_EQ(_gl_retrieve_text_multi_nv(s, t.get(), &h), 2);
    EXPECT_EQ(h.err, 0);
    // 0x8e may start a key but 0x10 does not continue it. The reported length 2 includes the byte
    // that was refused.
    EXPECT_EQ(_gl_retrieve_text_multi(bad, t.get(), &len, &h), nullptr);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(h.err, GL_ERR_ILLEGAL_CHAR);

    h.err = 0;
    // With one byte allowed the walk ends inside a key that could still be completed, so the code
    // is for an incomplete character and not an illegal one.
    EXPECT_EQ(_gl_retrieve_text_multi_limit(s, t.get(), 1, &len, &h), nullptr);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(h.err, GL_ERR_INCOMPLETE_CHAR);
    h.err = 0;
    EXPECT_EQ(_gl_retrieve_text_multi_limit_nl(s, t.get(), 0, &h), nullptr);
    EXPECT_EQ(h.err, GL_ERR_INCOMPLETE_CHAR);
    EXPECT_EQ(u16(_gl_retrieve_text_multi_limit(s, t.get(), 2, &len, &h)), 2);
    // A key must match in full: a prefix of a longer key misses, and so does a key that runs on
    // past a complete one.
    GlMultiKey prefix = key({0x8e});
    EXPECT_EQ(_gl_retrieve_desc_multi(&prefix, t.get()), nullptr);
    GlMultiKey longer = key({0x41, 0x41});
    EXPECT_EQ(_gl_retrieve_desc_multi(&longer, t.get()), nullptr);
}

TEST(GlsMulti, wide_lookups_pad_to_the_shortest_key)
{
    Table two = make();
    ASSERT_EQ(insert(two.get(), {0x00, 0x41}, 5), 0);
    ASSERT_EQ(insert(two.get(), {0x8e, 0xa1}, 6), 0);
    Handle h{0};
    // The shortest key has two bytes, so 0x41 is looked up as 0x00 0x41. In the same way 0x8e
    // becomes 0x00 0x8e, which was not inserted, and misses.
    EXPECT_EQ(u16(_gl_retrieve_wchar_multi_nl(&h, 0x41, two.get())), 5);
    EXPECT_EQ(u16(_gl_retrieve_wchar_multi_nl(&h, 0x8ea1, two.get())), 6);
    EXPECT_EQ(_gl_retrieve_wchar_multi_nl(&h, 0x8e, two.get()), nullptr);
    EXPECT_EQ(h.err, GL_ERR_ILLEGAL_CHAR);
    Table one = make();
    ASSERT_EQ(insert(one.get(), {0x41}, 7), 0);
    // In a table with a one-byte key the same number needs no padding.
    EXPECT_EQ(u16(_gl_retrieve_wchar_multi_nl(&h, 0x41, one.get())), 7);
}

TEST(GlsMulti, little_endian_units_are_walked_from_their_last_byte)
{
    Table t = make();
    ASSERT_EQ(insert(t.get(), {0x00, 0x41}, 3), 0);
    const unsigned char le[] = {0x41, 0x00};
    Handle h{0};
    // The bytes 0x41 0x00 match the key 0x00 0x41 because the unit is read backwards. With only
    // one byte available, as in the next call, the unit is incomplete.
    EXPECT_EQ(u16(_gl_retrieve_le_unicode_multi(le, t.get(), 2, 2, &h)), 3);
    EXPECT_EQ(_gl_retrieve_le_unicode_multi(le, t.get(), 1, 2, &h), nullptr);
    EXPECT_EQ(h.err, GL_ERR_INCOMPLETE_CHAR);
}

TEST(GlsMulti, one_byte_tables_print_every_byte_as_a_character)
{
    Table t = make();
    ASSERT_EQ(insert(t.get(), {0x41}, 1), 0);
    EXPECT_EQ(print(t.get()), "1 1 1 0000\n"
                              "1 1\n"
                              "0000110004\n0000000\n"
                              "410010010001\n0000000\n");
    auto [rc, back] = read_back(print(t.get()));
    ASSERT_EQ(rc, 0);
    Handle h{0};
    const unsigned char a[] = "A", b[] = "\xff";
    EXPECT_EQ(u16(_gl_retrieve_text_multi_nl(a, back.get(), &h)), 1);
    // 0xff was not inserted, but in the table read back it is a character with the default value
    // and raises no error.
    EXPECT_EQ(u16(_gl_retrieve_text_multi_nl(b, back.get(), &h)), 0);
    EXPECT_EQ(h.err, 0);
}

TEST(GlsMulti, array_records_repeat_runs_of_four_and_keep_shorter_runs_literal)
{
    struct Case {
        std::vector<uint16_t> values; // entries from 0x00
        const char *block;
    };
    // In the first case eight 5s become one record holding the value once, and 6 and 7 share a
    // literal record from entry 08. In the second, three 2s are too short a run, so all five
    // values are written out. In the third, four zeros equal to the default leave no record
    // between entries 00 and 05.
    const Case cases[] = {
        {{5, 5, 5, 5, 5, 5, 5, 5, 6, 7}, "000010080005\n0800200100060007\n0000000\n"},
        {{1, 2, 2, 2, 3}, "000050010001000200020002" "0003\n0000000\n"},
        {{1, 0, 0, 0, 0, 2}, "000010010001\n050010010002\n0000000\n"},
    };
    for (const Case &c : cases) {
        Table t = make();
        // The index is the second byte, so the values fill the array below lead byte 0x00 from its
        // first entry.
        for (size_t i = 0; i < c.values.size(); i++)
            ASSERT_EQ(insert(t.get(), {0x00, static_cast<int>(i)}, c.values[i]), 0);
        std::string text = print(t.get());
        EXPECT_NE(text.find(c.block), std::string::npos) << text;
    }
}

TEST(GlsMulti, printed_tables_read_back_with_every_key_compressed_or_not)
{
    // A fixed seed gives the same keys on each run.
    std::mt19937 rng(7);
    std::map<std::array<int, 2>, uint16_t> keys;
    // The inserted two-byte keys have values 0 to 6, so a lost value would show up as 0x20.
    Table t = make(0x20);
    for (int i = 0; i < 600; i++) {
        // Leads run from 0xa1 to 0xb4 and trails from 0xa1 to 0xfa, clear of the one-byte keys
        // below 0x80. Repeated pairs replace the value both in the table and in the map.
        std::array<int, 2> k{0xa1 + static_cast<int>(rng() % 20), 0xa1 + static_cast<int>(rng() % 90)};
        uint16_t v = static_cast<uint16_t>(rng() % 7);
        if (insert(t.get(), {k[0], k[1]}, v) == 0)
            keys[k] = v;
    }
    for (int b = 0; b < 0x80; b++)
        ASSERT_EQ(insert(t.get(), {b}, static_cast<uint16_t>(b & 3)), 0);
    // The plain form has to be tested first, as compression changes the table in place.
    for (bool compress : {false, true}) {
        if (compress) {
            ASSERT_EQ(_gl_compress_multi(t.get()), 0);
        }
        auto [rc, back] = read_back(print(t.get()));
        ASSERT_EQ(rc, 0) << compress;
        // Printing the table read back must give the same text, which compares the whole structure
        // and not just the keys looked up below.
        EXPECT_EQ(print(back.get()), print(t.get()));
        for (const auto &[k, v] : keys) {
            GlMultiKey mk = key({k[0], k[1]});
            const unsigned char *p = _gl_retrieve_desc_multi(&mk, back.get());
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(u16(p), v);
        }
        EXPECT_EQ(_gl_multi_max_length(back.get()), 2);
        EXPECT_EQ(_gl_multi_min_length(back.get()), 1);
    }
}

TEST(GlsMulti, compression_shares_equal_arrays_once)
{
    Table t = make();
    for (int lead = 0x81; lead < 0x91; lead++)
        for (int trail = 0x40; trail < 0x50; trail++)
            ASSERT_EQ(insert(t.get(), {lead, trail}, 1), 0);
    int32_t nv, nk, ni;
    _gl_multi_node_count(t.get(), &nv, &nk, &ni);
    // The root's array and one for each of the 16 lead bytes.
    EXPECT_EQ(nk, 17);
    ASSERT_EQ(_gl_compress_multi(t.get()), 0);
    _gl_multi_node_count(t.get(), &nv, &nk, &ni);
    EXPECT_EQ(nk, 2); // the root's and the one all leaves share
    EXPECT_EQ(nv, 1);
    EXPECT_EQ(ni, 1);
    auto [rc, back] = read_back(print(t.get()));
    ASSERT_EQ(rc, 0);
    _gl_multi_node_count(back.get(), &nv, &nk, &ni);
    // The sharing survives the text form: reading does not expand the arrays again.
    EXPECT_EQ(nk, 2);
}

TEST(GlsMulti, malformed_text_forms_are_refused)
{
    // A complete body, used after the loop to show that the header the cases share is accepted
    // when nothing is damaged.
    const std::string root_ok = "1 0\n0000110004\n0000000\n";
    struct Case {
        std::string text;
        int32_t err;
    };
    // read_back allows keys of four bytes, so a stated length of 5 is refused with a code of its
    // own. The two cases that expect 0 fail without any code being set, so the return value has to
    // be checked too.
    const Case cases[] = {
        {"5 1 1 0000\n", GL_ERR_KEY_TOO_LONG},
        {"1 1 1 0000", 0},                                        // no newline after the default
        {"1 1 1 000g\n", 0},                                      // not a hexadecimal value
        {"1 1 1 0000\n1 1\nff0020004\n0000000\n", 3},             // passes entry 255
        {"1 1 1 0000\n1 1\n0010110004\n0000000\n", 3},            // pattern longer than 256
        {"1 1 1 0000\n1 0\n0000110007\n0000000\n", 3},            // not a kind
        {"1 1 1 0000\n1 0\n0000110001\n0000000\n", 3},            // continues beyond the key length
        {"1 1 1 0000\n1 1\n0000110004\n0000000\n41001001zz\n", 3}, // bad value
        {"1 1 1 0000\n1 0\n0000110004\n", 3},                     // truncated block
        {"1 1 1 0000\n2 0\n", 3},                                 // flag neither 0 nor 1
        {"1 1 3 0000\n1 0\n", 3},                                 // compressed: no arrays at all
        {"1 1 3 0000\n1 0\n0000110004\n0000000\n1 0 1 0\n", 3},   // shared number out of range
        {"1 1 3 0000\n99999 0\n", 3},                             // count not backed by the file
        {"-1 1 1 0000\n", 3},
    };
    for (const Case &c : cases) {
        auto [rc, t] = read_back(c.text);
        EXPECT_EQ(rc, -1) << c.text;
        EXPECT_EQ(_gl_multi_err(t.get()), c.err) << c.text;
    }
    auto [rc, t] = read_back("1 1 1 0000\n" + root_ok);
    EXPECT_EQ(rc, 0);
}

} // namespace
