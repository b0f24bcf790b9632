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

#include "acc.obj/omgr.h"
#include "acc.obj/xstk.h"

/* JUMP in its common case (unconditional, or on a plain boolean on top), for the loop
 * while no instruction hook is installed; a jump back runs on with the loop's body in
 * the short paths while they take it. False, with nothing changed, for the general
 * handler. */
bool exec_fast_jump(XCON *xcon);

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

/* The scalar result exec_mresult builds, left in exec_tmpdval as it leaves it, stored
 * in *to as well. Both stores are made from the cell built here: read back from
 * exec_tmpdval, two halves just stored would be loaded as one, which stalls. */
[[gnu::always_inline]] inline void fast_store(Dval *to, int bt, int32_t word)
{
    const Dval cell = fast_cell(bt, word);
    exec_tmpdval = cell;
    *to = cell;
}

/* What the short paths see of the running call: the stack's cells and their count, the
 * frame base (XSTKPTR_BAD in a root context) and the context itself. */
struct FastFrame {
    Dval *cells;
    int32_t size;
    XSTKPTR base;
    int64_t frame0; /* the slot frame operand 0 names: the base's, in a root context the top's */
    const XCON *xcon;
};

[[gnu::always_inline]] inline FastFrame fast_frame(const XCON *xcon)
{
    const Oseg *seg = xcon->xstk->seg;
    const XSTKPTR base = xcon->stkbase;
    return {static_cast<Dval *>(seg->data), seg->numused, base,
            base != XSTKPTR_BAD ? static_cast<int64_t>(base) - XSTKPTR_BASE : seg->numused - 1, xcon};
}

/* Element seginx of segment segid of module objid when that segment is in memory and
 * holds it; null otherwise (the general decoding then loads the segment or reports). */
inline void *fast_segment_element(const XCON *xcon, OBJID objid, int32_t seginx, int segid)
{
    const Oset *oset = xcon->objset;
    if ((seginx >> 16) != segid || objid < 0 || objid >= oset->nextent)
        return nullptr;
    const OmgrEntry *entry = oset->entries[objid];
    if (entry == nullptr)
        return nullptr;
    const OmgrSlot &slot = entry->slots[segid];
    int32_t elno = seginx & 0xffff;
    if (!slot.loaded || elno >= slot.seg->numused)
        return nullptr;
    return static_cast<char *>(slot.seg->data) + static_cast<size_t>(elno) * static_cast<size_t>(slot.seg->elmtsize);
}

/* The module data cell a segment operand names, through its link when the link is
 * resolved already; null for anything else. */
inline Dval *fast_data_cell(const XCON *xcon, OBJID objid, int32_t seginx)
{
    if ((seginx >> 16) == OSID_LINK) {
        const auto *link = static_cast<const Link *>(fast_segment_element(xcon, objid, seginx, OSID_LINK));
        if (link == nullptr || !link->linked)
            return nullptr;
        objid = link->objid;
        seginx = link->seginx;
    }
    return static_cast<Dval *>(fast_segment_element(xcon, objid, seginx, OSID_DVAL));
}

/* A reference cell (in slot) followed one level, as decoding follows it; null when it
 * is out of its common case (a cleared reference, one that leads outside the stack or
 * to a segment not at hand). */
[[gnu::noinline]] inline Dval *fast_follow_ref(const FastFrame &f, Dval *cell, int64_t slot)
{
    const int flags = cell->flags;
    if ((flags & DVF_GENERIC) != 0) /* a generic cell is not followed */
        return cell;
    if ((flags & DVF_RELP) != 0) {
        int64_t at = slot + static_cast<int32_t>(cell->v.pval);
        return at >= 0 && at < f.size ? f.cells + at : nullptr;
    }
    if ((flags & DVF_SINX) != 0)
        return fast_data_cell(f.xcon, cell->utlval, static_cast<int32_t>(cell->v.pval));
    if ((flags & DVF_ABSP) != 0)
        return static_cast<Dval *>(cell->v.ptr);
    return nullptr;
}

/* A stack cell (in slot) as decoding sees it: a reference followed, any other cell
 * (a generic one too) itself. */
