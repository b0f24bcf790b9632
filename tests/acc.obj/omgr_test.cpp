// Exercises a set of modules that loads image segments from libraries on demand. Omgr_addlib
// enters a library's modules under ids from 0; Omgr_lockseg and Omgr_inx2ptr then read a segment
// when it is first asked for, and value cells are patched from their file form into addresses
// during that load. SetUp gives each test a new set in ctx, and make_lib writes libraries as
// memory files. An image handed to Omgr_addmod takes another road: its segments are checked and
// patched at once, and the set owns it only if the call succeeds. Refusals show as null or 0 with
// a message number.
#define QVD_SRC "tests/acc.obj/omgr_test"
#include "util/qvd.h"

#include "objimg_fixture.h"

#include "acc.obj/omgr.h"
#include "acc/dstr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace objimg_test;

namespace {

constexpr const char *LIB1 = "$_754_$omgr_lib1";
constexpr const char *LIB2 = "$_754_$omgr_lib2";

class OmgrTest : public ObjTest {
  protected:
    Oset *oset = nullptr;
    // The base class goes first because it supplies ctx. A failed ASSERT in here makes gtest skip
    // the test body, so the tests use oset without checking it.
    void SetUp() override
    {
        ObjTest::SetUp();
        oset = Omgr_creset(ctx);
        ASSERT_NE(oset, nullptr);
    }
    /* A library of the tiny module under each name. */
    void make_lib(const char *path, std::vector<const char *> names, int form = OLIB_FORM_AR)
    {
        std::vector<Oimg *> imgs;
        for (const char *n : names)
            imgs.push_back(make_tiny(ctx, n));
        ASSERT_EQ(Olib_savlib(imgs.data(), static_cast<int32_t>(imgs.size()), path, form), 1);
        // The images are freed once saved, so what the set finds later can only come from the
        // library.
        for (Oimg *i : imgs)
            Oimg_free(i);
    }
    // Index 0x80000 + elno is element elno of segment 8, DVAL: 0x80002 is cell 2. The call loads
    // and patches the segment if needed, and gives null if it is refused.
    Dval *cell(OBJID id, int32_t elno) { return static_cast<Dval *>(Omgr_inx2ptr(oset, id, 0x80000 + elno)); }
};

TEST_F(OmgrTest, adding_a_library_reads_module_headers_only_and_each_segment_on_first_use)
{
    make_lib(LIB1, {"alpha", "beta"});
    ASSERT_EQ(Omgr_addlib(oset, LIB1), 1);
    OBJID a = Omgr_getobjid(oset, "alpha"), b = Omgr_getobjid(oset, "beta");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // These counters stand for image headers and segments; the module headers read while adding
    // are not in them.
    EXPECT_EQ(Omgr_header_reads(oset), 0);
    EXPECT_EQ(Omgr_segment_reads(oset), 0);

    struct Step {
        OBJID objid;
        int segid;
        int64_t headers, segments; /* reads so far after the step */
    } steps[] = {
        {a, OSID_FSYM, 1, 1}, /* image header with the first segment */
        {a, OSID_FSYM, 1, 1}, /* in memory: nothing read */
        {a, OSID_INST, 1, 2}, /* only that segment */
        {b, OSID_STR, 2, 3},
        {a, OSID_DVAL, 2, 5}, /* the cells need the strings: two segments */
        {a, OSID_STR, 2, 5},
    };
    // The counters run on from step to step, so the order of the table matters. DVAL takes the
    // segments from 3 to 5 because STR comes with it, and the STR step after it then reads
    // nothing.
    for (const Step &s : steps) {
        SCOPED_TRACE(std::to_string(s.objid) + ":" + std::to_string(s.segid));
        EXPECT_NE(Omgr_lockseg(oset, s.objid, s.segid), nullptr);
        EXPECT_EQ(Omgr_header_reads(oset), s.headers);
        EXPECT_EQ(Omgr_segment_reads(oset), s.segments);
    }
    // Only the strings of beta were asked for; the loads for alpha must not touch the slots of
    // another module.
    for (int id = OSID_MIN; id <= OSID_MAX; id++)
        EXPECT_EQ(Omgr_is_loaded(oset, b, id), id == OSID_STR ? 1 : 0) << id;
}

TEST_F(OmgrTest, loaded_segments_hold_the_library_records)
{
    make_lib(LIB1, {"alpha"}, OLIB_FORM_AIAFF);
    ASSERT_EQ(Omgr_addlib(oset, LIB1), 1);
    Oseg *fs = Omgr_lockseg(oset, 0, OSID_FSYM);
    Oseg *st = Omgr_lockseg(oset, 0, OSID_STR);
    ASSERT_NE(fs, nullptr);
    ASSERT_NE(st, nullptr);
    // The function records and the strings lie in different segments, so the lookup is given both.
    Fsym *f = Fsym_lookup(fs, st, "alpha", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->instinx, 0x90000);
    // Nothing has locked segment 9 so far, so following the index has to bring the segment in.
    auto *inst = static_cast<Inst *>(Omgr_inx2ptr(oset, 0, f->instinx));
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->operand, 0x01020304);
    // A segment loaded from a library belongs to the context of its module's entry and goes with
    // it when the module is removed.
    EXPECT_EQ(Omgr_getsegmtxid(oset, 0, OSID_INST), oset->entries[0]->mtxid);
    EXPECT_STREQ(Omgr_getfilename(oset, 0), LIB1);
    EXPECT_STREQ(Omgr_getmodname(oset, 0), "alpha");
}

