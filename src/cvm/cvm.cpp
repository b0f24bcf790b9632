#define QVD_SRC "src/cvm/cvm"
/*
 * cvm.cpp - component versions by name, their object and display names, types found by
 * name in a model, super types, the inherit parent and the check of built-in name
 * changes; the manager's process-wide state.
 */
#include "cvm/cvm.h"

#include <string.h>

#include <string>
#include <unordered_set>

#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acs/acs_ops.h"
#include "am/ama.h"
#include "cvm/cvm_op.h"
#include "cvm/cvm_state.h"
#include "dbi/dbq.h"
#include "emi/estk.h"
#include "mgrs/mgrs.h"
#include "util/qvd.h"
#include "util/shown.h"

namespace cvm {

State &state()
{
    static State s;
    return s;
}

Dstr *scratch_init()
{
    State &st = state();
    if (cvm_get_mtxid() == MTXID_BAD)
        return nullptr;
    if (st.scratch == nullptr)
        st.scratch = Dstr_create(st.mtxid, nullptr, 0);
    else
        Dstr_clear(st.scratch);
    return st.scratch;
}

bool set_string(Dval *cell, MTXID ctx, const char *text)
{
    Dstr *body = Dstr_create(ctx, text != nullptr && *text != '\0' ? text : nullptr, 0);
    if (body == nullptr)
        return false;
    Dval_fill(cell, BT_STRING, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(cell, body);
    return true;
}

bool refuse_bad(CVID cv, const char *operation)
{
    if (cv != CVID_BAD)
        return false;
    ESTK_PUSH(EMI_WARNING, CVM_MSG_BAD_CV, operation, "invalid object version -1");
    return true;
}

} // namespace cvm

namespace {

using cvm::state;

/* Access control asks the manager for models, assembly flags and members (status moves
 * of assemblies); the manager puts its operations in when the program starts. */
CVID *acs_members(MTXID ctx, CVID assembly) { return Cvm_asm_members(ctx, assembly); }
constexpr ACS_CV_OPS cvm_acs_ops = {Dbcv_objectname, Cvm_model, Cvm_is_asm, acs_members};
const bool cvm_acs_installed = (Acs_set_cv_ops(&cvm_acs_ops), true);

/* The three built-in type cvtypes in the order of their containers. */
constexpr const char *BLTIN_NAMES[MAX_TYPE_CVTYPES] = {"attype", "bstype", "cvtype"};
constexpr const char *BLTIN_CONTAINERS[MAX_TYPE_CVTYPES] = {"attypes", "bstypes", "cvtypes"};

/* The index of cv in the built-in type table, -1 when it is none of them (or the table
 * cannot be filled). */
int bltin_index(CVID cv)
{
    if (cv == 0 || !cvm_bltin_type(cv))
        return -1;
    for (int i = 0; i < MAX_TYPE_CVTYPES; ++i)
        if (state().bltin[i] == cv)
            return i;
    return -1;
}

/* Following the super types of s reaches cv. A chain that comes back to a type it
 * passed already (a database holding a cycle that cv is not part of) counts as
 * circular too, so the walk always ends. */
bool is_circular(CVID cv, CVID s)
{
    std::unordered_set<CVID> seen;
    for (; s > 0; s = Dbcv_supertype(s)) {
        if (s == cv || !seen.insert(s).second)
            return true;
    }
    return false;
}

/* Gives cv the is_asm flag of its super type and passes a change down to its subtypes. */
int upd_super_type(CVID cv, CVID super, int depth)
{
    if (cvm_get_mtxid() == MTXID_BAD)
        return 0;
    int now = super != 0 ? (Dbcv_is_asm(super) > 0 ? 1 : 0) : 0;
    if ((Dbcv_is_asm(cv) > 0 ? 1 : 0) == now)
        return 1;
    if (!Dbcv_set_is_asm(cv, now))
        return 0;
    Mgrs_report_event(MGRS_EV_ATTR_VALUE, BT_CV, cv, BT_VOID, 0, "is_asm");
    /* The chain has been checked for cycles before the first store; a subtree deeper
     * than any type hierarchy is refused rather than followed for ever. */
    if (depth > 1000)
        return 0;
    qvd::ScopedMtx work(MTX_OPEN());
    if (work.id() == MTXID_BAD)
        return 0;
    Mtx_attach(state().mtxid, work.id());
    Entid *subs = Dbcv_subtypes(cv, work.id());
    if (subs == nullptr)
        return 0;
    for (Entid *s = subs; *s != 0; ++s)
        if (*s > 0 && !upd_super_type(*s, cv, depth + 1))
            return 0;
    return 1;
}

/* The object or display name: the type's method of that name, else the default. */
int name_by_method(CVID cv, Dval *result, const char *method, int (*dflt)(CVID, Dval *))
{
    QVD_NIL(result);
    if (cvm_get_mtxid() == MTXID_BAD || !cvm::set_string(result, state().mtxid, nullptr))
        return 0;
    if (cv == 0)
        return 0;
    if (cvm::refuse_bad(cv, method))
        return 0;
    CVID t = Cvm_type_cv(cv);
    if (t == CVID_BAD)
        return 0;
    if (t == 0) {
        ESTK_PUSH(EMI_WARNING, CVM_MSG_NO_TYPE_CV);
        return 0;
    }
    ATID meth = Ama_get_meth(t, method);
    if (ama_atid_bad(meth))
        return 0;
    if (ama_atid_null(meth)) {
        Dutl_free(result);
        return dflt(cv, result);
    }
    ACCARGS *args = Interp_makeargs(state().mtxid);
    if (args == nullptr)
        return 0;
    Dval out;
    Dval_fill(&out, BT_BAD, 0, MTXID_BAD, 0);
    int ok = Interp_intarg(args, cv, BT_CV) && Ama_eval_meth(&meth, method, args, state().mtxid, &out);
    QVD_ASSERT(Interp_freeargs(args));
    if (!ok)
        return 0;
    if (Dval_get_basetype(&out) != BT_STRING || Dval_is_generic(&out) || !Dval_is_init(&out)) {
        ESTK_PUSH(EMI_WARNING, CVM_MSG_WRONG_TYPE, method);
        if (Dval_is_init(&out) && Dval_is_absp(&out))
            Dutl_free(&out);
        return 0;
    }
    Dutl_free(result);
    *result = out;
    return 1;
}

int fullname_cell(CVID cv, Dval *result)
{
    QVD_NIL(result);
    if (cvm_get_mtxid() == MTXID_BAD)
        return 0;
    const char *name = Cvm_cvname(cv);
    return cvm::set_string(result, state().mtxid, name != nullptr ? name : "") ? 1 : 0;
}

} // namespace

MTXID cvm_get_mtxid(void)
{
    cvm::State &st = state();
    if (st.mtxid == MTXID_BAD)
        st.mtxid = MTX_OPEN();
    return st.mtxid;
}

/* ---- identification and names ---------------------------------------------------------- */

CVID Cvm_identify(const char *subsystem, const char *cvtype, const char *name, const char *version)
{
    return Dbcv_identify(subsystem, cvtype, name, version);
}

CVID Cvm_identify_fullname(const char *fullname)
{
    QVD_NIL(fullname);
    const char *slash1 = strchr(fullname, '/');
    const char *slash2 = slash1 != nullptr ? strchr(slash1 + 1, '/') : nullptr;
    const char *slash3 = slash2 != nullptr ? strchr(slash2 + 1, '/') : nullptr;
    if (slash3 == nullptr)
        return 0;
    std::string subsystem(fullname, slash1), cvtype(slash1 + 1, slash2), name(slash2 + 1, slash3);
    return Cvm_identify(subsystem.c_str(), cvtype.c_str(), name.c_str(), slash3 + 1);
}

int Cvm_exists(CVID cv) { return cv > 0 && Dbcv_exists(cv) ? 1 : 0; }

const char *Cvm_cvname(CVID cv) { return cv > 0 ? Dbcv_fullname(cv) : nullptr; }

int Cvm_objectname(CVID cv, Dval *result) { return name_by_method(cv, result, "objectname", Cvm_objectname_dflt); }
int Cvm_displayname(CVID cv, Dval *result)
{
    return name_by_method(cv, result, "displayname", Cvm_displayname_dflt);
}
int Cvm_objectname_dflt(CVID cv, Dval *result) { return fullname_cell(cv, result); }
int Cvm_displayname_dflt(CVID cv, Dval *result) { return fullname_cell(cv, result); }

int cvm_valid_name(const char *subsystem, const char *cvtype, const char *name, const char *version)
{
    return Dbcv_valid_partname("subsystem", subsystem) && Dbcv_valid_partname("cvtype", cvtype) &&
                   Dbcv_valid_partname("name", name) && Dbcv_valid_partname("version", version)
               ? 1
               : 0;
}

/* ---- properties ---------------------------------------------------------------------------- */

/* A CVID of 0 or below names no row: like any missing CV it has no type and no model
 * (0), so -1 is no error here. */
CVID Cvm_type_cv(CVID cv) { return cv > 0 ? Dbcv_type(cv) : 0; }

const char *Cvm_type_name(CVID cv)
{
    CVID t = Cvm_type_cv(cv);
    return t > 0 ? Dbcv_name(t) : nullptr;
}

CVID Cvm_model(CVID cv) { return cv > 0 ? Dbcv_model(cv) : 0; }
int Cvm_is_asm(CVID cv) { return cv > 0 && Dbcv_is_asm(cv) > 0 ? 1 : 0; }
int Cvm_is_model(CVID cv) { return cv > 0 && Dbcv_is_model(cv) > 0 ? 1 : 0; }
CVID cvm_super_type_cv(CVID cv) { return cv > 0 ? Dbcv_supertype(cv) : cv; }

char **Cvm_legal_states(CVID cv, MTXID ctx) { return nullptr; }

/* ---- types ---------------------------------------------------------------------------------- */

CVID Cvm_type_by_name(CVID model, const char *container, const char *name)
{
    QVD_NIL(container);
    QVD_NIL(name);
    if (model == 0)
        return 0;
    if (cvm::refuse_bad(model, "type_by_name"))
        return CVID_BAD;
    /* A key past the limit names no type of valid parts. */
    if (strlen(name) + 1 + strlen(container) > CVM_TYPEKEY_MAX)
        return 0;
    std::string key = std::string(name) + "/" + container;
    auto &types = state().types;
    if (auto hit = types.find(key); hit != types.end() && hit->second.model == model && hit->second.type > 0)
        return hit->second.type;
    CVID root = Cvm_asm_root(model);
    if (root <= 0)
        return 0;
    CVID c = Cvm_child_by_name(root, model, container);
    if (c <= 0)
        return c;
    CVID t = Cvm_child_by_name(c, model, name);
    if (t > 0)
        types[key] = cvm::TypeEntry{model, t};
    return t;
}

Entid *Cvm_model_types(MTXID ctx, CVID model, const char *container)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    QVD_NIL(container);
    if (cvm::refuse_bad(model, "model_types"))
        return nullptr;
    if (model == 0) {
        auto *empty = static_cast<Entid *>(Mtx_alloc(ctx, sizeof(Entid)));
        if (empty != nullptr)
            *empty = 0;
        return empty;
    }
    if (!Cvm_is_asm(model)) {
        ESTK_PUSH(EMI_WARNING, CVM_MSG_NOT_PROJECT);
        return nullptr;
    }
    if (!Cvm_is_model(model)) {
        ESTK_PUSH(EMI_WARNING, CVM_MSG_NOT_MODEL);
        return nullptr;
    }
    CVID root = Cvm_asm_root(model);
    if (root <= 0)
        return nullptr;
    CVID c = Cvm_child_by_name(root, model, container);
    if (c == CVID_BAD)
        return nullptr;
    return Cvm_children(ctx, c, model);
}

