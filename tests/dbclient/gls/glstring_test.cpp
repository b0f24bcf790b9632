/*
 * glstring_test.cpp - copying, appending and searching multibyte strings in the
 * generated UTF-8 and ISO 8859-1 locales, and wide strings.
 */
#define QVD_SRC "tests/dbclient/gls/glstring_test"
#include "gls_fixture.h"

#include "gls/glcollate.h"
#include "gls/glstring.h"

#include <string.h>

namespace {

using glstest::Locale;

// Runs the copy, append and search functions on short literals and compares the returned count or
// pointer, the buffer contents and the locale's error number. The fixture loads a UTF-8 and a
// single-byte locale before each test, so an error number left by one test does not reach the
// next. Within a test the checks share one buffer, so a later expectation depends on what the
// earlier calls wrote and the order must be kept. The error field is preset before many failing
// calls, so that the value read back comes from that call.
const unsigned char *u(const char *s) { return reinterpret_cast<const unsigned char *>(s); }
unsigned char *m(char *s) { return reinterpret_cast<unsigned char *>(s); }
const char *c(const unsigned char *s) { return reinterpret_cast<const char *>(s); }

class GlsString : public testing::Test {
protected:
    void SetUp() override
    {
        glstest::use_generated_tree();
        utf = glstest::load("en_us/e01c.lco");
        latin = glstest::load("en_us/0333.lco");
    }
    Locale utf, latin;
};

TEST_F(GlsString, multibyte_copies_and_appends)
{
    // The text is plain ASCII, so both locales must give the same results. The buffer goes from
    // "ab" to "abcd", "", "xyz" and "xyz12".
    for (GlLocale *l : {utf.get(), latin.get()}) {
        char buf[32] = "";
        EXPECT_STREQ(c(gl_full_mbscpy(l, m(buf), u("ab"))), "ab");
        EXPECT_STREQ(c(gl_full_mbscat(l, m(buf), u("cd"))), "abcd");
        // A count of 0 still writes the terminator: the buffer held "abcd" before this call.
        EXPECT_STREQ(c(gl_mbsncpy(l, m(buf), u("xyz"), 0)), "");
        EXPECT_STREQ(c(gl_mbsncpy(l, m(buf), u("xyz"), 9)), "xyz");
        EXPECT_STREQ(c(gl_mbsncat(l, m(buf), u("123"), 2)), "xyz12");
        l->err = 0;
        EXPECT_EQ(gl_mbsncpy(l, m(buf), u("x"), -1), nullptr);
        EXPECT_EQ(l->err, GL_ERR_NEGCOUNT);
        l->err = 0;
        EXPECT_EQ(gl_full_mbscpy(l, m(buf), nullptr), nullptr);
        EXPECT_EQ(l->err, GL_ERR_NULLARG);
    }
    char buf[32] = "";
    // Characters, not bytes: two characters of UTF-8 are three bytes here.
    EXPECT_STREQ(c(gl_mbsncpy(utf.get(), m(buf), u("\xc3\xa9" "ab"), 2)), "\xc3\xa9" "a");
    // A length of -1 means terminated text, and the returned 3 counts the terminator after "ab";
    // an explicit length of 2 returns just 2.
    EXPECT_EQ(_tqz_gl_mbscpy(utf.get(), m(buf), u("ab"), -1), 3);
    EXPECT_EQ(_tqz_gl_mbscpy(utf.get(), m(buf), u("\xc3\xa9"), 2), 2);
    utf->err = 0;
    EXPECT_EQ(_tqz_gl_mbscpy(utf.get(), m(buf), u("a\xc3\xa9"), 2), -1); // ends inside a character
    EXPECT_EQ(utf->err, GL_ERR_INCOMPLETE_CHAR);
    EXPECT_EQ(_tqz_gl_mbscpy(utf.get(), m(buf), u("a"), 0), 0);
    strcpy(buf, "ab");
    // Two terminated strings give "abc" plus its terminator, 4. With explicit lengths, 3 + 2 gives
    // 5.
    EXPECT_EQ(_tqz_gl_mbscat(utf.get(), m(buf), -1, u("c"), -1), 4);
    EXPECT_EQ(_tqz_gl_mbscat(utf.get(), m(buf), 3, u("de"), 2), 5);
    utf->err = 0;
    // The two lengths must be of one kind: -1 for one string and a byte count for the other is
    // refused.
    EXPECT_EQ(_tqz_gl_mbscat(utf.get(), m(buf), -1, u("de"), 2), -1);
    EXPECT_EQ(utf->err, GL_ERR_MIXEDLEN);
    // The source length is in bytes but the limit is in characters: two characters, the accented
    // one and x, make 3 bytes.
    EXPECT_EQ(_tqz_gl_mbsncpy(utf.get(), m(buf), u("\xc3\xa9xyz"), 5, 2), 3);
    strcpy(buf, "ab");
    // Unlike the plain append, this count leaves the terminator out: 2 bytes of "ab" plus 3
    // appended are 5.
    EXPECT_EQ(_tqz_gl_mbsncat(utf.get(), m(buf), -1, u("\xc3\xa9xyz"), -1, 2), 5);
    EXPECT_STREQ(buf, "ab\xc3\xa9x");
    EXPECT_EQ(_tqz_gl_mbsncat(utf.get(), m(buf), 2, u("xyz"), 3, 1), 3);
}

TEST_F(GlsString, wide_copies_and_appends)
{
    gl_wchar_t d[8] = {'a', 'b', 0}, s[] = {'x', 'y', 'z', 0};
    latin->err = 0;
    EXPECT_EQ(_tqz_gl_wcscat(latin.get(), d, -1, s, 3), -1);
    EXPECT_EQ(latin->err, GL_ERR_MIXEDLEN);
    latin->err = 0;
    EXPECT_EQ(_tqz_gl_wcscat(latin.get(), d, 0, s, -2), -1);
    EXPECT_EQ(latin->err, GL_ERR_BADLEN);
    // The wide append accepts a null locale and does not count the terminator: 2 + 3 is 5.
    EXPECT_EQ(_tqz_gl_wcscat(nullptr, d, -1, s, -1), 5);
    gl_wchar_t five[6];
    for (auto &x : five)
        x = 0xee;
    gl_wchar_t two[] = {'p', 'q', 0};
    // Returns the 2 characters copied but fills up to the limit of 5 with zeros; the marker in
    // element 5 shows that nothing is written past it.
    EXPECT_EQ(_tqz_gl_wcsncpy(nullptr, five, two, -1, 5), 2);
    EXPECT_EQ(five[1], static_cast<gl_wchar_t>('q'));
    EXPECT_EQ(five[4], 0u);
    EXPECT_EQ(five[5], 0xeeu);
    EXPECT_EQ(_tqz_gl_wcsncpy(nullptr, five, two, 2, 0), 0);
    // The buffer holds "abxyz" from the append above, so one more character lands at index 5 and
    // the length becomes 6.
    EXPECT_EQ(_tqz_gl_wcsncat(nullptr, d, -1, two, -1, 1), 6);
    EXPECT_EQ(d[5], static_cast<gl_wchar_t>('p'));
    EXPECT_EQ(gl_wcscpy(d, two), d);
    EXPECT_EQ(gl_wcslen(d), 2);
    EXPECT_EQ(gl_wcsncat(d, s, 2), d);
    EXPECT_EQ(gl_wcslen(d), 4);
    EXPECT_EQ(_tqz_gl_wcscpy(nullptr, d, s, 2), 2);
}

TEST_F(GlsString, multibyte_searches)
{
    GlLocale *l = utf.get();
    // Byte offsets: a at 0, the accented character at 1 and 4, b at 3. That is 6 bytes but 4
    // characters.
    const unsigned char *s = u("a\xc3\xa9" "b\xc3\xa9");
    l->err = 99;
    EXPECT_EQ(gl_full_mbschr(l, s, u("\xc3\xa9")), s + 1);
    EXPECT_EQ(gl_full_mbsrchr(l, s, u("\xc3\xa9")), s + 4);
    // A search that finds nothing clears the error number, which tells it apart from a failed one.
    l->err = 99;
    EXPECT_EQ(gl_full_mbschr(l, s, u("z")), nullptr);
    EXPECT_EQ(l->err, 0);
    EXPECT_EQ(gl_full_mbschr(l, nullptr, u("z")), nullptr);
    EXPECT_EQ(l->err, GL_ERR_NULLARG);
    EXPECT_EQ(gl_full_mbschr(l, s, u("")), nullptr); // the terminator is never found
    EXPECT_EQ(gl_full_mbschr(l, s, u("\xa9")), nullptr); // a trailing byte is no character
    // b is at offset 3, so a length of 3 ends just before it and 4 includes it.
    EXPECT_EQ(_tqz_gl_mbschr(l, s, 3, u("b"), 1), nullptr);
    EXPECT_EQ(_tqz_gl_mbschr(l, s, 4, u("b"), 1), s + 3);
    EXPECT_EQ(_tqz_gl_mbsrchr(l, s, 6, u("\xc3\xa9"), 2), s + 4);
    l->err = 0;
    EXPECT_EQ(_tqz_gl_mbschr(l, s, 6, u("\xc3\xa9"), 1), nullptr);
    EXPECT_EQ(l->err, GL_ERR_INCOMPLETE_CHAR);
    EXPECT_EQ(_tqz_gl_mbschr(l, s, -2, u("b"), 1), nullptr);
    EXPECT_EQ(l->err, GL_ERR_BADLEN);

    // Spans count characters, not bytes: 2 here covers 3 bytes. An empty reject set spans all 4
    // characters.
    EXPECT_EQ(gl_full_mbsspn(l, s, u("\xc3\xa9" "a")), 2);
    EXPECT_EQ(gl_full_mbsspn(l, s, u("")), 0);
    EXPECT_EQ(gl_full_mbscspn(l, s, u("")), 4);
    EXPECT_EQ(gl_full_mbscspn(l, s, u("b")), 2);
    EXPECT_EQ(gl_full_mbspbrk(l, s, u("b\xc3\xa9")), s + 1);
    EXPECT_EQ(gl_full_mbspbrk(l, s, u("z")), nullptr);
    EXPECT_EQ(_tqz_gl_mbsspn(l, s, 3, u("a\xc3\xa9"), 3), 2);
    EXPECT_EQ(_tqz_gl_mbscspn(l, s, 6, u("b"), 1), 2);
    EXPECT_EQ(_tqz_gl_mbspbrk(l, s, 3, u("b"), 1), nullptr);
    EXPECT_EQ(_tqz_gl_mbspbrk(l, s, 6, u("b"), 1), s + 3);

    EXPECT_EQ(gl_full_mbsmbs(l, s, u("b\xc3\xa9")), s + 3);
    EXPECT_EQ(gl_full_mbsmbs(l, s, u("")), s);
    EXPECT_EQ(gl_full_mbsmbs(l, u(""), u("")), nullptr);
    EXPECT_EQ(gl_full_mbsmbs(l, s, u("\xa9" "b")), nullptr); // only at character boundaries
    EXPECT_EQ(gl_full_mbsmbs(l, s, u("b\xc3\xa9x")), nullptr);
    EXPECT_EQ(_tqz_gl_mbsmbs(l, s, 6, u("\xc3"), 1), nullptr);
    EXPECT_EQ(_tqz_gl_mbsmbs(l, s, 3, u("b"), 1), nullptr);
    EXPECT_EQ(_tqz_gl_mbsmbs(l, s, 4, u("b"), 1), s + 3);
    // Single-byte: every byte is a character.
    const unsigned char *t = u("x\xe9y\xe9");
    EXPECT_EQ(gl_full_mbsrchr(latin.get(), t, u("\xe9")), t + 3);
    EXPECT_EQ(gl_full_mbsmbs(latin.get(), t, u("\xe9y")), t + 1);
}

TEST_F(GlsString, wide_searches)
{
    gl_wchar_t s[] = {'a', 'b', 'c', 'b', 0}, set[] = {'b', 'a', 0}, sub[] = {'c', 'b', 0}, empty[] = {0};
    GlLocale *l = latin.get();
    EXPECT_EQ(gl_wcschr(l, s, 'b'), s + 1);
    EXPECT_EQ(gl_wcsrchr(l, s, 'b'), s + 3);
    // The wide search does find the terminator, unlike the multibyte one.
    EXPECT_EQ(gl_wcschr(l, s, 0), s + 4);
    EXPECT_EQ(gl_wcsrchr(l, s, 0), s + 4);
    l->err = 7;
    EXPECT_EQ(gl_wcschr(l, s, 'z'), nullptr);
    EXPECT_EQ(l->err, 0);
    EXPECT_EQ(_tqz_gl_wcschr(l, s, 1, 'b'), nullptr);
    EXPECT_EQ(_tqz_gl_wcschr(l, s, -3, 'b'), nullptr);
    EXPECT_EQ(l->err, GL_ERR_BADLEN);
    EXPECT_EQ(_tqz_gl_wcschr(l, nullptr, -1, 'b'), nullptr);
    EXPECT_EQ(l->err, GL_ERR_NULLARG);
    EXPECT_EQ(gl_wcsspn(l, s, set), 2);
    // Only the leading a lies outside the set {c, b}, so the span is 1.
    EXPECT_EQ(gl_wcscspn(l, s, sub), 1);
    EXPECT_EQ(gl_wcsspn(l, empty, set), 0);
    EXPECT_EQ(gl_wcspbrk(l, s, sub), s + 1);
    EXPECT_EQ(_tqz_gl_wcspbrk(l, s, 1, sub, 2), nullptr);
    EXPECT_EQ(gl_wcswcs(l, s, sub), s + 2);
    EXPECT_EQ(gl_wcswcs(l, s, empty), s);
    // The match would start at index 2 and need index 3, which a length of 3 cuts off.
    EXPECT_EQ(_tqz_gl_wcswcs(l, s, 3, sub, 2), nullptr);
    EXPECT_EQ(_tqz_gl_wcswcs(l, s, 4, sub, -1), nullptr);
    EXPECT_EQ(l->err, GL_ERR_MIXEDLEN);
}

} // namespace
