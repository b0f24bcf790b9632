// The association debug dump: the TESSARONASFDBG grammar, the dump file's header, the
// record layouts, and what never reaches the dump.
#include "net/asf.h"
#include "net/netcom.h"

#include "base/genv.h"
#include "net_fixture.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Fixture that runs the association layer with a chosen TESSARONASFDBG value and reads back what
// it dumped. init sets the variable before the ASF_INIT request because the value is parsed during
// initialisation; file returns the whole dump, and TearDown ends the layer and removes the file,
// its directory and the variable.
struct Dump : ::testing::Test {
    std::string path;
    ASF_Ctl ctl = caller_ctl();
    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/asfdbg_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        path = std::string(tmpl) + "/dump";
    }
    void TearDown() override
    {
        // A failed initialisation leaves asfglbctl null, and then there is nothing to terminate.
        if (asfglbctl != nullptr) {
            ASF_Request term{};
            ASF_Init(ASF_TERM, &term);
            ASF_Call(&ctl, &term);
        }
        // The file goes first, since rmdir removes only an empty directory.
        unlink(path.c_str());
        rmdir(path.substr(0, path.rfind('/')).c_str());
        unsetenv("TESSARONASFDBG");
    }
    int init(const std::string &value)
    {
        setenv("TESSARONASFDBG", value.c_str(), 1);
        InitReq init;
        return ASF_Call(&ctl, &init.req);
    }
    // A file that does not exist reads as an empty string.
    std::string file()
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(Dump, letters_set_categories_and_options)
{
    // E is 0x01, C 0x02, O 0x04 and S 0x10, and A is all four: 0x17. The lower-case l and t are
    // options, kept in a separate word. A colon with no path after it leaves the output on stderr.
    struct Case {
        const char *value;
        uint32_t cats, opts;
    } cases[] = {{"A", 0x17, 0}, {"E", 0x01, 0}, {"CS", 0x12, 0}, {"Olt", 0x04, 0x06},
                 {"A:", 0x17, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(init(c.value), 0);
        EXPECT_EQ(asfglbctl->dbgcat, c.cats);
        EXPECT_EQ(asfglbctl->dbgopt, c.opts);
        EXPECT_EQ(asfglbctl->dbgout, stderr);
        EXPECT_EQ(asfDbgOn(0x01), (c.cats & 1) ? 1 : 0);
        // Ends the layer so that the next value is parsed by a fresh initialisation. The temporary
        // directory goes too, which does no harm because none of these values names a file.
        TearDown();
    }
}

TEST_F(Dump, an_unknown_letter_fails_the_initialisation)
{
    testing::internal::CaptureStderr();
    // The valid E before the x does not help: one bad letter fails the whole value and no global
    // control is left behind.
    EXPECT_EQ(init("Ex"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctl.asfcode, ASFE_DBGINIT);
    EXPECT_EQ(err, "Error: invalid option or category - x \n");
    EXPECT_EQ(asfglbctl, nullptr);
}

TEST_F(Dump, a_dump_file_gets_the_header_and_is_the_owners_only)
{
    ASSERT_EQ(init("C:" + path), 0);
    std::string f = file();
    // Finding the text at position 0 makes this a test for how the file starts.
    EXPECT_EQ(f.rfind("ASF Debug Dump  version 6.0\nDump created on: ", 0), 0u) << f;
    EXPECT_NE(f.find("TESSARONASFDBG = C:" + path + "\n\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Dump, a_dump_file_behind_a_symbolic_link_is_not_opened)
{
    std::string target = path + ".target";
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(init("C:" + path), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: can't open file - " + path + "\n");
    // The link dangles, so opening through it would have created the target; its absence shows the
    // link was not followed.
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

TEST_F(Dump, a_privileged_process_ignores_the_variable)
{
    tqz_set_trusted_root("/usr/tessaron");
    // The initialisation still succeeds, but no category is switched on and no file is created. An
    // EXPECT lets the test run on to the reset below even when it fails.
    EXPECT_EQ(init("A:" + path), 0);
    // The root is process-wide state and would otherwise carry over into later tests.
    tqz_set_trusted_root(nullptr);
    EXPECT_EQ(asfglbctl->dbgcat, 0u);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(Dump, records_and_their_layouts)
{
    ASSERT_EQ(init("A:" + path), 0);
    Assocctl *a = alCSalloc(&ctl, ASF_KIND_REQ, nullptr);
    // The association has to be past connecting, because buffer bytes are withheld while it is
    // pending.
    a->alcs->state = ASF_ST_ASSOC;
    uint8_t data[22];
    for (int i = 0; i < 22; i++)
        data[i] = uint8_t(i);
    // The 22 bytes split at p_offset: 0 to 5 are the header, and the 16 from p, 0x06 to 0x15, are
    // the data.
    rscbufctl b{};
    b.buff = data;
    b.p = data + 6;
    b.size = 16;
    b.lbuff = 22;
    b.p_offset = 6;
    // Remembering the size lets the checks look at the new record alone, without the file header
    // and earlier records.
    size_t start = file().size();
    EXPECT_EQ(asfDebug(0x04, a, 1, 1, &b, "f.cpp", 7), 0);
    std::string rec = file().substr(start);
    EXPECT_NE(rec.find("i/o: O   "), std::string::npos) << rec;
    EXPECT_NE(rec.find("cat: O   "), std::string::npos);
    EXPECT_NE(rec.find("type: buffer  "), std::string::npos);
    EXPECT_NE(rec.find("len: 16 "), std::string::npos);
    EXPECT_NE(rec.find("rscbufctl buffer header:\n   0   1   2   3   4   5\n"), std::string::npos)
        << rec;
    /* 16 data bytes: a newline after the 16th, then the closing one and the record's. */
    EXPECT_NE(rec.find("   e   f  10  11  12  13  14  15\n\n\n"), std::string::npos) << rec;

    start = file().size();
    int32_t err[2] = {-25580, 104};
    // Type 3 reads two integers, asfcode and then oserr. A record may carry several categories:
    // 0x01 | 0x02 prints as CE.
    EXPECT_EQ(asfDebug(0x01 | 0x02, a, 0, 3, err, "f.cpp", 8), 0);
    rec = file().substr(start);
    EXPECT_NE(rec.find("cat: CE  "), std::string::npos) << rec;
    EXPECT_NE(rec.find("  asfcode: -25580        oserr: 104       \n"), std::string::npos) << rec;

    start = file().size();
    ASF_Ctl c = caller_ctl();
    EXPECT_EQ(asfDebug(0x10, a, 2, 2, &c, "f.cpp", 9), 0);
    rec = file().substr(start);
    EXPECT_NE(rec.find("len: 456 "), std::string::npos) << rec;
    // A null errstr is printed as a word and not followed as a pointer.
    EXPECT_NE(rec.find("errstr: null\n"), std::string::npos) << rec;

    start = file().size();
    EXPECT_EQ(asfDebug(0x10, a, 2, 0, "hello", "f.cpp", 10), 0);
    rec = file().substr(start);
    // The length counts the terminating zero: 5 + 1 = 6.
    EXPECT_NE(rec.find("len: 6 "), std::string::npos) << rec;
    EXPECT_NE(rec.find("\n  hello\n\n"), std::string::npos) << rec;
    alCSfree(a);
}

TEST_F(Dump, the_bytes_of_a_connect_under_way_never_reach_the_dump)
{
    ASSERT_EQ(init("A:" + path), 0);
    Assocctl *a = alCSalloc(&ctl, ASF_KIND_REQ, nullptr);
    // The pending state alone causes the withholding; the record is still written, with a notice
    // in place of the bytes.
    a->alcs->state = ASF_ST_PENDING;
    char msg[] = "zodaver qvd_root -ps3cr3t 9.350";
    rscbufctl b{};
    b.buff = b.p = reinterpret_cast<uint8_t *>(msg);
    b.size = b.lbuff = int32_t(sizeof msg);
    EXPECT_EQ(asfDebug(0x04, a, 1, 1, &b, "f.cpp", 1), 0);
    std::string f = file();
    EXPECT_NE(f.find("withheld"), std::string::npos);
    // The dump prints bytes in hex, so the search is for the hex form of the first three
    // characters after -p.
    EXPECT_EQ(f.find("  73  33  63"), std::string::npos) << "the password's bytes";
    alCSfree(a);
}

TEST_F(Dump, nothing_is_written_for_categories_that_are_off)
{
    ASSERT_EQ(init("E:" + path), 0);
    size_t start = file().size();
    // A category that is off is no error: the call returns 0 and the file does not grow.
    EXPECT_EQ(asfDebug(0x02, nullptr, 0, 0, "quiet", "f.cpp", 1), 0);
    EXPECT_EQ(file().size(), start);
}

} // namespace
