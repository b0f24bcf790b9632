/* Large objects on the wire: the segments a value goes out as, the streams that come
 * back (split across receive areas, ended by errors, hostile), the array FETCH round
 * trip. */
#include "dbclient/esql/sqwire_fixture.h"
#include "esql/sqblob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/ldst.h"

using sqfake::Bytes;
using sqfake::Wire;

namespace {

// Joins the parts in the order given. A Wire converts to Bytes, so built messages and raw
// descriptors can stand side by side in one list.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

/* The descriptor of a value of SIZE bytes (NULL when size < 0). */
Bytes desc(int32_t size, int16_t flags = 0)
{
    // The range is inclusive: size 10 gives first 100 and last 109. A size of -1 gives last 98,
    // but flags then becomes 1, which marks the value NULL whatever FLAGS the caller passed.
    Tblob d{};
    d.first = 100;
    d.last = 100 + size - 1;
    d.flags = int16_t(size < 0 ? 1 : flags);
    d.l5 = 0x5151; /* an opaque field the client hands back unchanged */
    Bytes b(TBLOB_SIZE);
    tblobstore(&d, b.data());
    return b;
}

/* A stream of VALUE in segments of SEG bytes, then the ending segment. */
Wire stream(const std::string &value, size_t seg)
{
    // With 2051 bytes and SEG 1000 the lengths are 1000, 1000 and 51. An odd segment is followed
    // by one pad byte that its length word does not count, so a reader must skip 52 bytes after
    // the length 51.
    Wire w;
    for (size_t off = 0; off < value.size(); off += seg) {
        size_t n = std::min(seg, value.size() - off);
        w.i16(39).i16(int(n)).raw(value.data() + off, n);
        if (n & 1)
            w.fill(1, 0);
    }
    // A segment of length 0 ends the stream, so an empty VALUE comes out as this segment alone.
    w.i16(39).i16(0);
    return w;
}

// The bytes repeat with a period of 23, which does not divide the segment sizes used here (1024 %
// 23 is 12). A segment that is sent twice, lost or swapped with another therefore changes the
// bytes and fails the comparison.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char('A' + i % 23);
    return s;
}

// The statement id 7 set here is what the fetch requests must carry after code 4, so the expected
// bytes of those tests depend on it.
struct SqBlob : SqWire {
    SqliCursor cursor{};
    void SetUp() override
    {
        SqWire::SetUp();
        if (IsSkipped())
            return;
        cursor.stmt_id = 7;
    }

    // The defaults (size -1, no buffer) ask the library to allocate the buffer; the test then owns
    // it and must free it. With a buffer given, BUFSIZE is the limit the library may write up to.
    loc_t mem_loc(int32_t bufsize = -1, char *buffer = nullptr)
    {
        loc_t l{};
        l.loc_loctype = LOCMEMORY;
        l.loc_bufsize = bufsize;
        l.loc_buffer = buffer;
        return l;
    }

    /* Fetches the value D describes, answered by REPLY chunks. */
    int fetch(const Bytes &d, loc_t *loc, int *ind, std::initializer_list<Bytes> reply, int type = SQLBYTES)
    {
        // The replies are queued first because the one call below both sends the request and reads
        // its answer.
        for (const Bytes &b : reply)
            feed(b);
        return _sqg_blob(d.data(), type, int(d.size()), loc, ind, tcb, &cursor);
    }
};

// 2500 is 1024 + 1024 + 452, and the empty segment closes the stream. The message opens with code
// 41 and the number of streams that follow.
TEST_F(SqBlob, a_2500_byte_value_goes_out_as_segments_1024_1024_452_and_0)
{
    std::string v = pattern(2500);
    loc_t loc = mem_loc(2500, v.data());
    loc.loc_type = SQLBYTES;
    loc.loc_size = 2500;
    sqlvar var{};
    var.sqltype = CLOCATORTYPE;
    var.sqldata = reinterpret_cast<char *>(&loc);
    // The count has to be in the tcb before _sqs_blobs runs: the number after code 41 is taken
    // from there, not worked out again from the variables.
    tcb->blob_count = _sqblobcount(1, &var, nullptr);
    ASSERT_EQ(tcb->blob_count, 1);
    ASSERT_EQ(_sqs_blobs(1, &var, nullptr, tcb), 0);
    EXPECT_EQ(tcb->stmt_active, 0);
    Bytes want = cat({Wire().i16(41).i16(1), Wire().i16(39).i16(1024).raw(v.data(), 1024),
                      Wire().i16(39).i16(1024).raw(v.data() + 1024, 1024),
                      Wire().i16(39).i16(452).raw(v.data() + 2048, 452), Wire().i16(39).i16(0)});
    EXPECT_EQ(written(), want);
    EXPECT_EQ(loc.loc_size, 2500) << "the caller's locator is not changed by sending";
}

