// Runs the query side of the dbi layer against a real test database and compares the id lists it
// gives back with ids the test made itself. The fixtures build on one another: the base opens a
// context for the result lists, and the derived ones add committed component versions, attributes
// or an assembly before the test body starts. A typical test empties the cache, runs a query,
// compares sorted ids and then reads the message list, which each reading empties. Differences in
// stmt_count() show whether an answer came from the cache or cost a statement. QVD_TEST_ORACLE
// chooses between two sets of tests where the servers behave differently, as after a deadlock.
#define QVD_SRC "tests/dbi/dbq_test"
/*
 * dbq_test.cpp - component-version queries, traversals and the structure of assemblies
 * on a database of the stand-in server: name patterns, conditions from DIzidu code,
 * preloading into the cache, sub-projects, the free room of the ring, the deadlock
 * fallback driven by the server's hooks, and a small assembly's children, members,
 * parents and binding sites. The binding-site and binding rows of the assembly are
 * written with plain statements, since their own operations come later.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "dbi/dbat.h"
#include "dbi/dbbs.h"
#include "dbi/dbcv.h"
#include "dbi/dbcv_browse.h"
#include "dbi/dbi.h"
#include "dbi/dbq.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"
#include "dbutil/dbu.h"

namespace {

using dbtest::OpenDbTest;

// Copies an id list that ends with 0. A null pointer gives the same empty vector as a list holding
// only the 0, so a test that must tell the two apart checks the pointer itself.
std::vector<Entid> ids_of(const Entid *list)
{
    std::vector<Entid> v;
    for (int i = 0; list != nullptr && list[i] != 0; i++)
        v.push_back(list[i]);
    return v;
}

// Takes a copy, so the caller's vector keeps its order. The queries compared this way ask for no
// row order, so both sides are sorted before they are compared.
std::vector<Entid> sorted(std::vector<Entid> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Base fixture: one context per test for the lists the queries return. It is opened once the
// database is open and closed before the database is torn down.
class DbqTest : public OpenDbTest {
  protected:
    MTXID ctx = MTXID_BAD;
    void SetUp() override
    {
        OpenDbTest::SetUp();
        ctx = MTX_OPEN();
    }
    void TearDown() override
    {
        Mtx_close(ctx);
        OpenDbTest::TearDown();
    }
    /* A component version made inside the open transaction. */
    static CVID make(const char *subsystem, const char *cvtype, const std::string &name, const std::string &version,
                     int is_asm = 0)
    {
        // Dbcv_create takes the name and the version as writable C strings, so both are copied
        // into vectors and ended with their own NUL.
        std::vector<char> n(name.begin(), name.end()), v(version.begin(), version.end());
        n.push_back('\0');
        v.push_back('\0');
        return Dbcv_create(subsystem, cvtype, n.data(), v.data(), "alice", "225", 1000, is_asm, 0, -1, 112, 100,
                           nullptr);
    }
    /* The pattern query into the test's context. */
    std::vector<Entid> patn(const char *subsystem, const char *cvtype, std::string name, std::string version)
    {
        // The strings arrive by value because the call may fold them in place, so only these
        // copies change. The ids are copied out before the list's context can close.
        return ids_of(Dbcv_identify_patn(subsystem, cvtype, name.data(), version.data(), ctx));
    }
    // An empty condition counts the whole table. The count comes back as text and std::stoi throws
    // if it is not a number.
    static int count(const std::string &where)
    {
        return std::stoi(one("select count ( * ) from compver" + (where.empty() ? "" : " where " + where)));
    }
};

// Four committed rows that share values on purpose: "alpha.c" exists in two subsystems with
// different types, and only alpha.h has version 2. Leaving out any one part of a query therefore
// changes its answer.
class DbqNamesTest : public DbqTest {
  protected:
    CVID ac, bc, ah, om;
    void SetUp() override
    {
        DbqTest::SetUp();
        ASSERT_EQ(Dbt_start(), 1);
        ac = make("demo", "file", "alpha.c", "1");
        bc = make("demo", "file", "beta.c", "1");
        ah = make("demo", "file", "alpha.h", "2");
        om = make("other", "module", "alpha.c", "1");
        ASSERT_EQ(Dbt_commit(1), 1);
        // A fatal failure in SetUp keeps the test body from running, so no test compares against
        // an id that was never made.
        ASSERT_TRUE(ac && bc && ah && om);
    }
};

TEST_F(DbqNamesTest, name_patterns_select_by_equality_and_matches)
{
    // "alpha" has no wildcard and is compared by equality, so it finds nothing although three
    // names begin with it. "[ab]*.c" takes alpha.c and beta.c but not alpha.h, which fails on the
    // ending.
    struct Case {
        const char *subsystem, *cvtype, *name, *version;
        std::vector<Entid> want;
    } cases[] = {
        {"demo", "file", "*", "*", {ac, bc, ah}},
        {"", "module", "", "*", {om}},
        {"*", "*", "alpha*", "*", {ac, ah, om}},
        {"*", "*", "*", "2", {ah}},
        {"*", "file", "?eta.c", "", {bc}},
        {"demo", "file", "[ab]*.c", "1", {ac, bc}},
        {"demo", "file", "alpha", "*", {}},
        {"demo", "file", "alpha.c", "1", {ac}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sorted(patn(c.subsystem, c.cvtype, c.name, c.version)), sorted(c.want)) << c.name;
        // Reading the messages after each case empties them, so a message is reported under the
        // pattern that caused it.
        EXPECT_EQ(messages(), std::vector<int>{}) << c.name;
    }
    std::vector<Entid> all = patn("*", "*", "*", "*");
    // Compared with the table's own count and not with 4, so rows present before the fixture added
    // its own do not matter.
    EXPECT_EQ(static_cast<int>(all.size()), count("")) << "four free parts select every row";
    EXPECT_TRUE(messages().empty());
}

