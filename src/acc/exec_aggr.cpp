#define QVD_SRC "src/acc/exec_aggr"
#include "acc/exec_methods.h"

#include <string.h>

#include <string>

#include "acc.obj/xstk.h"
#include "acc/cpst.h"
#include "acc/dary.h"
#include "acc/dutl.h"
#include "acc/exec_mhelp.h"
#include "acc/tabl.h"
#include "emi/estk.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

/* Which array methods decode their receiver for writing: those that create or change
 * it, or that answer for an uninitialised one. */
bool exec_array_writes(int method)
{
    switch (method) {
    case 13: case 15: case 16: case 17: case 18: case 21: case 22: case 148: return true;
    default: return false;
    }
}

bool exec_table_writes(int method)
{
    switch (method) {
    case 17: case 25: case 26: case 27: case 28: case 29: case 30: case 147: return true;
    default: return false;
    }
}

/* The end every container method shares: trace exit head, pop the arguments, push the
 * result for the non-popping opcode (a result the popping one does not keep is freed),
 * trace tail, next instruction. */
int exec_container_finish(XCON *xcon, const ExecMethodTrace &mt, int32_t nargs, Dval *result,
                          bool push)
{
    exec_method_trace_head(&mt, xcon);
    Exec_popargs(xcon->xstk, nargs);
    bool pushed = false;
    if (result != nullptr) {
        if (push) {
            if (!Xstk_push(xcon->xstk, result, 1))
                return 0;
            pushed = true;
        } else {
            exec_release(result);
        }
    }
    exec_method_trace_tail(&mt, xcon, pushed ? 1 : 0);
    return exec_nextinst(xcon);
}

} // namespace

