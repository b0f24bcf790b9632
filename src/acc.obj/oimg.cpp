#define QVD_SRC "src/acc.obj/oimg"
/*
 * oimg.cpp - object images: the header with the slot table, and the eleven segments.
 *
 * The writer reserves the slot table, writes the segments while noting where each
 * begins, then goes back and writes the table with the final offsets. The reader takes
 * the header apart field by field and refuses anything that does not describe an image
 * this engine could have written, so that a damaged library or a corrupted database
 * value can never make it read past a buffer or seek into the blue.
 */
#include "acc.obj/oimg.h"

#include "emi/estk.h"
#include "util/be.h"
#include "util/qvd.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr char OIMG_MAGIC[4] = {'O', 'I', 'M', 'G'};
constexpr int32_t OIMG_FIXED_BYTES = 12; /* magic, name length, slot count */

/* Process-wide state of the image reader. */
struct OimgState {
    int verbose; /* print the reader's internal failures on standard error */
};
constinit OimgState oimg_st = {0};



void oimg_say(const char *text)
{
    if (oimg_st.verbose)
        fputs(text, stderr);
}

void oimg_check(const Oimg *oimg)
{
    QVD_NIL(oimg);
    QVD_ASSERT(oimg->signature == OIMG_SIGNATURE);
}

/* Whole bytes read; a real file and a memory file answer alike. */
int64_t oimg_read(Mfil *stream, void *buffer, int32_t n)
{
    return n == 0 ? 0 : Mfil_read(buffer, 1, n, stream);
}

int oimg_write(Mfil *stream, const void *buffer, int32_t n)
{
    return Mfil_write(buffer, 1, n, stream) == n ? 1 : 0;
}

/* The stream's length in bytes, its position unchanged; -1 when it cannot be had.
 * Offsets read from a file are checked against it before any seek, as seeking a memory
 * file beyond its end would grow it. */
int64_t oimg_stream_size(Mfil *stream)
{
    int64_t pos = Mfil_tell(stream);
    if (pos < 0 || !Mfil_seek(stream, 0, 2))
        return -1;
    int64_t end = Mfil_tell(stream);
    if (!Mfil_seek(stream, pos, 0))
        return -1;
    return end;
}

/* The slot table as it stands: the loaded word, segid, a zero segment word (a pointer
 * does not fit there and has no meaning to a reader) and the offset; slot 0 zero. */
void oimg_put_table(const Oimg *oimg, uint8_t out[OIMG_TABLE_BYTES])
{
    memset(out, 0, OIMG_TABLE_BYTES);
    for (int s = OSID_MIN; s <= OSID_MAX; s++) {
        uint8_t *p = out + s * OIMG_SLOT_BYTES;
        Be_put32(p, static_cast<uint32_t>(oimg->segs[s].loaded));
        Be_put32(p + 4, static_cast<uint32_t>(oimg->segs[s].segid));
        Be_put32(p + 12, static_cast<uint32_t>(oimg->segs[s].offset));
    }
}

/* Reads exactly n bytes, else pushes 1403. */
int oimg_need(Mfil *stream, void *buffer, int32_t n)
{
    if (oimg_read(stream, buffer, n) != n) {
        ESTK_PUSH(EMI_WARNING, 1403);
        return 0;
    }
    return 1;
}

/* Reads the segment of slot segid from the stream into ctx and puts it in the slot. */
Oseg *oimg_load(MTXID ctx, Oimg *oimg, Mfil *stream, int segid)
{
    OimgSlot &slot = oimg->segs[segid];
    int64_t size = oimg_stream_size(stream);
    int64_t at = oimg->start + slot.offset;
    if (size < 0 || slot.offset < 0 || at + OSEG_HEADER_SIZE > size) {
        ESTK_PUSH(EMI_WARNING, 1403);
        return nullptr;
    }
    if (!Mfil_seek(stream, at, 0)) {
        ESTK_PUSH(EMI_WARNING, 1403);
        return nullptr;
    }
    Oseg *seg = Oseg_read(ctx, stream);
    if (seg == nullptr)
        return nullptr;
    if (Oseg_getid(seg) != segid) {
        // The slot table and the segment disagree: the image is not what it claims.
        Oseg_free(seg);
        ESTK_PUSH(EMI_WARNING, 1405);
        return nullptr;
    }
    slot.seg = seg;
    slot.loaded = 1;
    return seg;
}

} // namespace

