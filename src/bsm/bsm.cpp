// Checks, carries out and announces changes to binding sites, and answers questions about them, on
// top of the Dbbs row functions. A typical change finds the owning CV, asks for write access and
// the security rule, writes the row, stamps the owner's modify time, audits, reports an event and
// commits last. Descriptors, labels and candidates go through the site's type first: a method
// attribute found there replaces the matching _dflt function. The module context, the scratch
// string and the remembered binding methods sit in one process-wide record from bsm::state(), and
// bsm_get_mtxid must have succeeded before that context is used.
#define QVD_SRC "src/bsm/bsm"
/*
 * bsm.cpp - the binding-site manager: creating and deleting binding sites, their tag,
 * descriptor, labels, candidates, user-interface data and order, the times of their
 * bindings, and the module's state.
 *
 * Every changing operation runs its checks and work inside one manager transaction
 * (bsm::Tx), which any failure cancels on the way out, so no level is ever left open and
 * nothing half-done is committed. Type methods run with an argument list made in a
 * child of the module context (bsm::ArgList).
 */
#include "bsm/bsm.h"
#include "bsm/bsm_state.h"

#include <string.h>

#include <string>

#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acs/acs.h"
#include "am/ama.h"
#include "cvm/cvm.h"
#include "emi/estk.h"
#include "mgrs/mgrs.h"
#include "util/qvd.h"

namespace bsm {

// The record is made on the first call and lives until the process ends; callers share and change
// the same copy.
State &state()
{
    static State s;
    return s;
}

// Hands out the one shared scratch string, emptied. Text still held from an earlier call is lost,
// so two uses must not overlap.
Dstr *scratch_init()
{
    State &s = state();
    // This call also opens the context on first use, and s.mtxid below relies on that.
    if (bsm_get_mtxid() == MTXID_BAD)
        return nullptr;
    if (s.scratch == nullptr)
        s.scratch = Dstr_create(s.mtxid, nullptr, 0);
    else
        Dstr_clear(s.scratch);
    return s.scratch;
}

// Takes a plain integer so that it serves sites and CVs alike. Just -1 is caught: 0 and other
// negative numbers pass and are left to the caller.
bool refuse_bad(int32_t id, const char *operation)
{
    if (id != BSID_BAD)
        return false;
    ESTK_PUSH(EMI_WARNING, BSM_MSG_REFUSED, operation, "an identifier of -1 was given");
    return true;
}

// Answers 0 for each kind of failure, with a message already pushed: -1 gets the refusal naming
// the operation, while 0, other negative ids and sites without an owner get DBBS_MSG_NO_BSITE.
// Callers need only test for 0.
CVID owner_of(BSID bsite, const char *operation)
{
    if (refuse_bad(bsite, operation))
        return 0;
    CVID owner = bsite > 0 ? Dbbs_owner(bsite) : 0;
    if (owner <= 0) {
        ESTK_PUSH(EMI_WARNING, DBBS_MSG_NO_BSITE, bsite);
        return 0;
    }
    return owner;
}

// The site is the first argument of the list, typed BT_BSITE, and further arguments are added
// after it. On failure list_ ends up null, so a caller must test for that before it runs a method.
ArgList::ArgList(BSID bsite) : list_(nullptr)
{
    MTXID parent = bsm_get_mtxid();
    if (parent == MTXID_BAD)
        return;
    list_ = Interp_makeargs(parent);
    if (list_ != nullptr && !Interp_intarg(list_, bsite, BT_BSITE)) {
        QVD_ASSERT(Interp_freeargs(list_));
        list_ = nullptr;
    }
}

ArgList::~ArgList()
{
    if (list_ != nullptr)
        QVD_ASSERT(Interp_freeargs(list_));
}

// A level of 0 means that no transaction was started; the destructor and commit both rely on that.
Tx::Tx() : level_(Mgrs_tx_start()) {}

// Cancels a level that commit has not taken over, which is what lets the operations simply return
// when a step fails.
Tx::~Tx()
{
    if (level_ != 0)
        Mgrs_tx_cancel(level_);
}

// The level is cleared before the commit is tried, so the destructor does not cancel it
// afterwards, even when the commit fails. A Tx that never opened, or was committed before, answers
// false.
bool Tx::commit()
{
    int level = level_;
    level_ = 0;
    return level != 0 && Mgrs_tx_commit(level);
}

} // namespace bsm

