// Wildcard matchers of MATCHES and LIKE: the worked table, the edge cases, the
// iterative matcher against a plain recursive reference written from the language's
// definition (generated patterns, both matchers, ANSI mode on and off), against
// SQLite's GLOB and LIKE (golden data written at build time by matchgold.py), and a
// crafted pattern that costs a backtracking matcher exponential time.
#define QVD_SRC "tests/dbclient/types/match_test"
#include "types/match.h"

#include "base/tcb.h"

#include "dbbase_fixture.h"

#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

using Match = DbBaseTest;

/* The recursive definition, step by step. Text and pattern are whole arrays. */
struct Reference {
    // Both strings are indexed by position: in the methods below i walks the pattern p and k walks
    // the text t. The lengths bound them, not a terminator.
    std::u32string t, p;
    char32_t star, one, esc;
    bool ansi;
    // An escape that protects nothing sets one of these: warned when ansi is off, stopped_err when
    // it is on. With stopped_err the match also returns true at once, so a result of true does not
    // by itself mean that the text fits.
    bool warned = false, stopped_err = false;

    bool in_class(size_t b, size_t e, bool neg, char32_t c) const
    {
        bool hit = false;
        for (size_t j = b; j < e;) {
            // A '-' makes a range only with a member on both sides. In "[a-]" the character after
            // '-' is ']', so 'a' and '-' are two single members and the text "-" matches. A range
            // whose ends are reversed contains nothing.
            if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
                hit |= p[j] <= c && c <= p[j + 2];
                j += 3;
            } else {
                hit |= p[j] == c;
                ++j;
            }
        }
        return neg ? !hit : hit;
    }
    /* Members [b, e) of a class at i, its end, negation; false for '[' last or '[]'. */
    bool class_at(size_t i, size_t &b, size_t &e, size_t &next, bool &neg) const
    {
        if (i + 1 >= p.size() || p[i + 1] == ']')
            return false;
        size_t j = i + 1;
        neg = p[j] == '^';
        if (neg)
            ++j;
        b = j;
        // "[^]" is a complete class with no members: b equals e, in_class finds no hit, and the
        // negation turns that into a match for any character.
        if (neg && j < p.size() && p[j] == ']') {
            e = j;
            next = j + 1;
            return true;
        }
        // Steps in the same units as in_class, three for a range and one for a single member, so
        // both read the members alike.
        while (j < p.size() && p[j] != ']')
            j += (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') ? 3 : 1;
        e = j;
        // A class that is never closed runs to the end of the pattern. "[a" therefore matches "a",
        // while "a[b" fails on "abc": the class takes 'b' and no pattern is left for 'c'.
        next = j < p.size() ? j + 1 : p.size();
        return true;
    }
    bool needs_no_escape(char32_t x) const
    {
        // Brackets count as special only when one is '?', the MATCHES case. Under LIKE an escaped
        // '[' is an escape that was not needed.
        return !(x == esc || x == star || x == one || (one == '?' && (x == '[' || x == ']')));
    }
    bool at_end(size_t i)
    {
        // Runs once the text is used up. What is left of the pattern must be able to stand for
        // nothing or for blanks, which is why "abc" matches "abc  " and "abc[ ]" but not "abc?".
        while (i < p.size()) {
            char32_t c = p[i];
            if (c == esc) {
                if (i + 1 == p.size()) {
                    (ansi ? stopped_err : warned) = true;
                    return true;
                }
                // An escaped character other than a blank would need a text character of its own,
                // and none is left.
                if (p[i + 1] != ' ')
                    return false;
                if (ansi) {
                    stopped_err = true;
                    return true;
                }
                warned = true;
                i += 2;
            } else if (c == star || c == ' ') {
                ++i;
            } else if (c == '[' && star == '*') {
                size_t b, e, next;
                bool neg;
                if (!class_at(i, b, e, next, neg))
                    return false;
                if (neg && i + 2 == p.size())
                    return true;
                // A class passes here only if it accepts a blank: "[ -z]" matches the empty text,
                // "[^ ]" does not.
                if (!in_class(b, e, neg, ' '))
                    return false;
                i = next;
            } else {
                return false;
            }
        }
        return true;
    }
    bool m(size_t i, size_t k)
    {
        // The end of the text is tested before the end of the pattern, so that leftover pattern
        // goes through at_end. The reverse, text left over with no pattern, is a plain mismatch:
        // "abc  " fails against "abc".
        if (k == t.size())
            return at_end(i);
        char32_t c = t[k];
        if (i == p.size())
            return false;
        if (p[i] == esc) {
            // An escape as the last pattern character ends the match as true even with text
            // remaining: "abc" against "a!" gives 1, although 'b' and 'c' were not compared.
            if (i + 1 == p.size()) {
                (ansi ? stopped_err : warned) = true;
                return true;
            }
            char32_t x = p[i + 1];
            if (needs_no_escape(x)) {
                // ANSI mode stops before x is compared with the text, so the result is true
                // whatever c is. Otherwise the escape is noted and x still has to equal c.
                if (ansi) {
                    stopped_err = true;
                    return true;
                }
                warned = true;
            }
            return x == c && m(i + 2, k + 1);
        }
        if (p[i] == star) {
            while (i < p.size() && p[i] == star)
                ++i;
            if (i == p.size())
                return true;
            // The rest is tried only at real text positions, not at the end of the text. "abc"
            // against "ab* " thus fails, since the blank must meet 'c', while "ab" matches because
            // its text ends at the star and at_end takes over.
            for (size_t u = k; u < t.size(); ++u)
                if (m(i, u))
                    return true;
            return false;
        }
        // A star of '*' marks MATCHES. Under LIKE this branch is skipped and '[' is compared as
        // itself below.
        if (p[i] == '[' && star == '*') {
            size_t b, e, next;
            bool neg;
            if (!class_at(i, b, e, next, neg))
                return false;
            if (!in_class(b, e, neg, c))
                return false;
            return m(next, k + 1);
        }
        if (p[i] == one || p[i] == c)
            return m(i + 1, k + 1);
        return false;
    }
};

