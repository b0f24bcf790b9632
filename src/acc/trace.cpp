// Writes trace lines for calls made by the DIzidu engine and counts how often, or for how many
// timer ticks, source lines run. A call is shown when the full trace is on or its name is in the
// trace set, unless a hide table excludes it; C built-ins need the full trace. An enter function
// raises the nesting level, an exit head prints at that level, and an exit tail adds the result
// and lowers it, so they must run in that order. The profiler works through the instruction hooks
// and keeps its counts per source file until they are cleared.
#define QVD_SRC "src/acc/trace"
#include "acc/trace.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <time.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acc.obj/xstk.h"
#include "acc.tree/opcodes.h"
#include "acc/call.h"
#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/exec_methods.h"
#include "acc/tabl.h"
#include "emi/estk.h"
#include "ccall/ccall_tables.h"
#include "util/qvd.h"

namespace {

/* DIzidu calls never shown, {module, function}; an empty name matches any. They read
 * passwords or wrap the network layer, whose arguments must not reach a log. */
#define TRACE_HIDDEN_CALLS(X)                                                             \
    X("qvdutil", "quiet_readline")                                                        \
    X("ciutil", "quiet_readline")                                                         \
    X("ciutil", "quiet_read_password")                                                    \
    X("qvdutil", "quiet_read_password")                                                   \
    X("Net_Awrap", "")                                                                    \
    X("tokens", "")

/* C built-ins never traced, by the start of their function name. */
#define TRACE_HIDDEN_CFUNCS(X) X("Net_Ccall") X("Arfc_qvdrc_write_password") X("Arfc_qvdrc_read_password")

/* C built-ins whose result is never shown, {module, function}. */
#define TRACE_HIDDEN_RESULTS(X) X("accio", "Accio_fgetpassword")

struct ModFunc {
    const char *module;
    const char *function;
};
// Each X(...) entry of the lists above becomes one array row, so a call is hidden by adding it to
// the list alone; the loops below take the array's size from its type.
#define TRACE_MODFUNC_ROW(m, f) {m, f},
constexpr ModFunc trace_hidden_calls[] = {TRACE_HIDDEN_CALLS(TRACE_MODFUNC_ROW)};
constexpr ModFunc trace_hidden_results[] = {TRACE_HIDDEN_RESULTS(TRACE_MODFUNC_ROW)};
#undef TRACE_MODFUNC_ROW
// Supplies the comma itself, because the list macro puts only blanks between its X(...) entries.
#define TRACE_PREFIX_ROW(p) p,
constexpr const char *trace_hidden_cfuncs[] = {TRACE_HIDDEN_CFUNCS(TRACE_PREFIX_ROW)};
#undef TRACE_PREFIX_ROW

constexpr int TRACE_LENGTH_START = 3;
constexpr int32_t PROF_GROW = 100; /* words a counts array grows by */

// PROF_NONE counts entries to a line as instructions run. The other two charge timer ticks
// instead: PROF_REAL by wall clock with SIGALRM, PROF_CPU by processor time with SIGPROF.
enum ProfTimer { PROF_NONE, PROF_REAL, PROF_CPU };

/* Process-wide state of tracing. */
struct TraceState {
    int full = 0;                  /* exec_trace */
    // An entry is a module, a function, a built-in type, or a pair joined by a colon, and has
    // passed Exec_valid_trace before it is stored.
    std::set<std::string> specs;   /* the trace set, in name order */
    // Raised by the enter functions and lowered by Exec_trace_exit_tail. It is the indentation in
    // blanks, so a call and its return line up.
    int level = 0;                 /* depth of the trace lines written */
    int length = TRACE_LENGTH_START;
    int start_ftrace = 0;          /* switch t */
    bool usr1_installed = false;
    /* Receiver texts and argument counts of the method calls whose lines are open. */
    std::vector<std::pair<std::string, int32_t>> methods;
};
TraceState trace;

/* Process-wide state of profiling. counts[file][0] is the capacity in words; word i
 * counts line i. */
struct ProfState {
    bool on = false;
    ProfTimer timer = PROF_NONE;
    bool have = false; /* a profile exists (from the first count to a clear) */
    // Word 0 is raised together with the vector's size, in steps of PROF_GROW.
    std::map<std::string, std::vector<uint32_t>> counts;
    // Line, offset and object of the instruction counted last. Together they tell whether the next
    // instruction still belongs to the same entry of a line; -1 matches no counted line.
    int32_t last_line = -1;
    int32_t last_offset = -1;
    OBJID last_objid = OBJID_BAD;
};
ProfState prof;
// Written by the signal handlers and read by the instruction hooks, hence volatile sig_atomic_t.
volatile sig_atomic_t prof_ticks = 0;

/* ---- the trace stream ----------------------------------------------------------------- */

FILE *trace_out()
{
    // The hook is asked for every line, so a log opened or replaced while tracing is on is used
    // from the next line. With no hook, or no log open, the trace goes to stderr.
    ExecLogHook hook = Exec_get_log_hook();
    FILE *log = hook != nullptr ? hook() : nullptr;
    return log != nullptr ? log : stderr;
}

/* The date prefix and the indentation of one line. */
void trace_line_start(FILE *out)
{
    char buf[64];
    time_t now = time(nullptr);
    struct tm tm;
    // Lines on stderr carry local time; lines in a log carry GMT and say so.
    if (out == stderr) {
        localtime_r(&now, &tm);
        strftime(buf, sizeof buf, "%m/%d/%Y %H:%M:%S", &tm);
    } else {
        gmtime_r(&now, &tm);
        strftime(buf, sizeof buf, "%m/%d/%Y %H:%M:%S GMT", &tm);
    }
    // The empty string padded to width trace.level gives the indentation: at level 2, two blanks
    // follow the one that separates the date.
    fprintf(out, "%s %*s", buf, trace.level, "");
}

/* ---- decisions -------------------------------------------------------------------------- */

/* A toggle asked for by SIGUSR1 takes effect here, between instructions. */
void trace_apply_signals()
{
    if (exec_trace_usr1_pending) {
        // Cleared before acting, so one request toggles once; a signal that arrives during the
        // switch sets the flag again and is served at the next check.
        exec_trace_usr1_pending = 0;
        // Only the full trace decides the direction. If nothing but the trace set is active, the
        // signal starts the full trace; if the full trace is on, stopping it empties the trace set
        // as well.
        if (trace.full)
            Exec_stop_trace();
        else
            Exec_start_trace(0);
    }
}

bool trace_on() { return trace.full || !trace.specs.empty(); }

// A call matches by its function name, its module name or the pair "module:function". Method calls
// use the same test with the type in place of the module.
int local_ftrace_is_set(const char *module, const char *function)
{
    if (trace.specs.empty())
        return 0;
    if (trace.specs.count(function) != 0 || trace.specs.count(module) != 0)
        return 1;
    // The pair is built only when the single names fail. One longer than TRACE_MAXSPEC cannot be
    // in the set, since Exec_valid_trace refuses it.
    std::string both = std::string(module) + ":" + function;
    return both.size() <= TRACE_MAXSPEC && trace.specs.count(both) != 0;
}

bool trace_name_matches(const char *pattern, const char *name)
{
    return *pattern == '\0' || strcmp(pattern, name) == 0;
}

/* Whether a traced call is shown: not one of the hidden ones. */
int exec_trace_allowed(const char *module, const char *function)
{
    for (const ModFunc &row : trace_hidden_calls)
        if (trace_name_matches(row.module, module) && trace_name_matches(row.function, function))
            return 0;
    return 1;
}

// Compares only the length of each prefix, so every function whose name begins with Net_Ccall is
// hidden, whatever follows.
int ccall_trace_allowed(const char *function)
{
    for (const char *prefix : trace_hidden_cfuncs)
        if (strncmp(function, prefix, strlen(prefix)) == 0)
            return 0;
    return 1;
}

// Decides about the result alone. A call refused here still gets its two lines, but the return
// line ends without a value.
int is_trace_allowed(const char *module, const char *function)
{
    for (const ModFunc &row : trace_hidden_results)
        if (trace_name_matches(row.module, module) && trace_name_matches(row.function, function))
            return 0;
    return 1;
}

/* ---- trace texts ------------------------------------------------------------------------ */

/* The top n cells, first argument first, dereferenced; secret ones as "***". */
void trace_print_args(FILE *out, XCON *xcon, int32_t n, uint32_t secret = 0)
{
    Xstk *stack = xcon->xstk;
    // A stack shorter than the stated argument count limits the output instead of being read past
    // its end.
    if (n > Xstk_size(stack))
        n = Xstk_size(stack);
    for (int32_t i = 0; i < n; i++) {
        if (i > 0)
            fputs(", ", out);
        // The first argument lies deepest: with n = 3, i = 0 reads cell 2 and i = 2 reads cell 0,
        // the top. Bit i of secret belongs to argument i, and the i < 32 test keeps the shift
        // within the mask's width.
        if (i < 32 && (secret & (1u << i)) != 0)
            fputs("***", out);
        else
            exec_printarg(out, xcon, Exec_deref(xcon, Xstk_getdval(stack, n - 1 - i)));
    }
}

// With keys given, prints "key -> value" pairs from two arrays with matching slots; with null
// keys, plain array elements.
void trace_print_elements(FILE *out, XCON *xcon, const Dval *keys, const Dval *values)
{
    int32_t size = Dary_size(values);
    int32_t shown = 0;
    // The first element is printed even when the trace length is 0 or negative. With length 3 and
    // five elements, three are printed and ", ..." follows.
    for (; shown < size && (shown == 0 || shown < trace.length); shown++) {
        if (shown > 0)
            fputs(", ", out);
        if (keys != nullptr) {
            exec_printarg(out, xcon, Dary_index(const_cast<Dval *>(keys), shown, 0));
            fputs(" -> ", out);
        }
        exec_printarg(out, xcon, Dary_index(const_cast<Dval *>(values), shown, 0));
    }
    if (shown < size)
        fputs(", ...", out);
}

void trace_print_table(FILE *out, XCON *xcon, const Dval *cell)
{
    // An uninitialised or empty table prints nothing between its brackets and needs no temporary
    // context.
    if (!Dval_is_init(cell) || Dval_get_ptr(cell) == nullptr || Tabl_size(cell) == 0)
        return;
    // Tabl_keyval builds the key and value arrays in this context, so closing it below releases
    // both, also when only the first was made.
    MTXID tmp = MTX_OPEN();
    Dval keys, values;
    Dval work = *cell;
    if (tmp == MTXID_BAD || !Tabl_keyval(1, tmp, &work, &keys) || !Tabl_keyval(0, tmp, &work, &values)) {
        // Failure costs only this table's contents: the warning is flushed at once and the caller
        // still closes the bracket and finishes the line.
        ESTK_PUSH(EMI_WARNING, TRACE_MSG_NOMEM);
        estk_flush(0);
    } else {
        trace_print_elements(out, xcon, &keys, &values);
    }
    if (tmp != MTXID_BAD)
        Mtx_close(tmp);
}

/* The receiver text of a method call as a string, for its call and return lines. */
std::string trace_text_of(XCON *xcon, const Dval *cell)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *mem = open_memstream(&buf, &size);
    if (mem == nullptr)
        return std::string();
    exec_printarg(mem, xcon, cell);
    // buf and size are final only once the stream is closed. The buffer then belongs to the
    // caller, so it is copied and freed.
    fclose(mem);
    std::string text(buf, size);
    free(buf);
    return text;
}

