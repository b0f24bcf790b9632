#define QVD_SRC "src/acc/exec_cvop"
/*
 * exec_cvop.cpp - the CV instruction: each method number runs one operation of the
 * component-version manager, with its arguments taken from the stack and its answer
 * turned into the pushed result.
 *
 * Conversions: string arguments are dereferenced and must be initialised (4300);
 * component-version, integer, boolean and time arguments are the value words of their
 * stack cells as they lie; generic and array arguments are dereferenced cells. Scalar
 * results are {type, INIT, MTXID_BAD, word}; id lists become arrays of compver or
 * bindsite in the call's context; names the manager makes in its own context are copied
 * into the call's context, so nothing piles up there.
 */
#include "acc/exec_cvop.h"
#include "acc/exec_cvop_int.h"

#include <string>

#include "acc.obj/xstk.h"
#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acc/exec_methods.h"
#include "acc/exec_mhelp.h"
#include "acs/acs.h"
#include "cvm/cvm.h"
#include "emi/estk.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace cvop {

/* A checked non-string argument (a time): dereferenced for the check only. */
bool cv_checked(XCON *xcon, int32_t n, int32_t i)
{
    Dval *cell = exec_marg_deref(xcon, n, i);
    if (cell == nullptr)
        return false;
    if (!Dval_is_init(cell)) {
        ESTK_PUSH(EMI_WARNING, 4300);
        return false;
    }
    return true;
}

int32_t cv_word(XCON *xcon, int32_t n, int32_t i) { return Dval_get_ival(exec_marg(xcon, n, i)); }

/* An id list of the manager as the result: an array of bt in the call's context; a null
 * list fails. */
int cv_list(ExecMethodRun &m, Entid *list, int bt)
{
    if (list == nullptr)
        return 0;
    int ok = Dutl_array2dval(m.ctx, list, bt, &m.result);
    Mtx_free(m.ctx, list);
    if (ok)
        m.res = &m.result;
    return ok;
}

int cv_scalar(ExecMethodRun &m, int bt, int32_t word)
{
    m.res = exec_mresult(bt, word);
    return 1;
}

/* An identifier answer: -1 fails. */
int cv_id(ExecMethodRun &m, CVID id) { return id == CVID_BAD ? 0 : cv_scalar(m, BT_CV, id); }

void cv_set_receiver(ExecMethodRun &m, CVID id) { Dval_fill(m.recv, BT_CV, DVF_INIT, MTXID_BAD, id); }

/* A string the manager made in its module context, moved into the call's context. */
int cv_name(ExecMethodRun &m, int (*get)(CVID, Dval *), CVID cv)
{
    Dval made;
    Dval_fill(&made, BT_BAD, 0, MTXID_BAD, 0);
    int ok = get(cv, &made);
    if (ok)
        ok = Dutl_copy(m.ctx, &made, &m.result);
    if (Dval_is_init(&made) && Dval_is_absp(&made))
        Dutl_free(&made);
    if (ok)
        m.res = &m.result;
    return ok;
}

int cv_string(ExecMethodRun &m, const char *text)
{
    Dstr *body = Dstr_create(m.ctx, text != nullptr && *text != '\0' ? text : nullptr, 0);
    if (body == nullptr)
        return 0;
    exec_mbody(&m.result, BT_STRING, m.ctx, body);
    m.res = &m.result;
    return 1;
}

int cv_finish(ExecMethodRun &m, const ExecMethodTrace &mt)
{
    XCON *xcon = m.xcon;
    exec_method_trace_head(&mt, xcon);
    Exec_popargs(xcon->xstk, m.nargs);
    if (!Xstk_push(xcon->xstk, m.res, 1))
        return 0;
    exec_method_trace_tail(&mt, xcon, 1);
    return exec_nextinst(xcon);
}

} // namespace cvop

using namespace cvop;

