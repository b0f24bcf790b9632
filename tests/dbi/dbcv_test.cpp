#define QVD_SRC "tests/dbi/dbcv_test"
/*
 * dbcv_test.cpp - component-version rows and their cache on a database of the stand-in
 * server: create, read, change, identify and delete inside transactions, NULL handling,
 * releases, the ring and the permanent part, dump and reload, rolled-back writes, and
 * the lock retries and deadlock line driven by the server's hooks. Built for both back
 * ends (db_fixture.h); where the Oracle build differs it has tests of its own.
 */
#include <sys/wait.h>

#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "dbi/dbcv.h"
#include "dbi/dbcv_sql.h"
#include "dbi/dbi.h"
#include "dbi/dbt.h"

namespace {

using dbtest::OpenDbTest;

class DbcvTest : public OpenDbTest {
  protected:
    /* A new component version in a transaction of its own; its CVID. */
    CVID make(const std::string &name, const char *release = nullptr, const std::string &version = "1")
    {
        EXPECT_EQ(Dbt_start(), 1);
        std::vector<char> n(name.begin(), name.end()), v(version.begin(), version.end());
        n.push_back('\0');
        v.push_back('\0');
        CVID id = Dbcv_create("demo", "file", n.data(), v.data(), "alice", "225", 1000, 0, 0, -1, 1, 2, release);
        EXPECT_EQ(Dbt_commit(1), 1);
        return id;
    }
};

TEST_F(DbcvTest, a_row_is_created_read_changed_and_deleted_with_its_nulls)
{
    CVID id = make("Main.c");
    ASSERT_GE(id, 600);
    EXPECT_EQ(one("select release from compver where id = " + std::to_string(id)), "<null>");
    EXPECT_EQ(one("select is_product from compver where id = " + std::to_string(id)), "<null>");
    EXPECT_EQ(one("select modify_time from compver where id = " + std::to_string(id)), "1000");
    EXPECT_STREQ(Dbcv_name(id), "Main.c"); /* case preserved */
    EXPECT_STREQ(Dbcv_owner(id), "alice");
    EXPECT_STREQ(Dbcv_fullname(id), "demo/file/Main.c/1");
    EXPECT_STREQ(Dbcv_objectname(id), "Main.c,1:file:demo");
    EXPECT_EQ(Dbcv_release(id), nullptr);
    EXPECT_EQ(Dbcv_is_product(id), -1);
    EXPECT_EQ(Dbcv_supertype(id), 0);
    EXPECT_EQ(Dbcv_type(id), 1);
    EXPECT_EQ(Dbcv_model(id), 2);

    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Dbcv_set_owner(id, "bob"), 1);
    EXPECT_EQ(Dbcv_set_is_product(id, -1), 1);
    EXPECT_EQ(Dbcv_set_supertype(id, 0), 1);
    EXPECT_EQ(Dbcv_set_modify_time(id, 2000), 1);
    EXPECT_EQ(Dbcv_set_release(id, nullptr), 1);
    EXPECT_EQ(Dbcv_set_ui_info(id, "abc"), 1);
    EXPECT_EQ(Dbt_commit(1), 1);
    EXPECT_STREQ(Dbcv_owner(id), "bob");
    EXPECT_EQ(one("select has_super_type from compver where id = " + std::to_string(id)), "<null>");
    EXPECT_EQ(one("select release from compver where id = " + std::to_string(id)), "0");
    EXPECT_EQ(one("select length ( ui_info ) from compver where id = " + std::to_string(id)), "3");
    EXPECT_STREQ(Dbcv_ui_info(id), "abc");
    /* Past the cache, from the row: the column reads add nothing; a reference read
     * keeps the row it fetched. */
    Dbcv_uncache(id);
    EXPECT_EQ(Dbcv_is_product(id), -1);
    EXPECT_EQ(Dbcv_modify_time(id), 2000);
    EXPECT_EQ(Dbcv_get_cvinfo(id, 0), nullptr) << "column reads add nothing";
    EXPECT_EQ(Dbcv_supertype(id), 0);
    ASSERT_NE(Dbcv_get_cvinfo(id, 0), nullptr) << "a reference read keeps the row";
    EXPECT_EQ(Dbcv_get_cvinfo(id, 0)->modify_time, 2000);

    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Dbcv_delete(id), 1);
    EXPECT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(Dbcv_exists(id), 0);
    EXPECT_EQ(Dbcv_fullname(id), nullptr);
    EXPECT_TRUE(messages().empty());
}

