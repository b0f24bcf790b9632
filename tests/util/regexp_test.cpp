/*
 * regexp_test.cpp - regular expressions (compiler, matcher, hints, errors) and
 * String_search.
 *
 * The production matcher backtracks on a heap stack. A straightforward recursive
 * matcher over the same node program (RefMatcher below, test-only) is the reference:
 * the differential tests run both over a table of patterns and texts and over random
 * patterns from a fixed seed, and require the same answer, span and group slots.
 *
 * Errors are printed at once through the severity-4 handler; the fixture replaces it
 * with one that records the texts, and the expected text is built from message 4100
 * of the catalogue, so a test checks the number and the error argument.
 */
#define QVD_SRC "tests/util/regexp_test"
#include "util/regexp.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "emi/emi.h"
#include "emi/estk.h"
#include "emi/hndl.h"
#include "util/mtx.h"

namespace {

// The line number stays a pattern so that edits to the source above an assertion do not break the
// death tests. The file name is the one of the production matcher, not this test's own QVD_SRC.
constexpr const char *ASSERT_RE = "Assertion failed: file src/util/regexp, line [0-9]+";

// Shared by the tests of this process. The fixture empties it before each test, and tests that
// count messages per case also clear it inside their loops, since otherwise the counts would add
// up.
std::vector<std::string> printed; /* texts the severity-4 handler was given */

int record_message(EMI_SEV, int, const char *text)
{
    // push_back builds a std::string, so the recorded text stays valid whatever becomes of the
    // handler's argument afterwards.
    printed.push_back(text);
    return 0;
}

/* The text message 4100 prints with the given argument. */
std::string msg4100(const std::string &arg)
{
    char *text = nullptr;
    EMI_GET(&text, 0, 4100, arg);
    // A missing text becomes a visible placeholder, because building a std::string from a null
    // pointer is undefined. The comparison in the calling test then fails with a readable
    // difference.
    std::string s = text != nullptr ? text : "<no text>";
    free(text);
    return s;
}

// Gives each test a recording message handler and a memory context of its own. Several tests end
// without Mtx_free for their expressions and leave them to the closing of the context.
class RegexpTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        printed.clear();
        // The handler goes in before the context is opened and comes out after it is closed, so
        // messages raised by either call would be recorded too.
        Hndl_push(EMI_MESSAGE, 0, 0, record_message, nullptr, nullptr);
        mtx = MTX_OPEN();
    }
    void TearDown() override
    {
        Mtx_close(mtx);
        Hndl_pop(EMI_MESSAGE);
        estk_clear(0);
    }
    MTXID mtx = MTXID_BAD;
};

using RegexpDeathTest = RegexpTest;

/* ---- the reference matcher: the node walk as a plain recursion ---- */

class RefMatcher {
  public:
    // Slot 0 is the whole match and slots 1 and up are the groups; null means unset. The pointers
    // point into the text given to exec, so they are usable only as long as that text lives.
    const char *startp[NSUBEXP];
    const char *endp[NSUBEXP];

    /* With hints off, every start position is tried: the hints must not change results. */
    bool exec(const Regexp *r, const char *text, bool hints)
    {
        // The check of the required literal below can return before attempt() has run, so stale
        // slots of an earlier call must be cleared here as well.
        clear();
        bol_ = text;
        if (hints) {
            // A text without the required literal cannot match, so no position is tried. An
            // anchored pattern can match only at the start of the text, so a single attempt
            // decides it.
            if (r->must != nullptr && strstr(text, r->must) == nullptr)
                return false;
            if (r->anchored)
                return attempt(r, text);
        }
        // The loop tests after the body so that the position of the terminating NUL is tried too.
        // That is how "$" matches "abc" at [3,3) and how the empty pattern matches the empty text.
        const char *s = text;
        do {
            // In a do-while loop, continue jumps to the condition, and the condition advances s. A
            // position skipped for its first character therefore still moves the scan on and still
            // ends it at the NUL.
            if (hints && r->first != '\0' && *s != r->first)
                continue;
            if (attempt(r, s))
                return true;
        } while (*s++ != '\0');
        return false;
    }

  private:
    const char *bol_ = nullptr;
    const char *in_ = nullptr;

    void clear()
    {
        for (int i = 0; i < NSUBEXP; i++)
            startp[i] = endp[i] = nullptr;
    }
    // A node starts with its kind byte and a two-byte distance, high byte first, counted from the
    // kind byte. Bytes 0, 9 lead 9 bytes onward and bytes 1, 4 lead 260. Distance 0 means no
    // successor, and for REGEXP_BACK the distance is subtracted, which closes a loop.
    static const unsigned char *next(const unsigned char *p)
    {
        int d = (p[1] << 8) | p[2];
        if (d == 0)
            return nullptr;
        return *p == REGEXP_BACK ? p - d : p + d;
    }
    // The operand follows the three header bytes. It is a NUL-terminated string for the literal
    // and set nodes; for STAR and PLUS a whole node begins there instead, which match() passes to
    // repeat() as scan + 3.
    static const char *opnd(const unsigned char *p) { return reinterpret_cast<const char *>(p + 3); }

    bool attempt(const Regexp *r, const char *s)
    {
        clear();
        in_ = s;
        // The first program byte is the magic number, so the nodes begin at offset 1.
        if (!match(r->program + 1))
            return false;
        // Slot 0 is written only on success. At that moment in_ stands where the walk met
        // REGEXP_END, which is the end of the match.
        startp[0] = s;
        endp[0] = in_;
        return true;
    }

