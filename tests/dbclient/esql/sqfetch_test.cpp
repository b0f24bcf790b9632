/* FETCH against scripted replies: the row buffer handed out row by row, the end of data
 * answered without asking again, the request's buffer size, the scroll orientations
 * served from the buffer or asked of the server, array fetches, the refusals, and a
 * hostile reply stream (each a protocol error that drops the connection). */
#include "dbclient/esql/sqwire_fixture.h"

#include <stdlib.h>

#include <algorithm>

#include <string>
#include <vector>

#include "esql/sqcursop.h"
#include "esql/sqfetch.h"

using sqfake::Bytes;
using sqfake::Wire;

namespace {

// Joins the parts in order into one byte string, so a test can write a whole answer as a list. A
// Wire in the list turns into Bytes through its conversion operator.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

/* A tuple reply of one CHAR(8) row. */
Wire tuple(const std::string &row8, int word = 0)
{
    // On the wire: code 14, the row's flag word, the size 8, then the data, 14 bytes in all.
    // Exactly 8 bytes are read from row8 whatever its length, so it must hold at least 8
    // characters; row_name gives just that.
    return Wire().i16(14).i16(word).i16(8).raw(row8.data(), 8);
}

// The done reply is 16 bytes: code 15, a zero warning word and three zero 32-bit values. In these
// tests it marks the end of the data, while end() closes only the answer.
Wire done() { return Wire().i16(15).i16(0).i32(0).i32(0).i32(0); }
Wire end() { return Wire().i16(12); }

// "row" and five digits fill the CHAR(8) column exactly for n from 0 to 99999: row_name(1) is
// "row00001".
std::string row_name(int n)
{
    char b[16];
    snprintf(b, sizeof b, "row%05d", n);
    return b;
}

/* An open select cursor with one CHAR(8) column and a row buffer of BUFROWS rows. */
struct SqFetch : SqWire {
    // The cursor and the descriptor point into the members after them (make sets cols, rowflags
    // and sqlvar), so these live in the fixture and not in a local of make.
    SqliCursor e{};
    dbfd col{};
    SqliRowFlags rf{};
    uint8_t bitmap[16]{};
    // Four elements of 8 characters and a NUL. A plain fetch fills out[0]; an array fetch steps
    // through the rest, so FetArrSize must not exceed 4 when rows are answered.
    char out[4][9]{};
    sqlvar var{};
    sqlda da{};

    void SetUp() override
    {
        SqWire::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be tested here
        // before the cursor is built.
        if (IsSkipped())
            return;
        make(4);
    }

    void TearDown() override
    {
        // Works for a skipped test too, as the row buffer is then still null. FetArrSize outlives
        // the test and must go back to 0, or the next test would do array fetches.
        free(e.rowbuf);
        e.rowbuf = nullptr;
        FetArrSize = 0;
        SqWire::TearDown();
    }

    // Puts the cursor back to open, with nothing fetched, and gives it a fresh buffer: 4 rows of 8
    // bytes make 32. Only the old row buffer is freed before the cursor is overwritten, so a test
    // that caused saved input or row sizes to be allocated must release them itself.
    void make(int bufrows)
    {
        free(e.rowbuf);
        e = SqliCursor{};
        e.kind = SQ_KIND_SELECT;
        e.stmt_id = 7;
        e.flags = SQ_CF_OPEN | SQ_CF_DECLARED;
        e.ncols = 1;
        e.rowsize = 8;
        e.bufsize = 8 * bufrows;
        e.rowbuf = e.rowpos = static_cast<uint8_t *>(malloc(size_t(e.bufsize)));
        col.type = 0;
        col.len = 8;
        col.cflags = SQ_COL_NULLABLE;
        e.cols = &col;
        rf = SqliRowFlags{bitmap, 0, bufrows, 0};
        e.rowflags = &rf;
        var = sqlvar{};
        var.sqltype = CCHARTYPE;
        var.sqllen = 9;
        var.sqldata = out[0];
        da = sqlda{};
        da.sqld = 1;
        da.sqlvar = &var;
    }

