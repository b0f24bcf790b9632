#define QVD_SRC "tests/cvm/cvm_test"
/*
 * cvm_test.cpp - the component-version manager on a database made by qvd_dbcreate: the
 * seeded root model "AC/model/basic/1" and product model "demo/model/demo/1" with their
 * type containers, found by name, by type, through the type cache and the super types;
 * the checks of name parts; structure lists; times, user-interface data and attribute
 * values with their transactions, events and write checks.
 */
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acs/acs.h"
#include "cvm/cvm.h"
#include "cvm/cvm_op.h"
#include "dbi/db_fixture.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"
#include "mgrs/mgrs.h"

namespace {

using dbtest::OpenDbTest;

/* CVIDs of the first rows. */
constexpr CVID ROOT_MODEL = 1, ROOT_ROOT = 2, CT_CVTYPE = 10, CT_ATTYPE = 11, CT_BSTYPE = 12, CT_ROOT = 14;
constexpr CVID AT_INTEGER = 21, AT_STRING = 23, BS_SITE = 30;
constexpr CVID DEMO = 100, DEMO_ROOT = 101, DEMO_CVTYPES = 102, DEMO_ATTYPES = 103;
constexpr CVID PROJECT = 110, MODULE = 111, FILE_T = 112, SLOT = 120, NOTE = 130, COUNT = 131;

class CvmTest : public OpenDbTest {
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
    static std::set<CVID> ids(const Entid *list)
    {
        std::set<CVID> s;
        for (; list != nullptr && *list != 0; ++list)
            s.insert(*list);
        return s;
    }
    static std::string repevent_log() { return module_text("repevent", "log"); }
    static std::string text_of(const Dval *cell) { return Dstr_dval2str(cell); }
    static int exec(const std::string &statement) { return sql(statement); }
    /* An initialised generic cell holding no value. */
    static bool is_void(Dval cell)
    {
        bool generic = Dval_is_generic(&cell);
        Dval_set_generic(&cell, 0);
        return generic && Dval_is_init(&cell) && Dval_get_basetype(&cell) == BT_VOID;
    }
    Dval text_cell(const char *text)
    {
        Dval cell;
        Dval_fill(&cell, BT_STRING, DVF_INIT | DVF_ABSP, ctx, 0);
        Dval_set_ptr(&cell, Dstr_create(ctx, text, 0));
        return cell;
    }
};

TEST_F(CvmTest, component_versions_are_found_by_their_parts_and_full_names)
{
    struct Case {
        const char *fullname;
        CVID id;
    } cases[] = {
        {"AC/model/basic/1", ROOT_MODEL},
        {"demo/model/demo/1", DEMO},
        {"demo/cvtype/project/1", PROJECT},
        {"demo/model/demo/2", 0},
        {"AC/model/basic", 0},    /* two '/': not a full name, no message */
        {"AC/model", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Cvm_identify_fullname(c.fullname), c.id) << c.fullname;
        EXPECT_TRUE(messages().empty()) << c.fullname;
    }
    EXPECT_EQ(Cvm_identify("AC", "model", "basic", "1"), ROOT_MODEL);
    EXPECT_EQ(Cvm_identify("demo", "attype", "note", "1"), NOTE);
    EXPECT_STREQ(Cvm_cvname(DEMO), "demo/model/demo/1");
    EXPECT_EQ(Cvm_exists(DEMO), 1);
    EXPECT_EQ(Cvm_exists(9999), 0);
    EXPECT_EQ(Cvm_cvname(9999), nullptr);
}

TEST_F(CvmTest, a_version_holding_a_slash_is_everything_behind_the_third)
{
    ASSERT_EQ(Dbt_start(), 1);
    char name[] = "x.c", version[] = "1/2";
    CVID id = Dbcv_create("demo", "file", name, version, "qvd_root", "225", 1000, 0, 0, -1, FILE_T, DEMO, nullptr);
    ASSERT_EQ(Dbt_commit(1), 1);
    ASSERT_GT(id, 0);
    EXPECT_EQ(Cvm_identify_fullname("demo/file/x.c/1/2"), id);
    EXPECT_EQ(Cvm_identify_fullname("demo/file/x.c/1"), 0);
}

TEST_F(CvmTest, object_and_display_names_default_to_the_full_name)
{
    Dval name;
    ASSERT_EQ(Cvm_objectname(NOTE, &name), 1);
    EXPECT_EQ(text_of(&name), "demo/attype/note/1");
    Dutl_free(&name);
    ASSERT_EQ(Cvm_displayname(PROJECT, &name), 1);
    EXPECT_EQ(text_of(&name), "demo/cvtype/project/1");
    Dutl_free(&name);
    ASSERT_EQ(Cvm_displayname_dflt(DEMO, &name), 1);
    EXPECT_EQ(text_of(&name), "demo/model/demo/1");
    Dutl_free(&name);
    /* No such CV: no type CV behind it. */
    EXPECT_EQ(Cvm_objectname(9999, &name), 0);
    EXPECT_EQ(messages(), std::vector<int>{CVM_MSG_NO_TYPE_CV});
    EXPECT_EQ(Cvm_objectname(0, &name), 0);
    EXPECT_TRUE(messages().empty());
}

/* Each part at its limit passes; one character more is refused by the name rules and
 * the built-in change check (7210 on top of the rows' message). */
TEST_F(CvmTest, name_parts_are_refused_past_their_limits)
{
    struct Case {
        const char *part;
        size_t limit;
    } cases[] = {{"subsystem", 48}, {"cvtype", 16}, {"name", 155}, {"version", 32}};
    for (const Case &c : cases) {
        for (size_t len : {c.limit, c.limit + 1}) {
            std::string text(len, 'a');
            Dval value;
            Dstr *body = Dstr_create(ctx, text.c_str(), 0);
            Dval_fill(&value, BT_STRING, DVF_INIT | DVF_ABSP, ctx, 0);
            Dval_set_ptr(&value, body);
            Dval_set_generic(&value, 1);
            int ok = Cvm_chg_builtin(NOTE, c.part, &value);
            std::vector<int> msgs = messages();
            if (len == c.limit) {
                EXPECT_EQ(ok, 1) << c.part << " " << len;
                EXPECT_TRUE(msgs.empty()) << c.part;
            } else {
                EXPECT_EQ(ok, 0) << c.part << " " << len;
                ASSERT_FALSE(msgs.empty()) << c.part;
                EXPECT_EQ(msgs.front(), CVM_MSG_BAD_PART) << c.part;
                EXPECT_EQ(msgs.size(), 2u) << c.part;
            }
            std::string parts[4] = {"s", "t", "n", "v"};
            int i = c.part[0] == 's' ? 0 : c.part[0] == 'c' ? 1 : c.part[0] == 'n' ? 2 : 3;
            parts[i] = text;
            EXPECT_EQ(cvm_valid_name(parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), parts[3].c_str()),
                      len == c.limit ? 1 : 0)
                << c.part;
            messages();
        }
    }
    /* A character the rules refuse, in the version: refused before any method. */
    Dval bad;
    Dval_fill(&bad, BT_STRING, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(&bad, Dstr_create(ctx, "1*2", 0));
    EXPECT_EQ(Cvm_chg_builtin(NOTE, "version", &bad), 0);
    EXPECT_EQ(messages().front(), CVM_MSG_BAD_PART);
    /* Other attributes are not name parts. */
    EXPECT_EQ(Cvm_chg_builtin(NOTE, "owner", &bad), 1);
}

TEST_F(CvmTest, types_are_found_by_name_in_their_models_container)
{
    static const std::string LONG_NAME(200, 'p');
    struct Case {
        CVID model;
        const char *container, *name;
        CVID type;
    } cases[] = {
        {DEMO, "cvtypes", "project", PROJECT},
        {DEMO, "cvtypes", "module", MODULE},
        {DEMO, "attypes", "note", NOTE},
        {DEMO, "bstypes", "slot", SLOT},
        {ROOT_MODEL, "cvtypes", "cvtype", CT_CVTYPE},
        {ROOT_MODEL, "attypes", "string", AT_STRING},
        {ROOT_MODEL, "cvtypes", "project", 0}, /* a type of another model */
        {DEMO, "attypes", "project", 0},       /* of another container */
        {DEMO, "nothing", "project", 0},
        {0, "cvtypes", "project", 0},
        {DEMO, "cvtypes", LONG_NAME.c_str(), 0}, /* a key past its limit */
    };
    for (const Case &c : cases)
        EXPECT_EQ(Cvm_type_by_name(c.model, c.container, c.name), c.type) << c.model << " " << c.name;
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(Cvm_type_by_name(CVID_BAD, "cvtypes", "project"), CVID_BAD);
    EXPECT_EQ(messages(), std::vector<int>{CVM_MSG_BAD_CV});
}

/* The cache keeps found types per model: a hit is answered without the database, a
 * type of one model is not answered for another, and a miss is asked again. */
TEST_F(CvmTest, the_type_cache_keeps_hits_per_model_and_asks_again_after_a_miss)
{
    ASSERT_EQ(Cvm_type_by_name(DEMO, "cvtypes", "project"), PROJECT);
    ASSERT_EQ(exec("delete from bind where has_asm = 100 and has_child = 110"), 0);
    EXPECT_EQ(Cvm_type_by_name(DEMO, "cvtypes", "project"), PROJECT); /* cached */
    EXPECT_EQ(Cvm_type_by_name(ROOT_MODEL, "cvtypes", "project"), 0); /* not for another model */

    EXPECT_EQ(Cvm_type_by_name(DEMO, "cvtypes", "widget"), 0);
    ASSERT_EQ(Dbt_start(), 1);
    char name[] = "widget", version[] = "1";
    CVID widget = Dbcv_create("demo", "cvtype", name, version, "qvd_root", "225", 1000, 0, 0, -1, CT_CVTYPE, DEMO,
                              nullptr);
    ASSERT_EQ(Dbt_commit(1), 1);
    ASSERT_EQ(exec("insert into bind (has_asm, has_parent, has_child, has_bound_bs, create_time) values (100, 102, " +
                   std::to_string(widget) + ", 1, 0)"),
              0);
    EXPECT_EQ(Cvm_type_by_name(DEMO, "cvtypes", "widget"), widget); /* the miss was not kept */
}

/* A lookup that fails in the database is not kept either: the next one reads again and
 * finds the type, and from then on the type is answered without a statement. */
TEST_F(CvmTest, the_type_cache_does_not_keep_a_failed_lookup)
{
    /* The second child-by-name statement is the one for the type (the first finds the
     * container). */
#ifdef QVD_TEST_ORACLE
    hook_error("compver.id and name", 2);
#else
    Tsr_hook_fail("compver.id and name", 2, -243, -111);
#endif
    EXPECT_EQ(Cvm_type_by_name(DEMO, "cvtypes", "module"), 0);
    EXPECT_FALSE(messages().empty());
    hook_clear();
    EXPECT_EQ(Cvm_type_by_name(DEMO, "cvtypes", "module"), MODULE);
    long before = stmt_count();
    EXPECT_EQ(Cvm_type_by_name(DEMO, "cvtypes", "module"), MODULE);
    EXPECT_EQ(stmt_count(), before);
}

TEST_F(CvmTest, model_types_list_a_container_and_refuse_what_is_no_model)
{
    Entid *list = Cvm_model_types(ctx, DEMO, "cvtypes");
    EXPECT_EQ(ids(list), (std::set<CVID>{PROJECT, MODULE, FILE_T}));
    EXPECT_EQ(ids(Cvm_model_types(ctx, DEMO, "attypes")), (std::set<CVID>{NOTE, COUNT}));
    list = Cvm_model_types(ctx, 0, "cvtypes");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], 0);
    struct Case {
        CVID model;
        int msgno;
    } refused[] = {{DEMO_ROOT, CVM_MSG_NOT_PROJECT}, {PROJECT, CVM_MSG_NOT_MODEL}, {CVID_BAD, CVM_MSG_BAD_CV}};
    for (const Case &c : refused) {
        EXPECT_EQ(Cvm_model_types(ctx, c.model, "cvtypes"), nullptr) << c.model;
        EXPECT_EQ(messages(), std::vector<int>{c.msgno}) << c.model;
    }
}

