/* The file and log built-ins: stream handles, reads and writes, whole files, log lines
 * and the personal log file, the serving line read (with a stand-in pass and with a
 * second process calling the engine meanwhile), and the small byte and name helpers. */
#define QVD_SRC "tests/accio/accio_test"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "acc/bnry.h"
#include "acc/ccall.h"
#include "acc/dval.h"
#include "acc/rfc_fixture.h"
#include "acc/rfcio.h"
#include "acc/xcon.h"
#include "accio/accio.h"
#include "ccall/ccall_tables.h"
#include "emi/estk.h"
#include "util/mtx.h"

namespace {

// Checks the file and log built-ins by calling their C functions directly and comparing return
// values, bytes on disk and text on the standard streams. Each test gets its own temporary
// directory and memory context, and files are usually prepared or inspected with plain C++ streams
// so that the built-ins are not checked against themselves. The line-read tests extend this set-up
// with a pipe, whose write end is fed from inside the wait that the read performs. Open handles,
// the personal log, the wait function and trace_abort outlive a single test, so a test that
// changes one has to put it back before it ends.
class Accio : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/accio_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ctx_ = Mtx_open(QVD_SRC, __LINE__);
    }
    void TearDown() override
    {
        Mtx_close(ctx_);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    void put(const char *name, const std::string &bytes) const
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file, so a built-in called next sees all the bytes. Binary mode keeps them
        // unchanged.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string get(const char *name) const
    {
        // A file that cannot be opened also yields an empty string here, so a test expecting ""
        // has to prove by other means that the file was written.
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The size is passed along with the pointer, so NUL bytes inside the string are part of the
    // value.
    Bnry *bytes(const std::string &b) { return Bnry_create(ctx_, b.data(), static_cast<int32_t>(b.size())); }
    static std::string str(const Bnry *b)
    {
        return std::string(reinterpret_cast<const char *>(Bnry_getptr(b)), static_cast<size_t>(Bnry_length(b)));
    }
    std::string dir_;
    MTXID ctx_ = MTXID_BAD;
};

// The closing blank belongs to the pattern. In a full match the message text must follow it
// directly, so a line stamped with GMT does not pass as a local one.
const char *kLocalStamp = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d )";
const char *kGmtStamp = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d GMT )";

/* --- handles ------------------------------------------------------------------- */

TEST_F(Accio, standard_streams_keep_handles_one_to_three_and_zero_names_nothing)
{
    EXPECT_EQ(Accio_stdin(), 1);
    EXPECT_EQ(Accio_stdout(), 2);
    EXPECT_EQ(Accio_stderr(), 3);
    EXPECT_EQ(Accio_get_stream(1), stdin);
    EXPECT_EQ(Accio_get_stream(2), stdout);
    EXPECT_EQ(Accio_get_stream(3), stderr);
    EXPECT_EQ(Accio_get_stream(0), nullptr);
}

TEST_F(Accio, handle_naming_no_stream_gets_the_failure_value_of_each_call)
{
    // The values lie on both sides of the standard handles 1 to 3, up to the largest 32-bit
    // number. 4 names nothing only while no other stream is open, so a test that leaks its handle
    // can make this one fail.
    for (int32_t h : {0, -1, 4, 99, 0x7fffffff}) {
        SCOPED_TRACE(h);
        EXPECT_STREQ(Accio_fread(h, 10), "");
        EXPECT_EQ(Bnry_length(Accio_fread_bin(h, 10)), 0);
        EXPECT_STREQ(Accio_fgets(h), "");
        EXPECT_STREQ(Accio_fgetsnb(h), "");
        EXPECT_EQ(Accio_fwrite(h, "x"), 0);
        EXPECT_EQ(Accio_fclose(h), EOF);
        EXPECT_EQ(Accio_flush(h), EOF);
        // There is no result to compare; the call only has to return normally.
        Accio_log_message(h, "nothing\n");
    }
}

