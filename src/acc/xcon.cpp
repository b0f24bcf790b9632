#define QVD_SRC "src/acc/xcon"
#include "acc/xcon.h"

#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "acc/call.h"
#include "acc/dutl.h"
#include "acc/exec.h"
#include "acc/exec_decode.h"
#include "acc/exec_fast.h"
#include "acc/exec_ptrs.h"
#include "acc/interp.h"
#include "acc/trace.h"
#include "acc/xcon_frames.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

/* Process-wide state of the interpreter's contexts and loop. */
Oset *exec_objset = OBJSET_BAD;
bool exec_first_context = true; /* until the first Exec_crexcon */
MTXID exec_mtxid = MTXID_BAD;   /* the interpreter's own context */
ExecLogHook exec_log_hook = nullptr;
/* Tracing and profiling: the hooks; exec_inst_hooks_flag (below, read inline through
 * Exec_inst_hooks_on) is the one flag the loop tests per instruction. */
ExecInstHooks exec_hooks = {nullptr, nullptr};

/* The abort report of one failure while it unwinds, one line per call it ends. The
 * cause stays on top of the error stack and the lines go below it, innermost first;
 * past the first few lines only the last few are kept, and a line counts those left
 * out. A report is open while each further line comes from the caller of the one
 * before and nothing else touched the error stack in between. */
constexpr int ABORT_FIRST = 5;
constexpr int ABORT_LAST = 5;
struct AbortReport {
    bool open = false;
    FILE *log = nullptr;           /* the personal log the lines go to; null: the stack */
    const XCON *last = nullptr;    /* the context of the last line */
    const XCON *next = nullptr;    /* its caller, whose line continues the report */
    unsigned long changes = 0;     /* estk_changes() after the last line */
    int cause = 0;                 /* entries above the report's lines */
    int placed = 0;                /* lines put on the stack or in the log */
    int depth = 0;                 /* stack depth after the last line put on it */
    long dropped = 0;              /* lines neither placed nor kept in tail */
    std::deque<std::string> tail;  /* the last lines past the first few */
};
AbortReport exec_abort;

inline void exec_xcon_check(const XCON *xcon)
{
    QVD_NIL(xcon);
    QVD_ASSERT(xcon->signature == XCON_SIGNATURE);
}

Xstk *exec_current_stack(void) { return exec_current != nullptr ? exec_current->xstk : nullptr; }

/* Wires the running stack into the tracked-reference table; idempotent. */
void exec_wire_stack_hooks()
{
    static bool wired = false;
    if (!wired) {
        Xstk_set_exec_hooks(exec_current_stack);
        wired = true;
    }
}

/* Everything a nested run shares with the instruction it runs inside. */
struct ExecSaved {
    ExecRunState state;
    ExecSaved() { Exec_save_run(&state); }
    ~ExecSaved() { Exec_restore_run(&state); }
    ExecSaved(const ExecSaved &) = delete;
    ExecSaved &operator=(const ExecSaved &) = delete;
};

/* The source file and line of the instruction at pc, from the module's source
 * references; "" and 0 when the module has none for it. */
void exec_source_of(const XCON *xcon, std::string &file, int32_t &line)
{
    file.clear();
    line = 0;
    const Oseg *code = xcon->codeseg;
    if (code == nullptr || xcon->pc == nullptr || code->numused <= 0)
        return;
    const Inst *first = static_cast<const Inst *>(code->data);
    if (xcon->pc < first || xcon->pc >= first + code->numused)
        return;
    Oseg *srefs = Omgr_lockseg(xcon->objset, xcon->objid, OSID_SREF);
    if (srefs == nullptr)
        return;
    Oseg *strs = Omgr_lockseg(xcon->objset, xcon->objid, OSID_STR);
    if (strs != nullptr && srefs->numused > 0) {
        const Sref *sref = Sref_lookup(srefs, Inst_ptr2offset(code, xcon->pc));
        if (sref != nullptr) {
            line = sref->line;
            int32_t inx = sref->strinx;
            if (inx >= 0 && (inx >> 16) == OSID_STR && (inx & 0xffff) < strs->numused) {
                const char *base = static_cast<const char *>(strs->data);
                /* The text must end inside the segment. */
                const char *text = base + (inx & 0xffff);
                if (memchr(text, '\0', static_cast<size_t>(strs->numused - (inx & 0xffff))) != nullptr)
                    file = text;
            }
        }
    }
    if (strs != nullptr)
        Omgr_unlseg(xcon->objset, xcon->objid, OSID_STR);
    Omgr_unlseg(xcon->objset, xcon->objid, OSID_SREF);
}

