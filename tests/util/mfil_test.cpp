// Memory files, streams over them and over real files, and the Fsi reserve.
#include "util/mfil.h"
#include "fresh_process.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "util/mtx.h"

namespace {

// Puts the memory-file prefix in front of a name, so that Mfil_open takes the result for a memory
// file and not for a path.
std::string mem(const char *name)
{
    return std::string(MFIL_PREFIX) + name;
}

// Each test runs in a process of its own; the fixture works in a scratch directory
// (so relative names cannot meet other files) and removes every memory file.
class MfilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/mfil_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The old directory is noted before the chdir, because TearDown has to step out of the
        // scratch directory before it can remove it.
        ASSERT_EQ(getcwd(cwd_, sizeof cwd_), cwd_);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        Mfil_unlinkall();
        // A failed ASSERT returns from a test at once, possibly while a limiting allocator is
        // still installed, so the default is put back here as well.
        Mtx_set_sysalloc(nullptr);
        ASSERT_EQ(chdir(cwd_), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Opens a stream and records a failure if that does not work. ASSERT macros need a function
    // returning void, so this one uses EXPECT and hands the null on; the caller then carries on
    // with it.
    static Mfil *open_ok(const std::string &name, const char *mode)
    {
        Mfil *s = Mfil_open(name.c_str(), mode);
        EXPECT_NE(s, nullptr) << name << " " << mode;
        return s;
    }
    static std::string read_all(const std::string &name)
    {
        Mfil *s = Mfil_open(name.c_str(), "r");
        if (s == nullptr)
            return "<none>";
        std::string out;
        char buf[256];
        int n;
        // With an item size of 1 the answer is a byte count, so a short last chunk is appended at
        // its exact length and the 0 at the end stops the loop.
        while ((n = Mfil_read(buf, 1, sizeof buf, s)) > 0)
            out.append(buf, static_cast<size_t>(n));
        Mfil_close(s);
        return out;
    }
    std::string dir_;
    char cwd_[4096] = {};
};

// The prefix has to be complete and at the very start: "$_754_" lacks the last character and
// "/tmp/$_754_$a" has it too late. The prefix with nothing after it already counts as a memory
// file.
TEST_F(MfilTest, prefix_decides_what_is_a_memory_file)
{
    struct Case {
        const char *name;
        int expected;
    } cases[] = {
        {"$_754_$", 1}, {"$_754_$lib:attr:12", 1}, {"$_754_", 0},
        {"x$_754_$", 0}, {"", 0},                  {"/tmp/$_754_$a", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Mfil_is_memfile(c.name), c.expected) << c.name;
    EXPECT_STREQ(Mfil_getprefix(), "$_754_$");
}

// Only the exact strings "w" and "w+" create a file. "wb" is refused although "rb" is a valid mode
// for a file that exists, as the next test shows.
TEST_F(MfilTest, open_of_missing_memory_file_creates_only_with_w_modes)
{
    struct Case {
        const char *mode;
        bool opens;
    } cases[] = {
        {"r", false}, {"rb", false}, {"r+", false}, {"w", true},
        {"w+", true}, {"a", false},  {"wb", false}, {"", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A fresh name for each case, so that a file created by an earlier "w" cannot make a later
        // "r" succeed.
        std::string name = mem(("m" + std::to_string(n++)).c_str());
        Mfil *s = Mfil_open(name.c_str(), c.mode);
        ASSERT_EQ(s != nullptr, c.opens) << c.mode;
        if (s == nullptr)
            continue;
        EXPECT_EQ(s->location, MFIL_MEMORY);
        // The growth figures in the later tests all start from this first capacity of 1024.
        EXPECT_EQ(s->file_info->capacity, 1024);
        EXPECT_EQ(s->file_info->length, 0);
        EXPECT_EQ(s->file_info->signature, MFIL_SIGNATURE);
        EXPECT_EQ(Mfil_tell(s), 0);
        EXPECT_EQ(Mfil_close(s), 1);
        EXPECT_EQ(read_all(name), "") << "file outlives its stream";
    }
}

// A length of -1 marks a mode that is refused even though the file exists. The other lengths show
// that "w" and "w+" empty the file on opening, while the reading modes keep its 6 bytes.
TEST_F(MfilTest, modes_allow_reading_and_writing_as_their_table_says)
{
    ASSERT_EQ(Mfil_create(mem("f").c_str(), "abcdef", 6), 1);
    struct Case {
        const char *mode;
        bool reads;
        bool writes;
        int length_after_open;
    } cases[] = {
        {"r", true, false, 6},  {"rb", true, false, 6}, {"r+", true, true, 6},
        {"w", false, true, 0},  {"w+", true, true, 0},  {"a", false, false, -1},
        {"r+b", false, false, -1},
    };
    for (const Case &c : cases) {
        // Earlier cases may have emptied or overwritten the file, so the content is set again
        // before each open.
        ASSERT_EQ(Mfil_create(mem("f").c_str(), "abcdef", 6), 1);
        Mfil *s = Mfil_open(mem("f").c_str(), c.mode);
        if (c.length_after_open < 0) {
            EXPECT_EQ(s, nullptr) << c.mode;
            continue;
        }
        ASSERT_NE(s, nullptr) << c.mode;
        EXPECT_EQ(s->file_info->length, c.length_after_open) << c.mode;
        ASSERT_EQ(Mfil_write("XY", 1, 2, s), c.writes ? 2 : 0) << c.mode;
        // The write left the position behind "XY". In the "w+" case the file holds just those 2
        // bytes, so without going back to the start the read would answer 0 and look like a
        // refusal.
        ASSERT_EQ(Mfil_seek(s, 0, 0), 1);
        char buf[8] = {};
        EXPECT_EQ(Mfil_read(buf, 1, 8, s) > 0, c.reads) << c.mode;
        Mfil_close(s);
    }
}

// When a write does not fit, the new capacity is the old one, plus the missing bytes, plus a
// quarter of the old one. The missing bytes count from the stream's position: the second write of
// {2000, 300} ends at 2300, which is 44 more than 2256, and 2256 / 4 adds 564.
TEST_F(MfilTest, writes_grow_capacity_by_a_quarter_plus_what_is_needed)
{
    struct Case {
        std::vector<int> writes; // bytes per write, in order
        int capacity;
        int length;
    } cases[] = {
        {{2000}, 2256, 2000},            // 1024 + 976 + 256
        {{1024}, 1024, 1024},            // exactly full: no growth
        {{1025}, 1281, 1025},            // 1024 + 1 + 256
        {{1000, 1000}, 2256, 2000},      // second write grows like one of 2000
        {{2000, 300}, 2864, 2300},       // 2256 + 44 + 564
        {{0, 10}, 1024, 10},
    };
    int n = 0;
    for (const Case &c : cases) {
        Mfil *s = open_ok(mem(("g" + std::to_string(n++)).c_str()), "w+");
        std::vector<char> bytes(4096, 'q');
        // The whole write is passed as one item of w bytes, so success answers 1 whatever the
        // size, and an item of size 0 answers 0 without changing the file.
        for (int w : c.writes)
            EXPECT_EQ(Mfil_write(bytes.data(), w, 1, s), w > 0 ? 1 : 0);
        // n has already moved on, so the number printed on a failure is the case's place counting
        // from 1.
        EXPECT_EQ(s->file_info->capacity, c.capacity) << n;
        EXPECT_EQ(s->file_info->length, c.length) << n;
        EXPECT_EQ(Mfil_tell(s), c.length) << n;
        Mfil_close(s);
    }
}

// The bytes copied are the smaller of size * count and what is left; the answer is that number
// divided by size, rounded down, but the position moves by the bytes. From 10 with size 3, 20
// bytes are left: 20 / 3 answers 6 and the position becomes 30. A size or count of 0 or less
// leaves the position alone.
TEST_F(MfilTest, read_answers_whole_items_and_consumes_a_partial_one)
{
    struct Case {
        int start;    // position before the read; the file holds 30 bytes
        int size;
        int count;
        int items;
        int position; // after the read
    } cases[] = {
        {10, 3, 10, 6, 30},  // 20 bytes left: 6 whole items, all 20 consumed
        {10, 4, 5, 5, 30},   // exactly the rest
        {0, 5, 2, 2, 10},
        {0, 0, 5, 0, 0},     // item size 0
        {0, -1, 5, 0, 0},
        {0, 5, 0, 0, 0},     // count 0
        {0, 5, -3, 0, 0},
        {30, 1, 1, 0, 30},   // at the end
        {40, 1, 1, 0, 40},   // beyond the end after a seek
    };
    Mfil *s = open_ok(mem("r"), "w+");
    ASSERT_EQ(Mfil_write("0123456789abcdefghijABCDEFGHIJ", 30, 1, s), 1);
    for (const Case &c : cases) {
        ASSERT_EQ(Mfil_seek(s, c.start, 0), 1);
        char buf[64];
        EXPECT_EQ(Mfil_read(buf, c.size, c.count, s), c.items) << c.start << "/" << c.size;
        EXPECT_EQ(Mfil_tell(s), c.position) << c.start << "/" << c.size;
    }
    ASSERT_EQ(Mfil_seek(s, 10, 0), 1);
    char buf[30] = {};
    ASSERT_EQ(Mfil_read(buf, 3, 10, s), 6);
    // Six items of 3 make 18 bytes, yet the buffer receives 20: the last two, "IJ", are copied
    // although they do not fill an item.
    EXPECT_EQ(std::string(buf, 20), "abcdefghijABCDEFGHIJ");
    Mfil_close(s);
}

// The cases share one stream and depend on their order, since whence 1 counts from where the case
// before left off: 5, then 5 + 3 = 8, then 20 - 2 = 18, then 18 - 18 = 0. The four refusals that
// follow (targets -1 and -1, whence 3 and -1) must leave that 0 in place.
TEST_F(MfilTest, seek_computes_targets_and_refuses_bad_ones)
{
    struct Case {
        int64_t offset;
        int whence;
        int answer;
        int64_t position; // after the seek (the previous one when refused)
    } cases[] = {
        {5, 0, 1, 5},   {3, 1, 1, 8},   {-2, 2, 1, 18}, {-18, 1, 1, 0},
        {-1, 0, 0, 0},  {-21, 2, 0, 0}, {4, 3, 0, 0},   {4, -1, 0, 0},
        {0, 2, 1, 20},  {int64_t{1} << 40, 0, 0, 20},
    };
    Mfil *s = open_ok(mem("s"), "w+");
    ASSERT_EQ(Mfil_write("01234567890123456789", 20, 1, s), 1);
    for (const Case &c : cases) {
        EXPECT_EQ(Mfil_seek(s, c.offset, c.whence), c.answer) << c.offset << "," << c.whence;
        EXPECT_EQ(Mfil_tell(s), c.position) << c.offset << "," << c.whence;
    }
    EXPECT_EQ(s->file_info->length, 20) << "seeking writes nothing";
    Mfil_close(s);
}

TEST_F(MfilTest, seek_beyond_end_then_write_leaves_a_zero_gap)
{
    Mfil *s = open_ok(mem("gap"), "w+");
    // Filled with a byte other than zero, so that a gap that was not cleared shows up in the
    // comparison.
    std::vector<unsigned char> old(1024, 0xee);
    ASSERT_EQ(Mfil_write(old.data(), 1024, 1, s), 1);
    ASSERT_EQ(Mfil_seek(s, 0, 0), 1);
    Mfil *w = open_ok(mem("gap"), "w"); // empties: the old bytes stay in the block
    ASSERT_EQ(Mfil_write("0123456789", 10, 1, w), 1);
    // The target is 10 + 100 = 110. The length stays 10 until the write, which puts one byte at
    // 110 and makes it 111.
    ASSERT_EQ(Mfil_seek(w, 100, 2), 1);
    EXPECT_EQ(w->file_info->length, 10);
    ASSERT_EQ(Mfil_write("!", 1, 1, w), 1);
    EXPECT_EQ(w->file_info->length, 111);

    std::string all = read_all(mem("gap"));
    ASSERT_EQ(all.size(), 111u);
    EXPECT_EQ(all.substr(0, 10), "0123456789");
    EXPECT_EQ(all.substr(10, 100), std::string(100, '\0'));
    EXPECT_EQ(all[110], '!');
    Mfil_close(s);
    Mfil_close(w);
}

// Seeking alone already enlarges the block: 5000 - 1024 = 3976 bytes are missing and 1024 / 4 =
// 256 come on top. The length follows only with the write, so a seek can also fail for lack of
// memory.
TEST_F(MfilTest, seek_beyond_capacity_grows_the_file)
{
    Mfil *s = open_ok(mem("far"), "w");
    ASSERT_EQ(Mfil_seek(s, 5000, 0), 1);
    EXPECT_EQ(s->file_info->capacity, 1024 + 3976 + 256);
    EXPECT_EQ(s->file_info->length, 0);
    ASSERT_EQ(Mfil_write("z", 1, 1, s), 1);
    EXPECT_EQ(s->file_info->length, 5001);
    Mfil_close(s);
    std::string all = read_all(mem("far"));
    EXPECT_EQ(all, std::string(5000, '\0') + "z");
}

// Writing at a position an earlier seek cleared, after another open emptied the file
// and a shorter write refilled it, must not bring back the bytes from before.
TEST_F(MfilTest, write_beyond_end_after_emptying_never_shows_old_bytes)
{
    Mfil *a = open_ok(mem("e"), "w");
    std::vector<char> secret(600, 'S');
    ASSERT_EQ(Mfil_write(secret.data(), 600, 1, a), 1); // a stands at 600
    Mfil *b = open_ok(mem("e"), "w");                  // length 0, bytes still there
    ASSERT_EQ(Mfil_write("new", 3, 1, b), 1);
    // Stream a still stands at 600 from before the file was emptied. The write has to clear bytes
    // 3 to 599 first, 597 of them, or the old 'S' bytes would become part of the file again.
    ASSERT_EQ(Mfil_write("!", 1, 1, a), 1);            // at 600, beyond the end 3
    std::string all = read_all(mem("e"));
    ASSERT_EQ(all.size(), 601u);
    EXPECT_EQ(all.substr(0, 3), "new");
    EXPECT_EQ(all.substr(3, 597), std::string(597, '\0'));
    Mfil_close(a);
    Mfil_close(b);
}

TEST_F(MfilTest, w_plus_empties_the_file_for_every_stream_open_on_it)
{
    ASSERT_EQ(Mfil_create(mem("shared").c_str(), "0123456789", 10), 1);
    Mfil *r1 = open_ok(mem("shared"), "r");
    Mfil *r2 = open_ok(mem("shared"), "r+");
    char buf[4];
    // Moves r1 to 4 while r2 stays at 0. After the file is emptied and refilled with 2 bytes, r2
    // can therefore read them.
    ASSERT_EQ(Mfil_read(buf, 1, 4, r1), 4);
    Mfil *w = open_ok(mem("shared"), "w+");
    EXPECT_EQ(Mfil_read(buf, 1, 4, r1), 0);
    EXPECT_EQ(Mfil_read(buf, 1, 4, r2), 0);
    EXPECT_EQ(Mfil_tell(r1), 4) << "each stream keeps its own position";
    ASSERT_EQ(Mfil_write("ab", 2, 1, w), 1);
    EXPECT_EQ(Mfil_read(buf, 1, 4, r2), 2) << "streams share one length";
    EXPECT_EQ(std::string(buf, 2), "ab");
    Mfil_close(r1);
    Mfil_close(r2);
    Mfil_close(w);
}

TEST_F(MfilTest, create_copies_bytes_replaces_and_refuses_paths_and_empty_content)
{
    const std::string name = mem("c");
    EXPECT_EQ(Mfil_create(name.c_str(), "first content", 13), 1);
    EXPECT_EQ(read_all(name), "first content");
    EXPECT_EQ(Mfil_create(name.c_str(), "2nd", 3), 1);
    EXPECT_EQ(read_all(name), "2nd");
    // An answer of 0 does not mean that nothing happened: the previous content "2nd" is already
    // gone by then.
    EXPECT_EQ(Mfil_create(name.c_str(), "", 0), 0);
    EXPECT_EQ(read_all(name), "") << "size 0 fails but leaves the file, empty";
    // A name without the prefix is refused outright, and the next check makes sure no real file
    // was created on the way.
    EXPECT_EQ(Mfil_create("plainfile", "x", 1), 0);
    EXPECT_NE(access("plainfile", F_OK), 0);
}

// The block begins with a 4-byte length, most significant byte first, and the content starts at
// offset 4. For 300, which is 0x012c, the word is 00 00 01 2c. The case 0x010203 is 66051 bytes,
// far beyond the first capacity, so the layout is also checked on a block that had to grow.
TEST_F(MfilTest, getamptr_gives_the_length_word_big_endian_then_the_bytes)
{
    struct Case {
        int length;
        unsigned char word[4];
    } cases[] = {
        {0, {0, 0, 0, 0}},
        {5, {0, 0, 0, 5}},
        {0x010203, {0x00, 0x01, 0x02, 0x03}},
        {300, {0x00, 0x00, 0x01, 0x2c}},
    };
    for (const Case &c : cases) {
        // The extra byte keeps the vector from being empty when the length is 0, so data() is a
        // valid pointer for the memcmp below.
        std::vector<unsigned char> bytes(static_cast<size_t>(c.length) + 1);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i * 7);
        Mfil *s = open_ok(mem("amp"), "w+");
        if (c.length > 0) {
            ASSERT_EQ(Mfil_write(bytes.data(), c.length, 1, s), 1);
        }
        unsigned char *block = Mfil_getamptr(s);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(memcmp(block, c.word, 4), 0) << c.length;
        EXPECT_EQ(memcmp(block + 4, bytes.data(), static_cast<size_t>(c.length)), 0);
        Mfil_close(s);
    }
}

TEST_F(MfilTest, unlink_frees_the_file_with_every_stream_on_it)
{
    Mfil *a = open_ok(mem("u"), "w");
    Mfil *b = open_ok(mem("u"), "r");
    // The ids are copied out first because the unlink releases both streams and the file record; a
    // and b must not be touched after it.
    MTXID file_ctx = a->file_info->mtxid;
    MTXID a_ctx = a->mtxid;
    MTXID b_ctx = b->mtxid;
    Mfil *other = open_ok(mem("keep"), "w");
    ASSERT_EQ(Mfil_write("k", 1, 1, other), 1);

    EXPECT_EQ(Mfil_unlink(mem("u").c_str()), 1);
    EXPECT_FALSE(Mtx_is_open(file_ctx));
    EXPECT_FALSE(Mtx_is_open(a_ctx));
    EXPECT_FALSE(Mtx_is_open(b_ctx));
    EXPECT_EQ(Mfil_open(mem("u").c_str(), "r"), nullptr);
    EXPECT_EQ(Mfil_unlink(mem("u").c_str()), 0);
    EXPECT_EQ(Mfil_unlink(mem("never").c_str()), 0);
    EXPECT_EQ(Mfil_write("k", 1, 1, other), 1) << "other files are untouched";
    Mfil_close(other);
    EXPECT_EQ(read_all(mem("keep")), "kk");
}

TEST_F(MfilTest, unlinkall_removes_every_file_and_the_next_open_starts_over)
{
    QVD_FRESH_PROCESS(); /* a process that never opened a memory file */
    EXPECT_EQ(Mfil_unlinkall(), 0) << "no memory file was ever opened";
    EXPECT_EQ(Mfil_unlink(mem("x").c_str()), 0);
    ASSERT_EQ(Mfil_create(mem("one").c_str(), "1", 1), 1);
    ASSERT_EQ(Mfil_create(mem("two").c_str(), "22", 2), 1);
    Mfil *open_stream = open_ok(mem("two"), "r");
    MTXID stream_ctx = open_stream->mtxid;

    EXPECT_EQ(Mfil_unlinkall(), 1);
    EXPECT_FALSE(Mtx_is_open(stream_ctx));
    EXPECT_EQ(read_all(mem("one")), "<none>");
    EXPECT_EQ(read_all(mem("two")), "<none>");

    ASSERT_EQ(Mfil_create(mem("one").c_str(), "again", 5), 1);
    EXPECT_EQ(read_all(mem("one")), "again");
    EXPECT_EQ(Mfil_unlinkall(), 1);
}

// The outside entry treats every name as a path: a caller that passes a memory-file
// name neither reads nor empties the memory file.
TEST_F(MfilTest, open_path_never_reaches_a_memory_file)
{
    const std::string name = mem("objcode");
    ASSERT_EQ(Mfil_create(name.c_str(), "OIMG....", 8), 1);

    testing::internal::CaptureStderr();
    // Cleared first, so that the ENOENT seen below can only come from this open.
    errno = 0;
    Mfil *r = Mfil_open_path(name.c_str(), "r");
    // Saved before the captured text is fetched, since the library calls made for that may change
    // errno.
    int err = errno;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "open file failed 2\n");
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(err, ENOENT);

    // This creates a real file of that name in the scratch directory. The two contents differ in
    // length, 4 bytes on disk and 8 in memory, so the checks below can tell which one was touched.
    Mfil *s = Mfil_open_path(name.c_str(), "w");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->location, MFIL_REALFILE);
    ASSERT_EQ(Mfil_write("disk", 4, 1, s), 1);
    EXPECT_EQ(Mfil_close(s), 1);