    // Consumes as many characters as the single node at p accepts, moves in_ past them and returns
    // the count. It never gives any back; match() does that. A kind not listed consumes nothing
    // and returns 0.
    intptr_t repeat(const unsigned char *p)
    {
        const char *o = opnd(p);
        intptr_t n = 0;
        switch (*p) {
        case REGEXP_ANY:
            // The dot accepts every character except the terminator, newline included, so the
            // whole rest of the text is taken.
            n = static_cast<intptr_t>(strlen(in_));
            break;
        case REGEXP_EXACTLY:
            // Only the first operand character is compared, so a repeated literal has to be one
            // character long. The loop stops at the NUL because it differs from that character.
            while (in_[n] == *o)
                n++;
            break;
        case REGEXP_ANYOF:
            // strchr also finds the terminating NUL of the set, so without the explicit test the
            // loop would accept the end of the text and read beyond it.
            while (in_[n] != '\0' && strchr(o, in_[n]) != nullptr)
                n++;
            break;
        case REGEXP_ANYBUT:
            while (in_[n] != '\0' && strchr(o, in_[n]) == nullptr)
                n++;
            break;
        }
        in_ += n;
        return n;
    }

    // Walks the nodes from scan and returns true only once REGEXP_END is reached, so true means
    // that the whole rest of the pattern matched, not just one node. After false, in_ may stand
    // anywhere, and a caller with another choice to try must restore it first.
    bool match(const unsigned char *scan)
    {
        while (scan != nullptr) {
            const unsigned char *nx = next(scan);
            int op = *scan;
            switch (op) {
            case REGEXP_BOL:
                // The comparison is with the start of the text, not with the start of the attempt.
                // "b(^a)" therefore fails on "ba", and a newline does not begin a new line.
                if (in_ != bol_)
                    return false;
                break;
            case REGEXP_EOL:
                if (*in_ != '\0')
                    return false;
                break;
            case REGEXP_ANY:
                if (*in_ == '\0')
                    return false;
                in_++;
                break;
            case REGEXP_EXACTLY: {
                size_t len = strlen(opnd(scan));
                // strncmp stops at the NUL of a text that is too short, so the comparison does not
                // read past its end.
                if (strncmp(opnd(scan), in_, len) != 0)
                    return false;
                in_ += len;
                break;
            }
            case REGEXP_ANYOF:
                // The NUL test comes first because strchr would find the set's own terminator and
                // let the walk step past the end of the text.
                if (*in_ == '\0' || strchr(opnd(scan), *in_) == nullptr)
                    return false;
                in_++;
                break;
            case REGEXP_ANYBUT:
                if (*in_ == '\0' || strchr(opnd(scan), *in_) != nullptr)
                    return false;
                in_++;
                break;
            // Neither node consumes text. REGEXP_BACK does its work in next(), which returns the
            // loop head lying before it.
            case REGEXP_NOTHING:
            case REGEXP_BACK:
                break;
            case REGEXP_BRANCH:
                // A lone alternative leaves nothing to choose, so the walk goes straight into its
                // operand without recursion or saved position.
                if (*nx != REGEXP_BRANCH) {
                    nx = scan + 3;
                    break;
                }
                // Alternatives are tried from left to right, and the first one that lets the rest
                // match wins, even if a later one is longer: "a|ab" on "ab" gives [0,1). In
                // "(a|ab)(c|bcd)" on "abcd" the first choice "a" also stands, since "bcd"
                // completes it.
                do {
                    const char *save = in_;
                    if (match(scan + 3))
                        return true;
                    // A failed alternative may have consumed text, so the next one has to start
                    // from the saved position.
                    in_ = save;
                    scan = next(scan);
                } while (scan != nullptr && *scan == REGEXP_BRANCH);
                return false;
            case REGEXP_STAR:
            case REGEXP_PLUS: {
                // If a literal follows the repetition, its first character rules out positions
                // where the recursive call could not succeed. NUL stands for no such literal, and
                // then every position is tried.
                char nextch = *nx == REGEXP_EXACTLY ? *opnd(nx) : '\0';
                intptr_t min = op == REGEXP_STAR ? 0 : 1;
                const char *save = in_;
                // Takes the longest run, then gives back one character at a time until the rest
                // matches. For "a*ab" on "aaab" the run is 3 and stops at 'b', which is not the
                // expected 'a'; with 2 kept, "ab" matches and the span is [0,4).
                intptr_t no = repeat(scan + 3);
                while (no >= min) {
                    if ((nextch == '\0' || *in_ == nextch) && match(nx))
                        return true;
                    no--;
                    in_ = save + no;
                }
                return false;
            }
            case REGEXP_END:
                return true;
            default:
                if (op > REGEXP_OPEN && op < REGEXP_CLOSE) {
                    // The slot is filled on the way back, after the rest of the pattern has
                    // matched. With a loop around the group, the last pass returns first and the
                    // null test keeps its value: "(a)+" on "aaa" reports [2,3). Failed walks never
                    // write a slot, so nothing has to be undone.
                    const char *save = in_;
                    if (!match(nx))
                        return false;
                    if (startp[op - REGEXP_OPEN] == nullptr)
                        startp[op - REGEXP_OPEN] = save;
                    return true;
                }
                if (op > REGEXP_CLOSE && op < REGEXP_CLOSE + NSUBEXP) {
                    // End marks follow the same order as start marks, so both ends of a group come
                    // from its last pass.
                    const char *save = in_;
                    if (!match(nx))
                        return false;
                    if (endp[op - REGEXP_CLOSE] == nullptr)
                        endp[op - REGEXP_CLOSE] = save;
                    return true;
                }
                return false;
            }
            scan = nx;
        }
        // A chain that runs out before REGEXP_END counts as no match.
        return false;
    }
};

/* A match result as offsets into the text: [2i] start, [2i+1] end of slot i, -1 unset. */
struct Outcome {
    // The defaulted comparison covers the flag and every slot, so two failed matches are equal
    // only if their slots agree as well.
    bool ok = false;
    std::array<long, 2 * NSUBEXP> slots{};
    bool operator==(const Outcome &) const = default;
};

// Subtracting the text start makes results of different matchers comparable and printable. The
// slot pointers must therefore point into this very text.
Outcome outcome(bool ok, const char *text, const char *const *sp, const char *const *ep)
{
    Outcome o;
    o.ok = ok;
    for (int i = 0; i < NSUBEXP; i++) {
        o.slots[2 * i] = sp[i] != nullptr ? sp[i] - text : -1;
        o.slots[2 * i + 1] = ep[i] != nullptr ? ep[i] - text : -1;
    }
    return o;
}