using bsm::ArgList;
using bsm::Tx;

namespace {

constexpr const char *AC_SUBSYSTEM = "AC";

/* The type of a binding site for running one of its methods: above 0, or 0 when the
 * site has none (14802). */
CVID type_of(BSID bsite)
{
    CVID type = bsite > 0 ? Dbbs_type(bsite) : 0;
    if (type <= 0)
        ESTK_PUSH(EMI_WARNING, DBBS_MSG_NO_BSITE, bsite);
    return type;
}

/* Runs a boolean type method with the binding site and one text. */
int run_bool(const ATID &meth, const char *name, BSID bsite, const char *text)
{
    ArgList args(bsite);
    // The text becomes the second argument, after the site that ArgList put in.
    if (args.get() == nullptr || !Interp_strarg(args.get(), text))
        return 0;
    // A failed run, a result that is not a boolean and a plain false all come back as 0; the
    // caller cannot tell them apart by the answer.
    return Ama_eval_meth_bool(&meth, name, args.get(), bsm_get_mtxid()) ? 1 : 0;
}

/* Runs a type method with the binding site alone, its result into out in ctx. */
int run_into(const ATID &meth, const char *name, BSID bsite, MTXID ctx, Dval *out)
{
    ArgList args(bsite);
    if (args.get() == nullptr)
        return 0;
    // The argument list goes away when this function returns, so the result is asked for in the
    // caller's ctx and not in the module context.
    return Ama_eval_meth(&meth, name, args.get(), ctx, out) ? 1 : 0;
}

/* A result that must be an array of elem_bt: the plain array, or 7800 naming the method
 * (and the result freed). */
int check_array(Dval *result, int elem_bt, const char *method)
{
    // A method may answer with a generic cell; the flag is cleared first so that the type check
    // sees the array itself.
    Dval_set_generic(result, 0);
    if (Dval_is_init(result) && Dutl_checktype(result, BT_ARRAY, elem_bt))
        return 1;
    ESTK_PUSH(EMI_WARNING, BSM_MSG_WRONG_TYPE, method);
    if (Dval_is_init(result) && Dval_is_absp(result))
        Dutl_free(result);
    // The void cell keeps the caller from reading or freeing the rejected result again.
    Dval_fill(result, BT_VOID, 0, MTXID_BAD, 0);
    return 0;
}

/* A list of a binding site through its type: the type's method, else the default; the
 * answer must be an array of elem_bt (7800 naming the method). */
int list_through_type(MTXID ctx, BSID bsite, const char *method, int (*dflt)(MTXID, BSID, Dval *), int elem_bt,
                      Dval *result)
{
    CVID type = type_of(bsite);
    if (type == 0)
        return 0;
    ATID meth = Ama_get_meth(type, method);
    // A bad ATID is a failed lookup, not a missing method: falling back to the default here would
    // hide the error.
    if (ama_atid_bad(meth))
        return 0;
    // A null ATID means that the type has no such method, so the default answers. Both answers
    // then pass check_array, which holds the default to the same element type as a method.
    int ok = ama_atid_null(meth) ? dflt(ctx, bsite, result) : run_into(meth, method, bsite, ctx, result);
    return ok && check_array(result, elem_bt, method);
}

/* The four labels of a descriptor: cut at the first three "/", missing ones empty. */
struct Labels {
    std::string text[BSM_LABELS];
};

// Cuts from the left and stops early when the slashes run out. "a/b" gives "a", "b", "", "";
// "a/b/c/d/e" gives "a", "b", "c", "d/e", because the last label takes the whole remainder. A null
// descriptor gives four empty labels.
Labels split_labels(const char *descriptor)
{
    Labels l;
    std::string d = descriptor != nullptr ? descriptor : "";
    size_t from = 0;
    for (int i = 0; i < BSM_LABELS - 1; ++i) {
        size_t slash = d.find('/', from);
        if (slash == std::string::npos) {
            l.text[i] = d.substr(from);
            return l;
        }
        l.text[i] = d.substr(from, slash - from);
        from = slash + 1;
    }
    l.text[BSM_LABELS - 1] = d.substr(from);
    return l;
}

/* Event 38 to every assembly in which the owner is bound: "owner+site" or "owner-site". */
int report_member_change(MTXID ctx, CVID owner, BSID bsite, bool added)
{
    // Null is a failed query and makes the caller give up its transaction; a list that starts with
    // the 0 terminator reports nothing and still succeeds.
    Entid *asms = Cvm_asm_parents(ctx, owner);
    if (asms == nullptr)
        return 0;
    // Owner 12 and site 7 give "12+7" when the site is added and "12-7" when it is removed.
    std::string text = std::to_string(owner) + (added ? "+" : "-") + std::to_string(bsite);
    for (const Entid *a = asms; *a != 0; ++a)
        Mgrs_report_event(MGRS_EV_MEMBER_BS, BT_CV, *a, BT_VOID, 0, text.c_str());
    QVD_ASSERT(Mtx_free(ctx, asms));
    return 1;
}

/* The rules of a new site before its row is made: a project owns at most one binding
 * site (7805), and next must be a sibling (7802). 1 passed, 0 refused, -1 failed. */
int creation_rules(MTXID ctx, CVID owner, BSID next, const char *operation)
{
    // This must run before the new row exists, since afterwards the new site itself would be found
    // and refused.
    if (Cvm_is_asm(owner)) {
        Entid *sites = Cvm_bsites(ctx, owner);
        if (sites == nullptr)
            return -1;
        bool any = sites[0] != 0;
        QVD_ASSERT(Mtx_free(ctx, sites));
        if (any) {
            ESTK_PUSH(EMI_WARNING, BSM_MSG_PROJECT_HAS_BS);
            return 0;
        }
    }
    // A next of 0 names no site, so there is no sibling to compare.
    if (next != 0) {
        CVID next_owner = bsm::owner_of(next, operation);
        if (next_owner == 0)
            return 0;
        if (next_owner != owner) {
            ESTK_PUSH(EMI_WARNING, BSM_MSG_NOT_SIBLINGS);
            return 0;
        }
    }
    return 1;
}

/* Sets a descriptor through the type: its "set_descriptor", or the default unless quick
 * (a quick copy keeps the descriptor its row was made with). */
int set_desc_w(BSID bsite, const char *descriptor, bool quick)
{
    if (bsm_get_mtxid() == MTXID_BAD)
        return 0;
    CVID type = type_of(bsite);
    if (type == 0)
        return 0;
    ATID meth = Ama_get_meth(type, "set_descriptor");
    if (ama_atid_bad(meth))
        return 0;
    // A type's own method replaces the default entirely and runs for quick copies too; the checks
    // in Bsm_set_desc_dflt are then not applied.
    if (!ama_atid_null(meth))
        return run_bool(meth, "set_descriptor", bsite, descriptor);
    return quick ? 1 : Bsm_set_desc_dflt(bsite, descriptor);
}

/* The shared tail of both creations, inside the transaction: events 38 and 12, audit,
 * commit. The new site, 0 on a failure before the commit, -1 when the commit fails. */
BSID finish_create(Tx &tx, MTXID ctx, CVID owner, BSID bsite)
{
    // The caller's Tx is passed by reference: a return of 0 leaves its level open, and the
    // caller's own return then cancels it together with the new row. Once commit has been tried
    // there is nothing left to cancel, which is why that failure has a separate answer.
    if (!report_member_change(ctx, owner, bsite, true))
        return 0;
    Mgrs_report_event(MGRS_EV_BS_CREATE, BT_CV, owner, BT_BSITE, bsite, nullptr);
    if (!Acs_chk_audit("bsite_create", owner, nullptr, nullptr, 1))
        return 0;
    return tx.commit() ? bsite : BSID_BAD;
}

// The chain stops at the first -1, so one call pushes at most one message.
bool refuse_any_bad(const char *operation, CVID owner, CVID type, BSID next)
{
    return bsm::refuse_bad(owner, operation) || bsm::refuse_bad(type, operation) ||
           bsm::refuse_bad(next, operation);
}

} // namespace