/* Names holding the LIKE characters and the other server's operators: both servers give
 * the same answers, the pattern's own characters matched, never run. */
TEST_F(DbqNamesTest, names_with_like_characters_match_by_classes_and_escapes)
{
    // Holds the ids in the order of the names below, so the expected answers can be given as
    // positions: 0 is "a%b", 4 is "a(b)", 6 is "a$b".
    std::vector<CVID> cv;
    ASSERT_EQ(Dbt_start(), 1);
    for (const char *n : {"a%b", "a_b", "aXb", "a.b", "a(b)", "a^b|c", "a$b"})
        cv.push_back(make("pct", "file", n, "1"));
    ASSERT_EQ(Dbt_commit(1), 1);
    // Turns positions into sorted ids, which is why the checks below sort only the query's side.
    auto of = [&](std::initializer_list<int> n) {
        std::vector<Entid> v;
        for (int i : n)
            v.push_back(cv[static_cast<size_t>(i)]);
        return sorted(v);
    };
    // "a?b" wants exactly three characters, so "a(b)" with four and "a^b|c" with five drop out. In
    // "?[%-.]?" the range runs from "%" (0x25) to "." (0x2E): it takes "a%b" and "a.b", while "$"
    // (0x24) lies just below it and "X" and "_" lie above.
    const struct {
        const char *name;
        std::vector<Entid> want;
    } cases[] = {
        {"a%b", of({0})}, /* no wildcard: equality */
        {"a%*", of({0})},
        {"a_*", of({1})},
        {"a?b", of({0, 1, 2, 3, 6})},
        {"a[%_]b", {}}, /* no "*" or "?": equality, a class is no wildcard here */
        {"a[%_]b*", of({0, 1})},
        {"a[^%_]b*", of({2, 3, 4, 5, 6})},
        {"a\\?b", {}},
        {"a\\%*", of({0})}, /* "\%" is the character "%" */
        {"a(*", of({4})},
        {"*|c", of({5})},
        {"a^*", of({5})},
        {"a[(]b?", of({4})},
        {"a[.]*", of({3})},
        {"*[$]*", of({6})},
        {"*[z-a]*", {}},
        {"[^a]*", {}},
        {"?[%-.]?", of({0, 3})},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sorted(patn("pct", "file", c.name, "*")), c.want) << c.name;
        EXPECT_EQ(messages(), std::vector<int>{}) << c.name;
    }
    /* Negated, and a pattern nothing matches: false, so its negation holds. */
    const struct {
        const char *condition;
        std::vector<Entid> want;
    } conditions[] = {
        {"name matches '*[z-a]'", {}},
        {"name not matches '*[z-a]'", of({0, 1, 2, 3, 4, 5, 6})},
        {"not name matches '[z-a]*'", of({0, 1, 2, 3, 4, 5, 6})},
        {"not name matches 'a[%_]*'", of({2, 3, 4, 5, 6})},
        {"name not matches 'a?b' and name matches '*[)|]*'", of({4, 5})},
    };
    // The last condition, traced: "not matches 'a?b'" removes the five names of three characters
    // and leaves "a(b)" and "a^b|c"; the first has the ")" and the second the "|" that the class
    // asks for.
    for (const auto &c : conditions) {
        // The subsystem is fixed because a negated condition would otherwise also select the
        // fixture's own four rows and whatever else the table holds.
        std::string q = std::string("select id from compver where subsystem = 'pct' and ") + c.condition;
        EXPECT_EQ(sorted(ids_of(Dbcv_query_cvs(q.c_str()))), c.want) << c.condition;
        EXPECT_EQ(messages(), std::vector<int>{}) << c.condition;
    }
}

TEST_F(DbqNamesTest, a_query_caches_the_rows_so_reads_cost_no_statement)
{
    // Argument 0 empties the whole cache, so the reads below can only be served by what the query
    // itself put there.
    Dbcv_uncache(0);
    std::vector<Entid> found = patn("demo", "file", "*", "*");
    ASSERT_EQ(found.size(), 3u);
    // The baseline is taken after the query, so only the reads by id are measured.
    long before = stmt_count();
    for (Entid id : found)
        EXPECT_NE(Dbcv_name(id), nullptr);
    EXPECT_STREQ(Dbcv_name(ah), "alpha.h");
    EXPECT_EQ(stmt_count(), before);

    /* Preloading: the reads after it run no statement either. */
    Dbcv_uncache(0);
    Entid none[] = {0};
    before = stmt_count();
    EXPECT_EQ(Dbcv_cache_cvs(none), 1);
    EXPECT_EQ(stmt_count(), before) << "an empty list runs nothing";
    Entid wanted[] = {ac, om, 0};
    EXPECT_EQ(Dbcv_cache_cvs(wanted), 1);
    // A second baseline, since preloading may count as more than one statement on one of the
    // servers; the reads after it must add nothing to it on either.
    const long after = stmt_count();
    if (!oracle) { /* the Oracle client also counts a statement's steps */
        EXPECT_EQ(after, before + 1) << "one statement";
    }
    EXPECT_STREQ(Dbcv_subsystem(om), "other");
    EXPECT_STREQ(Dbcv_name(ac), "alpha.c");
    EXPECT_EQ(stmt_count(), after);
    // With 0 as its second argument the call only looks in the cache. The row of beta.c exists,
    // but the cache was emptied and only ac and om were preloaded, so the answer is null.
    EXPECT_EQ(Dbcv_get_cvinfo(bc, 0), nullptr);
}

