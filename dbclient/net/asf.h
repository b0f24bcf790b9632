/*
 * asf.h - the association layer: the one entry of the database client's network stack
 * (`ASF_Call`), its control block, request block, association and process-wide block.
 *
 * An association (`Assocctl`) is one connection between this process and a peer: a
 * requesting connection (kind 1), an accepted one (kind 2) or a listener (kind 3). Every
 * request of the layers above goes through `ASF_Call` (asf.cpp), which checks the
 * association's state against the state table (asfstate.def), enters the request in one
 * of the association's four service queues, runs the service of the request type
 * (asfsvc.cpp), its done callback, and the exit step that copies the outcome back.
 *
 * Ownership: the caller owns its `ASF_Ctl` and `ASF_Request`. Associations are blocks
 * of meAlloc (pool 1) made by alCSalloc and freed by alCSfree (asfcs.cpp), normally in
 * the exit step; the process-wide block `asfglbctl` lives from the first init request
 * with option 0x10 to the terminate request.
 *
 * Signatures: an association starts with ASF_SIG1 ("ASFR") and carries ASF_SIG2
 * ("RASF") right before its `alCS` area; a pointer counts as an association only when it
 * is neither null nor all ones and starts with ASF_SIG1 (asfValidAssoc). The attach and
 * free functions of the session and transport structures check ASF_SIG2 instead.
 *
 * Single-threaded: the locks named here are the base's empty thread primitives.
 * Records are in-memory only; nothing of them goes to a file or the wire as it is.
 */
#ifndef QVD_DBCLIENT_NET_ASF_H
#define QVD_DBCLIENT_NET_ASF_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "net/asfrec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ASF_SIG1 0x41534652u /* 'A' 'S' 'F' 'R': first word of an association */
#define ASF_SIG2 0x52415346u /* 'R' 'A' 'S' 'F': in front of the alCS area */
#define ASF_ERRSTR 428       /* bytes of ASF_Ctl.errstr */
#define ASF_NTYPES 23        /* request types 0 to 22 */
#define ASF_NSTATES 9        /* association states 0 to 8 */
#define ASF_CTLSIZE 456      /* the control block's length as the debug dump reports it */

/* Outcomes in asfcode that are answers for the caller, not failures of a layer. */
#define ASF_OK 0
#define ASF_RUNNING 1   /* set while a request runs */
#define ASF_CUT 2       /* cut short: the association was aborted */
#define ASF_AGAIN 6     /* repeat the request (partial send, nothing received in time) */
#define ASF_REFUSED 7   /* the peer refused the connection and sent its reason */
#define ASF_IDCHECK 8   /* identity check failed */
#define ASF_NOMUX 10    /* retry without multiplexing */
#define ASF_REDIRECT 128

/* Failures of the association layer (negative asfcode). */
#define ASFE_NOMEM (-406)       /* with oserr ENOMEM */
#define ASFE_BADREQ (-25563)    /* null request block, bad arguments */
#define ASFE_BADTYPE (-25551)   /* request type above 22 */
#define ASFE_NOINIT (-25547)    /* layer not initialised and type not 0 */
#define ASFE_NOASSOC (-25546)   /* no valid association, no queue for the type */
#define ASFE_BUSY (-25552)      /* the type's queue entry is busy */
#define ASFE_STATE (-25598)     /* request not allowed in the association's state */
#define ASFE_LOCK (-27003)      /* a lock failed, or the exit found no request */
#define ASFE_DBGINIT (-25568)   /* TESSARONASFDBG could not be set up */
#define ASFE_NOGLOBAL (-25557)  /* the connection manager found no process-wide block */
#define ASFE_NOCWD (-922)       /* the current directory could not be read */
#define ASFE_LISTENKIND (-25564)
#define ASFE_NOSERVICE (-25599) /* the service of the request type is not part of this build */

/* Request types (ASF_Request.type). */
enum ASF_ReqType {
    ASF_INIT = 0, ASF_LISTEN = 1, ASF_DIRECTORY = 2, ASF_CONNECT = 3, ASF_INDICATION = 4,
    ASF_RESPONSE = 5, ASF_SEND = 6, ASF_RECV = 7, ASF_RESYNC = 8, ASF_RELEASE = 9,
    ASF_ABORT = 10, ASF_WAIT = 11, ASF_ATTRIB = 12, ASF_TERM = 13, ASF_SALLOC = 14,
    ASF_SFREE = 15, ASF_SENDBALLOC = 16, ASF_RECVBFREE = 17, ASF_VERIFY = 20,
    ASF_INDRECV = 21, ASF_INDACCP = 22
};

