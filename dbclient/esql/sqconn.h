/*
 * sqconn.h - the client's connections to database servers: the connection record, the
 * process's connection list with its state word, CONNECT / SET CONNECTION / DISCONNECT,
 * the implicit default connection the first SQL call opens, the batch end, and the
 * association calls of the connect request (sqconnasf.cpp).
 *
 * Ownership: connections are malloc'd, zeroed, by sqconn.cpp and freed by it when they
 * are disconnected or dropped; every text in a connection is its private copy (the
 * credential excepted: the caller's pointer). The message buffer lives inside the
 * connection. The current connection is Sqlitcb.curconn; the list `conlist` holds the
 * named connections (newest first) and, apart, the default connection.
 *
 * A password is kept only until the connect request has been sent, and is wiped over
 * its whole length then.
 *
 * Single-threaded: the list "locks" of the connection code are no-ops.
 */
#ifndef QVD_DBCLIENT_ESQL_SQCONN_H
#define QVD_DBCLIENT_ESQL_SQCONN_H

#include <stdint.h>

#include "esql/sqbuf.h"
#include "esql/sqconnenv.h"
#include "esql/sqstate.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SqliCursorNode;
struct GlsEnv;

#define SQ_CAPS 16            /* capability bytes of a connection */
#define SQ_VERTEXT 12         /* server version text field */
#define SQ_SRVAREA 28         /* the area the association layer fills at connect */

/* Capability bits the connection code itself tests. */
#define SQ_CAP0_MODERN 0x80   /* byte 0: exit message, transaction query, environment */
#define SQ_CAP0_V9 0x20       /* byte 0: a version-9 server */
#define SQ_CAP5_PAM 0x08      /* byte 5: PAM authentication required */

/* One connection. Zeroed at creation. */
typedef struct SqliConnection {
    char *dbenv;              /* the CONNECT target, null for the defaults */
    char *name;               /* connection name (the target when none is given) */
    int16_t user_kind;        /* 0 none, 1 user and password, 16 a credential */
    char *user;               /* kind 1 */
    char *password;           /* kind 1; wiped and freed once the request is sent */
    void *credential;         /* kind 16: the caller's, not copied */
    int32_t concurrent;       /* leaving it with an open transaction is allowed */
    uint8_t caps[SQ_CAPS];    /* capability bytes (sqneg.cpp) */
    int32_t srv_version;      /* the protocol number of the connect response */
    char srv_vertext[SQ_VERTEXT];
    int32_t db_open;          /* opened on a database / a DATABASE statement succeeded */
    int16_t warn1, warn2, warn3, warn4, warn6, warn7; /* sqlwarnN of the connect reply */
    int16_t optofc, optmsg;
    struct SqliCursorNode *stmts; /* statements and cursors of the connection */
    int32_t stmt_flags;       /* flags of the entry last located; SQ_CONN_REMOVED */
    int16_t saved_active;     /* Sqlitcb fields parked while not current */
    int32_t saved_xa;
    void *saved_xidlist;
    int16_t dormant;          /* dormant mode at creation */
    SqliMsgBuffer buf;        /* the message buffer; its ctl holds the association */
    uint8_t srvarea[SQ_SRVAREA]; /* given to the association layer with the connect */
    char *srv_name;           /* from the association's attributes */
    char *srv_text;           /* cut at its first '|' */
    char srv_letter;          /* 's' for an "se" server, else 'o' */
    int32_t brk_interval;     /* break callback: -1 none */
    void *brk_func;           /* int (*)(int) or, with brk_withparam, int (*)(int, int) */
    int32_t brk_withparam;
    int32_t brk_value;
    int32_t brk_status;       /* the status last passed to it */
    char *delimident;         /* DELIMIDENT at connect time */
    struct SqliConnection *next;
    int32_t in_use;           /* claimed by the process */
    int16_t txevent[3];       /* transaction event; [0] -1 when none pending */
    struct GlsEnv *glsenv;    /* locale environment, not owned */
    int32_t pad_varchar;      /* PAD-VARCHAR flag (sqneg.cpp) */
    int32_t ansi;             /* the current database is ANSI-mode */
    int32_t reprepare;        /* 1: static statements are sent again every run */
} SqliConnection;

