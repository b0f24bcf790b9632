// Exercises library loading, look-ups, error texts, tracing and the scanner, either through
// functions of an assembled probe module or by calling the C functions directly. The fixture
// builds and loads the probe anew for each test, and its helpers turn C++ arguments into an
// argument list, run a function and hand back an integer or a text. Scanner work passes through
// two handles: compiled rules give the first, a scan of one text under those rules gives the
// second, and tokens are then taken one at a time until an empty name. Deleting the rules ends the
// scans made from them.
#define QVD_SRC "tests/ccall/acclib_lib_test"
/*
 * Tests of the library, tracing and scanner built-ins: through assembled modules run
 * with Interp_exec where the row's wiring matters, directly where the C behaviour does.
 */
#include "ccall/ccall_fixture.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <variant>
#include <vector>

#include "acc/ccall.h"
#include "acc/dutl.h"
#include "acc/trace.h"
#include "ccall/acclib_lib.h"

namespace {

using ccall_test::Arg;
using ccall_test::CcallTest;

/* Module probe: first the functions that pass their text formals in order to the
 * built-in of the same name and return its result, then the rest as written. */
struct Wrapper {
    // One entry yields one forwarding function. The name serves twice, as the function's own name
    // and after the Acclib_ prefix, so it has to match the built-in exactly.
    const char *name;
    // The order matters: the formals are declared and pushed in this order, and their number
    // becomes the argument count of the call instruction.
    std::vector<const char *> formals;
    // Used both as the function's result type and as the type the call instruction returns.
    const char *result;
};
const Wrapper wrappers[] = {
    {"add_slib", {"p"}, "integer"},         {"add_aclib", {"p"}, "integer"},
    {"have_library", {"p"}, "integer"},     {"have_module", {"m"}, "integer"},
    {"have_function", {"m", "f"}, "integer"}, {"function_form", {"m", "f"}, "string"},
};

const char *const probe_rest = R"(
.data rules : array<string> = ["[a-z]+", "word", "[0-9]+", "number", " ", "ignore"]
.func public abort_me() : integer
    pccall:0 acclib:Acclib_trace_abort -> void
    fret #5
.end
.func public first_tokens(text : string) : string
.local r : integer
.local s : integer
.local out : string = ""
    push @rules
    ccall:1 acclib:Acclib_comp_rules -> integer
    passign %r
    push %r
    push %text
    ccall:2 acclib:Acclib_start_scan -> integer
    passign %s
    push %s
    ccall:1 acclib:Acclib_next_token -> string
    push %s
    ccall:1 acclib:Acclib_token_text -> string
    concat stk
    passign %out
    push %s
    pccall:1 acclib:Acclib_end_scan -> void
    push %r
    pccall:1 acclib:Acclib_del_rules -> void
    fret %out
.end
.func private hidden() : integer
    fret #1
.end
.func public form_me(s : string, n : integer) : integer
    fret #0
.end
.func public noparams() : integer
    fret #0
.end
)";

// For have_function with formals m and f this gives the header "have_function(m : string, f :
// string) : integer", two pushes, "ccall:2 acclib:Acclib_have_function -> integer" and a return of
// the stack top. The hand-written functions follow in the same module.
std::string probe_module()
{
    std::string m = ".module probe\n";
    for (const Wrapper &w : wrappers) {
        std::string formals, pushes;
        for (const char *f : w.formals) {
            // The separator goes in front of each formal but the first, which is recognised by the
            // list still being empty.
            formals += std::string(formals.empty() ? "" : ", ") + f + " : string";
            pushes += std::string("    push %") + f + "\n";
        }
        m += std::string(".func public ") + w.name + "(" + formals + ") : " + w.result + "\n" + pushes +
             "    ccall:" + std::to_string(w.formals.size()) + " acclib:Acclib_" + w.name + " -> " + w.result +
             "\n    fret stk\n.end\n";
    }
    return m + probe_rest;
}

// Not part of the probe, so a test can first see the module missing and then add it at run time.
const char *const other_module = R"(
.module later
.func public answer() : integer
    fret #42
.end
)";

// Calls into the C test library, so that library has to be added before the function is run.
const char *const native_module = R"(
.module native
.func public add(a : integer, b : integer) : integer
    push %a
    push %b
    ccall:2 libccalltest:ct_add -> integer
    fret stk
.end
)";