/* ---- the method-call hooks ---------------------------------------------------------------- */

int trace_method_wanted(const char *type, const char *method)
{
    // Hidden calls stay hidden even when the trace set names them or the full trace is on.
    return (trace.full || local_ftrace_is_set(type, method)) && exec_trace_allowed(type, method);
}

void exec_method_trace_enter(XCON *xcon, const char *, const char *method, const Dval *receiver, int32_t nargs)
{
    FILE *out = trace_out();
    // The receiver's text is taken once, on entry, and kept for the return line. That line
    // therefore shows the receiver as it was at the call, even if the method changed it.
    std::string text = trace_text_of(xcon, Exec_deref(xcon, const_cast<Dval *>(receiver)));
    trace.methods.emplace_back(text, nargs);
    trace.level++;
    trace_line_start(out);
    fprintf(out, "calling %s:%s(", text.c_str(), method);
    trace_print_args(out, xcon, nargs);
    fputs(")\n", out);
    fflush(out);
}

void exec_method_trace_exit_head(XCON *xcon, const char *, const char *method)
{
    FILE *out = trace_out();
    std::string text;
    int32_t nargs = 0;
    // trace_sync_hooks may have emptied the list while the call was open. The return line then has
    // a blank receiver and no arguments.
    if (!trace.methods.empty()) {
        text = trace.methods.back().first;
        nargs = trace.methods.back().second;
    }
    trace_line_start(out);
    fprintf(out, "return from %s:%s(", text.c_str(), method);
    trace_print_args(out, xcon, nargs);
    fputs(")", out);
}

