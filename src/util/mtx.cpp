/*
 * mtx.cpp - memory contexts and the out-of-memory protocol.
 *
 * A context is a slot of one process-wide table of records; its id is the slot's
 * index. A slot is fresh (at or above the high-water mark), open (on the open list)
 * or free (on the free list). Closing pushes the freed slots on the free list in
 * close-list order, so the slot closed last is the first one Mtx_open reuses, and a
 * reused slot keeps its block array when that array is small: short-lived contexts
 * opened and closed in a loop cost neither table growth nor array allocation.
 *
 * Every system allocation of the table, of block arrays and of blocks goes through
 * mtx_obtain (the out-of-memory protocol). The close list is a scratch buffer taken
 * from the system allocator directly; when it cannot grow the process stops.
 *
 * Debug builds (NDEBUG not defined) check that the id an operation is given names an
 * open context: a stale id is an ordinary integer that no address checker can see.
 */
#define QVD_SRC "src/util/mtx"
#include "util/mtx.h"

#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "emi/estk.h"
#include "util/qvd.h"

namespace {

/*
 * One context record. Owner: the context table (process-wide, never freed).
 * Invariants: 0 <= count <= capacity on an open slot; blocks is null exactly when
 * capacity is 0; count is MTX_FREE_MARK on a slot of the free list (Mtx_open sets it
 * back to 0), which is how Mtx_is_open tells a free slot from an open one. Block
 * addresses in entries 0..count-1 are distinct and owned by no other context.
 */
struct MtxIndex;

struct MtxRec {
    void **blocks;       // addresses of the blocks owned; null until the first allocation
    MtxIndex *index;     // block address -> entry, once the context owns many; else null
    int32_t capacity;    // entries the block array can hold, 0 while there is none
    int32_t count;       // blocks owned, in entries 0..count-1 in no particular order
    MTXID next;          // next slot on the list this slot is on (open or free)
    MTXID prev;          // previous slot on that list
    MTXID parent;        // MTXID_BAD for a root
    MTXID first_child;   // the most recently attached child
    MTXID next_sibling;  // the next older child of the same parent
    const char *file;    // the opener's source file, kept by address
    int32_t line;        // the opener's line
};

constexpr int32_t MTX_TABLE_FIRST = 32;       // records at the first Mtx_open
// Freed memory the system allocator keeps for reuse instead of giving it back to the
// system, and the block size from which it maps blocks of their own: without them a
// request that allocates and frees a few 64 KB bodies makes the heap shrink and grow
// again every time, and every page of those bodies faults in anew.
constexpr int MTX_KEEP_FREED_BYTES = 64 << 20;
constexpr int MTX_OWN_MAPPING_BYTES = 32 << 20;
constexpr int32_t MTX_BLOCKS_FIRST = 4;       // entries of a new block array
constexpr int32_t MTX_BLOCKS_KEPT = 41;       // arrays up to this size survive a close
constexpr size_t MTX_CLOSELIST_FIRST = 128;   // ids the close list holds at first
constexpr int32_t MTX_ID_LIMIT = 0x7fffffff;  // the mark that exhausts the ids
constexpr int32_t MTX_FREE_MARK = -1;         // count of a slot on the free list
constexpr int32_t MTX_INDEX_FROM = 64;        // blocks from which a search builds the index

constexpr int32_t mtx_grown(int32_t capacity)
{
    int64_t n = static_cast<int64_t>(capacity) + capacity / 2;
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

void *mtx_sys_alloc(size_t size) { return malloc(size); }
void *mtx_sys_resize(void *block, size_t size) { return realloc(block, size); }
void mtx_sys_release(void *block) { free(block); }

constexpr MtxSysAlloc MTX_SYS_DEFAULT = {mtx_sys_alloc, mtx_sys_resize, mtx_sys_release};

/* The module's process-wide state: one instance, never freed. */
struct MtxState {
    MtxRec *table = nullptr;        // the context table, null before the first Mtx_open
    int32_t capacity = 0;           // records the table can hold
    int32_t used = 0;               // high-water mark: slots ever handed out
    MTXID open_head = MTXID_BAD;    // newest open context
    MTXID free_head = MTXID_BAD;    // most recently freed slot
    MTX_HNDLR handler = nullptr;    // the out-of-memory handler, none at start
    int first_try = 0;              // 1 while the handler sees a fresh failure
    MTXID *close_list = nullptr;    // scratch ids of one close, ended by MTXID_BAD
    size_t close_capacity = 0;      // ids the close list can hold
    MtxSysAlloc sys = MTX_SYS_DEFAULT;
};

MtxState mtx_st;

MtxRec &mtx_rec(MTXID id) { return mtx_st.table[id]; }

bool mtx_is_open(MTXID id)
{
    return mtx_st.table != nullptr && id >= 0 && id < mtx_st.used && mtx_rec(id).count != MTX_FREE_MARK;
}

inline void mtx_check(MTXID id)
{
#ifndef NDEBUG
    QVD_ASSERT(mtx_is_open(id));
#else
    (void)id;
#endif
}

/* Allocates (old null) or resizes (old not null) through the system allocator. */
void *mtx_sys_try(void *old, size_t size)
{
    return old == nullptr ? mtx_st.sys.alloc(size) : mtx_st.sys.resize(old, size);
}

/*
 * The out-of-memory protocol. On failure the old block of a resize is untouched.
 * The handler is read again before every call: it may remove itself, and then the
 * failure is reported as if none had been registered.
 */
void *mtx_obtain(void *old, size_t size)
{
    void *p = mtx_sys_try(old, size);
    if (p != nullptr)
        return p;
    mtx_st.first_try = 1;
    while (mtx_st.handler != nullptr) {
        if (mtx_st.handler() == 0)
            return nullptr;
        mtx_st.first_try = 0;
        p = mtx_sys_try(old, size == 0 ? 1 : size);
        if (p != nullptr)
            return p;
    }
    fputs("Out of memory\n", stderr);
    ESTK_PUSH(EMI_SERIOUS, 101);
    estk_flush(0);
    return nullptr;
}

/* Makes room for one more block entry in the context; false when there is none. The
 * record is looked up again after each allocation: a handler may have opened a
 * context and so moved the table. */
bool mtx_make_room(MTXID id)
{
    MtxRec *r = &mtx_rec(id);
    if (r->capacity == 0) {
        void *a = mtx_obtain(nullptr, MTX_BLOCKS_FIRST * sizeof(void *));
        if (a == nullptr)
            return false;
        r = &mtx_rec(id);
        r->blocks = static_cast<void **>(a);
        r->capacity = MTX_BLOCKS_FIRST;
        r->count = 0;
        return true;
    }
    if (r->count < r->capacity)
        return true;
    int32_t grown = mtx_grown(r->capacity);
    void *a = grown > r->capacity ? mtx_obtain(r->blocks, static_cast<size_t>(grown) * sizeof(void *)) : nullptr;
    if (a == nullptr) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        estk_flush(0);
        return false;
    }
    r = &mtx_rec(id);
    r->blocks = static_cast<void **>(a);
    r->capacity = grown;
    return true;
}

/*
 * The index of a context that owns many blocks: an open-addressed table from block
 * address to entry of the block array, so that freeing, resizing or moving one block
 * of a large context does not search the whole array. It changes no entry's place:
 * the array stays what Mtx_block_at shows. It is bookkeeping of the contexts
 * themselves, taken from the C library directly so that the system allocator under
 * the contexts sees the same calls with or without it; when it cannot be had (or
 * grown) the context simply goes on without one and searches its array.
 */
struct MtxIndexSlot {
    const void *block;   // null for an empty slot
    int32_t entry;
};

struct MtxIndex {
    MtxIndexSlot *slots;
    uint32_t mask;       // slots - 1; the slot count is a power of two
    uint32_t used;       // slots holding a block
};

inline uint32_t mtx_index_home(const MtxIndex &x, const void *block)
{
    uint64_t a = reinterpret_cast<uintptr_t>(block);
    return static_cast<uint32_t>((a * 0x9E3779B97F4A7C15ull) >> 32) & x.mask;
}

void mtx_index_drop(MtxRec &r)
{
    if (r.index == nullptr)
        return;
    free(r.index->slots);
    free(r.index);
    r.index = nullptr;
}

void mtx_index_put_slot(MtxIndex &x, const void *block, int32_t entry)
{
    uint32_t s = mtx_index_home(x, block);
    while (x.slots[s].block != nullptr && x.slots[s].block != block)
        s = (s + 1) & x.mask;
    if (x.slots[s].block == nullptr)
        x.used += 1;
    x.slots[s] = {block, entry};
}

/* Rebuilds the index from the block array with room for at least twice its entries. */
void mtx_index_build(MtxRec &r)
{
    uint32_t n = 64;
    while (n < static_cast<uint32_t>(r.count) * 2 + 2 && n < (1u << 31))
        n *= 2;
    auto *slots = static_cast<MtxIndexSlot *>(calloc(n, sizeof(MtxIndexSlot)));
    MtxIndex *x = r.index != nullptr ? r.index : static_cast<MtxIndex *>(malloc(sizeof(MtxIndex)));
    if (slots == nullptr || x == nullptr) {
        free(slots);
        if (r.index == nullptr)
            free(x);
        mtx_index_drop(r);
        return;
    }
    if (r.index != nullptr)
        free(r.index->slots);
    *x = {slots, n - 1, 0};
    r.index = x;
    for (int32_t i = 0; i < r.count; ++i)
        mtx_index_put_slot(*x, r.blocks[i], i);
}

/* Records that entry holds block (a new block, or a new place of one). */
void mtx_index_put(MtxRec &r, const void *block, int32_t entry)
{
    if (r.index == nullptr)
        return;
    if ((r.index->used + 1) * 2 > r.index->mask + 1) {
        mtx_index_build(r);   // from the entries stored so far; this one follows
        if (r.index == nullptr)
            return;
    }
    mtx_index_put_slot(*r.index, block, entry);
}

/* Removes a block; the slots after it in its run move back to close the gap. */
void mtx_index_remove(MtxRec &r, const void *block)
{
    if (r.index == nullptr)
        return;
    MtxIndex &x = *r.index;
    uint32_t s = mtx_index_home(x, block);
    while (x.slots[s].block != block) {
        if (x.slots[s].block == nullptr)
            return;
        s = (s + 1) & x.mask;
    }
    uint32_t gap = s;
    for (uint32_t t = (s + 1) & x.mask; x.slots[t].block != nullptr; t = (t + 1) & x.mask) {
        uint32_t home = mtx_index_home(x, x.slots[t].block);
        // The slot at t may fill the gap unless its home lies cyclically in (gap, t].
        bool stays = gap <= t ? (home > gap && home <= t) : (home > gap || home <= t);
        if (!stays) {
            x.slots[gap] = x.slots[t];
            gap = t;
        }
    }
    x.slots[gap] = {nullptr, 0};
    x.used -= 1;
}

/* The entry holding the block, searching from the newest; -1 when not owned. */
int32_t mtx_find(MtxRec &r, const void *block)
{
    if (r.index == nullptr && r.count >= MTX_INDEX_FROM)
        mtx_index_build(r);
    if (r.index != nullptr) {
        const MtxIndex &x = *r.index;
        for (uint32_t s = mtx_index_home(x, block); x.slots[s].block != nullptr; s = (s + 1) & x.mask)
            if (x.slots[s].block == block)
                return x.slots[s].entry;
        return -1;
    }
    for (int32_t i = r.count - 1; i >= 0; --i)
        if (r.blocks[i] == block)
            return i;
    return -1;
}

/* Appends a block; the caller has made room. */
void mtx_append_entry(MtxRec &r, void *block)
{
    r.blocks[r.count] = block;
    mtx_index_put(r, block, r.count);
    r.count += 1;
}

/* Drops entry i; the last entry takes its place. */
void mtx_drop_entry(MtxRec &r, int32_t i)
{
    mtx_index_remove(r, r.blocks[i]);
    r.count -= 1;
    r.blocks[i] = r.blocks[r.count];
    if (i != r.count)
        mtx_index_put(r, r.blocks[i], i);
}

void mtx_open_unlink(MTXID id)
{
    MtxRec &r = mtx_rec(id);
    if (r.prev != MTXID_BAD)
        mtx_rec(r.prev).next = r.next;
    else
        mtx_st.open_head = r.next;
    if (r.next != MTXID_BAD)
        mtx_rec(r.next).prev = r.prev;
}

void mtx_free_push(MTXID id)
{
    MtxRec &r = mtx_rec(id);
    r.next = mtx_st.free_head;
    r.prev = MTXID_BAD;
    if (mtx_st.free_head != MTXID_BAD)
        mtx_rec(mtx_st.free_head).prev = id;
    mtx_st.free_head = id;
    r.count = MTX_FREE_MARK;
}

/* Unlinks the child from its parent's child list. A child its parent does not list
 * means the tree is corrupt: stop. */
void mtx_detach(MTXID child)
{
    MtxRec &c = mtx_rec(child);
    if (c.parent == MTXID_BAD)
        return;
    MTXID *link = &mtx_rec(c.parent).first_child;
    while (*link != child) {
        if (*link == MTXID_BAD)
            QVD_ASSERT(false);
        link = &mtx_rec(*link).next_sibling;
    }
    *link = c.next_sibling;
    c.parent = MTXID_BAD;
    c.next_sibling = MTXID_BAD;
}

/* Appends an id to the close list at position n, keeping room for the terminator. */
void mtx_closelist_add(size_t &n, MTXID id)
{
    if (n + 2 > mtx_st.close_capacity) {
        size_t want = mtx_st.close_capacity == 0 ? MTX_CLOSELIST_FIRST : mtx_st.close_capacity * 2;
        void *p = mtx_sys_try(mtx_st.close_list, want * sizeof(MTXID));
        QVD_ASSERT(!nil(p)); /* !nil(close_list) */
        mtx_st.close_list = static_cast<MTXID *>(p);
        mtx_st.close_capacity = want;
    }
    mtx_st.close_list[n++] = id;
    mtx_st.close_list[n] = MTXID_BAD;
}

/*
 * Close (close = true) or clear a context. The close list is the context and its
 * descendants in depth-first pre-order, newest child first; the walk follows the
 * child and sibling links and climbs by the parent links, so it needs no stack.
 */
void mtx_close_or_clear(MTXID id, bool close)
{
    if (close)
        mtx_detach(id);

    size_t n = 0;
    MTXID cur = id;
    for (;;) {
        mtx_closelist_add(n, cur);
        if (mtx_rec(cur).first_child != MTXID_BAD) {
            cur = mtx_rec(cur).first_child;
            continue;
        }
        while (cur != id && mtx_rec(cur).next_sibling == MTXID_BAD)
            cur = mtx_rec(cur).parent;
        if (cur == id)
            break;
        cur = mtx_rec(cur).next_sibling;
    }

    for (size_t i = 0; mtx_st.close_list[i] != MTXID_BAD; ++i) {
        MTXID x = mtx_st.close_list[i];
        MtxRec &r = mtx_rec(x);
        for (int32_t b = 0; b < r.count; ++b)
            mtx_st.sys.release(r.blocks[b]);
        r.count = 0;
        mtx_index_drop(r);
        if (r.capacity > MTX_BLOCKS_KEPT) {
            mtx_st.sys.release(r.blocks);
            r.blocks = nullptr;
            r.capacity = 0;
        }
        if (close || x != id) {
            mtx_open_unlink(x);
            mtx_free_push(x);
        }
    }

    if (!close)
        mtx_rec(id).first_child = MTXID_BAD;
}

} // namespace