/* The log date prefix in Coordinated Universal Time. */
std::string exec_date_prefix()
{
    char buf[64];
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    strftime(buf, sizeof buf, "%m/%d/%Y %H:%M:%S GMT", &tm);
    return buf;
}

/* Puts one line of the open report in its place: into the log, or onto the error
 * stack below the cause and the lines before it (and below whatever came on top
 * since). */
void exec_abort_place(const std::string &text)
{
    AbortReport &r = exec_abort;
    if (r.log != nullptr) {
        fprintf(r.log, "%s %s\n", exec_date_prefix().c_str(), text.c_str());
        fflush(r.log);
    } else {
        int grown = r.placed > 0 ? estk_depth() - r.depth : 0;
        ESTK_INSERT(r.cause + r.placed + (grown > 0 ? grown : 0), EMI_MESSAGE, 4301, text);
        r.depth = estk_depth();
    }
    r.placed++;
}

/* Ends the open report: the count of the lines left out, then the last lines. */
void exec_abort_close()
{
    AbortReport &r = exec_abort;
    if (!r.open)
        return;
    if (r.dropped > 0)
        exec_abort_place("... " + std::to_string(r.dropped) + " more abort lines left out ...");
    while (!r.tail.empty()) {
        exec_abort_place(r.tail.front());
        r.tail.pop_front();
    }
    r = AbortReport{};
}

/* Adds the abort line of xcon to the report it continues, or to a new one. */
void exec_abort_line(const XCON *xcon, FILE *log, std::string text)
{
    AbortReport &r = exec_abort;
    if (r.open && !(estk_changes() == r.changes && (xcon == r.next || xcon == r.last) && log == r.log))
        exec_abort_close();
    if (!r.open) {
        r.open = true;
        r.log = log;
        int cause = estk_depth() - exec_entry_depth;
        r.cause = cause > 0 ? cause : 0;
    }
    if (r.placed < ABORT_FIRST) {
        exec_abort_place(text);
    } else {
        r.tail.push_back(std::move(text));
        if (r.tail.size() > static_cast<size_t>(ABORT_LAST)) {
            r.tail.pop_front();
            r.dropped++;
        }
    }
    r.last = xcon;
    r.next = xcon->caller;
    r.changes = estk_changes();
    /* The outermost call of a run ends its report. */
    if (xcon->caller == nullptr || xcon->caller->caller == nullptr)
        exec_abort_close();
}

/* Keeps exec_entry_depth for the call whose loop runs. */
class EntryDepth {
  public:
    EntryDepth() : saved_(exec_entry_depth) { exec_entry_depth = estk_depth(); }
    ~EntryDepth() { exec_entry_depth = saved_; }
    EntryDepth(const EntryDepth &) = delete;
    EntryDepth &operator=(const EntryDepth &) = delete;

  private:
    int saved_;
};


/* The bounds of the code a context runs, read when the loop switches to the context: a
 * running call's code segment is locked and stays where it is. */
class ExecCode {
  public:
    explicit ExecCode(const XCON *xcon)
    {
        if (const Oseg *seg = xcon->codeseg; seg != nullptr) {
            seg_ = seg;
            first_ = reinterpret_cast<uintptr_t>(seg->data);
            span_ = static_cast<uintptr_t>(seg->numused) * sizeof(Inst);
            end_ = static_cast<const Inst *>(seg->data) + seg->numused;
        }
    }
    /* Whether pc lies in the code; any pc when there is no code segment (a root
     * context). One unsigned comparison: a pc below the code wraps round to a distance
     * past its end. */
    bool holds(const Inst *pc) const { return reinterpret_cast<uintptr_t>(pc) - first_ < span_; }
    /* The end of the code; null when there is no code segment. */
    const Inst *end() const { return end_; }
    /* The loop switched to xcon: its bounds, unless it runs the same locked segment. */
    void follow(const XCON *xcon)
    {
        if (xcon->codeseg != seg_)
            *this = ExecCode(xcon);
    }

