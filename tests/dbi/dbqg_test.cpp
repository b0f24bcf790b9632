// Drives dbqg::parse_tail over tables of query tails and compares what it leaves in a dbqg::Tail.
// For an accepted tail the normalised text and the literals are checked together, since the marks
// in the text are only useful if the literals stand in the same order. For a refused tail the
// reason is checked, along with the rule that neither text nor literals survive. Further tests
// look at how a literal's kind is decided, the offset reported for a refusal, and the cap on the
// number of values.
#define QVD_SRC "tests/dbi/dbqg_test"
/*
 * dbqg_test.cpp - the reader of query tails written by DIzidu code: what it accepts and
 * the tail it writes back with every literal bound, and what it refuses and where.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbi/dbqg.h"

namespace {

// One accepted tail: the text given, the text expected back, and the literals in the order of
// their question marks. The literals are listed without their outer quotes and with a doubled
// quote made single.
struct Accepted {
    const char *in;
    const char *out;
    std::vector<std::string> literals;
};

// The expected text is compared exactly, so spacing and spelling are part of the result: names
// come back in lower case, "==" becomes "=", "compver as t" becomes "compver t", and a list is
// written "( ?, ? )". Marks inside a quoted text, such as "--" or ";", are data and stay in the
// literal.
TEST(DbqgTest, accepted_tails_come_back_with_every_literal_a_mark)
{
    const Accepted cases[] = {
        {"compver", "compver", {}},
        {"compver where name matches 'a*'", "compver where name matches ?", {"a*"}},
        {"COMPVER WHERE Name == \"x\"", "compver where name = ?", {"x"}},
        {"compver, bind b where b.has_child = compver.id and b.has_asm = 12",
         "compver, bind b where b.has_child = compver.id and b.has_asm = ?",
         {"12"}},
        {"compver where not (cvtype = 'file' or cvtype in ('a','b')) and release is not null",
         "compver where not ( cvtype = ? or cvtype in ( ?, ? ) ) and release is not null",
         {"file", "a", "b"}},
        {"compver where id not in (1, -2) and name not matches '[a-c]?'",
         "compver where id not in ( ?, ? ) and name not matches ?",
         {"1", "-2", "[a-c]?"}},
        {"compver where name = 'it''s; -- /* not a comment'", "compver where name = ?",
         {"it's; -- /* not a comment"}},
        {"compver, compver as t where t.id = compver.has_cvtype and t.name <> 'file'",
         "compver, compver t where t.id = compver.has_cvtype and t.name <> ?",
         {"file"}},
        {"compver where 5 < id and acc_key_3 >= 2.5 and owner is null", "compver where ? < id and acc_key_3 >= ? and owner is null",
         {"5", "2.5"}},
        {"compver where modify_time > 99999999999", "compver where modify_time > ?", {"99999999999"}},
    };
    for (const Accepted &c : cases) {
        dbqg::Tail tail;
        // A refusal ends the test here, since there would be no text or literals to compare; the
        // message gives the parser's reason and offset.
        ASSERT_TRUE(dbqg::parse_tail(c.in, tail)) << c.in << ": " << tail.error << " at " << tail.at;
        EXPECT_EQ(tail.text, c.out) << c.in;
        std::vector<std::string> got;
        for (const auto &l : tail.literals)
            got.push_back(l.text);
        EXPECT_EQ(got, c.literals) << c.in;
    }
}

// A literal is an integer only if it is unquoted, whole and within the usable int range. Of the
// five values 7 alone qualifies: 2147483648 is one above the largest 32-bit int, 1.5 has a
// fraction, and '8' was quoted and so stays text.
TEST(DbqgTest, integers_in_range_are_bound_as_integers_and_the_rest_as_text)
{
    dbqg::Tail tail;
    ASSERT_TRUE(dbqg::parse_tail("compver where id in (7, -2147483648, 2147483648, 1.5, '8')", tail));
    ASSERT_EQ(tail.literals.size(), 5u);
    EXPECT_TRUE(tail.literals[0].is_int);
    EXPECT_EQ(tail.literals[0].number, 7);
    EXPECT_FALSE(tail.literals[1].is_int) << "the server's NULL integer travels as text";
    EXPECT_FALSE(tail.literals[2].is_int);
    EXPECT_FALSE(tail.literals[3].is_int);
    EXPECT_FALSE(tail.literals[4].is_int);
}

// One refused tail and the exact reason expected. The text is a std::string because the long and
// deeply nested cases are put together at run time.
struct Refused {
    std::string in;
    const char *why;
};

// Reasons are matched word for word, so changing a message in the parser means changing it here.
// Several cases differ from an accepted form by a single detail, for instance an alias on compver
// itself, which is refused, while bind may have one.
TEST(DbqgTest, texts_outside_the_grammar_are_refused_with_the_reason_and_place)
{
    const Refused cases[] = {
        {"compver where 1=1 or", "a value must be compared with a column"},
        {"compver where 1=1 or 1=1", "a value must be compared with a column"},
        {"compver where name = 'x", "a quoted text is not closed"},
        {"compver where id = 1; delete from compver", "a second statement"},
        {"compver where id = 1 -- all", "a comment or an operator outside the grammar"},
        {"compver where id = 1 /* c */", "a comment or an operator outside the grammar"},
        {"compver where id = 1 {c}", "a comment or an operator outside the grammar"},
        {"compver where nosuch = 1", "a column of no listed table"},
        {"compver where ui_info is null", "a column of no listed table"},
        {"compver where bind.has_asm = 1", "not a listed table or alias"},
        {"compver, bind where create_time = 1", "a column of more than one listed table"},
        {"compver, bind b where bind.has_asm = 1", "not a listed table or alias"},
        {"bind where has_asm = 1", "compver must be listed without an alias"},
        {"compver c where c.id = 1", "compver must be listed without an alias"},
        {"compver, compver where id = 1", "a table or alias listed twice"},
        {"sqlite_master", "not a table of the project database"},
        {"compver where id = (select id from compver)", "a value expected"},
        {"compver where name matches 'a' escape '\\'", "text after the end of the condition"},
        {"compver where name like 'a%'", "a comparison expected"},
        {"compver where id = 1 union select * from control", "text after the end of the condition"},
        {"compver where id is 1", "null expected"},
        {"compver where", "a value expected"},
        {"compver where id = 1 and", "a value expected"},
        {"compver as where id = 1", "an alias expected"},
        {"compver, bind where where id = 1", "a column expected"},
        {"compver, bind release where id = 1", "an alias may not be a word of the grammar or a table name"},
        {"compver, compver asc", "an alias may not be a word of the grammar or a table name"},
        {"compver, bind join where id = 1", "an alias may not be a word of the grammar or a table name"},
        {"compver where id = 1x", "a number runs into a name"},
        {"compver where id = 1 | 2", "a character outside the grammar"},
        {std::string(40, '(') + "compver", "a table name expected"},
        {"compver where " + std::string(40, '(') + "id = 1" + std::string(40, ')'), "nested too deeply"},
        {"compver where " + std::string(40, ' ') + [] {
             std::string s;
             // Forty "not" words without any parenthesis must hit the same limit as forty opening
             // parentheses, so a chain of negations counts as nesting too.
             for (int i = 0; i < 40; i++)
                 s += "not ";
             return s;
         }() + "id = 1",
         "nested too deeply"},
        {"compver where name = '" + std::string(100 * 1024, 'x') + "'", "text too long"},
    };
    for (const Refused &c : cases) {
        dbqg::Tail tail;
        // Only the first 80 characters are printed on failure, because one of the inputs is over
        // 100 KB long.
        EXPECT_FALSE(dbqg::parse_tail(c.in, tail)) << c.in.substr(0, 80);
        EXPECT_EQ(tail.error, c.why) << c.in.substr(0, 80);
        EXPECT_TRUE(tail.text.empty() && tail.literals.empty()) << "nothing of a refused text is kept";
    }
    dbqg::Tail tail;
    ASSERT_FALSE(dbqg::parse_tail("compver where id = 1; drop", tail));
    // Offsets count from zero: "compver where id = 1" takes up 0 to 19, so the semicolon is at 20.
    EXPECT_EQ(tail.at, 20u) << "the offset of the ';'";
}

// The list starts with one value and the loop adds DBQG_MAX_LITERALS more, which makes exactly one
// too many. The value 1 occurs twice, so repeated values must be counted separately for the
// refusal to come.
TEST(DbqgTest, more_than_the_largest_number_of_values_is_refused)
{
    std::string in = "compver where id in (1";
    for (size_t i = 1; i <= dbqg::DBQG_MAX_LITERALS; i++)
        in += ", " + std::to_string(i);
    in += ")";
    dbqg::Tail tail;
    EXPECT_FALSE(dbqg::parse_tail(in, tail));
    EXPECT_EQ(tail.error, "too many values");
}

} // namespace
