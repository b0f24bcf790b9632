/*
 * pl.h - the presentation layer, requesting side (pl.cpp): a connect request of the
 * association layer becomes a connect message (text or binary form, asc.h), goes to the
 * server through the session layer (sl.h), and the server's response is read and
 * checked; afterwards data, disconnect, resynchronisation, attributes and save/restore
 * pass between the association and session layers. The start, stop, disconnect,
 * attribute, save and restore entries are declared in cm.h.
 *
 * The pfCS lies in the first part of the association's sqlCS (asfcs.cpp), zeroed at
 * creation and cleared again by pfConReq; a disconnect frees the sqlCS.
 */
#ifndef QVD_DBCLIENT_NET_PL_H
#define QVD_DBCLIENT_NET_PL_H

#include "net/asc.h"
#include "net/cm.h"
#include "net/sl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Presentation states. */
enum {
    PFS_LISTEN = 1, PFS_CONNECT = 10, PFS_PRELIM = 11, PFS_OPEN = 20, PFS_CLOSED = 50,
    PFS_SAVED = 60, PFS_FAILED = 100
};

#define PFE_DRSERVER (-25539)   /* a client connect to a server entry of type "dr" */
#define PFE_PWDROUTE (-25591)   /* a password would travel in clear to another machine */
#define PF_RAWLEVEL (-1)

/* The server block of a connect (28 bytes in memory; never written as it is). */
typedef struct PfSrvBlock {
    char srvtype[8];
    int32_t level;
    char protoname[8];
    int32_t word;
    uint8_t more[4];
} PfSrvBlock;

typedef struct pfCS {
    int32_t state;
    int32_t level;              /* protocol level in use; -1 a raw connection */
    int32_t request_type;
    PfSrvBlock srv;
    AscPeerFmt repr;
    void *cssctx;               /* the support-module adaptor record (csmasf.h), or null */
} pfCS;

pfCS *pfCSof(Assocctl *a);

/* Sends the connect request for server entry e with the caller's connect parameters
 * and reads the response into cp->rbparms and cp->resp; peer receives the server's
 * process information. 0 accepted; -1 with asfcode 7 (refused, the server's error in
 * oserr), 128 (try later) or a failure. The caller's BParms and ReqInfo are as before
 * on every outcome; cp->srvblock receives the server block as used. */
int pfConReq(ASF_Ctl *ctl, NSEntry *e, ASF_ConnParm *cp, const ProcDesc *pd, ProcDesc *peer,
             Assocctl *share);
/* After a preliminary response (tag 110, state 11; the connection manager has set up the
 * support chain in between): reads the final response (tag 111, the refusal word, then
 * the response's head and items) through the chain when the association has one, else
 * from the session layer, into cp->rbparms and cp->resp. 0 accepted (state 20); -1 with
 * asfcode 7 and the server's status in oserr (refused), -408 (no final response), or
 * the chain's failure; -25546 outside state 11. A raw connection is open at once. */
int pfConGetResp(ASF_Ctl *ctl, Resp **resp, SqlEnv **env, ProcDesc *peer, ASF_ConnParm *cp);
int pfSend(ASF_Ctl *ctl, ASF_DataParm *p);
int pfRecv(ASF_Ctl *ctl, ASF_DataParm *p);
int pfResync(ASF_Ctl *ctl);

#ifdef __cplusplus
}
#endif

#endif
