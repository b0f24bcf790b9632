// Assembles a small module into a temporary library, loads it into an object set and runs the
// object-code checks on it. Records are reached as raw pointers into the loaded segments, so a
// write through them is what Overify_module reads next. A refusal shows in three places: the
// return value 0, the code on top of the error stack and the text on stderr. Later tests move from
// one module to calls made through a link and to whole libraries read by Overify_addlib.
#define QVD_SRC "tests/acc.obj/overify_test"
/* The load-time check of object code: a sound module passes; one damaged field at a
 * time (the library assembled here, then one record changed in memory, as a damaged
 * file would read) is refused with 1405 before anything runs; a library with a
 * refused module is taken out whole. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "acc.obj/omgr.h"
#include "acc.obj/overify.h"
#include "acc.obj/oseg.h"
#include "acc.tree/opcodes.h"
#include "acc.tree/orec.h"
#include "acc/dval.h"
#include "asm.h"
#include "emi/estk.h"

namespace {

/* Instruction numbers below are those of this text, counted from 0. */
constexpr const char *SOUND = R"(
.module m
.data d : integer = 5
.func public f(a : integer) : integer
    push %a
    add #1
    fret stk
.end
.func public g() : integer
    push @d
    fcall f
    jump done
done:
    fret stk
.end
)";
/* f: 0 push, 1 add, 2 fret; g: 3 push @d, 4 fcall, 5 jump, 6 fret. */
constexpr int32_t F_ADD = 1, G_PUSH = 3, G_CALL = 4, G_JUMP = 5, G_FRET = 6;

class OverifyTest : public ::testing::Test {
  public:
    MTXID ctx = MTXID_BAD;
    Oset *oset = nullptr;
    std::string path;

    // The process id in the file name keeps test processes that run side by side from overwriting
    // each other's library. The module is loaded with Omgr_addlib, so that the tests themselves
    // decide when Overify_module runs on it.
    void SetUp() override
    {
        estk_clear(0);
        ctx = MTX_OPEN();
        oset = Omgr_creset(ctx);
        path = ::testing::TempDir() + "overify_" + std::to_string(getpid()) + ".ao";
        ASSERT_EQ(Asm_assemble_text("m.qas", SOUND, nullptr, path.c_str(), stderr, nullptr), 1);
        ASSERT_EQ(Omgr_addlib(oset, path.c_str()), 1);
    }
    void TearDown() override
    {
        unlink(path.c_str());
        Mtx_close(ctx);
        estk_clear(0);
    }
    OBJID m() { return Omgr_getobjid(oset, "m"); }
    // Gives a pointer to record elno of a segment of m. T must be the record type that segid
    // holds, because the address is computed from sizeof(T), and elno is not checked against the
    // segment's length. The unlock comes before the return, so the caller holds no lock to give
    // back.
    template <typename T> T *rec(int segid, int32_t elno)
    {
        Oseg *seg = Omgr_lockseg(oset, m(), segid);
        Omgr_unlseg(oset, m(), segid);
        return static_cast<T *>(seg->data) + elno;
    }
    Inst *inst(int32_t n) { return rec<Inst>(OSID_INST, n); }
};

// Guards the damage cases below: if the untouched module were refused, their refusals would prove
// nothing. The empty error stack shows that passing leaves no error behind.
TEST_F(OverifyTest, a_sound_module_passes)
{
    EXPECT_EQ(Overify_module(oset, m()), 1);
    EXPECT_TRUE(estk_empty(0));
}

