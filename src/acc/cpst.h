/*
 * cpst.h - composites: DIzidu record values (base type 16).
 *
 * A composite's body is a run of cells headed by a count cell (base type 1, INIT,
 * MTXID_BAD, value = cells in the body including itself). Members follow in order; a
 * member that is itself a composite is its composite cell (INIT | RELP, distance 1)
 * directly followed by its own body, so any nesting is one contiguous run of cells.
 *
 * A composite cell has INIT and either ABSP (a body of its own: one block of
 * bodysize cells in the utlval context) or RELP (the body follows the cell, inside an
 * array slot or an enclosing body). Members that own storage keep it in the composite's
 * context (an array's element context for a composite in a slot).
 *
 * Body sizes: copying and freeing handle 1 to 998 cells (asserted); the text readers
 * refuse larger composites, so no body of 999 cells or more is ever made from text.
 * Composites are values: assignment copies, never moves.
 */
#ifndef QVD_ACC_CPST_H
#define QVD_ACC_CPST_H

#include <stdint.h>
#include <stdio.h>

#include "acc/dval.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CPST_MAX_BODY 998 /* largest body size copy and free handle */

Dval *Cpst_getbody(const Dval *cell);
int32_t Cpst_bodysize(const Dval *cell);
Dval *Cpst_nextmember(const Dval *member);
int Cpst_compare(const Dval *left, const Dval *right); /* 0 or 2 */
int Cpst_copy(MTXID ctx, const Dval *src, Dval *dst, Dval *block);
int Cpst_free(Dval *cell, int freebody);
int Cpst_assign(Dval *target, const Dval *source);
int Cpst_sametype(const Dval *left, const Dval *right);
int Cpst_zap_ptrs(const Dval *cell);
int Cpst_dump(const Dval *cell, int depth, FILE *stream);
long cpst_size(const Dval *cell);
/* Re-labels a composite as another composite type of the same shape: the source itself
 * (copy 0) or a temporary cell with a copy in ctx; null after 4900 (body sizes differ)
 * or 4901 (a cell's base type differs). */
Dval *Cpst_cpst2cpst(MTXID ctx, Dval *source, const Dval *prototype, int copy);

#ifdef __cplusplus
}
#endif

#endif
