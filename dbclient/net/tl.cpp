/*
 * tl.cpp - the transport layer's dispatch: the protocol table and the entry points that
 * find an association's tlCS and call one slot of its transport's vector (tl.h).
 *
 * The table's rows are tlproto.def; their functions are read from the transports'
 * vectors when the table is first asked for, so that a vector is the one place that
 * names a transport's functions.
 */
#include "net/tl.h"

#include "base/tcb.h"
#include "net/netcom.h"

#include <errno.h>
#include <string.h>

#include <array>

extern "C" {
const tlfamily_t internet = {2, "internet", {0, 0, 0}};
tlproto_t *tlprototab = nullptr;
}

namespace {

struct ProtoRow {
    const char *name;
    int32_t number;
    const tlfamily_t *family;
    const char *device;
    const net_opvec_t *vec;
    bool cons;
    bool tladdr2cons;
};

constexpr ProtoRow kRows[] = {
#define TL_PROTO(name, number, family, device, vec, cons, t2c) \
    {name, number, family, device, &vec, cons != 0, t2c != 0},
#include "net/tlproto.def"
#undef TL_PROTO
};
constexpr int kNRows = sizeof kRows / sizeof kRows[0];

/* Process-wide: the table (ended by a zero row) and the test vectors by protocol. */
struct TlState {
    std::array<tlproto_t, kNRows + 1> table{};
    bool built = false;
    std::array<const net_opvec_t *, 32> test{};
};
TlState tl;

const net_opvec_t *vector_of_row(int i)
{
    int n = kRows[i].number;
    if (n >= 0 && n < int(tl.test.size()) && tl.test[n] != nullptr)
        return tl.test[n];
    return kRows[i].vec;
}

void build_table()
{
    for (int i = 0; i < kNRows; i++) {
        const net_opvec_t *v = vector_of_row(i);
        tlproto_t &r = tl.table[i];
        r.name = kRows[i].name;
        r.number = kRows[i].number;
        r.family = kRows[i].family;
        r.device = kRows[i].device;
        r.init = v->init;
        r.term = v->term;
        r.conn = v->conn;
        r.lisn = v->lisn;
        r.rest = v->rest;
        r.cons2tladdr = kRows[i].cons ? v->cons2tladdr : nullptr;
        r.tladdr2cons = kRows[i].tladdr2cons ? v->tladdr2cons : nullptr;
    }
    tl.table[kNRows] = tlproto_t{};
    tl.built = true;
}

tlproto_t *table()
{
    if (!tl.built)
        build_table();
    return tl.table.data();
}

bool present(const Assocctl *a)
{
    return a != nullptr && a != reinterpret_cast<const Assocctl *>(~uintptr_t(0));
}

/* The current association's tlCS, or null after recording -25546. */
tlCS *checked(ASF_Ctl *ctl)
{
    Assocctl *a = ctl->ascid;
    if (!present(a) || a->sig2 != ASF_SIG2 || a->tlcs == nullptr) {
        driver_error(ctl, TLE_NOASSOC, 0);
        return nullptr;
    }
    return a->tlcs;
}

int no_slot(ASF_Ctl *ctl)
{
    driver_error(ctl, TLE_NOTSUPP, 0);
    return -1;
}

/* Calls one slot of the current association's vector with (tlnetcb, arg, ASF_Ctl). */
template <typename Slot, typename Arg> int call_slot(ASF_Ctl *ctl, Slot net_opvec_t::*slot, Arg arg)
{
    tlCS *cs = checked(ctl);
    if (cs == nullptr)
        return -1;
    tlnetcb *nb = &cs->netcb;
    Slot fn = nb->opvec.*slot;
    return fn == nullptr ? no_slot(ctl) : fn(nb, arg, ctl);
}

void attach(Assocctl *a, tlCS *cs)
{
    a->netcb = &cs->netcb;
    a->opvec = &cs->netcb.opvec;
}

void take_row(tlnetcb *nb, int idx)
{
    const tlproto_t &r = table()[idx];
    nb->protonum = r.number;
    nb->protoname = r.name;
    nb->device = r.device;
}

/* A protocol name held in an 8-byte field, not necessarily terminated. */
int find_field(const char *field)
{
    char name[9];
    size_t n = strnlen(field, 8);
    memcpy(name, field, n);
    name[n] = '\0';
    return tl_find_protocol(name);
}

/* Save-record words, in the machine's byte order, field by field. */
void put_word(uint8_t *p, int i, uint32_t v) { memcpy(p + 4 * i, &v, 4); }
uint32_t get_word(const uint8_t *p, int i)
{
    uint32_t v;
    memcpy(&v, p + 4 * i, 4);
    return v;
}

} // namespace

