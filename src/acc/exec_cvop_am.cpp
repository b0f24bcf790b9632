#define QVD_SRC "src/acc/exec_cvop_am"
/*
 * exec_cvop_am.cpp - compver methods of one group: the attribute queries ("attr_value",
 * "attr_string", "attributes", "attr_exists", ...) and the default attribute methods
 * ("dflt_attr_*") of the attribute manager. See exec_cvop_int.h for how the CV
 * instruction asks its groups.
 *
 * The defaults check nothing themselves. Called from an attribute-type method (the
 * method that overrides the operation, which the public operation has checked already)
 * they run as they are; called from any other DIzidu code they first make the checks of
 * the public operation they stand for - access with the attribute rule, the security
 * rule, the refusals of built-ins, inherited and missing attributes - and audit after,
 * so that "dflt_attr_set_value" is no way round "attr_set_value"'s checks.
 */
#include "acc/exec_cvop_int.h"

#include <string.h>

#include <string>

#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acs/acs.h"
#include "am/ama.h"
#include "am/amd.h"
#include "cvm/cvm.h"
#include "dbi/dbat.h"
#include "emi/estk.h"
#include "util/qvd.h"

using namespace cvop;

namespace {

/* ---- the checks in front of a default called from outside a type method -------------- */

/* Access in the given mode and the security rule op, with the attribute rule argument. */
bool dflt_access_rule(CVID cv, const char *name, int mode, const char *op)
{
    if (!ama_chk_access(cv, name, mode))
        return false;
    return op == nullptr || Acs_chk_secur(op, cv, ama_rule_names(), ama_rule_values(name));
}

bool dflt_audit(CVID cv, const char *name, const char *op)
{
    return Acs_chk_audit(op, cv, ama_rule_names(), ama_rule_values(name), 1) != 0;
}

/* The attribute must be the CV's own (13502 for an inherited one). */
bool dflt_not_inherited(CVID cv, const char *name)
{
    CVID owner = Ama_attr_owner(cv, name);
    if (owner == -1 || owner == 0)
        return false;
    if (owner != cv) {
        ESTK_PUSH(EMI_WARNING, AMA_MSG_INHERITED, name);
        return false;
    }
    return true;
}

/* The create checks: a valid name the CV does not have itself, write access or a type
 * that is not protected, the rule(s). */
bool dflt_create_checks(CVID cv, const char *name, ENTID type, bool setval)
{
    if (!Dbat_valid_name(name)) {
        ESTK_PUSH(EMI_WARNING, AMA_MSG_BAD_NAME, name);
        return false;
    }
    if (Ama_is_attr(cv, name, 0)) {
        ESTK_PUSH(EMI_WARNING, AMA_MSG_EXISTS);
        return false;
    }
    int depth = estk_depth();
    if (!Acs_chk_access(cv, ACS_WRITE)) {
        if (ama_attype_is_prot(type))
            return false;
        while (estk_depth() > depth)
            estk_pop(0);
    }
    if (!Acs_chk_secur("attr_create", cv, ama_rule_names(), ama_rule_values(name)))
        return false;
    return !setval || Acs_chk_secur("attr_set_value", cv, ama_rule_names(), ama_rule_values(name));
}

/* The set-value checks: root-model built-ins refused, write access and the rule, and an
 * attribute the CV has itself. */
bool dflt_set_checks(CVID cv, const char *name)
{
    bool builtin = Amp_battr(cv, name) != nullptr;
    if (builtin && cv < 500) {
        ESTK_PUSH(EMI_WARNING, AMA_MSG_ROOT_BUILTIN);
        return false;
    }
    if (!dflt_access_rule(cv, name, ACS_WRITE, "attr_set_value"))
        return false;
    if (builtin)
        return true;
    ATID own = Amp_get_atid(cv, name, 0);
    if (Dbat_same_atid(own, ATID_BAD))
        return false;
    if (Dbat_same_atid(own, ATID_NULL)) {
        ESTK_PUSH(EMI_WARNING, AMA_MSG_NOT_CREATED);
        return false;
    }
    return true;
}

/* A type argument must name a CV. */
bool dflt_type_ok(CVID cv, const char *name, ENTID type)
{
    if (type > 0)
        return true;
    const char *cvname = Cvm_cvname(cv);
    ESTK_PUSH(EMI_WARNING, CVM_MSG_NO_ATTR_TYPE, name, cvname != nullptr ? cvname : "");
    return false;
}

/* ---- results ------------------------------------------------------------------------- */

/* A generic result: a failed read gives an initialised generic void. */
int am_generic(ExecMethodRun &m, int ok)
{
    if (!ok)
        Dval_fill(&m.result, BT_VOID, DVF_INIT, MTXID_BAD, 0);
    Dval_set_generic(&m.result, 1);
    m.res = &m.result;
    return 1;
}

int am_filled(ExecMethodRun &m, int ok)
{
    if (!ok)
        return 0;
    m.res = &m.result;
    return 1;
}

int am_bool(ExecMethodRun &m, int ok) { return cv_scalar(m, BT_BOOLEAN, ok ? 1 : 0); }

/* A names list as an array of string; the list block goes back to the context. */
int am_names(ExecMethodRun &m, char **names)
{
    if (names == nullptr)
        return 0;
    int ok = Dutl_arrstr2dval(m.ctx, names, &m.result);
    Mtx_free(m.ctx, names);
    return am_filled(m, ok);
}

int am_empty_string(ExecMethodRun &m) { return cv_string(m, ""); }

/* The queries: 1 with m.res set, 0 after the error, -1 for a number of another group. */
int am_query(ExecMethodRun &m, CVID cv)
{
    XCON *xcon = m.xcon;
    switch (m.method) {
    case 25: { /* attr_exists (a string, b boolean) */
        m.nargs = 2;
        const char *a = exec_marg_text(xcon, 2, 1);
        if (a == nullptr)
            return 0;
        return am_bool(m, Ama_is_attr(cv, a, cv_word(xcon, 2, 2)));
    }
    case 36: { /* attr_value (a string) */
        m.nargs = 1;
        const char *a = exec_marg_text(xcon, 1, 1);
        if (a == nullptr)
            return 0;
        return am_generic(m, Ama_get_val(cv, a, m.ctx, 1, 0, &m.result));
    }
    case 53: /* attributes (a boolean) */
        m.nargs = 1;
        return am_names(m, Ama_get_ats(cv, m.ctx, 0, cv_word(xcon, 1, 1)));
    case 78: { /* attr_eval (a string, b array of generic) */
        m.nargs = 2;
        const char *a = exec_marg_text(xcon, 2, 1);
        Dval *b = a != nullptr ? exec_marg_deref(xcon, 2, 2) : nullptr;
        if (b == nullptr)
            return 0;
        /* Anything but an array (the compiler's typing makes it one) passes no arguments. */
        return am_generic(m, Ama_eval(cv, a, m.ctx, Dval_get_basetype(b) == BT_ARRAY ? b : nullptr, &m.result));
    }
    case 178: /* sourcename () */
        return am_filled(m, Ama_get_file_name(cv, "source", m.ctx, &m.result) || Dval_is_init(&m.result));
    case 56: case 73: case 80: case 114: case 118: case 119: case 122: case 137: case 179: break;
    default: return -1;
    }
    /* The one-name queries. */
    m.nargs = 1;
    const char *a = exec_marg_text(xcon, 1, 1);
    if (a == nullptr)
        return 0;
    switch (m.method) {
    case 56: return cv_id(m, Ama_get_type(cv, a, 1)); /* attr_type_cv */
    case 73: return cv_scalar(m, BT_INTEGER, Ama_edit_type(cv, a)); /* attr_edit_type */
    case 80: return am_filled(m, Ama_get_mtime(cv, a, m.ctx, &m.result)); /* attr_mod_time */
    case 114: /* attr_file: the empty string stands when the operation fails */
        Ama_get_file(cv, a, m.ctx, &m.result);
        return am_filled(m, Dval_is_init(&m.result));
    case 118: return am_bool(m, Ama_is_dep(cv, a)); /* attr_is_dependency */
    case 119: return am_bool(m, Ama_is_prot(cv, a)); /* attr_is_protected */
    case 122: return cv_scalar(m, BT_CV, Ama_attr_owner(cv, a)); /* attr_owner: even -1 */
    case 137: return am_filled(m, Ama_at_to_str(cv, a, m.ctx, nullptr, &m.result)); /* attr_string */
    default: /* 179 attr_file_name */
        Ama_get_file_name(cv, a, m.ctx, &m.result);
        return am_filled(m, Dval_is_init(&m.result));
    }
}

/* The defaults: as am_query. */
int am_default(ExecMethodRun &m, CVID cv)
{
    XCON *xcon = m.xcon;
    bool checked = !amp_in_method(); /* outside a type method the public checks apply */
    switch (m.method) {
    case 81: { /* dflt_attr_value (a string) */
        m.nargs = 1;
        const char *a = exec_marg_text(xcon, 1, 1);
        if (a == nullptr)
            return 0;
        if (checked && !dflt_access_rule(cv, a, ACS_READ, "attr_value"))
            return am_generic(m, 0);
        int ok = Amd_get_val(cv, a, m.ctx, 1, 0, &m.result);
        if (ok && checked)
            ok = dflt_audit(cv, a, "attr_value");
        return am_generic(m, ok);
    }
    case 82: { /* dflt_attr_set_value (a string, b generic) */
        m.nargs = 2;
        const char *a = exec_marg_text(xcon, 2, 1);
        Dval *b = a != nullptr ? exec_marg_deref(xcon, 2, 2) : nullptr;
        if (b == nullptr)
            return 0;
        bool ok = (!checked || dflt_set_checks(cv, a)) && Amd_put_val(cv, a, m.ctx, b, 0) &&
                  (!checked || dflt_audit(cv, a, "attr_set_value"));
        return am_bool(m, ok);
    }
    case 83: /* dflt_attr_create (a string, b compver) */
    case 186: { /* dflt_attr_create_setval (a string, b compver, c generic) */
        bool setval = m.method == 186;
        m.nargs = setval ? 3 : 2;
        const char *a = exec_marg_text(xcon, m.nargs, 1);
        if (a == nullptr)
            return 0;
        ENTID type = cv_word(xcon, m.nargs, 2);
        Dval *c = setval ? exec_marg_deref(xcon, 3, 3) : nullptr;
        if (setval && c == nullptr)
            return 0;
        if (!dflt_type_ok(cv, a, type) || (checked && !dflt_create_checks(cv, a, type, setval)))
            return am_bool(m, false);
        bool ok = setval ? Amd_create_setval(cv, a, m.ctx, type, c) : Amd_create(cv, a, m.ctx, type);
        if (ok && checked)
            ok = dflt_audit(cv, a, "attr_create") && (!setval || dflt_audit(cv, a, "attr_set_value"));
        return am_bool(m, ok);
    }
    case 84: { /* dflt_attr_delete (a string) */
        m.nargs = 1;
        const char *a = exec_marg_text(xcon, 1, 1);
        if (a == nullptr)
            return 0;
        bool ok = (!checked || (dflt_not_inherited(cv, a) && dflt_access_rule(cv, a, ACS_WRITE, "attr_delete"))) &&
                  Amd_delete(cv, a, m.ctx) && (!checked || dflt_audit(cv, a, "attr_delete"));
        return am_bool(m, ok);
    }
    case 85: { /* dflt_attr_edit (a string, b boolean) */
        m.nargs = 2;
        const char *a = exec_marg_text(xcon, 2, 1);
        if (a == nullptr)
            return 0;
        int writable = cv_word(xcon, 2, 2);
        bool ok = (!checked || (writable ? dflt_access_rule(cv, a, ACS_WRITE, "attr_set_value")
                                         : dflt_access_rule(cv, a, ACS_READ, "attr_value"))) &&
                  Amd_edit(cv, a, writable, m.ctx) && (!checked || dflt_audit(cv, a, "attr_set_value"));
        return am_bool(m, ok);
    }
    case 87: { /* dflt_attr_mod_time (a string) */
        m.nargs = 1;
        const char *a = exec_marg_text(xcon, 1, 1);
        if (a == nullptr)
            return 0;
        return am_filled(m, Amd_get_mtime(cv, a, m.ctx, &m.result));
    }
    case 115: /* dflt_attr_file (a string) */
    case 180: { /* dflt_attr_file_name (a string) */
        m.nargs = 1;
        const char *a = exec_marg_text(xcon, 1, 1);
        if (a == nullptr)
            return 0;
        if (checked && !dflt_access_rule(cv, a, ACS_READ, "attr_value"))
            return 0;
        /* The defaults make no value: the empty string the public operations start from. */
        if (!am_empty_string(m))
            return 0;
        return m.method == 115 ? am_filled(m, Amd_get_file(cv, a, m.ctx, &m.result))
                               : am_filled(m, Amd_get_file_name(cv, a, m.ctx, &m.result));
    }
    case 117: { /* dflt_attr_delete_file (a string, b string) */
        m.nargs = 2;
        const char *b = exec_marg_text(xcon, 2, 2), *a = b != nullptr ? exec_marg_text(xcon, 2, 1) : nullptr;
        if (a == nullptr)
            return 0;
        bool ok = (!checked || dflt_access_rule(cv, a, ACS_READ, nullptr)) && Amd_del_file(cv, a, b);
        return am_bool(m, ok);
    }
    case 138: { /* dflt_attr_string (a string) */
        m.nargs = 1;
        const char *a = exec_marg_text(xcon, 1, 1);
        if (a == nullptr)
            return 0;
        if (checked && !dflt_access_rule(cv, a, ACS_READ, "attr_value"))
            return 0;
        if (!Amd_at_to_str(cv, a, m.ctx, nullptr, &m.result) || (checked && !dflt_audit(cv, a, "attr_value")))
            return 0;
        m.res = &m.result;
        return 1;
    }
    case 156: { /* dflt_attr_set_name (a string, b string) */
        m.nargs = 2;
        const char *b = exec_marg_text(xcon, 2, 2), *a = b != nullptr ? exec_marg_text(xcon, 2, 1) : nullptr;
        if (a == nullptr)
            return 0;
        bool ok = true;
        if (checked) {
            if (!Dbat_valid_name(b)) {
                ESTK_PUSH(EMI_WARNING, AMA_MSG_BAD_NAME, b);
                ok = false;
            } else if (Amp_battr(cv, a) != nullptr) {
                ESTK_PUSH(EMI_WARNING, AMA_MSG_BUILTIN);
                ok = false;
            } else
                ok = dflt_access_rule(cv, a, ACS_WRITE, "attr_modify") && dflt_not_inherited(cv, a);
        }
        ok = ok && Amd_set_name(cv, a, b) && (!checked || dflt_audit(cv, a, "attr_modify"));
        return am_bool(m, ok);
    }
    case 158: { /* dflt_attr_set_mod_time (a string, b time) */
        m.nargs = 2;
        if (!cv_checked(xcon, 2, 2))
            return 0;
        const char *a = exec_marg_text(xcon, 2, 1);
        if (a == nullptr)
            return 0;
        bool ok = (!checked || (dflt_access_rule(cv, a, ACS_WRITE, "attr_modify") && dflt_not_inherited(cv, a))) &&
                  Amd_set_modtime(cv, a, cv_word(xcon, 2, 2)) && (!checked || dflt_audit(cv, a, "attr_modify"));
        return am_bool(m, ok);
    }
    default: return -1;
    }
}

} // namespace

int exec_cvop_am(ExecMethodRun &m)
{
    CVID cv = Dval_get_ival(m.recv);
    int answer = am_query(m, cv);
    return answer != -1 ? answer : am_default(m, cv);
}