extern "C" Oimg *Oimg_create(MTXID ctx, const char *modname)
{
    QVD_NIL(modname);
    MTXID own = MTX_OPEN();
    if (own == MTXID_BAD)
        return nullptr;
    if (ctx != MTXID_BAD)
        Mtx_attach(ctx, own);
    auto *oimg = static_cast<Oimg *>(Mtx_alloc(own, sizeof(Oimg)));
    char *name = oimg != nullptr ? static_cast<char *>(Mtx_copy(own, modname, strlen(modname) + 1))
                                 : nullptr;
    if (name == nullptr) {
        Mtx_close(own);
        return nullptr;
    }
    memset(oimg, 0, sizeof(Oimg));
    oimg->mtxid = own;
    oimg->modname = name;
    oimg->nslots = OIMG_NSLOTS;
    oimg->fromfile = 0;
    for (int s = 0; s < OIMG_NSLOTS; s++)
        oimg->segs[s] = OimgSlot{0, 0, nullptr, -1};
    oimg->start = -1;
    oimg->length = -1;
    oimg->signature = OIMG_SIGNATURE;
    return oimg;
}

extern "C" int Oimg_addseg(Oimg *oimg, Oseg *oseg)
{
    oimg_check(oimg);
    QVD_NIL(oseg);
    QVD_ASSERT(!oimg->fromfile);
    int segid = Oseg_getid(oseg);
    QVD_ASSERT(segid >= OSID_MIN && segid <= OSID_MAX);
    OimgSlot &slot = oimg->segs[segid];
    if (slot.segid != 0 || slot.seg != nullptr) {
        ESTK_PUSH(EMI_WARNING, 1401);
        return 0;
    }
    slot = OimgSlot{1, segid, oseg, -1};
    return 1;
}

extern "C" const char *Oimg_getmodname(const Oimg *oimg)
{
    oimg_check(oimg);
    return oimg->modname;
}

extern "C" OimgTrav *Oimg_traverse(Oimg *oimg)
{
    oimg_check(oimg);
    auto *trav = static_cast<OimgTrav *>(Mtx_alloc(oimg->mtxid, sizeof(OimgTrav)));
    if (trav == nullptr)
        return nullptr;
    *trav = OimgTrav{oimg, OSID_MIN, OIMG_SIGNATURE};
    return trav;
}

extern "C" Oseg *Oimg_nextseg(OimgTrav *trav)
{
    QVD_NIL(trav);
    QVD_ASSERT(trav->signature == OIMG_SIGNATURE);
    Oimg *oimg = trav->oimg;
    oimg_check(oimg);
    if (trav->next > OSID_MAX) {
        trav->signature = 0;
        Mtx_free(oimg->mtxid, trav);
        return nullptr;
    }
    const OimgSlot &slot = oimg->segs[trav->next++];
    return slot.loaded ? slot.seg : nullptr;
}

extern "C" int Oimg_free(Oimg *oimg)
{
    oimg_check(oimg);
    oimg->signature = 0;
    Mtx_close(oimg->mtxid);
    return 1;
}

extern "C" int Oimg_write(Oimg *oimg, Mfil *stream)
{
    oimg_check(oimg);
    QVD_NIL(stream);
    bool complete = true;
    for (int s = OSID_MIN; s <= OSID_MAX; s++)
        complete = complete && oimg->segs[s].loaded && oimg->segs[s].seg != nullptr;

    int64_t start = Mfil_tell(stream);
    size_t namelen = strlen(oimg->modname) + 1;
    // An image without all eleven segments, or with a name no reader accepts, would
    // give a file that cannot be read back.
    if (!complete || start < 0 || namelen > OIMG_MAX_NAME) {
        ESTK_PUSH(EMI_WARNING, 1402);
        return 0;
    }
    uint8_t word[4];
    int ok = oimg_write(stream, OIMG_MAGIC, 4);
    Be_put32(word, static_cast<uint32_t>(namelen));
    ok = ok && oimg_write(stream, word, 4);
    ok = ok && oimg_write(stream, oimg->modname, static_cast<int32_t>(namelen));
    Be_put32(word, static_cast<uint32_t>(oimg->nslots));
    ok = ok && oimg_write(stream, word, 4);
    int64_t tablepos = Mfil_tell(stream);
    uint8_t table[OIMG_TABLE_BYTES];
    oimg_put_table(oimg, table);
    // This first copy only reserves the room; the offsets are known once the segments
    // are written.
    ok = ok && oimg_write(stream, table, OIMG_TABLE_BYTES);
    for (int s = OSID_MIN; ok && s <= OSID_MAX; s++) {
        oimg->segs[s].offset = static_cast<int32_t>(Mfil_tell(stream) - start);
        ok = Oseg_write(oimg->segs[s].seg, stream);
    }
    if (ok) {
        int64_t end = Mfil_tell(stream);
        oimg->length = end - start;
        oimg_put_table(oimg, table);
        ok = Mfil_seek(stream, tablepos, 0) && oimg_write(stream, table, OIMG_TABLE_BYTES) &&
             Mfil_seek(stream, end, 0);
    }
    if (!ok) {
        ESTK_PUSH(EMI_WARNING, 1402);
        return 0;
    }
    oimg->start = start;
    return 1;
}

