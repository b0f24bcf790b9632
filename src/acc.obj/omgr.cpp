#define QVD_SRC "src/acc.obj/omgr"
/*
 * omgr.cpp - the object manager: object sets, module entries, lazy segment loading and
 * the patching of value cells.
 *
 * A module added from a library costs one name and one file position until something
 * asks for one of its segments; the loader then opens the library anew, reads the image
 * header the first time, reads just that segment, and closes the file again, so a run
 * reads only the segments it uses and holds no descriptor between loads.
 */
#include "acc.obj/omgr.h"

#include "acc.obj/olib.h"
#include "acc/dstr.h"
#include "acc/dval.h"
#include "emi/estk.h"
#include "util/mfil.h"
#include "util/qvd.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

void omgr_check(const Oset *oset)
{
    QVD_NIL(oset);
    QVD_ASSERT(oset->signature == OSET_SIGNATURE);
}

OmgrEntry *omgr_entry(Oset *oset, OBJID objid)
{
    omgr_check(oset);
    QVD_ASSERT(objid >= 0 && objid < oset->nextent);
    OmgrEntry *entry = oset->entries[objid];
    QVD_ASSERT(entry != nullptr);
    return entry;
}

OmgrSlot &omgr_slot(Oset *oset, OBJID objid, int segid)
{
    OmgrEntry *entry = omgr_entry(oset, objid);
    QVD_ASSERT(segid >= OSID_MIN && segid <= OSID_MAX);
    return entry->slots[segid];
}

Dval *omgr_cell(Oseg *dvals, int32_t elno)
{
    return reinterpret_cast<Dval *>(static_cast<char *>(dvals->data) +
                                    static_cast<size_t>(elno) * static_cast<size_t>(dvals->elmtsize));
}

/* The type by which a cell is patched: 15 for a generic cell, else its stored type. */
int omgr_celltype(const Dval *cell)
{
    return Dval_is_generic(cell) ? static_cast<int>(BT_GENERIC) : static_cast<int>(cell->gnrcbt);
}

/* A stored cell that holds, or claims to hold, an address: the file cannot have
 * given it one that means anything in this process. */
bool omgr_claims_address(const Dval *cell)
{
    if (Dval_is_absp(cell))
        return true;
    int held = cell->gnrcbt;
    bool bodied = held == BT_STRING || held == BT_ARRAY || held == BT_TABLE || held == BT_BINARY || held == BT_PTR;
    return bodied && Dval_is_init(cell) && !Dval_is_sinx(cell);
}

/* Checks, before any cell changes, every cell patching or a later reader would
 * follow: a string constant must name a NUL-terminated text of the strings segment, an
 * array or table prototype a cell of the DVAL segment itself, an inline composite a
 * body inside the segment; no other cell may carry SINX, and none may hold an address.
 * 1, or 0 after 1405. */
int omgr_patch_sound(const Oseg *dvals, const Oseg *strs)
{
    if (dvals->elmtsize != static_cast<int32_t>(sizeof(Dval)) || (strs != nullptr && strs->elmtsize != 1)) {
        ESTK_PUSH(EMI_WARNING, 1405);
        return 0;
    }
    for (int32_t i = 0; i < dvals->numused; i++) {
        const Dval *cell = omgr_cell(const_cast<Oseg *>(dvals), i);
        bool relp_sound = !Dval_is_relp(cell) ||
                          (cell->v.uval >= 1 && static_cast<int64_t>(i) + cell->v.uval < dvals->numused);
        if (omgr_claims_address(cell) || !relp_sound) {
            ESTK_PUSH(EMI_WARNING, 1405);
            return 0;
        }
        if (!Dval_is_sinx(cell))
            continue;
        uint32_t word = cell->v.uval;
        int segid = static_cast<int>(word >> 16);
        int32_t elno = static_cast<int32_t>(word & 0xffff);
        bool sound;
        switch (omgr_celltype(cell)) {
        case BT_STRING:
            sound = segid == OSID_STR && strs != nullptr && elno < strs->numused &&
                    memchr(static_cast<const char *>(strs->data) + elno, '\0',
                           static_cast<size_t>(strs->numused - elno)) != nullptr;
            break;
        case BT_ARRAY:
        case BT_TABLE: sound = segid == OSID_DVAL && elno < dvals->numused; break;
        default: sound = false; break;
        }
        if (!sound) {
            ESTK_PUSH(EMI_WARNING, 1405);
            return 0;
        }
    }
    return 1;
}

