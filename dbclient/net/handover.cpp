// Handing associations to a started program and taking them over in it (handover.h).
#include "net/handover.h"

#include "base/tcb.h"
#include "net/asfrec.h"
#include "net/cm.h"
#include "net/tl.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <initializer_list>

namespace {

// Moves one association of each kind, plus a few process-wide words, from a running process to a
// program it starts, using one pipe per record and an environment variable naming each read end.
// On the giving side asfHandOver checks the queues, then saveGlobData and saveAssocData build
// records that save2pipe writes. On the taking side asfTakeOver reads them back through
// getGlobData and getAssocData, which rebuild and queue the associations. Both sides must agree on
// variable names, record layout and the 28-byte header. The kind number doubles as pipe slot and
// name index, so the kinds must match slots 1 to 3.
void *pool1() { return reinterpret_cast<void *>(intptr_t(1)); }

/* The environment texts of the hand-over; the environment keeps pointers to them. */
char ho_env[4][12];

// Indexed by slot. Both sides look names up here, so reordering the entries would cross the
// records.
const char *const kNames[4] = {"ASF_G", "ASF_C", "ASF_S", "ASF_L"};

// Returns -1 in every case, so callers can record the error and leave in one statement; a null ctl
// only loses the codes.
int hfail(ASF_Ctl *ctl, int code, int oserr = 0)
{
    if (ctl != nullptr) {
        ctl->asfcode = code;
        ctl->oserr = oserr;
    }
    return -1;
}

// Yields the addresses of the queue head and its counter, not their values, so addAssoc2Q can
// change both. The global control must exist, and a kind other than the first two selects the
// listening queue.
Assocctl **queue_of(int kind, int32_t **count)
{
    ASFGLBCTL *g = asfglbctl;
    switch (kind) {
    case ASF_KIND_REQ: *count = &g->nreq; return &g->reqq;
    case ASF_KIND_ACC: *count = &g->nacc; return &g->accq;
    default: *count = &g->nlis; return &g->lisq;
    }
}

/* The inherit slot of the init parameters for a kind: listening, accepted, requesting. */
int inherit_index(int kind) { return kind == ASF_KIND_LIS ? 0 : kind == ASF_KIND_ACC ? 1 : 2; }

bool set_id_process()
{
    // AT_SECURE also covers privilege gained without differing ids, such as file capabilities.
    return getauxval(AT_SECURE) != 0 || getuid() != geteuid() || getgid() != getegid();
}

/* The descriptor a variable names, or -1 (absent, empty or not a number). */
int env_fd(const char *name)
{
    const char *v = getenv(name);
    if (v == nullptr || v[0] == '\0')
        return -1;
    char *end = nullptr;
    long fd = strtol(v, &end, 10);
    // The whole text must be a number: "7" gives 7, "7x" gives -1. An overflowing number comes
    // back from strtol as LONG_MAX and fails the upper bound.
    if (*end != '\0' || fd < 0 || fd > 65535)
        return -1;
    return int(fd);
}

/* One read of at most n bytes, then the close; the bytes read, or -1 after a failed
 * close when they differ from want. */
int read_record(int fd, void *buf, int n, int want)
{
    // One read is enough because save2pipe puts the whole record into the pipe with one write
    // before the reader runs. An empty pipe whose write end is closed gives 0, which callers must
    // tell apart from -1.
    ssize_t got;
    do
        got = read(fd, buf, size_t(n));
    while (got < 0 && errno == EINTR);
    int r;
    do
        r = close(fd);
    while (r < 0 && errno == EINTR);
    if (got < 0 || (r != 0 && got != want))
        return -1;
    return int(got);
}

/* The transport's descriptors stay open across the program start. */
void make_inheritable(Assocctl *a)
{
    if (a->netcb == nullptr || a->netcb->state == nullptr || a->netcb->opvec.attr == nullptr)
        return;
    // Entries the transport does not fill in stay -1 and are skipped below.
    int pair[2] = {-1, -1};
    tlAttrReq req{2, pair};
    ASF_Ctl c{};
    c.ascid = a;
    a->netcb->opvec.attr(a->netcb, &req, &c);
    for (int fd : pair)
        if (fd >= 0)
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
}

} // namespace

