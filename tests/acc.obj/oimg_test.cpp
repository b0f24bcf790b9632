// Checks that Oimg_write and Oimg_read agree with one hand-worked image of 711 bytes, which
// golden_image supplies as bytes and make_tiny as records. Writing and reading are each held to
// that table, so an error shared by both would still show. Images pass through a memory file:
// write_image fills it and returns its bytes, read_image puts bytes there and parses them. The
// later tests change bytes of the table and expect a null result with a certain number on top of
// the message stack. Messages stay on that stack after a call, so it is cleared wherever an older
// one could be mistaken for a new one.
#define QVD_SRC "tests/acc.obj/oimg_test"
#include "util/qvd.h"

#include "objimg_fixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace objimg_test;

namespace {

constexpr const char *MEM = "$_754_$oimg_test";

class OimgTest : public ObjTest {
  protected:
    /* Writes the image to the memory file and answers the bytes. */
    Bytes write_image(Oimg *img)
    {
        Mfil *f = Mfil_open(MEM, "w");
        // EXPECT and not ASSERT, because a failed ASSERT returns without a value, which a function
        // returning Bytes cannot do.
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(Oimg_write(img, f), 1);
        Mfil_close(f);
        return memfile_bytes(MEM);
    }
    /* Reads an image from bytes in the memory file. */
    Oimg *read_image(const Bytes &bytes, int all)
    {
        put_memfile(MEM, bytes);
        Mfil *f = Mfil_open(MEM, "r");
        EXPECT_NE(f, nullptr);
        // A null image is handed on, since the damage tests expect one. The stream is closed
        // either way.
        Oimg *img = Oimg_read(ctx, f, all);
        Mfil_close(f);
        return img;
    }
};

TEST_F(OimgTest, writer_gives_the_hand_worked_bytes_of_the_tiny_module)
{
    Oimg *img = make_tiny(ctx);
    Bytes got = write_image(img);
    // The expected image is built with this test's context number. The reading tests pass other
    // numbers, such as 12345, and still get records equal to those of make_tiny.
    Bytes want = golden_image(static_cast<uint32_t>(ctx));
    ASSERT_EQ(want.size(), GOLDEN_LENGTH);
    // The sizes are asserted before the loop, because the loop indexes got up to the length of
    // want.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); i++)
        ASSERT_EQ(got[i], want[i]) << "first difference at byte " << i;
    EXPECT_EQ(img->start, 0);
    EXPECT_EQ(img->length, static_cast<int64_t>(GOLDEN_LENGTH));
    // The slot table starts at 18 and has 12 slots of 16 bytes, so segment 1 starts at 18 + 192 =
    // 210.
    EXPECT_EQ(img->segs[1].offset, 210);
    EXPECT_EQ(img->segs[11].offset, 671);
}

TEST_F(OimgTest, reader_takes_the_hand_worked_bytes_apart_into_the_records)
{
    // The reader is held to the hand-worked bytes, not to what the writer made.
    Oimg *img = read_image(golden_image(12345), 1);
    ASSERT_NE(img, nullptr);
    EXPECT_STREQ(Oimg_getmodname(img), "hello");
    EXPECT_EQ(img->nslots, 12);
    auto *fs = static_cast<Fsym *>(img->segs[OSID_FSYM].seg->data);
    EXPECT_EQ(fs->flavor, 0xc5);
    // An index holds the segment number above its low 16 bits and the element number in them:
    // 0x90000 is segment 9, element 0.
    EXPECT_EQ(fs->instinx, 0x90000);
    EXPECT_EQ(fs->llstinx, 0x70000);
    auto *in = static_cast<Inst *>(img->segs[OSID_INST].seg->data);
    EXPECT_EQ(in->opcode, 0x01);
    EXPECT_EQ(in->admode, 0x5b);
    EXPECT_EQ(in->operand, 0x01020304);
    auto *dv = static_cast<Dval *>(img->segs[OSID_DVAL].seg->data);
    EXPECT_EQ(Oseg_segsize(img->segs[OSID_DVAL].seg), 3);
    EXPECT_EQ(Dval_get_basetype(&dv[1]), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(&dv[1]), 42);
    // As read, a string constant is still an index and no address: 0x60006 is byte 6 of segment 6,
    // where "hi" begins behind "hello" and its NUL.
    EXPECT_TRUE(Dval_is_sinx(&dv[0]));
    EXPECT_EQ(Dval_get_uval(&dv[0]), 0x60006u);
    auto *lk = static_cast<Link *>(img->segs[OSID_LINK].seg->data);
    EXPECT_EQ(lk->linktype, LT_FUNC);
    EXPECT_EQ(lk->objid, -1);
    EXPECT_EQ(static_cast<const char *>(img->segs[OSID_STR].seg->data)[6], 'h');

    Oimg *made = make_tiny(ctx);
    expect_same_segments(made, img);
}

TEST_F(OimgTest, header_read_loads_no_segment_and_readseg_loads_only_the_one_asked)
{
    put_memfile(MEM, golden_image(1));
    Mfil *f = Mfil_open(MEM, "r");
    // With 0 as the last argument only the header and the slot table are read. The stream has to
    // stay open for the segment read below.
    Oimg *img = Oimg_read(ctx, f, 0);
    ASSERT_NE(img, nullptr);
    for (int id = OSID_MIN; id <= OSID_MAX; id++)
        EXPECT_EQ(img->segs[id].loaded, 0) << id;
    Oseg *inst = Oimg_readseg(MTXID_BAD, img, f, OSID_INST);
    ASSERT_NE(inst, nullptr);
    for (int id = OSID_MIN; id <= OSID_MAX; id++)
        EXPECT_EQ(img->segs[id].loaded, id == OSID_INST ? 1 : 0) << id;
    Mfil_close(f);

    // Once loaded, the segment needs no stream; another one does.
    EXPECT_EQ(Oimg_readseg(MTXID_BAD, img, nullptr, OSID_INST), inst);
    EXPECT_EQ(Oimg_readseg(MTXID_BAD, img, nullptr, OSID_SREF), nullptr);
    EXPECT_EQ(estk_top(0), 1404);
}

TEST_F(OimgTest, image_read_from_an_offset_counts_slots_from_its_own_start)
{
    Bytes bytes = cat({T("leading bytes of something else"), golden_image(3)});
    put_memfile(MEM, bytes);
    Mfil *f = Mfil_open(MEM, "r");
    // The leading text has 31 characters, so the image begins there. Its slot offsets are not
    // adjusted: segment 1 is listed at 210 and found at 31 + 210 = 241.
    ASSERT_EQ(Mfil_seek(f, 31, 0), 1);
    Oimg *img = Oimg_read(ctx, f, 1);
    Mfil_close(f);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->start, 31);
    expect_same_segments(make_tiny(ctx), img);
}

