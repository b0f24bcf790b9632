// Keeps growable arrays in one block each: a header, the element prototype in slot 0, then the
// elements. An array cell starts uninitialised, pointing at its prototype; Dary_initialize builds
// the body, and Dary_index with create set is the path by which insertion, appending and the cast
// from a composite grow it. Growth can move the block, so a Dary pointer taken earlier must be
// read again from the cell. Slots are moved bytewise while the storage their cells own stays in
// the element context, and growth, insertion and deletion shift the tracked references to match.
#define QVD_SRC "src/acc/dary"
#include "acc/dary.h"

#include <stdint.h>
#include <string.h>

#include "acc/cpst.h"
#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acc/exec_ptrs.h"
#include "emi/estk.h"
#include "util/qvd.h"

static_assert(sizeof(Dary) % alignof(Dval) == 0, "slots must follow the header aligned");

namespace {

constexpr int32_t DARY_MIN_CAPACITY = 4;
constexpr int DARY_MSG_CAST = 4403; /* type mismatch in cast of composite to array */

// The signature check also catches a stale cell as long as the freed block is not reused, since
// Dary_free sets the signature to 0 first. The cell must be initialised: before that its pointer
// leads to the prototype cell, not to a body.
Dary *dary_body(const Dval *cell)
{
    auto *d = static_cast<Dary *>(Dval_get_ptr(cell));
    QVD_NIL(d);
    QVD_ASSERT(d->signature == DARY_SIGNATURE);
    return d;
}


// Both factors are widened before the multiplication, so the product is not formed in 32 bits.
// Callers first limit capacity * esize to INT32_MAX cells.
size_t dary_bytes(int64_t capacity, int32_t esize)
{
    return sizeof(Dary) + static_cast<size_t>(capacity) * static_cast<size_t>(esize) * sizeof(Dval);
}

/* Cells of a slot that own storage, as the element context must hold it. */
bool dary_owning(int bt) { return Dval_owns_storage_bt(bt); }

/* Slots from..to-1 become plain copies of slot 0. */
void dary_fill(Dary *d, int64_t from, int64_t to)
{
    // Whatever slots from..to-1 held is overwritten without being freed, so a caller that still
    // needs or must release that storage has to deal with it beforehand. The copies share slot 0's
    // body pointers until dary_own separates them.
    if (d->esize == 1) { /* the common one-cell element, copied as a record */
        const Dval proto = *dary_slot(d, 0);
        for (Dval *p = dary_slot(d, from), *end = dary_slot(d, to); p < end; p++)
            *p = proto;
        return;
    }
    for (int64_t s = from; s < to; s++)
        memcpy(dary_slot(d, s), dary_slot(d, 0), static_cast<size_t>(d->esize) * sizeof(Dval));
}

/* Slots from..to-1, plain copies of slot 0 that come into use, get copies of slot 0's
 * initialised storage of their own. A copy that fails leaves its cell uninitialised. */
bool dary_own(Dary *d, int64_t from, int64_t to)
{
    // The slots must still be plain copies of slot 0 here. Running this on a slot that already has
    // its own bodies would replace their pointers with new copies and strand the old ones in the
    // element context.
    if (!d->protobodies)
        return true;
    bool ok = true;
    for (int64_t s = from; s < to; s++) {
        Dval *slot = dary_slot(d, s);
        for (int32_t k = 0; k < d->esize; k++) {
            Dval *c = slot + k;
            if (!Dval_is_init(c) || !dary_owning(Dval_get_basetype(c)))
                continue;
            Dval proto = *c;
            if (!Dutl_copy(d->emtxid, &proto, c)) {
                Dval_set_dvflags(c, 0);
                Dval_set_ptrval(c, 0);
                ok = false;
            }
        }
    }
    return ok;
}

} // namespace

// Slot capacity is accepted too: it yields the address just past the last slot, which callers use
// as an end bound. The slot number is 64 bits wide, so the product with esize is as well.
Dval *dary_slot(const Dary *d, int64_t slot)
{
    return reinterpret_cast<Dval *>(const_cast<Dary *>(d) + 1) + slot * d->esize;
}

