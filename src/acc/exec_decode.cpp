#define QVD_SRC "src/acc/exec_decode"
/*
 * exec_decode.cpp - the decoded form of running code.
 *
 * A loop's body spends its time in a few instructions on integer variables. Decoding
 * each of them again on every round (its mode, its flags, which short path takes it,
 * whether a run of instructions follows) costs more than the work itself, so each code
 * segment that runs a loop gets a decoded form: one entry per instruction, in the
 * instructions' own order (entry k is instruction k, so a pc maps to its entry and
 * back), made the first time the entry runs. An entry holds what the instruction is
 * once its decoding is done: which of the handlers below runs it, the operand in its
 * cheapest form (a frame slot's offset, an immediate's value, a module data index) and,
 * when the instruction begins one of the sequences a compiler makes of a loop, the
 * whole sequence:
 *
 *   push x; op y; passign t          push x; push y; op stk; passign t
 *   push x; cmp y; jump:c            push x; push y; cmp stk; jump:c
 *   cmp y; jump:c                    step t; jump
 *   push x; op y (an argument)
 *
 * (push: any push form of an integer; op: ADD SUB MUL AND OR XOR; cmp: the integer
 * comparisons.) The decoded form keeps the instruction words its entries were decoded
 * from, and an entry is compared with the code the first time it runs in each run (a
 * run: from a jump back to the first instruction left to the general way): code
 * changed in place, or other code loaded where the old lay, is decoded again at the
 * entry that reads differently. A jump may land on any instruction, the middle of a
 * sequence too: that instruction's own entry then runs, and it begins whatever
 * sequence starts there. Jumps are decoded only to instructions of the code (the loop
 * reports the others), and an entry past the last one runs nothing, so the handlers
 * test no bounds of pc.
 *
 * At run time an entry checks what decoding cannot know: that each cell it reads holds
 * a plain initialised integer (one test of its type and flags), that a target has the
 * type it is given, that the stack has room for a push, that a reference leads where
 * it is followed, that a module data cell is at hand (through its link when the link
 * is resolved). When a check fails, or the entry is one no handler here takes, the run
 * stops with pc on that instruction and nothing of it done, and the instruction loop
 * runs it the general way (which decodes it in full and reports its errors); the next
 * jump back comes here again. Every handler leaves exactly what the general handlers
 * leave (the cells, exec_tmpdval, pc), as the short paths of exec_fast.h do; the
 * sequences leave what their instructions one by one leave below the top.
 *
 * The first time an entry runs in a run its operands are resolved for that run
 * (dec_resolve): the cell of a frame slot, of an immediate (a cell of the entry's own)
 * and of module data (found once: a run does nothing that loads, moves or links a
 * segment), a reference in a frame slot followed once (while the stack stays above
 * it, which the handlers that pop see to). Reading an operand is then a test of the
 * slot against the top and one test of the cell's type and flags.
 *
 * The run stops too once an instruction hook is installed (tested at each jump taken):
 * hooks see every instruction on its own.
 *
 * Calls. A recursion has no jump back: its code is entered by calls. Once a segment has
 * been entered by DEC_HOT_CALLS calls, the instruction loop hands each call it begins
 * in that code to a run through calls (exec_decoded_call), which carries out the calls
 * within the code and the returns into it itself, on the loop's frames and as the
 * loop's plain call and return do (exec_call_begin_relative, exec_call_end_plain,
 * exec_return), so that whatever stops the run leaves the loop the frames, contexts
 * and program counters it would have made itself: the loop runs on from there, a
 * failure unwinds through those frames, and a hook sees them. A run through calls
 * cannot keep a frame slot's cell for the run (the frame changes with each call), so
 * it finds frame slots and stack cells from the running call's frame and the top on
 * each read, and resolves the rest (immediates, module data, which calls within one
 * code do not change) once; the two kinds of run share the entries, each entry taking
 * the handler of the run that checked it.
 */
#include "acc/exec_decode.h"

#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "acc.obj/xstk.h"
#include "acc/exec.h"
#include "acc/exec_fast.h"
#include "acc/trace.h"
#include "acc/xcon_frames.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

/* What runs an entry. */
enum DecKind : uint8_t {
    DK_UNDECODED = 0,  /* not decoded yet: a new entry is all zero */
    DK_GENERAL,        /* none of the handlers here: the general way */
    DK_PUSH,           /* a push form of an integer */
    DK_MATH,           /* ADD SUB MUL AND OR XOR DIV MOD on integers */
    DK_CMP,            /* an integer comparison */
    DK_CMP_JUMP,       /* an integer comparison; a conditional jump on it */
    DK_STEP,           /* INC PINC DEC PDEC of an integer */
    DK_STEP_JUMP,      /* a step; a plain jump */
    DK_ASSIGN,         /* ASSIGN PASSIGN of an integer or boolean */
    DK_JUMP,           /* a plain jump */
    DK_JUMPC,          /* a jump on the boolean on top */
    DK_PUSH_OP_SET,    /* push x; op y; passign t */
    DK_PUSH_CMP_JUMP,  /* push x; cmp y; jump:c */
    DK_PUSH2_OP_SET,   /* push x; push y; op stk; passign t */
    DK_PUSH2_CMP_JUMP, /* push x; push y; cmp stk; jump:c */
    DK_PUSH_ADD_SET,   /* push x; add y; passign t: the commonest of them */
    DK_PUSH_OP,        /* push x; op y: the result left on top (an argument, say) */
    DK_CALL,           /* FCALL within the code: jump to its start, by its arguments */
    DK_RET,            /* FRET of a stack or frame cell or an integer immediate, no flags (x) */
    DK_COUNT
};

/* An operand in its decoded form, with its word. */
enum DecMode : uint8_t {
    DM_NONE = 0,
    DM_FRAME, /* the offset from the frame's slot 0; a reference there followed */
    DM_IMM,   /* the integer itself */
    DM_SEG,   /* the running module's data index (a link index too) */
    DM_STK    /* the distance below the top (the top itself popped: pops) */
};

/* The operations, with the swap marker folded in: r - l, r / l, r % l. A comparison is
 * the mask of the outcomes it is true for (bit 0 less, bit 1 equal, bit 2 greater),
 * the swap marker giving the converse one. */
enum DecOp : uint8_t {
    DO_ADD, DO_SUB, DO_RSUB, DO_MUL, DO_AND, DO_OR, DO_XOR, DO_DIV, DO_RDIV, DO_MOD, DO_RMOD
};
constexpr uint8_t DEC_LESS = 1, DEC_EQUAL = 2, DEC_GREATER = 4;

