// Executes single instructions of a compiled module against the value stack. A table built from
// the opcode list maps an opcode to its handler; the handlers here take the instruction at
// xcon->pc, decode its operand into an OPDESC, work on the cell that describes, and push a result
// or replace the top cell. They return 1 after moving pc, or 0 on failure with pc still on the
// failing instruction. Operands taken from the stack are copied to temporary cells, whereas
// immediates, scalar results and new references share exec_tmpdval, so inputs must be read before
// a result is written.
#define QVD_SRC "src/acc/exec"
#include "acc/exec.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <array>
#include <string>

#include "acc.obj/omgr.h"
#include "acc.obj/xstk.h"
#include "acc/ccall.h"
#include "acc/dary.h"
#include "acc/dutl.h"
#include "acc/exec_bsop.h"
#include "acc/exec_cvop.h"
#include "acc/exec_fast.h"
#include "acc/exec_methods.h"
#include "acc/exec_mhelp.h"
#include "acc/exec_ptrs.h"
#include "acc/exec_rfc.h"
#include "acc/tabl.h"
#include "emi/estk.h"
#include "util/qvd.h"

// Shared scratch cell: the next immediate operand, scalar result or pushed reference overwrites
// it. Push or copy its contents before decoding anything else.
Dval exec_tmpdval;

namespace {

/* ---- small helpers --------------------------------------------------------------- */

inline Xstk *exec_stack(XCON *xcon) { return xcon->xstk; }

inline XSTKPTR exec_top_pos(XCON *xcon) { return Xstk_gettos_ptr(exec_stack(xcon)); }

/* A scalar result in exec_tmpdval: the base type, INIT, no owner, the 32-bit word. */
inline Dval *exec_result(int bt, uint32_t word)
{
    return exec_mresult(bt, static_cast<int32_t>(word));
}

Dval *exec_fresult(float value)
{
    uint32_t word;
    // The float travels as its bit pattern; converting it by value would turn 1.5 into 1.
    memcpy(&word, &value, sizeof word);
    return exec_result(BT_FLOAT, word);
}

inline float exec_fval(const Dval *cell) { return Dval_get_fval(cell); }

// Returns 0 so that a handler can record the cause and fail in a single return statement.
int exec_fail(const std::string &what)
{
    ESTK_PUSH(EMI_WARNING, EXEC_MSG_BADINST, what);
    return 0;
}

inline int exec_replace_top(XCON *xcon, const Dval *cell)
{
    // XSTKPTR_BAD in place of a position means the top cell.
    return Xstk_replace(exec_stack(xcon), XSTKPTR_BAD, cell);
}

/* The live stack cell at a position, or null when the position is no longer on the
 * stack (its cell was popped while decoding). */
Dval *exec_live_cell(XCON *xcon, XSTKPTR pos)
{
    // The low 16 bits of a position are its slot. With three cells on the stack, slots 0 to 2 are
    // live and slot 3 gives null.
    int32_t slot = pos & 0xffff;
    if (slot < 0 || slot >= Xstk_size(exec_stack(xcon)))
        return nullptr;
    return Xstk_ptr2dval(exec_stack(xcon), pos, 0);
}

/* ---- the dispatch table, instantiated from the opcode list -------------------------- */

/* The handler of one opcode. Families whose instructions are not part of this engine
 * yet run exec_badinst; FRET has none, the loop ends the call on it. */
constexpr ExecHandler exec_pick(int op, int family)
{
    // The family decides first; in the stack and arithmetic families the opcode then selects the
    // handler, and one without a case of its own gets exec_badinst.
    switch (family) {
    case OPF_CALL:
        return op == OP_FRET ? nullptr : exec_fcall_no_check;
    case OPF_CCALL:
        return exec_ccall;
    case OPF_RCALL:
        return exec_rfcall;
    case OPF_STACK:
        switch (op) {
        case OP_POP: return exec_pop;
        case OP_PUSH: return exec_push;
        case OP_IPUSH:
        case OP_PPUSH: return exec_ipush;
        case OP_FPUSH:
        case OP_LPUSH: return exec_fpush;
        case OP_SPUSH: return exec_spush;
        case OP_APUSH:
        case OP_RPUSH: return exec_arpush;
        case OP_ASSIGN:
        case OP_PASSIGN: return exec_assign;
        case OP_CAST:
        case OP_TCAST: return exec_cast;
        case OP_INIT: return exec_init;
        default: return exec_badinst;
        }
    case OPF_ARITH:
        switch (op) {
        case OP_INC:
        case OP_PINC:
        case OP_DEC:
        case OP_PDEC:
        case OP_NEGATE:
        case OP_CMPL: return exec_un_mathop;
        case OP_ADD:
        case OP_NPADD:
        case OP_SUB:
        case OP_MUL:
        case OP_DIV:
        case OP_MOD:
        case OP_AND:
        case OP_OR:
        case OP_XOR: return exec_bin_mathop;
        case OP_LESS:
        case OP_GTR:
        case OP_LEQ:
        case OP_GEQ:
        case OP_EQUAL:
        case OP_NEQ: return exec_relop;
        case OP_NOT: return exec_not;
        case OP_JUMP: return exec_jump;
        case OP_FLOAT: return exec_floatop;
        default: return exec_badinst;
        }
    case OPF_TEXT:
    case OPF_AGGR: return exec_method_pick(op);
    case OPF_CV: return exec_cvop;
    case OPF_BSITE: return exec_bsiteop;
    default: /* OPF_NONE and the families still to come */
        return exec_badinst;
    }
}

/* The commonest instructions get their short paths (exec_fast.h). */
ExecDispatchTable exec_make_table()
{
    ExecDispatchTable table{};
    // Numbers absent from the opcode list must also have a callable handler, so every slot is
    // filled before the known rows overwrite theirs.
    for (ExecHandler &h : table.handlers)
        h = exec_badinst;
#define EXEC_TABLE_ROW(no, c, name, oparg, family) table.handlers[no] = exec_fast_pick(c, exec_pick(c, family));
    INST_OPCODES(EXEC_TABLE_ROW)
#undef EXEC_TABLE_ROW
    return table;
}

} // namespace

