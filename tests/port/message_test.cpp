// Message output: formatting through the hook, buffer growth, the default hook, files.
#include "port/message.h"
#include "fresh_process.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Sent = std::vector<std::pair<std::string, int>>;

// Holds what the module gave to its hook, in order, as text and type. Tests compare the whole
// vector, so a missing, extra or misplaced piece fails them. It outlives each test, so SetUp
// empties it, and so do loops that send several messages.
Sent sent;
void record(const char *text, int type)
{
    // The pair makes its own copy of the text, so the entry stays valid whatever the module does
    // with its buffer afterwards.
    sent.emplace_back(text, type);
}

// A heap that records the sizes asked for and refuses those above a limit.
std::vector<size_t> asked;
// The largest size_t, so by default nothing is refused.
size_t refuse_above = static_cast<size_t>(-1);
int live = 0;
void *limited_alloc(size_t size)
{
    // Noted before the refusal, so the list shows the failed requests too.
    asked.push_back(size);
    if (size > refuse_above)
        return nullptr;
    ++live;
    return malloc(size);
}
void counted_free(void *block)
{
    --live;
    free(block);
}

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sent.clear();
        asked.clear();
        refuse_above = static_cast<size_t>(-1);
        live = 0;
        Message_register_out(record);
        Message_set_sysalloc(limited_alloc, counted_free);
    }
    void TearDown() override
    {
        // Every buffer granted during the test must have been released, whichever way the message
        // went out.
        EXPECT_EQ(live, 0);
        Message_set_sysalloc(nullptr, nullptr);
        Message_register_out(nullptr);
    }
};

TEST_F(MessageTest, formats_into_one_text_for_the_hook)
{
    Message_out(MESSAGE_WARNING, "Cannot open %s (%d)\n", "db", 13);
    EXPECT_EQ(sent, (Sent{{"Cannot open db (13)\n", MESSAGE_WARNING}}));
}

TEST_F(MessageTest, long_messages_grow_the_buffer_by_doubling)
{
    // 1023 characters and the ending zero fill the first 1024 bytes, which are not asked from this
    // heap. One character more needs 2048. For 5000 the sizes 2048 and 4096 are still too small,
    // so 8192 follows.
    struct Case {
        size_t length;
        std::vector<size_t> sizes;
    } cases[] = {
        {1023, {}},
        {1024, {2048}},
        {2047, {2048}},
        {5000, {2048, 4096, 8192}},
    };
    for (const Case &c : cases) {
        sent.clear();
        asked.clear();
        std::string text(c.length, 'm');
        Message_out(MESSAGE_OUT, "%s", text.c_str());
        EXPECT_EQ(asked, c.sizes) << c.length;
        EXPECT_EQ(sent, (Sent{{text, MESSAGE_OUT}})) << c.length;
    }
}

TEST_F(MessageTest, out_of_memory_sends_what_a_smaller_buffer_holds)
{
    // 2048 is over this limit. Shrinking cuts off fractions: 1843, 1658, then 1492, the first size
    // not above 1500. It holds 1491 characters and the ending zero.
    refuse_above = 1500;
    std::string text(3000, 'm');
    Message_out(MESSAGE_ERR, "%s", text.c_str());
    // 2048 fails; then each size times 0.9 until 1492 is granted.
    EXPECT_EQ(asked, (std::vector<size_t>{2048, 1843, 1658, 1492}));
    EXPECT_EQ(sent, (Sent{{std::string(1491, 'm'), MESSAGE_ERR}}));
}

TEST_F(MessageTest, no_memory_at_all_sends_the_notice_and_not_the_message)
{
    refuse_above = 0;
    std::string text(1500, 'm');
    Message_out(MESSAGE_OUT, "%s!", text.c_str());
    // The shrinking stops at 977, the first size below 1024.
    EXPECT_EQ(asked, (std::vector<size_t>{2048, 1843, 1658, 1492, 1342, 1207, 1086, 977}));
    // The format itself is sent as it stands, with %s unfilled, and all four pieces are errors
    // although the message was MESSAGE_OUT.
    EXPECT_EQ(sent, (Sent{{"Not enough memory to create entire error message.\n", MESSAGE_ERROR},
                          {"Format of error message:  ", MESSAGE_ERROR},
                          {"%s!", MESSAGE_ERROR},
                          {"\n\n", MESSAGE_ERROR}}));
}

TEST_F(MessageTest, a_formatting_error_is_sent_without_growing)
{
    // A wide character the C locale cannot write makes the formatting fail (-1).
    Message_out(MESSAGE_OUT, "abc%ls", L"\x4e2d");
    // A failed conversion is not a lack of room, so a larger buffer would not help and none may be
    // asked for.
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, MESSAGE_OUT);
    EXPECT_LT(sent[0].first.size(), 1024u);
}

