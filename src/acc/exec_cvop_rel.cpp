#define QVD_SRC "src/acc/exec_cvop_rel"
/*
 * exec_cvop_rel.cpp - compver methods of one group: status changes, relationships and
 * history links. See exec_cvop_int.h for how the CV instruction asks its groups.
 */
#include "acc/exec_cvop_int.h"

#include "acc/dutl.h"
#include "cvm/cvm_rel.h"

using namespace cvop;

namespace {

/* The methods whose arguments are (a string, b compver): the operation over (cv, a, b). */
using RelFn = int (*)(CVID, const char *, CVID);

RelFn rel_fn(int method)
{
    switch (method) {
    case 162: return Cvm_relate;
    case 163: return Cvm_unrelate;
    case 195: return Cvm_relate_dflt;
    case 196: return Cvm_unrelate_dflt;
    case 197: return Cvm_relate_nomodtime;
    case 198: return Cvm_unrelate_nomodtime;
    default: return nullptr;
    }
}

} // namespace

int exec_cvop_rel(ExecMethodRun &m)
{
    XCON *xcon = m.xcon;
    CVID cv = Dval_get_ival(m.recv);
    if (RelFn fn = rel_fn(m.method); fn != nullptr) {
        m.nargs = 2;
        const char *a = exec_marg_text(xcon, 2, 1);
        if (a == nullptr)
            return 0;
        return cv_scalar(m, BT_BOOLEAN, fn(cv, a, cv_word(xcon, 2, 2)) ? 1 : 0);
    }
    switch (m.method) {
    case 66: /* add_predecessor (a compver) */
    case 67: /* delete_predecessor (a compver) */
        m.nargs = 1;
        return cv_scalar(m, BT_BOOLEAN,
                         (m.method == 66 ? Cvm_add_pred : Cvm_del_pred)(cv, cv_word(xcon, 1, 1)) ? 1 : 0);
    case 92: { /* dflt_set_status (a string) */
        m.nargs = 1;
        const char *a = exec_marg_text(xcon, 1, 1);
        if (a == nullptr)
            return 0;
        return cv_scalar(m, BT_BOOLEAN, Cvm_set_status_dflt(cv, a) ? 1 : 0);
    }
    case 69: return cv_list(m, Cvm_predecessors(m.ctx, cv), BT_CV);
    case 70: return cv_list(m, Cvm_successors(m.ctx, cv), BT_CV);
    case 188: return cv_list(m, Cvm_all_predecessors(m.ctx, cv), BT_CV);
    case 189: return cv_list(m, Cvm_all_successors(m.ctx, cv), BT_CV);
    case 190: /* is_predecessor_of (a compver) */
        m.nargs = 1;
        return cv_scalar(m, BT_BOOLEAN, Cvm_is_predecessor_of(m.ctx, cv, cv_word(xcon, 1, 1)) ? 1 : 0);
    case 164: { /* related_cvs (a string, b boolean) */
        m.nargs = 2;
        const char *a = exec_marg_text(xcon, 2, 1);
        if (a == nullptr)
            return 0;
        return cv_list(m, Cvm_related_cvs(cv, a, cv_word(xcon, 2, 2), m.ctx), BT_CV);
    }
    case 165: { /* relationships () */
        char **names = Cvm_relationships(cv, m.ctx);
        if (names == nullptr || !Dutl_arrstr2dval(m.ctx, names, &m.result))
            return 0;
        m.res = &m.result;
        return 1;
    }
    case 199: { /* relation_create_time (a string, b compver) */
        m.nargs = 2;
        const char *a = exec_marg_text(xcon, 2, 1);
        if (a == nullptr)
            return 0;
        Dval at;
        if (!Cvm_relation_create_time(cv, a, cv_word(xcon, 2, 2), &at))
            Dval_fill(&at, BT_TIME, DVF_INIT, MTXID_BAD, 0);
        return cv_scalar(m, BT_TIME, Dval_get_ival(&at));
    }
    case 200: { /* set_relation_create_time (a string, b compver, c time) */
        m.nargs = 3;
        const char *a = exec_marg_text(xcon, 3, 1);
        if (a == nullptr)
            return 0;
        return cv_scalar(m, BT_BOOLEAN,
                         Cvm_set_relation_create_time(cv, a, cv_word(xcon, 3, 2), cv_word(xcon, 3, 3)) ? 1 : 0);
    }
    default:
        return -1;
    }
}