// One slot is added to the hint for the prototype: hint 0 gives 4 slots, hint 3 also 4, hint 4
// gives 5. Only the header is filled in. The caller must write slot 0 and then copy it over the
// unused slots before the body meets the invariants, although asize already counts slot 0.
Dary *dary_create(MTXID parent, int32_t esize, int64_t hint)
{
    QVD_ASSERT(parent != MTXID_BAD);
    QVD_ASSERT(esize > 0);
    QVD_ASSERT(hint >= 0);
    int64_t capacity = hint + 1 < DARY_MIN_CAPACITY ? DARY_MIN_CAPACITY : hint + 1;
    // Dividing instead of multiplying keeps the test itself from overflowing, and it bounds the
    // cell count of the whole body, not just the number of slots.
    if (capacity > INT32_MAX / esize) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return nullptr;
    }
    auto *d = static_cast<Dary *>(Mtx_alloc(parent, dary_bytes(capacity, esize)));
    if (d == nullptr)
        return nullptr;
    d->parmtxid = parent;
    d->emtxid = MTXID_BAD;
    d->capacity = static_cast<int32_t>(capacity);
    d->asize = 1;
    d->esize = esize;
    d->hasptrs = 0;
    d->signature = DARY_SIGNATURE;
    d->protobodies = 0;
    return d;
}

namespace {

/* A body with at least needed slots: grown by a quarter of its capacity at a time, with
 * tracked references into the old slots following them. Null when it cannot grow. */
Dary *dary_resize(Dary *d, int64_t needed)
{
    if (d->capacity >= needed)
        return d;
    int64_t capacity = d->capacity;
    // The loop runs until capacity exceeds needed, so a grown body has at least one spare slot.
    // From capacity 4 with needed 5 it goes to 5, then to 6. The minimum capacity of 4 matters
    // here: below it capacity / 4 would be 0 and the loop would not end.
    while (needed >= capacity)
        capacity += capacity / 4;
    if (capacity > INT32_MAX / d->esize) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return nullptr;
    }
    // The old bounds are kept as integers because the old block may be gone after the
    // reallocation, when only its address range is still needed to find references into it. The
    // upper bound is the last byte inside the range, hence the - 1.
    auto oldlo = reinterpret_cast<intptr_t>(dary_slot(d, 0));
    auto oldhi = reinterpret_cast<intptr_t>(dary_slot(d, d->capacity)) - 1;
    int32_t oldcap = d->capacity;
    auto *grown = static_cast<Dary *>(Mtx_realloc(d->parmtxid, d, dary_bytes(capacity, d->esize)));
    if (grown == nullptr)
        return nullptr;
    if (reinterpret_cast<intptr_t>(dary_slot(grown, 0)) != oldlo)
        Exec_move_ptrs(reinterpret_cast<const void *>(oldlo), reinterpret_cast<const void *>(oldhi), dary_slot(grown, 0));
    grown->capacity = static_cast<int32_t>(capacity);
    // The added slots hold no valid cells until this fill; later code relies on unused slots being
    // copies of slot 0 when they come into use.
    dary_fill(grown, oldcap, capacity);
    return grown;
}

/* Tracked references into slots from..to-1 follow them to slot from + delta. */
void dary_move_refs(Dary *d, int64_t from, int64_t to, int64_t delta)
{
    if (to <= from || delta == 0)
        return;
    const char *lo = reinterpret_cast<const char *>(dary_slot(d, from));
    const char *hi = reinterpret_cast<const char *>(dary_slot(d, to)) - 1;
    Exec_move_ptrs(lo, hi, dary_slot(d, from + delta));
}

// References to the slot's own cells go first, then, if elements can own storage, those that lead
// into what each cell holds.
void dary_zap_slot(Dary *d, int64_t slot)
{
    Dval *first = dary_slot(d, slot);
    Exec_zap_ptrs(first, reinterpret_cast<const char *>(first + d->esize) - 1);
    if (d->hasptrs)
        for (int32_t k = 0; k < d->esize; k++)
            Dutl_zap_ptrs(first + k);
}

bool dary_slot0_has_bodies(const Dary *d)
{
    const Dval *slot0 = dary_slot(d, 0);
    for (int32_t k = 0; k < d->esize; k++)
        if (Dval_is_init(slot0 + k) && dary_owning(Dval_get_basetype(slot0 + k)))
            return true;
    return false;
}

/* Appends copies of the source's elements (as they were before the append) to the
 * target; with element storage, appended bodies are deep copies in the target's
 * element context. */
