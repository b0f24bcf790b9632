// Each test opens a reader on a short text or file, steps through it one character at a time and
// compares the counters, the line text and the error stack with values worked out by hand. The
// fixture gives every test a memory context of its own, under which the readers are opened, so a
// context left behind shows up as a child of it. Two states matter throughout: while a source is
// open, push-back and position changes act on the top one; once a read has answered 0, no source
// is open, and the positions can be read but no longer set. Some failures close the whole reader,
// and after those the tests must not touch its handle again.
#define QVD_SRC "tests/acc/srcin_test"
/*
 * srcin_test.cpp - nested source input: reading memory texts and files through the
 * source stack, line and column counting, push-back (also across the end of a nested
 * source), lines, names, the depth limit and failures.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "acc/srcin.h"
#include "emi/estk.h"
#include "util/mtx.h"
#include "util/failing_alloc.h"

namespace {

class SrcTest : public ::testing::Test {
  protected:
    // Parent of the readers' contexts. Tests of failed opens ask for its first child, and
    // MTXID_BAD then proves that nothing was left open.
    MTXID parent = MTXID_BAD;
    std::vector<std::string> files;

    void SetUp() override
    {
        // The threadsafe style starts the test program afresh for each death check instead of
        // going on in a plain fork.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        parent = MTX_OPEN();
        ASSERT_NE(parent, MTXID_BAD);
        // Emptied so that the codes a test finds on top of the error stack come from its own
        // calls.
        estk_clear(0);
    }
    void TearDown() override
    {
        // Disarmed before anything else, so that the clean-up below cannot run into a forced
        // allocation failure.
        FailingAlloc::disarm();
        Mtx_close(parent);
        for (const std::string &f : files)
            unlink(f.c_str());
        estk_clear(0);
    }

    // The text is passed as a C string and so ends at its first NUL; content with NUL bytes inside
    // has to go through make_file.
    SRCID open_text(const char *text, const char *name = "outer", int line = 1, int col = 0)
    {
        return Src_open(SRC_BUF, text, name, line, col, parent);
    }

    /* A file holding exactly the bytes given. */
    std::string make_file(const std::string &bytes)
    {
        std::string path = ::testing::TempDir() + "srcin_XXXXXX";
        // mkstemp writes the chosen name over the X's in place, so path holds the real file name
        // from here on.
        int fd = mkstemp(path.data());
        // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be
        // used in a function that returns a string.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        files.push_back(path);
        return path;
    }

    /* Every character up to the end of input. */
    static std::string read_all(SRCID src)
    {
        // Reading the 0 also ends the last source. Afterwards Src_ungetc answers 0, and
        // Src_setline, Src_setcol and Src_pop end the process, so tests that need an open source
        // stop one read earlier.
        std::string out;
        for (int c; (c = Src_getc(src)) != 0;)
            out.push_back(static_cast<char>(c));
        return out;
    }
};

TEST_F(SrcTest, reading_counts_lines_columns_and_keeps_the_current_line)
{
    struct Case {
        const char *text;
        int line, col; // starting position
        int end_line, end_col;
        const char *curline; // at the end
    };
    // A tab goes to the next multiple of eight and always moves: after "abc" from 3 to 8, after
    // "abcdefgh" from 8 to 16, so the x ends at 17. The line text holds blanks in place of the
    // tab. A starting column is filled with blanks too, which is why "x" from column 4 gives four
    // blanks and the x.
    const Case cases[] = {
        {"ab\ncd", 1, 0, 2, 2, "cd"},
        {"abc\t", 1, 0, 1, 8, "abc     "},
        {"abcdefgh\tx", 1, 0, 1, 17, "abcdefgh        x"},
        {"\t\t", 7, 0, 7, 16, "                "},
        {"x", 3, 4, 3, 5, "    x"},
        {"a\n\nb\n", 10, 0, 13, 0, ""},
        {"", 5, 2, 5, 2, "  "},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        SRCID src = open_text(k.text, "t", k.line, k.col);
        ASSERT_NE(src, SRCID_BAD);
        EXPECT_EQ(read_all(src), k.text);
        // The source has already ended here; the position and line text can still be asked for.
        EXPECT_EQ(Src_getline(src), k.end_line);
        EXPECT_EQ(Src_getcol(src), k.end_col);
        EXPECT_STREQ(Src_getcurline(src), k.curline);
        EXPECT_EQ(Src_close(src), 1);
    }
}

