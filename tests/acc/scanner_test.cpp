// Checks a scanner that turns a text into action and text pairs, and the functions that take an
// automount directory off a path. A rule list is a flat array of pattern and action in turn,
// closed by a null pointer; it is compiled to a rule set, a scan is opened on that set, and tokens
// are pulled until null comes back. Scans belong to their rule set, so deleting the set comes last
// and also frees scans still open. The automount tests use no rule set: they compare returned
// texts and, where nothing is stripped, the returned pointer itself.
#define QVD_SRC "tests/acc/scanner_test"
/*
 * The rule-driven token scanner: longest match and rule order, ignored and skipped
 * text, refused rule lists, token texts; and the automount prefix.
 *
 * The automount prefix is read once per process; every test runs in its own process,
 * so each automount test sets AUTOMOUNT_FIX before its first call.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "acc/alx.h"
#include "fresh_process.h"

namespace {

using Tokens = std::vector<std::pair<std::string, std::string>>; /* action, text */

/* Scans the text to its end with the rules, collecting action and text of each token. */
Tokens scan_all(AlxRules *set, const char *text)
{
    Tokens out;
    AlxScan *scan = Alx_start_scan(set, text);
    EXPECT_NE(scan, nullptr);
    if (scan == nullptr)
        return out;
    // Before the first token and after the last one the text is empty, not null.
    EXPECT_STREQ(Alx_token_text(scan), "");
    while (const char *action = Alx_next_token(scan)) {
        const char *tok = Alx_token_text(scan);
        // Building a std::string from a null pointer is undefined, so a missing text is replaced
        // by a marker that shows up in the comparison.
        out.emplace_back(action, tok != nullptr ? tok : "<null>");
        // Stops after 101 tokens, so a scanner that never advances fails the test instead of
        // hanging it.
        if (out.size() > 100)
            break;
    }
    EXPECT_STREQ(Alx_token_text(scan), "");
    Alx_end_scan(scan);
    return out;
}

// One row of the table. The rules alternate pattern and action without the closing null pointer,
// which the test adds.
struct ScanCase {
    const char *what;
    std::vector<const char *> rules;
    const char *text;
    Tokens expected;
};

const ScanCase scan_cases[] = {
    {"empty rule list ends at once", {}, "abc", {}},
    {"empty text ends at once", {"[a-z]+", "ID"}, "", {}},
    {"longer match wins", {"if", "IF", "ifdef", "IFDEF"}, "ifdef if", {{"IFDEF", "ifdef"}, {"IF", "if"}}},
    {"equal length: first rule wins", {"[a-z]+", "ID", "if", "IF"}, "if", {{"ID", "if"}}},
    {"equal length: first rule wins, other order", {"if", "IF", "[a-z]+", "ID"}, "if x", {{"IF", "if"}, {"ID", "x"}}},
    {"unmatched characters are dropped", {"[0-9]+", "NUM"}, "a1b22c", {{"NUM", "1"}, {"NUM", "22"}}},
    {"ignore drops the match", {"[ ]+", "ignore", "[0-9]+", "NUM"}, "12  34", {{"NUM", "12"}, {"NUM", "34"}}},
    {"skipto drops up to the closing text, which is scanned next",
     {"/\\*", "skipto:*/", "\\*/", "END", "[a-z]+", "ID"},
     "x /* y z */w",
     {{"ID", "x"}, {"END", "*/"}, {"ID", "w"}}},
    {"skipto without the closing text drops the rest", {"#", "skipto:\n", "[a-z]+", "ID"}, "a # b c", {{"ID", "a"}}},
    {"skipto closing text right after the match", {"<", "skipto:>", ">", "GT"}, "<>", {{"GT", ">"}}},
    {"empty matches count as no match", {"a*", "AS", "b", "B"}, "baab", {{"B", "b"}, {"AS", "aa"}, {"B", "b"}}},
    {"an alternative only matches at the scanning position",
     {"x|y", "XY", "a", "A"},
     "ay",
     {{"A", "a"}, {"XY", "y"}}},
    {"a token at the very end", {"[a-z]+", "ID", " ", "ignore"}, " ab", {{"ID", "ab"}}},
};

TEST(Scanner, the_token_scanner_passes_the_table_of_cases)
{
    for (const ScanCase &c : scan_cases) {
        SCOPED_TRACE(c.what);
        // The table is constant, so the closing null pointer goes onto a copy. An empty rule list
        // becomes a lone null pointer and still compiles.
        std::vector<const char *> list = c.rules;
        list.push_back(nullptr);
        AlxRules *set = Alx_comp_rules(list.data());
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(scan_all(set, c.text), c.expected);
        Alx_del_rules(set);
    }
}