int dary_copyelmts(const Dval *source, Dval *target)
{
    // Initialising comes before the test for an empty source, so copying an empty array still
    // gives the target a body of its own.
    if (!Dval_is_init(target) && !Dary_initialize(target, 0))
        return 0;
    Dary *src = dary_body(source);
    Dary *dst = dary_body(target);
    QVD_ASSERT(src->signature == DARY_SIGNATURE);
    QVD_ASSERT(dst->signature == DARY_SIGNATURE);
    int64_t c = dst->asize, s = src->asize;
    if (s <= 1)
        return 1;
    bool same = src == dst;
    // Asking for the last new element makes room for the whole append at once. With 2 elements in
    // the target (c = 3) and 3 in the source (s = 4), index 4 is slot 5, and slots 3..5 receive
    // source slots 1..3.
    if (Dary_index(target, static_cast<int32_t>(c + s - 3), 1) == nullptr)
        return 0;
    // The call above may have moved the target's block. When an array is appended to itself the
    // source pointer is stale as well, while s still holds the size from before the append, so the
    // new slots are not copied again.
    dst = dary_body(target);
    if (same)
        src = dst;
    /* The appended slots were prototype copies that came into use: drop any storage
     * dary_own gave them before the source's cells replace them. */
    if (dst->protobodies)
        for (int64_t k = c; k < c + s - 1; k++)
            for (int32_t j = 0; j < dst->esize; j++)
                if (Dval_is_init(dary_slot(dst, k) + j) && dary_owning(Dval_get_basetype(dary_slot(dst, k) + j)))
                    Dutl_free(dary_slot(dst, k) + j);
    memmove(dary_slot(dst, c), dary_slot(src, 1), static_cast<size_t>(s - 1) * dst->esize * sizeof(Dval));
    if (!dst->hasptrs)
        return 1;
    Dval *first = dary_slot(dst, c);
    int64_t cells = (s - 1) * dst->esize;
    // After the bytewise move the owning cells still point at the source's bodies, so each is
    // copied through a local record into the target's element context. Composite cells own no body
    // by pointer; they only need their context changed.
    for (int64_t k = 0; k < cells; k++) {
        Dval *cell = first + k;
        int bt = Dval_get_basetype(cell);
        if (dary_owning(bt)) {
            Dval orig = *cell;
            if (!Dutl_copy(dst->emtxid, &orig, cell)) {
                /* No appended cell may keep pointing at the source's storage. */
                for (int64_t r = k; r < cells; r++)
                    if (dary_owning(Dval_get_basetype(first + r))) {
                        Dval_set_dvflags(first + r, 0);
                        Dval_set_ptrval(first + r, 0);
                    }
                return 0;
            }
        } else if (bt == BT_COMP) {
            Dval_set_utlval(cell, dst->emtxid);
        }
    }
    return 1;
}

/* A stable merge sort of the element slots by the generic compare of their first cells
 * (an answer of 2 counts as greater); the compare is not a strict weak order. */
void dary_merge_sort(Dary *d, Dval *scratch, int64_t lo, int64_t hi)
{
    if (hi - lo < 2)
        return;
    int64_t mid = lo + (hi - lo) / 2;
    dary_merge_sort(d, scratch, lo, mid);
    dary_merge_sort(d, scratch, mid, hi);
    size_t slotbytes = static_cast<size_t>(d->esize) * sizeof(Dval);
    int64_t i = lo, j = mid, out = 0;
    while (i < mid && j < hi) {
        // Taking from the right half only on a strictly greater answer keeps equal elements in
        // their order. Each pass advances i or j whatever the answer, so an inconsistent compare
        // can give an odd order but cannot make the loop run on.
        if (Dutl_compare(dary_slot(d, i), dary_slot(d, j)) > 0)
            memcpy(scratch + out++ * d->esize, dary_slot(d, j++), slotbytes);
        else
            memcpy(scratch + out++ * d->esize, dary_slot(d, i++), slotbytes);
    }
    while (i < mid)
        memcpy(scratch + out++ * d->esize, dary_slot(d, i++), slotbytes);
    while (j < hi)
        memcpy(scratch + out++ * d->esize, dary_slot(d, j++), slotbytes);
    memcpy(dary_slot(d, lo), scratch, static_cast<size_t>(out) * slotbytes);
}

} // namespace

