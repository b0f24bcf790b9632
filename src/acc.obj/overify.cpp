// Walks the tables of one loaded module and refuses it when a record or an instruction refers to
// something that does not exist. A lock holder pins the segments, and a verifier borrows them and
// runs two passes: symbols first, then code, which relies on lists and indexes the first pass has
// accepted. A failed test stores its text and returns false up the chain, and the entry points
// turn that text into an error message and a 0. Adding a library wraps this in a list, add, check
// and undo sequence; the two remaining entry points reuse the lock holder for checks on one
// function or one link.
#define QVD_SRC "src/acc.obj/overify"
/*
 * overify.cpp - the load-time check of a module's object code (see overify.h).
 *
 * The check locks the module's eleven segments for its duration, so that it reads the
 * same segments the interpreter will run, and answers on the first fault it finds.
 */
#include "acc.obj/overify.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acc.obj/olib.h"
#include "acc.tree/opcodes.h"
#include "acc/dval.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

constexpr int MSG_BAD_FORMAT = 1405;
constexpr int JUMP_CONDITIONS = 8; /* 0 (always) .. 7 */

/* Which opcodes exist and can be run, from the opcode table. */
constexpr bool overify_runnable(int op)
{
    // The opcode table expands to one case per row, so an opcode is refused either because it has
    // no row or because its row has the family OPF_NONE.
    switch (op) {
#define OVERIFY_ROW(no, c, name, oparg, family)                                                                    \
    case no:                                                                                                       \
        return family != OPF_NONE;
        INST_OPCODES(OVERIFY_ROW)
#undef OVERIFY_ROW
    default:
        return false;
    }
}

/* The module's segments, locked while the check runs. */
class Segments {
  public:
    Segments(Oset *oset, OBJID objid) : oset_(oset), objid_(objid)
    {
        // The loop goes on after a failed lock, leaving null in that slot, so the destructor gives
        // back exactly the locks that were obtained.
        for (int s = OSID_MIN; s <= OSID_MAX; s++) {
            segs_[s] = Omgr_lockseg(oset, objid, s);
            if (segs_[s] == nullptr)
                ok_ = false;
        }
    }
    ~Segments()
    {
        for (int s = OSID_MIN; s <= OSID_MAX; s++)
            if (segs_[s] != nullptr)
                Omgr_unlseg(oset_, objid_, s);
    }
    // A copy would unlock the same segments a second time when destroyed.
    Segments(const Segments &) = delete;
    Segments &operator=(const Segments &) = delete;

    // Must be asked before the accessors below are used: count and records dereference the segment
    // pointer without a null test.
    bool ok() const { return ok_; }
    const Oseg *seg(int segid) const { return segs_[segid]; }
    int32_t count(int segid) const { return segs_[segid]->numused; }
    template <typename T> const T *records(int segid) const { return static_cast<const T *>(segs_[segid]->data); }

  private:
    Oset *oset_;
    OBJID objid_;
    // Indexed by segment id directly; ids start at 1, so slot 0 stays null.
    const Oseg *segs_[OSID_MAX + 1] = {};
    bool ok_ = true;
};

/* One check of one module; the first fault found is its answer. */
class Verifier {
  public:
    Verifier(Oset *oset, OBJID objid, const Segments &segs) : oset_(oset), objid_(objid), s_(segs) {}

    bool run()
    {
        // The order matters: code() uses function list and instruction indexes without testing
        // them again, so symbols() must have accepted them first.
        return symbols() && code();
    }
    const std::string &fault() const { return fault_; }

    /* Whether an index names an element of the segment given. */
    bool names(int32_t inx, int segid) const
    {
        // Unsigned, so that the shift brings in no sign bits. The no-index value -1 yields segment
        // 0xffff and therefore matches no kind.
        uint32_t word = static_cast<uint32_t>(inx);
        return static_cast<int>(word >> 16) == segid && static_cast<int32_t>(word & 0xffff) < s_.count(segid);
    }
    bool names_or_none(int32_t inx, int segid) const { return inx == OSEGINX_BAD || names(inx, segid); }

