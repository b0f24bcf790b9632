// Exercises the attribute instructions end to end: SetUp assembles and loads one module of small
// functions that each issue a numbered `cv:` instruction, and the tests call these functions by
// name. Arguments go in as Arg lists and results come back in a Dval, which is compared as asc
// text, as plain text or as a single word. Attributes are planted on the PROJECT type and on
// instances of it, so a test can tell an own value from an inherited one. Where access rules
// matter, the data is set up before enforce() and inspected after relax(), because the caller
// under test may not read it.
#define QVD_SRC "tests/am/am_methods_test"
/*
 * am_methods_test.cpp - the attribute methods of component versions, run by an
 * assembled DIzidu program on a qvd_dbcreate database: values of every kind read with
 * inheritance, an attribute-type method compiled on first use and recompiled after each
 * change of its text within one second, the listing and lookup methods, and the default
 * methods, which make the public operation's checks unless a type method calls them.
 */
#include "am_fixture.h"

#include <string>
#include <vector>

#include "acc/dary.h"
#include "cvm/cvm.h"
#include "peers/dizidu_db_fixture.h"

namespace {

using namespace amtest;

// Allows evaluation but neither reading nor writing, so a method can still be run on a CV whose
// attributes the caller cannot touch directly.
constexpr int EVAL_ONLY = ACS_EVAL;

// In each function the receiver c is the operand of the `cv:` instruction, while the other
// arguments are pushed first, in the order of the parameters; `fret stk` hands back what the
// instruction left on the stack. The number selects the operation, so attr_value (36) and
// dflt_value (81) differ in nothing else. Changing a push order or a number changes what the tests
// below exercise, not just how they are written.
constexpr const char *PROGRAM = R"(
.module t
.func public attr_value(c : compver, name : string) : generic
    push %name
    cv:36 %c
    fret stk
.end
.func public attr_string(c : compver, name : string) : string
    push %name
    cv:137 %c
    fret stk
.end
.func public dflt_value(c : compver, name : string) : generic
    push %name
    cv:81 %c
    fret stk
.end
.func public dflt_string(c : compver, name : string) : string
    push %name
    cv:138 %c
    fret stk
.end
.func public dflt_set(c : compver, name : string, v : generic) : boolean
    push %name
    push %v
    cv:82 %c
    fret stk
.end
.func public dflt_create(c : compver, name : string, t : compver) : boolean
    push %name
    push %t
    cv:83 %c
    fret stk
.end
.func public dflt_create_setval(c : compver, name : string, t : compver, v : generic) : boolean
    push %name
    push %t
    push %v
    cv:186 %c
    fret stk
.end
.func public dflt_delete(c : compver, name : string) : boolean
    push %name
    cv:84 %c
    fret stk
.end
.func public dflt_rename(c : compver, a : string, b : string) : boolean
    push %a
    push %b
    cv:156 %c
    fret stk
.end
.func public dflt_set_mod_time(c : compver, name : string, at : time) : boolean
    push %name
    push %at
    cv:158 %c
    fret stk
.end
.func public dflt_mod_time(c : compver, name : string) : time
    push %name
    cv:87 %c
    fret stk
.end
.func public dflt_file(c : compver, name : string) : string
    push %name
    cv:115 %c
    fret stk
.end
.func public attr_eval(c : compver, name : string, args : array<generic>) : generic
    push %name
    push %args
    cv:78 %c
    fret stk
.end
.func public attributes(c : compver, inherit : boolean) : array<string>
    push %inherit
    cv:53 %c
    fret stk
.end
.func public exists(c : compver, name : string, inherit : boolean) : boolean
    push %name
    push %inherit
    cv:25 %c
    fret stk
.end
.func public type_of(c : compver, name : string) : compver
    push %name
    cv:56 %c
    fret stk
.end
.func public owner_of(c : compver, name : string) : compver
    push %name
    cv:122 %c
    fret stk
.end
.func public mod_time(c : compver, name : string) : time
    push %name
    cv:80 %c
    fret stk
.end
.func public is_protected(c : compver, name : string) : boolean
    push %name
    cv:119 %c
    fret stk
.end
.func public is_dependency(c : compver, name : string) : boolean
    push %name
    cv:118 %c
    fret stk
.end
.func public edit_type(c : compver, name : string) : integer
    push %name
    cv:73 %c
    fret stk
.end
.func public attr_file(c : compver, name : string) : string
    push %name
    cv:114 %c
    fret stk
.end
.func public sourcename(c : compver) : string
    cv:178 %c
    fret stk
.end
)";