// For SQLTEXT the terminating NUL is part of loc_size but not of the value, so size 1 with a lone
// NUL is an empty text. The other two are NULL in two different ways: one by its locator's
// loc_indicator, the other by the variable's sqlind while its locator looks usable. Neither may
// add to the count or send a stream.
TEST_F(SqBlob, a_zero_length_text_is_one_ending_segment_and_nulls_are_not_counted)
{
    char nul[1] = {'\0'};
    loc_t empty = mem_loc(1, nul);
    empty.loc_type = SQLTEXT;
    empty.loc_size = 1;
    loc_t null = mem_loc(0);
    null.loc_indicator = -1;
    int16_t minus = -1;
    loc_t skipped = mem_loc(1, nul);
    sqlvar vars[3] = {};
    vars[0].sqltype = vars[1].sqltype = vars[2].sqltype = CLOCATORTYPE;
    vars[0].sqldata = reinterpret_cast<char *>(&empty);
    vars[1].sqldata = reinterpret_cast<char *>(&null);
    vars[2].sqldata = reinterpret_cast<char *>(&skipped);
    vars[2].sqlind = &minus;
    tcb->blob_count = _sqblobcount(3, vars, nullptr);
    EXPECT_EQ(tcb->blob_count, 1);
    ASSERT_EQ(_sqs_blobs(3, vars, nullptr, tcb), 0);
    EXPECT_EQ(written(), cat({Wire().i16(41).i16(1), Wire().i16(39).i16(0)}));
}

// The same calls with value cells in place of sqlvars. Here the announced count is forced one too
// high: two streams are promised and one value exists, so a code 40 has to make up the missing
// one. Without it the server would wait for a second stream.
TEST_F(SqBlob, value_cells_are_sent_and_the_streams_never_fall_short_of_the_count)
{
    std::string v = "abc";
    loc_t loc = mem_loc(3, v.data());
    loc.loc_size = 3;
    loc.loc_type = SQLBYTES;
    loc_t null = mem_loc(0);
    null.loc_indicator = -1;
    rval_t cells[2] = {};
    cells[0].type = SQLBYTES;
    cells[0].value.loc = &loc;
    cells[1].type = SQLTEXT;
    cells[1].value.loc = &null;
    EXPECT_EQ(_sqblobcount(2, nullptr, cells), 1);
    tcb->blob_count = 2; /* a count that took the NULL locator for a value */
    ASSERT_EQ(_sqs_blobs(2, nullptr, cells, tcb), 0);
    EXPECT_EQ(written(), cat({Wire().i16(41).i16(2), Wire().i16(39).i16(3).raw("abc", 3).fill(1, 0),
                              Wire().i16(39).i16(0), Wire().i16(40)}));
}

// _sqs_fb writes the bare stream; the leading 41 and count belong to _sqs_blobs. The length word
// says 3 although 4 bytes follow it.
TEST_F(SqBlob, odd_segments_are_padded_and_a_file_value_is_sent_from_its_file)
{
    std::string name = (root / "in.dat").string();
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    close(fd);
    ASSERT_EQ(_sqs_fb(name.c_str(), 0, SQLBYTES, tcb), 0);
    EXPECT_EQ(written(), Bytes(Wire().i16(39).i16(3).raw("abc", 3).fill(1, 0).i16(39).i16(0)));
}

