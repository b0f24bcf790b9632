// Drives the binding-site operations through small interpreted functions and compares their
// answers with the ids the fixture created. A C++ helper names a function and passes typed
// arguments; the function pushes them, runs one instruction and hands back either the stack result
// or the receiver that the instruction filled in. The database is the state shared by the steps of
// a test, so each step builds on the chain the previous one left and the order of the expectations
// matters. Where a binding is needed as a starting point it is written straight through Dbbs_bind
// in its own transaction, and the interpreted functions then observe it.
#define QVD_SRC "tests/bsm/bsm_methods_test"
/*
 * bsm_methods_test.cpp - the bindsite methods of the interpreter and the compver methods
 * that list binding sites, run by an assembled DIzidu program on a database made by
 * qvd_dbcreate: sites of the demo type "slot" created on a project and on a module,
 * tagged, described, ordered, inserted before a sibling, listed, found by descriptor
 * and deleted, each chain keeping exactly one end marker; then the refusals, each
 * leaving its message while the process goes on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bsm/bsm.h"
#include "dbi/db_fixture.h"
#include "dbi/dbbs.h"
#include "dbi/dbt.h"
#include "peers/dizidu_db_fixture.h"

namespace {

using dbtest::OpenDbTest;

// SLOT is written out again as #compver:120 in create_uninit of the program text below, so a new
// value has to be changed in both places.
constexpr CVID DEMO = 100, PROJECT_T = 110, MODULE_T = 111, FILE_T = 112, SLOT = 120;

// Arguments are pushed left to right and the receiver is the operand of the instruction. Methods
// that answer on the stack end in fret stk. Those that write their receiver (51, 134 and 32) use a
// local for it, drop the boolean with pop:0 and return the local; create_made runs the same 51 as
// create but returns that boolean, which is how a test tells a refusal from a new site. previous
// copies its parameter first, since the receiver is both the starting site and the place of the
// answer.
constexpr const char *PROGRAM = R"(
.module t
.func public create(tag : string, owner : compver, type : compver, d : string, next : bindsite) : bindsite
.local b : bindsite
    push %tag
    push %owner
    push %type
    push %d
    push %next
    bsite:51 %b
    pop:0
    fret %b
.end
.func public create_made(tag : string, owner : compver, type : compver, d : string, next : bindsite) : boolean
.local b : bindsite
    push %tag
    push %owner
    push %type
    push %d
    push %next
    bsite:51 %b
    fret stk
.end
; create with an uninitialised tag
.func public create_uninit(owner : compver) : boolean
.local b : bindsite
.local tag : string
    push %tag
    push %owner
    push #compver:120
    push %tag
    push #bindsite:0
    bsite:51 %b
    fret stk
.end
.func public tag(b : bindsite) : string
    bsite:39 %b
    fret stk
.end
.func public descriptor(b : bindsite) : string
    bsite:40 %b
    fret stk
.end
.func public set_tag(b : bindsite, t : string) : boolean
    push %t
    bsite:58 %b
    fret stk
.end
.func public set_descriptor(b : bindsite, d : string) : boolean
    push %d
    bsite:59 %b
    fret stk
.end
.func public labels(b : bindsite) : array<string>
    bsite:75 %b
    fret stk
.end
.func public candidates(b : bindsite) : array<compver>
    bsite:74 %b
    fret stk
.end
.func public dflt_candidates(b : bindsite) : array<compver>
    bsite:91 %b
    fret stk
.end
.func public next(b : bindsite) : bindsite
    bsite:63 %b
    fret stk
.end
; previous: the receiver it leaves
.func public previous(b : bindsite) : bindsite
.local r : bindsite
    push %b
    passign %r
    bsite:134 %r
    pop:0
    fret %r
.end
; last: the receiver, which must be initialised before
.func public last(owner : compver) : bindsite
.local r : bindsite
    push #bindsite:0
    passign %r
    push %owner
    bsite:32 %r
    pop:0
    fret %r
.end
.func public set_next(b : bindsite, n : bindsite) : boolean
    push %n
    bsite:62 %b
    fret stk
.end
.func public owner(b : bindsite) : compver
    bsite:122 %b
    fret stk
.end
.func public type_cv(b : bindsite) : compver
    bsite:38 %b
    fret stk
.end
.func public delete(b : bindsite) : boolean
    bsite:52 %b
    fret stk
.end
.func public is_bound(b : bindsite, a : compver) : boolean
    push %a
    bsite:41 %b
    fret stk
.end
.func public binding(b : bindsite, a : compver) : compver
    push %a
    bsite:42 %b
    fret stk
.end
.func public ui_info(b : bindsite) : generic
    bsite:76 %b
    fret stk
.end
.func public set_ui_info(b : bindsite, v : generic) : boolean
    push %v
    bsite:77 %b
    fret stk
.end
.func public get_bind_time(b : bindsite, a : compver) : time
    push %a
    bsite:181 %b
    fret stk
.end
.func public set_sync_time(b : bindsite, a : compver, at : time) : boolean
    push %a
    push %at
    bsite:184 %b
    fret stk
.end
.func public get_sync_time(b : bindsite, a : compver) : time
    push %a
    bsite:183 %b
    fret stk
.end
.func public set_wa_time(b : bindsite, a : compver, at : time) : boolean
    push %a
    push %at
    bsite:191 %b
    fret stk
.end
.func public get_wa_time(b : bindsite, a : compver) : time
    push %a
    bsite:192 %b
    fret stk
.end
; set_wa_time with an uninitialised time
.func public set_wa_uninit(b : bindsite, a : compver) : boolean
.local at : time
    push %a
    push %at
    bsite:191 %b
    fret stk
.end
.func public bind(b : bindsite, a : compver, c : compver) : boolean
    push %a
    push %c
    bsite:60 %b
    fret stk
.end
.func public rebind_async(b : bindsite, a : compver, c : compver) : integer
    push %a
    push %c
    bsite:204 %b
    fret stk
.end
; dflt_labels: a row of the method table without behaviour
.func public dflt_labels(b : bindsite) : array<string>
    bsite:93 %b
    fret stk
.end
; 3 is no bindsite method at all (damaged object code)
.func public no_method(b : bindsite) : integer
    bsite:3 %b
    fret stk
.end
; tag of a receiver never set
.func public tag_uninit() : string
.local b : bindsite
    bsite:39 %b
    fret stk
.end
.func public bsites(c : compver) : array<bindsite>
    cv:49 %c
    fret stk
.end
.func public ordered(c : compver) : array<bindsite>
    cv:79 %c
    fret stk
.end
.func public tagged(c : compver, t : string) : array<bindsite>
    push %t
    cv:153 %c
    fret stk
.end
.func public bound(c : compver, a : compver) : array<bindsite>
    push %a
    cv:187 %c
    fret stk
.end
.func public by_cvtype(t : string) : array<integer>
    push %t
    ccall:1 dbi:Dbi_bsites_by_cvtype -> integer[]
    fret stk
.end
)";

using dizidu_test::Arg;
using dizidu_test::Bs;

// Puts the program on top of an open database with an interpreter context. Each test starts with
// one project and two modules and no binding sites, so any site in a listing was made by the test
// itself.
class BsmMethods : public dizidu_test::Program<dizidu_test::WithContext<OpenDbTest>> {
  protected:
    // proj is the assembly in which bindings are made, mod owns the chain under test, and other is
    // the child that gets bound. other owns no site, so it also serves as the empty chain and as
    // an assembly without a binding.
    CVID proj = 0, mod = 0, other = 0;
    void SetUp() override
    {
        // The base set-up comes first because make needs the open database.
        Program::SetUp();
        load_program(PROGRAM);
        proj = make("project", "p1", PROJECT_T, 1);
        mod = make("module", "m1", MODULE_T, 0);
        other = make("module", "m2", MODULE_T, 0);
    }
    // Creates one compver in a transaction of its own and returns its id. The checks are EXPECT
    // because the ASSERT macros of googletest return without a value and cannot be used in a
    // function that returns one.
    static CVID make(const char *cvtype, std::string name, CVID type, int is_asm)
    {
        // Dbcv_create takes these texts as writable char pointers, hence the local array here and
        // the name passed by value.
        char version[] = "1";
        EXPECT_EQ(Dbt_start(), 1);
        CVID id = Dbcv_create("demo", cvtype, name.data(), version, "alice", "225", 1000, is_asm, 0, -1, type, DEMO,
                              nullptr);
        EXPECT_EQ(Dbt_commit(1), 1);
        return id;
    }
    /* An array result: its elements' value words (in order) or texts. */
    std::vector<int32_t> list(const char *fn, const std::vector<Arg> &args) { return words(fn, args); }
    std::vector<std::string> strings(const char *fn, const std::vector<Arg> &args) { return texts(fn, args); }
    static int last_message()
    {
        // 0 stands for no message, so a missing message shows up as a failed comparison instead of
        // a read from an empty vector.
        std::vector<int> m = messages();
        return m.empty() ? 0 : m.front();
    }
    // Counts the owner's sites whose has_next_bs is negative, the mark of the last site in a
    // chain. A chain with sites must give 1 and an empty one 0; 2 would mean the chain has split.
    static int markers(CVID owner)
    {
        return std::stoi(one("select count ( * ) from bsite where has_next_bs < 0 and is_bsite_of = " +
                             std::to_string(owner)));
    }
    BSID create(const char *tag, CVID owner, const char *d, BSID next = 0)
    {
        // Bs marks the number as a bindsite argument, as opposed to a compver. With next at 0 the
        // new site goes to the end of the chain.
        return word("create", {std::string(tag), owner, CVID(SLOT), std::string(d), Bs{next}});
    }
};

