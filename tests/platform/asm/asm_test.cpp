/*
 * asm_test.cpp - the DIzidu assembler: libraries it writes are read back through the
 * object manager and checked record by record; bad texts give the right diagnostic at
 * the right line; the program answers to the outside compiler's command line; the dump
 * tool shows the modules.
 */
#define QVD_SRC "tests/platform/asm/asm_test"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "acc.obj/omgr.h"
#include "acc.obj/oseg.h"
#include "acc.tree/decl.h"
#include "acc.tree/opcodes.h"
#include "acc.tree/orec.h"
#include "acc/dstr.h"
#include "acc/dval.h"
#include "asm.h"
#include "emi/estk.h"
#include "util/mfil.h"
#include "util/mtx.h"

namespace {

namespace fs = std::filesystem;

/* A scratch directory, an object set to load what was assembled, and helpers that read
 * a module's records by segment index. */
class AsmTest : public ::testing::Test {
  protected:
    // Scratch directory made afresh for each test and deleted with its contents in TearDown;
    // path() and write_file() place names inside it.
    fs::path dir;
    // The memory context the object set is created in. It is closed in TearDown, so pointers that
    // rec(), str() and seg() return must not be kept beyond the test body.
    MTXID ctx = MTXID_BAD;
    Oset *oset = nullptr;

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's in place, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/asm_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ctx = MTX_OPEN();
        oset = Omgr_creset(ctx);
        ASSERT_NE(oset, nullptr);
    }
    void TearDown() override
    {
        // The set gets no release call of its own, since it was created in this context. Clearing
        // the error stack afterwards keeps an entry left by one test, such as the 1500 of the
        // unwritable output, from being on top when the next test in the same process looks.
        Mtx_close(ctx);
        estk_clear(0);
        fs::remove_all(dir);
    }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
    // the file closed before a program or the assembler opens it.
    void write_file(const std::string &name, const std::string &text) const { std::ofstream(path(name)) << text; }

    /* Assembles text into lib.ao and adds the library to the set. */
    void assemble(const std::string &text, const std::vector<std::string> &incdirs = {})
    {
        // These pointers borrow the strings in incdirs, which outlive the call below.
        std::vector<const char *> dirs;
        for (const std::string &d : incdirs)
            dirs.push_back(d.c_str());
        // The assembler gets the list without a count; the null pointer ends it, also when no
        // directories were given.
        dirs.push_back(nullptr);
        AsmResult res;
        std::string out = path("lib.ao");
        // The text comes from memory, so t.das need not exist; its path gives the file name in
        // line records and the directory where includes are looked up first. The assertions return
        // from this helper alone, not from the test that called it, which then goes on with an
        // empty set.
        ASSERT_EQ(Asm_assemble_text(path("t.das").c_str(), text.c_str(), dirs.data(), out.c_str(), stderr, &res), 1);
        ASSERT_EQ(res.errors, 0);
        ASSERT_EQ(Omgr_addlib(oset, out.c_str()), 1);
    }

    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value; on an
    // unknown module the failure is recorded and OBJID_BAD goes back to the caller.
    OBJID objid(const char *module)
    {
        OBJID id = Omgr_getobjid(oset, module);
        EXPECT_NE(id, OBJID_BAD) << module;
        return id;
    }
    // Turns a segment index into a pointer. An index carries the segment number above the low 16
    // bits and the entry below: 0x10001 in the dump test is entry 1 of segment 1, MSYM. The cast
    // checks nothing, so T must be the record type of the segment the index names.
    template <typename T> T *rec(OBJID id, int32_t inx) { return static_cast<T *>(Omgr_inx2ptr(oset, id, inx)); }
    const char *str(OBJID id, int32_t naminx) { return rec<const char>(id, naminx); }
    Oseg *seg(OBJID id, int segid) { return Omgr_lockseg(oset, id, segid); }

    /* A public function's first instruction. */
    Inst *entry(const char *module, const char *func)
    {
        // The final 0 restricts the lookup to public functions, so a test function must be
        // declared public to be found here. A private one needs a lookup of its own with 1, as for
        // helper in the linking test.
        OBJID id = objid(module);
        Fsym *f = Fsym_lookup(seg(id, OSID_FSYM), seg(id, OSID_STR), func, 0);
        EXPECT_NE(f, nullptr) << func;
        // Null when the function is missing, after the failure is recorded; a test that indexes
        // the result relies on the name being there.
        return f ? rec<Inst>(id, f->instinx) : nullptr;
    }
};

// The bit pattern of a float as an integer, which is how an immediate float sits in an
// instruction's operand: 1.0f gives 0x3f800000. Copying the bytes avoids reading a float through
// an integer pointer, which the language leaves undefined.
uint32_t bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

/* ---- modules that link to each other --------------------------------------------- */

const char *two_modules = R"(
; alpha calls beta and reads its data; beta calls back into alpha
.module alpha
.func public twice(n : integer) : integer
    push %n
    add %n
    fret stk
.end
.func public main() : integer
    push #21
    fcall:1 beta.add_one
    push @beta.base
    add stk
    fret stk
.end

.module beta
.data public base : integer = 100
.func public add_one(x : integer) : integer
    push %x
    add #1
    fcall helper
    fret stk
.end
.func private helper(v : integer) : integer
    push %v
    fcall:1 alpha.twice
    fret stk
.end
)";

