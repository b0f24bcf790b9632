// Runs child programs and collects their output, and builds command lines quoted for the shell.
// Process_exec_cmd starts a shell command on a pipe, drains it through Process_get_text_from_fd
// and then waits; Process_exec_argv starts a program from separate words and hands back its
// status. Captured text lives in one shared buffer, so a caller must copy it before the next
// capture and must not free it.
#define QVD_SRC "src/Process/process"
#include "Process/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "Process/spawn.h"
#include "port/path.h"
#include "util/qvd.h"

namespace {

constexpr size_t PROCESS_TEXT_FIRST = 1000; /* first size of the captured-text buffer */
// A full first read needs 998 + 1 bytes and so fits the initial 1000 without growing.
constexpr size_t PROCESS_CHUNK = 998;       /* most bytes taken by one read */

/* The captured text shared by every call; C heap, kept for the process. */
struct ProcessText {
    char *buf = nullptr;
    size_t size = 0;
};

ProcessText process_text;

// Ends the process, so a capture never returns null for lack of memory.
[[noreturn]] void process_out_of_memory(const char *what)
{
    fprintf(stderr, "Process_get_text_from_fd: %s() failed.\n", what);
    fflush(stderr);
    exit(1);
}

/* SIGCHLD held for a child's life; the destructor puts the caller's mask back. */
class ProcessHoldChld {
public:
    ProcessHoldChld()
    {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &chld, &old_);
    }
    ~ProcessHoldChld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    ProcessHoldChld(const ProcessHoldChld &) = delete;
    ProcessHoldChld &operator=(const ProcessHoldChld &) = delete;

private:
    sigset_t old_;
};

/* Characters the shell takes literally anywhere in a word ('~' is left to expand as
 * it always did). */
bool process_plain(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminator, so '\0' has to be excluded first.
    return c != '\0' && strchr("_-./,:+=@%~", c) != nullptr;
}

bool process_needs_quotes(const char *word)
{
    // An empty word must be written as '' or it would vanish from the command line.
    if (*word == '\0')
        return true;
    for (const char *p = word; *p; p++)
        if (!process_plain(*p))
            return true;
    return false;
}

/* Length of word as one shell word: as it stands, or '...' with ' written '\''. */
size_t process_word_length(const char *word)
{
    // Excludes the terminator. For it's: 4 characters, 3 more for the quote and 2 around the word
    // make 9, as in 'it'\''s'.
    size_t length = strlen(word);
    if (!process_needs_quotes(word))
        return length;
    for (const char *p = word; *p; p++)
        if (*p == '\'')
            length += 3;
    return length + 2;
}

/* Writes word as one shell word at dst (room for process_word_length checked by the
 * caller) and terminates it; answers the end. */
char *process_word_put(char *dst, const char *word)
{
    if (!process_needs_quotes(word)) {
        size_t length = strlen(word);
        memcpy(dst, word, length + 1);
        return dst + length;
    }
    *dst++ = '\'';
    for (const char *p = word; *p; p++) {
        if (*p == '\'') {
            // Closes the quoted part, adds an escaped quote and opens a new quoted part, since
            // nothing can be escaped inside single quotes.
            memcpy(dst, "'\\''", 4);
            dst += 4;
        } else {
            *dst++ = *p;
        }
    }
    *dst++ = '\'';
    *dst = '\0';
    return dst;
}

} // namespace

extern "C" {

// Reads fd to its end and closes it. On a bad descriptor the earlier text stays untouched. Zero
// bytes in the input are kept, but the length is not reported, so string functions stop at the
// first one.
char *Process_get_text_from_fd(int fd)
{
    if (fcntl(fd, F_GETFD) < 0)
        return nullptr; /* EBADF: nothing to read or close */
    ProcessText &t = process_text;
    if (!t.buf) {
        t.buf = static_cast<char *>(malloc(PROCESS_TEXT_FIRST));
        if (!t.buf)
            process_out_of_memory("malloc");
        t.size = PROCESS_TEXT_FIRST;
    }
    t.buf[0] = '\0';
    size_t held = 0;
    char chunk[PROCESS_CHUNK];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // A read error ends the loop like end of file, and the text gathered so far is returned.
        if (got <= 0)
            break;
        size_t length = static_cast<size_t>(got);
        size_t n = held + 1;
        if (n + length > t.size) {
            // The extra quarter keeps reallocations rare. After one full read, held is 998 and n
            // is 999; another full read needs 1997, and the buffer grows to 1997 + 249 = 2246.
            size_t grown = n + length + n / 4;
            char *moved = static_cast<char *>(realloc(t.buf, grown));
            if (!moved)
                process_out_of_memory("realloc");
            t.buf = moved;
            t.size = grown;
        }
        memcpy(t.buf + held, chunk, length);
        held += length;
        t.buf[held] = '\0';
    }
    close(fd);
    return t.buf;
}

