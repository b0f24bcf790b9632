/*
 * exec_fast.h - the short paths of the commonest instructions (exec_fast.cpp), private
 * to the interpreter's dispatch table in exec.cpp.
 */
#ifndef QVD_ACC_EXEC_FAST_H
#define QVD_ACC_EXEC_FAST_H

#include "acc/exec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The handler the dispatch table holds for an opcode whose general handler is general:
 * the short path of that handler, which falls back on it itself, when there is one;
 * else general. */
ExecHandler exec_fast_pick(int opcode, ExecHandler general);

#ifdef __cplusplus
}
#endif

#endif
