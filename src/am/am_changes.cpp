// Carries out changes to the attributes of a CV by letting the attribute's type decide how.
// Creating, setting, deleting and renaming check access and the rule, have method_or_default run
// the type's method or an amd default, audit the change and commit it, and a step that fails
// inside the Tx leaves through tx.fail(). Extra values describe what such a method receives after
// (cv, name), and run_meth turns them into an argument list. Skip_cv_modtime is the shared state:
// Ama_copy_ats raises it so that the sets and creations it drives leave the target's modify time
// to one update at the end.
#define QVD_SRC "src/am/am_changes"
/*
 * am_changes.cpp - the attribute manager's changing operations (am_changes.h): creating,
 * setting, renaming, deleting, modify times, copying, status changes, editing and
 * compiling, each with its access, rule, type method or default, audit and transaction.
 */
#include "am/am_changes.h"

#include <string.h>

#include <string>

#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acs/acs.h"
#include "am/ama.h"
#include "am/amd.h"
#include "cvm/cvm.h"
#include "cvm/cvm_rel.h"
#include "dbi/dbat.h"
#include "dbi/dbcv_browse.h"
#include "emi/estk.h"
#include "mgrs/mgrs.h"
#include "util/qvd.h"
#include "util/shown.h"

// While nonzero, create_w_value and Ama_put_val leave out ama_update_modtime. Deleting, renaming
// and Ama_set_modtime do not look at it.
int32_t Skip_cv_modtime = 0;

