// Runs component-version operations on one open database by two routes: assembled functions in
// PROGRAM, called by name through word, call and texts, and direct C calls such as Cvm_create. The
// LifeTest fixture prepares user, access statuses and type attributes before it loads the program,
// and its helpers wrap C++ values as the cells that the functions take. Effects are read back
// through the C functions, through SQL and through messages(), which hands over the collected
// message numbers and empties the list, so tests call it once beforehand to drop leftovers.
#define QVD_SRC "tests/cvm/cvm_life_test"
/*
 * cvm_life_test.cpp - creating, deleting, deriving and copying component versions, and
 * binding them into projects, on a database made by qvd_dbcreate with the stand-in
 * modules and scheduler loaded and the assembler as the compiler of type methods.
 *
 * The demo model is given what a product's model would hold: the module type carries
 * "dflt_status" ("work"), a "no_copy_on_derive" and a "clear_on_derive" list. An
 * assembled DIzidu program then walks one project's life through the compver and
 * bindsite methods and the dbi built-ins; C-level tables cover the refusals, the
 * post-create hook that refuses, QVD_LONGCVS and the name lists.
 */
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acc/rfcid.h"
#include "acs/acs.h"
#include "am/am_changes.h"
#include "am/ama.h"
#include "am/amd.h"
#include "bsm/bsm.h"
#include "cvm/cvm.h"
#include "cvm/cvm_rel.h"
#include "dbi/db_fixture.h"
#include "dbi/dbat.h"
#include "dbi/dbbs.h"
#include "dbi/dbt.h"
#include "peers/dizidu_db_fixture.h"
#include "mgrs/mgrs.h"
#include "mtx_census.h"

namespace {

using dbtest::OpenDbTest;

// Ids in the demo database. The types 110 and 111 are those that creation finds under the names
// project and module, so attributes set on them govern what create makes.
constexpr CVID DEMO = 100, T_PROJECT = 110, T_MODULE = 111, BS_SLOT = 120, AT_STRING = 23, AT_METHOD = 26;
constexpr const char *LONG_VERSION = "123456789012345678901234567890123"; /* 33 */
// Serves as a number in the access table and as decimal text in the status of a component version,
// which is why tests compare statuses with n(WORK).
constexpr int WORK = ACS_READ | ACS_WRITE | ACS_BIND | ACS_DERIVE | ACS_EVAL;

// Arguments are pushed from left to right, and the operand after the operation number is the
// object worked on or the variable that receives a new one. So create, dflt_create, derive and
// site drop the stack result and return their variable, while the others return what is left on
// the stack. In copy_parts the source is the operand and only target and flags are pushed.
constexpr const char *PROGRAM = R"(
.module t
.data private const s_source : string = "source"
.func public create(s : string, t : string, n : string, v : string, m : compver) : compver
.local c : compver
    push %s
    push %t
    push %n
    push %v
    push %m
    cv:51 %c
    pop:0
    fret %c
.end
.func public dflt_create(s : string, t : string, n : string, v : string, m : compver) : compver
.local c : compver
    push %s
    push %t
    push %n
    push %v
    push %m
    cv:88 %c
    pop:0
    fret %c
.end
.func public delete(c : compver) : boolean
    cv:52 %c
    fret stk
.end
.func public derive(src : compver, m : compver, s : string, t : string, n : string, v : string, link : boolean) : compver
.local c : compver
    push %src
    push %m
    push %s
    push %t
    push %n
    push %v
    push %link
    cv:65 %c
    pop:0
    fret %c
.end
.func public copy_parts(src : compver, target : compver, flags : integer) : boolean
    push %target
    push %flags
    cv:155 %src
    fret stk
.end
.func public set_value(c : compver, name : string, v : generic) : boolean
    push %name
    push %v
    cv:50 %c
    fret stk
.end
.func public predecessors(c : compver) : array<compver>
    cv:69 %c
    fret stk
.end
.func public site(tag : string, owner : compver, type : compver, desc : string) : bindsite
.local b : bindsite
    push %tag
    push %owner
    push %type
    push %desc
    push #bindsite:0
    bsite:51 %b
    pop:0
    fret %b
.end
.func public bind(b : bindsite, a : compver, c : compver) : boolean
    push %a
    push %c
    bsite:60 %b
    fret stk
.end
.func public rebind(b : bindsite, a : compver, c : compver) : boolean
    push %a
    push %c
    bsite:168 %b
    fret stk
.end
.func public rebind_async(b : bindsite, a : compver, c : compver) : integer
    push %a
    push %c
    bsite:204 %b
    fret stk
.end
.func public binding(b : bindsite, a : compver) : compver
    push %a
    bsite:42 %b
    fret stk
.end
.func public job_result(job : integer) : generic
    push %job
    push @scheduler.results+inx
    fret stk
.end
.func public member_info(p : compver, base : string, names : array<string>, caches : array<string>, dirs : array<string>) : array<string>
    push %p
    push %base
    push %names
    push %caches
    push %dirs
    ccall:5 dbi:Dbi_get_project_member_info -> string[]
    fret stk
.end
.func public child_by_name(a : compver, p : compver, name : string) : integer
    push %a
    push %p
    push %name
    ccall:3 dbi:Dbi_child_by_name -> integer
    fret stk
.end
)";