    /* A text of the strings segment that ends inside it. */
    bool text(int32_t inx) const
    {
        if (!names(inx, OSID_STR))
            return false;
        const char *base = s_.records<char>(OSID_STR);
        int32_t at = inx & 0xffff;
        // The search is limited to the bytes left in the segment: in a segment of 10 bytes, a text
        // at element 7 must have its NUL within the 3 bytes 7..9.
        return memchr(base + at, '\0', static_cast<size_t>(s_.count(OSID_STR) - at)) != nullptr;
    }

    /* The length of an index list that ends inside the list segment and whose entries
     * name elements of existing segments; -1 when it does not. */
    int32_t list(int32_t inx) const
    {
        if (!names(inx, OSID_ILST))
            return -1;
        const int32_t *entries = s_.records<int32_t>(OSID_ILST);
        // n counts the entries passed before the end marker: a lone -1 gives 0, two indexes
        // followed by -1 give 2. Zero is thus a valid length, and callers test for a negative
        // result.
        for (int32_t at = inx & 0xffff, n = 0; at < s_.count(OSID_ILST); at++, n++) {
            int32_t e = entries[at];
            if (e == OSEGINX_BAD)
                return n;
            int segid = static_cast<int>(static_cast<uint32_t>(e) >> 16);
            // The range test has to come first, because names() would use this id as a subscript
            // into the segment table, which ends at OSID_MAX.
            if (segid < OSID_MIN || segid > OSID_MAX || !names(e, segid))
                return -1;
        }
        // The segment ended before a -1 was met, so the list has no end.
        return -1;
    }

  private:
    bool fail(const std::string &what)
    {
        fault_ = what;
        return false;
    }
    static std::string at(const char *kind, int32_t i) { return std::string(kind) + " " + std::to_string(i); }

    bool symbols()
    {
        for (int32_t i = 0; i < s_.count(OSID_MSYM); i++) {
            const Msym &m = s_.records<Msym>(OSID_MSYM)[i];
            if (!text(m.naminx) || list(m.tlstinx) < 0 || list(m.dlstinx) < 0 || list(m.flstinx) < 0 ||
                list(m.mlstinx) < 0)
                return fail(at("module symbol", i));
        }
        for (int32_t i = 0; i < s_.count(OSID_DSYM); i++) {
            const Dsym &d = s_.records<Dsym>(OSID_DSYM)[i];
            if (!text(d.naminx) || !names_or_none(d.tspcinx, OSID_TSPC))
                return fail(at("data symbol", i));
        }
        for (int32_t i = 0; i < s_.count(OSID_FSYM); i++) {
            const Fsym &f = s_.records<Fsym>(OSID_FSYM)[i];
            // A function may have no instruction index; code() then skips it. The list of formals
            // is measured here as well, so the count code() takes from it cannot be -1.
            if (!text(f.naminx) || !names_or_none(f.tspcinx, OSID_TSPC) || !names_or_none(f.instinx, OSID_INST) ||
                list(f.flstinx) < 0 || list(f.llstinx) < 0)
                return fail(at("function symbol", i));
        }
        for (int32_t i = 0; i < s_.count(OSID_TSYM); i++) {
            const Tsym &t = s_.records<Tsym>(OSID_TSYM)[i];
            if (!text(t.naminx) || !names_or_none(t.tspcinx, OSID_TSPC))
                return fail(at("type symbol", i));
        }
        for (int32_t i = 0; i < s_.count(OSID_TSPC); i++) {
            const Tspc &t = s_.records<Tspc>(OSID_TSPC)[i];
            // Unlike a symbol, a type specification may go without a name, so -1 is accepted
            // before the text is tested.
            if ((t.naminx != OSEGINX_BAD && !text(t.naminx)) || list(t.alstinx) < 0 ||
                !names_or_none(t.dvalinx, OSID_DVAL))
                return fail(at("type specification", i));
        }
        for (int32_t i = 0; i < s_.count(OSID_LINK); i++) {
            const Link &l = s_.records<Link>(OSID_LINK)[i];
            bool known = l.linktype >= 0 && l.linktype <= LT_LAST;
            /* A C function's link may name its library and function by plain texts, which
             * the C-call layer reads with checks of its own. */
            bool symbolic = l.linktype == LT_DATA || l.linktype == LT_FUNC || l.linktype == LT_RFUNC;
            // The table the symbol index must point into depends on the link type: data symbols
            // for LT_DATA, function symbols for LT_FUNC and LT_RFUNC. Other known types pass
            // without a look at their indexes.
            if (!known || (symbolic && (!names(l.msyminx, OSID_MSYM) ||
                                        !names(l.lsyminx, l.linktype == LT_DATA ? OSID_DSYM : OSID_FSYM))))
                return fail(at("link", i));
        }
        for (int32_t i = 0; i < s_.count(OSID_SREF); i++)
            if (!text(s_.records<Sref>(OSID_SREF)[i].strinx))
                return fail(at("source reference", i));
        return true;
    }

