/*
 * asfsvc.cpp - the service table of the association layer, one row of service and done
 * callback per request type, and the services this build carries: initialise and
 * terminate the layer, the abort machinery the exit step uses, release, attributes,
 * wait, the buffer requests, and the requesting side's services: directory, connect
 * (through the connection manager), send, receive and resynchronise (through the
 * presentation layer). Listen, indication, response and verify are the accepting
 * side's (cmacc.cpp).
 */
#include "net/asf.h"
#include "net/csmasf.h"
#include "net/handover.h"

#include "base/tcb.h"
#include "net/cm.h"
#include "net/cmacc.h"
#include "net/netcom.h"
#include "net/ns.h"
#include "net/pl.h"
#include "net/tl.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

// An alCS lives inside its Assocctl as the member area, so stepping back by that member's offset
// gives the enclosing control block. This holds only for an alCS embedded that way; null stays
// null.
Assocctl *assoc_of(alCS *a)
{
    return a == nullptr ? nullptr
                        : reinterpret_cast<Assocctl *>(reinterpret_cast<char *>(a) -
                                                       offsetof(Assocctl, area));
}

// Always returns -1, so a service can record its code and leave in one statement. Omitting oserr
// resets the block's system error to 0, so an older value does not survive beside the new code.
int fail(ASF_Ctl *ctl, int code, int oserr = 0)
{
    ctl->asfcode = code;
    ctl->oserr = oserr;
    return -1;
}

/* An abort the layer starts itself: a fresh control block on the association. */
int internal_abort(alCS *a, int32_t timeout)
{
    // The abort reports into this local block, so the code that led to it stays in the caller's
    // control block. reqDone and failDone rely on that: the original failure is what the requester
    // sees.
    ASF_Ctl c{};
    c.flags = 1;
    c.timeout = timeout;
    c.ascid = assoc_of(a);
    ASF_Request r{};
    ASF_Init(ASF_ABORT, &r);
    return ascAbort(&c, a, &r);
}

void set_status(alCS *a, uint8_t v)
{
    // The status area is optional; without one the state change is simply not published.
    if (a->status != nullptr)
        a->status[0] = v;
}

int asfDirectory(ASF_Ctl *ctl, alCS *, ASF_Request *req)
{
    ASF_DirParm *p = &req->u.dir;
    // A nonzero option succeeds without a lookup and leaves p->reg as the caller set it.
    if (p->opt != 0)
        return 0;
    UserBlock none{};
    NSDbRef ref{p->dbkind, p->dbtext};
    // The lookup gets the address of a copy, so whatever it writes there does not alter the
    // request.
    int32_t word = p->word;
    NSReg *reg = nullptr;
    if (nsGetRegistry(ctl, 0, &none, &ref, &reg, nullptr, &word) != 0)
        return -1;
    p->reg = reg;
    return 0;
}

int ascRequest(ASF_Ctl *ctl, alCS *a, ASF_Request *req)
{
    // The kind must be set before connecting, because leave_queue picks the queue from it if the
    // request is aborted. Status byte 1 marks the connect as unfinished; reqDone clears it once
    // the association is queued.
    a->kind = ASF_KIND_REQ;
    set_status(a, 1);
    return cmConReq(ctl, &req->u.conn);
}

int asfSend(ASF_Ctl *ctl, alCS *a, ASF_Request *req)
{
    Assocctl *as = assoc_of(a);
    rscbufctl *slot = nullptr;
    // The result is not tested: if slot stays null, the check below refuses whatever buffer was
    // passed, since b must be non-null and equal to slot.
    bufGet(as, BUF_SEND | BUF_PEEK, &slot);
    rscbufctl *b = req->u.data.buf;
    if (b == nullptr || b != slot) {
        /* The association's own area goes back to its data area, header room kept. */
        if (slot != nullptr)
            net_buffer_reset(slot);
        return fail(ctl, ASFE_BADREQ);
    }
    // A buffer with nothing in it is not sent; it is reset and the request succeeds.
    if (b->size > 0)
        return pfSend(ctl, &req->u.data);
    net_buffer_reset(b);
    return 0;
}

