#define QVD_SRC "src/acc/exec_text"
#include "acc/exec_methods.h"

#include <string.h>

#include <algorithm>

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

/* CONCAT and MATCH: the operand (right) and the top (left), both strings, taken as
 * (first, second) = (left, right), or the other way round when the oparg is 1; make
 * builds the cell that is written over the top. An operand that was a value popped off
 * the stack has its body freed when done. */
int exec_text_pair(XCON *xcon, int (*make)(MTXID ctx, const Dval *first, const Dval *second, Dval *out))
{
    const bool spent = exec_operand_spends_top(xcon, xcon->pc);
    OPDESC right, left;
    right.dval = nullptr;
    if (!exec_get_pair(xcon, &right, &left)) {
        if (spent && right.dval != nullptr)
            exec_release(right.dval);
        return 0;
    }
    int leftbt = Dval_get_basetype(left.dval), rightbt = Dval_get_basetype(right.dval);
    QVD_ASSERT(leftbt == rightbt && leftbt == BT_STRING);
    const Dval *first = left.dval, *second = right.dval;
    if (xcon->pc->oparg == 1)
        std::swap(first, second);
    int ok = 0;
    MTXID ctx = Exec_getmtxid(xcon);
    Dval out;
    if (ctx != MTXID_BAD && make(ctx, first, second, &out))
        ok = exec_overwrite_top(xcon, &out);
    if (spent)
        exec_release(right.dval);
    return ok ? exec_nextinst(xcon) : 0;
}

/* CONCAT whose left string is a value of the stack's own (a copy pushed for it, the
 * result of an earlier CONCAT) in the context the instruction would make its result in:
 * the right string is appended to that body, which becomes the result, instead of both
 * being copied into a new one and the old body freed. The result is the one the general
 * path makes, to its capacity (exact growth); anything else (the oparg's swapped order,
 * a reference on the top, another context, a body with room beyond what the general
 * path would give, a right operand that is no spent stack value) takes the general
 * path. -1 when it is not for this path, else the instruction's outcome (0 when the
 * body could not grow: the error is pushed, the right operand spent as the general path
 * spends it). */
int exec_concat_in_place(XCON *xcon)
{
    const Inst *pc = xcon->pc;
    if (pc->oparg != 0 || !exec_operand_spends_top(xcon, pc) || Xstk_size(xcon->xstk) < 2)
        return -1;
    Dval *right = Xstk_gettos_dval(xcon->xstk);
    Dval *left = Xstk_getdval(xcon->xstk, 1);
    if (Dval_get_basetype(right) != BT_STRING || Dval_get_basetype(left) != BT_STRING || !Dval_is_init(left) ||
        !Dval_is_absp(left) || Dval_get_ptr(left) == nullptr)
        return -1;
    MTXID ctx = Exec_getmtxid(xcon);
    if (ctx == MTXID_BAD || Dval_get_utlval(left) != ctx)
        return -1;
    Dstr *a = exec_dstr(left), *b = exec_dstr(right);
    int64_t made = static_cast<int64_t>(Dstr_length(a)) + Dstr_length(b) + 1;
    if (a->capacity > std::max<int64_t>(made, DSTR_MIN_CAPACITY))
        return -1;
    Dstr *grown = Dstr_length(b) > 0 ? Dstr_catstr(ctx, a, Dstr_getstr(b), Dstr_length(b)) : a;
    if (grown != nullptr)
        exec_mbody(left, BT_STRING, ctx, grown); /* the cell the general path writes */
    exec_release(right);
    Xstk_pop(xcon->xstk, 1);
    return grown != nullptr ? 1 : 0;
}

