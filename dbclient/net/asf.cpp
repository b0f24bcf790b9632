/*
 * asf.cpp - the association layer's entry ASF_Call, the state table, the association
 * queues and the exit step (asf.h).
 *
 * One request: ASF_Call checks and normalises the control block, then either runs the
 * service without an association, or enters the request (asfEnter: state step from
 * asfstate.def, queue entry marked busy, the service's working copy of the control
 * block filled), runs the service on the working copy, its done callback, and the exit
 * step (asfExit: copy-back, deferred abort, the per-type clean-up that frees ended
 * associations, completion). After asfExit the working copy may be gone with its
 * association; nothing here touches it again.
 */
#include "net/asf.h"

#include "base/tcb.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>

extern "C" {
// Stays null until initialisation; while it is null ASF_Call turns away every type but ASF_INIT
// with ASFE_NOINIT, and delAssocInQ leaves requesting associations where they are.
ASFGLBCTL *asfglbctl = nullptr;
}

namespace {

// One table entry: the state to move to, and 0 when the request is allowed or -1 when it is
// refused. A refused entry names a next state too, and asfEnter stores it before failing.
struct Cell {
    int next;
    int result;
};

struct StateRow {
    int type;
    Cell cell[ASF_NSTATES];
};

#define Y(s) Cell{s, 0}
#define N(s) Cell{s, -1}
// One row for each request type, its nine cells indexed by the association's current state, so the
// column order in asfstate.def must follow the state numbers.
constexpr StateRow kStateTable[] = {
#define ASF_ROW(type, c0, c1, c2, c3, c4, c5, c6, c7, c8) \
    {type, {c0, c1, c2, c3, c4, c5, c6, c7, c8}},
#include "net/asfstate.def"
#undef ASF_ROW
};
#undef Y
#undef N

// Bit 0 means synchronous, but a flags word of 0 does not count as asynchronous either: 2 gives
// true, 3 and 0 give false.
bool asynchronous(int32_t flags) { return (flags & 1) == 0 && flags != 0; }

alCS *alcs_of(Assocctl *as) { return asfValidAssoc(as) ? as->alcs : nullptr; }

/* The request's slot for the association a listen, connect or indication makes. */
Assocctl **assoc_slot(ASF_Request *req)
{
    if (req == nullptr)
        return nullptr;
    switch (req->type) {
    case ASF_LISTEN: return &req->u.listen.assoc;
    case ASF_CONNECT: return &req->u.conn.assoc;
    case ASF_INDICATION:
    case ASF_INDRECV:
    case ASF_INDACCP: return &req->u.ind.assoc;
    default: return nullptr;
    }
}

/* Frees the association in a request slot and clears the slot, and the caller's
 * handle when it names the same association. */
void free_slot_assoc(ASF_Ctl *caller, Assocctl **slot)
{
    // The slot is emptied before the free and the caller's handle is cleared when it matches, so
    // neither is left pointing at freed memory. An empty or invalid slot is left alone.
    if (slot == nullptr || !asfValidAssoc(*slot))
        return;
    Assocctl *as = *slot;
    *slot = nullptr;
    if (caller != nullptr && caller->ascid == as)
        caller->ascid = nullptr;
    alCSfree(as);
}

// Only the local copy of the pointer and the caller's handle are cleared here. A request slot that
// holds the same association has to be emptied first by whoever calls this.
void free_assoc(ASF_Ctl *caller, Assocctl *as)
{
    free_slot_assoc(caller, &as);
}

// Picks the requests that ASF_Call runs directly on the caller's block, without queue entry or
// state step. Attribute requests are split by code: 4 and 260 need no association, any other code
// does.
bool type_without_association(const ASF_Request *req)
{
    switch (req->type) {
    case ASF_INIT:
    case ASF_DIRECTORY:
    case ASF_WAIT:
    case ASF_TERM:
    case ASF_SALLOC:
    case ASF_SFREE: return true;
    case ASF_ATTRIB: return req->u.attr.code == 4 || req->u.attr.code == 260;
    default: return false;
    }
}

// The type indexes the service table unchecked, so the range test in ASF_Call must come first.
// Clearing errno keeps a value from earlier work from being taken for this service's error.
int run_service(int type, ASF_Ctl *work, alCS *a, ASF_Request *req)
{
    errno = 0;
    ASF_Service s = asfSvcTab[type].service;
    if (s == nullptr) {
        work->asfcode = ASFE_NOASSOC;
        return -1;
    }
    return s(work, a, req);
}

/* The per-type clean-up of the exit step. */
void exit_cleanup(int type, ASF_Ctl *caller, ASF_Request *req, Assocctl *as, bool aborted)
{
    int32_t code = caller->asfcode;
    switch (type) {
    case ASF_LISTEN:
        if (code != 0 || aborted)
            free_slot_assoc(caller, assoc_slot(req));
        break;
    case ASF_CONNECT:
        /* Only a refused connect leaves its association to the caller (to read the
         * reason and abort it); a postponed one (128) was aborted like a failed one. */
        if ((code != 0 && code != ASF_REFUSED) || aborted)
            free_slot_assoc(caller, assoc_slot(req));
        break;
    case ASF_INDICATION:
    case ASF_INDRECV:
    case ASF_INDACCP: {
        Assocctl **slot = assoc_slot(req);
        if (aborted) {
            // If the request's slot names the association being freed, it is emptied first;
            // otherwise the code < 0 step below would see the same pointer again after the free.
            if (slot != nullptr && *slot == as)
                *slot = nullptr;
            free_assoc(caller, as);
        }
        if (code < 0)
            free_slot_assoc(caller, slot);
        break;
    }
    case ASF_RESPONSE:
        // Sending a refusal ends the association even when the response itself succeeded. A
        // positive code without a refusal or abort keeps it. The request can be null when asfExit
        // found no queue entry.
        if ((req != nullptr && req->u.resp.code == ASF_REFUSED) || code < 0 || aborted)
            free_assoc(caller, as);
        break;
    case ASF_RELEASE:
        if (code == 0 || aborted)
            free_assoc(caller, as);
        break;
    case ASF_ABORT:
        if (aborted && as->alcs->state == ASF_ST_BROKEN)
            free_assoc(caller, as);
        break;
    default:
        if (aborted)
            free_assoc(caller, as);
        break;
    }
}

} // namespace

