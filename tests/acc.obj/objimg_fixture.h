/*
 * objimg_fixture.h - what the image, library and object-manager tests share: the tiny
 * module "hello" built record by record, its image bytes worked out by hand (not
 * produced by the writer), helpers for memory files, and segment comparison.
 */
#ifndef QVD_TESTS_ACC_OBJ_OBJIMG_FIXTURE_H
#define QVD_TESTS_ACC_OBJ_OBJIMG_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "acc.obj/oimg.h"
#include "acc.obj/olib.h"
#include "acc.obj/oseg.h"
#include "acc.tree/orec.h"
#include "acc/dval.h"
#include "emi/estk.h"
#include "util/mfil.h"
#include "util/mtx.h"

namespace objimg_test {

using Bytes = std::vector<uint8_t>;

inline Bytes W(uint32_t v) /* one big-endian word */
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}
inline Bytes T(const std::string &s) { return Bytes(s.begin(), s.end()); } /* bytes as they are */
inline Bytes Z(std::size_t n) { return Bytes(n, 0); }

/* One row of a hand-worked layout: where it starts, what it is, its bytes. */
struct Row {
    std::size_t offset;
    const char *field;
    Bytes bytes;
};

/* Joins the rows, checking that each starts where the one before it ended, so that the
 * stated offsets are the layout's own and not a by-product of the join. */
