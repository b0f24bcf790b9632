#define QVD_SRC "tests/dbi/dbpat_test"
/*
 * MATCHES patterns in the Oracle server's forms: the forms worked out by hand for each
 * rule, the statement texts with their marks, and the Oracle form run by the Oracle
 * client stand-in's LIKE and REGEXP_LIKE against the Tessaron server's own MATCHES over
 * generated patterns and texts.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dbi/dbpat.h"
#include "match.h"
#include "oramatch.h"

namespace {

using dbpat::Form;

TEST(DbpatTest, each_rule_of_the_pattern_in_the_oracle_form)
{
    const struct {
        const char *matches;
        Form form;
        const char *oracle;
    } cases[] = {
        /* no class: LIKE, escaping only what the server lets be escaped */
        {"alpha*", Form::LIKE, "alpha%"},
        {"?eta.c", Form::LIKE, "_eta.c"},
        {"100%_x*", Form::LIKE, "100\\%\\_x%"},
        {"a\\*b\\?", Form::LIKE, "a*b?"},
        {"a\\\\b", Form::LIKE, "a\\\\b"},
        {"end\\", Form::LIKE, "end\\\\"},
        {"\\x", Form::LIKE, "x"},
        {"[ab", Form::LIKE, "[ab"}, /* no "]": a literal "[" */
        {"[]", Form::LIKE, "[]"},
        {"[^]", Form::LIKE, "[^]"},
        {"", Form::LIKE, ""},
        /* a class: REGEXP_LIKE, anchored, operators quoted */
        {"[ab]*.c", Form::REGEXP, "^[ab].*\\.c$"},
        {"[abc]?", Form::REGEXP, "^[a-c].$"},
        {"[^a-c]x", Form::REGEXP, "^[^a-c]x$"},
        {"[z-a0-9_]*", Form::REGEXP, "^[0-9_].*$"},
        {"[]]", Form::REGEXP, "^[]]$"},
        {"[\\]x]", Form::REGEXP, "^[]x]$"},
        {"[-a]", Form::REGEXP, "^[a-]$"},
        {"[\\^]", Form::REGEXP, "^\\^$"},
        {"[-^]", Form::REGEXP, "^[-^]$"},
        {"[^^]", Form::REGEXP, "^[^^]$"},
        {"[]^-]", Form::REGEXP, "^[]^-]$"},
        {"[!--]", Form::REGEXP, "^[!-,-]$"},
        {"[\\\\]", Form::REGEXP, "^[\\]$"},
        {"[A-\\]]", Form::REGEXP, "^[A-\\]\\]$"}, /* the range ends at the raw "\" */
        {"[.x]%_", Form::REGEXP, "^[.x]%_$"},
        {"[a](x)+{1}|$^", Form::REGEXP, "^[a]\\(x\\)\\+\\{1\\}\\|\\$\\^$"},
        {"[^z-a]", Form::REGEXP, "^.$"},
        /* a class whose ranges are all reversed matches nothing */
        {"x[z-a]*", Form::NONE, ""},
    };
    for (const auto &c : cases) {
        dbpat::Oracle o = dbpat::to_oracle(c.matches);
        EXPECT_EQ(o.form, c.form) << c.matches;
        EXPECT_EQ(o.text, c.oracle) << c.matches;
        EXPECT_EQ(dbpat::has_class(c.matches), c.form != Form::LIKE) << c.matches;
    }
}

