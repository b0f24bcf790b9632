#define QVD_SRC "src/acs/acs_ops"
/*
 * acs_ops.cpp - the component-version and attribute answers access control asks for,
 * and the defaults in force until the managers install their own.
 */
#include "acs/acs_ops.h"

#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "dbi/dbat.h"
#include "util/qvd.h"

namespace {

const char *dflt_objectname(CVID cv) { return Dbcv_objectname(cv); }
CVID dflt_model(CVID cv) { return Dbcv_model(cv); }
int dflt_is_asm(CVID cv) { return cv == 0 ? 0 : Dbcv_is_asm(cv) == 1; }
/* The database layer has no member query yet: no list. */
CVID *dflt_asm_members(MTXID, CVID) { return nullptr; }

/* The attribute rows of the owner itself, read without the attribute manager: no
 * inheritance, no access check, no type method. */
int dflt_get_val(CVID cv, const char *name, MTXID ctx, Dval *out)
{
    ATID atid = Dbat_get_atid(cv, name);
    if (atid.id == 0) {
        Dval_fill(out, BT_VOID, DVF_INIT | DVF_GENERIC, MTXID_BAD, 0);
        return 1;
    }
    const char *text = Dbat_textval(atid);
    return text != nullptr && Dutl_asc2dval(ctx, text, out) != nullptr;
}

ATID dflt_get_atid(CVID cv, const char *name) { return Dbat_get_atid(cv, name); }

/* A loaded module of the attribute that is not older than its row, else its text (a
 * string value) compiled afresh; then its function of the method's name. */
int dflt_eval_meth(const ATID *atid, const char *method, ACCARGS *args, MTXID ctx, Dval *out)
{
    OBJID objid = Amac_lookup(atid, Dbat_mod_time(*atid));
    if (objid == OBJID_BAD) {
        const char *text = Dbat_textval(*atid);
        Dval source;
        if (text == nullptr || Dutl_asc2dval(ctx, text, &source) == nullptr)
            return 0;
        Dval_set_generic(&source, 0);
        if (Dval_get_basetype(&source) == BT_STRING && Dval_is_init(&source))
            objid = Amac_compile(ctx, Dstr_dval2str(&source), atid);
        Dutl_free(&source);
        if (objid == OBJID_BAD)
            return 0;
    }
    return Amac_execute(ctx, objid, method, args, out);
}

constexpr ACS_CV_OPS dflt_cv_ops = {dflt_objectname, dflt_model, dflt_is_asm, dflt_asm_members};
constexpr ACS_ATTR_OPS dflt_attr_ops = {dflt_get_val, dflt_get_atid, dflt_eval_meth};

const ACS_CV_OPS *cv_ops = &dflt_cv_ops;
const ACS_ATTR_OPS *attr_ops = &dflt_attr_ops;

} // namespace

const ACS_CV_OPS *Acs_set_cv_ops(const ACS_CV_OPS *ops)
{
    const ACS_CV_OPS *old = cv_ops;
    cv_ops = ops != nullptr ? ops : &dflt_cv_ops;
    return old;
}

const ACS_ATTR_OPS *Acs_set_attr_ops(const ACS_ATTR_OPS *ops)
{
    const ACS_ATTR_OPS *old = attr_ops;
    attr_ops = ops != nullptr ? ops : &dflt_attr_ops;
    return old;
}

const ACS_CV_OPS *Acs_cv_ops(void) { return cv_ops; }
const ACS_ATTR_OPS *Acs_attr_ops(void) { return attr_ops; }