namespace {

using mgrs::Tx;

/* The browse queries and the query conditions hand attribute values out only past the
 * read rule; with access control off, or for the administrative privilege, that passes
 * every attribute. */
int ama_browse_readable(CVID cv, const char *attribute) { return ama_chk_access(cv, attribute, ACS_READ); }
int ama_browse_reads_all() { return !Acs_enabled() || (acs_current_privilege() & ACS_PRIV_ADMIN) != 0; }
// Exists for its initializer alone: the comma expression registers both checks during static
// initialization, and the constant itself carries no information.
const bool ama_browse_installed =
    (Dbcv_set_attr_read_check(ama_browse_readable), Dbcv_set_attr_read_all_check(ama_browse_reads_all), true);

int rule(const char *operation, CVID cv, const char *name)
{
    return Acs_chk_secur(operation, cv, ama_rule_names(), ama_rule_values(name));
}

int audit(const char *operation, CVID cv, const char *name)
{
    return Acs_chk_audit(operation, cv, ama_rule_names(), ama_rule_values(name), 1);
}

/* Changing an attribute needs write access on its CV whatever the attribute's type, so
 * that a CV whose status denies writing (a static one among them) keeps its attributes.
 * "status" follows its own rule: it is the way out of such a status. */
int write_access(CVID cv, const char *name)
{
    // Status asks for access by attribute name, so ama_chk_access can judge it apart from the CV;
    // the other names are judged by the CV alone.
    if (strcmp(name, "status") == 0)
        return ama_chk_access(cv, name, ACS_WRITE);
    return Acs_chk_access(cv, ACS_WRITE);
}

void no_attr(CVID cv, const char *name)
{
    const char *cvname = Cvm_cvname(cv);
    ESTK_PUSH(EMI_WARNING, AMA_MSG_NO_ATTR, qvd::shown(name), cvname != nullptr ? cvname : "");
}

/* The attribute is cv's own, not inherited (13502). */
bool not_inherited(CVID cv, const char *name)
{
    CVID owner = Ama_attr_owner(cv, name);
    // No owner was found or the lookup failed; the answer is false with no message pushed here,
    // unlike the inherited case below.
    if (owner == -1 || owner == 0)
        return false;
    if (owner != cv) {
        ESTK_PUSH(EMI_WARNING, AMA_MSG_INHERITED, qvd::shown(name));
        return false;
    }
    return true;
}

/* The type of cv's own attribute; -1 after the reason (absent: msgno). */
ENTID own_type(CVID cv, const char *name, int inherit, int msgno)
{
    ATID atid = Amp_get_atid(cv, name, inherit);
    // ATID_BAD is a failed lookup and ATID_NULL an attribute that is not there. Only the second
    // gets a message here, and the two must be tested apart wherever an ATID comes back.
    if (Dbat_same_atid(atid, ATID_BAD))
        return -1;
    if (Dbat_same_atid(atid, ATID_NULL)) {
        // AMA_MSG_NO_ATTR takes the attribute and CV names, so it goes through no_attr. Another
        // msgno is pushed bare and must be a message without arguments.
        if (msgno == AMA_MSG_NO_ATTR)
            no_attr(cv, name);
        else
            ESTK_PUSH(EMI_WARNING, msgno);
        return -1;
    }
    return Amp_attype(&atid);
}

/* The root model's "attype" CV of a built-in's type. */
ENTID builtin_type(const Battr *b)
{
    // A type CV already known is used as it is; otherwise each call looks the type up by name
    // under the root subsystem and version. The table entry is const, so the result is not kept.
    if (b->type_cv > 0)
        return b->type_cv;
    CVID t = Dbcv_identify(AMP_ROOT_SUBSYSTEM, AMP_ATTYPE, b->tname, AMP_ROOT_VERSION);
    return t > 0 ? t : -1;
}

/* The extra arguments of a type method, after (cv, name). */
struct Extra {
    enum Kind { NONE, CV, VALUE, TEXT, BOOLEAN, TIME } kind = NONE;
    int32_t word = 0;
    const Dval *value = nullptr;
    const char *text = nullptr;
};

bool add_extra(ACCARGS *list, const Extra &e)
{
    switch (e.kind) {
    case Extra::NONE: return true;
    case Extra::CV: return Interp_intarg(list, e.word, BT_CV) != 0;
    case Extra::VALUE: return Interp_dvalarg(list, e.value) != 0;
    case Extra::TEXT: return Interp_strarg(list, e.text) != 0;
    case Extra::BOOLEAN: return Interp_intarg(list, e.word, BT_BOOLEAN) != 0;
    case Extra::TIME: return Interp_intarg(list, e.word, BT_TIME) != 0;
    }
    // Reached only with a kind outside the enum; the argument then counts as not added and
    // run_meth does not evaluate the method.
    return false;
}

/* Runs a found method with (cv, name, extras...) as a boolean method. */
int run_meth(const ATID *meth, const char *method, CVID cv, const char *name, MTXID ctx,
             std::initializer_list<Extra> extras)
{
    ACCARGS *list = Interp_makeargs(ctx);
    if (list == nullptr)
        return 0;
    bool ok = Interp_intarg(list, cv, BT_CV) && Interp_strarg(list, name);
    // The extras go in as listed, and that order is what the type method sees. After the first
    // failure the rest are skipped and the method is not run, but the list is still freed.
    for (const Extra &e : extras)
        ok = ok && add_extra(list, e);
    int answer = ok ? Ama_eval_meth_bool(meth, method, list, ctx) : 0;
    QVD_ASSERT(Interp_freeargs(list));
    return answer;
}

/* The type's method of that name, or the default: the answer, 0 on failure. */
template <typename Dflt>
int method_or_default(ENTID type, const char *method, CVID cv, const char *name, MTXID ctx,
                      std::initializer_list<Extra> extras, Dflt dflt)
{
    ATID meth = Amp_get_meth(type, method);
    if (Dbat_same_atid(meth, ATID_BAD))
        return 0;
    if (Dbat_same_atid(meth, ATID_NULL))
        return dflt();
    return run_meth(&meth, method, cv, name, ctx, extras);
}

Extra cv_arg(CVID c)
{
    Extra e;
    e.kind = Extra::CV;
    e.word = c;
    return e;
}
Extra value_arg(const Dval *v)
{
    Extra e;
    e.kind = Extra::VALUE;
    e.value = v;
    return e;
}
Extra text_arg(const char *t)
{
    Extra e;
    e.kind = Extra::TEXT;
    e.text = t;
    return e;
}
Extra word_arg(Extra::Kind kind, int32_t w)
{
    Extra e;
    e.kind = kind;
    e.word = w;
    return e;
}

/* "noupdate_attrs" of holder lists name: 1 listed, 0 not, -1 the read failed or the value
 * is no string. */
int listed_in(CVID holder, const char *name, MTXID ctx)
{
    Dval value;
    Dval_fill(&value, BT_VOID, 0, MTXID_BAD, 0);
    if (!Ama_get_val(holder, "noupdate_attrs", ctx, 1, 0, &value))
        return -1;
    if (Dval_get_gnrcbt(&value) == BT_VOID) {
        Dutl_free(&value);
        return 0;
    }
    int answer = -1;
    if (Dutl_checktype(&value, BT_GENERIC, BT_STRING)) {
        // The string is read through a copy with the generic mark off, while value keeps its own
        // mark for the type check above and the free below.
        Dval plain = value;
        Dval_set_generic(&plain, 0);
        answer = cvm_word_listed(Dstr_dval2str(&plain), name) ? 1 : 0;
    }
    QVD_ASSERT(Dutl_free(&value));
    return answer;
}

/* Creating with or without a value. */
int create_w_value(CVID cv, const char *name, MTXID ctx, ENTID type, Dval *value)
{
    QVD_NIL(name);
    QVD_ASSERT(ctx != MTXID_BAD);
    QVD_ASSERT(type != ENTID_BAD);
    if (cv == 0 || type == 0)
        return 0;
    if (!Dbat_valid_name(name)) {
        ESTK_PUSH(EMI_WARNING, AMA_MSG_BAD_NAME, qvd::shown(name));
        return 0;
    }
    const char *method = value != nullptr ? "attr_create_setval" : "attr_create";
    Tx tx;
    if (!tx.open())
        return 0;
    // Tested inside the transaction, together with the creation that depends on it.
    if (Ama_is_attr(cv, name, 0)) {
        ESTK_PUSH(EMI_WARNING, AMA_MSG_EXISTS);
        return tx.fail();
    }
    // Creating with a value is both a creation and a set, so both rules must allow it, and below
    // both audits must succeed before the commit.
    if (!write_access(cv, name) || !rule("attr_create", cv, name) ||
        (value != nullptr && !rule("attr_set_value", cv, name)))
        return tx.fail();
    int ok = value != nullptr
                 ? method_or_default(type, method, cv, name, ctx, {cv_arg(type), value_arg(value)},
                                     [&] { return amd_create_w_value(cv, name, ctx, type, value); })
                 : method_or_default(type, method, cv, name, ctx, {cv_arg(type)},
                                     [&] { return amd_create_w_value(cv, name, ctx, type, nullptr); });
    // The time is touched before the audit and the commit, so a failure here leaves through
    // tx.fail() and takes the new attribute with it.
    if (!ok || (!Skip_cv_modtime && !ama_update_modtime(cv, name)))
        return tx.fail();
    if (!audit("attr_create", cv, name) || (value != nullptr && !audit("attr_set_value", cv, name)))
        return tx.fail();
    return tx.commit();
}

// Unlike method_or_default, a type without the hook answers 1: hooks are optional and their
// absence must not stop a set. A failed lookup or a type of -1 answers 0.
int run_hook(CVID cv, const char *name, MTXID ctx, Dval *value, ENTID type, const char *hook)
{
    QVD_NIL(name);
    if (cv == 0 || type == -1)
        return 0;
    ATID meth = Amp_get_meth(type, hook);
    if (Dbat_same_atid(meth, ATID_BAD))
        return 0;
    if (Dbat_same_atid(meth, ATID_NULL))
        return 1;
    return run_meth(&meth, hook, cv, name, ctx, {value_arg(value)});
}

/* Skip_cv_modtime for the length of a copy, back to 0 on every way out. */
class SkipModtime {
  public:
    SkipModtime() { Skip_cv_modtime = 1; }
    // Resets to 0, not to the earlier value, so these objects must not be nested: the inner one's
    // end would switch the updates back on for the rest of the outer copy.
    ~SkipModtime() { Skip_cv_modtime = 0; }
    SkipModtime(const SkipModtime &) = delete;
    SkipModtime &operator=(const SkipModtime &) = delete;
};

} // namespace

