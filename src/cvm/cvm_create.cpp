#define QVD_SRC "src/cvm/cvm_create"
/*
 * cvm_create.cpp - creating and deleting component versions: the public operations
 * with their checks, hooks and audit (over Cvm_run_op), and the defaults that do the
 * database work.
 */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acc/rfcid.h"
#include "acs/acs.h"
#include "am/am_changes.h"
#include "am/ama.h"
#include "am/amd.h"
#include "bsm/bsm.h"
#include "cvm/cvm.h"
#include "cvm/cvm_op.h"
#include "cvm/cvm_rel.h"
#include "cvm/cvm_state.h"
#include "emi/estk.h"
#include "mgrs/mgrs.h"
#include "util/qvd.h"

namespace {

/* Built-in attributes that deleting leaves to the row itself. */
const char *const DELETE_KEEPS[] = {"create_time", "cvtype", "is_asm",    "is_model", "is_product", "modify_time",
                                    "name",        "owner",  "status",    "subsystem", "version",   "release",
                                    nullptr};

/* The arguments of one create, kept for every step of the operation. */
struct CreateArgs {
    const char *parts[4]; /* subsystem, cvtype, name, version */
    CVID model;
    CVID type = 0;        /* the type named cvtype in the model, found by prepare */
    CVID made = 0;        /* the new CV, once the method or the default answered */
};

const char *const CREATE_ARGNAMES[] = {"subsystem", "cvtype", "name", "version", nullptr};

int create_args(CvmOp *op, int step, ACCARGS *list)
{
    auto *a = static_cast<CreateArgs *>(op->data);
    if (step == CVM_STEP_POST)
        return Interp_intarg(list, a->made, BT_CV);
    for (const char *part : a->parts)
        if (!Interp_strarg(list, part))
            return 0;
    return Interp_intarg(list, a->model, BT_CV);
}

/* The type CV named cvtype in the model's "cvtypes": 0 after 7208 when there is none. */
CVID create_type(CVID model, const char *cvtype)
{
    CVID t = Cvm_type_by_name(model, "cvtypes", cvtype);
    if (t == 0)
        ESTK_PUSH(EMI_WARNING, CVM_MSG_NO_TYPE_CV);
    return t > 0 ? t : 0;
}

int create_prepare(CvmOp *op)
{
    auto *a = static_cast<CreateArgs *>(op->data);
    CVID exists = Cvm_identify(a->parts[0], a->parts[1], a->parts[2], a->parts[3]);
    if (exists == CVID_BAD)
        return 0;
    if (exists != 0) {
        ESTK_PUSH(EMI_WARNING, CVM_MSG_EXISTS, a->parts[0], a->parts[1], a->parts[2], a->parts[3]);
        return 0;
    }
    if ((a->type = create_type(a->model, a->parts[1])) == 0)
        return 0;
    op->meth_cv = a->type;
    return 1;
}

int32_t create_dflt(CvmOp *op)
{
    auto *a = static_cast<CreateArgs *>(op->data);
    return Cvm_create_dflt(a->parts[0], a->parts[1], a->parts[2], a->parts[3], a->model);
}

int create_after(CvmOp *op, int32_t answer)
{
    static_cast<CreateArgs *>(op->data)->made = answer;
    return 1;
}

/* A value cell that owns a body is freed; scalars and void are left. */
void free_cell(Dval *cell)
{
    if (Dval_is_init(cell) && Dval_is_absp(cell))
        Dutl_free(cell);
}

/* The attribute names of cv less the built-in names that stay with the row, in ctx;
 * null on failure. */
char **own_attribute_names(CVID cv, MTXID ctx)
{
    char **names = Ama_get_ats(cv, ctx, 0, 0);
    if (names != nullptr)
        cvm_prune_list(names, const_cast<char **>(DELETE_KEEPS));
    return names;
}

int delete_args(CvmOp *op, int step, ACCARGS *list)
{
    (void)step;
    return Interp_intarg(list, op->cv, BT_CV);
}

int32_t delete_dflt(CvmOp *op) { return Cvm_delete_dflt(op->cv); }

} // namespace

