// The 64-bit file calls: sizes beyond 2 GB, links followed or described, and the
// record filled field by field from the system's information.
#include "FileSys/f64.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A scratch directory removed with everything in it after each test.
class F64Test : public ::testing::Test {
protected:
    // mkdtemp writes the final name over the X characters, so the template is a local array and
    // not a literal. A fatal failure here keeps the test body from running.
    void SetUp() override
    {
        char tmpl[] = "/tmp/f64_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    // A fatal assertion leaves only this helper, not the test that called it. The size is set by
    // extending an empty file, so nothing is written and large sizes cost nothing.
    void make_file(const char *name, off_t size) const
    {
        int fd = open(path(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }
    std::string dir_;
};

TEST_F(F64Test, size_reports_files_beyond_4gb_and_minus_one_for_missing)
{
    // The two large sizes catch different narrowings: 3221225472 kept in a signed 32-bit number
    // becomes -1073741824, while 5 GB cut to 32 bits becomes 1073741824, a plausible but wrong
    // size.
    struct Case {
        const char *name;
        off_t size;
        int64_t expected;
    } cases[] = {
        {"empty", 0, 0},
        {"small", 17, 17},
        {"three_gb", 3221225472LL, 3221225472LL}, // sparse: no disk space needed
        {"five_gb", 5LL << 30, 5LL << 30},
    };
    for (const Case &c : cases) {
        make_file(c.name, c.size);
        EXPECT_EQ(f64_size(path(c.name).c_str()), c.expected) << c.name;
    }
    errno = 0;
    // Zero is a valid answer for an empty file, so a missing one has to be told apart by -1.
    EXPECT_EQ(f64_size(path("missing").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(F64Test, stat_follows_a_link_and_lstat_describes_it)
{
    // The expected 0750 relies on a process mask that takes none of these bits, as 022 does.
    ASSERT_EQ(mkdir(path("target").c_str(), 0750), 0);
    ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);

    f64_stat_t info{};
    ASSERT_EQ(f64_stat(path("link").c_str(), &info), 0);
    // The top four bits of the mode hold the file type: 0x4000 is a directory, 0xa000 a symbolic
    // link.
    EXPECT_EQ(info.mode & 0xf000u, 0x4000u);
    EXPECT_EQ(info.mode & 07777u, 0750u);

    f64_stat_t link{};
    ASSERT_EQ(f64_lstat(path("link").c_str(), &link), 0);
    EXPECT_EQ(link.mode & 0xf000u, 0xa000u);
    EXPECT_NE(link.ino, info.ino);
    // The size of a symbolic link is the length of the path text it holds.
    EXPECT_EQ(link.size, static_cast<int64_t>(path("target").size()));
}

TEST_F(F64Test, record_holds_every_field_of_the_system_information)
{
    make_file("data", 12345);
    struct stat st;
    ASSERT_EQ(stat(path("data").c_str(), &st), 0);

    f64_stat_t info;
    // The fill pattern makes a field that the call leaves unset differ from the expected value,
    // which a zeroed record could hide for rdev.
    memset(&info, 0xa5, sizeof info);
    ASSERT_EQ(f64_stat(path("data").c_str(), &info), 0);
    // The casts narrow the system's values to the widths of the record, so a value too wide for
    // its field is compared after the same cut.
    EXPECT_EQ(info.dev, static_cast<uint32_t>(st.st_dev));
    EXPECT_EQ(info.ino, static_cast<uint64_t>(st.st_ino));
    EXPECT_EQ(info.mode, static_cast<uint32_t>(st.st_mode));
    EXPECT_EQ(info.nlink, 1u);
    EXPECT_EQ(info.uid, static_cast<int32_t>(getuid()));
    EXPECT_EQ(info.gid, static_cast<int32_t>(st.st_gid));
    EXPECT_EQ(info.rdev, 0u);
    EXPECT_EQ(info.size, 12345);
    EXPECT_EQ(info.atime, static_cast<int32_t>(st.st_atim.tv_sec));
    EXPECT_EQ(info.mtime, static_cast<int32_t>(st.st_mtim.tv_sec));
    EXPECT_EQ(info.ctime, static_cast<int32_t>(st.st_ctim.tv_sec));
    EXPECT_EQ(info.blksize, static_cast<int64_t>(st.st_blksize));
    EXPECT_EQ(info.blocks, static_cast<int64_t>(st.st_blocks));
}

TEST_F(F64Test, times_are_whole_seconds_as_32_bit_signed)
{
    make_file("old", 1);
    struct Case {
        time_t when;
        int32_t expected;
    } cases[] = {
        {0, 0},
        {946684800, 946684800}, // 2000-01-01
        {-86400, -86400},       // before 1970
    };
    for (const Case &c : cases) {
        // The first entry is the access time, the second the modification time. The fractions are
        // large so that rounding would show: -86400 with 999999999 nanoseconds is almost -86399,
        // yet the expected second is -86400.
        struct timespec times[2] = {{c.when, 999999999}, {c.when, 500000000}};
        ASSERT_EQ(utimensat(AT_FDCWD, path("old").c_str(), times, 0), 0);
        f64_stat_t info{};
        ASSERT_EQ(f64_stat(path("old").c_str(), &info), 0);
        EXPECT_EQ(info.atime, c.expected);
        EXPECT_EQ(info.mtime, c.expected);
    }
}

TEST_F(F64Test, null_record_only_answers_success_or_failure)
{
    make_file("here", 3);
    EXPECT_EQ(f64_stat(path("here").c_str(), nullptr), 0);
    EXPECT_EQ(f64_lstat(path("here").c_str(), nullptr), 0);
    EXPECT_EQ(f64_stat(path("gone").c_str(), nullptr), -1);
    EXPECT_EQ(f64_lstat(path("gone").c_str(), nullptr), -1);
}

TEST_F(F64Test, failed_stat_leaves_the_record_alone)
{
    // The record starts with a known pattern and is compared byte by byte, so even a partial write
    // before the failure is noticed.
    f64_stat_t info;
    memset(&info, 0x5a, sizeof info);
    f64_stat_t before = info;
    EXPECT_EQ(f64_stat(path("gone").c_str(), &info), -1);
    EXPECT_EQ(memcmp(&info, &before, sizeof info), 0);
}

TEST_F(F64Test, fopen_writes_past_4gb_and_reports_errno_on_failure)
{
    FILE *f = f64_fopen(path("big").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // One byte at offset 2^32 + 10 makes the file 2^32 + 11 bytes long. The size is read only
    // after fclose, which writes out the buffered byte.
    ASSERT_EQ(fseeko(f, (off_t{1} << 32) + 10, SEEK_SET), 0);
    ASSERT_EQ(fputc('x', f), 'x');
    ASSERT_EQ(fclose(f), 0);
    EXPECT_EQ(f64_size(path("big").c_str()), (int64_t{1} << 32) + 11);

    errno = 0;
    EXPECT_EQ(f64_fopen(path("no/such/dir").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
