#define QVD_SRC "src/acc/exec_cvop_life"
/*
 * exec_cvop_life.cpp - compver methods of one group: creating, deleting, deriving and
 * copying component versions. See exec_cvop_int.h for how the CV instruction asks its
 * groups.
 *
 * create and derive give the receiver the new CV (0 when none was made) and push
 * whether one was made; only a -1 answer (a type method that answered it) fails the
 * instruction. copy_parts takes two stack values, the target below and the flag word
 * on top, the receiver being the source.
 */
#include "acc/exec_cvop_int.h"

#include "cvm/cvm.h"

using namespace cvop;

namespace {

/* create / dflt_create (a, b, c, d strings, e compver). */
int cv_create(ExecMethodRun &m, CVID (*create)(const char *, const char *, const char *, const char *, CVID))
{
    XCON *xcon = m.xcon;
    m.nargs = 5;
    const char *a = exec_marg_text(xcon, 5, 1), *b = a ? exec_marg_text(xcon, 5, 2) : nullptr;
    const char *c = b ? exec_marg_text(xcon, 5, 3) : nullptr, *d = c ? exec_marg_text(xcon, 5, 4) : nullptr;
    if (d == nullptr)
        return 0;
    CVID id = create(a, b, c, d, cv_word(xcon, 5, 5));
    if (id == CVID_BAD)
        return 0;
    cv_set_receiver(m, id);
    return cv_scalar(m, BT_BOOLEAN, id != 0);
}

/* derive / dflt_derive (a, b compver, c, d, e, f strings, g boolean). */
int cv_derive(ExecMethodRun &m,
              CVID (*derive)(CVID, CVID, const char *, const char *, const char *, const char *, int))
{
    XCON *xcon = m.xcon;
    m.nargs = 7;
    const char *c = exec_marg_text(xcon, 7, 3), *d = c ? exec_marg_text(xcon, 7, 4) : nullptr;
    const char *e = d ? exec_marg_text(xcon, 7, 5) : nullptr, *f = e ? exec_marg_text(xcon, 7, 6) : nullptr;
    if (f == nullptr)
        return 0;
    CVID id = derive(cv_word(xcon, 7, 1), cv_word(xcon, 7, 2), c, d, e, f, cv_word(xcon, 7, 7));
    if (id == CVID_BAD)
        return 0;
    cv_set_receiver(m, id);
    return cv_scalar(m, BT_BOOLEAN, id != 0);
}

} // namespace

int exec_cvop_life(ExecMethodRun &m)
{
    CVID cv = Dval_get_ival(m.recv);
    switch (m.method) {
    case 51: return cv_create(m, Cvm_create);
    case 88: return cv_create(m, Cvm_create_dflt);
    case 52: return cv_scalar(m, BT_BOOLEAN, Cvm_delete(cv) ? 1 : 0);
    case 89: return cv_scalar(m, BT_BOOLEAN, Cvm_delete_dflt(cv) ? 1 : 0);
    case 65: return cv_derive(m, Cvm_derive);
    case 90: return cv_derive(m, Cvm_derive_dflt);
    case 155: /* copy_parts (a compver target, b flag word) */
        m.nargs = 2;
        return cv_scalar(m, BT_BOOLEAN, Cvm_copy_parts(cv, cv_word(m.xcon, 2, 1), cv_word(m.xcon, 2, 2)) ? 1 : 0);
    default:
        return -1;
    }
}
