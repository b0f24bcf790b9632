/* Named SQL descriptors: ALLOCATE, GET and SET of each item, the COUNT, DEALLOCATE,
 * and the errors of each. */
#include "dbclient/esql/esql_fixture.h"
#include "esql/sqnd.h"

#include <string>

#include "types/sqltypes.h"

namespace {

// A test can be skipped by the base fixture, so the global state the descriptor calls rely on is
// created only after the base SetUp has run and left the test active.
struct SqNd : EsqlTest {
    void SetUp() override
    {
        EsqlTest::SetUp();
        // A skip raised inside the base SetUp ends only that function, so it has to be tested for
        // here before going on.
        if (IsSkipped())
            return;
        ASSERT_NE(CheckGlobInit(), nullptr);
    }
};

// The value-initialised struct leaves the fields not named here at zero. Only the address of the
// host variable is stored, so the variable must outlive the call, and a list that is sent twice
// picks up whatever the variable holds at that moment.
SqliDescItem item(int code, int ctype, void *host, int len = 0)
{
    SqliDescItem it{};
    it.item = int16_t(code);
    it.ctype = int16_t(ctype);
    it.host = host;
    it.len = len;
    return it;
}

/* A SET of one int item. */
int set_int(const char *d, int index, int code, int value, int map = 0)
{
    // The item needs an address to point at; this local lives until the call has returned.
    int v = value;
    // The call is given no item count, so the zeroed second entry is what closes the list.
    SqliDescItem items[2] = {item(code, CINTTYPE, &v, 4), {}};
    return sqli_desc_set(1, d, index, items, map);
}

// The status is the return value and the item's value arrives through out, so a test checks both.
// A map of 1 makes SQ_DI_TYPE come back as its X/Open number: an entry holding SQLSMINT then reads
// as 5.
int get_int(const char *d, int index, int code, int *out, int map = 0)
{
    SqliDescItem items[2] = {item(code, CINTTYPE, out, 4), {}};
    return sqli_desc_get(1, d, index, items, map);
}

TEST_F(SqNd, allocate_sets_every_entry_unset_and_the_name_is_kept_whole_in_the_table)
{
    const char *name = "a_twenty_char_name_x"; /* 20 characters */
    ASSERT_EQ(sqli_desc_alloc(name, 3), 0);
    SqliDescriptor *d = sqli_desc_find(name);
    ASSERT_NE(d, nullptr);
    // Of the 20 characters desc_name shows the first 18 and a '+', so it cannot serve as the
    // lookup key.
    EXPECT_STREQ(d->da.desc_name, "a_twenty_char_name+");
    EXPECT_EQ(d->nalloc, 3);
    EXPECT_EQ(d->da.sqld, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d->da.sqlvar[i].sqltype, -1);
        EXPECT_EQ(d->da.sqlvar[i].sqlitype, -1);
        // Each sqlind points into the descriptor's own inds array, so the -1 checked next is what
        // a reader of the sqlvar finds through the pointer.
        ASSERT_EQ(d->da.sqlvar[i].sqlind, &d->inds[i]);
        EXPECT_EQ(d->inds[i], -1);
    }
    // The first 18 characters alone are another name, because the lookup compares the whole of it.
    EXPECT_EQ(sqli_desc_find("a_twenty_char_name"), nullptr);
    EXPECT_EQ(sqli_desc_find("a_twenty_char_name_x   "), d) << "trailing blanks do not count";
    EXPECT_EQ(sqli_desc_dealloc(name), 0);
    EXPECT_EQ(sqli_desc_find(name), nullptr);
}

TEST_F(SqNd, allocate_and_deallocate_errors)
{
    std::string longname(SQ_DESC_NAMEMAX + 1, 'n');
    // The order of the cases matters, as they share one table. The refused counts 0 and -2 must
    // leave no "d1" behind, since {"d1", 2} then has to succeed; the two cases after it are
    // duplicates, the last one because trailing blanks are ignored.
    struct Case {
        const char *name;
        int count;
        int want;
    } cases[] = {
        {"d1", 0, -470}, {"d1", -2, -470}, {"", 1, -471}, {"   ", 1, -471}, {nullptr, 1, -471},
        {longname.c_str(), 1, -483}, {"d1", 2, 0}, {"d1", 2, -480}, {"d1  ", 2, -480},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sqli_desc_alloc(c.name, c.count), c.want) << (c.name ? c.name : "(null)") << " " << c.count;
    EXPECT_EQ(sqli_desc_dealloc(""), -471);
    EXPECT_EQ(sqli_desc_dealloc("nosuch"), -469);
    EXPECT_EQ(sqli_desc_dealloc("d1"), 0);
    // The first deallocation took the name out of the table, so the second finds as little as it
    // does for "nosuch".
    EXPECT_EQ(sqli_desc_dealloc("d1"), -469);
}

