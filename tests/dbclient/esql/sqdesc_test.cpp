/* Describe replies: the layouts (16-bit, 32-bit, compact), the types and flags a type
 * word gives, the row-buffer size rules, the input describe, and hostile replies. */
#include "dbclient/esql/sqwire_fixture.h"

#include <stdlib.h>

#include <string>

#include "esql/sqdesc.h"

using sqfake::Bytes;
using sqfake::Wire;

namespace {

// One cursor entry is filled from replies fed over the fixture's connection. The tests hold the
// entry themselves, so everything the reader allocates into it has to be freed here.
struct SqDesc : SqWire {
    SqliCursor e{};
    SqliRowFlags rf{};

    void SetUp() override
    {
        SqWire::SetUp();
        if (IsSkipped())
            return;
        fresh();
    }
    void TearDown() override
    {
        release();
        // These sizes are globals of the process, and the environment outlives the test too; both
        // go back to their defaults so that the size cases do not leak into later tests.
        FetBufSize = 4096;
        BigFetBufSize = 4096;
        FetArrSize = 0;
        unsetenv("FET_BUF_SIZE");
        unsetenv("BIG_FET_BUF_SIZE");
        SqWire::TearDown();
    }
    // It also runs on a blank entry, from the first fresh() and after a skipped setup, so each of
    // these calls has to accept null.
    void release()
    {
        freedbfd(e.cols, e.ncols, 1);
        _sqfreeincols(e.incols);
        free(e.colnames);
        free(e.colnames_api);
        free(e.rowbuf);
        // The entry only points at rf, so the bitmap is freed through rf itself.
        free(rf.bitmap);
        // Clearing both structures keeps a second release from freeing the same blocks again.
        e = SqliCursor{};
        rf = SqliRowFlags{};
    }
    void fresh()
    {
        release();
        e.stmt_id = -1;
        // release() has just cleared this pointer with the rest of the entry, so it is set again
        // each time.
        e.rowflags = &rf;
    }
    /* Reads REPLY (then the end of the batch) into the entry. */
    void read(const Wire &reply)
    {
        Wire w = reply;
        w.i16(12);
        feed(w);
        _sqr_messages(&e, 0, tcb);
    }
    /* The head of a describe reply. */
    static Wire head(int kind, int id, int rowsize, int n, int m)
    {
        // Sixteen bytes: the message code 8, the statement's kind and id, a 32-bit zero, the row
        // size, the number of columns and the byte length of the name block. The columns follow,
        // then the names.
        return Wire().i16(8).i16(kind).i16(id).i32(0).i16(rowsize).i16(n).i16(m);
    }
    // The names lie in one block, each ended by a zero byte, and a column keeps only its offset:
    // in "id\0name\0" offset 3 is "name".
    const char *name(int i) const { return e.colnames + e.cols[i].name_off; }
};

TEST_F(SqDesc, sixteen_bit_layout_fills_columns_names_and_the_row_buffer)
{
    /* SELECT id, name FROM t: INTEGER NOT NULL at 0, CHAR(10) at 4. */
    read(head(2, 7, 14, 2, 8)
             .i16(0).i16(0).i16(0x102).i16(4)
             .i16(3).i16(4).i16(0).i16(10)
             .raw("id\0name\0", 8));
    // A column here is four 16-bit numbers: name offset, start in the row, type word and length.
    // In 0x102 the low byte is type 2 and 0x100 means NOT NULL, so the nullable flag stays clear.
    ASSERT_EQ(code(), 0);
    EXPECT_EQ(e.kind, 2);
    EXPECT_EQ(e.stmt_id, 7);
    EXPECT_EQ(e.rowsize, 14);
    ASSERT_EQ(e.ncols, 2);
    EXPECT_EQ(e.cols[0].type, 2);
    EXPECT_EQ(e.cols[0].cflags, 0) << "NOT NULL";
    EXPECT_EQ(e.cols[0].len, 4);
    EXPECT_EQ(e.cols[1].type, 0);
    EXPECT_EQ(e.cols[1].start, 4);
    EXPECT_EQ(e.cols[1].cflags, SQ_COL_NULLABLE);
    EXPECT_STREQ(name(0), "id");
    EXPECT_STREQ(name(1), "name");
    EXPECT_EQ(e.bufsize, 4096);
    EXPECT_NE(e.rowbuf, nullptr);
    EXPECT_EQ(e.rowpos, e.rowbuf);
    // Whole rows only: 4096 / 14 is 292, which uses 4088 bytes.
    EXPECT_EQ(rf.capacity, 4096 / 14);
    EXPECT_NE(rf.bitmap, nullptr);
    EXPECT_TRUE(connected());
}

TEST_F(SqDesc, thirty_two_bit_layout_with_extended_information)
{
    // This capability selects the wide layout, where starts and lengths have 32 bits and every
    // column carries the extended fields.
    conn->caps[0] |= SQ_CAP0_V9;
    /* DECIMAL with the distinct bit (0x0805): type 40, base 5 kept, nullable, distinct,
     * replaced. Then a variable opaque column with id 1 (LVARCHAR) and one with id 5
     * (BOOLEAN), named by owner and type. */
    read(head(2, 1, 30, 3, 6)
             .i16(0).i32(0).i16(0x0805).i32(0).i16(0).i16(0).i16(7).i16(8).i32(99).i32(0x1002)
             .i16(2).i32(9).i16(40).i32(1).i16(3).raw("own\0", 4).i16(2).raw("lv", 2).i16(0)
                 .i16(0).i32(0).i32(12)
             .i16(4).i32(21).i16(40).i32(5).i16(0).i16(4).raw("bool", 4).i16(0).i16(0).i32(0)
                 .i32(9)
             .raw("a\0b\0c\0", 6));
    ASSERT_EQ(code(), 0);
    ASSERT_EQ(e.ncols, 3);
    const dbfd &d = e.cols[0];
    EXPECT_EQ(d.type, 40);
    // The low byte of 0x0805 survives as the base type 5, while the distinct bit turns the
    // column's own type into 40.
    EXPECT_EQ(d.xtype, 5);
    EXPECT_EQ(d.len, 0x1002);
    EXPECT_EQ(d.xlen, 0x1002);
    // The same type word gives only 0x3 in the 16-bit layout below; the 0x10 bit comes with the
    // extended fields.
    EXPECT_EQ(d.cflags, 0x13);
    EXPECT_EQ(d.aux1, 7);
    EXPECT_EQ(d.aux2, 8);
    // On the wire this column and the next are both type 40; the extended id decides, 1 giving 43
    // and 5 giving 45.
    EXPECT_EQ(e.cols[1].type, 43);
    EXPECT_EQ(e.cols[1].start, 9);
    EXPECT_STREQ(e.cols[1].owner, "own");
    // The length is that of the text alone. "own" has three letters and travels as four bytes,
    // padded to an even count, so a reader that skipped only three would lose step.
    EXPECT_EQ(e.cols[1].owner_len, 3);
    EXPECT_STREQ(e.cols[1].tname, "lv");
    EXPECT_EQ(e.cols[2].type, 45);
    EXPECT_EQ(e.cols[2].owner_len, 0);
    // An absent owner is a null pointer, not an empty string.
    EXPECT_EQ(e.cols[2].owner, nullptr);
    EXPECT_STREQ(e.cols[2].tname, "bool");
    EXPECT_EQ(e.varrows, 3) << "opaque columns vary in length";
    EXPECT_STREQ(name(2), "c");
}

TEST_F(SqDesc, distinct_decimal_in_the_sixteen_bit_layout)
{
    // This layout has no extended fields, so the type 40 and the base come from the type word
    // alone.
    read(head(2, 1, 9, 1, 2).i16(0).i16(0).i16(0x0805).i16(0x1002).raw("x\0", 2));
    ASSERT_EQ(e.ncols, 1);
    EXPECT_EQ(e.cols[0].type, 40);
    EXPECT_EQ(e.cols[0].cflags, 0x3);
}

TEST_F(SqDesc, compact_layout_carries_extended_information_only_for_extended_columns)
{
    conn->caps[0] |= SQ_CAP0_V9;
    // With this bit added to the V9 one, a plain column is just name offset, start, type and
    // length. The INTEGER here has no extended fields, and looking for them would eat into the
    // second column.
    conn->caps[6] |= 0x40;
    read(head(2, 1, 9, 2, 4)
             .i16(0).i32(0).i16(2).i32(4)
             .i16(2).i32(4).i16(41).i32(300).i16(0).i16(3).raw("ptx\0", 4).i16(0).i16(0)
                 .i32(41).i32(5)
             .raw("a\0b\0", 4));
    ASSERT_EQ(code(), 0);
    ASSERT_EQ(e.ncols, 2);
    EXPECT_EQ(e.cols[0].type, 2);
    EXPECT_EQ(e.cols[0].len, 4);
    EXPECT_EQ(e.cols[1].type, 41);
    EXPECT_EQ(e.cols[1].xid, 300);
    EXPECT_STREQ(e.cols[1].tname, "ptx");
    EXPECT_EQ(e.cols[1].tname_len, 3);
    EXPECT_EQ(e.cols[1].len, 5);
    // A reply read out of step would end in a dropped connection, so this confirms that the right
    // number of bytes was taken.
    EXPECT_TRUE(connected());
}

TEST_F(SqDesc, padded_varchar_shortens_the_row_and_varies)
{
    conn->caps[0] |= SQ_CAP0_V9;
    conn->pad_varchar = 1;
    read(head(2, 1, 260, 1, 2).i16(0).i32(0).i16(13).i32(0).i16(0).i16(0).i16(0).i16(0).i32(0)
             .i32(255).raw("v\0", 2));
    ASSERT_EQ(e.ncols, 1);
    // The row counts 256 bytes for a VARCHAR of 255, its length byte included. They are taken off
    // the fixed size, which leaves 4, and the column is counted as varying instead.
    EXPECT_EQ(e.rowsize, 260 - 256);
    EXPECT_EQ(e.varrows, 1);
}

TEST_F(SqDesc, the_row_buffer_size_rules)
{
    struct Case {
        const char *what;
        int rowsize;
        const char *fet, *big;
        // For this and the next setting 4096 is the default and lets the environment decide;
        // another value wins over it, as 8000 does over "32000".
        int16_t fetbuf;
        int32_t bigbuf;
        // A count of rows, not bytes: 50 rows of 100 bytes raise the buffer to 5000, while 10 rows
        // need only 1000 and leave it at 4096.
        int arr;
        bool bigcap;
        // In the int16 case 70000 wraps to 70000 - 65536 = 4464, which is still above 4096 and so
        // is used; "1000" is below it and is not.
        int32_t want;
    };
    const Case cases[] = {
        {"no settings", 100, nullptr, nullptr, 4096, 4096, 0, false, 4096},
        {"FET_BUF_SIZE", 100, "32000", nullptr, 4096, 4096, 0, false, 32000},
        {"FetBufSize wins over the environment", 100, "32000", nullptr, 8000, 4096, 0, false, 8000},
        {"FET_BUF_SIZE taken as int16", 100, "70000", nullptr, 4096, 4096, 0, false, 4464},
        {"FET_BUF_SIZE below the base", 100, "1000", nullptr, 4096, 4096, 0, false, 4096},
        {"a row above 4096", 6000, nullptr, nullptr, 4096, 4096, 0, false, 6000},
        {"BIG_FET_BUF_SIZE with the capability", 100, nullptr, "100000", 4096, 4096, 0, true,
         100000},
        {"BIG_FET_BUF_SIZE without it", 100, nullptr, "100000", 4096, 4096, 0, false, 4096},
        {"BigFetBufSize wins", 100, nullptr, "100000", 4096, 50000, 0, true, 50000},
        {"FetArrSize rows", 100, nullptr, nullptr, 4096, 4096, 50, false, 5000},
        {"FetArrSize rows fit already", 100, nullptr, nullptr, 4096, 4096, 10, false, 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A variable the case does not name is removed, so that no case inherits a setting from
        // the one before.
        c.fet ? setenv("FET_BUF_SIZE", c.fet, 1) : unsetenv("FET_BUF_SIZE");
        c.big ? setenv("BIG_FET_BUF_SIZE", c.big, 1) : unsetenv("BIG_FET_BUF_SIZE");
        FetBufSize = c.fetbuf;
        BigFetBufSize = c.bigbuf;
        FetArrSize = c.arr;
        // The bit 0x20 stands for the big-buffer capability, without which BIG_FET_BUF_SIZE has no
        // effect.
        conn->caps[2] = c.bigcap ? 0x20 : 0;
        EXPECT_EQ(_sqrowbufsize(c.rowsize, tcb), c.want);
    }
}

TEST_F(SqDesc, an_insert_counts_the_rows_a_put_buffer_holds)
{
    read(head(6, 3, 10, 1, 2).i16(0).i16(0).i16(0).i16(10).raw("c\0", 2));
    EXPECT_EQ(e.bufsize, 4096);
    // 4096 / 10 gives 409 whole rows, with 6 bytes left over.
    EXPECT_EQ(e.nrows, 409);
}

TEST_F(SqDesc, a_static_statement_keeps_no_description_of_an_update)
{
    read(head(2, 1, 4, 1, 2).i16(0).i16(0).i16(2).i16(4).raw("a\0", 2));
    ASSERT_EQ(e.ncols, 1);
    dbfd *before = e.cols;
    uint8_t *buffer = e.rowbuf;
    // From here on a describe of another kind must leave the columns alone. The pointers saved
    // above show that they were kept and not rebuilt with equal contents.
    e.flags = SQ_CF_SCRATCH;
    read(head(4, 3, 10, 1, 2).i16(0).i16(0).i16(0).i16(10).raw("c\0", 2));
    EXPECT_EQ(code(), 0);
    EXPECT_EQ(e.kind, 4);
    EXPECT_EQ(e.cols, before);
    EXPECT_EQ(e.ncols, 1);
    EXPECT_EQ(e.rowsize, 4);
    EXPECT_EQ(e.rowbuf, buffer);
    EXPECT_EQ(e.bufsize, 4096) << "the row buffer stays as it was";
    EXPECT_TRUE(connected()) << "the reply was read in step";
}

TEST_F(SqDesc, a_database_statement_sets_its_flag)
{
    e.flags = SQ_CF_SCRATCH;
    // Cleared first, so that a flag left set earlier cannot pass the test.
    tcb->flags &= ~SQ_F_DBSTMT;
    read(head(1, 0, 0, 0, 0));
    EXPECT_TRUE(tcb->flags & SQ_F_DBSTMT);
}

TEST_F(SqDesc, a_second_describe_replaces_the_first)
{
    read(head(2, 1, 4, 1, 2).i16(0).i16(0).i16(2).i16(4).raw("a\0", 2));
    ASSERT_EQ(e.ncols, 1);
    read(head(2, 2, 6, 2, 6).i16(0).i16(0).i16(1).i16(2).i16(3).i16(2).i16(1).i16(2)
             .raw("bb\0cc\0", 6));
    ASSERT_EQ(e.ncols, 2);
    EXPECT_EQ(e.stmt_id, 2);
    // The name is looked up at offset 3 of the new block; the first describe's block held only
    // "a".
    EXPECT_STREQ(name(1), "cc");
}

TEST_F(SqDesc, hostile_describe_replies_are_protocol_errors)
{
    struct Case {
        const char *what;
        // Chooses the wide layout, where the length is a signed 32-bit number and name lengths
        // exist at all.
        bool wide;
        Wire reply;
    };
    const Case cases[] = {
        {"negative column count", false, head(2, 1, 4, -1, 0)},
        {"negative row size", false, head(2, 1, -4, 1, 2).i16(0).i16(0).i16(2).i16(4)
                                         .raw("a\0", 2)},
        {"name offset past the block", false, head(2, 1, 4, 1, 2).i16(2).i16(0).i16(2).i16(4)
                                                  .raw("a\0", 2)},
        {"column start past the row", false, head(2, 1, 4, 1, 2).i16(0).i16(9).i16(2).i16(4)
                                                 .raw("a\0", 2)},
        {"negative column length", true, head(2, 1, 4, 1, 2).i16(0).i32(0).i16(2).i32(0)
                                             .i16(0).i16(0).i16(0).i16(0).i32(0).i32(-4)
                                             .raw("a\0", 2)},
        {"negative name length", true, head(2, 1, 4, 1, 2).i16(0).i32(0).i16(40).i32(0)
                                           .i16(-3).i16(0).i16(0).i16(0).i32(0).i32(4)
                                           .raw("a\0", 2)},
        {"negative count of a skipped description", false, head(4, 1, 4, -2, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case ends with the connection dropped, so the next one needs a new one. The
        // capability is set after bind(), on the connection that will be read.
        unbind();
        bind();
        conn->caps[0] |= c.wide ? SQ_CAP0_V9 : 0;
        fresh();
        read(c.reply);
        EXPECT_EQ(code(), -408);
        EXPECT_FALSE(connected());
        EXPECT_EQ(e.ncols, 0) << "no description half made";
        EXPECT_EQ(e.cols, nullptr);
    }
}

TEST_F(SqDesc, input_describe_gives_parameters_in_sqlvar_form)
{
    conn->caps[0] |= SQ_CAP0_V9;
    conn->caps[6] |= 0x40;
    // Message 125 has a count and then the parameters, which have no name offset and no start: a
    // type word, extended fields where the type calls for them, and the length.
    read(Wire().i16(125).i16(2)
             .i16(0x102).i32(4)
             .i16(0x0805).i32(0).i16(0).i16(3).raw("dec\0", 4).i16(0).i16(0).i32(0).i32(0x1002));
    ASSERT_EQ(code(), 0);
    ASSERT_NE(e.incols, nullptr);
    const sqlda *d = static_cast<const sqlda *>(e.incols);
    ASSERT_EQ(d->sqld, 2);
    EXPECT_EQ(d->sqlvar[0].sqltype, 2);
    EXPECT_EQ(d->sqlvar[0].sqllen, 4);
    EXPECT_EQ(d->sqlvar[0].sqlflags, 0);
    EXPECT_EQ(d->sqlvar[1].sqltype, 40);
    EXPECT_EQ(d->sqlvar[1].sqlsourcetype, 5);
    EXPECT_EQ(d->sqlvar[1].sqlflags, 0x13);
    EXPECT_STREQ(d->sqlvar[1].sqltypename, "dec");
    // The message brings type names but no parameter names, so this pointer stays null.
    EXPECT_EQ(d->sqlvar[1].sqlname, nullptr);
    EXPECT_TRUE(connected());

    /* A count of 0 keeps what the entry has. */
    void *kept = e.incols;
    read(Wire().i16(125).i16(0));
    // Comparing the pointer shows that the old description was neither freed and replaced nor
    // dropped.
    EXPECT_EQ(e.incols, kept);
}

TEST_F(SqDesc, input_describe_with_a_negative_count_is_a_protocol_error)
{
    read(Wire().i16(125).i16(-1));
    EXPECT_EQ(code(), -408);
    EXPECT_EQ(e.incols, nullptr);
}

} // namespace