extern "C" {

ASFGLBCTL *getASFGLBCTL(void) { return asfglbctl; }

// Returns -1 only when the state is out of range or the type has no row; a refusal by the table
// returns 0 with *result set to -1. Callers must test both.
int asfStateStep(int type, int state, int *next, int *result)
{
    if (state < 0 || state >= ASF_NSTATES)
        return -1;
    for (const StateRow &r : kStateTable)
        if (r.type == type) {
            *next = r.cell[state].next;
            *result = r.cell[state].result;
            return 0;
        }
    return -1;
}

int ASF_Init(int type, ASF_Request *req)
{
    if (req == nullptr || type < 0 || type >= ASF_NTYPES || type == 18 || type == 19)
        return -1;
    // Clearing the whole union means a reused request cannot carry an old association slot or
    // option into its next use.
    memset(&req->u, 0, sizeof req->u);
    req->type = type;
    return 0;
}

// Types that share an entry exclude each other on one association, while types on different
// entries may overlap: 3 and 9 compete for the send entry, 3 and 4 do not. A type without an entry
// gets null, which asfEnter reports as ASFE_NOASSOC.
SrvcQ *getSrvcQ(int type, alCS *a)
{
    if (a == nullptr)
        return nullptr;
    switch (type) {
    case 3: case 5: case 6: case 9: case 16: return &a->q[ASF_Q_SEND];
    case 1: case 4: case 7: case 17: case 20: case 21: case 22: return &a->q[ASF_Q_RECV];
    case 10: return &a->q[ASF_Q_ABORT];
    case 8: case 12: return &a->q[ASF_Q_RESYNC];
    default: return nullptr;
    }
}

// Fills the entry's working copy with the caller's settings and fresh result fields, so the
// service reports into the copy and asfExit carries the results back through the saved caller
// pointer. Clearing the start of errstr is enough, as asfExit tests its first byte before copying.
int defineSrvcQ(SrvcQ *q, ASF_Request *req, ASF_Ctl *ctl, ASF_AsyncFunc cb)
{
    q->caller = ctl;
    q->req = req;
    q->work.flags = ctl->flags;
    q->work.timeout = ctl->timeout;
    q->work.ascid = ctl->ascid;
    q->work.asyncfunc = cb;
    q->work.asyncid = ctl->asyncid;
    q->work.asfcode = 0;
    q->work.oserr = 0;
    memset(q->work.errstr, 0, 4);
    return 0;
}

int createAssocctl(ASF_Ctl *ctl, ASF_Request *req)
{
    int kind;
    uint8_t *status;
    int32_t opt = req->u.opt;
    if (req->type == ASF_LISTEN) {
        kind = ASF_KIND_LIS;
        status = req->u.listen.status;
    } else if (req->type == ASF_CONNECT) {
        kind = ASF_KIND_REQ;
        status = req->u.conn.status;
    } else {
        ctl->asfcode = ASFE_NOASSOC;
        return -1;
    }
    Assocctl *as = alCSalloc(ctl, kind, status);
    if (as == nullptr)
        return -1;
    // Option 0x10 turns on locking for this association: asfEnter and asfExit take its mutex only
    // when this flag is set.
    if (opt & 0x10)
        as->flags |= 0x10;
    ctl->ascid = as;
    /* The exit step frees a failed listen's or connect's association from this slot. */
    *assoc_slot(req) = as;
    return 0;
}

// Returns the association's state block with the queue entry busy and *work pointing at the
// entry's copy, or null with *work still the caller's block. The busy test, state step and busy
// mark happen under one hold of the mutex, so two requests cannot both claim the entry.
alCS *asfEnter(ASF_Ctl *ctl, ASF_Request *req, ASF_AsyncFunc cb, ASF_Ctl **work)
{
    *work = ctl;
    int type = req->type;
    bool isnew = false;
    bool locked = false;
    Assocctl *as = ctl->ascid;
    auto fail = [&](int code) -> alCS * {
        ctl->asfcode = code;
        if (locked)
            tqzOS_mutexUnLock(&as->lock);
        // Only an association made by this very call is undone on failure; one the caller already
        // had is kept, with its handle intact.
        if (isnew) {
            Assocctl **slot = assoc_slot(req);
            if (slot != nullptr && *slot == as)
                *slot = nullptr;
            alCSfree(as);
            ctl->ascid = nullptr;
        }
        return nullptr;
    };
    if (as == nullptr) {
        if (createAssocctl(ctl, req) != 0)
            return nullptr;
        as = ctl->ascid;
        isnew = true;
    }
    alCS *a = alcs_of(as);
    if (a == nullptr)
        return fail(ASFE_NOASSOC);
    ctl->asfcode = 0;
    SrvcQ *q = getSrvcQ(type, a);
    if (q == nullptr)
        return fail(ASFE_NOASSOC);
    if (!isnew) {
        if (as->flags & 0x10) {
            if (tqzOS_mutexLock(&as->lock) != 0)
                return fail(ASFE_LOCK);
            locked = true;
        }
        if (q->busy)
            return fail(ASFE_BUSY);
    }
    int next, result;
    // Connects and indications restart from idle whatever the state was, and a refusal in the
    // table is ignored for them. The second group depends on the current state and fails with
    // ASFE_STATE when the table has no step or refuses it.
    switch (type) {
    case ASF_LISTEN:
        a->state = ASF_ST_IDLE;
        break;
    case ASF_INDRECV:
        a->state = ASF_ST_PENDING;
        break;
    case ASF_CONNECT:
    case ASF_INDICATION:
    case ASF_INDACCP:
        a->state = ASF_ST_IDLE;
        if (asfStateStep(type, a->state, &next, &result) == 0)
            a->state = next;
        break;
    case ASF_RESPONSE: case ASF_SEND: case ASF_RECV: case ASF_RESYNC: case ASF_RELEASE:
    case ASF_ABORT:
        if (asfStateStep(type, a->state, &next, &result) != 0)
            return fail(ASFE_STATE);
        a->state = next;
        if (result == -1)
            return fail(ASFE_STATE);
        break;
    default:
        break;
    }
    q->busy = 1;
    defineSrvcQ(q, req, ctl, cb);
    *work = &q->work;
    if (locked) {
        // Cleared before the unlock so that fail does not unlock a second time if the unlock
        // itself fails.
        locked = false;
        if (tqzOS_mutexUnLock(&as->lock) != 0) {
            q->busy = 0;
            *work = ctl;
            return fail(ASFE_LOCK);
        }
    }
    return a;
}

void asfExit(int type, ASF_Ctl *work)
{
    Assocctl *as = work->ascid;
    alCS *a = alcs_of(as);
    if (a == nullptr)
        return;
    SrvcQ *q = getSrvcQ(type, a);
    if (q == nullptr) {
        exit_cleanup(type, work, nullptr, as, false);
        return;
    }
    // An earlier exit sets these flags to 0, so a repeated exit for the same entry stops here and
    // does not copy results or clean up twice.
    if (q->work.flags == 0) {
        (q->caller != nullptr ? q->caller : work)->asfcode = ASFE_LOCK;
        return;
    }
    // The entry lies inside the association, which the steps below may free, so the caller,
    // request and callback are taken out into locals first.
    ASF_Ctl *caller = q->caller;
    ASF_Request *req = q->req;
    caller->asfcode = q->work.asfcode;
    caller->oserr = q->work.oserr;
    if (q->work.errstr[0] != '\0')
        memcpy(caller->errstr, q->work.errstr, ASF_ERRSTR);
    ASF_AsyncFunc cb = asynchronous(caller->flags) ? caller->asyncfunc : nullptr;
    q->req = nullptr;
    q->work.flags = 0;

    bool aborted = false;
    // An abort is waiting for the association's other requests to end. With a send and a receive
    // busy, the send's exit finds the receive still busy and only clears its own mark; the
    // receive's exit finds none busy and performs the abort. ASF_ABORT_NOW does not wait.
    if (a->state == ASF_ST_ABORTREQ) {
        bool locked = (as->flags & 0x10) != 0;
        if (locked && tqzOS_mutexLock(&as->lock) != 0) {
            caller->asfcode = ASFE_LOCK;
            return;
        }
        q->busy = 0;
        bool busy = false;
        for (const SrvcQ &e : a->q)
            busy = busy || e.busy != 0;
        // When the abort request itself is exiting, its own block is used; any other request that
        // ends last works from the copy kept in the association.
        ASF_Request *abreq = type == ASF_ABORT && req != nullptr ? req : &a->abortreq;
        if (!busy || abreq->u.o.opt == ASF_ABORT_NOW) {
            if (abreq->u.o.opt == ASF_ABORT_NOW)
                abreq->u.o.opt = ASF_ABORT_BREAK;
            // The mutex belongs to the association, so it is released before the abort is carried
            // out.
            if (locked)
                tqzOS_mutexUnLock(&as->lock);
            if (abreq == req)
                ascAbort(caller, a, req);
            else
                ascAbort(&a->abortctl, a, &a->abortreq);
            aborted = true;
        } else if (locked) {
            tqzOS_mutexUnLock(&as->lock);
        }
        // A request that failed while an abort was waiting reports ASF_CUT instead of its own
        // error; one that completed with code 0 keeps its success.
        if (type != ASF_ABORT && caller->asfcode != 0) {
            caller->asfcode = ASF_CUT;
            caller->oserr = 0;
        }
    } else {
        q->busy = 0;
    }
    // The callback comes last, after the clean-up, so it sees a caller's block whose handle is
    // already cleared if its association was freed.
    exit_cleanup(type, caller, req, as, aborted);
    if (cb != nullptr)
        cb(caller, req);
}

// Gives -1 for a request that cannot start, with the reason in asfcode unless ctl is null;
// otherwise returns the service's result, turned to -1 if the done callback fails.
int ASF_Call(ASF_Ctl *ctl, ASF_Request *req)
{
    if (ctl == nullptr)
        return -1;
    if (req == nullptr) {
        ctl->asfcode = ASFE_BADREQ;
        return -1;
    }
    ctl->asfcode = ASF_RUNNING;
    ctl->oserr = 0;
    ctl->errstr[0] = '\0';
    int type = req->type;
    if (type < 0 || type >= ASF_NTYPES) {
        ctl->asfcode = ASFE_BADTYPE;
        return -1;
    }
    if (type != ASF_INIT && asfglbctl == nullptr) {
        ctl->asfcode = ASFE_NOINIT;
        return -1;
    }
    // Every type except ASF_RESYNC is forced to be synchronous, so only a resync can get a
    // callback or return with its entry still busy.
    if (type != ASF_RESYNC) {
        ctl->flags &= ~2;
        ctl->flags |= 1;
    }
    // An empty handle makes asfEnter create an association. A listen with option 0 or 0x10 starts
    // afresh, while 0x11 leaves 1 after the mask and keeps the caller's handle.
    if (type == ASF_CONNECT || type == ASF_WAIT ||
        (type == ASF_LISTEN && (req->u.opt & ~0x10) == 0))
        ctl->ascid = nullptr;
    ASF_AsyncFunc cb = asynchronous(ctl->flags) ? ctl->asyncfunc : nullptr;

    ASF_Ctl *work = ctl;
    alCS *a = nullptr;
    int result;
    if (type_without_association(req)) {
        result = run_service(type, ctl, nullptr, req);
    } else if (type == ASF_INDRECV) {
        // This type bypasses asfEnter: no entry is marked busy, and the service works directly on
        // the caller's block.
        a = alcs_of(ctl->ascid);
        if (a == nullptr) {
            ctl->asfcode = ASFE_NOASSOC;
            free_slot_assoc(nullptr, &req->u.ind.assoc);
            return -1;
        }
        ctl->asfcode = 0;
        a->state = ASF_ST_PENDING;
        result = run_service(type, ctl, a, req);
    } else {
        a = asfEnter(ctl, req, cb, &work);
        if (a == nullptr)
            return -1;
        result = run_service(type, work, a, req);
    }

    bool sync = (work->flags & 1) != 0;
    if (result == -1 || sync) {
        ASF_Done done = asfSvcTab[type].done;
        if (done != nullptr) {
            // For indications the done callback is given the association in the request's slot,
            // not the one the request was made on.
            alCS *da = a;
            if (type == ASF_INDICATION || type == ASF_INDRECV || type == ASF_INDACCP)
                da = alcs_of(req->u.ind.assoc);
            if (done(work, da) == -1)
                result = -1;
        }
    }
    if (type == ASF_INDRECV && work->asfcode < 0)
        free_slot_assoc(nullptr, &req->u.ind.assoc);
    if (a != nullptr && sync)
        asfExit(type, work);
    return result;
}

// Puts an association at the front of a queue. nextslot is the address of the link that will point
// to the former head; lock and count may be null.
int addAssoc2Q(Assocctl *a, Assocctl **nextslot, int32_t *lock, Assocctl **head,
               int32_t *count)
{
    if (!asfValidAssoc(a) || head == nullptr || nextslot == nullptr)
        return -1;
    Assocctl *old = *head;
    // An invalid head is refused before anything changes, since linking would write through it.
    if (old != nullptr && !asfValidAssoc(old))
        return -1;
    if (lock != nullptr && tqzOS_mutexLock(lock) != 0)
        return -1;
    if (old != nullptr)
        old->alcs->prev = a;
    *nextslot = old;
    a->alcs->prev = nullptr;
    *head = a;
    if (count != nullptr)
        (*count)++;
    if (lock != nullptr && tqzOS_mutexUnLock(lock) != 0)
        return -1;
    return 0;
}

// Unlinks an association and returns 0 also when it was in no queue. Every path after the lock is
// taken leaves through done, which releases it.
int delAssocInQ(int32_t *lock, Assocctl **head, Assocctl *a, int32_t *count)
{
    if (lock != nullptr) {
        int r = tqzOS_mutexLock(lock);
        if (r != 0)
            return r;
    }
    auto done = [&](int r) {
        if (lock != nullptr && tqzOS_mutexUnLock(lock) != 0)
            return -1;
        return r;
    };
    if (!asfValidAssoc(a))
        return done(-1);
    alCS *c = a->alcs;
    // A null prev means either the head or an unqueued association; the comparison with *head
    // below tells them apart.
    if (c->prev != nullptr) {
        c->prev->alcs->next = c->next;
    } else {
        if (head == nullptr)
            return done(-1);
        /* An association that is in no queue leaves the queue unchanged. */
        if (*head != a)
            return done(0);
        *head = c->next;
    }
    if (c->next != nullptr)
        c->next->alcs->prev = c->prev;
    // With both links cleared, a second removal takes the unqueued path and changes neither queue
    // nor count.
    c->prev = c->next = nullptr;
    if (count != nullptr && *count > 0)
        (*count)--;
    /* An accepted association's requesting associations join the process-wide queue. */
    if (a->kind == ASF_KIND_ACC && c->subhead != nullptr && asfglbctl != nullptr) {
        // The whole chain is put in front of the process-wide queue in its own order: s1, s2
        // before r1 gives s1, s2, r1 and nreq grows by 2. Parents are cleared because the accepted
        // association is leaving.
        Assocctl *first = c->subhead;
        Assocctl *last = first;
        int moved = 0;
        for (Assocctl *s = first; s != nullptr; s = s->alcs->next) {
            s->alcs->parent = nullptr;
            last = s;
            moved++;
        }
        Assocctl *former = asfglbctl->reqq;
        last->alcs->next = former;
        if (former != nullptr)
            former->alcs->prev = last;
        first->alcs->prev = nullptr;
        asfglbctl->reqq = first;
        asfglbctl->nreq += moved;
        c->subhead = nullptr;
        c->subcount = 0;
    }
    return done(0);
}

} // extern "C"
