#define QVD_SRC "tests/dbi/dbat_test"
/*
 * dbat_test.cpp - attribute rows and their cache on a database of the stand-in server:
 * every value kind created, read, changed, listed and deleted; texts at the cache's
 * bounds; binary images; NULL and broken values; the ring, the permanent part, its dump
 * and reload; rolled-back writes; and the permanent part answering "absent".
 */
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "dbi/dbat.h"
#include "dbi/dbat_sql.h"
#include "dbi/dbcv.h"
#include "dbi/dbi.h"
#include "dbi/dbt.h"

namespace {

using dbtest::OpenDbTest;

class DbatTest : public OpenDbTest {
  protected:
    CVID cv = 0;
    void SetUp() override
    {
        OpenDbTest::SetUp();
        cv = make_cv("Main.c");
        ASSERT_GE(cv, 600);
    }
    /* A new component version in a transaction of its own. */
    CVID make_cv(const std::string &name)
    {
        EXPECT_EQ(Dbt_start(), 1);
        std::vector<char> n(name.begin(), name.end());
        n.push_back('\0');
        char version[] = "1";
        CVID id = Dbcv_create("demo", "file", n.data(), version, "alice", "225", 1000, 0, 0, -1, 1, 2, nullptr);
        EXPECT_EQ(Dbt_commit(1), 1);
        return id;
    }
    /* Another engine (a child process with a connection of its own) runs TEXT; whether
     * it did. */
    static bool another_engine_runs(const std::string &text)
    {
        pid_t child = fork();
        if (child == 0)
            _exit(!child_connect() ? 3 : child_exec(text) ? 0 : 4);
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    /* The insert of a "colour" attribute of OWNER with row id ID, as another engine
     * would make it. */
    static std::string colour_row(int id, CVID owner)
    {
        return "insert into attrib ( id , name , modify_time , textval , is_attr_of , has_attype ) values ( " +
               std::to_string(id) + " , 'colour' , 1 , 'red' , " + std::to_string(owner) + " , 7 )";
    }
    /* An attribute made in a transaction of its own. */
    static ATID make(CVID owner, const char *name, int kind, const std::string &text, const char *str = "",
                     int i = 0, double f = 0.0, CVID type = 7)
    {
        EXPECT_EQ(Dbt_start(), 1);
        ATID atid = Dbat_create(owner, name, type, kind, text.c_str(), str, i, f);
        EXPECT_EQ(Dbt_commit(1), 1);
        return atid;
    }
    static std::string col(const char *column, ATID atid)
    {
        return one(std::string("select ") + column + " from attrib where id = " + std::to_string(atid.id));
    }
    /* Statements run since the last call. */
    static long sent()
    {
        static long last = 0;
        long n = stmt_count() - last;
        last = stmt_count();
        return n;
    }
    /* The component version and all its attributes in the permanent part, as a model is
     * loaded. */
    void load_permanent()
    {
        Dbs_set_perm_cache(1);
        ASSERT_NE(Dbcv_get_cvinfo(cv, 1), nullptr);
        MTXID ctx = MTX_OPEN();
        char **names = Dbat_get_attrs(cv, 0, ctx);
        ASSERT_NE(names, nullptr);
        Mtx_close(ctx);
        Dbs_set_perm_cache(0);
    }
    static std::string text_of(ATID atid)
    {
        const char *t = Dbat_textval(atid);
        return t != nullptr ? t : "<null>";
    }
};

TEST_F(DbatTest, every_value_kind_fills_its_own_column)
{
    struct Case {
        int kind;
        const char *str;
        const char *strval, *intval, *floatval;
    } cases[] = {
        {DBAT_KIND_FLOAT, "ignored", "<null>", "<null>", "2.5"},
        {DBAT_KIND_GENERIC, "ignored", "<null>", "<null>", "<null>"},
        {DBAT_KIND_INT, "ignored", "<null>", "42", "<null>"},
        {DBAT_KIND_STRING, "hello", "hello", "<null>", "<null>"},
    };
    for (const Case &c : cases) {
        std::string name = "a" + std::to_string(c.kind);
        ATID atid = make(cv, name.c_str(), c.kind, "T" + name, c.str, 42, 2.5);
        ASSERT_GT(atid.id, 0) << c.kind;
        EXPECT_EQ(atid.tabcode, 0);
        EXPECT_EQ(col("strval", atid), c.strval) << c.kind;
        EXPECT_EQ(col("intval", atid), c.intval) << c.kind;
        EXPECT_EQ(col("floatval", atid), c.floatval) << c.kind;
        EXPECT_EQ(col("textval", atid), "T" + name);
        EXPECT_EQ(col("is_attr_of", atid), std::to_string(cv));
        EXPECT_EQ(col("has_attype", atid), "7");
        EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, name.c_str()), atid));
        EXPECT_EQ(text_of(atid), "T" + name);
        EXPECT_EQ(Dbat_owner(atid), cv);
        EXPECT_EQ(Dbat_type(atid), 7);
    }
    EXPECT_TRUE(messages().empty());
}

/* Texts around the bounds: under 64 in the record, 64 to 1024 in the side buffer, longer
 * from the database on every call; strval always cut at 64, textval whole. */
TEST_F(DbatTest, texts_at_the_cache_bounds_are_answered_from_where_they_fit)
{
    struct Case {
        size_t length;
        long reads; /* statements of a second Dbat_textval */
    } cases[] = {{63, 0}, {64, 0}, {65, 0}, {1024, 0}, {1025, 1}};
    for (const Case &c : cases) {
        std::string text(c.length, 'x');
        text.back() = 'e';
        std::string name = "t" + std::to_string(c.length);
        ATID atid = make(cv, name.c_str(), DBAT_KIND_STRING, text, text.c_str());
        ASSERT_GT(atid.id, 0);
        EXPECT_EQ(col("strval", atid), text.substr(0, 64)) << c.length;
        EXPECT_EQ(col("length ( textval )", atid), std::to_string(c.length));
        Dbat_uncache(ATID_NULL);
        ASSERT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, name.c_str()), atid));
        sent();
        EXPECT_EQ(text_of(atid), text) << c.length;
        EXPECT_EQ(text_of(atid), text) << c.length;
        EXPECT_EQ(sent(), 2 * c.reads) << c.length;
        const Atinfo *r = Dbat_get_atinfo(atid, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(strlen(r->textval), c.length < 64 ? c.length : 0u);
    }
}