namespace {

/* The methods that may leave the receiver uninitialised: they give it a new value. */
bool cv_writes(int method)
{
    switch (method) {
    case 35: case 51: case 65: case 88: case 90: case 133: case 175: return true;
    default: return false;
    }
}

/* What a method number does in this engine. */
enum class CvKind {
    Served,  /* an operation of this engine */
    Pending, /* an operation of a manager not built yet */
    None,    /* a row of the method table without behaviour */
    Unknown  /* not a method of component versions at all */
};

CvKind cv_kind(int method)
{
    switch (method) {
    case 35: case 37: case 38: case 44: case 45: case 46: case 49: case 54: case 63: case 64:
    case 76: case 77: case 79: case 112: case 133: case 139: case 141: case 149: case 152:
    case 153: case 166: case 167: case 172: case 173: case 174: case 175: case 176: case 177:
    case 187: case 193: case 194:
        return CvKind::Served;
    case 25: case 36: case 50: case 51: case 52: case 53: case 56: case 57: case 65: case 66:
    case 67: case 69: case 70: case 71: case 72: case 73: case 78: case 80: case 81: case 82:
    case 83: case 84: case 85: case 87: case 88: case 89: case 90: case 92: case 114: case 115:
    case 116: case 117: case 118: case 119: case 120: case 122: case 135: case 136: case 137:
    case 138: case 155: case 156: case 157: case 158: case 162: case 163: case 164: case 165:
    case 178: case 179: case 180: case 185: case 186: case 188: case 189: case 190: case 195:
    case 196: case 197: case 198: case 199: case 200:
        return CvKind::Pending;
    case 86: case 113: case 121: case 150: case 151:
        return CvKind::None;
    default:
        return CvKind::Unknown;
    }
}

const char *cv_method_name(int method)
{
    const char *name = nullptr;
    if (!exec_get_method_name(BT_CV, method, nullptr, &name, nullptr))
        return "?";
    return name;
}

/* attribute_values (a boolean, b array of string). */
int cv_attrvals(ExecMethodRun &m, CVID cv)
{
    XCON *xcon = m.xcon;
    Dval *b = exec_marg_deref(xcon, m.nargs, 2);
    if (b == nullptr)
        return 0;
    if (!Dval_is_init(b)) {
        ESTK_PUSH(EMI_WARNING, 4300);
        return 0;
    }
    int inherit = cv_word(xcon, m.nargs, 1);
    qvd::ScopedMtx temp(MTX_OPEN());
    if (temp.id() == MTXID_BAD) {
        ESTK_PUSH(EMI_WARNING, 4310);
        return 0;
    }
    int32_t count = 0;
    char **names = Dutl_dval2arrstr(temp.id(), b, &count);
    if (names == nullptr || !Cvm_attrvals(m.ctx, cv, inherit, names, &m.result))
        return 0;
    m.res = &m.result;
    return 1;
}

/* The methods: 1 with m.res set, 0 after the error. */
int cv_method(ExecMethodRun &m)
{
    XCON *xcon = m.xcon;
    CVID cv = Dval_get_ival(m.recv);
    switch (m.method) {
    case 35: { /* identify (a, b, c, d strings) */
        m.nargs = 4;
        const char *a = exec_marg_text(xcon, 4, 1), *b = a ? exec_marg_text(xcon, 4, 2) : nullptr;
        const char *c = b ? exec_marg_text(xcon, 4, 3) : nullptr, *d = c ? exec_marg_text(xcon, 4, 4) : nullptr;
        if (d == nullptr)
            return 0;
        CVID id = Cvm_identify(a, b, c, d);
        if (id == CVID_BAD)
            return 0;
        cv_set_receiver(m, id);
        return cv_scalar(m, BT_BOOLEAN, id != 0);
    }
    case 175: { /* identify_fullname (a string) */
        m.nargs = 1;
        const char *a = exec_marg_text(xcon, 1, 1);
        if (a == nullptr)
            return 0;
        CVID id = Cvm_identify_fullname(a);
        if (id == CVID_BAD)
            return 0;
        cv_set_receiver(m, id);
        return cv_scalar(m, BT_BOOLEAN, id != 0);
    }
    case 133: { /* traverse (a, b, c, d strings) */
        m.nargs = 4;
        const char *a = exec_marg_text(xcon, 4, 1), *b = a ? exec_marg_text(xcon, 4, 2) : nullptr;
        const char *c = b ? exec_marg_text(xcon, 4, 3) : nullptr, *d = c ? exec_marg_text(xcon, 4, 4) : nullptr;
        if (d == nullptr)
            return 0;
        int t = Cvm_trav_init(a, b, c, d);
        if (t == -1)
            return 0;
        cv_set_receiver(m, Cvm_trav_next(t));
        return cv_scalar(m, BT_INTEGER, t);
    }
    case 63: { /* next (a integer) */
        m.nargs = 1;
        CVID id = Cvm_trav_next(cv_word(xcon, 1, 1));
        cv_set_receiver(m, id);
        return cv_scalar(m, BT_BOOLEAN, id != 0);
    }
    case 37: return cv_id(m, Cvm_asm_root(cv));
    case 38: return cv_id(m, Cvm_type_cv(cv));
    case 64: return cv_id(m, Cvm_model(cv));
    case 166: return cv_id(m, Cvm_inherit_parent(cv));
    case 141: { /* type_by_name (a container, b name) */
        m.nargs = 2;
        const char *b = exec_marg_text(xcon, 2, 2), *a = b ? exec_marg_text(xcon, 2, 1) : nullptr;
        if (a == nullptr)
            return 0;
        return cv_id(m, Cvm_type_by_name(cv, a, b));
    }
    case 44: /* children (a compver) */
    case 45: /* parents (a compver) */
    case 187: { /* bound_bsites (a compver) */
        m.nargs = 1;
        CVID a = cv_word(xcon, 1, 1);
        if (m.method == 44)
            return cv_list(m, Cvm_children(m.ctx, cv, a), BT_CV);
        if (m.method == 45)
            return cv_list(m, Cvm_parents(m.ctx, cv, a), BT_CV);
        /* the receiver is the bound component version, a the assembly */
        return cv_list(m, Cvm_bound_bsites(m.ctx, a, cv), BT_BSITE);
    }
    case 46: return cv_list(m, Cvm_asm_parents(m.ctx, cv), BT_CV);
    case 112: return cv_list(m, Cvm_asm_members(m.ctx, cv), BT_CV);
    case 152: return cv_list(m, Cvm_asm_children(m.ctx, cv), BT_CV);
    case 49: return cv_list(m, Cvm_bsites(m.ctx, cv), BT_BSITE);
    case 79: return cv_list(m, Cvm_ordered_bsites(m.ctx, cv), BT_BSITE);
    case 54: /* model_types (a string) */
    case 153: { /* tagged_bsites (a string) */
        m.nargs = 1;
        const char *a = exec_marg_text(xcon, 1, 1);
        if (a == nullptr)
            return 0;
        if (m.method == 54)
            return cv_list(m, Cvm_model_types(m.ctx, cv, a), BT_CV);
        return cv_list(m, Cvm_tagged_bsites(m.ctx, cv, a), BT_BSITE);
    }
    case 76: /* ui_info () */
        if (!Cvm_ui_info(m.ctx, cv, &m.result))
            return 0;
        Dval_set_generic(&m.result, 1);
        m.res = &m.result;
        return 1;
    case 77: { /* set_ui_info (b generic) */
        m.nargs = 1;
        Dval *b = exec_marg_deref(xcon, 1, 1);
        if (b == nullptr)
            return 0;
        return cv_scalar(m, BT_BOOLEAN, Cvm_set_ui_info(cv, b) ? 1 : 0);
    }
    case 193: /* set_wa_times (a time) */
    case 194: /* set_sync_times (a time) */
        m.nargs = 1;
        if (!cv_checked(xcon, 1, 1))
            return 0;
        return cv_scalar(m, BT_BOOLEAN,
                         (m.method == 193 ? Cvm_set_wa_times : Cvm_set_sync_times)(cv, cv_word(xcon, 1, 1)) ? 1 : 0);
    case 139: { /* legal_states () */
        char **states = Acs_legal_states(cv, m.ctx);
        if (states == nullptr || !Dutl_arrstr2dval(m.ctx, states, &m.result))
            return 0;
        m.res = &m.result;
        return 1;
    }
    case 149: return cv_string(m, Cvm_cvname(cv)); /* fullname () */
    case 172: return cv_scalar(m, BT_BOOLEAN, Cvm_exists(cv));
    case 173: return cv_name(m, Cvm_objectname, cv);
    case 174: return cv_name(m, Cvm_objectname_dflt, cv);
    case 176: return cv_name(m, Cvm_displayname, cv);
    case 177: return cv_name(m, Cvm_displayname_dflt, cv);
    case 167: /* attribute_values (a boolean, b array of string) */
        m.nargs = 2;
        return cv_attrvals(m, cv);
    default: /* cv_kind lists every number served above */
        QVD_ASSERT(0 && "compver method number");
        return 0;
    }
}

/* The managers' method groups, asked in turn for a method of the pending list. */
using CvGroup = int (*)(ExecMethodRun &);
constexpr CvGroup cv_groups[] = {exec_cvop_am, exec_cvop_amchg, exec_cvop_rel, exec_cvop_life};

} // namespace

extern "C" int exec_cvop(XCON *xcon)
{
    QVD_NIL(xcon);
    int method = xcon->pc->oparg;
    CvKind kind = cv_kind(method);
    /* A number of no compver method comes from damaged object code: the instruction
     * fails rather than the process. */
    if (kind == CvKind::Unknown) {
        ESTK_PUSH(EMI_WARNING, EXEC_MSG_BADINST, "compver method " + std::to_string(method));
        return 0;
    }
    ExecMethodRun m;
    ExecMethodTrace mt;
    if (!exec_method_open(&m, xcon, BT_CV, OP_CV, cv_writes(method) ? 1 : 0, &mt))
        return 0;
    int done = 0;
    int answer = -1;
    if (kind == CvKind::Served)
        answer = cv_method(m);
    else if (kind == CvKind::Pending)
        for (CvGroup group : cv_groups)
            if ((answer = group(m)) != -1)
                break;
    if (answer == 1)
        done = cv_finish(m, mt);
    else if (answer == -1) {
        ESTK_PUSH(EMI_WARNING, CVM_MSG_BAD_CV, cv_method_name(method),
                  kind == CvKind::Pending ? "not available in this engine yet"
                                          : "not a method of component versions");
    }
    exec_method_release(&m);
    return done;
}
