// The expression evaluator: result classes and precisions as the rule tables give them,
// comparison by class with NULLs, the three-valued AND, OR and NOT tables, truth values
// of every kind of cell, and arithmetic, unary minus and their failures.
#define QVD_SRC "tests/dbclient/types/expr_test"
#include "types/expr.h"

#include "base/tcb.h"
#include "types/decimal.h"
#include "types/dtime.h"
#include "types/int8.h"
#include "types/rdate.h"

#include "dbbase_fixture.h"

#include <float.h>
#include <string.h>

#include <string>

namespace {

using Expr = DbBaseTest;

// Each word packs a digit count in the high byte, the first field in the next nibble and the last
// field in the low nibble. Y2D, 0x0804, is 8 digits from field 0 to field 4, which fits the text
// 2024-05-06; H2S, 0x066a, is 6 digits from field 6 to field 10. A cell carries such a word in
// prec.
constexpr int Y2D = 0x0804, Y2S = 0x0e0a, H2S = 0x066a, D2S = 0x0c4a, M2D = 0x0424, Y2M = 0x0602, D2H = 0x0446;
// Low byte of a decimal precision word when the scale is not fixed. The high byte stays the digit
// count, so 0x2000 | FLOATING is 32 digits without a fixed scale.
constexpr int FLOATING = 0xff;

// Base of the other builders. The zero fill gives indicator 0, which is not NULL, and a zero
// value, so cell(SQLBIGINT) serves as a BIGINT 0 in the comparison cases.
rval_t cell(int type)
{
    rval_t c;
    memset(&c, 0, sizeof c);
    c.type = static_cast<int16_t>(type);
    return c;
}
// The type word is kept beside the negative indicator because the class of a result depends on the
// type even when the value is NULL. The precision stays 0 unless the test sets it.
rval_t null_of(int type)
{
    rval_t c = cell(type);
    c.indicator = -1;
    return c;
}
// Both integer widths use ival. The precision is picked by an exact match of the type word, so
// SQLSMINT | SQLNONULL gets 0xa00 (10 digits), not 0x500 (5 digits).
rval_t integer(int32_t v, int type = SQLINT)
{
    rval_t c = cell(type);
    c.value.ival = v;
    c.prec = type == SQLSMINT ? 0x500 : 0xa00;
    return c;
}
rval_t dbl(double v)
{
    rval_t c = cell(SQLFLOAT);
    c.value.dval = v;
    return c;
}
rval_t flt(float v)
{
    rval_t c = cell(SQLSMFLOAT);
    c.value.fval = v;
    return c;
}
// The cell borrows the pointer, so the text must outlive it. The length comes from strlen and
// excludes the NUL; a test that needs a NUL inside the length has to fill the cell by hand.
rval_t text(const char *s, int type = SQLCHAR)
{
    rval_t c = cell(type);
    c.value.str.text = const_cast<char *>(s);
    c.value.str.length = static_cast<int32_t>(strlen(s));
    return c;
}
// The precision word is taken as given and not compared with the text: "10" with 0x0802 is a value
// without a fraction in a cell of 8 digits and scale 2. A text that does not parse is reported,
// and the cell is returned all the same.
rval_t decimal(const char *s, int prec, int type = SQLDECIMAL)
{
    rval_t c = cell(type);
    EXPECT_EQ(deccvasc(s, static_cast<int>(strlen(s)), &c.value.dec), 0) << s;
    c.prec = static_cast<int16_t>(prec);
    return c;
}
// rmdyjul takes month, day, year in that order and gives a day number counted so that January 1,
// 1900 is day 1. The arithmetic tests rely on this: 1/10/1900 is 10.
rval_t date(int m, int d, int y)
{
    rval_t c = cell(SQLDATE);
    int16_t mdy[3] = {static_cast<int16_t>(m), static_cast<int16_t>(d), static_cast<int16_t>(y)};
    EXPECT_EQ(rmdyjul(mdy, &c.value.ival), 0);
    c.prec = 0xa00;
    return c;
}
// The qualifier is used twice, to parse the text and as the cell's precision. The two must agree,
// since the digits in the value mean nothing without the fields they belong to.
rval_t datetime(const char *s, int q)
{
    rval_t c = cell(SQLDTIME);
    c.prec = static_cast<int16_t>(q);
    EXPECT_EQ(rstrdtime(s, &c.value.dec, q), 0) << s;
    return c;
}
// The text has to match the fields of q. With 0x0366, three digits of field 6 alone, "26" is 26
// hours; with D2H "1 02" is one day and two hours.
rval_t interval(const char *s, int q)
{
    rval_t c = cell(SQLINTERVAL);
    c.prec = static_cast<int16_t>(q);
    EXPECT_EQ(rstrinv(s, &c.value.dec, q), 0) << s;
    return c;
}
std::string dec_text(const dec_t &d)
{
    char buf[64] = {};
    // dectoasc pads with blanks and adds no NUL. The zeroed buffer is longer than the 40
    // characters asked for, so the string built from it still ends.
    dectoasc(&d, buf, 40, -1);
    std::string s(buf);
    // For a buffer of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // result is an empty string.
    s = s.substr(0, s.find_last_not_of(' ') + 1);
    /* The shortest form: no trailing zeros of a fraction. */
    if (s.find('.') != std::string::npos) {
        // This must run only when there is a point, or 4000000000 would shrink to 4. A text such
        // as 3.00 becomes "3." here and loses the point in the next step.
        s = s.substr(0, s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
    }
    return s;
}
std::string dt_text(const rval_t &c)
{
    char buf[64] = {};
    // The flag bits are masked off before the type is tested. Whatever is not a DATETIME is
    // printed as an INTERVAL, so the caller must pass one of the two.
    if ((c.type & 0xff) == SQLDTIME)
        rdtimestr(&c.value.dec, c.prec, buf);
    else
        rinvstr(&c.value.dec, c.prec, buf);
    std::string s(buf);
    // Leading blanks go because an interval whose first field is wider than its value is padded on
    // the left. The s.size() branch gives an empty string, where substr with npos would throw.
    return s.substr(s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
}
/* -1 UNKNOWN, 0 FALSE, 1 TRUE. */
int truth(const rval_t &r)
{
    // A truth value is a SMALLINT cell. The indicator is tested before the value, since an UNKNOWN
    // also holds 0 in ival and would pass for FALSE.
    EXPECT_EQ(r.type, SQLSMINT);
    return r.indicator < 0 ? -1 : r.value.ival;
}

// dc is the decimal-calculation setting in force for the row, and cls the class extype must give.
// The class is not always the type of the result cell: DATE - DATE has class SQLDATE, yet exsub
// delivers an SQLINT.
struct ClassCase {
    int t1, t2, op, dc, cls;
};

TEST_F(Expr, result_classes_follow_the_rule_tables)
{
    // The class need not be the wider operand type: FLOAT with SMALLFLOAT compares as SMALLFLOAT,
    // and INTEGER with BIGINT as INTEGER. For EX_NEG the single operand's type is given twice.
    const ClassCase cases[] = {
        /* comparisons */
        {SQLCHAR, SQLVCHAR, EX_EQ, 0, SQLCHAR},        {SQLNCHAR, SQLNVCHAR, EX_EQ, 0, SQLNCHAR},
        {SQLNCHAR, SQLCHAR, EX_EQ, 0, SQLNCHAR},       {SQLNCHAR, SQLINT, EX_EQ, 0, SQLDECIMAL},
        {SQLFLOAT, SQLSMFLOAT, EX_EQ, 0, SQLSMFLOAT},  {SQLFLOAT, SQLINT, EX_EQ, 1, SQLFLOAT},
        {SQLDTIME, SQLCHAR, EX_EQ, 0, SQLDTIME},       {SQLMONEY, SQLINT, EX_EQ, 0, SQLMONEY},
        {SQLINT, SQLDECIMAL, EX_EQ, 0, SQLDECIMAL},    {SQLINT, SQLCHAR, EX_EQ, 0, SQLDECIMAL},
        {SQLINT, SQLBIGINT, EX_EQ, 0, SQLINT},         {SQLINT8, SQLBIGINT, EX_EQ, 0, SQLINT8},
        {SQLSMINT, SQLSMINT, EX_EQ, 0, SQLSMINT},      {SQLBIGINT, SQLSMINT, EX_EQ, 0, SQLBIGINT},
        {SQLINTERVAL, SQLINTERVAL, EX_EQ, 0, SQLINTERVAL}, {SQLDATE, SQLINT, EX_EQ, 0, SQLDATE},
        {SQLSERIAL, SQLINT8, EX_EQ, 0, SQLINT8},       {SQLBOOL, SQLBOOL, EX_EQ, 0, SQLSMINT},
        /* arithmetic */
        {SQLINT, SQLINT, EX_ADD, 0, SQLDECIMAL},       {SQLSMINT, SQLSMINT, EX_MUL, 0, SQLDECIMAL},
        {SQLMONEY, SQLMONEY, EX_DIV, 0, SQLDECIMAL},   {SQLMONEY, SQLINT, EX_MUL, 0, SQLMONEY},
        {SQLMONEY, SQLINT, EX_DIV, 0, SQLMONEY},       {SQLDATE, SQLDATE, EX_SUB, 0, SQLDATE},
        {SQLDATE, SQLINT, EX_ADD, 0, SQLDATE},         {SQLDTIME, SQLDTIME, EX_SUB, 0, SQLINTERVAL},
        {SQLDTIME, SQLDATE, EX_SUB, 0, SQLINTERVAL},   {SQLDTIME, SQLINTERVAL, EX_SUB, 0, SQLDTIME},
        {SQLDTIME, SQLINTERVAL, EX_ADD, 0, SQLDTIME},  {SQLDATE, SQLINTERVAL, EX_ADD, 0, SQLDTIME},
        {SQLINTERVAL, SQLINT, EX_MUL, 0, SQLINTERVAL}, {SQLFLOAT, SQLFLOAT, EX_ADD, 0, SQLFLOAT},
        {SQLFLOAT, SQLFLOAT, EX_ADD, 1, SQLDECIMAL},   {SQLSMFLOAT, SQLINT, EX_ADD, 0, SQLFLOAT},
        {SQLCHAR, SQLINT, EX_SUB, 0, SQLDECIMAL},
        /* unary minus */
        {SQLSMFLOAT, SQLSMFLOAT, EX_NEG, 0, SQLSMFLOAT}, {SQLFLOAT, SQLFLOAT, EX_NEG, 0, SQLFLOAT},
        {SQLSMFLOAT, SQLSMFLOAT, EX_NEG, 1, SQLFLOAT},   {SQLSMINT, SQLSMINT, EX_NEG, 0, SQLSMINT},
        {SQLINT, SQLINT, EX_NEG, 0, SQLINT},           {SQLINT8, SQLINT8, EX_NEG, 0, SQLINT8},
        {SQLBIGINT, SQLBIGINT, EX_NEG, 0, SQLBIGINT},  {SQLCHAR, SQLCHAR, EX_NEG, 0, SQLDECIMAL},
        {SQLDTIME, SQLDTIME, EX_NEG, 0, SQLDTIME},     {SQLDATE, SQLDATE, EX_NEG, 0, SQLDATE},
    };
    for (const ClassCase &c : cases) {
        // The switch is state shared by the whole evaluator, so it is set for each row and does
        // not depend on the row before.
        tqz_ex_decimal_calc(c.dc);
        EXPECT_EQ(extype(c.t1, c.t2, c.op), c.cls) << c.t1 << " " << c.t2 << " op " << c.op << " dc " << c.dc;
    }
    // The call returns the former setting. The last row leaves 0, so switching on returns 0 and
    // switching off returns 1; a last row with dc 1 would break the first check. The pair also
    // leaves the switch off.
    EXPECT_EQ(tqz_ex_decimal_calc(1), 0);
    EXPECT_EQ(tqz_ex_decimal_calc(0), 1);
    /* Kinds of type words with flag bits, and codes beyond the table. */
    EXPECT_EQ(getkind(SQLINT | SQLNONULL), 0x4);
    // SQLBOOL has kind 0, just as the out-of-range code 200 has, so a kind of 0 does not tell the
    // two apart.
    EXPECT_EQ(getkind(SQLBOOL), 0);
    EXPECT_EQ(getkind(200), 0);
}

// What p1, p2 and want mean depends on t1 and t2: digits and scale for numbers, a qualifier for
// DATETIME and INTERVAL.
struct PrecCase {
    int p1, p2, op, t1, t2, want;
};

TEST_F(Expr, result_precisions_follow_the_rule_tables)
{
    // Addition keeps the larger integer part and the larger scale and adds a carry digit: 0x0502 +
    // 0x0703 has max(3, 4) integer digits, scale 3 and one more, so 8 digits, 0x0803. The count
    // stops at 32, as in 0x2000 + 0x2000. Multiplying without scales adds the counts: 6 + 4 digits
    // give 0x0a00.
    const PrecCase cases[] = {
        {0x0502, 0x0703, EX_ADD, SQLDECIMAL, SQLDECIMAL, 0x0803},
        {0x0a02, 0x0401, EX_MUL, SQLDECIMAL, SQLDECIMAL, 0x1003},
        {0x1e0a, 0x0a05, EX_MUL, SQLDECIMAL, SQLDECIMAL, 0x2000 | FLOATING},
        {0x0600, 0x0400, EX_MUL, SQLDECIMAL, SQLDECIMAL, 0x0a00},
        {0x0200, 0x0200, EX_DIV, SQLDECIMAL, SQLDECIMAL, 0x1000 | FLOATING},
        {0x1400, 0x1400, EX_DIV, SQLDECIMAL, SQLDECIMAL, 0x2000 | FLOATING},
        {0x0a00, 0x0a00, EX_ADD, SQLINT, SQLINT, 0x0b00},
        {0x0a00, 0, EX_ADD, SQLINT, SQLFLOAT, 0x1100 | FLOATING},
        {0x0a00, 0, EX_MUL, SQLINT, SQLSMFLOAT, 0x1200 | FLOATING},
        {0x0400, 0x0200, EX_MUL, SQLINT, SQLINT, 0x0600},
        {0x0502, 0x0703, EX_EQ, SQLDECIMAL, SQLDECIMAL, 0x0502},
        {0x2000, 0x2000, EX_ADD, SQLDECIMAL, SQLDECIMAL, 0x2000},
        {0x200a, 0x0100, EX_ADD, SQLDECIMAL, SQLDECIMAL, 0x2000 | FLOATING},
        {Y2D, H2S, EX_EQ, SQLDTIME, SQLDTIME, Y2S},
        {Y2S, Y2S, EX_SUB, SQLDTIME, SQLDTIME, 0x0e4a},
        {H2S, H2S, EX_SUB, SQLDTIME, SQLDTIME, H2S},
        {0x0a00, H2S, EX_EQ, SQLDATE, SQLDTIME, 0x0e0a},
        {0x0a00, Y2S, EX_SUB, SQLDATE, SQLDTIME, 0x0844},
        {Y2S, 0x0a00, EX_SUB, SQLDTIME, SQLDATE, 0x0e4a},
        {0x0a00, D2S, EX_ADD, SQLDATE, SQLINTERVAL, Y2D},
        {0x0a00, 0x0a00, EX_SUB, SQLDATE, SQLDATE, 0x0b00},
        {Y2S, D2S, EX_ADD, SQLDTIME, SQLINTERVAL, Y2S},
        {D2S, Y2S, EX_ADD, SQLINTERVAL, SQLDTIME, Y2S},
        {0x0466, 0x0a4a, EX_LT, SQLINTERVAL, SQLINTERVAL, 0x0a4a},
        {0x0546, 0x0344, EX_LT, SQLINTERVAL, SQLINTERVAL, 0x0546},
        {Y2M, D2H, EX_EQ, SQLINTERVAL, SQLINTERVAL, 0x0a06},
        {D2H, 0x0a00, EX_MUL, SQLINTERVAL, SQLINT, 0x0b46},
        {0x05cd, 0x0a00, EX_MUL, SQLINTERVAL, SQLINT, 0x0cad},
        {D2H, 0x0a00, EX_DIV, SQLINTERVAL, SQLINT, D2H},
        {0x0a00, D2H, EX_MUL, SQLINT, SQLINTERVAL, D2H},
    };
    // The interval rows show that operand order matters. D2H has 2 day and 2 hour digits; times an
    // INTEGER the day field widens to 9 digits, so 9 + 2 = 11 and 0x0b46. With the INTEGER on the
    // left the word stays D2H.
    for (const PrecCase &c : cases)
        EXPECT_EQ(exprec(c.p1, c.p2, c.op, c.t1, c.t2), c.want)
            << std::hex << c.p1 << " " << c.p2 << " op " << std::dec << c.op << " " << c.t1 << "/" << c.t2;
}

// want is looked at only in rows whose code is 0; a failing row carries 0 there as filler.
struct CmpCase {
    const char *what;
    rval_t a, b;
    int op;
    int want; /* -1 UNKNOWN, 0, 1 */
    int code;
};

TEST_F(Expr, comparison_by_class_with_nulls)
{
    // In SMALLFLOAT class 0.1 and 0.1f round to the same float and are equal, while as two doubles
    // they differ. The tab case holds because the shorter text is padded with blanks, and a blank
    // sorts above a tab. One day and 2 hours equals 26 hours although the qualifiers differ.
    const CmpCase cases[] = {
        {"blank padding", text("abc"), text("abc   "), EX_EQ, 1, 0},
        {"padding below blank", text("abc"), text("abc\t"), EX_GT, 1, 0},
        {"varchar with char", text("abd", SQLVCHAR), text("abc"), EX_GT, 1, 0},
        {"float and blank text", dbl(1.0), text("   "), EX_EQ, -1, 0},
        {"float and empty text", dbl(1.0), text(""), EX_NE, -1, 0},
        {"int and char in decimal", integer(12), text("12.0"), EX_EQ, 1, 0},
        {"int and decimal", integer(3), decimal("2.5", 0x0201), EX_GT, 1, 0},
        {"float with smallfloat in single precision", dbl(0.1), flt(0.1f), EX_EQ, 1, 0},
        {"float with float in double precision", dbl(0.1), dbl(static_cast<float>(0.1)), EX_EQ, 0, 0},
        {"smallint", integer(-3, SQLSMINT), integer(4, SQLSMINT), EX_LE, 1, 0},
        {"bigint and int compare as int", integer(7), cell(SQLBIGINT), EX_GT, 1, 0},
        {"dates", date(2, 29, 2000), date(3, 1, 2000), EX_LT, 1, 0},
        {"datetimes of different qualifiers", datetime("2024-05-06", Y2D), datetime("2024-05-06 00:00:00", Y2S), EX_EQ, 1, 0},
        {"datetime and date", datetime("2024-05-06 10:00:00", Y2S), date(5, 6, 2024), EX_GT, 1, 0},
        {"intervals", interval("1 02", D2H), interval("26", 0x0366), EX_EQ, 1, 0},
        {"year-month with day-time", interval("1-02", Y2M), interval("1 02", D2H), EX_EQ, 0, EX_E_INCOMPAT},
        {"char not a number", integer(1), text("x"), EX_EQ, 0, -1213},
        {"null left", null_of(SQLINT), integer(1), EX_EQ, -1, 0},
        {"null right, !=", integer(1), null_of(SQLINT), EX_NE, -1, 0},
        {"two nulls", null_of(SQLCHAR), null_of(SQLCHAR), EX_EQ, -1, 0},
    };
    for (const CmpCase &c : cases) {
        // The operands are copied because excmp takes them by non-const pointer. The result starts
        // as an INTEGER 99, so a result that was never written fails the type check in truth().
        rval_t a = c.a, b = c.b, r = integer(99);
        int code = excmp(c.op, &a, &b, &r);
        EXPECT_EQ(code, c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(truth(r), c.want) << c.what;
        }
    }
    /* Every operator on one ordered pair. */
    const struct {
        // lt, eq and gt are the truth values expected when the left operand is smaller, equal and
        // greater.
        int op, lt, eq, gt;
    } ops[] = {{EX_EQ, 0, 1, 0}, {EX_NE, 1, 0, 1}, {EX_LE, 1, 1, 0}, {EX_LT, 1, 0, 0}, {EX_GE, 0, 1, 1}, {EX_GT, 0, 0, 1}};
    for (const auto &o : ops) {
        int got[3];
        // The left operand stays 1, so the right values 2, 1, 0 yield the less, equal and greater
        // case in the order got[] is checked.
        int32_t right[3] = {2, 1, 0};
        for (int i = 0; i < 3; ++i) {
            rval_t a = integer(1), b = integer(right[i]), r;
            ASSERT_EQ(excmp(o.op, &a, &b, &r), 0);
            got[i] = truth(r);
            // A NULL on the left must give UNKNOWN for every operator, EX_NE included, whatever
            // the right value is.
            rval_t na = null_of(SQLINT);
            ASSERT_EQ(excmp(o.op, &na, &b, &r), 0);
            EXPECT_EQ(truth(r), -1) << o.op;
        }
        EXPECT_EQ(got[0], o.lt) << o.op;
        EXPECT_EQ(got[1], o.eq) << o.op;
        EXPECT_EQ(got[2], o.gt) << o.op;
    }
    /* The result may be an operand. */
    rval_t a = integer(5), b = integer(5);
    // The left operand is overwritten by the truth value: an INTEGER 5 becomes a SMALLINT 1. excmp
    // therefore has to be done with both operands before it writes the result.
    ASSERT_EQ(excmp(EX_EQ, &a, &b, &a), 0);
    EXPECT_EQ(truth(a), 1);
}

TEST_F(Expr, and_or_not_follow_the_three_valued_tables)
{
    const int T = 1, F = 0, U = -1;
    const int values[3] = {T, F, U};
    // The row is the left operand and the column the right one, both in the order T, F, U. One F
    // settles an AND even beside U, and one T settles an OR; otherwise a U makes the result U.
    const int and_table[3][3] = {{T, F, U}, {F, F, F}, {U, F, U}};
    const int or_table[3][3] = {{T, T, T}, {T, F, U}, {T, U, U}};
    auto make = [](int v) { return v == -1 ? null_of(SQLSMINT) : integer(v, SQLSMINT); };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            rval_t a = make(values[i]), b = make(values[j]), r;
            exand(&a, &b, &r);
            EXPECT_EQ(truth(r), and_table[i][j]) << i << " AND " << j;
            // The value of an UNKNOWN must be 0 and not a leftover, because r is not initialised
            // before the first call.
            EXPECT_EQ(r.value.ival, and_table[i][j] == T ? 1 : 0);
            // Both operands are rebuilt, since exand may convert its operands in place.
            a = make(values[i]);
            b = make(values[j]);
            exor(&a, &b, &r);
            EXPECT_EQ(truth(r), or_table[i][j]) << i << " OR " << j;
        }
    rval_t a = make(T), r;
    EXPECT_EQ(exnot(&a, &r), 0);
    EXPECT_EQ(truth(r), F);
    a = make(F);
    EXPECT_EQ(exnot(&a, &r), 1);
    EXPECT_EQ(truth(r), T);
    a = make(U);
    // The return value is no truth value by itself: NOT UNKNOWN returns 1 just as NOT FALSE does.
    // Only the cell tells them apart.
    EXPECT_EQ(exnot(&a, &r), 1);
    EXPECT_EQ(truth(r), U);
    /* Operands of other types become truth values in place. */
    rval_t i = integer(7), d = decimal("0", 0x0500);
    // The 7 is reduced to 1 in the caller's own cell and the DECIMAL becomes a SMALLINT too, so a
    // caller who still needs the old values must pass copies.
    exand(&i, &d, &r);
    EXPECT_EQ(truth(r), F);
    EXPECT_EQ(i.type, SQLSMINT);
    EXPECT_EQ(i.value.ival, 1);
    EXPECT_EQ(d.type, SQLSMINT);
    /* IS NULL, IS NOT NULL, any other code the fallback. */
    rval_t n = null_of(SQLCHAR), v = integer(0);
    exnull(&n, &r, EX_ISNULL, 0);
    EXPECT_EQ(truth(r), T);
    exnull(&v, &r, EX_ISNULL, 0);
    EXPECT_EQ(truth(r), F);
    exnull(&v, &r, EX_NOTNULL, 0);
    EXPECT_EQ(truth(r), T);
    // Code 99 is no known test, so the fallback 5 decides. It comes back as 1, not as 5.
    exnull(&n, &r, 99, 5);
    EXPECT_EQ(truth(r), T);
    // Only the low byte counts here, so 0x101 equals 1. The result of boolean_compare is not
    // limited to -1, 0 and 1, as the last check shows.
    EXPECT_EQ(boolean_equal(0x101, 1), 1);
    EXPECT_EQ(boolean_notequal(1, 0), 1);
    EXPECT_EQ(boolean_compare(0xff, 1), -2);
}

TEST_F(Expr, truth_values_of_every_kind_of_cell)
{
    tqz_int8_t eight;
    tqz_int8cvint(-3, &eight);
    rval_t i8 = cell(SQLINT8);
    i8.value.i8 = eight;
    rval_t i8zero = cell(SQLINT8);
    i8zero.value.i8 = tqz_int8_zero;
    rval_t big = cell(SQLBIGINT);
    // The low 32 bits of 1 << 40 are all zero, so a truth test that cut the value to 32 bits would
    // call it FALSE.
    big.value.i64 = int64_t{1} << 40;
    char one[] = {1, 0, 0, 0}, zero[] = {0, 0, 0, 0};
    rval_t boolean_udt = cell(SQLUDTFIXED);
    // The bytes decide only under this xtype_id. other_udt points at the same zero bytes as
    // false_udt but has id 9, and it counts as TRUE.
    boolean_udt.xtype_id = 5;
    boolean_udt.value.str.text = one;
    boolean_udt.value.str.length = 1;
    rval_t false_udt = boolean_udt;
    false_udt.value.str.text = zero;
    false_udt.value.str.length = 4;
    rval_t other_udt = false_udt;
    other_udt.xtype_id = 9;
    // For text, the rows made up of zeros alone, "0" and "000", are FALSE. Text that is no number,
    // and even the empty string, is TRUE here and raises no error.
    const struct {
        const char *what;
        rval_t c;
        int want;
    } cases[] = {
        {"'12'", text("12"), 1},           {"'0'", text("0"), 0},           {"'abc'", text("abc"), 1},
        {"'-1'", text("-1"), 1},           {"''", text(""), 1},             {"'007' varchar", text("007", SQLVCHAR), 1},
        {"'000' nchar", text("000", SQLNCHAR), 0},
        {"float 0.5", dbl(0.5), 1},        {"float 0", dbl(0.0), 0},        {"smallfloat 0", flt(0.0f), 0},
        {"decimal 0.00", decimal("0.00", 0x0502), 0}, {"decimal -1", decimal("-1", 0x0500), 1},
        {"money 3", decimal("3", 0x0502, SQLMONEY), 1},
        {"datetime", datetime("2024-01-01", Y2D), 1},
        {"int8 -3", i8, 1},                {"int8 0", i8zero, 0},           {"bigint", big, 1},
        {"boolean udt", boolean_udt, 1},   {"false boolean udt", false_udt, 0}, {"other udt", other_udt, 1},
        {"smallint with a flag", integer(0, SQLSMINT | SQLNONULL), 0},
    };
    for (const auto &c : cases) {
        // cvtosmint rewrites type and value in place, hence the copy. The indicator is noted first
        // because the conversion must leave it as it was.
        rval_t x = c.c;
        int16_t ind = x.indicator;
        cvtosmint(&x);
        EXPECT_EQ(x.type, SQLSMINT) << c.what;
        EXPECT_EQ(x.indicator, ind) << c.what;
        EXPECT_EQ(x.value.ival, c.want) << c.what;
    }
}

TEST_F(Expr, arithmetic_result_types_values_and_precisions)
{
    rval_t a, b, r;
    /* INTEGER + INTEGER in DECIMAL, (10,0) + (10,0) -> (11,0). */
    a = integer(2000000000);
    b = integer(2000000000);
    // The sum is beyond 2147483647 and would overflow an INTEGER result; computed as DECIMAL it is
    // exact.
    ASSERT_EQ(exadd(&a, &b, &r), 0);
    EXPECT_EQ(r.type, SQLDECIMAL);
    EXPECT_EQ(r.prec, 0x0b00);
    EXPECT_EQ(dec_text(r.value.dec), "4000000000");
    /* MONEY / MONEY is DECIMAL, MONEY * INTEGER MONEY. */
    a = decimal("10", 0x0802, SQLMONEY);
    b = decimal("4", 0x0802, SQLMONEY);
    ASSERT_EQ(exdiv(&a, &b, &r), 0);
    EXPECT_EQ(r.type, SQLDECIMAL);
    EXPECT_EQ(dec_text(r.value.dec), "2.5");
    a = decimal("1.25", 0x0802, SQLMONEY);
    b = integer(3);
    ASSERT_EQ(exmul(&a, &b, &r), 0);
    EXPECT_EQ(r.type, SQLMONEY);
    EXPECT_EQ(dec_text(r.value.dec), "3.75");
    /* DECIMAL by zero: NULL and the DECIMAL code. */
    a = decimal("1", 0x0500);
    b = decimal("0", 0x0500);
    // The code for a zero divisor depends on the class: DECE_ZERODIV here, EX_E_ZERODIV for DATE
    // and FLOAT below. The result is NULL in each of these cases.
    EXPECT_EQ(exdiv(&a, &b, &r), DECE_ZERODIV);
    EXPECT_EQ(r.indicator, -1);
    /* DATE - DATE days, DATE + INTEGER a DATE, DATE / 0 NULL. */
    a = date(3, 1, 2000);
    b = date(2, 1, 2000);
    ASSERT_EQ(exsub(&a, &b, &r), 0);
    EXPECT_EQ(r.type, SQLINT);
    // 2000 is a leap year, so February 1 to March 1 is 29 days. The result cell is an INTEGER
    // although the class of DATE - DATE is SQLDATE.
    EXPECT_EQ(r.value.ival, 29);
    a = date(2, 28, 2001);
    b = integer(1);
    ASSERT_EQ(exadd(&a, &b, &r), 0);
    EXPECT_EQ(r.type, SQLDATE);
    // 2001 is no leap year, so the day after February 28 is March 1.
    EXPECT_EQ(r.value.ival, date(3, 1, 2001).value.ival);
    b = integer(0);
    EXPECT_EQ(exdiv(&a, &b, &r), EX_E_ZERODIV);
    EXPECT_EQ(r.indicator, -1);
    EXPECT_EQ(r.type, SQLINT);
    a = integer(100);
    b = date(1, 10, 1900); /* day 10 */
    // An INTEGER minus a DATE works on the day number, 100 - 10 = 90, and the result is a DATE.
    ASSERT_EQ(exsub(&a, &b, &r), 0);
    EXPECT_EQ(r.type, SQLDATE);
    EXPECT_EQ(r.value.ival, 90);
    /* FLOAT: division by zero, range. */
    a = dbl(1.0);
    b = dbl(0.0);
    EXPECT_EQ(exdiv(&a, &b, &r), EX_E_ZERODIV);
    EXPECT_EQ(r.indicator, -1);
    a = dbl(DBL_MAX);
    b = dbl(DBL_MAX);
    // The result is preset to an INTEGER so that the check below can see it untouched. A range
    // error thus differs from a division by zero, which makes the result NULL.
    r = integer(1);
    EXPECT_EQ(exadd(&a, &b, &r), EX_E_FLOATRANGE);
    EXPECT_EQ(r.type, SQLINT); /* type, null and precision are not written */
    a = dbl(1.5);
    b = flt(2.0f);
    ASSERT_EQ(exmul(&a, &b, &r), 0);
    EXPECT_EQ(r.type, SQLFLOAT);
    // 1.5, 2.0 and 3.0 are exact in binary, so the SMALLFLOAT operand widens without loss and
    // plain equality is enough.
    EXPECT_EQ(r.value.dval, 3.0);
    /* With the decimal-calculation switch FLOAT + FLOAT is DECIMAL. */
    tqz_ex_decimal_calc(1);
    a = dbl(0.1);
    b = dbl(0.2);
    ASSERT_EQ(exadd(&a, &b, &r), 0);
    EXPECT_EQ(r.type, SQLDECIMAL);
    // The 17 characters are "0." and 15 digits. What follows comes from the binary rounding of 0.1
    // and 0.2 and is left out of the comparison.
    EXPECT_EQ(dec_text(r.value.dec).substr(0, 17), "0.300000000000000"); /* the doubles' own digits */
    // The setting outlasts the call, so it goes back to 0 before the steps that expect the usual
    // classes.
    tqz_ex_decimal_calc(0);
    /* A NULL operand: type and precision of the class, no error. */
    a = null_of(SQLINT);
    b = decimal("1.5", 0x0201);
    ASSERT_EQ(exmul(&a, &b, &r), 0);
    EXPECT_EQ(r.indicator, -1);
    EXPECT_EQ(r.type, SQLDECIMAL);
    /* The result may be an operand. */
    a = decimal("1.5", 0x0201);
    b = decimal("2.25", 0x0302);
    // The first operand came with scale 1, yet 3.75 needs two places, so the sum is not cut to the
    // precision its target had.
    ASSERT_EQ(exadd(&a, &b, &a), 0);
    EXPECT_EQ(dec_text(a.value.dec), "3.75");
}

TEST_F(Expr, datetime_and_interval_arithmetic)
{
    rval_t a, b, r;
    a = datetime("2024-03-01 12:00:00", Y2S);
    b = datetime("2024-02-28 06:30:00", Y2S);
    ASSERT_EQ(exsub(&a, &b, &r), 0);
    EXPECT_EQ(r.type, SQLINTERVAL);
    // The qualifier runs from day to second with 14 digits, 8 of them for days. The padding this
    // puts before the 2 is what dt_text strips.
    EXPECT_EQ(r.prec, 0x0e4a);
    EXPECT_EQ(dt_text(r), "2 05:30:00");
    a = datetime("2024-03-01 12:00:00", Y2S);
    b = interval("1 12:00:00", 0x084a);
    ASSERT_EQ(exsub(&a, &b, &r), 0);
    EXPECT_EQ(r.type, SQLDTIME);
    // Going back 1 day and 12 hours from noon on March 1 ends at midnight on February 29, as 2024
    // is a leap year.
    EXPECT_EQ(dt_text(r), "2024-02-29 00:00:00");
    a = interval("0 06:00:00", 0x084a);
    b = datetime("2024-12-31 20:00:00", Y2S);
    // The INTERVAL may stand on the left of an addition; the result still is a DATETIME, and the 6
    // hours carry from 20:00 into the next year.
    ASSERT_EQ(exadd(&a, &b, &r), 0);
    EXPECT_EQ(dt_text(r), "2025-01-01 02:00:00");
    a = date(1, 31, 2024);
    b = interval("1", 0x0244);
    ASSERT_EQ(exadd(&a, &b, &r), 0);
    // The DATE counts as a DATETIME from year to day, so the result is printed without a time and
    // its type is no longer DATE.
    EXPECT_EQ(r.type, SQLDTIME);
    EXPECT_EQ(dt_text(r), "2024-02-01");
    /* DATETIME - DATE: an INTERVAL from YEAR TO DAY. */
    a = datetime("2024-03-01 06:00:00", Y2S);
    b = date(2, 29, 2024);
    ASSERT_EQ(exsub(&a, &b, &r), 0);
    EXPECT_EQ(r.type, SQLINTERVAL);
    // The DATE stands for midnight of its day: February 29 00:00 to March 1 06:00 is one day and 6
    // hours.
    EXPECT_EQ(dt_text(r), "1 06:00:00");
    /* INTERVAL + INTERVAL, * and / by numbers. */
    a = interval("1 20", D2H);
    b = interval("0 05", D2H);
    ASSERT_EQ(exadd(&a, &b, &r), 0);
    // 20 + 5 hours are 25, so one day is carried and 1 hour is left.
    EXPECT_EQ(dt_text(r), "2 01");
    a = interval("1 20", D2H);
    b = integer(3);
    ASSERT_EQ(exmul(&a, &b, &r), 0);
    EXPECT_EQ(r.prec, 0x0b46);
    // One day and 20 hours are 44 hours; three times that is 132 hours, or 5 days and 12 hours.
    EXPECT_EQ(dt_text(r), "5 12");
    ASSERT_EQ(exmul(&b, &a, &r), 0);
    // The precision rule is not symmetric: with the INTEGER first the qualifier keeps its two day
    // digits and is not widened to 0x0b46.
    EXPECT_EQ(r.prec, D2H);
    a = interval("1 20", D2H);
    b = integer(0);
    EXPECT_EQ(exdiv(&a, &b, &r), DECE_ZERODIV);
    EXPECT_EQ(r.indicator, -1);
    /* DATETIME * anything and unary minus of a DATETIME. */
    a = datetime("2024-03-01 06:00:00", Y2S);
    b = integer(2);
    // The two failures leave the result in different states: the product becomes NULL, while unary
    // minus leaves the preset 5 alone. A caller has to look at the code before using the result.
    EXPECT_EQ(exmul(&a, &b, &r), EX_E_NOCONV);
    EXPECT_EQ(r.indicator, -1);
    r = integer(5);
    EXPECT_EQ(exneg(&a, &r), EX_E_INCOMPAT);
    EXPECT_EQ(r.value.ival, 5);
}

TEST_F(Expr, unary_minus_by_class)
{
    rval_t r;
    rval_t s = integer(5, SQLSMINT), i = integer(-7), f = dbl(2.5), g = flt(1.5f);
    ASSERT_EQ(exneg(&s, &r), 0);
    EXPECT_EQ(r.type, SQLSMINT);
    EXPECT_EQ(r.value.ival, -5);
    EXPECT_EQ(r.prec, 0x500);
    ASSERT_EQ(exneg(&i, &r), 0);
    EXPECT_EQ(r.value.ival, 7);
    ASSERT_EQ(exneg(&f, &r), 0);
    EXPECT_EQ(r.value.dval, -2.5);
    ASSERT_EQ(exneg(&g, &r), 0);
    EXPECT_EQ(r.type, SQLSMFLOAT);
    EXPECT_EQ(r.value.fval, -1.5f);
    rval_t d = decimal("0", 0x0500), e = decimal("3.5", 0x0201), c = text("-4");
    ASSERT_EQ(exneg(&d, &r), 0);
    EXPECT_EQ(r.value.dec.sign, 1); /* zero stays positive */
    ASSERT_EQ(exneg(&e, &r), 0);
    EXPECT_EQ(dec_text(r.value.dec), "-3.5");
    // Text is converted to DECIMAL before the sign changes, so "-4" gives 4, and a text that is no
    // number fails with the same -1213 as in a comparison.
    ASSERT_EQ(exneg(&c, &r), 0);
    EXPECT_EQ(r.type, SQLDECIMAL);
    EXPECT_EQ(dec_text(r.value.dec), "4");
    rval_t bad = text("x");
    EXPECT_EQ(exneg(&bad, &r), -1213);
    rval_t day = date(1, 5, 1900);
    ASSERT_EQ(exneg(&day, &r), 0);
    EXPECT_EQ(r.type, SQLINT);
    // Day 5 becomes -5 as an INTEGER, although extype names SQLDATE as the class of a negated
    // DATE.
    EXPECT_EQ(r.value.ival, -5);
    rval_t iv = interval("0 00", D2H);
    // In a dec_t sign 1 is positive and 0 negative. The INTERVAL path flips it without looking at
    // the digits, unlike the DECIMAL path above, which keeps zero positive.
    ASSERT_EQ(exneg(&iv, &r), 0);
    EXPECT_EQ(r.value.dec.sign, 0); /* a zero interval is flipped too */
    rval_t i8 = cell(SQLINT8);
    tqz_int8cvint(9, &i8.value.i8);
    ASSERT_EQ(exneg(&i8, &r), 0);
    EXPECT_EQ(r.type, SQLINT8);
    EXPECT_EQ(r.value.i8.sign, -1);
    rval_t big = cell(SQLBIGINT);
    big.value.i64 = -12;
    ASSERT_EQ(exneg(&big, &r), 0);
    EXPECT_EQ(r.value.i64, 12);
    rval_t n = null_of(SQLSMFLOAT);
    // An arbitrary precision word, set so that the checks can see it copied from the NULL operand
    // to the result.
    n.prec = 0x8ff;
    ASSERT_EQ(exneg(&n, &r), 0);
    EXPECT_EQ(r.indicator, -1);
    EXPECT_EQ(r.type, SQLSMFLOAT);
    EXPECT_EQ(r.prec, 0x8ff);
}

// A DECIMAL division shortens a character operand at a NUL inside its length, and
// never reads past that length looking for one.
TEST_F(Expr, decimal_division_cuts_character_operands_within_their_length)
{
    // The length given is 8 but the NUL stands at index 2. Cut there, the operand is "12" and 12 /
    // 4 is 3; the shorter length stays in the caller's cell afterwards.
    char buf[8] = {'1', '2', '\0', 'z', 'z', 'z', 'z', 'z'};
    rval_t a = cell(SQLCHAR), b = integer(4), r;
    a.value.str.text = buf;
    a.value.str.length = 8;
    ASSERT_EQ(exdiv(&a, &b, &r), 0);
    EXPECT_EQ(a.value.str.length, 2);
    EXPECT_EQ(dec_text(r.value.dec), "3");
    // With length 2 the operand is "84" and the quotient 21. Reading on to the third digit would
    // give 842 / 4 = 210.5.
    char digits[3] = {'8', '4', '2'}; /* no NUL anywhere */
    a.value.str.text = digits;
    a.value.str.length = 2;
    ASSERT_EQ(exdiv(&a, &b, &r), 0);
    EXPECT_EQ(a.value.str.length, 2);
    EXPECT_EQ(dec_text(r.value.dec), "21");
}

} // namespace
