// Runs small assembled functions through the interpreter and checks the value or the error each
// one leaves. The builders str, num, truth and fails make Case records; run_cases joins them into
// one module, calls each function by name and lets the kind choose the check. Tests that need a
// generic result, special arguments or installed hooks use load_cases and call directly. Loading
// must come before calling, and the error stack is drained after a call so that its messages are
// not counted for the next case. The byte counters and the trace log are globals that hooks write
// to, and those hooks are taken out again after the run.
#define QVD_SRC "tests/acc/exec_methods_test"
/*
 * exec_methods_test.cpp - the method table and the string, binary, array, table and
 * composite instructions, run as assembled DIzidu programs through Interp_exec.
 *
 * Each table of cases becomes one module: a function per case, written in assembly,
 * called with the case's arguments; the result is compared by its kind, and a failing
 * case by the message number it leaves on the error stack.
 */
#include <gtest/gtest.h>

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc/exec_methods.h"
#include "interp_fixture.h"

namespace {

using interp_test::InterpTest;
using Arg = std::variant<int32_t, std::string>;

// The kind has to agree with the result type the function declares: INT with "integer", BOOL with
// "boolean", STR with "string". FAIL goes with any type.
enum Kind { STR, INT, BOOL, FAIL };

// The char pointers are kept as they are, not copied, so text built at run time must outlive the
// run_cases call that uses it.
struct Case {
    const char *name;   /* the function's name */
    const char *params; /* its formals, "s : string, a : integer" */
    const char *result; /* its result type */
    const char *body;   /* locals and instructions */
    std::vector<Arg> args;
    Kind kind;
    std::string text; /* STR */
    int32_t value;    /* INT, BOOL; FAIL: the message number expected (0: any) */
};

/* Data every module of cases may use. */
constexpr const char *DATA = ".data public comma : string = \",\"\n"
                             ".data public bar : string = \"|\"\n"
                             ".data public ka : string = \"ka\"\n"
                             ".data public kb : string = \"kb\"\n"
                             ".data public kc : string = \"kc\"\n"
                             ".data public c : {integer, string} = {5, \"m\"}\n";

// Functions are found by name in module "t", which load_cases builds, so a test loads its cases
// once and may then call any of them as often as it likes.
class MethodTest : public InterpTest {
  protected:
    // A case named f with formals "s : string" and result "integer" becomes ".func public f(s :
    // string) : integer", its body and ".end". The newline before ".end" is added here, so bodies
    // end without one. Only the name, formals, result and body are read; the other fields matter
    // to run_cases alone.
    void load_cases(const std::vector<Case> &cases)
    {
        std::string text = std::string(".module t\n") + DATA;
        for (const Case &c : cases)
            text += std::string(".func public ") + c.name + "(" + c.params + ") : " + c.result + "\n" + c.body +
                    "\n.end\n";
        load(text);
    }
    // Arguments are handed over in the order of the formals, an int32_t as BT_INTEGER and a string
    // as C text, which ends at its first null byte. Returns what Interp_exec returns, 1 for
    // success, and leaves messages on the error stack for the caller to drain.
    int call(const char *fn, const std::vector<Arg> &args, Dval *result)
    {
        ACCARGS *a = Interp_makeargs(ctx);
        for (const Arg &arg : args) {
            if (std::holds_alternative<int32_t>(arg))
                Interp_intarg(a, std::get<int32_t>(arg), BT_INTEGER);
            else
                Interp_strarg(a, std::get<std::string>(arg).c_str());
        }
        // A call that fails may store no result; BT_BAD lets the caller tell that from a real
        // value.
        Dval_fill(result, BT_BAD, 0, MTXID_BAD, 0);
        /* No instruction is running here: the temporary cells are all free. */
        Dval_tmpclear();
        int ok = Interp_exec(ctx, oset, OBJID_BAD, "t", fn, a, 0, result);
        // Freed whether the call succeeded or not, since a failed one returns by the same path.
        Interp_freeargs(a);
        return ok;
    }
    // A FAIL case that goes wrong is noted and the loop goes on, but a case that should succeed
    // and does not leaves the function through ASSERT, so the cases after it go unchecked.
    void run_cases(const std::vector<Case> &cases)
    {
        load_cases(cases);
        for (const Case &c : cases) {
            Dval r;
            int ok = call(c.name, c.args, &r);
            // Drained after successful calls too: a message left behind would count towards the
            // next FAIL case.
            std::vector<int> msgs = drain_messages();
            if (c.kind == FAIL) {
                EXPECT_EQ(ok, 0) << c.name;
                if (c.value != 0) {
                    // At least one, not exactly one, because a failing call can leave other
                    // messages around the expected one.
                    EXPECT_GE(count_of(msgs, c.value), 1) << c.name;
                }
                continue;
            }
            ASSERT_EQ(ok, 1) << c.name << " first message " << (msgs.empty() ? 0 : msgs.back());
            switch (c.kind) {
            case STR:
                // The type is asserted before the value is read, because taking a string out of a
                // cell that holds a number would use the number as a pointer.
                ASSERT_EQ(Dval_get_basetype(&r), BT_STRING) << c.name;
                EXPECT_STREQ(Dstr_dval2str(&r), c.text.c_str()) << c.name;
                break;
            case INT:
                ASSERT_EQ(Dval_get_basetype(&r), BT_INTEGER) << c.name;
                EXPECT_EQ(Dval_get_ival(&r), c.value) << c.name;
                break;
            case BOOL:
                ASSERT_EQ(Dval_get_basetype(&r), BT_BOOLEAN) << c.name;
                EXPECT_EQ(Dval_get_ival(&r), c.value) << c.name;
                break;
            default: break;
            }
        }
    }
    /* The string result of one call that must succeed. */
    std::string text_of(const char *fn, const std::vector<Arg> &args = {})
    {
        Dval r;
        EXPECT_EQ(call(fn, args, &r), 1) << fn;
        drain_messages();
        // After a failed call the cell still has the BT_BAD that call put there, so the
        // placeholder text is returned instead of following a pointer that was never set.
        return Dval_get_basetype(&r) == BT_STRING ? Dstr_dval2str(&r) : "<not a string>";
    }
};

// Only the pointers to name, params and body are stored; the arguments and the expected text are
// moved into the case.
Case str(const char *name, const char *params, const char *body, std::vector<Arg> args, std::string text)
{
    return {name, params, "string", body, std::move(args), STR, std::move(text), 0};
}
Case num(const char *name, const char *params, const char *body, std::vector<Arg> args, int32_t v)
{
    return {name, params, "integer", body, std::move(args), INT, "", v};
}
// The expected value is held as 1 or 0 because run_cases reads a boolean through Dval_get_ival.
Case truth(const char *name, const char *params, const char *body, std::vector<Arg> args, bool v)
{
    return {name, params, "boolean", body, std::move(args), BOOL, "", v ? 1 : 0};
}
// The only builder that takes a result type, since a failure says nothing about what the function
// would have returned. A msgno of 0 accepts whatever message comes.
Case fails(const char *name, const char *params, const char *result, const char *body, std::vector<Arg> args,
           int msgno)
{
    return {name, params, result, body, std::move(args), FAIL, "", msgno};
}

/* ---- the method table --------------------------------------------------------------- */

TEST(MethodTable, has_271_rows_an_end_row_and_no_repeated_receiver_number_instruction)
{
    // The opcode is part of the key: the same receiver and number may appear again under another
    // instruction, but not twice under one.
    std::set<std::tuple<int, int, int>> seen;
    int rows = 0, modifying = 0;
    // The walk stops at the row without a name, so that row is not counted and has index 271, the
    // number of rows before it.
    for (const BltinMethod *m = bltin_methods; m->name != nullptr; ++m, ++rows) {
        EXPECT_TRUE(seen.insert({m->receiver, m->number, m->opcode}).second) << m->name;
        // The field is summed, so the total is a number of rows only while it holds 0 or 1.
        modifying += m->modifies;
    }
    EXPECT_EQ(rows, 271);
    EXPECT_EQ(bltin_methods[271].name, nullptr);
    EXPECT_EQ(modifying, 34);
}

TEST(MethodTable, names_methods_for_traces_by_receiver_and_number)
{
    struct Row {
        int receiver, number;
        const char *type, *name;
        int32_t nparams;
    } rows[] = {
        {BT_ARRAY, 13, "array", "push", 1},      {BT_ARRAY, 148, "array", "concatenate", 1},
        {BT_TABLE, 6, "table", "index", 1},      {BT_TABLE, 147, "table", "set_size", 1},
        {BT_CV, 155, "compver", "copy_parts", 3}, {BT_CV, 65, "compver", "derive", 7},
        {BT_BSITE, 134, "bindsite", "previous", 0}, {BT_BSITE, 51, "bindsite", "create", 5},
    };
    for (const Row &r : rows) {
        const char *type = nullptr, *name = nullptr;
        // Starting at -1 shows that the count was really written, also for a method with 0
        // parameters such as "previous".
        int32_t n = -1;
        ASSERT_EQ(exec_get_method_name(r.receiver, r.number, &type, &name, &n), 1) << r.name;
        EXPECT_STREQ(type, r.type);
        EXPECT_STREQ(name, r.name);
        EXPECT_EQ(n, r.nparams) << r.name;
    }
    // A lookup that finds nothing returns 0 and leaves its output alone, so type is still null
    // after both calls. Null may be passed for the name and the count when they are not wanted.
    const char *type = nullptr;
    EXPECT_EQ(exec_get_method_name(BT_STRING, 0, &type, nullptr, nullptr), 0); /* no trace name */
    EXPECT_EQ(exec_get_method_name(BT_TABLE, 146, &type, nullptr, nullptr), 0); /* not a row */
    EXPECT_EQ(type, nullptr);
}

TEST(MethodTable, accepts_trace_specifications_of_a_trace_type_and_one_of_its_methods)
{
    // Both halves must be there and belong together. "array:chop" is refused because arrays have
    // no such method, and "string:length" because strings have no trace name, although the method
    // itself exists.
    struct {
        const char *names;
        int ok;
    } cases[] = {{"array:push", 1},    {"table:set_default", 1}, {"compver:attr_value", 1},
                 {"bindsite:rebind", 1}, {"array:chop", 0},        {"string:length", 0},
                 {"array", 0},           {"array:", 0},            {":push", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(exec_have_trace_type_method(c.names), c.ok) << c.names;
}

/* ---- strings -------------------------------------------------------------------------- */

TEST_F(MethodTest, concatenation_and_matching)
{
    // The top of the stack is the left side and the operand the right, so "ab" with "cd" gives
    // "abcd"; the :1 form swaps them and gives "cdab". With stk as the operand, the top cell is
    // taken off and joined to the one below it. For match, the top is the subject and the operand
    // the pattern; a pattern that does not compile gives false rather than a failed call.
    const char *SS = "a : string, b : string";
    run_cases({
        str("cat", SS, " push %a\n concat %b\n fret stk", {"ab", "cd"}, "abcd"),
        str("cat_swap", SS, " push %a\n concat:1 %b\n fret stk", {"ab", "cd"}, "cdab"),
        str("cat_empty", SS, " push %a\n concat %b\n fret stk", {"", "cd"}, "cd"),
        str("cat_stack", SS, " push %a\n push %b\n concat stk\n fret stk", {"x", "y"}, "xy"),
        /* the top is the last formal itself: its cell takes the result */
        str("cat_onto_a_formal", SS, " concat %a\n fret stk", {"x", "y"}, "yx"),
        /* a pushed copy grows in place: the variables it came from stay */
        str("cat_stack_keeps_both_variables", SS,
            " push %a\n push %b\n concat stk\n pop\n push %a\n concat %b\n fret stk", {"ab", "cd"}, "abcd"),
        str("cat_chain", SS, " push %a\n push %b\n concat stk\n push %a\n concat stk\n fret stk", {"ab", "cd"},
            "abcdab"),
        str("cat_itself", SS, " push %a\n push %a\n concat stk\n fret stk", {"ab", ""}, "abab"),
        str("cat_stack_empty_right", SS, " push %a\n push %b\n concat stk\n fret stk", {"ab", ""}, "ab"),
        str("cat_stack_swap", SS, " push %a\n push %b\n concat:1 stk\n fret stk", {"ab", "cd"}, "cdab"),
        /* a reference on the top: the result replaces it, the variable stays */
        str("cat_stack_onto_a_reference", SS, " ipush %a\n push %b\n concat stk\n concat %a\n fret stk",
            {"ab", "cd"}, "abcdab"),
        str("cat_long", SS, " push %a\n push %b\n concat stk\n push %b\n concat stk\n fret stk",
            {std::string(5000, 'x'), std::string(3000, 'y')}, std::string(5000, 'x') + std::string(6000, 'y')),
        truth("match_end", SS, " push %a\n match %b\n fret stk", {"notes.txt", "\\.txt$"}, true),
        truth("match_no", SS, " push %a\n match %b\n fret stk", {"notes.doc", "\\.txt$"}, false),
        truth("match_swap", SS, " push %b\n match:1 %a\n fret stk", {"notes.txt", "\\.txt$"}, true),
        truth("match_bad_pattern", SS, " push %a\n match %b\n fret stk", {"notes.txt", "a\\("}, false),
    });
}

// Arguments are pushed in order and the operand names the receiver. Positions count from 0: in
// "abcabc" the text "bc" is found at 1 from the left and at 4 from the right, and a missing text
// gives -1. chop changes the variable and pushes a copy of the result, so its cases show both,
// "notes|notes". The p form changes the variable but pushes nothing, so the 7 pushed earlier is on
// top again. An uninitialised argument and an uninitialised receiver both fail with 4300.
TEST_F(MethodTest, string_methods)
{
    const char *S = "s : string";
    const char *SA = "s : string, a : string";
    const char *SI = "s : string, a : integer";
    const char *SII = "s : string, a : integer, b : integer";
    // Split gives an array, which is stored in a local and joined with commas, so that the
    // comparison can be made on one string: "a:b:c" becomes "a,b,c".
    run_cases({
        num("length", S, " string:0 %s\n fret stk", {"hello"}, 5),
        str("substr", SII, " push %a\n push %b\n string:1 %s\n fret stk", {"hello", 1, 3}, "ell"),
        str("rest", SI, " push %a\n string:3 %s\n fret stk", {"hello", 3}, "lo"),
        num("index", SA, " push %a\n string:6 %s\n fret stk", {"abcabc", "bc"}, 1),
        num("rindex", SA, " push %a\n string:7 %s\n fret stk", {"abcabc", "bc"}, 4),
        num("index_none", SA, " push %a\n string:6 %s\n fret stk", {"abc", "x"}, -1),
        num("index_reference_argument", SA, " ipush %a\n string:6 %s\n fret stk", {"abcabc", "ca"}, 2),
        num("substr_reference_receiver", SI, " ipush %s\n push %a\n string:0 stk(1)\n fret stk", {"hello", 0}, 5),
        num("regindex", SA, " push %a\n string:8 %s\n fret stk", {"a1b22", "[0-9]"}, 1),
        num("rregindex", SA, " push %a\n string:9 %s\n fret stk", {"a1b22", "[0-9]"}, 4),
        /* the pushed copy, then the variable itself */
        str("chop", SA, " push %a\n string:4 %s\n concat @bar\n concat %s\n fret stk", {"notes.txt", ".txt"},
            "notes|notes"),
        str("chop_no_suffix", SA, " push %a\n string:4 %s\n concat @bar\n concat %s\n fret stk",
            {"notes.txt", ".doc"}, "notes.txt|notes.txt"),
        num("pchop_pushes_nothing", SA, " push #7\n push %a\n pstring:4 %s\n fret stk", {"notes.txt", ".txt"}, 7),
        str("pchop_changes_variable", SA, " push %a\n pstring:4 %s\n push %s\n fret stk", {"notes.txt", ".txt"},
            "notes"),
        str("split", SA,
            ".local arr : array<string>\n push %a\n string:11 %s\n passign %arr\n push @comma\n array:12 %arr\n"
            " fret stk",
            {"a:b:c", ":"}, "a,b,c"),
        str("base_type", S, " generic %s\n fret stk", {"x"}, "string"),
        num("getCharCount", S, " string:201 %s\n fret stk", {"hello"}, 5),
        num("lengthInACP", S, " string:202 %s\n fret stk", {"hello"}, 5),
        str("substr_in_chars", SII, " push %a\n push %b\n string:203 %s\n fret stk", {"hello", 1, 3}, "ell"),
        fails("uninitialised_argument", S, "integer", ".local u : string\n ipush %u\n string:6 %s\n fret stk", {"x"},
              4300),
        fails("uninitialised_receiver", S, "integer", ".local u : string\n push %s\n string:6 %u\n fret stk", {"x"},
              4300),
    });
}

TEST_F(MethodTest, substitution_extraction_and_parsing)
{
    const char *R = "s : string, p : string, r : string, all : integer";
    const char *E = "s : string, p : string, cut : integer";
    // Returns two values around a bar: the copy the replacement pushed, then the variable itself.
    // "a-b-c" with all at 0 gives "a+b-c|a+b-c", so the variable was changed as well.
    const char *REPL = " push %p\n push %r\n push %all\n string:5 %s\n concat @bar\n concat %s\n fret stk";
    // Same layout, but here the two halves differ: with cut at 1 the matched "key=" is pushed and
    // also removed from the variable, giving "key=|value". With 0 the variable keeps its text.
    const char *EXTR = " push %p\n push %cut\n string:10 %s\n concat @bar\n concat %s\n fret stk";
    // The formal called cut has another meaning for string:2. With 0 the array holds the groups of
    // the first match, "k1,v1"; with 1 it holds every match, so "a1b22c333" gives "1,22,333".
    const char *PARSE = ".local arr : array<string>\n push %p\n push %cut\n string:2 %s\n passign %arr\n push @comma\n"
                        " array:12 %arr\n fret stk";
    // In the independent-copy case the pushed "a+b.x" must survive the chop that then shortens the
    // variable to "a+b". The twice case takes @kc from "kc" to "ka" to "kb": the second
    // replacement finds "ka" only if the first was written back to the module data. In the last
    // case \2 gives "v1", and \U puts the following \1 in capitals, "K1".
    run_cases({
        str("replace_first", R, REPL, {"a-b-c", "-", "+", 0}, "a+b-c|a+b-c"),
        str("replace_all", R, REPL, {"a-b-c", "-", "+", 1}, "a+b+c|a+b+c"),
        str("replace_none", R, REPL, {"abc", "x", "+", 1}, "abc|abc"),
        /* the pushed copy is the receiver's value at the time, not the variable */
        str("replace_copy_is_independent", "s : string, p : string, r : string, all : integer, suf : string",
            " push %p\n push %r\n push %all\n string:5 %s\n push %suf\n pstring:4 %s\n concat @bar\n concat %s\n"
            " fret stk",
            {"a-b.x", "-", "+", 0, ".x"}, "a+b.x|a+b"),
        str("replace_module_data", "", " push @ka\n push @kb\n push #0\n pstring:5 @kc\n push @kc\n fret stk", {},
            "kc"),
        str("replace_module_data_twice", "",
            " push @kc\n push @ka\n push #0\n pstring:5 @kc\n push @ka\n push @kb\n push #0\n pstring:5 @kc\n"
            " push @kc\n fret stk",
            {}, "kb"),
        str("extract_keeps", E, EXTR, {"key=value", "[a-z]*=", 0}, "key=|key=value"),
        str("extract_cuts", E, EXTR, {"key=value", "[a-z]*=", 1}, "key=|value"),
        str("parse_groups", E, PARSE, {"k1=v1;k2=v2", "([a-z0-9]+)=([a-z0-9]+)", 0}, "k1,v1"),
        str("parse_all", E, PARSE, {"a1b22c333", "[0-9]+", 1}, "1,22,333"),
        str("replace_with_group_escapes", R, REPL, {"k1=v1", "([a-z0-9]+)=([a-z0-9]+)", "\\2=\\U\\1", 0},
            "v1=K1|v1=K1"),
    });
}

TEST_F(MethodTest, to_dizidu_gives_the_generic_value_the_asc_text_denotes)
{
    // These cases go only to load_cases, so their kind, text and value are not read.
    load_cases({{"todiz", "s : string", "generic", " string:34 %s\n fret stk", {}, STR, "", 0},
                {"toasc", "n : integer", "string", " 2asc %n\n fret stk", {}, STR, "", 0}});
    std::string asc = text_of("toasc", {5});
    Dval five;
    Dval_fill(&five, BT_INTEGER, DVF_INIT, MTXID_BAD, 5);
    // The expected text is made by the library from the same value, so the test does not fix how
    // the text looks.
    Dstr *want = Dutl_dval2asc(ctx, nullptr, &five);
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(asc, Dstr_getstr(want));
    Dval r;
    ASSERT_EQ(call("todiz", {asc}, &r), 1);
    // The cell must carry the generic bit and the held type together: BT_INTEGER is read through
    // Dval_get_gnrcbt, because the base type of a generic cell is BT_GENERIC.
    EXPECT_TRUE(Dval_is_generic(&r));
    EXPECT_EQ(Dval_get_gnrcbt(&r), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(&r), 5);
}

TEST_F(MethodTest, base_type_of_a_generic_names_the_type_it_holds)
{
    load_cases({{"bt", "g : generic", "string", " generic %g\n fret stk", {}, STR, "", 0}});
    // The argument list is built by hand, as call can pass only integers and strings.
    ACCARGS *a = Interp_makeargs(ctx);
    Dval g;
    Dval_fill(&g, BT_STRING, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(&g, Dstr_create(ctx, "held", 0));
    // The bit is set after the fill, which would drop it for a concrete type such as BT_STRING.
    Dval_set_generic(&g, 1);
    ASSERT_EQ(Interp_dvalarg(a, &g), 1);
    Dval r;
    ASSERT_EQ(Interp_exec(ctx, oset, OBJID_BAD, "t", "bt", a, 0, &r), 1);
    Interp_freeargs(a);
    EXPECT_STREQ(Dstr_dval2str(&r), "string");
}

TEST_F(MethodTest, a_loop_of_concatenations_builds_the_whole_string)
{
    // The test stands at the end of the loop: the counter is raised, compared with n, and the jump
    // taken while it is less. So 2000 gives 2000 passes of two characters, 4000 in all, and the
    // body would run once even for n = 0.
    load_cases({{"build", "n : integer", "integer",
                 ".local s : string = \"\"\n.local i : integer = 0\nagain:\n push %s\n concat @ka\n passign %s\n"
                 " pinc:1 %i\n push %i\n less %n\n jump:1 again\n string:0 %s\n fret stk",
                 {}, INT, "", 0}});
    Dval r;
    ASSERT_EQ(call("build", {2000}, &r), 1);
    EXPECT_EQ(Dval_get_ival(&r), 4000);
}

/* Live bytes under the memory contexts, and their peak. */
size_t live_bytes = 0, peak_bytes = 0;
// A negative delta turns into a very large size_t, and the unsigned addition wraps to the right
// lower number: 100 plus the cast of -40 is 60.
void note_bytes(ptrdiff_t delta)
{
    live_bytes += static_cast<size_t>(delta);
    peak_bytes = std::max(peak_bytes, live_bytes);
}
// Counts the usable size of the block rather than n, because count_release can ask for that same
// figure again and no sizes need to be kept.
void *count_alloc(size_t n)
{
    void *p = malloc(n);
    if (p != nullptr)
        note_bytes(static_cast<ptrdiff_t>(malloc_usable_size(p)));
    return p;
}
// The old size has to be read before realloc, after which b may no longer be valid. If realloc
// fails, the old block is still there and the count rightly stays as it was.
void *count_resize(void *b, size_t n)
{
    size_t old = b != nullptr ? malloc_usable_size(b) : 0;
    void *p = realloc(b, n);
    if (p != nullptr)
        note_bytes(static_cast<ptrdiff_t>(malloc_usable_size(p)) - static_cast<ptrdiff_t>(old));
    return p;
}
// The size must be taken before the free, while the block still exists.
void count_release(void *b)
{
    if (b != nullptr)
        note_bytes(-static_cast<ptrdiff_t>(malloc_usable_size(b)));
    free(b);
}

TEST_F(MethodTest, building_a_string_in_a_loop_keeps_no_dead_copies)
{
    load_cases({{"build", "n : integer", "integer",
                 ".local s : string = \"\"\n.local i : integer = 0\nagain:\n push %s\n concat @ka\n passign %s\n"
                 " pinc:1 %i\n push %i\n less %n\n jump:1 again\n string:0 %s\n fret stk",
                 {}, INT, "", 0}});
    MtxSysAlloc counting{count_alloc, count_resize, count_release};
    // Put in after load_cases, so the memory used to assemble and load the module is not counted.
    Mtx_set_sysalloc(&counting);
    live_bytes = peak_bytes = 0;
    Dval r;
    int ok = call("build", {3000}, &r);
    size_t peak = peak_bytes;
    // Taken out before the first assertion: ASSERT_EQ returns at once on failure and would leave
    // the counting functions in place for the tests that follow.
    Mtx_set_sysalloc(nullptr);
    ASSERT_EQ(ok, 1);
    // The string grows by 2 in each of 3000 passes. Lengths of 2, 4 and so on up to 6000 add up to
    // about 9 MB, and two strings per pass make the 18 MB mentioned below.
    EXPECT_EQ(Dval_get_ival(&r), 6000);
    /* Every pass copies the string and makes a longer one: kept, the dead ones would
     * come to some 18 MB; only the live few may stay. */
    EXPECT_LT(peak, 512u * 1024u);
}

/* ---- binaries ------------------------------------------------------------------------- */

TEST_F(MethodTest, binary_methods_hex_and_slices)
{
    const char *S = "s : string";
    const char *SL = "s : string, a : integer, n : integer";
    // Hex text is turned into a binary, sliced and turned back. Offsets count bytes, not digits:
    // "0011223344" has five, so a start of 3 with -1, meaning up to the end, gives "3344". A start
    // of 5, just past the last byte, gives an empty result, while a negative start is an error.
    const char *SLICE = ".local b : binary\n string:160 %s\n passign %b\n push %a\n push %n\n binary:161 %b\n"
                        " binary:159 stk\n fret stk";
    const char *XY = "x : string, y : string";
    // Hex comes back in capitals whatever the case of the input. In the last case the 1 is pushed
    // so that pop has a cell to remove, as the p form leaves none; the result is then read from
    // the variable.
    run_cases({
        str("hex_round_trip", S, " string:160 %s\n binary:159 stk\n fret stk", {"00ab7F"}, "00AB7F"),
        num("binary_length", S, " string:160 %s\n binary:0 stk\n fret stk", {"00ab7F"}, 3),
        str("slice_middle", SL, SLICE, {"0011223344", 1, 2}, "1122"),
        str("slice_rest", SL, SLICE, {"0011223344", 3, -1}, "3344"),
        str("slice_past_end", SL, SLICE, {"0011223344", 5, -1}, ""),
        fails("slice_negative_start", SL, "string", SLICE, {"0011223344", -1, 2}, EXEC_MSG_BADINST),
        str("concatenate_pushes_a_copy", XY,
            ".local b : binary\n string:160 %x\n passign %b\n string:160 %y\n binary:148 %b\n binary:159 stk\n"
            " fret stk",
            {"0102", "03"}, "010203"),
        str("pconcatenate_changes_the_variable", XY,
            ".local b : binary\n string:160 %x\n passign %b\n push #1\n string:160 %y\n pbinary:148 %b\n pop\n"
            " binary:159 %b\n fret stk",
            {"0102", "03"}, "010203"),
    });
}

/* ---- arrays --------------------------------------------------------------------------- */

constexpr const char *A = ".local a : array<string>\n.local n : array<string>\n";
// k must be a string literal, since the pieces are joined by the compiler. The p form leaves no
// index on the stack, so several of these can stand in a row before any other instruction.
#define PUSH_A(k) " push @" k "\n parray:13 %a\n"
// Ends the function with fret, so it must come last in a body. It returns the whole array as text,
// which shows order and content in one comparison.
#define JOIN_A " push @comma\n array:12 %a\n fret stk"

// The plain form pushes the answer of a method and the p form only has the effect, so many methods
// appear in both. insert takes the index first and the value second. Deleting index 1 from ka, kb,
// kc pushes kb and leaves "ka,kc". An uninitialised array has size 0 and maximum index -1, but
// popping from it fails with 4300. concatenate is the exception: even its plain form pushes
// nothing, so the 9 stays on top.
TEST_F(MethodTest, array_growth_removal_sort_and_join)
{
    struct Row {
        const char *name;
        std::string body;
        Kind kind;
        std::string text;
        int32_t value;
    } rows[] = {
        {"push_on_empty_answers_0", " push @ka\n array:13 %a\n fret stk", INT, "", 0},
        {"second_push_answers_1", PUSH_A("ka") " push @kb\n array:13 %a\n fret stk", INT, "", 1},
        {"push_and_join", PUSH_A("ka") PUSH_A("kb") JOIN_A, STR, "ka,kb", 0},
        {"insert_at_0_answers_0", PUSH_A("ka") " push #0\n push @kb\n array:18 %a\n fret stk", INT, "", 0},
        {"insert_at_0_moves_up", PUSH_A("ka") " push #0\n push @kb\n parray:18 %a\n" JOIN_A, STR, "kb,ka", 0},
        {"unshift_is_insert_at_0", PUSH_A("ka") " push @kb\n parray:21 %a\n" JOIN_A, STR, "kb,ka", 0},
        {"pop_pushes_the_last", PUSH_A("ka") PUSH_A("kb") " array:14 %a\n fret stk", STR, "kb", 0},
        {"ppop_removes_it", PUSH_A("ka") PUSH_A("kb") " parray:14 %a\n" JOIN_A, STR, "ka", 0},
        {"shift_pushes_the_first", PUSH_A("ka") PUSH_A("kb") " array:20 %a\n fret stk", STR, "ka", 0},
        {"delete_pushes_the_element", PUSH_A("ka") PUSH_A("kb") PUSH_A("kc") " push #1\n array:19 %a\n fret stk", STR,
         "kb", 0},
        {"delete_closes_the_gap", PUSH_A("ka") PUSH_A("kb") PUSH_A("kc") " push #1\n parray:19 %a\n" JOIN_A, STR,
         "ka,kc", 0},
        {"min_is_0", PUSH_A("ka") " array:16 %a\n fret stk", INT, "", 0},
        {"max_of_empty_is_minus_1", " array:17 %a\n fret stk", INT, "", -1},
        {"max_is_size_less_1", PUSH_A("ka") PUSH_A("kb") " array:17 %a\n fret stk", INT, "", 1},
        {"size_of_uninitialised_is_0", " array:15 %a\n fret stk", INT, "", 0},
        {"clear_empties", PUSH_A("ka") PUSH_A("kb") " parray:22 %a\n array:15 %a\n fret stk", INT, "", 0},
        {"sort", PUSH_A("kc") PUSH_A("ka") PUSH_A("kb") " parray:23 %a\n" JOIN_A, STR, "ka,kb,kc", 0},
        {"concatenate_appends", PUSH_A("ka") " push @kb\n parray:13 %n\n push @kc\n parray:13 %n\n ipush %n\n"
                                " array:148 %a\n" JOIN_A,
         STR, "ka,kb,kc", 0},
        {"concatenate_pushes_nothing", " push #9\n push @kb\n parray:13 %n\n ipush %n\n array:148 %a\n fret stk", INT,
         "", 9},
        {"pop_of_uninitialised", " array:14 %a\n fret stk", FAIL, "", 4300},
        {"join_uninitialised_separator", ".local u : string\n" PUSH_A("ka") " ipush %u\n array:12 %a\n fret stk",
         FAIL, "", 4300},
        {"delete_out_of_range", PUSH_A("ka") " push #3\n array:19 %a\n fret stk", FAIL, "", 4402},
    };
    std::vector<std::string> bodies;
    // All bodies are built before any c_str() is taken. A growing vector moves its strings, and a
    // short one keeps its text inside the object, so pointers taken during this loop could go
    // stale.
    for (const Row &r : rows)
        bodies.push_back(std::string(A) + r.body);
    std::vector<Case> cases;
    // Everything but STR is declared integer, FAIL rows included; those stop before fret, so the
    // declared type does not come into play.
    for (size_t i = 0; i < bodies.size(); ++i)
        cases.push_back({rows[i].name, "", rows[i].kind == STR ? "string" : "integer", bodies[i].c_str(), {},
                         rows[i].kind, rows[i].text, rows[i].value});
    run_cases(cases);
}

/* ---- tables --------------------------------------------------------------------------- */

#define TI(v, k) " push #" #v "\n push @" k "\n passign %t+inx\n"

// TI pushes the value, then the key, then stores through %t+inx, so TI(1, "ka") puts 1 under "ka".
// Keys and values come out in the order they were added, "kb,ka", not sorted. With a limit of 2,
// adding a third key drops the first: the size stays 2 and "ka" is gone. A default of -1 is what a
// missing key reads as, and setting it on an uninitialised table makes that table usable with size
// 0.
TEST_F(MethodTest, table_lookups_defaults_size_limits_keys_and_values)
{
    // Three locals serve all rows: t for most of them, s where the values must be strings to be
    // joined, and k to receive the keys or values as an array.
    const char *T = ".local t : table<string, integer>\n.local s : table<string, string>\n"
                    ".local k : array<string>\n";
    struct Row {
        const char *name;
        std::string body;
        Kind kind;
        std::string text;
        int32_t value;
        // The result type is given per row, as the rows return integers, strings and booleans and
        // the failing ones cannot be told apart by kind.
        const char *rt;
    } rows[] = {
        {"lookup", TI(1, "ka") TI(2, "kb") " push @kb\n push %t+inx\n fret stk", INT, "", 2, "integer"},
        {"default_for_missing_key", TI(1, "ka") " push #-1\n ptable:27 %t\n push @kc\n push %t+inx\n fret stk", INT, "",
         -1, "integer"},
        {"set_default_on_uninitialised", " push #-1\n ptable:27 %t\n table:30 %t\n fret stk", INT, "", 0, "integer"},
        {"exists", TI(1, "ka") " push @ka\n table:25 %t\n fret stk", BOOL, "", 1, "boolean"},
        {"exists_not", TI(1, "ka") " push @kb\n table:25 %t\n fret stk", BOOL, "", 0, "boolean"},
        {"size", TI(1, "ka") TI(2, "kb") " table:30 %t\n fret stk", INT, "", 2, "integer"},
        {"last_position", TI(1, "ka") TI(2, "kb") " table:17 %t\n fret stk", INT, "", 1, "integer"},
        {"size_limit_keeps_size", " push #2\n ptable:147 %t\n" TI(1, "ka") TI(2, "kb") TI(3, "kc")
                                  " table:30 %t\n fret stk",
         INT, "", 2, "integer"},
        {"size_limit_evicts_the_first", " push #2\n ptable:147 %t\n" TI(1, "ka") TI(2, "kb") TI(3, "kc")
                                        " push @ka\n table:25 %t\n fret stk",
         BOOL, "", 0, "boolean"},
        {"keys_in_table_order", TI(1, "kb") TI(2, "ka") " table:28 %t\n passign %k\n push @comma\n array:12 %k\n"
                                                        " fret stk",
         STR, "kb,ka", 0, "string"},
        {"values_in_table_order", " push @kb\n push @ka\n passign %s+inx\n push @kc\n push @kb\n passign %s+inx\n"
                                  " table:29 %s\n passign %k\n push @comma\n array:12 %k\n fret stk",
         STR, "kb,kc", 0, "string"},
        {"index_gives_the_key", TI(1, "kb") TI(2, "ka") " push #1\n table:6 %t\n fret stk", STR, "ka", 0, "string"},
        {"index_146_leaves_the_position", TI(1, "kb") TI(2, "ka") " push #1\n table:146 %t\n pop\n fret stk", INT, "",
         1, "integer"},
        {"delete_gives_the_value", TI(1, "ka") TI(2, "kb") " push @ka\n table:24 %t\n fret stk", INT, "", 1,
         "integer"},
        {"pdelete_removes", TI(1, "ka") TI(2, "kb") " push @ka\n ptable:24 %t\n table:30 %t\n fret stk", INT, "", 1,
         "integer"},
        {"clear", TI(1, "ka") " ptable:26 %t\n table:30 %t\n fret stk", INT, "", 0, "integer"},
        {"index_of_uninitialised", " push #0\n table:6 %t\n fret stk", FAIL, "", 4300, "string"},
        {"index_out_of_range", TI(1, "ka") " push #5\n table:6 %t\n fret stk", FAIL, "", 0, "string"},
    };
    std::vector<std::string> bodies;
    // As with the arrays, the strings must all be in place before the cases point into them, and
    // must last until run_cases returns.
    for (const Row &r : rows)
        bodies.push_back(std::string(T) + r.body);
    std::vector<Case> cases;
    for (size_t i = 0; i < bodies.size(); ++i)
        cases.push_back({rows[i].name, "", rows[i].rt, bodies[i].c_str(), {}, rows[i].kind, rows[i].text,
                         rows[i].value});
    run_cases(cases);
}

/* ---- composites ----------------------------------------------------------------------- */

TEST_F(MethodTest, composites_built_and_taken_apart)
{
    // Leaves three cells: one for the count, then 5 and "ka". The count includes its own cell, so
    // mkcomp takes 3 for two members and the count reads back as 3.
    const char *MK = " spush #2\n push #5\n push @ka\n";
    // The table below picks these by position, so a body added in the middle shifts the index of
    // every later one. After cpush, {5, "m"} lies spread out in the frame: frm(1) is the count 3,
    // frm(2) is 5 and frm(3) is "m". A scalar is pushed as it is.
    std::vector<std::string> bodies = {
        std::string(MK) + " mkcomp:1 #3\n push frm(1)\n fret stk", /* in place: the count cell */
        std::string(MK) + " mkcomp:1 #3\n push frm(3)\n fret stk", /* the second member */
        std::string(MK) + " mkcomp #3\n push stk+off(0)\n fret stk",
        std::string(MK) + " mkcomp #3\n push stk+off(2)\n fret stk",
        std::string(MK) + " mkcomp #3\n push #1\n pop\n push stk+off(1)\n fret stk", /* one cell: the composite */
        " cpush @c\n push frm(1)\n fret stk",
        " cpush @c\n push frm(2)\n fret stk",
        " cpush @c\n push frm(3)\n fret stk",
        " cpush @ka\n fret stk",
        " mkcomp #0\n fret #1",
    };
    // A size of 0 leaves no room even for the count cell and is refused as a bad instruction.
    run_cases({
        {"inplace_count", "", "integer", bodies[0].c_str(), {}, INT, "", 3},
        {"inplace_member", "", "string", bodies[1].c_str(), {}, STR, "ka", 0},
        {"heap_count", "", "integer", bodies[2].c_str(), {}, INT, "", 3},
        {"heap_member", "", "string", bodies[3].c_str(), {}, STR, "ka", 0},
        {"heap_is_one_cell", "", "integer", bodies[4].c_str(), {}, INT, "", 5},
        {"cpush_count", "", "integer", bodies[5].c_str(), {}, INT, "", 3},
        {"cpush_first", "", "integer", bodies[6].c_str(), {}, INT, "", 5},
        {"cpush_second", "", "string", bodies[7].c_str(), {}, STR, "m", 0},
        {"cpush_scalar", "", "string", bodies[8].c_str(), {}, STR, "ka", 0},
        {"mkcomp_of_size_0", "", "integer", bodies[9].c_str(), {}, FAIL, "", EXEC_MSG_BADINST},
    });
}

TEST_F(MethodTest, a_composite_made_in_place_reads_as_the_one_made_in_the_heap)
{
    // The same members are built twice, left in the frame by mkcomp:1 and gathered into one cell
    // by mkcomp, and both are turned into text, so the two layouts can be compared as strings.
    load_cases({{"inplace", "", "string", " spush #2\n push #5\n push @ka\n mkcomp:1 #3\n 2asc frm(0)\n fret stk", {},
                 STR, "", 0},
                {"heap", "", "string", " spush #2\n push #5\n push @ka\n mkcomp #3\n 2asc stk\n fret stk", {}, STR, "", 0},
                {"spread", "", "string", " cpush @c\n 2asc frm(0)\n fret stk", {}, STR, "", 0},
                {"data", "", "string", " 2asc @c\n fret stk", {}, STR, "", 0}});
    std::string inplace = text_of("inplace"), heap = text_of("heap");
    EXPECT_EQ(inplace, heap);
    // Equality alone would also hold if both calls had failed and returned the placeholder, so a
    // member's text is looked for too.
    EXPECT_NE(inplace.find("ka"), std::string::npos);
    EXPECT_EQ(text_of("spread"), text_of("data"));
}

/* ---- tracing and faults --------------------------------------------------------------- */

struct TraceLog {
    std::vector<std::string> lines;
};
// At namespace scope because the hook lambdas capture nothing. The comparison at the end expects
// it to be empty when the test starts.
TraceLog trace_log;

TEST_F(MethodTest, traced_method_calls_write_enter_and_exit_lines)
{
    // The braces set every hook to zero first, so one that is not assigned below is null.
    ExecMethodTraceHooks hooks{};
    // Declines "size", so the array:15 call in the program leaves no lines and shows that the
    // filter is obeyed.
    hooks.wanted = [](const char *type, const char *method) { return strcmp(method, "size") != 0 ? 1 : 0; };
    hooks.enter = [](XCON *, const char *type, const char *method, const Dval *, int32_t nargs) {
        trace_log.lines.push_back(std::string("enter ") + type + ":" + method + "/" + std::to_string(nargs));
    };
    hooks.exit_head = [](XCON *, const char *, const char *method) {
        trace_log.lines.push_back(std::string("head ") + method);
    };
    // pushed tells whether the call left a result: 1 for array:13, 0 for the p form of clear.
    hooks.exit_tail = [](XCON *, const char *, const char *method, int pushed) {
        trace_log.lines.push_back(std::string("tail ") + method + " " + std::to_string(pushed));
    };
    Exec_set_method_trace_hooks(&hooks);
    run_cases({{"traced", "", "integer", ".local a : array<string>\n push @ka\n array:13 %a\n pop\n parray:22 %a\n"
                                         " array:15 %a\n fret stk",
                {}, INT, "", 0}});
    // Reached even when a case fails, since an ASSERT inside run_cases returns only from
    // run_cases. Hooks left installed would write to the log during later tests.
    Exec_set_method_trace_hooks(nullptr);
    // One call gives enter, head and tail in that order, before the next call's enter. The pop in
    // between is not a method and adds nothing.
    std::vector<std::string> want = {"enter array:push/1", "head push",  "tail push 1",
                                     "enter array:clear/0", "head clear", "tail clear 0"};
    EXPECT_EQ(trace_log.lines, want);
}

TEST_F(MethodTest, unknown_method_numbers_end_the_process)
{
    // In this style the child starts the test binary again and runs the test from its beginning,
    // so the module is loaded afresh in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The array is given an element first, and the binary is made from valid hex, so that the
    // receiver is in order and the unknown number is what stops the call.
    load_cases({{"s", "s : string", "integer", " string:99 %s\n fret stk", {}, INT, "", 0},
                {"a", "", "integer", ".local a : array<string>\n push @ka\n parray:13 %a\n array:99 %a\n fret stk", {}, INT, "", 0},
                {"b", "s : string", "integer", " string:160 %s\n binary:7 stk\n fret stk", {}, INT, "", 0}});
    Dval r;
    // An unknown number ends in an assertion, not in a message on the error stack, so a FAIL case
    // could not express it. Each call dies in its own child, which leaves the parent able to make
    // the next one.
    EXPECT_DEATH(call("s", {"x"}, &r), "Assertion failed");
    EXPECT_DEATH(call("a", {}, &r), "Assertion failed");
    EXPECT_DEATH(call("b", {"00"}, &r), "Assertion failed");
}

} // namespace
