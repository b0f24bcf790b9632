/* The request writers: golden bytes of the messages and the length limits. */
#include "dbclient/esql/sqwire_fixture.h"
#include "esql/sqval.h"

#include <string>

using sqfake::Bytes;
using sqfake::Wire;

namespace {

using SqReq = SqWire;

// Drives the request writers through the fixture's control block and compares what they leave with
// golden messages. Each call adds its message behind the earlier ones, and written() returns what
// has gathered since it was last read, so one expectation can cover several calls in order.
// Numbers travel high byte first, and a text is a two-byte length, the bytes and a pad byte when
// the length is odd. The last test also feeds a reply back, to check the conversion in both
// directions.
TEST_F(SqReq, rollback_and_code_only_requests)
{
    _sqs_roll(tcb);
    EXPECT_EQ(written(), (Bytes{0x00, 0x14, 0x00, 0x00}));
    _sqs_commit(tcb);
    _sqs_beginwork(tcb);
    _sqs_dclose(tcb);
    _sqs_beginwork_norep(tcb);
    // Four calls and one read: the codes 19, 35, 37 and 115 come out in call order, two bytes
    // each, with no zero word behind them as code 20 has.
    EXPECT_EQ(written(), (Bytes{0, 19, 0, 35, 0, 37, 0, 115}));
}

TEST_F(SqReq, fetch_size_forms_follow_the_capabilities)
{
    struct Case {
        uint8_t cap1, cap2;
        Bytes want;
    };
    // The array size equals the request code 9 here, so in the expected bytes the first word is
    // the code and a trailing 0x00 0x09 is the array size.
    FetArrSize = 9;
    // Bit 0x20 of caps[2] widens the size 4096 from two bytes (10 00) to four (00 00 10 00). Bit
    // 0x80 or 0x40 of caps[1] adds the array size, which stays two bytes wide even beside the wide
    // form.
    const Case cases[] = {
        {0x00, 0x00, {0x00, 0x09, 0x10, 0x00}},
        {0x00, 0x20, {0x00, 0x09, 0x00, 0x00, 0x10, 0x00}},
        {0x80, 0x00, {0x00, 0x09, 0x10, 0x00, 0x00, 0x09}},
        {0x40, 0x20, {0x00, 0x09, 0x00, 0x00, 0x10, 0x00, 0x00, 0x09}},
    };
    for (const Case &c : cases) {
        conn->caps[1] = c.cap1;
        conn->caps[2] = c.cap2;
        _sqs_fetch(4096, tcb);
        EXPECT_EQ(written(), c.want) << int(c.cap1) << "/" << int(c.cap2);
    }
    FetArrSize = 0;
    conn->caps[1] = conn->caps[2] = 0;
}

TEST_F(SqReq, scroll_fetch_carries_direction_position_and_size)
{
    _sqs_sfetch(6, 70000, 512, tcb);
    // The position takes four bytes, since 70000 does not fit in sixteen bits; the direction 6 and
    // the size 512 take two each.
    EXPECT_EQ(written(), (Wire().i16(23).i16(6).i32(70000).i16(512).b));
}

TEST_F(SqReq, command_pieces_arrive_as_one_text_field)
{
    const char *pieces[] = {"select ", "a", " from t", nullptr}; /* 15 bytes: odd */
    EXPECT_EQ(_sqs_cmd(pieces, 0, tcb), 0);
    // The pieces are joined with nothing between them: 7 + 1 + 7 bytes under one length of 15.
    EXPECT_EQ(written(), (Wire().i16(1).i16(0).text("select a from t").b));
}

TEST_F(SqReq, a_statement_of_65535_bytes_goes_and_one_more_is_refused)
{
    // 65535 is the largest number the two-byte length field can hold, hence the two 0xff bytes at
    // offsets 4 and 5.
    std::string ok(65535, 'x');
    const char *p1[] = {ok.c_str(), nullptr};
    EXPECT_EQ(_sqs_cmd(p1, 0, tcb), 0);
    Bytes sent = written();
    ASSERT_EQ(sent.size(), 2u + 2 + 2 + 65535 + 1);
    EXPECT_EQ(sent[4], 0xff);
    EXPECT_EQ(sent[5], 0xff);
    std::string big(65535, 'y');
    // The limit applies to the sum of the pieces: each fits alone, but 65535 + 1 does not.
    const char *p2[] = {big.c_str(), "z", nullptr};
    EXPECT_EQ(_sqs_cmd(p2, 0, tcb), -460);
    EXPECT_TRUE(written().empty()) << "nothing is written for a refused text";
    _sqclrca(tcb);
    // The same refusal is reported differently here: _sqs_pre returns -1 and leaves -460 in the
    // code, while _sqs_cmd returns -460 itself.
    EXPECT_EQ(_sqs_pre((big + "z").c_str(), tcb), -1);
    EXPECT_EQ(code(), -460);
    EXPECT_TRUE(written().empty());
}

TEST_F(SqReq, prepare_counts_every_mark_and_drops_trailing_blanks)
{
    EXPECT_EQ(_sqs_pre("select ? from t where a = '?'   ", tcb), 0);
    // The second word is the number of marks. It is 2 because the quoted one is counted like the
    // real one.
    EXPECT_EQ(written(), (Wire().i16(2).i16(2).text("select ? from t where a = '?'").b));
    EXPECT_EQ(_sqs_pre(nullptr, tcb), -1);
    EXPECT_EQ(code(), -202);
}

TEST_F(SqReq, joined_text_and_column_lists)
{
    const char *two[] = {"a", "bc", nullptr};
    _sqputtext(two, tcb);
    // Unlike _sqs_cmd, this joins the pieces with one blank, and it writes no request code: 1 + 1
    // + 2 bytes give the length 4.
    EXPECT_EQ(written(), (Bytes{0x00, 0x04, 'a', ' ', 'b', 'c'}));
    _sqputtext(nullptr, tcb);
    EXPECT_EQ(written(), (Bytes{0x00, 0x00}));
    const char *cols[] = {"x", "yz", nullptr};
    _sqs_ulist(2, cols, tcb);
    // The list gives its count, then each name as a text of its own, and closes with a zero word.
    EXPECT_EQ(written(), (Wire().i16(32).i16(2).text("x").text("yz").i16(0).b));
}

TEST_F(SqReq, database_open_id_and_cursor_name)
{
    _sqs_dopen("stores", 1, tcb);
    _sqs_id(7, tcb);
    _sqs_name("c1", tcb);
    EXPECT_EQ(written(), (Wire().i16(36).text("stores").i16(1).i16(4).i16(7).i16(3).text("c1").b));
}

TEST_F(SqReq, values_of_the_plain_host_types)
{
    int16_t seven = 7;
    // This is the NULL form of an INTEGER, so the value goes out as NULL although no indicator is
    // attached.
    int32_t nullint = INT32_MIN;
    char text[] = "ab";
    sqlvar v[3]{};
    v[0].sqltype = CSHORTTYPE;
    v[0].sqllen = 2;
    v[0].sqldata = reinterpret_cast<char *>(&seven);
    v[1].sqltype = CINTTYPE;
    v[1].sqllen = 4;
    v[1].sqldata = reinterpret_cast<char *>(&nullint);
    v[2].sqltype = CCHARTYPE;
    // With a length of 0 the terminator decides, and two bytes are sent.
    v[2].sqllen = 0;
    v[2].sqldata = text;
    sqlda in{};
    in.sqld = 3;
    in.sqlvar = v;
    EXPECT_EQ(_sqs_vs(MSG_VALUES, &in, nullptr, tcb), 0);
    // Each value opens with three words. 0xffff in the second one marks a NULL, and no data
    // follows it.
    EXPECT_EQ(written(), (Wire()
                              .i16(5).i16(3)
                              .i16(1).i16(0).i16(0x0500).i16(7)      /* SMALLINT 7 */
                              .raw({0x00, 0x02, 0xff, 0xff, 0x00, 0x00}) /* NULL INTEGER */
                              .i16(0).i16(0).i16(0).text("ab")
                              .b));
}

} // namespace

