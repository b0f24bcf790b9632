// Exercises the relationship calls against a database in which each test first creates four
// versions, a to d. Changes go through in_tx, which wraps a call in its own committed transaction;
// results are then read through the listing calls, or directly from the relate table with rows and
// one. Statement hooks imitate a lost race or a deadlock at a chosen query. The message stack is
// checked as well, because several outcomes, such as a duplicate row or a bad id, must be reported
// by the return value alone.
#define QVD_SRC "tests/dbi/dbre_test"
/*
 * dbre_test.cpp - relationship rows on a database of the stand-in server: named
 * relationships made, found from either end, listed and unmade; bad ends and names; the
 * "successor" history walked forwards and backwards over a merge and a cycle; and a row
 * that a second process made first.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "dbi/dbcv.h"
#include "dbi/dbre.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"

namespace {

using dbtest::OpenDbTest;

// Copies an id list that ends at the first 0 into a vector; a null list gives an empty vector, so
// a test that must tell null from empty has to check the pointer itself.
std::vector<Entid> ids_of(const Entid *list)
{
    std::vector<Entid> v;
    for (int i = 0; list != nullptr && list[i] != 0; i++)
        v.push_back(list[i]);
    return v;
}

// The same for a list of texts, which ends at a null pointer. An empty string inside the list is
// kept as an element.
std::vector<std::string> texts_of(char **list)
{
    std::vector<std::string> v;
    for (int i = 0; list != nullptr && list[i] != nullptr; i++)
        v.push_back(list[i]);
    return v;
}

// Supplies the four versions and the transaction helper. The base's SetUp runs before anything
// here uses the database, and its TearDown runs last.
class DbreTest : public OpenDbTest {
  protected:
    // Handed to the calls that return lists and closed only in TearDown, so a list obtained with
    // it can be read up to the end of the test body.
    MTXID ctx = MTXID_BAD;
    CVID a, b, c, d;
    void SetUp() override
    {
        OpenDbTest::SetUp();
        ctx = MTX_OPEN();
        // The four versions are committed before the body starts, so a test can open its own
        // outermost transaction, and the rows are there for another process that connects.
        ASSERT_EQ(Dbt_start(), 1);
        a = make("a");
        b = make("b");
        c = make("c");
        d = make("d");
        ASSERT_EQ(Dbt_commit(1), 1);
    }
    void TearDown() override
    {
        // Switched off here as well as in the test that uses it, so that the debug echo can't
        // carry over into later tests of the same process.
        qvd_debug = 0;
        Mtx_close(ctx);
        OpenDbTest::TearDown();
    }
    // The name is taken by value and the version is a local array because both are passed as
    // writable character pointers; a string literal could not be.
    static CVID make(std::string name)
    {
        char version[] = "1";
        return Dbcv_create("demo", "file", name.data(), version, "alice", "225", 1000, 0, 0, -1, 112, 100, nullptr);
    }
    // Counts the rows of relate that meet the condition, or all rows if it is empty. It reads the
    // table directly, so it doesn't depend on the calls under test.
    static int rows(const std::string &where)
    {
        return std::stoi(one("select count ( * ) from relate" + (where.empty() ? "" : " where " + where)));
    }
    /* Runs f inside a transaction of its own and answers what it answered. */
    template <typename F> static int in_tx(F f)
    {
        // The checks are EXPECT because ASSERT can't be used in a function that returns a value.
        // The commit is sent even when f answers 0, so a refused call must itself have left
        // nothing behind for rows to find.
        EXPECT_EQ(Dbt_start(), 1);
        int r = f();
        EXPECT_EQ(Dbt_commit(1), 1);
        return r;
    }
};