/* Association kinds and states (alCS.kind, alCS.state). */
enum { ASF_KIND_REQ = 1, ASF_KIND_ACC = 2, ASF_KIND_LIS = 3 };
enum {
    ASF_ST_IDLE = 0, ASF_ST_ASSOC = 1, ASF_ST_PENDING = 2, ASF_ST_UNUSED = 3,
    ASF_ST_ABORTREQ = 4, ASF_ST_RELREQ = 5, ASF_ST_RELEASED = 6, ASF_ST_BROKEN = 7,
    ASF_ST_FAILED = 8
};

/* Abort modes (type 10 option word). */
#define ASF_ABORT_NOW 0x18000  /* run even while other requests are under way */
#define ASF_ABORT_BREAK 0x8000

typedef struct Assocctl Assocctl;
typedef struct ASF_Ctl ASF_Ctl;
typedef struct ASF_Request ASF_Request;
typedef struct rscbufctl rscbufctl;
typedef struct tlCS tlCS;
typedef struct tlnetcb tlnetcb;
typedef struct net_opvec_t net_opvec_t;

typedef int (*ASF_AsyncFunc)(ASF_Ctl *ctl, ASF_Request *req);

/* The caller's control block of every association-layer call. Callers clear it, then set
 * flags 1, timeout -1, asyncfunc null and asyncid 0 before their first request. */
struct ASF_Ctl {
    int32_t asfcode;          /* 1 while running, 0 success, answer (2, 6, 7, 128) or error */
    int32_t oserr;            /* system error that goes with asfcode, else 0 */
    char errstr[ASF_ERRSTR];  /* NUL-terminated text of the error; cleared per request */
    Assocctl *ascid;          /* the association the request works on */
    int32_t flags;            /* bit 0 synchronous; bit 1 cleared on entry */
    int32_t timeout;          /* milliseconds; -1 no limit, 0 do not wait */
    ASF_AsyncFunc asyncfunc;  /* completion callback of asynchronous mode */
    int32_t asyncid;          /* the caller's own word, carried unchanged */
};

/* One protocol record of the init request: the first name field names a protocol (an
 * empty name in a single record means every protocol). */
typedef struct ASF_ProtoRec {
    char name[8];
    int32_t num1;
    char name2[8];
    int32_t num2;
    int32_t word;
} ASF_ProtoRec;

/* Parameter areas of the request types. The option word is the first field of each. */
typedef struct ASF_InitParm {           /* type 0 */
    int32_t opt;        /* 0x10 set up the process-wide block; 0x10000 inherit (with 0x10) */
    int32_t lword;      /* for the lower layers */
    void *lptr;
    int32_t w10;        /* copied twice into ASFGLBCTL (the client passes 10) */
    int32_t w0, w100;   /* kept for a child process (the client passes 0 and 100) */
    int32_t nproto;     /* protocol records */
    ASF_ProtoRec *protos;
    int32_t word;
    int32_t argc;
    char **argv;
    int32_t five[5];
    int32_t word2;
    struct {
        uint8_t *status;
        Assocctl *assoc;  /* out: an inherited association */
    } inherit[3];         /* listening, accepted, requesting */
} ASF_InitParm;

typedef struct ASF_ListenParm {         /* type 1 */
    int32_t opt;        /* 0x10 locked association; the rest is the listen kind 0-3 */
    Assocctl *assoc;    /* out: the new listening association */
    uint8_t *status;
    int32_t word;
    int32_t addrkind;   /* 3 a database-environment text; 1 an address text */
    char *addr;
    int32_t more[4];
    char proto[16];     /* protocol name, e.g. "ipcshm" */
} ASF_ListenParm;

typedef struct ASF_DirParm {            /* type 2 */
    int32_t opt;        /* 0 run; anything else returns 0 at once */
    int32_t dbkind;
    const char *dbtext;
    NSReg *reg;         /* out: the server list, freed with ASF_FreeNSReg */
    int32_t word;
} ASF_DirParm;

typedef struct ASF_ConnParm {           /* type 3 */
    int32_t opt;        /* 0x10 locked association */
    uint8_t *status;    /* the caller's two status bytes */
    Assocctl *parent;   /* accepted association this one is made under, or null */
    int32_t dbkind;     /* 0 none, 1 address, 3 database reference, 7 no database */
    const char *dbtext;
    int32_t retry;
    char *srvblock;     /* the 28-byte connected-server block */
    BParms *bparms;
    SqlEnv *env;
    Req *req;
    BParms *rbparms;    /* out: response base parameters (the association's: valid
                         * until it ends; null after a failure other than 7) */
    int32_t rlist;
    Resp *resp;         /* out: the response record (as rbparms) */
    void *convals;      /* the connection-values block */
    Assocctl *assoc;    /* out: the new requesting association */
} ASF_ConnParm;

typedef struct ASF_IndParm {            /* types 4, 21, 22 */
    int32_t opt;
    uint8_t *status;
    void *cm[8];        /* the connection manager's fields */
    Assocctl *assoc;    /* the association handle: out for 4 and 22, in for 21 */
} ASF_IndParm;

