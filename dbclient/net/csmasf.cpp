/*
 * csmasf.cpp - the communication-support adaptor (csmasf.h).
 */
#include "net/csmasf.h"

#include "base/genv.h"
#include "base/rmsg.h"
#include "base/tcb.h"
#include "net/osuser.h"
#include "net/pl.h"
#include "net/sqlhosts.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Passes an association's messages through a chain of modules: outgoing buffers are transformed
// and sent, incoming ones received and transformed. The configured chain hangs on the global
// control block, and a per-association record on the pfCS holds the chain context, the buffers in
// hand and one state field used by both directions. The chain is initialized first, then a context
// is created or accepted, messages are processed, and the context is released or aborted. While it
// runs, the chain reaches the transport through the send and receive callbacks here, which keep
// the progress of a partial send in the record.
constexpr int ROW_TESSARONCONCSMCFG = 204;
constexpr int ROW_TESSARONDIR = 208;
constexpr int kSlotSend = BUF_SEND | BUF_NORMAL;
constexpr int kMaxPieces = 100000;  // chain steps of one message call
constexpr int kOwnPartial = -14560;  // a module's own exchange went out in part

const char kAbortText[] = "ASF_ASSOCABORT service request.\n";

// Goes to css_abort_context by address, so the order and size of its fields are part of the
// interface with the chain.
struct AbortInfo {
    intptr_t zero;
    const char *text;
};

// Returns -1 so that a caller can set the code and leave in one statement; ctl must not be null,
// which is why the entry points test it first.
int fail(ASF_Ctl *ctl, int code)
{
    ctl->asfcode = code;
    return -1;
}

// Tells two cases apart: *assoc is false when there is no association, while a null result with
// *assoc true means the association has no record yet.
asfcssctx *record_of(ASF_Ctl *ctl, bool *assoc)
{
    pfCS *pf = ctl->ascid != nullptr ? pfCSof(ctl->ascid) : nullptr;
    *assoc = pf != nullptr;
    return pf != nullptr ? static_cast<asfcssctx *>(pf->cssctx) : nullptr;
}

// The pointer is cleared before the record is freed, so record_of cannot return freed memory. A
// different record attached to the association stays where it is.
void detach(ASF_Ctl *ctl, asfcssctx *r)
{
    pfCS *pf = ctl->ascid != nullptr ? pfCSof(ctl->ascid) : nullptr;
    if (pf != nullptr && pf->cssctx == r)
        pf->cssctx = nullptr;
    asf_css_context_free(r);
}

// Gives the address of the slot rather than the list, because css_init and css_terminate work on
// the slot itself. Null means there is no global control block.
css_list_t **config_slot()
{
    return asfglbctl != nullptr ? reinterpret_cast<css_list_t **>(&asfglbctl->csscfg) : nullptr;
}

/* TESSARONCONCSMCFG as a privileged process may take it: a trusted regular file. */
bool trusted_config(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // stat follows symbolic links but O_NOFOLLOW refuses one as the last path component, so a link
    // to a regular file fails here. O_NONBLOCK keeps the open from waiting if the path has become
    // a FIFO since the stat. The ownership decision is then made on the descriptor, not the name.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = sqlh_file_trusted(fd) != 0;
    close(fd);
    return ok;
}

