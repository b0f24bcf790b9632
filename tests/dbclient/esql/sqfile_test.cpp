/* The file service for the server: off by default, confined to its directory when on
 * (every way out refused and nothing opened), and the send, write and close requests
 * with the answers they give. */
#include "dbclient/esql/sqwire_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "esql/sqfile.h"

using sqfake::Bytes;
using sqfake::Wire;

namespace {

// Each test plays the server: it builds request messages as bytes, puts them through the client's
// message loop with serve(), and compares what the client sends back. Set-up makes a served
// directory with links that lead out of it and a file beside it that must stay untouched. The
// tests switch the service on themselves, and tear-down switches it off, because the setting is
// not part of the fixture object. The requests of one connection share the descriptor in
// tcb->fs_fd, so an open must come before a send, write or close.
struct SqFile : SqWire {
    std::string dir, outside;
    SqliCursor entry{};

    void SetUp() override
    {
        SqWire::SetUp();
        // A skip raised in the base set-up only returns from that function, so without this check
        // the rest would run in a skipped test.
        if (IsSkipped())
            return;
        // mkdtemp replaces the X's in place, so the template has to be a writable array, and t
        // holds the real name afterwards.
        char t[] = "/tmp/sqfile_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = std::string(t) + "/served";
        // A sibling of dir, so that "../outside" really reaches an existing file if the name is
        // not refused.
        outside = std::string(t) + "/outside";
        std::filesystem::create_directories(dir + "/sub");
        std::ofstream(outside) << "secret";
        std::ofstream(dir + "/ten") << "0123456789";
        // The two links lie inside dir and their names hold no "..", so only the handling of links
        // can refuse them.
        std::filesystem::create_symlink(outside, dir + "/link");
        std::filesystem::create_directory_symlink(std::string(t), dir + "/ldir");
    }

    void TearDown() override
    {
        tqz_file_service_dir(nullptr);
        // A test may end with a file still open. -1 is the value the tests take for "no file".
        if (tcb != nullptr && tcb->fs_fd > 0) {
            close(tcb->fs_fd);
            tcb->fs_fd = -1;
        }
        // dir is still empty if set-up stopped early. The parent is the mkdtemp directory, so
        // outside goes too; remove_all deletes the links themselves and does not follow them.
        if (!dir.empty())
            std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
        SqWire::TearDown();
    }

    /* An open request for name with the server's mode bits, ended by end. */
    static Wire open_req(const std::string &name, int mode, int end = 12)
    {
        // After the name come the permission bits, the mode and the start offset, each as 32 bits.
        // The closing word is a parameter so that a test can send a wrong one.
        return Wire().i16(98).i16(SQ_FS_OPEN).text(name).i32(0644).i32(mode).i32(0).i16(end);
    }

    /* Reads REPLY as the answer to an empty batch; what the client sent after its END. */
    Bytes serve(const Bytes &reply)
    {
        feed(reply);
        _sqr_messages(&entry, 0, tcb);
        Bytes sent = fake.take();
        // The first two bytes are the client's own END word. The size check keeps the range valid
        // when less than that was sent.
        return sent.size() >= 2 ? Bytes(sent.begin() + 2, sent.end()) : Bytes{};
    }