using dizidu_test::Arg;

// Adds to the database and interpreter fixtures a product home, a user, an access table and the
// type attributes that drive creating and deriving. A test that needs other rules sets them on the
// types itself.
class LifeTest : public dizidu_test::Program<dizidu_test::WithContext<OpenDbTest>> {
  protected:
    std::string home;
    void SetUp() override
    {
        // The base comes first, because the context, the root directory and the object set used
        // below are its work.
        Program::SetUp();
        // Loaded before PROGRAM, whose job_result refers to scheduler.results.
        for (const char *lib : {QVD_SCHEDULER_AO, QVD_EISATTR_AO})
            ASSERT_EQ(Omgr_addlib(Exec_getobjset(), lib), 1) << lib;
        home = root + "/home";
        std::filesystem::create_directories(home + "/bin");
        std::filesystem::create_directories(home + "/include");
        // The assembler stands in the product home under the compiler's name, so type methods
        // written as assembler text can be compiled on first use.
        std::filesystem::create_symlink(QVD_ASM_PROGRAM, home + "/bin/qvd_acc");
        setenv("QVD_HOME", home.c_str(), 1);
        // New component versions get this user as owner, and without one create and derive fail.
        Rfc_set_perm_user("alice");
        Rfc_set_active_privilege(ACS_PRIV_ADMIN);
        char *snames[] = {(char *)"work", nullptr};
        int32_t svalues[] = {WORK, 0};
        // Names and values are parallel arrays. The count 1 leaves out the ending entries.
        ASSERT_EQ(Acs_init_access(snames, svalues, 1, nullptr, nullptr, nullptr, 0), 1);
        type_attr(T_MODULE, "dflt_status", "work");
        // The empty line is deliberate: NameListsOnTypes expects it to yield no name.
        type_attr(T_MODULE, "no_copy_on_derive", "secret\n\nother");
        // No test gives a source an attribute called absent, so deriving has a listed name that it
        // must pass over.
        type_attr(T_MODULE, "clear_on_derive", "cleared\nabsent");
        load_program(PROGRAM);
        // Drops whatever the preparation reported, so a test sees only its own messages.
        messages();
    }
    void TearDown() override
    {
        // Repeated here so that the variable does not outlive a test that stops early.
        unsetenv("QVD_LONGCVS");
        Program::TearDown();
    }
    // Builds a string cell whose text lives in ctx. Empty text is handed on as a null pointer. The
    // cell is marked generic by default, as the attribute values set in these tests are.
    Dval str(const std::string &text, bool generic = true)
    {
        Dval v;
        Dval_fill(&v, BT_STRING, DVF_INIT | DVF_ABSP, ctx, 0);
        Dval_set_ptr(&v, Dstr_create(ctx, text.empty() ? nullptr : text.c_str(), 0));
        Dval_set_generic(&v, generic ? 1 : 0);
        return v;
    }
    // Creates the attribute and sets its value in one step. It works for any component version,
    // not just types, and an attribute type other than AT_STRING can be given.
    void type_attr(CVID type, const char *name, const std::string &text, CVID attype = AT_STRING)
    {
        Dval v = str(text);
        ASSERT_EQ(Amd_create_setval(type, name, ctx, attype, &v), 1) << name;
    }
    /* A type method returning a boolean constant, compiled on first use. */
    void bool_method(CVID type, const char *name, const char *params, bool answer)
    {
        // For post_create and false this gives a module m with a public function post_create(c :
        // compver) : boolean whose body is fret #false.
        std::string text = std::string(".module m\n.func public ") + name + "(" + params + ") : boolean\n    fret " +
                           (answer ? "#true" : "#false") + "\n.end\n";
        type_attr(type, name, text, AT_METHOD);
    }
    // Makes an array cell in ctx from C++ strings. The intermediate pointers refer into v, so v
    // must stay alive for the conversion.
    Dval strings(const std::vector<std::string> &v)
    {
        std::vector<const char *> p;
        for (const std::string &s : v)
            p.push_back(s.c_str());
        // The null pointer marks the end of the list, so an empty vector still gives a valid,
        // empty one.
        p.push_back(nullptr);
        Dval out;
        EXPECT_EQ(Dutl_arrstr2dval(ctx, const_cast<char **>(p.data()), &out), 1);
        return out;
    }
    /* Arguments of the helpers: a flag word and a boolean travel as cells. */
    static Dval boolean(bool b)
    {
        Dval v;
        // The value sits in the cell itself, so no memory context is needed; the same goes for
        // integer and bsite.
        Dval_fill(&v, BT_BOOLEAN, DVF_INIT, MTXID_BAD, b ? 1 : 0);
        return v;
    }
    static Dval integer(int i)
    {
        Dval v;
        Dval_fill(&v, BT_INTEGER, DVF_INIT, MTXID_BAD, i);
        return v;
    }
    // A bare id among the arguments serves as a component version, so the id of a binding site has
    // to be wrapped to carry its own type.
    static Dval bsite(BSID b)
    {
        Dval v;
        Dval_fill(&v, BT_BSITE, DVF_INIT, MTXID_BAD, b);
        return v;
    }
    // Creates in the DEMO model through the assembled program. Answers the new id, or 0 when
    // creation is refused.
    CVID create(const char *cvtype, const std::string &name, const std::string &version = "1")
    {
        return word("create", {std::string("demo"), std::string(cvtype), name, version, DEMO});
    }
    // Reads an attribute as text. The bracketed answers keep a failed read, a void value and a
    // value of another type apart from an empty string.
    std::string value(CVID cv, const char *name)
    {
        Dval out;
        // A defined starting cell, so that it holds no stray contents when the read begins.
        Dval_fill(&out, BT_BAD, 0, MTXID_BAD, 0);
        if (!Ama_get_val(cv, name, ctx, 0, 0, &out))
            return "<failed>";
        if (Dval_get_gnrcbt(&out) == BT_VOID)
            return "<void>";
        // On a copy with the generic mark removed, the base type is that of the content, which
        // decides whether it can be read as a string.
        Dval plain = out;
        Dval_set_generic(&plain, 0);
        return Dval_get_basetype(&plain) == BT_STRING ? Dstr_dval2str(&plain) : "<other>";
    }
    static std::string n(int32_t v) { return std::to_string(v); }
};

