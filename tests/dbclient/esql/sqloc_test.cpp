/* Locators: memory (allocating and caller's buffers, esql.h's rules), files by name and
 * by descriptor, the caller's functions, and the errors of each. */
#include "dbclient/esql/esql_fixture.h"
#include "esql/sqloc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Exercises the locator layer that moves large values between the run time and a program's memory,
// files or own functions. A transfer runs open, read or write in chunks, then close, all on one
// SqliLocator; for a program's plain loc_t, bind comes first and unbind last. The fixture's fetch
// and drain wrap the two directions, while other tests call the steps themselves to look at the
// state between them. Failures return -1 and leave the code in sqlca, so SetUp clears it first.
struct SqLoc : EsqlTest {
    Sqlitcb *tcb = nullptr;
    void SetUp() override
    {
        EsqlTest::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the
        // set-up below would still run.
        if (IsSkipped())
            return;
        tcb = CheckGlobInit();
        ASSERT_NE(tcb, nullptr);
        _sqclrca(tcb);
    }

    /* Fetches VALUE into HOST in chunks of 7 bytes, as a stream would. */
    static int fetch(loc_t *host, const std::string &value)
    {
        SqliLocator work;
        // The locator to work with is the one bind returns, which need not be assumed to be work.
        // Unbind then carries the results back to the host's loc_t.
        SqliLocator *l = _sqlocbind(host, &work);
        int r = _sqlocopen(l, LOC_WRITE, int(value.size()));
        // 1000 bytes go as 142 chunks of 7 and a last one of 6; an empty value makes no write at
        // all. The first failure ends the loop and also skips the close, but unbind still runs.
        for (size_t off = 0; r == 0 && off < value.size(); off += 7)
            r = _sqlocwrite(l, value.data() + off, int(std::min<size_t>(7, value.size() - off)));
        if (r == 0)
            r = _sqlocclose(l);
        _sqlocunbind(host, l, LOC_WRITE);
        return r;
    }

    /* Everything a locator gives when sent, read in chunks of 5 bytes. */
    static std::string drain(SqliLocator *l)
    {
        std::string out;
        char buf[5];
        // got starts at 1 only to enter the loop, and a read that delivers 0 bytes ends it.
        // "hello" takes two reads, one of 5 bytes and one of 0.
        for (int got = 1; got > 0;) {
            if (_sqlocread(l, buf, int(sizeof buf), &got) != 0)
                return "<error>";
            out.append(buf, size_t(got));
        }
        return out;
    }

    std::string path(const char *name) const { return (root / name).string(); }
};

std::string slurp(const std::string &p)
{
    std::string s;
    int fd = open(p.c_str(), O_RDONLY);
    char b[256];
    // A file that cannot be opened gives an empty string, since the test of fd comes before the
    // read.
    for (ssize_t n; fd >= 0 && (n = read(fd, b, sizeof b)) > 0;)
        s.append(b, size_t(n));
    if (fd >= 0)
        close(fd);
    return s;
}

TEST_F(SqLoc, memory_allocating_locator_takes_the_value_and_a_later_fetch_reuses_or_replaces_it)
{
    loc_t loc{};
    loc.loc_loctype = LOCMEMORY;
    // -1 asks the run time to allocate the buffer itself; the size it chose is found here after
    // the fetch.
    loc.loc_bufsize = -1;
    ASSERT_EQ(fetch(&loc, std::string(1000, 'a')), 0);
    EXPECT_EQ(loc.loc_bufsize, 1000);
    EXPECT_EQ(loc.loc_size, 1000);
    EXPECT_EQ(loc.loc_mflags & 1, 1);
    // Kept only to compare addresses with the next fetch. Once the 2000-byte value has replaced
    // the buffer, this pointer must not be used.
    char *first = loc.loc_buffer;

    ASSERT_EQ(fetch(&loc, std::string(500, 'b')), 0);
    EXPECT_EQ(loc.loc_buffer, first) << "a large enough buffer of the run time's is reused";
    EXPECT_EQ(loc.loc_size, 500);
    EXPECT_EQ(std::string(loc.loc_buffer, 500), std::string(500, 'b'));

    ASSERT_EQ(fetch(&loc, std::string(2000, 'c')), 0);
    EXPECT_EQ(loc.loc_bufsize, 2000);
    EXPECT_EQ(loc.loc_size, 2000);
    EXPECT_EQ(std::string(loc.loc_buffer, 2000), std::string(2000, 'c'));
    // The buffer now belongs to the program, which has to free it.
    free(loc.loc_buffer);
}