TEST_F(SrcTest, the_end_of_input_answers_zero_again_and_again)
{
    SRCID src = open_text("ab\ncd");
    ASSERT_NE(src, SRCID_BAD);
    const int expected[] = {'a', 'b', '\n', 'c', 'd', 0, 0, 0};
    for (int e : expected)
        EXPECT_EQ(Src_getc(src), e);
    // Refused with 0 and without effect: the next read still gives 0 and the column stays at 2.
    EXPECT_EQ(Src_ungetc(src, 'd'), 0); // no source is open any more
    EXPECT_EQ(Src_getc(src), 0);
    // Positions are those the first entry was left with.
    EXPECT_EQ(Src_getline(src), 2);
    EXPECT_EQ(Src_getcol(src), 2);
    EXPECT_STREQ(Src_getname(src), "outer");
    Src_close(src);
}

TEST_F(SrcTest, push_back_undoes_the_count_of_the_character)
{
    struct Case {
        const char *text;  // read completely, then its last character is pushed back
        int line, col;     // expected after the push-back
        const char *curline;
    };
    const Case cases[] = {
        {"abc\t", 1, 3, "abc"},
        {"ab\n", 1, 2, "ab"},
        {"a\tb\n", 1, 9, "a       b"},
        {"xyz", 1, 2, "xy"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        SRCID src = open_text(k.text);
        ASSERT_NE(src, SRCID_BAD);
        // Reading no further than the last character leaves the source open.
        const std::string all = k.text;
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(Src_getc(src), static_cast<unsigned char>(all[i]));
        ASSERT_EQ(Src_ungetc(src, all.back()), 1);
        EXPECT_EQ(Src_getline(src), k.line);
        EXPECT_EQ(Src_getcol(src), k.col);
        EXPECT_STREQ(Src_getcurline(src), k.curline);
        // The character comes back and is counted again.
        EXPECT_EQ(Src_getc(src), all.back());
        EXPECT_EQ(Src_getc(src), 0);
        Src_close(src);
    }
}

// The text of just one finished line can be brought back. Going back over a second newline still
// restores line number and column, but not the characters.
TEST_F(SrcTest, only_the_last_newline_is_undone_exactly)
{
    SRCID src = open_text("ab\ncd\nef");
    ASSERT_NE(src, SRCID_BAD);
    for (int i = 0; i < 6; ++i) // through the second newline
        Src_getc(src);
    ASSERT_EQ(Src_getline(src), 3);
    Src_ungetc(src, '\n');
    EXPECT_EQ(Src_getline(src), 2);
    EXPECT_STREQ(Src_getcurline(src), "cd");
    Src_ungetc(src, 'd');
    Src_ungetc(src, 'c');
    Src_ungetc(src, '\n');
    // The counter comes back, the text of the first line does not.
    EXPECT_EQ(Src_getline(src), 1);
    EXPECT_EQ(Src_getcol(src), 2);
    // Only the length is compared: it has to agree with column 2, while the characters themselves
    // are not promised.
    EXPECT_EQ(strlen(Src_getcurline(src)), 2u);
    EXPECT_EQ(read_all(src), "\ncd\nef");
    // Both newlines are read a second time, so the count goes from 1 to 3 again.
    EXPECT_EQ(Src_getline(src), 3);
    Src_close(src);
}

TEST_F(SrcTest, push_back_before_the_first_column_keeps_the_counters_and_the_buffer_sound)
{
    SRCID src = open_text("a\nb");
    ASSERT_NE(src, SRCID_BAD);
    EXPECT_EQ(Src_getc(src), 'a');
    EXPECT_EQ(Src_getc(src), '\n');
    // Characters the source never gave at this point may be pushed back too.
    ASSERT_EQ(Src_ungetc(src, 'q'), 1);
    ASSERT_EQ(Src_ungetc(src, 'r'), 1);
    // Each push-back takes one from the column even below zero: 0, -1, -2. The line text must then
    // be empty, and the two reads that follow bring the column back to 0 without leaving q or r in
    // the line.
    EXPECT_EQ(Src_getcol(src), -2);
    EXPECT_STREQ(Src_getcurline(src), "");
    EXPECT_EQ(Src_getc(src), 'r');
    EXPECT_EQ(Src_getc(src), 'q');
    EXPECT_EQ(Src_getcol(src), 0);
    EXPECT_EQ(Src_getc(src), 'b');
    EXPECT_EQ(Src_getcol(src), 1);
    EXPECT_STREQ(Src_getcurline(src), "b");
    Src_close(src);
}

TEST_F(SrcTest, pushed_back_characters_come_back_last_in_first_out_beyond_the_first_capacity)
{
    SRCID src = open_text("z");
    ASSERT_NE(src, SRCID_BAD);
    std::string pushed;
    for (int i = 0; i < 100; ++i) {
        char c = static_cast<char>('A' + i % 26);
        ASSERT_EQ(Src_ungetc(src, c), 1) << i;
        // Inserting at the front mirrors the expected order: the character pushed last is read
        // first.
        pushed.insert(pushed.begin(), c);
    }
    // None of the hundred has been read yet, so the push-back buffer must have room for all of
    // them at once.
    EXPECT_GE(src->usize, 100);
    EXPECT_EQ(read_all(src), pushed + "z");
    Src_close(src);
}

TEST_F(SrcTest, getl_stores_at_most_n_characters_and_stops_after_a_newline)
{
    struct Case {
        const char *text;
        int n;
        int count;
        const char *stored; // the first count bytes
        bool terminated;
        int next; // the character Src_getc gives afterwards
    };
    // The closing NUL is written only when fewer than n characters were stored. "ab\n" with n = 10
    // gets one; with n = 3 it fills the room exactly and gets none, so a caller has to go by the
    // count. With n = 0 nothing is stored or read.
    const Case cases[] = {
        {"abcdefg\n", 5, 5, "abcde", false, 'f'},
        {"ab\ncd", 10, 3, "ab\n", true, 'c'},
        {"ab\ncd", 3, 3, "ab\n", false, 'c'},
        {"xy", 10, 2, "xy", true, 0},
        {"", 4, 0, "", true, 0},
        {"abc", 0, 0, "", false, 'a'},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.text) + " n=" + std::to_string(k.n));
        SRCID src = open_text(k.text);
        ASSERT_NE(src, SRCID_BAD);
        char buf[16];
        // The filler makes a missing NUL visible: the byte after the stored ones must still be
        // '#'.
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(Src_getl(src, buf, k.n), k.count);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(k.count)), k.stored);
        EXPECT_EQ(buf[k.count], k.terminated ? '\0' : '#');
        EXPECT_EQ(Src_getc(src), k.next);
        Src_close(src);
    }
}

