#define QVD_SRC "src/cvm/cvm_status"
/*
 * cvm_status.cpp - status changes of component versions: the checked change with its
 * hooks and type method, and the default that tells the attributes and stores the move.
 */
#include "cvm/cvm_rel.h"

#include <string>

#include "acs/acs.h"
#include "am/am_changes.h"
#include "cvm/cvm_op.h"
#include "cvm/cvm_state.h"
#include "mgrs/mgrs.h"
#include "util/qvd.h"

namespace {

struct StatusArgs {
    const char *status;
};

/* The hooks and the method get (cv, status); the post hook only cv. */
int status_args(CvmOp *op, int step, ACCARGS *list)
{
    if (!Interp_intarg(list, op->cv, BT_CV))
        return 0;
    if (step == CVM_STEP_POST)
        return 1;
    return Interp_strarg(list, static_cast<StatusArgs *>(op->data)->status);
}

CvmOp status_op(CVID cv, StatusArgs *args)
{
    CvmOp op{};
    op.cv = op.access_cv = op.meth_cv = cv;
    op.method = "set_status";
    op.args = status_args;
    op.data = args;
    return op;
}

} // namespace

int cvm_pre_set_status(CVID cv, const char *status)
{
    QVD_NIL(status);
    if (cv == 0 || cvm_get_mtxid() == MTXID_BAD)
        return 0;
    StatusArgs args{status};
    CvmOp op = status_op(cv, &args);
    return cvm_run_hook(&op, "pre_set_status", CVM_STEP_PRE);
}

int cvm_post_set_status(CVID cv)
{
    if (cv == 0 || cvm_get_mtxid() == MTXID_BAD)
        return 0;
    StatusArgs args{""};
    CvmOp op = status_op(cv, &args);
    return cvm_run_hook(&op, "post_set_status", CVM_STEP_POST);
}

int Cvm_set_status(CVID cv, const char *status)
{
    QVD_NIL(status);
    if (cv == 0 || cvm_get_mtxid() == MTXID_BAD)
        return 0;
    if (cvm::refuse_bad(cv, "set_status"))
        return 0;
    char argname[] = "new_status";
    std::string value = status;
    char *names[] = {argname, nullptr};
    char *values[] = {value.data(), nullptr};
    if (!Acs_chk_secur("cv_set_status", cv, names, values))
        return 0;
    int current = acs_get_cvstatus(cv);
    if (current == -1)
        return 0;
    /* No move at all: nothing to check, run, report or time. */
    if (current == Acs_status_to_int(status))
        return 1;
    if (!Acs_chk_tran(cv, status) || !cvm_pre_set_status(cv, status))
        return 0;
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    StatusArgs args{status};
    CvmOp op = status_op(cv, &args);
    int32_t answer = 0;
    int ran = 0;
    bool ok = cvm_run_method(&op, &answer, &ran) != 0;
    if (ok && !ran)
        answer = Cvm_set_status_dflt(cv, status);
    ok = ok && answer != 0 && Cvm_set_mod_time(cv) && Acs_chk_audit("cv_set_status", cv, nullptr, nullptr, 1);
    if (!ok) {
        Mgrs_tx_cancel(level);
        return 0;
    }
    if (!Mgrs_tx_commit(level))
        return 0;
    cvm_post_set_status(cv);
    return 1;
}

int Cvm_set_status_dflt(CVID cv, const char *status)
{
    QVD_NIL(status);
    MTXID ctx = cvm_get_mtxid();
    if (cv == 0 || ctx == MTXID_BAD)
        return 0;
    if (cvm::refuse_bad(cv, "dflt_set_status"))
        return 0;
    /* What telling the attributes reads lives as long as this call. */
    qvd::ScopedMtx work(MTX_OPEN());
    if (work.id() == MTXID_BAD || !Mtx_attach(ctx, work.id()))
        return 0;
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    /* A status that cannot be read has no name; the name lives in a buffer of access
     * control that later calls overwrite. */
    const char *old = acs_get_cvstatus(cv) != -1 ? Acs_get_status(cv) : nullptr;
    std::string before = old != nullptr ? old : "";
    if (old == nullptr || !Ama_chg_status(cv, work.id(), before.c_str(), status) || !Acs_set_status(cv, status)) {
        Mgrs_tx_cancel(level);
        return 0;
    }
    Mgrs_report_event(MGRS_EV_CV_STATUS, BT_CV, cv, BT_VOID, 0, nullptr);
    return Mgrs_tx_commit(level);
}