/* An operand as one run sees it: the cell to test (a frame slot, module data, the
 * entry's own cell of an immediate), and the stack slot it is when it is one, which
 * must lie below the top; INT32_MIN for the others. A cell that is not a plain
 * integer, and the modes found at run time only (stack operands, references), take the
 * slower way, with the operand's mode and word. */
struct DecSlot {
    Dval *cell;
    int32_t slot;
    int32_t word; /* the operand's word as decoded: a frame offset, an immediate, a data index */
};

/* One instruction decoded, with the sequence it begins. Owned by its segment's
 * DecCode. Invariant: it was decoded from the words raw holds at its instructions, and
 * it runs only while the code still reads so (checked once in each run). */
struct alignas(128) DecEntry {
    const void *handler; /* its handler's label in exec_decoded_run, once it ran there */
    uint64_t run;        /* the run in which it was last checked against the code */
    DecSlot xs, ys, ts;  /* x (pushed), y (the right operand or the second pushed one) and
                          * t (an assignment's or a step's target) as that run sees them */
    Dval ximm, yimm;     /* x and y when they are immediates */
    int32_t jump;        /* pc's move when its jump is taken (a call's: to the start) */
    int32_t by;          /* a step's amount, negative down; a call's count of arguments */
    uint8_t kind;        /* DecKind */
    uint8_t len;         /* instructions covered, 1..4: pc's move when no jump is taken */
    uint8_t op;          /* DecOp, or a comparison's mask */
    uint8_t xm, ym, tm;  /* the operands' DecMode */
    uint8_t xpops, ypops;   /* a stack operand that is the top, popped */
    uint8_t xowned, yowned; /* FPUSH: the copy takes the call's context */
    uint8_t pushes;         /* INC DEC push the stepped value */
    uint8_t inv;            /* the jump is taken on false (conditions 2 and 4) */
    uint8_t popall;         /* the jump pops the boolean taken or not (conditions 1 and 2) */
    uint8_t passign;        /* PASSIGN pops what it assigned */
    uint8_t short_runs;     /* runs begun here in a row that ended within a few instructions */
    uint16_t skip;          /* jumps back here still to leave to the loop (after many such) */
};

static_assert(sizeof(DecEntry) == 128, "an entry is found from its index by a shift");

/* The decoded form of one code segment. Owner: dec_codes. Invariants: entries holds
 * n + 1 items, the last one an entry that runs nothing (where the code ends), raw n;
 * data and n are the segment's data and numused when they were made; raw
 * holds each instruction's word as the decoding last read it, and an entry that was
 * decoded from other words is undecoded again when raw changes under it. */
struct DecCode {
    const void *data = nullptr;
    int32_t n = 0;
    uint32_t calls = 0; /* calls that entered the code, counted up to DEC_HOT_CALLS */
    std::unique_ptr<DecEntry[]> entries;
    std::unique_ptr<uint64_t[]> raw;
};

/* The decoded forms by code segment, the one last looked up, and the count of runs. */
std::unordered_map<const Oseg *, DecCode> dec_codes;
const Oseg *dec_last_seg = nullptr;
DecCode *dec_last = nullptr;
uint64_t dec_runs = 0;

/* A run begun at a loop's head that takes no jump and ends fewer than DEC_SHORT_SPAN
 * instructions past it is short; after DEC_SHORT_RUNS short runs in a row from one
 * head, the next DEC_SKIP jumps back to it stay in the instruction loop, and so again
 * after each further short run (a run that is not short starts the count anew). */
constexpr int64_t DEC_SHORT_SPAN = 8;
constexpr uint8_t DEC_SHORT_RUNS = 16;
constexpr uint16_t DEC_SKIP = 64;

/* The most code segments kept decoded at once: segments unloaded and loaded again come
 * back as new ones, so past this many the forms are all made anew. */
constexpr size_t DEC_MAX_CODES = 256;

/* A call runs on in the decoded form once its code has been entered by this many calls:
 * code called a few times only is not decoded for them. */
constexpr uint32_t DEC_HOT_CALLS = 64;

/* The record of a code segment (its count of calls, its decoded form when it has one),
 * the last one looked up. Past DEC_MAX_CODES segments the records without a form go
 * first, and then all. */
[[gnu::noinline]] DecCode *dec_record(const Oseg *seg)
{
    if (seg == dec_last_seg)
        return dec_last;
    if (dec_codes.size() >= DEC_MAX_CODES && dec_codes.find(seg) == dec_codes.end()) {
        for (auto it = dec_codes.begin(); it != dec_codes.end();)
            it = it->second.entries == nullptr ? dec_codes.erase(it) : std::next(it);
        if (dec_codes.size() >= DEC_MAX_CODES)
            dec_codes.clear();
    }
    DecCode *dc = &dec_codes[seg];
    dec_last_seg = seg;
    dec_last = dc;
    return dc;
}

/* The decoded form of a code segment, made anew (every entry undecoded) when the
 * segment holds other code than it was made for; null without memory (the code then
 * runs the general way). */
[[gnu::noinline]] DecCode *dec_lookup(const Oseg *seg)
{
    DecCode *dc = dec_record(seg);
    if (dc->data != seg->data || dc->n != seg->numused || dc->entries == nullptr) {
        const size_t n = seg->numused > 0 ? static_cast<size_t>(seg->numused) : 0;
        dc->entries.reset(new (std::nothrow) DecEntry[n + 1]());
        dc->raw.reset(new (std::nothrow) uint64_t[n + 1]());
        dc->data = seg->data;
        dc->n = seg->numused;
        if (dc->entries == nullptr || dc->raw == nullptr) {
            dc->entries.reset();
            dc->n = 0;
            return nullptr;
        }
        dc->entries[n].kind = DK_GENERAL; /* covers nothing: len 0 */
    }
    return dc;
}

inline uint64_t dec_word(const Inst *inst)
{
    uint64_t w;
    memcpy(&w, inst, sizeof w);
    return w;
}

/* ---- decoding -------------------------------------------------------------------- */

/* An operand of one of the modes the handlers take: a frame slot, an immediate of base
 * type integer, module data, and a stack operand where stack is set; IND, which
 * decoding ignores, aside, no flag. */
bool dec_operand(const Inst *inst, bool stack, uint8_t *mode, uint8_t *pops, int32_t *word)
{
    *pops = 0;
    *word = inst->operand;
    switch (inst->admode) {
    case INST_MKADMODE(AMT_FRAME, 0):
    case INST_MKADMODE(AMT_FRAME, AMF_IND): *mode = DM_FRAME; return true;
    case INST_MKADMODE(AMT_IMMEDIATE, 0):
    case INST_MKADMODE(AMT_IMMEDIATE, AMF_IND): *mode = DM_IMM; return inst->modearg == BT_INTEGER;
    case INST_MKADMODE(AMT_SEGMENT, 0):
    case INST_MKADMODE(AMT_SEGMENT, AMF_IND): *mode = DM_SEG; return true;
    case INST_MKADMODE(AMT_STACK, 0):
    case INST_MKADMODE(AMT_STACK, AMF_IND):
        *mode = DM_STK;
        *pops = inst->operand == 0;
        *word = inst->operand > 0 ? inst->operand : 0;
        return stack;
    default: return false;
    }
}