/* ---- module state ------------------------------------------------------------------------ */

MTXID bsm_get_mtxid(void)
{
    bsm::State &s = bsm::state();
    // A failed open leaves MTXID_BAD in place, so the next call tries again; once opened, the same
    // context is returned each time.
    if (s.mtxid == MTXID_BAD)
        s.mtxid = MTX_OPEN();
    return s.mtxid;
}

// Looks up the four binding methods of a type and stores them in the shared record, replacing
// those of the type before. A null ATID counts as success, since a type need not define the
// method; a bad one gives 0, after all four slots have been filled.
int bsm_get_methods(CVID type)
{
    bsm::MethodCache &m = bsm::state().methods;
    m.type = type;
    m.bind = Ama_get_meth(type, "bind");
    m.pre_rebind = Ama_get_meth(type, "pre_rebind");
    m.rebind = Ama_get_meth(type, "rebind");
    m.post_rebind = Ama_get_meth(type, "post_rebind");
    for (const ATID &a : {m.bind, m.pre_rebind, m.rebind, m.post_rebind})
        if (ama_atid_bad(a))
            return 0;
    return 1;
}

// Sets the remembered type to -1, which is no valid type id, and hands arg back unchanged.
int Bsm_uncache(int arg)
{
    bsm::MethodCache &m = bsm::state().methods;
    m.type = -1;
    m.bind = ATID{-1, -1};
    m.rebind = ATID{-1, -1};
    return arg;
}

