/*
 * res.h - the engine-start service client: checks a user's account and database on
 * another host and starts an engine there, through the product's engine-start service
 * where the router knows one for the host, else through the remote shell (net.h).
 *
 * The service registers with the router as process "qvd_ess" with the attributes
 * "ComputerName", "host" and "essport". Its TCP protocol (this client's side):
 *     client: the header RES_HEADER (17 bytes: "QVD_ESS HEADER", 0, 1, 0), the user and
 *             the password, each with its zero byte        -> status word
 *             "ValidateDBDir:" and the database path, zero byte   -> status word
 *             "SetEnv:" and a NAME=value text, zero byte          -> status word
 *             "StartEngine:" and the command, zero byte           -> status word, then
 *             the started command's output until the service closes the connection
 *     status word: 4 bytes, a 32-bit integer, most significant byte first; 0 yes, 1 no,
 *             any other value a code of the service, passed on.
 * The password travels in the clear: that is what the service speaks.
 *
 * Every status word is awaited at most the network module's handshake wait; a
 * connection that ends or stalls before all 4 bytes have come is a communication
 * failure (5). The output after a started engine's status is copied without a limit.
 *
 * A "SetEnv:" the service refuses (status 1) ends the start with 10 before the command
 * is sent; another status but 0 is passed on the same way.
 *
 * Results are the codes below; nothing is pushed on the error stack. Only the
 * sign-on fallback of Res_StartEngine prints (two lines on standard error). Main
 * thread only.
 */
#ifndef QVD_PORT_RES_H
#define QVD_PORT_RES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Protocol types. */
#define RES_PROTO_FIND 0
#define RES_PROTO_ESS 1
#define RES_PROTO_REXEC 2

/* Result codes. */
#define RES_OK 0
#define RES_NO_HOST 3    /* host not found, no service for it, or no port */
#define RES_NO_USER 4
#define RES_COMM 5       /* connect, send or receive failed */
#define RES_LOGIN 7      /* login refused */
#define RES_DBDIR 8      /* database directory refused or missing */
#define RES_DIR2 9       /* second directory missing */
#define RES_START 10     /* engine start refused */

#define RES_ESS_PROCESS "qvd_ess"
#define RES_CLIENT_PROCESS "qvd_seng"
#define RES_HEADER_LEN 17
#define RES_CHUNK 1023          /* pieces of the started command's output */
#define RES_CHANGE_INFO_FIRST 1025 /* first buffers of the change-user information */
#define RES_CHANGE_ATTEMPTS 4
#define RES_PRODUCT_NAME "QVD Change Request"

int Res_GetProtocolType(const char *host);
int Res_CheckEnv(int type, const char *host, const char *user, const char *password, const char *dbpath,
                 const char *second_dir);
/* environment: NAME=value texts, null-terminated (or null). */
int Res_StartEngine(int type, const char *host, const char *user, const char *password, const char *command,
                    const char *const *environment);

/* The row of the built-in module "res": 1 when the router knows a service for host. */
int res_Ccall_CheckEss(const char *host);

/* The steps, for tests and the fuzz target. */
/* The service for host from the router: 1 with its host name (when buffer is given and
 * it fits size) and port; 0 when none is found. */
int res_FindService(const char *host, char *buffer, int size, int *port);
/* Reads one status word: 1 with *status, 0 when it does not come whole. */
int res_ReadStatus(int sock, int *status);
/* The database path as sent: "/db" appended unless its last component is "db". */
const char *res_DbPath(const char *path, char *buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
