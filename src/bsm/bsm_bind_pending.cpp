#define QVD_SRC "src/bsm/bsm_bind_pending"
/*
 * bsm_bind_pending.cpp - binding and rebinding, answered for an engine whose binding
 * unit is not built yet: Bsm_bind with child 0 unbinds the site in the assembly with the
 * public checks (a project outside the built-in model, write access and "cv_modify" on
 * the assembly, the bind event, the assembly's modify time, the audit "bsite_bind"),
 * without looking for members left unreachable. Binding a child and every rebind are
 * refused with BSM_MSG_REFUSED. The binding unit replaces this one with operations of
 * the same names; the callers do not change.
 */
#include "bsm/bsm.h"
#include "bsm/bsm_state.h"

#include <string.h>

#include <string>

#include "acs/acs.h"
#include "cvm/cvm.h"
#include "emi/estk.h"
#include "mgrs/mgrs.h"
#include "util/qvd.h"

namespace {

int not_yet(const char *operation)
{
    ESTK_PUSH(EMI_WARNING, BSM_MSG_REFUSED, operation, "not available in this engine yet");
    return 0;
}

} // namespace

int Bsm_bind(BSID bsite, CVID assembly, CVID child)
{
    if (bsm::refuse_bad(bsite, "bind") || bsm::refuse_bad(assembly, "bind") || bsm::refuse_bad(child, "bind"))
        return 0;
    if (child != 0)
        return not_yet("bind");
    if (bsite == 0 || assembly == 0 || bsm_get_mtxid() == MTXID_BAD)
        return 0;
    if (!Cvm_is_asm(assembly)) {
        ESTK_PUSH(EMI_WARNING, BSM_MSG_NOT_PROJECT);
        return 0;
    }
    const char *subsystem = Dbcv_subsystem(assembly);
    if (subsystem == nullptr)
        return 0;
    if (strcmp(subsystem, "AC") == 0) {
        ESTK_PUSH(EMI_WARNING, BSM_MSG_BUILTIN_MODEL);
        return 0;
    }
    if (!Acs_chk_access(assembly, ACS_WRITE) || !Acs_chk_secur("cv_modify", assembly, nullptr, nullptr))
        return 0;
    if (Dbbs_binding(bsite, assembly) != 0) {
        CVID owner = bsm::owner_of(bsite, "bind");
        if (owner == 0)
            return 0;
        bsm::Tx tx;
        if (!tx.open() || !Dbbs_unbind(bsite, assembly))
            return 0;
        std::string text = std::to_string(bsite) + ":0:0:" + std::to_string(owner);
        Mgrs_report_event(MGRS_EV_BIND, BT_CV, assembly, BT_VOID, 0, text.c_str());
        if (!tx.commit())
            return 0;
    }
    if (!Cvm_set_mod_time(assembly))
        return 0;
    return Acs_chk_audit("bsite_bind", assembly, nullptr, nullptr, 1);
}

int Bsm_bind_dflt(BSID, CVID, CVID) { return not_yet("dflt_bind"); }
int Bsm_rebind(BSID, CVID, CVID) { return not_yet("rebind"); }
int Bsm_rebind_dflt(BSID, CVID, CVID) { return not_yet("dflt_rebind"); }
int bsm_rebind_async(BSID, CVID, CVID) { return not_yet("rebind_async"); }