    /* A function of this module: its code [first, end) and what its frame holds. */
    struct Function {
        int32_t first = 0, end = 0;
        int32_t formals = 0;
    };

    // Collects the functions that have code, derives where each one ends, and only then checks
    // instructions, so a call to a function further on finds its callee already listed.
    bool code()
    {
        const Inst *inst = s_.records<Inst>(OSID_INST);
        int32_t ninst = s_.count(OSID_INST);
        for (int32_t i = 0; i < s_.count(OSID_FSYM); i++) {
            const Fsym &f = s_.records<Fsym>(OSID_FSYM)[i];
            if (f.instinx == OSEGINX_BAD)
                continue;
            Function fn;
            fn.first = f.instinx & 0xffff;
            fn.formals = list(f.flstinx);
            functions_.push_back(fn);
        }
        // Symbols may stand in any order, while a function's end is taken from the next start.
        // Sorted starts 0, 12 and 30 in 45 instructions give the ranges [0,12), [12,30) and
        // [30,45).
        std::sort(functions_.begin(), functions_.end(),
                  [](const Function &a, const Function &b) { return a.first < b.first; });
        for (size_t k = 0; k < functions_.size(); k++) {
            Function &fn = functions_[k];
            // Equal starts would make the first of the two ranges empty, and the look at the last
            // instruction below would then read the one before the function. With this test each
            // range holds at least one instruction.
            if (k > 0 && functions_[k - 1].first == fn.first)
                return fail("two functions start at instruction " + std::to_string(fn.first));
            fn.end = k + 1 < functions_.size() ? functions_[k + 1].first : ninst;
        }
        for (const Function &fn : functions_) {
            for (int32_t i = fn.first; i < fn.end; i++)
                if (!instruction(fn, i, inst[i]))
                    return fail("instruction " + std::to_string(i) + ": " + fault_);
            // Execution must not fall through into the next function, so the last instruction has
            // to be a return or a jump with condition 0, which is always taken.
            const Inst &last = inst[fn.end - 1];
            if (!(last.opcode == OP_FRET || (last.opcode == OP_JUMP && last.oparg == 0)))
                return fail("the function at instruction " + std::to_string(fn.first) + " runs past its end");
        }
        return true;
    }

    // Matches only a function's first instruction, so an index into the middle of a body gives
    // null. The pointer refers into functions_, which no longer changes once instructions are
    // being checked.
    const Function *function_at(int32_t first) const
    {
        for (const Function &fn : functions_)
            if (fn.first == first)
                return &fn;
        return nullptr;
    }

