#define QVD_SRC "tests/acc.obj/oseg_test"
/*
 * Tests of the object segments: index arithmetic, growth and limits, index lists, and
 * the on-file form, checked against bytes worked out by hand from the header layout
 * and the records' field orders.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "acc.obj/oseg.h"
#include "acc.tree/orec.h"
#include "acc/dval.h"
#include "emi/estk.h"
#include "util/mfil.h"
#include "util/mtx.h"
#include "util/failing_alloc.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 24));
    b.push_back(static_cast<uint8_t>(v >> 16));
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

/* The 28-byte header as the layout gives it, built without the code under test. */
Bytes header(MTXID ctx, uint32_t segid, uint32_t fsize, uint32_t cap, uint32_t numused, uint32_t sig = 0x4f534547)
{
    Bytes b;
    put32(b, static_cast<uint32_t>(ctx));
    put32(b, segid);
    put32(b, fsize);
    put32(b, cap);
    put32(b, numused);
    put32(b, 0);
    put32(b, sig);
    return b;
}

Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class OsegTest : public ::testing::Test {
  protected:
    MTXID ctx = MTXID_BAD;
    int memfiles = 0;

    void SetUp() override
    {
        estk_clear(0);
        ctx = MTX_OPEN();
        ASSERT_NE(ctx, MTXID_BAD);
    }
    void TearDown() override
    {
        FailingAlloc::disarm();
        Mfil_unlinkall();
        Mtx_close(ctx);
        estk_clear(0);
    }

    /* A fresh memory file, open for writing and reading. */
    Mfil *memfile()
    {
        std::string name = std::string(MFIL_PREFIX) + "oseg" + std::to_string(memfiles++);
        Mfil *f = Mfil_open(name.c_str(), "w+");
        EXPECT_NE(f, nullptr);
        return f;
    }

    /* The bytes a memory stream's file holds. */
    static Bytes contents(Mfil *f)
    {
        unsigned char *block = Mfil_getamptr(f);
        uint32_t len = (uint32_t(block[0]) << 24) | (uint32_t(block[1]) << 16) | (uint32_t(block[2]) << 8) | block[3];
        return Bytes(block + 4, block + 4 + len);
    }

    /* A memory stream positioned at the start of the given bytes. */
    Mfil *reader(const Bytes &b)
    {
        Mfil *f = memfile();
        if (!b.empty()) {
            EXPECT_EQ(Mfil_write(b.data(), static_cast<int>(b.size()), 1, f), 1);
        }
        EXPECT_EQ(Mfil_seek(f, 0, 0), 1);
        return f;
    }

    Oseg *make(int segid, const void *recs, int32_t n)
    {
        Oseg *s = Oseg_create(ctx, segid, Oseg_memsize(segid));
        EXPECT_NE(s, nullptr);
        if (n > 0) {
            EXPECT_NE(Oseg_append(s, recs, n), OSEGINX_BAD);
        }
        return s;
    }
};

TEST(OsegIndex, arithmetic_joins_and_splits_segment_id_and_element_number)
{
    struct Case {
        int segid;
        int32_t elno;
        int32_t inx;
    } cases[] = {{1, 0, 0x10000}, {3, 7, 0x30007}, {8, 2, 0x80002}, {11, 0xfffe, 0xbfffe}};
    for (const auto &c : cases) {
        EXPECT_EQ(Oseg_mkseginx(c.segid, c.elno), c.inx);
        EXPECT_EQ(Oseg_inx2id(c.inx), c.segid);
        EXPECT_EQ(Oseg_inx2int(c.inx), c.elno);
    }
    EXPECT_EQ(Oseg_relinx(0x30007, 3), 0x3000a);
    EXPECT_EQ(Oseg_relinx(0x30007, -7), 0x30000);
}

TEST(OsegIndex, printed_form_is_bad_for_minus_one_and_left_aligned_number_otherwise)
{
    char buf[12];
    EXPECT_STREQ(Oseg_inx2str(-1, buf), "(bad)");
    EXPECT_STREQ(Oseg_inx2str(Oseg_mkseginx(3, 7), buf), "7  ");
    EXPECT_STREQ(Oseg_inx2str(Oseg_mkseginx(3, 1234), buf), "1234");
}

