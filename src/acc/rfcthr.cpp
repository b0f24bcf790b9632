// Spreads the waiting on many sockets over helper threads, each watching a fixed range of
// descriptor numbers. After rfc_thr_configure, set_sock_thr is called as sockets come and go: it
// edits the shared active mask under the lock, starts the range's thread if needed and marks its
// row as changed. Each thread polls its range, sends a report over its channel and blocks, while
// rfc_poll_for_all_events_thr merges the reports for the main thread. The byte that releases a
// thread is sent at the start of the next such call, so reported sockets must be served before it.
#define QVD_SRC "src/acc/rfcthr"
#include "acc/rfcthr.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "acc/rfcid.h"
#include "acc/rfcloop.h"
#include "emi/estk.h"
#include "util/qvd.h"

pthread_mutex_t Rfc_activemask_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

/* Threads' configuration and rows; main thread only (the threads get their slice in
 * the start record). */
struct RfcThreads {
    int on = 0;
    int perf = 0;
    int per_thread = RFC_DFLT_SOCKETS_PER_THREAD;
    int rows = 0;       /* rows in the array */
    // Bounds the main poll's walk over the rows. Rows below it may still have no thread, so their
    // report_end has to be tested.
    int in_use = 0;     /* one more than the highest slice started */
    RFC_LISTENER *listeners = nullptr;
};
RfcThreads rfc_thr;

