// The session header: exactly six bytes in front of a message, collected across any
// split of the stream, and the checks of a connect response's header.
#include "net/sl.h"

#include "net/con6.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

namespace {

TEST(SlHeader, PutWritesExactlySixBytesInFront)
{
    // The buffer is filled with 0xee so that a write outside the ten message bytes shows up. The
    // payload starts at offset 6, exactly the room the header needs.
    uint8_t buf[32];
    memset(buf, 0xee, sizeof buf);
    uint8_t *data = buf + 6;
    memcpy(data, "abcd", 4);
    int32_t len = 4;
    // The header goes into the six bytes before data, so data moves back to buf and len grows from
    // 4 to 10. The length field counts the header too and has its high byte first: 0, 10. The id
    // 61 with its top bit set is 0xbd.
    ASSERT_EQ(slHdrPut(buf, &data, &len, 1, 61 | 0x80, 0), 0);
    EXPECT_EQ(data, buf);
    EXPECT_EQ(len, 10);
    const uint8_t want[] = {0, 10, 1, 0xbd, 0, 0, 'a', 'b', 'c', 'd', 0xee};
    EXPECT_EQ(memcmp(buf, want, sizeof want), 0);
    // Five bytes of room are not enough, and nothing is touched.
    uint8_t *d5 = buf + 5;
    int32_t l5 = 4;
    EXPECT_EQ(slHdrPut(buf, &d5, &l5, 6, 0, 0), -1);
    EXPECT_EQ(d5, buf + 5);
    EXPECT_EQ(l5, 4);
}

TEST(SlHeader, TextFormIsSqAndEightCharacters)
{
    const uint8_t raw[6] = {0, 200, 1, 61, 0, 0};
    char text[SL_HDRTEXTLEN];
    ASSERT_EQ(slHdrText(raw, text), 0);
    EXPECT_EQ(memcmp(text, "sq", 2), 0);
    uint8_t back[6];
    // Eight characters of six bits each carry the 48 bits of the six header bytes, so decoding
    // must give back exactly 6.
    EXPECT_EQ(con6tobin(text + 2, back, 8), 6);
    EXPECT_EQ(memcmp(back, raw, 6), 0);
}

TEST(SlHeader, CollectedAcrossEverySplit)
{
    const uint8_t msg[] = {0x00, 0x20, 2, 61, 0x10, 0x00, 'x', 'y'};
    // The range runs from no bytes at all to two more than the header, which shows that x and y
    // are left unread.
    for (int first = 0; first <= 8; first++) {
        SlHdr h{};
        const uint8_t *p = msg;
        int32_t n = first;
        int r = slHdrGet(&h, &p, &n);
        EXPECT_EQ(r, first >= 6 ? 0 : -1) << first;
        EXPECT_EQ(p, msg + (first < 6 ? first : 6));
        if (r != 0) {
            // The rest arrives one byte at a time.
            while (r != 0) {
                // Each call gets a fresh count of one, while h keeps the bytes collected so far
                // and p the place in the stream.
                int32_t one = 1;
                r = slHdrGet(&h, &p, &one);
            }
        }
        EXPECT_EQ(p, msg + 6) << first;
        EXPECT_EQ(h.length, 32);
        EXPECT_EQ(h.type, 2);
        EXPECT_EQ(h.id, 61);
        EXPECT_EQ(h.word, 4096);
    }
}

TEST(SlHeader, ConnectResponseChecks)
{
    struct Case { int length, type, id, result, headers; };
    const Case cases[] = {
        {16, 2, 61, 0, 0},         {2056, 2, 61 | 0x80, 0, 1}, {2057, 2, 61, SLE_PROTO, 0},
        {15, 2, 61, SLE_PROTO, 0}, {0, 2, 61, SLE_PROTO, 0},   {-1, 2, 61, SLE_PROTO, 0},
        {40, 3, 61, 7, 0},         {40, 13, 61, 128, 0},       {40, 12, 1, 10, 0},
        {40, 11, 1, 0, 0},         {40, 6, 0, SLE_PROTO, 0},   {40, 1, 61, SLE_PROTO, 0},
    };
    for (const Case &c : cases) {
        // The length is split high byte first, so 2057 becomes 8 and 9, and -1 becomes 0xff, 0xff.
        uint8_t raw[6] = {uint8_t(c.length >> 8), uint8_t(c.length), uint8_t(c.type), uint8_t(c.id), 0, 0};
        SlHdr h{};
        const uint8_t *p = raw;
        int32_t n = 6;
        ASSERT_EQ(slHdrGet(&h, &p, &n), 0);
        int headers = -1;
        EXPECT_EQ(slRespCheck(&h, &headers), c.result) << c.length << "/" << c.type;
        // The headers output is compared only for results other than SLE_PROTO; of those cases,
        // only the id with 0x80 set expects 1.
        if (c.result != SLE_PROTO) {
            EXPECT_EQ(headers, c.headers);
        }
    }
    SlHdr partial{};
    // Three of six bytes are not a header yet, so the check must refuse it, here with a null
    // headers pointer.
    partial.got = 3;
    EXPECT_EQ(slRespCheck(&partial, nullptr), SLE_PROTO);
}

}  // namespace