TEST_F(SrcTest, nested_sources_are_read_before_the_rest_of_the_outer_one)
{
    SRCID src = open_text("12\n3", "outer", 1, 0);
    ASSERT_NE(src, SRCID_BAD);
    EXPECT_EQ(Src_getc(src), '1');
    ASSERT_EQ(Src_push(src, SRC_NCBUF, "ab\nc", "inner", 10, 4), 1);
    EXPECT_STREQ(Src_getname(src), "inner");
    EXPECT_EQ(Src_getline(src), 10);
    EXPECT_EQ(Src_getcol(src), 4);
    EXPECT_EQ(Src_getc(src), 'a');
    EXPECT_STREQ(Src_getcurline(src), "    a");
    EXPECT_EQ(Src_getc(src), 'b');
    EXPECT_EQ(Src_getc(src), '\n');
    // The inner source has now given its last character but stays on top until the next read, so
    // the line is still its own: 10 plus one newline is 11.
    EXPECT_EQ(Src_getc(src), 'c');
    EXPECT_EQ(Src_getline(src), 11);
    EXPECT_STREQ(Src_getcurline(src), "c");
    EXPECT_EQ(Src_getc(src), '2'); // the inner source ended on the way
    // The outer source goes on where it stood.
    EXPECT_STREQ(Src_getname(src), "outer");
    EXPECT_EQ(Src_getline(src), 1);
    EXPECT_EQ(Src_getcol(src), 2);
    EXPECT_STREQ(Src_getcurline(src), "12");
    EXPECT_EQ(read_all(src), "\n3");
    EXPECT_EQ(Src_getline(src), 2);
    Src_close(src);
}

