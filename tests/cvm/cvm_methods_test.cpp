// Each test runs functions of one assembled program, held as text in PROGRAM and loaded anew by
// the fixture's SetUp. A function pushes its arguments, issues one numbered compver method on a
// receiver and returns the result; the test calls it by name through word, text, list or call,
// depending on the kind of answer wanted. Expected ids are those the database creation hands out,
// so the tests depend on its numbering. Failures are seen in two ways: a call that ends returns 0
// from call, while a method that merely answers false still delivers a word. In both cases the
// reason is read through messages().
#define QVD_SRC "tests/cvm/cvm_methods_test"
/*
 * cvm_methods_test.cpp - the compver methods of the interpreter, run by an assembled
 * DIzidu program on a database made by qvd_dbcreate: the seeded models and their types
 * found by name, full name, type and super type, their trees listed, user-interface
 * data and times set and read; then the failures: an uninitialised argument, a create
 * the model has no type for, a method without behaviour, each leaving its message
 * while the process goes on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cvm/cvm.h"
#include "fresh_process.h"
#include "dbi/db_fixture.h"
#include "peers/dizidu_db_fixture.h"

namespace {

using dbtest::OpenDbTest;

// Ids of rows that exist before a test starts. PROJECT, MODULE and FILE_T are in ascending order,
// which matters because list() sorts its result and the expected vectors are written in that
// order.
constexpr CVID ROOT_MODEL = 1, ROOT_ROOT = 2, DEMO = 100, DEMO_ROOT = 101, DEMO_CVTYPES = 102;
constexpr CVID CT_ATTYPE = 11, CT_CVTYPE = 10, AT_STRING = 23, PROJECT = 110, MODULE = 111, FILE_T = 112;
constexpr CVID NOTE = 130, COUNT = 131;

constexpr const char *PROGRAM = R"(
.module t
.data private const s_ac : string = "AC"
.data private const s_model : string = "model"
.data private const s_basic : string = "basic"
.data private const s_one : string = "1"
.data private const s_demo : string = "demo"
.data private const s_attype : string = "attype"
.data private const s_any : string = "*"

; identify("AC", "model", "basic", "1"): the receiver it sets
.func public identify_basic() : compver
.local c : compver
    push @s_ac
    push @s_model
    push @s_basic
    push @s_one
    cv:35 %c
    pop:0
    fret %c
.end
; identify of four parts, the boolean it pushes
.func public identify_found(a : string, b : string, c : string, d : string) : boolean
.local r : compver
    push %a
    push %b
    push %c
    push %d
    cv:35 %r
    fret stk
.end
; identify with an uninitialised second part
.func public identify_uninit() : boolean
.local r : compver
.local b : string
    push @s_ac
    push %b
    push @s_basic
    push @s_one
    cv:35 %r
    fret stk
.end
.func public by_fullname(name : string) : compver
.local c : compver
    push %name
    cv:175 %c
    pop:0
    fret %c
.end
.func public type_by_name(m : compver, container : string, name : string) : compver
    push %container
    push %name
    cv:141 %m
    fret stk
.end
.func public model_types(m : compver, container : string) : array<compver>
    push %container
    cv:54 %m
    fret stk
.end
.func public asm_root(m : compver) : compver
    cv:37 %m
    fret stk
.end
.func public super_type(c : compver) : compver
    cv:166 %c
    fret stk
.end
.func public type_cv(c : compver) : compver
    cv:38 %c
    fret stk
.end
.func public model(c : compver) : compver
    cv:64 %c
    fret stk
.end
.func public fullname(c : compver) : string
    cv:149 %c
    fret stk
.end
.func public objectname(c : compver) : string
    cv:173 %c
    fret stk
.end
.func public displayname(c : compver) : string
    cv:176 %c
    fret stk
.end
.func public dflt_objectname(c : compver) : string
    cv:174 %c
    fret stk
.end
.func public exists(c : compver) : boolean
    cv:172 %c
    fret stk
.end
.func public attr_exists(c : compver, a : string, inherit : boolean) : boolean
    push %a
    push %inherit
    cv:25 %c
    fret stk
.end
.func public attr_is_dependency(c : compver, a : string) : boolean
    push %a
    cv:118 %c
    fret stk
.end
.func public attr_is_protected(c : compver, a : string) : boolean
    push %a
    cv:119 %c
    fret stk
.end
.func public children(p : compver, a : compver) : array<compver>
    push %a
    cv:44 %p
    fret stk
.end
.func public parents(c : compver, a : compver) : array<compver>
    push %a
    cv:45 %c
    fret stk
.end
.func public asm_members(a : compver) : array<compver>
    cv:112 %a
    fret stk
.end
.func public bsites(c : compver) : array<bindsite>
    cv:49 %c
    fret stk
.end
.func public set_ui_info(c : compver, v : generic) : boolean
    push %v
    cv:77 %c
    fret stk
.end
.func public ui_info(c : compver) : generic
    cv:76 %c
    fret stk
.end
.func public set_sync_times(a : compver, at : time) : boolean
    push %at
    cv:194 %a
    fret stk
.end
.func public set_wa_times(a : compver, at : time) : boolean
    push %at
    cv:193 %a
    fret stk
.end
; traverse the demo attribute types: the first match, then next twice; the third step
; answers false and leaves the receiver 0
.func public traverse3() : compver
.local c : compver
.local tr : integer
    push @s_demo
    push @s_attype
    push @s_any
    push @s_any
    cv:133 %c
    passign %tr
    push %tr
    cv:63 %c
    pop:0
    push %tr
    cv:63 %c
    pop:0
    fret %c
.end
; create of a cvtype the demo model does not have: refused (7208), the instruction goes on
.func public create() : boolean
.local c : compver
    push @s_demo
    push @s_model
    push @s_basic
    push @s_one
    push #compver:100
    cv:51 %c
    fret stk
.end
; bgraph_cv: a row of the method table without behaviour
.func public bgraph(c : compver) : compver
    cv:150 %c
    fret stk
.end
; 3 is no compver method at all (damaged object code)
.func public no_method(c : compver) : compver
    cv:3 %c
    fret stk
.end
)";

using dizidu_test::Arg;

// Adds to the inherited program runner the loading of PROGRAM and a sorted view of array results,
// so that a test doesn't depend on the order in which rows are returned.
class CvmMethods : public dizidu_test::Program<dizidu_test::WithContext<OpenDbTest>> {
  protected:
    void SetUp() override
    {
        // The base set-up comes first; the program is then loaded for each test, so functions can
        // be called by name from the first line of a test body.
        Program::SetUp();
        load_program(PROGRAM);
    }
    /* An array result's ids, sorted. */
    std::vector<CVID> list(const char *fn, const std::vector<Arg> &args) { return sorted(words(fn, args)); }
};

