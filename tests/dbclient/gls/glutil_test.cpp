/*
 * glutil_test.cpp - the log switches, the data-file search, the token reader and the
 * numeric helpers of the locale library.
 */
#define QVD_SRC "tests/dbclient/gls/glutil_test"
#include "gls/glutil.h"

#include "gls/glext.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The search calls take the address of this one-field object, and the tests read the error code
// back through err.
struct Handle {
    int32_t err;
};

// A scratch directory, removed at the end of the test; the test runs inside it.
struct ScratchDir {
    fs::path dir;
    fs::path old;
    ScratchDir()
    {
        // mkdtemp writes the generated name over the X characters, so the template has to be a
        // writable array rather than a pointer to a literal.
        char tmpl[] = "/tmp/glutil_test.XXXXXX";
        dir = mkdtemp(tmpl);
        old = fs::current_path();
        fs::current_path(dir);
    }
    ~ScratchDir()
    {
        // Going back comes first, so that the process does not stay in a directory that the next
        // statement deletes.
        fs::current_path(old);
        fs::remove_all(dir);
    }
    void write(const fs::path &rel, const std::string &text) const
    {
        fs::create_directories((dir / rel).parent_path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // a test goes looking for the file.
        std::ofstream(dir / rel) << text;
    }
};

// Reads from the current position to the end, so after a token reader has run it yields exactly
// what that reader left. The stream stays open for the caller to close.
std::string slurp(FILE *fp)
{
    std::string s;
    // An int keeps a 0xff byte distinct from EOF.
    int c;
    while ((c = fgetc(fp)) != EOF)
        s.push_back(static_cast<char>(c));
    return s;
}

TEST(GlsLog, switches_accept_on_in_any_case)
{
    // "onward" is accepted although only its first two letters match, while "of" fails on the
    // second letter.
    const struct {
        const char *value;
        bool on;
    } cases[] = {{"ON", true}, {"On", true}, {"on", true}, {"onward", true}, {"of", false}};
    for (const auto &c : cases) {
        // Each case gets a fresh directory; otherwise a gls.log left by an earlier case would
        // satisfy the existence check.
        ScratchDir d;
        setenv("GLSLOG", c.value, 1);
        unsetenv("GLSDEBUG");
        gl_init_debug();
        EXPECT_EQ(fs::exists(d.dir / "gls.log"), c.on) << c.value;
    }
}

TEST(GlsLog, messages_go_to_standard_output_with_the_gls_prefix)
{
    unsetenv("GLSLOG");
    setenv("GLSDEBUG", "on", 1);
    testing::internal::CaptureStdout();
    gl_message("hello there");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GLS: hello there\n");
}

TEST(GlsLog, the_log_file_is_private_and_never_followed_through_a_link)
{
    ScratchDir d;
    setenv("GLSLOG", "on", 1);
    unsetenv("GLSDEBUG");
    d.write("target", "");
    // The link occupies the log's own name and its target starts empty, so any byte written
    // through it would show up in the size check.
    fs::create_symlink(d.dir / "target", d.dir / "gls.log");
    gl_message("through a link");
    EXPECT_EQ(fs::file_size(d.dir / "target"), 0u);
    // With the link gone, the next message has to create a regular file, whose mode and content
    // are checked below.
    fs::remove(d.dir / "gls.log");
    gl_message("second");
    struct stat st;
    ASSERT_EQ(stat((d.dir / "gls.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(d.dir / "gls.log");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("second\n"), std::string::npos);
}

TEST(GlsLines, newline_checks)
{
    // The result is 1 when the text does not end in a newline, which includes the empty string,
    // and 0 when it does.
    EXPECT_EQ(check_nl(""), 1);
    EXPECT_EQ(check_nl("a"), 1);
    EXPECT_EQ(check_nl("a\n"), 0);
    char a[] = "ab\n";
    EXPECT_EQ(replace_nl(a), 0);
    EXPECT_STREQ(a, "ab");
    // The first call already cut the newline in place, so this one finds none, returns 1 and
    // leaves "ab" alone.
    EXPECT_EQ(replace_nl(a), 1);
    EXPECT_STREQ(a, "ab");
}

TEST(GlsMemory, zero_sizes_allocate_nothing_and_null_frees_are_ignored)
{
    EXPECT_EQ(_gl_alloc_ptr(0), nullptr);
    void *p = _gl_alloc_ptr(3);
    EXPECT_NE(p, nullptr);
    _gl_free_ptr(p);
    _gl_free_ptr(nullptr);
    // A variable that is set but empty must give the same null result as one that is not set.
    setenv("GLUTIL_EMPTY", "", 1);
    EXPECT_EQ(_gl_get_env_var("GLUTIL_EMPTY"), nullptr);
    EXPECT_EQ(_gl_get_env_var("GLUTIL_UNSET_NAME"), nullptr);
}

TEST(GlsSearch, gl_path_skips_empty_elements)
{
    ScratchDir d;
    d.write("a/x.lco", "found");
    // The two leading colons put empty elements ahead of the real directory. Trying them would add
    // "Could not open" lines to the log, which must hold just the "Opened" line.
    std::string gp = "::" + (d.dir / "a").string() + ":";
    setenv("GL_PATH", gp.c_str(), 1);
    unsetenv("GLSLOG");
    setenv("GLSDEBUG", "on", 1);
    Handle h{0};
    testing::internal::CaptureStdout();
    FILE *fp = gl_path_search(&h, "x.lco", "lc", "11");
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(slurp(fp), "found");
    fclose(fp);
    EXPECT_EQ(log, "GLS: Opened: " + (d.dir / "a/x.lco").string() + "\n");
    EXPECT_EQ(h.err, 0);
    unsetenv("GL_PATH");
}

TEST(GlsSearch, without_a_data_directory_the_default_base_is_tried_with_and_without_version)
{
    unsetenv("GL_PATH");
    unsetenv("TESSARONDIR");
    unsetenv("GLSLOG");
    setenv("GLSDEBUG", "on", 1);
    Handle h{0};
    testing::internal::CaptureStdout();
    FILE *fp = gl_path_search(&h, "default.lco", "lc", "11");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fp, nullptr);
    // The version is appended to the directory name, so lc11 is tried before lc. The test relies
    // on neither file existing on the machine.
    EXPECT_EQ(log, "GLS: Could not open: /usr/tessaron//gls/lc11/default.lco\n"
                   "GLS: Could not open: /usr/tessaron//gls/lc/default.lco\n");
    EXPECT_EQ(h.err, GL_ERR_NOFILE);
}

TEST(GlsSearch, the_versioned_directory_comes_first_and_a_success_keeps_the_old_error)
{
    ScratchDir d;
    d.write("gls/lc/a.lco", "plain");
    d.write("gls/lc11/b.lco", "versioned");
    d.write("gls/lc/b.lco", "plain");
    unsetenv("GL_PATH");
    setenv("TESSARONDIR", d.dir.c_str(), 1);
    // 42 is an arbitrary starting value: if a successful search reset err, the later check would
    // see it change.
    Handle h{42};
    FILE *fp = gl_path_search(&h, "b.lco", "lc", "11");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(slurp(fp), "versioned");
    fclose(fp);
    // a.lco exists only under gls/lc, so this hit comes from the fallback after lc11 has missed.
    fp = gl_path_search_no_ext(&h, "a.lco", "lc", "11");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(slurp(fp), "plain");
    fclose(fp);
    EXPECT_EQ(h.err, 42);
    char *dir = gl_path_search_rpath(nullptr, &h, "a.lco", "lc", "11");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir), d.dir.string() + "/gls/lc");
    dir = gl_path_search_rpath(dir, &h, "missing.lco", "lc", "11");
    EXPECT_EQ(dir, nullptr);
    EXPECT_EQ(h.err, GL_ERR_NOFILE);
    unsetenv("TESSARONDIR");
}

TEST(GlsSearch, a_long_data_directory_is_refused_with_error_8)
{
    std::string longdir(257, 'd');
    setenv("TESSARONDIR", longdir.c_str(), 1);
    Handle h{0};
    EXPECT_EQ(gl_path_search(&h, "x", "lc", "11"), nullptr);
    EXPECT_EQ(h.err, GL_ERR_NOFILE);
    unsetenv("TESSARONDIR");
}

TEST(GlsSearch, names_with_0xff_separators_open_without_a_search)
{
    ScratchDir d;
    d.write("sub/f.txt", "ff");
    std::string name = d.dir.string() + "/sub/f.txt";
    for (char &c : name)
        if (c == '/')
            c = '\xff';
    // The file is not under this directory, so opening it depends on the name itself being taken
    // as a full path.
    setenv("GL_PATH", "/nowhere", 1);
    Handle h{0};
    FILE *fp = gl_path_search(&h, name.c_str(), "lc", "11");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(slurp(fp), "ff");
    fclose(fp);
    // The returned directory has ordinary slashes again and no file name; the caller releases it
    // with _gl_free_ptr.
    char *dir = gl_path_search_rpath(nullptr, &h, name.c_str(), "lc", "11");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir), d.dir.string() + "/sub");
    _gl_free_ptr(dir);
    unsetenv("GL_PATH");
}

