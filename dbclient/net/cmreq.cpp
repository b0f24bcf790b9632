/*
 * cmreq.cpp - the connection manager, requesting side (cm.h): one connect request
 * becomes a working association to one server of the name service's list. The walk
 * tries the entries in order with time shares and retries, moves on when a server
 * refuses with a "try another" reason, sleeps between tries of one server (1, 2, 4 ...
 * seconds after the first try of a walk's first server 2, 4, 8 ...), each sleep capped
 * so that the whole walk stays within the connect time (80 seconds by default), follows
 * redirects, and keeps a copy of the entry that connected.
 *
 * The clock and the sleep are the manager's own (cm_set_clock), so that the back-off
 * can be measured on a clock of a test's making. The walk is synchronous; the
 * asynchronous mode has no caller in this system and answers -25563.
 */
#include "net/cm.h"

#include "base/tcb.h"
#include "net/csmasf.h"
#include "net/ns.h"
#include "net/pl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

constexpr int kPool = 1;
constexpr int kAbort = 10;
constexpr int kDefaultTotal = 80;     // seconds of a connect without a time-out
constexpr int kClock = -25566;
constexpr int kNoResponse = -25590;
constexpr int kNoPassword = -952;
constexpr int kEmptyRegistry = -329;

time_t (*g_now)(time_t *) = sysTime;
unsigned (*g_sleep)(unsigned) = tqzOS_sleep;

int fail(ASF_Ctl *ctl, int code)
{
    ctl->asfcode = code;
    return -1;
}

bool service_is(const BParms *b, const char *name)
{
    return strncmp(b->service, name, sizeof b->service) == 0;
}

bool blank(int c) { return c == ' ' || c == '\t'; }

/* Frees the response blocks of a failed attempt. */
void drop_response(ASF_ConnParm *p)
{
    frBParms(kPool, p->rbparms);
    frResp(kPool, p->resp);
    p->rbparms = nullptr;
    p->resp = nullptr;
}

/* Drops the half-made association of a failed attempt; the attempt's result and its
 * text stay. */
void drop_attempt(ASF_Ctl *ctl, ASF_ConnParm *p)
{
    const int32_t code = ctl->asfcode, oserr = ctl->oserr;
    std::string text = ctl->errstr;
    ASF_OptParm o{};
    pfDiscon(ctl, kAbort, &o);
    drop_response(p);
    ctl->asfcode = code;
    ctl->oserr = oserr;
    snprintf(ctl->errstr, ASF_ERRSTR, "%s", text.c_str());
}

void wipe_text(char *s)
{
    if (s != nullptr)
        explicit_bzero(s, strlen(s));
}

/* The first association of the process whose connection goes to the same address,
 * carries multiplexed messages and has room for another association. */
Assocctl *shareable(ASF_Ctl *ctl, const NSEntry *e)
{
    if (e->addr == nullptr || asfglbctl == nullptr)
        return nullptr;
    if (tqzOS_mutexLock(&asfglbctl->lock) != 0)
        return nullptr;
    Assocctl *found = nullptr;
    Assocctl *self = ctl->ascid;
    const int32_t code = ctl->asfcode;
    for (Assocctl *q = asfglbctl->reqq; q != nullptr && found == nullptr; q = q->alcs->next) {
        if (!asfValidAssoc(q))
            break;
        if (q == self)
            continue;
        const NSEntry *k = q->alcs->nsentry;
        if (k == nullptr || k->addr == nullptr || strcmp(k->addr, e->addr) != 0)
            continue;
        void *v[2] = {nullptr, nullptr};
        ctl->ascid = q;
        if (slSQIattrib(ctl, 9, v) == 0 && (*static_cast<uint8_t *>(v[1]) & SLF_MUX) != 0 &&
            *static_cast<int32_t *>(v[0]) < SL_MAXMUX)
            found = q;
        ctl->ascid = self;
    }
    ctl->asfcode = code;
    tqzOS_mutexUnLock(&asfglbctl->lock);
    return found;
}

/* The support chain of an attempt whose entry names a module. The server's first
 * answer was the preliminary one, which carries no answer item; the module's handshake
 * runs, then the final answer is read through the chain. 0 connected; 1 the final
 * answer did not accept (the classification decides, ctl holds the result); -1 the
 * walk ends (ctl holds why: -25590 an answer item came too early, or the chain's code
 * and text). */
