/*
 * cm.h - the connection manager's housekeeping (cminfo.cpp): start and stop of the
 * layer, release of an association, attribute queries, saving and restoring an
 * association for another process, and the process information every connect request
 * carries; and the requesting side (cmreq.cpp), which walks the name service's list
 * of servers for a connect request. Also declared here: the entries of the
 * presentation layer (pl.cpp) and the name service (ns.cpp) that these operations call.
 *
 * Ownership: the process-wide ProcDesc lives in asfglbctl (texts from meAlloc, freed by
 * cmTerm); an association's blocks (BParms, Req or Resp, SqlEnv, peer AlAttr, kept
 * NSEntry) are its alCS's and are freed by cmDiscon, passwords wiped.
 */
#ifndef QVD_DBCLIENT_NET_CM_H
#define QVD_DBCLIENT_NET_CM_H

#include <time.h>

#include "net/asf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Attribute codes of cmAttrib. */
#define CM_ATTR_PEERPINFO 3
#define CM_ATTR_BPARMS 5
#define CM_ATTR_NSENTRY 7
#define CM_ATTR_WIPEPWD 512

int cmInit(ASF_Ctl *ctl, const ASF_InitParm *init);
int cmTerm(ASF_Ctl *ctl);
int cmDiscon(ASF_Ctl *ctl, int kind, void *block);
int cmAttrib(ASF_Ctl *ctl, ASF_AttrParm *attr, ASF_Request *req);
int cmSave(ASF_Ctl *ctl, OpBuf *ctx);
int cmRestore(ASF_Ctl *ctl, OpBuf *ctx);
int cmApictlInit(alCS *a);
int getPInfo(ProcDesc *pd);
char *getCtty(void);
int getTid(int *out);
time_t sysTime(time_t *out);

/* The requesting side (cmreq.cpp). Actions of chkConErr: */
enum { CM_DONE = 0, CM_STOP = 1, CM_RETRY = 2, CM_NEXT = 3 };
/* The service word of the product's administration utility, which may name a user
 * without a password (a setting of this build; this system never sends it). */
#define CM_ADMIN_SERVICE "srvadmin"

/* The connect request of type 3: the name service's list, walked by cmReqSync. */
int cmConReq(ASF_Ctl *ctl, ASF_ConnParm *p);
/* The walk; always frees reg. */
int cmReqSync(ASF_Ctl *ctl, ASF_ConnParm *p, NSReg *reg, time_t start, int total);
int chkConErr(ASF_Ctl *ctl, time_t ref, int share, int *action);
int cmTimeShare(time_t start, int total, int retries, int left, time_t *now, int *share,
                int *sleep);
int redirect_srvaddr(NSEntry *e, const char *text, const char *protocol);
/* The walk's clock and sleep (null restores the system's); for tests. */
void cm_set_clock(time_t (*now)(time_t *), unsigned (*sleep)(unsigned));

/* The presentation layer and the name service, as the connection manager calls them. */
int pfInit(ASF_Ctl *ctl, const ASF_InitParm *init);
int pfTerm(ASF_Ctl *ctl);
int pfDiscon(ASF_Ctl *ctl, int kind, void *block);
int pfAttrib(ASF_Ctl *ctl, ASF_AttrParm *attr, ASF_Request *req);
int pfSave(ASF_Ctl *ctl, OpBuf *ctx);
int pfRestore(ASF_Ctl *ctl, OpBuf *ctx);
int nsInit(ASF_Ctl *ctl);
int nsTerm(ASF_Ctl *ctl);

#ifdef __cplusplus
}
#endif

#endif