/* A text one character past its column is refused before any statement runs; one that
 * fills the column is written whole. The same on both builds. */
TEST_F(DbcvTest, a_text_longer_than_its_column_is_refused_before_any_statement)
{
    CVID id = make("wide");
    ASSERT_GE(id, 600);
    struct Case {
        const char *column;
        size_t width;
        int (*set)(CVID, char *);
    } cases[] = {
        {"status", DBCV_STATUS_MAX, [](CVID c, char *v) { return Dbcv_set_status(c, v); }},
        {"owner", DBCV_OWNER_MAX, [](CVID c, char *v) { return Dbcv_set_owner(c, v); }},
        {"subsystem", DBCV_SUBSYSTEM_MAX, [](CVID c, char *v) { return Dbcv_set_subsystem(c, v); }},
        {"cvtype", DBCV_CVTYPE_MAX, [](CVID c, char *v) { return Dbcv_set_cvtype(c, v); }},
        {"name", DBCV_NAME_MAX, [](CVID c, char *v) { return Dbcv_set_name(c, v); }},
        {"version", DBCV_VERSION_MAX, [](CVID c, char *v) { return Dbcv_set_version(c, v); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.column);
        ASSERT_EQ(Dbt_start(), 1);
        std::string wide(c.width + 1, 'w');
        long before = stmt_count();
        EXPECT_EQ(c.set(id, wide.data()), 0);
        EXPECT_EQ(stmt_count(), before) << "no statement ran";
        EXPECT_EQ(messages(), std::vector<int>{DBCV_MSG_TOO_WIDE});
        std::string full(c.width, 'f');
        EXPECT_EQ(c.set(id, full.data()), 1);
        EXPECT_EQ(Dbt_cancel(1), 1);
        EXPECT_TRUE(messages().empty());
    }
}

TEST_F(DbcvTest, a_duplicate_name_is_refused_with_14506)
{
    ASSERT_GT(make("dup"), 0);
    ASSERT_EQ(Dbt_start(), 1);
    char n[] = "dup", v[] = "1";
    EXPECT_EQ(Dbcv_create("demo", "file", n, v, "a", "225", 1, 0, 0, -1, 1, 2, nullptr), 0);
    Dbt_cancel(1);
    std::vector<int> m = messages();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), 14506);
}

TEST(DbcvCaseTest, identify_folds_name_and_version_in_the_lower_case_mode)
{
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
            CVID id = Dbcv_create("demo", "file", n, v, "a", "225", 1, 0, 0, -1, 1, 2, nullptr);
            EXPECT_STREQ(n, "mixedname") << "the caller's text is folded";
            char newname[] = "OtherName";
            EXPECT_EQ(Dbcv_set_name(id, newname), 1);
            EXPECT_STREQ(newname, "othername");
            EXPECT_EQ(Dbt_commit(1), 1);
            std::string query = "OTHERname";
            EXPECT_EQ(Dbcv_identify("demo", "file", query.c_str(), "v1"), id);
            EXPECT_EQ(query, "OTHERname") << "identify leaves the caller's text";
            EXPECT_EQ(Dbcv_identify("DEMO", "file", "othername", "v1"), 0) << "subsystem is not folded";
            TearDown();
        }
    } t;
    t.run();
}