[[gnu::always_inline]] inline Dval *fast_follow(const FastFrame &f, Dval *cell, int64_t slot)
{
    if (cell->gnrcbt != BT_PTR) [[likely]]
        return cell;
    return fast_follow_ref(f, cell, slot);
}

/* An operand in its common case: an immediate (cell null, its word in value) or the
 * cell it denotes, reached as decoding reaches it. */
struct FastOperand {
    Dval *cell;
    int32_t value;
};

/* Locates the instruction's operand without decoding it in full: an immediate, a frame
 * slot, a stack cell (only when stack is set; the top is not popped here) or module
 * data, a reference in the slot or on the stack followed one level. False for the
 * other modes and flags (IND, which decoding ignores, aside), for a slot outside the
 * stack and for whatever fast_follow and fast_data_cell leave to the general way. */
[[gnu::always_inline]] inline bool fast_locate(const FastFrame &f, const Inst *inst, bool stack, FastOperand *op)
{
    op->value = inst->operand; /* the value of an immediate; read for nothing else */
    /* The commonest mode first, without the switch. */
    if (inst->admode == INST_MKADMODE(AMT_FRAME, 0)) [[likely]] {
        int64_t slot = f.frame0 + inst->operand;
        if (static_cast<uint64_t>(slot) >= static_cast<uint64_t>(f.size))
            return false;
        op->cell = fast_follow(f, f.cells + slot, slot);
        return op->cell != nullptr;
    }
    switch (inst->admode) {
    case INST_MKADMODE(AMT_FRAME, AMF_IND): {
        int64_t slot = f.frame0 + inst->operand;
        if (static_cast<uint64_t>(slot) >= static_cast<uint64_t>(f.size))
            return false;
        op->cell = fast_follow(f, f.cells + slot, slot);
        return op->cell != nullptr;
    }
    case INST_MKADMODE(AMT_IMMEDIATE, 0):
    case INST_MKADMODE(AMT_IMMEDIATE, AMF_IND):
        op->cell = nullptr;
        return true;
    case INST_MKADMODE(AMT_STACK, 0):
    case INST_MKADMODE(AMT_STACK, AMF_IND): {
        int64_t slot = static_cast<int64_t>(f.size) - 1 - (inst->operand > 0 ? inst->operand : 0);
        if (!stack || slot < 0)
            return false;
        op->cell = fast_follow(f, f.cells + slot, slot);
        return op->cell != nullptr;
    }
    case INST_MKADMODE(AMT_SEGMENT, 0):
    case INST_MKADMODE(AMT_SEGMENT, AMF_IND):
        op->cell = fast_data_cell(f.xcon, f.xcon->objid, inst->operand);
        return op->cell != nullptr;
    default:
        return false;
    }
}

/* The operand when it is a plain value of base type bt (an immediate of that type, or
 * a cell holding one): its word in *value, and whether it is an immediate. */
[[gnu::always_inline]] inline bool fast_value(const FastFrame &f, const Inst *inst, int bt, bool stack, int32_t *value,
                                              bool *imm)
{
    FastOperand op;
    if (!fast_locate(f, inst, stack, &op))
        return false;
    if (op.cell == nullptr) {
        if (inst->modearg != bt)
            return false;
        *value = op.value;
        *imm = true;
        return true;
    }
    if (!fast_plain(op.cell, bt))
        return false;
    *value = op.cell->v.ival;
    *imm = false;
    return true;
}

/* The cell an assignment or a step writes: not an immediate nor a stack operand (whose
 * decoding gives a temporary copy), of base type bt and no flag but INIT (it may be
 * uninitialised when written whole); null otherwise. */
[[gnu::always_inline]] inline Dval *fast_target(const FastFrame &f, const Inst *inst, int bt)
{
    FastOperand op;
    if (INST_ADM_TYPE(inst->admode) == AMT_STACK || !fast_locate(f, inst, false, &op) || op.cell == nullptr)
        return nullptr;
    Dval *cell = op.cell;
    return cell->gnrcbt == bt && (cell->flags & ~DVF_INIT) == 0 ? cell : nullptr;
}

/* The right operand of a two-operand instruction and the left one under it, both of
 * base type bt: the instruction's operand (a stack operand of word 0 is the top, which
 * is popped) and then the top. False, with nothing changed, when either is not in its
 * common case. */