TEST_F(DbatTest, the_side_buffer_keeps_the_long_text_added_or_written_last)
{
    std::string a(100, 'a'), b(200, 'b'), c(300, 'c');
    ATID first = make(cv, "first", DBAT_KIND_GENERIC, a);
    ATID second = make(cv, "second", DBAT_KIND_GENERIC, b);
    Dbat_uncache(ATID_NULL);
    Dbat_get_atid(cv, "first");
    Dbat_get_atid(cv, "second");
    sent();
    EXPECT_EQ(text_of(second), b);
    EXPECT_EQ(sent(), 0);
    EXPECT_EQ(text_of(first), a);
    EXPECT_EQ(text_of(first), a);
    EXPECT_EQ(sent(), 2) << "the other text is read each time and does not take the buffer";
    EXPECT_EQ(text_of(second), b);
    EXPECT_EQ(sent(), 0);
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbat_put_val_gen(first, c.c_str(), 5), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    sent();
    EXPECT_EQ(text_of(first), c);
    EXPECT_EQ(sent(), 0);
    EXPECT_EQ(text_of(second), b);
    EXPECT_EQ(sent(), 1);
}

TEST_F(DbatTest, an_empty_text_is_read_from_the_database)
{
    ATID atid = make(cv, "empty", DBAT_KIND_GENERIC, "");
    Dbat_get_atinfo(atid, 1);
    sent();
    EXPECT_EQ(text_of(atid), "");
    EXPECT_EQ(sent(), 1);
}

TEST_F(DbatTest, values_are_changed_renamed_listed_and_deleted)
{
    ATID i = make(cv, "count", DBAT_KIND_INT, "i1", "", 1);
    ATID f = make(cv, "ratio", DBAT_KIND_FLOAT, "f1", "", 0, 1.5);
    ATID g = make(cv, "blob", DBAT_KIND_GENERIC, "g1", "", 0, 0, 8);
    ATID s = make(cv, "label", DBAT_KIND_STRING, "s1", "one");
    std::string long_str(300, 'q');
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Dbat_put_val_int(i, "i2", 11, 2), 1);
    EXPECT_EQ(Dbat_put_val_float(f, "f2", 12, 2.25), 1);
    EXPECT_EQ(Dbat_put_val_gen(g, "g2", 13), 1);
    EXPECT_EQ(Dbat_put_val_str(s, "s2", 14, long_str.c_str()), 1);
    EXPECT_EQ(Dbat_set_name(g, "blob2"), 1);
    EXPECT_EQ(Dbat_set_modtime(i, 99), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(col("intval", i), "2");
    EXPECT_EQ(col("floatval", f), "2.25");
    EXPECT_EQ(col("strval", s), long_str.substr(0, 64));
    EXPECT_EQ(col("textval", s), "s2");
    EXPECT_EQ(col("name", g), "blob2");
    EXPECT_EQ(Dbat_mod_time(i), 99);
    EXPECT_EQ(Dbat_mod_time(s), 14);
    EXPECT_EQ(text_of(g), "g2");

    /* The same answers once the cache has forgotten them. */
    Dbat_uncache(ATID_NULL);
    EXPECT_EQ(Dbat_mod_time(i), 99);
    EXPECT_EQ(Dbat_owner(f), cv);
    EXPECT_EQ(Dbat_get_atinfo(i, 0), nullptr) << "single-column reads do not cache";
    EXPECT_EQ(text_of(f), "f2");
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "blob2"), g));
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "blob"), ATID_NULL));

    MTXID ctx = MTX_OPEN();
    char **names = Dbat_get_attrs(cv, 0, ctx);
    std::vector<std::string> got;
    for (char **n = names; *n != nullptr; n++)
        got.emplace_back(*n);
    /* Rows come in the database's order. */
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"blob2", "count", "label", "ratio"}));
    char **typed = Dbat_get_attrs(cv, 8, ctx);
    ASSERT_NE(typed[0], nullptr);
    EXPECT_STREQ(typed[0], "blob2");
    EXPECT_EQ(typed[1], nullptr);
    Mtx_close(ctx);

    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Dbat_delete(s), 1);
    EXPECT_EQ(Dbat_delete(s), 0) << "gone";
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(col("id", s), "<none>");
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "label"), ATID_NULL));
    EXPECT_TRUE(messages().empty());
}

/* A string attribute that is an acceleration-key attribute keeps its owner's key column
 * in step with its first 255 characters; a delete clears the column. */
TEST_F(DbatTest, string_values_keep_the_owners_acceleration_key)
{
    std::string first(300, 'a'), second(300, 'b');
    auto key_column = [&] { return one("select acc_key_1 from compver where id = " + std::to_string(cv)); };
    auto key_value = [&](const std::string &k) {
        return one("select attr_value from acckeys where acc_key = " + k);
    };
    ATID atid = make(cv, "created_in", DBAT_KIND_STRING, "t", first.c_str());
    std::string k1 = key_column();
    ASSERT_NE(k1, "<null>");
    EXPECT_EQ(key_value(k1), first.substr(0, 255));
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbat_put_val_str(atid, "t2", 5, second.c_str()), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    std::string k2 = key_column();
    EXPECT_NE(k2, k1);
    EXPECT_EQ(key_value(k2), second.substr(0, 255));
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbat_delete(atid), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(key_column(), "<null>");
    /* A kind other than string passes the empty value. */
    make(cv, "created_in", DBAT_KIND_GENERIC, "g");
    EXPECT_NE(key_column(), k2);
    EXPECT_TRUE(messages().empty());
}

/* Many names: the name buffer grows past its first 256 bytes. */
TEST_F(DbatTest, a_long_name_list_grows_its_buffer)
{
    ASSERT_EQ(Dbt_start(), 1);
    std::vector<std::string> want;
    for (int n = 0; n < 40; n++) {
        want.push_back("attribute_number_" + std::to_string(n));
        ASSERT_GT(Dbat_create(cv, want.back().c_str(), 7, DBAT_KIND_GENERIC, "v", "", 0, 0).id, 0);
    }
    ASSERT_EQ(Dbt_commit(1), 1);
    MTXID ctx = MTX_OPEN();
    std::vector<std::string> got;
    for (char **n = Dbat_get_attrs(cv, 0, ctx); *n != nullptr; n++)
        got.emplace_back(*n);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    Mtx_close(ctx);
}

