// Message files: the generated files, the file form, the directory search, the
// fall-backs, cut texts and damaged files.
#define QVD_SRC "tests/dbclient/base/rmsg_test"
#include "base/rmsg.h"

#include "base/tcb.h"
#include "dbbase_fixture.h"

#include <string.h>

#include <map>
#include <vector>

namespace {

/* A message file in the file form: narrow or wide index, texts after it. */
std::string tem(const std::map<int, std::string> &texts, bool wide = false)
{
    // Appends the low n bytes of v, highest first. A negative number is cut to its two's
    // complement: -201 in two bytes becomes ff 37.
    auto be = [](std::string &s, uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            s += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    std::string head, index, body;
    be(head, wide ? 0xFE69 : 0xFE68, 2);
    be(head, static_cast<uint32_t>(texts.size()), 2);
    // The first text starts after the 4-byte header and the whole index. A narrow entry takes 2 +
    // 2 + 4 = 8 bytes and a wide one 4 + 2 + 4 = 10, so one narrow record puts its text at offset
    // 12.
    uint32_t offset = 4 + static_cast<uint32_t>(texts.size()) * (wide ? 10 : 8);
    // The map runs in ascending signed order, which gives the sorted index that a binary search
    // needs.
    for (const auto &[n, t] : texts) {
        be(index, static_cast<uint32_t>(n), wide ? 4 : 2);
        be(index, static_cast<uint32_t>(t.size()), 2);
        be(index, offset, 4);
        body += t;
        offset += static_cast<uint32_t>(t.size());
    }
    return head + index + body;
}

struct Rmsg : DbBaseTest {
    void SetUp() override
    {
        DbBaseTest::SetUp();
        if (IsSkipped()) /* it ran in a process of its own, with nothing made here */
            return;
        /* The generated files in the tree laid out by the build. */
        fs::create_directories(tessarondir() / "msg");
        // The directory is copied, not linked, because the tests below remove and replace files in
        // it and must leave the build's own tree alone.
        fs::copy(fs::path(TESSARON_TREE) / "msg" / "en_US.8859-1", tessarondir() / "msg" / "en_US.8859-1");
    }
    // Looks up one message and returns its text up to the NUL. The return code goes out through rc
    // when the caller asks for it.
    static std::string msg(int number, int size = 256, int *rc = nullptr)
    {
        std::vector<char> buf(static_cast<size_t>(size) + 8, '#');
        int r = rgetmsg(number, buf.data(), size);
        if (rc != nullptr)
            *rc = r;
        return buf.data();
    }
};

TEST_F(Rmsg, generated_texts_of_every_file)
{
    struct Case {
        int number;
        const char *text;
    };
    // The texts come back raw: a %s stays in place for the caller to fill.
    const Case cases[] = {
        {-201, "A syntax error has occurred."},
        {-206, "The specified table (%s) is not in the database."},
        {-406, "Memory allocation failed."},
        {-1232, "Message buffer too small."},
        {-111, "ISAM error: no record found."},
        {-7204, "Cannot set the collation locale of the operating system (LC_COLLATE)."},
        {-23101, "Unable to load locale categories."},
        {-25582, "Network connection is broken."},
        {-34394, "The client locale's code set does not treat the ASCII letters as single characters."},
        {32765, "Cannot open file '%s'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        // Starting from 1 proves that the 0 was set by the lookup.
        int rc = 1;
        EXPECT_EQ(msg(c.number, 256, &rc), c.text);
        EXPECT_EQ(rc, 0);
    }
    /* The operating-system texts come from the machine itself. */
    EXPECT_EQ(msg(-ENOENT), strerror(ENOENT));
}

TEST_F(Rmsg, unknown_numbers_and_missing_files_fall_back)
{
    int rc = 0;
    // The file exists but has no such number, so a fall-back text with the number filled in is
    // returned along with RMSG_NOMSG.
    EXPECT_EQ(msg(-299, 256, &rc), "Unknown error message number '-299'\n");
    EXPECT_EQ(rc, RMSG_NOMSG);
    fs::remove(tessarondir() / "msg" / "en_US.8859-1" / "csqli.tem");
    EXPECT_EQ(msg(-1801, 256, &rc), "Cannot open file 'csqli.tem'\n");
    EXPECT_EQ(rc, RMSG_NOFILE);
    // With the whole directory gone even the fall-back texts have no file to come from, yet the
    // caller still gets a readable message naming the file it needed.
    fs::remove_all(tessarondir() / "msg");
    EXPECT_EQ(msg(-201, 256, &rc), "Cannot open file 'csql.tem'\n");
    EXPECT_EQ(rc, RMSG_NOFILE);
    char buf[32] = "untouched";
    // Asking for the fall-back numbers themselves has nothing left to fall back on: the answer is
    // -1 and the buffer keeps its old content.
    EXPECT_EQ(rgetmsg(32765, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(rgetmsg(32766, buf, sizeof buf), -1);
}

TEST_F(Rmsg, fall_back_texts_are_never_formats)
{
    // 32766 is the text used for unknown numbers. Only its %d is replaced, and the other marks are
    // copied as they stand. Handing the text to printf would make it fetch arguments that were
    // never passed.
    write("tessaron/msg/en_US.8859-1/os.tem", tem({{32766, "Number %d %s %n %x\n"}}));
    write("tessaron/msg/en_US.8859-1/csql.tem", tem({{-201, "x"}}));
    EXPECT_EQ(msg(-299), "Number -299 %s %n %x\n");
}

TEST_F(Rmsg, cut_texts_and_lengths)
{
    write("m.tem", tem({{5, "abcd"}}));
    _setmsgfile((root / "m.tem").c_str());
    char buf[8];
    int len = 0;
    // Size 5 just fits "abcd" and its NUL. Size 4 cuts the text to "abc" and answers RMSG_CUT, but
    // len still gives the full length of 4, so a caller can tell how much room is needed.
    EXPECT_EQ(rgetlmsg(5, buf, 5, &len), 0);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(rgetlmsg(5, buf, 4, &len), RMSG_CUT);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(len, 4);
}

TEST_F(Rmsg, binary_search_over_many_records_narrow_and_wide)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        std::map<int, std::string> texts;
        // Steps of 7 leave gaps between the numbers. The narrow set runs from -2000 to 93 and so
        // crosses zero, which an unsigned comparison would put in the wrong order. The wide set
        // starts at -100000, which does not fit in two bytes.
        for (int i = 0; i < 300; ++i)
            texts[wide ? -100000 + i * 7 : -2000 + i * 7] = "text " + std::to_string(i);
        write("m.tem", tem(texts, wide));
        // The file is rewritten under the same name, so the one still open from the round before
        // has to be closed first.
        rclosemsg(0);
        _setmsgfile((root / "m.tem").c_str());
        for (const auto &[n, t] : texts)
            ASSERT_EQ(msg(n), t) << n;
        int rc = 0;
        // -1999 lies between the records -2000 and -1993, so the search must end without a match
        // instead of taking a neighbour.
        msg(wide ? -100000 + 1 : -1999, 256, &rc);
        EXPECT_EQ(rc, RMSG_NOMSG);
    }
}

TEST_F(Rmsg, damaged_files_are_refused)
{
    struct Case {
        std::string data;
        int rc;
    };
    std::string good = tem({{5, "abcd"}});
    std::string bad_offset = good;
    // In this file bytes 4 and 5 hold the number, 6 and 7 the length, 8 to 11 the offset and 12 to
    // 15 the text. The change moves the offset from 12 to 127, past the end of the 16 bytes.
    bad_offset[11] = static_cast<char>(0x7f);
    std::string bad_length = good;
    // The length goes from 4 to 64, more than the file holds.
    bad_length[7] = static_cast<char>(0x40);
    // The codes tell the damage apart: an empty file, a wrong first word or a count of 0xffff is
    // RMSG_BADFILE, while a plausible header whose index or text cannot be read is RMSG_BADREAD. A
    // count of 0 is a valid file that merely lacks the number.
    const Case cases[] = {
        {"", RMSG_BADFILE},
        {std::string("\xfe\x67\x00\x01", 4), RMSG_BADFILE},
        {std::string("\xfe\x68\x00\x00", 4), RMSG_NOMSG},
        {std::string("\xfe\x68\x00\x05", 4), RMSG_BADREAD},
        {std::string("\xfe\x68\xff\xff", 4), RMSG_BADFILE},
        {bad_offset, RMSG_BADREAD},
        {bad_length, RMSG_BADREAD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rc);
        write("m.tem", c.data);
        rclosemsg(0);
        _setmsgfile((root / "m.tem").c_str());
        char buf[64];
        int len = 0;
        EXPECT_EQ(rgetlmsg(5, buf, sizeof buf, &len), c.rc);
    }
}

TEST_F(Rmsg, language_directory_first_then_english)
{
    setenv("DBLANG", "fr_FR.8859-1", 1);
    write("tessaron/msg/fr_FR.8859-1/csql.tem", tem({{-201, "Erreur de syntaxe."}}));
    EXPECT_EQ(msg(-201), "Erreur de syntaxe.");
    // The French file lacks -206, so the English one supplies it. The repeated lookup of -201
    // shows that this detour does not stick.
    EXPECT_EQ(msg(-206), "The specified table (%s) is not in the database.");
    EXPECT_EQ(msg(-201), "Erreur de syntaxe.");
}

TEST_F(Rmsg, unsafe_language_names_are_not_used)
{
    // Seen from tessaron/msg, "../../evil" leads to exactly this file. The English text below
    // therefore proves that the name was rejected and not just that nothing was found.
    write("evil/csql.tem", tem({{-201, "evil"}}));
    setenv("DBLANG", "../../evil", 1);
    EXPECT_EQ(msg(-201), "A syntax error has occurred.");
}

TEST_F(Rmsg, directory_search_and_explicit_file)
{
    std::string p = rmsgfname("csql.tem");
    EXPECT_EQ(p, (tessarondir() / "msg" / "en_US.8859-1" / "csql.tem").string());
    // A file that is not found gives an empty string, not a null pointer.
    EXPECT_STREQ(rmsgfname("nothing.tem"), "");
    setenv("TESSARONDIR", std::string(250, 'd').c_str(), 1);
}

TEST_F(Rmsg, numbers_of_either_sign_choose_one_file_and_the_cache)
{
    EXPECT_EQ(msg(-201), "A syntax error has occurred.");
    EXPECT_STREQ(gentcb->msg_open, "csql.tem");
    char *t = mmsgtext(-206);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "The specified table (%s) is not in the database.");
    // The same pointer comes back, so the second call is answered from the kept text.
    EXPECT_EQ(mmsgtext(-206), t);
    // An unknown letter is answered with -1, but the name of the open file is cleared all the
    // same.
    EXPECT_EQ(gen_resetMessageFindFile('x'), -1);
    EXPECT_STREQ(gentcb->msg_open, "");
    EXPECT_EQ(gen_resetMessageFindFile('c'), 0);
}

TEST_F(Rmsg, either_sign_reads_the_same_file)
{
    fs::remove(tessarondir() / "msg" / "en_US.8859-1" / "csql.tem");
    EXPECT_EQ(msg(-201), "Cannot open file 'csql.tem'\n");
    // The positive number looks in the same file as the negative one, which the file name in the
    // fall-back text reveals.
    EXPECT_EQ(msg(201), "Cannot open file 'csql.tem'\n");
}

TEST_F(Rmsg, seek_gives_a_stream_at_the_text)
{
    FILE *fp = nullptr;
    int len = 0;
    ASSERT_EQ(lrseekmsg(-201, &len, &fp), 0);
    // Exactly len bytes are read, because the texts in the file follow one another without a
    // terminator.
    std::string text(static_cast<size_t>(len), '\0');
    ASSERT_EQ(fread(text.data(), 1, text.size(), fp), text.size());
    EXPECT_EQ(text, "A syntax error has occurred.");
    rmsg_init();
    EXPECT_EQ(msg(-202), "An illegal character has been found in the statement.");
    rclosemsg(0);
}

TEST_F(Rmsg, free_fd_closes_after_each_text)
{
    setenv("TQZ_FREE_FD", "1", 1);
    EXPECT_EQ(msg(-201), "A syntax error has occurred.");
    // The descriptor is given back after every text, so the next lookup has to open the file
    // again.
    EXPECT_EQ(gentcb->msg_fd, -1);
    EXPECT_EQ(msg(-202), "An illegal character has been found in the statement.");
}

} // namespace