class MessageFileTest : public MessageTest {
protected:
    std::string write_file(const std::string &bytes)
    {
        // mkstemp writes the final name over the X characters, so this must be an array and not a
        // string literal.
        char path[] = "/tmp/message_test.XXXXXX";
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        paths_.push_back(path);
        return path;
    }
    void TearDown() override
    {
        for (const std::string &p : paths_)
            unlink(p.c_str());
        // This override replaces the one of the base class, so the leak check and the resetting of
        // the hooks have to be called by hand.
        MessageTest::TearDown();
    }
    std::vector<std::string> paths_;
};

TEST_F(MessageFileTest, sends_full_pieces_then_the_rest_with_the_given_type)
{
    std::string body(2100, 'f');
    // 2100 bytes make two pieces of 1024 and a rest of 52. Full pieces of a warning go out as
    // MESSAGE_ERR, which the default hook prints without a prefix, and the rest carries the real
    // type. A length that divides evenly, or an empty file, ends with an empty text.
    struct Case {
        std::string bytes;
        int type;
        Sent want;
    } cases[] = {
        {body, MESSAGE_WARNING,
         {{std::string(1024, 'f'), MESSAGE_ERR}, {std::string(1024, 'f'), MESSAGE_ERR}, {std::string(52, 'f'), MESSAGE_WARNING}}},
        {std::string(2048, 'f'), MESSAGE_OUT,
         {{std::string(1024, 'f'), MESSAGE_OUT}, {std::string(1024, 'f'), MESSAGE_OUT}, {"", MESSAGE_OUT}}},
        {"", MESSAGE_ERROR, {{"", MESSAGE_ERROR}}},
        {"a\xff" "b\n", MESSAGE_OUT, {{"a\xff" "b\n", MESSAGE_OUT}}},
    };
    for (const Case &c : cases) {
        sent.clear();
        Message_out_from_file(c.type, write_file(c.bytes).c_str());
        EXPECT_EQ(sent, c.want) << c.bytes.size();
    }
}

TEST_F(MessageFileTest, unreadable_file_is_reported_as_an_error)
{
    Message_out_from_file(MESSAGE_OUT, "/nonexistent/message_test");
    // The type is MESSAGE_ERROR although the caller gave MESSAGE_OUT.
    EXPECT_EQ(sent, (Sent{{"Could not open file /nonexistent/message_test\n", MESSAGE_ERROR}}));
}

// The default hook writes the real streams.
class MessageDefaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("QVD_DEBUG");
        Message_register_out(nullptr);
    }
    static std::pair<std::string, std::string> output_of(int type, const char *text)
    {
        // Both streams are captured, so a text that lands in the wrong one, or in both, is
        // noticed.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        message_out_dflt(text, type);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        return {out, err};
    }
};

TEST_F(MessageDefaultTest, each_type_goes_to_its_stream_with_its_prefix)
{
    // 7 stands for a type the hook does not know: it says so and still prints the text.
    struct Case {
        int type;
        const char *out;
        const char *err;
    } cases[] = {
        {MESSAGE_DEBUG, "", ""},
        {MESSAGE_OUT, "t\n", ""},
        {MESSAGE_WARNING, "", "WARNING:  t\n"},
        {MESSAGE_ERROR, "", "ERROR:  t\n"},
        {MESSAGE_FATAL, "", "FATAL ERROR:  t\n"},
        {MESSAGE_ERR, "", "t\n"},
        {7, "", "Unknown message type = 7.\nt\n"},
    };
    for (const Case &c : cases) {
        auto [out, err] = output_of(c.type, "t\n");
        EXPECT_EQ(out, c.out) << c.type;
        EXPECT_EQ(err, c.err) << c.type;
    }
}

TEST_F(MessageDefaultTest, the_text_is_never_used_as_a_format)
{
    testing::internal::CaptureStdout();
    // If the finished text were passed to printf as its format, the %s and %d in it would ask for
    // arguments that do not exist.
    Message_out(MESSAGE_OUT, "%s", "100%s done %d\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "100%s done %d\n");
}

TEST_F(MessageDefaultTest, debug_prints_when_QVD_DEBUG_was_set_before_the_first_message)
{
    // The module keeps its first reading of QVD_DEBUG, and earlier tests in this process may
    // already have sent a message.
    QVD_FRESH_PROCESS(); /* what the process reads once */
    // The empty value shows that being set is what counts, not what the variable holds.
    setenv("QVD_DEBUG", "", 1);
    EXPECT_EQ(output_of(MESSAGE_DEBUG, "dbg\n").second, "dbg\n");
    unsetenv("QVD_DEBUG");
    EXPECT_EQ(output_of(MESSAGE_DEBUG, "dbg\n").second, "dbg\n");
}

TEST_F(MessageDefaultTest, setting_QVD_DEBUG_after_the_first_message_changes_nothing)
{
    QVD_FRESH_PROCESS(); /* what the process reads once */
    // This first message makes the module read QVD_DEBUG while it is unset, so the setenv below
    // comes too late.
    EXPECT_EQ(output_of(MESSAGE_OUT, "x").first, "x");
    setenv("QVD_DEBUG", "1", 1);
    EXPECT_EQ(output_of(MESSAGE_DEBUG, "dbg\n").second, "");
}

} // namespace
