// Type-1 scrambling: the letter form other processes read, round trips, and failures.
#include "Crypt/crypt1.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string>
#include <vector>

namespace {

// Every test works on a configuration of its own, made before it and freed after it. Both helpers
// hand one buffer to the calls, which replace its contents with the result, so a test that needs
// the input afterwards keeps its own copy.
class Crypt1Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        conf_ = Crypt_get_conf(CRYPT_TYPE1);
        ASSERT_NE(conf_, nullptr);
    }
    void TearDown() override { EXPECT_EQ(Crypt_free_conf(conf_), 1); }

    // Scrambles bytes and answers the letters.
    std::string scramble(const std::string &bytes)
    {
        std::vector<char> buf(bytes.begin(), bytes.end());
        // Two letters come out for each byte, so the buffer must have its full size before the
        // call. The one byte more keeps it from being empty for an empty text.
        buf.resize(2 * bytes.size() + 1);
        int len = static_cast<int>(bytes.size());
        // len is read and written: bytes on the way in, letters on the way out.
        EXPECT_EQ(Crypt_encrypt(conf_, buf.data(), &len, static_cast<int>(buf.size())), 1);
        EXPECT_EQ(len, static_cast<int>(2 * bytes.size()));
        return std::string(buf.data(), static_cast<size_t>(len));
    }
    std::string unscramble(const std::string &letters)
    {
        std::vector<char> buf(letters.begin(), letters.end());
        int len = static_cast<int>(letters.size());
        EXPECT_EQ(Crypt_decrypt(conf_, buf.data(), &len), 1);
        return std::string(buf.data(), static_cast<size_t>(len));
    }

    Crypt_conf_t *conf_ = nullptr;
};

// Traced for "ab": 'a' is 0x61 at position 0, offset 5, so low nibble 1 gives 'A'+6 = 'G' and high
// nibble 6 gives 'A'+11 = 'L'; 'b' is 0x62 at position 1, offset 0, and gives 'C' and 'G'.
TEST_F(Crypt1Test, scrambles_known_texts_to_the_stored_letters)
{
    // Worked out by hand: letter = 'A' + offset[i % 4] + nibble, offsets {5, 0, 9, 3},
    // low nibble first.
    struct Case {
        // A std::string rather than a literal pointer, so that a zero byte counts as part of the
        // text.
        std::string bytes;
        const char *letters;
    } cases[] = {
        {"A", "GJ"},                     // 0x41: 'A'+5+1, 'A'+5+4
        {std::string(1, '\0'), "FF"},    // a terminating zero byte
        {"ab", "GLCG"},                  // 0x61 at 0, 0x62 at 1
        {"abcde", "GLCGMPHJKL"},         // the period wraps at the fifth byte
        {std::string("root\0", 5), "HMPGYPHKFF"},
        {"\xff\xff\xff\xff", "UUPPYYSS"}, // the highest letter of each position
    };
    for (const Case &c : cases) {
        EXPECT_EQ(scramble(c.bytes), c.letters);
        EXPECT_EQ(unscramble(c.letters), c.bytes);
    }
}

TEST_F(Crypt1Test, type1_scrambling_round_trips_every_byte_value)
{
    // Every byte value at all four positions of the period; 1024 bytes also outgrow
    // the 256-byte scratch buffer.
    std::string bytes;
    // The four copies of v start at index 4 * v, so each value meets offsets 5, 0, 9 and 3 once.
    for (int v = 0; v < 256; ++v)
        bytes += std::string(4, static_cast<char>(v));
    std::string letters = scramble(bytes);
    ASSERT_EQ(letters.size(), 2 * bytes.size());
    for (char c : letters)
        ASSERT_TRUE(c >= 'A' && c <= 'Z') << static_cast<int>(c);
    EXPECT_EQ(scramble(bytes), letters); // the same bytes give the same text
    EXPECT_EQ(unscramble(letters), bytes);
}

TEST_F(Crypt1Test, capacity_of_exactly_twice_the_length_is_enough)
{
    char buf[8] = {'w', 'x', 'y', 'z', '.', '.', '.', '.'};
    int len = 4;
    errno = 0;
    // Four bytes need eight letters, so 7 is one short. The refusal has to come before the first
    // write, because the letters would overwrite the input; the dots show a write past the four
    // bytes.
    EXPECT_EQ(Crypt_encrypt(conf_, buf, &len, 7), 0);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::string(buf, 8), "wxyz....");

    EXPECT_EQ(Crypt_encrypt(conf_, buf, &len, 8), 1);
    EXPECT_EQ(len, 8);
}

TEST_F(Crypt1Test, zero_length_scrambles_to_nothing)
{
    char buf[1] = {'q'};
    int len = 0;
    EXPECT_EQ(Crypt_encrypt(conf_, buf, &len, 0), 1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(Crypt_decrypt(conf_, buf, &len), 1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(buf[0], 'q');
}

TEST_F(Crypt1Test, refuses_missing_arguments_and_odd_lengths)
{
    // errno is cleared before each refused call, so that a value left by the previous one cannot
    // satisfy the check.
    char buf[8] = "GJGJG";
    int len = 4;
    errno = 0;
    EXPECT_EQ(Crypt_encrypt(nullptr, buf, &len, 8), 0);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(Crypt_encrypt(conf_, buf, nullptr, 8), 0);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(Crypt_decrypt(nullptr, buf, &len), 0);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(Crypt_decrypt(conf_, buf, nullptr), 0);
    EXPECT_EQ(errno, EINVAL);

    // A byte is a pair of letters, so five letters cannot be decoded; the length and the text must
    // both stay as they were.
    len = 5;
    errno = 0;
    EXPECT_EQ(Crypt_decrypt(conf_, buf, &len), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(len, 5);
    EXPECT_STREQ(buf, "GJGJG");
}

TEST(Crypt1Conf, only_type_1_exists)
{
    for (int type : {0, 2, -1}) {
        errno = 0;
        EXPECT_EQ(Crypt_get_conf(type), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
    Crypt_conf_t *conf = Crypt_get_conf(1);
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(conf->type, 1);
    EXPECT_EQ(conf->data_size, 256);
    EXPECT_EQ(Crypt_free_conf(conf), 1);

    errno = 0;
    EXPECT_EQ(Crypt_free_conf(nullptr), 0);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