[[gnu::always_inline]] inline bool fast_pair(XCON *xcon, const Inst *inst, int bt, int32_t *right, Dval **left)
{
    const FastFrame f = fast_frame(xcon);
    bool imm;
    if (!fast_value(f, inst, bt, true, right, &imm))
        return false;
    const bool pops = INST_ADM_TYPE(inst->admode) == AMT_STACK && inst->operand == 0;
    int32_t top = f.size - 1 - (pops ? 1 : 0);
    if (top < 0 || !fast_plain(&f.cells[top], bt))
        return false;
    if (pops)
        xcon->xstk->seg->numused = f.size - 1;
    *left = &f.cells[top];
    return true;
}

/* The integer operations the short paths do themselves; false for the others. */
[[gnu::always_inline]] inline bool fast_int_op(int op, int32_t l, int32_t r, int32_t *value)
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
[[gnu::always_inline]] inline bool fast_int_compare(int op, int32_t l, int32_t r, bool *truth)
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
[[gnu::always_inline]] inline int fast_bool_jump(const Inst *inst)
{
    if (inst->opcode != OP_JUMP || inst->oparg < 1 || inst->oparg > 4 || INST_ADM_TYPE(inst->admode) != AMT_RELATIVE)
        return -1;
    return inst->oparg;
}

/* Whether a conditional jump on truth is taken, and whether it pops the boolean. */
[[gnu::always_inline]] inline bool fast_jump_taken(int cond, bool truth, bool *pop)
{
    bool jump = (cond == 1 || cond == 3) ? truth : !truth;
    *pop = cond <= 2 || !jump;
    return jump;
}

/* The push instructions that push an integer operand as it is: PUSH, PPUSH, CPUSH
 * (copies, and a copy of an integer is the cell), IPUSH (scalars by value) and FPUSH
 * of one cell, which gives the copy the call's context as its owner. */
[[gnu::always_inline]] inline bool fast_push_form(int opcode)
{
    constexpr uint64_t forms =
        uint64_t{1} << OP_PUSH | uint64_t{1} << OP_IPUSH | uint64_t{1} << OP_PPUSH | uint64_t{1} << OP_CPUSH |
        uint64_t{1} << OP_FPUSH;
    return opcode < 64 && ((forms >> opcode) & 1) != 0;
}

/* The operand of a push form in its common case, an integer: FPUSH only of one cell of
 * module data once the call has its context, the others of any operand fast_locate
 * takes. */
[[gnu::always_inline]] inline bool fast_push_operand(const FastFrame &f, const Inst *inst, bool stack, FastOperand *op)
{
    if (inst->opcode == OP_FPUSH &&
        (inst->oparg != 0 || INST_ADM_TYPE(inst->admode) != AMT_SEGMENT || f.xcon->mtxid == MTXID_BAD))
        return false;
    if (!fast_locate(f, inst, stack, op))
        return false;
    return op->cell == nullptr ? inst->modearg == BT_INTEGER : fast_plain(op->cell, BT_INTEGER);
}

/* The cell a push form pushes for the operand fast_push_operand found. */
[[gnu::always_inline]] inline Dval fast_pushed(const FastFrame &f, const Inst *inst, const FastOperand &op)
{
    if (op.cell == nullptr) {
        const Dval cell = fast_cell(BT_INTEGER, op.value);
        exec_tmpdval = cell; /* as decoding builds an immediate */
        return cell;
    }
    Dval cell = *op.cell;
    if (inst->opcode == OP_FPUSH)
        cell.utlval = f.xcon->mtxid;
    return cell;
}

/* A push x followed by an integer operation with y and PASSIGN, or by an integer
 * comparison with y and a conditional jump, or by an integer operation with y and
 * anything else (the push and the operation then): the run in one step. y is the
 * operation's operand, or one pushed between: push x, push y and the operation on the
 * top (a stack operand of word 0, popped). The push's operand x is read, it is no stack
 * operand and the stack has room for it; the run lies before run_end. False, with
 * nothing changed, when the run is not in its common case. y is no stack operand and
 * neither it nor the assignment's target can be a pushed cell (a reference leads to a
 * cell below them), so they are read and written as the instructions one by one
 * would. */