// Turns each byte into one character with no decoding, which is enough for the ASCII texts used
// here.
std::u32string wide(const std::string &s) { return std::u32string(s.begin(), s.end()); }

int fixed(const std::string &t, const std::string &p, char star, char one, char esc)
{
    return rescfixstrmatch(t.data(), static_cast<int>(t.size()), p.data(), static_cast<int>(p.size()), star, one, esc);
}

int widem(const std::string &t, const std::string &p, char star, char one, char esc)
{
    // The wide matcher receives no lengths, so it depends on the terminator that c_str() supplies.
    // The two named strings keep that storage alive during the call.
    std::u32string wt = wide(t), wp = wide(p);
    return rescwildmatch(reinterpret_cast<const uint32_t *>(wt.c_str()), reinterpret_cast<const uint32_t *>(wp.c_str()),
                         star, one, esc);
}

struct Case {
    const char *text, *pattern;
    int result;
    bool warns;
};

TEST_F(Match, worked_table_and_edge_cases)
{
    // Blanks are forgiven on one side only: "abc" against "abc  " is 1, "abc  " against "abc" is
    // 0.
    const Case cases[] = {
        {"abc", "a*c", 1, false},  {"abc", "a?", 0, false},  {"abc", "abc*", 1, false}, {"abc", "abc?", 0, false},
        {"b", "[a-c]", 1, false},  {"B", "[a-c]", 0, false}, {"d", "[^abc]", 1, false}, {"-", "[a-]", 1, false},
        {"]", "[]]", 0, false},    {"a", "[^]", 1, false},   {"a", "[a", 1, false},     {"abc", "a[b", 0, false},
        {"abc", "* *", 0, false},  {"abc", "abc[ ]", 1, false}, {"a*c", "a!*c", 1, false}, {"abc", "a!bc", 1, true},
        {"abc", "a!", 1, true},    {"", "", 1, false},       {"a", "", 0, false},       {"", "*", 1, false},
        {"abc  ", "abc", 0, false}, {"abc", "abc  ", 1, false}, {"abc", "abc! ", 1, true}, {"ab", "ab* ", 1, false},
        {"abc", "ab* ", 0, false}, {"ab", "[^", 0, false},   {"a", "[^", 1, false},     {"", "[^", 1, false},
        {"", "[", 0, false},       {"", "[]", 0, false},     {"", "?", 0, false},       {"", "[ -z]", 1, false},
        {"", "[^ ]", 0, false},    {"xay", "*a*", 1, false}, {"aa", "*a* ", 1, false},  {"ba", "*a[ ]", 1, false},
    };
    for (const Case &c : cases) {
        for (int wide_form = 0; wide_form < 2; ++wide_form) {
            // Cleared before every call, or a warning from one case would be counted for the next.
            CheckGenInit()->match_flag = 0;
            int r = wide_form ? widem(c.text, c.pattern, '*', '?', '!') : fixed(c.text, c.pattern, '*', '?', '!');
            EXPECT_EQ(r, c.result) << "'" << c.text << "' '" << c.pattern << "' wide " << wide_form;
            EXPECT_EQ(CheckGenInit()->match_flag != 0, c.warns) << c.text << " " << c.pattern;
        }
    }
    /* LIKE: '[' is an ordinary character; '*' too. */
    EXPECT_EQ(fixed("[a]", "[a]", '%', '_', '\\'), 1);
    EXPECT_EQ(fixed("a", "[a]", '%', '_', '\\'), 0);
    EXPECT_EQ(fixed("abc", "a%", '%', '_', '\\'), 1);
    EXPECT_EQ(fixed("a*c", "a*c", '%', '_', '\\'), 1);
    EXPECT_EQ(fixed("abc", "a*c", '%', '_', '\\'), 0);
    /* A NUL ends text and pattern early. */
    EXPECT_EQ(rescfixstrmatch("ab\0z", 4, "ab\0y", 4, '*', '?', '\\'), 1);
}