extern "C" {

// On success the read end stays open on purpose: pipe() leaves close-on-exec off, so the started
// program inherits it under the number in the variable. On failure both ends are closed.
int save2pipe(int slot, const void *data, int length, const char *name, ASF_Ctl *ctl)
{
    if (slot < 0 || slot > 3 || name == nullptr)
        return hfail(ctl, HO_EPIPE, EINVAL);
    int p[2];
    int r;
    do
        r = pipe(p);
    while (r < 0 && errno == EINTR);
    if (r != 0)
        return hfail(ctl, HO_EPIPE, errno);
    // Nobody reads yet, so a record larger than the pipe's capacity would block here for good.
    ssize_t w;
    do
        w = write(p[1], data, size_t(length));
    while (w < 0 && errno == EINTR);
    if (w != length) {
        int e = errno;
        close(p[0]);
        close(p[1]);
        return hfail(ctl, HO_EPIPE, e);
    }
    // Closing the write end lets the reader see end of file instead of waiting for more data.
    do
        r = close(p[1]);
    while (r < 0 && errno == EINTR);
    if (r != 0) {
        close(p[0]);
        return hfail(ctl, HO_EPIPE, errno);
    }
    // snprintf returns the length without the terminator, so 12 or more means the text was cut.
    // "ASF_G=65535" is 11 characters and just fits.
    if (snprintf(ho_env[slot], sizeof ho_env[slot], "%s=%d", name, p[0]) >= int(sizeof ho_env[slot]) ||
        putenv(ho_env[slot]) != 0) {
        close(p[0]);
        return hfail(ctl, HO_EPIPE, errno);
    }
    return 0;
}

int saveGlobData(ASF_Ctl *ctl)
{
    ASFGLBCTL *g = asfglbctl;
    if (g == nullptr)
        return hfail(ctl, ASFE_NOGLOBAL);
    const int32_t rec[7] = {HO_GLOBSIZE, g->w10[0], g->w10[1], g->terminated,
                            g->child_w0, g->child_w100, g->child_w};
    return save2pipe(HO_SLOT_GLOB, rec, sizeof rec, kNames[HO_SLOT_GLOB], ctl);
}

// An empty queue is success: no pipe and no variable are made, and the taking side then skips this
// kind. Otherwise the association is saved, written and only then aborted, so a failed save or
// write leaves it unaborted.
int saveAssocData(int kind, ASF_Ctl *ctl)
{
    int32_t *count = nullptr;
    Assocctl **q = queue_of(kind, &count);
    Assocctl *a = *q;
    if (a == nullptr)
        return 0;
    if (!asfValidAssoc(a) || a->alcs == nullptr)
        return hfail(ctl, ASFE_NOASSOC);
    if (*count > 1 || a->alcs->next != nullptr)
        return hfail(ctl, HO_EMANY);
    int size = alCSsave(a);
    if (size < HO_HDRSIZE)
        return hfail(ctl, ASFE_NOASSOC);
    auto *buf = static_cast<uint8_t *>(meAlloc(pool1(), size_t(size)));
    if (buf == nullptr)
        return hfail(ctl, ASFE_NOMEM, ENOMEM);
    // Zeroing supplies the empty names at bytes 8 to 23 and the pad bytes 26 and 27.
    memset(buf, 0, size_t(size));
    OpBuf *h = opInit(0, 1, buf, size);
    int64_t off;
    auto *hdr = h != nullptr ? static_cast<uint8_t *>(opAlloc(h, HO_HDRSIZE, &off)) : nullptr;
    if (hdr == nullptr) {
        opTerm(h);
        meFree(pool1(), buf);
        return hfail(ctl, ASFE_NOMEM, ENOMEM);
    }
    const int32_t used = HO_HDRSIZE, state = a->alcs->state;
    memcpy(hdr, &used, 4);
    memcpy(hdr + 4, &state, 4);
    /* The two names stay empty. */
    const uint8_t *st = a->status != nullptr ? a->status : a->ownstatus;
    hdr[24] = st[0];
    hdr[25] = st[1];
    // cmSave works on a copy of the control block, whose error codes reach the caller only when it
    // fails.
    ASF_Ctl work = *ctl;
    work.ascid = a;
    int r = cmSave(&work, h);
    if (r == 0) {
        make_inheritable(a);
        // Sends h->used bytes, the part actually filled, rather than the full allocated size.
        r = save2pipe(kind, buf, h->used, kNames[kind], ctl);
        if (r == 0) {
            ASF_Ctl ac = *ctl;
            ac.ascid = a;
            // The abort must not call the caller's completion function. Its result is not
            // examined, since the record is already in the pipe.
            ac.asyncfunc = nullptr;
            ASF_Request ar;
            ASF_Init(ASF_ABORT, &ar);
            ar.u.o.opt = 0;
            ascAbort(&ac, a->alcs, &ar);
        }
    } else {
        ctl->asfcode = work.asfcode;
        ctl->oserr = work.oserr;
    }
    opTerm(h);
    meFree(pool1(), buf);
    return r;
}

int getGlobData(ASF_Ctl *ctl)
{
    int fd = env_fd(kNames[HO_SLOT_GLOB]);
    if (fd < 0)
        return 0;
    int32_t rec[7] = {};
    int n = read_record(fd, rec, sizeof rec, HO_GLOBSIZE);
    // Only a full record whose first word repeats its size, or an empty pipe, is accepted; 12
    // bytes, for example, give HO_EPIPE.
    if (n < 0 || (n != HO_GLOBSIZE && n != 0) || (n == HO_GLOBSIZE && rec[0] != HO_GLOBSIZE))
        return hfail(ctl, HO_EPIPE, errno);
    ASFGLBCTL *g = asfglbctl;
    if (g == nullptr || n == 0)
        return 0;
    // The seventh word, child_w, travels in the record but is not restored.
    g->w10[0] = rec[1];
    g->w10[1] = rec[2];
    g->terminated = rec[3];
    g->child_w0 = rec[4];
    g->child_w100 = rec[5];
    return 0;
}

// Does nothing and succeeds when the caller gave no status buffer for this kind or no variable
// names a descriptor. Until read_record takes over the descriptor, each error path has to close it
// itself.
int getAssocData(int kind, ASF_Ctl *ctl, ASF_InitParm *parms)
{
    int idx = inherit_index(kind);
    uint8_t *status = parms != nullptr ? parms->inherit[idx].status : nullptr;
    int fd = env_fd(kNames[kind]);
    if (status == nullptr || fd < 0)
        return 0;
    ASF_Ctl ac = *ctl;
    Assocctl *a = alCSalloc(&ac, kind, status);
    if (a == nullptr) {
        close(fd);
        return hfail(ctl, HO_EPIPE, errno);
    }
    if (a->alcs == nullptr) {
        close(fd);
        return hfail(ctl, ASFE_NOASSOC);
    }
    a->alcs->prev = a->alcs->next = a->alcs->parent = a->alcs->subhead = nullptr;
    a->alcs->status = status;
    int size = alCSsave(a);
    if (size < HO_HDRSIZE) {
        close(fd);
        return hfail(ctl, ASFE_NOASSOC);
    }
    auto *buf = static_cast<uint8_t *>(meAlloc(pool1(), size_t(size)));
    if (buf == nullptr) {
        close(fd);
        return hfail(ctl, ASFE_NOMEM, ENOMEM);
    }
    memset(buf, 0, size_t(size));
    int n = read_record(fd, buf, size, size);
    // The buffer is opened with n, the bytes that arrived, so the unused tail does not count as
    // data. With 20 bytes no buffer is opened and the error is HO_EPIPE.
    OpBuf *h = n >= HO_HDRSIZE ? opInit(0, 1, buf, n) : nullptr;
    int64_t off;
    // Claiming the header first mirrors saveAssocData, so cmRestore begins behind the same 28
    // bytes as cmSave did.
    auto *hdr = h != nullptr ? static_cast<uint8_t *>(opAlloc(h, HO_HDRSIZE, &off)) : nullptr;
    if (hdr == nullptr) {
        opTerm(h);
        meFree(pool1(), buf);
        return hfail(ctl, n < HO_HDRSIZE ? HO_EPIPE : ASFE_NOMEM, errno);
    }
    int32_t state;
    memcpy(&state, hdr + 4, 4);
    a->alcs->state = state;
    memcpy(a->alcs->name1, hdr + 8, 8);
    memcpy(a->alcs->name2, hdr + 16, 8);
    status[0] = hdr[24];
    status[1] = hdr[25];
    ASF_Ctl work = *ctl;
    work.ascid = a;
    work.asyncfunc = nullptr;
    int r = cmRestore(&work, h);
    opTerm(h);
    meFree(pool1(), buf);
    if (r != 0) {
        ctl->asfcode = work.asfcode;
        ctl->oserr = work.oserr;
        return -1;
    }
    int32_t *count = nullptr;
    Assocctl **q = queue_of(kind, &count);
    // Queued only after a successful restore, so a half-restored association never shows up in the
    // queue.
    if (addAssoc2Q(a, &a->alcs->next, &asfglbctl->lock, q, count) != 0)
        return hfail(ctl, ASFE_NOASSOC);
    parms->inherit[idx].assoc = a;
    return 0;
}

// All three queues are checked before anything is written, because saveAssocData aborts what it
// hands over. Two accepted associations therefore stop the requesting one and the global record
// too. A later failure does not bring back kinds already handed over.
int asfHandOver(ASF_Ctl *ctl)
{
    /* Two associations of one kind cannot be handed over: nothing of that kind goes. */
    for (int kind : {ASF_KIND_REQ, ASF_KIND_ACC, ASF_KIND_LIS}) {
        int32_t *count = nullptr;
        Assocctl **q = queue_of(kind, &count);
        if (*count > 1 || (*q != nullptr && (*q)->alcs != nullptr && (*q)->alcs->next != nullptr))
            return hfail(ctl, HO_EMANY);
    }
    if (saveGlobData(ctl) != 0)
        return -1;
    for (int kind : {ASF_KIND_REQ, ASF_KIND_ACC, ASF_KIND_LIS})
        if (saveAssocData(kind, ctl) != 0)
            return -1;
    return 0;
}

// A set-id process returns success without reading any variable. Otherwise the first failure ends
// the take-over, and associations queued before it stay queued.
int asfTakeOver(ASF_Ctl *ctl, ASF_InitParm *parms)
{
    if (set_id_process())
        return 0;
    if (getGlobData(ctl) != 0)
        return -1;
    for (int kind : {ASF_KIND_LIS, ASF_KIND_ACC, ASF_KIND_REQ})
        if (getAssocData(kind, ctl, parms) != 0)
            return -1;
    return 0;
}

} // extern "C"