TEST(OsegIndexDeath, out_of_range_parts_are_internal_errors)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Oseg_mkseginx(0, 1), "Assertion failed");
    EXPECT_DEATH(Oseg_mkseginx(12, 1), "Assertion failed");
    EXPECT_DEATH(Oseg_mkseginx(3, 0xffff), "Assertion failed");
    EXPECT_DEATH(Oseg_inx2id(0x000005), "Assertion failed");
    EXPECT_DEATH(Oseg_inx2int(0x3ffff), "Assertion failed");
}

TEST(OsegKinds, memory_size_differs_from_file_size_only_for_cells_and_links)
{
    for (int id = OSID_MIN; id <= OSID_MAX; id++) {
        if (id == OSID_DVAL || id == OSID_LINK)
            EXPECT_GT(Oseg_memsize(id), Oseg_filesize(id)) << id;
        else
            EXPECT_EQ(Oseg_memsize(id), Oseg_filesize(id)) << id;
    }
    EXPECT_EQ(Oseg_filesize(OSID_DVAL), 12);
    EXPECT_EQ(Oseg_filesize(OSID_LINK), 36);
    EXPECT_EQ(Oseg_memsize(OSID_DVAL), static_cast<int>(sizeof(Dval)));
    EXPECT_EQ(Oseg_filesize(0), 0);
    EXPECT_EQ(Oseg_filesize(12), 0);
}

TEST_F(OsegTest, create_accepts_file_or_memory_size_and_keeps_the_memory_size)
{
    Oseg *a = Oseg_create(ctx, OSID_DVAL, 12);
    Oseg *b = Oseg_create(ctx, OSID_DVAL, sizeof(Dval));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->elmtsize, static_cast<int32_t>(sizeof(Dval)));
    EXPECT_EQ(b->elmtsize, static_cast<int32_t>(sizeof(Dval)));
    EXPECT_EQ(a->capacity, 8);
    EXPECT_EQ(Oseg_segsize(a), 0);
    EXPECT_EQ(Oseg_getid(a), OSID_DVAL);
    EXPECT_EQ(a->mtxid, ctx);
}

TEST_F(OsegTest, growth_by_a_quarter_keeps_room_for_one_more)
{
    /* capacity after the nth append of one element */
    struct Step {
        int n;
        int capacity;
    } steps[] = {{1, 8}, {7, 8}, {8, 10}, {9, 10}, {10, 12}, {12, 15}, {15, 18}, {18, 22}, {22, 27}};
    Oseg *s = Oseg_create(ctx, OSID_ILST, 4);
    ASSERT_NE(s, nullptr);
    int done = 0;
    for (const auto &st : steps) {
        for (; done < st.n; done++) {
            int32_t v = done;
            EXPECT_EQ(Oseg_append(s, &v, 1), Oseg_mkseginx(OSID_ILST, done));
        }
        EXPECT_EQ(s->capacity, st.capacity) << "after " << st.n;
        EXPECT_GT(s->capacity, s->numused);
    }
    for (int i = 0; i < done; i++)
        EXPECT_EQ(static_cast<int32_t *>(s->data)[i], i);
}

TEST_F(OsegTest, append_of_many_returns_index_of_first_and_grows_once_past_the_need)
{
    int32_t v[20];
    for (int i = 0; i < 20; i++)
        v[i] = 100 + i;
    Oseg *s = Oseg_create(ctx, OSID_ILST, 4);
    ASSERT_EQ(Oseg_append(s, v, 3), Oseg_mkseginx(OSID_ILST, 0));
    ASSERT_EQ(Oseg_append(s, v + 3, 17), Oseg_mkseginx(OSID_ILST, 3));
    EXPECT_EQ(s->capacity, 22); /* 8, 10, 12, 15, 18, 22: first capacity above 20 */
    EXPECT_EQ(*static_cast<int32_t *>(Oseg_inx2ptr(s, Oseg_mkseginx(OSID_ILST, 19))), 119);
}

