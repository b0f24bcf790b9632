// Keeps ids, names and values in an unsorted array, where one linear search serves insert, fetch
// and delete by name. Its answer for a miss, the count, doubles as the slot where Ntbl_insert
// appends. Name copies sit in a child context, so Ntbl_clear drops them together while the entry
// array and its capacity stay. Walks hold a slot number instead of an entry pointer, so they
// survive growth of the array but feel deletes.
#define QVD_SRC "src/util/ntbl"
/*
 * ntbl.cpp - name tables: a small array of {id, name, value} searched linearly.
 *
 * This module reports nothing itself: memory contexts report their failures, and the
 * callers see the failure value.
 */
#include "util/ntbl.h"

#include <string.h>

#include "util/qvd.h"
#include "util/tbl_ctx.h"

namespace {

inline void ntbl_check(const Ntbl *ntbl)
{
    tbl_check(ntbl, NTBL_SIGNATURE);
}

/* The slot holding the id, or -1. */
int32_t ntbl_find_id(const Ntbl *ntbl, int32_t id)
{
    /* Until a name is deleted, id n sits in slot n - 1: try there first. */
    if (id >= 1 && id <= ntbl->count && ntbl->entries[id - 1].id == id)
        return id - 1;
    // Deleting id 1 of 1, 2, 3 leaves ids 3, 2: id 2 is still found directly, but id 3 exceeds the
    // count and needs this scan. Ids given after a clear need it too.
    for (int32_t slot = 0; slot < ntbl->count; slot++)
        if (ntbl->entries[slot].id == id)
            return slot;
    return -1;
}

} // namespace

