/* The message buffer: wire forms, skips, sends across areas, partial sends with the
 * break callback, and a failed receive. */
#include "dbclient/esql/sqwire_fixture.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "types/decimal.h"

using sqfake::Bytes;
using sqfake::Wire;

namespace {

// The break callback is a plain function that receives only a status, so what it saw is kept in a
// global. A test must clear it before arming the callback.
std::vector<int> g_statuses;
int record_status(int s)
{
    g_statuses.push_back(s);
    return 0;
}

using SqBuf = SqWire;

TEST_F(SqBuf, puts_write_the_wire_forms)
{
    // The cases are lambdas without captures, which convert to the plain function pointer held
    // here.
    struct Case {
        const char *what;
        void (*put)(SqliMsgBuffer *);
        Bytes want;
    };
    // In the text field the length 3 leaves out the pad byte. The pointer-sized 7 goes out with
    // its low 32-bit word first, each word in network order, so the 7 is the fourth byte and not
    // the eighth.
    const Case cases[] = {
        {"text field of 3 bytes", [](SqliMsgBuffer *b) { _iputlbuf("\xb0\xb1\xb2", 3, b); },
         {0x00, 0x03, 0xb0, 0xb1, 0xb2, 0x00}},
        {"empty text field", [](SqliMsgBuffer *b) { _iputlbuf("", 0, b); }, {0x00, 0x00}},
        {"int16 -2", [](SqliMsgBuffer *b) { _iputint(-2, b); }, {0xff, 0xfe}},
        {"int32", [](SqliMsgBuffer *b) { _iputlong(0x01020304, b); }, {1, 2, 3, 4}},
        {"pointer-sized", [](SqliMsgBuffer *b) { _iputpptr(7, b); }, {0, 0, 0, 7, 0, 0, 0, 0}},
        {"padded odd bytes", [](SqliMsgBuffer *b) { _iputpbuf("abc", 3, b); },
         {'a', 'b', 'c', 0}},
        {"raw bytes", [](SqliMsgBuffer *b) { _iputbuf("abc", 3, b); }, {'a', 'b', 'c'}},
    };
    for (const Case &c : cases) {
        c.put(buf);
        // written() also empties what was sent, so a case is compared with its own bytes only.
        EXPECT_EQ(written(), c.want) << c.what;
    }
}

// The same two bytes ff fe are read twice: signed they are -2, unsigned 65534.
TEST_F(SqBuf, gets_sign_and_zero_extend)
{
    feed(Wire().raw({0xff, 0xfe, 0xff, 0xfe, 0x80, 0, 0, 0}));
    EXPECT_EQ(_igetint(buf), -2);
    EXPECT_EQ(_igetunsigned(buf), 65534u);
    EXPECT_EQ(_igetlong(buf), INT32_MIN);
}

TEST_F(SqBuf, skips_round_to_even_and_read_in_pieces)
{
    /* 5 skips 6; 300 skips 300 (through a 128-byte area); then the marker is next. */
    Wire w;
    w.fill(6, 0xaa).i16(0x1111).fill(300, 0xbb).i16(0x2222);
    feed(w);
    // If the odd count were not rounded up, the next read would start on the last fill byte and
    // give 0xaa11.
    _igoblchars(5, buf);
    EXPECT_EQ(_igetint(buf), 0x1111);
    _igoblchars(300, buf);
    EXPECT_EQ(_igetint(buf), 0x2222);
}

// The digit 42 is a marker that shows whether the target was touched. Length 0xffff is NULL and
// has no bytes after it, so 0x3333 must be next. Length 18 is over the limit of 17: the buffer is
// marked bad, but the 18 bytes are consumed to stay in step.
TEST_F(SqBuf, decimal_null_length_consumes_two_bytes_and_long_decimal_is_malformed)
{
    dec_t d{};
    d.sign = 1;
    d.ndigits = 1;
    d.digits[0] = 42;
    feed(Wire().i16(0xffff).i16(0x3333).i16(18).fill(18, 1).i16(0x4444));
    _igetdecimal(&d, buf);
    EXPECT_EQ(d.digits[0], 42) << "0xffff leaves the target";
    EXPECT_EQ(_igetint(buf), 0x3333);
    EXPECT_EQ(buf->bad, 0);
    _igetdecimal(&d, buf);
    EXPECT_EQ(buf->bad, 1) << "no stored decimal is longer than 17 bytes";
    EXPECT_EQ(_igetint(buf), 0x4444) << "its bytes were skipped";
}

// The bytes just written are fed back as the answer, so the two decimal routines are checked
// against each other.
TEST_F(SqBuf, decimal_round_trips_through_the_wire)
{
    dec_t in{}, out{};
    ASSERT_EQ(deccvint(-1234, &in), 0);
    _iputdecimal(&in, buf);
    feed(written());
    _igetdecimal(&out, buf);
    EXPECT_EQ(deccmp(&in, &out), 0);
}

TEST_F(SqBuf, a_write_larger_than_the_area_goes_out_in_pieces_in_order)
{
    fake.send_area = 16;
    // The buffer is set up again after the area size changes, so that it works with 16-byte areas.
    // The 104 bytes written below (2 for the integer, 2 + 100 for the text) then need at least
    // seven sends.
    conn->buf.out_desc = nullptr;
    ASSERT_EQ(initpipevbles(buf), 0);
    std::string big(100, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    _iputint(1, buf);
    _iputlbuf(big.data(), int(big.size()), buf);
    Bytes got = written();
    Bytes want = Wire().i16(1).text(big);
    EXPECT_EQ(got, want);
    EXPECT_GE(fake.calls[ASF_SEND], 7);
}

// The callback is told 1 at the start, 2 for each of the three partial sends and 0 at the end. The
// four bytes must still arrive once and in order, and the 50 interval must not stay behind as the
// timeout.
TEST_F(SqBuf, partial_sends_repeat_the_rest_under_the_break_callback)
{
    g_statuses.clear();
    conn->brk_func = reinterpret_cast<void *>(&record_status);
    conn->brk_interval = 50;
    tcb->stmt_active = 1; /* armed */
    fake.partial_sends = 3;
    _iputint(0x0102, buf);
    _iputint(0x0304, buf);
    ASSERT_EQ(_iflushbuff(buf), 0);
    EXPECT_EQ(fake.take(), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(g_statuses, (std::vector<int>{1, 2, 2, 2, 0}));
    EXPECT_EQ(buf->ctl.timeout, -1);
    tcb->stmt_active = 0;
    conn->brk_func = nullptr;
}

// The missing bytes are filled with ff, so an integer of either width reads as -1. Once broken is
// set, further reads and skips return without another receive.
TEST_F(SqBuf, a_failed_receive_fills_ff_marks_the_buffer_and_stops_receiving)
{
    fake.recv_fail = -25582;
    EXPECT_EQ(_igetint(buf), -1);
    EXPECT_EQ(code(), -25582);
    EXPECT_EQ(buf->broken, 1);
    int recvs = fake.calls[ASF_RECV];
    EXPECT_EQ(_igetlong(buf), -1);
    _igoblchars(1000, buf);
    EXPECT_EQ(fake.calls[ASF_RECV], recvs) << "a dead association is not asked again";
    EXPECT_EQ(CheckOsInit()->read_failure, 1);
    // This flag lives outside the buffer, so it is put back for the tests that follow.
    CheckOsInit()->read_failure = 0;
}

// The error appears at the flush, not when the integer is put. The 10000 bytes written afterwards
// are discarded without a single further send, and a later flush keeps failing.
TEST_F(SqBuf, a_failed_send_records_the_error_and_drops_later_writes)
{
    fake.send_fail = -25582;
    _iputint(7, buf);
    EXPECT_EQ(_iflushbuff(buf), -1);
    EXPECT_EQ(code(), -25582);
    int sends = fake.calls[ASF_SEND];
    for (int i = 0; i < 5000; ++i)
        _iputint(i, buf);
    EXPECT_EQ(_iflushbuff(buf), -1);
    EXPECT_EQ(fake.calls[ASF_SEND], sends);
}

// The count is of streams, not segments: the first has one padded segment and its ending, the
// second is only an ending. An abort code 40 in place of a stream gives -1.
TEST_F(SqBuf, segments_of_large_objects_are_skipped_by_count)
{
    feed(Wire().i16(39).i16(3).raw({1, 2, 3, 0}).i16(39).i16(0).i16(39).i16(0).i16(0x5555));
    EXPECT_EQ(_igoblblobs(2, buf), 0);
    EXPECT_EQ(_igetint(buf), 0x5555);
    feed(Wire().i16(40));
    EXPECT_EQ(_igoblblobs(1, buf), -1);
}

} // namespace

namespace {

// Gives the contents of the first file whose name starts with PREFIX, or "" when there is none.
// Directory order is unspecified, so only one file should match.
std::string slurp_dir_file(const fs::path &dir, const std::string &prefix)
{
    for (const auto &f : fs::directory_iterator(dir))
        if (f.path().filename().string().rfind(prefix, 0) == 0) {
            std::ifstream in(f.path(), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }
    return "";
}

TEST_F(SqBuf, the_trace_shows_every_message_sent_and_received)
{
    setenv("SQLIDEBUG", ("2:" + (root / "tr").string()).c_str(), 1);
    // The setting is read from the environment here, so it must be exported first. The call is
    // repeated after unsetenv to switch tracing off again for later tests.
    _sqdbgsetup();
    ASSERT_EQ(_sqdbg, SQDBG_BINARY);
    const char *pieces[] = {"select sent_text", nullptr};
    _sqs_cmd(pieces, 0, tcb);
    feed(Wire().i16(13).i16(-201).i16(0).i16(0).text("reply_text").i16(12));
    SqliCursor entry{};
    _sqr_messages(&entry, 0, tcb);
    // The trace file is closed before it is read back, so that buffered output is in it.
    close_sqdbgfile(CheckOsInit());
    unsetenv("SQLIDEBUG");
    _sqdbgsetup();
    std::string trace = slurp_dir_file(root, "tr");
    EXPECT_NE(trace.find("select sent_text"), std::string::npos);
    EXPECT_NE(trace.find("reply_text"), std::string::npos);
}

} // namespace
