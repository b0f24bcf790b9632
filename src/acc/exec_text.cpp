#define QVD_SRC "src/acc/exec_text"
#include "acc/exec_methods.h"

#include <string.h>

#include <string>
#include <utility>

#include "acc.obj/xstk.h"
#include "acc/bnry.h"
#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc/exec_mhelp.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

inline Dstr *exec_dstr(const Dval *cell) { return static_cast<Dstr *>(Dval_get_ptr(cell)); }
inline Bnry *exec_bnry(const Dval *cell) { return static_cast<Bnry *>(Dval_get_ptr(cell)); }

/* The common end of a method instruction: pop the arguments, push the result (when
 * there is one and the opcode is not the popping form), step to the next instruction. */
int exec_mfinish(XCON *xcon, int32_t nargs, const Dval *result, bool push)
{
    Exec_popargs(xcon->xstk, nargs);
    if (push && result != nullptr && !Xstk_push(xcon->xstk, result, 1))
        return 0;
    return exec_nextinst(xcon);
}

/* CONCAT and MATCH: the operand (right) and the top (left), both strings. */
struct TextPair {
    OPDESC right, left;
    bool spent; /* the operand was a value popped off the stack */
};

int exec_text_pair(XCON *xcon, TextPair &tp)
{
    tp.spent = exec_operand_spends_top(xcon, xcon->pc);
    if (!exec_get_instop(&tp.right, xcon, xcon->pc, 1, 0))
        return 0;
    if (!exec_get_stkop(&tp.left, xcon, XSTKPTR_BAD, 0, 0)) {
        if (tp.spent)
            exec_release(tp.right.dval);
        return 0;
    }
    int leftbt = Dval_get_basetype(tp.left.dval), rightbt = Dval_get_basetype(tp.right.dval);
    QVD_ASSERT(leftbt == rightbt && leftbt == BT_STRING);
    return 1;
}

} // namespace

