// Assembles small DIzidu modules, loads them into the fixture's object set and checks what comes
// back when C calls their functions. A call goes either through the fixture's run(), which builds
// an argument list for Interp_exec, or through Interp_execv and interp_call_by_name_local, which
// are given no object set and so depend on the one SetUp made the engine's own. Failures are
// judged by both the 0 answer and the message numbers on the error stack, which drain_messages()
// empties so that a later check starts from nothing.
#define QVD_SRC "tests/acc/interp_test"
/* Calling DIzidu from C: argument lists, Interp_exec with and without conversion,
 * Interp_execv's result hand-over, module initialisers and the link cache. */
#include <string.h>

#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "interp_fixture.h"

namespace {

using interp_test::InterpTest;

// The functions are kept trivial so that a result points at argument passing or hand-over, not at
// the computation. Despite its name, first_of returns the whole array, and many returns only its
// twelfth argument.
constexpr const char *LIB = R"(
.module lib
.data public label : string = "label"
.func public add(a : integer, b : integer) : integer
    push %a
    add %b
    fret stk
.end
.func public name() : string
    fret @label
.end
.func public echo(s : string) : string
    fret %s
.end
.func public nothing()
    fret
.end
.func public takes_generic(g : generic) : integer
    fret #1
.end
.func public first_of(a : array<integer>) : array<integer>
    fret %a
.end
.func public many(a : string, b : string, c : string, d : string, e : string, f : string, g : string, h : string, i : string, j : string, k : string, l : string) : string
    fret %l
.end
.func public half(f : float) : float
    push %f
    mul #0.5
    fret stk
.end
)";

// Both texts define the same module and function and differ only in the constant returned, so the
// result tells which library was run.
constexpr const char *VERSION_ONE = ".module swap\n.func public which() : integer\n    fret #1\n.end\n";
constexpr const char *VERSION_TWO = ".module swap\n.func public which() : integer\n    fret #2\n.end\n";

TEST_F(InterpTest, argument_list_refuses_a_21st_argument)
{
    ACCARGS *args = Interp_makeargs(ctx);
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(Mtx_parent(interp_argsmtxid(args)), ctx);
    // Fills the list exactly to its limit; the two adds after it must answer 0 whatever the
    // argument type and leave nargs unchanged.
    for (int i = 0; i < INTERP_MAXARGS; i++)
        ASSERT_EQ(Interp_intarg(args, i, BT_INTEGER), 1);
    EXPECT_EQ(Interp_intarg(args, 20, BT_INTEGER), 0);
    EXPECT_EQ(Interp_strarg(args, "x"), 0);
    EXPECT_EQ(args->nargs, INTERP_MAXARGS);
    EXPECT_EQ(Interp_freeargs(args), 1);
}

TEST_F(InterpTest, argument_builders_make_the_cells_c_hands_over)
{
    ACCARGS *args = Interp_makeargs(ctx);
    ASSERT_EQ(Interp_intarg(args, 7, BT_TIME), 1);
    ASSERT_EQ(Interp_genarg(args, 3, BT_INTEGER), 1);
    ASSERT_EQ(Interp_fltarg(args, 1.5), 1);
    ASSERT_EQ(Interp_strarg(args, "text"), 1);
    // The 0 ends the list and is not an element, hence the size of 2 checked below; a zero cannot
    // be passed as a value in this form.
    const int32_t ints[] = {4, 5, 0};
    ASSERT_EQ(Interp_intaryarg(args, ints, BT_INTEGER), 1);
    const Dval *a = args->args;
    EXPECT_EQ(Dval_get_basetype(&a[0]), BT_TIME);
    EXPECT_EQ(Dval_get_ival(&a[0]), 7);
    // A generic argument keeps two types: the cell's base type is BT_GENERIC, while the type of
    // the value inside is read with Dval_get_gnrcbt.
    EXPECT_EQ(Dval_get_basetype(&a[1]), BT_GENERIC);
    EXPECT_EQ(Dval_get_gnrcbt(&a[1]), BT_INTEGER);
    EXPECT_FLOAT_EQ(Dval_get_fval(&a[2]), 1.5f);
    EXPECT_STREQ(Dstr_dval2str(&a[3]), "text");
    // The string cell names the argument list's own context, not the caller's ctx.
    EXPECT_EQ(Dval_get_utlval(&a[3]), interp_argsmtxid(args));
    EXPECT_EQ(Dval_get_gnrcbt(&a[4]), BT_ARRAY);
    EXPECT_EQ(Dary_size(&a[4]), 2);

    /* Appending an array's elements: each as its own type, the array left as it was. */
    ACCARGS *spread = Interp_makeargs(ctx);
    Dval gen;
    const int32_t values[] = {10, 11, 0};
    const int32_t bts[] = {BT_INTEGER, BT_BOOLEAN, 0};
    ASSERT_EQ(Dary_intary2genary(ctx, values, bts, &gen), 1);
    // Remembered before the call, because the spread arguments must come out non-generic without
    // the source element's flag being altered.
    int element_generic = Dval_is_generic(Dary_index(&gen, 0, 0));
    ASSERT_EQ(Interp_arrayargs(spread, &gen), 1);
    ASSERT_EQ(spread->nargs, 2);
    EXPECT_FALSE(Dval_is_generic(&spread->args[0]));
    EXPECT_EQ(Dval_get_basetype(&spread->args[1]), BT_BOOLEAN);
    EXPECT_EQ(Dval_get_ival(&spread->args[1]), 11);
    EXPECT_EQ(Dval_is_generic(Dary_index(&gen, 0, 0)), element_generic);
    Interp_freeargs(spread);
    Interp_freeargs(args);
}

