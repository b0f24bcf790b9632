// Runs the browse queries against one large project and compares their flat result lists with what
// the fixture inserted. The bindings query leaves its children, sites and column texts behind for
// separate getter calls, so the query has to come first; the other queries return their list
// directly. Lists of texts end with a null pointer and lists of ids with 0, and two helpers copy
// them into vectors for comparison. The last part calls the same queries through built-ins from an
// assembled module that is loaded into the interpreter.
#define QVD_SRC "tests/dbi/dbcv_browse_test"
/*
 * The browse queries of the project views on a database made by qvd_dbcreate: a project
 * of 1,000 members with one binding site and one "title" attribute each (made with
 * insert statements in the fixture), listed with chosen columns, their sites and counts,
 * the attribute texts of a sub-query's set with the access rule applied, the distinct
 * names and versions and the highest instance; the refusals; and the same from an
 * assembled DIzidu program through the dbi built-ins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asm.h"
#include "db_fixture.h"
#include "dbi/dbat.h"
#include "dbi/dbcv.h"
#include "dbi/dbcv_browse.h"
#include "dbi/dbi.h"
#include "dbi/dbq.h"
#include "dbi/dbre.h"
#include "dbi/dbt.h"

namespace {

using Texts = std::vector<std::string>;
using Ids = std::vector<int>;

// With these values the project is 10000, the members 10001 to 11000, their sites 30001 to 31000
// and their attribute rows 50001 to 51000. The ranges don't meet, so a wrong kind of id in a
// result can't pass for a right one.
constexpr int MEMBERS = 1000;
constexpr int FIRST_ID = 10000;      /* the project; its members follow */
constexpr int BSITE_OFFSET = 20000;  /* a member's binding site: its id plus this */
constexpr int ATTRIB_OFFSET = 40000; /* a member's "title" row: its id plus this */

// Copies the texts up to the null pointer that ends the list; a null list gives an empty vector.
Texts texts(char **list)
{
    Texts out;
    for (char **p = list; p != nullptr && *p != nullptr; ++p)
        out.push_back(*p);
    return out;
}

// Copies up to the first 0, so a list that held 0 as a value would be cut short. Lists of id and
// count pairs can be read this way because children with a count of 0 are left out of them.
Ids ids(const Entid *list)
{
    Ids out;
    for (const Entid *p = list; p != nullptr && *p != 0; ++p)
        out.push_back(*p);
    return out;
}

