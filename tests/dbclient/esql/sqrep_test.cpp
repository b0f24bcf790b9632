/* The reply dispatch: the statement replies, the saved first error, and every bound a
 * hostile reply can break (each a protocol error that drops the connection). */
#include "dbclient/esql/sqwire_fixture.h"

#include <stdlib.h>

#include <string>

using sqfake::Bytes;
using sqfake::Wire;

namespace {

struct SqRep : SqWire {
    SqliCursor entry{};
    // Room for exactly eight rows of 8 bytes. The entry borrows this array, so it must not be
    // freed through rowbuf.
    uint8_t rows[64]{};

    void SetUp() override
    {
        SqWire::SetUp();
        if (IsSkipped())
            return;
        entry.rowbuf = entry.rowpos = rows;
        entry.bufsize = sizeof rows;
        entry.rowsize = 8;
    }

    /* Sends an empty batch and reads REPLY as its answer. */
    void read(const Bytes &reply)
    {
        // The reply has to be in place first, since _sqr_messages sends the batch and reads the
        // answer in one call.
        feed(reply);
        _sqr_messages(&entry, 0, tcb);
    }

    // An error reply: code 13, the error code, the ISAM code, a 16-bit field left at 0, then the
    // text with its length in front.
    static Wire err(int code, int isam, const std::string &text)
    {
        return Wire().i16(13).i16(code).i16(isam).i16(0).text(text);
    }
    // A done reply whose rows, d5 and serial land in sqlerrd[2], sqlerrd[5] and sqlerrd[1], while
    // the bits of warn set the sqlwarn flags.
    static Wire done(int warn, int32_t rows, int32_t d5, int32_t serial)
    {
        return Wire().i16(15).i16(warn).i32(rows).i32(d5).i32(serial);
    }
};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(SqRep, the_batch_ends_with_the_end_message)
{
    read(Wire().i16(12));
    EXPECT_EQ(fake.take(), (Bytes{0, 12}));
    EXPECT_EQ(tcb->stmt_active, 0);
    EXPECT_EQ(code(), 0);
}

TEST_F(SqRep, error_reply_records_code_isam_and_texts)
{
    // One character more than sqlerrm can show: it keeps 71 and a terminating zero, while
    // msg_param keeps all 72.
    std::string t72(72, 'e');
    read(cat({err(-201, -111, t72), Wire().i16(12)}));
    EXPECT_EQ(code(), -201);
    EXPECT_EQ(sqlca.sqlerrd[1], -111);
    EXPECT_EQ(std::string(sqlca.sqlerrm), std::string(71, 'e'));
    EXPECT_EQ(std::string(tcb->msg_param), t72);
    EXPECT_TRUE(connected());
}

TEST_F(SqRep, error_layouts_of_619_and_368)
{
    // The text of -619 must still be read although nothing is recorded, or its bytes would be
    // taken for the next reply code.
    read(cat({Wire().i16(13).i16(-619).i16(1).i16(2).text("abc"), Wire().i16(12)}));
    EXPECT_EQ(code(), 0) << "-619 records nothing";
    _sqclrca(tcb);
    // This reply ends after its third field, which goes to sqlerrd[4]. Reading a text here would
    // take the end message for a length.
    read(cat({Wire().i16(13).i16(-368).i16(-1).i16(5), Wire().i16(12)}));
    EXPECT_EQ(code(), -368);
    EXPECT_EQ(sqlca.sqlerrd[4], 5);
    EXPECT_TRUE(connected()) << "no text field follows -368";
}

TEST_F(SqRep, an_error_text_past_its_field_is_cut_and_the_stream_stays_in_step)
{
    std::string long_text(1001, 'z');
    // The done reply behind the long text shows that the part that was cut is read from the stream
    // too. Otherwise its bytes would be taken for a reply code.
    read(cat({err(-202, 0, long_text), done(0, 3, 0, 0), Wire().i16(12)}));
    EXPECT_EQ(strlen(tcb->msg_param), size_t(SQ_MSGPARAM - 1));
    EXPECT_EQ(code(), -202);
    EXPECT_TRUE(connected());
}

TEST_F(SqRep, the_first_error_of_a_statement_stands)
{
    read(cat({err(-201, 0, "first"), err(-206, 0, "second"), Wire().i16(12)}));
    EXPECT_EQ(code(), -201);
    EXPECT_STREQ(sqlca.sqlerrm, "first");
}

TEST_F(SqRep, done_reply_fills_rows_serial_and_the_end_of_data)
{
    // Message 55 brings two more 32-bit values, which go to sqlerrd[0] and sqlerrd[3], apart from
    // the fields the done reply fills.
    read(cat({done(0, 17, 9, 1234), Wire().i16(55).i32(5).i32(6), Wire().i16(12)}));
    EXPECT_EQ(sqlca.sqlerrd[2], 17);
    EXPECT_EQ(sqlca.sqlerrd[5], 9);
    EXPECT_EQ(sqlca.sqlerrd[1], 1234);
    EXPECT_EQ(sqlca.sqlerrd[0], 5);
    EXPECT_EQ(sqlca.sqlerrd[3], 6);
    EXPECT_TRUE(entry.flags & SQ_CF_EOD);
}

TEST_F(SqRep, ansi_warning_of_a_done_reply_counts_only_with_dbansiwarn)
{
    unsetenv("DBANSIWARN");
    // Setting this makes the next reply look at the environment again, so each change of
    // DBANSIWARN needs it.
    tcb->ansiwarn_unread = 1;
    read(cat({done(0x10, 0, 0, 0), Wire().i16(12)}));
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn0, ' ');
    _sqclrca(tcb);
    // An empty value is enough: the variable counts by being set, not by its content.
    setenv("DBANSIWARN", "", 1);
    tcb->ansiwarn_unread = 1;
    read(cat({done(0x10, 0, 0, 0), Wire().i16(12)}));
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn0, 'W');
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn5, 'W');
    // Unsets the variable and asks for another look, so the setting does not carry over to later
    // tests.
    unsetenv("DBANSIWARN");
    tcb->ansiwarn_unread = 1;
}

