// Calls the Amp_ functions directly from C++ and looks at the state they keep: the built-in
// tables, the ATID cache, the code stored with a method attribute and the module loaded from it. A
// method goes from source text through compilation to stored code and a loaded module, and the
// tests remove or replace single stages to see which one serves the next run. The cache outlives
// single lookups, so tests that count or inspect rows empty it first with amp_uncache(). Direct
// Dbat_ and Dbcv_ writes stand between Dbt_start() and Dbt_commit().
#define QVD_SRC "tests/am/am_private_test"
/*
 * am_private_test.cpp - the attribute manager's core on a qvd_dbcreate database: the
 * built-in tables and their names, the built-in attributes on the CV row, the ATID cache
 * with inheritance and replacement, method lookup and root types, and compiled methods
 * kept current by a change version.
 */
#include "am_fixture.h"

#include <unistd.h>

#include <string>

#include "cvm/cvm.h"
#include "util/be.h"

namespace {

using namespace amtest;

// Helpers for the life of a method attribute: method() creates it, change() replaces its text, and
// run() evaluates it. The function in the source has the name of the attribute, since run() passes
// that name to Amp_eval_meth.
class AmpTest : public AmTest {
  protected:
    /* A method attribute "answer" on the project type, its source returning n. */
    ATID method(const char *fn, int n)
    {
        std::string src = source(fn, n);
        attr_str(PROJECT, fn, AT_METHOD, src.c_str());
        // Looked up without inheritance, so the id is that of the row on PROJECT itself. Tests go
        // on using it after change(), which replaces the value and not the attribute.
        return Amp_get_atid(PROJECT, fn, 0);
    }
    static std::string source(const char *fn, int n)
    {
        // The literal after `fret` identifies the version of the source: source("answer", 41)
        // contains `fret #41`.
        return std::string(".module m\n.func public ") + fn + "() : integer\n    fret #" + std::to_string(n) +
               "\n.end\n";
    }
    /* Runs the method; its integer, or -1 when the run failed. */
    int run(ATID atid, const char *fn)
    {
        Dval out;
        Dval_fill(&out, BT_BAD, 0, MTXID_BAD, 0);
        // The -1 cannot be mistaken for a result, because the sources used here return positive
        // numbers.
        if (!Amp_eval_meth(&atid, fn, nullptr, ctx, &out))
            return -1;
        return Dval_get_ival(&out);
    }
    /* Stores a new source as the defaults do. */
    void change(const char *fn, int n)
    {
        std::string src = source(fn, n);
        Dval v = str(src.c_str());
        // Stores the text without compiling it; the next run has to find out that its module is
        // out of date.
        ASSERT_EQ(Amd_put_val(PROJECT, fn, ctx, &v, AT_METHOD), 1);
    }
};

TEST_F(AmpTest, built_in_names_are_found_from_their_first_letter)
{
    // The codes follow the alphabetical order of the names, from 0 to 11. The misses cover a name
    // cut short ("stat"), one that runs on ("statusx"), a wrong first letter, a different case,
    // and the empty name, which has no first letter to start from.
    struct Case {
        const char *name;
        int code; /* -1: not built in */
    } cases[] = {
        {"create_time", 0}, {"cvtype", 1},    {"is_asm", 2},    {"is_model", 3}, {"is_product", 4},
        {"modify_time", 5}, {"name", 6},      {"owner", 7},     {"release", 8},  {"status", 9},
        {"subsystem", 10},  {"version", 11},  {"stat", -1},     {"statusx", -1}, {"note", -1},
        {"x_status", -1},   {"", -1},         {"create", -1},   {"is", -1},      {"Version", -1},
    };
    for (const Case &c : cases) {
        // No CV is needed to look up a name, so 0 will do.
        const Battr *b = Amp_battr(0, c.name);
        if (c.code < 0)
            EXPECT_EQ(b, nullptr) << c.name;
        else {
            ASSERT_NE(b, nullptr) << c.name;
            EXPECT_EQ(b->code, c.code) << c.name;
        }
    }
}

TEST_F(AmpTest, tables_bind_to_the_root_models_attribute_types)
{
    // The storage type does not identify an entry: string, text and acc_method are all BT_STRING,
    // yet the edit types are 1, 3 and 3, and just acc_method is marked as a method.
    struct Case {
        const char *type;
        CVID cv;
        int bt, method, edit;
    } types[] = {
        {"boolean", AT_BOOLEAN, BT_BOOLEAN, 0, 5}, {"integer", AT_INTEGER, BT_INTEGER, 0, 2},
        {"float", AT_FLOAT, BT_FLOAT, 0, 4},       {"string", AT_STRING, BT_STRING, 0, 1},
        {"text", AT_TEXT, BT_STRING, 0, 3},        {"time", AT_TIME, BT_TIME, 0, 6},
        {"acc_method", AT_METHOD, BT_STRING, 1, 3}, {"acc_data", AT_DATA, BT_GENERIC, 0, 0},
    };
    for (const Case &c : types) {
        const Battype *t = Amp_battype(c.cv);
        ASSERT_NE(t, nullptr) << c.type;
        EXPECT_STREQ(t->name, c.type);
        EXPECT_EQ(t->bt, c.bt) << c.type;
        EXPECT_EQ(t->is_method, c.method) << c.type;
        EXPECT_EQ(t->edit_type, c.edit) << c.type;
        EXPECT_EQ(t->is_dependency, 1);
        EXPECT_EQ(t->is_protected, 1);
    }
    // Amp_battype matches the CV itself and does not climb, so NOTE, although derived from string,
    // gives null. Amp_root_type below does climb and returns the very table entry, which is why
    // pointers are compared.
    EXPECT_EQ(Amp_battype(NOTE), nullptr) << "only the base types themselves";
    EXPECT_EQ(Amp_battr(0, "status")->type_cv, AT_STRING);
    EXPECT_EQ(Amp_battr(0, "create_time")->type_cv, AT_TIME);
    EXPECT_EQ(Amp_battr(0, "is_asm")->type_cv, AT_BOOLEAN);
    EXPECT_EQ(Amp_root_type(NOTE), Amp_battype(AT_STRING));
    EXPECT_EQ(Amp_root_type(COUNT), Amp_battype(AT_INTEGER));

    /* A type whose chain ends before a base type. */
    std::string n = "orphan";
    char v[] = "1";
    ASSERT_EQ(Dbt_start(), 1);
    // The type argument is 11 and not one of the base attribute types, so the climb from this CV
    // runs out without meeting a table entry.
    CVID orphan = Dbcv_create("demo", "attype", n.data(), v, "bob", "225", 1000, 0, 0, -1, 11, DEMO, nullptr);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(Amp_root_type(orphan), nullptr);
    // The whole list is compared, so the successful lookups above must not have left a message
    // either.
    EXPECT_EQ(messages(), std::vector<int>{AMP_MSG_NO_SUPER_TYPE});
}

TEST_F(AmpTest, built_in_attributes_are_read_from_the_cv_row)
{
    // The status names must be loaded, or the stored number could not be read back as "work".
    load_statuses();
    CVID p = make("p1", "project", PROJECT, std::to_string(WORK).c_str());
    // A null asc means that the text is not compared. The `present` flag is checked apart from the
    // read, because reading an absent built-in succeeds as well.
    struct Case {
        const char *name;
        const char *asc; /* what Amp_get_battr gives, in the asc form */
        bool present;
    } cases[] = {
        {"create_time", nullptr, true}, {"cvtype", "project", true}, {"is_asm", nullptr, true},
        {"is_model", nullptr, true},    {"is_product", nullptr, false}, {"modify_time", nullptr, true},
        {"name", "p1", true},           {"owner", "bob", true},      {"release", nullptr, false},
        {"status", "work", true},       {"subsystem", "demo", true}, {"version", "1", true},
    };
    for (const Case &c : cases) {
        const Battr *b = Amp_battr(p, c.name);
        ASSERT_NE(b, nullptr);
        Dval out;
        ASSERT_EQ(Amp_get_battr(p, b, ctx, &out), 1) << c.name;
        EXPECT_TRUE(Dval_is_generic(&out)) << c.name;
        if (c.asc != nullptr) {
            EXPECT_EQ(text_of(out), c.asc) << c.name;
        }
        EXPECT_EQ(Amp_battr_exists(p, b), c.present ? 1 : 0) << c.name;
    }
    Dval t;
    ASSERT_EQ(Amp_get_battr(p, Amp_battr(p, "create_time"), ctx, &t), 1);
    EXPECT_EQ(Dval_get_gnrcbt(&t), BT_TIME);
    // The creation time that make() passes to Dbcv_create.
    EXPECT_EQ(Dval_get_ival(&t), 1000);
    ASSERT_EQ(Amp_get_battr(p, Amp_battr(p, "is_product"), ctx, &t), 1);
    // An unset is_product reads as a generic void, not as false.
    EXPECT_EQ(Dval_get_gnrcbt(&t), BT_VOID);

    int count = 0;
    char **present = Amp_get_bltins(p, ctx, 0, &count);
    ASSERT_NE(present, nullptr);
    // Twelve built-ins less is_product and release, which are unset on this CV.
    EXPECT_EQ(count, 10);
    // With CV 0 the names come from the table without a test for presence, so is_product is listed
    // although p has none. The type argument narrows the list to the booleans; the 0 above left it
    // open.
    char **booleans = Amp_get_bltins(0, ctx, AT_BOOLEAN, &count);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(booleans[0], "is_asm");
    EXPECT_STREQ(booleans[2], "is_product");
    // The list ends with a null after the counted names.
    EXPECT_EQ(booleans[3], nullptr);
}

TEST_F(AmpTest, built_in_writes_follow_the_read_only_role_and_type_rules)
{
    load_statuses();
    CVID p = make("p2", "project", PROJECT, std::to_string(WORK).c_str());
    ASSERT_EQ(Dbt_start(), 1);
    // An old modify time to start from, so that a move to the present is plain to see.
    ASSERT_EQ(Dbcv_set_modify_time(p, 500), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    // The rows work on the same CV and depend on their order: modify_time is set to 600 first, and
    // the later writes of owner and is_product must move it beyond that. create_time with the same
    // value is refused to "dev" and accepted from "qvd_admin", so the role decides there. The
    // "owner" row with a plain, not generic, string shows that the cell's form is checked too.
    struct Case {
        const char *name;
        Dval value;
        const char *role;
        int privilege;
        int msgno;         /* 0: the write succeeds */
        bool touches_time; /* the CV's modify time moves to now */
    } cases[] = {
        {"cvtype", str("module"), "dev", 0x1, AMP_MSG_READ_ONLY, false},
        {"is_asm", gen(BT_BOOLEAN, 1), "dev", AMP_READONLY_PRIV, AMP_MSG_READ_ONLY, false},
        {"create_time", gen(BT_TIME, 77), "dev", 0x1, AMP_MSG_CREATE_TIME, false},
        {"name", gen(BT_INTEGER, 5), "dev", 0x1, AMP_MSG_WRONG_TYPE, false},
        {"owner", str("carol", false), "dev", 0x1, AMP_MSG_WRONG_TYPE, false},
        {"create_time", gen(BT_TIME, 77), "qvd_admin", 0x1, 0, false},
        {"modify_time", gen(BT_TIME, 600), "dev", 0x1, 0, false},
        {"owner", str("carol"), "dev", 0x1, 0, true},
        {"is_product", gen(BT_BOOLEAN, 1), "dev", 0x1, 0, true},
    };
    for (Case &c : cases) {
        Rfc_set_perm_role(c.role);
        Rfc_set_active_privilege(c.privilege);
        int before = Dbcv_modify_time(p);
        int ok = Amp_put_battr(p, Amp_battr(p, c.name), &c.value);
        // Read once and kept, because both branches below need this row's messages.
        std::vector<int> msgs = messages();
        if (c.msgno != 0) {
            EXPECT_EQ(ok, 0) << c.name;
            EXPECT_TRUE(has(msgs, c.msgno)) << c.name;
        } else
            EXPECT_EQ(ok, 1) << c.name << " " << (msgs.empty() ? 0 : msgs[0]);
        if (c.touches_time)
            EXPECT_GT(Dbcv_modify_time(p), 600) << c.name;
        else if (c.msgno == 0 && strcmp(c.name, "modify_time") != 0) {
            // Reached for a successful write that must not touch the modify time, here
            // create_time. modify_time itself is left out, since writing it is what changes it.
            EXPECT_EQ(Dbcv_modify_time(p), before) << c.name;
        }
    }
    EXPECT_EQ(Dbcv_create_time(p), 77);
    EXPECT_STREQ(Dbcv_owner(p), "carol");
    EXPECT_EQ(Dbcv_is_product(p), 1);
    /* Event 3 for each stored built-in, the create and modify times included. */
    std::string details = module_text("repevent", "details");
    // The number after the l is the length of the name that follows: 11 for create_time, 5 for
    // owner. Both list elements are std::string, so that the braces have a single element type.
    for (const std::string &stored : {"3,og" + std::to_string(p) + ",l11,create_time;", std::string(",l5,owner;")})
        EXPECT_NE(details.find(stored), std::string::npos) << details;

    /* Deletion, inside the caller's transaction: "is_product" back to unset, "release"
     * to none; any other refused. */
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Amp_battr_delete(p, Amp_battr(p, "is_product")), 1);
    // Unset is -1, a third state beside 0 and 1, which is why the second deletion finds nothing to
    // delete.
    EXPECT_EQ(Dbcv_is_product(p), -1);
    EXPECT_EQ(Amp_battr_delete(p, Amp_battr(p, "is_product")), 0) << "absent now";
    EXPECT_EQ(Amp_battr_delete(p, Amp_battr(p, "release")), 0) << "has none";
    EXPECT_EQ(Amp_battr_delete(p, Amp_battr(p, "name")), 0);
    ASSERT_EQ(Dbt_commit(1), 1);
    // The refused deletions are told by their result 0 alone and leave no message.
    EXPECT_TRUE(messages().empty());
}

TEST_F(AmpTest, the_id_cache_keeps_one_row_per_cv_inherit_and_name)
{
    CVID p = make("p3");
    attr_str(PROJECT, "colour", AT_STRING, "red");
    ATID on_type = Amp_get_atid(PROJECT, "colour", 0);
    ASSERT_GT(on_type.id, 0);
    // Drops the row left by the lookup on PROJECT, so that the count below starts from nothing.
    amp_uncache();

    // The search tries p itself first, then its type, then records the outcome for p, which gives
    // three rows from one call. The lookup without inheritance that follows is answered by the
    // miss already recorded, so the count stays at 3.
    EXPECT_TRUE(Dbat_same_atid(Amp_get_atid(p, "colour", 1), on_type)) << "inherited from the type";
    EXPECT_TRUE(Dbat_same_atid(Amp_get_atid(p, "colour", 0), ATID_NULL));
    /* Rows: p's own miss (inherit 0), the type's answer, p's answer (inherit 1). */
    ASSERT_EQ(amp_cache_count(), 3);
    CVID cv;
    int inherit;
    const char *name;
    EXPECT_TRUE(Dbat_same_atid(amp_cache_row(0, &cv, &inherit, &name), ATID_NULL));
    EXPECT_EQ(cv, p);
    EXPECT_EQ(inherit, 0);
    EXPECT_TRUE(Dbat_same_atid(amp_cache_row(1, &cv, &inherit, &name), on_type));
    EXPECT_EQ(cv, PROJECT);
    EXPECT_TRUE(Dbat_same_atid(amp_cache_row(2, &cv, &inherit, &name), on_type));
    EXPECT_EQ(cv, p);
    EXPECT_EQ(inherit, 1);
    EXPECT_STREQ(name, "colour");

    /* An answer stays cached, a negative one too, until the cache is emptied. */
    ASSERT_EQ(Dbt_start(), 1);
    std::string blue = asc(str("blue"));
    // Written straight to the database, beneath the attribute manager, so the cache is not told
    // and goes on answering with the recorded miss until it is emptied.
    ATID own = Dbat_create(p, "colour", AT_STRING, DBAT_KIND_STRING, blue.c_str(), "blue", 0, 0);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_TRUE(Dbat_same_atid(Amp_get_atid(p, "colour", 0), ATID_NULL));
    amp_uncache();
    EXPECT_TRUE(Dbat_same_atid(Amp_get_atid(p, "colour", 0), own));

    /* Longer names can name no row. */
    std::string longname(40, 'a');
    EXPECT_TRUE(Dbat_same_atid(Amp_get_atid(p, longname.c_str(), 1), ATID_NULL));
}

TEST_F(AmpTest, the_513th_answer_replaces_row_0_and_the_514th_row_1)
{
    amp_uncache();
    // Distinct names, looked up without inheritance on one CV, take one row each even though none
    // exists. After the last one the cache is full and the cursor is back at 0.
    for (int i = 0; i < AMP_CACHE_ROWS; i++)
        Amp_get_atid(PROJECT, ("n" + std::to_string(i)).c_str(), 0);
    EXPECT_EQ(amp_cache_count(), AMP_CACHE_ROWS);
    EXPECT_EQ(amp_cache_cursor(), 0);
    Amp_get_atid(PROJECT, "extra1", 0);
    Amp_get_atid(PROJECT, "extra2", 0);
    const char *name;
    amp_cache_row(0, nullptr, nullptr, &name);
    EXPECT_STREQ(name, "extra1");
    amp_cache_row(1, nullptr, nullptr, &name);
    EXPECT_STREQ(name, "extra2");
    // The next row in turn still holds its first name, n2, and the cursor points at it.
    amp_cache_row(2, nullptr, nullptr, &name);
    EXPECT_STREQ(name, "n2");
    EXPECT_EQ(amp_cache_cursor(), 2);
}

TEST_F(AmpTest, only_attributes_rooted_in_acc_method_are_methods)
{
    // Has the type string, so its name alone does not make it a method.
    attr_str(PROJECT, "attr_value", AT_STRING, "not code");
    EXPECT_TRUE(Dbat_same_atid(Amp_get_meth(PROJECT, "attr_value"), ATID_NULL));
    ATID m = method("objectname", 1);
    EXPECT_TRUE(Dbat_same_atid(Amp_get_meth(PROJECT, "objectname"), m));
    CVID p = make("p4");
    EXPECT_TRUE(Dbat_same_atid(Amp_get_meth(p, "objectname"), m)) << "inherited from the type";
    EXPECT_TRUE(Dbat_same_atid(Amp_get_meth(p, "none_such"), ATID_NULL));
    // The edit type comes from the root type: 3 for acc_method, 1 for the string behind the
    // built-in owner. An absent attribute gives 0 and a message.
    EXPECT_EQ(Amp_edit_type(p, "objectname"), 3);
    EXPECT_EQ(Amp_edit_type(p, "owner"), 1);
    EXPECT_EQ(Amp_edit_type(p, "none_such"), 0);
    // Exactly one message, from Amp_edit_type: the failed Amp_get_meth lookups above return
    // ATID_NULL silently.
    EXPECT_EQ(messages(), std::vector<int>{AMP_MSG_NO_ATTR});
}

TEST_F(AmpTest, a_method_compiles_on_first_use_and_runs_from_its_stored_code)
{
    ATID m = method("answer", 41);
    // The stored code starts with a 32-bit big-endian number, and a value above 4 marks real code.
    EXPECT_FALSE(Dbat_has_binval(m) && Be_get32(Dbat_binval(m)) > 4) << "not compiled yet";
    EXPECT_EQ(run(m, "answer"), 41);
    ASSERT_GT(static_cast<int32_t>(Be_get32(Dbat_binval(m))), 4) << "the compiled code is stored";

    /* Unloaded and without a compiler, the stored code serves. */
    Amac_lookup(&m, INT32_MAX);
    // Removes just the link in the test's product home. With neither module nor compiler left, the
    // 41 can come from nowhere but the stored code.
    unlink((home + "/bin/qvd_acc").c_str());
    EXPECT_EQ(run(m, "answer"), 41);

    /* Stored code of 4 bytes or less is none: the next run compiles. */
    Amac_lookup(&m, INT32_MAX);
    // The leading bytes 0, 0, 0, 4 read as 4, right at the limit, so this still counts as not
    // compiled.
    const unsigned char tiny[] = {0, 0, 0, 4, 1, 2, 3, 4};
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbat_set_binval(m, tiny), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    // The source text is intact, but the stored code is rejected and the compiler is still
    // missing, so the run fails.
    EXPECT_EQ(run(m, "answer"), -1) << "no compiler";
    EXPECT_TRUE(has(messages(), AMP_MSG_COMPILE));
    std::filesystem::create_symlink(QVD_ASM_PROGRAM, home + "/bin/qvd_acc");
    EXPECT_EQ(run(m, "answer"), 41);
    // The successful run has replaced the tiny block with compiled code again.
    EXPECT_GT(static_cast<int32_t>(Be_get32(Dbat_binval(m))), 4);
}

/* The row's modify time has whole seconds; the change version tells two changes of one
 * second apart. The row's time is put back to an old one after each change, so that the
 * load time alone would call the old module current. */
TEST_F(AmpTest, a_method_changed_twice_within_one_second_runs_its_newest_code)
{
    ATID m = method("answer", 1);
    ASSERT_EQ(run(m, "answer"), 1);
    for (int n = 2; n <= 4; n++) {
        change("answer", n);
        // Has to follow change(), so that the row again looks older than the loaded module. Just
        // the change version can then reveal that the module is out of date.
        ASSERT_EQ(Amd_set_modtime(PROJECT, "answer", 1000), 1);
        EXPECT_EQ(run(m, "answer"), n);
    }
    // Both calls give the same module, so asking to compile a current method returns the loaded
    // one.
    EXPECT_EQ(Amp_compile(&m, ctx, 0), Amac_lookup(&m, 0)) << "current: not compiled again";
}

TEST_F(AmpTest, a_source_that_does_not_compile_reports_the_compilers_lines)
{
    ATID m = method("broken", 1);
    std::string bad = ".module m\n.func public broken() : integer\n    nosuchop\n.end\n";
    Dval v = str(bad.c_str());
    // Storing the faulty text succeeds; the error appears when the method is first run.
    ASSERT_EQ(Amd_put_val(PROJECT, "broken", ctx, &v, AT_METHOD), 1);
    EXPECT_EQ(run(m, "broken"), -1);
    std::vector<int> msgs = messages();
    // The manager's own message comes first, and the compiler's messages stand behind it in the
    // same list.
    EXPECT_EQ(msgs.front(), AMP_MSG_COMPILE);
    EXPECT_TRUE(has(msgs, 8501));
    /* A method whose text is no string cannot be compiled. */
    ASSERT_EQ(Dbt_start(), 1);
    std::string five = asc(gen(BT_INTEGER, 5));
    // Created beneath the attribute manager to pair the method type with an integer value. The 5
    // is given both in asc form and as a number.
    ATID num = Dbat_create(PROJECT, "numeric", AT_METHOD, DBAT_KIND_INT, five.c_str(), "", 5, 0);
    ASSERT_EQ(Dbt_commit(1), 1);
    // Rejected for the kind of its value, before there is a text to compile: no module results,
    // and the wrong type is the sole message.
    EXPECT_EQ(Amp_compile(&num, ctx, 1), OBJID_BAD);
    EXPECT_EQ(messages(), std::vector<int>{AMP_MSG_WRONG_TYPE});
}

} // namespace