// An attribute listed in "noupdate_attrs" of the CV's model or type CV changes without moving the
// CV's modify time, and that counts as success (1). The lists are consulted only when
// Dbcv_has_perm_cache() holds; otherwise the time is set for every name.
int ama_update_modtime(CVID cv, const char *name)
{
    QVD_NIL(name);
    if (Dbcv_has_perm_cache()) {
        /* What reading the lists makes lives as long as this call. */
        MTXID parent = Amp_get_mtxid();
        // Without a parent context no new one is opened, and the test below then answers 0.
        qvd::ScopedMtx work(parent != MTXID_BAD ? MTX_OPEN() : MTXID_BAD);
        MTXID ctx = work.id();
        if (ctx == MTXID_BAD || !Mtx_attach(parent, ctx))
            return 0;
        // The model is asked first; a hit there ends the call before the type CV's list is read. A
        // failed read stops the change instead of guessing that the name is unlisted.
        for (CVID holder : {Cvm_model(cv), Cvm_type_cv(cv)}) {
            int listed = listed_in(holder, name, ctx);
            if (listed < 0)
                return 0;
            if (listed)
                return 1;
        }
    }
    return Cvm_set_mod_time(cv);
}

int Ama_create(CVID cv, const char *name, MTXID ctx, CVID attype)
{
    return create_w_value(cv, name, ctx, attype, nullptr);
}