TEST_F(Accio, closed_handle_is_refused_and_its_number_is_given_to_the_next_open)
{
    put("a", "abc");
    int32_t h = Accio_fopen(path("a").c_str(), "r");
    ASSERT_GE(h, 4);
    // Opened while h is still in use, so it must get another number. It stays open until the end,
    // which shows that the later reuse of h does not depend on the table being empty.
    int32_t h2 = Accio_fopen(path("a").c_str(), "r");
    EXPECT_NE(h2, h);
    EXPECT_EQ(Accio_fclose(h), 0);
    EXPECT_EQ(Accio_fclose(h), EOF);
    EXPECT_STREQ(Accio_fread(h, 3), "");
    // The freed number comes back at once, so a caller that keeps a handle after closing it would
    // reach the new file through it.
    EXPECT_EQ(Accio_fopen(path("a").c_str(), "r"), h);
    EXPECT_EQ(Accio_fclose(h), 0);
    EXPECT_EQ(Accio_fclose(h2), 0);
}

/* --- open, read, write -------------------------------------------------------- */

TEST_F(Accio, open_drops_every_c_from_the_mode)
{
    // "crc" has a c on each side of the r, so dropping just one would not be enough. "ccc" leaves
    // an empty mode, with which nothing can be opened, and the answer is 0.
    put("a", "data");
    struct Case {
        const char *mode;
        bool opens;
    } cases[] = {{"rc", true}, {"crc", true}, {"cr", true}, {"r", true}, {"ccc", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        int32_t h = Accio_fopen(path("a").c_str(), c.mode);
        if (!c.opens) {
            EXPECT_EQ(h, 0);
            continue;
        }
        ASSERT_GT(h, 3);
        EXPECT_STREQ(Accio_fread(h, 10), "data");
        EXPECT_EQ(Accio_fclose(h), 0);
    }
}

TEST_F(Accio, open_of_a_missing_file_answers_zero)
{
    EXPECT_EQ(Accio_fopen(path("missing").c_str(), "r"), 0);
    EXPECT_EQ(Accio_fopen(path("no/dir/file").c_str(), "w"), 0);
}

TEST_F(Accio, open_with_a_mode_of_fifty_characters_or_more_prints_and_answers_minus_one)
{
    std::string m60(60, 'r');
    // 50 is the shortest length refused. The answer -1 sets this case apart from the 0 of an open
    // that failed, and the message repeats the mode at full length.
    std::string m50(50, 'r');
    testing::internal::CaptureStderr();
    EXPECT_EQ(Accio_fopen("/tmp/x", m60.c_str()), -1);
    EXPECT_EQ(Accio_fopen("/tmp/x", m50.c_str()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "File /tmp/x open with mode (" + m60 + ") ???\nFile /tmp/x open with mode (" + m50 + ") ???\n");
}

TEST_F(Accio, never_opens_a_memory_file_by_its_name)
{
    /* A name that looks like a memory file is a path like any other. */
    std::string name = std::string("$_754_$") + "obj";
    // The name is relative, so the result relies on the working directory holding no file called
    // that.
    EXPECT_EQ(Accio_fopen(name.c_str(), "r"), 0);
    EXPECT_STREQ(Accio_read_file(name.c_str()), "");
}

TEST_F(Accio, written_text_and_bytes_read_back_through_handles)
{
    int32_t w = Accio_fopen(path("f").c_str(), "wb");
    ASSERT_GT(w, 3);
    EXPECT_EQ(Accio_fwrite(w, "hello "), 1);
    EXPECT_EQ(Accio_fputs(w, "world\n"), 1);
    EXPECT_EQ(Accio_fwrite_bin(w, bytes(std::string("a\0b", 3))), 1);
    // Writing nothing counts as success; 0 is kept for failure.
    EXPECT_EQ(Accio_fwrite(w, ""), 1);
    EXPECT_EQ(Accio_flush(w), 0);
    EXPECT_EQ(Accio_fclose(w), 0);
    // 6 bytes of "hello ", 6 of "world\n" and 3 of "a\0b" make 15. The explicit length is needed
    // because a plain literal would end at the NUL.
    EXPECT_EQ(get("f"), std::string("hello world\na\0b", 15));

    int32_t r = Accio_fopen(path("f").c_str(), "rb");
    ASSERT_GT(r, 3);
    // A read of zero or fewer bytes gives an empty value and does not move the position: the read
    // of 6 below still starts at the first byte.
    EXPECT_STREQ(Accio_fread(r, 0), "");
    EXPECT_EQ(Bnry_length(Accio_fread_bin(r, -5)), 0);
    EXPECT_STREQ(Accio_fread(r, 6), "hello ");
    // Seven bytes take the 6 of "world\n" and the "a", which leaves the NUL and the "b". The next
    // read asks for 100 and gets just those two, and the one after it gets an empty value at the
    // end of the file.
    EXPECT_EQ(str(Accio_fread_bin(r, 7)), "world\na");
    EXPECT_EQ(str(Accio_fread_bin(r, 100)), std::string("\0b", 2));
    EXPECT_EQ(Bnry_length(Accio_fread_bin(r, 100)), 0);
    EXPECT_EQ(Accio_fclose(r), 0);
}

TEST_F(Accio, text_read_stops_at_the_first_nul_byte)
{
    put("n", std::string("ab\0cd", 5));
    int32_t r = Accio_fopen(path("n").c_str(), "r");
    EXPECT_STREQ(Accio_fread(r, 5), "ab");
    EXPECT_EQ(Accio_fclose(r), 0);
}

TEST_F(Accio, line_read_keeps_the_newline_and_cuts_long_lines_at_1998_characters)
{
    std::string longline(2500, 'x');
    put("l", "one\n\ntwo\n" + longline + "\nlast");
    // The 2500 characters come back as 1998 and then 502 with the newline, so a piece without a
    // newline is either a cut line or an unterminated last one. An empty line reads as "\n", which
    // keeps it distinct from the "" given at the end of the file.
    int32_t r = Accio_fopen(path("l").c_str(), "r");
    EXPECT_STREQ(Accio_fgets(r), "one\n");
    EXPECT_STREQ(Accio_fgets(r), "\n");
    EXPECT_STREQ(Accio_fgets(r), "two\n");
    EXPECT_EQ(std::string(Accio_fgets(r)), std::string(1998, 'x'));
    EXPECT_EQ(std::string(Accio_fgets(r)), std::string(502, 'x') + "\n");
    EXPECT_STREQ(Accio_fgets(r), "last");
    EXPECT_STREQ(Accio_fgets(r), "");
    EXPECT_EQ(Accio_fclose(r), 0);
}

/* --- whole files --------------------------------------------------------------- */

TEST_F(Accio, whole_file_reads_and_writes)
{
    std::string big(20000, 'q');
    EXPECT_EQ(Accio_write_file(path("t").c_str(), "text\nmore"), 1);
    EXPECT_EQ(get("t"), "text\nmore");
    EXPECT_STREQ(Accio_read_file(path("t").c_str()), "text\nmore");
    /* Larger than the first buffer: the buffer grows to the file. */
    EXPECT_EQ(Accio_write_file(path("big").c_str(), big.c_str()), 1);
    EXPECT_EQ(std::string(Accio_read_file(path("big").c_str())), big);
    // Reading the short file again after the long one shows that nothing of the earlier 20000
    // characters trails behind the new text.
    EXPECT_STREQ(Accio_read_file(path("t").c_str()), "text\nmore");

    std::string bin("\0\1\2\377", 4);
    EXPECT_EQ(Accio_write_file_bin(path("b").c_str(), bytes(bin)), 1);
    EXPECT_EQ(get("b"), bin);
    EXPECT_EQ(str(Accio_read_file_bin(path("b").c_str())), bin);
    EXPECT_EQ(str(Accio_read_file_bin(path("big").c_str())), big);

    EXPECT_EQ(Accio_write_file(path("e").c_str(), ""), 1);
    EXPECT_EQ(get("e"), "");
    EXPECT_STREQ(Accio_read_file(path("e").c_str()), "");
}

TEST_F(Accio, whole_file_calls_fail_on_missing_files_and_directories)
{
    EXPECT_STREQ(Accio_read_file(path("missing").c_str()), "");
    EXPECT_EQ(Bnry_length(Accio_read_file_bin(path("missing").c_str())), 0);
    EXPECT_EQ(Accio_write_file(path("no/such/dir").c_str(), "x"), 0);
    EXPECT_EQ(Accio_write_file_bin(path("no/such/dir").c_str(), bytes("x")), 0);
}

TEST_F(Accio, file_of_999999999_bytes_is_too_big_and_one_byte_less_is_read)
{
    std::string p = path("huge");
    int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file with ftruncate gives it its size without writing the data, so the test
    // needs hardly any disk space where sparse files are supported.
    ASSERT_EQ(ftruncate(fd, 999999999), 0);
    testing::internal::CaptureStderr();
    EXPECT_STREQ(Accio_read_file(p.c_str()), "");
    EXPECT_EQ(Bnry_length(Accio_read_file_bin(p.c_str())), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "File '" + p + "' is too big (999999999) to be read into memory\n"
              "File '" + p + "' is too big (999999999) to be read into memory\n");
    ASSERT_EQ(ftruncate(fd, 999999998), 0);
    // Offset 999999997 is the last byte of the shortened file, so this write does not change its
    // size. The read that follows needs almost a gigabyte of memory.
    ASSERT_EQ(pwrite(fd, "z", 1, 999999997), 1);
    close(fd);
    EXPECT_EQ(Bnry_length(Accio_read_file_bin(p.c_str())), 999999998);
}

TEST_F(Accio, checksum_adds_the_bytes_modulo_256)
{
    std::string all;
    for (int i = 0; i < 10000; i++)
        all.push_back(static_cast<char>(i & 0xff));
    // For "abc", 97 + 98 + 99 = 294, less 256 is 38; two bytes of 255 give 510 - 256 = 254. The
    // 10000 bytes are 39 full runs of 0 to 255, each worth 128 modulo 256, and then 0 to 15 with
    // the sum 120: 39 * 128 + 120 = 5112, which leaves 248. A missing file gives 0, just as an
    // empty one does.
    struct Case {
        const char *name;
        std::string data;
        int32_t sum;
    } cases[] = {{"abc", "abc", 38}, {"empty", "", 0}, {"high", "\377\377", 254}, {"blocks", all, 248}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put(c.name, c.data);
        EXPECT_EQ(Accio_checksum(path(c.name).c_str()), c.sum);
    }
    EXPECT_EQ(Accio_checksum(path("missing").c_str()), 0);
}

/* --- log lines and the personal log ---------------------------------------- */

TEST_F(Accio, date_prefix_in_local_time_or_gmt_ends_with_a_blank)
{
    EXPECT_TRUE(std::regex_match(std::string(date_prefix(1)), std::regex(kLocalStamp)));
    EXPECT_TRUE(std::regex_match(std::string(date_prefix(0)), std::regex(kGmtStamp)));
}

TEST_F(Accio, log_message_stamps_every_line_but_none_after_the_last_newline)
{
    // An empty line between two others gets its stamp too, while an empty text writes nothing at
    // all. Capital S is reserved for the stamp, so it must not occur in the message texts.
    struct Case {
        const char *text;
        const char *expected; /* S marks a local stamp */
    } cases[] = {
        {"one\ntwo\n", "Sone\nStwo\n"},
        {"one\n\nthree\n", "Sone\nS\nSthree\n"},
        {"no newline", "Sno newline"},
        {"", ""},
        {"\n", "S\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t h = Accio_fopen(path("log").c_str(), "w");
        Accio_log_message(h, c.text);
        EXPECT_EQ(Accio_fclose(h), 0);
        std::string want;
        // Builds a pattern from the expected text: S becomes the stamp pattern, and any other
        // character stands for itself, with a backslash put before it if it has a meaning in
        // regular expressions.
        for (const char *p = c.expected; *p; p++)
            want += *p == 'S' ? std::string(kLocalStamp) : std::regex_replace(std::string(1, *p), std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)");
        EXPECT_TRUE(std::regex_match(get("log"), std::regex(want))) << get("log");
    }
}

TEST_F(Accio, personal_log_takes_standard_output_and_error_with_gmt_stamps)
{
    int32_t other = Accio_fopen(path("other").c_str(), "w");
    Accio_set_personal_logfile(path("personal").c_str());
    Accio_print("plain text\n");
    Accio_log_message(Accio_stderr(), "to stderr\n");
    Accio_log_message(Accio_stdout(), "to stdout\n");
    Accio_log_message(other, "elsewhere\n");
    EXPECT_EQ(Accio_fclose(other), 0);
    std::string gmt = kGmtStamp;
    // The personal file is read while it is still in use, so every output must have reached it by
    // the time its call returned. The printed text has no stamp; only the log lines do.
    EXPECT_TRUE(std::regex_match(get("personal"),
                                 std::regex("plain text\n" + gmt + "to stderr\n" + gmt + "to stdout\n")))
        << get("personal");
    EXPECT_TRUE(std::regex_match(get("other"), std::regex(std::string(kLocalStamp) + "elsewhere\n"))) << get("other");
    /* Other streams are never replaced. */
    FILE *f = Accio_get_stream(Accio_stdin());
    EXPECT_EQ(Accio_get_log_handle(f), f);
    // Ends the redirection; otherwise the output of later tests would still go to a file in a
    // directory that has been removed.
    Accio_set_personal_logfile(nullptr);
}

TEST_F(Accio, personal_log_appends_and_a_new_name_closes_the_old_file)
{
    put("personal", "before\n");
    Accio_set_personal_logfile(path("personal").c_str());
    Accio_print("first\n");
    Accio_set_personal_logfile(path("second").c_str());
    Accio_print("second\n");
    EXPECT_EQ(get("personal"), "before\nfirst\n");
    EXPECT_EQ(get("second"), "second\n");
    Accio_set_personal_logfile(nullptr);
    EXPECT_EQ(Accio_get_log_handle(stdout), stdout);
}

TEST_F(Accio, personal_log_that_cannot_be_opened_leaves_output_on_the_standard_streams)
{
    for (std::string p : {std::string(""), path("no/dir/log")}) {
        SCOPED_TRACE(p);
        Accio_set_personal_logfile(p.c_str());
        // Getting the same stream back is how the lookup reports that no personal file is in use.
        EXPECT_EQ(Accio_get_log_handle(stdout), stdout);
        EXPECT_EQ(Accio_get_log_handle(stderr), stderr);
    }
    /* The open is tried again at the next output. */
    Accio_set_personal_logfile(path("later/log").c_str());
    EXPECT_EQ(Accio_get_log_handle(stderr), stderr);
    ASSERT_EQ(mkdir(path("later").c_str(), 0700), 0);
    // Accio_set_personal_logfile is not called again: the lookup itself opens the file, now that
    // its directory exists.
    EXPECT_NE(Accio_get_log_handle(stderr), stderr);
    Accio_set_personal_logfile(nullptr);
}

/* --- the serving line read ------------------------------------------------------ */

struct Pass {
    int calls = 0;
    int write_at = 0;     /* the pass that writes the line, 0 never */
    int interrupt_at = 0; /* the pass that interrupts, 0 never */
    int fd = -1;
};
// The wait function takes no arguments, so its script and its counter have to live outside the
// fixture. SetUp resets them for each test.
Pass pass;

int stand_in_pass()
{
    // Counting comes before the comparisons, so passes are numbered from 1 and a setting of 0
    // never matches.
    pass.calls++;
    if (pass.calls == pass.write_at) {
        EXPECT_EQ(write(pass.fd, "typed line\n", 11), 11);
    }
    if (pass.calls == pass.interrupt_at)
        Accio_interrupt_fgetsnb();
    return 1;
}

class AccioServing : public Accio {
  protected:
    void SetUp() override
    {
        Accio::SetUp();
        ASSERT_EQ(pipe(fds_), 0);
        FILE *in = fdopen(fds_[0], "r");
        ASSERT_NE(in, nullptr);
        handle_ = Accio_add_stream(in);
        ASSERT_GT(handle_, 3);
        pass = Pass{};
        pass.fd = fds_[1];
        Accio_set_wait_func(stand_in_pass);
    }
    void TearDown() override
    {
        Accio_set_wait_func(nullptr);
        // This also closes fds_[0], which belongs to the stream since fdopen, so only the write
        // end is left to be closed by hand.
        EXPECT_EQ(Accio_fclose(handle_), 0);
        close(fds_[1]);
        Accio::TearDown();
    }
    int fds_[2] = {-1, -1};
    int32_t handle_ = 0;
};

TEST_F(AccioServing, line_read_serves_between_waits_until_the_line_arrives)
{
    // The pipe stays empty during the first two passes and gets the line in the third. A count of
    // exactly 3 shows that the read kept waiting until then and made no further pass once the line
    // was there.
    pass.write_at = 3;
    for (auto fn : {Accio_fgetsnb, Accio_fgetpassword}) {
        pass.calls = 0;
        EXPECT_STREQ(fn(handle_), "typed line\n");
        EXPECT_EQ(pass.calls, 3);
    }
}

TEST_F(AccioServing, interrupt_ends_the_wait_with_the_empty_text_and_the_next_read_clears_it)
{
    pass.interrupt_at = 2;
    EXPECT_STREQ(Accio_fgetsnb(handle_), "");
    EXPECT_EQ(pass.calls, 2);
    /* Set before the read starts: cleared, so the read waits for its line. */
    Accio_interrupt_fgetsnb();
    pass.calls = 0;
    // Without this reset the second pass would both write the line and interrupt the read.
    pass.interrupt_at = 0;
    pass.write_at = 2;
    EXPECT_STREQ(Accio_fgetpassword(handle_), "typed line\n");
}

TEST_F(AccioServing, line_read_with_no_remote_calls_set_up_still_reads_its_line)
{
    Accio_set_wait_func(nullptr);
    // The line must be in the pipe before the read starts, since no wait function is installed
    // that could supply it later.
    ASSERT_EQ(write(fds_[1], "ready\n", 6), 6);
    EXPECT_STREQ(Accio_fgetsnb(handle_), "ready\n");
    // The line is returned, yet a severity of 5 is left behind, so a successful read does not
    // imply that nothing was reported.
    EXPECT_EQ(estk_topsev(0), 5);
}

/* With the real event wait: a second process sends a request while the engine waits for
 * a line; the request is served inside the wait and itself supplies the line. */
int line_fd = -1;
int serve_and_type(MTXID, char *body, int len, char **reply, int *rlen)
{
    // The body is taken by its length, and the newline added here is what completes the line for
    // the waiting read.
    std::string line = std::string(body, static_cast<size_t>(len)) + "\n";
    EXPECT_EQ(write(line_fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    *reply = nullptr;
    *rlen = 0;
    return 1;
}

TEST_F(AccioServing, line_read_keeps_serving_remote_calls_from_another_process)
{
    Accio_set_wait_func(nullptr);
    rfct::clock_s() = 1000000;
    Rfc_set_clock(rfct::fake_clock);
    ASSERT_TRUE(rfc_init_tables());
    ASSERT_TRUE(rfc_alloc_conn_table(4));
    ASSERT_TRUE(rfc_rbuf_init());
    rfc_set_self("me:1:127.0.0.1");
    Rfc_set_exec_func(serve_and_type);
    line_fd = fds_[1];
    int sv[2];
    ASSERT_TRUE(rfct::stream_pair(false, sv));
    ASSERT_TRUE(rfc_new_conn("peer:7:127.0.0.1", sv[0], rfct::record_cb, nullptr));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(sv[0]);
        // The delay gives the parent time to enter its line read, so that the request arrives
        // during the wait.
        usleep(300000);
        rfct::send_str(sv[1], rfct::frame(5, "request", "peer:7:127.0.0.1", "from the peer"));
        std::string reply = rfct::recv_some(sv[1], 5000);
        // The reply has to carry the number 5 of the request. _exit ends the child without running
        // the fixture's TearDown, which would delete the directory the parent is still using.
        _exit(reply.find(";5,,0,reply,rfc,") != std::string::npos ? 0 : 1);
    }
    close(sv[1]);
    EXPECT_STREQ(Accio_fgetsnb(handle_), "from the peer\n");
    int status = 0;
    // The parent serves nothing after its read has returned, so an exit status of 0 also shows
    // that the reply was sent before the line was handed back.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Rfc_free_all_conns();
}

/* --- values, bytes and names --------------------------------------------------- */

TEST_F(Accio, dump_writes_the_value_and_a_bad_stream_requests_an_abort)
{
    Dval *cell = Dval_create(ctx_, BT_INTEGER, DVF_INIT, ctx_, 42);
    int32_t h = Accio_fopen(path("dump").c_str(), "w");
    trace_abort = 0;
    Accio_dump_data(cell, h);
    EXPECT_EQ(trace_abort, 0);
    EXPECT_EQ(Accio_fclose(h), 0);
    EXPECT_NE(get("dump").find("integer"), std::string::npos) << get("dump");
    // The handle was closed above, so it no longer names a stream, and the call sets trace_abort
    // instead of writing.
    Accio_dump_data(cell, h);
    EXPECT_EQ(trace_abort, 1);
    trace_abort = 0;
    EXPECT_GT(Accio_data_size(cell), 0);
}

TEST_F(Accio, name_hash_takes_bytes_as_signed_and_stays_below_two_to_the_28)
{
    // The values follow from shifting the hash left by four bits, adding the byte, and folding the
    // top four bits back in before clearing them. "ab" gives 97 * 16 + 98 = 1650. "\xE9" is -23 as
    // a signed byte, 0xFFFFFFE9 in 32 bits; folding turns it into 0x0FFFFF19, which is 268435225.
    struct Case {
        const char *text;
        int32_t hash;
    } cases[] = {{"", 0}, {"a", 97}, {"ab", 1650}, {"abcdefghij", 180004458}, {"\xE9", 268435225}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Accio_fileName_hash(c.text), c.hash);
    }
    std::string many(300, '\xff');
    EXPECT_LT(Accio_fileName_hash(many.c_str()), 1 << 28);
    EXPECT_GE(Accio_fileName_hash(many.c_str()), 0);
}

TEST_F(Accio, scan_answers_any_common_byte_or_counts_equal_pairs)
{
    // With a count of 0 the answer is just whether a byte is shared. Otherwise each equal pair
    // counts: both a's of "aab" match the a of "ab" and the b matches the b, which makes 3, and
    // "aa" with "aa" makes 2 * 2 = 4. The 7 shows that the argument is a switch and adds nothing
    // to the result.
    struct Case {
        const char *a, *b;
        int32_t count, result;
    } cases[] = {{"aab", "ab", 0, 1}, {"aab", "ab", 1, 3}, {"abc", "xyz", 0, 0}, {"abc", "xyz", 7, 0},
                 {"", "ab", 0, 0},   {"aa", "aa", 1, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + "/" + c.b);
        EXPECT_EQ(Accio_scan_bnry(bytes(c.a), bytes(c.b), c.count), c.result);
    }
}

TEST_F(Accio, stubs_answer_their_fixed_values)
{
    EXPECT_EQ(Accio_set_NTFS_modtime("x", 1, 2), 0);
    EXPECT_EQ(Accio_set_stdout_bin(), 1);
}

TEST_F(Accio, every_row_of_the_table_is_live)
{
    // Adding or removing a built-in changes both numbers; if only the first one grows, the new row
    // is not live.
    EXPECT_EQ(accio_ccalls_declared, 30);
    EXPECT_EQ(accio_ccalls_live, 30);
}

} // namespace