TEST_F(DbqNamesTest, a_condition_from_dizidu_code_is_read_and_bound)
{
    // What stands before "from" does not steer the answer: "id", "*" and even "x" all give ids. In
    // the second case "[a-b]*.c" removes alpha.c and beta.c, and "*.?" then keeps alpha.h, which
    // has one character after its dot.
    struct Case {
        std::string query;
        std::vector<Entid> want;
    } cases[] = {
        {"select id from compver where cvtype = 'file' and name matches 'alpha*'", {ac, ah}},
        {"select id from compver where name not matches '[a-b]*.c' and name matches '*.?'", {ah}},
        {"select * from compver where (subsystem = \"other\" or version = '2') and not name = 'beta.c'", {ah, om}},
        {"select compver.id from compver, compver t where t.id = compver.has_cvtype and t.name = 'file' and "
         "compver.name in ('beta.c', 'alpha.h')",
         {bc, ah}},
        {"x from compver where id = " + std::to_string(bc), {bc}},
        {"select id from compver where name = 'alpha.c' and release is null and is_product is null", {ac, om}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sorted(ids_of(Dbcv_query_cvs(c.query.c_str()))), sorted(c.want)) << c.query;
        EXPECT_EQ(messages(), std::vector<int>{}) << c.query;
    }
}

TEST_F(DbqNamesTest, a_refused_condition_runs_nothing_and_says_why)
{
    // One baseline for the whole loop: a text that is refused must be turned down while it is
    // being read, before anything reaches the server.
    long before = stmt_count();
    const char *queries[] = {
        "select id from compver where name = 'x' or 1=1 or",
        "select id from compver where name = 'x'; delete from compver",
        "select id where name = 'x'",
    };
    // The texts fail in three ways: a condition that breaks off after "or", a second statement
    // after ";", and a missing "from".
    for (const char *q : queries) {
        Entid *r = Dbcv_query_cvs(q);
        // A refusal gives an empty list and not a null pointer, so a caller's loop up to the 0
        // still works; only the message tells a refusal from a query that found no rows.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r[0], 0) << q;
        EXPECT_EQ(messages(), std::vector<int>{DBQ_MSG_REFUSED}) << q;
    }
    EXPECT_EQ(stmt_count(), before);
}

/* Three component versions with a protected-looking "secret" and an open "open"
 * attribute; the read check refuses "secret" and the acceleration attribute "created_in"
 * on the first. */
class DbqAttrTest : public DbqTest {
  protected:
    // Static because refuse_a is installed as a plain function and has no fixture object to read
    // them from. Each SetUp gives them new values.
    static inline CVID a = 0, b = 0, c = 0;
    int field = -1; /* the acceleration column of "created_in" */
    // The checks in force before the test, as the setters return them. They belong to the process
    // and not to the fixture, so TearDown must put them back.
    Dbcv_attr_read_check check_before = nullptr;
    Dbcv_attr_read_all_check all_before = nullptr;
    void SetUp() override
    {
        DbqTest::SetUp();
        /* No check until a test installs one (the attribute manager's, where it is linked,
         * passes everything while access control is off). */
        check_before = Dbcv_set_attr_read_check(nullptr);
        all_before = Dbcv_set_attr_read_all_check(nullptr);
        ASSERT_EQ(Dbt_start(), 1);
        a = make("attr", "file", "a", "1");
        b = make("attr", "file", "b", "1");
        c = make("attr", "file", "c", "1");
        for (CVID cv : {a, b, c}) {
            // Only b's "secret" is "y". A condition on the value "x" thus selects a and c by
            // "secret", but all three by "open".
            ASSERT_GT(Dbat_create(cv, "secret", 23, DBAT_KIND_STRING, "", cv == b ? "y" : "x", 0, 0).id, 0);
            ASSERT_GT(Dbat_create(cv, "open", 23, DBAT_KIND_STRING, "", "x", 0, 0).id, 0);
        }
        ASSERT_EQ(Dbt_commit(1), 1);
        // The number of the column is asked for at run time, and a negative answer would mean that
        // "created_in" has none.
        field = Dbu_get_acc_key_field("created_in");
        ASSERT_GE(field, 0);
        // Gives a and b the value 5 and leaves c out. Since the check refuses "created_in" on a, a
        // query for 5 answers a and b without the check and b alone with it.
        ASSERT_EQ(sql("update compver set acc_key_" + std::to_string(field) + " = 5 where id in (" +
                      std::to_string(a) + ", " + std::to_string(b) + ")"),
                  0);
        if (oracle) { /* the server opened a transaction for the update */
            ASSERT_EQ(sql("commit"), 0);
        }
    }
    void TearDown() override
    {
        Dbcv_set_attr_read_check(check_before);
        Dbcv_set_attr_read_all_check(all_before);
        DbqTest::TearDown();
    }
    // The check under test: 0 refuses, 1 lets the value be read. It also pushes a warning when it
    // refuses, so the tests can show that a query does not pass such warnings on to its caller.
    static int refuse_a(CVID cv, const char *attribute)
    {
        if (cv == a && (strcmp(attribute, "secret") == 0 || strcmp(attribute, "created_in") == 0)) {
            ESTK_PUSH(EMI_WARNING, 7115, "read", "a");
            return 0;
        }
        return 1;
    }
};

