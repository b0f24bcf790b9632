/*
 * glcs_test.cpp - the code-set registry (file, cache, built-in rows) and the names made
 * from locale names.
 */
#define QVD_SRC "tests/dbclient/gls/glcs_test"
#include "gls/glcs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// The calls under test are handed its address and leave their error code in err. A successful call
// is not shown to clear err, so a handle that is used again is set back to 0 first.
struct Handle {
    int32_t err;
};

// A registry file of the test's own.
struct Registry {
    std::string path;
    // mkstemp writes the final name into tmpl, so path can be copied only after it. The unnamed
    // stream is closed at the end of its statement, which puts the whole text on disk before a
    // lookup opens the file.
    explicit Registry(const std::string &text)
    {
        char tmpl[] = "/tmp/glcs_test.XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        path = tmpl;
        std::ofstream(path) << text;
    }
    // The file goes with the object, so a Registry has to stay in scope for as long as its path is
    // being read.
    ~Registry() { unlink(path.c_str()); }
};

// No registry file anywhere: the built-in rows serve once cached.
void use_builtin()
{
    // A null path makes the search depend on the environment, and this directory does not exist,
    // so no file can be found. The setting stays in the process after the test.
    setenv("GL_PATH", "/nonexistent-gls", 1);
    Handle h{0};
    gl_cache_registry(&h, nullptr);
    ASSERT_EQ(h.err, GL_ERR_NOREGISTRY);
    ASSERT_EQ(gls_registry_array_cache, gls_canned_registry);
}

// Each name is put through two functions, one making the file name and one giving the code-set
// number, and both must refuse the same names.
TEST(GlsRegistry, locale_names_name_files_through_the_builtin_registry)
{
    use_builtin();
    struct Case {
        const char *name;
        int rc;
        const char *fname;
        uint16_t cs;
    };
    // The file name holds the code set as four hex digits: 819 is 0x0333, and sjis is 0xe006. The
    // locale part is lowered and a modifier follows the digits, so "@euro" gives 0333euro. A
    // modifier of four characters passes and "modif", with five, is refused.
    const Case cases[] = {
        {"en_US.8859-1", 0, "en_us/0333.lco", 819},
        {"en_US.819", 0, "en_us/0333.lco", 819},
        {"EN_us.Latin-1", 0, "en_us/0333.lco", 819},
        {"de_DE.819@euro", 0, "de_de/0333euro.lco", 819},
        {"ja_JP.SJIS@mod", 0, "ja_jp/e006mod.lco", 0xe006},
        {"ja_JP.sjis@modif", -1, "", GL_CS_BAD},
        {"en_US.99999", -1, "", GL_CS_BAD},
        {"en_US.65535", 0, "en_us/ffff.lco", 0xffff},
        {"en_US.0", 0, "en_us/0000.lco", 0},
        {"en_US.utf8", 0, "en_us/e01c.lco", 0xe01c},
        {"en_US.#819", -1, "", GL_CS_BAD},
        {"enUS.819", -1, "", GL_CS_BAD},
        {"en_US.abcdefghijklmnopqrstu", -1, "", GL_CS_BAD},  // 21 characters: looked up
        {"en_US.abcdefghijklmnopqrstuv", -1, "", GL_CS_BAD}, // 22: refused
    };
    for (const Case &c : cases) {
        // A new handle for each name keeps the error of an earlier refusal from satisfying this
        // one.
        Handle h{0};
        char out[GL_LC_FNAME_SIZE] = "";
        EXPECT_EQ(gl_lc_spec2lc_fname(&h, c.name, out, nullptr, nullptr), c.rc) << c.name;
        if (c.rc == 0)
            EXPECT_STREQ(out, c.fname) << c.name;
        else
            EXPECT_EQ(h.err, GL_ERR_BADSPEC) << c.name;
        EXPECT_EQ(gl_lc_spec2cs_num(&h, c.name, nullptr), c.cs) << c.name;
    }
    // The cache is global, so each test drops its rows to keep them from answering lookups in the
    // next.
    gl_free_registry_cache();
}