/* The operand of a push form as x (or, second, as y); FPUSH only of one cell of module
 * data. */
bool dec_push(const Inst *inst, bool stack, bool second, DecEntry *d)
{
    if (!fast_push_form(inst->opcode))
        return false;
    const bool owned = inst->opcode == OP_FPUSH;
    if (owned && (inst->oparg != 0 || INST_ADM_TYPE(inst->admode) != AMT_SEGMENT))
        return false;
    if (second) {
        d->yowned = owned;
        return dec_operand(inst, stack, &d->ym, &d->ypops, &d->ys.word);
    }
    d->xowned = owned;
    return dec_operand(inst, stack, &d->xm, &d->xpops, &d->xs.word);
}

/* A cell written in place (an assignment's or a step's target): a frame slot or module
 * data. */
bool dec_target(const Inst *inst, DecEntry *d)
{
    uint8_t pops;
    return dec_operand(inst, false, &d->tm, &pops, &d->ts.word) && d->tm != DM_IMM;
}

/* The operation of an opcode, its operands swapped or not; false for the others. */
bool dec_op(int opcode, bool swap, uint8_t *op)
{
    switch (opcode) {
    case OP_ADD: *op = DO_ADD; return true;
    case OP_SUB: *op = swap ? DO_RSUB : DO_SUB; return true;
    case OP_MUL: *op = DO_MUL; return true;
    case OP_AND: *op = DO_AND; return true;
    case OP_OR: *op = DO_OR; return true;
    case OP_XOR: *op = DO_XOR; return true;
    case OP_DIV: *op = swap ? DO_RDIV : DO_DIV; return true;
    case OP_MOD: *op = swap ? DO_RMOD : DO_MOD; return true;
    case OP_LESS: *op = swap ? DEC_GREATER : DEC_LESS; return true;
    case OP_GTR: *op = swap ? DEC_LESS : DEC_GREATER; return true;
    case OP_LEQ: *op = swap ? DEC_GREATER | DEC_EQUAL : DEC_LESS | DEC_EQUAL; return true;
    case OP_GEQ: *op = swap ? DEC_LESS | DEC_EQUAL : DEC_GREATER | DEC_EQUAL; return true;
    case OP_EQUAL: *op = DEC_EQUAL; return true;
    case OP_NEQ: *op = DEC_LESS | DEC_GREATER; return true;
    default: return false;
    }
}

bool dec_is_int_op(int op)
{
    return op == OP_ADD || op == OP_SUB || op == OP_MUL || op == OP_AND || op == OP_OR || op == OP_XOR;
}

bool dec_is_compare(int op)
{
    return op == OP_LESS || op == OP_GTR || op == OP_LEQ || op == OP_GEQ || op == OP_EQUAL || op == OP_NEQ;
}

bool dec_plain_jump(const Inst *inst)
{
    return inst->opcode == OP_JUMP && inst->oparg == 0 && INST_ADM_TYPE(inst->admode) == AMT_RELATIVE;
}

/* A conditional jump on the boolean on top (conditions 1 to 4), its condition in d. */
bool dec_bool_jump(const Inst *inst, DecEntry *d)
{
    const int cond = fast_bool_jump(inst);
    if (cond <= 0)
        return false;
    d->inv = cond == 2 || cond == 4;
    d->popall = cond <= 2;
    return true;
}

/* A sequence beginning with one or two pushes at in, before end: true with d filled. */
bool dec_push_run(const Inst *in, const Inst *end, DecEntry *d)
{
    if (end - in < 3 || !dec_push(in, false, false, d))
        return false;
    const Inst *op = in + 1;
    int pushes = 1;
    if (fast_push_form(op->opcode)) {
        /* push y and the operation on the two pushed cells */
        const Inst *on_top = in + 2;
        if (end - in < 4 ||
            (on_top->admode != INST_MKADMODE(AMT_STACK, 0) && on_top->admode != INST_MKADMODE(AMT_STACK, AMF_IND)) ||
            on_top->operand != 0 || !dec_push(op, false, true, d))
            return false;
        op = on_top;
        pushes = 2;
    } else {
        uint8_t pops;
        if (!dec_operand(op, false, &d->ym, &pops, &d->ys.word))
            return false;
    }
    const Inst *last = op + 1;
    /* The sequences swap the sides of the operations that are not symmetric. */
    const int c = op->opcode;
    const bool swap = op->oparg == 1 && (c == OP_SUB || c == OP_LESS || c == OP_GTR || c == OP_LEQ || c == OP_GEQ);
    d->len = static_cast<uint8_t>(pushes + 2);
    if (dec_is_int_op(c) && last->opcode == OP_PASSIGN && dec_target(last, d)) {
        d->kind = pushes == 2 ? DK_PUSH2_OP_SET : c == OP_ADD ? DK_PUSH_ADD_SET : DK_PUSH_OP_SET;
        return dec_op(c, swap, &d->op);
    }
    if (dec_is_compare(c) && dec_bool_jump(last, d)) {
        d->kind = pushes == 1 ? DK_PUSH_CMP_JUMP : DK_PUSH2_CMP_JUMP;
        d->jump = pushes + 1 + last->operand;
        return dec_op(c, swap, &d->op);
    }
    if (pushes == 1 && dec_is_int_op(c)) {
        d->kind = DK_PUSH_OP;
        d->len = 2;
        return dec_op(c, swap, &d->op);
    }
    return false;
}