TEST_F(CvmMethods, the_seeded_models_and_their_types_are_found_by_name)
{
    /* The children and parents lists use cursors the database layer prepares once per
     * process, on the database open at the time: each reader of them runs alone. */
    QVD_FRESH_PROCESS();
    // The function returns the receiver that the method set, so this checks the id found;
    // identify_found below returns the method's boolean for the same method number.
    EXPECT_EQ(word("identify_basic"), ROOT_MODEL);
    EXPECT_EQ(word("identify_found", {std::string("demo"), std::string("model"), std::string("demo"),
                                      std::string("1")}),
              1);
    // Three parts match a seeded model and the third does not: the lookup answers false instead of
    // ending the call.
    EXPECT_EQ(word("identify_found", {std::string("demo"), std::string("model"), std::string("nothing"),
                                      std::string("1")}),
              0);
    EXPECT_EQ(word("by_fullname", {std::string("demo/model/demo/1")}), DEMO);
    EXPECT_EQ(word("by_fullname", {std::string("demo/model/none/1")}), 0);
    // A full name needs four parts; with two it is answered with 0, like a name that matches no
    // row.
    EXPECT_EQ(word("by_fullname", {std::string("demo/model")}), 0);

    // A type is looked up inside one model. The last row asks the root model for "project", which
    // exists in the demo model alone, and expects 0 rather than the demo type's id.
    struct Case {
        CVID model;
        const char *container, *name;
        CVID type;
    } types[] = {
        {DEMO, "cvtypes", "project", PROJECT},
        {DEMO, "attypes", "count", COUNT},
        {ROOT_MODEL, "cvtypes", "attype", CT_ATTYPE},
        {ROOT_MODEL, "cvtypes", "project", 0},
    };
    for (const Case &c : types)
        EXPECT_EQ(word("type_by_name", {c.model, std::string(c.container), std::string(c.name)}), c.type)
            << c.name;
    EXPECT_EQ(list("model_types", {DEMO, std::string("cvtypes")}), (std::vector<CVID>{PROJECT, MODULE, FILE_T}));
    EXPECT_EQ(word("asm_root", {DEMO}), DEMO_ROOT);
    EXPECT_EQ(word("asm_root", {ROOT_MODEL}), ROOT_ROOT);
    // The attribute type note has the string attribute type 23 as its super type, while type_cv
    // below asks for the type of a CV, not for what it derives from.
    EXPECT_EQ(word("super_type", {NOTE}), AT_STRING);
    EXPECT_EQ(word("super_type", {DEMO_ROOT}), 14);
    EXPECT_EQ(word("type_cv", {PROJECT}), CT_CVTYPE);
    EXPECT_EQ(word("model", {PROJECT}), DEMO);
    EXPECT_EQ(text("fullname", {NOTE}), "demo/attype/note/1");
    EXPECT_EQ(text("objectname", {NOTE}), "demo/attype/note/1");
    EXPECT_EQ(text("displayname", {DEMO}), "demo/model/demo/1");
    EXPECT_EQ(text("dflt_objectname", {DEMO}), "demo/model/demo/1");
    EXPECT_EQ(word("exists", {DEMO}), 1);
    EXPECT_EQ(word("exists", {9999}), 0);
    // A receiver of 0 is how a finished traversal shows itself: the function drops the booleans of
    // both next steps, so the id is the only evidence that the third step found nothing.
    EXPECT_EQ(word("traverse3"), 0);
}

