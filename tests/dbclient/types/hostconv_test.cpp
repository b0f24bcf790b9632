// Host variables into value cells and value cells into host variables: every host code
// both ways, NULL both ways, the indicator rules of character targets, the blank-string
// modes, range and precision checks, type checks, collections' ownership, tqz_var_t
// growth; printed stored values, the NULL collection cell and text read as a double.
#define QVD_SRC "tests/dbclient/types/hostconv_test"
#include "types/rval.h"

#include "base/tcb.h"
#include "cells.h"
#include "dbbase_fixture.h"
#include "types/coll.h"
#include "types/decimal.h"
#include "types/dtime.h"
#include "types/rtypes.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

/* The tests make realloc fail on demand (the link wraps it). */
extern "C" void *__real_realloc(void *p, size_t n);
// While this is set, every realloc that goes through the wrapper fails, so a test sets it just
// around the one call it means to break.
static bool fail_realloc = false;
// Returning nullptr without touching p matches a real failure: the old block stays allocated and
// its owner still has to free it.
extern "C" void *__wrap_realloc(void *p, size_t n) { return fail_realloc ? nullptr : __real_realloc(p, n); }

namespace {

using HostConv = DbBaseTest;

dec_t dec_of(const char *t)
{
    dec_t d{};
    EXPECT_EQ(deccvasc(t, static_cast<int>(strlen(t)), &d), 0) << t;
    return d;
}

// The precision word holds digits and scale, 0x0503 being 5 digits with 3 after the point, as in
// 12.345. It is not compared with the text, so a cell can claim any precision.
rval_t dec_cell(const char *t, int prec, int type = SQLDECIMAL)
{
    rval_t c{};
    c.type = static_cast<int16_t>(type);
    c.prec = static_cast<int16_t>(prec);
    c.value.dec = dec_of(t);
    return c;
}

std::string dec_text(const dec_t &d)
{
    // dectoasc fills the 40 characters and adds no NUL; the 41st byte, still zero, ends the
    // string. Trailing zeros of the fraction are kept, as the expected "-40.0" needs.
    char buf[41] = {};
    dectoasc(&d, buf, 40, -1);
    std::string s(buf);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

template <class T> T at(const std::vector<char> &b)
{
    T v;
    memcpy(&v, b.data(), sizeof v);
    return v;
}

// ---- host variables into cells -------------------------------------------------------

TEST_F(HostConv, each_host_code_read_into_a_cell)
{
    int16_t s16 = -5;
    int i = 7;
    long l = -9;
    // The same host code 103 gives two cell types: -9 fits 32 bits and becomes an INTEGER, while
    // 1L << 40 does not and becomes a BIGINT.
    long wide = 1L << 40;
    float f = 1.5f;
    double d = 2.25;
    int32_t day = 45000;
    dec_t dec = dec_of("12.345");
    dtime_t dt{};
    dt.qualifier = TU_DTENCODE(8, TU_YEAR, TU_DAY);
    ASSERT_EQ(rstrdtime("2024-02-29", &dt.value, dt.qualifier), 0);
    tqz_int8_t i8{12, 0, 1};
    int64_t i64 = -(1LL << 40);
    // The NUL inside the array separates the two ways to find a length: a given len counts from
    // the start, a len of 0 stops at the NUL.
    char chars[] = "abc\0zz";
    char fixed[] = "abcd";
    loc_t loc{};
    coll_t coll{};
    coll.cl_flags = 0x100;
    coll.cl_cardinality = 3;
    char udt[] = "\x01\x02\x03";
    char vdata[] = "lvar";
    // The members are flags, length, size and data, so this is a variable of 4 bytes in a buffer
    // of 4 that is not marked NULL.
    tqz_var_t var{0, 4, 4, vdata};
    uint8_t boolean = 1;

    struct Case {
        const char *what;
        void *var;
        // What len means depends on the code: a buffer size for 100, and a precision word for 107
        // and 111, which therefore turns up again as the cell's prec.
        int code, len;
        int type, prec;
    };
    const std::vector<Case> cases = {
        {"100 cut at len", chars, 100, 2, SQLCHAR, 0},
        {"101", &s16, 101, 2, SQLSMINT, 0x500},
        {"102", &i, 102, 4, SQLINT, 0xa00},
        {"103", &l, 103, 8, SQLINT, 0xa00},
        {"103 beyond 32 bits", &wide, 103, 8, SQLBIGINT, 0x1300},
        {"104", &f, 104, 4, SQLSMFLOAT, 0},
        {"105", &d, 105, 8, SQLFLOAT, 0},
        {"107", &dec, 107, 0x0503, SQLDECIMAL, 0x0503},
        {"108", fixed, 108, 4, SQLCHAR, 0},
        {"109", chars, 109, 0, SQLCHAR, 0},
        {"110", &day, 110, 4, SQLDATE, 0xa00},
        {"111", &dec, 111, 0x0a02, SQLMONEY, 0x0a02},
        {"112", &dt, 112, 0, SQLDTIME, dt.qualifier},
        {"113", &loc, 113, 0, SQLBYTES, 0},
        {"114", chars, 114, 10, SQLVCHAR, 0},
        {"115", &dt, 115, 0, SQLINTERVAL, dt.qualifier},
        {"116", fixed, 116, 4, CFILETYPE, 0},
        {"117", &i8, 117, 0, SQLINT8, 0x1300},
        {"118", &coll, 118, 0, SQLCOLLECTION, 0},
        {"119", chars, 119, 10, SQLLVARCHAR, 0},
        {"120", udt, 120, 3, SQLUDTFIXED, 0},
        {"121", &var, 121, 0, SQLUDTVAR, 0},
        {"122", &boolean, 122, 1, SQLBOOL, 0},
        {"123", &coll, 123, 0, SQLROW, 0},
        {"124", &var, 124, 0, SQLLVARCHAR, 0},
        {"119 of len 0 is a tqz_var_t", &var, 119, 0, SQLLVARCHAR, 0},
        {"125", &i64, 125, 8, SQLBIGINT, 0x1300},
        {"SQL code 1 is a 16-bit host integer", &s16, SQLSMINT, 0, SQLSMINT, 0x500},
        {"SQL code 0 is a char array", chars, SQLCHAR, 0, SQLCHAR, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        rval_t c;
        // The cell starts as garbage, so a member that rcvarval failed to write would not pass for
        // a valid 0. The indicator and xtype_id in particular must be set on every path.
        memset(&c, 0x5a, sizeof c);
        ASSERT_EQ(rcvarval(static_cast<char *>(k.var), k.code, k.len, &c, nullptr), 0);
        EXPECT_EQ(c.type, k.type);
        EXPECT_EQ(c.prec, static_cast<int16_t>(k.prec));
        EXPECT_EQ(c.indicator, 0);
        EXPECT_EQ(c.xtype_id, 0);
    }

    rval_t c;
    ASSERT_EQ(rcvarval(chars, 100, 2, &c, nullptr), 0);
    // The cell points into the host variable and holds no copy, so the variable must stay alive
    // and unchanged while the cell is in use.
    EXPECT_EQ(c.value.str.text, chars);
    EXPECT_EQ(c.value.str.length, 2);
    ASSERT_EQ(rcvarval(chars, 100, 0, &c, nullptr), 0);
    // With len 0 the text runs to its NUL and has 3 characters; with len 2 it was cut before the
    // NUL.
    EXPECT_EQ(c.value.str.length, 3);
    ASSERT_EQ(rcvarval(fixed, 108, 4, &c, nullptr), 0);
    EXPECT_EQ(c.value.str.length, 4);
    ASSERT_EQ(rcvarval(reinterpret_cast<char *>(&wide), 103, 8, &c, nullptr), 0);
    // The wide value is in i64. Code that reads ival for every cell made from a C long would lose
    // the upper half.
    EXPECT_EQ(c.value.i64, 1LL << 40);
    ASSERT_EQ(rcvarval(reinterpret_cast<char *>(&s16), 101, 2, &c, nullptr), 0);
    EXPECT_EQ(c.value.ival, -5);
    ASSERT_EQ(rcvarval(reinterpret_cast<char *>(&f), 104, 4, &c, nullptr), 0);
    EXPECT_EQ(c.value.fval, 1.5f);
    ASSERT_EQ(rcvarval(reinterpret_cast<char *>(&dec), 107, 0x0503, &c, nullptr), 0);
    EXPECT_EQ(dec_text(c.value.dec), "12.345");
    ASSERT_EQ(rcvarval(reinterpret_cast<char *>(&loc), 113, 0, &c, nullptr), 0);
    // For a locator the cell keeps a pointer to the caller's record. A collection record is held
    // in the cell itself, as the cardinality check below shows.
    EXPECT_EQ(c.value.loc, &loc);
    ASSERT_EQ(rcvarval(reinterpret_cast<char *>(&coll), 118, 0, &c, nullptr), 0);
    EXPECT_EQ(c.value.coll.cl_cardinality, 3);
    ASSERT_EQ(rcvarval(reinterpret_cast<char *>(&var), 124, 0, &c, nullptr), 0);
    EXPECT_EQ(c.value.str.text, vdata);
    EXPECT_EQ(c.value.str.length, 4);
    ASSERT_EQ(rcvarval(reinterpret_cast<char *>(&i8), 117, 0, &c, nullptr), 0);
    EXPECT_EQ(c.value.i8.low, 12u);
}

TEST_F(HostConv, reading_fails_on_bad_codes_null_variables_and_long_decimals)
{
    int i = 1;
    dec_t wide = dec_of("1");
    // Only the digit count is raised; 17 alone makes the record unacceptable, whatever its digits
    // are. The DATETIME case wraps this same value.
    wide.ndigits = 17;
    dtime_t dt{};
    dt.value = wide;
    struct Case {
        const char *what;
        void *var;
        int code;
    };
    const std::vector<Case> cases = {
        {"negative code", &i, -1},   {"between the code sets", &i, 99}, {"beyond the host codes", &i, 126},
        {"null variable", nullptr, 102}, {"dec_t of 17 digits", &wide, 107}, {"DATETIME of 17 digits", &dt, 112},
    };
    for (const Case &k : cases) {
        rval_t c;
        // The null variable fails here because no indicator is passed. With a negative indicator
        // the same call for code 102 succeeds and gives a NULL cell, as the next test shows.
        EXPECT_EQ(rcvarval(static_cast<char *>(k.var), k.code, 4, &c, nullptr), -1) << k.what;
    }
}

TEST_F(HostConv, null_host_variables_and_indicators)
{
    char empty[8] = "";
    int16_t ind0 = 0, indm = -1;
    rval_t c;

    // An empty CHAR without an indicator is NULL; an empty VARCHAR with indicator 0 is not.
    ASSERT_EQ(rcvarval(empty, 100, 8, &c, nullptr), 0);
    EXPECT_EQ(c.indicator, -1);
    EXPECT_EQ(c.value.str.text, empty);
    // For a NULL read from an empty CHAR the length is the 8 passed in, not the zero characters
    // before the NUL, and the pointer still leads to the buffer.
    EXPECT_EQ(c.value.str.length, 8);
    ASSERT_EQ(rcvarval(empty, 114, 8, &c, &ind0), 0);
    EXPECT_EQ(c.indicator, 0);
    EXPECT_EQ(c.value.str.length, 0);
    // With an indicator a CHAR still is NULL by its bytes.
    ASSERT_EQ(rcvarval(empty, 100, 8, &c, &ind0), 0);
    // An indicator of 0 does not protect a CHAR: an empty first byte makes it NULL, while a
    // VARCHAR in the same state is a valid empty string.
    EXPECT_EQ(c.indicator, -1);
    // A negative indicator makes any value NULL, a null variable included.
    int v = 5;
    ASSERT_EQ(rcvarval(reinterpret_cast<char *>(&v), 102, 4, &c, &indm), 0);
    EXPECT_EQ(c.indicator, -1);
    // The 5 is not carried over. The negative indicator decides, and the value is 0, which is also
    // why a null pointer passes in the next call.
    EXPECT_EQ(c.value.ival, 0);
    ASSERT_EQ(rcvarval(nullptr, 102, 4, &c, &indm), 0);
    EXPECT_EQ(c.indicator, -1);
    // The NULL forms of the host types.
    int16_t s = INT16_MIN;
    // INT16_MIN is the NULL form of the 16-bit host integer, so -32768 cannot be passed as a
    // value.
    ASSERT_EQ(rcvarval(reinterpret_cast<char *>(&s), 101, 2, &c, nullptr), 0);
    EXPECT_EQ(c.indicator, -1);
    loc_t loc{};
    loc.loc_indicator = -1;
    ASSERT_EQ(rcvarval(reinterpret_cast<char *>(&loc), 113, 0, &c, nullptr), 0);
    EXPECT_EQ(c.indicator, -1);
    EXPECT_EQ(c.type, SQLBYTES);
    // A NULL locator is marked twice, by the cell's indicator and by the lowest bit of the blob
    // flags.
    EXPECT_EQ(c.value.blob.flags & 1, 1);
    // A NULL tqz_var_t is NULL with indicator 0 too: code 124 has no varchar exemption.
    tqz_var_t tv{TQZ_VAR_ISNULL, 0, 0, nullptr};
    ASSERT_EQ(rcvarval(reinterpret_cast<char *>(&tv), 124, 0, &c, &ind0), 0);
    EXPECT_EQ(c.indicator, -1);

    // A NULL collection keeps the caller's record when it carries type information.
    int typeinfo = 0;
    coll_t coll{};
    coll.cl_flags = COLL_ISNULL;
    // The type information is what makes the record worth keeping: with it the cell takes over the
    // caller's record. Without it, in the step below, the cell's flags are 0, so not even the
    // caller's COLL_ISNULL is copied.
    coll.cl_typeinfo = &typeinfo;
    ASSERT_EQ(rcvarval(reinterpret_cast<char *>(&coll), 118, 0, &c, nullptr), 0);
    EXPECT_EQ(c.indicator, -1);
    EXPECT_EQ(c.value.coll.cl_typeinfo, &typeinfo);
    coll.cl_typeinfo = nullptr;
    ASSERT_EQ(rcvarval(reinterpret_cast<char *>(&coll), 118, 0, &c, nullptr), 0);
    EXPECT_EQ(c.value.coll.cl_flags, 0);
    // A negative indicator does not rescue a null variable for code 118, although it does for 102.
    EXPECT_EQ(rcvarval(nullptr, 118, 0, &c, &indm), -1);
}

// ---- cells into host variables ---------------------------------------------------------

// A host variable read into a cell and written back gives the same bytes.
TEST_F(HostConv, scalar_host_values_round_trip)
{
    // The smallest 16-bit value that is not the NULL form. The other integers also stay clear of
    // theirs, since a NULL would come back with indicator -1 and not 0.
    int16_t s16 = -32767;
    int i = 2147483647;
    long l = -2147483647;
    float f = -3.5f;
    double d = 1e300;
    // The lowest day number a date target takes; one less fails with -1210 in the next test.
    int32_t day = -693594;
    dec_t dec = dec_of("-98765.4321");
    tqz_int8_t i8;
    // The comparison below covers the whole record, padding included, so every byte has to start
    // out defined.
    memset(&i8, 0, sizeof i8);
    i8.low = 0x89abcdefu;
    i8.high = 0x1234567u;
    i8.sign = -1;
    int64_t i64 = INT64_MAX;
    uint8_t b = 1;
    struct Case {
        const char *what;
        void *var;
        int code, len;
        size_t size;
    };
    const std::vector<Case> cases = {
        {"101", &s16, 101, 2, sizeof s16}, {"102", &i, 102, 4, sizeof i},       {"103", &l, 103, 8, sizeof l},
        {"104", &f, 104, 4, sizeof f},     {"105", &d, 105, 8, sizeof d},       {"110", &day, 110, 4, sizeof day},
        {"107", &dec, 107, 0, sizeof dec}, {"111", &dec, 111, 22, sizeof dec},  {"117", &i8, 117, 0, sizeof i8},
        {"125", &i64, 125, 8, sizeof i64}, {"122", &b, 122, 1, sizeof b},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        rval_t c;
        ASSERT_EQ(rcvarval(static_cast<char *>(k.var), k.code, k.len, &c, nullptr), 0);
        // Zero-filled like the sources, so that bytes which carry no value do not spoil the byte
        // comparison.
        std::vector<char> out(k.size, 0);
        // 7 is neither success, NULL nor failure, so the check for 0 proves that the call wrote
        // the indicator.
        int16_t ind = 7;
        EXPECT_EQ(rvalcvar(&c, out.data(), k.code, k.len, &ind), 0);
        EXPECT_EQ(ind, 0);
        EXPECT_EQ(memcmp(out.data(), k.var, k.size), 0);
    }
}

TEST_F(HostConv, numeric_targets_convert_and_check_their_range)
{
    struct Case {
        const char *what;
        rval_t cell;
        int code;
        // A failing row gives the error code here, and its want is not looked at.
        int result;
        double want; /* the stored value, when result is 0 */
    };
    // 40000 exceeds the 16-bit maximum of 32767, and -77.9 loses its fraction toward zero. For a
    // float, 1e39 is above the largest value, about 3.4e38, and 1e-39 below the smallest normal
    // one, about 1.2e-38; both give -1222, while an exact 0 is accepted.
    const std::vector<Case> cases = {
        {"INTEGER into 16 bits", int_cell(32767), 101, 0, 32767},
        {"INTEGER 40000 into 16 bits", int_cell(40000), 101, -1214, 0},
        {"text into a C int", text_cell("123"), 102, 0, 123},
        {"bad text into a C int", text_cell("12x"), 102, -1213, 0},
        {"DECIMAL into a long", dec_cell("-77.9", 0x0301), 103, 0, -77},
        {"FLOAT into a double", dbl_cell(0.125), 105, 0, 0.125},
        {"INTEGER into a date", int_cell(10), 110, 0, 10},
        {"INTEGER before year 1 into a date", int_cell(-693595), 110, -1210, 0},
        {"SMALLINT into 64 bits", int_cell(-3, SQLSMINT), 125, 0, -3},
        {"FLOAT 2.5 into a float", dbl_cell(2.5), 104, 0, 2.5},
        {"FLOAT 0 into a float", dbl_cell(0), 104, 0, 0},
        {"FLOAT 1e39 into a float", dbl_cell(1e39), 104, -1222, 0},
        {"FLOAT -1e39 into a float", dbl_cell(-1e39), 104, -1222, 0},
        {"FLOAT 1e-39 into a float", dbl_cell(1e-39), 104, -1222, 0},
        {"largest float", dbl_cell(3.402823466e+38), 104, 0, static_cast<double>(3.402823466e+38f)},
        {"text into a float", text_cell("x"), 104, -1213, 0},
        {"BYTE into an int", int_cell(0, SQLBYTES), 102, -608, 0},
        {"BOOLEAN into an int", int_cell(0, SQLBOOL), 102, -1260, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        rval_t c = k.cell;
        char out[8];
        memset(out, 0x33, sizeof out);
        int16_t ind = 7;
        EXPECT_EQ(rvalcvar(&c, out, k.code, 8, &ind), k.result);
        // The error slot must match the return value on success too, so a call that succeeds has
        // to leave 0 there and not the code of the row before.
        EXPECT_EQ(get_toerrno(), k.result);
        // On failure the indicator becomes 1, which keeps an error apart from a NULL (-1) and a
        // complete value (0).
        EXPECT_EQ(ind, k.result != 0 ? 1 : 0);
        if (k.result != 0) {
            if (k.code == 104) { // nothing is stored after a failure
                EXPECT_EQ(static_cast<uint8_t>(out[0]), 0x33);
            }
            continue;
        }
        double got = 0;
        // Each branch copies just the width of its host type from the buffer, because the bytes
        // behind it still hold the 0x33 filler. A new target code needs a branch here, or got
        // stays 0.
        switch (k.code) {
        case 101: { int16_t v; memcpy(&v, out, 2); got = v; break; }
        case 102: case 110: { int32_t v; memcpy(&v, out, 4); got = v; break; }
        case 103: { long v; memcpy(&v, out, sizeof v); got = static_cast<double>(v); break; }
        case 104: { float v; memcpy(&v, out, 4); got = v; break; }
        case 105: memcpy(&got, out, 8); break;
        case 125: { int64_t v; memcpy(&v, out, 8); got = static_cast<double>(v); break; }
        }
        EXPECT_EQ(got, k.want);
    }
}

TEST_F(HostConv, null_cells_write_null_forms)
{
    rval_t c = int_cell(5);
    // The value 5 stays in the cell beside the indicator, so a target that showed 5 would mean the
    // indicator had been ignored.
    c.indicator = -1;
    int v = 0;
    int16_t ind = 0;
    EXPECT_EQ(rvalcvar(&c, reinterpret_cast<char *>(&v), 102, 4, &ind), 0);
    // INT32_MIN is the NULL form of a C int, so the variable tells NULL even to a program that
    // never looks at its indicator.
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_EQ(ind, -1);
    // Without an indicator the NULL form alone tells.
    char s[4] = "abc";
    EXPECT_EQ(rvalcvar(&c, s, 100, 4, nullptr), 0);
    // The NULL form of a character target is an empty string, which code 100 also reads back as
    // NULL.
    EXPECT_EQ(s[0], '\0');
    dec_t d = dec_of("1");
    EXPECT_EQ(rvalcvar(&c, reinterpret_cast<char *>(&d), 107, 0, nullptr), 0);
    // A sign of -1, which is neither positive (1) nor negative (0), marks a dec_t as NULL.
    EXPECT_EQ(d.sign, -1);

    // A NULL collection is copied owning nothing, and marked NULL.
    rval_t cc{};
    cc.type = SQLSET;
    cc.indicator = -1;
    // The two ownership bits must not reach the copy, or both the cell and the host variable would
    // claim the same data. The other bit is passed on, and COLL_ISNULL is added.
    cc.value.coll.cl_flags = COLL_OWNDATA | COLL_OWNTYPE | COLL_HASHOK;
    cc.value.coll.cl_cardinality = 2;
    coll_t out{};
    EXPECT_EQ(rvalcvar(&cc, reinterpret_cast<char *>(&out), 118, 0, &ind), 0);
    EXPECT_EQ(out.cl_flags, COLL_HASHOK | COLL_ISNULL);
    EXPECT_EQ(out.cl_cardinality, 2);
    EXPECT_EQ(ind, -1);
    // A NULL that is no collection: NULL written, -9602 only in the slot.
    coll_t out2{};
    EXPECT_EQ(rvalcvar(&c, reinterpret_cast<char *>(&out2), 123, 0, &ind), 0);
    // The call returns 0 all the same, so a caller who needs to know about the wrong type has to
    // read the error slot.
    EXPECT_EQ(get_toerrno(), -9602);
    EXPECT_EQ(out2.cl_flags, COLL_ISNULL);
    // Without a variable there is nothing to write, NULL or not.
    EXPECT_EQ(rvalcvar(&cc, nullptr, 118, 0, &ind), 0);
    EXPECT_EQ(ind, -1);
    rval_t one = int_cell(1);
    // Only a NULL cell may go without a variable. A real value has nowhere to go, so the call
    // fails and sets the indicator to 1.
    EXPECT_EQ(rvalcvar(&one, nullptr, 102, 4, &ind), -1260);
    EXPECT_EQ(ind, 1);
}

// A host variable typed by the SQL code of INTEGER or SERIAL holds the 4 bytes the SQL
// type's memory size gives: it is read, tested for NULL and written as those 4 bytes, and
// the bytes behind it (here guard bytes) are neither read nor touched.
TEST_F(HostConv, integer_and_serial_codes_take_a_4_byte_variable)
{
    // A byte pattern that none of the test values produces, so that a read or write beyond 4 bytes
    // changes a result.
    constexpr unsigned char GUARD = 0x5a;
    struct Case {
        int code;
        int32_t value;
        // INT32_MIN is the NULL form of these types, so those rows expect NULL at every step
        // although the bytes look like an ordinary number.
        bool null;
    };
    const Case cases[] = {
        {SQLINT, 7, false},     {SQLINT, -5, false},     {SQLINT, INT32_MIN, true},
        {SQLSERIAL, 7, false},  {SQLSERIAL, -5, false},  {SQLSERIAL, INT32_MIN, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "code " << k.code << " value " << k.value);
        // The size from the type table is what the rest of the test rests on; were it not 4, the
        // guard bytes would begin in the wrong place.
        ASSERT_EQ(rtypmsize(k.code, 0), 4);
        unsigned char var[8];
        memset(var, GUARD, sizeof var);
        memcpy(var, &k.value, 4);
        char *p = reinterpret_cast<char *>(var);

        // risnull has to decide on the 4 bytes alone. Taken together with the guard bytes
        // INT32_MIN would no longer look like the NULL form, and the NULL rows would fail.
        EXPECT_EQ(risnull(k.code, p), k.null ? 1 : 0);
        rval_t c;
        ASSERT_EQ(rcvarval(p, k.code, 4, &c, nullptr), 0);
        EXPECT_EQ(c.type, k.code);
        EXPECT_EQ(c.indicator, k.null ? -1 : 0);
        if (!k.null) {
            EXPECT_EQ(c.value.ival, k.value);
            EXPECT_EQ(c.prec, 0xa00);
        }

        // Written back over other bytes: the same 4 bytes, the guard kept.
        memset(var, 0x11, 4);
        int16_t ind = 7;
        EXPECT_EQ(rvalcvar_flag(&c, p, k.code, 4, &ind, 0), 0);
        EXPECT_EQ(ind, k.null ? -1 : 0);
        int32_t back;
        memcpy(&back, var, 4);
        // This holds for the NULL rows too: their cell writes the NULL form, which is the
        // INT32_MIN they started from.
        EXPECT_EQ(back, k.value);
        for (size_t i = 4; i < sizeof var; ++i)
            EXPECT_EQ(var[i], GUARD) << "byte " << i;

        // The NULL form alone: 4 bytes.
        memset(var, GUARD, sizeof var);
        EXPECT_EQ(rsetnull(k.code, p), 0);
        memcpy(&back, var, 4);
        EXPECT_EQ(back, INT32_MIN);
        // Setting NULL must stop after 4 bytes as well; an 8-byte NULL form would overwrite the
        // first guard byte.
        EXPECT_EQ(var[4], GUARD);
        EXPECT_EQ(risnull(k.code, p), 1);
    }
}

// ---- character targets ---------------------------------------------------------------

TEST_F(HostConv, character_targets_cut_pad_and_report_the_full_length)
{
    struct Case {
        const char *what;
        rval_t cell;
        int code, len;
        // The indicator is 0 when the whole text fits and the full length of the text when it was
        // cut. A failure gives 1.
        int result, ind;
        std::string want; /* the bytes written (for 108, exactly len of them) */
    };
    // Code 100 keeps one byte for the NUL, so "abc" in 3 bytes becomes "ab" with indicator 3, and
    // in 6 bytes it is padded to 5 characters. Code 108 has no NUL and fills exactly len bytes. A
    // number is never cut, as part of its digits would be a wrong value: 12345 in 4 bytes gives
    // three stars and -1207.
    const std::vector<Case> cases = {
        {"3 chars into 4", text_cell("abc"), 100, 4, 0, 0, "abc"},
        {"3 chars into 3", text_cell("abc"), 100, 3, 0, 3, "ab"},
        {"char array blank-padded", text_cell("abc"), 100, 6, 0, 0, "abc  "},
        {"length 1", text_cell("abc"), 100, 1, -1235, 0, ""},
        {"fixed buffer", text_cell("abc"), 108, 5, 0, 0, "abc  "},
        {"fixed buffer cut", text_cell("abc"), 108, 2, 0, 3, "ab"},
        {"string loses trailing blanks", text_cell("ab  "), 109, 8, 0, 0, "ab"},
        {"string keeps leading blanks", text_cell("  ab"), 109, 8, 0, 0, "  ab"},
        {"varchar keeps its own trailing blanks", text_cell("ab ", SQLVCHAR), 114, 8, 0, 0, "ab "},
        {"lvarchar cut after its bytes", text_cell("ab", SQLLVARCHAR), 119, 8, 0, 0, "ab"},
        {"number into a varchar stays padded", int_cell(42), 114, 6, 0, 0, "42   "},
        {"number into a char array", int_cell(42), 100, 4, 0, 0, "42 "},
        {"number too wide", int_cell(12345), 100, 4, -1207, 1, "***"},
        {"number into a string", int_cell(-7), 109, 10, 0, 0, "-7"},
        {"DECIMAL into a string", dec_cell("1.50", 0x0302), 109, 10, 0, 0, "1.50"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        rval_t c = k.cell;
        char out[16];
        // The filler shows how far the call wrote, and a missing NUL would let it run into the
        // compared string.
        memset(out, '#', sizeof out);
        int16_t ind = 99;
        EXPECT_EQ(rvalcvar(&c, out, k.code, k.len, &ind), k.result);
        EXPECT_EQ(get_toerrno(), k.result);
        if (k.result != -1235) {
            EXPECT_EQ(ind, k.ind);
        }
        if (k.code == 108) {
            EXPECT_EQ(std::string(out, static_cast<size_t>(k.len)), k.want);
            // The byte behind the fixed buffer must keep its filler, since code 108 writes no
            // terminator.
            EXPECT_EQ(out[k.len], '#');
        } else if (k.result != -1207) {
            EXPECT_EQ(std::string(out), k.want);
        } else {
            // Only the len - 1 stars are compared here, and nothing is claimed about the byte
            // after them.
            EXPECT_EQ(std::string(out, static_cast<size_t>(k.len - 1)), k.want);
        }
    }
    // A negative length writes nothing.
    rval_t c = text_cell("abc");
    char out[4] = "xyz";
    // Unlike a length of 1, which leaves an empty string, a negative length must not touch the
    // buffer at all.
    EXPECT_EQ(rvalcvar(&c, out, 100, -2, nullptr), -1235);
    EXPECT_STREQ(out, "xyz");
}

TEST_F(HostConv, a_date_into_a_varchar_is_cut_after_the_printed_date)
{
    rval_t c = int_cell(0, SQLDATE); // 1899-12-31
    char out[20];
    memset(out, '#', sizeof out);
    ASSERT_EQ(rvalcvar(&c, out, 114, 20, nullptr), 0);
    // The printed date has 10 characters and would be padded to 19 in this buffer of 20. For a
    // plain DATE into a VARCHAR the string ends right after the year.
    EXPECT_STREQ(out, "12/31/1899");
    // A DATE with a flag bit is no plain DATE: it stays padded.
    rval_t f = int_cell(0, SQLDATE | SQLNONULL);
    ASSERT_EQ(rvalcvar(&f, out, 114, 14, nullptr), 0);
    // With 14 bytes there is room for 13 characters, so 3 blanks follow the 10 of the date.
    EXPECT_STREQ(out, "12/31/1899   ");
}

TEST_F(HostConv, all_blank_strings_follow_the_blank_string_mode)
{
    struct Case {
        const char *text;
        // Mode 1 turns an empty or all-blank text into a single blank and mode 0 into an empty
        // string. With -1 the environment variable decides; the row with mode 0 and the variable
        // set shows that an explicit mode wins. 0x10000 behaves like 0 here.
        int mode;
        bool env;
        const char *want;
    };
    const std::vector<Case> cases = {
        {"   ", 1, false, " "}, {"   ", 0, false, ""},  {"", 1, false, " "},     {"", 0, false, ""},
        {"   ", -1, false, ""}, {"   ", -1, true, " "}, {"   ", 0, true, ""},   {"   ", 0x10000, false, ""},
        {"x  ", 1, false, "x"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string("'") + k.text + "' mode " + std::to_string(k.mode) + (k.env ? " env" : ""));
        if (k.env)
            setenv("BLANK_STRINGS_NOT_NULL", "1", 1);
        else
            unsetenv("BLANK_STRINGS_NOT_NULL");
        rval_t c = text_cell(k.text);
        char out[8];
        memset(out, '#', sizeof out);
        // The mode matters only for texts without any other character: "x  " in mode 1 simply
        // loses its trailing blanks.
        EXPECT_EQ(rvalcvar_flag(&c, out, 109, 8, nullptr, k.mode), 0);
        EXPECT_STREQ(out, k.want);
    }
    // The environment belongs to the process, so the variable is removed to keep it from changing
    // blank handling in later tests.
    unsetenv("BLANK_STRINGS_NOT_NULL");
}

TEST_F(HostConv, a_character_target_of_length_0_is_bounded_by_its_buffer)
{
    // 120 characters are more than the unsized call allows for, but fit with their NUL into the
    // 200 bytes given to the sized one.
    std::string longtext(120, 'q');
    rval_t c = text_cell(longtext.c_str());
    // The unsized form gives such a target the room of a printed value.
    std::vector<char> small(RVALSTR_TEXT_MAX + 1, '#');
    int16_t ind = 0;
    // A length of 0 states no size, so the call applies its own limit. It refuses the text rather
    // than cutting it and leaves an empty string, with the indicator telling how much room is
    // needed.
    EXPECT_EQ(rvalcvar(&c, small.data(), 100, 0, &ind), -1207);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(ind, 120); // the full length of the character value
    // The sized form takes the whole text when the buffer holds it and its NUL.
    std::vector<char> big(200, '#');
    EXPECT_EQ(rvalcvar_flag_n(&c, big.data(), 100, 0, 200, &ind, 0), 0);
    EXPECT_EQ(std::string(big.data()), longtext);
    EXPECT_EQ(ind, 0);
    // 120 bytes hold the characters but not the NUL, so this is one byte short and fails.
    EXPECT_EQ(rvalcvar_flag_n(&c, big.data(), 109, 0, 120, &ind, 0), -1207);
    // A length beyond the buffer's size is refused.
    EXPECT_EQ(rvalcvar_flag_n(&c, big.data(), 100, 150, 100, &ind, 0), -1235);
    rval_t s = text_cell("ab");
    char out[8];
    // Length 0 is valid for a string target; it is not treated like the negative length, which
    // gives -1235.
    EXPECT_EQ(rvalcvar(&s, out, 109, 0, nullptr), 0);
    EXPECT_STREQ(out, "ab");
}

// ---- decimals, datetimes, locators, file names ---------------------------------------

TEST_F(HostConv, decimal_targets_fit_precision_and_scale)
{
    struct Case {
        const char *what;
        rval_t cell;
        int code, len;
        int result;
        const char *want;
        // The cell's own value after the call, or null where it is not checked. It is needed
        // because fitting a value to the target rounds the cell itself.
        const char *cell_after;
    };
    const int d53 = 0x0503, d42 = 0x0402, d32 = 0x0302;
    // From 0x0503 to 0x0402 the value 12.345 is rounded to 12.35. For 0x0302 only one integer
    // digit is left, so the 12 fails with -1226, but the cell has been rounded by then. The rows
    // that convert, from MONEY, a flagged DECIMAL or an INTEGER, are not fitted to the precision:
    // 9.999 stays whole under 0x0302.
    const std::vector<Case> cases = {
        {"same precision: copied", dec_cell("12.345", d53), 107, d53, 0, "12.345", "12.345"},
        {"dec_t size: copied", dec_cell("12.345", d53), 107, 22, 0, "12.345", "12.345"},
        {"length 0: copied", dec_cell("12.345", d53), 107, 0, 0, "12.345", "12.345"},
        {"rounded in place", dec_cell("12.345", d53), 107, d42, 0, "12.35", "12.35"},
        {"too many integer digits", dec_cell("12.345", d53), 107, d32, -1226, nullptr, "12.35"},
        {"floating target", dec_cell("12.345", d53), 107, 0x03ff, 0, "12.3", "12.3"},
        {"MONEY into money", dec_cell("7.5", 0x0802, SQLMONEY), 111, 0x0501, 0, "7.5", "7.5"},
        {"MONEY into decimal converts", dec_cell("7.25", 0x0802, SQLMONEY), 107, d42, 0, "7.25", "7.25"},
        {"flagged DECIMAL converts", dec_cell("9.999", d53, SQLDECIMAL | SQLNONULL), 107, d32, 0, "9.999", "9.999"},
        {"INTEGER into decimal", int_cell(-40), 107, d32, 0, "-40.0", nullptr},
        {"text into money", text_cell("$1,234.50"), 111, 0, 0, "1234.5", nullptr},
        {"bad text into decimal", text_cell("abc"), 107, 0, -1213, nullptr, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        rval_t c = k.cell;
        // 555 appears in no expected result, so a target that was reported as written but was not
        // would be noticed.
        dec_t out = dec_of("555");
        int16_t ind = 9;
        EXPECT_EQ(rvalcvar(&c, reinterpret_cast<char *>(&out), k.code, k.len, &ind), k.result);
        EXPECT_EQ(ind, k.result != 0 ? 1 : 0);
        if (k.want != nullptr) {
            EXPECT_EQ(dec_text(out), k.want);
        }
        if (k.cell_after != nullptr) {
            EXPECT_EQ(dec_text(c.value.dec), k.cell_after);
        }
    }
}

TEST_F(HostConv, datetime_and_interval_targets_take_the_length_as_qualifier)
{
    rval_t c = text_cell("2024-02-29 13:45");
    dtime_t dt{};
    // 12 digits from year to minute: 4 for the year and 2 for each of the other four fields. The
    // word goes in as the length argument and must come back in the record.
    int16_t q = TU_DTENCODE(12, TU_YEAR, TU_MINUTE);
    ASSERT_EQ(rvalcvar(&c, reinterpret_cast<char *>(&dt), 112, q, nullptr), 0);
    EXPECT_EQ(dt.qualifier, q);
    char text[40];
    ASSERT_EQ(dttoasc(&dt, text), 0);
    EXPECT_STREQ(text, "2024-02-29 13:45");
    // The record read back into a cell and written to a shorter qualifier.
    rval_t back;
    ASSERT_EQ(rcvarval(reinterpret_cast<char *>(&dt), 112, 0, &back, nullptr), 0);
    dtime_t day{};
    // The target's qualifier ends at the day, so the time 13:45 is dropped without an error.
    ASSERT_EQ(rvalcvar(&back, reinterpret_cast<char *>(&day), 112, TU_DTENCODE(8, TU_YEAR, TU_DAY), nullptr), 0);
    ASSERT_EQ(dttoasc(&day, text), 0);
    EXPECT_STREQ(text, "2024-02-29");

    rval_t iv = text_cell("3 04:05");
    intrvl_t in{};
    // One digit for the days and two each for hours and minutes make 5, which is just enough for
    // "3 04:05".
    int16_t iq = TU_DTENCODE(5, TU_DAY, TU_MINUTE);
    ASSERT_EQ(rvalcvar(&iv, reinterpret_cast<char *>(&in), 115, iq, nullptr), 0);
    intrvl_t want{};
    want.qualifier = iq;
    // The expected value comes from the interval parser with the same qualifier, so both records
    // hold the same fields and deccmp can compare them.
    ASSERT_EQ(rstrinv("3 04:05", &want.value, iq), 0);
    EXPECT_EQ(in.qualifier, iq);
    EXPECT_EQ(deccmp(&in.value, &want.value), 0);
    // A DATE cannot become an INTERVAL.
    rval_t d = int_cell(1, SQLDATE);
    int16_t ind = 0;
    EXPECT_EQ(rvalcvar(&d, reinterpret_cast<char *>(&in), 115, iq, &ind), -1260);
    EXPECT_EQ(ind, 1);
}

TEST_F(HostConv, locator_and_file_name_targets_check_the_cell_type)
{
    loc_t src{};
    src.loc_size = 42;
    src.loc_type = SQLTEXT;
    struct Case {
        const char *what;
        int type;
        int result;
    };
    // The type word is compared with its flag bits, so a BYTE cell with SQLNONULL is refused here,
    // whereas collection targets accept a flagged SET.
    const std::vector<Case> cases = {
        {"TEXT", SQLTEXT, 0}, {"BYTE", SQLBYTES, 0}, {"flagged BYTE", SQLBYTES | SQLNONULL, -1269},
        {"INTEGER", SQLINT, -1269}, {"host code of a locator", CLOCATORTYPE, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        rval_t c{};
        c.type = static_cast<int16_t>(k.type);
        // The cell holds just a pointer to src. The target gets a copy of the record, which is how
        // loc_size 42 arrives in out; after a failure out keeps its zeros.
        c.value.loc = &src;
        loc_t out{};
        int16_t ind = 5;
        EXPECT_EQ(rvalcvar(&c, reinterpret_cast<char *>(&out), 113, 0, &ind), k.result);
        EXPECT_EQ(ind, k.result != 0 ? 1 : 0);
        EXPECT_EQ(out.loc_size, k.result == 0 ? 42 : 0);
    }

    struct FCase {
        const char *what;
        rval_t cell;
        int len;
        int result;
        const char *want;
    };
    rval_t fname{};
    // A cell made from a file-name host variable carries the host code as its type, and it is
    // accepted beside a plain CHAR.
    fname.type = CFILETYPE;
    fname.value.str.text = const_cast<char *>("/tmp/b");
    fname.value.str.length = 6;
    const std::vector<FCase> fcases = {
        {"text padded, no NUL", text_cell("/a"), 5, 0, "/a   "},
        {"file-name cell", fname, 7, 0, "/tmp/b "},
        {"too long", text_cell("/abcdef"), 5, -1235, "#####"},
        {"varchar is no CHAR", text_cell("/a", SQLVCHAR), 5, -1269, "#####"},
        {"number", int_cell(3), 5, -1269, "#####"},
    };
    for (const FCase &k : fcases) {
        SCOPED_TRACE(k.what);
        rval_t c = k.cell;
        char out[10];
        memset(out, '#', sizeof out);
        // A file name is padded with blanks to exactly len bytes without a NUL. One that is too
        // long is refused and not cut, since a shortened path would name another file; the buffer
        // then keeps its filler.
        EXPECT_EQ(rvalcvar(&c, out, 116, k.len, nullptr), k.result);
        EXPECT_EQ(std::string(out, static_cast<size_t>(k.len)), k.want);
        EXPECT_EQ(out[k.len], '#');
    }
}

// ---- collections, UDTs, tqz_var_t ------------------------------------------------------

TEST_F(HostConv, collection_targets_own_nothing_of_the_copy)
{
    struct Case {
        int type, code, result;
    };
    const std::vector<Case> cases = {
        {SQLSET, 118, 0}, {SQLMULTISET, 118, 0}, {SQLLIST, 118, 0}, {SQLROW, 123, 0}, {SQLCOLLECTION, 118, 0},
        {SQLSET | SQLNONULL, 118, 0}, {SQLINT, 118, -9602}, {SQLCHAR, 123, -9602},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.type);
        rval_t c{};
        c.type = static_cast<int16_t>(k.type);
        // The ownership bits stay with the cell and are missing in the copy, so one side alone is
        // responsible for the data. COLL_KEEP does not concern ownership and is passed on.
        c.value.coll.cl_flags = COLL_OWNDATA | COLL_OWNTYPE | COLL_KEEP;
        c.value.coll.cl_len = 64;
        coll_t out{};
        int16_t ind = 3;
        EXPECT_EQ(rvalcvar(&c, reinterpret_cast<char *>(&out), k.code, 0, &ind), k.result);
        EXPECT_EQ(ind, k.result != 0 ? 1 : 0);
        if (k.result == 0) {
            EXPECT_EQ(out.cl_flags, COLL_KEEP);
            EXPECT_EQ(out.cl_len, 64);
            EXPECT_EQ(c.value.coll.cl_flags, COLL_OWNDATA | COLL_OWNTYPE | COLL_KEEP); // the cell keeps its own
        }
    }
}

TEST_F(HostConv, fixed_udt_targets)
{
    char bytes[] = "\x01\x02\x03\x04\x05";
    struct Case {
        int type, length, len, result;
    };
    const std::vector<Case> cases = {
        {SQLUDTFIXED, 5, 8, 0}, {SQLUDTFIXED, 8, 8, 0}, {SQLUDTFIXED, 9, 8, -1821}, {SQLUDTVAR, 5, 8, -1260},
        {SQLCHAR, 5, 8, -1260},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + " " + std::to_string(k.length));
        // The source is longer than any length in the table, so the case of length 9 does not run
        // past the end of the memory.
        std::vector<char> src(16, 7);
        memcpy(src.data(), bytes, 5);
        rval_t c{};
        c.type = static_cast<int16_t>(k.type);
        c.value.str.text = src.data();
        // The cell's length against the target's len decides: 8 bytes fit into 8, while 9 give
        // -1821 and nothing is written.
        c.value.str.length = k.length;
        char out[10];
        memset(out, '#', sizeof out);
        EXPECT_EQ(rvalcvar(&c, out, 120, k.len, nullptr), k.result);
        if (k.result == 0) {
            EXPECT_EQ(memcmp(out, src.data(), static_cast<size_t>(k.length)), 0);
        }
        // The byte after the value must still be the filler: a fixed UDT gets neither padding nor
        // a terminator. After a failure even the first byte is untouched.
        EXPECT_EQ(out[k.result == 0 ? k.length : 0], '#');
    }
}

TEST_F(HostConv, variable_targets_grow_when_the_library_owns_them)
{
    struct Case {
        const char *what;
        int type, code;
        int16_t flags;
        int32_t size;
        bool fail;
        int result;
        int32_t length_after; /* -1: untouched */
    };
    // Code 124 stores a NUL behind the text, so "hello" needs 6 bytes, and length afterwards is 6
    // because it counts the NUL. Code 121 stores the 5 bytes alone. A buffer that is too small is
    // an error when the caller owns it and is enlarged when TQZ_VAR_ALLOC is set.
    const std::vector<Case> cases = {
        {"lvarchar into a large caller buffer", SQLLVARCHAR, 124, 0, 16, false, 0, 6},
        {"lvarchar needs its terminator", SQLLVARCHAR, 124, 0, 5, false, -1821, -1},
        {"udt needs no terminator", SQLUDTVAR, 121, 0, 5, false, 0, 5},
        {"fixed udt into 121", SQLUDTFIXED, 121, 0, 5, false, 0, 5},
        {"library buffer grown", SQLLVARCHAR, 124, TQZ_VAR_ALLOC, 2, false, 0, 6},
        {"growth fails", SQLLVARCHAR, 124, TQZ_VAR_ALLOC, 2, true, -837, 0},
        {"udt into 124", SQLUDTVAR, 124, 0, 16, false, -1260, -1},
        {"lvarchar into 121", SQLLVARCHAR, 121, 0, 16, false, -1260, -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        char text[] = "hello";
        rval_t c{};
        c.type = static_cast<int16_t>(k.type);
        c.value.str.text = text;
        c.value.str.length = 5;
        // The buffer comes from the heap because the growing cases pass it to realloc, which
        // accepts no other memory.
        char *buf = static_cast<char *>(calloc(1, static_cast<size_t>(k.size)));
        // The variable starts as NULL with length 1, so it shows whether a call filled it: success
        // clears the flag and sets the length, failure keeps the flag.
        tqz_var_t v{static_cast<int16_t>(k.flags | TQZ_VAR_ISNULL), 1, k.size, buf};
        fail_realloc = k.fail;
        int16_t ind = 4;
        EXPECT_EQ(rvalcvar(&c, reinterpret_cast<char *>(&v), k.code, 0, &ind), k.result);
        // Switched off at once, before the checks and later allocations can run into the failing
        // realloc.
        fail_realloc = false;
        EXPECT_EQ(ind, k.result != 0 ? 1 : 0);
        EXPECT_EQ(v.length, k.length_after == -1 ? 1 : k.length_after);
        if (k.result == 0) {
            EXPECT_EQ(memcmp(v.data, "hello", 5), 0);
            if (k.code == 124) {
                EXPECT_EQ(v.data[5], '\0');
            }
            EXPECT_EQ(v.flags & TQZ_VAR_ISNULL, 0);
            EXPECT_GE(v.size, v.length);
        } else {
            EXPECT_NE(v.flags & TQZ_VAR_ISNULL, 0);
        }
        // After a failed growth the record says length 0 and size 0, so nobody takes it for a
        // usable buffer of the old size.
        if (k.result == -837) {
            EXPECT_EQ(v.size, 0);
        }
        // The pointer is taken from the record and not from buf, because a successful growth may
        // have moved the block.
        free(v.data);
    }

    // A variable that already holds the cell's bytes, and an empty value, are left alone.
    char same[] = "abc";
    // A size of 1 would be too small for three bytes and a NUL. The call succeeds because source
    // and target are the same memory and nothing has to be copied, and the length stays 9.
    tqz_var_t v{TQZ_VAR_ISNULL, 9, 1, same};
    rval_t c{};
    c.type = SQLLVARCHAR;
    c.value.str.text = same;
    c.value.str.length = 3;
    EXPECT_EQ(rvalcvar(&c, reinterpret_cast<char *>(&v), 124, 0, nullptr), 0);
    EXPECT_EQ(v.length, 9);
    char other[] = "xyz";
    c.value.str.text = other;
    c.value.str.length = 0;
    EXPECT_EQ(rvalcvar(&c, reinterpret_cast<char *>(&v), 124, 0, nullptr), 0);
    // An empty value returns 0 but updates neither length nor the NULL flag, so the record still
    // describes what it held before.
    EXPECT_EQ(v.length, 9);
    EXPECT_EQ(v.flags, TQZ_VAR_ISNULL);
    // A caller-owned record without a buffer is too small, whatever its size says.
    tqz_var_t nobuf{0, 0, 100, nullptr};
    c.value.str.length = 3;
    // The stated size of 100 would be enough for 3 bytes and a NUL; the missing buffer is what
    // makes the call fail.
    EXPECT_EQ(rvalcvar(&c, reinterpret_cast<char *>(&nobuf), 124, 0, nullptr), -1821);
}

TEST_F(HostConv, boolean_and_unknown_targets)
{
    struct Case {
        rval_t cell;
        int result;
        uint8_t want;
    };
    // Only a one-letter text is accepted in these rows, in either case: "t" and "F" work, while
    // "true" and an INTEGER 1 give -1260.
    const std::vector<Case> cases = {
        {text_cell("t"), 0, 1}, {text_cell("F"), 0, 0}, {text_cell("true"), -1260, 0x77}, {int_cell(1), -1260, 0x77},
    };
    for (const Case &k : cases) {
        rval_t c = k.cell;
        // 0x77 is neither 0 nor 1, so it shows that a failing call left the variable alone.
        uint8_t b = 0x77;
        EXPECT_EQ(rvalcvar(&c, reinterpret_cast<char *>(&b), 122, 1, nullptr), k.result);
        EXPECT_EQ(b, k.want);
    }
    // 106 and codes outside the host set write nothing and succeed.
    rval_t c = int_cell(3);
    int v = 11;
    EXPECT_EQ(rvalcvar(&c, reinterpret_cast<char *>(&v), 106, 4, nullptr), 0);
    EXPECT_EQ(rvalcvar(&c, reinterpret_cast<char *>(&v), 200, 4, nullptr), 0);
    // A return of 0 does not prove that something was stored: both calls succeed, and the 11 is
    // still there.
    EXPECT_EQ(v, 11);
    // An SQL code names its host type: INTEGER is a C long.
    long l = 0;
    EXPECT_EQ(rvalcvar(&c, reinterpret_cast<char *>(&l), SQLINT, 4, nullptr), 0);
    EXPECT_EQ(l, 3);
}

// ---- printed stored values, NULL collections, text as double ---------------------------

TEST_F(HostConv, stored_values_print_as_their_cells)
{
    // Stored integers have their high byte first: 0x0001e240 is 65536 + 57920 = 123456, whatever
    // the byte order of the machine.
    const unsigned char integer[] = {0x00, 0x01, 0xe2, 0x40}; // 123456
    char buf[16];
    EXPECT_EQ(rdatastr(reinterpret_cast<const char *>(integer), SQLINT, 4, buf, 0, 0), 0);
    EXPECT_STREQ(buf, "123456");
    EXPECT_EQ(rdatastr(reinterpret_cast<const char *>(integer), SQLINT, 4, buf, 8, 0), 0);
    // With a width the number is set to the right and filled with blanks on the left. The width is
    // compared without relying on a NUL; a width of 0 above gives the bare digits as a string.
    EXPECT_EQ(std::string(buf, 8), "  123456");
    // Six digits do not fit into three places, so the field is filled with stars and the call
    // fails, as it does for a number that is too wide for a character target.
    EXPECT_EQ(rdatastr(reinterpret_cast<const char *>(integer), SQLINT, 4, buf, 3, 0), -1207);
    EXPECT_EQ(std::string(buf, 3), "***");
    // The stored NULL form of an INTEGER is the bit pattern of INT32_MIN, and it prints as blanks
    // and not as a number.
    const unsigned char null_int[] = {0x80, 0x00, 0x00, 0x00};
    EXPECT_EQ(rdatastr(reinterpret_cast<const char *>(null_int), SQLINT, 4, buf, 4, 0), 0);
    EXPECT_EQ(std::string(buf, 4), "    ");
    const char chars[] = "ab   ";
    EXPECT_EQ(rdatastr(chars, SQLCHAR, 5, buf, 0, 0), 0);
    // A stored CHAR keeps its trailing blanks, unlike a text written to a string host variable.
    EXPECT_STREQ(buf, "ab   ");
}

TEST_F(HostConv, null_collection_cells)
{
    rval_t c;
    // The garbage fill proves that nullcollval sets up the whole cell by itself and needs no
    // prepared one.
    memset(&c, 0x6b, sizeof c);
    EXPECT_EQ(nullcollval(&c, SQLLIST | SQLNONULL), &c);
    // The flag bit passed in with the type is gone from the cell, so it can be compared with the
    // plain type codes.
    EXPECT_EQ(c.type, SQLLIST);
    EXPECT_EQ(c.indicator, -1);
    EXPECT_EQ(c.xtype_id, 0);
    EXPECT_EQ(c.prec, 0);
    EXPECT_EQ(c.value.coll.cl_flags, COLL_ISNULL);
    EXPECT_EQ(c.value.coll.cl_data, nullptr);
}

TEST_F(HostConv, text_read_as_a_double)
{
    struct Case {
        const char *text;
        int err;
        double want;
    };
    const std::vector<Case> cases = {
        {"12.5", 0, 12.5}, {"  -3e2", 0, -300}, {"0", 0, 0}, {"12x", -1213, 0}, {"1e500", -1213, 0},
    };
    for (const Case &k : cases) {
        rval_t c = text_cell(k.text, SQLVCHAR);
        // A failed conversion returns 0, the same as the text "0". Only the error slot tells them
        // apart, so a caller has to read it after each call.
        EXPECT_EQ(atodub(&c), k.want) << k.text;
        EXPECT_EQ(get_toerrno(), k.err) << k.text;
    }
    // A blank text is the NULL decimal, which gives the NULL double.
    rval_t blank = text_cell("  ");
    double x = atodub(&blank);
    EXPECT_EQ(get_toerrno(), 0);
    // The NULL double is recognised through risnull and not by comparing it with a number, and the
    // error slot stays 0 because a blank text is no failure.
    EXPECT_EQ(risnull(CDOUBLETYPE, reinterpret_cast<const char *>(&x)), 1);
    // Only the cell's length counts: the text need not end there.
    rval_t c = text_cell("4.25999");
    // With length 4 only "4.25" belongs to the value; the digits after it are still in memory and
    // must not be read.
    c.value.str.length = 4;
    EXPECT_EQ(atodub(&c), 4.25);
}

} // namespace