extern "C" const ExecDispatchTable exec_dispatch_table = exec_make_table();

namespace {

/* ---- operand decoding steps ------------------------------------------------------- */

/* Follows one reference held by a stack operand. */
int exec_follow_ref(XCON *xcon, OPDESC &od)
{
    Dval *cell = od.dval;
    // Cells that are no reference pass unchanged. Only one step is taken: a reference that leads
    // to another reference is not followed further.
    if (Dval_get_basetype(cell) != BT_PTR)
        return 1;
    if (Dval_is_relp(cell)) {
        // The distance counts from the reference's own slot, so od.stkpos must still be that
        // slot's position even if the cell has been popped. A distance of -4 in slot 7 leads to
        // slot 3.
        od.stkpos += static_cast<int32_t>(Dval_get_ptrval(cell));
        od.dval = Xstk_ptr2dval(exec_stack(xcon), od.stkpos, 0);
    } else if (Dval_is_sinx(cell)) {
        // This leaves od.dval on the reference itself; exec_get_opdesc then sees OL_SEGMENT and
        // has exec_segment_cell find the real cell. For such a reference utlval holds the module,
        // not a body's owner.
        od.loc = OL_SEGMENT;
        od.seginx = static_cast<int32_t>(Dval_get_ptrval(cell));
        od.objid = Dval_get_utlval(cell);
        od.stkpos = XSTKPTR_BAD;
    } else {
        QVD_ASSERT(Dval_is_absp(cell));
        if (Dval_get_ptr(cell) == nullptr) {
            ESTK_PUSH(EMI_SERIOUS, 4308);
            return 0;
        }
        od.loc = OL_ADDRESS;
        // The cell is now known by address only, so the stack and segment fields are reset to keep
        // later steps from using a stale position.
        od.dval = static_cast<Dval *>(Dval_get_ptr(cell));
        od.objid = OBJID_BAD;
        od.seginx = -1;
        od.stkpos = XSTKPTR_BAD;
    }
    return 1;
}

/* A segment operand: through its link when it names one, then the cell. */
int exec_segment_cell(XCON *xcon, OPDESC &od)
{
    // The upper 16 bits of seginx are the segment id and the lower 16 the element: 0x30005 is
    // element 5 of segment 3. The sign test keeps -1, meaning no index, out of the shift.
    if (od.seginx >= 0 && (od.seginx >> 16) == OSID_LINK) {
        auto *link = static_cast<Link *>(Omgr_inx2ptr(xcon->objset, od.objid, od.seginx));
        if (link == nullptr)
            return 0;
        // A link is resolved when an instruction first needs it; once it counts as linked,
        // exec_dlink is skipped.
        if (!Link_is_linked(link) && !exec_dlink(xcon->objset, od.objid, link))
            return 0;
        // Both fields move to the link's target, so a reference made from this operand later names
        // the target and not the link.
        od.objid = Link_get_objid(link);
        od.seginx = Link_get_seginx(link);
    }
    od.dval = static_cast<Dval *>(Omgr_inx2ptr(xcon->objset, od.objid, od.seginx));
    return od.dval != nullptr;
}

/* A composite member. */
void exec_member(XCON *xcon, OPDESC &od, int modearg)
{
    QVD_ASSERT(Dval_get_gnrcbt(od.dval) == BT_COMP);
    if (Dval_is_relp(od.dval)) {
        // In an inline composite the members follow the header cell. With a word of 1, member 0 is
        // one cell on and member 2 is three cells on.
        int32_t k = static_cast<int32_t>(Dval_get_ptrval(od.dval)) + modearg;
        // A stack operand may be described by a temporary copy, where stepping the pointer would
        // land in an unrelated temporary. The member is therefore found through its stack
        // position.
        if (od.loc == OL_STACK) {
            od.stkpos += k;
            od.dval = Xstk_ptr2dval(exec_stack(xcon), od.stkpos, 0);
        } else {
            od.dval = Dval_reldval(od.dval, k);
            // The index moves with the pointer, so that exec_ppush can still make a segment
            // reference to the member.
            if (od.loc == OL_SEGMENT)
                od.seginx += k;
        }
    } else {
        QVD_ASSERT(Dval_is_absp(od.dval));
        // A separate body begins with member 0, so modearg is used as it is, without the header
        // distance.
        od.dval = Dval_reldval(static_cast<Dval *>(Dval_get_ptr(od.dval)), modearg);
        od.loc = OL_ADDRESS;
        od.objid = OBJID_BAD;
        od.seginx = -1;
        od.stkpos = XSTKPTR_BAD;
    }
}

/* An array element or table entry indexed by the top cell. */
int exec_index(XCON *xcon, OPDESC &od, int flags, int write)
{
    Xstk *xstk = exec_stack(xcon);
    /* A container still on the stack is indexed in place: growing it must update the
     * cell itself, not the temporary copy. */
    if (od.loc == OL_STACK) {
        // If the container was popped while decoding, its slot is no longer live and the temporary
        // copy is used instead.
        if (Dval *live = exec_live_cell(xcon, od.stkpos); live != nullptr)
            od.dval = live;
    }
    Dval *result;
    switch (Dval_get_gnrcbt(od.dval)) {
    case BT_ARRAY: {
        // The index is read straight from the top cell and is not followed if it is a reference,
        // unlike a table key, which goes through exec_get_stkop.
        Dval *index = Xstk_gettos_dval(xstk);
        QVD_ASSERT(Dval_get_basetype(index) == BT_INTEGER);
        result = Dary_index(od.dval, Dval_get_ival(index), write);
        break;
    }
    case BT_TABLE: {
        OPDESC key;
        // Decoding the key takes another temporary cell, follows a reference and refuses an
        // uninitialised key, since write is 0.
        if (!exec_get_stkop(&key, xcon, XSTKPTR_BAD, 0, 0))
            return 0;
        result = Tabl_index(od.dval, key.dval, write);
        break;
    }
    default:
        QVD_ASSERT(0);
        return 0;
    }
    // The index goes only after the lookup, and also when the lookup fails. AMF_NP leaves it on
    // the stack for a later instruction.
    if (!(flags & AMF_NP))
        Xstk_pop(xstk, 1);
    if (result == nullptr)
        return 0;
    od.dval = result;
    od.loc = OL_ADDRESS;
    od.objid = OBJID_BAD;
    od.seginx = -1;
    od.stkpos = XSTKPTR_BAD;
    return 1;
}

/* ---- arithmetic --------------------------------------------------------------------- */

inline int32_t exec_wrap(uint32_t word) { return static_cast<int32_t>(word); }

/* Integer operators in 32-bit two's complement; 0 after an error. */
int exec_int_op(int op, int32_t l, int32_t r, int32_t &out)
{
    // Signed overflow is undefined in C++, so sums, differences and products are formed unsigned
    // and wrap: 2147483647 + 1 gives -2147483648.
    uint32_t ul = static_cast<uint32_t>(l), ur = static_cast<uint32_t>(r);
    switch (op) {
    case OP_ADD:
    case OP_NPADD: out = exec_wrap(ul + ur); return 1;
    case OP_SUB: out = exec_wrap(ul - ur); return 1;
    case OP_MUL: out = exec_wrap(ul * ur); return 1;
    case OP_DIV:
        if (r == 0)
            return exec_fail("integer division by zero");
        // The quotient of INT32_MIN and -1 does not fit in 32 bits and would be undefined, so it
        // wraps to INT32_MIN. Other quotients round toward zero: -7 / 2 is -3.
        out = (l == INT32_MIN && r == -1) ? INT32_MIN : l / r;
        return 1;
    case OP_MOD:
        if (r == 0)
            return exec_fail("integer remainder of a division by zero");
        // Any remainder by -1 is 0, and answering directly avoids the undefined INT32_MIN % -1.
        // Otherwise the sign follows the left operand: -7 % 2 is -1.
        out = (r == -1) ? 0 : l % r;
        return 1;
    case OP_AND: out = exec_wrap(ul & ur); return 1;
    case OP_OR: out = exec_wrap(ul | ur); return 1;
    case OP_XOR: out = exec_wrap(ul ^ ur); return 1;
    default: QVD_ASSERT(0); return 0;
    }
}

int exec_float_op(int op, const Dval *left, const Dval *right, Dval *&result)
{
    float l = exec_fval(left), r = exec_fval(right);
    switch (op) {
    case OP_ADD:
    case OP_NPADD: result = exec_fresult(l + r); return 1;
    case OP_SUB: result = exec_fresult(l - r); return 1;
    case OP_MUL: result = exec_fresult(l * r); return 1;
    // Unlike the integer case there is no test for zero; IEEE arithmetic yields an infinity or NaN
    // and the instruction goes on.
    case OP_DIV: result = exec_fresult(l / r); return 1;
    case OP_MOD: return exec_fail("remainder of float operands");
    // The bit operators work on the raw 32-bit patterns of the floats, not on their numeric
    // values.
    case OP_AND: result = exec_result(BT_FLOAT, Dval_get_uval(left) & Dval_get_uval(right)); return 1;
    case OP_OR: result = exec_result(BT_FLOAT, Dval_get_uval(left) | Dval_get_uval(right)); return 1;
    case OP_XOR: result = exec_result(BT_FLOAT, Dval_get_uval(left) ^ Dval_get_uval(right)); return 1;
    default: QVD_ASSERT(0); return 0;
    }
}

// The operators for which operand order matters; for these an oparg of 1 exchanges left and right.
inline bool exec_swaps(int op) { return op == OP_SUB || op == OP_DIV || op == OP_MOD; }

/* Copies a body-owning module cell into the call's context, so that freeing the
 * call's values never frees module data. Inline composites are left alone: their
 * members are pushed as cells of their own and copied one by one. */
int exec_own_copy(MTXID ctx, Dval *cell)
{
    if (!Dval_is_init(cell))
        return 1;
    int bt = Dval_get_basetype(cell);
    bool owns = Dval_owns_storage_bt(bt) || (bt == BT_COMP && Dval_is_absp(cell));
    if (!owns)
        return 1;
    // The cell is both source and target, so its old contents are set aside before Dutl_copy
    // overwrites it.
    Dval source = *cell;
    return Dutl_copy(ctx, &source, cell);
}

} // namespace

