#define QVD_SRC "src/acc/exec_fast"
/*
 * exec_fast.cpp - the short paths of the commonest instructions.
 *
 * Loops and small functions spend their time in a handful of instructions on integer
 * variables: pushes, integer arithmetic and comparison, steps, assignments and jumps.
 * Each short path here recognises its common case from the instruction and the cells it
 * names, does the work on the cells directly, and otherwise hands the instruction to
 * the general handler, which decodes it in full. A short path gives exactly the general
 * handler's result: the same cells, the same exec_tmpdval, the same program counter.
 *
 * Every form of an instruction has its short path, so that no way of writing a loop
 * falls off it: all the push forms that push an integer as it is (PUSH, IPUSH, PPUSH,
 * CPUSH, and FPUSH of one cell of module data), and every operand mode the common case
 * can take (fast_locate): an immediate; a frame slot; a stack operand; module data of
 * the running module or, through a link already resolved, of another; and a reference
 * in a frame slot or on the stack, followed one level as decoding follows it (to a
 * stack slot, to module data, or to a cell by its address). The cell reached must hold
 * a plain initialised integer (or boolean, for assignments and jumps): no generic mark,
 * no body. Everything else (members, indexes, uninitialised reads, cleared references,
 * segments not yet in memory, links not yet resolved, a full stack) goes the general
 * way, which also reports the errors.
 *
 * A few short paths also run the instructions that follow in one step, when those are
 * what a compiler makes of a loop or an argument: a comparison and its conditional
 * jump; a push (or two pushes and an operation on the top two), an integer operation or
 * comparison and what takes its result (an assignment, a conditional jump); a push and
 * an integer operation; a step and the jump back. After a step and its jump back, or
 * any jump back, a loop's body runs on in the code's decoded form (exec_decode.cpp)
 * while every instruction is in its common case. They do so only while no instruction hook is installed
 * (hooks see every instruction on its own), runs that start with a push only within a
 * call's frame (a root context counts frame slots from the top, which the push moves),
 * and only when every instruction of the run is in its common case; the run then leaves
 * exactly what its instructions one by one would have left, exec_tmpdval included.
 *
 * The short paths of the pushes and of the integer operations are written once, inline,
 * in exec_fast.h: their handlers here use them, and so does the instruction loop, which
 * takes them (and the jumps) without a call while no hook is installed. The dispatch
 * table keeps the general handlers of the push forms other than PUSH and of JUMP.
 */
#include "acc/exec_fast.h"

#include <stdint.h>
#include <string.h>

#include <utility>

#include "acc.obj/xstk.h"
#include "acc/exec.h"
#include "acc/exec_decode.h"
#include "util/qvd.h"

