/*
 * xstk.h - the interpreter's value stack.
 *
 * The cells of arguments, local variables and intermediate results of running DIzidu
 * functions. The stack is a segment of value cells (segment id 8, OSID_DVAL), so a
 * position on it is a segment index: 0x80000 + n for the cell n places above the bottom
 * (XSTKPTR_BASE + n). Only the low 16 bits (the element number) address a cell.
 * XSTKPTR_BAD (-1) stands for the top in the calls that take a position relative to the
 * top, and for "no frame" in Xstk_inframe. A frame pointer is the position the next
 * pushed cell will take (Xstk_makefp).
 *
 * Limits and growth are the segment's: capacity 8, growing by a quarter, at most 65534
 * cells; a push past that fails with 1200. The storage moves when it grows, so a cell
 * address from Xstk_getdval or Xstk_ptr2dval is valid only until the next push.
 *
 * Reference cells (base type 18) on the stack that hold the absolute address of a cell
 * in a container (ABSP) are relocated by Xstk_move_ptrs when the container's storage
 * moves. The interpreter wires its current stack into the tracked-reference table
 * (acc/exec_ptrs.h) once with Xstk_set_exec_hooks.
 *
 * Record: owner context mtxid holds the record and its segment. Signature
 * XSTK_SIGNATURE ("XSTK"), asserted by every call that takes a stack except
 * Xstk_offset, Xstk_inframe, Xstk_move_ptrs and Xstk_dump.
 *
 * The stack lives in acc_obj, on top of the segments, because the segments need the
 * value cells of acc and acc must not depend back on acc_obj.
 */
#ifndef QVD_ACC_OBJ_XSTK_H
#define QVD_ACC_OBJ_XSTK_H

#include <stdint.h>
#include <stdio.h>

#include "acc.obj/oseg.h"
#include "acc/dval.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XSTK_SIGNATURE 0x5853544b /* "XSTK" */
#define XSTK_FIRST_CELLS 64       /* cells a new stack has room for */
#define XSTKPTR_BASE 0x80000      /* position of the bottom cell: OSID_DVAL << 16 */
#define XSTKPTR_BAD (-1)

typedef int32_t XSTKPTR;

/* One value stack. Owned by the context mtxid (record and segment). */
typedef struct Xstk {
    MTXID mtxid;       /* owner context */
    Oseg *seg;         /* cells; seg->numused is the stack size */
    int32_t signature; /* XSTK_SIGNATURE */
} Xstk;

Xstk *Xstk_create(MTXID ctx); /* null when allocation fails */
/* Drops the stack's tracked references (acc/exec_ptrs.h), frees the segment and the
 * record; 1. Free a stack this way, not by closing its context, while references on
 * it may still be tracked. */
int Xstk_free(Xstk *stack);
/* Appends n cells (copied; n 0 pushes nothing); 0 when the append fails (allocation,
 * or 1200). */
int Xstk_push(Xstk *stack, const Dval *cells, int32_t n);
int Xstk_pop(Xstk *stack, int32_t n);              /* asserts 0 <= n <= size; bodies kept */
int Xstk_truncate(Xstk *stack, XSTKPTR position); /* size = the position's element number */
int32_t Xstk_size(const Xstk *stack);
XSTKPTR Xstk_makefp(const Xstk *stack);           /* 0x80000 + size */
Dval *Xstk_getdval(Xstk *stack, int32_t k);       /* k below the top; asserts size - k > 0 */
Dval *Xstk_gettos_dval(Xstk *stack);              /* asserts size > 0 */
XSTKPTR Xstk_gettos_ptr(const Xstk *stack);       /* 0x80000 + size - 1; asserts size > 0 */
XSTKPTR Xstk_relptr(const Xstk *stack, XSTKPTR position, int32_t k); /* -1: from the top */
/* The cell whose element number is the low 16 bits of (the position's, or the top's
 * for -1) + k; asserts it lies within the stack. */
Dval *Xstk_ptr2dval(Xstk *stack, XSTKPTR position, int32_t k);
/* Whether position + k (position -1: the top) names a cell on the stack, for operands
 * of object code, which are checked before they are followed. */
int Xstk_holds(const Xstk *stack, XSTKPTR position, int32_t k);
int Xstk_replace(Xstk *stack, XSTKPTR position, const Dval *cell); /* -1: the top; 1 */
int32_t Xstk_offset(const Xstk *stack, XSTKPTR pos1, XSTKPTR pos2); /* elno2 - elno1 */
/* 1 when fp is -1 or the position's element number is at least fp's. */
int Xstk_inframe(const Xstk *stack, XSTKPTR fp, XSTKPTR position);
/* Storage that held the bytes low..high (both included) now starts at newlow: every
 * ABSP reference cell on the stack pointing into it follows. 1. */
int Xstk_move_ptrs(Xstk *stack, intptr_t low, intptr_t high, intptr_t newlow);
/* "Top %d stack entries are:\n", then the top n cells (all for 0 or n > size), the
 * deepest first, each as a DVAL dump line pair; the stack size. */
int32_t Xstk_dump(const Xstk *stack, int32_t n, FILE *stream);

/* Installs the tracked-reference hooks: the interpreter's current-stack function,
 * this module's cell resolution and relocation. A null function removes the hooks.
 * The cell hook answers null for a position no longer on the stack. */
int Xstk_set_exec_hooks(Xstk *(*current)(void));

#ifdef __cplusplus
}
#endif

#endif
