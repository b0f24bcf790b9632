// Drives the string search and pattern calls with tables of inputs and compares the returned
// cells, texts and positions with literal expectations. A test builds its subject with body in
// ctx, passes a result cell to the call, and reads the answer back through string_of, elements or
// the integer in the cell. SetUp pushes a handler that appends to the shared vector printed, so
// tests that count messages empty it before each call. The failure tests hand over a marker-filled
// cell and take the block count just before the call, then check that cell, count, source text and
// child contexts are as they were.
#define QVD_SRC "tests/acc/dstr_pat_test"
/*
 * Searches and pattern operations on strings: match, extract, replace with the
 * replacement escapes, parse, split, index and regindex, their errors, and that a
 * failure leaves nothing allocated.
 *
 * Pattern compilation errors are printed at once through the severity-4 handler; the
 * fixture records those texts and a test compares them with message 4100 of the
 * catalogue filled with the expected argument.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dval.h"
#include "acc_fixture.h"
#include "emi/emi.h"
#include "emi/hndl.h"
#include "util/mtx.h"
#include "util/regexp.h"

namespace {

// Lives at namespace scope because the handler is a plain function with no argument through which
// it could reach the fixture. SetUp empties it, so texts from one test don't count in the next.
std::vector<std::string> printed; /* texts given to the severity-4 handler */

// Stores a copy of the text as a std::string, so the entry stays valid whatever happens to the
// caller's buffer afterwards.
int record_message(EMI_SEV, int, const char *text)
{
    printed.push_back(text);
    return 0;
}

// Fetches the expected wording from the catalogue at run time, so a test fixes the number and the
// argument but not the sentence around them. The fetched text is copied before it is freed. If the
// lookup leaves the pointer null, the substitute text makes the comparison fail instead of
// building a std::string from null.
std::string msg4100(const std::string &arg)
{
    char *text = nullptr;
    EMI_GET(&text, 0, 4100, arg);
    std::string s = text != nullptr ? text : "<no text>";
    free(text);
    return s;
}

using Strings = std::vector<std::string>;

class DstrPatTest : public acc_test::AccTest {
  protected:
    void SetUp() override
    {
        // The base fixture comes up before the handler is pushed and goes down after it is popped,
        // so the two nest. A step added here needs its counterpart at the mirrored place in
        // TearDown.
        AccTest::SetUp();
        printed.clear();
        Hndl_push(EMI_MESSAGE, 0, 0, record_message, nullptr, nullptr);
    }
    void TearDown() override
    {
        // Balances the push in SetUp; without it the recorder would still be installed when the
        // next test starts.
        Hndl_pop(EMI_MESSAGE);
        AccTest::TearDown();
    }

    // A length of 0 makes Dstr_create measure the text up to its NUL.
    Dstr *body(const char *text) { return Dstr_create(ctx, text, 0); }
    // Passes the byte count, so NULs inside the text are kept. An empty string passes 0 and is
    // then measured, which still gives an empty body because data() ends in a NUL.
    Dstr *body(const std::string &bytes)
    {
        return Dstr_create(ctx, bytes.data(), static_cast<int32_t>(bytes.size()));
    }

    /* The elements of a string array cell, checking each is an initialised string held
     * in the array's element context. */
    static Strings elements(const Dval &cell)
    {
        Strings out;
        // Uses EXPECT rather than ASSERT throughout, because a googletest ASSERT returns without a
        // value and so can't stand in a function that returns one. That is also why a null element
        // is followed by an explicit break.
        EXPECT_EQ(Dval_get_basetype(&cell), BT_ARRAY);
        EXPECT_EQ(Dary_basetype(&cell), BT_STRING);
        int32_t n = Dary_size(&cell);
        for (int32_t i = 0; i < n; i++) {
            Dval *e = Dary_index(const_cast<Dval *>(&cell), i, 0);
            EXPECT_NE(e, nullptr);
            if (e == nullptr)
                break;
            EXPECT_EQ(Dval_get_dvflags(e), DVF_INIT | DVF_ABSP);
            EXPECT_EQ(Dval_get_utlval(e), Dary_elmtmtxid(&cell));
            auto *b = static_cast<Dstr *>(Dval_get_ptr(e));
            // Copies by stored length and not up to the first NUL, which the split of a text with
            // an embedded NUL relies on.
            out.emplace_back(Dstr_getstr(b), static_cast<size_t>(Dstr_length(b)));
        }
        return out;
    }

