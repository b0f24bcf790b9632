// Implements the built-ins that load and query libraries, control tracing and profiling, and run
// token scans. The entry points mostly guard null arguments and then forward to the engine, with
// library work going to the object set from Exec_getobjset. Answers that must outlive a call sit
// in acclib_state, which also holds the handle tables. A scan needs a compiled rule set first, and
// its handle works until the scan is ended or that rule set is deleted.
#define QVD_SRC "src/ccall/acclib_lib"
/*
 * acclib_lib.cpp - the library, tracing and scanner built-ins ("acclib:Acclib_add_aclib" ...; rows in acclib_ccalls.def).
 */
#include "ccall/acclib_lib.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "acc.obj/oimg.h"
#include "acc.obj/omgr.h"
#include "acc.obj/overify.h"
#include "acc.obj/oseg.h"
#include "acc.tree/orec.h"
#include "acc/alx.h"
#include "acc/ccall.h"
#include "acc/dutl.h"
#include "acc/dval.h"
#include "acc/trace.h"
#include "acc/xcon.h"
#include "port/path.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

/* One live scan and the rule set it was started with. */
struct AcclibScan {
    AlxScan *scan = nullptr;
    // Handle of the rule set, not its pointer, so Acclib_del_rules can find the scans to drop by
    // comparing numbers.
    int32_t rules = 0;
    // acclib_issue compares entries with T{} to find a free slot, so an ended scan must have both
    // fields reset.
    bool operator==(const AcclibScan &) const = default;
};

/* Process-wide state of the module. Handle h names slot h - 1; a null slot is free. */
struct AcclibState {
    MTXID tmpmtx = MTXID_BAD; /* the temporary array context */
    // Read by Acclib_have_function alone; Acclib_function_form stays silent at any level.
    int32_t verbose = 0;
    char form[ACCLIB_RESULTLEN] = {};
    std::vector<AlxRules *> rules;
    std::vector<AcclibScan> scans;
};
AcclibState acclib_state;

/* The temporary array context, emptied for the call that asks. */
MTXID acclib_get_tmpmtxid()
{
    // Emptying happens at the start of the next request, not at the end of the current one, which
    // keeps the returned array alive for the caller to read.
    if (acclib_state.tmpmtx == MTXID_BAD) {
        acclib_state.tmpmtx = MTX_OPEN();
        if (acclib_state.tmpmtx == MTXID_BAD) {
            fputs("acclib_get_tmpmtxid: mtx_open() failed.\n", stderr);
            abort();
        }
    } else {
        Mtx_clear(acclib_state.tmpmtx);
    }
    return acclib_state.tmpmtx;
}

/* The path made absolute, or "" when that fails. */
std::string acclib_absolute(const char *path)
{
    // Null and empty paths take the same "" route as a failed conversion, and both add calls turn
    // that into 0.
    if (path == nullptr || *path == '\0')
        return "";
    if (Path_IsAbsolute(path))
        return path;
    const char *abs = Path_MakeAbsolute(path);
    return abs != nullptr ? abs : "";
}

/* The module's function-symbol and string segments, locked while it lives. */
struct AcclibSyms {
    Oset *oset = nullptr;
    OBJID objid = OBJID_BAD;
    Oseg *fsyms = nullptr;
    Oseg *strs = nullptr;

    // Locks the function symbols first and the strings second. Each early return leaves the later
    // pointers null, and the destructor relies on that to know what to unlock.
    AcclibSyms(const char *module, bool talk) : oset(Exec_getobjset())
    {
        objid = module != nullptr ? Omgr_getobjid(oset, module) : OBJID_BAD;
        if (objid == OBJID_BAD) {
            if (talk)
                fputs("getobjid returned OBJID_BAD\n", stderr);
            return;
        }
        fsyms = Omgr_lockseg(oset, objid, OSID_FSYM);
        if (fsyms == nullptr) {
            if (talk)
                fputs("lockseg returned nil fsymseg\n", stderr);
            return;
        }
        strs = Omgr_lockseg(oset, objid, OSID_STR);
        if (strs == nullptr && talk)
            fputs("lockseg returned nil strsseg\n", stderr);
    }
    ~AcclibSyms()
    {
        // Unlocks in reverse order and only what was locked. If the string segment could not be
        // locked, the function-symbol lock is still released here.
        if (strs != nullptr)
            Omgr_unlseg(oset, objid, OSID_STR);
        if (fsyms != nullptr)
            Omgr_unlseg(oset, objid, OSID_FSYM);
    }
    // A copy would unlock the same segments a second time.
    AcclibSyms(const AcclibSyms &) = delete;
    AcclibSyms &operator=(const AcclibSyms &) = delete;

