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

class GlsStream : public testing::Test {
protected:
    void SetUp() override
    {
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
        int result, count, err;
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
    EXPECT_EQ(gl_getmb(latin.get(), b, Source::next, &one, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(one.pos, 1u);
}

TEST_F(GlsStream, stream_reads_end_with_sixteen)
{
    char text[] = "\xc3\xa9x";
    FILE *fp = fmemopen(text, 3, "r");
    ASSERT_NE(fp, nullptr);
    unsigned char buf[4];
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
    for (int i = 0; i < count; ++i)
        _gl_free_ptr(list[i]);
    _gl_free_ptr(list);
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
    count = 5;
    EXPECT_EQ(gl_mbstimeinfo(utf.get(), 9, &list, &count), -1);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(gl_get_era_count(utf.get()), 0);
    EXPECT_EQ(gl_get_era_count(nullptr), -1);
    EXPECT_STREQ(reinterpret_cast<const char *>(gl_get_ltime_fmts(utf.get(), 1)), "");
    EXPECT_STREQ(reinterpret_cast<const char *>(gl_get_ltime_fmts(utf.get(), 61)),
                 reinterpret_cast<const char *>(gl_nl_langinfo(utf.get(), 61)));
}

} // namespace
