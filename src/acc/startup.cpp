// Decides which user the engine process becomes, checks library files, paces allocation retries
// and completes a database path. Startup_switch_user goes from the home directory's owner through
// Startup_target_user to an account, takes on its identity and records in startup_state whether
// privilege was involved, which Startup_privileged reports. The same state holds the clock and
// sleep that Startup_set_clock installs and mem_retry reads, so Startup_privileged answers 0 until
// a switch has succeeded.
#define QVD_SRC "src/acc/startup"
/*
 * startup.cpp - testable pieces of the engine's start-up (see startup.h).
 */
#include "acc/startup.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "emi/estk.h"
#include "util/mtx.h"
#include "util/mtx_retry.h"
#include "util/qvd.h"

namespace {

void startup_sleep(unsigned seconds) { sleep(seconds); }
time_t startup_time() { return time(nullptr); }

/* Process-wide state of the start-up. */
struct StartupState {
    time_t (*now)(void) = startup_time;
    void (*nap)(unsigned) = startup_sleep;
    int privileged = 0;                /* set by Startup_switch_user */
};
StartupState startup_state;

/* Owners of a product home for whom the engine keeps the owner's identity besides the
 * administrative user. */
constexpr const char *STARTUP_KEEP_OWNER[] = {"sorbine", "moltrane"};

const char *startup_admin(const char *admin) { return admin != nullptr && *admin != '\0' ? admin : STARTUP_ADMIN_DFLT; }

// Returns 0 so that callers can return its result directly; the set-user-id bit of program only
// selects which message is pushed.
int startup_switch_failed(const char *program)
{
    ESTK_PUSH(EMI_WARNING, suid_bit_set(program) ? STARTUP_MSG_SETUID_SUID : STARTUP_MSG_SETUID_NOSUID);
    return 0;
}

} // namespace

int mem_retry(void)
{
    // Static, because Mtx_retry_step gets the same record on each call and its state has to last
    // from one failed attempt to the next. The clock and sleep are copied in anew each time, so a
    // replacement takes effect at the next call.
    static MtxRetry policy = {"Out of memory, re-trying...\n", "Re-trying...\n", "Aborting...\n",
                              STARTUP_RETRY_SECONDS, STARTUP_GIVE_UP_SECONDS, nullptr, nullptr, 0};
    policy.now = startup_state.now;
    policy.nap = startup_state.nap;
    return Mtx_retry_step(&policy);
}

int suid_bit_set(const char *path)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0)
        return 0;
    return (st.st_mode & S_ISUID) != 0 ? 1 : 0;
}

void Startup_set_clock(time_t (*now)(void), void (*nap)(unsigned seconds))
{
    startup_state.now = now != nullptr ? now : startup_time;
    startup_state.nap = nap != nullptr ? nap : startup_sleep;
}

// The result is not a copy: it points into owner, admin or the default's literal, and lives only
// as long as that string does.
const char *Startup_target_user(const char *owner, const char *admin)
{
    admin = startup_admin(admin);
    if (owner == nullptr)
        return admin;
    if (strcmp(owner, admin) == 0)
        return owner;
    for (const char *keep : STARTUP_KEEP_OWNER)
        if (strcmp(owner, keep) == 0)
            return owner;
    return admin;
}

int Startup_switch_user(const char *home, const char *admin, const char *program)
{
    // Read before any identity change, since a successful setuid away from root would hide how the
    // process started.
    bool started_root = getuid() == 0 || geteuid() == 0;
    struct stat st;
    if (home == nullptr || stat(home, &st) != 0) {
        ESTK_PUSH(EMI_WARNING, STARTUP_MSG_BAD_HOME);
        return 0;
    }
    struct passwd *pw = getpwuid(st.st_uid);
    if (pw == nullptr) {
        ESTK_PUSH(EMI_WARNING, STARTUP_MSG_BAD_OWNER);
        return 0;
    }
    // Copied because getpwnam below may overwrite the static record that getpwuid returned.
    std::string owner = pw->pw_name;
    std::string target = Startup_target_user(owner.c_str(), admin);
    if (target != owner) {
        pw = getpwnam(target.c_str());
        if (pw == nullptr) {
            ESTK_PUSH(EMI_WARNING, STARTUP_MSG_NO_ADMIN);
            return 0;
        }
    }
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;

    /* With root's power the groups are the target user's: a process started by root
     * must not keep root's group or supplementary groups. Without it the groups cannot
     * change and the effective group stays. */
    if (geteuid() == 0) {
        // Groups come before setuid: once root's user id is given up, the process may no longer
        // set them.
        if (initgroups(target.c_str(), gid) != 0 || setgid(gid) != 0)
            return startup_switch_failed(program);
    } else if (setgid(getegid()) != 0) {
        return startup_switch_failed(program);
    }
    if (setuid(uid) != 0)
        return startup_switch_failed(program);
    if (setuid(geteuid()) != 0) {
        ESTK_PUSH(EMI_WARNING, STARTUP_MSG_SETEUID);
        return 0;
    }
    startup_state.privileged = started_root || getuid() != geteuid() ? 1 : 0;
    return 1;
}

int Startup_privileged(void) { return startup_state.privileged; }

int Startup_lib_trusted(const char *path, const char *admin, char *why, size_t whysize)
{
    QVD_NIL(path);
    auto refuse = [&](const std::string &reason) {
        if (why != nullptr && whysize > 0)
            snprintf(why, whysize, "%s", reason.c_str());
        return 0;
    };
    struct stat st;
    if (stat(path, &st) != 0)
        return refuse(std::string("cannot be examined: ") + strerror(errno));
    struct passwd *pw = getpwnam(startup_admin(admin));
    // If the administrative account does not exist, pw is null and only root's ownership passes.
    bool owner_ok = st.st_uid == 0 || (pw != nullptr && st.st_uid == pw->pw_uid);
    if (!owner_ok)
        return refuse(std::string("not owned by root or ") + startup_admin(admin));
    // Mode 0755 passes, while 0775 is refused for its group write bit.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refuse("writable by group or others");
    if (why != nullptr && whysize > 0)
        why[0] = '\0';
    return 1;
}

int Startup_db_text(const char *value, char *buffer, size_t size)
{
    QVD_NIL(value);
    QVD_NIL(buffer);
    size_t n = strlen(value);
    // "x/db" has four characters and stays as it is; "/db" alone has three and becomes "/db/db".
    bool has_db = n > 3 && strcmp(value + n - 3, "/db") == 0;
    int written = snprintf(buffer, size, "%s%s", value, has_db ? "" : "/db");
    // snprintf returns the full length without the terminator, so "/a" becomes "/a/db", length 5,
    // and needs a size of at least 6.
    return written >= 0 && static_cast<size_t>(written) < size ? 1 : 0;
}
