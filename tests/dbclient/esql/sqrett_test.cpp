/* The row, return-type and procedure-file requests: golden bytes of fixed and varying
 * rows, when return types are needed and what they ask for, and procedure files. */
#include "dbclient/esql/sqwire_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "esql/sqrett.h"
#include "esql/sqrow.h"

using sqfake::Bytes;
using sqfake::Wire;

namespace {

// Points one cursor entry at rows or column descriptions held by the fixture and compares the
// messages written from it. A test first fills the entry with fixed_rows, describe or by hand,
// then sets capability bits or flags, then calls the writer and reads written(). The entry only
// borrows its row and column pointers from the two vectors, while its size list and return types
// are separate allocations released in TearDown. The procedure file test needs no entry and works
// on files in a temporary directory.
struct SqRett : SqWire {
    SqliCursor e{};
    std::vector<uint8_t> rows;
    std::vector<dbfd> cols;

    void TearDown() override
    {
        // Both pointers start out null, so tests that never allocate them pass through here too.
        // Asking rtrealloc for 0 entries releases the return types; the row buffer and the columns
        // belong to the vectors and must not be freed.
        free(e.rowsizes);
        e.rettypes = rtrealloc(e.rettypes, e.nrettypes, 0);
        SqWire::TearDown();
    }
    /* N rows of SIZE bytes, row i filled with 'a' + i. */
    void fixed_rows(int n, int size)
    {
        rows.assign(size_t(n * size), 0);
        for (int i = 0; i < n; ++i)
            memset(rows.data() + i * size, 'a' + i, size_t(size));
        e.rowbuf = rows.data();
        // For sending, rowpos marks the end of the buffered bytes. The row count follows from it:
        // 30 bytes at 10 per row make 3 rows.
        e.rowpos = rows.data() + rows.size();
        e.bufsize = int32_t(rows.size());
        e.rowsize = int16_t(size);
    }
    void describe(std::vector<int> types)
    {
        cols.clear();
        for (int t : types) {
            dbfd d{};
            d.type = int16_t(t);
            d.len = 20;
            cols.push_back(d);
        }
        // Taken only after the loop, because push_back may move the vector's storage.
        e.cols = cols.data();
        e.ncols = int16_t(cols.size());
    }
};

TEST_F(SqRett, three_fixed_rows_of_ten_bytes)
{
    fixed_rows(3, 10);
    _sqs_put(&e, tcb);
    Wire want = Wire().i16(17).i16(10).i16(3);
    want.raw(rows.data(), rows.size());
    EXPECT_EQ(written(), want.b);
}

TEST_F(SqRett, rows_of_odd_size_are_each_padded)
{
    fixed_rows(2, 9);
    _sqs_put(&e, tcb);
    // Each row gets its own zero byte, but the header still gives the true size 9. The explicit
    // length 20 keeps the zero bytes of the literal, which a plain string would lose at the first
    // one.
    EXPECT_EQ(written(), Wire().i16(17).i16(9).i16(2).raw("aaaaaaaaa\0bbbbbbbbb\0", 20).b);
}

TEST_F(SqRett, a_four_kilobyte_block_of_256_rows)
{
    fixed_rows(256, 16);
    conn->caps[0] |= 0x08;
    conn->caps[2] |= 0x20;
    _sqs_put(&e, tcb);
    Bytes got = written();
    // With both bits set, size and count take four bytes each, so the header is 10 bytes before
    // 256 * 16 = 4096 bytes of rows.
    ASSERT_EQ(got.size(), 2u + 4 + 4 + 4096);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), Wire().i16(17).i32(16).i32(256).b);
}

TEST_F(SqRett, varying_rows_with_and_without_the_lengths_message)
{
    rows.assign(13, 0);
    memcpy(rows.data(), "abcde12345678", 13);
    e.rowbuf = rows.data();
    e.rowpos = rows.data() + 13;
    e.bufsize = 13;
    e.varrows = 1;
    ASSERT_EQ(alloc_coll_tuple_info(&e, tcb), 0);
    // Slot 1 holds the total number of bytes and the row sizes start at slot 3: 5 + 8 = 13. Slot 0
    // is 1 for two rows.
    e.rowsizes[0] = 1;
    e.rowsizes[1] = 13;
    e.rowsizes[3] = 5;
    e.rowsizes[4] = 8;
    conn->caps[5] |= 0x02;
    _sqs_put(&e, tcb);
    // One message carries both rows, each behind a four-byte length. The odd row is padded to 6
    // bytes while its length stays 5.
    EXPECT_EQ(written(), Wire().i16(133).i16(2).i32(5).raw("abcde\0", 6).i32(8)
                             .raw("12345678", 8).b);
    // Without the bit, each row becomes a message of its own with a count of 1. The same entry can
    // be sent again because the first call left its buffer and sizes in place.
    conn->caps[5] = 0;
    _sqs_put(&e, tcb);
    EXPECT_EQ(written(), Wire().i16(17).i16(5).i16(1).raw("abcde\0", 6)
                             .i16(17).i16(8).i16(1).raw("12345678", 8).b);
}