TEST_F(OmgrTest, first_access_to_a_value_cell_patches_the_segment)
{
    make_lib(LIB1, {"alpha"});
    ASSERT_EQ(Omgr_addlib(oset, LIB1), 1);
    // Asking for cell 0 loads DVAL and STR together, since in the file that cell holds the index
    // 0x60006 into the strings.
    Dval *str = cell(0, 0);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(Omgr_is_loaded(oset, 0, OSID_STR), 1);
    MTXID segctx = Omgr_getsegmtxid(oset, 0, OSID_DVAL);

    // The string constant is a body of its own, made from the strings segment.
    EXPECT_EQ(Dval_get_dvflags(str), DVF_INIT | DVF_ABSP);
    // A patched cell that holds an address names the context of its segment as owner; the scalar
    // below holds none and keeps MTXID_BAD.
    EXPECT_EQ(Dval_get_utlval(str), segctx);
    EXPECT_STREQ(Dstr_getstr(static_cast<Dstr *>(Dval_get_ptr(str))), "hi");
    // The scalar keeps its owner; the array points at its prototype cell.
    Dval *num = cell(0, 1);
    EXPECT_EQ(Dval_get_utlval(num), MTXID_BAD);
    EXPECT_EQ(Dval_get_ival(num), 42);
    Dval *arr = cell(0, 2);
    // DVF_INIT is missing, as the array itself has no value yet; its address leads only to the
    // prototype cell.
    EXPECT_EQ(Dval_get_dvflags(arr), DVF_ABSP);
    EXPECT_EQ(Dval_get_utlval(arr), segctx);
    EXPECT_EQ(Dval_get_ptr(arr), num);
}

TEST_F(OmgrTest, a_module_added_from_an_image_has_every_segment_patched_at_once)
{
    Oimg *img = make_tiny(ctx, "fromimg");
    // Without a name argument the module takes the name of the image, and without a path its file
    // name stays null.
    ASSERT_EQ(Omgr_addmod(oset, img, nullptr, nullptr, 0, 0), 1);
    OBJID id = Omgr_getobjid(oset, "fromimg");
    ASSERT_EQ(id, 0);
    for (int s = OSID_MIN; s <= OSID_MAX; s++) {
        EXPECT_EQ(Omgr_is_loaded(oset, id, s), 1);
        // No library stands behind these segments to read them from again; each slot starts out
        // with one lock.
        EXPECT_EQ(oset->entries[id]->slots[s].lock, 1);
    }
    EXPECT_EQ(Omgr_getfilename(oset, id), nullptr);
    Dval *str = cell(id, 0);
    EXPECT_STREQ(Dstr_getstr(static_cast<Dstr *>(Dval_get_ptr(str))), "hi");
    EXPECT_EQ(Omgr_segment_reads(oset), 0);
    // The set took the image over: removing the module frees it.
    MTXID imgctx = img->mtxid;
    Omgr_remmod(oset, id);
    EXPECT_EQ(Mtx_is_open(imgctx), 0);
}