// Nothing is executed here. The test follows the records from instruction to link to symbol to
// name, then looks that name up in the other module's own tables, because a link holds names and
// no address in the other module.
TEST_F(AsmTest, two_modules_link_to_each_other_by_module_and_symbol_names)
{
    assemble(two_modules);
    OBJID a = objid("alpha"), b = objid("beta");

    /* alpha's call goes through a function link naming beta and add_one. */
    Inst *call = entry("alpha", "main") + 1;
    // The entry is push #21, so the call is one instruction further on.
    ASSERT_EQ(call->opcode, OP_FCALL);
    EXPECT_EQ(call->oparg, 1);
    EXPECT_EQ(INST_ADM_TYPE(call->admode), AMT_SEGMENT);
    // An assertion and not an expectation, since the next statement reads the operand's target as
    // a Link, which would be meaningless for an index into another segment.
    ASSERT_EQ(Oseg_inx2id(call->operand), OSID_LINK);
    Link *fl = rec<Link>(a, call->operand);
    EXPECT_EQ(fl->linktype, LT_FUNC);
    // The link is still unresolved after loading; what it has to offer is the pair of names
    // checked next.
    EXPECT_EQ(fl->linked, 0);
    EXPECT_STREQ(str(a, rec<Msym>(a, fl->msyminx)->naminx), "beta");
    EXPECT_STREQ(str(a, rec<Fsym>(a, fl->lsyminx)->naminx), "add_one");
    // Alpha holds a function symbol for add_one although it does not define it; the external class
    // tells it apart from alpha's own functions.
    EXPECT_EQ(DECL_FLV_CLASS(rec<Fsym>(a, fl->lsyminx)->flavor), FLV_CL_EXT);

    /* The data reference is a data link whose symbol names beta's public datum. */
    Inst *push = call + 1;
    Link *dl = rec<Link>(a, push->operand);
    EXPECT_EQ(dl->linktype, LT_DATA);
    const char *dname = str(a, rec<Dsym>(a, dl->lsyminx)->naminx);
    // The name is taken from alpha's string segment but searched for in beta's symbols, the same
    // step that has to succeed when the link is resolved.
    Dsym *target = Dsym_lookup(seg(b, OSID_DSYM), seg(b, OSID_STR), dname);
    ASSERT_NE(target, nullptr);
    Dval *base = rec<Dval>(b, Dsym_get_dataloc(target));
    EXPECT_EQ(Dval_get_basetype(base), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(base), 100);

    /* beta's call back resolves to alpha's public function; its private one is hidden. */
    Inst *back = entry("beta", "add_one") + 2;
    // The entry plus 2 skips push and add and lands on the call to helper. Calls inside a module
    // need no link record.
    EXPECT_EQ(INST_ADM_TYPE(back->admode), AMT_RELATIVE) << "same-module call";
    Fsym *helper = Fsym_lookup(seg(b, OSID_FSYM), seg(b, OSID_STR), "helper", 1);
    ASSERT_NE(helper, nullptr);
    // The same name with a last argument of 0 finds nothing, which is what keeps a private
    // function out of reach of other modules.
    EXPECT_EQ(Fsym_lookup(seg(b, OSID_FSYM), seg(b, OSID_STR), "helper", 0), nullptr);
    // A relative operand counts whole instructions from the call itself, not from the one after
    // it: a call at instruction 2 to a function that starts at 4 has operand 2.
    EXPECT_EQ(back + back->operand, rec<Inst>(b, helper->instinx));
    // The second instruction of helper is its fcall to alpha.twice, so this operand is a link in
    // beta's own segment.
    Link *bl = rec<Link>(b, (rec<Inst>(b, helper->instinx) + 1)->operand);
    EXPECT_STREQ(str(b, rec<Msym>(b, bl->msyminx)->naminx), "alpha");
    EXPECT_NE(Fsym_lookup(seg(a, OSID_FSYM), seg(a, OSID_STR), str(b, rec<Fsym>(b, bl->lsyminx)->naminx), 0), nullptr);

    /* The module symbol lists its imports. */
    Msym *self = rec<Msym>(a, Oseg_mkseginx(OSID_MSYM, 0));
    // Entry 0 of the MSYM segment is the module itself; the modules it refers to follow from entry
    // 1.
    EXPECT_STREQ(str(a, self->naminx), "alpha");
    int32_t *mlst = rec<int32_t>(a, self->mlstinx);
    EXPECT_STREQ(str(a, rec<Msym>(a, mlst[0])->naminx), "beta");
    // Lists of segment indices have no count and end in -1. Reading it in the second place also
    // proves that beta, used by both a call and a data reference, is listed once.
    EXPECT_EQ(mlst[1], -1);
}

// Checks what a function header alone produces: the formals' symbols with their frame places, and
// the type cells of formals and result.
TEST_F(AsmTest, formals_and_result_types_come_from_type_specifications)
{
    assemble(R"(
.module m
.func public f(a : integer, ref s : string, g : generic) : float
    fret #1.0
.end
)");
    OBJID id = objid("m");
    Fsym *f = Fsym_lookup(seg(id, OSID_FSYM), seg(id, OSID_STR), "f", 0);
    ASSERT_NE(f, nullptr);
    // Formals lie below the frame base with the last one at -1, so the offset of a formal depends
    // on how many follow it: with three, a is at -3, s at -2 and g at -1.
    const struct {
        const char *name;
        int bt;
        int callmode;
        int32_t frame;
    } formals[] = {
        {"a", BT_INTEGER, FLV_CM_VAL, -3}, {"s", BT_STRING, FLV_CM_REF, -2}, {"g", BT_GENERIC, FLV_CM_VAL, -1}};
    int32_t *fl = rec<int32_t>(id, f->flstinx);
    for (size_t i = 0; i < 3; i++) {
        Dsym *d = rec<Dsym>(id, fl[i]);
        EXPECT_STREQ(str(id, d->naminx), formals[i].name);
        EXPECT_EQ(DECL_FLV_CLASS(d->flavor), FLV_CL_FRML);
        EXPECT_EQ(DECL_FLV_CALLMODE(d->flavor), formals[i].callmode);
        EXPECT_EQ(Dsym_get_dataloc(d), formals[i].frame);
        // A type is reached in two steps: the symbol names a type specification, and that names a
        // prototype cell whose base type is the declared one.
        Tspc *t = rec<Tspc>(id, d->tspcinx);
        EXPECT_EQ(Dval_get_basetype(rec<Dval>(id, t->dvalinx)), formals[i].bt) << formals[i].name;
    }
    // The terminator straight after the third entry shows that no further formal was recorded.
    EXPECT_EQ(fl[3], -1);
    EXPECT_EQ(Dval_get_basetype(rec<Dval>(id, rec<Tspc>(id, f->tspcinx)->dvalinx)), BT_FLOAT);
}