TEST_F(OsegTest, element_limit_is_65534_and_the_failed_append_keeps_its_element)
{
    Oseg *s = Oseg_create(ctx, OSID_STR, 1);
    ASSERT_NE(s, nullptr);
    std::vector<char> bytes(65533, 'x');
    ASSERT_EQ(Oseg_append(s, bytes.data(), 65533), Oseg_mkseginx(OSID_STR, 0));
    char c = 'y';
    EXPECT_EQ(Oseg_append(s, &c, 1), Oseg_mkseginx(OSID_STR, 65533)); /* the 65534th */
    EXPECT_TRUE(estk_empty(0));

    EXPECT_EQ(Oseg_append(s, &c, 1), OSEGINX_BAD);
    EXPECT_EQ(estk_top(0), 1200);
    EXPECT_EQ(Oseg_segsize(s), 65535);

    estk_clear(0);
    EXPECT_EQ(Oseg_append(s, &c, 1), OSEGINX_BAD); /* and every later one */
    EXPECT_EQ(estk_top(0), 1200);
}

TEST_F(OsegTest, inx2ptr_of_index_zero_is_the_storage_start_even_when_empty)
{
    Oseg *s = Oseg_create(ctx, OSID_INST, 8);
    EXPECT_EQ(Oseg_inx2ptr(s, 0), s->data);
    Inst in[2] = {{1, 0, 0, 0, 5}, {2, 0, 0, 0, 6}};
    Oseg_append(s, in, 2);
    EXPECT_EQ(Oseg_inx2ptr(s, Oseg_mkseginx(OSID_INST, 1)), Oseg_relptr(s, s->data, 1));
    EXPECT_EQ(static_cast<Inst *>(Oseg_inx2ptr(s, 0x90001))->operand, 6);
}

TEST_F(OsegTest, inx2ptr_asserts_segment_id_and_element_range)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Oseg *s = Oseg_create(ctx, OSID_INST, 8);
    Inst in = {1, 0, 0, 0, 5};
    Oseg_append(s, &in, 1);
    EXPECT_DEATH(Oseg_inx2ptr(s, 0x90001), "Assertion failed");
    EXPECT_DEATH(Oseg_inx2ptr(s, 0x80000), "Assertion failed");
    Oseg copy = *s;
    copy.signature = 0;
    EXPECT_DEATH(Oseg_inx2ptr(&copy, 0x90000), "Assertion failed");
}

TEST_F(OsegTest, appseg_of_an_empty_segment_changes_nothing)
{
    int32_t v[2] = {1, 2};
    Oseg *a = make(OSID_ILST, v, 2);
    Oseg *empty = make(OSID_ILST, nullptr, 0);
    EXPECT_EQ(Oseg_appseg(a, empty), OSEGINX_BAD);
    EXPECT_EQ(Oseg_segsize(a), 2);
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(OsegTest, appending_a_segment_to_itself_copies_the_old_elements_across_growth)
{
    int32_t v[6] = {1, 2, 3, 4, 5, 6};
    Oseg *a = make(OSID_ILST, v, 6); /* capacity 8: doubling needs growth */
    EXPECT_EQ(Oseg_appseg(a, a), Oseg_mkseginx(OSID_ILST, 6));
    ASSERT_EQ(Oseg_segsize(a), 12);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(static_cast<int32_t *>(a->data)[i], v[i % 6]);
}

TEST_F(OsegTest, failed_growth_keeps_elements_and_storage)
{
    int32_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Oseg *a = make(OSID_ILST, v, 7);
    void *before = a->data;
    FailingAlloc::arm(1);
    EXPECT_EQ(Oseg_append(a, v + 7, 1), OSEGINX_BAD);
    FailingAlloc::disarm();
    EXPECT_EQ(a->data, before);
    EXPECT_EQ(a->capacity, 8);
    ASSERT_EQ(Oseg_segsize(a), 7);
    EXPECT_EQ(static_cast<int32_t *>(a->data)[6], 7);
}

TEST_F(OsegTest, create_answers_null_when_memory_runs_out)
{
    for (int nth = 1; nth <= 2; nth++) {
        FailingAlloc::arm(nth);
        EXPECT_EQ(Oseg_create(ctx, OSID_FSYM, 24), nullptr) << nth;
        FailingAlloc::disarm();
    }
}

TEST_F(OsegTest, truncate_keeps_storage_and_free_clears_signature)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int32_t v[3] = {1, 2, 3};
    Oseg *a = make(OSID_ILST, v, 3);
    EXPECT_EQ(Oseg_truncate(a, 1), 1);
    EXPECT_EQ(Oseg_segsize(a), 1);
    EXPECT_EQ(a->capacity, 8);
    EXPECT_DEATH(Oseg_truncate(a, 2), "Assertion failed");
    EXPECT_DEATH(Oseg_truncate(a, -1), "Assertion failed");
    int blocks = Mtx_block_count(ctx);
    EXPECT_EQ(Oseg_free(a), 1);
    EXPECT_EQ(Mtx_block_count(ctx), blocks - 2);
}