TEST_F(Match, ansi_mode_escapes_stop_with_an_error)
{
    gen_setansidb(1);
    struct {
        const char *text, *pattern;
    } cases[] = {{"abc", "a!bc"}, {"abc", "a!"}, {"ab", "ab! "}};
    for (const auto &c : cases) {
        set_toerrno(0);
        // The result is 1 even though the escape is refused, so a caller can tell the error from a
        // match only by the error number.
        EXPECT_EQ(fixed(c.text, c.pattern, '*', '?', '!'), 1) << c.pattern;
        EXPECT_EQ(get_toerrno(), MATCH_E_ESCAPE) << c.pattern;
    }
    set_toerrno(0);
    EXPECT_EQ(fixed("a*c", "a!*c", '*', '?', '!'), 1);
    EXPECT_EQ(get_toerrno(), 0) << "an escape before a wildcard is no error";
    gen_setansidb(0);
}

/* Patterns over a small alphabet with every construct of the language, well-formed or
 * not. */
std::string random_pattern(std::mt19937 &rng, bool like)
{
    // The atoms are joined without regard to syntax, so odd constructs arise across their borders:
    // "[^" followed by "]" gives the empty negated class, and a final "!" gives an escape with
    // nothing after it.
    static const char *const matches_atoms[] = {"*", "?", "a", "b", " ", "!", "[", "]", "^", "-", "[a-b]", "[^a]",
                                                "[ ]", "!*", "! ", "!a", "[", "**", "[^", "[a-", "[]"};
    static const char *const like_atoms[] = {"%", "_", "a", "b", " ", "!", "[", "]", "!%", "! ", "!a", "%%", "!_"};
    std::string p;
    int n = static_cast<int>(rng() % 7);
    for (int i = 0; i < n; ++i)
        p += like ? like_atoms[rng() % std::size(like_atoms)] : matches_atoms[rng() % std::size(matches_atoms)];
    return p;
}

std::string random_text(std::mt19937 &rng)
{
    static const char alphabet[] = "ab -*[]!";
    std::string t;
    int n = static_cast<int>(rng() % 7);
    // The subtraction leaves out the array's terminating NUL, which would end a text early in the
    // matcher.
    for (int i = 0; i < n; ++i)
        t += alphabet[rng() % (sizeof alphabet - 1)];
    return t;
}

