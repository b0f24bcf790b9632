#define QVD_SRC "src/util/htbl"
/*
 * htbl.cpp - string-keyed hash tables grown by linear hashing.
 *
 * The table starts with maxp = 32 buckets. Whenever the load passes five entries per
 * bucket, the bucket at the split pointer is split: its entries are shared between it
 * and a new bucket numbered maxp + split pointer, and the split pointer advances; when
 * it reaches maxp, maxp doubles and the pointer starts again at 0. A key's bucket is
 * its hash masked by maxp - 1, or by 2 maxp - 1 when that bucket has already been split
 * in this round. The directory of segments doubles whenever a split needs a segment it
 * has no slot for. From HTBL_DENSE_BUCKETS buckets on, the load limit drops to one entry
 * a bucket and an insertion over it splits twice, so the bucket count catches up with
 * the entries while every insertion still moves the entries of at most two buckets. This module reports nothing itself: memory contexts report their
 * failures, and the callers see the failure value.
 */
#include "util/htbl.h"

#include <string.h>
#include <sys/mman.h>

#include "util/qvd.h"
#include "util/tbl_ctx.h"

namespace {

constexpr uint32_t htbl_multiplier = 37;
constexpr uint32_t htbl_modulus = 1048583;

/* What HTBL_REMOVE answers for a removed entry: any non-null address serves, and the
 * freed entry's own must not be handed out. */
HTBL_ENTRY htbl_removed_marker;

inline void htbl_check(const HTBL *htbl)
{
    tbl_check(htbl, HTBL_SIGNATURE);
}

inline HTBL_ENTRY **htbl_head(HTBL *htbl, int32_t bucket)
{
    HTBL_SEGMENT *segment = htbl->directory[bucket / HTBL_SEGMENT_SIZE];
    QVD_ASSERT(segment != nullptr); /* current_segment != NIL(HTBL_SEGMENT) */
    return &(*segment)[bucket % HTBL_SEGMENT_SIZE];
}

/* The multiply-xor hash of the first len bytes of a key, before it is reduced by the
 * modulus. The length is known first (strlen reads a word at a time), so the loop has
 * no test per byte: a lookup then takes few enough instructions that the processor can
 * start the next one's memory reads while this one waits for its own. */
inline uint32_t htbl_raw_hash(const char *key, size_t len)
{
    const auto *p = reinterpret_cast<const unsigned char *>(key);
    uint32_t h = 0;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        h = (h * htbl_multiplier) ^ static_cast<uint32_t>(static_cast<int32_t>(p[i]) - 32);
        h = (h * htbl_multiplier) ^ static_cast<uint32_t>(static_cast<int32_t>(p[i + 1]) - 32);
        h = (h * htbl_multiplier) ^ static_cast<uint32_t>(static_cast<int32_t>(p[i + 2]) - 32);
        h = (h * htbl_multiplier) ^ static_cast<uint32_t>(static_cast<int32_t>(p[i + 3]) - 32);
    }
    for (; i < len; i++)
        h = (h * htbl_multiplier) ^ static_cast<uint32_t>(static_cast<int32_t>(p[i]) - 32);
    return h;
}

inline uint32_t htbl_raw_hash(const char *key) { return htbl_raw_hash(key, strlen(key)); }

/* An entry's key copy, which follows the record in its block: reading it from there
 * rather than through the key field lets its cache line load beside the record's. */
inline const char *htbl_entry_key(const HTBL_ENTRY *entry) { return reinterpret_cast<const char *>(entry + 1); }

/* The bucket of an unreduced hash in the table's present state. */
inline int32_t htbl_bucket(const HTBL *htbl, uint32_t raw)
{
    uint32_t h = raw % htbl_modulus;
    auto bucket = static_cast<int32_t>(h & static_cast<uint32_t>(htbl->maxp - 1));
    if (bucket < htbl->split)
        bucket = static_cast<int32_t>(h & static_cast<uint32_t>(2 * htbl->maxp - 1));
    return bucket;
}

HTBL_SEGMENT *htbl_new_segment(MTXID mtxid)
{
    auto *segment = static_cast<HTBL_SEGMENT *>(Mtx_alloc(mtxid, sizeof(HTBL_SEGMENT)));
    if (segment != nullptr)
        memset(segment, 0, sizeof(HTBL_SEGMENT));
    return segment;
}

/* A large table's segments lie side by side in blocks that double: from segment
 * htbl_block_from on, segment s, a power of two, starts a block of s segments, and the
 * segments after it follow it there. Lookups in a large table then read bucket heads from
 * a few contiguous runs rather than from segments scattered among the entries, and the
 * runs of a huge page's size or more are laid on huge pages, so that reading a head is a
 * cache miss without a page-table walk. */