TEST_F(DbqAttrTest, conditions_on_attribute_values_pass_the_read_check)
{
    // Ties each attribute row to its owner; without this condition every attribute would be paired
    // with every component version. The cases append their own conditions to it.
    const std::string join = "select * from compver, attrib where attrib.is_attr_of = compver.id and ";
    // With the check on, the "or" case works out row by row: a matched only through its "secret",
    // which may not be read, so it drops out; b still matches by its name, and c by its own
    // "secret".
    struct Case {
        std::string query;
        std::vector<Entid> plain, checked; /* without and with the check */
    } cases[] = {
        {join + "attrib.name = 'secret' and attrib.strval = 'x'", {a, c}, {c}},
        /* Another readable row of a can still make it match. */
        {"select id from compver, attrib v where v.is_attr_of = compver.id and v.strval = 'x'", {a, b, c}, {a, b, c}},
        /* The names and the presence of attributes are no values. */
        {join + "attrib.name = 'secret'", {a, b, c}, {a, b, c}},
        {"select id from compver, attrib o, attrib s where o.is_attr_of = compver.id and s.is_attr_of = compver.id "
         "and o.name = 'open' and o.strval = 'x' and s.name = 'secret' and s.strval = 'x'",
         {a, c},
         {c}},
        {join + "(attrib.name = 'secret' and attrib.strval = 'x' or compver.name = 'b')", {a, b, c}, {b, c}},
        {"select id from compver where acc_key_" + std::to_string(field) + " = 5", {a, b}, {b}},
        {"select id from compver where subsystem = 'attr' and name <> 'b'", {a, c}, {a, c}},
    };
    // Round 0 runs without a check and round 1 with refuse_a. Each query goes through both entry
    // points, which must give the same answer.
    for (int round = 0; round < 2; round++) {
        Dbcv_set_attr_read_check(round == 0 ? nullptr : refuse_a);
        for (const Case &k : cases) {
            EXPECT_EQ(sorted(ids_of(Dbcv_query_cvs(k.query.c_str()))), sorted(round == 0 ? k.plain : k.checked))
                << (round == 0 ? "plain: " : "checked: ") << k.query;
            EXPECT_EQ(sorted(ids_of(Dbi_query_cvs(k.query.c_str()))), sorted(round == 0 ? k.plain : k.checked))
                << "the dbi built-in: " << k.query;
            EXPECT_EQ(messages(), std::vector<int>{}) << "refusals are answers: " << k.query;
        }
    }
    /* The check sees each attribute once per query, whatever the number of rows. */
    static int calls;
    // The counter is static so that the function below needs no capture and can be installed as a
    // plain function. It is set here as well because a static keeps its value when the test is
    // repeated in one process.
    calls = 0;
    Dbcv_set_attr_read_check([](CVID cv, const char *attribute) {
        calls++;
        return refuse_a(cv, attribute);
    });
    // Here a stays in the answer: its "secret" is refused, but its "open" also holds "x" and may
    // be read.
    EXPECT_EQ(sorted(ids_of(Dbcv_query_cvs((join + "attrib.strval = 'x'").c_str()))), sorted({a, b, c}));
    EXPECT_EQ(calls, 5) << "a, c: secret and open; b: open";
    messages();
    /* A caller who may read everything gets the plain answer, and no second statement. */
    Dbcv_set_attr_read_all_check([] { return 1; });
    // The counting check from above is still installed, so a count of 0 shows that the permission
    // to read everything is asked first and replaces the question for each attribute.
    calls = 0;
    long before = stmt_count();
    EXPECT_EQ(sorted(ids_of(Dbcv_query_cvs(cases[0].query.c_str()))), sorted(cases[0].plain));
    long plain = stmt_count() - before;
    EXPECT_EQ(calls, 0);
    Dbcv_set_attr_read_all_check(nullptr);
    before = stmt_count();
    EXPECT_EQ(sorted(ids_of(Dbcv_query_cvs(cases[0].query.c_str()))), sorted(cases[0].checked));
    // Only "more than" is compared, because the number of counted steps for one statement differs
    // between the clients.
    EXPECT_GT(stmt_count() - before, plain) << "the confirming statement";
    messages();
}

TEST_F(DbqAttrTest, a_condition_reading_more_values_than_one_statement_lists_is_refused)
{
    /* Eight listings of compver, each reading its nine acceleration columns. */
    std::string tables = "compver", cond = "compver.subsystem = 'attr'";
    // Listing 0 keeps the plain table name and the others become c1 to c7, joined by id so that
    // each component version meets only itself. Together they read 8 * 9 = 72 column values. Each
    // part accepts null or 5, so without a check a, b and c all pass.
    for (int k = 0; k < 8; k++) {
        std::string t = k == 0 ? "compver" : "c" + std::to_string(k);
        if (k > 0) {
            tables += ", compver " + t;
            cond += " and " + t + ".id = compver.id";
        }
        for (int n = 0; n < 9; n++)
            cond += " and (" + t + ".acc_key_" + std::to_string(n) + " is null or " + t + ".acc_key_" +
                    std::to_string(n) + " = 5)";
    }
    std::string q = "select id from " + tables + " where " + cond;
    EXPECT_EQ(sorted(ids_of(Dbcv_query_cvs(q.c_str()))), sorted({a, b, c}));
    EXPECT_EQ(messages(), std::vector<int>{});
    Dbcv_set_attr_read_check(refuse_a);
    // The same text was answered a moment ago, so the refusal below comes from the installed check
    // and the number of values it would have to confirm, not from the form of the condition.
    long before = stmt_count();
    EXPECT_EQ(ids_of(Dbcv_query_cvs(q.c_str())).size(), 0u);
    EXPECT_EQ(messages(), std::vector<int>{DBQ_MSG_REFUSED});
    EXPECT_EQ(stmt_count(), before) << "refused before any statement";
}

