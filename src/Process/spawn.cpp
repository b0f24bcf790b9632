#define QVD_SRC "src/Process/spawn"
#include "Process/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/qvd.h"

extern char **environ;

namespace {

/* The module's process-wide state. The handler touches only the two atomics and the
 * wake pipe's write end; everything else belongs to the main flow. */
struct SpawnState {
    std::atomic<int> sigchld_seen{1}; /* a SIGCHLD since the last collection */
    std::atomic<int> wake_write{-1};  /* write end of the wake pipe */
    int wake_read = -1;
    bool caught = false;
    std::unordered_map<pid_t, int> live;       /* started here, not yet reaped: start flags */
    std::unordered_map<pid_t, int> owned_done; /* reaped owned children: wait status */
    std::deque<std::pair<pid_t, int>> ended;   /* reaped, waiting for Spawn_reap */
};

SpawnState &spawn_state()
{
    static SpawnState state;
    return state;
}

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

void spawn_sigchld(int)
{
    int saved = errno;
    SpawnState &st = spawn_state();
    st.sigchld_seen.store(1, std::memory_order_relaxed);
    int fd = st.wake_write.load(std::memory_order_relaxed);
    if (fd >= 0) {
        char byte = 0;
        ssize_t n = write(fd, &byte, 1); /* a full pipe is awake enough */
        (void)n;
    }
    errno = saved;
}

/* Files one reaped child by its start flags. */
void spawn_file(pid_t pid, int status)
{
    SpawnState &st = spawn_state();
    int flags = 0;
    auto it = st.live.find(pid);
    if (it != st.live.end()) {
        flags = it->second;
        st.live.erase(it);
    }
    if (flags & SPAWN_OWNED)
        st.owned_done[pid] = status;
    else if (!(flags & SPAWN_DISCARD))
        st.ended.emplace_back(pid, status);
}

/* Reaps every ended child without blocking. */
void spawn_collect()
{
    SpawnState &st = spawn_state();
    if (st.caught && !st.sigchld_seen.exchange(0))
        return;
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0)
            spawn_file(pid, status);
        else if (pid < 0 && errno == EINTR)
            continue;
        else
            break;
    }
}

/* One step of the wait for an owned child: 1 with its status taken, 0 with ECHILD when
 * it is not an owned child whose status is still to be taken, -1 while it runs (with
 * WNOHANG) or after an interrupted wait. */
int spawn_wait_step(pid_t pid, int *status, int options)
{
    SpawnState &st = spawn_state();
    for (int pass = 0; pass < 2; pass++) {
        auto done = st.owned_done.find(pid);
        if (done != st.owned_done.end()) {
            *status = done->second;
            st.owned_done.erase(done);
            return 1;
        }
        auto it = st.live.find(pid);
        if (pid <= 0 || it == st.live.end() || !(it->second & SPAWN_OWNED)) {
            errno = ECHILD;
            return 0;
        }
        if (pass == 1)
            break;
        int wstatus = 0;
        pid_t got = waitpid(pid, &wstatus, options);
        if (got == pid) {
            spawn_file(pid, wstatus);
            continue; /* filed as owned: taken on the second pass */
        }
        if (got < 0 && errno != EINTR) {
            st.live.erase(pid); /* gone without a trace: nothing will ever report it */
            errno = ECHILD;
            return 0;
        }
        break;
    }
    return -1;
}

/* What the child needs, made before the fork so that the child allocates nothing. */
struct SpawnPlan {
    std::vector<std::string> paths;  /* programs to try in order */
    std::vector<const char *> argv;  /* the vector handed to every try */
    std::string failure;             /* message prefix, empty for none */
    int close_limit = 1024;          /* descriptors to close when close_range is missing */
};

