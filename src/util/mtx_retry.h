/*
 * mtx_retry.h - the policy of an out-of-memory handler (Mtx_reg_hndlr): on the first
 * retry of an allocation note the time, say so and pause; on later retries give up
 * once more than give_up seconds have passed since the first, else say so and pause
 * again. The engine's start-up and the C-level remote-call client each keep one record
 * with their own texts.
 */
#ifndef QVD_UTIL_MTX_RETRY_H
#define QVD_UTIL_MTX_RETRY_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One handler's policy and state; the caller's, kept for the process. */
typedef struct MtxRetry {
    const char *first_text;       /* written to standard error on a first retry */
    const char *again_text;       /* on a later one */
    const char *abort_text;       /* when giving up */
    unsigned pause;               /* seconds before each retry */
    long give_up;                 /* seconds after the first retry */
    time_t (*now)(void);          /* null: time(2) */
    void (*nap)(unsigned seconds); /* null: sleep(3) */
    time_t first;                 /* when the first retry of this allocation began */
} MtxRetry;

/* One call of the handler: 1 to retry, 0 to give up. */
int Mtx_retry_step(MtxRetry *policy);

#ifdef __cplusplus
}
#endif

#endif
