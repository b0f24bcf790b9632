/*
 * sqsess.h - the session-control functions of the run time: starting and ending the
 * client's use of the server outside a statement, the break of the server's current
 * work, the statement-in-progress query, the break and PAM callbacks, the allocation
 * mode of variable-length values, the last serial values and the server's owner name.
 *
 * None of them is called by the engine; they complete the interface programs linked
 * with the client may use. Each begins with CheckGlobInit and answers -1 when it gives
 * no process state.
 *
 * The break: sqlbreak asks the association layer to resynchronise (request 8), which
 * sends the transport's out-of-band break (urgent data on a socket, SIGTERM to the
 * program of the pipe transport); the server abandons the statement it runs, which ends
 * with the server's code (-213 from the stand-in), and the connection goes on. It is
 * meant for the break callback, which runs while the client waits for replies.
 *
 * Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQSESS_H
#define QVD_DBCLIENT_ESQL_SQSESS_H

#include <stdint.h>

#include "esql/sqstate.h"
#include "types/int8.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Errors of the break callback and of sqldone. */
#define SQ_EBRK_INTERVAL (-435)   /* interval below -1 */
#define SQ_EBRK_NOFUNC (-436)     /* no callback for a zero or positive interval */
#define SQ_EBRK_NOCONN (-437)     /* no current connection */
#define SQ_EBRK_REMOVE (-438)     /* a callback given together with interval -1 */
#define SQ_EBUSY (-439)           /* a request is still in progress */

#define SQ_OWNERLEN 128           /* characters of the owner name kept (buffer: 129) */

typedef int (*SqliBreakFn)(int status);
typedef int (*SqliBreakParamFn)(int status, int value);

int sqlstart(void);
int sqlbreak(void);
int sqldetach(void);
int sqlexit(void);
int sqldone(void);
int sqlbreakcallback(int32_t interval, SqliBreakFn callback);
int sqlbreakcallback_withparams(int32_t interval, SqliBreakParamFn callback, int value);
int tqz_pam_callback(SqliPamCallback callback);
int tqz_lvar_alloc(int mode);
void tqz_getserial8(tqz_int8_t *target);
int64_t *tqz_getbigserial(int64_t *target);
int tqz_getserowner(char *buffer);

#ifdef __cplusplus
}
#endif

#endif
