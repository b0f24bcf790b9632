/*
 * startup.h - the pieces of the engine's start-up that can be tested on their own: the
 * out-of-memory retry handler, the set-user-id test of the engine file, the switch to
 * the user the engine runs as, the trust test of libraries named on the command line
 * and the database text handed to DIzidu.
 *
 * Process-wide state (main thread only), all in startup.cpp: the time of the first
 * failed attempt of the current allocation, the clock and the sleep mem_retry uses
 * (replaceable for tests), and whether the process started with raised privileges.
 */
#ifndef QVD_ACC_STARTUP_H
#define QVD_ACC_STARTUP_H

#include <stddef.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STARTUP_ADMIN_DFLT "qvd_root"
#define STARTUP_FD_LIMIT 256
#define STARTUP_RETRY_SECONDS 10  /* between two attempts of a failed allocation */
#define STARTUP_GIVE_UP_SECONDS 300 /* after the first failure */
#define STARTUP_DBINFO "DBINFO"
#define STARTUP_DB_DBINFO "db/DBINFO" /* tried first, below the database directory */
#define STARTUP_DBPATH_KEY "DBPATH"

/* Messages of the start-up. */
#define STARTUP_MSG_EXEC_FAILED 2900
#define STARTUP_MSG_BAD_ARGS 2901
#define STARTUP_MSG_NO_ADMIN 2903
#define STARTUP_MSG_BAD_OWNER 2904
#define STARTUP_MSG_SETUID_SUID 2905
#define STARTUP_MSG_SETUID_NOSUID 2906
#define STARTUP_MSG_BAD_HOME 2907
#define STARTUP_MSG_SETEUID 2909
#define STARTUP_MSG_DBINFO_OPEN 2910
#define STARTUP_MSG_DBINFO_PATH 2911
#define STARTUP_MSG_DBINFO_KEY 2912
#define STARTUP_MSG_FD_LIMIT 2913

/* The out-of-memory handler (Mtx_reg_hndlr): 1 to retry, 0 to give up. */
int mem_retry(void);
/* 1 when the file has the set-user-id bit, 0 otherwise or when it cannot be examined. */
int suid_bit_set(const char *path);

/* Replaces the clock and the sleep of mem_retry; null restores time(2) and sleep(3). */
void Startup_set_clock(time_t (*now)(void), void (*nap)(unsigned seconds));

/* The user the engine runs as for a product home owned by owner, with the configured
 * administrative user (null or empty: "qvd_root"): the owner itself when it is the
 * administrative user, "sorbine" or "moltrane", else the administrative user. */
const char *Startup_target_user(const char *owner, const char *admin);

/* Steps from the product home to the switched identity: 1 when the process runs as
 * the user for the home, else 0 with the start-up message pushed. The set-user-id test
 * looks at the file program. Remembers whether the process started privileged. */
int Startup_switch_user(const char *home, const char *admin, const char *program);

/* Whether the process runs with raised privileges: it started as root or its real and
 * effective users differ. Libraries named on its command line are then trusted only
 * when Startup_lib_trusted says so. */
int Startup_privileged(void);

/* 1 when the file may be loaded by a privileged engine: owned by root or by the user
 * admin and not writable by group or others. 0 with the reason in why otherwise. */
int Startup_lib_trusted(const char *path, const char *admin, char *why, size_t whysize);

/* The database text for "repevent:set_database": value with "/db" appended unless it
 * already ends with "/db" (a value of three characters or fewer always gets it), in
 * buffer. 1, or 0 when it does not fit. */
int Startup_db_text(const char *value, char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
