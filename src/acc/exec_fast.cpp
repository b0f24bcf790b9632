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
 *
 * A few short paths also run the instructions that follow in one step, when those are
 * what a compiler makes of a counted loop or an argument: a comparison and its
 * conditional jump; a push, an integer operation or comparison and what takes its result
 * (an assignment, a conditional jump); a push and an integer operation; a step and the
 * jump back; after a step and its jump back, a counted loop's body runs on in the
 * same step while every instruction is one of these (fast_counted). They do so only
 * while no instruction hook
 * is installed (hooks see every instruction on its own), only within a call's frame,
 * and only when every instruction of the run is in its common case; the run then leaves
 * exactly what its instructions one by one would have left, exec_tmpdval included.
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

/* The instruction count instructions after inst when the run up to it may be taken in
 * one step: the call has a frame, no instruction hook is installed and the whole run
 * lies in the code; null otherwise. */
inline const Inst *fast_following(const XCON *xcon, const Inst *inst, int count)
{
    const Oseg *code = xcon->codeseg;
    if (code == nullptr || xcon->stkbase == XSTKPTR_BAD)
        return nullptr;
    if (inst + count >= static_cast<const Inst *>(code->data) + code->numused || Exec_inst_hooks_on())
        return nullptr;
    return inst + count;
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

/* A scalar cell as exec_mresult builds it, here in a local. */
[[gnu::always_inline]] inline Dval fast_cell(int bt, int32_t word)
{
    Dval cell;
    memset(&cell, 0, sizeof cell);
    cell.gnrcbt = static_cast<uint8_t>(bt);
    cell.flags = DVF_INIT;
    cell.utlval = MTXID_BAD;
    cell.v.ival = word;
    return cell;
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

/* A step of an integer cell by the instruction's oparg: up for INC and PINC, down for
 * DEC and PDEC; the whole word stored, as every 32-bit setter stores it. */
inline void fast_step_cell(Dval *cell, int op, int oparg)
{
    auto by = static_cast<uint32_t>(oparg);
    uint32_t value = (op == OP_INC || op == OP_PINC) ? cell->v.uval + by : cell->v.uval - by;
    cell->v.pval = 0;
    cell->v.uval = value;
}

/* A counted loop's body in its common case, instruction after instruction without
 * going back to the loop: runs that start with a push (fast_push_run) and a step of an
 * integer frame slot with the jump back after it. Called once a step and its jump back
 * have run, with no hook installed; stops, with the instruction at pc not yet run, at
 * the first instruction that is not in its common case or lies outside the code from
 * first to end, and answers 1. Only the cells and pc change, and exec_tmpdval as the
 * instructions one by one would leave it; no temporary is taken. */
int fast_counted(XCON *xcon, const Inst *first, const Inst *end)
{
    for (;;) {
        const Inst *inst = xcon->pc;
        if (inst < first || inst + 2 >= end)
            return 1;
        Oseg *seg = xcon->xstk->seg;
        const FastFrame f = {static_cast<Dval *>(seg->data), seg->numused, xcon->stkbase};
        switch (inst->opcode) {
        case OP_PUSH: {
            int32_t x;
            bool imm;
            if (f.size >= seg->capacity || f.size >= OSEG_MAX_ELEMENTS || !fast_int_operand(f, inst, &x, &imm) ||
                !fast_push_run(xcon, inst, f, x))
                return 1;
            break;
        }
        case OP_PINC:
        case OP_PDEC: {
            const Inst *next = inst + 1;
            int32_t elno = (f.base + inst->operand) & 0xffff;
            if (inst->admode != INST_MKADMODE(AMT_FRAME, 0) || elno >= f.size ||
                !fast_plain(&f.cells[elno], BT_INTEGER) || next->opcode != OP_JUMP || next->oparg != 0 ||
                INST_ADM_TYPE(next->admode) != AMT_RELATIVE)
                return 1;
            fast_step_cell(&f.cells[elno], inst->opcode, inst->oparg);
            xcon->pc += 1 + next->operand;
            break;
        }
        default:
            return 1;
        }
    }
}

/* ---- the short paths ------------------------------------------------------------ */

int fast_push_op(XCON *xcon)
{
    Inst *inst = xcon->pc;
    Oseg *seg = xcon->xstk->seg;
    const FastFrame f = {static_cast<Dval *>(seg->data), seg->numused, xcon->stkbase};
    int32_t x;
    bool imm;
    if (f.base == XSTKPTR_BAD || f.size >= seg->capacity || f.size >= OSEG_MAX_ELEMENTS ||
        !fast_int_operand(f, inst, &x, &imm)) {
        /* Root contexts count frame slots from the top; the general way knows how. */
        Dval *cell = exec_fast_operand(xcon, inst, BT_INTEGER);
        if (cell == nullptr || !fast_push(xcon, cell))
            return exec_push(xcon);
        xcon->pc += 1;
        return 1;
    }
    const Oseg *code = xcon->codeseg;
    if (code != nullptr && inst + 2 < static_cast<const Inst *>(code->data) + code->numused &&
        !Exec_inst_hooks_on() && fast_push_run(xcon, inst, f, x))
        return 1;
    if (imm) {
        exec_tmpdval = fast_cell(BT_INTEGER, x);
        f.cells[f.size] = exec_tmpdval;
    } else {
        f.cells[f.size] = f.cells[(f.base + inst->operand) & 0xffff];
    }
    seg->numused = f.size + 1;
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
    bool truth = false;
    if (!fast_int_compare(inst->opcode, l, r, &truth))
        QVD_ASSERT(0);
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
    /* The loop counter's step in a call's frame, and the jump back after it. */
    if ((op == OP_PINC || op == OP_PDEC) && inst->admode == INST_MKADMODE(AMT_FRAME, 0) &&
        xcon->stkbase != XSTKPTR_BAD) {
        Oseg *seg = xcon->xstk->seg;
        int32_t elno = (xcon->stkbase + inst->operand) & 0xffff;
        Dval *cell = static_cast<Dval *>(seg->data) + elno;
        if (elno < seg->numused && fast_plain(cell, BT_INTEGER)) {
            fast_step_cell(cell, op, inst->oparg);
            const Inst *next = inst + 1;
            const Oseg *code = xcon->codeseg;
            const Inst *first = code != nullptr ? static_cast<const Inst *>(code->data) : nullptr;
            const Inst *end = code != nullptr ? first + code->numused : nullptr;
            if (code == nullptr || Exec_inst_hooks_on() || next >= end || next->opcode != OP_JUMP ||
                next->oparg != 0 || INST_ADM_TYPE(next->admode) != AMT_RELATIVE) {
                xcon->pc += 1;
                return 1;
            }
            xcon->pc += 1 + next->operand;
            /* The loop's body goes on here while it stays in its common case. */
            return fast_counted(xcon, first, end);
        }
    }
    if ((op != OP_INC && op != OP_PINC && op != OP_DEC && op != OP_PDEC) || INST_ADM_TYPE(inst->admode) != AMT_FRAME)
        return exec_un_mathop(xcon);
    Dval *cell = exec_fast_operand(xcon, inst, BT_INTEGER);
    if (cell == nullptr)
        return exec_un_mathop(xcon);
    fast_step_cell(cell, op, inst->oparg);
    if (op == OP_INC || op == OP_DEC) {
        Dval *result = fast_result(BT_INTEGER, cell->v.ival);
        if (!fast_push(xcon, result))
            return Xstk_push(xcon->xstk, result, 1) ? exec_nextinst(xcon) : 0;
    }
    /* The step at the end of a loop body and the jump back, in one step. */
    const Inst *next = fast_following(xcon, inst, 1);
    if (next != nullptr && next->opcode == OP_JUMP && next->oparg == 0 && INST_ADM_TYPE(next->admode) == AMT_RELATIVE) {
        xcon->pc += 1 + next->operand;
        return 1;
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