namespace {

/* A client in Latin-1 talking to a UTF-8 database. */
struct SqReqLatin1 : SqWire {
    // The final 1 makes setenv replace values inherited from the shell, so the conversion does not
    // depend on where the test runs.
    void before_state() override
    {
        setenv("CLIENT_LOCALE", "en_US.8859-1", 1);
        setenv("DB_LOCALE", "en_US.utf8", 1);
    }
};

TEST_F(SqReqLatin1, texts_travel_in_the_database_code_set_both_ways)
{
    const char *pieces[] = {"select '\xe9'", nullptr}; /* e-acute in Latin-1 */
    EXPECT_EQ(_sqs_cmd(pieces, 0, tcb), 0);
    _sqs_dopen("caf\xe9", 0, tcb);
    // The length fields count converted bytes: the four bytes of the Latin-1 name become five in
    // UTF-8.
    EXPECT_EQ(written(), (Wire()
                              .i16(1).i16(0).text("select '\xc3\xa9'")
                              .i16(36).text("caf\xc3\xa9").i16(0)
                              .b));
    feed(Wire().i16(13).i16(-206).i16(0).i16(0).text("caf\xc3\xa9").i16(12));
    SqliCursor entry{};
    _sqr_messages(&entry, 0, tcb);
    EXPECT_EQ(code(), -206);
    EXPECT_STREQ(sqlca.sqlerrm, "caf\xe9");
    EXPECT_STREQ(tcb->msg_param, "caf\xe9");
}

} // namespace