extern "C" {

int exec_concat(XCON *xcon)
{
    TextPair tp;
    if (!exec_text_pair(xcon, tp))
        return 0;
    const Dval *first = tp.left.dval, *second = tp.right.dval;
    if (xcon->pc->oparg == 1)
        std::swap(first, second);
    int ok = 0;
    MTXID ctx = Exec_getmtxid(xcon);
    if (ctx != MTXID_BAD) {
        Dstr *a = exec_dstr(first), *b = exec_dstr(second);
        int32_t la = Dstr_length(a), lb = Dstr_length(b);
        Dstr *body = Dstr_create(ctx, nullptr, la + lb);
        if (body != nullptr && la > 0)
            body = Dstr_catstr(ctx, body, Dstr_getstr(a), la);
        if (body != nullptr && lb > 0)
            body = Dstr_catstr(ctx, body, Dstr_getstr(b), lb);
        if (body != nullptr) {
            Dval cell;
            exec_mbody(&cell, BT_STRING, ctx, body);
            ok = exec_overwrite_top(xcon, &cell);
        }
    }
    if (tp.spent)
        exec_release(tp.right.dval);
    return ok ? exec_nextinst(xcon) : 0;
}

int exec_match(XCON *xcon)
{
    TextPair tp;
    if (!exec_text_pair(xcon, tp))
        return 0;
    const Dval *subject = tp.left.dval, *pattern = tp.right.dval;
    if (xcon->pc->oparg == 1)
        std::swap(subject, pattern);
    int ok = 0;
    MTXID ctx = Exec_getmtxid(xcon);
    if (ctx != MTXID_BAD) {
        int truth = Dstr_match(ctx, Dstr_dval2str(subject), Dstr_dval2str(pattern)) == 1;
        ok = exec_overwrite_top(xcon, exec_mresult(BT_BOOLEAN, truth));
    }
    if (tp.spent)
        exec_release(tp.right.dval);
    return ok ? exec_nextinst(xcon) : 0;
}

int exec_strop(XCON *xcon)
{
    const Inst *inst = xcon->pc;
    const bool push = inst->opcode == OP_STRING;
    const int method = inst->oparg;
    const bool spent = exec_operand_spends_top(xcon, inst);
    OPDESC strop;
    if (!exec_get_instop(&strop, xcon, inst, 1, 0))
        return 0;
    QVD_ASSERT(Dval_get_basetype(strop.dval) == BT_STRING);
    Dval *recv = strop.dval;
    MTXID ctx = Exec_getmtxid(xcon);
    if (ctx == MTXID_BAD) {
        if (spent)
            exec_release(recv);
        return 0;
    }
    Dstr *body = exec_dstr(recv);
    Dval result;
    Dval_fill(&result, BT_BAD, 0, MTXID_BAD, 0);
    const Dval *res = &result;
    int32_t nargs = 0;
    int ok = 0;
    switch (method) {
    case 0:   /* length */
    case 201: /* getCharCount: one character is one byte in this engine */
    case 202: /* lengthInACP: the length in bytes */
        res = exec_mresult(BT_INTEGER, Dstr_length(body));
        ok = 1;
        break;
    case 1:   /* substr (a, b) */
    case 203: /* substr_in_chars (a, b): characters are bytes */
    case 3: { /* rest (a) */
        nargs = method == 3 ? 1 : 2;
        int32_t a = Dval_get_ival(exec_marg(xcon, nargs, 1));
        int32_t b = method == 3 ? -1 : Dval_get_ival(exec_marg(xcon, nargs, 2));
        Dstr *sub = Dstr_substr(ctx, body, a, b);
        if ((ok = sub != nullptr))
            exec_mbody(&result, BT_STRING, ctx, sub);
        break;
    }
    case 2: { /* parse (a string, b boolean) */
        nargs = 2;
        const char *a = exec_marg_text(xcon, nargs, 1);
        if (a == nullptr)
            break;
        int all = Dval_get_ival(exec_marg(xcon, nargs, 2));
        ok = Dstr_parse(ctx, body, a, all, &result);
        break;
    }
    case 4: { /* chop (a string) */
        nargs = 1;
        const char *a = exec_marg_text(xcon, nargs, 1);
        if (a == nullptr)
            break;
        /* 0 only says the suffix was not there: the receiver stays as it is. */
        (void)Dstr_chop(body, a, 0);
        ok = push ? Dutl_copy(ctx, recv, &result) : 1;
        break;
    }
    case 5: { /* replace (a pattern, b replacement, c all) */
        nargs = 3;
        const char *a = exec_marg_text(xcon, nargs, 1);
        if (a == nullptr)
            break;
        const char *b = exec_marg_text(xcon, nargs, 2);
        if (b == nullptr)
            break;
        int all = Dval_get_ival(exec_marg(xcon, nargs, 3));
        MTXID own = Dval_get_utlval(recv);
        if (own == MTXID_BAD)
            own = ctx;
        Dval replaced;
        if (!Dstr_replace(own, body, a, b, all, &replaced))
            break;
        Dutl_free(recv);
        Dval_set_ptr(recv, Dval_get_ptr(&replaced));
        Dval_set_utlval(recv, Dval_get_utlval(&replaced));
        Dval_set_dvflags(recv, DVF_INIT | DVF_ABSP);
        ok = push ? Dutl_copy(ctx, recv, &result) : 1;
        break;
    }
    case 6:   /* index (a) */
    case 7: { /* rindex (a) */
        nargs = 1;
        const char *a = exec_marg_text(xcon, nargs, 1);
        if (a != nullptr)
            ok = Dstr_index(ctx, body, a, &result, method == 7);
        break;
    }
    case 8:   /* regindex (a) */
    case 9: { /* rregindex (a) */
        nargs = 1;
        const char *a = exec_marg_text(xcon, nargs, 1);
        if (a != nullptr)
            ok = Dstr_regindex(ctx, body, a, &result, method == 9);
        break;
    }
    case 10: { /* extract (a pattern, b cut) */
        nargs = 2;
        const char *a = exec_marg_text(xcon, nargs, 1);
        if (a == nullptr)
            break;
        int cut = Dval_get_ival(exec_marg(xcon, nargs, 2));
        ok = Dstr_extract(ctx, body, a, cut, &result);
        break;
    }
    case 11: { /* split (a) */
        nargs = 1;
        const char *a = exec_marg_text(xcon, nargs, 1);
        if (a != nullptr)
            ok = Dstr_split(ctx, body, a, &result);
        break;
    }
    case 34: /* to_dizidu */
        if ((ok = Dutl_asc2dval(ctx, Dstr_getstr(body), &result) != nullptr)) {
            if (!Dval_is_generic(&result))
                Dval_set_generic(&result, 1);
        }
        break;
    case 160: { /* hex2bin */
        Bnry *bin = Bnry_from_dstr(ctx, body);
        if ((ok = bin != nullptr))
            exec_mbody(&result, BT_BINARY, ctx, bin);
        break;
    }
    default:
        QVD_ASSERT(0 && "string method number");
        return 0;
    }
    if (spent)
        exec_release(recv);
    if (!ok)
        return 0;
    if (!push && res == &result && Dval_is_init(&result))
        exec_release(&result); /* PSTRING keeps no result */
    return exec_mfinish(xcon, nargs, res, push);
}

int exec_binop(XCON *xcon)
{
    const Inst *inst = xcon->pc;
    const bool push = inst->opcode == OP_BINARY;
    const int method = inst->oparg;
    const bool spent = exec_operand_spends_top(xcon, inst);
    OPDESC binop;
    if (!exec_get_instop(&binop, xcon, inst, 1, 0))
        return 0;
    QVD_ASSERT(Dval_get_basetype(binop.dval) == BT_BINARY);
    Dval *recv = binop.dval;
    MTXID ctx = Exec_getmtxid(xcon);
    if (ctx == MTXID_BAD) {
        if (spent)
            exec_release(recv);
        return 0;
    }
    Dval result;
    Dval_fill(&result, BT_BAD, 0, MTXID_BAD, 0);
    const Dval *res = &result;
    int32_t nargs = 0;
    int ok = 0;
    switch (method) {
    case 0: /* length */
        res = exec_mresult(BT_INTEGER, Bnry_length(exec_bnry(recv)));
        ok = 1;
        break;
    case 148: { /* concatenate (a binary) */
        nargs = 1;
        Dval *a = exec_marg_deref(xcon, nargs, 1);
        if (a == nullptr)
            break;
        if (!(ok = Bnry_concatenate(recv, a)))
            break;
        if (push)
            ok = Dutl_copy(ctx, recv, &result);
        break;
    }
    case 159: { /* bin2hex */
        Dstr *hex = Bnry_to_dstr(ctx, nullptr, recv);
        if ((ok = hex != nullptr))
            exec_mbody(&result, BT_STRING, ctx, hex);
        break;
    }
    case 161: { /* slice (a, b) */
        nargs = 2;
        int32_t a = Dval_get_ival(exec_marg(xcon, nargs, 1));
        int32_t b = Dval_get_ival(exec_marg(xcon, nargs, 2));
        if (a < 0) {
            ESTK_PUSH(EMI_WARNING, EXEC_MSG_BADINST,
                      std::string("binary slice from a negative start ") + std::to_string(a));
            break;
        }
        Bnry *part = Bnry_slice(ctx, exec_bnry(recv), a, b);
        if ((ok = part != nullptr))
            exec_mbody(&result, BT_BINARY, ctx, part);
        break;
    }
    default:
        QVD_ASSERT(0 && "binary method number");
        return 0;
    }
    if (spent)
        exec_release(recv);
    if (!ok)
        return 0;
    if (!push && res == &result && Dval_is_init(&result))
        exec_release(&result);
    return exec_mfinish(xcon, nargs, res, push);
}

int exec_toascii(XCON *xcon)
{
    const bool spent = exec_operand_spends_top(xcon, xcon->pc);
    OPDESC od;
    if (!exec_get_instop(&od, xcon, xcon->pc, 1, 0))
        return 0;
    MTXID ctx = Exec_getmtxid(xcon);
    Dstr *text = ctx == MTXID_BAD ? nullptr : Dutl_dval2asc(ctx, nullptr, od.dval);
    if (spent)
        exec_release(od.dval);
    if (text == nullptr)
        return 0;
    Dval cell;
    exec_mbody(&cell, BT_STRING, ctx, text);
    if (!Xstk_push(xcon->xstk, &cell, 1))
        return 0;
    return exec_nextinst(xcon);
}

int exec_genericop(XCON *xcon)
{
    const bool spent = exec_operand_spends_top(xcon, xcon->pc);
    OPDESC od;
    if (!exec_get_instop(&od, xcon, xcon->pc, 1, 0))
        return 0;
    MTXID ctx = Exec_getmtxid(xcon);
    Dstr *name = ctx == MTXID_BAD ? nullptr : Dstr_create(ctx, Dutl_btname(od.dval), 0);
    if (spent)
        exec_release(od.dval);
    if (name == nullptr)
        return 0;
    Dval cell;
    exec_mbody(&cell, BT_STRING, ctx, name);
    if (!Xstk_push(xcon->xstk, &cell, 1))
        return 0;
    return exec_nextinst(xcon);
}

} // extern "C"
