/*
 * exec_bsop.h - the BSITE instruction: the built-in methods of binding sites.
 *
 * The method number (the oparg) selects one operation of the binding-site manager
 * (bsm/bsm.h); arguments are the top cells of the stack, the last on top; every call
 * pushes exactly one result. A receiver of -1 fails every method but create with
 * BSM_MSG_REFUSED naming the method. Binding and rebinding (bind, dflt_bind, rebind,
 * dflt_rebind, rebind_async) are served by their own method group (exec_bsop_int.h);
 * while it serves none of them they fail with BSM_MSG_REFUSED, as do the method table's
 * rows without behaviour (dflt_labels, dflt_set_descriptor); the process goes on. A
 * number that is no bindsite method at all (damaged object code) fails the instruction
 * with EXEC_MSG_BADINST.
 *
 * Handlers follow exec.h: 1 after advancing pc, 0 after pushing the error (nothing popped).
 */
#ifndef QVD_ACC_EXEC_BSOP_H
#define QVD_ACC_EXEC_BSOP_H

#include "acc/exec.h"
#include "acc/xcon.h"

#ifdef __cplusplus
extern "C" {
#endif

int exec_bsiteop(XCON *xcon); /* BSITE */

#ifdef __cplusplus
}
#endif

#endif