int asfRecv(ASF_Ctl *ctl, alCS *, ASF_Request *req)
{
    int r = pfRecv(ctl, &req->u.data);
    // Only a successful receive marks the buffer as lent to the caller; after a failure its type
    // is left alone.
    if (r == 0 && req->u.data.buf != nullptr)
        req->u.data.buf->type = RSCBUF_LENT;
    return r;
}

int asfResync(ASF_Ctl *ctl, alCS *, ASF_Request *) { return pfResync(ctl); }

int nothing(ASF_Ctl *, alCS *, ASF_Request *) { return 0; }

// Tears the global block down from the inside out: support modules, lock, debug output, protocol
// table, then the block itself. asfInit also uses it to undo a partial start. With no block it
// returns 0, so a repeated call does no harm.
int deleteASFCtl(ASF_Ctl *ctl)
{
    ASFGLBCTL *g = asfglbctl;
    if (g == nullptr)
        return 0;
    asf_css_terminate(ctl);
    tqzOS_mutexDestroy(&g->lock);
    // The debug output may be stderr, which belongs to the process and must stay open.
    if (g->dbgout != nullptr && g->dbgout != stderr)
        fclose(g->dbgout);
    meFree(nullptr, g->protos);
    if (meFree(nullptr, g) != 0)
        return fail(ctl, ASFE_NOMEM);
    // Cleared only once the block is freed; if the free fails, the pointer still names the block.
    asfglbctl = nullptr;
    return 0;
}

int defineASFCtl(const ASF_InitParm *p, ASF_Ctl *ctl)
{
    ASFGLBCTL *g = asfglbctl;
    // A count without a table, or a table without a positive count, becomes zero rows, so nproto
    // never promises entries that were not copied.
    int32_t n = p->nproto > 0 && p->protos != nullptr ? p->nproto : 0;
    if (n > 0) {
        g->protos = static_cast<ASF_ProtoRec *>(meAlloc(nullptr, size_t(n) * sizeof(ASF_ProtoRec)));
        if (g->protos == nullptr)
            return fail(ctl, ASFE_NOMEM, ENOMEM);
        // The table is copied, so the caller's array may go away after initialising. argv below is
        // kept as the caller's pointer and has to outlive its use.
        memcpy(g->protos, p->protos, size_t(n) * sizeof(ASF_ProtoRec));
    }
    g->nproto = n;
    g->reqq = g->lisq = g->accq = nullptr;
    g->nreq = g->nacc = g->nlis = 0;
    g->opt = p->opt;
    g->child_w0 = p->w0;
    g->child_w100 = p->w100;
    g->child_w = 0;
    g->w10[0] = g->w10[1] = p->w10;
    g->argc = p->argc;
    g->argv = p->argv;
    memcpy(g->five, p->five, sizeof g->five);
    g->tlproto = nullptr;
    g->tlwords[0] = g->tlwords[1] = nullptr;
    g->csscfg = g->cssword = nullptr;
    return 0;
}

int asfInit(ASF_Ctl *ctl, alCS *, ASF_Request *req)
{
    ctl->ascid = nullptr;
    const ASF_InitParm *p = &req->u.init;
    // Only option 0x10 creates the global block, and only when there is none. A later initialise
    // keeps the existing block and its stored options, and just runs the layers' own start
    // routines.
    if ((p->opt & 0x10) != 0 && asfglbctl == nullptr) {
        asfglbctl = static_cast<ASFGLBCTL *>(meAlloc(nullptr, sizeof(ASFGLBCTL)));
        if (asfglbctl == nullptr)
            return fail(ctl, ASFE_NOMEM, ENOMEM);
        if (tqzOS_mutexInit(&asfglbctl->lock) != 0) {
            deleteASFCtl(ctl);
            return fail(ctl, ASFE_NOMEM);
        }
        if (asfDbgInit() != 0) {
            deleteASFCtl(ctl);
            return fail(ctl, ASFE_DBGINIT);
        }
        if (defineASFCtl(p, ctl) != 0) {
            deleteASFCtl(ctl);
            return -1;
        }
    }
    // Connection manager, presentation and transport start in this order, each only if the one
    // before succeeded, and the first failure is the result. Taking over associations comes last
    // and needs both bits: 0x10010 asks for it, 0x10 alone does not.
    int r = cmInit(ctl, p);
    if (r == 0)
        r = pfInit(ctl, p);
    if (r == 0)
        r = tlInit(ctl, p);
    /* Associations handed down by the parent (handover.h); never in a set-id process. */
    if (r == 0 && (p->opt & 0x10) && (p->opt & 0x10000))
        r = asfTakeOver(ctl, &req->u.init);
    ctl->ascid = nullptr;
    return r;
}

