#define QVD_SRC "src/acc/exec_fast"
/*
 * exec_fast.cpp - the short paths of the commonest instructions.
 *
 * Loops and small functions spend their time in a handful of instructions on integer
 * locals: pushes, integer arithmetic and comparison, steps and assignments (jumps have
 * their short path in exec_jump itself). Each
 * short path here recognises its common case from the instruction and the cells it
 * names, does the work on the stack's cells directly, and otherwise hands the
 * instruction to the general handler, which decodes it in full. A short path gives
 * exactly the general handler's result: the same cells, the same exec_tmpdval, the same
 * program counter.
 *
 * The common case of an operand (exec_fast_operand): an immediate of base type integer
 * or boolean, or a frame slot without address-mode flags that holds an initialised
 * plain integer or boolean (no generic mark, no reference, no body). Everything else
 * (references, members, indexes, segments, uninitialised reads) goes the general way,
 * which also reports the errors.
 */
#include "acc/exec_fast.h"

#include <stdint.h>
#include <string.h>

#include <utility>

#include "acc.obj/xstk.h"
#include "acc/exec.h"
#include "util/qvd.h"

namespace {

inline Dval *fast_cells(const Xstk *xstk) { return static_cast<Dval *>(xstk->seg->data); }

inline int32_t fast_size(const Xstk *xstk) { return xstk->seg->numused; }

/* A cell that holds an initialised value of base type bt and nothing else. */
inline bool fast_plain(const Dval *cell, int bt) { return cell->flags == DVF_INIT && cell->gnrcbt == bt; }

/* The scalar result exec_mresult builds: in exec_tmpdval, which it answers. */
inline Dval *fast_result(int bt, int32_t word)
{
    memset(&exec_tmpdval, 0, sizeof exec_tmpdval);
    exec_tmpdval.gnrcbt = static_cast<uint8_t>(bt);
    exec_tmpdval.flags = DVF_INIT;
    exec_tmpdval.utlval = MTXID_BAD;
    exec_tmpdval.v.ival = word;
    return &exec_tmpdval;
}

/* The top cell when it holds a plain value of base type bt, else null. */
inline Dval *fast_top(XCON *xcon, int bt)
{
    int32_t size = fast_size(xcon->xstk);
    if (size <= 0)
        return nullptr;
    Dval *top = fast_cells(xcon->xstk) + (size - 1);
    return fast_plain(top, bt) ? top : nullptr;
}

/* Appends a cell when the stack has room for it without growing; false otherwise (the
 * caller then takes the general way, which grows the stack or reports). */
inline bool fast_push(XCON *xcon, const Dval *cell)
{
    Oseg *seg = xcon->xstk->seg;
    if (seg->numused >= seg->capacity || seg->numused >= OSEG_MAX_ELEMENTS)
        return false;
    fast_cells(xcon->xstk)[seg->numused++] = *cell;
    return true;
}

/* The instruction's own operand in its common case, of base type bt; null otherwise.
 * An immediate is built in exec_tmpdval, as the general decoding does. */
[[gnu::always_inline]] inline Dval *exec_fast_operand(XCON *xcon, const Inst *inst, int bt)
{
    if (INST_ADM_FLAGS(inst->admode) != 0)
        return nullptr;
    switch (INST_ADM_TYPE(inst->admode)) {
    case AMT_FRAME: {
        Xstk *xstk = xcon->xstk;
        int32_t size = fast_size(xstk);
        XSTKPTR base = xcon->stkbase;
        if (base == XSTKPTR_BAD) {
            if (size <= 0)
                return nullptr;
            base = XSTKPTR_BASE + size - 1;
        }
        int32_t elno = (base + inst->operand) & 0xffff;
        if (elno >= size)
            return nullptr;
        Dval *cell = fast_cells(xstk) + elno;
        return fast_plain(cell, bt) ? cell : nullptr;
    }
    case AMT_IMMEDIATE:
        if (inst->modearg != bt)
            return nullptr;
        return fast_result(bt, inst->operand);
    default:
        return nullptr;
    }
}

/* The right operand of a two-operand instruction and the left one under it, both of
 * base type bt: the instruction's operand (a stack operand of word 0 is the top, which
 * is popped) and then the top. False, with nothing changed, when either is not in its
 * common case. */
[[gnu::always_inline]] inline bool fast_pair(XCON *xcon, const Inst *inst, int bt, Dval *right, Dval **left)
{
    if (INST_ADM_TYPE(inst->admode) == AMT_STACK && INST_ADM_FLAGS(inst->admode) == 0 && inst->operand == 0) {
        int32_t size = fast_size(xcon->xstk);
        if (size < 2)
            return false;
        Dval *cells = fast_cells(xcon->xstk);
        if (!fast_plain(&cells[size - 1], bt) || !fast_plain(&cells[size - 2], bt))
            return false;
        *right = cells[size - 1];
        xcon->xstk->seg->numused = size - 1;
        *left = &cells[size - 2];
        return true;
    }
    Dval *r = exec_fast_operand(xcon, inst, bt);
    if (r == nullptr)
        return false;
    Dval *l = fast_top(xcon, bt);
    if (l == nullptr)
        return false;
    *right = *r;
    *left = l;
    return true;
}

/* ---- the short paths ------------------------------------------------------------ */

int fast_push_op(XCON *xcon)
{
    const Inst *inst = xcon->pc;
    Dval *cell = exec_fast_operand(xcon, inst, BT_INTEGER);
    if (cell == nullptr || !fast_push(xcon, cell))
        return exec_push(xcon);
    xcon->pc += 1;
    return 1;
}

/* ADD SUB MUL AND OR XOR on integers; DIV and MOD when the divisor is not 0 (NPADD and
 * the rest go the general way). */
int fast_bin_mathop(XCON *xcon)
{
    const Inst *inst = xcon->pc;
    const int op = inst->opcode;
    Xstk *xstk = xcon->xstk;
    int32_t size_before = fast_size(xstk);
    Dval right;
    Dval *left;
    if (!fast_pair(xcon, inst, BT_INTEGER, &right, &left))
        return exec_bin_mathop(xcon);
    int32_t l = left->v.ival, r = right.v.ival;
    if (inst->oparg == 1 && (op == OP_SUB || op == OP_DIV || op == OP_MOD))
        std::swap(l, r);
    auto ul = static_cast<uint32_t>(l), ur = static_cast<uint32_t>(r);
    int32_t value;
    switch (op) {
    case OP_ADD: value = static_cast<int32_t>(ul + ur); break;
    case OP_SUB: value = static_cast<int32_t>(ul - ur); break;
    case OP_MUL: value = static_cast<int32_t>(ul * ur); break;
    case OP_AND: value = static_cast<int32_t>(ul & ur); break;
    case OP_OR: value = static_cast<int32_t>(ul | ur); break;
    case OP_XOR: value = static_cast<int32_t>(ul ^ ur); break;
    case OP_DIV:
    case OP_MOD:
        if (r == 0) {
            /* The general handler reports it: give it the stack as it found it. */
            xstk->seg->numused = size_before;
            return exec_bin_mathop(xcon);
        }
        if (op == OP_DIV)
            value = (l == INT32_MIN && r == -1) ? INT32_MIN : l / r;
        else
            value = r == -1 ? 0 : l % r;
        break;
    default:
        xstk->seg->numused = size_before;
        return exec_bin_mathop(xcon);
    }
    *left = *fast_result(BT_INTEGER, value);
    xcon->pc += 1;
    return 1;
}

/* LESS GTR LEQ GEQ EQUAL NEQ on integers. */
int fast_relop(XCON *xcon)
{
    const Inst *inst = xcon->pc;
    Dval right;
    Dval *left;
    if (!fast_pair(xcon, inst, BT_INTEGER, &right, &left))
        return exec_relop(xcon);
    int32_t l = left->v.ival, r = right.v.ival;
    if (inst->oparg == 1)
        std::swap(l, r);
    bool truth;
    switch (inst->opcode) {
    case OP_LESS: truth = l < r; break;
    case OP_GTR: truth = l > r; break;
    case OP_LEQ: truth = l <= r; break;
    case OP_GEQ: truth = l >= r; break;
    case OP_EQUAL: truth = l == r; break;
    case OP_NEQ: truth = l != r; break;
    default: QVD_ASSERT(0); return 0;
    }
    *left = *fast_result(BT_BOOLEAN, truth ? 1 : 0);
    xcon->pc += 1;
    /* A conditional jump on the boolean just made is taken here, as its own short path
     * would take it next: unless instruction hooks are to see it on its own. */
    Inst *next = xcon->pc;
    const Oseg *code = xcon->codeseg;
    if (code == nullptr || next >= static_cast<const Inst *>(code->data) + code->numused)
        return 1;
    const int cond = next->oparg;
    if (next->opcode != OP_JUMP || cond < 1 || cond > 4 || INST_ADM_TYPE(next->admode) != AMT_RELATIVE ||
        Exec_inst_hooks_on())
        return 1;
    bool jump = (cond == 1 || cond == 3) ? truth : !truth;
    if (cond <= 2 || !jump)
        xcon->xstk->seg->numused -= 1;
    xcon->pc = next + (jump ? next->operand : 1);
    return 1;
}

/* INC PINC DEC PDEC of an integer. */
int fast_step(XCON *xcon)
{
    const Inst *inst = xcon->pc;
    const int op = inst->opcode;
    if ((op != OP_INC && op != OP_PINC && op != OP_DEC && op != OP_PDEC) || INST_ADM_TYPE(inst->admode) != AMT_FRAME)
        return exec_un_mathop(xcon);
    Dval *cell = exec_fast_operand(xcon, inst, BT_INTEGER);
    if (cell == nullptr)
        return exec_un_mathop(xcon);
    auto by = static_cast<uint32_t>(inst->oparg);
    uint32_t value = (op == OP_INC || op == OP_PINC) ? cell->v.uval + by : cell->v.uval - by;
    cell->v.pval = 0; /* the whole word, as every 32-bit setter stores it */
    cell->v.uval = value;
    if (op == OP_INC || op == OP_DEC) {
        Dval *result = fast_result(BT_INTEGER, cell->v.ival);
        if (!fast_push(xcon, result))
            return Xstk_push(xcon->xstk, result, 1) ? exec_nextinst(xcon) : 0;
    }
    xcon->pc += 1;
    return 1;
}

/* ASSIGN PASSIGN of an integer or boolean to a frame slot of its own type. */
int fast_assign(XCON *xcon)
{
    const Inst *inst = xcon->pc;
    if (INST_ADM_TYPE(inst->admode) != AMT_FRAME || INST_ADM_FLAGS(inst->admode) != 0)
        return exec_assign(xcon);
    Xstk *xstk = xcon->xstk;
    int32_t size = fast_size(xstk);
    if (size <= 0)
        return exec_assign(xcon);
    XSTKPTR base = xcon->stkbase == XSTKPTR_BAD ? XSTKPTR_BASE + size - 1 : xcon->stkbase;
    int32_t elno = (base + inst->operand) & 0xffff;
    if (elno >= size)
        return exec_assign(xcon);
    Dval *cells = fast_cells(xstk);
    Dval *target = cells + elno;
    Dval *source = cells + (size - 1);
    int bt = source->gnrcbt;
    /* The target may be uninitialised (an assignment is a write), but nothing else. */
    if ((bt != BT_INTEGER && bt != BT_BOOLEAN) || source->flags != DVF_INIT || target->gnrcbt != bt ||
        (target->flags & ~DVF_INIT) != 0)
        return exec_assign(xcon);
    if (target != source)
        *target = *source;
    if (inst->opcode == OP_PASSIGN)
        xstk->seg->numused = size - 1;
    xcon->pc += 1;
    return 1;
}

} // namespace

extern "C" ExecHandler exec_fast_pick(int opcode, ExecHandler general)
{
    (void)opcode; /* each short path tells its own opcodes apart and leaves the rest */
    if (general == exec_push)
        return fast_push_op;
    if (general == exec_bin_mathop)
        return fast_bin_mathop;
    if (general == exec_relop)
        return fast_relop;
    if (general == exec_un_mathop)
        return fast_step;
    if (general == exec_assign)
        return fast_assign;
    return general;
}