extern "C" MTXID Mtx_open(const char *file, int line)
{
    if (mtx_st.table == nullptr) {
        mallopt(M_TRIM_THRESHOLD, MTX_KEEP_FREED_BYTES);
        mallopt(M_MMAP_THRESHOLD, MTX_OWN_MAPPING_BYTES);
        void *t = mtx_obtain(nullptr, static_cast<size_t>(MTX_TABLE_FIRST) * sizeof(MtxRec));
        if (t == nullptr)
            return MTXID_BAD;
        mtx_st.table = static_cast<MtxRec *>(t);
        mtx_st.capacity = MTX_TABLE_FIRST;
    }

    MTXID id;
    if (mtx_st.free_head != MTXID_BAD) {
        id = mtx_st.free_head;
        mtx_st.free_head = mtx_rec(id).next;
        if (mtx_st.free_head != MTXID_BAD)
            mtx_rec(mtx_st.free_head).prev = MTXID_BAD;
    } else {
        if (mtx_st.used == mtx_st.capacity) {
            int32_t grown = mtx_grown(mtx_st.capacity);
            void *t = mtx_obtain(mtx_st.table, static_cast<size_t>(grown) * sizeof(MtxRec));
            if (t == nullptr)
                return MTXID_BAD;
            mtx_st.table = static_cast<MtxRec *>(t);
            mtx_st.capacity = grown;
        }
        id = mtx_st.used;
        mtx_rec(id).blocks = nullptr;
        mtx_rec(id).index = nullptr;
        mtx_rec(id).capacity = 0;
        mtx_st.used += 1;
        if (mtx_st.used == MTX_ID_LIMIT) {
            ESTK_PUSH(EMI_FATAL, 100);
            estk_flush(0);
            QVD_ASSERT(false);
        }
    }

    MtxRec &r = mtx_rec(id);
    r.count = 0;
    r.file = file;
    r.line = line;
    r.parent = MTXID_BAD;
    r.first_child = MTXID_BAD;
    r.next_sibling = MTXID_BAD;
    r.prev = MTXID_BAD;
    r.next = mtx_st.open_head;
    if (mtx_st.open_head != MTXID_BAD)
        mtx_rec(mtx_st.open_head).prev = id;
    mtx_st.open_head = id;
    return id;
}