TEST_F(DbqTest, rows_beyond_the_free_room_are_listed_but_not_cached)
{
    // The numbers below rest on this size: of 600 rows 512 find a slot and 88 do not.
    ASSERT_EQ(Dbcv_cache_size(), 512);
    ASSERT_EQ(Dbt_start(), 1);
    for (int i = 0; i < 600; i++)
        ASSERT_GT(make("bulk", "file", "f" + std::to_string(i), "1"), 0);
    ASSERT_EQ(Dbt_commit(1), 1);
    Dbcv_uncache(0);
    std::vector<Entid> found = patn("bulk", "*", "*", "*");
    ASSERT_EQ(found.size(), 600u);
    int cached = 0;
    // Asked without reading from the server; a call that fetched missing rows would count all 600.
    for (Entid id : found)
        cached += Dbcv_get_cvinfo(id, 0) != nullptr;
    EXPECT_EQ(cached, 512) << "the rows past the ring's 512 slots are listed only";
    // The last row of the answer is one of those left out: rows are cached as they come until the
    // slots are full, and a later one does not push out an earlier one of the same query.
    EXPECT_EQ(Dbcv_get_cvinfo(found[599], 0), nullptr);
    /* Preloading takes at most as many ids as the ring has slots. */
    Dbcv_uncache(0);
    // A copy takes the closing 0, so the loops over found see real ids only.
    std::vector<Entid> list = found;
    list.push_back(0);
    EXPECT_EQ(Dbcv_cache_cvs(list.data()), 1);
    cached = 0;
    for (Entid id : found)
        cached += Dbcv_get_cvinfo(id, 0) != nullptr;
    EXPECT_EQ(cached, 512);
    EXPECT_EQ(Dbcv_get_cvinfo(found[599], 0), nullptr);
}

#ifndef QVD_TEST_ORACLE
TEST_F(DbqNamesTest, a_deadlock_reads_dirty_then_confirms_each_row_and_restores_the_level)
{
    // Set to a known level first, so that the check after the query can show that this level came
    // back and not merely some default.
    ASSERT_EQ(Dbs_set_iso_level(2), 1);
    Dbcv_uncache(0);
    /* The query's open meets a deadlock; then the second confirming read finds its row
     * gone, as when another engine deleted it in between. */
    Tsr_hook_fail("compver.has_super_type from", 1, -244, -143);
    // The two fragments tell the statements apart: the query names its column with the table in
    // front, while the confirming read by id does not.
    Tsr_hook_fail("has_super_type from compver where id = ?", 2, 100, 0);
    testing::internal::CaptureStderr();
    std::vector<Entid> found = patn("demo", "file", "*", "*");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("DEADLOCK dbcv_fetch_cvinfo_query: select unique compver.id"), std::string::npos) << err;
    EXPECT_NE(err.find("ISOLATION LEVEL=0\n"), std::string::npos) << err;
    EXPECT_NE(err.find("ISOLATION LEVEL=2\n"), std::string::npos) << err;
    // Counts the notice lines by their "cvid=" mark. Three are expected although only two ids come
    // back, since the row that vanished was also asked for.
    size_t lines = 0;
    for (size_t at = err.find("cvid="); at != std::string::npos; at = err.find("cvid=", at + 1))
        lines++;
    EXPECT_EQ(lines, 3u) << "one line per id confirmed: " << err;
    EXPECT_EQ(Dbs_get_iso_level(), 2) << "the level in force before the query";
    ASSERT_EQ(found.size(), 2u) << "the vanished row is left out, the others stay";
    // Which row is read second depends on the order the server gave, so the missing id is searched
    // for and not assumed.
    std::vector<Entid> all = sorted({ac, bc, ah});
    Entid gone = 0;
    for (Entid id : all)
        if (std::find(found.begin(), found.end(), id) == found.end())
            gone = id;
    ASSERT_NE(gone, 0);
    EXPECT_EQ(Dbcv_get_cvinfo(gone, 0), nullptr) << "nothing read dirty stays in the cache";
    for (Entid id : found)
        EXPECT_NE(Dbcv_get_cvinfo(id, 0), nullptr);
    EXPECT_TRUE(messages().empty());
}
#else
TEST_F(DbqNamesTest, oracle_a_deadlock_answers_the_empty_list_at_once)
{
    ASSERT_EQ(Dbs_set_iso_level(3), 1);
    Dbcv_uncache(0);
    hook_deadlock("compver.has_super_type from", 2); /* its open, after the prepare */
    testing::internal::CaptureStderr();
    long before = stmt_count();
    std::vector<Entid> found = patn("demo", "file", "*", "*");
    // Taken before the retry at the end of the test, so it counts the steps of the failed query
    // alone.
    long ran = stmt_count() - before;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(messages(), std::vector<int>{DBAD_MSG_BUSY});
    EXPECT_EQ(ran, 2) << "prepared and opened once, never read again";
    EXPECT_EQ(err, "") << "no notice lines";
    EXPECT_EQ(Dbs_get_iso_level(), 3) << "no other isolation level was tried";
    EXPECT_EQ(Dbcv_get_cvinfo(ac, 0), nullptr);
    // The hook has been used up by then, so this run goes through and shows that the failed one
    // left nothing behind that blocks later queries.
    EXPECT_EQ(sorted(patn("demo", "file", "*", "*")), sorted({ac, bc, ah})) << "the next query reads again";
}

