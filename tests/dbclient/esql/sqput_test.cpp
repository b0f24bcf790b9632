/* PUT and insert cursors against scripted replies: rows buffered without an exchange
 * until the block is full, the block's bytes, the flush, rows counted for a statement
 * without columns, the refusals, and an error in the middle of a block (the rows before
 * it are sent first and counted). */
#include "dbclient/esql/sqwire_fixture.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "esql/sqput.h"

using sqfake::Bytes;
using sqfake::Wire;

namespace {

// Joins the parts in the order given, so that one feed() can script a whole answer made of several
// messages.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A done reply: code 15, a 16-bit warning word, the 32-bit row count that lands in sqlerrd[2], and
// two more 32-bit fields that stay zero here.
Wire done(int32_t rows) { return Wire().i16(15).i16(0).i32(rows).i32(0).i32(0); }
// Code 12 closes the reply, and the batches these tests expect from the client end with it too.
Wire end() { return Wire().i16(12); }

/* An open insert cursor on one column, with a 4096-byte row buffer. */
struct SqPut : SqWire {
    SqliCursor e{};
    dbfd col{};
    char value[64]{};
    int32_t ivalue = 0;
    int16_t ind = 0;
    sqlvar var{};
    sqlda da{};

    void SetUp() override
    {
        SqWire::SetUp();
        // A skip in the base SetUp returns to this function, so it has to be checked again before
        // any cursor is built.
        if (IsSkipped())
            return;
        make(SQLCHAR, 10);
    }

    void TearDown() override
    {
        // free() accepts a null pointer, so this also works when SetUp was skipped and make() did
        // not run.
        free(e.rowbuf);
        e.rowbuf = nullptr;
        SqWire::TearDown();
    }

    // Builds a fresh open insert cursor with one nullable column and one character host variable.
    // Tests call it again to change the column. The old row buffer is freed first, because zeroing
    // the entry would lose the pointer to it.
    void make(int type, int len)
    {
        free(e.rowbuf);
        e = SqliCursor{};
        e.kind = SQ_KIND_INSERT;
        e.stmt_id = 5;
        e.flags = SQ_CF_OPEN | SQ_CF_DECLARED;
        e.ncols = 1;
        col = dbfd{};
        col.type = int16_t(type);
        col.len = len;
        col.cflags = SQ_COL_NULLABLE;
        e.cols = &col;
        e.rowsize = int16_t(type == SQLINT ? 4 : len);
        e.bufsize = 4096;
        // rowpos starts at rowbuf, which is the state of an empty buffer. rowbuf stays the pointer
        // that is freed.
        e.rowbuf = e.rowpos = static_cast<uint8_t *>(calloc(4096, 1));
        // The number of whole rows the buffer takes: 4096 / 10 gives 409, the 6 bytes left over
        // stay unused.
        e.nrows = int16_t(e.bufsize / e.rowsize);
        var = sqlvar{};
        var.sqltype = CCHARTYPE;
        var.sqllen = sizeof value;
        var.sqldata = value;
        da = sqlda{};
        da.sqld = 1;
        da.sqlvar = &var;
    }

    // Formats the value into the shared host variable and puts one row through da. Text longer
    // than 63 characters would be cut by snprintf. The result is the code of the PUT, 0 or
    // negative.
    int put(const std::string &v)
    {
        snprintf(value, sizeof value, "%s", v.c_str());
        return sqli_curs_put(1, reinterpret_cast<sqli_curs *>(&e), &da, nullptr);
    }