TEST_F(SrcTest, push_back_after_a_nested_source_ended_belongs_to_the_source_below)
{
    SRCID src = open_text("xy");
    ASSERT_NE(src, SRCID_BAD);
    EXPECT_EQ(Src_getc(src), 'x');
    ASSERT_EQ(Src_push(src, SRC_BUF, "b", "inner", 5, 0), 1);
    EXPECT_EQ(Src_getc(src), 'b');
    EXPECT_EQ(Src_getc(src), 'y'); // the inner source ended on the way
    EXPECT_STREQ(Src_getname(src), "outer");
    ASSERT_EQ(Src_ungetc(src, 'y'), 1);
    ASSERT_EQ(Src_ungetc(src, 'b'), 1);
    // The b was counted in the inner source, yet undoing it lowers the outer column: 2 after the
    // y, then 1, then 0.
    EXPECT_EQ(Src_getcol(src), 0); // both undone on the outer source
    EXPECT_EQ(Src_getc(src), 'b');
    EXPECT_EQ(Src_getc(src), 'y');
    EXPECT_STREQ(Src_getcurline(src), "by"); // the characters as read again
    EXPECT_EQ(Src_getline(src), 1);
    EXPECT_EQ(Src_getc(src), 0);
    Src_close(src);
}

TEST_F(SrcTest, pop_drops_the_push_back_of_the_top_source_only)
{
    SRCID src = open_text("xy");
    ASSERT_NE(src, SRCID_BAD);
    EXPECT_EQ(Src_getc(src), 'x');
    ASSERT_EQ(Src_ungetc(src, 'x'), 1); // pushed back for the outer source
    ASSERT_EQ(Src_push(src, SRC_BUF, "inner text", "inner", 1, 0), 1);
    EXPECT_EQ(Src_getc(src), 'i');
    ASSERT_EQ(Src_ungetc(src, 'q'), 1);
    ASSERT_EQ(Src_ungetc(src, 'r'), 1);
    // Drops q, r and the unread "nner text" together, while the x pushed back earlier waits in the
    // outer source.
    EXPECT_EQ(Src_pop(src), 1);
    EXPECT_EQ(read_all(src), "xy");
    Src_close(src);
}