TEST_F(CvmTest, the_inherit_parent_is_the_super_type_of_a_type_and_the_type_of_the_rest)
{
    struct Case {
        CVID cv, parent;
    } cases[] = {
        {0, 0},
        {CT_CVTYPE, 0},        /* a built-in type cvtype: nothing above it */
        {CT_ATTYPE, 0},
        {NOTE, AT_STRING},     /* a type CV: its super type */
        {SLOT, BS_SITE},
        {PROJECT, 0},          /* a type CV without a super type */
        {DEMO_ROOT, CT_ROOT},  /* an instance: its type */
        {9999, CVID_BAD},      /* no type behind it */
        {CVID_BAD, CVID_BAD},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Cvm_inherit_parent(c.cv), c.parent) << c.cv;
    EXPECT_EQ(cvm_bltin_type(CT_BSTYPE), 1);
    EXPECT_EQ(cvm_bltin_type(CT_ROOT), 0);
    EXPECT_EQ(Cvm_type_cv(NOTE), CT_ATTYPE);
    EXPECT_STREQ(Cvm_type_name(NOTE), "attype");
    EXPECT_EQ(Cvm_model(NOTE), DEMO);
    EXPECT_EQ(Cvm_is_model(DEMO), 1);
    EXPECT_EQ(Cvm_is_asm(PROJECT), 1);
    EXPECT_EQ(Cvm_is_asm(0), 0);
    EXPECT_EQ(Cvm_legal_states(DEMO, ctx), nullptr);
}

