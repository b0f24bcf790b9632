/*
 * sdl_test.cpp - number text in the shared buffer, and the millisecond clock.
 */
#define QVD_SRC "tests/util/sdl_test"
#include "util/sdl.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/time.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(NumberText, integers_are_written_in_decimal)
{
    struct Case {
        long value;
        const char *text;
    };
    // Every value here fits in 32 bits, so the cast for Sdl_itoa below loses nothing and both
    // converters must give the same text.
    const Case cases[] = {{0, "0"}, {-5, "-5"}, {7, "7"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
    for (const Case &c : cases) {
        EXPECT_STREQ(Sdl_itoa(static_cast<int32_t>(c.value)), c.text);
        EXPECT_STREQ(Sdl_ltoa(c.value), c.text);
    }
    // LONG_MIN stays out of the table because, where long is 64 bits, it would not survive the
    // cast to int32_t.
    EXPECT_STREQ(Sdl_ltoa(LONG_MIN), std::to_string(LONG_MIN).c_str());
}

TEST(NumberText, each_call_overwrites_the_text_of_the_previous_one)
{
    const char *first = Sdl_itoa(-5);
    EXPECT_STREQ(first, "-5");
    const char *second = Sdl_itoa(7);
    // On plain char pointers EXPECT_EQ compares addresses, not text, so this proves the buffer is
    // reused. A caller must copy the text if it needs it after the next conversion.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "7");
    // The three converters share the one buffer.
    EXPECT_EQ(Sdl_ftoa(1.5), first);
    EXPECT_EQ(Sdl_ltoa(1), first);
}

TEST(NumberText, floats_have_sixteen_significant_digits_as_g)
{
    struct Case {
        double value;
        const char *text;
    };
    // With sixteen digits, %g turns to exponent form once the exponent reaches 16 or drops below
    // -4. So 1e15 prints in full, while 1e16 and 1e-5 do not. Trailing zeros are dropped, which
    // leaves 0.1 short.
    const Case cases[] = {
        {1.0 / 3.0, "0.3333333333333333"},
        {0.1, "0.1"},
        {1e20, "1e+20"},
        {1e15, "1000000000000000"},
        {1e16, "1e+16"},
        {-2.5, "-2.5"},
        {0.0, "0"},
        {1e-5, "1e-05"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(Sdl_ftoa(c.value), c.text) << c.value;
}

TEST(NumberText, sprintf_formats_into_the_callers_buffer)
{
    char buf[64];
    // %05.1f rounds 3.14159 to 3.1 and pads it with zeros to five characters, giving 003.1.
    EXPECT_EQ(Sdl_sprintf(buf, "%s-%d-%05.1f", "ab", 42, 3.14159), buf);
    EXPECT_STREQ(buf, "ab-42-003.1");
}

TEST(Clock, reads_the_time_of_day_in_milliseconds_cut_to_32_bits)
{
    struct timeval tv;
    // The reference is read before the call under test, so the difference is expected to be zero
    // or more.
    gettimeofday(&tv, nullptr);
    uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
    int32_t expected = static_cast<int32_t>(static_cast<uint32_t>(ms));
    int32_t got = Sdl_get_time_ms();
    // Wrapping subtraction: only the difference of nearby readings means anything.
    int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(got) - static_cast<uint32_t>(expected));
    EXPECT_GE(diff, 0);
    EXPECT_LT(diff, 100);
}

TEST(Clock, two_readings_differ_by_the_time_slept)
{
    int32_t before = Sdl_get_time_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int32_t after = Sdl_get_time_ms();
    // Unsigned subtraction stays right across the sign change: from 0x7fffffff to 0x800000c7 is
    // still 200.
    int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(after) - static_cast<uint32_t>(before));
    EXPECT_GE(diff, 199); // both readings are truncated to whole milliseconds
    EXPECT_LT(diff, 700);
}

} // namespace
