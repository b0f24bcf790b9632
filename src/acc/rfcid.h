/*
 * rfcid.h - who this engine process is to its peers, and the remote-call layer's switches.
 *
 * Process-wide, main thread: the session user and role (at most 99 characters each), the
 * active privilege mask written into every request body, the addresses that "master",
 * "caller" and "self" stand for (at most 511 characters), the RFC dump switches, the
 * clock the layer reads its time from, and the peer-trust rule for privilege claims.
 *
 * Privilege claims: a request body carries the sender's privilege mask. It applies for
 * the served call only when the peer that "caller" names passes Rfc_peer_trusted; a
 * request from any other peer runs with privilege 0. Trusted are this process itself
 * ("self" or an address equal to the own address: in-process calls) and the peers a
 * caller has named with Rfc_add_trusted_peer; Rfc_set_trust_func replaces the rule.
 *
 * The role is turned into a mask by the role function the interpreter installs
 * (Rfc_set_role_func; it runs "security_manager" "get_privileges_by_role"); without one,
 * or when it fails, the mask is 0.
 *
 * SIGUSR2: rfc_signal_handler only notes the signal; the event loop calls
 * rfc_handle_signals, which toggles the dump and reports it.
 */
#ifndef QVD_ACC_RFCID_H
#define QVD_ACC_RFCID_H

#include <stdint.h>

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RFC_NAME_SIZE 100 /* user and role texts with their terminator */

/* The environment variables the remote-call layer reads: X(name, passed on to engines
 * started through the engine-start daemon, when it is read). */
#define RFC_ENV_VARS(X)                                                                   \
    X(RFC_DUMP, 1, "Rfc_init: set turns the RFC dump on")                                 \
    X(FORCE_RFC_DUMP, 0, "Rfc_init, only with RFC_DUMP: every dump line flushed")         \
    X(ESD_DUMP, 1, "Rfc_init: dump of the outside Java processes")                        \
    X(RFC_MAX_CONNS, 0, "Rfc_init: listener threads on")                                  \
    X(RFC_NO_MULTI_RECV_THR, 0, "Rfc_init, only with RFC_MAX_CONNS: listener threads off") \
    X(RFC_MULTI_RECV_THR, 0, "Rfc_init: listener threads on")                             \
    X(RFC_THREAD_PERF_DUMP, 0, "Rfc_init, threads on: timing lines of the threads")       \
    X(RFC_SOCKET_PER_THREAD, 0, "Rfc_init, threads on: descriptors per thread")           \
    X(QVD_DEBUG, 1, "Rfc_init: failed reverse look-ups are reported")                     \
    X(QVD_TRACE, 1, "passed on to started engines only")                                  \
    X(QVD_ENG_TRACE, 1, "passed on to started engines only")                              \
    X(QVD_IP_ALT, 0, "first host look-up: IP address to announce first")                  \
    X(QVD_IP_IGNORE, 0, "first host look-up: IP addresses to leave out")                  \
    X(QVD_ENGLOG, 0, "engine start through the daemon: log file of the engine")           \
    X(QVD_HOME, 0, "the product home, whose etc holds qvd_ip_ignore and fw.cfg")          \
    X(RFC_LISTEN_IP, 0, "Rfc_init: the one IPv4 address the sockets are bound to")

/* The switches of RFC_ENV_VARS that rfc_read_switches sets from the environment. */
typedef struct RFC_SWITCHES {
    int32_t dump;       /* RFC_DUMP */
    int32_t flush;      /* FORCE_RFC_DUMP with RFC_DUMP */
    int32_t esd_dump;   /* ESD_DUMP */
    int32_t qvd_debug;  /* QVD_DEBUG */
} RFC_SWITCHES;

/* Reads RFC_DUMP, FORCE_RFC_DUMP, ESD_DUMP and QVD_DEBUG, sets the dump switches from
 * them and answers the record (a static one). The listener-thread variables are read by
 * the thread module itself. */
const RFC_SWITCHES *rfc_read_switches(void);
int rfc_qvd_debug(void); /* QVD_DEBUG as rfc_read_switches last found it */

/* Identity. Texts longer than the limits are cut to 99 characters (user, role). */
const char *Rfc_set_perm_user(const char *user);
const char *Rfc_get_perm_user(void);
int Rfc_set_perm_role(const char *role); /* sets the active privilege from it; 1 */
const char *Rfc_get_role(void);
int Rfc_set_active_privilege(int mask);  /* answers mask */
int Rfc_get_active_privilege(void);

/* Converts a role to a mask in the given context: 1 and *mask, or 0 when it fails. */
typedef int (*RFC_ROLE_FUNC)(MTXID ctx, const char *role, int *mask);
RFC_ROLE_FUNC Rfc_set_role_func(RFC_ROLE_FUNC fn); /* answers the previous one */

/* Special peers. An address of 512 characters or more is not stored: the slot becomes
 * empty (so it never keeps naming an earlier peer), 6502 is pushed and 0 answered;
 * else 1. Null stores the empty text. */
int Rfc_set_master(const char *address);
int Rfc_set_caller(const char *address);
const char *Rfc_get_master(void);
const char *Rfc_get_caller(void);
const char *Rfc_get_self(void);
/* The own full address, set by the initialisation; same limits as above. */
int rfc_set_self(const char *address);
/* Empties user, role, master, caller and own address (the initialisation's step). */
void rfc_reset_identity(void);

/* Peer trust for privilege claims (see above). */
typedef int (*RFC_TRUST_FUNC)(const char *peer);
int Rfc_peer_trusted(const char *peer);          /* 1 trusted, 0 not (null: not) */
int Rfc_add_trusted_peer(const char *address);   /* 1; 0 without memory or too long */
void Rfc_clear_trusted_peers(void);
RFC_TRUST_FUNC Rfc_set_trust_func(RFC_TRUST_FUNC fn); /* null restores the rule above */

/* The RFC dump. */
int set_Rfc_dump(int on);   /* answers on */
int get_Rfc_dump(void);
int rfc_set_dump_flush(int on);
/* One dump line on standard error when the dump is on (flushed with the flush switch).
 * The formats carry their own "[%s]" prefixes with Rfc_get_self(). */
void rfc_dump(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* SIGUSR2. The handler notes the signal (and nothing else); rfc_handle_signals, run by
 * the event loop each pass, toggles the dump for every noted SIGUSR2 and writes
 * "RFC dump is now %s\n" and "There are currently %d connections\n" to standard error.
 * Answers the number of toggles done. */
void rfc_signal_handler(int signo);
int rfc_handle_signals(void);

/* The clock of the layer: milliseconds since the epoch. Tests install their own so
 * that pings after 900 s, sweeps and read limits take no real time; null restores the
 * system clock. */
typedef int64_t (*RFC_CLOCK)(void);
RFC_CLOCK Rfc_set_clock(RFC_CLOCK clock); /* answers the previous one (never null) */
int64_t Rfc_now_ms(void);
int64_t Rfc_now(void); /* seconds: Rfc_now_ms() / 1000 */

#ifdef __cplusplus
}
#endif

#endif