/* Super types are set in the model's container of the type's kind; a chain leading back
 * to the type is refused without a message and leaves the old super type. */
TEST_F(CvmTest, super_types_are_set_and_a_circular_chain_is_refused)
{
    struct Case {
        CVID cv;
        const char *name;
        int answer;
        int msgno;   /* 0: none */
        CVID super;  /* afterwards */
    } cases[] = {
        {NOTE, "count", 1, 0, COUNT},
        {COUNT, "note", 0, 0, AT_INTEGER},      /* note -> count: a circle */
        {COUNT, "count", 0, 0, AT_INTEGER},     /* itself */
        {NOTE, "nothing", 0, CVM_MSG_NO_SUPER, COUNT},
        {DEMO_ROOT, "note", 0, CVM_MSG_NOT_A_TYPE, 0},
        {NOTE, "", 1, 0, 0},                    /* cleared */
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Cvm_set_super_type_cv(c.cv, c.name), c.answer) << c.cv << " " << c.name;
        std::vector<int> msgs = messages();
        EXPECT_EQ(msgs, c.msgno ? std::vector<int>{c.msgno} : std::vector<int>{}) << c.cv << " " << c.name;
        EXPECT_EQ(Dbcv_supertype(c.cv), c.super) << c.cv << " " << c.name;
        EXPECT_FALSE(Dbt_intransac());
    }
}