TEST_F(DbqNamesTest, oracle_the_parents_query_runs_once)
{
    MTXID c = MTX_OPEN();
    hook_deadlock("select distinct has_parent from bind", 2);
    long before = stmt_count();
    // The ids need not form an assembly: the statement fails when it is opened, before any row
    // could be looked at.
    EXPECT_TRUE(ids_of(Dbcv_parents(ac, bc, c)).empty());
    EXPECT_EQ(stmt_count() - before, 2);
    EXPECT_EQ(messages(), std::vector<int>{DBAD_MSG_BUSY});
    Mtx_close(c);
}
#endif

TEST_F(DbqTest, traversals_hand_out_ids_one_at_a_time_twenty_at_once)
{
    ASSERT_EQ(Dbt_start(), 1);
    CVID a = make("trav", "file", "a", "1"), b = make("trav", "file", "b", "1"), c = make("trav", "file", "c", "1");
    ASSERT_EQ(Dbt_commit(1), 1);
    // Gives the number of a slot, 0 or higher; -1 means that none was free.
    int t = Dbcv_trav_init("trav", "*", "*", "*", ctx);
    ASSERT_GE(t, 0);
    std::vector<Entid> got;
    for (CVID id; (id = Dbcv_trav_next(t)) != 0;)
        got.push_back(id);
    EXPECT_EQ(sorted(got), sorted({a, b, c}));
    EXPECT_TRUE(messages().empty());
    // Handing out the closing 0 also frees the slot. From then on both Dbcv_trav_next and
    // Dbcv_trav_end treat the number as unknown, so a caller that reads to the end must not end
    // the traversal again.
    EXPECT_EQ(Dbcv_trav_next(t), 0) << "the traversal ended by itself";
    EXPECT_EQ(messages(), std::vector<int>{DBQ_MSG_BAD_TRAV});
    EXPECT_EQ(Dbcv_trav_end(t), 0);
    EXPECT_EQ(messages(), std::vector<int>{DBQ_MSG_BAD_TRAV});
    // The two numbers just outside the valid range of 0 to DBQ_TRAVS - 1. Each of the two calls
    // leaves its own message.
    for (int bad : {-1, DBQ_TRAVS}) {
        EXPECT_EQ(Dbcv_trav_next(bad), 0);
        EXPECT_EQ(Dbcv_trav_end(bad), 0);
        EXPECT_EQ(messages(), (std::vector<int>{DBQ_MSG_BAD_TRAV, DBQ_MSG_BAD_TRAV}));
    }

    // None of these traversals is read to its end, so each keeps its slot until it is ended by
    // hand.
    std::vector<int> slots;
    for (int i = 0; i < DBQ_TRAVS; i++)
        slots.push_back(Dbcv_trav_init("trav", "file", "?", "1", ctx));
    std::vector<Entid> all_slots(slots.begin(), slots.end()), want_slots;
    for (int i = 0; i < DBQ_TRAVS; i++)
        want_slots.push_back(i);
    EXPECT_EQ(sorted(all_slots), want_slots);
    EXPECT_EQ(Dbcv_trav_init("trav", "*", "*", "*", ctx), -1);
    EXPECT_EQ(messages(), std::vector<int>{DBQ_MSG_TOO_MANY_TRAVS});
    EXPECT_EQ(Dbcv_trav_end(slots[7]), 1);
    EXPECT_EQ(Dbcv_trav_init("trav", "*", "*", "*", ctx), slots[7]) << "the freed slot is taken again";
    // Ending and reusing slot 7 must not disturb the others. This takes one of three ids from slot
    // 3, which therefore stays open for the loop below.
    EXPECT_EQ(Dbcv_trav_next(slots[3]) != 0, true);
    for (int s : slots)
        EXPECT_EQ(Dbcv_trav_end(s), 1);
}

/* A project P whose root R binds A at sites s1 and s3 and the sub-project B at s2; B
 * binds C. R's sites are chained s3 -> s1 -> s2 while stored in the order s1, s2, s3. */