/* The string methods: 1 with m.res (or m.result) set, 0 after the error. */
int exec_string_method(ExecMethodRun &m)
{
    XCON *xcon = m.xcon;
    Dstr *body = exec_dstr(m.recv);
    int ok = 0;
    switch (m.method) {
    case 0:   /* length */
    case 201: /* getCharCount: one character is one byte in this engine */
    case 202: /* lengthInACP: the length in bytes */
        m.res = exec_mresult(BT_INTEGER, Dstr_length(body));
        ok = 1;
        break;
    case 1:   /* substr (a, b) */
    case 203: /* substr_in_chars (a, b): characters are bytes */
    case 3: { /* rest (a) */
        m.nargs = m.method == 3 ? 1 : 2;
        int32_t a = Dval_get_ival(exec_marg(xcon, m.nargs, 1));
        int32_t b = m.method == 3 ? -1 : Dval_get_ival(exec_marg(xcon, m.nargs, 2));
        Dstr *sub = Dstr_substr(m.ctx, body, a, b);
        if ((ok = sub != nullptr))
            exec_mbody(&m.result, BT_STRING, m.ctx, sub);
        break;
    }
    case 2: { /* parse (a string, b boolean) */
        m.nargs = 2;
        const char *a = exec_marg_text(xcon, m.nargs, 1);
        if (a == nullptr)
            break;
        int all = Dval_get_ival(exec_marg(xcon, m.nargs, 2));
        ok = Dstr_parse(m.ctx, body, a, all, &m.result);
        break;
    }
    case 4: { /* chop (a string) */
        m.nargs = 1;
        const char *a = exec_marg_text(xcon, m.nargs, 1);
        if (a == nullptr)
            break;
        /* 0 only says the suffix was not there: the receiver stays as it is. */
        (void)Dstr_chop(body, a, 0);
        ok = m.push ? Dutl_copy(m.ctx, m.recv, &m.result) : 1;
        break;
    }
    case 5: { /* replace (a pattern, b replacement, c all) */
        m.nargs = 3;
        const char *a = exec_marg_text(xcon, m.nargs, 1);
        if (a == nullptr)
            break;
        const char *b = exec_marg_text(xcon, m.nargs, 2);
        if (b == nullptr)
            break;
        int all = Dval_get_ival(exec_marg(xcon, m.nargs, 3));
        MTXID own = Dval_get_utlval(m.recv);
        if (own == MTXID_BAD)
            own = m.ctx;
        Dval replaced;
        if (!Dstr_replace(own, body, a, b, all, &replaced))
            break;
        Dutl_free(m.recv);
        Dval_set_ptr(m.recv, Dval_get_ptr(&replaced));
        Dval_set_utlval(m.recv, Dval_get_utlval(&replaced));
        Dval_set_dvflags(m.recv, DVF_INIT | DVF_ABSP);
        ok = m.push ? Dutl_copy(m.ctx, m.recv, &m.result) : 1;
        break;
    }
    case 6:   /* index (a) */
    case 7: { /* rindex (a) */
        m.nargs = 1;
        const char *a = exec_marg_text(xcon, m.nargs, 1);
        if (a != nullptr)
            ok = Dstr_index(m.ctx, body, a, &m.result, m.method == 7);
        break;
    }
    case 8:   /* regindex (a) */
    case 9: { /* rregindex (a) */
        m.nargs = 1;
        const char *a = exec_marg_text(xcon, m.nargs, 1);
        if (a != nullptr)
            ok = Dstr_regindex(m.ctx, body, a, &m.result, m.method == 9);
        break;
    }
    case 10: { /* extract (a pattern, b cut) */
        m.nargs = 2;
        const char *a = exec_marg_text(xcon, m.nargs, 1);
        if (a == nullptr)
            break;
        int cut = Dval_get_ival(exec_marg(xcon, m.nargs, 2));
        ok = Dstr_extract(m.ctx, body, a, cut, &m.result);
        break;
    }
    case 11: { /* split (a) */
        m.nargs = 1;
        const char *a = exec_marg_text(xcon, m.nargs, 1);
        if (a != nullptr)
            ok = Dstr_split(m.ctx, body, a, &m.result);
        break;
    }
    case 34: /* to_dizidu */
        if ((ok = Dutl_asc2dval(m.ctx, Dstr_getstr(body), &m.result) != nullptr)) {
            if (!Dval_is_generic(&m.result))
                Dval_set_generic(&m.result, 1);
        }
        break;
    case 160: { /* hex2bin */
        Bnry *bin = Bnry_from_dstr(m.ctx, body);
        if ((ok = bin != nullptr))
            exec_mbody(&m.result, BT_BINARY, m.ctx, bin);
        break;
    }
    default:
        QVD_ASSERT(0 && "string method number");
        return 0;
    }
    return ok;
}

/* The binary methods, as the string methods. */
int exec_binary_method(ExecMethodRun &m)
{
    XCON *xcon = m.xcon;
    int ok = 0;
    switch (m.method) {
    case 0: /* length */
        m.res = exec_mresult(BT_INTEGER, Bnry_length(exec_bnry(m.recv)));
        ok = 1;
        break;
    case 148: { /* concatenate (a binary) */
        m.nargs = 1;
        Dval *a = exec_marg_deref(xcon, m.nargs, 1);
        if (a == nullptr)
            break;
        if (!(ok = Bnry_concatenate(m.recv, a)))
            break;
        if (m.push)
            ok = Dutl_copy(m.ctx, m.recv, &m.result);
        break;
    }
    case 159: { /* bin2hex */
        Dstr *hex = Bnry_to_dstr(m.ctx, nullptr, m.recv);
        if ((ok = hex != nullptr))
            exec_mbody(&m.result, BT_STRING, m.ctx, hex);
        break;
    }
    case 161: { /* slice (a, b) */
        m.nargs = 2;
        int32_t a = Dval_get_ival(exec_marg(xcon, m.nargs, 1));
        int32_t b = Dval_get_ival(exec_marg(xcon, m.nargs, 2));
        if (a < 0) {
            ESTK_PUSH(EMI_WARNING, EXEC_MSG_BADINST,
                      std::string("binary slice from a negative start ") + std::to_string(a));
            break;
        }
        Bnry *part = Bnry_slice(m.ctx, exec_bnry(m.recv), a, b);
        if ((ok = part != nullptr))
            exec_mbody(&m.result, BT_BINARY, m.ctx, part);
        break;
    }
    default:
        QVD_ASSERT(0 && "binary method number");
        return 0;
    }
    return ok;
}