TEST_F(DbatTest, binary_images_go_through_the_locator_whole)
{
    ATID atid = make(cv, "method", DBAT_KIND_GENERIC, "m");
    EXPECT_EQ(Dbat_has_binval(atid), 0);
    const unsigned char *none = Dbat_binval(atid);
    EXPECT_EQ(memcmp(none, "\0\0\0\0", 4), 0);
    std::vector<unsigned char> image = {0, 0, 1, 4};
    for (int i = 0; i < 260; i++)
        image.push_back(static_cast<unsigned char>(i)); /* zero bytes included */
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbat_set_binval(atid, image.data()), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(Dbat_has_binval(atid), 1);
    const unsigned char *back = Dbat_binval(atid);
    EXPECT_EQ(memcmp(back, image.data(), image.size()), 0);
    EXPECT_EQ(back[image.size()], 0) << "a NUL after the bytes";

    /* A stored count that disagrees with the stored size. */
    ASSERT_EQ(Dbt_start(), 1);
    const unsigned char bad[] = {0, 0, 0, 9, 1, 2};
    ASSERT_EQ(dbat::update_binval(atid.id, bad, sizeof bad), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    const unsigned char *refused = Dbat_binval(atid);
    EXPECT_EQ(memcmp(refused, "\0\0\0\0", 4), 0);
    EXPECT_EQ(messages(), std::vector<int>{DBAT_MSG_BAD_BINVAL});
}

TEST_F(DbatTest, a_null_textval_is_refused_by_the_row_reads)
{
    ATID atid = make(cv, "broken", DBAT_KIND_GENERIC, "t");
    ASSERT_EQ(sql("update attrib set textval = null where id = " + std::to_string(atid.id)), 0);
    Dbat_uncache(ATID_NULL);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "broken"), ATID_NULL));
    EXPECT_EQ(messages(), std::vector<int>{DBAT_MSG_BAD_TEXTVAL});
    EXPECT_EQ(Dbat_textval(atid), nullptr);
    EXPECT_EQ(messages(), (std::vector<int>{DBAT_MSG_BAD_ATID, DBAT_MSG_BAD_TEXTVAL}));
    /* The list and preload reads take it as the empty text. */
    MTXID ctx = MTX_OPEN();
    const char *wanted[] = {"broken", nullptr};
    EXPECT_EQ(Dbat_cache_attrvals(ctx, cv, wanted), 1);
    Mtx_close(ctx);
    const Atinfo *r = Dbat_get_atinfo(atid, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->textval, "");
    EXPECT_TRUE(messages().empty());
}

TEST_F(DbatTest, unknown_attributes_answer_their_failure_values)
{
    ATID ghost = {99999, 0};
    EXPECT_EQ(Dbat_textval(ghost), nullptr);
    EXPECT_EQ(messages(), std::vector<int>{DBAT_MSG_BAD_ATID});
    EXPECT_EQ(Dbat_mod_time(ghost), 0);
    EXPECT_EQ(Dbat_owner(ghost), 0);
    EXPECT_EQ(Dbat_type(ghost), 0);
    EXPECT_EQ(Dbat_has_binval(ghost), 0);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "nothing"), ATID_NULL));
    EXPECT_TRUE(messages().empty());
}

TEST_F(DbatTest, sql_errors_answer_failure_values_with_the_operation_named)
{
    ATID atid = make(cv, "x", DBAT_KIND_GENERIC, "t");
    Dbat_uncache(ATID_NULL);
    hook_error("from attrib where id", 1);
    EXPECT_EQ(Dbat_mod_time(atid), 0);
    EXPECT_NE(top_text().find("dbat_mod_time"), std::string::npos) << top_text();
    messages();
    ASSERT_EQ(Dbt_start(), 1);
    hook_error("insert into attrib", 1);
    EXPECT_TRUE(Dbat_same_atid(Dbat_create(cv, "y", 7, 1, "t", "", 0, 0), ATID_NULL));
    EXPECT_NE(top_text().find("dbat_create"), std::string::npos) << top_text();
    ASSERT_EQ(Dbt_cancel(1), 1);
    messages();
    hook_error("select name from attrib", 1);
    MTXID ctx = MTX_OPEN();
    char **names = Dbat_get_attrs(cv, 0, ctx);
    EXPECT_EQ(names[0], nullptr);
    EXPECT_NE(top_text().find("dbat_get_attrs_nocache"), std::string::npos) << top_text();
    Mtx_close(ctx);
}

#ifndef QVD_TEST_ORACLE
/* The large-object reads retry -604/-164 up to 20 more times. */
TEST_F(DbatTest, large_object_reads_retry_a_lock_on_the_object)
{
    ATID atid = make(cv, "busy", DBAT_KIND_GENERIC, std::string(2000, 'z'));
    Tsr_hook_fail("select textval from attrib", 1, -604, -164);
    Tsr_hook_fail("select textval from attrib", 2, -604, -164);
    EXPECT_EQ(text_of(atid), std::string(2000, 'z'));
    EXPECT_TRUE(messages().empty());
}
#else
/* The Oracle build reads a large object once: a deadlock is 14505 and no text. */
TEST_F(DbatTest, large_object_reads_run_once_and_a_deadlock_is_reported)
{
    ATID atid = make(cv, "busy", DBAT_KIND_GENERIC, std::string(2000, 'z'));
    Dbat_uncache(ATID_NULL);
    hook_deadlock("select textval from attrib", 1);
    sent();
    EXPECT_EQ(Dbat_textval(atid), nullptr);
    EXPECT_EQ(sent(), 2) << "the row read, then the one read of the long text";
    EXPECT_EQ(messages().front(), 14505);
    hook_deadlock("from attrib where is_attr_of", 1);
    EXPECT_EQ(Dbat_get_atinfo2(cv, "busy", 1), nullptr);
    EXPECT_EQ(messages().front(), 14505);
    EXPECT_EQ(text_of(atid), std::string(2000, 'z')) << "the next read works";
}
#endif

/* Every writer replaces the text exactly: a shorter text leaves nothing of the longer
 * one behind; texts of 0, 1, 64 and 100,000 characters round trip. */
