/*
 * exec_ptrs.h - the interpreter's table of tracked references.
 *
 * A reference cell (base type 18, ABSP) on a value stack may hold the absolute address
 * of a cell inside a container's storage: an array slot, a composite member. When the
 * container moves its storage the reference must follow (Exec_move_ptrs); when it gives
 * the storage up the reference is cleared (Exec_zap_ptrs). The interpreter registers
 * every such reference it pushes (exec_track_ptr) and drops it when it pops it
 * (exec_pop_ptr); pushes and pops are strictly last in, first out.
 *
 * The table records {value stack, stack position} pairs, never cell addresses, because
 * the stacks themselves grow and move. The value stack and the running context belong
 * to the interpreter, which wires them in once through Exec_set_stack_hooks:
 *   current    the value stack of the running execution context, or null between runs;
 *   cell       the cell at a stack position (Xstk_ptr2dval(stack, position, 0));
 *   move_ptrs  relocation of a whole stack (Xstk_move_ptrs).
 * Until hooks are set no stack is current and entries cannot be resolved, so moving
 * and zapping change nothing.
 *
 * State: the table and its context are process-wide, opened at first use, and live for
 * the process. The table grows when full (a 101st reference is tracked like the rest).
 */
#ifndef QVD_ACC_EXEC_PTRS_H
#define QVD_ACC_EXEC_PTRS_H

#include <stdint.h>

#include "acc/dval.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Xstk Xstk; /* the value stack, defined with it */

typedef struct ExecStackHooks {
    Xstk *(*current)(void);
    Dval *(*cell)(Xstk *stack, int32_t position);
    int (*move_ptrs)(Xstk *stack, intptr_t low, intptr_t high, intptr_t newlow);
} ExecStackHooks;

/* Copies the hooks; a null argument removes them. */
void Exec_set_stack_hooks(const ExecStackHooks *hooks);

int Exec_ptrs_tracked(void); /* always 1 */
/* Storage that held the bytes low..high (both included) now starts at newlow. */
int Exec_move_ptrs(const void *low, const void *high, const void *newlow);
/* Storage low..high (both included) is given up: references into it get word 0. */
int Exec_zap_ptrs(const void *low, const void *high);

/* 1, or 0 after pushing 4310 when the table cannot be allocated. */
int exec_track_ptr(Xstk *stack, int32_t position);
/* Drops the last entry when it denotes exactly this cell. */
int exec_pop_ptr(const Dval *cell);
/* Drops every entry of the stack, which is about to be freed: an entry must never
 * outlive its stack (a run that ends in an error leaves its entries behind). 1. */
int exec_forget_stack(const Xstk *stack);
int exec_ptrs_count(void); /* entries in the table (tests, dumps) */

#ifdef __cplusplus
}
#endif

#endif
