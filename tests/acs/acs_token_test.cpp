#define QVD_SRC "tests/acs/acs_token_test"
/*
 * The rule scanner: token codes and texts for words, quoted texts, punctuation,
 * comments and the characters that end the input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acs/acs.h"

namespace {

/* Every token of a text as "code:text", up to and including the first end token. */
std::vector<std::string> tokens(const std::string &text)
{
    std::vector<std::string> out;
    EXPECT_EQ(Acs_token_init(text.c_str()), 1);
    for (int i = 0; i < 1000; i++) {
        int code = Acs_token_get();
        out.push_back(std::to_string(code) + ":" + Acs_token_text());
        if (code == ACS_TOK_END)
            break;
    }
    Acs_token_cleanup();
    return out;
}

using V = std::vector<std::string>;

TEST(AcsToken, tokens_of_the_rule_texts)
{
    struct {
        const char *text;
        V expected;
    } cases[] = {
        {"", {"0:"}},
        {"5: dev/*: cv_create: yes;",
         {"1:5", "5:", "1:dev/*", "5:", "1:cv_create", "5:", "1:yes", "6:", "0:"}},
        {"a=b,c", {"1:a", "3:", "1:b", "7:", "1:c", "0:"}},
        /* every word character of the token set */
        {"!#$%&()*+-./<>?@^_`{|}~09azAZ", {"1:!#$%&()*+-./<>?@^_`{|}~09azAZ", "0:"}},
        /* runs of blanks, tabs, form feeds and newlines are skipped */
        {" \t\f\n x \n\n y", {"1:x", "1:y", "0:"}},
        /* quoted texts keep their quotes and backslashes; newlines may occur inside */
        {"\"a b\" 'c\"d'", {"2:\"a b\"", "2:'c\"d'", "0:"}},
        {"\"a\\\"b\" x", {"2:\"a\\\"b\"", "1:x", "0:"}},
        {"'one\ntwo'", {"2:'one\ntwo'", "0:"}},
        /* the end of input ends an unterminated text */
        {"x \"open", {"1:x", "2:\"open", "0:"}},
        /* a "#" begins a comment at the start of a line only */
        {"# all of it\nx", {"1:x", "0:"}},
        {"x # not a comment", {"1:x", "1:#", "1:not", "1:a", "1:comment", "0:"}},
        {"x\n#comment\ny", {"1:x", "1:y", "0:"}},
        {"x\n  #word", {"1:x", "1:#word", "0:"}},
        /* characters outside the token set end the input */
        {"x\ry", {"1:x", "0:"}},
        {"x [y", {"1:x", "0:"}},
        {"x ]", {"1:x", "0:"}},
        {"x \\y", {"1:x", "0:"}},
        {"x \x01", {"1:x", "0:"}},
        {"x \x7f", {"1:x", "0:"}},
        {"x \xc3\xa9", {"1:x", "0:"}},
        /* quote, backslash, quote and one more character */
        {"'\\'x' y", {"0:"}},
        {"'\\'\n' y", {"2:'\\'\n'", "1:y", "0:"}},
        {"'\\'", {"2:'\\'", "0:"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokens(c.text), c.expected) << c.text;
}

TEST(AcsToken, a_long_word_is_kept_whole_past_the_first_buffer)
{
    std::string word(5000, 'w');
    EXPECT_EQ(tokens(word + " x"), (V{"1:" + word, "1:x", "0:"}));
    std::string quoted = "\"" + std::string(3000, 'q') + "\"";
    EXPECT_EQ(tokens(quoted), (V{"2:" + quoted, "0:"}));
}

TEST(AcsToken, one_text_is_open_at_a_time)
{
    ASSERT_EQ(Acs_token_init("a"), 1);
    EXPECT_EQ(Acs_token_init("b"), 0) << "an open text is kept";
    EXPECT_EQ(Acs_token_get(), ACS_TOK_WORD);
    EXPECT_STREQ(Acs_token_text(), "a");
    char *copy = Acs_token_alloc();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "a");
    EXPECT_EQ(Acs_token_get(), ACS_TOK_END);
    EXPECT_EQ(Acs_token_get(), ACS_TOK_END) << "the end stays the end";
    Acs_token_cleanup();
    EXPECT_EQ(Acs_token_get(), ACS_TOK_END) << "no text open";
    ASSERT_EQ(Acs_token_init("b"), 1);
    EXPECT_EQ(Acs_token_get(), ACS_TOK_WORD);
    EXPECT_STREQ(Acs_token_text(), "b");
    Acs_token_cleanup();
}

} // namespace
