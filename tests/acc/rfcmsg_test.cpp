// Checks, in memory and without sockets, the bytes of frames, call bodies and address
// announcements, both as they are built and as they are parsed. The builders are compared with
// texts worked out by hand and the parsers with what the builders made. Parsing a frame cuts it in
// place, so the tests hand over a writable copy with one more NUL behind it, as the reader does.
// The message stack is cleared around each test, but the sequence count belongs to the process and
// runs on, so tests compare it with the value they found at the start.
#define QVD_SRC "tests/acc/rfcmsg_test"
#include "acc/rfcmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acc/rfcconn.h"
#include "acc/rfcid.h"
#include "emi/estk.h"

namespace {

// 15 characters long, which with its semicolon makes 16 bytes of an envelope; the lengths worked
// out below count on that.
constexpr const char *kSelf = "h:1200:10.0.0.1";

class RfcMsg : public ::testing::Test {
  protected:
    void SetUp() override
    {
        estk_clear(0);
        ASSERT_EQ(rfc_init_tables(), 1);
        rfc_set_self(kSelf);
        // Caller and own address are the same here, so a test that wants a foreign peer must set
        // another caller itself.
        Rfc_set_caller(kSelf);
    }
    void TearDown() override { estk_clear(0); }

    /* Builds a frame and answers its bytes, freeing the block. */
    static std::string build(const char *kind, const char *data, int dlen, int *seq, int flag)
    {
        int flen = 0;
        char *f = rfc_build_msg("", 0, kind, "rfc", data, dlen, seq, flag, &flen);
        // Not an ASSERT, because that returns without a value and cannot stand in a function that
        // answers a string; the null case is left by hand below.
        EXPECT_NE(f, nullptr);
        if (f == nullptr)
            return {};
        // The length includes the frame's closing NUL, so the string holds it too and the expected
        // texts must end in one.
        std::string s(f, static_cast<size_t>(flen));
        Mtx_free(Rfc_mtx, f);
        return s;
    }
};

using namespace std::string_literals;

TEST_F(RfcMsg, frames_match_their_bytes_worked_out_by_hand)
{
    // The length field counts all that follows the header: envelope, data and closing NUL. The
    // first reply has 31 bytes of envelope, 2 of data and the NUL, which gives 34.
    struct Case {
        const char *kind;
        std::string data;
        int seq_in;
        int flag;
        std::string expected;
    } cases[] = {
        // One-way request with empty data: E = 32, L = E + 2, 17 + E bytes.
        {"request", "", 0, 1, "!RFC!,00000034;0,,0,request,rfc,h:1200:10.0.0.1;\0"s},
        {"reply", "i5", 7, 1, "!RFC!,00000034;7,,0,reply,rfc,h:1200:10.0.0.1;i5\0"s},
        {"ping", "", 0, 1, "!RFC!,00000031;0,,0,ping,rfc,h:1200:10.0.0.1;\0"s},
        {"reply", "a;b,\0c"s, 12, 1, "!RFC!,00000039;12,,0,reply,rfc,h:1200:10.0.0.1;a;b,\0c\0"s},
    };
    const int before = rfc_last_sequence(); /* the process's count so far */
    for (const Case &c : cases) {
        int seq = c.seq_in;
        std::string f = build(c.kind, c.data.data(), static_cast<int>(c.data.size()), &seq, c.flag);
        EXPECT_EQ(f, c.expected) << c.kind;
        EXPECT_EQ(seq, c.seq_in);
    }
    // One-way messages, and replies that bring their own number, leave the count alone.
    EXPECT_EQ(rfc_last_sequence(), before);
}

TEST_F(RfcMsg, heads_with_text_signed_numbers_and_long_data_match_their_bytes)
{
    // Only the length of the data is passed, not the data, so sizes near the eight-digit limit
    // cost no memory. In the third case 34 bytes of envelope, 99999000 of data and the NUL add up
    // to 99999035.
    struct Case {
        const char *text;
        long number;
        int seq;
        int data_length;
        std::string expected;
    } cases[] = {
        // E = 41, L = E + 123456 + 2.
        {"some text", -1, -5, 123456, "!RFC!,00123499;-5,some text,-1,reply,rfc,h:1200:10.0.0.1;"},
        {"", 9876543210L, 2147483647, 0, "!RFC!,00000050;2147483647,,9876543210,reply,rfc,h:1200:10.0.0.1;"},
        {"a,b", 0, 3, 99999000, "!RFC!,99999035;3,a,b,0,reply,rfc,h:1200:10.0.0.1;"},
    };
    for (const Case &c : cases) {
        int seq = c.seq;
        // Filled with letters, so that the NUL checked after the head must have been written by
        // the call. The answered length does not count that NUL.
        std::vector<char> head(c.expected.size() + 2, 'x');
        int n = rfc_frame_head(c.text, c.number, "reply", "rfc", c.data_length, &seq, 1, head.data(),
                               static_cast<int>(head.size()));
        ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.expected;
        EXPECT_EQ(std::string(head.data(), static_cast<size_t>(n)), c.expected);
        EXPECT_EQ(head[static_cast<size_t>(n)], '\0');
        EXPECT_EQ(seq, c.seq);
    }
}

TEST_F(RfcMsg, two_way_requests_number_from_one_and_pings_do_not_shift_them)
{
    int s1 = 0, s2 = 0, sp = 0, s3 = 0;
    const int base = rfc_last_sequence(); /* the numbers earlier tests of the process took */
    build("request", "x", 1, &s1, 0);
    build("request", "x", 1, &s2, 0);
    // With flag 1 a sequence of 0 stays 0, while flag 0 turns it into the next number. The ping
    // stands between two requests to show that their numbers still follow each other.
    std::string ping = build("ping", nullptr, 0, &sp, 1);
    build("request", "x", 1, &s3, 0);
    EXPECT_EQ(s1, base + 1);
    EXPECT_EQ(s2, base + 2);
    EXPECT_EQ(sp, 0);
    EXPECT_EQ(s3, base + 3);
    // The envelope starts at byte 15, right behind the header, and its first field is the
    // sequence.
    EXPECT_EQ(ping.substr(15, 2), "0,");
    EXPECT_EQ(rfc_last_sequence(), base + 3);
}

TEST_F(RfcMsg, parse_gives_back_envelope_and_data_with_separators_and_nuls)
{
    // The data holds both separators, a NUL and a control byte. Cutting must stop at the semicolon
    // that ends the sender, and the length must come from the frame's size, not from a search for
    // a NUL.
    const std::string data = "s3:a;b,c\0\x01z"s;
    int seq = 0;
    std::string f = build("request", data.data(), static_cast<int>(data.size()), &seq, 0);
    std::string copy = f + '\0'; // the reader's NUL after the frame
    RFC_MSG m;
    ASSERT_EQ(rfc_parse_frame(copy.data(), static_cast<int>(f.size()), &m), 1);
    EXPECT_EQ(m.env.sequence, seq);
    EXPECT_STREQ(m.env.text, "");
    EXPECT_EQ(m.env.number, 0);
    EXPECT_STREQ(m.env.kind, "request");
    EXPECT_STREQ(m.env.protocol, "rfc");
    EXPECT_STREQ(m.env.sender, kSelf);
    // 11 bytes: the frame's own closing NUL is not counted as data.
    ASSERT_EQ(m.data_length, static_cast<int>(data.size()));
    EXPECT_EQ(std::string(m.data, static_cast<size_t>(m.data_length)), data);
}

TEST_F(RfcMsg, a_parsed_frame_put_back_reads_as_it_came)
{
    // The length fields need not fit the frames, since parsing goes by the size it is given; the
    // first says 20 where 24 bytes follow. The last one's field is a single digit, so the envelope
    // has to be found by the first semicolon and not at a fixed offset.
    const std::string frames[] = {
        "!RFC!,00000020;-5,t,9,reply,rfc,a:1;xy\0"s,
        "!RFC!,00000039;12,,0,reply,rfc,h:1200:10.0.0.1;a;b,\0c\0"s,
        "!RFC!,00000034;0,,0,request,rfc,h:1200:10.0.0.1;\0"s,
        "!RFC!,7;3,some text,-1,ping,xyz,;;,,\0"s, /* a short length field, empty sender */
    };
    for (const std::string &f : frames) {
        std::string copy = f + '\0';
        RFC_MSG m;
        ASSERT_EQ(rfc_parse_frame(copy.data(), static_cast<int>(f.size()), &m), 1) << f;
        // Parsing must have changed the copy, or the comparison after the restore would prove
        // nothing.
        ASSERT_NE(copy, f + '\0');
        // Gets no length, so it has to find the cut places itself and leave the data alone: the
        // second frame has a NUL of its own in the data, which must not become a separator.
        rfc_unsplit_frame(copy.data());
        EXPECT_EQ(copy, f + '\0');
    }
}

TEST_F(RfcMsg, a_head_with_its_data_and_nul_is_the_frame_built_whole)
{
    struct Case {
        const char *kind;
        int data_length;
        int seq_in;
        int flag;
    } cases[] = {{"request", 0, 0, 0}, {"request", 70000, 0, 0}, {"reply", 1, 41, 1}, {"ping", 0, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data_length);
        // Data made of semicolons would upset any step that looked for a separator beyond the
        // envelope.
        std::string data(static_cast<size_t>(c.data_length), ';');
        int before = rfc_last_sequence();
        /* Too little room: the length it needs, nothing written, the sequence taken. */
        int seq = c.seq_in;
        char none[8] = "unused";
        int need = rfc_frame_head("", 0, c.kind, "rfc", c.data_length, &seq, c.flag, none, sizeof none);
        EXPECT_STREQ(none, "");
        // A number is taken only for sequence 0 with flag 0. The first two cases therefore raise
        // the count by one, while the reply with 41 and the ping do not. The second call gets the
        // number in seq and so takes no other.
        int taken = c.seq_in == 0 && c.flag == 0;
        EXPECT_EQ(rfc_last_sequence(), before + taken);
        EXPECT_EQ(seq, taken ? before + 1 : c.seq_in);
        /* Again with room: no second sequence number. */
        std::vector<char> head(static_cast<size_t>(need) + 2);
        EXPECT_EQ(rfc_frame_head("", 0, c.kind, "rfc", c.data_length, &seq, c.flag, head.data(),
                                 static_cast<int>(head.size())),
                  need);
        EXPECT_EQ(rfc_last_sequence(), before + taken);
        std::string parts = std::string(head.data(), static_cast<size_t>(need)) + data + '\0';
        int built_seq = seq; /* the number the head took */
        std::string whole = build(c.kind, data.data(), c.data_length, &built_seq, c.flag);
        EXPECT_EQ(parts, whole);
    }
}

TEST_F(RfcMsg, parse_delivers_only_the_results_asked_for)
{
    std::string f = "!RFC!,00000020;-5,t,9,reply,rfc,a:1;xy\0"s;
    std::string copy = f + '\0';
    long seq = 0, num = 0;
    char *data = nullptr;
    int dlen = -1;
    // Null stands for a result that is not wanted. Of the 39 bytes 15 are header, 21 envelope and
    // 1 the closing NUL, which leaves 2 of data.
    ASSERT_EQ(rfc_parse_msg(copy.data(), static_cast<int>(f.size()), &seq, nullptr, &num, nullptr,
                            nullptr, nullptr, &data, &dlen),
              1);
    EXPECT_EQ(seq, -5);
    EXPECT_EQ(num, 9);
    EXPECT_EQ(dlen, 2);
    EXPECT_EQ(std::string(data, 2), "xy");
    // Out-of-range sequence texts saturate instead of overflowing.
    std::string big = "!RFC!,00000020;99999999999,,0,reply,rfc,a:1;\0"s;
    std::string bcopy = big + '\0';
    ASSERT_EQ(rfc_parse_msg(bcopy.data(), static_cast<int>(big.size()), &seq, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(seq, 2147483647L);
}

TEST_F(RfcMsg, malformed_frames_are_refused_with_6504)
{
    // All of these carry the right prefix, since a wrong one is not answered with 0 but stops the
    // program, as the last test shows.
    const std::string cases[] = {
        "!RFC!"s,                                  // no separator at all
        "!RFC!,00000010;1,,0,reply,rfc\0"s,        // envelope lacks the sender and its ";"
        "!RFC!,00000010;1,,0,reply;rfc,a;\0"s,     // ";" where a "," belongs
        "!RFC!,00000010;1,,0,reply,rfc,a\0;,,,,\0"s, // separators only behind a NUL
    };
    for (const std::string &f : cases) {
        std::string copy = f + '\0';
        // Without this the 6504 of the case before would still be on top and hide a refusal that
        // pushed nothing.
        estk_clear(0);
        RFC_MSG m;
        EXPECT_EQ(rfc_parse_frame(copy.data(), static_cast<int>(f.size()), &m), 0) << f;
        EXPECT_EQ(estk_top(0), 6504) << f;
    }
}

TEST_F(RfcMsg, a_length_that_leaves_no_room_for_the_data_is_refused)
{
    // Without the frame's own NUL the data would have length -1.
    std::string f = "!RFC!,00000010;1,,0,reply,rfc,a:1;";
    std::string copy = f + '\0';
    RFC_MSG m;
    EXPECT_EQ(rfc_parse_frame(copy.data(), static_cast<int>(f.size()), &m), 0);
    EXPECT_EQ(estk_top(0), 6504);
    // A length that ends before the envelope does is searched no further.
    std::string g = "!RFC!,00000010;1,,0,reply,rfc,a:1;xy\0"s;
    std::string gcopy = g + '\0';
    // 20 bytes end after the number field, five into the envelope. The remaining separators are in
    // the block but outside the given length, so they must not count.
    EXPECT_EQ(rfc_parse_frame(gcopy.data(), 20, &m), 0);
}

TEST_F(RfcMsg, headers_are_checked_for_prefix_and_length_bounds)
{
    // The eight digits allow 1 to 99999999; zero is refused because a frame has at least one byte
    // after its header.
    struct Case {
        const char *header;
        int ok;
        int length;
    } cases[] = {
        {"!RFC!,00000001;", 1, 1},
        {"!RFC!,99999999;", 1, 99999999},
        {"!RFC!,00012345;", 1, 12345},
        {"!RFC!,00000000;", 0, 0},
        {"!RFX!,00000010;", 0, 0},
        {"!RFC!,-0000010;", 0, 0},
        {"!RFC!,  abcdef;", 0, 0},
    };
    for (const Case &c : cases) {
        int l = -1;
        EXPECT_EQ(rfc_check_header(c.header, &l), c.ok) << c.header;
        if (c.ok) {
            EXPECT_EQ(l, c.length) << c.header;
        }
    }
}

TEST_F(RfcMsg, make_body_writes_kind_type_module_function_privilege_and_user)
{
    Rfc_set_active_privilege(8);
    Rfc_set_perm_user("u");
    // The type is one letter counted from a: 17 gives r and 15 gives p. The privilege written is
    // the active one, not an argument.
    EXPECT_STREQ(Rfc_make_body(1, 17, "m", "f"), "1rm,f,8,u,");
    Rfc_set_active_privilege(0);
    EXPECT_STREQ(Rfc_make_body(0, 15, "mod", "fun"), "0pmod,fun,0,u,");
    // A head longer than the buffer is not cut into another call: it is empty.
    std::string longname(1100, 'x');
    // An empty text is the sign of failure here; a cut name could have called some other function.
    EXPECT_STREQ(Rfc_make_body(0, 1, longname.c_str(), "f"), "");
}

TEST_F(RfcMsg, parse_body_splits_fields_and_counts_the_closing_nul)
{
    std::string b = "0am,f,3,u,ABC";
    RFC_BODY r;
    // The head "0am,f,3,u," takes 10 of the 13 bytes; the 3 left and the NUL behind them make 4.
    // The letter a stands for type 0.
    ASSERT_EQ(rfc_parse_body_rec(b.data(), static_cast<int>(b.size()), &r), 1);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.result_bt, 0);
    EXPECT_STREQ(r.module, "m");
    EXPECT_STREQ(r.function, "f");
    // The claimed 3 is not handed on as text: this field reads empty even though the body carried
    // a value.
    EXPECT_STREQ(r.privilege, "");
    EXPECT_STREQ(r.user, "u");
    EXPECT_STREQ(r.args, "ABC");
    EXPECT_EQ(r.args_length, 4);

    std::string v = "1rmod,fun,0,user,";
    ASSERT_EQ(rfc_parse_body_rec(v.data(), static_cast<int>(v.size()), &r), 1);
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.result_bt, 17);
    // A call without arguments still has length 1, for the NUL alone.
    EXPECT_EQ(r.args_length, 1);
}

TEST_F(RfcMsg, parse_body_refuses_bodies_lacking_a_comma_within_their_length)
{
    // Four commas are needed, after module, function, privilege and user. The arguments behind the
    // last one may be empty, but the comma itself may not be missing.
    const char *cases[] = {"", "0", "0am", "0am,f,3,u", "0am,f,3,u,ABC"};
    for (const char *c : cases) {
        std::string b = c;
        int len = static_cast<int>(b.size());
        if (b == "0am,f,3,u,ABC")
            len = 9; // the fourth comma lies just outside the given length
        // Values no successful parse of these bodies would leave: they show that a refused body
        // writes none of the results.
        int kind = -7;
        char *mod = nullptr;
        EXPECT_EQ(Rfc_parse_body(b.data(), len, &kind, nullptr, &mod, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
                  0)
            << c;
        EXPECT_EQ(kind, -7);
        EXPECT_EQ(mod, nullptr);
    }
}

TEST_F(RfcMsg, privilege_claims_apply_only_for_trusted_peers)
{
    // A claim counts when the caller is our own full address or "self". A caller that is neither
    // ends up with 0 whatever was active before. From a trusted caller a claim that is no number
    // leaves the active privilege as it was. The warning depends on the claim alone and comes for
    // trusted and foreign callers alike.
    struct Case {
        const char *caller;
        const char *privilege;
        int before;
        int after;
        bool warns;
    } cases[] = {
        {kSelf, "8", 5, 8, false},
        {kSelf, "0", 5, 0, false},
        {kSelf, "", 5, 5, true},
        {kSelf, "x", 5, 5, true},
        {"self", "12", 0, 12, false},
        {"p:1200:10.9.9.9", "8", 5, 0, false},
        {"p:1200:10.9.9.9", "", 5, 0, true},
        {"h:1200", "8", 5, 0, false}, // equal to the own address, yet not this process
        {"", "8", 5, 0, false},
    };
    for (const Case &c : cases) {
        Rfc_set_caller(c.caller);
        Rfc_set_active_privilege(c.before);
        std::string b = std::string("0amod,fun,") + c.privilege + ",u,";
        // The warning goes to the standard error output and not to the message stack, so it is
        // caught there, separately for each case.
        testing::internal::CaptureStderr();
        ASSERT_EQ(Rfc_parse_body(b.data(), static_cast<int>(b.size()), nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr),
                  1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Rfc_get_active_privilege(), c.after) << c.caller << " " << c.privilege;
        EXPECT_EQ(err.find("obsolete RFC protocol detected (mod:fun)") != std::string::npos, c.warns)
            << err;
    }
}

TEST_F(RfcMsg, split_str_cuts_at_each_separator_in_turn)
{
    char t[] = "a,b;c,d";
    // Three separators give four parts, and a null pointer closes the list, so the array needs two
    // slots more than there are separators.
    char *p[5];
    ASSERT_EQ(rfc_split_str(t, ",;,", p), 1);
    EXPECT_STREQ(p[0], "a");
    EXPECT_STREQ(p[1], "b");
    EXPECT_STREQ(p[2], "c");
    EXPECT_STREQ(p[3], "d");
    EXPECT_EQ(p[4], nullptr);
    char u[] = "a;b";
    // The separators must occur in the order given: a semicolon in the text does not stand in for
    // the comma asked for.
    EXPECT_EQ(rfc_split_str(u, ",", p), 0);
}

TEST_F(RfcMsg, address_message_is_prefix_eight_digits_semicolon_and_address)
{
    char buf[700];
    int n = rfc_format_addr_msg(kSelf, buf, sizeof buf);
    // 13 bytes of prefix, 8 digits, the semicolon and 15 of address are 37. The terminator is not
    // counted but needs room, which is why a buffer of 37 is refused below.
    EXPECT_EQ(n, 37);
    EXPECT_EQ(std::string(buf, 37), "!RFC_ADDRESS!00000015;h:1200:10.0.0.1");
    EXPECT_EQ(rfc_format_addr_msg("", buf, sizeof buf), 0);
    EXPECT_EQ(rfc_format_addr_msg(kSelf, buf, 37), 0); // no room for the terminator
    std::string longest(612, 'a'), too_long(613, 'a');
    EXPECT_EQ(rfc_format_addr_msg(longest.c_str(), buf, sizeof buf), 634);
    // 613 letters would fit the buffer of 700, so it is the limit of 612 that refuses them. The
    // header check below draws the same line, so an announcement that can be built can also be
    // read.
    EXPECT_EQ(rfc_format_addr_msg(too_long.c_str(), buf, sizeof buf), 0);

    struct Case {
        const char *bytes;
        int ok;
        int length;
    } cases[] = {
        {"!RFC_ADDRESS!00000015;", 1, 15},
        {"!RFC_ADDRESS!00000612;", 1, 612},
        {"!RFC_ADDRESS!00000613;", 0, 0},
        {"!RFC_ADDRESS!00000000;", 0, 0},
        {"!RFC_ADDRESX!00000015;", 0, 0},
    };
    for (const Case &c : cases) {
        int l = -1;
        EXPECT_EQ(rfc_check_addr_header(c.bytes, &l), c.ok) << c.bytes;
        if (c.ok) {
            EXPECT_EQ(l, c.length);
        }
    }
}

TEST_F(RfcMsg, frame_summary_shows_the_envelope_but_never_the_data)
{
    // Arguments of a call may hold passwords, so the summary gives just the count of the data
    // bytes, here 30.
    const std::string data = "0asecurity,login,0,u,s6:secret";
    int seq = 0;
    std::string f = build("request", data.data(), static_cast<int>(data.size()), &seq, 0);
    char out[256];
    rfc_frame_summary(f.data(), static_cast<int>(f.size()), out, sizeof out);
    std::string s = out;
    EXPECT_EQ(s.find("secret"), std::string::npos) << s;
    EXPECT_NE(s.find(";" + std::to_string(seq) + ",,0,request,rfc,h:1200:10.0.0.1;"), std::string::npos) << s;
    EXPECT_NE(s.find("<30 data bytes>"), std::string::npos) << s;
    // A text that cannot be split into envelope and data must not be echoed either, since nobody
    // can tell which part of it is data.
    rfc_frame_summary("!RFC!,0000 secret", 17, out, sizeof out);
    EXPECT_EQ(std::string(out).find("secret"), std::string::npos);
}

} // namespace

namespace {

TEST_F(RfcMsg, every_truncation_of_a_frame_or_body_is_parsed_inside_its_bytes)
{
    // Each prefix lies in a block of exactly its size (plus the reader's NUL), so any read
    // beyond the given length shows up under the address sanitizer.
    const std::string data = "0am,f,3,u,s5:ab;,c";
    int seq = 0;
    std::string f = build("request", data.data(), static_cast<int>(data.size()), &seq, 0);
    // Starts at the full prefix because a shorter text is no frame and would trip the assertion
    // tested below.
    for (size_t n = RFC_PREFIXLEN; n <= f.size(); n++) {
        std::vector<char> copy(f.begin(), f.begin() + static_cast<long>(n));
        copy.push_back('\0');
        RFC_MSG m;
        int ok = rfc_parse_frame(copy.data(), static_cast<int>(n), &m);
        if (ok) {
            EXPECT_GE(m.data_length, 0);
            // Wherever the cut falls, a frame that is accepted has its data inside the n bytes
            // given.
            EXPECT_LE(m.data + m.data_length, copy.data() + n);
        }
        estk_clear(0);
    }
    for (size_t n = 0; n <= data.size(); n++) {
        std::vector<char> body(data.begin(), data.begin() + static_cast<long>(n));
        body.reserve(n + 1); // no terminator: the length is all the parser may use
        RFC_BODY b;
        int ok = rfc_parse_body_rec(body.data(), static_cast<int>(n), &b);
        // The body's head is 10 bytes long, up to and including its fourth comma. From there on
        // each length is accepted: 10 gives an arguments length of 1, which is the NUL alone, and
        // 13 gives 4.
        EXPECT_EQ(ok, n >= 10 ? 1 : 0) << n;
        if (ok) {
            EXPECT_EQ(b.args_length, static_cast<int>(n) - 9);
        }
    }
}

TEST_F(RfcMsg, parsing_a_text_that_is_no_frame_is_a_programming_error)
{
    // In this style the child process starts the test program anew instead of going on from a
    // fork, which also works when other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char t[] = "!RFX!,00000010;1,,0,reply,rfc,a;";
    // A wrong prefix ends the process instead of answering 0, so a caller has to check the header
    // before it parses.
    EXPECT_DEATH(rfc_parse_msg(t, sizeof t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
                 "Assertion failed");
}

} // namespace