TEST_F(DbcvTest, identify_refuses_overlong_parts_and_finds_the_first_rows)
{
    EXPECT_EQ(Dbcv_identify("AC", "cvtype", "cvtype", "1"), 10);
    EXPECT_EQ(Dbcv_identify("AC", "cvtype", "nosuch", "1"), 0);
    EXPECT_TRUE(messages().empty());
    std::string n155(155, 'n'), n156(156, 'n'), v33(33, 'v');
    EXPECT_EQ(Dbcv_identify("AC", "cvtype", n155.c_str(), "1"), 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(Dbcv_identify("AC", "cvtype", n156.c_str(), "1"), 0);
    EXPECT_NE(top_text().find("less than 155"), std::string::npos) << top_text();
    EXPECT_EQ(messages(), std::vector<int>{14611});
    EXPECT_EQ(Dbcv_identify("AC", "cvtype", "x", v33.c_str()), 0);
    EXPECT_EQ(messages(), std::vector<int>{14612});
}

TEST_F(DbcvTest, releases_null_empty_and_named_with_the_clean_up)
{
    CVID a = make("a", "R1");
    CVID b = make("b", "");
    CVID c = make("c", nullptr);
    EXPECT_STREQ(Dbcv_release(a), "R1");
    EXPECT_STREQ(Dbcv_release(b), "");
    EXPECT_EQ(Dbcv_release(c), nullptr);
    int r1 = Dbcv_get_release_id("R1");
    EXPECT_GT(r1, 0);
    EXPECT_EQ(Dbcv_get_release_id(nullptr), 0);
    EXPECT_EQ(Dbcv_get_release_id("absent"), -1);
    EXPECT_EQ(Dbi_get_release_id("R1"), r1);
    /* Moving a away from R1 leaves R1 unreferenced; the next new release removes it. */
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Dbcv_set_release(a, nullptr), 1);
    EXPECT_EQ(Dbcv_set_release(c, "R2"), 1);
    EXPECT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(Dbcv_get_release_id("R1"), -1);
    EXPECT_STREQ(Dbcv_release(c), "R2");
    EXPECT_EQ(Dbcv_release(a), nullptr);
}

/* A database opened after a close (here the same one made anew, whose ids count from the
 * start again) is answered from its own rows, not from what the last session cached:
 * neither a record of the ring or of the permanent part nor a release name. */
TEST_F(DbcvTest, an_open_after_a_close_starts_with_an_empty_cache)
{
    CVID old = make("old", "R1");
    ASSERT_STREQ(Dbcv_release(old), "R1");
    ASSERT_NE(Dbcv_get_cvinfo(old, 1), nullptr);
    Dbs_set_perm_cache(1);
    ASSERT_NE(Dbcv_get_cvinfo(old, 1), nullptr);
    Dbs_set_perm_cache(0);

    make_database_anew();
    testing::internal::CaptureStdout();
    open();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Dbcv_get_cvinfo(old, 0), nullptr);
    EXPECT_FALSE(Dbcv_is_perm_cache(old));
    CVID fresh = make("fresh", "R2");
    ASSERT_EQ(fresh, old) << "the new database's first component version";
    EXPECT_STREQ(Dbcv_name(fresh), "fresh");
    EXPECT_STREQ(Dbcv_release(fresh), "R2");
    EXPECT_TRUE(messages().empty());
}

TEST_F(DbcvTest, a_reference_never_points_at_a_release_removed_meanwhile)
{
    /* Another session's clean-up removed release R1 between this session's lookup and
     * its write: the row already carries the stale id when the writer checks it. */
    CVID a = make("a", "R1");
    int r1 = Dbcv_get_release_id("R1");
    ASSERT_GT(r1, 0);
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(sql("update compver set release = 0 where id = " + std::to_string(a)), 0);
    ASSERT_EQ(sql("delete from release where id = " + std::to_string(r1)), 0);
    ASSERT_EQ(sql("update compver set release = " + std::to_string(r1) + " where id = " + std::to_string(a)), 0);
    EXPECT_EQ(dbcv::confirm_release(a, "R1", r1, "test"), 1);
    EXPECT_EQ(Dbt_commit(1), 1);
    std::string ref = one("select release from compver where id = " + std::to_string(a));
    EXPECT_NE(ref, std::to_string(r1));
    EXPECT_EQ(one("select name from release where id = " + ref), "R1");
    EXPECT_STREQ(Dbcv_release(a), "R1");
    /* An id that still stands is left alone and costs one select. */
    ASSERT_EQ(Dbt_start(), 1);
    long before = stmt_count();
    EXPECT_EQ(dbcv::confirm_release(a, "R1", std::stoi(ref), "test"), 1);
    EXPECT_EQ(stmt_count() - before, 1);
    EXPECT_EQ(Dbt_commit(1), 1);
}