int Ama_create_setval(CVID cv, const char *name, MTXID ctx, CVID attype, Dval *value)
{
    // create_w_value would take a null value as a plain creation, so it is checked here, before
    // the two cases can be confused.
    QVD_NIL(value);
    return create_w_value(cv, name, ctx, attype, value);
}

int ama_pre_put_val(CVID cv, const char *name, MTXID ctx, Dval *value, CVID attype)
{
    return run_hook(cv, name, ctx, value, attype, "attr_pre_set_value");
}

int ama_post_put_val(CVID cv, const char *name, MTXID ctx, Dval *value, CVID attype)
{
    return run_hook(cv, name, ctx, value, attype, "attr_post_set_value");
}

// Sets an attribute the CV already has. The type comes from the attribute itself; attype is only
// checked against ENTID_BAD. The steps are checks, pre hook, transaction with the set and audit,
// then post hook.
int Ama_put_val(CVID cv, const char *name, MTXID ctx, Dval *value, CVID attype)
{
    QVD_NIL(name);
    QVD_NIL(value);
    QVD_ASSERT(ctx != MTXID_BAD);
    QVD_ASSERT(attype != ENTID_BAD);
    if (cv == 0)
        return 0;
    const Battr *b = Amp_battr(cv, name);
    // Built-ins of CVs numbered below 500 are refused: cv 499 stops here, cv 500 goes on. Other
    // attributes of those CVs are not caught by this test.
    if (b != nullptr && cv < 500) {
        ESTK_PUSH(EMI_WARNING, AMA_MSG_ROOT_BUILTIN);
        return 0;
    }
    if (!write_access(cv, name) || !rule("attr_set_value", cv, name))
        return 0;
    // Looked up without inheritance, so a value that cv merely inherits is reported as not
    // created; the attribute has to be created on cv first.
    ENTID type = b != nullptr ? builtin_type(b) : own_type(cv, name, 0, AMA_MSG_NOT_CREATED);
    // The pre hook runs before the transaction is opened, and its 0 refuses the set.
    if (type == -1 || !ama_pre_put_val(cv, name, ctx, value, type))
        return 0;
    {
        Tx tx;
        if (!tx.open())
            return 0;
        int ok = method_or_default(type, "attr_set_value", cv, name, ctx, {value_arg(value)},
                                   [&] { return Amd_put_val(cv, name, ctx, value, type); });
        // The modify time is left alone here for built-ins and while Skip_cv_modtime is up; the
        // audit is made in either case.
        if (!ok || (!Skip_cv_modtime && b == nullptr && !ama_update_modtime(cv, name)) ||
            !audit("attr_set_value", cv, name))
            return tx.fail();
        if (!tx.commit())
            return 0;
    }
    // Runs after the commit, so its answer is dropped: the value is already stored and the set
    // counts as done.
    ama_post_put_val(cv, name, ctx, value, type);
    return 1;
}

