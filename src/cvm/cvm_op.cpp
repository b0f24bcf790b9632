// Drives a caller-filled CvmOp through its callbacks and reduces the outcome to one answer.
// Cvm_run_op picks the order and owns the transaction level, while the steps that must be rolled
// back together sit in one helper that only reports success or failure. Hooks and methods are
// looked up alike: a bad id fails, a null id means not defined, and otherwise a fresh argument
// list is built and evaluated. The op is the shared state, so what one callback changes in it is
// seen by later steps.
#define QVD_SRC "src/cvm/cvm_op"
/*
 * cvm_op.cpp - the shape every modifying operation of the object model follows: checks,
 * hooks, a manager transaction, the type's method or the default, audit.
 */
#include "cvm/cvm_op.h"

#include "acc/dutl.h"
#include "acs/acs.h"
#include "am/ama.h"
#include "emi/estk.h"
#include "mgrs/mgrs.h"
#include "util/qvd.h"

namespace {

/* An argument list in a child of the module context, released once (the release
 * must succeed). */
class ArgList {
  public:
    ArgList() : list_(Interp_makeargs(cvm_get_mtxid())) {}
    ~ArgList()
    {
        if (list_ != nullptr)
            QVD_ASSERT(Interp_freeargs(list_));
    }
    ArgList(const ArgList &) = delete;
    ArgList &operator=(const ArgList &) = delete;
    ACCARGS *get() const { return list_; }

  private:
    ACCARGS *list_;
};

bool fill_args(CvmOp *op, int step, ArgList &list)
{
    if (list.get() == nullptr)
        return false;
    return op->args == nullptr || op->args(op, step, list.get());
}

bool checks(CvmOp *op)
{
    if (op->access != 0 && !Acs_chk_access(op->access_cv, op->access))
        return false;
    if (op->secur != nullptr && !Acs_chk_secur(op->secur, op->cv, op->argnames, op->argvals))
        return false;
    // Runs last, so it acts only once access and security have passed; a meth_cv set here still
    // decides which hooks and method are found.
    return op->prepare == nullptr || op->prepare(op);
}

/* The method or the default, the follow-up and the audit, inside the transaction. */
bool work(CvmOp *op, int32_t *answer)
{
    int ran = 0;
    if (!cvm_run_method(op, answer, &ran))
        return false;
    // Tests ran, not the answer: a method that ran and answered 0 is a refusal and must not fall
    // back to the default.
    if (!ran) {
        QVD_NIL(op->dflt);
        *answer = op->dflt(op);
    }
    if (*answer == 0 || *answer == CVID_BAD)
        return false;
    if (op->after != nullptr && !op->after(op, *answer))
        return false;
    // A refused audit fails the work, so the caller cancels the change along with it.
    return op->secur == nullptr || Acs_chk_audit(op->secur, op->cv, op->argnames, op->argvals, 1);
}

} // namespace

int cvm_run_hook(CvmOp *op, const char *hook, int step)
{
    QVD_NIL(op);
    if (hook == nullptr || op->meth_cv == 0)
        return 1;
    ATID meth = Ama_get_meth(op->meth_cv, hook);
    if (ama_atid_bad(meth))
        return 0;
    if (ama_atid_null(meth))
        return 1;
    ArgList list;
    if (!fill_args(op, step, list))
        return 0;
    return Ama_eval_meth_bool(&meth, hook, list.get(), cvm_get_mtxid()) ? 1 : 0;
}

int cvm_run_method(CvmOp *op, int32_t *answer, int *ran)
{
    QVD_NIL(op);
    QVD_NIL(answer);
    QVD_NIL(ran);
    *ran = 0;
    *answer = 0;
    if (op->method == nullptr || op->meth_cv == 0)
        return 1;
    ATID meth = Ama_get_meth(op->meth_cv, op->method);
    if (ama_atid_bad(meth))
        return 0;
    if (ama_atid_null(meth))
        return 1;
    ArgList list;
    if (!fill_args(op, CVM_STEP_METHOD, list))
        return 0;
    *ran = 1;
    if (op->method_bt != BT_CV) {
        *answer = Ama_eval_meth_bool(&meth, op->method, list.get(), cvm_get_mtxid());
        // Success here means only that the method was evaluated; an answer of 0 is turned into a
        // failure by the caller.
        return 1;
    }
    Dval result;
    Dval_fill(&result, BT_BAD, 0, MTXID_BAD, 0);
    if (!Ama_eval_meth(&meth, op->method, list.get(), cvm_get_mtxid(), &result))
        return 0;
    // The generic mark is cleared on a copy to test the type inside, leaving result unchanged for
    // Dutl_free.
    Dval plain = result;
    Dval_set_generic(&plain, 0);
    if (Dval_get_basetype(&plain) != BT_CV || !Dval_is_init(&plain)) {
        ESTK_PUSH(EMI_WARNING, CVM_MSG_WRONG_TYPE, op->method);
        if (Dval_is_init(&result) && Dval_is_absp(&result))
            Dutl_free(&result);
        return 0;
    }
    *answer = Dval_get_ival(&plain);
    return 1;
}

int32_t Cvm_run_op(CvmOp *op)
{
    QVD_NIL(op);
    op->post_refused = 0;
    if (cvm_get_mtxid() == MTXID_BAD)
        return 0;
    int level = 0;
    if (op->tx_first) {
        if ((level = Mgrs_tx_start()) == 0)
            return 0;
        if (!checks(op)) {
            Mgrs_tx_cancel(level);
            return 0;
        }
    } else {
        if (!checks(op) || !cvm_run_hook(op, op->pre, CVM_STEP_PRE))
            return 0;
        if ((level = Mgrs_tx_start()) == 0)
            return 0;
    }
    int32_t answer = 0;
    if (!work(op, &answer)) {
        Mgrs_tx_cancel(level);
        // CVID_BAD survives only for CV operations; a new CVID whose follow-up or audit failed
        // becomes 0, since its creation was cancelled.
        return answer == CVID_BAD && op->method_bt == BT_CV ? CVID_BAD : 0;
    }
    if (!Mgrs_tx_commit(level))
        return 0;
    if (!cvm_run_hook(op, op->post, CVM_STEP_POST))
        op->post_refused = 1;
    return answer;
}