// A slot with just one end set is printed too, with -1 for the other end, so a half-recorded group
// shows up in the failure text.
std::string show(const Outcome &o)
{
    std::string s = o.ok ? "match" : "no match";
    for (int i = 0; i < NSUBEXP; i++)
        if (o.slots[2 * i] >= 0 || o.slots[2 * i + 1] >= 0)
            s += " " + std::to_string(i) + ":[" + std::to_string(o.slots[2 * i]) + "," +
                 std::to_string(o.slots[2 * i + 1]) + ")";
    return s;
}

/* Runs the production matcher and the reference (with and without hints) on one text. */
void expect_same_as_reference(Regexp *r, const std::string &pattern, const std::string &text)
{
    const char *t = text.c_str();
    // The production matcher stores its slots in the expression, so they are copied into an
    // Outcome before anything else can run it again.
    int ok = Regexp_execute(r, t);
    Outcome got = outcome(ok != 0, t, r->startp, r->endp);
    RefMatcher ref;
    bool rok = ref.exec(r, t, true);
    Outcome want = outcome(rok, t, ref.startp, ref.endp);
    EXPECT_EQ(got, want) << "pattern \"" << pattern << "\" text \"" << text << "\": got " << show(got)
                         << ", reference " << show(want);
    // The first comparison alone would miss a wrong hint, because both sides could reject the text
    // for the same reason. Running the reference without hints separates an error in the
    // compiler's hints from one in the matcher.
    rok = ref.exec(r, t, false);
    Outcome plain = outcome(rok, t, ref.startp, ref.endp);
    EXPECT_EQ(want, plain) << "hints change the result: pattern \"" << pattern << "\" text \"" << text << "\"";
}

/* ---- matches and captures ---- */

struct Span {
    // Half-open offsets into the text: the character at end is no longer part of the span, and
    // start equal to end is an empty match.
    long start;
    long end;
};
constexpr Span NONE = {-1, -1};

struct MatchCase {
    const char *pattern;
    const char *text;
    Span whole;               /* NONE: no match */
    // May be shorter than the number of groups in the pattern, since only the listed ones are
    // compared. NONE here means that the group must be unset.
    std::vector<Span> groups; /* groups 1.. that the case checks */
};

// Besides plain matches, the table fixes the less obvious rules. A ']' directly after '[' or '[^'
// is a member of the set, and a '-' at either edge stands for itself. A group keeps the value of
// an earlier pass if the last one does not enter it: "(a|(b))+" on "ba" gives group 1 [1,2) and
// group 2 [0,1).
const std::vector<MatchCase> MATCH_CASES = {
    {"a(b|c)d", "xacd", {1, 4}, {{2, 3}}},
    {"ab*", "abbbc", {0, 4}, {}},
    {"ab+c", "ac", NONE, {}},
    {"ab+c", "abbc", {0, 4}, {}},
    {"colou?r", "color", {0, 5}, {}},
    {"colou?r", "colour", {0, 6}, {}},
    {"^abc", "abcabc", {0, 3}, {}},
    {"^abc", "xabc", NONE, {}},
    {"abc$", "abcabc", {3, 6}, {}},
    {"abc$", "abcx", NONE, {}},
    {"a^b", "a^b", NONE, {}},
    {"a$b", "a$b", NONE, {}},
    {"b(^a)", "ba", NONE, {}},
    {"(^a)", "a", {0, 1}, {{0, 1}}},
    {"[a-c]x", "bx", {0, 2}, {}},
    {"[^a-c]x", "bx", NONE, {}},
    {"[^a-c]x", "bxdx", {2, 4}, {}},
    {"[]a]", "]", {0, 1}, {}},
    {"[]a]", "b", NONE, {}},
    {"[^]a]", "]ab", {2, 3}, {}},
    {"[-a]", "x-", {1, 2}, {}},
    {"[a-]", "x-", {1, 2}, {}},
    {"[^-]", "-", NONE, {}},
    {"[a\\]", "x\\", {1, 2}, {}},
    {"[a-c-e]", "d", {0, 1}, {}},
    {"[a-a]", "a", {0, 1}, {}},
    {"[\xe0-\xef]", "x\xe5", {1, 2}, {}},
    {"[^\xe0-\xef]", "\xe5\xe6", NONE, {}},
    {"[0-9]+\\.[0-9]*", "v12.5x", {1, 5}, {}},
    {".", "\n", {0, 1}, {}},
    {"a.c", "a\nc", {0, 3}, {}},
    {".", "", NONE, {}},
    {"\\.", "a.b", {1, 2}, {}},
    {"\\*", "*", {0, 1}, {}},
    {"a\\|b", "a|b", {0, 3}, {}},
    {"\\(x\\)", "(x)", {0, 3}, {}},
    {"", "xyz", {0, 0}, {}},
    {"", "", {0, 0}, {}},
    {"x*", "aaa", {0, 0}, {}},
    {"$", "abc", {3, 3}, {}},
    {"a*ab", "aaab", {0, 4}, {}},
    {"a+a", "aaa", {0, 3}, {}},
    {"a|ab", "ab", {0, 1}, {}},
    {"(a|ab)(c|bcd)", "abcd", {0, 4}, {{0, 1}, {1, 4}}},
    {"(ab|a)(bc|c)", "abc", {0, 3}, {{0, 2}, {2, 3}}},
    {"(a*)b", "aab", {0, 3}, {{0, 2}}},
    {"(a)+", "aaa", {0, 3}, {{2, 3}}},
    {"(a|b)*c", "abac", {0, 4}, {{2, 3}}},
    {"((a)b)+", "ababx", {0, 4}, {{2, 4}, {2, 3}}},
    {"(a|(b))+", "ba", {0, 2}, {{1, 2}, {0, 1}}},
    {"(a)|b", "b", {0, 1}, {NONE}},
    {"(a)|(b)", "b", {0, 1}, {NONE, {0, 1}}},
    {"(a*)?x", "x", {0, 1}, {{0, 0}}},
    {"()", "q", {0, 0}, {{0, 0}}},
    {"(x)(y)(z)(a)(b)(c)(d)(e)(f)", "-xyzabcdef",
     {1, 10},
     {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}}},
    {"(((((((((a)))))))))", "a", {0, 1}, {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}},
    {"a+$", "baaa", {1, 4}, {}},
    {"x*ab.cd", "zzabQcd", {2, 7}, {}},
    {"[ab]*c", "abbac", {0, 5}, {}},
    {"[^c]*c", "abbac", {0, 5}, {}},
    {"a?", "b", {0, 0}, {}},
};