/* ---- module data ----------------------------------------------------------------- */

TEST_F(AsmTest, module_data_is_patched_into_strings_arrays_tables_and_composites)
{
    // This is a raw string, so the backslashes in greeting reach the assembler and it resolves the
    // escapes itself; the expected text further down is an ordinary literal in which C++ has
    // already done so.
    assemble(R"(
.module m
.type pair = {integer, string}
.data public const greeting : string = "it's \"x\"\n"
.data public empty : string
.data public names : array<string>
.data public grid : array<array<integer>>
.data public index : table<string, pair>
.data public p : pair = {7, "seven"}
.data public nested : {boolean, {float, string}, time} = {true, {1.5, "in"}, 99}
.data public g : generic = 3
.data public r : float = -2
)");
    OBJID id = objid("m");
    Oseg *ds = seg(id, OSID_DSYM), *ss = seg(id, OSID_STR);
    // Finds a datum's cell by name. The symbol is dereferenced after the expectation, so a name
    // passed here must be one the text above declares.
    auto cell = [&](const char *name) {
        Dsym *d = Dsym_lookup(ds, ss, name);
        EXPECT_NE(d, nullptr) << name;
        return rec<Dval>(id, Dsym_get_dataloc(d));
    };

    Dval *s = cell("greeting");
    // Flags are compared whole, so an additional flag on the cell would fail as well as a missing
    // one.
    EXPECT_EQ(Dval_get_dvflags(s), DVF_INIT | DVF_ABSP);
    EXPECT_STREQ(Dstr_dval2str(s), "it's \"x\"\n");
    EXPECT_EQ(DECL_FLV_VOLATILITY(Dsym_lookup(ds, ss, "greeting")->flavor), FLV_VOL_CONST);
    // Declared without a value, the cell exists and has its type but is not marked as initialised.
    EXPECT_FALSE(Dval_is_init(cell("empty")));

    Dval *a = cell("names");
    EXPECT_EQ(Dval_get_basetype(a), BT_ARRAY);
    EXPECT_EQ(Dval_get_dvflags(a), DVF_ABSP) << "an uninitialised array pointing at its prototype";
    EXPECT_EQ(Dval_get_basetype(static_cast<Dval *>(Dval_get_ptr(a))), BT_STRING);
    // Prototypes nest: the pointer in grid's cell leads to a prototype for the inner array, whose
    // own pointer leads to the integer prototype.
    Dval *inner = static_cast<Dval *>(Dval_get_ptr(cell("grid")));
    EXPECT_EQ(Dval_get_basetype(inner), BT_ARRAY);
    EXPECT_EQ(Dval_get_basetype(static_cast<Dval *>(Dval_get_ptr(inner))), BT_INTEGER);

    // For a table the pointer leads to two adjacent prototypes, first the key's and then the
    // value's.
    Dval *key = static_cast<Dval *>(Dval_get_ptr(cell("index")));
    EXPECT_EQ(Dval_get_basetype(key), BT_STRING);
    EXPECT_EQ(Dval_get_gnrcbt(key + 1), BT_COMP) << "the value prototype follows the key's";

    Dval *p = cell("p");
    EXPECT_EQ(Dval_get_gnrcbt(p), BT_COMP);
    // A composite carries the relative pointer flag where strings and arrays carry the absolute
    // one. Its cells follow the head directly: the count at p + 1, then the members from p + 2.
    EXPECT_EQ(Dval_get_dvflags(p), DVF_INIT | DVF_RELP);
    EXPECT_EQ(Dval_get_ival(p + 1), 3) << "count cell: itself and two members";
    EXPECT_EQ(Dval_get_ival(p + 2), 7);
    EXPECT_STREQ(Dstr_dval2str(p + 3), "seven");

    Dval *n = cell("nested");
    // An inner composite is laid out in place with a head and count of its own: cells 0 and 1 are
    // the outer head and count, 2 the boolean, 3 and 4 the inner head and count, 5 and 6 its
    // members, 7 the time.
    const int expect_bt[] = {BT_COMP, BT_INTEGER, BT_BOOLEAN, BT_COMP, BT_INTEGER, BT_FLOAT, BT_STRING, BT_TIME};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(Dval_get_gnrcbt(n + i), expect_bt[i]) << "cell " << i;
    // The count covers cells and not members: itself, the boolean, the four cells of the inner
    // composite and the time make 7, though only three members are declared.
    EXPECT_EQ(Dval_get_ival(n + 1), 7);
    EXPECT_EQ(Dval_get_ival(n + 4), 3);
    EXPECT_EQ(Dval_get_fval(n + 5), 1.5f);
    EXPECT_STREQ(Dstr_dval2str(n + 6), "in");
    EXPECT_EQ(Dval_get_ival(n + 7), 99);

    Dval *g = cell("g");
    // A generic cell answers with two types: its declared one stays generic, while the other
    // getter gives the type of the value it holds.
    EXPECT_EQ(Dval_get_basetype(g), BT_GENERIC);
    EXPECT_EQ(Dval_get_gnrcbt(g), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(g), 3);
    // The text says -2 without a point; the declared type turns it into a float.
    EXPECT_EQ(Dval_get_fval(cell("r")), -2.0f);
}

