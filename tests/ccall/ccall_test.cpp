// Runs C-call instructions of small assembled modules through exec_ccall and checks the value
// stack, the error stack and the link afterwards. A call takes its cells from the stack, turns
// them into words, finds the function among the added libraries or the built-in tables, and turns
// the result record into a cell of the type the instruction names. The conversion tests call
// ccall_dval2arg and ccall_rv2dval directly, without an instruction. The library tests register
// files first and look at when they are loaded, and the last ones run whole programs, one of them
// in the engine process.
#define QVD_SRC "tests/ccall/ccall_test"
/*
 * Tests of C calls from DIzidu code: the CCALL/PCCALL handler over assembled modules,
 * the conversions between cells and words, and the C libraries added at run time
 * (the test library libccalltest, built in the tree; its path is CCALL_TEST_LIB).
 */
#include "ccall/ccall_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "acc/dary.h"
#include "peers/engine_proc.h"
#include "acc/dutl.h"
#include "acc/tabl.h"

namespace {

using ccall_test::CcallTest;
using ccall_test::message_text;

/* ---- the handler over table rows ------------------------------------------------ */

const char *const emi_module = ".module m\n"
                               ".func public top2() : integer\n"
                               "    ccall:2 emi:Emi_top -> integer\n"
                               ".end\n"
                               ".func public top1() : integer\n"
                               "    ccall:1 emi:Emi_top -> integer\n"
                               ".end\n"
                               ".func public toptext() : integer\n"
                               "    ccall:1 emi:Emi_gettop -> integer\n"
                               ".end\n"
                               ".func public get() \n"
                               "    pccall:4 emi:Emi_get -> void\n"
                               ".end\n"
                               ".func public clear() : integer\n"
                               "    ccall:1 emi:Emi_clear -> integer\n"
                               ".end\n"
                               ".func public push()\n"
                               "    pccall:8 emi:Emi_push -> void\n"
                               ".end\n"
                               ".func public lower() : integer\n"
                               "    ccall:1 emi:emi_top -> integer\n"
                               ".end\n"
                               ".func public dbi() : integer\n"
                               "    ccall:1 dbi:Dbi_no_such_builtin -> integer\n"
                               ".end\n"
                               ".func public eleven() : integer\n"
                               "    ccall:11 emi:Emi_top -> integer\n"
                               ".end\n";

// Loads emi_module afresh for each test, so every link in it starts unresolved.
class CcallHandler : public CcallTest {
  protected:
    void SetUp() override
    {
        CcallTest::SetUp();
        load(emi_module);
    }
};

TEST_F(CcallHandler, a_call_resolves_its_link_once_and_replaces_the_arguments_by_the_result)
{
    // Gives Emi_top something to answer: called with 0 it returns the code of this entry, 3901.
    estk_push(EMI_WARNING, "f", 1, 0, 3901, static_cast<const char *>(nullptr));
    at_function("m", "top1");
    push_int(0);
    ASSERT_EQ(exec_ccall(xcon), 1);
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(Dval_get_basetype(top()), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(top()), 3901);

    // The handler has already moved pc past the call, so the instruction is one back; its operand
    // is the index of the link.
    Link *link = static_cast<Link *>(Omgr_inx2ptr(oset, xcon->objid, Inst_get_operand(Exec_getpc(xcon) - 1)));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(Link_is_linked(link), 1);
    EXPECT_STREQ(link->modname, "emi");
    EXPECT_STREQ(link->funcname, "Emi_top");
    // The link keeps the row's caller, not the built-in itself, so argument checks still happen on
    // later calls through it.
    EXPECT_EQ(link->cfunc, reinterpret_cast<intptr_t>(ccall_test::find_row("emi:Emi_top")->caller));

    /* A linked link passes no names. */
    at_function("m", "top1");
    push_int(0);
    // With null names a new lookup would have nothing to search for, so success shows that cfunc
    // is used. The second at_function made a new stack and context, but the link belongs to the
    // loaded module and stays resolved.
    ASSERT_EQ(Ccall_ccall(xcon, link, nullptr, nullptr), 1);
    EXPECT_EQ(Dval_get_ival(top()), 3901);
    estk_clear(0);
}

// One refused call: the function of module m, the kinds of cells to push and the message expected.
struct Refusal {
    const char *func;
    std::vector<int> args; /* 0 an integer, 1 a text, 2 uninitialised */
    int msgno;
    std::string arg; /* the message's argument, "" for none */
};

/* A refused call leaves the stack as it was and pushes one entry. */
TEST_F(CcallHandler, refused_calls_leave_the_stack_and_push_one_message)
{
    // The cases fail at different stages. In "eleven" the last cell is uninitialised, yet the
    // message is about the count, so the count is checked before the cells are read. In "push" the
    // count is accepted and the seventh cell is the uninitialised one. "toptext" and "clear" pass
    // their argument checks and fail on the result: a text where an integer is wanted, and no
    // result at all.
    const Refusal cases[] = {
        {"top2", {0, 0}, CCALL_MSG_BADARGC, "Emi_top"},
        {"top1", {1}, CCALL_MSG_BADARGT, "Emi_top"},
        {"lower", {0}, CCALL_MSG_UNKNOWN, "emi:emi_top"},
        {"dbi", {1}, CCALL_MSG_UNKNOWN, "dbi:Dbi_no_such_builtin"},
        {"eleven", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, CCALL_MSG_TOOMANY, ""},
        {"toptext", {0}, CCALL_MSG_BADRET, "Emi_gettop"},
        {"clear", {0}, CCALL_MSG_NORET, "Emi_clear"},
        {"push", {0, 1, 0, 0, 0, 1, 2, 1}, CCALL_MSG_UNINIT, ""},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.func);
        at_function("m", c.func);
        for (int a : c.args) {
            if (a == 0)
                push_int(0);
            else if (a == 1)
                push_str("t");
            else
                push_uninit();
        }
        // Taken after the pushes, so equality below means that the arguments are still on the
        // stack, not that it is empty.
        int32_t before = depth();
        EXPECT_EQ(exec_ccall(xcon), 0);
        EXPECT_EQ(depth(), before);
        EXPECT_EQ(estk_top(0), c.msgno);
        // The severity comes from the catalogue entry of the message and is not fixed by the
        // handler.
        EXPECT_EQ(estk_topsev(0), emi_db_severity(c.msgno));
        if (!c.arg.empty()) {
            EXPECT_EQ(std::string(estk_gettop(0)), message_text(c.msgno, c.arg));
        }
        // A single pop must empty the stack; a second message for the same refusal would be left
        // behind.
        estk_pop(0);
        EXPECT_TRUE(estk_empty(0));
    }
}