    EXPECT_EQ(read_all(name), "OIMG....");
    EXPECT_EQ(Fsi_size(name.c_str()), 4) << "the real file of that name";
}

// The operations that need a memory block answer null or 0 for a real file instead of stopping the
// process.
TEST_F(MfilTest, real_file_streams_read_write_seek_and_tell)
{
    Mfil *w = Mfil_open("data.bin", "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->location, MFIL_REALFILE);
    EXPECT_EQ(Mfil_getamptr(w), nullptr);
    EXPECT_EQ(alloc_more_mem(w, 10), 0);
    EXPECT_EQ(Mfil_write("abcdefgh", 2, 4, w), 4);
    EXPECT_EQ(Mfil_write("x", 0, 4, w), 0);
    EXPECT_EQ(Mfil_tell(w), 8);
    // The close has to come before the size check, because written bytes may still sit in the
    // stream's buffer until then.
    EXPECT_EQ(Mfil_close(w), 1);
    EXPECT_EQ(Fsi_size("data.bin"), 8);

    Mfil *r = Mfil_open("data.bin", "rb");
    ASSERT_NE(r, nullptr);
    char buf[8] = {};
    EXPECT_EQ(Mfil_seek(r, 2, 0), 1);
    EXPECT_EQ(Mfil_read(buf, 3, 2, r), 2);
    EXPECT_EQ(std::string(buf, 6), "cdefgh");
    // Three back from the end of 8 bytes gives 5, so the next seek, 100 back from there, would
    // land before the start and is refused.
    EXPECT_EQ(Mfil_seek(r, -3, 2), 1);
    EXPECT_EQ(Mfil_tell(r), 5);
    EXPECT_EQ(Mfil_seek(r, -100, 1), 0);
    EXPECT_EQ(Mfil_seek(r, 0, 7), 0);
    EXPECT_EQ(Mfil_close(r), 1);
}

TEST_F(MfilTest, missing_real_file_reports_errno_on_stderr)
{
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(Mfil_open("no-such-file", "r"), nullptr);
    int err = errno;
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "open file failed 2\n");
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(Fsi_reserve_count(), FSI_RESERVE_COUNT) << "the reserve stream came back";
}

