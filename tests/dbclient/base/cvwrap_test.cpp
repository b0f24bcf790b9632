// Conversion wrappers and the converters they run over: the generated conversion
// objects against Python's codecs (every byte and random texts), buffer sizing, cut
// output, the wrappers without a converter, printing and the length helpers.
#define QVD_SRC "tests/dbclient/base/cvwrap_test"
#include "base/cvwrap.h"

#include "base/glsenv.h"
#include "base/tcb.h"
#include "dbbase_fixture.h"
#include "gls/glcv.h"

#include <string.h>

#include <fstream>

namespace {

// Takes two hex digits per byte, so "c3a9" becomes the two bytes C3 A9. A last digit without a
// partner is dropped, because the loop needs i + 1 inside the string, and a pair that does not
// start with a hex digit makes std::stoi throw.
std::string unhex(const std::string &h)
{
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

struct Cvwrap : DbBaseTest {
    void SetUp() override
    {
        DbBaseTest::SetUp();
        if (IsSkipped()) /* it ran in a process of its own, with nothing made here */
            return;
        // Replaces the scratch TESSARONDIR that the base fixture has just set, so it has to come
        // after the base SetUp. The scratch root itself stays in use for the files the tests
        // write.
        setenv("TESSARONDIR", TESSARON_TREE, 1);
    }
    // Expects 1, the answer for two code sets that differ; two names for the same set would give 0
    // and a null converter. The check does not stop the test, so callers that need the converter
    // test it for null themselves, and each caller unloads what it gets.
    static GlConv *load(const char *src, const char *tgt)
    {
        GlConv *cv = nullptr;
        EXPECT_EQ(gl_cv_load(&cv, src, tgt, nullptr, nullptr), 1);
        return cv;
    }
};

TEST_F(Cvwrap, converters_match_python_codecs)
{
    GlConv *l2u = load("en_US.8859-1", "en_US.utf8");
    GlConv *u2l = load("en_US.utf8", "en_US.8859-1");
    ASSERT_NE(l2u, nullptr);
    ASSERT_NE(u2l, nullptr);
    std::ifstream in(GOLDEN_DIR "/codec_golden.txt");
    ASSERT_TRUE(in.good());
    std::string dir, input, output;
    int rows = 0;
    // Each row is a direction, the input in hex and the expected output in hex, with "-" for input
    // that must be refused. The fields are split at white space, so a row cannot carry an empty
    // one.
    while (in >> dir >> input >> output) {
        SCOPED_TRACE(dir + " " + input);
        std::string text = unhex(input);
        char buf[256];
        // The length goes in as the number of input bytes and comes back as what was left over, so
        // it is set again for every row and must be 0 after a full conversion.
        int len = static_cast<int>(text.size()), cut = 0;
        int n = gcv_extbuf(dir == "l2u" ? l2u : u2l, text.data(), &len, buf, sizeof buf, &cut);
        if (output == "-") {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(get_glserror(), -23103);
        } else {
            ASSERT_GE(n, 0);
            EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), unhex(output));
            EXPECT_EQ(len, 0);
            EXPECT_EQ(cut, 0);
        }
        ++rows;
    }
    // The loop ends quietly at the first row it cannot read, so an empty or shortened golden file
    // would pass without this count.
    EXPECT_GT(rows, 900);
    gl_cv_unload(l2u);
    gl_cv_unload(u2l);
}