/* One instruction on its own, or a comparison or a step with the jump after it. */
void dec_single(const Inst *in, const Inst *end, DecEntry *d)
{
    const int op = in->opcode;
    const Inst *next = in + 1;
    const bool more = end - in >= 2;
    switch (op) {
    case OP_PUSH:
    case OP_IPUSH:
    case OP_PPUSH:
    case OP_CPUSH:
    case OP_FPUSH:
        if (dec_push(in, true, false, d))
            d->kind = DK_PUSH;
        return;
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_AND:
    case OP_OR:
    case OP_XOR:
        if (dec_operand(in, true, &d->ym, &d->ypops, &d->ys.word) &&
            dec_op(op, in->oparg == 1 && (op == OP_SUB || op == OP_DIV || op == OP_MOD), &d->op))
            d->kind = DK_MATH;
        return;
    case OP_LESS:
    case OP_GTR:
    case OP_LEQ:
    case OP_GEQ:
    case OP_EQUAL:
    case OP_NEQ:
        if (!dec_operand(in, true, &d->ym, &d->ypops, &d->ys.word) || !dec_op(op, in->oparg == 1, &d->op))
            return;
        d->kind = DK_CMP;
        if (more && dec_bool_jump(next, d)) {
            d->kind = DK_CMP_JUMP;
            d->len = 2;
            d->jump = 1 + next->operand;
        }
        return;
    case OP_INC:
    case OP_PINC:
    case OP_DEC:
    case OP_PDEC:
        if (!dec_target(in, d))
            return;
        d->kind = DK_STEP;
        d->by = op == OP_INC || op == OP_PINC ? in->oparg : -static_cast<int32_t>(in->oparg);
        d->pushes = op == OP_INC || op == OP_DEC;
        if (more && dec_plain_jump(next)) {
            d->kind = DK_STEP_JUMP;
            d->len = 2;
            d->jump = 1 + next->operand;
        }
        return;
    case OP_ASSIGN:
    case OP_PASSIGN:
        if (dec_target(in, d)) {
            d->kind = DK_ASSIGN;
            d->passign = op == OP_PASSIGN;
        }
        return;
    case OP_JUMP:
        if (dec_plain_jump(in)) {
            d->kind = DK_JUMP;
            d->jump = in->operand;
        } else if (dec_bool_jump(in, d)) {
            d->kind = DK_JUMPC;
            d->jump = in->operand;
        }
        return;
    case OP_FCALL:
        if (INST_ADM_TYPE(in->admode) == AMT_RELATIVE) {
            d->kind = DK_CALL;
            d->jump = in->operand;
            d->by = in->oparg;
        }
        return;
    case OP_FRET:
        if (in->admode == INST_MKADMODE(AMT_STACK, 0)) {
            d->kind = DK_RET;
            d->xm = DM_STK;
            d->xs.word = in->operand > 0 ? in->operand : 0;
        } else if (in->admode == INST_MKADMODE(AMT_FRAME, 0)) {
            d->kind = DK_RET;
            d->xm = DM_FRAME;
            d->xs.word = in->operand;
        } else if (in->admode == INST_MKADMODE(AMT_IMMEDIATE, 0) && in->modearg == BT_INTEGER) {
            d->kind = DK_RET;
            d->xm = DM_IMM;
            d->xs.word = in->operand;
        }
        return;
    default: return;
    }
}

/* Decodes the entry of instruction ix as the code reads now, and notes the words it
 * read: an entry decoded from another word at one of them is undecoded again. */
[[gnu::noinline]] void dec_decode(DecCode &dc, int32_t ix)
{
    const Inst *first = static_cast<const Inst *>(dc.data);
    const Inst *in = first + ix;
    DecEntry d{};
    /* A jump is taken here only to an instruction of the code (the loop reports the
     * others): the handlers need no bounds test. */
    auto lands = [&](const DecEntry &x) { return static_cast<int64_t>(ix) + x.jump >= 0 && ix + x.jump < dc.n; };
    const bool jumps_run = dec_push_run(in, first + dc.n, &d);
    if (!jumps_run || ((d.kind == DK_PUSH_CMP_JUMP || d.kind == DK_PUSH2_CMP_JUMP) && !lands(d))) {
        d = DecEntry{};
        d.kind = DK_GENERAL;
        d.len = 1;
        dec_single(in, first + dc.n, &d);
        if (!lands(d)) {
            if (d.kind == DK_CMP_JUMP || d.kind == DK_STEP_JUMP) {
                d.kind = d.kind == DK_CMP_JUMP ? DK_CMP : DK_STEP;
                d.len = 1;
            } else if (d.kind == DK_JUMP || d.kind == DK_JUMPC || d.kind == DK_CALL) {
                d.kind = DK_GENERAL;
            }
        }
    }
    if (d.xm == DM_IMM)
        d.ximm = fast_cell(BT_INTEGER, d.xs.word);
    if (d.ym == DM_IMM)
        d.yimm = fast_cell(BT_INTEGER, d.ys.word);
    for (int32_t k = ix; k < ix + d.len; k++) {
        const uint64_t word = dec_word(first + k);
        if (dc.raw[k] == word)
            continue;
        dc.raw[k] = word;
        for (int32_t j = k >= 3 ? k - 3 : 0; j <= k; j++) /* the entries that may cover k */
            if (j != ix)
                dc.entries[j] = DecEntry{};
    }
    dc.entries[ix] = d;
}

/* Whether the code still reads at the instructions of entry ix as it did when decoded. */
[[gnu::noinline]] bool dec_reads_same(const DecCode &dc, int32_t ix, int len)
{
    const Inst *first = static_cast<const Inst *>(dc.data);
    for (int32_t k = ix; k < ix + len; k++)
        if (dec_word(first + k) != dc.raw[k])
            return false;
    return true;
}

/* ---- running --------------------------------------------------------------------- */

/* What the slower ways of the handlers see of the running call. The stack does not
 * move during a run: a push takes room only below its capacity. */
struct DecRun {
    XCON *xcon;
    Dval *cells;
    int64_t frame0; /* the slot of frame offset 0 */
};

/* The type and flags of a cell, read as one 16-bit word. */
[[gnu::always_inline]] inline uint16_t dec_tag(const Dval *cell)
{
    uint16_t tag;
    memcpy(&tag, cell, sizeof tag);
    return tag;
}

constexpr uint16_t dec_tag_of(int bt, int flags)
{
    return static_cast<uint16_t>(bt | flags << 8);
}

constexpr uint16_t DEC_INT = dec_tag_of(BT_INTEGER, DVF_INIT);
constexpr uint16_t DEC_BOOL = dec_tag_of(BT_BOOLEAN, DVF_INIT);

/* A cell no operand is: the operands that must take the slower way test it. */
Dval dec_no_cell;

/* The cell an operand denotes with size cells on the stack, as decoding finds it (a
 * reference in a stack slot followed one level); null when it is out of its common
 * case (an immediate has none). owned: FPUSH's operand, which needs the call's
 * context. */
[[gnu::noinline]] Dval *dec_cell(const DecRun &r, int mode, int32_t word, int32_t size, bool owned)
{
    int64_t slot;
    switch (mode) {
    case DM_FRAME:
        slot = r.frame0 + word;
        if (static_cast<uint64_t>(slot) >= static_cast<uint64_t>(size))
            return nullptr;
        break;
    case DM_SEG:
        if (owned && r.xcon->mtxid == MTXID_BAD)
            return nullptr;
        return fast_data_cell(r.xcon, r.xcon->objid, word);
    case DM_STK:
        slot = static_cast<int64_t>(size) - 1 - word;
        if (slot < 0)
            return nullptr;
        break;
    default: return nullptr;
    }
    const FastFrame f = {r.cells, size, r.xcon->stkbase, r.frame0, r.xcon};
    return fast_follow(f, r.cells + slot, slot);
}