TEST(GlsRegistry, category_forms_need_one_code_set_and_distinct_categories)
{
    use_builtin();
    // The two texts differ only in the closing separator. Both categories mean code set 819, yet
    // gl_lc_spec2cs_num gives 819 only for the first, while gl_lc_spec2lc_fname takes the second
    // as well.
    const char *trailing = "GL_CTYPE = en_US.819 ; GL_COLLATE = de_DE.8859-1 ; ";
    const char *bare = "GL_CTYPE = en_US.819 ; GL_COLLATE = de_DE.8859-1";
    Handle h{0};
    EXPECT_EQ(gl_lc_spec2cs_num(&h, trailing, nullptr), 819);
    EXPECT_EQ(gl_lc_spec2cs_num(&h, bare, nullptr), GL_CS_BAD);
    EXPECT_EQ(h.err, GL_ERR_BADSPEC);
    char out[GL_LC_FNAME_SIZE];
    EXPECT_EQ(gl_lc_spec2lc_fname(&h, bare, out, nullptr, nullptr), 0);
    EXPECT_STREQ(out, "GL_CTYPE = en_us/0333.lco ; GL_COLLATE = de_de/0333.lco");
    // Three refusals: the categories use different code sets (819 and 0xe006), one category is
    // given twice, and the blanks around the equals sign are absent.
    EXPECT_EQ(gl_lc_spec2lc_fname(&h, "GL_CTYPE = en_US.819 ; GL_COLLATE = ja_JP.sjis", out, nullptr, nullptr), -1);
    EXPECT_EQ(gl_lc_spec2lc_fname(&h, "GL_CTYPE = en_US.819 ; GL_CTYPE = en_US.819", out, nullptr, nullptr), -1);
    EXPECT_EQ(gl_lc_spec2lc_fname(&h, "GL_CTYPE=en_US.819", out, nullptr, nullptr), -1);
    char dname[16];
    EXPECT_EQ(gl_lc_spec2msg_dname(&h, "fr_FR.8859-1", dname, nullptr, nullptr), 0);
    EXPECT_STREQ(dname, "fr_fr/0333");
    // The GL_MESSAGES part decides the name, so the en_US given for GL_CTYPE plays no part.
    EXPECT_EQ(gl_lc_spec2msg_dname(&h, "GL_CTYPE = en_US.819 ; GL_MESSAGES = fr_FR.819", dname, nullptr, nullptr), 0);
    EXPECT_STREQ(dname, "fr_fr/0333");
    // The refusals above used the same handle, so err is cleared to show that this call sets it.
    // The text names no GL_MESSAGES, so there is nothing to build a name from.
    h.err = 0;
    EXPECT_EQ(gl_lc_spec2msg_dname(&h, bare, dname, nullptr, nullptr), -1);
    EXPECT_EQ(h.err, GL_ERR_BADSPEC);
    int len = 0;
    // The result is the number of the category and len the length of its name, 11 for GL_MONETARY.
    // A result of 0 means that the text names no single category.
    EXPECT_EQ(_gl_is_category("GL_MONETARY = x", &len), 4);
    EXPECT_EQ(len, 11);
    EXPECT_EQ(_gl_is_category("GL_ALL", &len), 0);
    gl_free_registry_cache();
}

TEST(GlsRegistry, the_registry_file_is_cached_in_file_order)
{
    // An entry is a name and a number parted by white space, which may include a line end, as with
    // UTF8 here. Words after the number are dropped, so this text holds five entries.
    Registry r("# comment\nutf-8 57372 trailing words\n  UTF8\n 57372\nmine 5\nmine 6\nutf8 57372");
    Handle h{0};
    gl_cache_registry(&h, r.path.c_str());
    EXPECT_EQ(h.err, 0);
    ASSERT_NE(gls_registry_list_cache, nullptr);
    EXPECT_EQ(gl_cs_name2cs_num(&h, "UTF-8", nullptr), 0xe01c);
    // The name stands in the file with 5 and then with 6; the list keeps file order and the first
    // match wins.
    EXPECT_EQ(gl_cs_name2cs_num(&h, "mine", nullptr), 5);
    EXPECT_EQ(gl_cs_name2cs_num(&h, "8859-1", nullptr), GL_CS_BAD); // not in this file
    // A name that is itself a number needs no entry in the registry.
    EXPECT_EQ(gl_cs_name2cs_num(&h, "42", nullptr), 42);
    int n = 0;
    for (GlRegistryEntry *e = gls_registry_list_cache; e != nullptr; e = e->next)
        n++;
    EXPECT_EQ(n, 5); // the last entry, without a final newline, is kept
    gl_free_registry_cache();
    EXPECT_EQ(gls_registry_list_cache, nullptr);
}