// Gives each test the filled project and an open interpreter context. The rows are written with
// plain SQL rather than through the layer, so the expected values do not depend on the code being
// tested.
class Browse : public dbtest::OpenDbTest {
  protected:
    int project = 0;
    // Starts above all the fixture's ranges, and component versions and sites added by a test draw
    // from the same counter.
    int next_id = 90000;
    MTXID ctx = MTXID_BAD;
    void SetUp() override
    {
        OpenDbTest::SetUp();
        ctx = MTX_OPEN();
        begin();
        /* Ids are written out: the Oracle build's tables have no serial column. The
         * binding site and the attribute of member n take n's id plus a fixed offset. */
        ASSERT_EQ(sql("insert into compver (id, status, create_time, modify_time, owner, is_asm, is_model, subsystem, "
                      "cvtype, name, version, has_cvtype, has_model) values (" +
                      std::to_string(FIRST_ID) +
                      ", '15', 1, 1, 'bob', 1, 0, 'big', 'project', 'big', '1', 110, 100)"),
                  0);
        project = std::stoi(one("select id from compver where name = 'big'"));
        // Member i gets id 10001 + i and the name "task" plus i, for example task123 with id
        // 10124.
        for (int i = 0; i < MEMBERS; i++)
            ASSERT_EQ(sql("insert into compver (id, status, create_time, modify_time, owner, is_asm, is_model, "
                          "subsystem, cvtype, name, version, has_cvtype, has_model) values (" +
                          std::to_string(FIRST_ID + 1 + i) + ", '15', 1, 1, 'bob', 0, 0, 'big', 'file', 'task" +
                          std::to_string(i) + "', '1', 112, 100)"),
                      0);
        std::string p = std::to_string(project);
        // One site for each member, owned by the project and tagged with the member's name. The
        // next statement relies on that tag to pair them.
        ASSERT_EQ(sql("insert into bsite (id, tag, info, is_bsite_of, has_bstype, has_next_bs) select id + " +
                      std::to_string(BSITE_OFFSET) + ", name, name, " + p +
                      ", 30, 0 from compver where subsystem = 'big' and cvtype = 'file'"),
                  0);
        // Matching the tag with the name makes exactly one binding for each member. The project is
        // in subsystem 'big' as well, but no site carries its name, so it is not bound to itself.
        // The time 77 is looked for again in a later test.
        ASSERT_EQ(sql("insert into bind (has_asm, has_bound_bs, has_parent, has_child, create_time) select " + p +
                      ", bsite.id, " + p + ", compver.id, 77 from bsite, compver where bsite.is_bsite_of = " + p +
                      " and bsite.tag = compver.name and compver.subsystem = 'big'"),
                  0);
        // The text is the name and an exclamation mark, so a result that returned the name in
        // place of the attribute would be noticed.
        ASSERT_EQ(sql("insert into attrib (id, name, modify_time, textval, is_attr_of, has_attype) select id + " +
                      std::to_string(ATTRIB_OFFSET) +
                      ", 'title', 1, name || '!', id, 23 from compver where subsystem = 'big' and cvtype = 'file'"),
                  0);
        // Ends the plain transaction, so that a test can start its own with Dbt_start.
        ASSERT_EQ(sql("commit work"), 0);
    }
    /* A transaction of plain statements: the Oracle server starts one by itself. */
    void begin()
    {
        if (!oracle) {
            ASSERT_EQ(sql("begin work"), 0);
        }
    }
    /* A component version of its own id (above the members'). */
    int insert_cv(const std::string &columns, const std::string &values)
    {
        int id = next_id++;
        EXPECT_EQ(sql("insert into compver (id, " + columns + ") values (" + std::to_string(id) + ", " + values + ")"),
                  0)
            << values;
        return id;
    }
    // The new site is empty until the test adds a bind row that names it.
    int insert_bsite(const std::string &tag, int owner)
    {
        int id = next_id++;
        EXPECT_EQ(sql("insert into bsite (id, tag, info, is_bsite_of, has_bstype, has_next_bs) values (" +
                      std::to_string(id) + ", '" + tag + "', 'x', " + std::to_string(owner) + ", 30, 0)"),
                  0);
        return id;
    }
    void TearDown() override
    {
        // The rule set by a test belongs to the layer, not to this object, and would otherwise
        // still apply in the next test.
        Dbcv_set_attr_read_check(nullptr);
        Mtx_close(ctx);
        OpenDbTest::TearDown();
    }
    // Looks the id up by name, so i counts from 0 as in the names.
    int member(int i) { return std::stoi(one("select id from compver where name = 'task" + std::to_string(i) + "'")); }
    // For cases where further messages may stand beside the expected one.
    static bool has(const std::vector<int> &msgs, int n) { return std::find(msgs.begin(), msgs.end(), n) != msgs.end(); }
};

TEST_F(Browse, the_children_of_a_project_come_with_the_columns_asked_for)
{
    // The array must end with a null pointer, which is how the query finds the number of columns.
    char *names[] = {(char *)"name", (char *)"status", (char *)"release", (char *)"is_asm",
                     (char *)"created_in_is_local_dbid", nullptr};
    ASSERT_EQ(Dbcv_bsites_bindings_attrs_query(project, 0, names, ctx), 1) << messages().size();
    Ids cvs = ids(Dbcv_bsites_bindings_attrs_getcvs());
    Ids sites = ids(Dbcv_bsites_bindings_attrs_getbsites());
    Texts cols = texts(Dbcv_bsites_bindings_attrs_getattrs());
    ASSERT_EQ(cvs.size(), static_cast<size_t>(MEMBERS));
    ASSERT_EQ(sites.size(), cvs.size()) << "every site is bound: no empty site is looked for";
    ASSERT_EQ(cols.size(), 5u * MEMBERS);
    // The texts lie row after row, so column j of row i is at 5 * i + j; the status of row 97, for
    // example, is at 486. Each checked row costs two more queries, hence the step of 97, which
    // samples 11 of the 1000 rows.
    for (size_t i = 0; i < cvs.size(); i += 97) {
        std::string name = one("select name from compver where id = " + std::to_string(cvs[i]));
        EXPECT_EQ(cols[5 * i], name);
        EXPECT_EQ(cols[5 * i + 1], "0x000F") << "no status table loaded";
        // The fixture's insert gives no release, and a missing value is shown by this text rather
        // than by an empty one.
        EXPECT_EQ(cols[5 * i + 2], "<void>");
        EXPECT_EQ(cols[5 * i + 3], "0");
        EXPECT_EQ(cols[5 * i + 4], "-1");
        // With no empty sites in front, the site at i belongs to the child at i.
        EXPECT_EQ(std::to_string(sites[i]),
                  one("select has_bound_bs from bind where has_child = " + std::to_string(cvs[i])));
    }
}

