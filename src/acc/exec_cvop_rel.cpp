#define QVD_SRC "src/acc/exec_cvop_rel"
/*
 * exec_cvop_rel.cpp - compver methods of one group: status changes, relationships and history links.
 * See exec_cvop_int.h for how the CV instruction asks its groups.
 */
#include "acc/exec_cvop_int.h"

int exec_cvop_rel(ExecMethodRun &m)
{
    (void)m;
    return -1; /* none served yet */
}