/* A method that sets "closed" on its receiver through the default, unchecked. */
constexpr const char *WRITER = R"(.module m
.data private const n : string = "closed"
.data private const v : generic = 7
.func public writer(c : compver) : boolean
    push @n
    push @v
    cv:82 %c
    fret stk
.end
)";

using dizidu_test::Arg;

// Adds two project instances to the loaded program. Their status is stored as the decimal text of
// the WORK mask, which load_statuses() has named "work"; that is why the status attribute later
// reads as a name.
class AmMethods : public dizidu_test::Program<AmTest> {
  protected:
    // Instances of the same type with the same status. In the inheritance test p gets no values of
    // its own, so its reads fall through to PROJECT, while q overrides them.
    CVID p = 0, q = 0;
    void SetUp() override
    {
        // The base set-up has to come first, since make() and the program loader need the open
        // database and the context.
        Program::SetUp();
        load_program(PROGRAM);
        load_statuses();
        p = make("p", "project", PROJECT, std::to_string(WORK).c_str());
        q = make("q", "project", PROJECT, std::to_string(WORK).c_str());
    }
    /* A call that must succeed: its result in the asc form. */
    std::string run(const char *fn, const std::vector<Arg> &args)
    {
        Dval out;
        // A failed call becomes a text holding the first message number, or 0 if there is none. It
        // cannot equal an expected asc value, and the failing comparison then shows the cause.
        if (call(fn, args, &out) != 1) {
            std::string top = top_text();
            std::vector<int> m = messages();
            return "<failed " + std::to_string(m.empty() ? 0 : m.front()) + " " + top + ">";
        }
        return asc(out);
    }
    // Makes a std::string of a literal, so that argument lists carry strings and not bare
    // pointers.
    static std::string name(const char *n) { return n; }
    /* An array without elements: no arguments for attr_eval. */
    Dval no_args()
    {
        // A zero ends the element list, so a list that starts with zero gives an empty array.
        int32_t none[] = {0};
        Dval a;
        EXPECT_EQ(Dutl_array2dval(ctx, none, BT_INTEGER, &a), 1);
        return a;
    }
    static std::string method(int n)
    {
        // The number is the method's whole result, so the value returned shows which text was
        // compiled: method(42) gives `fret #42`.
        return ".module m\n.func public answer() : integer\n    fret #" + std::to_string(n) + "\n.end\n";
    }
};

TEST_F(AmMethods, values_of_every_kind_are_read_with_inheritance)
{
    // The two values differ in each row, so a read from the wrong CV cannot pass. The empty
    // "story" on q also shows that an own empty text hides the inherited one instead of falling
    // back to it.
    struct Case {
        const char *name;
        CVID type;
        Dval on_type, on_q; /* q overrides the type's value */
        const char *text_p, *text_q;
    } cases[] = {
        {"flag", AT_BOOLEAN, gen(BT_BOOLEAN, 1), gen(BT_BOOLEAN, 0), "TRUE", "FALSE"},
        {"count", COUNT, gen(BT_INTEGER, 3), gen(BT_INTEGER, -4), "3", "-4"},
        {"ratio", AT_FLOAT, gen_float(0.5f), gen_float(2.0f), "0.5", "2"},
        {"label", AT_STRING, str("on type"), str("on q"), "on type", "on q"},
        {"story", AT_TEXT, str("line 1\nline 2"), str(""), "line 1\nline 2", ""},
        {"when", AT_TIME, gen(BT_TIME, 3600), gen(BT_TIME, 7200), "3600", "7200"},
    };
    for (Case &c : cases) {
        attr(PROJECT, c.name, c.type, c.on_type);
        attr(q, c.name, c.type, c.on_q);
    }
    for (Case &c : cases) {
        EXPECT_EQ(run("attr_value", {p, name(c.name)}), asc(c.on_type)) << c.name;
        EXPECT_EQ(run("attr_value", {q, name(c.name)}), asc(c.on_q)) << c.name;
        EXPECT_EQ(run("dflt_value", {p, name(c.name)}), asc(c.on_type)) << c.name;
        Dval out;
        // The string forms turn values of other types into text as well: the integer 3 arrives as
        // "3" and the true boolean as "TRUE".
        ASSERT_EQ(call("attr_string", {p, name(c.name)}, &out), 1) << c.name;
        EXPECT_EQ(text_of(out), c.text_p) << c.name;
        ASSERT_EQ(call("dflt_string", {q, name(c.name)}, &out), 1) << c.name;
        EXPECT_EQ(text_of(out), c.text_q) << c.name;
        EXPECT_EQ(word("owner_of", {p, name(c.name)}), PROJECT) << c.name;
        EXPECT_EQ(word("owner_of", {q, name(c.name)}), q) << c.name;
        // The type reported is the one the attribute was created with: COUNT for "count", not the
        // base integer type it descends from.
        EXPECT_EQ(word("type_of", {p, name(c.name)}), c.type) << c.name;
    }
    EXPECT_EQ(run("attr_value", {p, name("owner")}), asc(str("bob")));
    EXPECT_EQ(run("attr_value", {p, name("status")}), asc(str("work")));
    /* An absent attribute reads as a generic void; the instruction goes on. */
    Dval absent;
    ASSERT_EQ(call("attr_value", {p, name("absent")}, &absent), 1);
    EXPECT_EQ(Dval_get_gnrcbt(&absent), BT_VOID);
    // "count" is stored on PROJECT alone among p and its type, so p has it with inheritance and
    // lacks it without.
    EXPECT_EQ(word("exists", {p, name("count"), gen(BT_BOOLEAN, 1)}), 1);
    EXPECT_EQ(word("exists", {p, name("count"), gen(BT_BOOLEAN, 0)}), 0);
    EXPECT_EQ(word("is_protected", {p, name("count")}), 1);
    EXPECT_EQ(word("is_dependency", {p, name("label")}), 1);
    EXPECT_EQ(word("edit_type", {p, name("flag")}), 5);
    // make() gives the CV a creation time of 1000, so a greater value shows that the attribute has
    // a time of its own.
    EXPECT_GT(word("mod_time", {q, name("when")}), 1000);
    Dval names;
    ASSERT_EQ(call("attributes", {q, gen(BT_BOOLEAN, 0)}, &names), 1);
    // Of the twelve built-ins, is_product and release are unset on a new CV, which leaves 10; the
    // other 6 are the rows of the table above.
    EXPECT_EQ(Dary_size(&names), 10 + 6) << "the built-ins present and q's own";
}