extern "C" {

// Turns an uninitialised cell, whose pointer is the element prototype, into an empty array; an
// initialised cell is left alone. The cell is changed only at the end, so after a failure it still
// points at its prototype and the call can be repeated. A negative hint counts as 0.
int Dary_initialize(Dval *cell, int32_t hint)
{
    QVD_NIL(cell);
    QVD_ASSERT(Dval_get_basetype(cell) == BT_ARRAY);
    if (Dval_is_init(cell))
        return 1;
    auto *proto = static_cast<const Dval *>(Dval_get_ptr(cell));
    QVD_NIL(proto);
    MTXID parent = Dval_get_utlval(cell);
    bool comp = Dval_get_basetype(proto) == BT_COMP;
    int32_t esize = comp ? 1 + Cpst_bodysize(proto) : 1;
    Dary *d = dary_create(parent, esize, hint < 0 ? 0 : hint);
    if (d == nullptr)
        return 0;
    Dval *slot0 = dary_slot(d, 0);
    if (comp) {
        // The composite is laid out inline: its own cell, then its body one cell further on. A
        // body of 3 cells gives esize 4. Because the distance is relative, a whole slot can be
        // copied or moved bytewise and still find its body.
        Dval_fill(slot0, BT_COMP, DVF_INIT | DVF_RELP, MTXID_BAD, 1);
        memcpy(slot0 + 1, Cpst_getbody(proto), static_cast<size_t>(esize - 1) * sizeof(Dval));
    } else {
        *slot0 = *proto;
    }
    for (int32_t k = 0; k < esize; k++)
        if (dary_owning(Dval_get_basetype(slot0 + k)))
            d->hasptrs = 1;
    if (d->hasptrs) {
        MTXID emtxid = MTX_OPEN();
        if (emtxid == MTXID_BAD || !Mtx_attach(parent, emtxid)) {
            if (emtxid != MTXID_BAD)
                Mtx_close(emtxid);
            Mtx_free(parent, d);
            return 0;
        }
        d->emtxid = emtxid;
        for (int32_t k = 0; k < esize; k++) {
            Dval *c = slot0 + k;
            int bt = Dval_get_basetype(c);
            if (!dary_owning(bt) && bt != BT_COMP)
                continue;
            if (Dval_is_init(c) && dary_owning(bt)) {
                /* A prototype's default value: slot 0 keeps a copy of its own. */
                Dval orig = *c;
                if (!Dutl_copy(emtxid, &orig, c)) {
                    Mtx_close(emtxid);
                    Mtx_free(parent, d);
                    return 0;
                }
                d->protobodies = 1;
            }
            // Slot 0 must name the element context before the fill below, as the other slots
            // inherit the value from it.
            Dval_set_utlval(c, emtxid);
        }
    }
    dary_fill(d, 1, d->capacity);
    Dval_set_ptr(cell, d);
    Dval_set_dvflags(cell, DVF_INIT | DVF_ABSP);
    return 1;
}

// With create set, an array that is too short is extended to hold element i, and the elements
// skipped on the way become prototype copies too. With asize 3 and i = 5, slot 6 is wanted, asize
// becomes 7 and slots 3..6 come into use. Without create, an index past the end only gives a
// warning and null.
Dval *Dary_index(Dval *cell, int32_t i, int create)
{
    QVD_NIL(cell);
    if (!Dval_is_init(cell) && !create) {
        ESTK_PUSH(EMI_WARNING, 4400);
        return nullptr;
    }
    if (i < 0) {
        ESTK_PUSH(EMI_SERIOUS, 4402);
        return nullptr;
    }
    /* Slot i + 1 and the one the growth rule keeps beyond it must be countable. */
    if (create && static_cast<int64_t>(i) + 2 > INT32_MAX) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return nullptr;
    }
    if (!Dval_is_init(cell) && !Dary_initialize(cell, i))
        return nullptr;
    Dary *d = dary_body(cell);
    int64_t slot = static_cast<int64_t>(i) + 1;
    if (create) {
        if ((d = dary_resize(d, slot + 1)) == nullptr)
            return nullptr;
        // The cell must be pointed at the body again at once, since dary_resize may have released
        // the old block.
        Dval_set_ptr(cell, d);
        if (slot >= d->asize) {
            int64_t from = d->asize;
            d->asize = static_cast<int32_t>(slot + 1);
            dary_own(d, from, slot + 1);
        }
    } else if (slot >= d->asize) {
        ESTK_PUSH(EMI_WARNING, 4401);
        return nullptr;
    }
    return dary_slot(d, slot);
}

int32_t Dary_size(const Dval *cell)
{
    QVD_NIL(cell);
    if (!Dval_is_init(cell))
        return 0;
    return dary_body(cell)->asize - 1;
}

