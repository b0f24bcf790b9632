#define QVD_SRC "src/acc/exec_bsop"
/*
 * exec_bsop.cpp - the BSITE instruction: each method number runs one operation of the
 * binding-site manager, with its arguments taken from the stack and its answer turned
 * into the pushed result.
 *
 * Conversions are the CV instruction's (exec_cvop.cpp, whose argument and result helpers
 * this unit shares): string arguments are dereferenced and must be initialised (4300);
 * component-version, binding-site and time arguments are the value words of their stack
 * cells as they lie; a generic argument is a dereferenced cell. Scalar results are
 * {type, INIT, MTXID_BAD, word}; texts are new strings in the call's context; label and
 * candidate lists and the user-interface value are filled in by the manager.
 */
#include "acc/exec_bsop.h"
#include "acc/exec_bsop_int.h"
#include "acc/exec_cvop_int.h"

#include <string>

#include "acc/exec_methods.h"
#include "bsm/bsm.h"
#include "emi/estk.h"
#include "util/qvd.h"

using namespace cvop;

namespace {

/* What a method number does in this engine. */
enum class BsKind {
    Served,  /* an operation of the binding-site manager */
    Group,   /* binding and rebinding: their method group */
    None,    /* a row of the method table without behaviour */
    Unknown  /* not a method of binding sites at all */
};

BsKind bs_kind(int method)
{
    switch (method) {
    case 32: case 38: case 39: case 40: case 41: case 42: case 51: case 52: case 58: case 59:
    case 62: case 63: case 74: case 75: case 76: case 77: case 91: case 122: case 134: case 181:
    case 182: case 183: case 184: case 191: case 192:
        return BsKind::Served;
    case 60: case 94: case 168: case 169: case 204:
        return BsKind::Group;
    case 93: case 95:
        return BsKind::None;
    default:
        return BsKind::Unknown;
    }
}

const char *bs_method_name(int method)
{
    const char *name = nullptr;
    if (!exec_get_method_name(BT_BSITE, method, nullptr, &name, nullptr))
        return "?";
    return name;
}

void bs_set_receiver(ExecMethodRun &m, BSID id) { Dval_fill(m.recv, BT_BSITE, DVF_INIT, MTXID_BAD, id); }

/* A lookup that gives the receiver its answer: -1 fails, else the receiver takes the
 * answer and the result says whether there was one. */
int bs_move_receiver(ExecMethodRun &m, BSID id)
{
    if (id == BSID_BAD)
        return 0;
    bs_set_receiver(m, id);
    return cv_scalar(m, BT_BOOLEAN, id != 0);
}

/* A result the manager fills into m.result: 0 fails. */
int bs_filled(ExecMethodRun &m, int ok)
{
    if (!ok)
        return 0;
    m.res = &m.result;
    return 1;
}

/* A time getter's result. */
int bs_time(ExecMethodRun &m, int (*get)(BSID, CVID, Dval *), BSID bs, CVID a)
{
    return bs_filled(m, get(bs, a, &m.result));
}

/* The methods: 1 with m.res set, 0 after the error. */
int bs_method(ExecMethodRun &m)
{
    XCON *xcon = m.xcon;
    BSID bs = Dval_get_ival(m.recv);
    switch (m.method) {
    case 51: { /* create (a string, b compver, c compver, d string, e bindsite) */
        m.nargs = 5;
        const char *a = exec_marg_text(xcon, 5, 1), *d = a ? exec_marg_text(xcon, 5, 4) : nullptr;
        if (d == nullptr)
            return 0;
        BSID id = Bsm_create(a, cv_word(xcon, 5, 2), cv_word(xcon, 5, 3), d, cv_word(xcon, 5, 5));
        return bs_move_receiver(m, id);
    }
    case 32: /* last (a compver) */
        m.nargs = 1;
        return bs_move_receiver(m, Bsm_last(cv_word(xcon, 1, 1)));
    case 134: return bs_move_receiver(m, Bsm_prev(bs)); /* previous () */
    case 63: return cv_scalar(m, BT_BSITE, Bsm_next(bs)); /* next () */
    case 38: return cv_id(m, Bsm_type_cv(bs));
    case 122: return cv_id(m, Bsm_owner(bs));
    case 39: return cv_string(m, Bsm_tag(bs));
    case 40: return cv_string(m, Bsm_descriptor(bs));
    case 41: /* is_bound (a compver) */
        m.nargs = 1;
        return cv_scalar(m, BT_BOOLEAN, Bsm_is_bound(bs, cv_word(xcon, 1, 1)) ? 1 : 0);
    case 42: /* binding (a compver) */
        m.nargs = 1;
        return cv_id(m, Bsm_binding(bs, cv_word(xcon, 1, 1)));
    case 52: return cv_scalar(m, BT_BOOLEAN, Bsm_delete(bs) ? 1 : 0);
    case 58: /* set_tag (a string) */
    case 59: { /* set_descriptor (a string) */
        m.nargs = 1;
        const char *a = exec_marg_text(xcon, 1, 1);
        if (a == nullptr)
            return 0;
        return cv_scalar(m, BT_BOOLEAN, (m.method == 58 ? Bsm_set_tag : Bsm_set_desc)(bs, a) ? 1 : 0);
    }
    case 62: /* set_next (a bindsite) */
        m.nargs = 1;
        return cv_scalar(m, BT_BOOLEAN, Bsm_set_next(bs, cv_word(xcon, 1, 1)) ? 1 : 0);
    case 74: return bs_filled(m, Bsm_candidates(m.ctx, bs, &m.result));
    case 91: return bs_filled(m, Bsm_candidates_dflt(m.ctx, bs, &m.result));
    case 75: return bs_filled(m, Bsm_labels(m.ctx, bs, &m.result));
    case 76: /* ui_info () */
        if (!Bsm_ui_info(m.ctx, bs, &m.result))
            return 0;
        Dval_set_generic(&m.result, 1);
        m.res = &m.result;
        return 1;
    case 77: { /* set_ui_info (b generic) */
        m.nargs = 1;
        Dval *b = exec_marg_deref(xcon, 1, 1);
        if (b == nullptr)
            return 0;
        return cv_scalar(m, BT_BOOLEAN, Bsm_set_ui_info(bs, b) ? 1 : 0);
    }
    case 181: /* get_bind_time (a compver) */
    case 183: /* get_sync_time (a compver) */
        m.nargs = 1;
        return bs_time(m, m.method == 181 ? Bsm_get_bind_time : Bsm_get_sync_time, bs, cv_word(xcon, 1, 1));
    case 192: /* get_wa_time (a compver), checked */
        m.nargs = 1;
        if (!cv_checked(xcon, 1, 1))
            return 0;
        return bs_time(m, Bsm_get_wa_time, bs, cv_word(xcon, 1, 1));
    case 182: /* set_bind_time (a compver, b time) */
    case 184: /* set_sync_time (a compver, b time) */
        m.nargs = 2;
        return cv_scalar(m, BT_BOOLEAN,
                         (m.method == 182 ? Bsm_set_bind_time : Bsm_set_sync_time)(bs, cv_word(xcon, 2, 1),
                                                                                  cv_word(xcon, 2, 2))
                             ? 1
                             : 0);
    case 191: /* set_wa_time (a compver, b time), checked b then a */
        m.nargs = 2;
        if (!cv_checked(xcon, 2, 2) || !cv_checked(xcon, 2, 1))
            return 0;
        return cv_scalar(m, BT_BOOLEAN, Bsm_set_wa_time(bs, cv_word(xcon, 2, 1), cv_word(xcon, 2, 2)) ? 1 : 0);
    default: /* bs_kind lists every number served above */
        QVD_ASSERT(0 && "bindsite method number");
        return 0;
    }
}

} // namespace

