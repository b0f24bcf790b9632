// The association layer's entry: argument checks, the state table against every
// request type that consults it, queue entries, the deferred abort and the exit step.
#include "net/asf.h"

#include "net_fixture.h"

#include <string.h>

#include <vector>

namespace {

/* A service that records the state it runs in and succeeds. */
int seen_state = -1;
int recorded(ASF_Ctl *, alCS *a, ASF_Request *)
{
    // Minus one stands both for "no service ran" and for a run without a control block, so neither
    // can pass for a real state, which counts from 0.
    seen_state = a != nullptr ? a->state : -1;
    return 0;
}

// The tests overwrite rows of the process-wide service table. The fixture copies the whole table
// before each test and puts it back afterwards, so a replaced service never reaches the next test.
struct Entry : NetLayer {
    ASF_SvcRow saved[ASF_NTYPES];
    void SetUp() override
    {
        NetLayer::SetUp();
        memcpy(saved, asfSvcTab, sizeof saved);
        seen_state = -1;
    }
    void TearDown() override
    {
        // The real services go back before the base class takes its own things down, so anything
        // it still runs meets the original table.
        memcpy(asfSvcTab, saved, sizeof saved);
        NetLayer::TearDown();
    }
};

// A plain TEST without the fixture, because no process block may exist here. The calls go through
// the checks in their order: control block, request, type, and only then the layer itself.
TEST(AsfCall, arguments_are_checked_before_the_layer_exists)
{
    // Without a control block there is nowhere to store a code, so the return value is the only
    // sign of the refusal.
    EXPECT_EQ(ASF_Call(nullptr, nullptr), -1);
    ASF_Ctl c = caller_ctl();
    EXPECT_EQ(ASF_Call(&c, nullptr), -1);
    EXPECT_EQ(c.asfcode, ASFE_BADREQ);
    ASF_Request r{};
    // The type is written by hand because ASF_Init itself refuses 23 and would not produce such a
    // request.
    r.type = 23;
    EXPECT_EQ(ASF_Call(&c, &r), -1);
    EXPECT_EQ(c.asfcode, ASFE_BADTYPE);
    r.type = -1;
    EXPECT_EQ(ASF_Call(&c, &r), -1);
    EXPECT_EQ(c.asfcode, ASFE_BADTYPE);
    // A valid type gets past the type check and meets the next one, so the code changes from
    // ASFE_BADTYPE to ASFE_NOINIT.
    ASF_Init(ASF_SEND, &r);
    EXPECT_EQ(ASF_Call(&c, &r), -1);
    EXPECT_EQ(c.asfcode, ASFE_NOINIT);
    // A refused call must not create the process block as a side effect.
    EXPECT_EQ(asfglbctl, nullptr);
}

TEST(AsfCall, init_and_terminate_make_and_drop_the_process_block)
{
    // Cleared before the init so that the option values checked below do not depend on the
    // environment the tests are started from.
    unsetenv("TESSARONASFDBG");
    ASF_Ctl c = caller_ctl();
    InitReq init;
    ASSERT_EQ(ASF_Call(&c, &init.req), 0);
    ASSERT_NE(asfglbctl, nullptr);
    EXPECT_EQ(asfglbctl->opt, 0x11);
    EXPECT_EQ(asfglbctl->w10[0], 10);
    EXPECT_EQ(asfglbctl->child_w100, 100);
    EXPECT_NE(asfglbctl->pinfo.host, nullptr);
    ASSERT_NE(asfglbctl->tlproto, nullptr);
    EXPECT_NE(asfglbctl->tlproto->flags & 0x40, 0u);
    ASF_Request term{};
    ASF_Init(ASF_TERM, &term);
    EXPECT_EQ(ASF_Call(&c, &term), 0);
    // The block is shared by the whole process. One left behind would break tests that expect
    // none, such as the argument checks above.
    EXPECT_EQ(asfglbctl, nullptr);
}

TEST(AsfCall, init_request_sizes)
{
    ASF_Request r;
    // The fill pattern gives the null check on assoc its meaning: a pointer that ASF_Init left
    // alone would read as 0x5a bytes and not as null.
    memset(&r, 0x5a, sizeof r);
    EXPECT_EQ(ASF_Init(ASF_CONNECT, &r), 0);
    EXPECT_EQ(r.type, ASF_CONNECT);
    EXPECT_EQ(r.u.conn.assoc, nullptr);
    for (int t : {18, 19, 23, -1})
        EXPECT_EQ(ASF_Init(t, &r), -1) << t;
}

/* The state table written out once more by hand: next state and allowed, per type 5-10
 * and state 0-8. */
struct Cell {
    // A refused cell may still move the state: types 9 and 10 in state 7 are refused and yet go to
    // state 8.
    int next;
    bool ok;
};
// Indexed by type minus 5, then by state. kTable[4][1] is {5, 1}: type 9 in state 1 is allowed and
// leads to state 5. State 0 refuses all six types.
const Cell kTable[6][9] = {
    /* 5 */ {{0, 0}, {1, 0}, {1, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}},
    /* 6 */ {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}},
    /* 7 */ {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}},
    /* 8 */ {{0, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}},
    /* 9 */ {{0, 0}, {5, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {8, 0}, {8, 0}},
    /* 10 */ {{0, 0}, {4, 1}, {4, 1}, {4, 1}, {4, 0}, {4, 1}, {6, 0}, {8, 0}, {4, 1}},
};

