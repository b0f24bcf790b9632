// Statement text scanning: the masking of secrets, collection literals, the keyword
// compare, comments and quotes, the end-of-routine test, the type-name position.
#define QVD_SRC "tests/dbclient/esql/sqscan_test"
#include "esql/sqscan.h"

#include "esql_fixture.h"

#include <string.h>

#include <string>

namespace {

using EsqlScan = EsqlTest;

// Runs the statement scanners over small tables of text and compares their results, with no
// messages exchanged. erasepassword and rightshift change their buffer in place, so they get
// writable text; this helper passes its own copy and lets the tables use literals. The other
// scanners only read and answer with a number, a pointer into the text they were given or, for
// skipcomments, a moved cursor. Because of that, several checks compare addresses or the rest of
// the text from the returned position.
std::string masked(std::string s)
{
    erasepassword(s.data());
    return s;
}

TEST_F(EsqlScan, erasepassword_masks_the_strings_of_secrets_only)
{
    // Each character between the quotes becomes an X, and a doubled quote counts as two: it''s
    // gives five. Strings in nested calls are masked too, but not those after the closing
    // parenthesis. An ordinary comment may stand between the keywords, whereas one that opens with
    // a plus sign is not skipped and ends the match. A name without a parenthesis, or inside a
    // string, starts nothing.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"select encrypt_aes('data', 'key1'), 'plain' from t",
         "select encrypt_aes('XXXX', 'XXXX'), 'plain' from t"},
        {"SET ENCRYPTION PASSWORD 'sesame' WITH HINT 'door'", "SET ENCRYPTION PASSWORD 'XXXXXX' WITH HINT 'XXXX'"},
        {"select ENCRYPT_TDES(\"it''s\") from t", "select ENCRYPT_TDES(\"XXXXX\") from t"},
        {"select decrypt_char('a''b', 'k') from t", "select decrypt_char('XXXX', 'X') from t"},
        {"select decrypt_binary(f(g('x')), '') from t", "select decrypt_binary(f(g('X')), '') from t"},
        {"set encryption -- note\n password 'pw'", "set encryption -- note\n password 'XX'"},
        {"set encryption { note } password 'pw'", "set encryption { note } password 'XX'"},
        {"set encryption {+hint} password 'pw'", "set encryption {+hint} password 'pw'"},
        {"set encryption --+hint\n password 'pw'", "set encryption --+hint\n password 'pw'"},
        {"select encrypt_aes 'x'", "select encrypt_aes 'x'"},       // no call
        {"select encrypt_aes('unclosed", "select encrypt_aes('unclosed"}, // an unclosed string
        {"select 'encrypt_aes(' from t where a = 'b'", "select 'encrypt_aes(' from t where a = 'b'"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(masked(c.in), c.out) << c.in;
}

TEST_F(EsqlScan, erasepassword_keeps_the_length_and_stops_at_the_nul)
{
    // The literal holds a second string behind an inner zero byte, so the array contains more than
    // the scanner may touch.
    char text[] = "select encrypt_aes('abc')\0'tail'";
    erasepassword(text);
    EXPECT_STREQ(text, "select encrypt_aes('XXX')");
    // The masked text is as long as the original, so its end still leads to the second string.
    EXPECT_STREQ(text + strlen(text) + 1, "'tail'");
}

TEST_F(EsqlScan, collection_literals)
{
    struct Case {
        const char *text;
        int result;
    } cases[] = {
        {"LIST {", 1},     {"set{", 1},   {"MultiSet \t {", 1}, {"settle {", 0},
        {"list x {", 0},   {"s {", 0},    {"map {", 0},         {"SET", 0},
    };
    for (const Case &c : cases) {
        // The second argument points at the last character itself, not past it. The result is 1
        // only when that is a brace with one of the collection words right before it; the last
        // case ends in a letter and fails at once.
        const char *end = c.text + strlen(c.text) - 1;
        EXPECT_EQ(collection_literal(c.text, end), c.result) << c.text;
    }
}

TEST_F(EsqlScan, keyword_compare_is_a_case_insensitive_prefix_test)
{
    struct Case {
        const char *a, *b;
        // At most n characters count, so "ending" equals "end" for 3. A text that ends earlier
        // sorts first, and two texts that end together are equal even when n is larger.
        int n, result;
    } cases[] = {
        {"Procedure x", "procedure", 9, 0}, {"ending", "end", 3, 0}, {"en", "end", 3, -1},
        {"end", "en", 3, 1},                {"abc", "abd", 3, -1},   {"abd", "ABC", 3, 1},
        {"a1", "a2", 2, -1},                {"x", "y", 0, 0},        {"", "", 5, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bycbcmpr(c.a, c.b, c.n), c.result) << c.a << " / " << c.b;
}

TEST_F(EsqlScan, comments_quotes_and_white_space)
{
    // One call passes over blanks, a line comment and a brace comment in turn, and stops at the
    // first real word.
    SqliScan cur{"  -- one\n { two }  next"};
    EXPECT_EQ(skipcomments(&cur), 0);
    EXPECT_STREQ(cur.pos, "next");
    const char *open = " { never closed";
    SqliScan bad{open};
    EXPECT_EQ(skipcomments(&bad), 1);
    // On failure the cursor is back at its start, before even the leading blank, so the caller
    // still has the whole text.
    EXPECT_EQ(bad.pos, open);
    EXPECT_STREQ(skipwhite(" \t\nx "), "x ");
    // The result is the closing quote itself, not the character after it, and the doubled quote
    // inside does not end the string.
    EXPECT_STREQ(skipquote("'a''b' rest"), "' rest");
    const char *unclosed = "'abc";
    // With no closing quote the result is the terminating zero byte, four characters on.
    EXPECT_EQ(skipquote(unclosed), unclosed + 4);
}

TEST_F(EsqlScan, chkstmt_tells_a_complete_routine)
{
    // 0 means that nothing more is needed, which includes statements that are no routine at all; 1
    // means that the text is still open. An external function is complete without an end clause,
    // but an unclosed comment or a blank after the last semicolon keeps a routine open.
    struct Case {
        const char *text;
        int result;
    } cases[] = {
        {"create procedure p() end procedure;", 0},
        {"CREATE DBA PROCEDURE p() END PROCEDURE;", 0},
        {"create procedure p() let a = 1;", 1},            // no end yet
        {"create procedure p() end procedure; ", 1},        // white space after the ';'
        {"create function f() returning int; end function;", 0},
        {"create function f() external name 'lib(f)' language c;", 0},
        {"create procedure p() { unclosed", 1},
        {"create table t (a int);", 0},                     // no routine
        {"select 1", 0},
        {"create procedure", 1},                            // the keyword reaches the length
    };
    for (const Case &c : cases)
        EXPECT_EQ(chkstmt(c.text, static_cast<int>(strlen(c.text))), c.result) << c.text;
}

TEST_F(EsqlScan, extpos_finds_the_name_after_the_parameter_list)
{
    const char *t1 = "create function f(a int) returning int with (x)";
    // The parameter list and the returning clause are passed over. The result points into the
    // given text, so everything after the word is still there.
    EXPECT_STREQ(extpos(t1, "with"), "with (x)");
    const char *t2 = "create opaque of type udt1 with x";
    EXPECT_STREQ(extpos(t2, "with"), "with x");
    // A word that does not occur gives the end of the text, an empty string and not a null
    // pointer.
    EXPECT_STREQ(extpos(t2, "zzz"), "");
    const char *t3 = "; with x";
    EXPECT_STREQ(extpos(t3, "x"), "x");
}

TEST_F(EsqlScan, rightshift_moves_an_overlapping_range)
{
    // The two extra zero bytes are the room that the shifted text moves into.
    char buf[] = "abcdef\0\0";
    // The range includes its last character, so six bytes move two places. They overlap their
    // target, so copying has to start from the back; from the front, 'a' would overwrite 'c'
    // before it was moved. The first two bytes keep their old values.
    rightshift(buf, buf + 5, 2);
    EXPECT_EQ(std::string(buf, 8), std::string("ababcdef", 8));
    char one[] = "xy";
    rightshift(one + 1, one, 1); // last before first: nothing
    EXPECT_STREQ(one, "xy");
}

} // namespace