inline Bytes join_rows(const std::vector<Row> &rows)
{
    Bytes out;
    for (const Row &r : rows) {
        EXPECT_EQ(out.size(), r.offset) << "row " << r.field;
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    return out;
}

/* The segment header's three words that only the writer knows (its context id, its
 * capacity, a storage word it writes as 0): readers ignore them. */
inline Bytes seghdr(uint32_t ctx, uint32_t segid, uint32_t elmtsize, uint32_t capacity, uint32_t numused)
{
    Bytes b;
    for (Bytes w : {W(ctx), W(segid), W(elmtsize), W(capacity), W(numused), W(0), T("OSEG")})
        b.insert(b.end(), w.begin(), w.end());
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

/*
 * The image of module "hello", byte by byte (n = 6: five characters and the NUL).
 * Header 12 + n bytes, slot table 192, so segment 1 begins at 8 + 6 + 4 + 192 = 210.
 * Segment s takes 28 + count × file size bytes; the offsets below follow from that.
 *
 *  off  size  field                                  value
 *    0     4  signature                              "OIMG"
 *    4     4  name length                            6
 *    8     6  name                                   "hello\0"
 *   14     4  slot count                             12
 *   18    16  slot 0                                 zeros
 *   34    16  slot 1 loaded/segid/segword/offset     1, 1, 0, 210
 *   50    16  slot 2                                 1, 2, 0, 258
 *   66    16  slot 3                                 1, 3, 0, 302
 *   82    16  slot 4                                 1, 4, 0, 354
 *   98    16  slot 5                                 1, 5, 0, 394
 *  114    16  slot 6                                 1, 6, 0, 438
 *  130    16  slot 7                                 1, 7, 0, 475
 *  146    16  slot 8                                 1, 8, 0, 507
 *  162    16  slot 9                                 1, 9, 0, 571
 *  178    16  slot 10                                1, 10, 0, 607
 *  194    16  slot 11                                1, 11, 0, 671
 *  210    48  MSYM  hdr(1, 20, cap 8, 1) + naminx 0x60000, four lists 0x70000
 *  258    44  DSYM  hdr(2, 16, 8, 1) + flavor 0xd5, naminx 0x60006, tspc 0x50000, loc 0x80001
 *  302    52  FSYM  hdr(3, 24, 8, 1) + 0xc5, 0x60000, 0x50000, inst 0x90000, 0x70000, 0x70000
 *  354    40  TSYM  hdr(4, 12, 8, 1) + 0xc6, 0x60006, 0x50000
 *  394    44  TSPC  hdr(5, 16, 8, 1) + builtin 1, 0x60000, 0x70000, dval 0x80001
 *  438    37  STR   hdr(6, 1, cap 10, 9) + "hello\0hi\0"
 *  475    32  ILST  hdr(7, 4, 8, 1) + 0xffffffff
 *  507    64  DVAL  hdr(8, 12, 8, 3) + string SINX 0x60006, integer 42, array SINX 0x80001
 *  571    36  INST  hdr(9, 8, 8, 1) + 01 02 5b 03, operand 0x01020304
 *  607    64  LINK  hdr(10, 36, 8, 1) + FUNC, 0x10000, 0x30000, new-link state
 *  671    40  SREF  hdr(11, 12, 8, 1) + 0x60000, line 7, instoff 0
 *  711        end: the image is 711 bytes
 *
 * ctx is the writer's context id, the first (ignored) word of each segment header.
 */
inline Bytes golden_image(uint32_t ctx)
{
    auto slot = [](uint32_t s, uint32_t off) { return cat({W(1), W(s), W(0), W(off)}); };
    // A value cell on file: type byte, flag byte, two unused bytes, owner, value word.
    auto cell = [](uint8_t bt, uint8_t flags, uint32_t owner, uint32_t word) {
        return cat({Bytes{bt, flags, 0, 0}, W(owner), W(word)});
    };
    return join_rows({
        {0, "signature", T("OIMG")},
        {4, "name length", W(6)},
        {8, "name", T(std::string("hello", 6))},
        {14, "slot count", W(12)},
        {18, "slot 0", Z(16)},
        {34, "slot 1", slot(1, 210)},
        {50, "slot 2", slot(2, 258)},
        {66, "slot 3", slot(3, 302)},
        {82, "slot 4", slot(4, 354)},
        {98, "slot 5", slot(5, 394)},
        {114, "slot 6", slot(6, 438)},
        {130, "slot 7", slot(7, 475)},
        {146, "slot 8", slot(8, 507)},
        {162, "slot 9", slot(9, 571)},
        {178, "slot 10", slot(10, 607)},
        {194, "slot 11", slot(11, 671)},
        {210, "MSYM header", seghdr(ctx, 1, 20, 8, 1)},
        {238, "msym 0", cat({W(0x60000), W(0x70000), W(0x70000), W(0x70000), W(0x70000)})},
        {258, "DSYM header", seghdr(ctx, 2, 16, 8, 1)},
        {286, "dsym 0", cat({W(0xd5), W(0x60006), W(0x50000), W(0x80001)})},
        {302, "FSYM header", seghdr(ctx, 3, 24, 8, 1)},
        {330, "fsym 0", cat({W(0xc5), W(0x60000), W(0x50000), W(0x90000), W(0x70000), W(0x70000)})},
        {354, "TSYM header", seghdr(ctx, 4, 12, 8, 1)},
        {382, "tsym 0", cat({W(0xc6), W(0x60006), W(0x50000)})},
        {394, "TSPC header", seghdr(ctx, 5, 16, 8, 1)},
        {422, "tspc 0", cat({W(1), W(0x60000), W(0x70000), W(0x80001)})},
        {438, "STR header", seghdr(ctx, 6, 1, 10, 9)},
        {466, "strings", T(std::string("hello\0hi\0", 9))},
        {475, "ILST header", seghdr(ctx, 7, 4, 8, 1)},
        {503, "ilst 0", W(0xffffffff)},
        {507, "DVAL header", seghdr(ctx, 8, 12, 8, 3)},
        {535, "dval 0: string \"hi\"", cell(12, 0x08, 0, 0x60006)},
        {547, "dval 1: integer 42", cell(1, 0x01, 0x7fffffff, 42)},
        {559, "dval 2: array, prototype dval 1", cell(13, 0x08, 0, 0x80001)},
        {571, "INST header", seghdr(ctx, 9, 8, 8, 1)},
        {599, "inst 0", cat({Bytes{0x01, 0x02, 0x5b, 0x03}, W(0x01020304)})},
        {607, "LINK header", seghdr(ctx, 10, 36, 8, 1)},
        {635, "link 0", cat({W(2), W(0x10000), W(0x30000), W(0), W(0), W(0xffffffff), W(0xffffffff), W(0), W(0)})},
        {671, "SREF header", seghdr(ctx, 11, 12, 8, 1)},
        {699, "sref 0", cat({W(0x60000), W(7), W(0)})},
    });
}

constexpr std::size_t GOLDEN_LENGTH = 711;

/* The module header in front of an image inside a library. */
inline Bytes module_header(const std::string &name)
{
    return cat({T("!<oimg>\n"), T("std3.0  "), W(static_cast<uint32_t>(name.size() + 1)), T(name), Z(1)});
}

/* The module of golden_image, built record by record in ctx, under another name when
 * asked (the name is then also the strings' first text, so every module of a library
 * can be told apart by its records). */
inline Oimg *make_tiny(MTXID ctx, const char *name = "hello")
{
    Oimg *img = Oimg_create(ctx, name);
    EXPECT_NE(img, nullptr);
    auto seg = [&](int id) { return Oseg_create(ctx, id, Oseg_memsize(id)); };
    Oseg *s[12] = {};
    for (int id = OSID_MIN; id <= OSID_MAX; id++)
        s[id] = seg(id);
    Oseg_append(s[OSID_MSYM], Msym_cretmp(0x60000, 0x70000, 0x70000, 0x70000, 0x70000), 1);
    int32_t loc = 0x80001;
    Oseg_append(s[OSID_DSYM], Dsym_cretmp(0xd5, 0x60006, 0x50000, &loc), 1);
    Oseg_append(s[OSID_FSYM], Fsym_cretmp(0xc5, 0x60000, 0x50000, 0x90000, 0x70000, 0x70000), 1);
    Oseg_append(s[OSID_TSYM], Tsym_cretmp(0xc6, 0x60006, 0x50000), 1);
    Oseg_append(s[OSID_TSPC], Tspc_cretmp(1, 0x60000, 0x70000, 0x80001), 1);
    std::string strs = std::string(name) + std::string("\0hi\0", 4);
    Oseg_append(s[OSID_STR], strs.data(), static_cast<int32_t>(strs.size()));
    Ilst_append(s[OSID_ILST], -1);
    Dval cells[3];
    Dval_fill(&cells[0], BT_STRING, DVF_SINX, 0, 0x60000 + static_cast<int32_t>(strlen(name)) + 1);
    Dval_fill(&cells[1], BT_INTEGER, DVF_INIT, MTXID_BAD, 42);
    Dval_fill(&cells[2], BT_ARRAY, DVF_SINX, 0, 0x80001);
    Oseg_append(s[OSID_DVAL], cells, 3);
    int32_t operand = 0x01020304;
    Oseg_append(s[OSID_INST], Inst_cretmp(0x01, 0x02, 0x5b, 0x03, &operand), 1);
    Oseg_append(s[OSID_LINK], Link_cretmp(LT_FUNC, 0x10000, 0x30000), 1);
    Oseg_append(s[OSID_SREF], Sref_cretmp(0x60000, 7, 0), 1);
    for (int id = OSID_MIN; id <= OSID_MAX; id++)
        EXPECT_EQ(Oimg_addseg(img, s[id]), 1);
    return img;
}

inline Bytes memfile_bytes(const char *name)
{
    Mfil *f = Mfil_open(name, "r");
    EXPECT_NE(f, nullptr);
    Bytes out;
    if (f == nullptr)
        return out;
    uint8_t buf[4096];
    int n;
    while ((n = Mfil_read(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    Mfil_close(f);
    return out;
}

inline void put_memfile(const char *name, const Bytes &bytes)
{
    // Size 0 answers 0 but leaves the file existing and empty, which is what is asked.
    int made = Mfil_create(name, bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_EQ(made, bytes.empty() ? 0 : 1);
}

/* The records of the two segments, compared in their file form (which is what a
 * reader can be held to: a link's run-time words come back new). */
inline Bytes file_form(const Oseg *seg)
{
    int32_t n = Oseg_segsize(seg);
    Bytes out(static_cast<std::size_t>(n) * static_cast<std::size_t>(Oseg_filesize(Oseg_getid(seg))));
    if (n > 0)
        oseg_hton(seg, 0, n, out.data());
    return out;
}

inline void expect_same_segments(Oimg *a, Oimg *b)
{
    EXPECT_STREQ(Oimg_getmodname(a), Oimg_getmodname(b));
    for (int id = OSID_MIN; id <= OSID_MAX; id++) {
        Oseg *sa = a->segs[id].seg;
        Oseg *sb = b->segs[id].seg;
        ASSERT_NE(sa, nullptr) << "segment " << id;
        ASSERT_NE(sb, nullptr) << "segment " << id;
        EXPECT_EQ(Oseg_getid(sb), id);
        EXPECT_EQ(sa->elmtsize, sb->elmtsize) << "segment " << id;
        EXPECT_EQ(Oseg_segsize(sa), Oseg_segsize(sb)) << "segment " << id;
        EXPECT_EQ(file_form(sa), file_form(sb)) << "segment " << id;
    }
}

class ObjTest : public ::testing::Test {
  protected:
    MTXID ctx = MTXID_BAD;
    void SetUp() override
    {
        estk_clear(0);
        ctx = MTX_OPEN();
    }
    void TearDown() override
    {
        Mtx_close(ctx);
        Mfil_unlinkall();
        estk_clear(0);
    }
};

} // namespace objimg_test

#endif