/* The operand slots of an entry for this run, with sp cells on the stack: frame slots
 * and immediates tested where they are, module data found once (a run does nothing
 * that loads, moves or links a segment), and a reference in a frame slot followed
 * once. The cells the run writes are of the stack above its top, the top itself when
 * it holds an integer, and integer or boolean cells in place, so a reference below the
 * top stays as it is while the top stays above it: *floor becomes the count of cells
 * the stack must keep for that, the reference and a stack slot it leads to among
 * them, and a handler that would leave fewer ends the run first. A run through calls
 * (frames false) finds frame slots from the running call's frame each time instead. */
[[gnu::noinline]] void dec_resolve(const DecRun &r, DecEntry *e, int32_t sp, int32_t *floor, bool frames)
{
    auto keep = [&](int64_t slot) {
        if (slot + 1 > *floor)
            *floor = static_cast<int32_t>(slot + 1);
    };
    auto one = [&](DecSlot &s, int mode, Dval *imm, bool owned) {
        s.cell = &dec_no_cell;
        s.slot = INT32_MIN;
        switch (mode) {
        case DM_FRAME: {
            if (!frames)
                break;
            const int64_t slot = r.frame0 + s.word;
            if (slot < 0 || slot >= INT32_MAX)
                break;
            s.cell = r.cells + slot;
            s.slot = static_cast<int32_t>(slot);
            if (slot >= sp || s.cell->gnrcbt != BT_PTR)
                break;
            const FastFrame f = {r.cells, sp, r.xcon->stkbase, r.frame0, r.xcon};
            Dval *to = fast_follow(f, s.cell, slot);
            s.cell = &dec_no_cell;
            if (to == nullptr)
                break; /* the slower way reports it */
            keep(slot);
            if (to >= r.cells && to < r.cells + sp)
                keep(to - r.cells);
            s.cell = to;
            s.slot = INT32_MIN;
            break;
        }
        case DM_IMM: s.cell = imm; break;
        case DM_SEG:
            if (Dval *cell = dec_cell(r, mode, s.word, 0, owned); cell != nullptr)
                s.cell = cell;
            break;
        default: break;
        }
    };
    one(e->xs, e->xm, &e->ximm, e->xowned);
    one(e->ys, e->ym, &e->yimm, e->yowned);
    one(e->ts, e->tm, nullptr, false);
}

/* An operand's value the slower way. */
[[gnu::noinline]] bool dec_int_slow(const DecRun &r, int mode, int32_t word, int32_t size, bool owned, int32_t *value)
{
    if (mode == DM_IMM) {
        *value = word;
        return true;
    }
    const Dval *cell = dec_cell(r, mode, word, size, owned);
    if (cell == nullptr || dec_tag(cell) != DEC_INT)
        return false;
    *value = cell->v.ival;
    return true;
}

/* A target of base type bt with no flag but INIT (it may be uninitialised), the slower
 * way; null when it is not one. */
[[gnu::noinline]] Dval *dec_target_slow(const DecRun &r, int mode, int32_t word, int32_t size, int bt)
{
    Dval *cell = dec_cell(r, mode, word, size, false);
    return cell != nullptr && (dec_tag(cell) | DVF_INIT << 8) == dec_tag_of(bt, DVF_INIT) ? cell : nullptr;
}

/* An integer operation; false for a zero divisor, which the general way reports. */
[[gnu::always_inline]] inline bool dec_arith(int op, int32_t l, int32_t r, int32_t *value)
{
    const auto ul = static_cast<uint32_t>(l), ur = static_cast<uint32_t>(r);
    switch (op) {
    case DO_ADD: *value = static_cast<int32_t>(ul + ur); return true;
    case DO_SUB: *value = static_cast<int32_t>(ul - ur); return true;
    case DO_RSUB: *value = static_cast<int32_t>(ur - ul); return true;
    case DO_MUL: *value = static_cast<int32_t>(ul * ur); return true;
    case DO_AND: *value = static_cast<int32_t>(ul & ur); return true;
    case DO_OR: *value = static_cast<int32_t>(ul | ur); return true;
    case DO_XOR: *value = static_cast<int32_t>(ul ^ ur); return true;
    default: break;
    }
    if (op == DO_RDIV || op == DO_RMOD)
        std::swap(l, r);
    if (r == 0)
        return false;
    if (op == DO_DIV || op == DO_RDIV)
        *value = (l == INT32_MIN && r == -1) ? INT32_MIN : l / r;
    else
        *value = r == -1 ? 0 : l % r;
    return true;
}

/* A comparison through its mask of outcomes (bit 0 less, 1 equal, 2 greater). */
[[gnu::always_inline]] inline bool dec_truth(uint8_t mask, int32_t l, int32_t r)
{
    return ((mask >> ((l >= r) + (l > r))) & 1) != 0;
}

} // namespace

