// Six-bit text coding: the worked examples and a round trip of every byte value at
// every length up to 300.
#include "net/con6.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Wraps the encoder and the decoder in two helpers that size their output with the length macros
// plus one guard byte, so a write past the computed length shows as a changed guard. Each helper
// cuts its result to the count the call returned. The tests compare fixed pairs, odd input and
// then generated bytes that must come back unchanged.
std::string enc(const std::vector<uint8_t> &in)
{
    std::string out(size_t(CON6_ENCLEN(int(in.size()))) + 1, '#');
    int n = conbinto6(in.data(), out.data(), int(in.size()));
    EXPECT_EQ(out.back(), '#') << "written past the coded length";
    out.resize(size_t(n));
    return out;
}

std::vector<uint8_t> dec(const std::string &in)
{
    std::vector<uint8_t> out(size_t(CON6_DECLEN(int(in.size()))) + 1, 0xA5);
    int n = con6tobin(in.data(), out.data(), int(in.size()));
    EXPECT_EQ(out.back(), 0xA5) << "written past the decoded length";
    out.resize(size_t(n));
    return out;
}

TEST(SixBit, worked_examples)
{
    // Three bytes become four characters: 00 10 83 splits into the six-bit values 0, 1, 2, 3, or
    // "ABCD". A lone ff gives 63 and, filled up with zero bits, 48, or "_w"; no padding character
    // is added.
    struct Case {
        std::vector<uint8_t> bytes;
        const char *text;
    } cases[] = {
        {{0x00, 0x10, 0x83}, "ABCD"}, {{0xff}, "_w"},        {{0xf8}, ".A"},
        {{0xfb}, ".w"},               {{0xfc}, "_A"},        {{}, ""},
        {{0xfb, 0xef, 0xff}, "..__"}, {{0x01, 0x02}, "AQI"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(enc(c.bytes), c.text);
        EXPECT_EQ(dec(c.text), c.bytes);
    }
}

TEST(SixBit, short_final_groups_and_characters_outside_the_alphabet)
{
    // One character carries six bits, less than a byte, so a single one left over decodes to
    // nothing.
    EXPECT_EQ(dec("A"), std::vector<uint8_t>{});
    EXPECT_EQ(dec("ABCDE"), (std::vector<uint8_t>{0x00, 0x10, 0x83}));
    EXPECT_EQ(dec("_w"), std::vector<uint8_t>{0xff});
    /* '=', '+', '/' and a NUL decode as 'A' would. */
    EXPECT_EQ(dec("=B+D"), dec("ABAD"));
    // The explicit length keeps the NUL inside the string, which would otherwise end it after one
    // character.
    EXPECT_EQ(dec(std::string("/\0CD", 4)), dec("AACD"));
    EXPECT_EQ(con6tobin("ABCD", nullptr, 0), 0);
    EXPECT_EQ(conbinto6(nullptr, nullptr, 0), 0);
}

TEST(SixBit, every_byte_value_at_every_length_round_trips)
{
    std::vector<uint8_t> bytes;
    for (int len = 0; len <= 300; len++) {
        bytes.resize(size_t(len));
        /* Each byte value appears at each position modulo 3 across the lengths. */
        for (int i = 0; i < len; i++)
            bytes[size_t(i)] = uint8_t(i * 7 + len * 31);
        std::string t = enc(bytes);
        ASSERT_EQ(int(t.size()), CON6_ENCLEN(len));
        ASSERT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._"),
                  std::string::npos);
        ASSERT_EQ(dec(t), bytes) << len;
    }
    // Setting one byte of a group while the others are zero shows at once if its bits land in the
    // wrong character.
    for (int v = 0; v < 256; v++)
        for (int pos = 0; pos < 3; pos++) {
            std::vector<uint8_t> b(3, 0);
            b[size_t(pos)] = uint8_t(v);
            ASSERT_EQ(dec(enc(b)), b) << v << " at " << pos;
        }
}

} // namespace