// A stream over a text, for the token reader.
struct Text {
    // Must be declared before fp: members are initialised in this order, and fmemopen reads
    // straight from this buffer. The destructor closes fp while the string is still alive. A
    // copied Text would close the same stream twice.
    std::string s;
    FILE *fp;
    explicit Text(std::string t) : s(std::move(t)), fp(fmemopen(s.data(), s.size(), "r")) {}
    ~Text() { fclose(fp); }
    std::string rest() { return slurp(fp); }
};

TEST(GlsTokens, integers)
{
    // The rest column shows that the character ending a number is left in the stream, as with the
    // x after -12. Values beyond 32 bits clamp to the nearest limit.
    const struct {
        const char *in;
        int32_t value;
        const char *rest;
    } cases[] = {
        {" -12x", -12, "x"},
        {"7 8", 7, " 8"},
        {"  5", 5, ""}, // one blank is skipped, the second consumed as a non-number
        {"-", 0, ""},
        {"+3", 3, ""},
        {"99999999999", INT32_MAX, ""},
        {"-99999999999", INT32_MIN, ""},
    };
    for (const auto &c : cases) {
        Text t(c.in);
        EXPECT_EQ(_gl_get_int(t.fp), c.value) << c.in;
        EXPECT_EQ(t.rest(), c.rest) << c.in;
    }
    // All fifty digits must be consumed even though the value has long since clamped; leftover
    // digits would appear before the semicolon.
    Text fifty(std::string(50, '1') + ";");
    EXPECT_EQ(_gl_get_int(fifty.fp), INT32_MAX);
    EXPECT_EQ(fifty.rest(), ";");
}