int Dary_insert(Dval *cell, int32_t i, const Dval *value)
{
    QVD_NIL(cell);
    QVD_NIL(value);
    if (i < 0) {
        ESTK_PUSH(EMI_WARNING, 4402);
        return 0;
    }
    int32_t n = Dary_size(cell);
    if (i > n)
        n = i;
    if (Dary_index(cell, n, 1) == nullptr)
        return 0;
    Dary *d = dary_body(cell);
    int64_t at = static_cast<int64_t>(i) + 1;
    if (i < n) {
        /* Element n was made for the shift: its own copies of slot 0 go. */
        if (d->protobodies)
            for (int32_t k = 0; k < d->esize; k++)
                Dutl_free(dary_slot(d, n + 1) + k);
        dary_move_refs(d, at, static_cast<int64_t>(n) + 1, 1);
        memmove(dary_slot(d, at + 1), dary_slot(d, at), static_cast<size_t>(n - i) * d->esize * sizeof(Dval));
        // After the shift this slot still holds the same body pointers as the slot above it.
        // Resetting it to the prototype first keeps the assignment from touching storage that now
        // belongs to the shifted element.
        dary_fill(d, at, at + 1);
        dary_own(d, at, at + 1);
    }
    Dval *target = dary_slot(d, at);
    return Dutl_assign(target, const_cast<Dval *>(value), 1);
}

int Dary_delete(MTXID ctx, Dval *cell, int32_t i, Dval *target)
{
    QVD_NIL(cell);
    if (i < 0 || i >= Dary_size(cell)) {
        ESTK_PUSH(EMI_WARNING, 4402);
        return 0;
    }
    Dary *d = dary_body(cell);
    int64_t at = static_cast<int64_t>(i) + 1;
    // The order matters: references to the deleted element are dropped before those to later
    // elements move down. The other way round, the references just moved onto this slot would be
    // dropped too.
    dary_zap_slot(d, at);
    dary_move_refs(d, at + 1, d->asize, -1);
    Dval *slot = dary_slot(d, at);
    if (target != nullptr) {
        if (!Dutl_move(ctx, slot, target))
            return 0;
    } else {
        /* Without a target the value is released here rather than left in the element
         * context until the array goes. */
        for (int32_t k = 0; k < d->esize; k += (Dval_get_basetype(slot + k) == BT_COMP ? d->esize : 1))
            Dutl_free(slot + k);
    }
    // With 4 elements (asize 5) and i = 1, at is 2 and slots 3 and 4 move down. The last slot then
    // still duplicates its neighbour, so it is refilled from slot 0 once asize has dropped.
    memmove(slot, dary_slot(d, at + 1), static_cast<size_t>(d->asize - 1 - at) * d->esize * sizeof(Dval));
    d->asize--;
    dary_fill(d, d->asize, d->asize + 1);
    return 1;
}

int Dary_popone(Dval *cell)
{
    QVD_NIL(cell);
    Dary *d = dary_body(cell);
    if (d->asize > 1) {
        d->asize--;
        dary_fill(d, d->asize, d->asize + 1);
    }
    return 1;
}

int Dary_movelmt(Dval *cell, int32_t i, int32_t j)
{
    QVD_NIL(cell);
    Dary *d = dary_body(cell);
    int64_t from = static_cast<int64_t>(i) + 1, to = static_cast<int64_t>(j) + 1;
    QVD_ASSERT(i >= 0 && j >= 0 && from < d->asize && to < d->asize);
    // Moving element 0 to 2 sends references from slot 1 to slot 3, a delta of 2. Equal indices
    // give a delta of 0, which dary_move_refs ignores.
    dary_move_refs(d, from, from + 1, to - from);
    memmove(dary_slot(d, to), dary_slot(d, from), static_cast<size_t>(d->esize) * sizeof(Dval));
    return 1;
}

// Empties the array but keeps its block and capacity. Clearing the element context releases the
// elements' storage in one step, so slot 0's bodies are parked in a temporary context meanwhile
// and moved back before that context is closed.
int Dary_clear(Dval *cell)
{
    QVD_NIL(cell);
    if (!Dval_is_init(cell))
        return Dary_initialize(cell, 0);
    Dary *d = dary_body(cell);
    Dary_zap_ptrs(cell);
    if (d->emtxid != MTXID_BAD) {
        /* Slot 0's own storage lives in the element context too: keep it across. */
        bool keep = dary_slot0_has_bodies(d);
        MTXID save = MTXID_BAD;
        if (keep) {
            if ((save = MTX_OPEN()) == MTXID_BAD)
                return 0;
            Dval *slot0 = dary_slot(d, 0);
            for (int32_t k = 0; k < d->esize; k++)
                if (Dval_is_init(slot0 + k) && dary_owning(Dval_get_basetype(slot0 + k))) {
                    Dval orig = slot0[k];
                    if (!Dutl_move(save, &orig, slot0 + k)) {
                        Mtx_close(save);
                        return 0;
                    }
                }
        }
        Mtx_clear(d->emtxid);
        if (keep) {
            Dval *slot0 = dary_slot(d, 0);
            for (int32_t k = 0; k < d->esize; k++)
                if (Dval_is_init(slot0 + k) && dary_owning(Dval_get_basetype(slot0 + k))) {
                    Dval held = slot0[k];
                    Dutl_move(d->emtxid, &held, slot0 + k);
                }
            Mtx_close(save);
        }
    }
    dary_fill(d, 1, d->capacity);
    d->asize = 1;
    return 1;
}