// Emi_get returns a text, but the instruction asks for void, so the four arguments go and nothing
// takes their place.
TEST_F(CcallHandler, pccall_of_a_text_built_in_drops_the_result)
{
    at_function("m", "get");
    push_int(3905);
    push_str("");
    push_str("");
    push_str("");
    ASSERT_EQ(exec_ccall(xcon), 1);
    EXPECT_EQ(depth(), 0);
}

TEST_F(CcallHandler, arguments_reached_through_references_are_followed)
{
    /* A reference cell (ABSP pointer) to an integer cell holding the tag. */
    Dval target;
    // This cell lives outside the value stack, so its 0 can reach Emi_top only through the pointer
    // in ref.
    Dval_fill(&target, BT_INTEGER, DVF_INIT, MTXID_BAD, 0);
    estk_push(EMI_WARNING, "f", 1, 0, 3902, static_cast<const char *>(nullptr));
    at_function("m", "top1");
    Dval ref;
    // DVF_ABSP marks the value as an absolute address. Without following it the handler would see
    // a BT_PTR cell where the built-in wants an integer.
    Dval_fill(&ref, BT_PTR, DVF_INIT | DVF_ABSP, MTXID_BAD, reinterpret_cast<intptr_t>(&target));
    Xstk_push(xstk, &ref, 1);
    ASSERT_EQ(exec_ccall(xcon), 1);
    EXPECT_EQ(Dval_get_ival(top()), 3902);
    estk_clear(0);
}

/* ---- conversions ----------------------------------------------------------------- */

class CcallConvert : public CcallTest {};

