// Fuzzes what a server sends back to a connect request: the session header, collected
// in pieces of the sizes the first byte picks, and the connect response behind it. A
// response either reads into blocks (with an error or a list answer) that are then
// freed, or is refused with every block it touched left null. The same bytes are then
// read in the older response form, for the request type the first byte picks.
#include "net/asc.h"
#include "net/sl.h"

#include <stdint.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4 * SL_MSGMAX)
        return 0;
    int piece = data[0] % 7 + 1;
    const uint8_t *p = data + 1;
    int32_t left = int32_t(size - 1);
    SlHdr h{};
    int r = -1;
    while (left > 0 && r != 0) {
        int32_t n = left < piece ? left : piece;
        int32_t before = n;
        r = slHdrGet(&h, &p, &n);
        left -= before - n;
    }
    if (r == 0) {
        int headers = 0;
        int result = slRespCheck(&h, &headers);
        if (h.got != SL_HDRLEN || (result == 0 && (h.length < SL_RESPMIN || h.length > SL_MSGMAX)))
            abort();
    }
    ASF_Ctl ctl{};
    BParms *b = nullptr;
    Resp *resp = nullptr;
    ProcDesc pd{};
    AscPeerFmt pf{};
    int32_t level = 0;
    if (ascReadResponse(&ctl, p, left, &level, &b, &resp, &pd, &pf) == 0) {
        if (b == nullptr || resp == nullptr || resp->body == nullptr ||
            (resp->body->kind != 2 && resp->body->kind != 1))
            abort();
        frBParms(1, b);
        frResp(1, resp);
        frPInfo(1, &pd);
    } else if (b != nullptr || resp != nullptr || pd.host != nullptr || ctl.asfcode == 0) {
        abort();
    }
    static const int kTypes[] = {6, 7, 11, 2};
    ASF_Ctl c50{};
    c50.asfcode = (data[0] & 0x80) != 0 ? ASF_REFUSED : 0;
    AscBuf in{const_cast<uint8_t *>(p), left, left};
    BParms *ob = nullptr;
    Resp *oresp = nullptr;
    ProcDesc opd{};
    asc50resp(&c50, kTypes[(data[0] >> 3) & 3], 2, &in, &level, &ob, &oresp, nullptr, &opd, &pf);
    RespBody *body = oresp != nullptr ? oresp->body : nullptr;
    if (body != nullptr && body->list != nullptr && body->list->count > ASC_LISTMAX)
        abort();
    frBParms(1, ob);
    frResp(1, oresp);
    frPInfo(1, &opd);
    return 0;
}
