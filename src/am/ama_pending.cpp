#define QVD_SRC "src/am/ama_pending"
/*
 * ama_pending.cpp - what the component-version manager asks of the attribute manager,
 * answered for an engine that has no attribute manager yet: types carry no method
 * attributes, and attribute values cannot be read. The attribute manager replaces this
 * unit with its own operations of the same names.
 */
#include "am/ama.h"

#include "cvm/cvm.h"
#include "dbi/dbat.h"
#include "emi/estk.h"
#include "util/qvd.h"

ATID Ama_get_meth(CVID cv, const char *method)
{
    QVD_NIL(method);
    return ATID_NULL;
}

int Ama_eval_meth(const ATID *atid, const char *method, ACCARGS *args, MTXID ctx, Dval *out)
{
    QVD_NIL(atid);
    QVD_NIL(method);
    QVD_NIL(out);
    /* No ATID of a method is ever handed out here. */
    return 0;
}

int Ama_eval_meth_bool(const ATID *atid, const char *method, ACCARGS *args, MTXID ctx)
{
    QVD_NIL(atid);
    QVD_NIL(method);
    return 0;
}

int Ama_get_val(CVID cv, const char *name, MTXID ctx, int inherit, int eval, Dval *out)
{
    QVD_NIL(name);
    QVD_NIL(out);
    Dval_fill(out, BT_VOID, DVF_INIT, MTXID_BAD, 0);
    Dval_set_generic(out, 1);
    const char *cvname = Cvm_cvname(cv);
    ESTK_PUSH(EMI_WARNING, AMA_MSG_NO_ATTR, name, cvname != nullptr ? cvname : "");
    return 0;
}
