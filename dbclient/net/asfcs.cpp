/*
 * asfcs.cpp - the control structures of an association and its buffer slots: making
 * and freeing the Assocctl with its alCS, the session layer's sqlCS and the transport
 * layer's tlCS, and the slot registry (bufReg, bufGet, bufStateGet) through which the
 * layers hand buffers to each other.
 */
#include "net/asf.h"

#include "base/tcb.h"
#include "net/netcom.h"
#include "net/tl.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <utility>

namespace {

constexpr int kPoolAssoc = 1;

bool signed1(const Assocctl *a)
{
    return asfValidAssoc(a) != 0;
}

bool signed2(const Assocctl *a)
{
    return a != nullptr && a != reinterpret_cast<const Assocctl *>(~uintptr_t(0)) &&
           a->sig2 == ASF_SIG2;
}

void nomem(ASF_Ctl *ctl)
{
    ctl->asfcode = ASFE_NOMEM;
    ctl->oserr = ENOMEM;
}

void clear_sqlcs(Assocctl *a)
{
    a->sqlcs = nullptr;
    a->sqlcs_size1 = 0;
    a->sqlcs_part2 = nullptr;
    a->sqlcs_size2 = 0;
}

/* The slot of flag bits 1/2 and 4, or null for flags with neither 1 nor 2. */
rscbufctl **slot_of(Assocctl *a, int flags)
{
    bool x = (flags & BUF_EXPT) != 0;
    if (flags & BUF_SEND)
        return &a->slot[x ? ASF_SLOT_XSEND : ASF_SLOT_SEND];
    if (flags & BUF_RECV)
        return &a->slot[x ? ASF_SLOT_XRECV : ASF_SLOT_RECV];
    return nullptr;
}

} // namespace