/* The connection list. */
typedef struct SqliConnList {
    SqliConnection *head;     /* named connections, newest first */
    SqliConnection *deflt;    /* the default connection, not in the list */
    int32_t deflt_kind;       /* 0 none, 1 implicit, 2 explicit */
    int32_t state;            /* 0 nothing yet, 1 only the implicit default, 2 explicit */
} SqliConnList;

extern SqliConnList conlist;
extern int disable_dormant;   /* dormant mode for new connections (1 at start) */

/* Connection kinds of sqli_connect_open / _close / _set. */
enum {
    SQ_CONN_NAMED = 0, SQ_CONN_DEFAULT = 1, SQ_CONN_ALL = 2, SQ_CONN_CURRENT = 3,
    SQ_CONN_IMPLICIT = 4, SQ_CONN_UTILITY = 5
};

/* The user record of sqli_connect_open: kind 1 names {user, password}; any other kind
 * but 0 is a credential. */
typedef struct SqliConnUser {
    int16_t kind;
    void *data;               /* kind 1: char *[2]; else the credential */
} SqliConnUser;

/* The statements. */
void sqli_connect_open(int version, int kind, const char *target, const char *name,
                       SqliConnUser *user, int concurrent);
void sqli_connect_close(int kind, const char *name, int abort_opt, int keep);
void sqli_connect_set(int kind, const char *name, int dormant);
SqliConnUser *tqz_alloc_conn_user(const char *user, const char *password);
void tqz_free_conn_user(SqliConnUser **rec);
SqliConnUser *tqz_alloc_conn_cred(void *cred);
void tqz_free_conn_cred(SqliConnUser **rec);

/* Opens the implicit default connection when the statement needs one; the sqlcode. */
int _sqs_(int ignored, Sqlitcb *tcb);
int _sqfork(Sqlitcb *tcb);
void _sqchkdiscon(Sqlitcb *tcb);
int _imp_def_conn(Sqlitcb *tcb);
int _iqftodflag(Sqlitcb *tcb);
SqliConnection *tqz_getcur_conn(void);
const char *tqz_getcur_conn_name(void);
SqliConnection *getconnection(const char *name);
int sqli_setdormant(int mode);
int tqz_xactevent(int16_t *event);
void _sqflip(Sqlitcb *tcb);
int _sqThreadCleanup(int v);
int _sqrollbackcur(Sqlitcb *tcb);

/* Shared steps (sqconn.cpp). */
SqliConnection *_sqnewconn(const char *target, const char *name, SqliConnUser *user,
                           int concurrent);
void _sqfreeconn(SqliConnection *c);
void _sqswitchconn(SqliConnection *c, Sqlitcb *tcb);
int _sqconnready(SqliConnection *c, Sqlitcb *tcb);
int _sqchkxact(SqliConnection *c, int err, Sqlitcb *tcb);
void _sqfree_cursors(SqliConnection *c);
void _sqfloatrule(SqliConnection *c);

/* The current connection's message buffer, or null. */
SqliMsgBuffer *_sqcurbuf(Sqlitcb *tcb);

/* Association calls (sqconnasf.cpp). */
int _sqasfinit(Sqlitcb *tcb);
int _sqasfconnect(SqliConnection *c, const void *reconnect, int implicit, Sqlitcb *tcb,
                  int utility);
int _sqconnattr(Assocctl *assoc, char **srv_name, char **srv_text, char *letter,
                Sqlitcb *tcb);
int _sqasfabort(Assocctl *assoc, int code);
int _sqasfrelease(Assocctl *assoc);
char *asf_dbpath(void);
/* TESSARONCONTIME in milliseconds, -1 when unset, 0 or negative. */
int32_t _sqcontime(void);
Assocctl *asf_resync(Assocctl *assoc);
int asf_term(int v);
int sqlsignal(int a, int b, int mode);
extern int _iqconnct_asf_init_done;

/* Process-wide options read at connect. */
extern int OptMsg;

#ifdef __cplusplus
}
#endif

#endif