extern "C" {

int exec_arrayop(XCON *xcon)
{
    const Inst *inst = xcon->pc;
    const bool push = inst->opcode == OP_ARRAY;
    const int method = inst->oparg;
    const bool spent = exec_operand_spends_top(xcon, inst);
    OPDESC daryop;
    if (!exec_get_instop(&daryop, xcon, inst, 1, exec_array_writes(method) ? 1 : 0))
        return 0;
    QVD_ASSERT(Dval_get_basetype(daryop.dval) == BT_ARRAY);
    Dval *recv = daryop.dval;
    ExecMethodTrace mt;
    exec_method_trace_begin(&mt, xcon, BT_ARRAY, method, recv);
    MTXID ctx = Exec_getmtxid(xcon);
    if (ctx == MTXID_BAD) {
        if (spent)
            exec_release(recv);
        return 0;
    }
    Dval result;
    Dval_fill(&result, BT_BAD, 0, MTXID_BAD, 0);
    Dval *res = nullptr;
    int32_t nargs = 0;
    int ok = 0;
    switch (method) {
    case 12: { /* join (a string) */
        nargs = 1;
        Dval *a = exec_marg_deref(xcon, nargs, 1);
        if (a == nullptr)
            break;
        if (!Dval_is_init(a)) {
            ESTK_PUSH(EMI_WARNING, 4300);
            break;
        }
        if ((ok = Dary_join(ctx, recv, a, &result)))
            res = &result;
        break;
    }
    case 13: { /* push (a element) */
        nargs = 1;
        Dval *a = exec_marg_deref(xcon, nargs, 1);
        if (a == nullptr)
            break;
        int32_t size = Dary_size(recv);
        if ((ok = Dary_insert(recv, size, a)))
            res = exec_mresult(BT_INTEGER, size);
        break;
    }
    case 14:   /* pop */
    case 19:   /* delete (a int) */
    case 20: { /* shift */
        int32_t at;
        if (method == 19) {
            nargs = 1;
            at = Dval_get_ival(exec_marg(xcon, nargs, 1));
        } else {
            at = method == 14 ? Dary_size(recv) - 1 : 0;
        }
        if ((ok = Dary_delete(ctx, recv, at, &result)))
            res = &result;
        break;
    }
    case 15: /* size */
        res = exec_mresult(BT_INTEGER, Dary_size(recv));
        ok = 1;
        break;
    case 16: /* min */
        res = exec_mresult(BT_INTEGER, 0);
        ok = 1;
        break;
    case 17: /* max */
        res = exec_mresult(BT_INTEGER, Dary_size(recv) - 1);
        ok = 1;
        break;
    case 18: { /* insert (a int, b element) */
        nargs = 2;
        int32_t at = Dval_get_ival(exec_marg(xcon, nargs, 1));
        Dval *b = exec_marg_deref(xcon, nargs, 2);
        if (b == nullptr)
            break;
        if ((ok = Dary_insert(recv, at, b)))
            res = exec_mresult(BT_INTEGER, at);
        break;
    }
    case 21: { /* unshift (a element) */
        nargs = 1;
        Dval *a = exec_marg_deref(xcon, nargs, 1);
        if (a == nullptr)
            break;
        if ((ok = Dary_insert(recv, 0, a)))
            res = exec_mresult(BT_INTEGER, 0);
        break;
    }
    case 22: /* clear */
        ok = Dary_clear(recv);
        break;
    case 23: /* sort */
        ok = Dary_sort(recv);
        break;
    case 148: { /* concatenate (a array) */
        nargs = 1;
        Dval *a = exec_marg_deref(xcon, nargs, 1);
        if (a != nullptr)
            ok = Dary_concatenate(a, recv);
        break;
    }
    default:
        QVD_ASSERT(0 && "array method number");
        return 0;
    }
    int done = ok ? exec_container_finish(xcon, mt, nargs, res, push) : 0;
    if (spent)
        exec_release(recv);
    return done;
}

int exec_tableop(XCON *xcon)
{
    const Inst *inst = xcon->pc;
    const bool push = inst->opcode == OP_TABLE;
    const int method = inst->oparg;
    const bool spent = exec_operand_spends_top(xcon, inst);
    OPDESC tablop;
    if (!exec_get_instop(&tablop, xcon, inst, 1, exec_table_writes(method) ? 1 : 0))
        return 0;
    QVD_ASSERT(Dval_get_basetype(tablop.dval) == BT_TABLE);
    Dval *recv = tablop.dval;
    ExecMethodTrace mt;
    exec_method_trace_begin(&mt, xcon, BT_TABLE, method, recv);
    MTXID ctx = Exec_getmtxid(xcon);
    if (ctx == MTXID_BAD) {
        if (spent)
            exec_release(recv);
        return 0;
    }
    Dval result;
    Dval_fill(&result, BT_BAD, 0, MTXID_BAD, 0);
    Dval *res = nullptr;
    int32_t nargs = 0;
    int ok = 0;
    switch (method) {
    case 6:     /* index (a int) */
    case 146: { /* index, the position left on the stack */
        int32_t at = Dval_get_ival(exec_marg(xcon, 1, 1));
        nargs = method == 6 ? 1 : 0;
        if ((ok = Tabl_index_key(ctx, recv, at, &result)))
            res = &result;
        break;
    }
    case 17: /* the last position */
        res = exec_mresult(BT_INTEGER, Tabl_size(recv) - 1);
        ok = 1;
        break;
    case 24: { /* delete (a key) */
        nargs = 1;
        Dval *a = exec_marg_deref(xcon, nargs, 1);
        if (a == nullptr)
            break;
        if ((ok = Tabl_delete(ctx, recv, a, push ? &result : nullptr)) && push)
            res = &result;
        break;
    }
    case 25: { /* exists (a key) */
        nargs = 1;
        Dval *a = exec_marg_deref(xcon, nargs, 1);
        if (a == nullptr)
            break;
        res = exec_mresult(BT_BOOLEAN, Tabl_exists(recv, a) == 1 ? 1 : 0);
        ok = 1;
        break;
    }
    case 26: /* clear */
        ok = Tabl_clear(recv);
        break;
    case 27: { /* set_default (a value) */
        nargs = 1;
        Dval *a = exec_marg_deref(xcon, nargs, 1);
        if (a != nullptr)
            ok = Tabl_set_default(recv, a);
        break;
    }
    case 28: /* keys */
    case 29: /* values */
        if ((ok = Tabl_keyval(method == 28 ? 1 : 0, ctx, recv, &result)))
            res = &result;
        break;
    case 30: /* size */
        res = exec_mresult(BT_INTEGER, Tabl_size(recv));
        ok = 1;
        break;
    case 147: /* set_size (a int) */
        nargs = 1;
        ok = Tabl_set_size(recv, Dval_get_ival(exec_marg(xcon, nargs, 1)));
        break;
    default:
        QVD_ASSERT(0 && "table method number");
        return 0;
    }
    int done = ok ? exec_container_finish(xcon, mt, nargs, res, push) : 0;
    if (spent)
        exec_release(recv);
    return done;
}

int exec_mkcomp(XCON *xcon)
{
    const Inst *inst = xcon->pc;
    MTXID ctx = Exec_getmtxid(xcon);
    if (ctx == MTXID_BAD)
        return 0;
    const int32_t size = inst->operand;
    QVD_ASSERT(size >= 0 && size < 9999);
    /* A body holds at least its count cell. */
    if (size == 0) {
        ESTK_PUSH(EMI_WARNING, EXEC_MSG_BADINST, std::string("composite of size 0"));
        return 0;
    }
    Xstk *xstk = xcon->xstk;
    if (Xstk_size(xstk) < size + 1) {
        ESTK_PUSH(EMI_WARNING, EXEC_MSG_BADINST,
                  std::string("composite of ") + std::to_string(size) + " cells above the stack's bottom");
        return 0;
    }
    Dval head, count;
    Dval_fill(&count, BT_INTEGER, DVF_INIT, MTXID_BAD, 0);
    Dval_set_ival(&count, size);
    if (inst->oparg == 1) {
        Dval_fill(&head, BT_COMP, DVF_INIT | DVF_RELP, ctx, 0);
        Dval_set_ival(&head, 1);
        *Xstk_getdval(xstk, size) = head;
        *Xstk_getdval(xstk, size - 1) = count;
        return exec_nextinst(xcon);
    }
    auto *body = static_cast<Dval *>(Mtx_alloc(ctx, static_cast<size_t>(size) * sizeof(Dval)));
    if (body == nullptr) {
        ESTK_PUSH(EMI_WARNING, 4310);
        return 0;
    }
    for (int32_t i = 1; i < size; ++i)
        body[i] = *Xstk_getdval(xstk, size - 1 - i);
    body[0] = count;
    Xstk_pop(xstk, size + 1);
    Dval_fill(&head, BT_COMP, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(&head, body);
    if (!Xstk_push(xstk, &head, 1))
        return 0;
    return exec_nextinst(xcon);
}

int exec_cpush(XCON *xcon)
{
    MTXID ctx = Exec_getmtxid(xcon);
    if (ctx == MTXID_BAD)
        return 0;
    const bool spent = exec_operand_spends_top(xcon, xcon->pc);
    OPDESC od;
    if (!exec_get_instop(&od, xcon, xcon->pc, 1, 0))
        return 0;
    Dval copy;
    int ok = Dutl_copy(ctx, od.dval, &copy);
    if (spent)
        exec_release(od.dval);
    if (!ok)
        return 0;
    Xstk *xstk = xcon->xstk;
    if (Dval_get_basetype(&copy) != BT_COMP) {
        if (!Xstk_push(xstk, &copy, 1)) {
            exec_release(&copy);
            return 0;
        }
        return exec_nextinst(xcon);
    }
    Dval *body = Cpst_getbody(&copy);
    int32_t n = Dval_get_ival(body);
    Dval head;
    Dval_fill(&head, BT_COMP, DVF_INIT | DVF_RELP, ctx, 0);
    Dval_set_ival(&head, 1);
    if (!Xstk_push(xstk, &head, 1) || !Xstk_push(xstk, body, n)) {
        exec_release(&copy);
        return 0;
    }
    /* The members now belong to the stack cells; only the block goes. */
    if (Dval_is_absp(&copy))
        Mtx_free(Dval_get_utlval(&copy), body);
    return exec_nextinst(xcon);
}

} // extern "C"
