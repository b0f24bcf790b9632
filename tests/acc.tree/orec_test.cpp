// Builds small segments of each record kind in memory and checks what the lookups find and what
// the dumps print. Records refer to names by index into a strings segment, so a test adds its
// names first and then uses the indexes in its records. Lookups answer with a pointer into the
// segment's own data, which is why results are compared by address. Dumps are written to a memory
// stream and compared whole, down to the trailing blanks.
#define QVD_SRC "tests/acc.tree/orec_test"
/*
 * Tests of the object-code records: creation, lookups by name and offset, instruction
 * names, and the dump lines of every kind.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "acc.obj/oseg.h"
#include "acc.tree/decl.h"
#include "acc.tree/orec.h"
#include "emi/estk.h"
#include "util/mtx.h"

namespace {

// These three flavours differ in what a lookup by name looks at: scope in the second, class in the
// third, which is public but not global.
constexpr int32_t PUB_GLOB = DECL_MKFLAVOR(FLV_CM_VAL, FLV_SC_PUBLIC, FLV_VOL_CONST, FLV_CL_GLOB);
constexpr int32_t PRIV_GLOB = DECL_MKFLAVOR(FLV_CM_VAL, FLV_SC_PRIVATE, FLV_VOL_CONST, FLV_CL_GLOB);
constexpr int32_t PUB_LOC = DECL_MKFLAVOR(FLV_CM_REF, FLV_SC_PUBLIC, FLV_VOL_VAR, FLV_CL_LOC);

/* Captures what a dump writes. */
template <typename F>
std::string capture(F &&dump)
{
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    dump(out);
    // The buffer and its length are settled once the stream is flushed or closed, so the close has
    // to come before text is read. The buffer then belongs to the caller, hence the free.
    fclose(out);
    std::string s(text, len);
    free(text);
    return s;
}

/* A small module: a strings segment and one segment of every record kind. */
class OrecTest : public ::testing::Test {
  protected:
    MTXID ctx = MTXID_BAD;
    Oseg *str = nullptr;

    void SetUp() override
    {
        estk_clear(0);
        ctx = MTX_OPEN();
        ASSERT_NE(ctx, MTXID_BAD);
        // Elements are one byte long, so an element number in this segment is a byte offset, and a
        // name is addressed by its first character.
        str = Oseg_create(ctx, OSID_STR, 1);
    }
    void TearDown() override
    {
        Mtx_close(ctx);
        estk_clear(0);
    }

    /* Adds a name to the strings segment and answers its name index. */
    int32_t name(const char *text)
    {
        // The count includes the terminating NUL, which the lookups need to find the end of the
        // name inside the segment.
        return Oseg_append(str, text, static_cast<int32_t>(strlen(text) + 1));
    }

    // The element size is taken from the record type, so R must be the record that belongs to
    // segid. An empty list gives a segment with no elements, used to test lookups that have
    // nothing to search.
    template <typename R>
    Oseg *segment(int segid, const std::vector<R> &recs)
    {
        Oseg *s = Oseg_create(ctx, segid, sizeof(R));
        if (!recs.empty())
            Oseg_append(s, recs.data(), static_cast<int32_t>(recs.size()));
        return s;
    }
};

TEST_F(OrecTest, created_records_hold_their_fields_and_links_start_unresolved)
{
    int32_t loc = 0x80003;
    // The location is passed by address and copied: changing loc to 7 afterwards has no effect on
    // the record until Dsym_set_dataloc is called.
    Dsym *d = Dsym_create(ctx, PUB_GLOB, 0x60001, 0x50002, &loc);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Dsym_get_flavor(d), PUB_GLOB);
    EXPECT_EQ(Dsym_get_tspcinx(d), 0x50002);
    EXPECT_EQ(Dsym_get_dataloc(d), 0x80003);
    loc = 7;
    EXPECT_EQ(Dsym_set_dataloc(d, &loc), 1);
    EXPECT_EQ(Dsym_get_dataloc(d), 7);

    int32_t op = -5;
    Inst *in = Inst_create(ctx, OP_JUMP, 3, 0x40, 0, &op);
    EXPECT_EQ(Inst_get_opcode(in), OP_JUMP);
    EXPECT_EQ(Inst_get_oparg(in), 3);
    EXPECT_EQ(Inst_get_operand(in), -5);

    Link *l = Link_create(ctx, LT_CFUNC, 0x10001, 0x30004);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(Link_get_linktype(l), LT_CFUNC);
    // A new link holds -1 for object and position and no module name, so it cannot be taken for
    // one that points at element 0.
    EXPECT_FALSE(Link_is_linked(l));
    EXPECT_EQ(Link_get_cfunc(l), 0);
    EXPECT_EQ(Link_get_objid(l), -1);
    EXPECT_EQ(Link_get_seginx(l), -1);
    EXPECT_EQ(Link_get_modname(l), nullptr);
    EXPECT_EQ(Link_set_linked(l, 1), 1);
    EXPECT_TRUE(Link_is_linked(l));

    /* One static record per kind, overwritten by the next call. */
    Sref *a = Sref_cretmp(1, 2, 3);
    Sref *b = Sref_cretmp(4, 5, 6);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Sref_get_line(a), 5);
}