TEST(GlsRegistry, lookups_without_a_cache_read_the_file_each_time)
{
    struct Case {
        const char *text;
        const char *name;
        uint16_t cs;
        int32_t err;
    };
    // A file without entries gives GL_ERR_BADSPEC. A search that runs into the unended last line
    // gives GL_ERR_BADREGISTRY, but "mine" is found before that line matters. Numbers are kept in
    // 16 bits, so 70000 comes back as 4464.
    const Case cases[] = {
        {"# only a comment\n", "utf8", GL_CS_BAD, GL_ERR_BADSPEC},
        {"mine 5\nutf8 57372", "other", GL_CS_BAD, GL_ERR_BADREGISTRY},
        {"mine 5\nutf8 57372", "mine", 5, 0},
        {"mine\n", "mine", GL_CS_BAD, GL_ERR_BADREGISTRY},
        {"big 70000\n", "big", 70000 % 65536, 0},
    };
    for (const Case &c : cases) {
        Registry r(c.text);
        Handle h{0};
        // Cached rows would answer in place of the file, so the cache is emptied before each
        // lookup.
        gl_free_registry_cache();
        EXPECT_EQ(gl_cs_name2cs_num(&h, c.name, r.path.c_str()), c.cs) << c.text;
        EXPECT_EQ(h.err, c.err) << c.text;
    }
    Handle h{0};
    EXPECT_EQ(gl_cs_name2cs_num(&h, "x", "/nonexistent/registry"), GL_CS_BAD);
    EXPECT_EQ(h.err, GL_ERR_NOREGISTRY);
}

TEST(GlsRegistry, malformed_registries_fall_back_to_the_builtin_rows)
{
    const struct {
        const char *text;
        int32_t err;
    } cases[] = {{"mine x\n", GL_ERR_BADREGISTRY}, {"mine", 0}};
    for (const auto &c : cases) {
        Registry r(c.text);
        Handle h{0};
        gl_cache_registry(&h, r.path.c_str());
        EXPECT_EQ(h.err, c.err) << c.text;
        // The built-in rows are checked only where an error was reported; for the lone name "mine"
        // the test fixes just the error code, 0.
        if (c.err != 0) {
            EXPECT_EQ(gls_registry_array_cache, gls_canned_registry);
        }
        gl_free_registry_cache();
    }
}

TEST(GlsRegistry, names_ccsids_and_aliases)
{
    char out[32];
    // Both code sets are written as four hex digits, first 0xe01c and then 819 as 0333.
    gl_cs_nums2cv_fname(nullptr, 0xe01c, 819, out, nullptr);
    EXPECT_STREQ(out, "e01c0333.cvo");
    gl_cs_nums2cv_fname(nullptr, 0xe01c, 819, out, "/d");
    // Directory and file name are joined by the byte 0xff, not a slash. The literal is split
    // because the hex escape would otherwise swallow the digits that follow.
    EXPECT_STREQ(out, "/d\xff" "e01c0333.cvo");
    EXPECT_EQ(gl_ccsid2cs_nums(nullptr, 1200), 1200); // little-endian machine
    EXPECT_EQ(gl_ccsid2cs_nums(nullptr, 1202), 0xe005);
    EXPECT_EQ(gl_ccsid2cs_nums(nullptr, 33722), 0xe007);
    EXPECT_EQ(gl_ccsid2cs_nums(nullptr, 500), 500);
    EXPECT_EQ(gl_ccsid2cs_nums(nullptr, 0xe000), 0);
    EXPECT_EQ(gl_cs_nums2ccsid(nullptr, 0xe01c), 1208u);
    EXPECT_EQ(gl_cs_nums2ccsid(nullptr, 0xe001), 0u);
    EXPECT_EQ(gl_cs_nums2ccsid(nullptr, 819), 819u);
    // The alias lookup minds letter case, and both an unknown alias and a null one give null.
    EXPECT_STREQ(getalsloc("sjis"), "ja_JP.sjis");
    EXPECT_EQ(getalsloc("SJIS"), nullptr);
    EXPECT_EQ(getalsloc(nullptr), nullptr);
    // A row with a null name ends the table and is not counted. The expected number has to change
    // with the table.
    int rows = 0;
    while (gls_canned_registry[rows].name != nullptr)
        rows++;
    EXPECT_EQ(rows, 123);
}