extern "C" int Mtx_close(MTXID id)
{
    mtx_check(id);
    mtx_close_or_clear(id, true);
    return 1;
}

extern "C" int Mtx_clear(MTXID id)
{
    mtx_check(id);
    mtx_close_or_clear(id, false);
    return 1;
}

extern "C" void *Mtx_alloc(MTXID id, size_t size)
{
    mtx_check(id);
    if (!mtx_make_room(id))
        return nullptr;
    void *p = mtx_obtain(nullptr, size == 0 ? 1 : size);
    if (p == nullptr)
        return nullptr;
    mtx_append_entry(mtx_rec(id), p);
    return p;
}

/* On failure the old block stays where it was, owned by the context: the caller
 * still holds a valid block, and closing the context frees it once. */
extern "C" void *Mtx_realloc(MTXID id, void *block, size_t size)
{
    mtx_check(id);
    int32_t i = mtx_find(mtx_rec(id), block);
    QVD_ASSERT(i >= 0);
    void *p = mtx_obtain(block, size == 0 ? 1 : size);
    if (p == nullptr) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        estk_flush(0);
        return nullptr;
    }
    MtxRec &r = mtx_rec(id);
    r.blocks[i] = p;
    if (p != block) {
        mtx_index_remove(r, block);
        mtx_index_put(r, p, i);
    }
    return p;
}

