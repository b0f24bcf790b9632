// Load and store forms against Python's struct (golden file written at build time),
// and the CHAR, VARCHAR, NULL and blob-descriptor forms.
#define QVD_SRC "tests/dbclient/base/ldst_test"
#include "base/ldst.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string hex(const void *p, int n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // Reading through unsigned char keeps both digit indexes within 0 to 15, also for bytes above
    // 0x7f.
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (int i = 0; i < n; ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

TEST(Ldst, integers_and_floats_match_python_struct)
{
    std::ifstream in(GOLDEN_DIR "/ldst_golden.txt");
    ASSERT_TRUE(in.good());
    std::string kind, value, bytes;
    int rows = 0;
    // Each row holds a kind, a value and the expected bytes in hex: "i" is a 4-byte integer, "h" a
    // 2-byte one, "f" a 4-byte float, and anything else is taken as an 8-byte double.
    while (in >> kind >> value >> bytes) {
        SCOPED_TRACE(kind + " " + value);
        unsigned char buf[8];
        if (kind == "i") {
            int32_t v = static_cast<int32_t>(std::stoll(value));
            stlong(v, buf);
            EXPECT_EQ(hex(buf, 4), bytes);
            EXPECT_EQ(ldlong(buf), v);
        } else if (kind == "h") {
            stshort(std::stoi(value), buf);
            EXPECT_EQ(hex(buf, 2), bytes);
        } else if (kind == "f") {
            double v = strtod(value.c_str(), nullptr);
            stfloat(v, buf);
            EXPECT_EQ(hex(buf, 4), bytes);
            // Four bytes cannot hold every double, so the value read back is compared with v
            // narrowed to float.
            EXPECT_EQ(ldfloat(buf), static_cast<float>(v));
            network_stfloat(v, buf, 1);
            EXPECT_EQ(hex(buf, 4), bytes);
        } else {
            double v = strtod(value.c_str(), nullptr);
            stdbl(v, buf);
            EXPECT_EQ(hex(buf, 8), bytes);
            EXPECT_EQ(lddbl(buf), v);
            EXPECT_EQ(network_lddbl(buf, 0), v);
        }
        ++rows;
    }
    // An empty or cut golden file would otherwise pass, since the loop would check few rows or
    // none.
    EXPECT_GT(rows, 100);
}

TEST(Ldst, worked_examples)
{
    unsigned char b[8];
    // The high byte comes first: -2 is 0xfffffffe in two's complement, and 258 further down is 1 *
    // 256 + 2, stored as 01 02.
    stlong(-2, b);
    EXPECT_EQ(hex(b, 4), "fffffffe");
    const unsigned char min[4] = {0x80, 0, 0, 0};
    EXPECT_EQ(ldlong(min), INT32_MIN);
    stshort(258, b);
    EXPECT_EQ(hex(b, 2), "0102");
}

TEST(Ldst, null_forms)
{
    unsigned char b[8];
    int16_t ind = 0;
    // With the null flag set, the 3.0 is ignored and every byte becomes 0xff. The loader
    // recognises that pattern and reports it through ind, which it also resets to 0 for a real
    // value.
    stfltnull(3.0, b, 1);
    EXPECT_EQ(hex(b, 4), "ffffffff");
    ldfltnull(b, &ind);
    EXPECT_EQ(ind, 1);
    stfltnull(3.0, b, 0);
    EXPECT_EQ(ldfltnull(b, &ind), 3.0f);
    EXPECT_EQ(ind, 0);
    stdblnull(0.0, b, 1);
    EXPECT_TRUE(isnan(lddblnull(b, &ind)));
    EXPECT_EQ(ind, 1);
    network_stdblnull(2.5, b, 0, 1);
    EXPECT_EQ(network_lddblnull(b, &ind, 1), 2.5);
    EXPECT_EQ(ind, 0);
}

TEST(Ldst, char_and_varchar)
{
    char field[5];
    stchar("ab", field, 5);
    EXPECT_EQ(std::string(field, 5), "ab   ");
    // A null source is stored as all blanks, so a CHAR field cannot tell it from an empty string.
    stchar(nullptr, field, 5);
    EXPECT_EQ(std::string(field, 5), "     ");
    char dst[6];
    stchar("xy", field, 5);
    // ldchar drops the padding, ends dst with a NUL and returns the field it read from. dst needs
    // one byte more than the field, here 6 for 5.
    EXPECT_EQ(ldchar(field, 5, dst), field);
    EXPECT_STREQ(dst, "xy");
    unsigned char v[8];
    // The stored form is a length byte followed by the text padded to the full width, so a width
    // of 5 takes 6 bytes.
    EXPECT_EQ(stvarchar("abc", v, 5), 3);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(v + 1), 5), "abc  ");
    EXPECT_EQ(stvarchar(nullptr, v, 5), 0);
    // Null is marked by length 1 with a single zero byte, although the call returns 0.
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 0);
    const unsigned char long_len[] = {9, 'a', 'b', 'c', 'd'};
    char out[8];
    // The length byte claims 9, but the declared width of 3 limits the copy: "d" stays behind and
    // out is not overrun.
    ldvarchar(long_len, 3, out);
    EXPECT_STREQ(out, "abc");
}

TEST(Ldst, blob_descriptor_round_trip_and_layout)
{
    Tblob t{1, -2, 3, 4, 5, 6, 7, 8, -9, 10, 11, 12, 1, 13, 14, 15, -16};
    unsigned char b[TBLOB_SIZE];
    // The 0xAA fill makes a byte that tblobstore leaves out show up in the checks. The negative
    // fields test the sign: -2 is stored as fffe in two bytes and -16 as fffffff0 in four.
    memset(b, 0xAA, sizeof b);
    tblobstore(&t, b);
    EXPECT_EQ(hex(b + 38, 2), "0001");
    EXPECT_EQ(hex(b + 0, 4), "0001fffe");
    EXPECT_EQ(hex(b + 52, 4), "fffffff0");
    Tblob back{};
    EXPECT_EQ(tblobload(&back, b), &back);
    EXPECT_EQ(memcmp(&t, &back, sizeof t), 0);
}

} // namespace