TEST_F(SrcTest, names_get_one_id_each_and_an_empty_name_takes_the_outer_one)
{
    SRCID src = open_text("....", "main.rules");
    ASSERT_NE(src, SRCID_BAD);
    int outer = Src_getnameid(src);
    EXPECT_NE(outer, 0);
    ASSERT_EQ(Src_push(src, SRC_BUF, "a", "", 1, 0), 1);
    EXPECT_EQ(Src_getnameid(src), outer);
    EXPECT_STREQ(Src_getname(src), "main.rules");
    ASSERT_EQ(Src_push(src, SRC_BUF, "b", "incl", 1, 0), 1);
    int incl = Src_getnameid(src);
    EXPECT_NE(incl, outer);
    // A name already entered is found again and keeps its id.
    ASSERT_EQ(Src_push(src, SRC_BUF, "c", "incl", 1, 0), 1);
    EXPECT_EQ(Src_getnameid(src), incl);
    ASSERT_EQ(Src_setname(src, "other"), 1);
    EXPECT_STREQ(Src_getname(src), "other");
    // The source right below is named "incl", yet the empty name gives the id of "main.rules", the
    // first source.
    ASSERT_EQ(Src_setname(src, ""), 1);
    EXPECT_EQ(Src_getnameid(src), outer);
    EXPECT_STREQ(Src_getidname(src, incl), "incl");
    EXPECT_EQ(Src_getidname(src, 0), nullptr);
    EXPECT_EQ(Src_getidname(src, 999), nullptr);
    Src_close(src);
}

TEST_F(SrcTest, a_reader_opened_without_a_name_has_none)
{
    SRCID src = open_text("abc", "");
    ASSERT_NE(src, SRCID_BAD);
    // Id 0 stands for no name, and a nested source with an empty name then has nothing to take
    // over.
    EXPECT_EQ(Src_getnameid(src), 0);
    EXPECT_EQ(Src_getname(src), nullptr);
    ASSERT_EQ(Src_push(src, SRC_BUF, "x", "", 1, 0), 1);
    EXPECT_EQ(Src_getname(src), nullptr);
    Src_close(src);
}

TEST_F(SrcTest, a_twenty_first_source_closes_the_reader_with_400)
{
    std::string path = make_file("file text");
    SRCID src = open_text("0");
    ASSERT_NE(src, SRCID_BAD);
    // Kept aside because src may not be read once the refused push has closed the reader.
    MTXID own = src->mtxid;
    EXPECT_EQ(Mtx_parent(own), parent);
    // The opening text takes entry 0, so SRC_MAXSRC - 1 pushes fill the stack. Files and memory
    // texts alternate, so that the forced close also has open files to deal with.
    for (int i = 1; i < SRC_MAXSRC; ++i) {
        int stype = i % 2 ? SRC_FILE : SRC_BUF;
        ASSERT_EQ(Src_push(src, stype, stype == SRC_FILE ? path.c_str() : "t", "n", i, 0), 1) << i;
    }
    EXPECT_EQ(src->stp, SRC_MAXSRC - 1);
    EXPECT_TRUE(estk_empty(0));
    EXPECT_EQ(Src_push(src, SRC_BUF, "one too many", "n", 1, 0), 0);
    EXPECT_EQ(estk_top(0), 400);
    EXPECT_EQ(estk_topsev(0), EMI_WARNING);
    // The reader and its context are gone (files closed: leak detection would tell).
    EXPECT_FALSE(Mtx_is_open(own));
    EXPECT_EQ(Mtx_first_child(parent), MTXID_BAD);
}

TEST_F(SrcTest, files_are_read_byte_by_byte_and_nul_bytes_are_skipped)
{
    // The length 6 is given because the string would otherwise end at the NUL inside it.
    std::string path = make_file(std::string("ab\0c\n\xe9", 6));
    SRCID src = Src_open(SRC_FILE, path.c_str(), "f", 1, 0, parent);
    ASSERT_NE(src, SRCID_BAD);
    EXPECT_EQ(Src_getc(src), 'a');
    EXPECT_EQ(Src_getc(src), 'b');
    EXPECT_EQ(Src_getc(src), 'c');
    // The skipped NUL is not counted either: a, b and c make column 3. It could not be passed on,
    // since 0 means the end of input.
    EXPECT_EQ(Src_getcol(src), 3);
    EXPECT_EQ(Src_getc(src), '\n');
    EXPECT_EQ(Src_getc(src), 0xe9); // bytes are answered unsigned
    EXPECT_EQ(Src_getc(src), 0);
    EXPECT_EQ(Src_getline(src), 2);
    Src_close(src);

    src = open_text("\xe9");
    EXPECT_EQ(Src_getc(src), 0xe9);
    Src_close(src);
}