// Drops the entry only now, after the head has read it, then leaves the result, the newline and
// the level to the common tail.
void exec_method_trace_exit_tail(XCON *xcon, const char *, const char *, int pushed)
{
    if (!trace.methods.empty())
        trace.methods.pop_back();
    Exec_trace_exit_tail(xcon, pushed);
}

/* Method calls pay for the trace only while a trace is on. */
void trace_sync_hooks()
{
    // Must run after every change to trace.full or trace.specs, as the flag and the hooks are
    // derived from both.
    exec_trace_calls_on = trace_on() ? 1 : 0;
    if (trace_on()) {
        ExecMethodTraceHooks hooks = {trace_method_wanted, exec_method_trace_enter, exec_method_trace_exit_head,
                                      exec_method_trace_exit_tail};
        Exec_set_method_trace_hooks(&hooks);
    } else {
        Exec_set_method_trace_hooks(nullptr);
        // Without the hooks no exit would pop these entries, and a later trace would pair its
        // returns with stale receivers.
        trace.methods.clear();
    }
}

/* ---- validation ----------------------------------------------------------------------------- */

bool trace_have_type(std::string_view name)
{
    // The table ends with a row whose name is null.
    for (const BltinTraceType *t = bltin_trace_types; t->name != nullptr; ++t)
        if (name == t->name)
            return true;
    return false;
}

/* ---- profiling -------------------------------------------------------------------------------- */

extern "C" void exec_prof_timeout_alrm(int) { prof_ticks = prof_ticks + 1; }
// Does the same as the SIGALRM handler. Both only add to the counter; the source line is looked up
// later, in prof_after, outside signal context.
extern "C" void exec_prof_timeout_prof(int) { prof_ticks = prof_ticks + 1; }