TEST_F(SqLoc, memory_zero_byte_value_leaves_no_buffer)
{
    loc_t loc{};
    loc.loc_loctype = LOCMEMORY;
    loc.loc_bufsize = -1;
    ASSERT_EQ(fetch(&loc, ""), 0);
    EXPECT_EQ(loc.loc_buffer, nullptr);
    EXPECT_EQ(loc.loc_bufsize, 0);
    EXPECT_EQ(loc.loc_size, 0);
    // An empty value is not a null one, so the indicator stays 0 although there is no buffer.
    EXPECT_EQ(loc.loc_indicator, 0);
}

TEST_F(SqLoc, memory_callers_buffer_keeps_what_fits_and_loc_size_is_the_full_length)
{
    char buf[10];
    memset(buf, '-', sizeof buf);
    char guard[4] = {'g', 'g', 'g', 'g'};
    loc_t loc{};
    loc.loc_loctype = LOCMEMORY;
    // Less than the array really holds, so the four dashes after the sixth byte reveal any write
    // beyond the stated size.
    loc.loc_bufsize = 6;
    loc.loc_buffer = buf;
    SqliLocator work;
    SqliLocator *l = _sqlocbind(&loc, &work);
    ASSERT_EQ(_sqlocopen(l, LOC_WRITE, 20), 0);
    ASSERT_EQ(_sqlocwrite(l, "0123456789", 10), 0);
    ASSERT_EQ(_sqlocwrite(l, "abcdefghij", 10), 0);
    // The first write stores 6 of its 10 bytes and cuts 4, the second finds the buffer full and
    // cuts 10, which makes 14. Cutting is not an error: both writes return 0.
    EXPECT_EQ(l->cut, 14);
    ASSERT_EQ(_sqlocclose(l), 0);
    _sqlocunbind(&loc, l, LOC_WRITE);
    EXPECT_EQ(std::string(buf, 10), "012345----");
    EXPECT_EQ(loc.loc_size, 20);
    EXPECT_EQ(loc.loc_bufsize, 6);
    EXPECT_EQ(loc.loc_buffer, buf);
    EXPECT_EQ(std::string(guard, 4), "gggg");
}

TEST_F(SqLoc, memory_buffer_of_the_run_time_refuses_bytes_past_its_end)
{
    loc_t loc{};
    loc.loc_loctype = LOCMEMORY;
    loc.loc_bufsize = -1;
    SqliLocator work;
    SqliLocator *l = _sqlocbind(&loc, &work);
    // The length given at open fixes the size of the allocated buffer, so the six bytes written
    // next are two too many. Unlike in a caller's buffer, they are refused and not cut.
    ASSERT_EQ(_sqlocopen(l, LOC_WRITE, 4), 0);
    EXPECT_EQ(_sqlocwrite(l, "abcdef", 6), -1);
    EXPECT_EQ(sqlca.sqlcode, -451);
    EXPECT_EQ(l->loc.loc_status, -451);
    EXPECT_EQ(l->transferred, 0) << "nothing written";
    _sqlocclose(l);
    _sqlocunbind(&loc, l, LOC_WRITE);
    free(loc.loc_buffer);
}

