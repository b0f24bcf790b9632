// Runs a helper child process to judge a sign-on key and turns its exit status into 1 or 0. The
// check opens a pipe, launches the child on it, writes three length-prefixed frames, closes the
// write end and then waits with growing force. The two wait limits and the port text live in one
// function-local static record, which the setter, the waiter and the port getter share.
#define QVD_SRC "src/crfc/sso_check"
/*
 * sso_check.cpp - the single-sign-on check (see sso_check.h).
 */
#include "crfc/sso_check.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Process/spawn.h"
#include "acc/crypt.h"
#include "crfc/accrfc.h"

namespace {

struct SsoState {
    char port[16] = "0";
    int int_ms = SSO_INT_MS;
    int kill_ms = SSO_KILL_MS;
};

SsoState &sso()
{
    static SsoState st;
    return st;
}

bool sso_write_all(int fd, const char *p, int n)
{
    // A pipe may take fewer bytes than asked, so the loop advances until all are written; a result
    // of 0 counts as failure.
    while (n > 0) {
        int w = write_no_intr(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= w;
    }
    return true;
}

/* Waits for the child: SIGINT after int_ms, SIGKILL after kill_ms; its wait status,
 * or false when it cannot be had. */
bool sso_wait(pid_t pid, int *status)
{
    SsoState &st = sso();
    if (Spawn_wait_for(pid, status, st.int_ms))
        return true;
    if (errno != ETIMEDOUT)
        return false;
    Spawn_kill(pid, SIGINT);
    // Both limits count from the start of the wait, so only the difference is left: 20000 - 10000
    // gives 10000 ms more. A kill limit not above the first leaves 1 ms.
    if (Spawn_wait_for(pid, status, st.kill_ms > st.int_ms ? st.kill_ms - st.int_ms : 1))
        return true;
    Spawn_kill(pid, SIGKILL);
    /* A killed child ends; the wait is bounded all the same. */
    return Spawn_wait_for(pid, status, st.kill_ms) != 0;
}

} // namespace

extern "C" {

void sso_set_wait_ms(int int_ms, int kill_ms)
{
    sso().int_ms = int_ms > 0 ? int_ms : SSO_INT_MS;
    sso().kill_ms = kill_ms > 0 ? kill_ms : SSO_KILL_MS;
}

const char *get_router_port(void)
{
    char *port = sso().port;
    unsigned value = 0;
    const char *addr = Accrfc_get_router_addr();
    const char *colon = addr != nullptr ? strchr(addr, ':') : nullptr;
    if (colon != nullptr)
        value = static_cast<unsigned>(strtoul(colon + 1, nullptr, 10));
    // An address ending in ":7001" gives "7001". Each call overwrites the shared buffer.
    snprintf(port, sizeof sso().port, "%u", value);
    return port;
}

int write_message(int fd, const char *text)
{
    size_t n = text != nullptr ? strlen(text) : 0;
    if (n > CRYPT_FRAME_MAX) {
        fputs("Failed to write message length: too long\n", stderr);
        return 0;
    }
    char head[8];
    // The text "7001" goes out as "00004" and then its bytes; null or empty text sends "00000"
    // alone.
    snprintf(head, sizeof head, "%05u", static_cast<unsigned>(n));
    if (!sso_write_all(fd, head, 5)) {
        perror("Failed to write message length");
        return 0;
    }
    if (n > 0 && !sso_write_all(fd, text, static_cast<int>(n))) {
        perror("Failed to write message");
        return 0;
    }
    return 1;
}

int make_pipe(int fds[2])
{
    // Close-on-exec keeps other programs started meanwhile from holding the write end open, which
    // would delay end of input for the reader.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        perror("unable to create pipe");
        return 0;
    }
    return 1;
}

int is_sso_key(const char *key)
{
    // Being set is enough, even to an empty value; no child is started then.
    if (getenv(SSO_NO_SSO_ENV) != nullptr)
        return 0;
    int fds[2];
    if (!make_pipe(fds))
        return 0;
    const char *args[] = {"-c", nullptr};
    pid_t pid = launch_crypt_flags(CRYPT_CLASS_MAC, args, fds, nullptr, SPAWN_OWNED);
    if (pid < 0) {
        perror("Failed to fork");
        if (fds[1] >= 0)
            close(fds[1]);
        return 0;
    }
    bool sent = write_message(fds[1], get_router_port()) && write_message(fds[1], key != nullptr ? key : "") &&
                write_message(fds[1], SSO_MAX_AGE);
    close(fds[1]);
    int status = 0;
    // The wait also runs after a failed write, so the child is still reaped.
    if (!sso_wait(pid, &status)) {
        perror("Failed to wait for child");
        return 0;
    }
    return sent && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

} // extern "C"
