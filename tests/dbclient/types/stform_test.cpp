// Stored forms: one value of each scalar type written and read back, with the bytes
// worked out by hand; NULL forms; the NOT NULL rule; cuts, ANSI lengths and range errors;
// coercions between the cell types on the way.
#define QVD_SRC "tests/dbclient/types/stform_test"
#include "types/rval.h"

#include "base/tcb.h"
#include "cells.h"
#include "dbbase_fixture.h"
#include "types/decimal.h"

#include <math.h>
#include <string.h>

#include <vector>

namespace {

using Stform = DbBaseTest;
using Bytes = std::vector<uint8_t>;

rval_t dec_cell(const char *t, int type = SQLDECIMAL)
{
    rval_t c{};
    c.type = static_cast<int16_t>(type);
    deccvasc_net(t, static_cast<int>(strlen(t)), &c.value.dec);
    return c;
}

rval_t null_cell(int type)
{
    rval_t c{};
    c.type = static_cast<int16_t>(type);
    c.indicator = -1;
    return c;
}

Bytes store(rval_t c, int type, int len, int size, int want_code = 0)
{
    Bytes out(static_cast<size_t>(size), 0xaa);
    EXPECT_EQ(rvaldata(&c, reinterpret_cast<char *>(out.data()), type, len), want_code) << type;
    return out;
}

// One value of each type, its bytes by hand, and the cell it loads back as.
TEST_F(Stform, golden_bytes_of_each_scalar_type)
{
    struct Case {
        const char *what;
        rval_t cell;
        int type, len;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"char(5) 'ab'", text_cell("ab"), SQLCHAR, 5, {'a', 'b', ' ', ' ', ' '}},
        {"varchar(4) 'xyz'", text_cell("xyz", SQLVCHAR), SQLVCHAR, 4, {3, 'x', 'y', 'z', 0}},
        {"smallint -2", int_cell(-2, SQLSMINT), SQLSMINT, 0, {0xff, 0xfe}},
        {"integer 258", int_cell(258), SQLINT, 0, {0, 0, 1, 2}},
        {"serial 7", int_cell(7, SQLSERIAL), SQLSERIAL, 0, {0, 0, 0, 7}},
        {"date 1 (1900-01-01)", int_cell(1, SQLDATE), SQLDATE, 0, {0, 0, 0, 1}},
        {"float 1.5", dbl_cell(1.5), SQLFLOAT, 0, {0x3f, 0xf8, 0, 0, 0, 0, 0, 0}},
        {"smallfloat -2", dbl_cell(-2.0), SQLSMFLOAT, 0, {0xc0, 0, 0, 0}},
        {"decimal(5,2) 123.45", dec_cell("123.45"), SQLDECIMAL, 0x0502, {0xc2, 1, 23, 45}},
        {"money(6,2) -1", dec_cell("-1", SQLMONEY), SQLMONEY, 0x0602, {0x3e, 0x63, 0, 0}},
        {"bigint -1", int_cell(-1), SQLBIGINT, 0, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {"int8 -5", int_cell(-5), SQLINT8, 0, {0xff, 0xff, 0, 0, 0, 5, 0, 0, 0, 0}},
        /* 1999-12-31 23:59:59: base-100 digits 19 99 12 31 23 59 59, exponent 7 (0x80 | 71). */
        {"datetime year to second", text_cell("1999-12-31 23:59:59"), SQLDTIME, 0x0e0a,
         {0xc7, 19, 99, 12, 31, 23, 59, 59}},
        /* -5 03 as DAY(3) TO HOUR: digits 05 03 00, exponent 4; negative: the last non-zero
         * digit 100 - 3, the one before 99 - 5, the exponent byte 68 ^ 0x7f. */
        {"interval day(3) to hour -5 03", text_cell("-5 03"), SQLINTERVAL, 0x0546, {0x3b, 94, 97, 0}},
        /* The var-data form: flag, 32-bit length, bytes. */
        {"lvarchar 'abc'", text_cell("abc"), SQLLVARCHAR, 0, {0, 0, 0, 0, 3, 'a', 'b', 'c'}},
        {"boolean 't'", text_cell("t"), SQLBOOL, 0, {0, 0, 0, 0, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out = store(c.cell, c.type, c.len, static_cast<int>(c.bytes.size()));
        EXPECT_EQ(out, c.bytes);
        rval_t back{};
        EXPECT_EQ(rdataval(reinterpret_cast<const char *>(out.data()), c.type, c.len, &back), 0);
        EXPECT_EQ(back.indicator, 0);
        EXPECT_EQ(back.type, c.type);
        /* Written again, the loaded cell gives the same bytes. */
        EXPECT_EQ(store(back, c.type, c.len, static_cast<int>(c.bytes.size())), c.bytes);
    }
    // BYTE and TEXT: the 56-byte descriptor.
    rval_t blob{};
    blob.type = SQLTEXT;
    blob.value.blob.first = 0x01020304;
    blob.value.blob.last = 9;
    Bytes out = store(blob, SQLTEXT, 0, 56);
    EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 16), (Bytes{1, 2, 3, 4, 0, 0, 0, 9}));
    rval_t back{};
    EXPECT_EQ(rdataval(reinterpret_cast<const char *>(out.data()), SQLTEXT, 0, &back), 0);
    EXPECT_EQ(back.value.blob.first, 0x01020304);
    EXPECT_EQ(back.indicator, 0);
}

TEST_F(Stform, var_data_and_digit_forms_refuse_what_they_cannot_hold)
{
    Bytes out = store(null_cell(SQLDTIME), SQLDTIME | SQLNONULL, 0x0e0a, 8, -1225);
    out = store(null_cell(SQLBOOL), SQLBOOL, 0, 6);
    EXPECT_EQ(out[0], 1) << "the var-data NULL flag";
    rval_t back{};
    EXPECT_EQ(rdataval(reinterpret_cast<const char *>(out.data()), SQLBOOL, 0, &back), 0);
    EXPECT_EQ(back.indicator, -1);
    store(text_cell("true"), SQLBOOL, 0, 6, -1260);
    store(text_cell("1999-13-01 00:00:00"), SQLDTIME, 0x0e0a, 8, -1263);
    store(int_cell(5), SQLINTERVAL, 0x0546, 4, -1260);
    /* A DATE widens to a DATETIME at midnight. */
    out = store(int_cell(1, SQLDATE), SQLDTIME, 0x0e0a, 8);
    EXPECT_EQ(out, (Bytes{0xc7, 19, 0, 1, 1, 0, 0, 0})) << "1900-01-01 00:00:00";
    /* LVARCHAR of a number: its text. */
    out = store(int_cell(-42), SQLLVARCHAR, 0, 8);
    EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 3, '-', '4', '2'}));
    store(text_cell("abcdef"), SQLLVARCHAR, 4, 9);
    gen_setansidb(1);
    store(text_cell("abcdef"), SQLLVARCHAR, 4, 9, -1279);
    gen_setansidb(0);
}

