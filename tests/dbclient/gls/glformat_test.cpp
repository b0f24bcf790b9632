/*
 * glformat_test.cpp - numbers to and from text, printf, scanf and money under the
 * generated en_US locale and variants of it whose numeric or monetary section is
 * replaced (decimal comma, other groupings, other layouts).
 */
#define QVD_SRC "tests/dbclient/gls/glformat_test"
#include "gls_fixture.h"

#include "gls/glformat.h"
#include "gls/glmoney.h"
#include "gls/glnum.h"

#include <errno.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using glstest::Locale;

const unsigned char *u(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

// Each byte becomes one wide character. The cast to unsigned char keeps bytes above 127 from
// turning into huge values, and the pushed zero lets data() serve as a terminated string. The
// vector must outlive any end pointer taken into it.
std::vector<gl_wchar_t> w(const char *s)
{
    std::vector<gl_wchar_t> out;
    for (; *s != 0; s++)
        out.push_back(static_cast<unsigned char>(*s));
    out.push_back(0);
    return out;
}

// Reads up to the first zero, so the buffer must be terminated. The cast keeps the low byte, which
// is enough for the characters the tests compare.
std::string narrow(const gl_wchar_t *s)
{
    std::string out;
    for (; *s != 0; s++)
        out.push_back(static_cast<char>(*s));
    return out;
}

std::string base_text() { return glstest::slurp(glstest::lco_path("en_us/0333.lco")); }

// en_US with its numeric section replaced.
Locale numeric(const std::string &point, const std::string &sep, const std::string &grouping,
               const std::string &pos = "+", const std::string &neg = "-")
{
    using glstest::lco_string;
    // The order of the strings matters, because the section has no field names: decimal point,
    // separator, grouping, positive sign, negative sign. The grouping text is a count followed by
    // that many sizes, counted from the right. With "1 3" the 3 repeats, with "2 3 2" a group of
    // three is followed by twos, and a final 0 or -1 ends the grouping.
    return glstest::load_text(glstest::replace_section(
        base_text(), "LC_NUMERIC", lco_string(point) + lco_string(sep) + grouping + "\n" + lco_string(pos) + lco_string(neg)));
}

class GlsFormat : public testing::Test {
protected:
    // The tree has to be chosen before a test body loads a locale from it.
    void SetUp() override { glstest::use_generated_tree(); }
};

TEST_F(GlsFormat, wide_to_integer_signs_space_and_grouping)
{
    Locale comma = numeric(".", ",", "1 3");
    Locale india = numeric(".", ",", "2 3 2");
    Locale stop = numeric(".", ",", "2 3 0");
    // With grouping on, the separators must fit the locale exactly: 12,34,567 is right for "2 3 2"
    // and wrong for "1 3". Missing separators, or a letter straight after the number, are also
    // refused with 2147483647 and no end pointer. Without grouping "+17x" simply stops after three
    // characters. Text with no digits gives 0, no error and no end.
    struct Case {
        GlLocale *loc;
        const char *in;
        int grouping;
        int32_t want;
        int err;
        int end; // characters used, -1: no end stored
    } cases[] = {
        {comma.get(), "  -1234", 0, -1234, 0, 7},
        {comma.get(), "+17x", 0, 17, 0, 3},
        {comma.get(), "1,234,567", 1, 1234567, 0, 9},
        {comma.get(), "12,34,567", 1, 2147483647, GL_ERR_GROUPING, -1},
        {comma.get(), "1234", 1, 2147483647, GL_ERR_GROUPING, -1},
        {comma.get(), "1,234x", 1, 2147483647, GL_ERR_GROUPING, -1},
        {india.get(), "12,34,567", 1, 1234567, 0, 9},
        {india.get(), "1,234,567", 1, 2147483647, GL_ERR_GROUPING, -1},
        {stop.get(), "1234,567", 1, 1234567, 0, 8},
        {comma.get(), "abc", 0, 0, 0, -1},
    };
    for (const auto &c : cases) {
        // Cases share their locales, so an error number from an earlier case would otherwise show
        // up in a later one that expects 0.
        c.loc->err = 0;
        std::vector<gl_wchar_t> in = w(c.in);
        // Null means the call stored nothing, which is what the cases with end -1 check.
        gl_wchar_t *end = nullptr;
        EXPECT_EQ(gl_wcstol(c.loc, in.data(), &end, 10, c.grouping), c.want) << c.in;
        EXPECT_EQ(c.loc->err, c.err) << c.in;
        if (c.end >= 0)
            EXPECT_EQ(end - in.data(), c.end) << c.in;
        else
            EXPECT_EQ(end, nullptr) << c.in;
    }
    // Bases, 32-bit range, the unsigned forms.
    std::vector<gl_wchar_t> hex = w("ff"), big = w("99999999999"), neg = w("-5"), huge = w("18446744073709551615");
    EXPECT_EQ(gl_wcstol(comma.get(), hex.data(), nullptr, 16, 0), 255);
    // A successful conversion need not clear errno, so it is cleared here to tie ERANGE to the
    // next call.
    errno = 0;
    EXPECT_EQ(gl_wcstol(comma.get(), big.data(), nullptr, 10, 0), INT32_MAX);
    EXPECT_EQ(errno, ERANGE);
    // A minus sign is accepted by the unsigned form and wraps: 4294967296 - 5 = 4294967291.
    EXPECT_EQ(gl_wcstoul(comma.get(), neg.data(), nullptr, 10, 0), 4294967291u);
    EXPECT_EQ(gl_wcstoull(comma.get(), huge.data(), nullptr, 10, 0), 18446744073709551615ull);
    // Three hundred digits are refused with the grouping error although grouping is off, and the
    // unsigned form then returns 2147483647 rather than 4294967295.
    std::vector<gl_wchar_t> longer(300, '1');
    longer.push_back(0);
    comma->err = 0;
    EXPECT_EQ(gl_wcstoul(comma.get(), longer.data(), nullptr, 10, 0), 2147483647u);
    EXPECT_EQ(comma->err, GL_ERR_GROUPING);
}

// The failure value depends on the result type: 2147483647 for the signed form, 4294967295 for the
// unsigned one and 2147483647.0 for double. Empty input counts as a failure here, so callers have
// to look at err to tell it from a real number.
TEST_F(GlsFormat, multibyte_wrappers_fail_with_their_values)
{
    Locale en = glstest::load("en_us/0333.lco");
    unsigned char *end = nullptr;
    en->err = 0;
    EXPECT_EQ(gl_mbstol(en.get(), u(""), &end, 10, 0), 2147483647);
    EXPECT_EQ(en->err, GL_ERR_RANGE);
    en->err = 0;
    EXPECT_EQ(gl_mbstol(en.get(), u("99999999999"), &end, 10, 0), 2147483647);
    EXPECT_EQ(en->err, GL_ERR_RANGE);
    en->err = 0;
    // Overflow below zero gives the same positive value as overflow above it, not INT32_MIN.
    EXPECT_EQ(gl_mbstol(en.get(), u("-99999999999"), &end, 10, 0), 2147483647);
    const unsigned char *s = u(" 42 rest");
    EXPECT_EQ(gl_mbstol(en.get(), s, &end, 10, 0), 42);
    // The end pointer refers to the caller's bytes, not to a converted copy: one space and two
    // digits make 3.
    EXPECT_EQ(end, s + 3);
    EXPECT_EQ(gl_mbstoul(en.get(), u(""), nullptr, 10, 0), 4294967295u);
    EXPECT_DOUBLE_EQ(gl_mbstod(en.get(), u("2.5e3x"), &end, 0), 2500.0);
    EXPECT_DOUBLE_EQ(gl_mbstod(en.get(), u(""), nullptr, 0), 2147483647.0);
    // Inputs longer than the old 256-character buffer convert whole.
    std::string lng(300, ' ');
    lng += "7";
    EXPECT_EQ(gl_mbstol(en.get(), u(lng.c_str()), &end, 10, 0), 7);
    // Comparing with c_str() again works because lng is not changed in between. The offset is 300
    // spaces plus one digit.
    EXPECT_EQ(end, u(lng.c_str()) + 301);
    Locale utf = glstest::load("en_us/e01c.lco");
    const unsigned char *t = u("\xc3\xa9");
    // The two-byte character after the digits ends the number without spoiling it.
    EXPECT_EQ(gl_mbstol(utf.get(), u("12\xc3\xa9"), &end, 10, 0), 12);
    (void)t;
}

TEST_F(GlsFormat, wide_to_double)
{
    Locale en = glstest::load("en_us/0333.lco");
    Locale de = numeric(",", ".", "1 3");
    // Unlike gl_wcstol, an end is stored in every case here, and a failure leaves it at the start
    // with 0 used. An exponent mark without digits is given back, so "1e" uses one character. "
    // -3.25e2z" uses nine: two spaces and seven characters of number. A lone point is an error,
    // whereas "x" gives 0 and leaves err at 0.
    struct Case {
        GlLocale *loc;
        const char *in;
        int grouping;
        double want;
        int used;
        int err;
    } cases[] = {
        {en.get(), ".5", 0, 0.5, 2, 0},
        {en.get(), "x", 0, 0.0, 0, 0},
        {en.get(), "  -3.25e2z", 0, -325.0, 9, 0},
        {en.get(), "1e", 0, 1.0, 1, 0},
        {en.get(), "1,234.5", 1, 1234.5, 7, 0},
        {en.get(), "1234.5", 1, 0.0, 0, GL_ERR_GROUPING},
        {de.get(), "3,25", 0, 3.25, 4, 0},
        {de.get(), "1.234,5", 1, 1234.5, 7, 0},
        {en.get(), ".", 0, 0.0, 0, GL_ERR_NOCONV},
    };
    for (const auto &c : cases) {
        c.loc->err = 0;
        std::vector<gl_wchar_t> in = w(c.in);
        gl_wchar_t *end = nullptr;
        EXPECT_DOUBLE_EQ(gl_wcstod(c.loc, in.data(), &end, c.grouping), c.want) << c.in;
        EXPECT_EQ(end - in.data(), c.used) << c.in;
        EXPECT_EQ(c.loc->err, c.err) << c.in;
    }
    // The index counts from the start of the text, leading space and sign included: the comma in "
    // -12,5" stands at 4. Text without a decimal character gives -1.
    EXPECT_EQ(gl_getDecimalCharIndex(" -12,5"), 4);
    EXPECT_EQ(gl_getDecimalCharIndex("12x"), -1);
}

TEST_F(GlsFormat, integer_to_text)
{
    Locale dot = numeric(",", ".", "1 3");
    gl_wchar_t out[64];
    // Bases 1 and 37 lie outside the accepted range and leave an empty string. INT32_MIN is
    // included because its magnitude, 2147483648, does not fit in an int32_t.
    struct Case {
        int32_t v;
        int base, grouping;
        const char *want;
    } cases[] = {
        {-1234567, 10, 1, "-1.234.567"}, {255, 16, 0, "FF"}, {0, 10, 0, "0"}, {255, 1, 0, ""},
        {255, 37, 0, ""},                {INT32_MIN, 10, 0, "-2147483648"}, {999, 10, 1, "999"},
    };
    for (const auto &c : cases) {
        gl_ltowcs(dot.get(), out, 64, c.v, c.base, c.grouping);
        EXPECT_EQ(narrow(out), c.want) << c.v;
    }
    gl_ultowcs(dot.get(), out, 64, 4294967295u, 10, 1);
    EXPECT_EQ(narrow(out), "4.294.967.295");
    // The grouped text "-1.234.567" needs ten characters and a terminator.
    gl_ltowcs(dot.get(), out, 5, -1234567, 10, 1); // too small with grouping: empty
    EXPECT_EQ(out[0], 0u);
    gl_ltowcs(dot.get(), out, 4, 123456, 10, 0); // too small without: cut
    // The size includes the terminator, so four elements leave room for three digits.
    EXPECT_EQ(narrow(out), "123");
    unsigned char mb[32];
    gl_ltombs(dot.get(), mb, sizeof mb, -42, 10, 0);
    EXPECT_STREQ(reinterpret_cast<char *>(mb), "-42");
}

// Runs one format through gl_mbsprintf1 and returns the text, or "ERR" with the error number, so
// that results and failures fit in one table. The call is told size, not the eight spare bytes
// behind it.
std::string fmt(GlLocale *loc, int32_t size, const char *f, ...)
{
    // The fill is nonzero, so a terminator found at the returned length must have been written by
    // the call.
    std::vector<unsigned char> out(static_cast<size_t>(size) + 8, 0xee);
    GlVaList a;
    va_start(a.ap, f);
    int32_t r = gl_mbsprintf1(loc, out.data(), size, u(f), &a);
    va_end(a.ap);
    if (r < 0)
        return "ERR" + std::to_string(loc->err);
    // The returned length leaves out the terminator.
    EXPECT_EQ(strlen(reinterpret_cast<char *>(out.data())), static_cast<size_t>(r));
    return reinterpret_cast<char *>(out.data());
}

TEST_F(GlsFormat, printf_directives)
{
    Locale en = numeric(".", ",", "1 3");
    Locale india = numeric(".", ",", "2 3 2");
    // A last size of -1 ends the grouping as 0 does when reading: 1234567 becomes 1234,567.
    Locale stop = numeric(".", ",", "2 3 -1");
    // The positive sign is empty here, which is why %e gives "1,234500e04" with no plus in the
    // exponent.
    Locale de = numeric(",", ".", "1 3", "", "-");
    GlLocale *e = en.get();
    // Several results differ from C. A width also cuts strings, so %3s of "hello" gives "hel". The
    // # prefix is kept for zero, giving "0x0" and "00". %q writes base 4, where 7 is 13, and %b
    // base 2. Negative infinity ignores the width of 8. The h sizes keep the low bits: 70000 -
    // 65536 = 4464 and 300 - 256 = 44.
    struct Case {
        // The calls run while the array is being built, and the text is copied out of the buffer,
        // so later calls cannot change it.
        std::string got;
        const char *want;
    } cases[] = {
        {fmt(e, 64, "%X %x", 255u, 255u), "FF ff"},
        {fmt(e, 64, "[%-5d][%5d]", 1, 2), "[1    ][    2]"},
        {fmt(e, 64, "%'d", 1234567), "1,234,567"},
        {fmt(india.get(), 64, "%'d", 1234567), "12,34,567"},
        {fmt(stop.get(), 64, "%'d", 1234567), "1234,567"},
        {fmt(e, 64, "%+d % d", 5, 5), "+5  5"},
        {fmt(e, 64, "%#x %#o %#o", 0u, 8u, 0u), "0x0 010 00"},
        {fmt(e, 64, "%05d|%5d", -42, -42), "-0042|  -42"},
        {fmt(de.get(), 64, "%.2f", 3.14159), "3,14"},
        {fmt(de.get(), 64, "%e", 12345.0), "1,234500e04"},
        {fmt(e, 64, "%e", 12345.0), "1.234500e+04"},
        {fmt(e, 64, "[%8f][%-8f][%8f]", INFINITY, INFINITY, -INFINITY), "[     Inf][Inf     ][-Inf]"},
        {fmt(e, 64, "%f", NAN), "NaN"},
        {fmt(e, 64, "%3s|%.2s|%-4s|%4s", "hello", "hello", "ab", "ab"), "hel|he|ab  |  ab"},
        {fmt(e, 4, "%d", 1234), "ERR14"},
        {fmt(e, 5, "%d", 1234), "1234"},
        {fmt(e, 64, "abc%-"), "ERR15"},
        {fmt(e, 64, "%k"), "ERR22"},
        {fmt(e, 64, "%.?d", 1), "ERR45"},
        {fmt(e, 64, "%hd %hhd %ld %lld", 70000, 300, 5L, 1LL << 40), "4464 44 5 1099511627776"},
        {fmt(e, 64, "%b %q %p", 5, 7u, 255u), "101 13 000000FF"},
        {fmt(e, 64, "%*d|%-*d|%.*f", 4, 7, 3, 8, 2, 1.005), "   7|8  |1.00"},
        {fmt(e, 64, "%'.2f", 1234567.891), "1,234,567.89"},
        {fmt(e, 64, "%'012.1f", 1234.5), "000001,234.5"},
        {fmt(e, 64, "%c%c", u("x"), u("y")), "xy"},
        {fmt(e, 64, "%%|%5.1f|%-6.2e|", 2.25, 0.5), "%|  2.2|5.00e-01|"},
        {fmt(e, 64, "%g %G", 0.0001, 1e20), "0.0001 1E+20"},
        {fmt(e, 64, "%100f", 1.0), "ERR14"},
        {fmt(e, 64, "%1$d", 3), "3"},
        {fmt(e, 64, "%#010x|%#-8X|", 255u, 255u), "0x000000ff|0XFF    |"}, // the prefix before the zeros
    };
    // Exact ties go to the even digit: 2.25 with one decimal gives 2.2. Zero padding is not
    // grouped, so %'012.1f of 1234.5 gives "000001,234.5", twelve columns in all. The number 1234
    // is refused with a size of 4 and fits in 5, because of the terminator.
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);
    // A huge precision is capped and then refused by the output size, never overrun.
    EXPECT_EQ(fmt(e, 64, "%.100000f", 1.0), "ERR14");
    std::string big = fmt(e, 2000, "%.5000f", 0.1);
    // The precision is capped at 1100: "0." and 1100 digits make 1102 characters.
    EXPECT_EQ(big.size(), 1102u);
    // Wide output with a double-width character: widths count columns.
    Locale utf = glstest::load("en_us/e01c.lco");
    // The character has three bytes but fills two columns, so a width of 4 adds two spaces.
    EXPECT_EQ(fmt(utf.get(), 64, "[%4s]", "\xe4\xb8\xad"), "[  \xe4\xb8\xad]");
    gl_wchar_t wout[16];
    std::vector<gl_wchar_t> wf = w("%d-%ls");
    gl_wchar_t ws[] = {'o', 'k', 0};
    // In the wide form %ls takes a gl_wchar_t string, and the result is again the length without
    // terminator.
    EXPECT_EQ(gl_wcsprintf(e, wout, 16, wf.data(), 12, ws), 5);
    EXPECT_EQ(narrow(wout), "12-ok");
}

