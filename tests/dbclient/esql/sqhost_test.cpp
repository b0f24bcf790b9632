// Host variables: stored column forms, indicators, conversions between host variables,
// '?' markers, stored sizes, named descriptors, DBAPICODE, the stop reports.
#define QVD_SRC "tests/dbclient/esql/sqhost_test"
#include "esql/sqhost.h"

#include "base/tcb.h"
#include "esql_fixture.h"

#include <string.h>

#include <string>

namespace {

using EsqlHost = EsqlTest;

// The tests call the host-variable helpers directly and compare exact bytes, return codes and
// SQLCODE, mostly from tables of cases. var() builds the variable description, and stored() runs
// it through the column conversion into a guarded buffer. Several settings are global, such as the
// ANSI flag, the VARCHAR padding and DBAPICODE, so a test that changes one affects later calls
// until it is set back. Tests that need a session start it with begin().
sqlvar var(int type, int len, void *data, int16_t *ind = nullptr)
{
    sqlvar v;
    memset(&v, 0, sizeof v);
    v.sqltype = static_cast<int16_t>(type);
    v.sqllen = len;
    v.sqldata = static_cast<char *>(data);
    v.sqlind = ind;
    return v;
}

/* The stored form, which must take exactly size bytes: what lies behind them stays. */
std::string stored(sqlvar v, int coltype, int collen, int size, int *rc)
{
    // The 32 extra bytes are a guard behind the value. The fill byte 0x55 also shows up inside the
    // result if the conversion leaves a byte unwritten.
    std::string out(static_cast<size_t>(size) + 32, '\x55');
    *rc = _sqcvardata(nullptr, &v, out.data(), coltype, collen, 0, 0, 0);
    EXPECT_EQ(out.substr(static_cast<size_t>(size)), std::string(32, '\x55')) << "written past " << size;
    return out.substr(0, static_cast<size_t>(size));
}

TEST_F(EsqlHost, stored_column_forms)
{
    ASSERT_NE(begin(), nullptr);
    char ab[] = "ab";
    char twelve[] = "abcdefghijkl";
    int16_t null_ind = -1;
    int16_t seven = 7;
    // The smallest int is itself the NULL value, so this case needs no indicator, unlike the
    // character cases, which use null_ind.
    int i_null = INT32_MIN;
    // Four different bytes make the order visible: the stored form has the high byte first,
    // whatever the machine's own order.
    int i_val = 0x01020304;
    double d = 1.5;
    // CHAR is filled with blanks, and its NULL is a zero byte followed by blanks. VARCHAR starts
    // with a length byte. A NULL VARCHAR(20) takes 2 bytes with pad set to 1, but 1 + 20 = 21
    // bytes with pad 0.
    struct Case {
        const char *what;
        sqlvar v;
        int coltype, collen, size;
        int pad;
        std::string want;
    } cases[] = {
        {"CHAR(5) from a string", var(CCHARTYPE, 3, ab), SQLCHAR, 5, 5, 0, "ab   "},
        {"CHAR(5) NULL", var(CCHARTYPE, 3, ab, &null_ind), SQLCHAR, 5, 5, 0, std::string("\0    ", 5)},
        {"CHAR(10) cut", var(CCHARTYPE, 13, twelve), SQLCHAR, 10, 10, 0, "abcdefghij"},
        {"SMALLINT 7", var(CSHORTTYPE, 2, &seven), SQLSMINT, 2, 2, 0, std::string("\x00\x07", 2)},
        {"INTEGER", var(CINTTYPE, 4, &i_val), SQLINT, 4, 4, 0, "\x01\x02\x03\x04"},
        {"INTEGER NULL", var(CINTTYPE, 4, &i_null), SQLINT, 4, 4, 0, std::string("\x80\0\0\0", 4)},
        {"FLOAT 1.5", var(CDOUBLETYPE, 8, &d), SQLFLOAT, 8, 8, 0, std::string("\x3f\xf8\0\0\0\0\0\0", 8)},
        {"VARCHAR(20) NULL padded", var(CVCHARTYPE, 3, ab, &null_ind), SQLVCHAR, 20, 2, 1, std::string("\x01\0", 2)},
        {"VARCHAR(20) NULL", var(CVCHARTYPE, 3, ab, &null_ind), SQLVCHAR, 20, 21, 0,
         std::string("\x01", 1) + std::string(20, '\0')},
        {"VARCHAR(20)", var(CVCHARTYPE, 3, ab), SQLVCHAR, 20, 3, 0, "\x02" "ab"},
        {"LVARCHAR from a string", var(CLVCHARTYPE, 3, ab), SQLLVARCHAR, 0, 7, 0, std::string("\0\0\0\0\x02" "ab", 7)},
        {"LVARCHAR NULL", var(CLVCHARTYPE, 3, ab, &null_ind), SQLLVARCHAR, 0, 5, 0, std::string("\x01\0\0\0\0", 5)},
        {"fixed UDT", var(CFIXBINTYPE, 2, ab), SQLUDTFIXED, 2, 7, 0, std::string("\0\0\0\0\x02" "ab", 7)},
        {"VARCHAR(20) from a string", var(CCHARTYPE, 3, ab), SQLVCHAR, 20, 21, 0,
         "\x02" "ab" + std::string(18, '\0')},
    };
    // The FLOAT case compares exact bytes: 1.5 is 3f f8 and six zero bytes in IEEE form, high byte
    // first.
    tqzGEN_setFloatType(1);
    for (Case &c : cases) {
        sqli_convenv.pad_varchar = static_cast<int16_t>(c.pad);
        int rc;
        std::string got = stored(c.v, c.coltype, c.collen, c.size, &rc);
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(got, c.want) << c.what;
    }
    // The padding setting is global, so the last case must not leave it changed for other tests.
    sqli_convenv.pad_varchar = 0;
}

TEST_F(EsqlHost, a_long_text_in_an_ansi_database_is_refused)
{
    ASSERT_NE(begin(), nullptr);
    char twelve[] = "abcdefghijkl";
    // The same twelve characters are cut to ten in the test above; with this flag they are
    // refused.
    gen_setansidb(1);
    int rc;
    std::string got = stored(var(CCHARTYPE, 13, twelve), SQLCHAR, 10, 10, &rc);
    EXPECT_EQ(rc, -1279);
    EXPECT_EQ(got, std::string(10, '\x55')); // nothing stored
    /* With a statement the error is the statement's. */
    sqlvar v = var(CCHARTYPE, 13, twelve);
    char out[10];
    // Only the address matters here: a non-null statement makes the error show in SQLCODE too.
    int stmt;
    EXPECT_EQ(_sqcvardata(&stmt, &v, out, SQLCHAR, 10, 0, 0, 0), -1279);
    EXPECT_EQ(SQLCODE, -1279);
    // Set back, because the flag would make later conversions refuse long texts.
    gen_setansidb(0);
}

TEST_F(EsqlHost, an_unknown_c_type_is_415)
{
    ASSERT_NE(begin(), nullptr);
    int x = 0;
    // 126 is a C type the conversion does not accept, while the data and the column type are
    // ordinary.
    sqlvar v = var(126, 4, &x);
    char out[4];
    EXPECT_EQ(_sqcvardata(nullptr, &v, out, SQLINT, 4, 0, 0, 0), -415);
}

TEST_F(EsqlHost, indicators_of_any_type)
{
    ASSERT_NE(begin(), nullptr);
    int16_t s = -1;
    int i = 5;
    long l = -3;
    char text[8] = "-2";
    int16_t out = 0;
    struct Case {
        int type;
        void *data;
        int len;
        int16_t want;
    } cases[] = {{CSHORTTYPE, &s, 2, -1}, {CINTTYPE, &i, 4, 5}, {CLONGTYPE, &l, sizeof l, -3},
                 {CCHARTYPE, text, sizeof text, -2}};
    for (const Case &c : cases) {
        // No case expects 99, so an indicator that was not written is noticed.
        out = 99;
        EXPECT_EQ(_sqhostind(c.type, static_cast<char *>(c.data), c.len, &out), 0);
        EXPECT_EQ(out, c.want) << c.type;
    }
    out = 99;
    // The length of 0 alone says there is no indicator, as the pointer is valid; out must stay as
    // it was.
    _sqhostind(CSHORTTYPE, reinterpret_cast<char *>(&s), 0, &out); // no indicator
    EXPECT_EQ(out, 99);
    // The other direction: the indicator value is written into a host variable, here replacing the
    // 5 in i.
    EXPECT_EQ(_sqindhost(-1, CINTTYPE, reinterpret_cast<char *>(&i), 4), 0);
    EXPECT_EQ(i, -1);
    // "1234" needs four characters, so two bytes cannot hold it and the call reports an error.
    char small[2];
    EXPECT_EQ(_sqindhost(1234, CCHARTYPE, small, sizeof small), -456); // does not fit
}

TEST_F(EsqlHost, one_host_variable_into_another)
{
    ASSERT_NE(begin(), nullptr);
    int n = 42;
    char out[16];
    EXPECT_EQ(_sqvar2var(reinterpret_cast<char *>(&n), CINTTYPE, 4, out, CSTRINGTYPE, sizeof out), 0);
    EXPECT_STREQ(out, "42");
    char text[] = "17";
    long l = 0;
    EXPECT_EQ(_sqvar2var(text, CCHARTYPE, 3, reinterpret_cast<char *>(&l), CLONGTYPE, sizeof l), 0);
    EXPECT_EQ(l, 17);
    // A type outside the range is refused on either side, the source with -1 and the target with
    // 200.
    EXPECT_EQ(_sqvar2var(text, -1, 3, out, CCHARTYPE, 4), -486);
    EXPECT_EQ(_sqvar2var(text, CCHARTYPE, 3, out, 200, 4), -486);
    EXPECT_EQ(SQLCODE, -486);
    char word[] = "abc";
    // Letters cannot become a number. The test asks only for a failure, not for a particular code.
    EXPECT_NE(_sqvar2var(word, CCHARTYPE, 4, reinterpret_cast<char *>(&l), CLONGTYPE, sizeof l), 0);
}

TEST_F(EsqlHost, question_marks_outside_quotes_and_comments)
{
    // A doubled quote keeps the string open, so the marker in 'it''s ?' does not count. Braces
    // hide a marker when they stand alone but not after SET. A single "-" or "/" starts no
    // comment, and a "--" comment ends at the newline, so markers after it count again.
    struct Case {
        const char *text;
        int count;
    } cases[] = {
        {"insert into t values (?, ?, '?') -- ?", 2},
        {"select a from t where b = ? and c = ? /* ? */", 2},
        {"select \"?\" from t where a = ?", 1},
        {"insert into t values (SET{?})", 1},
        {"select a from t { ? } where b = ?", 1},
        {"select a from t where b = ? -- comment\n and c = ?", 2},
        {"update t set a = ? where s = 'it''s ?'", 1},
        {"select a - b / c from t where d = ?-1 and e = ?/2", 2},
        {"select a from t where b = ?--?\n and c = ?", 2},
        {"select a from t where b = ?/*?*/", 1},
        {"select \xc3\xa9 from t where b = ?", 1},
        {"?", 1},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gstrqmarks(c.text), c.count) << c.text;
    // The pieces of one statement end with a null pointer, and their counts are added: 1 + 1 = 2.
    // A null list counts as 0.
    const char *pieces[] = {"select ? from t", " where a = ?", nullptr};
    EXPECT_EQ(_sqcmdqmarks(pieces), 2);
    EXPECT_EQ(_sqcmdqmarks(nullptr), 0);
}

TEST_F(EsqlHost, stored_sizes_and_length_words)
{
    struct Case {
        // size is the number of stored bytes and word the length word handed back. VARCHAR 300 is
        // limited to 255, and its length byte makes the size 256. For SQLDTIME the word is the
        // qualifier.
        int type, length, qualifier, size, word;
    } cases[] = {
        {SQLCHAR, 12, 0, 12, 12},       {SQLSMINT, 0, 0, 2, 2},      {SQLINT, 0, 0, 4, 4},
        {SQLFLOAT, 0, 0, 8, 8},         {SQLDECIMAL, 0, 0, 18, 0x20FF}, {SQLVCHAR, 300, 0, 256, 255},
        {SQLBYTES, 0, 0, 56, 56},       {SQLINT8, 0, 0, 10, 10},     {SQLLVARCHAR, 9, 0, 0, 0},
        {SQLDTIME, 0, 0x0e0a, 8, 0x0e0a},
    };
    for (const Case &c : cases) {
        // Starts at -1, which no row expects, so that the expected 0 of LVARCHAR proves a write.
        int word = -1;
        EXPECT_EQ(getfieldsize(0, 0, c.type, 77, c.length, c.qualifier, &word), c.size) << c.type;
        EXPECT_EQ(word, c.word) << c.type;
    }
    int word = 0;
    // With 1 as first argument and matching types, the fourth argument becomes the length word;
    // the rows above pass 77 there without effect. 0x0a02 means precision 10 and scale 2, and the
    // halves are dropped: 13 / 2 = 6.
    EXPECT_EQ(getfieldsize(1, SQLDECIMAL, SQLDECIMAL, 0x0a02, 0, 0, &word), 6); // (10 + 0 + 3) / 2
    EXPECT_EQ(word, 0x0a02);
}

TEST_F(EsqlHost, named_descriptors)
{
    ASSERT_NE(begin(), nullptr);
    EXPECT_EQ(_iqdlocate("d1"), nullptr);
    int a, b;
    // Added with trailing blanks but found as "d1", so the blanks do not count as part of the
    // name.
    EXPECT_EQ(_iqdadd("d1   ", 2, &a), 1);
    EXPECT_EQ(_iqdadd("d2", 2, &b), 1);
    EXPECT_EQ(_iqdlocate("d1"), &a);
    // Deleting hands back the pointer that was added. The targets are local variables here, so
    // they remain the caller's.
    EXPECT_EQ(_iqddelete("d1"), &a);
    EXPECT_EQ(_iqdlocate("d1"), nullptr);
    EXPECT_EQ(_iqdlocate("d2"), &b);
    EXPECT_EQ(_iqddelete("d2"), &b);
}

// Builds a map file of 518 bytes: six of magic and two tables of 256. Each table is indexed by the
// input byte and holds the output byte.
std::string apifile(const char *magic)
{
    std::string f(magic, 6);
    // Every byte maps to itself except 'a', so a test can tell translated bytes from copied ones.
    for (int i = 0; i < 256; i++)
        f.push_back(static_cast<char>(i == 'a' ? 'A' : i)); // database -> application
    for (int i = 0; i < 256; i++)
        f.push_back(static_cast<char>(i == 'A' ? 'a' : i)); // application -> database
    return f;
}

TEST_F(EsqlHost, dbapicode_translates_through_its_maps)
{
    ASSERT_NE(begin(), nullptr);
    write("tessaron/msg/en_US.8859-1/map.crt", apifile("crtc00"));
    setenv("DBAPICODE", "map.crt", 1);
    // The variable is read here, so it must be set before the call, and the call repeated after a
    // change.
    _sqsetdbapi();
    EXPECT_EQ(_sqdbapi, 1);
    char out[8];
    EXPECT_EQ(CPDBTOVAR("aba", out, 3), 0);
    // Both letters a are mapped and b passes through. The reverse map turns "ABA" into "aBa",
    // which shows that each direction uses its own table.
    EXPECT_STREQ(out, "AbA");
    EXPECT_EQ(CPVARTODB("ABA", out, 3), 0);
    EXPECT_STREQ(out, "aBa");
    unsetenv("DBAPICODE");
    _sqsetdbapi();
    EXPECT_EQ(_sqdbapi, 0);
    // Without a map the text is still copied and ended with a NUL, only unchanged.
    EXPECT_EQ(CPDBTOVAR("aba", out, 3), 0);
    EXPECT_STREQ(out, "aba");
}

TEST_F(EsqlHost, dbapicode_files_that_cannot_be_had)
{
    struct Case {
        const char *name;
        std::string bytes;
        // Empty bytes mean that no file is written. The first file has the full size but another
        // magic, the second the right magic but only 8 bytes; both give the same error, unlike the
        // missing file.
        int err;
    } cases[] = {
        {"bad.crt", apifile("crtc01"), -33502},
        {"short.crt", "crtc00ab", -33502},
        {"missing.crt", "", -461},
    };
    ASSERT_NE(begin(), nullptr);
    for (const Case &c : cases) {
        if (!c.bytes.empty())
            write(std::string("tessaron/msg/en_US.8859-1/") + c.name, c.bytes);
        setenv("DBAPICODE", c.name, 1);
        char out[4];
        // _sqsetdbapi is not called here: the translation itself returns -1 and leaves the reason
        // in SQLCODE.
        EXPECT_EQ(_sqDBtoVAR("a", out, 1), -1) << c.name;
        EXPECT_EQ(SQLCODE, c.err) << c.name;
    }
}

TEST_F(EsqlHost, the_scratch_buffer_grows_in_steps_of_512)
{
    Sqlitcb *t = begin();
    ASSERT_EQ(_sqapimem(10), 0);
    EXPECT_EQ(t->apibuf_size, 512);
    // The 512 bytes from the first request are enough for 511, so the buffer stays as it is. 1500
    // is rounded up to 3 * 512 = 1536.
    ASSERT_EQ(_sqapimem(511), 0);
    EXPECT_EQ(t->apibuf_size, 512);
    ASSERT_EQ(_sqapimem(1500), 0);
    EXPECT_EQ(t->apibuf_size, 1536);
}

TEST_F(EsqlHost, stop_reports_print_sqlca)
{
    ASSERT_NE(begin(), nullptr);
    _iqset2err(-201, 5, "near x");
    // The report numbers the array from 1, so index 2 is printed as (3). The 5 passed above
    // appears as (2).
    sqlca.sqlerrd[2] = 3;
    sqlca.sqlwarn.sqlwarn0 = 'W';
    testing::internal::CaptureStderr();
    // The report returns to the caller, so the captured text can be read and compared.
    sqli_stop_whenever();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "\nProgram stopped by WHENEVER STOP\n"
                   "sqlca:\n sqlcode:-201\n sqlerrm: 'near x'\n sqlerrp: ''\n sqlerrd:\n"
                   " sqlerrd(1)=0\n        (2)=5\n        (3)=3\n        (4)=0\n        (5)=0\n"
                   "        (6)=0\n sqlwarn.sqlwarn0:W\n        .sqlwarn1: \n        .sqlwarn2: \n"
                   "        .sqlwarn3: \n        .sqlwarn4: \n        .sqlwarn5: \n        .sqlwarn6: \n"
                   "        .sqlwarn7: \n\n");
    testing::internal::CaptureStderr();
    sqli_stop_fatal("lost", 32);
    out = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a beginning only; the sqlca part that follows has been
    // compared in full above.
    EXPECT_EQ(out.rfind("\nlost\noserrno: 32\nsqlca:\n", 0), 0u) << out;
}

} // namespace