TEST_F(RegexpTest, patterns_match_with_the_expected_span_and_groups)
{
    for (const MatchCase &c : MATCH_CASES) {
        SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\" text \"" + c.text + "\"");
        Regexp *r = Regexp_compile(mtx, c.pattern);
        ASSERT_NE(r, nullptr);
        int ok = Regexp_execute(r, c.text);
        const char *s = nullptr;
        const char *e = nullptr;
        if (c.whole.start < 0) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(Regexp_getmatch(r, &s, &e), -1);
        } else {
            // This must stop the test on failure, since the checks after it compute with s and e,
            // which are null until a match sets them.
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(Regexp_getmatch(r, &s, &e), c.whole.end - c.whole.start);
            EXPECT_EQ(s - c.text, c.whole.start);
            EXPECT_EQ(e - c.text, c.whole.end);
            for (size_t g = 0; g < c.groups.size(); g++) {
                SCOPED_TRACE("group " + std::to_string(g + 1));
                s = e = nullptr;
                // The index counts from 0, so 0 asks for group 1. This is one less than the slot
                // number used by RefMatcher and in the output of show().
                intptr_t len = Regexp_getsubstr(r, static_cast<int>(g), &s, &e);
                if (c.groups[g].start < 0) {
                    EXPECT_EQ(len, -1);
                } else {
                    EXPECT_EQ(len, c.groups[g].end - c.groups[g].start);
                    EXPECT_EQ(s - c.text, c.groups[g].start);
                    EXPECT_EQ(e - c.text, c.groups[g].end);
                }
            }
        }
        // This executes r again and overwrites its slots, so it has to follow the checks of the
        // first result.
        expect_same_as_reference(r, c.pattern, c.text);
        Mtx_free(mtx, r);
    }
    EXPECT_TRUE(printed.empty());
}