TEST_F(BsmMethods, slots_are_created_described_ordered_and_deleted_from_dizidu)
{
    /* the project's one binding site; a second is refused */
    BSID root = create("root", proj, "demo/module/m1");
    ASSERT_GT(root, 0) << last_message();
    // create_made is used here because its boolean shows the refusal directly.
    EXPECT_EQ(word("create_made", {std::string("again"), proj, CVID(SLOT), std::string("demo/module/m1"), Bs{0}}),
              0);
    EXPECT_EQ(last_message(), BSM_MSG_PROJECT_HAS_BS);
    EXPECT_EQ(list("bsites", {proj}), std::vector<int32_t>{root});

    /* a chain on the module: c, then a and b inserted before c */
    BSID c = create("c", mod, "demo/file/C_FILE");
    // The chain grows from c to a, c and then to a, b, c: a new site goes directly before the
    // named sibling, not to the front.
    BSID a = create("a", mod, "demo/file/a_file", c);
    BSID b = create("b", mod, "demo/file/b_file", c);
    // A 0 from any of the three creates makes the product 0, so one check covers them.
    ASSERT_GT(a * b * c, 0);
    EXPECT_EQ(list("ordered", {mod}), (std::vector<int32_t>{a, b, c}));
    // The plain listing is compared sorted because no order is expected of it; ordered, above,
    // must follow the chain exactly.
    EXPECT_EQ(sorted(list("bsites", {mod})), sorted({a, b, c}));
    EXPECT_EQ(markers(mod), 1);
    EXPECT_EQ(word("next", {Bs{a}}), b);
    EXPECT_EQ(word("next", {Bs{c}}), 0) << "after the last";
    EXPECT_EQ(word("previous", {Bs{b}}), a);
    EXPECT_EQ(word("previous", {Bs{a}}), 0);
    EXPECT_EQ(word("last", {mod}), c);
    EXPECT_EQ(word("last", {other}), 0) << "an empty chain";
    EXPECT_EQ(word("owner", {Bs{a}}), mod);
    EXPECT_EQ(word("type_cv", {Bs{a}}), SLOT);

    /* tags and descriptors */
    EXPECT_EQ(word("set_tag", {Bs{a}, std::string("first")}), 1);
    EXPECT_EQ(text("tag", {Bs{a}}), "first");
    EXPECT_EQ(list("tagged", {mod, std::string("first")}), std::vector<int32_t>{a});
    EXPECT_EQ(word("set_descriptor", {Bs{b}, std::string("demo/file/b_new")}), 1);
    // Read back now so that the refused change below can be shown to leave this value in place.
    EXPECT_EQ(text("descriptor", {Bs{b}}), "demo/file/b_new");
    EXPECT_EQ(word("set_descriptor", {Bs{b}, std::string("demo/file/b_file/1")}), 0) << "four parts";
    EXPECT_EQ(last_message(), BSM_MSG_REFUSED);
    EXPECT_EQ(text("descriptor", {Bs{b}}), "demo/file/b_new");
    // Three descriptor parts come back as four labels, the last one empty.
    EXPECT_EQ(strings("labels", {Bs{b}}), (std::vector<std::string>{"demo", "file", "b_new", ""}));

    /* found by descriptor */
    EXPECT_EQ(sorted(list("by_cvtype", {std::string("file")})), sorted({a, b, c}));
    // The match is on the middle part of the descriptor, not on the type of the owner: root
    // belongs to the project but is found under module because it reads demo/module/m1.
    EXPECT_EQ(list("by_cvtype", {std::string("module")}), std::vector<int32_t>{root});

    /* reordered: the last to the front, then the first to the end */
    EXPECT_EQ(word("set_next", {Bs{c}, Bs{a}}), 1);
    // From a, b, c, giving c the successor a moves it to the front and leaves b last, so the end
    // marker has to pass from c to b.
    EXPECT_EQ(list("ordered", {mod}), (std::vector<int32_t>{c, a, b}));
    // b is last, so its next is 0, and a successor of 0 sends c back to the end.
    EXPECT_EQ(word("set_next", {Bs{c}, Bs{word("next", {Bs{b}})}}), 1) << "next of the last: to the end";
    EXPECT_EQ(list("ordered", {mod}), (std::vector<int32_t>{a, b, c}));
    EXPECT_EQ(markers(mod), 1);

    /* bound somewhere, then deleted: unbound first */
    ASSERT_EQ(Dbt_start(), 1);
    // The arguments are site, assembly, parent and child. mod is not itself bound into proj, and
    // Bsm_bind refuses a site whose owner is not in the project, so the binding is made one layer
    // lower.
    ASSERT_EQ(Dbbs_bind(b, proj, mod, other), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(word("is_bound", {Bs{b}, proj}), 1);
    EXPECT_EQ(word("binding", {Bs{b}, proj}), other);
    // The same binding seen from the child: the sites that hold other within proj.
    EXPECT_EQ(list("bound", {other, proj}), std::vector<int32_t>{b});
    EXPECT_EQ(word("delete", {Bs{b}}), 1) << last_message();
    // Asking about the deleted site's id answers false rather than ending the call.
    EXPECT_EQ(word("is_bound", {Bs{b}, proj}), 0);
    EXPECT_EQ(list("ordered", {mod}), (std::vector<int32_t>{a, c}));
    EXPECT_EQ(markers(mod), 1);
    // Deleting the last site first means the end marker must move to a; deleting a then leaves no
    // row to carry one.
    EXPECT_EQ(word("delete", {Bs{c}}), 1);
    EXPECT_EQ(word("delete", {Bs{a}}), 1);
    EXPECT_EQ(list("ordered", {mod}), std::vector<int32_t>{});
    EXPECT_EQ(markers(mod), 0);
    // Methods that change the database must close whatever transaction they open, or the level
    // would stay above 0.
    EXPECT_EQ(Dbt_level(), 0);
}

TEST_F(BsmMethods, candidates_ui_info_and_times_reach_dizidu_as_their_types)
{
    BSID s = create("s", mod, "demo/cvtype/*");
    ASSERT_GT(s, 0);
    // The wildcard descriptor accepts every cvtype of the demo model, so the three type ids are
    // expected. The literal list is already ascending and needs no sorting.
    EXPECT_EQ(sorted(list("candidates", {Bs{s}})), (std::vector<int32_t>{PROJECT_T, MODULE_T, FILE_T}));
    EXPECT_EQ(sorted(list("dflt_candidates", {Bs{s}})), (std::vector<int32_t>{PROJECT_T, MODULE_T, FILE_T}));

    Dval out;
    ASSERT_EQ(call("ui_info", {Bs{s}}, &out), 1);
    // With the generic mark cleared, the base type read next is that of the value carried inside;
    // a site without stored information carries void.
    Dval_set_generic(&out, 0);
    EXPECT_EQ(Dval_get_basetype(&out), BT_VOID);
    Dval v;
    Dval_fill(&v, BT_INTEGER, DVF_INIT, MTXID_BAD, 42);
    // The parameter of set_ui_info is declared generic, so the integer is marked as such before it
    // is passed.
    Dval_set_generic(&v, 1);
    EXPECT_EQ(word("set_ui_info", {Bs{s}, v}), 1);
    ASSERT_EQ(call("ui_info", {Bs{s}}, &out), 1);
    Dval_set_generic(&out, 0);
    EXPECT_EQ(Dval_get_basetype(&out), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(&out), 42);

    ASSERT_EQ(Dbt_start(), 1);
    // The times belong to a site's binding in one assembly, so the binding has to exist before
    // they can be set or read.
    ASSERT_EQ(Dbbs_bind(s, proj, mod, other), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_GT(word("get_bind_time", {Bs{s}, proj}), 0);
    Dval at;
    Dval_fill(&at, BT_TIME, DVF_INIT, MTXID_BAD, 777);
    EXPECT_EQ(word("set_sync_time", {Bs{s}, proj, at}), 1);
    EXPECT_EQ(word("get_sync_time", {Bs{s}, proj}), 777);
    Dval_fill(&at, BT_TIME, DVF_INIT, MTXID_BAD, 888);
    EXPECT_EQ(word("set_wa_time", {Bs{s}, proj, at}), 1);
    EXPECT_EQ(word("get_wa_time", {Bs{s}, proj}), 888);
    // Asked for other as the assembly, where s is not bound, the answer is -1 and the call still
    // succeeds.
    EXPECT_EQ(word("get_wa_time", {Bs{s}, other}), -1) << "no binding";
}

/* Failures end the call with the message on the stack; the process and the next calls
 * go on. */
TEST_F(BsmMethods, refused_methods_leave_their_message_and_the_engine_goes_on)
{
    // This site outlives the failures below; its tag is read after each as proof that the next
    // call works.
    BSID s = create("s", mod, "demo/file/x");
    ASSERT_GT(s, 0);
    struct Case {
        const char *fn;
        std::vector<Arg> args;
        int msgno;
    } cases[] = {
        {"create_uninit", {mod}, 4300},
        {"tag_uninit", {}, 4300},
        {"set_wa_uninit", {Bs{s}, proj}, 4300},
        {"create", {std::string("t"), CVID(CVID_BAD), CVID(SLOT), std::string("a/b/c"), Bs{0}}, BSM_MSG_REFUSED},
        {"owner", {Bs{BSID_BAD}}, BSM_MSG_REFUSED},
        {"tag", {Bs{BSID_BAD}}, BSM_MSG_REFUSED},
        {"next", {Bs{BSID_BAD}}, BSM_MSG_REFUSED},
        {"candidates", {Bs{99999}}, DBBS_MSG_NO_BSITE},
        {"bind", {Bs{BSID_BAD}, proj, other}, BSM_MSG_REFUSED},
        {"dflt_labels", {Bs{s}}, BSM_MSG_REFUSED},
        {"no_method", {Bs{s}}, 4301},
    };
    // A return of 0 from call means the function was ended, unlike a function that ran and
    // answered false. The expected number is searched for among all messages, since its position
    // among them is not part of the check.
    for (const Case &c : cases) {
        Dval out;
        EXPECT_EQ(call(c.fn, c.args, &out), 0) << c.fn;
        std::vector<int> msgs = messages();
        EXPECT_NE(std::find(msgs.begin(), msgs.end(), c.msgno), msgs.end()) << c.fn;
        EXPECT_EQ(text("tag", {Bs{s}}), "s") << "after " << c.fn;
        EXPECT_EQ(Dbt_level(), 0) << c.fn;
    }
    /* refusals that answer: the receiver 0 and false */
    EXPECT_EQ(word("rebind_async", {Bs{s}, proj, CVID(CVID_BAD)}), 0);
    EXPECT_EQ(last_message(), BSM_MSG_REFUSED);
    // An owner of 0 is answered with false, while CVID_BAD as owner in the table above ends the
    // call.
    EXPECT_EQ(word("create_made", {std::string("t"), CVID(0), CVID(SLOT), std::string("a/b/c"), Bs{0}}), 0);
    EXPECT_EQ(word("create_made", {std::string("t"), mod, CVID(SLOT), std::string("a/b/c/d"), Bs{0}}), 0);
    EXPECT_EQ(last_message(), BSM_MSG_REFUSED);
    // BSID_BAD as the argument gives false; as the receiver, in the table above, it ends the call.
    EXPECT_EQ(word("set_next", {Bs{s}, Bs{BSID_BAD}}), 0);
    EXPECT_EQ(last_message(), BSM_MSG_REFUSED);
    // s alone in the chain shows that the refused create on mod left no site behind and the
    // refused set_next did not disturb the order.
    EXPECT_EQ(list("ordered", {mod}), std::vector<int32_t>{s});
}

} // namespace