CVID Cvm_inherit_parent(CVID cv)
{
    if (cv == 0 || cvm_bltin_type(cv))
        return 0;
    if (cv == CVID_BAD)
        return CVID_BAD;
    CVID t = Cvm_type_cv(cv);
    if (t <= 0)
        return CVID_BAD;
    CVID parent = cvm_bltin_type(t) ? Dbcv_supertype(cv) : t;
    return parent == cv ? 0 : parent;
}

int Cvm_set_type_cv(CVID cv, const char *name)
{
    QVD_NIL(name);
    if (cv <= 0)
        return 0;
    CVID t = Cvm_type_by_name(Cvm_model(cv), "cvtypes", name);
    if (t == CVID_BAD)
        return 0;
    if (t == 0) {
        ESTK_PUSH(EMI_WARNING, CVM_MSG_NO_TYPE_CV);
        return 0;
    }
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    if (!Dbcv_set_type(cv, t)) {
        Mgrs_tx_cancel(level);
        return 0;
    }
    return Mgrs_tx_commit(level);
}

int Cvm_set_super_type_cv(CVID cv, const char *name)
{
    if (cv <= 0)
        return 0;
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    auto fail = [level]() {
        Mgrs_tx_cancel(level);
        return 0;
    };
    CVID m = Cvm_model(cv);
    CVID t = Cvm_type_cv(cv);
    int index = bltin_index(t);
    if (index < 0) {
        Mgrs_tx_cancel(level);
        ESTK_PUSH(EMI_WARNING, CVM_MSG_NOT_A_TYPE);
        return 0;
    }
    QVD_ASSERT(index < MAX_TYPE_CVTYPES);
    CVID s = 0;
    if (name != nullptr && *name != '\0') {
        s = Cvm_type_by_name(m, BLTIN_CONTAINERS[index], name);
        if (s == CVID_BAD)
            return fail();
        if (s == 0) {
            Mgrs_tx_cancel(level);
            ESTK_PUSH(EMI_WARNING, CVM_MSG_NO_SUPER);
            return 0;
        }
        if (is_circular(cv, s))
            return fail();
    }
    if (!Dbcv_set_supertype(cv, s) || !upd_super_type(cv, s, 0))
        return fail();
    return Mgrs_tx_commit(level);
}