TEST_F(Browse, a_parent_with_unbound_sites_lists_them_first)
{
    /* Member 0 owns three sites; two children are bound at two of them. */
    int owner = member(0), c1 = member(1), c2 = member(2);
    std::string o = std::to_string(owner);
    // s1 and s3 get a child below and s2 stays empty.
    int s1 = insert_bsite("s1", owner), s2 = insert_bsite("s2", owner), s3 = insert_bsite("s3", owner);
    std::string p = std::to_string(project);
    ASSERT_EQ(sql("insert into bind (has_asm, has_bound_bs, has_parent, has_child, create_time) values (" + p + ", " +
                  std::to_string(s1) + ", " + o + ", " + std::to_string(c1) + ", 5)"),
              0);
    ASSERT_EQ(sql("insert into bind (has_asm, has_bound_bs, has_parent, has_child, create_time) values (" + p + ", " +
                  std::to_string(s3) + ", " + o + ", " + std::to_string(c2) + ", 6)"),
              0);
    char *names[] = {(char *)"name", nullptr};
    ASSERT_EQ(Dbcv_bsites_bindings_attrs_query(project, owner, names, ctx), 1);
    Ids cvs = ids(Dbcv_bsites_bindings_attrs_getcvs());
    Ids sites = ids(Dbcv_bsites_bindings_attrs_getbsites());
    ASSERT_EQ(cvs.size(), 2u);
    // The site list is longer than the list of children by the number of empty sites, so the same
    // index no longer means the same binding.
    ASSERT_EQ(sites.size(), 3u);
    EXPECT_EQ(sites[0], s2) << "the empty site first";
    // Only the place of the empty site is fixed. The order of the bound ones is left open, so they
    // are sorted before the comparison.
    Ids bound(sites.begin() + 1, sites.end());
    std::sort(bound.begin(), bound.end());
    EXPECT_EQ(bound, (Ids{s1, s3}));

    /* Counts: member 0 owns its three sites; the join leaves out children without one. */
    Entid *counts = Dbcv_children_bs_count_ary(project, project);
    Ids pairs = ids(counts);
    ASSERT_EQ(pairs.size() % 2, 0u);
    auto at = std::find(pairs.begin(), pairs.end(), owner);
    ASSERT_NE(at, pairs.end());
    EXPECT_EQ(*(at + 1), 3);
    EXPECT_EQ(ids(Dbcv_children_bs_count_ary(project, owner)), Ids{}) << "children 1 and 2 own no site";

    // Each binding gives three texts: the child's name, its id and the time of the binding. The
    // order of the bindings is left open, so the expected values are chosen by the id.
    Texts times = texts(Dbcv_children_bindtime_ary(project, owner));
    ASSERT_EQ(times.size(), 6u);
    for (size_t i = 0; i < times.size(); i += 3) {
        int child = std::stoi(times[i + 1]);
        EXPECT_EQ(times[i], child == c1 ? "task1" : "task2");
        EXPECT_EQ(times[i + 2], child == c1 ? "5" : "6");
    }
}

#ifndef QVD_TEST_ORACLE
/* Closing the database drops the statements the layer keeps prepared; after a reopen in
 * the same process each one is prepared again and gives the same answers. */
TEST_F(Browse, the_kept_statements_run_again_after_the_database_is_closed_and_reopened)
{
    // The empty site gives the query for empty sites a row to find, so its answer is not trivially
    // zero.
    int owner = member(0);
    int site = insert_bsite("empty", owner);
    std::string sub = "select has_child from bind where has_asm = " + std::to_string(project);
    // Runs the queries one after another and gathers their answers as texts, so that two runs can
    // be compared in one step. Where ids are not of interest only the list's length is kept. The
    // positions matter: entries 0, 1 and 4 are checked by index below.
    auto answers = [&] {
        char *names[] = {(char *)"name", nullptr};
        std::vector<Texts> all;
        EXPECT_EQ(Dbcv_bsites_bindings_attrs_query(project, owner, names, ctx), 1) << messages().size();
        all.push_back({std::to_string(ids(Dbcv_bsites_bindings_attrs_getbsites()).size())});
        EXPECT_EQ(Dbcv_bsites_bindings_attrs_query(project, 0, names, ctx), 1) << messages().size();
        all.push_back(texts(Dbcv_bsites_bindings_attrs_getattrs()));
        Ids counts = ids(Dbcv_children_bs_count_ary(project, project));
        all.push_back({std::to_string(counts.size())});
        all.push_back(texts(Dbcv_children_bindtime_ary(project, project)));
        all.push_back(texts(Dbcv_pts_browse_query(sub.c_str(), "task", "title")));
        Ids children = ids(Dbcv_asm_children(project, ctx)), parents = ids(Dbcv_asm_parents(owner, ctx));
        all.push_back({std::to_string(children.size()), std::to_string(parents.size())});
        all.push_back(texts(Dbre_relationships(owner, ctx)));
        return all;
    };
    // The first answers are checked by themselves, since two runs that both returned nothing would
    // also compare as equal.
    std::vector<Texts> before = answers();
    ASSERT_EQ(before.at(0), Texts{"1"}) << "site " << site << " is empty";
    ASSERT_EQ(before.at(1).size(), static_cast<size_t>(MEMBERS));
    ASSERT_EQ(before.at(4).size(), 3u * MEMBERS);
    // The second round closes a database whose statements were prepared after a reopen, which the
    // first round does not cover.
    for (int round = 0; round < 2; round++) {
        reopen();
        EXPECT_EQ(answers(), before) << "round " << round;
        EXPECT_EQ(messages(), std::vector<int>{});
    }
}
#endif