TEST(GlsTokens, hex_strings_doubles_and_newlines)
{
    Text h("0123456789ab");
    // Ten digits are requested but only eight, a full 32-bit value, are taken, which leaves
    // "89ab".
    EXPECT_EQ(_gl_get_hex(h.fp, 10), 0x01234567u);
    EXPECT_EQ(h.rest(), "89ab");
    Text z("ff");
    // A width of zero reads nothing, so both digits are still there for the byte read that
    // follows.
    EXPECT_EQ(_gl_get_hex(z.fp, 0), 0u);
    EXPECT_EQ(_gl_get_hex_byte(z.fp), 0xff);
    Text g("zZ");
    EXPECT_EQ(_gl_get_hex_byte(g.fp), 0);

    Text s("abcdef");
    char buf[8];
    // The size counts the terminator: 4 leaves room for "abc", and -1 reports that the token did
    // not fit.
    EXPECT_EQ(_gl_get_str(buf, 4, s.fp), -1);
    EXPECT_STREQ(buf, "abc");
    Text w("ab cd");
    EXPECT_EQ(_gl_get_str(buf, 8, w.fp), 0);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(w.rest(), " cd");

    Text d("-1.5e2x");
    EXPECT_DOUBLE_EQ(_gl_get_dbl(d.fp), -150.0);
    EXPECT_EQ(d.rest(), "x");

    Text n("\nx");
    EXPECT_EQ(_gl_skip_nl(n.fp), 1);
    // The x is not a newline, so the result is 0 and the character stays in the stream.
    EXPECT_EQ(_gl_skip_nl(n.fp), 0);
    EXPECT_EQ(n.rest(), "x");
    Text ws(" \t\n y");
    _gl_skip_whitespace(ws.fp);
    EXPECT_EQ(ws.rest(), "y");
}

TEST(GlsNumbers, digits_and_powers)
{
    EXPECT_EQ(_gl_digits(99, 10), 2);
    EXPECT_EQ(_gl_digits(100, 10), 3);
    EXPECT_EQ(_gl_digits(-5, 10), 1);
    // The sign is not counted: 2147483648 has ten digits.
    EXPECT_EQ(_gl_digits(INT32_MIN, 10), 10);
    EXPECT_EQ(_gl_udigits(0xffffffffu, 16), 8);
    EXPECT_EQ(_gl_ipow(2, 10), 1024);
    // 2 to the 32nd is 4294967296, whose low 32 bits are all zero. A negative integer exponent
    // gives 1, whereas _gl_fpow takes the reciprocal, 1/4 for 2 to the -2.
    EXPECT_EQ(_gl_ipow(2, 32), 0);
    EXPECT_EQ(_gl_ipow(5, -1), 1);
    EXPECT_DOUBLE_EQ(_gl_fpow(2.0, -2), 0.25);
    EXPECT_DOUBLE_EQ(_gl_fpow(3.0, 0), 1.0);
}

TEST(GlsDescriptors, offsets_carry_towards_the_first_byte_and_wrap)
{
    GlDesc a{2, {0x12, 0xff}};
    GlDesc r{};
    // Adding 1 turns the last byte 0xff into 0x00 and carries into 0x12, giving 0x13 0x00. A
    // single 0xff byte has nowhere to carry and wraps to 0.
    _gl_desc_offset(&a, 1, &r);
    EXPECT_EQ(r.len, 2);
    EXPECT_EQ(_gl_desc_to_gl_wchar(&r), 0x1300u);
    GlDesc top{1, {0xff}};
    _gl_desc_offset(&top, 1, &r);
    EXPECT_EQ(_gl_desc_to_gl_wchar(&r), 0u);
    // 0x12ff less 0x100 is 0x11ff: the first byte drops by one and the last is unchanged.
    _gl_desc_offset(&a, -0x100, &r);
    EXPECT_EQ(_gl_desc_to_gl_wchar(&r), 0x11ffu);
    GlDesc b{2, {0x12, 0xff}};
    EXPECT_EQ(_gl_desc_eq(&a, &b), 1);
    // The bytes still match, so the length alone makes the two unequal.
    b.len = 1;
    EXPECT_EQ(_gl_desc_eq(&a, &b), 0);
    GlDesc e{0, {}};
    EXPECT_EQ(_gl_desc_to_gl_wchar(&e), 0u);
    EXPECT_EQ(_gl_exit_utilities(7), 7);
}

} // namespace
