// Keeps one static record of who this process is to its peers, together with the dump switches and
// the clock, and gives other modules access through small C functions. Setting a role also
// recomputes the active privilege through the installed role function. The dump flag that rfc_dump
// tests can be raised from the environment, set by a call or flipped by SIGUSR2. The signal side
// shares only an atomic counter with the rest, which rfc_handle_signals later turns into toggles.
#define QVD_SRC "src/acc/rfcid"
#include "acc/rfcid.h"

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/time.h>
#include <vector>

#include "acc/rfcaddr.h"
#include "acc/rfcconn.h"
#include "emi/estk.h"
#include "port/str.h"
#include "util/qvd.h"
#include "util/shown.h"

namespace {

int64_t rfc_system_clock()
{
    // The seconds are widened before the multiplication so that the product is 64-bit. 5 s and
    // 250999 us give 5000 + 250 = 5250; the rest of the millisecond is cut off.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

/* Everything this file keeps for the process. Main thread only, but for usr2_pending,
 * which the signal handler raises. */
struct RfcIdentity {
    char user[RFC_NAME_SIZE] = "";
    char role[RFC_NAME_SIZE] = "";
    int privilege = 0;
    char master[RFC_ADDR_SIZE] = "";
    char caller[RFC_ADDR_SIZE] = "";
    char self[RFC_ADDR_SIZE] = "";
    int dump = 0;
    int flush = 0;
    RFC_SWITCHES switches = {};
    RFC_ROLE_FUNC role_func = nullptr;
    RFC_TRUST_FUNC trust_func = nullptr;
    std::vector<std::string> trusted; /* peers allowed to claim a privilege */
    RFC_CLOCK clock = rfc_system_clock;
};

RfcIdentity rfc_id;
std::atomic<int> rfc_usr2_pending{0};
static_assert(std::atomic<int>::is_always_lock_free, "the SIGUSR2 note must be signal-safe");

/* Stores an address into one of the 512-byte slots; see Rfc_set_master. */
int rfc_store_addr(char *slot, const char *address)
{
    if (address == nullptr)
        address = "";
    // The terminator needs a byte too: 511 characters just fit, 512 are refused.
    if (strlen(address) >= RFC_ADDR_SIZE) {
        slot[0] = '\0';
        ESTK_PUSH(EMI_WARNING, 6502, qvd::shown(address));
        return 0;
    }
    strcpy(slot, address);
    return 1;
}

// Only presence counts, not the value: RFC_DUMP=0 or an empty RFC_DUMP also turns the dump on.
bool rfc_env_set(const char *name)
{
    return getenv(name) != nullptr;
}

} // namespace

extern "C" const RFC_SWITCHES *rfc_read_switches(void)
{
    RFC_SWITCHES &s = rfc_id.switches;
    s.dump = rfc_env_set("RFC_DUMP");
    s.flush = s.dump && rfc_env_set("FORCE_RFC_DUMP");
    s.esd_dump = rfc_env_set("ESD_DUMP");
    s.qvd_debug = rfc_env_set("QVD_DEBUG");
    // The flags are only raised here. An unset variable does not switch off a dump that
    // set_Rfc_dump or the signal turned on earlier.
    if (s.dump)
        rfc_id.dump = 1;
    if (s.flush)
        rfc_id.flush = 1;
    return &s;
}

extern "C" int rfc_qvd_debug(void)
{
    return rfc_id.switches.qvd_debug;
}

extern "C" const char *Rfc_set_perm_user(const char *user)
{
    String_Assign(rfc_id.user, user != nullptr ? user : "", RFC_NAME_SIZE);
    return rfc_id.user;
}

extern "C" const char *Rfc_get_perm_user(void)
{
    return rfc_id.user;
}

extern "C" int Rfc_set_perm_role(const char *role)
{
    String_Assign(rfc_id.role, role != nullptr ? role : "", RFC_NAME_SIZE);
    MTXID ctx = MTX_OPEN();
    // Without a context the role function cannot run. The role text stays stored, but the mask
    // drops to 0 so that the previous role's privilege does not live on.
    if (ctx == MTXID_BAD) {
        rfc_id.privilege = 0;
        return 1;
    }
    int mask = 0;
    // A failing function may already have written to mask, so it is cleared again.
    if (rfc_id.role_func == nullptr || rfc_id.role_func(ctx, rfc_id.role, &mask) == 0)
        mask = 0;
    rfc_id.privilege = mask;
    Mtx_close(ctx);
    return 1;
}

extern "C" const char *Rfc_get_role(void)
{
    return rfc_id.role;
}

extern "C" int Rfc_set_active_privilege(int mask)
{
    rfc_id.privilege = mask;
    return mask;
}

extern "C" int Rfc_get_active_privilege(void)
{
    return rfc_id.privilege;
}

extern "C" RFC_ROLE_FUNC Rfc_set_role_func(RFC_ROLE_FUNC fn)
{
    RFC_ROLE_FUNC old = rfc_id.role_func;
    rfc_id.role_func = fn;
    return old;
}

extern "C" int Rfc_set_master(const char *address)
{
    return rfc_store_addr(rfc_id.master, address);
}

extern "C" int Rfc_set_caller(const char *address)
{
    return rfc_store_addr(rfc_id.caller, address);
}

extern "C" const char *Rfc_get_master(void)
{
    return rfc_id.master;
}

extern "C" const char *Rfc_get_caller(void)
{
    return rfc_id.caller;
}

extern "C" const char *Rfc_get_self(void)
{
    return rfc_id.self;
}

extern "C" int rfc_set_self(const char *address)
{
    return rfc_store_addr(rfc_id.self, address);
}

extern "C" void rfc_reset_identity(void)
{
    // Only the texts are emptied. The privilege mask, the trusted peers, the installed functions
    // and the dump flags keep their values.
    rfc_id.user[0] = rfc_id.role[0] = '\0';
    rfc_id.master[0] = rfc_id.caller[0] = rfc_id.self[0] = '\0';
}

extern "C" int Rfc_peer_trusted(const char *peer)
{
    // An installed function decides alone: it also gets null, empty and "self" peers, and the list
    // below is not consulted.
    if (rfc_id.trust_func != nullptr)
        return rfc_id.trust_func(peer) != 0;
    if (peer == nullptr || peer[0] == '\0')
        return 0;
    // The own address is compared as text: an announced or written-in address that is
    // merely "equal" (same host name and port) proves nothing about where it came from.
    if (strcmp(peer, "self") == 0 || (rfc_id.self[0] != '\0' && strcmp(peer, rfc_id.self) == 0))
        return 1;
    for (const std::string &t : rfc_id.trusted)
        if (t == peer)
            return 1;
    return 0;
}

extern "C" int Rfc_add_trusted_peer(const char *address)
{
    if (address == nullptr || address[0] == '\0' || strlen(address) >= RFC_ADDR_SIZE)
        return 0;
    // Running out of memory throws here, and the exception must not leave a function with C
    // linkage.
    try {
        rfc_id.trusted.emplace_back(address);
    } catch (...) {
        return 0;
    }
    return 1;
}

extern "C" void Rfc_clear_trusted_peers(void)
{
    rfc_id.trusted.clear();
}

extern "C" RFC_TRUST_FUNC Rfc_set_trust_func(RFC_TRUST_FUNC fn)
{
    RFC_TRUST_FUNC old = rfc_id.trust_func;
    rfc_id.trust_func = fn;
    return old;
}

extern "C" int set_Rfc_dump(int on)
{
    rfc_id.dump = on;
    return on;
}

extern "C" int get_Rfc_dump(void)
{
    return rfc_id.dump;
}

extern "C" int rfc_set_dump_flush(int on)
{
    rfc_id.flush = on;
    return on;
}

extern "C" void rfc_dump(const char *format, ...)
{
    if (!rfc_id.dump)
        return;
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    if (rfc_id.flush)
        fflush(stderr);
}

extern "C" void rfc_signal_handler(int signo)
{
    // Relaxed order is enough because the counter publishes no other data to the reader.
    if (signo == SIGUSR2)
        rfc_usr2_pending.fetch_add(1, std::memory_order_relaxed);
}

extern "C" int rfc_handle_signals(void)
{
    int done = 0;
    // The exchange fetches and clears the count in one step, so a signal arriving during the loop
    // stays noted for the next call. A count of 3 with the dump off switches it on, off and on,
    // and answers 3.
    for (int n = rfc_usr2_pending.exchange(0); n > 0; n--) {
        rfc_id.dump = !rfc_id.dump;
        fprintf(stderr, "RFC dump is now %s\n", rfc_id.dump ? "on" : "off");
        fprintf(stderr, "There are currently %d connections\n", Rfc_conn_count);
        fflush(stderr);
        done++;
    }
    return done;
}

extern "C" RFC_CLOCK Rfc_set_clock(RFC_CLOCK clock)
{
    RFC_CLOCK old = rfc_id.clock;
    // The stored clock is never null, so Rfc_now_ms and Rfc_now call it without a test.
    rfc_id.clock = clock != nullptr ? clock : rfc_system_clock;
    return old;
}

extern "C" int64_t Rfc_now_ms(void)
{
    return rfc_id.clock();
}

extern "C" int64_t Rfc_now(void)
{
    return rfc_id.clock() / 1000;
}
