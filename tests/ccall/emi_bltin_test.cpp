// Checks the error-stack built-ins along two roads that end at the same process-wide stack. In the
// first, call looks up a table row by full name, splits the arguments into type codes and words,
// and invokes the row's caller; call_int and call_text unpack the record it fills. In the second,
// an assembled module is loaded, the arguments are pushed on the program's stack and its C-call
// instruction is executed. Several tests also read the error stack directly with the estk
// functions, to confirm what a built-in left there.
#define QVD_SRC "tests/ccall/emi_bltin_test"
/*
 * Tests of the error-stack built-ins: through their table rows as DIzidu calls them,
 * and through C-call instructions of an assembled module.
 */
#include "ccall/ccall_fixture.h"

#include "ccall/emi_bltin.h"

namespace {

using ccall_test::CcallTest;
using ccall_test::find_row;
using ccall_test::message_text;

/* One argument of a row call: an integer or a text. */
struct Arg {
    int32_t code;
    intptr_t word;
    // Both constructors are implicit, so a braced list such as {2, "prog.dz", 12} turns into a
    // vector of arguments with the matching codes.
    Arg(int32_t v) : code(CCT_INT), word(v) {}
    // Only the pointer is kept; the text has to live until the row call is over.
    Arg(const char *s) : code(CCT_STRING), word(reinterpret_cast<intptr_t>(s)) {}
};

/* Calls the row of the full name; the record after the call. */
CCALL_RET call(const char *name, std::vector<Arg> args, int expect = 1)
{
    const CCALL_ENTRY *row = find_row(name);
    EXPECT_NE(row, nullptr) << name;
    // Preset to "no value", so that a missing row still returns a defined record.
    CCALL_RET ret = {nullptr, CCT_NONE, 0, MTXID_BAD};
    // EXPECT_NE records a failure but goes on, so this check keeps the null row from being used.
    if (row == nullptr)
        return ret;
    // Parallel arrays: codes[i] tells how to read words[i]. For {3900, "x"} the codes are CCT_INT
    // and CCT_STRING.
    std::vector<int32_t> codes;
    std::vector<intptr_t> words;
    for (const Arg &a : args) {
        codes.push_back(a.code);
        words.push_back(a.word);
    }
    EXPECT_EQ(row->caller(&ret, static_cast<int32_t>(args.size()), codes.data(), words.data()), expect) << name;
    return ret;
}

int32_t call_int(const char *name, std::vector<Arg> args)
{
    CCALL_RET ret = call(name, std::move(args));
    EXPECT_EQ(ret.type, CCT_INT) << name;
    return static_cast<int32_t>(ret.value);
}

std::string call_text(const char *name, std::vector<Arg> args)
{
    CCALL_RET ret = call(name, std::move(args));
    EXPECT_EQ(ret.type, CCT_STRING) << name;
    // A null result becomes a visible marker, as building a std::string from a null pointer is
    // undefined.
    return ret.value != 0 ? reinterpret_cast<const char *>(ret.value) : "<null>";
}

// The error stack outlives a single test, so it is cleared after each one, even when a failed test
// left entries behind.
class EmiBltin : public ::testing::Test {
  protected:
    void TearDown() override { estk_clear(0); }
};

TEST_F(EmiBltin, push_gettop_pop_and_topsev_follow_the_stack)
{
    call("emi:Emi_push", {2, "prog.dz", 12, 0, 3900, "x", "", ""});
    EXPECT_EQ(call_text("emi:Emi_gettop", {0}), message_text(3900, "x"));
    EXPECT_EQ(call_int("emi:Emi_top", {0}), 3900);
    EXPECT_EQ(call_int("emi:Emi_topsev", {0}), 2);
    EXPECT_EQ(call_int("emi:Emi_empty", {0}), 0);
    EXPECT_EQ(call_int("emi:Emi_pop", {0}), 3900);
    // With nothing visible topsev answers 5, whereas top and pop answer 0.
    EXPECT_EQ(call_int("emi:Emi_topsev", {0}), 5);
    EXPECT_EQ(call_int("emi:Emi_pop", {0}), 0);
    EXPECT_EQ(call_int("emi:Emi_top", {0}), 0);
    EXPECT_EQ(call_int("emi:Emi_empty", {0}), 1);
    EXPECT_EQ(call_text("emi:Emi_gettop", {0}), "");
}

TEST_F(EmiBltin, operations_see_only_entries_newer_than_the_tag)
{
    call("emi:Emi_push", {2, "f", 1, 0, 3901, "old", "", ""});
    // Marks the present height: 3901 lies below it, so calls given this tag see an empty stack,
    // while tag 0 still reaches it.
    int tag = etag_tag();
    EXPECT_EQ(call_int("emi:Emi_empty", {tag}), 1);
    EXPECT_EQ(call_int("emi:Emi_topsev", {tag}), 5);
    call("emi:Emi_push", {3, "f", 2, 0, 3902, "new", "", ""});
    EXPECT_EQ(call_int("emi:Emi_top", {tag}), 3902);

    /* Appended under the tag: below the visible entry, above the old one. */
    call("emi:Emi_append", {tag, 1, "f", 3, 0, 3903, "appended", "", ""});
    // The order proves where the append went: 3902 comes off first and uncovers 3903.
    EXPECT_EQ(call_int("emi:Emi_pop", {tag}), 3902);
    EXPECT_EQ(call_int("emi:Emi_top", {tag}), 3903);

    call("emi:Emi_clear", {tag});
    EXPECT_EQ(call_int("emi:Emi_empty", {tag}), 1);
    // Clearing under the tag removed 3903 only; the older 3901 is on top again.
    EXPECT_EQ(call_int("emi:Emi_top", {0}), 3901);
    etag_untag(tag);
}

TEST_F(EmiBltin, flush_prints_through_the_handlers_and_empties_the_visible_part)
{
    call("emi:Emi_push", {4, "f", 1, 0, 3902, "shown", "", ""});
    ::testing::internal::CaptureStderr();
    call_int("emi:Emi_flush", {0});
    std::string out = ::testing::internal::GetCapturedStderr();
    // Searches for the text instead of comparing all output, so the handlers may print more around
    // it.
    EXPECT_NE(out.find(message_text(3902, "shown")), std::string::npos) << out;
    EXPECT_EQ(call_int("emi:Emi_empty", {0}), 1);
}

TEST_F(EmiBltin, get_formats_without_pushing)
{
    struct Case {
        int32_t msgno;
        const char *a1, *a2, *a3;
        std::string expected;
    };
    const Case cases[] = {
        {3900, "x", "", "", message_text(3900, "x")},
        {3905, "", "", "", message_text(3905)},
        {999999, "x", "", "", ""}, /* no such message */
    };
    for (const Case &c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(call_text("emi:Emi_get", {c.msgno, c.a1, c.a2, c.a3}), c.expected) << c.msgno;
        ::testing::internal::GetCapturedStderr();
    }
    // None of the three calls, the unknown number included, left an entry.
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(EmiBltin, get_cuts_a_long_text_to_1024_characters)
{
    std::string arg(3000, 'a');
    std::string full = message_text(3900, arg);
    // Without a text longer than the limit, the comparison below would hold even if nothing were
    // cut.
    ASSERT_GT(full.size(), 1024u);
    std::string got = call_text("emi:Emi_get", {3900, arg.c_str(), "", ""});
    EXPECT_EQ(got, full.substr(0, 1024));
}

/* The instruction road: an assembled module pushes and reads the error stack. */
class EmiBltinProgram : public CcallTest {};

TEST_F(EmiBltinProgram, ccall_instructions_reach_the_error_stack)
{
    load(".module m\n"
         ".func public push()\n"
         "    pccall:8 emi:Emi_push -> void\n"
         ".end\n"
         ".func public text() : string\n"
         "    ccall:1 emi:Emi_gettop -> string\n"
         ".end\n"
         ".func public pop() : integer\n"
         "    ccall:1 emi:Emi_pop -> integer\n"
         ".end\n");
    // Selects the function whose C call runs next; its eight arguments are then pushed first to
    // last, as the row calls list them.
    at_function("m", "push");
    push_int(2);
    push_str("prog.dz");
    push_int(12);
    push_int(0);
    push_int(3900);
    push_str("x");
    push_str("");
    push_str("");
    ASSERT_EQ(exec_ccall(xcon), 1);
    // All eight arguments were consumed, and a void call leaves no result in their place.
    EXPECT_EQ(depth(), 0);
    EXPECT_EQ(estk_top(0), 3900);

    at_function("m", "text");
    push_int(0);
    ASSERT_EQ(exec_ccall(xcon), 1);
    // The tag argument is gone and the one result stands in its place.
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(Dval_get_basetype(top()), BT_STRING);
    EXPECT_EQ(top_text(), message_text(3900, "x"));

    at_function("m", "pop");
    push_int(0);
    ASSERT_EQ(exec_ccall(xcon), 1);
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(Dval_get_basetype(top()), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(top()), 3900);
    EXPECT_TRUE(estk_empty(0));
}

/* The same through the instruction loop, once it dispatches C calls. */
TEST_F(EmiBltinProgram, a_program_pushes_and_pops_its_own_error)
{
    // Skipped, not failed, as long as the loop can't run these instructions; the test above
    // executes them directly.
    if (!ccall_test::dispatch_wired())
        GTEST_SKIP() << "the instruction loop does not dispatch CCALL/PCCALL to exec_ccall yet";
    load(".module m\n"
         ".data private const file : string = \"prog.dz\"\n"
         ".data private const x : string = \"x\"\n"
         ".data private const none : string = \"\"\n"
         ".func public main() : integer\n"
         "    push #2\n"
         "    push @file\n"
         "    push #12\n"
         "    push #0\n"
         "    push #3900\n"
         "    push @x\n"
         "    push @none\n"
         "    push @none\n"
         "    pccall:8 emi:Emi_push -> void\n"
         "    push #0\n"
         "    ccall:1 emi:Emi_pop -> integer\n"
         "    fret stk\n"
         ".end\n");
    // The void push leaves nothing behind, #0 is the tag for Emi_pop, and its answer 3900 is what
    // fret returns.
    EXPECT_EQ(run_int("m", "main"), 3900);
    EXPECT_TRUE(estk_empty(0));
}

} // namespace