/* ---- creating and deleting --------------------------------------------------------------- */

BSID Bsm_create(const char *tag, CVID owner, CVID type, const char *descriptor, BSID next)
{
    QVD_NIL(tag);
    QVD_NIL(descriptor);
    if (refuse_any_bad("create", owner, type, next))
        return BSID_BAD;
    // A missing owner or type is answered with a plain 0, whereas an identifier of -1 has already
    // been answered with BSID_BAD and a message.
    if (owner == 0 || type == 0)
        return 0;
    MTXID ctx = bsm_get_mtxid();
    if (ctx == MTXID_BAD)
        return BSID_BAD;
    Tx tx;
    if (!tx.open())
        return BSID_BAD;
    if (!Acs_chk_access(owner, ACS_WRITE) || !Acs_chk_secur("bsite_create", owner, nullptr, nullptr))
        return 0;
    // The two failing answers fit this function's own: 0 for a refusal, and -1, the value of
    // BSID_BAD, for a failed query.
    int rules = creation_rules(ctx, owner, next, "create");
    if (rules != 1)
        return rules;
    // The row has to come first, because set_desc_w finds the type through the new site's id.
    BSID bsite = Dbbs_create(owner, type, tag, next);
    if (bsite == 0 || !set_desc_w(bsite, descriptor, false) || !Cvm_set_mod_time(owner))
        return 0;
    return finish_create(tx, ctx, owner, bsite);
}

// Differs from Bsm_create in handing the descriptor to Dbbs_qcreate, so that it is in the row from
// the start. set_desc_w is then called as quick and runs a type's own "set_descriptor" if there is
// one, but not the default.
BSID Bsm_qcreate(const char *tag, CVID owner, CVID type, const char *descriptor, BSID next)
{
    QVD_NIL(tag);
    QVD_NIL(descriptor);
    if (refuse_any_bad("qcreate", owner, type, next))
        return BSID_BAD;
    if (owner == 0 || type == 0)
        return 0;
    if (bsm_get_mtxid() == MTXID_BAD)
        return BSID_BAD;
    // Lists built during this call go into a context of its own, attached to the module context.
    // It is declared before tx, so on return the transaction is cancelled while this context still
    // exists.
    qvd::ScopedMtx work(MTX_OPEN());
    if (work.id() == MTXID_BAD)
        return BSID_BAD;
    Mtx_attach(bsm_get_mtxid(), work.id());
    if (!Acs_chk_access(owner, ACS_WRITE) || !Acs_chk_secur("bsite_create", owner, nullptr, nullptr))
        return 0;
    Tx tx;
    if (!tx.open())
        return BSID_BAD;
    int rules = creation_rules(work.id(), owner, next, "qcreate");
    if (rules != 1)
        return rules;
    BSID bsite = Dbbs_qcreate(owner, type, tag, next, descriptor, 0);
    if (bsite == 0 || !set_desc_w(bsite, descriptor, true))
        return 0;
    return finish_create(tx, work.id(), owner, bsite);
}

