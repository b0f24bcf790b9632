// Connects C code that waits for scheduler jobs with the monitor routines that receive their
// results. A wait first marks its slots as live, then registers acclib_job_complete for each job
// with the slot's address as data, and then runs the scheduler's wait_all. The scheduler's
// callback enters through Acclib_C_job_monitor, which resolves tag and handle to a routine and
// calls it; for a wait, that routine fills the slot. All steps share acclib_job_state, so the
// slots must stay live until wait_all has returned.
#define QVD_SRC "src/ccall/acclib_job"
/*
 * acclib_job.cpp - scheduler jobs from C and the job built-in
 * ("acclib:Acclib_C_job_monitor"; its row is in acclib_ccalls.def).
 */
#include "ccall/acclib_job.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <random>
#include <vector>

#include "acc/bnry.h"
#include "acc/dutl.h"
#include "acc/interp.h"
#include "ccall/ccall_tables.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

constexpr const char *SCHEDULER = "scheduler";
constexpr const char *MONITOR_BUILTIN = "Acclib_C_job_monitor";
constexpr int32_t MSG_NOMEM = 3005;

/* One monitor routine a handle names, with the data length its values carry. */
struct job_routine {
    ACCLIB_JOB_MONITOR routine;
    int32_t datalen;
};

/* The module's process-wide state. tag is nonzero once drawn; routines only grow, so a
 * handle stays valid for the process; live holds the slot addresses of the waits now
 * running (one entry per registration, nested waits included); results is the context
 * of result bodies copied into slots. */
struct job_state {
    uint32_t tag = 0;
    std::vector<job_routine> routines;
    std::vector<Dval *> live;
    MTXID results = MTXID_BAD;
};
job_state acclib_job_state;

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Each byte is widened to unsigned before its shift; as a promoted signed int, a first byte of
// 0x80 or more would be shifted into the sign bit.
uint32_t get_be32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint32_t acclib_job_tag()
{
    job_state &st = acclib_job_state;
    while (st.tag == 0) {
        uint32_t t;
        try {
            std::random_device rd;
            t = rd();
        } catch (...) {
            // Reached when the random device throws: clock, process id and an address are mixed
            // instead, so drawing a tag does not fail.
            t = static_cast<uint32_t>(time(nullptr)) ^ (static_cast<uint32_t>(getpid()) << 16) ^
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&st));
        }
        // 0 is reserved for "not drawn", so a drawn 0 becomes 1 and the loop ends after one pass.
        st.tag = t != 0 ? t : 1;
    }
    return st.tag;
}

/* The handle of (routine, datalen), entered on first use; -1 after 3005. */
int32_t acclib_job_handle(ACCLIB_JOB_MONITOR routine, int32_t datalen)
{
    // The length is part of the key: a routine registered with 8 bytes and then with 12 gets two
    // entries, say handles 0 and 1, and a later call with 8 bytes answers 0 again.
    std::vector<job_routine> &table = acclib_job_state.routines;
    for (size_t i = 0; i < table.size(); i++)
        if (table[i].routine == routine && table[i].datalen == datalen)
            return static_cast<int32_t>(i);
    try {
        table.push_back({routine, datalen});
    } catch (const std::bad_alloc &) {
        ESTK_PUSH(EMI_WARNING, MSG_NOMEM);
        return -1;
    }
    return static_cast<int32_t>(table.size() - 1);
}

/* The slots of one wait are live from construction to destruction. */
class live_slots {
  public:
    bool add(Dval *slot)
    {
        try {
            acclib_job_state.live.push_back(slot);
        } catch (const std::bad_alloc &) {
            ESTK_PUSH(EMI_WARNING, MSG_NOMEM);
            return false;
        }
        mine.push_back(slot);
        return true;
    }
    ~live_slots()
    {
        std::vector<Dval *> &live = acclib_job_state.live;
        for (Dval *slot : mine) {
            // Searches from the back so that a nested wait on the same slot removes its own
            // registration: with live = A, B, A the last A goes and the outer wait's A stays.
            // std::next(it).base() is the forward iterator to the element it refers to.
            auto it = std::find(live.rbegin(), live.rend(), slot);
            if (it != live.rend())
                live.erase(std::next(it).base());
        }
    }

  private:
    std::vector<Dval *> mine;
};

int acclib_wait_all(const int32_t *jobs)
{
    qvd::ScopedMtx ctx(MTX_OPEN());
    if (ctx.id() == MTXID_BAD)
        return 0;
    return Interp_execv(ctx.id(), BT_VOID, SCHEDULER, "wait_all", BT_ARRAY, BT_INTEGER, jobs, BT_VOID) ? 1 : 0;
}

int acclib_register_slot(int32_t job, Dval *slot)
{
    // Passes the address of the local pointer, so the data bytes are the slot's address itself and
    // not the contents of the slot.
    return Acclib_set_job_monitor(job, acclib_job_complete, &slot, static_cast<int32_t>(sizeof slot));
}

} // namespace

extern "C" int Acclib_create_pseudo_job(void)
{
    qvd::ScopedMtx ctx(MTX_OPEN());
    if (ctx.id() == MTXID_BAD)
        return 0;
    int32_t job = 0;
    if (!Interp_execv(ctx.id(), BT_INTEGER, &job, SCHEDULER, "create_pseudo_job", BT_VOID))
        return 0;
    return job;
}