// Each of the 54 cells is checked twice: directly through asfStateStep, and through ASF_Call on an
// association made in that state, which also shows whether the service ran.
TEST_F(Entry, every_request_type_against_every_state_follows_the_table)
{
    for (int t = 5; t <= 10; t++)
        asfSvcTab[t] = {recorded, nullptr};
    for (int t = 5; t <= 10; t++) {
        for (int s = 0; s < 9; s++) {
            SCOPED_TRACE("type " + std::to_string(t) + " state " + std::to_string(s));
            const Cell &want = kTable[t - 5][s];
            // No cell of the table holds -1 as its next state, so a step that leaves next
            // unwritten is noticed.
            int next = -1, result = 0;
            ASSERT_EQ(asfStateStep(t, s, &next, &result), 0);
            EXPECT_EQ(next, want.next);
            EXPECT_EQ(result, want.ok ? 0 : -1);

            Assocctl *a = make(ASF_KIND_REQ, s);
            ASF_Ctl c = caller_ctl();
            c.ascid = a;
            ASF_Request r{};
            ASF_Init(t, &r);
            // Reset for each cell, since a state left by the cell before would look like a run of
            // the service.
            seen_state = -1;
            int rc = ASF_Call(&c, &r);
            if (!want.ok) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(c.asfcode, ASFE_STATE);
                EXPECT_EQ(seen_state, -1) << "the service ran";
                EXPECT_EQ(a->alcs->state, want.next);
                // getSrvcQ returns a pointer into the q array and the subtraction turns it into an
                // index. The entry a refused request would have used must be free afterwards.
                EXPECT_EQ(a->alcs->q[getSrvcQ(t, a->alcs) - a->alcs->q].busy, 0);
            } else {
                EXPECT_EQ(rc, 0);
                // The service sees the new state and not the one the association was made in, so
                // the step is taken before the service runs. Type 9 in state 1 reports 5.
                EXPECT_EQ(seen_state, want.next);
            }
            /* A release that succeeded and an abort that ran free the association. */
            if (c.ascid != nullptr)
                alCSfree(a);
            else
                EXPECT_TRUE((t == 9 || t == 10) && want.ok);
        }
    }
}

TEST_F(Entry, a_refused_request_leaves_the_association_and_its_queues_as_they_were)
{
    Assocctl *a = make(ASF_KIND_REQ, ASF_ST_IDLE);
    ctl.ascid = a;
    ASF_Request r{};
    ASF_Init(ASF_SEND, &r);
    EXPECT_EQ(ASF_Call(&ctl, &r), -1);
    EXPECT_EQ(ctl.asfcode, ASFE_STATE);
    EXPECT_EQ(ctl.ascid, a);
    EXPECT_EQ(a->alcs->state, ASF_ST_IDLE);
    // All entries are looked at, not just the one for sends, so a caller stored before the refusal
    // would show up wherever it was put.
    for (const SrvcQ &q : a->alcs->q) {
        EXPECT_EQ(q.busy, 0);
        EXPECT_EQ(q.caller, nullptr);
    }
    alCSfree(a);
}