TEST_F(Cvwrap, converter_loading_cases)
{
    GlConv *cv = nullptr;
    // 8859-1 and 819 name the same code set, so there is nothing to convert: the result is 0 with
    // no converter, which is not an error.
    EXPECT_EQ(gl_cv_load(&cv, "en_US.8859-1", "en_US.819", nullptr, nullptr), 0);
    EXPECT_EQ(cv, nullptr);
    EXPECT_EQ(gl_cv_load(&cv, "en_US.nosuchset", "en_US.819", nullptr, nullptr), -1);
    // A failed load still hands back an object, the shared error one, so that the reason can be
    // read from it. Unloading it is allowed and returns 0, while unloading a null pointer returns
    // -1.
    EXPECT_EQ(cv, &gl_cv_error_spec);
    EXPECT_EQ(cv->error, 7);
    EXPECT_EQ(gl_cv_unload(cv), 0);
    EXPECT_EQ(gl_cv_unload(nullptr), -1);
    std::string empty = (root / "empty").string() + "/";
    fs::create_directories(empty);
    // Both code sets are known here, but the directory given holds no conversion object, so the
    // reason is 8 and not the 7 of an unknown name.
    EXPECT_EQ(gl_cv_load(&cv, "en_US.8859-1", "en_US.utf8", nullptr, empty.c_str()), -1);
    ASSERT_NE(cv, nullptr);
    EXPECT_EQ(cv->error, 8);
    EXPECT_EQ(gl_cv_unload(cv), 0);
}

TEST_F(Cvwrap, nul_terminated_conversion_stops_after_the_nul)
{
    GlConv *cv = load("en_US.8859-1", "en_US.utf8");
    const unsigned char text[] = {'A', 0xE9, 0, 'Z'};
    const unsigned char *in = text;
    unsigned char out[16];
    unsigned char *op = out;
    // subst starts at 9 so that the 0 checked below can only come from the call.
    int32_t room = sizeof out, subst = 9;
    // A null length means the text ends at its NUL, and the NUL is converted as well: one byte for
    // A, two for E9 and one for the NUL make 4. The input pointer stops at text + 3, before the Z.
    ASSERT_EQ(gl_miconv(cv, &in, nullptr, &op, &room, &subst), 0);
    EXPECT_EQ(in, text + 3);
    EXPECT_EQ(op - out, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), std::string("A\xc3\xa9\0", 4));
    EXPECT_EQ(subst, 0);
    /* Counting only: the room goes down by the output's length. */
    in = text;
    room = 100;
    int32_t n = 2;
    // Two input bytes, A and E9, need 1 + 2 = 3 output bytes, so the room falls from 100 to 97.
    ASSERT_EQ(gl_miconv(cv, &in, &n, nullptr, &room, &subst), 0);
    EXPECT_EQ(room, 97);
    /* Too little room: nothing written, pointers before the character. */
    in = text + 1;
    op = out;
    room = 1;
    n = 1;
    // E9 needs two bytes in UTF-8 and there is room for one. A character is never written in part,
    // so both pointers stay where they were.
    EXPECT_EQ(gl_miconv(cv, &in, &n, &op, &room, &subst), -1);
    EXPECT_EQ(cv->error, GL_E2BIG);
    EXPECT_EQ(in, text + 1);
    EXPECT_EQ(op, out);
    EXPECT_EQ(gl_cv_outbuflen(cv, 10), 20);
    gl_cv_unload(cv);
}