/* A database that already holds a cycle (note <-> count) which the type being changed is
 * not part of: the walk ends and the change is refused. */
TEST_F(CvmTest, an_existing_cycle_in_the_chain_ends_the_walk)
{
    ASSERT_EQ(exec("update compver set has_super_type = 131 where id = 130"), 0);
    ASSERT_EQ(exec("update compver set has_super_type = 130 where id = 131"), 0);
    ASSERT_EQ(exec("update compver set has_super_type = 0 where id = 120"), 0);
    Dbs_uncache();
    ASSERT_EQ(Dbt_start(), 1);
    char name[] = "memo", version[] = "1";
    CVID memo = Dbcv_create("demo", "attype", name, version, "qvd_root", "225", 1000, 0, 0, -1, CT_ATTYPE, DEMO,
                            nullptr);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(Cvm_set_super_type_cv(memo, "note"), 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(Dbcv_supertype(memo), 0);
}

/* The assembly flag follows the super type down the subtypes, one event 3 "is_asm"
 * each; an unchanged flag visits nothing. */
TEST_F(CvmTest, the_assembly_flag_follows_the_super_type_down_the_subtypes)
{
    /* file <- module: module is a subtype of file; making project file's super type
     * turns both into assemblies. */
    ASSERT_EQ(Cvm_set_super_type_cv(MODULE, "file"), 1);
    EXPECT_EQ(Dbcv_is_asm(MODULE), 0);
    std::string before = repevent_log();
    ASSERT_EQ(Cvm_set_super_type_cv(FILE_T, "project"), 1);
    EXPECT_EQ(Dbcv_is_asm(FILE_T), 1);
    EXPECT_EQ(Dbcv_is_asm(MODULE), 1);
    EXPECT_EQ(repevent_log().substr(before.size()), "q3;q3;D;");
    /* project is an assembly already: setting it again changes nothing. */
    before = repevent_log();
    ASSERT_EQ(Cvm_set_super_type_cv(FILE_T, "project"), 1);
    EXPECT_EQ(repevent_log().substr(before.size()), "D;");
}

TEST_F(CvmTest, setting_the_type_finds_it_in_the_models_cvtypes)
{
    ASSERT_EQ(Dbt_start(), 1);
    char name[] = "m.c", version[] = "1";
    CVID id = Dbcv_create("demo", "file", name, version, "qvd_root", "225", 1000, 0, 0, -1, FILE_T, DEMO, nullptr);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(Cvm_set_type_cv(id, "module"), 1);
    EXPECT_EQ(Cvm_type_cv(id), MODULE);
    EXPECT_EQ(Cvm_set_type_cv(id, "nothing"), 0);
    EXPECT_EQ(messages(), std::vector<int>{CVM_MSG_NO_TYPE_CV});
    EXPECT_EQ(Cvm_type_cv(id), MODULE);
}

TEST_F(CvmTest, structure_queries_list_the_seeded_model_trees)
{
    EXPECT_EQ(Cvm_asm_root(DEMO), DEMO_ROOT);
    EXPECT_EQ(Cvm_asm_root(ROOT_MODEL), ROOT_ROOT);
    EXPECT_EQ(Cvm_asm_root(PROJECT), 0);
    EXPECT_EQ(ids(Cvm_children(ctx, DEMO_ROOT, DEMO)), (std::set<CVID>{DEMO_CVTYPES, DEMO_ATTYPES, 104}));
    EXPECT_EQ(ids(Cvm_parents(ctx, NOTE, DEMO)), (std::set<CVID>{DEMO_ATTYPES}));
    EXPECT_EQ(ids(Cvm_asm_parents(ctx, NOTE)), (std::set<CVID>{DEMO}));
    EXPECT_EQ(ids(Cvm_asm_members(ctx, DEMO)).size(), 10u);
    EXPECT_EQ(Cvm_child_by_name(DEMO_ROOT, DEMO, "attypes"), DEMO_ATTYPES);
    EXPECT_EQ(Cvm_child_by_name(DEMO_ROOT, DEMO, "nothing"), 0);
    Entid *sites = Cvm_bsites(ctx, DEMO_ROOT);
    EXPECT_EQ(ids(sites).size(), 3u);
    Entid *ordered = Cvm_ordered_bsites(ctx, DEMO_ROOT);
    EXPECT_EQ(ids(ordered), ids(sites));
    EXPECT_EQ(ids(Cvm_tagged_bsites(ctx, DEMO_ROOT, "attypes")).size(), 1u);
    EXPECT_EQ(ids(Cvm_bound_bsites(ctx, DEMO, NOTE)).size(), 1u);
    Entid *none = Cvm_children(ctx, NOTE, DEMO);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], 0);
}