int Ama_delete(CVID cv, const char *name, MTXID ctx)
{
    QVD_NIL(name);
    QVD_ASSERT(ctx != MTXID_BAD);
    if (cv == 0)
        return 0;
    Tx tx;
    if (!tx.open())
        return 0;
    const Battr *b = Amp_battr(cv, name);
    // An inherited attribute is refused, since deleting belongs to the CV that owns it.
    if (!not_inherited(cv, name) || !write_access(cv, name) || !rule("attr_delete", cv, name))
        return tx.fail();
    ENTID type = b != nullptr ? builtin_type(b) : own_type(cv, name, 0, AMA_MSG_NO_ATTR);
    if (type == -1)
        return tx.fail();
    int ok = method_or_default(type, "attr_delete", cv, name, ctx, {}, [&] { return Amd_delete(cv, name, ctx); });
    if (!ok || !ama_update_modtime(cv, name) || !audit("attr_delete", cv, name))
        return tx.fail();
    return tx.commit();
}

// Works on inherited attributes too and asks for read access. Built-ins go straight to the
// default, and no transaction, audit or modify time is involved here.
int Ama_del_file(CVID cv, const char *name, const char *file)
{
    QVD_NIL(name);
    QVD_NIL(file);
    if (cv == 0)
        return 0;
    if (Amp_battr(cv, name) != nullptr)
        return Amd_del_file(cv, name, file);
    if (!ama_chk_access(cv, name, ACS_READ))
        return 0;
    ENTID type = own_type(cv, name, 1, AMA_MSG_NO_ATTR);
    if (type == -1)
        return 0;
    ATID meth = Amp_get_meth(type, "attr_delete_file");
    if (Dbat_same_atid(meth, ATID_BAD))
        return 0;
    if (Dbat_same_atid(meth, ATID_NULL))
        return Amd_del_file(cv, name, file);
    // The caller gives no context, so one is opened just for the method's arguments; the default
    // above needs none.
    MTXID own = MTX_OPEN();
    if (own == MTXID_BAD)
        return 0;
    int answer = run_meth(&meth, "attr_delete_file", cv, name, own, {text_arg(file)});
    // The answer is already a plain int when the context closes; a failed close turns it into 0.
    return Mtx_close(own) ? answer : 0;
}