int Bsm_delete(BSID bsite)
{
    if (bsm::refuse_bad(bsite, "delete") || bsite == 0)
        return 0;
    MTXID ctx = bsm_get_mtxid();
    if (ctx == MTXID_BAD)
        return 0;
    // The owner is read now because the modify time, the audit and the events need it after the
    // row is gone.
    CVID owner = bsm::owner_of(bsite, "delete");
    if (owner == 0)
        return 0;
    const char *subsystem = Dbcv_subsystem(owner);
    if (subsystem == nullptr)
        return 0;
    // Sites owned by CVs of the built-in subsystem cannot be deleted, whatever rights the caller
    // has; this is settled before any transaction starts.
    if (strcmp(subsystem, AC_SUBSYSTEM) == 0) {
        ESTK_PUSH(EMI_WARNING, BSM_MSG_BUILTIN_MODEL);
        return 0;
    }
    /* One transaction from the checks to the commit: when an unbinding or the deletion
     * fails, the bindings already removed come back with the cancel. */
    Tx tx;
    if (!tx.open())
        return 0;
    if (!Acs_chk_access(owner, ACS_WRITE) || !Acs_chk_secur("bsite_delete", owner, nullptr, nullptr))
        return 0;
    Entid *asms = Dbbs_bound_asms(bsite, ctx);
    if (asms == nullptr)
        return 0;
    bool unbound = true;
    // Binding to 0 unbinds. The loop stops at the first failure, and the list is freed before the
    // outcome is tested, so neither outcome leaves it behind.
    for (const Entid *a = asms; unbound && *a != 0; ++a)
        unbound = Bsm_bind(bsite, *a, 0) != 0;
    QVD_ASSERT(Mtx_free(ctx, asms));
    // report_member_change looks up assemblies by the owner and uses the site id only as text, so
    // it can follow the deletion.
    if (!unbound || !Dbbs_delete(bsite) || !Cvm_set_mod_time(owner) ||
        !Acs_chk_audit("bsite_delete", owner, nullptr, nullptr, 1) ||
        !report_member_change(ctx, owner, bsite, false))
        return 0;
    Mgrs_report_event(MGRS_EV_BS_DELETE, BT_CV, owner, BT_BSITE, bsite, nullptr);
    return tx.commit() ? 1 : 0;
}

/* ---- properties ---------------------------------------------------------------------------- */

const char *Bsm_tag(BSID bsite) { return Dbbs_tag(bsite); }

int Bsm_set_tag(BSID bsite, const char *tag)
{
    QVD_NIL(tag);
    CVID owner = bsm::owner_of(bsite, "set_tag");
    if (owner == 0)
        return 0;
    // Rights are settled before a transaction is opened, so a refusal has nothing to cancel.
    if (!Acs_chk_access(owner, ACS_WRITE) || !Acs_chk_secur("bsite_modify", owner, nullptr, nullptr))
        return 0;
    Tx tx;
    if (!tx.open() || !Dbbs_set_tag(bsite, tag) || !Cvm_set_mod_time(owner) ||
        !Acs_chk_audit("bsite_modify", owner, nullptr, nullptr, 1))
        return 0;
    Mgrs_report_event(MGRS_EV_BS_TAG, BT_BSITE, bsite, BT_VOID, 0, nullptr);
    return tx.commit() ? 1 : 0;
}