TEST_F(SqNd, set_and_get_of_each_item)
{
    ASSERT_EQ(sqli_desc_alloc("d", 2), 0);
    int t = SQLCHAR, len = 10, ind = 0, xid = 77, srct = 5, srcid = 99, ilen = 2, itype = SQLSMINT;
    char data[] = "hello";
    char nm[] = "colname", tn[] = "mytype", own[] = "owner";
    // Twelve items go in with one SET. The strings are passed with length 0 and so are measured by
    // their terminator: "mytype" later gives a type name length of 6 and "owner" an owner length
    // of 5.
    SqliDescItem items[] = {
        item(SQ_DI_TYPE, CINTTYPE, &t, 4),       item(SQ_DI_LENGTH, CINTTYPE, &len, 4),
        item(SQ_DI_DATA, CCHARTYPE, data, 0),     item(SQ_DI_INDICATOR, CINTTYPE, &ind, 4),
        item(SQ_DI_NAME, CCHARTYPE, nm, 0),       item(SQ_DI_XID, CINTTYPE, &xid, 4),
        item(SQ_DI_TYPENAME, CCHARTYPE, tn, 0),   item(SQ_DI_OWNER, CCHARTYPE, own, 0),
        item(SQ_DI_SOURCETYPE, CINTTYPE, &srct, 4), item(SQ_DI_SOURCEID, CINTTYPE, &srcid, 4),
        item(SQ_DI_ITYPE, CINTTYPE, &itype, 4),   item(SQ_DI_ILEN, CINTTYPE, &ilen, 4),
        {},
    };
    ASSERT_EQ(sqli_desc_set(1, "d", 1, items, 0), 0);

    // Several of these were not set above: precision and scale read as 0, nullable as 1, and the
    // two name lengths are derived from the strings.
    struct Want {
        int code;
        int value;
    } ints[] = {
        {SQ_DI_TYPE, SQLCHAR}, {SQ_DI_LENGTH, 10}, {SQ_DI_PRECISION, 0}, {SQ_DI_SCALE, 0},
        {SQ_DI_NULLABLE, 1},   {SQ_DI_INDICATOR, 0}, {SQ_DI_XID, 77},     {SQ_DI_TYPENAMELEN, 6},
        {SQ_DI_OWNERLEN, 5},   {SQ_DI_SOURCETYPE, 5}, {SQ_DI_SOURCEID, 99}, {SQ_DI_ITYPE, SQLSMINT},
        {SQ_DI_ILEN, 2},
    };
    for (const Want &w : ints) {
        // No expected value equals -12345, so a GET that returns 0 without writing its host
        // variable still fails the comparison.
        int got = -12345;
        EXPECT_EQ(get_int("d", 1, w.code, &got), 0) << w.code;
        EXPECT_EQ(got, w.value) << w.code;
    }
    // Only the data is padded: 5 letters, 26 blanks and the terminator fill the 32 bytes. The
    // names must compare equal without blanks.
    char out[32], name_out[32], tn_out[32], own_out[32];
    SqliDescItem gets[] = {item(SQ_DI_DATA, CCHARTYPE, out, sizeof out), item(SQ_DI_NAME, CCHARTYPE, name_out, sizeof name_out),
                           item(SQ_DI_TYPENAME, CCHARTYPE, tn_out, sizeof tn_out),
                           item(SQ_DI_OWNER, CCHARTYPE, own_out, sizeof own_out), {}};
    ASSERT_EQ(sqli_desc_get(1, "d", 1, gets, 0), 0);
    EXPECT_EQ(std::string(out), "hello" + std::string(sizeof out - 6, ' ')) << "a char host variable is blank-padded";
    EXPECT_STREQ(name_out, "colname");
    EXPECT_STREQ(tn_out, "mytype");
    EXPECT_STREQ(own_out, "owner");

    /* A string item longer than the host variable is cut: -477. */
    char small[4];
    SqliDescItem cut[] = {item(SQ_DI_NAME, CCHARTYPE, small, sizeof small), {}};
    // The status is an error, yet the part that fits is delivered: three letters and a terminator
    // in 4 bytes.
    EXPECT_EQ(sqli_desc_get(1, "d", 1, cut, 0), -477);
    EXPECT_STREQ(small, "col");
    EXPECT_EQ(sqli_desc_dealloc("d"), 0);
}

