/*
 * sqneg.h - what a connection settles right after connecting: the capability bytes and
 * version text from the server's protocol number or a version exchange, the PAM
 * challenge exchange, the session environment, and the information request.
 *
 * Capability bytes are the connection's (sqconn.h); with protocol 316 they are exactly
 * the bytes the server returns to the client's offer SQ_CLIENT_CAPS.
 */
#ifndef QVD_DBCLIENT_ESQL_SQNEG_H
#define QVD_DBCLIENT_ESQL_SQNEG_H

#include <stdint.h>

#include "esql/sqstate.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SqlEnv;

#define SQ_PROTO_CURRENT 316
#define SQ_PAM_ANSWER 512

int _sqverifyver(Sqlitcb *tcb, uint8_t *caps, int protocol);
int wrtintversion(int protocol, Sqlitcb *tcb);
char *_sq_mkintverstr(int protocol, char *dst);
void _sq_filter(char **text);
int _sqpamverify(Sqlitcb *tcb);
/* An environment list as names and values (null = not set). */
void _sqs_env(int count, const char *const *names, char *const *values, Sqlitcb *tcb);
void _sqs_info(int flag, int a, int b, int c, int d, int e, Sqlitcb *tcb);
int tqz_isius(void);
const char *sqli_server_version(void);

/* The client's offer with protocol 316. */
extern const uint8_t SQ_CLIENT_CAPS[8];

#ifdef __cplusplus
}
#endif

#endif