// Contents in brackets do not become data: the assembler turns them into instructions at the front
// of __INIT__, ahead of what the module wrote there. The datum named plain has no contents and so
// adds no instruction.
TEST_F(AsmTest, array_and_table_contents_are_filled_in_by_the_initialiser)
{
    assemble(R"(
.module m
.data public xs : array<float> = [1, 2.5]
.data public plain : array<integer>
.data public names : table<string, integer> = ["one": 1]
.func public __INIT__()
again:
    jump again
.end
)");
    OBJID id = objid("m");
    Oseg *ds = seg(id, OSID_DSYM), *ss = seg(id, OSID_STR);
    int32_t xs = Dsym_get_dataloc(Dsym_lookup(ds, ss, "xs"));
    int32_t names = Dsym_get_dataloc(Dsym_lookup(ds, ss, "names"));
    EXPECT_FALSE(Dval_is_init(rec<Dval>(id, xs))) << "the cell itself stays a prototype";
    // The expected code in order: an array gets one PARRAY with 22, then a push and a PARRAY with
    // 13 per element; the table gets one PTABLE, then value, key and an indexed assignment. The
    // integer 1 for a float array is already pushed as a float. The last entry jumps to itself, so
    // its operand remains 0 although nine instructions now precede it. The 64-bit operand holds
    // both unsigned float bits and negative markers without a narrowing error.
    const struct {
        int opcode, oparg, type, flags, modearg;
        int64_t operand; /* -1: the string constant "one" */
    } code[] = {
        {OP_PARRAY, 22, AMT_SEGMENT, 0, 0, xs},
        {OP_PUSH, 0, AMT_IMMEDIATE, 0, BT_FLOAT, bits(1.0f)},
        {OP_PARRAY, 13, AMT_SEGMENT, 0, 0, xs},
        {OP_PUSH, 0, AMT_IMMEDIATE, 0, BT_FLOAT, bits(2.5f)},
        {OP_PARRAY, 13, AMT_SEGMENT, 0, 0, xs},
        {OP_PTABLE, 26, AMT_SEGMENT, 0, 0, names},
        {OP_PUSH, 0, AMT_IMMEDIATE, 0, BT_INTEGER, 1},
        {OP_PUSH, 0, AMT_SEGMENT, 0, 0, -1},
        {OP_PASSIGN, 0, AMT_SEGMENT, AMF_INX, 0, names},
        {OP_JUMP, 0, AMT_RELATIVE, 0, 0, 0}, /* the initialiser's own code, label moved */
    };
    Inst *in = entry("m", "__INIT__");
    for (size_t i = 0; i < std::size(code); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(in[i].opcode, code[i].opcode);
        EXPECT_EQ(in[i].oparg, code[i].oparg);
        EXPECT_EQ(INST_ADM_TYPE(in[i].admode), code[i].type);
        EXPECT_EQ(INST_ADM_FLAGS(in[i].admode), code[i].flags);
        EXPECT_EQ(in[i].modearg, code[i].modearg);
        // Where the constant landed in its segment is not fixed by the test, so its text is
        // compared in place of the index.
        if (code[i].operand == -1)
            EXPECT_STREQ(Dstr_dval2str(rec<Dval>(id, in[i].operand)), "one");
        else
            EXPECT_EQ(in[i].operand, static_cast<int32_t>(code[i].operand));
    }
}

TEST_F(AsmTest, contents_make_an_initialiser_when_the_module_has_none)
{
    // An empty list still counts as contents: the PARRAY with 22 is there, no element follows, and
    // the generated function needs its own return.
    assemble(".module m\n.data public xs : array<string> = []\n");
    Inst *in = entry("m", "__INIT__");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in[0].opcode, OP_PARRAY);
    EXPECT_EQ(in[0].oparg, 22);
    EXPECT_EQ(in[1].opcode, OP_FRET);
}

/* ---- instructions ---------------------------------------------------------------- */