CVID Bsm_type_cv(BSID bsite)
{
    // Only -1 is turned away here; 0 goes on to the row lookup like any other id.
    if (bsm::refuse_bad(bsite, "type_cv"))
        return CVID_BAD;
    return Dbbs_type(bsite);
}

const char *Bsm_descriptor(BSID bsite) { return Dbbs_descriptor(bsite); }

int Bsm_set_desc(BSID bsite, const char *descriptor)
{
    QVD_NIL(descriptor);
    if (bsm::refuse_bad(bsite, "set_descriptor") || bsite == 0)
        return 0;
    if (bsm_get_mtxid() == MTXID_BAD)
        return 0;
    Tx tx;
    if (!tx.open())
        return 0;
    CVID owner = bsm::owner_of(bsite, "set_descriptor");
    // The order counts: rights are settled before the descriptor is written, and the modify time
    // and audit follow only a stored descriptor. The first step that fails ends the chain, and tx
    // cancels the steps before it.
    if (owner == 0 || !Acs_chk_access(owner, ACS_WRITE) ||
        !Acs_chk_secur("bsite_modify", owner, nullptr, nullptr) || !set_desc_w(bsite, descriptor, false) ||
        !Cvm_set_mod_time(owner) || !Acs_chk_audit("bsite_modify", owner, nullptr, nullptr, 1))
        return 0;
    Mgrs_report_event(MGRS_EV_BS_DESCRIPTOR, BT_BSITE, bsite, BT_VOID, 0, nullptr);
    return tx.commit() ? 1 : 0;
}

// Validates and stores, nothing more: access, security rule, audit and event belong to
// Bsm_set_desc. When reached through set_desc_w, its Tx is a further level inside the caller's.
int Bsm_set_desc_dflt(BSID bsite, const char *descriptor)
{
    QVD_NIL(descriptor);
    if (bsm::refuse_bad(bsite, "set_descriptor"))
        return 0;
    /* Exactly three parts: the row has room for subsystem, cvtype and name only, and a
     * fourth part would be dropped without a word. */
    size_t slashes = 0;
    // Each comparison adds 1 or 0. "a/b/c" counts 2 and passes; "a/b" counts 1 and "a/b/c/d"
    // counts 3, and both are refused.
    for (const char *p = descriptor; *p != '\0'; ++p)
        slashes += *p == '/';
    if (slashes != 2) {
        ESTK_PUSH(EMI_WARNING, BSM_MSG_REFUSED, "set_descriptor",
                  "a descriptor has three parts separated by \"/\"");
        return 0;
    }
    // Normalising writes into the text it is given, so it works on a copy and the caller's
    // descriptor stays as it was.
    std::string text = descriptor;
    if (!Dbbs_normalise_descriptor(text.data()) || text.size() > DBBS_DESC_MAX) {
        ESTK_PUSH(EMI_WARNING, BSM_MSG_REFUSED, "set_descriptor",
                  "a descriptor has at most " + std::to_string(DBBS_DESC_MAX) + " characters");
        return 0;
    }
    Tx tx;
    if (!tx.open() || !Dbbs_set_descriptor(bsite, text.data()))
        return 0;
    return tx.commit() ? 1 : 0;
}

int Bsm_labels(MTXID ctx, BSID bsite, Dval *result)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    QVD_NIL(result);
    if (bsm::refuse_bad(bsite, "labels"))
        return 0;
    if (bsite == 0)
        return Bsm_labels_dflt(ctx, 0, result); /* no site, no type: the empty list */
    return list_through_type(ctx, bsite, "labels", Bsm_labels_dflt, BT_STRING, result);
}

int Bsm_labels_dflt(MTXID ctx, BSID bsite, Dval *result)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    QVD_NIL(result);
    if (bsm::refuse_bad(bsite, "labels"))
        return 0;
    if (bsite == 0) {
        // An array holding nothing but its terminator becomes the empty list.
        const char *none[] = {nullptr};
        return Dutl_arrstr2dval(ctx, none, result);
    }
    Labels l = split_labels(Dbbs_descriptor(bsite));
    // One slot more than there are labels, all null at first: the last one stays null and ends the
    // list. The pointers borrow from l, which must outlive the conversion. A descriptor "a/b/c"
    // gives four entries, the fourth an empty text.
    const char *texts[BSM_LABELS + 1] = {};
    for (int i = 0; i < BSM_LABELS; ++i)
        texts[i] = l.text[i].c_str();
    return Dutl_arrstr2dval(ctx, texts, result);
}