TEST(GlsRegistry, the_locale_name_grammar_checks_converts_and_normalises)
{
    use_builtin();
    struct Check {
        const char *name;
        int rc;
    };
    // The code set may be absent here. A digit in the language, a modifier of seven characters and
    // a repeated category are refused.
    const Check checks[] = {{"en_US.819", 0}, {"en_US", 0}, {"de_DE.819@euro", 0},
                            {"GL_CTYPE = en_US.819 ; GL_TIME = de_DE", 0}, {"e1_US", -1},
                            {"en_US.819@toolong", -1}, {"GL_CTYPE = en_US ; GL_CTYPE = en_US", -1}};
    for (const Check &c : checks) {
        Handle h{0};
        EXPECT_EQ(gl_is_lc_spec(&h, c.name), c.rc) << c.name;
        EXPECT_EQ(h.err, c.rc == 0 ? 0 : GL_ERR_BADSPEC) << c.name;
    }
    Handle h{0};
    char out[GL_LC_FNAME_SIZE];
    // The one name is lowered and repeated for the six categories. The code set keeps its
    // spelling, 8859-1, but it must be known, as the refusal of "nosuchset" shows.
    ASSERT_EQ(gl_lc_short2lc_long(&h, "EN_US.8859-1", out), 0);
    const std::string lng = "GL_CTYPE = en_us.8859-1 ; GL_COLLATE = en_us.8859-1 ; GL_NUMERIC = en_us.8859-1 ; "
                            "GL_MONETARY = en_us.8859-1 ; GL_TIME = en_us.8859-1 ; GL_MESSAGES = en_us.8859-1";
    EXPECT_EQ(std::string(out), lng);
    EXPECT_EQ(gl_lc_short2lc_long(&h, "en_US.nosuchset", out), -1);
    ASSERT_EQ(gl_lc_spec2lc_short(&h, lng.c_str(), out), 0);
    EXPECT_STREQ(out, "en_us.8859-1");
    std::string mixed = lng;
    // The 15 characters replaced are exactly "GL_TIME = en_us", so the code set stays. One
    // differing category is enough to rule out a short form.
    mixed.replace(mixed.find("GL_TIME = en_us"), 15, "GL_TIME = de_de");
    EXPECT_EQ(gl_lc_spec2lc_short(&h, mixed.c_str(), out), -1);
    // Category number 6 is GL_TIME, the only part that now says de_de.
    ASSERT_EQ(gl_lc_spec2category(&h, mixed.c_str(), 6, out), 0);
    EXPECT_STREQ(out, "de_de.8859-1");
    // The normal form has a lower-case language, an upper-case territory and the code set in
    // decimal.
    ASSERT_EQ(_gl_lc_short_spec2lc_short_norm(&h, "EN_us.Latin-1", out), 0);
    EXPECT_STREQ(out, "en_US.819");
    // Each category is normalised by itself, so two code sets may stand side by side here. The
    // modifier is kept, and sjis becomes 57350, which is 0xe006.
    ASSERT_EQ(gl_lc_spec2lc_norm(&h, "GL_CTYPE = en_US.latin-1 ; GL_TIME = ja_JP.sjis@mod", out), 0);
    EXPECT_STREQ(out, "GL_CTYPE = en_US.819 ; GL_TIME = ja_JP.57350@mod");
    gl_free_registry_cache();
}

} // namespace
