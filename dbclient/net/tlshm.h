/*
 * tlshm.h - the shared-memory transport (row "ipcshm", shm_opvec; tlshm.cpp): a
 * connection to a server on this machine through a slot of the server's System V
 * segment, its buffers and semaphores (layout: shmlay.h). One shared-memory
 * connection per process.
 *
 * Settings: TESSARONSHMBASE, the address the segments are attached at (kilobytes,
 * decimal or "0x" hexadecimal; "-" the address each rendezvous record names; absent:
 * the system chooses); TQZ_SEMOP_RETRY (0..100, default 10) and TQZ_SEMOP_INTERVAL
 * (seconds 0..100, default 5): how often and how far apart an alert of the server is
 * repeated while its semaphore is at its highest value.
 */
#ifndef QVD_DBCLIENT_NET_TLSHM_H
#define QVD_DBCLIENT_NET_TLSHM_H

#include <stdint.h>

#include "net/tl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SHME_CONNECTED (-27000)  /* a shared-memory connection exists in this process */
#define SHME_SYS (-962)          /* shared-memory or semaphore failure */
#define SHME_RECV (-25587)
#define SHME_CONN (-25588)
#define SHME_SENDBUF (-25586)
#define SHME_POST (-25594)
#define SHME_NOFILE (-2)
#define SHME_NOTYET (-99)

/* The attach base a TESSARONSHMBASE value gives (null: absent): *each 1 for "-";
 * otherwise *base (0: the system chooses), rounded up to the page size. */
void shm_attach_base(const char *value, int *each, uintptr_t *base);
/* The retry settings of an alert, as read from the environment. */
void shm_semop_settings(int *retries, int *interval);
/* The order in which N rendezvous records are tried from START: START, 0 .. N-1
 * (at most N + 1 indexes into out); the count. */
int shm_record_order(int n, int start, int *out);

int initshm(ASF_Ctl *ctl, const ASF_InitParm *req, int protonum, const char *protoname);
int termshm(ASF_Ctl *ctl, const ASF_OptParm *req);
int connshm(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl);
int sendshm(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl);
int recvshm(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl);
int soobshm(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl);
int discshm(tlnetcb *nb, int reason, ASF_Ctl *ctl);
int shmcons2tladdr(const char *text, tladdr *out, ASF_Ctl *ctl, tlnetcb *nb, int retry);

#ifdef __cplusplus
}
#endif

#endif