TEST_F(Entry, a_busy_queue_entry_refuses_a_second_request)
{
    asfSvcTab[ASF_SEND] = {recorded, nullptr};
    Assocctl *a = make(ASF_KIND_REQ, ASF_ST_ASSOC);
    // The entry is marked by hand as if another send were under way. The state would allow the
    // send, so the busy mark is what refuses it.
    a->alcs->q[ASF_Q_SEND].busy = 1;
    ctl.ascid = a;
    ASF_Request r{};
    ASF_Init(ASF_SEND, &r);
    EXPECT_EQ(ASF_Call(&ctl, &r), -1);
    EXPECT_EQ(ctl.asfcode, ASFE_BUSY);
    EXPECT_EQ(seen_state, -1);
    /* Another queue is free. */
    ASF_Init(ASF_RECV, &r);
    asfSvcTab[ASF_RECV] = {recorded, nullptr};
    EXPECT_EQ(ASF_Call(&ctl, &r), 0);
    // A request that has completed gives its entry back.
    EXPECT_EQ(a->alcs->q[ASF_Q_RECV].busy, 0);
    alCSfree(a);
}

TEST_F(Entry, requests_without_a_queue_and_on_bad_handles_are_refused)
{
    Assocctl *a = make(ASF_KIND_REQ, ASF_ST_ASSOC);
    ASF_Request r{};
    // These two types pass the type check but are answered with ASFE_NOASSOC even on a valid
    // association. ASF_Init refuses them, hence the direct assignment.
    for (int t : {18, 19}) {
        r.type = t;
        ctl.ascid = a;
        EXPECT_EQ(ASF_Call(&ctl, &r), -1);
        EXPECT_EQ(ctl.asfcode, ASFE_NOASSOC);
    }
    ASF_Init(ASF_SEND, &r);
    for (Assocctl *bad : {static_cast<Assocctl *>(nullptr),
                          reinterpret_cast<Assocctl *>(~uintptr_t(0))}) {
        ctl.ascid = bad;
        EXPECT_EQ(ASF_Call(&ctl, &r), -1);
        EXPECT_EQ(ctl.asfcode, ASFE_NOASSOC);
    }
    a->sig1 = 0;
    ctl.ascid = a;
    EXPECT_EQ(ASF_Call(&ctl, &r), -1);
    EXPECT_EQ(ctl.asfcode, ASFE_NOASSOC);
    // The signature is restored first so that alCSfree gets an intact association.
    a->sig1 = ASF_SIG1;
    alCSfree(a);
}

TEST_F(Entry, only_a_resync_keeps_the_callers_mode_word)
{
    asfSvcTab[ASF_RESYNC] = {recorded, nullptr};
    Assocctl *a = make(ASF_KIND_REQ, ASF_ST_ASSOC);
    ASF_Request r{};
    ASF_Init(ASF_ATTRIB, &r);
    r.u.attr.code = 16;
    ctl.ascid = a;
    // The same mode word goes into both requests: the attribute request hands 6 back as 5, the
    // resync leaves it at 6.
    ctl.flags = 6;
    EXPECT_EQ(ASF_Call(&ctl, &r), 0);
    EXPECT_EQ(ctl.flags, 5);
    EXPECT_EQ(r.u.attr.value, a->status);
    ASF_Init(ASF_RESYNC, &r);
    ctl.flags = 6;
    EXPECT_EQ(ASF_Call(&ctl, &r), 0);
    EXPECT_EQ(ctl.flags, 6);
    alCSfree(a);
}

TEST_F(Entry, an_abort_in_state_one_runs_at_once_and_the_exit_frees_the_association)
{
    Assocctl *a = make(ASF_KIND_REQ, ASF_ST_ASSOC);
    // make leaves an association outside the process queues, so it is added here; otherwise the
    // empty queue and the zero count below would prove nothing.
    ASSERT_EQ(addAssoc2Q(a, &a->alcs->next, &asfglbctl->lock, &asfglbctl->reqq,
                         &asfglbctl->nreq), 0);
    ctl.ascid = a;
    ASF_Request r{};
    ASF_Init(ASF_ABORT, &r);
    EXPECT_EQ(ASF_Call(&ctl, &r), 0);
    // The exit step has already freed the association, so a call to alCSfree here would free it
    // twice.
    EXPECT_EQ(ctl.ascid, nullptr);
    EXPECT_EQ(asfglbctl->reqq, nullptr);
    EXPECT_EQ(asfglbctl->nreq, 0);
}

