#define QVD_SRC "src/acc/exec_cvop_life"
/*
 * exec_cvop_life.cpp - compver methods of one group: creating, deleting, deriving and copying component versions, binding and rebinding.
 * See exec_cvop_int.h for how the CV instruction asks its groups.
 */
#include "acc/exec_cvop_int.h"

int exec_cvop_life(ExecMethodRun &m)
{
    (void)m;
    return -1; /* none served yet */
}