/* The source file and line of the instruction at pc; false when the module has none. */
bool prof_source_of(const XCON *xcon, std::string &file, int32_t &line, int32_t &offset)
{
    const Oseg *code = xcon->codeseg;
    // The pc must lie inside the code segment, since the offset computed from it is the key of the
    // source reference lookup.
    if (code == nullptr || xcon->pc == nullptr || code->numused <= 0)
        return false;
    const Inst *first = static_cast<const Inst *>(code->data);
    if (xcon->pc < first || xcon->pc >= first + code->numused)
        return false;
    offset = Inst_ptr2offset(code, xcon->pc);
    Oseg *srefs = Omgr_lockseg(xcon->objset, xcon->objid, OSID_SREF);
    if (srefs == nullptr)
        return false;
    bool found = false;
    Oseg *strs = Omgr_lockseg(xcon->objset, xcon->objid, OSID_STR);
    if (strs != nullptr && srefs->numused > 0) {
        const Sref *sref = Sref_lookup(srefs, offset);
        int32_t inx = sref != nullptr ? sref->strinx : -1;
        // strinx packs a segment id in its high 16 bits and an offset in its low 16. It is used
        // only when it names the string segment and the offset lies within the used part.
        if (inx >= 0 && (inx >> 16) == OSID_STR && (inx & 0xffff) < strs->numused) {
            const char *text = static_cast<const char *>(strs->data) + (inx & 0xffff);
            // The name must end within the segment, otherwise copying it as a C string would read
            // beyond the data.
            if (memchr(text, '\0', static_cast<size_t>(strs->numused - (inx & 0xffff))) != nullptr) {
                file = text;
                line = sref->line;
                found = true;
            }
        }
    }
    // Reached whether or not a name was found, so each segment locked above is unlocked once. The
    // text was copied into file before this, so the caller does not depend on the lock.
    if (strs != nullptr)
        Omgr_unlseg(xcon->objset, xcon->objid, OSID_STR);
    Omgr_unlseg(xcon->objset, xcon->objid, OSID_SREF);
    return found;
}

/* Counts the instruction at xcon's pc. */
void exec_inst_profile(XCON *xcon)
{
    std::string file;
    int32_t line = 0, offset = 0;
    // Instructions without a source line are not charged to anything, and the remembered position
    // stays as it was.
    if (!prof_source_of(xcon, file, line, offset) || line < 0)
        return;
    /* Without a timer a line counts once per entry: later instructions of the same
     * line only move the offset on, a jump back to it counts again. */
    if (prof.timer == PROF_NONE && line == prof.last_line && xcon->objid == prof.last_objid &&
        offset >= prof.last_offset) {
        // Offsets 40, 44 and 48 of one line count once. A later 40 is below the remembered 48, so
        // it is taken for a jump back and counts again.
        prof.last_offset = offset;
        return;
    }
    try {
        // The map creates an empty vector for a file met for the first time; the next step gives
        // it its first 100 words and records that capacity in word 0.
        std::vector<uint32_t> &words = prof.counts[file];
        if (words.empty())
            words.assign(PROF_GROW, 0), words[0] = PROF_GROW;
        while (static_cast<int64_t>(words[0]) - 2 < line) {
            words.resize(words.size() + PROF_GROW, 0);
            words[0] += PROF_GROW;
        }
        words[static_cast<size_t>(line)]++;
        prof.have = true;
    } catch (...) {
        // Growing the map or vector can throw when memory runs out. The count is lost, but the
        // exception does not reach the engine, and the remembered position is not updated.
        ESTK_PUSH(EMI_WARNING, TRACE_MSG_NOMEM);
        estk_flush(0);
        return;
    }
    prof.last_line = line;
    prof.last_offset = offset;
    prof.last_objid = xcon->objid;
}

// Runs with pc still on the instruction about to execute. Without a timer the count is made here;
// with one, ticks left from before are dropped so that prof_after sees those of this instruction.
void prof_before(XCON *xcon)
{
    const Inst *inst = xcon->pc;
    if (prof.timer == PROF_NONE) {
        exec_inst_profile(xcon);
    } else {
        prof_ticks = 0;
    }
    if (inst->opcode == OP_FCALL || inst->opcode == OP_PFCALL) {
        /* After the call the caller's line counts anew. */
        prof.last_line = -1;
        prof.last_offset = -1;
    }
}

/* Each tick counted while the instruction ran is charged to its line. */
void prof_after(XCON *xcon, const Inst *inst)
{
    if (prof.timer == PROF_NONE)
        return;
    // The count is copied and reset before the lookups below, so ticks arriving during them are
    // not part of this charge.
    int ticks = prof_ticks;
    prof_ticks = 0;
    if (ticks <= 0)
        return;
    Inst *pc = xcon->pc;
    // Execution has moved pc on, but exec_inst_profile reads the position from xcon. The pc is set
    // back to the executed instruction for the count and restored afterwards.
    xcon->pc = const_cast<Inst *>(inst);
    for (int k = 0; k < ticks; k++)
        exec_inst_profile(xcon);
    xcon->pc = pc;
}