int asfTerm(ASF_Ctl *ctl, alCS *, ASF_Request *req)
{
    ctl->ascid = nullptr;
    if (asfglbctl == nullptr)
        return 0;
    /* Option bit 0: the associations go to the program started next (handover.h). */
    if ((req->u.o.opt & 1) && asfHandOver(ctl) != 0)
        return -1;
    // Associations are aborted while the layers still run, because each abort disconnects through
    // the connection manager. The first failure ends the termination here, with the layers and the
    // global block still in place.
    if (stop_assoc(asfglbctl->reqq, ctl) != 0 || stop_assoc(asfglbctl->lisq, ctl) != 0 ||
        stop_assoc(asfglbctl->accq, ctl) != 0)
        return -1;
    if (cmTerm(ctl) != 0 || pfTerm(ctl) != 0 || tlTerm(ctl, &req->u.o) != 0)
        return -1;
    asfglbctl->terminated = 1;
    int r = deleteASFCtl(ctl);
    ctl->ascid = nullptr;
    return r;
}

int ascPreAbort(ASF_Ctl *ctl, alCS *a, ASF_Request *req)
{
    // With a send, receive or resynchronise in progress, the abort is only noted: request and
    // control block are copied by value into the association, and asf_force_error is raised. When
    // none is busy there is nothing to prepare; the disconnect itself is ascAbort's work.
    if (a->q[ASF_Q_SEND].busy || a->q[ASF_Q_RECV].busy || a->q[ASF_Q_RESYNC].busy) {
        a->abortreq = *req;
        a->abortctl = *ctl;
        asf_force_error();
    }
    return 0;
}

int ascRelease(ASF_Ctl *ctl, alCS *, ASF_Request *req)
{
    return cmDiscon(ctl, ASF_RELEASE, &req->u.rel);
}

/* Takes an association out of the queue that holds it. */
int leave_queue(alCS *a)
{
    ASFGLBCTL *g = asfglbctl;
    Assocctl *as = assoc_of(a);
    if (g == nullptr)
        return -1;
    switch (a->kind) {
    case ASF_KIND_LIS: return delAssocInQ(&g->lock, &g->lisq, as, &g->nlis);
    case ASF_KIND_ACC: return delAssocInQ(&g->lock, &g->accq, as, &g->nacc);
    default: {
        Assocctl *parent = a->parent;
        // reqDone puts a request with a parent on the parent's own list, under the parent's lock
        // and counter, so it has to be removed there. A parent that is no longer a valid accepted
        // association leads to the global request queue instead.
        if (asfValidAssoc(parent) && parent->kind == ASF_KIND_ACC)
            return delAssocInQ(&parent->lock, &parent->alcs->subhead, as,
                               &parent->alcs->subcount);
        return delAssocInQ(&g->lock, &g->reqq, as, &g->nreq);
    }
    }
}

int relDone(ASF_Ctl *ctl, alCS *a)
{
    if (a == nullptr)
        return 0;
    // A failed release leaves the association in its queue, marked failed, so it can still be
    // found and aborted at termination.
    if (ctl->asfcode != 0) {
        a->state = ASF_ST_FAILED;
        return 0;
    }
    int r = leave_queue(a);
    if (r != 0)
        return r;
    a->state = ASF_ST_RELEASED;
    set_status(a, 1);
    return 0;
}

