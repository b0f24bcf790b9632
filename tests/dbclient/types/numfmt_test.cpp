// Numbers and money by a caller's format, rstod and the floating-to-text writers: the
// format classes (one conversion of the value's class, else refused with its reason),
// the fallbacks without a format, the reader's text checks and the bounded writers.
#define QVD_SRC "tests/dbclient/types/numfmt_test"
#include "types/numfmt.h"

#include "base/gloc.h"
#include "base/tcb.h"
#include "gls/glext.h"

#include "dbbase_fixture.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

using NumFmt = DbBaseTest;

dec_t dec(const char *text)
{
    // A failed conversion marks the test as failed but does not stop it, because ASSERT cannot be
    // used in a function that returns a value.
    dec_t d;
    EXPECT_EQ(deccvasc(text, static_cast<int>(strlen(text)), &d), 0) << text;
    return d;
}

std::string text_of(const dec_t &d)
{
    char buf[40];
    // Asks for 39 characters with six decimals, leaving the last byte of buf for the terminator
    // set below. The value 42 comes out as "42.000000".
    EXPECT_EQ(dectoasc(&d, buf, 39, 6), 0);
    buf[39] = '\0';
    std::string s(buf);
    // For a text of blanks only, the search gives npos; adding 1 wraps to 0 and the whole string
    // is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

int reason() { return _gl_get_errno(gloc_client()); }

TEST_F(NumFmt, number_formats_take_one_conversion_of_their_class)
{
    // A reason of 0 and a null value mean "not checked". Reason 22 goes with a refused format, 9
    // with text that cannot be read. "%%" does not count as a conversion, so "%d %%" is accepted.
    struct {
        const char *text, *format;
        int result, reason;
        const char *value;
    } cases[] = {
        {"42", "%d", 0, 0, "42.000000"},
        {"ff", "%x", 0, 0, "255.000000"},
        {"2.5", "%e", 0, 0, "2.500000"},
        {"  -7.25", "%f", 0, 0, "-7.250000"},
        {"12", "%x%d", -1, 22, nullptr},
        {"ab", "%s", -1, 22, nullptr},
        {"12", "%*d", -1, 22, nullptr}, /* a width from the arguments */
        {"12", "%ld", -1, 22, nullptr},
        {"100 %", "%d %%", 0, 0, "100.000000"},
        {"3.75", nullptr, 0, 0, "3.750000"},
        {"x3", nullptr, -1, 9, nullptr},
    };
    for (const auto &c : cases) {
        dec_t d;
        // The reason persists between calls, so an old one has to be cleared before the next case.
        _gl_set_errno(gloc_client(), 0);
        EXPECT_EQ(tqz_gl_convert_number(&d, c.text, c.format), c.result) << c.text << " " << (c.format ? c.format : "-");
        if (c.reason != 0) {
            EXPECT_EQ(reason(), c.reason) << c.text;
        }
        if (c.value != nullptr) {
            EXPECT_EQ(text_of(d), c.value) << c.text;
        }
    }
}

TEST_F(NumFmt, numbers_written_by_format_and_without)
{
    char out[32];
    dec_t v = dec("12.5");
    EXPECT_EQ(tqz_gl_format_number(out, 10, &v, nullptr), 0);
    EXPECT_STREQ(out, "12.5");
    // Width 8 counts the point and the decimals: "12.500" has six characters and gets two zeros in
    // front.
    EXPECT_EQ(tqz_gl_format_number(out, sizeof out, &v, "%08.3f"), 0);
    EXPECT_STREQ(out, "0012.500");
    // An integer conversion drops the fraction of 12.5, and the text around it is copied.
    EXPECT_EQ(tqz_gl_format_number(out, sizeof out, &v, "[%d]"), 0);
    EXPECT_STREQ(out, "[12]");
    EXPECT_EQ(tqz_gl_format_number(out, sizeof out, &v, "%0999999999d"), -1) << "wider than the room";
    EXPECT_EQ(reason(), 9);
    EXPECT_EQ(tqz_gl_format_number(out, sizeof out, &v, "%.999999999f"), -1);
    // The double writer returns its error code directly, while the DECIMAL writers return -1 and
    // leave a reason.
    EXPECT_EQ(tqz_gl_format_double(out, sizeof out, 2.5, "%.99999e"), -1207);
    EXPECT_EQ(tqz_gl_format_money(out, sizeof out, &v, "%=*#99999999n"), -1);
    EXPECT_EQ(tqz_gl_format_number(out, sizeof out, &v, "%s"), -1);
    EXPECT_EQ(reason(), 9);
    dec_t big = dec("123456789012345");
    // A size of 6 is five characters and the terminator. The value has 15 digits, hence exponent
    // 14, and the mantissa is cut to one digit to fit.
    EXPECT_EQ(tqz_gl_format_number(out, 6, &big, nullptr), 0);
    EXPECT_STREQ(out, "1e14") << "too wide for five characters: the exponent form";
    EXPECT_EQ(tqz_gl_format_number(out, 2, &big, nullptr), -1) << "not even that fits";
    EXPECT_EQ(reason(), 9);
}

TEST_F(NumFmt, money_without_a_format)
{
    char out[32];
    dec_t v = dec("1234.5");
    EXPECT_EQ(tqz_gl_format_money(out, sizeof out, &v, nullptr), 0);
    EXPECT_STREQ(out, "$1234.50");
    EXPECT_EQ(tqz_gl_format_money(out, 0, &v, nullptr), -1) << "no room given";
    dec_t d;
    EXPECT_EQ(tqz_gl_convert_money(&d, "$1234.50", nullptr), 0);
    EXPECT_EQ(text_of(d), "1234.500000");
    std::string digits(200, '7');
    // Refused for its length, with reason 14. The short "1e200" below is refused for its value
    // instead, with reason 9.
    EXPECT_EQ(tqz_gl_convert_money(&d, digits.c_str(), nullptr), -1);
    EXPECT_EQ(reason(), 14);
    EXPECT_EQ(tqz_gl_convert_money(&d, "1e200", nullptr), -1);
    EXPECT_EQ(reason(), 9);
    EXPECT_EQ(tqz_gl_format_money(out, sizeof out, &v, "%n %n"), -1);
    EXPECT_EQ(reason(), 22);
    EXPECT_EQ(tqz_gl_convert_money(&d, "1 2", "%n %n"), -1);
    EXPECT_EQ(reason(), 22);
}

TEST_F(NumFmt, rstod_and_the_double_reader)
{
    // A blank ends the number and what follows is ignored, so "1 000" reads as 1. Any other
    // leftover, as in "1-5" or "1.2.3", is an error, and so is an exponent without digits.
    struct {
        const char *text;
        int result;
        double value;
    } cases[] = {
        {"1.5e3", 0, 1500.0}, {" -2.25", 0, -2.25}, {"0x1f", 0, 31.0},  {"1.5e", -1213, 0},
        {"1.5e+", -1213, 0},  {"1-5", -1213, 0},    {"1.2.3", -1213, 0}, {"abc", -1213, 0},
        {"+4", 0, 4.0},       {"1 000", 0, 1.0},
    };
    for (const auto &c : cases) {
        double x = -99;
        EXPECT_EQ(rstod(c.text, &x), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(x, c.value) << c.text;
        }
    }
    double x = 0;
    EXPECT_EQ(rstod("   ", &x), 0);
    uint64_t bits;
    // The bits are compared because this NULL is a NaN, which is unequal even to itself.
    memcpy(&bits, &x, sizeof bits);
    EXPECT_EQ(bits, ~0ull) << "empty text: the double NULL";
    EXPECT_EQ(tqz_gl_convert_double(&x, "2.5", nullptr), 0);
    EXPECT_EQ(x, 2.5);
    EXPECT_EQ(tqz_gl_convert_double(&x, "1e999", nullptr), -1213) << "out of the double range";
    EXPECT_EQ(tqz_gl_convert_double(&x, "2", "%d"), -1213) << "not a floating format";
}

TEST_F(NumFmt, double_writer_and_the_floating_texts)
{
    char out[32];
    EXPECT_EQ(tqz_gl_format_double(out, sizeof out, 2.5, "%.3f"), 0);
    EXPECT_STREQ(out, "2.500");
    // "2.500" needs six bytes with its terminator. Lack of room gives -1207, an unsuitable format
    // -415.
    EXPECT_EQ(tqz_gl_format_double(out, 4, 2.5, "%.3f"), -1207);
    EXPECT_EQ(tqz_gl_format_double(out, sizeof out, 2.5, "%d"), -415);
    EXPECT_EQ(tqz_gl_format_double(out, sizeof out, 2.5, "%f %f"), -415);
    EXPECT_GT(tqz_gl_format_double(nullptr, 0, 2.5, nullptr), 0) << "measured only";

    char buf[32];
    // The text has 19 characters and fills the 20 bytes exactly with its terminator.
    const char *p = _gnftoasc(1e200, buf, 20, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "1.000000000000e+200");
    // Five characters cannot hold even the exponent form, so the field is filled with stars
    // instead of a cut number.
    p = _gnftoasc(1e200, buf, 6, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "*****");
    p = _gnftoasc(0.125, buf, 20, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "0.125");
    p = _gftoasc(-3.5, buf, 20);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "-3.5");
    // This writer stops at six decimals, although the 20 bytes have room for more.
    p = _gftoasc(1e200, buf, 20);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "1.000000e+200");
}

} // namespace