// The second value is good, yet it is not sent once the first has failed: it gets a 40 as well.
// The two codes match the count of 2 already announced, and the call returns the first failure,
// -461.
TEST_F(SqBlob, a_source_that_fails_is_closed_with_abort_and_later_values_too)
{
    std::string missing = (root / "missing.dat").string();
    std::string v = "xy";
    loc_t good = mem_loc(2, v.data());
    good.loc_size = 2;
    sqlvar vars[2] = {};
    vars[0].sqltype = SQ_BLOB_FILETYPE;
    vars[0].sqldata = missing.data();
    vars[1].sqltype = CLOCATORTYPE;
    vars[1].sqldata = reinterpret_cast<char *>(&good);
    tcb->blob_count = _sqblobcount(2, vars, nullptr);
    ASSERT_EQ(tcb->blob_count, 2);
    EXPECT_EQ(_sqs_blobs(2, vars, nullptr, tcb), -461);
    EXPECT_EQ(code(), -461);
    EXPECT_EQ(written(), cat({Wire().i16(41).i16(2), Wire().i16(40), Wire().i16(40)}))
        << "the server reads as many streams as it was told";
}

// The indicator starts at 9 so that the 0 seen afterwards must have been written by the fetch. The
// request names statement 7, then carries code 38 and the descriptor's bytes unchanged, opaque
// field included.
TEST_F(SqBlob, fetch_into_an_allocating_locator_sends_the_request_and_reads_the_stream)
{
    std::string v = pattern(3000);
    loc_t loc = mem_loc();
    int ind = 9;
    Bytes d = desc(3000);
    ASSERT_EQ(fetch(d, &loc, &ind, {cat({stream(v, 1024), Wire().i16(12)})}), 0);
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(written(), cat({Wire().i16(4).i16(7).i16(38), d, Wire().i16(12)}))
        << "the descriptor goes back as the row carried it";
    ASSERT_NE(loc.loc_buffer, nullptr);
    EXPECT_EQ(loc.loc_size, 3000);
    EXPECT_EQ(loc.loc_type, SQLBYTES);
    EXPECT_EQ(loc.loc_indicator, 0);
    EXPECT_EQ(std::string(loc.loc_buffer, 3000), v);
    EXPECT_EQ(tcb->stmt_active, 0);
    free(loc.loc_buffer);
}

TEST_F(SqBlob, a_stream_split_across_receive_areas_arrives_whole)
{
    std::string v = pattern(2051); /* an odd last segment: its pad byte too */
    Bytes all = cat({stream(v, 1000), Wire().i16(10).i16(12)});
    // The answer is 2072 bytes: two segments of 1004, one of 56 with its header and pad, the
    // ending segment and two codes. Cut every 333 bytes it makes seven chunks, and the cuts fall
    // inside segment data, so a segment has to be continued from one chunk to the next.
    std::vector<Bytes> chunks;
    for (size_t off = 0; off < all.size(); off += 333)
        chunks.emplace_back(all.begin() + long(off), all.begin() + long(std::min(all.size(), off + 333)));
    for (const Bytes &c : chunks)
        feed(c);
    loc_t loc = mem_loc();
    int ind = 0;
    Bytes d = desc(2051);
    cursor.flags = SQ_CF_OPEN;
    ASSERT_EQ(_sqg_blob(d.data(), SQLBYTES, TBLOB_SIZE, &loc, &ind, tcb, &cursor), 0);
    EXPECT_EQ(std::string(loc.loc_buffer, size_t(loc.loc_size)), v);
    EXPECT_TRUE(connected());
    free(loc.loc_buffer);
}