    // Assumes that the cell points at a string body and doesn't check it. Where the type or flags
    // are in question, call expect_string_cell first.
    static std::string string_of(const Dval &cell)
    {
        auto *b = static_cast<Dstr *>(Dval_get_ptr(&cell));
        return std::string(Dstr_getstr(b), static_cast<size_t>(Dstr_length(b)));
    }

    // A string result must say BT_STRING outright, without the generic mark, be initialised with
    // an absolute pointer, and carry in its utility value the context that owns its body.
    static void expect_string_cell(const Dval &cell, MTXID owner)
    {
        EXPECT_EQ(Dval_get_basetype(&cell), BT_STRING);
        EXPECT_FALSE(Dval_is_generic(&cell));
        EXPECT_EQ(Dval_get_dvflags(&cell), DVF_INIT | DVF_ABSP);
        EXPECT_EQ(Dval_get_utlval(&cell), owner);
    }

    // The result cell starts out as an uninitialised void, so the string type seen afterwards was
    // set by the call. A refusal comes back as the text "<failed>", which is in none of the
    // expected columns and therefore shows up as an ordinary mismatch.
    std::string replace(const char *src, const char *pat, const char *repl, int all)
    {
        Dval r = uninit(BT_VOID);
        if (!Dstr_replace(ctx, body(src), pat, repl, all, &r))
            return "<failed>";
        expect_string_cell(r, ctx);
        return string_of(r);
    }
};

/* A cell whose every byte is a marker, to see that a failing operation leaves it alone. */
Dval untouched()
{
    Dval c;
    // Fills the whole object, not just its named fields, because same_bytes compares all
    // sizeof(Dval) bytes.
    memset(&c, 0x5a, sizeof c);
    return c;
}

// A bytewise comparison notices a change to a flag or count that a comparison of values could
// miss. It is meant for cells from untouched, whose bytes are known throughout.
bool same_bytes(const Dval &a, const Dval &b) { return memcmp(&a, &b, sizeof a) == 0; }