    /* FLUSH as CLOSE and COMMIT run it: the rows, then the replies. */
    void flush()
    {
        // The reply must have been fed before this runs, since the replies are read right after
        // the rows are written. A failing ASSERT leaves this helper but not the test that called
        // it.
        ASSERT_EQ(_sqcurflush(&e, tcb), 0);
        _sqr_messages(&e, 0, tcb);
    }
};

TEST_F(SqPut, three_ten_byte_rows_make_one_block)
{
    feed(cat({done(3), end()}));
    for (const char *v : {"alpha", "beta", "gamma"})
        ASSERT_EQ(put(v), 0);
    EXPECT_TRUE(fake.take().empty()) << "rows wait in the buffer";
    EXPECT_EQ(_sqcurheld(&e), 3);
    flush();
    Wire want;
    // Code 4 names statement 5, then code 17 opens the block with the row size 10 and the row
    // count 3. Each CHAR value is padded with blanks to the full column, and the rows follow each
    // other without separators.
    want.i16(4).i16(5).i16(17).i16(10).i16(3)
        .raw("alpha     ", 10).raw("beta      ", 10).raw("gamma     ", 10).i16(12);
    EXPECT_EQ(fake.take(), Bytes(want));
    EXPECT_EQ(sqlca.sqlerrd[2], 3);
    EXPECT_EQ(_sqcurheld(&e), 0);
    EXPECT_EQ(e.nrows, 409) << "the buffer takes bufsize / rowsize rows again";
    EXPECT_EQ(e.rowpos, e.rowbuf);
}

TEST_F(SqPut, a_four_kilobyte_buffer_sends_256_sixteen_byte_rows_per_block)
{
    make(SQLCHAR, 16);
    // 256 rows of 16 bytes fill the 4096 bytes exactly, so the last row that fits is also the one
    // that triggers the send.
    ASSERT_EQ(e.nrows, 256);
    for (int i = 1; i <= 255; ++i) {
        ASSERT_EQ(put("r" + std::to_string(i)), 0);
        ASSERT_TRUE(fake.take().empty()) << "PUT " << i << " makes no exchange";
    }
    // The reply is scripted just before the put that fills the block, because the 255 puts before
    // it must not read anything.
    feed(cat({done(256), end()}));
    ASSERT_EQ(put("r256"), 0);
    Bytes sent = fake.take();
    // 4 bytes for the statement, 6 for the block header, 4096 for the rows and 2 for the end
    // message.
    ASSERT_EQ(sent.size(), 4u + 6u + 4096u + 2u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 10), Bytes(Wire().i16(4).i16(5).i16(17).i16(16).i16(256)));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&sent[10]), 16), "r1              ");
    // Row 256 starts at 10 + 255 * 16 = 4090, directly after the 255 rows before it.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&sent[10 + 255 * 16]), 16), "r256            ");
    EXPECT_EQ(Bytes(sent.end() - 2, sent.end()), (Bytes{0, 12}));
    EXPECT_EQ(sqlca.sqlerrd[2], 256);
    EXPECT_EQ(e.nrows, 256);
    EXPECT_EQ(_sqcurheld(&e), 0);
}

TEST_F(SqPut, a_statement_without_columns_only_counts_rows)
{
    // Without columns a row has no bytes, so neither the buffer size nor nrows can limit the
    // block. The limit is the 16-bit row count: 32766 puts wait and the one that makes 32767 sends
    // them.
    e.ncols = 0;
    e.rowsize = 0;
    e.nrows = 0;
    da.sqld = 0;
    for (int i = 1; i < 32767; ++i)
        ASSERT_EQ(sqli_curs_put(1, reinterpret_cast<sqli_curs *>(&e), &da, nullptr), 0);
    EXPECT_TRUE(fake.take().empty());
    EXPECT_EQ(_sqcurheld(&e), 32766);
    feed(cat({done(32767), end()}));
    ASSERT_EQ(sqli_curs_put(1, reinterpret_cast<sqli_curs *>(&e), &da, nullptr), 0);
    // The block header carries row size 0 and the count 32767, and the end message follows at once
    // because there are no row bytes.
    EXPECT_EQ(fake.take(), Bytes(Wire().i16(4).i16(5).i16(17).i16(0).i16(32767).i16(12)));
    EXPECT_EQ(e.nrows, 0);
}

