/*
 * sap.cpp - IPX/SPX service advertising (sap.h).
 *
 * Searches open an endpoint of their own for each call. The advertising record is
 * process-wide; re-advertising every 59 seconds runs on a thread of its own, and the
 * termination handler only raises a flag and wakes that thread, which withdraws the
 * service and ends the process with status 0. SIGALRM is left to the process.
 */
#include "net/sap.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "base/gstr.h"
#include "tli.h"

namespace {

const unsigned char kSapDest[12] = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x04, 0x52};
// Room for a full response: 2 bytes of operation and SAP_MAX_ENTRIES entries, 2 + 7 * 64 = 450.
constexpr int kRecvRoom = 450;

// Stores the low 16 bits, high byte first: 0x8437 becomes 84 37.
void put16(unsigned char *p, unsigned v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

unsigned get16(const unsigned char *p) { return unsigned(p[0]) << 8 | p[1]; }

/* The process's advertising record. */
struct SapDInfo {
    // -1 while nothing is advertised. sap_broadcast sets and clears it, and the re-advertise and
    // withdraw calls refuse to run without it.
    int fd = -1;
    // Kept after the first send, so that later sends change only the hops at offset 64.
    unsigned char advert[SAP_ADVERT_LEN];
    unsigned char dest[12];
    unsigned char ptype = 0;
    int failures = 0;
    // Set once the thread is started and cleared after sap_deadvertise has joined it; a second
    // sap_advertise is refused meanwhile.
    bool running = false;
    pthread_t thread;
    // A pipe: a byte written to wake[1] ends the thread's poll on wake[0]. Both the signal handler
    // and sap_deadvertise write to it.
    int wake[2] = {-1, -1};
};
SapDInfo g_sap;
// Tells the thread why it was woken: 1 means end the process, 0 a plain stop.
volatile sig_atomic_t g_term = 0;
int g_probe_limit = 10000;

// Answers a bound endpoint, which the caller gives back with close_endpoint, or -1. The two t_bind
// blocks serve only the bind call and are released whether it worked or not; if either allocation
// fails, rc stays -1 and the endpoint is closed.
int open_endpoint()
{
    int fd = t_open("/dev/mipx", O_RDWR, nullptr);
    if (fd < 0)
        return -1;
    auto *req = static_cast<struct t_bind *>(t_alloc(fd, T_BIND, T_ALL));
    auto *ret = static_cast<struct t_bind *>(t_alloc(fd, T_BIND, T_ALL));
    int rc = -1;
    if (req && ret) {
        req->addr.len = 12;
        ret->addr.len = 12;
        rc = t_bind(fd, req, ret);
    }
    t_free(req, T_BIND);
    t_free(ret, T_BIND);
    if (rc != 0) {
        t_close(fd);
        return -1;
    }
    return fd;
}

void close_endpoint(int fd)
{
    t_unbind(fd);
    t_close(fd);
}

int send_to_sap(int fd, const unsigned char *data, unsigned len, unsigned char *opt)
{
    t_unitdata ud{};
    ud.addr = {12, 12, const_cast<char *>(reinterpret_cast<const char *>(kSapDest))};
    ud.opt = {1, 1, reinterpret_cast<char *>(opt)};
    ud.udata = {len, len, const_cast<char *>(reinterpret_cast<const char *>(data))};
    return t_sndudata(fd, &ud);
}

/* Sends a query for `type` and reads responses until `take` accepts an entry or the
 * limit has passed: 0 found, -1 otherwise. */
template <class Take>
int search(uint16_t type, int limit_ms, Take take)
{
    int fd = open_endpoint();
    if (fd < 0)
        return -1;
    unsigned char q[SAP_QUERY_LEN], opt = 0;
    sap_put_query(type, q);
    if (send_to_sap(fd, q, sizeof q, &opt) != 0) {
        close_endpoint(fd);
        return -1;
    }
    time_t start = time(nullptr);
    int found = -1;
    unsigned char buf[kRecvRoom];
    char from[12];
    for (;;) {
        // The wait is what remains of the limit, counted in whole seconds: with 10000 ms and 3 s
        // gone, 7000 ms are left. An interrupted poll comes back here, so signals do not restart
        // the full wait.
        long left = long(limit_ms) - long(time(nullptr) - start) * 1000;
        if (left < 0)
            left = 0;
        pollfd p{fd, POLLIN | POLLPRI, 0};
        int r = poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
            break;
        t_unitdata ud{};
        ud.addr = {sizeof from, 0, from};
        ud.udata = {sizeof buf, 0, reinterpret_cast<char *>(buf)};
        int flags = 0;
        if (t_rcvudata(fd, &ud, &flags) != 0)
            break;
        SapEntry e[SAP_MAX_ENTRIES];
        // A datagram that is no response gives -1, which skips the loop below and lets the search
        // go on waiting.
        int n = sap_read_response(buf, int(ud.udata.len), e, SAP_MAX_ENTRIES);
        // n counts the entries in the datagram and may exceed those stored, hence the second
        // bound.
        for (int i = 0; i < n && i < SAP_MAX_ENTRIES && found < 0; ++i)
            if (take(e[i]))
                found = 0;
        if (found == 0 || (time(nullptr) - start) * 1000 > limit_ms)
            break;
    }
    close_endpoint(fd);
    return found;
}

void upcase(char *s)
{
    for (; *s; ++s) {
        // Unsigned, so that bytes from 0x80 up do not index the tables negatively.
        auto c = static_cast<unsigned char>(*s);
        if (_zqctype[c + 1] & ZQ_LOWER)
            *s = char(_zq2upmap[c]);
    }
}

// Sleeps on the pipe and lets the poll's timeout serve as the re-advertising clock, so a stop or a
// termination is acted on at once instead of after up to 59 seconds.
void *readvertiser(void *)
{
    for (;;) {
        pollfd p{g_sap.wake[0], POLLIN, 0};
        int r = poll(&p, 1, SAP_READVERTISE_SECONDS * 1000);
        if (r < 0 && errno == EINTR)
            continue;
        // Tested before r, because the handler's byte makes the pipe readable just as a plain stop
        // does.
        if (g_term) {
            // Called on this thread itself, so it skips the join and only sends the withdrawal.
            sap_deadvertise();
            _exit(0);
        }
        if (r > 0) /* woken to stop */
            return nullptr;
        sap_readvertise();
    }
}

} // namespace