TEST_F(SqNd, integer_data_and_the_nullable_and_decimal_items)
{
    ASSERT_EQ(sqli_desc_alloc("d", 2), 0);
    int v = 4242;
    int t = SQLINT, nullable = 0;
    SqliDescItem items[] = {item(SQ_DI_TYPE, CINTTYPE, &t, 4), item(SQ_DI_NULLABLE, CINTTYPE, &nullable, 4),
                            item(SQ_DI_DATA, CINTTYPE, &v, 4), {}};
    ASSERT_EQ(sqli_desc_set(1, "d", 2, items, 0), 0);
    int got = 0;
    SqliDescItem g[] = {item(SQ_DI_DATA, CINTTYPE, &got, 4), {}};
    ASSERT_EQ(sqli_desc_get(1, "d", 2, g, 0), 0) << "no -475: SET without an indicator item sets it to 0";
    EXPECT_EQ(got, 4242);
    int n = -1;
    EXPECT_EQ(get_int("d", 2, SQ_DI_NULLABLE, &n), 0);
    EXPECT_EQ(n, 0);

    int dt = SQLDECIMAL, p = 10, s = 12;
    // The items point at p and s, so changing s and sending the same list again tries another
    // scale. Scale 12 with precision 10 is refused, and 4 is accepted.
    SqliDescItem bad[] = {item(SQ_DI_TYPE, CINTTYPE, &dt, 4), item(SQ_DI_PRECISION, CINTTYPE, &p, 4),
                          item(SQ_DI_SCALE, CINTTYPE, &s, 4), {}};
    EXPECT_EQ(sqli_desc_set(1, "d", 1, bad, 0), -366);
    // A scale of 255 passes although it is greater than the precision, unlike 12 just before.
    s = 255;
    EXPECT_EQ(sqli_desc_set(1, "d", 1, bad, 0), 0);
    s = 4;
    ASSERT_EQ(sqli_desc_set(1, "d", 1, bad, 0), 0);
    // The values read back are those of the last SET, which shows that 4 has replaced 255.
    EXPECT_EQ(get_int("d", 1, SQ_DI_PRECISION, &n), 0);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(get_int("d", 1, SQ_DI_SCALE, &n), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(sqli_desc_dealloc("d"), 0);
}

TEST_F(SqNd, set_rules_of_the_part)
{
    ASSERT_EQ(sqli_desc_alloc("d", 2), 0);
    char data[] = "x";
    SqliDescItem only_data[] = {item(SQ_DI_DATA, CCHARTYPE, data, 0), {}};
    EXPECT_EQ(sqli_desc_set(1, "d", 1, only_data, 0), -478) << "an entry without a type";

    EXPECT_EQ(set_int("d", 1, SQ_DI_TYPE, SQLVCHAR), -476) << "VARCHAR without a length";
    int t = SQLVCHAR, len = 256;
    SqliDescItem vc[] = {item(SQ_DI_TYPE, CINTTYPE, &t, 4), item(SQ_DI_LENGTH, CINTTYPE, &len, 4), {}};
    // Length 256 is accepted for a VARCHAR but stored as 255, while 300 is an error below.
    ASSERT_EQ(sqli_desc_set(1, "d", 1, vc, 0), 0);
    int n = 0;
    EXPECT_EQ(get_int("d", 1, SQ_DI_LENGTH, &n), 0);
    EXPECT_EQ(n, 255);
    len = 300;
    EXPECT_EQ(sqli_desc_set(1, "d", 1, vc, 0), -650);

    // With map 1 the type number is translated in both directions: 5 goes in, the entry holds
    // SQLSMINT, and a GET with map 1 returns 5 again. The number 2 is not accepted in this mode.
    EXPECT_EQ(set_int("d", 2, SQ_DI_TYPE, 5, 1), 0);
    EXPECT_EQ(get_int("d", 2, SQ_DI_TYPE, &n), 0);
    EXPECT_EQ(n, SQLSMINT) << "X/Open 5 is SMALLINT";
    EXPECT_EQ(get_int("d", 2, SQ_DI_TYPE, &n, 1), 0);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(set_int("d", 2, SQ_DI_TYPE, 2, 1), -473);
    EXPECT_EQ(set_int("d", 2, 99, 1), -474);
    // Entry numbers start at 1, so with two entries allocated both 3 and 0 are out of range.
    EXPECT_EQ(set_int("d", 3, SQ_DI_TYPE, SQLINT), -472);
    EXPECT_EQ(set_int("d", 0, SQ_DI_TYPE, SQLINT), -472);
    EXPECT_EQ(set_int("nosuch", 1, SQ_DI_TYPE, SQLINT), -469);
    EXPECT_EQ(sqli_desc_dealloc("d"), 0);
}

TEST_F(SqNd, data_of_a_null_entry_without_the_indicator_gives_475)
{
    ASSERT_EQ(sqli_desc_alloc("d", 1), 0);
    // The indicator of -1 makes the entry null even though a data value of 5 is supplied in the
    // same SET.
    int t = SQLINT, ind = -1, v = 5;
    SqliDescItem items[] = {item(SQ_DI_TYPE, CINTTYPE, &t, 4), item(SQ_DI_DATA, CINTTYPE, &v, 4),
                            item(SQ_DI_INDICATOR, CINTTYPE, &ind, 4), {}};
    ASSERT_EQ(sqli_desc_set(1, "d", 1, items, 0), 0);
    int got = 0, gind = 0;
    SqliDescItem data_only[] = {item(SQ_DI_DATA, CINTTYPE, &got, 4), {}};
    EXPECT_EQ(sqli_desc_get(1, "d", 1, data_only, 0), -475);
    // Asking for the indicator in the same GET turns the null from an error into a normal result,
    // since the caller can now see it.
    SqliDescItem with_ind[] = {item(SQ_DI_INDICATOR, CINTTYPE, &gind, 4), item(SQ_DI_DATA, CINTTYPE, &got, 4), {}};
    EXPECT_EQ(sqli_desc_get(1, "d", 1, with_ind, 0), 0);
    EXPECT_EQ(gind, -1);
    EXPECT_EQ(sqli_desc_dealloc("d"), 0);
}

TEST_F(SqNd, the_count_at_index_minus_one)
{
    ASSERT_EQ(sqli_desc_alloc("d", 4), 0);
    int n = 0;
    // Index -1 addresses the descriptor itself instead of an entry, and the item with code 0
    // carries the count. Both GET and SET use this list, with n as the result of the one and the
    // input of the other.
    SqliDescItem count[] = {item(0, CINTTYPE, &n, 4), {}};
    count[1].ctype = 0;
    ASSERT_EQ(sqli_desc_get(1, "d", -1, count, 0), 0);
    EXPECT_EQ(n, 4);
    n = 2;
    EXPECT_EQ(sqli_desc_set(1, "d", -1, count, 0), 0);
    EXPECT_EQ(sqli_desc_find("d")->da.sqld, 2);
    // The count may be lowered to 2, but 5 exceeds the four allocated entries and 0 lies below the
    // smallest count.
    n = 5;
    EXPECT_EQ(sqli_desc_set(1, "d", -1, count, 0), -472);
    n = 0;
    EXPECT_EQ(sqli_desc_set(1, "d", -1, count, 0), -472);
    int t = 0;
    SqliDescItem other[] = {item(SQ_DI_TYPE, CINTTYPE, &t, 4), {}};
    EXPECT_EQ(sqli_desc_get(1, "d", -1, other, 0), -472);
    EXPECT_EQ(sqli_desc_dealloc("d"), 0);
}

TEST_F(SqNd, replacing_values_frees_the_old_ones)
{
    /* Under ASan a leak of the owned data, names or indicator data fails the test. */
    ASSERT_EQ(sqli_desc_alloc("d", 1), 0);
    // The rounds run CHAR, INT, CHAR, so each later SET replaces data of another type along with a
    // name and an indicator value that are already there.
    for (int round = 0; round < 3; ++round) {
        int t = round == 1 ? SQLINT : SQLCHAR, len = 20, itype = SQLSMINT, ival = 0;
        char data[] = "some text", nm[] = "a name";
        SqliDescItem items[] = {item(SQ_DI_TYPE, CINTTYPE, &t, 4),     item(SQ_DI_LENGTH, CINTTYPE, &len, 4),
                                item(SQ_DI_DATA, CCHARTYPE, data, 0),  item(SQ_DI_NAME, CCHARTYPE, nm, 0),
                                item(SQ_DI_ITYPE, CINTTYPE, &itype, 4), item(SQ_DI_IDATA, CINTTYPE, &ival, 4),
                                {}};
        // For the integer round the data comes from an int host variable, so the data item changes
        // together with the type.
        if (round == 1)
            items[2] = item(SQ_DI_DATA, CINTTYPE, &ival, 4);
        ASSERT_EQ(sqli_desc_set(1, "d", 1, items, 0), 0) << round;
    }
    // The values of the last round have no SET after them and must be released here.
    EXPECT_EQ(sqli_desc_dealloc("d"), 0);
}

} // namespace