extern "C" int Acclib_set_job_monitor(int32_t job, ACCLIB_JOB_MONITOR routine, const void *data, int32_t len)
{
    QVD_NIL(routine);
    if (len < 0)
        len = 0;
    // data may be null when there are no bytes to carry.
    if (len > 0)
        QVD_NIL(data);
    qvd::ScopedMtx ctx(MTX_OPEN());
    if (ctx.id() == MTXID_BAD)
        return 0;
    int32_t handle = acclib_job_handle(routine, len);
    if (handle < 0)
        return 0;
    uint8_t head[ACCLIB_JOB_HEAD];
    put_be32(head, acclib_job_tag());
    put_be32(head + 4, static_cast<uint32_t>(handle));
    Bnry *body = Bnry_create(ctx.id(), head, ACCLIB_JOB_HEAD);
    if (body == nullptr)
        return 0;
    if (len > 0 && (body = Bnry_catptr(ctx.id(), body, data, len)) == nullptr)
        return 0;
    Dval monitor;
    Dval_fill(&monitor, BT_BINARY, DVF_INIT | DVF_ABSP, ctx.id(), 0);
    Dval_set_ptr(&monitor, body);
    Dval_set_generic(&monitor, 1);
    // The scheduler takes a list ended by 0, so a single job becomes a list of one.
    int32_t jobs[2] = {job, 0};
    return Interp_execv(ctx.id(), BT_VOID, SCHEDULER, "set_monitor", BT_ARRAY, BT_INTEGER, jobs, BT_STRING, "C",
                        BT_GENERIC, &monitor, BT_VOID)
               ? 1
               : 0;
}

extern "C" int Acclib_set_job_exec_result(int32_t job, Dval *result)
{
    QVD_NIL(result);
    qvd::ScopedMtx ctx(MTX_OPEN());
    if (ctx.id() == MTXID_BAD)
        return 0;
    int was_generic = Dval_is_generic(result);
    Dval_set_generic(result, 1);
    int ok = Interp_execv(ctx.id(), BT_VOID, SCHEDULER, "set_result", BT_INTEGER, job, BT_GENERIC, result, BT_VOID);
    Dval_set_generic(result, was_generic);
    return ok ? 1 : 0;
}

extern "C" int Acclib_wait_job_finish(int32_t job, Dval *slot)
{
    QVD_NIL(slot);
    live_slots live;
    if (!live.add(slot))
        return 0;
    // The slot is already live here, because acclib_job_complete refuses a slot it does not find
    // in the live list. An answer of 1 reports that wait_all succeeded, not that the slot was
    // filled.
    acclib_register_slot(job, slot);
    int32_t jobs[2] = {job, 0};
    // The wait runs while the return value is computed, before live is destroyed, so callbacks
    // made during it still find the slot.
    return acclib_wait_all(jobs);
}

extern "C" int Acclib_wait_jobs_all(const int32_t *jobs, Dval *const *slots)
{
    QVD_NIL(jobs);
    QVD_NIL(slots);
    live_slots live;
    for (int32_t i = 0; jobs[i] != 0; i++) {
        QVD_NIL(slots[i]);
        // On failure the monitors registered for earlier jobs remain, but their slots leave the
        // live list on return, so their later callbacks are refused.
        if (!live.add(slots[i]))
            return 0;
        acclib_register_slot(jobs[i], slots[i]);
    }
    return acclib_wait_all(jobs);
}

extern "C" int acclib_job_complete(int32_t job, Dval *result, void *data)
{
    QVD_NIL(result);
    QVD_NIL(data);
    Dval *slot;
    // Copied bytewise because the data lies inside a byte string and need not be aligned for a
    // pointer.
    memcpy(&slot, data, sizeof slot);
    job_state &st = acclib_job_state;
    // The address is only compared here; it is not dereferenced until a running wait is known to
    // own it.
    if (slot == nullptr || std::find(st.live.begin(), st.live.end(), slot) == st.live.end()) {
        Ccall_badargt(MONITOR_BUILTIN);
        return 0;
    }
    /* The held type decides: a generic cell holding a scalar is copied as it is. */
    int held = Dval_get_gnrcbt(result);
    // An uninitialized cell has no body to duplicate, so it takes the plain cell copy whatever its
    // type.
    bool owns = (Dval_owns_storage_bt(held) || held == BT_COMP) && Dval_is_init(result);
    if (!owns) {
        *slot = *result;
        return 1;
    }
    if (st.results == MTXID_BAD && (st.results = MTX_OPEN()) == MTXID_BAD)
        return 0;
    // The copy is built in a local cell, so a failed Dutl_copy leaves the slot unchanged.
    Dval copy;
    if (!Dutl_copy(st.results, result, &copy))
        return 0;
    *slot = copy;
    return 1;
}

extern "C" void Acclib_C_job_monitor(int32_t job, Dval *result, Dval *monitor)
{
    QVD_NIL(result);
    QVD_NIL(monitor);
    const job_state &st = acclib_job_state;
    const Bnry *body = nullptr;
    if (Dval_get_gnrcbt(monitor) == BT_BINARY && Dval_is_init(monitor) && Dval_is_absp(monitor))
        body = static_cast<const Bnry *>(Dval_get_ptr(monitor));
    // The length is checked before the head is read. A tag of 0 means this process has made no
    // monitor value yet, so none can match.
    if (body == nullptr || Bnry_length(body) < ACCLIB_JOB_HEAD || st.tag == 0) {
        Ccall_badargt(MONITOR_BUILTIN);
        return;
    }
    uint8_t *bytes = Bnry_getptr(body);
    uint32_t handle = get_be32(bytes + 4);
    int32_t datalen = Bnry_length(body) - ACCLIB_JOB_HEAD;
    // The range test comes before the table is indexed. With 8-byte addresses a wait's value is 16
    // bytes long, and 16 - 8 = 8 must equal the entry's datalen.
    if (get_be32(bytes) != st.tag || handle >= st.routines.size() || st.routines[handle].datalen != datalen) {
        Ccall_badargt(MONITOR_BUILTIN);
        return;
    }
    st.routines[handle].routine(job, result, bytes + ACCLIB_JOB_HEAD);
}
