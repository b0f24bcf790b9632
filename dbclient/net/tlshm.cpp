/*
 * tlshm.cpp - the shared-memory transport (tlshm.h; layout shmlay.h).
 *
 * Connect: the rendezvous file of the service names the server's segment, its slot
 * bitmap and slots and its semaphores; the client takes a free slot under the slot
 * lock, asks the server to accept it (alert kind 2) and waits on its own semaphore
 * until the server has. Data: the client fills a send buffer of its slot (the
 * association's send record points into it), posts its identifier in the alert ring
 * and raises the server's semaphore; the server posts receive buffers in the receive
 * ring and raises the client's. Each buffer is held by one side at a time.
 *
 * Every address kept in the slot is an offset from the base of the first segment
 * (shmlay.h), so processes that attach the segment at different addresses agree.
 *
 * Process-wide state (g_shm): the attached segments, the base of the last record read,
 * whether the process has a connection, the count of wake-ups not yet taken from the
 * semaphore. The connection's control block is a netscb block (netcom.h).
 */
#include "net/tlshm.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/gpath.h"
#include "base/spinwait.h"
#include "base/tcb.h"
#include "net/netcom.h"
#include "net/shmlay.h"

namespace {

// Attached runs the process can hold at once. A segment and the further segments its header names
// share one entry, and attachseg fails with ENOSPC when none is free.
constexpr int kSegTab = 10;
// Rounds of the two connect loops (claim_slot and connshm). Each sleeps one second before every
// round but the first, so a full run sleeps 30 seconds.
constexpr int kRounds = 31;
// Size of the buffer get_buf hands out when it can give no buffer of the slot.
constexpr int kPrivBuf = 1024;
// Wake-ups that may pile up on the wait semaphore before take_recv and settle clear them away.
constexpr int kUnmatchedMax = 3000;

// A run of segments attached back to back. An id of -1 marks the entry as free.
struct SegEnt {
    int id = -1;
    uint8_t *addr = nullptr;
    int32_t size = 0;       /* total size offsets may reach */
    // Length of each segment in the run: the step at which attachseg places the further ones and
    // detachsegs detaches them.
    int32_t segsize = 0;
};

/* Process-wide state of the transport. */
struct ShmProc {
    SegEnt seg[kSegTab];
    uintptr_t shmsg_addr = 0;
    // A process holds one connection at a time: connshm refuses a second while this is set, and
    // discshm clears it.
    int connected = 0;
    int unmatched = 0;
} g_shm;

/* The connection's control block, laid into the 88-byte netscb block; its last
 * pointer word is the private buffer netscb_cleanup frees. */
struct ShmCb {
    // Left as netscb_alloc filled it: connshm zeroes the block from the next word on.
    int32_t first;
    int32_t ringw;          /* alert-ring write index */
    // Null until claim_slot succeeds and again once discshm has detached, so the entry points test
    // it before they touch the slot.
    volatile uint8_t *slot;
    int32_t segid;
    int32_t waittime;
    // The slot's SHM_S_WANTED as last seen. free_recv alerts the server only when it differs.
    int32_t lastwanted;
    // Fills the block so that priv lands on its last word: with 8-byte pointers the fields before
    // it take 28 bytes, and 28 + 52 = 80 = 88 - 8.
    int32_t pad[13];
    uint8_t *priv;
};
static_assert(sizeof(ShmCb) <= 88 && offsetof(ShmCb, priv) == 88 - sizeof(void *),
              "the control block fits the netscb block");

// Null both for a null nb and for one whose state is not set, so callers need one test only.
ShmCb *cb_of(tlnetcb *nb) { return nb == nullptr ? nullptr : static_cast<ShmCb *>(nb->state); }

// Records the error in ctl and gives -1, so an entry point can report and return in one statement.
int fail(ASF_Ctl *ctl, int code, int oserr)
{
    driver_error(ctl, code, oserr);
    return -1;
}

// The id >= 0 test keeps a search for -1 from matching the free entries, which carry that id.
SegEnt *seg_find(int id)
{
    for (SegEnt &e : g_shm.seg)
        if (e.id == id && id >= 0)
            return &e;
    return nullptr;
}

// shmat reports failure as -1 cast to a pointer, not as null. It is turned into null here, with
// errno left for the caller, and an interrupted call is repeated.
void *attach_at(int id, void *addr)
{
    void *p;
    do
        p = shmat(id, addr, 0);
    while (p == reinterpret_cast<void *>(-1) && errno == EINTR);
    return p == reinterpret_cast<void *>(-1) ? nullptr : p;
}

/* Attach segment ID (and the further segments its header names) at ADDR (null: where
 * the system chooses). 0 or -1. */
int attachseg(int id, uintptr_t addr)
{
    // A segment already in the table is not attached again, so callers may ask for it as often as
    // they like.
    if (seg_find(id) != nullptr)
        return 0;
    auto *p = static_cast<uint8_t *>(attach_at(id, reinterpret_cast<void *>(addr)));
    if (p == nullptr)
        return -1;
    // Magic and version are checked before the sizes are read from the header. errno is set by
    // hand on such failures because the connect path reports errno.
    if (shm_get<uint16_t>(p, SHM_H_MAGIC) != SHM_MAGIC || shm_get<uint16_t>(p, SHM_H_VERSION) != SHM_VERSION) {
        shmdt(p);
        errno = EPROTO;
        return -1;
    }
    SegEnt *e = nullptr;
    for (SegEnt &s : g_shm.seg)
        if (s.id < 0) {
            e = &s;
            break;
        }
    if (e == nullptr) {
        shmdt(p);
        errno = ENOSPC;
        return -1;
    }
    int32_t total = shm_get<int32_t>(p, SHM_H_TOTAL), segsize = shm_get<int32_t>(p, SHM_H_SEGSIZE);
    // A positive segsize is needed by detachsegs, which steps by it and would never finish with 0.
    if (segsize <= 0 || total < segsize) {
        shmdt(p);
        errno = EPROTO;
        return -1;
    }
    *e = SegEnt{id, p, total, segsize};
    uint8_t *next = p + segsize;
    // Offsets run across the whole run, so each further segment must sit directly behind the one
    // before. With segsize 0x100000 and total 0x300000 they go to p + 0x100000 and p + 0x200000. A
    // negative identifier ends the list; a segment that would pass the total or lands elsewhere
    // fails the call.
    for (int off = SHM_H_FURTHER; off + 4 <= SHM_H_TOTAL; off += 4) {
        int32_t more = shm_get<int32_t>(p, off);
        if (more < 0)
            break;
        if (next + segsize > p + total || attach_at(more, next) != next)
            return -1;
        next += segsize;
    }
    return 0;
}

/* The address of OFFSET in segment ID, or null. */
volatile uint8_t *find_addr(int id, int64_t offset)
{
    // An unknown segment is attached on demand, right behind the last one in the table. With an
    // empty table there is no such place and the answer is null.
    SegEnt *e = seg_find(id);
    if (e == nullptr) {
        SegEnt *last = nullptr;
        for (SegEnt &s : g_shm.seg)
            if (s.id >= 0)
                last = &s;
        if (last == nullptr || attachseg(id, reinterpret_cast<uintptr_t>(last->addr) + uintptr_t(last->size)) != 0)
            return nullptr;
        e = seg_find(id);
    }
    // Only offsets from 0 to size - 1 resolve. The offset is 64 bits wide so that sums such as
    // claim_slot's slot position reach this test without wrapping.
    if (e == nullptr || offset < 0 || offset >= e->size)
        return nullptr;
    return e->addr + offset;
}

// Detaches piece by piece, since each segment of a run was attached by its own shmat. A failure is
// remembered but does not stop the loop, and the table is emptied either way. Pointers into the
// segments, the slot's included, are dead afterwards.
int detachsegs()
{
    int rc = 0;
    for (SegEnt &e : g_shm.seg) {
        if (e.id >= 0 && e.addr != nullptr)
            for (int32_t at = 0; at < e.size; at += e.segsize)
                if (shmdt(e.addr + at) != 0)
                    rc = -1;
        e = SegEnt{};
    }
    g_shm.shmsg_addr = 0;
    return rc;
}

// One semaphore operation, repeated when a signal interrupts it. A negative delta sleeps until the
// value is large enough, unless flags has IPC_NOWAIT. The result is 0, or -1 with errno set.
int semadd(int set, int num, int delta, int flags)
{
    sembuf op{static_cast<unsigned short>(num), static_cast<short>(delta), static_cast<short>(flags)};
    int rc;
    do
        rc = semop(set, &op, 1);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// Reads errno, so it has to come before any call that may change it.
void log_errno(const char *what)
{
    char line[96];
    snprintf(line, sizeof line, "ipcshm %s errno=%d", what, errno);
    net_msg(line);
}

/* The address a cached-offset field of the slot resolves to (the field keeps the
 * offset once it is resolved). */
volatile uint8_t *resolve(ShmCb *cb, int offfield, int cachefield)
{
    volatile uint8_t *s = cb->slot;
    int32_t off = shm_get<int32_t>(s, cachefield);
    // 0 stands for not resolved yet. The offset is stored only after find_addr has accepted it, so
    // a bad one is never cached.
    if (off == 0) {
        off = shm_get<int32_t>(s, offfield);
        if (find_addr(cb->segid, off) == nullptr)
            return nullptr;
        shm_put<int32_t>(s, cachefield, off);
    }
    return find_addr(cb->segid, off);
}

// Table entries are 16 bytes apart: entry 3 of a table starts 48 bytes after its base.
volatile uint8_t *entry(ShmCb *cb, int base, int i) { return cb->slot + base + 16 * i; }
// Null when the entry's offset does not lie inside the segment, so callers test the result.
volatile uint8_t *entry_buf(ShmCb *cb, int base, int i)
{
    return resolve(cb, base + 16 * i + SHM_E_OFFSET, base + 16 * i + SHM_E_CACHE);
}

/* A wake-up of the slot's wait semaphore, waited for at most ms milliseconds (-1: as long
 * as it takes): 0, 1 when the time passed first, -1 after a failure. */
int wait_sem(ShmCb *cb, int ms = -1)
{
    // The slot carries the semaphore set and number to sleep on, and they are read afresh for each
    // wait.
    int set = shm_get<int32_t>(cb->slot, SHM_S_WAITSEM), num = shm_get<int32_t>(cb->slot, SHM_S_WAITNUM);
    if (ms < 0) {
        if (semadd(set, num, -1, 0) == 0)
            return 0;
        log_errno("buf_wait semop");
        return -1;
    }
    // The limit is kept as a fixed end time on the monotonic clock. An interrupted sleep goes on
    // with the time that is left rather than the full limit, and a change of the system time has
    // no effect.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t until = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + ms;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t left = until - (int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
        if (left <= 0)
            return 1;
        // 2500 ms left becomes 2 seconds and 500000000 nanoseconds.
        timespec t{time_t(left / 1000), long(left % 1000) * 1000000};
        sembuf op{static_cast<unsigned short>(num), -1, 0};
        if (semtimedop(set, &op, 1, &t) == 0)
            return 0;
        // semtimedop reports an expired time as EAGAIN. EINTR is the one error that goes round
        // again.
        if (errno == EAGAIN)
            return 1;
        if (errno != EINTR) {
            log_errno("buf_wait semop");
            return -1;
        }
    }
}

/* N wake-ups of the slot's wait semaphore taken without waiting: whether they were there. */
bool take_wakes(ShmCb *cb, int n)
{
    int set = shm_get<int32_t>(cb->slot, SHM_S_WAITSEM), num = shm_get<int32_t>(cb->slot, SHM_S_WAITNUM);
    // semop takes all n or none: with fewer on the semaphore, IPC_NOWAIT makes it fail at once and
    // leaves the value as it was.
    return semadd(set, num, -n, IPC_NOWAIT) == 0;
}

/* Leaving a wait with too many wake-ups left on the semaphore: set it to 0. */
int settle(ShmCb *cb, int rc)
{
    // rc passes through unchanged unless the reset itself fails, so the waits can wrap their
    // return values in this call. Clearing the semaphore loses no posted work, because take_recv
    // and wait_send look at the slot before they sleep.
    if (g_shm.unmatched <= kUnmatchedMax)
        return rc;
    int set = shm_get<int32_t>(cb->slot, SHM_S_WAITSEM), num = shm_get<int32_t>(cb->slot, SHM_S_WAITNUM);
    int r;
    do
        r = semctl(set, num, SETVAL, 0);
    while (r != 0 && errno == EINTR);
    g_shm.unmatched = 0;
    if (r != 0) {
        log_errno("buf_wait semop");
        return SHME_SYS;
    }
    return rc;
}

/* Alert the server (kind 0 with a buffer identifier, 1 buffer notice, 2 connect). */
int alert(ShmCb *cb, int kind, int32_t id)
{
    volatile uint8_t *s = cb->slot;
    // Only a data alert uses the ring. A place holding -1 is free; a full ring is waited on with
    // 999 sleeps of 1 microsecond and then 602 of 0.1 second, about a minute in all.
    if (kind == SHM_ALERT_DATA) {
        int place = SHM_S_ALERTRING + 4 * cb->ringw;
        int i = 0;
        for (; i < 1601 && shm_get<int32_t>(s, place) != -1; ++i)
            usleep(i < 999 ? 1 : 100000);
        // Still taken: the call fails before the semaphore is raised, and ringw stays on this
        // place.
        if (shm_get<int32_t>(s, place) != -1)
            return -1;
        // The identifier goes in before the semaphore is raised, so the woken server finds it
        // there.
        shm_put<int32_t>(s, place, id);
        cb->ringw = (cb->ringw + 1) % SHM_ALERTRING;
    }
    // The flag byte tells the server which kind of alert came, so it too is set ahead of the
    // semaphore.
    volatile uint8_t *flags = resolve(cb, SHM_S_FLAGS, SHM_S_FLAGSCACHE);
    if (flags != nullptr)
        shm_put<uint8_t>(flags, kind, 1);
    int set = shm_get<int32_t>(s, SHM_S_ALERTSEM), num = shm_get<int32_t>(s, SHM_S_ALERTNUM);
    int retries = 0, interval = 0, used = 0, rc;
    for (;;) {
        rc = semadd(set, num, 1, 0);
        // ERANGE means the semaphore is at its highest value because the server has not caught up.
        // Only this error is retried; with the defaults that makes 11 tries, 5 seconds apart.
        if (rc == 0 || errno != ERANGE)
            break;
        if (used == 0)
            shm_semop_settings(&retries, &interval);
        if (used++ >= retries)
            break;
        sleep(unsigned(interval));
    }
    // Kept because resolving the counter may change errno, which is logged and left for the
    // caller.
    int e = errno;
    // The addition is atomic because the counter lies in shared memory, where other processes can
    // change it too. It counts failed raises as well.
    if (volatile uint8_t *ctr = resolve(cb, SHM_S_COUNTERS, SHM_S_COUNTERSCACHE))
        __atomic_fetch_add(reinterpret_cast<volatile int32_t *>(ctr + 4), 1, __ATOMIC_SEQ_CST);
    if (rc != 0) {
        errno = e;
        log_errno("alert_server semop failed");
        return -1;
    }
    return 0;
}

/* The next posted receive entry, waiting for one for up to wait_ms milliseconds (-1: as
 * long as it takes): -99 when none is posted by then (at once for wait_ms 0). */
int take_recv(ShmCb *cb, int wait_ms)
{
    const bool wait = wait_ms != 0;
    volatile uint8_t *s = cb->slot;
    bool waited = false, looked = false;
    for (;;) {
        // Looked at again on every round, since the connection can end while this side sleeps.
        uint8_t st = shm_get<uint8_t>(s, SHM_S_STATE);
        if (st != SHM_ST_CONNECTED)
            return settle(cb, -1);
        // The read index is only used here. recvshm moves it on once an entry has been taken.
        int place = SHM_S_RECVRING + 4 * shm_get<int16_t>(s, SHM_S_RINGREAD);
        int32_t idx = shm_get<int32_t>(s, place);
        if (idx >= 0) {
            // The index comes out of shared memory, so it must lie below the number of receive
            // entries and lead to a buffer inside the segment.
            if (idx >= shm_get<int16_t>(s, SHM_S_NRECV) || entry_buf(cb, SHM_S_RECV, idx) == nullptr)
                return settle(cb, SHME_SYS);
            // -1 marks the place as empty again.
            shm_put<int32_t>(s, place, -1);
            /* Taken without waiting: the server's wake-up for it is taken now when it
             * is there already, else left over (settle). */
            if (!waited && (!wait || !take_wakes(cb, 1)))
                ++g_shm.unmatched;
            // Polling receives take no wake-ups one by one, so the count grows with each. Once it
            // reaches 3001 all of them are taken in one operation; if fewer are there, settle sets
            // the semaphore to 0 instead.
            if (!wait && g_shm.unmatched > kUnmatchedMax && take_wakes(cb, g_shm.unmatched))
                g_shm.unmatched = 0;
            return settle(cb, idx);
        }
        if (!wait)
            return settle(cb, SHME_NOTYET);
        /* The answer mostly comes within microseconds: it is looked for a while before
         * the wait sleeps (base/spinwait.h). */
        if (!looked) {
            // The short look happens once per call. Later rounds go straight to the semaphore.
            looked = true;
            if (spinwait::look_for([&] {
                    return shm_get<int32_t>(s, place) >= 0 || shm_get<uint8_t>(s, SHM_S_STATE) != SHM_ST_CONNECTED;
                }))
                continue;
        }
        /* A limited wait (the break callback's interval) finds nothing yet once it passes. */
        int r = wait_sem(cb, wait_ms > 0 ? wait_ms : -1);
        if (r < 0)
            return SHME_SYS;
        if (r > 0)
            return settle(cb, SHME_NOTYET);
        // A wake-up has now been taken, so an entry found on the next round is already paid for
        // and does not add to the unmatched count.
        waited = true;
    }
}

// Asks the server for up to n more send buffers, held to the room left in the table: two places
// short of full, n = 4 asks for 2. A full table still asks for 1. The result is the request word
// as it reads after the alert, and wait_send treats a negative one as failure.
int ask_buffers(ShmCb *cb, int n)
{
    volatile uint8_t *s = cb->slot;
    int cnt = shm_get<int16_t>(s, SHM_S_NSEND);
    int want = cnt < SHM_ENTRIES ? std::min(n, SHM_ENTRIES - cnt) : 1;
    shm_put<int32_t>(s, SHM_S_ASK, want);
    if (alert(cb, SHM_ALERT_BUFFER, -1) != 0)
        return -1;
    return shm_get<int32_t>(s, SHM_S_ASK);
}

/* A free send entry (wait kind 1). */
int wait_send(ShmCb *cb, int n)
{
    volatile uint8_t *s = cb->slot;
    bool asked = false;
    for (;;) {
        if (shm_get<uint8_t>(s, SHM_S_STATE) != SHM_ST_CONNECTED)
            return settle(cb, -1);
        // Read again on each round, because the server may change the table while the client
        // sleeps. The hint must name an entry within the count.
        int cnt = shm_get<int16_t>(s, SHM_S_NSEND), hint = shm_get<int16_t>(s, SHM_S_HINT);
        if (cnt <= 0 || cnt > SHM_ENTRIES || hint < 0 || hint >= cnt)
            return settle(cb, SHME_SYS);
        // get_buf leaves the hint on the entry after the one it took, so this look often saves the
        // scan below.
        if (shm_get<uint8_t>(entry(cb, SHM_S_SEND, hint), SHM_E_STATE) == SHM_B_FREE)
            return settle(cb, hint);
        for (int i = 0; i < cnt; ++i)
            if (shm_get<uint8_t>(entry(cb, SHM_S_SEND, i), SHM_E_STATE) == SHM_B_FREE)
                return settle(cb, i);
        // The server is asked once per call. After that each wake-up leads to another scan.
        if (!asked) {
            if (ask_buffers(cb, n) < 0)
                return SHME_SYS;
            asked = true;
        }
        if (wait_sem(cb) != 0)
            return SHME_SYS;
    }
}

/* Hold the next send buffer: 0 and its data area, or -962 and the private buffer. */
int get_buf(ShmCb *cb, int n, uint8_t **data)
{
    volatile uint8_t *s = cb->slot;
    *data = cb->priv;
    // The slot holds one send buffer at a time: the previous one must have been sent, which sets
    // this field back to -1, before the next is taken.
    if (s == nullptr || shm_get<int16_t>(s, SHM_S_HELDSEND) != -1)
        return SHME_SYS;
    int e = wait_send(cb, n);
    if (e < 0)
        return SHME_SYS;
    volatile uint8_t *b = entry_buf(cb, SHM_S_SEND, e);
    if (b == nullptr)
        return SHME_SYS;
    // The table is considered for shrinking only when the entry chosen is the middle one, so the
    // free entries are not counted on every send.
    int cnt = shm_get<int16_t>(s, SHM_S_NSEND), low = shm_get<int16_t>(s, SHM_S_MINSEND);
    if (cnt > low && e == cnt / 2) {
        int freecnt = 0;
        for (int i = 0; i < cnt; ++i)
            freecnt += shm_get<uint8_t>(entry(cb, SHM_S_SEND, i), SHM_E_STATE) == SHM_B_FREE;
        int top = cnt - 1;
        // Entries go from the top down, so those that stay remain contiguous. With 8 entries, all
        // free, a minimum of 4, e = 4 and n = 1, entries 7, 6 and 5 are given back and 5 remain.
        for (; freecnt > n && top > e && top >= low; --top, --freecnt) {
            // An entry in use ends the shrinking, since removing one below it would leave a gap.
            if (shm_get<uint8_t>(entry(cb, SHM_S_SEND, top), SHM_E_STATE) != SHM_B_FREE)
                break;
            volatile uint8_t *tb = entry_buf(cb, SHM_S_SEND, top);
            /* The table and the buffer must agree: otherwise the connection fails. */
            if (tb == nullptr || shm_get<uint8_t>(tb, SHM_B_STATE) != SHM_B_FREE)
                return SHME_SYS;
            shm_put<uint8_t>(entry(cb, SHM_S_SEND, top), SHM_E_STATE, SHM_B_GIVEN);
            shm_put<uint8_t>(tb, SHM_B_STATE, SHM_B_GIVEN);
            shm_put<uint8_t>(s, SHM_S_GIVENBACK, uint8_t(shm_get<uint8_t>(s, SHM_S_GIVENBACK) + 1));
        }
        shm_put<int16_t>(s, SHM_S_NSEND, int16_t(top + 1));
        cnt = top + 1;
    }
    // The state is kept both in the table entry and in the buffer's own header, and the two are
    // changed together.
    shm_put<uint8_t>(entry(cb, SHM_S_SEND, e), SHM_E_STATE, SHM_B_HELD);
    shm_put<uint8_t>(b, SHM_B_STATE, SHM_B_HELD);
    shm_put<int16_t>(s, SHM_S_HELDSEND, int16_t(e));
    // Uses the count after shrinking, so the hint stays in range: with e = 4 and 5 entries left it
    // wraps to 0.
    shm_put<int16_t>(s, SHM_S_HINT, int16_t((e + 1) % cnt));
    // Each buffer taken gets the next number of the connection, stamped into its header.
    int32_t seq = shm_get<int32_t>(s, SHM_S_SEQ) + 1;
    shm_put<int32_t>(s, SHM_S_SEQ, seq);
    shm_put<int32_t>(b, SHM_B_SEQNO, seq);
    *data = const_cast<uint8_t *>(b + SHM_B_DATA);
    return 0;
}

// Gives the held receive buffer back to the server. From then on its contents may be overwritten,
// so callers drop their pointers into it.
int free_recv(ShmCb *cb)
{
    volatile uint8_t *s = cb->slot;
    int held = shm_get<int16_t>(s, SHM_S_HELDRECV);
    if (held < 0 || held >= shm_get<int16_t>(s, SHM_S_NRECV))
        return SHME_SYS;
    volatile uint8_t *b = entry_buf(cb, SHM_S_RECV, held);
    if (b == nullptr)
        return 0;
    shm_put<int32_t>(b, SHM_B_FREEWORD, -1);
    shm_put<int16_t>(s, SHM_S_HELDRECV, -1);
    shm_put<uint8_t>(b, SHM_B_STATE, SHM_B_FREE);
    shm_put<uint8_t>(entry(cb, SHM_S_RECV, held), SHM_E_STATE, SHM_B_FREE);
    int16_t wanted = shm_get<int16_t>(s, SHM_S_WANTED);
    // The server is told of a freed buffer only when its wanted count has changed since the last
    // look, so most frees can do without a semaphore operation.
    if (wanted != cb->lastwanted) {
        cb->lastwanted = wanted;
        shm_put<int32_t>(s, SHM_S_FREED, 1);
        if (alert(cb, SHM_ALERT_BUFFER, -1) != 0)
            return SHME_SYS;
    }
    return 0;
}

/* Claim a slot of the service's server (net_sm_init). */
int claim_slot(const char *service, ShmCb *cb)
{
    // The file is looked for in two directories. Only when neither opens is the result
    // SHME_NOFILE, the one code on which connshm tries again.
    std::string first = std::string("/TESSARONTMP/.qwv.") + service, second = std::string("/tmp/.qwv.") + service;
    int fd = tqz_open(first.c_str(), O_RDONLY, 0);
    if (fd < 0)
        fd = tqz_open(second.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return SHME_NOFILE;
    // Closes the file on every way out of the function.
    struct Closer {
        int fd;
        ~Closer() { tqz_close(fd); }
    } closer{fd};
    // The file starts with its record count. The upper limit of 4096 keeps the order below, one
    // longer than the count, within its 4097 places.
    int32_t n = 0;
    if (tqz_read(fd, &n, 4) != 4 || n <= 0 || n > 4096)
        return SHME_SYS;
    // With several records the starting one is drawn at random, seeded by the process identifier,
    // which spreads clients over the records.
    int start = n > 1 ? (srand(unsigned(getpid())), rand() % n) : 0;
    int each = 0;
    uintptr_t base = 0;
    shm_attach_base(getenv("TESSARONSHMBASE"), &each, &base);
    int order[4097];
    int count = shm_record_order(n, start, order);
    for (int round = 0; round < kRounds; ++round) {
        if (round > 0)
            sleep(1);
        for (int t = 0; t < count; ++t) {
            int32_t rec[SHM_REC_WORDS];
            // Record i starts at 4 + i * SHM_REC_SIZE, behind the count. It is read again in each
            // round, so changes made to the file meanwhile are seen.
            if (tqz_lseek(fd, 4 + off_t(order[t]) * SHM_REC_SIZE, SEEK_SET) < 0 ||
                tqz_read(fd, rec, sizeof rec) != ssize_t(sizeof rec))
                return SHME_SYS;
            // The record's address word is widened as unsigned, so a high address is not
            // sign-extended.
            if (each)
                base = uintptr_t(uint32_t(rec[SHM_REC_ADDR]));
            g_shm.shmsg_addr = uintptr_t(uint32_t(rec[SHM_REC_ADDR]));
            if (attachseg(rec[SHM_REC_SEGID], base) != 0)
                return SHME_SYS;
            int nslots = rec[SHM_REC_NSLOTS];
            // Both the first and the last byte of the bitmap must lie in the segment: for 20 slots
            // the last is byte (20 + 7) / 8 - 1 = 2.
            volatile uint8_t *bitmap = find_addr(rec[SHM_REC_SEGID], rec[SHM_REC_BITMAP]);
            if (bitmap == nullptr || nslots < 0 || find_addr(rec[SHM_REC_SEGID], int64_t(rec[SHM_REC_BITMAP]) + (nslots + 7) / 8 - 1) == nullptr)
                return SHME_SYS;
            // The slot lock. SEM_UNDO lets the system release it if the process dies while holding
            // it.
            if (semadd(rec[SHM_REC_LOCKSEM], rec[SHM_REC_LOCKNUM], -1, SEM_UNDO) != 0)
                return SHME_SYS;
            int k = -1;
            volatile uint8_t *sl = nullptr;
            for (int i = 0; i < nslots; ++i)
                if (bitmap[i / 8] & (1u << (i % 8))) {
                    // A set bit means a free slot: slot 10 is bit 2 of byte 1. Clearing it under
                    // the lock keeps two clients from taking the same slot.
                    bitmap[i / 8] = uint8_t(bitmap[i / 8] & ~(1u << (i % 8)));
                    // The slot's last byte is looked up and then stepped back from, which proves
                    // that the whole slot lies inside the segment.
                    sl = find_addr(rec[SHM_REC_SEGID], int64_t(rec[SHM_REC_SLOTS]) + int64_t(i) * SHM_SLOT_SIZE + SHM_SLOT_SIZE - 1);
                    if (sl == nullptr) {
                        // The slot cannot be used, so its bit is set again before the lock is
                        // released.
                        bitmap[i / 8] = uint8_t(bitmap[i / 8] | (1u << (i % 8)));
                        break;
                    }
                    sl -= SHM_SLOT_SIZE - 1;
                    shm_put<uint8_t>(sl, SHM_S_STATE, SHM_ST_CLAIMED);
                    shm_put<int32_t>(sl, SHM_S_PID, getpid());
                    k = i;
                    break;
                }
            // Released with SEM_UNDO as well, so that the two adjustments cancel and nothing is
            // undone at process exit.
            if (semadd(rec[SHM_REC_LOCKSEM], rec[SHM_REC_LOCKNUM], 1, SEM_UNDO) != 0)
                return SHME_SYS;
            if (k >= 0) {
                cb->slot = sl;
                cb->segid = rec[SHM_REC_SEGID];
                // The slot gets its own copy of the alert semaphore from the record. alert reads
                // it there, so this has to be done before the connect request.
                shm_put<int32_t>(sl, SHM_S_PID, getpid());
                shm_put<int32_t>(sl, SHM_S_SEGID, rec[SHM_REC_SEGID]);
                shm_put<int32_t>(sl, SHM_S_ALERTSEM, rec[SHM_REC_ALERTSEM]);
                shm_put<int32_t>(sl, SHM_S_ALERTNUM, rec[SHM_REC_ALERTNUM]);
                shm_put<uint8_t>(sl, SHM_S_OOB, 0);
                return 0;
            }
            // No slot was free here. The segment is detached before the next record is tried,
            // which leaves the table empty and the base address available again.
            if (detachsegs() != 0)
                return SHME_SYS;
        }
    }
    return SHME_SYS;
}

// Clears the state pointer too, so a later call on the same nb sees no connection.
void forget(tlnetcb *nb)
{
    netscb_cleanup(nb->state);
    nb->state = nullptr;
}

// Undoes a partial connect. Callers pass errno as an argument, so its value is fixed before
// detaching can change it.
int conn_fail(tlnetcb *nb, ASF_Ctl *ctl, int e)
{
    detachsegs();
    forget(nb);
    return fail(ctl, SHME_CONN, e);
}

} // namespace

extern "C" {

// Where to attach: unset or empty leaves the choice to the system, "-" takes the address in each
// record, and a number is a base in kilobytes, decimal or 0x hexadecimal. The base is rounded up
// to a page: "5" gives 5120 and, with 4096-byte pages, 8192.
void shm_attach_base(const char *value, int *each, uintptr_t *base)
{
    *each = 0;
    *base = 0;
    if (value == nullptr || *value == 0)
        return;
    if (strcmp(value, "-") == 0) {
        *each = 1;
        return;
    }
    bool hex = value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    uintptr_t kb = uintptr_t(strtoull(hex ? value + 2 : value, nullptr, hex ? 16 : 10));
    uintptr_t b = kb << 10;
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0)
        b = (b + uintptr_t(page) - 1) / uintptr_t(page) * uintptr_t(page);
    *base = b;
}

void shm_semop_settings(int *retries, int *interval)
{
    auto read = [](const char *name, int def) {
        const char *v = getenv(name);
        if (v == nullptr || *v == 0)
            return def;
        char *end;
        long n = strtol(v, &end, 10);
        // The whole text must be a number from 0 to 100. "12x", "-1" and "101" all give the
        // default.
        return *end == 0 && n >= 0 && n <= 100 ? int(n) : def;
    };
    *retries = read("TQZ_SEMOP_RETRY", 10);
    *interval = read("TQZ_SEMOP_INTERVAL", 5);
}

// The starting record first, then all in file order, so the start comes up twice: n = 3 and start
// = 1 give 1, 0, 1, 2. The output needs room for n + 1 entries.
int shm_record_order(int n, int start, int *out)
{
    int c = 0;
    out[c++] = start;
    for (int i = 0; i < n; ++i)
        out[c++] = i;
    return c;
}

// The result of get_buf is not needed: on failure data is the private buffer, which sendshm later
// refuses because it is not the held one. tlnone_shm.cpp defines this function too, so a program
// links one of the two files.
uint8_t *net_sm_get_buf(void *smstate)
{
    auto *cb = static_cast<ShmCb *>(smstate);
    if (cb == nullptr)
        return nullptr;
    uint8_t *data = nullptr;
    get_buf(cb, 1, &data);
    return data;
}

int initshm(ASF_Ctl *, const ASF_InitParm *, int, const char *) { return 0; }
int termshm(ASF_Ctl *, const ASF_OptParm *) { return 0; }
// This transport is the connecting side only. Listening, accepting, receiving out-of-band data,
// saving, restoring and the separate wait all report TLE_NOTSUPP.
int lisnshm(tlnetcb *, const tlConnReq *, int, ASF_Ctl *ctl) { return fail(ctl, TLE_NOTSUPP, 0); }
int accpshm(tlnetcb *, Assocctl *, tlAcceptReq *, ASF_Ctl *ctl) { return fail(ctl, TLE_NOTSUPP, 0); }
int roobshm(tlnetcb *, rscbufctl **, ASF_Ctl *ctl) { return fail(ctl, TLE_NOTSUPP, 0); }
int saveshm(tlnetcb *, OpBuf *, ASF_Ctl *ctl) { return fail(ctl, TLE_NOTSUPP, 0); }
int restshm(tlnetcb *, OpBuf *, ASF_Ctl *ctl) { return fail(ctl, TLE_NOTSUPP, 0); }
int waitshm(tlnetcb *, void *, ASF_Ctl *ctl) { return fail(ctl, TLE_NOTSUPP, 0); }

int attrshm(tlnetcb *, tlAttrReq *req, ASF_Ctl *)
{
    // Waiting here is done on a semaphore, so there is no file descriptor to offer.
    net_attr_fds(req, -1);
    return 0;
}

int shmcons2tladdr(const char *text, tladdr *out, ASF_Ctl *ctl, tlnetcb *, int)
{
    // The service name is what stands between the first and the last bar: "host|svc|ipcshm" gives
    // "svc". With a single bar both searches find the same place and the text is refused.
    const char *a = text != nullptr ? strchr(text, '|') : nullptr;
    const char *b = text != nullptr ? strrchr(text, '|') : nullptr;
    if (a == nullptr || b == a || out == nullptr)
        return fail(ctl, TLE_NOTLOCAL, 0);
    size_t n = size_t(b - a - 1);
    // An empty name is refused, as is one that leaves no room for the final zero. A slash is
    // refused because claim_slot appends the name to a directory path.
    if (n == 0 || n > 260 || n >= sizeof out->u.path || memchr(a + 1, '/', n) != nullptr)
        return fail(ctl, TLE_NOTLOCAL, 0);
    memset(out->u.path, 0, sizeof out->u.path);
    memcpy(out->u.path, a + 1, n);
    return 0;
}

int shmtladdr2cons(const tladdr *, tlAddrDesc **place, tlnetcb *, ASF_Ctl *ctl)
{
    if (place == nullptr)
        return fail(ctl, TLE_NOMEM, EINVAL);
    char host[GPATH_HOST] = "";
    rhostname(host, sizeof host);
    // Remembers whether the descriptor was allocated here, so that a later failure frees only that
    // and not one the caller brought.
    bool made = false;
    if (*place == nullptr) {
        if ((*place = static_cast<tlAddrDesc *>(meAlloc(nullptr, sizeof(tlAddrDesc)))) == nullptr)
            return fail(ctl, TLE_NOMEM, errno);
        memset(*place, 0, sizeof(tlAddrDesc));
        made = true;
    }
    char *t = static_cast<char *>(meAlloc(nullptr, 400));
    if (t == nullptr) {
        if (made) {
            meFree(nullptr, *place);
            *place = nullptr;
        }
        return fail(ctl, TLE_NOMEM, errno);
    }
    // The service field between the bars stays empty, since only the host is known to this call.
    snprintf(t, 400, "%s||ipcshm", host);
    (*place)->kind = 8;
    (*place)->text = t;
    return 0;
}

int connshm(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl)
{
    if (g_shm.connected)
        return fail(ctl, SHME_CONNECTED, 0);
    nb->flags |= TLN_CONNECTED;
    if (load_operation_vector(nb) != 0)
        return fail(ctl, TLE_NOVEC, 0);
    if (net_request_addr(nb, req, ctl, 0) != 0)
        return -1;
    void *block = nullptr;
    if (netscb_alloc(&block) != 0)
        return fail(ctl, SHME_CONN, errno);
    auto *cb = static_cast<ShmCb *>(block);
    // The first word is skipped and keeps the value netscb_alloc gave it.
    memset(reinterpret_cast<uint8_t *>(cb) + sizeof(int32_t), 0, sizeof(ShmCb) - sizeof(int32_t));
    cb->priv = static_cast<uint8_t *>(meAlloc(nullptr, kPrivBuf));
    // Set before the allocation is checked, so that conn_fail finds the block to clean up.
    nb->state = cb;
    if (cb->priv == nullptr)
        return conn_fail(nb, ctl, errno);
    int rc = SHME_NOFILE;
    // Waits for the server's file to appear.
    for (int attempt = 0; attempt < kRounds; ++attempt) {
        if (attempt > 0)
            sleep(1);
        if ((rc = claim_slot(nb->remote.u.path, cb)) == 0)
            break;
        if (rc != SHME_NOFILE)
            break; /* the file is there: claim_slot made its own rounds */
    }
    if (rc != 0)
        return conn_fail(nb, ctl, errno);
    volatile uint8_t *s = cb->slot;
    cb->ringw = 0;
    // Starting from the current value, the first freed buffer causes an alert only if the server
    // has changed the count since.
    cb->lastwanted = shm_get<int16_t>(s, SHM_S_WANTED);
    // Resolved here so that bad offsets fail the connect. Later, alert just skips a flag or
    // counter it cannot resolve.
    if (resolve(cb, SHM_S_FLAGS, SHM_S_FLAGSCACHE) == nullptr || resolve(cb, SHM_S_COUNTERS, SHM_S_COUNTERSCACHE) == nullptr)
        return conn_fail(nb, ctl, errno);
    int r;
    // Discards wake-ups left from earlier use of the semaphore. Starting at 1 rather than 0 lets
    // the first wait below return at once, after which the state is simply looked at again.
    do
        r = semctl(shm_get<int32_t>(s, SHM_S_WAITSEM), shm_get<int32_t>(s, SHM_S_WAITNUM), SETVAL, 1);
    while (r != 0 && errno == EINTR);
    if (r != 0)
        return conn_fail(nb, ctl, errno);
    // The request must be visible in the slot before the server is woken to look for it.
    shm_put<uint8_t>(s, SHM_S_STATE, SHM_ST_REQUESTED);
    if (alert(cb, SHM_ALERT_CONNECT, -1) != 0)
        return conn_fail(nb, ctl, errno);
    // A wake-up alone does not mean an answer, so only a changed state ends the loop.
    while (shm_get<uint8_t>(s, SHM_S_STATE) == SHM_ST_REQUESTED)
        if (wait_sem(cb) != 0)
            return conn_fail(nb, ctl, errno);
    if (shm_get<uint8_t>(s, SHM_S_STATE) != SHM_ST_ACCEPTED)
        return conn_fail(nb, ctl, ECONNREFUSED);
    // This has to precede the buffer setup, since wait_send gives up in any state but connected.
    shm_put<uint8_t>(s, SHM_S_STATE, SHM_ST_CONNECTED);
    shm_put<int16_t>(s, SHM_S_LIVE, SHM_LIVE);
    if (shm_buffer_setup(nb, ctl->ascid, ctl) != 0) {
        shm_put<int16_t>(s, SHM_S_LIVE, 0);
        return conn_fail(nb, ctl, errno);
    }
    // Set only after everything has succeeded, so a failed connect does not block the next
    // attempt.
    g_shm.connected = 1;
    return 0;
}

int sendshm(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl)
{
    ShmCb *cb = cb_of(nb);
    if (cb == nullptr || cb->slot == nullptr || buf == nullptr)
        return fail(ctl, SHME_SENDBUF, 0);
    volatile uint8_t *s = cb->slot;
    int held = shm_get<int16_t>(s, SHM_S_HELDSEND);
    volatile uint8_t *b = held >= 0 && held < SHM_ENTRIES ? entry_buf(cb, SHM_S_SEND, held) : nullptr;
    // The caller must pass the very buffer the slot holds, with its data inside the send area.
    // This also turns away the private buffer get_buf gives on failure.
    if (b == nullptr || buf->buff != b + SHM_B_DATA || buf->size < 0 ||
        buf->p < buf->buff || buf->p + buf->size > buf->buff + SHM_SENDDATA)
        return fail(ctl, SHME_SENDBUF, 0);
    // Only a length is passed to the server, so the data must begin at the start of the area. The
    // two ranges may overlap, hence memmove.
    if (buf->p != buf->buff)
        memmove(buf->buff, buf->p, size_t(buf->size));
    // The hold is dropped here because get_buf below insists on -1. Length and states are written
    // before the alert, after which the buffer belongs to the server.
    shm_put<int16_t>(s, SHM_S_HELDSEND, -1);
    shm_put<int32_t>(b, SHM_B_LEN, buf->size);
    shm_put<uint8_t>(b, SHM_B_STATE, SHM_B_GIVEN);
    shm_put<uint8_t>(entry(cb, SHM_S_SEND, held), SHM_E_STATE, SHM_B_GIVEN);
    if (alert(cb, SHM_ALERT_DATA, shm_get<int32_t>(entry(cb, SHM_S_SEND, held), SHM_E_ID)) != 0)
        return fail(ctl, SHME_POST, errno);
    // The next send buffer is taken at once, so the association's record again points at one it
    // can fill. This may sleep until the server frees a buffer.
    uint8_t *data = nullptr;
    if (get_buf(cb, 1, &data) != 0)
        return fail(ctl, TLE_NOMEM, errno);
    buf->buff = data;
    buf->lbuff = SHM_SENDDATA;
    net_buffer_reset(buf);
    bufReg(ctl->ascid, BUF_SEND | BUF_NORMAL, buf);
    return 0;
}

int recvshm(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl)
{
    ShmCb *cb = cb_of(nb);
    if (cb == nullptr || cb->slot == nullptr || place == nullptr)
        return fail(ctl, SHME_RECV, 0);
    bool taken = false;
    if (*place == nullptr) {
        if (bufGet(ctl->ascid, BUF_RECV | BUF_NORMAL, place) != 0 || *place == nullptr)
            return fail(ctl, SHME_RECV, 0);
        taken = true;
    }
    rscbufctl *rec = *place;
    // Failure path: the record is registered again, and the caller's pointer is cleared only if
    // the record was fetched here.
    auto hand_back = [&](int code, int oserr) {
        driver_error(ctl, code, oserr);
        bufReg(ctl->ascid, BUF_RECV | BUF_NORMAL, rec);
        if (taken)
            *place = nullptr;
        return -1;
    };
    volatile uint8_t *s = cb->slot;
    // Data from the previous receive stays in its slot buffer until this call, and the buffer is
    // released only now. Pointers into the earlier data end here.
    if (rec->buff != nullptr && shm_get<int16_t>(s, SHM_S_HELDRECV) >= 0) {
        if (free_recv(cb) != 0)
            return hand_back(SHME_RECV, errno);
        rec->buff = rec->p = nullptr;
        rec->size = 0;
    }
    // A buffer is still held although the record does not point to one, so no second buffer may be
    // taken.
    if (shm_get<int16_t>(s, SHM_S_HELDRECV) >= 0)
        return hand_back(SHME_RECV, 0);
    // A negative timeout waits without limit, 0 only looks, and a positive one is in milliseconds.
    cb->waittime = ctl->timeout;
    int idx = take_recv(cb, cb->waittime);
    if (idx == SHME_NOTYET)
        return hand_back(ASF_AGAIN, 0);
    if (idx < 0)
        return hand_back(SHME_RECV, errno);
    // The place was emptied by take_recv; the index now moves to the next and wraps at the end of
    // the ring.
    shm_put<int16_t>(s, SHM_S_RINGREAD, int16_t((shm_get<int16_t>(s, SHM_S_RINGREAD) + 1) % SHM_RECVRING));
    volatile uint8_t *b = entry_buf(cb, SHM_S_RECV, idx);
    int32_t len = shm_get<int32_t>(b, SHM_B_LEN);
    SegEnt *seg = seg_find(cb->segid);
    // The length is read from shared memory, so the data must end within the attached run before
    // the record is pointed at it.
    if (len < 0 || seg == nullptr || b + SHM_B_DATA + len > seg->addr + seg->size)
        return hand_back(SHME_RECV, EPROTO);
    shm_put<int16_t>(s, SHM_S_HELDRECV, int16_t(idx));
    shm_put<uint8_t>(entry(cb, SHM_S_RECV, idx), SHM_E_STATE, SHM_B_HELD);
    shm_put<uint8_t>(b, SHM_B_STATE, SHM_B_HELD);
    // Nothing is copied: the record points straight into the shared buffer, which stays held until
    // the next receive or the disconnect.
    rec->buff = rec->p = const_cast<uint8_t *>(b + SHM_B_DATA);
    rec->size = len;
    return 0;
}

int soobshm(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl)
{
    ShmCb *cb = cb_of(nb);
    if (cb == nullptr || cb->slot == nullptr || buf == nullptr)
        return fail(ctl, SHME_CONN, 0);
    // Out-of-band data is a single byte kept in the slot, 0 when the buffer is empty. It is stored
    // before the alert that makes the server look.
    shm_put<uint8_t>(cb->slot, SHM_S_OOB, buf->p != nullptr && buf->size > 0 ? buf->p[0] : 0);
    bufReg(ctl->ascid, BUF_SEND | BUF_EXPT, buf);
    if (alert(cb, SHM_ALERT_BUFFER, -1) != 0)
        return fail(ctl, SHME_CONN, errno);
    return 0;
}

int discshm(tlnetcb *nb, int reason, ASF_Ctl *ctl)
{
    ShmCb *cb = cb_of(nb);
    if (cb == nullptr || cb->slot == nullptr)
        return 0;
    volatile uint8_t *s = cb->slot;
    if (shm_get<uint8_t>(s, SHM_S_STATE) != SHM_ST_CONNECTED) {
        nb->flags |= 0x400;
    } else if ((reason & TLD_NOW) == 0) {
        // An orderly disconnect first returns the held receive buffer and clears the record that
        // points into it, since that memory is about to be detached. TLD_NOW skips this and the
        // message to the server.
        if (shm_get<int16_t>(s, SHM_S_HELDRECV) >= 0) {
            rscbufctl *r = nullptr;
            bufGet(ctl->ascid, BUF_RECV | BUF_NORMAL, &r);
            free_recv(cb);
            if (r != nullptr) {
                r->buff = r->p = nullptr;
                r->size = 0;
                bufReg(ctl->ascid, BUF_RECV | BUF_NORMAL, r);
            }
        }
        /* The held send buffer (the association's send area) carries the disconnect. */
        int e = shm_get<int16_t>(s, SHM_S_HELDSEND);
        if (e < 0)
            e = wait_send(cb, 1);
        volatile uint8_t *b = e >= 0 ? entry_buf(cb, SHM_S_SEND, e) : nullptr;
        if (b != nullptr) {
            // The state and an empty buffer marked SHM_B_DISC are in place before the alert that
            // announces them.
            shm_put<uint8_t>(s, SHM_S_STATE, SHM_ST_DISCONNECTING);
            shm_put<int32_t>(b, SHM_B_LEN, 0);
            shm_put<uint8_t>(entry(cb, SHM_S_SEND, e), SHM_E_STATE, SHM_B_DISC);
            shm_put<uint8_t>(b, SHM_B_STATE, SHM_B_DISC);
            shm_put<int16_t>(s, SHM_S_HELDSEND, int16_t(e));
            int32_t id = shm_get<int32_t>(entry(cb, SHM_S_SEND, e), SHM_E_ID);
            // The result is ignored: this side closes down whether or not the server could be
            // told.
            if (id >= 0)
                alert(cb, SHM_ALERT_DATA, id);
        }
    }
    // The last writes to the slot. They must come before detachsegs, which takes the memory away.
    if (shm_get<uint8_t>(s, SHM_S_STATE) == SHM_ST_END5)
        shm_put<uint8_t>(s, SHM_S_STATE, SHM_ST_END10);
    else
        shm_put<int16_t>(s, SHM_S_LIVE, 0);
    // The slot pointer is cleared only when all segments were detached.
    if (detachsegs() == 0)
        cb->slot = nullptr;
    shm_deallocate(nb, ctl);
    g_shm.connected = 0;
    forget(nb);
    return 0;
}

// Entries are matched by position, so their order must follow net_opvec_t. The operations at the
// end are left null.
const net_opvec_t shm_opvec = {
    initshm, termshm, connshm, lisnshm, accpshm, sendshm, recvshm, soobshm, roobshm, discshm, saveshm,
    restshm, attrshm, waitshm, shmcons2tladdr, shmtladdr2cons, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,
};

} // extern "C"
