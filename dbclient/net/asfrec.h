/*
 * asfrec.h - the blocks the association layer keeps per association and hands between
 * its layers: the connect parameters (`BParms`, `Req`, `Resp`, `SqlEnv`), process
 * information (`ProcDesc`, `AlAttr`), server entries of the name service (`NSEntry`,
 * `NSReg`), and the operation buffer (`OpBuf`) in which all of them are saved for a
 * process that takes an association over.
 *
 * Ownership: blocks an association keeps are meAlloc blocks (pool 1) owned by its alCS
 * and freed by the fr* functions (asfop.cpp, asfns.cpp); every free of a block that holds
 * a password wipes the password's whole length first. A kept server entry holds its
 * password scrambled (asf_obfuscatestring) and is wiped when freed.
 *
 * None of these records is written anywhere as it is: the connect formats write them
 * field by field, and the operation buffer keeps offsets in place of pointers.
 */
#ifndef QVD_DBCLIENT_NET_ASFREC_H
#define QVD_DBCLIENT_NET_ASFREC_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ASF_PWDMAX 128      /* longest password kept */
#define ASF_HOSTBUF 257     /* host-name buffers */
#define NS_MAXENTRIES 101   /* server entries of one registry */
#define NS_OPTTEXT 129      /* g and e option texts */

/* The user block inside BParms and NSEntry. Kind 0 none, 1 name and password, 16, 17 the
 * current operating-system user. */
typedef struct UserBlock {
    int32_t kind;
    char *name;
    char *password;
    int32_t w1, w2;
} UserBlock;

/* The base parameter block of a connect request or response. */
typedef struct BParms {
    char service[12];       /* "zodaver"; the last byte is always NUL */
    char *version;          /* "9.350" */
    char *caller;           /* copied unchanged from the request */
    char *iface;            /* "sqli" */
    int32_t vernum;         /* 316 */
    int32_t w[2];
    UserBlock user;
    char srvtype[8];
    int32_t level;          /* protocol level; -1 becomes 61 before sending */
    char protoname[8];
    int32_t last;           /* -1 becomes 1 before sending */
} BParms;

/* Request information of a Req of kind 1. */
typedef struct ReqInfo {
    int32_t reqtype;
    int32_t flags;          /* 0x02000000 the server name is a server group */
    char *server;
    char *database;
    char *opt[4];
} ReqInfo;

typedef struct Req {
    int16_t kind;           /* 1: info */
    ReqInfo *info;
} Req;

/* One detail entry of an error answer. */
typedef struct RespItem {
    int32_t value;
    int32_t len;
    char *text;
} RespItem;

typedef struct RespList {
    int32_t count;
    char **texts;
} RespList;

/* The response body: kind 2 an error answer, kind 1 a list. */
typedef struct RespBody {
    int32_t kind;
    int32_t status;         /* 0 or an error number */
    int32_t isam;
    int32_t warn;           /* warning bits */
    int32_t count;          /* detail entries (kind 2) */
    RespItem *items;
    RespList *list;         /* kind 1 */
    int32_t word;
} RespBody;

typedef struct Resp {
    int16_t kind;           /* 2: body */
    RespBody *body;
} Resp;

/* The environment list sent with a connect request. */
typedef struct SqlEnv {
    int32_t count;
    char **names;
    char **values;
} SqlEnv;

/* Process information every connect request carries. */
typedef struct ProcDesc {
    int32_t first;          /* 0 from this process */
    int32_t pid;
    int32_t third;          /* 0 from this process */
    char *host;
    char *tty;              /* null when standard error is no terminal */
    char *cwd;
    int32_t uid;
    int32_t gid;
    int32_t last;
} ProcDesc;

/* The peer's process information and the accepting side's identity check. */
typedef struct AlAttr {
    ProcDesc pd;
    int32_t uid;
    int32_t gid;
    char *name;
} AlAttr;

/* The connection manager's words in an association (request state of a connect walk). */
typedef struct CmState {
    void *reg;              /* registry of the walk */
    int32_t index;
    time_t start;
    int32_t total;
    int32_t retry;
    time_t attempt;
    int32_t share;
    int32_t sleep;
    void *callback;         /* the caller's saved completion callback */
    int32_t authkind;       /* accepting side */
    int32_t level;
} CmState;