TEST_F(DbcvTest, delete_check_reports_the_first_use_in_order)
{
    /* AC/cvtype/cvtype/1 is the type of types: named as cvtype by other rows. */
    EXPECT_EQ(Dbcv_delete_chk(10), 0);
    EXPECT_EQ(messages(), std::vector<int>{14605});
    /* The model assembly of every first row. */
    EXPECT_EQ(Dbcv_delete_chk(1), 0);
    EXPECT_EQ(messages(), std::vector<int>{14606});
    CVID free_cv = make("free");
    EXPECT_EQ(Dbcv_delete_chk(free_cv), 1);
    /* Bindings come before successors. */
    CVID asm_cv = make("asm");
    ASSERT_EQ(sql("insert into bind ( has_asm , has_bound_bs , has_parent , has_child ) values ( " +
                  std::to_string(asm_cv) + " , 1 , " + std::to_string(asm_cv) + " , 5 )"),
              0);
    ASSERT_EQ(sql("insert into relate ( from_cv , to_cv , name ) values ( " + std::to_string(asm_cv) + " , 5 , "
                  "'successor' )"),
              0);
    EXPECT_EQ(Dbcv_delete_chk(asm_cv), 0);
    EXPECT_EQ(messages(), std::vector<int>{14601});
}

TEST_F(DbcvTest, part_names_are_checked_by_kind)
{
    static const std::string s48(48, 's');
    struct Case {
        const char *kind, *text;
        int ok;
        int msgno;
    } cases[] = {
        {"cvtype", "sixteen_chars_ab", 1, 0}, {"cvtype", "seventeen_chars_a", 0, 14511},
        {"name", "a b$!&=^~@#_.+-()|{}<>;,`%", 1, 0}, {"name", "bad/slash", 0, 14507},
        {"version", "", 0, 14512},            {"subsystem", s48.c_str(), 1, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Dbi_valid_cv_partname(c.kind, c.text), c.ok) << c.kind << " " << c.text;
        std::vector<int> m = messages();
        if (c.msgno != 0) {
            EXPECT_EQ(m, std::vector<int>{c.msgno}) << c.text;
        }
        EXPECT_EQ(Dbi_valid_cv_partname_quiet(c.kind, c.text), c.ok);
        EXPECT_TRUE(messages().empty());
    }
}

// ---- the cache ------------------------------------------------------------------

TEST_F(DbcvTest, hits_run_no_statement_and_the_ring_wraps_at_its_size)
{
    CVID id = make("hit");
    ASSERT_NE(Dbcv_name(id), nullptr);
    long before = stmt_count();
    for (int i = 0; i < 10; i++) {
        EXPECT_STREQ(Dbcv_name(id), "hit");
        EXPECT_EQ(Dbcv_is_asm(id), 0);
        EXPECT_EQ(Dbcv_modify_time(id), 1000);
    }
    EXPECT_EQ(stmt_count(), before);

    Dbcv_cache_init();
    Dbcv_uncache(0);
    ASSERT_EQ(Dbcv_cache_size(), 512);
    /* 512 distinct fetches fill slots 0 to 511; the 513th goes to slot 0 again. The
     * fetch adds a record for any id the table holds; fetching the same row 513 times
     * counts alike, since a fetch always adds. */
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(Dbcv_cache_slot(Dbcv_fetch_cvinfo(id)), i);
    EXPECT_EQ(Dbcv_cache_slot(Dbcv_fetch_cvinfo(1)), 0);
    EXPECT_EQ(Dbcv_cache_size(), 512);
    EXPECT_EQ(Dbcv_fetch_cvinfo(999999), nullptr);
}

