/*
 * accrfc.h - the router client: the router's address, registering this process's
 * identity with the router, finding peers by their attributes, and the token check.
 *
 * The router is a peer reached by remote calls to the functions of its module "router"
 * through the C-level client (crfc.h). Its address is the first word of the file
 * "etc/.router.adr" below the directory that QVD_HOME names (the environment variable
 * itself; no default), read on first need and again by every reconnect.
 *
 * Waits: every router call waits at most the router time-out, in seconds, from the
 * environment variable QVD_ROUTER_TIMEOUT (default 30; 0 waits without limit). A router
 * that does not answer within it, or whose connection is lost during the call, fails
 * the call as an unreachable one: 0 or null.
 *
 * Results: the pair table of Accrfc_query and the group list of Accrfc_query_all are
 * process-wide and rebuilt by each call of the same function; their texts are copies in
 * a context of this module, valid until that function's next call. Accrfc_locate's
 * array lives in the C-level client's call context (valid until the next remote call).
 * A reply with more pairs than the tables hold (512 pairs; 51200 entries for the group
 * list, each group's terminator counting as one) is refused: null.
 *
 * Main thread only.
 */
#ifndef QVD_CRFC_ACCRFC_H
#define QVD_CRFC_ACCRFC_H

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ACCRFC_ADDR_SIZE 256           /* bytes of the address file read */
#define ACCRFC_ADDR_FILE "etc/.router.adr"
#define ACCRFC_MAX_ATTRS 512           /* attributes sent; pairs of the pair table */
#define ACCRFC_MAX_GROUP_ENTRIES 51200 /* pair entries of the group list, terminators too */
#define ACCRFC_GROUP_MARK "== next =="
#define ACCRFC_TOKEN_PREFIX "TrustedClient:"
#define ACCRFC_TIMEOUT_ENV "QVD_ROUTER_TIMEOUT"
#define ACCRFC_DEFAULT_TIMEOUT 30
#define ACCRFC_MODULE "router"

/* One attribute: name and value. Lists of them end with a null name. */
typedef struct Accrfc_attr {
    const char *name;
    const char *value;
} Accrfc_attr;

/* The identity a process registers and queries with; every field may be null. */
typedef struct Accrfc_info {
    const char *process;
    const char *user;
    const char *pid;           /* the process id as text */
    const Accrfc_attr *attrs;  /* further attributes, ended by a null name */
} Accrfc_info;

int Accrfc_init(const Accrfc_info *info);
int Accrfc_router_connected(void);
int Accrfc_disconnect_router(void);
int Accrfc_reconnect_to_router(const Accrfc_info *info);
int Accrfc_reregister_with_router(const Accrfc_info *info);
int Accrfc_add_new_attrs(const Accrfc_info *info);
int Accrfc_delete_attrs(const char *const *names);
char **Accrfc_locate(const Accrfc_info *info);
const Accrfc_attr *Accrfc_query(const char *address);
const Accrfc_attr *const *Accrfc_query_all(const Accrfc_info *info);
int Accrfc_check_router(int timeout);
const char *Accrfc_get_router_addr(void);
int Accrfc_verify_trusted_client_token(const char *first, const char *second, const char *token);
void Accrfc_allow_connect(int on); /* not supported: a program error */

/* The router time-out in seconds, as Crfc_call_by_name takes it. */
int accrfc_timeout(void);
/* Reads the address file into the router address and answers it ("" when none). */
const char *read_router_addr(void);
/* The attribute array of an identity: null-terminated, in ctx; null when it would hold
 * more than ACCRFC_MAX_ATTRS attributes or memory runs out. */
const char **c2ac_rfcattr(MTXID ctx, const Accrfc_info *info);
/* Cuts a flat reply of names and values into the group list (see above). */
const Accrfc_attr *const *accrfc_groups(char *const *reply);
/* Fills the pair table from a flat reply; the number of pairs, -1 when refused. */
int ac2c_rfcattr(char *const *reply);
const Accrfc_attr *accrfc_pairs(void);
/* Forgets the address, the registration and the tables; for tests. */
void accrfc_reset(void);

#ifdef __cplusplus
}
#endif

#endif
