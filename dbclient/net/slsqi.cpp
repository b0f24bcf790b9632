/*
 * slsqi.cpp - the session layer, requesting side (sl.h): the connect exchange (transport
 * connect, the request sent behind its session header, the response collected and
 * classified), then data messages with or without headers, resynchronisation,
 * disconnect, attributes, save and restore.
 *
 * The connect runs synchronously: the three steps (send the first piece, send the rest,
 * collect the response) are dispatched until the state is 13, 20 or 100. A response
 * header is collected across any split of the transport's reads; its length must lie in
 * 16-2056 unless the old-style answer rule settles it, and its body is collected into a
 * block of exactly that length before anything reads it.
 *
 * Buffers: the transport's buffers stay in the owner's slots; its receive buffer is
 * the connection's receive channel buffer, read into directly by every association on
 * the connection, and holds, after the response, the first bytes of the next data. What
 * slSQIrecv delivers is a descriptor (slCS.deliver) over bytes of that buffer, valid
 * until the next receive.
 *
 * Sharing: a connect given an association whose connection carries headers and
 * multiplexing (and has an id free) is sent as type 10 over that connection, with
 * buffers of its own and the transport structure linked; a refusal of sharing (12)
 * repeats it over a connection of its own. Single-threaded, an association never waits
 * for the receive side: a data message for another association of the connection stays
 * where it is, and the receive answers 6 (repeat) until that association has taken it.
 */
#include "net/sl.h"

#include "base/tcb.h"

#include <string.h>

#include <algorithm>

/* The session part starts at the first 8-byte boundary of the sqlCS's second part. */
static_assert(sizeof(slCS) + 7 <= ASF_SQLCS_PART2, "the session part must fit its sqlCS part");