int reqDone(ASF_Ctl *ctl, alCS *a)
{
    if (a == nullptr)
        return -1;
    // A refusal is not treated as a breakdown: the association is still queued and handed to the
    // requester, but in the failed state. Any other nonzero code aborts it.
    if (ctl->asfcode != 0 && ctl->asfcode != ASF_REFUSED) {
        internal_abort(a, ctl->timeout);
        a->state = ASF_ST_FAILED;
        set_status(a, 1);
        return -1;
    }
    Assocctl *as = assoc_of(a);
    ASF_Request *req = a->q[ASF_Q_SEND].req;
    Assocctl *parent = req != nullptr ? req->u.conn.parent : nullptr;
    int r;
    if (parent != nullptr) {
        if (!asfValidAssoc(parent) || parent->alcs == nullptr)
            return fail(ctl, ASFE_NOASSOC);
        // Recorded before queueing, so that leave_queue later looks in the same list.
        a->parent = parent;
        r = addAssoc2Q(as, &a->next, &parent->lock, &parent->alcs->subhead,
                       &parent->alcs->subcount);
    } else {
        r = addAssoc2Q(as, &a->next, &asfglbctl->lock, &asfglbctl->reqq, &asfglbctl->nreq);
    }
    if (r != 0)
        return fail(ctl, ASFE_NOASSOC);
    // The requester gets the handle only after the association is in a queue; an error above
    // leaves this field unset by this step.
    if (req != nullptr)
        req->u.conn.assoc = as;
    a->state = ctl->asfcode == 0 ? ASF_ST_ASSOC : ASF_ST_FAILED;
    set_status(a, 0);
    return 0;
}

// Unlike reqDone, this aborts on negative codes only; positive ones pass with the association
// untouched. It returns 0 either way, so the failure is carried by the control block alone.
int failDone(ASF_Ctl *ctl, alCS *a)
{
    if (a != nullptr && ctl->asfcode < 0) {
        internal_abort(a, ctl->timeout);
        a->state = ASF_ST_FAILED;
        set_status(a, 1);
    }
    return 0;
}

int noDone(ASF_Ctl *, alCS *) { return 0; }

int asfWait(ASF_Ctl *ctl, alCS *, ASF_Request *)
{
    // The timeout goes by address, so a value the transport writes back reaches the caller's
    // control block.
    int r = tlWait(ctl, &ctl->timeout);
    ctl->ascid = nullptr;
    return r;
}

int asfAttrib(ASF_Ctl *ctl, alCS *a, ASF_Request *req)
{
    ASF_AttrParm *p = &req->u.attr;
    // Setting codes are the reading codes plus 256: 4 and 260, 8 and 264, 16 and 272. The first
    // pair needs no association, hence this separate switch ahead of the check; setting 260 is
    // accepted and ignored.
    switch (p->code) {
    case 4:
        p->value = asfglbctl != nullptr ? asfglbctl->w10 : nullptr;
        return 0;
    case 260:
        return 0;
    default:
        break;
    }
    Assocctl *as = assoc_of(a);
    if (as == nullptr)
        return fail(ctl, ASFE_NOASSOC);
    switch (p->code) {
    case 8:
        // Hands out the address of the live flags, not a copy, whereas code 264 carries the new
        // flags in the pointer value itself, cut to 32 bits.
        p->value = &as->flags;
        return 0;
    case 264:
        as->flags = int32_t(reinterpret_cast<intptr_t>(p->value));
        return 0;
    case 16:
        p->value = as->status;
        return 0;
    case 272: {
        uint8_t *area = static_cast<uint8_t *>(p->value);
        // A caller's area must hold at least two bytes, and it must stay valid while installed.
        // Null switches back to the association's own area.
        if (area != nullptr)
            memset(area, 0, 2);
        else {
            area = as->ownstatus;
            memset(area, 0, sizeof as->ownstatus);
        }
        // Both pointers must change together: set_status writes through the alCS, while code 16
        // reads the Assocctl.
        as->status = a->status = area;
        // Byte 0 of the area is the status; byte 1 is the one-byte buffer of this slot. The slot
        // must follow the move, or it would keep pointing into the previous area.
        rscbufctl *x = as->slot[ASF_SLOT_XRECV];
        if (x != nullptr) {
            x->buff = x->p = area + 1;
            x->lbuff = x->size = 1;
            x->p_offset = 0;
        }
        return 0;
    }
    default:
        return cmAttrib(ctl, p, req);
    }
}