char *Process_exec_cmd(const char *command)
{
    if (!command) {
        errno = EINVAL;
        return nullptr;
    }
    int fds[2];
    // Close-on-exec keeps other programs started meanwhile from holding the write end, which would
    // delay end of file.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return nullptr;
    ProcessHoldChld hold;
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_SHELL, command);
    req.fd[1] = fds[1];
    req.flags = SPAWN_OWNED;
    pid_t pid = Spawn_start(&req);
    // The parent's write end must go before reading starts, or the read would never see end of
    // file.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        errno = EPERM;
        return nullptr;
    }
    // Read first, wait second: a child that fills the pipe blocks until someone reads, so the
    // opposite order could hang. The exit status is dropped; a failing command still yields its
    // text.
    char *text = Process_get_text_from_fd(fds[0]);
    int status = 0;
    Spawn_wait(pid, &status);
    errno = 0;
    return text;
}

// The result is the status stored by Spawn_wait, or -1; errno is 0 after success and EPERM when
// the start failed.
int Process_exec_argv(const char *const *argv)
{
    if (!argv || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    ProcessHoldChld hold;
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_DIRECT, argv[0]);
    req.argv = argv;
    req.flags = SPAWN_OWNED;
    pid_t pid = Spawn_start(&req);
    if (pid < 0) {
        errno = EPERM;
        return -1;
    }
    int status = 0;
    if (!Spawn_wait(pid, &status))
        return -1;
    errno = 0;
    return status;
}

// The arguments must end with a null char pointer. Neither directory nor program may point into
// buf, which is cleared before they are read. After a failure buf may hold a partial command, so
// go by the result.
char *Process_create_command(char *buf, size_t size, const char *directory, const char *program, ...)
{
    if (!buf || !program) {
        errno = EINVAL;
        return nullptr;
    }
    if (size > 0)
        buf[0] = '\0';
    const char *path = program;
    if (directory) {
        // A first check on the unquoted lengths; the joined path is measured again below, as
        // quoting can lengthen it.
        if (strlen(directory) + strlen(program) + 3 > size) {
            errno = ESRCH;
            return nullptr;
        }
        path = Path_AddName(directory, program);
        if (!path) {
            errno = ENOENT;
            return nullptr;
        }
        if (process_word_length(path) + 2 > size) {
            errno = ESRCH;
            return nullptr;
        }
    } else if (process_word_length(path) + 3 > size) {
        errno = ESRCH;
        return nullptr;
    }
    char *end = process_word_put(buf, path);

    va_list ap;
    va_start(ap, program);
    const char *arg;
    while ((arg = va_arg(ap, const char *)) != nullptr) {
        size_t held = static_cast<size_t>(end - buf);
        // Counts the space, the terminator and one spare byte: after ls, the argument a b takes 5
        // quoted, so size must be at least 2 + 5 + 3 = 10.
        if (held + process_word_length(arg) + 3 > size) {
            va_end(ap);
            errno = ESRCH;
            return nullptr;
        }
        *end++ = ' ';
        end = process_word_put(end, arg);
    }
    va_end(ap);
    errno = 0;
    return buf;
}

// Closes 3 to 19 whether open or not, which can leave EBADF in errno; the standard streams and
// descriptors from 20 up stay open.
void Process_close_all_fds(void)
{
    for (int fd = 3; fd < 20; fd++)
        close(fd);
}

int Process_exec_system(const char *)
{
    errno = ENOSYS;
    return -1;
}

int Process_exec_system_redirect(const char *, const char *)
{
    errno = ENOSYS;
    return -1;
}

// Starts nothing; callers must expect null and must not pass it to a stream call.
FILE *Process_exec_pipe(const char *, const char *)
{
    errno = ENOSYS;
    return nullptr;
}

} // extern "C"
