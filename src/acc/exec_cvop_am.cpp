#define QVD_SRC "src/acc/exec_cvop_am"
/*
 * exec_cvop_am.cpp - compver methods of one group: the attribute queries and default attribute methods (the attribute manager).
 * See exec_cvop_int.h for how the CV instruction asks its groups.
 */
#include "acc/exec_cvop_int.h"

int exec_cvop_am(ExecMethodRun &m)
{
    (void)m;
    return -1; /* none served yet */
}
