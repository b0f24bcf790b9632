/*
 * cminfo.cpp - the connection manager's housekeeping and the process information of
 * connect requests (cm.h).
 */
#include "net/cm.h"

#include "base/gpath.h"
#include "base/tcb.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace {

// Keeps the process information that connect requests carry, and the blocks of each association.
// cmInit gathers the process information into asfglbctl before calling nsInit, and cmTerm frees
// it. cmDiscon, cmAttrib, cmSave and cmRestore find their association through ctl->ascid and
// combine their own work on its blocks with the matching pf call below. These report failure as -1
// with the code in ctl->asfcode, whereas getPInfo returns its code directly.
constexpr int kPool = 1;
constexpr size_t kCwd = 1026;

alCS *alcs_of(ASF_Ctl *ctl)
{
    return asfValidAssoc(ctl->ascid) ? ctl->ascid->alcs : nullptr;
}

int fail(ASF_Ctl *ctl, int code)
{
    ctl->asfcode = code;
    return -1;
}

} // namespace

extern "C" {

int getTid(int *out)
{
    if (out != nullptr)
        *out = 0;
    return 0;
}

time_t sysTime(time_t *out)
{
    time_t t = time(nullptr);
    if (out != nullptr)
        *out = t;
    return t;
}

char *getCtty(void)
{
    return ttyname(2);
}

// Overwrites the text pointers without freeing them, so pd must not own strings on entry. A
// process without a terminal on descriptor 2 still succeeds, with tty left null.
int getPInfo(ProcDesc *pd)
{
    if (pd == nullptr)
        return ASFE_NOGLOBAL;
    pd->pid = int32_t(getpid());
    pd->third = 0;
    pd->host = pd->tty = pd->cwd = nullptr;
    pd->uid = int32_t(getuid());
    pd->gid = int32_t(getgid());
    const char *tty = getCtty();
    char host[ASF_HOSTBUF];
    if (rhostname(host, sizeof host) != 0)
        return ASFE_NOMEM;
    char cwd[kCwd];
    if (ggetcwd(cwd) != 0)
        return ASFE_NOCWD;
    // Nothing else has been allocated yet, so this failure can return without frPInfo.
    if (tty != nullptr && (pd->tty = meStrDup(kPool, tty)) == nullptr) {
        return ASFE_NOMEM;
    }
    if ((pd->host = meStrDup(kPool, host)) == nullptr ||
        (pd->cwd = meStrDup(kPool, cwd)) == nullptr) {
        frPInfo(kPool, pd);
        return ASFE_NOMEM;
    }
    return 0;
}

// Resets by plain assignment and frees nothing, so strings the peer block still owns must be
// released first. An id of -1 means not known.
int cmApictlInit(alCS *a)
{
    a->cm = CmState{};
    a->peer = AlAttr{};
    a->peer.pd.first = 0;
    a->peer.pd.pid = -1;
    a->peer.pd.third = -1;
    a->peer.pd.uid = -1;
    a->peer.pd.gid = -1;
    a->peer.uid = -1;
    a->peer.gid = -1;
    a->peer.name = nullptr;
    return 0;
}

int cmInit(ASF_Ctl *ctl, const ASF_InitParm *init)
{
    if (init == nullptr)
        return fail(ctl, ASFE_BADREQ);
    if (asfglbctl == nullptr)
        return fail(ctl, ASFE_NOGLOBAL);
    // Without bit 0x10 neither the process information nor the name service is set up, and the
    // call still succeeds.
    if ((init->opt & 0x10) == 0)
        return 0;
    int r = getPInfo(&asfglbctl->pinfo);
    if (r != 0) {
        ctl->asfcode = r;
        ctl->oserr = r == ASFE_NOMEM ? ENOMEM : 0;
        return -1;
    }
    return nsInit(ctl);
}

int cmTerm(ASF_Ctl *ctl)
{
    if (asfglbctl == nullptr)
        return fail(ctl, ASFE_NOGLOBAL);
    frPInfo(kPool, &asfglbctl->pinfo);
    return nsTerm(ctl);
}

int cmDiscon(ASF_Ctl *ctl, int kind, void *block)
{
    alCS *a = alcs_of(ctl);
    if (a == nullptr)
        return fail(ctl, ASFE_NOASSOC);
    int r = pfDiscon(ctl, kind, block);
    // An abort frees the blocks even when pfDiscon fails; any other kind keeps them on failure, so
    // the association stays whole. The pointers are nulled so that a second call finds nothing to
    // free twice.
    if (r == 0 || kind == ASF_ABORT) {
        frBParms(kPool, a->bparms);
        a->bparms = nullptr;
        if (a->kind == ASF_KIND_ACC || a->kind == ASF_KIND_LIS) {
            frReq(kPool, a->req);
            a->req = nullptr;
            frSqlEnv(kPool, a->env);
            a->env = nullptr;
        } else {
            // The requesting side holds the server's answer here, stored by cmReqSync.
            frResp(kPool, a->resp);
            a->resp = nullptr;
        }
        frAlAttr(kPool, &a->peer);
        /* An accepted association shares its listener's entry. */
        if (a->kind != ASF_KIND_ACC) {
            frNSEntry(kPool, a->nsentry, 1);
            a->nsentry = nullptr;
        }
    }
    return r;
}

int cmAttrib(ASF_Ctl *ctl, ASF_AttrParm *attr, ASF_Request *req)
{
    if (attr == nullptr)
        return fail(ctl, ASFE_BADREQ);
    alCS *a = alcs_of(ctl);
    if (a == nullptr)
        return fail(ctl, ASFE_NOASSOC);
    switch (attr->code) {
    case CM_ATTR_PEERPINFO:
        // The values handed out point into the association itself, not to copies, so they last no
        // longer than it does.
        attr->value = &a->peer.pd;
        return 0;
    case CM_ATTR_BPARMS:
        attr->value = &a->bparms;
        return 0;
    case CM_ATTR_NSENTRY:
        attr->value = a->kind == ASF_KIND_REQ || a->kind == ASF_KIND_LIS ? &a->nsentry : nullptr;
        return 0;
    case CM_ATTR_WIPEPWD:
        if (a->bparms != nullptr)
            asf_wipe_password(a->bparms->user.password);
        return 0;
    // These codes succeed without any effect and are not passed down to pfAttrib.
    case 259:
    case 261:
    case 263:
        return 0;
    default:
        return pfAttrib(ctl, attr, req);
    }
}

int cmSave(ASF_Ctl *ctl, OpBuf *ctx)
{
    alCS *a = alcs_of(ctl);
    if (a == nullptr)
        return fail(ctl, ASFE_NOASSOC);
    // The order written here, blocks, peer, then the lower layer's state, must match the order
    // cmRestore reads.
    BAttrBlocks b{a->bparms, a->req, a->resp, a->env};
    int r = savBAttr(ctx, a->kind, &b);
    if (r == 0)
        r = savAlAttr(ctx, &a->peer);
    if (r != 0)
        return fail(ctl, r);
    return pfSave(ctl, ctx);
}

int cmRestore(ASF_Ctl *ctl, OpBuf *ctx)
{
    alCS *a = alcs_of(ctl);
    if (a == nullptr)
        return fail(ctl, ASFE_NOASSOC);
    BAttrBlocks b{};
    int r = resBAttr(ctx, a->kind, &b);
    if (r == 0) {
        // The blocks are attached before the peer is read, so if that read fails the association
        // already owns them and cmDiscon can free them.
        a->bparms = b.bparms;
        a->req = b.req;
        a->resp = b.resp;
        a->env = b.env;
        r = resAlAttr(ctx, &a->peer);
    }
    if (r != 0)
        return fail(ctl, r);
    return pfRestore(ctl, ctx);
}

} // extern "C"
