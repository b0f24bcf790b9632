/*
 * exec_mhelp.h - helpers the method instructions share (exec_methods.cpp, exec_text.cpp,
 * exec_aggr.cpp; exec.cpp builds its scalar results with exec_mresult too); private to
 * those files. exec_method_open and exec_method_release live with the text instructions.
 */
#ifndef QVD_ACC_EXEC_MHELP_H
#define QVD_ACC_EXEC_MHELP_H

#include <stdint.h>

#include "acc/dval.h"
#include "acc/exec.h"
#include "acc/exec_methods.h"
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

/* One method instruction as its handler runs it: the receiver (the instruction's
 * operand, decoded with the pop flag), the memory context results are made in, and what
 * the method leaves for the common end. Lives on the handler's C stack for one
 * instruction; recv is valid until the next push. */
struct ExecMethodRun {
    XCON *xcon;
    int method;    /* the instruction's oparg */
    bool push;     /* the non-popping opcode: the result goes on the stack */
    Dval *recv;    /* the receiver cell */
    bool spent;    /* recv is a value popped off the stack: its body is the handler's */
    MTXID ctx;     /* the call's memory context */
    Dval result;   /* a result the method makes (BT_BAD, not INIT, until then) */
    Dval *res;     /* the result to push: null, or &result, or a cell of exec_tmpdval */
    int32_t nargs; /* argument cells on top, popped by the common end */
};

/* Opens a method call: decodes the receiver for reading or writing and asserts its base
 * type (recv_bt; BT_BAD takes any), begins the method trace when mt is given (after decoding, before the
 * context is asked for), then asks for the call's memory context. 1, or 0 after the
 * error with nothing left to free. push_opcode names the non-popping form. */
int exec_method_open(ExecMethodRun *m, XCON *xcon, int recv_bt, int push_opcode, int write,
                     ExecMethodTrace *mt);
/* Frees the receiver's body when the handler holds the only copy; once. */
void exec_method_release(ExecMethodRun *m);

/* Scalar result cells {bt, INIT, MTXID_BAD, word} built in exec_tmpdval. */
Dval *exec_mresult(int bt, int32_t word);
/* A body result cell {bt, INIT|ABSP, ctx, body}. */
void exec_mbody(Dval *cell, int bt, MTXID ctx, void *body);

#endif
