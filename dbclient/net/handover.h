/*
 * handover.h - handing a process's open associations to a program it starts, and
 * taking them over in that program.
 *
 * The terminate request with option bit 0 writes the process-wide words and one
 * association of each kind (requesting, accepted, listening) into pipes, one pipe
 * each, and names each pipe's read end in the environment (ASF_G, ASF_C, ASF_S,
 * ASF_L = the decimal descriptor); each association handed over is then aborted here,
 * its transport's descriptors kept open and made inheritable. The program started
 * next inherits the descriptors and the environment; its init request with options
 * 0x10 and 0x10000 reads everything back and continues the associations as its own
 * (the init parameters' inherit slots receive them).
 *
 * Records (host byte order): the global record is seven int32 {28, the two attribute-4
 * words, the terminated flag, the two words of the init request kept for a child, the
 * word cleared at creation}; an association record is an operation buffer of 2056
 * bytes: a 28-byte header {used count 28, state, two 8-byte names, status bytes 0 and
 * 1, two pad bytes}, then the connection manager's save (attributes, presentation,
 * session and transport state). No password is ever in it.
 *
 * Safe form: a set-user-id or set-group-id process never takes associations over (the
 * environment would name the descriptors it reads): its init with 0x10000 is a plain
 * init. Reads are bounded by the records' sizes, and a short record is refused.
 *
 * Errors: -25597 a pipe, write, close or environment failure, a short read noticed at
 * close, an association that cannot be made; -25548 more than one association of a
 * kind; -25546 an invalid association or a queue that refuses it; -406 memory.
 */
#ifndef QVD_DBCLIENT_NET_HANDOVER_H
#define QVD_DBCLIENT_NET_HANDOVER_H

#include "net/asf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HO_EPIPE (-25597)
#define HO_EMANY (-25548)
#define HO_GLOBSIZE 28
#define HO_ASSOCSIZE 2056
#define HO_HDRSIZE 28

/* Slots of the environment texts (and the pipes): 0 global, then by kind. */
enum { HO_SLOT_GLOB = 0, HO_SLOT_REQ = 1, HO_SLOT_ACC = 2, HO_SLOT_LIS = 3 };

int saveGlobData(ASF_Ctl *ctl);
int saveAssocData(int kind, ASF_Ctl *ctl);
int save2pipe(int slot, const void *data, int length, const char *name, ASF_Ctl *ctl);
int getGlobData(ASF_Ctl *ctl);
int getAssocData(int kind, ASF_Ctl *ctl, ASF_InitParm *parms);

/* The whole hand-over of a terminate request: the global record, then each kind. */
int asfHandOver(ASF_Ctl *ctl);
/* The whole take-over of an init request (nothing in a set-id process). */
int asfTakeOver(ASF_Ctl *ctl, ASF_InitParm *parms);

#ifdef __cplusplus
}
#endif

#endif
