/*
 * sqbuf.h - the message buffer of a connection: typed big-endian puts and gets over the
 * send and receive areas the association lends, the flush and receive loops with the
 * break callback around every wait, and the process's connected flag.
 *
 * Wire forms (all big-endian, unaligned): int16 and uint16 two bytes, int32 four,
 * a pointer-sized value eight (the 32-bit value, then four zero bytes), int8 ten,
 * BIGINT eight, SMALLFLOAT four and FLOAT eight in the connection's float form, a
 * decimal as a length word and at most 17 stored bytes padded to even, a large-object
 * descriptor 56 bytes, a text as a uint16 count, the bytes and a zero pad when the count
 * is odd.
 *
 * Ownership: one SqliMsgBuffer lives inside each SqliConnection (sqconn.h), zeroed with
 * it. The send and receive areas belong to the association: the buffer borrows a send
 * area (asf_sendballoc) and holds one at all times once bound (initpipevbles); a receive
 * area comes with each asf_recv and is replaced when used up.
 *
 * Reading is bounded by construction: every get copies at most the bytes the current
 * receive area holds and receives the next area for the rest. A failed receive fills
 * the rest of the target with 0xff bytes and marks the buffer broken: later gets then
 * return 0xff bytes at once instead of waiting on a dead association again. Readers
 * that find a field out of its bounds mark the buffer `bad`; the reply dispatch
 * (sqrep.h) turns that into the protocol error and drops the connection.
 *
 * Every association call of the run time goes through sq_asfcall (ASF_Call unless a
 * test or the fuzz target installs a stand-in association with sq_set_asfcall).
 *
 * Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQBUF_H
#define QVD_DBCLIENT_ESQL_SQBUF_H

#include <stddef.h>
#include <stdint.h>

#include "net/asf.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SqliConnection;
struct Ostcb;
struct Tblob;
struct tqz_int8_t;

/* One connection's message buffer. Field order as the layers above expect it. */
typedef struct SqliMsgBuffer {
    int32_t in_left;            /* bytes of the receive area not yet read */
    int32_t out_room;           /* bytes that still fit in the send area */
    uint8_t *in_cur;            /* read position */
    uint8_t *out_cur;           /* write position */
    uint8_t *in_start;          /* start of the data of the receive area */
    uint8_t *in_first;          /* start of the receive area, unchanged while read */
    uint8_t *out_base;          /* start of the send area as the association gave it */
    uint8_t *out_start;         /* first byte not yet sent */
    ASF_Ctl ctl;                /* the connection's association control block */
    rscbufctl *out_desc;        /* the association's record of the send area */
    rscbufctl *in_desc;         /* the association's record of the receive area */
    struct SqliConnection *conn;  /* owner: its break callback runs around waits */
    struct Ostcb *ostcb;        /* first word set to 1 when a receive fails */
    int16_t *active;            /* stmt_active of the process state: arms the callback */
    int32_t float_type;         /* the server's float form for the float conversions */
    int32_t broken;             /* 1 after a failed receive: gets fill 0xff at once */
    int32_t bad;                /* 1 when a reader found a field out of bounds */
    int32_t wait_ms;            /* > 0: a receive that waits longer fails (-25580,
                                   ETIMEDOUT) unless the break callback is armed */
} SqliMsgBuffer;

/* The association entry every run-time call uses. */
typedef int (*SqAsfCallFn)(ASF_Ctl *ctl, ASF_Request *req);
extern SqAsfCallFn sq_asfcall;
/* Installs FN (null: ASF_Call again) and returns the previous one. */
SqAsfCallFn sq_set_asfcall(SqAsfCallFn fn);

/* Puts. */
int _iputint(int v, SqliMsgBuffer *b);
unsigned _iputunsigned(unsigned v, SqliMsgBuffer *b);
int32_t _iputlong(int32_t v, SqliMsgBuffer *b);
int32_t _iputpptr(int32_t v, SqliMsgBuffer *b);
int _iputbyte(int v, SqliMsgBuffer *b);
const struct tqz_int8_t *_iputint8(const struct tqz_int8_t *v, SqliMsgBuffer *b);
int32_t _iputbigint(int64_t v, SqliMsgBuffer *b);
double _iputfloat(double v, SqliMsgBuffer *b);
double _iputdbl(double v, SqliMsgBuffer *b);
const void *_iputdecimal(const void *dec, SqliMsgBuffer *b);  /* a dec_t */
const struct Tblob *_iputblob(const struct Tblob *blob, SqliMsgBuffer *b);
SqliMsgBuffer *_iputlbuf(const void *bytes, int n, SqliMsgBuffer *b);
SqliMsgBuffer *_iputpbuf(const void *bytes, int n, SqliMsgBuffer *b);
const void *_iputbuf(const void *bytes, int n, SqliMsgBuffer *b);
uint8_t *_iputpad(SqliMsgBuffer *b);

/* Gets. */
int _igetint(SqliMsgBuffer *b);
unsigned _igetunsigned(SqliMsgBuffer *b);
int32_t _igetlong(SqliMsgBuffer *b);
int32_t _igetpptr(SqliMsgBuffer *b);
int _igetbyte(SqliMsgBuffer *b);
void _igetint8(struct tqz_int8_t *v, SqliMsgBuffer *b);
void _igetbigint(int64_t *v, SqliMsgBuffer *b);
float _igetfloat(SqliMsgBuffer *b);
double _igetdbl(SqliMsgBuffer *b);
void _igetdecimal(void *dec, SqliMsgBuffer *b);   /* a dec_t; length 0xffff leaves it */
void _igetblob(struct Tblob *blob, SqliMsgBuffer *b);
void _igetpbuf(void *target, int n, SqliMsgBuffer *b);
void _igetbuf(void *target, int n, SqliMsgBuffer *b);
void _igetpad(SqliMsgBuffer *b);

/* Skips. */
void _igoblchars(int n, SqliMsgBuffer *b);      /* n rounded up to even */
void _igoblints(int n, SqliMsgBuffer *b);
void _igoblint8s(int n, SqliMsgBuffer *b);
void _igobltblob(SqliMsgBuffer *b);
int _igoblblobs(int n, SqliMsgBuffer *b);

/* Raw copy and the association steps. */
void _iwrite(const void *bytes, int n, SqliMsgBuffer *b);
void _iread(void *target, int n, SqliMsgBuffer *b);
int _iflushbuff(SqliMsgBuffer *b);
int asf_sendballoc(SqliMsgBuffer *b);
int asf_send(SqliMsgBuffer *b);
int asf_recv(SqliMsgBuffer *b);
int asf_recvbfree(SqliMsgBuffer *b);
int initpipevbles(SqliMsgBuffer *b);
int _icheck(SqliMsgBuffer *b);
int _ipeekint(SqliMsgBuffer *b);
int _iget_outcnt(SqliMsgBuffer *b);

/* The process's connected flag and the back-end words of the OS control block. */
int get_forkflag(void);
int set_forkflag(int v);
int killbackend(void);
int bebackend(int x);

#ifdef __cplusplus
}
#endif

#endif
