/*
 * pl.cpp - the presentation layer, requesting side (pl.h).
 *
 * pfConReq fills the caller's blocks with the server entry's values for one attempt
 * (user, server and database names, an empty server type or protocol name), writes the
 * request, lets the session layer carry it, reads the response and puts the caller's
 * values back. A password goes out only over the SSL transport or to a loopback
 * address, and a request that carries one is never sent a second time in the text form.
 */
#include "net/pl.h"

#include "base/tcb.h"
#include "net/csmasf.h"

#include <string.h>

#include <string>

// pfCSof casts the start of the association's sqlCS memory to pfCS, so a pfCS that outgrew its
// part would run into what follows it.
static_assert(sizeof(pfCS) <= ASF_SQLCS_PART1, "the presentation part must fit its sqlCS part");
static_assert(sizeof(PfSrvBlock) == 28, "the server block is 28 bytes");

namespace {

constexpr int kPool = 1;
constexpr int kAbort = 10;
constexpr int kOldKindDefault = 1;
constexpr int kUnreachable = -908;  // the transport reached no server

// The pool is a small number in a pointer's place. Blocks taken with meAlloc(pool()) must go back
// through meFree with the same pool.
void *pool() { return reinterpret_cast<void *>(intptr_t(kPool)); }

int fail(ASF_Ctl *ctl, int code)
{
    ctl->asfcode = code;
    return -1;
}

// The eight-byte name fields carry no terminator when full, so the length is bounded at 8.
std::string field8(const char *f) { return std::string(f, strnlen(f, 8)); }

void set8(char *dst, const char *src)
{
    memset(dst, 0, 8);
    // At most 7 bytes are copied, so the last byte stays 0; a null source leaves the field all
    // zeros.
    if (src != nullptr)
        memcpy(dst, src, strnlen(src, 7));
}

int be16(const uint8_t *p) { return p[0] << 8 | p[1]; }

/* The connection text with its protocol field replaced: host|service|protocol. */
std::string connection_text(const char *addr, const std::string &proto, std::string *host)
{
    std::string t = addr != nullptr ? addr : "";
    size_t a = t.find('|');
    size_t b = a == std::string::npos ? a : t.find('|', a + 1);
    if (host != nullptr)
        *host = t.substr(0, a);
    // Without a second bar there is no protocol field to replace. "h|svc|a" with protocol "b"
    // becomes "h|svc|b", and a fourth field survives: "h|svc|a|x" becomes "h|svc|b|x". The host of
    // a text without bars is the whole text.
    if (b == std::string::npos || proto.empty())
        return t;
    size_t c = t.find('|', b + 1);
    return t.substr(0, b + 1) + proto + (c == std::string::npos ? "" : t.substr(c));
}

/* What pfConReq changes in the caller's blocks, put back on every exit. */
struct CallerBlocks {
    BParms *b;
    ReqInfo *ri;
    char srvtype[8], protoname[8];
    int32_t level, last;
    UserBlock user;
    char *server = nullptr, *database = nullptr;