TEST_F(Browse, column_lists_outside_the_limits_are_refused)
{
    // The limit is 20 columns, so this list is one name too long.
    std::vector<char *> many(DBCV_BROWSE_MAX_COLUMNS + 1, (char *)"name");
    many.push_back(nullptr);
    struct Case {
        const char *what;
        std::vector<char *> names;
        // The two refusals differ: too many names are reported, while an unknown name only makes
        // the query answer 0.
        int msgno; /* 0: answers 0 without a message */
    } cases[] = {
        {"21 names", many, DBCV_MSG_BROWSE},
        {"a name outside the table", {(char *)"name", (char *)"colour", nullptr}, 0},
    };
    for (Case &c : cases) {
        EXPECT_EQ(Dbcv_bsites_bindings_attrs_query(project, 0, c.names.data(), ctx), 0) << c.what;
        // Kept in a variable because reading the messages also clears them.
        std::vector<int> msgs = messages();
        if (c.msgno == 0)
            EXPECT_EQ(msgs, std::vector<int>{}) << c.what;
        else
            EXPECT_TRUE(has(msgs, c.msgno)) << c.what;
    }
    // Exactly at the limit the query runs. Repeated names are not merged, so the same column comes
    // back twenty times for each row.
    std::vector<char *> twenty(DBCV_BROWSE_MAX_COLUMNS, (char *)"version");
    twenty.push_back(nullptr);
    EXPECT_EQ(Dbcv_bsites_bindings_attrs_query(project, 0, twenty.data(), ctx), 1);
    EXPECT_EQ(texts(Dbcv_bsites_bindings_attrs_getattrs()).size(), 20u * MEMBERS);
}

TEST_F(Browse, a_column_the_configuration_lacks_is_refused_with_a_message)
{
    /* "modifiable_in" is no acceleration attribute of this database. */
    ASSERT_EQ(sql("update control set info = 'other_key' where id = 13"), 0);
    char *names[] = {(char *)"name", (char *)"modifiable_in_is_local_dbid", nullptr};
    EXPECT_EQ(Dbcv_bsites_bindings_attrs_query(project, 0, names, ctx), 0);
    EXPECT_TRUE(has(messages(), DBCV_MSG_BROWSE));
    // "created_in" is still in the list, so the missing name affects only queries that ask for it.
    char *fine[] = {(char *)"name", (char *)"created_in_is_local_dbid", nullptr};
    EXPECT_EQ(Dbcv_bsites_bindings_attrs_query(project, 0, fine, ctx), 1);
    EXPECT_EQ(texts(Dbcv_bsites_bindings_attrs_getattrs()).size(), 2u * MEMBERS);
}

// An access rule that allows even ids. On a refusal it also pushes a warning, as a real check
// might, so the test can see whether the browse takes that warning away again.
int even_only(CVID cv, const char *attribute)
{
    EXPECT_STREQ(attribute, "title");
    if (cv % 2 == 0)
        return 1;
    ESTK_PUSH(EMI_WARNING, 7115, "read", "x");
    return 0;
}