TEST(DbpatTest, statement_texts_get_numbered_marks_and_the_servers_comparisons)
{
    const struct {
        const char *text;
        std::vector<dbpat::Mark> marks;
        const char *oracle;
        std::vector<std::string> values;
        std::vector<bool> nulls;
    } cases[] = {
        {" compver where subsystem matches ? and name = ? and version MATCHES ?",
         {{false, 0, "a*"}, {false, 0, "x*"}, {false, 0, "[12]"}},
         " compver where subsystem like :v1 escape '\\' and name = :v2 and regexp_like ( version , :v3 , 'cn' )",
         {"a%", "x*", "^[12]$"},
         {false, false, false}},
        {"compver c where c.name not matches ? or c.owner = 'it''s ?' or c.name not matches ?",
         {{false, 0, "[ab]*"}, {false, 0, "b_?"}},
         "compver c where not regexp_like ( c.name , :v1 , 'cn' ) or c.owner = 'it''s ?' or c.name not like :v2 "
         "escape '\\'",
         {"^[ab].*$", "b\\__"},
         {false, false}},
        /* a number is matched as its text; a pattern that matches nothing is bound NULL */
        {"compver where name matches ? and id matches ?",
         {{true, 15, ""}, {false, 0, "[z-a]"}},
         "compver where name like :v1 escape '\\' and ( id <> id and :v2 is null )",
         {"15", ""},
         {false, true}},
        {"compver where (name matches ?) or (id = ?)",
         {{false, 0, "a*"}, {true, 2, ""}},
         "compver where (name like :v1 escape '\\') or (id = :v2)",
         {"a%", ""},
         {false, false}},
        /* MATCHES against a column stays for the server to refuse; "?" in a text is no mark */
        {"compver where name matches version and owner = '?' and id = ?",
         {{true, 7, ""}},
         "compver where name matches version and owner = '?' and id = :v1",
         {""},
         {false}},
    };
    for (const auto &c : cases) {
        std::vector<dbpat::Mark> marks = c.marks;
        EXPECT_EQ(dbpat::oracle_text(c.text, marks), c.oracle) << c.text;
        ASSERT_EQ(marks.size(), c.values.size());
        for (size_t i = 0; i < marks.size(); i++) {
            if (!marks[i].is_int) {
                EXPECT_EQ(marks[i].text, c.values[i]) << c.text << " mark " << i + 1;
            }
            EXPECT_EQ(marks[i].null, c.nulls[i]) << c.text << " mark " << i + 1;
        }
    }
    std::vector<dbpat::Mark> number{{true, 15, ""}};
    dbpat::oracle_text("a = ?", number);
    EXPECT_TRUE(number[0].is_int) << "a value compared by equality stays a number";
}

/* The Oracle form as the Oracle server runs it (the stand-in's LIKE and REGEXP_LIKE);
 * false for NONE. */
bool oracle_matches(const std::string &text, const std::string &pattern)
{
    dbpat::Oracle o = dbpat::to_oracle(pattern);
    std::string errm;
    int got = o.form == Form::NONE     ? 0
              : o.form == Form::LIKE ? oramatch::like(text, o.text, "\\", true, errm)
                                     : oramatch::regexp_like(text, o.text, "cn", errm);
    EXPECT_GE(got, 0) << "pattern " << pattern << " as " << o.text << ": " << errm;
    return got == 1;
}

TEST(DbpatTest, the_oracle_forms_match_what_matches_matches)
{
    const struct {
        const char *pattern;
        std::vector<const char *> texts;
    } cases[] = {
        {"alpha*", {"alpha.c", "alpha", "xalpha", "Alpha.c"}},
        {"?eta.c", {"beta.c", "zeta.c", "eta.c", "beta.cc"}},
        {"[ab]*.c", {"alpha.c", "beta.c", "gamma.c", "a.h", "a.c"}},
        {"*100%*", {"a 100% b", "100", "1000"}},
        {"x_y", {"x_y", "xzy"}},
        {"*\\**", {"a*b", "ab"}},
        {"[%_]*", {"%x", "_y", "zz"}},
        {"c:\\\\dir\\\\*", {"c:\\dir\\f", "c:dirf"}},
        {"[^.]*", {"a.b", ".a", ""}},
        {"*[0-9]", {"v12", "v1a"}},
        {"line*", {"line\nbreak", "lin\n"}},
        {"?", {"\n", "", "ab"}},
    };
    for (const auto &c : cases)
        for (const char *t : c.texts)
            EXPECT_EQ(oracle_matches(t, c.pattern), tessaron::matches(t, c.pattern)) << c.pattern << " on " << t;

    /* Generated: short patterns and texts over the characters every rule is about. */
    std::mt19937 rng(20261217);
    const std::string pattern_chars = "ab-^]\\[*?%_.$(|", text_chars = "ab-^]\\[%_.$(|*?\n";
    auto draw = [&](const std::string &from, size_t most) {
        std::string s(rng() % (most + 1), ' ');
        for (char &ch : s)
            ch = from[rng() % from.size()];
        return s;
    };
    for (int i = 0; i < 4000; i++) {
        std::string pattern = draw(pattern_chars, 8);
        for (int j = 0; j < 6; j++) {
            std::string text = draw(text_chars, 6);
            ASSERT_EQ(oracle_matches(text, pattern), tessaron::matches(text, pattern))
                << "pattern '" << pattern << "' as '" << dbpat::to_oracle(pattern).text << "' on '" << text << "'";
        }
    }
}

} // namespace
