/*
 * placc.h - the presentation layer's accepting half (placc.cpp): the reading of a
 * client's connect request body in its binary and text forms, the text form's word
 * splitting and option parser, and the writing of the connect response body.
 *
 * A request body starts with int16 100 and the binary head (tag 101, read by
 * ascBinary), or with the text "zodaver" (also accepted when it starts "sq"):
 *
 *   zodaver USER [-pPASSWORD] VERSION [CALLER] OPTION [ARGS] -fFLOAT [NAME=VALUE ...] :BLOCK
 *
 * Positions after the password word is taken out: 0 service, 1 user, 2 version, 3 the
 * caller word, 4 the option (its letter gives the request type), 5 and 6 its
 * arguments, then words beginning "-f" and "-g", the environment pairs and the
 * printable block (":" and six-bit text of a binary block with tag 109 or 101). A
 * caller word may be empty, so that the option moves to position 3: the reader puts an
 * empty caller word back in when word 3 begins with '-'.
 *
 * Readers are bounded by the body's length; texts they make are meAlloc blocks (pool 1)
 * owned by the blocks they fill (frBParms, frReq, frSqlEnv, frPInfo). A password read
 * from the text is cleared in the caller's buffer as soon as it is copied. On failure a
 * function sets ctl->asfcode (-406, -408) and returns -1, and nothing it made is left
 * allocated.
 */
#ifndef QVD_DBCLIENT_NET_PLACC_H
#define QVD_DBCLIENT_NET_PLACC_H

#include <stdint.h>

#include "net/asc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PF_MAXWORDS 50      /* words of a text request */
#define PF_TEXTLEVEL 50     /* protocol level of a text request without printable block */

/* Splits the text of desc (desc->len bytes, which a NUL must follow) into words in
 * place at blanks and newlines; words gets at most max entries and a null one.
 * Answers the number of words, or -1 when the NUL is missing or there are more than
 * max words. */
int parse_request(AscBuf *desc, int max, char **words);

/* The option parser over the words of a request (password word taken out). */
int pfchkarg4(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w);
int pfgetdbname(ASF_Ctl *ctl, int letter, ReqInfo *ri, int n, char **w);
int pfcreatedb(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w);
int pfdatabase(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w);
int pfXconnect(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w);
int pfdblist(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w);
int pfdistturbo(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w);
int pfdropdb(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w);
int pfstartdb(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w);
int pfpc_conn(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w);
int str_gtrid(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w);
/* The representation record from the first "-f" word at position 4 or later. */
int str_pltxflags(ASF_Ctl *ctl, int n, char **w, AscPeerFmt *rec);
/* 1 no "-f" word, 0 "-fIEEEM", 16 any other "-f" word. */
int str_fltarg(const char *word);

/* The text request in buf (its bytes up to the first NUL; they are cut into words and
 * the password is cleared). Fills *b (user kind 1), *req (kind 1), *env, pd and pf;
 * *level is the printable block's protocol level, PF_TEXTLEVEL without one. */
int pfReadText(ASF_Ctl *ctl, AscBuf *buf, int32_t *level, BParms **b, Req **req, SqlEnv **env,
               ProcDesc *pd, AscPeerFmt *pf);
/* A request body in either form; *binary answers which. The body may be changed (the
 * text form is cut into words). */
int pfReadRequest(ASF_Ctl *ctl, uint8_t *body, int32_t len, int32_t *level, BParms **b,
                  Req **req, SqlEnv **env, ProcDesc *pd, AscPeerFmt *pf, int *binary);

/* The binary response body: int16 100, the head of b (user kind 0), the answer item of
 * resp (kind 2), the process items of pd, int16 127; into out->data within out->cap. */
int pfWriteResponse(ASF_Ctl *ctl, AscBuf *out, int32_t level, BParms *b, Resp *resp,
                    ProcDesc *pd);
/* The answer bodies of every tag: 100 as above; 110 the preliminary answer of a
 * connection whose support modules run their handshake before the final answer (no
 * answer item: resp is not read); 111 that final answer, the int16 refusal word (1
 * refused, 0 accepted) behind the tag and then as 100. */
int pfWriteAnswer(ASF_Ctl *ctl, AscBuf *out, int tag, int refused, int32_t level, BParms *b,
                  Resp *resp, ProcDesc *pd);

#ifdef __cplusplus
}
#endif

#endif
