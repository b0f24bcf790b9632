// Aligned writes into tuples and images: the variable value form of UDT, LVARCHAR,
// BOOLEAN and collection cells at every offset, a value's image written as a nested
// element and read back by the element loader, and the spare change-log entries.
#define QVD_SRC "tests/dbclient/types/collvar_test"
#include "types/collvar.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hexbytes.h"

namespace {

// Checks how variable-length values are laid out in a tuple or a nested collection image. Two
// builders make text and collection cells, and table-driven tests compare computed offsets, stored
// bytes and return values with literals. Offsets depend on the position in the tuple, so the tests
// first fix the offset rule, then the stored bytes, then the nested form read back by the loader.
// The last test covers the order in which spare change-log entries are linked. Cells borrow the
// caller's bytes, so those must outlive the cell.
rval_t text_cell(int type, const char *bytes, int length, bool null)
{
    rval_t c;
    memset(&c, 0, sizeof c);
    c.type = static_cast<int16_t>(type);
    c.indicator = null ? -1 : 0;
    c.value.str.text = const_cast<char *>(bytes);
    c.value.str.length = length;
    return c;
}

// The literal's terminator makes the array five bytes, but collection cells give a length of 4, so
// the terminator is never part of the image.
char empty_image[] = "\xff\xff\xff\xff";

// NULL is carried by COLL_ISNULL in the collection's own flags, with no data and length 0, and the
// indicator stays zero. Text cells do the opposite and mark NULL with indicator -1.
rval_t coll_cell(int type, bool null)
{
    rval_t c;
    memset(&c, 0, sizeof c);
    c.type = static_cast<int16_t>(type);
    c.value.coll.cl_flags = null ? COLL_ISNULL : 0;
    c.value.coll.cl_data = null ? nullptr : empty_image;
    c.value.coll.cl_datalen = null ? 0 : 4;
    return c;
}

// The offset is relative to the position, while alignment applies to their sum. A set at 0 has its
// length in bytes 0 and 1 and its flag at 2, so the value goes to 8; at 5 the flag is at 7 and the
// value again at 8, offset 3. A NULL set at 7 has only the flag there, hence 1. A negative
// position gives -1.
TEST(CollVar, the_value_offset_follows_the_type_and_the_position_in_the_tuple)
{
    struct Case {
        rval_t cell;
        int position, offset;
    };
    const Case cases[] = {
        {text_cell(SQLUDTVAR, "", 0, false), 0, 3},   /* length, NULL flag, then the bytes */
        {text_cell(SQLUDTVAR, "", 0, false), 5, 3},
        {text_cell(SQLUDTFIXED, "", 0, false), 0, 1}, /* NULL flag only */
        {text_cell(SQLUDTFIXED, "", 0, false), 7, 1},
        {text_cell(SQLLVARCHAR, "", 0, false), 2, 3},
        {text_cell(SQLBOOL, "", 0, false), 9, 3},
        {coll_cell(SQLSET, false), 0, 8},             /* 8-byte aligned after the flag */
        {coll_cell(SQLLIST, false), 5, 3},
        {coll_cell(SQLROW, false), 6, 10},            /* flag at 8: strictly beyond it */
        {coll_cell(SQLMULTISET, false), 13, 3},
        {coll_cell(SQLSET, true), 0, 8},              /* a NULL collection has no length */
        {coll_cell(SQLSET, true), 7, 1},
        {text_cell(SQLUDTVAR, "", 0, false), -1, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(udt_tup_off(&c.cell, c.position), c.offset)
            << "type " << c.cell.type << " at " << c.position;

    /* A collection cell's value starts where a nested element's descriptor would. */
    alignas(8) char image[32];
    // The image is 8-byte aligned, so address image + p has the same remainder as position p;
    // without that the two functions could not be compared.
    rval_t set = coll_cell(SQLSET, false);
    for (int p = 0; p < 16; ++p)
        EXPECT_EQ(udt_tup_off(&set, p), coll_nest_off(image + p)) << p;

    // With align left at zero the type decides, 8 for a set and 1 for the others tried here; a
    // nonzero align wins.
    coll_tientry_t e{};
    e.type = SQLUDTVAR;
    EXPECT_EQ(udt_entry_align(&e), 1);
    e.type = SQLSET;
    EXPECT_EQ(udt_entry_align(&e), 8);
    e.type = SQLINT;
    EXPECT_EQ(udt_entry_align(&e), 1);
    e.align = 4;
    EXPECT_EQ(udt_entry_align(&e), 4);
}

// The length field counts everything after itself: flag, padding and bytes. "abc" gives 1 + 3 = 4;
// the set at 0 gives 1 + 5 + 4 = 10, at 5 it needs no padding and gives 5. A NULL UDTVAR keeps a
// length of 1 for its flag, whereas a NULL set is the flag byte alone.
TEST(CollVar, values_are_stored_with_length_flag_padding_and_bytes)
{
    struct Case {
        rval_t cell;
        int position;
        Bytes want;
    };
    const Case cases[] = {
        {text_cell(SQLUDTVAR, "abc", 3, false), 0, H("0004 00 616263")},
        {text_cell(SQLUDTVAR, "abc", 3, true), 0, H("000101")},
        {text_cell(SQLUDTFIXED, "xy", 2, false), 0, H("00 7879")},
        {text_cell(SQLUDTFIXED, "xy", 2, true), 4, H("01")},
        {text_cell(SQLLVARCHAR, "", 0, false), 0, H("0001 00")},
        {text_cell(SQLBOOL, "\x01", 1, false), 1, H("0002 00 01")},
        {coll_cell(SQLSET, false), 0, H("000a 00 0000000000 ffffffff")},
        {coll_cell(SQLSET, false), 5, H("0005 00 ffffffff")},
        {coll_cell(SQLSET, true), 3, H("01")},
    };
    for (const Case &c : cases) {
        /* The same bytes wherever the buffer itself lies. */
        for (int shift : {0, 1, 3}) {
            // Padding must come from the position argument and not from the address of the buffer,
            // so shifting the buffer may not change the bytes. The 0x5a fill shows a write past
            // the returned size.
            std::vector<char> buf(64 + shift, '\x5a');
            char *out = buf.data() + shift;
            int n = udtstore(&c.cell, out, c.position);
            // This has to stop the test on a mismatch, because a result of -1 cast to size_t below
            // would read far outside the buffer.
            ASSERT_EQ(n, static_cast<int>(c.want.size())) << "type " << c.cell.type;
            EXPECT_EQ(Bytes(out, static_cast<size_t>(n)), c.want) << "type " << c.cell.type;
            EXPECT_EQ(out[n], '\x5a');
        }
    }

    /* A value the 16-bit length field cannot count is refused, not cut. */
    std::vector<char> big(40000, 'b');
    std::vector<char> out(40010);
    rval_t c = text_cell(SQLUDTVAR, big.data(), 40000, false);
    EXPECT_EQ(udtstore(&c, out.data(), 0), -1);
    // The largest value that fits: 32766 bytes plus the flag make 32767, and the two length bytes
    // bring the result to 32769.
    c.value.str.length = 0x7fff - 1;
    EXPECT_EQ(udtstore(&c, out.data(), 0), 0x7fff + 2);
}

TEST(CollVar, an_image_written_as_a_nested_element_loads_back)
{
    /* A variable image of the elements "ab" and "cde". */
    Bytes img = H("6162 636465 ffffffff 00000002 00000000");
    coll_t src;
    memset(&src, 0, sizeof src);
    src.cl_data = img.data();
    src.cl_datalen = static_cast<int>(img.size());
    src.cl_hashvalue = 0x12345678;
    for (int at : {0, 5}) {
        alignas(8) char buf[64];
        memset(buf, 0x5a, sizeof buf);
        // The result counts from the unaligned start, padding included. The image has 17 bytes, so
        // at 0 the header begins at 8 and the result is 8 + 8 + 17 = 33; at 5 it begins 3 bytes on
        // and the result is 28.
        int n = coll_write_nested(&src, buf + at, src.cl_datalen, COLL_NEST_INLINE);
        int e = coll_nest_off(buf + at);
        ASSERT_EQ(n, e + 8 + src.cl_datalen);
        EXPECT_EQ(Bytes(buf + at + e, 8), H("00000001 12345678"));
        EXPECT_EQ(Bytes(buf + at + e + 8, img.size()), img);

        coll_t dst;
        memset(&dst, 0, sizeof dst);
        // The loader gets a descriptor that is zero apart from its signature; it fills in length,
        // cardinality and data. The data buffer belongs to the caller afterwards and is released
        // with free.
        dst.signature = COLL_SIGNATURE;
        ASSERT_EQ(tqz_coll_put_coll(&dst, buf + at), 0);
        EXPECT_EQ(dst.cl_datalen, src.cl_datalen);
        EXPECT_EQ(dst.cl_cardinality, 2);
        EXPECT_EQ(Bytes(dst.cl_data, img.size()), img);
        free(dst.cl_data);
    }

    /* With 0x10 the payload is left as it is; lengths past the image are refused. */
    alignas(8) char buf[64];
    memset(buf, 0x5a, sizeof buf);
    src.cl_flags = COLL_KIND2;
    // The result still counts the 4 payload bytes, 8 + 8 + 4 = 20, although only the header is
    // written and the fill remains behind it.
    ASSERT_EQ(coll_write_nested(&src, buf, 4, COLL_NEST_INLINE2), 20);
    EXPECT_EQ(Bytes(buf + 8, 8), H("00000002 12345678"));
    EXPECT_EQ(Bytes(buf + 16, 4), H("5a5a5a5a"));
    src.cl_flags = 0;
    EXPECT_EQ(coll_write_nested(&src, buf, src.cl_datalen + 1, COLL_NEST_INLINE), -9875);
    EXPECT_EQ(coll_write_nested(&src, buf, -1, COLL_NEST_INLINE), -9875);
}

// The new entry goes before the first marked entry whose capacity is not smaller than its own, or
// at the end if there is none. Length 5 among 4 and 8 takes index 1, and 9 takes index 2. Flags
// 0x10 and 0x20 each count as a mark, 0x01 does not; an equal capacity puts the new entry in
// front.
TEST(CollVar, spare_entries_stay_in_capacity_order_among_marked_entries)
{
    struct Spare {
        int capacity, flag;
    };
    struct Case {
        std::vector<Spare> list;
        int newlen;
        int at; /* index the new entry takes */
    };
    const Case cases[] = {
        {{}, 5, 0},
        {{{4, 0x10}, {8, 0x10}}, 5, 1},
        {{{4, 0x10}, {8, 0x10}}, 9, 2},
        {{{8, 0x00}, {8, 0x20}}, 5, 1}, /* an unmarked entry is passed */
        {{{8, 0x01}}, 3, 1},
        {{{2, 0x30}, {3, 0x10}}, 3, 1},
    };
    for (const Case &c : cases) {
        coll_t coll;
        memset(&coll, 0, sizeof coll);
        // Sized once, with one slot more for the new entry, since the list holds pointers into the
        // vector and growing it would leave them dangling.
        std::vector<changelog_t> entries(c.list.size() + 1);
        changelog_t **link = reinterpret_cast<changelog_t **>(&coll.cl_spare);
        for (size_t i = 0; i < c.list.size(); ++i) {
            entries[i] = changelog_t{};
            entries[i].ch_capacity = c.list[i].capacity;
            entries[i].ch_flag = c.list[i].flag;
            *link = &entries[i];
            link = &entries[i].ch_next;
        }
        changelog_t &fresh = entries.back();
        fresh = changelog_t{};
        fresh.ch_newrowlen = c.newlen;
        fresh.ch_capacity = c.newlen;
        coll_spare_insert(&coll, &fresh);
        int i = 0, found = -1, total = 0;
        for (auto *e = static_cast<changelog_t *>(coll.cl_spare); e != nullptr; e = e->ch_next, ++i, ++total)
            if (e == &fresh)
                found = i;
        EXPECT_EQ(found, c.at) << "new length " << c.newlen;
        // The count shows that the insertion dropped no entry from the chain.
        EXPECT_EQ(total, static_cast<int>(c.list.size()) + 1);
    }
}

} // namespace