// One long history in which each step relies on the state left by the one before, so inserting or
// moving a step changes what later checks should find.
TEST_F(LifeTest, AProjectIsBuiltBoundRebuiltDerivedCopiedListedAndDeleted)
{
    /* create: owner, default status from the type, none for the project type */
    CVID p = create("project", "proj");
    CVID m1 = create("module", "m1"), m2 = create("module", "m2"), m3 = create("module", "m3");
    ASSERT_GT(p, 0);
    ASSERT_GT(m3, 0);
    EXPECT_STREQ(Dbcv_owner(m1), "alice");
    EXPECT_STREQ(Dbcv_status(p), "225");
    EXPECT_STREQ(Dbcv_status(m1), n(WORK).c_str()) << "dflt_status of the module type";
    EXPECT_EQ(Dbcv_is_asm(p), 1) << "the flags come from the type";

    /* bind modules into the project's slots */
    BSID root = word("site", {std::string("root"), p, CVID(BS_SLOT), std::string("demo/module/m")});
    // The sites on m1 and m3 share tag, type and descriptor; this likeness lets the rebind carry
    // m2 from one to the other.
    BSID s1 = word("site", {std::string("sub"), m1, CVID(BS_SLOT), std::string("demo/module/part")});
    BSID s3 = word("site", {std::string("sub"), m3, CVID(BS_SLOT), std::string("demo/module/part")});
    ASSERT_GT(root, 0);
    ASSERT_GT(s3, 0);
    EXPECT_EQ(word("bind", {bsite(root), p, m1}), 1);
    EXPECT_EQ(word("bind", {bsite(s1), p, m2}), 1);
    EXPECT_EQ(word("binding", {bsite(s1), p}), m2);
    // The child is looked up by name below m1, within the project p.
    EXPECT_EQ(word("child_by_name", {p, m1, std::string("m2")}), m2);
    /* unbind and bind again */
    EXPECT_EQ(word("bind", {bsite(s1), p, CVID(0)}), 1);
    // Binding to 0 removes the binding, and an unbound site answers 0.
    EXPECT_EQ(word("binding", {bsite(s1), p}), 0);
    EXPECT_EQ(word("bind", {bsite(s1), p, m2}), 1);

    /* rebind m1 -> m3: m2 moves to m3's matching site */
    EXPECT_EQ(word("rebind", {bsite(root), p, m3}), 1);
    EXPECT_EQ(word("binding", {bsite(root), p}), m3);
    // Only the root site was named in the call; the binding below it moved from s1 to s3 along
    // with it.
    EXPECT_EQ(word("binding", {bsite(s3), p}), m2);
    /* and back, asynchronously: the pseudo job carries the result */
    int32_t job = word("rebind_async", {bsite(root), p, m1});
    // The returned number is the index under which job_result finds the outcome in the scheduler's
    // results, so 0 would mean there is no job to ask.
    ASSERT_GT(job, 0);
    Dval result;
    ASSERT_EQ(call("job_result", {integer(job)}, &result), 1);
    EXPECT_EQ(Dval_get_gnrcbt(&result), BT_BOOLEAN);
    EXPECT_EQ(Dval_get_ival(&result), 1);
    EXPECT_EQ(word("binding", {bsite(s1), p}), m2);

    /* derive m1 with its site, attributes and a history link */
    for (const char *a : {"note", "secret", "cleared", "source"}) {
        // Each name tests one rule of deriving: note is copied plainly, secret is on the no-copy
        // list, cleared is on the clear list, and source is filled in by a later update.
        Dval v = str(std::string("v-") + a);
        ASSERT_EQ(Amd_create_setval(m1, a, ctx, AT_STRING, &v), 1) << a;
    }
    CVID d = word("derive", {m1, DEMO, std::string("demo"), std::string("module"), std::string("m1"),
                             std::string("2"), boolean(true)});
    ASSERT_GT(d, 0) << ::testing::PrintToString(messages());
    EXPECT_EQ(value(d, "note"), "v-note");
    EXPECT_FALSE(Ama_is_attr(d, "secret", 0)) << "no_copy_on_derive";
    EXPECT_TRUE(Ama_is_attr(d, "cleared", 0)) << "clear_on_derive: created";
    EXPECT_EQ(value(d, "cleared"), "") << "without a value";
    EXPECT_FALSE(Ama_is_attr(d, "absent", 0)) << "a listed name the source lacks is not made";
    EXPECT_EQ(value(d, "source"), "v-source") << "copied by the update after the commit";
    EXPECT_STREQ(Dbcv_status(d), n(WORK).c_str());
    // The list of sites gets a context of its own, so it is released as soon as the descriptor has
    // been checked.
    MTXID list_ctx = MTX_OPEN();
    Entid *sites = Cvm_ordered_bsites(list_ctx, d);
    ASSERT_NE(sites, nullptr);
    ASSERT_NE(sites[0], 0);
    EXPECT_STREQ(Bsm_descriptor(sites[0]), "demo/module/part");
    Mtx_close(list_ctx);
    Dval preds;
    ASSERT_EQ(call("predecessors", {d}, &preds), 1);
    // The link flag passed to derive was true, so the new version has exactly one predecessor, m1.
    ASSERT_EQ(Dary_size(&preds), 1);
    EXPECT_EQ(Dval_get_ival(Dary_index(&preds, 0, 0)), m1);

    /* copy parts: attributes and sites of m1 onto m2 */
    EXPECT_EQ(word("copy_parts", {m1, m2, integer(5)}), 1);
    EXPECT_EQ(value(m2, "note"), "v-note");
    EXPECT_EQ(value(m2, "secret"), "v-secret") << "copying parts knows no type lists";
    // m2 was created without sites, so one found now came from the copying.
    EXPECT_EQ(Bsm_last(m2) > 0, true);

    /* the member information with its templates */
    std::vector<std::string> info =
        texts("member_info", {p, std::string("/cache"), strings({"source"}), strings({"module:source", "%cv_modulo_100/%cv_id"}),
                              strings({"module:source", "%{cv_name}.%cv_version"})});
    // Eight texts for each member: id, name asked for, directory, cache path, then the four parts
    // of its identity. Both templates are for module, so the project's paths are empty. m2's
    // directory hangs below that of its parent: m1.1 and m2.1 give m1.1/m2.1. The cache template
    // puts the id below its last two digits, so an id of 1234 would give /cache/34/1234.
    std::vector<std::string> want = {n(p),   "source", "",         "",       "demo",          "project",
                                     "proj", "1",      n(m1),      "source", "m1.1",          "",
                                     "demo", "module", "m1",       "1",      n(m2),           "source",
                                     "m1.1/m2.1", "/cache/" + n(m2).substr(n(m2).size() - 2) + "/" + n(m2),
                                     "demo", "module", "m2",       "1"};
    EXPECT_EQ(info, want);

    /* delete: the root model is refused, a project member's bindings are checked */
    EXPECT_EQ(word("delete", {CVID(599)}), 0);
    EXPECT_EQ(messages(), std::vector<int>{CVM_MSG_ROOT_MODEL});
    // By now the root site is bound to m1 again, so m3 is no longer a member of the project and
    // can go.
    EXPECT_EQ(word("delete", {m3}), 1);
    EXPECT_EQ(Cvm_exists(m3), 0);
    // The binding sites of a deleted component version go with it, here s3.
    EXPECT_EQ(one("select count(*) from bsite where is_bsite_of = " + n(m3)), "0");
    EXPECT_EQ(word("delete", {m1}), 0) << "it has a successor and is a member";
    EXPECT_EQ(Cvm_exists(m1), 1);
}

