/*
 * sqreq.h - the request writers: each appends one SQLI message (its code and its
 * fields) to the current connection's message buffer. Writers never close a batch and
 * never read: the reply reader ends the batch with MSG_END and sends it (sqrep.h).
 *
 * Texts go as a text field: uint16 count, the bytes, a zero pad byte when the count is
 * odd. The message codes are sqreq.def's.
 *
 * Every writer takes the process state last and writes nothing when there is no
 * current connection.
 */
#ifndef QVD_DBCLIENT_ESQL_SQREQ_H
#define QVD_DBCLIENT_ESQL_SQREQ_H

#include <stdint.h>

#include "esql/sqstate.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum SqliMsgCode {
#define SQ_MSG(code, name) name = code,
#include "esql/sqreq.def"
#undef SQ_MSG
} SqliMsgCode;

/* The longest statement text a text field carries. */
#define SQ_TEXTMAX 65535

/* Process-wide fetch array size sent with MSG_FETCH when the server takes it. */
extern int32_t FetArrSize;

void _sqs_id(int id, Sqlitcb *tcb);
int _sqs_cmd(const char *const *pieces, int qmarks, Sqlitcb *tcb);
int _sqs_pre(const char *text, Sqlitcb *tcb);
void _sqs_name(const char *name, Sqlitcb *tcb);
void _sqs_dopen(const char *name, int exclusive, Sqlitcb *tcb);
void _sqs_fetch(int32_t size, Sqlitcb *tcb);
void _sqs_sfetch(int direction, int32_t position, int32_t size, Sqlitcb *tcb);
void _sqs_roll(Sqlitcb *tcb);
void _sqs_relcoll(int32_t handle, Sqlitcb *tcb);
void _sqs_ulist(int count, const char *const *names, Sqlitcb *tcb);
void _sqputcol(const char *const *names, Sqlitcb *tcb);
void _sqputtext(const char *const *pieces, Sqlitcb *tcb);

/* The code-only requests. */
void _sqs_open(Sqlitcb *tcb);
void _sqs_exe(Sqlitcb *tcb);
void _sqs_close(Sqlitcb *tcb);
void _sqs_rel(Sqlitcb *tcb);
void _sqs_slct(Sqlitcb *tcb);
void _sqs_commit(Sqlitcb *tcb);
void _sqs_ndesc(Sqlitcb *tcb);
void _sqs_scroll(Sqlitcb *tcb);
void _sqs_dlist(Sqlitcb *tcb);
void _sqs_beginwork(Sqlitcb *tcb);
void _sqs_dclose(Sqlitcb *tcb);
void _sqs_hold(Sqlitcb *tcb);
void _sqs_wantdone(Sqlitcb *tcb);
void _sqs_exproc(Sqlitcb *tcb);
void _sqs_reoptopen(Sqlitcb *tcb);
void _sqs_autofree(Sqlitcb *tcb);
void _sqs_ndesc_id(Sqlitcb *tcb);
void _sqs_beginwork_norep(Sqlitcb *tcb);
void _sqs_cidesc(Sqlitcb *tcb);

#ifdef __cplusplus
}
#endif

#endif