TEST_F(Entry, an_abort_waits_for_the_busy_request_and_runs_at_its_exit)
{
    Assocctl *a = make(ASF_KIND_REQ, ASF_ST_ASSOC);
    /* A receive is under way: its entry is busy with its own caller. */
    ASF_Ctl rc = caller_ctl();
    rc.ascid = a;
    ASF_Request rr{};
    ASF_Init(ASF_RECV, &rr);
    SrvcQ &recv = a->alcs->q[ASF_Q_RECV];
    recv.busy = 1;
    // Ties the request and its caller's control block to the entry, as they stand in mid-request.
    // The running request works on recv.work, and its outcome reaches rc only through asfExit.
    defineSrvcQ(&recv, &rr, &rc, nullptr);

    ctl.ascid = a;
    ASF_Request ab{};
    ASF_Init(ASF_ABORT, &ab);
    // The abort reports success although it has not run yet; it is only noted in abortreq and in
    // the state.
    EXPECT_EQ(ASF_Call(&ctl, &ab), 0);
    EXPECT_EQ(ctl.ascid, a) << "the abort must wait";
    EXPECT_EQ(a->alcs->state, ASF_ST_ABORTREQ);
    EXPECT_EQ(a->alcs->abortreq.type, ASF_ABORT);

    /* The receive ends with a failure: it is cut short and the abort runs. */
    recv.work.asfcode = -25580;
    // The exit of the last busy request is what starts the waiting abort. The receive's own code
    // -25580 is replaced by ASF_CUT in its caller's block, and the association is gone, so no free
    // follows.
    asfExit(ASF_RECV, &recv.work);
    EXPECT_EQ(rc.asfcode, ASF_CUT);
    EXPECT_EQ(rc.oserr, 0);
    EXPECT_EQ(rc.ascid, nullptr);
}

TEST_F(Entry, an_abort_now_does_not_wait_for_busy_requests)
{
    Assocctl *a = make(ASF_KIND_REQ, ASF_ST_ASSOC);
    // Nothing will ever call the exit for this entry, so an abort that waited for it would leave
    // ctl.ascid set.
    a->alcs->q[ASF_Q_SEND].busy = 1;
    ctl.ascid = a;
    ASF_Request ab{};
    ASF_Init(ASF_ABORT, &ab);
    ab.u.o.opt = ASF_ABORT_NOW;
    EXPECT_EQ(ASF_Call(&ctl, &ab), 0);
    // The option word in the caller's own request is changed, so a request must be initialised
    // again before it is reused.
    EXPECT_EQ(ab.u.o.opt, ASF_ABORT_BREAK);
    EXPECT_EQ(ctl.ascid, nullptr);
}

TEST_F(Entry, the_exit_of_a_request_never_entered_reports_a_lock_failure)
{
    Assocctl *a = make(ASF_KIND_REQ, ASF_ST_ASSOC);
    ASF_Ctl w = caller_ctl();
    w.ascid = a;
    // The send entry was never taken and has no caller to report to, so the failure is stored in
    // the block passed in. The association is left alone and the test still has to free it.
    asfExit(ASF_SEND, &w);
    EXPECT_EQ(w.asfcode, ASFE_LOCK);
    alCSfree(a);
}

TEST_F(Entry, a_connect_that_fails_is_aborted_and_freed)
{
    /* A connect without its parameters fails: reqDone aborts the new association and
     * the exit step frees it (ASan reports a leak otherwise). */
    uint8_t status[2] = {0, 0};
    ASF_Request r{};
    ASF_Init(ASF_CONNECT, &r);
    r.u.conn.status = status;
    EXPECT_EQ(ASF_Call(&ctl, &r), -1);
    // The caller gets the reason of the failed connect; the abort that follows must not overwrite
    // it.
    EXPECT_EQ(ctl.asfcode, ASFE_BADREQ);
    EXPECT_EQ(ctl.ascid, nullptr);
    EXPECT_EQ(r.u.conn.assoc, nullptr);
    // The status byte starts at 0 here and ends at 1, while a connect that gets through starts at
    // 1 and ends at 0, so neither test can pass on an untouched byte.
    EXPECT_EQ(status[0], 1);
    EXPECT_EQ(asfglbctl->nreq, 0);
}

int ok_service(ASF_Ctl *, alCS *, ASF_Request *) { return 0; }
// A refusal is not a failed service: it returns 0 and tells its outcome through asfcode and oserr
// alone.
int refused_service(ASF_Ctl *w, alCS *, ASF_Request *)
{
    w->asfcode = ASF_REFUSED;
    w->oserr = -951;
    return 0;
}