extern "C" int Mtx_free(MTXID id, void *block)
{
    mtx_check(id);
    MtxRec &r = mtx_rec(id);
    int32_t i = mtx_find(r, block);
    QVD_ASSERT(i >= 0);
    mtx_st.sys.release(block);
    mtx_drop_entry(r, i);
    return 1;
}

extern "C" int Mtx_move(MTXID dst, MTXID src, void *block)
{
    mtx_check(dst);
    mtx_check(src);
    int32_t i = mtx_find(mtx_rec(src), block);
    QVD_ASSERT(i >= 0);
    if (!mtx_make_room(dst))
        return 0;
    mtx_append_entry(mtx_rec(dst), block);
    // With dst == src the appended entry is the last one and moves into entry i.
    mtx_drop_entry(mtx_rec(src), i);
    return 1;
}

extern "C" void *Mtx_copy(MTXID id, const void *src, size_t size)
{
    QVD_ASSERT(size > 0);
    QVD_NIL(src);
    void *p = Mtx_alloc(id, size);
    if (p != nullptr)
        memcpy(p, src, size);
    return p;
}

extern "C" int Mtx_attach(MTXID parent, MTXID child)
{
    mtx_check(parent);
    mtx_check(child);
    if (parent == child)
        return 1;
    // A context put below its own descendant would leave a loop that no root reaches
    // and that a clear would walk forever.
    for (MTXID a = mtx_rec(parent).parent; a != MTXID_BAD; a = mtx_rec(a).parent)
        QVD_ASSERT(a != child);
    mtx_detach(child);
    MtxRec &c = mtx_rec(child);
    c.parent = parent;
    c.next_sibling = mtx_rec(parent).first_child;
    mtx_rec(parent).first_child = child;
    return 1;
}

