/*
 * gllco_test.cpp - the locale object reader and its category readers on damaged files:
 * each case takes the generated en_US ISO 8859-1 locale object, changes one line, and
 * checks the error number the load leaves (and what it read before failing).
 */
#define QVD_SRC "tests/dbclient/gls/gllco_test"
#include "gls_fixture.h"

#include <stdio.h>
#include <string.h>

#include <regex>

namespace {

using glstest::Locale;

class GlsLco : public testing::Test {
protected:
    // The tree must be chosen before the path of the file is asked for. A fatal failure here keeps
    // the test body from running, so no test edits an empty text.
    void SetUp() override
    {
        glstest::use_generated_tree();
        base = glstest::slurp(glstest::lco_path("en_us/0333.lco"));
        ASSERT_FALSE(base.empty());
    }
    // The undamaged text, against which tests check that an edit took effect.
    std::string base;
};

// The text with the first match of `from` (a regular expression) replaced.
std::string edit(const std::string &text, const std::string &from, const std::string &to)
{
    // If nothing matches, the text comes back unchanged and would load without an error, so
    // several tests compare the result with base. A dollar sign in `to` would be read as a
    // reference to a match.
    return std::regex_replace(text, std::regex(from), to, std::regex_constants::format_first_only);
}

// rc is 0 when both the read and the refresh succeeded. The locale is kept after a failure too,
// because the tests read err and the fields filled so far.
struct Loaded {
    int rc;
    Locale loc;
};

Loaded load_text(const std::string &text)
{
    GlLocale *l = nullptr;
    EXPECT_EQ(gl_create_null_locale_4(&l), 0);
    // fmemopen wants a writable buffer, and the copy has to live until the stream is closed.
    std::string copy = text;
    FILE *fp = fmemopen(copy.data(), copy.size(), "r");
    int rc = _gl_lc_load_whole(fp, l);
    fclose(fp);
    // The refresh runs only after a complete read. Its failure is turned into 1.
    if (rc == 0)
        rc = _gl_lc_refresh(l) == 0 ? 0 : 1;
    return {rc, Locale(l)};
}

TEST_F(GlsLco, damaged_files_give_the_error_of_their_first_fault)
{
    struct Case {
        const char *what;
        std::string from, to;
        int32_t err;
    };
    // Each edit breaks one rule of the format. Strings are a byte count and hex digits up to the
    // end of the line, so "1 2ex" fails where the newline should be. Section titles must match
    // whole, which is why "### LC_TIMEX" is not taken for LC_TIME. Counts are refused when the
    // file or the format cannot hold them, as with 99999999 pairs.
    const Case cases[] = {
        {"first line", "FILE_TYPE=locale_object", "FILE_TYPE=other", GL_ERR_BADFILE},
        {"compiler version", "COMPILER_VERSION=11", "COMPILER_VERSION=10", GL_ERR_VERSION},
        {"no count in line 3", "HEADER_LINES=7", "HEADER_LINES", GL_ERR_BADFILE},
        {"code set too long", "\n8859-1\n", "\n8859-1-and-a-much-longer-name\n", GL_ERR_BADFILE},
        {"no LC_TIME", "### LC_TIME", "### LC_TIMEX", GL_ERR_BADFILE},
        {"string without newline", "### LC_NUMERIC\n1 2e\n", "### LC_NUMERIC\n1 2ex\n", GL_ERR_NOFILE},
        {"sixteen groups", "### LC_NUMERIC\n1 2e\n1 2c\n2 3 3\n",
         "### LC_NUMERIC\n1 2e\n1 2c\n16 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n", GL_ERR_GROUPS},
        {"conventions missing", "1 2d\n2\n2\n1\n0\n1\n0\n1\n1\n", "1 2d\n", GL_ERR_BADFILE},
        {"unknown calendar", "gregorian\n", "julian\n", GL_ERR_BADCALENDAR},
        {"pair count beyond the file", "\n112\n", "\n99999999\n", GL_ERR_BADFILE},
        {"class count beyond the format", "0000000\n1 1 0 0\n0\n1 1 3", "0000000\n1 1 0 0\n999\n1 1 3", GL_ERR_BADFILE},
        {"nine levels", "255 2 0 0 257", "255 9 0 0 257", GL_ERR_BADFILE},
        {"elements beyond the file", "255 2 0 0 257", "255 2 60000 0 257", GL_ERR_BADFILE},
        {"expansion reference beyond the count", "\n0002 0002\n", "\n4005 0002\n", GL_ERR_BADFILE},
        {"class table key too long", "### LC_CTYPE\n1 1 3", "### LC_CTYPE\n5 1 3", GL_ERR_KEY_TOO_LONG},
    };
    for (const Case &c : cases) {
        if (c.err == 0)
            continue;
        std::string text = edit(base, c.from, c.to);
        // Guards against a pattern that no longer fits the generated file, where the case would
        // test nothing.
        ASSERT_NE(text, base) << c.what;
        Loaded l = load_text(text);
        EXPECT_NE(l.rc, 0) << c.what;
        EXPECT_EQ(l.loc->err, c.err) << c.what;
    }
}

TEST_F(GlsLco, a_file_ending_before_the_time_section_keeps_what_it_read)
{
    // The numeric and monetary sections come before the cut, so their values must survive the
    // failure.
    std::string text = base.substr(0, base.find("### LC_TIME"));
    Loaded l = load_text(text);
    EXPECT_EQ(l.rc, 1);
    EXPECT_EQ(l.loc->err, GL_ERR_BADFILE);
    EXPECT_STREQ(reinterpret_cast<const char *>(l.loc->lconv.decimal_point.s), ".");
    EXPECT_STREQ(reinterpret_cast<const char *>(l.loc->lconv.currency_symbol.s), "$");
}

TEST_F(GlsLco, header_lines_and_the_case_factor)
{
    // N = 3: the code-set name is line 4.
    std::string three = std::regex_replace(base, std::regex("HEADER_LINES=7\n(.*\n){4}"), "HEADER_LINES=3\n");
    // Four of the seven header lines are removed and the count is lowered to match, so the name is
    // still found right after the counted lines.
    Loaded a = load_text(three);
    EXPECT_EQ(a.rc, 0) << a.loc->err;
    EXPECT_STREQ(a.loc->cs_name[0], "8859-1");
    EXPECT_DOUBLE_EQ(a.loc->case_factor, 1.0);
    // Without a factor at the end of the line the reader uses 4.0, whereas the 1 in the file gives
    // 1.0.
    Loaded b = load_text(edit(base, " 1\n### LC_COLLATE", "\n### LC_COLLATE"));
    EXPECT_EQ(b.rc, 0);
    EXPECT_DOUBLE_EQ(b.loc->case_factor, 4.0);
    Loaded c = load_text(edit(base, " 1\n### LC_COLLATE", " 1.5\n### LC_COLLATE"));
    EXPECT_DOUBLE_EQ(c.loc->case_factor, 1.5);
    // The stored factor stays 1.5, but the buffer length for 10 is 20 and not 15.
    EXPECT_EQ(gl_case_conv_outbuflen(c.loc.get(), 10), 20);
    Loaded d = load_text(edit(base, " 1\n### LC_COLLATE", " one\n### LC_COLLATE"));
    EXPECT_EQ(d.loc->err, GL_ERR_BADFILE);
}

TEST_F(GlsLco, collation_kinds_elements_and_ignorables)
{
    // The edit drops the whole collation table, because this kind loads from its name alone.
    Loaded thai = load_text(edit(base, "### LC_COLLATE\nas_specified\n(.*\n)*?00010001\n(.*\n)*?### LC_NUMERIC",
                                 "### LC_COLLATE\nthai_smo\n### LC_NUMERIC"));
    EXPECT_EQ(thai.rc, 0) << thai.loc->err;
    EXPECT_EQ(thai.loc->coll_cat.kind, 2);

    // Index 1 ignorable at both levels, and a collating element "abc" at index 2.
    std::string elem = edit(base, "255 2 0 0 257\n00010001\n0002 0002\n0003 0003\n",
                            "255 2 1 0 257\n00010001\n3000200000061000000620000006\x33\n0002 0002\n0001 0001\n");
    Loaded e = load_text(elem);
    ASSERT_EQ(e.rc, 0) << e.loc->err;
    EXPECT_DOUBLE_EQ(e.loc->coll_factor, 3.0);
    ASSERT_NE(e.loc->ignorable, nullptr);
    EXPECT_EQ(e.loc->ignorable[0][0], 0x01);
    ASSERT_NE(e.loc->coll_cat.elem_start, nullptr);
    // The array is indexed by a character, here the first one of "abc".
    EXPECT_EQ(e.loc->coll_cat.elem_start['a'], 1);

    // An element naming a character outside the table fails with error 1.
    std::string missing = edit(base, "255 2 0 0 257\n00010001\n(.*\n)",
                               "255 2 1 0 257\n00010001\n1000200000100\n0001 0001\n");
    Loaded m = load_text(missing);
    EXPECT_NE(m.rc, 0);
    EXPECT_EQ(m.loc->err, GL_ERR_NOTINCOLL);

    // Three indices with equal weights form one class: two equivalence entries.
    std::string eq = edit(base, "\n0003 0003\n0004 0004\n0005 0005\n", "\n0003 0003\n0003 0003\n0003 0003\n");
    ASSERT_NE(eq, base);
    Loaded q = load_text(eq);
    ASSERT_EQ(q.rc, 0) << q.loc->err;
    ASSERT_NE(q.loc->equiv, nullptr);
    // Characters 1, 2 and 3 now share their weights. The last one represents the class and gets no
    // entry of its own, so three members give two entries, and a null member ends the list.
    EXPECT_STREQ(reinterpret_cast<const char *>(q.loc->equiv[0].member), "\x01");
    EXPECT_STREQ(reinterpret_cast<const char *>(q.loc->equiv[0].repr), "\x03");
    EXPECT_STREQ(reinterpret_cast<const char *>(q.loc->equiv[1].member), "\x02");
    EXPECT_EQ(q.loc->equiv[2].member, nullptr);
}

TEST_F(GlsLco, eras_parse_and_malformed_eras_fail)
{
    const std::string era = "+:1:1989/01/08:+*:Heisei:H:%EC%Ey";
    // Writes the era the way the file stores strings, as a decimal byte count, a space and two hex
    // digits per byte, and raises the era count from 0 to 1 to match.
    auto with_era = [&](const std::string &e) {
        char hex[3];
        std::string field = std::to_string(e.size()) + " ";
        for (unsigned char ch : e) {
            snprintf(hex, sizeof hex, "%02x", ch);
            field += hex;
        }
        // The era count follows the 12-hour format, "%I:%M:%S %p".
        const std::string t12 = "\n11 25493a254d3a2553202570\n";
        // The pattern includes the time format before the count, because a bare "0" line could
        // match elsewhere in the file.
        return edit(base, t12 + "0\n", t12 + "1\n" + field + "\n");
    };
    Loaded ok = load_text(with_era(era));
    ASSERT_EQ(ok.rc, 0) << ok.loc->err;
    ASSERT_NE(ok.loc->time.eras, nullptr);
    const GlEra &e = ok.loc->time.eras[0];
    EXPECT_EQ(e.direction, 1);
    EXPECT_EQ(e.offset, 1);
    EXPECT_EQ(e.start_year, 1989);
    EXPECT_EQ(e.start_month, 1);
    EXPECT_EQ(e.start_day, 8);
    // The end "+*" stands for an era without a last day and sets this flag.
    EXPECT_EQ(e.open_end, 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(e.name), "Heisei");
    EXPECT_STREQ(reinterpret_cast<const char *>(e.name2), "H");
    EXPECT_STREQ(reinterpret_cast<const char *>(e.format), "%EC%Ey");
    // Item 66 returns the era text whole, so the parsing above must not have altered it.
    EXPECT_STREQ(reinterpret_cast<const char *>(gl_nl_langinfo(ok.loc.get(), 66)), era.c_str());

    // The cases are a wrong direction sign, an era that stops before its last two fields, a sign
    // alone, and a date with dashes instead of slashes. The missing fields give a different error
    // number from the rest.
    const struct {
        std::string era;
        int32_t err;
    } bad[] = {{"*:1:1989/01/08:+*:Heisei:H:x", GL_ERR_BADERA}, {"+:1:1989/01/08:+*:Heisei", GL_ERR_NOMEM},
               {"+", GL_ERR_BADERA}, {"+:1:1989-01-08:+*:a:b:c", GL_ERR_BADERA}};
    for (const auto &b : bad) {
        Loaded l = load_text(with_era(b.era));
        EXPECT_NE(l.rc, 0) << b.era;
        EXPECT_EQ(l.loc->err, b.err) << b.era;
    }
}

} // namespace