constexpr int32_t htbl_block_from = HTBL_DENSE_BUCKETS / HTBL_SEGMENT_SIZE;
constexpr size_t htbl_huge_page = size_t{2} << 20;

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25 /* Linux 6.1: make the range huge pages now, even where already in use */
#endif

inline bool htbl_starts_block(int32_t seg) { return seg >= htbl_block_from && (seg & (seg - 1)) == 0; }

/* Segment seg, the next one the table needs, zeroed; null when memory ran out. */
HTBL_SEGMENT *htbl_next_segment(HTBL *htbl, int32_t seg)
{
    if (seg < htbl_block_from)
        return htbl_new_segment(htbl->mtxid);
    HTBL_SEGMENT *segment;
    if (htbl_starts_block(seg)) {
        size_t size = sizeof(HTBL_SEGMENT) * static_cast<size_t>(seg);
        if (size < htbl_huge_page) {
            segment = static_cast<HTBL_SEGMENT *>(Mtx_alloc(htbl->mtxid, size));
            if (segment == nullptr)
                return nullptr;
        } else {
            /* size is a multiple of the huge page; the block's slack aligns the run. */
            auto *block = static_cast<char *>(Mtx_alloc(htbl->mtxid, size + htbl_huge_page));
            if (block == nullptr)
                return nullptr;
            auto at = (reinterpret_cast<uintptr_t>(block) + htbl_huge_page - 1) & ~(htbl_huge_page - 1);
            segment = reinterpret_cast<HTBL_SEGMENT *>(at);
            /* Only advice: a refusal changes nothing. Memory the allocator hands out again
             * has small pages already, which the first call alone would leave. */
            madvise(segment, size, MADV_HUGEPAGE);
            madvise(segment, size, MADV_COLLAPSE);
        }
    } else {
        segment = htbl->directory[seg - 1] + 1;
    }
    memset(segment, 0, sizeof(HTBL_SEGMENT));
    return segment;
}

/* Makes room in the directory for one more segment, doubling it when full; false when
 * memory ran out (the directory is then unchanged). */
bool htbl_grow_directory(HTBL *htbl)
{
    if (htbl->segment_count < htbl->directory_size)
        return true;
    int32_t size = htbl->directory_size * 2;
    auto *directory = static_cast<HTBL_SEGMENT **>(
        Mtx_realloc(htbl->mtxid, htbl->directory, sizeof(HTBL_SEGMENT *) * static_cast<size_t>(size)));
    if (directory == nullptr)
        return false;
    for (int32_t i = htbl->directory_size; i < size; i++)
        directory[i] = nullptr;
    htbl->directory = directory;
    htbl->directory_size = size;
    return true;
}

/* Splits one bucket. A segment that cannot be allocated only postpones the split: the
 * next insertion tries again. */
void htbl_expand_table(HTBL *htbl)
{
    if (htbl->bucket_count >= HTBL_MAX_BUCKETS)
        return;

    int32_t old_bucket = htbl->split;
    int32_t new_bucket = htbl->bucket_count;

    if (new_bucket % HTBL_SEGMENT_SIZE == 0) {
        if (!htbl_grow_directory(htbl))
            return;
        HTBL_SEGMENT *segment = htbl_next_segment(htbl, htbl->segment_count);
        if (segment == nullptr)
            return;
        htbl->directory[new_bucket / HTBL_SEGMENT_SIZE] = segment;
        htbl->segment_count++;
    }

    if (++htbl->split == htbl->maxp) {
        htbl->maxp *= 2;
        htbl->split = 0;
    }
    htbl->bucket_count++;

    /* Entries that move are appended to the new chain in their old order; the others
     * close up behind them, so both chains keep insertion order. */
    HTBL_ENTRY **link = htbl_head(htbl, old_bucket);
    HTBL_ENTRY **tail = htbl_head(htbl, new_bucket);
    while (*link != nullptr) {
        HTBL_ENTRY *entry = *link;
        if (htbl_bucket(htbl, entry->hash) == new_bucket) {
            *link = entry->next;
            entry->next = nullptr;
            *tail = entry;
            tail = &entry->next;
        } else {
            link = &entry->next;
        }
    }
}

/* Whether the table holds more entries per bucket than its size allows, computed in
 * single precision as the split rule has always been. */
