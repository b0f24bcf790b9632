// Answers queries about an attribute of a CV: its value, text form, file, times, type, owner and
// flags. Names that Amp_battr knows are served as built-ins; the others are looked up with
// Amp_get_atid, and then either a method carried by the attribute's type runs or an Amd_ default
// does. Queries such as Ama_get_val check access and the security rule first, then the kind of the
// result, and finish with the audit. Checking access can read a type's flag, which is itself a
// value query, so the code re-enters itself; the shared AmaState holds the rule argument and the
// counter that bounds this nesting.
#define QVD_SRC "src/am/am_attrs"
/*
 * am_attrs.cpp - the attribute queries, the access rule and the method wrappers (ama.h),
 * and the attribute answers access control reads through (acs/acs_ops.h).
 */
#include "am/ama.h"

#include <string.h>

#include <string>

#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acc/rfcid.h"
#include "acs/acs.h"
#include "acs/acs_ops.h"
#include "am/amd.h"
#include "cvm/cvm.h"
#include "emi/estk.h"
#include "util/qvd.h"
#include "util/shown.h"

namespace {

// names points into argname of the same object, so a copied AmaState would point into the one it
// came from. Use it through the reference st() gives.
struct AmaState {
    /* The rule argument: {"attribute", null} and {the attribute's name, null}. */
    char argname[sizeof AMA_RULE_ARG] = AMA_RULE_ARG;
    char *names[2] = {argname, nullptr};
    // Holds the text that values[0] points at. Assigning a new name may move or overwrite it, so
    // the array from ama_rule_values is good only until the next call.
    std::string value;
    char *values[2] = {nullptr, nullptr};
    char **bltins = nullptr; /* Ama_get_bltins' list, built once */
    int flag_depth = 0;      /* nested reads of "is_protected" / "is_dependency" */
};

// With 8, the reads entered at flag_depth 0 to 7 run, and a ninth nested one is answered 1 without
// reading.
constexpr int AMA_FLAG_DEPTH = 8;

AmaState &st()
{
    // Built on first use, so it is ready even for a caller that runs during static initialisation
    // of another source file.
    static AmaState state;
    return state;
}

void ama_no_attr(CVID cv, const char *name)
{
    const char *cvname = Cvm_cvname(cv);
    ESTK_PUSH(EMI_WARNING, AMA_MSG_NO_ATTR, qvd::shown(name), cvname != nullptr ? cvname : "");
}

// The answer for "no such attribute" and for cv 0. It is marked generic because attribute values
// must pass the Want::Generic test in ama_result_ok.
void ama_void(Dval *out)
{
    Dval_fill(out, BT_VOID, DVF_INIT, MTXID_BAD, 0);
    Dval_set_generic(out, 1);
}

// The string body is allocated in ctx, so the cell must not be used after that context is gone. If
// the allocation fails, out is left untouched.
int ama_empty_string(MTXID ctx, Dval *out)
{
    Dstr *body = Dstr_create(ctx, nullptr, 0);
    if (body == nullptr)
        return 0;
    Dval_fill(out, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
    return 1;
}

/* The security rule check of the queries ("attr_value"). */
int ama_rule(CVID cv, const char *name)
{
    return Acs_chk_secur("attr_value", cv, ama_rule_names(), ama_rule_values(name));
}

// Builds the values again instead of keeping those of ama_rule: a nested query between the two
// calls may have put another attribute's name into the shared buffer.
int ama_audit(CVID cv, const char *name)
{
    return Acs_chk_audit("attr_value", cv, ama_rule_names(), ama_rule_values(name), 1);
}

/* What a query's result must be. */
enum class Want { Generic, String, Time };

// Generic and plain cells exclude each other here: a generic cell holding a string fails
// Want::String, and a plain string fails Want::Generic. A mismatch pushes a warning naming the
// method, and out is not freed.
bool ama_result_ok(const Dval *out, Want want, const char *method)
{
    bool ok;
    switch (want) {
    case Want::Generic: ok = Dval_is_generic(out); break;
    case Want::String: ok = !Dval_is_generic(out) && Dval_get_basetype(out) == BT_STRING; break;
    default: ok = !Dval_is_generic(out) && Dval_get_basetype(out) == BT_TIME; break;
    }
    if (!ok)
        ESTK_PUSH(EMI_WARNING, AMA_MSG_WRONG_TYPE, method);
    return ok;
}

/* Runs the type's method with (cv, name[, extra]) into out. */
int ama_run(const ATID *meth, const char *method, CVID cv, const char *name, const Dval *extra, MTXID ctx,
            Dval *out)
{
    ACCARGS *list = Interp_makeargs(ctx);
    if (list == nullptr)
        return 0;
    // The chain stops at the first argument that cannot be added, so the method never runs on a
    // partial list. The list is freed below in either case.
    int ok = Interp_intarg(list, cv, BT_CV) && Interp_strarg(list, name) &&
             (extra == nullptr || Interp_dvalarg(list, extra)) && Ama_eval_meth(meth, method, list, ctx, out);
    QVD_ASSERT(Interp_freeargs(list));
    return ok;
}

/* Steps 4 to 6 of the common road: the attribute found with inheritance (13506 when
 * absent), the type's method run, or the default. */
template <typename Dflt>
int ama_method_or_default(CVID cv, const char *name, const char *method, const Dval *extra, MTXID ctx, Dval *out,
                          Dflt dflt)
{
    ATID atid = Amp_get_atid(cv, name, 1);
    if (Dbat_same_atid(atid, ATID_BAD))
        return 0;
    // ATID_BAD above means the lookup failed and adds no message here; ATID_NULL means the lookup
    // worked and found nothing, which is reported. The default is not tried for an absent
    // attribute.
    if (Dbat_same_atid(atid, ATID_NULL)) {
        ama_no_attr(cv, name);
        return 0;
    }
    ENTID type = Amp_attype(&atid);
    if (type == -1)
        return 0;
    ATID meth = Amp_get_meth(type, method);
    if (Dbat_same_atid(meth, ATID_BAD))
        return 0;
    if (!Dbat_same_atid(meth, ATID_NULL))
        return ama_run(&meth, method, cv, name, extra, ctx, out);
    // Reached only when the attribute exists and its type has no such method. A method that runs
    // and fails does not fall back to the default.
    return dflt();
}

/* The flag attribute of an attribute type: 1 whenever it cannot be decided. */
int ama_type_flag(ENTID type, const char *flag, int msgno)
{
    /* What reading the flag makes lives as long as this call. */
    MTXID parent = Amp_get_mtxid();
    qvd::ScopedMtx work(parent != MTXID_BAD ? MTX_OPEN() : MTXID_BAD);
    MTXID ctx = work.id();
    // Attached to the parent so that the temporary context is tied to the module's.
    if (ctx == MTXID_BAD || !Mtx_attach(parent, ctx))
        return 1;
    Dval value;
    Dval_fill(&value, BT_VOID, 0, MTXID_BAD, 0);
    // The attribute type is itself a CV, so its flag is read like any other attribute, with
    // inheritance and evaluation. That read checks access and can come back to ama_flag.
    if (!Ama_get_val(type, flag, ctx, 1, 1, &value))
        return 1;
    // A type without the flag reads as void and counts as 1 with no message; a flag of another
    // kind counts as 1 too, but pushes msgno.
    if (Dval_get_gnrcbt(&value) == BT_VOID) {
        Dutl_free(&value);
        return 1;
    }
    if (!Dutl_checktype(&value, BT_GENERIC, BT_BOOLEAN)) {
        Dutl_free(&value);
        ESTK_PUSH(EMI_WARNING, msgno);
        return 1;
    }
    int answer = Dval_get_ival(&value) != 0;
    QVD_ASSERT(Dutl_free(&value));
    return answer;
}

// Answers 0 for cv 0 and 1 when the type is unknown or the attribute absent. For is_protected, a 1
// makes ama_chk_access keep its refusal, so doubt never opens access.
int ama_flag(CVID cv, const char *name, const char *flag, int msgno, bool dependency)
{
    if (cv == 0)
        return 0;
    ENTID type = Ama_get_type(cv, name, 1);
    if (type == -1 || type == 0)
        return 1;
    // Built-in types carry both flags in their record, which ends the recursion without reading an
    // attribute.
    if (const Battype *b = Amp_battype(type))
        return dependency ? b->is_dependency : b->is_protected;
    /* Reading the flag checks access to it, which may ask for the flag's own flag: a
     * type whose flag is of a type that leads back here cannot decide. */
    AmaState &s = st();
    if (s.flag_depth >= AMA_FLAG_DEPTH)
        return 1;
    // No return may be put between the increment and the decrement, or the count would stay too
    // high and later reads would be answered 1 too early.
    s.flag_depth++;
    int answer = ama_type_flag(type, flag, msgno);
    s.flag_depth--;
    return answer;
}

/* Pops the entries pushed since the stack held depth ones. */
void ama_pop_to(int depth)
{
    while (estk_depth() > depth)
        estk_pop(0);
}

/* ---- what access control reads through ---------------------------------------------- */
int acs_get_val(CVID cv, const char *name, MTXID ctx, Dval *out) { return Ama_get_val(cv, name, ctx, 1, 0, out); }
ATID acs_get_atid(CVID cv, const char *name) { return Ama_get_atid(cv, name, 1); }

// Filled by position, so the order must match the members of ACS_ATTR_OPS. Values read this way
// are not evaluated and ask for ACS_READ alone.
constexpr ACS_ATTR_OPS ama_acs_ops = {acs_get_val, acs_get_atid, Ama_eval_meth};

/* Put in when the attribute manager is part of the program. */
const bool ama_acs_installed = (Acs_set_attr_ops(&ama_acs_ops), true);

} // namespace

/* ---- wrappers ------------------------------------------------------------------------ */
ATID Ama_get_atid(CVID cv, const char *name, int inherit)
{
    QVD_NIL(name);
    return Amp_get_atid(cv, name, inherit);
}

ATID Ama_get_meth(ENTID attype, const char *method)
{
    QVD_NIL(method);
    return Amp_get_meth(attype, method);
}

int Ama_eval_meth(const ATID *atid, const char *method, ACCARGS *args, MTXID ctx, Dval *out)
{
    QVD_NIL(atid);
    QVD_NIL(method);
    QVD_NIL(out);
    return Amp_eval_meth(atid, method, args, ctx, out);
}

// A result of 0 means either false or failure. Only the error stack can tell them apart, since a
// plain false pushes nothing here.
int Ama_eval_meth_bool(const ATID *atid, const char *method, ACCARGS *args, MTXID ctx)
{
    QVD_NIL(atid);
    QVD_NIL(method);
    Dval out;
    Dval_fill(&out, BT_BAD, 0, MTXID_BAD, 0);
    if (!Amp_eval_meth(atid, method, args, ctx, &out))
        return 0;
    // The method must hand back a plain, initialised boolean; a generic cell is refused even if it
    // holds one.
    if (Dval_is_generic(&out) || Dval_get_basetype(&out) != BT_BOOLEAN || !Dval_is_init(&out)) {
        Dutl_free(&out);
        ESTK_PUSH(EMI_WARNING, AMA_MSG_WRONG_TYPE, method);
        return 0;
    }
    return Dval_get_ival(&out) != 0 ? 1 : 0;
}

/* ---- the access rule ----------------------------------------------------------------- */
char **ama_rule_names(void) { return st().names; }

// A null name becomes the empty text, so values[0] is never null and values[1] stays the
// terminator.
char **ama_rule_values(const char *name)
{
    AmaState &s = st();
    s.value = name != nullptr ? name : "";
    s.values[0] = s.value.data();
    return s.values;
}

// Grants when access control agrees, or when the attribute is not protected. A protected "status"
// has three further ways in: the CV is static, it is not private, or the user owns it. On a grant
// the stack returns to its depth at entry; on a refusal the entries stay for the caller to report.
int ama_chk_access(CVID cv, const char *name, int mode)
{
    QVD_NIL(name);
    int depth = estk_depth();
    if (Acs_chk_access(cv, mode))
        return 1;
    /* The refusal left one 7115 per missing bit; an override takes them back. */
    int refused = estk_depth();
    if (!Ama_is_prot(cv, name)) {
        ama_pop_to(depth);
        return 1;
    }
    if (strcmp(name, "status") != 0)
        return 0;
    // Compared with refused, not depth: the refusal's own entries are expected, and only
    // additional ones show that reading the flag went wrong.
    if (estk_depth() != refused)
        return 0; /* the protection flag could not be read cleanly */
    if (Acs_chk_access(cv, ACS_STATIC)) {
        ama_pop_to(depth);
        return 1;
    }
    if (!Acs_chk_access(cv, ACS_PRIVATE)) {
        ama_pop_to(depth); /* not private: open to all */
        return 1;
    }
    // Either name may be null, and then ownership is not proven and the refusal stands.
    const char *owner = Dbcv_owner(cv);
    const char *user = Rfc_get_perm_user();
    if (owner != nullptr && user != nullptr && strcmp(owner, user) == 0) {
        ama_pop_to(depth);
        return 1;
    }
    return 0;
}

/* ---- queries ------------------------------------------------------------------------- */
int Ama_get_val(CVID cv, const char *name, MTXID ctx, int inherit, int eval, Dval *out)
{
    QVD_NIL(name);
    QVD_NIL(out);
    QVD_ASSERT(ctx != MTXID_BAD);
    if (cv == 0) {
        ama_void(out);
        return 1;
    }
    if (const Battr *b = Amp_battr(cv, name)) {
        if (!Amp_get_battr(cv, b, ctx, out))
            return 0;
    } else {
        ATID atid = Amp_get_atid(cv, name, inherit);
        // An absent attribute is a successful void, given without the access check or the rule,
        // though the audit below still runs.
        if (Dbat_same_atid(atid, ATID_NULL))
            ama_void(out);
        else {
            // An evaluating read needs both bits, so a user with ACS_READ but not ACS_EVAL can get
            // the value with eval 0 and be refused with eval 1, if the attribute is protected.
            if (!ama_chk_access(cv, name, eval ? ACS_READ | ACS_EVAL : ACS_READ) || !ama_rule(cv, name))
                return 0;
            if (Dbat_same_atid(atid, ATID_BAD))
                return 0;
            ENTID type = Amp_attype(&atid);
            if (type == -1)
                return 0;
            ATID meth = Amp_get_meth(type, "attr_value");
            if (Dbat_same_atid(meth, ATID_BAD))
                return 0;
            // Only the default receives inherit and eval; a type's own method gets just cv and
            // name.
            int ok = Dbat_same_atid(meth, ATID_NULL) ? Amd_get_val(cv, name, ctx, inherit, eval, out)
                                                      : ama_run(&meth, "attr_value", cv, name, nullptr, ctx, out);
            if (!ok)
                return 0;
        }
    }
    if (!ama_result_ok(out, Want::Generic, "attr_value"))
        return 0;
    // The audit's answer is the query's answer: if it is 0 the call fails, although out is already
    // filled.
    return ama_audit(cv, name);
}

int Ama_at_to_str(CVID cv, const char *name, MTXID ctx, Dval *value, Dval *out)
{
    QVD_NIL(name);
    QVD_NIL(out);
    QVD_ASSERT(ctx != MTXID_BAD);
    if (cv == 0)
        return ama_empty_string(ctx, out);
    Dval own;
    // Without a value the current one is fetched unevaluated, and that inner query does its own
    // checks and audit before those below.
    if (value == nullptr) {
        if (!Ama_get_val(cv, name, ctx, 1, 0, &own))
            return 0;
        value = &own;
    }
    if (const Battr *b = Amp_battr(cv, name)) {
        (void)b;
        if (!Amd_at_to_str(cv, name, ctx, value, out))
            return 0;
    } else {
        if (!ama_chk_access(cv, name, ACS_READ) || !ama_rule(cv, name))
            return 0;
        int ok = ama_method_or_default(cv, name, "attr_string", value, ctx, out,
                                       [&] { return Amd_at_to_str(cv, name, ctx, value, out); });
        if (!ok)
            return 0;
    }
    if (!ama_result_ok(out, Want::String, "attr_string"))
        return 0;
    return ama_audit(cv, name);
}

int Ama_get_file(CVID cv, const char *name, MTXID ctx, Dval *out)
{
    QVD_NIL(name);
    QVD_NIL(out);
    QVD_ASSERT(ctx != MTXID_BAD);
    // out receives an empty string before anything is checked, so a caller refused access still
    // finds a well-formed text there.
    if (!ama_empty_string(ctx, out) || cv == 0)
        return 0;
    if (Amp_battr(cv, name) != nullptr) {
        if (!Amd_get_file(cv, name, ctx, out))
            return 0;
    } else {
        if (!ama_chk_access(cv, name, ACS_READ) || !ama_rule(cv, name))
            return 0;
        if (!ama_method_or_default(cv, name, "attr_file", nullptr, ctx, out,
                                   [&] { return Amd_get_file(cv, name, ctx, out); }))
            return 0;
    }
    if (!ama_result_ok(out, Want::String, "attr_file"))
        return 0;
    return ama_audit(cv, name);
}

int Ama_get_file_name(CVID cv, const char *name, MTXID ctx, Dval *out)
{
    QVD_NIL(name);
    QVD_NIL(out);
    QVD_ASSERT(ctx != MTXID_BAD);
    if (!ama_empty_string(ctx, out) || cv == 0)
        return 0;
    // There is no separate branch for built-ins as in Ama_get_file, so their names take this check
    // as well.
    if (!ama_chk_access(cv, name, ACS_READ) || !ama_rule(cv, name))
        return 0;
    if (!ama_method_or_default(cv, name, "attr_file_name", nullptr, ctx, out,
                               [&] { return Amd_get_file_name(cv, name, ctx, out); }))
        return 0;
    if (!ama_result_ok(out, Want::String, "attr_file_name"))
        return 0;
    return ama_audit(cv, name);
}

int Ama_get_mtime(CVID cv, const char *name, MTXID ctx, Dval *out)
{
    QVD_NIL(name);
    QVD_NIL(out);
    QVD_ASSERT(ctx != MTXID_BAD);
    if (cv == 0) {
        Dval_fill(out, BT_TIME, DVF_INIT, MTXID_BAD, 0);
        return 1;
    }
    if (Amp_battr(cv, name) != nullptr) {
        int t = Dbcv_modify_time(cv);
        // A modification time of 0 is taken as a failed read, whereas cv 0 above answers time 0
        // with success.
        if (t == 0)
            return 0;
        Dval_fill(out, BT_TIME, DVF_INIT, MTXID_BAD, t);
    } else if (!ama_method_or_default(cv, name, "attr_modify_time", nullptr, ctx, out,
                                      [&] { return Amd_get_mtime(cv, name, ctx, out); }))
        return 0;
    return ama_result_ok(out, Want::Time, "attr_modify_time") ? 1 : 0;
}

int Ama_str_to_at(CVID cv, const char *name, MTXID ctx, const Dval *text, Dval *out)
{
    QVD_NIL(name);
    QVD_NIL(text);
    QVD_NIL(out);
    QVD_ASSERT(ctx != MTXID_BAD);
    if (cv == 0) {
        ama_void(out);
        return 1;
    }
    /* The default hands back a plain cell; the operation answers attribute values, so it
     * is marked generic. */
    auto dflt = [&] {
        if (!Amd_str_to_at(cv, name, ctx, text, out))
            return 0;
        Dval_set_generic(out, 1);
        return 1;
    };
    // A built-in takes the default directly. A type's own method is not marked afterwards, so it
    // must answer a generic cell itself.
    int ok = Amp_battr(cv, name) != nullptr ? dflt()
                                            : ama_method_or_default(cv, name, "attr_string_to_at", text, ctx, out, dflt);
    if (!ok)
        return 0;
    return ama_result_ok(out, Want::Generic, "attr_string_to_at") ? 1 : 0;
}

int Ama_eval(CVID cv, const char *name, MTXID ctx, Dval *args, Dval *out)
{
    QVD_NIL(name);
    QVD_NIL(out);
    QVD_ASSERT(ctx != MTXID_BAD);
    if (cv == 0) {
        ama_void(out);
        return 1;
    }
    if (Amp_battr(cv, name) != nullptr) {
        ESTK_PUSH(EMI_WARNING, AMA_MSG_BUILTIN);
        return 0;
    }
    // Asks for ACS_EVAL alone: running a method attribute does not require ACS_READ.
    if (!ama_chk_access(cv, name, ACS_EVAL))
        return 0;
    ATID atid = Amp_get_atid(cv, name, 1);
    if (Dbat_same_atid(atid, ATID_BAD))
        return 0;
    if (Dbat_same_atid(atid, ATID_NULL)) {
        ama_no_attr(cv, name);
        return 0;
    }
    ENTID type = Amp_attype(&atid);
    const Battype *root = type == -1 ? nullptr : Amp_root_type(type);
    // A failed type lookup gives a null root and so ends in the same message as a type whose root
    // is not a method.
    if (root == nullptr || !root->is_method) {
        ESTK_PUSH(EMI_WARNING, AMA_MSG_NOT_METHOD);
        return 0;
    }
    ACCARGS *list = Interp_makeargs(ctx);
    if (list == nullptr)
        return 0;
    // Null args run the method with an empty list. Unlike ama_run, cv and name are not added as
    // arguments, and the kind of the result is not checked.
    int ok = (args == nullptr || Interp_arrayargs(list, args)) && Ama_eval_meth(&atid, name, list, ctx, out);
    QVD_ASSERT(Interp_freeargs(list));
    return ok;
}

// Answers -1 when a lookup fails and 0 for cv 0 or an absent attribute; callers such as ama_flag
// must test both before using the type.
ENTID Ama_get_type(CVID cv, const char *name, int inherit)
{
    QVD_NIL(name);
    if (cv == 0)
        return 0;
    if (const Battr *b = Amp_battr(cv, name))
        return b->type_cv;
    ATID atid = Amp_get_atid(cv, name, inherit);
    if (Dbat_same_atid(atid, ATID_BAD))
        return -1;
    if (Dbat_same_atid(atid, ATID_NULL))
        return 0;
    return Amp_attype(&atid);
}

CVID Ama_attr_owner(CVID cv, const char *name)
{
    QVD_NIL(name);
    if (Amp_battr(cv, name) != nullptr)
        return cv;
    ATID atid = Amp_get_atid(cv, name, 1);
    if (Dbat_same_atid(atid, ATID_BAD))
        return -1;
    if (Dbat_same_atid(atid, ATID_NULL)) {
        ama_no_attr(cv, name);
        return 0;
    }
    // With inheritance this can be an ancestor of cv. A non-positive owner becomes -1, because 0
    // already means the attribute is absent.
    CVID owner = Dbat_owner(atid);
    return owner > 0 ? owner : -1;
}

int Ama_is_attr(CVID cv, const char *name, int inherit)
{
    QVD_NIL(name);
    if (cv == 0)
        return 0;
    if (!Dbat_valid_name(name)) {
        ESTK_PUSH(EMI_WARNING, AMA_MSG_BAD_NAME, qvd::shown(name));
        return 0;
    }
    if (const Battr *b = Amp_battr(cv, name))
        return Amp_battr_exists(cv, b);
    ATID atid = Amp_get_atid(cv, name, inherit);
    // A failed lookup answers 0 just like an absent attribute.
    return !Dbat_same_atid(atid, ATID_BAD) && !Dbat_same_atid(atid, ATID_NULL);
}

// Lists built-ins first, then the CV's own names, then those of its ancestors, nearest first. The
// names and the array live in ctx. A null result means failure; an empty list is an array holding
// only the null terminator.
char **Ama_get_ats(CVID cv, MTXID ctx, ENTID attype, int inherit)
{
    QVD_ASSERT(attype != ENTID_BAD);
    QVD_ASSERT(ctx != MTXID_BAD);
    if (cv == 0) {
        auto **none = static_cast<char **>(Mtx_alloc(ctx, sizeof(char *)));
        if (none != nullptr)
            none[0] = nullptr;
        return none;
    }
    int count = 0;
    char **names = Amp_get_bltins(cv, ctx, attype, &count);
    if (names == nullptr)
        return nullptr;
    /* Cycles in a damaged chain end at the first CV seen twice. */
    for (int steps = 0; steps < 1000; steps++) {
        if (cv == CVID_BAD)
            return nullptr;
        char **own = Dbat_get_attrs(cv, attype, ctx);
        if (own == nullptr)
            return nullptr;
        int more = 0;
        while (own[more] != nullptr)
            more++;
        // Sized for the case of no duplicates, plus the terminator. With 3 names held and 2 more
        // arriving, 6 slots are allocated; if one of the two is already listed, count becomes 4
        // and names[4] is the null.
        auto **grown = static_cast<char **>(Mtx_realloc(ctx, names, sizeof(char *) * (count + more + 1)));
        if (grown == nullptr)
            return nullptr;
        names = grown;
        for (int i = 0; i < more; i++) {
            bool seen = false;
            for (int j = 0; j < count && !seen; j++)
                seen = strcmp(names[j], own[i]) == 0;
            // Only the pointer is taken over, so the strings from Dbat_get_attrs must stay in ctx
            // as long as the list.
            if (!seen)
                names[count++] = own[i];
        }
        names[count] = nullptr;
        if (!inherit)
            break;
        cv = Cvm_inherit_parent(cv);
        if (cv == 0)
            break;
    }
    names[count] = nullptr;
    return names;
}

// The list is shared by all callers and its context is left open, so it must not be changed or
// freed. If no context can be opened nothing is stored, and the next call tries again.
char **Ama_get_bltins(void)
{
    AmaState &s = st();
    if (s.bltins != nullptr)
        return s.bltins;
    MTXID ctx = MTX_OPEN();
    if (ctx == MTXID_BAD)
        return nullptr;
    s.bltins = Amp_get_bltins(0, ctx, 0, nullptr);
    QVD_ASSERT(s.bltins != nullptr);
    return s.bltins;
}

int Ama_edit_type(CVID cv, const char *name)
{
    QVD_NIL(name);
    return Amp_edit_type(cv, name);
}

int Ama_is_dep(CVID cv, const char *name)
{
    QVD_NIL(name);
    return ama_flag(cv, name, "is_dependency", AMA_MSG_DEP_NOT_BOOL, true);
}

int Ama_is_prot(CVID cv, const char *name)
{
    QVD_NIL(name);
    return ama_flag(cv, name, "is_protected", AMA_MSG_PROT_NOT_BOOL, false);
}

// Starts from the type itself, without the built-in record or a count in flag_depth; nested reads
// it sets off pass through ama_flag and are counted there.
int ama_attype_is_prot(ENTID attype) { return ama_type_flag(attype, "is_protected", AMA_MSG_PROT_NOT_BOOL); }