int cvm_bltin_type(CVID cv)
{
    if (cv == 0)
        return 0;
    cvm::State &st = state();
    if (!st.bltin_filled) {
        for (int i = 0; i < MAX_TYPE_CVTYPES; ++i) {
            CVID id = Cvm_identify("AC", "cvtype", BLTIN_NAMES[i], "1");
            if (id == CVID_BAD)
                return 0;
            if (id == 0) {
                ESTK_PUSH(EMI_SERIOUS, CVM_MSG_NO_TYPE_CVTYPE);
                return 0;
            }
            st.bltin[i] = id;
        }
        st.bltin_filled = true;
    }
    for (CVID id : st.bltin)
        if (id == cv)
            return 1;
    return 0;
}

int Cvm_chg_builtin(CVID cv, const char *attribute, Dval *value)
{
    QVD_NIL(attribute);
    QVD_NIL(value);
    static constexpr const char *PARTS[] = {"subsystem", "cvtype", "name", "version"};
    for (const char *part : PARTS) {
        if (strcmp(attribute, part) != 0)
            continue;
        Dval plain = *value;
        Dval_set_generic(&plain, 0);
        const char *text = Dval_get_basetype(&plain) == BT_STRING && Dval_is_init(&plain) ? Dstr_dval2str(&plain) : "";
        if (!Dbcv_valid_partname(attribute, text)) {
            ESTK_PUSH(EMI_WARNING, CVM_MSG_BAD_PART, qvd::shown(text));
            return 0;
        }
    }
    if (cvm_get_mtxid() == MTXID_BAD)
        return 0;
    ATID meth = Ama_get_meth(cv, "change_builtin");
    if (ama_atid_bad(meth))
        return 0;
    if (ama_atid_null(meth))
        return 1;
    /* The method's answer replaces the value and is stored after this returns: it is
     * made in the context the value names (the caller's), else the module context. */
    MTXID owner = Dval_get_utlval(value) != MTXID_BAD ? Dval_get_utlval(value) : state().mtxid;
    qvd::ScopedMtx scratch(MTX_OPEN());
    if (scratch.id() == MTXID_BAD)
        return 0;
    Mtx_attach(state().mtxid, scratch.id());
    ACCARGS *args = Interp_makeargs(scratch.id());
    if (args == nullptr)
        return 0;
    int ok = Interp_intarg(args, cv, BT_CV) && Interp_strarg(args, attribute) && Interp_dvalarg(args, value);
    Dval out;
    Dval_fill(&out, BT_BAD, 0, MTXID_BAD, 0);
    if (ok)
        ok = Ama_eval_meth(&meth, "change_builtin", args, owner, &out);
    QVD_ASSERT(Interp_freeargs(args));
    if (ok)
        *value = out;
    return ok ? 1 : 0;
}