TEST_F(CvmTest, sync_and_work_area_times_reach_every_binding_in_a_transaction)
{
    EXPECT_EQ(Cvm_set_sync_times(DEMO, 4242), 1);
    EXPECT_EQ(Cvm_set_wa_times(DEMO, 4343), 1);
    EXPECT_FALSE(Dbt_intransac());
    EXPECT_EQ(one("select count(*) from bind where has_asm = 100 and sync_time = 4242"), "10");
    EXPECT_EQ(one("select count(*) from bind where has_asm = 100 and wa_time = 4343"), "10");
    EXPECT_EQ(one("select count(*) from bind where has_asm = 1 and sync_time = 4242"), "0");
    EXPECT_EQ(Cvm_set_sync_times(CVID_BAD, 1), 0);
    EXPECT_EQ(messages(), std::vector<int>{CVM_MSG_BAD_CV});
    EXPECT_EQ(Cvm_set_mod_time(NOTE), 1);
    EXPECT_GT(Dbcv_modify_time(NOTE), 1000);
}

TEST_F(CvmTest, user_interface_data_is_stored_as_text_and_read_back)
{
    Dval out;
    ASSERT_EQ(Cvm_ui_info(ctx, PROJECT, &out), 1);
    EXPECT_TRUE(is_void(out));

    Dval value = text_cell("green, with \"quotes\"; and more");
    std::string before = repevent_log();
    ASSERT_EQ(Cvm_set_ui_info(PROJECT, &value), 1);
    EXPECT_EQ(repevent_log().substr(before.size()), "q10;D;");
    EXPECT_FALSE(Dbt_intransac());
    ASSERT_EQ(Cvm_ui_info(ctx, PROJECT, &out), 1);
    EXPECT_EQ(Dutl_compare(&out, &value), 0);
    /* Setting it does not touch the modify time. */
    EXPECT_EQ(one("select modify_time from compver where id = 110"), std::to_string(Dbcv_create_time(PROJECT)));

    EXPECT_EQ(Cvm_set_ui_info(0, &value), 0);
    EXPECT_EQ(Cvm_set_ui_info(CVID_BAD, &value), 0);
    EXPECT_EQ(Cvm_ui_info(ctx, CVID_BAD, &out), 0);
    EXPECT_EQ(messages(), (std::vector<int>{CVM_MSG_BAD_CV, CVM_MSG_BAD_CV}));
    EXPECT_EQ(Cvm_ui_info(ctx, 9999, &out), 1); /* no data: void */
    EXPECT_TRUE(is_void(out));
}

