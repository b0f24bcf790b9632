/*
 * exec_bsop_int.h - the BSITE instruction's method group of binding and rebinding;
 * private to the exec_bsop*.cpp units.
 *
 * exec_bsop.cpp serves the binding-site manager's own methods and asks the group for
 * bind (60), dflt_bind (94), rebind (168), dflt_rebind (169) and rebind_async (204). The
 * group answers as the CV instruction's groups do (exec_cvop_int.h): 1 with m.res set
 * (and m.nargs the argument cells to pop), 0 after pushing the error, or -1 when it does
 * not serve the method; the instruction then fails with BSM_MSG_REFUSED.
 */
#ifndef QVD_ACC_EXEC_BSOP_INT_H
#define QVD_ACC_EXEC_BSOP_INT_H

#include "acc/exec_mhelp.h"

int exec_bsop_bind(ExecMethodRun &m);

#endif
