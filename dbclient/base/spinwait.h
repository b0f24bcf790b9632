/*
 * spinwait.h - whether a reader waiting for a peer on this machine may look for the
 * answer for a while before it sleeps.
 *
 * On a virtual machine a reader woken from an idle processor pays several times a
 * loopback round trip for the wake-up; one that is still looking when the answer comes
 * pays nothing. Looking only pays while a processor is free for it: on a machine with
 * more runnable tasks than processors the looks take the time of the very peer they
 * wait for. So a reader looks (for at most SPINWAIT_US) only on a machine of more than
 * one processor whose runnable tasks, sampled every SPINWAIT_SAMPLE_MS from
 * /proc/loadavg, are fewer than its processors.
 *
 * The network layer's receive (net_spin_recv), the shared-memory client's wait for its
 * answer, the stand-in server's local gateways and PostgreSQL store, and the engine's
 * event loop (waiting for its clients' requests) use it, all through look_for. Header
 * only (its state is the one inline function's).
 */
#ifndef QVD_DBCLIENT_BASE_SPINWAIT_H
#define QVD_DBCLIENT_BASE_SPINWAIT_H

#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

enum { SPINWAIT_US = 200, SPINWAIT_SAMPLE_MS = 20 };

namespace spinwait {

inline int64_t now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

/* The runnable tasks of /proc/loadavg's fourth field ("R/T"), or -1. */
inline int runnable_now()
{
    int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[128];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const char *p = text;
    for (int field = 0; field < 3; ++field) {
        while (*p != '\0' && *p != ' ')
            ++p;
        while (*p == ' ')
            ++p;
    }
    char *end = nullptr;
    long r = strtol(p, &end, 10);
    return end != p && *end == '/' && r >= 0 && r < 1000000 ? int(r) : -1;
}

/* Whether a reader may look now (see the head of this file). */
inline bool allowed()
{
    static const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    static std::atomic<int64_t> next_sample{0};
    static std::atomic<bool> room{false};
    if (cpus <= 1)
        return false;
    int64_t t = now_us();
    if (t >= next_sample.load(std::memory_order_relaxed)) {
        next_sample.store(t + SPINWAIT_SAMPLE_MS * 1000, std::memory_order_relaxed);
        int r = runnable_now();
        room.store(r >= 0 && r < cpus, std::memory_order_relaxed);
    }
    return room.load(std::memory_order_relaxed);
}

/* Looks for ready() to become true for up to us microseconds (a yield between looks)
 * while allowed(): whether it did. Where looking is not allowed, nothing is looked at. */
template <typename Ready> inline bool look_for(Ready ready, int64_t us = SPINWAIT_US)
{
    if (!allowed())
        return false;
    const int64_t until = now_us() + us;
    while (!ready()) {
        if (now_us() >= until)
            return false;
        sched_yield();
    }
    return true;
}

} // namespace spinwait

#endif