/* Writes or reads all of n bytes on a blocking channel end, retrying interruptions. */
int rfcthr_write_all(int fd, const void *p, int n)
{
    const char *b = static_cast<const char *>(p);
    int done = 0;
    while (done < n) {
        ssize_t w = send(fd, b + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        // A short count tells the caller that the channel failed; callers compare it with n, as a
        // stream gives no other sign of a partial record.
        if (w <= 0)
            return done;
        done += static_cast<int>(w);
    }
    return done;
}

int rfcthr_read_all(int fd, void *p, int n)
{
    char *b = static_cast<char *>(p);
    int done = 0;
    while (done < n) {
        ssize_t r = recv(fd, b + done, static_cast<size_t>(n - done), 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return done;
        done += static_cast<int>(r);
    }
    return done;
}

// Sends at most one byte however many changes were noted since the last call, because one wake
// makes the thread read its whole slice again. Rows without a thread are skipped and keep their
// flag.
void rfcthr_release(RFC_LISTENER *l)
{
    if (l->report_end >= 0 && l->changed) {
        l->changed = 0;
        char one = '1';
        rfcthr_write_all(l->wake_end, &one, 1);
    }
}

// The thread's main loop. It first reads the three numbers that init_listeners writes after
// creating the thread, and blocks until they arrive. The active mask is copied afresh on each
// pass, so added and removed sockets take effect without any further message content. It returns
// only when the start record cannot be read or a report cannot be written.
void listener(int end)
{
    int start[3];
    for (int i = 0; i < 3; i++) {
        if (rfcthr_read_all(end, &start[i], 4) != 4) {
            perror("Read error! Thread startup failed!");
            return;
        }
    }
    int report = start[0], first = start[1], last = start[2];
    int tid = static_cast<int>(gettid());
    for (;;) {
        RFC_FDSET watch;
        rfc_fdset_zero(&watch);
        rfc_fdset_set(&watch, end);
        int nfds = 1;
        pthread_mutex_lock(&Rfc_activemask_lock);
        // The last slice can reach past the end of the set, hence the second bound. The channel's
        // own end is already being watched and is left out, so that it is neither counted twice
        // nor treated as a socket to report.
        for (int fd = first; fd < last && fd < RFC_FDSET_SIZE; fd++) {
            if (rfc_fdset_isset(&Rfc_activemask, fd) && fd != end) {
                rfc_fdset_set(&watch, fd);
                nfds++;
            }
        }
        // The lock is released before the poll; held across it, the main thread could not change
        // the mask while this thread waits.
        pthread_mutex_unlock(&Rfc_activemask_lock);
        int64_t t0 = rfc_thr.perf ? Rfc_now_ms() : 0;
        RFC_FDSET ready;
        int count = 0;
        if (!rfc_poll_for_events(&count, &watch, &ready, 1000 * 1000, 1)) {
            // A descriptor closed while still in the mask makes the whole poll fail. Dropping the
            // stale ones from the mask lets the next pass work for the rest of the slice.
            if (errno == EBADF)
                fixup_accmask(first, last);
            else {
                char msg[64];
                snprintf(msg, sizeof msg, "Select failure in thread %d", tid);
                perror(msg);
                sleep(1); /* a lasting failure must not spin */
            }
            continue;
        }
        if (rfc_thr.perf) {
            fprintf(stderr, "Select of %d fds, started at %d, finished at %d\n", nfds,
                    static_cast<int>(t0), static_cast<int>(Rfc_now_ms()));
            fflush(stderr);
        }
        // A wake byte comes before any ready sockets: the mask may have changed, so this result
        // could name a socket that has been removed. Nothing is lost by dropping it, since sockets
        // that are still ready show up again in the next pass.
        if (count > 0 && rfc_fdset_isset(&ready, end)) {
            empty_pipe(end);
            continue;
        }
        if (count == 0)
            continue;
        unsigned char buf[RFC_LISTENER_REPORT_SIZE];
        int32_t c = count;
        memcpy(buf, &c, 4); /* machine order: both ends are this process */
        memcpy(buf + 4, &ready, sizeof ready);
        if (rfcthr_write_all(report, buf, RFC_LISTENER_REPORT_SIZE) < RFC_LISTENER_REPORT_SIZE) {
            fprintf(stderr, "Write failed. Thread %d terminated!\n", tid);
            fflush(stderr);
            return;
        }
        // Without this wait the same sockets, not yet read by the main thread, would be reported
        // over and over.
        wait_for_pipe(end);
    }
}

} // namespace

extern "C" {

// Decides from the environment whether threads are used. RFC_MAX_CONNS works by setting or
// removing RFC_MULTI_RECV_THR, which is then tested for presence only, so even an empty value
// turns threads on.
int rfc_thr_configure(void)
{
    if (getenv("RFC_MAX_CONNS")) {
        if (getenv("RFC_NO_MULTI_RECV_THR"))
            unsetenv("RFC_MULTI_RECV_THR");
        else
            setenv("RFC_MULTI_RECV_THR", "1", 1);
        fputs("RFC is set to handle large number of connections.\n", stdout);
        fflush(stdout);
    }
    rfc_thr.on = getenv("RFC_MULTI_RECV_THR") != nullptr;
    if (!rfc_thr.on) {
        rfc_sock_thr_hook = nullptr;
        return 0;
    }
    fputs("RFC uses multiple receiving threads.\n", stderr);
    rfc_thr.perf = getenv("RFC_THREAD_PERF_DUMP") != nullptr;
    if (const char *n = getenv("RFC_SOCKET_PER_THREAD")) {
        int v = atoi(n);
        // Zero, negative and non-numeric values keep the default; the slice size is a divisor
        // throughout, so it must stay positive.
        if (v > 0) {
            rfc_thr.per_thread = v;
            fprintf(stderr, "%d connections per thread!\n", v);
        }
    }
    fflush(stderr);
    if (rfc_thr.listeners == nullptr) {
        // The extra row takes in the remainder of the division. With a set of 4096 descriptors and
        // 50 per thread, 4096 / 50 + 1 gives 82 rows, and descriptor 4095 falls into row 81, the
        // last one.
        rfc_thr.rows = RFC_FDSET_SIZE / rfc_thr.per_thread + 1;
        rfc_thr.listeners =
            static_cast<RFC_LISTENER *>(calloc(static_cast<size_t>(rfc_thr.rows), sizeof(RFC_LISTENER)));
        QVD_ASSERT(rfc_thr.listeners != NULL);
        // The zeros from calloc will not do here, because 0 is a valid descriptor; -1 marks a row
        // without a thread.
        for (int i = 0; i < rfc_thr.rows; i++)
            rfc_thr.listeners[i] = RFC_LISTENER{-1, -1, 0};
        if (pthread_mutex_init(&Rfc_activemask_lock, nullptr) != 0)
            perror("Init mutex");
    }
    rfc_sock_thr_hook = set_sock_thr;
    return 1;
}

int rfc_threads_on(void) { return rfc_thr.on; }
int rfc_thr_slice_size(void) { return rfc_thr.per_thread; }
int rfc_thr_rows_in_use(void) { return rfc_thr.in_use; }

const RFC_LISTENER *rfc_thr_row(int slice)
{
    if (!rfc_thr.on || slice < 0 || slice >= rfc_thr.rows)
        return nullptr;
    return &rfc_thr.listeners[slice];
}

// Changes the mask first and notes the change afterwards, so that a thread woken for it finds the
// new mask. The lock covers just the mask; the rows belong to the main thread.
int set_sock_thr(int socket, int on)
{
    if (int e = pthread_mutex_lock(&Rfc_activemask_lock)) {
        errno = e;
        perror("Mutex lock");
    }
    if (on)
        rfc_fdset_set(&Rfc_activemask, socket);
    else
        rfc_fdset_clr(&Rfc_activemask, socket);
    if (int e = pthread_mutex_unlock(&Rfc_activemask_lock)) {
        errno = e;
        perror("Mutex unlock");
    }
    return on ? add_to_thr_poll(socket) : remove_from_thr_poll(socket);
}

int add_to_thr_poll(int socket)
{
    // The thread is started before the flag is set, because starting one resets the row and would
    // wipe out the flag.
    init_listeners(socket);
    int slice = socket / rfc_thr.per_thread;
    if (slice >= 0 && slice < rfc_thr.rows)
        rfc_thr.listeners[slice].changed = 1;
    return 1;
}

int remove_from_thr_poll(int socket)
{
    int slice = socket / rfc_thr.per_thread;
    if (slice >= 0 && slice < rfc_thr.rows)
        rfc_thr.listeners[slice].changed = 1;
    return 1;
}

int init_listeners(int socket)
{
    if (!rfc_thr.on || socket < 0)
        return 0;
    int slice = socket / rfc_thr.per_thread;
    if (slice >= rfc_thr.rows)
        return 0;
    RFC_LISTENER *l = &rfc_thr.listeners[slice];
    // A row that has an end keeps its thread. When starting fails the row stays at -1, so the next
    // socket added in this slice tries again.
    if (l->report_end != -1)
        return 1;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        fputs("Open pipe failed!\n", stderr);
        fflush(stderr);
        return 0;
    }
    /* Start the thread with every signal blocked, so that none is delivered to it
     * even before it blocks them itself. */
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t th;
    int rc = pthread_create(&th, nullptr, listen_thread,
                            reinterpret_cast<void *>(static_cast<intptr_t>(sv[1])));
    // The old mask is restored whether or not the thread was created; otherwise the main thread
    // would stop receiving signals.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
        close(sv[0]);
        close(sv[1]);
        fputs("Open pipe failed!\n", stderr);
        fflush(stderr);
        return 0;
    }
    pthread_detach(th);
    *l = RFC_LISTENER{sv[0], sv[0], 0};
    // The range is half open: slice 2 with 50 per thread gets 100 and 150 and watches 100 to 149.
    // The write can come after the thread's start because the thread waits for it.
    int start[3] = {sv[1], slice * rfc_thr.per_thread, slice * rfc_thr.per_thread + rfc_thr.per_thread};
    rfcthr_write_all(sv[0], start, static_cast<int>(sizeof start));
    if (slice + 1 > rfc_thr.in_use)
        rfc_thr.in_use = slice + 1;
    return 1;
}

