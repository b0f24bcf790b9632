/*
 * exec_fast.h - the short paths of the commonest instructions (exec_fast.cpp), private
 * to the interpreter: the dispatch table in exec.cpp holds their handlers, and the
 * instruction loop (xcon.cpp) takes the hottest of them itself, without a call, while no
 * instruction hook is installed. The inline parts below are written once for both.
 */
#ifndef QVD_ACC_EXEC_FAST_H
#define QVD_ACC_EXEC_FAST_H

#include "acc/exec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The handler the dispatch table holds for an opcode whose general handler is general:
 * the short path of that handler, which falls back on it itself, when there is one;
 * else general. */
ExecHandler exec_fast_pick(int opcode, ExecHandler general);

#ifdef __cplusplus
}

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <utility>

#include "acc.obj/xstk.h"

inline Dval *fast_cells(const Xstk *xstk) { return static_cast<Dval *>(xstk->seg->data); }

inline int32_t fast_size(const Xstk *xstk) { return xstk->seg->numused; }

/* A cell that holds an initialised value of base type bt and nothing else. */
inline bool fast_plain(const Dval *cell, int bt) { return cell->flags == DVF_INIT && cell->gnrcbt == bt; }

/* A scalar cell as exec_mresult builds it, here in a local: base type, INIT, no owner
 * context, the 32-bit value in a cleared word. Made of its two 8-byte halves, which
 * the compiler stores directly. */
static_assert(sizeof(Dval) == 16 && offsetof(Dval, utlval) == 4 && offsetof(Dval, v) == 8 &&
                  __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "fast_cell lays out the cell by hand");
[[gnu::always_inline]] inline Dval fast_cell(int bt, int32_t word)
{
    const uint64_t half[2] = {static_cast<uint8_t>(bt) | uint64_t{DVF_INIT} << 8 |
                                  uint64_t{static_cast<uint32_t>(MTXID_BAD)} << 32,
                              static_cast<uint32_t>(word)};
    Dval cell;
    memcpy(&cell, half, sizeof cell);
    return cell;
}

