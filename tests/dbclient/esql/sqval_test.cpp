/* Input value lists: golden bytes of each type with NULLs, the NULL rules, the checks
 * that stop a list before it is written, value cells, and the small helpers. */
#include "dbclient/esql/sqwire_fixture.h"

#include <fcntl.h>
#include <math.h>

#include <string>
#include <vector>

#include "esql/sqval.h"
#include "types/decimal.h"
#include "types/int8.h"

using sqfake::Bytes;
using sqfake::Wire;

namespace {

struct SqVal : SqWire {
    /* A host variable of TYPE over DATA. */
    static sqlvar var(int type, void *data, int len, int16_t *ind = nullptr)
    {
        sqlvar v{};
        v.sqltype = int16_t(type);
        v.sqllen = len;
        v.sqldata = static_cast<char *>(data);
        v.sqlind = ind;
        return v;
    }
    /* Writes the list of VARS and returns its bytes. */
    Bytes list(std::vector<sqlvar> vars, int *rc = nullptr)
    {
        sqlda in{};
        in.sqld = int16_t(vars.size());
        in.sqlvar = vars.data();
        int r = _sqs_vs(MSG_VALUES, &in, nullptr, tcb);
        if (rc != nullptr)
            *rc = r;
        return written();
    }
    /* The list of one value: its code, a count of 1, then the value. */
    static Wire one() { return Wire().i16(5).i16(1); }
};

TEST_F(SqVal, golden_values_of_each_type)
{
    int16_t seven = 7;
    int32_t nullint = INT32_MIN, days = 45000, big = 123456;
    long lng = -2;
    char ab[] = "ab";
    char fixed[11] = "ab        ";
    double pi = 3.5;
    int64_t bi = (int64_t(1) << 40) + 5;
    tqz_int8_t i8{};
    i8.sign = 1;
    i8.low = 9;
    char yes = 1;
    char lv[] = "hello";
    struct Case {
        const char *what;
        sqlvar v;
        Bytes want;
    };
    const Case cases[] = {
        {"SMALLINT 7", var(CSHORTTYPE, &seven, 2), one().i16(1).i16(0).i16(0x0500).i16(7)},
        {"NULL INTEGER", var(CINTTYPE, &nullint, 4), one().raw({0x00, 0x02, 0xff, 0xff, 0, 0})},
        {"C int keeps its 32 bits", var(CINTTYPE, &big, 4),
         one().i16(2).i16(0).i16(0x0a00).i32(123456)},
        {"C long as INTEGER", var(CLONGTYPE, &lng, int(sizeof lng)),
         one().i16(2).i16(0).i16(0x0a00).i32(-2)},
        {"INTEGER named by its SQL code is four bytes", var(SQLINT, &big, 4),
         one().i16(2).i16(0).i16(0x0a00).i32(123456)},
        {"DATE", var(CDATETYPE, &days, 4), one().i16(7).i16(0).i16(0x0a00).i32(45000)},
        {"character up to its NUL", var(CCHARTYPE, ab, 0), one().i16(0).i16(0).i16(0).text("ab")},
        {"fixed character sends its whole length", var(CFIXCHARTYPE, fixed, 10),
         one().i16(0).i16(0).i16(0).text("ab        ")},
        {"string sends its text", var(CSTRINGTYPE, fixed, 10),
         one().i16(0).i16(0).i16(0).text("ab        ")},
        {"varchar bounded by its length", var(CVCHARTYPE, lv, 3),
         one().i16(13).i16(0).i16(0).text("hel")},
        {"FLOAT", var(CDOUBLETYPE, &pi, 8),
         one().i16(3).i16(0).i16(0).raw({0x40, 0x0c, 0, 0, 0, 0, 0, 0})},
        {"BIGINT", var(CBIGINTTYPE, &bi, 8),
         one().i16(52).i16(0).i16(0x1300).i32(256).i32(5)},
        {"INT8", var(CINT8TYPE, &i8, int(sizeof i8)),
         one().i16(17).i16(0).i16(0x1300).i16(1).i32(9).i32(0)},
        {"BOOLEAN", var(CBOOLTYPE, &yes, 1), one().i16(45).i16(0).i16(0).i32(1).raw({1, 0})},
        {"LVARCHAR", var(CLVCHARTYPE, lv, 6), one().i16(43).i16(0).i16(0).i32(5).raw("hello\0", 6)},
    };
    conn->buf.float_type = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        _sqclrca(tcb);
        EXPECT_EQ(list({c.v}), c.want);
        EXPECT_EQ(code(), 0);
    }
}

