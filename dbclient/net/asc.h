/*
 * asc.h - the connect request and response formats: the text request with its
 * printable block, the binary head and its tagged items (asc.cpp), and the session
 * header that carries them (sl.cpp).
 *
 * Direction 1 writes (encodes), any other value reads (decodes). On failure a function
 * sets ctl->asfcode (-406 memory, -408 malformed, truncated or full, -27003 missing
 * slot, -25563 bad request block, -25569 bad response block) and returns -1.
 *
 * Every reader is bounded by the buffer's length; texts it reads are meAlloc blocks of
 * pool 1 owned by the blocks they fill (freed by frBParms, frReq, frResp, frSqlEnv,
 * frPInfo). A password is written only in full: the chooser (ascWriteRequest) takes the
 * binary form when a password is longer than the text form carries.
 */
#ifndef QVD_DBCLIENT_NET_ASC_H
#define QVD_DBCLIENT_NET_ASC_H

#include <stdint.h>

#include "net/asf.h"
#include "net/asfrec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ASC_REQMAX 2056       /* request and response buffers */
#define ASC_TEXTPWD 32        /* password characters the text form carries */
#define ASC_LISTMAX 120       /* texts of a list answer */
#define ASC_LEVEL 61          /* this system's protocol level */
#define ASCE_MALFORMED (-408)
#define ASCE_NOSLOT (-27003)
#define ASCE_BADRESP (-25569)

/* Item codes of the binary block and the printable block. */
enum {
    ASC_TAG_REQ = 100, ASC_TAG_HEAD = 101, ASC_TAG_ERR = 102, ASC_TAG_LIST = 103,
    ASC_TAG_REQINFO = 104, ASC_TAG_OPAQUE = 105, ASC_TAG_ENV = 106, ASC_TAG_PROC = 107,
    ASC_TAG_BPARMS = 108, ASC_TAG_SCATTER = 109, ASC_TAG_RESP2 = 110, ASC_TAG_FINAL = 111,
    ASC_TAG_IDS = 116,
    ASC_TAG_END = 127
};

/* A buffer being written or read: len bytes used (or to read), cap the space. */
typedef struct AscBuf {
    uint8_t *data;
    int32_t len;
    int32_t cap;
} AscBuf;

/* The peer's data formats as a response names them (24 bytes). */
typedef struct AscPeerFmt {
    int32_t fmt[3];
    int32_t floatfmt;       /* 0 "IEEEM", 16 another format, 1 none named */
    int32_t word;
    int32_t last;
} AscPeerFmt;

/* 1 when the binary form is needed: a blank in the user name or password, a password
 * longer than ASC_TEXTPWD, a blank or '=' in an environment name or value. */
int needAscBinary(const BParms *b, const SqlEnv *env);

/* 1 when a binary request that the server closed may be sent again in the text form:
 * never when it carries a password (the text form would cut it, and it would travel a
 * second time), nor when the text form cannot carry its contents. */
int ascMayRetryText(const BParms *b, const SqlEnv *env);

/* 1 when a request carrying this user block may go to the server at host (a numeric
 * address or a name) over protocol: always without a password, else only over the SSL
 * transport ("socssl") or to a loopback address (127.0.0.0/8, ::1, ::ffff:127.x,
 * "localhost"). */
int ascPasswordAllowed(const UserBlock *user, const char *protocol, const char *host);

/* The text form's head and environment pairs, from the start of buf. */
int build50aros(ASF_Ctl *ctl, AscBuf *buf, const UserBlock *user, const BParms *b,
                const char *opttext, const SqlEnv *env);
/* The whole text request (direction 1 only): head, " :", printable block, NUL. */
int ascString(ASF_Ctl *ctl, int dir, AscBuf *buf, int32_t *level, BParms **b, Req **req,
              SqlEnv **env, ProcDesc *pd, AscPeerFmt *pf);
/* The printable block (tag 109) appended at buf->len, coded in six-bit text. */
int ascScatter(ASF_Ctl *ctl, int dir, AscBuf *buf, int32_t level, const BParms *b,
               const Req *req, const ProcDesc *pd);

/* The binary head and its items. Writing takes req or resp (one of them); reading fills
 * *req (item 104) or *resp (items 102, 103). */
int ascBinary(ASF_Ctl *ctl, int dir, AscBuf *buf, int32_t *level, BParms **b, Req **req,
              Resp **resp, SqlEnv **env, ProcDesc *pd, AscPeerFmt *pf);
/* The items from *pos: writing advances *pos (= the buffer's length) within cap; reading
 * reads until item 127 within len. */
int ascOptBin(ASF_Ctl *ctl, int dir, const uint8_t *base, int32_t *pos, int32_t len,
              int32_t cap, Req **req, Resp **resp, SqlEnv **env, ProcDesc *pd);

/* A request as the presentation layer sends it: the text form, or tag 100, the binary
 * head, the items and 127. *binary answers which form was written. */
int ascWriteRequest(ASF_Ctl *ctl, AscBuf *buf, BParms *b, Req *req, SqlEnv *env,
                    ProcDesc *pd, int *binary);
/* The older response form (direction 2 only), used when a response starts with neither
 * tag 100 nor 110: by the request type, success with the data left unread (type 6), a
 * list of texts with result 7 (type 7), or a done (15) or error (13) message. The blocks
 * made are left in *b and *resp, also on failure (the caller frees them); an error
 * message answers -1 with its number in ctl->oserr. */
int asc50resp(ASF_Ctl *ctl, int reqtype, int dir, AscBuf *buf, int32_t *level, BParms **b,
              Resp **resp, int32_t *list, ProcDesc *pd, AscPeerFmt *pf);
/* A response body (tag 100 or 110, head, items, 127) into owned blocks; on failure
 * nothing is left allocated. A response of tag 100 must carry an answer: the error item
 * 102, or the list item 103 of a redirect (else -25569). The preliminary response (tag
 * 110) of a connection with support modules needs none; the final one follows it. */
int ascReadResponse(ASF_Ctl *ctl, const uint8_t *data, int32_t len, int32_t *level,
                    BParms **b, Resp **resp, ProcDesc *pd, AscPeerFmt *pf);

#ifdef __cplusplus
}
#endif

#endif