// Records go to the file as they lie in memory, so a changed size would make existing libraries
// unreadable. Fsym, for example, is six words of four bytes, 24 in all.
TEST(OrecSizes, sizes_seen_by_object_code_are_the_file_sizes)
{
    EXPECT_EQ(Msym_sizeof(), 20);
    EXPECT_EQ(Dsym_sizeof(), 16);
    EXPECT_EQ(Fsym_sizeof(), 24);
    EXPECT_EQ(Tsym_sizeof(), 12);
    EXPECT_EQ(Tspc_sizeof(), 16);
    EXPECT_EQ(Inst_sizeof(), 8);
    EXPECT_EQ(Link_sizeof(), 36);
    EXPECT_EQ(Sref_sizeof(), 12);
}

// Three records share the name f. Without the last argument the private one and the local one are
// skipped and the third is found; with it, the first in segment order wins.
TEST_F(OrecTest, lookups_by_name_see_only_public_globals_unless_any)
{
    int32_t f = name("f"), g = name("g"), x = name("x");
    Oseg *fs = segment<Fsym>(OSID_FSYM, {{PRIV_GLOB, f, 0, 0x90000, -1, -1},
                                         {PUB_LOC, f, 0, 0x90004, -1, -1},
                                         {PUB_GLOB, f, 0, 0x90008, -1, -1},
                                         {PUB_GLOB, g, 0, 0x9000c, -1, -1}});
    auto *recs = static_cast<Fsym *>(fs->data);
    EXPECT_EQ(Fsym_lookup(fs, str, "f", 0), &recs[2]);
    EXPECT_EQ(Fsym_lookup(fs, str, "f", 1), &recs[0]);
    EXPECT_EQ(Fsym_lookup(fs, str, "g", 0), &recs[3]);
    EXPECT_EQ(Fsym_lookup(fs, str, "h", 1), nullptr);
    EXPECT_EQ(Fsym_lookup(fs, str, "", 1), nullptr);
    // Only the exact start of a function matches: 0x90004 finds its record, while 0x90005 finds
    // none and is not traced back to the function before it.
    EXPECT_EQ(Fsym_instinx2fsym(fs, 0x90004), &recs[1]);
    EXPECT_EQ(Fsym_instinx2fsym(fs, 0x90005), nullptr);

    int32_t loc = 0;
    // Dsym_cretmp reuses one static record, but this works because a braced list is evaluated from
    // left to right and each result is copied before the next call.
    Oseg *ds = segment<Dsym>(OSID_DSYM, {*Dsym_cretmp(PRIV_GLOB, x, 0, &loc), *Dsym_cretmp(PUB_GLOB, x, 0, &loc)});
    EXPECT_EQ(Dsym_lookup(ds, str, "x"), static_cast<Dsym *>(ds->data) + 1);
    EXPECT_EQ(Dsym_lookup(ds, str, "f"), nullptr);
}

// An index outside the strings reads as an empty name, so record 0 is found by "" and by nothing
// else here.
TEST_F(OrecTest, names_outside_the_strings_segment_never_match_nor_read_past_it)
{
    // Must be the first name added, because the second record below refers to it by byte offset 0.
    name("abc");
    Oseg *unterminated = Oseg_create(ctx, OSID_STR, 1);
    Oseg_append(unterminated, "zz", 2); /* no NUL */
    Oseg *fs = segment<Fsym>(OSID_FSYM, {{PUB_GLOB, Oseg_mkseginx(OSID_STR, 400), 0, 0, -1, -1},
                                         {PUB_GLOB, Oseg_mkseginx(OSID_STR, 0), 0, 0, -1, -1}});
    EXPECT_EQ(Fsym_lookup(fs, str, "", 1), static_cast<Fsym *>(fs->data));
    EXPECT_EQ(Fsym_lookup(fs, str, "abc", 1), static_cast<Fsym *>(fs->data) + 1);
    // The two bytes match, but no NUL follows inside the segment, so the name does not count as
    // "zz".
    EXPECT_EQ(Fsym_lookup(fs, unterminated, "zz", 1), nullptr);
}