TEST_F(DbatTest, the_writers_replace_the_text_exactly)
{
    ATID atid = make(cv, "w", DBAT_KIND_GENERIC, "abcdefgh");
    const struct {
        const char *how;
        std::function<int(const char *)> put;
    } writers[] = {
        {"int", [&](const char *t) { return Dbat_put_val_int(atid, t, 5, 1); }},
        {"float", [&](const char *t) { return Dbat_put_val_float(atid, t, 5, 1.5); }},
        {"gen", [&](const char *t) { return Dbat_put_val_gen(atid, t, 5); }},
        {"str", [&](const char *t) { return Dbat_put_val_str(atid, t, 5, "s"); }},
    };
    for (const auto &w : writers) {
        ASSERT_EQ(Dbt_start(), 1);
        ASSERT_EQ(w.put("abcdefgh"), 1) << w.how;
        ASSERT_EQ(w.put("xy"), 1) << w.how;
        ASSERT_EQ(Dbt_commit(1), 1);
        Dbat_uncache(ATID_NULL);
        EXPECT_EQ(text_of(atid), "xy") << w.how;
        EXPECT_EQ(col("length ( textval )", atid), "2") << w.how;
    }
    for (size_t n : {0, 1, 64, 100000}) {
        std::string text(n, 'q');
        ASSERT_EQ(Dbt_start(), 1);
        ASSERT_EQ(Dbat_put_val_gen(atid, text.c_str(), 6), 1);
        ASSERT_EQ(Dbt_commit(1), 1);
        Dbat_uncache(ATID_NULL);
        EXPECT_EQ(text_of(atid), text) << n;
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(DbatTest, preloading_named_attributes_skips_the_builtin_names)
{
    make(cv, "size", DBAT_KIND_INT, "3", "", 3);
    make(cv, "colour", DBAT_KIND_STRING, "red", "red");
    Dbat_uncache(ATID_NULL);
    MTXID ctx = MTX_OPEN();
    const char *builtins[] = {"status", "!owner", nullptr};
    sent();
    EXPECT_EQ(Dbat_cache_attrvals(ctx, cv, builtins), 1);
    EXPECT_EQ(sent(), 0);
    const char *names[] = {"!size", "colour", "status", "absent", nullptr};
    EXPECT_EQ(Dbat_cache_attrvals(ctx, cv, names), 1);
    Mtx_close(ctx);
    sent();
    EXPECT_NE(Dbat_get_atinfo2(cv, "size", 0), nullptr);
    const Atinfo *colour = Dbat_get_atinfo2(cv, "colour", 0);
    ASSERT_NE(colour, nullptr);
    EXPECT_STREQ(colour->textval, "red");
    EXPECT_EQ(sent(), 0);
}

TEST_F(DbatTest, name_checks_follow_the_attribute_rules)
{
    struct Case {
        const char *name;
        int valid;
        int msgno;
    } cases[] = {{"size", 1, 0},          {"a!&=^~@#_.+-:b", 1, 0}, {"", 0, 14512},
                 {"has space", 0, 14507}, {"semi;colon", 0, 14507},
                 {"abcdefghijabcdefghijabcdefghijab", 1, 0}, {"abcdefghijabcdefghijabcdefghijabc", 0, 14511}};
    for (const Case &c : cases) {
        EXPECT_EQ(Dbat_valid_name(c.name), c.valid) << c.name;
        std::vector<int> msgs = messages();
        EXPECT_EQ(msgs, c.msgno ? std::vector<int>{c.msgno} : std::vector<int>{}) << c.name;
    }
}

TEST_F(DbatTest, the_table_map_and_builtin_names)
{
    EXPECT_EQ(dbat_identify_tbid_from_atname("anything"), 0);
    EXPECT_STREQ(dbat_identify_tbl_from_tbid(0), "attrib");
    EXPECT_STREQ(dbat_identify_tbl_from_tbid(5), "attrib");
    EXPECT_STREQ(dbat_identify_tbl_from_atname("x"), "attrib");
    for (const char *b : {"create_time", "cvtype", "is_asm", "is_model", "is_product", "member_status",
                          "modify_time", "name", "owner", "release", "status", "subsystem", "version"})
        EXPECT_EQ(dbat_is_bltin(b), 1) << b;
    EXPECT_EQ(dbat_is_bltin("size"), 0);
}

/* ---- the ring and the permanent part ---------------------------------------------- */

TEST_F(DbatTest, the_permanent_part_grows_by_half_and_the_ring_keeps_512_slots)
{
    Dbs_set_perm_cache(1);
    for (int i = 0; i < 1023; i++)
        dbat_fill_cache(ATID{i + 1, 0}, "n", 0, "", 600, 7);
    EXPECT_EQ(Dbat_cache_size(), 1024);
    dbat_fill_cache(ATID{1024, 0}, "n", 0, "", 600, 7);
    EXPECT_EQ(Dbat_cache_size(), 1536);
    EXPECT_TRUE(messages().empty()) << "the warning needs the verbose switch";
    for (int i = 1024; i < 1536; i++)
        dbat_fill_cache(ATID{i + 1, 0}, "n", 0, "", 600, 7);
    EXPECT_EQ(Dbat_cache_size(), 2304);
    Dbs_set_perm_cache(0);
    EXPECT_EQ(Dbat_cache_size(), 2304) << "768 ring slots are enough";
    EXPECT_EQ(Dbat_cache_perm_end(), 1536);
}

TEST_F(DbatTest, switching_the_mode_off_resizes_only_a_small_ring)
{
    struct Case {
        int permanent, size;
    } cases[] = {{500, 1024}, {511, 1024}, {512, 1024}, {900, 1412}};
    for (const Case &c : cases) {
        Dbs_set_perm_cache(1);
        ASSERT_EQ(Dbat_cache_init(), 1);
        for (int i = 0; i < c.permanent; i++)
            dbat_fill_cache(ATID{i + 1, 0}, "n", 0, "", 600, 7);
        Dbs_set_perm_cache(0);
        EXPECT_EQ(Dbat_cache_size(), c.size) << c.permanent;
    }
}

TEST_F(DbatTest, uncaching_all_keeps_the_permanent_part_and_frees_the_ring)
{
    Dbs_set_perm_cache(1);
    Atinfo *kept = dbat_fill_cache(ATID{1, 0}, "kept", 5, "v", 600, 7);
    Dbs_set_perm_cache(0);
    Atinfo *ring = dbat_fill_cache(ATID{2, 0}, "ring", 5, std::string(80, 'r').c_str(), 600, 7);
    EXPECT_EQ(Dbat_cache_slot(ring), 1);
    EXPECT_NE(dbat_longval(ATID{2, 0}), nullptr);
    Dbat_uncache(ATID_NULL);
    EXPECT_EQ(Dbat_get_atinfo(ATID{1, 0}, 0), kept);
    EXPECT_EQ(Dbat_get_atinfo(ATID{2, 0}, 0), nullptr);
    EXPECT_EQ(dbat_longval(ATID{2, 0}), nullptr);
    EXPECT_EQ(Dbat_cache_next(), 1);
}

/* Of two records of one attribute the lower slot answers, as in a scan in slot order;
 * renames and overwrites move the lookups with them. */
TEST_F(DbatTest, lookups_answer_the_lowest_in_use_slot)
{
    Atinfo *first = dbat_fill_cache(ATID{5, 0}, "size", 1, "a", 600, 7);
    Atinfo *second = dbat_fill_cache(ATID{5, 0}, "size", 2, "b", 600, 7);
    EXPECT_EQ(Dbat_get_atinfo(ATID{5, 0}, 0), first);
    EXPECT_EQ(Dbat_get_atinfo2(600, "size", 0), first);
    Dbat_uncache(ATID{5, 0});
    EXPECT_EQ(Dbat_get_atinfo(ATID{5, 0}, 0), second);
    EXPECT_EQ(Dbat_get_atinfo2(600, "size", 0), second);
    dbat_upd_name_cache(ATID{5, 0}, "length");
    EXPECT_EQ(Dbat_get_atinfo2(600, "size", 0), nullptr);
    EXPECT_EQ(Dbat_get_atinfo2(600, "length", 0), second);
    EXPECT_EQ(Dbat_get_atinfo2(601, "length", 0), nullptr);
    for (int i = 0; i < DBAT_CACHE_START; i++)
        dbat_fill_cache(ATID{100 + i, 0}, "n", 0, "", 601, 7);
    EXPECT_EQ(Dbat_get_atinfo(ATID{5, 0}, 0), nullptr) << "overwritten";
    EXPECT_EQ(Dbat_get_atinfo2(600, "length", 0), nullptr);
    EXPECT_NE(Dbat_get_atinfo2(601, "n", 0), nullptr);
}

TEST_F(DbatTest, the_ring_overwrites_its_oldest_record)
{
    for (int i = 0; i < DBAT_CACHE_START + 1; i++)
        dbat_fill_cache(ATID{i + 1, 0}, "n", 0, "", 600, 7);
    EXPECT_EQ(Dbat_get_atinfo(ATID{1, 0}, 0), nullptr);
    EXPECT_EQ(Dbat_cache_slot(Dbat_get_atinfo(ATID{DBAT_CACHE_START + 1, 0}, 0)), 0);
    EXPECT_NE(Dbat_get_atinfo(ATID{2, 0}, 0), nullptr);
}

/* Each open starts with an empty cache of the first size: a database opened after another
 * (here the same one made anew, whose ids count from the start again) is answered nothing
 * of what the last one held, neither a record, nor the long text of the side buffer, nor
 * a permanent part grown past the first size. */
TEST_F(DbatTest, an_open_after_a_close_starts_with_an_empty_cache)
{
    Dbs_set_perm_cache(1);
    for (int i = 0; i < DBAT_CACHE_START; i++)
        dbat_fill_cache(ATID{10000 + i, 0}, "n", 0, "", cv, 7);
    Dbs_set_perm_cache(0);
    ASSERT_GT(Dbat_cache_size(), DBAT_CACHE_START);
    ATID colour = make(cv, "colour", DBAT_KIND_STRING, "red", "red");
    ATID note = make(cv, "note", DBAT_KIND_GENERIC, std::string(300, 'n'));
    ASSERT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "colour"), colour));
    ASSERT_EQ(text_of(note), std::string(300, 'n'));

    make_database_anew();
    testing::internal::CaptureStdout();
    open();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Dbat_cache_size(), DBAT_CACHE_START);
    EXPECT_EQ(Dbat_cache_perm_end(), 0);
    EXPECT_EQ(Dbat_get_atinfo(colour, 0), nullptr);
    EXPECT_EQ(Dbat_get_atinfo(ATID{10000, 0}, 0), nullptr);
    ASSERT_EQ(make_cv("Main.c"), cv);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "colour"), ATID_NULL));
    ATID empty = make(cv, "note", DBAT_KIND_GENERIC, "");
    ASSERT_EQ(empty.id, colour.id) << "the new database's first attribute";
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "note"), empty));
    ATID again = make(cv, "other", DBAT_KIND_GENERIC, "");
    ASSERT_TRUE(Dbat_same_atid(again, note));
    EXPECT_EQ(text_of(again), "");
    EXPECT_TRUE(messages().empty());
}