extern "C" {

int get_protocol_tab(tlproto_t **out)
{
    *out = table();
    return 0;
}

int tl_find_protocol(const char *name)
{
    if (name == nullptr || strcmp(name, "sqlmux") == 0)
        return -1;
    tlproto_t *t = table();
    for (int i = 0; t[i].name != nullptr; i++)
        if (strcmp(t[i].name, name) == 0)
            return i;
    return -1;
}

int tl_protocol_of_text(const char *text)
{
    if (text == nullptr)
        return -1;
    const char *bar = strrchr(text, '|');
    return bar == nullptr ? -1 : tl_find_protocol(bar + 1);
}

int tl_set_test_vector(int protonum, const net_opvec_t *vec)
{
    if (protonum < 0 || protonum >= int(tl.test.size()))
        return -1;
    tl.test[protonum] = vec;
    build_table();
    return 0;
}

int load_operation_vector(tlnetcb *nb)
{
    for (int i = 0; i < kNRows; i++)
        if (kRows[i].number == nb->protonum) {
            nb->opvec = *vector_of_row(i);
            return 0;
        }
    return -1;
}

int net_get_np(void) { return 0; }

int tlInit(ASF_Ctl *ctl, const ASF_InitParm *req)
{
    if (req == nullptr) {
        driver_error(ctl, TLE_NOLIST, 0);
        return -1;
    }
    if ((req->opt & 0x10) != 0 && asfglbctl != nullptr && asfglbctl->tlproto == nullptr) {
        auto *rec = static_cast<tlProtoRec *>(meAlloc(nullptr, sizeof(tlProtoRec)));
        if (rec == nullptr) {
            driver_error(ctl, TLE_NOMEM, ENOMEM);
            return -1;
        }
        asfglbctl->tlproto = rec;
        get_protocol_tab(&tlprototab);
        rec->tab = tlprototab;
        if (net_common_data(req->opt) == -1) {
            driver_error(ctl, TLE_NOMEM, 0);
            return -1;
        }
        rec->flags |= 0x40;
    }
    tlproto_t *t = table();
    tlprototab = t;
    if (req->nproto < 1 || req->protos == nullptr) {
        driver_error(ctl, TLE_NOLIST, 0);
        return -1;
    }
    if (req->nproto == 1 && req->protos[0].name[0] == '\0') {
        for (int i = 0; t[i].name != nullptr; i++)
            if (t[i].init != nullptr && t[i].init(ctl, req, t[i].number, t[i].name) != 0)
                return -1;
        return 0;
    }
    for (int k = 0; k < req->nproto; k++) {
        if (strncmp(req->protos[k].name, "sqlmux", 8) == 0)
            continue;
        int i = find_field(req->protos[k].name);
        if (i < 0) {
            driver_error(ctl, TLE_NOPROTO, 0);
            return -1;
        }
        if (t[i].init != nullptr && t[i].init(ctl, req, t[i].number, t[i].name) != 0)
            return -1;
    }
    return 0;
}

int tlTerm(ASF_Ctl *ctl, const ASF_OptParm *req)
{
    tlproto_t *t = table();
    for (int i = 0; t[i].name != nullptr; i++)
        if (t[i].term != nullptr && t[i].term(ctl, req) != 0)
            return -1;
    if (asfglbctl != nullptr && asfglbctl->tlproto != nullptr) {
        meFree(nullptr, asfglbctl->tlproto);
        asfglbctl->tlproto = nullptr;
    }
    return 0;
}

int tlConnect(ASF_Ctl *ctl, const tlConnReq *req)
{
    if (tlCSalloc(ctl) != 0)
        return -1;
    tlCS *cs = checked(ctl);
    if (cs == nullptr)
        return -1;
    cs->state = TLS_CONNECTING;
    cs->flags |= TLCS_CONNECT;
    if (req == nullptr) {
        driver_error(ctl, TLE_NOLIST, 0);
        return -1;
    }
    if (req->addr.kind != 1)
        return 0;
    int idx = tl_protocol_of_text(req->addr.text);
    if (idx < 0) {
        driver_error(ctl, TLE_NOPROTO, 0);
        return -1;
    }
    tlnetcb *nb = &cs->netcb;
    take_row(nb, idx);
    auto conn = table()[idx].conn;
    if (conn == nullptr ? no_slot(ctl) != 0 : conn(nb, req, ctl) != 0) {
        cs->flags |= TLCS_FAILED;
        cs->state = TLS_FAILED;
        return -1;
    }
    cs->protoidx = idx;
    cs->state = TLS_OPEN;
    attach(ctl->ascid, cs);
    return 0;
}

int tlListen(ASF_Ctl *ctl, const tlConnReq *req, int mode)
{
    if (mode == 0 && tlCSalloc(ctl) != 0)
        return -1;
    tlCS *cs = checked(ctl);
    if (cs == nullptr)
        return -1;
    tlnetcb *nb = &cs->netcb;
    switch (mode) {
    case 0: {
        cs->state = TLS_LISTENING;
        cs->flags |= TLCS_LISTEN | TLCS_LISTEN1;
        if (req == nullptr || req->addr.kind != 1)
            return 0;
        int idx = tl_protocol_of_text(req->addr.text);
        if (idx < 0) {
            driver_error(ctl, TLE_NOPROTO, 0);
            return -1;
        }
        take_row(nb, idx);
        auto lisn = table()[idx].lisn;
        if (lisn == nullptr ? no_slot(ctl) != 0 : lisn(nb, req, 0, ctl) != 0) {
            cs->state = TLS_FAILED;
            cs->flags |= TLCS_FAILED;
            return -1;
        }
        cs->protoidx = idx;
        cs->state = TLS_LISTENING;
        attach(ctl->ascid, cs);
        return 0;
    }
    case 1:
        cs->state = TLS_FAILED;
        return nb->opvec.disc == nullptr ? no_slot(ctl) : nb->opvec.disc(nb, TLD_STOPLISTEN, ctl);
    case 2:
        /* A renewed listen passes no request; the transports have nothing to do. */
        cs->state = TLS_LISTENING;
        return nb->opvec.lisn == nullptr ? no_slot(ctl) : nb->opvec.lisn(nb, nullptr, 2, ctl);
    default:
        return 0;
    }
}

int tlAccept(ASF_Ctl *ctl, Assocctl *newassoc, tlAcceptReq *req)
{
    tlCS *lcs = checked(ctl);
    if (lcs == nullptr)
        return -1;
    Assocctl *listener = ctl->ascid;
    ctl->ascid = newassoc;
    int r = tlCSalloc(ctl);
    ctl->ascid = listener;
    if (r != 0)
        return -1;
    if (newassoc->tlcs == nullptr)
        return 0;
    tlCS *ncs = newassoc->tlcs;
    *ncs = *lcs;
    ncs->state = TLS_ACCEPTING;
    ncs->netcb.state = nullptr;
    auto accp = lcs->netcb.opvec.accp;
    if (accp == nullptr ? no_slot(ctl) != 0 : accp(&lcs->netcb, newassoc, req, ctl) != 0) {
        lcs->flags |= TLCS_FAILED;
        ncs->state = TLS_FAILED;
        return -1;
    }
    ncs->state = TLS_OPEN;
    attach(newassoc, ncs);
    return 0;
}

int tlSend(ASF_Ctl *ctl, rscbufctl *buf)
{
    return call_slot(ctl, &net_opvec_t::send, buf);
}

int tlRecv(ASF_Ctl *ctl, rscbufctl **place)
{
    return call_slot(ctl, &net_opvec_t::recv, place);
}

int tlSndexpt(ASF_Ctl *ctl, rscbufctl *buf)
{
    return call_slot(ctl, &net_opvec_t::soob, buf);
}

int tlRcvexpt(ASF_Ctl *ctl, rscbufctl **place)
{
    tlCS *cs = checked(ctl);
    if (cs == nullptr)
        return -1;
    cs->nrcvexpt++;
    return call_slot(ctl, &net_opvec_t::roob, place);
}

int tlWait(ASF_Ctl *ctl, void *arg)
{
    return call_slot(ctl, &net_opvec_t::wait, arg);
}

int tlAttrib(ASF_Ctl *ctl, tlAttrReq *req)
{
    if (req == nullptr) {
        driver_error(ctl, TLE_NOLIST, 0);
        return -1;
    }
    if (req->kind == TL_ATTR_CLEAR) {
        req->value = nullptr;
        return 0;
    }
    if (req->kind == TL_ATTR_NONE)
        return 0;
    tlCS *cs = checked(ctl);
    if (cs == nullptr)
        return -1;
    tlnetcb *nb = &cs->netcb;
    return nb->opvec.attr == nullptr ? no_slot(ctl) : nb->opvec.attr(nb, req, ctl);
}

int tlSave(ASF_Ctl *ctl, OpBuf *area)
{
    tlCS *cs = checked(ctl);
    if (cs == nullptr)
        return -1;
    tlnetcb *nb = &cs->netcb;
    int64_t off;
    auto *p = static_cast<uint8_t *>(opAlloc(area, TL_SAVEREC, &off));
    if (p == nullptr) {
        driver_error(ctl, -1, errno);
        return -1;
    }
    put_word(p, 0, cs->flags);
    put_word(p, 1, uint32_t(cs->state));
    put_word(p, 2, uint32_t(cs->protoidx));
    put_word(p, 3, nb->flags);
    put_word(p, 4, uint32_t(nb->protonum));
    put_word(p, 5, uint32_t(nb->bufsize));
    put_word(p, 6, nb->state != nullptr ? 1 : 0);
    if (nb->state != nullptr &&
        (nb->opvec.save == nullptr || nb->opvec.save(nb, area, ctl) != 0)) {
        driver_error(ctl, -1, errno);
        return -1;
    }
    cs->state = TLS_SAVED;
    return 0;
}

int tlRestore(ASF_Ctl *ctl, OpBuf *area)
{
    int64_t off;
    auto *p = static_cast<uint8_t *>(opAlloc(area, TL_SAVEREC, &off));
    if (p == nullptr) {
        driver_error(ctl, -1, errno);
        return -1;
    }
    /* The record may come from another process: its row must be one of this table. */
    int32_t idx = int32_t(get_word(p, 2));
    if (idx < 0 || idx >= kNRows) {
        driver_error(ctl, TLE_NOPROTO, 0);
        return -1;
    }
    if (tlCSalloc(ctl) != 0)
        return -1;
    tlCS *cs = ctl->ascid->tlcs;
    tlnetcb *nb = &cs->netcb;
    cs->state = TLS_RESTORING;
    cs->flags = get_word(p, 0);
    cs->protoidx = idx;
    nb->flags = get_word(p, 3);
    nb->protonum = int32_t(get_word(p, 4));
    nb->bufsize = int32_t(get_word(p, 5));
    cs->bufsize = nb->bufsize;
    cs->state = int32_t(get_word(p, 1));
    nb->protoname = table()[idx].name;
    nb->device = table()[idx].device;
    if (get_word(p, 6) == 0)
        return 0;
    auto rest = table()[idx].rest;
    if (rest == nullptr ? no_slot(ctl) != 0 : rest(nb, area, ctl) != 0)
        return -1;
    attach(ctl->ascid, cs);
    return 0;
}

int tlDiscon(ASF_Ctl *ctl, int reason)
{
    tlCS *cs = checked(ctl);
    if (cs == nullptr)
        return -1;
    tlnetcb *nb = &cs->netcb;
    if (cs->state == TLS_SAVED) {
        cs->flags |= TLCS_SAVEDISC;
        if (nb->state != nullptr && nb->opvec.disc != nullptr)
            nb->opvec.disc(nb, reason | TLD_KEEPFD, ctl);
    } else {
        cs->state = TLS_DISCONNECTED;
        if (nb->opvec.disc != nullptr)
            nb->opvec.disc(nb, reason, ctl);
    }
    return tlCSfree(ctl->ascid);
}

} // extern "C"