int Ama_set_name(CVID cv, const char *oldname, const char *newname, MTXID ctx)
{
    QVD_NIL(oldname);
    QVD_NIL(newname);
    QVD_ASSERT(ctx != MTXID_BAD);
    // Checked before the transaction opens, so a bad name costs nothing to refuse.
    if (!Dbat_valid_name(newname)) {
        ESTK_PUSH(EMI_WARNING, AMA_MSG_BAD_NAME, qvd::shown(newname));
        return 0;
    }
    Tx tx;
    if (!tx.open())
        return 0;
    if (Amp_battr(cv, oldname) != nullptr) {
        ESTK_PUSH(EMI_WARNING, AMA_MSG_BUILTIN);
        return tx.fail();
    }
    if (!write_access(cv, oldname) || !rule("attr_modify", cv, oldname) || !not_inherited(cv, oldname))
        return tx.fail();
    ENTID type = own_type(cv, oldname, 0, AMA_MSG_NO_ATTR);
    if (type == -1)
        return tx.fail();
    int ok = method_or_default(type, "attr_set_name", cv, oldname, ctx, {text_arg(newname)},
                               [&] { return Amd_set_name(cv, oldname, newname); });
    // The CV's time is set directly, so "noupdate_attrs" does not hold it back on a rename. The
    // audit is made under the old name, the one the rule was checked with.
    if (!ok || !Cvm_set_mod_time(cv) || !audit("attr_modify", cv, oldname))
        return tx.fail();
    return tx.commit();
}

int Ama_set_modtime(CVID cv, const char *name, int time, MTXID ctx)
{
    QVD_NIL(name);
    QVD_ASSERT(ctx != MTXID_BAD);
    /* A built-in's modify time is its CV's, and that is now. */
    if (Amp_battr(cv, name) != nullptr)
        return Cvm_set_mod_time(cv);
    Tx tx;
    if (!tx.open())
        return 0;
    if (!write_access(cv, name) || !rule("attr_modify", cv, name) || !not_inherited(cv, name))
        return tx.fail();
    ENTID type = own_type(cv, name, 0, AMA_MSG_NO_ATTR);
    if (type == -1)
        return tx.fail();
    // The given time goes to the attribute only; the CV's own modify time is then set by
    // Cvm_set_mod_time, which is not passed it.
    int ok = method_or_default(type, "attr_set_modify_time", cv, name, ctx, {word_arg(Extra::TIME, time)},
                               [&] { return Amd_set_modtime(cv, name, time); });
    if (!ok || !Cvm_set_mod_time(cv) || !audit("attr_modify", cv, name))
        return tx.fail();
    return tx.commit();
}

// names ends with a null pointer. The first failure returns 0 at once, and as no transaction is
// opened around the loop, attributes copied before it are not undone here, nor is the target's
// modify time set.
int Ama_copy_ats(CVID source, char **names, MTXID ctx, CVID target)
{
    QVD_NIL(names);
    QVD_ASSERT(ctx != MTXID_BAD);
    if (source == 0 || target == 0)
        return 0;
    qvd::ScopedMtx temp(MTX_OPEN());
    if (temp.id() == MTXID_BAD)
        return 0;
    Mtx_attach(ctx, temp.id());
    {
        SkipModtime skip;
        for (char **n = names; *n != nullptr; ++n) {
            Dval value;
            Dval_fill(&value, BT_VOID, 0, MTXID_BAD, 0);
            if (!Ama_get_val(source, *n, temp.id(), 1, 0, &value))
                return 0;
            // A void source value is skipped: the target neither gains the attribute nor loses a
            // value it has.
            if (Dval_get_gnrcbt(&value) == BT_VOID)
                continue;
            ENTID type = Ama_get_type(source, *n, 1);
            if (type == -1 || type == 0)
                return 0;
            // The source's type shapes only a new attribute; Ama_put_val goes by the type the
            // target's attribute already has.
            int ok = Ama_is_attr(target, *n, 0) ? Ama_put_val(target, *n, temp.id(), &value, type)
                                                : Ama_create_setval(target, *n, temp.id(), type, &value);
            if (!ok)
                return 0;
        }
    }
    // One update stands for the whole copy, even if every value was void and nothing was written.
    return Cvm_set_mod_time(target) ? 1 : 0;
}

