/*
 * csschain.cpp - the module chain of one association (css.h): a context holds the head
 * (network side), one module instance and the tail (application side). Outgoing
 * messages walk from the tail to the head, incoming ones from the head to the tail;
 * every instance holds a stack of state records (a module running an exchange of its
 * own, or delivering a message in pieces, keeps the state of the instances beyond it
 * on a fresh record until it is done). The transport is the caller's four functions.
 *
 * A module reports a next state after every call:
 *   handshake (connect, accept, release)      message (output, input)
 *   1 finished, nothing to send               finished; its slot holds its output
 *   2 finished, a message is already waiting  output produced; call again, same input
 *   3 output to send, call again with reply   an exchange of its own: send, wait, reply
 *   4 output to send, call again, same input  as 3 without waiting for a reply
 *   5 nothing to send, call when input came   needs more input
 *
 * The context's mutex is held around each message step; handshakes, release, abort and
 * buffer returns run without it.
 */
#include "net/css.h"

#include <pthread.h>
#include <string.h>

namespace {

constexpr int kMaxSteps = 4096;  // instances visited by one walk, exchanges included

// The record in force. The pointer goes stale when a record is pushed or popped, which is why the
// code calls top again after such steps.
css_csm_state_t *top(css_csm_data_t *c)
{
    return static_cast<css_csm_state_t *>(css_stack_top(c->states));
}

// A fresh record holds no message and has both sides enabled. Its other fields are expected to be
// zero from css_malloc.
css_csm_state_t *css_csm_state_new()
{
    auto *s = static_cast<css_csm_state_t *>(css_malloc(sizeof(css_csm_state_t)));
    if (s != nullptr) {
        s->empty = 1;
        s->enabled = 1;
    }
    return s;
}

void css_csm_state_delete(void *s) { css_free(s); }

// Puts a fresh record over the present one, whose contents stay untouched beneath until the
// matching pop.
int css_csm_data_state_push(css_csm_data_t *c)
{
    css_csm_state_t *s = css_csm_state_new();
    if (s == nullptr)
        return -1;
    if (css_stack_push(c->states, s) < 0) {
        css_free(s);
        return -1;
    }
    c->depth++;
    return 0;
}

void css_csm_data_state_pop(css_csm_data_t *c)
{
    // The first record is kept, so top has a record to return for as long as the instance lives.
    if (c->depth <= 1)
        return;
    css_free(css_stack_pop(c->states));
    c->depth--;
}

/* ---- The lock ---------------------------------------------------------------------- */

void *sys_sobj_new()
{
    auto *m = static_cast<pthread_mutex_t *>(css_malloc(sizeof(pthread_mutex_t)));
    // Default attributes give a mutex that is not recursive. A module that calls back into
    // css_process_out_message or css_process_in_message on the same context would wait for itself.
    if (m != nullptr && pthread_mutex_init(m, nullptr) != 0) {
        css_free(m);
        return nullptr;
    }
    return m;
}

void sys_sobj_delete(void *m)
{
    if (m == nullptr)
        return;
    pthread_mutex_destroy(static_cast<pthread_mutex_t *>(m));
    css_free(m);
}

int sys_sobj_acquire(void *m)
{
    return m == nullptr || pthread_mutex_lock(static_cast<pthread_mutex_t *>(m)) != 0 ? -1 : 0;
}

int sys_sobj_release(void *m)
{
    return m == nullptr || pthread_mutex_unlock(static_cast<pthread_mutex_t *>(m)) != 0 ? -1 : 0;
}

/* ---- Contexts ---------------------------------------------------------------------- */

int free_instance(void *item) { return css_csm_data_delete(static_cast<css_csm_data_t *>(item)); }

// Makes the instance list and the lock together; if either fails, the other is freed and null
// returned.
css_ctx_t *cssctx_new()
{
    auto *c = static_cast<css_ctx_t *>(css_malloc(sizeof(css_ctx_t)));
    if (c == nullptr)
        return nullptr;
    c->insts = css_list_new();
    c->lock = sys_sobj_new();
    if (c->insts == nullptr || c->lock == nullptr) {
        css_list_delete(c->insts);
        sys_sobj_delete(c->lock);
        css_free(c);
        return nullptr;
    }
    return c;
}

// Frees the listed instances, the ends among them. The descriptor list and the transport functions
// are only borrowed and stay with the caller.
void cssctx_delete(css_ctx_t *c)
{
    if (c == nullptr)
        return;
    css_list_delete_items(c->insts, free_instance);
    css_list_delete(c->insts);
    sys_sobj_delete(c->lock);
    css_free(c);
}

/* The node of an instance in the context's list. */
css_list_node_t *node_of(css_ctx_t *ctx, css_csm_data_t *c)
{
    for (css_list_node_t *n = ctx->insts->first; n != nullptr; n = n->next)
        if (n->item == c)
            return n;
    // delete_context relies on null here to recognise a tail that was not inserted.
    return nullptr;
}

/* Every instance after c toward the tail (toward_tail) or the head, the end included. */
template <class F>
int for_each_beyond(css_csm_data_t *c, bool toward_tail, F f)
{
    // The walk starts at the neighbour of c, so c's own record is left alone. The first nonzero
    // result of f ends it with -1.
    css_list_node_t *n = node_of(c->ctx, c);
    for (n = n == nullptr ? nullptr : toward_tail ? n->next : n->prev; n != nullptr;
         n = toward_tail ? n->next : n->prev)
        if (f(static_cast<css_csm_data_t *>(n->item)) != 0)
            return -1;
    return 0;
}

int css_cascade_disable(css_csm_data_t *c, bool toward_tail, css_status_t *st)
{
    if (for_each_beyond(c, toward_tail, [](css_csm_data_t *x) { return css_csm_data_state_push(x); }) != 0)
        return css_err(st, CSSE_NOMEM);
    return 0;
}

// The counterpart of css_cascade_disable: one pop for each push, on the same instances.
void css_cascade_enable(css_csm_data_t *c, bool toward_tail)
{
    for_each_beyond(c, toward_tail, [](css_csm_data_t *x) {
        css_csm_data_state_pop(x);
        return 0;
    });
}

/* Disables the instances beyond c on one side and remembers the side on c's record. */
int disable_side(css_csm_data_t *c, bool toward_tail, css_status_t *st)
{
    if (css_cascade_disable(c, toward_tail, st) != 0)
        return -1;
    // The mark is on c's own record, which the cascade did not push. It keeps callers that test
    // enabled from pushing a second time and tells enable_side which side to pop.
    top(c)->enabled = 0;
    top(c)->disabled_dir = toward_tail ? CSS_FORWARD : CSS_BACKWARD;
    return 0;
}

// Does nothing when no side is disabled, so it can be called on every completed message.
void enable_side(css_csm_data_t *c)
{
    css_csm_state_t *s = top(c);
    if (s->enabled)
        return;
    css_cascade_enable(c, s->disabled_dir == CSS_FORWARD);
    s->enabled = 1;
}

/* 1 when an instance from c back to src (inclusive) keeps its input for more. */
int css_cascade_in_state(css_csm_data_t *c, css_csm_data_t *src, bool walk_toward_tail)
{
    if (top(c)->retained == 1)
        return 1;
    // The search goes against the walk, from c to the source. An instance with retained set can
    // produce more without new input, so the caller marks the target as having more to come.
    css_list_node_t *n = node_of(c->ctx, c);
    for (n = n == nullptr ? nullptr : walk_toward_tail ? n->prev : n->next; n != nullptr;
         n = walk_toward_tail ? n->prev : n->next) {
        auto *x = static_cast<css_csm_data_t *>(n->item);
        if (top(x)->retained == 1)
            return 1;
        if (x == src)
            break;
    }
    return 0;
}

// Backward is the outgoing direction and needs an output function, forward needs input. The module
// must also have reported the direction in its flags; one that did not is skipped, and the message
// passes it unchanged.
bool css_csm_is_active(css_csm_data_t *c, int dir)
{
    if (c->descr == nullptr || c->descr->fv == nullptr)
        return false;
    if (dir == CSS_BACKWARD)
        return (c->flags & CSM_FLAG_OUT) != 0 && c->descr->fv->output != nullptr;
    return (c->flags & CSM_FLAG_IN) != 0 && c->descr->fv->input != nullptr;
}

/* ---- Buffers going back -------------------------------------------------------------- */

int css_return_iobuffer(css_ctx_t *ctx, csm_buffer_t *b, css_status_t *st)
{
    if (b == nullptr)
        return 0;
    if (ctx->iov == nullptr || ctx->iov->done == nullptr)
        return css_err(st, CSSE_NODONE);
    const int r = ctx->iov->done(ctx->iov->user, b);
    return r < 0 ? css_err(st, CSSE_DONE, long(r)) : 0;
}

int css_csm_return_buffer(css_csm_data_t *c, csm_buffer_t *b, css_status_t *st)
{
    if (c == nullptr)
        return css_err(st, CSSE_NOPRODUCER);
    // A buffer produced by one of the two ends belongs to the caller of the chain, so nothing is
    // returned for it here.
    if (c->end != 0 || b == nullptr || c->descr->fv->return_buffer == nullptr)
        return 0;
    if (c->descr->fv->return_buffer(c->mctx, b, &c->st) != 0)
        return css_csm_err(st, &c->st);
    return 0;
}

// The producer noted on the record decides where the buffer goes: to the transport if it came
// through an end, otherwise to the module that made it. The record must therefore still be the one
// the input arrived on.
int css_return_input_buffer(css_csm_data_t *c, csm_buffer_t *b, css_status_t *st)
{
    css_csm_data_t *p = top(c)->producer;
    if (p == nullptr)
        return css_err(st, CSSE_NOPRODUCER_IN);
    if (p->end != 0)
        return css_return_iobuffer(c->ctx, b, st);
    return css_csm_return_buffer(p, b, st);
}

/* Gives a suspended instance's input back and returns it to its previous record. */
int css_csm_state_restore(css_csm_data_t *c, css_status_t *st)
{
    // Status 2 means that run_exchange put an extra record on this instance. In any other state
    // there is nothing to undo.
    if (c->status != 2)
        return 0;
    css_csm_state_t *s = top(c);
    if (s->input != nullptr && css_return_input_buffer(c, s->input, st) != 0)
        return -1;
    // The output slot lies in the record about to be freed, so its buffer is saved first and moved
    // to the record beneath.
    csm_buffer_t *keep = s->buffer;
    css_csm_data_state_pop(c);
    top(c)->buffer = keep;
    c->status = 1;
    return 0;
}

// Translates a handshake's next state: call means the module wants another call, empty that it has
// nothing to send, retained that it gets the same input again. CSM_SENDAGAIN, for example, gives
// 1, 0, 1, so the module's output is sent and it is called again without a receive.
int css_csm_state_cvt(css_csm_data_t *c, css_status_t *st)
{
    css_csm_state_t *s = top(c);
    switch (c->st.next_state) {
    case CSM_MORE:
        st->status = 1;
        [[fallthrough]];
    case CSM_DONE: s->call = 0; s->empty = 1; s->retained = 0; return 0;
    case CSM_EXCHANGE: s->call = 1; s->empty = 0; s->retained = 0; return 0;
    case CSM_SENDAGAIN: s->call = 1; s->empty = 0; s->retained = 1; return 0;
    case CSM_NEEDINPUT: s->call = 1; s->empty = 1; s->retained = 0; return 0;
    default: return css_err(st, CSSE_STATE, c->descr->name, long(c->st.next_state));
    }
}

uint32_t css_get_csm_flags(css_csm_data_t *c)
{
    const csm_func_vec_t *fv = c->descr->fv;
    uint32_t f = CSM_FLAG_OUT | CSM_FLAG_IN;
    // A failing flags call may have changed f already, so both directions are set again.
    if (fv->flags != nullptr && fv->flags(c->mctx, &f, &c->st) != 0)
        f = CSM_FLAG_OUT | CSM_FLAG_IN;
    return f;
}

/* ---- Transport steps --------------------------------------------------------------- */

int css_put_bytes(css_ctx_t *ctx, css_csm_data_t *c, css_status_t *st)
{
    css_csm_state_t *s = top(c);
    if (s->empty)
        return 0;
    if (ctx->iov == nullptr || ctx->iov->send == nullptr)
        return css_err(st, CSSE_NOSEND);
    const int32_t want = s->buffer != nullptr ? s->buffer->len : 0;
    const int n = ctx->iov->send(ctx->iov->user, s->buffer);
    // There is no retry for the remainder: sending fewer bytes than the buffer's length is a
    // failure.
    if (n < 0 || n != want) {
        css_err(st, CSSE_SEND);
        return -1;
    }
    // Both are copied out so that the record is already cleared when the buffer goes back to its
    // producer.
    css_csm_data_t *producer = s->producer;
    csm_buffer_t *b = s->buffer;
    s->empty = 1;
    s->buffer = nullptr;
    s->producer = nullptr;
    return css_csm_return_buffer(producer, b, st);
}

int css_get_bytes(css_ctx_t *ctx, css_csm_data_t *c, css_status_t *st)
{
    css_csm_state_t *s = top(c);
    // A message still waiting on the record is used first; receiving now would overwrite it.
    if (!s->empty)
        return 0;
    if (ctx->iov == nullptr || ctx->iov->recv == nullptr)
        return css_err(st, CSSE_NORECV);
    csm_buffer_t *b = nullptr;
    if (ctx->iov->recv(ctx->iov->user, &b) < 0 || b == nullptr)
        return css_err(st, CSSE_RECV);
    s->buffer = b;
    s->producer = nullptr;
    s->call = 0;
    s->empty = 0;
    s->retained = 0;
    return 0;
}

/* ---- Passing a message --------------------------------------------------------------- */

int call_module(css_csm_data_t *n, int dir, css_status_t *st)
{
    css_csm_state_t *s = top(n);
    const csm_func_vec_t *fv = n->descr->fv;
    if (dir != CSS_FORWARD && dir != CSS_BACKWARD)
        return css_err(st, CSSE_DIRECTION);
    n->st.code = 0;
    return dir == CSS_BACKWARD ? fv->output(n->mctx, s->input, &s->buffer, &n->st)
                               : fv->input(n->mctx, s->input, &s->buffer, &n->st);
}

// Declared ahead because the functions call each other: a walk can meet a module that runs an
// exchange, and the exchange walks the chain again.
int css_cascade_input(css_ctx_t *ctx, css_list_iter_t *it, css_csm_data_t *src,
                      css_csm_data_t *tgt, css_status_t *st);
int css_cascade_output(css_ctx_t *ctx, css_list_iter_t *it, css_csm_data_t *src,
                       css_csm_data_t *tgt, css_status_t *st);

/* A module's own exchange in the middle of a message (next state 3 or 4). */
int run_exchange(css_ctx_t *ctx, css_csm_data_t *n, css_list_iter_t *it, css_status_t *st)
{
    // These values are read before the restore below, which may free the record they are on.
    const bool wait_reply = n->st.next_state == CSM_EXCHANGE;
    csm_buffer_t *keep = top(n)->buffer;
    csm_buffer_t *input = top(n)->input;
    if (css_csm_state_restore(n, st) != 0)
        return -1;
    // The exchange gets a record of its own, so the message being processed keeps its input on the
    // record beneath.
    if (css_csm_data_state_push(n) != 0)
        return css_err(st, CSSE_NOMEM);
    css_csm_state_t *s = top(n);
    s->buffer = keep;
    s->input = input;
    s->producer = nullptr;
    s->call = 1;
    s->empty = 0;
    s->retained = wait_reply ? 0 : 1;
    // A nested walk stops at an instance whose status is not 1, so replies end at n instead of
    // passing through it. The 2 also tells css_csm_state_restore that there is a record to remove.
    n->status = 2;
    // The instances toward the head get fresh records, so the exchange does not disturb a message
    // they have partly handled.
    if (disable_side(n, false, st) != 0)
        return -1;
    // A copy is turned toward the head; the caller's walk keeps its place and direction.
    css_list_iter_t toward_head = *it;
    if (css_list_iter_dir(&toward_head) != CSS_BACKWARD)
        css_list_iter_reverse(&toward_head);
    int r = css_cascade_output(ctx, &toward_head, n, ctx->head, st);
    if (r == 0)
        r = css_put_bytes(ctx, ctx->head, st);
    if (r == 0 && wait_reply) {
        // The outgoing walk has marked n's record empty, so at least one message is received. The
        // loop goes on while what arrived has not yet given n a buffer.
        for (int k = 0; r == 0 && top(n)->empty && k < kMaxSteps; k++) {
            css_list_iter_t fwd;
            css_list_iter_init(ctx->insts, CSS_FORWARD, &fwd);
            r = css_get_bytes(ctx, ctx->head, st);
            if (r == 0)
                r = css_cascade_input(ctx, &fwd, ctx->head, n, st);
        }
    }
    // A buffer that stayed at the head goes back to the transport. This has to happen before
    // enable_side, which removes the head's record and the only reference to it.
    if (r == 0 && !top(ctx->head)->empty && top(n)->buffer != top(ctx->head)->buffer) {
        r = css_return_iobuffer(ctx, top(ctx->head)->buffer, st);
        top(ctx->head)->empty = 1;
    }
    // Called on failure as well, so that pushes and pops stay paired.
    enable_side(n);
    if (r != 0)
        return -1;
    if (!wait_reply) {
        /* Called again with the same input, on the record it had before. */
        css_csm_data_state_pop(n);
        n->status = 1;
    } else {
        // The module writes its output into the buffer slot, so the reply is moved to the input
        // before the next call.
        top(n)->input = top(n)->buffer;
    }
    return 0;
}

// Carries one message from src toward tgt, with src moving to the last instance that handled it.
// With head, M, tail and an outgoing message, M takes the tail's buffer and becomes src; the head
// has status 0 and ends the walk, so it receives M's buffer with M as producer. The iterator must
// stand on the source.
int css_process_message(css_ctx_t *ctx, css_list_iter_t *it, css_csm_data_t *src,
                        css_csm_data_t *tgt, css_status_t *st)
{
    const int dir = css_list_iter_dir(it);
    const bool toward_tail = dir == CSS_FORWARD;
    for (int step = 0; step < kMaxSteps; step++) {
        auto *n = static_cast<css_csm_data_t *>(css_list_iter_next(it));
        // The walk ends at either end of the chain, at an instance in its own exchange (status 2),
        // at one that has gone (3), or at one whose handshake has not finished (0).
        if (n == nullptr || n->status != 1) {
            css_csm_state_t *s = top(src), *t = top(tgt);
            if (!s->empty) {
                t->buffer = s->buffer;
                // The producer is recorded so that whoever uses the buffer up can give it back.
                t->producer = src;
                t->empty = 0;
                s->empty = 1;
            } else {
                t->buffer = nullptr;
                t->producer = nullptr;
                t->empty = 1;
            }
            return 0;
        }
        if (!css_csm_is_active(n, dir))
            continue;
        // An instance with no new input and none retained is not called. It becomes the source
        // itself, so what its record holds, or that it is empty, is what travels on.
        if (top(src)->empty && top(n)->retained != 1) {
            src = n;
            continue;
        }
        // With retained set the module is still working through its earlier input and must be
        // given that again.
        if (top(n)->retained != 1)
            top(n)->input = top(src)->buffer;
        // Repeats the call for as long as the module asks for exchanges of its own, which
        // run_exchange carries out in between.
        for (int again = 0;; again++) {
            if (again >= kMaxSteps)
                return css_err(st, CSSE_INTERNAL);
            if (call_module(n, dir, st) != 0) {
                if (n->st.code != CSME_DISCONNECTED)
                    return css_csm_err(st, &n->st);
                /* The module has gone: nothing on the application side may still be
                 * working on messages. */
                if (for_each_beyond(n, true, [&](css_csm_data_t *x) {
                        if (x->end != 0 || x->status == 3)
                            return 0;
                        if ((x->flags & (CSM_FLAG_OUT | CSM_FLAG_IN)) != 0)
                            return -1;
                        x->status = 3;
                        return 0;
                    }) != 0)
                    return css_err(st, CSSE_APPACTIVE);
                n->status = 3;
                // A module that has gone is treated as needing more input, so the target stays
                // empty. css_cascade_input turns this into CSSE_DISCONNECTED once all modules have
                // status 3.
                n->st.next_state = CSM_NEEDINPUT;
            }
            const int ns = n->st.next_state;
            if (ns == CSM_EXCHANGE || ns == CSM_SENDAGAIN) {
                if (run_exchange(ctx, n, it, st) != 0)
                    return -1;
                continue;
            }
            break;
        }
        css_csm_state_t *ns;
        switch (n->st.next_state) {
        case CSM_DONE: {
            if (css_csm_state_restore(n, st) != 0)
                return -1;
            ns = top(n);
            ns->call = 0;
            ns->empty = 0;
            ns->retained = 0;
            // A message that came in pieces, or went out in pieces, is complete, so the fresh
            // records beyond n are removed and the older ones come back.
            enable_side(n);
            // Fetched only after enable_side, which can pop the source's record.
            css_csm_state_t *s = top(src);
            if (!s->empty) {
                s->empty = 1;
                // The module has finished with its input, so the buffer goes back to the source
                // that made it. An end as the source makes this a no-op.
                if (css_csm_return_buffer(src, s->buffer, st) != 0)
                    return -1;
            }
            css_csm_state_t *t = top(tgt);
            t->call = s->call;
            t->empty = 0;
            t->retained = css_cascade_in_state(n, src, toward_tail);
            src = n;
            break;
        }
        case CSM_MORE: {
            if (css_csm_state_restore(n, st) != 0)
                return -1;
            ns = top(n);
            ns->call = 0;
            ns->empty = 0;
            ns->retained = 1;
            // The module needs its input again, so the source side is set aside on fresh records
            // and the buffer is not returned. The test of enabled makes this happen once, however
            // many pieces follow.
            if (ns->enabled && disable_side(n, !toward_tail, st) != 0)
                return -1;
            css_csm_state_t *t = top(tgt);
            t->call = 0;
            t->empty = 0;
            // css_process_io reports this as status 1: the caller takes this output and calls
            // again for more.
            t->retained = 1;
            src = n;
            break;
        }
        case CSM_NEEDINPUT: {
            if (css_csm_state_restore(n, st) != 0)
                return -1;
            ns = top(n);
            ns->call = 1;
            ns->empty = 1;
            ns->retained = 0;
            css_csm_state_t *s = top(src);
            if (!s->empty) {
                s->empty = 1;
                if (css_csm_return_buffer(src, s->buffer, st) != 0)
                    return -1;
            }
            // The far side is put on fresh records until the message is complete. It comes before
            // top(tgt) is read, because the push gives the target a new record.
            if (ns->enabled && disable_side(n, toward_tail, st) != 0)
                return -1;
            css_csm_state_t *t = top(tgt);
            // Becomes status 2 in css_process_io: nothing to deliver, and more input is wanted. If
            // an instance nearer the source still has output, retained makes the cascade walk
            // again before it returns.
            t->call = 1;
            t->empty = 1;
            t->retained = css_cascade_in_state(n, src, toward_tail);
            src = n;
            break;
        }
        default:
            return css_csm_err(st, &n->st);
        }
    }
    return css_err(st, CSSE_INTERNAL);
}

// Walks again while the target is empty but marked retained, since an instance on the way can then
// still supply data. Each round starts from a copy of the iterator, which must already stand on
// src.
int css_cascade_output(css_ctx_t *ctx, css_list_iter_t *it, css_csm_data_t *src,
                       css_csm_data_t *tgt, css_status_t *st)
{
    for (int k = 0; k < kMaxSteps; k++) {
        css_list_iter_t copy = *it;
        if (css_process_message(ctx, &copy, src, tgt, st) != 0)
            return -1;
        if (!(top(tgt)->empty && top(tgt)->retained == 1))
            return 0;
    }
    return css_err(st, CSSE_INTERNAL);
}

int css_cascade_input(css_ctx_t *ctx, css_list_iter_t *it, css_csm_data_t *src,
                      css_csm_data_t *tgt, css_status_t *st)
{
    for (int k = 0;; k++) {
        if (k >= kMaxSteps)
            return css_err(st, CSSE_INTERNAL);
        css_list_iter_t copy = *it;
        // Here the iterator comes in fresh, so the first step only passes the head, which is the
        // source.
        css_list_iter_next(&copy);
        if (css_process_message(ctx, &copy, src, tgt, st) != 0)
            return -1;
        if (!(top(tgt)->empty && top(tgt)->retained == 1))
            break;
    }
    // any keeps a chain without modules from counting as disconnected, as no instance would then
    // contradict all_released.
    bool any = false, all_released = true;
    for (css_list_node_t *n = ctx->insts->first; n != nullptr; n = n->next) {
        auto *x = static_cast<css_csm_data_t *>(n->item);
        if (x->end != 0)
            continue;
        any = true;
        if (x->status != 3)
            all_released = false;
    }
    return any && all_released ? css_err(st, CSSE_DISCONNECTED) : 0;
}

int css_process_io(css_ctx_t *ctx, css_csm_data_t *src, css_csm_data_t *tgt,
                   css_list_iter_t *it, bool input, csm_buffer_t **out, css_status_t *st)
{
    // The target is noted only when a new message starts. css_buffer_done later uses it to find
    // the record that holds the delivered buffer.
    if (input && ctx->in_state == 0)
        ctx->in_target = tgt;
    if (!input && ctx->out_state == 0)
        ctx->out_target = tgt;
    const int r = input ? css_cascade_input(ctx, it, src, tgt, st)
                        : css_cascade_output(ctx, it, src, tgt, st);
    if (r != 0)
        return -1;
    css_csm_state_t *t = top(tgt);
    if (out != nullptr)
        *out = t->buffer;
    (input ? ctx->in_producer : ctx->out_producer) = t->buffer != nullptr ? t->producer : nullptr;
    // 2 asks the caller for more input, 1 says more output is ready, 0 means complete. CSM_MORE
    // leaves call 0 and retained 1 on the target, which gives 1. The value is kept as the
    // direction's state and decides how the next call begins.
    st->status = t->call ? 2 : t->retained == 1 ? 1 : 0;
    (input ? ctx->in_state : ctx->out_state) = st->status;
    return 0;
}

/* ---- Building a context -------------------------------------------------------------- */

int css_init_context(void **handle, css_list_t *descrs, css_iovec_t *iov, const char **cursor,
                     int mode, css_status_t *st)
{
    *handle = nullptr;
    if (descrs == nullptr)
        return css_err(st, CSSE_NOCONFIG);
    // The accepting side begins by receiving. On the connecting side a lack of transport functions
    // shows up only at the first send or receive.
    if (mode == 1 && iov == nullptr)
        return css_err(st, CSSE_NOIOVEC);
    css_ctx_t *ctx = cssctx_new();
    if (ctx == nullptr)
        return css_err(st, CSSE_NOMEM);
    *handle = ctx;
    // The context is already stored in the handle, so when a later step fails the caller can free
    // it with delete_context.
    ctx->descrs = descrs;
    ctx->iov = iov;
    ctx->mode = mode;
    char *name = nullptr;
    // The option text starts with the module or group name; css_load_csm continues from the same
    // cursor with the quoted parameter.
    if (css_get_csm_name(&name, cursor) != 0)
        return css_err(st, CSSE_NOMEM);
    if (name == nullptr)
        return css_err(st, CSSE_NONAME);
    ctx->head = css_csm_data_new(nullptr, ctx);
    ctx->tail = css_csm_data_new(nullptr, ctx);
    // When the head could not be inserted, the list owns neither end, so both are freed by hand
    // and the fields cleared to keep delete_context away from them.
    if (ctx->head == nullptr || ctx->tail == nullptr ||
        css_list_insert_item(ctx->insts, ctx->head) == nullptr) {
        css_csm_data_delete(ctx->head);
        css_csm_data_delete(ctx->tail);
        ctx->head = ctx->tail = nullptr;
        css_free(name);
        return css_err(st, CSSE_NOMEM);
    }
    ctx->head->end = 1;
    ctx->tail->end = 2;
    csm_descr_t *d = css_find_csm_descr(descrs, name);
    if (d == nullptr) {
        css_err(st, CSSE_NOCSM, name);
        css_free(name);
        return -1;
    }
    css_free(name);
    if (css_load_csm(ctx, d, ctx->insts, cursor, st) != 0)
        return -1;
    // The tail goes in after the module, which gives the order head, module, tail that the walks
    // depend on.
    if (css_list_insert_item(ctx->insts, ctx->tail) == nullptr)
        return css_err(st, CSSE_NOMEM);
    return 0;
}

/* Frees a context whose tail may not be in its list yet. */
void delete_context(void **handle)
{
    auto *ctx = static_cast<css_ctx_t *>(*handle);
    *handle = nullptr;
    if (ctx == nullptr)
        return;
    // A tail in the list is freed with it by cssctx_delete; only one left outside is deleted here,
    // so it is freed once.
    if (ctx->tail != nullptr && node_of(ctx, ctx->tail) == nullptr)
        css_csm_data_delete(ctx->tail);
    cssctx_delete(ctx);
}

void update_flags(css_csm_data_t *m, uint32_t *flags)
{
    // From now on walks pass through this instance. While its handshake ran, status 0 made them
    // stop at it, which is how its replies reached it.
    m->status = 1;
    // The directions are collected from all modules, while the CSM_FLAG_MODULE bits survive only
    // where the module's modflags also have them.
    m->flags = css_get_csm_flags(m);
    *flags |= m->flags;
    *flags &= ~CSM_FLAG_MODULE | (m->descr->modflags & CSM_FLAG_MODULE);
}

/* Receives until the instance holds a buffer: the head's buffer passes to it. */
int receive_into(css_ctx_t *ctx, css_csm_data_t *m, css_status_t *st)
{
    for (int k = 0; k < kMaxSteps; k++) {
        css_list_iter_t fwd;
        css_list_iter_init(ctx->insts, CSS_FORWARD, &fwd);
        if (css_get_bytes(ctx, ctx->head, st) != 0 ||
            css_cascade_input(ctx, &fwd, ctx->head, m, st) != 0)
            return -1;
        // A buffer on m's record ends the loop. Otherwise nothing usable has arrived yet, and the
        // received buffer goes back before the next one is read.
        if (!top(m)->empty || top(m)->retained == 1)
            return 0;
        if (css_return_iobuffer(ctx, top(ctx->head)->buffer, st) != 0)
            return -1;
    }
    return css_err(st, CSSE_RECV);
}

/* Sends what the instance holds: it passes to the head, which sends it. */
int send_from(css_ctx_t *ctx, css_list_iter_t *main, css_csm_data_t *m, css_status_t *st)
{
    for (int k = 0; k < kMaxSteps; k++) {
        // The handshake's iterator runs toward the tail, so a reversed copy is used to reach the
        // head.
        css_list_iter_t rev = *main;
        css_list_iter_reverse(&rev);
        if (css_cascade_output(ctx, &rev, m, ctx->head, st) != 0 ||
            css_put_bytes(ctx, ctx->head, st) != 0)
            return -1;
        // With retained set on the head, an instance on the way has a further piece of the
        // message, which the next round fetches and sends.
        if (top(ctx->head)->retained != 1)
            return 0;
    }
    return css_err(st, CSSE_SEND);
}

int handshake_fail(void **handle, css_ctx_t *ctx, csm_buffer_t *input, css_status_t *st)
{
    if (input != nullptr) {
        // A separate status takes the result of returning the buffer, so the error that ended the
        // handshake stays in st.
        css_status_t ignored{};
        css_return_iobuffer(ctx, input, &ignored);
    }
    delete_context(handle);
    (void)st;
    return -1;
}

/* One module's handshake on one side, step by step: what a step leaves for the next. */
struct Handshake {
    void **handle;
    css_ctx_t *ctx;
    css_list_iter_t *it;    // the walk over the instances, standing on m
    css_csm_data_t *m;
    void *conninfo;
    const char *parm;
    int32_t arg;
    css_status_t *st;
    // Null before the first message and after drop_input. While it is set, the handshake must
    // return it, by drop_input or by passing it to fail.
    csm_buffer_t *input = nullptr;  // the reply the module is handed next
    bool sent = false;              // the connecting module has sent a message