/* The parsed sqlhosts options of a server entry. */
typedef struct NSOpts {
    uint8_t security;       /* s */
    uint8_t netrc;          /* r: bit 0 netrc lookup allowed (default on) */
    int32_t keepalive;      /* k: bit 0 keep-alive (default on) */
    int32_t bufsize;        /* b, 0 when absent */
    uint8_t mux;            /* m */
    char g[NS_OPTTEXT];
    char e[NS_OPTTEXT];
    uint8_t c;
    int32_t i;
    char *csm;              /* communication support module text */
    char *pam;              /* PAM service text */
    int32_t pammode;
    int32_t last;
} NSOpts;

/* One candidate server of a connect. The seven owned texts are server, database, addr,
 * user.name, user.password, opts.csm and opts.pam. */
typedef struct NSEntry {
    char srvtype[8];
    char protoname[8];
    char *server;
    char *database;
    int32_t addrkind;       /* 1 when an address is present */
    char *addr;             /* host|service|protocol */
    UserBlock user;
    int32_t skip;           /* 0, or -25558 / -25559: listed but not tried */
    NSOpts opts;
} NSEntry;

typedef struct NSReg {
    int32_t count;          /* never above NS_MAXENTRIES */
    NSEntry entry[NS_MAXENTRIES];
} NSReg;

/* An operation buffer: a bump allocator over caller memory. */
typedef struct OpBuf {
    int32_t flags;          /* bit 0: packed; clear: every allocation padded to 4 */
    int32_t pool;
    uint8_t *base;
    int32_t length;
    int32_t used;
} OpBuf;

/* The association attribute record in an operation buffer: offsets of BParms and Resp
 * (kind 1) or of BParms, Req and SqlEnv (kinds 2 and 3). */
typedef struct BAttrBlocks {
    BParms *bparms;
    Req *req;
    Resp *resp;
    SqlEnv *env;
} BAttrBlocks;

/* Operation buffers and saved attribute blocks (asfop.cpp). */
OpBuf *opInit(int flags, int pool, void *buffer, int length);
int opTerm(OpBuf *h);
void *opAlloc(OpBuf *h, int size, int64_t *offset);
void *opNext(OpBuf *h, int32_t *used);
char *opStrAlloc(OpBuf *h, const char *text, int64_t *offset, int *length);
char *opStrDup(OpBuf *h, int64_t offset, int *length, int consume);
int svOpStr(OpBuf *h, const char *text, int32_t *slot);
int getOpStr(OpBuf *h, int32_t offset, char **text);
int savBAttr(OpBuf *h, int kind, const BAttrBlocks *blocks);
int savAlAttr(OpBuf *h, const AlAttr *attr);
int savPInfo(OpBuf *h, const ProcDesc *pd, int64_t *offset);
int svBParms(OpBuf *h, const BParms *b, int32_t *offset);
int svReq(OpBuf *h, const Req *r, int32_t *offset);
int svResp(OpBuf *h, const Resp *r, int32_t *offset);
int svSqlEnv(OpBuf *h, const SqlEnv *e, int32_t *offset);
int resBAttr(OpBuf *h, int kind, BAttrBlocks *blocks);
int resAlAttr(OpBuf *h, AlAttr *attr);
int resPInfo(OpBuf *h, ProcDesc *pd);
int rsBParms(OpBuf *h, int32_t offset, BParms **out);
int rsReq(OpBuf *h, int32_t offset, Req **out);
int rsResp(OpBuf *h, int32_t offset, Resp **out);
int rsSqlEnv(OpBuf *h, int32_t offset, SqlEnv **out);
int frBParms(int pool, BParms *b);
int frReq(int pool, Req *r);
int frResp(int pool, Resp *r);
int frSqlEnv(int pool, SqlEnv *e);
int frPInfo(int pool, ProcDesc *pd);
int frAlAttr(int pool, AlAttr *attr);

/* Server entries and kept passwords (asfns.cpp). */
NSEntry *dupNSEntry(int pool, const NSEntry *e);
int frNSEntry(int pool, NSEntry *e, int freerec);
int frNSReg(int pool, NSReg *r);
int ASF_FreeNSReg(NSReg *r);
char *asf_obfuscatestring(char *dst, char *src, int len, int mode);
void asf_obfuscatemem(uint8_t *dst, const uint8_t *src, int len);
/* Wipes a password's whole allocation (explicit_bzero over the block's usable size, so
 * that a scrambled password holding a zero byte is wiped to its end); null is ignored. */
void asf_wipe_password(char *password);
/* Test seam: called after each wipe with the wiped bytes, before they are freed. */
void asf_set_wipe_observer(void (*observer)(const void *bytes, size_t n));

#ifdef __cplusplus
}
#endif

#endif