int Bsm_candidates(MTXID ctx, BSID bsite, Dval *result)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    QVD_NIL(result);
    if (bsm::refuse_bad(bsite, "candidates"))
        return 0;
    // A site of 0 has no type, so it ends here with type_of's message and 0, where Bsm_labels
    // would answer an empty list.
    return list_through_type(ctx, bsite, "candidates", Bsm_candidates_dflt, BT_CV, result);
}

int Bsm_candidates_dflt(MTXID ctx, BSID bsite, Dval *result)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    QVD_NIL(result);
    if (bsm::refuse_bad(bsite, "dflt_candidates"))
        return 0;
    if (bsite == 0) {
        const int32_t none[] = {0};
        return Dutl_array2dval(ctx, none, BT_CV, result);
    }
    Labels l = split_labels(Dbbs_descriptor(bsite));
    // A label left empty must not restrict the search, so it becomes the pattern "*". The
    // descriptor "a/b/c" thus searches for "a", "b", "c" and "*".
    for (std::string &label : l.text)
        if (label.empty())
            label = "*";
    // The last two patterns are passed as writable text, hence data() on the local copies.
    Entid *cvs = Dbcv_identify_patn(l.text[0].c_str(), l.text[1].c_str(), l.text[2].data(), l.text[3].data(), ctx);
    if (cvs == nullptr)
        return 0;
    // The outcome is kept so that the list is freed whether or not the conversion worked.
    int ok = Dutl_array2dval(ctx, cvs, BT_CV, result);
    QVD_ASSERT(Mtx_free(ctx, cvs));
    return ok;
}

int Bsm_ui_info(MTXID ctx, BSID bsite, Dval *result)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    QVD_NIL(result);
    // Filled before the first check, so that the caller has a valid void cell after a refusal, a
    // failed conversion or a site without data.
    Dval_fill(result, BT_VOID, DVF_INIT, MTXID_BAD, 0);
    if (bsm::refuse_bad(bsite, "ui_info"))
        return 0;
    const char *text = Dbbs_ui_info(bsite);
    // No stored data is a success with a void value, not a failure.
    if (*text == '\0')
        return 1;
    Dval value;
    // Converted into a local cell first, so a failure cannot leave a half-built value in result.
    if (Dutl_asc2dval(ctx, text, &value) == nullptr)
        return 0;
    *result = value;
    return 1;
}

int Bsm_set_ui_info(BSID bsite, const Dval *value)
{
    QVD_NIL(value);
    CVID owner = bsm::owner_of(bsite, "set_ui_info");
    if (owner == 0 || !Acs_chk_secur("bsite_modify", owner, nullptr, nullptr))
        return 0;
    Dstr *text = bsm::scratch_init();
    if (text == nullptr)
        return 0;
    // The conversion may hand back a different string than it was given. That pointer is stored in
    // the state below, because the next scratch_init would otherwise clear the old one.
    text = Dutl_dval2asc(bsm::state().mtxid, text, value);
    if (text == nullptr)
        return 0;
    bsm::state().scratch = text;
    Tx tx;
    if (!tx.open() || !Dbbs_set_ui_info(bsite, Dstr_getstr(text)) ||
        !Acs_chk_audit("bsite_modify", owner, nullptr, nullptr, 1))
        return 0;
    Mgrs_report_event(MGRS_EV_BS_UI_INFO, BT_BSITE, bsite, BT_VOID, 0, nullptr);
    return tx.commit() ? 1 : 0;
}

CVID Bsm_owner(BSID bsite)
{
    if (bsm::refuse_bad(bsite, "owner"))
        return CVID_BAD;
    return Dbbs_owner(bsite);
}

/* ---- order ----------------------------------------------------------------------------------- */