/* Makes the cells of a DVAL segment usable in this run: owners become ctx, string
 * constants become bodies in ctx, array and table prototypes become addresses into the
 * segment. The indexes must have passed omgr_patch_sound. 1, or 0 when a body cannot be
 * made. */
int omgr_patchseg(Oseg *dvals, const Oseg *strs, MTXID ctx)
{
    for (int32_t i = 0; i < dvals->numused; i++) {
        Dval *cell = omgr_cell(dvals, i);
        int bt = omgr_celltype(cell);
        if (Dval_owns_storage_bt(bt) || bt == BT_COMP)
            cell->utlval = ctx;
        if (!Dval_is_sinx(cell))
            continue;
        int32_t elno = static_cast<int32_t>(cell->v.uval & 0xffff);
        uint8_t generic = cell->flags & DVF_GENERIC;
        if (bt == BT_STRING) {
            Dstr *body = Dstr_create(ctx, static_cast<const char *>(strs->data) + elno, 0);
            if (body == nullptr)
                return 0;
            cell->v.pval = 0;
            cell->v.ptr = body;
            cell->flags = static_cast<uint8_t>(generic | DVF_INIT | DVF_ABSP);
        } else {
            cell->v.pval = 0;
            cell->v.ptr = omgr_cell(dvals, elno);
            cell->flags = static_cast<uint8_t>(generic | DVF_ABSP);
        }
    }
    return 1;
}

/* Forgets a segment the loader read but could not make usable, so that the next
 * access reads it again. */
void omgr_unload(OmgrEntry *entry, int segid)
{
    OmgrSlot &slot = entry->slots[segid];
    Oseg *seg = slot.seg;
    if (entry->oimg != nullptr && entry->oimg->segs[segid].seg == seg) {
        entry->oimg->segs[segid].seg = nullptr;
        entry->oimg->segs[segid].loaded = 0;
    }
    if (seg != nullptr && entry->libpath != nullptr)
        Oseg_free(seg);
    slot.seg = nullptr;
    slot.loaded = 0;
}

Oseg *omgr_access(Oset *oset, OBJID objid, int segid);

/* Reads the segment from the module's library (and the image header first when it is
 * not yet in memory). 1, or 0 with the slot left unloaded. */
int omgr_loadseg(Oset *oset, OmgrEntry *entry, int segid)
{
    OmgrSlot &slot = entry->slots[segid];
    if (slot.loaded)
        return 1;
    if (entry->libpath == nullptr) {
        // A module added from an image has every segment from the start.
        ESTK_PUSH(EMI_WARNING, 1404);
        return 0;
    }
    Mfil *stream = Mfil_open(entry->libpath, "r");
    if (stream == nullptr) {
        ESTK_PUSH(EMI_WARNING, 2500, entry->libpath);
        return 0;
    }
    if (entry->oimg == nullptr) {
        Oimg *oimg = nullptr;
        if (Mfil_seek(stream, entry->offset, 0))
            oimg = Oimg_read(entry->mtxid, stream, 0);
        else
            ESTK_PUSH(EMI_WARNING, 1403);
        if (oimg == nullptr) {
            Mfil_close(stream);
            return 0;
        }
        oset->hdrreads++;
        entry->oimg = oimg;
    }
    Oseg *seg = Oimg_readseg(entry->mtxid, entry->oimg, stream, segid);
    Mfil_close(stream);
    if (seg == nullptr)
        return 0;
    oset->segreads++;
    slot.seg = seg;
    slot.loaded = 1;
    slot.lock = 0;
    if (segid == OSID_DVAL) {
        Oseg *strs = omgr_access(oset, entry->objid, OSID_STR);
        if (strs == nullptr || !omgr_patch_sound(seg, strs) || !omgr_patchseg(seg, strs, slot.mtxid)) {
            omgr_unload(entry, segid);
            return 0;
        }
    }
    return 1;
}