namespace {

constexpr int kPool = 1;
constexpr int kSlotSend = BUF_SEND | BUF_NORMAL;
constexpr int kSlotRecv = BUF_RECV | BUF_NORMAL;
constexpr int kSlotXSend = BUF_SEND | BUF_EXPT;
constexpr int kAbort = 10;
constexpr int kBadMessage = -408;  // a message type no peer sends on an open connection
constexpr int kRecvLoops = 100000;  // pieces of one receive before it gives up

void *pool() { return reinterpret_cast<void *>(intptr_t(kPool)); }

int fail(ASF_Ctl *ctl, int code)
{
    ctl->asfcode = code;
    return -1;
}

int fail_state(ASF_Ctl *ctl, slCS *s, int code)
{
    s->state = SLS_FAILED;
    return fail(ctl, code);
}

void free_common(SlCommon *c)
{
    if (c == nullptr)
        return;
    meFree(pool(), c->peer);
    meFree(pool(), c);
}

/* Reads the next piece into the connection's receive buffer. The buffer is the
 * channel's from the first read of the connect on (taken then from the owner's slot
 * 10); every later read goes into it directly, so that associations sharing the
 * connection read into the same buffer. On failure the channel keeps it. */
int receive_more(ASF_Ctl *ctl, slCS *s)
{
    SlChannel &rc = s->common->ch[SL_CH_RECV];
    if (rc.buf != nullptr) {
        rc.buf->p = rc.buf->buff;
        rc.buf->size = 0;
    }
    return tlRecv(ctl, &rc.buf) == 0 ? 0 : -1;
}

/* The owner of a connection keeps its receive buffer registered in slot 10, where the
 * transport frees it when the connection closes. */
void home_recv_buffer(Assocctl *a, slCS *s)
{
    rscbufctl *held = nullptr;
    rscbufctl *b = s->common->ch[SL_CH_RECV].buf;
    if (b != nullptr && bufGet(a, kSlotRecv | BUF_PEEK, &held) != 0)
        bufReg(a, kSlotRecv, b);
}

/* The buffers a shared connect makes for its association (slots 9, 5 and 6), and their
 * release when it leaves the connection. */
int make_mux_buffers(Assocctl *a, Assocctl *share)
{
    rscbufctl *model = nullptr;
    uint8_t *status = nullptr;
    if (bufGet(share, kSlotSend | BUF_PEEK, &model) != 0 || bufStateGet(a, &status) < 0 ||
        status == nullptr)
        return -1;
    auto record = [](uint8_t *buff, int32_t n, int32_t off) {
        auto *r = static_cast<rscbufctl *>(meAlloc(nullptr, sizeof(rscbufctl)));
        if (r != nullptr) {
            memset(r, 0, sizeof *r);
            r->buff = buff;
            r->lbuff = n;
            r->p_offset = off;
            net_buffer_reset(r);
        }
        return r;
    };
    auto *sb = static_cast<uint8_t *>(meAlloc(nullptr, size_t(model->lbuff)));
    auto *xb = static_cast<uint8_t *>(meAlloc(nullptr, 1));
    rscbufctl *send = sb != nullptr ? record(sb, model->lbuff, a->hdrroom) : nullptr;
    rscbufctl *xsend = xb != nullptr ? record(xb, 1, 0) : nullptr;
    rscbufctl *xrecv = record(status + 1, 1, 0);
    if (send == nullptr || xsend == nullptr || xrecv == nullptr ||
        bufReg(a, kSlotSend, send) != 0 || bufReg(a, kSlotXSend, xsend) != 0 ||
        bufReg(a, BUF_RECV | BUF_EXPT, xrecv) != 0) {
        for (int k : {ASF_SLOT_SEND, ASF_SLOT_XSEND, ASF_SLOT_XRECV})
            a->slot[k] = nullptr;
        meFree(nullptr, sb);
        meFree(nullptr, xb);
        meFree(nullptr, send);
        meFree(nullptr, xsend);
        meFree(nullptr, xrecv);
        return -1;
    }
    return 0;
}

void free_own_buffers(Assocctl *a)
{
    for (int slot : {kSlotSend, kSlotXSend, BUF_RECV | BUF_EXPT}) {
        rscbufctl *b = nullptr;
        if (bufGet(a, slot, &b) != 0)
            continue;
        if (slot != (BUF_RECV | BUF_EXPT))
            meFree(nullptr, b->buff);
        meFree(nullptr, b);
    }
}

/* An association leaves a connection that others still use: its entry, its own
 * buffers and its link to the shared transport go; the connection's receive buffer
 * stays with the connection. */
void leave_shared(Assocctl *a, slCS *s)
{
    SlCommon *c = s->common;
    c->users--;
    c->assoc[s->mux_id] = nullptr;
    rscbufctl *held = nullptr;
    if (bufGet(a, kSlotRecv | BUF_PEEK, &held) == 0 && held == c->ch[SL_CH_RECV].buf)
        bufGet(a, kSlotRecv, &held);
    for (SlChannel &ch : c->ch)
        if (ch.owner == a)
            ch.owner = nullptr;
    free_own_buffers(a);
    a->tlcs = nullptr;
    a->tlcs_size = 0;
    a->netcb = nullptr;
    a->opvec = nullptr;
    s->common = nullptr;
    s->mux_id = 0;
    s->flags = 0;
}

/* The old-style answer rule: a responder that sends no session header had its first
 * bytes taken as header bytes. Answers true when the header is settled (a synthesised
 * type 8 or 9, or type 0 when the bytes to give back came from an earlier read). */
bool old_style(slCS *s, SlHdr &h, rscbufctl *b, uint32_t taken)
{
    const int lenfield = h.got >= 2 ? int16_t(uint16_t(h.raw[0] << 8 | h.raw[1])) : -1;
    const int kind = s->step.oldkind;
    if (h.got < SL_HDRLEN && !(h.got >= 2 && lenfield == 15 && kind == 4))
        return false;
    auto give_back = [&](uint32_t n, int type) {
        if (taken < n) {
            h.type = 0;
            return;
        }
        b->p -= n;
        b->size += int32_t(n);
        h.type = uint8_t(type);
    };
    switch (kind) {
    case 1:
        if (lenfield == 15 && h.got == SL_HDRLEN && h.raw[3] == 15)
            give_back(2, SL_OLDACCEPT);
        else if (lenfield == 15)
            give_back(4, SL_OLDREFUSE);
        else
            give_back(h.got, SL_OLDREFUSE);
        break;
    case 2:
        if (lenfield == 15)
            give_back(4, SL_OLDACCEPT);
        else
            give_back(h.got, SL_OLDREFUSE);
        break;
    case 4:
        if (lenfield == 15) {
            b->p = b->buff + 2;
            b->size = 0;
            h.type = SL_OLDACCEPT;
        } else {
            give_back(h.got, SL_OLDREFUSE);
        }
        break;
    default:
        h = SlHdr{};
        return true;
    }
    h.got = SL_HDRLEN;
    h.id = 0;
    h.word = 0;
    h.length = b->size + SL_HDRLEN;
    return true;
}

/* Step 10: the transport is connected; the first piece of the request goes out. */
int req_connected(ASF_Ctl *ctl, Assocctl *a, slCS *s)
{
    if (ctl->asfcode != 0) {
        s->state = SLS_FAILED;
        return -1;
    }
    s->state = SLS_SENDREQ;
    rscbufctl *b = nullptr;
    if (bufGet(a, kSlotSend, &b) != 0)
        return fail_state(ctl, s, SLE_NOSLOT);
    net_buffer_reset(b);
    SlCommon *c = s->common;
    SlHdr &h = c->ch[SL_CH_SEND].hdr;
    uint8_t *start = b->p;
    int32_t hdrbytes = 0;
    if (c->level >= 60) {
        int32_t len = s->step.reqbuf->size;
        uint8_t *p = b->p;
        if (slHdrPut(b->buff, &p, &len, h.type, h.id, 0) != 0) {
            bufReg(a, kSlotSend, b);
            return fail_state(ctl, s, SLE_PROTO);
        }
        /* Without headers later messages use the room the header took. */
        if ((s->flags & SLF_HEADERS) == 0)
            b->p_offset -= SL_HDRLEN;
        start = p;
        hdrbytes = SL_HDRLEN;
        if (s->step.kind == SL_KIND_TEXT) {
            uint8_t raw[SL_HDRLEN];
            memcpy(raw, p, SL_HDRLEN);
            char text[SL_HDRTEXTLEN];
            if (slHdrText(raw, text) != 0 || (b->buff + b->lbuff) - p < SL_HDRTEXTLEN) {
                bufReg(a, kSlotSend, b);
                return fail_state(ctl, s, SLE_PROTO);
            }
            memcpy(p, text, SL_HDRTEXTLEN);
            hdrbytes = SL_HDRTEXTLEN;
        }
    }
    const int32_t room = int32_t((b->buff + b->lbuff) - start) - hdrbytes;
    const int32_t rest = s->step.reqbuf->size - int32_t(s->step.sent);
    const int32_t n = std::max(0, std::min(rest, room));
    memcpy(start + hdrbytes, s->step.reqbuf->p + s->step.sent, size_t(n));
    s->step.sent += uint32_t(n);
    b->p = start;
    b->size = hdrbytes + n;
    tlSend(ctl, b);
    return 1;
}

/* Step 11: the rest of the request, then the first read of the response. */
int req_sending(ASF_Ctl *ctl, Assocctl *a, slCS *s)
{
    if (ctl->asfcode != 0) {
        s->state = SLS_FAILED;
        return -1;
    }
    const int32_t total = s->step.reqbuf->size;
    if (int32_t(s->step.sent) < total) {
        rscbufctl *b = nullptr;
        if (bufGet(a, kSlotSend, &b) != 0)
            return fail_state(ctl, s, SLE_NOSLOT);
        net_buffer_reset(b);
        const int32_t n = std::min(total - int32_t(s->step.sent), b->size);
        memcpy(b->p, s->step.reqbuf->p + s->step.sent, size_t(n));
        b->size = n;
        s->step.sent += uint32_t(n);
        tlSend(ctl, b);
        return 1;
    }
    s->state = SLS_RECVRESP;
    SlChannel &rc = s->common->ch[SL_CH_RECV];
    if (rc.buf != nullptr && rc.buf->size > 0)
        return 1;
    receive_more(ctl, s);
    return 1;
}

/* Step 12: the response header and body. */
int req_response(ASF_Ctl *ctl, Assocctl *a, slCS *s)
{
    SlCommon *c = s->common;
    SlChannel &rc = c->ch[SL_CH_RECV];
    if (ctl->asfcode != 0 || rc.buf == nullptr) {
        s->state = SLS_FAILED;
        if (ctl->asfcode != SLE_PROTO)
            ctl->asfcode = SLE_NOCONN;
        return -1;
    }
    SlHdr &h = rc.hdr;
    rscbufctl **slot = s->step.respslot;
    if (slot == nullptr)
        return fail_state(ctl, s, SLE_NOCONN);
    if (*slot == nullptr) {
        const uint8_t *d = rc.buf->p;
        int32_t n = rc.buf->size;
        const uint32_t before = h.got;
        int done = slHdrGet(&h, &d, &n);
        rc.buf->p = const_cast<uint8_t *>(d);
        rc.buf->size = n;
        if (done != 0 || h.length < SL_RESPMIN) {
            if (!old_style(s, h, rc.buf, h.got - before)) {
                if (done != 0) {
                    receive_more(ctl, s);
                    return 1;
                }
                return fail_state(ctl, s, SLE_PROTO);
            }
        }
        if (h.length < SL_HDRLEN || h.length > SL_MSGMAX)
            return fail_state(ctl, s, SLE_PROTO);
        switch (h.type) {
        case SL_ACCEPT: case SL_REFUSE: case SL_OLDACCEPT: case SL_OLDREFUSE:
        case SL_MUXACCEPT: case SL_MUXREFUSE: case SL_LATER:
            break;
        default:
            return fail_state(ctl, s, SLE_PROTO);
        }
        if ((h.id & 0x80) == 0)
            s->flags &= uint8_t(~(SLF_HEADERS | SLF_MUX));
        h.id &= 0x7f;
        if (h.type != SL_MUXACCEPT && h.type != SL_MUXREFUSE) {
            c->peer_level = h.id;
            c->level = std::min(c->level, c->peer_level);
        }
        const int32_t body = h.length - SL_HDRLEN;
        auto *r = static_cast<rscbufctl *>(meAlloc(pool(), sizeof(rscbufctl) + size_t(body)));
        if (r == nullptr)
            return fail_state(ctl, s, ASFE_NOMEM);
        memset(r, 0, sizeof(rscbufctl));
        r->buff = r->p = body > 0 ? reinterpret_cast<uint8_t *>(r + 1) : nullptr;
        r->lbuff = body;
        r->size = 0;
        r->type = RSCBUF_LENT;
        *slot = r;
    }
    rscbufctl *r = *slot;
    const int32_t m = std::min(rc.buf->size, r->lbuff - r->size);
    if (m > 0) {
        memcpy(r->buff + r->size, rc.buf->p, size_t(m));
        memset(rc.buf->p, 0, size_t(m));
        rc.buf->p += m;
        rc.buf->size -= m;
        r->size += m;
    }
    if (r->size < r->lbuff) {
        receive_more(ctl, s);
        return 1;
    }
    if (s->mux_id == 0)
        home_recv_buffer(a, s);
    r->p = r->buff;
    const int type = h.type;
    h = SlHdr{};
    switch (type) {
    case SL_ACCEPT:
    case SL_OLDACCEPT:
    case SL_MUXACCEPT:
        s->state = SLS_OPEN;
        ctl->asfcode = 0;
        return 1;
    case SL_MUXREFUSE:
        ctl->asfcode = ASF_NOMUX;
        s->state = SLS_DONE;
        return 1;
    default:
        ctl->asfcode = type == SL_LATER ? ASF_REDIRECT : ASF_REFUSED;
        s->state = SLS_DONE;
        break;
    }
    /* A refused or postponed connect closes the connection it owns. */
    if (s->mux_id == 0 && a->tlcs != nullptr) {
        const int code = ctl->asfcode;
        rc.buf = nullptr;
        tlDiscon(ctl, kAbort);
        ctl->asfcode = code;
    }
    return 1;
}

/* Runs the connect steps until the exchange has an outcome. */
void req_drive(ASF_Ctl *ctl, Assocctl *a, slCS *s)
{
    for (;;) {
        switch (s->state) {
        case SLS_CONNECT: req_connected(ctl, a, s); break;
        case SLS_SENDREQ: req_sending(ctl, a, s); break;
        case SLS_RECVRESP: req_response(ctl, a, s); break;
        case SLS_OPEN:
            s->step = SlConnStep{};
            s->common->ch[SL_CH_RECV].hdr = SlHdr{};
            return;
        case SLS_DONE:
        case SLS_FAILED:
            return;
        default:
            s->state = SLS_FAILED;
            ctl->asfcode = SLE_STEP;
            return;
        }
    }
}

} // namespace