/* Sets up the record, then runs the create or accept of the chain. */
int start_context(ASF_Ctl *ctl, const css_connvalues_t *values, const char *options,
                  int32_t arg, css_conninfo_t *info, bool accept)
{
    bool assoc;
    asfcssctx *old = record_of(ctl, &assoc);
    if (!assoc)
        return fail(ctl, ASFCSS_NOASSOC);
    if (values == nullptr || values->v[0] == nullptr || (accept && values->v[3] == nullptr))
        return fail(ctl, ASFCSS_BADARG);
    if (options == nullptr)
        return fail(ctl, ASFCSS_NOOPTIONS);
    if (old != nullptr)
        return fail(ctl, ASFCSS_EXISTS);
    asfcssctx *r = asf_css_context_alloc();
    if (r == nullptr)
        return fail(ctl, ASFE_NOMEM);
    // Attached before the chain runs, so that record_of finds the record during the handshake.
    // From here on an error exit has to go through detach, or the association would keep a
    // half-made record.
    pfCSof(ctl->ascid)->cssctx = r;
    // The callbacks get &r->io as their user pointer and find the control block through it, so the
    // record must outlive the chain context.
    r->iov.user = &r->io;
    r->iov.done = asf_css_done;
    r->iov.recv = asf_css_recv;
    r->iov.send = asf_css_send;
    r->io.ctl = ctl;
    css_conninfo_t local{};
    if (info == nullptr)
        info = &local;
    asf_css_fill_info(info, values);
    r->state = ASFCSS_HANDSHAKE;
    r->status = css_status_t{};
    auto *descrs = config_slot() != nullptr ? *config_slot() : nullptr;
    void *handle = nullptr;
    const int rc = accept ? css_accept_context(&handle, descrs, &r->iov, info, options,
                                               &r->dirflags, &r->status)
                          : css_create_context(&handle, descrs, &r->iov, info, options, arg,
                                               &r->dirflags, &r->status);
    r->ctx = static_cast<css_ctx_t *>(handle);
    if (rc != 0) {
        asf_css_copy_status(ctl, &r->status);
        detach(ctl, r);
        return -1;
    }
    // Status 1 from the handshake means the chain already has input to deliver; the flag makes the
    // first asf_css_process_in_message ask the chain before it receives anything.
    if (r->status.status == 1)
        r->flags |= 1;
    r->state = ASFCSS_READY;
    ctl->asfcode = 0;
    return 0;
}

/* The chain's output sent, or the rest of it; 0 done, 1 partly sent, -1 failed. */
int send_output(asfcssctx *r, csm_buffer_t *b)
{
    // A partial send also gives a non-negative count, so only send_state tells it from a complete
    // one.
    const int n = asf_css_send(&r->io, b);
    if (n < 0)
        return -1;
    return r->io.send_state == 3 ? 1 : 0;
}

} // namespace