/* With access control on, a CV whose status lacks the write bit keeps its data and
 * times. */
TEST_F(CvmTest, user_interface_data_and_times_need_write_access)
{
    char frozen[] = "frozen", open_[] = "open";
    char *names[] = {frozen, open_};
    int32_t values[] = {ACS_READ, ACS_READ | ACS_WRITE};
    ASSERT_EQ(Acs_init_access(names, values, 2, nullptr, nullptr, nullptr, 0), 1);
    ASSERT_EQ(exec("update compver set status = '1' where id = 110"), 0);
    ASSERT_EQ(exec("update compver set status = '1' where id = 100"), 0);
    Dbs_uncache();
    Acs_uncache();
    ASSERT_EQ(Acs_enable(1), 1);
    Dval value = text_cell("green");
    std::string before = repevent_log();
    EXPECT_EQ(Cvm_set_ui_info(PROJECT, &value), 0);
    EXPECT_EQ(Cvm_set_sync_times(DEMO, 77), 0);
    EXPECT_EQ(Cvm_set_wa_times(DEMO, 77), 0);
    std::vector<int> msgs = messages();
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(), ACS_MSG_NO_ACCESS), 3);
    EXPECT_EQ(repevent_log(), before);
    EXPECT_EQ(one("select ui_info from compver where id = 110"), "<null>");
    EXPECT_EQ(one("select count(*) from bind where sync_time = 77 or wa_time = 77"), "0");
    /* A writable status lets them through. */
    ASSERT_EQ(exec("update compver set status = '3' where id = 110"), 0);
    Dbs_uncache();
    Acs_uncache();
    EXPECT_EQ(Cvm_set_ui_info(PROJECT, &value), 1);
}

/* Several values in one call: a slot per name, void where the value cannot be read
 * (the messages of the failed reads stay), and the call succeeds. */
TEST_F(CvmTest, attribute_values_give_one_slot_per_name)
{
    char a[] = "note", b[] = "!count";
    char *names[] = {a, b, nullptr};
    Dval result;
    ASSERT_EQ(Cvm_attrvals(ctx, PROJECT, 1, names, &result), 1);
    ASSERT_EQ(Dval_get_basetype(&result), BT_ARRAY);
    ASSERT_EQ(Dary_size(&result), 2);
    for (int i = 0; i < 2; ++i) {
        Dval *slot = Dary_index(&result, i, 0);
        ASSERT_NE(slot, nullptr);
        EXPECT_TRUE(Dval_is_generic(slot));
        Dval plain = *slot;
        Dval_set_generic(&plain, 0);
        EXPECT_EQ(Dval_get_basetype(&plain), BT_VOID);
    }
    EXPECT_FALSE(messages().empty());
    EXPECT_EQ(Cvm_attrvals(ctx, CVID_BAD, 1, names, &result), 0);
}