    // Tests the operand by address mode first, then the demands of particular opcodes. On false,
    // fault_ holds the reason, and code() puts the instruction number in front of it.
    bool instruction(const Function &fn, int32_t i, const Inst &in)
    {
        int op = in.opcode;
        if (!overify_runnable(op))
            return fail("opcode " + std::to_string(op));
        int type = INST_ADM_TYPE(in.admode);
        bool call = op == OP_FCALL || op == OP_PFCALL;
        bool rcall = op == OP_RFCALL || op == OP_PRFCALL;
        bool ccall = op == OP_CCALL || op == OP_PCCALL;
        switch (type) {
        // The operand is not examined in this mode; the opcode tests after the switch still refuse
        // it for jumps, calls and OP_FPUSH.
        case AMT_UNKNOWN:
            break;
        case AMT_IMMEDIATE:
            if (in.modearg > BT_LAST)
                return fail("immediate of base type " + std::to_string(in.modearg));
            break;
        case AMT_STACK:
            if (in.operand < 0 || in.operand > OSEGINX_MAX)
                return fail("stack distance " + std::to_string(in.operand));
            break;
        case AMT_FRAME:
            /* Below the frame base lie the formals; from it up, the locals and the
             * cells the code pushes (how many is known when it runs). */
            if (in.operand < -fn.formals || in.operand > OSEGINX_MAX)
                return fail("frame offset " + std::to_string(in.operand));
            break;
        case AMT_RELATIVE: {
            // Added in 64 bits, since an extreme operand could overflow a 32-bit sum. The target
            // counts from this instruction: operand -4 at instruction 10 means 6.
            int64_t target = static_cast<int64_t>(i) + in.operand;
            if (call) {
                const Function *callee = target >= 0 && target <= INT32_MAX
                                             ? function_at(static_cast<int32_t>(target))
                                             : nullptr;
                if (callee == nullptr)
                    return fail("call of no function");
                if (callee->formals != in.oparg)
                    return fail(std::to_string(in.oparg) + " arguments for " + std::to_string(callee->formals) +
                                " formals");
            } else if (op != OP_JUMP || target < fn.first || target >= fn.end) {
                return fail("jump outside its function");
            }
            break;
        }
        case AMT_SEGMENT:
            // The reason is already in fault_, so the result is passed on without another fail().
            if (!segment_operand(in, call, rcall, ccall))
                return false;
            break;
        default:
            return fail("address mode " + std::to_string(type));
        }
        if (op == OP_JUMP && type != AMT_RELATIVE)
            return fail("jump without a target");
        if (op == OP_JUMP && in.oparg >= JUMP_CONDITIONS)
            return fail("jump condition " + std::to_string(in.oparg));
        // Direct calls may name their callee by distance or by segment index; remote and C calls
        // only by segment index.
        if ((call && type != AMT_RELATIVE && type != AMT_SEGMENT) || ((rcall || ccall) && type != AMT_SEGMENT))
            return fail("call without a function");
        if (op == OP_FPUSH) {
            // The instruction covers oparg + 1 cells from the first. With 10 cells and first 7,
            // oparg 2 ends exactly at 10 and passes, while 3 gives 11 and is refused. A link,
            // which the segment operand test accepts, is refused here because the index must name
            // a value cell.
            int32_t first = in.operand & 0xffff;
            if (type != AMT_SEGMENT || !names(in.operand, OSID_DVAL) || first + in.oparg + 1 > s_.count(OSID_DVAL))
                return fail("cells outside the module's data");
        }
        if (op == OP_SPUSH && (in.operand < 0 || in.operand > OSEGINX_MAX))
            return fail("push of " + std::to_string(in.operand) + " cells");
        return true;
    }

    // A link is tried first and must have the type the opcode calls for. Otherwise a direct call
    // may name an instruction, and an opcode that is no call may name a value cell. The argument
    // count is compared only for calls inside the module; for a link the callee is not known here.
    bool segment_operand(const Inst &in, bool call, bool rcall, bool ccall)
    {
        int32_t inx = in.operand;
        if (names(inx, OSID_LINK)) {
            const Link &l = s_.records<Link>(OSID_LINK)[inx & 0xffff];
            int want = call ? LT_FUNC : rcall ? LT_RFUNC : ccall ? LT_CFUNC : LT_DATA;
            if (l.linktype != want)
                return fail("link of type " + std::to_string(l.linktype));
            return true;
        }
        if (call && names(inx, OSID_INST)) {
            const Function *callee = function_at(inx & 0xffff);
            if (callee == nullptr)
                return fail("call of no function");
            if (callee->formals != in.oparg)
                return fail(std::to_string(in.oparg) + " arguments for " + std::to_string(callee->formals) +
                            " formals");
            return true;
        }
        if (!call && !rcall && !ccall && names(inx, OSID_DVAL))
            return true;
        return fail("segment index " + std::to_string(inx));
    }

    Oset *oset_;
    OBJID objid_;
    const Segments &s_;
    // Filled and sorted by code(), and searched by function_at().
    std::vector<Function> functions_;
    std::string fault_;
};

// Returns 0 so that a caller can report and fail in one return statement.
int overify_refuse(Oset *oset, OBJID objid, const std::string &fault)
{
    const char *name = Omgr_getmodname(oset, objid);
    fprintf(stderr, "Object code of module %s: %s.\n", name != nullptr ? name : "?", fault.c_str());
    fflush(stderr);
    ESTK_PUSH(EMI_WARNING, MSG_BAD_FORMAT);
    return 0;
}

} // namespace