[[gnu::always_inline]] inline bool fast_push_run(XCON *xcon, const Inst *inst, const FastFrame &f, int32_t x,
                                                 const Inst *run_end)
{
    const Inst *op = inst + 1;
    int32_t y;
    bool imm;
    if (fast_push_form(op->opcode)) {
        /* push y and the operation on the two pushed cells. */
        FastOperand second;
        const Inst *on_top = inst + 2;
        if (inst + 3 >= run_end || INST_ADM_TYPE(on_top->admode) != AMT_STACK || on_top->operand != 0 ||
            (INST_ADM_FLAGS(on_top->admode) & ~AMF_IND) != 0 || !fast_push_operand(f, op, false, &second))
            return false;
        y = second.cell == nullptr ? second.value : second.cell->v.ival;
        op = on_top;
    } else if (!fast_value(f, op, BT_INTEGER, false, &y, &imm)) {
        return false;
    }
    const Inst *last = op + 1;
    const int ran = static_cast<int>(op - inst) + 1; /* the push and the operation */
    int32_t l = x, r = y;
    const int opcode = op->opcode;
    if (op->oparg == 1 &&
        (opcode == OP_SUB || opcode == OP_LESS || opcode == OP_GTR || opcode == OP_LEQ || opcode == OP_GEQ))
        std::swap(l, r);
    int32_t value;
    if (last->opcode == OP_PASSIGN && fast_int_op(opcode, l, r, &value)) {
        if (Dval *target = fast_target(f, last, BT_INTEGER); target != nullptr) {
            fast_store(target, BT_INTEGER, value);
            xcon->pc += ran + 1;
            return true;
        }
    }
    const int cond = fast_bool_jump(last);
    bool truth;
    if (cond < 0 || !fast_int_compare(opcode, l, r, &truth)) {
        /* The pushes and the integer operation alone: the result takes the first
         * pushed cell's place on top, as the operation would have left it there. */
        if (!fast_int_op(opcode, l, r, &value))
            return false;
        fast_store(&f.cells[f.size], BT_INTEGER, value);
        xcon->xstk->seg->numused = f.size + 1;
        xcon->pc += ran;
        return true;
    }
    bool pop;
    bool jump = fast_jump_taken(cond, truth, &pop);
    if (pop) {
        exec_tmpdval = fast_cell(BT_BOOLEAN, truth ? 1 : 0);
    } else {
        fast_store(&f.cells[f.size], BT_BOOLEAN, truth ? 1 : 0);
        xcon->xstk->seg->numused = f.size + 1;
    }
    xcon->pc += ran + (jump ? last->operand : 1);
    return true;
}

/* A push form of an integer operand with room on the stack without growing, and the
 * run it starts (fast_push_run) when one lies before run_end: the end of the running
 * code while no instruction hook is installed, else null; runs are taken only in a
 * call's frame. True once done, pc stepped past what ran; false, with nothing changed,
 * otherwise. */
[[gnu::always_inline]] inline bool fast_push_common(XCON *xcon, const Inst *inst, const Inst *run_end)
{
    Oseg *seg = xcon->xstk->seg;
    const FastFrame f = fast_frame(xcon);
    if (f.size >= seg->capacity || f.size >= OSEG_MAX_ELEMENTS)
        return false;
    FastOperand op;
    if (!fast_push_form(inst->opcode) || !fast_push_operand(f, inst, true, &op))
        return false;
    const bool stack = INST_ADM_TYPE(inst->admode) == AMT_STACK;
    if (!stack && run_end != nullptr && f.base != XSTKPTR_BAD && inst + 2 < run_end &&
        fast_push_run(xcon, inst, f, op.cell == nullptr ? op.value : op.cell->v.ival, run_end))
        return true;
    /* The top as the operand is popped before its copy is pushed. */
    const int32_t at = stack && inst->operand == 0 ? f.size - 1 : f.size;
    f.cells[at] = fast_pushed(f, inst, op);
    seg->numused = at + 1;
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
    int32_t r;
    Dval *left;
    if (!fast_pair(xcon, inst, BT_INTEGER, &r, &left))
        return false;
    int32_t l = left->v.ival;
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
    fast_store(left, BT_INTEGER, value);
    xcon->pc += 1;
    return true;
}

#endif /* __cplusplus */

#endif