TEST_F(SqVal, nulls_and_empty_strings)
{
    char empty[] = "";
    int16_t zero = 0, minus = -1;
    int32_t v = 5;
    struct Case {
        const char *what;
        sqlvar v;
        bool blank_not_null;
        bool null;
    };
    const Case cases[] = {
        {"empty string with indicator 0 is a value", var(CCHARTYPE, empty, 0, &zero), false, false},
        {"empty string without indicator is NULL", var(CCHARTYPE, empty, 0), false, true},
        {"empty string with blank strings not NULL", var(CCHARTYPE, empty, 0), true, false},
        {"negative indicator", var(CINTTYPE, &v, 4, &minus), false, true},
        {"negative indicator of a string with blank strings not NULL",
         var(CCHARTYPE, empty, 0, &minus), true, false},
        {"no data", var(CINTTYPE, nullptr, 4), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.blank_not_null)
            tcb->flags |= SQ_F_BLANKNOTNULL;
        else
            tcb->flags &= ~SQ_F_BLANKNOTNULL;
        Bytes got = list({c.v});
        ASSERT_GE(got.size(), 8u);
        int ind = int16_t(got[6] << 8 | got[7]);
        EXPECT_EQ(ind, c.null ? -1 : 0);
        if (c.null) {
            EXPECT_EQ(got.size(), 10u) << "a NULL is its type, -1 and a length word 0";
        }
    }
    tcb->flags &= ~SQ_F_BLANKNOTNULL;
}

TEST_F(SqVal, an_indicator_of_another_c_type)
{
    int32_t v = 5, ind = -1;
    sqlvar x = var(CINTTYPE, &v, 4);
    x.sqlitype = CINTTYPE;
    x.sqlilen = 4;
    x.sqlidata = reinterpret_cast<char *>(&ind);
    EXPECT_EQ(list({x}), one().i16(2).i16(-1).i16(0).b);
}

TEST_F(SqVal, floats_travel_as_decimals_when_the_server_asks)
{
    conn->warn4 = 1;
    double d = 12.5;
    /* 12.5: exponent 1, digits 12 50: stored c1 0c 32; three digits, one after the
     * point. */
    EXPECT_EQ(list({var(CDOUBLETYPE, &d, 8)}),
              one().i16(5).i16(0).i16(0x0301).raw({0, 3, 0xc1, 0x0c, 0x32, 0}).b);
}

TEST_F(SqVal, decimals_and_their_precision_words)
{
    dec_t d{};
    d.exponent = 1, d.sign = 1, d.ndigits = 2, d.digits[0] = 12, d.digits[1] = 34;
    EXPECT_EQ(list({var(CDECIMALTYPE, &d, 0x0502)}),
              one().i16(5).i16(0).i16(0x0502).raw({0, 3, 0xc1, 0x0c, 0x22, 0}).b);
    dec_t bad = d;
    bad.ndigits = 20;
    EXPECT_EQ(list({var(CDECIMALTYPE, &bad, 0x0502)}),
              one().i16(5).i16(0).i16(0x0502).raw({0, 1, 0, 0}).b)
        << "a digit count out of range is sent as the NULL decimal";
    EXPECT_EQ(bad.sign, -1) << "in the caller's variable too";
}

TEST_F(SqVal, extended_types_carry_their_names)
{
    conn->caps[0] |= SQ_CAP0_V9;
    tqz_var_t rec{};
    char bytes[] = "xyz";
    rec.data = bytes;
    rec.length = 3;
    sqlvar v = var(CVARBINTYPE, &rec, 0);
    v.sqlxid = 11;
    EXPECT_EQ(list({v}), one().i16(44).i16(0).i16(4).raw("clob", 4).i16(0).i16(0).i32(3)
                             .raw("xyz\0", 4).b);
}

TEST_F(SqVal, checks_before_the_list_stop_it_unwritten)
{
    double nan_ = NAN;
    float inf = INFINITY;
    int rc = 0;
    EXPECT_TRUE(list({var(CDOUBLETYPE, &nan_, 8)}, &rc).empty());
    EXPECT_EQ(rc, -1223);
    _sqclrca(tcb);
    EXPECT_TRUE(list({var(CFLOATTYPE, &inf, 4)}, &rc).empty());
    EXPECT_EQ(rc, -1222);
    _sqclrca(tcb);
    int16_t null_ind = -1;
    EXPECT_FALSE(list({var(CDOUBLETYPE, &nan_, 8, &null_ind)}, &rc).empty())
        << "a NULL float is not checked";
    EXPECT_EQ(rc, 0);
}

TEST_F(SqVal, a_list_of_nothing_writes_nothing)
{
    sqlda in{};
    EXPECT_EQ(_sqs_vs(MSG_VALUES, &in, nullptr, tcb), 0);
    EXPECT_EQ(_sqs_vs(MSG_VALUES, nullptr, nullptr, tcb), 0);
    EXPECT_TRUE(written().empty());
}

TEST_F(SqVal, the_update_execute_list_has_no_code)
{
    int16_t one_ = 1;
    sqlvar v = var(CSHORTTYPE, &one_, 2);
    sqlda in{};
    in.sqld = 1;
    in.sqlvar = &v;
    _sqs_vs(33, &in, nullptr, tcb);
    EXPECT_EQ(written(), Wire().i16(1).i16(1).i16(0).i16(0x0500).i16(1).b);
}