/* Listing in permanent-cache mode fills the permanent part; outside the mode a missing
 * attribute of a permanently cached owner costs no statement, inside it asks. */
TEST_F(DbatTest, a_permanently_cached_owner_answers_absent_from_memory)
{
    make(cv, "size", DBAT_KIND_INT, "3", "", 3);
    Dbs_set_perm_cache(1);
    ASSERT_NE(Dbcv_get_cvinfo(cv, 1), nullptr);
    MTXID ctx = MTX_OPEN();
    char **names = Dbat_get_attrs(cv, 0, ctx);
    ASSERT_NE(names[0], nullptr);
    Mtx_close(ctx);
    sent();
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "missing"), ATID_NULL));
    EXPECT_GT(sent(), 0) << "in permanent-cache mode the database is asked";
    Dbs_set_perm_cache(0);
    ASSERT_EQ(Dbcv_is_perm_cache(cv), 1);
    EXPECT_EQ(Dbat_get_atinfo2(cv, "size", 0)->permanent, 1);
    sent();
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "missing"), ATID_NULL));
    EXPECT_NE(Dbat_get_atid(cv, "size").id, 0);
    EXPECT_EQ(sent(), 0);
}

/* A component version that became permanent without its attributes being listed (any
 * read in permanent-cache mode does that) still finds them in the database. */
TEST_F(DbatTest, a_permanent_owner_whose_attributes_were_not_listed_asks_the_database)
{
    ATID size = make(cv, "size", DBAT_KIND_INT, "3", "", 3);
    Dbs_set_perm_cache(1);
    ASSERT_NE(Dbcv_get_cvinfo(cv, 1), nullptr);
    Dbs_set_perm_cache(0);
    ASSERT_EQ(Dbcv_is_perm_cache(cv), 1);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "size"), size));
    /* A reloaded dump holds all attributes of the owners it names. */
    std::string numbers = "9;0;1;" + std::to_string(cv) + ";7";
    std::vector<char> n(numbers.begin(), numbers.end());
    n.push_back('\0');
    char name[] = "colour", value[] = "red";
    char *dump[] = {n.data(), name, value, nullptr};
    ASSERT_EQ(Dbat_set_perm_cache(dump), 1);
    sent();
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "size"), ATID_NULL));
    EXPECT_EQ(Dbat_get_atid(cv, "colour").id, 9);
    EXPECT_EQ(sent(), 0);
}

/* Creating or deleting an attribute of a permanently cached owner marks the stored state
 * 2 as every other write of a permanent record does. */