class AcclibLib : public CcallTest {
  protected:
    void SetUp() override
    {
        CcallTest::SetUp();
        ASSERT_TRUE(ccall_test::dispatch_wired());
        load(probe_module());
    }

    /* Runs module:function on the arguments (converted to the formals): 1, or 0. */
    int call(const char *module, const char *function, const std::vector<Arg> &argv, Dval *result)
    {
        ACCARGS *args = accargs(argv);
        // Reset first, so a run that fails does not leave a result from an earlier call in the
        // cell.
        Dval_fill(result, BT_BAD, 0, MTXID_BAD, 0);
        int ok = Interp_exec(ctx, oset, OBJID_BAD, module, function, args, 1, result);
        // The argument list is freed whether or not the run succeeded.
        Interp_freeargs(args);
        return ok;
    }
    int32_t integer(const char *function, const std::vector<Arg> &argv, const char *module = "probe")
    {
        Dval result;
        EXPECT_EQ(call(module, function, argv, &result), 1) << function;
        return Dval_get_ival(&result);
    }
    // Returns a copy as a C++ string, so the caller's comparison does not depend on memory the
    // engine owns.
    std::string text(const char *function, const std::vector<Arg> &argv)
    {
        Dval result;
        EXPECT_EQ(call("probe", function, argv, &result), 1) << function;
        return Dstr_dval2str(&result);
    }
};

TEST_F(AcclibLib, a_library_added_at_run_time_is_found_by_its_absolute_path_and_by_name)
{
    /* Added by a relative name: loaded and known under the absolute path. */
    std::string path = assemble(other_module);
    // Splits the assembled file's path at its last slash, so the library can be added by its bare
    // name from inside its own directory.
    std::string dir = path.substr(0, path.rfind('/'));
    std::string name = path.substr(path.rfind('/') + 1);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // Asked before the library is added, so the 1 found afterwards is known to come from the add.
    EXPECT_EQ(integer("have_module", {"later"}), 0);
    EXPECT_EQ(integer("add_slib", {name.c_str()}), 1);
    // The working directory belongs to the whole process. It is put back before the look-ups, so
    // they do not run where the bare name would still lead to the file.
    ASSERT_EQ(chdir(here), 0);

    EXPECT_EQ(integer("have_library", {path.c_str()}), 1);
    EXPECT_EQ(integer("have_library", {name.c_str()}), 0);
    EXPECT_EQ(integer("have_module", {"later"}), 1);
    EXPECT_EQ(integer("answer", {}, "later"), 42);

    /* A library that cannot be read is refused. */
    EXPECT_EQ(integer("add_aclib", {"/nonexistent/none.ao"}), 0);
    estk_clear(0);
}

TEST_F(AcclibLib, add_aclib_loads_every_module_of_the_library)
{
    // Two modules in one library file: a function from each must answer, 42 and 7, so loading only
    // the first would fail the test.
    std::string path = assemble(std::string(other_module) + ".module second\n.func public f() : integer\n    fret #7\n.end\n");
    EXPECT_EQ(integer("add_aclib", {path.c_str()}), 1);
    EXPECT_EQ(integer("answer", {}, "later"), 42);
    EXPECT_EQ(integer("f", {}, "second"), 7);
}

TEST_F(AcclibLib, a_c_shared_library_added_with_add_slib_answers_calls)
{
    // The shared library is added before the module that calls it is loaded. The call through that
    // module then gives 40 + 2 = 42.
    EXPECT_EQ(integer("add_slib", {CCALL_TEST_LIB}), 1);
    load(native_module);
    EXPECT_EQ(integer("add", {40, 2}, "native"), 42);
    /* The file was registered as C, not loaded as DIzidu modules. */
    EXPECT_NE(getlibentry("libccalltest"), nullptr);
    EXPECT_EQ(Acclib_have_library(CCALL_TEST_LIB), 0);
}