/* What creating, setting, binding and deriving read and make for the call lives as long
 * as the call: after a first round, more rounds leave no block behind in the managers'
 * module contexts (the database layer's caches are rings of a fixed size). */
TEST_F(LifeTest, ChangesLeaveNothingBehindInAnyContext)
{
    CVID p = create("project", "proj");
    ASSERT_GT(p, 0);
    BSID root = word("site", {std::string("root"), p, CVID(BS_SLOT), std::string("demo/module/m")});
    ASSERT_GT(root, 0);
    CVID top = create("module", "top");
    ASSERT_EQ(word("bind", {bsite(root), p, top}), 1);
    BSID sub = word("site", {std::string("sub"), top, CVID(BS_SLOT), std::string("demo/module/part")});
    ASSERT_GT(sub, 0);
    // The attribute exists before the rounds start, so set_value only replaces a text.
    type_attr(top, "note", "first");
    int serial = 0;
    auto round = [&](const char *what) {
        // The running number keeps names and versions unique: the first create round makes m1, and
        // the derive rounds, fourth and eighth, make versions v4 and v8 of top.
        std::string n = std::to_string(++serial);
        auto census = [] {
            // Takes stock of the module contexts of five managers, which live on between calls and
            // would therefore keep a forgotten block.
            return mtx_census::take({cvm_get_mtxid(), Amp_get_mtxid(), bsm_get_mtxid(), mgrs_get_mtxid(), acs_get_mtxid()});
        };
        mtx_census::Census before = census();
        CVID m = 0;
        if (strcmp(what, "create") == 0) {
            m = create("module", "m" + n);
            ASSERT_GT(m, 0);
        } else {
            m = top;
        }
        if (strcmp(what, "set_value") == 0) {
            ASSERT_EQ(word("set_value", {m, std::string("note"), str("text " + n)}), 1);
        }
        if (strcmp(what, "bind") == 0) {
            // Unbinding is accepted even in the first bind round, when the site is still empty.
            // Later it makes the following bind a real change, and each round leaves the site
            // bound to top.
            ASSERT_EQ(word("bind", {bsite(sub), p, CVID(0)}), 1);
            ASSERT_EQ(word("bind", {bsite(sub), p, top}), 1);
        }
        if (strcmp(what, "derive") == 0) {
            ASSERT_GT(word("derive", {m, DEMO, std::string("demo"), std::string("module"), std::string("top"),
                                      std::string("v" + n), boolean(true)}),
                      0);
        }
        // Emptied before the contexts are compared, so that messages waiting to be read are out of
        // the way.
        messages();
        if (serial > 6) {
            EXPECT_EQ(census().grown_since(before), "") << what;
        }
    };
    for (int i = 0; i < 2; i++)
        for (const char *what : {"create", "set_value", "bind", "derive"})
            round(what);
}