    // Fetches through the descriptor da, so the row lands in out[0], where got() reads it. The
    // result is the call's return code.
    int fetch(int orientation = SQ_FETCH_NEXT, int32_t position = 0)
    {
        sqli_fetch_dir dir{position, int16_t(orientation), 0};
        return sqli_curs_fetch(1, reinterpret_cast<sqli_curs *>(&e), nullptr, &da, nullptr, &dir);
    }

    std::string got() const { return std::string(out[0]); }

    /* The request of a plain fetch of this cursor. */
    Bytes fetch_request(int size) const
    {
        // For size 32 the words are 4, 7, 9, 32, 12: the statement id follows the first code, and
        // the size goes as 16 bits. The expected size is a parameter since array fetches change
        // it.
        return Wire().i16(4).i16(e.stmt_id).i16(9).i16(size).i16(12);
    }
};

TEST_F(SqFetch, a_buffer_of_rows_is_handed_out_one_by_one_and_refilled_when_empty)
{
    // Three rows in a buffer for four, with no done reply: a short answer alone does not mean the
    // data has ended, so the fourth fetch must ask again. The second answer carries a done reply
    // after row 4, and that is what lets the later fetches return SQLNOTFOUND without sending.
    feed(cat({tuple(row_name(1)), tuple(row_name(2)), tuple(row_name(3)), end()}));
    ASSERT_EQ(fetch(), 0);
    EXPECT_EQ(fake.take(), fetch_request(32)) << "one request asks for the buffer's size";
    EXPECT_EQ(got(), row_name(1));
    for (int i = 2; i <= 3; ++i) {
        ASSERT_EQ(fetch(), 0);
        EXPECT_EQ(got(), row_name(i));
        EXPECT_TRUE(fake.take().empty()) << "row " << i << " comes from the buffer";
    }
    feed(cat({tuple(row_name(4)), done(), end()}));
    ASSERT_EQ(fetch(), 0);
    EXPECT_EQ(fake.take(), fetch_request(32));
    EXPECT_EQ(got(), row_name(4));
    EXPECT_EQ(fetch(), SQLNOTFOUND);
    EXPECT_EQ(fetch(), SQLNOTFOUND);
    EXPECT_TRUE(fake.take().empty()) << "the end of data is answered without asking again";
    EXPECT_TRUE(connected());
}

TEST_F(SqFetch, an_empty_answer_is_no_more_rows)
{
    feed(cat({done(), end()}));
    EXPECT_EQ(fetch(), SQLNOTFOUND);
    EXPECT_EQ(sqlca.sqlcode, SQLNOTFOUND);
    EXPECT_EQ(fake.take(), fetch_request(32));
}

TEST_F(SqFetch, flagged_rows_warn_when_they_are_handed_out)
{
    // Both rows arrive with the first fetch, but only the second has 0x100 in its flag word. The
    // warning must therefore be kept with its row and stay out of the first fetch's outcome.
    feed(cat({tuple(row_name(1)), tuple(row_name(2), 0x100), end()}));
    ASSERT_EQ(fetch(), 0);
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn4, ' ');
    ASSERT_EQ(fetch(), 0);
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn0, 'W');
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn4, 'W');
}

TEST_F(SqFetch, refusals)
{
    struct Case {
        const char *what;
        int16_t kind;
        int32_t flags;
        int orientation;
        int want;
    };
    const Case cases[] = {
        {"not open", SQ_KIND_SELECT, SQ_CF_DECLARED, SQ_FETCH_NEXT, -400},
        {"an insert cursor", SQ_KIND_INSERT, SQ_CF_OPEN, SQ_FETCH_NEXT, -488},
        {"a non-scroll cursor asked for PREVIOUS", SQ_KIND_SELECT, SQ_CF_OPEN, SQ_FETCH_PREVIOUS,
         -482},
        {"a non-scroll cursor asked for ABSOLUTE", SQ_KIND_SELECT, SQ_CF_OPEN, SQ_FETCH_ABSOLUTE,
         -482},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh cursor, then overrides kind and flags. The flags are
        // replaced whole, so SQ_CF_SCROLL is absent in all of them.
        make(4);
        e.kind = c.kind;
        e.flags = c.flags;
        EXPECT_EQ(fetch(c.orientation, 1), c.want);
        EXPECT_TRUE(fake.take().empty()) << "nothing is sent";
    }
    // With the open flag gone, -400 shows that a zeroed direction gets as far as the open check.
    // The null-cursor call after it expects the same -400 only because that outcome is still
    // standing, so the order of the two calls matters.
    e.flags = SQ_CF_DECLARED;
    sqli_fetch_dir zero{};
    EXPECT_EQ(sqli_curs_fetch(1, reinterpret_cast<sqli_curs *>(&e), nullptr, &da, nullptr, &zero),
              -400)
        << "a zeroed direction is NEXT";
    EXPECT_EQ(sqli_curs_fetch(1, nullptr, nullptr, &da, nullptr, &zero), -400)
        << "a null cursor leaves the outcome as it stands";
}