TEST_F(SqRep, tuples_land_in_the_row_buffer_with_their_warnings)
{
    Wire row;
    // The warning word 5 has bits 1 and 4 set, which give sqlwarn1 and sqlwarn3. Bit 2 is clear,
    // so sqlwarn2 stays blank. The 8 after it is the tuple size and matches rowsize.
    row.i16(14).i16(5).i16(8).raw("abcdefgh", 8);
    read(cat({row, done(0, 1, 0, 0), Wire().i16(12)}));
    EXPECT_EQ(entry.nrows, 1);
    EXPECT_EQ(memcmp(rows, "abcdefgh", 8), 0);
    EXPECT_EQ(entry.rowpos, rows + 8);
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn1, 'W');
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn3, 'W');
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn2, ' ');
}

TEST_F(SqRep, a_tuple_of_another_size_is_skipped_with_403)
{
    // The size 3 differs from rowsize 8. The fourth byte pads the odd length and has to be skipped
    // as well, so that the end message is found and the connection can stay.
    read(cat({Wire().i16(14).i16(0).i16(3).raw({1, 2, 3, 0}), Wire().i16(12)}));
    EXPECT_EQ(code(), -403);
    EXPECT_EQ(entry.nrows, 0);
    EXPECT_TRUE(connected());
}

/* Replies that break a bound: each ends in -408 (or the network's own code) with the
 * connection dropped, and nothing written outside the entry's buffers. */
TEST_F(SqRep, hostile_replies_end_in_a_protocol_error)
{
    struct Case {
        const char *what;
        Bytes reply;
        int want;
    };
    // Eight tuples fill the 64 bytes exactly, so the ninth is the first without room.
    Wire too_many;
    for (int i = 0; i < 9; ++i)
        too_many.i16(14).i16(0).i16(8).raw("12345678", 8);
    const Case cases[] = {
        {"unknown reply code", Wire().i16(77).i16(12), -408},
        {"negative error text length", Wire().i16(13).i16(-201).i16(0).i16(0).i16(-5).i16(12),
         -408},
        {"tuples past the row buffer", cat({too_many, Wire().i16(12)}), -408},
        {"negative tuple size", Wire().i16(14).i16(0).i16(-8).i16(12), -408},
        {"file request from the server", Wire().i16(98).i16(1).i16(12), -408},
        {"describe name offset past the names",
         Wire().i16(8).i16(2).i16(1).i32(0).i16(8).i16(1).i16(4).i16(9).i16(0).i16(2).i16(8)
             .raw("ab\0\0", 4).i16(12), -408},
        {"the reply stops mid-message", Wire().i16(15).i16(0), -25582},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The case before has dropped its connection, so each one starts on a new one.
        unbind();
        bind();
        // The entry is reset as well, because tuples accepted before the failure move rowpos and
        // would leave less room for the next case.
        entry = SqliCursor{};
        entry.rowbuf = entry.rowpos = rows;
        entry.bufsize = 64;
        entry.rowsize = 8;
        read(c.reply);
        EXPECT_EQ(code(), c.want);
        EXPECT_FALSE(connected()) << "the connection is dropped";
        EXPECT_EQ(tcb->curconn, nullptr);
        // Equality is allowed: after eight good tuples rowpos stands just past the last byte of
        // rows.
        EXPECT_LE(entry.rowpos, rows + sizeof rows);
        EXPECT_FALSE(fake.aborts.empty()) << "the association is aborted";
    }
}