int support_attempt(ASF_Ctl *ctl, const NSEntry *e, ASF_ConnParm *p, ProcDesc *peer)
{
    if (asf_css_init_once(ctl) != 0) {
        if (ctl->asfcode == 0)
            ctl->asfcode = CSSE_NOCONFIG;
        return -1;
    }
    if (p->resp != nullptr)
        return fail(ctl, kNoResponse);
    /* The values the modules see: server, host, service and protocol of the connection
     * text, user and database of the entry, and the module text. */
    std::string host, service;
    if (e->addr != nullptr) {
        const std::string t = e->addr;
        const size_t a = t.find('|');
        const size_t b = a == std::string::npos ? a : t.find('|', a + 1);
        host = t.substr(0, a);
        if (a != std::string::npos)
            service = t.substr(a + 1, b == std::string::npos ? b : b - a - 1);
    }
    const char *pn = p->bparms->protoname[0] != 0 ? p->bparms->protoname : e->protoname;
    const std::string proto(pn, strnlen(pn, 8));
    css_connvalues_t v{};
    v.v[0] = e->server != nullptr ? e->server : "";
    v.v[1] = host.c_str();
    v.v[2] = service.c_str();
    v.v[3] = proto.c_str();
    v.v[4] = e->user.name;
    v.v[5] = e->database;
    v.v[8] = e->opts.csm;
    css_conninfo_t info;
    if (asf_css_create_context(ctl, &v, e->opts.csm, 0, &info) != 0) {
        if (ctl->asfcode == 0)
            ctl->asfcode = CSSE_NOCONFIG;
        return -1;
    }
    ctl->asfcode = 0;
    ctl->oserr = 0;
    return pfConGetResp(ctl, &p->resp, nullptr, peer, p) == 0 ? 0 : 1;
}

int failover_timeout()
{
    const char *v = getenv("TESSARONFAILOVERTIME");
    long ms = v != nullptr ? strtol(v, nullptr, 10) * 1000 / 2 : 0;
    return int(std::clamp<long>(ms, 1000, 1000L * 86400));
}

} // namespace