// Tells the attributes of a status change; the status itself is not set here. A failed lookup ends
// the loop with 0, while an attribute that fails its own change is reported and the loop goes on:
// if the second of three fails, the third is still told and the answer is 0.
int Ama_chg_status(CVID cv, MTXID ctx, const char *oldstatus, const char *newstatus)
{
    QVD_NIL(oldstatus);
    QVD_NIL(newstatus);
    QVD_ASSERT(ctx != MTXID_BAD);
    if (cv == 0)
        return 0;
    /* The names and what telling each attribute reads live as long as the call. */
    qvd::ScopedMtx temp(MTX_OPEN());
    if (temp.id() == MTXID_BAD || !Mtx_attach(ctx, temp.id()))
        return 0;
    // From here on ctx is the temporary context, so the names and the method arguments do not pile
    // up in the caller's.
    ctx = temp.id();
    char **names = Ama_get_ats(cv, ctx, 0, 0);
    if (names == nullptr)
        return 0;
    int answer = 1;
    for (char **n = names; *n != nullptr; ++n) {
        if (Amp_battr(cv, *n) != nullptr)
            continue;
        ATID atid = Amp_get_atid(cv, *n, 1);
        if (Dbat_same_atid(atid, ATID_BAD))
            return 0;
        if (Dbat_same_atid(atid, ATID_NULL)) {
            no_attr(cv, *n);
            return 0;
        }
        ENTID type = Amp_attype(&atid);
        if (type == -1)
            return 0;
        ATID meth = Amp_get_meth(type, "attr_change_status");
        if (Dbat_same_atid(meth, ATID_BAD))
            return 0;
        /* Every attribute is told; a failure shows as its 13509 and the answer 0. */
        int ok = Dbat_same_atid(meth, ATID_NULL)
                     ? Amd_chg_status(cv, *n, ctx, oldstatus, newstatus)
                     : run_meth(&meth, "attr_change_status", cv, *n, ctx, {text_arg(oldstatus), text_arg(newstatus)});
        if (!ok) {
            ESTK_PUSH(EMI_WARNING, AMA_MSG_STATUS, *n);
            answer = 0;
        }
    }
    return answer;
}

int Ama_edit(CVID cv, const char *name, int writable, MTXID ctx)
{
    QVD_NIL(name);
    QVD_ASSERT(ctx != MTXID_BAD);
    if (cv == 0)
        return 0;
    // Editing for writing needs the same access and rule as a set, for built-ins as well. The read
    // checks further down apply only to a non-built-in opened read-only.
    if (writable && (!write_access(cv, name) || !rule("attr_set_value", cv, name)))
        return 0;
    int answer;
    if (Amp_battr(cv, name) != nullptr) {
        answer = Amd_edit(cv, name, writable, ctx);
    } else {
        if (!writable && (!ama_chk_access(cv, name, ACS_READ) || !rule("attr_value", cv, name)))
            return 0;
        // Inheritance is followed, so an attribute the CV only inherits can be opened too.
        ENTID type = own_type(cv, name, 1, AMA_MSG_NO_ATTR);
        if (type == -1)
            return 0;
        answer = method_or_default(type, "attr_edit", cv, name, ctx, {word_arg(Extra::BOOLEAN, writable ? 1 : 0)},
                                   [&] { return Amd_edit(cv, name, writable, ctx); });
    }
    if (!answer || !audit("attr_set_value", cv, name))
        return 0;
    return answer;
}

int Ama_compile(CVID cv, const char *name, int force)
{
    QVD_NIL(name);
    if (cv == 0)
        return 0;
    qvd::ScopedMtx own(MTX_OPEN());
    if (own.id() == MTXID_BAD)
        return 0;
    ATID atid = Amp_get_atid(cv, name, 0);
    if (Dbat_same_atid(atid, ATID_BAD))
        return 0;
    if (Dbat_same_atid(atid, ATID_NULL)) {
        no_attr(cv, name);
        return 0;
    }
    // Only success is reported; the id of the compiled object is dropped. The lookup above does
    // not follow inheritance, so the attribute must be cv's own.
    return Amp_compile(&atid, own.id(), force) != OBJID_BAD ? 1 : 0;
}