typedef struct ASF_RespParm {           /* type 5 */
    int32_t code;       /* response code, 7 = reject */
    void *cm[8];
} ASF_RespParm;

typedef struct ASF_DataParm {           /* types 6, 7, 16, 17 */
    int32_t opt;
    int16_t pword;      /* read by the presentation layer (the client sets -1) */
    rscbufctl *buf;     /* the buffer; out for 7 and 16 */
} ASF_DataParm;

typedef struct ASF_ReleaseParm {        /* type 9 */
    int32_t opt;
    int16_t word;
    void *ptr;
} ASF_ReleaseParm;

typedef struct ASF_AttrParm {           /* type 12 */
    int32_t code;       /* attribute code */
    void *value;        /* value or pointer, in or out */
} ASF_AttrParm;

typedef struct ASF_OptParm {            /* types 8, 10, 13 and the reserved 11, 14, 15 */
    int32_t opt;        /* type 10: abort mode; type 13: bit 0 hand over to a child */
    int32_t words[2];
} ASF_OptParm;

typedef struct ASF_VerifyParm {         /* type 20 */
    int32_t opt;
    void *cm[8];
} ASF_VerifyParm;

/* The request block: the type and its parameter area. */
struct ASF_Request {
    int32_t type;
    union {
        int32_t opt;    /* the first field of every area */
        ASF_InitParm init;
        ASF_ListenParm listen;
        ASF_DirParm dir;
        ASF_ConnParm conn;
        ASF_IndParm ind;
        ASF_RespParm resp;
        ASF_DataParm data;
        ASF_ReleaseParm rel;
        ASF_AttrParm attr;
        ASF_OptParm o;
        ASF_VerifyParm verify;
    } u;
};

/* One service-queue entry of an association: the service runs on `work`. */
typedef struct SrvcQ {
    ASF_Ctl *caller;
    ASF_Request *req;
    ASF_Ctl work;
    int32_t busy;       /* 1 between entry and exit */
} SrvcQ;

enum { ASF_Q_SEND = 0, ASF_Q_RECV = 1, ASF_Q_ABORT = 2, ASF_Q_RESYNC = 3, ASF_NQUEUES = 4 };

/* The association-layer area of an association. */
typedef struct alCS {
    int32_t kind;
    int32_t state;
    char name1[8], name2[8];    /* taken over from a parent's hand-over record */
    Assocctl *prev, *next;      /* links of the queue that holds the association */
    Assocctl *parent;           /* the accepted association this one was made under */
    Assocctl *subhead;          /* requesting associations made under this accepted one */
    int32_t subcount;
    uint8_t *status;
    /* The connection manager's blocks and words. */
    BParms *bparms;
    Req *req;                   /* kinds 2 and 3 */
    Resp *resp;                 /* kind 1 */
    SqlEnv *env;
    NSEntry *nsentry;           /* the kept server entry, password scrambled */
    CmState cm;
    AlAttr peer;                /* the peer's process information */
    SrvcQ q[ASF_NQUEUES];       /* send, receive, abort, resync */
    ASF_Request abortreq;       /* saved abort request and control block */
    ASF_Ctl abortctl;
} alCS;

/* One association. Zeroed at creation (alCSalloc); see the header comment. */
struct Assocctl {
    uint32_t sig1;              /* ASF_SIG1 */
    int32_t kind;               /* 1, 2, 3 */
    int32_t session;            /* 16 while an sqlCS is attached */
    int32_t flags;              /* 0x10 lock around queue work; other bits the caller's */
    uint8_t ownstatus[12];      /* status area when the owner gives none */
    uint8_t *status;            /* byte 0 end flag, byte 1 out-of-band byte */
    alCS *alcs;
    int32_t alcs_size;
    void *sqlcs;                /* presentation and session parts */
    int32_t sqlcs_size1;
    void *sqlcs_part2;
    int32_t sqlcs_size2;
    tlCS *tlcs;                 /* transport-layer structure */
    int32_t tlcs_size;
    tlnetcb *netcb;             /* transport block, set by tlConnect/tlListen/tlAccept */
    const net_opvec_t *opvec;   /* its operation vector */
    int32_t lock;               /* "asf_assoc" */
    char sqlname1[8], sqlname2[8];  /* for which names the sqlCS was made */
    int32_t hdrroom;            /* header room of every buffer (6 with an sqlCS) */
    rscbufctl *slot[4];         /* receive, send, expedited receive, expedited send */
    uint32_t sig2;              /* ASF_SIG2 */
    alCS area;
};

enum { ASF_SLOT_RECV = 0, ASF_SLOT_SEND = 1, ASF_SLOT_XRECV = 2, ASF_SLOT_XSEND = 3 };