/* One counted access of a segment, loading it when needed. */
Oseg *omgr_access(Oset *oset, OBJID objid, int segid)
{
    OmgrSlot &slot = omgr_slot(oset, objid, segid);
    slot.stamp = oset->usecount++;
    slot.usecount++;
    if (!omgr_loadseg(oset, oset->entries[objid], segid))
        return nullptr;
    return slot.seg;
}

/* Closes the entry's context and clears its place in the set. */
void omgr_drop(Oset *oset, OBJID objid)
{
    OmgrEntry *entry = oset->entries[objid];
    if (Ntbl_fetch(oset->names, entry->modname) == entry)
        Ntbl_delete(oset->names, entry->modname);
    oset->entries[objid] = nullptr;
    Mtx_close(entry->mtxid);
}

/* Null-terminated copies in ctx of the entries' names or paths, no value repeating the
 * one before it. */
char **omgr_list(Oset *oset, MTXID ctx, bool paths)
{
    omgr_check(oset);
    auto **list = static_cast<char **>(Mtx_alloc(ctx, (static_cast<size_t>(oset->nextent) + 1) * sizeof(char *)));
    if (list == nullptr)
        return nullptr;
    int32_t n = 0;
    for (int32_t i = 0; i < oset->nextent; i++) {
        const OmgrEntry *entry = oset->entries[i];
        const char *value = entry == nullptr ? nullptr : paths ? entry->libpath : entry->modname;
        if (value == nullptr || (n > 0 && strcmp(list[n - 1], value) == 0))
            continue;
        list[n] = static_cast<char *>(Mtx_copy(ctx, value, strlen(value) + 1));
        if (list[n] == nullptr)
            return nullptr;
        n++;
    }
    list[n] = nullptr;
    return list;
}

} // namespace

extern "C" Oset *Omgr_creset(MTXID parent)
{
    MTXID own = MTX_OPEN();
    if (own == MTXID_BAD)
        return nullptr;
    if (parent != MTXID_BAD)
        Mtx_attach(parent, own);
    auto *oset = static_cast<Oset *>(Mtx_alloc(own, sizeof(Oset)));
    Ntbl *names = oset != nullptr ? Ntbl_create(own) : nullptr;
    auto **entries = names != nullptr
                         ? static_cast<OmgrEntry **>(Mtx_alloc(own, OSET_FIRST_CAPACITY * sizeof(OmgrEntry *)))
                         : nullptr;
    if (entries == nullptr) {
        Mtx_close(own);
        return nullptr;
    }
    memset(entries, 0, OSET_FIRST_CAPACITY * sizeof(OmgrEntry *));
    *oset = Oset{own, names, 0, OSET_FIRST_CAPACITY, 0, entries, OSET_SIGNATURE, 0, 0};
    return oset;
}

extern "C" int Omgr_addlib(Oset *oset, const char *libpath)
{
    omgr_check(oset);
    QVD_NIL(libpath);
    // A library that breaks off part-way reports on the error stack; the tag tells that
    // from a clean end, so a damaged library is not taken for a complete one.
    int tag = etag_tag();
    Olib *olib = Olib_traverse(oset->mtxid, libpath);
    int ok = olib != nullptr;
    Mfil *stream = nullptr;
    while (ok) {
        const char *modname = Olib_nextmod(olib, &stream);
        if (modname == nullptr) {
            ok = estk_empty(tag);
            break;
        }
        if (!Omgr_addmod(oset, nullptr, libpath, modname, Mfil_tell(stream), 0)) {
            fprintf(stderr, "Failed to add module: %s.\n", modname);
            olib_endt(olib);
            ok = 0;
        }
    }
    etag_untag(tag);
    return ok ? 1 : 0;
}

