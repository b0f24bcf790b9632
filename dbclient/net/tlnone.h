/*
 * tlnone.h - the operation vector of a transport that this build does not carry.
 *
 * Its init and term succeed (so that initialising every protocol works), its address,
 * wait and option slots are empty, and every other slot stores TLE_NOTSUPP in the
 * caller's ASF_Ctl and answers -1. A transport not built yet defines its vector as
 *     const net_opvec_t soctcp_opvec = TLNONE_VECTOR;
 * in a tlnone_<transport>.cpp of its own, which the transport's file later replaces.
 */
#ifndef QVD_DBCLIENT_NET_TLNONE_H
#define QVD_DBCLIENT_NET_TLNONE_H

#include "net/tl.h"

#ifdef __cplusplus
extern "C" {
#endif

int tlnone_init(ASF_Ctl *ctl, const ASF_InitParm *req, int protonum, const char *name);
int tlnone_term(ASF_Ctl *ctl, const ASF_OptParm *req);
int tlnone_conn(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl);
int tlnone_lisn(tlnetcb *nb, const tlConnReq *req, int mode, ASF_Ctl *ctl);
int tlnone_accp(tlnetcb *nb, Assocctl *a, tlAcceptReq *req, ASF_Ctl *ctl);
int tlnone_data(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl);
int tlnone_take(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl);
int tlnone_disc(tlnetcb *nb, int reason, ASF_Ctl *ctl);
int tlnone_area(tlnetcb *nb, OpBuf *area, ASF_Ctl *ctl);
int tlnone_attr(tlnetcb *nb, tlAttrReq *req, ASF_Ctl *ctl);
int tlnone_cons2tladdr(const char *text, tladdr *out, ASF_Ctl *ctl, tlnetcb *nb, int retry);

#ifdef __cplusplus
}
#endif

#define TLNONE_VECTOR                                                                   \
    {                                                                                   \
        tlnone_init, tlnone_term, tlnone_conn, tlnone_lisn, tlnone_accp, tlnone_data,   \
        tlnone_take, tlnone_data, tlnone_take, tlnone_disc, tlnone_area, tlnone_area,   \
        tlnone_attr, nullptr, tlnone_cons2tladdr, nullptr, nullptr, nullptr, nullptr,   \
        nullptr, nullptr, nullptr                                                       \
    }

#endif