TEST_F(OimgTest, slot_rules_of_an_image_made_in_memory)
{
    Oimg *img = Oimg_create(ctx, "m");
    Oseg *a = Oseg_create(ctx, OSID_INST, Oseg_memsize(OSID_INST));
    Oseg *b = Oseg_create(ctx, OSID_INST, Oseg_memsize(OSID_INST));
    EXPECT_EQ(Oimg_addseg(img, a), 1);
    // A slot takes one segment. The second add is refused with 1401 and leaves the first segment
    // in place.
    EXPECT_EQ(Oimg_addseg(img, b), 0);
    EXPECT_EQ(estk_top(0), 1401);
    EXPECT_EQ(img->segs[OSID_INST].seg, a);

    // The walk gives slots 1 to 11, null for the empty ones, then ends.
    OimgTrav *t = Oimg_traverse(img);
    std::vector<Oseg *> seen;
    // A null from Oimg_nextseg means an empty slot as well as the end, so the loop counts 11 calls
    // and does not stop at the first null. Element i of seen is slot i + 1.
    for (int i = 0; i < 11; i++)
        seen.push_back(Oimg_nextseg(t));
    EXPECT_EQ(seen[OSID_INST - 1], a);
    EXPECT_EQ(seen[0], nullptr);
    EXPECT_EQ(Oimg_nextseg(t), nullptr);

    // An incomplete image is not written.
    Mfil *f = Mfil_open(MEM, "w");
    // The 1401 of the refused add may still be on the stack; clearing it ties the 1402 below to
    // the write.
    estk_clear(0);
    EXPECT_EQ(Oimg_write(img, f), 0);
    EXPECT_EQ(estk_top(0), 1402);
    Mfil_close(f);
}