void *listen_thread(void *thread_end)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    listener(static_cast<int>(reinterpret_cast<intptr_t>(thread_end)));
    return nullptr;
}

// Releases the threads that are owed a byte, waits for reports and merges those that have arrived.
// *count stays at -1 until a result exists, which keeps the loop going after interruptions. ready
// is written only once poll has found something, so callers must look at the count before using
// it.
int rfc_poll_for_all_events_thr(int *count, RFC_FDSET *ready, int timeout_ms)
{
    QVD_NIL(count);
    QVD_NIL(ready);
    *count = -1;
    int64_t first_eintr = -1;
    std::vector<pollfd> pf;
    std::vector<int> slice_of;
    while (*count == -1) {
        pf.clear();
        slice_of.clear();
        for (int i = 0; i < rfc_thr.in_use; i++) {
            RFC_LISTENER *l = &rfc_thr.listeners[i];
            if (l->report_end < 0)
                continue;
            rfcthr_release(l);
            pf.push_back(pollfd{l->report_end, POLLIN, 0});
            slice_of.push_back(i);
        }
        int r = poll(pf.data(), pf.size(), timeout_ms);
        if (r < 0) {
            if (errno == EINTR) {
                int64_t now = Rfc_now();
                if (first_eintr < 0)
                    first_eintr = now;
                else if (now - first_eintr > timeout_ms / 1000)
                    *count = 0;
                continue;
            }
            ESTK_PUSH(EMI_WARNING, 6546, errno);
            return 0;
        }
        if (r == 0) {
            *count = 0;
            break;
        }
        rfc_fdset_zero(ready);
        *count = 0;
        for (size_t k = 0; k < pf.size(); k++) {
            if (!(pf[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            RFC_LISTENER *l = &rfc_thr.listeners[slice_of[k]];
            unsigned char buf[RFC_LISTENER_REPORT_SIZE];
            // Reads a whole report even if it arrives in pieces; stopping early would leave the
            // rest to be taken for the start of the next one.
            if (rfcthr_read_all(l->report_end, buf, RFC_LISTENER_REPORT_SIZE) != RFC_LISTENER_REPORT_SIZE) {
                fputs("Failed reading from listen thread. Ignore this thread.\n", stderr);
                fflush(stderr);
                continue;
            }
            int32_t c;
            RFC_FDSET s;
            memcpy(&c, buf, 4);
            memcpy(&s, buf + 4, sizeof s);
            *count += c;
            for (size_t w = 0; w < sizeof s.bits / sizeof s.bits[0]; w++)
                ready->bits[w] |= s.bits[w];
            // The thread is now blocked after its report. The flag makes the next call release it,
            // when the caller has had its chance to serve these sockets.
            l->changed = 1;
        }
    }
    return 1;
}

// Takes the mask lock itself, so it must not be called with that lock held. It runs on the
// listener thread after EBADF.
int fixup_accmask(int first, int end)
{
    pthread_mutex_lock(&Rfc_activemask_lock);
    for (int fd = first < 0 ? 0 : first; fd < end && fd < RFC_FDSET_SIZE; fd++) {
        if (rfc_fdset_isset(&Rfc_activemask, fd) && !is_valid_fd(fd)) {
            log_invalid_socket(fd);
            rfc_fdset_clr(&Rfc_activemask, fd);
        }
    }
    pthread_mutex_unlock(&Rfc_activemask_lock);
    return 1;
}

int is_valid_fd(int descriptor)
{
    int r;
    // F_GETFD only reads the descriptor's flags, so the probe leaves the socket and its data
    // untouched.
    do
        r = fcntl(descriptor, F_GETFD);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        perror("socket fd stat");
        return 0;
    }
    return 1;
}

void log_invalid_socket(int descriptor) { rfc_dump("Invalid socket %d in active list\n", descriptor); }

// Takes all waiting wake bytes at once, so several wakes cost the thread one pass. The zero
// timeout keeps recv from blocking when nothing is left, and a closed channel ends the loop
// through the 0 that recv returns.
int empty_pipe(int end)
{
    int n = 0;
    for (;;) {
        pollfd p{end, POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            break;
        char c;
        ssize_t r = recv(end, &c, 1, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        n++;
    }
    return n;
}

// Blocks until one byte arrives and takes just that one; further bytes stay in the channel and
// wake the thread's next poll.
int wait_for_pipe(int end)
{
    for (;;) {
        char c;
        ssize_t r = recv(end, &c, 1, 0);
        if (r == 1)
            return 1;
        if (r < 0 && errno == EINTR) {
            sleep(1);
            continue;
        }
        perror("wait_for_pipe: ");
        return 0; /* the channel is gone: nothing more can release the thread */
    }
}

} // extern "C"