TEST_F(SrcTest, a_file_that_cannot_be_opened_gives_401)
{
    const std::string missing = ::testing::TempDir() + "srcin_no_such_dir/none.rules";
    EXPECT_EQ(Src_open(SRC_FILE, missing.c_str(), "f", 1, 0, parent), SRCID_BAD);
    EXPECT_EQ(estk_top(0), 401);
    EXPECT_EQ(estk_topsev(0), EMI_WARNING);
    EXPECT_EQ(Mtx_first_child(parent), MTXID_BAD); // nothing left open
    estk_clear(0);

    // Pushed onto an open reader, the failure leaves the reader as it was.
    SRCID src = open_text("ab");
    ASSERT_NE(src, SRCID_BAD);
    EXPECT_EQ(Src_getc(src), 'a');
    // Unlike a push beyond the depth limit, a file that cannot be opened does not close the
    // reader.
    EXPECT_EQ(Src_push(src, SRC_FILE, missing.c_str(), "f", 7, 0), 0);
    EXPECT_EQ(estk_top(0), 401);
    EXPECT_EQ(src->stp, 0);
    EXPECT_STREQ(Src_getname(src), "outer");
    EXPECT_EQ(Src_getc(src), 'b');
    EXPECT_EQ(Src_getc(src), 0);
    Src_close(src);
}

TEST_F(SrcTest, long_lines_grow_the_line_buffers)
{
    std::string line(1000, 'x');
    line[500] = '\t';
    std::string text = line + "\nz";
    SRCID src = open_text(text.c_str());
    ASSERT_NE(src, SRCID_BAD);
    for (size_t i = 0; i < line.size(); ++i)
        Src_getc(src);
    // The 999 plain characters count one each. The tab stands at column 500 and goes to 504, the
    // next multiple of eight, so it counts four: 1003 in all.
    const int col = 1000 - 1 + 4; // the tab at column 500 ends at 504
    EXPECT_EQ(Src_getcol(src), col);
    const char *cur = Src_getcurline(src);
    EXPECT_EQ(strlen(cur), static_cast<size_t>(col));
    EXPECT_EQ(std::string(cur + 500, 4), "    ");
    // The buffer must keep room for one more full tab beyond the current column.
    EXPECT_GT(src->srcs[0].lbufsize, col + SRC_TABWIDTH);
    EXPECT_EQ(Src_getc(src), '\n');
    EXPECT_EQ(Src_ungetc(src, '\n'), 1);
    EXPECT_EQ(strlen(Src_getcurline(src)), static_cast<size_t>(col));
    Src_close(src);
}

TEST_F(SrcTest, setting_line_and_column_moves_the_position_of_the_top_source)
{
    SRCID src = open_text("abcdef");
    ASSERT_NE(src, SRCID_BAD);
    Src_getc(src);
    Src_getc(src);
    EXPECT_EQ(Src_setline(src, 40), 1);
    EXPECT_EQ(Src_setcol(src, 6), 1);
    // Moving right fills with blanks and moving left cuts the line text. Neither changes what is
    // read next, which is still the c.
    EXPECT_STREQ(Src_getcurline(src), "ab    ");
    EXPECT_EQ(Src_getc(src), 'c');
    EXPECT_STREQ(Src_getcurline(src), "ab    c");
    EXPECT_EQ(Src_setcol(src, 1), 1);
    EXPECT_STREQ(Src_getcurline(src), "a");
    EXPECT_EQ(Src_setcol(src, 600), 1);
    EXPECT_EQ(strlen(Src_getcurline(src)), 600u);
    EXPECT_EQ(Src_getline(src), 40);
    Src_close(src);
}