TEST_F(RegexpTest, getnsubs_counts_matched_groups_up_to_the_first_unmatched)
{
    struct Case {
        const char *pattern;
        const char *text;
        int nsubs;
    };
    // Counting stops at the first unset group. "(a)(b)?(c)" on "ac" gives 1 although group 3
    // matched, and "(a)|(b)" on "b" gives 0 although group 2 did.
    const Case cases[] = {
        {"a(b|c)d", "xacd", 1},        {"(a)|(b)", "b", 0},      {"(a)(b)?(c)", "ac", 1},
        {"(a)(b)(c)", "abc", 3},       {"abc", "abc", 0},        {"(x)(y)(z)(a)(b)(c)(d)(e)(f)", "xyzabcdef", 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        Regexp *r = Regexp_compile(mtx, c.pattern);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(Regexp_execute(r, c.text), 1);
        EXPECT_EQ(Regexp_getnsubs(r), c.nsubs);
    }
}

TEST_F(RegexpTest, getmatch_and_getsubstr_accept_null_result_addresses)
{
    Regexp *r = Regexp_compile(mtx, "a(b|c)d");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(Regexp_execute(r, "xacd"), 1);
    EXPECT_EQ(Regexp_getmatch(r, nullptr, nullptr), 3);
    EXPECT_EQ(Regexp_getsubstr(r, 0, nullptr, nullptr), 1);
    // Index 8 is group 9, the last one that may be asked for. It is unmatched here and answers -1,
    // unlike an index out of range, which ends the process.
    EXPECT_EQ(Regexp_getsubstr(r, 8, nullptr, nullptr), -1);
}

TEST_F(RegexpTest, failed_execution_leaves_no_match_of_the_previous_text)
{
    /* Each pattern rejects the second text by a different road: the required first
     * character, the required literal, the anchored attempt, the general scan. */
    const char *patterns[] = {"b(c)", "x*bc", "^bc", "[b](c)"};
    for (const char *p : patterns) {
        SCOPED_TRACE(p);
        Regexp *r = Regexp_compile(mtx, p);
        ASSERT_NE(r, nullptr);
        // The first execution has to succeed, for otherwise there would be no old match that the
        // failing one could leave behind.
        ASSERT_EQ(Regexp_execute(r, "bc"), 1);
        EXPECT_EQ(Regexp_execute(r, "zzz"), 0);
        EXPECT_EQ(Regexp_getmatch(r, nullptr, nullptr), -1);
        EXPECT_EQ(Regexp_getnsubs(r), 0);
        EXPECT_EQ(Regexp_getsubstr(r, 0, nullptr, nullptr), -1);
    }
}

TEST_F(RegexpDeathTest, getsubstr_outside_groups_1_to_9_stops_the_process)
{
    // In this style the child process runs the test again from its beginning, so it compiles and
    // executes the expression itself before it reaches the fatal call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Regexp *r = Regexp_compile(mtx, "(a)");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(Regexp_execute(r, "a"), 1);
    // The values -1 and 9 are the nearest ones outside the accepted indexes 0 to 8.
    EXPECT_DEATH(Regexp_getsubstr(r, -1, nullptr, nullptr), ASSERT_RE);
    EXPECT_DEATH(Regexp_getsubstr(r, 9, nullptr, nullptr), ASSERT_RE);
}

/* ---- hints ---- */

TEST_F(RegexpTest, hints_name_first_character_anchor_and_required_literal)
{
    struct Case {
        const char *pattern;
        char first;
        int anchored;
        const char *must; /* null: none */
    };
    // In "x*abcd*ef" the repetition applies to 'd' alone, which leaves the required pieces "abc"
    // and "ef", and the longer is chosen. In "x*ab.cd" both pieces have two characters and "cd"
    // wins as the later one. A pattern with a first character or an anchor gets no literal here,
    // even if it is wholly literal.
    const Case cases[] = {
        {"abc", 'a', 0, nullptr},
        {"ab*", 'a', 0, nullptr}, /* first piece not repeated: no literal */
        {"^abc", '\0', 1, nullptr},
        {"a|b", '\0', 0, nullptr},     /* two top-level branches: no hints */
        {"x*abcd*ef", '\0', 0, "abc"}, /* longest */
        {"x*ab.cd", '\0', 0, "cd"},    /* a tie goes to the later text */
        {"(ab)*cd", '\0', 0, "cd"},    /* the loop's body is not required */
        {"a?bcd", '\0', 0, "bcd"},
        {"(a*)bcd", '\0', 0, "bcd"}, /* a group starting with a repetition counts */
        {"(a|bcdef)*x", '\0', 0, "x"},
        {"x*", '\0', 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        Regexp *r = Regexp_compile(mtx, c.pattern);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->first, c.first);
        EXPECT_EQ(r->anchored, c.anchored);
        if (c.must == nullptr) {
            EXPECT_EQ(r->must, nullptr);
            EXPECT_EQ(r->mustlen, 0);
        } else {
            ASSERT_NE(r->must, nullptr);
            EXPECT_STREQ(r->must, c.must);
            EXPECT_EQ(r->mustlen, static_cast<int32_t>(strlen(c.must)));
            /* The literal lies inside the record's program. */
            EXPECT_GT(reinterpret_cast<const unsigned char *>(r->must), r->program);
        }
    }
}

TEST_F(RegexpTest, program_layout_of_a_one_literal_pattern)
{
    /* magic, BRANCH -> END, EXACTLY "ab" -> END, END */
    Regexp *r = Regexp_compile(mtx, "ab");
    ASSERT_NE(r, nullptr);
    // BRANCH lies at offset 1 and its distance 9 leads to END at 10. EXACTLY at 4 reaches the same
    // node with distance 6, after its header, 'a', 'b' and the NUL at offset 9. The last two zeros
    // say that END has no successor.
    const unsigned char want[] = {0234, REGEXP_BRANCH, 0, 9, REGEXP_EXACTLY, 0, 6, 'a', 'b', 0, REGEXP_END, 0, 0};
    EXPECT_EQ(0, memcmp(r->program, want, sizeof want));
}

/* ---- compilation errors ---- */

TEST_F(RegexpTest, compilation_errors_report_4100_with_their_text)
{
    struct Case {
        const char *pattern;
        const char *error;
    };
    // Some entries depend on finer rules. "[]" and "[^]" are unmatched because the bracket counts
    // as a member, "[ab-Z]" is a reversed range since 'b' has a higher code than 'Z', and ten
    // groups exceed the limit of nine whether they are nested or side by side.
    const Case cases[] = {
        {"(a*)*", "*+ operand could be empty"},
        {"(|a)*", "*+ operand could be empty"},
        {"^*", "*+ operand could be empty"},
        {"$+", "*+ operand could be empty"},
        {"(a?)+", "*+ operand could be empty"},
        {"a**", "nested *?+"},
        {"a*?", "nested *?+"},
        {"a?+", "nested *?+"},
        {"(ab)+*", "nested *?+"},
        {"*a", "?+* follows nothing"},
        {"a|*b", "?+* follows nothing"},
        {"(+)", "?+* follows nothing"},
        {"?", "?+* follows nothing"},
        {"(ab", "unmatched ()"},
        {"((a)", "unmatched ()"},
        {"ab)", "unmatched ()"},
        {"a)b(", "unmatched ()"},
        {"(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)", "too many ()"},
        {"((((((((((a))))))))))", "too many ()"},
        {"ab\\", "trailing \\"},
        {"\\", "trailing \\"},
        {"[c-a]", "invalid [] range"},
        {"[ab-Z]", "invalid [] range"},
        {"[abc", "unmatched []"},
        {"[", "unmatched []"},
        {"[]", "unmatched []"},
        {"[^]", "unmatched []"},
        {"[a-", "unmatched []"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        printed.clear();
        EXPECT_EQ(Regexp_compile(mtx, c.pattern), nullptr);
        // Exactly one message is required, so an error may not be reported a second time on the
        // way out of nested groups.
        ASSERT_EQ(printed.size(), 1u);
        EXPECT_EQ(printed[0], msg4100(std::string(c.pattern) + ": " + c.error));
    }
    /* Nothing is left on the stack, and nothing allocated in the caller's context. */
    EXPECT_EQ(estk_empty(0), 1);
    EXPECT_EQ(Mtx_block_count(mtx), 0);
}

TEST_F(RegexpTest, error_text_names_the_first_100_characters_of_the_pattern)
{
    // The stray parenthesis is character 151, outside the part that the message quotes. The
    // compiler must have read the whole pattern, and the cut concerns only the text.
    std::string pattern(150, 'p');
    pattern += ")";
    EXPECT_EQ(Regexp_compile(mtx, pattern.c_str()), nullptr);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0], msg4100(std::string(100, 'p') + ": unmatched ()"));
}

TEST_F(RegexpTest, program_of_32767_bytes_is_too_big_and_one_byte_less_compiles)
{
    /* magic 1 + BRANCH 3 + EXACTLY 3 + text + NUL + END 3 = length + 11 bytes */
    std::string fits(REGEXP_MAXPROG - 1 - 11, 'x');
    Regexp *r = Regexp_compile(mtx, fits.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Regexp_execute(r, ("y" + fits).c_str()), 1);
    EXPECT_EQ(Regexp_getmatch(r, nullptr, nullptr), static_cast<intptr_t>(fits.size()));
    // One character short of the literal, so the comparison must fail at the end of the text and
    // not run over it.
    EXPECT_EQ(Regexp_execute(r, fits.substr(1).c_str()), 0);

    std::string big = fits + "x";
    EXPECT_EQ(Regexp_compile(mtx, big.c_str()), nullptr);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0], msg4100(std::string(100, 'x') + ": regexp too big"));
}