// Follows one relationship through its life, with a "successor" row beside it from the middle on.
// Making it twice and unmaking it twice both answer 1, so callers need not look first.
TEST_F(DbreTest, a_relationship_is_made_once_found_from_both_ends_and_unmade)
{
    qvd_debug = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(in_tx([&] { return Dbre_relate(a, "uses", b); }), 1);
    EXPECT_EQ(in_tx([&] { return Dbre_relate(a, "uses", b); }), 1);
    std::string out = testing::internal::GetCapturedStdout();
    qvd_debug = 0;
    // Only the part before the time is known in advance. It is searched for again from one
    // character further on, to prove that the second Dbre_relate sent no insert.
    std::string echo = "dbre_relate_create insert into relate (from_cv, to_cv, name, create_time) values (" +
                       std::to_string(a) + ", " + std::to_string(b) + ", uses, ";
    size_t at = out.find(echo);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(echo, at + 1), std::string::npos) << "the second call inserts nothing";
    int when = 0;
    ASSERT_EQ(Dbre_relation_create_time(a, "uses", b, &when), 1);
    // The piece compared is one character longer than the number, to take in the closing
    // parenthesis: a time of 12345 would need the six characters "12345)". A longer number in the
    // echo would therefore not pass.
    EXPECT_EQ(out.substr(at + echo.size(), std::to_string(when).size() + 1), std::to_string(when) + ")")
        << "the echo shows the time stored";
    EXPECT_EQ(rows(""), 1);

    // The third argument picks the direction: with 0 the answer is the versions that point at b,
    // with 1 those that a points at.
    EXPECT_EQ(ids_of(Dbre_related_cvs(b, "uses", 0, ctx)), std::vector<Entid>{a});
    EXPECT_EQ(ids_of(Dbre_related_cvs(a, "uses", 1, ctx)), std::vector<Entid>{b});
    EXPECT_TRUE(ids_of(Dbre_related_cvs(a, "other", 1, ctx)).empty());
    // Dbre_add_pred(b, a) says that a comes before b, and stores a row named "successor" from a to
    // b. Both names are then found from b, although b is only the far end of both rows.
    EXPECT_EQ(in_tx([&] { return Dbre_add_pred(b, a); }), 1);
    std::vector<std::string> names = texts_of(Dbre_relationships(b, ctx));
    // Sorted first, so the check does not depend on the order in which the names are returned.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"successor", "uses"}));
    EXPECT_TRUE(texts_of(Dbre_relationships(c, ctx)).empty());

    // Each row is returned as three texts, from, to and name, so 6 means two rows. A 0 as an end,
    // or an empty or null name, leaves that part of the filter open; no match gives an empty list
    // and not null.
    struct Listing {
        CVID from, to;
        const char *name;
        size_t texts;
    } listings[] = {{0, 0, "", 6}, {0, 0, "uses", 3}, {a, 0, nullptr, 6}, {0, b, "successor", 3}, {c, 0, "", 0}};
    for (const Listing &l : listings) {
        char **t = Dbre_query_relationships(l.from, l.to, l.name, MTXID_BAD);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(texts_of(t).size(), l.texts) << l.from << " " << l.to;
    }
    EXPECT_EQ(texts_of(Dbre_query_relationships(0, 0, "uses", ctx)),
              (std::vector<std::string>{std::to_string(a), std::to_string(b), "uses"}));

    EXPECT_EQ(in_tx([&] { return Dbre_set_relation_create_time(a, "uses", b, 12345); }), 1);
    ASSERT_EQ(Dbre_relation_create_time(a, "uses", b, &when), 1);
    EXPECT_EQ(when, 12345);
    EXPECT_EQ(in_tx([&] { return Dbre_unrelate(a, "uses", b); }), 1);
    EXPECT_EQ(in_tx([&] { return Dbre_unrelate(a, "uses", b); }), 1) << "no such row is no error";
    EXPECT_EQ(rows("name = 'uses'"), 0);
    EXPECT_EQ(in_tx([&] { return Dbre_del_pred(b, a); }), 1);
    EXPECT_EQ(rows(""), 0);
    EXPECT_TRUE(messages().empty());
}

