/* What a connection settles after connecting: capability bytes from the protocol number,
 * the version text or the server's reply; PAM; the session environment; the
 * information request; the reassociation reply. */
#include "dbclient/esql/sqwire_fixture.h"

#include <string>
#include <vector>

#include "esql/sqdbl.h"
#include "esql/sqneg.h"

using sqfake::Bytes;
using sqfake::Wire;

namespace {

using SqNeg = SqWire;

// Up to protocol 315 the number alone settles the capability bytes, in steps: 301 fills byte 0,
// 309 adds byte 1, and 315 adds bytes 2 to 4. The version text is "9." and the number in four
// digits, so 301 gives "9.0301".
TEST_F(SqNeg, protocol_numbers_set_their_bits_and_those_below)
{
    struct Case {
        int protocol;
        uint8_t want[5];
        const char *text;
    };
    const Case cases[] = {
        {315, {0x04 | 0x08 | 0x10 | 0x20 | 0x80, 0x02 | 0x04 | 0x08 | 0x10 | 0x20 | 0x80, 0x80,
               0x01 | 0x02, 0x20 | 0x40 | 0x80}, "9.0315"},
        {309, {0x04 | 0x08 | 0x10 | 0x20 | 0x80, 0x02 | 0x04 | 0x08 | 0x10 | 0x20 | 0x80, 0, 0, 0},
         "9.0309"},
        {301, {0x04 | 0x08 | 0x10 | 0x20 | 0x80, 0, 0, 0, 0}, "9.0301"},
    };
    for (const Case &c : cases) {
        // A zeroed array for each case keeps bits set by a higher protocol from passing for those
        // of a lower one.
        uint8_t caps[SQ_CAPS] = {};
        ASSERT_EQ(_sqverifyver(tcb, caps, c.protocol), 0);
        EXPECT_EQ(Bytes(caps, caps + 5), Bytes(c.want, c.want + 5)) << c.protocol;
        EXPECT_STREQ(conn->srv_vertext, c.text);
    }
    EXPECT_TRUE(written().empty()) << "no exchange below protocol 316";
}

TEST_F(SqNeg, protocol_316_takes_the_servers_bytes_keeping_sixteen)
{
    Wire reply;
    // The reply announces 20 bytes, valued 1 to 20, of which the first 16 are checked. The other
    // four lie before the closing 12, so they have to be read past to reach it.
    reply.i16(126).i16(20);
    for (int i = 0; i < 20; ++i)
        reply.raw({uint8_t(i + 1)});
    reply.i16(12);
    feed(reply);
    uint8_t caps[SQ_CAPS] = {};
    ASSERT_EQ(_sqverifyver(tcb, caps, 316), 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(caps[i], i + 1);
    // Words go out high byte first: 126 (0x7E), the length 8, eight capability bytes, then 12
    // (0x0C).
    EXPECT_EQ(fake.take(), (Bytes{0x00, 0x7E, 0x00, 0x08, 0xFF, 0xFE, 0x9F, 0xFE, 0x74, 0xAA,
                                  0x52, 0x80, 0x00, 0x0C}));
    EXPECT_STREQ(conn->srv_vertext, "") << "protocol 316 sets no version text";
    EXPECT_EQ(conn->buf.float_type, 0) << "byte 1 of these bytes lacks 0x10";
}

TEST_F(SqNeg, old_servers_answer_a_version_text)
{
    struct Case {
        const char *reply;
        const char *text;
        uint8_t b0, b1;
    };
    // With protocol 0 the capabilities follow from the version text. A prefix such as "IX" and a
    // tail such as ".UC1" are dropped first; then 7.30 and 9.03 set different bits, and 5.10 sets
    // none.
    const Case cases[] = {
        {"7.30.UC1", "7.30", 0x02 | 0x40 | 0x80, 0x40},
        {"5.10", "5.10", 0, 0},
        {"IX9.03.C", "9.03", 0x08 | 0x10 | 0x20 | 0x80, 0},
    };
    for (const Case &c : cases) {
        feed(Wire().i16(53).text(c.reply).i16(12));
        uint8_t caps[SQ_CAPS] = {};
        ASSERT_EQ(_sqverifyver(tcb, caps, 0), 0) << c.reply;
        EXPECT_STREQ(conn->srv_vertext, c.text);
        EXPECT_EQ(caps[0], c.b0) << c.reply;
        EXPECT_EQ(caps[1], c.b1) << c.reply;
        EXPECT_EQ(fake.take(), (Bytes{0, 53, 0, 12}));
    }
}

TEST_F(SqNeg, version_filter)
{
    struct Case {
        const char *in, *out;
    };
    for (Case c : {Case{"7.30.UC1", "7.30"}, Case{"12.10.xC", "12.10"}, Case{"IX9.03", "9.03"},
                   Case{"V7", ""}, Case{".5", ".5"}}) {
        // The filter edits its text, so it gets a writable copy. It is also given the address of
        // p, because the result may begin later than the text did, as with "IX9.03".
        char text[16];
        strcpy(text, c.in);
        char *p = text;
        _sq_filter(&p);
        EXPECT_STREQ(p, c.out) << c.in;
    }
}

// The callback has no argument for context, so the styles it sees are collected in a global, which
// a test clears before comparing.
std::vector<int> g_styles;
int pam_answer(char *prompt, char *answer, int style)
{
    g_styles.push_back(style);
    if (strcmp(prompt, "fail") == 0)
        return 1;
    // The answer is written into the buffer the caller supplies, and a return of 0 marks it as
    // valid.
    strcpy(answer, "s3cret");
    return 0;
}

TEST_F(SqNeg, pam_challenges_go_to_the_callback)
{
    tcb->pam_callback = pam_answer;
    g_styles.clear();
    feed(Wire().i16(129).i16(4).text("notice").i16(0).b);
    // The second challenge, style 2, is answered with message 130; the 127 that follows ends the
    // exchange with success.
    feed(Wire().i16(129).i16(2).text("Password: ").i16(0).i16(127).i16(0).b);
    EXPECT_EQ(_sqpamverify(tcb), 0);
    EXPECT_EQ(g_styles, (std::vector<int>{4, 2}));
    EXPECT_EQ(fake.take(), (Wire().i16(128).i16(12).i16(130).text("s3cret").i16(12).b))
        << "style 4 sends nothing";

    // A prompt of 513 characters makes the check fail even though a callback is set.
    std::string long_prompt(513, 'p');
    feed(Wire().i16(129).i16(1).text(long_prompt).i16(0).b);
    EXPECT_EQ(_sqpamverify(tcb), -1);
    tcb->pam_callback = nullptr;
}

TEST_F(SqNeg, pam_fails_without_a_callback_or_on_an_unknown_code)
{
    tcb->pam_callback = nullptr;
    feed(Wire().i16(129).i16(1).text("x").i16(0).b);
    EXPECT_EQ(_sqpamverify(tcb), -1);
    // What the first failure wrote or left unread would otherwise mix with the second exchange.
    fake.take();
    fake.replies.clear();
    tcb->pam_callback = pam_answer;
    feed(Wire().i16(99).i16(0).b);
    EXPECT_EQ(_sqpamverify(tcb), -1);
    // After the unknown code 99 the client sends 56 and 12 and gives up.
    EXPECT_EQ(fake.take(), (Wire().i16(128).i16(12).i16(56).i16(12).b));
    tcb->pam_callback = nullptr;
}

TEST_F(SqNeg, environment_message)
{
    const char *names[] = {"DBDATE", "TZ", "X"};
    char v1[] = "Y4MD-", v2[] = "UTC";
    char *values[] = {v1, v2, nullptr};
    feed(Wire().i16(12));
    // X has no value and is left out. On the wire each string has a two-byte length and is filled
    // to an even size: 8 + 8 + 4 + 6 = 26, and with the 6 that an empty list takes this gives the
    // 32 in the message.
    _sqs_env(3, names, values, tcb);
    /* DBDATE (6) / Y4MD- (5 -> 6), TZ (2) / UTC (3 -> 4): total 4 + 12 + 4 + 6 + 4 = 30 */
    EXPECT_EQ(fake.take(), (Wire()
                                .i16(81).i16(6).i16(32).i16(6).i16(6)
                                .text("DBDATE").text("Y4MD-").text("TZ").text("UTC")
                                .i16(0).i16(0).i16(12)
                                .b));
    char *none[] = {nullptr, nullptr, nullptr};
    feed(Wire().i16(12));
    // With no values at all the message is still sent and answered, with length 6 and no strings.
    _sqs_env(3, names, none, tcb);
    EXPECT_EQ(fake.take(), (Wire().i16(81).i16(6).i16(6).i16(0).i16(0).i16(0).i16(0).i16(12).b));
    EXPECT_EQ(code(), 0);
}

TEST_F(SqNeg, server_information_entries)
{
    SqliSrvInfo info;
    // Each entry is a code, a length and its data. The two words of entry 3 are combined, 0x1 |
    // 0x4 = 0x5. Entry 9 is unknown and must be skipped by its length, including the byte that
    // pads 3 to 4; otherwise entry 4 would be read from the wrong place.
    feed(Wire()
             .i16(81)
             .i16(2).i16(4 + 6).i32(1150).raw("v11.50", 6)
             .i16(3).i16(8).i32(0x1).i32(0x4)
             .i16(9).i16(3).raw({1, 2, 3, 0})
             .i16(4).i16(4).i32(0x10)
             .i16(0)
             .i16(12));
    ASSERT_EQ(_iqsrvinfo(&info), 0);
    EXPECT_EQ(info.version, 1150);
    EXPECT_STREQ(info.text, "v11.50");
    EXPECT_EQ(info.features_a, 0x5);
    EXPECT_EQ(info.features_b, 0x10);
    EXPECT_EQ(fake.take(), (Wire().i16(81).i16(1).i16(0).i16(0).i16(12).b));

    // Three bytes cannot hold the four-byte version number, so the reply is rejected and the
    // connection dropped.
    feed(Wire().i16(81).i16(2).i16(3).raw({1, 2, 3, 0}).i16(0).i16(12));
    EXPECT_EQ(_iqsrvinfo(&info), -1);
    EXPECT_EQ(code(), -408);
    EXPECT_FALSE(connected());
}

TEST_F(SqNeg, reassociation_reply_is_kept_until_carried_out)
{
    SqliCursor entry{};
    feed(Wire()
             .i16(86).text("other").text("stores").i16(3).i32(42).text("").text("t4")
             .i16(12));
    // Reading the message only stores the request: pending becomes 1, and the empty third text is
    // kept as a null pointer.
    _sqr_messages(&entry, 0, tcb);
    EXPECT_EQ(code(), 0);
    EXPECT_EQ(tcb->dblist.pending, 1);
    EXPECT_STREQ(tcb->dblist.server, "other");
    EXPECT_STREQ(tcb->dblist.database, "stores");
    EXPECT_EQ(tcb->dblist.kind, 3);
    EXPECT_EQ(tcb->dblist.value, 42);
    EXPECT_EQ(tcb->dblist.text3, nullptr);
    EXPECT_STREQ(tcb->dblist.text4, "t4");
    /* An explicit connection is not moved: -1808 names the server. */
    conlist.state = 2;
    conlist.deflt_kind = 2;
    EXPECT_EQ(_sqreassoc(tcb), -1);
    EXPECT_EQ(code(), -1808);
    EXPECT_STREQ(sqlca.sqlerrm, "@other");
    // A refused move is finished too, so it is not tried again.
    EXPECT_EQ(tcb->dblist.pending, 0);
    // The refusal leaves the stored texts allocated. They are freed here and the pointers cleared
    // so that no later release finds them.
    for (char **t : {&tcb->dblist.server, &tcb->dblist.database, &tcb->dblist.text4}) {
        free(*t);
        *t = nullptr;
    }
}

} // namespace
