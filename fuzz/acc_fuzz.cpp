// Fuzzes what a client sends to open a connection: the connect request collected in
// pieces of the sizes the first byte picks (any of the three header forms), then its
// body read in the binary or text form. The collector never takes more than it asks
// for; a body either reads into blocks that are then freed, or is refused with every
// block left null.
#include "net/placc.h"
#include "net/slacc.h"

#include <stdint.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 2 * SL_MSGMAX)
        return 0;
    int piece = data[0] % 11 + 1;
    const uint8_t *p = data + 1;
    int32_t left = int32_t(size - 1);
    static SlAccIn in;
    slAccInit(&in);
    int r = 1;
    while (left > 0 && r == 1) {
        int32_t want = slAccWant(&in);
        if (want <= 0)
            abort();
        int32_t n = left < piece ? left : piece;
        if (n > want)
            n = want;
        r = slAccFeed(&in, p, n);
        p += n;
        left -= n;
    }
    if (r != 0)
        return 0;
    if (in.nbody > SLACC_BODYMAX || in.body[in.nbody] != 0 || slAccWant(&in) != 0)
        abort();
    ASF_Ctl ctl{};
    BParms *b = nullptr;
    Req *req = nullptr;
    SqlEnv *env = nullptr;
    ProcDesc pd{};
    AscPeerFmt pf{};
    int32_t level = 0;
    int binary = -1;
    if (pfReadRequest(&ctl, in.body, in.nbody, &level, &b, &req, &env, &pd, &pf, &binary) == 0) {
        if (b == nullptr || (binary != 0 && binary != 1))
            abort();
        frBParms(1, b);
        frReq(1, req);
        frSqlEnv(1, env);
        frPInfo(1, &pd);
    } else if (b != nullptr || req != nullptr || env != nullptr || pd.host != nullptr ||
               pd.cwd != nullptr || ctl.asfcode == 0) {
        abort();
    }
    return 0;
}