extern "C" {

slCS *slCSof(Assocctl *a)
{
    if (!asfValidAssoc(a) || a->session != 16 || a->sqlcs_part2 == nullptr)
        return nullptr;
    const uintptr_t p = (reinterpret_cast<uintptr_t>(a->sqlcs_part2) + 7) & ~uintptr_t(7);
    return reinterpret_cast<slCS *>(p);
}

int slSQIinit(void) { return 0; }
int slSQIterm(void) { return 0; }

int new_mux_id(Assocctl *a)
{
    slCS *s = slCSof(a);
    if (s == nullptr || s->common == nullptr)
        return -1;
    for (int id = 1; id < SL_MAXMUX; id++)
        if (s->common->assoc[id] == nullptr)
            return id;
    return -1;
}

int slSQIreq(ASF_Ctl *ctl, int kind, const tlConnReq *treq, int mux, int level,
             rscbufctl *request, rscbufctl **resp, Assocctl *share)
{
    Assocctl *a = ctl->ascid;
    slCS *s = slCSof(a);
    if (s == nullptr)
        return fail(ctl, ASFE_NOASSOC);
    if (treq == nullptr || request == nullptr || resp == nullptr)
        return fail(ctl, ASFE_BADREQ);
    for (int attempt = 0; attempt < 2; attempt++) {
        s->state = SLS_CONNECT;
        s->step = SlConnStep{};
        s->cond = 0;
        s->mux_id = 0;
        s->flags = 0;
        s->sendhdr = 0;
        *resp = nullptr;
        ctl->asfcode = 0;
        slCS *ss = share != nullptr && share != a ? slCSof(share) : nullptr;
        const int id = ss != nullptr && ss->common != nullptr && (ss->flags & SLF_MUX) != 0 &&
                               ss->state == SLS_OPEN && share->tlcs != nullptr
                           ? new_mux_id(share)
                           : -1;
        SlCommon *c;
        if (id > 0) {
            /* A further association over the shared connection, under its own id. */
            if (make_mux_buffers(a, share) != 0)
                return fail_state(ctl, s, ASFE_NOMEM);
            c = ss->common;
            s->flags = SLF_HEADERS | SLF_MUX;
            s->common = c;
            s->mux_id = id;
            c->assoc[id] = a;
            c->users++;
            tlCSlink(share, a);
            SlHdr &h = c->ch[SL_CH_SEND].hdr;
            h = SlHdr{};
            h.type = SL_MUXCONNECT;
            h.id = uint8_t(id);
            kind = (kind & 0xff) | SL_KIND_BINARY;
        } else {
            c = static_cast<SlCommon *>(meAlloc(pool(), sizeof(SlCommon)));
            if (c == nullptr)
                return fail_state(ctl, s, ASFE_NOMEM);
            memset(c, 0, sizeof *c);
            c->users = 1;
            c->assoc[0] = a;
            c->addr_kind = treq->addr.kind;
            if (treq->addr.text != nullptr &&
                (c->peer = meStrDup(kPool, treq->addr.text)) == nullptr) {
                free_common(c);
                return fail_state(ctl, s, ASFE_NOMEM);
            }
            c->level = level >= 60 ? uint32_t(level) : 0;
            SlHdr &h = c->ch[SL_CH_SEND].hdr;
            h.type = SL_CONNECT;
            h.id = uint8_t(c->level);
            if (mux) {
                s->flags = SLF_HEADERS | SLF_MUX;
                h.id |= 0x80;
            }
            s->common = c;
            tlConnect(ctl, treq);
        }
        s->flags |= SLF_REQ;
        if (s->mux_id == 0)
            c->ch[SL_CH_RECV].owner = a;
        c->ch[SL_CH_SEND].owner = nullptr;
        s->step.reqbuf = request;
        s->step.sent = 0;
        c->ch[SL_CH_SEND].hdr.length = request->size + SL_HDRLEN;
        c->ch[SL_CH_SEND].hdr.word = 0;
        s->step.kind = kind & 0xf00;
        s->step.respslot = resp;
        s->step.oldkind = kind & 0xff;
        req_drive(ctl, a, s);
        if (ctl->asfcode != ASF_NOMUX || s->mux_id == 0)
            break;
        /* The server will not share its connection: the same connect over one of our
         * own, as if nothing had been shared. */
        meFree(pool(), *resp);
        *resp = nullptr;
        c->ch[SL_CH_SEND].hdr = SlHdr{};
        c->ch[SL_CH_RECV].hdr = SlHdr{};
        leave_shared(a, s);
        share = nullptr;
    }
    return ctl->asfcode == 0 ? 0 : -1;
}

int slSQIsend(ASF_Ctl *ctl, rscbufctl *buf)
{
    slCS *s = slCSof(ctl->ascid);
    if (s == nullptr || s->common == nullptr)
        return fail(ctl, ASFE_NOASSOC);
    if (buf == nullptr)
        return fail(ctl, ASFE_BADREQ);
    /* A header already in front of data that went out in part is not written again. */
    if ((s->flags & SLF_HEADERS) != 0 && !s->sendhdr) {
        const int id = (s->flags & SLF_MUX) != 0 ? s->mux_id : 0;
        if (slHdrPut(buf->buff, &buf->p, &buf->size, SL_DATA, id, 0) != 0)
            return fail(ctl, SLE_PROTO);
        s->sendhdr = 1;
    }
    SlChannel &sc = s->common->ch[SL_CH_SEND];
    if ((s->flags & SLF_MUX) != 0) {
        if (sc.owner != nullptr && sc.owner != ctl->ascid)
            return fail_state(ctl, s, SLE_PROTO);
        sc.owner = ctl->ascid;
    }
    int r = tlSend(ctl, buf);
    if (r == 0) {
        s->sendhdr = 0;
        sc.hdr = SlHdr{};
    }
    sc.owner = nullptr;
    return r;
}

int slSQIrecv(ASF_Ctl *ctl, rscbufctl **out)
{
    Assocctl *a = ctl->ascid;
    slCS *s = slCSof(a);
    if (s == nullptr || s->common == nullptr)
        return fail(ctl, ASFE_NOASSOC);
    if (out == nullptr)
        return fail(ctl, ASFE_BADREQ);
    *out = nullptr;
    SlCommon *c = s->common;
    SlChannel &rc = c->ch[SL_CH_RECV];
    if (rc.buf == nullptr)
        return fail_state(ctl, s, SLE_NOCHAN);
    rscbufctl &d = s->deliver;
    auto deliver = [&](int32_t n) {
        d = rscbufctl{};
        d.p = rc.buf->p;
        d.size = n;
        d.buff = rc.buf->buff;
        d.lbuff = rc.buf->lbuff;
        d.type = RSCBUF_LENT;
        d.p_offset = a->hdrroom;
        rc.buf->p += n;
        rc.buf->size -= n;
        *out = &d;
        ctl->asfcode = 0;
        return 0;
    };
    for (int loop = 0; loop < kRecvLoops; loop++) {
        if (rc.buf->size <= 0 && receive_more(ctl, s) != 0)
            return -1;
        if ((s->flags & SLF_HEADERS) == 0)
            return deliver(rc.buf->size);
        SlHdr &h = rc.hdr;
        while (h.got < SL_HDRLEN) {
            const uint8_t *p = rc.buf->p;
            int32_t n = rc.buf->size;
            slHdrGet(&h, &p, &n);
            rc.buf->p = const_cast<uint8_t *>(p);
            rc.buf->size = n;
            if (h.got < SL_HDRLEN && receive_more(ctl, s) != 0)
                return -1;
        }
        if (h.length <= SL_HDRLEN)
            return fail_state(ctl, s, SLE_PROTO);
        switch (h.type) {
        case SL_DATA:
        case SL_MUXACCEPT: {
            if ((s->flags & SLF_MUX) == 0 && (h.id != 0 || h.type == SL_MUXACCEPT))
                return fail_state(ctl, s, SLE_PROTO);
            if (h.id >= SL_MAXMUX || c->assoc[h.id] == nullptr)
                return fail_state(ctl, s, SLE_PROTO);
            /* A message for another association of the connection waits for it. */
            if (h.id != s->mux_id || h.type != SL_DATA)
                return fail(ctl, ASF_AGAIN);
            if (rc.buf->size <= 0 && receive_more(ctl, s) != 0)
                return -1;
            const int32_t n = std::min(h.length - SL_HDRLEN, rc.buf->size);
            h.length -= n;
            if (h.length == SL_HDRLEN)
                h = SlHdr{};
            return deliver(n);
        }
        case SL_MUXCONNECT: {
            /* No association of this process listens for shared connects: refuse it,
             * then drop its body. */
            rscbufctl *sb = nullptr;
            if (bufGet(a, kSlotSend | BUF_PEEK, &sb) == 0) {
                net_buffer_reset(sb);
                memset(sb->p, 0, size_t(std::min<int32_t>(16, sb->size)));
                sb->size = 16;
                if (slHdrPut(sb->buff, &sb->p, &sb->size, SL_MUXREFUSE, 0x80, 0) == 0) {
                    const int32_t t = ctl->timeout;
                    ctl->timeout = -1;
                    tlSend(ctl, sb);
                    ctl->timeout = t;
                } else {
                    net_buffer_reset(sb);
                }
            }
            int32_t skip = h.length - SL_HDRLEN;
            while (skip > 0) {
                if (rc.buf->size <= 0 && receive_more(ctl, s) != 0)
                    return -1;
                const int32_t n = std::min(skip, rc.buf->size);
                rc.buf->p += n;
                rc.buf->size -= n;
                skip -= n;
            }
            h = SlHdr{};
            c->ch[SL_CH_SEND].hdr = SlHdr{};
            ctl->asfcode = 0;
            continue;
        }
        default:
            return fail(ctl, kBadMessage);
        }
    }
    return fail_state(ctl, s, SLE_PROTO);
}

int slSQIdiscon(ASF_Ctl *ctl, int kind, rscbufctl *relbuf)
{
    if ((kind & ~TLD_NOW) != kAbort)
        kind &= ~TLD_NOW;
    Assocctl *a = ctl->ascid;
    slCS *s = slCSof(a);
    if (s == nullptr)
        return fail(ctl, ASFE_NOASSOC);
    const bool abort = (kind & ~TLD_NOW) == kAbort;
    if (s->state == SLS_DONE) {
        /* A refused shared connect leaves the connection to the others. */
        if (s->mux_id != 0 && s->common != nullptr) {
            leave_shared(a, s);
            s->state = SLS_CLOSED;
            ctl->asfcode = 0;
            return 0;
        }
        if (a->tlcs != nullptr)
            tlDiscon(ctl, kind);
        free_common(s->common);
        s->common = nullptr;
        s->state = SLS_CLOSED;
        ctl->asfcode = 0;
        return 0;
    }
    switch (s->state) {
    case SLS_CLOSED:
        return 0;
    case SLS_FAILED:
        if (!abort)
            return fail(ctl, ASFE_BADREQ);
        break;
    case SLS_OPEN:
        if (!abort && relbuf != nullptr) {
            s->state = SLS_RELEASING;
            if (tlSend(ctl, relbuf) != 0) {
                s->state = SLS_FAILED;
                return -1;
            }
        }
        s->state = SLS_CLOSED;
        break;
    default:
        if (!abort)
            return fail(ctl, SLE_STATE);
        break;
    }
    s->state = SLS_CLOSED;
    SlCommon *c = s->common;
    int r = 0;
    if (c != nullptr && c->users <= 1) {
        c->users = 0;
        /* The transport frees the buffers it finds in the slots. */
        rscbufctl *held = nullptr;
        if (c->ch[SL_CH_RECV].buf != nullptr && bufGet(a, kSlotRecv | BUF_PEEK, &held) != 0)
            bufReg(a, kSlotRecv, c->ch[SL_CH_RECV].buf);
        c->ch[SL_CH_RECV].buf = nullptr;
        if (a->tlcs != nullptr) {
            const int code = ctl->asfcode;
            r = tlDiscon(ctl, kind);
            if (r == 0)
                ctl->asfcode = code;
        }
        free_common(c);
    } else if (c != nullptr) {
        leave_shared(a, s);
    }
    s->common = nullptr;
    if (r == 0 && !abort)
        ctl->asfcode = 0;
    return r;
}

int slSQIresync(ASF_Ctl *ctl)
{
    Assocctl *a = ctl->ascid;
    slCS *s = slCSof(a);
    if (s == nullptr || s->state != SLS_OPEN)
        return fail(ctl, ASFE_NOASSOC);
    if (s->mux_id != 0)
        return 0;
    rscbufctl *x = nullptr;
    if (bufStateGet(a, nullptr) != ASF_KIND_REQ || bufGet(a, kSlotXSend | BUF_PEEK, &x) != 0 ||
        x->lbuff < 1)
        return -1;
    x->p = x->buff;
    x->p[0] = 0x42;
    x->size = 1;
    return tlSndexpt(ctl, x);
}

int slSQIattrib(ASF_Ctl *ctl, int code, void **value)
{
    if (code == 2 || code == 258)
        return 0;
    if (code == 9) {
        slCS *s = slCSof(ctl->ascid);
        if (s == nullptr || s->common == nullptr || value == nullptr)
            return fail(ctl, ASFE_NOASSOC);
        value[0] = &s->common->users;
        value[1] = &s->flags;
        return 0;
    }
    tlAttrReq r{code, value != nullptr ? *value : nullptr};
    int rc = tlAttrib(ctl, &r);
    if (rc == 0 && value != nullptr)
        *value = r.value;
    return rc;
}

int slSQIsave(ASF_Ctl *ctl, OpBuf *area)
{
    slCS *s = slCSof(ctl->ascid);
    if (s == nullptr)
        return fail(ctl, ASFE_NOASSOC);
    int64_t off;
    auto *p = static_cast<uint8_t *>(opAlloc(area, 12, &off));
    if (p == nullptr)
        return fail(ctl, SLE_STEP);
    const uint32_t w[3] = {uint32_t(s->state), s->common ? s->common->level : 0,
                           s->common ? s->common->peer_level : 0};
    for (int k = 0; k < 3; k++)
        for (int j = 0; j < 4; j++)
            p[k * 4 + j] = uint8_t(w[k] >> (24 - 8 * j));
    if (tlSave(ctl, area) != 0)
        return -1;
    s->state = SLS_SAVED;
    return 0;
}

int slSQIrestore(ASF_Ctl *ctl, OpBuf *area)
{
    Assocctl *a = ctl->ascid;
    slCS *s = slCSof(a);
    if (s == nullptr)
        return fail(ctl, ASFE_NOASSOC);
    int64_t off;
    auto *p = static_cast<uint8_t *>(opAlloc(area, 12, &off));
    if (p == nullptr)
        return fail(ctl, SLE_STEP);
    uint32_t w[3];
    for (int k = 0; k < 3; k++)
        w[k] = uint32_t(p[k * 4]) << 24 | uint32_t(p[k * 4 + 1]) << 16 |
               uint32_t(p[k * 4 + 2]) << 8 | p[k * 4 + 3];
    s->state = SLS_RESTORING;
    auto *c = static_cast<SlCommon *>(meAlloc(pool(), sizeof(SlCommon)));
    if (c == nullptr)
        return fail(ctl, ASFE_NOMEM);
    memset(c, 0, sizeof *c);
    c->users = 1;
    c->assoc[0] = a;
    c->ch[SL_CH_RECV].owner = c->ch[SL_CH_SEND].owner = a;
    c->level = w[1];
    c->peer_level = w[2];
    s->step = SlConnStep{};
    s->common = c;
    s->mux_id = 0;
    if (tlRestore(ctl, area) != 0) {
        s->state = SLS_FAILED;
        return -1;
    }
    s->state = int32_t(w[0]);
    /* A saved connection was idle: its receive buffer starts out empty. */
    rscbufctl *b = nullptr;
    if (bufGet(a, kSlotRecv | BUF_PEEK, &b) == 0 && b != nullptr) {
        b->p = b->buff;
        b->size = 0;
        c->ch[SL_CH_RECV].buf = b;
    }
    return 0;
}

} // extern "C"