TEST_F(SqRep, the_server_exit_mid_sequence_is_answered_and_drops_the_connection)
{
    // Code 56 arrives where the end message is due. The client sends 56 back as its last bytes,
    // then reports the lost connection as -25582.
    read(cat({done(0, 1, 0, 0), Wire().i16(56)}));
    Bytes sent = fake.take();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(Bytes(sent.end() - 2, sent.end()), (Bytes{0, 56}));
    EXPECT_EQ(code(), -25582);
    EXPECT_FALSE(connected());
}

TEST_F(SqRep, serial_and_transaction_state)
{
    // This capability bit goes with the eight extra bytes after the serial8 value in message 94.
    // They hold bigserial, most significant byte first, here 99.
    conn->caps[6] = 0x2;
    read(cat({Wire().i16(94).i16(1).i32(77).i32(0), Wire().raw({0, 0, 0, 0, 0, 0, 0, 99}),
              Wire().i16(99).i16(1).i16(2).i16(3), Wire().i16(12)}));
    EXPECT_EQ(tcb->serial8.low, 77u);
    EXPECT_EQ(tcb->bigserial, 99);
    EXPECT_EQ(conn->txevent[0], 1);
    EXPECT_EQ(conn->txevent[2], 3);
}

TEST_F(SqRep, database_list_names_fit_the_callers_area_or_are_skipped)
{
    char area[64];
    char *names[4];
    struct Case {
        int room;
        int want;
    };
    /* "ab" with suffix "@s" needs 2 + 2 + 1 = 5 bytes; the room must be larger. */
    for (Case c : {Case{5, 0}, Case{6, 1}}) {
        int count = 0, room = c.room;
        char *text = area;
        feed(Wire().i16(26).text("ab").i16(0).i16(12));
        // The count, the text position and the room are passed by address, so the call can report
        // what it used: with 6 bytes of room, 5 are taken and 1 remains.
        _sqr_dblist(&count, names, 4, &text, &room, "@s", tcb);
        ASSERT_EQ(count, c.want) << c.room;
        if (count == 1) {
            EXPECT_STREQ(names[0], "ab@s");
            EXPECT_EQ(room, 1);
        }
        // A name without room is left out and is not an error, so the connection survives both
        // cases.
        EXPECT_TRUE(connected());
    }
    int count = 0, room = 64;
    char *text = area;
    // As a signed 16-bit length 0xffff is -1. The room is ample here, so the failure comes from
    // the length alone.
    feed(Wire().i16(26).i16(0xffff));
    _sqr_dblist(&count, names, 4, &text, &room, nullptr, tcb);
    EXPECT_EQ(code(), -408);
    EXPECT_FALSE(connected());
}

TEST_F(SqRep, eot_check_reads_errors_then_the_end)
{
    feed(cat({err(-1, 0, "x"), Wire().i16(12)}));
    _sqr_eot(tcb);
    EXPECT_EQ(code(), -1);
    EXPECT_TRUE(connected());
    // Without this the saved -1 would stand as the first error and hide the -408 expected next.
    _sqclrca(tcb);
    // A done reply is accepted by _sqr_messages but not by this check, which takes it as a
    // protocol error.
    feed(Wire().i16(15));
    _sqr_eot(tcb);
    EXPECT_EQ(code(), -408);
    EXPECT_FALSE(connected());
}

} // namespace
