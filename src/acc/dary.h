/*
 * dary.h - arrays (Dary): the body of DIzidu array values (base type 13).
 *
 * A body is one block in the parent context (the array cell's utlval): the Dary header
 * followed by capacity slots of esize cells each (real Dval cells in memory, so the
 * header is 32 bytes, a multiple of the cell alignment). Slot 0 is the element prototype; element i
 * is slot i + 1. A composite element type has esize 1 + the composite's body size and
 * each slot holds a composite cell (INIT | RELP, distance 1) followed by its body.
 * Elements that own storage keep it in the element context, attached below the parent,
 * so clearing or freeing the array frees all of them at once.
 *
 * Cells: initialised INIT | ABSP, word = body, utlval = parent; uninitialised ABSP only,
 * word = the element prototype cell, utlval = where the body is to be made.
 * Invariants: capacity >= 4; 1 <= asize <= capacity; slots asize..capacity-1 are copies
 * of slot 0; signature DARY_SIGNATURE ("DARY").
 *
 * Slots not in use are plain copies of slot 0. When slot 0 holds initialised storage (a
 * prototype's default text), a slot that comes into use gets its own copies of it, so no
 * two slots ever share a body, and clearing the array keeps slot 0's own copies.
 *
 * Sizes DIzidu code observes (dary_dsize) stay the stored-form ones: 40 plus 12 per
 * scalar cell. Capacity growth is by a quarter; storage moves are reported to the
 * tracked references (exec_ptrs.h). Sorting uses a stable merge sort, since the generic
 * compare's answer 2 is not a strict weak order. Dary_initialize takes two arguments:
 * the cell and a size hint.
 */
#ifndef QVD_ACC_DARY_H
#define QVD_ACC_DARY_H

#include <stdint.h>
#include <stdio.h>

#include "acc/dval.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DARY_SIGNATURE 0x44415259

/* Body header. Owner: the parent context; the slots follow (dary_slots). */
typedef struct Dary {
    int32_t parmtxid;  /* the context holding this block; equals the cell's utlval */
    int32_t emtxid;    /* element context, below the parent; MTXID_BAD when none */
    int32_t capacity;  /* slots allocated, slot 0 included */
    int32_t asize;     /* slots in use, slot 0 included: elements + 1 */
    int32_t esize;     /* cells per slot */
    int32_t hasptrs;   /* 1 when a cell of slot 0 has base type 12-15 or 19 */
    int32_t signature; /* DARY_SIGNATURE */
    int32_t protobodies; /* 1 when slot 0 holds initialised cells that own storage (a default
                          * text): every slot that comes into use gets copies of its own */
} Dary;

int Dary_initialize(Dval *cell, int32_t hint);
Dval *Dary_index(Dval *cell, int32_t i, int create);
int32_t Dary_size(const Dval *cell);
int Dary_insert(Dval *cell, int32_t i, const Dval *value);
int Dary_delete(MTXID ctx, Dval *cell, int32_t i, Dval *target);
int Dary_popone(Dval *cell);
int Dary_movelmt(Dval *cell, int32_t i, int32_t j);
int Dary_clear(Dval *cell);
int Dary_free(Dval *cell);
int Dary_zap_ptrs(const Dval *cell);
int Dary_reattach(MTXID ctx, Dval *cell);
int Dary_copy(MTXID ctx, const Dval *src, Dval *dst);
int Dary_assign(Dval *target, Dval *source, int copy);
int Dary_concatenate(const Dval *source, Dval *target);
int Dary_compare(const Dval *left, const Dval *right); /* 0 or 2 */
int Dary_basetype(const Dval *cell);
MTXID Dary_elmtmtxid(const Dval *cell);
Dval *Dary_getidval(const Dval *cell);
int Dary_sametype(const Dval *left, const Dval *right);
int Dary_sort(Dval *cell);
int Dary_join(MTXID ctx, const Dval *cell, const Dval *separator, Dval *result);
int Dary_dump(const Dval *cell, int depth, FILE *stream);
long dary_dsize(const Dval *cell);
/* Spreads a composite's members into a new array of the prototype's element type: a
 * temporary cell holding the array in ctx, or null after 4403 (a member not of the
 * element type); on failure nothing stays allocated. */
Dval *Dary_cpst2dary(MTXID ctx, const Dval *composite, const Dval *prototype);

/* For the text reader (dtxt.cpp), which builds bodies slot by slot: a new body in the
 * parent with room for max(hint + 1, 4) slots of esize cells (null when it cannot be
 * made), and the first cell of a slot. */
Dary *dary_create(MTXID parent, int32_t esize, int64_t hint);
Dval *dary_slot(const Dary *d, int64_t slot);

#ifdef __cplusplus
}
#endif

#endif
