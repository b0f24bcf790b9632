#define QVD_SRC "src/acc/exec_cvop_amchg"
/*
 * exec_cvop_amchg.cpp - compver methods of one group: attribute changes: creating, setting, renaming, copying and deleting attributes.
 * See exec_cvop_int.h for how the CV instruction asks its groups.
 */
#include "acc/exec_cvop_int.h"

int exec_cvop_amchg(ExecMethodRun &m)
{
    (void)m;
    return -1; /* none served yet */
}