TEST_F(OmgrTest, an_image_without_all_segments_is_not_added)
{
    Oimg *img = Oimg_create(ctx, "partial");
    Oimg_addseg(img, Oseg_create(ctx, OSID_INST, Oseg_memsize(OSID_INST)));
    // Only INST is filled, so the call fails, and a failed call may leave neither an entry nor a
    // change of owner behind.
    EXPECT_EQ(Omgr_addmod(oset, img, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(estk_top(0), 1404);
    EXPECT_EQ(Omgr_getobjid(oset, "partial"), OBJID_BAD);
    EXPECT_EQ(Mtx_is_open(img->mtxid), 1); /* still the caller's */
}

/* A DVAL segment with one damaged cell: which cell, and what it holds. */
struct BadCell {
    const char *what;
    int bt;
    int flags;
    uint32_t word;
};

TEST_F(OmgrTest, cells_whose_indexes_leave_their_segment_are_refused)
{
    // Each entry goes into cell 2, the last of three. 0x80003 is therefore one past the cells, and
    // an inline composite with distance 1 would have its body at cell 3, outside as well; distance
    // 0 would make the cell its own body. 0x60009 is the last of the 10 string bytes, a "c" with
    // no NUL behind it.
    const BadCell table[] = {
        {"string past the strings", BT_STRING, DVF_SINX, 0x60000 + 200},
        {"string at the last byte but one without NUL", BT_STRING, DVF_SINX, 0x60000 + 9},
        {"string naming the DVAL segment", BT_STRING, DVF_SINX, 0x80000},
        {"string naming no segment", BT_STRING, DVF_SINX, 0xffff0000u},
        {"array prototype past the cells", BT_ARRAY, DVF_SINX, 0x80000 + 3},
        {"table prototype in the strings", BT_TABLE, DVF_SINX, 0x60000},
        {"SINX on an integer", BT_INTEGER, DVF_SINX | DVF_INIT, 0x60000},
        {"SINX on a generic cell", BT_GENERIC, DVF_SINX, 0x60000},
        {"string claiming an address", BT_STRING, DVF_INIT | DVF_ABSP, 0x1000},
        {"initialised string without index", BT_STRING, DVF_INIT, 0x1000},
        {"initialised binary", BT_BINARY, DVF_INIT, 0x1000},
        {"pointer cell", BT_PTR, DVF_INIT, 0x1000},
        {"uninitialised array claiming an address", BT_ARRAY, DVF_ABSP, 0x1000},
        {"inline composite past the cells", BT_COMP, DVF_INIT | DVF_RELP, 1},
        {"inline composite at distance 0", BT_COMP, DVF_INIT | DVF_RELP, 0},
    };
    for (const BadCell &b : table) {
        SCOPED_TRACE(b.what);
        Mfil_unlinkall();
        estk_clear(0);
        Oset *set = Omgr_creset(ctx);
        Oimg *img = make_tiny(ctx, "mod");
        // "mod\0hi\0" is 7 bytes; make the strings end without a NUL after byte 7.
        Oseg_append(img->segs[OSID_STR].seg, "abc", 3);
        Dval_fill(static_cast<Dval *>(img->segs[OSID_DVAL].seg->data) + 2, b.bt, b.flags, 0, b.word);
        ASSERT_EQ(Olib_savmod(img, LIB1), 1);
        // Adding reads no segment, so it must succeed; the damage shows only at the lock below.
        ASSERT_EQ(Omgr_addlib(set, LIB1), 1);
        EXPECT_EQ(Omgr_lockseg(set, 0, OSID_DVAL), nullptr);
        EXPECT_EQ(estk_top(0), 1405);
        // The slot stays empty, so nobody can reach cells of which some are patched and others are
        // not.
        EXPECT_EQ(Omgr_is_loaded(set, 0, OSID_DVAL), 0);
        // A later access tries again, and is refused again.
        estk_clear(0);
        EXPECT_EQ(Omgr_inx2ptr(set, 0, 0x80000), nullptr);
        EXPECT_EQ(estk_top(0), 1405);
        // The same image handed over directly is refused as well, and not added.
        estk_clear(0);
        EXPECT_EQ(Omgr_addmod(set, img, nullptr, "direct", 0, 0), 0);
        EXPECT_EQ(estk_top(0), 1405);
        EXPECT_EQ(Omgr_getobjid(set, "direct"), OBJID_BAD);
    }
}

TEST_F(OmgrTest, inline_composite_inside_the_cells_is_kept_and_owned_by_the_module)
{
    Oimg *img = make_tiny(ctx, "comp");
    Dval *cells = static_cast<Dval *>(img->segs[OSID_DVAL].seg->data);
    // Cell 1 with distance 1 has its body at cell 2, the last one, so it just fits.
    Dval_fill(&cells[1], BT_COMP, DVF_INIT | DVF_RELP, 0, 1);
    ASSERT_EQ(Omgr_addmod(oset, img, nullptr, nullptr, 0, 0), 1);
    // Only the owner changes, from 0 to the module's context. The distance stays 1, because it is
    // relative and holds wherever the segment lies.
    EXPECT_EQ(Dval_get_utlval(&cells[1]), oset->entries[0]->mtxid);
    EXPECT_EQ(Dval_get_dvflags(&cells[1]), DVF_INIT | DVF_RELP);
    EXPECT_EQ(Dval_get_ptrval(&cells[1]), 1);
}

// The calls on damaged input may succeed or fail, and no result is checked; what counts is that
// the process gets through each round. LIB2 holds the whole library and LIB1 the damaged copy of
// the round.
TEST_F(OmgrTest, randomly_damaged_libraries_never_read_outside_their_bytes)
{
    for (int form : {OLIB_FORM_AR, OLIB_FORM_AIAFF, OLIB_FORM_SINGLE}) {
        SCOPED_TRACE(form);
        if (form == OLIB_FORM_SINGLE)
            make_lib(LIB2, {"alpha"}, form);
        else
            make_lib(LIB2, {"alpha", "bravo"}, form);
        Bytes lib = memfile_bytes(LIB2);
        // Bytes the damage leaves alone: a segment signature or a slot offset that is
        // off sends the reader to bytes without "OSEG", which ends the run by design
        // (the library changed under the engine); that road has its own test.
        std::vector<bool> keep(lib.size(), false);
        // Starts of segments 1 to 11 within an image. They hold for names of 5 letters only, since
        // another length would move all that follows the name.
        const std::size_t offs[] = {210, 258, 302, 354, 394, 438, 475, 507, 571, 607, 671};
        const Bytes magic = T("!<oimg>\n");
        // Each module begins with this magic. The ++at steps past the start of a hit, without
        // which the search would find the same one for ever.
        for (auto at = lib.begin(); (at = std::search(at, lib.end(), magic.begin(), magic.end())) != lib.end(); ++at) {
            std::size_t image = static_cast<std::size_t>(at - lib.begin()) + 26; /* 5-letter names */
            ASSERT_EQ(lib[image], 'O');
            for (int s = 0; s < 11; s++)
                for (int k = 0; k < 4; k++) {
                    // With s = 0 this keeps the signature at 210 + 24 = 234 and the offset of slot
                    // 1 at 18 + 16 + 12 = 46, four bytes each. The s + 1 passes over slot 0.
                    keep[image + offs[s] + 24 + k] = true;
                    keep[image + 18 + 16 * (s + 1) + 12 + k] = true;
                }
        }
        // A fixed seed draws the same damage in each run, so a failing round can be repeated.
        std::mt19937 rng(20261216);
        for (int round = 0; round < 1000; round++) {
            Bytes bytes = lib;
            // One to four draws; a draw that hits a kept byte is dropped, so a round can change
            // fewer bytes or none.
            int changes = 1 + static_cast<int>(rng() % 4);
            for (int c = 0; c < changes; c++) {
                std::size_t at = rng() % bytes.size();
                if (!keep[at])
                    bytes[at] = static_cast<uint8_t>(rng());
            }
            // About one round in five is cut as well. The remainder is below the size, so resize
            // only shrinks, possibly to 0 bytes.
            if (rng() % 5 == 0)
                bytes.resize(rng() % bytes.size());
            estk_clear(0);
            Mfil_unlink(LIB1);
            put_memfile(LIB1, bytes);
            Oset *set = Omgr_creset(ctx);
            ::testing::internal::CaptureStderr();
            Omgr_addlib(set, LIB1);
            // The bound is what the set really took in, since a damaged library may give fewer
            // modules than were saved, or none.
            for (OBJID id = 0; id < set->nextent; id++) {
                for (int seg = OSID_MIN; seg <= OSID_MAX; seg++)
                    Omgr_lockseg(set, id, seg);
                // Element 3 lies behind the three cells, so an index past the end is tried too.
                for (int32_t e = 0; e < 4; e++)
                    Omgr_inx2ptr(set, id, 0x80000 + e);
            }
            ::testing::internal::GetCapturedStderr();
            // Without this, the sets of all 3000 rounds would stay open in ctx until the test is
            // over.
            Mtx_close(set->mtxid);
        }
    }
}

TEST_F(OmgrTest, index_outside_its_segment_is_refused)
{
    make_lib(LIB1, {"alpha"});
    ASSERT_EQ(Omgr_addlib(oset, LIB1), 1);
    // An index is the segment number times 0x10000 plus the element: 0x90001 is element 1 of
    // segment 9, which holds only element 0.
    const int32_t bad[] = {
        0x90001,                  /* one past the only instruction */
        0x9fffe,                  /* the highest element number */
        0x0,                      /* segment 0 */
        static_cast<int32_t>(0xc0000), /* segment 12 */
        -1,                       /* no index */
    };
    for (int32_t inx : bad) {
        SCOPED_TRACE(inx);
        // Each refusal gives 1405, so one left on the stack would hide that the next index gave no
        // message.
        estk_clear(0);
        EXPECT_EQ(Omgr_inx2ptr(oset, 0, inx), nullptr);
        EXPECT_EQ(estk_top(0), 1405);
    }
    EXPECT_NE(Omgr_inx2ptr(oset, 0, 0x90000), nullptr);
    // The strings are "alpha" and "hi", each with its NUL: 9 bytes, elements 0 to 8.
    EXPECT_NE(Omgr_inx2ptr(oset, 0, 0x60008), nullptr); /* last byte of the strings */
}

TEST_F(OmgrTest, adding_a_library_twice_adds_nothing_the_second_time)
{
    make_lib(LIB1, {"alpha", "beta"});
    ASSERT_EQ(Omgr_addlib(oset, LIB1), 1);
    // The repeat is no error: it returns 1 as well and leaves the count of entries at 2.
    ASSERT_EQ(Omgr_addlib(oset, LIB1), 1);
    EXPECT_EQ(oset->nextent, 2);
    EXPECT_EQ(Omgr_have_module(oset, "beta"), 1);
    EXPECT_EQ(Omgr_have_library(oset, LIB1), 1);
    EXPECT_EQ(Omgr_have_library(oset, LIB2), 0);
}

TEST_F(OmgrTest, removed_module_is_not_found_and_its_id_is_reused)
{
    // With no image and a last argument of 0, a module is entered by name and path alone, so this
    // test needs no library.
    for (const char *n : {"m0", "m1", "m2", "m3"})
        ASSERT_EQ(Omgr_addmod(oset, nullptr, LIB1, n, 0, 0), 1);
    MTXID entryctx = oset->entries[2]->mtxid;
    EXPECT_EQ(Omgr_remmod(oset, 2), 1);
    EXPECT_EQ(Mtx_is_open(entryctx), 0);
    EXPECT_EQ(Omgr_getobjid(oset, "m2"), OBJID_BAD);
    EXPECT_EQ(Omgr_have_module(oset, "m2"), 0);
    ASSERT_EQ(Omgr_addmod(oset, nullptr, LIB1, "new", 0, 0), 1);
    // The freed id 2 is taken before the set grows, so nextent stays 4. An id kept after a removal
    // may therefore come to name another module.
    EXPECT_EQ(Omgr_getobjid(oset, "new"), 2);
    EXPECT_EQ(oset->nextent, 4);
}

TEST_F(OmgrTest, the_thirty_third_module_grows_the_entries_by_half)
{
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(Omgr_addmod(oset, nullptr, LIB1, ("m" + std::to_string(i)).c_str(), 0, 0), 1);
    EXPECT_EQ(Omgr_capacity(oset), 32);
    // m0 to m31 fill the 32 places; the next one makes them 32 + 16 = 48, and the ids given before
    // must still hold.
    ASSERT_EQ(Omgr_addmod(oset, nullptr, LIB1, "m32", 0, 0), 1);
    EXPECT_EQ(Omgr_capacity(oset), 48);
    EXPECT_EQ(Omgr_getobjid(oset, "m32"), 32);
    EXPECT_EQ(Omgr_getobjid(oset, "m0"), 0);
}

TEST_F(OmgrTest, module_and_library_lists_name_each_library_once)
{
    make_lib(LIB1, {"a1", "a2"});
    make_lib(LIB2, {"b1"});
    ASSERT_EQ(Omgr_addlib(oset, LIB1), 1);
    ASSERT_EQ(Omgr_addlib(oset, LIB2), 1);
    MTXID out = MTX_OPEN();
    // The lists are made in out and not in the set, so they have to be read before out is closed.
    // A null pointer ends each list. LIB1 supplies two modules and is still named once.
    char **libs = Omgr_get_libraries(oset, out);
    ASSERT_NE(libs, nullptr);
    EXPECT_STREQ(libs[0], LIB1);
    EXPECT_STREQ(libs[1], LIB2);
    EXPECT_EQ(libs[2], nullptr);
    char **mods = Omgr_get_modules(oset, out);
    ASSERT_NE(mods, nullptr);
    EXPECT_STREQ(mods[0], "a1");
    EXPECT_STREQ(mods[1], "a2");
    EXPECT_STREQ(mods[2], "b1");
    EXPECT_EQ(mods[3], nullptr);
    Mtx_close(out);
}

TEST_F(OmgrTest, locks_and_uses_are_counted_per_slot)
{
    make_lib(LIB1, {"alpha"});
    ASSERT_EQ(Omgr_addlib(oset, LIB1), 1);
    ASSERT_NE(Omgr_lockseg(oset, 0, OSID_INST), nullptr);
    ASSERT_NE(Omgr_lockseg(oset, 0, OSID_INST), nullptr);
    // A reference, so the checks below see the slot as it is after each call.
    const OmgrSlot &slot = oset->entries[0]->slots[OSID_INST];
    EXPECT_EQ(slot.lock, 2);
    EXPECT_EQ(Omgr_unlseg(oset, 0, OSID_INST), 1);
    EXPECT_EQ(slot.lock, 1);
    // Unlocking counts as a use too: two locks and one unlock give 3, in the slot and in the set
    // alike.
    EXPECT_EQ(slot.usecount, 3);
    EXPECT_EQ(slot.stamp, 2);
    EXPECT_EQ(oset->usecount, 3);
    EXPECT_EQ(Omgr_is_init(oset, 0), 0);
    EXPECT_EQ(Omgr_set_init(oset, 0, 1), 1);
    EXPECT_EQ(Omgr_is_init(oset, 0), 1);
}

TEST_F(OmgrTest, unlocking_an_unlocked_segment_is_an_assertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    make_lib(LIB1, {"alpha"});
    ASSERT_EQ(Omgr_addlib(oset, LIB1), 1);
    // Adding the library locks nothing, so the count is 0 and the unlock has no lock to take back.
    EXPECT_DEATH(Omgr_unlseg(oset, 0, OSID_INST), "Assertion failed");
}

TEST_F(OmgrTest, library_gone_at_load_time_gives_the_open_message_and_a_retry_later)
{
    make_lib(LIB1, {"alpha"});
    ASSERT_EQ(Omgr_addlib(oset, LIB1), 1);
    Bytes saved = memfile_bytes(LIB1);
    Mfil_unlink(LIB1);
    EXPECT_EQ(Omgr_lockseg(oset, 0, OSID_INST), nullptr);
    // A failed load reports 2500, where Olib_traverse reports 1500 for a library that is missing.
    EXPECT_EQ(estk_top(0), 2500);
    EXPECT_EQ(Omgr_getsegmtxid(oset, 0, OSID_INST), MTXID_BAD);
    // The failure is not remembered: once the library is back under its path, the next request
    // loads the segment.
    put_memfile(LIB1, saved);
    EXPECT_NE(Omgr_lockseg(oset, 0, OSID_INST), nullptr);
}

TEST_F(OmgrTest, load_now_reads_every_segment_at_addition)
{
    make_lib(LIB1, {"alpha"}, OLIB_FORM_SINGLE);
    // 26 is where the image starts in a single module file with a 5-letter name: 8 + 8 + 4 + 6.
    // The last argument, 1, asks for the load at once.
    ASSERT_EQ(Omgr_addmod(oset, nullptr, LIB1, "alpha", 26, 1), 1);
    for (int s = OSID_MIN; s <= OSID_MAX; s++)
        EXPECT_EQ(Omgr_is_loaded(oset, 0, s), 1) << s;
    // One read of the image header serves all eleven segments.
    EXPECT_EQ(Omgr_header_reads(oset), 1);
    // A wrong position is a failed addition, and leaves nothing behind.
    ASSERT_EQ(Omgr_addmod(oset, nullptr, LIB1, "wrong", 27, 1), 0);
    // Read from 27, the image lacks the first byte of its signature and is refused.
    EXPECT_EQ(estk_top(0), 1405);
    EXPECT_EQ(Omgr_getobjid(oset, "wrong"), OBJID_BAD);
}

TEST_F(OmgrTest, library_that_breaks_off_keeps_the_modules_before_and_fails)
{
    make_lib(LIB1, {"alpha", "beta"});
    Bytes bytes = memfile_bytes(LIB1);
    // Damage the second member's terminator: the first module is added, then 1502.
    // "alpha" takes as many bytes as "hello": the member data is the 26-byte module
    // header and the 711-byte image, padded to even length.
    std::size_t data = 26 + GOLDEN_LENGTH;
    // 8 + 60 + 737 + 1 = 806 is the second member's header, with its terminator at 864. The ASSERT
    // below confirms the sum before that byte is changed.
    std::size_t second = 8 + 60 + data + data % 2;
    ASSERT_EQ(bytes[second + 58], '`');
    bytes[second + 58] = 'x';
    put_memfile(LIB1, bytes);
    // A failed call is not rolled back: a caller that gets 0 must reckon with modules already
    // added.
    EXPECT_EQ(Omgr_addlib(oset, LIB1), 0);
    EXPECT_EQ(estk_top(0), 1502);
    EXPECT_EQ(Omgr_getobjid(oset, "alpha"), 0);
    EXPECT_EQ(Omgr_getobjid(oset, "beta"), OBJID_BAD);
}

TEST_F(OmgrTest, closing_the_creator_context_releases_the_set)
{
    MTXID parent = MTX_OPEN();
    // The set hangs on parent and not on ctx, so closing parent is enough to release it.
    Oset *set = Omgr_creset(parent);
    MTXID own = set->mtxid;
    make_lib(LIB1, {"alpha"});
    ASSERT_EQ(Omgr_addlib(set, LIB1), 1);
    // The segment stays locked until the end; a held lock must not keep the set open when its
    // parent closes.
    ASSERT_NE(Omgr_lockseg(set, 0, OSID_DVAL), nullptr);
    Mtx_close(parent);
    EXPECT_EQ(Mtx_is_open(own), 0);
}

} // namespace