namespace {

/* The end of the running code when runs of instructions may be taken in one step: no
 * instruction hook is installed (hooks see every instruction on its own) and the call
 * has code; null otherwise. */
inline const Inst *fast_run_end(const XCON *xcon)
{
    const Oseg *code = xcon->codeseg;
    if (code == nullptr || Exec_inst_hooks_on())
        return nullptr;
    return static_cast<const Inst *>(code->data) + code->numused;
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

/* An unconditional jump, or the jump back after a step, when it is one: a relative
 * jump of condition 0. */
inline bool fast_plain_jump(const Inst *inst)
{
    return inst->opcode == OP_JUMP && inst->oparg == 0 && INST_ADM_TYPE(inst->admode) == AMT_RELATIVE;
}

/* LESS GTR LEQ GEQ EQUAL NEQ on integers in their common case, and the conditional jump
 * on the boolean just made when it lies before run_end (null: none is taken). */
[[gnu::always_inline]] inline bool fast_relop_common(XCON *xcon, const Inst *inst, const Inst *run_end)
{
    int32_t r;
    Dval *left;
    if (!fast_pair(xcon, inst, BT_INTEGER, &r, &left))
        return false;
    int32_t l = left->v.ival;
    if (inst->oparg == 1)
        std::swap(l, r);
    bool truth = false;
    if (!fast_int_compare(inst->opcode, l, r, &truth))
        QVD_ASSERT(0);
    fast_store(left, BT_BOOLEAN, truth ? 1 : 0);
    const Inst *next = inst + 1;
    const int cond = run_end != nullptr && next < run_end ? fast_bool_jump(next) : -1;
    if (cond < 0) {
        xcon->pc += 1;
        return true;
    }
    bool pop;
    bool jump = fast_jump_taken(cond, truth, &pop);
    if (pop)
        xcon->xstk->seg->numused -= 1;
    xcon->pc += 1 + (jump ? next->operand : 1);
    return true;
}

/* INC PINC DEC PDEC of a plain integer, not on the stack, with room on the stack for
 * what INC and DEC push; a step that pushes nothing takes the jump back after it when
 * that lies before run_end (null: none is taken). */
[[gnu::always_inline]] inline bool fast_step_common(XCON *xcon, const Inst *inst, const Inst *run_end)
{
    const int op = inst->opcode;
    const FastFrame f = fast_frame(xcon);
    FastOperand target;
    if (INST_ADM_TYPE(inst->admode) == AMT_STACK || !fast_locate(f, inst, false, &target) ||
        target.cell == nullptr || !fast_plain(target.cell, BT_INTEGER))
        return false;
    const bool pushes = op == OP_INC || op == OP_DEC;
    Oseg *seg = xcon->xstk->seg;
    if (pushes && (f.size >= seg->capacity || f.size >= OSEG_MAX_ELEMENTS))
        return false;
    fast_step_cell(target.cell, op, inst->oparg);
    if (pushes) {
        fast_store(&f.cells[f.size], BT_INTEGER, target.cell->v.ival);
        seg->numused = f.size + 1;
    }
    const Inst *next = inst + 1;
    if (run_end != nullptr && next < run_end && fast_plain_jump(next))
        xcon->pc += 1 + next->operand;
    else
        xcon->pc += 1;
    return true;
}

/* ASSIGN PASSIGN of a plain integer or boolean on top to a cell of its own type that
 * is not on the stack. */
[[gnu::always_inline]] inline bool fast_assign_common(XCON *xcon, const Inst *inst)
{
    const FastFrame f = fast_frame(xcon);
    if (f.size <= 0)
        return false;
    Dval *source = f.cells + (f.size - 1);
    const int bt = source->gnrcbt;
    if ((bt != BT_INTEGER && bt != BT_BOOLEAN) || source->flags != DVF_INIT)
        return false;
    /* The target may be uninitialised (an assignment is a write), but nothing else. */
    Dval *target = fast_target(f, inst, bt);
    if (target == nullptr)
        return false;
    if (target != source)
        *target = *source;
    if (inst->opcode == OP_PASSIGN)
        xcon->xstk->seg->numused = f.size - 1;
    xcon->pc += 1;
    return true;
}

/* JUMP: unconditional, or on a plain boolean on top (conditions 1 to 4). */
[[gnu::always_inline]] inline bool fast_jump_common(XCON *xcon, const Inst *inst)
{
    if (INST_ADM_TYPE(inst->admode) != AMT_RELATIVE)
        return false;
    const int cond = inst->oparg;
    if (cond == 0) {
        xcon->pc += inst->operand;
        return true;
    }
    Oseg *seg = xcon->xstk->seg;
    if (cond > 4 || seg->numused <= 0)
        return false;
    const Dval *top = static_cast<const Dval *>(seg->data) + (seg->numused - 1);
    if (!fast_plain(top, BT_BOOLEAN))
        return false;
    bool pop;
    bool jump = fast_jump_taken(cond, top->v.uval != 0, &pop);
    if (pop)
        seg->numused -= 1;
    xcon->pc += jump ? inst->operand : 1;
    return true;
}

/* ---- the short paths ------------------------------------------------------------ */

/* PUSH of an integer. (The other push forms keep their general handlers in the table;
 * the loop takes their short path itself, fast_push_common.) */
int fast_push_op(XCON *xcon)
{
    return fast_push_common(xcon, xcon->pc, fast_run_end(xcon)) ? 1 : exec_push(xcon);
}

/* ADD SUB MUL AND OR XOR on integers; DIV and MOD when the divisor is not 0 (NPADD and
 * the rest go the general way). */
int fast_bin_mathop(XCON *xcon)
{
    return fast_mathop_common(xcon, xcon->pc) ? 1 : exec_bin_mathop(xcon);
}

/* LESS GTR LEQ GEQ EQUAL NEQ on integers; a conditional jump on the boolean just made
 * is taken here, as its own short path would take it next. */
int fast_relop(XCON *xcon)
{
    return fast_relop_common(xcon, xcon->pc, fast_run_end(xcon)) ? 1 : exec_relop(xcon);
}

/* INC PINC DEC PDEC of an integer. After a step and the jump back (the end of a loop's
 * body) the body goes on here while it stays in its common case. */
int fast_step(XCON *xcon)
{
    const Inst *inst = xcon->pc;
    const Inst *run_end = fast_run_end(xcon);
    if (!fast_step_common(xcon, inst, run_end))
        return exec_un_mathop(xcon);
    if (run_end != nullptr && xcon->pc != inst + 1)
        exec_decoded_run(xcon);
    return 1;
}

/* ASSIGN PASSIGN of an integer or boolean to a cell of its own type. */
int fast_assign(XCON *xcon)
{
    return fast_assign_common(xcon, xcon->pc) ? 1 : exec_assign(xcon);
}

} // namespace

bool exec_fast_jump(XCON *xcon)
{
    const Inst *inst = xcon->pc;
    if (!fast_jump_common(xcon, inst))
        return false;
    /* A jump back is a loop's: its body goes on here while it stays in its common case. */
    if (inst->operand < 0 && fast_run_end(xcon) != nullptr)
        exec_decoded_run(xcon);
    return true;
}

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