/* Without a permanent user nobody would own a new CV: creating and deriving fail with a
 * message and leave no row, and the program goes on (once a user is set, it creates). */
TEST_F(LifeTest, WithoutAPermanentUserCreateAndDeriveFailAndTheProgramGoesOn)
{
    // Created while alice is still set, so that the derive below has a valid source and fails only
    // for want of a user.
    CVID m = create("module", "owned");
    ASSERT_GT(m, 0);
    messages();
    Rfc_set_perm_user("");
    EXPECT_EQ(create("module", "orphan"), 0);
    // Comparing the whole vector demands exactly one message, not merely that this one is among
    // them.
    EXPECT_EQ(messages(), std::vector<int>{CVM_MSG_BAD_CV});
    EXPECT_EQ(word("derive", {m, DEMO, std::string("demo"), std::string("module"), std::string("owned"),
                              std::string("2"), boolean(true)}),
              0);
    EXPECT_EQ(messages(), std::vector<int>{CVM_MSG_BAD_CV});
    EXPECT_EQ(Cvm_identify("demo", "module", "orphan", "1"), 0);
    EXPECT_EQ(Cvm_identify("demo", "module", "owned", "2"), 0);
    Rfc_set_perm_user("alice");
    // The name refused before is used again on purpose: any remainder of the failed attempt would
    // make this fail as already existing.
    CVID later = create("module", "orphan");
    EXPECT_GT(later, 0);
    EXPECT_STREQ(Dbcv_owner(later), "alice");
}