extern "C" int Omgr_addmod(Oset *oset, Oimg *oimg, const char *libpath, const char *modname,
                           int64_t offset, int loadnow)
{
    omgr_check(oset);
    const char *name = modname != nullptr ? modname : oimg != nullptr ? Oimg_getmodname(oimg) : nullptr;
    QVD_NIL(name);
    if (oimg == nullptr)
        QVD_NIL(libpath);
    if (Ntbl_fetch(oset->names, name) != nullptr)
        return 1;

    OBJID objid = 0;
    while (objid < oset->nextent && oset->entries[objid] != nullptr)
        objid++;
    if (objid == oset->capacity) {
        int32_t grown = oset->capacity + oset->capacity / 2;
        auto **entries = static_cast<OmgrEntry **>(
            Mtx_realloc(oset->mtxid, oset->entries, static_cast<size_t>(grown) * sizeof(OmgrEntry *)));
        if (entries == nullptr)
            return 0;
        memset(entries + oset->capacity, 0, static_cast<size_t>(grown - oset->capacity) * sizeof(OmgrEntry *));
        oset->entries = entries;
        oset->capacity = grown;
    }

    MTXID own = MTX_OPEN();
    if (own == MTXID_BAD)
        return 0;
    Mtx_attach(oset->mtxid, own);
    auto *entry = static_cast<OmgrEntry *>(Mtx_alloc(own, sizeof(OmgrEntry)));
    char *namecopy = entry != nullptr ? static_cast<char *>(Mtx_copy(own, name, strlen(name) + 1)) : nullptr;
    char *pathcopy = nullptr;
    if (namecopy != nullptr && oimg == nullptr)
        pathcopy = static_cast<char *>(Mtx_copy(own, libpath, strlen(libpath) + 1));
    if (namecopy == nullptr || (oimg == nullptr && pathcopy == nullptr)) {
        Mtx_close(own);
        return 0;
    }
    memset(entry, 0, sizeof(OmgrEntry));
    entry->mtxid = own;
    entry->modname = namecopy;
    entry->loadtime = static_cast<int32_t>(time(nullptr));
    entry->oimg = oimg;
    entry->libpath = pathcopy;
    entry->offset = oimg == nullptr ? offset : 0;
    entry->init = 0;
    entry->objid = objid;
    for (int s = OSID_MIN; s <= OSID_MAX; s++)
        entry->slots[s] = OmgrSlot{0, 0, own, nullptr, 0, 0};
    oset->entries[objid] = entry;
    if (objid == oset->nextent)
        oset->nextent++;
    if (Ntbl_insert(oset->names, namecopy, entry) == 0) {
        oset->entries[objid] = nullptr;
        Mtx_close(own);
        return 0;
    }

    // A failed addition takes its entry out again: a half-made module must neither be
    // found by name nor hold segments whose cells were never patched.
    bool ok = true;
    if (oimg != nullptr) {
        for (int s = OSID_MIN; ok && s <= OSID_MAX; s++) {
            Oseg *seg = Oimg_readseg(MTXID_BAD, oimg, nullptr, s);
            ok = seg != nullptr;
            if (ok)
                entry->slots[s] = OmgrSlot{1, 1, own, seg, 0, 0};
        }
        ok = ok && omgr_patch_sound(entry->slots[OSID_DVAL].seg, entry->slots[OSID_STR].seg) &&
             omgr_patchseg(entry->slots[OSID_DVAL].seg, entry->slots[OSID_STR].seg, own);
        if (ok) {
            // The set takes the image over: it goes with the entry.
            Mtx_attach(own, oimg->mtxid);
        }
    } else if (loadnow) {
        for (int s = OSID_MIN; ok && s <= OSID_MAX; s++)
            ok = omgr_loadseg(oset, entry, s) != 0;
    }
    if (!ok) {
        if (oimg != nullptr)
            entry->oimg = nullptr; /* still the caller's */
        omgr_drop(oset, objid);
        return 0;
    }
    return 1;
}

extern "C" int Omgr_remmod(Oset *oset, OBJID objid)
{
    omgr_entry(oset, objid);
    omgr_drop(oset, objid);
    return 1;
}

extern "C" OBJID Omgr_getobjid(Oset *oset, const char *modname)
{
    omgr_check(oset);
    QVD_NIL(modname);
    auto *entry = static_cast<OmgrEntry *>(Ntbl_fetch(oset->names, modname));
    return entry != nullptr ? entry->objid : OBJID_BAD;
}

extern "C" int Omgr_have_module(Oset *oset, const char *modname)
{
    QVD_NIL(oset);
    QVD_NIL(modname);
    return Ntbl_fetch(oset->names, modname) != nullptr ? 1 : 0;
}