// No reply is queued, since a NULL descriptor is answered locally: the indicator and the locator
// are set and no buffer is allocated. For a file the old contents must go too, or the caller would
// take the three bytes "old" for the value.
TEST_F(SqBlob, a_null_value_sends_nothing_and_a_named_file_is_left_empty)
{
    loc_t loc = mem_loc();
    int ind = 0;
    Bytes d = desc(-1);
    ASSERT_EQ(fetch(d, &loc, &ind, {}), 0);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(loc.loc_indicator, -1);
    EXPECT_EQ(loc.loc_buffer, nullptr);
    EXPECT_EQ(loc.loc_size, 0);
    EXPECT_TRUE(written().empty());

    std::string name = (root / "null.dat").string();
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(::write(fd, "old", 3), 3);
    close(fd);
    ASSERT_EQ(_sqg_fblob(d.data(), TBLOB_SIZE, name.c_str(), 0, &ind, SQLBYTES, tcb, &cursor), 0);
    EXPECT_EQ(ind, -1);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

// _sqg_fblob creates the file itself from the name. The 1500 bytes arrive as 1024 and 476, and the
// file must hold both in order with no segment headers in it.
TEST_F(SqBlob, fetch_into_a_file_host_variable)
{
    std::string v = pattern(1500);
    std::string name = (root / "out.dat").string();
    feed(cat({stream(v, 1024), Wire().i16(12)}));
    int ind = 0;
    Bytes d = desc(1500);
    ASSERT_EQ(_sqg_fblob(d.data(), TBLOB_SIZE, name.c_str(), 0, &ind, SQLTEXT, tcb, &cursor), 0);
    EXPECT_EQ(ind, 0);
    std::string got;
    int fd = open(name.c_str(), O_RDONLY);
    char b[512];
    for (ssize_t n; (n = read(fd, b, sizeof b)) > 0;)
        got.append(b, size_t(n));
    close(fd);
    EXPECT_EQ(got, v);
}

// The value comes as segments of 64 and 36 bytes, so the 50-byte limit is reached inside the first
// one. The remaining bytes are still read off the connection. A cut is no error: the code stays 0,
// the indicator is 1 and loc_size gives the full length of 100.
TEST_F(SqBlob, a_callers_buffer_keeps_its_first_bytes_and_the_value_is_reported_cut)
{
    char buf[50];
    char after[8] = "guard!!";
    loc_t loc = mem_loc(int32_t(sizeof buf), buf);
    int ind = 0;
    std::string v = pattern(100);
    ASSERT_EQ(fetch(desc(100), &loc, &ind, {cat({stream(v, 64), Wire().i16(12)})}), 0);
    EXPECT_EQ(ind, 1);
    EXPECT_EQ(loc.loc_size, 100);
    EXPECT_EQ(std::string(buf, 50), v.substr(0, 50));
    EXPECT_STREQ(after, "guard!!");
    EXPECT_EQ(code(), 0);
    EXPECT_TRUE(connected());
}

// The 200 bytes come as 80, 80 and 40, so the announced 100 are passed within the second segment.
// The call still returns 0; the refusal shows in the code -451 and the indicator 1.
TEST_F(SqBlob, more_bytes_than_the_descriptor_announced_are_refused_with_451_and_skipped)
{
    loc_t loc = mem_loc();
    int ind = 0;
    std::string v = pattern(200);
    /* The stream is followed by a close notice and the end: both are read in step. */
    ASSERT_EQ(fetch(desc(100), &loc, &ind, {cat({stream(v, 80), Wire().i16(10).i16(12)})}), 0);
    EXPECT_EQ(ind, 1);
    EXPECT_EQ(code(), -451);
    EXPECT_TRUE(connected());
    EXPECT_EQ(conn->buf.in_left, 0) << "nothing of the answer is left unread";
    free(loc.loc_buffer);
}

// The two numbers of the error reply go to different places: -243 becomes the SQL code, -111 goes
// to sqlerrd[1]. This is an orderly answer, so unlike a protocol error it leaves the connection
// up.
TEST_F(SqBlob, an_error_reply_instead_of_the_stream)
{
    loc_t loc = mem_loc();
    int ind = 0;
    Bytes e = Wire().i16(13).i16(-243).i16(-111).i16(0).text("");
    EXPECT_EQ(fetch(desc(10), &loc, &ind, {cat({e, Wire().i16(12)})}), -1);
    EXPECT_EQ(code(), -243);
    EXPECT_EQ(sqlca.sqlerrd[1], -111);
    EXPECT_TRUE(connected());
    free(loc.loc_buffer);
}

TEST_F(SqBlob, hostile_answers_are_protocol_errors_and_never_write_past_the_buffer)
{
    struct Case {
        const char *what;
        Bytes reply;
        int err;
    } cases[] = {
        {"negative segment length", cat({Wire().i16(39).i16(-5), Wire().fill(16, 'x')}), -408},
        /* The server goes away in the middle: its network error stands. */
        {"segment past the end of the answer", Wire().i16(39).i16(3000).raw("abc", 3), -25582},
        {"an unknown code in the stream", cat({Wire().i16(39).i16(2).raw("ab", 2), Wire().i16(77)}), -408},
        {"the end before the stream", Wire().i16(12), -408},
        {"a tail code out of place", cat({stream("abcd", 4), Wire().i16(14)}), -408},
    };
    // A case ends with its connection dropped, so the next needs a new one. conn is cleared at the
    // end of the pass, before unbind() and bind() run again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unbind();
        bind();
        char buf[8];
        char guard[8] = "GUARD!!";
        loc_t loc = mem_loc(int32_t(sizeof buf), buf);
        int ind = 0;
        EXPECT_EQ(fetch(desc(4), &loc, &ind, {c.reply}), -1);
        EXPECT_EQ(code(), c.err);
        EXPECT_FALSE(connected()) << "the connection is dropped";
        EXPECT_STREQ(guard, "GUARD!!");
        conn = nullptr;
    }
}