// Signal and interval timer must agree: ITIMER_REAL raises SIGALRM and ITIMER_PROF raises SIGPROF.
int prof_signal(ProfTimer t) { return t == PROF_REAL ? SIGALRM : SIGPROF; }
int prof_which(ProfTimer t) { return t == PROF_REAL ? ITIMER_REAL : ITIMER_PROF; }

void prof_stop_timer()
{
    if (prof.timer == PROF_NONE)
        return;
    struct itimerval off = {};
    // The timer is disarmed before the handler goes back to the default, because the default
    // action of both signals ends the process.
    setitimer(prof_which(prof.timer), &off, nullptr);
    signal(prof_signal(prof.timer), SIG_DFL);
    prof.timer = PROF_NONE;
}

} // namespace

// Set by the SIGUSR1 handler and cleared by trace_apply_signals.
volatile sig_atomic_t exec_trace_usr1_pending = 0;
// Nonzero while the full trace is on or the trace set has an entry; kept up to date by
// trace_sync_hooks.
int exec_trace_calls_on = 0;

extern "C" {

/* ---- the full trace and the trace set ------------------------------------------------------------- */

int Exec_start_trace(int n)
{
    trace.full = 1;
    trace_sync_hooks();
    return n;
}

void Exec_stop_trace(void)
{
    // Ends tracing altogether: the names in the trace set are dropped too and must be added again
    // if wanted.
    trace.full = 0;
    trace.specs.clear();
    trace_sync_hooks();
}

// Installed as a signal handler, so it only sets a flag. Switching here would change sets and
// hooks in the middle of whatever the signal interrupted.
void Exec_toggle_trace(int) { exec_trace_usr1_pending = 1; }

int Exec_trace_is_set(void)
{
    // A pending toggle is applied first, so the answer already reflects it. Names in the trace set
    // alone do not make it nonzero.
    trace_apply_signals();
    return trace.full;
}

int Exec_start_ftrace(const char *names)
{
    QVD_NIL(names);
    // Only names that resolve now are accepted, so a function or module must be known to the
    // object set before it can be traced. Adding a name twice leaves one entry.
    if (!Exec_valid_trace(names)) {
        ESTK_PUSH(EMI_WARNING, TRACE_MSG_BADSPEC, names);
        return 0;
    }
    trace.specs.insert(names);
    trace_sync_hooks();
    return 1;
}

// Answers 1 also when the name was not in the set. The text must equal the one that was added:
// removing a module does not remove a "module:function" entry.
int Exec_stop_ftrace(const char *names)
{
    QVD_NIL(names);
    trace.specs.erase(names);
    trace_sync_hooks();
    return 1;
}

int Exec_ftrace_is_set(const char *names)
{
    QVD_NIL(names);
    return trace.specs.count(names) != 0 ? 1 : 0;
}

int Exec_any_ftrace_is_set(void) { return trace.specs.empty() ? 0 : 1; }

char **Exec_traced_funcs(MTXID ctx)
{
    // One slot more than there are names, for the closing null. The list and its strings are
    // allocated in ctx and live as long as it does.
    auto **list = static_cast<char **>(Mtx_alloc(ctx, (trace.specs.size() + 1) * sizeof(char *)));
    if (list == nullptr) {
        ESTK_PUSH(EMI_WARNING, TRACE_MSG_NOMEM);
        return nullptr;
    }
    size_t i = 0;
    for (const std::string &names : trace.specs) {
        list[i] = static_cast<char *>(Mtx_alloc(ctx, names.size() + 1));
        if (list[i] == nullptr) {
            ESTK_PUSH(EMI_WARNING, TRACE_MSG_NOMEM);
            return nullptr;
        }
        memcpy(list[i++], names.c_str(), names.size() + 1);
    }
    list[i] = nullptr;
    return list;
}

int Exec_have_modfunc(const char *module, const char *function)
{
    QVD_NIL(module);
    QVD_NIL(function);
    Oset *oset = Exec_getobjset();
    OBJID objid = Omgr_getobjid(oset, module);
    if (objid == OBJID_BAD)
        return 0;
    // Each segment that was locked is unlocked before returning; the string segment is needed
    // because the lookup compares names through it.
    Oseg *fsyms = Omgr_lockseg(oset, objid, OSID_FSYM);
    if (fsyms == nullptr)
        return 0;
    Oseg *strs = Omgr_lockseg(oset, objid, OSID_STR);
    int found = strs != nullptr && Fsym_lookup(fsyms, strs, function, 1) != nullptr ? 1 : 0;
    if (strs != nullptr)
        Omgr_unlseg(oset, objid, OSID_STR);
    Omgr_unlseg(oset, objid, OSID_FSYM);
    return found;
}

int Exec_have_function(const char *function)
{
    QVD_NIL(function);
    MTXID tmp = MTX_OPEN();
    if (tmp == MTXID_BAD)
        return 0;
    int found = 0;
    // Searches the modules one after another until one has the function. The name list lives in
    // the temporary context, which is closed on the way out.
    char **modules = Omgr_get_modules(Exec_getobjset(), tmp);
    for (char **m = modules; m != nullptr && *m != nullptr && !found; ++m)
        found = Exec_have_modfunc(*m, function);
    Mtx_close(tmp);
    return found;
}

int Exec_valid_trace(const char *names)
{
    QVD_NIL(names);
    std::string_view s(names);
    // Bounding the length here lets local_ftrace_is_set ignore longer pairs.
    if (s.size() > TRACE_MAXSPEC || s.empty())
        return 0;
    size_t colon = s.find(':');
    // With a colon the name must be a module's function or a built-in type's method; without one,
    // a module, a function in some module, or a built-in type. The split is at the first colon.
    if (colon != std::string_view::npos) {
        std::string module(s.substr(0, colon)), function(s.substr(colon + 1));
        return Exec_have_modfunc(module.c_str(), function.c_str()) || exec_have_trace_type_method(names) ? 1 : 0;
    }
    return Omgr_have_module(Exec_getobjset(), names) || Exec_have_function(names) || trace_have_type(s) ? 1 : 0;
}

int Exec_get_trace_length(void) { return trace.length; }

// Takes the value as given; trace_print_elements copes with 0 and negative lengths by still
// showing one element.
int Exec_set_trace_length(int n)
{
    trace.length = n;
    return n;
}

void Exec_set_start_ftrace(int on) { trace.start_ftrace = on; }

void Exec_trace_startup(OBJID objid)
{
    trace.length = TRACE_LENGTH_START;
    /* The switch t takes no value: it traces the module whose function the engine runs. */
    if (trace.start_ftrace) {
        const char *module = objid != OBJID_BAD ? Omgr_getmodname(Exec_getobjset(), objid) : nullptr;
        // A refused name has left a warning on the error stack; it is flushed here so that startup
        // goes on without it.
        if (module != nullptr && !Exec_start_ftrace(module))
            estk_flush(0);
    }
    if (const char *env = getenv("QVD_TRACE"); env != nullptr) {
        // At most TRACE_MAXSPEC characters of the variable are looked at. Set but empty, it means
        // the same as "all" in any case: the full trace.
        std::string value(env, strnlen(env, TRACE_MAXSPEC));
        if (value.empty() || strcasecmp(value.c_str(), "all") == 0) {
            Exec_start_trace(0);
        } else {
            size_t pos = 0;
            while (pos < value.size()) {
                size_t end = value.find(' ', pos);
                if (end == std::string::npos)
                    end = value.size();
                // Repeated blanks give empty pieces, which are skipped: in "ab  cd" the second
                // blank yields end == pos == 3. A bad name does not keep the following ones from
                // being added.
                if (end > pos && !Exec_start_ftrace(value.substr(pos, end - pos).c_str()))
                    estk_flush(0);
                pos = end + 1;
            }
        }
    }
    // The handler is installed once per process, though startup may run again. SA_RESTART lets
    // interrupted system calls resume where the system supports it.
    if (!trace.usr1_installed) {
        struct sigaction sa = {};
        sa.sa_handler = Exec_toggle_trace;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &sa, nullptr);
        trace.usr1_installed = true;
    }
}