extern "C" int Omgr_have_library(Oset *oset, const char *libpath)
{
    QVD_NIL(oset);
    QVD_NIL(libpath);
    for (int32_t i = 0; i < oset->nextent; i++) {
        const OmgrEntry *entry = oset->entries[i];
        if (entry != nullptr && entry->libpath != nullptr && strcmp(entry->libpath, libpath) == 0)
            return 1;
    }
    return 0;
}

extern "C" char **Omgr_get_modules(Oset *oset, MTXID ctx)
{
    return omgr_list(oset, ctx, false);
}

extern "C" char **Omgr_get_libraries(Oset *oset, MTXID ctx)
{
    return omgr_list(oset, ctx, true);
}

extern "C" const char *Omgr_getmodname(Oset *oset, OBJID objid)
{
    return omgr_entry(oset, objid)->modname;
}

extern "C" const char *Omgr_getfilename(Oset *oset, OBJID objid)
{
    return omgr_entry(oset, objid)->libpath;
}

extern "C" int32_t Omgr_getloadtime(Oset *oset, OBJID objid)
{
    return omgr_entry(oset, objid)->loadtime;
}

extern "C" int Omgr_is_init(Oset *oset, OBJID objid)
{
    return omgr_entry(oset, objid)->init;
}

extern "C" int Omgr_set_init(Oset *oset, OBJID objid, int value)
{
    omgr_entry(oset, objid)->init = value;
    return 1;
}

extern "C" Oseg *Omgr_lockseg(Oset *oset, OBJID objid, int segid)
{
    Oseg *seg = omgr_access(oset, objid, segid);
    if (seg != nullptr)
        oset->entries[objid]->slots[segid].lock++;
    return seg;
}

extern "C" int Omgr_unlseg(Oset *oset, OBJID objid, int segid)
{
    if (omgr_access(oset, objid, segid) == nullptr)
        return 0;
    OmgrSlot &slot = oset->entries[objid]->slots[segid];
    QVD_ASSERT(slot.lock > 0);
    slot.lock--;
    return 1;
}

extern "C" MTXID Omgr_getsegmtxid(Oset *oset, OBJID objid, int segid)
{
    if (omgr_access(oset, objid, segid) == nullptr)
        return MTXID_BAD;
    return oset->entries[objid]->slots[segid].mtxid;
}

extern "C" void *Omgr_inx2ptr(Oset *oset, OBJID objid, int32_t seginx)
{
    omgr_entry(oset, objid);
    uint32_t word = static_cast<uint32_t>(seginx);
    int segid = static_cast<int>(word >> 16);
    int32_t elno = static_cast<int32_t>(word & 0xffff);
    if (segid < OSID_MIN || segid > OSID_MAX) {
        ESTK_PUSH(EMI_WARNING, 1405);
        return nullptr;
    }
    Oseg *seg = omgr_access(oset, objid, segid);
    if (seg == nullptr)
        return nullptr;
    // Indexes come from object code, which may come from outside; one that does not
    // name an element of its segment is refused instead of followed.
    if (elno >= seg->numused) {
        ESTK_PUSH(EMI_WARNING, 1405);
        return nullptr;
    }
    return static_cast<char *>(seg->data) + static_cast<size_t>(elno) * static_cast<size_t>(seg->elmtsize);
}

extern "C" int64_t Omgr_header_reads(const Oset *oset)
{
    QVD_NIL(oset);
    return oset->hdrreads;
}

extern "C" int64_t Omgr_segment_reads(const Oset *oset)
{
    QVD_NIL(oset);
    return oset->segreads;
}

extern "C" int Omgr_is_loaded(const Oset *oset, OBJID objid, int segid)
{
    QVD_NIL(oset);
    if (objid < 0 || objid >= oset->nextent || oset->entries[objid] == nullptr || segid < OSID_MIN ||
        segid > OSID_MAX)
        return 0;
    return oset->entries[objid]->slots[segid].loaded;
}

extern "C" int32_t Omgr_capacity(const Oset *oset)
{
    QVD_NIL(oset);
    return oset->capacity;
}
