// Checks how acceleration attributes get their numbers and how an attribute's value becomes a
// shared integer key on a component version. The attribute names come from rows of table control
// and are held in memory after the first use. A name's number picks the compver column, acc_key_
// plus that number; an update finds or makes the row of the attribute and value in acckeys and
// writes its key there. Updates run between Dbt_start and Dbt_commit, and the tests read the
// tables back with plain SQL. Hooks force lookups to miss and statements to fail.
#define QVD_SRC "tests/dbi/dbcv_acc_test"
/*
 * dbcv_acc_test.cpp - acceleration-key attributes (their lists in control rows and
 * their numbering) and acceleration keys (table acckeys and the acc_key_<n> columns of
 * compver) on a database of the stand-in server.
 */
#include <sys/wait.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "db_fixture.h"
#include "dbi/dbcv.h"
#include "dbi/dbi.h"
#include "dbi/dbt.h"
#include "dbutil/dbu.h"

namespace {

using dbtest::OpenDbTest;

class AccTest : public OpenDbTest {
  protected:
    // Makes one component version in a transaction of its own, so it must not be called between a
    // test's own Dbt_start and Dbt_commit. Name and version are passed as writable,
    // null-terminated buffers.
    CVID make(const std::string &name)
    {
        EXPECT_EQ(Dbt_start(), 1);
        std::vector<char> n(name.begin(), name.end());
        n.push_back('\0');
        char v[] = "1";
        CVID id = Dbcv_create("demo", "file", n.data(), v, "a", "225", 1, 0, 0, -1, 1, 2, nullptr);
        EXPECT_EQ(Dbt_commit(1), 1);
        return id;
    }
};

TEST_F(AccTest, the_nine_default_attributes_of_a_new_database)
{
    EXPECT_EQ(Dbu_get_max_builtin_acckeys(), 8);
    EXPECT_EQ(Dbi_get_max_acckeys(), 8);
    const char *const *names = Dbu_get_dflt_builtin_acc_attrs();
    // The maximum is the highest number in use, not a count: numbers run from 0 to 8, which gives
    // nine names, and the array ends with a null at index 9.
    for (int i = 0; i <= 8; i++) {
        EXPECT_STREQ(Dbi_get_acc_key_name(i), names[i]);
        EXPECT_EQ(Dbu_get_acc_key_field(names[i]), i);
    }
    EXPECT_EQ(names[9], nullptr);
    EXPECT_EQ(Dbu_get_acc_key_field("created_in"), 1);
    EXPECT_EQ(Dbu_get_acc_key_field("nosuch"), -1);
    EXPECT_STREQ(Dbi_get_acc_key_name(9), "");
    // The one message comes from asking for the name of number 9. Looking up the unknown name just
    // before answers -1 without reporting anything.
    EXPECT_EQ(messages(), std::vector<int>{14531});
}

TEST_F(AccTest, schema_versions_below_and_from_112)
{
    struct Case {
        const char *schema;
        // The schema text is not compared as a bare number: "112" without the leading zero is
        // treated like the older "0111", while "0112" makes the control rows count.
        bool listed; /* the control rows decide */
    } cases[] = {{"0111", false}, {"112", false}, {"0112", true}, {"0200", true}};
    for (const Case &c : cases) {
        // Each case starts from the same rows. Built-in name n lives in row 10 + n and custom
        // names start at row 50.
        ASSERT_EQ(sql("delete from control where id >= 10"), 0);
        ASSERT_EQ(sql("insert into control ( id , nextid , info ) values ( 10 , 0 , 'member_status' )"), 0);
        ASSERT_EQ(sql("insert into control ( id , nextid , info ) values ( 11 , 0 , 'crstatus' )"), 0);
        ASSERT_EQ(sql("insert into control ( id , nextid , info ) values ( 12 , 0 , '' )"), 0);
        ASSERT_EQ(sql("insert into control ( id , nextid , info ) values ( 13 , 0 , 'after_the_gap' )"), 0);
        ASSERT_EQ(sql("insert into control ( id , nextid , info ) values ( 50 , 0 , 'platform' )"), 0);
        ASSERT_EQ(sql(std::string("update control set info = '") + c.schema + "' where id = 3"), 0);
        // The names read for the previous case are still in memory; without this call the changed
        // rows would not be seen.
        Dbu_acc_attrs_forget();
        if (c.listed) {
            // The built-in list stops at row 12, so it holds numbers 0 and 1 and row 13 is not
            // reached. Custom names continue from there: the highest built-in number is 1, hence
            // "platform" in row 50 becomes number 2.
            EXPECT_EQ(Dbu_get_acc_key_field("crstatus"), 1) << c.schema;
            EXPECT_EQ(Dbu_get_acc_key_field("platform"), 2);
            EXPECT_EQ(Dbu_get_acc_key_field("after_the_gap"), -1);
            EXPECT_EQ(Dbu_get_max_builtin_acckeys(), 1);
            EXPECT_EQ(Dbu_get_max_acckeys(), 2);
            EXPECT_STREQ(Dbu_get_acc_key_name(2), "platform");
        } else {
            // The same rows are ignored here and the nine defaults apply, in which "platform" is
            // number 4.
            EXPECT_EQ(Dbu_get_acc_key_field("created_in"), 1) << c.schema;
            EXPECT_EQ(Dbu_get_acc_key_field("platform"), 4);
            EXPECT_EQ(Dbu_get_max_acckeys(), 8);
        }
    }
}

TEST_F(AccTest, the_lists_are_changed_in_order_through_the_control_rows)
{
    testing::internal::CaptureStderr();
    // With the defaults in place, 9 is the next free number, so 10 would leave a gap. Number 40
    // would fall on row 50, where the custom names begin.
    EXPECT_EQ(Dbu_set_builtin_acc_attr(10, "x"), 0);
    EXPECT_EQ(Dbu_set_builtin_acc_attr(40, "x"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The spelling has to match the printed text letter for letter.
    EXPECT_NE(err.find("Missing default acc keys. Deafult acc keys must be set in order."), std::string::npos) << err;
    EXPECT_NE(err.find("Illegal default acc key index value 40."), std::string::npos) << err;
    EXPECT_EQ(Dbu_set_builtin_acc_attr(9, "extra"), 1);
    EXPECT_EQ(one("select info from control where id = 19"), "extra");
    EXPECT_EQ(Dbu_add_custom_acc_attr("mine"), 1);
    EXPECT_EQ(Dbu_add_custom_acc_attr("yours"), 1);
    // The tenth built-in name has number 9 and row 19, so the first custom name gets number 10
    // although its row is 50; "yours" follows with number 11 and row 51.
    EXPECT_EQ(Dbu_get_acc_key_field("mine"), 10);
    EXPECT_EQ(Dbu_get_max_acckeys(), 11);
    EXPECT_EQ(one("select info from control where id = 51"), "yours");
    EXPECT_EQ(Dbu_remove_all_custom_acc_attrs(), 1);
    EXPECT_EQ(one("select count ( * ) from control where id >= 50"), "0");
    EXPECT_EQ(Dbu_remove_builtin_acc_attrs(), 1);
    // With no names left the highest number is -1, since 0 would mean that one name exists.
    EXPECT_EQ(Dbu_get_max_acckeys(), -1);
    EXPECT_EQ(Dbu_reset_builtin_acc_attrs(), 1);
    EXPECT_EQ(Dbu_get_max_acckeys(), 8);
    EXPECT_EQ(one("select count ( * ) from control where id >= 10 and id < 50"), "9");
    /* A failing delete keeps the names not yet removed. */
    Dbu_add_custom_acc_attr("c0");
    Dbu_add_custom_acc_attr("c1");
    // The second delete fails. "c1" is gone by then and "c0" still has number 9, so the names are
    // removed from the last one backwards and the ones that remain keep their numbers without a
    // gap.
    hook_error("delete from control", 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Dbu_remove_all_custom_acc_attrs(), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Dbu_get_acc_key_field("c0"), 9);
    EXPECT_EQ(Dbu_get_acc_key_field("c1"), -1);
}

TEST_F(AccTest, keys_are_made_once_per_pair_and_kept_in_the_column)
{
    CVID a = make("a"), b = make("b");
    int platform = Dbu_get_acc_key_field("platform");
    // With the default names "platform" is number 4, so the column is acc_key_4.
    std::string col = "acc_key_" + std::to_string(platform);
    ASSERT_EQ(Dbt_start(), 1);
    Dbu_get_max_acckeys(); /* the lists are read at the first use */
    long before = stmt_count();
    // A name that is no acceleration attribute counts as success and costs no statement, so
    // callers can pass any attribute without checking it first.
    EXPECT_EQ(Dbcv_update_acc_keys(a, "no_acc_attr", "x"), 1);
    EXPECT_EQ(stmt_count(), before);
    EXPECT_EQ(Dbcv_update_acc_keys(a, "platform", "x"), 1);
    EXPECT_EQ(Dbcv_update_acc_keys(b, "platform", "x"), 1);
    EXPECT_EQ(Dbt_commit(1), 1);
    int key = Dbi_get_acc_key("platform", "x");
    EXPECT_GT(key, 0);
    // Both versions were given the value "x", and they share one acckeys row and its key.
    EXPECT_EQ(one("select count ( * ) from acckeys"), "1");
    EXPECT_EQ(one("select " + col + " from compver where id = " + std::to_string(a)), std::to_string(key));
    EXPECT_EQ(one("select " + col + " from compver where id = " + std::to_string(b)), std::to_string(key));
    // A pair without a row answers 0, so 0 can't be used as a real key.
    EXPECT_EQ(Dbi_get_acc_key("platform", "y"), 0);

    ASSERT_EQ(Dbt_start(), 1);
    // A null value sets the column back to null and makes no row in acckeys. The call for b does
    // make one, which is why the count rises from 1 to 2.
    EXPECT_EQ(Dbcv_update_acc_keys(a, "platform", nullptr), 1);
    EXPECT_EQ(Dbcv_update_acc_keys(b, "platform", ""), 1);
    EXPECT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(one("select " + col + " from compver where id = " + std::to_string(a)), "<null>");
    EXPECT_EQ(one("select count ( * ) from acckeys"), "2");
    int empty = Dbcv_get_acc_key("platform", "");
    EXPECT_GT(empty, 0);
    // Update and lookup treat null differently: the update clears the column, while the lookup
    // answers with the key that b was given.
    EXPECT_EQ(Dbcv_get_acc_key("platform", nullptr), empty);
    EXPECT_EQ(one("select " + col + " from compver where id = " + std::to_string(b)), std::to_string(empty));
    EXPECT_TRUE(messages().empty());
}

TEST_F(AccTest, a_pair_another_engine_made_meanwhile_is_looked_up_again)
{
    CVID a = make("a");
    // The child works through its own connection, as another engine would. It leaves with _exit so
    // that it neither runs the parent's exit handlers nor flushes copied output buffers; code 3
    // means no connection and code 4 a failed insert.
    pid_t child = fork();
    if (child == 0) {
        if (!child_connect())
            _exit(3);
        _exit(child_exec("insert into acckeys ( acc_key , attr_name , attr_value ) values ( 4000 , 'platform' , 'z' )")
                  ? 0
                  : 4);
    }
    int status = 0;
    // The row must be in place before the update below starts, otherwise there would be nothing to
    // collide with.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int theirs = std::stoi(one("select acc_key from acckeys where attr_value = 'z'"));
    /* The first lookup ran before the other engine's insert. */
    hook_notfound("from acckeys where attr_name", 1);
    ASSERT_EQ(Dbt_start(), 1);
    // Told that the pair is missing, the update tries to insert it, is refused as a duplicate and
    // looks again. The other engine's key in the column and the empty message list show that the
    // collision is settled quietly.
    EXPECT_EQ(Dbcv_update_acc_keys(a, "platform", "z"), 1);
    EXPECT_EQ(Dbt_commit(1), 1);
    std::string col = "acc_key_" + std::to_string(Dbu_get_acc_key_field("platform"));
    EXPECT_EQ(one("select " + col + " from compver where id = " + std::to_string(a)), std::to_string(theirs));
    EXPECT_TRUE(messages().empty());
}

TEST_F(AccTest, a_hundred_refused_inserts_fail_instead_of_writing_key_0)
{
    CVID a = make("a");
    // One refusal is queued for each attempt. An update that tried more than a hundred times would
    // get its insert through and the test would fail.
    for (int i = 0; i < 100; i++)
        hook_dupkey("insert into acckeys", 1);
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Dbcv_update_acc_keys(a, "platform", "w"), 0);
    EXPECT_EQ(messages(), std::vector<int>{14613});
    Dbt_cancel(1);
    std::string col = "acc_key_" + std::to_string(Dbu_get_acc_key_field("platform"));
    EXPECT_EQ(one("select " + col + " from compver where id = " + std::to_string(a)), "<null>");
}

TEST_F(AccTest, local_keys_of_the_database_id)
{
    // Three answers are told apart: -1 while no local database id is set, 0 when the id has no key
    // for that attribute, and otherwise the key. Only "created_in" gets a key for "db1" here, so
    // "modifiable_in" answers 0.
    EXPECT_EQ(Dbcv_local_created_in_key(), -1);
    CVID a = make("a");
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbcv_update_acc_keys(a, "created_in", "db1"), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(Dbi_set_local_dbid("db1"), 1);
    EXPECT_EQ(Dbcv_local_created_in_key(), Dbcv_get_acc_key("created_in", "db1"));
    EXPECT_EQ(Dbcv_local_modifiable_in_key(), 0);
}

TEST_F(AccTest, update_acc_keys_over_a_thousand_rows_and_a_rebuild)
{
    std::vector<CVID> ids;
    // All the rows go into one transaction; make() would start and commit one for each version.
    ASSERT_EQ(Dbt_start(), 1);
    for (int i = 0; i < 1000; i++) {
        std::string name = "n" + std::to_string(i);
        std::vector<char> n(name.begin(), name.end());
        n.push_back('\0');
        char v[] = "1";
        CVID id = Dbcv_create("demo", "file", n.data(), v, "a", "225", 1, 0, 0, -1, 1, 2, nullptr);
        ASSERT_GT(id, 0);
        ids.push_back(id);
        // Odd rows get "open" and even rows "closed": 500 each, with only two keys for the
        // thousand versions.
        ASSERT_EQ(Dbcv_update_acc_keys(id, "crstatus", i % 2 ? "open" : "closed"), 1);
    }
    ASSERT_EQ(Dbt_commit(1), 1);
    std::string col = "acc_key_" + std::to_string(Dbu_get_acc_key_field("crstatus"));
    EXPECT_EQ(one("select count ( * ) from acckeys"), "2");
    EXPECT_EQ(one("select count ( * ) from compver where " + col + " = " +
                  std::to_string(Dbcv_get_acc_key("crstatus", "open"))),
              "500");

    /* The rebuild recomputes the column from the attribute rows: a string value, a
     * value cut at 64 characters whose text holds the whole, and a non-string value. */
    std::string longval(70, 'L');
    int attrib_id = 5000;
    // For a string, textval holds the letter l, the length, a comma and the text. Here strval is
    // short enough to be whole.
    ASSERT_EQ(sql("insert into attrib ( id , name , strval , textval , is_attr_of ) values ( " + std::to_string(attrib_id++) +
                  " , 'crstatus' , 'open' , "
                  "'l4,open' , " + std::to_string(ids[0]) + " )"),
              0);
    // Here strval has only the first 64 of 70 characters. The key has to be made from textval, or
    // two long values with the same beginning would share it.
    ASSERT_EQ(sql("insert into attrib ( id , name , strval , textval , is_attr_of ) values ( " + std::to_string(attrib_id++) +
                  " , 'crstatus' , '" +
                  longval.substr(0, 64) + "' , 'l70," + longval + "' , " + std::to_string(ids[1]) + " )"),
              0);
    // The value is not a string, but its strval is short and so is used as it stands: the key
    // belongs to "7", not to "i7".
    ASSERT_EQ(sql("insert into attrib ( id , name , strval , textval , is_attr_of ) values ( " + std::to_string(attrib_id++) +
                  " , 'crstatus' , '7' , "
                  "'i7' , " + std::to_string(ids[2]) + " )"),
              0);
    /* A value that is not a string, behind a cut strval, is keyed by its value text. */
    ASSERT_EQ(sql("insert into attrib ( id , name , strval , textval , is_attr_of ) values ( " + std::to_string(attrib_id++) +
                  " , 'crstatus' , '" +
                  std::string(64, 'M') + "' , 'i7' , " + std::to_string(ids[3]) + " )"),
              0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int ok = Dbu_rebuilt_acc_key("crstatus", Dbu_get_acc_key_field("crstatus"));
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(ok, 1) << out << err;
    EXPECT_NE(out.find(" Done\n"), std::string::npos) << out;
    /* The Oracle build keys only string values behind a cut strval. */
    EXPECT_EQ(one("select count ( * ) from compver where " + col + " is not null"), oracle ? "3" : "4") << err;
    EXPECT_EQ(one("select " + col + " from compver where id = " + std::to_string(ids[3])),
              oracle ? "<null>" : std::to_string(Dbcv_get_acc_key("crstatus", "i7")));
    EXPECT_EQ(one("select " + col + " from compver where id = " + std::to_string(ids[1])),
              std::to_string(Dbcv_get_acc_key("crstatus", longval.c_str())));
    EXPECT_GT(Dbcv_get_acc_key("crstatus", "7"), 0);
}

} // namespace
