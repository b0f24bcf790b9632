/*
 * dutl.h - generic value operations: copy, assign, free, move, compare, type tests,
 * type names, dumps and storage estimates over cells of any base type, the generic
 * family (a generic cell holding a value of another type), the static value registry
 * and the bridges between DIzidu arrays and plain C arrays.
 *
 * The generic family's Gnrc_copy/Gnrc_assign/Gnrc_free live here with the dispatch
 * they are part of; the generic text forms are with the other text forms in dtxt.h.
 *
 * Copy flag of the assignments: nonzero gives the target its own copy; 0 lets the
 * target take over the source's storage, after which the source cell is spent.
 * Comparison results: -1 less, 0 equal, 1 greater, 2 unequal without an order.
 *
 * Registry copies are deep copies owned by the registry's context, so a prototype with a
 * default text never points into storage that its source array frees later.
 */
#ifndef QVD_ACC_DUTL_H
#define QVD_ACC_DUTL_H

#include <stdint.h>
#include <stdio.h>

#include "acc/dval.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

int Dutl_copy(MTXID ctx, const Dval *src, Dval *dst);
int Dutl_assign(Dval *target, Dval *source, int copy);
int Dutl_free(Dval *cell);
int Dutl_move(MTXID ctx, Dval *src, Dval *dst);
int Dutl_compare(const Dval *left, const Dval *right);
/* Conversion to the type of a prototype cell (a cast's or a formal parameter's type
 * cell): the converted cell, which the caller copies out at once (the source itself, a
 * temporary cell, or one static result cell), or null: without a message when the pair
 * of types does not convert, else after the message of the failing cast. copy 0 lets the
 * result be or share the source; nonzero asks for a result of its own in ctx. */
Dval *Dutl_convert(MTXID ctx, Dval *source, const Dval *prototype, int copy);
int Dutl_sametype(const Dval *left, const Dval *right);
int Dutl_checktype(const Dval *cell, int bt, int subtype);
int Dutl_zap_ptrs(const Dval *cell);
const char *Dutl_btname(const Dval *cell); /* static buffer */
int Dutl_dump(const Dval *cell, int depth, FILE *stream);
long dutl_size(const Dval *cell);

/* The generic family. */
int Gnrc_copy(MTXID ctx, const Dval *src, Dval *dst);
int Gnrc_assign(Dval *target, Dval *source, int copy);
int Gnrc_free(Dval *cell);
/* Unwraps a generic cell into the prototype's type: the source itself (copy 0, left a
 * plain cell of its held type) or a temporary cell with a deep copy in ctx; null for an
 * unassigned source, or after 5001 when the held value is not of the prototype's type. */
Dval *Gnrc_cast(MTXID ctx, Dval *source, const Dval *prototype, int copy);

/* Registry of run-time prototypes keyed by their asc text; entries are never freed.
 * Answers the registry's first cell (the second, when given, follows it directly). */
Dval *Dutl_get_staticdvals(const Dval *first, const Dval *second);

/* C arrays to array cells and back. Lists from C end at a 0 value (0.0 for floats,
 * whose entries are the floats' 32-bit patterns); lists to C live in ctx. An element
 * that is uninitialised or not of the list's kind gives the empty text or an empty
 * byte string rather than ending the list or the process. */
int Dutl_arrstr2dval(MTXID ctx, const char *const *texts, Dval *cell);
int Dutl_array2dval(MTXID ctx, const int32_t *values, int bt, Dval *cell);
int Dary_intary2genary(MTXID ctx, const int32_t *values, const int32_t *bts, Dval *cell);
char **Dutl_dval2arrstr(MTXID ctx, const Dval *cell, int32_t *count);
struct Bnry **Dutl_dval2arrbny(MTXID ctx, const Dval *cell, int32_t *count);
float *Dutl_dval2arrflt(MTXID ctx, const Dval *cell, int32_t *count);
int32_t *Dutl_dval2arrint(MTXID ctx, const Dval *cell, int32_t *count);

#ifdef __cplusplus
}
#endif

#endif
