// Type codes: the maps between SQL and host codes, names, the name reader, sizes,
// alignment, display widths and the NULL form of every host type written and tested.
#define QVD_SRC "tests/dbclient/types/rtypes_test"
#include "types/rtypes.h"

#include "dbbase_fixture.h"
#include "esql/esql.h"

#include <string.h>

#include <vector>

namespace {

using Rtypes = DbBaseTest;

TEST_F(Rtypes, code_maps)
{
    // Each row gives a code, then what rtosqltype and rtoctype answer for it; -1 stands for no
    // counterpart. The maps lose detail: 6 goes to host code 103, and 103 comes back as 2.
    struct Case {
        int code, sql, c;
    };
    const Case cases[] = {
        {-5, -1, -5},  {0, 0, 100},   {2, 2, 103},     {6, 6, 103},   {9, 9, -1},    {11, 11, 113},
        {24, 24, -1},  {42, 42, 117}, {48, 48, -1},    {52, 52, 125}, {53, 53, 125}, {100, 0, 100},
        {102, 2, 103}, {103, 2, 103}, {106, -1, 106},  {113, 11, 113}, {116, 11, 116}, {124, 43, 124},
        {125, 52, 125}, {126, -1, 126}, {54, -1, 54},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rtosqltype(c.code), c.sql) << c.code;
        EXPECT_EQ(rtoctype(c.code), c.c) << c.code;
    }
    // The table and the function part ways here: entry 2 holds 1, while rtosqltype(102) answers 2
    // in the rows above, so the function is no plain lookup.
    EXPECT_EQ(sqlstype[102 - 100], 1);
    const int16_t stype[] = {0, 1, 1, 2, 4, 3, -1, 5, 0, 0, 7, 8, 10, 11, 13, 14, 11, 17, 23, 43, 41, 40, 45, 22, 43, 52};
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(sqlstype[i], stype[i]) << i + 100;
    for (int c = 24; c <= 39; ++c)
        EXPECT_EQ(sqlctype[c], -1) << c;
}

TEST_F(Rtypes, names_and_the_name_reader)
{
    // A code without a name gets an empty string, not a null pointer, and the 0x100 flag is
    // dropped: 0x100 | 13 is still varchar.
    EXPECT_STREQ(rtypname(0), "char");
    EXPECT_STREQ(rtypname(0x100 | 13), "varchar");
    EXPECT_STREQ(rtypname(47), "import/export binary");
    EXPECT_STREQ(rtypname(48), "");
    EXPECT_STREQ(rtypname(9), "");
    EXPECT_STREQ(rtypname(53), "bigserial");
    EXPECT_STREQ(rtypname(0xff), "");
    EXPECT_STREQ(tqz_typename(3, 12345), "float");
    struct Case {
        const char *text;
        int code;
    };
    // Names match whole and in either case: a trailing blank or an extra digit, as in INT88,
    // refuses them. The reader knows null as 9 although rtypname(9) is empty, so the two are not
    // exact inverses.
    const Case cases[] = {{"smallint", 1}, {"BIGINT", 52}, {"Character", 0}, {"int", 2},   {"INTEGER", 2},
                          {"serial8", 18}, {"SERIAL", 6},  {"null", 9},      {"text", 12}, {"varchar", 13},
                          {"int ", -1},    {"", -1},       {"numeric", -1},  {"INT88", -1}};
    for (const Case &c : cases) {
        std::string buf = c.text;
        EXPECT_EQ(rstr2type(buf.data()), c.code) << c.text;
        // The caller's text stays as it was.
        EXPECT_EQ(buf, c.text);
    }
    EXPECT_EQ(rstr2type(nullptr), -1);
}