TEST_F(CvmTest, traversals_hand_out_the_matches_one_at_a_time)
{
    int t = Cvm_trav_init("demo", "attype", "*", "*");
    ASSERT_GE(t, 0);
    std::set<CVID> seen;
    for (CVID id; (id = Cvm_trav_next(t)) != 0;)
        seen.insert(id);
    EXPECT_EQ(seen, (std::set<CVID>{NOTE, COUNT}));
    t = Cvm_trav_init("demo", "*", "*", "*");
    ASSERT_GE(t, 0);
    EXPECT_EQ(Cvm_trav_end(t), 1);
    EXPECT_EQ(Cvm_trav_end(t), 0);
}

/* The shape of a modifying operation: what runs, in which order, inside or outside the
 * transaction, seen through a default that records the transaction level it ran at and
 * the events the transactions end with. */
struct OpProbe {
    int dflt_level = -1;
    int32_t dflt_answer = 1;
    int after_calls = 0;
    int after_answer = 1;
};

int32_t probe_dflt(CvmOp *op)
{
    auto *p = static_cast<OpProbe *>(op->data);
    p->dflt_level = Dbt_level();
    return p->dflt_answer;
}

int probe_after(CvmOp *op, int32_t answer)
{
    auto *p = static_cast<OpProbe *>(op->data);
    ++p->after_calls;
    return p->after_answer;
}

TEST_F(CvmTest, a_modifying_operation_runs_its_default_inside_a_transaction_of_its_own)
{
    char frozen[] = "frozen", open_[] = "open";
    char *names[] = {frozen, open_};
    int32_t values[] = {ACS_READ, ACS_READ | ACS_WRITE};
    ASSERT_EQ(Acs_init_access(names, values, 2, nullptr, nullptr, nullptr, 0), 1);
    ASSERT_EQ(exec("update compver set status = '1' where id = 111"), 0);
    ASSERT_EQ(exec("update compver set status = '3' where id = 110"), 0);
    Dbs_uncache();

    struct Case {
        const char *what;
        CVID cv;
        int tx_first, access_on;
        int32_t dflt_answer;
        int after_answer;
        int32_t answer;
        int dflt_level; /* -1: the default did not run */
        const char *log;
    } cases[] = {
        /* Off first: once on, only an administrator switches it off again. */
        {"access control off", MODULE, 0, 0, 1, 1, 1, 1, "D;"},
        {"checks first, done", PROJECT, 0, 1, 1, 1, 1, 1, "D;"},
        {"a new CV is the answer", PROJECT, 0, 1, 612, 1, 612, 1, "D;"},
        {"refused before any transaction", MODULE, 0, 1, 1, 1, 0, -1, ""},
        {"refused inside the transaction", MODULE, 1, 1, 1, 1, 0, -1, "X;"},
        {"the default fails", PROJECT, 1, 1, 0, 1, 0, 1, "X;"},
        {"the follow-up fails", PROJECT, 0, 1, 1, 0, 0, 1, "X;"},
    };
    for (const Case &c : cases) {
        Acs_uncache();
        if (c.access_on) {
            ASSERT_EQ(Acs_enable(1), 1);
        }
        OpProbe probe;
        probe.dflt_answer = c.dflt_answer;
        probe.after_answer = c.after_answer;
        CvmOp op{};
        op.secur = "cv_modify";
        op.cv = op.access_cv = op.meth_cv = c.cv;
        op.access = ACS_WRITE;
        op.tx_first = c.tx_first;
        op.pre = "pre_set_status";
        op.method = "set_status";
        op.post = "post_set_status";
        op.dflt = probe_dflt;
        op.after = probe_after;
        op.data = &probe;
        std::string before = repevent_log();
        EXPECT_EQ(Cvm_run_op(&op), c.answer) << c.what;
        EXPECT_EQ(probe.dflt_level, c.dflt_level) << c.what;
        EXPECT_EQ(op.post_refused, 0) << c.what;
        EXPECT_EQ(repevent_log().substr(before.size()), c.log) << c.what;
        EXPECT_FALSE(Dbt_intransac()) << c.what;
        messages();
    }
}

} // namespace