/* Index lists. */

TEST_F(OsegTest, empty_lists_share_the_first_end_marker)
{
    struct Case {
        const char *what;
        std::vector<int32_t> ilst;  /* what the index-list segment holds */
        std::vector<int32_t> list;  /* the list appended */
        int32_t expect_elno;        /* element number answered */
        int32_t expect_size;        /* ilst's size afterwards */
    } cases[] = {
        {"empty list, marker present", {0x20001, -1, 0x20002, -1}, {-1}, 1, 4},
        {"empty list, no marker", {0x20001, 0x20002}, {-1}, 2, 3},
        {"empty list into empty segment", {}, {-1}, 0, 1},
        {"real list is appended", {0x20001, -1}, {0x20005, -1}, 2, 4},
    };
    for (const auto &c : cases) {
        Oseg *ilst = make(OSID_ILST, c.ilst.data(), static_cast<int32_t>(c.ilst.size()));
        Oseg *list = make(OSID_ILST, c.list.data(), static_cast<int32_t>(c.list.size()));
        EXPECT_EQ(Ilst_appseg(ilst, list), Oseg_mkseginx(OSID_ILST, c.expect_elno)) << c.what;
        EXPECT_EQ(Oseg_segsize(ilst), c.expect_size) << c.what;
    }
}

TEST_F(OsegTest, ilst_append_and_dump)
{
    Oseg *ilst = Oseg_create(ctx, OSID_ILST, 4);
    EXPECT_EQ(Ilst_append(ilst, Oseg_mkseginx(OSID_DSYM, 3)), 0x70000);
    EXPECT_EQ(Ilst_append(ilst, Oseg_mkseginx(OSID_FSYM, 12)), 0x70001);
    EXPECT_EQ(Ilst_append(ilst, -1), 0x70002);
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    Ilst_dump(ilst, out);
    fclose(out);
    EXPECT_STREQ(text, "  Dump of ILST segment (7):\n"
                       "    ilst(0): segid: 2  index: 3  \n"
                       "    ilst(1): segid: 3  index: 12 \n"
                       "    ilst(2): (bad index)\n");
    free(text);
}

/* The on-file form. */

struct Golden {
    const char *what;
    int segid;
    int fsize;
    int32_t n;
    std::function<void(Oseg *)> fill;
    Bytes records; /* worked out by hand */
};

Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes b;
    for (uint32_t w : ws)
        put32(b, w);
    return b;
}