// The cell itself is not changed and still points at the released block, so a caller that keeps
// the cell has to overwrite it, as Dary_assign and Dary_cpst2dary do. A null body is accepted
// because a source emptied by Dary_assign stays marked initialised.
int Dary_free(Dval *cell)
{
    QVD_NIL(cell);
    if (!Dval_is_init(cell) || Dval_get_ptr(cell) == nullptr)
        return 1;
    Dary *d = dary_body(cell);
    Dary_zap_ptrs(cell);
    if (d->emtxid != MTXID_BAD)
        Mtx_close(d->emtxid);
    d->signature = 0;
    Mtx_free(d->parmtxid, d);
    return 1;
}

int Dary_zap_ptrs(const Dval *cell)
{
    QVD_NIL(cell);
    if (!Dval_is_init(cell) || Dval_get_ptr(cell) == nullptr)
        return 1;
    Dary *d = dary_body(cell);
    if (d->asize <= 1)
        return 1;
    Exec_zap_ptrs(dary_slot(d, 0), reinterpret_cast<const char *>(dary_slot(d, d->asize)) - 1);
    if (d->hasptrs && Dval_get_basetype(dary_slot(d, 0)) != BT_STRING)
        for (int64_t s = 1; s < d->asize; s++)
            Dutl_zap_ptrs(dary_slot(d, s));
    return 1;
}

int Dary_reattach(MTXID ctx, Dval *cell)
{
    QVD_NIL(cell);
    QVD_ASSERT(Dval_is_init(cell));
    Dary *d = dary_body(cell);
    if (d->parmtxid == ctx)
        return 1;
    // The element context hangs below the parent separately from the block, so both have to change
    // owner. The cell's utlval follows last, to stay equal to parmtxid.
    if (d->emtxid != MTXID_BAD && !Mtx_attach(ctx, d->emtxid))
        return 0;
    if (!Mtx_move(ctx, d->parmtxid, d))
        return 0;
    d->parmtxid = ctx;
    Dval_set_utlval(cell, ctx);
    return 1;
}

// An uninitialised source gives an uninitialised copy that shares the prototype pointer. Otherwise
// an uninitialised array cell is set up locally and the elements are appended to it, which builds
// the body in ctx; dst is written only once that has succeeded.
int Dary_copy(MTXID ctx, const Dval *src, Dval *dst)
{
    QVD_NIL(src);
    QVD_NIL(dst);
    if (!Dval_is_init(src)) {
        const void *proto = Dval_get_ptr(src);
        Dval_fill(dst, BT_ARRAY, DVF_ABSP, ctx, 0);
        Dval_set_ptr(dst, proto);
        return 1;
    }
    Dval *proto = Dutl_get_staticdvals(dary_slot(dary_body(src), 0), nullptr);
    if (proto == nullptr)
        return 0;
    Dval copy;
    Dval_fill(&copy, BT_ARRAY, DVF_ABSP, ctx, 0);
    Dval_set_ptr(&copy, proto);
    if (!dary_copyelmts(src, &copy)) {
        Dary_free(&copy);
        return 0;
    }
    *dst = copy;
    return 1;
}

int Dary_assign(Dval *target, Dval *source, int copy)
{
    QVD_NIL(target);
    QVD_NIL(source);
    if (target == source)
        return 1;
    Dary *rdary = static_cast<Dary *>(Dval_get_ptr(source));
    QVD_ASSERT(Dval_is_init(source) && rdary != nullptr && rdary->signature == DARY_SIGNATURE);
    int generic = Dval_is_generic(target);
    // The owner and the generic mark belong to the target, not to the value. They are read before
    // the cell is overwritten and used again afterwards.
    MTXID owner = Dval_get_utlval(target);
    if (Dval_is_init(target) && Dval_get_ptr(target) == rdary)
        return 1;
    if (copy) {
        /* Copy first, so a failure leaves the target as it was. */
        Dval made;
        if (!Dary_copy(owner, source, &made))
            return 0;
        Dary_free(target);
        *target = made;
    } else {
        // The source's body changes owner before the target's old body is freed, so a failure here
        // leaves the target's value in place.
        if (Dval_get_utlval(source) != owner && !Dary_reattach(owner, source))
            return 0;
        Dary_free(target);
        Dval_set_ptr(target, rdary);
        Dval_set_utlval(target, owner);
        Dval_set_gnrcbt(target, BT_ARRAY);
        Dval_set_ptr(source, nullptr);
    }
    Dval_set_dvflags(target, DVF_INIT | DVF_ABSP);
    Dval_set_generic(target, generic);
    return 1;
}