TEST_F(Stform, null_forms_and_the_not_null_rule)
{
    struct Case {
        int type, len;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {SQLCHAR, 3, {0, ' ', ' '}},
        {SQLVCHAR, 3, {1, 0, 0, 0}},
        {SQLSMINT, 0, {0x80, 0}},
        {SQLINT, 0, {0x80, 0, 0, 0}},
        {SQLFLOAT, 0, Bytes(8, 0xff)},
        {SQLSMFLOAT, 0, Bytes(4, 0xff)},
        {SQLDECIMAL, 0x0502, {0, 0, 0, 0}},
        {SQLBIGINT, 0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {SQLINT8, 0, Bytes(10, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Bytes out = store(null_cell(c.type), c.type, c.len, static_cast<int>(c.bytes.size()));
        EXPECT_EQ(out, c.bytes);
        rval_t back{};
        rdataval(reinterpret_cast<const char *>(out.data()), c.type, c.len, &back);
        EXPECT_EQ(back.indicator, -1);
        /* NULL into a NOT NULL column. */
        rval_t n = null_cell(c.type);
        Bytes buf(c.bytes.size() + 1);
        EXPECT_EQ(rvaldata(&n, reinterpret_cast<char *>(buf.data()), c.type | SQLNONULL, c.len), -1225);
    }
    // A value that is the NULL of its column fails the rule after writing.
    rval_t empty = text_cell("");
    Bytes out = store(empty, SQLCHAR | SQLNONULL, 3, 3, -1225);
    EXPECT_EQ(out, (Bytes{' ', ' ', ' '}));
    // NUL padding when the cell asks for it.
    rval_t padded = text_cell("a");
    padded.value.str.text_flags = RVAL_PADNUL;
    EXPECT_EQ(store(padded, SQLCHAR, 3, 3), (Bytes{'a', 0, 0}));
    // The NULL VARCHAR form and a one-byte NUL value load alike.
    const char onenul[] = {1, 0};
    rval_t v{};
    rdataval(onenul, SQLVCHAR, 5, &v);
    EXPECT_EQ(v.indicator, -1);
}

TEST_F(Stform, cuts_ranges_and_coercions)
{
    // Over-long text: cut outside an ANSI database, refused inside one (trailing blanks
    // do not count).
    EXPECT_EQ(store(text_cell("abcdef"), SQLCHAR, 4, 4), (Bytes{'a', 'b', 'c', 'd'}));
    gen_setansidb(1);
    store(text_cell("abcdef"), SQLCHAR, 4, 4, -1279);
    EXPECT_EQ(store(text_cell("ab    "), SQLCHAR, 4, 4), (Bytes{'a', 'b', ' ', ' '}));
    store(text_cell("abcdef", SQLVCHAR), SQLVCHAR, 4, 5, -1279);
    gen_setansidb(0);
    // Numbers from text and text from numbers.
    EXPECT_EQ(store(text_cell(" 42 "), SQLINT, 0, 4), (Bytes{0, 0, 0, 42}));
    EXPECT_EQ(store(int_cell(-17), SQLCHAR, 5, 5), (Bytes{'-', '1', '7', ' ', ' '}));
    EXPECT_EQ(store(int_cell(12345), SQLCHAR, 3, 3, -1207), (Bytes{'*', '*', '*'}));
    store(text_cell("abc"), SQLINT, 0, 4, -1213);
    store(int_cell(40000), SQLSMINT, 0, 2, -1214);
    // Floats: range and finiteness.
    store(dbl_cell(1e39), SQLSMFLOAT, 0, 4, -1222);
    store(dbl_cell(NAN), SQLFLOAT, 0, 8, -1223);
    EXPECT_EQ(store(dbl_cell(0.0), SQLSMFLOAT, 0, 4), (Bytes{0, 0, 0, 0}));
    // Decimal precision: rounded to the scale, refused beyond the precision.
    EXPECT_EQ(store(dec_cell("123.456"), SQLDECIMAL, 0x0502, 4), (Bytes{0xc2, 1, 23, 46}));
    store(dec_cell("123.456"), SQLDECIMAL, 0x0402, 4, -1226);
    store(dec_cell("999.995"), SQLDECIMAL, 0x0502, 4, -1226);
    // BYTE and TEXT only meet their own kind.
    store(int_cell(1), SQLBYTES, 0, 56, -608);
    rval_t blob{};
    blob.type = SQLBYTES;
    store(blob, SQLINT, 0, 4, -608);
    // Types without a stored form.
    Bytes any(16);
    rval_t c = int_cell(1);
    EXPECT_EQ(rvaldata(&c, reinterpret_cast<char *>(any.data()), 9, 0), -1285);
    EXPECT_EQ(rdataval(reinterpret_cast<const char *>(any.data()), 23, 0, &c), -1285);
    // A loaded cell keeps its extended type id only when the type word says so.
    const char four[] = {0, 0, 0, 5};
    c.xtype_id = 77;
    rdataval(four, 0x800 | SQLINT, 0, &c);
    EXPECT_EQ(c.xtype_id, 77);
    rdataval(four, SQLINT, 0, &c);
    EXPECT_EQ(c.xtype_id, 0);
    EXPECT_EQ(c.value.ival, 5);
    EXPECT_EQ(c.prec, 0xa00);
}

TEST_F(Stform, coercions_by_table)
{
    struct Case {
        rval_t cell;
        int32_t as_long;
        int long_err;
        int as_int, int_err;
    };
    const std::vector<Case> cases = {
        {int_cell(INT32_MIN), INT32_MIN, -1215, INT16_MIN, -1215},
        {int_cell(40000), 40000, 0, 40000, -1214},
        {int_cell(32767), 32767, 0, 32767, 0},
        {null_cell(SQLINT), INT32_MIN, 0, INT16_MIN, 0},
        {text_cell("12.9"), 12, 0, 12, 0},
        {dec_cell("-2147483648"), INT32_MIN, -1215, INT16_MIN, -1215},
    };
    for (const Case &c : cases) {
        rval_t x = c.cell;
        EXPECT_EQ(tolong(&x), c.as_long);
        EXPECT_EQ(get_toerrno(), c.long_err);
        EXPECT_EQ(toint(&x), c.as_int);
        EXPECT_EQ(get_toerrno(), c.int_err);
    }
    rval_t blanks = text_cell("   ", SQLVCHAR);
    int16_t isnull = 0;
    todblnull(&blanks, &isnull);
    EXPECT_EQ(isnull, 1);
    uint8_t b = 9;
    rval_t t = text_cell("t");
    EXPECT_EQ(tocbool(&t, &b), 0);
    EXPECT_EQ(b, 1);
    rval_t word = text_cell("true");
    EXPECT_EQ(tocbool(&word, &b), -1260);
    rval_t day = int_cell(-693595, SQLDATE);
    todate(&day);
    EXPECT_EQ(get_toerrno(), -1210);
    day.value.ival = -693594;
    todate(&day);
    EXPECT_EQ(get_toerrno(), 0);
    dec_t d;
    deccvasc_net("999.995", 7, &d);
    EXPECT_EQ(chkprec(&d, 0x0502), -1);
    char field[8];
    rval_t five = int_cell(12345);
    EXPECT_EQ(rvalstr(&five, field, 8, 0), 0);
    EXPECT_EQ(std::string(field, 8), "   12345");
}

// Printing a cell never writes past the room it is given: width 0 writes the text and a
// NUL only when both fit.
TEST_F(Stform, cell_text_is_bounded_by_the_buffer)
{
    std::string long_text(200, 'x');
    rval_t text = text_cell(long_text.c_str());
    char big[256], small[81];
    memset(small, '#', sizeof small);
    EXPECT_EQ(rvalstr(&text, small, 0, 1), -1207) << "200 bytes do not fit the 81 of rvalstr";
    EXPECT_STREQ(small, "");
    EXPECT_EQ(rvalstr_n(&text, big, sizeof big, 0, 1), 0);
    EXPECT_EQ(strlen(big), 200u);
    EXPECT_EQ(rvalstr_n(&text, big, 200, 0, 1), -1207) << "no room for the NUL";
    rval_t five = int_cell(12345);
    char tiny[4];
    EXPECT_EQ(rvalstr_n(&five, tiny, sizeof tiny, 0, 1), -1207);
    EXPECT_EQ(rvalstr_n(&five, tiny, sizeof tiny, 8, 1), -1207) << "a width beyond the buffer";
    char six[6];
    EXPECT_EQ(rvalstr_n(&five, six, sizeof six, 0, 1), 0);
    EXPECT_STREQ(six, "12345");
}

// The 16-digit form prints FLOAT cells with every digit their DECIMAL form holds, and 15
// decimals in exponent form beyond the plain range; every other cell prints as rvalstr prints it.
TEST_F(Stform, sixteen_digit_float_text)
{
    rval_t null_float = dbl_cell(1.5);
    null_float.indicator = -1;
    rval_t small_float{};
    small_float.type = SQLSMFLOAT;
    small_float.value.fval = 0.25f;
    struct {
        rval_t cell;
        int width, left;
        const char *want; /* width bytes when width > 0 */
        int result;
    } cases[] = {
        {dbl_cell(2.5), 0, 0, "2.5", 0},
        {dbl_cell(1.0 / 3), 0, 0, "0.33333333333333331", 0}, /* the 17 digits of the DECIMAL form */
        {dbl_cell(1e200), 0, 0, "1.000000000000000e+200", 0},
        {dbl_cell(-2.5e-200), 0, 0, "-2.500000000000000e-200", 0},
        {dbl_cell(1.7976931348623157e308), 0, 0, "1.7976931348623157e+308", 0},
        {dbl_cell(2.5), 6, 0, "   2.5", 0},
        {dbl_cell(2.5), 6, 1, "2.5   ", 0},
        {dbl_cell(1.0 / 3), 5, 0, "*****", -1207},
        {null_float, 4, 0, "    ", 0},
        {int_cell(12345), 7, 0, "  12345", 0},
        {small_float, 0, 0, nullptr, 0}, /* as rvalstr */
    };
    for (auto &c : cases) {
        char got[96], plain[96];
        memset(got, '#', sizeof got);
        memset(plain, '#', sizeof plain);
        int r = rvalstr_16prec(&c.cell, got, c.width, c.left);
        EXPECT_EQ(r, c.result) << (c.want != nullptr ? c.want : "as rvalstr");
        std::string text = c.width > 0 ? std::string(got, static_cast<size_t>(c.width)) : std::string(got);
        if (c.want != nullptr) {
            EXPECT_EQ(text, c.want);
        } else {
            ASSERT_EQ(rvalstr(&c.cell, plain, c.width, c.left), r);
            EXPECT_EQ(text, std::string(plain));
        }
        if (c.width > 0) {
            EXPECT_EQ(got[c.width], '#') << "nothing past the width";
        }
    }
    /* The plain form keeps its six digits of exponent form. */
    rval_t big = dbl_cell(1e200);
    char plain[96];
    ASSERT_EQ(rvalstr(&big, plain, 0, 0), 0);
    EXPECT_STREQ(plain, "1.000000e+200");
}

} // namespace