class DbqAssemblyTest : public DbqTest {
  protected:
    CVID p, r, a, b, c, type, sub;
    // The site rows are inserted with plain statements, so their ids are chosen here and not
    // handed out by the layer.
    const int s0 = 900, s1 = 901, s2 = 902, s3 = 903, sb = 904;
    void SetUp() override
    {
        DbqTest::SetUp();
        ASSERT_EQ(Dbt_start(), 1);
        p = make("demo", "project", "P", "1", 1);
        r = make("demo", "root", "R", "1");
        a = make("demo", "file", "Alpha", "1");
        b = make("demo", "project", "B", "1", 1);
        c = make("demo", "file", "Gamma", "1");
        type = make("demo", "cvtype", "base", "1");
        sub = make("demo", "cvtype", "derived", "1");
        ASSERT_EQ(Dbcv_set_supertype(sub, type), 1);
        ASSERT_EQ(Dbt_commit(1), 1);
        // A site names the next one of the same owner, and a negative number ends the chain. The
        // ends use different numbers (-7, -9, -3) because only the sign counts.
        auto bsite = [&](int id, CVID owner, const char *tag, int next) {
            return sql("insert into bsite ( id , tag , info , is_bsite_of , has_bstype , has_next_bs ) values ( " +
                       std::to_string(id) + " , '" + tag + "' , 'demo/file/x' , " + std::to_string(owner) +
                       " , 120 , " + std::to_string(next) + " )");
        };
        // A binding says that within one assembly the site, owned by the parent, is filled by the
        // child. Dbcv_is_member and the member lists depend on the assembly column, so C, bound in
        // B, is not a member of P.
        auto bind = [&](CVID assembly, int site, CVID parent, CVID child) {
            return sql("insert into bind ( has_asm , has_bound_bs , has_parent , has_child , create_time , "
                       "sync_time , wa_time ) values ( " +
                       std::to_string(assembly) + " , " + std::to_string(site) + " , " + std::to_string(parent) +
                       " , " + std::to_string(child) + " , 5 , 0 , 0 )");
        };
        ASSERT_EQ(bsite(s0, p, "root", -7), 0);
        ASSERT_EQ(bsite(s1, r, "file", s2), 0);
        ASSERT_EQ(bsite(s2, r, "proj", -9), 0);
        ASSERT_EQ(bsite(s3, r, "file", s1), 0);
        ASSERT_EQ(bsite(sb, b, "file", -3), 0);
        ASSERT_EQ(bind(p, s0, p, r), 0);
        ASSERT_EQ(bind(p, s1, r, a), 0);
        ASSERT_EQ(bind(p, s2, r, b), 0);
        // A second binding of A under the same parent. It makes the tests notice a list or a
        // single answer that repeats A or R.
        ASSERT_EQ(bind(p, s3, r, a), 0);
        ASSERT_EQ(bind(b, sb, b, c), 0);
    }
};

#ifndef QVD_TEST_ORACLE
/* The lookups that name an owner and one more column find their rows through an index
 * of both, whatever the owner holds (the server's plans, as "set explain on" writes
 * them). */
TEST_F(DbqAssemblyTest, lookups_by_owner_and_one_more_column_use_an_index_of_both)
{
    std::filesystem::path here = std::filesystem::current_path();
    // The test works from the database's own directory while the plans are written, so that the
    // plan file is found there, and goes back before reading it.
    std::filesystem::current_path(root);
    ASSERT_EQ(sql("set explain on"), 0);
    EXPECT_EQ(ids_of(Dbcv_tagged_bsites(r, "file", ctx)).size(), 2u);
    EXPECT_EQ(Dbcv_is_member(a, p), 1);
    EXPECT_EQ(Dbcv_child_by_name(r, p, "Alpha"), a);
    ASSERT_EQ(Dbt_start(), 1);
    // Adding a site to R has to find the present end of R's chain, and that lookup is the source
    // of the "has_next_bs" case below.
    EXPECT_NE(Dbbs_create(r, 120, "new", 0), 0);
    EXPECT_EQ(Dbt_commit(1), 1);
    ASSERT_EQ(sql("set explain off"), 0);
    std::filesystem::current_path(here);
    ASSERT_TRUE(std::filesystem::exists(plan_file())) << plan_file();
    const std::string plans = this->plans();
    const struct {
        const char *statement, *plan;
    } cases[] = {
        {"WHERE \"is_bsite_of\" = ? AND \"tag\" = ?", "(is_bsite_of=? AND tag=?)"},
        {"FROM \"bind\" WHERE \"has_asm\" = ? AND \"has_child\" = ?", "(has_asm=? AND has_child=?)"},
        {"WHERE \"has_asm\" = ? AND \"has_parent\" = ?", "has_asm=? AND has_parent=?"},
        {"\"is_bsite_of\" = ? AND \"has_next_bs\" < 0", "(is_bsite_of=? AND has_next_bs<?)"},
    };
    for (const auto &c : cases) {
        size_t at = plans.find(c.statement);
        ASSERT_NE(at, std::string::npos) << c.statement << "\n" << plans;
        // The plan of one statement reaches to the next "QUERY:". For the last statement none is
        // found, and substr then stops at the end of the text.
        size_t end = plans.find("QUERY:", at);
        EXPECT_NE(plans.substr(at, end - at).find(c.plan), std::string::npos) << plans.substr(at, end - at);
    }
}
#endif

TEST_F(DbqAssemblyTest, lists_of_the_structure)
{
    // The lists are all made before the first one is checked, in one context, so each must survive
    // the calls that follow it.
    struct Case {
        const char *what;
        Entid *list;
        std::vector<Entid> want;
    } cases[] = {
        {"members", Dbcv_asm_members(p, ctx), {r, a, b}},
        {"asm children", Dbcv_asm_children(p, ctx), {b}},
        {"asm parents", Dbcv_asm_parents(a, ctx), {p}},
        {"children of R", Dbcv_children(r, p, ctx), {a, b}},
        {"children of A", Dbcv_children(a, p, ctx), {}},
        {"parents of A, once", Dbcv_parents(a, p, ctx), {r}},
        {"bound sites of A", Dbcv_bound_bsites(a, p, ctx), {s1, s3}},
        {"subtypes", Dbcv_subtypes(type, ctx), {sub}},
        {"sites of R", Dbcv_bsites(r, ctx), {s1, s2, s3}},
        {"tagged sites", Dbcv_tagged_bsites(r, "file", ctx), {s1, s3}},
        {"no sites", Dbcv_bsites(a, ctx), {}},
    };
    for (const Case &k : cases) {
        // A structure without rows, such as the children of A, must still give a list holding only
        // the 0 and not a null pointer.
        ASSERT_NE(k.list, nullptr) << k.what;
        EXPECT_EQ(sorted(ids_of(k.list)), sorted(k.want)) << k.what;
    }
    // Compared without sorting, since the order is the point: s3 names s1, s1 names s2, and the -9
    // of s2 ends the chain.
    EXPECT_EQ(ids_of(Dbcv_ordered_bsites(r, ctx)), (std::vector<Entid>{s3, s1, s2})) << "chain order";
    EXPECT_EQ(ids_of(Dbcv_query_subprojs(p)), std::vector<Entid>{b}) << "B only, not what B binds";
    EXPECT_TRUE(messages().empty());
}