// Two checks made on the descriptor itself: its length must be TBLOB_SIZE (40 is refused), and a
// range that is not NULL must not be negative. First 10 and last 2 would give 2 - 10 + 1 = -7
// bytes. No buffer is allocated for it.
TEST_F(SqBlob, a_descriptor_of_the_wrong_size_or_a_negative_range_is_a_protocol_error)
{
    loc_t loc = mem_loc();
    int ind = 0;
    Bytes d = desc(10);
    EXPECT_EQ(_sqg_blob(d.data(), SQLBYTES, 40, &loc, &ind, tcb, &cursor), -1);
    EXPECT_EQ(code(), -408);
    unbind();
    bind();
    Tblob t{};
    t.first = 10;
    t.last = 2;
    Bytes bad(TBLOB_SIZE);
    tblobstore(&t, bad.data());
    EXPECT_EQ(_sqg_blob(bad.data(), SQLBYTES, TBLOB_SIZE, &loc, &ind, tcb, &cursor), -1);
    EXPECT_EQ(code(), -408);
    EXPECT_EQ(loc.loc_buffer, nullptr);
}

// One byte over the cap is enough. Because the refusal comes before the request is written, no
// answer is outstanding and the connection stays usable.
TEST_F(SqBlob, a_value_past_the_memory_cap_is_refused_before_the_request)
{
    loc_t loc = mem_loc();
    int ind = 0;
    EXPECT_EQ(fetch(desc(SQ_LOC_MEMCAP + 1), &loc, &ind, {}), -1);
    EXPECT_EQ(code(), -465);
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(connected());
}

// The calls are given the loc_t inside a SqliLocator and reach the file name, flags and descriptor
// around it. LOC_TOEOF overrides the size of 10: all 1030 bytes go out as 1024 and 6, and loc_size
// is updated to match.
TEST_F(SqBlob, long_form_locators_send_a_whole_file_and_are_closed_after_a_protocol_error)
{
    std::string name = (root / "whole.dat").string();
    std::string v = pattern(1030);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(::write(fd, v.data(), v.size()), ssize_t(v.size()));
    close(fd);
    SqliLocator src{};
    src.loc.loc_loctype = LOCFNAME;
    src.loc.loc_size = 10; /* read to the end of the file instead */
    src.open_flags = LOC_TOEOF;
    src.file_name = name.data();
    ASSERT_EQ(_sqs_b(&src.loc, tcb), 0);
    EXPECT_EQ(written(), cat({Wire().i16(39).i16(1024).raw(v.data(), 1024), Wire().i16(39).i16(6).raw(v.data() + 1024, 6),
                              Wire().i16(39).i16(0)}));
    EXPECT_EQ(src.file_fd, -1);
    EXPECT_EQ(src.loc.loc_size, 1030);

    /* Fetching into the file: the server breaks off with a code out of place. */
    SqliLocator dst{};
    dst.loc.loc_loctype = LOCFNAME;
    dst.file_name = name.data();
    int ind = 0;
    // Only 4 of the 8 announced bytes arrive before the unknown code 77, so the file is open when
    // the error is found and has to be closed on that path.
    feed(cat({Wire().i16(39).i16(4).raw("abcd", 4), Wire().i16(77)}));
    Bytes d = desc(8);
    EXPECT_EQ(_sqg_blob(d.data(), SQLBYTES, TBLOB_SIZE, &dst.loc, &ind, tcb, &cursor), -1);
    EXPECT_EQ(code(), -408);
    EXPECT_EQ(dst.file_fd, -1) << "the file is closed";
    conn = nullptr;
    unbind();
    bind();

    /* A NULL value into the named file leaves it empty. */
    Bytes null = desc(-1);
    ASSERT_EQ(_sqg_blob(null.data(), SQLBYTES, TBLOB_SIZE, &dst.loc, &ind, tcb, &cursor), 0);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(dst.loc.loc_indicator, -1);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(dst.file_fd, -1);
}