    CallerBlocks(BParms *bp, ReqInfo *r) : b(bp), ri(r)
    {
        memcpy(srvtype, b->srvtype, 8);
        memcpy(protoname, b->protoname, 8);
        level = b->level;
        last = b->last;
        user = b->user;
        if (ri != nullptr) {
            server = ri->server;
            database = ri->database;
        }
    }
    ~CallerBlocks()
    {
        memcpy(b->srvtype, srvtype, 8);
        memcpy(b->protoname, protoname, 8);
        b->level = level;
        b->last = last;
        b->user = user;
        if (ri != nullptr) {
            ri->server = server;
            ri->database = database;
        }
    }
};

void free_response(ASF_ConnParm *cp)
{
    frBParms(kPool, cp->rbparms);
    frResp(kPool, cp->resp);
    // Nulled so that a later call, such as the one that opens read_response, does not free the
    // same blocks again.
    cp->rbparms = nullptr;
    cp->resp = nullptr;
}

/* Reads a response body: the binary form after tag 100 or 110, else the older form. */
int read_response(ASF_Ctl *ctl, pfCS *pf, const rscbufctl *resp, ASF_ConnParm *cp,
                  ProcDesc *peer, bool *prelim)
{
    const uint8_t *d = resp != nullptr ? resp->p : nullptr;
    const int32_t n = resp != nullptr ? resp->size : 0;
    int32_t level = 0;
    *prelim = false;
    free_response(cp);
    if (d != nullptr && n >= 2 && (be16(d) == ASC_TAG_REQ || be16(d) == ASC_TAG_RESP2)) {
        *prelim = be16(d) == ASC_TAG_RESP2;
        // The caller's code, such as ASF_REFUSED, is set aside so that the reader starts from 0.
        // It is put back only after a successful read; a body that cannot be read leaves the
        // reader's own code.
        const int32_t code = ctl->asfcode;
        ctl->asfcode = 0;
        int r = ascReadResponse(ctl, d, n, &level, &cp->rbparms, &cp->resp, peer, &pf->repr);
        if (r != 0)
            return -1;
        ctl->asfcode = code;
    } else {
        AscBuf in{const_cast<uint8_t *>(d), n, n};
        if (asc50resp(ctl, pf->request_type, 2, &in, &level, &cp->rbparms, &cp->resp,
                      &cp->rlist, peer, &pf->repr) != 0)
            return -1;
    }
    pf->level = level;
    return 0;
}

/* A connection whose support chain failed on a message is of no further use. */
void drop_support(ASF_Ctl *ctl, pfCS *pf)
{
    // "Again" is no failure: the chain and the connection stay as they are and the caller can
    // repeat the call.
    if (ctl->asfcode == ASF_AGAIN)
        return;
    // The two calls that end the connection may overwrite the error, so code, OS error and text
    // are kept and put back.
    const int code = ctl->asfcode;
    const int oserr = ctl->oserr;
    std::string text = ctl->errstr;
    asf_css_abort_context(ctl);
    slSQIdiscon(ctl, kAbort, nullptr);
    pf->state = PFS_FAILED;
    ctl->asfcode = code;
    ctl->oserr = oserr;
    snprintf(ctl->errstr, ASF_ERRSTR, "%s", text.c_str());
}

} // namespace