extern "C" Oimg *Oimg_read(MTXID ctx, Mfil *stream, int all)
{
    QVD_NIL(stream);
    int64_t start = Mfil_tell(stream);
    uint8_t word[4];
    if (!oimg_need(stream, word, 4))
        return nullptr;
    if (memcmp(word, OIMG_MAGIC, 4) != 0) {
        ESTK_PUSH(EMI_WARNING, 1405);
        return nullptr;
    }
    if (!oimg_need(stream, word, 4))
        return nullptr;
    uint32_t namelen = Be_get32(word);
    if (namelen < 1 || namelen > OIMG_MAX_NAME) {
        ESTK_PUSH(EMI_WARNING, 1405);
        return nullptr;
    }
    char name[OIMG_MAX_NAME];
    if (!oimg_need(stream, name, static_cast<int32_t>(namelen)))
        return nullptr;
    if (memchr(name, '\0', namelen) != name + namelen - 1) {
        ESTK_PUSH(EMI_WARNING, 1405);
        return nullptr;
    }
    Oimg *oimg = Oimg_create(ctx, name);
    if (oimg == nullptr) {
        oimg_say("oimg_create returned nil in Oimg_read\n");
        return nullptr;
    }
    oimg->start = start;

    // A header that fails from here on is freed at once rather than left in the
    // caller's context: a module that keeps failing to load must not pile them up.
    uint8_t table[OIMG_TABLE_BYTES];
    if (!oimg_need(stream, word, 4) || !oimg_need(stream, table, OIMG_TABLE_BYTES)) {
        Oimg_free(oimg);
        return nullptr;
    }
    int64_t size = oimg_stream_size(stream);
    int64_t first = OIMG_FIXED_BYTES + static_cast<int64_t>(namelen) + OIMG_TABLE_BYTES;
    int msgno = Be_get32(word) == OIMG_NSLOTS && size >= 0 ? 0 : 1405;
    for (int s = OSID_MIN; msgno == 0 && s <= OSID_MAX; s++) {
        const uint8_t *p = table + s * OIMG_SLOT_BYTES;
        int64_t segid = static_cast<int32_t>(Be_get32(p + 4));
        int64_t offset = static_cast<int32_t>(Be_get32(p + 12));
        // Every segment lies behind the slot table, and its header inside the file.
        if (segid != s || offset < first)
            msgno = 1405;
        else if (start + offset + OSEG_HEADER_SIZE > size)
            msgno = 1403;
        oimg->segs[s] = OimgSlot{0, s, nullptr, static_cast<int32_t>(offset)};
    }
    if (msgno != 0) {
        Oimg_free(oimg);
        ESTK_PUSH(EMI_WARNING, msgno);
        return nullptr;
    }
    oimg->nslots = OIMG_NSLOTS;
    for (int s = OSID_MIN; all && s <= OSID_MAX; s++) {
        if (oimg_load(ctx == MTXID_BAD ? oimg->mtxid : ctx, oimg, stream, s) == nullptr) {
            oimg_say("oseg_read returned OBJSEG_BAD in Oimg_read\n");
            Oimg_free(oimg);
            return nullptr;
        }
    }
    return oimg;
}

extern "C" Oseg *Oimg_readseg(MTXID ctx, Oimg *oimg, Mfil *stream, int segid)
{
    oimg_check(oimg);
    QVD_ASSERT(!oimg->fromfile);
    if (segid < OSID_MIN || segid > OSID_MAX || oimg->segs[segid].segid != segid) {
        oimg_say("osegid != (int)oimg->segs[osegid].segid in Oimg_readseg\n");
        // An image made in memory without this segment: nothing can be read for it.
        ESTK_PUSH(EMI_WARNING, 1404);
        return nullptr;
    }
    OimgSlot &slot = oimg->segs[segid];
    if (slot.loaded)
        return slot.seg;
    if (stream == nullptr) {
        ESTK_PUSH(EMI_WARNING, 1404);
        return nullptr;
    }
    Oseg *seg = oimg_load(ctx == MTXID_BAD ? oimg->mtxid : ctx, oimg, stream, segid);
    if (seg == nullptr)
        oimg_say("oseg_read returned OBJSEG_BAD in Oimg_readseg\n");
    return seg;
}

extern "C" int Oimg_set_verbose(int flag)
{
    oimg_st.verbose = flag;
    return flag;
}
