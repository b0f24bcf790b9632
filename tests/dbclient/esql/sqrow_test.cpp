/* Rows into host variables: each host type from each column type, truncation with its
 * indicator and warning, NULL with and without an indicator, counts that differ, array
 * stepping, and rows whose lengths point past the row. */
#include "dbclient/esql/sqwire_fixture.h"

#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "esql/sqrow.h"
#include "types/int8.h"
#include "types/tqzvar.h"

using sqfake::Bytes;
using sqfake::Wire;

namespace {

// Copies hand-made row images into host variables with _iqupdtargs and checks the values,
// indicators, warnings and codes. describe lays out the columns, takes a copy of the row, starts a
// fresh cursor entry over it and clears the error state; the test then builds its host variables
// and makes the call. The entry points into the fixture's vectors, so a test that replaces the row
// must set the entry's pointers again. Repeated calls on one row are mostly separated by _sqclrca,
// which keeps an earlier code from deciding a later check. The last tests check the size and type
// helpers on their own.
struct SqRow : SqWire {
    SqliCursor e{};
    std::vector<dbfd> cols;
    Bytes row;

    /* The entry describes the given columns (starts in order) over ROW. */
    void describe(std::vector<std::pair<int, int>> typelen, const Bytes &r)
    {
        cols.clear();
        int start = 0;
        for (auto [t, l] : typelen) {
            dbfd d{};
            d.type = int16_t(t);
            d.len = l;
            // Each column starts where the one before it ends: sizes 8, 4, 4 and 10 give the
            // starts 0, 8, 12 and 16. LVARCHAR counts as 0 here, so a column placed after one
            // would get the same start.
            d.start = start;
            d.cflags = SQ_COL_NULLABLE;
            start += gettupsize(t, l);
            cols.push_back(d);
        }
        row = r;
        // A new entry drops what an earlier case set, such as varrows.
        e = SqliCursor{};
        e.ncols = int16_t(cols.size());
        e.cols = cols.data();
        e.rowsize = int16_t(row.size());
        e.bufsize = int32_t(row.size());
        // For reading, rowpos is the row to take apart, so it equals rowbuf, not the end of the
        // data.
        e.rowbuf = e.rowpos = row.data();
        _sqclrca(tcb);
    }
};

// One conversion: a stored column, a host variable and the outcome. The wanted indicator is 0 for
// a value that fits, -1 for NULL and the full length for one that was cut, so 5 when 'hello' goes
// into char[3].
struct Case {
    const char *what;
    int ctype, clen;
    Bytes stored;
    int htype, hlen;
    std::string want;   /* the host's bytes (first want.size()) */
    int want_ind;
    int want_code;
    bool warn1;
};

// Numbers inside a row are stored high byte first, whatever the machine's own order.
Bytes be32(int32_t v) { return Wire().i32(v); }
Bytes be16(int v) { return Wire().i16(v); }
// The counterpart for the host side: the bytes as this machine keeps the value in memory.
template <typename T> std::string bytes_of(T v) { return std::string(reinterpret_cast<char *>(&v), sizeof v); }

TEST_F(SqRow, each_host_type_from_each_column_type)
{
    // The stored forms differ by type. VARCHAR starts with a length byte, so 3 'h' 'e' 'y', and
    // its NULL is the length 1 with a zero byte. LVARCHAR, BOOLEAN and the fixed opaque type start
    // with a byte that is 1 for the NULL case, then a four-byte length, then the data. A cut
    // string keeps room for its terminator: CHAR(10) 'abc' into char[5] gives 'abc', one blank and
    // the zero byte, with indicator 10.
    const Case cases[] = {
        {"CHAR(4) into char[5]", 0, 4, Wire().raw("abc ", 4), CCHARTYPE, 5, std::string("abc \0", 5),
         0, 0, false},
        {"CHAR(10) into char[5]: the blanks count as cut data", 0, 10, Wire().raw("abc       ", 10),
         CCHARTYPE, 5, std::string("abc \0", 5), 10, 0, true},
        {"CHAR(4) into char[1]", 0, 4, Wire().raw("abcd", 4), CCHARTYPE, 1, std::string("\0", 1),
         4, 0, true},
        {"CHAR(3) into char[8] is blank-filled", 0, 3, Wire().raw("ab ", 3), CCHARTYPE, 8,
         std::string("ab     \0", 8), 0, 0, false},
        {"CHAR(4) into fixed char[6]", 0, 4, Wire().raw("wxyz", 4), CFIXCHARTYPE, 6, "wxyz  ", 0,
         0, false},
        {"CHAR NULL", 0, 4, Wire().raw({0, ' ', ' ', ' '}), CCHARTYPE, 5, std::string("\0", 1), -1,
         0, false},
        {"CHAR(4) into a string host trims nothing by default", 0, 4, Wire().raw("ab  ", 4),
         CSTRINGTYPE, 5, std::string("ab\0", 3), 0, 0, false},
        {"VARCHAR(10) 'hey' into varchar[11]", 13, 10,
         Wire().raw({3, 'h', 'e', 'y'}).fill(7, 0), CVCHARTYPE, 11, std::string("hey\0", 4), 0, 0,
         false},
        {"VARCHAR(10) into char[3]", 13, 10, Wire().raw({5, 'h', 'e', 'l', 'l', 'o'}).fill(5, 0),
         CVCHARTYPE, 3, std::string("he\0", 3), 5, 0, true},
        {"VARCHAR NULL is length 1 and a zero byte", 13, 4, Wire().raw({1, 0, 0, 0, 0}), CVCHARTYPE,
         5, std::string("\0", 1), -1, 0, false},
        {"VARCHAR of one blank", 13, 4, Wire().raw({1, ' ', 0, 0, 0}), CVCHARTYPE, 5,
         std::string(" \0", 2), 0, 0, false},
        {"VARCHAR into a char host goes the general way, blank-padded", 13, 4,
         Wire().raw({2, 'o', 'k', 0, 0}), CCHARTYPE, 5, std::string("ok  \0", 5), 0, 0, false},
        {"VARCHAR length byte past the column keeps to the column", 13, 3,
         Wire().raw({200, 'a', 'b', 'c'}), CCHARTYPE, 8, std::string("abc    \0", 8), 0, 0, false},
        {"SMALLINT into an INTEGER host named by its SQL code stays in four bytes", 1, 2,
         be16(5), SQLINT, 4, bytes_of<int32_t>(5) + "ZZZZ", 0, 0, false},
        {"SMALLINT into short", 1, 2, be16(-7), CSHORTTYPE, 2, bytes_of<int16_t>(-7), 0, 0, false},
        {"SMALLINT NULL", 1, 2, be16(-32768), CSHORTTYPE, 2, bytes_of<int16_t>(-32768), -1, 0,
         false},
        {"SMALLINT into int", 1, 2, be16(300), CINTTYPE, 4, bytes_of<int32_t>(300), 0, 0, false},
        {"INTEGER into int", 2, 4, be32(123456), CINTTYPE, 4, bytes_of<int32_t>(123456), 0, 0,
         false},
        {"INTEGER into long", 2, 4, be32(-5), CLONGTYPE, int(sizeof(long)), bytes_of<long>(-5), 0,
         0, false},
        {"INTEGER NULL", 2, 4, be32(INT32_MIN), CINTTYPE, 4, bytes_of<int32_t>(INT32_MIN), -1, 0,
         false},
        {"INTEGER into char", 2, 4, be32(42), CCHARTYPE, 8, std::string("42     \0", 8), 0, 0,
         false},
        {"DATE into a date host", 7, 4, be32(45000), CDATETYPE, 4, bytes_of<int32_t>(45000), 0, 0,
         false},
        {"BIGINT into a 64-bit host", 52, 8, Wire().i32(1).i32(2), CBIGINTTYPE, 8,
         bytes_of<int64_t>((int64_t(1) << 32) | 2), 0, 0, false},
        {"BIGINT NULL", 52, 8, Wire().i32(INT32_MIN).i32(0), CBIGINTTYPE, 8,
         bytes_of<int64_t>(INT64_MIN), -1, 0, false},
        {"FLOAT NULL is all 0xff", 3, 8, Wire().fill(8, 0xff), CDOUBLETYPE, 8, "", -1, 0, false},
        {"BOOLEAN into a boolean host", 45, 1, Wire().raw({0}).i32(1).raw({1}), CBOOLTYPE, 1,
         "\x01", 0, 0, false},
        {"BOOLEAN NULL", 45, 1, Wire().raw({1}).i32(0), CBOOLTYPE, 1, "\xff", -1, 0, false},
        {"LVARCHAR into an lvarchar buffer", 43, 100, Wire().raw({0}).i32(3).raw("xyz", 3),
         CLVCHARTYPE, 8, std::string("xyz\0", 4), 0, 0, false},
        {"LVARCHAR into a short lvarchar buffer", 43, 100, Wire().raw({0}).i32(5).raw("abcde", 5),
         CLVCHARTYPE, 3, std::string("ab\0", 3), 5, 0, true},
        {"LVARCHAR into a char host", 43, 100, Wire().raw({0}).i32(2).raw("hi", 2), CCHARTYPE, 4,
         std::string("hi \0", 4), 0, 0, false},
        {"fixed opaque into a buffer too small", 41, 8, Wire().raw({0}).i32(6).raw("123456", 6),
         CFIXBINTYPE, 4, "", 0, -1821, false},
        {"BYTE into an integer host", 11, 56, Wire().fill(56, 0), CINTTYPE, 4, "", 0, -608, false},
        {"SET into a fixed char host is the server's text of the host's size", 19, 20,
         Wire().raw("{1,2}     ", 10), CFIXCHARTYPE, 10, "{1,2}     ", 0, 0, false},
        {"SET into an integer host", 19, 20, Wire().i32(16).fill(16, 0), CINTTYPE, 4, "", 0,
         -1818, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        describe({{c.ctype, c.clen}}, c.stored);
        char host[64];
        // 0x5a is 'Z'. The case that expects "ZZZZ" behind its integer proves by it that only four
        // bytes were written, and the last byte serves as a guard in every case.
        memset(host, 0x5a, sizeof host);
        // No case wants 99, so a matching indicator must have been stored by the call.
        int16_t ind = 99;
        sqlvar v{};
        v.sqltype = int16_t(c.htype);
        v.sqllen = c.hlen;
        v.sqldata = host;
        v.sqlind = &ind;
        _iqupdtargs(&e, 1, &v, nullptr, 0, tcb);
        EXPECT_EQ(code(), c.want_code);
        // For a refused conversion the host bytes and the indicator are not compared; such rows of
        // the table hold fillers there.
        if (c.want_code == 0) {
            // Only as many bytes as the wanted string has are compared, so an empty one checks the
            // indicator and the code alone.
            EXPECT_EQ(std::string(host, c.want.size()), c.want);
            EXPECT_EQ(ind, c.want_ind);
        }
        EXPECT_EQ(sqlca.sqlwarn.sqlwarn1 == 'W', c.warn1);
        if (c.warn1) {
            EXPECT_EQ(sqlca.sqlwarn.sqlwarn0, 'W');
            // SQLSTATE 01004 is the standard's warning for string data cut on the right.
            EXPECT_STREQ(SQLSTATE, "01004");
        }
        EXPECT_EQ(host[63], 0x5a) << "nothing past the host variable";
    }
}

TEST_F(SqRow, floats_and_decimals_arrive_whole)
{
    // Floats are stored as IEEE values, high byte first. In the decimal, 0x0c and 0x22 are the
    // base-100 digits 12 and 34 behind the leading exponent byte. INT8 is a sign word, then the
    // low half, then the high half.
    describe({{3, 8}, {4, 4}, {5, 0x0502}, {17, 10}},
             Wire().raw({0x40, 0x09, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18})   /* pi */
                 .raw({0x3f, 0xc0, 0x00, 0x00})                              /* 1.5f */
                 .raw({0xc1, 0x0c, 0x22, 0x00})                              /* 12.34 */
                 .i16(1).i32(77).i32(0));                                    /* INT8 77 */
    double d = 0;
    float f = 0;
    char dec[32] = {};
    tqz_int8_t i8{};
    sqlvar v[4]{};
    v[0].sqltype = CDOUBLETYPE, v[0].sqllen = 8, v[0].sqldata = reinterpret_cast<char *>(&d);
    v[1].sqltype = CFLOATTYPE, v[1].sqllen = 4, v[1].sqldata = reinterpret_cast<char *>(&f);
    v[2].sqltype = CCHARTYPE, v[2].sqllen = 32, v[2].sqldata = dec;
    v[3].sqltype = CINT8TYPE, v[3].sqllen = int(sizeof i8), v[3].sqldata = reinterpret_cast<char *>(&i8);
    conn->buf.float_type = 1;
    _iqupdtargs(&e, 4, v, nullptr, 0, tcb);
    ASSERT_EQ(code(), 0);
    EXPECT_DOUBLE_EQ(d, M_PI);
    EXPECT_FLOAT_EQ(f, 1.5f);
    // The text is turned back into a number, so the check does not depend on how many digits or
    // blanks the conversion wrote.
    EXPECT_DOUBLE_EQ(atof(dec), 12.34);
    EXPECT_EQ(i8.sign, 1);
    EXPECT_EQ(i8.low, 77u);
}

TEST_F(SqRow, null_with_and_without_an_indicator)
{
    describe({{2, 4}, {2, 4}}, Wire().i32(INT32_MIN).i32(INT32_MIN));
    int32_t a = 0, b = 0;
    int16_t ind = 0;
    sqlvar v[2]{};
    v[0].sqltype = CINTTYPE, v[0].sqllen = 4, v[0].sqldata = reinterpret_cast<char *>(&a);
    v[0].sqlind = &ind;
    v[1].sqltype = CINTTYPE, v[1].sqllen = 4, v[1].sqldata = reinterpret_cast<char *>(&b);
    _iqupdtargs(&e, 2, v, nullptr, 0, tcb);
    EXPECT_EQ(code(), 0) << "without the check a NULL needs no indicator";
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(b, INT32_MIN) << "the host holds the NULL form";

    _sqclrca(tcb);
    // The first variable has an indicator, so the -467 comes from the second one, which has none.
    _iqupdtargs(&e, 2, v, nullptr, SQ_UPD_INDCHECK, tcb);
    EXPECT_EQ(code(), -467);

    /* An indicator held in a variable of another C type. */
    _sqclrca(tcb);
    int32_t wide_ind = 5;
    // sqlitype, sqlilen and sqlidata describe an indicator of any C type. The -1 is converted to
    // it, which fills all four bytes here, and it satisfies the check although sqlind is still
    // null.
    v[1].sqlitype = CINTTYPE;
    v[1].sqlilen = 4;
    v[1].sqlidata = reinterpret_cast<char *>(&wide_ind);
    _iqupdtargs(&e, 2, v, nullptr, SQ_UPD_INDCHECK, tcb);
    EXPECT_EQ(code(), 0);
    EXPECT_EQ(wide_ind, -1);
}

TEST_F(SqRow, host_counts_that_differ_from_the_columns)
{
    describe({{2, 4}, {2, 4}}, Wire().i32(1).i32(2));
    // The third variable has no column. It starts at 7 to show that it is left alone, not set to
    // zero or NULL.
    int32_t x[3] = {0, 0, 7};
    sqlvar v[3]{};
    for (int i = 0; i < 3; ++i)
        v[i].sqltype = CINTTYPE, v[i].sqllen = 4, v[i].sqldata = reinterpret_cast<char *>(&x[i]);
    _iqupdtargs(&e, 3, v, nullptr, 0, tcb);
    EXPECT_EQ(code(), 0);
    EXPECT_EQ(x[0], 1);
    EXPECT_EQ(x[1], 2);
    EXPECT_EQ(x[2], 7);
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn3, 'W');

    _sqclrca(tcb);
    conn->warn2 = 1; /* an ANSI-mode database */
    // The arguments are the same as before; with warn2 set, the surplus variable is an error
    // instead of the warning in sqlwarn3.
    _iqupdtargs(&e, 3, v, nullptr, 0, tcb);
    EXPECT_EQ(code(), -485);
}

TEST_F(SqRow, an_sqlda_and_array_stepping)
{
    describe({{2, 4}}, Wire().i32(11));
    int32_t arr[2] = {0, 0};
    int16_t inds[2] = {9, 9};
    sqlvar v{};
    v.sqltype = CINTTYPE, v.sqllen = 4, v.sqldata = reinterpret_cast<char *>(arr);
    v.sqlind = inds;
    sqlda da{};
    da.sqld = 1;
    da.sqlvar = &v;
    // With no variable array given, the count and the variables come from the descriptor.
    _iqupdtargs(&e, 0, nullptr, &da, 0, tcb);
    // The assignment may replace the vector's storage, so the entry is pointed at the row again
    // before the next call.
    row = Wire().i32(22);
    e.rowbuf = e.rowpos = row.data();
    // The flag moves one element on, for data and indicator alike: 22 lands in arr[1] and arr[0]
    // keeps 11.
    _iqupdtargs(&e, 0, nullptr, &da, SQ_UPD_ARRAYNEXT, tcb);
    EXPECT_EQ(code(), 0);
    EXPECT_EQ(arr[0], 11);
    EXPECT_EQ(arr[1], 22);
    EXPECT_EQ(inds[0], 0);
    EXPECT_EQ(inds[1], 0);
}

TEST_F(SqRow, errors_end_the_row_at_their_column)
{
    describe({{2, 4}, {2, 4}, {2, 4}}, Wire().i32(1).i32(2).i32(3));
    int32_t a = 0, c = 0;
    sqlvar v[3]{};
    v[0].sqltype = CINTTYPE, v[0].sqllen = 4, v[0].sqldata = reinterpret_cast<char *>(&a);
    v[1].sqltype = CINTTYPE, v[1].sqllen = 4; /* no data pointer */
    v[2].sqltype = CINTTYPE, v[2].sqllen = 4, v[2].sqldata = reinterpret_cast<char *>(&c);
    // Columns are handled from left to right and the first error stops the row. The third variable
    // is valid, yet it stays 0.
    _iqupdtargs(&e, 3, v, nullptr, 0, tcb);
    EXPECT_EQ(code(), -402);
    EXPECT_EQ(a, 1) << "earlier columns keep their values";
    EXPECT_EQ(c, 0);
}

TEST_F(SqRow, lengths_inside_a_row_never_reach_past_it)
{
    struct Hostile {
        const char *what;
        int ctype, clen;
        Bytes stored;
        int htype;
    };
    // In each case a length disagrees with the bytes that are there: 1000 bytes claimed with 2
    // left, or CHAR(40) over a row of 4. Negative lengths must fail as well, since they would slip
    // past a check that only looks for values too large.
    const Hostile cases[] = {
        {"LVARCHAR length past the row", 43, 100, Wire().raw({0}).i32(1000).raw("ab", 2),
         CLVCHARTYPE},
        {"negative LVARCHAR length", 43, 100, Wire().raw({0}).i32(-4).raw("ab", 2), CLVCHARTYPE},
        {"collection length past the row", 19, 20, Wire().i32(5000).raw("xx", 2), CCOLLTYPE},
        {"column longer than the row", 0, 40, Wire().raw("abcd", 4), CCHARTYPE},
        {"SMALLINT described shorter than its value", 1, 1, Wire().raw({0x01}), CSHORTTYPE},
        {"negative column length", 0, -3, Wire().raw("abcd", 4), CCHARTYPE},
    };
    for (const Hostile &h : cases) {
        SCOPED_TRACE(h.what);
        describe({{h.ctype, h.clen}}, h.stored);
        e.varrows = 1; /* rows of varying size: bounded by the buffer only */
        // Larger than the 64 bytes announced below, and aligned for whichever host type the case
        // names.
        alignas(16) char host[256] = {};
        sqlvar v{};
        v.sqltype = int16_t(h.htype);
        v.sqllen = 64;
        v.sqldata = host;
        _iqupdtargs(&e, 1, &v, nullptr, 0, tcb);
        EXPECT_EQ(code(), -408);
    }
}

TEST_F(SqRow, a_descriptor_lvarchar_entry_gets_its_buffer_from_the_run_time)
{
    describe({{43, 100}}, Wire().raw({0}).i32(4).raw("text", 4));
    sqlvar v{};
    // sqldata stays null on purpose: in descriptor mode the call allocates both the record and the
    // text it points to, and the caller owns them afterwards.
    v.sqltype = SQLLVARCHAR;
    int16_t ind = 9;
    v.sqlind = &ind;
    _iqupdtargs(&e, 1, &v, nullptr, SQ_UPD_DESCRIPTOR, tcb);
    ASSERT_EQ(code(), 0);
    ASSERT_NE(v.sqldata, nullptr);
    tqz_var_t *rec = reinterpret_cast<tqz_var_t *>(v.sqldata);
    ASSERT_NE(rec->data, nullptr);
    EXPECT_STREQ(rec->data, "text");
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(tcb->lvar_alloc, 0) << "the allocation mode holds for the column only";
    // The text goes first, because its address is kept in the record.
    free(rec->data);
    free(rec);

    /* Outside a descriptor the same entry has no buffer. */
    sqlvar w{};
    w.sqltype = SQLLVARCHAR;
    _sqclrca(tcb);
    // Without the descriptor flag the null data pointer is an error, as for the integer without
    // one above.
    _iqupdtargs(&e, 1, &w, nullptr, 0, tcb);
    EXPECT_EQ(code(), -402);
}

TEST_F(SqRow, text_columns_into_locators)
{
    /* A NULL value: the descriptor's flags word (byte 38) has bit 0x1. */
    Bytes nulldesc(56, 0);
    // The flags word is stored high byte first, so its lowest bit sits in the second byte, 39.
    nulldesc[39] = 0x1;
    describe({{SQLTEXT, 56}}, nulldesc);
    loc_t loc{};
    loc.loc_loctype = LOCMEMORY;
    // A buffer size of -1 asks the library to allocate the memory for the value itself.
    loc.loc_bufsize = -1;
    int16_t ind = 9;
    sqlvar v{};
    v.sqltype = CLOCATORTYPE;
    v.sqllen = int(sizeof loc);
    v.sqldata = reinterpret_cast<char *>(&loc);
    v.sqlind = &ind;
    _iqupdtargs(&e, 1, &v, nullptr, 0, tcb);
    EXPECT_EQ(code(), 0);
    EXPECT_EQ(ind, -1);
    EXPECT_TRUE(written().empty()) << "a NULL is not asked for";

    /* A TEXT column into an integer host is refused. */
    _sqclrca(tcb);
    int32_t n = 0;
    v.sqltype = CINTTYPE;
    v.sqldata = reinterpret_cast<char *>(&n);
    _iqupdtargs(&e, 1, &v, nullptr, 0, tcb);
    EXPECT_EQ(code(), -608);

    /* Skipped for an array fetch, which asks for them afterwards. */
    _sqclrca(tcb);
    // The same integer host that was just refused now passes, because the column is skipped before
    // its type is compared.
    _iqupdtargs(&e, 1, &v, nullptr, SQ_UPD_NOBLOBS, tcb);
    EXPECT_EQ(code(), 0);
}

TEST_F(SqRow, sizes_of_stored_values_and_host_elements)
{
    // The high byte is the precision and the low byte the scale. Digits are stored in pairs on
    // each side of the point, behind one exponent byte: 16 digits make 8 + 1 = 9 bytes, and 5
    // digits with 2 decimals make 2 + 1 + 1 = 4.
    EXPECT_EQ(gettupsize(5, 0x1002), 9);
    EXPECT_EQ(gettupsize(5, 0x0502), 4);
    // The low byte 0x14 is the maximum length of 20, and the length byte makes it 21. The high
    // byte does not affect the size.
    EXPECT_EQ(gettupsize(13, 0x0a14), 0x15);
    // The size is 0 because the real length is stored in each row, not in the description.
    EXPECT_EQ(gettupsize(43, 100), 0);
    EXPECT_EQ(gettupsize(2, 4), 4);
    EXPECT_EQ(afrtypmsize(CCHARTYPE, 17), 17);
    // A fixed-size type ignores the length passed in, while a character host takes it as it is.
    EXPECT_EQ(afrtypmsize(CINTTYPE, 0), 4);
}

TEST_F(SqRow, return_type_check_and_collection_type_descriptions)
{
    sqlvar host{}, rt{};
    rt.sqltype = 2;
    EXPECT_EQ(chkrettype(&host, &rt, 2), 0);
    EXPECT_EQ(chkrettype(&host, &rt, 5), -1);
    EXPECT_EQ(sqlca.sqlcode, -1820);
    _sqclrca(tcb);
    char own_a[] = "me", own_b[] = "you";
    rt.sqltype = 40;
    rt.sqlownername = own_a, rt.sqlownerlen = 2;
    host.sqlownername = own_b, host.sqlownerlen = 3;
    // The type 40 agrees on both sides, so only the different owners can cause this refusal.
    EXPECT_EQ(chkrettype(&host, &rt, 40), -1);
    host.sqlownername = own_a, host.sqlownerlen = 2;
    EXPECT_EQ(chkrettype(&host, &rt, 40), 0);

    coll_typeinfo_t *a = coll_ti_alloc(2), *b = coll_ti_alloc(2);
    ASSERT_TRUE(a && b);
    a->entry[0].type = b->entry[0].type = SQLSET;
    a->entry[1].type = b->entry[1].type = 40;
    // a keeps the length 0 for its element. The comparison accepts that and writes 12 into a, so
    // the first argument is changed by the call.
    b->entry[1].length = 12;
    EXPECT_EQ(check_typeinfo(a, b), 0);
    EXPECT_EQ(a->entry[1].length, 12) << "an opaque element of length 0 takes the other's";
    // With no description on the first side there is nothing to compare, which counts as a match.
    EXPECT_EQ(check_typeinfo(nullptr, b), 0);
    b->entry[0].type = SQLLIST;
    // Entry 0 is the collection itself: a set does not match a list, even when the elements agree.
    EXPECT_EQ(check_typeinfo(a, b), -1818);
    free(a);
    free(b);
}

} // namespace