    // Frees the context and with it m, so the step must return at once. held is the input if it is
    // still out, or null when it has already been returned.
    int fail(csm_buffer_t *held) { return handshake_fail(handle, ctx, held, st); }
    /* After the module's call (its result rc): a failure, or a next state it may not
     * report, ends the handshake. 0, or -1 with the context freed. */
    int settle(int rc)
    {
        if (rc != 0) {
            css_csm_err(st, &m->st);
            return fail(input);
        }
        return css_csm_state_cvt(m, st) != 0 ? fail(input) : 0;
    }
    /* The reply the module has taken goes back to the chain. 0, or -1 as above. */
    int drop_input()
    {
        // On failure the buffer is not offered a second time, hence the null passed to fail.
        if (input != nullptr && css_return_input_buffer(m, input, st) != 0)
            return fail(nullptr);
        input = nullptr;
        return 0;
    }
};

enum { STEP_NEXT = 0, STEP_DONE = 1 };

/* A step of the connecting side: the module speaks first, then its reply is received.
 * STEP_NEXT, STEP_DONE, or -1 with the context freed. */
int connect_step(Handshake &h)
{
    // In a two-message exchange, the first call has no input and reports CSM_EXCHANGE: its output
    // is sent and the reply becomes h.input. The second call reports CSM_DONE: the reply is
    // returned and the step is done.
    css_csm_data_t *m = h.m;
    const csm_func_vec_t *fv = m->descr->fv;
    if (fv->connect == nullptr)
        return STEP_DONE;
    m->st.code = 0;
    if (h.settle(fv->connect(&m->mctx, m->descr->gctx, h.conninfo, h.input, &top(m)->buffer, h.arg,
                             h.parm, &m->st)) != 0)
        return -1;
    if (top(m)->empty) {
        if (h.drop_input() != 0)
            return -1;
        if (!top(m)->call)
            return STEP_DONE;
        // Waiting for a message without having sent one would leave both sides waiting, because
        // the accepting side also starts by receiving.
        if (!h.sent) {
            css_err(h.st, CSSE_NOTHINGSENT);
            return h.fail(nullptr);
        }
    } else {
        if (send_from(h.ctx, h.it, m, h.st) != 0)
            return h.fail(h.input);
        h.sent = true;
    }
    // The module wants the same input again, so it is kept and nothing is received.
    if (top(m)->retained == 1)
        return STEP_NEXT;
    // The return path is read from the producer on m's record, and receive_into overwrites that,
    // so the old input has to go back first.
    if (h.drop_input() != 0)
        return -1;
    if (receive_into(h.ctx, m, h.st) != 0)
        return h.fail(nullptr);
    h.input = top(m)->buffer;
    return STEP_NEXT;
}

/* A step of the accepting side: the peer's message is received first, then the module
 * answers it. STEP_NEXT, STEP_DONE, or -1 with the context freed. */
int accept_step(Handshake &h)
{
    css_csm_data_t *m = h.m;
    const csm_func_vec_t *fv = m->descr->fv;
    // With retained set the module is called again with the input it already has. A last message
    // that needs no answer works this way: CSM_SENDAGAIN sends it, and the next call can report
    // CSM_DONE without a receive.
    if (top(m)->retained != 1) {
        if (receive_into(h.ctx, m, h.st) != 0)
            return h.fail(h.input);
        if (h.input == nullptr)
            h.input = top(m)->buffer;
    }
    if (fv->accept == nullptr)
        return STEP_DONE;
    m->st.code = 0;
    if (h.settle(fv->accept(&m->mctx, m->descr->gctx, h.conninfo, h.input, &top(m)->buffer,
                            h.parm, &m->st)) != 0)
        return -1;
    if (top(m)->empty) {
        if (h.drop_input() != 0)
            return -1;
        // The head's record is reset, so the next receive does not take it for a message still
        // waiting.
        css_csm_state_t *head = top(h.ctx->head);
        head->call = 0;
        head->empty = 1;
        head->retained = 0;
        return top(m)->call ? STEP_NEXT : STEP_DONE;
    }
    const int32_t retained = top(m)->retained;
    if (disable_side(m, false, h.st) != 0)
        return h.fail(h.input);
    /* The fresh record of the head (and of nothing else on that side) takes the output;
     * the instance's own output stays on its record. */
    const int r = send_from(h.ctx, h.it, m, h.st);
    // The head side goes back to its earlier record before the result is looked at, since the
    // failure path frees the context.
    enable_side(m);
    if (r != 0)
        return h.fail(h.input);
    if (retained == 1) {
        top(m)->retained = 1;
        return STEP_NEXT;
    }
    return h.drop_input() != 0 ? -1 : STEP_NEXT;
}

/* Both handshakes: the context is built, then every instance that has not ended runs
 * its side's steps from the head towards the tail, at most kMaxSteps each, and reports
 * the directions it processes. */
int handshake(void **handle, css_list_t *descrs, css_iovec_t *iov, void *conninfo,
              const char *options, bool accepting, int32_t arg, uint32_t *flags, css_status_t *st)
{
    // Null options are read as empty text, which names no module and fails with CSSE_NONAME.
    const char *cursor = options != nullptr ? options : "";
    if (css_init_context(handle, descrs, iov, &cursor, accepting ? 1 : 0, st) != 0) {
        delete_context(handle);
        return -1;
    }
    auto *ctx = static_cast<css_ctx_t *>(*handle);
    *flags = 0;
    st->status = 0;
    css_list_iter_t it;
    css_list_iter_init(ctx->insts, CSS_FORWARD, &it);
    for (auto *m = static_cast<css_csm_data_t *>(css_list_iter_next(&it)); m != nullptr;
         m = static_cast<css_csm_data_t *>(css_list_iter_next(&it))) {
        if (m->end != 0)
            continue;
        // A parameter given in the context's option text takes precedence over the connection
        // options of the configuration.
        Handshake h{handle, ctx, &it, m, conninfo,
                    m->parm != nullptr ? m->parm : m->descr->copts, arg, st};
        for (int step = 0;; step++) {
            if (step >= kMaxSteps) {
                css_err(st, CSSE_INTERNAL);
                return h.fail(h.input);
            }
            const int r = accepting ? accept_step(h) : connect_step(h);
            if (r < 0)
                return -1;
            if (r == STEP_DONE)
                break;
        }
        // Reached only after the module's handshake is done, so unfinished modules do not take
        // part in message walks.
        update_flags(m, flags);
    }
    return 0;
}

} // namespace