extern "C" int exec_bsiteop(XCON *xcon)
{
    QVD_NIL(xcon);
    int method = xcon->pc->oparg;
    BsKind kind = bs_kind(method);
    /* A number of no bindsite method comes from damaged object code: the instruction
     * fails rather than the process. */
    if (kind == BsKind::Unknown) {
        ESTK_PUSH(EMI_WARNING, EXEC_MSG_BADINST, "bindsite method " + std::to_string(method));
        return 0;
    }
    ExecMethodRun m;
    ExecMethodTrace mt;
    if (!exec_method_open(&m, xcon, BT_BSITE, OP_BSITE, method == 51 ? 1 : 0, &mt))
        return 0;
    int done = 0;
    int answer = -1;
    const char *why = kind == BsKind::None ? "a method without behaviour" : "not available in this engine yet";
    if (kind != BsKind::None && method != 51 && Dval_get_ival(m.recv) == BSID_BAD) {
        why = "the binding site is -1";
    } else if (kind == BsKind::Served) {
        answer = bs_method(m);
    } else if (kind == BsKind::Group) {
        answer = exec_bsop_bind(m);
    }
    if (answer == 1)
        done = cv_finish(m, mt);
    else if (answer == -1)
        ESTK_PUSH(EMI_WARNING, BSM_MSG_REFUSED, bs_method_name(method), why);
    exec_method_release(&m);
    return done;
}
