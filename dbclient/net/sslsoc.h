/*
 * sslsoc.h - the secure socket transport, protocol "socssl" (number 19) of the protocol
 * table: the socket transport (soctcp.h) with the security kit's secure socket between
 * the association and the descriptor, through sslsoc_opvec.
 *
 * The kit is the shared library "libwqk7ssl.so" (platform/sslkit), loaded at run time
 * by name and bound by function name, so that a client without it still runs every
 * other protocol. ssl_init loads and configures it once per process from the file
 * $TESSARONDIR/etc/conssl.cfg (keystore and stash); ssl_term unloads it. In a process
 * that runs set-user-id or set-group-id the kit is taken only from a root-owned file
 * that nobody else may write, under a system library directory or at the absolute path
 * set with ssl_set_kit_path.
 *
 * A client proves the server: the kit verifies the server's certificate chain against
 * the trusted certificates of the keystore and the host name of the sqlhosts entry (the
 * connection text's host field); a failed verification fails the connect with -28014.
 *
 * Ownership: the sslsock of a connection hangs from its socstate (socstate.ssl), made by
 * ssl_conn or ssl_accp and freed by ssl_disc (or by a failed handshake). One kit record
 * per process, used by the thread that runs the association layer.
 */
#ifndef QVD_DBCLIENT_NET_SSLSOC_H
#define QVD_DBCLIENT_NET_SSLSOC_H

#include "net/soctcp.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SSL_KIT_NAME "libwqk7ssl.so"
#define SSL_KIT_VERSION "7.0.4.14"
#define SSL_PATH_MAX 512          /* characters of a configured path */
#define SSL_CFG_LINE 688          /* bytes of a configuration line buffer */

#define SSLE_KIT (-28014)         /* kit missing, or a kit call failed */
#define SSLE_CONFIG (-28015)      /* the configuration could not be read */
#define SSLE_VERSION (-28016)     /* kit not installed, no version, or too old */

/* One SSL connection. */
typedef struct sslsock {
    void *soc;                    /* the kit's secure socket */
    int32_t code;                 /* result code left by the I/O callbacks */
    int32_t oserr;                /* system error left by them */
    int32_t dontwait;             /* reads do not wait (a request with a time-out) */
    int32_t owner;                /* the process that made the handshake: only it writes */
    char peer[256];               /* the host name the server must prove (client) */
} sslsock;

/* The configuration of one ssl_init. */
typedef struct sslcfg {
    char keystore[SSL_PATH_MAX + 1];
    char stash[SSL_PATH_MAX + 1];   /* empty: no stash */
} sslcfg;

int ssl_init(ASF_Ctl *ctl);
int ssl_conn(socstate *st, int fd, ASF_Ctl *ctl);
int ssl_accp(socstate *st, int fd, ASF_Ctl *ctl);
int ssl_recv(socstate *st, char *buf, int size, int *count, ASF_Ctl *ctl);
int ssl_send(socstate *st, const char *buf, int len, int *count, ASF_Ctl *ctl);
int ssl_disc(socstate *st, int fd);
int ssl_term(void);

/* The host name the server of a client connection must prove; before ssl_conn (which
 * refuses to run without one). Allocates the sslsock. 0, or -1 (-406, or -28014 for an
 * empty or overlong name). */
int ssl_set_peer(socstate *st, const char *host, ASF_Ctl *ctl);

/* The kit's file: the bare name (the default) or an absolute path; null restores the
 * default. Takes effect at the next load. */
void ssl_set_kit_path(const char *path);

/* 1 when the kit's version text is 7.0.4.14 or later. */
int ssl_version_ok(const char *text);

/* Reads the configuration file: TESSARONDIR must be set; a missing file gives the
 * defaults. 0, or -1 with -28015 and the system error. Warnings go to stderr. */
int ssl_read_config(sslcfg *cfg, ASF_Ctl *ctl);
/* The reader of an open configuration file (path only for the warnings); dir is the
 * product directory for the defaults. 0, or -1 (ENAMETOOLONG) when a default path
 * does not fit. */
int ssl_parse_config(FILE *f, const char *path, const char *dir, sslcfg *cfg);

extern const net_opvec_t sslsoc_opvec;

#ifdef __cplusplus
}
#endif

#endif