extern "C" {

// The two ends are made with a null descriptor. Each instance starts with one record, which the
// pop function does not remove.
css_csm_data_t *css_csm_data_new(csm_descr_t *d, css_ctx_t *ctx)
{
    auto *c = static_cast<css_csm_data_t *>(css_malloc(sizeof(css_csm_data_t)));
    if (c == nullptr)
        return nullptr;
    c->descr = d;
    c->ctx = ctx;
    c->st.next_state = 1;
    c->states = css_stack_new();
    css_csm_state_t *s = css_csm_state_new();
    if (c->states == nullptr || s == nullptr || css_stack_push(c->states, s) < 0) {
        css_free(s);
        css_stack_delete(c->states);
        css_free(c);
        return nullptr;
    }
    c->depth = 1;
    return c;
}

// Frees the parameter and the whole record stack. The module's own mctx is not touched;
// css_release_context and css_abort_context call the module before they get here.
int css_csm_data_delete(css_csm_data_t *c)
{
    if (c == nullptr)
        return -1;
    css_free(c->parm);
    css_stack_dismantle(c->states, css_csm_state_delete);
    css_stack_delete(c->states);
    return css_free(c);
}

int css_create_context(void **handle, css_list_t *descrs, css_iovec_t *iov, void *conninfo,
                       const char *options, int32_t arg, uint32_t *flags, css_status_t *st)
{
    return handshake(handle, descrs, iov, conninfo, options, false, arg, flags, st);
}

int css_accept_context(void **handle, css_list_t *descrs, css_iovec_t *iov, void *conninfo,
                       const char *options, uint32_t *flags, css_status_t *st)
{
    return handshake(handle, descrs, iov, conninfo, options, true, 0, flags, st);
}

int css_process_out_message(css_ctx_t *ctx, csm_buffer_t *in, csm_buffer_t **out,
                            css_status_t *st)
{
    if (ctx == nullptr)
        return css_err(st, CSSE_NOCTX);
    if (sys_sobj_acquire(ctx->lock) != 0)
        return css_err(st, CSSE_LOCK);
    css_list_iter_t it;
    css_list_iter_init(ctx->insts, CSS_BACKWARD, &it);
    // The first step lands on the tail, which is the source, so the walk proper starts at the
    // module next to it.
    css_list_iter_next(&it);
    // After a call that returned status 1 the module still holds the message and only further
    // output is fetched, so the tail is not loaded again.
    if (ctx->out_state == 0) {
        css_csm_state_t *t = top(ctx->tail);
        t->buffer = in;
        t->producer = nullptr;
        t->call = 0;
        t->empty = 0;
        t->retained = 0;
    }
    // The result is kept until the mutex is released, so the lock is given up on failure as well.
    const int r = css_process_io(ctx, ctx->tail, ctx->head, &it, false, out, st);
    sys_sobj_release(ctx->lock);
    return r;
}

int css_process_in_message(css_ctx_t *ctx, csm_buffer_t *in, csm_buffer_t **out,
                           css_status_t *st)
{
    if (ctx == nullptr)
        return css_err(st, CSSE_NOCTX);
    if (sys_sobj_acquire(ctx->lock) != 0)
        return css_err(st, CSSE_LOCK);
    css_list_iter_t it;
    css_list_iter_init(ctx->insts, CSS_FORWARD, &it);
    css_csm_state_t *h = top(ctx->head);
    // The head is loaded on every call, unlike the tail in the outgoing direction. A module with
    // retained input is still called with that earlier input and not with this buffer.
    h->buffer = in;
    h->producer = nullptr;
    h->call = 0;
    h->empty = 0;
    h->retained = 0;
    const int r = css_process_io(ctx, ctx->head, ctx->tail, &it, true, out, st);
    sys_sobj_release(ctx->lock);
    return r;
}

int css_buffer_done(css_ctx_t *ctx, csm_buffer_t *b, int dir, css_status_t *st)
{
    if (ctx == nullptr)
        return css_err(st, CSSE_NOCTX);
    // Direction 0 is the last incoming message and 1 the last outgoing one, each with its own
    // target and producer.
    css_csm_data_t *t = dir == 0 ? ctx->in_target : dir == 1 ? ctx->out_target : nullptr;
    if (dir != 0 && dir != 1)
        return css_err(st, CSSE_LOCK);
    if (t == nullptr)
        return css_err(st, CSSE_NOINST);
    css_csm_data_t *&p = dir == 0 ? ctx->in_producer : ctx->out_producer;
    css_csm_data_t *producer = p;
    // Cleared before the buffer goes back, so a second call for the same message finds no producer
    // and returns 0.
    p = nullptr;
    if (top(t)->buffer == b)
        top(t)->producer = nullptr;
    if (producer == nullptr)
        return 0;
    return css_csm_return_buffer(producer, b, st);
}

// Lets each module take leave, starting at the tail side, and then frees the context. The handle
// is null afterwards and the context gone, even when a module or the transport failed.
int css_release_context(void **handle, css_status_t *st)
{
    auto *ctx = handle != nullptr ? static_cast<css_ctx_t *>(*handle) : nullptr;
    if (ctx == nullptr)
        return css_err(st, CSSE_NOCTX);
    int r = 0;
    csm_buffer_t *input = nullptr;
    css_list_iter_t it;
    css_list_iter_init(ctx->insts, CSS_BACKWARD, &it);
    for (auto *m = static_cast<css_csm_data_t *>(css_list_iter_next(&it)); m != nullptr && r == 0;
         m = static_cast<css_csm_data_t *>(css_list_iter_next(&it))) {
        if (m->end != 0)
            continue;
        const csm_func_vec_t *fv = m->descr->fv;
        input = nullptr;
        for (int step = 0; r == 0; step++) {
            // A module without a release function, or one that does not come to an end within
            // kMaxSteps, is counted as released and the walk moves on.
            if (fv->release == nullptr || step >= kMaxSteps) {
                m->status = 3;
                break;
            }
            m->st.code = 0;
            if (fv->release(&m->mctx, input, &top(m)->buffer, &m->st) != 0) {
                r = css_csm_err(st, &m->st);
                break;
            }
            // css_csm_state_cvt would set st->status to 1 for CSM_MORE, but no caller will fetch a
            // further message from a context being released.
            if (m->st.next_state == CSM_MORE)
                m->st.next_state = CSM_DONE;
            if (css_csm_state_cvt(m, st) != 0) {
                r = -1;
                break;
            }
            if (top(m)->empty && !top(m)->call) {
                if (input != nullptr)
                    css_return_iobuffer(ctx, input, st);
                input = nullptr;
                m->status = 3;
                break;
            }
            if (!top(m)->empty) {
                // The walk already runs toward the head and stands on m, so a plain copy will do;
                // send_from would reverse it.
                css_list_iter_t copy = it;
                if (css_cascade_output(ctx, &copy, m, ctx->head, st) != 0 ||
                    css_put_bytes(ctx, ctx->head, st) != 0) {
                    r = -1;
                    break;
                }
            }
            // The module asked to be called again with the same input, so nothing is returned or
            // received in between.
            if (top(m)->retained == 1)
                continue;
            // Replies come straight from the transport here, so they go back to it directly and
            // not by way of a producer.
            if (input != nullptr)
                css_return_iobuffer(ctx, input, st);
            input = nullptr;
            /* The reply passes to the instance untransformed. */
            m->flags ^= CSM_FLAG_IN;
            // While m has status 1 the walk does not stop at it but runs on to the tail; the
            // buffer is stored on m's record because m is the target.
            r = receive_into(ctx, m, st);
            m->flags |= CSM_FLAG_IN;
            if (r == 0)
                input = top(m)->buffer;
        }
    }
    if (input != nullptr) {
        // A reply left over from a failed step is returned under a separate status, which keeps
        // the first error in st.
        css_status_t ignored{};
        css_return_iobuffer(ctx, input, &ignored);
    }
    delete_context(handle);
    return r;
}

// Ends the modules without sending or receiving anything. The first one whose abort fails stops
// the walk, so those after it are not called, but the context is freed either way.
int css_abort_context(void **handle, void *abortinfo, css_status_t *st)
{
    auto *ctx = handle != nullptr ? static_cast<css_ctx_t *>(*handle) : nullptr;
    if (ctx == nullptr)
        return css_err(st, CSSE_NOCTX);
    int r = 0;
    css_list_iter_t it;
    css_list_iter_init(ctx->insts, CSS_BACKWARD, &it);
    for (auto *m = static_cast<css_csm_data_t *>(css_list_iter_next(&it)); m != nullptr;
         m = static_cast<css_csm_data_t *>(css_list_iter_next(&it))) {
        if (m->end != 0 || m->descr->fv->abort == nullptr)
            continue;
        m->st.code = 0;
        if (m->descr->fv->abort(&m->mctx, abortinfo, &m->st) != 0) {
            r = css_csm_err(st, &m->st);
            break;
        }
    }
    delete_context(handle);
    return r;
}

} // extern "C"