namespace {

/* An operand's cell in a run through calls, where frame slots and stack cells are
 * found from the running call's frame and the top each time: the cell when it lies
 * below the top, else a cell no operand is (the slower way then looks). */
[[gnu::always_inline]] inline Dval *dec_call_cell(uint8_t mode, const DecSlot &s, Dval *cells, int64_t frame0,
                                                 int32_t sp)
{
    if (mode == DM_FRAME) {
        const int64_t slot = frame0 + s.word;
        return static_cast<uint64_t>(slot) < static_cast<uint64_t>(sp) ? cells + slot : &dec_no_cell;
    }
    if (mode == DM_STK) {
        const int64_t slot = static_cast<int64_t>(sp) - 1 - s.word;
        return slot >= 0 ? cells + slot : &dec_no_cell;
    }
    return s.slot < sp ? s.cell : &dec_no_cell;
}

/* The run itself, from instruction head of the code dc is the decoded form of. Calls:
 * a run entered at a call's start, which carries out the plain calls within the code
 * and the plain returns into it (up to outer) itself; it reads frame slots through the
 * frame of the call that runs. A loop's run leaves calls and returns to the loop and
 * reads frame slots as dec_resolve found them. Answers the context it stopped in. */
template <bool Calls>
[[gnu::noinline]] XCON *dec_run(XCON *xcon, DecCode *dc, int32_t head, [[maybe_unused]] const XCON *outer)
{
    DecEntry &h = dc->entries[head];
    const Inst *const first = static_cast<const Inst *>(xcon->codeseg->data);
    const uint64_t run = ++dec_runs;
    Oseg *const stack = xcon->xstk->seg;
    const int32_t room = stack->capacity < OSEG_MAX_ELEMENTS ? stack->capacity : OSEG_MAX_ELEMENTS;
    /* A run through calls moves r to each call's frame; a loop's keeps it. */
    std::conditional_t<Calls, DecRun, const DecRun> r = {xcon, static_cast<Dval *>(stack->data),
                                                         static_cast<int64_t>(xcon->stkbase) - XSTKPTR_BASE};
    /* The error stack's depth, which nothing of a run changes: each call's loop begins
     * with it. */
    [[maybe_unused]] const int depth = Calls ? estk_depth() : 0;
    Dval *const cells = r.cells;
    int32_t sp = stack->numused; /* the stack's count of cells, stored back at the end */
    int32_t floor = 0;           /* the fewest cells the stack may keep (dec_resolve) */
    int64_t jumps = 0;           /* jumps taken in this run */
    DecEntry *const entries = dc->entries.get();
    int64_t ix = head;
    DecEntry *e;

    static const void *const handlers[DK_COUNT] = {
        &&out,    &&out,      &&push,          &&math,         &&cmp,         &&cmp_jump,
        &&step,   &&step_jump, &&assign,       &&jump,         &&jumpc,       &&push_op_set,
        &&push_cmp_jump, &&push2_op_set, &&push2_cmp_jump, &&push_add_set, &&push_op,
        Calls ? &&call : &&out, Calls ? &&ret : &&out,
    };
    static_assert(DK_RET + 1 == DK_COUNT, "a handler for every kind");
    /* The entry of instruction ix (the last one where the code ends), checked against
     * the code once in the run. */
#define DEC_NEXT()                                                                                          \
    do {                                                                                                    \
        e = entries + ix;                                                                                   \
        if (e->run != run) [[unlikely]]                                                                     \
            goto check;                                                                                     \
        goto *e->handler;                                                                                   \
    } while (0)
/* A jump taken (to an instruction of the code): on there, unless a hook came meanwhile. */
#define DEC_JUMP(by)                                                                                        \
    do {                                                                                                    \
        ix += (by);                                                                                         \
        jumps++;                                                                                            \
        if (exec_inst_hooks_flag) [[unlikely]]                                                              \
            goto out;                                                                                       \
        DEC_NEXT();                                                                                         \
    } while (0)
/* The value of operand o (x or y) when it is a plain integer. */
#define DEC_INT_OF(o, out_)                                                                                 \
    do {                                                                                                    \
        const DecSlot &s_ = e->o##s;                                                                        \
        if constexpr (Calls) {                                                                              \
            const Dval *c_ = dec_call_cell(e->o##m, s_, cells, r.frame0, sp);                               \
            if (dec_tag(c_) == DEC_INT) [[likely]]                                                          \
                (out_) = c_->v.ival;                                                                        \
            else if (!dec_int_slow(r, e->o##m, e->o##s.word, sp, e->o##owned, &(out_)))                     \
                goto out;                                                                                   \
        } else if (s_.slot < sp && dec_tag(s_.cell) == DEC_INT) [[likely]]                                  \
            (out_) = s_.cell->v.ival;                                                                       \
        else if (!dec_int_slow(r, e->o##m, e->o##s.word, sp, e->o##owned, &(out_)))                         \
            goto out;                                                                                       \
    } while (0)
/* The target of base type bt, in t. */
#define DEC_TARGET(t, bt)                                                                                   \
    do {                                                                                                    \
        const DecSlot &s_ = e->ts;                                                                          \
        if constexpr (Calls) {                                                                              \
            Dval *c_ = dec_call_cell(e->tm, s_, cells, r.frame0, sp);                                       \
            if ((dec_tag(c_) | DVF_INIT << 8) == dec_tag_of((bt), DVF_INIT)) [[likely]]                     \
                (t) = c_;                                                                                   \
            else if ((t) = dec_target_slow(r, e->tm, e->ts.word, sp, (bt)); (t) == nullptr)                 \
                goto out;                                                                                   \
        } else if (s_.slot < sp && (dec_tag(s_.cell) | DVF_INIT << 8) == dec_tag_of((bt), DVF_INIT)) [[likely]] \
            (t) = s_.cell;                                                                                  \
        else if ((t) = dec_target_slow(r, e->tm, e->ts.word, sp, (bt)); (t) == nullptr)                     \
            goto out;                                                                                       \
    } while (0)
/* push x; op y; passign t (push x; push y; op stk; passign t), len instructions. */
#define DEC_PUSH_SET(len, value_of)                                                                         \
    do {                                                                                                    \
        int32_t xv, yv;                                                                                     \
        Dval *target;                                                                                       \
        if (sp >= room) [[unlikely]]                                                                        \
            goto out;                                                                                       \
        DEC_INT_OF(x, xv);                                                                                  \
        DEC_INT_OF(y, yv);                                                                                  \
        DEC_TARGET(target, BT_INTEGER);                                                                     \
        fast_store(target, BT_INTEGER, value_of(xv, yv));                                                   \
        ix += (len);                                                                                        \
        DEC_NEXT();                                                                                         \
    } while (0)
/* push x; cmp y; jump:c (push x; push y; cmp stk; jump:c), len instructions. */
#define DEC_PUSH_CMP_JUMP(len)                                                                              \
    do {                                                                                                    \
        int32_t xv, yv;                                                                                     \
        if (sp >= room) [[unlikely]]                                                                        \
            goto out;                                                                                       \
        DEC_INT_OF(x, xv);                                                                                  \
        DEC_INT_OF(y, yv);                                                                                  \
        const bool truth = dec_truth(e->op, xv, yv);                                                        \
        const bool taken = truth != static_cast<bool>(e->inv);                                              \
        if (e->popall || !taken) {                                                                          \
            exec_tmpdval = fast_cell(BT_BOOLEAN, truth ? 1 : 0);                                            \
        } else {                                                                                            \
            fast_store(&cells[sp], BT_BOOLEAN, truth ? 1 : 0);                                              \
            sp += 1;                                                                                        \
        }                                                                                                   \
        if (taken)                                                                                          \
            DEC_JUMP(e->jump);                                                                              \
        ix += (len);                                                                                        \
        DEC_NEXT();                                                                                         \
    } while (0)
#define DEC_OP_VALUE(x, y) dec_value(e->op, x, y)
#define DEC_ADD_VALUE(x, y) static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(y))
    auto dec_value = [](int op, int32_t x, int32_t y) {
        int32_t value = 0;
        dec_arith(op, x, y, &value);
        return value;
    };

    DEC_NEXT();

check:
    if (e->kind == DK_UNDECODED || !dec_reads_same(*dc, static_cast<int32_t>(ix), e->len))
        dec_decode(*dc, static_cast<int32_t>(ix));
    if (e->kind != DK_GENERAL && e->kind != DK_CALL && e->kind != DK_RET)
        dec_resolve(r, e, sp, &floor, !Calls);
    e->handler = handlers[e->kind];
    e->run = run;
    goto *e->handler;

push: {
    if (sp >= room)
        goto out;
    Dval cell;
    if (e->xm == DM_IMM) {
        cell = e->ximm;
        exec_tmpdval = cell; /* as decoding builds an immediate */
    } else {
        const Dval *from = e->xs.cell;
        if constexpr (Calls)
            from = dec_call_cell(e->xm, e->xs, cells, r.frame0, sp);
        if ((!Calls && e->xs.slot >= sp) || dec_tag(from) != DEC_INT) {
            from = dec_cell(r, e->xm, e->xs.word, sp, e->xowned);
            if (from == nullptr || dec_tag(from) != DEC_INT)
                goto out;
        }
        cell = *from;
        if (e->xowned)
            cell.utlval = xcon->mtxid;
    }
    /* The top as the operand is popped before its copy is pushed. */
    const int32_t to = e->xpops ? sp - 1 : sp;
    if (to < floor)
        goto out;
    cells[to] = cell;
    sp = to + 1;
    ix += 1;
    DEC_NEXT();
}

math: {
    int32_t rv, value;
    DEC_INT_OF(y, rv);
    const int32_t top = sp - 1 - e->ypops;
    if (top < floor || top < 0 || dec_tag(&cells[top]) != DEC_INT || !dec_arith(e->op, cells[top].v.ival, rv, &value))
        goto out;
    sp = top + 1;
    fast_store(&cells[top], BT_INTEGER, value);
    ix += 1;
    DEC_NEXT();
}

cmp:
cmp_jump: {
    int32_t rv;
    DEC_INT_OF(y, rv);
    const int32_t top = sp - 1 - e->ypops;
    if (top < 0 || dec_tag(&cells[top]) != DEC_INT)
        goto out;
    const bool truth = dec_truth(e->op, cells[top].v.ival, rv);
    const bool taken = truth != static_cast<bool>(e->inv);
    const int32_t left = e->kind == DK_CMP || !(e->popall || !taken) ? top + 1 : top;
    if (left < floor || top < floor)
        goto out;
    fast_store(&cells[top], BT_BOOLEAN, truth ? 1 : 0);
    sp = left;
    if (e->kind == DK_CMP) {
        ix += 1;
        DEC_NEXT();
    }
    if (taken)
        DEC_JUMP(e->jump);
    ix += 2;
    DEC_NEXT();
}

step_jump:
    if (!e->pushes) [[likely]] {
        Dval *cell;
        DEC_TARGET(cell, BT_INTEGER);
        if (dec_tag(cell) != DEC_INT)
            goto out;
        const uint32_t value = cell->v.uval + static_cast<uint32_t>(e->by);
        cell->v.pval = 0; /* the whole word, as every 32-bit setter stores it */
        cell->v.uval = value;
        DEC_JUMP(e->jump);
    }
step: {
    Dval *cell;
    DEC_TARGET(cell, BT_INTEGER);
    if (dec_tag(cell) != DEC_INT || (e->pushes && sp >= room))
        goto out;
    const uint32_t value = cell->v.uval + static_cast<uint32_t>(e->by);
    cell->v.pval = 0; /* the whole word, as every 32-bit setter stores it */
    cell->v.uval = value;
    if (e->pushes) {
        fast_store(&cells[sp], BT_INTEGER, cell->v.ival);
        sp += 1;
    }
    if (e->kind == DK_STEP_JUMP)
        DEC_JUMP(e->jump);
    ix += 1;
    DEC_NEXT();
}

assign: {
    if (sp <= 0 || (e->passign && sp - 1 < floor))
        goto out;
    Dval *source = cells + (sp - 1);
    const uint16_t tag = dec_tag(source);
    if (tag != DEC_INT && tag != DEC_BOOL)
        goto out;
    Dval *target;
    DEC_TARGET(target, source->gnrcbt);
    if (target != source)
        *target = *source;
    if (e->passign)
        sp -= 1;
    ix += 1;
    DEC_NEXT();
}

jump:
    DEC_JUMP(e->jump);

jumpc: {
    if (sp <= 0 || dec_tag(&cells[sp - 1]) != DEC_BOOL)
        goto out;
    const bool taken = (cells[sp - 1].v.uval != 0) != static_cast<bool>(e->inv);
    if (e->popall || !taken) {
        if (sp - 1 < floor)
            goto out;
        sp -= 1;
    }
    if (taken)
        DEC_JUMP(e->jump);
    ix += 1;
    DEC_NEXT();
}

push_add_set:
    DEC_PUSH_SET(3, DEC_ADD_VALUE);
push_op_set:
    DEC_PUSH_SET(3, DEC_OP_VALUE);
push2_op_set:
    DEC_PUSH_SET(4, DEC_OP_VALUE);
push_cmp_jump:
    DEC_PUSH_CMP_JUMP(3);
push2_cmp_jump:
    DEC_PUSH_CMP_JUMP(4);

push_op: {
    /* The pushed cell and the operation on it: the result on top, as the operation
     * leaves it in place of the copy. */
    int32_t xv, yv;
    if (sp >= room) [[unlikely]]
        goto out;
    DEC_INT_OF(x, xv);
    DEC_INT_OF(y, yv);
    fast_store(&cells[sp], BT_INTEGER, dec_value(e->op, xv, yv));
    sp += 1;
    ix += 2;
    DEC_NEXT();
}

call:
    if constexpr (Calls) {
        /* As the loop begins a call within the code (exec_call_begin_relative), on a
         * frame of its own; a call the loop would trace, one that needs a new chunk of
         * frames (or fails for the depth) and one without its arguments go its way. */
        const int32_t n = e->by;
        if (exec_inst_hooks_flag || Exec_trace_calls_wanted() || n > sp || !exec_frames.quick()) [[unlikely]]
            goto out;
        ExecFrame *frame = exec_frames.push();
        ExecCall *c = &frame->call;
        XCON *callee = &c->callee;
        Inst *at = const_cast<Inst *>(first) + ix;
        xcon->pc = at; /* the caller stays on its call while the callee runs */
        *callee = *xcon;
        callee->mtxid = MTXID_BAD;
        callee->caller = xcon;
        callee->stkbase = XSTKPTR_BASE + sp;
        callee->pc = at + e->jump;
        c->opcode = OP_FCALL;
        c->n = n;
        c->firstarg = sp - n;
        c->nsaved = 0;
        c->check = 0;
        c->locked = 0;
        c->plain_end = xcon->caller != nullptr;
        c->saved = nullptr;
        c->ct.shown = 0;
        c->ct.module = nullptr;
        c->ct.function = nullptr;
        c->ct.result_shown = 0;
        frame->inst = at;
        frame->tmpdval = exec_tmpdval;
        frame->entry_depth = exec_entry_depth;
        exec_entry_depth = depth;
        exec_current = callee;
        xcon = callee;
        r.xcon = callee;
        r.frame0 = sp;
        jumps++;
        ix += e->jump;
        DEC_NEXT();
    }
    goto out;

ret:
    if constexpr (Calls) {
        /* As the loop ends a call on its plain return (exec_return, exec_call_end_plain):
         * the value a plain cell, no reference and no body among the callee's cells, the
         * caller in this code. The loop's own call, and every other, go its way. An
         * immediate ends it as the general return does when those hold, its cell left
         * in exec_tmpdval by its decoding. */
        ExecFrame *frame = exec_frames.top();
        XCON *caller = xcon->caller;
        if (xcon == outer || exec_inst_hooks_flag || frame == nullptr || &frame->call.callee != xcon ||
            !frame->call.plain_end || caller->codeseg != xcon->codeseg) [[unlikely]]
            goto out;
        const int32_t keep = frame->call.firstarg;
        const bool imm = e->xm == DM_IMM;
        const Dval *value = &e->ximm;
        if (!imm) {
            const int64_t elno =
                e->xm == DM_STK ? static_cast<int64_t>(sp) - 1 - e->xs.word : r.frame0 + e->xs.word;
            if (elno < 0 || elno >= sp || cells[elno].flags != DVF_INIT || cells[elno].gnrcbt == BT_PTR) [[unlikely]]
                goto out;
            value = cells + elno;
        }
        if (keep < 0 || keep >= stack->capacity) [[unlikely]]
            goto out;
        for (const Dval *cell = cells + keep, *end = cells + sp; cell < end; cell++)
            if (cell->gnrcbt == BT_PTR || (cell->flags & DVF_ABSP) != 0) [[unlikely]]
                goto out;
        exec_frame_leave(frame);
        cells[keep] = *value;
        if (imm)
            exec_tmpdval = e->ximm;
        sp = keep + 1;
        caller->pc = frame->inst + 1;
        if (frame->call.locked != 0 || xcon->mtxid != MTXID_BAD) [[unlikely]]
            exec_call_release(&frame->call);
        exec_frames.pop();
        xcon = caller;
        r.xcon = caller;
        r.frame0 = static_cast<int64_t>(caller->stkbase) - XSTKPTR_BASE;
        jumps++;
        ix = caller->pc - first;
        DEC_NEXT();
    }
    goto out;

out:
    stack->numused = sp;
    xcon->pc = const_cast<Inst *>(first) + ix;
    /* The head's entry may have been decoded again meanwhile: h is still its place. */
    if (jumps == 0 && ix - head < DEC_SHORT_SPAN && ix >= head) {
        if (++h.short_runs >= DEC_SHORT_RUNS) {
            h.short_runs = DEC_SHORT_RUNS - 1; /* one more short run skips again */
            h.skip = DEC_SKIP;
        }
    } else {
        h.short_runs = 0;
    }
#undef DEC_NEXT
#undef DEC_JUMP
#undef DEC_INT_OF
#undef DEC_TARGET
#undef DEC_PUSH_SET
#undef DEC_PUSH_CMP_JUMP
#undef DEC_OP_VALUE
#undef DEC_ADD_VALUE
    return xcon;
}

} // namespace

void exec_decoded_run(XCON *xcon)
{
    const Oseg *code = xcon->codeseg;
    if (code == nullptr || xcon->stkbase == XSTKPTR_BAD || Exec_inst_hooks_on())
        return;
    const uintptr_t at = reinterpret_cast<uintptr_t>(xcon->pc) - reinterpret_cast<uintptr_t>(code->data);
    if (at >= static_cast<uintptr_t>(code->numused) * sizeof(Inst))
        return; /* the loop reports a pc outside the code */
    DecCode *dc = dec_last;
    if (code != dec_last_seg || dc->data != code->data || dc->n != code->numused) [[unlikely]] {
        dc = dec_lookup(code);
        if (dc == nullptr)
            return;
    }
    /* A loop whose head goes the general way (a call, say) comes back here each round:
     * it costs one look at the entry. */
    const int32_t head = static_cast<int32_t>(at / sizeof(Inst));
    DecEntry &h = dc->entries[head];
    if ((h.kind == DK_GENERAL || h.kind == DK_CALL || h.kind == DK_RET) && dec_word(xcon->pc) == dc->raw[head])
        return;
    /* So does a loop that leaves the decoded form early in each round (a call in its
     * body): after DEC_SHORT_RUNS such runs in a row it is left to the instruction loop
     * for DEC_SKIP rounds, then tried again. */
    if (h.skip > 0) {
        h.skip--;
        return;
    }
    dec_run<false>(xcon, dc, head, nullptr);
}

XCON *exec_decoded_call(XCON *callee, const XCON *outer)
{
    const Oseg *code = callee->codeseg;
    if (code == nullptr || callee->stkbase == XSTKPTR_BAD || Exec_inst_hooks_on())
        return callee;
    DecCode *dc = code == dec_last_seg ? dec_last : dec_record(code);
    if (dc->calls < DEC_HOT_CALLS) [[unlikely]] {
        dc->calls++;
        return callee;
    }
    if (dc->data != code->data || dc->n != code->numused || dc->entries == nullptr) [[unlikely]] {
        dc = dec_lookup(code);
        if (dc == nullptr)
            return callee;
    }
    const uintptr_t at = reinterpret_cast<uintptr_t>(callee->pc) - reinterpret_cast<uintptr_t>(code->data);
    if (at >= static_cast<uintptr_t>(code->numused) * sizeof(Inst))
        return callee; /* the loop reports a pc outside the code */
    const int32_t head = static_cast<int32_t>(at / sizeof(Inst));
    DecEntry &h = dc->entries[head];
    if (h.kind == DK_GENERAL && dec_word(callee->pc) == dc->raw[head])
        return callee;
    /* A function that leaves the decoded form early on each call is left to the loop
     * for a while, as a loop's head is. */
    if (h.skip > 0) {
        h.skip--;
        return callee;
    }
    return dec_run<true>(callee, dc, head, outer);
}

void exec_decoded_forget(void)
{
    dec_codes.clear();
    dec_last_seg = nullptr;
    dec_last = nullptr;
}
