/*
 * hndl.h - severity handlers and the default output.
 *
 * Each of the five severities has a stack of handlers; the top one is current. The
 * defaults write the text and a line break to standard error through Hndl_log.
 *
 * Hndl_log is the engine's one writer of log lines: it writes a line and a line break to
 * standard error, but a flood of one line is cut short: within 10 seconds of its first
 * copy a line is written at most 100 times, and the copies after are only counted; the
 * count, "(N more copies of this line not written: LINE)", follows once the 10 seconds
 * are over, at the next line written or at the end of the process. Lines that quote
 * outside text quote it escaped and bounded (util/shown.h). Main thread only.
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
/* Writes one log line to standard error, under the flood limit above; answers 0. */
int Hndl_log(const char *text);
/* For tests: the clock of the flood limit, in seconds (null: the monotonic clock again);
 * every line seen so far is forgotten, its count unwritten. */
void hndl_set_flood_clock(long (*now)(void));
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