namespace cvm {

/* The default status of a new CV: the type's "dflt_status" (with inheritance) stored
 * as the CV's "status". 1 when stored or when the type has none; 0 after a failure
 * (7206 for a value that is no string). */
int store_default_status(CVID type, CVID cv, MTXID ctx)
{
    Dval value;
    Dval_fill(&value, BT_BAD, 0, MTXID_BAD, 0);
    if (!Ama_get_val(type, "dflt_status", ctx, 1, 0, &value)) {
        free_cell(&value);
        return 0;
    }
    if (Dval_get_gnrcbt(&value) == BT_VOID)
        return 1;
    if (!Dval_is_generic(&value) || Dval_get_gnrcbt(&value) != BT_STRING || !Dval_is_init(&value)) {
        free_cell(&value);
        ESTK_PUSH(EMI_WARNING, CVM_MSG_BAD_DFLT_STATUS);
        return 0;
    }
    int ok = Ama_put_val(cv, "status", ctx, &value, 0);
    free_cell(&value);
    return ok ? 1 : 0;
}

/* After a post hook refused a new CV: the ordinary delete removes it again. When that
 * is refused too, the CV stays, and the failure says so (7220), so a caller never
 * takes the answer 0 for "nothing was made". */
void undo_refused(CVID made, const char *hook)
{
    const char *name = Cvm_cvname(made);
    std::string full = name != nullptr ? name : std::to_string(made);
    if (!Cvm_delete(made))
        ESTK_PUSH(EMI_WARNING, CVM_MSG_REFUSED_STAYS, full, hook);
}

} // namespace cvm

extern "C" const char *Cvm_get_owner(void)
{
    const char *user = Rfc_get_perm_user();
    if (user == nullptr || *user == '\0') {
        ESTK_PUSH(EMI_WARNING, CVM_MSG_BAD_CV, "create", "no permanent user is set to own it");
        return nullptr;
    }
    return user;
}

extern "C" int cvm_pre_create(const char *subsystem, const char *cvtype, const char *name, const char *version,
                              CVID model)
{
    QVD_NIL(subsystem);
    QVD_NIL(cvtype);
    QVD_NIL(name);
    QVD_NIL(version);
    if (model == 0 || cvm_get_mtxid() == MTXID_BAD)
        return 0;
    CreateArgs a{{subsystem, cvtype, name, version}, model};
    CvmOp op{};
    op.data = &a;
    op.args = create_args;
    if ((op.meth_cv = create_type(model, cvtype)) == 0)
        return 0;
    return cvm_run_hook(&op, "pre_create", CVM_STEP_PRE);
}

extern "C" int cvm_post_create(CVID cv)
{
    if (cv == 0 || cvm_get_mtxid() == MTXID_BAD)
        return 0;
    CVID t = Cvm_type_cv(cv);
    if (t == CVID_BAD)
        return 0;
    if (t == 0) {
        ESTK_PUSH(EMI_WARNING, CVM_MSG_NO_TYPE_CV);
        return 0;
    }
    CreateArgs a{{"", "", "", ""}, 0};
    a.made = cv;
    CvmOp op{};
    op.data = &a;
    op.args = create_args;
    op.meth_cv = t;
    return cvm_run_hook(&op, "post_create", CVM_STEP_POST);
}

extern "C" CVID Cvm_create(const char *subsystem, const char *cvtype, const char *name, const char *version,
                           CVID model)
{
    QVD_NIL(subsystem);
    QVD_NIL(cvtype);
    QVD_NIL(name);
    QVD_NIL(version);
    if (getenv("QVD_LONGCVS") == nullptr && !cvm_valid_name(subsystem, cvtype, name, version))
        return 0;
    if (model == 0 || cvm_get_mtxid() == MTXID_BAD)
        return 0;
    CreateArgs a{{subsystem, cvtype, name, version}, model};
    const char *values[] = {subsystem, cvtype, name, version, nullptr};
    CvmOp op{};
    op.secur = "cv_create";
    op.argnames = const_cast<char **>(CREATE_ARGNAMES);
    op.argvals = const_cast<char **>(values);
    op.pre = "pre_create";
    op.method = "create";
    op.method_bt = BT_CV;
    op.post = "post_create";
    op.args = create_args;
    op.prepare = create_prepare;
    op.dflt = create_dflt;
    op.after = create_after;
    op.data = &a;
    CVID made = Cvm_run_op(&op);
    if (made > 0 && op.post_refused) {
        cvm::undo_refused(made, "post_create");
        return 0;
    }
    return made;
}