extern "C" {

pfCS *pfCSof(Assocctl *a)
{
    if (!asfValidAssoc(a) || a->session != 16 || a->sqlcs == nullptr)
        return nullptr;
    return static_cast<pfCS *>(a->sqlcs);
}

int pfInit(ASF_Ctl *, const ASF_InitParm *) { return slSQIinit(); }
int pfTerm(ASF_Ctl *) { return slSQIterm(); }

int pfConReq(ASF_Ctl *ctl, NSEntry *e, ASF_ConnParm *cp, const ProcDesc *pd, ProcDesc *peer,
             Assocctl *share)
{
    ctl->asfcode = 0;
    ctl->oserr = 0;
    if (e == nullptr || cp == nullptr)
        return fail(ctl, ASFE_BADREQ);
    if (strncmp(e->srvtype, "dr", 2) == 0)
        return fail(ctl, PFE_DRSERVER);
    BParms *b = cp->bparms;
    Req *req = cp->req;
    if (b == nullptr || req == nullptr)
        return fail(ctl, ASFE_BADREQ);
    ReqInfo *ri = req->kind == 1 ? req->info : nullptr;
    // Must be built before the first change below. Its destructor runs on each return from here
    // on, so the entry's names and password do not stay in the caller's blocks.
    CallerBlocks saved(b, ri);

    if (b->srvtype[0] == 0)
        memcpy(b->srvtype, e->srvtype, 8);
    if (b->level == -1)
        b->level = ASC_LEVEL;
    if (b->protoname[0] == 0)
        memcpy(b->protoname, e->protoname, 8);
    if (b->last == -1)
        b->last = 1;
    b->user.kind = e->user.kind;
    b->user.name = e->user.name;
    b->user.password = e->user.password;
    if (ri != nullptr) {
        ri->server = e->server;
        ri->database = e->database;
    }
    const std::string proto = field8(b->protoname);
    std::string host;
    std::string text = connection_text(e->addr, proto, &host);
    // Checked before sqlCSalloc, so a refused password allocates nothing and nothing is sent. The
    // host comes from the entry's connection text and is named in errstr.
    if (!ascPasswordAllowed(&b->user, proto.c_str(), host.c_str())) {
        snprintf(ctl->errstr, ASF_ERRSTR, "%s", host.c_str());
        return fail(ctl, PFE_PWDROUTE);
    }
    if (sqlCSalloc(ctl, 1, field8(b->srvtype).c_str(), proto.c_str()) != 0)
        return -1;
    Assocctl *a = ctl->ascid;
    pfCS *pf = pfCSof(a);
    if (pf == nullptr)
        return fail(ctl, ASFE_NOASSOC);
    memset(pf, 0, sizeof *pf);
    pf->state = PFS_CONNECT;
    memcpy(pf->srv.srvtype, b->srvtype, 8);
    pf->srv.level = b->level;
    memcpy(pf->srv.protoname, b->protoname, 8);
    pf->srv.word = b->last;
    // Each return below calls this first, so the caller sees the server block of a failed attempt
    // too.
    auto copy_out = [&]() {
        if (cp->srvblock != nullptr)
            memcpy(cp->srvblock, &pf->srv, sizeof pf->srv);
    };
    // The request points into `text`, so that string must live until the last slSQIreq below.
    tlConnReq treq{{e->addrkind, text.data()}, (e->opts.keepalive & 1) != 0, e->opts.bufsize};

    // A raw connection stops at the transport: no request is written and no response read.
    // PF_RAWLEVEL later makes pfSend, pfRecv and pfDiscon go to the transport directly, past the
    // session layer.
    if (field8(b->srvtype) == "raw") {
        if (tlConnect(ctl, &treq) != 0) {
            pf->state = PFS_FAILED;
            copy_out();
            return -1;
        }
        pf->level = PF_RAWLEVEL;
        pf->state = PFS_OPEN;
        pf->srv.level = -1;
        free_response(cp);
        if (peer != nullptr)
            *peer = ProcDesc{};
        pf->repr = AscPeerFmt{};
        copy_out();
        return 0;
    }
    if (ri != nullptr)
        pf->request_type = ri->reqtype;
    int oldkind = kOldKindDefault;
    // Request type 11 gives 4 only without a database name, and the name tested is the server
    // entry's, already put into ri above. The result is or-ed into the kind given to slSQIreq.
    if (ri != nullptr) {
        if (ri->reqtype == 6)
            oldkind = 4;
        else if (ri->reqtype == 7)
            oldkind = 2;
        else if (ri->reqtype == 11 && (ri->database == nullptr || ri->database[0] == 0))
            oldkind = 4;
    }
    auto *data = static_cast<uint8_t *>(meAlloc(pool(), ASC_REQMAX));
    if (data == nullptr) {
        pf->state = PFS_FAILED;
        copy_out();
        return fail(ctl, ASFE_NOMEM);
    }
    AscBuf out{data, 0, ASC_REQMAX};
    int binary = 0;
    int r = ascWriteRequest(ctl, &out, b, req, cp->env, const_cast<ProcDesc *>(pd), &binary);
    rscbufctl *resp = nullptr;
    bool retried = false;
    while (r == 0) {
        // Built anew for each pass, since a transport may advance p and size as it sends, as
        // sendpip does, and the text form has its own length. RSCBUF_CALLER keeps sendpip from
        // registering this buffer as the association's.
        rscbufctl reqdesc{};
        reqdesc.p = reqdesc.buff = data;
        reqdesc.size = reqdesc.lbuff = out.len;
        reqdesc.type = RSCBUF_CALLER;
        const int kind = (binary ? SL_KIND_BINARY : SL_KIND_TEXT) | oldkind;
        const int level = pf->srv.level;
        r = slSQIreq(ctl, kind, &treq, e->opts.mux, level, &reqdesc, &resp, share);
        const int code = ctl->asfcode;
        // A refusal or redirection is read like an accepted response; r then becomes -1 while cp
        // keeps what was read.
        if (r == 0 || code == ASF_REFUSED || code == ASF_REDIRECT) {
            bool prelim = false;
            const int rr = read_response(ctl, pf, resp, cp, peer, &prelim);
            if (rr != 0) {
                pf->state = PFS_FAILED;
            } else if (code == ASF_REFUSED || code == ASF_REDIRECT) {
                pf->state = PFS_FAILED;
                Resp *rs = cp->resp;
                if (rs != nullptr && rs->kind == 2 && rs->body != nullptr && rs->body->kind == 2)
                    ctl->oserr = rs->body->status;
                ctl->asfcode = code;
            } else {
                pf->state = PFS_OPEN;
            }
            // A preliminary response leaves the connection not yet open, though the call can
            // return 0: pfConGetResp must still read the final answer and set PFS_OPEN.
            if (prelim)
                pf->state = PFS_PRELIM;
            if (r == 0 && rr != 0)
                r = -1;
            if (code == ASF_REFUSED || code == ASF_REDIRECT)
                r = -1;
            break;
        }
        /* A server that closed the connection on the binary form gets the request once
         * more in the text form, when that form carries it unchanged and it holds no
         * password (which would travel a second time, cut). */
        if (code == SLE_NOCONN && binary && !retried && ascMayRetryText(b, cp->env)) {
            retried = true;
            meFree(pool(), resp);
            resp = nullptr;
            // Clears the binary request so that no bytes of it remain behind a shorter text form.
            memset(data, 0, ASC_REQMAX);
            out = AscBuf{data, 0, ASC_REQMAX};
            r = ascString(ctl, 1, &out, nullptr, &b, &req, &cp->env, const_cast<ProcDesc *>(pd),
                          nullptr);
            binary = 0;
            if (r != 0)
                break;
            ctl->asfcode = 0;
            ctl->oserr = 0;
            // The failed session is ended before the loop tries again. The disconnect may leave a
            // code of its own, hence the second reset of asfcode.
            slSQIdiscon(ctl, kAbort, nullptr);
            ctl->asfcode = 0;
            continue;
        }
        if (code == kUnreachable && ri != nullptr && ri->server != nullptr &&
            ri->server[0] != 0)
            snprintf(ctl->errstr, ASF_ERRSTR, "%s", ri->server);
        break;
    }
    if (r != 0 && pf->state == PFS_CONNECT)
        pf->state = PFS_FAILED;
    meFree(pool(), resp);
    // The request may hold a password. Unlike a memset before a free, explicit_bzero is not
    // optimised away.
    explicit_bzero(data, ASC_REQMAX);
    meFree(pool(), data);
    copy_out();
    return r == 0 ? 0 : -1;
}

int pfConGetResp(ASF_Ctl *ctl, Resp **, SqlEnv **, ProcDesc *peer, ASF_ConnParm *cp)
{
    pfCS *pf = pfCSof(ctl->ascid);
    /* A raw connection has no answer at all: it is open as it is. */
    if (pf != nullptr && pf->level == PF_RAWLEVEL &&
        (pf->state == PFS_PRELIM || pf->state == PFS_OPEN)) {
        pf->state = PFS_OPEN;
        return 0;
    }
    if (pf == nullptr || pf->state != PFS_PRELIM)
        return fail(ctl, ASFE_NOASSOC);
    /* The final answer comes through the support chain once its handshake has run. */
    rscbufctl *m = nullptr;
    const int got = pf->cssctx != nullptr && is_css_recv_enabled(ctl)
                        ? asf_css_process_in_message(ctl, &m)
                        : slSQIrecv(ctl, &m);
    if (got != 0) {
        pf->state = PFS_FAILED;
        return -1;
    }
    /* Tag 111 and the refusal word, then the response's head and items. */
    if (m == nullptr || m->size < 4 || be16(m->p) != ASC_TAG_FINAL) {
        pf->state = PFS_FAILED;
        return fail(ctl, ASCE_MALFORMED);
    }
    const int refused = be16(m->p + 2);
    /* The final answer has the response's own shape behind its two words. */
    std::string body(reinterpret_cast<const char *>(m->p + 2), size_t(m->size - 2));
    // The copy starts at the refusal word, which is overwritten with tag 100 so that read_response
    // takes the binary form: 111, refusal, items becomes 100, items. The refusal was read into
    // `refused` beforehand and is judged after the body, so cp also holds the response that came
    // with a refusal.
    body[0] = 0;
    body[1] = char(ASC_TAG_REQ);
    bool prelim = false;
    rscbufctl r{};
    r.p = reinterpret_cast<uint8_t *>(body.data());
    r.size = int32_t(body.size());
    ctl->asfcode = 0;
    if (read_response(ctl, pf, &r, cp, peer, &prelim) != 0) {
        pf->state = PFS_FAILED;
        return -1;
    }
    if (refused != 0) {
        pf->state = PFS_FAILED;
        Resp *rs = cp->resp;
        if (rs != nullptr && rs->kind == 2 && rs->body != nullptr && rs->body->kind == 2)
            ctl->oserr = rs->body->status;
        return fail(ctl, ASF_REFUSED);
    }
    pf->state = PFS_OPEN;
    return 0;
}

int pfSend(ASF_Ctl *ctl, ASF_DataParm *p)
{
    pfCS *pf = pfCSof(ctl->ascid);
    if (pf == nullptr || (pf->state != PFS_OPEN && pf->state != 17))
        return fail(ctl, ASFE_NOASSOC);
    // pword -1 says that buf holds a buffer; pfRecv marks its results the same way.
    if (p == nullptr || p->pword != -1 || p->buf == nullptr)
        return fail(ctl, ASFE_BADREQ);
    rscbufctl *b = p->buf;
    if (b->size <= 0) {
        net_buffer_reset(b);
        return 0;
    }
    if (pf->cssctx != nullptr) {
        /* A send asked to be repeated keeps its buffer for the repetition. */
        const int r = asf_css_process_out_message(ctl, b);
        if (r != 0 && ctl->asfcode == ASF_AGAIN)
            return r;
        // The buffer is released before drop_support ends the support context, and the code is put
        // back because drop_support reads it and keeps it for the caller.
        const int code = ctl->asfcode;
        asf_css_free_send_buffer(ctl, b);
        ctl->asfcode = code;
        if (r != 0)
            drop_support(ctl, pf);
        return r;
    }
    return pf->level == PF_RAWLEVEL ? tlSend(ctl, b) : slSQIsend(ctl, b);
}

int pfRecv(ASF_Ctl *ctl, ASF_DataParm *p)
{
    Assocctl *a = ctl->ascid;
    pfCS *pf = pfCSof(a);
    if (pf == nullptr || (pf->state != PFS_OPEN && pf->state != 17))
        return fail(ctl, ASFE_NOASSOC);
    if (p == nullptr)
        return fail(ctl, ASFE_BADREQ);
    rscbufctl *b = nullptr;
    int r;
    if (pf->level == PF_RAWLEVEL) {
        r = tlRecv(ctl, &b);
        if (r == 0)
            bufReg(a, BUF_RECV | BUF_NORMAL, b);
    } else if (pf->cssctx != nullptr) {
        r = asf_css_process_in_message(ctl, &b);
        if (r != 0)
            drop_support(ctl, pf);
    } else {
        r = slSQIrecv(ctl, &b);
    }
    if (r != 0) {
        // A failed receive leaves no old buffer in the caller's block.
        p->pword = 0;
        p->buf = nullptr;
        return -1;
    }
    p->pword = -1;
    p->buf = b;
    return 0;
}

int pfDiscon(ASF_Ctl *ctl, int kind, void *block)
{
    Assocctl *a = ctl->ascid;
    pfCS *pf = pfCSof(a);
    const bool abort = kind == kAbort;
    /* Without a presentation part there is no connection to end. */
    if (pf == nullptr)
        return 0;
    int32_t flags = 0;
    rscbufctl *relbuf = nullptr;
    // The type behind block depends on kind: ASF_OptParm for an abort, ASF_ReleaseParm for a
    // release. In the latter, word -1 marks ptr as a last buffer to send.
    if (abort) {
        if (block != nullptr)
            flags = static_cast<ASF_OptParm *>(block)->opt;
    } else if (block != nullptr) {
        auto *rel = static_cast<ASF_ReleaseParm *>(block);
        flags = rel->opt;
        if (rel->word == -1)
            relbuf = static_cast<rscbufctl *>(rel->ptr);
    }
    if (pf->level == PF_RAWLEVEL) {
        pf->state = PFS_CLOSED;
        int r = a->tlcs != nullptr ? tlDiscon(ctl, kind | (flags & TLD_NOW)) : 0;
        // A failed release keeps the association's memory so that an abort can still follow; an
        // abort frees it whatever the transport answered.
        if (r == 0 || abort)
            sqlCSfree(a);
        return r;
    }
    if (!abort) {
        // A connection in another state has no orderly release and has to be ended by an abort.
        if (pf->state != PFS_OPEN)
            return fail(ctl, pf->state == PFS_FAILED ? ASF_CUT : ASFE_BADREQ);
        if (pf->cssctx != nullptr) {
            /* The last message goes through the chain, then the modules' release. */
            int r = relbuf != nullptr && relbuf->size > 0 ? asf_css_process_out_message(ctl, relbuf)
                                                          : 0;
            if (r == 0)
                r = asf_css_release_context(ctl);
            if (r != 0) {
                drop_support(ctl, pf);
                sqlCSfree(a);
                return -1;
            }
            // The chain has already taken the last message, so the session layer must not send it
            // again.
            relbuf = nullptr;
        }
        pf->state = PFS_CLOSED;
        int r = slSQIdiscon(ctl, kind, relbuf);
        if (r != 0)
            return r;
        sqlCSfree(a);
        return 0;
    }
    int r = 0;
    if (pf->cssctx != nullptr)
        asf_css_abort_context(ctl);
    // The state is already PFS_CLOSED after a release whose slSQIdiscon failed. The abort then
    // skips a second disconnect and just frees.
    if (pf->state != PFS_CLOSED) {
        pf->state = PFS_CLOSED;
        r = slSQIdiscon(ctl, (flags & TLD_NOW) | kAbort, nullptr);
    }
    sqlCSfree(a);
    return r;
}

int pfResync(ASF_Ctl *ctl)
{
    pfCS *pf = pfCSof(ctl->ascid);
    if (pf == nullptr || pf->state != PFS_OPEN)
        return fail(ctl, ASFE_NOASSOC);
    return slSQIresync(ctl);
}

int pfAttrib(ASF_Ctl *ctl, ASF_AttrParm *attr, ASF_Request *)
{
    pfCS *pf = pfCSof(ctl->ascid);
    if (pf == nullptr)
        return fail(ctl, ASFE_NOASSOC);
    if (attr == nullptr)
        return fail(ctl, ASFE_BADREQ);
    switch (attr->code) {
    case 2:
        // The value points into the association's own memory, so it must not be used after
        // sqlCSfree.
        attr->value = &pf->srv;
        return 0;
    case 258:
        return 0;
    default:
        return slSQIattrib(ctl, attr->code, &attr->value);
    }
}

int pfSave(ASF_Ctl *ctl, OpBuf *ctx)
{
    pfCS *pf = pfCSof(ctl->ascid);
    if (pf == nullptr)
        return 0;  // nothing of a presentation layer to save
    /* A support chain's state lives in its modules and cannot move to another process. */
    if (pf->cssctx != nullptr)
        return fail(ctl, ASFE_NOSERVICE);
    int64_t off;
    auto *p = static_cast<uint8_t *>(opAlloc(ctx, 64, &off));
    if (p == nullptr)
        return fail(ctl, SLE_STEP);
    // Bytes 36 to 39 belong to no field and stay 0.
    memset(p, 0, 64);
    // Numbers are stored high byte first, so 258 becomes 0, 0, 1, 2. pfRestore reads from the same
    // offsets, so a change here needs the same change there.
    auto put = [&](int at, int32_t v) {
        for (int j = 0; j < 4; j++)
            p[at + j] = uint8_t(uint32_t(v) >> (24 - 8 * j));
    };
    put(0, pf->state);
    put(4, pf->level);
    put(8, pf->request_type);
    memcpy(p + 12, pf->srv.srvtype, 8);
    put(20, pf->srv.level);
    memcpy(p + 24, pf->srv.protoname, 8);
    put(32, pf->srv.word);
    const int32_t repr[6] = {pf->repr.fmt[0], pf->repr.fmt[1], pf->repr.fmt[2],
                             pf->repr.floatfmt, pf->repr.word, pf->repr.last};
    for (int k = 0; k < 6; k++)
        put(40 + 4 * k, repr[k]);
    // The session layer's part follows in the same buffer, and pfRestore takes the two in this
    // order.
    if (slSQIsave(ctl, ctx) != 0)
        return -1;
    // Set after the old state went into the buffer: the restoring process gets the connection as
    // it was, while this side no longer counts as open.
    pf->state = PFS_SAVED;
    return 0;
}

int pfRestore(ASF_Ctl *ctl, OpBuf *ctx)
{
    /* An association saved without a presentation part left nothing behind. */
    if (ctx == nullptr || ctx->length - ctx->used < 64)
        return 0;
    int64_t off;
    auto *p = static_cast<uint8_t *>(opAlloc(ctx, 64, &off));
    if (p == nullptr)
        return fail(ctl, SLE_STEP);
    auto get = [&](int at) {
        return int32_t(uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 |
                       uint32_t(p[at + 2]) << 8 | p[at + 3]);
    };
    // Nine bytes leave a terminator even behind a field with all 8 bytes in use.
    char st[9] = {}, pn[9] = {};
    memcpy(st, p + 12, 8);
    memcpy(pn, p + 24, 8);
    if (sqlCSalloc(ctl, 0, st, pn) != 0)
        return -1;
    pfCS *pf = pfCSof(ctl->ascid);
    if (pf == nullptr)
        return fail(ctl, ASFE_NOASSOC);
    pf->level = get(4);
    pf->request_type = get(8);
    set8(pf->srv.srvtype, st);
    pf->srv.level = get(20);
    set8(pf->srv.protoname, pn);
    pf->srv.word = get(32);
    pf->repr = AscPeerFmt{{get(40), get(44), get(48)}, get(52), get(56), get(60)};
    if (slSQIrestore(ctl, ctx) != 0) {
        pf->state = PFS_FAILED;
        return -1;
    }
    // Taken over last: until the session layer is restored too, the connection must not look open.
    pf->state = get(0);
    return 0;
}

} // extern "C"
