#define QVD_SRC "src/acc/exec_rfc"
/*
 * exec_rfc.cpp - the interpreter's side of remote calls.
 */
#include "acc/exec_rfc.h"

#include "acc/cb.h"
#include "acc/rfcloop.h"

int Exec_recv_rfcall(MTXID ctx, char *body, int body_length, char **reply, int *reply_length)
{
    (void)ctx;
    (void)body;
    (void)body_length;
    *reply = nullptr;
    *reply_length = 0;
    return 0;
}

void exec_install_rfc_hooks(void)
{
    Rfc_set_exec_func(Exec_recv_rfcall);
    Rfc_set_wait_func(Cb_do_callbacks);
}