extern "C" MTXID Mtx_parent(MTXID id)
{
    if (!mtx_is_open(id))
        return MTXID_BAD;
    return mtx_rec(id).parent;
}

extern "C" MTX_HNDLR Mtx_reg_hndlr(MTX_HNDLR handler)
{
    mtx_st.handler = handler;
    return handler;
}

extern "C" int Mtx_first_try(void)
{
    return mtx_st.first_try;
}

extern "C" int Mtx_dump(void)
{
    return 1;
}

extern "C" void Mtx_set_sysalloc(const MtxSysAlloc *sys)
{
    if (sys == nullptr) {
        mtx_st.sys = MTX_SYS_DEFAULT;
        return;
    }
    QVD_NIL(sys->alloc);
    QVD_NIL(sys->resize);
    QVD_NIL(sys->release);
    mtx_st.sys = *sys;
}

extern "C" int Mtx_is_open(MTXID id)
{
    return mtx_is_open(id) ? 1 : 0;
}

extern "C" int Mtx_table_capacity(void)
{
    return mtx_st.capacity;
}

extern "C" int Mtx_block_count(MTXID id)
{
    mtx_check(id);
    return mtx_rec(id).count;
}

extern "C" int Mtx_block_capacity(MTXID id)
{
    mtx_check(id);
    return mtx_rec(id).capacity;
}

extern "C" void *Mtx_block_at(MTXID id, int entry)
{
    mtx_check(id);
    const MtxRec &r = mtx_rec(id);
    QVD_ASSERT(entry >= 0 && entry < r.count);
    return r.blocks[entry];
}

extern "C" MTXID Mtx_first_child(MTXID id)
{
    mtx_check(id);
    return mtx_rec(id).first_child;
}

extern "C" MTXID Mtx_next_sibling(MTXID id)
{
    mtx_check(id);
    return mtx_rec(id).next_sibling;
}

extern "C" MTXID Mtx_open_head(void)
{
    return mtx_st.open_head;
}

extern "C" MTXID Mtx_free_head(void)
{
    return mtx_st.free_head;
}
