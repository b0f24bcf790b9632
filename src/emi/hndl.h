/*
 * hndl.h - severity handlers and the default output.
 *
 * Each of the five severities has a stack of handlers; the top one is current. The
 * defaults write the text and a line break to standard error.
 */
#ifndef QVD_EMI_HNDL_H
#define QVD_EMI_HNDL_H

#include "emi/estk.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*EMI_FUNCP)(EMI_SEV sev, int rsv, const char *text); /* -1: printing failed */
typedef int (*EMI_INITP)(void);                                   /* -1: failed */
typedef int (*EMI_CLOSEP)(void);

void Hndl_push(EMI_SEV sev, int rsv1, int rsv2, EMI_FUNCP print, EMI_INITP init, EMI_CLOSEP close);
int Hndl_pop(EMI_SEV sev);
int hndl_chk(EMI_FUNCP *printp, EMI_SEV sev);
int hndl_init(EMI_SEV sev);

int dflt_fatal(EMI_SEV sev, int rsv, const char *text);
int dflt_serious(EMI_SEV sev, int rsv, const char *text);
int dflt_warning(EMI_SEV sev, int rsv, const char *text);
int dflt_info(EMI_SEV sev, int rsv, const char *text);
int dflt_message(EMI_SEV sev, int rsv, const char *text);

#ifdef __cplusplus
}
#endif

#endif