extern "C" {

int asfValidAssoc(const Assocctl *a)
{
    return a != nullptr && a != reinterpret_cast<const Assocctl *>(~uintptr_t(0)) &&
           a->sig1 == ASF_SIG1;
}

Assocctl *alCSalloc(ASF_Ctl *ctl, int kind, uint8_t *status)
{
    auto *a = static_cast<Assocctl *>(meAlloc(reinterpret_cast<void *>(kPoolAssoc),
                                              sizeof(Assocctl)));
    if (a == nullptr) {
        nomem(ctl);
        return nullptr;
    }
    a->sig1 = ASF_SIG1;
    a->sig2 = ASF_SIG2;
    a->status = status != nullptr ? status : a->ownstatus;
    a->kind = kind;
    a->session = 0;
    a->alcs = &a->area;
    a->alcs_size = int32_t(sizeof(alCS));
    a->area.kind = kind;
    a->area.status = a->status;
    clear_sqlcs(a);
    if (tqzOS_mutexInit(&a->lock) != 0) {
        nomem(ctl);
        return a;
    }
    ctl->asfcode = 0;
    ctl->oserr = 0;
    return a;
}

int alCSfree(Assocctl *a)
{
    if (!signed1(a))
        return -1;
    int r = 0;
    if (a->session == 16)
        r = sqlCSfree(a);
    a->sig1 = 0;
    a->sig2 = 0;
    a->kind = 0;
    if (r != 0)
        return r;
    if (tqzOS_mutexDestroy(&a->lock) != 0)
        return -1;
    return meFree(reinterpret_cast<void *>(kPoolAssoc), a);
}

int sqlCSalloc(ASF_Ctl *ctl, int reuse, const char *name1, const char *name2)
{
    Assocctl *a = ctl->ascid;
    if (!signed2(a)) {
        ctl->asfcode = ASFE_NOASSOC;
        ctl->oserr = 0;
        return -1;
    }
    /* The names say for which connection the structure was made. A name too long for
     * its 8-byte field is not cut (two connections would look alike): the structure
     * keeps empty names marked in their last byte, which no fitting name matches. */
    char n1[8] = {}, n2[8] = {};
    bool fits = true;
    for (auto [name, field] : {std::pair{name1, n1}, std::pair{name2, n2}}) {
        if (name == nullptr)
            continue;
        size_t len = strnlen(name, 8);
        if (len > 7)
            fits = false;
        else
            memcpy(field, name, len);
    }
    if (!fits) {
        memset(n1, 0, 8);
        memset(n2, 0, 8);
        n1[7] = 1;
    }
    void *cs = nullptr;
    if (a->session == 16) {
        if (!reuse) {
            ctl->asfcode = -1;
            return -1;
        }
        if (fits && memcmp(a->sqlname1, n1, 8) == 0 && memcmp(a->sqlname2, n2, 8) == 0) {
            cs = a->sqlcs;
            memset(cs, 0, ASF_SQLCS_SIZE);
        } else if (sqlCSfree(a) != 0) {
            ctl->asfcode = ASFE_NOASSOC;
            return -1;
        }
    }
    if (cs == nullptr) {
        cs = meAlloc(reinterpret_cast<void *>(kPoolAssoc), ASF_SQLCS_SIZE);
        if (cs == nullptr) {
            nomem(ctl);
            return -1;
        }
    }
    a->sqlcs = cs;
    a->sqlcs_size1 = ASF_SQLCS_PART1;
    a->sqlcs_part2 = static_cast<uint8_t *>(cs) + ASF_SQLCS_PART1;
    a->sqlcs_size2 = ASF_SQLCS_PART2;
    for (rscbufctl *&s : a->slot)
        s = nullptr;
    memcpy(a->sqlname1, n1, 8);
    memcpy(a->sqlname2, n2, 8);
    a->session = 16;
    a->hdrroom = ASF_HDRROOM;
    ctl->asfcode = 0;
    ctl->oserr = 0;
    return 0;
}

int sqlCSfree(Assocctl *a)
{
    if (!signed2(a))
        return -1;
    int r = -1;
    if (a->session == 16) {
        r = meFree(reinterpret_cast<void *>(kPoolAssoc), a->sqlcs);
        if (r == 0) {
            memset(a->sqlname1, 0, 8);
            memset(a->sqlname2, 0, 8);
            clear_sqlcs(a);
        }
    }
    a->session = 0;
    return r;
}

int alCSsave(Assocctl *a)
{
    /* The bytes of association data a hand-over record carries. */
    constexpr int kSavedAssoc = 2056;
    return signed1(a) ? kSavedAssoc : -1;
}

int tlCSalloc(ASF_Ctl *ctl)
{
    Assocctl *a = ctl->ascid;
    if (!signed2(a)) {
        ctl->asfcode = ASFE_NOASSOC;
        ctl->oserr = 0;
        return -1;
    }
    /* A structure left by a failed or empty attempt is reused; one that still holds a
     * transport's connection is not dropped. */
    if (a->tlcs != nullptr) {
        if (a->tlcs->netcb.state != nullptr) {
            ctl->asfcode = ASFE_NOASSOC;
            ctl->oserr = 0;
            return -1;
        }
        *a->tlcs = tlCS{};
        a->netcb = nullptr;
        a->opvec = nullptr;
        ctl->asfcode = 0;
        ctl->oserr = 0;
        return 0;
    }
    auto *cs = static_cast<tlCS *>(meAlloc(reinterpret_cast<void *>(kPoolAssoc), sizeof(tlCS)));
    if (cs == nullptr) {
        nomem(ctl);
        return -1;
    }
    a->tlcs = cs;
    a->tlcs_size = int32_t(sizeof(tlCS));
    ctl->asfcode = 0;
    ctl->oserr = 0;
    return 0;
}

int tlCSfree(Assocctl *a)
{
    if (!signed2(a))
        return -1;
    int r = meFree(reinterpret_cast<void *>(kPoolAssoc), a->tlcs);
    if (r == 0) {
        a->tlcs = nullptr;
        a->tlcs_size = 0;
        /* The transport block and its vector lay inside the freed structure. */
        a->netcb = nullptr;
        a->opvec = nullptr;
    }
    return r;
}

int tlCSlink(Assocctl *from, Assocctl *to)
{
    if (!signed2(from) || from->tlcs == nullptr || to == nullptr)
        return -1;
    to->tlcs = from->tlcs;
    to->tlcs_size = int32_t(sizeof(tlCS));
    return 0;
}

int bufReg(Assocctl *a, int flags, rscbufctl *buf)
{
    if (a == nullptr || buf == nullptr)
        return -1;
    if (flags & BUF_SEND)
        net_buffer_reset(buf);
    rscbufctl **s = slot_of(a, flags);
    if (s == nullptr || *s != nullptr)
        return -1;
    *s = buf;
    return 0;
}

int bufGet(Assocctl *a, int flags, rscbufctl **out)
{
    if (!signed1(a) || out == nullptr)
        return -1;
    rscbufctl **s = slot_of(a, flags);
    if (s == nullptr || *s == nullptr)
        return -1;
    *out = *s;
    if ((flags & BUF_PEEK) == 0)
        *s = nullptr;
    return 0;
}

int bufStateGet(Assocctl *a, uint8_t **status)
{
    if (!signed1(a))
        return -1;
    if (status != nullptr)
        *status = a->status;
    return a->kind;
}

void bufFuncFailed(int which)
{
    fprintf(stderr, "buf%s  Failed!...\n", which != 0 ? "Reg" : "Get");
    fflush(stderr);
}

char *meStrDup(int pool, const char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text) + 1;
    auto *p = static_cast<char *>(meAlloc(reinterpret_cast<void *>(intptr_t(pool)), n));
    if (p != nullptr)
        memcpy(p, text, n);
    return p;
}

char *tqz_ctime(const time_t *t)
{
    return ctime(t);
}

} // extern "C"
