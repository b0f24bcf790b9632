/*
 * sqfpath.h - fast-path routine calls: a routine of the server looked up by name
 * (_sqgetroutine, a handle and, when asked, the routine's description) and called by
 * its handle with input values, the returned values read into output host variables
 * (_sqfastpath). Both run on a zeroed scratch entry whose fpinfo points at the call
 * record, and read their replies through the reply dispatch (sqrep.def: 101, 103, 104).
 *
 * Replies are untrusted: counts are checked against the result sqlda (-254), list
 * entries are allocated only for counts the message can hold, texts are bounded by the
 * host variable (cut with the indicator set), and a reader that finds a field out of
 * bounds marks the buffer bad, so the dispatch ends in -408.
 *
 * Ownership: a routine description's two entry lists and kind arrays are malloc'd by
 * the reader; the caller frees them with sq_fpdesc_free. Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQFPATH_H
#define QVD_DBCLIENT_ESQL_SQFPATH_H

#include <stdint.h>

#include "esql/esql.h"
#include "esql/sqstate.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SqliCursor;

#define SQ_FPDESC_TAG 22523       /* RoutineDesc.tag once read */

/* One entry of a routine description's lists (16 bytes in memory). */
typedef struct RoutineEntry {
    int32_t w0;                 /* the wire's int16, sign-extended */
    int32_t w1;
    int32_t w2;                 /* the last three zero unless capability byte 0 bit 0x10 */
    int16_t w3;
    int16_t w4;
} RoutineEntry;

/* The routine description (56 bytes on the 32-bit layout; here with pointers). */
typedef struct RoutineDesc {
    int32_t tag;                /* SQ_FPDESC_TAG once read */
    int32_t routine_id;         /* sent as int8, taken as a 32-bit number */
    int32_t word1;
    int16_t count2;
    RoutineEntry *entries2;
    uint8_t *kinds2;
    int16_t count1;
    RoutineEntry *entries1;
    uint8_t *kinds1;
    uint8_t flag;
    int32_t word2;
    int32_t word3;
    int32_t word4;
    int32_t reserved;
} RoutineDesc;

/* The routine-call record (fpinfo of the scratch entry). */
typedef struct SqliFpInfo {
    RoutineDesc *desc;
    int32_t handle;
    int16_t descflag;           /* 0 the description is fetched, 1 one is sent */
} SqliFpInfo;

int _sqgetroutine(const char *name, RoutineDesc *desc, int32_t *handle, Sqlitcb *tcb);
int _sqfastpath(int32_t handle, sqlda *args, sqlda *results, RoutineDesc *desc, Sqlitcb *tcb);
int _sqs_getroutine(const char *name, int descflag, Sqlitcb *tcb);
int _sqs_fastpath(int32_t handle, int nargs, int descflag, Sqlitcb *tcb);
int _sqs_fpdesc(const RoutineDesc *desc, Sqlitcb *tcb);
int _sqg_getroutine(struct SqliCursor *entry, Sqlitcb *tcb);
int _sqg_fparam(struct SqliCursor *entry, Sqlitcb *tcb);
void _sqg_fproutine(struct SqliCursor *entry, Sqlitcb *tcb);
void _sqg_fpvalue(sqlvar *h, Sqlitcb *tcb);
/* Frees the lists a reader allocated in desc and zeroes it. */
void sq_fpdesc_free(RoutineDesc *desc);

/* Readers of the reply dispatch (sqrep.def). */
void sq_rd_getroutine(struct SqliCursor *entry, Sqlitcb *tcb);
void sq_rd_fproutine(struct SqliCursor *entry, Sqlitcb *tcb);
void sq_rd_fparam(struct SqliCursor *entry, Sqlitcb *tcb);

#ifdef __cplusplus
}
#endif

#endif
