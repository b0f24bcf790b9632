// SQL identifiers, keywords, quoting, truncation and the string hash table.
#define QVD_SRC "tests/dbclient/base/gident_test"
#include "base/gident.h"

#include "dbbase_fixture.h"

#include <string.h>

namespace {

using Gident = DbBaseTest;

// With the delimited flag at 0, a leading digit or an inner blank is refused. With it at 1 both
// pass, so "9abc" gives -1 and then 0, but the control character in "a\x01" still fails. The
// length limit is 128: that many letters pass and 129 do not.
TEST_F(Gident, identifier_rules)
{
    struct Case {
        std::string name;
        int delimited;
        int want;
    };
    const Case cases[] = {
        {"_x", 0, 0},       {"abc$1", 0, 0},     {"9abc", 0, -1},   {"9abc", 1, 0},
        {"$abc", 0, -1},    {"a b", 0, -1},      {"a b", 1, 0},     {"", 0, -1},
        {std::string(128, 'a'), 0, 0},           {std::string(129, 'a'), 0, -1},
        {"a\x01", 1, -1},   {"name   ", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char out[130];
        EXPECT_EQ(_gchkname(c.name.c_str(), c.delimited, out), c.want);
    }
    char out[130];
    // Trailing blanks are stripped rather than treated as bad characters, which is why "name   "
    // passes where "a b" fails.
    ASSERT_EQ(_gchkname("name   ", 0, out), 0);
    EXPECT_STREQ(out, "name");
    EXPECT_EQ(_gchkname(nullptr, 0, out), -1);
}

TEST_F(Gident, quoting_under_delimident)
{
    struct Case {
        const char *name, *plain, *delim;
    };
    const Case cases[] = {
        {"foo", "foo", "foo"},          {"Foo", "Foo", "\"Foo\""},
        {"select", "select", "\"select\""}, {"a\"b", "a\"b", "\"a\"\"b\""},
        {"_x1$", "_x1$", "_x1$"},       {"1abc", "1abc", "\"1abc\""},
        {"foo  ", "foo", "foo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char out[300];
        unsetenv("DELIMIDENT");
        // For "foo  " the buffer receives "foo", yet the return value still equals the name passed
        // in. The converted text therefore has to be read from out.
        EXPECT_EQ(conv_delim(c.name, out), c.name);
        EXPECT_STREQ(out, c.plain);
        // The variable is switched between two calls in one process, so conv_delim must look at it
        // per call and not cache it. Once it is set, capitals, keywords, a leading digit or an
        // inner quote bring quoting, and the inner quote is doubled: a"b becomes "a""b".
        setenv("DELIMIDENT", "y", 1);
        conv_delim(c.name, out);
        EXPECT_STREQ(out, c.delim);
    }
}

TEST_F(Gident, database_references)
{
    struct Case {
        const char *ref;
        int rc;
        const char *db, *srv;
        int path, slash;
    };
    // In the //server form the database part keeps its leading slash. "//srv/db" yields "/db" with
    // path 0, while the further slash in "//srv/a/b" turns path on.
    const Case cases[] = {
        {"db@srv", 0, "db", "srv", 0, 0},     {"@srv", 0, "", "srv", 0, 0},
        {"db@", -1, "", "", 0, 0},            {"/data/db", 0, "/data/db", "", 1, 0},
        {"//srv/db", 0, "/db", "srv", 0, 1},  {"//srv/a/b", 0, "/a/b", "srv", 1, 1},
        {"", -1, "", "", 0, 0},               {"plain", 0, "plain", "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ref);
        char srv[129], db[261];
        // Starting both flags at 9 exposes a successful call that leaves one of them unwritten.
        int path = 9, slash = 9;
        EXPECT_EQ(_gpdbenv(c.ref, srv, sizeof srv, db, sizeof db, &path, &slash), c.rc);
        if (c.rc == 0) {
            EXPECT_STREQ(db, c.db);
            EXPECT_STREQ(srv, c.srv);
            EXPECT_EQ(path, c.path);
            EXPECT_EQ(slash, c.slash);
        }
    }
    char srv[4], db[4];
    int p, s;
    // "abcd" needs five bytes with its terminator and db has four, so the reference is refused
    // instead of being cut.
    EXPECT_EQ(_gpdbenv("abcd@x", srv, sizeof srv, db, sizeof db, &p, &s), -1);
}

TEST_F(Gident, truncation_to_the_old_sizes)
{
    std::string twenty(20, 'n'), eighteen(18, 'e');
    char a[40], b[40], c[40];
    strcpy(a, twenty.c_str());
    // The limit here is 18 characters, the last of which becomes "+" when something was cut: 20
    // letters turn into 17 plus "+", and exactly 18 stay as they are.
    truncate_to_oldsize(a, 20, 1);
    EXPECT_EQ(std::string(a), std::string(17, 'n') + "+");
    strcpy(b, eighteen.c_str());
    truncate_to_oldsize(b, 18, 1);
    EXPECT_EQ(std::string(b), eighteen);
    strcpy(c, "ownername1");
    // A last argument of 0 selects the shorter limit of 8, and -1 is accepted in place of a
    // length. "ownername1" has 10 characters, so 7 are kept and "+" follows.
    truncate_to_oldsize(c, -1, 0);
    EXPECT_STREQ(c, "ownerna+");
    char q[200];
    strcpy(q, ("db@srv:owner_long_name." + twenty).c_str());
    // The owner is cut to 8 and the table name to 18, while the "db@srv:" prefix is left alone.
    truncate_ident(q);
    EXPECT_EQ(std::string(q), "db@srv:owner_l+." + std::string(17, 'n') + "+");
    strcpy(q, "mydb:tab");
    truncate_ident(q);
    EXPECT_STREQ(q, "mydb:tab");
}

TEST_F(Gident, qualified_names)
{
    char db[129], srv[129], own[33], tab[129], tr[129];
    EXPECT_EQ(parsetab("Db@Srv:Owner.Tab", db, srv, own, tab, nullptr, 0), 0);
    EXPECT_STREQ(db, "db");
    EXPECT_STREQ(srv, "srv");
    EXPECT_STREQ(own, "Owner");
    EXPECT_STREQ(tab, "tab");
    // With the last argument at 1 the owner is folded to upper case, except TESSARON, which comes
    // back in lower case. With 0, as above, the owner keeps its case while the database, server
    // and table names are lowered.
    EXPECT_EQ(parsetab("o.t", db, srv, own, tab, nullptr, 1), 0);
    EXPECT_STREQ(own, "O");
    EXPECT_EQ(parsetab("TESSARON.t", db, srv, own, tab, nullptr, 1), 0);
    EXPECT_STREQ(own, "tessaron");
    EXPECT_EQ(parsetab("o.t.col", db, srv, own, tab, tr, 0), 0);
    EXPECT_STREQ(tr, "col");
    EXPECT_EQ(parsetab("'Mixed'.t", db, srv, own, tab, nullptr, 0), 0);
    EXPECT_STREQ(own, "Mixed");
    // An empty part or an unclosed quote gives 201, a leading digit 841, and an over-long part
    // 200. The lengths follow the buffers: 129 bytes for a table name and 33 for an owner,
    // terminator included.
    EXPECT_EQ(parsetab("a..b", db, srv, own, tab, nullptr, 0), 201);
    EXPECT_EQ(parsetab("1t", db, srv, own, tab, nullptr, 0), 841);
    EXPECT_EQ(parsetab("'open", db, srv, own, tab, nullptr, 0), 201);
    EXPECT_EQ(parsetab((std::string(129, 't')).c_str(), db, srv, own, tab, nullptr, 0), 200);
    EXPECT_EQ(parsetab((std::string(33, 'o') + ".t").c_str(), db, srv, own, tab, nullptr, 0), 200);
}

TEST_F(Gident, keyword_lists)
{
    EXPECT_EQ(gcntsqlkw(), 522);
    EXPECT_EQ(cntansikw(), 99);
    int16_t ansi = 9;
    int row = gkwlook("SELECT", &ansi);
    ASSERT_GE(row, 0);
    EXPECT_STREQ(sqlkwtab[row].keyword, "select");
    EXPECT_EQ(ansi, 1);
    EXPECT_EQ(gkwlook("selects", &ansi), -1);
    // A miss also resets the flag to 0, so a value left from an earlier hit does not survive.
    EXPECT_EQ(ansi, 0);
    row = gkwlook("table_space", &ansi);
    ASSERT_GE(row, 0);
    EXPECT_EQ(sqlkwtab[row].kind, 2);
    EXPECT_EQ(ansi, 0);
    EXPECT_GE(gkwlook("__int64", &ansi), 0);
    EXPECT_EQ(ansi, 1);
    row = gkwlook("output", &ansi);
    EXPECT_EQ(sqlkwtab[row].kind, 1);
    EXPECT_EQ(ansi, 1);
    /* Every keyword finds its own row. */
    for (int i = 0; i < 522; ++i)
        ASSERT_EQ(gkwlook(sqlkwtab[i].keyword, &ansi), i) << sqlkwtab[i].keyword;
    EXPECT_EQ(a_kwcheck("Cursor"), 0);
    EXPECT_EQ(a_kwcheck("cursors"), -1);
    EXPECT_EQ(a_kwcheck(std::string(300, 'a').c_str()), -1);
}

TEST_F(Gident, compact_removes_repeats)
{
    const char *v[] = {"a", "a", "b", "b", "c"};
    char *arr[5];
    // The cast is there for the parameter type. The strings are literals, so compact may move the
    // pointers but must not write through them.
    for (int i = 0; i < 5; ++i)
        arr[i] = const_cast<char *>(v[i]);
    EXPECT_EQ(compact(arr, 5), 3);
    EXPECT_STREQ(arr[0], "a");
    EXPECT_STREQ(arr[1], "b");
    EXPECT_STREQ(arr[2], "c");
    const char *x = "b", *y = "a";
    EXPECT_GT(frmcmpr(&x, &y), 0);
}

TEST_F(Gident, hash_table)
{
    EXPECT_EQ(ghash_key("abc"), 0x7e3u);
    struct Entry {
        const char *key;
        int value;
    };
    EXPECT_EQ(ghashcreat(0), nullptr);
    // The key hashes to 0x7e3, which is 2019. With 16 buckets it lands in 2019 % 16 = 3, and with
    // 10 buckets in 2019 % 10 = 9, so sizes that are not powers of two are covered too.
    for (int buckets : {16, 10}) {
        GHash *h = ghashcreat(buckets);
        ASSERT_NE(h, nullptr);
        Entry a{"abc", 1}, b{"abc", 2}, c{"xyz", 3};
        EXPECT_EQ(ghashins(h, &a), 1);
        EXPECT_EQ(h->buckets[buckets == 16 ? 3 : 9]->entry, &a);
        // A second entry with the same key is accepted and hides the first. Lookup and deletion
        // take the newest, and deleting it brings the older one back.
        EXPECT_EQ(ghashins(h, &b), 1);
        EXPECT_EQ(ghashins(h, &c), 1);
        EXPECT_EQ(ghashlook(h, "abc"), &b);
        EXPECT_EQ(ghashdel(h, "abc"), &b);
        EXPECT_EQ(ghashlook(h, "abc"), &a);
        EXPECT_EQ(ghashlook(h, "nope"), nullptr);
        // The entries live on the stack, so removing the table must not free them.
        ghashremove(h);
    }
    EXPECT_EQ(ghashins(nullptr, nullptr), 0);
    EXPECT_EQ(ghashlook(nullptr, "a"), nullptr);
}

} // namespace