extern "C" int Overify_module(Oset *oset, OBJID objid)
{
    QVD_NIL(oset);
    /* The first reading of the module: a segment without its signature is damage. */
    int was = Oseg_refuse_unsigned(1);
    Segments segs(oset, objid);
    // Restored as soon as the segments are locked, so the milder treatment covers only this
    // reading and the caller's setting survives, even when a lock failed.
    Oseg_refuse_unsigned(was);
    if (!segs.ok())
        return 0;
    Verifier v(oset, objid, segs);
    if (!v.run())
        return overify_refuse(oset, objid, v.fault());
    return 1;
}

extern "C" int Overify_addlib(Oset *oset, const char *libpath)
{
    QVD_NIL(oset);
    QVD_NIL(libpath);
    /* The names the library holds, and which of them this call adds. */
    std::vector<std::pair<std::string, bool>> modules;
    MTXID scratch = MTX_OPEN();
    if (scratch == MTXID_BAD)
        return 0;
    // This pass only gathers names. It has to run before the library is added, as afterwards the
    // set could no longer tell which modules were there already. The names are copied into strings
    // and so outlive the scratch context.
    if (Olib *olib = Olib_traverse(scratch, libpath); olib != nullptr) {
        int tag = etag_tag();
        while (const char *name = Olib_nextmod(olib, nullptr))
            modules.emplace_back(name, Omgr_have_module(oset, name) == 0);
        /* A library that breaks off is reported by the addition below. */
        estk_clear(tag);
        etag_untag(tag);
    }
    Mtx_close(scratch);
    if (!Omgr_addlib(oset, libpath))
        return 0;
    bool ok = true;
    // Modules that were in the set before this call are not checked again, and the first refusal
    // ends the loop.
    for (const auto &[name, added] : modules) {
        OBJID objid = Omgr_getobjid(oset, name.c_str());
        if (added && objid != OBJID_BAD && !Overify_module(oset, objid)) {
            ok = false;
            break;
        }
    }
    if (!ok) {
        // Takes out the modules that passed or were not reached as well as the refused one; those
        // present before the call stay.
        for (const auto &[name, added] : modules) {
            OBJID objid = Omgr_getobjid(oset, name.c_str());
            if (added && objid != OBJID_BAD)
                Omgr_remmod(oset, objid);
        }
    }
    return ok ? 1 : 0;
}

extern "C" int32_t Overify_formal_count(Oset *oset, OBJID objid, const Fsym *fsym)
{
    QVD_NIL(oset);
    QVD_NIL(fsym);
    Segments segs(oset, objid);
    if (!segs.ok())
        return -1;
    // Only the list walk is used, without a full check. The symbol must belong to this module,
    // because its list index is looked up in this module's list segment.
    int32_t n = Verifier(oset, objid, segs).list(fsym->flstinx);
    if (n < 0)
        ESTK_PUSH(EMI_WARNING, MSG_BAD_FORMAT);
    return n;
}

extern "C" int Overify_link_calls(Oset *oset, OBJID objid, const Link *link, int32_t nformals)
{
    QVD_NIL(oset);
    QVD_NIL(link);
    Segments segs(oset, objid);
    if (!segs.ok())
        return 0;
    const Oseg *links = segs.seg(OSID_LINK);
    const Link *first = static_cast<const Link *>(links->data);
    /* A link of another set (the cache of calls from C) has no calls in this code. */
    if (link < first || link >= first + links->numused)
        return 1;
    // Instructions refer to a link by segment index, so the pointer is turned back into one: the
    // third link is element 2 of segment 10, giving 0x000a0002.
    int32_t inx = Oseg_mkseginx(OSID_LINK, static_cast<int32_t>(link - first));
    const Inst *inst = segs.records<Inst>(OSID_INST);
    for (int32_t i = 0; i < segs.count(OSID_INST); i++) {
        const Inst &in = inst[i];
        // Only direct calls that name this very link are compared; relative calls had their
        // argument counts checked by the verifier.
        if ((in.opcode == OP_FCALL || in.opcode == OP_PFCALL) && INST_ADM_TYPE(in.admode) == AMT_SEGMENT &&
            in.operand == inx && in.oparg != nformals)
            return overify_refuse(oset, objid,
                                  "instruction " + std::to_string(i) + ": " + std::to_string(in.oparg) +
                                      " arguments for " + std::to_string(nformals) + " formals");
    }
    return 1;
}
