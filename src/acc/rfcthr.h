/*
 * rfcthr.h - listener threads: extra threads that watch slices of the descriptor
 * numbers for the event loop.
 *
 * With threads on (RFC_MULTI_RECV_THR, or RFC_MAX_CONNS without RFC_NO_MULTI_RECV_THR),
 * slice k covers descriptors k*N .. (k+1)*N - 1 (N from RFC_SOCKET_PER_THREAD, default
 * 50). A slice's thread starts when its first socket enters Rfc_activemask. It only
 * waits: each pass it copies its slice of Rfc_activemask under Rfc_activemask_lock,
 * polls those descriptors and its own end of the channel, and when some are ready it
 * writes a report (a 4-byte count, then the 512-byte RFC_FDSET of ready descriptors, in
 * the machine's byte order: both ends are this process) and blocks until the main
 * thread releases it with one byte. The main thread writes that byte at its next poll,
 * after it has served the reported sockets; it also writes one when the slice's part of
 * Rfc_activemask changed, which makes a waiting thread re-read its slice.
 *
 * The channel is a connected pair of local stream sockets (pipes carry data one way
 * only here). Threads block every signal, so signals reach the main thread. Threads are
 * never joined; a thread that failed leaves its row's end open, so its slice gets no
 * second thread.
 *
 * The listeners array and the lock live on the process heap, made once by
 * rfc_thr_configure; everything here but the threads' own loop runs on the main thread.
 */
#ifndef QVD_ACC_RFCTHR_H
#define QVD_ACC_RFCTHR_H

#include <pthread.h>
#include <stdint.h>

#include "acc/rfcconn.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RFC_DFLT_SOCKETS_PER_THREAD 50
#define RFC_LISTENER_REPORT_SIZE (4 + (int)sizeof(RFC_FDSET)) /* 516 bytes */

/* One row per slice. Main thread only. */
typedef struct RFC_LISTENER {
    int32_t report_end; /* main thread's end of the channel; -1 while no thread runs */
    int32_t wake_end;   /* the same descriptor, written to release or wake the thread */
    int32_t changed;    /* 1: the thread is owed a byte */
} RFC_LISTENER;

extern pthread_mutex_t Rfc_activemask_lock; /* guards Rfc_activemask while threads run */

/* Reads the thread switches from the environment (printing the notes the layer prints)
 * and, with threads on, makes the listeners array and installs set_sock_thr as
 * rfc_sock_thr_hook. Answers whether threads are on. */
int rfc_thr_configure(void);
int rfc_threads_on(void);
int rfc_thr_slice_size(void);          /* N */
int rfc_thr_rows_in_use(void);         /* one more than the highest slice started */
const RFC_LISTENER *rfc_thr_row(int slice); /* null outside the array or threads off */

int set_sock_thr(int socket, int on);  /* 1 */
int add_to_thr_poll(int socket);       /* 1 */
int remove_from_thr_poll(int socket);  /* 1 */
int init_listeners(int socket);        /* 1 when the slice has a thread afterwards */
void *listen_thread(void *thread_end); /* the thread's entry; the end as intptr_t */
/* The main thread's poll: count and union of the reports that arrive within
 * timeout_ms; 0 after 6546. */
int rfc_poll_for_all_events_thr(int *count, RFC_FDSET *ready, int timeout_ms);
int fixup_accmask(int first, int end); /* drops stale descriptors of the range; 1 */
int is_valid_fd(int descriptor);       /* 1 when the descriptor is open */
void log_invalid_socket(int descriptor);
int empty_pipe(int end);               /* bytes drained */
int wait_for_pipe(int end);            /* 1 once a byte was read */

#ifdef __cplusplus
}
#endif

#endif
