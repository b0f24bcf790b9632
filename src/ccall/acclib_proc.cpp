#define QVD_SRC "src/ccall/acclib_proc"
/*
 * acclib_proc.cpp - the process and pipe built-ins ("acclib:Acclib_exec_cmd" ...; rows in acclib_ccalls.def).
 *
 * Children come from the spawner only; their statuses reach the callbacks module (waits,
 * process callbacks, the saved-children table), except those of the text-output forms,
 * which nobody reports and which are started to be discarded.
 *
 * No write of the engine to a child can stop it: writes run with SIGPIPE held (a child
 * that has gone answers EPIPE instead of ending the engine), and a command fed with an
 * input text is written to and read from in one poll loop, so a child that fills its
 * output pipe before it has read all its input keeps running.
 *
 * Process-wide state (struct ProcState, one instance):
 *   pipes      the slots; pid 0 marks a free slot, -1 a descriptor that is not piped.
 *   collector  output of the text forms: a block of the module's own memory context
 *              (opened at first use, never closed), 1000 bytes at first, grown to the
 *              needed length plus a quarter of what it holds.
 *   result     the text Acclib_get_pipe answers (at most 4095 bytes and a terminator).
 */
#include "ccall/acclib_proc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "Process/spawn.h"
#include "acc/cb.h"
#include "acc/rfcloop.h"
#include "accio/accio.h"
#include "ccall/unix_bltin.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

constexpr size_t ACCLIB_COLLECT_INITIAL = 1000;
constexpr size_t ACCLIB_COLLECT_PIECE = 998; /* most bytes taken by one read */
constexpr int32_t ACCLIB_PIPE_READ_MAX = 4095;
constexpr int ACCLIB_SERVE_POLL_MS = 100;

/* The option words of Acclib_exec_async_ex and their start flags. */
#define ACCLIB_START_OPTIONS(X)                                                                                        \
    X("inherit", ACCLIB_START_INHERIT)                                                                                 \
    X("append", ACCLIB_START_APPEND)                                                                                   \
    X("show", ACCLIB_START_SHOW)                                                                                       \
    X("hide", ACCLIB_START_HIDE)                                                                                       \
    X("daemon", ACCLIB_START_DAEMON)

struct StartOption {
    const char *word;
    int32_t flag;
};
constexpr StartOption start_options[] = {
#define ACCLIB_OPTION_ROW(word, flag) {word, flag},
    ACCLIB_START_OPTIONS(ACCLIB_OPTION_ROW)
#undef ACCLIB_OPTION_ROW
};

/* One pipe slot; the engine's ends of the child's pipes. */
struct PipeSlot {
    int in = -1;  /* the engine writes the child's standard input here */
    int out = -1; /* the engine reads the child's standard output here */
    int err = -1; /* the child's own standard error pipe */
    pid_t pid = 0;
    int eof = 0; /* a read found the child's end of the output closed */
};

struct ProcState {
    PipeSlot pipes[ACCLIB_MAX_PIPES];
    MTXID collect_mtx = MTXID_BAD;
    char *collect = nullptr; /* block of collect_mtx, collect_size bytes */
    size_t collect_size = 0;
    size_t collect_len = 0;
    char result[ACCLIB_PIPE_READ_MAX + 1] = "";
};

ProcState &proc_state()
{
    static ProcState s;
    return s;
}

const char *proc_text(const char *t) { return t != nullptr ? t : ""; }

/* "<label>: Cannot fork ..." with the system's error text, as the system's error printer
 * writes it. */
void proc_fork_failed(const char *label, const char *what)
{
    int e = errno;
    std::string msg = std::string(label) + ": Cannot fork a process to execute command '" + proc_text(what) + "'";
    errno = e;
    perror(msg.c_str());
}

[[noreturn]] void proc_out_of_memory(const char *call)
{
    fprintf(stderr, "get_text_from_fd: %s() failed.\n", call);
    abort();
}