// Finds the last record whose offset is not above the one asked for. With lines starting at 0, 5
// and 9, offset 4 belongs to the first, 7 to the second and 100 to the third. An offset before the
// first record gives the first record.
TEST_F(OrecTest, source_reference_lookup_finds_the_line_holding_the_offset)
{
    int32_t file = name("a.ac");
    Oseg *empty = segment<Sref>(OSID_SREF, {});
    // With no records the answer is the start of the segment's data, so a caller cannot tell from
    // the pointer alone that nothing was found.
    EXPECT_EQ(Sref_lookup(empty, 3), empty->data);
    Oseg *sr = segment<Sref>(OSID_SREF, {{file, 10, 0}, {file, 11, 5}, {file, 12, 9}});
    auto *recs = static_cast<Sref *>(sr->data);
    struct Case {
        int32_t off;
        int rec;
    } cases[] = {{0, 0}, {4, 0}, {5, 1}, {7, 1}, {9, 2}, {100, 2}, {-1, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(Sref_lookup(sr, c.off), &recs[c.rec]) << c.off;
    Oseg *late = segment<Sref>(OSID_SREF, {{file, 3, 4}, {file, 4, 8}});
    EXPECT_EQ(Sref_lookup(late, 1), static_cast<Sref *>(late->data));
}

TEST(OrecNames, opcode_names_come_from_the_instruction_table)
{
    struct Case {
        int op;
        const char *name;
    } cases[] = {{0, "POP"},     {5, "CPUSH"},  {21, "PAT"},    {23, "LESS"},    {28, "NEQ"},
                 {45, "CV"},     {48, "JUMP"},  {53, "FRET"},   {57, "2ASC"},    {59, "RPUSH"},
                 {63, "TCAST"},  {65, "PBINARY"}, {66, "???"},  {-1, "???"},     {255, "???"}};
    for (const auto &c : cases)
        EXPECT_STREQ(inst_opcstr(c.op), c.name) << c.op;
}

// The high four bits are the type, the low four the flags: 0x5b is type 5, SEG, with 8 + 2 + 1 for
// NP, OFF and IND. Flags print in a fixed order. Types 6 and 7 have no name, so 0x71 starts with
// the plus sign of its flag.
TEST(OrecNames, address_mode_text_is_type_then_flags)
{
    struct Case {
        int admode;
        const char *text;
    } cases[] = {{0x5b, "SEG+IND+OFF+NP"}, {0x00, "UNK"},      {0x10, "IMM"},
                 {0x2c, "STK+INX+NP"},     {0x3f, "FRM+IND+OFF+INX+NP"}, {0x40, "REL"},
                 {0x60, ""},               {0x71, "+IND"}};
    for (const auto &c : cases)
        EXPECT_STREQ(inst_admstr(c.admode), c.text) << std::hex << c.admode;
    EXPECT_EQ(INST_ADM_TYPE(0x5b), AMT_SEGMENT);
    EXPECT_EQ(INST_MKADMODE(AMT_SEGMENT, AMF_IND | AMF_OFF | AMF_NP), 0x5b);
}

// Most indexes print without their segment id, so 0x70002 shows as 2, and -1 shows as (bad). Data
// locations, instruction operands and link indexes print as whole hex words.
TEST_F(OrecTest, dumps_print_one_line_per_record_in_the_fixed_formats)
{
    int32_t mod = name("mymod"), fn = name("main"), dat = name("counter"), ty = name("mytype"), src = name("x.ac");
    int32_t loc = 0x8000a;
    // The printed order is not the stored one: the last field, -1, is printed first as mlst, and
    // 0x70000, stored right after the name, comes last as tlst.
    Oseg *ms = segment<Msym>(OSID_MSYM, {{mod, 0x70000, 0x70001, 0x70002, -1}});
    Oseg *ds = segment<Dsym>(OSID_DSYM, {*Dsym_cretmp(0xc5, dat, 0x50001, &loc)});
    Oseg *fs = segment<Fsym>(OSID_FSYM, {{PUB_GLOB, fn, 0x50000, 0x90003, 0x70004, -1}});
    Oseg *ts = segment<Tsym>(OSID_TSYM, {{0, ty, 0x50002}});
    Oseg *tp = segment<Tspc>(OSID_TSPC, {{1, ty, -1, 0x80002}, {0, ty, 0x70005, 0x80003}});
    int32_t op = 0x30001;
    // The numbers in brackets are the instruction's argument, here 2, and its mode argument, here
    // 0.
    Oseg *is = segment<Inst>(OSID_INST, {*Inst_cretmp(OP_FCALL, 2, 0x50, 0, &op)});
    Oseg *ls = segment<Link>(OSID_LINK, {*Link_cretmp(LT_FUNC, 0x10000, 0x30002)});
    Oseg *ss = segment<Sref>(OSID_SREF, {{src, 42, 17}});

    EXPECT_EQ(capture([&](FILE *o) { Msym_dump(ms, str, o); }),
              "  Dump of MSYM segment (1):\n"
              "    msym(0): mymod      mlst: (bad) dlst: 1   flst: 2   tlst: 0  \n");
    EXPECT_EQ(capture([&](FILE *o) { Dsym_dump(ds, str, o); }),
              "  Dump of DSYM segment (2):\n"
              "    dsym(0): counter    tspec: 1   loc: 8000a flavor: glob public  ref\n");
    EXPECT_EQ(capture([&](FILE *o) { Fsym_dump(fs, str, o); }),
              "  Dump of FSYM segment (3):\n"
              "    fsym(0): main       tspec: 0   inst: 3   flst: 4   llst: (bad) flavor: glob public const val\n");
    EXPECT_EQ(capture([&](FILE *o) { Tsym_dump(ts, str, o); }),
              "  Dump of TSYM segment (4):\n"
              "    tsym(0): mytype     tspec: 2   flavor: ext   \n");
    EXPECT_EQ(capture([&](FILE *o) { Tspc_dump(tp, str, o); }),
              "  Dump of TSPC segment (5):\n"
              "    tspc(0): mytype     alst: (bad) builtin: yes dvalinx: 2  \n"
              "    tspc(1): mytype     alst: 5   builtin: no dvalinx: 3  \n");
    EXPECT_EQ(capture([&](FILE *o) { Inst_dump(is, o); }),
              "  Dump of INST segment (9):\n"
              "    inst(0x0): opc = FCALL (2) adm = SEG (0) operand = 0x30001\n");
    EXPECT_EQ(capture([&](FILE *o) { Link_dump(ls, o); }),
              "  Dump of LINK segment (10):\n"
              "    link(0): FUNC  msym: 0x10000 lsym: 0x30002\n");
    EXPECT_EQ(capture([&](FILE *o) { Sref_dump(ss, str, o); }),
              "  Dump of SREF segment (11):\n"
              "    sref(0x0): file = x.ac             line = 42 instoff = 17\n");
}

// The segment serves just to work out the offset: given one, the line starts with inst(0x1), and
// with a null segment that part is left out. An operand of -1 prints as its 32 bits, 0xffffffff.
TEST_F(OrecTest, one_instruction_dumps_with_or_without_its_offset)
{
    int32_t op = -1;
    Oseg *is = segment<Inst>(OSID_INST, {*Inst_cretmp(OP_PUSH, 0, 0x10, 1, &op), *Inst_cretmp(OP_POP, 1, 0, 0, &op)});
    auto *second = static_cast<Inst *>(is->data) + 1;
    EXPECT_EQ(Inst_ptr2offset(is, second), 1);
    EXPECT_EQ(capture([&](FILE *o) { Inst_dumpone(is, second, o); }),
              "inst(0x1): op = POP (1) adm = UNK (0) operand = 0xffffffff\n");
    EXPECT_EQ(capture([&](FILE *o) { Inst_dumpone(nullptr, static_cast<Inst *>(is->data), o); }),
              "op = PUSH (0) adm = IMM (1) operand = 0xffffffff\n");
}

// The segment is empty, so there is no record that could go wrong: it is the segment's kind that
// stops both calls.
TEST_F(OrecTest, dumps_and_lookups_check_the_segment_kind)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Oseg *ts = segment<Tsym>(OSID_TSYM, {});
    EXPECT_DEATH(Sref_lookup(ts, 0), "Assertion failed");
    EXPECT_DEATH(Fsym_lookup(ts, str, "f", 0), "Assertion failed");
}

} // namespace