std::vector<Golden> golden_cases()
{
    std::vector<Golden> g;
    g.push_back({"module symbols", OSID_MSYM, 20, 1,
                 [](Oseg *s) { Oseg_append(s, Msym_cretmp(0x60000, 0x70000, 0x70001, 0x70002, -1), 1); },
                 words({0x00060000, 0x00070000, 0x00070001, 0x00070002, 0xffffffff})});
    g.push_back({"data symbols", OSID_DSYM, 16, 2,
                 [](Oseg *s) {
                     int32_t loc = 0x80001;
                     Oseg_append(s, Dsym_cretmp(0xc6, 0x60005, 0x50000, &loc), 1);
                     loc = -2;
                     Oseg_append(s, Dsym_cretmp(0x45, 0x60009, 0x50001, &loc), 1);
                 },
                 words({0xc6, 0x00060005, 0x00050000, 0x00080001, 0x45, 0x00060009, 0x00050001, 0xfffffffe})});
    g.push_back({"function symbols", OSID_FSYM, 24, 1,
                 [](Oseg *s) { Oseg_append(s, Fsym_cretmp(0xc6, 0x60000, 0x50002, 0x90010, 0x70003, 0x70001), 1); },
                 words({0xc6, 0x00060000, 0x00050002, 0x00090010, 0x00070003, 0x00070001})});
    g.push_back({"type symbols", OSID_TSYM, 12, 1,
                 [](Oseg *s) { Oseg_append(s, Tsym_cretmp(0xc4, 0x60003, 0x50001), 1); },
                 words({0xc4, 0x00060003, 0x00050001})});
    g.push_back({"type specifications", OSID_TSPC, 16, 1,
                 [](Oseg *s) { Oseg_append(s, Tspc_cretmp(1, 0x60007, -1, 0x80004), 1); },
                 words({1, 0x00060007, 0xffffffff, 0x00080004})});
    g.push_back({"strings", OSID_STR, 1, 5, [](Oseg *s) { Oseg_append(s, "ab\0c", 5); },
                 Bytes{'a', 'b', 0, 'c', 0}});
    g.push_back({"index lists", OSID_ILST, 4, 2,
                 [](Oseg *s) {
                     Ilst_append(s, 0x20001);
                     Ilst_append(s, -1);
                 },
                 words({0x00020001, 0xffffffff})});
    g.push_back({"value cells", OSID_DVAL, 12, 2,
                 [](Oseg *s) {
                     Dval c[2];
                     Dval_fill(&c[0], BT_INTEGER, DVF_INIT, MTXID_BAD, 0x01020304);
                     Dval_fill(&c[1], BT_STRING, DVF_INIT | DVF_SINX, 0, 0x00060003);
                     Oseg_append(s, c, 2);
                 },
                 Bytes{0x01, 0x01, 0, 0, 0x7f, 0xff, 0xff, 0xff, 0x01, 0x02, 0x03, 0x04,
                       0x0c, 0x09, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x03}});
    g.push_back({"instructions", OSID_INST, 8, 2,
                 [](Oseg *s) {
                     int32_t op = 0x30001;
                     Oseg_append(s, Inst_cretmp(OP_FCALL, 2, 0x50, 0x8c, &op), 1);
                     op = -3;
                     Oseg_append(s, Inst_cretmp(OP_JUMP, 1, 0x40, 0, &op), 1);
                 },
                 Bytes{49, 2, 0x50, 0x8c, 0x00, 0x03, 0x00, 0x01, 48, 1, 0x40, 0, 0xff, 0xff, 0xff, 0xfd}});
    g.push_back({"links, resolved in memory", OSID_LINK, 36, 1,
                 [](Oseg *s) {
                     Link *l = Link_cretmp(LT_FUNC, 0x10002, 0x30001);
                     static char text[] = "mod";
                     l->linked = 1;
                     l->cfunc = reinterpret_cast<intptr_t>(&golden_cases);
                     l->objid = 5;
                     l->seginx = 0x90004;
                     l->modname = text;
                     l->funcname = text;
                     Oseg_append(s, l, 1);
                 },
                 words({2, 0x00010002, 0x00030001, 0, 0, 0xffffffff, 0xffffffff, 0, 0})});
    g.push_back({"source references", OSID_SREF, 12, 1,
                 [](Oseg *s) { Oseg_append(s, Sref_cretmp(0x60004, 17, 9), 1); },
                 words({0x00060004, 17, 9})});
    return g;
}

TEST_F(OsegTest, each_kind_is_written_as_header_and_big_endian_records)
{
    for (const auto &g : golden_cases()) {
        Oseg *s = Oseg_create(ctx, g.segid, g.fsize);
        ASSERT_NE(s, nullptr) << g.what;
        g.fill(s);
        ASSERT_EQ(Oseg_segsize(s), g.n) << g.what;
        Mfil *f = memfile();
        ASSERT_EQ(Oseg_write(s, f), 1) << g.what;
        EXPECT_EQ(contents(f), cat(header(ctx, g.segid, g.fsize, 8, g.n), g.records)) << g.what;
    }
}