TEST_F(GlsFormat, integer_formatter_bounds_and_bases)
{
    Locale en = glstest::load("en_us/0333.lco");
    gl_wchar_t buf[8];
    gl_wchar_t *p = buf;
    // The count starts at 1 to reserve room for the terminator and is carried from call to call,
    // together with the write pointer.
    int32_t count = 1;
    en->err = 0;
    EXPECT_EQ(_gl_format_decimal(en.get(), 10, 0, 37, &count, 8, &p, 0, -1, 0), -1);
    EXPECT_EQ(en->err, GL_ERR_BADBASE);
    // The value is passed as a magnitude, and the argument after it asks for the minus sign. Six
    // characters raise the count from 1 to 7, which also shows that the refused base left it
    // alone.
    EXPECT_EQ(_gl_format_decimal(en.get(), 12345, 1, 10, &count, 8, &p, 0, -1, 0), 0);
    EXPECT_EQ(count, 7);
    *p = 0;
    EXPECT_EQ(narrow(buf), "-12345");
    // One more digit brings the count to the limit of 8, so the same call again fails with a full
    // buffer.
    EXPECT_EQ(_gl_format_decimal(en.get(), 1, 0, 10, &count, 8, &p, 0, -1, 0), 0);
    EXPECT_EQ(_gl_format_decimal(en.get(), 1, 0, 10, &count, 8, &p, 0, -1, 0), -1);
    EXPECT_EQ(en->err, GL_ERR_BUFFULL);
    // The result carries the sign: 2 for positive infinity, 1 for negative.
    EXPECT_EQ(CheckForInfinity(INFINITY), 2);
    EXPECT_EQ(CheckForInfinity(-INFINITY), 1);
    EXPECT_EQ(CheckForInfinity(1.0), 0);
    EXPECT_EQ(CheckForNaN(NAN), 2);
    EXPECT_EQ(CheckForNaN(1.0), 0);
}

