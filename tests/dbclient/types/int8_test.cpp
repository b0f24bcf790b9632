// INT8 and BIGINT values: arithmetic, comparison and conversions against Python
// integers (golden data written at build time by int8gold.py), and the edge cases by
// hand: limits, SERIAL8 wrap, MOD of cells, stored forms, the plain number readers.
#define QVD_SRC "tests/dbclient/types/int8_test"
#include "types/int8.h"

#include "types/decimal.h"
#include "types/numread.h"
#include "types/rtypes.h"
#include "types/rval.h"

#include "dbbase_fixture.h"

#include <math.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using Int8 = DbBaseTest;

// Null operands of the golden rows arrive here as BIGINT_NULL, so the INT8 null used in those rows
// comes from the library's own conversion, not from a hand-set sign.
tqz_int8_t i8(int64_t v)
{
    tqz_int8_t r;
    biginttotqz_int8(v, &r);
    return r;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. If the
// conversion fails, the failure is recorded and the caller gets whatever is in r, which starts at
// 0.
int64_t i64(const tqz_int8_t &v)
{
    int64_t r = 0;
    EXPECT_EQ(bigintcvtqz_int8(&v, &r), 0);
    return r;
}

// The word null becomes the BIGINT null pattern. Other text goes to std::stoll, which throws on
// malformed or out-of-range input and so ends the test. Callers ignore the result, as it is true
// on both paths.
bool read_value(const std::string &s, int64_t &v)
{
    if (s == "null") {
        v = BIGINT_NULL;
        return true;
    }
    v = std::stoll(s);
    return true;
}

// Text fields are hex in the golden file because rows are split on whitespace, which could not
// carry blanks or an empty field. "2d31" gives "-1", and a lone "-" stands for the empty string.
std::string unhex(const std::string &h)
{
    if (h == "-")
        return "";
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Folds status and value into one comparable string. With a nonzero code the value is dropped, so
// the golden rows say nothing about what a failed call leaves in its output.
std::string shown(int code, int64_t v)
{
    if (code != 0)
        return "E" + std::to_string(code);
    return v == BIGINT_NULL ? "null" : std::to_string(v);
}

TEST_F(Int8, arithmetic_and_conversions_agree_with_python_integers)
{
    std::ifstream in(GOLDEN_DIR "/int8_golden.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0, failures = 0;
    // The limit of 20 keeps a broad breakage from flooding the log. It counts got/want mismatches;
    // the EXPECT checks inside the branches do not add to it.
    while (std::getline(in, line) && failures < 20) {
        std::istringstream ls(line);
        std::string op, a, b, c, d, e;
        ls >> op >> a >> b >> c >> d >> e;
        std::string got, want;
        int64_t x = 0, y = 0;
        if (op == "add" || op == "sub" || op == "mul" || op == "div" || op == "rem") {
            read_value(a, x);
            read_value(b, y);
            // The results start at 12345 so that a call which returns 0 without storing anything
            // shows up as a wrong number.
            tqz_int8_t p = i8(x), q = i8(y), r = i8(12345), rem = i8(12345);
            int code = op == "add"   ? tqz_int8add(&p, &q, &r)
                       : op == "sub" ? tqz_int8sub(&p, &q, &r)
                       : op == "mul" ? tqz_int8mul(&p, &q, &r)
                       : op == "div" ? tqz_int8div(&p, &q, &r)
                                     : gint8div(&p, &q, &r, &rem);
            // gint8div gives quotient and remainder together. The remainder replaces r when the
            // quotient is not null; a null quotient stays in r and is printed as null below.
            if (op == "rem" && code == 0 && r.sign != 0)
                r = rem;
            got = code != 0 ? shown(code, 0) : (r.sign == 0 ? "null" : std::to_string(i64(r)));
            want = c;
        } else if (op == "cmp") {
            read_value(a, x);
            read_value(b, y);
            tqz_int8_t p = i8(x), q = i8(y);
            got = std::to_string(tqz_int8cmp(&p, &q));
            want = c;
        } else if (op == "asc") {
            std::string t = unhex(a);
            int64_t v = 777;
            // The same text is passed once with length -1 and once with its real length, and both
            // readers must agree on the code. The value compared with the golden column is the
            // BIGINT one.
            int code = bigintcvasc(t.c_str(), -1, &v);
            got = shown(code, v);
            want = b;
            tqz_int8_t r;
            int code8 = tqz_int8cvasc(t.c_str(), static_cast<int>(t.size()), &r);
            EXPECT_EQ(code8, code) << line;
        } else if (op == "str") {
            read_value(a, x);
            int base = std::stoi(b), width = std::stoi(c);
            // The buffer is one byte longer than the width and filled with \x01, so the first \x01
            // left marks where writing stopped. With width 3 and "***" written, the fourth byte is
            // still \x01 and the text is cut there. A write past the width would lengthen the
            // result and fail the comparison.
            std::string buf(static_cast<size_t>(width) + 1, '\x01');
            int code = biginttoasc(x, buf.data(), width, base);
            std::string written = buf.substr(0, buf.find('\x01'));
            // One trailing NUL is dropped, so the golden text need not say whether the output was
            // terminated.
            if (!written.empty() && written.back() == '\0')
                written.pop_back();
            got = written + "|" + std::to_string(code);
            want = unhex(d) + "|" + e;
        } else if (op == "cvdec") {
            dec_t dv;
            ASSERT_EQ(deccvasc(a.c_str(), static_cast<int>(a.size()), &dv), 0) << a;
            int64_t v = 0;
            int code = bigintcvdec(&dv, &v);
            got = shown(code, v);
            want = b;
            tqz_int8_t r;
            // Runs after bigintcvdec because this call can cut the fraction off dv itself. Its
            // expected result has a column of its own, c, apart from the BIGINT result in b.
            int code8 = tqz_int8cvdec(&dv, &r);
            EXPECT_EQ(code8 == 0 ? shown(0, i64(r)) : shown(code8, 0), c) << line;
        } else if (op == "todbl") {
            read_value(a, x);
            double v = 0;
            biginttodbl(x, &v);
            tqz_int8_t p = i8(x);
            double w = 0;
            tqz_int8todbl(&p, &w);
            EXPECT_EQ(w, v) << line;
            // Both sides are printed with std::to_string, so this match is to six decimals; the
            // check above between the two library results is exact.
            got = std::to_string(v);
            want = std::to_string(strtod(b.c_str(), nullptr));
        } else if (op == "cvdbl") {
            double v = strtod(a.c_str(), nullptr);
            int64_t r = 0;
            int code = bigintcvdbl(v, &r);
            got = shown(code, r);
            want = b;
            tqz_int8_t q;
            int code8 = tqz_int8cvdbl(v, &q);
            EXPECT_EQ(code8 == 0 ? shown(0, i64(q)) : shown(code8, 0), want) << line;
        } else if (op == "toint4") {
            read_value(a, x);
            int32_t v = 99;
            int code = biginttoint4(x, &v);
            // v is widened to 64 bits here, so a 32-bit null prints as its number, -2147483648,
            // and not as the word null. The 16-bit branch below behaves the same way with -32768.
            got = shown(code, v);
            want = b;
            tqz_int8_t p = i8(x);
            int32_t w = 99;
            int code8 = tqz_int8tolong(&p, &w);
            EXPECT_EQ(shown(code8, w), want) << line;
        } else if (op == "toint2") {
            read_value(a, x);
            int16_t v = 99;
            int code = biginttoint2(x, &v);
            got = shown(code, v);
            want = b;
            tqz_int8_t p = i8(x);
            int16_t w = 99;
            int code8 = tqz_int8toint2(&p, &w);
            EXPECT_EQ(shown(code8, w), want) << line;
        } else {
            ADD_FAILURE() << "unknown golden line " << line;
            // Skips the comparison, where got and want would both be empty and count as a passing
            // row.
            continue;
        }
        ++rows;
        if (got != want) {
            ++failures;
            ADD_FAILURE() << line << "\n got " << got;
        }
    }
    // Without this an empty or truncated golden file would pass, since the loop would have little
    // or nothing to compare.
    EXPECT_GT(rows, 20000);
}

TEST_F(Int8, arithmetic_limits_and_null_operands)
{
    tqz_int8_t r = i8(5);
    EXPECT_EQ(tqz_int8add(&tqz_int8_max, &tqz_int8_one, &r), I8E_RANGE);
    EXPECT_EQ(i64(r), 5) << "a refused result leaves r as it was";
    // The minimum is the negated maximum, as the product below confirms. One less would be the bit
    // pattern reserved for NULL, so it is out of range.
    EXPECT_EQ(tqz_int8sub(&tqz_int8_min, &tqz_int8_one, &r), I8E_RANGE);
    EXPECT_EQ(tqz_int8mul(&tqz_int8_max, &tqz_int8_minusone, &r), 0);
    EXPECT_EQ(tqz_int8cmp(&r, &tqz_int8_min), 0);
    /* Unchecked arithmetic wraps; a wrap onto the NULL pattern reads as NULL. */
    EXPECT_EQ(gint8add(&tqz_int8_max, &tqz_int8_one, &r, 0), 0);
    EXPECT_EQ(r.sign, 0);
    EXPECT_EQ(tqz_int8add(&tqz_int8_null, &tqz_int8_one, &r), 0);
    EXPECT_EQ(r.sign, 0);

    tqz_int8_t a = i8(-7), b = i8(2), q, rem;
    // Division truncates toward zero and the remainder takes the sign of the dividend: -3 * 2 + -1
    // = -7. Rounding down would give -4 and 1.
    EXPECT_EQ(gint8div(&a, &b, &q, &rem), 0);
    EXPECT_EQ(i64(q), -3);
    EXPECT_EQ(i64(rem), -1);
    EXPECT_EQ(tqz_int8div(&a, &tqz_int8_zero, &q), I8E_ZERODIV);

    // A serial at its maximum restarts at 1, not at 0 or a negative number. A null serial is
    // refused, unlike null operands in addition, which give a null result with code 0.
    EXPECT_EQ(serial8inc(&tqz_int8_max, &r), 0);
    EXPECT_EQ(i64(r), 1);
    EXPECT_EQ(serial8inc(&tqz_int8_null, &r), I8E_NULL);

    tqz_int8_t m5 = i8(-5), m3 = i8(-3);
    // Values are held as sign and magnitude, so the order of magnitudes must be reversed for two
    // negatives: 5 > 3, yet -5 < -3. The plain comparison answers -2 when an operand is null,
    // while the _det form gives nulls a place, equal to each other and below a value.
    EXPECT_EQ(tqz_int8cmp(&m5, &m3), -1);
    EXPECT_EQ(tqz_int8cmp(&m5, &tqz_int8_null), -2);
    EXPECT_EQ(tqz_int8cmp_det(&tqz_int8_null, &tqz_int8_null), 0);
    EXPECT_EQ(tqz_int8cmp_det(&tqz_int8_null, &m5), -1);
    EXPECT_EQ(tqz_int8cmp_det(&m5, &tqz_int8_null), 1);
    // Sign 0 marks NULL, so a real zero carries a nonzero sign and can occur with either one.
    tqz_int8_t negzero = {0, 0, -1};
    EXPECT_EQ(tqz_int8cmp(&negzero, &tqz_int8_zero), 0) << "zero compares equal whatever its sign";
}

TEST_F(Int8, mod_of_two_cells)
{
    // Zero-initialised cells have indicator 0, which means not null. The operands have different
    // integer types, and the result is INT8 regardless.
    rval_t a{}, b{}, r{};
    a.type = SQLINT;
    a.value.ival = -7;
    b.type = SQLSMINT;
    b.value.ival = 2;
    ASSERT_EQ(exmod(&a, &b, &r), 0);
    EXPECT_EQ(r.type, SQLINT8);
    EXPECT_EQ(i64(r.value.i8), -1);
    b.value.ival = 0;
    EXPECT_EQ(exmod(&a, &b, &r), I8E_MODZERO);
    // The divisor still holds 0, so this shows that null is tested before zero. The null result is
    // marked by the sign inside the INT8 while the cell indicator stays 0, so looking at the
    // indicator alone would miss it.
    b.indicator = -1;
    ASSERT_EQ(exmod(&a, &b, &r), 0);
    EXPECT_EQ(r.indicator, 0);
    EXPECT_EQ(r.value.i8.sign, 0);
    a.type = SQLCHAR;
    a.value.str.text = const_cast<char *>("x1");
    a.value.str.length = 2;
    // The divisor is made non-null and nonzero again, so that the non-numeric text in a is what
    // decides the code.
    b.indicator = 0;
    b.value.ival = 3;
    EXPECT_EQ(exmod(&a, &b, &r), I8E_NOTNUM);
}

TEST_F(Int8, narrowing_conversions)
{
    int32_t v = 7;
    // 2^31 is one above the INT4 maximum. -2147483647 is the lowest INT4 value, because INT32_MIN
    // is the INT4 null.
    tqz_int8_t big = i8(int64_t{1} << 31), neg = i8(-2147483647);
    EXPECT_EQ(tqz_int8tolong(&big, &v), I8E_RANGE);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(tqz_int8tolong(&neg, &v), 0);
    EXPECT_EQ(v, -2147483647);
    EXPECT_EQ(biginttoint4(int64_t{1} << 31, &v), I8E_RANGE);
    // INT32_MIN and -32768 are the nulls of the 4-byte and 2-byte types, and they must become an
    // INT8 null rather than large negative numbers.
    EXPECT_EQ(tqz_int8cvlong(INT32_MIN, &big), 0);
    EXPECT_EQ(big.sign, 0);
    EXPECT_EQ(tqz_int8cvint(-32768, &big), 0);
    EXPECT_EQ(big.sign, 0);

    float f = 0;
    EXPECT_EQ(tqz_int8toflt(&tqz_int8_max, &f), 0);
    EXPECT_FLOAT_EQ(f, 9.223372e18f);
    EXPECT_EQ(tqz_int8cvdbl(NAN, &big), I8E_BADFLOAT);
    double dnull;
    // A double with all bits set is the null double, and it is also a NaN under IEEE 754. It
    // converts to NULL with code 0 while an ordinary NaN is refused, so the null pattern has to be
    // recognised before any general NaN test.
    memset(&dnull, 0xff, sizeof dnull);
    EXPECT_EQ(tqz_int8cvdbl(dnull, &big), 0);
    EXPECT_EQ(big.sign, 0);
    EXPECT_EQ(tqz_int8cvdbl(-3000000000.9, &big), 0);
    EXPECT_EQ(i64(big), -3000000000);

    int64_t off = 0;
    EXPECT_EQ(int8totqzx_off_t(&tqz_int8_null, &off), 0);
    EXPECT_EQ(off, BIGINT_NULL);
    EXPECT_EQ(int8cvtqzx_off_t(-42, &big), 0);
    EXPECT_EQ(big.sign, -1);
    EXPECT_EQ(big.low, 42u);
}

TEST_F(Int8, decimal_conversion_cuts_the_fraction_of_its_operand)
{
    dec_t d;
    ASSERT_EQ(deccvasc("12.9", 4, &d), 0);
    tqz_int8_t r;
    ASSERT_EQ(tqz_int8cvdec(&d, &r), 0);
    EXPECT_EQ(i64(r), 12);
    dec_t twelve;
    deccvasc("12", 2, &twelve);
    // The conversion changes its input: d held 12.9 and now equals 12. A caller that still needs
    // the fraction must convert a copy.
    EXPECT_EQ(deccmp(&d, &twelve), 0);
    ASSERT_EQ(deccvasc("-0.5", 4, &d), 0);
    ASSERT_EQ(tqz_int8cvdec(&d, &r), 0);
    EXPECT_EQ(i64(r), 0);
    EXPECT_EQ(dec_is_zero(&d), 1);

    int64_t v = 0;
    ASSERT_EQ(deccvasc("-9223372036854775807", 20, &d), 0);
    EXPECT_EQ(bigintcvdec(&d, &v), 0);
    EXPECT_EQ(v, -INT64_MAX);
    ASSERT_EQ(deccvasc("9223372036854775808", 19, &d), 0);
    EXPECT_EQ(bigintcvdec(&d, &v), I8E_RANGE);
    EXPECT_EQ(tqz_int8cvdec(&d, &r), I8E_RANGE);

    /* At 20 integer digits the fraction counts: the whole value is checked before it is
     * cut, and a refused value is left as it was. */
    struct {
        const char *text;
        int code;
        // Not read when code is nonzero; the refused rows hold 0 as filler.
        int64_t value;
    } edges[] = {
        {"9223372036854775807.5", I8E_RANGE, 0},
        {"-9223372036854775807.01", I8E_RANGE, 0},
        {"9223372036854775807.0", 0, INT64_MAX},
        {"-9223372036854775807", 0, -INT64_MAX},
        {"9223372036854775806.99", 0, INT64_MAX - 1},
        {"-9223372036854775806.5", 0, -(INT64_MAX - 1)},
    };
    // 9223372036854775806.99 is below the maximum, so it is cut to 9223372036854775806.
    // 9223372036854775807.5 is refused although its integer part alone would fit.
    for (const auto &c : edges) {
        ASSERT_EQ(deccvasc(c.text, static_cast<int>(strlen(c.text)), &d), 0) << c.text;
        // The copy is needed to prove that a refused conversion did not cut the fraction, as a
        // successful one does.
        dec_t before = d;
        r = i8(12345);
        EXPECT_EQ(tqz_int8cvdec(&d, &r), c.code) << c.text;
        if (c.code == 0) {
            EXPECT_EQ(i64(r), c.value) << c.text;
        } else {
            EXPECT_EQ(i64(r), 12345) << c.text;
            EXPECT_EQ(deccmp(&d, &before), 0) << c.text;
        }
    }

    ASSERT_EQ(biginttodec(-1234567, &d), 0);
    char field[16];
    ASSERT_EQ(dectoasc(&d, field, 15, 0), 0);
    EXPECT_EQ(std::string(field, 8), "-1234567");
    ASSERT_EQ(deccvint8(&tqz_int8_null, &d), 0);
    // The decimal null is sign -1, whereas in an INT8 sign -1 is a negative number and 0 is the
    // null.
    EXPECT_EQ(d.sign, -1);
}

TEST_F(Int8, text_output_pads_or_refuses)
{
    char buf[32];
    memset(buf, 'x', sizeof buf);
    // Base 16 shows the 64-bit two's complement pattern, not a minus sign and magnitude. The text
    // is 18 characters in a width of 20 and ends with a NUL.
    EXPECT_EQ(biginttoasc(-255, buf, 20, 16), 0);
    EXPECT_STREQ(buf, "0xffffffffffffff01");
    memset(buf, 'x', sizeof buf);
    // A number that does not fit fills the width with stars and returns an error, so no shortened
    // number can be mistaken for a real one. The fourth byte shows that nothing is written past
    // the width, not even a NUL.
    EXPECT_EQ(biginttoasc(1000, buf, 3, 10), I8E_WIDTH);
    EXPECT_EQ(std::string(buf, 4), "***x");
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(biginttoasc(5, buf, 0, 10), 0);
    EXPECT_EQ(buf[0], 'x') << "width 0 writes nothing";
    tqz_int8_t v = i8(-42);
    memset(buf, 'x', sizeof buf);
    // The INT8 writer pads with blanks to the full width and adds no NUL, so its output must be
    // used with its length. A null gives blanks and code 0.
    EXPECT_EQ(tqz_int8toasc(&v, buf, 6), 0);
    EXPECT_EQ(std::string(buf, 7), "-42   x");
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(tqz_int8toasc(&tqz_int8_null, buf, 4), 0);
    EXPECT_EQ(std::string(buf, 5), "    x");
}

TEST_F(Int8, stored_forms_golden_bytes)
{
    /* -1: sign ff ff, low word 1, high word 0. */
    const unsigned char minus_one[10] = {0xff, 0xff, 0, 0, 0, 1, 0, 0, 0, 0};
    // Sized for the longer form: an INT8 takes 10 bytes, a 2-byte sign and then the low and high
    // 4-byte words, each with its most significant byte first. The 8-byte BIGINT below reuses the
    // buffer.
    char bytes[10];
    stint8(&tqz_int8_minusone, bytes);
    EXPECT_EQ(memcmp(bytes, minus_one, 10), 0);
    /* 2^32 + 2 = low 2, high 1. */
    const unsigned char two32[10] = {0, 1, 0, 0, 0, 2, 0, 0, 0, 1};
    tqz_int8_t v = i8((int64_t{1} << 32) + 2), back;
    stint8(&v, bytes);
    EXPECT_EQ(memcmp(bytes, two32, 10), 0);
    ldint8(bytes, &back);
    EXPECT_EQ(i64(back), (int64_t{1} << 32) + 2);
    /* BIGINT -2: eight bytes of two's complement. */
    const unsigned char minus_two[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe};
    stbigint(-2, bytes);
    EXPECT_EQ(memcmp(bytes, minus_two, 8), 0);
    int64_t b = 0;
    ldbigint(&b, bytes);
    EXPECT_EQ(b, -2);
}

struct ReaderCase {
    const char *text;
    int code;
    int64_t value;
};

TEST_F(Int8, plain_number_readers)
{
    // Empty or blank text reads as the 2-byte null, -32768, so the digits "-32768" are refused as
    // out of range. Reading may stop at whitespace after the number, as in "12 xyz", but not at a
    // letter, as in "12x".
    const ReaderCase ints[] = {
        {"32767", 0, 32767}, {"32768", -1214, 0}, {"-32768", -1214, 0}, {"", 0, -32768},
        {"  ", 0, -32768},   {"12 xyz", 0, 12},   {"12x", -1213, 0},    {"-", -1213, 0},
        {"+5\n", 0, 5},
    };
    for (const ReaderCase &c : ints) {
        int v = 0;
        EXPECT_EQ(rstoi(c.text, &v), c.code) << c.text;
        if (c.code == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // The same rules with 4-byte limits and a range code of their own. Leading zeros do not count
    // toward the size, so the 19-digit text is accepted.
    const ReaderCase longs[] = {
        {"2147483647", 0, 2147483647}, {"2147483648", -1215, 0}, {"0000000002147483647", 0, 2147483647},
        {"-2147483647", 0, -2147483647}, {"", 0, INT32_MIN}, {"99999999999", -1215, 0},
    };
    for (const ReaderCase &c : longs) {
        int32_t v = 0;
        EXPECT_EQ(rstol(c.text, &v), c.code) << c.text;
        if (c.code == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // 1e-308 lies below the smallest normal double but is still representable, so it must not be
    // refused as a range error the way 1e309 is. A broken exponent, "1ex", has a different code
    // from other stray text.
    struct {
        const char *text;
        int code;
        double value;
    } dbls[] = {
        {"0.0025", 0, 0.0025}, {"1e309", -1223, 0}, {"1e-308", 0, 1e-308}, {"1ex", -1216, 0},
        {"-12.5e2", 0, -1250}, {"x", -1213, 0},     {"1.5y", -1213, 0},     {"0x1F", 0, 31},
        {"100.000", 0, 100},
    };
    for (const auto &c : dbls) {
        double v = 0;
        EXPECT_EQ(rstod_pload(c.text, &v), c.code) << c.text;
        if (c.code == 0) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    double v = 0;
    EXPECT_EQ(rstod_pload("", &v), 0);
    // Empty text yields the null double. It is tested with risnull because that pattern is a NaN
    // and would not compare equal even to itself.
    EXPECT_EQ(risnull(SQLFLOAT, reinterpret_cast<const char *>(&v)), 1);
}

} // namespace