TEST_F(OsegTest, each_kind_reads_back_from_the_hand_made_bytes)
{
    MTXID other = MTX_OPEN();
    for (const auto &g : golden_cases()) {
        Oseg *want = Oseg_create(ctx, g.segid, g.fsize);
        g.fill(want);
        /* The writer's context id and capacity are not read. */
        Mfil *f = reader(cat(header(4711, g.segid, g.fsize, 999, g.n), g.records));
        Oseg *got = Oseg_read(other, f);
        ASSERT_NE(got, nullptr) << g.what;
        EXPECT_EQ(got->mtxid, other);
        EXPECT_EQ(got->segid, g.segid);
        EXPECT_EQ(got->elmtsize, Oseg_memsize(g.segid));
        EXPECT_EQ(got->capacity, g.n) << g.what;
        ASSERT_EQ(got->numused, g.n);
        EXPECT_EQ(Mfil_tell(f), static_cast<int64_t>(28 + g.records.size()));
        if (g.segid == OSID_LINK) {
            /* Nothing of the run-time state comes back from a file. */
            auto *l = static_cast<Link *>(got->data);
            EXPECT_EQ(l->linktype, LT_FUNC);
            EXPECT_EQ(l->msyminx, 0x10002);
            EXPECT_EQ(l->lsyminx, 0x30001);
            EXPECT_FALSE(Link_is_linked(l));
            EXPECT_EQ(l->cfunc, 0);
            EXPECT_EQ(l->objid, -1);
            EXPECT_EQ(l->seginx, -1);
            EXPECT_EQ(l->modname, nullptr);
            EXPECT_EQ(l->funcname, nullptr);
        } else {
            EXPECT_EQ(memcmp(got->data, want->data, static_cast<size_t>(g.n) * want->elmtsize), 0) << g.what;
        }
    }
    Mtx_close(other);
}

TEST_F(OsegTest, a_segment_without_elements_is_the_header_alone)
{
    Oseg *s = Oseg_create(ctx, OSID_SREF, 12);
    Mfil *f = memfile();
    ASSERT_EQ(Oseg_write(s, f), 1);
    EXPECT_EQ(contents(f), header(ctx, OSID_SREF, 12, 8, 0));
    ASSERT_EQ(Mfil_seek(f, 0, 0), 1);
    Oseg *r = Oseg_read(ctx, f);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->numused, 0);
    EXPECT_EQ(r->capacity, 0);
    EXPECT_EQ(r->data, nullptr);
    EXPECT_EQ(Oseg_inx2ptr(r, 0), nullptr);
}

TEST_F(OsegTest, segments_follow_each_other_on_one_stream)
{
    int32_t v[3] = {0x20000, 0x20001, -1};
    Oseg *a = make(OSID_ILST, v, 3);
    Oseg *b = Oseg_create(ctx, OSID_STR, 1);
    Oseg_append(b, "name", 5);
    Mfil *f = memfile();
    ASSERT_EQ(Oseg_write(a, f), 1);
    ASSERT_EQ(Oseg_write(b, f), 1);
    ASSERT_EQ(Mfil_seek(f, 0, 0), 1);
    Oseg *ra = Oseg_read(ctx, f);
    Oseg *rb = Oseg_read(ctx, f);
    ASSERT_NE(ra, nullptr);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(memcmp(ra->data, v, sizeof v), 0);
    EXPECT_STREQ(static_cast<char *>(rb->data), "name");
}

