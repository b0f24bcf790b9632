#define QVD_SRC "src/acc/exec_bsop_bind"
/*
 * exec_bsop_bind.cpp - bindsite methods of one group: binding and rebinding.
 * See exec_bsop_int.h for how the BSITE instruction asks it.
 */
#include "acc/exec_bsop_int.h"

int exec_bsop_bind(ExecMethodRun &m)
{
    (void)m;
    return -1; /* none served yet */
}