  private:
    const Oseg *seg_ = nullptr;
    uintptr_t first_ = 0;
    uintptr_t span_ = UINTPTR_MAX;
    const Inst *end_ = nullptr;
};


/* The callee xcon reached its FRET: the call ends in its caller, which it answers.
 * *inst becomes the call instruction, *ok the call's outcome, 2 when it took the plain
 * return (which runs no trace and so installs no hook). */
XCON *exec_return(XCON *xcon, Inst **inst, int *ok)
{
    ExecFrame *frame = exec_frames.top();
    QVD_ASSERT(&frame->call.callee == xcon);
    XCON *caller = xcon->caller;
    exec_frame_leave(frame);
    *ok = exec_call_end_plain(caller, &frame->call) ? 2 : exec_call_end_general(caller, &frame->call);
    *inst = frame->inst;
    exec_frames.pop();
    return caller;
}

/* A failure in xcon, its abort line written, ends every call of this loop above outer:
 * each gives up what it holds and its caller adds its own abort line, innermost first,
 * as the loops of nested calls would. */
void exec_unwind(XCON *xcon, const XCON *outer)
{
    while (xcon != outer) {
        ExecFrame *frame = exec_frames.top();
        QVD_ASSERT(&frame->call.callee == xcon);
        XCON *caller = xcon->caller;
        exec_frame_leave(frame);
        exec_call_release(&frame->call);
        const Inst *inst = frame->inst;
        exec_frames.pop();
        xcon = caller;
        if (exec_inst_hooks_flag && exec_hooks.after != nullptr)
            exec_hooks.after(xcon, inst);
        exec_error(xcon);
    }
}

/* An instruction of xcon failed, its error pushed: its abort line, every call of the
 * loop ended. 0. */
[[gnu::cold, gnu::noinline]] int exec_failed(XCON *xcon, const XCON *outer)
{
    exec_error(xcon);
    exec_unwind(xcon, outer);
    return 0;
}

/* The loop's pc left the code of xcon: the failure, as exec_failed. */
[[gnu::cold, gnu::noinline]] int exec_outside(XCON *xcon, const XCON *outer)
{
    ESTK_PUSH(EMI_WARNING, EXEC_MSG_BADINST, "program counter outside the code of the module");
    return exec_failed(xcon, outer);
}

} // namespace

int exec_inst_hooks_flag = 0;
ExecFrames exec_frames;
XCON *exec_current = nullptr;
int exec_entry_depth = 0;