TEST_F(Entry, a_connect_is_queued_connected_or_refused_by_its_done_callback)
{
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        // Only the service member is replaced. The rest of the row stays, because its done
        // callback is what sets the state and the status checked below.
        asfSvcTab[ASF_CONNECT].service = refused ? refused_service : ok_service;
        uint8_t status[2] = {1, 0};
        ASF_Ctl c = caller_ctl();
        ASF_Request r{};
        ASF_Init(ASF_CONNECT, &r);
        r.u.conn.status = status;
        EXPECT_EQ(ASF_Call(&c, &r), 0);
        Assocctl *a = r.u.conn.assoc;
        ASSERT_TRUE(asfValidAssoc(a));
        EXPECT_EQ(c.ascid, a);
        EXPECT_EQ(c.asfcode, refused ? ASF_REFUSED : 0);
        EXPECT_EQ(c.oserr, refused ? -951 : 0);
        EXPECT_EQ(a->alcs->state, refused ? ASF_ST_FAILED : ASF_ST_ASSOC);
        EXPECT_EQ(status[0], 0);
        // Refused or not, the association stays queued and belongs to the caller until the abort.
        // Without that abort the second round would count two.
        EXPECT_EQ(asfglbctl->reqq, a);
        EXPECT_EQ(asfglbctl->nreq, 1);
        /* The caller aborts it. */
        ASF_Request ab{};
        ASF_Init(ASF_ABORT, &ab);
        EXPECT_EQ(ASF_Call(&c, &ab), 0);
        EXPECT_EQ(c.ascid, nullptr);
        EXPECT_EQ(asfglbctl->nreq, 0);
    }
}

TEST_F(Entry, a_release_takes_the_association_out_of_its_queue_and_frees_it)
{
    Assocctl *a = make(ASF_KIND_REQ, ASF_ST_ASSOC);
    ASSERT_EQ(addAssoc2Q(a, &a->alcs->next, &asfglbctl->lock, &asfglbctl->reqq,
                         &asfglbctl->nreq), 0);
    ctl.ascid = a;
    ASF_Request r{};
    ASF_Init(ASF_RELEASE, &r);
    EXPECT_EQ(ASF_Call(&ctl, &r), 0);
    EXPECT_EQ(ctl.asfcode, 0);
    EXPECT_EQ(ctl.ascid, nullptr);
    EXPECT_EQ(asfglbctl->nreq, 0);
}

TEST_F(Entry, terminate_aborts_every_queued_association_before_the_layers_end)
{
    std::vector<Assocctl *> made;
    for (int kind : {ASF_KIND_REQ, ASF_KIND_LIS, ASF_KIND_ACC}) {
        Assocctl *a = make(kind, ASF_ST_ASSOC);
        // Each kind has its own list and its own counter; head and count have to be chosen
        // together.
        Assocctl **head = kind == ASF_KIND_REQ ? &asfglbctl->reqq
                          : kind == ASF_KIND_LIS ? &asfglbctl->lisq : &asfglbctl->accq;
        int32_t *count = kind == ASF_KIND_REQ ? &asfglbctl->nreq
                         : kind == ASF_KIND_LIS ? &asfglbctl->nlis : &asfglbctl->nacc;
        ASSERT_EQ(addAssoc2Q(a, &a->alcs->next, &asfglbctl->lock, head, count), 0);
        made.push_back(a);
    }
    ASF_Request term{};
    ASF_Init(ASF_TERM, &term);
    EXPECT_EQ(ASF_Call(&ctl, &term), 0);
    EXPECT_EQ(asfglbctl, nullptr);
    // Terminate breaks the associations off but does not free them, so they can still be read here
    // and their owner frees them without a process block.
    for (Assocctl *a : made) {
        EXPECT_EQ(a->alcs->state, ASF_ST_BROKEN);
        alCSfree(a);
    }
}

