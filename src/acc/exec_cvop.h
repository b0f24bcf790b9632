/*
 * exec_cvop.h - the CV instruction: the built-in methods of component versions.
 *
 * The method number (the oparg) selects one operation of the component-version manager
 * (cvm/cvm.h) or access control, or of a manager's method group (exec_cvop_int.h);
 * arguments are the top cells of the stack, the last on top; every call pushes exactly
 * one result (there is no popping form). Methods that no group serves yet (creating,
 * deriving, deleting, status changes, relationships, history links, the attribute
 * methods) fail the instruction with 7214 naming the method, as do the method table's
 * rows without behaviour (86, 113, 121, 150, 151); the process goes on. A number that is
 * no compver method at all (damaged object code) fails the instruction with
 * EXEC_MSG_BADINST.
 *
 * Handlers follow exec.h: 1 after advancing pc, 0 after pushing the error (nothing popped).
 */
#ifndef QVD_ACC_EXEC_CVOP_H
#define QVD_ACC_EXEC_CVOP_H

#include "acc/exec.h"
#include "acc/xcon.h"

#ifdef __cplusplus
extern "C" {
#endif

int exec_cvop(XCON *xcon); /* CV */

#ifdef __cplusplus
}
#endif

#endif