TEST_F(RegexpTest, null_pattern_and_null_arguments_are_reported)
{
    EXPECT_EQ(Regexp_compile(mtx, nullptr), nullptr);
    ASSERT_EQ(printed.size(), 1u);
    // With no pattern to quote, the message has an empty name before the colon.
    EXPECT_EQ(printed[0], msg4100(": NULL argument"));

    /* Matching errors name the pattern compiled last. */
    Regexp *r = Regexp_compile(mtx, "abc");
    ASSERT_NE(r, nullptr);
    printed.clear();
    // No expression is passed here, and the message still has to name "abc", so the name cannot
    // come from the argument.
    EXPECT_EQ(Regexp_execute(nullptr, "abc"), 0);
    EXPECT_EQ(Regexp_execute(r, nullptr), 0);
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0], msg4100("abc: NULL parameter"));
    EXPECT_EQ(printed[1], msg4100("abc: NULL parameter"));
}

TEST_F(RegexpTest, errors_print_only_their_own_entry)
{
    // This entry is on the stack before the error occurs. Reporting the error may neither print it
    // nor remove it, and the fixture clears it in the end.
    ESTK_PUSH(EMI_WARNING, 101);
    EXPECT_EQ(Regexp_compile(mtx, "a**"), nullptr);
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_EQ(estk_top(0), 101);
}

/* ---- damaged programs ---- */

TEST_F(RegexpTest, damaged_programs_are_reported_and_fail)
{
    struct Case {
        const char *pattern;
        int offset;         /* program byte to overwrite */
        unsigned char byte; /* its new value */
        const char *text;
        int result;
        const char *error;
    };
    // Offsets follow the program layout: magic at 0, BRANCH at 1, the first piece at 4. Offset 6
    // is the low distance byte of EXACTLY, so 0 there leaves it without a successor. In "a*" the
    // repeated node begins at 7; as NOTHING it yields zero repetitions, which STAR accepts, so the
    // call reports the error and still returns 1.
    const Case cases[] = {
        {"abc", 0, 0, "abc", 0, "corrupted program"},
        {"abc", 4, 99, "abc", 0, "memory corruption"},     /* EXACTLY -> unknown kind */
        {"abc", 6, 0, "abc", 0, "corrupted pointers"},     /* EXACTLY loses its next */
        {"a*", 7, REGEXP_NOTHING, "b", 1, "internal foulup"}, /* STAR over a non-repeatable node */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        printed.clear();
        Regexp *r = Regexp_compile(mtx, c.pattern);
        ASSERT_NE(r, nullptr);
        r->program[c.offset] = c.byte;
        EXPECT_EQ(Regexp_execute(r, c.text), c.result);
        ASSERT_FALSE(printed.empty());
        // Only the first text is compared, so a damaged program may report more than once.
        EXPECT_EQ(printed[0], msg4100(std::string(c.pattern) + ": " + c.error));
    }
}

/* ---- memory ---- */

int fail_all = 0;
// While fail_all is set, new blocks and resizes fail; releasing still works, because the table
// below passes plain free. Memory requested by the test framework does not come through here.
void *maybe_alloc(size_t size) { return fail_all ? nullptr : malloc(size); }
void *maybe_resize(void *block, size_t size) { return fail_all ? nullptr : realloc(block, size); }
constexpr MtxSysAlloc MAYBE = {maybe_alloc, maybe_resize, free};

TEST_F(RegexpTest, compilation_without_memory_reports_out_of_space)
{
    Mtx_set_sysalloc(&MAYBE);
    fail_all = 1;
    Regexp *r = Regexp_compile(mtx, "abc");
    // The flag and the allocator are reset before the first check, because a failing ASSERT leaves
    // the function at once and the later tests run in the same process.
    fail_all = 0;
    Mtx_set_sysalloc(nullptr);
    EXPECT_EQ(r, nullptr);
    ASSERT_FALSE(printed.empty());
    // The last text is compared, which leaves room for other messages about the failed allocation
    // before it.
    EXPECT_EQ(printed.back(), msg4100("abc: out of space"));
}

TEST_F(RegexpTest, compexec_answers_the_match_and_frees_the_expression)
{
    EXPECT_EQ(Regexp_compexec(mtx, "a(b|c)d", "xacd"), 1);
    EXPECT_EQ(Regexp_compexec(mtx, "a(b|c)d", "xaed"), 0);
    EXPECT_EQ(Mtx_block_count(mtx), 0);
    EXPECT_TRUE(printed.empty());
    // A pattern that does not compile answers 0, just like a text that does not match. Only the
    // printed message tells the two apart.
    EXPECT_EQ(Regexp_compexec(mtx, "a(b", "a(b"), 0);
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_EQ(Mtx_block_count(mtx), 0);
}

TEST_F(RegexpTest, expression_lives_in_the_callers_context)
{
    Regexp *r = Regexp_compile(mtx, "abc");
    ASSERT_NE(r, nullptr);
    // One block means that the record and its program share a single allocation, so one Mtx_free
    // of r releases the whole expression.
    ASSERT_EQ(Mtx_block_count(mtx), 1);
    EXPECT_EQ(Mtx_block_at(mtx, 0), static_cast<void *>(r));
}

/* ---- long texts: the walk must not use the C stack per repetition ---- */