TEST_F(SqFetch, an_unknown_descriptor_name_is_469)
{
    sqli_fetch_dir next{0, SQ_FETCH_NEXT, 0};
    char name[] = "nodesc";
    EXPECT_EQ(sqli_curs_fetch(1, reinterpret_cast<sqli_curs *>(&e), nullptr, nullptr, name, &next),
              -469);
}

/* The buffer size a fetch asks for when the same exchange prepares the statement. */
TEST_F(SqFetch, request_size_from_the_settings)
{
    // fet and big are the environment values, null for unset; fetbuf and bigbuf are the
    // application's globals. big_counts says whether the server takes 32-bit sizes, which decides
    // both if the big settings apply and how wide the size is in the request.
    struct Case {
        const char *fet, *big;
        int16_t fetbuf;
        int32_t bigbuf;
        bool big_counts;
        int32_t want;
    };
    const Case cases[] = {
        {nullptr, nullptr, 4096, 4096, false, 4096},
        {"8192", nullptr, 4096, 4096, false, 8192},
        {"40000", nullptr, 4096, 4096, false, 4096}, /* read as a 16-bit -25536 */
        {"32000", nullptr, 8000, 4096, false, 8000}, /* the application's setting wins */
        {nullptr, "100000", 4096, 4096, false, 4096}, /* without 32-bit sizes: ignored */
        {nullptr, "100000", 4096, 4096, true, 100000},
        {"8192", "100000", 4096, 200000, true, 200000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fet ? c.fet : "-") + "/" + (c.big ? c.big : "-"));
        make(4);
        // With no buffer and a size of 0, the fetch has to work out the size from the settings
        // instead of reusing what make allocated.
        free(e.rowbuf);
        e.rowbuf = e.rowpos = nullptr;
        e.bufsize = 0;
        e.open_state = 3;
        tcb->flags |= SQ_F_DEFPREP;
        conn->optofc = 1;
        conn->caps[2] = c.big_counts ? 0x20 : 0;
        c.fet ? setenv("FET_BUF_SIZE", c.fet, 1) : unsetenv("FET_BUF_SIZE");
        c.big ? setenv("BIG_FET_BUF_SIZE", c.big, 1) : unsetenv("BIG_FET_BUF_SIZE");
        FetBufSize = c.fetbuf;
        BigFetBufSize = c.bigbuf;
        feed(cat({done(), end()}));
        EXPECT_EQ(fetch(), SQLNOTFOUND);
        Wire want;
        want.i16(4).i16(7).i16(9);
        // The size field is four bytes wide when the server has the capability and two when it has
        // not: 100000 would not fit in two.
        c.big_counts ? want.i32(c.want) : want.i16(c.want);
        want.i16(12);
        EXPECT_EQ(fake.take(), Bytes(want));
    }
    // The settings are globals, so they are put back to 4096 for the tests that follow.
    FetBufSize = 4096;
    BigFetBufSize = 4096;
}

/* Under the open-fetch-close optimisation an OPEN only records its input; the first FETCH
 * sends it, with the values saved at OPEN, in the same exchange as the fetch. */
