/*
 * tbl_ctx.h - the life of a string table that htbl.cpp and ntbl.cpp share: the record
 * in a context of its own, a second context under it for what the entries own, the
 * traversal records, the checks. Private to those two files; include it after QVD_SRC
 * is defined, so that a failed check names the table's own file.
 *
 * A table record T has the fields mtxid (its own context) and signature; a traversal
 * record has table and signature.
 */
#pragma once

#include <stdint.h>

#include "util/mtx.h"
#include "util/qvd.h"

namespace {

template <class T>
inline void tbl_check(const T *table, int32_t signature)
{
    QVD_NIL(table);
    QVD_ASSERT(table->signature == signature);
}

/* Puts a context just opened (MTXID_BAD when that failed) under parent, unless parent is
 * MTXID_BAD: the context, or MTXID_BAD after closing it. The caller opens it, so that it
 * carries the table's own name. */
inline MTXID tbl_adopt(MTXID parent, MTXID child)
{
    if (child == MTXID_BAD)
        return MTXID_BAD;
    if (parent != MTXID_BAD && Mtx_attach(parent, child) != 1) {
        Mtx_close(child);
        return MTXID_BAD;
    }
    return child;
}

/* The record of a new table in the context mtxid (see tbl_adopt), its mtxid set; null,
 * the context closed, on failure. */
template <class T>
T *tbl_new_record(MTXID parent, MTXID mtxid)
{
    if (tbl_adopt(parent, mtxid) == MTXID_BAD)
        return nullptr;
    auto *table = static_cast<T *>(Mtx_alloc(mtxid, sizeof(T)));
    if (table == nullptr) {
        Mtx_close(mtxid);
        return nullptr;
    }
    table->mtxid = mtxid;
    return table;
}

/* Destroys a checked table: the signature goes first, so a stale pointer is caught. */
template <class T>
int tbl_destroy(T *table)
{
    table->signature = 0;
    Mtx_close(table->mtxid);
    return 1;
}

/* A traversal record in the table's context, or null. */
template <class Trav, class T>
Trav *tbl_new_trav(T *table, int32_t signature)
{
    auto *trav = static_cast<Trav *>(Mtx_alloc(table->mtxid, sizeof(Trav)));
    if (trav == nullptr)
        return nullptr;
    trav->table = table;
    trav->signature = signature;
    return trav;
}

/* The table of a live traversal, both checked. */
template <class Trav>
auto *tbl_trav_table(Trav *trav, int32_t signature)
{
    QVD_NIL(trav);
    QVD_ASSERT(trav->signature == signature);
    tbl_check(trav->table, signature);
    return trav->table;
}

/* Ends a traversal: the record is freed and its signature cleared first. */
template <class Trav>
void tbl_end_trav(Trav *trav)
{
    trav->signature = 0;
    Mtx_free(trav->table->mtxid, trav);
}

/* Hands out an entry's name and value to whichever of the two is asked for. */
inline void tbl_hand_out(const char *name, void *value, const char **namep, void **valuep)
{
    if (namep != nullptr)
        *namep = name;
    if (valuep != nullptr)
        *valuep = value;
}

} // namespace
