#define QVD_SRC "src/acc/call"
#include "acc/call.h"

#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>

#include "acc.obj/overify.h"
#include "acc.obj/oseg.h"
#include "acc.obj/xstk.h"
#include "acc/dutl.h"
#include "acc/exec_ptrs.h"
#include "acc/interp.h"
#include "acc/trace.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

constexpr int32_t CALL_MAXCHECK = EXEC_CALL_MAXCHECK;
constexpr int32_t CALL_RELSTART = 0x90000; /* start index of a REL call: INST segment */
constexpr int MSG_UNKNOWN_MODULE = 4304;
constexpr int MSG_UNKNOWN_FUNCTION = 4305;

/* Each Exec_fcall runs a loop of its own on the C stack (calls within a loop take the
 * loop's frames instead, limited there), and runs from C nest through built-ins. A
 * runaway nesting must fail its call, not overflow the C stack: the stack used since
 * the outermost call is kept within the
 * process's stack limit, less a reserve for the frames below the outermost call and
 * for the error reports of the unwinding. */
constexpr size_t CALL_STACK_DEFAULT = 8u << 20; /* when the limit is unlimited */
constexpr size_t CALL_STACK_RESERVE = 512u << 10;
constexpr int MSG_CALL_TOO_DEEP = 4301;
constexpr const char *CALL_TOO_DEEP_TEXT = "DIzidu calls nested too deeply: the C stack is used up";

struct CallDepth {
    int depth = 0;              /* Exec_fcall levels active */
    const char *base = nullptr; /* a frame address of the outermost level */
    size_t budget = 0;          /* bytes of stack the levels may use */
};
CallDepth call_depth;

size_t call_stack_budget()
{
    size_t limit = CALL_STACK_DEFAULT;
    struct rlimit rl;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        limit = static_cast<size_t>(rl.rlim_cur);
    return limit > 2 * CALL_STACK_RESERVE ? limit - CALL_STACK_RESERVE : limit / 2;
}

/* One active level; ok() is false when the stack budget is spent. */
class CallLevel {
  public:
    CallLevel()
    {
        const char *here = static_cast<const char *>(__builtin_frame_address(0));
        if (call_depth.depth++ == 0) {
            call_depth.base = here;
            if (call_depth.budget == 0)
                call_depth.budget = call_stack_budget();
        }
        /* The stack grows downwards on every host the engine runs on. */
        ok_ = static_cast<size_t>(call_depth.base - here) < call_depth.budget;
    }
    CallLevel(const CallLevel &) = delete;
    CallLevel &operator=(const CallLevel &) = delete;
    ~CallLevel() { call_depth.depth--; }
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

/* Segment locks taken while a link is resolved, released in reverse on every path. */
class SegLocks {
  public:
    explicit SegLocks(Oset *oset) : oset_(oset) {}
    SegLocks(const SegLocks &) = delete;
    SegLocks &operator=(const SegLocks &) = delete;
    ~SegLocks()
    {
        for (int i = count_ - 1; i >= 0; i--)
            Omgr_unlseg(oset_, held_[i].objid, held_[i].segid);
    }
    Oseg *lock(OBJID objid, int segid)
    {
        QVD_ASSERT(count_ < MAXLOCKS);
        Oseg *seg = Omgr_lockseg(oset_, objid, segid);
        if (seg != nullptr)
            held_[count_++] = {objid, segid};
        return seg;
    }

