/*
 * glstream_test.cpp - whole characters read from byte sources and streams, and the
 * time category's name lists, formats and era count, in the generated UTF-8 and
 * ISO 8859-1 locales.
 */
#define QVD_SRC "tests/dbclient/gls/glstream_test"
#include "gls_fixture.h"

#include "gls/glera.h"
#include "gls/glstream.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

using glstest::Locale;

// Checks that characters are read and written whole, first through byte callbacks and then through
// C streams, and that the time category hands out its name lists and formats. Each test starts
// with a freshly loaded UTF-8 and single-byte locale, since the calls report their errors in the
// locale itself. The callbacks are backed by small structs that record how many bytes passed, so a
// test can see exactly where a call stopped. Streams are opened over memory, which lets input end
// at a chosen byte and output be compared as a string.
class GlsStream : public testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before the two loads, which find their files through the environment it
        // sets.
        glstest::use_generated_tree();
        utf = glstest::load("en_us/e01c.lco");
        latin = glstest::load("en_us/0333.lco");
        ASSERT_EQ(utf->err, 0);
    }
    Locale utf, latin;
};

/* A byte source over a string, counting what it handed out. */
struct Source {
    std::string bytes;
    size_t pos = 0;
    // Converts through unsigned char, so the byte 0xff arrives as 255 and is not taken for the end
    // marker -1. At the end pos stays put and remains a count of the bytes handed out.
    static int next(void *p)
    {
        auto *s = static_cast<Source *>(p);
        return s->pos < s->bytes.size() ? static_cast<unsigned char>(s->bytes[s->pos++]) : -1;
    }
};