// Calls Cvm_create directly and checks the answer and the messages for each refusal, then the
// default status of a wrong type.
TEST_F(LifeTest, CreateRefusalsAndNameRules)
{
    CVID a = create("module", "a");
    ASSERT_GT(a, 0);
    struct Case {
        const char *what, *cvtype, *name, *version;
        bool longcvs;
        CVID want;
        int msgno;
    };
    for (const Case &c : std::vector<Case>{
             {"an existing one", "module", "a", "1", false, 0, CVM_MSG_EXISTS},
             {"a type the model lacks", "nosuch", "b", "1", false, 0, CVM_MSG_NO_TYPE_CV},
             {"a version too long", "module", "b", LONG_VERSION, false, 0, -1},
             {"a version too long under QVD_LONGCVS: the default still refuses", "module", "b", LONG_VERSION, true, 0,
              -1},
         }) {
        // Set or removed for each case, so the outcome does not depend on the order of the table.
        if (c.longcvs)
            setenv("QVD_LONGCVS", "", 1);
        else
            unsetenv("QVD_LONGCVS");
        messages();
        EXPECT_EQ(Cvm_create("demo", c.cvtype, c.name, c.version, DEMO), c.want) << c.what;
        std::vector<int> m = messages();
        // A positive number must be among the messages, others being allowed beside it; -1 only
        // asks that something was reported.
        if (c.msgno > 0)
            EXPECT_NE(std::find(m.begin(), m.end(), c.msgno), m.end()) << c.what;
        else
            EXPECT_FALSE(m.empty()) << c.what;
    }
    unsetenv("QVD_LONGCVS");
    EXPECT_EQ(Cvm_create("demo", "module", "a", "1", 0), 0) << "no model";
    /* a dflt_status that is no string fails the create with 7206 and stores nothing */
    Dval num;
    Dval_fill(&num, BT_INTEGER, DVF_INIT, MTXID_BAD, 5);
    Dval_set_generic(&num, 1);
    // Replaces the value if the type already has the attribute and otherwise creates it; either
    // way the expression is 1. A failed first attempt may leave messages, hence the emptying that
    // follows.
    ASSERT_EQ(Amd_put_val(T_PROJECT, "dflt_status", ctx, &num, 0) || Amd_create_setval(T_PROJECT, "dflt_status", ctx, 21, &num), 1);
    messages();
    EXPECT_EQ(Cvm_create("demo", "project", "numbered", "1", DEMO), 0);
    EXPECT_EQ(messages(), std::vector<int>{CVM_MSG_BAD_DFLT_STATUS});
    // The refusal must leave no row, so the name cannot be found.
    EXPECT_EQ(Cvm_identify("demo", "project", "numbered", "1"), 0);
}