TEST_F(DbcvTest, permanent_records_survive_a_wrap_and_dump_and_reload_round_trip)
{
    std::vector<CVID> ids;
    for (int i = 0; i < 3; i++)
        ids.push_back(make("p" + std::to_string(i), i == 0 ? "R" : nullptr));
    CVID extra = make("gone");
    Dbi_set_perm_cache_mode(1);
    for (CVID id : ids)
        ASSERT_NE(Dbcv_get_cvinfo(id, 1), nullptr);
    ASSERT_NE(Dbcv_get_cvinfo(extra, 1), nullptr);
    Dbi_set_perm_cache_mode(0);
    EXPECT_EQ(Dbcv_cache_perm_end(), 4);
    EXPECT_TRUE(Dbcv_is_perm_cache(ids[0]));
    for (int i = 0; i < 600; i++)
        Dbcv_fetch_cvinfo(1);
    for (CVID id : ids)
        EXPECT_TRUE(Dbcv_is_perm_cache(id));
    Dbcv_uncache(0);
    EXPECT_TRUE(Dbcv_is_perm_cache(ids[1]));

    /* A deleted permanent record leaves the dump: it would come back on reload. */
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbs_set_db_perm_cache_state(1), 1);
    ASSERT_EQ(Dbcv_delete(extra), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(Dbs_db_perm_cache_state(), 2);
    char **dump = Dbi_get_perm_cache();
    ASSERT_NE(dump, nullptr);
    EXPECT_STREQ(dump[0], DBI_AT_CACHE_END);
    int n = 0;
    while (dump[1 + n] != nullptr)
        n++;
    ASSERT_EQ(n, 21);
    EXPECT_EQ(std::string(dump[1]), std::to_string(ids[0]) + ";1000;1000;0;0;-1;1;2;0;" +
                                        std::to_string(Dbcv_get_release_id("R")));
    EXPECT_STREQ(dump[1 + 5], "p0");
    std::vector<std::string> saved(dump, dump + 1 + n);
    std::vector<char *> reload;
    for (std::string &s : saved)
        reload.push_back(s.data());
    reload.push_back(nullptr);

    Dbcv_uncache(ids[0]);
    ASSERT_EQ(Dbi_set_perm_cache(reload.data()), 1);
    EXPECT_EQ(Dbcv_cache_perm_end(), 3);
    long before = stmt_count();
    for (int i = 0; i < 3; i++) {
        Cvinfo *r = Dbcv_get_cvinfo(ids[i], 0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Dbcv_cache_slot(r), i);
        EXPECT_TRUE(r->permanent);
    }
    EXPECT_STREQ(Dbcv_release(ids[1]), nullptr);
    EXPECT_EQ(stmt_count(), before);
    EXPECT_EQ(Dbcv_get_cvinfo(extra, 0), nullptr);

    /* A record with eight ";" stops the load with 0 and leaves the mode on. */
    std::vector<std::string> bad = {DBI_AT_CACHE_END, "1;2;3;4;5;6;7;8;9", "s", "o", "AC", "t", "n", "v"};
    std::vector<char *> badp;
    for (std::string &s : bad)
        badp.push_back(s.data());
    badp.push_back(nullptr);
    EXPECT_EQ(Dbi_set_perm_cache(badp.data()), 0);
    EXPECT_EQ(Dbs_get_perm_cache(), 1);
    Dbs_set_perm_cache(0);
    EXPECT_EQ(Dbi_set_perm_cache(badp.data() + 1), 0) << "no separator row";
}

TEST_F(DbcvTest, a_row_held_twice_is_found_in_its_first_record_until_every_record_is_gone)
{
    CVID id = make("twice");
    Dbcv_cache_init();
    Dbcv_uncache(0);
    ASSERT_EQ(Dbcv_cache_slot(Dbcv_fetch_cvinfo(id)), 0);
    ASSERT_EQ(Dbcv_cache_slot(Dbcv_fetch_cvinfo(id)), 1);
    EXPECT_EQ(Dbcv_cache_slot(Dbcv_get_cvinfo(id, 0)), 0);
    Dbcv_uncache(id);
    EXPECT_EQ(Dbcv_cache_slot(Dbcv_get_cvinfo(id, 0)), 1);
    Dbcv_uncache(id);
    EXPECT_EQ(Dbcv_get_cvinfo(id, 0), nullptr);

    /* A record the ring writes over is no longer found under its old id. */
    Dbcv_uncache(0);
    ASSERT_EQ(Dbcv_cache_slot(Dbcv_fetch_cvinfo(id)), 0);
    for (int i = 1; i < 512; i++)
        ASSERT_EQ(Dbcv_cache_slot(Dbcv_fetch_cvinfo(1)), i);
    EXPECT_EQ(Dbcv_cache_slot(Dbcv_get_cvinfo(id, 0)), 0);
    ASSERT_EQ(Dbcv_cache_slot(Dbcv_fetch_cvinfo(1)), 0);
    EXPECT_EQ(Dbcv_get_cvinfo(id, 0), nullptr);
    EXPECT_EQ(Dbcv_cache_slot(Dbcv_get_cvinfo(1, 0)), 0);

    /* A cancelled transaction drops every record of a row it read. */
    Dbcv_uncache(0);
    ASSERT_EQ(Dbt_start(), 1);
    Dbcv_fetch_cvinfo(id);
    Dbcv_fetch_cvinfo(id);
    ASSERT_EQ(Dbt_cancel(1), 1);
    EXPECT_EQ(Dbcv_get_cvinfo(id, 0), nullptr);
}