TEST_F(AsmTest, instructions_encode_opcode_oparg_mode_and_operand)
{
    // For an immediate, modearg holds the value's type; with +off(n) it holds n, as in
    // @rec+off(2). The hexadecimal 0xffffffff is taken as a 32-bit pattern and gives -1. With two
    // formals, %a is at -2 and %b at -1. The marker -999 is no operand of any other case.
    const struct {
        const char *line;
        int opcode, oparg, type, flags, modearg;
        int64_t operand; /* -999: a segment index into DVAL, checked apart */
    } cases[] = {
        {"push #42", OP_PUSH, 0, AMT_IMMEDIATE, 0, BT_INTEGER, 42},
        {"push #-7", OP_PUSH, 0, AMT_IMMEDIATE, 0, BT_INTEGER, -7},
        {"push #0xffffffff", OP_PUSH, 0, AMT_IMMEDIATE, 0, BT_INTEGER, -1},
        {"push #1.5", OP_PUSH, 0, AMT_IMMEDIATE, 0, BT_FLOAT, bits(1.5f)},
        {"push #float:2", OP_PUSH, 0, AMT_IMMEDIATE, 0, BT_FLOAT, bits(2.0f)},
        {"push #true", OP_PUSH, 0, AMT_IMMEDIATE, 0, BT_BOOLEAN, 1},
        {"push #time:100", OP_PUSH, 0, AMT_IMMEDIATE, 0, BT_TIME, 100},
        {"push #compver:9", OP_PUSH, 0, AMT_IMMEDIATE, 0, BT_CV, 9},
        {"push #generic", OP_PUSH, 0, AMT_IMMEDIATE, 0, BT_GENERIC, 0},
        {"PUSH stk", OP_PUSH, 0, AMT_STACK, 0, 0, 0},
        {"push stk(2)", OP_PUSH, 0, AMT_STACK, 0, 0, 2},
        {"push frm(-1)", OP_PUSH, 0, AMT_FRAME, 0, 0, -1},
        {"push %a", OP_PUSH, 0, AMT_FRAME, 0, 0, -2},
        {"push %b", OP_PUSH, 0, AMT_FRAME, 0, 0, -1},
        {"pop:1", OP_POP, 1, AMT_UNKNOWN, 0, 0, 0},
        {"sub:1 stk", OP_SUB, 1, AMT_STACK, 0, 0, 0},
        {"pinc:2 %a", OP_PINC, 2, AMT_FRAME, 0, 0, -2},
        {"push @arr+inx", OP_PUSH, 0, AMT_SEGMENT, AMF_INX, 0, -999},
        {"push @arr+inx+np", OP_PUSH, 0, AMT_SEGMENT, AMF_INX | AMF_NP, 0, -999},
        {"ipush @rec+off(2)", OP_IPUSH, 0, AMT_SEGMENT, AMF_OFF, 2, -999},
        {"apush @rec+ind", OP_APUSH, 0, AMT_SEGMENT, AMF_IND, 0, -999},
        {"array:13 @arr", OP_ARRAY, 13, AMT_SEGMENT, 0, 0, -999},
        {"2asc @rec", OP_2ASC, 0, AMT_SEGMENT, 0, 0, -999},
        {"spush #3", OP_SPUSH, 0, AMT_IMMEDIATE, 0, BT_INTEGER, 3},
        {"mkcomp:1 #3", OP_MKCOMP, 1, AMT_IMMEDIATE, 0, BT_INTEGER, 3},
        {"jump:2 here", OP_JUMP, 2, AMT_RELATIVE, 0, 0, 0},
        {"jump rel(-4)", OP_JUMP, 0, AMT_RELATIVE, 0, 0, -4},
        {"fret", OP_FRET, 0, AMT_UNKNOWN, 0, 0, 0},
        {"fret stk", OP_FRET, 0, AMT_STACK, 0, 0, 0},
    };
    std::string text = ".module m\n.data arr : array<integer>\n.data rec : {integer, string}\n";
    // Every case gets a public function of its own, f0, f1 and so on, so the instruction under
    // test is its entry. The label here stands on that same instruction, which is why jump:2 here
    // expects operand 0.
    for (size_t i = 0; i < std::size(cases); i++)
        text += ".func public f" + std::to_string(i) + "(a : integer, b : string)\nhere: " + cases[i].line + "\n.end\n";
    assemble(text);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].line);
        Inst *in = entry("m", ("f" + std::to_string(i)).c_str());
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->opcode, cases[i].opcode);
        EXPECT_EQ(in->oparg, cases[i].oparg);
        EXPECT_EQ(INST_ADM_TYPE(in->admode), cases[i].type);
        EXPECT_EQ(INST_ADM_FLAGS(in->admode), cases[i].flags);
        EXPECT_EQ(in->modearg, cases[i].modearg);
        // For references to arr and rec only the segment is checked, not which cell was meant.
        if (cases[i].operand == -999)
            EXPECT_EQ(Oseg_inx2id(in->operand), OSID_DVAL);
        else
            EXPECT_EQ(in->operand, static_cast<int32_t>(cases[i].operand));
    }
}

// The call to g precedes g's definition, so the formals counted for it must come from a function
// the assembler has not yet reached when it reads the line.
TEST_F(AsmTest, calls_and_casts_name_links_result_types_and_type_cells)
{
    assemble(R"(
.module m
.func public f(x : integer, y : integer) : integer
    fcall g
    fcall:1 g
    ccall:2 dbi:Dbi_query -> integer
    pccall:1 acclib:Acclib_split -> string[]
    ccall acclib:Acclib_split -> string[]
    rfcall:1 remote.serve -> generic
    cast type(string)
    tcast type(array<integer>)
    fret stk
.end
.func public g(a : integer, b : integer) : integer
    fret %a
.end
)");
    OBJID id = objid("m");
    Inst *in = entry("m", "f");
    EXPECT_EQ(in[0].oparg, 2) << "a call within the module counts the callee's formals";
    EXPECT_EQ(in[1].oparg, 1) << "unless the count is written";
    // The result type after the arrow ends up in modearg; for an array result, written string[],
    // the bit 0x80 is added to the element's type.
    const struct {
        int link;
        const char *module, *func;
        int modearg;
    } calls[] = {{LT_CFUNC, "dbi", "Dbi_query", BT_INTEGER},
                 {LT_CFUNC, "acclib", "Acclib_split", 0x80 | BT_STRING},
                 {LT_CFUNC, "acclib", "Acclib_split", 0x80 | BT_STRING},
                 {LT_RFUNC, "remote", "serve", BT_GENERIC}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        // Instructions 0 and 1 are the two calls to g; the four linked calls are 2 to 5, in the
        // order of the table.
        Inst *c = &in[2 + i];
        EXPECT_EQ(c->modearg, calls[i].modearg);
        Link *l = rec<Link>(id, c->operand);
        EXPECT_EQ(l->linktype, calls[i].link);
        EXPECT_STREQ(str(id, rec<Msym>(id, l->msyminx)->naminx), calls[i].module);
        EXPECT_STREQ(str(id, rec<Fsym>(id, l->lsyminx)->naminx), calls[i].func);
    }
    // pccall and ccall to the same function share a link record, so the operands are equal
    // although the instructions differ.
    EXPECT_EQ(in[3].operand, in[4].operand) << "one link per C function";
    // A cast's operand is the index of a prototype cell that gives the target type, here for
    // instructions 6 and 7.
    EXPECT_EQ(Dval_get_basetype(rec<Dval>(id, in[6].operand)), BT_STRING);
    EXPECT_EQ(Dval_get_basetype(rec<Dval>(id, in[7].operand)), BT_ARRAY);
}

