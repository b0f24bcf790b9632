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

/* The array methods: 1 with m.res set (or left null), 0 after the error. */
int exec_array_method(ExecMethodRun &m)
{
    XCON *xcon = m.xcon;
    int ok = 0;
    switch (m.method) {
    case 12: { /* join (a string) */
        m.nargs = 1;
        Dval *a = exec_marg_deref(xcon, m.nargs, 1);
        if (a == nullptr)
            break;
        if (!Dval_is_init(a)) {
            ESTK_PUSH(EMI_WARNING, 4300);
            break;
        }
        if ((ok = Dary_join(m.ctx, m.recv, a, &m.result)))
            m.res = &m.result;
        break;
    }
    case 13: { /* push (a element) */
        m.nargs = 1;
        Dval *a = exec_marg_deref(xcon, m.nargs, 1);
        if (a == nullptr)
            break;
        int32_t size = Dary_size(m.recv);
        if ((ok = Dary_insert(m.recv, size, a)))
            m.res = exec_mresult(BT_INTEGER, size);
        break;
    }
    case 14:   /* pop */
    case 19:   /* delete (a int) */
    case 20: { /* shift */
        int32_t at;
        if (m.method == 19) {
            m.nargs = 1;
            at = Dval_get_ival(exec_marg(xcon, m.nargs, 1));
        } else {
            at = m.method == 14 ? Dary_size(m.recv) - 1 : 0;
        }
        if ((ok = Dary_delete(m.ctx, m.recv, at, &m.result)))
            m.res = &m.result;
        break;
    }
    case 15: /* size */
        m.res = exec_mresult(BT_INTEGER, Dary_size(m.recv));
        ok = 1;
        break;
    case 16: /* min */
        m.res = exec_mresult(BT_INTEGER, 0);
        ok = 1;
        break;
    case 17: /* max */
        m.res = exec_mresult(BT_INTEGER, Dary_size(m.recv) - 1);
        ok = 1;
        break;
    case 18: { /* insert (a int, b element) */
        m.nargs = 2;
        int32_t at = Dval_get_ival(exec_marg(xcon, m.nargs, 1));
        Dval *b = exec_marg_deref(xcon, m.nargs, 2);
        if (b == nullptr)
            break;
        if ((ok = Dary_insert(m.recv, at, b)))
            m.res = exec_mresult(BT_INTEGER, at);
        break;
    }
    case 21: { /* unshift (a element) */
        m.nargs = 1;
        Dval *a = exec_marg_deref(xcon, m.nargs, 1);
        if (a == nullptr)
            break;
        if ((ok = Dary_insert(m.recv, 0, a)))
            m.res = exec_mresult(BT_INTEGER, 0);
        break;
    }
    case 22: /* clear */
        ok = Dary_clear(m.recv);
        break;
    case 23: /* sort */
        ok = Dary_sort(m.recv);
        break;
    case 148: { /* concatenate (a array) */
        m.nargs = 1;
        Dval *a = exec_marg_deref(xcon, m.nargs, 1);
        if (a != nullptr)
            ok = Dary_concatenate(a, m.recv);
        break;
    }
    default:
        QVD_ASSERT(0 && "array method number");
        return 0;
    }
    return ok;
}

/* The table methods, as the array methods. */
int exec_table_method(ExecMethodRun &m)
{
    XCON *xcon = m.xcon;
    int ok = 0;
    switch (m.method) {
    case 6:     /* index (a int) */
    case 146: { /* index, the position left on the stack */
        int32_t at = Dval_get_ival(exec_marg(xcon, 1, 1));
        m.nargs = m.method == 6 ? 1 : 0;
        if ((ok = Tabl_index_key(m.ctx, m.recv, at, &m.result)))
            m.res = &m.result;
        break;
    }
    case 17: /* the last position */
        m.res = exec_mresult(BT_INTEGER, Tabl_size(m.recv) - 1);
        ok = 1;
        break;
    case 24: { /* delete (a key) */
        m.nargs = 1;
        Dval *a = exec_marg_deref(xcon, m.nargs, 1);
        if (a == nullptr)
            break;
        if ((ok = Tabl_delete(m.ctx, m.recv, a, m.push ? &m.result : nullptr)) && m.push)
            m.res = &m.result;
        break;
    }
    case 25: { /* exists (a key) */
        m.nargs = 1;
        Dval *a = exec_marg_deref(xcon, m.nargs, 1);
        if (a == nullptr)
            break;
        m.res = exec_mresult(BT_BOOLEAN, Tabl_exists(m.recv, a) == 1 ? 1 : 0);
        ok = 1;
        break;
    }
    case 26: /* clear */
        ok = Tabl_clear(m.recv);
        break;
    case 27: { /* set_default (a value) */
        m.nargs = 1;
        Dval *a = exec_marg_deref(xcon, m.nargs, 1);
        if (a != nullptr)
            ok = Tabl_set_default(m.recv, a);
        break;
    }
    case 28: /* keys */
    case 29: /* values */
        if ((ok = Tabl_keyval(m.method == 28 ? 1 : 0, m.ctx, m.recv, &m.result)))
            m.res = &m.result;
        break;
    case 30: /* size */
        m.res = exec_mresult(BT_INTEGER, Tabl_size(m.recv));
        ok = 1;
        break;
    case 147: /* set_size (a int) */
        m.nargs = 1;
        ok = Tabl_set_size(m.recv, Dval_get_ival(exec_marg(xcon, m.nargs, 1)));
        break;
    default:
        QVD_ASSERT(0 && "table method number");
        return 0;
    }
    return ok;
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

/* ARRAY and TABLE with their popping forms: the traced method runs on the receiver, then
 * the common end; the receiver is released last. */
int exec_container_method(XCON *xcon, int recv_bt, int push_opcode, bool (*writes)(int method),
                          int (*run)(ExecMethodRun &m))
{
    ExecMethodRun m;
    ExecMethodTrace mt;
    if (!exec_method_open(&m, xcon, recv_bt, push_opcode, writes(xcon->pc->oparg) ? 1 : 0, &mt))
        return 0;
    int done = run(m) ? exec_container_finish(xcon, mt, m.nargs, m.res, m.push) : 0;
    exec_method_release(&m);
    return done;
}

} // namespace

extern "C" {

int exec_arrayop(XCON *xcon)
{
    return exec_container_method(xcon, BT_ARRAY, OP_ARRAY, exec_array_writes, exec_array_method);
}

int exec_tableop(XCON *xcon)
{
    return exec_container_method(xcon, BT_TABLE, OP_TABLE, exec_table_writes, exec_table_method);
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
    return exec_push_next(xcon, &head);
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
