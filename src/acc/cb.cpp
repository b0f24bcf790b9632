// Carries signals and ends of child processes from asynchronous handlers to callbacks that run in
// the main flow. A handler only raises a counter in the shared state; cb_collect later turns the
// counters into pending calls and hands reaped statuses to cb_file_status, which picks their
// destination. Cb_do_callbacks and Cb_wait_for_process both build on that collection: the first
// then drains the pending entries, the second repeats it until its own record is filled.
// Cb_process_notify collects before it registers, so a child that has already ended still reaches
// its new entry.
#define QVD_SRC "src/acc/cb"
#include "acc/cb.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "Process/spawn.h"
#include "acc/interp.h"
#include "emi/estk.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

constexpr int CB_NOMEM = 15300;
// Longest single sleep of Cb_wait_for_process, so the serve hook and the child's existence are
// looked at again even while the wake descriptor stays quiet.
constexpr int CB_WAIT_SLICE_MS = 50;

/* One Cb_wait_for_process in progress, on its caller's C stack; waits nest. */
struct CbWait {
    pid_t pid;
    // Set by cb_file_status, which then skips the record: a later status under the same pid cannot
    // overwrite the one being waited for.
    bool done;
    int status;
    CbWait *outer;
};

// A status that neither a wait nor an entry wanted when it was reaped. One pid may occur several
// times; rows stay in order of arrival.
struct CbSaved {
    pid_t pid;
    int status;
};

/* The module's process-wide state. The signal counts are the only part a handler
 * touches. */
struct CbState {
    MTXID mtx = MTXID_BAD;
    CB_ENTRY *head = nullptr;
    // Indexed by signal number, slot 0 unused. The counts start at zero because the one CbState
    // has static storage.
    std::atomic<int> sigcount[NSIG];
    CbSaved saved[CB_SAVED_MAX];
    int nsaved = 0;
    CbWait *waits = nullptr;
    int check_rfc = 0;
    CB_CALL_FUNC call = nullptr;
    CB_GETPRIV_FUNC getpriv = nullptr;
    CB_SETPRIV_FUNC setpriv = nullptr;
    CB_SERVE_FUNC serve = nullptr;
};

// Both branches of Cb_signal_notify come through here before sigaction, so the state is
// constructed before the counting handler can first run.
CbState &cb_state()
{
    static CbState state;
    return state;
}

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

// Runs in signal context. Relaxed order is enough, since no other data is published together with
// the count.
void cb_unix_signal_func(int sig)
{
    if (sig > 0 && sig < NSIG)
        cb_state().sigcount[sig].fetch_add(1, std::memory_order_relaxed);
}

// link receives the address of the pointer that leads to the entry, either head or a predecessor's
// next, so the caller can unlink without a second search. It is good only until the list changes.
CB_ENTRY *cb_lookup(int kind, int id, CB_ENTRY ***link = nullptr)
{
    CB_ENTRY **at = &cb_state().head;
    for (; *at; at = &(*at)->next) {
        QVD_ASSERT((*at)->signature == CB_SIGNATURE);
        if ((*at)->kind == kind && (*at)->id == id) {
            if (link)
                *link = at;
            return *at;
        }
    }
    return nullptr;
}

char *cb_strdup(const char *text)
{
    return static_cast<char *>(Mtx_copy(cb_state().mtx, text, strlen(text) + 1));
}

void cb_free_entry(CB_ENTRY *e)
{
    MTXID mtx = cb_state().mtx;
    e->signature = 0;
    Mtx_free(mtx, e->module);
    Mtx_free(mtx, e->function);
    Mtx_free(mtx, e);
}