/* The scalar result exec_mresult builds: in exec_tmpdval, which it answers. */
inline Dval *fast_result(int bt, int32_t word)
{
    exec_tmpdval = fast_cell(bt, word);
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

/* The integer operations the short paths do themselves; false for the others. */
inline bool fast_int_op(int op, int32_t l, int32_t r, int32_t *value)
{
    auto ul = static_cast<uint32_t>(l), ur = static_cast<uint32_t>(r);
    switch (op) {
    case OP_ADD: *value = static_cast<int32_t>(ul + ur); return true;
    case OP_SUB: *value = static_cast<int32_t>(ul - ur); return true;
    case OP_MUL: *value = static_cast<int32_t>(ul * ur); return true;
    case OP_AND: *value = static_cast<int32_t>(ul & ur); return true;
    case OP_OR: *value = static_cast<int32_t>(ul | ur); return true;
    case OP_XOR: *value = static_cast<int32_t>(ul ^ ur); return true;
    default: return false;
    }
}

/* The integer comparisons; false for other opcodes. */
inline bool fast_int_compare(int op, int32_t l, int32_t r, bool *truth)
{
    switch (op) {
    case OP_LESS: *truth = l < r; return true;
    case OP_GTR: *truth = l > r; return true;
    case OP_LEQ: *truth = l <= r; return true;
    case OP_GEQ: *truth = l >= r; return true;
    case OP_EQUAL: *truth = l == r; return true;
    case OP_NEQ: *truth = l != r; return true;
    default: return false;
    }
}

/* A conditional jump on the boolean on top (conditions 1 to 4), or -1 for another
 * instruction. */
inline int fast_bool_jump(const Inst *inst)
{
    if (inst->opcode != OP_JUMP || inst->oparg < 1 || inst->oparg > 4 || INST_ADM_TYPE(inst->admode) != AMT_RELATIVE)
        return -1;
    return inst->oparg;
}

/* Whether a conditional jump on truth is taken, and whether it pops the boolean. */
inline bool fast_jump_taken(int cond, bool truth, bool *pop)
{
    bool jump = (cond == 1 || cond == 3) ? truth : !truth;
    *pop = cond <= 2 || !jump;
    return jump;
}

/* What a run's instructions see of the stack: its cells and their count, and the
 * call's frame base (a run is taken only within a call's frame). */
struct FastFrame {
    Dval *cells;
    int32_t size;
    XSTKPTR base;
};

/* An integer operand in its common case, read without building anything: a plain
 * integer frame slot below size, or an integer immediate (*imm set). False otherwise. */
inline bool fast_int_operand(const FastFrame &f, const Inst *inst, int32_t *value, bool *imm)
{
    switch (inst->admode) {
    case INST_MKADMODE(AMT_FRAME, 0): {
        int32_t elno = (f.base + inst->operand) & 0xffff;
        if (elno >= f.size || !fast_plain(&f.cells[elno], BT_INTEGER))
            return false;
        *value = f.cells[elno].v.ival;
        *imm = false;
        return true;
    }
    case INST_MKADMODE(AMT_IMMEDIATE, 0):
        if (inst->modearg != BT_INTEGER)
            return false;
        *value = inst->operand;
        *imm = true;
        return true;
    default:
        return false;
    }
}

/* PUSH x followed by an integer operation with y and PASSIGN to a frame slot, or by an
 * integer comparison with y and a conditional jump, or by an integer operation with y
 * and anything else (the push and the operation then): the run in one step. The push's
 * operand x is read, the stack has room for it. False, with nothing changed, when the
 * run is not in its common case. The operation's operand and the assignment's target are
 * frame slots the push has not made, so they are read and written as the instructions
 * one by one would. */
[[gnu::always_inline]] inline bool fast_push_run(XCON *xcon, const Inst *inst, const FastFrame &f, int32_t x)
{
    const Inst *op = inst + 1, *last = inst + 2;
    int32_t y;
    bool imm;
    if (!fast_int_operand(f, op, &y, &imm))
        return false;
    int32_t l = x, r = y;
    const int opcode = op->opcode;
    if (op->oparg == 1 &&
        (opcode == OP_SUB || opcode == OP_LESS || opcode == OP_GTR || opcode == OP_LEQ || opcode == OP_GEQ))
        std::swap(l, r);
    int32_t value;
    if (last->opcode == OP_PASSIGN && last->admode == INST_MKADMODE(AMT_FRAME, 0) &&
        fast_int_op(opcode, l, r, &value)) {
        int32_t elno = (f.base + last->operand) & 0xffff;
        Dval *target = &f.cells[elno];
        if (elno < f.size && target->gnrcbt == BT_INTEGER && (target->flags & ~DVF_INIT) == 0) {
            exec_tmpdval = fast_cell(BT_INTEGER, value);
            *target = exec_tmpdval;
            xcon->pc += 3;
            return true;
        }
    }
    const int cond = fast_bool_jump(last);
    bool truth;
    if (cond < 0 || !fast_int_compare(opcode, l, r, &truth)) {
        /* The push and the integer operation alone: the result takes the pushed cell's
         * place on top, as the operation would have left it there. */
        if (!fast_int_op(opcode, l, r, &value))
            return false;
        exec_tmpdval = fast_cell(BT_INTEGER, value);
        f.cells[f.size] = exec_tmpdval;
        xcon->xstk->seg->numused = f.size + 1;
        xcon->pc += 2;
        return true;
    }
    bool pop;
    bool jump = fast_jump_taken(cond, truth, &pop);
    exec_tmpdval = fast_cell(BT_BOOLEAN, truth ? 1 : 0);
    if (!pop) {
        f.cells[f.size] = exec_tmpdval;
        xcon->xstk->seg->numused = f.size + 1;
    }
    xcon->pc += 2 + (jump ? last->operand : 1);
    return true;
}


/* PUSH of an integer frame slot or immediate in a call's frame, with room on the stack
 * without growing, and the run it starts (fast_push_run) when one lies before run_end:
 * the end of the running code while no instruction hook is installed, else null. True
 * once done, pc stepped past what ran; false, with nothing changed, otherwise. */
[[gnu::always_inline]] inline bool fast_push_common(XCON *xcon, const Inst *inst, const Inst *run_end)
{
    Oseg *seg = xcon->xstk->seg;
    const FastFrame f = {static_cast<Dval *>(seg->data), seg->numused, xcon->stkbase};
    int32_t x;
    bool imm;
    if (f.base == XSTKPTR_BAD || f.size >= seg->capacity || f.size >= OSEG_MAX_ELEMENTS ||
        !fast_int_operand(f, inst, &x, &imm))
        return false;
    if (run_end != nullptr && inst + 2 < run_end && fast_push_run(xcon, inst, f, x))
        return true;
    if (imm) {
        exec_tmpdval = fast_cell(BT_INTEGER, x);
        f.cells[f.size] = exec_tmpdval;
    } else {
        f.cells[f.size] = f.cells[(f.base + inst->operand) & 0xffff];
    }
    seg->numused = f.size + 1;
    xcon->pc += 1;
    return true;
}

/* ADD SUB MUL AND OR XOR on integers, DIV and MOD when the divisor is not 0, both
 * operands in their common case: true once done; false, with nothing changed, for the
 * general handler (other opcodes, other operands, a zero divisor, which it reports). */
[[gnu::always_inline]] inline bool fast_mathop_common(XCON *xcon, const Inst *inst)
{
    const int op = inst->opcode;
    Xstk *xstk = xcon->xstk;
    int32_t size_before = fast_size(xstk);
    Dval right;
    Dval *left;
    if (!fast_pair(xcon, inst, BT_INTEGER, &right, &left))
        return false;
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
            return false;
        }
        if (op == OP_DIV)
            value = (l == INT32_MIN && r == -1) ? INT32_MIN : l / r;
        else
            value = r == -1 ? 0 : l % r;
        break;
    default:
        xstk->seg->numused = size_before;
        return false;
    }
    *left = *fast_result(BT_INTEGER, value);
    xcon->pc += 1;
    return true;
}

#endif /* __cplusplus */

#endif
