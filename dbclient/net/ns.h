/*
 * ns.h - the name service (ns.cpp): a database reference, the user block and the
 * environment become the ordered list of servers a connect walks (NSReg).
 *
 * The registry is allocated here and freed by its caller with frNSReg on every path
 * (passwords wiped). The sqlhosts file is opened and closed within nsGetRegistry.
 */
#ifndef QVD_DBCLIENT_NET_NS_H
#define QVD_DBCLIENT_NET_NS_H

#include "net/asf.h"
#include "net/asfrec.h"
#include "net/sqlhosts.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of a database reference. */
#define NS_REF_NONE 0
#define NS_REF_ADDR 1         /* host|service|protocol[|options] */
#define NS_REF_DB 3           /* database@server, //server/database, or a database */
#define NS_REF_SERVER 7       /* no database */
#define NS_GROUPFLAG 0x02000000
#define NS_DBNMAX 260
#define NS_SRVMAX 128

typedef struct NSDbRef {
    int32_t kind;
    const char *text;
} NSDbRef;

int nsGetRegistry(ASF_Ctl *ctl, int nodbpath, const UserBlock *user, const NSDbRef *ref,
                  NSReg **out, const SqlEnv *env, int32_t *flags);
int nsChkRegArgs(ASF_Ctl *ctl, const UserBlock *user, const NSDbRef *ref, NSReg **out);
/* Splits a reference into server (NS_SRVMAX+1 bytes) and database (NS_DBNMAX+1 bytes):
 * 0, -906 or -909. */
int parseDbenv(const char *text, char *server, char *database);
int nsAddEntry(asf_fbuf *file, const SqlhostsEntry *rec, const char *dbname,
               const UserBlock *user, NSReg *reg, const char *server, int32_t skip);
int nsAddGroup(asf_fbuf *file, const SqlhostsGroup *list, const char *dbname,
               const UserBlock *user, NSReg *reg, const char *server, int32_t skip);
int nsIsGateway(const SqlhostsEntry *rec);
int nsIsTransBridge(const SqlhostsEntry *rec);

#ifdef __cplusplus
}
#endif

#endif