TEST_F(OsegTest, values_survive_write_and_read_unchanged_in_memory)
{
    Dval c[3];
    Dval_fill(&c[0], BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
    Dval_set_fval(&c[0], -2.5f);
    Dval_fill(&c[1], BT_GENERIC, DVF_INIT, MTXID_BAD, 0);
    Dval_fill(&c[2], BT_ARRAY, DVF_SINX, 0, 0x80001);
    Oseg *s = make(OSID_DVAL, c, 3);
    Mfil *f = memfile();
    ASSERT_EQ(Oseg_write(s, f), 1);
    EXPECT_EQ(memcmp(s->data, c, sizeof c), 0); /* the writer leaves host order */
    ASSERT_EQ(Mfil_seek(f, 0, 0), 1);
    Oseg *r = Oseg_read(ctx, f);
    ASSERT_NE(r, nullptr);
    auto *rc = static_cast<Dval *>(r->data);
    EXPECT_EQ(Dval_get_fval(&rc[0]), -2.5f);
    EXPECT_TRUE(Dval_is_generic(&rc[1]));
    EXPECT_EQ(Dval_get_basetype(&rc[1]), BT_GENERIC);
    EXPECT_EQ(Dval_get_ptrval(&rc[2]), 0x80001);
    EXPECT_TRUE(Dval_is_sinx(&rc[2]));
}

TEST_F(OsegTest, bad_images_are_refused_before_reading_past_the_data)
{
    struct Case {
        const char *what;
        Bytes file;
        int msgno;
    } cases[] = {
        {"short header", Bytes(10, 0), 1202},
        {"nothing at all", Bytes{}, 1202},
        {"segment id 0", header(1, 0, 4, 8, 0), 1405},
        {"segment id 12", header(1, 12, 4, 8, 0), 1405},
        {"negative segment id", header(1, 0xffff0007u, 4, 8, 0), 1405},
        {"cells of memory size", cat(header(1, OSID_DVAL, 16, 8, 1), Bytes(16, 0)), 1405},
        {"links of 40 bytes", cat(header(1, OSID_LINK, 40, 8, 1), Bytes(40, 0)), 1405},
        {"element size 0", header(1, OSID_STR, 0, 8, 5), 1405},
        {"count past the limit", header(1, OSID_STR, 1, 8, 65535), 1405},
        {"negative count", header(1, OSID_ILST, 4, 8, -1), 1405},
        {"huge count", header(1, OSID_LINK, 36, 8, 0x7fffffff), 1405},
        {"count without its records", header(1, OSID_LINK, 36, 8, 65534), 1202},
        {"records cut short", cat(header(1, OSID_ILST, 4, 8, 3), words({1, 2})), 1202},
        {"last record cut short", cat(header(1, OSID_INST, 8, 8, 1), Bytes(7, 0)), 1202},
    };
    for (const auto &c : cases) {
        estk_clear(0);
        int blocks = Mtx_block_count(ctx);
        Mfil *f = reader(c.file);
        EXPECT_EQ(Oseg_read(ctx, f), nullptr) << c.what;
        EXPECT_EQ(estk_top(0), c.msgno) << c.what;
        EXPECT_EQ(Mtx_block_count(ctx), blocks) << c.what << ": nothing left allocated";
    }
}

TEST_F(OsegTest, a_foreign_signature_flushes_1203_and_ends_the_process)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Mfil *f = reader(header(1, OSID_ILST, 4, 8, 0, 0x4f534548));
    EXPECT_EXIT(Oseg_read(ctx, f), ::testing::ExitedWithCode(1), "Cannot read Dizidu library");
}

TEST_F(OsegTest, short_write_reports_1201)
{
    char path[] = "/tmp/oseg_testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    Mfil *ro = Mfil_open_path(path, "r");
    ASSERT_NE(ro, nullptr);
    int32_t v = 1;
    Oseg *s = make(OSID_ILST, &v, 1);
    EXPECT_EQ(Oseg_write(s, ro), 0);
    EXPECT_EQ(estk_top(0), 1201);
    Mfil_close(ro);
    unlink(path);
}

TEST_F(OsegTest, large_segments_cross_the_conversion_chunks_intact)
{
    std::vector<Link> links;
    for (int i = 0; i < 300; i++) {
        Link l;
        memcpy(&l, Link_cretmp(i % 5, Oseg_mkseginx(1, i), Oseg_mkseginx(3, 299 - i)), sizeof l);
        links.push_back(l);
    }
    Oseg *s = make(OSID_LINK, links.data(), 300);
    Mfil *f = memfile();
    ASSERT_EQ(Oseg_write(s, f), 1);
    Bytes b = contents(f);
    ASSERT_EQ(b.size(), 28u + 300u * 36u);
    /* record 250's msyminx: 28 + 250 * 36 + 4 */
    EXPECT_EQ(Bytes(b.begin() + 28 + 250 * 36 + 4, b.begin() + 28 + 250 * 36 + 8), words({0x100fa}));
    ASSERT_EQ(Mfil_seek(f, 0, 0), 1);
    Oseg *r = Oseg_read(ctx, f);
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 300; i++) {
        auto *l = static_cast<Link *>(r->data) + i;
        EXPECT_EQ(l->linktype, i % 5);
        EXPECT_EQ(l->lsyminx, Oseg_mkseginx(3, 299 - i));
    }
}

} // namespace