TEST_F(DbatTest, writes_on_a_permanently_cached_owner_mark_the_stored_state)
{
    ATID size = make(cv, "size", DBAT_KIND_INT, "3", "", 3);
    load_permanent();
    auto reset = [] {
        ASSERT_EQ(Dbt_start(), 1);
        ASSERT_EQ(Dbs_set_db_perm_cache_state(1), 1);
        ASSERT_EQ(Dbt_commit(1), 1);
        ASSERT_EQ(Dbs_db_perm_cache_state(), 1);
    };
    struct Write {
        const char *what;
        std::function<int()> run;
    } writes[] = {
        {"create", [&] { return Dbat_create(cv, "made", 7, DBAT_KIND_GENERIC, "m", "", 0, 0).id > 0; }},
        {"put", [&] { return Dbat_put_val_int(size, "4", 2, 4); }},
        {"rename", [&] { return Dbat_set_name(Dbat_get_atid(cv, "made"), "made2"); }},
        {"modtime", [&] { return Dbat_set_modtime(size, 77); }},
        {"delete", [&] { return Dbat_delete(Dbat_get_atid(cv, "made2")); }},
    };
    for (const Write &w : writes) {
        reset();
        ASSERT_EQ(Dbt_start(), 1);
        EXPECT_EQ(w.run(), 1) << w.what;
        ASSERT_EQ(Dbt_commit(1), 1);
        EXPECT_EQ(Dbs_db_perm_cache_state(), 2) << w.what;
    }
    EXPECT_TRUE(Dbat_get_atinfo2(cv, "size", 0)->permanent);
    EXPECT_TRUE(messages().empty());
}

/* An attribute created on a permanently cached owner while the permanent part is being
 * loaded joins it, and the loading goes on in permanent-cache mode. */
TEST_F(DbatTest, a_create_during_loading_keeps_permanent_cache_mode_on)
{
    Dbs_set_perm_cache(1);
    ASSERT_NE(Dbcv_get_cvinfo(cv, 1), nullptr);
    ASSERT_EQ(Dbt_start(), 1);
    ATID made = Dbat_create(cv, "made", 7, DBAT_KIND_GENERIC, "m", "", 0, 0);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(Dbs_get_perm_cache(), 1);
    const Atinfo *r = Dbat_get_atinfo(made, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->permanent, 1);
    Dbs_set_perm_cache(0);
    EXPECT_EQ(Dbat_cache_perm_end(), 1);
}

/* ---- rolled-back writes ----------------------------------------------------------- */

TEST_F(DbatTest, cancelled_writes_do_not_stay_in_the_cache)
{
    ATID atid = make(cv, "size", DBAT_KIND_GENERIC, "old");
    ASSERT_EQ(text_of(atid), "old");
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbat_put_val_gen(atid, "new", 9), 1);
    ATID made = Dbat_create(cv, "made", 7, DBAT_KIND_GENERIC, "m", "", 0, 0);
    ASSERT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "made"), made));
    ASSERT_EQ(Dbat_set_name(atid, "renamed"), 1);
    ASSERT_EQ(text_of(atid), "new");
    ASSERT_EQ(Dbt_cancel(1), 1);
    EXPECT_EQ(text_of(atid), "old");
    EXPECT_EQ(std::to_string(Dbat_mod_time(atid)), col("modify_time", atid));
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "made"), ATID_NULL));
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "renamed"), ATID_NULL));
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "size"), atid));
}

/* After a rollback drops permanent records, the owner's absent answers come from the
 * database until the permanent part is loaded again. */
TEST_F(DbatTest, a_rolled_back_delete_of_a_permanent_record_is_found_again)
{
    ATID size = make(cv, "size", DBAT_KIND_INT, "3", "", 3);
    ATID colour = make(cv, "colour", DBAT_KIND_STRING, "red", "red");
    load_permanent();
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbat_delete(size), 1);
    ASSERT_EQ(Dbat_put_val_str(colour, "blue", 3, "blue"), 1);
    ASSERT_EQ(Dbt_cancel(1), 1);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "size"), size));
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "colour"), colour));
    EXPECT_EQ(text_of(colour), "red");
    /* A delete that commits leaves the database and the cache agreeing. */
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbat_delete(size), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "size"), ATID_NULL));
}

/* ---- dump and reload -------------------------------------------------------------- */

TEST_F(DbatTest, a_dump_record_reads_back_as_a_permanent_record)
{
    char n0[] = "17;0;99;42;7", n1[] = "size", n2[] = "v";
    char *dump[] = {n0, n1, n2, nullptr};
    ASSERT_EQ(Dbat_set_perm_cache(dump), 1);
    EXPECT_EQ(Dbs_get_perm_cache(), 0);
    const Atinfo *r = Dbat_get_atinfo(ATID{17, 0}, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->permanent, 1);
    EXPECT_EQ(r->modify_time, 99);
    EXPECT_EQ(r->owner, 42);
    EXPECT_EQ(r->attype, 7);
    EXPECT_STREQ(r->name, "size");
    EXPECT_STREQ(r->textval, "v");
    MTXID ctx = MTX_OPEN();
    char **again = Dbat_get_perm_cache(ctx);
    ASSERT_NE(again, nullptr);
    std::vector<std::string> texts;
    for (char **t = again; *t != nullptr; t++)
        texts.emplace_back(*t);
    EXPECT_EQ(texts, (std::vector<std::string>{"17;0;99;42;7", "size", "v"}));
    Mtx_close(ctx);
}

TEST_F(DbatTest, broken_dumps_are_refused)
{
    struct Case {
        const char *what;
        std::vector<const char *> texts;
    } cases[] = {
        {"three separators", {"17;0;99;42", "size", "v"}},
        {"cut short", {"17;0;99;42;7", "size"}},
        {"out of range", {"17;0;99;4200000000;7", "size", "v"}},
        {"name too long", {"17;0;99;42;7", "abcdefghijabcdefghijabcdefghijabc", "v"}},
        {"not a number", {"x;0;99;42;7", "size", "v"}},
    };
    for (const Case &c : cases) {
        std::vector<char *> dump;
        for (const char *t : c.texts)
            dump.push_back(const_cast<char *>(t));
        dump.push_back(nullptr);
        EXPECT_EQ(Dbat_set_perm_cache(dump.data()), 0) << c.what;
        EXPECT_EQ(Dbs_get_perm_cache(), 1) << "a failed reload leaves the mode on";
        Dbs_set_perm_cache(0);
    }
}

TEST_F(DbatTest, the_attribute_part_of_a_joined_dump_is_counted_by_records)
{
    char sep[] = DBI_AT_CACHE_END;
    char n0[] = "1;0;1;600;7", cv0[] = "1;2;3;4;5;6;7;8;9;10";
    char *with_value[] = {n0, sep, sep, sep, cv0, nullptr};
    EXPECT_EQ(Dbat_perm_cache_span(with_value, DBI_AT_CACHE_END), 3);
    char *empty[] = {sep, nullptr};
    EXPECT_EQ(Dbat_perm_cache_span(empty, DBI_AT_CACHE_END), 0);
    char *none[] = {n0, sep, sep, nullptr};
    EXPECT_EQ(Dbat_perm_cache_span(none, DBI_AT_CACHE_END), -1);
}

// ---- attributes found missing -------------------------------------------------------