void proc_close(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

/* A pipe whose both ends are closed in every child the spawner makes. */
bool proc_pipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

void proc_nonblock(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

/* write(2) with SIGPIPE held: a reader that has gone gives EPIPE, and the signal that
 * write raised is taken back unless one was pending already. */
ssize_t proc_write(int fd, const char *data, size_t len)
{
    sigset_t pipe_set, old, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigemptyset(&pending);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n = write(fd, data, len);
    int e = errno;
    if (n < 0 && e == EPIPE && !was_pending) {
        struct timespec zero = {0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return n;
}

void collect_reset()
{
    ProcState &s = proc_state();
    if (s.collect_mtx == MTXID_BAD) {
        s.collect_mtx = Mtx_open(QVD_SRC, __LINE__);
        if (s.collect_mtx == MTXID_BAD)
            proc_out_of_memory("mtx_open");
    }
    if (s.collect == nullptr) {
        s.collect = static_cast<char *>(Mtx_alloc(s.collect_mtx, ACCLIB_COLLECT_INITIAL));
        if (s.collect == nullptr)
            proc_out_of_memory("mtx_alloc");
        s.collect_size = ACCLIB_COLLECT_INITIAL;
    }
    s.collect_len = 0;
    s.collect[0] = '\0';
}

void collect_append(const char *data, size_t n)
{
    ProcState &s = proc_state();
    size_t need = s.collect_len + n + 1;
    if (need > s.collect_size) {
        size_t size = need + s.collect_len / 4;
        void *grown = Mtx_realloc(s.collect_mtx, s.collect, size);
        if (grown == nullptr)
            proc_out_of_memory("mtx_realloc");
        s.collect = static_cast<char *>(grown);
        s.collect_size = size;
    }
    memcpy(s.collect + s.collect_len, data, n);
    s.collect_len += n;
    s.collect[s.collect_len] = '\0';
}

/* Collects everything the child writes to out until it closes it, writing input to in
 * (when in >= 0) as the child takes it. Both descriptors are closed on return. While
 * remote-call serving is on, ready events are served between waits of at most 100 ms. */
void collect_output(int out, int in, const char *input)
{
    collect_reset();
    size_t inlen = input != nullptr ? strlen(input) : 0;
    size_t written = 0;
    if (in >= 0) {
        if (inlen == 0)
            proc_close(in);
        else
            proc_nonblock(in);
    }
    char piece[ACCLIB_COLLECT_PIECE];
    while (out >= 0) {
        bool serving = cb_checking_rfc() != 0;
        if (serving)
            Rfc_event_wait(nullptr, 0, -1);
        struct pollfd fds[2] = {{out, POLLIN, 0}, {in, POLLOUT, 0}};
        int rc = poll(fds, in >= 0 ? 2 : 1, serving ? ACCLIB_SERVE_POLL_MS : -1);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (in >= 0 && fds[1].revents != 0) {
            ssize_t n = proc_write(in, input + written, inlen - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if (written == inlen || (n < 0 && errno != EAGAIN && errno != EINTR))
                proc_close(in);
        }
        if (fds[0].revents != 0) {
            ssize_t n = read(out, piece, sizeof piece);
            if (n > 0)
                collect_append(piece, static_cast<size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                break;
        }
    }
    proc_close(out);
    proc_close(in);
}

/* Writes the whole text to fd (a pipe to a child), waiting while the pipe is full;
 * stops early when the child has gone. fd is closed on return. */
void feed_input(int fd, const char *input)
{
    size_t len = strlen(input);
    size_t done = 0;
    proc_nonblock(fd);
    while (done < len) {
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        ssize_t n = proc_write(fd, input + done, len - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    close(fd);
}

/* The text forms: output collected as text; no child at all ends the engine. */
const char *run_for_text(SPAWN_REQ &req, const char *label, const char *input)
{
    Cb_catch_sigchld();
    int outp[2];
    int inp[2] = {-1, -1};
    if (!proc_pipe(outp)) {
        proc_fork_failed(label, req.text);
        exit(1);
    }
    if (input != nullptr && !proc_pipe(inp)) {
        proc_fork_failed(label, req.text);
        exit(1);
    }
    req.fd[1] = outp[1];
    if (input != nullptr)
        req.fd[0] = inp[0];
    /* Nobody asks for this child's status: it is dropped when reaped. */
    req.flags |= SPAWN_DISCARD;
    req.label = label;
    pid_t pid = Spawn_start(&req);
    if (pid < 0) {
        proc_fork_failed(label, req.text);
        exit(1);
    }
    close(outp[1]);
    if (input != nullptr)
        close(inp[0]);
    collect_output(outp[0], inp[1], input);
    return proc_state().collect;
}

/* Waits for a child while remote calls are served, leaving the serving setting as found. */
int32_t wait_serving(pid_t pid)
{
    int was = cb_check_rfc(1);
    int status = Cb_wait_for_process(pid);
    cb_check_rfc(was);
    return status;
}

int32_t run_system(const char *command, const char *fork_label, bool serving)
{
    Cb_catch_sigchld();
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_SHELL, proc_text(command));
    req.label = "Acclib_exec_system";
    pid_t pid = Spawn_start(&req);
    if (pid < 0) {
        proc_fork_failed(fork_label, req.text);
        return -1;
    }
    Cb_cleanup_saved_children(pid);
    return serving ? wait_serving(pid) : Cb_wait_for_process(pid);
}

/* Opens a background child's output file; -1 after the message. */
int open_output(const char *path, int32_t start_flags)
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | ((start_flags & ACCLIB_START_APPEND) ? O_APPEND : O_TRUNC);
    int fd = open(path, flags, 0666);
    if (fd < 0) {
        int e = errno;
        std::string msg = std::string("Cannot open file '") + path + "'.";
        errno = e;
        perror(msg.c_str());
    }
    return fd;
}

/* The background start: the process id, -1 on failure. */
pid_t start_background(int kind, const char *text, const char *const *argv, const char *out, const char *err,
                       int32_t start_flags)
{
    Cb_catch_sigchld();
    out = proc_text(out);
    err = proc_text(err);
    int outfd = -1;
    int errfd = -1;
    if (*out != '\0' && (outfd = open_output(out, start_flags)) < 0)
        return -1;
    if (*err != '\0') {
        if (strcmp(err, out) == 0) {
            errfd = SPAWN_FD_STDOUT;
        } else if ((errfd = open_output(err, start_flags)) < 0) {
            proc_close(outfd);
            return -1;
        }
    }
    SPAWN_REQ req;
    Spawn_init_req(&req, kind, proc_text(text));
    req.argv = argv != nullptr && argv[0] != nullptr ? argv : nullptr;
    req.fd[1] = outfd;
    req.fd[2] = errfd;
    req.label = "Acclib_exec_async";
    if (start_flags & ACCLIB_START_DAEMON)
        req.flags |= SPAWN_NEWSESSION;
    pid_t pid = Spawn_start(&req);
    if (pid >= 0)
        Cb_cleanup_saved_children(pid); /* an older child's status under a reused number */
    else
        proc_fork_failed("Acclib_exec_async", req.text);
    proc_close(outfd);
    if (errfd >= 0)
        proc_close(errfd);
    return pid < 0 ? -1 : pid;
}

int32_t start_serial(const char *program, const char *const *argv, const char *out, const char *err,
                     int32_t start_flags)
{
    pid_t pid = start_background(SPAWN_PATH, program, argv, out, err, start_flags);
    if (pid < 0)
        return -1;
    return wait_serving(pid);
}

/* The slot a pipe built-in names, or null for a number outside the table or a free slot. */
PipeSlot *slot_in_use(int32_t slot)
{
    if (slot < 0 || slot >= ACCLIB_MAX_PIPES)
        return nullptr;
    PipeSlot *p = &proc_state().pipes[slot];
    return p->pid != 0 ? p : nullptr;
}

int32_t open_pipe(int kind, const char *text, const char *const *argv, int32_t flags)
{
    Cb_catch_sigchld();
    ProcState &s = proc_state();
    int32_t slot = -1;
    for (int32_t i = 0; i < ACCLIB_MAX_PIPES && slot < 0; i++)
        if (s.pipes[i].pid == 0)
            slot = i;
    if (slot < 0)
        return -1;
    PipeSlot &p = s.pipes[slot];
    p = PipeSlot{};
    int inp[2] = {-1, -1}, outp[2] = {-1, -1}, errp[2] = {-1, -1};
    bool ok = (!(flags & ACCLIB_PIPE_IN) || proc_pipe(inp)) && (!(flags & ACCLIB_PIPE_OUT) || proc_pipe(outp)) &&
              (!(flags & ACCLIB_PIPE_ERR) || proc_pipe(errp));
    SPAWN_REQ req;
    Spawn_init_req(&req, kind, proc_text(text));
    req.argv = argv != nullptr && argv[0] != nullptr ? argv : nullptr;
    req.label = "Aclib_open_pipe";
    req.fd[0] = inp[0];
    req.fd[1] = outp[1];
    if (flags & ACCLIB_PIPE_ERR)
        req.fd[2] = errp[1];
    else if ((flags & ACCLIB_PIPE_OUT) && !(flags & ACCLIB_PIPE_KEEPERR))
        req.fd[2] = SPAWN_FD_STDOUT;
    pid_t pid = ok ? Spawn_start(&req) : -1;
    proc_close(inp[0]);
    proc_close(outp[1]);
    proc_close(errp[1]);
    if (pid < 0) {
        proc_fork_failed("Acclib_open_pipe", req.text);
        proc_close(inp[1]);
        proc_close(outp[0]);
        proc_close(errp[0]);
        return -1;
    }
    p.in = inp[1];
    p.out = outp[0];
    p.err = errp[0];
    p.pid = pid;
    p.eof = 0;
    if (!(flags & ACCLIB_PIPE_BLOCK)) {
        if (p.out >= 0)
            proc_nonblock(p.out);
        if (p.err >= 0)
            proc_nonblock(p.err);
    }
    return slot;
}

/* Host signals that get no DIzidu callback: faults (the handler would return into the
 * fault), signals that cannot be caught, the reaper's SIGCHLD and the profiler's timers. */
bool signal_refused(int sig)
{
    static constexpr int refused[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGKILL, SIGSTOP, SIGCHLD, SIGALRM, SIGPROF};
    for (int r : refused)
        if (sig == r)
            return true;
    return false;
}

} // namespace

extern "C" {

const char *Acclib_exec_cmd(const char *command)
{
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_SHELL, proc_text(command));
    return run_for_text(req, "Acclib_exec_cmd", nullptr);
}

const char *Acclib_exec_cmd_input(const char *command, const char *input)
{
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_SHELL, proc_text(command));
    return run_for_text(req, "Acclib_exec_cmd_input", proc_text(input));
}

const char *Acclib_exec_sync(const char *program, const char *const *argv)
{
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_PATH, proc_text(program));
    req.argv = argv != nullptr && argv[0] != nullptr ? argv : nullptr;
    return run_for_text(req, "Acclib_exec_sync", nullptr);
}

int32_t Acclib_exec_pipe(const char *command, const char *input)
{
    Cb_catch_sigchld();
    int inp[2];
    if (!proc_pipe(inp)) {
        proc_fork_failed("Acclib_exec_pipe", proc_text(command));
        return -1;
    }
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_SHELL, proc_text(command));
    req.fd[0] = inp[0];
    req.label = "Aclib_exec_pipe";
    pid_t pid = Spawn_start(&req);
    close(inp[0]);
    if (pid < 0) {
        proc_fork_failed("Acclib_exec_pipe", req.text);
        close(inp[1]);
        return -1;
    }
    Cb_cleanup_saved_children(pid);
    feed_input(inp[1], proc_text(input));
    return wait_serving(pid);
}

int32_t Acclib_exec_system(const char *command) { return run_system(command, "Acclib_exec_system", false); }
int32_t Acclib_exec_system_hide(const char *command) { return run_system(command, "Acclib_exec_system", false); }
int32_t Acclib_exec_system2(const char *command) { return run_system(command, "Acclib_exec_system2", true); }

int32_t acclib_start_flags(const char *const *options)
{
    int32_t flags = 0;
    for (const char *const *o = options; o != nullptr && *o != nullptr; o++)
        for (const StartOption &opt : start_options)
            if (strcmp(*o, opt.word) == 0)
                flags |= opt.flag;
    return flags;
}

int32_t Acclib_exec_async(const char *program, const char *const *argv, const char *out, const char *err)
{
    return start_background(SPAWN_PATH, program, argv, out, err, ACCLIB_START_SHOW);
}

int32_t Acclib_exec_async_daemon(const char *program, const char *const *argv, const char *out, const char *err)
{
    return start_background(SPAWN_PATH, program, argv, out, err, ACCLIB_START_SHOW | ACCLIB_START_DAEMON);
}

int32_t Acclib_exec_async_append(const char *program, const char *const *argv, const char *out, const char *err)
{
    return start_background(SPAWN_PATH, program, argv, out, err, ACCLIB_START_SHOW | ACCLIB_START_APPEND);
}

int32_t Acclib_exec_async_hide(const char *program, const char *const *argv, const char *out, const char *err)
{
    return start_background(SPAWN_PATH, program, argv, out, err, ACCLIB_START_HIDE);
}

int32_t Acclib_exec_async_ex(const char *program, const char *const *argv, const char *out, const char *err,
                             const char *const *options)
{
    return start_background(SPAWN_PATH, program, argv, out, err, acclib_start_flags(options));
}

int32_t Acclib_exec_async_str(const char *command, const char *out, const char *err)
{
    return start_background(SPAWN_SHELL, command, nullptr, out, err, ACCLIB_START_SHOW);
}

int32_t Acclib_exec_serial(const char *program, const char *const *argv, const char *out, const char *err)
{
    return start_serial(program, argv, out, err, ACCLIB_START_SHOW);
}

int32_t Acclib_exec_serial_append(const char *program, const char *const *argv, const char *out, const char *err)
{
    return start_serial(program, argv, out, err, ACCLIB_START_SHOW | ACCLIB_START_APPEND);
}

int32_t Acclib_open_pipe(const char *command, int32_t flags)
{
    return open_pipe(SPAWN_SHELL, command, nullptr, flags);
}

int32_t Acclib_open_pipev(const char *program, const char *const *argv, int32_t flags)
{
    return open_pipe(SPAWN_PATH, program, argv, flags);
}

int32_t Acclib_pipe_get_pid(int32_t slot)
{
    PipeSlot *p = slot_in_use(slot);
    return p != nullptr ? static_cast<int32_t>(p->pid) : -1;
}

void Acclib_put_pipe(const char *text, int32_t slot)
{
    PipeSlot *p = slot_in_use(slot);
    if (p == nullptr || p->in < 0 || text == nullptr)
        return;
    proc_write(p->in, text, strlen(text));
}

const char *Acclib_get_pipe(int32_t slot, int32_t size)
{
    ProcState &s = proc_state();
    s.result[0] = '\0';
    PipeSlot *p = slot_in_use(slot);
    if (p == nullptr || p->out < 0 || p->eof)
        return s.result;
    if (size <= 0 || size > ACCLIB_PIPE_READ_MAX)
        size = ACCLIB_PIPE_READ_MAX;
    ssize_t n = read(p->out, s.result, static_cast<size_t>(size));
    if (n == 0)
        p->eof = 1;
    s.result[n > 0 ? n : 0] = '\0';
    return s.result;
}

int32_t Acclib_pipe_out_stream(int32_t slot, const char *mode)
{
    PipeSlot *p = slot_in_use(slot);
    if (p == nullptr || p->out < 0 || mode == nullptr)
        return 0;
    int fd = fcntl(p->out, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        return 0;
    FILE *f = fdopen(fd, mode);
    if (f == nullptr) {
        close(fd);
        return 0;
    }
    int32_t handle = Accio_add_stream(f);
    if (handle == 0)
        fclose(f);
    return handle;
}

int32_t Acclib_pipe_eof(int32_t slot)
{
    PipeSlot *p = slot_in_use(slot);
    return p != nullptr ? p->eof : 0;
}

void Acclib_close_pipe(int32_t slot)
{
    PipeSlot *p = slot_in_use(slot);
    if (p == nullptr)
        return;
    proc_close(p->in);
    proc_close(p->out);
    proc_close(p->err);
    *p = PipeSlot{};
}

void Acclib_signal_notify(int32_t dizidu_signal, const char *module, const char *function)
{
    int sig = Unix_sig(dizidu_signal);
    if (sig <= 0 || signal_refused(sig))
        return;
    Cb_signal_notify(sig, module, function);
}

void Acclib_process_notify(int32_t pid, const char *module, const char *function)
{
    Cb_process_notify(static_cast<pid_t>(pid), module, function);
}

} // extern "C"