// An end of 0 or below and an empty name must each give 0 with no message and no row.
// Dbre_relate_no_check is held to the same rule, so the check it leaves out is not the one on its
// arguments.
TEST_F(DbreTest, bad_ends_and_names_are_refused_quietly)
{
    struct Case {
        CVID from;
        const char *name;
        CVID to;
    } cases[] = {{0, "x", b}, {a, "x", -1}, {-1, "x", b}, {a, "", b}};
    for (const Case &k : cases) {
        EXPECT_EQ(in_tx([&] { return Dbre_relate(k.from, k.name, k.to); }), 0);
        EXPECT_EQ(in_tx([&] { return Dbre_relate_no_check(k.from, k.name, k.to); }), 0);
        int when = 0;
        EXPECT_EQ(Dbre_relation_create_time(k.from, k.name, k.to, &when), 0);
    }
    EXPECT_EQ(rows(""), 0);
    EXPECT_TRUE(messages().empty());
}

TEST_F(DbreTest, history_walks_over_a_merge_and_a_cycle_list_each_version_once)
{
    /* a -> b -> c and a -> d -> c (a merge at c), then c -> a closes a cycle. */
    ASSERT_EQ(in_tx([&] {
                  // The && chain yields 1 only if all four calls succeed, and stops at the first
                  // that fails.
                  return Dbre_add_pred(b, a) && Dbre_add_pred(c, b) && Dbre_add_pred(d, a) && Dbre_add_pred(c, d);
              }),
              1);
    EXPECT_EQ(ids_of(Dbre_all_successors(c, ctx)), std::vector<Entid>{c}) << "no successors: the start alone";
    std::vector<Entid> fwd = ids_of(Dbre_all_successors(a, ctx));
    // b and d may come in either order, being both one step from a. c is two steps away by either
    // path, so it must come last and only once.
    ASSERT_EQ(fwd.size(), 4u);
    EXPECT_EQ(fwd.front(), a);
    EXPECT_EQ(fwd.back(), c) << "breadth first: c after both b and d";
    // A version is not its own predecessor merely by being the start; at least one step must lead
    // back to it.
    EXPECT_EQ(Dbre_is_predecessor_of(a, a, ctx), 0) << "no history leads from a back to a yet";
    EXPECT_EQ(Dbre_is_predecessor_of(a, c, ctx), 1);
    EXPECT_EQ(Dbre_is_predecessor_of(b, d, ctx), 0);

    ASSERT_EQ(in_tx([&] { return Dbre_add_pred(a, c); }), 1);
    // The lists are fetched while this array is built, after the cycle was closed, so a walk
    // without a record of visited versions would not end here.
    struct Walk {
        const char *what;
        Entid *list;
        CVID start;
    } walks[] = {{"successors of a", Dbre_all_successors(a, ctx), a},
                 {"predecessors of c", Dbre_all_predecessors(c, ctx), c},
                 {"predecessors of a", Dbre_all_predecessors(a, ctx), a}};
    for (const Walk &w : walks) {
        std::vector<Entid> got = ids_of(w.list);
        ASSERT_FALSE(got.empty()) << w.what;
        EXPECT_EQ(got.front(), w.start) << w.what;
        std::vector<Entid> s = got;
        std::sort(s.begin(), s.end());
        // The expected list must be in ascending order to match the sorted one, which relies on a
        // to d having been given rising ids.
        EXPECT_EQ(s, (std::vector<Entid>{a, b, c, d})) << w.what << ": each once, the start never again";
    }
    EXPECT_EQ(Dbre_is_predecessor_of(a, a, ctx), 1) << "the cycle leads back";
    EXPECT_EQ(Dbre_is_predecessor_of(c, b, ctx), 1);
    EXPECT_EQ(Dbre_is_predecessor_of(0, b, ctx), 0);
    // One step only: c is reached directly from b and d, and a leads directly to b and d, whatever
    // the cycle adds further away.
    EXPECT_EQ(ids_of(Dbre_predecessors(c, ctx)).size(), 2u);
    EXPECT_EQ(ids_of(Dbre_successors(a, ctx)).size(), 2u);
    EXPECT_TRUE(messages().empty());
}