TEST_F(SqFetch, the_first_fetch_sends_the_recorded_open_with_its_saved_values)
{
    // Four distinct bytes, sent big-endian as 1, 2, 3, 4, so the value can be searched for in the
    // request.
    int32_t key = 0x01020304;
    sqlvar in_var{};
    in_var.sqltype = CINTTYPE;
    in_var.sqllen = sizeof key;
    in_var.sqldata = reinterpret_cast<char *>(&key);
    sqlda in{};
    in.sqld = 1;
    in.sqlvar = &in_var;
    char text[] = "select name from t where k = ?";
    char *pieces[] = {text, nullptr};
    e.cmdtxt = pieces;
    // The cursor is declared but lacks SQ_CF_OPEN, with open_state 1 for the recorded OPEN. The
    // fetch must accept this, where a cursor without a recorded OPEN gets -400, and move the state
    // to 2.
    e.flags = SQ_CF_DECLARED;
    e.open_state = 1;
    ASSERT_EQ(_sqsave_input(&e, &in), 0);
    key = 0; /* the saved copy is what goes */
    conn->optofc = 1;
    conn->caps[0] |= 0x80;
    feed(cat({tuple(row_name(1)), done(), end()}));
    ASSERT_EQ(fetch(), 0);
    EXPECT_EQ(got(), row_name(1));
    EXPECT_EQ(e.open_state, 2);
    Bytes sent = fake.take();
    // Gives the offset of the first match, or sent.size() when there is none. The chain value <
    // open < fetch9 < size thus proves at once that all three are present and in order.
    auto at = [&](std::initializer_list<uint8_t> pat) {
        return std::search(sent.begin(), sent.end(), pat.begin(), pat.end()) - sent.begin();
    };
    ptrdiff_t value = at({1, 2, 3, 4}), open = at({0, 6}), fetch9 = at({0, 9});
    EXPECT_LT(value, ptrdiff_t(sent.size())) << "the saved value is sent";
    EXPECT_LT(value, open);
    EXPECT_LT(open, fetch9) << "OPEN goes ahead of the FETCH in one exchange";
    EXPECT_LT(fetch9, ptrdiff_t(sent.size()));
    EXPECT_EQ(fetch(), SQLNOTFOUND) << "the end came with the rows";
    EXPECT_TRUE(fake.take().empty());
    _sqrelease_input(&e);
    // The pieces are locals of this test, so the cursor must not keep pointing at them when
    // TearDown runs.
    e.cmdtxt = nullptr;
}

/* A recorded OPEN's text values are copied up to their NUL: the declared length only
 * bounds them, and the caller's buffer may be shorter (a column's width given for a short
 * text). The copy keeps the declared length, zero after the text; a fixed-length text is
 * copied whole. */
TEST_F(SqFetch, a_recorded_open_copies_a_text_no_further_than_its_nul)
{
    // Allocates exactly n bytes, so that reading on to the declared length, such as 222 for a
    // 4-byte buffer, leaves the block and a sanitizer can report it. With "abcd" and size 4 there
    // is not even a NUL.
    auto heap = [](const char *s, size_t n) {
        char *p = static_cast<char *>(malloc(n));
        memcpy(p, s, n);
        return p;
    };
    struct Case {
        int type, len;
        const char *text;
        size_t size; /* bytes of the caller's buffer */
        std::string copied;
    } cases[] = {
        {CVCHARTYPE, 222, "ab*", 4, std::string("ab*\0\0", 5)},
        {CCHARTYPE, 64, "tag", 4, std::string("tag\0", 4)},
        {CVCHARTYPE, 3, "abcdef", 7, "abc"},
        {CFIXCHARTYPE, 4, "abcd", 4, "abcd"},
    };
    for (const Case &c : cases) {
        char *buf = heap(c.text, c.size);
        sqlvar v{};
        v.sqltype = int16_t(c.type);
        v.sqllen = c.len;
        v.sqldata = buf;
        sqlda in{};
        in.sqld = 1;
        in.sqlvar = &v;
        ASSERT_EQ(_sqsave_input(&e, &in), 0) << c.type;
        // Built with an explicit length, so NULs count: "ab*" is compared with two zero bytes
        // after it. The minimum keeps the read inside the declared length, as with "abcdef"
        // declared 3 long, which yields "abc".
        std::string got(e.saved_in->sqlvar[0].sqldata, std::min<size_t>(c.copied.size(), size_t(c.len)));
        EXPECT_EQ(got, c.copied) << c.type << " " << c.text;
        EXPECT_NE(e.saved_in->sqlvar[0].sqldata, buf);
        _sqrelease_input(&e);
        free(buf);
    }
}

