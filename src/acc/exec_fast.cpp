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
 *
 * The short paths of PUSH and of the integer operations are written once, inline, in
 * exec_fast.h: their handlers here use them, and so does the instruction loop, which
 * takes them without a call while no hook is installed.
 */
#include "acc/exec_fast.h"

#include <stdint.h>
#include <string.h>

#include <utility>

#include "acc.obj/xstk.h"
#include "acc/exec.h"
#include "util/qvd.h"

namespace {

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
    /* A run is taken only while no hook is to see its instructions one by one. */
    const Oseg *code = xcon->codeseg;
    const Inst *run_end = code != nullptr && !Exec_inst_hooks_on()
                              ? static_cast<const Inst *>(code->data) + code->numused
                              : nullptr;
    if (fast_push_common(xcon, inst, run_end))
        return 1;
    /* Root contexts count frame slots from the top; the general way knows how. */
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
    return fast_mathop_common(xcon, xcon->pc) ? 1 : exec_bin_mathop(xcon);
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