TEST_F(OimgTest, free_closes_the_image_context)
{
    Oimg *img = make_tiny(ctx);
    // The context number is copied out first, because img lies beyond use once Oimg_free has
    // closed its context.
    MTXID own = img->mtxid;
    EXPECT_EQ(Mtx_parent(own), ctx);
    EXPECT_EQ(Oimg_free(img), 1);
    EXPECT_EQ(Mtx_is_open(own), 0);
}

/* A damaged image: how the golden bytes are changed, and the message the reader gives.
 * Offsets are those of the golden table. */
struct Damage {
    const char *what;
    std::function<void(Bytes &)> apply;
    int msgno;
};

// Overwrites four bytes in place and never lengthens b, so at + 4 must not pass the end of b.
void put_word(Bytes &b, std::size_t at, uint32_t v)
{
    Bytes w = W(v);
    std::copy(w.begin(), w.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// In the golden table the name length is at 4, the name at 8 to 13, the slot count at 14, and slot
// n at 18 + 16 * n with its segment number at +4 and its offset at +12. A segment header has the
// id at +4, the element size at +8, the count at +16 and the signature at +24. 1403 answers
// headers and offsets that run past the end, 1202 records that do so, and 1405 values that
// contradict the format.
const std::vector<Damage> &damages()
{
    static const std::vector<Damage> table = {
        {"bad signature", [](Bytes &b) { b[0] = 'X'; }, 1405},
        {"empty file", [](Bytes &b) { b.clear(); }, 1403},
        {"cut inside the name", [](Bytes &b) { b.resize(10); }, 1403},
        {"name length 0", [](Bytes &b) { put_word(b, 4, 0); }, 1405},
        {"name length past any name", [](Bytes &b) { put_word(b, 4, 0x7fffffff); }, 1405},
        {"name length negative", [](Bytes &b) { put_word(b, 4, 0xfffffff0); }, 1405},
        {"name without its NUL", [](Bytes &b) { b[13] = 'x'; }, 1405},
        {"NUL inside the name", [](Bytes &b) { b[10] = 0; }, 1405},
        {"slot count 11", [](Bytes &b) { put_word(b, 14, 11); }, 1405},
        {"slot count huge", [](Bytes &b) { put_word(b, 14, 0x40000000); }, 1405},
        {"cut inside the slot table", [](Bytes &b) { b.resize(100); }, 1403},
        {"slot 3 names segment 4", [](Bytes &b) { put_word(b, 66 + 4, 4); }, 1405},
        {"slot 5 names segment 12", [](Bytes &b) { put_word(b, 98 + 4, 12); }, 1405},
        {"slot 2 offset negative", [](Bytes &b) { put_word(b, 50 + 12, 0xfffffff0); }, 1405},
        {"slot 2 offset inside the header", [](Bytes &b) { put_word(b, 50 + 12, 20); }, 1405},
        {"slot 11 offset past the end", [](Bytes &b) { put_word(b, 194 + 12, 100000); }, 1403},
        {"slot 11 offset huge", [](Bytes &b) { put_word(b, 194 + 12, 0x7fffffff); }, 1403},
        {"slot 2 points at segment 1", [](Bytes &b) { put_word(b, 50 + 12, 210); }, 1405},
        {"segment header with id 12", [](Bytes &b) { put_word(b, 258 + 4, 12); }, 1405},
        {"segment header with id 0", [](Bytes &b) { put_word(b, 258 + 4, 0); }, 1405},
        {"MSYM element size 13", [](Bytes &b) { put_word(b, 210 + 8, 13); }, 1405},
        {"DVAL element size 16", [](Bytes &b) { put_word(b, 507 + 8, 16); }, 1405},
        {"LINK element size 40", [](Bytes &b) { put_word(b, 607 + 8, 40); }, 1405},
        {"count 65535", [](Bytes &b) { put_word(b, 210 + 16, 65535); }, 1405},
        {"count negative", [](Bytes &b) { put_word(b, 210 + 16, 0xffffffff); }, 1405},
        {"count past the file", [](Bytes &b) { put_word(b, 671 + 16, 60000); }, 1202},
        {"STR count past the file", [](Bytes &b) { put_word(b, 438 + 16, 65000); }, 1202},
        {"cut inside the last records", [](Bytes &b) { b.resize(705); }, 1202},
        {"cut inside the last header", [](Bytes &b) { b.resize(680); }, 1403},
    };
    return table;
}

TEST_F(OimgTest, damaged_images_are_refused_with_their_message)
{
    for (const Damage &d : damages()) {
        SCOPED_TRACE(d.what);
        // Each case starts from a new table, so the damages do not add up.
        Bytes bytes = golden_image(1);
        d.apply(bytes);
        estk_clear(0);
        Oimg *img = read_image(bytes, 1);
        EXPECT_EQ(img, nullptr);
        EXPECT_EQ(estk_top(0), d.msgno);
    }
}

TEST_F(OimgTest, damaged_segment_is_refused_when_read_alone)
{
    // The header is sound; only segment 9's header is broken. Reading the header
    // succeeds, the broken segment is refused, the others still load.
    Bytes bytes = golden_image(1);
    // Segment 9 starts at 571 and has its element size at +8. Its 36 bytes are a 28-byte header
    // and one record of 8 bytes, so 9 is one too many.
    put_word(bytes, 571 + 8, 9);
    put_memfile(MEM, bytes);
    Mfil *f = Mfil_open(MEM, "r");
    Oimg *img = Oimg_read(ctx, f, 0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(Oimg_readseg(MTXID_BAD, img, f, OSID_INST), nullptr);
    EXPECT_EQ(estk_top(0), 1405);
    // A refusal leaves the slot unloaded and the image usable, which the SREF read below relies
    // on.
    EXPECT_EQ(img->segs[OSID_INST].loaded, 0);
    EXPECT_NE(Oimg_readseg(MTXID_BAD, img, f, OSID_SREF), nullptr);
    Mfil_close(f);
}

TEST_F(OimgTest, segment_without_its_signature_ends_the_run)
{
    // The threadsafe style starts the program anew for the child process, so the exit ends only
    // that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Bytes bytes = golden_image(1);
    // The signature is 24 bytes into the segment header. Unlike the damages in the table, its loss
    // gives no null image but ends the process with code 1.
    bytes[210 + 24] = 'X';
    EXPECT_EXIT(
        {
            put_memfile(MEM, bytes);
            Mfil *f = Mfil_open(MEM, "r");
            Oimg_read(ctx, f, 1);
        },
        ::testing::ExitedWithCode(1), "Cannot read Dizidu library");
}

TEST_F(OimgTest, verbose_reader_says_which_step_failed)
{
    Bytes bytes = golden_image(1);
    // 258 is the header of segment 2, and an id of 12 lies beyond the last segment, 11.
    put_word(bytes, 258 + 4, 12);
    EXPECT_EQ(Oimg_set_verbose(1), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read_image(bytes, 1), nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The setting belongs to no image, so it is switched off again before other tests run.
    Oimg_set_verbose(0);
    EXPECT_NE(err.find("oseg_read returned OBJSEG_BAD in Oimg_read\n"), std::string::npos) << err;
}

} // namespace