BSID Bsm_next(BSID bsite)
{
    // Answers 0 for an id of -1, whereas Bsm_prev and Bsm_last answer BSID_BAD.
    if (bsm::refuse_bad(bsite, "next"))
        return 0;
    int next = Dbbs_next(bsite);
    return next > 0 ? next : 0; /* any end marker reads as the end */
}

BSID Bsm_prev(BSID bsite)
{
    if (bsm::refuse_bad(bsite, "previous"))
        return BSID_BAD;
    // Only positive ids are looked up; 0 and other negative ids read as having no predecessor.
    return bsite > 0 ? Dbbs_prev(bsite, 0) : 0;
}

BSID Bsm_last(CVID owner)
{
    if (bsm::refuse_bad(owner, "last"))
        return BSID_BAD;
    return owner > 0 ? Dbbs_last(owner) : 0;
}

int Bsm_set_next(BSID bsite, BSID next)
{
    if (bsm::refuse_bad(bsite, "set_next") || bsm::refuse_bad(next, "set_next") || bsite == 0)
        return 0;
    Tx tx;
    if (!tx.open())
        return 0;
    CVID owner = bsm::owner_of(bsite, "set_next");
    if (owner == 0 || !Acs_chk_access(owner, ACS_WRITE) ||
        !Acs_chk_secur("bsite_modify", owner, nullptr, nullptr))
        return 0;
    // A site given as its own successor is not moved, but the call still counts as a change: the
    // modify time, audit, event and commit below all take place.
    if (next != bsite) {
        // A next of 0 stands for the end of the order, so the sibling rule has nothing to compare.
        if (next != 0) {
            CVID next_owner = bsm::owner_of(next, "set_next");
            if (next_owner == 0)
                return 0;
            if (next_owner != owner) {
                ESTK_PUSH(EMI_WARNING, BSM_MSG_NOT_SIBLINGS);
                return 0;
            }
        }
        if (!Dbbs_set_next(bsite, next))
            return 0;
    }
    if (!Cvm_set_mod_time(owner) || !Acs_chk_audit("bsite_modify", owner, nullptr, nullptr, 1))
        return 0;
    Mgrs_report_event(MGRS_EV_BS_NEXT, BT_BSITE, bsite, BT_VOID, 0, nullptr);
    return tx.commit() ? 1 : 0;
}

/* ---- bindings seen from a binding site ------------------------------------------------------- */

int Bsm_is_bound(BSID bsite, CVID assembly) { return Dbbs_is_bound(bsite, assembly); }

CVID Bsm_binding(BSID bsite, CVID assembly) { return Dbbs_binding(bsite, assembly); }

namespace {

// Shared by the three time queries. A time needs no memory of its own, so the cell names no
// context. The answer is 1 for any value: what the Dbbs query returned goes into the cell
// unchanged.
int time_cell(Dval *result, int value)
{
    QVD_NIL(result);
    Dval_fill(result, BT_TIME, DVF_INIT, MTXID_BAD, value);
    return 1;
}

} // namespace

int Bsm_get_bind_time(BSID bsite, CVID assembly, Dval *result)
{
    return time_cell(result, Dbbs_get_bind_time(bsite, assembly));
}
int Bsm_get_sync_time(BSID bsite, CVID assembly, Dval *result)
{
    return time_cell(result, Dbbs_get_sync_time(bsite, assembly));
}
int Bsm_get_wa_time(BSID bsite, CVID assembly, Dval *result)
{
    return time_cell(result, Dbbs_get_wa_time(bsite, assembly));
}

int Bsm_set_bind_time(BSID bsite, CVID assembly, int time) { return Dbbs_set_bind_time(bsite, assembly, time); }
int Bsm_set_sync_time(BSID bsite, CVID assembly, int time) { return Dbbs_set_sync_time(bsite, assembly, time); }

int Bsm_set_wa_time(BSID bsite, CVID assembly, int time)
{
    // The store runs in a level of its own, so a failed one is cancelled on return instead of
    // leaving the level open.
    Tx tx;
    if (!tx.open() || !Dbbs_set_wa_time(bsite, assembly, time))
        return 0;
    return tx.commit() ? 1 : 0;
}