TEST_F(DbcvTest, the_permanent_part_grows_by_half_and_the_ring_keeps_256_after_it)
{
    Dbi_set_perm_cache_mode(1);
    for (int i = 0; i < 511; i++)
        Dbcv_fetch_cvinfo(1);
    EXPECT_EQ(Dbcv_cache_size(), 512);
    Dbcv_fetch_cvinfo(1);
    EXPECT_EQ(Dbcv_cache_size(), 768);
    EXPECT_EQ(Dbcv_cache_next(), 512);
    for (int i = 0; i < 88; i++)
        Dbcv_fetch_cvinfo(1);
    Dbi_set_perm_cache_mode(0);
    EXPECT_EQ(Dbcv_cache_size(), 856);
}

TEST_F(DbcvTest, a_cancelled_transaction_leaves_no_value_in_the_cache)
{
    CVID id = make("tx");
    ASSERT_STREQ(Dbcv_owner(id), "alice");
    /* Outermost cancel after a write. */
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbcv_set_owner(id, "mallory"), 1);
    EXPECT_STREQ(Dbcv_owner(id), "mallory");
    ASSERT_EQ(Dbt_cancel(1), 1);
    EXPECT_STREQ(Dbcv_owner(id), "alice");
    /* A row created and read inside a cancelled transaction is gone. */
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbt_start(), 2);
    char n[] = "ghost", v[] = "1";
    CVID ghost = Dbcv_create("demo", "file", n, v, "a", "225", 1, 0, 0, -1, 1, 2, nullptr);
    ASSERT_STREQ(Dbcv_name(ghost), "ghost");
    ASSERT_EQ(Dbt_cancel(2), 1);
    EXPECT_STREQ(Dbcv_name(ghost), "ghost") << "only the outermost cancel rolls back";
    ASSERT_EQ(Dbt_cancel(1), 1);
    EXPECT_EQ(Dbcv_name(ghost), nullptr);
    /* A failed commit rolls back as well. */
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbcv_set_owner(id, "eve"), 1);
    hook_commit_fails();
    EXPECT_EQ(Dbt_commit(1), 0);
    EXPECT_STREQ(Dbcv_owner(id), "alice");
    messages();
}