TEST_F(SqLoc, memory_refuses_a_value_beyond_the_cap_before_allocating)
{
    loc_t loc{};
    loc.loc_loctype = LOCMEMORY;
    loc.loc_bufsize = -1;
    SqliLocator work;
    SqliLocator *l = _sqlocbind(&loc, &work);
    // One byte over the limit is refused at open, so neither a write nor a close follows, only the
    // unbind.
    EXPECT_EQ(_sqlocopen(l, LOC_WRITE, SQ_LOC_MEMCAP + 1), -1);
    EXPECT_EQ(sqlca.sqlcode, -465);
    _sqlocunbind(&loc, l, LOC_WRITE);
    EXPECT_EQ(loc.loc_buffer, nullptr);
}

TEST_F(SqLoc, memory_sending_takes_loc_size_or_loc_bufsize_without_a_texts_nul)
{
    struct Case {
        int type;
        int32_t size, bufsize;
        const char *data;
        std::string want;
    } cases[] = {
        {SQLTEXT, 6, 6, "hello", "hello"},       /* the NUL the count includes is not sent */
        {SQLTEXT, 0, 6, "hello", "hello"},       /* loc_size 0: the buffer size */
        {SQLBYTES, 6, 6, "hello", std::string("hello\0", 6)},
        {SQLBYTES, 3, 6, "hello", "hel"},
        {SQLTEXT, 0, 0, "", ""},
    };
    for (const Case &c : cases) {
        // Built anew for each case. A size of 0 falls back to the buffer size, and a text's count
        // includes its NUL: SQLTEXT with 6 sends 5 bytes, SQLBYTES with 6 sends all 6.
        loc_t loc{};
        loc.loc_loctype = LOCMEMORY;
        loc.loc_type = c.type;
        loc.loc_size = c.size;
        loc.loc_bufsize = c.bufsize;
        loc.loc_buffer = const_cast<char *>(c.data);
        SqliLocator work;
        SqliLocator *l = _sqlocbind(&loc, &work);
        ASSERT_EQ(_sqlocopen(l, LOC_READ, 0), 0);
        EXPECT_EQ(drain(l), c.want) << c.type << " " << c.size;
        ASSERT_EQ(_sqlocclose(l), 0);
        _sqlocunbind(&loc, l, LOC_READ);
        EXPECT_EQ(loc.loc_size, c.size) << "the caller's locator is left as it was";
    }
}

TEST_F(SqLoc, named_file_without_its_trailing_blanks_rewritten_then_appended_with_mode_0600)
{
    std::string name = path("lob.dat");
    std::string blanked = name + "   ";
    SqliLocator l{};
    l.loc.loc_loctype = LOCFNAME;
    l.loc.loc_size = -1;
    // File locators are filled in directly, without bind. The blanks are part of the name passed
    // in, and finding the content under the unpadded name proves that they were trimmed.
    l.file_name = blanked.data();
    ASSERT_EQ(_sqlocopen(&l, LOC_WRITE, 5), 0);
    ASSERT_EQ(_sqlocwrite(&l, "first", 5), 0);
    ASSERT_EQ(_sqlocclose(&l), 0);
    EXPECT_EQ(l.file_fd, -1);
    EXPECT_EQ(l.loc.loc_size, 5);
    EXPECT_EQ(slurp(name), "first");
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    l.open_flags = LOC_APPEND;
    // The close above stored 5 here, so the size is set back to -1 before each further open.
    l.loc.loc_size = -1;
    ASSERT_EQ(_sqlocopen(&l, LOC_WRITE, 6), 0);
    // Appending starts at the end of the five bytes already in the file.
    EXPECT_EQ(l.file_position, 5);
    ASSERT_EQ(_sqlocwrite(&l, "second", 6), 0);
    ASSERT_EQ(_sqlocclose(&l), 0);
    EXPECT_EQ(slurp(name), "firstsecond");

    l.loc.loc_size = -1;
    ASSERT_EQ(_sqlocopen(&l, LOC_READ, 0), 0);
    // Only the low two bits are compared: the open for reading must have set the mode there,
    // although the locator was last used to append.
    EXPECT_EQ(l.open_flags & 0x3, LOC_READ);
    EXPECT_EQ(drain(&l), "firstsecond");
    ASSERT_EQ(_sqlocclose(&l), 0);
}