TEST_F(SqVal, value_cells)
{
    rval_t cells[2];
    memset(cells, 0, sizeof cells);
    cells[0].type = SQLINT;
    cells[0].prec = 0x0a00;
    cells[0].value.ival = 99;
    cells[1].type = SQLCHAR;
    cells[1].indicator = -1;
    sqlda in{};
    in.sqld = 2;
    _sqs_vs(MSG_VALUES, &in, cells, tcb);
    EXPECT_EQ(written(), Wire().i16(5).i16(2).i16(2).i16(0).i16(0x0a00).i32(99)
                             .i16(0).i16(-1).i16(0).b);
}

TEST_F(SqVal, large_objects_are_counted_for_what_follows)
{
    loc_t loc{};
    loc.loc_loctype = LOCMEMORY;
    loc.loc_type = SQLTEXT;
    loc.loc_indicator = 0;
    sqlvar v = var(CLOCATORTYPE, &loc, int(sizeof loc));
    Bytes got = list({v, v});
    EXPECT_EQ(tcb->blob_count, 2);
    Bytes want = Wire().i16(5).i16(2);
    for (int i = 0; i < 2; ++i) {
        Wire one_value = Wire().i16(SQLTEXT).i16(0).i16(0).fill(56, 0);
        want.insert(want.end(), one_value.b.begin(), one_value.b.end());
    }
    EXPECT_EQ(got, want);
    loc.loc_indicator = -1;
    list({v});
    EXPECT_EQ(tcb->blob_count, 0) << "a NULL locator has no data to follow";
}

TEST_F(SqVal, long_character_values_are_cut_and_ansi_databases_say_so)
{
    std::string big(40000, 'x');
    Bytes got = list({var(CCHARTYPE, big.data(), 0)});
    ASSERT_GE(got.size(), 12u);
    EXPECT_EQ(got[10] << 8 | got[11], 32767);
    EXPECT_EQ(code(), 0);
    conn->warn2 = 1;
    list({var(CCHARTYPE, big.data(), 0)});
    EXPECT_EQ(code(), -1279);
}

TEST_F(SqVal, lvarchar_sizes_leave_collection_type_texts)
{
    struct Case {
        const char *in, *want;
    };
    const Case cases[] = {
        {"set(lvarchar(300) not null)", "set(lvarchar not null)"},
        {"row(a LVARCHAR  ( 12 ), b lvarchar(5))", "row(a LVARCHAR, b lvarchar)"},
        {"list(lvarchar not null)", "list(lvarchar not null)"},
        {"row(a lvarchar(x))", "row(a lvarchar(x))"},
        {"multiset(integer)", "multiset(integer)"},
    };
    for (const Case &c : cases) {
        std::string s = c.in;
        strip_lvarchar_size(s.data());
        EXPECT_STREQ(s.c_str(), c.want) << c.in;
    }
}

TEST_F(SqVal, file_service_open_modes)
{
    struct Case {
        int mode, want;
    };
    const Case cases[] = {
        {0x10, O_RDONLY},
        {0x30, O_RDONLY},
        {0x20, O_CREAT | O_WRONLY},
        {0x08, O_CREAT | O_RDWR},
        {0x00, O_RDONLY},
        {0x22, O_CREAT | O_WRONLY | O_APPEND},
        {0x24, O_CREAT | O_WRONLY | O_TRUNC},
        {0x09, O_CREAT | O_RDWR | O_EXCL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(conv_to_system(c.mode), c.want) << c.mode;
}

TEST_F(SqVal, markers_against_values)
{
    const char *two[] = {"insert into t values (?, ?)", nullptr};
    const char *none[] = {"select 1 from t", nullptr};
    EXPECT_EQ(_sqchkqmarks(two, 2), 0);
    EXPECT_EQ(_sqchkqmarks(two, 1), -254);
    EXPECT_EQ(code(), -254);
    _sqclrca(tcb);
    EXPECT_EQ(_sqchkqmarks(none, 3), 0) << "a text without markers takes what it is given";
}

TEST_F(SqVal, type_words)
{
    loc_t loc{};
    loc.loc_type = SQLBYTES;
    struct Case {
        int type;
        const void *data;
        int32_t xid;
        int word, plain;
    };
    const Case cases[] = {
        {CCHARTYPE, nullptr, 0, 0, 0},
        {CINTTYPE, nullptr, 0, 2, 2},
        {CVARBINTYPE, nullptr, 1, 43, 40},
        {CVARBINTYPE, nullptr, 3, 46, 40},
        {CFIXBINTYPE, nullptr, 4, 47, 41},
        {CFIXBINTYPE, nullptr, 0, 44, 41},
        {CCOLLTYPE, nullptr, 0, 44, 23},
        {CLOCATORTYPE, &loc, 0, 11, 11},
        {CSHORTTYPE | 0x8000, nullptr, 0, 0x8001, 1},
        {250, nullptr, 0, -1 & 0xffff, -1},
    };
    for (const Case &c : cases) {
        int16_t w = 0;
        EXPECT_EQ(_sqstype(c.type, static_cast<const char *>(c.data), &w, 0, c.xid, tcb), c.plain)
            << c.type;
        EXPECT_EQ(uint16_t(w), uint16_t(c.word)) << c.type;
    }
}

} // namespace