TEST_F(Cvwrap, wrapper_sizes_cuts_and_copies)
{
    GlConv *cv = load("en_US.8859-1", "en_US.utf8");
    char out[2];
    int cut = 0;
    int len = 5;
    // Five bytes go into a buffer of two: the count returned is 2, the cut flag is set, and no
    // byte is kept back for a NUL.
    EXPECT_EQ(gcv_extbuf(cv, "abcde", &len, out, 2, &cut), 2);
    EXPECT_EQ(cut, 1);
    // This is the worst case of two output bytes for each input byte, not the length of a given
    // text; without a converter the length is unchanged.
    EXPECT_EQ(gcv_lenonly(cv, 7), 14);
    EXPECT_EQ(gcv_lenonly(nullptr, 7), 7);
    char *m = nullptr;
    // The count includes the NUL: 2 + 1 + 2 + 1 = 6. The buffer belongs to the caller, who
    // releases it with free.
    EXPECT_EQ(gcv_malloc(cv, "\xe9t\xe9", nullptr, &m), 6);
    EXPECT_EQ(std::string(m, 6), std::string("\xc3\xa9t\xc3\xa9\0", 6));
    free(m);
    EXPECT_EQ(gcv_len(nullptr, "abc", nullptr), 4);
    EXPECT_EQ(gcv_len(cv, "\xe9", nullptr), 3);
    int neg = -1;
    EXPECT_EQ(gcv_len(nullptr, "abc", &neg), -1);
    EXPECT_EQ(get_glserror(), -23112);
    // Starts with no buffer. The first call needs 2 + 2 + 1 = 5 bytes and leaves that as the
    // capacity. The call without a converter returns 0 and not a length, yet the text is in r.buf,
    // which the caller frees at the end.
    GcvReuse r{0, nullptr};
    EXPECT_EQ(gcv_reuse(cv, "\xe9\xe9", nullptr, &r), 5);
    EXPECT_EQ(r.capacity, 5);
    EXPECT_EQ(gcv_reuse(nullptr, "ab", nullptr, &r), 0);
    EXPECT_STREQ(r.buf, "ab");
    free(r.buf);
    char text[16] = "\xe9";
    // The text grows from one byte to two plus the NUL, so the array has to be larger than the
    // text it starts with.
    EXPECT_EQ(gcv_inplace(cv, text, nullptr, sizeof text, &cut), 3);
    EXPECT_STREQ(text, "\xc3\xa9");
    gl_cv_unload(cv);
    char plain[8];
    // Without a converter and without a length the text is copied with its NUL and the result is
    // 0. A null text or a buffer of size 0 gives -1.
    EXPECT_EQ(gcv_extbuf(nullptr, "abc", nullptr, plain, sizeof plain, &cut), 0);
    EXPECT_STREQ(plain, "abc");
    EXPECT_EQ(gcv_extbuf(nullptr, nullptr, nullptr, plain, 8, &cut), -1);
    EXPECT_EQ(get_glserror(), -23112);
    EXPECT_EQ(gcv_extbuf(nullptr, "abc", nullptr, plain, 0, &cut), -1);
}