// Changes one record per case and expects the same code for each, since the code tells only that
// the object code is bad, while the SCOPED_TRACE label tells which case failed.
TEST_F(OverifyTest, one_damaged_field_refuses_the_module)
{
    struct Case {
        const char *what;
        // Takes the fixture as a parameter, not a captured pointer, because the records have to be
        // looked up after the module has been loaded anew for the case.
        std::function<void(OverifyTest &)> damage;
    };
    // The damage is chosen against SOUND. The function f has one formal, so frame offset -2
    // reaches beneath it, and argument counts 2 and 0 miss it on either side. The jump at 5 with
    // operand -4 lands on 1 or 2, whether counted from the jump or from the next instruction, and
    // both belong to f. The fret at 6 is the last instruction, so turning it into a pop lets g run
    // off its end. A segment index carries the segment id above the low 16 bits, so 12 << 16 is
    // element 0 of segment 12.
    const Case cases[] = {
        {"opcode out of the table", [](OverifyTest &t) { t.inst(F_ADD)->opcode = 99; }},
        {"opcode that does not run", [](OverifyTest &t) { t.inst(F_ADD)->opcode = OP_PAT; }},
        {"address mode 6", [](OverifyTest &t) { t.inst(F_ADD)->admode = INST_MKADMODE(6, 0); }},
        {"immediate of no base type", [](OverifyTest &t) { t.inst(F_ADD)->modearg = 40; }},
        {"frame offset below the formals",
         [](OverifyTest &t) { *t.inst(F_ADD) = Inst{OP_ADD, 0, INST_MKADMODE(AMT_FRAME, 0), 0, -2}; }},
        {"negative stack distance",
         [](OverifyTest &t) { *t.inst(F_ADD) = Inst{OP_ADD, 0, INST_MKADMODE(AMT_STACK, 0), 0, -1}; }},
        {"data index past the data", [](OverifyTest &t) { t.inst(G_PUSH)->operand = Oseg_mkseginx(OSID_DVAL, 999); }},
        {"data operand naming code", [](OverifyTest &t) { t.inst(G_PUSH)->operand = Oseg_mkseginx(OSID_INST, 0); }},
        {"segment id 12", [](OverifyTest &t) { t.inst(G_PUSH)->operand = 12 << 16; }},
        {"jump out of its function", [](OverifyTest &t) { t.inst(G_JUMP)->operand = -4; }},
        {"jump past the code", [](OverifyTest &t) { t.inst(G_JUMP)->operand = 1000; }},
        {"jump condition 9", [](OverifyTest &t) { t.inst(G_JUMP)->oparg = 9; }},
        {"jump by a frame operand", [](OverifyTest &t) { t.inst(G_JUMP)->admode = INST_MKADMODE(AMT_FRAME, 0); }},
        {"call into the middle of a function", [](OverifyTest &t) { t.inst(G_CALL)->operand -= 1; }},
        {"call with one argument too many", [](OverifyTest &t) { t.inst(G_CALL)->oparg = 2; }},
        {"call with none", [](OverifyTest &t) { t.inst(G_CALL)->oparg = 0; }},
        {"call by an immediate", [](OverifyTest &t) { t.inst(G_CALL)->admode = INST_MKADMODE(AMT_IMMEDIATE, 0); }},
        {"function that runs past its end", [](OverifyTest &t) { t.inst(G_FRET)->opcode = OP_POP; }},
        {"function name outside the texts",
         [](OverifyTest &t) { t.rec<Fsym>(OSID_FSYM, 0)->naminx = Oseg_mkseginx(OSID_STR, 60000); }},
        {"function start outside the code",
         [](OverifyTest &t) { t.rec<Fsym>(OSID_FSYM, 1)->instinx = Oseg_mkseginx(OSID_INST, 500); }},
        {"formal list outside the lists",
         [](OverifyTest &t) { t.rec<Fsym>(OSID_FSYM, 0)->flstinx = Oseg_mkseginx(OSID_ILST, 9999); }},
        {"type outside the types",
         [](OverifyTest &t) { t.rec<Dsym>(OSID_DSYM, 0)->tspcinx = Oseg_mkseginx(OSID_TSPC, 77); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a newly assembled module, so damage does not add up. The first
        // TearDown undoes the framework's own SetUp, and the last SetUp is undone by the
        // framework's TearDown. TearDown has to come first, because SetUp overwrites ctx and oset
        // and writes to the same path.
        TearDown();
        SetUp();
        c.damage(*this);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Overify_module(oset, m()), 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(estk_top(0), 1405);
        EXPECT_NE(err.find("Object code of module m: "), std::string::npos) << err;
    }
}

// How many arguments a linked call needs is known once the function behind the link is found, so
// module o loads without complaint although one of its calls is wrong.
TEST_F(OverifyTest, calls_through_a_link_must_pass_what_the_function_found_takes)
{
    const std::string other = ::testing::TempDir() + "overify_other_" + std::to_string(getpid()) + ".ao";
    // Both functions call m.f, one with 2 arguments and one with 1. What counts is the number
    // written in the instruction: two() pushes a single value and still claims 2.
    ASSERT_EQ(Asm_assemble_text("o.qas",
                                ".module o\n.func public two() : integer\n push #1\n fcall:2 m.f\n fret stk\n.end\n"
                                ".func public one() : integer\n push #1\n fcall:1 m.f\n fret stk\n.end\n",
                                nullptr, other.c_str(), stderr, nullptr),
              1);
    ASSERT_EQ(Overify_addlib(oset, other.c_str()), 1);
    OBJID o = Omgr_getobjid(oset, "o");
    Oseg *links = Omgr_lockseg(oset, o, OSID_LINK);
    // The two calls share one link record, so checking that link has to look at both calls and
    // find the wrong one.
    ASSERT_EQ(links->numused, 1);
    const Link *link = static_cast<const Link *>(links->data);
    testing::internal::CaptureStderr();
    // The 1 is the number of formals of m.f; fcall:2 disagrees with it and fcall:1 agrees. The
    // segment stays locked until the end of the test because link points into it.
    EXPECT_EQ(Overify_link_calls(oset, o, link, 1), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(estk_top(0), 1405);
    EXPECT_NE(err.find("2 arguments for 1 formals"), std::string::npos) << err;
    estk_clear(0);
    Omgr_unlseg(oset, o, OSID_LINK);
    unlink(other.c_str());
}

TEST_F(OverifyTest, a_library_with_a_refused_module_is_taken_out_whole)
{
    /* Two modules in one library; the second jumps out of its code. */
    const std::string lib = ::testing::TempDir() + "overify_two_" + std::to_string(getpid()) + ".ao";
    // The module good comes first and is sound, so its absence afterwards shows that modules
    // accepted before the refusal are removed too. In bad, a relative jump of 50 leaves a function
    // of two instructions.
    ASSERT_EQ(Asm_assemble_text("two.qas",
                                ".module good\n.func public f() : integer\n fret #1\n.end\n"
                                ".module bad\n.func public f() : integer\n jump rel(50)\n fret #1\n.end\n",
                                nullptr, lib.c_str(), stderr, nullptr),
              1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Overify_addlib(oset, lib.c_str()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(estk_top(0), 1405);
    EXPECT_NE(err.find("Object code of module bad: instruction 0: jump outside its function."), std::string::npos)
        << err;
    EXPECT_EQ(Omgr_have_module(oset, "good"), 0);
    EXPECT_EQ(Omgr_have_module(oset, "bad"), 0);
    /* The module that was there before stays. */
    EXPECT_EQ(Omgr_have_module(oset, "m"), 1);
    unlink(lib.c_str());
}

TEST_F(OverifyTest, a_segment_without_its_signature_at_first_reading_is_damage_not_an_exit)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Takes the last signature in the file and changes one byte of it, giving XSEG. The length
    // stays the same, so everything else in the file keeps its offset.
    size_t at = bytes.rfind("OSEG");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'X';
    const std::string damaged = path + ".nosig";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(damaged, std::ios::binary) << bytes;
    // The fixture's set already holds a module m, so a new set is needed for the check that m was
    // not added.
    Oset *fresh = Omgr_creset(ctx);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Overify_addlib(fresh, damaged.c_str()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(estk_top(0), 1405);
    EXPECT_EQ(Omgr_have_module(fresh, "m"), 0);
    unlink(damaged.c_str());
}

} // namespace