/* Inside a transaction an attribute the database lacks is asked for once (on the build
 * that keeps absences; the other asks every time); outside one, and
 * after anything that may have added it, it is asked for again and found. */
TEST_F(DbatTest, a_missing_attribute_is_asked_for_once_per_transaction_until_it_is_added)
{
    auto missing = [&](const char *name) { return Dbat_same_atid(Dbat_get_atid(cv, name), ATID_NULL); };
    const long again = oracle ? 1 : 0; /* statements of a second lookup in the transaction */

    /* Outside a transaction every lookup asks. */
    sent();
    EXPECT_TRUE(missing("colour"));
    EXPECT_TRUE(missing("colour"));
    EXPECT_EQ(sent(), 2);

    /* Added by this engine in the same transaction. */
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_TRUE(missing("colour"));
    sent();
    EXPECT_TRUE(missing("colour"));
    EXPECT_EQ(sent(), again);
    ATID colour = Dbat_create(cv, "colour", 7, DBAT_KIND_STRING, "red", "red", 0, 0.0);
    ASSERT_NE(colour.id, 0);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "colour"), colour));
    EXPECT_TRUE(missing("size"));
    EXPECT_EQ(Dbt_commit(1), 1);

    /* Asked for again by a later transaction (another engine may have renamed an
     * attribute to the name); added by this engine in a later one. Where the owners
     * without attributes are kept past a transaction, BEGIN also reads the table's
     * largest id, to confirm them. */
    const long confirm = writers_at_once() ? 0 : 1;
    sent();
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_TRUE(missing("size"));
    EXPECT_EQ(sent(), 2 + confirm) << "BEGIN, the lookup and the confirmation";
    EXPECT_TRUE(missing("size"));
    EXPECT_EQ(sent(), again);
    EXPECT_EQ(Dbt_commit(1), 1);
    ATID size = make(cv, "size", DBAT_KIND_INT, "3", "", 3);
    Dbat_uncache(size);
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "size"), size));
    EXPECT_EQ(Dbt_commit(1), 1);

    /* Renamed to the name by this engine. */
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_TRUE(missing("weight"));
    Dbat_uncache(size);
    ASSERT_EQ(Dbat_set_name(size, "weight"), 1);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "weight"), size));
    EXPECT_EQ(Dbt_commit(1), 1);

    /* A delete that is rolled back: the attribute is there again. */
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbat_delete(colour), 1);
    EXPECT_TRUE(missing("colour"));
    EXPECT_TRUE(missing("colour"));
    ASSERT_EQ(Dbt_cancel(1), 1);
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "colour"), colour));
    EXPECT_EQ(Dbt_commit(1), 1);
    EXPECT_TRUE(messages().empty());
}

/* Another engine adds the attribute between two transactions of this one: the second
 * finds it. */
TEST_F(DbatTest, a_missing_attribute_another_engine_adds_is_found_by_the_next_transaction)
{
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "colour"), ATID_NULL));
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "colour"), ATID_NULL));
    EXPECT_EQ(Dbt_commit(1), 1);
    ASSERT_TRUE(another_engine_runs(colour_row(5000, cv)));
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Dbat_get_atid(cv, "colour").id, 5000);
    EXPECT_EQ(Dbt_commit(1), 1);
    EXPECT_TRUE(messages().empty());
}

/* Another engine renames an attribute to the name this one found missing: no row is
 * added, so the table's largest id stays where it was, and the next transaction must
 * still find the attribute under its new name (not make a second one). */
TEST_F(DbatTest, a_missing_name_another_engine_renames_an_attribute_to_is_found_by_the_next_transaction)
{
    ASSERT_EQ(Dbt_start(), 1);
    ATID size = Dbat_create(cv, "size", 7, DBAT_KIND_INT, "3", "", 3, 0.0);
    ASSERT_NE(size.id, 0);
    EXPECT_EQ(Dbt_commit(1), 1);
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "colour"), ATID_NULL));
    EXPECT_EQ(Dbt_commit(1), 1);
    ASSERT_TRUE(another_engine_runs("update attrib set name = 'colour' where id = " + std::to_string(size.id)));
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Dbat_get_atid(cv, "colour").id, size.id);
    EXPECT_EQ(Dbt_commit(1), 1);
    EXPECT_TRUE(messages().empty());
}

/* A child forked while a transaction has written more than the store keeps in memory
 * connects anew, as a forked engine does: the transaction it leaves behind commits whole
 * and the database stays sound. */
TEST_F(DbatTest, a_child_forked_inside_a_transaction_that_connects_anew_leaves_it_whole)
{
    const std::string text(60000, 't');
    const int count = 60; /* 3.6 MB, past what the store holds in memory */
    ASSERT_EQ(Dbt_start(), 1);
    for (int i = 0; i < count; i++)
        ASSERT_NE(Dbat_create(cv, ("big" + std::to_string(i)).c_str(), 7, DBAT_KIND_GENERIC, text.c_str(), "", 0, 0.0).id,
                  0)
            << i;
    pid_t child = fork();
    if (child == 0)
        _exit(child_connect() ? 0 : 3);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(Dbt_commit(1), 1);
    auto whole = [&] {
        const std::string big = " from attrib where name like 'big%'";
        return one("select count ( * )" + big) + " " + one("select sum ( length ( textval ) )" + big);
    };
    const std::string expected = std::to_string(count) + " " + std::to_string(count * text.size());
    EXPECT_EQ(whole(), expected);
    /* Read again from the file, after the last session out has written its log there. */
    reopen();
    EXPECT_EQ(whole(), expected);
    EXPECT_TRUE(messages().empty());
}

#ifndef QVD_TEST_ORACLE
/* Where writers do not wait for each other (the PostgreSQL store) serials are taken when
 * rows are inserted but rows count when they commit, so a row may come to the table below
 * its largest id: another session's attribute committed so is found by this engine's
 * next transaction, though the one that saw it missing has seen the table's largest id
 * as it is now. */
