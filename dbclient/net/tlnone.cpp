/*
 * tlnone.cpp - the "not supported" transport (tlnone.h), and the vector of the protocol
 * table's row 17, a protocol this client does not speak.
 */
#include "net/tlnone.h"

#include "net/netcom.h"

namespace {

// Refusing slots all funnel through here, so a failed call leaves the same code and result
// whichever operation was tried; init and term bypass it and return 0.
int not_supported(ASF_Ctl *ctl)
{
    // Without a control block the error code has nowhere to go, and the caller learns of the
    // failure from the -1 alone.
    if (ctl != nullptr)
        driver_error(ctl, TLE_NOTSUPP, 0);
    return -1;
}

} // namespace

extern "C" {

int tlnone_init(ASF_Ctl *, const ASF_InitParm *, int, const char *) { return 0; }
int tlnone_term(ASF_Ctl *, const ASF_OptParm *) { return 0; }
int tlnone_conn(tlnetcb *, const tlConnReq *, ASF_Ctl *ctl) { return not_supported(ctl); }
int tlnone_lisn(tlnetcb *, const tlConnReq *, int, ASF_Ctl *ctl) { return not_supported(ctl); }
int tlnone_accp(tlnetcb *, Assocctl *, tlAcceptReq *, ASF_Ctl *ctl) { return not_supported(ctl); }
int tlnone_data(tlnetcb *, rscbufctl *, ASF_Ctl *ctl) { return not_supported(ctl); }
// TLNONE_VECTOR puts this in its seventh and ninth slots; the caller's buffer pointer is left
// unwritten.
int tlnone_take(tlnetcb *, rscbufctl **, ASF_Ctl *ctl) { return not_supported(ctl); }
int tlnone_disc(tlnetcb *, int, ASF_Ctl *ctl) { return not_supported(ctl); }
int tlnone_area(tlnetcb *, OpBuf *, ASF_Ctl *ctl) { return not_supported(ctl); }
int tlnone_attr(tlnetcb *, tlAttrReq *, ASF_Ctl *ctl) { return not_supported(ctl); }
int tlnone_cons2tladdr(const char *, tladdr *, ASF_Ctl *ctl, tlnetcb *, int)
{
    return not_supported(ctl);
}

// TLNONE_VECTOR initialises by position, so its entries must keep the member order of net_opvec_t.
const net_opvec_t rsv17_opvec = TLNONE_VECTOR;

} // extern "C"