extern "C" {

void sap_put_query(uint16_t type, unsigned char out[SAP_QUERY_LEN])
{
    put16(out, 1);
    put16(out + 2, type);
}

void sap_put_advert(const char *name, uint16_t type, const unsigned char addr[12], uint16_t hops,
                    unsigned char out[SAP_ADVERT_LEN])
{
    // Zeroing first pads a short name up to the address at offset 52.
    std::memset(out, 0, SAP_ADVERT_LEN);
    put16(out, 2);
    put16(out + 2, type);
    for (int i = 0; i < SAP_NAME_LEN && name[i]; ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        out[4 + i] = (_zqctype[c + 1] & ZQ_LOWER) ? _zq2upmap[c] : c;
    }
    std::memcpy(out + 52, addr, 12);
    put16(out + 64, hops);
}

int sap_read_response(const unsigned char *data, int len, SapEntry *out, int max)
{
    if (!data || len < SAP_ADVERT_LEN || get16(data) != 2)
        return -1;
    // Whole entries only: 66 bytes give 1, 450 give 7, and a trailing fragment is ignored. The
    // answer is this count even when max is smaller, so callers must bound their loops by both.
    int n = (len - 2) / SAP_ENTRY_LEN;
    for (int i = 0; i < n && i < max; ++i) {
        const unsigned char *e = data + 2 + i * SAP_ENTRY_LEN;
        out[i].type = uint16_t(get16(e));
        std::memcpy(out[i].name, e + 2, SAP_NAME_LEN);
        // A 48-character name fills its wire field without a NUL.
        out[i].name[SAP_NAME_LEN] = '\0';
        std::memcpy(out[i].addr, e + 50, 12);
        out[i].hops = uint16_t(get16(e + 62));
    }
    return n;
}

int sap_entry_matches(const SapEntry *e, const char *name, uint16_t type)
{
    if (e->type != type)
        return 0;
    if (type != SAP_TYPE_DBSERVER)
        return std::strncmp(e->name, name, SAP_NAME_LEN) == 0;
    /* NAME.x#y is found under NAME: only the part before the first "." counts. */
    char first[SAP_NAME_LEN + 1];
    // With the entry "PROD.x#y", k is 4 and "PROD" is compared. An entry name that is empty or
    // begins with "." matches nothing.
    size_t k = std::strcspn(e->name, ".");
    if (k == 0)
        return 0;
    std::memcpy(first, e->name, k);
    first[k] = '\0';
    return std::strncmp(first, name, SAP_NAME_LEN) == 0;
}

// Upper-cases name in the caller's buffer, which must therefore be writable. A null addr makes
// this a pure test of whether the name is in use.
int sap_getaddress(char *name, int type, int limit_ms, unsigned char *addr)
{
    if (!name)
        return -1;
    upcase(name);
    return search(uint16_t(type), limit_ms, [&](const SapEntry &e) {
        if (!sap_entry_matches(&e, name, uint16_t(type)))
            return false;
        if (addr)
            std::memcpy(addr, e.addr, 12);
        return true;
    });
}

// Finds a file server by the first 4 bytes of its address, the network number; the first one that
// answers wins.
int sap_fsname(const unsigned char network[4], int limit_ms, char *name)
{
    return search(SAP_TYPE_FILESERVER, limit_ms, [&](const SapEntry &e) {
        if (e.type != SAP_TYPE_FILESERVER || std::memcmp(e.addr, network, 4) != 0)
            return false;
        if (name) {
            std::memcpy(name, e.name, SAP_NAME_LEN);
            name[SAP_NAME_LEN] = '\0';
        }
        return true;
    });
}

// With open set, makes the endpoint and the record first; otherwise it resends the stored record,
// and name, type and addr are not read. A failed send still answers 0 and shows only in the
// failure count.
int sap_broadcast(const char *name, int type, const unsigned char *addr, int hops, int open)
{
    if (open) {
        if (!name || !*name || !addr)
            return -1;
        int fd = open_endpoint();
        if (fd < 0)
            return -1;
        g_sap.fd = fd;
        sap_put_advert(name, uint16_t(type), addr, 0, g_sap.advert);
        std::memcpy(g_sap.dest, kSapDest, 12);
        g_sap.ptype = 0;
    }
    if (g_sap.fd < 0)
        return -1;
    put16(g_sap.advert + 64, unsigned(hops));
    if (send_to_sap(g_sap.fd, g_sap.advert, SAP_ADVERT_LEN, &g_sap.ptype) != 0)
        ++g_sap.failures;
    else
        g_sap.failures = 0;
    // The withdrawal is the last send on this endpoint, which is closed even if that send failed.
    if (hops == SAP_HOPS_WITHDRAW) {
        close_endpoint(g_sap.fd);
        g_sap.fd = -1;
    }
    return 0;
}

int sap_advertise(const char *name, int type, const unsigned char addr[12])
{
    if (!name || !*name || g_sap.running)
        return -1;
    char probe[SAP_NAME_LEN + 1];
    // A copy, because sap_getaddress changes its argument; it is cut to the 48 characters an entry
    // can hold.
    std::snprintf(probe, sizeof probe, "%s", name);
    // A free name costs the whole probe limit, since only silence shows that nobody has it.
    if (sap_getaddress(probe, type, g_probe_limit, nullptr) == 0)
        return -1; /* another server has that name */
    if (sap_broadcast(name, type, addr, 0, 1) != 0)
        return -1;
    if (pipe2(g_sap.wake, O_CLOEXEC) != 0) {
        // The service has already been announced, so failing from here on must withdraw it.
        sap_broadcast(nullptr, type, nullptr, SAP_HOPS_WITHDRAW, 0);
        return -1;
    }
    g_term = 0;
    if (pthread_create(&g_sap.thread, nullptr, readvertiser, nullptr) != 0) {
        close(g_sap.wake[0]);
        close(g_sap.wake[1]);
        sap_broadcast(nullptr, type, nullptr, SAP_HOPS_WITHDRAW, 0);
        return -1;
    }
    g_sap.running = true;
    struct sigaction sa{};
    sa.sa_handler = deadver_sighand;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    return 0;
}

int sap_readvertise(void)
{
    if (g_sap.fd < 0)
        return -1;
    return sap_broadcast(nullptr, 0, nullptr, 0, 0);
}

int sap_deadvertise(void)
{
    // The thread must be gone before the endpoint is closed below, or it could resend on it. When
    // the thread itself calls, joining would wait for itself, so this part is skipped.
    if (g_sap.running && !pthread_equal(pthread_self(), g_sap.thread)) {
        /* Stop the re-advertising thread first; it owns no lock, so joining is safe. */
        char c = 's';
        (void)!write(g_sap.wake[1], &c, 1);
        pthread_join(g_sap.thread, nullptr);
        close(g_sap.wake[0]);
        close(g_sap.wake[1]);
        g_sap.wake[0] = g_sap.wake[1] = -1;
        g_sap.running = false;
    }
    if (g_sap.fd < 0)
        return -1;
    return sap_broadcast(nullptr, 0, nullptr, SAP_HOPS_WITHDRAW, 0);
}

// Does only what a signal handler may: sets the flag and writes one byte. errno is restored
// because the interrupted code may be about to read it.
void deadver_sighand(int)
{
    g_term = 1;
    if (g_sap.wake[1] >= 0) {
        int saved = errno;
        char c = 't';
        (void)!write(g_sap.wake[1], &c, 1);
        errno = saved;
    }
}

int sap_failures(void) { return g_sap.failures; }

// A negative value restores the default of 10000 ms; 0 makes searches take only what has already
// arrived.
void sap_set_probe_limit(int ms) { g_probe_limit = ms < 0 ? 10000 : ms; }

int sap_probe_limit(void) { return g_probe_limit; }

} // extern "C"
