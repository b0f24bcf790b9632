/*
 * ntbl.h - name tables.
 *
 * An Ntbl holds a few dozen names, each with a pointer-sized value and an id that the
 * table gives it: 1, 2, 3, ... in order of first insertion. Ids are never reused, also
 * not across Ntbl_clear, so a caller may keep an id and look the name up again by it.
 * Names are found by a linear search comparing C strings.
 *
 * Memory: a table lives in a context of its own, attached under the context its
 * creator names. The own context holds the Ntbl record, the entry array and traversal
 * records; its child, the names context, holds the copies of the names and is replaced
 * by Ntbl_clear.
 *
 * Running out of memory while inserting or clearing destroys the table: the operation
 * answers 0 and the caller must not use the table afterwards.
 *
 * Every operation checks the table's signature (and a traversal's) by assertion: a
 * freed or foreign table ends the process.
 */
#ifndef QVD_UTIL_NTBL_H
#define QVD_UTIL_NTBL_H

#include <stdint.h>

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NTBL_SIGNATURE 0x4e54424c /* the bytes "NTBL" */
#define NTBL_INITIAL_CAPACITY 10  /* the entry array grows to capacity + capacity / 2 */

/* One slot of the entry array. name is a copy in the names context. */
typedef struct NtblEntry {
    int32_t id;
    char *name;
    void *value;
} NtblEntry;

/* A table. Owned by its own context (mtxid), which holds this record and the entry
 * array. Invariants: 0 <= count <= capacity; slots 0 .. count - 1 are in use, each with
 * a distinct id below next_id; slots are in id order until a name is deleted (deleting
 * moves the last slot into the hole). signature is NTBL_SIGNATURE while the table
 * lives, 0 once it is freed. */
typedef struct Ntbl {
    MTXID mtxid;       /* own context */
    MTXID names_mtxid; /* child of mtxid; MTXID_BAD only while the table is created */
    int32_t capacity;
    int32_t count;
    int32_t next_id; /* the id the next new name gets; starts at 1, never reset */
    NtblEntry *entries;
    int32_t signature;
} Ntbl;

/* A walk over a table in slot order, a block of the table's own context. position is
 * the next slot to deliver. signature is NTBL_SIGNATURE until the walk ends; the record
 * is then freed. */
typedef struct NtblTrav {
    Ntbl *table;
    int32_t position;
    int32_t signature;
} NtblTrav;

Ntbl *Ntbl_create(MTXID parent); /* null when memory ran out */
/* The name's id; 0 when memory ran out, and the table is then destroyed. */
int32_t Ntbl_insert(Ntbl *ntbl, const char *name, void *value);
void *Ntbl_fetch(Ntbl *ntbl, const char *name); /* null when absent */
/* Stores the name and value of the entry with that id where addresses are given and
 * answers 1; 0 when no entry has the id. */
int Ntbl_ifetch(Ntbl *ntbl, int32_t id, const char **namep, void **valuep);
int Ntbl_delete(Ntbl *ntbl, const char *name); /* 1 when removed, 0 when absent */
int Ntbl_clear(Ntbl *ntbl); /* 1; 0 when memory ran out, and the table is then destroyed */
int Ntbl_free(Ntbl *ntbl);  /* 1 */

NtblTrav *Ntbl_traverse(Ntbl *ntbl); /* null when memory ran out */
/* Stores the next slot's name and value where addresses are given and answers its id;
 * at the end frees the traversal and answers 0. */
int32_t Ntbl_next(NtblTrav *trav, const char **namep, void **valuep);

/* The slot holding the name, or the count when it is absent. */
int32_t ntbl_search(const Ntbl *ntbl, const char *name);

/* Inspection functions, for tests and dumps; they change nothing. */
int32_t Ntbl_capacity(const Ntbl *ntbl);
int32_t Ntbl_count(const Ntbl *ntbl);
MTXID Ntbl_own_mtx(const Ntbl *ntbl);
MTXID Ntbl_names_mtx(const Ntbl *ntbl);

#ifdef __cplusplus
}
#endif

#endif