// The search isn't tied to the start of the text: "b" is found inside "abc", while "^b" is not.
// Likewise "\.txt$" fails on "notes.txt.bak" because the match would have to end the text. An
// empty pattern matches even an empty text.
TEST_F(DstrPatTest, match_answers_whether_the_pattern_matches_anywhere)
{
    struct Case {
        const char *text, *pattern;
        int expected;
    } cases[] = {
        {"notes.txt", "\\.txt$", 1}, {"notes.txt.bak", "\\.txt$", 0}, {"abc", "^b", 0},
        {"abc", "b", 1},             {"", "", 1},                     {"colour", "colou?r", 1},
        {"xacd", "a(b|c)d", 1},      {"abd", "a[^b]d", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Dstr_match(ctx, c.text, c.pattern), c.expected) << c.text << " ~ " << c.pattern;
    EXPECT_EQ(Mtx_block_count(ctx), 0); /* the compiled pattern was freed */
}

// With all set to 0 just the first match changes, so "foo" becomes "f0o". Patterns that can match
// nothing are the delicate rows: "a*" on "aaa" takes the whole text and adds no second X at its
// end, and "x*" on "abc" inserts one dash at position 0 and then copies the rest, instead of
// inserting at each position.
TEST_F(DstrPatTest, replace_substitutes_the_first_or_every_match)
{
    struct Case {
        const char *src, *pat, *repl;
        int all;
        const char *expected;
    } cases[] = {
        {"foo", "o", "0", 1, "f00"},
        {"foo", "o", "0", 0, "f0o"},
        {"foo", "x", "0", 1, "foo"},
        {"", "o", "0", 1, ""},
        {"a-b-c", "-", "", 1, "abc"},
        {"a-b-c", "-", "--", 1, "a--b--c"},
        {"hello world", "o+", "[&]", 1, "hell[&] w[&]rld"}, /* no backslash: taken literally */
        {"aaa", "a*", "X", 1, "X"},                         /* an empty-capable pattern ends */
        {"abc", "x*", "-", 1, "-abc"},                      /* empty match at the scan position */
        {"abc", "$", "!", 1, "abc!"},
        {"abab", "ab", "x", 1, "xx"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(replace(c.src, c.pat, c.repl, c.all), c.expected) << c.src << " / " << c.pat << " / " << c.repl;
}

TEST_F(DstrPatTest, replacement_escapes_expand_groups_matches_and_case_changes)
{
    struct Case {
        const char *pat, *repl;
        const char *expected; /* on "xaby" */
    } cases[] = {
        {"(a)(b)", "\\2\\1", "xbay"},
        {"(a)(b)", "\\u\\1", "xAy"},
        {"(a)(b)", "\\U\\1\\2\\E-", "xAB-y"},
        {"(a)(b)", "\\9", "xy"},          /* beyond the pattern's groups: nothing */
        {"(a)(b)", "<\\0>", "x<ab>y"},
        {"(a)(b)", "<\\&>", "x<ab>y"},
        {"(a)(b)", "\\U\\&", "xABy"},
        {"(a)(b)", "\\U\\l\\&", "xaBy"},    /* pending lower on the first, upper on the rest */
        {"(a)(b)", "\\U\\L\\&", "xaby"},    /* both running changes on: lower wins */
        {"(a)(b)", "\\u\\l\\&", "xaby"},    /* both pending changes: lower wins */
        {"(a)(b)", "\\Uq\\eq", "xQqy"},
        {"(a)(b)", "\\U\\uq\\Eq", "xQqy"},
        {"(a)(b)", "\\u\\E\\&", "xaby"},    /* \E also drops a pending \u */
        {"(a)(b)", "\\u-\\1", "x-ay"},      /* a non-empty piece uses up the pending \u */
        {"(a)(b)", "\\\\1", "x\\1y"},       /* two backslashes: one backslash */
        {"(a)(b)", "\\U\\\\q", "x\\Qy"},
        {"(a)(b)", "z\\", "xz\\y"},         /* a backslash at the end */
        {"(a)(b)", "\\q\\U\\x", "x\\q\\Xy"}, /* any other character: both, through the filter */
        {"(a)|(b)", "[\\1\\2]", "x[a]by"},  /* a group that took no text gives nothing */
        {"a(x*)b", "[\\1]", "x[]y"},        /* an empty group gives nothing */
    };
    for (const Case &c : cases)
        EXPECT_EQ(replace("xaby", c.pat, c.repl, 0), c.expected) << c.pat << " / " << c.repl;
    EXPECT_EQ(replace("one two", "([a-z])([a-z]*)", "\\u\\1\\2", 1), "One Two");
    EXPECT_EQ(replace("One Two", "[A-Za-z]+", "\\L\\u&\\&", 1), "&one &two");
}

// Column uf raises and lf lowers the first character; ua raises and la lowers the whole text. When
// both directions apply, lower wins, and a first-character change overrides a running one: lf with
// ua turns "hello" into "hELLO". A count of 0 takes the whole text, and 3 takes "hel".
TEST_F(DstrPatTest, case_filter_appends_through_pending_and_running_changes)
{
    struct Case {
        const char *text;
        int32_t n;
        int uf, lf, ua, la;
        const char *expected;
    } cases[] = {
        {"hello", 0, 0, 0, 0, 0, "hello"}, {"hello", 0, 1, 0, 0, 0, "Hello"}, {"HELLO", 0, 0, 1, 0, 0, "hELLO"},
        {"hello", 0, 0, 0, 1, 0, "HELLO"}, {"HeLLo", 0, 0, 0, 0, 1, "hello"}, {"hello", 0, 0, 1, 1, 0, "hELLO"},
        {"hello", 3, 1, 0, 0, 1, "Hel"},  {"1a-b", 0, 0, 0, 1, 0, "1A-B"},   {"hello", 0, 1, 1, 1, 1, "hello"},
    };
    for (const Case &c : cases) {
        // The body already holds a character, which shows that the first-character change applies
        // to the first one appended and not to the first of the body.
        Dstr *b = body(">");
        // The returned pointer replaces b, since growing a string can move its body.
        b = dstr_append(ctx, b, c.text, c.n, c.uf, c.lf, c.ua, c.la);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::string(Dstr_getstr(b)), std::string(">") + c.expected) << c.text;
    }
}

// A pattern without groups adds the whole match; one with groups adds an element for each group,
// in order, so two matches of a two-group pattern give four elements. In "abab" with "(a)b" the
// first group ends at 1, the scan goes on there and finds the second match at 2. Finding nothing
// is a success with an empty array.
TEST_F(DstrPatTest, parse_collects_matches_or_their_groups)
{
    struct Case {
        const char *src, *pat;
        int all;
        Strings expected;
    } cases[] = {
        {"a1b22c333", "[0-9]+", 1, {"1", "22", "333"}},
        {"a1b22c333", "[0-9]+", 0, {"1"}},
        {"abc", "[0-9]+", 1, {}},
        {"k1=v1;k2=v2", "([a-z0-9]+)=([a-z0-9]+)", 1, {"k1", "v1", "k2", "v2"}},
        {"k1=v1;k2=v2", "([a-z0-9]+)=([a-z0-9]+)", 0, {"k1", "v1"}},
        {"ab", "(a)|(b)", 1, {"a", "", "", "b"}}, /* a group that took no text: empty element */
        {"aab", "a*", 1, {"aa", ""}},             /* the empty match at the scan position ends */
        {"abc", "x*", 1, {""}},
        {"ab", "$", 1, {""}},                     /* an empty match is found once */
        {"abab", "(a)b", 1, {"a", "a"}},          /* resumes after the group's text */
        {"bb", "(a*)b", 1, {"", ""}},             /* an empty last group does not stall the scan */
        {"xy", "(x)(z)?", 1, {"x", ""}},          /* last group unused: resumes after the match */
    };
    for (const Case &c : cases) {
        Dval r = uninit(BT_VOID);
        ASSERT_EQ(Dstr_parse(ctx, body(c.src), c.pat, c.all, &r), 1) << c.src << " / " << c.pat;
        EXPECT_EQ(Dval_get_dvflags(&r), DVF_INIT | DVF_ABSP);
        EXPECT_EQ(Dval_get_utlval(&r), ctx);
        EXPECT_EQ(elements(r), c.expected) << c.src << " / " << c.pat;
        Dary_free(&r);
    }
}

// The text between matches is kept even when empty, so n matches normally give n + 1 pieces:
// "a,b,,c" has three commas and four pieces, and "a," ends in an empty one. The text of a match
// belongs to no piece, which is how " *, *" also removes the blanks around its comma.
TEST_F(DstrPatTest, split_yields_the_pieces_between_matches)
{
    struct Case {
        const char *src, *pat;
        Strings expected;
    } cases[] = {
        {"a,b,,c", ",", {"a", "b", "", "c"}},
        {"", ",", {""}},
        {"abc", ",", {"abc"}},
        {"a,", ",", {"a", ""}},
        {",a", ",", {"", "a"}},
        {"a, b ,c", " *, *", {"a", "b", "c"}},
        {"abc", "x*", {"abc"}}, /* an empty match at the start: the whole text */
        {"ab", "$", {"ab", ""}},
    };
    for (const Case &c : cases) {
        Dval r = uninit(BT_VOID);
        ASSERT_EQ(Dstr_split(ctx, body(c.src), c.pat, &r), 1) << c.src;
        EXPECT_EQ(elements(r), c.expected) << c.src << " / " << c.pat;
        Dary_free(&r);
    }
}

// Eight letters separated by seven blanks make eight strings, and the element context holds
// exactly eight blocks: one body for each string, with the array's own storage elsewhere.
TEST_F(DstrPatTest, arrays_keep_their_elements_in_an_element_context_below_ctx)
{
    Dval r = uninit(BT_VOID);
    ASSERT_EQ(Dstr_split(ctx, body("a b c d e f g h"), " ", &r), 1);
    EXPECT_EQ(Dary_size(&r), 8);
    MTXID emtx = Dary_elmtmtxid(&r);
    ASSERT_NE(emtx, MTXID_BAD);
    EXPECT_EQ(Mtx_parent(emtx), ctx);
    EXPECT_EQ(Mtx_block_count(emtx), 8);
}

// No match still answers 1, with an empty part. A cut takes out just the returned text, not the
// whole match: from "key=value;" the last group "value" goes and "key=;" stays.
TEST_F(DstrPatTest, extract_returns_the_match_or_last_group_and_can_cut_it_out)
{
    struct Case {
        const char *src, *pat;
        int cut;
        const char *part, *left;
    } cases[] = {
        {"ab12cd", "[0-9]+", 1, "12", "abcd"},
        {"ab12cd", "[0-9]+", 0, "12", "ab12cd"},
        {"abcd", "[0-9]+", 1, "", "abcd"},
        {"key=value;", "([a-z]+)=([a-z]+)", 1, "value", "key=;"},
        {"key=value", "([a-z]+)=([0-9]*)", 1, "", "key=value"}, /* empty part: nothing cut */
        {"b", "(a)|(b)", 0, "b", "b"},
        {"a", "(a)|(b)", 1, "", "a"},                            /* the last group took no text */
        {"12", "[0-9]+", 1, "12", ""},
    };
    for (const Case &c : cases) {
        // The pointer is kept because the cut happens inside this same body. Text and length are
        // both checked afterwards, since the length is stored and has to be brought down along
        // with the text.
        Dstr *src = body(c.src);
        Dval r = uninit(BT_VOID);
        ASSERT_EQ(Dstr_extract(ctx, src, c.pat, c.cut, &r), 1) << c.src;
        expect_string_cell(r, ctx);
        EXPECT_EQ(string_of(r), c.part) << c.src << " / " << c.pat;
        EXPECT_STREQ(Dstr_getstr(src), c.left);
        EXPECT_EQ(Dstr_length(src), static_cast<int32_t>(strlen(c.left)));
    }
}

// Positions count from 0 and -1 means not found. Matches may overlap when the last one is asked
// for: "aa" in "aaaa" is at 2. An empty search text is never found by index, but a pattern that
// can match nothing is found by regindex, last at 3 in "abc", just past the final character. "^a"
// still means the start of the whole text when searching for the last match.
TEST_F(DstrPatTest, index_and_regindex_find_the_first_or_last_position)
{
    struct Case {
        const char *src, *what;
        bool regexp;
        int last;
        int32_t expected;
    } cases[] = {
        {"abcab", "ab", false, 0, 0}, {"abcab", "ab", false, 1, 3}, {"abcab", "x", false, 0, -1},
        {"abcab", "x", false, 1, -1}, {"aaaa", "aa", false, 1, 2},  {"abc", "", false, 0, -1},
        {"", "a", false, 1, -1},      {"a1b22", "[0-9]+", true, 0, 1}, {"a1b22", "[0-9]+", true, 1, 4},
        {"abc", "z", true, 1, -1},    {"abc", "x*", true, 0, 0},    {"abc", "x*", true, 1, 3},
        {"abc", "^a", true, 1, 0},    {"", "x*", true, 1, 0},
    };
    for (const Case &c : cases) {
        Dval r = uninit(BT_VOID);
        int rc = c.regexp ? Dstr_regindex(ctx, body(c.src), c.what, &r, c.last)
                          : Dstr_index(ctx, body(c.src), c.what, &r, c.last);
        ASSERT_EQ(rc, 1) << c.src << " / " << c.what;
        EXPECT_EQ(Dval_get_basetype(&r), BT_INTEGER);
        EXPECT_EQ(Dval_get_dvflags(&r), DVF_INIT);
        // An integer owns no memory, so its cell names no context.
        EXPECT_EQ(Dval_get_utlval(&r), MTXID_BAD);
        EXPECT_EQ(Dval_get_ival(&r), c.expected) << c.src << " / " << c.what << " last " << c.last;
    }
}

// The answer is an offset from the start of the text, or -1. One compiled program serves both
// searches; it is a block in ctx and the caller frees it.
TEST_F(DstrPatTest, regexp_search_gives_the_start_of_the_first_match)
{
    Regexp *prog = Regexp_compile(ctx, "b+");
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(dstr_regexp_search("aabbb", 0, prog), 2);
    EXPECT_EQ(dstr_regexp_search("aaa", 0, prog), -1);
    Mtx_free(ctx, prog);
}

/* Every pattern operation on one bad pattern. */
struct PatternOp {
    // Gives calls with different parameter lists one shape, so that one loop can put them all
    // through the same checks.
    const char *name;
    std::function<int(MTXID, Dstr *, const char *, Dval *)> run;
};

// The fixed arguments choose the paths with most to undo: extract cuts, replace and parse take all
// matches, regindex looks for the last. The match entry has no result cell and ignores the one it
// gets, so for it the check on that cell is bound to pass.
std::vector<PatternOp> pattern_ops()
{
    return {
        {"match", [](MTXID c, Dstr *s, const char *p, Dval *) { return Dstr_match(c, Dstr_getstr(s), p); }},
        {"extract", [](MTXID c, Dstr *s, const char *p, Dval *r) { return Dstr_extract(c, s, p, 1, r); }},
        {"replace", [](MTXID c, Dstr *s, const char *p, Dval *r) { return Dstr_replace(c, s, p, "\\1", 1, r); }},
        {"parse", [](MTXID c, Dstr *s, const char *p, Dval *r) { return Dstr_parse(c, s, p, 1, r); }},
        {"split", [](MTXID c, Dstr *s, const char *p, Dval *r) { return Dstr_split(c, s, p, r); }},
        {"regindex", [](MTXID c, Dstr *s, const char *p, Dval *r) { return Dstr_regindex(c, s, p, r, 1); }},
    };
}

TEST_F(DstrPatTest, a_pattern_that_does_not_compile_fails_with_4100_and_leaves_the_result)
{
    struct Case {
        const char *pattern, *error;
    } cases[] = {
        {"(ab", "unmatched ()"}, {"a**", "nested *?+"}, {"[c-a]", "invalid [] range"}, {"ab\\", "trailing \\"},
    };
    for (const PatternOp &op : pattern_ops())
        for (const Case &c : cases) {
            // Emptied on each round so that a size of 1 means this call reported once, neither
            // silently failing nor reporting twice.
            printed.clear();
            Dstr *src = body("ab12");
            // Counted after the source is made, so any difference comes from the operation alone.
            int before = Mtx_block_count(ctx);
            Dval r = untouched();
            EXPECT_EQ(op.run(ctx, src, c.pattern, &r), 0) << op.name << " " << c.pattern;
            EXPECT_TRUE(same_bytes(r, untouched())) << op.name;
            EXPECT_STREQ(Dstr_getstr(src), "ab12");
            EXPECT_EQ(Mtx_block_count(ctx), before) << op.name;
            // Parse and split put their elements in a child of ctx; finding no child shows that
            // none was left open on the way out.
            EXPECT_EQ(Mtx_first_child(ctx), MTXID_BAD) << op.name;
            ASSERT_EQ(printed.size(), 1u) << op.name;
            // The argument is the pattern, a colon and the reason, for example "(ab: unmatched
            // ()".
            EXPECT_EQ(printed[0], msg4100(std::string(c.pattern) + ": " + c.error));
        }
    printed.clear();
    Dval r = untouched();
    EXPECT_EQ(Dstr_split(ctx, body("ab"), nullptr, &r), 0);
    ASSERT_EQ(printed.size(), 1u);
    // A null pattern is refused like a bad one, and its place before the colon is left empty.
    EXPECT_EQ(printed[0], msg4100(": NULL argument"));
}

TEST_F(DstrPatTest, allocation_failure_at_any_point_leaves_nothing_allocated)
{
    /* Texts long enough that results grow several times. */
    std::string src;
    // Gives "key0=val0;key1=val1;" and so on: ten records of 10 characters and thirty of 12, 460
    // in all.
    for (int i = 0; i < 40; i++)
        src += "key" + std::to_string(i) + "=val" + std::to_string(i) + ";";
    struct Op {
        const char *name;
        std::function<int(Dstr *, Dval *)> run;
    } ops[] = {
        {"replace", [&](Dstr *s, Dval *r) { return Dstr_replace(ctx, s, "([a-z]+)([0-9]+)", "\\U\\1\\E<\\2>", 1, r); }},
        {"replace literal", [&](Dstr *s, Dval *r) { return Dstr_replace(ctx, s, "=", "::==::", 1, r); }},
        {"parse", [&](Dstr *s, Dval *r) { return Dstr_parse(ctx, s, "([a-z0-9]+)=([a-z0-9]+)", 1, r); }},
        {"split", [&](Dstr *s, Dval *r) { return Dstr_split(ctx, s, ";", r); }},
        {"extract", [&](Dstr *s, Dval *r) { return Dstr_extract(ctx, s, "val3[0-9]", 1, r); }},
        {"regindex", [&](Dstr *s, Dval *r) { return Dstr_regindex(ctx, s, "key", r, 1); }},
    };
    for (const Op &op : ops) {
        bool succeeded = false;
        // The allocation made to fail moves one further each round until the operation gets
        // through, so every failure point before that is visited. The bound of 400 ends the loop
        // for an operation that never succeeds.
        for (int nth = 1; nth < 400 && !succeeded; nth++) {
            Dstr *s = body(src);
            int before = Mtx_block_count(ctx);
            Dval r = untouched();
            // Armed after the source is built and disarmed right after the call, so the count
            // covers just the operation's own allocations and none made by the checks.
            acc_test::FailingAlloc::arm(nth);
            int rc = op.run(s, &r);
            acc_test::FailingAlloc::disarm();
            // Both the recorded texts and the error stack are emptied here, whatever the outcome,
            // so nothing piles up over the rounds.
            printed.clear();
            estk_clear(0);
            if (rc == 1) {
                succeeded = true;
                EXPECT_GT(nth, 1) << op.name; /* it did allocate */
                // Parse and split return arrays, which are freed here; string results stay in ctx
                // until it is cleared.
                if (Dval_get_basetype(&r) == BT_ARRAY)
                    Dary_free(&r);
                continue;
            }
            EXPECT_TRUE(same_bytes(r, untouched())) << op.name << " failing call " << nth;
            // For extract this also shows that a failing call doesn't leave the source already
            // cut.
            EXPECT_EQ(std::string(Dstr_getstr(s), static_cast<size_t>(Dstr_length(s))), src) << op.name;
            EXPECT_EQ(Mtx_block_count(ctx), before) << op.name << " failing call " << nth;
            EXPECT_EQ(Mtx_first_child(ctx), MTXID_BAD) << op.name << " failing call " << nth;
        }
        EXPECT_TRUE(succeeded) << op.name;
        // The source strings of earlier rounds pile up in ctx, which is why the block count is
        // taken anew each round. They are dropped together before the next operation.
        Mtx_clear(ctx);
    }
}

TEST_F(DstrPatTest, text_after_an_embedded_nul_is_kept_and_never_searched)
{
    // The explicit size is needed: built from the literal alone, the string would end after "a-b".
    const std::string src("a-b\0c-d", 7);
    Dval r = uninit(BT_VOID);
    ASSERT_EQ(Dstr_replace(ctx, body(src), "-", "+", 1, &r), 1);
    EXPECT_EQ(string_of(r), std::string("a+b\0c-d", 7));

    // The pattern sees just the first dash, and the last piece runs to the end of the body: five
    // bytes, with the NUL and the second dash inside.
    ASSERT_EQ(Dstr_split(ctx, body(src), "-", &r), 1);
    EXPECT_EQ(elements(r), (Strings{"a", std::string("b\0c-d", 5)}));
    Dary_free(&r);

    ASSERT_EQ(Dstr_index(ctx, body(src), "-", &r, 1), 1);
    EXPECT_EQ(Dval_get_ival(&r), 5); /* the byte search covers the whole body */
    // The pattern search stops at the NUL, so the last dash it can see is at 1 and not at 5.
    ASSERT_EQ(Dstr_regindex(ctx, body(src), "-", &r, 1), 1);
    EXPECT_EQ(Dval_get_ival(&r), 1);

    // Cutting "b" at offset 2 has to close the gap with the four bytes behind it, NUL included.
    // Moving only the text up to the NUL would lose "c-d".
    Dstr *cut = body(src);
    ASSERT_EQ(Dstr_extract(ctx, cut, "b", 1, &r), 1);
    EXPECT_EQ(std::string(Dstr_getstr(cut), static_cast<size_t>(Dstr_length(cut))), std::string("a-\0c-d", 6));
}

// Each of the 20000 characters doubles to give 40000; splitting at each leaves 20001 empty pieces;
// and the last "aa" starts two before the end, at 19998.
TEST_F(DstrPatTest, long_texts_are_replaced_split_and_searched_whole)
{
    std::string src(20000, 'a');
    Dval r = uninit(BT_VOID);
    ASSERT_EQ(Dstr_replace(ctx, body(src), "a", "bb", 1, &r), 1);
    EXPECT_EQ(string_of(r), std::string(40000, 'b'));
    ASSERT_EQ(Dstr_split(ctx, body(src), "a", &r), 1);
    EXPECT_EQ(Dary_size(&r), 20001);
    Dary_free(&r);
    ASSERT_EQ(Dstr_index(ctx, body(src), "aa", &r, 1), 1);
    EXPECT_EQ(Dval_get_ival(&r), 19998);
}

} // namespace