/* ---- call lines ---------------------------------------------------------------------------------------- */

void Exec_trace_enter(XCON *xcon, const char *module, const char *function, int32_t n)
{
    Exec_trace_enter_secret(xcon, module, function, n, 0);
}

// Answers a mask in which bit i marks argument i, as trace_print_args reads it; 0 when no
// declaration has the name "module:function".
uint32_t Exec_trace_secret_args(const char *module, const char *function)
{
    QVD_NIL(module);
    QVD_NIL(function);
    /* The built-in declarations mark the arguments that carry a password or key. */
    std::string full = std::string(module) + ":" + function;
    for (const CCALL_TABLE_INFO *t = ccall_table_info; t->table != nullptr; t++)
        for (const CCALL_DECL *d = t->decls; d->name != nullptr; d++)
            if (full == d->name)
                return d->secret;
    return 0;
}

void Exec_trace_enter_secret(XCON *xcon, const char *module, const char *function, int32_t n, uint32_t secret)
{
    QVD_NIL(xcon);
    FILE *out = trace_out();
    // Raised before the line is written, so an outermost call is indented by one blank and a call
    // inside it by two.
    trace.level++;
    trace_line_start(out);
    fprintf(out, "calling %s:%s(", module, function);
    trace_print_args(out, xcon, n, secret);
    fputs(")\n", out);
    fflush(out);
}

// Must run while the n arguments are still the top cells. The line stays open, because the result
// is only there later; Exec_trace_exit_tail completes it.
void Exec_trace_exit_head(XCON *xcon, const char *module, const char *function, int32_t n)
{
    QVD_NIL(xcon);
    FILE *out = trace_out();
    trace_line_start(out);
    fprintf(out, "return from %s:%s(", module, function);
    trace_print_args(out, xcon, n);
    fputs(")", out);
}