/* -1 names no row: its queries answer as for any CV that does not exist, without a
 * message and without ending the call. */
TEST_F(CvmMethods, compver_minus_one_is_answered_as_a_missing_compver)
{
    // The boolean is built as a Dval with its own base type, because the other numeric arguments
    // here are CVIDs.
    Dval inherit;
    Dval_fill(&inherit, BT_BOOLEAN, DVF_INIT, MTXID_BAD, 1);
    const std::string note("note");
    // rest holds what follows the receiver, which the loop supplies. The two rows with -2 fix no
    // value; they require only that both ids get the same answer.
    struct Case {
        const char *fn;
        std::vector<Arg> rest;
        int answer; /* -2: whatever a missing CV answers */
    } cases[] = {
        {"exists", {}, 0},
        {"type_cv", {}, 0},
        {"model", {}, 0},
        {"attr_exists", {note, inherit}, 0},
        {"attr_is_dependency", {note}, -2},
        {"attr_is_protected", {note}, -2},
    };
    for (const Case &c : cases) {
        int32_t answers[2];
        // 9999 serves as the yardstick: an ordinary id that has no row. answers[0] belongs to it
        // and answers[1] to CVID_BAD.
        CVID ids[2] = {9999, CVID_BAD};
        for (int i = 0; i < 2; ++i) {
            // The receiver has to be the first argument, as it is the first parameter of each
            // function called here.
            std::vector<Arg> args{ids[i]};
            args.insert(args.end(), c.rest.begin(), c.rest.end());
            answers[i] = word(c.fn, args);
            // Checked inside the loop, so that a message is reported with the id that caused it.
            EXPECT_TRUE(messages().empty()) << c.fn << " " << ids[i];
        }
        EXPECT_EQ(answers[1], answers[0]) << c.fn;
        if (c.answer != -2) {
            EXPECT_EQ(answers[1], c.answer) << c.fn;
        }
    }
    // The C functions are asked directly too: a missing id gives 0, and a missing name a null
    // pointer, which callers must test before use.
    EXPECT_EQ(Cvm_type_cv(CVID_BAD), 0);
    EXPECT_EQ(Cvm_model(CVID_BAD), 0);
    EXPECT_EQ(Cvm_type_name(CVID_BAD), nullptr);
}

TEST_F(CvmMethods, the_seeded_trees_list_their_children_and_parents)
{
    /* The children and parents lists use cursors the database layer prepares once per
     * process, on the database open at the time: each reader of them runs alone. */
    QVD_FRESH_PROCESS();
    // The second argument names the assembly whose tree is read; children and parents hold for
    // that tree, not for the CV as such.
    EXPECT_EQ(list("children", {DEMO_CVTYPES, DEMO}), (std::vector<CVID>{PROJECT, MODULE, FILE_T}));
    EXPECT_EQ(list("children", {NOTE, DEMO}), std::vector<CVID>{});
    // 103 is the CV that holds note in the demo tree. The next line shows the top of a tree: the
    // parent of the root is the model itself.
    EXPECT_EQ(list("parents", {NOTE, DEMO}), std::vector<CVID>{103});
    EXPECT_EQ(list("parents", {ROOT_ROOT, ROOT_MODEL}), std::vector<CVID>{ROOT_MODEL});
    // Ten members here, and the last test expects ten bind rows of the same assembly to carry its
    // times.
    EXPECT_EQ(list("asm_members", {DEMO}).size(), 10u);
    EXPECT_EQ(list("bsites", {DEMO_ROOT}).size(), 3u);
}

