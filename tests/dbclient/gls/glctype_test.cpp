/*
 * glctype_test.cpp - character and string functions of the generated UTF-8 and ISO
 * 8859-1 locales at their edges: lengths, conversions, case, trailing blanks, widths,
 * stepping; the name caches; and the Unicode library binding when no library is there.
 */
#define QVD_SRC "tests/dbclient/gls/glctype_test"
#include "gls_fixture.h"

#include "gls/glglu.h"

#include <string.h>

namespace {

using glstest::Locale;

// Both locales are loaded anew for each test, so an error left in err cannot pass from one test to
// another. Within a test it does stay, which is why the tests clear it before many failing calls.
class GlsChars : public testing::Test {
protected:
    void SetUp() override
    {
        glstest::use_generated_tree();
        utf = glstest::load("en_us/e01c.lco");
        latin = glstest::load("en_us/0333.lco");
        ASSERT_EQ(utf->err, 0);
    }
    GlLocale *u() { return utf.get(); }
    Locale utf, latin;
};

const unsigned char *B(const char *s)
{
    return reinterpret_cast<const unsigned char *>(s);
}

TEST_F(GlsChars, class_names_lengths_and_one_character_conversions)
{
    // The result is a mask of class bits: alnum covers two of them, 0x8 and 0x4. An unknown name
    // gives an empty mask.
    EXPECT_EQ(gl_ctype(u(), "alnum"), 0xcu);
    EXPECT_EQ(gl_ctype(u(), "full_width"), 0x800u);
    EXPECT_EQ(gl_ctype(u(), "no_such_class"), 0u);
    const unsigned char term[] = {0, 0, 0, 0};
    // At a zero byte the plain form reports the end of the string with 0, whereas the counted form
    // takes the byte as a character of length 1.
    EXPECT_EQ(gl_full_mblen(u(), term, 4), 0);
    EXPECT_EQ(_tqz_gl_full_mblen(u(), term, 4), 1);
    u()->err = 0;
    EXPECT_EQ(gl_full_mblen(u(), B("\xc3\xa9"), 1), -1);
    EXPECT_EQ(u()->err, GL_ERR_INCOMPLETE_CHAR);
    u()->err = 0;
    EXPECT_EQ(_tqz_gl_full_mblen(u(), B("\xc3\xa9"), 1), -1);
    EXPECT_EQ(u()->err, GL_ERR_INCOMPLETE_CHAR);
    gl_wchar_t wc = 0;
    u()->err = 0;
    EXPECT_EQ(gl_full_mbtowc(u(), &wc, B("a"), 0), -1);
    EXPECT_EQ(u()->err, GL_ERR_INCOMPLETE_CHAR);
    EXPECT_EQ(gl_full_mbtowc(u(), &wc, nullptr, 4), 0);
    // With the length -1 no byte count limits the read. The wide value is the character's bytes
    // packed in order, e4 b8 ad giving 0xe4b8ad, and not its Unicode code point.
    EXPECT_EQ(_tqz_gl_full_mbtowc(u(), &wc, B("\xe4\xb8\xad"), -1), 3);
    EXPECT_EQ(wc, 0xe4b8adu);
    EXPECT_EQ(gl_wclen(u(), 0xe4b8ad), 3);
    u()->err = 0;
    EXPECT_EQ(gl_wclen(u(), 0xffffff), -1);
    EXPECT_EQ(u()->err, GL_ERR_ILLEGAL_CHAR);
    // The terminator is counted: 1 + 2 + 1 bytes. Text with an illegal byte gives 0, which no
    // valid string can give.
    EXPECT_EQ(gl_mbsbytes(u(), B("a\xc3\xa9")), 4);
    EXPECT_EQ(gl_mbsbytes(u(), B("a\xff")), 0);
}

TEST_F(GlsChars, string_conversions_stop_where_their_bounds_say)
{
    gl_wchar_t w[8];
    const unsigned char *three = B("a\xc3\xa9z");
    // The result is one more than the room of 1, which tells a full output from a complete
    // conversion.
    EXPECT_EQ(_tqz_gl_im_mbfstowcfs(u(), w, three, 4, 1), 2); // output full, input left
    EXPECT_EQ(w[0], 0x61u);
    EXPECT_EQ(_tqz_gl_im_mbfstowcfs(u(), w, three, 4, 3), 3);
    EXPECT_EQ(w[1], 0xc3a9u);
    EXPECT_EQ(_tqz_gl_im_mbfstowcfs(u(), w, three, 0, 3), 0);
    u()->err = 0;
    // Two bytes cut the second character in half. The string functions report this as
    // GL_ERR_ILLEGAL_CHAR, where the one-character functions above say GL_ERR_INCOMPLETE_CHAR.
    EXPECT_EQ(_tqz_gl_im_mbfstowcfs(u(), w, three, 2, 3), -1);
    EXPECT_EQ(u()->err, GL_ERR_ILLEGAL_CHAR);
    EXPECT_EQ(_gl_im_mbstowcs(u(), w, three, 8), 3);
    EXPECT_EQ(w[3], 0u);
    u()->err = 0;
    EXPECT_EQ(_tqz_gl_im_mbfslen(u(), three, 2), -1);
    EXPECT_EQ(u()->err, GL_ERR_ILLEGAL_CHAR);
    EXPECT_EQ(_tqz_gl_im_mbfslen(u(), three, 0), 0);
    EXPECT_EQ(_gl_im_mbslen(u(), three), 3);

    const gl_wchar_t wide[] = {0x61, 0xc3a9, 0};
    unsigned char out[8];
    // The filler shows whether a terminator was written: with room for 3 bytes the text takes them
    // all and out[3] must still be 'x'.
    memset(out, 'x', sizeof out);
    EXPECT_EQ(gl_full_wcstombs(u(), out, wide, 3), 3);
    EXPECT_EQ(out[3], 'x'); // no room for the terminator: none written
    EXPECT_EQ(gl_full_wcstombs(u(), out, wide, 8), 3);
    EXPECT_EQ(out[3], 0);
    // The limit counts bytes, so 'a' fits in 1 and the two-byte character after it is left out.
    EXPECT_EQ(gl_full_wcstombs(u(), out, wide, 1), 1);
    const gl_wchar_t big[] = {0x100, 0};
    latin->err = 0;
    EXPECT_EQ(_gl_is_wcstombs(latin.get(), out, big, 4), -1);
    EXPECT_EQ(latin->err, GL_ERR_ILLEGAL_CHAR);
    // The counted form converts the zero byte inside the text like the others, so all 4 bytes are
    // counted.
    EXPECT_EQ(_tqz_gl_is_mbfstowcfs(nullptr, w, B("ab\0c"), 4, 8), 4);
    EXPECT_EQ(_gl_is_mbstowcs(nullptr, w, B("ab"), 8), 2);
}

TEST_F(GlsChars, case_of_characters_and_strings)
{
    unsigned char out[16];
    // The result packs two byte counts of 2, in keeping with a two-byte character read and a
    // two-byte character written. A character without another case is copied and still gives these
    // counts.
    EXPECT_EQ(_gl_im_tomupper(u(), out, B("\xc3\x97")), 0x0202); // no other case
    EXPECT_EQ(memcmp(out, "\xc3\x97", 2), 0);
    EXPECT_EQ(_gl_im_tomupper(u(), out, B("\xc3\xa9")), 0x0202);
    EXPECT_EQ(memcmp(out, "\xc3\x89", 2), 0);
    // One byte is not enough for this two-byte character, and the result is 0 instead of a pair of
    // counts.
    EXPECT_EQ(_tqz_gl_im_tomlower(u(), out, B("\xc3\x89"), 1), 0);
    // The result counts bytes: five characters, one of them two bytes long, make 6.
    EXPECT_EQ(gl_tombsupper(u(), out, B("h\xc3\xa9llo")), 6);
    EXPECT_STREQ(reinterpret_cast<char *>(out), "H\xc3\x89LLO");
    EXPECT_EQ(gl_tombslower(latin.get(), out, B("\xc9T\xc9")), 3);
    EXPECT_STREQ(reinterpret_cast<char *>(out), "\xe9t\xe9");
    gl_wchar_t w[4];
    const gl_wchar_t in[] = {0x61, 0xc3a9, 0};
    EXPECT_EQ(gl_towcsupper(u(), w, in), 0);
    EXPECT_EQ(w[1], 0xc389u);
    const gl_wchar_t wide[] = {0x100, 0};
    EXPECT_EQ(gl_towcslower(latin.get(), w, wide), -1);
    EXPECT_EQ(gl_case_conv_outbuflen(latin.get(), 10), 10);
}

TEST_F(GlsChars, trailing_blanks_are_measured_and_cut)
{
    struct Case {
        const char *s;
        int32_t chars, bytes;
    };
    // Only spaces are cut by these functions; a tab at the end is kept and counted, so "ab\t"
    // measures 3.
    const Case cases[] = {{"ab  ", 2, 2}, {"  ", 0, 0}, {"ab\t", 3, 3}, {"\xc3\xa9 ", 1, 2}, {"", 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(gl_mbsntslen(u(), B(c.s)), c.chars) << c.s;
        EXPECT_EQ(gl_mbsntsbytes(u(), B(c.s)), c.bytes) << c.s;
        // The sum comes down to c.bytes, because each byte is a character in ISO 8859-1: the two
        // bytes of the UTF-8 letter count as 2 there and as 1 in UTF-8.
        EXPECT_EQ(gl_mbsntslen(latin.get(), B(c.s)), static_cast<int32_t>(c.chars + (c.bytes - c.chars))) << c.s;
    }
    // The count of 4 hides "cd", so the two spaces become trailing ones.
    EXPECT_EQ(_tqz_gl_mbsntslen(u(), B("ab  cd"), 4), 2);
    u()->err = 0;
    EXPECT_EQ(_tqz_gl_mbsntslen(u(), B("ab"), -2), -1);
    EXPECT_EQ(u()->err, GL_ERR_BADSLOT);
    EXPECT_EQ(gl_mbsntslen(u(), nullptr), -1);
    EXPECT_EQ(u()->err, GL_ERR_NULLARG);
    const gl_wchar_t w[] = {'a', 'b', ' ', ' ', 0};
    EXPECT_EQ(gl_wcsntslen(u(), w), 2);
    // The wide cut treats the tab as a blank and ends the string at t[1], unlike the measuring
    // functions above.
    gl_wchar_t t[] = {'a', '\t', 0};
    gl_wcsntstrunc(u(), t);
    EXPECT_EQ(t[1], 0u);
    unsigned char none[] = "abc";
    // Null means that there was nothing to cut; otherwise the result points at the new terminator.
    EXPECT_EQ(gl_mbsntstrunc(u(), none), nullptr);
    unsigned char two[] = "a  ";
    EXPECT_EQ(gl_mbsntstrunc(u(), two), two + 1);
    EXPECT_EQ(two[1], 0);
}

TEST_F(GlsChars, widths_steps_and_offsets)
{
    // The same control character has width 1 in the multibyte function and is an error in the wide
    // one.
    EXPECT_EQ(gl_mbwidth(u(), B("\x07")), 1);
    u()->err = 0;
    EXPECT_EQ(gl_wcwidth(u(), 0x07), -1);
    EXPECT_EQ(u()->err, GL_ERR_INCOMPLETE_CHAR);
    // The letters take one column each and the Chinese character two, hence the width of 4 for
    // three characters.
    const gl_wchar_t w[] = {'a', 'b', 0xe4b8ad, 0};
    EXPECT_EQ(gl_wcswidth(u(), w, 0), 0);
    EXPECT_EQ(gl_wcswidth(u(), w, -1), -1);
    EXPECT_EQ(u()->err, GL_ERR_GROUPS);
    EXPECT_EQ(gl_wcswidth(u(), w, 3), 4);
    EXPECT_EQ(gl_mbswidth(u(), B("ab\xe4\xb8\xad"), 10), 4);
    // The end pointer is exclusive, here the terminator, and it may not lie before the start.
    EXPECT_EQ(gl_wcspwidth(u(), w, w + 3), 4);
    EXPECT_EQ(gl_wcspwidth(u(), w + 1, w), -1);
    EXPECT_EQ(u()->err, GL_ERR_ORDER);
    const unsigned char *s = B("ab\xe4\xb8\xad");
    EXPECT_EQ(gl_mbspwidth(u(), s, s + 5), 4);

    EXPECT_EQ(gl_full_mbsnext(u(), s + 2), s + 5);
    u()->err = 0;
    EXPECT_EQ(_tqz_gl_full_mbsnext(u(), s + 2, 2), nullptr);
    EXPECT_EQ(u()->err, GL_ERR_INCOMPLETE_CHAR);
    // Stepping back needs the start of the string and a position on a character boundary: s + 5 is
    // one, s + 4 lies inside the last character, and nothing comes before s itself.
    EXPECT_EQ(gl_full_mbsprev(u(), s, s + 5), s + 2);
    EXPECT_EQ(gl_full_mbsprev(u(), s, s), nullptr);
    EXPECT_EQ(u()->err, GL_ERR_ORDER);
    EXPECT_EQ(gl_full_mbsprev(u(), s, s + 4), nullptr);
    EXPECT_EQ(u()->err, GL_ERR_INCOMPLETE_CHAR);
    unsigned char buf[16] = "ab\xe4\xb8\xad";
    EXPECT_EQ(gl_full_getmbsi(u(), buf, 0), buf);
    EXPECT_EQ(gl_full_getmbsi(u(), buf, 2), buf + 2);
    EXPECT_EQ(gl_full_getmbsi(u(), buf, -1), nullptr);
    EXPECT_EQ(u()->err, GL_ERR_GROUPS);
    int32_t len = 0;
    // The third character begins at buf + 2, so buf + 3 is offset 1 within it, and len receives
    // its full length of 3 bytes.
    EXPECT_EQ(gl_full_charoffset(u(), buf, buf + 3, &len), 1);
    EXPECT_EQ(len, 3);
    // The index counts characters. Putting two bytes in place of the one-byte 'b' moves the rest
    // of the string up by one, so the buffer needs spare room.
    EXPECT_EQ(gl_full_putmbsi(u(), buf, 1, B("\xc3\xa9")), buf + 1);
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "a\xc3\xa9\xe4\xb8\xad");
    EXPECT_EQ(gl_ismbsterm(u(), B("")), 1);
    unsigned char t[4] = {1, 1, 1, 1};
    EXPECT_EQ(gl_mbsterm(u(), t), 1);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 1);
}