extern "C" {

int exec_nextinst(XCON *xcon)
{
    xcon->pc += 1;
    return 1;
}

int exec_pushcells(XCON *xcon, const Dval *cells, int32_t n)
{
    return Xstk_push(exec_stack(xcon), cells, n);
}

int exec_push_next(XCON *xcon, const Dval *cell)
{
    // pc moves only once the push has succeeded, so a failure still points at the instruction that
    // caused it.
    if (!Xstk_push(exec_stack(xcon), cell, 1))
        return 0;
    return exec_nextinst(xcon);
}

// Decodes in a fixed order: the base address mode, one reference, the segment lookup, the member,
// the index, then the initialised check. Each step works on what the one before it found. The
// caller's descriptor is written only on success, but cells popped on the way are not put back
// after a failure.
int exec_get_opdesc(OPDESC *opdesc, int admode, int modearg, int32_t operand, XCON *xcon,
                    XSTKPTR position, int pop, int write)
{
    (void)position;
    QVD_NIL(opdesc);
    QVD_NIL(xcon);
    OPDESC od{OL_NONE, nullptr, OBJID_BAD, -1, XSTKPTR_BAD};
    Xstk *xstk = exec_stack(xcon);
    switch (INST_ADM_TYPE(admode)) {
    case AMT_FRAME:
        od.loc = OL_STACK;
        // With no frame base set, the operand counts from the top of the stack, so -1 is the cell
        // just below the top.
        od.stkpos = (xcon->stkbase == XSTKPTR_BAD ? Xstk_gettos_ptr(xstk) : xcon->stkbase) + operand;
        // The bounds test has to come before Xstk_ptr2dval turns the position into a pointer.
        if (!Xstk_holds(xstk, od.stkpos, 0))
            return exec_fail("frame operand outside the value stack");
        od.dval = Xstk_ptr2dval(xstk, od.stkpos, 0);
        if (!exec_follow_ref(xcon, od))
            return 0;
        break;
    case AMT_IMMEDIATE:
        // modearg is the base type of the immediate. The word is then written again as 32 bits
        // whatever that type is, and the early return skips the member, index and initialised
        // steps.
        Dval_fill(&exec_tmpdval, modearg, DVF_INIT, MTXID_BAD, 0);
        exec_tmpdval.v.pval = 0;
        exec_tmpdval.v.uval = static_cast<uint32_t>(operand); /* a float keeps its bits */
        od.loc = OL_IMMEDIATE;
        od.dval = &exec_tmpdval;
        *opdesc = od;
        return 1;
    case AMT_STACK: {
        // A negative operand also reads the top cell, but only an operand of exactly 0 lets pop
        // remove it.
        int32_t d = operand > 0 ? operand : 0;
        if (!Xstk_holds(xstk, XSTKPTR_BAD, -d))
            return exec_fail("stack operand outside the value stack");
        od.loc = OL_STACK;
        // The cell is copied before the pop, so the handler can still read it once the stack has
        // shrunk.
        od.dval = Dval_tmpcopy(Xstk_getdval(xstk, d));
        // Taken before the pop as well, because a relative reference counts from the slot it
        // occupied.
        od.stkpos = Xstk_gettos_ptr(xstk) - d;
        if (pop && operand == 0)
            Xstk_pop(xstk, 1);
        if (!exec_follow_ref(xcon, od))
            return 0;
        break;
    }
    case AMT_SEGMENT:
        od.loc = OL_SEGMENT;
        od.seginx = operand;
        od.objid = xcon->objid;
        break;
    default:
        return exec_fail(std::string("operand of address mode ") + inst_admstr(admode) + " cannot be decoded");
    }
    // Serves both direct segment operands and stack references that turned out to name a segment
    // cell.
    if (od.loc == OL_SEGMENT && !exec_segment_cell(xcon, od))
        return 0;
    int flags = INST_ADM_FLAGS(admode);
    // The member step precedes the index step, so an operand with both flags reaches an element of
    // an array held in a composite.
    if (flags & AMF_OFF)
        exec_member(xcon, od, modearg);
    if ((flags & AMF_INX) && !exec_index(xcon, od, flags, write))
        return 0;
    // A cell about to be written may be empty, but reading one is an error. Handlers that merely
    // refer to or test a cell pass write as 1 to get past this check.
    if (!write && !Dval_is_init(od.dval)) {
        ESTK_PUSH(EMI_WARNING, 4300);
        return 0;
    }
    *opdesc = od;
    return 1;
}

int exec_get_instop(OPDESC *opdesc, XCON *xcon, const Inst *inst, int pop, int write)
{
    QVD_NIL(inst);
    return exec_get_opdesc(opdesc, inst->admode, inst->modearg, inst->operand, xcon, XSTKPTR_BAD, pop, write);
}

int exec_get_stkop(OPDESC *opdesc, XCON *xcon, XSTKPTR position, int pop, int write)
{
    // Operand 0 of the stack mode is the top cell. It comes back as a temporary copy, with the
    // position of the live cell beside it.
    return exec_get_opdesc(opdesc, INST_MKADMODE(AMT_STACK, 0), 0, 0, xcon, position, pop, write);
}

int exec_get_pair(XCON *xcon, OPDESC *right, OPDESC *left)
{
    // The right operand is decoded first because it may sit on top; once popped, it exposes the
    // left one, which stays on the stack for the result to replace. The left goes to a temporary
    // cell, so an immediate right operand in exec_tmpdval survives.
    if (!exec_get_instop(right, xcon, xcon->pc, 1, 0))
        return 0;
    return exec_get_stkop(left, xcon, XSTKPTR_BAD, 0, 0);
}

int exec_ppush(XCON *xcon, const OPDESC *opdesc, int track)
{
    QVD_NIL(opdesc);
    Xstk *xstk = exec_stack(xcon);
    switch (opdesc->loc) {
    case OL_STACK: {
        /* A distance from the slot the reference is about to take. */
        int32_t distance = (opdesc->stkpos & 0xffff) - Xstk_size(xstk);
        // Xstk_size is the slot the push will fill. Referring to slot 3 with seven cells on the
        // stack gives 3 - 7 = -4, the value exec_follow_ref adds back to slot 7.
        Dval_fill(&exec_tmpdval, BT_PTR, DVF_INIT | DVF_RELP, MTXID_BAD, distance);
        break;
    }
    case OL_SEGMENT:
        Dval_fill(&exec_tmpdval, BT_PTR, DVF_INIT | DVF_SINX, opdesc->objid, opdesc->seginx);
        break;
    case OL_ADDRESS:
        Dval_fill(&exec_tmpdval, BT_PTR, DVF_INIT | DVF_ABSP, MTXID_BAD, reinterpret_cast<intptr_t>(opdesc->dval));
        break;
    default:
        QVD_ASSERT(0); /* a reference to an immediate */
        return 0;
    }
    if (!Xstk_push(xstk, &exec_tmpdval, 1))
        return 0;
    // Only absolute addresses are handed to exec_track_ptr, and only after the push, since it
    // needs the position of the new reference.
    if (track && opdesc->loc == OL_ADDRESS)
        return exec_track_ptr(xstk, Xstk_gettos_ptr(xstk));
    return 1;
}

/* ---- stack, assignment and conversion ---------------------------------------------- */

int exec_pop(XCON *xcon)
{
    // oparg holds the count less one, so 0 pops a single cell.
    Xstk_pop(exec_stack(xcon), xcon->pc->oparg + 1);
    return exec_nextinst(xcon);
}

int exec_push(XCON *xcon)
{
    OPDESC od;
    if (!exec_get_instop(&od, xcon, xcon->pc, 1, 0))
        return 0;
    MTXID ctx = Exec_getmtxid(xcon);
    if (ctx == MTXID_BAD)
        return 0;
    Dval copy;
    // The pushed value gets its copy from the call's context rather than sharing the operand's
    // body.
    if (!Dutl_copy(ctx, od.dval, &copy) || !Xstk_push(exec_stack(xcon), &copy, 1))
        return 0;
    return exec_nextinst(xcon);
}

int exec_ipush(XCON *xcon)
{
    const bool ipush = xcon->pc->opcode == OP_IPUSH;
    OPDESC od;
    // OP_IPUSH asks for write access only to let an uninitialised cell through; OP_PPUSH refuses
    // one.
    if (!exec_get_instop(&od, xcon, xcon->pc, 1, ipush ? 1 : 0))
        return 0;
    int ok;
    // The held type decides, so a generic cell with a string in it is also pushed as a reference.
    switch (Dval_get_gnrcbt(od.dval)) {
    case BT_STRING:
    case BT_ARRAY:
    case BT_TABLE:
    case BT_COMP:
    case BT_BINARY:
        // An immediate lives in exec_tmpdval, which has no lasting place to refer to, so it takes
        // the by-value path.
        if (od.loc != OL_IMMEDIATE) {
            ok = exec_ppush(xcon, &od, 0);
            break;
        }
        [[fallthrough]];
    default: {
        Dval cell = *od.dval; /* the whole cell, scalars by value */
        ok = Xstk_push(exec_stack(xcon), &cell, 1);
    }
    }
    return ok ? exec_nextinst(xcon) : 0;
}

int exec_fpush(XCON *xcon)
{
    Xstk *xstk = exec_stack(xcon);
    int32_t n;
    if (xcon->pc->opcode == OP_LPUSH) {
        Dval *tos = Xstk_gettos_dval(xstk);
        QVD_ASSERT(Dval_get_basetype(tos) == BT_INTEGER);
        n = Dval_get_ival(tos);
        // The count leaves the stack before the operand is decoded, so it is not mistaken for part
        // of the operand.
        Xstk_pop(xstk, 1);
    } else {
        n = xcon->pc->oparg + 1;
    }
    OPDESC od;
    if (!exec_get_instop(&od, xcon, xcon->pc, 1, 1))
        return 0;
    QVD_ASSERT(od.loc == OL_SEGMENT);
    // An empty run is no error: nothing is pushed and execution goes on.
    if (n <= 0)
        return exec_nextinst(xcon);
    /* The run must lie inside the module's data. */
    Oseg *data = Omgr_lockseg(xcon->objset, od.objid, OSID_DVAL);
    if (data == nullptr)
        return 0;
    int32_t first = od.seginx & 0xffff;
    // The sum is taken in 64 bits so that a huge count cannot wrap past the test. With 15 cells in
    // use, 5 cells from element 10 just fit; 6 do not.
    bool inside = (od.seginx >> 16) == OSID_DVAL && static_cast<int64_t>(first) + n <= data->numused;
    // Released before the result is examined, so the lock is given back on both outcomes.
    Omgr_unlseg(xcon->objset, od.objid, OSID_DVAL);
    if (!inside)
        return exec_fail("data run outside the module's data");
    // The cells are first pushed as they are and share bodies with the module; the loop below then
    // gives each owning cell a body of its own.
    if (!Xstk_push(xstk, od.dval, n))
        return 0;
    MTXID ctx = Exec_getmtxid(xcon);
    if (ctx == MTXID_BAD)
        return 0;
    for (int32_t k = 0; k < n; ++k) {
        Dval *cell = Xstk_getdval(xstk, k);
        if (!exec_own_copy(ctx, cell))
            return 0;
        // Set on every cell of the run, including scalars and empty cells that exec_own_copy left
        // alone.
        Dval_set_utlval(cell, ctx);
    }
    return exec_nextinst(xcon);
}

int exec_spush(XCON *xcon)
{
    Dval cell;
    // These cells carry no INIT flag, so reading one before it is assigned fails with 4300. They
    // reserve operand-many slots.
    Dval_fill(&cell, BT_VOID, 0, MTXID_BAD, 0);
    for (int32_t k = 0; k < xcon->pc->operand; ++k)
        if (!Xstk_push(exec_stack(xcon), &cell, 1))
            return 0;
    return exec_nextinst(xcon);
}

int exec_arpush(XCON *xcon)
{
    OPDESC od;
    // Write access lets a reference be made to a cell that has no value yet.
    if (!exec_get_instop(&od, xcon, xcon->pc, 1, 1))
        return 0;
    if (!exec_ppush(xcon, &od, xcon->pc->opcode == OP_RPUSH))
        return 0;
    return exec_nextinst(xcon);
}

int exec_assign(XCON *xcon)
{
    const bool passign = xcon->pc->opcode == OP_PASSIGN;
    OPDESC target, source;
    // The target comes first: if it is a reference on top it is popped, which leaves the value to
    // assign as the top cell.
    if (!exec_get_instop(&target, xcon, xcon->pc, 1, 1))
        return 0;
    if (!exec_get_stkop(&source, xcon, XSTKPTR_BAD, 0, 0))
        return 0;
    int tbt = Dval_get_basetype(target.dval);
    // A generic target accepts a value of any base type; otherwise both must match exactly.
    if (tbt != Dval_get_basetype(source.dval) && tbt != BT_GENERIC) {
        ESTK_PUSH(EMI_WARNING, 4309);
        return 0;
    }
    bool is_top = source.loc == OL_STACK && source.stkpos == exec_top_pos(xcon);
    // When OP_PASSIGN takes the top cell itself, that cell is about to be popped, so no copy is
    // asked for. A value reached through a reference belongs elsewhere and is copied.
    int copy = (passign && is_top) ? 0 : 1;
    // The source is usually a temporary copy, so equal pointers alone would miss an assignment of
    // a stack cell to itself; equal positions catch it.
    bool same = target.dval == source.dval ||
                (target.loc == OL_STACK && source.loc == OL_STACK && target.stkpos == source.stkpos);
    if (!same && !Dutl_assign(target.dval, source.dval, copy))
        return 0;
    if (passign)
        Xstk_pop(exec_stack(xcon), 1);
    return exec_nextinst(xcon);
}

int exec_cast(XCON *xcon)
{
    OPDESC value;
    if (!exec_get_stkop(&value, xcon, XSTKPTR_BAD, 0, 0))
        return 0;
    auto *type = static_cast<const Dval *>(Omgr_inx2ptr(xcon->objset, xcon->objid, xcon->pc->operand));
    if (type == nullptr)
        return 0;
    if (xcon->pc->opcode == OP_TCAST) {
        /* The check only: the value keeps its generic mark as it was. */
        Dval plain = *value.dval;
        Dval_set_generic(&plain, 0);
        if (!Dutl_sametype(&plain, type)) {
            /* A failing instruction leaves its cause: the message a generic cast of a
             * value of another type gives. */
            ESTK_PUSH(EMI_WARNING, 5001);
            return 0;
        }
        return exec_nextinst(xcon);
    }
    MTXID ctx = Exec_getmtxid(xcon);
    if (ctx == MTXID_BAD)
        return 0;
    // As in exec_assign, a value that is the top cell itself needs no copy, because the result
    // takes its place.
    int copy = (value.loc == OL_STACK && value.stkpos == exec_top_pos(xcon)) ? 0 : 1;
    /* A pair of types that does not convert fails without an entry of its own; the
     * cast then says so, so that the abort report has a cause above it. */
    int tag = etag_tag();
    Dval *converted = Dutl_convert(ctx, value.dval, type, copy);
    // The answer is read while the tag still stands, then the tag is removed on success and
    // failure alike.
    bool reported = !estk_empty(tag);
    etag_untag(tag);
    if (converted == nullptr) {
        if (!reported)
            ESTK_PUSH(EMI_WARNING, 4901);
        return 0;
    }
    Dval result = *converted;
    exec_replace_top(xcon, &result);
    return exec_nextinst(xcon);
}

int exec_init(XCON *xcon)
{
    OPDESC od;
    // Without write access an uninitialised operand would fail while decoding, and this
    // instruction exists to report that state as 0.
    if (!exec_get_instop(&od, xcon, xcon->pc, 1, 1))
        return 0;
    Dval *result = exec_result(BT_BOOLEAN, Dval_is_init(od.dval) ? 1 : 0);
    return exec_push_next(xcon, result);
}

/* ---- arithmetic, comparison, logic, jumps ------------------------------------------ */

int exec_bin_mathop(XCON *xcon)
{
    const int op = xcon->pc->opcode;
    OPDESC right, left;
    if (!exec_get_pair(xcon, &right, &left))
        return 0;
    int leftbt = Dval_get_basetype(left.dval), rightbt = Dval_get_basetype(right.dval);
    /* Compiled code never mixes types here; damaged code is refused, not run. */
    if ((leftbt != BT_INTEGER && leftbt != BT_FLOAT) || leftbt != rightbt)
        return exec_fail("arithmetic on operands of other types");
    const Dval *l = left.dval, *r = right.dval;
    // With 10 on the left and 3 on the right, OP_SUB gives 7, or -7 when oparg is 1.
    if (exec_swaps(op) && xcon->pc->oparg == 1)
        std::swap(l, r);
    Dval *result;
    if (leftbt == BT_INTEGER) {
        int32_t value;
        if (!exec_int_op(op, Dval_get_ival(l), Dval_get_ival(r), value))
            return 0;
        result = exec_result(BT_INTEGER, static_cast<uint32_t>(value));
    } else if (!exec_float_op(op, l, r, result)) {
        return 0;
    }
    // The right operand has gone if it was on top, so the result normally takes the left one's
    // slot. OP_NPADD keeps the left operand and pushes the sum above it.
    int ok = op == OP_NPADD ? Xstk_push(exec_stack(xcon), result, 1) : exec_replace_top(xcon, result);
    return ok ? exec_nextinst(xcon) : 0;
}

int exec_un_mathop(XCON *xcon)
{
    const int op = xcon->pc->opcode;
    const bool step = op == OP_INC || op == OP_PINC || op == OP_DEC || op == OP_PDEC;
    OPDESC od;
    // The stepping operators change the cell in place and so ask for write access; the others only
    // read.
    if (!exec_get_instop(&od, xcon, xcon->pc, 1, step ? 1 : 0))
        return 0;
    int rightbt = Dval_get_basetype(od.dval);
    if (rightbt != BT_INTEGER && rightbt != BT_FLOAT)
        return exec_fail("arithmetic on an operand of another type");
    const bool isfloat = rightbt == BT_FLOAT;
    const int by = xcon->pc->oparg;
    Dval *result;
    switch (op) {
    case OP_INC:
    case OP_PINC:
    case OP_DEC:
    case OP_PDEC: {
        const bool up = op == OP_INC || op == OP_PINC;
        if (isfloat) {
            float v = exec_fval(od.dval);
            float s = static_cast<float>(by);
            Dval_set_fval(od.dval, up ? v + s : v - s);
        } else {
            uint32_t v = Dval_get_uval(od.dval);
            // Unsigned arithmetic wraps at the 32-bit limits, in agreement with exec_int_op.
            Dval_set_uval(od.dval, up ? v + static_cast<uint32_t>(by) : v - static_cast<uint32_t>(by));
        }
        // OP_PINC and OP_PDEC leave no result on the stack, whereas OP_INC and OP_DEC push the
        // value after the step.
        if (op == OP_PINC || op == OP_PDEC)
            return exec_nextinst(xcon);
        result = exec_result(rightbt, Dval_get_uval(od.dval));
        break;
    }
    case OP_NEGATE:
        // A float is negated by flipping its sign bit, which also turns 0.0 into -0.0. An integer
        // is subtracted from zero unsigned, so INT32_MIN stays INT32_MIN.
        result = isfloat ? exec_result(BT_FLOAT, Dval_get_uval(od.dval) ^ 0x80000000u)
                         : exec_result(BT_INTEGER, 0u - Dval_get_uval(od.dval));
        break;
    case OP_CMPL:
        result = exec_result(rightbt, ~Dval_get_uval(od.dval));
        break;
    default:
        QVD_ASSERT(0);
        return 0;
    }
    return exec_push_next(xcon, result);
}

int exec_floatop(XCON *xcon)
{
    OPDESC od;
    if (!exec_get_instop(&od, xcon, xcon->pc, 1, 0))
        return 0;
    if (Dval_get_basetype(od.dval) != BT_FLOAT)
        return exec_fail("float function of another type");
    // The function is evaluated in double and rounded to float only when the result is stored. An
    // argument outside its domain, such as the logarithm of -1, yields NaN and not a failure.
    double x = exec_fval(od.dval), y;
    switch (xcon->pc->oparg) {
    case 96: y = sin(x); break;
    case 97: y = cos(x); break;
    case 98: y = sin(x) / cos(x); break;
    case 99: y = asin(x); break;
    case 100: y = acos(x); break;
    case 101: y = atan(x); break;
    case 102: y = log(x); break;
    case 103: y = exp(x); break;
    case 104: y = sqrt(x); break;
    case 105: y = fabs(x); break;
    default: QVD_ASSERT(0); return 0;
    }
    return exec_push_next(xcon, exec_fresult(static_cast<float>(y)));
}

int exec_relop(XCON *xcon)
{
    const int op = xcon->pc->opcode;
    OPDESC right, left;
    if (!exec_get_pair(xcon, &right, &left))
        return 0;
    if (Dval_get_basetype(left.dval) != Dval_get_basetype(right.dval))
        return exec_fail("comparison of operands of different types");
    int c = xcon->pc->oparg == 1 ? Dutl_compare(right.dval, left.dval) : Dutl_compare(left.dval, right.dval);
    // Valid comparison results run from -1 to 2; anything else ends the instruction. A result of 2
    // makes only OP_NEQ true, since no other operator below accepts it.
    if (c < -1 || c > 2)
        return 0;
    bool truth;
    switch (op) {
    case OP_LESS: truth = c == -1; break;
    case OP_GTR: truth = c == 1; break;
    case OP_LEQ: truth = c == -1 || c == 0; break;
    case OP_GEQ: truth = c == 1 || c == 0; break;
    case OP_EQUAL: truth = c == 0; break;
    case OP_NEQ: truth = c != 0; break;
    default: QVD_ASSERT(0); return 0;
    }
    if (!exec_replace_top(xcon, exec_result(BT_BOOLEAN, truth ? 1 : 0)))
        return 0;
    return exec_nextinst(xcon);
}

int exec_not(XCON *xcon)
{
    OPDESC od;
    if (!exec_get_instop(&od, xcon, xcon->pc, 1, 0))
        return 0;
    if (Dval_get_basetype(od.dval) != BT_BOOLEAN)
        return exec_fail("logic on an operand of another type");
    // Any nonzero word counts as true, so the result is always exactly 0 or 1.
    return exec_push_next(xcon, exec_result(BT_BOOLEAN, Dval_get_uval(od.dval) == 0 ? 1 : 0));
}

int exec_jump(XCON *xcon)
{
    const Inst *inst = xcon->pc;
    QVD_ASSERT(INST_ADM_TYPE(inst->admode) == AMT_RELATIVE);
    Xstk *xstk = exec_stack(xcon);
    // 0 always jumps. 1 and 2 jump on true and false and pop the condition either way. 3 and 4 do
    // the same but keep it when jumping. 5 and 7 compare the top two cells for equal and unequal,
    // then pop one. 6 is a counting loop's test and pops nothing.
    const int cond = inst->oparg;
    /* The short path: a jump on a plain boolean on top, the cell read in place. */
    if (cond >= 1 && cond <= 4 && xstk->seg->numused > 0) {
        Dval *top = static_cast<Dval *>(xstk->seg->data) + (xstk->seg->numused - 1);
        // The exact flag comparison excludes generic cells and references; those take the longer
        // path, which dereferences them.
        if (top->flags == DVF_INIT && top->gnrcbt == BT_BOOLEAN) {
            bool truth = top->v.uval != 0;
            bool jump = (cond == 1 || cond == 3) ? truth : !truth;
            // Lowering the count is enough to pop here, because a plain boolean has no body.
            if (cond <= 2 || !jump)
                xstk->seg->numused -= 1;
            // The operand is a signed distance in instructions from this jump, not from the one
            // after it.
            xcon->pc += jump ? inst->operand : 1;
            return 1;
        }
    }
    bool jump = false, pop = false;
    if (cond == 0) {
        jump = true;
    } else {
        /* A condition reads one to three cells below the top. */
        if (!Xstk_holds(xstk, XSTKPTR_BAD, cond == 6 ? -2 : cond >= 5 ? -1 : 0))
            return exec_fail("jump condition without its cells");
        Dval *tos = Exec_deref(xcon, Xstk_gettos_dval(xstk));
        switch (cond) {
        case 1:
        case 2:
        case 3:
        case 4: {
            QVD_NIL(tos);
            if (Dval_get_basetype(tos) != BT_BOOLEAN)
                return exec_fail("jump on a condition of another type");
            bool truth = Dval_get_uval(tos) != 0;
            jump = (cond == 1 || cond == 3) ? truth : !truth;
            pop = cond <= 2 || !jump;
            break;
        }
        case 5:
        case 7: {
            QVD_ASSERT(!nil(tos));
            Dval *second = Exec_deref(xcon, Xstk_getdval(xstk, 1));
            QVD_NIL(second);
            int c = Dutl_compare(tos, second);
            jump = cond == 5 ? c == 0 : c != 0;
            pop = true;
            break;
        }
        case 6: {
            QVD_NIL(tos);
            Dval *stepcell = Xstk_getdval(xstk, 1);
            Dval *limit = Xstk_getdval(xstk, 2);
            int c = Dutl_compare(tos, limit);
            // The step is read by the counter's type, and a step of zero counts as not positive.
            bool positive = Dval_get_basetype(tos) == BT_FLOAT ? Dval_get_fval(stepcell) > 0.0f
                                                               : Dval_get_ival(stepcell) > 0;
            // The limit itself is included. Counting up to 10, a counter of 10 jumps again and 11
            // stops; counting down to 1, it is 0 that stops.
            jump = positive ? c != 1 : c != -1;
            break;
        }
        default:
            QVD_ASSERT(0);
            return 0;
        }
    }
    if (pop)
        Xstk_pop(xstk, 1);
    if (!jump)
        return exec_nextinst(xcon);
    xcon->pc += inst->operand;
    QVD_ASSERT(!nil(xcon->pc));
    return 1;
}

int exec_badinst(XCON *xcon)
{
    int op = xcon->pc->opcode;
    // Reports both the name and the number of the opcode and leaves pc on the instruction.
    return exec_fail(std::string("instruction ") + inst_opcstr(op) + " (opcode " + std::to_string(op) +
                     ") cannot be executed by this engine");
}

} // extern "C"