TEST_F(MfilTest, failed_close_of_a_real_file_answers_0_and_frees_the_stream)
{
    Mfil *s = Mfil_open("/dev/full", "w");
    ASSERT_NE(s, nullptr);
    MTXID ctx = s->mtxid;
    // /dev/full fails writes with a no-space error, but one byte stays in the buffer, so this call
    // still answers 1. The answer of the close is the first sign of the loss.
    ASSERT_EQ(Mfil_write("x", 1, 1, s), 1); // buffered; the flush at close fails
    EXPECT_EQ(Mfil_close(s), 0);
    EXPECT_FALSE(Mtx_is_open(ctx));
}

TEST_F(MfilTest, size_of_a_path_or_minus_one)
{
    int fd = open("sized", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 3221225472 is 3 * 2^30, above the largest signed 32-bit value of 2147483647, so the size
    // must be carried in 64 bits. ftruncate sets it without writing that much data.
    ASSERT_EQ(ftruncate(fd, 3221225472LL), 0);
    close(fd);
    EXPECT_EQ(Fsi_size("sized"), 3221225472LL);
    EXPECT_EQ(Fsi_size("missing"), -1);
    EXPECT_EQ(Fsi_size(""), -1);
}

// Fails every system allocation or resize above a size, so that exactly the data
// blocks of memory files cannot be had.
size_t sys_limit = 0;
void *limited_alloc(size_t n) { return n > sys_limit ? nullptr : malloc(n); }
// A refused resize returns null and leaves p as it was, just as realloc does on failure, so the
// owner can go on using the old block.
void *limited_resize(void *p, size_t n) { return n > sys_limit ? nullptr : realloc(p, n); }
void limited_release(void *p) { free(p); }
constexpr MtxSysAlloc LIMITED = {limited_alloc, limited_resize, limited_release};

TEST_F(MfilTest, exhausted_memory_leaves_files_as_they_were)
{
    Mfil *s = open_ok(mem("oom"), "w+");
    ASSERT_EQ(Mfil_write("abc", 3, 1, s), 1);

    // Below the first capacity of 1024, so creating a new file fails as well as growing this one,
    // while requests of up to 1000 bytes still succeed.
    sys_limit = 1000;
    Mtx_set_sysalloc(&LIMITED);
    testing::internal::CaptureStderr(); // the contexts report "Out of memory"
    std::vector<char> big(2000, 'b');
    EXPECT_EQ(Mfil_write(big.data(), 2000, 1, s), 0);
    EXPECT_EQ(Mfil_seek(s, 3000, 0), 0);
    EXPECT_EQ(alloc_more_mem(s, 1), 0);
    EXPECT_EQ(Mfil_open(mem("new").c_str(), "w"), nullptr);
    testing::internal::GetCapturedStderr();
    // Put back before the checks: the open of "new" below must fail because no such file exists,
    // and not because memory is short.
    Mtx_set_sysalloc(nullptr);

    EXPECT_EQ(s->file_info->capacity, 1024);
    EXPECT_EQ(s->file_info->length, 3);
    EXPECT_EQ(Mfil_tell(s), 3);
    EXPECT_EQ(Mfil_open(mem("new").c_str(), "r"), nullptr) << "nothing half-made stays";
    Mfil_close(s);
    EXPECT_EQ(read_all(mem("oom")), "abc");
}

// Misuse stops the process: a null stream, a closed one, one whose file is gone.
TEST(MfilDeathTest, misused_streams_stop_the_process)
{
    // The threadsafe style runs the test program again for each death check instead of going on in
    // a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static MfilInfo dead_file{};
    static Mfil closed{};
    static Mfil orphan{};
    // The misused streams are built by hand, because a stream that was really closed is released
    // together with its context and cannot be passed on.
    closed.location = MFIL_UNDEF;
    orphan.location = MFIL_MEMORY;
    orphan.file_info = &dead_file; // signature 0: unlinked
    struct Case {
        const char *what;
        Mfil *stream;
        const char *message;
    } cases[] = {
        {"null", nullptr, "Illegal nil pointer: file src/util/mfil, line"},
        {"closed", &closed, "Assertion failed: file src/util/mfil, line"},
        {"unlinked", &orphan, "Assertion failed: file src/util/mfil, line"},
    };
    char buf[4];
    for (const Case &c : cases) {
        // The expected message stops before the line number, so moving code within the module does
        // not break the match.
        EXPECT_DEATH(Mfil_read(buf, 1, 1, c.stream), c.message) << c.what;
        EXPECT_DEATH(Mfil_write("x", 1, 1, c.stream), c.message) << c.what;
        EXPECT_DEATH(Mfil_close(c.stream), c.message) << c.what;
    }
}

// With every descriptor of the process in use, each reserve stream lets one more
// Fsi_open succeed; a later Fsi_close puts the freed descriptor back in the reserve.
// Run in a child with a low descriptor limit; the exit status names a failed step.
TEST_F(MfilTest, reserve_streams_open_files_when_descriptors_run_out)
{
    int fd = open("target", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A low limit makes the descriptors run out after a few opens. It is set in the child, so
        // the test process keeps its own limit.
        struct rlimit rl = {64, 64};
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            _exit(2);
        // The reserve has to be full at this point, since the loop below leaves no descriptors to
        // fill it with.
        FILE *first = Fsi_open("target", "r");
        if (first == nullptr || Fsi_reserve_count() != FSI_RESERVE_COUNT)
            _exit(3);
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        // Any other error would mean the loop stopped early, with descriptors still free, and the
        // steps after it would prove nothing.
        if (errno != EMFILE)
            _exit(4);
        std::vector<FILE *> got;
        for (int i = 0; i < FSI_RESERVE_COUNT; ++i) {
            FILE *f = Fsi_open("target", "r");
            if (f == nullptr)
                _exit(10);
            // Each success uses up one reserve stream, so the count falls by one per round and
            // reaches 0 after the last.
            if (Fsi_reserve_count() != FSI_RESERVE_COUNT - 1 - i)
                _exit(11);
            got.push_back(f);
        }
        errno = 0;
        // With the reserve empty and no descriptor free, the open fails with the plain system
        // error.
        if (Fsi_open("target", "r") != nullptr || errno != EMFILE)
            _exit(20);
        if (Fsi_close(got.back()) != 0 || Fsi_reserve_count() != 1)
            _exit(30);
        got.pop_back();
        if (open("/dev/null", O_RDONLY) >= 0)
            _exit(31); // the freed descriptor went into the reserve
        if (Fsi_open("target", "r") == nullptr || Fsi_reserve_count() != 0)
            _exit(32);
        // _exit skips exit handlers and the flushing of buffers copied from the parent, and the
        // child never reaches TearDown, which would delete the directory the parent still uses.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // False if a signal ended the child; the exit status would mean nothing then.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