int Dary_concatenate(const Dval *source, Dval *target)
{
    QVD_NIL(source);
    QVD_NIL(target);
    if (!Dval_is_init(source)) {
        ESTK_PUSH(EMI_WARNING, 4400);
        return 0;
    }
    return dary_copyelmts(source, target);
}

int Dary_compare(const Dval *left, const Dval *right)
{
    QVD_NIL(left);
    QVD_NIL(right);
    Dary *ldarray = static_cast<Dary *>(Dval_get_ptr(left));
    Dary *rdarray = static_cast<Dary *>(Dval_get_ptr(right));
    QVD_ASSERT(ldarray != nullptr && ldarray->signature == DARY_SIGNATURE);
    QVD_ASSERT(rdarray != nullptr && rdarray->signature == DARY_SIGNATURE);
    if (Dary_basetype(left) != Dary_basetype(right) || ldarray->esize != rdarray->esize ||
        ldarray->asize != rdarray->asize)
        return 2;
    // The loop starts at slot 0, so the prototypes must match as well as the elements. Two
    // uninitialised cells count as equal, and any nonzero answer from the generic compare becomes
    // 2.
    for (int64_t s = 0; s < ldarray->asize; s++) {
        const Dval *l = dary_slot(ldarray, s), *r = dary_slot(rdarray, s);
        if (Dval_is_init(l) != Dval_is_init(r))
            return 2;
        if (Dval_is_init(l) && Dutl_compare(l, r) != 0)
            return 2;
    }
    return 0;
}

int Dary_basetype(const Dval *cell)
{
    QVD_NIL(cell);
    QVD_ASSERT(Dval_is_init(cell));
    return Dval_get_basetype(dary_slot(dary_body(cell), 0));
}

MTXID Dary_elmtmtxid(const Dval *cell)
{
    QVD_NIL(cell);
    if (!Dval_is_init(cell))
        return MTXID_BAD;
    return dary_body(cell)->emtxid;
}

// Gives the element prototype in either state of the cell, which lets type checks work on an array
// that has no body yet. For an initialised array this is slot 0 itself, so the pointer is good
// only until the block moves or is freed.
Dval *Dary_getidval(const Dval *cell)
{
    QVD_NIL(cell);
    QVD_ASSERT(Dval_is_absp(cell));
    if (!Dval_is_init(cell))
        return static_cast<Dval *>(Dval_get_ptr(cell));
    return dary_slot(dary_body(cell), 0);
}

int Dary_sametype(const Dval *left, const Dval *right)
{
    return Dutl_sametype(Dary_getidval(left), Dary_getidval(right));
}

int Dary_sort(Dval *cell)
{
    QVD_NIL(cell);
    QVD_ASSERT(Dval_is_absp(cell));
    if (!Dval_is_init(cell))
        return 0;
    Dary *d = dary_body(cell);
    int64_t n = d->asize - 1;
    if (n < 2)
        return 1;
    auto *scratch = static_cast<Dval *>(Mtx_alloc(d->parmtxid, static_cast<size_t>(n) * d->esize * sizeof(Dval)));
    if (scratch == nullptr)
        return 0;
    // Sorting starts at slot 1 to leave the prototype in place; the scratch buffer therefore needs
    // room for n slots, not asize.
    dary_merge_sort(d, scratch, 1, d->asize);
    Mtx_free(d->parmtxid, scratch);
    return 1;
}

