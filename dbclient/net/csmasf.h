/*
 * csmasf.h - the communication-support adaptor (csmasf.cpp): the glue between the
 * association layer and the module chain (css.h) for associations whose sqlhosts entry
 * has a csm option.
 *
 * The configuration concsm.cfg is loaded once per process on the first connection that
 * names a module: TESSARONCONCSMCFG, else $TESSARONDIR/etc/concsm.cfg. A process with
 * trusted roots (base/genv.h) takes TESSARONCONCSMCFG only when it names a regular file
 * owned by root or the administrative user that group and others cannot write. The
 * descriptor list lives in asfglbctl->csscfg until the layer's terminate.
 *
 * The adaptor record of one association hangs on its presentation part (pfCS.cssctx).
 * The connection manager creates it when the server has given its preliminary answer
 * (the modules' handshake runs over the session layer's send and receive, and the final
 * answer comes through the chain); the presentation layer passes every outgoing
 * buffer through asf_css_process_out_message (repeating it while the result code is 6)
 * and every incoming one through asf_css_process_in_message, and releases or aborts it
 * at the end. Chain errors reach the ASF_Ctl with their code, the second code as the
 * system error and the parameter text as the error text.
 *
 * The nine connection values handed to the modules (css_conninfo_t) are, in order: the
 * server name, the host, the service, the protocol, the user name, the database name,
 * the peer's numeric address, this process's host name, and the csm option text.
 */
#ifndef QVD_DBCLIENT_NET_CSMASF_H
#define QVD_DBCLIENT_NET_CSMASF_H

#include "net/asf.h"
#include "net/css.h"
#include "net/netcom.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ASFCSS_BADARG (-25563)
#define ASFCSS_NOASSOC (-25546)
#define ASFCSS_NOOPTIONS (-28081)
#define ASFCSS_EXISTS (-28082)
#define ASFCSS_NOCTX (-28083)
#define ASFCSS_OTHERBUF (-28084)
#define ASFCSS_BADSTATUS (-28086)
#define ASFCSS_BADSTATE (-28087)

/* States of the record. */
enum {
    ASFCSS_HANDSHAKE = 1, ASFCSS_READY = 2, ASFCSS_OUT = 3, ASFCSS_SENDING = 4,
    ASFCSS_OWNPART = 5, ASFCSS_PART = 6, ASFCSS_RECEIVING = 7, ASFCSS_IN = 8,
    ASFCSS_GONE = 9, ASFCSS_FAILED = 10
};

/* The functions offered to modules through the connection information record. */
typedef struct csm_import_fv_t {
    int (*chkinternet)(const char *user, const char *password, const char *rhost,
                       const unsigned char *secflags, int *uid, int *gid, char *home,
                       void *unused, int verify);
    int (*getmsg)(int number, char *buffer, int size);
} csm_import_fv_t;

extern const csm_import_fv_t csm_import_fv;

/* The connection information record: 79 words. */
#define CSS_INFO_WORDS 79
typedef struct css_conninfo_t {
    intptr_t w[CSS_INFO_WORDS];
} css_conninfo_t;

/* The nine values, in the caller's order (see above). */
typedef struct css_connvalues_t {
    const void *v[9];
} css_connvalues_t;

/* The I/O state of the transport vector. */
typedef struct asf_css_io_t {
    int32_t send_state;       /* 1 failed, 2 sent completely, 3 partly sent */
    int32_t remaining;
    uint8_t *rest;
    ASF_Ctl *ctl;
    csm_buffer_t recvbuf;     /* the received buffer as the chain sees it */
} asf_css_io_t;

typedef struct asfcssctx {
    css_ctx_t *ctx;
    uint32_t dirflags;
    int32_t piece;
    int32_t state;
    int32_t flags;
    uint8_t *out_start;
    int32_t out_len;
    csm_buffer_t *held_out;
    csm_buffer_t *last_recv;
    csm_buffer_t *lent;
    rscbufctl own;
    css_iovec_t iov;
    asf_css_io_t io;
    css_status_t status;
} asfcssctx;

int asf_css_init(ASF_Ctl *ctl);
int asf_css_init_once(ASF_Ctl *ctl);
int asf_css_terminate(ASF_Ctl *ctl);
int asf_css_create_context(ASF_Ctl *ctl, const css_connvalues_t *values, const char *options,
                           int32_t arg, css_conninfo_t *info);
int asf_css_accept_context(ASF_Ctl *ctl, const css_connvalues_t *values, const char *options,
                           css_conninfo_t *info);
int asf_css_process_out_message(ASF_Ctl *ctl, rscbufctl *buf);
int asf_css_process_in_message(ASF_Ctl *ctl, rscbufctl **place);
int asf_css_release_context(ASF_Ctl *ctl);
int asf_css_abort_context(ASF_Ctl *ctl);
int asf_css_free_send_buffer(ASF_Ctl *ctl, rscbufctl *buf);
int asf_css_free_recv_buffer(ASF_Ctl *ctl, int flag);
int asf_css_buffer_done(ASF_Ctl *ctl, csm_buffer_t *buf, int dir);

int is_css_library_initialized(void);
int is_css_context_established(ASF_Ctl *ctl);
int is_css_send_enabled(ASF_Ctl *ctl);
int is_css_recv_enabled(ASF_Ctl *ctl);
/* The sqlhosts options of a server entry carry a csm text. */
int is_css_processing_requested(const NSOpts *options);

int asf_css_send(void *io, csm_buffer_t *buf);
int asf_css_recv(void *io, csm_buffer_t **slot);
int asf_css_done(void *user, csm_buffer_t *buf);

void *asf_css_alloc(size_t size);
int asf_css_free(void *block);
asfcssctx *asf_css_context_alloc(void);
asfcssctx *asf_css_context_init(asfcssctx *r);
int asf_css_context_free(asfcssctx *r);

/* The configuration path this process would read into out (size bytes): 0, or -1 when
 * neither variable gives one. */
int asf_css_config_path(char *out, size_t size);
/* Fills the connection information record from the nine values. */
void asf_css_fill_info(css_conninfo_t *info, const css_connvalues_t *values);
/* Copies a chain status into the ASF_Ctl: code, second code, text. */
void asf_css_copy_status(ASF_Ctl *ctl, const css_status_t *st);

#ifdef __cplusplus
}
#endif

#endif