TEST_F(DbatTest, an_attribute_another_session_commits_below_the_largest_id_is_found)
{
    if (!writers_at_once())
        GTEST_SKIP() << "the store lets one writer in at a time";
    auto insert = [&](const char *name) {
        return "insert into attrib ( name , modify_time , textval , is_attr_of , has_attype ) values ( '" +
               std::string(name) + "' , 1 , 'red' , " + std::to_string(cv) + " , 7 )";
    };
    /* The other session: it inserts "colour", says so, and commits when told. */
    int inserted[2], go[2];
    ASSERT_EQ(pipe(inserted), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t other = fork();
    if (other == 0) {
        char c = 0;
        bool ok = child_connect() && child_exec("begin work") && child_exec(insert("colour"));
        if (write(inserted[1], ok ? "y" : "n", 1) != 1 || read(go[0], &c, 1) != 1)
            _exit(5);
        _exit(ok && child_exec("commit work") ? 0 : 4);
    }
    char said = 0;
    ASSERT_EQ(read(inserted[0], &said, 1), 1);
    ASSERT_EQ(said, 'y');
    /* A third session's attribute takes the next serial and commits first. */
    pid_t third = fork();
    if (third == 0)
        _exit(child_connect() && child_exec(insert("size")) ? 0 : 4);
    int status = 0;
    waitpid(third, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "colour"), ATID_NULL)) << "not committed yet";
    EXPECT_NE(Dbat_get_atid(cv, "size").id, 0);
    ASSERT_EQ(write(go[1], "c", 1), 1);
    waitpid(other, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Dbt_commit(1), 1);
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_NE(Dbat_get_atid(cv, "colour").id, 0) << "the next transaction";
    EXPECT_EQ(Dbt_commit(1), 1);
    for (int fd : {inserted[0], inserted[1], go[0], go[1]})
        close(fd);
    EXPECT_TRUE(messages().empty());
}
#endif

/* Where writers run at once, a transaction reads an owner's attribute names once: the
 * names it lacks then cost no statement, those it has are still read, and one this engine
 * adds is found; the next transaction reads them again. An owner with a name as long as
 * names may be is asked name by name. */
TEST_F(DbatTest, where_writers_run_at_once_a_transaction_reads_an_owners_names_once)
{
    if (oracle || !writers_at_once())
        GTEST_SKIP() << "names found missing are kept past the transaction, or not at all";
    auto missing = [&](CVID owner, const char *name) {
        return Dbat_same_atid(Dbat_get_atid(owner, name), ATID_NULL);
    };
    ATID colour = make(cv, "colour", DBAT_KIND_STRING, "red", "red");
    CVID cv2 = make_cv("Wide.c");
    const std::string longest(DBAT_NAME_MAX, 'w');
    ATID wide = make(cv2, longest.c_str(), DBAT_KIND_STRING, "x", "x");
    ASSERT_NE(colour.id, 0);
    ASSERT_NE(wide.id, 0);

    ASSERT_EQ(Dbt_start(), 1);
    sent();
    EXPECT_TRUE(missing(cv, "size"));
    EXPECT_TRUE(missing(cv, "weight"));
    EXPECT_TRUE(missing(cv, "shape"));
    EXPECT_EQ(sent(), 1) << "the names, read once";
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "colour"), colour));
    ATID size = Dbat_create(cv, "size", 7, DBAT_KIND_INT, "3", "", 3, 0.0);
    ASSERT_NE(size.id, 0);
    Dbat_uncache(size);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv, "size"), size));
    sent();
    EXPECT_TRUE(missing(cv2, "size"));
    EXPECT_TRUE(missing(cv2, "weight"));
    EXPECT_EQ(sent(), 3) << "the names, then each name: one of them may have been cut";
    Dbat_uncache(wide);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(cv2, longest.c_str()), wide));
    EXPECT_EQ(Dbt_commit(1), 1);

    ASSERT_EQ(Dbt_start(), 1);
    sent();
    EXPECT_TRUE(missing(cv, "weight"));
    EXPECT_EQ(sent(), 1) << "read again in the next transaction";
    EXPECT_EQ(Dbt_commit(1), 1);
    EXPECT_TRUE(messages().empty());
}

/* A component version made in the open transaction has no attribute until one is added
 * to it: its lookups cost no statement on the build that keeps absences. */
TEST_F(DbatTest, a_component_version_made_in_the_transaction_has_no_attribute_until_one_is_added)
{
    ASSERT_EQ(Dbt_start(), 1);
    char name[] = "fresh.c", version[] = "1";
    CVID fresh = Dbcv_create("demo", "file", name, version, "alice", "225", 1000, 0, 0, -1, 1, 2, nullptr);
    ASSERT_GT(fresh, cv);
    sent();
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(fresh, "colour"), ATID_NULL));
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(fresh, "size"), ATID_NULL));
    EXPECT_EQ(sent(), oracle ? 2 : 0);
    MTXID ctx = MTX_OPEN();
    char **names = Dbat_get_attrs(fresh, 0, ctx);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names[0], nullptr);
    long listed = sent();
    if (!oracle) {
        EXPECT_EQ(listed, 0) << "its list is known to be empty";
    }
    ATID colour = Dbat_create(fresh, "colour", 7, DBAT_KIND_STRING, "red", "red", 0, 0.0);
    ASSERT_NE(colour.id, 0);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(fresh, "colour"), colour));
    names = Dbat_get_attrs(fresh, 0, ctx);
    ASSERT_NE(names, nullptr);
    ASSERT_NE(names[0], nullptr);
    EXPECT_STREQ(names[0], "colour");
    EXPECT_EQ(names[1], nullptr);
    Mtx_close(ctx);
    EXPECT_EQ(Dbt_commit(1), 1);
    /* Rolled back, the component version and what was known of it are gone. */
    ASSERT_EQ(Dbt_start(), 1);
    char other[] = "gone.c";
    CVID gone = Dbcv_create("demo", "file", other, version, "alice", "225", 1000, 0, 0, -1, 1, 2, nullptr);
    ASSERT_GT(gone, fresh);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(gone, "colour"), ATID_NULL));
    ASSERT_EQ(Dbt_cancel(1), 1);
    EXPECT_TRUE(messages().empty());
}

/* Where one writer runs at a time, a component version this engine made is known to
 * have no attribute in later transactions too, until a row is added: one another engine
 * adds to it is found. */
TEST_F(DbatTest, a_component_version_made_here_stays_without_attributes_until_another_engine_adds_one)
{
    ASSERT_EQ(Dbt_start(), 1);
    char name[] = "kept.c", version[] = "1";
    CVID kept = Dbcv_create("demo", "file", name, version, "alice", "225", 1000, 0, 0, -1, 1, 2, nullptr);
    ASSERT_GT(kept, cv);
    EXPECT_EQ(Dbt_commit(1), 1);
    sent();
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_TRUE(Dbat_same_atid(Dbat_get_atid(kept, "colour"), ATID_NULL));
    if (!writers_at_once()) {
        EXPECT_EQ(sent(), 2) << "BEGIN and the confirmation by the table's largest id, no lookup";
    }
    EXPECT_EQ(Dbt_commit(1), 1);
    ASSERT_TRUE(another_engine_runs(colour_row(6000, kept)));
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Dbat_get_atid(kept, "colour").id, 6000);
    EXPECT_EQ(Dbt_commit(1), 1);
    EXPECT_TRUE(messages().empty());
}

} // namespace