bool spawn_plan(const SPAWN_REQ *req, SpawnPlan *plan)
{
    if (req->kind == SPAWN_SHELL) {
        plan->paths.emplace_back("/bin/sh");
        plan->argv = {"sh", "-c", req->text, nullptr};
    } else {
        if (req->kind != SPAWN_PATH && req->kind != SPAWN_DIRECT)
            return false;
        if (req->argv) {
            for (const char *const *a = req->argv; *a; a++)
                plan->argv.push_back(*a);
        } else {
            plan->argv.push_back(req->text);
        }
        plan->argv.push_back(nullptr);
        std::string program = req->text;
        if (req->kind == SPAWN_DIRECT || program.find('/') != std::string::npos) {
            plan->paths.push_back(program);
        } else {
            const char *env = getenv("PATH");
            std::string list = env ? env : "/bin:/usr/bin";
            size_t start = 0;
            for (;;) {
                size_t end = list.find(':', start);
                std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
                plan->paths.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
        }
    }
    if (req->label)
        plan->failure = std::string(req->label) + ": The command '" + req->text + "' failed: ";
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        plan->close_limit = rl.rlim_cur > 65536 ? 65536 : static_cast<int>(rl.rlim_cur);
    return true;
}

void spawn_write_all(const char *text, size_t length)
{
    while (length > 0) {
        ssize_t n = write(2, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

[[noreturn]] void spawn_child_fail(const SpawnPlan &plan, int err)
{
    if (!plan.failure.empty()) {
        spawn_write_all(plan.failure.data(), plan.failure.size());
        const char *why = strerrordesc_np(err);
        if (!why)
            why = "Unknown error";
        spawn_write_all(why, strlen(why));
        spawn_write_all("\n", 1);
    }
    _exit(1);
}

/* The identity switch of a SPAWN_SETID child; every call is checked, and so is the
 * result, since a child that still runs as its parent must not run the program. */
void spawn_child_setid(uid_t uid, gid_t gid)
{
    if (setgroups(0, nullptr) != 0 && !(errno == EPERM && getgroups(0, nullptr) == 0))
        _exit(1);
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
        _exit(1);
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    if (getresuid(&ru, &eu, &su) != 0 || getresgid(&rg, &eg, &sg) != 0)
        _exit(1);
    if (ru != uid || eu != uid || su != uid || rg != gid || eg != gid || sg != gid)
        _exit(1);
    if (uid != 0 && setuid(0) == 0) /* a way back to root means the switch did not hold */
        _exit(1);
}

/* The child's whole life up to the replacement. */
[[noreturn]] void spawn_child(const SPAWN_REQ *req, const SpawnPlan &plan)
{
    /* Sources first moved above 2, so that one standard descriptor feeding another is
     * not overwritten before it is used. */
    int moved[3] = {-1, -1, -1};
    for (int i = 0; i < 3; i++) {
        if (req->fd[i] >= 0) {
            moved[i] = fcntl(req->fd[i], F_DUPFD, 3);
            if (moved[i] < 0)
                spawn_child_fail(plan, errno);
        }
    }
    for (int i = 0; i < 3; i++)
        if (moved[i] >= 0 && dup2(moved[i], i) < 0)
            spawn_child_fail(plan, errno);
    if (req->fd[2] == SPAWN_FD_STDOUT && dup2(1, 2) < 0)
        spawn_child_fail(plan, errno);
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
        for (int fd = 3; fd < plan.close_limit; fd++)
            close(fd);
    if ((req->flags & SPAWN_NEWSESSION) && setsid() < 0)
        spawn_child_fail(plan, errno);
    if (req->flags & SPAWN_SETID)
        spawn_child_setid(req->uid, req->gid);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; sig++)
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &dfl, nullptr); /* the C library's reserved signals refuse: fine */
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    char *const *argv = const_cast<char *const *>(plan.argv.data());
    int err = ENOENT;
    bool denied = false;
    for (const std::string &path : plan.paths) {
        execve(path.c_str(), argv, environ);
        err = errno;
        if (err == EACCES)
            denied = true;
        else if (err != ENOENT && err != ENOTDIR)
            break;
    }
    spawn_child_fail(plan, denied && (err == ENOENT || err == ENOTDIR) ? EACCES : err);
}

} // namespace

extern "C" {

void Spawn_init_req(SPAWN_REQ *req, int kind, const char *text)
{
    QVD_NIL(req);
    req->kind = kind;
    req->text = text;
    req->argv = nullptr;
    req->fd[0] = req->fd[1] = req->fd[2] = SPAWN_FD_OWN;
    req->flags = 0;
    req->label = nullptr;
    req->uid = 0;
    req->gid = 0;
}

int Spawn_catch_sigchld(void)
{
    SpawnState &st = spawn_state();
    if (st.wake_read < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return 0;
        st.wake_read = fds[0];
        st.wake_write.store(fds[1]);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = spawn_sigchld;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    if (sigaction(SIGCHLD, &sa, nullptr) != 0)
        return 0;
    /* Children may have ended while no handler was there to say so. */
    st.sigchld_seen.store(1);
    st.caught = true;
    return 1;
}

int Spawn_sigchld_caught(void)
{
    return spawn_state().caught ? 1 : 0;
}

pid_t Spawn_start(const SPAWN_REQ *req)
{
    QVD_NIL(req);
    QVD_NIL(req->text);
    SpawnPlan plan;
    if (req->fd[0] == SPAWN_FD_STDOUT || req->fd[1] == SPAWN_FD_STDOUT || req->fd[0] < SPAWN_FD_STDOUT ||
        req->fd[1] < SPAWN_FD_STDOUT || req->fd[2] < SPAWN_FD_STDOUT || !spawn_plan(req, &plan)) {
        errno = EINVAL;
        return -1;
    }
    if (!Spawn_catch_sigchld())
        return -1;
    /* Every signal blocked across the fork: the child must not run one of the engine's
     * handlers before it has reset them. */
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = fork();
    if (pid == 0)
        spawn_child(req, plan);
    int err = errno;
    if (pid > 0)
        spawn_state().live[pid] = req->flags;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        errno = err;
        return -1;
    }
    return pid;
}

int Spawn_reap(pid_t *pid, int *status)
{
    QVD_NIL(pid);
    QVD_NIL(status);
    spawn_collect();
    SpawnState &st = spawn_state();
    if (st.ended.empty())
        return 0;
    *pid = st.ended.front().first;
    *status = st.ended.front().second;
    st.ended.pop_front();
    return 1;
}

int Spawn_wait(pid_t pid, int *status)
{
    QVD_NIL(status);
    for (;;) {
        int r = spawn_wait_step(pid, status, 0);
        if (r >= 0)
            return r;
    }
}

int Spawn_wait_for(pid_t pid, int *status, int timeout_ms)
{
    QVD_NIL(status);
    SpawnState &st = spawn_state();
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int r = spawn_wait_step(pid, status, WNOHANG);
        if (r >= 0)
            return r;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= timeout_ms) {
            errno = ETIMEDOUT;
            return 0;
        }
        /* Sleeps on the wake pipe, but never long: the flag may have been taken by a
         * collection that ran before this child ended. */
        long long left = timeout_ms - spent;
        struct pollfd p = {st.wake_read, POLLIN, 0};
        poll(&p, st.wake_read >= 0 ? 1 : 0, static_cast<int>(left < 20 ? left : 20));
        if (p.revents & POLLIN)
            Spawn_clear_wake();
    }
}

int Spawn_kill(pid_t pid, int sig)
{
    SpawnState &st = spawn_state();
    /* Only a child not yet collected: a zombie keeps its id from being reused. */
    if (pid <= 0 || st.live.find(pid) == st.live.end()) {
        errno = ESRCH;
        return 0;
    }
    return kill(pid, sig) == 0 ? 1 : 0;
}

int Spawn_is_child(pid_t pid)
{
    if (pid <= 0)
        return 0;
    spawn_collect();
    SpawnState &st = spawn_state();
    if (auto it = st.live.find(pid); it != st.live.end())
        return (it->second & (SPAWN_OWNED | SPAWN_DISCARD)) ? 0 : 1;
    if (st.owned_done.count(pid))
        return 0;
    for (const auto &e : st.ended)
        if (e.first == pid)
            return 1;
    /* A child made some other way is still ours to report while it is there. */
    siginfo_t info;
    memset(&info, 0, sizeof info);
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 ? 1 : 0;
}

int Spawn_wake_fd(void)
{
    return spawn_state().wake_read;
}

void Spawn_clear_wake(void)
{
    int fd = spawn_state().wake_read;
    if (fd < 0)
        return;
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

} // extern "C"