TEST_F(AcclibLib, have_function_sees_public_functions_of_loaded_modules_only)
{
    // One hit and three misses for different reasons: a private function, an unknown name in a
    // loaded module, and an unknown module.
    struct {
        const char *module, *function;
        int32_t found;
    } cases[] = {
        {"probe", "noparams", 1},
        {"probe", "hidden", 0},
        {"probe", "nosuch", 0},
        {"nomodule", "noparams", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(integer("have_function", {c.module, c.function}), c.found) << c.module << ":" << c.function;
}

TEST_F(AcclibLib, have_function_explains_a_miss_only_when_verbose)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(Acclib_have_function("nomodule", "f"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The setting outlives the call, so it is switched off again at the end; otherwise later
    // look-ups that miss would write to standard error.
    Acclib_set_verbose(1);
    // Reading the captured text ended the first capture, so a second one is needed for the verbose
    // run.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Acclib_have_function("nomodule", "f"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "getobjid returned OBJID_BAD\n");
    EXPECT_EQ(Acclib_have_function("probe", "noparams"), 1);
    Acclib_set_verbose(0);
}

TEST_F(AcclibLib, function_form_names_result_and_parameter_types)
{
    Dval i, s;
    Dval_fill(&i, BT_INTEGER, 0, MTXID_BAD, 0);
    Dval_fill(&s, BT_STRING, 0, MTXID_BAD, 0);
    // The type names are taken from the engine rather than spelled out, so the test fixes only the
    // layout: result type, then the parameter types in order, separated by commas without blanks.
    // A private or unknown function gives an empty text.
    std::string int_name = Dutl_btname(&i);
    std::string str_name = Dutl_btname(&s);
    struct {
        const char *module, *function;
        std::string form;
    } cases[] = {
        {"probe", "form_me", int_name + "(" + str_name + "," + int_name + ")"},
        {"probe", "noparams", int_name + "()"},
        {"probe", "hidden", ""},
        {"nomodule", "f", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text("function_form", {c.module, c.function}), c.form) << c.function;
}

TEST_F(AcclibLib, trace_abort_stops_the_running_program)
{
    Dval result;
    // The run itself fails, so the return of 5 that follows the abort in the module is not
    // reached.
    EXPECT_EQ(call("probe", "abort_me", {}, &result), 0);
    EXPECT_EQ(count_of(drain_messages(), 3906), 1);
    // The abort request must be cleared once it has stopped a program, or it would carry over to
    // the next run.
    EXPECT_EQ(trace_abort, 0);
}

TEST_F(AcclibLib, get_errtxt_gives_the_current_error_for_numbers_outside_the_table)
{
    // Copied at once, because strerror may reuse its buffer on the next call.
    std::string enoent = strerror(ENOENT);
    std::string eacces = strerror(EACCES);
    struct {
        int32_t number;
        std::string text;
    } cases[] = {{EACCES, eacces}, {0, enoent}, {-3, enoent}, {1000000, enoent}};
    for (const auto &c : cases) {
        // Set again for each case, just before the call that may fall back on it. For EACCES the
        // number given wins over the current ENOENT, while 0, -3 and 1000000 fall back to the
        // ENOENT text.
        errno = ENOENT;
        EXPECT_EQ(Acclib_get_errtxt(c.number), c.text) << c.number;
    }
    errno = EACCES;
    EXPECT_EQ(Acclib_get_errno(), EACCES);
}

TEST_F(AcclibLib, function_trace_set_is_kept_and_listed)
{
    EXPECT_EQ(Acclib_start_ftrace("probe:noparams"), 1);
    EXPECT_EQ(Acclib_ftrace_is_set("probe:noparams"), 1);
    // The list ends with a null pointer and may hold other entries, so the test searches it and
    // does not compare it whole.
    char **listed = Acclib_traced_funcs();
    ASSERT_NE(listed, nullptr);
    bool seen = false;
    for (char **p = listed; *p != nullptr; p++)
        seen = seen || strcmp(*p, "probe:noparams") == 0;
    EXPECT_TRUE(seen);
    EXPECT_EQ(Acclib_stop_ftrace("probe:noparams"), 1);
    EXPECT_EQ(Acclib_ftrace_is_set("probe:noparams"), 0);

    EXPECT_EQ(Acclib_start_ftrace("nomodule:nofunction"), 0);
    EXPECT_EQ(count_of(drain_messages(), TRACE_MSG_BADSPEC), 1);

    Acclib_set_trace_length(7);
    EXPECT_EQ(Acclib_get_trace_length(), 7);
    // The dump setting still reads 0 after the request, while the dump call itself answers 1.
    Acclib_start_dump();
    EXPECT_EQ(Acclib_dump_is_set(), 0);
    EXPECT_EQ(Acclib_mtx_dump(0, "x"), 1);
}

TEST_F(AcclibLib, string_arrays_of_two_calls_share_one_context_that_is_emptied)
{
    // Read completely before the next call: both calls use one context, which is emptied, so this
    // array must not be touched once the second has been made.
    char **first = Acclib_get_modules();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first[0], nullptr);
    EXPECT_STREQ(first[0], "probe");
    char **second = Acclib_get_libraries();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second[0], nullptr);
    EXPECT_EQ(std::string(second[0]).substr(std::string(second[0]).size() - 3), ".ao");
}

/* The scanner through its handles: each case scans a text with the rules and lists
 * "name=text" per token. */
std::string scan_all(const std::vector<const char *> &rules, const char *text)
{
    // Rules come as pairs of pattern and action in one flat list. The copy adds the null pointer
    // that ends it, so the cases need not carry one.
    std::vector<const char *> list = rules;
    list.push_back(nullptr);
    int32_t r = Acclib_comp_rules(list.data());
    // A handle of 0 means the rules were refused; starting a scan with it would stop the engine.
    if (r == 0)
        return "<refused>";
    int32_t s = Acclib_start_scan(r, text);
    std::string out;
    // The token text belongs to the token fetched last, so it is read before the next one is asked
    // for. An empty name ends the loop.
    for (std::string name = Acclib_next_token(s); !name.empty(); name = Acclib_next_token(s))
        out += name + "=" + Acclib_token_text(s) + ";";
    // Asking once more past the end must again give an empty name.
    EXPECT_STREQ(Acclib_next_token(s), "");
    Acclib_end_scan(s);
    Acclib_del_rules(r);
    return out;
}

TEST_F(AcclibLib, scanner_handles_follow_the_rules)
{
    // Together the cases fix the matching rules. The longest match wins, so "iffy" is a name and
    // not "if" plus a rest; on equal length the earlier rule wins. Characters no rule matches are
    // dropped, so "a1b22" gives 1 and 22. With skipto, the text up to the closing mark yields no
    // token, but the mark itself is matched next.
    struct {
        std::vector<const char *> rules;
        const char *text;
        const char *tokens;
    } cases[] = {
        {{}, "anything", ""},
        {{"if", "keyword", "[a-z]+", "name"}, "if iffy", "keyword=if;name=iffy;"},
        {{"[a-z]+", "first", "[a-z]+", "second"}, "abc", "first=abc;"},
        {{"[0-9]+", "number"}, "a1b22", "number=1;number=22;"},
        {{"/\\*", "skipto:*/", "\\*/", "close", "[a-z]+", "word"}, "x /* y */ z", "word=x;close=*/;word=z;"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scan_all(c.rules, c.text), c.tokens) << c.text;
    /* An odd number of texts leaves a pattern without its action. */
    const char *odd[] = {"[a-z]+", nullptr};
    EXPECT_EQ(Acclib_comp_rules(odd), 0);
}

TEST_F(AcclibLib, scanner_rows_work_from_dizidu_code)
{
    // Only the first token is taken: its name "word" and its text "hello" are joined, and the
    // number after it is never reached.
    EXPECT_EQ(text("first_tokens", {"hello 42"}), "wordhello");
}

TEST_F(AcclibLib, deleting_rules_ends_their_scans_and_reuses_handles)
{
    const char *rules[] = {"[a-z]+", "word", nullptr};
    int32_t r = Acclib_comp_rules(rules);
    int32_t s = Acclib_start_scan(r, "ab cd");
    EXPECT_STREQ(Acclib_next_token(s), "word");
    // The scan is still open here. Deleting the rules must end it too, so both handles are dead
    // afterwards, and the equal numbers below show both being given out again.
    Acclib_del_rules(r);
    int32_t r2 = Acclib_comp_rules(rules);
    EXPECT_EQ(r2, r);
    int32_t s2 = Acclib_start_scan(r2, "ef");
    EXPECT_EQ(s2, s);
    EXPECT_STREQ(Acclib_next_token(s2), "word");
    EXPECT_STREQ(Acclib_token_text(s2), "ef");
    Acclib_del_rules(r2);
}

TEST_F(AcclibLib, a_handle_that_names_nothing_stops_the_engine)
{
    // In this style the child of a death test starts the program afresh instead of going on from a
    // plain fork, which suits a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Zero is the value that refused rules return, and 99 was never given out. Both must end the
    // process with the nil pointer message rather than return an error.
    EXPECT_DEATH(Acclib_next_token(0), "Illegal nil pointer");
    EXPECT_DEATH(Acclib_start_scan(99, "x"), "Illegal nil pointer");
}

} // namespace