// All locals are set up by one instruction that copies a block of adjacent prototype cells, so
// their order in the block is also their order in the frame.
TEST_F(AsmTest, locals_are_pushed_from_their_prototypes_and_a_missing_fret_is_added)
{
    assemble(R"(
.module m
.func public f(x : integer) : integer
.local n : integer = 5
.local c : {integer, string} = {1, "one"}
.local s : string = "s"
    push %s
    pop
.end
)");
    OBJID id = objid("m");
    Inst *in = entry("m", "f");
    ASSERT_EQ(in[0].opcode, OP_FPUSH);
    // The argument is one less than the number of cells: 1 for n, 4 for c (head, count, two
    // members) and 1 for s make 6, hence 5.
    EXPECT_EQ(in[0].oparg, 5) << "six cells: n, the composite's four, s";
    Dval *block = rec<Dval>(id, in[0].operand);
    EXPECT_EQ(Dval_get_ival(&block[0]), 5);
    EXPECT_EQ(Dval_get_gnrcbt(&block[1]), BT_COMP);
    EXPECT_STREQ(Dstr_dval2str(&block[5]), "s");
    EXPECT_EQ(in[1].operand, 5) << "frame offset of s";
    // After fpush, push and pop the text ends without a return; the assembler supplies one with no
    // operand.
    EXPECT_EQ(in[3].opcode, OP_FRET);
    EXPECT_EQ(INST_ADM_TYPE(in[3].admode), AMT_UNKNOWN);

    Fsym *f = Fsym_lookup(seg(id, OSID_FSYM), seg(id, OSID_STR), "f", 0);
    int32_t *ll = rec<int32_t>(id, f->llstinx);
    // Locals count up from 0 while formals lie below it. The composite c takes cells 1 to 4, so s
    // comes at 5.
    const int32_t offsets[] = {0, 1, 5};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(DECL_FLV_CLASS(rec<Dsym>(id, ll[i])->flavor), FLV_CL_LOC);
        EXPECT_EQ(Dsym_get_dataloc(rec<Dsym>(id, ll[i])), offsets[i]);
    }
    EXPECT_EQ(ll[3], -1);
}

TEST_F(AsmTest, source_line_records_follow_file_and_line_directives)
{
    assemble(".module m\n"               // 1
             ".func public __INIT__()\n" // 2
             "    push #1\n"             // 3
             "    pop\n"                 // 4
             ".file \"orig.ac\"\n"       // 5
             ".line 40\n"                // 6
             "    push #2\n"             // 7
             "    pop\n"                 // 8
             ".line 41\n"                // 9
             "    fret\n"                // 10
             ".end\n");
    OBJID id = objid("m");
    ASSERT_NE(entry("m", "__INIT__"), nullptr);
    Oseg *sr = seg(id, OSID_SREF);
    const struct {
        int32_t instoff;
        const char *file;
        int32_t line;
    } cases[] = {{0, "t.das", 3}, {1, "t.das", 4}, {2, "orig.ac", 40}, {3, "orig.ac", 40}, {4, "orig.ac", 41}};
    for (const auto &c : cases) {
        // Instruction 3 has no record of its own, so the lookup must give the record that starts
        // at instruction 2.
        Sref *r = Sref_lookup(sr, c.instoff);
        EXPECT_EQ(r->line, c.line) << c.instoff;
        // Only the last path component is compared, because assemble() passes t.das with its full
        // scratch path.
        EXPECT_EQ(fs::path(str(id, r->strinx)).filename(), c.file) << c.instoff;
    }
    EXPECT_EQ(Oseg_segsize(sr), 4) << "one record per line, not per instruction";
}

TEST_F(AsmTest, include_searches_the_own_directory_then_the_include_directories)
{
    // Each file lies in one place: defs.das in the include directory, local.das beside the path
    // given for t.das. Both includes must therefore succeed by different steps of the search.
    fs::create_directory(dir / "inc");
    write_file("inc/defs.das", ".data public limit : integer = 12\n");
    write_file("local.das", ".func public f() : integer\n    fret @limit\n.end\n");
    assemble(".module m\n.include \"defs.das\"\n.include \"local.das\"\n", {path("inc")});
    OBJID id = objid("m");
    Dsym *d = Dsym_lookup(seg(id, OSID_DSYM), seg(id, OSID_STR), "limit");
    ASSERT_NE(d, nullptr);
    // The function from one included file uses the datum from the other, so equal indices show
    // that both were read into the same module.
    EXPECT_EQ(entry("m", "f")->operand, Dsym_get_dataloc(d));
}

/* ---- bad texts ------------------------------------------------------------------- */