extern "C" {

static int rgetmsg_for_modules(int number, char *buffer, int size)
{
    return rgetmsg(number, buffer, size);
}

const csm_import_fv_t csm_import_fv = {_oschkinternet, rgetmsg_for_modules};

void *asf_css_alloc(size_t size) { return meAlloc(nullptr, size); }
int asf_css_free(void *block) { return meFree(nullptr, block); }

asfcssctx *asf_css_context_alloc(void)
{
    // A failed allocation passes through the init as null, so the caller tests just this result.
    return asf_css_context_init(static_cast<asfcssctx *>(asf_css_alloc(sizeof(asfcssctx))));
}

asfcssctx *asf_css_context_init(asfcssctx *r)
{
    // start_context relies on the zero fill: no chain context, no lent or held buffer, no flags
    // and no partial send.
    if (r != nullptr)
        memset(r, 0, sizeof *r);
    return r;
}

int asf_css_context_free(asfcssctx *r) { return asf_css_free(r); }

void asf_css_copy_status(ASF_Ctl *ctl, const css_status_t *st)
{
    if (ctl == nullptr || st == nullptr)
        return;
    // A chain failure that carries code 0 is reported as CSSE_INTERNAL, so that the caller does
    // not read it as success.
    ctl->asfcode = st->code != 0 ? st->code : CSSE_INTERNAL;
    ctl->oserr = st->code2;
    snprintf(ctl->errstr, sizeof ctl->errstr, "%.*s", CSS_TEXTLEN, st->text);
}

void asf_css_fill_info(css_conninfo_t *info, const css_connvalues_t *v)
{
    memset(info, 0, sizeof *info);
    auto w = [&](int k) { return reinterpret_cast<intptr_t>(v->v[k]); };
    /* first, third, 0, second, fourth, sixth, 0, fifth, seventh, eighth, ninth */
    const int order[] = {0, 2, -1, 1, 3, 5, -1, 4, 6, 7, 8};
    // An entry of -1 leaves its word 0. For example w[3] takes v[1] and w[4] takes v[3], the value
    // start_context insists on for an accept.
    for (int k = 0; k < 11; k++)
        info->w[k] = order[k] < 0 ? 0 : w(order[k]);
    info->w[CSS_INFO_WORDS - 1] = reinterpret_cast<intptr_t>(&csm_import_fv);
}

int asf_css_config_path(char *out, size_t size)
{
    const char *env = idx_ggetenv("TESSARONCONCSMCFG", ROW_TESSARONCONCSMCFG);
    // When tqz_trusted_roots() is nonzero, a path that trusted_config turns down is passed over
    // without an error and the TESSARONDIR default is used.
    if (env != nullptr && *env != 0 && (!tqz_trusted_roots() || trusted_config(env))) {
        snprintf(out, size, "%s", env);
        return 0;
    }
    const char *dir = idx_ggetenv("TESSARONDIR", ROW_TESSARONDIR);
    if (dir == nullptr)
        return -1;
    snprintf(out, size, "%s/etc/concsm.cfg", dir);
    return 0;
}

int asf_css_init(ASF_Ctl *ctl)
{
    if (ctl == nullptr)
        return -1;
    css_list_t **slot = config_slot();
    if (slot == nullptr)
        return fail(ctl, ASFE_NOASSOC);
    std::string path(4096, '\0');
    if (asf_css_config_path(path.data(), path.size()) != 0)
        return -1;
    path.resize(strlen(path.c_str()));
    css_status_t st{};
    if (css_init(slot, path.c_str(), &st) != 0) {
        // The slot is emptied after a failure, so is_css_library_initialized stays 0 and a later
        // asf_css_init_once tries again.
        asf_css_copy_status(ctl, &st);
        *slot = nullptr;
        return -1;
    }
    return 0;
}

int asf_css_init_once(ASF_Ctl *ctl)
{
    if (ctl == nullptr)
        return -1;
    return is_css_library_initialized() ? 0 : asf_css_init(ctl);
}

int asf_css_terminate(ASF_Ctl *ctl)
{
    css_list_t **slot = config_slot();
    // Nothing loaded counts as success, so a repeated terminate does no harm. ctl may be null
    // here; the caller then learns of a failure from the -1 alone.
    if (slot == nullptr || *slot == nullptr)
        return 0;
    css_status_t st{};
    if (css_terminate(slot, &st) != 0) {
        if (ctl != nullptr)
            asf_css_copy_status(ctl, &st);
        return -1;
    }
    return 0;
}

int asf_css_create_context(ASF_Ctl *ctl, const css_connvalues_t *values, const char *options,
                           int32_t arg, css_conninfo_t *info)
{
    if (ctl == nullptr)
        return -1;
    return start_context(ctl, values, options, arg, info, false);
}

int asf_css_accept_context(ASF_Ctl *ctl, const css_connvalues_t *values, const char *options,
                           css_conninfo_t *info)
{
    if (ctl == nullptr)
        return -1;
    // The 0 stands in for arg, which start_context uses only when creating.
    return start_context(ctl, values, options, 0, info, true);
}

// Loops over the record's state: READY, then OUT to get a piece from the chain and SENDING to
// write it, back to OUT while more pieces follow, and READY at the end. On ASF_AGAIN the caller
// must call again with the same buffer, and the saved state picks up where the send stopped.
int asf_css_process_out_message(ASF_Ctl *ctl, rscbufctl *buf)
{
    if (ctl == nullptr)
        return -1;
    bool assoc;
    asfcssctx *r = record_of(ctl, &assoc);
    if (buf == nullptr || buf->p == nullptr || !assoc)
        return fail(ctl, ASFCSS_BADARG);
    if (r == nullptr)
        return fail(ctl, ASFCSS_NOCTX);
    r->io.ctl = ctl;
    csm_buffer_t in{buf->p, buf->size};
    // The limit counts state steps, not pieces: a message of n pieces takes 1 + 2n steps, so 49999
    // pieces still fit. Running out marks the context failed.
    for (int step = 0; step < kMaxPieces; step++) {
        switch (r->state) {
        case ASFCSS_READY:
            // Kept so that a call resuming a partial send can be checked against the buffer it
            // began with.
            r->out_start = buf->p;
            r->out_len = buf->size;
            r->state = ASFCSS_OUT;
            break;
        case ASFCSS_OUT: {
            r->status = css_status_t{};
            csm_buffer_t *out = nullptr;
            if (css_process_out_message(r->ctx, &in, &out, &r->status) != 0) {
                asf_css_copy_status(ctl, &r->status);
                r->piece = 0;
                // A module's own exchange stopped midway, so the chain's code is replaced by
                // ASF_AGAIN and the next call enters the chain again through ASFCSS_OUT.
                if (r->status.code == kOwnPartial && r->io.send_state == 3) {
                    r->state = ASFCSS_OWNPART;
                    ctl->asfcode = ASF_AGAIN;
                } else {
                    r->state = ASFCSS_READY;
                }
                return -1;
            }
            if (r->status.status != 0 && r->status.status != 1)
                return fail(ctl, ASFCSS_BADSTATUS);
            // 2 means the chain has more pieces of this message, 0 that this is the last one.
            r->piece = r->status.status == 1 ? 2 : 0;
            r->held_out = out;
            r->state = ASFCSS_SENDING;
            break;
        }
        case ASFCSS_SENDING: {
            const int s = send_output(r, r->held_out);
            if (s < 0) {
                // Saved because asf_css_buffer_done can overwrite asfcode. With more pieces
                // pending the chain is in the middle of a message, so the context fails for good;
                // after a last piece it returns to READY.
                const int code = ctl->asfcode;
                if (r->piece == 2) {
                    asf_css_buffer_done(ctl, r->held_out, 1);
                    r->state = ASFCSS_FAILED;
                } else {
                    r->state = ASFCSS_READY;
                }
                r->held_out = nullptr;
                ctl->asfcode = code != 0 ? code : CSSE_SEND;
                return -1;
            }
            if (s == 1) {
                // held_out is kept, since the next call sends the rest of that same piece.
                r->state = ASFCSS_PART;
                return fail(ctl, ASF_AGAIN);
            }
            asf_css_buffer_done(ctl, r->held_out, 1);
            r->held_out = nullptr;
            if (r->piece == 2) {
                r->state = ASFCSS_OUT;
                break;
            }
            r->state = ASFCSS_READY;
            ctl->asfcode = 0;
            return 0;
        }
        case ASFCSS_OWNPART:
        case ASFCSS_PART:
            // Part of the first message is already on the wire, so going on with another buffer
            // would mix two messages; the context is marked failed instead.
            if (buf->p != r->out_start || buf->size != r->out_len) {
                r->state = ASFCSS_FAILED;
                return fail(ctl, ASFCSS_OTHERBUF);
            }
            // OWNPART has to run the chain again, while PART already has its piece and only sends
            // what is left.
            r->state = r->state == ASFCSS_OWNPART ? ASFCSS_OUT : ASFCSS_SENDING;
            break;
        // The state is left alone, so incoming pieces still pending in ASFCSS_IN can be fetched
        // after this refusal.
        default:
            return fail(ctl, ASFCSS_BADSTATE);
        }
    }
    r->state = ASFCSS_FAILED;
    return fail(ctl, ASFCSS_BADSTATE);
}

// Delivers one piece per call through r->own, which lies inside the record and is overwritten by
// the next delivery. The caller must therefore finish with *place before calling again, as the
// chain's buffer behind it is also handed back then.
int asf_css_process_in_message(ASF_Ctl *ctl, rscbufctl **place)
{
    if (ctl == nullptr)
        return -1;
    if (place == nullptr)
        return fail(ctl, ASFCSS_BADARG);
    bool assoc;
    asfcssctx *r = record_of(ctl, &assoc);
    if (r == nullptr)
        return fail(ctl, ASFCSS_NOCTX);
    r->io.ctl = ctl;
    for (int step = 0; step < kMaxPieces; step++) {
        switch (r->state) {
        case ASFCSS_READY:
            // Used once after a handshake that left input with the chain: last_recv is still null,
            // so the chain is called without new bytes.
            if ((r->flags & 1) != 0) {
                r->flags &= ~1;
                r->state = ASFCSS_IN;
                break;
            }
            if (r->lent != nullptr) {
                asf_css_buffer_done(ctl, r->lent, 0);
                r->lent = nullptr;
            }
            r->state = ASFCSS_RECEIVING;
            break;
        case ASFCSS_RECEIVING: {
            csm_buffer_t *b = nullptr;
            if (asf_css_recv(&r->io, &b) < 0) {
                r->state = ASFCSS_READY;
                return -1;
            }
            r->last_recv = b;
            r->state = ASFCSS_IN;
            break;
        }
        case ASFCSS_IN: {
            // The piece delivered by the previous call goes back before the chain is asked for the
            // next one.
            if (r->lent != nullptr && (r->piece == 2 || r->piece == 1)) {
                asf_css_buffer_done(ctl, r->lent, 0);
                r->lent = nullptr;
            }
            r->status = css_status_t{};
            csm_buffer_t *out = nullptr;
            if (css_process_in_message(r->ctx, r->last_recv, &out, &r->status) != 0) {
                asf_css_copy_status(ctl, &r->status);
                r->last_recv = nullptr;
                // A disconnect leads to ASFCSS_GONE, which asf_css_release_context accepts just
                // like READY; other errors leave the context open for another message.
                r->state = r->status.code == CSSE_DISCONNECTED ? ASFCSS_GONE : ASFCSS_READY;
                return -1;
            }
            const int sw = r->status.status;
            if (sw == 0 || sw == 1) {
                r->own = rscbufctl{};
                r->own.p = r->own.buff = out != nullptr ? out->data : nullptr;
                r->own.size = r->own.lbuff = out != nullptr ? out->len : 0;
                r->own.type = r->last_recv != nullptr ? RSCBUF_LENT : 0;
                r->lent = out;
                *place = &r->own;
                // On status 1 last_recv is kept, because the next call asks the chain for more
                // output from the same input. On status 0 the input is used up and the next call
                // receives again.
                if (sw == 0) {
                    r->last_recv = nullptr;
                    r->piece = 0;
                    r->state = ASFCSS_READY;
                } else {
                    r->piece = 2;
                    r->state = ASFCSS_IN;
                }
                ctl->asfcode = 0;
                return 0;
            }
            // The chain took the input but has no message yet, so the loop receives more within
            // the same call.
            if (sw == 2) {
                r->last_recv = nullptr;
                r->piece = 1;
                r->state = ASFCSS_RECEIVING;
                break;
            }
            return fail(ctl, ASFCSS_BADSTATUS);
        }
        default:
            // Receiving while a send is unfinished, for example in ASFCSS_PART, ends the context,
            // unlike the outgoing side, which only refuses.
            r->state = ASFCSS_FAILED;
            return fail(ctl, ASFCSS_BADSTATE);
        }
    }
    r->state = ASFCSS_FAILED;
    return fail(ctl, ASFCSS_BADSTATE);
}

int asf_css_release_context(ASF_Ctl *ctl)
{
    if (ctl == nullptr)
        return -1;
    bool assoc;
    asfcssctx *r = record_of(ctl, &assoc);
    if (!assoc)
        return fail(ctl, ASFCSS_BADARG);
    if (r == nullptr)
        return fail(ctl, ASFCSS_NOCTX);
    if (r->ctx == nullptr)
        return 0;
    // Release is for the quiet point between messages. In the middle of one it fails the context,
    // and asf_css_abort_context is then the way to drop it.
    if (r->state != ASFCSS_READY && r->state != ASFCSS_GONE) {
        r->state = ASFCSS_FAILED;
        return fail(ctl, ASFCSS_BADSTATE);
    }
    r->io.ctl = ctl;
    // Must come before the release, because asf_css_buffer_done needs the live chain context.
    if (r->lent != nullptr) {
        asf_css_buffer_done(ctl, r->lent, 0);
        r->lent = nullptr;
    }
    void *handle = r->ctx;
    r->status = css_status_t{};
    const int rc = css_release_context(&handle, &r->status);
    r->ctx = static_cast<css_ctx_t *>(handle);
    // The record goes even when the chain reports an error, so a second release answers
    // ASFCSS_NOCTX.
    if (rc != 0) {
        asf_css_copy_status(ctl, &r->status);
        r->state = ASFCSS_FAILED;
        detach(ctl, r);
        return -1;
    }
    detach(ctl, r);
    return 0;
}

// Works from whatever state the record is in and frees it even if the chain's abort fails. That
// failure shows only in ctl, as the result is still 0.
int asf_css_abort_context(ASF_Ctl *ctl)
{
    if (ctl == nullptr)
        return -1;
    bool assoc;
    asfcssctx *r = record_of(ctl, &assoc);
    if (!assoc)
        return fail(ctl, ASFCSS_BADARG);
    if (r == nullptr)
        return 0;
    if (r->ctx == nullptr) {
        detach(ctl, r);
        return 0;
    }
    r->state = ASFCSS_FAILED;
    r->io.ctl = ctl;
    if (r->lent != nullptr) {
        // The abort often follows an error, so the code that led to it is kept if handing the
        // buffer back sets another.
        const int code = ctl->asfcode;
        asf_css_buffer_done(ctl, r->lent, 0);
        r->lent = nullptr;
        ctl->asfcode = code;
    }
    AbortInfo info{0, kAbortText};
    void *handle = r->ctx;
    css_status_t st{};
    if (css_abort_context(&handle, &info, &st) != 0)
        asf_css_copy_status(ctl, &st);
    r->ctx = nullptr;
    detach(ctl, r);
    return 0;
}

int asf_css_free_send_buffer(ASF_Ctl *ctl, rscbufctl *buf)
{
    if (ctl == nullptr)
        return -1;
    if (buf == nullptr)
        return fail(ctl, ASFCSS_BADARG);
    rscbufctl *held = nullptr;
    // A buffer that already sits in the send slot is reset in place; one that does not is
    // registered there.
    if (bufGet(ctl->ascid, kSlotSend | BUF_PEEK, &held) == 0 && held == buf) {
        net_buffer_reset(buf);
        return 0;
    }
    bufReg(ctl->ascid, kSlotSend, buf);
    return 0;
}

// Frees nothing: a nonzero flag only checks that a record exists. The lent buffer itself goes back
// on the next receive, release or abort.
int asf_css_free_recv_buffer(ASF_Ctl *ctl, int flag)
{
    if (ctl == nullptr)
        return -1;
    if (flag == 0)
        return 0;
    bool assoc;
    asfcssctx *r = record_of(ctl, &assoc);
    if (!assoc)
        return fail(ctl, ASFCSS_BADARG);
    return r != nullptr ? 0 : fail(ctl, ASFCSS_NOCTX);
}

// Hands a buffer back to the chain; callers pass dir 1 for output that was sent and 0 for received
// data. A failure replaces asfcode, so callers reporting an earlier error save it first.
int asf_css_buffer_done(ASF_Ctl *ctl, csm_buffer_t *buf, int dir)
{
    if (ctl == nullptr)
        return -1;
    if (buf == nullptr)
        return fail(ctl, ASFCSS_BADARG);
    bool assoc;
    asfcssctx *r = record_of(ctl, &assoc);
    if (!assoc)
        return fail(ctl, ASFCSS_NOASSOC);
    if (r == nullptr)
        return fail(ctl, ASFCSS_NOCTX);
    css_status_t st{};
    if (css_buffer_done(r->ctx, buf, dir, &st) != 0) {
        asf_css_copy_status(ctl, &st);
        return -1;
    }
    return 0;
}

int is_css_library_initialized(void)
{
    css_list_t **slot = config_slot();
    return slot != nullptr && *slot != nullptr ? 1 : 0;
}

// Tests only that a record is attached, so it is already 1 during the handshake and remains 1 in
// ASFCSS_FAILED.
int is_css_context_established(ASF_Ctl *ctl)
{
    bool assoc;
    return ctl != nullptr && record_of(ctl, &assoc) != nullptr ? 1 : 0;
}

// The direction bits are filled in by the chain during create or accept; without a record the
// answer is 0.
int is_css_send_enabled(ASF_Ctl *ctl)
{
    bool assoc;
    asfcssctx *r = ctl != nullptr ? record_of(ctl, &assoc) : nullptr;
    return r != nullptr && (r->dirflags & CSM_FLAG_OUT) != 0 ? 1 : 0;
}

int is_css_recv_enabled(ASF_Ctl *ctl)
{
    bool assoc;
    asfcssctx *r = ctl != nullptr ? record_of(ctl, &assoc) : nullptr;
    return r != nullptr && (r->dirflags & CSM_FLAG_IN) != 0 ? 1 : 0;
}

int is_css_processing_requested(const NSOpts *o)
{
    return o != nullptr && o->csm != nullptr ? 1 : 0;
}

// Returns the full length when all is sent, a smaller count after a partial send, or -1. If 60 of
// 100 bytes go out, it returns 60 and keeps rest at data + 60 with remaining 40; the next call
// with that buffer sends those 40 and returns 100.
int asf_css_send(void *user, csm_buffer_t *buf)
{
    auto *io = static_cast<asf_css_io_t *>(user);
    if (io == nullptr || buf == nullptr || io->ctl == nullptr)
        return -1;
    if (buf->len == 0)
        return 0;
    uint8_t *from = buf->data;
    int32_t n = buf->len;
    if (io->send_state == 3) {
        // The unsent range must lie inside the buffer now given; otherwise the caller has switched
        // buffers in mid-send.
        if (io->rest < buf->data || io->rest + io->remaining > buf->data + buf->len) {
            io->send_state = 1;
            io->ctl->asfcode = ASFCSS_OTHERBUF;
            return -1;
        }
        from = io->rest;
        n = io->remaining;
    }
    rscbufctl r{};
    r.p = r.buff = from;
    r.size = r.lbuff = n;
    r.type = RSCBUF_CALLER;
    if (slSQIsend(io->ctl, &r) == 0) {
        io->send_state = 2;
        io->rest = nullptr;
        io->remaining = 0;
        return buf->len;
    }
    if (io->ctl->asfcode == ASF_AGAIN) {
        // slSQIsend has moved r.p and r.size to the unsent part, which is saved for the next call.
        io->send_state = 3;
        io->rest = r.p;
        io->remaining = r.size;
        return int(n - r.size);
    }
    io->send_state = 1;
    return -1;
}

// The descriptor lives in io and is reused, so each receive overwrites the previous one. A size of
// 0 is a valid result, and callers test for a negative one.
int asf_css_recv(void *user, csm_buffer_t **slot)
{
    auto *io = static_cast<asf_css_io_t *>(user);
    if (io == nullptr || slot == nullptr || io->ctl == nullptr)
        return -1;
    rscbufctl *r = nullptr;
    if (slSQIrecv(io->ctl, &r) != 0 || r == nullptr)
        return -1;
    io->recvbuf.data = r->p;
    io->recvbuf.len = r->size;
    *slot = &io->recvbuf;
    return r->size;
}

// Only marks the buffer empty; the memory behind it is not freed here.
int asf_css_done(void *user, csm_buffer_t *buf)
{
    if (user == nullptr || buf == nullptr)
        return -1;
    buf->len = 0;
    return 1;
}

} // extern "C"