TEST_F(InterpTest, exec_counts_calls_and_reports_unknown_modules)
{
    load(LIB);
    int before = Interp_get_seq();
    Dval result;
    EXPECT_EQ(run("lib", "add", {2, 3}, &result), 1);
    EXPECT_EQ(Dval_get_ival(&result), 5);
    EXPECT_GT(Interp_get_seq(), before);
    EXPECT_EQ(run("nomodule", "f", {}, &result), 0);
    // Comparing the whole vector demands exactly one message, so an extra one fails the test too.
    EXPECT_EQ(drain_messages(), std::vector<int>{3001});
}

TEST_F(InterpTest, missing_initialiser_answers_1_and_leaves_the_result)
{
    load(LIB);
    Dval result;
    // 77 is a marker that must survive. Interp_exec is called directly because run() would first
    // overwrite the cell with BT_BAD.
    Dval_fill(&result, BT_INTEGER, DVF_INIT, MTXID_BAD, 77);
    EXPECT_EQ(Interp_exec(ctx, oset, OBJID_BAD, "lib", INIT_FUNC_NAME, nullptr, 0, &result), 1);
    EXPECT_EQ(Dval_get_basetype(&result), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(&result), 77);
    EXPECT_EQ(Interp_initmod(oset, Omgr_getobjid(oset, "lib"), "lib"), 1);
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(InterpTest, void_function_gives_the_plain_void_cell)
{
    load(LIB);
    Dval result;
    ASSERT_EQ(run("lib", "nothing", {}, &result), 1);
    EXPECT_EQ(Dval_get_gnrcbt(&result), BT_VOID);
    EXPECT_FALSE(Dval_is_generic(&result));
    EXPECT_TRUE(Dval_is_init(&result));
}

TEST_F(InterpTest, argument_count_is_checked_against_the_formals)
{
    load(LIB);
    struct {
        std::vector<int32_t> args;
        int ok;
        // 0 means that the error stack must stay empty. As add has two formals, one argument gives
        // 3002 and three give 3004.
        int msgno;
    } cases[] = {{{1, 2}, 1, 0}, {{1}, 0, 3002}, {{1, 2, 3}, 0, 3004}};
    for (const auto &c : cases) {
        Dval result;
        EXPECT_EQ(run("lib", "add", c.args, &result, 1), c.ok) << c.args.size();
        std::vector<int> msgs = drain_messages();
        if (c.msgno != 0)
            EXPECT_EQ(msgs, std::vector<int>{c.msgno}) << c.args.size();
        else
            EXPECT_TRUE(msgs.empty());
    }
}

TEST_F(InterpTest, unconvertible_argument_fails_with_3003_and_generic_formal_takes_anything)
{
    load(LIB);
    Dval result;
    /* An integer never becomes an array. */
    EXPECT_EQ(run("lib", "first_of", {1}, &result, 1), 0);
    EXPECT_EQ(drain_messages(), std::vector<int>{3003});
    // takes_generic returns a constant, so the 1 shows only that the call was accepted, not that
    // the 5 arrived.
    EXPECT_EQ(run("lib", "takes_generic", {5}, &result, 1), 1);
    EXPECT_EQ(Dval_get_ival(&result), 1);
}

TEST_F(InterpTest, conversion_turns_an_integer_into_a_string_formal)
{
    load(LIB);
    Dval result;
    ASSERT_EQ(run("lib", "echo", {42}, &result, 1), 1);
    EXPECT_STREQ(Dstr_dval2str(&result), "42");
    /* More conversions than there are temporary cells in one instruction. */
    ASSERT_EQ(run("lib", "many", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, &result, 1), 1);
    // The last formal is the one returned, so "12" shows that the twelfth conversion did not spoil
    // or lose its value.
    EXPECT_STREQ(Dstr_dval2str(&result), "12");
    /* Without conversion the integer arrives as it is. */
    ASSERT_EQ(run("lib", "echo", {42}, &result, 0), 1);
    // echo declares a string formal and result, yet the integer passes through both unchanged when
    // convert is 0.
    EXPECT_EQ(Dval_get_basetype(&result), BT_INTEGER);
}

TEST_F(InterpTest, execv_hands_results_to_c_in_the_callers_context)
{
    load(LIB);
    int32_t sum = 0;
    // The variable arguments are the result type and its address, the module and function, then
    // type and value pairs closed by BT_VOID. Without that end mark the callee could not tell
    // where the arguments stop.
    ASSERT_EQ(Interp_execv(ctx, BT_INTEGER, &sum, "lib", "add", BT_INTEGER, 40, BT_INTEGER, 2, BT_VOID), 1);
    EXPECT_EQ(sum, 42);

    char *text = nullptr;
    ASSERT_EQ(Interp_execv(ctx, BT_STRING, &text, "lib", "echo", BT_STRING, "copied", BT_VOID), 1);
    EXPECT_STREQ(text, "copied");
    EXPECT_EQ(Mtx_free(ctx, text), 1); /* the copy is a block of the caller's context */

    float half = 0;
    // C promotes a float in variable arguments to double, so the argument travels as a double
    // while the result is stored through a float pointer: 3.0 * 0.5 = 1.5.
    ASSERT_EQ(Interp_execv(ctx, BT_FLOAT, &half, "lib", "half", BT_FLOAT, 3.0, BT_VOID), 1);
    EXPECT_FLOAT_EQ(half, 1.5f);

    const int32_t ints[] = {7, 8, 9, 0};
    int32_t *back = nullptr;
    // BT_ARRAY is followed by the element type, both for the result and for the argument.
    ASSERT_EQ(Interp_execv(ctx, BT_ARRAY, BT_INTEGER, &back, "lib", "first_of", BT_ARRAY, BT_INTEGER, ints,
                           BT_VOID),
              1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back[0], 7);
    EXPECT_EQ(back[2], 9);

    Dval generic;
    Dval_fill(&generic, BT_INTEGER, DVF_INIT, MTXID_BAD, 3);
    int32_t one = 0;
    // A generic is passed as the address of a cell, which here has the plain type BT_INTEGER.
    ASSERT_EQ(Interp_execv(ctx, BT_INTEGER, &one, "lib", "takes_generic", BT_GENERIC, &generic, BT_VOID), 1);
    EXPECT_EQ(one, 1);
    // With BT_VOID as the result type no address follows; the module name comes next.
    ASSERT_EQ(Interp_execv(ctx, BT_VOID, "lib", "nothing", BT_VOID), 1);
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(InterpTest, execv_with_a_wrong_result_type_answers_0_silently)
{
    load(LIB);
    // A marker: name returns a string, so the refused hand-over must leave the -1 untouched.
    int32_t value = -1;
    EXPECT_EQ(Interp_execv(ctx, BT_INTEGER, &value, "lib", "name", BT_VOID), 0);
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(InterpTest, remlinks_makes_the_next_call_link_anew)
{
    // Both libraries are assembled first but only one is added, since they define the same module.
    // Their file names differ by the number of paths so far, so the second does not overwrite the
    // first.
    std::string one = assemble(VERSION_ONE);
    std::string two = assemble(VERSION_TWO);
    ASSERT_EQ(Omgr_addlib(oset, one.c_str()), 1);
    EXPECT_EQ(run_int("swap", "which"), 1);
    // Repeated so that the function is also called after its first linking, before the module is
    // exchanged.
    EXPECT_EQ(run_int("swap", "which"), 1);

    ASSERT_EQ(Omgr_remmod(oset, Omgr_getobjid(oset, "swap")), 1);
    ASSERT_EQ(Omgr_addlib(oset, two.c_str()), 1);
    // Comes after the exchange and before the next call, which must then find the new library and
    // answer 2.
    Interp_remlinks("swap");
    EXPECT_EQ(run_int("swap", "which"), 2);
}

TEST_F(InterpTest, local_call_by_name_answers_the_asc_text)
{
    load(LIB);
    Dval gen;
    const int32_t values[] = {20, 22, 0};
    const int32_t bts[] = {BT_INTEGER, BT_INTEGER, 0};
    ASSERT_EQ(Dary_intary2genary(ctx, values, bts, &gen), 1);
    Dval_set_generic(&gen, 1);
    // The array's elements become the arguments, 20 + 22 = 42, and the terminating 0 of values is
    // not among them.
    const char *answer = interp_call_by_name_local("lib", "add", &gen);
    ASSERT_NE(answer, nullptr);
    Dval expected;
    Dval_fill(&expected, BT_INTEGER, DVF_INIT, MTXID_BAD, 42);
    // The expected text is made from a cell holding 42, so the test does not depend on how the ASC
    // form is spelled.
    Dstr *text = Dutl_dval2asc(ctx, nullptr, &expected);
    EXPECT_STREQ(answer, Dstr_getstr(text));
}

} // namespace
