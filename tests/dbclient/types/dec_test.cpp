// DECIMAL values: arithmetic, comparison, rounding, truncation, text input and fixed-
// width output against Python's decimal module set up as the client computes (golden
// data written at build time by decgold.py), and the edge cases by hand: normalisation,
// the stored form, integer and floating conversions, precision words, ecvt digits.
#define QVD_SRC "tests/dbclient/types/dec_test"
#include "types/decimal.h"

#include "dbbase_fixture.h"

#include <math.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

using Dec = DbBaseTest;

// Gives the exact inner form as sign, exponent and base-100 digits, so two values of equal size
// but different form show differently. Sign 1 is positive, 0 negative and -1 null; the exponent
// counts the base-100 digits before the point. For example 156.25 shows as "1:2:01,56,25". There
// are no blanks in it, so it can be one column of the golden file.
std::string show(const dec_t &d)
{
    if (d.sign == -1)
        return "null";
    std::string s = std::to_string(d.sign) + ":" + std::to_string(d.exponent) + ":";
    if (d.ndigits == 0)
        return s + "-";
    for (int i = 0; i < d.ndigits; ++i) {
        char b[4];
        snprintf(b, sizeof b, "%02d", d.digits[i]);
        s += (i ? "," : "") + std::string(b);
    }
    return s;
}

// Uses the _net reader, which keeps the point as decimal sign whatever DBMONEY says, as
// text_input_edges shows. Expected values built here therefore do not move with the money
// settings.
dec_t parse(const std::string &t)
{
    dec_t d;
    EXPECT_EQ(deccvasc_net(t.c_str(), static_cast<int>(t.size()), &d), 0) << t;
    return d;
}