/* Registers or renames the entry of kind and id; 0 after 15300, the list unchanged. */
int cb_save_callback(int kind, int id, const char *module, const char *function)
{
    CbState &st = cb_state();
    // A failed open leaves mtx at MTXID_BAD, so the next registration tries again.
    if (st.mtx == MTXID_BAD)
        st.mtx = MTX_OPEN();
    if (st.mtx == MTXID_BAD) {
        ESTK_PUSH(EMI_WARNING, CB_NOMEM);
        return 0;
    }
    CB_ENTRY *e = cb_lookup(kind, id);
    if (e) {
        /* A registration made again runs under the privilege of the one who made it. */
        int privilege = st.getpriv ? st.getpriv() : 0;
        if (strcmp(e->module, module) == 0 && strcmp(e->function, function) == 0) {
            e->privilege = privilege;
            return 1;
        }
        // Both copies are made before the old names are freed; on failure the entry keeps its old
        // names and privilege.
        char *m = cb_strdup(module);
        char *f = m ? cb_strdup(function) : nullptr;
        if (!f) {
            Mtx_free(st.mtx, m);
            ESTK_PUSH(EMI_WARNING, CB_NOMEM);
            return 0;
        }
        // pending and status are left alone: calls already due will go to the new function.
        Mtx_free(st.mtx, e->module);
        Mtx_free(st.mtx, e->function);
        e->module = m;
        e->function = f;
        e->privilege = privilege;
        return 1;
    }
    e = static_cast<CB_ENTRY *>(Mtx_alloc(st.mtx, sizeof(CB_ENTRY)));
    char *m = e ? cb_strdup(module) : nullptr;
    char *f = m ? cb_strdup(function) : nullptr;
    // Each allocation depends on the one before it, so a non-null f proves that all three
    // succeeded.
    if (!f) {
        Mtx_free(st.mtx, m);
        Mtx_free(st.mtx, e);
        ESTK_PUSH(EMI_WARNING, CB_NOMEM);
        return 0;
    }
    e->kind = kind;
    e->id = id;
    e->module = m;
    e->function = f;
    e->pending = 0;
    e->status = 0;
    e->privilege = st.getpriv ? st.getpriv() : 0;
    e->next = st.head;
    e->signature = CB_SIGNATURE;
    // Linked last, when no later step can fail, so the list holds complete entries only.
    st.head = e;
    return 1;
}

void cb_remove_callbacks(int kind, int id)
{
    CB_ENTRY **link = nullptr;
    while (CB_ENTRY *e = cb_lookup(kind, id, &link)) {
        *link = e->next;
        cb_free_entry(e);
    }
}

void cb_saved_add(pid_t pid, int status)
{
    CbState &st = cb_state();
    if (st.nsaved == CB_SAVED_MAX) {
        fputs("Warning: SIGCHLD stack full, clearing.\n", stderr);
        st.nsaved = 0;
    }
    st.saved[st.nsaved++] = {pid, status};
}

/* Takes the oldest saved status of pid out of the table; 0 when there is none. */
bool cb_saved_take(pid_t pid, int *status)
{
    CbState &st = cb_state();
    for (int i = 0; i < st.nsaved; i++) {
        if (st.saved[i].pid == pid) {
            *status = st.saved[i].status;
            // Closes the gap and keeps the order of arrival. With nsaved 5 and i 1, three rows
            // move down; for the last row the size is 0.
            memmove(&st.saved[i], &st.saved[i + 1], sizeof(CbSaved) * static_cast<size_t>(st.nsaved - i - 1));
            st.nsaved--;
            return true;
        }
    }
    return false;
}

/* One reaped child: to its waits, else its callback, else the saved table. */
void cb_file_status(pid_t pid, int status)
{
    CbState &st = cb_state();
    bool waited = false;
    // Goes through the whole stack, because nested waits may want the same child. When a wait
    // takes the status, a process entry for that pid is left as it is and no call becomes due.
    for (CbWait *w = st.waits; w; w = w->outer) {
        if (w->pid == pid && !w->done) {
            w->status = status;
            w->done = true;
            waited = true;
        }
    }
    if (waited)
        return;
    if (CB_ENTRY *e = cb_lookup(CB_PROCESS, pid)) {
        e->pending++;
        e->status = status;
        return;
    }
    cb_saved_add(pid, status);
}

/* Turns what the handlers recorded into pending calls and filed statuses. */
void cb_collect()
{
    CbState &st = cb_state();
    for (int sig = 1; sig < NSIG; sig++) {
        if (st.sigcount[sig].load(std::memory_order_relaxed) == 0)
            continue;
        // Reads and clears in one step: a signal arriving now is either in n or left for the next
        // collection. Without an entry the count is dropped.
        int n = st.sigcount[sig].exchange(0);
        if (CB_ENTRY *e = cb_lookup(CB_SIGNAL, sig))
            e->pending += n;
    }
    /* Without the handler the reaper cannot know that a child ended and looks every
     * time; with it, only after its flag. Installing raises the flag once, so a child
     * that ended before is reaped by the first collection. */
    if (!Spawn_sigchld_caught())
        Cb_catch_sigchld();
    pid_t pid;
    int status;
    // Repeated until nothing is left, because several children may have ended behind a single
    // SIGCHLD.
    while (Spawn_reap(&pid, &status))
        cb_file_status(pid, status);
}

