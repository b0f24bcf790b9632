// Holds the built-in behaviour of attribute operations. Reads find the attribute's ATID, on the CV
// or an ancestor, and decode its stored text or run it as a method. Most writes open a manager
// transaction, change only the CV's own row and end in amd_finish, which commits before it empties
// the ATID cache and reports; a failed step cancels the level instead. Values reach the database
// in asc form, built in one scratch string shared by the process, so its text has to be copied out
// before the next encoding.
#define QVD_SRC "src/am/am_defaults"
/*
 * am_defaults.cpp - the default attribute methods (amd.h).
 */
#include "am/amd.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "am/ama.h"
#include "cvm/cvm.h"
#include "emi/estk.h"
#include "mgrs/mgrs.h"
#include "util/qvd.h"
#include "util/sdl.h"
#include "util/shown.h"

namespace {

// The pointer can change: encoding may hand back another string when the text outgrows the old
// one, and amd_encode then stores the new pointer here.
struct AmdState {
    Dstr *scratch = nullptr; /* in the attribute manager's context */
};

AmdState &st()
{
    static AmdState state;
    return state;
}

// Stored beside each new string value. Its leading count is zero, which amp_load_blob takes as "no
// code", so a method changed through its text is compiled again on its next run.
constexpr unsigned char EMPTY_BLOB[DBAT_BIN_COUNT + 1] = {0, 0, 0, 0, 0};

// A CV whose name can't be read is shown with an empty name, so that the message never formats a
// null pointer.
void amd_no_attr(CVID cv, const char *name)
{
    const char *cvname = Cvm_cvname(cv);
    ESTK_PUSH(EMI_WARNING, AMD_MSG_NO_ATTR, qvd::shown(name), cvname != nullptr ? cvname : "");
}

/* The CV's own attribute and its root type; false after the message. */
bool amd_own(CVID cv, const char *name, ATID *atid)
{
    *atid = Amp_get_atid(cv, name, 0);
    // ATID_BAD means the lookup itself failed, and no message is added here; ATID_NULL means the
    // lookup worked and found no row.
    if (Dbat_same_atid(*atid, ATID_BAD))
        return false;
    if (Dbat_same_atid(*atid, ATID_NULL)) {
        amd_no_attr(cv, name);
        return false;
    }
    return true;
}

// The -1 test has to come first, because Amp_root_type asserts that its argument is neither 0 nor
// -1.
const Battype *amd_root_of(const ATID *atid)
{
    ENTID t = Amp_attype(atid);
    return t == -1 ? nullptr : Amp_root_type(t);
}

/* Whether value is a generic cell holding a value of base type bt ("acc_data", 15,
 * holds any value). */
bool amd_holds(const Dval *value, int bt)
{
    if (!Dval_is_generic(value))
        return false;
    return bt == BT_GENERIC || Dval_get_gnrcbt(value) == bt;
}

/* The value's asc form in the scratch string: its text, or null. */
const char *amd_encode(const Dval *value)
{
    AmdState &s = st();
    if (!amd_dstr_make())
        return nullptr;
    // The answer points into the scratch string and lasts only until the next encode or clear,
    // which is why callers copy it into a std::string at once.
    Dstr_clear(s.scratch);
    Dstr *grown = Dutl_dval2asc(Amp_get_mtxid(), s.scratch, value);
    if (grown == nullptr)
        return nullptr;
    s.scratch = grown;
    return Dstr_getstr(s.scratch);
}

void amd_scratch_clear()
{
    if (st().scratch != nullptr)
        Dstr_clear(st().scratch);
}

/* The text of a plain string cell ("" for an uninitialised one). */
std::string amd_text(const Dval *plain)
{
    const char *t = Dval_is_init(plain) ? Dstr_dval2str(plain) : nullptr;
    return t != nullptr ? t : "";
}

// Makes a plain, not generic, string cell. Its body is allocated in ctx, so that context must stay
// open as long as out is used.
int amd_string_out(MTXID ctx, const char *text, Dval *out)
{
    Dstr *body = Dstr_create(ctx, *text != '\0' ? text : nullptr, static_cast<int32_t>(strlen(text)));
    if (body == nullptr)
        return 0;
    Dval_fill(out, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
    return 1;
}

/* The end of a write: commit, empty the ATID cache, report. */
int amd_finish(int level, int event, CVID cv, const char *text)
{
    // The order matters: listeners hear only of committed changes, and the cache is emptied before
    // they run, so that a lookup they make reads the new rows. A negative event reports nothing.
    if (!Mgrs_tx_commit(level))
        return 0;
    amp_uncache();
    if (event >= 0)
        Mgrs_report_event(event, BT_CV, cv, BT_VOID, 0, text);
    return 1;
}

} // namespace

// Makes the scratch string on first use, in the manager's long-lived context, not a caller's,
// since it outlasts the call. A failed attempt leaves the pointer null, so the next call tries
// again.
int amd_dstr_make(void)
{
    AmdState &s = st();
    if (s.scratch != nullptr)
        return 1;
    MTXID ctx = Amp_get_mtxid();
    if (ctx == MTXID_BAD)
        return 0;
    s.scratch = Dstr_create(ctx, nullptr, 64);
    return s.scratch != nullptr;
}

// Built-in names are answered from the CV row before any ATID lookup. For other names, eval runs a
// method attribute and returns its result; without eval the caller gets the program text itself as
// the value.
int Amd_get_val(CVID cv, const char *name, MTXID ctx, int inherit, int eval, Dval *out)
{
    QVD_NIL(name);
    QVD_NIL(out);
    QVD_ASSERT(ctx != MTXID_BAD);
    if (const Battr *b = Amp_battr(cv, name))
        return Amp_get_battr(cv, b, ctx, out);
    ATID atid = Amp_get_atid(cv, name, inherit);
    if (Dbat_same_atid(atid, ATID_BAD))
        return 0;
    if (Dbat_same_atid(atid, ATID_NULL)) {
        amd_no_attr(cv, name);
        return 0;
    }
    if (eval) {
        const Battype *root = amd_root_of(&atid);
        if (root != nullptr && root->is_method) {
            ACCARGS *list = Interp_makeargs(ctx);
            if (list == nullptr)
                return 0;
            // The method receives the CV that was asked, even when the attribute was found on an
            // ancestor. The chain stops at the first failure, and the argument list is freed
            // either way.
            int ok = Interp_intarg(list, cv, BT_CV) && Interp_strarg(list, name) &&
                     Amp_eval_meth(&atid, name, list, ctx, out);
            QVD_ASSERT(Interp_freeargs(list));
            return ok;
        }
    }
    const char *text = Dbat_textval(atid);
    if (text == nullptr)
        return 0;
    return Dutl_asc2dval_n(ctx, text, text + strlen(text), out) != nullptr ? 1 : 0;
}

int Amd_put_val(CVID cv, const char *name, MTXID ctx, Dval *value, ENTID attype)
{
    QVD_NIL(name);
    QVD_NIL(value);
    QVD_ASSERT(ctx != MTXID_BAD);
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    // Whatever the write allocates goes into this child context and is released with it, so
    // repeated stores don't fill the caller's context.
    MTXID temp = MTX_OPEN();
    if (temp == MTXID_BAD || !Mtx_attach(ctx, temp)) {
        if (temp != MTXID_BAD)
            Mtx_close(temp);
        Mgrs_tx_cancel(level);
        return 0;
    }
    int ok = amd_put_val_w(cv, name, temp, value, attype);
    // The close stands first in the condition so that it also runs when the store failed.
    if (!Mtx_close(temp) || !ok) {
        Mgrs_tx_cancel(level);
        return 0;
    }
    // Amp_put_battr has already reported the value event for a built-in, so -1 keeps it from being
    // reported twice.
    return amd_finish(level, Amp_battr(cv, name) != nullptr ? -1 : MGRS_EV_ATTR_VALUE, cv, name);
}

// Does the store without a transaction of its own: several steps can fail after the row was
// written, so the caller must hold a level open and cancel it on 0, as Amd_put_val does.
int amd_put_val_w(CVID cv, const char *name, MTXID ctx, Dval *value, ENTID attype)
{
    (void)attype; /* the attribute's own type decides */
    QVD_NIL(name);
    QVD_NIL(value);
    if (const Battr *b = Amp_battr(cv, name))
        return Amp_put_battr(cv, b, value);
    if (Amp_get_mtxid() == MTXID_BAD)
        return 0;
    ATID atid;
    // Looks at the CV's own row only, so an inherited attribute ends here with the "no attribute"
    // message and the ancestor's value stays untouched.
    if (!amd_own(cv, name, &atid))
        return 0;
    ENTID type = Amp_attype(&atid);
    const Battype *root = type == -1 ? nullptr : Amp_root_type(type);
    if (root == nullptr)
        return 0;
    if (!amd_holds(value, root->bt)) {
        ESTK_PUSH(EMI_WARNING, AMD_MSG_WRONG_TYPE);
        return 0;
    }
    // A generic attribute accepts any base type, so the real restriction is the "type_spec" of its
    // type, read with inheritance and evaluation; the value has to match it.
    if (root->bt == BT_GENERIC) {
        Dval spec;
        Dval_fill(&spec, BT_VOID, 0, MTXID_BAD, 0);
        if (!Ama_get_val(type, "type_spec", ctx, 1, 1, &spec))
            return 0;
        int ok = Amac_checktype(value, &spec);
        Dutl_free(&spec);
        if (!ok)
            return 0;
    }
    const char *asc = amd_encode(value);
    if (asc == nullptr)
        return 0;
    std::string text = asc;
    int now = static_cast<int>(time(nullptr));

    // The typed getters work on a cell without the generic mark. Clearing it on a copy leaves the
    // caller's cell as it was.
    Dval plain = *value;
    Dval_set_generic(&plain, 0);
    int ok;
    std::string str;
    switch (root->bt) {
    case BT_INTEGER:
    case BT_BOOLEAN:
    case BT_TIME: ok = Dbat_put_val_int(atid, text.c_str(), now, Dval_get_ival(&plain)); break;
    case BT_FLOAT: ok = Dbat_put_val_float(atid, text.c_str(), now, Dval_get_fval(&plain)); break;
    case BT_STRING:
        str = amd_text(&plain);
        // Both the text and the emptied blob must be stored: with the old blob left in place, a
        // method would go on running its former code.
        ok = Dbat_put_val_str(atid, text.c_str(), now, str.c_str()) && Dbat_set_binval(atid, EMPTY_BLOB);
        break;
    default: ok = Dbat_put_val_gen(atid, text.c_str(), now); break;
    }
    amd_scratch_clear();
    if (!ok)
        return 0;
    // Advances the attribute's change version, so that amp_lookup drops a module loaded before
    // this store.
    amp_note_change(&atid);
    // This attribute also decides the CV's parent type, so the relation is changed in the same
    // transaction; a refusal here makes the caller cancel the stored value too.
    if (strcmp(name, "super_type") == 0 && !Cvm_set_super_type_cv(cv, str.c_str()))
        return 0;
    return 1;
}

int Amd_create(CVID cv, const char *name, MTXID ctx, ENTID attype)
{
    return amd_create_w_value(cv, name, ctx, attype, nullptr);
}

int Amd_create_setval(CVID cv, const char *name, MTXID ctx, ENTID attype, Dval *value)
{
    QVD_NIL(value);
    return amd_create_w_value(cv, name, ctx, attype, value);
}

// Serves both create calls; a null value means "start with the base type's initial value". The
// attribute type must be a real id, as 0 and -1 are asserted against.
int amd_create_w_value(CVID cv, const char *name, MTXID ctx, ENTID attype, Dval *value)
{
    QVD_NIL(name);
    QVD_ASSERT(ctx != MTXID_BAD);
    QVD_ASSERT(attype != 0 && attype != -1);
    if (Amp_get_mtxid() == MTXID_BAD)
        return 0;
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    // Every failure after the transaction opened leaves through here, so neither the level nor
    // text in the scratch string is left behind.
    auto fail = [&] {
        amd_scratch_clear();
        Mgrs_tx_cancel(level);
        return 0;
    };
    if (!amd_dstr_make())
        return fail();
    const Battype *root = Amp_root_type(attype);
    if (root == nullptr)
        return fail();

    /* The cell to store: the caller's value, or the base type's initial value. */
    Dval cell;
    // These feed the typed columns of the new row. Without a caller's value they keep 0, 0.0 and
    // no text, which agrees with the initial cell built below.
    int32_t word = 0;
    double real = 0.0;
    std::string str;
    if (value == nullptr) {
        switch (root->bt) {
        case BT_FLOAT: Dval_fill(&cell, BT_FLOAT, DVF_INIT, MTXID_BAD, 0); Dval_set_fval(&cell, 0.0f); break;
        case BT_STRING: {
            Dstr *body = Dstr_create(ctx, nullptr, 0);
            if (body == nullptr)
                return fail();
            Dval_fill(&cell, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
            break;
        }
        // A generic attribute starts as an initialised void cell, the form that Amd_edit and
        // Amd_copy_ats treat as having no value.
        case BT_GENERIC: Dval_fill(&cell, BT_VOID, DVF_INIT, MTXID_BAD, 0); break;
        default: Dval_fill(&cell, root->bt, DVF_INIT, MTXID_BAD, 0); break;
        }
    } else {
        /* A value of another base type would put a pointer or a float's bits into the
         * integer column: refused like a store. */
        if (!amd_holds(value, root->bt)) {
            ESTK_PUSH(EMI_WARNING, AMD_MSG_WRONG_TYPE);
            return fail();
        }
        cell = *value;
        Dval_set_generic(&cell, 0);
        if (root->bt == BT_INTEGER || root->bt == BT_BOOLEAN || root->bt == BT_TIME)
            word = Dval_get_ival(&cell);
        else if (root->bt == BT_FLOAT)
            real = Dval_get_fval(&cell);
        else if (root->bt == BT_STRING)
            str = amd_text(&cell);
    }
    int kind;
    switch (root->bt) {
    case BT_FLOAT: kind = DBAT_KIND_FLOAT; break;
    case BT_STRING: kind = DBAT_KIND_STRING; break;
    case BT_GENERIC: kind = DBAT_KIND_GENERIC; break;
    default: kind = DBAT_KIND_INT; break;
    }
    // Both the encoder path and Amp_put_battr take a generic cell, so the mark cleared above for
    // the typed getters is set again on this local copy.
    Dval_set_generic(&cell, 1);

    if (const Battr *b = Amp_battr(cv, name)) {
        // Creating a built-in name only sets its column, and the given type must be exactly the
        // built-in's own type CV; a subtype of it is refused.
        if (Dbcv_identify(AMP_ROOT_SUBSYSTEM, AMP_ATTYPE, b->tname, AMP_ROOT_VERSION) != attype) {
            ESTK_PUSH(EMI_WARNING, AMD_MSG_WRONG_TYPE);
            return fail();
        }
        if (!Amp_put_battr(cv, b, &cell))
            return fail();
    } else {
        const char *asc = amd_encode(&cell);
        if (asc == nullptr)
            return fail();
        std::string text = asc;
        amd_scratch_clear();
        ATID atid = Dbat_create(cv, name, attype, kind, text.c_str(), str.c_str(), word, real);
        if (Dbat_same_atid(atid, ATID_NULL) || Dbat_same_atid(atid, ATID_BAD))
            return fail();
        if (strcmp(name, "super_type") == 0 && !Cvm_set_super_type_cv(cv, str.c_str()))
            return fail();
    }
    return amd_finish(level, MGRS_EV_ATTR_CREATE, cv, name);
}

// A built-in is cleared through Amp_battr_delete, which refuses those that can't be absent. Any
// other name must have a row on the CV itself, so an inherited attribute can't be deleted here.
int Amd_delete(CVID cv, const char *name, MTXID ctx)
{
    QVD_NIL(name);
    QVD_ASSERT(ctx != MTXID_BAD);
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    auto fail = [&] {
        Mgrs_tx_cancel(level);
        return 0;
    };
    if (const Battr *b = Amp_battr(cv, name)) {
        if (!Amp_battr_delete(cv, b))
            return fail();
    } else {
        ATID atid;
        if (!amd_own(cv, name, &atid) || !Dbat_delete(atid))
            return fail();
        // Makes a module still loaded for this ATID stale, so it is not run after the row is gone.
        amp_note_change(&atid);
        if (strcmp(name, "super_type") == 0 && !Cvm_set_super_type_cv(cv, ""))
            return fail();
    }
    return amd_finish(level, MGRS_EV_ATTR_DELETE, cv, name);
}

int Amd_set_name(CVID cv, const char *oldname, const char *newname)
{
    QVD_NIL(oldname);
    QVD_NIL(newname);
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    ATID atid;
    if (!amd_own(cv, oldname, &atid) || !Dbat_set_name(atid, newname)) {
        Mgrs_tx_cancel(level);
        return 0;
    }
    // The event carries a single text, so both names travel in it, old one first: renaming "color"
    // to "shade" reports "color", a newline and "shade".
    std::string text = std::string(oldname) + "\n" + newname;
    return amd_finish(level, MGRS_EV_ATTR_RENAME, cv, text.c_str());
}

int Amd_set_modtime(CVID cv, const char *name, int time)
{
    QVD_NIL(name);
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    ATID atid;
    if (!amd_own(cv, name, &atid) || !Dbat_set_modtime(atid, time)) {
        Mgrs_tx_cancel(level);
        return 0;
    }
    return amd_finish(level, MGRS_EV_ATTR_MODTIME, cv, name);
}

// Reads the time of the row that supplies the value, which may be an ancestor's. A time of 0
// counts as failure, and the cell returned is plain, not generic.
int Amd_get_mtime(CVID cv, const char *name, MTXID ctx, Dval *out)
{
    QVD_NIL(name);
    QVD_NIL(out);
    QVD_ASSERT(ctx != MTXID_BAD);
    ATID atid = Amp_get_atid(cv, name, 1);
    if (Dbat_same_atid(atid, ATID_BAD))
        return 0;
    if (Dbat_same_atid(atid, ATID_NULL)) {
        amd_no_attr(cv, name);
        return 0;
    }
    int t = Dbat_mod_time(atid);
    if (t == 0)
        return 0;
    Dval_fill(out, BT_TIME, DVF_INIT, MTXID_BAD, t);
    return 1;
}

// With a null value the attribute's current value is read, inherited but not evaluated, so a
// method gives its program text. A caller's value must be generic and of the attribute's base
// type.
int Amd_at_to_str(CVID cv, const char *name, MTXID ctx, Dval *value, Dval *out)
{
    QVD_NIL(name);
    QVD_NIL(out);
    QVD_ASSERT(ctx != MTXID_BAD);
    ENTID type = Ama_get_type(cv, name, 1);
    if (type == -1)
        return 0;
    if (type == 0) {
        /* Neither the CV nor an ancestor has the attribute. */
        amd_no_attr(cv, name);
        return 0;
    }
    const Battype *root = Amp_root_type(type);
    if (root == nullptr)
        return 0;
    Dval own;
    bool read = value == nullptr;
    if (read) {
        if (!Amd_get_val(cv, name, ctx, 1, 0, &own))
            return 0;
        value = &own;
    }
    // Every exit after the read goes through here, so a value read by this call is freed while one
    // passed in stays with the caller.
    auto done = [&](int answer) {
        if (read)
            Dutl_free(&own);
        return answer;
    };
    if (!amd_holds(value, root->bt)) {
        ESTK_PUSH(EMI_WARNING, AMD_MSG_WRONG_TYPE);
        return done(0);
    }
    Dval plain = *value;
    Dval_set_generic(&plain, 0);
    std::string text;
    switch (root->bt) {
    case BT_BOOLEAN: text = Dval_get_ival(&plain) != 0 ? "TRUE" : "FALSE"; break;
    case BT_INTEGER:
    case BT_TIME: text = Sdl_ltoa(Dval_get_ival(&plain)); break;
    case BT_FLOAT: text = Sdl_ftoa(Dval_get_fval(&plain)); break;
    case BT_STRING: text = amd_text(&plain); break;
    case BT_GENERIC: ESTK_PUSH(EMI_WARNING, AMD_MSG_GENERIC); return done(0);
    default: ESTK_PUSH(EMI_WARNING, AMD_MSG_BAD_CONVERSION); return done(0);
    }
    return done(amd_string_out(ctx, text.c_str(), out));
}

// The reverse of Amd_at_to_str: the attribute need only exist, on the CV or an ancestor, to supply
// the base type. Nothing is stored; out is a plain cell.
int Amd_str_to_at(CVID cv, const char *name, MTXID ctx, const Dval *text, Dval *out)
{
    QVD_NIL(name);
    QVD_NIL(text);
    QVD_NIL(out);
    QVD_ASSERT(ctx != MTXID_BAD);
    if (Dval_is_generic(text) || Dval_get_basetype(text) != BT_STRING) {
        ESTK_PUSH(EMI_WARNING, AMD_MSG_WRONG_TYPE);
        return 0;
    }
    ATID atid = Amp_get_atid(cv, name, 1);
    if (Dbat_same_atid(atid, ATID_BAD))
        return 0;
    if (Dbat_same_atid(atid, ATID_NULL)) {
        amd_no_attr(cv, name);
        return 0;
    }
    const Battype *root = amd_root_of(&atid);
    if (root == nullptr)
        return 0;
    std::string s = amd_text(text);
    switch (root->bt) {
    // Only the first character counts: "TRUE" and "t" give 1, while "yes", "1" and an empty text
    // give 0.
    case BT_BOOLEAN: Dval_fill(out, BT_BOOLEAN, DVF_INIT, MTXID_BAD, s[0] == 'T' || s[0] == 't'); return 1;
    // atoi stops at the first character that is no digit and reports no error, so "12abc" gives 12
    // and "abc" gives 0.
    case BT_INTEGER: Dval_fill(out, BT_INTEGER, DVF_INIT, MTXID_BAD, atoi(s.c_str())); return 1;
    case BT_TIME:
        Dval_fill(out, BT_TIME, DVF_INIT, MTXID_BAD, static_cast<int32_t>(atol(s.c_str())));
        return 1;
    case BT_FLOAT:
        Dval_fill(out, BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
        Dval_set_fval(out, static_cast<float>(atof(s.c_str())));
        return 1;
    case BT_STRING: return amd_string_out(ctx, s.c_str(), out);
    case BT_GENERIC: ESTK_PUSH(EMI_WARNING, AMD_MSG_GENERIC); return 0;
    default: ESTK_PUSH(EMI_WARNING, AMD_MSG_BAD_CONVERSION); return 0;
    }
}

// Hands the CV's own value, unevaluated, to the editor function and answers 1 only when the call
// succeeded and the function reported an edit.
int Amd_edit(CVID cv, const char *name, int writable, MTXID ctx)
{
    QVD_NIL(name);
    QVD_ASSERT(ctx != MTXID_BAD);
    Dval value;
    if (!Ama_get_val(cv, name, ctx, 0, 0, &value))
        return 0;
    if (Dval_get_gnrcbt(&value) == BT_VOID) {
        ESTK_PUSH(EMI_WARNING, AMD_MSG_EDIT_VOID, name);
        return 0;
    }
    int type = Ama_edit_type(cv, name);
    if (type == 0) {
        Dutl_free(&value);
        ESTK_PUSH(EMI_WARNING, AMD_MSG_NO_EDIT_TYPE, name);
        return 0;
    }
    int edited = 0;
    // The arguments are pairs of base type and value, closed by BT_VOID; each value must match the
    // type named before it, as the compiler can't check this.
    int ok = Interp_execv(ctx, BT_BOOLEAN, &edited, AMD_EDIT_MODULE, AMD_EDIT_FUNC, BT_CV, cv, BT_STRING, name,
                          BT_INTEGER, type, BT_BOOLEAN, writable ? 1 : 0, BT_GENERIC, &value, BT_VOID);
    Dutl_free(&value);
    return ok && edited ? 1 : 0;
}

// Values come from the source or its ancestors but are stored as the target's own. No transaction
// is opened around the loop; each store opens and commits its own level. The values live in temp
// until the call returns.
int Amd_copy_ats(CVID source, char **names, MTXID ctx, CVID target)
{
    QVD_NIL(names);
    QVD_ASSERT(ctx != MTXID_BAD);
    if (source == 0 || target == 0)
        return 0;
    qvd::ScopedMtx temp(MTX_OPEN());
    if (temp.id() == MTXID_BAD || !Mtx_attach(ctx, temp.id()))
        return 0;
    for (char **n = names; *n != nullptr; n++) {
        Dval value;
        if (!Amd_get_val(source, *n, temp.id(), 1, 0, &value))
            return 0;
        // A void value, such as a release that isn't set, is skipped, so the target keeps what it
        // has.
        if (Dval_get_gnrcbt(&value) == BT_VOID)
            continue;
        ENTID type = Ama_get_type(source, *n, 1);
        if (type == -1 || type == 0)
            return 0;
        // The own-only test matters: an attribute the target merely inherits must be created on
        // it, since a put would find no row there.
        int ok = Ama_is_attr(target, *n, 0) ? Amd_put_val(target, *n, temp.id(), &value, type)
                                            : Amd_create_setval(target, *n, temp.id(), type, &value);
        if (!ok)
            return 0;
    }
    return Cvm_set_mod_time(target) ? 1 : 0;
}

int Amd_chg_status(CVID, const char *name, MTXID, const char *, const char *)
{
    QVD_NIL(name);
    return 1;
}

int Amd_del_file(CVID, const char *name, const char *)
{
    QVD_NIL(name);
    return 1;
}

// Succeeds without touching out, so a caller that reads the cell afterwards must have filled it
// first. Amd_get_file_name does the same.
int Amd_get_file(CVID, const char *name, MTXID, Dval *out)
{
    QVD_NIL(name);
    QVD_NIL(out);
    return 1;
}

int Amd_get_file_name(CVID, const char *name, MTXID, Dval *out)
{
    QVD_NIL(name);
    QVD_NIL(out);
    return 1;
}