TEST_F(AmMethods, a_method_compiles_on_first_use_and_again_after_each_change)
{
    attr_str(PROJECT, "answer", AT_METHOD, method(41).c_str());
    EXPECT_EQ(run("attr_eval", {p, name("answer"), no_args()}), asc(gen(BT_INTEGER, 41)));
    EXPECT_EQ(run("attr_eval", {q, name("answer"), no_args()}), asc(gen(BT_INTEGER, 41))) << "inherited";
    /* Two changes within the same second: each run sees the newest text. */
    for (int n : {42, 43}) {
        // The text is replaced on PROJECT, not on p, so p has to notice a change made to an
        // attribute it inherits.
        Dval v = str(method(n).c_str());
        ASSERT_EQ(word("dflt_set", {CVID(PROJECT), name("answer"), v}), 1) << n;
        Dval at = gen(BT_TIME, 1000);
        // The function's parameter is declared as time and not as generic, so the generic mark is
        // taken off the cell.
        Dval_set_generic(&at, 0);
        // Puts the modify time back after the write, so the old time gives no hint of the change;
        // the runs must still return 42 and then 43.
        ASSERT_EQ(word("dflt_set_mod_time", {CVID(PROJECT), name("answer"), at}), 1);
        EXPECT_EQ(run("attr_eval", {p, name("answer"), no_args()}), asc(gen(BT_INTEGER, n)));
    }
    EXPECT_EQ(word("dflt_mod_time", {CVID(PROJECT), name("answer")}), 1000);
}

TEST_F(AmMethods, defaults_create_rename_and_delete)
{
    EXPECT_EQ(word("dflt_create", {p, name("fresh"), CVID(COUNT)}), 1);
    // Creation without a value leaves an attribute rooted in integer at 0.
    EXPECT_EQ(run("dflt_value", {p, name("fresh")}), asc(gen(BT_INTEGER, 0)));
    EXPECT_EQ(word("dflt_create_setval", {p, name("given"), CVID(AT_STRING), str("v")}), 1);
    EXPECT_EQ(word("dflt_rename", {p, name("given"), name("taken")}), 1);
    // The value "v" is read under the new name, so renaming carries the value along.
    EXPECT_EQ(run("attr_value", {p, name("taken")}), asc(str("v")));
    EXPECT_EQ(word("dflt_delete", {p, name("taken")}), 1);
    EXPECT_EQ(word("exists", {p, name("taken"), gen(BT_BOOLEAN, 1)}), 0);
    // A refused default still completes as a call; the refusal shows in the result 0 and in the
    // message.
    EXPECT_EQ(word("dflt_create", {p, name("fresh"), CVID(COUNT)}), 0) << "exists already";
    EXPECT_TRUE(has(messages(), AMA_MSG_EXISTS));
    EXPECT_EQ(word("dflt_create", {p, name("typeless"), CVID(0)}), 0) << "no type";
    EXPECT_TRUE(has(messages(), CVM_MSG_NO_ATTR_TYPE));
    Dval out;
    ASSERT_EQ(call("dflt_file", {p, name("fresh")}, &out), 1);
    EXPECT_EQ(text_of(out), "");
    ASSERT_EQ(call("sourcename", {p}, &out), 1);
    EXPECT_EQ(text_of(out), "");
}