  private:
    static constexpr int MAXLOCKS = 6;
    struct Held {
        OBJID objid;
        int segid;
    };
    Oset *oset_;
    Held held_[MAXLOCKS] = {};
    int count_ = 0;
};

/* The text a strings-segment index names in a module; null when the index is bad. */
const char *call_string(Oset *oset, OBJID objid, int32_t strinx)
{
    return static_cast<const char *>(Omgr_inx2ptr(oset, objid, strinx));
}

/* Name of the module symbol at msyminx of module objid; null on failure. */
const char *call_msym_name(Oset *oset, OBJID objid, int32_t msyminx)
{
    const Msym *msym = static_cast<const Msym *>(Omgr_inx2ptr(oset, objid, msyminx));
    return msym == nullptr ? nullptr : call_string(oset, objid, msym->naminx);
}

/* One line pair of the modified-argument dump: before and after. */
void call_dump_line(const char *label, unsigned before, unsigned after)
{
    fprintf(stderr, "%s: %X %X\n", label, before, after);
    fflush(stderr);
}

/* Whether two cells differ in any of their parts. */
bool call_cells_differ(const Dval &a, const Dval &b)
{
    return a.gnrcbt != b.gnrcbt || a.flags != b.flags || a.fill != b.fill || a.utlval != b.utlval ||
           a.v.pval != b.v.pval;
}

/* Arguments a function called from C changed are reported, not refused. */
void call_check_args(XCON *callee, const Dval *saved, int32_t nsaved, int32_t first)
{
    Xstk *stack = callee->xstk;
    for (int32_t i = 0; i < nsaved; i++) {
        const Dval &before = saved[i];
        const Dval *now = Xstk_ptr2dval(stack, XSTKPTR_BASE, first + i);
        if (!Dval_is_init(&before) || !call_cells_differ(before, *now))
            continue;
        fprintf(stderr, "Error -- argument %d has been modified\n", static_cast<int>(i + 1));
        fflush(stderr);
        fprintf(stderr, "DVAL dump (before - after):\n");
        fflush(stderr);
        call_dump_line("filler", before.fill & 0xffffu, now->fill & 0xffffu);
        call_dump_line("flags", before.flags & DVF_MASK, now->flags & DVF_MASK);
        call_dump_line("generic", Dval_is_generic(&before) ? 1 : 0, Dval_is_generic(now) ? 1 : 0);
        call_dump_line("basetype", before.gnrcbt, now->gnrcbt);
        call_dump_line("utlval", static_cast<unsigned>(before.utlval), static_cast<unsigned>(now->utlval));
        call_dump_line("ptrval", static_cast<unsigned>(before.v.uval), static_cast<unsigned>(now->v.uval));
        exec_error(callee);
        estk_flush(0);
    }
}

/* Drops the callee's own cells. References among them leave the tracked-reference
 * table first (newest first, as they were tracked): an entry must not outlive its
 * slot, nor the stack once the run that owns it ends. */
void call_drop_cells(Xstk *stack, XSTKPTR stkbase)
{
    int32_t base = stkbase & 0xffff;
    for (int32_t slot = Xstk_size(stack) - 1; slot >= base; slot--) {
        const Dval *cell = Xstk_ptr2dval(stack, XSTKPTR_BASE, slot);
        if (Dval_get_basetype(cell) == BT_PTR)
            exec_pop_ptr(cell);
    }
    Xstk_truncate(stack, stkbase);
}

/* The void cell of a FRET without a value. */
Dval call_void_result()
{
    Dval cell;
    Dval_fill(&cell, BT_VOID, DVF_INIT, MTXID_BAD, 0);
    Dval_set_generic(&cell, 1);
    return cell;
}

/* Whether a FRET carries a value: an operand other than none or a typeless immediate. */
bool call_fret_has_value(const Inst *fret)
{
    int type = INST_ADM_TYPE(fret->admode);
    return !(type == AMT_UNKNOWN || (type == AMT_IMMEDIATE && fret->modearg == 0));
}

/* Releases what a callee context holds: its code-segment lock and its context. */
inline void call_release(XCON *callee, bool locked)
{
    if (locked)
        Omgr_unlseg(callee->objset, callee->objid, OSID_INST);
    if (callee->mtxid != MTXID_BAD) {
        Mtx_close(callee->mtxid);
        callee->mtxid = MTXID_BAD;
    }
}

/* Points the callee at the first instruction of a REL call: instructions counted from
 * the call within the caller's code segment. 1, or 0 after the error. */
inline int call_find_relative(const XCON *caller, XCON *callee, const Inst *call)
{
    QVD_ASSERT(caller->codeseg != nullptr);
    const Inst *first = static_cast<const Inst *>(caller->codeseg->data);
    /* The dispatch loop has checked that the call lies in the segment. */
    int64_t target = (call - first) + static_cast<int64_t>(call->operand);
    /* Object code comes from files: a start outside the segment is refused rather than
     * run. */
    if (target < 0 || target >= caller->codeseg->numused) [[unlikely]] {
        ESTK_PUSH(EMI_WARNING, MSG_UNKNOWN_FUNCTION, "(unknown)");
        return 0;
    }
    callee->pc = const_cast<Inst *>(first) + target;
    return 1;
}

/* Points the callee at its first instruction. 1, or 0 after the error. */
int call_find_start(XCON *caller, XCON *callee, const Inst *call, bool *locked)
{
    Oset *oset = caller->objset;
    int32_t operand = call->operand;
    switch (INST_ADM_TYPE(call->admode)) {
    case AMT_RELATIVE:
        return call_find_relative(caller, callee, call);
    case AMT_SEGMENT: {
        OBJID target = caller->objid;
        int32_t start = operand;
        if ((static_cast<uint32_t>(operand) >> 16) == OSID_LINK) {
            Link *link = static_cast<Link *>(Omgr_inx2ptr(oset, caller->objid, operand));
            if (link == nullptr)
                return 0;
            if (!Link_is_linked(link) && !Exec_flink(oset, caller->objid, link, nullptr, nullptr))
                return 0;
            target = link->objid;
            start = link->seginx;
        }
        if (start == -1) {
            ESTK_PUSH(EMI_WARNING, MSG_UNKNOWN_FUNCTION, "(unknown)");
            exec_error(caller);
            return 0;
        }
        Oseg *code = Omgr_lockseg(oset, target, OSID_INST);
        if (code == nullptr)
            return 0;
        int32_t elno = start & 0xffff;
        if (elno >= code->numused) {
            Omgr_unlseg(oset, target, OSID_INST);
            ESTK_PUSH(EMI_WARNING, MSG_UNKNOWN_FUNCTION, "(unknown)");
            return 0;
        }
        callee->objid = target;
        callee->codeseg = code;
        callee->pc = static_cast<Inst *>(code->data) + elno;
        *locked = true;
        return 1;
    }
    default:
        QVD_ASSERT(0 && "call operand neither REL nor SEG");
        return 0;
    }
}

/* Keeps the arguments of a call from C, for the check after it. */
[[gnu::noinline]] void call_save_args(Xstk *stack, ExecCall *c, Dval *saved)
{
    QVD_NIL(saved);
    c->nsaved = std::min(c->n, CALL_MAXCHECK);
    for (int32_t i = 0; i < c->nsaved; i++)
        c->saved[i] = *Xstk_ptr2dval(stack, XSTKPTR_BASE, c->firstarg + i);
}

} // namespace