TEST_F(GlsChars, name_caches_find_the_shortest_name_that_begins_the_text)
{
    // The cache starts as a null pointer, and its address is passed so that adding a name can set
    // it.
    GlWcNameNode *c = nullptr;
    ASSERT_EQ(_gl_cache_wc_string(u(), &c, B("jan"), 0), 0);
    ASSERT_EQ(_gl_cache_wc_string(u(), &c, B("january"), 7), 0);
    ASSERT_EQ(_gl_cache_wc_string(u(), &c, B("march"), 2), 0);
    ASSERT_EQ(_gl_cache_wc_string(u(), &c, B("x"), 4), 0);
    ASSERT_EQ(_gl_cache_wc_string(u(), &c, B("x"), 9), 0);
    ASSERT_EQ(_gl_cache_wc_string(u(), &c, B("\xc3\x84pfel"), 5), 0);
    struct Case {
        std::vector<gl_wchar_t> text;
        int rc;
        int32_t count, value;
    };
    // "January 5" stops at "jan", so 3 characters match and the value is 0, not 7. A name cached
    // twice keeps its later value, as x gives 9. Letter case is ignored, also outside ASCII.
    const Case cases[] = {
        {{'J', 'a', 'n', 'u', 'a', 'r', 'y', ' ', '5', 0}, 0, 3, 0},
        {{'M', 'A', 'R', 'C', 'H', 0}, 0, 5, 2},
        {{'x', 0}, 0, 1, 9},
        {{0xc3a4, 'P', 'F', 'E', 'L', 0}, 0, 5, 5},
        {{'q', 0}, -1, 0, 0},
    };
    for (const Case &k : cases) {
        int32_t count = -1, value = -1;
        EXPECT_EQ(_gl_validate_wc_string(u(), c, k.text.data(), &count, &value), k.rc);
        if (k.rc == 0) {
            EXPECT_EQ(count, k.count);
            EXPECT_EQ(value, k.value);
        }
    }
    // An empty name matches any text that no other name begins, with count 0. It is added only now
    // because the 'q' case above must fail.
    ASSERT_EQ(_gl_cache_wc_string(u(), &c, B(""), 1), 0);
    int32_t count = -1, value = -1;
    const gl_wchar_t q[] = {'q', 0};
    EXPECT_EQ(_gl_validate_wc_string(u(), c, q, &count, &value), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(value, 1);
    _gl_free_wc_cache(u(), c);

    // In the multibyte cache the count is in bytes: three characters of 2, 1 and 2 bytes give 5.
    GlMbNameNode *m = nullptr;
    ASSERT_EQ(_gl_cache_mb_string(u(), &m, B("\xc3\xa9t\xc3\xa9"), 3), 0);
    EXPECT_EQ(_gl_validate_mb_string(u(), m, B("\xc3\x89T\xc3\x89 x"), &count, &value), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(value, 3);
    _gl_free_mb_cache(u(), m);
}

TEST(GlsUnicodeBinding, without_gl_useglu_no_library_is_opened)
{
    glstest::use_generated_tree();
    // The program allows the library here, but the test sets no GL_USEGLU. The call succeeds with
    // collation off, and glu_loaded becomes 1 although no library was opened.
    gl_useglu(2);
    int32_t err = 0;
    EXPECT_EQ(gl_init_glu(&err), 0);
    EXPECT_EQ(unicode_collate, 0);
    EXPECT_EQ(glu_loaded, 1);
}

TEST(GlsUnicodeBinding, a_wanted_library_outside_the_fixed_root_is_refused)
{
    struct Case {
        const char *tdir;
        int32_t capable;
        int rc;
    };
    const Case cases[] = {
        {QVD_GLS_ROOT, 2, -1},                // not under the root fixed at build time
        {GL_GLU_ROOT "/../tmp", 2, -1},       // no way out of the root
        {GL_GLU_ROOT "/nonexistent-tree", 1, -1}, // no library list
    };
    for (const Case &c : cases) {
        // The flag may be 1 from an earlier call, which would keep gl_init_glu from trying again.
        glu_loaded = 0;
        setenv("GL_USEGLU", "1", 1);
        setenv("TESSARONDIR", c.tdir, 1);
        gl_useglu(c.capable);
        int32_t err = 0;
        EXPECT_EQ(gl_init_glu(&err), c.rc) << c.tdir;
        EXPECT_EQ(err, GL_ERR_NOFILE) << c.tdir;
        EXPECT_EQ(handleglu[0].lib, nullptr);
    }
    // Not allowed by the program: nothing is tried.
    gl_useglu(0);
    // GL_USEGLU and TESSARONDIR still hold the values of the last refused case, so the environment
    // goes on asking for the library.
    int32_t err = 0;
    EXPECT_EQ(gl_init_glu(&err), 0);
    EXPECT_EQ(err, 0);
    unsetenv("GL_USEGLU");
}

} // namespace