// The create method of the type runs its hook once the component version exists, so a refusal has
// to be undone by a delete, and that delete can be refused as well.
TEST_F(LifeTest, ARefusingPostCreateHookLeavesNoCvOrSaysItStays)
{
    struct Case {
        const char *what;
        bool delete_refused; /* the type's delete method refuses too */
        bool exists_after;
        int msgno;
    };
    bool_method(T_MODULE, "post_create", "c : compver", false);
    // The order matters: the refusing delete method installed for the second case stays on the
    // type, so the case whose delete succeeds has to come first.
    for (const Case &c : std::vector<Case>{{"the delete removes it", false, false, 0},
                                           {"the delete is refused", true, true, CVM_MSG_REFUSED_STAYS}}) {
        if (c.delete_refused)
            bool_method(T_MODULE, "delete", "c : compver", false);
        std::string name = c.delete_refused ? "kept" : "gone";
        messages();
        // The log keeps growing, so its length now is remembered and only the text added by this
        // case is examined.
        std::string before = module_text("repevent", "log");
        // Both cases answer 0, so the answer alone does not tell whether the component version is
        // still there; the lookup and the message do.
        EXPECT_EQ(Cvm_create("demo", "module", name.c_str(), "1", DEMO), 0) << c.what;
        CVID id = Cvm_identify("demo", "module", name.c_str(), "1");
        EXPECT_EQ(id != 0, c.exists_after) << c.what;
        std::vector<int> m = messages();
        if (c.msgno != 0)
            EXPECT_NE(std::find(m.begin(), m.end(), c.msgno), m.end()) << c.what;
        else
            EXPECT_EQ(std::find(m.begin(), m.end(), CVM_MSG_REFUSED_STAYS), m.end()) << c.what;
        std::string log = module_text("repevent", "log").substr(before.size());
        EXPECT_NE(log.find("5;"), std::string::npos) << "the creation was reported: " << log;
        // Only a deletion that went through has to appear in the log, so the kept case is not
        // asked for one.
        if (!c.exists_after) {
            EXPECT_NE(log.find("6;"), std::string::npos) << "and the deletion: " << log;
        }
    }
}