TEST_F(Dec, arithmetic_rounding_and_text_agree_with_python_decimal)
{
    std::ifstream in(GOLDEN_DIR "/dec_golden.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0, failures = 0;
    while (std::getline(in, line) && failures < 20) {
        std::istringstream ls(line);
        std::string op, a, b, want;
        int code = 0;
        // Operations with one operand still have something in the b column, so that want and code
        // are found in the same places in every row. Column b is parsed just in the branches that
        // need it.
        ls >> op >> a >> b >> want >> code;
        dec_t x = parse(a), r{};
        int got_code = 0;
        std::string got;
        if (op == "add" || op == "sub" || op == "mul" || op == "div") {
            dec_t y = parse(b);
            got_code = op == "add" ? decadd(&x, &y, &r)
                     : op == "sub" ? decsub(&x, &y, &r)
                     : op == "mul" ? decmul(&x, &y, &r) : decdiv(&x, &y, &r);
            got = show(r);
        } else if (op == "cmp") {
            dec_t y = parse(b);
            got = std::to_string(deccmp(&x, &y));
        } else if (op == "parse") {
            // Nothing more to do: x was already read from column a, and its inner form is the
            // result.
            got = show(x);
        } else if (op.rfind("round:", 0) == 0) {
            // The number of places follows the colon, and both "round:" and "trunc:" are six
            // characters long. The two functions work in place and may be given negative places.
            decround(&x, std::stoi(op.substr(6)));
            got = show(x);
        } else if (op.rfind("trunc:", 0) == 0) {
            dectrunc(&x, std::stoi(op.substr(6)));
            got = show(x);
        } else if (op.rfind("text:", 0) == 0) {
            // The operation reads "text:width:decimals". For "text:10:2" the first stoi stops at
            // the second colon and gives 10, and the part after the last colon gives 2.
            int w = std::stoi(op.substr(5)), dd = std::stoi(op.substr(op.rfind(':') + 1));
            // Filled with question marks so that a byte dectoasc leaves unwritten shows up in the
            // comparison.
            std::string field(static_cast<size_t>(w), '?');
            got_code = dectoasc(&x, field.data(), w, dd);
            // Trailing blanks cannot be kept in a column of the file, so they are cut from the
            // result. For a field of blanks find_last_not_of gives npos, which wraps to 0 when 1
            // is added, and the whole field is erased.
            field.erase(field.find_last_not_of(' ') + 1);
            got = field;
        }
        ++rows;
        // The code is compared as well as the value, so a row can expect an error together with
        // the value left in the result. An unknown operation leaves got empty and is reported as a
        // mismatch, not skipped.
        if (got != want || got_code != code) {
            ADD_FAILURE() << line << "\n  got " << got << " " << got_code;
            ++failures;
        }
    }
    EXPECT_GT(rows, 20000);
}

/* The deliberate differences from exact decimal arithmetic, as data beside the
 * differential test: the client's answer of each (Python's stands in the file). */
TEST_F(Dec, deliberate_differences_from_exact_decimal)
{
    std::ifstream in(SOURCE_DIR "/dec_deliberate.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        std::string op, a, b, client, python;
        // The python column is read for completeness of the row; the comparison below uses the
        // client column.
        ls >> op >> a >> b >> client >> python;
        SCOPED_TRACE(line);
        dec_t x = parse(a), r{};
        int code = 0;
        if (op == "add" || op == "mul" || op == "div") {
            dec_t y = parse(b);
            code = op == "add" ? decadd(&x, &y, &r) : op == "mul" ? decmul(&x, &y, &r) : decdiv(&x, &y, &r);
        } else if (op.rfind("round:", 0) == 0) {
            // Rounding changes x itself, so the result is copied to r, where the common comparison
            // looks for it.
            decround(&x, std::stoi(op.substr(6)));
            r = x;
        } else {
            ADD_FAILURE() << "unknown operation";
            continue;
        }
        ++rows;
        // A wanted result of the form "error:-1200" names the code, and the value is then not
        // compared.
        if (client.rfind("error:", 0) == 0) {
            EXPECT_EQ(code, std::stoi(client.substr(6)));
            continue;
        }
        ASSERT_EQ(code, 0);
        dec_t want = parse(client);
        // Compared by value and not through show, so a difference in form alone does not fail the
        // row.
        EXPECT_EQ(deccmp(&r, &want), 0) << show(r);
    }
    EXPECT_GE(rows, 9);
}

TEST_F(Dec, normalisation_rounds_at_the_first_dropped_digit)
{
    // Seventeen base-100 digits are one more than a value holds. With 50 in the last place the
    // sixteen 99s all carry, leaving a 1 and fifteen zeros and raising the exponent from 3 to 4.
    // With 49 the extra digit is dropped and the 99s stay.
    uint8_t nines[17];
    memset(nines, 99, 16);
    nines[16] = 50;
    dec_t d;
    EXPECT_EQ(decload(&d, 1, 3, nines, 17), 0);
    EXPECT_EQ(show(d), "1:4:01,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00");
    nines[16] = 49;
    EXPECT_EQ(decload(&d, 1, 3, nines, 17), 0);
    EXPECT_EQ(d.ndigits, 16);
    // Leading zeros are removed and each lowers the exponent, here from 2 to 0; the trailing zero
    // goes without changing it. When nothing but zeros is loaded the value gets the one form used
    // for zero, with no digits and exponent -64.
    const uint8_t z[] = {0, 0, 7, 0};
    EXPECT_EQ(decload(&d, 0, 2, z, 4), 0);
    EXPECT_EQ(show(d), "0:0:07");
    EXPECT_EQ(decload(&d, 1, 0, z, 2), 0);
    EXPECT_EQ(show(d), "1:-64:-");
    // A digit at exponent 63 is already too large and one at -65 too small. The code tells which,
    // and the exponent is left at the limit of the range.
    EXPECT_EQ(decload(&d, 1, 63, z + 2, 1), -1200);
    EXPECT_EQ(d.exponent, 63);
    EXPECT_EQ(decload(&d, 1, -65, z + 2, 1), -1201);
    EXPECT_EQ(d.exponent, -64);
    // Sign -1 makes the value null, whatever exponent and digits come with it.
    EXPECT_EQ(decload(&d, -1, 5, z, 4), 0);
    EXPECT_EQ(show(d), "null");
}

TEST_F(Dec, operations_by_hand)
{
    dec_t one = parse("1"), three = parse("3"), r;
    // A quotient that does not end fills all sixteen base-100 digits: 0.3333 and so on, with
    // exponent 0 because the first digit stands directly after the point.
    EXPECT_EQ(decdiv(&one, &three, &r), 0);
    EXPECT_EQ(r.exponent, 0);
    ASSERT_EQ(r.ndigits, 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(r.digits[i], 33);
    dec_t zero = parse("0");
    EXPECT_EQ(decdiv(&one, &zero, &r), -1202);
    EXPECT_TRUE(dec_is_zero(&r));
    dec_t null;
    // The smallest 32-bit integer is the null integer, so converting it is a short way to a null
    // decimal. A null operand is no error: the sum is null and the code 0. Comparing gives -2,
    // even for null against itself, so callers must not take the result for a plain less-than.
    deccvlong(INT32_MIN, &null);
    EXPECT_EQ(decadd(&one, &null, &r), 0);
    EXPECT_EQ(r.sign, -1);
    EXPECT_EQ(deccmp(&null, &null), -2);
    EXPECT_FALSE(dec_is_zero(&null));
    /* Results may alias operands. */
    dec_t x = parse("12.5");
    // All three pointers are the same, so decmul must not write the result before it has finished
    // reading the operands. 12.5 squared is 156.25, in pairs 01, 56 and 25.
    EXPECT_EQ(decmul(&x, &x, &x), 0);
    EXPECT_EQ(show(x), "1:2:01,56,25");
    dec_t big = parse("1e100"), tiny = parse("1e-100");
    dec_t sum;
    // The operands are 200 powers of ten apart and a value holds at most 32 decimal digits, so the
    // small one disappears and the sum equals the large one. The product of two such large values
    // would need exponent 101 and overflows.
    EXPECT_EQ(decadd(&big, &tiny, &sum), 0);
    EXPECT_EQ(deccmp(&sum, &big), 0);
    EXPECT_EQ(decmul(&big, &big, &r), -1200);
}

TEST_F(Dec, rounding_truncation_and_precision_words)
{
    struct Case {
        const char *in;
        int places;
        const char *rounded, *truncated;
    };
    // Halves round away from zero, so -2.5 becomes -3, and truncation goes towards zero. Negative
    // places count to the left of the point: 1250 at -2 rounds to 1300 and truncates to 1200.
    const Case cases[] = {
        {"0.5", 0, "1", "0"},       {"-0.5", 0, "-1", "0"},      {"0.45", 1, "0.5", "0.4"},
        {"1234", -2, "1200", "1200"}, {"1234", -1, "1230", "1230"}, {"1250", -2, "1300", "1200"},
        {"99.995", 2, "100", "99.99"}, {"-2.5", 0, "-3", "-2"},   {"7", 3, "7", "7"},
    };
    for (const Case &c : cases) {
        // Two copies are parsed because both functions change their argument.
        dec_t r = parse(c.in), t = parse(c.in);
        decround(&r, c.places);
        dectrunc(&t, c.places);
        EXPECT_EQ(show(r), show(parse(c.rounded))) << c.in << " " << c.places;
        // Comparing the inner form is stricter than comparing values: -0.5 cut to no places must
        // look exactly like a parsed 0, with no minus left over.
        EXPECT_EQ(show(t), show(parse(c.truncated))) << c.in << " " << c.places;
    }
    struct Prec {
        const char *in;
        int p, s, dp;
    };
    const Prec precs[] = {{"100", 3, 0, 3}, {"12.5", 3, 1, 3}, {"0.001", 1, 3, 3}, {"0", 0, 0, 0}};
    for (const Prec &c : precs) {
        dec_t d = parse(c.in);
        // The word holds the digits in the high byte and the decimals in the low one, so 12.5
        // gives 3 << 8 | 1. For 0.001 dec2prec counts one digit, while the high byte of decprec is
        // 3.
        EXPECT_EQ(dec2prec(&d), c.p << 8 | c.s) << c.in;
        EXPECT_EQ(decprec(&d) >> 8, c.dp) << c.in;
    }
}

// Stored forms worked out by hand.
TEST_F(Dec, stored_form_golden_bytes)
{
    struct Case {
        const char *in; /* null for NULL */
        int length;
        std::vector<uint8_t> bytes;
    };
    // For a positive value the first byte is c0 plus the exponent, and the base-100 digits follow.
    // A negative value has that byte inverted and its digits complemented, the last from 100 and
    // those before it from 99: -123.45 turns c2 into 3d and 01, 23, 45 into 98, 76, 55. Zero
    // starts with 80 and null is all zero bytes.
    const Case cases[] = {
        {"-1", 3, {0x3e, 0x63, 0x00}},
        {"0", 3, {0x80, 0x00, 0x00}},
        {nullptr, 3, {0x00, 0x00, 0x00}},
        {"123.45", 4, {0xc2, 1, 23, 45}},
        {"-123.45", 4, {0x3d, 98, 76, 55}},
        {"0.0012", 2, {0xbf, 12}},
        {"1.995", 2, {0xc1, 2}},        /* rounded when cut */
        {"99.5", 2, {0xc2, 1}},         /* the carry adds a digit */
    };
    for (const Case &c : cases) {
        dec_t d;
        if (c.in == nullptr)
            deccvlong(INT32_MIN, &d);
        else
            d = parse(c.in);
        // The aa filling shows whether stdecimal writes the unused bytes at the end itself.
        std::vector<uint8_t> out(static_cast<size_t>(c.length), 0xaa);
        stdecimal(&d, out.data(), c.length);
        EXPECT_EQ(out, c.bytes) << (c.in ? c.in : "NULL");
        dec_t back;
        lddecimal(out.data(), c.length, &back);
        if (c.in == nullptr) {
            // One byte goes to the sign and exponent, so length - 1 digits fit. When a value has
            // more it was rounded on the way in, and reading it back cannot give the original.
            EXPECT_EQ(back.sign, -1);
        } else if (c.length - 1 >= d.ndigits) {
            EXPECT_EQ(deccmp(&back, &d), 0) << c.in;
        }
    }
}

TEST_F(Dec, integer_and_floating_conversions)
{
    struct Case {
        const char *in;
        int code;
        int32_t value;
    };
    const Case cases[] = {
        {"2147483646.9", 0, 2147483646}, {"2147483647.9", -1200, 0}, {"-2147483648", -1200, 0},
        {"-2147483647", 0, -2147483647}, {"1e12", -1200, 0},         {"-7.9", 0, -7},
        {"0.3", 0, 0},
    };
    for (const Case &c : cases) {
        dec_t d = parse(c.in);
        // The fraction is cut, not rounded, so -7.9 gives -7. The value -2147483648 is refused
        // because as an integer it means null. After an error the output still holds its old
        // content, which the marker 12345 proves.
        int32_t v = 12345;
        EXPECT_EQ(dectolong(&d, &v), c.code) << c.in;
        EXPECT_EQ(v, c.code == 0 ? c.value : 12345) << c.in;
    }
    dec_t d;
    EXPECT_EQ(deccvlong(-2147483647, &d), 0);
    EXPECT_EQ(show(d), "0:5:21,47,48,36,47");
    int i = 0;
    d = parse("32768");
    // The target is an int, but the range is that of a 16-bit integer, so 32768 is one too many.
    // Likewise INT16_MIN is the null of this width.
    EXPECT_EQ(dectoint(&d, &i), -1200);
    EXPECT_EQ(deccvint(INT16_MIN, &d), 0);
    EXPECT_EQ(d.sign, -1);

    // A double is taken with seventeen significant digits, which is what lets it come back
    // unchanged below. A float gets nine.
    EXPECT_EQ(deccvdbl(0.1, &d), 0);
    EXPECT_EQ(show(d), show(parse("0.10000000000000001")));
    double x = 0;
    EXPECT_EQ(dectodbl(&d, &x), 0);
    EXPECT_EQ(x, 0.1);
    EXPECT_EQ(deccvdbl(NAN, &d), -1223);
    EXPECT_EQ(deccvdbl(INFINITY, &d), -1223);
    double dnull;
    // A double with all bits set is the null value. Its bit pattern is also a NaN, so it must be
    // recognised before the test that refuses NaN with -1223.
    memset(&dnull, 0xff, sizeof dnull);
    EXPECT_EQ(deccvdbl(dnull, &d), 0);
    EXPECT_EQ(d.sign, -1);
    EXPECT_EQ(deccvflt(0.1f, &d), 0);
    EXPECT_EQ(show(d), show(parse("0.100000001")));
}

// The switch is read once per process, before the first conversion.
TEST_F(Dec, sixteen_digit_switch)
{
    // This needs a process in which no floating conversion has run yet: after a test such as
    // integer_and_floating_conversions the setting would already be fixed at seventeen digits.
    // Removing the variable again changes nothing, as the second conversion shows.
    setenv("TQZ_USE_PREC_16", "1", 1);
    dec_t d;
    EXPECT_EQ(deccvdbl(0.1, &d), 0);
    EXPECT_EQ(show(d), show(parse("0.1")));
    unsetenv("TQZ_USE_PREC_16");
    EXPECT_EQ(deccvdbl(0.1, &d), 0);
    EXPECT_EQ(show(d), show(parse("0.1")));
}

TEST_F(Dec, text_input_edges)
{
    struct Case {
        const char *text;
        int code;
        const char *value; /* "null", or a text of the expected value */
    };
    // Blank text is null, not zero. A refused text returns -1213 and leaves a zero behind, which
    // the value column of those rows expects. A lone point is 0 and an exponent without digits is
    // ignored, while a lone minus is an error. Hexadecimal input is accepted with or without a
    // sign.
    const Case cases[] = {
        {"", 0, "null"},        {"   ", 0, "null"},     {" -12.50 ", 0, "-12.5"}, {"+3", 0, "3"},
        {"-", -1213, "0"},      {".", 0, "0"},          {"1.2.3", -1213, "0"},    {"1e", 0, "1"},
        {"1e+", 0, "1"},        {"1E3", 0, "1000"},     {"1e-131", -1213, "0"},   {"0x1F", 0, "31"},
        {"-0x10", 0, "-16"},    {"0x1G", -1213, "0"},   {"0012.3400", 0, "12.34"}, {"1 2", -1213, "0"},
        {"12abc", -1213, "0"},  {"5\n", 0, "5"},
        /* Exponents beyond an int are refused, not wrapped round. */
        {"1e4294967296", -1213, "0"}, {"1e99999999999", -1213, "0"}, {"9e-99999999999", -1213, "0"},
    };
    for (const Case &c : cases) {
        dec_t d;
        EXPECT_EQ(deccvasc(c.text, static_cast<int>(strlen(c.text)), &d), c.code) << c.text;
        if (strcmp(c.value, "null") == 0)
            EXPECT_EQ(d.sign, -1) << c.text;
        else
            EXPECT_EQ(show(d), show(parse(c.value))) << c.text;
    }
    dec_t d;
    EXPECT_EQ(deccvasc("0.000123", 8, &d), 0);
    EXPECT_EQ(show(d), "1:-1:01,23");
    std::string forty(40, '7');
    // Forty decimal digits make twenty base-100 digits before the point, hence exponent 20, of
    // which the first sixteen are kept.
    EXPECT_EQ(deccvasc(forty.c_str(), 40, &d), 0);
    EXPECT_EQ(d.exponent, 20);
    EXPECT_EQ(d.ndigits, 16);
    /* The length bounds the read: no terminator needed. */
    EXPECT_EQ(deccvasc("12345", 2, &d), 0);
    EXPECT_EQ(show(d), show(parse("12")));
    /* The en_US conventions group by thousands with a comma. */
    setenv("TESSARONDIR", TESSARON_TREE, 1);
    EXPECT_EQ(deccvasc("1,234,567.5", 11, &d), 0);
    EXPECT_EQ(show(d), show(parse("1234567.5")));
    EXPECT_EQ(deccvasc("12,34.5", 7, &d), -1213);
    EXPECT_EQ(deccvasc("1.5,0", 5, &d), -1213);
    // Makes the comma the decimal sign for money, which the _net reader disregards: "1.5" is still
    // one and a half.
    setenv("DBMONEY", "DM,", 1);
    EXPECT_EQ(deccvasc_net("1.5", 3, &d), 0);
    EXPECT_EQ(show(d), show(parse("1.5")));
}

TEST_F(Dec, fixed_width_text_and_digit_strings)
{
    struct Case {
        const char *in;
        int width, decimals, code;
        const char *field; /* exactly width bytes */
    };
    // Decimals of -1 mean as many as the value has, but at least one, so 100 gives 100.0. When the
    // width is short the decimals go first, then the number changes to exponent form with fewer
    // and fewer digits, and at last the field is filled with stars and -1 returned: 1234567 goes
    // through this between widths 10 and 4.
    const Case cases[] = {
        {"12.345", 10, 2, 0, "12.35     "},  {"12.345", 10, -1, 0, "12.345    "}, {"100", 6, -1, 0, "100.0 "},
        {"-0.001", 6, 2, 0, "0.00  "},       {"1234567", 10, 2, 0, "1234567.00"}, {"1234567", 8, 2, 0, "1234567 "},
        {"1234567", 7, 2, 0, "1234567"},     {"1234567", 6, 2, 0, "1.2e06"},     {"1234567", 5, 2, 0, "1e06 "},
        {"1234567", 4, 2, -1, "****"},       {"0.00001234", 10, 8, 0, "0.00001234"},
        {"0.00001234", 7, 8, 0, "1.2e-05"},  {"0.00001234", 6, 8, 0, "1e-05 "},
        /* A rounding that carries into a new first digit shows that digit. */
        {"0.6", 4, 0, 0, "1   "},            {"-0.64", 4, 0, 0, "-1  "},
        {"0.0000000056", 10, 8, 0, "0.00000001"},
    };
    for (const Case &c : cases) {
        dec_t d = parse(c.in);
        std::string field(static_cast<size_t>(c.width), '?');
        EXPECT_EQ(dectoasc(&d, field.data(), c.width, c.decimals), c.code) << c.in << " " << c.width;
        EXPECT_EQ(field, c.field) << c.in << " " << c.width;
    }
    dec_t d = parse("0.5");
    char f[10];
    // Written with six decimals the value is 0.500000, eight bytes; the five trailing zeros are
    // turned into zero bytes and the rest of the field is blank. Zero keeps two decimals. The
    // explicit lengths are needed because a string would otherwise end at the first zero byte.
    EXPECT_EQ(dbltoasc(&d, f, 10, 6), 0);
    EXPECT_EQ(std::string(f, 10), std::string("0.5\0\0\0\0\0  ", 10));
    d = parse("0");
    EXPECT_EQ(dbltoasc(&d, f, 10, 6), 0);
    EXPECT_EQ(std::string(f, 10), std::string("0.00\0\0\0\0  ", 10));
    // dbltoasc keeps the minus of a value that rounds to zero; dectoasc drops it, as the -0.001
    // row above shows.
    d = parse("-0.001");
    EXPECT_EQ(dbltoasc(&d, f, 7, 2), 0);
    EXPECT_EQ(std::string(f, 7), "-0.00  ");
    dec_t null;
    deccvlong(INT32_MIN, &null);
    EXPECT_EQ(dectoasc(&null, f, 4, 2), 0);
    EXPECT_EQ(std::string(f, 4), "    ");

    int point = 0, sign = 0;
    d = parse("9.96");
    // The digits come without a point, whose place is returned separately. Two digits of 9.96
    // round to "10" with the point after 2; one decimal gives "100" with the same point, meaning
    // 10.0.
    EXPECT_STREQ(dececvt(&d, 2, &point, &sign), "10");
    EXPECT_EQ(point, 2);
    EXPECT_STREQ(decfcvt(&d, 1, &point, &sign), "100");
    EXPECT_EQ(point, 2);
    d = parse("0.0001");
    EXPECT_STREQ(decfcvt(&d, 2, &point, &sign), "0");
    EXPECT_EQ(point, 0);
    d = parse("-3.25");
    char small[3];
    // The sign returned here is 1 for a negative number, the reverse of the sign inside dec_t. Two
    // digits and the terminator just fill the three bytes, so asking for a third digit is refused.
    EXPECT_EQ(tqz_dececvt(&d, 2, &point, &sign, small, sizeof small), 0);
    EXPECT_STREQ(small, "33");
    EXPECT_EQ(sign, 1);
    EXPECT_EQ(tqz_dececvt(&d, 3, &point, &sign, small, sizeof small), -1273);
}

} // namespace