TEST_F(RegexpTest, loop_over_a_megabyte_of_text_completes)
{
    std::string text;
    for (int i = 0; i < 512 * 1024; i++)
        text += "ab";
    const size_t n = text.size();

    // The loop makes one pass for each of the 1,048,576 characters. RefMatcher is left out here
    // because its match() would nest deeper with every pass.
    Regexp *r = Regexp_compile(mtx, "(a|b)*");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(Regexp_execute(r, text.c_str()), 1);
    const char *s;
    const char *e;
    EXPECT_EQ(Regexp_getmatch(r, &s, &e), static_cast<intptr_t>(n));
    EXPECT_EQ(Regexp_getsubstr(r, 0, &s, &e), 1);
    // The group keeps its last pass, the final 'b' at offset n - 1.
    EXPECT_EQ(s - text.c_str(), static_cast<long>(n - 1));

    /* Anchored, so there is one attempt; the second text makes it back out of every
     * repetition before it fails. */
    Regexp *r2 = Regexp_compile(mtx, "^((a|b)*)c$");
    ASSERT_NE(r2, nullptr);
    std::string tail = text + "c";
    ASSERT_EQ(Regexp_execute(r2, tail.c_str()), 1);
    // Index 0 is the outer group, which spans all passes and has length n. Index 1 is the inner
    // one, which holds just the last character.
    EXPECT_EQ(Regexp_getsubstr(r2, 0, nullptr, nullptr), static_cast<intptr_t>(n));
    EXPECT_EQ(Regexp_getsubstr(r2, 1, &s, nullptr), 1);
    EXPECT_EQ(s - tail.c_str(), static_cast<long>(n - 1));
    EXPECT_EQ(Regexp_execute(r2, (tail + "x").c_str()), 0);
    EXPECT_TRUE(printed.empty());
}

/* ---- differential: heap-stack matcher against the recursive reference ---- */

TEST_F(RegexpTest, matcher_agrees_with_recursive_reference_on_table)
{
    const char *patterns[] = {
        "a(b|c)d",   "ab*c",       "(a|b)*c",     "(a|b)+c",    "((a)|b)+",    "(a*)(b*)",    "(a|ab)(c|bcd)(d*)",
        "x?(y)?z",   "^(a|b)*$",   "(a+)(a+)",    "(.*)b(.*)",  "[ab]+[^ab]*", "(a?)(b?)c",   "((a|b)(c|d))*",
        "a|b|c|",    "(|a)b",      "(a|)+",       "(ab|a)(b*)", "\\(a\\)",     "(^a|b)+",     "(a$|b)+",
        ".?.?a",     "(((a)))",    "(a(b(c)))?d", "a*a*a*b",    "(a|b)?(b)",   "[a-c]*c[a-c]", "()*",
    };
    const char *texts[] = {"", "a", "b", "c", "abcd", "abab", "xacd", "aab", "bba", "abcabc", "zzz", "aaab",
                           "acbd", "ab\nc", "cabd", "(a)", "bcab", "dddd", "ba"};
    for (const char *p : patterns) {
        // The check below expects exactly one message, so the texts of patterns rejected earlier
        // must be gone.
        printed.clear();
        Regexp *r = Regexp_compile(mtx, p);
        if (r == nullptr) {
            /* Only the rejected ones may print; they are compile-table material. */
            EXPECT_EQ(printed.size(), 1u) << p;
            continue;
        }
        for (const char *t : texts)
            expect_same_as_reference(r, p, t);
        Mtx_free(mtx, r);
    }
}

/* A small grammar over a tiny alphabet so that most patterns compile and texts match. */
class PatternGen {
  public:
    // The fixed seed makes each run produce the same patterns and texts, so a reported difference
    // can be repeated.
    explicit PatternGen(uint32_t seed) : rng_(seed) {}

    std::string pattern()
    {
        // The limit on groups holds for one pattern, so the count starts again with each.
        groups_ = 0;
        return expr(3);
    }
    std::string text()
    {
        // Newline and '*' are included so that the dot and the escaped star have something to
        // meet. The array size less one keeps the terminating NUL out; in the text it would cut
        // the C string short. Lengths run from 0 to 8.
        static const char alphabet[] = "abc\n*";
        std::string t;
        for (unsigned n = pick(9); n > 0; n--)
            t += alphabet[pick(sizeof alphabet - 1)];
        return t;
    }

  private:
    std::mt19937 rng_;
    int groups_ = 0;

    // The generator's numbers are laid down by the standard, while the results of the library's
    // distributions are not, so a plain remainder keeps the sequence the same across libraries. n
    // must not be 0.
    unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

    std::string expr(int depth)
    {
        std::string s = branch(depth);
        while (pick(4) == 0)
            s += "|" + branch(depth);
        return s;
    }
    // Joins 0 to 3 atoms; zero makes an empty alternative. A suffix follows with a chance of 3 in
    // 8 and binds to the last character of a plain atom, so "ab" with "*" repeats just the 'b'.
    // Some results, such as "^*", are meant to be rejected by the compiler.
    std::string branch(int depth)
    {
        std::string s;
        for (unsigned n = pick(4); n > 0; n--) {
            s += atom(depth);
            switch (pick(8)) {
            case 0: s += "*"; break;
            case 1: s += "+"; break;
            case 2: s += "?"; break;
            default: break;
            }
        }
        return s;
    }
    std::string atom(int depth)
    {
        static const char *const atoms[] = {"a", "b", "c", "ab", "bc", ".", "[ab]", "[^a]", "[a-c]",
                                            "\\*", "^", "$", "abc"};
        // depth bounds the recursion and groups_ keeps the pattern within the allowed number of
        // groups. The count is raised before expr() runs, so groups nested inside see the one that
        // encloses them.
        if (depth > 0 && groups_ < NSUBEXP - 1 && pick(4) == 0) {
            groups_++;
            return "(" + expr(depth - 1) + ")";
        }
        return atoms[pick(sizeof atoms / sizeof atoms[0])];
    }
};

TEST_F(RegexpTest, matcher_agrees_with_recursive_reference_on_random_patterns)
{
    PatternGen gen(20240611u);
    int compiled = 0;
    for (int i = 0; i < 1500; i++) {
        std::string p = gen.pattern();
        Regexp *r = Regexp_compile(mtx, p.c_str());
        if (r == nullptr)
            continue;
        compiled++;
        for (int k = 0; k < 12; k++)
            expect_same_as_reference(r, p, gen.text());
        Mtx_free(mtx, r);
        // Stops at the first pattern with a difference, so that one error does not flood the
        // output with the remaining ones.
        if (HasFailure())
            break;
    }
    /* The generator is only useful while most of its patterns compile. */
    EXPECT_GT(compiled, 750);
}