/* STRING and BINARY with their popping forms: the method runs on the receiver, which is
 * then released; the arguments are popped and the result (m.result unless the method
 * names another) pushed, except by the popping form, which frees a result it made. */
int exec_text_method(XCON *xcon, int recv_bt, int push_opcode, int (*run)(ExecMethodRun &m))
{
    ExecMethodRun m;
    if (!exec_method_open(&m, xcon, recv_bt, push_opcode, 0, nullptr))
        return 0;
    m.res = &m.result;
    int ok = run(m);
    exec_method_release(&m);
    if (!ok)
        return 0;
    if (!m.push && m.res == &m.result && Dval_is_init(&m.result))
        exec_release(&m.result);
    Exec_popargs(xcon->xstk, m.nargs);
    if (m.push && !Xstk_push(xcon->xstk, m.res, 1))
        return 0;
    return exec_nextinst(xcon);
}

/* 2ASC and GENERIC: a string made from the operand, pushed. */
int exec_push_text_of(XCON *xcon, Dstr *(*make)(MTXID ctx, const Dval *operand))
{
    ExecMethodRun m;
    if (!exec_method_open(&m, xcon, BT_BAD, xcon->pc->opcode, 0, nullptr))
        return 0;
    Dstr *text = make(m.ctx, m.recv);
    exec_method_release(&m);
    if (text == nullptr)
        return 0;
    Dval cell;
    exec_mbody(&cell, BT_STRING, m.ctx, text);
    return exec_push_next(xcon, &cell);
}

} // namespace

int exec_method_open(ExecMethodRun *m, XCON *xcon, int recv_bt, int push_opcode, int write,
                     ExecMethodTrace *mt)
{
    const Inst *inst = xcon->pc;
    m->xcon = xcon;
    m->method = inst->oparg;
    m->push = inst->opcode == push_opcode;
    m->spent = exec_operand_spends_top(xcon, inst);
    OPDESC od;
    if (!exec_get_instop(&od, xcon, inst, 1, write))
        return 0;
    if (recv_bt != BT_BAD && Dval_get_basetype(od.dval) != recv_bt) {
        ESTK_PUSH(EMI_WARNING, EXEC_MSG_BADINST, "method of a receiver of another type");
        return 0;
    }
    m->recv = od.dval;
    if (mt != nullptr)
        exec_method_trace_begin(mt, xcon, recv_bt, m->method, m->recv);
    m->ctx = Exec_getmtxid(xcon);
    if (m->ctx == MTXID_BAD) {
        exec_method_release(m);
        return 0;
    }
    Dval_fill(&m->result, BT_BAD, 0, MTXID_BAD, 0);
    m->res = nullptr;
    m->nargs = 0;
    return 1;
}

void exec_method_release(ExecMethodRun *m)
{
    if (m->spent)
        exec_release(m->recv);
    m->spent = false;
}

extern "C" {

int exec_concat(XCON *xcon)
{
    if (int done = exec_concat_in_place(xcon); done >= 0)
        return done ? exec_nextinst(xcon) : 0;
    return exec_text_pair(xcon, [](MTXID ctx, const Dval *first, const Dval *second, Dval *out) {
        Dstr *a = exec_dstr(first), *b = exec_dstr(second);
        int32_t la = Dstr_length(a), lb = Dstr_length(b);
        Dstr *body = Dstr_create(ctx, nullptr, la + lb);
        if (body != nullptr && la > 0)
            body = Dstr_catstr(ctx, body, Dstr_getstr(a), la);
        if (body != nullptr && lb > 0)
            body = Dstr_catstr(ctx, body, Dstr_getstr(b), lb);
        if (body == nullptr)
            return 0;
        exec_mbody(out, BT_STRING, ctx, body);
        return 1;
    });
}

int exec_match(XCON *xcon)
{
    /* first is the subject, second the pattern. */
    return exec_text_pair(xcon, [](MTXID ctx, const Dval *first, const Dval *second, Dval *out) {
        int truth = Dstr_match(ctx, Dstr_dval2str(first), Dstr_dval2str(second)) == 1;
        *out = *exec_mresult(BT_BOOLEAN, truth);
        return 1;
    });
}

int exec_strop(XCON *xcon)
{
    return exec_text_method(xcon, BT_STRING, OP_STRING, exec_string_method);
}

int exec_binop(XCON *xcon)
{
    return exec_text_method(xcon, BT_BINARY, OP_BINARY, exec_binary_method);
}

int exec_toascii(XCON *xcon)
{
    return exec_push_text_of(xcon, [](MTXID ctx, const Dval *operand) {
        return Dutl_dval2asc(ctx, nullptr, operand);
    });
}

int exec_genericop(XCON *xcon)
{
    return exec_push_text_of(xcon, [](MTXID ctx, const Dval *operand) {
        return Dstr_create(ctx, Dutl_btname(operand), 0);
    });
}

} // extern "C"