TEST_F(LifeTest, NameListsOnTypes)
{
    // The lists are built in this context, and their names are read only before it is closed.
    MTXID m = MTX_OPEN();
    char **list = cvm_get_atlist_from_attr(T_MODULE, "no_copy_on_derive", m);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], "secret");
    EXPECT_STREQ(list[1], "other") << "the empty line counts for nothing";
    EXPECT_EQ(list[2], nullptr);
    EXPECT_EQ(cvm_get_atlist_from_attr(T_PROJECT, "no_copy_on_derive", m), nullptr) << "none on the type";
    /* a long list keeps every name */
    std::string many;
    // Sixty lines come to 1070 characters: ten of 17 and fifty of 18, line ends included. The text
    // ends in a line end, which must not count as another name.
    for (int i = 0; i < 60; i++)
        many += "attribute_name_" + std::to_string(i) + "\n";
    type_attr(T_PROJECT, "clear_on_derive", many, 24);
    list = cvm_get_atlist_from_attr(T_PROJECT, "clear_on_derive", m);
    ASSERT_NE(list, nullptr);
    int count = 0;
    while (list[count] != nullptr)
        count++;
    EXPECT_EQ(count, 60);
    /* a number is no list: 7211 naming the type's own type */
    Dval num;
    Dval_fill(&num, BT_INTEGER, DVF_INIT, MTXID_BAD, 5);
    Dval_set_generic(&num, 1);
    ASSERT_EQ(Amd_create_setval(T_MODULE, "numbers", ctx, 21, &num), 1);
    messages();
    // Null stands both for a missing attribute and for one that is no list; only the second leaves
    // a message.
    EXPECT_EQ(cvm_get_atlist_from_attr(T_MODULE, "numbers", m), nullptr);
    EXPECT_EQ(messages(), std::vector<int>{CVM_MSG_BAD_NAMELIST});
    Mtx_close(m);

    /* cvm_prune_list keeps the order of what stays */
    char a[] = "a", b[] = "b", c[] = "c", d[] = "d";
    char *names[] = {a, b, c, d, nullptr};
    // Given in a different order from names, to show that the order of the prune list does not
    // matter. The list is closed up in place: a, b, c, d without d and b becomes a, c and the
    // ending null at index 2.
    char *prune[] = {d, b, nullptr};
    cvm_prune_list(names, prune);
    EXPECT_STREQ(names[0], "a");
    EXPECT_STREQ(names[1], "c");
    EXPECT_EQ(names[2], nullptr);
}

// Makes the source unreadable for an ordinary user and expects the copy to be refused as a whole.
TEST_F(LifeTest, CopyPartsChecksReadOnTheSourceAndTheRules)
{
    CVID src = create("module", "src"), dst = create("module", "dst");
    ASSERT_GT(dst, 0);
    Dval v = str("x");
    ASSERT_EQ(Amd_create_setval(src, "note", ctx, AT_STRING, &v), 1);
    /* the source becomes unreadable: nothing is copied */
    char *snames[] = {(char *)"work", (char *)"hidden", nullptr};
    // The status hidden grants only ACS_DEFAULT, while work keeps its rights, so dst stays usable
    // and the refusal comes from src.
    int32_t svalues[] = {WORK, ACS_DEFAULT, 0};
    ASSERT_EQ(Acs_init_access(snames, svalues, 2, nullptr, nullptr, nullptr, 0), 1);
    // Written straight to the table, past the managers, so the two calls after it must drop the
    // cached row and cached rights before the new status counts.
    ASSERT_EQ(sql("update compver set status = '" + n(ACS_DEFAULT) + "' where id = " + n(src)), 0);
    Dbcv_uncache(src);
    Acs_uncache();
    ASSERT_EQ(Acs_enable(1), 1);
    // The administrator privilege from SetUp is given up, so that the check applies to this user.
    Rfc_set_active_privilege(0x1);
    messages();
    EXPECT_EQ(Cvm_copy_parts(src, dst, 1), 0);
    EXPECT_FALSE(messages().empty());
    // Privilege and checking are put back before dst is examined. The checks in between do not end
    // the test when they fail, so this is reached in any case.
    Rfc_set_active_privilege(ACS_PRIV_ADMIN);
    Acs_enable(0);
    EXPECT_FALSE(Ama_is_attr(dst, "note", 0));
}

} // namespace