extern "C" CVID Cvm_create_dflt(const char *subsystem, const char *cvtype, const char *name, const char *version,
                                CVID model)
{
    QVD_NIL(subsystem);
    QVD_NIL(cvtype);
    QVD_NIL(name);
    QVD_NIL(version);
    int now = static_cast<int>(time(nullptr));
    if (!cvm_valid_name(subsystem, cvtype, name, version) || model == 0)
        return 0;
    MTXID mtx = cvm_get_mtxid();
    const char *owner = mtx != MTXID_BAD ? Cvm_get_owner() : nullptr;
    if (owner == nullptr)
        return 0;
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    CVID t = create_type(model, cvtype);
    if (t == 0) {
        Mgrs_tx_cancel(level);
        return 0;
    }
    std::string n(name), v(version);
    CVID made = Dbcv_create(subsystem, cvtype, n.data(), v.data(), owner, "225", now, Dbcv_is_asm(t),
                            Dbcv_is_model(t), -1, t, model, nullptr);
    if (made <= 0 || !cvm::store_default_status(t, made, mtx)) {
        Mgrs_tx_cancel(level);
        return 0;
    }
    Mgrs_report_event(MGRS_EV_CV_CREATE, BT_CV, made, BT_VOID, 0, nullptr);
    return Mgrs_tx_commit(level) ? made : 0;
}

extern "C" char **cvm_prune_list(char **names, char **prune)
{
    QVD_ASSERT(names != nullptr);
    QVD_ASSERT(prune != nullptr);
    char **out = names;
    for (char **in = names; *in != nullptr; in++) {
        bool drop = false;
        for (char **p = prune; *p != nullptr && !drop; p++)
            drop = strcmp(*in, *p) == 0;
        if (!drop)
            *out++ = *in;
    }
    *out = nullptr;
    return names;
}

extern "C" int Cvm_delete(CVID cv)
{
    if (cv == 0 || cvm_get_mtxid() == MTXID_BAD)
        return 0;
    if (cvm::refuse_bad(cv, "delete"))
        return 0;
    if (cv < 600) {
        ESTK_PUSH(EMI_WARNING, CVM_MSG_ROOT_MODEL);
        return 0;
    }
    CvmOp op{};
    op.secur = "cv_delete";
    op.cv = cv;
    op.access_cv = cv;
    op.access = ACS_WRITE;
    op.tx_first = 1;
    op.meth_cv = cv;
    op.method = "delete";
    op.args = delete_args;
    op.dflt = delete_dflt;
    return Cvm_run_op(&op) ? 1 : 0;
}

extern "C" int Cvm_delete_dflt(CVID cv)
{
    if (cv <= 0)
        return 0;
    MTXID mtx = cvm_get_mtxid();
    if (mtx == MTXID_BAD)
        return 0;
    qvd::ScopedMtx work(MTX_OPEN());
    if (work.id() == MTXID_BAD || !Mtx_attach(mtx, work.id()))
        return 0;
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    auto fail = [&] {
        Mgrs_tx_cancel(level);
        return 0;
    };
    if (!Dbcv_delete_chk(cv))
        return fail();
    /* The attributes through their public delete, with its hooks. */
    char **names = own_attribute_names(cv, work.id());
    if (names == nullptr)
        return fail();
    for (char **n = names; *n != nullptr; n++)
        if (!Ama_delete(cv, *n, work.id()))
            return fail();
    Entid *sites = Cvm_bsites(work.id(), cv);
    if (sites == nullptr)
        return fail();
    for (Entid *s = sites; *s != 0; s++)
        if (!Bsm_delete(*s))
            return fail();
    if (!Cvm_unrelate_all(cv))
        return fail();
    /* What the hooks above made is removed by the default, without hooks. */
    if ((names = own_attribute_names(cv, work.id())) == nullptr)
        return fail();
    for (char **n = names; *n != nullptr; n++)
        if (!Amd_delete(cv, *n, work.id()))
            return fail();
    const char *name = Cvm_cvname(cv);
    if (name == nullptr)
        return fail();
    std::string full(name);
    if (!Dbcv_delete(cv))
        return fail();
    Mgrs_report_event(MGRS_EV_CV_DELETE, BT_CV, cv, BT_VOID, 0, full.c_str());
    return Mgrs_tx_commit(level) ? 1 : 0;
}
