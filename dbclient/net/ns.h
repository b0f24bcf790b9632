/*
 * ns.h - the name service (ns.cpp): a database reference, the user block and the
 * environment become the ordered list of servers a connect walks (NSReg).
 *
 * The registry is allocated here and freed by its caller with frNSReg on every path
 * (passwords wiped). The sqlhosts file is opened and closed within nsGetRegistry.
 *
 * Gateway entries (a server type other than "", "on", "ol", "se", "raw", "dr") are
 * reached through a gateway program of the product on this machine, started by the pipe
 * transport: the entry's protocol is "ipcpip", its address
 *   &ipcpip&HOST&SERVICE&PROTOCOL&se&TYPE|DIR/bin/WORDTYPEPROTOCOL|ipcpip
 * where HOST, SERVICE, PROTOCOL and TYPE are the sqlhosts entry's, DIR is TESSARONDIR
 * (default /usr/tessaron) and WORD is the setting TESSARONGATEWAY (default "tsgw"). The
 * host field begins with '&', which the local-host check takes as this machine; the
 * program gets the host field as its third argument. TYPE and PROTOCOL must be letters
 * and digits and WORD letters, digits or '_' (at most 32), so the program is always one
 * file of DIR/bin; the pipe transport then runs it only from a safe directory. The
 * transport-bridge form (nsTBAddr) is &ipcpip&HOST&SERVICE&PROTOCOL with the program
 * DIR/bin/WORDPROTOCOL, WORD the setting TESSARONBRIDGE (default "tstb").
 *
 * Local "se" servers (type "se" on this machine's host name): a database name that no
 * server text came with is resolved to the real path of its directory (NAME.dbs, the
 * last component lower-cased); a directory on a mount of another machine makes the
 * entry that machine's sqlhosts server, or a skipped entry (-25558) under its name when
 * sqlhosts lacks it. DBPATH entries of such a server are listed only when the database
 * directory exists. Resolving a name only looks at paths (access, stat, realpath and the
 * mount table); it opens or runs nothing the name chooses.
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
#define NS_SKIP_NOSERVER (-25559) /* a DBPATH server sqlhosts lacks */
#define NS_SKIP_NOMOUNT (-25558)  /* a local "se" database on a machine sqlhosts lacks */
#define NS_ADDRPART 512           /* buffers of an address's host part */
#define NS_PROGMAX 287            /* a started program's path is shorter */
#define NS_WORDMAX 32             /* longest gateway or bridge word */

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
/* 1 for server type "se" on this machine (its host name compared exactly). */
int nsIsLocalSE(const SqlhostsEntry *rec);
/* 1 when the database directory of name exists (an empty name does). */
int nsDbnExist(const char *name);
/* 1 when a DBPATH entry of rec for name is left out. */
int nsOmit(const SqlhostsEntry *rec, const char *name);
/* The real database path of name for a local "se" record into real (NS_DBNMAX+1 bytes)
 * and the record it lies on into copy: rec itself, or the sqlhosts server of the machine
 * whose mount holds it. 0; -25558 when sqlhosts lacks that server (copy then carries its
 * name); -1 or the lookup's error. */
int nsExpandDbn(asf_fbuf *file, const SqlhostsEntry *rec, const char *name, SqlhostsEntry *copy,
                char *real);
/* Address parts (host NS_ADDRPART, service NS_PROGMAX, protocol 9 bytes) of a gateway
 * record, or of the transport bridge for a record: 0 or -1. */
int nsGWAddr(const SqlhostsEntry *rec, char *host, char *service, char *protocol);
int nsTBAddr(const SqlhostsEntry *rec, char *host, char *service, char *protocol);
/* The entry's address kind and text "host|service|protocol": 0, -1 or -406. */
int nsGenAddr(const SqlhostsEntry *rec, NSEntry *e);

#ifdef __cplusplus
}
#endif

#endif