TEST_F(GlsFormat, scanf_fields)
{
    Locale en = glstest::load("en_us/0333.lco");
    GlLocale *e = en.get();
    int a = 0, b = 0;
    char s1[32] = "", s2[32] = "";
    EXPECT_EQ(gl_mbsscanf(e, u("12 abc"), u("%d %s"), &a, s1), 2);
    EXPECT_EQ(a, 12);
    EXPECT_STREQ(s1, "abc");
    // A field that does not match ends the scan with the number stored so far, here 0. Literal
    // text that does not match gives -1 and an error number instead.
    EXPECT_EQ(gl_mbsscanf(e, u("x"), u("%d"), &a), 0);
    e->err = 0;
    EXPECT_EQ(gl_mbsscanf(e, u("y5"), u("x%d"), &a), -1);
    EXPECT_EQ(e->err, GL_ERR_BADCONV);
    // A field with * is read and dropped. It takes no argument and does not count in the result.
    EXPECT_EQ(gl_mbsscanf(e, u("5 7"), u("%*d %d"), &a), 1);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(gl_mbsscanf(e, u("skip keep"), u("%*s %s"), s1), 1);
    EXPECT_STREQ(s1, "keep");
    unsigned uu = 0;
    e->err = 0;
    // Here a minus sign is refused for an unsigned field, although gl_wcstoul accepts it and
    // wraps.
    EXPECT_EQ(gl_mbsscanf(e, u("-5"), u("%u"), &uu), -1);
    EXPECT_EQ(e->err, GL_ERR_BADCONV);
    // The comparison below needs a zero after the fifth character. One is there in any case,
    // because s1 starts zeroed and the earlier strings were shorter.
    EXPECT_EQ(gl_mbsscanf(e, u("hello world"), u("%5c"), s1), 1);
    EXPECT_STREQ(s1, "hello");
    double d1 = 0, d2 = 0;
    // Both %lf and %f store a double. Passing a float for %f, as C's scanf expects, would be
    // overwritten past its end.
    EXPECT_EQ(gl_mbsscanf(e, u("1.5 2.5"), u("%lf %f"), &d1, &d2), 2);
    EXPECT_DOUBLE_EQ(d1, 1.5);
    EXPECT_DOUBLE_EQ(d2, 2.5);
    EXPECT_EQ(gl_mbsscanf(e, u("1 2"), u("%-d %d"), &a, &b), 2);
    EXPECT_EQ(b, 2);
    // When reading, the precision is a minimum length that trailing spaces may fill: "12" and two
    // spaces make 4. Without them the field does not match and the result is 0.
    EXPECT_EQ(gl_mbsscanf(e, u("12  |"), u("%.4d|"), &a), 1);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(gl_mbsscanf(e, u("12|"), u("%.4d|"), &a), 0);
    EXPECT_EQ(gl_mbsscanf(e, u("+597 -3"), u("%6d %3d"), &a, &b), 2); // a plus sign within a width
    EXPECT_EQ(a, 597);
    EXPECT_EQ(b, -3);
    // The width ends the first number after three digits, and the next field takes up the rest
    // without a space between.
    EXPECT_EQ(gl_mbsscanf(e, u("12345"), u("%3d%d"), &a, &b), 2);
    EXPECT_EQ(a, 123);
    EXPECT_EQ(b, 45);
    short h = 0;
    EXPECT_EQ(gl_mbsscanf(e, u("ff -10 101"), u("%x %hd %b"), &a, &h, &b), 3);
    EXPECT_EQ(a, 255);
    EXPECT_EQ(h, -10);
    EXPECT_EQ(b, 5);
    EXPECT_EQ(gl_mbsscanf(e, u("1,234.5"), u("%'f"), &d1), 1);
    EXPECT_DOUBLE_EQ(d1, 1234.5);
    // The pair %% matches one percent sign and is not counted.
    EXPECT_EQ(gl_mbsscanf(e, u("%7"), u("%%%d"), &a), 1);
    EXPECT_EQ(a, 7);
    e->err = 0;
    EXPECT_EQ(gl_mbsscanf(e, u("7"), u("%"), &a), -1);
    EXPECT_EQ(e->err, GL_ERR_FMTEND);
    EXPECT_EQ(gl_mbsscanf(e, u("abc"), u("%3.1c"), s1), -1);
    EXPECT_EQ(gl_mbsscanf(e, u("3.25  x"), u("%.6f"), &d1), 1);
    EXPECT_EQ(gl_mbsscanf(e, u("3.25x"), u("%.6f"), &d1), 0);
    // Overflow still counts as a converted field and stores the largest value. The return value
    // does not show it, so a caller has to check err.
    EXPECT_EQ(gl_mbsscanf(e, u("99999999999"), u("%d"), &a), 1);
    EXPECT_EQ(a, INT32_MAX);
    EXPECT_EQ(e->err, GL_ERR_RANGE);
    // Wide strings.
    gl_wchar_t ws[8];
    std::vector<gl_wchar_t> in = w("ab cd"), f = w("%ls %2s");
    EXPECT_EQ(gl_wcsscanf(e, in.data(), f.data(), ws, s2), 2);
    EXPECT_EQ(narrow(ws), "ab");
    EXPECT_STREQ(s2, "cd");
    // _gl_scan_decimal with a width and a minimum length.
    std::vector<gl_wchar_t> num = w(" -123 x");
    const gl_wchar_t *cur = num.data();
    uint32_t v = 0;
    int neg = 0;
    // The sign comes back apart from the magnitude. The space after "-123" completes the minimum
    // of 6: one space, a sign, three digits and that space.
    EXPECT_EQ(_gl_scan_decimal(e, &v, &neg, 10, &cur, 6, 6), 0);
    EXPECT_EQ(v, 123u);
    EXPECT_EQ(neg, 1);
    EXPECT_EQ(cur - num.data(), 6);
}