    // Testing strs is enough: it is locked last, so when it is set fsyms is set too.
    bool ok() const { return strs != nullptr; }
    /* The public function of that name, or null. */
    const Fsym *lookup(const char *function) const
    {
        return ok() && function != nullptr ? Fsym_lookup(fsyms, strs, function, 0) : nullptr;
    }
    /* The base-type name of a declared type's prototype; false when unreadable. */
    bool type_name(int32_t tspcinx, std::string *out) const
    {
        // A missing type index counts as void, not as an error; the temporary value exists only to
        // obtain that name.
        if (tspcinx == OSEGINX_BAD) {
            Dval none;
            Dval_fill(&none, BT_VOID, 0, MTXID_BAD, 0);
            *out += Dutl_btname(&none);
            return true;
        }
        // Two hops: the index leads to the type record, whose dvalinx leads to the prototype
        // value. If either is null, out is left unchanged.
        const Tspc *tspc = static_cast<const Tspc *>(Omgr_inx2ptr(oset, objid, tspcinx));
        const Dval *proto = tspc != nullptr ? static_cast<const Dval *>(Omgr_inx2ptr(oset, objid, tspc->dvalinx))
                                            : nullptr;
        if (proto == nullptr)
            return false;
        *out += Dutl_btname(proto);
        return true;
    }
};

/* Handle tables: a free slot is reused, else the table grows. */
template <typename T> int32_t acclib_issue(std::vector<T> &table, const T &entry)
{
    // The handle is the index plus one, which keeps 0 free to mean failure. With slots {A, free,
    // C} the new entry lands at index 1 and gets handle 2; with all three taken it is appended and
    // gets 4. Freed numbers are therefore given out again.
    for (size_t i = 0; i < table.size(); i++)
        if (table[i] == T{}) {
            table[i] = entry;
            return static_cast<int32_t>(i + 1);
        }
    table.push_back(entry);
    return static_cast<int32_t>(table.size());
}

AlxRules *acclib_rules(int32_t handle)
{
    AlxRules *rules = nullptr;
    // The sign test comes before the cast, since a negative handle would turn into a huge size_t.
    if (handle > 0 && static_cast<size_t>(handle) <= acclib_state.rules.size())
        rules = acclib_state.rules[static_cast<size_t>(handle) - 1];
    QVD_NIL(rules);
    return rules;
}

// The reference points into the vector, so it must not be kept across a call to acclib_issue that
// may grow the table.
AcclibScan &acclib_scan(int32_t handle)
{
    AcclibScan *scan = nullptr;
    if (handle > 0 && static_cast<size_t>(handle) <= acclib_state.scans.size() &&
        acclib_state.scans[static_cast<size_t>(handle) - 1].scan != nullptr)
        scan = &acclib_state.scans[static_cast<size_t>(handle) - 1];
    QVD_NIL(scan);
    return *scan;
}

} // namespace

int32_t Acclib_add_slib(const char *path)
{
    std::string abs = acclib_absolute(path);
    if (abs.empty())
        return 0;
    return Ccall_add_slib(Exec_getobjset(), abs.c_str()) ? 1 : 0;
}

int32_t Acclib_add_aclib(const char *path)
{
    std::string abs = acclib_absolute(path);
    if (abs.empty())
        return 0;
    return Overify_addlib(Exec_getobjset(), abs.c_str()) ? 1 : 0;
}

char **Acclib_get_libraries(void) { return Omgr_get_libraries(Exec_getobjset(), acclib_get_tmpmtxid()); }

char **Acclib_get_modules(void) { return Omgr_get_modules(Exec_getobjset(), acclib_get_tmpmtxid()); }

int32_t Acclib_have_library(const char *path)
{
    // The path is passed on as written; unlike the add calls, nothing here makes it absolute.
    return path != nullptr && Omgr_have_library(Exec_getobjset(), path) ? 1 : 0;
}

int32_t Acclib_have_module(const char *module)
{
    return module != nullptr && Omgr_have_module(Exec_getobjset(), module) ? 1 : 0;
}

int32_t Acclib_have_function(const char *module, const char *function)
{
    bool talk = acclib_state.verbose != 0;
    // Loader verbosity is raised only when the module resolves, and before AcclibSyms locks its
    // segments so that it covers that work.
    if (talk && module != nullptr && Omgr_getobjid(Exec_getobjset(), module) != OBJID_BAD)
        Oimg_set_verbose(acclib_state.verbose);
    int32_t found;
    {
        AcclibSyms syms(module, talk);
        found = syms.lookup(function) != nullptr ? 1 : 0;
    }
    // Runs on both outcomes and sets 0, not whatever level was in force before the call.
    Oimg_set_verbose(0);
    return found;
}

const char *Acclib_function_form(const char *module, const char *function)
{
    // Cleared first, so every early return answers "". The text is built in a local string and
    // copied at the end, so a half-built form is never seen.
    acclib_state.form[0] = '\0';
    AcclibSyms syms(module, false);
    // fsym points into the locked segment, so syms has to stay alive for the rest of the function.
    const Fsym *fsym = syms.lookup(function);
    if (fsym == nullptr)
        return acclib_state.form;
    std::string form;
    if (!syms.type_name(fsym->tspcinx, &form))
        return acclib_state.form;
    form += "(";
    bool first = true;
    // flstinx starts a run of indexes, one per parameter, closed by OSEGINX_BAD. With flstinx 7
    // and two parameters, entries 7 and 8 are read and entry 9 ends the loop. A flstinx of
    // OSEGINX_BAD skips the loop and gives "()".
    for (int32_t inx = fsym->flstinx; inx != OSEGINX_BAD; inx++) {
        const int32_t *entry = static_cast<const int32_t *>(Omgr_inx2ptr(syms.oset, syms.objid, inx));
        if (entry == nullptr)
            return acclib_state.form;
        if (*entry == OSEGINX_BAD)
            break;
        const Dsym *dsym = static_cast<const Dsym *>(Omgr_inx2ptr(syms.oset, syms.objid, *entry));
        if (dsym == nullptr)
            return acclib_state.form;
        if (!first)
            form += ",";
        first = false;
        if (!syms.type_name(dsym->tspcinx, &form))
            return acclib_state.form;
    }
    form += ")";
    // Forms longer than 4095 characters are cut to fit the buffer.
    snprintf(acclib_state.form, sizeof acclib_state.form, "%s", form.c_str());
    return acclib_state.form;
}