/* The transport layer's record in the process-wide block (tlInit/tlTerm). */
typedef struct tlProtoRec {
    uint32_t flags;             /* 0x40 set when initialised */
    struct tlproto_t *tab;
} tlProtoRec;

/* The process-wide block. */
typedef struct ASFGLBCTL {
    int32_t unused0;
    int32_t terminated;         /* 1 after terminate */
    Assocctl *reqq, *lisq, *accq;   /* requesting, listening, accepted */
    int32_t opt;
    int32_t child_w0, child_w100, child_w;
    int32_t argc;
    char **argv;
    int32_t lock;               /* "asf_global" */
    int32_t unused1;
    int32_t nreq, nacc, nlis;
    int32_t five[5];
    tlProtoRec *tlproto;        /* transport layer */
    void *tlwords[2];
    uint32_t dbgcat, dbgopt;    /* debug dump */
    FILE *dbgout;
    int32_t w10[2];             /* attribute code 4 returns their address */
    ProcDesc pinfo;             /* this process */
    int32_t nproto;
    ASF_ProtoRec *protos;
    void *csscfg;               /* communication support configuration, null when none */
    void *cssword;
} ASFGLBCTL;

extern ASFGLBCTL *asfglbctl;

/* Entry and its helpers (asf.cpp). */
int ASF_Call(ASF_Ctl *ctl, ASF_Request *req);
int ASF_Init(int type, ASF_Request *req);
ASFGLBCTL *getASFGLBCTL(void);
int asfValidAssoc(const Assocctl *a);
alCS *asfEnter(ASF_Ctl *ctl, ASF_Request *req, ASF_AsyncFunc cb, ASF_Ctl **work);
void asfExit(int type, ASF_Ctl *work);
int createAssocctl(ASF_Ctl *ctl, ASF_Request *req);
SrvcQ *getSrvcQ(int type, alCS *a);
int defineSrvcQ(SrvcQ *q, ASF_Request *req, ASF_Ctl *ctl, ASF_AsyncFunc cb);
int addAssoc2Q(Assocctl *a, Assocctl **nextslot, int32_t *lock, Assocctl **head,
               int32_t *count);
int delAssocInQ(int32_t *lock, Assocctl **head, Assocctl *a, int32_t *count);

/* The state table: next state and result (0 allowed, -1 refused) of a request type in a
 * state; -1 from the function itself for a type or state outside the table. */
int asfStateStep(int type, int state, int *next, int *result);

/* Services (asfsvc.cpp). */
typedef int (*ASF_Service)(ASF_Ctl *work, alCS *a, ASF_Request *req);
typedef int (*ASF_Done)(ASF_Ctl *work, alCS *a);
typedef struct ASF_SvcRow {
    ASF_Service service;
    ASF_Done done;
} ASF_SvcRow;
extern ASF_SvcRow asfSvcTab[ASF_NTYPES];
int ascAbort(ASF_Ctl *ctl, alCS *a, ASF_Request *req);
int stop_assoc(Assocctl *first, ASF_Ctl *ctl);

/* Control structures and buffer slots (asfcs.cpp). */
Assocctl *alCSalloc(ASF_Ctl *ctl, int kind, uint8_t *status);
int alCSfree(Assocctl *a);
int alCSsave(Assocctl *a);
int sqlCSalloc(ASF_Ctl *ctl, int reuse, const char *name1, const char *name2);
int sqlCSfree(Assocctl *a);
int tlCSalloc(ASF_Ctl *ctl);
int tlCSfree(Assocctl *a);
int tlCSlink(Assocctl *from, Assocctl *to);
int bufReg(Assocctl *a, int flags, rscbufctl *buf);
int bufGet(Assocctl *a, int flags, rscbufctl **out);
int bufStateGet(Assocctl *a, uint8_t **status);
void bufFuncFailed(int which);
char *meStrDup(int pool, const char *text);
char *tqz_ctime(const time_t *t);

/* The sqlhosts options of the server entry an association keeps, or null. */
NSOpts *ASF_GetSqlhostoptByAssocID(Assocctl *a);

#define ASF_SQLCS_SIZE 360
#define ASF_SQLCS_PART1 116
#define ASF_SQLCS_PART2 244
#define ASF_HDRROOM 6

/* Buffer-slot flags of bufReg and bufGet. */
#define BUF_SEND 1
#define BUF_RECV 2
#define BUF_EXPT 4
#define BUF_NORMAL 8
#define BUF_PEEK 0x10

/* The association debug dump (asfdbg.cpp). */
int asfDbgInit(void);
int asfDebug(uint32_t cats, Assocctl *a, int dir, int type, const void *data,
             const char *file, int line);
int asfDbgOn(uint32_t cats);

#ifdef __cplusplus
}
#endif

#endif