TEST_F(Match, iterative_matcher_agrees_with_the_recursive_definition)
{
    // A constant seed repeats the same pairs in every run, so a reported mismatch can be
    // reproduced.
    std::mt19937 rng(9149);
    int compared = 0;
    for (int ansi = 0; ansi < 2; ++ansi) {
        gen_setansidb(ansi);
        for (int i = 0; i < 40000; ++i) {
            // Every third pair uses LIKE, 13334 of the 40000 in each mode; the others use MATCHES.
            bool like = i % 3 == 0;
            char star = like ? '%' : '*', one = like ? '_' : '?';
            std::string p = random_pattern(rng, like), t = random_text(rng);
            // Built anew for each pair, because its warned and stopped_err flags are not reset by
            // m.
            Reference ref{wide(t), wide(p), static_cast<char32_t>(star), static_cast<char32_t>(one), U'!', ansi != 0};
            int want = ref.m(0, 0) ? 1 : 0;
            set_toerrno(0);
            int got = fixed(t, p, star, one, '!');
            int got_wide = widem(t, p, star, one, '!');
            ASSERT_EQ(got, want) << "'" << t << "' '" << p << "' ansi " << ansi;
            ASSERT_EQ(got_wide, want) << "'" << t << "' '" << p << "' ansi " << ansi;
            ++compared;
        }
    }
    gen_setansidb(0);
    EXPECT_EQ(compared, 80000);
}

std::string unhex(const std::string &h)
{
    std::string out;
    // An empty string is written as "-", since the >> that reads the fields cannot return an empty
    // one. Otherwise two hex digits give one byte: "4142" becomes "AB".
    if (h == "-")
        return out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

TEST_F(Match, matches_agrees_with_sqlite_glob_and_like_with_sqlite_like)
{
    std::ifstream in(GOLDEN_DIR "/match_golden.txt");
    ASSERT_TRUE(in.good());
    std::string kind, t, p;
    int want = 0, rows = 0, failures = 0;
    // Stops after 20 mismatches to keep the output readable. It also stops at the first row that
    // does not parse.
    while (in >> kind >> t >> p >> want && failures < 20) {
        std::string text = unhex(t), pat = unhex(p);
        int got = kind == "M" ? fixed(text, pat, '*', '?', '\\') : fixed(text, pat, '%', '_', '!');
        ++rows;
        if (got != want) {
            ++failures;
            ADD_FAILURE() << kind << " '" << text << "' '" << pat << "' want " << want;
        }
    }
    // Guards against a golden file that is empty or breaks off early, where the loop would
    // otherwise end without a single failure.
    EXPECT_GT(rows, 5000);
}

TEST_F(Match, crafted_patterns_cost_no_exponential_time)
{
    /* A backtracking matcher tries every way of spreading the a's over the stars. */
    std::string text(3000, 'a'), pattern;
    // The result is 41 stars over 3000 a's, ending in a 'b' that the text lacks, so no placement
    // of the stars can succeed.
    for (int i = 0; i < 40; ++i)
        pattern += "*a";
    pattern += "*b";
    EXPECT_EQ(fixed(text, pattern, '*', '?', '\\'), 0);
    EXPECT_EQ(widem(text, pattern, '*', '?', '\\'), 0);
    std::string blanks;
    for (int i = 0; i < 2000; ++i)
        blanks += "* ";
    // The first blank after a star has to match a text character, and "x" has none.
    EXPECT_EQ(fixed("x", blanks, '*', '?', '\\'), 0);
    // With the final 'b' replaced by 'a' the pattern needs just 41 of the 3000 a's, so the same
    // shape must match.
    EXPECT_EQ(fixed(text, pattern.substr(0, pattern.size() - 1) + "a", '*', '?', '\\'), 1);
}

TEST_F(Match, wildmatch_widens_c_strings_with_the_backslash_escape)
{
    // The C literal holds a single backslash, so the star is literal: it equals the '*' in the
    // first text and fails on the 'b' in the next.
    EXPECT_EQ(rwildmatch("a*c", "a\\*c", '*', '?'), 1);
    EXPECT_EQ(rwildmatch("abc", "a\\*c", '*', '?'), 0);
    EXPECT_EQ(rwildmatch("abc", "a%", '%', '_'), 1);
}

} // namespace
