// Fuzzes the session and presentation layers' readers with what a server could send
// after a connect request: a transport of the fuzzer's own delivers the input in pieces
// of the sizes the first byte picks. The connect response (header collected across the
// pieces, the old-style answer rule, the body read in the binary or the older form)
// either opens the association or fails it; an open one then reads data messages with
// or without session headers until the input ends. Everything made is freed.
#include "net/pl.h"

#include "base/tcb.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

const uint8_t *g_data;
size_t g_left;
int g_piece;

int f_conn(tlnetcb *nb, const tlConnReq *, ASF_Ctl *ctl)
{
    if (load_operation_vector(nb) != 0)
        return -1;
    nb->bufsize = TL_DEFBUF;
    nb->state = calloc(1, 8);
    return net_buffer_setup(nb, ctl->ascid, ctl);
}

int f_send(tlnetcb *, rscbufctl *b, ASF_Ctl *ctl)
{
    b->p += b->size;
    b->size = 0;
    if (b->type != RSCBUF_CALLER)
        bufReg(ctl->ascid, BUF_SEND | BUF_NORMAL, b);
    return 0;
}

int f_recv(tlnetcb *, rscbufctl **place, ASF_Ctl *ctl)
{
    rscbufctl *rec = *place;
    const bool from_slot = rec == nullptr;
    if (from_slot && bufGet(ctl->ascid, BUF_RECV | BUF_NORMAL, &rec) != 0) {
        driver_error(ctl, -25546, 0);
        return -1;
    }
    if (g_left == 0) {
        rec->p = rec->buff;
        rec->size = 0;
        if (from_slot)
            bufReg(ctl->ascid, BUF_RECV | BUF_NORMAL, rec);
        driver_error(ctl, -25582, 0);
        return -1;
    }
    size_t n = g_left < size_t(g_piece) ? g_left : size_t(g_piece);
    if (n > size_t(rec->lbuff))
        n = size_t(rec->lbuff);
    memcpy(rec->buff, g_data, n);
    g_data += n;
    g_left -= n;
    rec->p = rec->buff;
    rec->size = int32_t(n);
    *place = rec;
    return 0;
}

int f_disc(tlnetcb *nb, int, ASF_Ctl *ctl)
{
    net_deallocate(nb, ctl);
    nb->state = nullptr;
    return 0;
}

net_opvec_t vector()
{
    net_opvec_t v = soctcp_opvec;
    v.conn = f_conn;
    v.send = f_send;
    v.recv = f_recv;
    v.disc = f_disc;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 4 * 4096)
        return 0;
    static net_opvec_t vec = vector();
    tl_set_test_vector(TL_SOCTCP, &vec);
    g_piece = data[0] % 9 + 1;
    const int reqtype = (data[1] & 3) == 0 ? 6 : (data[1] & 3) == 1 ? 7 : (data[1] & 3) == 2 ? 11 : 2;
    const int mux = (data[1] & 4) != 0;
    g_data = data + 2;
    g_left = size - 2;

    ASF_Ctl ctl{};
    ctl.flags = 1;
    ctl.timeout = -1;
    Assocctl *a = alCSalloc(&ctl, ASF_KIND_REQ, nullptr);
    if (a == nullptr)
        return 0;
    ctl.ascid = a;
    char server[] = "srv", db[] = "db";
    char addr[] = "127.0.0.1|9088|soctcp";
    NSEntry e{};
    memcpy(e.srvtype, "on", 3);
    memcpy(e.protoname, "soctcp", 7);
    e.server = server;
    e.database = reqtype == 11 ? nullptr : db;
    e.addrkind = 1;
    e.addr = addr;
    e.opts.mux = uint8_t(mux);
    char user[] = "u";
    e.user.kind = 1;
    e.user.name = user;
    char ver[] = "9.350", cw[] = "cw", iface[] = "sqli";
    BParms b{};
    memcpy(b.service, "zodaver", 8);
    b.version = ver;
    b.caller = cw;
    b.iface = iface;
    b.level = -1;
    b.last = -1;
    ReqInfo ri{};
    ri.reqtype = reqtype;
    Req req{1, &ri};
    char srvblock[28];
    ASF_ConnParm cp{};
    cp.bparms = &b;
    cp.req = &req;
    cp.srvblock = srvblock;
    ProcDesc pd{}, peer{};
    pd.pid = 1;
    if (pfConReq(&ctl, &e, &cp, &pd, &peer, nullptr) == 0) {
        for (int k = 0; k < 64; k++) {
            ASF_DataParm dp{};
            if (pfRecv(&ctl, &dp) != 0) {
                if (ctl.asfcode != ASF_AGAIN)
                    break;
                continue;
            }
            if (dp.buf == nullptr || dp.buf->size < 0)
                abort();
        }
    }
    frBParms(1, cp.rbparms);
    frResp(1, cp.resp);
    frPInfo(1, &peer);
    ASF_OptParm o{};
    pfDiscon(&ctl, 10, &o);
    if (a->tlcs != nullptr)
        tlDiscon(&ctl, TLD_NOW);
    alCSfree(a);
    tl_set_test_vector(TL_SOCTCP, nullptr);
    return 0;
}