// Three associations are pushed one after the other, so q[2] is the head of the list and q[0] its
// tail.
struct Queue : NetLayer {
    Assocctl *q[3] = {};
    void SetUp() override
    {
        NetLayer::SetUp();
        for (Assocctl *&a : q) {
            a = make(ASF_KIND_REQ, ASF_ST_ASSOC);
            ASSERT_EQ(addAssoc2Q(a, &a->alcs->next, &asfglbctl->lock, &asfglbctl->reqq,
                                 &asfglbctl->nreq), 0);
        }
    }
    void TearDown() override
    {
        for (Assocctl *a : q) {
            // Tests may already have unlinked some of these. That does no harm, because removing
            // an association that is in no queue changes nothing.
            delAssocInQ(&asfglbctl->lock, &asfglbctl->reqq, a, &asfglbctl->nreq);
            alCSfree(a);
        }
        NetLayer::TearDown();
    }
    std::vector<Assocctl *> walk()
    {
        std::vector<Assocctl *> v;
        Assocctl *prev = nullptr;
        for (Assocctl *a = asfglbctl->reqq; a != nullptr; a = a->alcs->next) {
            // The back link is checked at each step, so every comparison of an order below also
            // covers prev.
            EXPECT_EQ(a->alcs->prev, prev);
            prev = a;
            v.push_back(a);
        }
        return v;
    }
};

TEST_F(Queue, pushes_at_the_head_and_unlinks_anywhere)
{
    EXPECT_EQ(walk(), (std::vector<Assocctl *>{q[2], q[1], q[0]}));
    // The removals take the middle, then the head, and leave the former tail as the only element.
    EXPECT_EQ(delAssocInQ(&asfglbctl->lock, &asfglbctl->reqq, q[1], &asfglbctl->nreq), 0);
    EXPECT_EQ(walk(), (std::vector<Assocctl *>{q[2], q[0]}));
    EXPECT_EQ(delAssocInQ(&asfglbctl->lock, &asfglbctl->reqq, q[2], &asfglbctl->nreq), 0);
    EXPECT_EQ(walk(), (std::vector<Assocctl *>{q[0]}));
    EXPECT_EQ(asfglbctl->nreq, 1);
    EXPECT_EQ(delAssocInQ(&asfglbctl->lock, &asfglbctl->reqq, nullptr, &asfglbctl->nreq), -1);
}

TEST_F(Queue, removing_an_association_that_is_in_no_queue_changes_nothing)
{
    Assocctl *lone = make(ASF_KIND_REQ, ASF_ST_ASSOC);
    // Finding nothing to remove still counts as success and must not lower the counter.
    EXPECT_EQ(delAssocInQ(&asfglbctl->lock, &asfglbctl->reqq, lone, &asfglbctl->nreq), 0);
    EXPECT_EQ(walk(), (std::vector<Assocctl *>{q[2], q[1], q[0]}));
    EXPECT_EQ(asfglbctl->nreq, 3);
    alCSfree(lone);
}

TEST_F(Queue, an_accepted_association_leaving_hands_its_requesting_ones_to_the_process)
{
    Assocctl *acc = make(ASF_KIND_ACC, ASF_ST_ASSOC);
    ASSERT_EQ(addAssoc2Q(acc, &acc->alcs->next, &asfglbctl->lock, &asfglbctl->accq,
                         &asfglbctl->nacc), 0);
    Assocctl *sub[2];
    for (Assocctl *&s : sub) {
        // The subordinate associations hang on a list inside acc, guarded by the lock of acc and
        // not by that of the process.
        s = make(ASF_KIND_REQ, ASF_ST_ASSOC);
        s->alcs->parent = acc;
        ASSERT_EQ(addAssoc2Q(s, &s->alcs->next, &acc->lock, &acc->alcs->subhead,
                             &acc->alcs->subcount), 0);
    }
    EXPECT_EQ(delAssocInQ(&asfglbctl->lock, &asfglbctl->accq, acc, &asfglbctl->nacc), 0);
    // They arrive in front of the process's own three and keep their order, and the counter grows
    // from 3 to 5.
    EXPECT_EQ(walk(), (std::vector<Assocctl *>{sub[1], sub[0], q[2], q[1], q[0]}));
    EXPECT_EQ(asfglbctl->nreq, 5);
    EXPECT_EQ(sub[0]->alcs->parent, nullptr);
    EXPECT_EQ(acc->alcs->subhead, nullptr);
    for (Assocctl *s : sub) {
        // They must leave the process list before they are freed, or it would still point at them
        // when the fixture unlinks its own three.
        delAssocInQ(&asfglbctl->lock, &asfglbctl->reqq, s, &asfglbctl->nreq);
        alCSfree(s);
    }
    alCSfree(acc);
}

} // namespace