TEST_F(SqLoc, appending_to_a_missing_file_creates_it_with_mode_0600)
{
    std::string name = path("new.dat");
    SqliLocator l{};
    l.loc.loc_loctype = LOCFNAME;
    l.loc.loc_size = -1;
    l.file_name = name.data();
    l.open_flags = LOC_APPEND;
    // No write follows, so the file and its mode come from the open alone.
    ASSERT_EQ(_sqlocopen(&l, LOC_WRITE, 0), 0);
    ASSERT_EQ(_sqlocclose(&l), 0);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SqLoc, file_names_and_sizes_out_of_range)
{
    std::string long_name(SQ_LOC_NAMEMAX + 1, 'x');
    std::string missing = path("none/such");
    // An empty name, one of blanks only, one a byte over the limit and one whose path does not
    // exist end in the same code, -461.
    const char *names[] = {"", "    ", long_name.c_str(), missing.c_str()};
    for (const char *n : names) {
        _sqclrca(tcb);
        SqliLocator l{};
        l.loc.loc_loctype = LOCFNAME;
        l.file_name = const_cast<char *>(n);
        EXPECT_EQ(_sqlocopen(&l, LOC_READ, 0), -1) << n;
        EXPECT_EQ(sqlca.sqlcode, -461) << n;
        EXPECT_EQ(l.loc.loc_status, -461);
    }
    SqliLocator l{};
    l.loc.loc_loctype = LOCFILE;
    // -1 is accepted as a size in the tests above, but -2 is out of range and gives -451. An
    // unknown locator type gives -450 instead.
    l.loc.loc_size = -2;
    EXPECT_EQ(_sqlocopen(&l, LOC_READ, 0), -1);
    EXPECT_EQ(sqlca.sqlcode, -451);
    l.loc.loc_loctype = 9;
    EXPECT_EQ(_sqlocopen(&l, LOC_READ, 0), -1);
    EXPECT_EQ(sqlca.sqlcode, -450);
}

TEST_F(SqLoc, open_file_is_read_to_its_size_and_stays_open)
{
    std::string name = path("open.dat");
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "0123456789", 10), 10);
    // The write left the offset at 10, and reading would find nothing without going back to the
    // start.
    lseek(fd, 0, SEEK_SET);
    SqliLocator l{};
    l.loc.loc_loctype = LOCFILE;
    // Smaller than the file, so reading has to stop after 8 of the 10 bytes.
    l.loc.loc_size = 8;
    l.file_fd = fd;
    ASSERT_EQ(_sqlocopen(&l, LOC_READ, 0), 0);
    EXPECT_EQ(drain(&l), "01234567");
    ASSERT_EQ(_sqlocclose(&l), 0);
    EXPECT_EQ(l.loc.loc_size, 8);
    // F_GETFD fails with -1 on a closed descriptor, so any other result shows that it is still
    // open.
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor is not closed";
    close(fd);
}

/* The caller's functions: a memory of their own and a failure switch per call. */
struct User {
    std::string data;
    size_t at = 0;
    // A value other than 0 makes the matching function return it at once in place of its normal
    // result.
    int fail_open = 0, fail_read = 0, fail_write = 0, fail_close = 0;
    int closes = 0;
};
// The functions below receive only the locator, so they reach their data through this pointer. A
// test must set it to a living User before it opens the locator.
User *user;

int u_open(SqliLocator *, int, int) { return user->fail_open ? user->fail_open : 0; }
int u_close(SqliLocator *)
{
    ++user->closes;
    return user->fail_close;
}
int u_read(SqliLocator *, char *buf, int n)
{
    if (user->fail_read)
        return user->fail_read;
    // Gives at most what is left. Once at reaches the end this is 0, which tells the reader that
    // the value is complete.
    int k = int(std::min<size_t>(size_t(n), user->data.size() - user->at));
    memcpy(buf, user->data.data() + user->at, size_t(k));
    user->at += size_t(k);
    return k;
}
int u_write(SqliLocator *, const char *buf, int n)
{
    if (user->fail_write)
        return user->fail_write;
    user->data.append(buf, size_t(n));
    return n;
}