TEST_F(SqPut, refusals)
{
    struct Case {
        const char *what;
        int16_t kind;
        int32_t flags;
        int16_t open_state;
        bool no_data;
        bool no_values;
        int want;
    };
    // For a select cursor the state decides the code: not open gives -413 like an insert cursor,
    // but an OPEN that is done or still waiting gives -488.
    const Case cases[] = {
        {"an insert cursor not open", SQ_KIND_INSERT, SQ_CF_DECLARED, 0, false, false, -413},
        {"a select cursor not open", SQ_KIND_SELECT, SQ_CF_DECLARED, 0, false, false, -413},
        {"a select cursor whose OPEN waits", SQ_KIND_SELECT, SQ_CF_DECLARED, 1, false, false, -488},
        {"an open select cursor", SQ_KIND_SELECT, SQ_CF_OPEN, 0, false, false, -488},
        {"a value without data or NULL indicator", SQ_KIND_INSERT, SQ_CF_OPEN, 0, true, false, -419},
        {"no values for a statement with columns", SQ_KIND_INSERT, SQ_CF_OPEN, 0, false, true, -418},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilding everything for each case keeps a cleared sqldata or sqld from leaking into
        // the next one.
        make(SQLCHAR, 10);
        e.kind = c.kind;
        e.flags = c.flags;
        e.open_state = c.open_state;
        if (c.no_data)
            var.sqldata = nullptr;
        if (c.no_values)
            da.sqld = 0;
        EXPECT_EQ(sqli_curs_put(1, reinterpret_cast<sqli_curs *>(&e), &da, nullptr), c.want);
        EXPECT_EQ(_sqcurheld(&e), 0);
        // Each refusal comes before anything is buffered or sent.
        EXPECT_TRUE(fake.take().empty());
    }
    EXPECT_EQ(_iqinsput(nullptr, 1, &var, nullptr, 0), -414);
    // With a null sqlda the values are to come from a named descriptor. The test sets up none
    // called nodesc, so the put ends in -469.
    char name[] = "nodesc";
    EXPECT_EQ(sqli_curs_put(1, reinterpret_cast<sqli_curs *>(&e), nullptr, name), -469);
}

TEST_F(SqPut, a_null_value_needs_its_indicator)
{
    // The same missing data gives -419 in the refusals test. Here the indicator of -1 makes it a
    // NULL, and the text put() formats is not used because sqldata no longer points to it.
    var.sqldata = nullptr;
    ind = -1;
    var.sqlind = &ind;
    ASSERT_EQ(put(""), 0);
    EXPECT_EQ(_sqcurheld(&e), 1);
    EXPECT_EQ(e.rowbuf[0], 0) << "a NULL CHAR is stored with a first byte 0";
}

TEST_F(SqPut, an_error_in_the_tenth_row_sends_the_nine_before_it)
{
    // The host variable stays character text, so each put has to convert it to an INTEGER, which
    // is the step that fails in the tenth row.
    make(SQLINT, 4);
    for (int i = 1; i <= 9; ++i)
        ASSERT_EQ(put(std::to_string(i)), 0);
    EXPECT_TRUE(fake.take().empty());
    feed(cat({done(9), end()}));
    int rc = put("not a number");
    EXPECT_LT(rc, 0);
    // The exact conversion code is left open, but -408 is ruled out because it stands for a
    // protocol error that drops the connection.
    EXPECT_NE(rc, -408);
    EXPECT_EQ(sqlca.sqlerrd[2], 9);
    Bytes sent = fake.take();
    // The block holds nine 4-byte integers, 36 bytes, and has no trace of the tenth row.
    ASSERT_EQ(sent.size(), 4u + 6u + 36u + 2u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 10), Bytes(Wire().i16(4).i16(5).i16(17).i16(4).i16(9)));
    EXPECT_EQ(Bytes(sent.begin() + 10, sent.begin() + 14), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(_sqcurheld(&e), 0) << "the failing row is not kept";
    EXPECT_TRUE(connected());
}

TEST_F(SqPut, a_description_wider_than_its_row_is_a_protocol_error)
{
    // e.cols points to col, so the cursor sees the change while rowsize stays 10. Storing 40 bytes
    // would run past the row, so the put fails and the connection goes.
    col.len = 40; /* the described row is 10 bytes */
    EXPECT_EQ(put("x"), -408);
    EXPECT_FALSE(connected());
}

TEST_F(SqPut, discarding_empties_the_buffer_without_a_word_to_the_server)
{
    ASSERT_EQ(put("a"), 0);
    ASSERT_EQ(put("b"), 0);
    _sqcurdiscard(&e, tcb);
    EXPECT_EQ(_sqcurheld(&e), 0);
    // All 409 places are free again, as after a flush.
    EXPECT_EQ(e.nrows, 409);
    EXPECT_TRUE(fake.take().empty());
}