inline bool htbl_over_load(const HTBL *htbl)
{
    float limit = htbl->bucket_count < HTBL_DENSE_BUCKETS ? HTBL_MAX_LOAD : HTBL_LARGE_LOAD;
    return static_cast<float>(htbl->entry_count) / static_cast<float>(htbl->bucket_count) > limit;
}

} // namespace

extern "C" {

uint32_t Htbl_hash_value(const char *key)
{
    QVD_NIL(key);
    return htbl_raw_hash(key) % htbl_modulus;
}

int32_t htbl_hash(const HTBL *htbl, const char *key)
{
    return htbl_bucket(htbl, htbl_raw_hash(key));
}

HTBL_ENTRY *Htbl_locate(HTBL *htbl, const char *key, HTBL_POS *pos)
{
    htbl_check(htbl);
    QVD_NIL(key);
    size_t len = strlen(key);
    uint32_t raw = htbl_raw_hash(key, len);
    HTBL_ENTRY **link = htbl_head(htbl, htbl_bucket(htbl, raw));
    /* Texts are compared only where the whole hash agrees. */
    for (; *link != nullptr; link = &(*link)->next)
        if ((*link)->hash == raw && strcmp(htbl_entry_key(*link), key) == 0)
            break;
    pos->hash = raw;
    pos->link = link;
    return *link;
}

HTBL_ENTRY *Htbl_add_at(HTBL *htbl, const HTBL_POS *pos, const char *key, void *value)
{
    htbl_check(htbl);
    QVD_NIL(key);
    QVD_ASSERT(*pos->link == nullptr);
    size_t key_size = strlen(key) + 1;
    auto *entry = static_cast<HTBL_ENTRY *>(Mtx_alloc(htbl->entry_mtxid, sizeof(HTBL_ENTRY) + key_size));
    if (entry == nullptr)
        return nullptr;
    entry->key = reinterpret_cast<char *>(entry + 1);
    memcpy(entry->key, key, key_size);
    entry->value = value;
    entry->next = nullptr;
    entry->hash = pos->hash;
    *pos->link = entry;
    htbl->entry_count++;
    if (htbl_over_load(htbl)) {
        htbl_expand_table(htbl);
        /* A large table catches up with its lower load limit. */
        if (htbl->bucket_count >= HTBL_DENSE_BUCKETS && htbl_over_load(htbl))
            htbl_expand_table(htbl);
    }
    return entry;
}

HTBL_ENTRY *htbl_search(HTBL *htbl, const char *key, void *value, int action)
{
    HTBL_POS pos;
    HTBL_ENTRY *found = Htbl_locate(htbl, key, &pos);

    switch (action) {
    case HTBL_FIND:
        return found;

    case HTBL_ENTER:
        if (found != nullptr) {
            found->value = value;
            return found;
        }
        return Htbl_add_at(htbl, &pos, key, value);

    case HTBL_REMOVE:
        if (found == nullptr)
            return nullptr;
        *pos.link = found->next;
        Mtx_free(htbl->entry_mtxid, found);
        htbl->entry_count--;
        return &htbl_removed_marker;

    default:
        QVD_ASSERT(false);
    }
    return nullptr;
}

HTBL *Htbl_create(MTXID parent)
{
    auto *htbl = tbl_new_record<HTBL>(parent, MTX_OPEN());
    if (htbl == nullptr)
        return nullptr;
    MTXID mtxid = htbl->mtxid;
    memset(htbl, 0, sizeof(HTBL));
    htbl->mtxid = mtxid;
    htbl->entry_mtxid = MTXID_BAD;
    htbl->split = 0;
    htbl->maxp = HTBL_INITIAL_BUCKETS;
    htbl->entry_count = 0;
    htbl->bucket_count = HTBL_INITIAL_BUCKETS;
    htbl->segment_count = 1;
    htbl->directory_size = HTBL_DIRECTORY_SIZE;
    htbl->signature = HTBL_SIGNATURE;

    htbl->directory = static_cast<HTBL_SEGMENT **>(
        Mtx_alloc(mtxid, sizeof(HTBL_SEGMENT *) * static_cast<size_t>(HTBL_DIRECTORY_SIZE)));
    if (htbl->directory == nullptr) {
        Mtx_close(mtxid);
        return nullptr;
    }
    for (int32_t i = 0; i < HTBL_DIRECTORY_SIZE; i++)
        htbl->directory[i] = nullptr;
    htbl->directory[0] = htbl_new_segment(mtxid);
    if (htbl->directory[0] == nullptr) {
        Mtx_close(mtxid);
        return nullptr;
    }

    /* Clearing opens the entry context; when it cannot, it has destroyed the table. */
    if (Htbl_clear(htbl) == 0)
        return nullptr;
    return htbl;
}

int Htbl_insert(HTBL *htbl, const char *key, void *value)
{
    return htbl_search(htbl, key, value, HTBL_ENTER) != nullptr ? 1 : 0;
}

void *Htbl_fetch(HTBL *htbl, const char *key)
{
    HTBL_ENTRY *entry = htbl_search(htbl, key, nullptr, HTBL_FIND);
    return entry != nullptr ? entry->value : nullptr;
}

int Htbl_delete(HTBL *htbl, const char *key)
{
    return htbl_search(htbl, key, nullptr, HTBL_REMOVE) != nullptr ? 1 : 0;
}

int Htbl_clear(HTBL *htbl)
{
    htbl_check(htbl);

    if (htbl->entry_mtxid != MTXID_BAD) {
        Mtx_close(htbl->entry_mtxid);
        htbl->entry_mtxid = MTXID_BAD;
        for (int seg = 0; seg < htbl->segment_count; seg++)
            memset(htbl->directory[seg], 0, sizeof(HTBL_SEGMENT));
    }

    MTXID entry_mtxid = tbl_adopt(htbl->mtxid, MTX_OPEN());
    if (entry_mtxid == MTXID_BAD) {
        Htbl_free(htbl);
        return 0;
    }
    htbl->entry_mtxid = entry_mtxid;
    htbl->entry_count = 0;
    return 1;
}

int Htbl_free(HTBL *htbl)
{
    htbl_check(htbl);
    return tbl_destroy(htbl);
}

HTBL_TRAV *Htbl_traverse(HTBL *htbl)
{
    htbl_check(htbl);
    auto *trav = tbl_new_trav<HTBL_TRAV>(htbl, HTBL_SIGNATURE);
    if (trav == nullptr)
        return nullptr;
    trav->cur_seg = 0;
    trav->cur_bucket = 0;
    trav->cur_entry = (*htbl->directory[0])[0];
    return trav;
}

int Htbl_next(HTBL_TRAV *trav, const char **keyp, void **valuep)
{
    HTBL *htbl = tbl_trav_table(trav, HTBL_SIGNATURE);

    while (trav->cur_entry == nullptr) {
        if (trav->cur_bucket < HTBL_SEGMENT_SIZE - 1) {
            trav->cur_bucket++;
        } else if (trav->cur_seg >= htbl->segment_count - 1) {
            tbl_end_trav(trav);
            return 0;
        } else {
            trav->cur_seg++;
            trav->cur_bucket = 0;
            QVD_ASSERT(htbl->directory[trav->cur_seg] != nullptr);
        }
        trav->cur_entry = (*htbl->directory[trav->cur_seg])[trav->cur_bucket];
    }

    HTBL_ENTRY *entry = trav->cur_entry;
    tbl_hand_out(entry->key, entry->value, keyp, valuep);
    trav->cur_entry = entry->next;
    return 1;
}

int Htbl_end_traverse(HTBL_TRAV *trav)
{
    tbl_trav_table(trav, HTBL_SIGNATURE);
    tbl_end_trav(trav);
    return 1;
}

int32_t Htbl_bucket_count(const HTBL *htbl)
{
    htbl_check(htbl);
    return htbl->bucket_count;
}

int32_t Htbl_maxp(const HTBL *htbl)
{
    htbl_check(htbl);
    return htbl->maxp;
}

int32_t Htbl_split_pointer(const HTBL *htbl)
{
    htbl_check(htbl);
    return htbl->split;
}

int32_t Htbl_entry_count(const HTBL *htbl)
{
    htbl_check(htbl);
    return htbl->entry_count;
}

int32_t Htbl_segment_count(const HTBL *htbl)
{
    htbl_check(htbl);
    return htbl->segment_count;
}

int32_t Htbl_chain_length(const HTBL *htbl, int32_t bucket)
{
    htbl_check(htbl);
    QVD_ASSERT(bucket >= 0 && bucket < htbl->bucket_count);
    const HTBL_SEGMENT &segment = *htbl->directory[bucket / HTBL_SEGMENT_SIZE];
    int32_t length = 0;
    for (const HTBL_ENTRY *e = segment[bucket % HTBL_SEGMENT_SIZE]; e != nullptr; e = e->next)
        length++;
    return length;
}

MTXID Htbl_own_mtx(const HTBL *htbl)
{
    htbl_check(htbl);
    return htbl->mtxid;
}

MTXID Htbl_entry_mtx(const HTBL *htbl)
{
    htbl_check(htbl);
    return htbl->entry_mtxid;
}

} // extern "C"
