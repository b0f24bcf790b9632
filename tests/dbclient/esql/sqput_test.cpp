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

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Wire done(int32_t rows) { return Wire().i16(15).i16(0).i32(rows).i32(0).i32(0); }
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
        if (IsSkipped())
            return;
        make(SQLCHAR, 10);
    }

    void TearDown() override
    {
        free(e.rowbuf);
        e.rowbuf = nullptr;
        SqWire::TearDown();
    }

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
        e.rowbuf = e.rowpos = static_cast<uint8_t *>(calloc(4096, 1));
        e.nrows = int16_t(e.bufsize / e.rowsize);
        var = sqlvar{};
        var.sqltype = CCHARTYPE;
        var.sqllen = sizeof value;
        var.sqldata = value;
        da = sqlda{};
        da.sqld = 1;
        da.sqlvar = &var;
    }

    int put(const std::string &v)
    {
        snprintf(value, sizeof value, "%s", v.c_str());
        return sqli_curs_put(1, reinterpret_cast<sqli_curs *>(&e), &da, nullptr);
    }

    /* FLUSH as CLOSE and COMMIT run it: the rows, then the replies. */
    void flush()
    {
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
    ASSERT_EQ(e.nrows, 256);
    for (int i = 1; i <= 255; ++i) {
        ASSERT_EQ(put("r" + std::to_string(i)), 0);
        ASSERT_TRUE(fake.take().empty()) << "PUT " << i << " makes no exchange";
    }
    feed(cat({done(256), end()}));
    ASSERT_EQ(put("r256"), 0);
    Bytes sent = fake.take();
    ASSERT_EQ(sent.size(), 4u + 6u + 4096u + 2u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 10), Bytes(Wire().i16(4).i16(5).i16(17).i16(16).i16(256)));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&sent[10]), 16), "r1              ");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&sent[10 + 255 * 16]), 16), "r256            ");
    EXPECT_EQ(Bytes(sent.end() - 2, sent.end()), (Bytes{0, 12}));
    EXPECT_EQ(sqlca.sqlerrd[2], 256);
    EXPECT_EQ(e.nrows, 256);
    EXPECT_EQ(_sqcurheld(&e), 0);
}

TEST_F(SqPut, a_statement_without_columns_only_counts_rows)
{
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
        EXPECT_TRUE(fake.take().empty());
    }
    EXPECT_EQ(_iqinsput(nullptr, 1, &var, nullptr, 0), -414);
    char name[] = "nodesc";
    EXPECT_EQ(sqli_curs_put(1, reinterpret_cast<sqli_curs *>(&e), nullptr, name), -469);
}

TEST_F(SqPut, a_null_value_needs_its_indicator)
{
    var.sqldata = nullptr;
    ind = -1;
    var.sqlind = &ind;
    ASSERT_EQ(put(""), 0);
    EXPECT_EQ(_sqcurheld(&e), 1);
    EXPECT_EQ(e.rowbuf[0], 0) << "a NULL CHAR is stored with a first byte 0";
}

TEST_F(SqPut, an_error_in_the_tenth_row_sends_the_nine_before_it)
{
    make(SQLINT, 4);
    for (int i = 1; i <= 9; ++i)
        ASSERT_EQ(put(std::to_string(i)), 0);
    EXPECT_TRUE(fake.take().empty());
    feed(cat({done(9), end()}));
    int rc = put("not a number");
    EXPECT_LT(rc, 0);
    EXPECT_NE(rc, -408);
    EXPECT_EQ(sqlca.sqlerrd[2], 9);
    Bytes sent = fake.take();
    ASSERT_EQ(sent.size(), 4u + 6u + 36u + 2u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 10), Bytes(Wire().i16(4).i16(5).i16(17).i16(4).i16(9)));
    EXPECT_EQ(Bytes(sent.begin() + 10, sent.begin() + 14), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(_sqcurheld(&e), 0) << "the failing row is not kept";
    EXPECT_TRUE(connected());
}

TEST_F(SqPut, a_description_wider_than_its_row_is_a_protocol_error)
{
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
    EXPECT_EQ(e.nrows, 409);
    EXPECT_TRUE(fake.take().empty());
}

} // namespace