int Dary_join(MTXID ctx, const Dval *cell, const Dval *separator, Dval *result)
{
    QVD_NIL(cell);
    QVD_NIL(separator);
    QVD_NIL(result);
    const Dval *proto = Dary_getidval(cell);
    if (Dval_get_basetype(proto) != BT_STRING) {
        ESTK_PUSH(EMI_WARNING, 4405);
        return 0;
    }
    const char *sep = Dstr_dval2str(separator);
    QVD_ASSERT(!nil(sep));
    Dstr *out = Dstr_create(ctx, nullptr, 0);
    if (out == nullptr)
        return 0;
    int32_t n = Dary_size(cell);
    for (int32_t i = 0; i < n && out != nullptr; i++) {
        const Dval *e = dary_slot(dary_body(cell), static_cast<int64_t>(i) + 1);
        // The separator depends on position alone, so an element without text still gets one: "a",
        // an uninitialised element and "c" joined by "-" give "a--c". Each append may return a
        // different body, and null ends the loop.
        if (i > 0 && *sep != '\0')
            out = Dstr_catstr(ctx, out, sep, 0);
        /* An uninitialised element contributes no text. */
        if (out != nullptr && Dval_is_init(e) && Dval_get_ptr(e) != nullptr && *Dstr_dval2str(e) != '\0')
            out = Dstr_catstr(ctx, out, Dstr_dval2str(e), 0);
    }
    if (out == nullptr)
        return 0;
    Dval_fill(result, BT_STRING, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(result, out);
    return 1;
}

int Dary_dump(const Dval *cell, int depth, FILE *stream)
{
    QVD_NIL(cell);
    QVD_NIL(stream);
    if (!Dval_is_init(cell))
        return Dutl_dump(Dary_getidval(cell), depth, stream);
    Dary *d = dary_body(cell);
    fprintf(stream, "%*s asize = %d, esize = %d, amtx = %d (%d), emtx = %d (%d)\n", 2 * depth, "", d->asize, d->esize,
            d->parmtxid, Mtx_parent(d->parmtxid), d->emtxid, Mtx_parent(d->emtxid));
    for (int64_t s = 0; s < d->asize; s++)
        Dutl_dump(dary_slot(d, s), depth, stream);
    return 1;
}

long dary_dsize(const Dval *cell)
{
    QVD_NIL(cell);
    if (!Dval_is_init(cell))
        return DVAL_STORED_SIZE;
    Dary *d = dary_body(cell);
    long size = 40;
    // Unused slots count too, so the size follows capacity rather than the number of elements.
    // With scalar elements at 12 each, the minimum capacity of 4 gives 40 + 4 * 12 = 88.
    for (int64_t s = 0; s < d->capacity; s++)
        size += dutl_size(dary_slot(d, s));
    return size;
}

Dval *Dary_cpst2dary(MTXID ctx, const Dval *composite, const Dval *prototype)
{
    QVD_NIL(composite);
    QVD_NIL(prototype);
    const Dval *body = Cpst_getbody(composite);
    // The body's first cell holds the body's length in cells, itself included, so members run from
    // body + 1 up to this end.
    const Dval *end = body + Dval_get_ival(body);
    const Dval *eproto = Dary_getidval(prototype);
    /* Every member is checked before anything is made, so a mismatch leaves nothing
     * behind. A composite member is refused even for composite elements: a slot holds
     * its composite inline, which a member copy does not give. */
    int32_t n = 0;
    for (const Dval *m = body + 1; m < end; m = Cpst_nextmember(m), n++)
        if (Dval_get_basetype(m) == BT_COMP || !Dutl_sametype(m, eproto)) {
            ESTK_PUSH(EMI_WARNING, DARY_MSG_CAST);
            return nullptr;
        }
    Dval *tmp = Dval_tmpget();
    Dval_fill(tmp, BT_ARRAY, DVF_ABSP, ctx, 0);
    Dval_set_ptr(tmp, eproto);
    // With n as the hint the body already has room for every member: 5 members give 6 slots, and
    // element 4 sits in slot 5, so the loop below does not have to grow it.
    bool ok = Dary_initialize(tmp, n) != 0;
    int32_t i = 0;
    for (const Dval *m = body + 1; ok && m < end; m = Cpst_nextmember(m), i++) {
        Dval *e = Dary_index(tmp, i, 1);
        if (e == nullptr) {
            ok = false;
            break;
        }
        /* The slot's own copy of a prototype's default text gives way to the member. */
        if (Dval_is_init(e) && dary_owning(Dval_get_basetype(e)))
            Dutl_free(e);
        ok = Dutl_copy(Dary_elmtmtxid(tmp), m, e) != 0;
    }
    if (!ok) {
        Dary_free(tmp);
        // The temporary cell is reset so that it does not keep a pointer to the freed body or to
        // the prototype.
        Dval_fill(tmp, BT_VOID, 0, MTXID_BAD, 0);
        return nullptr;
    }
    return tmp;
}

} // extern "C"