extern "C" {

int32_t ntbl_search(const Ntbl *ntbl, const char *name)
{
    ntbl_check(ntbl);
    QVD_NIL(name);
    int32_t slot = 0;
    while (slot < ntbl->count && strcmp(ntbl->entries[slot].name, name) != 0)
        slot++;
    return slot;
}

Ntbl *Ntbl_create(MTXID parent)
{
    auto *ntbl = tbl_new_record<Ntbl>(parent, MTX_OPEN());
    if (ntbl == nullptr)
        return nullptr;
    MTXID mtxid = ntbl->mtxid;
    // Ntbl_clear below closes whatever names context it finds unless the field holds this value.
    ntbl->names_mtxid = MTXID_BAD;
    ntbl->capacity = NTBL_INITIAL_CAPACITY;
    ntbl->count = 0;
    ntbl->next_id = 1;
    ntbl->entries =
        static_cast<NtblEntry *>(Mtx_alloc(mtxid, NTBL_INITIAL_CAPACITY * sizeof(NtblEntry)));
    if (ntbl->entries == nullptr) {
        // The signature is not set yet, so Ntbl_free would fail its check; closing the context
        // releases the record.
        Mtx_close(mtxid);
        return nullptr;
    }
    // Must precede Ntbl_clear, which checks it.
    ntbl->signature = NTBL_SIGNATURE;

    /* Clearing opens the names context; when it cannot, it has destroyed the table. */
    if (Ntbl_clear(ntbl) == 0)
        return nullptr;
    return ntbl;
}

int32_t Ntbl_insert(Ntbl *ntbl, const char *name, void *value)
{
    int32_t slot = ntbl_search(ntbl, name);

    if (slot == ntbl->count) {
        if (slot == ntbl->capacity) {
            // Capacities run 10, 15, 22, 33, as the half is rounded down.
            int32_t capacity = ntbl->capacity + ntbl->capacity / 2;
            size_t size = static_cast<size_t>(capacity) * sizeof(NtblEntry);
            auto *entries = static_cast<NtblEntry *>(Mtx_realloc(ntbl->mtxid, ntbl->entries, size));
            if (entries == nullptr) {
                Ntbl_free(ntbl);
                return 0;
            }
            ntbl->entries = entries;
            ntbl->capacity = capacity;
        }
        NtblEntry *entry = &ntbl->entries[slot];
        ntbl->count++;
        entry->id = ntbl->next_id++;
        entry->name = static_cast<char *>(Mtx_copy(ntbl->names_mtxid, name, strlen(name) + 1));
        entry->value = nullptr;
    }

    NtblEntry *entry = &ntbl->entries[slot];
    // Only a failed copy for a new name leads here. The half-filled slot is already counted, but
    // the table goes with it.
    if (entry->name == nullptr) {
        Ntbl_free(ntbl);
        return 0;
    }
    // A known name keeps its id and its stored copy; only the value is replaced.
    entry->value = value;
    return entry->id;
}

void *Ntbl_fetch(Ntbl *ntbl, const char *name)
{
    int32_t slot = ntbl_search(ntbl, name);
    // A null answer can also be a stored null value; ntbl_search tells the two apart.
    return slot < ntbl->count ? ntbl->entries[slot].value : nullptr;
}

int Ntbl_ifetch(Ntbl *ntbl, int32_t id, const char **namep, void **valuep)
{
    ntbl_check(ntbl);
    int32_t slot = ntbl_find_id(ntbl, id);
    if (slot < 0)
        return 0;
    tbl_hand_out(ntbl->entries[slot].name, ntbl->entries[slot].value, namep, valuep);
    return 1;
}

int Ntbl_delete(Ntbl *ntbl, const char *name)
{
    int32_t slot = ntbl_search(ntbl, name);
    if (slot == ntbl->count)
        return 0;
    Mtx_free(ntbl->names_mtxid, ntbl->entries[slot].name);
    // A walk that has passed the hole misses the moved entry: at position 2 of 3, deleting slot 0
    // ends it without delivering the last one.
    int32_t last = ntbl->count - 1;
    if (slot != last)
        ntbl->entries[slot] = ntbl->entries[last];
    ntbl->count--;
    return 1;
}

int Ntbl_clear(Ntbl *ntbl)
{
    ntbl_check(ntbl);

    if (ntbl->names_mtxid != MTXID_BAD) {
        Mtx_close(ntbl->names_mtxid);
        ntbl->names_mtxid = MTXID_BAD;
    }
    // next_id stays as it is, which keeps old ids from matching new names.
    ntbl->count = 0;

    MTXID names_mtxid = tbl_adopt(ntbl->mtxid, MTX_OPEN());
    if (names_mtxid == MTXID_BAD) {
        Ntbl_free(ntbl);
        return 0;
    }
    ntbl->names_mtxid = names_mtxid;
    return 1;
}

int Ntbl_free(Ntbl *ntbl)
{
    ntbl_check(ntbl);
    return tbl_destroy(ntbl);
}

NtblTrav *Ntbl_traverse(Ntbl *ntbl)
{
    ntbl_check(ntbl);
    auto *trav = tbl_new_trav<NtblTrav>(ntbl, NTBL_SIGNATURE);
    if (trav != nullptr)
        trav->position = 0;
    return trav;
}

int32_t Ntbl_next(NtblTrav *trav, const char **namep, void **valuep)
{
    Ntbl *ntbl = tbl_trav_table(trav, NTBL_SIGNATURE);
    // Not a test for equality, because a delete or clear during the walk can drop the count below
    // the position.
    if (trav->position >= ntbl->count) {
        tbl_end_trav(trav);
        return 0;
    }
    const NtblEntry *entry = &ntbl->entries[trav->position++];
    tbl_hand_out(entry->name, entry->value, namep, valuep);
    return entry->id;
}

int32_t Ntbl_capacity(const Ntbl *ntbl)
{
    ntbl_check(ntbl);
    return ntbl->capacity;
}

int32_t Ntbl_count(const Ntbl *ntbl)
{
    ntbl_check(ntbl);
    return ntbl->count;
}

MTXID Ntbl_own_mtx(const Ntbl *ntbl)
{
    ntbl_check(ntbl);
    return ntbl->mtxid;
}

MTXID Ntbl_names_mtx(const Ntbl *ntbl)
{
    ntbl_check(ntbl);
    return ntbl->names_mtxid;
}

} // extern "C"