TEST_F(SqBlob, array_fetch_of_ten_rows_with_two_nulls_asks_for_eight_values)
{
    // The descriptor starts 4 bytes into a 60-byte row, which leaves room for 56 bytes at most;
    // col.start below must agree with that offset. Row r holds a value of r + 1 bytes, and rows 2
    // and 6 are NULL.
    constexpr int kRows = 10, kRow = 60;
    uint8_t rows[kRows * kRow] = {};
    for (int r = 0; r < kRows; ++r) {
        Bytes d = desc(r == 2 || r == 6 ? -1 : r + 1);
        memcpy(rows + r * kRow + 4, d.data(), d.size());
    }
    dbfd col{};
    col.type = SQLBYTES;
    col.start = 4;
    col.len = TBLOB_SIZE;
    cursor.cols = &col;
    cursor.ncols = 1;
    cursor.rowbuf = rows;
    cursor.rowsize = kRow;
    cursor.bufsize = sizeof rows;
    loc_t locs[kRows];
    for (loc_t &l : locs)
        l = mem_loc();
    int16_t inds[kRows];
    sqlvar var{};
    var.sqltype = CLOCATORTYPE;
    var.sqllen = int32_t(sizeof(loc_t));
    // sqldata and sqlind point at arrays with one element per row, so row r is delivered to
    // locs[r] and inds[r]. A NULL row keeps its place in both arrays.
    var.sqldata = reinterpret_cast<char *>(locs);
    var.sqlind = inds;

    /* Each value's answer ends with its own end, then the batch's. */
    Bytes answer;
    for (int r = 0; r < kRows; ++r)
        if (r != 2 && r != 6)
            answer = cat({answer, stream(std::string(size_t(r + 1), char('a' + r)), 1024), Wire().i16(12)});
    answer = cat({answer, Wire().i16(12)});
    feed(answer);
    ASSERT_EQ(_sqg_arrblobs(&cursor, 1, &var, nullptr, kRows, tcb), 0);
    Bytes sent = written();
    Bytes head = Wire().i16(92).i16(8).i16(4).i16(7);
    ASSERT_GE(sent.size(), head.size());
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + long(head.size())), head);
    // After the head come eight entries of a 2-byte code and a descriptor, then the 2-byte end. An
    // entry sent for a NULL row would make the batch longer.
    EXPECT_EQ(sent.size(), head.size() + 8 * (2 + TBLOB_SIZE) + 2);
    for (int r = 0; r < kRows; ++r) {
        SCOPED_TRACE(r);
        if (r == 2 || r == 6) {
            EXPECT_EQ(inds[r], -1);
            EXPECT_EQ(locs[r].loc_indicator, -1);
            continue;
        }
        EXPECT_EQ(inds[r], 0);
        ASSERT_EQ(locs[r].loc_size, r + 1);
        EXPECT_EQ(std::string(locs[r].loc_buffer, size_t(r + 1)), std::string(size_t(r + 1), char('a' + r)));
        free(locs[r].loc_buffer);
    }
}

// An array fetch takes neither a file variable (-999) nor a plain integer (-608). Both are refused
// before anything is written, so no reply is queued.
TEST_F(SqBlob, array_fetch_refuses_host_variables_that_cannot_take_the_values)
{
    uint8_t row[60] = {};
    Bytes d = desc(3);
    memcpy(row, d.data(), d.size());
    dbfd col{};
    col.type = SQLTEXT;
    col.len = TBLOB_SIZE;
    cursor.cols = &col;
    cursor.ncols = 1;
    cursor.rowbuf = row;
    cursor.rowsize = sizeof row;
    cursor.bufsize = sizeof row;
    char name[] = "file.dat";
    int n = 0;
    struct Case {
        int type;
        char *data;
        int err;
    } cases[] = {{SQ_BLOB_FILETYPE, name, -999}, {CINTTYPE, reinterpret_cast<char *>(&n), -608}};
    for (const Case &c : cases) {
        // Clears the error left by the previous case.
        _sqclrca(tcb);
        sqlvar var{};
        var.sqltype = int16_t(c.type);
        var.sqldata = c.data;
        EXPECT_EQ(_sqg_arrblobs(&cursor, 1, &var, nullptr, 1, tcb), c.err);
        EXPECT_TRUE(written().empty()) << "nothing is sent";
    }
}

} // namespace