TEST_F(SqFetch, array_fetch_hands_out_the_buffer_into_host_arrays)
{
    // Three rows of 8 bytes make the request 24, in place of the 32 that make had set up.
    FetArrSize = 3;
    feed(cat({tuple(row_name(1)), tuple(row_name(2)), tuple(row_name(3)), end()}));
    ASSERT_EQ(fetch(), 0);
    EXPECT_EQ(fake.take(), fetch_request(24)) << "the buffer holds FetArrSize rows";
    EXPECT_EQ(sqlca.sqlerrd[2], 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::string(out[i]), row_name(i + 1));
    EXPECT_EQ(var.sqldata, out[0]) << "the host variable is back at its first element";
}

TEST_F(SqFetch, array_size_is_bounded_by_the_largest_buffer)
{
    make(4);
    // 32767 / 100 gives 327 whole rows, so FetArrSize is cut from 500 to 327. The buffer and the
    // request still use the full 32767, not 32700.
    e.rowsize = 100;
    FetArrSize = 500;
    feed(cat({done(), end()}));
    EXPECT_EQ(fetch(), SQLNOTFOUND);
    EXPECT_EQ(FetArrSize, 327);
    EXPECT_EQ(e.bufsize, 32767);
    EXPECT_EQ(fake.take(), fetch_request(32767));
}

TEST_F(SqFetch, rows_of_varying_size_are_handed_out_by_their_recorded_sizes)
{
    // A row size of 0 with varrows set means positions cannot be computed by multiplying; each row
    // has to be found through the sizes recorded as the tuples arrive.
    col.type = SQLLVARCHAR;
    col.len = 2048;
    e.rowsize = 0;
    e.varrows = 1;
    auto lvar = [](const std::string &t) {
        Wire w;
        // A zero byte, a 32-bit length, then the text: "ab" takes 1 + 4 + 2 = 7 bytes.
        w.raw({0}).i32(int32_t(t.size())).raw(t.data(), t.size());
        return w;
    };
    auto vtuple = [&](const std::string &t) {
        Bytes body = lvar(t);
        Wire w;
        w.i16(14).i16(0).i16(int(body.size())).raw(body.data(), body.size());
        // An odd body is followed by one pad byte that the tuple's size does not count. "ab" (7
        // bytes) is padded, "cdefghi" (12) and "j" (6) are not, so both forms are read in one
        // stream.
        if (body.size() & 1)
            w.raw({0});
        return w;
    };
    feed(cat({vtuple("ab"), vtuple("cdefghi"), vtuple("j"), done(), end()}));
    for (const char *want : {"ab", "cdefghi", "j"}) {
        ASSERT_EQ(fetch(), 0) << want;
        std::string g = got(); /* a C char array is blank-filled */
        g.erase(g.find_last_not_of(' ') + 1);
        EXPECT_EQ(g, want);
    }
    EXPECT_EQ(fetch(), SQLNOTFOUND);
    // TearDown frees only the row buffer, so the recorded sizes are released here.
    free(e.rowsizes);
    e.rowsizes = nullptr;
}

/* A scroll cursor holding rows 11-20 with row 15 current. */
struct SqScroll : SqFetch {
    // rowpos points just past the current row and nrows counts the rows still ahead, so the
    // current row is last_row - nrows: 20 - 5 = 15. The five rows already passed, 11 to 15, fill
    // the first 40 bytes.
    void hold_11_to_20()
    {
        make(10);
        e.flags |= SQ_CF_SCROLL;
        for (int i = 0; i < 10; ++i)
            memcpy(e.rowbuf + 8 * i, row_name(11 + i).data(), 8);
        e.first_row = 11;
        e.last_row = 20;
        e.rowpos = e.rowbuf + 5 * 8;
        e.nrows = 5;
    }
};