void Exec_trace_exit_tail(XCON *xcon, int result)
{
    QVD_NIL(xcon);
    FILE *out = trace_out();
    // Takes the top cell as the result, so it must run after the result is pushed. With result 0
    // or an empty stack the line simply ends.
    if (result && Xstk_size(xcon->xstk) > 0) {
        fputs(": ", out);
        exec_printarg(out, xcon, Exec_deref(xcon, Xstk_gettos_dval(xcon->xstk)));
    }
    fputs("\n", out);
    fflush(out);
    // Keeps the level from going below 0, since printf would take a negative width as
    // left-justified padding of the same size.
    if (trace.level > 0)
        trace.level--;
}

// Writes the whole return line at once, without arguments, and lowers the level through the common
// tail.
void Exec_trace_remote_exit(XCON *xcon, const char *function, int result)
{
    QVD_NIL(xcon);
    QVD_NIL(function);
    FILE *out = trace_out();
    trace_line_start(out);
    fprintf(out, "return from %s", function);
    Exec_trace_exit_tail(xcon, result);
}

// Decides once, at the call, whether it is shown. The record goes to the head and tail functions,
// so a trace switched on or off during the call cannot leave a return line without its call line.
ExecCallTrace Exec_trace_call_begin(XCON *callee, int32_t n)
{
    ExecCallTrace ct = {0, nullptr, nullptr, 0};
    trace_apply_signals();
    if (!trace_on() || callee->codeseg == nullptr)
        return ct;
    const char *module = nullptr, *function = nullptr;
    // The callee's pc must stand at the start of the function. Segment id in the high 16 bits and
    // instruction offset in the low ones form the address used to find its names.
    int32_t start = (OSID_INST << 16) | Inst_ptr2offset(callee->codeseg, callee->pc);
    Exec_get_module_function(callee, start, &module, &function);
    if (module == nullptr || function == nullptr)
        return ct;
    if ((trace.full || local_ftrace_is_set(module, function)) && exec_trace_allowed(module, function)) {
        ct = {1, module, function, 1};
        Exec_trace_enter(callee, module, function, n);
    }
    return ct;
}

void Exec_trace_call_head(const ExecCallTrace *ct, XCON *callee, int32_t n)
{
    if (ct->shown)
        Exec_trace_exit_head(callee, ct->module, ct->function, n);
}

void Exec_trace_call_tail(const ExecCallTrace *ct, XCON *callee, int result)
{
    if (ct->shown)
        Exec_trace_exit_tail(callee, result);
}

ExecCallTrace Exec_trace_ccall_begin(XCON *xcon, const char *module, const char *function, int32_t n)
{
    ExecCallTrace ct = {0, nullptr, nullptr, 0};
    trace_apply_signals();
    // The trace set has no effect on C built-ins: they appear under the full trace alone.
    if (!trace.full || module == nullptr || function == nullptr || !ccall_trace_allowed(function))
        return ct;
    // Printed under the module name "C", while the real module is still used to look up the hidden
    // results and the secret arguments.
    ct = {1, "C", function, is_trace_allowed(module, function)};
    Exec_trace_enter_secret(xcon, "C", function, n, Exec_trace_secret_args(module, function));
    return ct;
}

void Exec_trace_ccall_end(const ExecCallTrace *ct, XCON *xcon, int result)
{
    if (!ct->shown)
        return;
    // Passes 0 arguments, so the return line reads "name()" and the arguments masked on the call
    // line are not printed there.
    Exec_trace_exit_head(xcon, ct->module, ct->function, 0);
    Exec_trace_exit_tail(xcon, result && ct->result_shown);
}

void exec_printarg(FILE *out, XCON *xcon, const Dval *cell)
{
    QVD_NIL(out);
    if (cell == nullptr)
        return;
    if (Dval_is_generic(cell)) {
        // Clears the generic mark on a copy, which leaves the caller's cell alone and makes the
        // recursion end at the next level.
        Dval inner = *cell;
        Dval_set_generic(&inner, 0);
        fputs("generic(", out);
        exec_printarg(out, xcon, &inner);
        fputs(")", out);
        return;
    }
    bool init = Dval_is_init(cell);
    int bt = Dval_get_basetype(cell);
    const char *name = nullptr;
    switch (bt) {
    case BT_INTEGER: name = "int"; break;
    case BT_ENUM: name = "enum"; break;
    case BT_BSITE: name = "bsite"; break;
    case BT_CV: name = "cv"; break;
    case BT_TIME: name = "time"; break;
    default: break;
    }
    // These five types hold their value as an integer and share one form, for example int(7), or
    // int(?) when uninitialised.
    if (name != nullptr) {
        if (init)
            fprintf(out, "%s(%d)", name, Dval_get_ival(cell));
        else
            fprintf(out, "%s(?)", name);
        return;
    }
    switch (bt) {
    case BT_BOOLEAN:
        fprintf(out, "bool(%s)", !init ? "?" : Dval_get_ival(cell) ? "TRUE" : "FALSE");
        break;
    case BT_FLOAT:
        if (init)
            fprintf(out, "float(%f)", static_cast<double>(Dval_get_fval(cell)));
        else
            fputs("float(?)", out);
        break;
    case BT_STRING:
        if (init && Dval_get_ptr(cell) != nullptr)
            fprintf(out, "string(%.256s)", Dstr_dval2str(cell));
        else
            fputs("string(?)", out);
        break;
    case BT_ARRAY:
        fputs("array[", out);
        if (init && Dval_get_ptr(cell) != nullptr)
            trace_print_elements(out, xcon, nullptr, cell);
        fputs("]", out);
        break;
    case BT_TABLE:
        fputs("table[", out);
        trace_print_table(out, xcon, cell);
        fputs("]", out);
        break;
    case BT_COMP: fputs("composite", out); break;
    case BT_VOID: fputs("void", out); break;
    case BT_BINARY: fputs("binary", out); break;
    default: break;
    }
}