TEST_F(Browse, the_attribute_texts_of_a_set_pass_the_access_rule)
{
    std::string sub = "select has_child from bind where has_asm = " + std::to_string(project);
    // Each row is three texts: the id, the name with the given prefix taken off, and the
    // attribute's text. Member 123 gives its id, "123" and "task123!".
    Texts rows = texts(Dbcv_pts_browse_query(sub.c_str(), "task", "title"));
    ASSERT_EQ(rows.size(), 3u * MEMBERS);
    int id123 = member(123);
    auto at = std::find(rows.begin(), rows.end(), std::to_string(id123));
    ASSERT_NE(at, rows.end());
    EXPECT_EQ(*(at + 1), "123");
    EXPECT_EQ(*(at + 2), "task123!");

    Dbcv_set_attr_read_check(even_only);
    rows = texts(Dbcv_pts_browse_query(sub.c_str(), "task", "title"));
    ASSERT_EQ(rows.size(), 3u * MEMBERS);
    // A refused row is not dropped: the list keeps its 3000 texts and only the third text of the
    // row is empty.
    for (size_t i = 0; i < rows.size(); i += 3) {
        bool even = std::stoi(rows[i]) % 2 == 0;
        EXPECT_EQ(rows[i + 2].empty(), !even) << rows[i];
    }
    EXPECT_EQ(messages(), std::vector<int>{}) << "refusals are answers, not errors";

    /* A prefix as long as the name leaves the empty text; another attribute, no rows. */
    rows = texts(Dbcv_pts_browse_query(("select id from compver where name = 'task7'"), "task7", "title"));
    // The access rule is still in force, so the expected text depends on whether the id is even.
    EXPECT_EQ(rows, (Texts{std::to_string(member(7)), "", std::to_string(member(7) % 2) == "0" ? "task7!" : ""}));
    // A version without the attribute gives no row at all, unlike a refused one, which keeps its
    // row.
    EXPECT_EQ(texts(Dbcv_pts_browse_query(sub.c_str(), "task", "nothing")), Texts{});
}

TEST_F(Browse, attribute_texts_of_every_length_come_back_whole)
{
    /* The texts reach the browse rows through the server's large-object reads: empty, one
     * character, the short-text limit and a text beyond a 16-bit length. */
    const size_t lengths[] = {0, 1, 64, 100000};
    std::vector<std::string> want;
    std::vector<int> cvs;
    ASSERT_EQ(Dbt_start(), 1);
    for (size_t n : lengths) {
        // Every 97th character is replaced by a letter from b to x, starting with b, g and l, so a
        // piece that is lost, repeated or moved changes the text. A run of one letter would show
        // only a wrong length.
        std::string text(n, 'a');
        for (size_t i = 0; i < n; i += 97)
            text[i] = static_cast<char>('b' + i % 23);
        // The length is part of the name, so with the prefix "note" taken off the second text of
        // each row is the length itself.
        int cv = insert_cv("status, subsystem, cvtype, name, version",
                           "'15', 'long', 'file', 'note" + std::to_string(n) + "', '1'");
        ASSERT_GT(Dbat_create(cv, "body", 23, DBAT_KIND_GENERIC, text.c_str(), "", 0, 0).id, 0) << n;
        want.push_back(text);
        cvs.push_back(cv);
    }
    ASSERT_EQ(Dbt_commit(1), 1);
    Texts rows = texts(Dbcv_pts_browse_query("select id from compver where subsystem = 'long'", "note", "body"));
    ASSERT_EQ(rows.size(), 3 * std::size(lengths)) << messages().size();
    // The rows may come in any order, so the id is used to find which length a row belongs to. An
    // unknown id gives k equal to the size and stops the test there.
    for (size_t i = 0; i < rows.size(); i += 3) {
        size_t k = std::find(cvs.begin(), cvs.end(), std::stoi(rows[i])) - cvs.begin();
        ASSERT_LT(k, cvs.size()) << rows[i];
        EXPECT_EQ(rows[i + 1], std::to_string(lengths[k]));
        EXPECT_EQ(rows[i + 2], want[k]) << "length " << lengths[k];
    }
    /* The reused buffer shrinks with the values: a short text after the long one. */
    rows = texts(Dbcv_pts_browse_query(("select id from compver where id = " + std::to_string(cvs[1])).c_str(), "",
                                       "body"));
    EXPECT_EQ(rows, (Texts{std::to_string(cvs[1]), "note1", want[1]}));
}