TEST_F(SqPut, a_row_with_a_byte_value_goes_at_once_with_its_data)
{
    make(SQLBYTES, 56);
    // 4096 / 56 is 73 with 8 bytes left over, so the two rows below are far from filling the
    // buffer and a send must have another cause.
    ASSERT_EQ(e.nrows, 73);
    char data[] = "xyz";
    loc_t loc{};
    loc.loc_loctype = LOCMEMORY;
    loc.loc_type = SQLBYTES;
    loc.loc_buffer = data;
    loc.loc_bufsize = 3;
    loc.loc_size = 3;
    // The host variable becomes a locator in place of the character buffer. da still points to
    // var, so the descriptor needs no change.
    var = sqlvar{};
    var.sqltype = CLOCATORTYPE;
    var.sqllen = sizeof loc;
    var.sqldata = reinterpret_cast<char *>(&loc);

    /* A NULL value waits in the buffer like any row. */
    loc.loc_indicator = -1;
    ASSERT_EQ(sqli_curs_put(1, reinterpret_cast<sqli_curs *>(&e), &da, nullptr), 0);
    EXPECT_TRUE(fake.take().empty());
    EXPECT_EQ(e.rowbuf[39] & 0x1, 1) << "the NULL bit of the descriptor";

    loc.loc_indicator = 0;
    // The reply counts two rows: the NULL row still waiting and the one about to be put.
    feed(cat({done(2), end()}));
    ASSERT_EQ(sqli_curs_put(1, reinterpret_cast<sqli_curs *>(&e), &da, nullptr), 0) << sqlca.sqlcode;
    Bytes sent = fake.take();
    // The header takes 10 bytes and the two descriptors 2 * 56 = 112, so anything beyond that is
    // the value's data and the end message.
    ASSERT_GT(sent.size(), 10u + 112u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 10), Bytes(Wire().i16(4).i16(5).i16(17).i16(56).i16(2)));
    EXPECT_EQ(sent[10 + 56 + 39] & 0x1, 0) << "the second row's value is not NULL";
    std::string rest(sent.begin() + 10 + 112, sent.end());
    EXPECT_NE(rest.find("xyz"), std::string::npos) << "the value's data follows the block";
    EXPECT_EQ(Bytes(sent.end() - 2, sent.end()), (Bytes{0, 12}));
    EXPECT_EQ(sqlca.sqlerrd[2], 2);
    EXPECT_EQ(_sqcurheld(&e), 0);
}

TEST_F(SqPut, a_byte_value_for_another_column_is_608)
{
    // The column is still the CHAR(10) from SetUp, which cannot take a locator, so the row is
    // refused and not kept.
    loc_t loc{};
    loc.loc_loctype = LOCMEMORY;
    var = sqlvar{};
    var.sqltype = CLOCATORTYPE;
    var.sqldata = reinterpret_cast<char *>(&loc);
    EXPECT_EQ(sqli_curs_put(1, reinterpret_cast<sqli_curs *>(&e), &da, nullptr), -608);
    EXPECT_EQ(_sqcurheld(&e), 0);
}

/* An INTEGER and an LVARCHAR column: each row takes the size of its value. */
struct SqPutVar : SqPut {
    dbfd cols2[2]{};
    int32_t num = 0;
    char text[256]{};
    sqlvar vars2[2]{};

    // Uses make() for the common fields, then replaces its columns and its buffer. The buffer size
    // is a parameter so that a test can make rows run out of room quickly.
    void make_var(int bufsize)
    {
        make(SQLINT, 4);
        free(e.rowbuf);
        cols2[0] = dbfd{};
        cols2[0].type = SQLINT;
        cols2[0].len = 4;
        cols2[0].cflags = SQ_COL_NULLABLE;
        cols2[1] = dbfd{};
        cols2[1].type = SQLLVARCHAR;
        cols2[1].len = 2048;
        cols2[1].start = 4;
        cols2[1].cflags = SQ_COL_NULLABLE;
        e.cols = cols2;
        e.ncols = 2;
        e.rowsize = 4; /* the fixed part */
        e.varrows = 1;
        // Rows have no common size here, so there is no row capacity to compute in advance.
        e.nrows = 0;
        e.bufsize = bufsize;
        e.rowbuf = e.rowpos = static_cast<uint8_t *>(calloc(size_t(bufsize), 1));
        vars2[0] = sqlvar{};
        vars2[0].sqltype = CINTTYPE;
        vars2[0].sqllen = 4;
        vars2[0].sqldata = reinterpret_cast<char *>(&num);
        vars2[1] = sqlvar{};
        vars2[1].sqltype = CCHARTYPE;
        vars2[1].sqldata = text;
        da.sqld = 2;
        da.sqlvar = vars2;
    }