    // Six 16-bit words, 12 bytes in all: 13, the error, three zeros and the closing 12.
    static Bytes error_answer(int e) { return Wire().i16(13).i16(e).i16(0).i16(0).i16(0).i16(12); }
};

Bytes cat(std::initializer_list<Bytes> parts)
{
    // The list holds Bytes, so Wire arguments are converted on the way in, and requests and plain
    // byte strings can be mixed.
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(SqFile, off_by_default_a_file_request_is_a_protocol_error)
{
    // Checks the starting state: a directory left set by another test would make the rest
    // meaningless.
    ASSERT_EQ(tqz_file_service(), nullptr);
    serve(cat({open_req(dir + "/ten", SQ_FS_RDONLY), Wire().i16(12)}));
    EXPECT_EQ(code(), -408);
    EXPECT_FALSE(connected());
    EXPECT_EQ(tcb->fs_fd, -1) << "nothing opened";
}

TEST_F(SqFile, only_a_directory_can_confine_the_service)
{
    // A relative name, the root and a plain file are each refused, and the refusals leave the
    // service off.
    EXPECT_EQ(tqz_file_service_dir("relative/dir"), -1);
    EXPECT_EQ(tqz_file_service_dir("/"), -1);
    EXPECT_EQ(tqz_file_service_dir((dir + "/ten").c_str()), -1);
    EXPECT_EQ(tqz_file_service(), nullptr);
    EXPECT_EQ(tqz_file_service_dir(dir.c_str()), 0);
    EXPECT_STREQ(tqz_file_service(), dir.c_str());
}

TEST_F(SqFile, names_that_leave_the_directory_are_refused_and_nothing_is_opened)
{
    ASSERT_EQ(tqz_file_service_dir(dir.c_str()), 0);
    struct Case {
        const char *what;
        std::string name;
        int mode;
        int err;
    };
    // A link as the last component gives ELOOP, while a link on the way gives EACCES. The NUL case
    // passes its length of 5, as the string would otherwise end at "ten", which exists and could
    // be opened.
    const Case cases[] = {
        {"an absolute name elsewhere", outside, SQ_FS_RDONLY, EACCES},
        {"a parent component", "../outside", SQ_FS_RDONLY, EACCES},
        {"a parent component further in", "sub/../../outside", SQ_FS_RDONLY, EACCES},
        {"an empty component", "sub//x", SQ_FS_CREAT_WRONLY, EACCES},
        {"a link to a file outside", "link", SQ_FS_RDONLY, ELOOP},
        {"a link to a directory outside", "ldir/outside", SQ_FS_RDONLY, EACCES},
        {"a created file through a link", "ldir/new", SQ_FS_CREAT_WRONLY, EACCES},
        {"a name of 500 bytes", std::string(500, 'a'), SQ_FS_CREAT_WRONLY, ENAMETOOLONG},
        {"a name holding a NUL", std::string("ten\0x", 5), SQ_FS_RDONLY, EACCES},
    };
    // All cases run over one connection, so each refused request must be read to its end for the
    // next one to be understood.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes answer = serve(cat({open_req(c.name, c.mode), Wire().i16(12)}));
        EXPECT_EQ(answer, error_answer(c.err));
        EXPECT_EQ(tcb->fs_fd, -1) << "nothing opened";
        EXPECT_EQ(code(), 0) << "the statement goes on";
        EXPECT_TRUE(connected());
    }
    // ldir points to the parent directory, so this is where "ldir/new" would have appeared.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir).parent_path() / "new"));
    std::ifstream in(outside);
    std::string s;
    in >> s;
    EXPECT_EQ(s, "secret");
}

TEST_F(SqFile, an_open_not_ended_by_twelve_opens_nothing)
{
    ASSERT_EQ(tqz_file_service_dir(dir.c_str()), 0);
    // "ten" is a name that could be opened, so the closing 13 is the only reason for the refusal.
    Bytes answer = serve(cat({open_req("ten", SQ_FS_RDONLY, 13), Wire().i16(12)}));
    EXPECT_EQ(answer, error_answer(-408));
    EXPECT_EQ(tcb->fs_fd, -1);
}

TEST_F(SqFile, send_from_a_position_in_chunks_then_close)
{
    ASSERT_EQ(tqz_file_service_dir(dir.c_str()), 0);
    /* Open at offset 4, send everything left in chunks of 4, close. */
    Bytes open4 = Wire().i16(98).i16(SQ_FS_OPEN).text("ten").i32(0).i32(SQ_FS_RDONLY).i32(4).i16(12);
    // Chunk size 4 and amount -1 for all that is left: ten bytes from offset 4 leave 6, sent as
    // chunks of 4 and 2.
    Bytes send = Wire().i16(98).i16(SQ_FS_SEND).i16(4).i32(-1).i16(12);
    Bytes shut = Wire().i16(98).i16(SQ_FS_CLOSE).i16(12);
    Bytes answer = serve(cat({open4, send, shut, Wire().i16(12)}));
    // The open is answered by a bare 12. The send gives the total of 6 first, then each chunk with
    // its own length, then 12; the close gives another 12.
    Bytes want = cat({Wire().i16(12), Wire().i16(106).i32(6).i16(106).i16(4).raw("4567", 4).i16(106).i16(2)
                                          .raw("89", 2).i16(12),
                      Wire().i16(12)});
    EXPECT_EQ(answer, want);
    EXPECT_EQ(tcb->fs_fd, -1) << "closed";
    EXPECT_STREQ(tcb->fs_path, "ten");
}

TEST_F(SqFile, send_amounts_zero_more_than_left_and_no_file)
{
    ASSERT_EQ(tqz_file_service_dir(dir.c_str()), 0);
    Bytes none = serve(cat({Wire().i16(98).i16(SQ_FS_SEND).i16(4).i32(3).i16(12), Wire().i16(12)}));
    EXPECT_EQ(none, error_answer(EBADF));
    // Offset 7 leaves three bytes, "789". The zero request must not move the position, or the
    // request for 100 would find fewer.
    Bytes open0 = Wire().i16(98).i16(SQ_FS_OPEN).text("ten").i32(0).i32(SQ_FS_RDONLY).i32(7).i16(12);
    Bytes zero = Wire().i16(98).i16(SQ_FS_SEND).i16(8).i32(0).i16(12);
    Bytes more = Wire().i16(98).i16(SQ_FS_SEND).i16(8).i32(100).i16(12);
    Bytes answer = serve(cat({open0, zero, more, Wire().i16(12)}));
    // A total of 3 answers the request for 100. The odd chunk is followed by a zero byte that its
    // length does not count.
    EXPECT_EQ(answer, cat({Wire().i16(12), Wire().i16(106).i32(0).i16(12),
                           Wire().i16(106).i32(3).i16(106).i16(3).raw({'7', '8', '9', 0}).i16(12)}));
}

TEST_F(SqFile, write_creates_the_file_and_answers_its_size)
{
    ASSERT_EQ(tqz_file_service_dir(dir.c_str()), 0);
    // 04755 asks for a set-user-ID bit, which the check of the mode at the end must not find.
    Bytes open = Wire().i16(98).i16(SQ_FS_OPEN).text("sub/out").i32(04755).i32(SQ_FS_CREAT_WRONLY | SQ_FS_TRUNC)
                     .i32(0).i16(12);
    // The chunk of 3 carries a padding byte that must not reach the file: the size answered is 3 +
    // 2 = 5 and the text is "abcde".
    Bytes write = Wire().i16(98).i16(SQ_FS_WRITE).i16(107).i16(3).raw({'a', 'b', 'c', 0}).i16(107).i16(2)
                      .raw("de", 2).i16(12);
    Bytes shut = Wire().i16(98).i16(SQ_FS_CLOSE).i16(12);
    Bytes answer = serve(cat({open, write, shut, Wire().i16(12)}));
    EXPECT_EQ(answer, cat({Wire().i16(12), Wire().i16(107).i32(5).i16(12), Wire().i16(12)}));
    std::ifstream in(dir + "/sub/out");
    std::string s;
    in >> s;
    EXPECT_EQ(s, "abcde");
    struct stat sb;
    ASSERT_EQ(stat((dir + "/sub/out").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07000, 0u) << "no set-id or sticky bit from the server";
}

TEST_F(SqFile, a_write_without_file_and_an_unknown_operation)
{
    ASSERT_EQ(tqz_file_service_dir(dir.c_str()), 0);
    Bytes a = serve(cat({Wire().i16(98).i16(SQ_FS_WRITE).i16(107).i16(1).raw({'x', 0}).i16(12), Wire().i16(12)}));
    // Only the 12 bytes of the error answer are compared, because the unread data words are still
    // in the stream and affect what follows.
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 12), error_answer(EBADF)) << "the data is not read";
    for (int op : {4, -1}) {
        SCOPED_TRACE(op);
        // Binding anew keeps what the write above left unread out of these cases.
        unbind();
        bind();
        Bytes b = serve(cat({Wire().i16(98).i16(op), Wire().i16(12)}));
        EXPECT_EQ(b, Wire().i16(12).b);
        EXPECT_TRUE(connected());
    }
}

TEST_F(SqFile, a_negative_data_length_ends_in_a_protocol_error)
{
    ASSERT_EQ(tqz_file_service_dir(dir.c_str()), 0);
    // The file is opened for writing first, so that the write gets past the check for an open file
    // and reaches the length of -4.
    Bytes open = Wire().i16(98).i16(SQ_FS_OPEN).text("neg").i32(0600).i32(SQ_FS_CREAT_WRONLY).i32(0).i16(12);
    serve(cat({open, Wire().i16(98).i16(SQ_FS_WRITE).i16(107).i16(-4).i16(12)}));
    EXPECT_EQ(code(), -408);
    EXPECT_FALSE(connected());
}

} // namespace
