/*
 * exec_rfc.h - the interpreter's side of remote calls: serving a request body through
 * the exec hook, and the remote-call instructions RFCALL and PRFCALL.
 *
 * Serving: Exec_recv_rfcall runs the function a request names with the arguments the
 * body carries (nonasc texts back to back) and answers the result's nonasc text. The
 * privilege the body claims is made active by the body parser for peers the remote-call
 * layer trusts; whatever was active before is active again when the hook returns, on
 * every path. A request for a module that is not loaded or a function the module does
 * not make public is answered with no value (a line on standard error, hook answers 1).
 * Errors the called function pushes are flushed here, never sent back.
 *
 * Calling out: RFCALL (a result is wanted) and PRFCALL (one-way) send module:function
 * with the arguments on the stack to the address in the cell below them: a string, or a
 * composite {address, wait} whose wait goes to Rfc_direct. A one-way call is sent
 * without a sequence number and nothing is awaited.
 *
 * Memory: a served request works in a context of its own, closed before the hook
 * returns; the reply is a block of the layer's context. An instruction works in a
 * context attached under the running call's context for the instruction's duration.
 * The names a remote-function link gets are kept for the process (one copy per text).
 *
 * Messages (severity 2): 4300 uninitialised address cell, 4302 a malformed address, a
 * malformed request body or a result of another type than the request declared, 4306
 * an awaited reply that came back empty, 4310 out of memory, 3004 more than 20
 * arguments in a request.
 */
#ifndef QVD_ACC_EXEC_RFC_H
#define QVD_ACC_EXEC_RFC_H

#include "acc.obj/omgr.h"
#include "acc.tree/orec.h"
#include "acc/xcon.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The exec hook of the remote-call layer (RFC_EXEC_FUNC). */
int Exec_recv_rfcall(MTXID ctx, char *body, int body_length, char **reply, int *reply_length);

/* The handler of RFCALL and PRFCALL: 1 after stepping the program counter, 0 after an
 * error entry. */
int exec_rfcall(XCON *xcon);
/* Fills the module and function names of an LT_RFUNC link of module objid; 1 or 0. */
int exec_rfclink(Oset *oset, OBJID objid, Link *link);

/* Installs the interpreter's hooks in the remote-call layer and the callbacks: the exec
 * hook, the wait hook (Cb_do_callbacks), the call counter, the role-to-privilege
 * function, and the callbacks' call, privilege and serve hooks. The engine calls it
 * once at start-up. */
void exec_install_rfc_hooks(void);

#ifdef __cplusplus
}
#endif

#endif