TEST_F(CcallConvert, cells_become_the_words_of_their_codes)
{
    // The base types from BT_INTEGER to BT_TIME all travel as plain integers. The value is
    // negative to show that the sign is carried into the wider word.
    for (int bt = BT_INTEGER; bt <= BT_TIME; bt++) {
        Dval c;
        Dval_fill(&c, bt, DVF_INIT, MTXID_BAD, -7);
        int32_t code = -1;
        intptr_t word = 0;
        ASSERT_EQ(ccall_dval2arg(ctx, &c, &code, &word), 1);
        EXPECT_EQ(code, CCT_INT) << bt;
        EXPECT_EQ(word, -7) << bt;
    }
    Dval f;
    Dval_fill(&f, BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
    Dval_set_fval(&f, 1.5f);
    int32_t code;
    intptr_t word;
    ASSERT_EQ(ccall_dval2arg(ctx, &f, &code, &word), 1);
    EXPECT_EQ(code, CCT_FLOAT);
    // A float travels as its bit pattern, not as a converted number: 1.5 is 0x3fc00000 in IEEE
    // single precision. The cast compares the low 32 bits and leaves the upper half of the word
    // open.
    EXPECT_EQ(static_cast<uint32_t>(word), 0x3fc00000u);

    Dval s;
    Dval_fill(&s, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(Dstr_create(ctx, "abc", 3)));
    ASSERT_EQ(ccall_dval2arg(ctx, &s, &code, &word), 1);
    EXPECT_EQ(code, CCT_STRING);
    // A text is passed as a pointer to its characters, which a C function can use directly.
    EXPECT_STREQ(reinterpret_cast<const char *>(word), "abc");

    Bnry *body = Bnry_create(ctx, "\x01\x02", 2);
    Dval b;
    Dval_fill(&b, BT_BINARY, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
    ASSERT_EQ(ccall_dval2arg(ctx, &b, &code, &word), 1);
    EXPECT_EQ(code, CCT_BINARY);
    // A binary is passed as the Bnry itself, not as its bytes, so the callee can still find the
    // length.
    EXPECT_EQ(word, reinterpret_cast<intptr_t>(body));

    Dval g;
    Dval_fill(&g, BT_GENERIC, DVF_INIT, MTXID_BAD, 0);
    ASSERT_EQ(ccall_dval2arg(ctx, &g, &code, &word), 1);
    EXPECT_EQ(code, CCT_DVAL);
    // A generic cell is passed by its own address, so the word is valid only as long as the cell
    // is.
    EXPECT_EQ(word, reinterpret_cast<intptr_t>(&g));
}

TEST_F(CcallConvert, arrays_become_c_lists_by_their_element_type)
{
    // The 0 ends the list and is not an element, so the array holds 4, 5 and 6. The element type
    // is BT_TIME, yet the code below is the one for integer arrays.
    const int32_t ints[] = {4, 5, 6, 0};
    Dval ia;
    ASSERT_EQ(Dutl_array2dval(ctx, ints, BT_TIME, &ia), 1);
    int32_t code;
    intptr_t word;
    ASSERT_EQ(ccall_dval2arg(ctx, &ia, &code, &word), 1);
    EXPECT_EQ(code, CCT_INTARRAY);
    const int32_t *list = reinterpret_cast<const int32_t *>(word);
    EXPECT_EQ(list[0], 4);
    EXPECT_EQ(list[2], 6);

    const char *const texts[] = {"a", "b", nullptr};
    Dval sa;
    ASSERT_EQ(Dutl_arrstr2dval(ctx, texts, &sa), 1);
    ASSERT_EQ(ccall_dval2arg(ctx, &sa, &code, &word), 1);
    EXPECT_EQ(code, CCT_STRARRAY);
    const char *const *tl = reinterpret_cast<const char *const *>(word);
    EXPECT_STREQ(tl[1], "b");
    // The C list ends with a null pointer, the only way the callee can tell its length.
    EXPECT_EQ(tl[2], nullptr);
}

// One result record and the type the instruction asks for, with either the cell's base type or the
// refusal expected.
struct ResultCase {
    int32_t code;
    // A base type, or CCALL_ARRAY_MODE combined with an element type. BT_ARRAY alone asks for an
    // array without naming its elements.
    int rvbt;
    int bt;    /* the result cell's base type, or -1 */
    int msgno; /* when refused */
};

TEST_F(CcallConvert, result_records_become_cells_of_the_instruction_s_type)
{
    static const int32_t ints[] = {1, 2, 3, 0};
    static const char *const texts[] = {"x", "y", nullptr};
    // Holds floats as their bit patterns. The 0.0f at the end has all bits zero and so ends the
    // list, which leaves two elements.
    static int32_t floats[3];
    float fv[] = {0.5f, 2.0f, 0.0f};
    memcpy(floats, fv, sizeof floats);
    // The rows show the matching rule. Integer results fit types such as BT_INTEGER and BT_CV but
    // not a text, and a single value never fits an array type. A list fits plain BT_ARRAY whatever
    // its elements are, but in array mode the element type must agree: integers fit BT_TIME and
    // are refused for BT_STRING.
    const ResultCase cases[] = {
        {CCT_INT, BT_INTEGER, BT_INTEGER, 0},
        {CCT_INT, BT_CV, BT_CV, 0},
        {CCT_INT, BT_STRING, -1, CCALL_MSG_BADRET},
        {CCT_INT, CCALL_ARRAY_MODE | BT_INTEGER, -1, CCALL_MSG_BADRET},
        {CCT_FLOAT, BT_FLOAT, BT_FLOAT, 0},
        {CCT_FLOAT, BT_INTEGER, -1, CCALL_MSG_BADRET},
        {CCT_STRING, BT_STRING, BT_STRING, 0},
        {CCT_STRING, BT_INTEGER, -1, CCALL_MSG_BADRET},
        {CCT_NONE, BT_INTEGER, -1, CCALL_MSG_NORET},
        {CCT_INTARRAY, BT_ARRAY, BT_ARRAY, 0},
        {CCT_INTARRAY, CCALL_ARRAY_MODE | BT_TIME, BT_ARRAY, 0},
        {CCT_INTARRAY, CCALL_ARRAY_MODE | BT_STRING, -1, CCALL_MSG_BADRET},
        {CCT_FLTARRAY, CCALL_ARRAY_MODE | BT_FLOAT, BT_ARRAY, 0},
        {CCT_STRARRAY, BT_ARRAY, BT_ARRAY, 0},
        {CCT_STRARRAY, CCALL_ARRAY_MODE | BT_INTEGER, -1, CCALL_MSG_BADRET},
        {CCT_STRARRAY, BT_STRING, -1, CCALL_MSG_BADRET},
    };
    for (const ResultCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " rvbt " << c.rvbt);
        // The last field is the context in which the result cell and its copies are made.
        CCALL_RET ret = {"f", c.code, 0, ctx};
        // Gives each code a value of its own kind; for CCT_NONE it stays 0, since there is nothing
        // to convert. 0x40490fdb is the float nearest to pi, given as bits.
        if (c.code == CCT_INT)
            ret.value = -3;
        else if (c.code == CCT_FLOAT)
            ret.value = 0x40490fdb;
        else if (c.code == CCT_STRING)
            ret.value = reinterpret_cast<intptr_t>("text");
        else if (c.code == CCT_INTARRAY)
            ret.value = reinterpret_cast<intptr_t>(ints);
        else if (c.code == CCT_FLTARRAY)
            ret.value = reinterpret_cast<intptr_t>(floats);
        else if (c.code == CCT_STRARRAY)
            ret.value = reinterpret_cast<intptr_t>(texts);
        Dval *cell = ccall_rv2dval(&ret, c.rvbt);
        if (c.bt < 0) {
            EXPECT_EQ(cell, nullptr);
            EXPECT_EQ(estk_top(0), c.msgno);
            EXPECT_EQ(std::string(estk_gettop(0)), message_text(c.msgno, "f"));
            estk_clear(0);
            continue;
        }
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(Dval_get_basetype(cell), c.bt);
        EXPECT_TRUE(Dval_is_init(cell));
        if (c.code == CCT_INT) {
            EXPECT_EQ(Dval_get_ival(cell), -3);
        }
        if (c.code == CCT_FLOAT) {
            // Compares bits, so a conversion through a number would be noticed.
            EXPECT_EQ(Dval_get_uval(cell), 0x40490fdbu);
        }
        if (c.code == CCT_STRING) {
            // The cell records the context its text was copied into, which is the one given in the
            // record.
            EXPECT_EQ(Dval_get_utlval(cell), ctx);
            EXPECT_STREQ(Dstr_dval2str(cell), "text");
            EXPECT_NE(Dstr_dval2str(cell), static_cast<const char *>("text")) << "the text is copied";
        }
        if (c.bt == BT_ARRAY) {
            // For plain BT_ARRAY the element type follows from the code: texts for CCT_STRARRAY,
            // otherwise integers. In array mode clearing the flag leaves the type asked for, so
            // CCALL_ARRAY_MODE | BT_TIME gives BT_TIME.
            int expected_ebt = c.rvbt == BT_ARRAY ? (c.code == CCT_STRARRAY ? BT_STRING : BT_INTEGER)
                                                  : (c.rvbt & ~CCALL_ARRAY_MODE);
            EXPECT_EQ(Dary_basetype(cell), expected_ebt);
            // The integer list has three elements before its 0; the float and text lists have two.
            EXPECT_EQ(Dary_size(cell), c.code == CCT_INTARRAY ? 3 : 2);
        }
        EXPECT_TRUE(estk_empty(0));
    }
}

TEST_F(CcallConvert, missing_texts_and_lists_become_empty_values)
{
    // A value of 0 is a null pointer here. A function may return null for a text, a list or a
    // binary, and the program then gets an empty value instead of a refusal.
    CCALL_RET ret = {"f", CCT_STRING, 0, ctx};
    Dval *cell = ccall_rv2dval(&ret, BT_STRING);
    ASSERT_NE(cell, nullptr);
    EXPECT_STREQ(Dstr_dval2str(cell), "");
    ret = {"f", CCT_STRARRAY, 0, ctx};
    cell = ccall_rv2dval(&ret, BT_ARRAY);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(Dary_size(cell), 0);
    ret = {"f", CCT_BINARY, 0, ctx};
    cell = ccall_rv2dval(&ret, BT_BINARY);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(Bnry_length(static_cast<Bnry *>(Dval_get_ptr(cell))), 0);
}

TEST_F(CcallConvert, byte_string_lists_become_arrays_of_binaries)
{
    Bnry *one = Bnry_create(ctx, "ab", 2);
    Bnry *two = Bnry_create(ctx, "\0\1\2", 3);
    // The list holds pointers to the binaries and ends with 0. The second binary begins with a
    // zero byte, so it survives only if it is copied by its stored length and not as a C string.
    const intptr_t bodies[] = {reinterpret_cast<intptr_t>(one), reinterpret_cast<intptr_t>(two), 0};
    CCALL_RET ret = {"f", CCT_BNYARRAY, reinterpret_cast<intptr_t>(bodies), ctx};
    Dval *cell = ccall_rv2dval(&ret, CCALL_ARRAY_MODE | BT_BINARY);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(Dary_basetype(cell), BT_BINARY);
    ASSERT_EQ(Dary_size(cell), 2);
    // Element numbers start at 0, so this is the second binary.
    Dval *e = Dary_index(cell, 1, 0);
    Bnry *copy = static_cast<Bnry *>(Dval_get_ptr(e));
    // The array must own a copy, since the source belongs to the function that returned it.
    EXPECT_NE(copy, two);
    ASSERT_EQ(Bnry_length(copy), 3);
    EXPECT_EQ(memcmp(Bnry_getptr(copy), "\0\1\2", 3), 0);
}

/* ---- libraries added at run time ------------------------------------------------- */

class CcallLibrary : public CcallTest {
  protected:
    std::string dir;
    void SetUp() override
    {
        CcallTest::SetUp();
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir = ::testing::TempDir() + "ccall_lib_" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << cmd;
        CcallTest::TearDown();
    }
    // Makes an empty file below dir and returns its path. It creates just the last directory of
    // the path, and the result of mkdir is ignored because that directory often exists already;
    // deeper paths would need more.
    std::string touch(const std::string &rel)
    {
        std::string path = dir + "/" + rel;
        size_t slash = path.rfind('/');
        mkdir(path.substr(0, slash).c_str(), 0700);
        int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        EXPECT_GE(fd, 0) << path;
        close(fd);
        return path;
    }
};

TEST_F(CcallLibrary, a_library_is_named_after_its_file_up_to_the_first_dot)
{
    struct Case {
        const char *rel;
        const char *name;
    };
    // The name is taken from the last path component, so the dot in "x.d" does not cut it, and
    // everything after the first dot goes: "libfoo.so.1" becomes "libfoo".
    const Case cases[] = {{"libfoo.so.1", "libfoo"}, {"x.d/libbar.so", "libbar"}, {"plain", "plain"}};
    for (const Case &c : cases) {
        std::string path = touch(c.rel);
        ASSERT_EQ(ccall_add_dynlib(path.c_str()), 1) << c.rel;
        CCALL_LIB *row = getlibentry(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(std::string(row->path), path);
        // Adding a library records it without loading it, which is why empty files are enough for
        // this test.
        EXPECT_EQ(row->loaded, 0);
    }
    EXPECT_EQ(getlibentry("libfoo.so"), nullptr);
}

TEST_F(CcallLibrary, unreadable_duplicate_and_surplus_libraries_are_refused)
{
    ::testing::internal::CaptureStderr();
    // A file that cannot be found is reported on stderr and not on the error stack.
    EXPECT_EQ(ccall_add_dynlib((dir + "/missing.so").c_str()), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Can't find " + dir + "/missing.so"),
              std::string::npos);
    EXPECT_EQ(getlibentry("missing"), nullptr);

    std::string first = touch("libdup.so");
    std::string second = touch("other/libdup.so.2");
    EXPECT_EQ(ccall_add_dynlib(first.c_str()), 1);
    // Both files give the name "libdup". The later one is refused and the entry keeps the first
    // path, so a library already in use is not replaced.
    EXPECT_EQ(ccall_add_dynlib(second.c_str()), 0);
    EXPECT_EQ(std::string(getlibentry("libdup")->path), first);

    // libdup already holds one place, so counting from 1 fills the table to exactly CCALL_MAXLIBS
    // and the next library is one too many.
    for (int i = 1; i < CCALL_MAXLIBS; i++)
        EXPECT_EQ(ccall_add_dynlib(touch("lib" + std::to_string(i) + ".so").c_str()), 1) << i;
    EXPECT_EQ(ccall_add_dynlib(touch("libsurplus.so").c_str()), 0);
    EXPECT_EQ(getlibentry("libsurplus"), nullptr);
    // Together with libdup this means that at least 100 libraries fit.
    EXPECT_NE(getlibentry("lib99"), nullptr);
}

TEST_F(CcallLibrary, the_kind_of_a_library_comes_from_its_elf_header)
{
    EXPECT_EQ(ccall_is_shared_object(CCALL_TEST_LIB), 1);
    // An assembled module is readable but has no ELF header, so it counts as not shared.
    std::string ao = assemble(".module k\n.func public f()\n.end\n");
    EXPECT_EQ(ccall_is_shared_object(ao.c_str()), 0);
    // The name ending does not matter: an empty file and a missing one both answer 0 despite their
    // ".so".
    EXPECT_EQ(ccall_is_shared_object(touch("empty.so").c_str()), 0);
    EXPECT_EQ(ccall_is_shared_object((dir + "/none.so").c_str()), 0);

    /* Ccall_add_slib sends each kind its own way. */
    EXPECT_EQ(Ccall_add_slib(oset, CCALL_TEST_LIB), 1);
    EXPECT_NE(getlibentry("libccalltest"), nullptr);
    // A module goes into the object set, where its own name k finds it, and leaves no entry among
    // the libraries.
    EXPECT_EQ(Ccall_add_slib(oset, ao.c_str()), 1);
    EXPECT_GE(Omgr_getobjid(oset, "k"), 0);
    EXPECT_EQ(getlibentry("k"), nullptr);
}

// Module u has a function for each kind of argument and result. The type after the arrow decides
// how the result is converted, and "integer[]" asks for an array with integer elements. ct_missing
// is a name the library does not define, and quiet calls ct_greet for no result.
const char *const lib_module = ".module u\n"
                               ".func public add() : integer\n"
                               "    ccall:2 libccalltest:ct_add -> integer\n"
                               ".end\n"
                               ".func public ten() : integer\n"
                               "    ccall:10 libccalltest:ct_ten -> integer\n"
                               ".end\n"
                               ".func public half() : float\n"
                               "    ccall:1 libccalltest:ct_half -> float\n"
                               ".end\n"
                               ".func public greet() : string\n"
                               "    ccall:1 libccalltest:ct_greet -> string\n"
                               ".end\n"
                               ".func public squares() : array<integer>\n"
                               "    ccall:1 libccalltest:ct_squares -> integer[]\n"
                               ".end\n"
                               ".func public words() : array<string>\n"
                               "    ccall:0 libccalltest:ct_words -> string[]\n"
                               ".end\n"
                               ".func public callback() : integer\n"
                               "    ccall:1 libccalltest:ct_callback -> integer\n"
                               ".end\n"
                               ".func public quiet()\n"
                               "    pccall:1 libccalltest:ct_greet -> void\n"
                               ".end\n"
                               ".func public abort() : integer\n"
                               "    ccall:0 libccalltest:ct_abort -> integer\n"
                               ".end\n"
                               ".func public missing() : integer\n"
                               "    ccall:0 libccalltest:ct_missing -> integer\n"
                               ".end\n";

// Registers the test library and loads module u; the library itself is loaded at the first call
// that needs it.
class CcallLibraryCalls : public CcallTest {
  protected:
    void SetUp() override
    {
        CcallTest::SetUp();
        ASSERT_EQ(ccall_add_dynlib(CCALL_TEST_LIB), 1);
        load(lib_module);
    }
};

TEST_F(CcallLibraryCalls, library_functions_answer_integers_floats_texts_and_arrays)
{
    at_function("u", "add");
    push_int(40);
    // A BT_TIME cell is passed as an ordinary integer, so the sum is 42 and the result is a plain
    // integer.
    push_int(2, BT_TIME);
    ASSERT_EQ(exec_ccall(xcon), 1);
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(Dval_get_basetype(top()), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(top()), 42);
    // The first call into the library has loaded it.
    EXPECT_EQ(getlibentry("libccalltest")->loaded, 1);

    // Ten arguments are accepted, while the handler tests see eleven refused.
    at_function("u", "ten");
    for (int i = 1; i <= 10; i++)
        push_int(i);
    ASSERT_EQ(exec_ccall(xcon), 1);
    EXPECT_EQ(Dval_get_ival(top()), 385); /* the sum of i * i */

    at_function("u", "half");
    push_float(5.0f);
    ASSERT_EQ(exec_ccall(xcon), 1);
    EXPECT_EQ(Dval_get_basetype(top()), BT_FLOAT);
    // 2.5 is exact in binary, so the floats can be compared for equality.
    EXPECT_EQ(Dval_get_fval(top()), 2.5f);

    at_function("u", "greet");
    push_str("world");
    ASSERT_EQ(exec_ccall(xcon), 1);
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(top_text(), "hello, world");

    at_function("u", "squares");
    push_int(4);
    ASSERT_EQ(exec_ccall(xcon), 1);
    ASSERT_EQ(Dval_get_basetype(top()), BT_ARRAY);
    EXPECT_EQ(Dary_basetype(top()), BT_INTEGER);
    ASSERT_EQ(Dary_size(top()), 4);
    // Element 3 is the fourth square, 4 * 4.
    EXPECT_EQ(Dval_get_ival(Dary_index(top(), 3, 0)), 16);

    at_function("u", "words");
    ASSERT_EQ(exec_ccall(xcon), 1);
    ASSERT_EQ(Dval_get_basetype(top()), BT_ARRAY);
    ASSERT_EQ(Dary_size(top()), 3);
    EXPECT_STREQ(Dstr_dval2str(Dary_index(top(), 2, 0)), "gamma");
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(CcallLibraryCalls, a_library_calls_back_into_the_engine)
{
    at_function("u", "callback");
    // The library gets this number, and the checks below find it both as the result and as the
    // message on the engine's error stack, with an argument set by the library. That works only if
    // the library and the test share one engine state.
    push_int(3902);
    ASSERT_EQ(exec_ccall(xcon), 1);
    EXPECT_EQ(Dval_get_ival(top()), 3902);
    EXPECT_EQ(std::string(estk_gettop(0)), message_text(3902, "from the library"));
    estk_clear(0);
}

TEST_F(CcallLibraryCalls, pccall_of_a_library_function_pushes_nothing)
{
    // ct_greet does return a text, as greet shows; with void as the type it is dropped.
    at_function("u", "quiet");
    push_str("x");
    ASSERT_EQ(exec_ccall(xcon), 1);
    EXPECT_EQ(depth(), 0);
}

TEST_F(CcallLibraryCalls, a_built_in_asking_for_abort_fails_its_call_fatally)
{
    at_function("u", "abort");
    EXPECT_EQ(exec_ccall(xcon), 0);
    EXPECT_EQ(estk_top(0), CCALL_MSG_ABORT);
    EXPECT_EQ(estk_topsev(0), EMI_FATAL);
    // The abort request must not stay set after the failed call, or it could affect a later one.
    EXPECT_EQ(trace_abort, 0);
    estk_clear(0);
}

TEST_F(CcallLibraryCalls, a_function_the_library_lacks_falls_through_to_the_tables)
{
    at_function("u", "missing");
    ::testing::internal::CaptureStderr();
    // The library is loaded but lacks the function. This is reported on stderr, the search goes on
    // to the tables, and only when they have no such row does the call fail with the full name.
    EXPECT_EQ(exec_ccall(xcon), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Can't find ct_missing in libccalltest"), std::string::npos) << err;
    EXPECT_EQ(estk_top(0), CCALL_MSG_UNKNOWN);
    EXPECT_EQ(std::string(estk_gettop(0)), message_text(CCALL_MSG_UNKNOWN, "libccalltest:ct_missing"));
    estk_clear(0);
}

TEST_F(CcallLibraryCalls, a_library_that_cannot_be_loaded_is_reported_and_skipped)
{
    std::string bad = ::testing::TempDir() + "libbroken_" + std::to_string(getpid()) + ".so";
    FILE *f = fopen(bad.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The file is readable, so adding it succeeds; that it is no library comes out when a function
    // is first looked up in it.
    fputs("not a library\n", f);
    fclose(f);
    paths.push_back(bad);
    ASSERT_EQ(ccall_add_dynlib(bad.c_str()), 1);
    // The name ends at the first dot, so ".so" is left off while the process id remains part of
    // it.
    std::string module = "libbroken_" + std::to_string(getpid());
    ::testing::internal::CaptureStderr();
    void *fn = nullptr;
    EXPECT_EQ(ccall_is_dynamic(module.c_str(), "f", &fn), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Can't load " + bad), std::string::npos) << err;
    EXPECT_NE(err.find("dlload"), std::string::npos) << err;
    // A failed load leaves the entry in place but not marked as loaded.
    EXPECT_EQ(getlibentry(module.c_str())->loaded, 0);
}

/* Whole programs, once the instruction loop dispatches C calls. */
TEST_F(CcallLibraryCalls, a_program_calls_the_library)
{
    // exec_ccall can be run directly without the loop, but a whole program needs the loop to reach
    // it, so the test is skipped until both opcodes are wired.
    if (!ccall_test::dispatch_wired())
        GTEST_SKIP() << "the instruction loop does not dispatch CCALL/PCCALL to exec_ccall yet";
    load(".module p\n"
         ".func public main() : integer\n"
         "    push #40\n"
         "    push #2\n"
         "    ccall:2 libccalltest:ct_add -> integer\n"
         "    fret stk\n"
         ".end\n");
    EXPECT_EQ(run_int("p", "main"), 42);
}

/* The engine program: a library given with -ls answers the program's C calls and calls
 * back into the engine, whose functions the program exports. */
TEST_F(CcallLibraryCalls, the_engine_takes_a_library_from_its_command_line)
{
    std::string reason = engine_proc::engine_skip_reason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    /* The engine runs as the administrative user: it loads copies in a home it can read. */
    engine_proc::EngineHome home;
    ASSERT_TRUE(home.ok());
    std::string ao = assemble(".module p\n"
                              ".func public main() : integer\n"
                              "    push #3902\n"
                              "    pccall:1 libccalltest:ct_callback -> void\n"
                              "    push #40\n"
                              "    push #2\n"
                              "    ccall:2 libccalltest:ct_add -> integer\n"
                              "    fret stk\n"
                              ".end\n");
    // Built from the path of the assembled module before ao is changed to the copy, so the error
    // output stays outside the engine's home.
    std::string err = ao + ".err";
    paths.push_back(err);
    std::string lib = home.add(CCALL_TEST_LIB);
    ao = home.add(ao);
    // An empty path means that the copy into the home failed.
    ASSERT_FALSE(lib.empty() || ao.empty());
    // The options -ls and -l name the library and the module, followed by the module and function
    // to run. The quotes keep paths with spaces whole in the shell.
    std::string cmd = "QVD_HOME='" + home.path() + "' '" + CCALL_TEST_ENGINE + "' -ls '" + lib + "' -l '" + ao +
                      "' p main 2>'" + err + "'";
    int status = system(cmd.c_str());
    // Must come first, since WEXITSTATUS has a meaning only for a process that exited normally.
    ASSERT_TRUE(WIFEXITED(status)) << cmd;
    // The integer main returns becomes the exit status; 42 fits its range of 0 to 255.
    EXPECT_EQ(WEXITSTATUS(status), 42) << cmd;
    FILE *f = fopen(err.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[512];
    // A line longer than the buffer arrives in pieces, which are simply joined again.
    while (fgets(buf, sizeof buf, f) != nullptr)
        text += buf;
    fclose(f);
    // The message pushed from inside the library is printed on stderr by the engine, which shows
    // that the call back reached the engine's own error stack.
    EXPECT_NE(text.find(message_text(3902, "from the library")), std::string::npos) << text;
}

} // namespace
