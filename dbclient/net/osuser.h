/*
 * osuser.h - users, groups and trust: password, shadow and group entries in fixed
 * records, the check of a user's password or of a remote host's trust (the accepting
 * side authenticating an operating-system user), and the login and password of a host
 * from the user's .netrc.
 *
 * Safe forms: a name, password or home directory that does not fit its record field
 * makes the lookup fail rather than name another user or directory (a shell is cut);
 * a trust-file line longer than the reader keeps, or with a host or user word longer
 * than its field, is passed over, so that a cut line can never trust anyone; the .netrc
 * file is read only when it is a regular file of the user with no access for group or
 * others. Records that held a password are wiped before they are freed; no password or
 * hash is ever written to a log or trace.
 *
 * Records are plain memory of the caller's, except the group record of _osgetgrgid and
 * its member array (malloc'd; _osfreegroup).
 */
#ifndef QVD_DBCLIENT_NET_OSUSER_H
#define QVD_DBCLIENT_NET_OSUSER_H

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A user's password entry (the password field replaced by the shadow one when asked). */
typedef struct osuser_t {
    char name[32];
    char passwd[512];
    int32_t uid;
    int32_t gid;
    char home[64];
    char shell[256];
} osuser_t;

/* A usable shadow entry. */
typedef struct osshadow_t {
    char name[32];
    char passwd[512];
} osshadow_t;

/* A group entry; members: 32 characters a slot, ended by an empty slot (malloc'd). */
typedef struct osgroup_t {
    char name[32];
    char passwd[512];
    int32_t gid;
    char (*members)[32];
} osgroup_t;

/* Error numbers of the user check. */
enum {
    OSU_NO_USER = -951,
    OSU_BAD_PASSWORD = -952,
    OSU_NO_HOST = -954,
    OSU_UNTRUSTED = -956,
};

/* The user check: with verify, the password (when given) or the host's trust. uid, gid
 * and home (64 bytes at least) are filled whenever the user exists. secflags: the
 * sqlhosts security flags (0x01 hosts.equiv, 0x02 .rhosts); null allows neither. */
int _oschkinternet(const char *user, const char *password, const char *rhost,
                   const unsigned char *secflags, int *uid, int *gid, char *home,
                   void *unused, int verify);
int _osgetpasswd(const char *name, osuser_t *record, int shadow);
char *crypt_pwd(const char *password, const char *salt);
int trusted_user(const char *userword, const char *user, int *decided);
/* Searches one trust file for the remote host and user: 1 trusted, 0 not. */
int _ostrustfile(const char *path, const char *rhost, const char *user);
/* The hosts.equiv file the check reads ("/etc/hosts.equiv"; tests name another). */
void _osset_hostsequiv(const char *path);

/* .netrc: login and password buffers of 257 bytes at least. 0 the host has an entry,
 * -1 not (or no usable file or user), -406 out of memory. */
int _osnrclookup(const char *host, const char *user, char *login, char *password);
/* .netrc read from an open descriptor (the lookup's reader). */
int _osnrcread(int fd, const char *host, char *login, char *password);
/* Whether the name service consults .netrc: no password given, the host not this
 * machine or TQZ_NETRC_LOOKUP set, user kind 1 or 17, the entry's r option on. */
int _osnrcwanted(int password_given, int host_is_local, int user_kind, int r_option);

void callerid(char *buffer);

/* 1 when path names a regular file of root that group and others cannot write: what a
 * set-id process may load code from (support modules, the security kit). */
int osu_root_owned_file(const char *path);

int _osgetpwnam(const char *name, osuser_t *record);
int _osgetpwuid(uid_t uid, osuser_t *record);
int __osgetpwnam(osuser_t *record);
int __osgetpwuid(uid_t uid, osuser_t *record);
int _osgetspnam(const char *name, osshadow_t *record);
int __osgetspnam(osuser_t *record);
osgroup_t *_osgetgrgid(gid_t gid);
int __osgetgrgid(gid_t gid, osgroup_t *record);
void _osfreegroup(osgroup_t *group);
int __osgetsgrpids(const char *user, int *count, gid_t *gids);
int _osgetsgrpids(int value);

#ifdef __cplusplus
}
#endif

#endif
