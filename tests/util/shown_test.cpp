// Checks how raw bytes become printable text through Shown_escape and Shown_head, which fill a
// caller's buffer, and qvd::shown, which is given just the text. Short inputs go through all three
// and must come out the same. Longer ones separate them: Shown_head adds the byte count when it
// shortens a text, while a tiny buffer makes both buffer functions end in a bare "...".
#define QVD_SRC "tests/util/shown_test"
// Outside text quoted for the log: escaped byte by byte, cut at whole escapes, and long
// texts shown as a bounded head with their length.
#include "util/shown.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Shown, escapes_every_byte_outside_printable_ascii_and_the_backslash)
{
    struct Case {
        // The inputs are std::string so that their size travels with them; the eight-byte case has
        // a zero byte in the middle, where a C string would end.
        std::string in, shown;
    } cases[] = {
        {"plain text: 1, 2; 3", "plain text: 1, 2; 3"},
        {"", ""},
        {"a\\b", "a\\\\b"},
        {"\x1b[2J\x07", "\\x1b[2J\\x07"},
        {"one\ntwo\r", "one\\x0atwo\\x0d"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"\x7f\x80\xff", "\\x7f\\x80\\xff"},
    };
    for (const Case &c : cases) {
        char out[SHOWN_HEAD_SIZE];
        EXPECT_EQ(Shown_escape(c.in.data(), c.in.size(), out, sizeof out), std::string(c.shown)) << c.shown;
        EXPECT_EQ(Shown_head(c.in.data(), c.in.size(), out, sizeof out), std::string(c.shown)) << c.shown;
        EXPECT_EQ(qvd::shown(c.in), c.shown);
    }
    // A null pointer is shown as empty text.
    EXPECT_EQ(qvd::shown(static_cast<const char *>(nullptr)), "");
}

TEST(Shown, a_long_text_is_its_head_of_at_most_eighty_characters_and_its_length)
{
    // The limit of eighty covers the head and its dots but not the length note: 81 bytes give 77
    // characters plus "...", then the count of input bytes.
    struct Case {
        std::string in, shown;
    } cases[] = {
        {std::string(80, 'n'), std::string(80, 'n')},
        {std::string(81, 'n'), std::string(77, 'n') + "... (81 bytes)"},
        {std::string(1 << 20, 'n'), std::string(77, 'n') + "... (1048576 bytes)"},
        /* Cut at a whole escape: 19 escapes of four characters fill 76, the 20th would
         * leave no room for "...". */
        {std::string(30, '\x1b'), [] {
             std::string s;
             for (int i = 0; i < 19; i++)
                 s += "\\x1b";
             return s + "... (30 bytes)";
         }()},
    };
    for (const Case &c : cases) {
        char out[SHOWN_HEAD_SIZE];
        EXPECT_EQ(Shown_head(c.in.data(), c.in.size(), out, sizeof out), c.shown);
        // Strictly less, because the buffer must also hold the terminating zero.
        EXPECT_LT(c.shown.size(), static_cast<size_t>(SHOWN_HEAD_SIZE));
    }
}

TEST(Shown, a_small_buffer_cuts_the_escaped_text_at_a_whole_escape)
{
    // Ten bytes hold nine characters and the terminator. One escape and the dots take seven; a
    // second escape would need eleven. Nine plain characters fit exactly and get no dots.
    char out[10];
    EXPECT_STREQ(Shown_escape("\x1b\x1b\x1b", 3, out, sizeof out), "\\x1b...");
    EXPECT_STREQ(Shown_escape("abcdefghijkl", 12, out, sizeof out), "abcdef...");
    EXPECT_STREQ(Shown_escape("abcdefghi", 9, out, sizeof out), "abcdefghi");
    EXPECT_STREQ(Shown_head("abcdefghijkl", 12, out, sizeof out), "abcdef...");
    // A single byte has room for the terminator alone, so the result is empty, without dots.
    char one[1];
    EXPECT_STREQ(Shown_escape("abc", 3, one, sizeof one), "");
}

} // namespace