// Clears err first so that the number in "ERR" belongs to this call. The 128-byte buffer is the
// limit that the oversized widths, precisions and amounts in the table run into.
std::string mon(GlLocale *loc, const char *f, double v)
{
    unsigned char out[128];
    loc->err = 0;
    int32_t r = gl_mbsfmon(loc, out, sizeof out, u(f), v);
    if (r < 0)
        return "ERR" + std::to_string(loc->err);
    return reinterpret_cast<char *>(out);
}

Locale money(const std::string &conv)
{
    using glstest::lco_string;
    // The section is read by position: international symbol, local symbol, decimal point,
    // separator, grouping, positive sign, negative sign. After them conv has to supply its eight
    // lines, each with its newline.
    return glstest::load_text(glstest::replace_section(
        base_text(), "LC_MONETARY",
        lco_string("USD ") + lco_string("$") + lco_string(".") + lco_string(",") + "1 3\n" + lco_string("") +
            lco_string("-") + conv));
}

TEST_F(GlsFormat, money_writing)
{
    // int_frac_digits, frac_digits, p_cs_precedes, p_sep_by_space, n_cs_precedes,
    // n_sep_by_space, p_sign_posn, n_sign_posn.
    Locale us = money("2\n2\n1\n0\n1\n0\n1\n1\n");
    GlLocale *l = us.get();
    // With #6 the number is padded to six digits plus the place of their separator. 12.5 has two
    // digits, so five fill characters follow the symbol, and a column is kept in front for a minus
    // sign. Halves round up: 2.5 without decimals gives $3, and 0.995 gives $1.00 although its
    // binary value lies slightly below the half.
    struct Case {
        const char *f;
        double v;
        const char *want;
    } cases[] = {
        {"%n", 1234.567, "$1,234.57"},   {"%n", -1234.567, "-$1,234.57"}, {"%(n", -1234.567, "($1,234.57)"},
        {"%!n", 1234.567, "1,234.57"},  {"%^n", 1234.567, "$1234.57"},   {"%#6n", 12.5, " $     12.50"},
        {"%#6n", -12.5, "-$     12.50"}, {"%=*#6n", 12.5, " $*****12.50"}, {"%12n", 12.5, "      $12.50"},
        {"%-12n", 12.5, "$12.50      "}, {"%n", 0.995, "$1.00"},         {"%n", 9.995, "$10.00"},
        {"%.0n", 2.5, "$3"},            {"%.3n", 0.0005, "$0.001"},      {"%i", 1.5, "USD 1.50"},
        {"%+n", 1.0, "$1.00"},          {"%%%n", 1.0, "%$1.00"},
        {"%k", 1.0, "ERR20"},           {"%n", 1e300, "ERR14"},         {"%300n", 1.0, "ERR14"},
        {"%.400n", 1.0, "ERR14"},       {"%n", INFINITY, "ERR14"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mon(l, c.f, c.v), c.want) << c.f << " " << c.v;
    // Flags do not carry over to the next directive.
    unsigned char two[64];
    // The length is 7 for "($1.00)", 1 for the space and 6 for "-$1.00".
    EXPECT_EQ(gl_mbsfmon(l, two, sizeof two, u("%(n %n"), -1.0, -1.0), 14);
    EXPECT_STREQ(reinterpret_cast<char *>(two), "($1.00) -$1.00");
    // The amount with its terminator must fit.
    unsigned char small[6];
    EXPECT_EQ(gl_mbsfmon(l, small, sizeof small, u("%n"), 1.0), 5);
    EXPECT_EQ(gl_mbsfmon(l, small, 5, u("%n"), 1.0), -1);
    // A locale with the symbol after the number, separated, sign in parentheses.
    Locale after = money("2\n2\n0\n1\n0\n1\n0\n0\n");
    EXPECT_EQ(mon(after.get(), "%n", -3.0), "(3.00 $)");
    // The + flag replaces the parentheses of the locale with its minus sign.
    EXPECT_EQ(mon(after.get(), "%+n", -3.0), "-3.00 $");
}

TEST_F(GlsFormat, money_reading)
{
    Locale us = money("2\n2\n1\n0\n1\n0\n1\n1\n");
    GlLocale *l = us.get();
    // Without the ' flag reading stops at the first separator, so "$1,234.57" gives 1.0 after two
    // characters. A width includes the symbol: %3n takes "$12" from "$12345". The symbol may be
    // missing and leading spaces are skipped. A failure returns null rather than a position.
    struct Case {
        const char *f, *in;
        double want;
        int used; // -1: null
    } cases[] = {
        {"%n", "$1,234.57", 1.0, 2},   {"%'n", "$1,234.57", 1234.57, 9}, {"%n", "-$5.00", -5.0, 6},
        {"%n", "5.00", 5.0, 4},        {"%n", "  $7", 7.0, 4},           {"x%n", "x$1", 1.0, 3},
        {"%n", "abc", 0.0, -1},        {"x%n", "y$1", 0.0, -1},          {"%3n", "$12345", 12.0, 3},
        {"%k", "1", 0.0, -1},
    };
    for (const auto &c : cases) {
        double v = 0.0;
        l->err = 0;
        const unsigned char *in = u(c.in);
        const unsigned char *r = gl_mbspmon(l, in, u(c.f), &v);
        if (c.used < 0) {
            EXPECT_EQ(r, nullptr) << c.f << " " << c.in;
            continue;
        }
        ASSERT_NE(r, nullptr) << c.f << " " << c.in << " err " << l->err;
        EXPECT_EQ(r - in, c.used) << c.f << " " << c.in;
        EXPECT_DOUBLE_EQ(v, c.want) << c.f << " " << c.in;
    }
    gl_wchar_t ww[] = {'$', '1', 0};
    // The result is the number of characters matched when the second string is a prefix of the
    // first. An empty one gives 0, and a mismatch gives -1.
    EXPECT_EQ(_gl_compare_wc_to_mb(l, ww, u("$")), 1);
    EXPECT_EQ(_gl_compare_wc_to_mb(l, ww, u("")), 0);
    EXPECT_EQ(_gl_compare_wc_to_mb(l, ww, u("1")), -1);
}

TEST_F(GlsFormat, widths_beyond_the_output_are_refused_before_padding)
{
    // A width from the format larger than the buffer fails with error 14 at once rather
    // than building gigabytes of padding first.
    Locale en = glstest::load("en_us/0333.lco");
    unsigned char out[64];
    for (const char *f : {"%2000000000d", "%-2000000000u", "%02000000000x", "%2000000000s", "%-2000000000s"}) {
        en->err = 0;
        // The last letter of the format picks the argument, since %s needs a pointer and the other
        // directives an int.
        int32_t r = f[strlen(f) - 1] == 's' ? gl_mbsprintf(en.get(), out, sizeof out, u(f), "abc")
                                            : gl_mbsprintf(en.get(), out, sizeof out, u(f), 7);
        EXPECT_LT(r, 0) << f;
        EXPECT_EQ(en->err, 14) << f;
    }
    // Ordinary widths still work afterwards: two fields of five columns and two bars make 12.
    EXPECT_EQ(gl_mbsprintf(en.get(), out, sizeof out, u("%5d|%-5s|"), 7, "ab"), 12);
    EXPECT_STREQ(reinterpret_cast<char *>(out), "    7|ab   |");
}

} // namespace