TEST_F(RegexpTest, random_byte_patterns_compile_or_report_without_crashing)
{
    std::mt19937 rng(77u);
    // Nearly all of these characters have a special meaning, so many of the patterns, 0 to 9
    // characters long, are malformed. Either outcome is accepted, but a rejection must print
    // exactly one message and a success none.
    static const char soup[] = "ab()[]^$.|*+?\\-";
    for (int i = 0; i < 3000; i++) {
        std::string p;
        for (unsigned n = rng() % 10; n > 0; n--)
            p += soup[rng() % (sizeof soup - 1)];
        printed.clear();
        Regexp *r = Regexp_compile(mtx, p.c_str());
        if (r == nullptr) {
            EXPECT_EQ(printed.size(), 1u) << p;
            continue;
        }
        EXPECT_TRUE(printed.empty()) << p;
        // The text holds every character of the soup except ')' and '[', so escaped and bracketed
        // characters have something to match.
        expect_same_as_reference(r, p, "ab(]^$.|*+?\\-ab");
        Mtx_free(mtx, r);
    }
}

/* ---- String_search ---- */

TEST(StringSearch, finds_the_first_occurrence)
{
    struct Case {
        std::string_view buf;
        std::string_view pat;
        intptr_t want;
    };
    using namespace std::literals;
    // An empty pattern is never found, not even in an empty buffer. The sv suffix keeps the zero
    // bytes inside the literals, where a conversion from a plain C string would stop at the first
    // one. "abababc" with "ababc" checks that a start overlapping a partial match at 0 is still
    // found at 2.
    const Case cases[] = {
        {"xxabcabc", "abc", 2},
        {"ab", "abc", -1},
        {"abc", "", -1},
        {"", "", -1},
        {"", "a", -1},
        {"abc", "abc", 0},
        {"aaaa", "aa", 0},
        {"abababc", "ababc", 2},
        {"xxxxabc", "abc", 4},
        {"abcab", "abd", -1},
        {"abcabd", "abd", 3},
        {"cbaxabc", "abc", 4},
        {"a\0b\0c"sv, "\0c"sv, 3},
        {"\0\0\0"sv, "\0"sv, 0},
        {"\xff\xfe\xff\xff", "\xff\xff", 2},
        {"zzzzzzzzzy", "zy", 8},
        {"abcdefgh", "h", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.buf) + " / " + std::string(c.pat));
        EXPECT_EQ(String_search(c.buf.data(), static_cast<intptr_t>(c.buf.size()), c.pat.data(),
                                static_cast<intptr_t>(c.pat.size())),
                  c.want);
    }
}

TEST(StringSearch, agrees_with_a_plain_search_on_random_buffers)
{
    std::mt19937 rng(4242u);
    for (int i = 0; i < 5000; i++) {
        std::string buf, pat;
        // So few byte values make partial and repeated matches frequent, and the zero byte shows
        // that lengths count and not terminators.
        const unsigned width = 2 + rng() % 3; /* alphabets of 2 to 4 byte values, zero included */
        for (unsigned n = rng() % 40; n > 0; n--)
            buf += static_cast<char>(rng() % width);
        // The pattern has at least one byte, because the two searches differ on an empty one:
        // std::string::find answers 0 and String_search -1. The buffer may well be shorter than
        // the pattern.
        for (unsigned n = 1 + rng() % 5; n > 0; n--)
            pat += static_cast<char>(rng() % width);
        size_t at = buf.find(pat);
        intptr_t want = at == std::string::npos ? -1 : static_cast<intptr_t>(at);
        ASSERT_EQ(String_search(buf.data(), static_cast<intptr_t>(buf.size()), pat.data(),
                                static_cast<intptr_t>(pat.size())),
                  want)
            << "case " << i;
    }
}

TEST(StringSearchDeathTest, negative_lengths_stop_the_process)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each length is tried as -1 while the other stays valid, so either check has to work on its
    // own.
    EXPECT_DEATH(String_search("abc", -1, "a", 1), ASSERT_RE);
    EXPECT_DEATH(String_search("abc", 3, "a", -1), ASSERT_RE);
}

/* ---- the command-line driver ---- */

struct DriverRun {
    // Standard output as one string, and the exit code. The status is -1 if the driver could not
    // be started or did not exit normally.
    std::string out;
    int status;
};

// The command goes through the shell, so callers have to quote patterns that contain characters
// such as '(' or '|'. Standard error is discarded, which keeps messages out of the compared
// output.
DriverRun run_driver(const std::string &args)
{
    std::string cmd = std::string(QVD_REGEXP_BIN) + " " + args + " 2>/dev/null";
    FILE *f = popen(cmd.c_str(), "r");
    DriverRun r{"", -1};
    if (f == nullptr)
        return r;
    char buf[256];
    size_t n;
    // Reads to the end of the pipe before pclose, since a driver that still has output to write
    // could otherwise be stopped by the closed pipe and give a wrong status.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        r.out.append(buf, n);
    int st = pclose(f);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(RegexpDriver, prints_span_and_groups_of_each_text)
{
    DriverRun r = run_driver("'a(b|c)d' xacd zz");
    EXPECT_EQ(r.out, "\"xacd\": match [1,4) \"acd\"\n"
                     "  group 1 [2,3) \"c\"\n"
                     "\"zz\": no match\n");
    // One text without a match is enough for status 1, although the other one matched. The second
    // run below has no such text and gives 0.
    EXPECT_EQ(r.status, 1);
    r = run_driver("'(a)+' aaa");
    EXPECT_EQ(r.out, "\"aaa\": match [0,3) \"aaa\"\n  group 1 [2,3) \"a\"\n");
    EXPECT_EQ(r.status, 0);
}

TEST(RegexpDriver, pattern_that_does_not_compile_exits_2)
{
    DriverRun r = run_driver("'a**' a");
    EXPECT_EQ(r.out, "");
    // Status 2 keeps a bad pattern distinct from a text that does not match, and nothing may
    // appear on standard output.
    EXPECT_EQ(r.status, 2);
}

} // namespace