#ifdef QVD_TEST_ORACLE
TEST_F(Browse, oracle_empty_sites_are_found_with_not_exists)
{
    int owner = member(0), c1 = member(1);
    int s1 = insert_bsite("s1", owner), s2 = insert_bsite("s2", owner);
    ASSERT_EQ(sql("insert into bind (has_asm, has_bound_bs, has_parent, has_child, create_time) values (" +
                  std::to_string(project) + ", " + std::to_string(s1) + ", " + std::to_string(owner) + ", " +
                  std::to_string(c1) + ", 5)"),
              0);
    char *names[] = {(char *)"name", nullptr};
    // In debug mode the statements are echoed to standard output, which is how the test sees their
    // text.
    qvd_debug = 1;
    testing::internal::CaptureStdout();
    int ok = Dbcv_bsites_bindings_attrs_query(project, owner, names, ctx);
    std::string echo = testing::internal::GetCapturedStdout();
    // Switched off before the first assertion, because a failed ASSERT leaves the test at once and
    // the echo would stay on for the following ones.
    qvd_debug = 0;
    ASSERT_EQ(ok, 1) << messages().size();
    // One empty and one bound site leave only one possible order, so no sorting is needed.
    EXPECT_EQ(ids(Dbcv_bsites_bindings_attrs_getbsites()), (Ids{s2, s1}));
    EXPECT_NE(echo.find("and not exists ( select has_bound_bs from bind"), std::string::npos) << echo;
    // In SQL, "not in" over a set that contains a null selects nothing, while "not exists" is not
    // affected by nulls.
    EXPECT_EQ(echo.find("not in"), std::string::npos) << echo;
}

TEST_F(Browse, oracle_the_browse_statement_is_prepared_once_and_its_errors_are_mapped)
{
    std::string sub = "select has_child from bind where has_asm = " + std::to_string(project);
    long before = stmt_count();
    ASSERT_EQ(texts(Dbcv_pts_browse_query(sub.c_str(), "task", "title")).size(), 3u * MEMBERS);
    // The first run counts the prepare as well as the statements needed each time, so a second run
    // with the same text must take exactly one fewer.
    long first = stmt_count() - before;
    before = stmt_count();
    ASSERT_EQ(texts(Dbcv_pts_browse_query(sub.c_str(), "task", "title")).size(), 3u * MEMBERS);
    EXPECT_EQ(stmt_count() - before, first - 1) << "the same text is opened without a prepare";

    /* A deadlock at the open is reported once, with no second attempt. */
    hook_deadlock("attrib.textval from compver", 1);
    before = stmt_count();
    char **rows = Dbcv_pts_browse_query(sub.c_str(), "task", "title");
    // A failed query answers with the layer's shared empty list, so the pointer itself is
    // compared. Callers can walk the result without testing for null.
    EXPECT_EQ(rows, dbcv_empty_strarr());
    EXPECT_EQ(stmt_count() - before, 1);
    EXPECT_EQ(messages(), std::vector<int>{DBAD_MSG_BUSY});
    hook_error("attrib.textval from compver", 1);
    EXPECT_EQ(Dbcv_pts_browse_query(sub.c_str(), "task", "title"), dbcv_empty_strarr());
    // The text is read before messages(), which clears what was reported.
    EXPECT_NE(top_text().find("dbcv_pts_browse_query"), std::string::npos) << top_text();
    EXPECT_EQ(messages(), std::vector<int>{14518});
}
#endif

TEST_F(Browse, sub_queries_outside_the_grammar_run_nothing)
{
    // Each entry breaks one or more rules: a second statement, a column other than id, an "or"
    // with a trailing comment, a statement that is no select, two columns, and an unknown table.
    const char *bad[] = {
        "select id from compver; delete from compver",
        "select name from compver",
        "select id from compver where name = 'a' or 1 = 1 --",
        "delete from compver",
        "select id, name from compver",
        "select id from nosuch",
    };
    for (const char *q : bad) {
        char **rows = Dbcv_pts_browse_query(q, "", "title");
        EXPECT_EQ(rows, dbcv_empty_strarr()) << q;
        EXPECT_EQ(rows[0], nullptr) << q;
        EXPECT_TRUE(has(messages(), 14614)) << q;
    }
    /* A quote inside a literal is part of the bound text, not of the statement. */
    EXPECT_EQ(texts(Dbcv_pts_browse_query("select id from compver where name = 'task1'' or ''1'", "", "title")),
              Texts{});
    EXPECT_EQ(messages(), std::vector<int>{});
    // The pattern fits task1, task10 to task19 and task100 to task199: 1 + 10 + 100 = 111 versions
    // with three texts each.
    EXPECT_EQ(texts(Dbcv_pts_browse_query("select id from compver where name matches 'task1*'", "", "title")).size(),
              3u * 111);
    EXPECT_EQ(messages(), std::vector<int>{});
    // The members and the project are all still there, so the refused deletes did not run.
    EXPECT_EQ(one("select count(*) from compver where subsystem = 'big'"), std::to_string(MEMBERS + 1));
}