TEST_F(SqRett, recorded_sizes_past_the_buffered_bytes_send_only_whole_rows)
{
    rows.assign(6, 'x');
    e.rowbuf = rows.data();
    e.rowpos = rows.data() + 6;
    e.bufsize = 6;
    e.varrows = 1;
    ASSERT_EQ(alloc_coll_tuple_info(&e, tcb), 0);
    e.rowsizes[0] = 1;
    // The list claims 4 + 4996 bytes but only 6 are buffered. The first row fits; the second would
    // need 4996 of the 2 bytes left, so it is dropped and the count says 1.
    e.rowsizes[1] = 5000;
    e.rowsizes[3] = 4;
    e.rowsizes[4] = 4996;
    conn->caps[5] |= 0x02;
    _sqs_put(&e, tcb);
    EXPECT_EQ(written(), Wire().i16(133).i16(1).i32(4).raw("xxxx", 4).b);
}

TEST_F(SqRett, return_types_are_needed_only_for_extended_or_mismatched_columns)
{
    char s[21] = "x", f[21] = "y";
    int32_t n = 0;
    sqlvar v[2]{};
    v[0].sqltype = CINTTYPE, v[0].sqllen = 4, v[0].sqldata = reinterpret_cast<char *>(&n);
    v[1].sqltype = CSTRINGTYPE, v[1].sqllen = 21, v[1].sqldata = s;
    describe({SQLINT, SQLCHAR});
    int none = 0;
    // The string host of 21 bytes, terminator included, matches the CHAR column of 20, so nothing
    // has to be asked for and none becomes 1.
    EXPECT_EQ(_sqs_rettype(&e, 2, v, 0x1d, &none, tcb), 0);
    EXPECT_EQ(none, 1);
    EXPECT_TRUE(written().empty());

    /* One host variable more than the columns: they are sent, with the string's
     * terminator taken off and the fixed character's length kept. */
    sqlvar w[3] = {v[0], v[1], v[1]};
    w[2].sqltype = CFIXCHARTYPE;
    w[2].sqldata = f;
    // _sqs_rettype fills an array that its caller provides, so it is made here with one entry for
    // each host variable. TearDown releases it.
    e.rettypes = rtrealloc(nullptr, 0, 3);
    e.nrettypes = 3;
    EXPECT_EQ(_sqs_rettype(&e, 3, w, 0x1d, &none, tcb), 0);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(written(), Wire().i16(100).i16(1).i16(3)
                             .i16(2).i32(4)
                             .i16(0).i32(20)
                             .i16(0).i32(21).b);
    EXPECT_EQ(e.rettypes[1].sqllen, 20);
    EXPECT_TRUE(e.rettypes[1].sqlflags & 0x100) << "marked shortened";
    EXPECT_EQ(e.rettypes[0].sqltype, 2);
}

TEST_F(SqRett, an_unknown_host_type_writes_nothing)
{
    sqlvar v{};
    v.sqltype = -1;
    describe({SQLINT});
    int none = 0;
    // The type is checked before anything is written, so a refused request leaves no half message
    // behind. The error is both returned and left in the code.
    EXPECT_EQ(_sqs_rettype(&e, 1, &v, 0x1d, &none, tcb), -402);
    EXPECT_EQ(none, 1);
    EXPECT_EQ(code(), -402);
    EXPECT_TRUE(written().empty());
}

TEST_F(SqRett, opaque_columns_are_marked_for_the_fetch)
{
    tqz_var_t rec{};
    sqlvar v{};
    v.sqltype = CVARBINTYPE;
    v.sqldata = reinterpret_cast<char *>(&rec);
    describe({40});
    e.flags = 0x4000;
    // Unlike _sqs_rettype above, sendrettype sets up the return-type array itself: the entry
    // starts with none and has one afterwards.
    ASSERT_EQ(sendrettype(&e, tcb, 1, &v, 0x1d), 0);
    ASSERT_EQ(e.nrettypes, 1);
    EXPECT_EQ(e.rettypes[0].sqlitype, 1);
    EXPECT_TRUE(e.flags & 0x2000);
    EXPECT_EQ(e.varrows, 1);
    // Type 44 is followed by two more words before its length, where the plain types above go
    // straight from type to length.
    EXPECT_EQ(written(), Wire().i16(100).i16(1).i16(1).i16(44).i16(0).i16(0).i32(0).b);
}

TEST_F(SqRett, procedure_files)
{
    char dir[] = "/tmp/sqrett.XXXXXX";
    // mkdtemp replaces the X characters in place, so dir has to be a writable array and the paths
    // can be built only afterwards.
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string small = std::string(dir) + "/p.sql", big = std::string(dir) + "/big.sql";
    // The unnamed streams are closed at the end of their statements, so the contents are on disk
    // before the first read.
    std::ofstream(small) << "create procedure p() end procedure";  /* 35 bytes */
    std::ofstream(big) << std::string(65536, 'x');
    struct Case {
        std::string path;
        int want;
    };
    // Trailing blanks are taken off the path. A file of 65536 bytes is one more than a text length
    // can hold, and it gets the same -461 as a missing file, an overlong path and a directory.
    const Case cases[] = {
        {small + "   ", 0},
        {big, -461},
        {std::string(dir) + "/none.sql", -461},
        {std::string(300, 'a'), -461},
        {dir, -461},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        _sqclrca(tcb);
        EXPECT_EQ(_sqs_procfile(c.path.c_str(), tcb), c.want);
        Bytes got = written();
        if (c.want == 0)
            EXPECT_EQ(got, Wire().i16(1).i16(0).text("create procedure p() end procedure").b);
        else
            EXPECT_TRUE(got.empty());
    }
    unlink(small.c_str());
    unlink(big.c_str());
    // rmdir removes only an empty directory, so both files have to go first.
    rmdir(dir);
}

} // namespace
