/*
 * sqlhosts.h - the sqlhosts file: for every database server name, the network type
 * (a server-type prefix and a transport protocol), the host, the service and options.
 *
 * The file is TESSARONSQLHOSTS when set and not empty, else $TESSARONDIR/etc/sqlhosts
 * ("/usr/tessaron" when TESSARONDIR is unset). A process with trusted roots (a privileged
 * engine, see base/genv.h) takes TESSARONSQLHOSTS only when it names a regular file owned
 * by root or by the administrative user qvd_root that group and others cannot write;
 * otherwise it reads etc/sqlhosts under its trusted root.
 *
 * A line: dbservername nettype hostname servicename [options], fields separated by
 * blanks or '|'; '#' first makes a comment. Each reader comes twice, a lower-case form
 * used inside the layer and an exported ASF_ form, with equal behaviour from one
 * implementation.
 *
 * Entries and group members are meAlloc'd (plain calloc) and freed by their owner; the
 * option texts of an SqlhostsOptions (csm, pam_serv) are malloc'd and owned by the
 * record (sqlh_free_options).
 */
#ifndef QVD_DBCLIENT_NET_SQLHOSTS_H
#define QVD_DBCLIENT_NET_SQLHOSTS_H

#include "net/asfline.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One parsed line. Text fields are NUL-terminated and cut to their width. */
typedef struct SqlhostsEntry {
    char dbservername[129];
    char nettype[17];
    char prefix[9];          /* server-type prefix ("on"); empty when not split */
    char protocol[7];        /* transport protocol ("soctcp"); empty when not split */
    char hostname[257];
    char servicename[129];
    char options[257];       /* the rest of the line */
    struct SqlhostsEntry *next; /* server-group lists */
    int options_cut;         /* 1: the options text was longer than 256 characters */
} SqlhostsEntry;

/* The members of a server group, in file order (or rotated for c=1). */
typedef struct SqlhostsGroup {
    int count;
    SqlhostsEntry *first;
} SqlhostsGroup;

/* The parsed option list of an entry. */
typedef struct SqlhostsOptions {
    unsigned char security;  /* s: 0x01 hosts.equiv, 0x02 .rhosts, 0x04 PAM, 0x08, 0x10 */
    unsigned char rflag;     /* r (bit 0) */
    int keepalive;           /* k (bit 0) */
    int bufsize;             /* b; 0 not given */
    unsigned char mvalue;    /* m */
    char group[129];         /* g */
    char endgroup[129];      /* e */
    unsigned char randstart; /* c (bit 0) */
    int ivalue;              /* i */
    char *csm;               /* csm: the support-module list, or null */
    char *pam_serv;          /* pam_serv, or null */
    int pamauth;             /* pamauth: 1 password, 2 challenge, 0 not given */
} SqlhostsOptions;

/* Opening and reading. */
asf_fbuf *openSqlhosts(int pool);
asf_fbuf *ASF_OpenHosts(int pool);
int closeSqlhosts(asf_fbuf *file);
int ASF_CloseHosts(asf_fbuf *file);
int readSqlhosts(asf_fbuf *file, SqlhostsEntry *entry);
int ASF_ReadHosts(asf_fbuf *file, SqlhostsEntry *entry);
/* The path the openers use, into buffer (size bytes); 0, or -1 when it does not fit. */
int sqlh_path(char *buffer, int size);

/* One server; file null opens (and closes) the file, name null takes TESSARONSERVER.
 * 0, -1 (no entry), -25553, -25554, -25555, -25556, -25560, -25596. */
int getSvrInfo(asf_fbuf *file, const char *name, SqlhostsEntry *entry);
int ASF_GetSvrInfo(asf_fbuf *file, const char *name, SqlhostsEntry *entry);
int getSvrInfoFromStr(char *text, SqlhostsEntry *entry);
int initSvrInfo(SqlhostsEntry *entry);
int chkSvrInfo(SqlhostsEntry *entry);
int ASF_ChkSvrInfo(SqlhostsEntry *entry);

/* A server group's members; group the group's own entry. 0 or an error number; on an
 * error the list is empty. */
int GetSvrGroup(asf_fbuf *file, const char *name, SqlhostsEntry *group, SqlhostsGroup *list);
int ASF_GetSvrGroup(asf_fbuf *file, const char *name, SqlhostsEntry *group,
                    SqlhostsGroup *list);
/* Frees the members of a list and empties it. */
void sqlh_free_group(SqlhostsGroup *list);

/* Options: 0, -27004 invalid, -406 out of memory. */
int ASF_ParseSqlhOptions(SqlhostsEntry *entry, SqlhostsOptions *options);
int ParseSqlhOptions(SqlhostsEntry *entry, SqlhostsOptions *options);
void sqlh_free_options(SqlhostsOptions *options);
/* 1 when a privileged process may parse the open file: regular, owned by root or the
 * administrative user, not writable by group or others. */
int sqlh_file_trusted(int fd);
/* Splits an option list in place into at most maximum name=value items; the item count
 * or -1. */
int ASF_parmslist_parse(int maximum, char **names, char **values, char *text);
int parmslist_parse(int maximum, char **names, char **values, char *text);

int asf_atoposi(const char *text);
int asf_rand(void);

#ifdef __cplusplus
}
#endif

#endif