TEST_F(DbqAssemblyTest, single_answers_and_time_writes)
{
    EXPECT_EQ(Dbcv_asm_root(p), r);
    EXPECT_EQ(Dbcv_asm_root(r), 0);
    EXPECT_EQ(Dbcv_child_by_name(r, p, "Alpha"), a) << "bound at two sites: one answer";
    EXPECT_EQ(Dbcv_child_by_name(r, p, "ALPHA"), 0) << "compared unchanged";
    EXPECT_EQ(Dbcv_fetch_bindings(p, s2), b);
    EXPECT_EQ(Dbcv_get_binding(p, s2), b);
    // Site sb is bound in B's own assembly and not in P's, so P has no answer for it.
    EXPECT_EQ(Dbcv_get_binding(p, sb), 0);
    EXPECT_EQ(Dbcv_is_member(a, p), 1) << "bound at two sites";
    EXPECT_EQ(Dbcv_is_member(c, p), 0);
    EXPECT_EQ(Dbcv_bsite_cnt(r), 3);
    EXPECT_EQ(Dbcv_bsite_cnt(a), 0);
    EXPECT_EQ(Dbcv_cached_children(p, r, ctx), nullptr) << "nothing fills the bindings cache";
    EXPECT_EQ(Dbcv_uncache_bindings(p), p);

    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Dbcv_set_sync_time(p, 77), 1);
    EXPECT_EQ(Dbcv_set_wa_time(b, 88), 1);
    EXPECT_EQ(Dbcv_set_sync_time(a, 99), 1) << "an assembly without bindings";
    ASSERT_EQ(Dbt_commit(1), 1);
    // A time is written to every binding of the given assembly: P has four (s0 to s3) and B has
    // one (sb). A has none, so its write changes no row and still reports success.
    EXPECT_EQ(one("select count ( * ) from bind where sync_time = 77"), "4");
    EXPECT_EQ(one("select count ( * ) from bind where wa_time = 88"), "1");
    EXPECT_EQ(one("select count ( * ) from bind where sync_time = 99"), "0");
    EXPECT_TRUE(messages().empty());
}

TEST(DbqCaseTest, name_patterns_are_folded_in_the_callers_buffer_before_they_are_bound)
{
    // A fixture run by hand, because dbmode.inf must exist before the modules are loaded and the
    // database is opened; the usual fixture has already opened it when a test body starts.
    // TestBody is defined only because the class could not be instantiated without it.
    struct Lower : dbtest::DbTest {
        void TestBody() override {}
        void run()
        {
            SetUp();
            write_db_file("dbmode.inf", "CASE=LOWER\n");
            load_modules();
            testing::internal::CaptureStdout();
            open();
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(Dbt_start(), 1);
            char n[] = "MixedName", v[] = "V1";
            CVID id = Dbcv_create("Demo", "file", n, v, "a", "225", 1, 0, 0, -1, 112, 100, nullptr);
            EXPECT_EQ(Dbt_commit(1), 1);
            // Arrays and not literals, since the call writes the folded text back into them.
            char name[] = "MIXED?AME", version[] = "v1";
            MTXID ctx = MTX_OPEN();
            Entid *ids = Dbcv_identify_patn("Demo", "*", name, version, ctx);
            EXPECT_STREQ(name, "mixed?ame") << "folded in place";
            ASSERT_NE(ids, nullptr);
            EXPECT_EQ(ids[0], id);
            EXPECT_EQ(ids[1], 0);
            char again[] = "mixedname", any[] = "*";
            ids = Dbcv_identify_patn("DEMO", "", again, any, ctx);
            // The name matches once it is folded, but "DEMO" is compared as it stands with the
            // stored "Demo", so the list is empty.
            EXPECT_EQ(ids[0], 0) << "the subsystem is not folded";
            Mtx_close(ctx);
            TearDown();
        }
    } t;
    t.run();
}

TEST(DbqChainTest, broken_chains_never_give_more_ids_than_rows)
{
    // In the first case no row names 1 as its next, so 1 starts the chain; it leads to 2, 2 leads
    // to 3, and the -5 of row 3 ends it. In the cycle each row is named by the other, so there is
    // no such start.
    struct Case {
        std::vector<Entid> ids;
        std::vector<int> next;
        std::vector<Entid> want;
    } cases[] = {
        {{3, 1, 2}, {-5, 2, 3}, {1, 2, 3}},       /* stored c, a, b; a first */
        {{7}, {-1}, {7}},
        {{1, 2}, {2, 1}, {1, 2}},                 /* a cycle starts at the first row */
        {{1, 2, 3}, {-1, -2, -3}, {1, 1, 1}},     /* three ends: gaps and repetitions */
    };
    for (const Case &c : cases) {
        // Room for exactly as many ids as there are rows, with no place for a closing 0. This is
        // why even a broken chain must not yield more.
        std::vector<Entid> out(c.ids.size());
        Dbq_chain_order(c.ids.data(), c.next.data(), static_cast<int>(c.ids.size()), out.data());
        EXPECT_EQ(out, c.want);
    }
}

} // namespace