/* Runs one callback under the privilege it was registered with. */
void cb_dispatch(const std::string &module, const std::string &function, int32_t a, int32_t b, int privilege)
{
    CbState &st = cb_state();
    int noted = st.getpriv ? st.getpriv() : 0;
    if (st.setpriv)
        st.setpriv(privilege);
    if (st.call) {
        Dval v1, v2;
        Dval_fill(&v1, BT_INTEGER, DVF_INIT, MTXID_BAD, a);
        Dval_fill(&v2, BT_INTEGER, DVF_INIT, MTXID_BAD, b);
        st.call(module.c_str(), function.c_str(), &v1, &v2);
    } else {
        /* A failing callback reports here, as a served request would, and the others
         * still run. */
        int tag = etag_tag();
        // If no context can be opened the function is not run, but the error stack is still
        // flushed.
        MTXID ctx = MTX_OPEN();
        if (ctx != MTXID_BAD) {
            Interp_execv(ctx, BT_VOID, module.c_str(), function.c_str(), BT_INTEGER, a, BT_INTEGER, b, BT_VOID);
            Mtx_close(ctx);
        }
        estk_flush(tag);
        etag_untag(tag);
    }
    if (st.setpriv)
        st.setpriv(noted);
}

} // namespace

extern "C" {

int Cb_signal_notify(int sig, const char *module, const char *function)
{
    if (sig <= 0 || sig >= NSIG || sig == SIGCHLD || sig == SIGKILL || sig == SIGSTOP)
        return 0;
    if (module && *module) {
        QVD_NIL(function);
        // The entry comes before the handler: a signal arriving right after sigaction then finds
        // an entry at the next collection instead of having its count dropped.
        if (!cb_save_callback(CB_SIGNAL, sig, module, function))
            return 0;
    } else {
        cb_remove_callbacks(CB_SIGNAL, sig);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = cb_unix_signal_func;
    sigemptyset(&sa.sa_mask);
    // Interrupted system calls resume, but poll returns early even so; Cb_wait_for_process treats
    // that as one more turn of its loop.
    sa.sa_flags = SA_RESTART;
    if (sigaction(sig, &sa, nullptr) != 0) {
        cb_remove_callbacks(CB_SIGNAL, sig);
        return 0;
    }
    return 1;
}

int Cb_process_notify(pid_t pid, const char *module, const char *function)
{
    cb_collect();
    if (module && *module) {
        QVD_NIL(function);
        if (!cb_save_callback(CB_PROCESS, pid, module, function))
            return 0;
        int status;
        if (cb_saved_take(pid, &status)) {
            CB_ENTRY *e = cb_lookup(CB_PROCESS, pid);
            QVD_ASSERT(e != nullptr);
            // Only marks the call as due; it runs at the next Cb_do_callbacks.
            e->pending++;
            e->status = status;
        }
    } else {
        cb_remove_callbacks(CB_PROCESS, pid);
    }
    Cb_catch_sigchld();
    return 1;
}

void Cb_catch_sigchld(void)
{
    Spawn_catch_sigchld();
}

int Cb_do_callbacks(void)
{
    CbState &st = cb_state();
    cb_collect();
    /* The keys first: a callback may register, remove or run callbacks itself. */
    std::vector<std::pair<int, int>> keys;
    for (CB_ENTRY *e = st.head; e; e = e->next)
        if (e->pending > 0)
            keys.emplace_back(e->kind, e->id);
    for (const auto &[kind, id] : keys) {
        // Looks the entry up afresh for each call, since the previous callback may have removed
        // it. A signal with pending 3 is called three times.
        for (;;) {
            CB_ENTRY **link = nullptr;
            CB_ENTRY *e = cb_lookup(kind, id, &link);
            if (!e || e->pending <= 0)
                break;
            // Copies, because a process entry is freed before the call and a callback may rename
            // or remove its own signal entry.
            std::string module = e->module;
            std::string function = e->function;
            int32_t a = e->id;
            int32_t b = kind == CB_SIGNAL ? e->id : e->status;
            int privilege = e->privilege;
            // Counted down before the call, so a callback that runs Cb_do_callbacks itself does
            // not repeat this call.
            e->pending--;
            if (kind == CB_PROCESS) {
                *link = e->next;
                cb_free_entry(e);
            }
            cb_dispatch(module, function, a, b, privilege);
        }
    }
    return 1;
}

int Cb_wait_for_process(pid_t pid)
{
    CbState &st = cb_state();
    if (pid <= 0) {
        errno = ECHILD;
        return -1;
    }
    cb_collect();
    int status;
    // Taking the status uses it up. The two look-ups that follow only read, so a callback's call
    // stays due and an outer wait keeps its record.
    if (cb_saved_take(pid, &status))
        return status;
    /* Reaped already and waiting for its callback: the status is known. */
    if (const CB_ENTRY *e = cb_lookup(CB_PROCESS, pid); e && e->pending > 0)
        return e->status;
    /* An enclosing wait for the same child may have been handed its status already. */
    for (const CbWait *o = st.waits; o; o = o->outer)
        if (o->pid == pid && o->done)
            return o->status;
    if (!Spawn_is_child(pid)) {
        errno = ECHILD;
        return -1;
    }
    CbWait w{pid, false, 0, st.waits};
    // The record lives on this C stack, so it must be unlinked before returning; that is why the
    // loop is left by break alone.
    st.waits = &w;
    bool lost = false;
    while (!w.done) {
        cb_collect();
        if (w.done)
            break;
        if (st.check_rfc && st.serve) {
            st.serve();
            // The served request may have collected this child's status, so done is tested again
            // before sleeping.
            if (w.done)
                break;
        }
        if (!Spawn_is_child(pid)) {
            // The child may have been reaped since the last collection; only if this one brings
            // nothing either is the status lost.
            cb_collect();
            lost = !w.done;
            break;
        }
        struct pollfd pfd = {Spawn_wake_fd(), POLLIN, 0};
        // Without a wake descriptor the count is 0 and poll merely sleeps for the slice.
        if (poll(&pfd, pfd.fd >= 0 ? 1 : 0, CB_WAIT_SLICE_MS) > 0)
            Spawn_clear_wake();
    }
    QVD_ASSERT(st.waits == &w);
    st.waits = w.outer;
    if (lost) {
        errno = ECHILD;
        return -1;
    }
    return w.status;
}

void Cb_clear_saved_children(void)
{
    cb_state().nsaved = 0;
}

void Cb_cleanup_saved_children(pid_t pid)
{
    int status;
    // Repeated because one pid may have several saved statuses.
    while (cb_saved_take(pid, &status)) {
    }
}

int cb_check_rfc(int flag)
{
    // The previous value lets a caller restore the flag afterwards.
    int previous = cb_state().check_rfc;
    cb_state().check_rfc = flag;
    return previous;
}

int cb_checking_rfc(void)
{
    return cb_state().check_rfc;
}

void Cb_set_call_func(CB_CALL_FUNC fn)
{
    cb_state().call = fn;
}

void Cb_set_privilege_funcs(CB_GETPRIV_FUNC get, CB_SETPRIV_FUNC set)
{
    cb_state().getpriv = get;
    cb_state().setpriv = set;
}

void Cb_set_serve_func(CB_SERVE_FUNC fn)
{
    cb_state().serve = fn;
}

const CB_ENTRY *cb_find(int kind, int id)
{
    return cb_lookup(kind, id);
}

int cb_saved_count(void)
{
    return cb_state().nsaved;
}

// Finds the oldest status of pid, the one cb_saved_take would remove next.
int cb_saved_status(pid_t pid, int *status)
{
    QVD_NIL(status);
    const CbState &st = cb_state();
    for (int i = 0; i < st.nsaved; i++) {
        if (st.saved[i].pid == pid) {
            *status = st.saved[i].status;
            return 1;
        }
    }
    return 0;
}

} // extern "C"