TEST_F(SrcTest, a_reader_without_parent_has_a_root_context)
{
    SRCID src = Src_open(SRC_BUF, "a", "n", 1, 0, MTXID_BAD);
    ASSERT_NE(src, SRCID_BAD);
    EXPECT_EQ(Mtx_parent(src->mtxid), MTXID_BAD);
    MTXID own = src->mtxid;
    EXPECT_EQ(Src_close(src), 1);
    EXPECT_FALSE(Mtx_is_open(own));
}

TEST_F(SrcTest, running_out_of_memory_fails_cleanly)
{
    // Closing a context tree needs a list that the first close allocates: make it
    // before any allocation fails.
    Src_close(open_text("warm up"));
    // Opening fails at every allocation in turn without leaving anything behind.
    for (int nth = 1;; ++nth) {
        FailingAlloc::arm(nth);
        SRCID src = Src_open(SRC_BUF, "ab", "name", 1, 0, parent);
        // Disarmed before any check, so that the failure can hit only the call under test.
        FailingAlloc::disarm();
        if (src != SRCID_BAD) {
            EXPECT_EQ(Src_getc(src), 'a');
            Src_close(src);
            break;
        }
        EXPECT_EQ(Mtx_first_child(parent), MTXID_BAD) << nth;
        estk_clear(0);
        ASSERT_LT(nth, 200);
    }

    // Push-back: the first buffer and its growth.
    SRCID src = open_text("ab");
    ASSERT_NE(src, SRCID_BAD);
    FailingAlloc::arm(1);
    EXPECT_EQ(Src_ungetc(src, 'x'), 0);
    FailingAlloc::disarm();
    // Fills the first buffer exactly, so the next push-back has to enlarge it and meets the armed
    // failure.
    for (int i = 0; i < SRC_UBUF_INITIAL; ++i)
        ASSERT_EQ(Src_ungetc(src, 'x'), 1);
    FailingAlloc::arm(1);
    EXPECT_EQ(Src_ungetc(src, 'y'), 0);
    FailingAlloc::disarm();
    // Neither refused character may appear, and those accepted before must all still be there.
    EXPECT_EQ(read_all(src), std::string(SRC_UBUF_INITIAL, 'x') + "ab");

    // A name that cannot be entered closes the reader.
    src = open_text("ab");
    ASSERT_NE(src, SRCID_BAD);
    // Src_setname closes the reader when it fails, so the context id is kept for the check and no
    // Src_close follows.
    MTXID own = src->mtxid;
    FailingAlloc::arm(1);
    EXPECT_EQ(Src_setname(src, "a new name"), 0);
    FailingAlloc::disarm();
    EXPECT_FALSE(Mtx_is_open(own));
    estk_clear(0);
}

using SrcDeathTest = SrcTest;

// The suite name ends in DeathTest because googletest runs such suites before the others.
TEST_F(SrcDeathTest, misuse_ends_the_process)
{
    SRCID src = open_text("ab");
    ASSERT_NE(src, SRCID_BAD);
    // The statement runs in a child process, so src stays usable here after each expected death.
    EXPECT_DEATH(Src_ungetc(src, '\0'), "Assertion failed");
    SRC foreign;
    // A zeroed structure that Src_open never set up must be told from a real reader; the nil
    // handle below has a message of its own.
    memset(&foreign, 0, sizeof foreign);
    EXPECT_DEATH(Src_getc(&foreign), "Assertion failed");
    EXPECT_DEATH(Src_getc(SRCID_BAD), "Illegal nil pointer");
    // Ends the only source, which is what makes the three calls below misuse.
    read_all(src);
    EXPECT_DEATH(Src_setline(src, 3), "Assertion failed");
    EXPECT_DEATH(Src_setcol(src, 3), "Assertion failed");
    EXPECT_DEATH(Src_pop(src), "Assertion failed");
    // With no source open a NUL is refused quietly.
    EXPECT_EQ(Src_ungetc(src, '\0'), 0);
    Src_close(src);
}

} // namespace
