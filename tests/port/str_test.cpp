// String helpers: scans, cuts, strips, bounded copies, comparison and case modes.
#include "port/str.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <errno.h>
#include <functional>
#include <string.h>
#include <string>

namespace {

// The set for the GetWhile rows. The scans take a set as a plain string of its characters.
constexpr const char *digits = "0123456789";

// A scan answers its text, or "1" for the Skip functions; null on failure.
using Scan = std::function<const char *(const char *, int *)>;

// Brings the int answer of the Skip functions into the pointer form of Scan, so one table can hold
// both kinds. A nonzero rc becomes "1", the text their rows name in want, and zero becomes the
// null that marks a failure.
const char *skip_result(int rc)
{
    return rc != 0 ? "1" : nullptr;
}

// Each row starts one scan at pos and checks the text, the position afterwards and, on failure,
// errno. After a success the position is the index of the first character not taken: GetTo on
// "key=value" from 0 gives "key" and 3, still on the '='. A second GetTo from 3 gives "" and stays
// at 3, so a caller has to step over the delimiter itself to get on.
TEST(StringScan, scans_and_cuts_from_a_position)
{
    // Null and "" are different answers: "" is a success that took nothing, as GetWhile on a
    // letter gives, while null is a failure. The ends of the text differ too: GetWord accepts "
    // abc" running into the NUL, but GetColor on "abc" fails with ENOENT because no white follows.
    // GetWord on three blanks fails with the position already moved to 3, so want_pos has to be
    // given for failing rows as well.
    struct Case {
        const char *what;
        Scan call;
        const char *text;
        int pos;
        const char *want; // null: fails with want_errno, position unchanged
        int want_pos;
        int want_errno;
    } cases[] = {
        {"SkipTo finds the set", [](const char *t, int *p) { return skip_result(String_SkipTo(t, p, ",")); },
         "abc,def", 0, "1", 3, 0},
        {"SkipTo stays on a set character", [](const char *t, int *p) { return skip_result(String_SkipTo(t, p, ",")); },
         "abc,def", 3, "1", 3, 0},
        {"SkipTo without the set", [](const char *t, int *p) { return skip_result(String_SkipTo(t, p, ",")); },
         "abcdef", 1, nullptr, 1, ENOENT},
        {"SkipWhile over a run", [](const char *t, int *p) { return skip_result(String_SkipWhile(t, p, " ")); },
         "   x", 0, "1", 3, 0},
        {"SkipWhile to the NUL", [](const char *t, int *p) { return skip_result(String_SkipWhile(t, p, " ")); },
         "   ", 0, "1", 3, 0},
        {"SkipWhite over blank, tab, newline", [](const char *t, int *p) { return skip_result(String_SkipWhite(t, p)); },
         " \t\nab", 0, "1", 3, 0},
        {"SkipColor over a word", [](const char *t, int *p) { return skip_result(String_SkipColor(t, p)); },
         "ab cd", 0, "1", 2, 0},
        {"GetTo up to the set", [](const char *t, int *p) { return (const char *)String_GetTo(t, p, "="); },
         "key=value", 0, "key", 3, 0},
        {"GetTo at the set is empty", [](const char *t, int *p) { return (const char *)String_GetTo(t, p, "="); },
         "key=value", 3, "", 3, 0},
        {"GetTo without the set", [](const char *t, int *p) { return (const char *)String_GetTo(t, p, "="); },
         "novalue", 2, nullptr, 2, ENOENT},
        {"GetWhile takes the digits", [](const char *t, int *p) { return (const char *)String_GetWhile(t, p, digits); },
         "123abc", 0, "123", 3, 0},
        {"GetWhile on a letter is empty", [](const char *t, int *p) { return (const char *)String_GetWhile(t, p, digits); },
         "abc123", 0, "", 0, 0},
        {"GetWhite", [](const char *t, int *p) { return (const char *)String_GetWhite(t, p); },
         "a \t b", 1, " \t ", 4, 0},
        {"GetColor with white after it", [](const char *t, int *p) { return (const char *)String_GetColor(t, p); },
         "abc def", 0, "abc", 3, 0},
        {"GetColor at the end of the text", [](const char *t, int *p) { return (const char *)String_GetColor(t, p); },
         "abc", 0, nullptr, 0, ENOENT},
        {"GetWord ending the text", [](const char *t, int *p) { return (const char *)String_GetWord(t, p); },
         "  abc", 0, "abc", 5, 0},
        {"GetWord stops on the blank", [](const char *t, int *p) { return (const char *)String_GetWord(t, p); },
         "  abc def", 0, "abc", 5, 0},
        {"GetWord on blanks only", [](const char *t, int *p) { return (const char *)String_GetWord(t, p); },
         "   ", 0, nullptr, 3, ENOENT},
        {"GetRest", [](const char *t, int *p) { return (const char *)String_GetRest(t, p); },
         "abcdef", 2, "cdef", 6, 0},
        {"GetRest at the end is empty", [](const char *t, int *p) { return (const char *)String_GetRest(t, p); },
         "abc", 3, "", 3, 0},
        {"a position past the NUL", [](const char *t, int *p) { return (const char *)String_GetTo(t, p, "="); },
         "a=b", 4, nullptr, 4, ENOENT},
        {"a negative position", [](const char *t, int *p) { return skip_result(String_SkipWhile(t, p, " ")); },
         "abc", -1, nullptr, -1, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int pos = c.pos;
        // Several rows expect the same ENOENT. Without clearing, a value left by an earlier row
        // would satisfy the check for a scan that set nothing.
        errno = 0;
        const char *got = c.call(c.text, &pos);
        if (c.want == nullptr) {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(errno, c.want_errno);
        } else {
            // ASSERT returns from the whole test, so a null here also skips the rows after this
            // one. The trace names the row that stopped it.
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.want);
        }
        // Checked for both outcomes, since a caller goes on from this position whether or not the
        // scan succeeded.
        EXPECT_EQ(pos, c.want_pos);
    }
}

// Pins the longest result on both sides of each limit. GetTo and GetWhile give 4096 characters and
// fail on 4097 with ENOENT, the same errno as a missing set, while GetRest and the strip give 4095
// and refuse 4096 with E2BIG. Text over the limit is a failure and is not cut to fit.
TEST(StringScan, copies_stop_at_their_limits)
{
    // The texts are built by length. The '=' or 'b' after the run ends the scan by its set, so
    // only the length decides between success and failure. As want_len 0 means failure, a row here
    // cannot ask for an empty success.
    struct Case {
        const char *what;
        Scan call;
        std::string text;
        size_t want_len; // 0: fails with want_errno
        int want_errno;
    } cases[] = {
        {"GetTo of 4096 characters", [](const char *t, int *p) { return (const char *)String_GetTo(t, p, "="); },
         std::string(4096, 'a') + "=", 4096, 0},
        {"GetTo of 4097 characters", [](const char *t, int *p) { return (const char *)String_GetTo(t, p, "="); },
         std::string(4097, 'a') + "=", 0, ENOENT},
        {"GetWhile of 4096 characters", [](const char *t, int *p) { return (const char *)String_GetWhile(t, p, "a"); },
         std::string(4096, 'a') + "b", 4096, 0},
        {"GetWhile of 4097 characters", [](const char *t, int *p) { return (const char *)String_GetWhile(t, p, "a"); },
         std::string(4097, 'a') + "b", 0, ENOENT},
        {"GetRest of 4095 characters", [](const char *t, int *p) { return (const char *)String_GetRest(t, p); },
         std::string(4095, 'a'), 4095, 0},
        {"GetRest of 4096 characters", [](const char *t, int *p) { return (const char *)String_GetRest(t, p); },
         std::string(4096, 'a'), 0, E2BIG},
        {"strip of 4095 characters", [](const char *t, int *) { return (const char *)String_StripWhiteBackwards(t); },
         std::string(4095, 'a'), 4095, 0},
        {"strip of 4096 characters", [](const char *t, int *) { return (const char *)String_StripWhiteBackwards(t); },
         std::string(4096, 'a'), 0, E2BIG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int pos = 0;
        errno = 0;
        const char *got = c.call(c.text.c_str(), &pos);
        if (c.want_len == 0) {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(errno, c.want_errno);
            // A run that is too long must not leave the position part way through it. The strip
            // rows ignore the position, so this holds for them from the start.
            EXPECT_EQ(pos, 0);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(strlen(got), c.want_len);
        }
    }
}

// The longer text goes first on purpose. If a helper reused its storage and did not end the new
// text, "12" would read back as "123456".
TEST(StringScan, a_shorter_result_carries_nothing_of_a_longer_one)
{
    int pos = 0;
    EXPECT_STREQ(String_GetWhile("123456x", &pos, digits), "123456");
    // The scan before left pos at 6, which lies past the NUL of "12x" at index 3. From there the
    // next scan would fail, so each one starts again from 0.
    pos = 0;
    EXPECT_STREQ(String_GetWhile("12x", &pos, digits), "12");
    pos = 0;
    EXPECT_STREQ(String_GetTo("abcdef,", &pos, ","), "abcdef");
    pos = 0;
    EXPECT_STREQ(String_GetTo("ab,", &pos, ","), "ab");
}

// The While, White and Color strips take characters off one end for as long as they belong to the
// set or kind. The To strips take them off until a set character, which stays: "a/b/c" backwards
// to "/" loses only the "c" and gives "a/b/". When no set character is met, everything goes and
// the result is "", not null.
TEST(StringStrip, strips_either_end_into_a_copy)
{
    using Strip = std::function<const char *(const char *)>;
    struct Case {
        const char *what;
        Strip call;
        const char *text;
        const char *want;
    } cases[] = {
        {"white backwards", [](const char *t) { return String_StripWhiteBackwards(t); }, "abc \t\n", "abc"},
        {"white forwards", [](const char *t) { return String_StripWhiteForwards(t); }, " \tab ", "ab "},
        {"color backwards keeps the blank", [](const char *t) { return String_StripColorBackwards(t); }, "ab cd", "ab "},
        {"color forwards keeps the blank", [](const char *t) { return String_StripColorForwards(t); }, "ab cd", " cd"},
        {"while forwards on blanks only", [](const char *t) { return String_StripWhileForwards(t, STRING_WHITE); }, "   ", ""},
        {"while backwards all in set", [](const char *t) { return String_StripWhileBackwards(t, "x"); }, "xxx", ""},
        {"to backwards keeps the last set character", [](const char *t) { return String_StripToBackwards(t, "/"); }, "a/b/c", "a/b/"},
        {"to forwards from the first set character", [](const char *t) { return String_StripToForwards(t, "/"); }, "a/b/c", "/b/c"},
        {"to backwards without the set", [](const char *t) { return String_StripToBackwards(t, ","); }, "abc", ""},
        {"to forwards without the set", [](const char *t) { return String_StripToForwards(t, ","); }, "abc", ""},
        {"empty text", [](const char *t) { return String_StripWhiteBackwards(t); }, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The row's text is a literal, so the call gets a copy in a std::string. Comparing that
        // copy with the literal afterwards shows a strip that wrote into its argument.
        std::string arg = c.text;
        const char *got = c.call(arg.c_str());
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.want);
        EXPECT_EQ(arg, c.text); // the argument is not changed
    }
}

// The size is that of the whole destination with its NUL, for String_Add too, and not the room
// left. "ab" plus "cdef" with size 5 therefore becomes "abcd": two old characters, two new ones
// and the NUL. A null source is left out of the copy, whereas an empty one given to String_Assign
// does clear the old text.
TEST(StringCopy, bounded_copies_never_write_past_the_size)
{
    struct Case {
        const char *what;
        bool add;           // String_Add, else String_Assign
        const char *before; // destination text before the call (null: unterminated 'z's)
        const char *source;
        int size;
        const char *want;
    } cases[] = {
        {"assign cuts at size-1", false, "", "abcdef", 4, "abc"},
        {"assign of a short text", false, "", "ab", 4, "ab"},
        {"assign exactly filling", false, "", "abc", 4, "abc"},
        {"assign into size 1", false, "", "abc", 1, ""},
        {"assign of null changes nothing", false, "old", nullptr, 4, "old"},
        {"assign of an empty text", false, "old", "", 4, ""},
        {"add cuts at size-1", true, "ab", "cdef", 5, "abcd"},
        {"add to a full destination", true, "abcd", "x", 5, "abcd"},
        {"add with room", true, "ab", "cd", 8, "abcd"},
        {"add of null changes nothing", true, "ab", nullptr, 8, "ab"},
        {"add to an unterminated destination", true, nullptr, "x", 4, "zzz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char buf[16];
        // The '#' bytes are the guard. A write beyond the permitted part replaces one of them and
        // is found by the loop at the end.
        memset(buf, '#', sizeof buf);
        // Copying strlen + 1 bytes brings the NUL along. The other branch lays down eight 'z's
        // with no NUL among them, so String_Add has to find its end from the size: with size 4 it
        // puts the NUL at index 3 and leaves "zzz".
        if (c.before != nullptr)
            memcpy(buf, c.before, strlen(c.before) + 1);
        else
            memset(buf, 'z', 8);
        char *rc = c.add ? String_Add(buf, c.source, c.size) : String_Assign(buf, c.source, c.size);
        // The destination comes back even when nothing was copied, as with a null source, so the
        // result does not tell whether the text was cut.
        EXPECT_EQ(rc, buf);
        EXPECT_STREQ(buf, c.want);
        // The old text with its NUL and the first size bytes may differ from '#', and everything
        // after the longer of the two must not. For "ab" with size 5 that is max(3, 5), so bytes 5
        // to 15 are checked. The unterminated row starts at 8, where its 'z's end.
        size_t untouched_from = c.before != nullptr ? std::max(strlen(c.before) + 1, (size_t)c.size) : 8;
        for (size_t i = untouched_from; i < sizeof buf; ++i)
            EXPECT_EQ(buf[i], '#') << "byte " << i;
    }
}

// With size 0 there is no room even for a NUL, so the old text stays whole. Size 1 differs: there
// String_Assign writes the NUL and leaves "".
TEST(StringCopy, size_zero_writes_nothing)
{
    char buf[4] = {'x', 'y', 'z', '\0'};
    EXPECT_EQ(String_Assign(buf, "abc", 0), buf);
    EXPECT_EQ(String_Add(buf, "abc", 0), buf);
    EXPECT_STREQ(buf, "xyz");
}

// An empty text has no last character and answers '\0', so a caller need not check the length
// first.
TEST(StringCopy, last_character)
{
    EXPECT_EQ(String_GetCharacterLast("abc"), 'c');
    EXPECT_EQ(String_GetCharacterLast(""), '\0');
}

// Mode 1 ignores case, mode 2 heeds it and mode 0 follows the mode set for the process. A mode
// outside these answers 0 even for two equal texts. The set mode outlives a call, so the first
// check and the mode 0 row need a process in which nobody has changed it yet.
TEST(StringCompare, comparison_modes)
{
    EXPECT_EQ(String_GetModeComparison(), COMPARISON_CASE);
    struct Case {
        const char *a;
        const char *b;
        int mode;
        int want;
    } cases[] = {
        {"ABC", "abc", 1, 1}, {"ABC", "abc", 2, 0}, {"ABC", "abc", 0, 0}, {"abc", "abc", 2, 1},
        {"abc", "abcd", 1, 0}, {"abc", "abc", 3, 0}, {"abc", "abc", -1, 0}, {"", "", 1, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(String_IsEqualMode(c.a, c.b, c.mode), c.want) << c.a << " " << c.b << " " << c.mode;
    EXPECT_EQ(String_IsEqual("ABC", "abc"), 0);

    // The setter answers 0 both here, where the mode takes effect, and for the unknown 7 below.
    // Whether a mode was accepted shows only in the later comparison and in the getter.
    EXPECT_EQ(String_SetModeComparison(COMPARISON_NOCASE), 0);
    EXPECT_EQ(String_IsEqual("ABC", "abc"), 1);
    EXPECT_EQ(String_SetModeComparison(7), 0);
    EXPECT_EQ(String_GetModeComparison(), COMPARISON_NOCASE);
}

// String_ToNormalModeWI folds in place: 1 keeps the text, 2 lowers it, 3 raises it and 0 uses the
// mode set for the process. An unknown mode answers 0 and leaves the text as it was. The mode 0
// row relies on the preserve default checked first.
TEST(StringCase, folds_in_the_three_case_modes)
{
    EXPECT_EQ(String_GetCaseMode(), CASE_PRESERVE);
    struct Case {
        int mode; // for String_ToNormalModeWI
        const char *text;
        const char *want;
        int rc;
    } cases[] = {
        {0, "MiXed-1", "MiXed-1", 1}, // current mode: preserve
        {1, "MiXed-1", "MiXed-1", 1},
        {2, "MiXed-1", "mixed-1", 1},
        {3, "MiXed-1", "MIXED-1", 1},
        {4, "MiXed-1", "MiXed-1", 0},
        {3, "\xe4x", "\xe4X", 1}, // only C-locale letters fold
    };
    for (const Case &c : cases) {
        std::string buf = c.text;
        EXPECT_EQ(String_ToNormalModeWI(buf.data(), c.mode), c.rc) << c.mode;
        EXPECT_EQ(buf, c.want) << c.mode;
    }

    // A refused mode must not disturb the current one, hence the getter right after it.
    EXPECT_EQ(String_SetCaseMode(4), 0);
    EXPECT_EQ(String_GetCaseMode(), CASE_PRESERVE);
    // CASE_PRESERVE comes last, so the loop also puts the process back to the mode the test found.
    const int modes[] = {CASE_LOWER, CASE_UPPER, CASE_PRESERVE};
    const char *wants[] = {"dbname", "DBNAME", "DbName"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(String_SetCaseMode(modes[i]), 1);
        std::string buf = "DbName";
        EXPECT_EQ(String_ToNormalWI(buf.data()), 1);
        EXPECT_EQ(buf, wants[i]);
    }
    EXPECT_EQ(String_ToUpperWI(nullptr), 0);
    EXPECT_EQ(String_ToLowerWI(nullptr), 0);
}

// Only white at the two ends goes. The blank inside "x y" stays, whatever the function's name
// suggests.
TEST(StringCase, no_whitespace_trims_in_place)
{
    struct Case {
        const char *text;
        const char *want;
    } cases[] = {
        {"  a  ", "a"}, {"a", "a"}, {"   ", ""}, {"\t x y \r\n", "x y"}, {"", ""},
    };
    for (const Case &c : cases) {
        std::string buf = c.text;
        EXPECT_EQ(String_ToNoWhitespaceWI(buf.data()), 1);
        // The trim ends the text with an earlier NUL, but the std::string keeps its old size.
        // Comparing up to the NUL is therefore needed: "  a  " still has size 5 when its text is
        // "a".
        EXPECT_STREQ(buf.c_str(), c.want) << '"' << c.text << '"';
    }
    // Null counts as done here and answers 1, whereas the upper and lower folders answer 0 for it.
    EXPECT_EQ(String_ToNoWhitespaceWI(nullptr), 1);
}

// Parts count from 1 and an empty one counts too, so "a,b,,c" has "" as part 3 and "c" as part 4.
// A range keeps the delimiters between its parts and must lie wholly within the text: 2 to 4 of
// "a,b,c" fails and does not stop at 3.
TEST(StringParts, parts_by_number_and_range)
{
    // The answer is the length of the first part: 2 up to the comma in "ab,c", and the whole 3
    // when there is no comma.
    EXPECT_EQ(string_getPart("ab,c", ","), 2);
    EXPECT_EQ(string_getPart("abc", ","), 3);
    struct Case {
        const char *text;
        int first;
        int last; // 0: String_GetPartId of first
        int size;
        const char *want; // null: 0 and the destination left alone
    } cases[] = {
        {"a,b,,c", 2, 0, 16, "b"},
        {"a,b,,c", 3, 0, 16, ""},
        {"a,b,,c", 4, 0, 16, "c"},
        {"a,b,,c", 5, 0, 16, nullptr},
        {"a,b,,c", 0, 0, 16, nullptr},
        {"a,bcd", 2, 0, 4, "bcd"}, // the part and its NUL fill the size exactly
        {"a,bcd", 2, 0, 3, nullptr},
        {"a,b,c", 2, 3, 16, "b,c"},
        {"a,b,c", 1, 3, 16, "a,b,c"},
        {"a,b,c", 2, 2, 16, "b"},
        {"a,b,c", 3, 2, 16, nullptr},
        {"a,b,c", 0, 2, 16, nullptr},
        {"a,b,c", 2, 4, 16, nullptr},
        {"a,b,c", 1, 3, 5, nullptr},
        {"a,b,c", 1, 3, 6, "a,b,c"},
    };
    for (const Case &c : cases) {
        // The prefilled text shows that a failing call wrote nothing. "a,b,c" needs 6 bytes with
        // its NUL, so size 5 is refused outright, with no shortened copy left behind.
        char buf[16] = "untouched";
        int rc = c.last == 0 ? String_GetPartId(c.text, ",", c.first, buf, c.size)
                             : String_GetPartRange(c.text, ",", c.first, c.last, buf, c.size);
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.first) + "-" + std::to_string(c.last));
        EXPECT_EQ(rc, c.want != nullptr ? 1 : 0);
        EXPECT_STREQ(buf, c.want != nullptr ? c.want : "untouched");
    }
}

} // namespace