TEST_F(Rtypes, sizes_and_alignment)
{
    struct Case {
        int code, length, size;
    };
    // Character sizes such as that of code 0 add one byte for the terminator. Codes 13 and 16 take
    // the maximum from the low byte of the length: 0x1234 gives 0x34 + 1, and 300 is 0x12c, so
    // 0x2c + 1 = 45. Numeric types ignore the length.
    const Case cases[] = {
        {0, 10, 11},     {15, 10, 11},   {100, 10, 11},   {109, 10, 11},   {116, 10, 11},  {13, 0x1234, 0x35},
        {16, 300, 45},   {114, 20, 21},  {40, 7, 7},      {41, 7, 7},      {43, 9, 9},     {108, 12, 12},
        {119, 5, 5},     {120, 3, 3},    {121, 3, 3},     {124, 3, 3},     {1, 99, 2},     {2, 99, 4},
        {3, 0, 8},       {5, 0, 22},     {8, 0, 22},      {10, 0, 24},     {14, 0, 24},    {17, 0, 12},
        {45, 0, 1},      {52, 0, 8},     {9, 0, 0},       {24, 5, 0},      {106, 5, 0},    {126, 5, 0},
        {11, 0, static_cast<int>(sizeof(loc_t))},         {19, 0, static_cast<int>(sizeof(coll_t))},
        {103, 0, static_cast<int>(sizeof(long))},         {102, 0, 4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rtypmsize(c.code, c.length), c.size) << c.code;
    // Taken from the compiler, as pointer alignment varies by platform; with 8, offset 5 becomes
    // 12 / 8 * 8 = 8.
    const int ptr = static_cast<int>(alignof(void *));
    struct Align {
        int offset, code, result;
    };
    // Offsets round up to the type's boundary, 5 to 6 for two bytes and 9 to 16 for eight;
    // character and unknown codes leave them alone, while 40 and 121 answer 0.
    const Align aligns[] = {
        {5, 1, 6},   {5, 101, 6}, {5, 107, 6},   {5, 2, 8},      {5, 110, 8},  {5, 117, 8},
        {5, 3, 8},   {9, 52, 16}, {9, 125, 16},  {9, 105, 16},   {7, 40, 0},   {7, 121, 0},
        {7, 0, 7},   {7, 13, 7},  {7, 45, 7},    {7, 122, 7},    {8, 2, 8},    {7, 999, 7},
        {5, 113, (5 + ptr - 1) / ptr * ptr},     {5, 19, (5 + ptr - 1) / ptr * ptr},
    };
    for (const Align &a : aligns)
        EXPECT_EQ(rtypalign(a.offset, a.code), a.result) << a.code;
}

TEST_F(Rtypes, display_widths)
{
    setenv("TESSARONDIR", TESSARON_TREE, 1);
    struct Case {
        int code, length, width;
    };
    // For code 13 the lengths 300 and 0x120 both give 255, not their low byte as in rtypmsize.
    // Decimals hold precision in the high byte and scale in the low one: 0x0a02 needs 10 digits,
    // sign and point, 0x0505 one more for a leading zero. A datetime of 14 digits takes five
    // separators, 19 characters.
    const Case cases[] = {
        {0, 17, 17},           {13, 300, 255},      {13, 0x120, 255},      {16, 40, 40}, {1, 0, 6},
        {2, 0, 11},            {6, 0, 11},          {3, 0, 14},            {17, 0, 20},  {52, 0, 20},
        {45, 0, 1},            {5, 0x08ff, 8 + 1 + 6}, {5, 0x0505, 5 + 1 + 2}, {5, 0x0a02, 10 + 1 + 1},
        {8, 0x0802, 1 + 0 + 8 + 1 + 1}, {8, 0x0404, 1 + 4 + 1 + 1 + 1},
        {7, 0, 10},            {10, 0x0e0a, 14 + 5}, {10, 0x0c0f, 12 + 6}, {14, 0x0f4a, 15 + 3 + 1},
        {9, 0, 0},             {44, 0, 0},          {0x100 | 2, 0, 11},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rtypwidth(c.code, c.length), c.width) << c.code << " " << c.length;
    // Set only after the table: it turns the 19 of this same qualifier into 80, however short the
    // format is.
    setenv("GL_DATETIME", "%H", 1);
    EXPECT_EQ(rtypwidth(10, 0x0e0a), 80);
}

TEST_F(Rtypes, date_width_follows_dbdate)
{
    setenv("TESSARONDIR", TESSARON_TREE, 1);
    setenv("DBDATE", "DMY2-", 1);
    EXPECT_EQ(rtypwidth(7, 0), 8);
}

// Every host type: the NULL form rsetnull writes, byte for byte, and risnull's answer on
// it and on a value next to it.
TEST_F(Rtypes, null_forms_written_and_recognised)
{
    struct Case {
        int code;
        std::vector<unsigned char> before, after; /* after: the bytes once rsetnull ran */
        bool is_null;
    };
    // Low byte first, so the expected bytes assume a little-endian host, as does i32min below.
    auto le16 = [](int16_t v) { return std::vector<unsigned char>{uint8_t(v), uint8_t(v >> 8)}; };
    std::vector<unsigned char> i32min = {0, 0, 0, 0x80};
    const std::vector<Case> cases = {
        {101, {1, 2}, le16(INT16_MIN), true},
        {102, {1, 2, 3, 4}, i32min, true},
        {110, {1, 2, 3, 4}, i32min, true},
        {104, {1, 2, 3, 4}, {0xff, 0xff, 0xff, 0xff}, true},
        {105, std::vector<unsigned char>(8, 1), std::vector<unsigned char>(8, 0xff), true},
        {122, {1, 7}, {0xff, 7}, true},
        {100, {'a', 'b'}, {0, 'b'}, true},
        {114, {'a', 'b'}, {0, 'b'}, true},
        {119, {'a', 'b'}, {0, 'b'}, true},
        {0, {'a', 'b'}, {0, 'b'}, true},   /* an SQL code: its host type */
        {106, {1, 2}, {1, 2}, false},     /* never NULL */
        {120, {1, 2}, {1, 2}, false},
        {9, {1, 2}, {1, 2}, false},       /* no host type */
        {126, {1, 2}, {1, 2}, false},
    };
    // The order matters: the starting bytes must read as a value first, so that the later answer
    // comes from rsetnull. It returns 0 even for codes it leaves alone, so only the bytes tell the
    // two apart.
    for (const Case &c : cases) {
        std::vector<unsigned char> buf = c.before;
        EXPECT_EQ(risnull(c.code, reinterpret_cast<char *>(buf.data())), 0) << c.code;
        EXPECT_EQ(rsetnull(c.code, reinterpret_cast<char *>(buf.data())), 0);
        EXPECT_EQ(buf, c.after) << c.code;
        EXPECT_EQ(risnull(c.code, reinterpret_cast<char *>(buf.data())), c.is_null ? 1 : 0) << c.code;
    }
    // A single blank is a value, the empty string NULL.
    EXPECT_EQ(risnull(100, " "), 0);
    EXPECT_EQ(risnull(100, ""), 1);
}

TEST_F(Rtypes, null_forms_of_the_records)
{
    // The NULL of a long is the 32-bit minimum even where long has 64 bits, not LONG_MIN.
    long l = 5;
    rsetnull(CLONGTYPE, reinterpret_cast<char *>(&l));
    EXPECT_EQ(l, static_cast<long>(INT32_MIN));
    EXPECT_EQ(risnull(CLONGTYPE, reinterpret_cast<char *>(&l)), 1);
    int64_t big = 7;
    rsetnull(52, reinterpret_cast<char *>(&big));
    EXPECT_EQ(big, INT64_MIN);
    EXPECT_EQ(risnull(125, reinterpret_cast<char *>(&big)), 1);

    // Exponent 3, positive, two base-100 digits 12 34: the value 123400. As NULL it keeps no
    // digits and has sign -1.
    dec_t d = {3, 1, 2, {12, 34}};
    EXPECT_EQ(risnull(5, reinterpret_cast<char *>(&d)), 0);
    rsetnull(CDECIMALTYPE, reinterpret_cast<char *>(&d));
    EXPECT_EQ(d.exponent, 0);
    EXPECT_EQ(d.sign, -1);
    EXPECT_EQ(d.ndigits, 0);
    EXPECT_EQ(risnull(8, reinterpret_cast<char *>(&d)), 1);

    dtime_t dt = {0x0e0a, {7, 1, 7, {20, 26}}};
    rsetnull(CDTIMETYPE, reinterpret_cast<char *>(&dt));
    EXPECT_EQ(dt.qualifier, 0x0e0a); /* the qualifier stays */
    EXPECT_EQ(dt.value.sign, -1);
    EXPECT_EQ(risnull(14, reinterpret_cast<char *>(&dt)), 1);

    // Unlike the decimal, the NULL form here has sign 0 and both halves zero.
    tqz_int8_t i8 = {5, 6, 1};
    rsetnull(17, reinterpret_cast<char *>(&i8));
    EXPECT_EQ(i8.low, 0u);
    EXPECT_EQ(i8.high, 0u);
    EXPECT_EQ(i8.sign, 0);
    EXPECT_EQ(risnull(CINT8TYPE, reinterpret_cast<char *>(&i8)), 1);

    loc_t loc{};
    EXPECT_EQ(risnull(12, reinterpret_cast<char *>(&loc)), 0);
    rsetnull(CLOCATORTYPE, reinterpret_cast<char *>(&loc));
    EXPECT_EQ(loc.loc_indicator, -1);
    EXPECT_EQ(risnull(11, reinterpret_cast<char *>(&loc)), 1);

    coll_t coll{};
    // A bit already set shows that the NULL mark is added to the flags and the rest survives.
    coll.cl_flags = 0x10;
    rsetnull(CROWTYPE, reinterpret_cast<char *>(&coll));
    EXPECT_EQ(coll.cl_flags, 0x10 | COLL_ISNULL);
    EXPECT_EQ(risnull(19, reinterpret_cast<char *>(&coll)), 1);

    tqz_var_t var{};
    var.flags = TQZ_VAR_ALLOC;
    rsetnull(CLVCHARPTRTYPE, reinterpret_cast<char *>(&var));
    EXPECT_EQ(var.flags, TQZ_VAR_ALLOC | TQZ_VAR_ISNULL);
    EXPECT_EQ(risnull(121, reinterpret_cast<char *>(&var)), 1);
    // A null pointer is accepted and reported as success.
    EXPECT_EQ(rsetnull(2, nullptr), 0);
}

} // namespace