int sendBAlloc(ASF_Ctl *ctl, alCS *a, ASF_Request *req)
{
    rscbufctl *b = nullptr;
    /* The session layer keeps a buffer in the send slot; an empty slot means it is lent. */
    if (bufGet(assoc_of(a), BUF_SEND | BUF_PEEK, &b) != 0)
        return fail(ctl, ASFE_BADREQ);
    // asfSend accepts only the buffer it finds in the send slot, so the caller has to pass this
    // same one back.
    b->type = RSCBUF_LENT;
    req->u.data.buf = b;
    return 0;
}

} // namespace

extern "C" {

// The row position is the request type, so rows must not be moved or dropped. A null second entry
// means the type has no done callback; types 18 and 19 have no service either.
ASF_SvcRow asfSvcTab[ASF_NTYPES] = {
    /*  0 initialise        */ {asfInit, nullptr},
    /*  1 listen            */ {cmAccSvcListen, failDone},
    /*  2 directory         */ {asfDirectory, nullptr},
    /*  3 connect request   */ {ascRequest, reqDone},
    /*  4 connect indication*/ {cmAccSvcInd, noDone},
    /*  5 connect response  */ {cmAccSvcRes, failDone},
    /*  6 send              */ {asfSend, nullptr},
    /*  7 receive           */ {asfRecv, nullptr},
    /*  8 resynchronise     */ {asfResync, noDone},
    /*  9 orderly release   */ {ascRelease, relDone},
    /* 10 abort             */ {ascPreAbort, nullptr},
    /* 11 wait              */ {asfWait, nullptr},
    /* 12 attributes        */ {asfAttrib, nullptr},
    /* 13 terminate         */ {asfTerm, nullptr},
    /* 14 reserved          */ {nothing, nullptr},
    /* 15 reserved          */ {nothing, nullptr},
    /* 16 send buffer       */ {sendBAlloc, nullptr},
    /* 17 receive buffer    */ {nothing, nullptr},
    /* 18                   */ {nullptr, nullptr},
    /* 19                   */ {nullptr, nullptr},
    /* 20 verify            */ {cmAccSvcVerf, noDone},
    /* 21 indication data   */ {cmAccSvcIndRecv, noDone},
    /* 22 accept indication */ {cmAccSvcIndAccp, nullptr},
};

// The association leaves its queue even when the disconnect fails, so a broken one is not found
// there again. The disconnect's error takes precedence: the queue's result is returned only when
// the disconnect gave 0.
int ascAbort(ASF_Ctl *ctl, alCS *a, ASF_Request *req)
{
    int r = cmDiscon(ctl, ASF_ABORT, &req->u.o);
    a->state = ASF_ST_ABORTREQ;
    int q = leave_queue(a);
    a->state = ASF_ST_BROKEN;
    return r != 0 ? r : q;
}

// Aborts a whole queue from its first entry. An invalid entry ends the walk with an error, leaving
// those behind it untouched, while the result of a single abort is ignored so that the others
// still get theirs.
int stop_assoc(Assocctl *first, ASF_Ctl *ctl)
{
    for (Assocctl *as = first; as != nullptr;) {
        if (!asfValidAssoc(as) || as->alcs == nullptr)
            return fail(ctl, ASFE_NOASSOC);
        // Read before the abort, which takes the association out of the list being walked.
        Assocctl *next = as->alcs->next;
        internal_abort(as->alcs, ctl->timeout);
        as = next;
    }
    return 0;
}

} // extern "C"
