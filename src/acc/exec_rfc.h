/*
 * exec_rfc.h - the interpreter's side of remote calls: serving a request body through
 * the exec hook, and the remote-call instructions RFCALL and PRFCALL.
 */
#ifndef QVD_ACC_EXEC_RFC_H
#define QVD_ACC_EXEC_RFC_H

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The exec hook of the remote-call layer (RFC_EXEC_FUNC). */
int Exec_recv_rfcall(MTXID ctx, char *body, int body_length, char **reply, int *reply_length);

/* Installs the interpreter's hooks in the remote-call layer and the callbacks: the exec
 * hook, the wait hook (Cb_do_callbacks) and the seams between the layers. The engine
 * calls it once at start-up. */
void exec_install_rfc_hooks(void);

#ifdef __cplusplus
}
#endif

#endif
