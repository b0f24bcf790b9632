#define QVD_SRC "src/acs/acs_ops"
/*
 * acs_ops.cpp - the component-version and attribute answers access control asks for,
 * and the defaults in force until the managers install their own.
 */
#include "acs/acs_ops.h"

#include "util/qvd.h"

namespace {

const char *dflt_objectname(CVID cv) { return Dbcv_objectname(cv); }
CVID dflt_model(CVID cv) { return Dbcv_model(cv); }
int dflt_is_asm(CVID cv) { return cv == 0 ? 0 : Dbcv_is_asm(cv) == 1; }
/* The database layer has no member query yet: no list. */
CVID *dflt_asm_members(MTXID, CVID) { return nullptr; }

int dflt_get_val(CVID, const char *, MTXID, Dval *out)
{
    Dval_fill(out, BT_VOID, DVF_INIT | DVF_GENERIC, MTXID_BAD, 0);
    return 1;
}
ATID dflt_get_atid(CVID, const char *) { return ATID{0, 0}; }
int dflt_eval_meth(const ATID *, const char *, ACCARGS *, MTXID, Dval *) { return 0; }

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
