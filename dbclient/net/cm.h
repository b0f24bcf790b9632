/*
 * cm.h - the connection manager's housekeeping (cminfo.cpp): start and stop of the
 * layer, release of an association, attribute queries, saving and restoring an
 * association for another process, and the process information every connect request
 * carries. Also declared here: the entries of the presentation layer and the name
 * service that these operations call (asfnone.cpp stands in for both until they are
 * built).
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