TEST_F(Cvwrap, file_calls_and_printing_without_a_converter)
{
    write("f", "x");
    std::string p = (root / "f").string();
    EXPECT_EQ(gcvaccess(p.c_str(), 0), 0);
    EXPECT_EQ(gcvopen(std::string(300, 'a').c_str(), 0), -1);
    struct stat st;
    EXPECT_EQ(gcvstat(p.c_str(), &st), 0);
    FILE *fp = gcvfopen(p.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(gcvgetc(fp), 'x');
    EXPECT_EQ(gcvgetc(fp), -1);
    fclose(fp);
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    EXPECT_EQ(gcvfprintf(mem, "%s=%d %5.2f %%", "n", 42, 3.14159), 12);
    // Returns 0 on success where gcvfprintf returns the number of bytes, and its %S takes a plain
    // char string, not a wide one as in standard printf.
    EXPECT_EQ(gcvallargQuenboCLfprintf(mem, "|%S|%ld|%c|%x", "q", 123456789012L, 'c', 255), 0);
    // The stream's buffer and length are only sure to be up to date after a flush or close, so the
    // text is compared after this and then freed.
    fclose(mem);
    EXPECT_EQ(std::string(buf, len), "n=42  3.14 %|q|123456789012|c|ff");
    free(buf);
}

// Characters read from a stream in the operating system's text locale come out in the
// client's code set a byte at a time: a character whose conversion is longer is handed
// out over several calls without reading on, a multibyte character is read whole.
TEST_F(Cvwrap, converted_characters_come_out_a_byte_per_call)
{
    struct Case {
        const char *client, *os_side;      /* client locale; the code set handed out */
        std::string file, want;            /* bytes in the file; bytes gcvgetc hands out */
    };
    // In the first case one Latin-1 byte becomes two. In the second C3 A9 is read whole and
    // becomes one byte, and the euro sign, which 8859-1 lacks, ends the output with -1 after the
    // x.
    const Case cases[] = {
        {nullptr, "en_US.utf8", "\xe9x", "\xc3\xa9x"},
        {"en_US.utf8", "en_US.8859-1", "\xc3\xa9x\xe2\x82\xac", "\xe9x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.client == nullptr ? "default" : c.client);
        if (c.client != nullptr)
            setenv("CLIENT_LOCALE", c.client, 1);
        else
            unsetenv("CLIENT_LOCALE");
        // Reads CLIENT_LOCALE, so the variable has to be set or cleared before this call.
        ASSERT_EQ(chkglsinit(), 0);
        GlsEnvState *st = CheckGlsEnv()->state;
        const char *client = st->cat_names[0];
        /* Text read in the client locale is handed out converted into the other. */
        ASSERT_EQ(initcscdesc(nullptr, client, c.os_side, client), 0);
        ASSERT_NE(st->cv_os2client, nullptr);
        std::string path = (root / "chars.txt").string();
        write("chars.txt", c.file);
        FILE *fp = fopen(path.c_str(), "r");
        ASSERT_NE(fp, nullptr);
        std::string got;
        long pos_after_first = -1;
        for (int ch; (ch = gcvgetc(fp)) != -1;) {
            got += static_cast<char>(ch);
            if (pos_after_first < 0)
                pos_after_first = ftell(fp);
            else if (got.size() == 2 && c.client == nullptr) {
                EXPECT_EQ(ftell(fp), pos_after_first); /* second byte read nothing */
            }
            // Ends the loop if gcvgetc never returns -1; the longest expected output is three
            // bytes.
            if (got.size() > 8)
                break;
        }
        fclose(fp);
        EXPECT_EQ(got, c.want);
        // The locale state is dropped so that the next case is set up from its own CLIENT_LOCALE.
        // The state pointer is fetched anew in each round for the same reason.
        freegls(0);
        FreeAllGlsEnv();
    }
}

TEST_F(Cvwrap, conversions_by_locale_name)
{
    char out[16];
    EXPECT_EQ(tqz_gl_cv_mconv("\xe9", 1, out, sizeof out, "en_US.8859-1", "en_US.utf8"), 2);
    EXPECT_STREQ(out, "\xc3\xa9");
    EXPECT_EQ(tqz_gl_conv_needed("en_US.8859-1", "en_US.utf8"), 1);
    EXPECT_EQ(tqz_gl_conv_needed("en_US.8859-1", "en_US.819"), 0);
    EXPECT_EQ(tqz_gl_conv_needed("en_US.bogus", "en_US.819"), -1);
    EXPECT_EQ(tqz_gl_cv_outbuflen("en_US.8859-1", "en_US.utf8", 10), 20);
    unsigned char *table = nullptr;
    // One Latin-1 byte can become two in UTF-8, so no byte-to-byte table exists for this pair;
    // that is reported as success with a null table.
    EXPECT_EQ(tqz_gl_cv_sb2sb_table("en_US.8859-1", "en_US.utf8", &table), 0);
    EXPECT_EQ(table, nullptr);
}

TEST_F(Cvwrap, length_helpers)
{
    EXPECT_EQ(is8bitstr("abc"), 0);
    EXPECT_EQ(is8bitstr("a\xe9"), 1);
    const uint32_t w1[] = {'a', 'b', ' ', ' ', 0};
    const uint32_t w2[] = {' ', ' ', ' ', ' ', 0};
    // Trailing blanks do not count, so "ab" followed by two blanks has length 2 and an all-blank
    // text has length 0. The limit of 10 is larger than the arrays, so the zero element has to end
    // the scan.
    EXPECT_EQ(wbyleng(w1, 10), 2);
    EXPECT_EQ(wbyleng(w2, 10), 0);
    EXPECT_EQ(glsmbsnlen(nullptr, "abcdef", 4), 4);
    EXPECT_EQ(glsmbsnlen(nullptr, "ab", 0), 0);
    EXPECT_EQ(glsmbsnbytelen(0, "abc", 2), 2);
    EXPECT_EQ(dbcslswdw("abc", 2, nullptr), 2);
    // The literal is in two parts because b and c are hex digits and would otherwise be taken into
    // the \x01 escape.
    EXPECT_EQ(dbcslswdw("\x01" "bc", 2, nullptr), 0);
    char dst[4];
    int len = 0;
    EXPECT_EQ(mbcharcopy(nullptr, "x", dst, &len), static_cast<uint32_t>('x'));
    EXPECT_EQ(len, 1);
}

} // namespace