TEST_F(SqScroll, orientations_inside_the_buffer_are_served_from_it)
{
    struct Case {
        const char *what;
        int orientation;
        int32_t position;
        int row;
    };
    const Case cases[] = {
        {"NEXT", SQ_FETCH_NEXT, 0, 16},
        {"PREVIOUS", SQ_FETCH_PREVIOUS, 0, 14},
        {"CURRENT", SQ_FETCH_CURRENT, 0, 15},
        {"ABSOLUTE 18", SQ_FETCH_ABSOLUTE, 18, 18},
        {"ABSOLUTE 11", SQ_FETCH_ABSOLUTE, 11, 11},
        {"ABSOLUTE 20", SQ_FETCH_ABSOLUTE, 20, 20},
        {"RELATIVE -3", SQ_FETCH_RELATIVE, -3, 12},
        {"RELATIVE 0", SQ_FETCH_RELATIVE, 0, 15},
        {"RELATIVE 5", SQ_FETCH_RELATIVE, 5, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hold_11_to_20();
        ASSERT_EQ(fetch(c.orientation, c.position), 0);
        EXPECT_EQ(got(), row_name(c.row));
        EXPECT_TRUE(fake.take().empty()) << "nothing is sent";
        EXPECT_EQ(e.last_row - e.nrows, c.row) << "the fetched row is the current one";
    }
    /* In sequence: the position moves with each fetch. */
    hold_11_to_20();
    ASSERT_EQ(fetch(SQ_FETCH_ABSOLUTE, 18), 0);
    // 18 - 3 is 15. Had the ABSOLUTE fetch not moved the position, this would start from row 15
    // and give row 12.
    ASSERT_EQ(fetch(SQ_FETCH_RELATIVE, -3), 0);
    EXPECT_EQ(got(), row_name(15));
    ASSERT_EQ(fetch(SQ_FETCH_PREVIOUS), 0);
    EXPECT_EQ(got(), row_name(14));
    ASSERT_EQ(fetch(SQ_FETCH_NEXT), 0);
    EXPECT_EQ(got(), row_name(15));
}

TEST_F(SqScroll, orientations_outside_the_buffer_ask_the_server)
{
    // The sent fields differ from the asked ones where the client translates: FIRST goes as
    // ABSOLUTE 1, and RELATIVE 10 from row 15 goes as ABSOLUTE 25.
    struct Case {
        const char *what;
        int orientation;
        int32_t position;
        int sent_orientation;
        int32_t sent_position;
    };
    const Case cases[] = {
        {"ABSOLUTE 25", SQ_FETCH_ABSOLUTE, 25, SQ_FETCH_ABSOLUTE, 25},
        {"LAST", SQ_FETCH_LAST, 0, SQ_FETCH_LAST, 0},
        {"FIRST", SQ_FETCH_FIRST, 0, SQ_FETCH_ABSOLUTE, 1},
        {"ABSOLUTE 3", SQ_FETCH_ABSOLUTE, 3, SQ_FETCH_ABSOLUTE, 3},
        {"RELATIVE 10", SQ_FETCH_RELATIVE, 10, SQ_FETCH_ABSOLUTE, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hold_11_to_20();
        /* The server answers with the one row asked for and its number. */
        feed(cat({tuple(row_name(99)), Wire().i16(25).i32(99), end()}));
        ASSERT_EQ(fetch(c.orientation, c.position), 0);
        // Code 23 takes the place of the plain fetch's 9 and is followed by a 16-bit orientation
        // and a 32-bit position. The size 80 is the buffer of ten 8-byte rows.
        Bytes want = Wire().i16(4).i16(7).i16(23).i16(c.sent_orientation).i32(c.sent_position)
                         .i16(80).i16(12);
        EXPECT_EQ(fake.take(), want);
        EXPECT_EQ(got(), row_name(99));
        // The row number comes from the code 25 reply, here 99 and not the position asked for, and
        // the buffer now holds that single row.
        EXPECT_EQ(e.first_row, 99);
        EXPECT_EQ(e.last_row, 99);
    }
}

TEST_F(SqScroll, a_row_the_server_does_not_have_keeps_the_place)
{
    hold_11_to_20();
    feed(cat({done(), end()}));
    EXPECT_EQ(fetch(SQ_FETCH_ABSOLUTE, 25), SQLNOTFOUND);
    EXPECT_EQ(e.nrows, 5);
    EXPECT_EQ(e.rowpos, e.rowbuf + 40);
    // Discards the ABSOLUTE request, so the check below sees only what NEXT sends.
    fake.take();
    ASSERT_EQ(fetch(SQ_FETCH_NEXT), 0);
    EXPECT_EQ(got(), row_name(16));
    EXPECT_TRUE(fake.take().empty());

    hold_11_to_20();
    EXPECT_EQ(fetch(SQ_FETCH_ABSOLUTE, 0), SQLNOTFOUND) << "no row 0";
    // 15 - 15 is row 0, which the client can refuse without asking, like ABSOLUTE 0.
    EXPECT_EQ(fetch(SQ_FETCH_RELATIVE, -15), SQLNOTFOUND) << "nothing before row 1";
    EXPECT_TRUE(fake.take().empty());
    EXPECT_EQ(e.nrows, 5);
}

TEST_F(SqScroll, a_rejected_scroll_request_sets_the_position_pending)
{
    hold_11_to_20();
    // An error reply with code -244, a second code -107, a zero word and an empty text. The held
    // rows and the place survive it, so CURRENT still gives row 15 though no further answer is
    // fed.
    feed(cat({Wire().i16(13).i16(-244).i16(-107).i16(0).i16(0), end()}));
    EXPECT_EQ(fetch(SQ_FETCH_LAST), -244);
    EXPECT_TRUE(e.flags & SQ_CF_SCROLLPOS);
    EXPECT_EQ(e.nrows, 5);
    ASSERT_EQ(fetch(SQ_FETCH_CURRENT), 0);
    EXPECT_EQ(got(), row_name(15));
}

/* Reply streams no server may send: each ends the fetch with the Part's code, the
 * connection dropped where the stream is out of step, and nothing written outside the
 * row buffer (the sanitizers watch). */
TEST_F(SqFetch, hostile_reply_streams)
{
    struct Case {
        const char *what;
        Bytes reply;
        int want;
        bool dropped;
    };
    // Five well-formed tuples for a buffer of four: only the count is wrong, so the size check on
    // each tuple cannot catch it.
    Wire too_many;
    for (int i = 0; i < 5; ++i)
        too_many = Wire(cat({too_many, tuple(row_name(i))}));
    // The 6-byte tuple is wrong but can be read to its end, so the stream stays in step and the
    // connection is kept. A negative length or an unknown code gives no way to find the next
    // reply, so those drop it.
    const Case cases[] = {
        {"more tuples than the buffer holds", cat({too_many, end()}), -408, true},
        {"a tuple of the wrong size", cat({Wire().i16(14).i16(0).i16(6).raw("abcdef", 6), end()}),
         -403, false},
        {"a negative tuple size", cat({Wire().i16(14).i16(0).i16(-8), end()}), -408, true},
        {"a negative error text length",
         cat({Wire().i16(13).i16(-201).i16(0).i16(0).i16(-3), end()}), -408, true},
        {"an unknown reply code", cat({tuple(row_name(1)), Wire().i16(201), end()}), -408, true},
        {"the server exits mid-batch", cat({tuple(row_name(1)), Wire().i16(56)}), -25582, true},
        {"the stream stops mid-tuple", Wire().i16(14).i16(0).i16(8).raw("abc", 3), -25582, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A case may have dropped the connection, so each one binds afresh and rebuilds the
        // cursor.
        unbind();
        bind();
        make(4);
        feed(c.reply);
        EXPECT_EQ(fetch(), c.want);
        EXPECT_EQ(connected(), !c.dropped);
        EXPECT_LE(e.rowpos, e.rowbuf + e.bufsize);
        EXPECT_LE(e.nrows, 4);
        // In the unknown-code and exit cases a good row arrives ahead of the fault; it must be
        // discarded as well, leaving no rows to hand out.
        if (c.dropped) {
            EXPECT_EQ(e.nrows, 0) << "rows of a broken answer are not handed out";
        }
    }
}

} // namespace