TEST_F(GlsStream, characters_are_read_whole_and_never_past_their_end)
{
    struct Case {
        std::string input;
        // count is the number of bytes stored, also on failure, where it includes the byte that
        // was refused.
        int result, count, err;
        // Shows that nothing is read ahead: after a complete two-byte character the "z" is still
        // in the source. In the last case the "(" has been taken and is not given back.
        size_t consumed;
    };
    const Case cases[] = {
        {"a", 0, 1, 0, 1},
        {"\xc3\xa9z", 0, 2, 0, 2},
        {"\xe2\x82\xac", 0, 3, 0, 3},
        {"\xf0\x9f\x98\x80!", 0, 4, 0, 4},
        {"\xc3", -1, 1, 7, 1},       /* the input ends inside the character */
        {"\xe2\x82", -1, 2, 7, 2},
        {"", -1, 0, 16, 0},          /* nothing came */
        {"\xff", -1, 1, 1, 1},       /* illegal first byte */
        {"\xc3(", -1, 2, 1, 2},      /* illegal second byte */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        Source src{c.input};
        unsigned char buf[GL_STREAM_MB_MAX] = {};
        // A value no case expects, so an output left unwritten would be noticed.
        int32_t count = -9;
        utf->err = 0;
        EXPECT_EQ(gl_getmb(utf.get(), buf, Source::next, &src, &count), c.result);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(utf->err, c.err);
        EXPECT_EQ(src.pos, c.consumed);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(count)), c.input.substr(0, c.count));
    }
    Source one{"\xe9\xe9"};
    unsigned char b[4];
    int32_t n = 0;
    // In the single-byte locale 0xe9 is complete by itself, and the second one is left unread.
    EXPECT_EQ(gl_getmb(latin.get(), b, Source::next, &one, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(one.pos, 1u);
}

TEST_F(GlsStream, stream_reads_end_with_sixteen)
{
    char text[] = "\xc3\xa9x";
    // Length 3 leaves out the array's terminator, so the stream ends right after the "x".
    FILE *fp = fmemopen(text, 3, "r");
    ASSERT_NE(fp, nullptr);
    unsigned char buf[4];
    // Returns the character's length, where gl_getmb returns 0 and gives the length separately.
    EXPECT_EQ(gl_full_fgetmb(utf.get(), buf, fp), 2);
    EXPECT_EQ(gl_full_fgetmb(utf.get(), buf, fp), 1);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(gl_full_fgetmb(utf.get(), buf, fp), -1);
    EXPECT_EQ(utf->err, 16);
    fclose(fp);
}

TEST_F(GlsStream, name_lists_formats_and_eras)
{
    unsigned char **list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(gl_mbstimeinfo(utf.get(), GL_TINFO_ABMON, &list, &count), 0);
    ASSERT_EQ(count, 12);
    EXPECT_STREQ(reinterpret_cast<char *>(list[0]), "Jan");
    EXPECT_STREQ(reinterpret_cast<char *>(list[11]), "Dec");
    // The names and the list are separate allocations, so the names are released first, while the
    // list can still be read.
    for (int i = 0; i < count; ++i)
        _gl_free_ptr(list[i]);
    _gl_free_ptr(list);
    // This form takes the allocator from the caller, which is why the names and the list go back
    // through free.
    ASSERT_EQ(gl_mbstimeinfo_ext(latin.get(), GL_TINFO_DAY, &list, &count, malloc), 0);
    EXPECT_EQ(count, 7);
    EXPECT_STREQ(reinterpret_cast<char *>(list[0]), "Sunday");
    for (int i = 0; i < count; ++i)
        free(list[i]);
    free(list);
    ASSERT_EQ(gl_mbstimeinfo(utf.get(), GL_TINFO_AMPM, &list, &count), 0);
    EXPECT_EQ(count, 2);
    for (int i = 0; i < count; ++i)
        _gl_free_ptr(list[i]);
    _gl_free_ptr(list);
    /* No eras: a null list and count 0; an unknown item leaves the outputs alone. */
    list = reinterpret_cast<unsigned char **>(&count);
    EXPECT_EQ(gl_mbstimeinfo(utf.get(), GL_TINFO_ERA, &list, &count), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    // Set to a known value to show that an unknown item leaves the count untouched, whereas the
    // missing eras above set it to 0.
    count = 5;
    EXPECT_EQ(gl_mbstimeinfo(utf.get(), 9, &list, &count), -1);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(gl_get_era_count(utf.get()), 0);
    // A null locale gives -1, which keeps it apart from a locale without eras.
    EXPECT_EQ(gl_get_era_count(nullptr), -1);
    // Item 1 is a day name and not a format, and the answer is an empty string instead of null.
    EXPECT_STREQ(reinterpret_cast<const char *>(gl_get_ltime_fmts(utf.get(), 1)), "");
    EXPECT_STREQ(reinterpret_cast<const char *>(gl_get_ltime_fmts(utf.get(), 61)),
                 reinterpret_cast<const char *>(gl_nl_langinfo(utf.get(), 61)));
}

/* A byte sink into a string that can be told to fail after some bytes. */
struct Sink {
    std::string bytes;
    // Negative means no limit. With 1 the first byte is accepted and the second refused.
    int fail_after = -1;
    static int put(int c, void *p)
    {
        auto *s = static_cast<Sink *>(p);
        if (s->fail_after >= 0 && static_cast<int>(s->bytes.size()) >= s->fail_after)
            return -1;
        s->bytes.push_back(static_cast<char>(c));
        return 0;
    }
};

const unsigned char *bytes_of(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

TEST_F(GlsStream, characters_written_whole)
{
    Sink out;
    int32_t n = -1;
    // A bound of -1 sets no limit. The call still writes one character only, so the "x" is not in
    // the output.
    EXPECT_EQ(gl_putmb(utf.get(), bytes_of("\xc3\xa9x"), -1, Sink::put, &out, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(out.bytes, "\xc3\xa9");
    // An empty string stands for the null character, which is written as one byte.
    EXPECT_EQ(gl_putmb(utf.get(), bytes_of(""), -1, Sink::put, &out, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(out.bytes.back(), '\0');
    utf->err = 0;
    EXPECT_EQ(gl_putmb(utf.get(), bytes_of("\xc3\xa9"), 1, Sink::put, &out, &n), -1); // cut by the bound
    Sink failing;
    failing.fail_after = 1;
    utf->err = 0;
    EXPECT_EQ(gl_putmb(utf.get(), bytes_of("\xe4\xb8\xad"), 4, Sink::put, &failing, &n), -1);
    EXPECT_EQ(utf->err, GL_ERR_STREAM);
    // On a failed write the count still tells how many bytes the sink had accepted.
    EXPECT_EQ(n, 1);
    latin->err = 0;
    // With a bound of 0 not even a one-byte character may be read.
    EXPECT_EQ(gl_putmb(latin.get(), bytes_of("a"), 0, Sink::put, &out, &n), -1);
    EXPECT_EQ(latin->err, GL_ERR_INCOMPLETE_CHAR);
}

TEST_F(GlsStream, stream_characters_and_lines)
{
    char text[] = "a\xc3\xa9\nbc";
    FILE *fp = fmemopen(text, strlen(text), "r");
    EXPECT_EQ(gl_full_fgetwc(utf.get(), fp), static_cast<gl_wchar_t>('a'));
    // The wide value is the packed bytes 0xc3 0xa9, not the code point U+00E9.
    EXPECT_EQ(gl_full_fgetwc(utf.get(), fp), 0xc3a9u);
    EXPECT_EQ(gl_full_fgetwc(utf.get(), fp), 10u);
    unsigned char line[16];
    utf->err = 0;
    EXPECT_EQ(gl_fgetmbs(utf.get(), line, sizeof line, fp), nullptr); // ends without a newline
    // The failed line read has used up "bc", so the next read meets the end of the stream.
    EXPECT_EQ(gl_full_fgetwc(utf.get(), fp), GL_WEOF);
    EXPECT_EQ(utf->err, GL_ERR_END_OF_INPUT);
    fclose(fp);

    char cut[] = "\xc3";
    fp = fmemopen(cut, 1, "r");
    utf->err = 0;
    EXPECT_EQ(gl_full_fgetwc(utf.get(), fp), GL_WEOF);
    // A stream that ends inside a character gets a different code from one that ends between
    // characters.
    EXPECT_EQ(utf->err, GL_ERR_INCOMPLETE_CHAR);
    fclose(fp);

    char two[] = "ab\n";
    fp = fmemopen(two, 3, "r");
    // Three characters and the terminator fill the four bytes exactly.
    EXPECT_EQ(gl_fgetmbs(latin.get(), line, 4, fp), line);
    EXPECT_STREQ(reinterpret_cast<char *>(line), "ab\n");
    fclose(fp);
    fp = fmemopen(two, 3, "r");
    latin->err = 0;
    EXPECT_EQ(gl_fgetmbs(latin.get(), line, 3, fp), nullptr); // the line fits, its terminator does not
    EXPECT_EQ(latin->err, GL_ERR_BUFSMALL);
    fclose(fp);

    char an[] = "a\n";
    gl_wchar_t wl[3];
    fp = fmemopen(an, 2, "r");
    // The size counts wide characters, not bytes: "a", the newline and the closing zero need all
    // three.
    EXPECT_EQ(gl_fgetwcs(utf.get(), wl, 3, fp), wl);
    EXPECT_EQ(wl[0], static_cast<gl_wchar_t>('a'));
    EXPECT_EQ(wl[1], 10u);
    EXPECT_EQ(wl[2], 0u);
    fclose(fp);
    fp = fmemopen(an, 2, "r");
    utf->err = 0;
    EXPECT_EQ(gl_fgetwcs(utf.get(), wl, 2, fp), nullptr);
    EXPECT_EQ(utf->err, GL_ERR_BUFSMALL);
    fclose(fp);
}

TEST_F(GlsStream, stream_writes)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    // Unlike gl_putmb, the string form writes nothing for an empty string, not even its
    // terminator.
    EXPECT_EQ(gl_fputmbs(utf.get(), bytes_of(""), fp), 0);
    EXPECT_EQ(gl_fputmbs(utf.get(), bytes_of("x\xc3\xa9"), fp), 0);
    // Success is a pointer that is not null here, while the string form above returns 0.
    EXPECT_NE(gl_fputmb(utf.get(), bytes_of("\xe4\xb8\xad"), fp), nullptr);
    EXPECT_EQ(gl_fputwc(utf.get(), 0xc3a9u, fp), 0xc3a9u);
    gl_wchar_t ws[] = {'o', 'k', 0};
    EXPECT_EQ(gl_fputwcs(utf.get(), ws, fp), 0);
    utf->err = 0;
    EXPECT_EQ(gl_fputwc(utf.get(), 0xffu, fp), GL_WEOF); // no UTF-8 form
    EXPECT_EQ(utf->err, GL_ERR_ILLEGAL_CHAR);
    EXPECT_EQ(gl_fputmbs(utf.get(), bytes_of("\xff"), fp), -1);
    // Closing makes buf and len final, so it has to come before the comparison.
    fclose(fp);
    // The two refused writes left no bytes behind; the text ends with "ok".
    EXPECT_EQ(std::string(buf, len), "x\xc3\xa9\xe4\xb8\xad\xc3\xa9ok");
    free(buf);
}

} // namespace