void Acclib_set_verbose(int32_t level) { acclib_state.verbose = level; }

void Acclib_trace_abort(void) { trace_abort = 1; }

int32_t Acclib_get_errno(void) { return errno; }

const char *Acclib_get_errtxt(int32_t number)
{
    // Saved before strerrorname_np runs, so the fallback reports the caller's error. That function
    // returns null for unknown numbers: 2 is looked up as given, while 0 and -5 use the saved
    // value.
    int err = errno;
    if (number <= 0 || strerrorname_np(number) == nullptr)
        number = err;
    return strerror(number);
}

void Acclib_start_trace(void) { Exec_start_trace(1); }
void Acclib_stop_trace(void) { Exec_stop_trace(); }
int32_t Acclib_trace_is_set(void) { return Exec_trace_is_set(); }
int32_t Acclib_start_ftrace(const char *names) { return names != nullptr ? Exec_start_ftrace(names) : 0; }
int32_t Acclib_stop_ftrace(const char *names)
{
    // A null list stops nothing, and the answer is 1 either way.
    if (names != nullptr)
        Exec_stop_ftrace(names);
    return 1;
}
int32_t Acclib_ftrace_is_set(const char *names) { return names != nullptr ? Exec_ftrace_is_set(names) : 0; }
char **Acclib_traced_funcs(void) { return Exec_traced_funcs(acclib_get_tmpmtxid()); }
void Acclib_set_trace_length(int32_t count) { Exec_set_trace_length(count); }
int32_t Acclib_get_trace_length(void) { return Exec_get_trace_length(); }
void Acclib_start_dump(void) { Exec_start_dump(1); }
void Acclib_stop_dump(void) { Exec_stop_dump(1); }
int32_t Acclib_dump_is_set(void) { return Exec_dump_is_set(); }
void Acclib_start_profile(int32_t period) { Exec_start_profile(period); }
void Acclib_stop_profile(void) { Exec_stop_profile(); }
void Acclib_clear_profile(void) { Exec_clear_profile(1); }
void Acclib_dump_profile(int32_t first, int32_t /*second*/) { Exec_dump_profile(first, stderr); }
int32_t Acclib_mtx_dump(int32_t /*unused*/, const char * /*unused_text*/) { return 1; }

int32_t Acclib_comp_rules(const char *const *rules)
{
    if (rules == nullptr)
        return 0;
    AlxRules *compiled = Alx_comp_rules(rules);
    if (compiled == nullptr)
        return 0;
    return acclib_issue(acclib_state.rules, compiled);
}

void Acclib_del_rules(int32_t rules)
{
    // Resolving the handle first stops a bad number before the loop and the table access below.
    AlxRules *compiled = acclib_rules(rules);
    /* Its scans live in its context and go with it. */
    for (AcclibScan &s : acclib_state.scans)
        if (s.rules == rules)
            s = AcclibScan{};
    // With rule set 2 deleted and scans {1: rules 2, 2: rules 1, 3: rules 2}, scan handles 1 and 3
    // are free by now and 2 still works. Clearing this slot lets number 2 be issued again.
    acclib_state.rules[static_cast<size_t>(rules) - 1] = nullptr;
    Alx_del_rules(compiled);
}

int32_t Acclib_start_scan(int32_t rules, const char *text)
{
    // A null text is scanned as an empty one, but a bad rules handle stops in acclib_rules before
    // any scan starts.
    AlxScan *scan = Alx_start_scan(acclib_rules(rules), text != nullptr ? text : "");
    if (scan == nullptr)
        return 0;
    return acclib_issue(acclib_state.scans, AcclibScan{scan, rules});
}

void Acclib_end_scan(int32_t scan)
{
    AcclibScan &s = acclib_scan(scan);
    Alx_end_scan(s.scan);
    // Comes after Alx_end_scan, which still needs the pointer; the reset makes the slot free.
    s = AcclibScan{};
}

const char *Acclib_next_token(int32_t scan)
{
    // A null from the scanner becomes "", so callers test for an empty text.
    const char *token = Alx_next_token(acclib_scan(scan).scan);
    return token != nullptr ? token : "";
}

const char *Acclib_token_text(int32_t scan)
{
    const char *text = Alx_token_text(acclib_scan(scan).scan);
    return text != nullptr ? text : "";
}