SqliLocator user_loc()
{
    SqliLocator l{};
    l.loc.loc_loctype = LOCUSER;
    l.loc.loc_size = -1;
    l.open_fn = u_open;
    l.close_fn = u_close;
    l.read_fn = u_read;
    l.write_fn = u_write;
    return l;
}

TEST_F(SqLoc, callers_functions_move_the_bytes)
{
    User u;
    user = &u;
    u.data = "a value of the caller's";
    SqliLocator l = user_loc();
    ASSERT_EQ(_sqlocopen(&l, LOC_READ, 0), 0);
    EXPECT_EQ(drain(&l), "a value of the caller's");
    ASSERT_EQ(_sqlocclose(&l), 0);
    // The size was -1 before the open and is now the number of bytes read, 23 for this text.
    EXPECT_EQ(l.loc.loc_size, 23);

    u.data.clear();
    l.loc.loc_size = -1;
    ASSERT_EQ(_sqlocopen(&l, LOC_WRITE, 4), 0);
    ASSERT_EQ(_sqlocwrite(&l, "abcd", 4), 0);
    ASSERT_EQ(_sqlocclose(&l), 0);
    EXPECT_EQ(u.data, "abcd");
    EXPECT_EQ(u.closes, 2);
}

TEST_F(SqLoc, callers_function_failures_carry_their_result_as_second_number)
{
    struct Case {
        // A pointer to member lets the table choose which switch u.*c.fail sets, so one loop body
        // covers the four functions.
        int User::*fail;
        int mode;
        int err;
    } cases[] = {
        {&User::fail_open, LOC_READ, -452},
        {&User::fail_read, LOC_READ, -454},
        {&User::fail_write, LOC_WRITE, -455},
        {&User::fail_close, LOC_WRITE, -453},
    };
    for (const Case &c : cases) {
        User u;
        user = &u;
        u.data = "xyz";
        u.*c.fail = -7;
        _sqclrca(tcb);
        SqliLocator l = user_loc();
        int r = _sqlocopen(&l, c.mode, 3);
        char buf[8];
        // The steps run until one fails. With fail_close set, open and write succeed and the error
        // comes from the close; with fail_open set, nothing after the open is called.
        int got = 0;
        if (r == 0)
            r = c.mode == LOC_READ ? _sqlocread(&l, buf, 8, &got) : _sqlocwrite(&l, "xyz", 3);
        if (r == 0)
            r = _sqlocclose(&l);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(sqlca.sqlcode, c.err);
        EXPECT_EQ(sqlca.sqlerrd[1], -7);
        EXPECT_EQ(l.loc.loc_status, c.err);
    }
}

TEST_F(SqLoc, file_host_variable_operations)
{
    std::string name = path("hostvar.dat");
    // In this test 0 opens the file for writing and 1 for reading. The trailing blanks are
    // trimmed, since the second open finds the file under its bare name.
    int fd = _sqfilopen((name + "  ").c_str(), 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(_sqfilwrite(fd, "bytes", 5), 0);
    ASSERT_EQ(_sqfilclose(fd), 0);
    fd = _sqfilopen(name.c_str(), 1);
    ASSERT_GE(fd, 0);
    char buf[16];
    int got = 0;
    ASSERT_EQ(_sqfilread(fd, buf, int(sizeof buf), &got), 0);
    EXPECT_EQ(std::string(buf, size_t(got)), "bytes");
    ASSERT_EQ(_sqfilclose(fd), 0);

    // A blank name has its own code here, -466, whereas a locator reports -461 for it. A path that
    // does not exist gives -461 in both.
    EXPECT_EQ(_sqfilopen("   ", 1), -1);
    EXPECT_EQ(sqlca.sqlcode, -466);
    _sqclrca(tcb);
    EXPECT_EQ(_sqfilopen(path("no/such").c_str(), 1), -1);
    EXPECT_EQ(sqlca.sqlcode, -461);
}

} // namespace
