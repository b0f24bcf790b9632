// Strings, bytes and case: comparisons, CHAR semantics, copies, the class table and
// case shifting without a loaded client locale.
#define QVD_SRC "tests/dbclient/base/gstr_test"
#include "base/gstr.h"

#include "base/genv.h"
#include "dbbase_fixture.h"

#include <string.h>

namespace {

using Gstr = DbBaseTest;

TEST_F(Gstr, comparisons_answer_minus_one_zero_one_unsigned)
{
    struct Case {
        const char *a, *b;
        int cmp, cmpi;
    };
    // The cases fix unsigned byte order: "\xe9" is 233 and sorts after "e" (101), where a signed
    // char would make it -23 and turn the answer round. "ABC" sorts before "abc" by code value (65
    // against 97), yet stcmpri folds the case and finds them equal.
    const Case cases[] = {
        {"abc", "abc", 0, 0}, {"abc", "abd", -1, -1}, {"b", "a", 1, 1},
        {"ABC", "abc", -1, 0}, {"\xe9", "e", 1, 1},  {"", "a", -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(stcmpr(c.a, c.b), c.cmp);
        EXPECT_EQ(stcmpri(c.a, c.b), c.cmpi);
    }
    // 0x80 is 128 and must rank above 0x7f (127), so bytes are compared unsigned here too. With a
    // count of 0 no byte is looked at and the values are equal.
    EXPECT_EQ(bycmpr("\x80", "\x7f", 1), 1);
    EXPECT_EQ(bycmpr("a", "b", 0), 0);
}

TEST_F(Gstr, charcmp_pads_the_shorter_value_with_blanks)
{
    struct Case {
        const char *a;
        int alen;
        const char *b;
        int blen;
        int want;
    };
    // The missing tail counts as blanks (0x20), so a longer value is not simply the greater one.
    // "ab" against "ab\t" compares a blank with a tab (9) and gives 1, while "a \x01" is less than
    // "a" because 0x01 is below the padding blank.
    const Case cases[] = {
        {"ab", 2, "ab   ", 5, 0}, {"ab", 2, "ab\t", 3, 1},   {"ab\t", 3, "ab", 2, -1},
        {"ab", 2, "abc", 3, -1},  {"abc", 3, "ab", 2, 1},    {"ab", 2, "ac", 2, -1},
        {"", 0, "   ", 3, 0},     {"a \x01", 3, "a", 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(charcmp(c.a, c.alen, c.b, c.blen), c.want);
    }
}

TEST_F(Gstr, cmprstr_ends_at_a_blank_or_nul)
{
    EXPECT_EQ(cmprstr("abc", "abc   ", 6), 0);
    EXPECT_EQ(cmprstr("ab", "abc", 3), -1);
    // What follows the first blank takes no part, so "xyz" and "qqq" are not compared.
    EXPECT_EQ(cmprstr("ab xyz", "ab qqq", 6), 0);
    // Two null pointers are equal, and the next line shows a null sorting after a real string.
    EXPECT_EQ(cmprstr(nullptr, nullptr, 3), 0);
    EXPECT_EQ(cmprstr("a", nullptr, 3), -1);
    EXPECT_EQ(cmprstr("abc", "abd", 0), 0);
    EXPECT_EQ(cmprstr("ab", "ab ", 3), 0);
    EXPECT_EQ(cmprstr("ab ", "ab", 3), 0);
}

TEST_F(Gstr, lengths_and_searches)
{
    EXPECT_EQ(stleng("abc"), 3);
    EXPECT_EQ(stnleng("abcdef", 4), 4);
    EXPECT_EQ(stnleng("abc", 0), 0);
    EXPECT_EQ(tqz_byleng("ab  ", 4), 2);
    EXPECT_EQ(tqz_byleng("    ", 4), 0);
    // Only the last blank is dropped: the tab is no blank here, so it ends the scan and the length
    // is 4.
    EXPECT_EQ(byleng("ab \t ", 5), 4);
    const char *s = "a\xc8z";
    // 0xc8 is 200 and, as a signed char, -56 (200 - 256). Both forms must find the same byte, as
    // callers may pass either a byte value or a plain char.
    EXPECT_EQ(stchr(s, 0xc8), s + 1);
    EXPECT_EQ(stchr(s, -56), s + 1);
    // Unlike strchr, a search for 0 does not find the terminator but answers null.
    EXPECT_EQ(stchr(s, 0), nullptr);
    EXPECT_EQ(stchr(s, 'q'), nullptr);
    EXPECT_EQ(_gIsRangeFilled("xxx", 3, 'x'), 1);
    EXPECT_EQ(_gIsRangeFilled("xxy", 3, 'x'), 0);
    EXPECT_EQ(_gIsRangeFilled("", 0, 'x'), 1);
}

TEST_F(Gstr, copies_take_the_source_first)
{
    char buf[16] = "ab";
    // stcat and stcopy return the destination, but stncopy further down returns its source.
    EXPECT_EQ(stcat("cd", buf), buf);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(stcopy("xy", buf), buf);
    EXPECT_STREQ(buf, "xy");
    const char *src = "abcdef";
    // The count includes the terminator: 4 leaves three characters and a NUL. A count of 0 writes
    // nothing, not even the NUL, which the 'Q' shows.
    EXPECT_EQ(stncopy(src, buf, 4), src);
    EXPECT_STREQ(buf, "abc");
    buf[0] = 'Q';
    EXPECT_EQ(stncopy(src, buf, 0), src);
    EXPECT_EQ(buf[0], 'Q');
    char over[8] = "abcdefg";
    // The ranges overlap, with the destination two bytes above the source. A plain forward byte
    // loop would read bytes it had already overwritten and leave "abababg".
    bycopy(over, over + 2, 4);
    EXPECT_EQ(std::string(over, 7), "ababcdg");
    byfill(over, 3, '-');
    EXPECT_EQ(std::string(over, 3), "---");
    char t[] = "ab   ";
    // With -1 in place of a length the trim finds the end of the string by itself.
    EXPECT_STREQ(_sttrmrt(t, -1), "ab");
}

TEST_F(Gstr, builtin_class_table_and_case)
{
    struct Case {
        int byte;
        uint8_t cls;
    };
    const Case cases[] = {{0, 0x20},  {9, 0x28},    {13, 0x28},  {31, 0x20},  {' ', 0x88},
                          {'!', 0x10}, {'0', 0x04}, {'A', 0x41}, {'G', 0x01}, {'a', 0x42},
                          {'z', 0x02}, {127, 0x20}, {128, 0x02}, {173, 0x02}, {174, 0x10},
                          {255, 0x10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.byte);
        // The table is indexed by byte + 1, so that slot 0 can serve the value -1 (EOF). Its class
        // is 0, as checked after the loop.
        EXPECT_EQ(_zqctype[c.byte + 1], c.cls);
    }
    EXPECT_EQ(_zqctype[0], 0);
    EXPECT_EQ(gtolower('A'), 'a');
    EXPECT_EQ(gtoupper('q'), 'Q');
    // The result comes back as a signed char value, so 200 turns into -56, while -1 passes through
    // unchanged.
    EXPECT_EQ(gtolower(200), -56);
    EXPECT_EQ(gtolower(-1), -1);
}

TEST_F(Gstr, rldctype_without_dbnls_keeps_the_upper_half)
{
    EXPECT_EQ(rldctype(), 0);
    EXPECT_EQ(_zqctype[0xB0 + 1], 0x10);
    EXPECT_EQ(_zqctype[0xA0 + 1], 0x02);
    EXPECT_EQ(rldctype(), 0);
}

TEST_F(Gstr, rldctype_with_dbnls_loads_the_c_library_classes)
{
    setenv("DBNLS", "1", 1);
    // LC_ALL is pinned to C so that the classes do not depend on the machine. In that locale 0xB0
    // has no class, so the built-in 0x10 must give way to 0.
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(rldctype(), 0);
    EXPECT_EQ(_zqctype[' ' + 1], ZQ_SPACE | ZQ_PRINT);
    EXPECT_EQ(_zqctype['a' + 1], ZQ_LOWER | ZQ_XDIGIT | ZQ_PRINT);
    EXPECT_EQ(_zqctype[0xB0 + 1], 0);
    EXPECT_EQ(rldnlsctype("xx_NOT.a-locale"), -7206);
}

TEST_F(Gstr, case_shifting)
{
    char s[] = "Hello, World 1";
    rupshift(s);
    EXPECT_STREQ(s, "HELLO, WORLD 1");
    rdownshift(s);
    EXPECT_STREQ(s, "hello, world 1");
    rupshift(nullptr);
    // rupshift ignores a null quietly, whereas gupshift reports it with -1 and gerrno -7. The next
    // good call sets gerrno back to 0.
    EXPECT_EQ(gupshift(nullptr), -1);
    EXPECT_EQ(gerrno, -7);
    EXPECT_EQ(gupshift(s), 0);
    EXPECT_EQ(gerrno, 0);
    char dst[8] = "zzzzzzz";
    EXPECT_EQ(sqlcaseshift(GSTR_UPSHIFT, "abc", dst, 0), 0);
    EXPECT_STREQ(dst, "zzzzzzz");
    // The count is the size of the destination field: "abc" fills three bytes and the last two
    // become NUL, replacing the 'z' bytes set above.
    EXPECT_EQ(sqlcaseshift(GSTR_UPSHIFT, "abc", dst, 5), 0);
    EXPECT_EQ(std::string(dst, 5), std::string("ABC\0\0", 5));
    char cap[12];
    EXPECT_EQ(sqlinitcap("hELLO wORLD", cap, 11), 0);
    EXPECT_EQ(std::string(cap, 11), "Hello World");
    char cap2[8];
    // A NUL inside the source ends the text although the count is 5, so "cd" is not carried over
    // and the rest is zeroed.
    EXPECT_EQ(sqlinitcap("ab\0cd", cap2, 5), 0);
    EXPECT_EQ(std::string(cap2, 5), std::string("Ab\0\0\0", 5));
}

} // namespace