TEST(Scanner, refuses_odd_lists_bad_and_overlong_patterns)
{
    // One character less than ALX_MAXPATTERN is the longest pattern accepted. Both strings must
    // outlive the table below, which holds pointers into them.
    const std::string longest(ALX_MAXPATTERN - 1, 'a');
    const std::string too_long(ALX_MAXPATTERN, 'a');
    // One bad pattern refuses the whole list, even when the pairs before it are good.
    struct {
        const char *what;
        std::vector<const char *> rules;
        bool compiles;
    } cases[] = {
        {"odd number of texts", {"a", "A", "b"}, false},
        {"single text", {"a"}, false},
        {"pattern does not compile", {"a", "A", "(b", "B"}, false},
        {"longest pattern accepted", {longest.c_str(), "L"}, true},
        {"pattern of the refused width", {too_long.c_str(), "L"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const char *> list = c.rules;
        list.push_back(nullptr);
        AlxRules *set = Alx_comp_rules(list.data());
        EXPECT_EQ(set != nullptr, c.compiles);
        // In the refused rows the set is null, so this also checks that deleting null does no
        // harm.
        Alx_del_rules(set);
    }
}

TEST(Scanner, token_text_grows_past_the_initial_buffer)
{
    const char *rules[] = {"a+", "AS", " ", "ignore", nullptr};
    AlxRules *set = Alx_comp_rules(rules);
    ASSERT_NE(set, nullptr);
    const std::string run(3000, 'a');
    // The run must come back whole as one token, and scan_all() then checks that the text is empty
    // again at the end. The three blanks are matched one at a time and ignored.
    EXPECT_EQ(scan_all(set, (run + "   ").c_str()), (Tokens{{"AS", run}}));
    Alx_del_rules(set);
}

TEST(Scanner, deleting_the_rules_frees_scans_left_open)
{
    const char *rules[] = {"[a-z]+", "ID", nullptr};
    AlxRules *set = Alx_comp_rules(rules);
    ASSERT_NE(set, nullptr);
    AlxScan *first = Alx_start_scan(set, "abc def");
    AlxScan *second = Alx_start_scan(set, "ghi");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both scans advance before either text is read, so the first text survives only if each scan
    // keeps its own. The first scan is left with "def" unread.
    EXPECT_STREQ(Alx_next_token(first), "ID");
    EXPECT_STREQ(Alx_next_token(second), "ID");
    EXPECT_STREQ(Alx_token_text(second), "ghi");
    EXPECT_STREQ(Alx_token_text(first), "abc");
    /* Leak detection fails the test if the scans outlived their rule set. */
    Alx_del_rules(set);
}

TEST(AutomountPrefix, prefix_form_of_a_text)
{
    QVD_FRESH_PROCESS(); /* what the process reads once */
    // The limit counts the text without the slash that is added, so the longest result has
    // AUTOMNT_MAXPREFIX + 1 characters. One character more in the text gives an empty prefix, not
    // a shortened one.
    const std::string longest(AUTOMNT_MAXPREFIX, 'p');
    const std::string too_long(AUTOMNT_MAXPREFIX + 1, 'p');
    // A slash is added only where the text does not end in one, so "/" stays as it is. Null and
    // empty texts both give an empty prefix.
    struct {
        const char *text;
        std::string expected;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"/", "/"},
        {"/tmp_mnt", "/tmp_mnt/"},
        {"/tmp_mnt/", "/tmp_mnt/"},
        {longest.c_str(), longest + "/"},
        {too_long.c_str(), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        EXPECT_EQ(fix_auto_prefix(c.text), c.expected);
    }
}

TEST(AutomountPrefix, strips_the_mount_directory_and_keeps_its_slash)
{
    QVD_FRESH_PROCESS(); /* what the process reads once */
    ASSERT_EQ(setenv("AUTOMOUNT_FIX", "/tmp_mnt", 1), 0);
    // The prefix in use is "/tmp_mnt/", and its last slash stays as the start of the result.
    // "/tmp_mnt" lacks that slash and "/tmp_mntx/a" has an x in its place, so both come back
    // whole.
    struct {
        const char *path;
        const char *expected;
    } cases[] = {
        {"/tmp_mnt/home/u", "/home/u"},
        {"/tmp_mnt/", "/"},
        {"/tmp_mnt", "/tmp_mnt"},
        {"/tmp_mntx/a", "/tmp_mntx/a"},
        {"/home/u", "/home/u"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(Automnt_strip_prefix(c.path), c.expected);
    }
    const char *unchanged = "/home/u";
    // Compares addresses, not characters: a path that does not match is handed back itself,
    // without a copy.
    EXPECT_EQ(Automnt_strip_prefix(unchanged), unchanged);

    /* The prefix is read once: a later change is not seen. */
    ASSERT_EQ(setenv("AUTOMOUNT_FIX", "/home", 1), 0);
    // With the new value "/home" this would come back as "/u".
    EXPECT_STREQ(Automnt_strip_prefix("/home/u"), "/home/u");
    EXPECT_STREQ(Automnt_strip_prefix("/tmp_mnt/x"), "/x");
}

TEST(AutomountPrefix, no_variable_means_no_prefix)
{
    QVD_FRESH_PROCESS(); /* what the process reads once */
    // Clears a value that the test run may have inherited from its environment.
    ASSERT_EQ(unsetenv("AUTOMOUNT_FIX"), 0);
    const char *path = "/tmp_mnt/home/u";
    EXPECT_EQ(Automnt_strip_prefix(path), path);
}

TEST(AutomountPrefix, empty_variable_means_no_prefix)
{
    QVD_FRESH_PROCESS(); /* what the process reads once */
    // getenv() answers an empty text here, not null as for an unset variable, and both have to end
    // in no prefix.
    ASSERT_EQ(setenv("AUTOMOUNT_FIX", "", 1), 0);
    const char *path = "/x/y";
    EXPECT_EQ(Automnt_strip_prefix(path), path);
}

} // namespace