extern "C" {

/* The return of a call in full: the result decoded from the FRET operand, the callee's
 * cells dropped, the trace's return lines, the argument check, the arguments popped and
 * the result pushed. 1, or 0 after the error; what the callee held is given up. */
int exec_call_end_general(XCON *oldxcon, ExecCall *c)
{
    XCON &callee = c->callee;
    const int opcode = c->opcode;
    const int32_t n = c->n;
    const bool check = c->check && c->nsaved > 0;
    Xstk *stack = oldxcon->xstk;

    Dval result = call_void_result();
    if (opcode != OP_PFCALL && call_fret_has_value(callee.pc)) {
        OPDESC od;
        /* Arguments that are popped right after, unchecked and untraced, give up their
         * bodies: the result is moved out of one rather than copied. */
        const int32_t spent_from = oldxcon->caller != nullptr && !check && !c->ct.shown ? c->firstarg : -1;
        if (!exec_get_instop(&od, &callee, callee.pc, 0, 0) ||
            !exec_get_retdval(&od, &callee, oldxcon, &result, spent_from)) {
            exec_error(&callee);
            exec_call_release(c);
            return 0;
        }
    }

    call_drop_cells(stack, callee.stkbase);
    Exec_trace_call_head(&c->ct, &callee, n);
    if (check)
        call_check_args(&callee, c->saved, c->nsaved, c->firstarg);
    if (oldxcon->caller != nullptr)
        Exec_popargs(stack, n);

    if (opcode != OP_PFCALL) {
        if (Dval_get_basetype(&result) == BT_PTR && Dval_is_relp(&result))
            result.v.pval = (result.v.pval & 0xffff) - Xstk_size(stack);
        if (!Xstk_push(stack, &result, 1)) {
            exec_call_release(c);
            return 0;
        }
    }
    Exec_trace_call_tail(&c->ct, &callee, opcode != OP_PFCALL);

    exec_call_release(c);
    if (oldxcon->caller != nullptr)
        exec_nextinst(oldxcon);
    return 1;
}


int exec_get_retdval(const OPDESC *opdesc, XCON *callee, XCON *caller, Dval *result, int32_t spent_from)
{
    QVD_NIL(opdesc);
    QVD_NIL(callee);
    QVD_NIL(caller);
    QVD_NIL(result);
    const Dval *cell = opdesc->dval;
    if ((cell->flags & (DVF_ABSP | DVF_RELP)) == 0) {
        *result = *cell;
        return 1;
    }
    bool root_caller = caller->caller == nullptr;
    if (opdesc->loc == OL_STACK &&
        (root_caller || (opdesc->stkpos & 0xffff) >= (caller->stkbase & 0xffff))) {
        MTXID ctx = Exec_getmtxid(caller);
        if (ctx == MTXID_BAD)
            return 0;
        /* The slot itself, not a copy: an inline composite's members follow its cell. */
        Dval *slot = Xstk_ptr2dval(callee->xstk, opdesc->stkpos, 0);
        const int32_t elno = opdesc->stkpos & 0xffff;
        if (elno < (callee->stkbase & 0xffff) && (spent_from < 0 || elno < spent_from))
            return Dutl_copy(ctx, slot, result);
        return Dutl_move(ctx, slot, result);
    }
    /* Module data, an address, or a slot of an outer frame: hand back a reference. */
    if (!exec_ppush(callee, opdesc, 0))
        return 0;
    Xstk *stack = callee->xstk;
    *result = *Xstk_gettos_dval(stack);
    if (Dval_is_relp(result))
        result->v.pval = Xstk_gettos_ptr(stack) + result->v.pval;
    return 1;
}

int exec_call_too_deep(void)
{
    ESTK_PUSH(EMI_WARNING, MSG_CALL_TOO_DEEP, CALL_TOO_DEEP_TEXT);
    return 0;
}

int exec_call_begin(XCON *oldxcon, ExecCall *c, int check, Dval *saved)
{
    QVD_ASSERT(oldxcon->signature == XCON_SIGNATURE);
    XCON &callee = c->callee;
    callee = *oldxcon;
    callee.mtxid = MTXID_BAD;
    callee.caller = oldxcon;

    const Inst *call = oldxcon->pc;
    QVD_NIL(call);
    c->opcode = call->opcode;
    c->n = call->oparg;
    c->check = check;
    c->locked = 0;
    Xstk *stack = oldxcon->xstk;
    const int32_t depth = stack->seg->numused;
    QVD_ASSERT(c->n <= depth);

    c->nsaved = 0;
    c->saved = saved;
    c->firstarg = depth - c->n;
    if (check && c->n > 0) [[unlikely]]
        call_save_args(stack, c, saved);
    callee.stkbase = XSTKPTR_BASE + depth; /* the frame pointer Xstk_makefp gives */

    /* A call within the module, the common case, needs no segment of its own. */
    if (INST_ADM_TYPE(call->admode) == AMT_RELATIVE) [[likely]] {
        if (!call_find_relative(oldxcon, &callee, call))
            return 0;
    } else {
        bool locked = false;
        if (!call_find_start(oldxcon, &callee, call, &locked))
            return 0;
        c->locked = locked ? 1 : 0;
    }
    if (Exec_trace_calls_wanted()) [[unlikely]]
        c->ct = Exec_trace_call_begin(&callee, c->n);
    else
        c->ct = ExecCallTrace{0, nullptr, nullptr, 0};
    c->plain_end = c->opcode != OP_PFCALL && oldxcon->caller != nullptr && !c->ct.shown && !(check && c->nsaved > 0);
    return 1;
}

void exec_call_release(ExecCall *c)
{
    call_release(&c->callee, c->locked != 0);
}

int exec_call_end(XCON *oldxcon, ExecCall *c)
{
    return exec_call_end_plain(oldxcon, c) ? 1 : exec_call_end_general(oldxcon, c);
}

int Exec_fcall(XCON *oldxcon, int check)
{
    QVD_NIL(oldxcon);
    QVD_ASSERT(oldxcon->signature == XCON_SIGNATURE);
    CallLevel level;
    if (!level.ok())
        return exec_call_too_deep();
    ExecCall c;
    Dval saved[CALL_MAXCHECK];
    if (!exec_call_begin(oldxcon, &c, check, saved))
        return 0;
    if (!exec_dispatch(&c.callee)) {
        exec_call_release(&c);
        return 0;
    }
    return exec_call_end(oldxcon, &c);
}

int exec_fcall_no_check(XCON *xcon)
{
    return Exec_fcall(xcon, 0);
}

int Exec_flink(Oset *oset, OBJID objid, Link *link, const char *mname, const char *fname)
{
    QVD_NIL(oset);
    QVD_NIL(link);
    QVD_ASSERT(link->linktype == LT_FUNC);
    SegLocks locks(oset);
    if (mname == nullptr || fname == nullptr) {
        QVD_ASSERT(objid != OBJID_BAD);
        if (locks.lock(objid, OSID_MSYM) == nullptr || locks.lock(objid, OSID_STR) == nullptr)
            return 0;
    }
    if (mname == nullptr && (mname = call_msym_name(oset, objid, link->msyminx)) == nullptr)
        return 0;
    if (fname == nullptr) {
        if (locks.lock(objid, OSID_FSYM) == nullptr)
            return 0;
        const Fsym *fsym = static_cast<const Fsym *>(Omgr_inx2ptr(oset, objid, link->lsyminx));
        if (fsym == nullptr || (fname = call_string(oset, objid, fsym->naminx)) == nullptr)
            return 0;
    }

    OBJID target = Omgr_getobjid(oset, mname);
    if (target == OBJID_BAD) {
        ESTK_PUSH(EMI_WARNING, MSG_UNKNOWN_MODULE, mname);
        return 0;
    }
    if (!Interp_initmod(oset, target, mname))
        return 0;

    Oseg *fsyms = locks.lock(target, OSID_FSYM);
    Oseg *strs = fsyms == nullptr ? nullptr : locks.lock(target, OSID_STR);
    if (strs == nullptr)
        return 0;
    const Fsym *fsym = Fsym_lookup(fsyms, strs, fname, 0);
    if (fsym != nullptr) {
        /* The calls of the linking module through this link must pass what the function
         * found takes: object code from a file is checked, not trusted. */
        int32_t nformals = Overify_formal_count(oset, target, fsym);
        if (nformals < 0 || (objid != OBJID_BAD && !Overify_link_calls(oset, objid, link, nformals)))
            return 0;
        link->objid = target;
        link->seginx = fsym->instinx;
        Link_set_linked(link, 1);
        return 1;
    }
    if (strcmp(fname, INIT_FUNC_NAME) == 0)
        return 1;
    ESTK_PUSH(EMI_WARNING, MSG_UNKNOWN_FUNCTION, fname);
    return 0;
}

int exec_dlink(Oset *oset, OBJID objid, Link *link)
{
    QVD_NIL(oset);
    QVD_NIL(link);
    QVD_ASSERT(link->linktype == LT_DATA);
    SegLocks locks(oset);
    if (locks.lock(objid, OSID_MSYM) == nullptr || locks.lock(objid, OSID_DSYM) == nullptr ||
        locks.lock(objid, OSID_STR) == nullptr)
        return 0;
    const char *mname = call_msym_name(oset, objid, link->msyminx);
    if (mname == nullptr)
        return 0;
    OBJID target = Omgr_getobjid(oset, mname);
    if (target == OBJID_BAD) {
        ESTK_PUSH(EMI_WARNING, MSG_UNKNOWN_MODULE, mname);
        return 0;
    }
    if (!Interp_initmod(oset, target, mname))
        return 0;
    const Dsym *local = static_cast<const Dsym *>(Omgr_inx2ptr(oset, objid, link->lsyminx));
    const char *dname = local == nullptr ? nullptr : call_string(oset, objid, local->naminx);
    if (dname == nullptr)
        return 0;
    Oseg *dsyms = locks.lock(target, OSID_DSYM);
    Oseg *strs = dsyms == nullptr ? nullptr : locks.lock(target, OSID_STR);
    if (strs == nullptr)
        return 0;
    const Dsym *dsym = Dsym_lookup(dsyms, strs, dname);
    if (dsym == nullptr)
        return 0;
    link->objid = target;
    link->seginx = Dsym_get_dataloc(dsym);
    Link_set_linked(link, 1);
    return 1;
}

int Exec_get_module_function(XCON *xcon, int32_t instinx, const char **mname, const char **fname)
{
    QVD_NIL(xcon);
    QVD_NIL(mname);
    QVD_NIL(fname);
    QVD_ASSERT(xcon->signature == XCON_SIGNATURE);
    *mname = Omgr_getmodname(xcon->objset, xcon->objid);
    *fname = "";
    SegLocks locks(xcon->objset);
    Oseg *fsyms = locks.lock(xcon->objid, OSID_FSYM);
    if (fsyms == nullptr || locks.lock(xcon->objid, OSID_STR) == nullptr)
        return 0;
    const Fsym *fsym = Fsym_instinx2fsym(fsyms, instinx);
    const char *name = fsym == nullptr ? nullptr : call_string(xcon->objset, xcon->objid, fsym->naminx);
    if (name == nullptr)
        return 0;
    *fname = name;
    return 1;
}

} // extern "C"