TEST_F(Browse, distinct_names_versions_and_the_highest_instance)
{
    // The two projects differ from 'big' in one respect each: alpha has another owner, beta
    // another status. This lets each filter below remove exactly one of them.
    insert_cv("status, owner, subsystem, cvtype, name, version", "'15', 'eve', 'x', 'project', 'alpha', '2'");
    insert_cv("status, owner, subsystem, cvtype, name, version", "'29', 'bob', 'y', 'project', 'beta', '3'");
    auto sorted = [](char **list) {
        Texts t = texts(list);
        std::sort(t.begin(), t.end());
        return t;
    };
    // A null argument leaves its filter out. The owner "bob" then removes alpha, and status "15"
    // removes beta as well.
    EXPECT_EQ(sorted(Dbcv_get_uniq_projnames(nullptr, nullptr)), (Texts{"alpha", "beta", "big"}));
    EXPECT_EQ(sorted(Dbcv_get_uniq_projnames("bob", "")), (Texts{"beta", "big"}));
    EXPECT_EQ(sorted(Dbcv_get_uniq_projnames("bob", "15")), Texts{"big"});
    char name[] = "alpha";
    EXPECT_EQ(sorted(Dbcv_get_uniq_versions("", "", name, "", "")), Texts{"2"});
    Texts all = sorted(Dbcv_get_uniq_versions(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(all, (Texts{"1", "2", "3"})) << "no filter: every version, no where clause";

    // The number is read from the subsystem. The highest is 12, taken from an entry without the
    // prefix "p", and the comparison is by number: as text, "p3" would sort after "12".
    for (const char *s : {"p3", "12", "p7x", "q9"})
        insert_cv("status, subsystem, cvtype, name, version", "'15', '" + std::string(s) + "', 'inst', 'slot', '1'");
    char slot[] = "slot", none[] = "none";
    EXPECT_EQ(Dbcv_get_max_instance("inst", slot, "p"), 12);
    EXPECT_EQ(Dbcv_get_max_instance("inst", slot, nullptr), 12);
    // With no version of that name the answer is 0, not an error.
    EXPECT_EQ(Dbcv_get_max_instance("inst", none, "p"), 0);
}

/* ---- the dbi built-ins ------------------------------------------------------------------------ */

constexpr const char *PROGRAM = R"(
.module t
.func public pts(q : string, prefix : string, name : string) : array<string>
    push %q
    push %prefix
    push %name
    ccall:3 dbi:Dbi_pts_browse_query -> string[]
    fret stk
.end
.func public children(a : integer, p : integer, names : array<string>) : integer
    push %a
    push %p
    push %names
    ccall:3 dbi:Dbi_bsites_bindings_attrs_query -> integer
    fret stk
.end
.func public cvs() : array<integer>
    ccall:0 dbi:Dbi_bsites_bindings_attrs_getcvs -> integer[]
    fret stk
.end
.func public attrs() : array<string>
    ccall:0 dbi:Dbi_bsites_bindings_attrs_getattrs -> string[]
    fret stk
.end
.func public bindtimes(a : integer, p : integer) : array<string>
    push %a
    push %p
    ccall:2 dbi:Dbi_children_bindtime_ary -> string[]
    fret stk
.end
.func public counts(a : integer, p : integer) : array<integer>
    push %a
    push %p
    ccall:2 dbi:Dbi_children_bs_count_ary -> integer[]
    fret stk
.end
.func public projnames(o : string, s : string) : array<string>
    push %o
    push %s
    ccall:2 dbi:Dbi_get_uniq_projnames -> string[]
    fret stk
.end
.func public versions(a : string, b : string, c : string, d : string, e : string) : array<string>
    push %a
    push %b
    push %c
    push %d
    push %e
    ccall:5 dbi:Dbi_get_uniq_versions -> string[]
    fret stk
.end
.func public max_instance(t : string, n : string, p : string) : integer
    push %t
    push %n
    push %p
    ccall:3 dbi:Dbi_get_max_instance -> integer
    fret stk
.end
)";

// Repeats the browse through the interpreter. Each function of the module pushes its parameters in
// order, calls one built-in and returns what that leaves on the stack, so any difference from the
// direct calls comes from the passing of arguments or results.
class BrowseBuiltins : public Browse {
  protected:
    void SetUp() override
    {
        Browse::SetUp();
        // The base set-up must have run, as the library is written below root. Once it is added to
        // the object set, the functions are found under the module name "t".
        std::string lib = root + "/t.ao";
        ASSERT_EQ(Asm_assemble_text("t.qas", PROGRAM, nullptr, lib.c_str(), stderr, nullptr), 1);
        ASSERT_EQ(Omgr_addlib(Exec_getobjset(), lib.c_str()), 1);
    }
    // Calls a function of the module that returns an array of strings. The call is variadic, so
    // each argument count needs a branch of its own; 2, 3 and 5 are covered and the last branch
    // passes no arguments. Each argument follows its type tag, an array result takes two tags, and
    // BT_VOID ends the list.
    Texts strings(const char *fn, std::vector<std::string> args)
    {
        char **back = nullptr;
        int ok = 0;
        if (args.size() == 3)
            ok = Interp_execv(ctx, BT_ARRAY, BT_STRING, &back, "t", fn, BT_STRING, args[0].c_str(), BT_STRING,
                              args[1].c_str(), BT_STRING, args[2].c_str(), BT_VOID);
        else if (args.size() == 2)
            ok = Interp_execv(ctx, BT_ARRAY, BT_STRING, &back, "t", fn, BT_STRING, args[0].c_str(), BT_STRING,
                              args[1].c_str(), BT_VOID);
        else if (args.size() == 5)
            ok = Interp_execv(ctx, BT_ARRAY, BT_STRING, &back, "t", fn, BT_STRING, args[0].c_str(), BT_STRING,
                              args[1].c_str(), BT_STRING, args[2].c_str(), BT_STRING, args[3].c_str(), BT_STRING,
                              args[4].c_str(), BT_VOID);
        else
            ok = Interp_execv(ctx, BT_ARRAY, BT_STRING, &back, "t", fn, BT_VOID);
        EXPECT_EQ(ok, 1) << fn;
        return texts(back);
    }
};

TEST_F(BrowseBuiltins, a_program_browses_a_project_of_a_thousand_members)
{
    std::string sub = "select has_child from bind where has_asm = " + std::to_string(project);
    Texts rows = strings("pts", {sub, "task", "title"});
    ASSERT_EQ(rows.size(), 3u * MEMBERS);
    auto at = std::find(rows.begin(), rows.end(), std::to_string(member(500)));
    ASSERT_NE(at, rows.end());
    EXPECT_EQ(*(at + 1), "500");
    EXPECT_EQ(*(at + 2), "task500!");

    const char *names[] = {"name", "status", nullptr};
    int answer = 0;
    // Two results are checked: the return value says whether the program ran, and answer holds
    // what the query itself returned. The array argument takes two tags, one for the array and one
    // for its elements.
    ASSERT_EQ(Interp_execv(ctx, BT_INTEGER, &answer, "t", "children", BT_INTEGER, project, BT_INTEGER, 0, BT_ARRAY,
                           BT_STRING, names, BT_VOID),
              1);
    EXPECT_EQ(answer, 1);
    int32_t *cvs = nullptr;
    // Reads what the preceding "children" call left behind, so the calls must stay in this order.
    // Two columns were asked for, which gives 2000 texts.
    ASSERT_EQ(Interp_execv(ctx, BT_ARRAY, BT_INTEGER, &cvs, "t", "cvs", BT_VOID), 1);
    EXPECT_EQ(ids(cvs).size(), static_cast<size_t>(MEMBERS));
    EXPECT_EQ(strings("attrs", {}).size(), 2u * MEMBERS);

    int32_t *counts = nullptr;
    ASSERT_EQ(Interp_execv(ctx, BT_ARRAY, BT_INTEGER, &counts, "t", "counts", BT_INTEGER, project, BT_INTEGER,
                           project, BT_VOID),
              1);
    // The sites belong to the project and not to its members, so the join finds no child to count
    // and the list is empty.
    EXPECT_EQ(ids(counts).size(), 0u) << "no member owns a site";
    char p[16];
    snprintf(p, sizeof p, "%d", project);
    Texts times = texts(nullptr);
    char **back = nullptr;
    ASSERT_EQ(Interp_execv(ctx, BT_ARRAY, BT_STRING, &back, "t", "bindtimes", BT_INTEGER, project, BT_INTEGER,
                           project, BT_VOID),
              1);
    times = texts(back);
    ASSERT_EQ(times.size(), 3u * MEMBERS);
    // The third text of the first binding. Every binding of the fixture has the time 77, so it
    // does not matter which one comes first.
    EXPECT_EQ(times[2], "77");

    EXPECT_EQ(strings("projnames", {"", ""}), Texts{"big"});
    EXPECT_EQ(strings("versions", {"big", "project", "big", "", ""}), Texts{"1"});
    // Starts at -1 so that the expected 0 can only come from the call.
    int highest = -1;
    ASSERT_EQ(Interp_execv(ctx, BT_INTEGER, &highest, "t", "max_instance", BT_STRING, "file", BT_STRING, "task1",
                           BT_STRING, "bi", BT_VOID),
              1);
    EXPECT_EQ(highest, 0) << "the subsystem 'big' holds no number";
}

} // namespace