/* The defaults called by plain DIzidu code make the public operation's checks; called
 * by a type method (here an attribute method run with attr_eval) they do not. */
TEST_F(AmMethods, defaults_outside_a_type_method_make_the_public_checks)
{
    CVID locked = make("locked", "project", PROJECT, std::to_string(EVAL_ONLY).c_str());
    char *snames[] = {(char *)"work", (char *)"evalonly", nullptr};
    int32_t svalues[] = {WORK, EVAL_ONLY, 0};
    char *none[] = {nullptr};
    int32_t zero[] = {0};
    // The table from SetUp does not list EVAL_ONLY, so a second one names it and keeps "work" for
    // p. There are no status moves, hence the empty lists and the count 0.
    ASSERT_EQ(Acs_init_access(snames, svalues, 2, none, zero, zero, 0), 1);
    // The attributes are planted before enforce() turns access control on and drops the
    // administrative privilege.
    attr(locked, "closed", AT_INTEGER, gen(BT_INTEGER, 1));
    attr_str(PROJECT, "writer", AT_METHOD, WRITER);
    attr(PROJECT, "inherited", AT_INTEGER, gen(BT_INTEGER, 1));
    enforce();

    // The rows on `locked` fail for lack of access. The others aim at CVs outside that status and
    // fail for what the attribute is: inherited without an own row, or built in.
    struct Case {
        const char *fn;
        std::vector<Arg> args;
        int msgno;
    } refused[] = {
        {"dflt_set", {locked, name("closed"), gen(BT_INTEGER, 9)}, ACS_MSG_NO_ACCESS},
        {"dflt_value", {locked, name("closed")}, ACS_MSG_NO_ACCESS},
        {"dflt_delete", {locked, name("closed")}, ACS_MSG_NO_ACCESS},
        {"dflt_rename", {locked, name("closed"), name("open")}, ACS_MSG_NO_ACCESS},
        {"dflt_create", {locked, name("more"), CVID(AT_INTEGER)}, ACS_MSG_NO_ACCESS},
        {"dflt_set", {p, name("inherited"), gen(BT_INTEGER, 9)}, AMA_MSG_NOT_CREATED},
        {"dflt_delete", {p, name("inherited")}, AMA_MSG_INHERITED},
        {"dflt_rename", {p, name("owner"), name("x")}, AMA_MSG_BUILTIN},
        {"dflt_set", {CVID(PROJECT), name("owner"), str("x")}, AMA_MSG_ROOT_BUILTIN},
    };
    for (const Case &c : refused) {
        Dval out;
        ASSERT_EQ(call(c.fn, c.args, &out), 1) << c.fn;
        // Taken right after the call, so that the messages belong to this row.
        std::vector<int> msgs = messages();
        // dflt_value reports a refusal as a generic void, the boolean functions as 0.
        EXPECT_TRUE(Dval_get_gnrcbt(&out) == BT_VOID || Dval_get_ival(&out) == 0) << c.fn;
        EXPECT_TRUE(has(msgs, c.msgno)) << c.fn << " " << (msgs.empty() ? 0 : msgs[0]);
    }
    relax();
    EXPECT_EQ(value(locked, "closed"), asc(gen(BT_INTEGER, 1))) << "nothing changed";
    // Read without inheritance, the attribute is still void on p: the refused write left no own
    // row behind.
    EXPECT_EQ(value(p, "inherited", 0), asc(gen(BT_VOID, 0)));
    enforce();

    /* The type method itself runs the default unchecked. */
    Dval args, out;
    // The single element is the receiver that writer takes as its parameter c; the zero ends the
    // list.
    int32_t target[] = {locked, 0};
    ASSERT_EQ(Dutl_array2dval(ctx, target, BT_CV, &args), 1);
    // "writer" is found on PROJECT by inheritance, and `locked` permits evaluation. It issues the
    // same instruction 82 that was refused above when dflt_set called it on this attribute.
    ASSERT_EQ(Ama_eval(locked, "writer", ctx, &args, &out), 1) << messages().size();
    EXPECT_EQ(Dval_get_ival(&out), 1);
    relax();
    // 7 is the constant in WRITER, replacing the 1 stored before enforce().
    EXPECT_EQ(value(locked, "closed"), asc(gen(BT_INTEGER, 7)));
}

} // namespace