// The dump switches change no state: start and stop hand back their argument, and the query below
// answers 0.
int Exec_start_dump(int n) { return n; }
int Exec_stop_dump(int n) { return n; }
int Exec_dump_is_set(void) { return 0; }

/* ---- profiling ------------------------------------------------------------------------------------------- */

void Exec_start_profile(int ms)
{
    // Stops a timer left from an earlier start, whose signal may differ from the new one. Existing
    // counts are kept, so runs add up until Exec_clear_profile.
    prof_stop_timer();
    prof.on = true;
    prof.last_line = -1;
    prof.last_offset = -1;
    prof_ticks = 0;
    if (ms != 0) {
        // ms = 0 counts line entries, a negative value samples by wall clock and a positive one by
        // processor time, each with its magnitude in milliseconds.
        ProfTimer t = ms < 0 ? PROF_REAL : PROF_CPU;
        long period = ms < 0 ? -static_cast<long>(ms) : ms;
        struct sigaction sa = {};
        sa.sa_handler = t == PROF_REAL ? exec_prof_timeout_alrm : exec_prof_timeout_prof;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        // The handler must be in place before the timer starts, as an unhandled SIGALRM or SIGPROF
        // ends the process.
        sigaction(prof_signal(t), &sa, nullptr);
        /* The interval timer takes seconds and microseconds apart: a period of a second
         * or more must be split, or the timer refuses it. */
        struct itimerval iv = {};
        // For ms = -1500 the period is 1500: 1 second and 500000 microseconds.
        iv.it_interval.tv_sec = period / 1000;
        iv.it_interval.tv_usec = (period % 1000) * 1000;
        iv.it_value = iv.it_interval;
        if (setitimer(prof_which(t), &iv, nullptr) != 0) {
            signal(prof_signal(t), SIG_DFL);
            prof.on = false;
            return;
        }
        // Set only once the timer runs, so prof_stop_timer has nothing to undo after a refused
        // one.
        prof.timer = t;
    }
    ExecInstHooks hooks = {prof_before, prof_after};
    Exec_set_inst_hooks(&hooks);
}

void Exec_stop_profile(void)
{
    if (prof.on)
        prof_stop_timer();
    // The counts survive the stop and can still be dumped.
    prof.on = false;
    Exec_set_inst_hooks(nullptr);
}

int Exec_clear_profile(int n)
{
    prof.counts.clear();
    prof.have = false;
    // Forgets the position too, so the next instruction counts even if it is on the line counted
    // last.
    prof.last_line = -1;
    prof.last_offset = -1;
    return n;
}

void Exec_dump_profile(int, FILE *out)
{
    QVD_NIL(out);
    if (!prof.have)
        return;
    // A first pass over all files finds the sum and the largest count, so bars and percentages
    // compare across files. Word 0 is left out because it holds the capacity.
    uint64_t total = 0;
    uint32_t largest = 0;
    for (const auto &[file, words] : prof.counts)
        for (size_t i = 1; i < words.size(); i++) {
            total += words[i];
            if (words[i] > largest)
                largest = words[i];
        }
    // Also guards the divisions below, since a nonzero largest count means a nonzero total.
    if (largest == 0)
        return;
    for (const auto &[file, words] : prof.counts) {
        fprintf(out, "Source file: %s\n", file.c_str());
        for (size_t line = 1; line < words[0] && line < words.size(); line++) {
            uint32_t count = words[line];
            if (count == 0)
                continue;
            fprintf(out, " %4d: ", static_cast<int>(line));
            // The busiest line gets 80 stars and the others a proportional bar: with a largest
            // count of 200, a count of 50 gives 50 * 80 / 200 = 20. The 64-bit product cannot
            // overflow.
            uint64_t stars = static_cast<uint64_t>(count) * 80 / largest;
            for (uint64_t k = 0; k < stars / 10; k++)
                fputs("**********", out);
            for (uint64_t k = 0; k < stars % 10; k++)
                fputs("*", out);
            float share = static_cast<float>(count) * 100.0f / static_cast<float>(total) + 0.005f;
            fprintf(out, " (%d: %3.2f)\n", static_cast<int>(count), static_cast<double>(share));
        }
    }
    fflush(out);
}

} // extern "C"