TEST_F(CvmMethods, user_interface_data_and_times_are_set_and_read)
{
    Dval value;
    Dval_fill(&value, BT_INTEGER, DVF_INIT, MTXID_BAD, 4711);
    // The parameter is declared generic, so the integer is marked generic before it is passed. On
    // the way back the mark is cleared first, otherwise the base type read would not be that of
    // the value inside.
    Dval_set_generic(&value, 1);
    Dval out;
    ASSERT_EQ(call("ui_info", {PROJECT}, &out), 1);
    Dval_set_generic(&out, 0);
    // Before anything is set the call succeeds with a void value; absence is not an error.
    EXPECT_EQ(Dval_get_basetype(&out), BT_VOID);
    EXPECT_EQ(word("set_ui_info", {PROJECT, value}), 1);
    ASSERT_EQ(call("ui_info", {PROJECT}, &out), 1);
    Dval_set_generic(&out, 0);
    EXPECT_EQ(Dval_get_basetype(&out), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(&out), 4711);

    Dval at;
    // Two different times are used, so that a method writing the wrong column would be noticed in
    // the query below.
    Dval_fill(&at, BT_TIME, DVF_INIT, MTXID_BAD, 123456);
    EXPECT_EQ(word("set_sync_times", {DEMO, at}), 1);
    Dval_fill(&at, BT_TIME, DVF_INIT, MTXID_BAD, 654321);
    EXPECT_EQ(word("set_wa_times", {DEMO, at}), 1);
    // The query wants both times in the same row, which also shows that setting wa_time left the
    // earlier sync_time in place. The count is compared as text, as one() returns it.
    EXPECT_EQ(one("select count(*) from bind where has_asm = 100 and sync_time = 123456 and wa_time = 654321"), "10");
}

/* Failures end the call with the message on the stack; the process and the next calls
 * go on. */
TEST_F(CvmMethods, refused_methods_leave_their_message_and_the_engine_goes_on)
{
    // 4300 is the answer to an uninitialised argument and 4301 to a method number that does not
    // exist. A known number without behaviour, as in bgraph, gives CVM_MSG_BAD_CV even though the
    // receiver DEMO exists.
    struct Case {
        const char *fn;
        std::vector<Arg> args;
        int msgno;
    } cases[] = {
        {"identify_uninit", {}, 4300},
        {"bgraph", {DEMO}, CVM_MSG_BAD_CV},
        {"no_method", {DEMO}, 4301},
        {"type_by_name", {CVID(CVID_BAD), std::string("cvtypes"), std::string("project")}, CVM_MSG_BAD_CV},
        {"model_types", {CVID(CVID_BAD), std::string("cvtypes")}, CVM_MSG_BAD_CV},
        {"ui_info", {CVID(CVID_BAD)}, CVM_MSG_BAD_CV},
    };
    for (const Case &c : cases) {
        Dval out;
        // call is used instead of word because the return value 0, the ended call, is the thing
        // tested; out is not looked at.
        EXPECT_EQ(call(c.fn, c.args, &out), 0) << c.fn;
        std::vector<int> msgs = messages();
        EXPECT_NE(std::find(msgs.begin(), msgs.end(), c.msgno), msgs.end()) << c.fn;
        // A plain identify after each failure shows that no state of the ended call disturbs the
        // next one.
        EXPECT_EQ(word("identify_basic"), ROOT_MODEL) << "after " << c.fn;
    }
    /* create of a type the model lacks: false, with 7208, and nothing made */
    EXPECT_EQ(word("create"), 0);
    // The call itself completed and answered false, yet the message is there, so the answer alone
    // does not tell why. The lookup below uses the same four parts that create pushed.
    std::vector<int> msgs = messages();
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), CVM_MSG_NO_TYPE_CV), msgs.end());
    EXPECT_EQ(Cvm_identify("demo", "model", "basic", "1"), 0);
}

} // namespace
