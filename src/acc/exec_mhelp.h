/*
 * exec_mhelp.h - helpers the method instructions share (exec_methods.cpp, exec_text.cpp,
 * exec_aggr.cpp); private to those files.
 */
#ifndef QVD_ACC_EXEC_MHELP_H
#define QVD_ACC_EXEC_MHELP_H

#include <stdint.h>

#include "acc/dval.h"
#include "acc/exec.h"
#include "acc/xcon.h"

/* Argument i (from 1) of n: the cell n - i places below the top, as it lies. */
Dval *exec_marg(XCON *xcon, int32_t n, int32_t i);
/* The same cell with one reference followed; null after 4308 for a reference that was
 * invalidated. */
Dval *exec_marg_deref(XCON *xcon, int32_t n, int32_t i);
/* A string argument: dereferenced, initialised (else 4300), its text; null on failure. */
const char *exec_marg_text(XCON *xcon, int32_t n, int32_t i);

/* Whether decoding the instruction's operand with the pop flag pops a top cell that
 * owns a body of its own (a value, not a reference): the handler then holds the only
 * copy and frees it when done. Asked before decoding. */
bool exec_operand_spends_top(XCON *xcon, const Inst *inst);
/* Frees the body of a cell whose owner is gone (see above). */
void exec_release(Dval *cell);
/* Writes the cell over the top, freeing the body the top cell itself owned. */
int exec_overwrite_top(XCON *xcon, const Dval *cell);

/* Scalar result cells {bt, INIT, MTXID_BAD, word} built in exec_tmpdval. */
Dval *exec_mresult(int bt, int32_t word);
/* A body result cell {bt, INIT|ABSP, ctx, body}. */
void exec_mbody(Dval *cell, int bt, MTXID ctx, void *body);

#endif