TEST_F(AsmTest, bad_texts_give_their_diagnostic_at_their_line)
{
    const struct {
        const char *text;
        int code;
        int line;
    } cases[] = {
        {"", ASM_E_EMPTY, 0},
        {".func f()\n", ASM_E_NOMODULE, 1},
        {".module m\n.func f()\n  push #1\n", ASM_E_NOEND, 2},
        {".module m\n  push #1\n", ASM_E_OUTSIDE, 2},
        {".module m\n.func f()\n.func g()\n.end\n", ASM_E_NESTED, 3},
        {".module m\n.bogus\n", ASM_E_DIRECTIVE, 2},
        {".module m\n.func f()\n  frobnicate #1\n.end\n", ASM_E_OPCODE, 3},
        {".module m\n.data x : strin\n", ASM_E_TYPE, 2},
        {".module m\n.data x : array\n", ASM_E_TYPE, 2},
        {".module m\n.data x : integer = \"s\"\n", ASM_E_VALUE, 2},
        {".module m\n.data x : integer = 4294967296\n", ASM_E_RANGE, 2},
        {".module m\n.data x : array<integer> = 1\n", ASM_E_VALUE, 2},
        {".module m\n.data x : {integer, string} = {1}\n", ASM_E_VALUE, 2},
        {".module m\n.data x : binary = 1\n", ASM_E_VALUE, 2},
        {".module m\n.data x : string = \"a\n", ASM_E_SYNTAX, 2},
        {".module m\n.data x : integer\n.data x : integer\n", ASM_E_DUPLICATE, 3},
        {".module m\n.module m\n", ASM_E_DUPLICATE, 2},
        {".module m\n.func f(a : integer, a : integer)\n.end\n", ASM_E_DUPLICATE, 2},
        {".module m\n.func f()\nl: pop\nl: pop\n.end\n", ASM_E_DUPLICATE, 4},
        {".module m\n.func f()\n  jump nowhere\n.end\n", ASM_E_LABEL, 3},
        {".module m\n.func f()\n  push @nothing\n.end\n", ASM_E_DATA, 3},
        {".module m\n.func f()\n  push %nobody\n.end\n", ASM_E_FRAME, 3},
        {".module m\n.func f()\n  fcall nofunc\n.end\n", ASM_E_FUNC, 3},
        {".module m\n.func f()\n  push #\"text\"\n.end\n", ASM_E_SYNTAX, 3},
        {".module m\n.func f()\n  push #string:1\n.end\n", ASM_E_VALUE, 3},
        {".module m\n.func f()\n  push #99999999999\n.end\n", ASM_E_RANGE, 3},
        {".module m\n.func f()\n  jump:8 l\nl: fret\n.end\n", ASM_E_OPARG, 3},
        {".module m\n.func f()\n  pop:256\n.end\n", ASM_E_OPARG, 3},
        {".module m\n.func f()\n  push:1 #1\n.end\n", ASM_E_OPARG, 3},
        {".module m\n.func f()\n  jump #1\n.end\n", ASM_E_OPERAND, 3},
        {".module m\n.func f()\n  ccall m.g\n.end\n", ASM_E_OPERAND, 3},
        {".module m\n.func f()\n  push #1 -> integer\n.end\n", ASM_E_OPERAND, 3},
        {".module m\n.func f()\n  push #1+inx\n.end\n", ASM_E_OPERAND, 3},
        {".module m\n.func f()\n  push stk+np\n.end\n", ASM_E_OPERAND, 3},
        {".module m\n.func f()\n  fpush stk\n.end\n", ASM_E_OPERAND, 3},
        {".module m\n.func f()\n  fret\nend:\n.end\n", ASM_E_LABEL, 5},
        {".module m\n.include \"missing.das\"\n", ASM_E_INCLUDE, 2},
        {".module m\n.line 0\n", ASM_E_RANGE, 2},
        {".module m\n.data x : integer = [1]\n", ASM_E_VALUE, 2},
        {".module m\n.data x : array<{integer}> = [{1}]\n", ASM_E_VALUE, 2},
        {".module m\n.data x : array<array<integer>> = [[1]]\n", ASM_E_VALUE, 2},
        {".module m\n.data x : table<string, integer> = [1, 2]\n", ASM_E_VALUE, 2},
        {".module m\n.data x : array<integer> = [\"a\"]\n", ASM_E_VALUE, 2},
        {".module m\n.data x : table<string, integer> = [\"a\": 1, 2]\n", ASM_E_SYNTAX, 2},
        {".module m\n.func f()\n.local l : array<integer> = [1]\n.end\n", ASM_E_VALUE, 3},
    };
    std::string out = path("bad.ao");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        AsmResult res;
        char *buf = nullptr;
        size_t len = 0;
        // Collects the diagnostics in memory. The buffer and its length are dependable once the
        // stream is closed, so the checks come after fclose, and the buffer must then be freed
        // here.
        FILE *diag = open_memstream(&buf, &len);
        EXPECT_EQ(Asm_assemble_text("bad.das", c.text, nullptr, out.c_str(), diag, &res), 0);
        fclose(diag);
        EXPECT_EQ(res.first_code, c.code) << buf;
        EXPECT_EQ(res.first_line, c.line) << buf;
        // Without a line the message has no number: bad.das: error: instead of bad.das:2: error:.
        std::string where = c.line ? "bad.das:" + std::to_string(c.line) + ": error: " : "bad.das: error: ";
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // output begins with the expected prefix.
        EXPECT_EQ(std::string(buf).rfind(where, 0), 0u) << buf;
        free(buf);
        // A rejected text must leave no library behind. All cases share the same output name, so a
        // file left by one would also show up in those after it.
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(AsmTest, every_bad_line_is_reported_in_one_run)
{
    AsmResult res;
    FILE *diag = fopen("/dev/null", "w");
    EXPECT_EQ(Asm_assemble_text("bad.das", ".module m\n.bogus\n.data x : nope\n.func f()\n  frob\n.end\n", nullptr,
                                path("x.ao").c_str(), diag, &res),
              0);
    fclose(diag);
    EXPECT_EQ(res.errors, 3);
    EXPECT_EQ(res.first_code, ASM_E_DIRECTIVE);
}

TEST_F(AsmTest, an_unwritable_output_reports_the_library_writer)
{
    // The text itself is valid, so the failure can only come from the output path, whose
    // directories were never made.
    AsmResult res;
    FILE *diag = fopen("/dev/null", "w");
    EXPECT_EQ(Asm_assemble_text("t.das", ".module m\n", nullptr, path("no/such/dir/x.ao").c_str(), diag, &res), 0);
    fclose(diag);
    EXPECT_EQ(res.first_code, ASM_E_WRITE);
    // The cause is left on the engine's error stack as well as in the result; TearDown clears it.
    EXPECT_EQ(estk_top(0), 1500);
}

/* ---- the programs ---------------------------------------------------------------- */

struct ProgramRun {
    // The program's exit status, or -1 if it could not be started or did not exit normally, for
    // example when ended by a signal.
    int status;
    // What the command wrote to standard output; error output is included only if the command
    // itself redirects it with 2>&1.
    std::string out;
};

// The command goes through the shell, which is what makes the redirections in the callers' strings
// work.
ProgramRun run(const std::string &cmd)
{
    ProgramRun r{-1, {}};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    // Reads to the end of the output before closing, so that a program with more output than a
    // pipe holds is neither blocked nor cut off.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST_F(AsmTest, program_takes_the_outside_compiler_command_line)
{
    // The directories passed with -I, once joined to the option and once as a separate argument,
    // do not exist; the run must still succeed and write nothing to standard error.
    write_file("m.ac", ".module attr_5\n.func public run() : integer\n    fret #5\n.end\n");
    std::string cmd = std::string(QVD_ASM_PROGRAM) + " -a -I" + path("a") + " -I " + path("include") + " -o " +
                      path("m.ao") + " " + path("m.ac") + " 2>" + path("m.err");
    ProgramRun r = run(cmd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fs::file_size(path("m.err")), 0u);
    /* The engine keeps the output in a memory file and loads it from there. */
    std::ifstream in(path("m.ao"), std::ios::binary);
    // The extra parentheses around the first argument keep the line from being read as the
    // declaration of a function.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string mem = std::string(Mfil_getprefix()) + ":attr:5";
    ASSERT_EQ(Mfil_create(mem.c_str(), bytes.data(), static_cast<int>(bytes.size())), 1);
    ASSERT_EQ(Omgr_addlib(oset, mem.c_str()), 1);
    EXPECT_EQ(entry("attr_5", "run")->operand, 5);
    // TearDown does not remove memory files, so the test does it, after its last look at the
    // loaded module.
    Mfil_unlinkall();

    write_file("bad.ac", ".module m\n.func f()\n  frob\n  pop:999\n.end\n");
    r = run(std::string(QVD_ASM_PROGRAM) + " -a -o " + path("bad.ao") + " " + path("bad.ac") + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(path("bad.ac") + ":3: error: unknown instruction frob\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(path("bad.ac") + ":4: error: "), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(path("bad.ao")));

    // An option without its argument is a usage error with status 2, distinct from the 1 for a
    // text that does not assemble.
    EXPECT_EQ(run(std::string(QVD_ASM_PROGRAM) + " -o 2>/dev/null").status, 2);
}

TEST_F(AsmTest, dump_tool_prints_both_modules_with_their_records)
{
    std::string src = path("two.das");
    write_file("two.das", two_modules);
    ASSERT_EQ(run(std::string(QVD_ASM_PROGRAM) + " -o " + path("two.ao") + " " + src).status, 0);
    ProgramRun r = run(std::string(QVD_OBJDUMP_PROGRAM) + " " + path("two.ao"));
    EXPECT_EQ(r.status, 0);
    size_t a = r.out.find("Module alpha in ");
    size_t b = r.out.find("Module beta in ");
    ASSERT_NE(a, std::string::npos) << r.out;
    ASSERT_NE(b, std::string::npos) << r.out;
    // Cutting the output where beta begins ties each expected line to its module; both have a
    // link(0) with the same numbers, which a search of the whole output could not tell apart.
    std::string alpha = r.out.substr(a, b - a);
    std::string beta = r.out.substr(b);
    // The numbers follow from the text: main starts at instruction 3 because twice has three, and
    // lsym 0x30002 is entry 2 of segment 3, where add_one comes after twice and main.
    for (const char *want :
         {"  Dump of MSYM segment (1):\n", "    msym(1): beta       ", "  Dump of LINK segment (10):\n",
          "    link(0): FUNC  msym: 0x10001 lsym: 0x30002\n", "    link(1): DATA  msym: 0x10001 lsym: 0x20001\n",
          "  Dump of SREF segment (11):\n", "    fsym(1): main       tspec: 0   inst: 3   "})
        EXPECT_NE(alpha.find(want), std::string::npos) << want << "\n" << alpha;
    // The location 80000 is hexadecimal, segment 8 entry 0, and the ptrval 0x64 is base's initial
    // 100.
    for (const char *want :
         {"    msym(1): alpha      ", "    dsym(0): base       tspec: 0   loc: 80000 flavor: glob public var val\n",
          "    link(0): FUNC  msym: 0x10001 lsym: 0x30002\n",
          "    dval(0x0): bt = integer  uval = 0x7fffffff flags = INIT  ptrval = 0x64      \n"})
        EXPECT_NE(beta.find(want), std::string::npos) << want << "\n" << beta;

    // Given the source text in place of a library, the dump tool must refuse it with status 1.
    r = run(std::string(QVD_OBJDUMP_PROGRAM) + " " + src + " 2>&1");
    EXPECT_EQ(r.status, 1);
}

} // namespace
