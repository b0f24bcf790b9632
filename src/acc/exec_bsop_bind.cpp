#define QVD_SRC "src/acc/exec_bsop_bind"
/*
 * exec_bsop_bind.cpp - bindsite methods of one group: binding and rebinding.
 * See exec_bsop_int.h for how the BSITE instruction asks it.
 *
 * Each takes two component versions: a, the assembly the binding is made in, below,
 * and b, the child bound into the site, on top. rebind waits for the job that
 * rebind_async only starts and pushes its boolean outcome; rebind_async pushes the job.
 */
#include "acc/exec_bsop_int.h"

#include "acc/exec_cvop_int.h"
#include "bsm/bsm.h"

using namespace cvop;

int exec_bsop_bind(ExecMethodRun &m)
{
    BSID bs = Dval_get_ival(m.recv);
    int (*op)(BSID, CVID, CVID) = nullptr;
    switch (m.method) {
    case 60: op = Bsm_bind; break;
    case 94: op = Bsm_bind_dflt; break;
    case 168: op = Bsm_rebind; break;
    case 169: op = Bsm_rebind_dflt; break;
    case 204:
        m.nargs = 2;
        return cv_scalar(m, BT_INTEGER, bsm_rebind_async(bs, cv_word(m.xcon, 2, 1), cv_word(m.xcon, 2, 2)));
    default: return -1;
    }
    m.nargs = 2;
    return cv_scalar(m, BT_BOOLEAN, op(bs, cv_word(m.xcon, 2, 1), cv_word(m.xcon, 2, 2)) ? 1 : 0);
}