    int put2(int32_t n, const std::string &t)
    {
        num = n;
        snprintf(text, sizeof text, "%s", t.c_str());
        // The length covers the text and its terminating zero, so the stored row grows and shrinks
        // with the value.
        vars2[1].sqllen = int32_t(t.size()) + 1;
        return sqli_curs_put(1, reinterpret_cast<sqli_curs *>(&e), &da, nullptr);
    }

    void TearDown() override
    {
        // The size array comes into being with the puts, so it is released here, apart from the
        // row buffer the base class frees.
        free(e.rowsizes);
        e.rowsizes = nullptr;
        SqPut::TearDown();
    }
};

TEST_F(SqPutVar, rows_of_varying_size_are_kept_with_their_sizes_and_sent_one_message_each)
{
    make_var(4096);
    ASSERT_EQ(put2(1, "abcde"), 0);
    ASSERT_EQ(put2(2, "abcdefgh"), 0);
    EXPECT_TRUE(fake.take().empty());
    ASSERT_EQ(_sqcurheld(&e), 2);
    ASSERT_NE(e.rowsizes, nullptr);
    // A row is the 4-byte integer, 5 bytes ahead of the text that end in its length, and the text:
    // 14 and 17 bytes here. Row sizes start at index 3, and index 1 holds their sum, 31.
    EXPECT_EQ(e.rowsizes[3], 4 + 5 + 5);
    EXPECT_EQ(e.rowsizes[4], 4 + 5 + 8);
    EXPECT_EQ(e.rowsizes[1], 14 + 17);
    feed(cat({done(1), done(1), end()}));
    flush();
    Wire want;
    want.i16(4).i16(5);
    // Rows of different sizes cannot share a block header, so each gets its own with a count of 1.
    // The 17-byte row is followed by a zero byte to reach an even length, while its header still
    // says 17.
    want.i16(17).i16(14).i16(1).raw({0, 0, 0, 1, 0, 0, 0, 0, 5}).raw("abcde", 5);
    want.i16(17).i16(17).i16(1).raw({0, 0, 0, 2, 0, 0, 0, 0, 8}).raw("abcdefgh", 8).raw({0});
    want.i16(12);
    EXPECT_EQ(fake.take(), Bytes(want));
    EXPECT_EQ(sqlca.sqlerrd[2], 2) << "the done replies add up";
    EXPECT_EQ(_sqcurheld(&e), 0);
}

TEST_F(SqPutVar, a_row_that_does_not_fit_sends_the_rows_before_it_or_grows_the_buffer)
{
    // Each row takes 4 + 5 + 10 = 19 bytes. Three make 57 and fit in 64, a fourth would need 76.
    make_var(64);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(put2(i, std::string(10, char('a' + i))), 0); /* 19 bytes each */
    EXPECT_TRUE(fake.take().empty());
    feed(cat({done(1), done(1), done(1), end()}));
    ASSERT_EQ(put2(3, std::string(10, 'd')), 0);
    Bytes sent = fake.take();
    // Each message has a 6-byte header and 19 row bytes padded to 20, so the batch is 4 + 78 + 2 =
    // 84 bytes.
    EXPECT_EQ(sent.size(), 4u + 3u * (6u + 20u) + 2u) << "the three rows before it";
    EXPECT_EQ(sqlca.sqlerrd[2], 3);
    EXPECT_EQ(_sqcurheld(&e), 1);
    /* A row larger than the whole buffer: the row before it goes, then the buffer
     * grows to take it. */
    feed(cat({done(1), end()}));
    // This row needs 4 + 5 + 200 = 209 bytes, more than the empty buffer could hold.
    ASSERT_EQ(put2(4, std::string(200, 'e')), 0);
    EXPECT_EQ(fake.take().size(), 4u + 6u + 20u + 2u);
    EXPECT_GE(e.bufsize, 4 + 209);
    // The buffer grows in steps of 1028 bytes, not to the exact size of the row.
    EXPECT_EQ(e.bufsize % 1028, 0);
    EXPECT_EQ(_sqcurheld(&e), 1);
    EXPECT_EQ(e.rowsizes[3], 4 + 205);
}

} // namespace