// In each case the other process's row is already there when our call starts. The hooks make our
// own looks report nothing, which gives the same course as a row that arrives between the look and
// the insert, without depending on timing.
TEST_F(DbreTest, a_row_another_process_made_first_counts_as_made)
{
    struct Case {
        const char *what;
        const char *name;
        int (*relate)(CVID, const char *, CVID);
        std::vector<const char *> missed; /* our looks that run before the other insert is seen */
    } cases[] = {
        {"the look finds it", "dup1", Dbre_relate, {}},
        {"the insert meets it", "dup2", Dbre_relate_no_check, {"select create_time from relate"}},
        {"both looks miss it, the insert meets it", "dup3", Dbre_relate,
         {"select count", "select create_time from relate"}},
    };
    for (const Case &k : cases) {
        // The child makes its own connection and leaves by _exit, so it runs neither the rest of
        // the test nor the fixture's clean-up. Exit codes 3 and 4 tell a failed connect from a
        // failed insert.
        pid_t child = fork();
        if (child == 0) {
            if (!child_connect())
                _exit(3);
            _exit(child_exec("insert into relate ( from_cv , to_cv , name , create_time ) values ( " +
                             std::to_string(a) + " , " + std::to_string(b) + " , '" + k.name + "' , 42 )")
                      ? 0
                      : 4);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << k.what;
        for (const char *look : k.missed)
            hook_notfound(look, 1);
        EXPECT_EQ(in_tx([&] { return k.relate(a, k.name, b); }), 1) << k.what;
        // Cleared before rows is called, because its own query begins with "select count" like one
        // of the hooked looks.
        hook_clear();
        std::string where = std::string("name = '") + k.name + "'";
        EXPECT_EQ(rows(where), 1) << k.what;
        // The time 42 was written by the child alone, so finding it shows that our call neither
        // replaced nor updated the row.
        EXPECT_EQ(one("select create_time from relate where " + where), "42") << k.what << ": the other process's row";
        EXPECT_TRUE(messages().empty()) << k.what << ": a duplicate is no error";
    }
}

// a stands at the near end of one row and at the far end of another; both must go, while the row
// from b to c stays.
TEST_F(DbreTest, unrelating_everything_clears_both_ends_and_touches_the_version)
{
    ASSERT_EQ(in_tx([&] { return Dbre_relate(a, "uses", b) && Dbre_relate(c, "uses", a) && Dbre_relate(b, "x", c); }),
              1);
    EXPECT_EQ(in_tx([&] { return Dbre_unrelate_all(a); }), 1);
    EXPECT_EQ(rows(""), 1);
    // 1000 is the time that make passes when it creates the version, so a larger value shows that
    // the call set a new one.
    EXPECT_GT(Dbcv_modify_time(a), 1000);
}

#ifdef QVD_TEST_ORACLE
TEST_F(DbreTest, oracle_a_deadlock_fails_at_once_and_leaves_the_transaction_open)
{
    ASSERT_EQ(in_tx([&] { return Dbre_relate(a, "uses", b); }), 1);
    // Both functions have the same signature, so one loop can run them; the piece is the statement
    // text at which the deadlock is raised.
    struct Case {
        const char *what, *piece;
        int (*call)(CVID, const char *, CVID);
    } cases[] = {
        {"the existence test", "select count", dbre_relate_exists},
        {"the delete of one relationship", "delete from relate", Dbre_unrelate},
    };
    for (const Case &k : cases) {
        ASSERT_EQ(Dbt_start(), 1);
        hook_deadlock(k.piece, 1);
        // Taken after Dbt_start, so the difference counts only what the call itself sends. A retry
        // would make it 2.
        long before = stmt_count();
        EXPECT_EQ(k.call(a, "uses", b), 0) << k.what;
        EXPECT_EQ(stmt_count() - before, 1) << k.what << ": run once, never again";
        EXPECT_EQ(messages(), std::vector<int>{DBAD_MSG_BUSY}) << k.what;
        EXPECT_EQ(Dbt_intransac(), 1) << k.what << ": the caller's transaction stays open";
        // The failed call leaves the decision to its caller, so the test ends the transaction
        // itself; the next case needs to start at level 1 again.
        Dbt_cancel(1);
        hook_clear();
    }
    EXPECT_EQ(rows("name = 'uses'"), 1);
}
#endif

} // namespace