extern "C" {

int Exec_setobjset(Oset *objset)
{
    QVD_ASSERT(exec_objset == OBJSET_BAD);
    exec_objset = objset;
    return 1;
}

Oset *Exec_getobjset(void)
{
    QVD_ASSERT(exec_objset != OBJSET_BAD);
    return exec_objset;
}

void exec_forget_objset(void)
{
    exec_objset = OBJSET_BAD;
    Interp_forget_links();
    exec_decoded_forget();
}

XCON *Exec_crexcon(MTXID ctx, OBJID objid, Xstk *xstk)
{
    if (exec_first_context) {
        exec_mtxid = Mtx_open(QVD_SRC, __LINE__);
        if (exec_mtxid == MTXID_BAD) {
            ESTK_PUSH(EMI_WARNING, 4310);
            return nullptr;
        }
        exec_wire_stack_hooks();
        exec_first_context = false;
        Exec_trace_startup(objid);
    }
    auto *xcon = static_cast<XCON *>(Mtx_alloc(ctx, sizeof(XCON)));
    if (xcon == nullptr) {
        ESTK_PUSH(EMI_WARNING, 4310);
        return nullptr;
    }
    xcon->objset = exec_objset;
    xcon->objid = objid;
    xcon->xstk = xstk;
    xcon->stkbase = XSTKPTR_BAD;
    xcon->codeseg = nullptr;
    xcon->pc = nullptr;
    xcon->mtxid = ctx;
    xcon->caller = nullptr;
    xcon->signature = XCON_SIGNATURE;
    return xcon;
}

int Exec_freexcon(XCON *xcon)
{
    exec_xcon_check(xcon);
    xcon->signature = 0;
    Mtx_free(xcon->mtxid, xcon);
    return 1;
}

Xstk *Exec_getxstk(const XCON *xcon)
{
    exec_xcon_check(xcon);
    return xcon->xstk;
}

OBJID Exec_getobjid(const XCON *xcon)
{
    exec_xcon_check(xcon);
    return xcon->objid;
}

Inst *Exec_getpc(const XCON *xcon)
{
    exec_xcon_check(xcon);
    return xcon->pc;
}

int Exec_setpc(XCON *xcon, Inst *pc)
{
    exec_xcon_check(xcon);
    xcon->pc = pc;
    return 1;
}

MTXID Exec_getmtxid(XCON *xcon)
{
    exec_xcon_check(xcon);
    if (xcon->mtxid == MTXID_BAD) {
        xcon->mtxid = Mtx_open(QVD_SRC, __LINE__);
        if (xcon->mtxid == MTXID_BAD)
            ESTK_PUSH(EMI_WARNING, 4310);
    }
    return xcon->mtxid;
}

Dval *Exec_deref(XCON *xcon, Dval *cell)
{
    exec_xcon_check(xcon);
    QVD_NIL(cell);
    if (Dval_get_basetype(cell) != BT_PTR)
        return cell;
    if (Dval_is_relp(cell))
        return Dval_reldval(cell, static_cast<int32_t>(Dval_get_ptrval(cell)));
    if (Dval_is_sinx(cell))
        return static_cast<Dval *>(
            Omgr_inx2ptr(xcon->objset, Dval_get_utlval(cell), static_cast<int32_t>(Dval_get_ptrval(cell))));
    QVD_ASSERT(Dval_is_absp(cell));
    return static_cast<Dval *>(Dval_get_ptr(cell));
}

int Exec_popargs(Xstk *xstk, int32_t n)
{
    QVD_NIL(xstk);
    if (n <= 0)
        return 1;
    for (int32_t k = 0; k < n; ++k) {
        Dval *cell = Xstk_getdval(xstk, k);
        if (Dval_get_basetype(cell) == BT_PTR) {
            exec_pop_ptr(cell);
            continue; /* a reference owns nothing */
        }
        if (Dval_is_absp(cell) && Dval_get_ptr(cell) != nullptr)
            Dutl_free(cell);
    }
    return Xstk_pop(xstk, n);
}

const char *Exec_current_modfunc(void) { return ""; }

int Exec_get_line(void) { return 0; }

XCON *Exec_current(void) { return exec_current; }

void Exec_save_run(ExecRunState *state)
{
    QVD_NIL(state);
    state->current = exec_current;
    state->tmpdval = exec_tmpdval;
    Dval_tmpsave(&state->tmps);
}

void Exec_restore_run(const ExecRunState *state)
{
    QVD_NIL(state);
    exec_current = state->current;
    exec_tmpdval = state->tmpdval;
    Dval_tmprestore(&state->tmps);
}

void Exec_set_log_hook(ExecLogHook hook) { exec_log_hook = hook; }
ExecLogHook Exec_get_log_hook(void) { return exec_log_hook; }

void Exec_set_inst_hooks(const ExecInstHooks *hooks)
{
    exec_hooks = hooks != nullptr ? *hooks : ExecInstHooks{nullptr, nullptr};
    exec_inst_hooks_flag = exec_hooks.before != nullptr || exec_hooks.after != nullptr ? 1 : 0;
}

int exec_dispatch(XCON *xcon)
{
    exec_xcon_check(xcon);
    exec_wire_stack_hooks();
    ExecSaved saved; /* put back when this run ends, however it ends */
    EntryDepth entry;
    XCON *const outer = xcon; /* the call this loop was entered for */
    ExecCode code(xcon);
    exec_current = xcon;
    for (;;) {
        Inst *inst = xcon->pc;
        /* A jump or fall-through out of the code must not run what lies beyond. */
        if (!code.holds(inst)) [[unlikely]]
            return exec_outside(xcon, outer);
        if (exec_inst_hooks_flag && exec_hooks.before != nullptr) [[unlikely]]
            exec_hooks.before(xcon);
        Dval_tmpclear();
    dispatch:
        int ok;
        switch (inst->opcode) {
        /* The hottest short paths, taken here without a call while no hook is to see
         * the instruction (a short path installs none, so no after hook is due). */
        case OP_PUSH:
        case OP_IPUSH:
        case OP_PPUSH:
        case OP_CPUSH:
        case OP_FPUSH:
            if (!exec_inst_hooks_flag && fast_push_common(xcon, inst, code.end()))
                goto next_short;
            ok = exec_handler(inst->opcode)(xcon);
            break;
        case OP_JUMP:
            if (!exec_inst_hooks_flag && exec_fast_jump(xcon))
                goto next_short;
            ok = exec_handler(OP_JUMP)(xcon);
            break;
        case OP_ADD:
        case OP_SUB:
        case OP_MUL:
            if (!exec_inst_hooks_flag && fast_mathop_common(xcon, inst))
                goto next_short;
            ok = exec_handler(inst->opcode)(xcon);
            break;
        case OP_FCALL:
        case OP_PFCALL: {
            /* The callee runs in this loop, on a frame of its own. */
            ExecFrame *frame = exec_frames.push();
            if (frame == nullptr) {
                ok = 0;
                break;
            }
            if (!exec_call_begin_relative(xcon, &frame->call) && !exec_call_begin(xcon, &frame->call, 0, nullptr)) {
                exec_frames.pop();
                ok = 0;
                break;
            }
            frame->inst = inst;
            frame->tmpdval = exec_tmpdval;
            frame->entry_depth = exec_entry_depth;
            exec_entry_depth = estk_depth();
            xcon = &frame->call.callee;
            exec_current = xcon;
            /* A function called often runs on in the decoded form, its own calls and
             * returns among it; it answers the context it stopped in. */
            if (!exec_inst_hooks_flag)
                xcon = exec_decoded_call(xcon, outer);
            code.follow(xcon);
            continue;
        }
        case OP_FRET:
            if (xcon == outer) /* the caller takes the result from its operand */
                return 1;
            xcon = exec_return(xcon, &inst, &ok);
            code.follow(xcon);
            if (ok == 2 && !exec_inst_hooks_flag) [[likely]]
                goto next_short;
            break;
        default:
            ok = exec_handler(inst->opcode)(xcon);
            break;
        }
        if (exec_inst_hooks_flag && exec_hooks.after != nullptr) [[unlikely]]
            exec_hooks.after(xcon, inst);
        if (!ok) [[unlikely]]
            return exec_failed(xcon, outer);
        continue;
    next_short:
        /* After a short path or a plain return, with no hook installed, no temporary
         * was taken and none is installed now: the next instruction needs only its
         * bounds test (the top of the loop reports a pc outside the code). */
        inst = xcon->pc;
        if (code.holds(inst)) [[likely]]
            goto dispatch;
    }
}

void exec_error(XCON *xcon)
{
    exec_xcon_check(xcon);
    /* The report may need a descriptor of its own (the log, the catalogue). */
    int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) {
        fputs("Closing fd 0 to ensure successful error reporting.\n", stdout);
        fflush(stdout);
        close(0);
    } else {
        close(fd);
    }
    std::string file;
    int32_t line = 0;
    exec_source_of(xcon, file, line);
    const char *modname = Omgr_getmodname(xcon->objset, xcon->objid);
    std::string text = std::string("DIzidu execution aborted in module ") + (modname != nullptr ? modname : "") +
                       ", file " + file + ", line " + std::to_string(line);
    FILE *log = exec_log_hook != nullptr ? exec_log_hook() : nullptr;
    exec_abort_line(xcon, log == stderr ? nullptr : log, std::move(text));
}

} // extern "C"