TEST_F(DbcvTest, a_change_by_another_engine_is_seen_after_the_cache_is_emptied)
{
    CVID id = make("shared");
    ASSERT_STREQ(Dbcv_owner(id), "alice");
    pid_t child = fork();
    if (child == 0) {
        if (!child_connect())
            _exit(3);
        _exit(child_exec("update compver set owner = 'other' where id = " + std::to_string(id)) ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_STREQ(Dbcv_owner(id), "alice") << "the cache answers until emptied";
    Dbs_uncache();
    EXPECT_STREQ(Dbcv_owner(id), "other");
}

#ifndef QVD_TEST_ORACLE
TEST_F(DbcvTest, lock_errors_are_retried_five_times_and_a_deadlock_is_told)
{
    CVID id = make("locked");
    struct Case {
        int failures;
        CVID expect;
        bool line;
    } cases[] = {{5, id, false}, {6, 0, true}};
    for (const Case &c : cases) {
        Tsr_hook_clear();
        for (int i = 1; i <= c.failures; i++)
            Tsr_hook_fail("from compver where subsystem", 1, -243, -111);
        testing::internal::CaptureStderr();
        long before = stmt_count();
        EXPECT_EQ(Dbcv_identify("demo", "file", "locked", "1"), c.expect);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(stmt_count() - before, c.failures >= 6 ? 6 : c.failures + 1);
        EXPECT_EQ(err.find("Dbcv_identify() exceeded 5 retry count") != std::string::npos, c.line) << err;
        messages();
    }
    Tsr_hook_clear();
    Dbcv_uncache(id);
    Tsr_hook_fail("from compver where id", 1, -243, -143);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Dbcv_fetch_cvinfo(id), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("DEADLOCK dbcv_fetch_cvinfo: cvid=" + std::to_string(id)), std::string::npos) << err;
    EXPECT_EQ(messages().front(), 14505);
}
#else
/* The Oracle build runs each statement once: a deadlock is 14505 at once, the caller's
 * transaction stays open. */
TEST_F(DbcvTest, a_deadlock_is_reported_once_without_a_second_attempt)
{
    CVID id = make("locked");
    Dbcv_uncache(id);
    const struct {
        const char *piece;
        std::function<bool()> call;
    } cases[] = {
        {"from compver where subsystem", [&] { return Dbcv_identify("demo", "file", "locked", "1") == 0; }},
        {"from compver where id", [&] { return Dbcv_fetch_cvinfo(id) == nullptr; }},
        {"select modify_time from compver", [&] { return Dbcv_modify_time(id) == 0; }},
    };
    for (const auto &c : cases) {
        hook_clear();
        hook_deadlock(c.piece, 1);
        ASSERT_EQ(Dbt_start(), 1);
        long before = stmt_count();
        EXPECT_TRUE(c.call()) << c.piece;
        EXPECT_EQ(stmt_count() - before, 1) << c.piece;
        EXPECT_EQ(messages(), std::vector<int>{14505}) << c.piece;
        EXPECT_TRUE(Dbt_intransac());
        Dbt_cancel(1);
    }
}

/* The release name of the ring must be printable: one that is not is read again, twelve
 * times in all with a pause and the server's trace around each further read, then given
 * up; a name that reads well on a later try is taken. */
TEST_F(DbcvTest, an_unprintable_release_name_is_read_twelve_times_then_given_up)
{
    static int waits;
    waits = 0;
    dbcv::release_wait = [](unsigned seconds) {
        EXPECT_EQ(seconds, 5u);
        waits++;
    };
    CVID a = make("a", "R1");
    int r1 = Dbcv_get_release_id("R1");
    ASSERT_EQ(sql("update release set name = 'caf\xe9' where id = " + std::to_string(r1)), 0);
    ASSERT_EQ(sql("commit"), 0);
    Dbcv_uncache(a);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_latest_release_entry(r1, nullptr), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(waits, 11);
    EXPECT_NE(err.find("retry 11, release id=" + std::to_string(r1) + ", name=caf\xe9 (63 61 66 e9 0 0 0 0)"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("retry 12"), std::string::npos);
    EXPECT_NE(err.find("Contact Technical Support with above information.\n"), std::string::npos);
    /* The empty release name is a NULL name here, found and shown as "". */
    CVID b = make("b", "");
    EXPECT_EQ(one("select count ( * ) from release where name is null"), "1");
    EXPECT_STREQ(Dbcv_release(b), "");
    EXPECT_EQ(Dbcv_get_release_id(""), std::stoi(one("select id from release where name is null")));
    EXPECT_TRUE(messages().empty());
}

/* ui_info is a CLOB: texts of every length come back whole, a shorter one replaces a
 * longer one exactly, and a row never written reads as the empty text. */
TEST_F(DbcvTest, ui_info_texts_of_any_length_round_trip)
{
    CVID id = make("ui");
    EXPECT_STREQ(Dbcv_ui_info(id), "");
    for (size_t n : {0, 1, 64, 100000, 3}) {
        std::string text(n, 'x');
        for (size_t i = 0; i < n; i++)
            text[i] = static_cast<char>('a' + i % 26);
        ASSERT_EQ(Dbt_start(), 1);
        ASSERT_EQ(Dbcv_set_ui_info(id, text.c_str()), 1) << n;
        ASSERT_EQ(Dbt_commit(1), 1);
        const char *back = Dbcv_ui_info(id);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(back), text) << n;
        EXPECT_EQ(one("select length ( ui_info ) from compver where id = " + std::to_string(id)),
                  n == 0 ? "0" : std::to_string(n));
    }
}
#endif

TEST_F(DbcvTest, print_stops_at_the_first_free_slot)
{
    CVID id = make("printed");
    Dbcv_cache_init();
    Dbcv_uncache(0);
    ASSERT_NE(Dbcv_get_cvinfo(id, 1), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Dbcv_cache_print(7), 7);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Name:         printed\n"), std::string::npos);
    EXPECT_NE(err.find("Total CV Count: 1\n"), std::string::npos);
    Dbcv_uncache(id);
    testing::internal::CaptureStderr();
    Dbcv_cache_print(0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Total CV Count: 0\n"), std::string::npos);
}

} // namespace