extern "C" {

void cm_set_clock(time_t (*now)(time_t *), unsigned (*sleep)(unsigned))
{
    g_now = now != nullptr ? now : sysTime;
    g_sleep = sleep != nullptr ? sleep : tqzOS_sleep;
}

int cmTimeShare(time_t start, int total, int retries, int left, time_t *now, int *share,
                int *sleep)
{
    if (now == nullptr || share == nullptr || sleep == nullptr)
        return ASFE_NOGLOBAL;
    *sleep = *sleep <= 0 ? 1 : *sleep * 2;
    *share = 0;
    time_t t = g_now(nullptr);
    if (t == time_t(-1) || t < start)
        return kClock;
    *now = t;
    if (retries <= 0 || left <= 0 || total <= 0)
        return 0;
    const long remaining = std::max<long>(0, long(start) + total - long(t));
    *share = int((remaining + left - 1) / left);
    const int cap = (*share + retries - 1) / retries;
    *sleep = std::min(*sleep, cap);
    return 0;
}

int chkConErr(ASF_Ctl *ctl, time_t ref, int share, int *action)
{
    auto within_share = [&]() {
        time_t t = g_now(nullptr);
        if (t == time_t(-1) || t < ref) {
            *action = CM_STOP;
            return kClock;
        }
        *action = t - ref < share ? CM_RETRY : CM_NEXT;
        return 0;
    };
    switch (ctl->asfcode) {
    case 0:
        *action = CM_DONE;
        return 0;
    case ASF_REDIRECT:
        /* A server that keeps asking for later is tried again only within its share,
         * so that the walk ends within the connect time. */
        return within_share();
    case ASF_REFUSED:
        *action = ctl->oserr == -329 || ctl->oserr == -27009 || ctl->oserr == -25539 ? CM_NEXT
                                                                                    : CM_STOP;
        return 0;
    case -27001:
    case -25582:
    case -25580:
    case -908:
        return within_share();
    case -27000:
    case -25599:
    case -25588:
        *action = CM_NEXT;
        return 0;
    default:
        *action = CM_STOP;
        return 0;
    }
}

int redirect_srvaddr(NSEntry *e, const char *text, const char *protocol)
{
    if (e == nullptr || text == nullptr)
        return -1;
    while (blank(*text))
        text++;
    const char *eq = strchr(text, '=');
    if (eq == nullptr)
        return -1;
    const char *value = eq + 1;
    while (blank(*value))
        value++;
    if (*value == 0 || eq == text)
        return -1;
    std::string addr = std::string(value) + "|" + (protocol != nullptr ? protocol : "");
    char *na = meStrDup(kPool, addr.c_str());
    char *ns = meStrDup(kPool, std::string(text, size_t(eq - text)).c_str());
    if (na == nullptr || ns == nullptr) {
        meFree(reinterpret_cast<void *>(intptr_t(kPool)), na);
        meFree(reinterpret_cast<void *>(intptr_t(kPool)), ns);
        return -1;
    }
    meFree(reinterpret_cast<void *>(intptr_t(kPool)), e->addr);
    meFree(reinterpret_cast<void *>(intptr_t(kPool)), e->server);
    e->addr = na;
    e->addrkind = 1;
    e->server = ns;
    e->opts.g[0] = 0;
    e->opts.e[0] = 0;
    return 0;
}

int cmReqSync(ASF_Ctl *ctl, ASF_ConnParm *p, NSReg *reg, time_t start, int total)
{
    struct RegGuard {
        NSReg *r;
        ~RegGuard() { frNSReg(kPool, r); }
    } guard{reg};
    if (p == nullptr || p->bparms == nullptr || p->req == nullptr)
        return fail(ctl, ASFE_BADREQ);
    if (!asfValidAssoc(ctl->ascid))
        return fail(ctl, ASFE_NOASSOC);
    if (asfglbctl == nullptr)
        return fail(ctl, ASFE_NOGLOBAL);
    alCS *a = ctl->ascid->alcs;
    a->bparms = nullptr;
    a->resp = nullptr;
    CmState &cm = a->cm;
    cm.sleep = 0;
    time_t ref = start;
    int share = 0;
    int r = cmTimeShare(start, total, p->retry, reg->count, &ref, &share, &cm.sleep);
    if (r != 0)
        return fail(ctl, r);
    const int32_t caller_timeout = ctl->timeout;
    bool failover = reg->count > 1;
    const int failover_ms = failover ? failover_timeout() : 0;
    struct TimeoutGuard {
        ASF_Ctl *c;
        int32_t t;
        ~TimeoutGuard() { c->timeout = t; }
    } tguard{ctl, caller_timeout};
    if (failover)
        ctl->timeout = failover_ms;

    int32_t result = 0, oserr = 0;
    int last = -1;
    bool connected = false;
    ReqInfo *ri = p->req->kind == 1 ? p->req->info : nullptr;
    for (int i = 0; i < reg->count;) {
        NSEntry *e = &reg->entry[i];
        last = i;
        if (!failover)
            ctl->timeout = caller_timeout;
        if (e->skip != 0) {
            result = e->skip;
            oserr = 0;
            cm.sleep = 0;
            i++;
        } else {
            const bool as17 = e->user.kind == 17;
            if (as17)
                e->user.kind = 1;
            Assocctl *shared = nullptr;
            if (service_is(p->bparms, "zodaver") && strncmp(e->protoname, "ipcshm", 8) != 0 &&
                e->opts.mux != 0)
                shared = shareable(ctl, e);
            else
                e->opts.mux = 0;
            ctl->asfcode = 0;
            ctl->oserr = 0;
            pfConReq(ctl, e, p, &asfglbctl->pinfo, &a->peer.pd, shared);
            if (as17)
                e->user.kind = 17;
            if (ctl->asfcode == 0 && is_css_processing_requested(&e->opts)) {
                const int sr = support_attempt(ctl, e, p, &a->peer.pd);
                if (sr < 0) {
                    result = ctl->asfcode;
                    oserr = ctl->oserr;
                    drop_attempt(ctl, p);
                    break;
                }
                if (sr == 0) {
                    result = 0;
                    connected = true;
                    break;
                }
            } else if (ctl->asfcode == 0) {
                char st[3] = {};
                memcpy(st, p->srvblock != nullptr ? p->srvblock : e->srvtype, 2);
                const bool needs_answer = p->srvblock != nullptr &&
                                          (strncmp(p->srvblock, "ol", 8) == 0 ||
                                           strncmp(p->srvblock, "on", 8) == 0 ||
                                           strncmp(p->srvblock, "se", 8) == 0);
                if (needs_answer && p->resp == nullptr) {
                    drop_attempt(ctl, p);
                    result = kNoResponse;
                    oserr = 0;
                    break;
                }
                result = 0;
                connected = true;
                break;
            }
            result = ctl->asfcode;
            oserr = ctl->oserr;
            int action = CM_STOP;
            int cr = chkConErr(ctl, ref, share, &action);
            if (cr != 0) {
                result = cr;
                drop_attempt(ctl, p);
                break;
            }
            ctl->asfcode = result;
            ctl->oserr = oserr;
            const bool last_entry = i == reg->count - 1;
            if (action == CM_NEXT) {
                if (!(result == ASF_REFUSED && last_entry) || failover)
                    drop_attempt(ctl, p);
                r = cmTimeShare(start, total, p->retry, reg->count - i, &ref, &share, &cm.sleep);
                if (r != 0) {
                    result = r;
                    break;
                }
                cm.sleep = 0;
                i++;
            } else if (action == CM_RETRY) {
                cmTimeShare(start, total, p->retry, reg->count - i, &ref, &share, &cm.sleep);
                Resp *rs = p->resp;
                if (result == ASF_REDIRECT && rs != nullptr && rs->body != nullptr &&
                    rs->body->kind == 1 && rs->body->list != nullptr &&
                    rs->body->list->count > 0 &&
                    redirect_srvaddr(e, rs->body->list->texts[0],
                                     std::string(e->protoname, strnlen(e->protoname, 8)).c_str()) == 0) {
                    result = 0;
                    if (ri != nullptr)
                        ri->flags &= ~NS_GROUPFLAG;
                } else if (failover) {
                    i++;
                    cm.sleep = 0;
                } else {
                    g_sleep(unsigned(std::max(0, cm.sleep)));
                }
                drop_attempt(ctl, p);
            } else {
                if (!failover) {
                    if (!(result == ASF_REFUSED))
                        drop_attempt(ctl, p);
                    break;
                }
                drop_attempt(ctl, p);
                cm.sleep = 0;
                i++;
            }
        }
        if (failover && i >= reg->count) {
            /* A second pass with the caller's time-out and full retries. */
            failover = false;
            ctl->timeout = caller_timeout;
            i = 0;
        }
    }
    ctl->asfcode = result;
    ctl->oserr = result == 0 ? 0 : oserr;
    if (p->rbparms != nullptr)
        a->bparms = p->rbparms;
    if (p->resp != nullptr && p->resp->kind == 2)
        a->resp = p->resp;
    if (connected) {
        NSEntry *copy = dupNSEntry(kPool, &reg->entry[last]);
        if (copy == nullptr) {
            drop_attempt(ctl, p);
            a->bparms = nullptr;
            a->resp = nullptr;
            return fail(ctl, ASFE_NOMEM);
        }
        /* The kept entry holds no password: nothing after the connect needs it. */
        asf_wipe_password(copy->user.password);
        meFree(reinterpret_cast<void *>(intptr_t(kPool)), copy->user.password);
        copy->user.password = nullptr;
        a->nsentry = copy;
        return 0;
    }
    if (last >= 0 && (result == -25588 || result == -908 || result == -25559 || result == -25558)) {
        const char *name = reg->entry[last].server;
        if (name != nullptr && name[0] != 0)
            snprintf(ctl->errstr, ASF_ERRSTR, "%s", name);
    }
    /* Only a refused association stays with the caller, with the server's answer; any
     * other failure ends it, and its response blocks with it. */
    if (result != ASF_REFUSED) {
        drop_response(p);
        a->bparms = nullptr;
        a->resp = nullptr;
    } else if (a->resp == nullptr) {
        frResp(kPool, p->resp);
        p->resp = nullptr;
    }
    return -1;
}

int cmConReq(ASF_Ctl *ctl, ASF_ConnParm *p)
{
    if (ctl == nullptr)
        return -1;
    ctl->asfcode = 0;
    ctl->oserr = 0;
    if (p == nullptr || p->bparms == nullptr || p->req == nullptr)
        return fail(ctl, ASFE_BADREQ);
    if (!asfValidAssoc(ctl->ascid))
        return fail(ctl, ASFE_NOASSOC);
    alCS *a = ctl->ascid->alcs;
    cmApictlInit(a);
    p->rbparms = nullptr;
    p->resp = nullptr;
    BParms *b = p->bparms;
    if (b->user.kind == 1 && b->user.name != nullptr &&
        (b->user.password == nullptr || b->user.password[0] == 0) &&
        !service_is(b, "srvtqzn") && !service_is(b, CM_ADMIN_SERVICE))
        return fail(ctl, kNoPassword);
    const int total = ctl->timeout < 0 ? kDefaultTotal : int((int64_t(ctl->timeout) + 999) / 1000);
    ReqInfo *ri = p->req->kind == 1 ? p->req->info : nullptr;
    NSDbRef ref{p->dbkind, p->dbtext};
    NSReg *reg = nullptr;
    int32_t noflags = 0;
    if (nsGetRegistry(ctl, ri != nullptr && ri->reqtype == 1, &b->user, &ref, &reg, p->env,
                      ri != nullptr ? &ri->flags : &noflags) != 0)
        return -1;
    if (reg == nullptr)
        return fail(ctl, ASFE_NOGLOBAL);
    if (reg->count <= 0) {
        frNSReg(kPool, reg);
        return fail(ctl, kEmptyRegistry);
    }
    time_t start;
    if ((start = g_now(nullptr)) == time_t(-1)) {
        frNSReg(kPool, reg);
        return fail(ctl, kClock);
    }
    if (!service_is(b, "srvtqzn") && asfglbctl != nullptr)
        asfglbctl->pinfo.pid = int32_t(getpid());
    int r;
    if ((ctl->flags & 1) != 0) {
        r = cmReqSync(ctl, p, reg, start, total);
    } else {
        frNSReg(kPool, reg);
        r = fail(ctl, ASFE_BADREQ);
    }
    if (r != -1)
        wipe_text(b->user.password);
    return r;
}

} // extern "C"
