// Runs short-lived Java helpers for key generation, password exchange and the password store, and
// keeps two longer-lived ones for signed messages. helper_start makes the pipes and launches the
// class, write_to_pipe and read_from_pipe carry frames headed by five decimal digits, and
// helper_end closes the pipes and kills a helper whose operation failed. The key pair, settings
// and kept helpers live in the one CryptState behind cs(). Both password exchanges make sure of a
// key pair first, then pass it to the helper ahead of the peer's key and the data.
#define QVD_SRC "src/acc/crypt"
/*
 * crypt.cpp - the outside helper processes: launching, frames, the key pair, the
 * password exchanges, stored host passwords and signed messages (see crypt.h).
 */
#include "acc/crypt.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Process/spawn.h"
#include "acc/rfcesd.h"
#include "port/path.h"
#include "prod/prod.h"
#include "prodadm/prodadm.h"
#include "util/qvd.h"

namespace {

/* A byte buffer that is wiped before its memory is given back: keys and passwords. */
struct Secret {
    std::vector<unsigned char> bytes;
    Secret() = default;
    // Copying is forbidden so that no second buffer with the same secret can arise unnoticed.
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { wipe(); }
    // Only the bytes within the current size are cleared, so a buffer must be wiped before it is
    // made smaller. explicit_bzero is used because the compiler may drop an ordinary memset of
    // memory that is about to be released.
    void wipe()
    {
        if (!bytes.empty())
            explicit_bzero(bytes.data(), bytes.size());
        bytes.clear();
    }
    // The old content is wiped before reserve can move to other memory. For the same reason p must
    // not point into this buffer: its bytes would be gone before they are copied.
    void assign(const unsigned char *p, size_t n)
    {
        wipe();
        bytes.reserve(n);
        bytes.assign(p, p + n);
    }
    int size() const { return static_cast<int>(bytes.size()); }
    const unsigned char *data() const { return bytes.data(); }
};

/* A helper of one operation: its id and the engine's ends of its pipes (-1: none). */
struct Helper {
    pid_t pid = -1;
    int to = -1;
    int from = -1;
};

/* The module's process-wide state; main thread only. */
struct CryptState {
    int dump = 0;
    // Holds the dump level as text, because most helpers get it as their first argument and the
    // argument list keeps only a pointer.
    char dump_text[16] = "0";
    // Limits one whole frame read, and also the wait for the store-writing helper to exit; it is
    // not a limit on a complete exchange.
    int wait_ms = CRYPT_WAIT_MS;
    Secret public_key;
    Secret private_key;
    Helper creator; /* "-m", kept for the life of the engine */
    Helper reader;  /* "-r" */
    std::string user_keyfile;    /* set by tests; empty: the usual place */
    std::string product_keyfile;
};

// The state is built at the first call and lasts until the process exits, when the destructors of
// the two keys wipe them.
CryptState &cs()
{
    static CryptState st;
    return st;
}

void crypt_say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void crypt_say(const char *format, ...)
{
    if (!cs().dump)
        return;
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    fflush(stderr);
}

void crypt_line(const char *text)
{
    fputs(text, stderr);
    fflush(stderr);
}

// Setting the descriptor to -1 makes a second call harmless, which the error paths rely on.
void crypt_close(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

/* Ends one operation's helper: both ends closed; a helper that failed is killed, so a
 * hung one cannot outlive the operation that gave up on it. */
void helper_end(Helper &h, bool failed)
{
    crypt_close(&h.to);
    crypt_close(&h.from);
    // A helper that succeeded is not killed; closing its pipes gives it end of file. With pid and
    // both ends back at -1, the Helper can be started again, and ending one that never started
    // does nothing.
    if (failed && h.pid > 0)
        Spawn_kill(h.pid, SIGKILL);
    h.pid = -1;
}

/* Starts class with the two pipes the operation asks for. */
bool helper_start(Helper &h, const char *class_name, const char *const *args, bool to, bool from,
                  int flags = SPAWN_DISCARD)
{
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if ((to && !create_pipe(in)) || (from && !create_pipe(out))) {
        // Whichever pipe failed, or was never made, holds -1 at both ends. Only the first pipe can
        // be open here.
        crypt_close(&in[0]);
        crypt_close(&in[1]);
        return false;
    }
    h.pid = launch_crypt_flags(class_name, args, to ? in : nullptr, from ? out : nullptr, flags);
    if (h.pid < 0) {
        // launch_crypt_flags closes the child's ends on success and on failure, so only the
        // engine's ends are left to close.
        crypt_close(&in[1]);
        crypt_close(&out[0]);
        return false;
    }
    h.to = in[1];
    h.from = out[0];
    return true;
}

/* Milliseconds of the monotonic clock. */
long long crypt_now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

/* Reads exactly n bytes before the deadline; false at end of file, on error or on
 * time-out (errno ETIMEDOUT). */
bool read_exact(int fd, unsigned char *p, int n, long long deadline)
{
    while (n > 0) {
        long long left = deadline - crypt_now_ms();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        struct pollfd pfd = {fd, POLLIN, 0};
        int r = poll(&pfd, 1, static_cast<int>(left > 1000 ? 1000 : left));
        if (r < 0 && errno != EINTR)
            return false;
        if (r <= 0)
            continue;
        int got = read_no_intr(fd, p, n);
        if (got <= 0) {
            // End of file sets no errno of its own, so EPIPE is put there for the caller's
            // message.
            if (got == 0)
                errno = EPIPE;
            return false;
        }
        p += got;
        n -= got;
    }
    return true;
}

// The file must be a regular one with no permission bits for group or others: 0600 and 0400 pass,
// 0640 does not. Its owner must be the effective user; the product's file may instead belong to
// the administrative user.
bool key_file_private(const struct stat &st, const char *path, bool product)
{
    bool owner = st.st_uid == geteuid();
    if (!owner && product) {
        const char *admin = prodadm_GetAdminUser();
        struct passwd *pw = getpwnam(admin != nullptr && *admin ? admin : "qvd_root");
        owner = pw != nullptr && st.st_uid == pw->pw_uid;
    }
    if (!owner || (st.st_mode & 077) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "%s: key file not private to its owner\n", path);
        fflush(stderr);
        return false;
    }
    return true;
}

// Needs exactly five digits and no terminator: "00300" gives 300. The largest value is 99999, so
// the sum cannot overflow, and *value is left alone when a character is not a digit.
bool parse_len5(const unsigned char *p, int *value)
{
    int v = 0;
    for (int i = 0; i < 5; i++) {
        if (!isdigit(p[i]))
            return false;
        v = v * 10 + (p[i] - '0');
    }
    *value = v;
    return true;
}

// The file is two five-digit lengths, the public key and then the private key, every byte XORed
// with one constant. For keys of 3 and 4 bytes the plain image begins 0000300004 and is 17 bytes
// long. The held pair is replaced only after every check has passed, so a bad file leaves the old
// keys in force.
bool read_key_file(const char *path, bool product)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        perror(path);
        return false;
    }
    // Eleven bytes could hold the ten digits and only one key byte, too few for two keys.
    if (st.st_size <= 11) {
        crypt_line("File too small\n");
        return false;
    }
    /* Ten digits and two keys of at most CRYPT_KEY_MAX bytes: anything larger is not a
     * key file, and it is never read into memory. */
    if (st.st_size > 10 + 2 * CRYPT_KEY_MAX) {
        crypt_line("Invalid data");
        return false;
    }
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. The size, owner and mode
    // are then judged on the open descriptor, so the file that was checked is the file that is
    // read.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat fst;
    if (fd < 0 || fstat(fd, &fst) != 0 || fst.st_size != st.st_size) {
        if (fd >= 0)
            close(fd);
        crypt_line("Read wrong number of values\n");
        return false;
    }
    if (!key_file_private(fst, path, product)) {
        close(fd);
        return false;
    }
    Secret image;
    image.bytes.resize(static_cast<size_t>(fst.st_size));
    int size = image.size();
    int got = 0;
    while (got < size) {
        int n = read_no_intr(fd, image.bytes.data() + got, size - got);
        if (n <= 0)
            break;
        got += n;
    }
    close(fd);
    if (got != size) {
        crypt_line("Read wrong number of values\n");
        return false;
    }
    // XOR with the same constant undoes itself, so this loop matches the one in
    // crypt_save_public_key.
    for (unsigned char &c : image.bytes)
        c ^= CRYPT_KEYFILE_SCRAMBLE;
    // The two lengths must account for the file exactly; a missing or surplus byte refuses it
    // before any key is taken.
    int pub = 0, priv = 0;
    if (!parse_len5(image.data(), &pub) || !parse_len5(image.data() + 5, &priv) || pub > CRYPT_KEY_MAX ||
        priv > CRYPT_KEY_MAX || 10 + pub + priv != size) {
        crypt_line("Invalid data");
        return false;
    }
    cs().public_key.assign(image.data() + 10, static_cast<size_t>(pub));
    cs().private_key.assign(image.data() + 10 + pub, static_cast<size_t>(priv));
    return true;
}

/* The user's key file, then the product's; empty when the home cannot be had. */
std::string user_key_path()
{
    if (!cs().user_keyfile.empty())
        return cs().user_keyfile;
    const char *home = Path_GetHome(nullptr);
    return home != nullptr && *home ? std::string(home) + "/" + CRYPT_USER_KEYFILE : std::string();
}

std::string product_key_path()
{
    if (!cs().product_keyfile.empty())
        return cs().product_keyfile;
    const char *home = prod_GetHome();
    return home != nullptr && *home ? std::string(home) + "/etc/" + CRYPT_PRODUCT_KEYFILE : std::string();
}

/* Reads one key frame of the generator into key. */
bool read_key(int fd, Secret &key)
{
    Secret buf;
    buf.bytes.resize(CRYPT_KEY_MAX);
    int n = CRYPT_KEY_MAX;
    if (!read_from_pipe(fd, buf.bytes.data(), &n))
        return false;
    key.assign(buf.data(), static_cast<size_t>(n));
    return true;
}

// A pair already held is used as it is; the key files are looked at only when there is none.
bool ensure_key_pair()
{
    return is_key_generated() || init_public_key();
}

/* Writes the held pair and then the peer's key to a password helper. */
bool give_keys(Helper &h, const unsigned char *peer_key, int peer_len, const char *peer_line)
{
    crypt_say("attempting to send our key to decryptor\n");
    if (!write_to_pipe(h.to, cs().public_key.data(), cs().public_key.size())) {
        crypt_line("attempt to write public key to decrypter failed\n");
        return false;
    }
    if (!write_to_pipe(h.to, cs().private_key.data(), cs().private_key.size())) {
        crypt_line("attempt to write private key to decrypter failed\n");
        return false;
    }
    crypt_say(peer_line);
    if (!write_to_pipe(h.to, peer_key, peer_len)) {
        crypt_line("attempt to write client key to decrypter failed\n");
        return false;
    }
    return true;
}

/* Hands the key to a kept signed-message helper, starting one when there is none or
 * the kept one no longer listens. */
bool signer_key(Helper &s, const char *mode, const char *key)
{
    int n = static_cast<int>(strlen(key));
    if (s.to >= 0 && write_to_pipe(s.to, key, n))
        return true;
    // Clears away a helper that stopped listening; when none was running this does nothing.
    helper_end(s, true);
    const char *args[] = {mode, nullptr};
    if (!helper_start(s, CRYPT_CLASS_MAC, args, true, true))
        return false;
    if (write_to_pipe(s.to, key, n))
        return true;
    crypt_line("attempt to write encrypter failed\n");
    helper_end(s, true);
    return false;
}

// A kept helper is dropped after any failed frame, because a late or half-read answer would
// otherwise be taken as the reply to the next message.
bool signer_fail(Helper &s, const char *line)
{
    crypt_line(line);
    helper_end(s, true);
    return false;
}

/* Blocks SIGPIPE around a write and takes back one the write raised, so a helper that
 * has gone away is an ordinary failed write. */
struct PipeGuard {
    sigset_t set, old;
    bool was_pending = false;
    PipeGuard()
    {
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was pending beforehand did not come from this write, so the destructor
        // must leave it in place.
        was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~PipeGuard()
    {
        // errno still has to describe the write when the guard is gone, so it is kept over the
        // signal calls.
        int saved = errno;
        if (!was_pending) {
            sigset_t pending;
            sigpending(&pending);
            struct timespec zero = {0, 0};
            // With a zero timeout this takes the pending signal without waiting. It must happen
            // before the old mask returns, or the signal would be delivered at that moment.
            if (sigismember(&pending, SIGPIPE) == 1)
                sigtimedwait(&set, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        errno = saved;
    }
};

} // namespace

extern "C" {

// The number and its text change together, so helpers started from now on get the same level as
// the engine. Helpers already running are not told.
void set_Crypt_dump(int flag)
{
    cs().dump = flag;
    snprintf(cs().dump_text, sizeof cs().dump_text, "%d", flag);
}

int get_Crypt_dump(void) { return cs().dump; }
const char *crypt_dump_text(void) { return cs().dump_text; }

// Values below 1 become 1, so 0 does not mean waiting for ever. The old value is returned so that
// a caller can put it back.
int crypt_set_wait_ms(int ms)
{
    int old = cs().wait_ms;
    cs().wait_ms = ms < 1 ? 1 : ms;
    return old;
}

// Close-on-exec keeps the pipe ends out of other programs the engine starts. A stray copy of a
// write end there would prevent the reader from seeing end of file.
int create_pipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0) {
        fprintf(stderr, "unable to create pipe (%d)\n", errno);
        fflush(stderr);
        // Both ends are -1 after a failure, so callers may hand them to crypt_close without a
        // check.
        fds[0] = fds[1] = -1;
        return 0;
    }
    return 1;
}

// Takes ownership of the child's ends, to_child[0] and from_child[1], and closes them on every
// return path. Otherwise the engine would hold its own copy of the answer pipe's write end and get
// no end of file when the helper dies. Either array may be null, and the child then gets
// SPAWN_FD_OWN for that descriptor.
pid_t launch_crypt_flags(const char *class_name, const char *const *args, int *to_child, int *from_child,
                         int flags)
{
    QVD_NIL(class_name);
    auto close_child_ends = [&] {
        if (to_child)
            crypt_close(&to_child[0]);
        if (from_child)
            crypt_close(&from_child[1]);
    };
    const char *home = prod_GetHome();
    std::string root = home != nullptr ? home : "";
    std::string program = root + "/jre/bin/java";
    std::string classpath = root + "/etc:" + root + "/lib/qvdjava.jar";
    // The vector holds bare pointers, so program, classpath and the caller's arguments must stay
    // alive until Spawn_start returns. Arguments stop at 99 entries, which with the closing null
    // makes 100.
    std::vector<const char *> argv = {program.c_str(), "-cp", classpath.c_str(), class_name};
    for (const char *const *a = args; a != nullptr && *a != nullptr && argv.size() < 99; a++)
        argv.push_back(*a);
    argv.push_back(nullptr);

    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_DIRECT, program.c_str());
    req.argv = argv.data();
    req.fd[0] = to_child ? to_child[0] : SPAWN_FD_OWN;
    req.fd[1] = from_child ? from_child[1] : SPAWN_FD_OWN;
    req.flags = flags;
    req.label = "spawned crypt process";
    // Either a real or an effective id of 0 switches the helper to the administrative user,
    // "qvd_root" when no name is configured.
    if (getuid() == 0 || geteuid() == 0) {
        const char *admin = prodadm_GetAdminUser();
        const char *name = admin != nullptr && *admin ? admin : "qvd_root";
        struct passwd *pw = getpwnam(name);
        if (pw == nullptr) {
            /* Never run as root: without the administrative user there is no helper. */
            fprintf(stderr, "Running Java as user %s: no such user\n", name);
            fflush(stderr);
            close_child_ends();
            return -1;
        }
        req.flags |= SPAWN_SETID;
        req.uid = pw->pw_uid;
        req.gid = pw->pw_gid;
        crypt_say("Running Java as user %s(%u)\n", name, static_cast<unsigned>(pw->pw_uid));
    }
    crypt_say("Running Java as user %u\n", static_cast<unsigned>((req.flags & SPAWN_SETID) ? req.uid : geteuid()));
    const char *shown[6];
    // The closing null is left out of the count and missing words print as empty: a signing helper
    // has five words, so the sixth is "". Arguments appear in this trace, which is one reason keys
    // and passwords go through the pipes.
    for (int i = 0; i < 6; i++)
        shown[i] = i < static_cast<int>(argv.size()) - 1 ? argv[static_cast<size_t>(i)] : "";
    crypt_say("spawning process %s %s %s %s %s %s\n", shown[0], shown[1], shown[2], shown[3], shown[4], shown[5]);
    pid_t pid = Spawn_start(&req);
    close_child_ends();
    if (pid < 0) {
        crypt_line("error, unable to fork \n");
        return -1;
    }
    crypt_say("Launching java, pid=%d\n", static_cast<int>(pid));
    return pid;
}

pid_t launch_crypt(const char *class_name, const char *const *args, int *to_child, int *from_child)
{
    return launch_crypt_flags(class_name, args, to_child, from_child, SPAWN_DISCARD);
}

// May write fewer bytes than asked, so callers loop until all are out. Only an interrupted call is
// repeated here.
int write_no_intr(int fd, const void *data, int length)
{
    PipeGuard guard;
    for (;;) {
        ssize_t n = write(fd, data, static_cast<size_t>(length));
        if (n < 0 && errno == EINTR) {
            crypt_say("write interrupted, retry\n");
            continue;
        }
        if (n < 0) {
            // Tracing may change errno, so it is saved before the trace line and restored for the
            // caller.
            int e = errno;
            crypt_say("write returned %d, errno = %d (%s)\n", static_cast<int>(n), e, strerror(e));
            errno = e;
            return -1;
        }
        crypt_say("write returned %d\n", static_cast<int>(n));
        return static_cast<int>(n);
    }
}

// Gives back what one read delivered: possibly fewer bytes than asked, 0 at end of file, -1 with
// errno on error.
int read_no_intr(int fd, void *buffer, int length)
{
    for (;;) {
        ssize_t n = read(fd, buffer, static_cast<size_t>(length));
        if (n < 0 && errno == EINTR) {
            crypt_say("read interrupted, retry\n");
            continue;
        }
        if (n < 0) {
            int e = errno;
            crypt_say("read returned %d, errno = %d (%s)\n", static_cast<int>(n), e, strerror(e));
            errno = e;
            return -1;
        }
        crypt_say("read returned %d\n", static_cast<int>(n));
        return static_cast<int>(n);
    }
}

// Sends one frame: a length of 300 goes out as "00300" followed by 300 bytes. A length of 0 is a
// valid frame of five digits only. Both loops carry on after short writes, and a closed end (-1)
// fails at the header.
int write_to_pipe(int fd, const void *data, int length)
{
    if (length < 0 || length > CRYPT_FRAME_MAX) {
        fprintf(stderr, "attempt to write message too large to crypter (length=%d)\n", length);
        fflush(stderr);
        return 0;
    }
    char head[8];
    snprintf(head, sizeof head, "%05d", length);
    for (int done = 0; done < 5;) {
        int n = fd >= 0 ? write_no_intr(fd, head + done, 5 - done) : -1;
        if (n <= 0) {
            fprintf(stderr, "attempt to write message size to crypter failed (%d)\n", errno);
            fflush(stderr);
            return 0;
        }
        done += n;
    }
    const char *p = static_cast<const char *>(data);
    for (int done = 0; done < length;) {
        int n = write_no_intr(fd, p + done, length - done);
        if (n <= 0) {
            fprintf(stderr, "attempt to write message to crypter failed (%d)\n", errno);
            fflush(stderr);
            return 0;
        }
        done += n;
    }
    return 1;
}

// On entry *length is the room in buffer, on success it is the size received; a failure leaves it
// unchanged. No terminator is added, so callers that want text pass one byte less than they have.
// One deadline covers the header and the body together.
int read_from_pipe(int fd, void *buffer, int *length)
{
    QVD_NIL(length);
    long long deadline = crypt_now_ms() + cs().wait_ms;
    unsigned char head[5];
    if (fd < 0 || !read_exact(fd, head, 5, deadline)) {
        crypt_say("attempt to read message size from pipe failed (%d)\n", errno);
        fflush(stderr);
        return 0;
    }
    int n = 0;
    if (!parse_len5(head, &n)) {
        crypt_say("attempt to read message size from pipe failed (%d)\n", EINVAL);
        fflush(stderr);
        errno = EINVAL;
        return 0;
    }
    // The body stays unread in the pipe here, so the stream cannot serve another frame. The
    // callers in this module end the helper after a failed read.
    if (n > *length) {
        crypt_say("message is too long (length=%d,max=%d)\n", n, *length);
        fflush(stderr);
        return 0;
    }
    if (n > 0 && !read_exact(fd, static_cast<unsigned char *>(buffer), n, deadline)) {
        crypt_say("attempt to read message from pipe failed (%d)\n", errno);
        fflush(stderr);
        return 0;
    }
    *length = n;
    return 1;
}

void crypt_set_key_paths(const char *user_file, const char *product_file)
{
    cs().user_keyfile = user_file != nullptr ? user_file : "";
    cs().product_keyfile = product_file != nullptr ? product_file : "";
}

// The public key alone decides; the private key is not looked at.
int is_key_generated(void) { return cs().public_key.size() > 0 ? 1 : 0; }

// Answers a pointer into the held key, not a copy: it is good only until the pair is next
// replaced. Without a key the result is null and *length is 0.
const unsigned char *crypt_public_key(int *length)
{
    *length = cs().public_key.size();
    return *length > 0 ? cs().public_key.data() : nullptr;
}

// The generator takes no input, so it gets only an answer pipe, on which the public key comes
// first. Both keys are collected in local buffers, so a generator that fails halfway leaves the
// held pair as it was. An empty public key counts as a failure.
int crypt_generate_public_key(void)
{
    crypt_say("Generating public key\n");
    Helper h;
    const char *args[] = {crypt_dump_text(), "makekey", nullptr};
    if (!helper_start(h, CRYPT_CLASS_ACNP, args, false, true)) {
        crypt_line("failed to launch key generator\n");
        return 0;
    }
    Secret pub, priv;
    bool ok = false;
    if (!read_key(h.from, pub))
        crypt_line("failed to read public key\n");
    else if (!read_key(h.from, priv))
        crypt_line("failed to read private key\n");
    else
        ok = pub.size() > 0;
    helper_end(h, !ok);
    if (!ok)
        return 0;
    cs().public_key.assign(pub.data(), static_cast<size_t>(pub.size()));
    cs().private_key.assign(priv.data(), static_cast<size_t>(priv.size()));
    return 1;
}

// Tries the user's file, then the product's, then the generator. A user file that exists but is
// refused falls through to the product's. A generated pair is held in memory and not written to
// either file.
int init_public_key(void)
{
    std::string user = user_key_path();
    if (!user.empty() && Path_IsThere(user.c_str())) {
        crypt_say("Reading user's key\n");
        if (read_key_file(user.c_str(), false))
            return is_key_generated();
    }
    std::string product = product_key_path();
    if (!product.empty() && Path_IsThere(product.c_str())) {
        crypt_say("Reading default key\n");
        if (!read_key_file(product.c_str(), true))
            crypt_generate_public_key();
    } else {
        crypt_generate_public_key();
    }
    return is_key_generated();
}

// The file must belong to the effective user; the exception for the administrative user does not
// apply on this path.
int crypt_read_public_key(const char *path)
{
    QVD_NIL(path);
    return read_key_file(path, false) ? 1 : 0;
}

// When no pair is held, a new one is generated at once, without looking for existing key files.
int crypt_save_public_key(const char *path)
{
    QVD_NIL(path);
    if (!is_key_generated() && !crypt_generate_public_key())
        return 0;
    const Secret &pub = cs().public_key, &priv = cs().private_key;
    Secret image;
    image.bytes.resize(static_cast<size_t>(10 + pub.size() + priv.size()));
    char head[16];
    // Exactly ten characters are used; snprintf's terminator stays in head and is not copied into
    // the image.
    snprintf(head, sizeof head, "%05u%05u", static_cast<unsigned>(pub.size()), static_cast<unsigned>(priv.size()));
    memcpy(image.bytes.data(), head, 10);
    memcpy(image.bytes.data() + 10, pub.data(), static_cast<size_t>(pub.size()));
    memcpy(image.bytes.data() + 10 + pub.size(), priv.data(), static_cast<size_t>(priv.size()));
    for (unsigned char &c : image.bytes)
        c ^= CRYPT_KEYFILE_SCRAMBLE;
    // umask belongs to the whole process, so it is narrowed only around the open and put back
    // before the result is checked.
    mode_t old = umask(077);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    umask(old);
    if (fd < 0) {
        perror("Failed to create file");
        return 0;
    }
    fchmod(fd, 0600); /* an older file keeps its mode through O_TRUNC */
    bool ok = true;
    for (int done = 0; done < image.size();) {
        int n = write_no_intr(fd, image.data() + done, image.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += n;
    }
    // A write error may be reported only at close, so a failed close also makes the save fail.
    if (close(fd) != 0)
        ok = false;
    return ok ? 1 : 0;
}

// The sending side of the exchange: our public key goes out, a nonce followed by the daemon's key
// comes back, and the helper turns nonce plus password into the answer that is sent. The length
// check comes first, so an overlong password starts no helper and sends nothing.
int encrypt_exchange_password_with_esd(int socket, const char *password)
{
    QVD_NIL(password);
    size_t pwlen = strlen(password);
    if (pwlen > CRYPT_PASSWORD_MAX) {
        crypt_line("password is too long\n");
        return 0;
    }
    if (!ensure_key_pair())
        return 0;
    Helper h;
    const char *args[] = {crypt_dump_text(), "encrypt", nullptr};
    if (!helper_start(h, CRYPT_CLASS_ACNP, args, true, true))
        return 0;
    bool ok = false;
    Secret msg, work, answer;
    // The loop runs once; each break leads to the single helper_end below, so no failed step can
    // leave the helper running.
    do {
        crypt_say("attempting to send our key\n");
        if (!send_esd_message_bin(socket, ESD_TAG_WEBUIE, cs().public_key.data(), cs().public_key.size()))
            break;
        crypt_say("attempting to read esd's key\n");
        msg.bytes.resize(CRYPT_ESD_BUFSIZE);
        int len = 0;
        if (!read_esd_message(socket, reinterpret_cast<char *>(msg.bytes.data()), CRYPT_ESD_BUFSIZE, &len,
                              "unable to read key"))
            break;
        // A message no longer than the nonce would leave no key bytes for the helper.
        if (len <= CRYPT_NONCE_SIZE) {
            crypt_line("the daemon's key message is too short\n");
            break;
        }
        if (!give_keys(h, msg.data() + CRYPT_NONCE_SIZE, len - CRYPT_NONCE_SIZE,
                       "attempting to set ESD key in decrypter\n"))
            break;
        crypt_say("attempting to encrypt password\n");
        // The nonce goes in front of the password, the layout
        // exchange_decrypt_password_from_client checks on the other side. The joined copy is wiped
        // right after the write, whether or not it worked.
        work.bytes.resize(CRYPT_NONCE_SIZE + pwlen);
        memcpy(work.bytes.data(), msg.data(), CRYPT_NONCE_SIZE);
        memcpy(work.bytes.data() + CRYPT_NONCE_SIZE, password, pwlen);
        bool wrote = write_to_pipe(h.to, work.data(), work.size());
        work.wipe();
        if (!wrote) {
            crypt_line("attempt to write password to encrypter failed\n");
            break;
        }
        crypt_say("attempting to read encrypted password\n");
        answer.bytes.resize(CRYPT_KEY_MAX);
        int alen = CRYPT_KEY_MAX;
        if (!read_from_pipe(h.from, answer.bytes.data(), &alen)) {
            crypt_line("attempt to read encrypted password failed\n");
            break;
        }
        crypt_say("attempting to send the encrypted password\n");
        ok = send_esd_message_bin(socket, ESD_TAG_WEBUIE, answer.data(), alen) != 0;
    } while (false);
    helper_end(h, !ok);
    return ok ? 1 : 0;
}

// The receiving side: the client's key is read, a fresh nonce and our public key are sent, and the
// client's answer must decrypt to that nonce followed by the password. The buffer is cleared
// before the exchange starts and filled only after the last check, so a failed exchange leaves an
// empty string in it.
int exchange_decrypt_password_from_client(int socket, char *buffer, int size)
{
    if (size <= 0)
        return 0;
    QVD_NIL(buffer);
    unsigned char nonce[CRYPT_NONCE_SIZE];
    if (getrandom(nonce, sizeof nonce, 0) != static_cast<ssize_t>(sizeof nonce)) {
        crypt_line("unable to make a nonce\n");
        return 0;
    }
    memset(buffer, 0, static_cast<size_t>(size));
    if (!ensure_key_pair())
        return 0;
    Helper h;
    const char *args[] = {crypt_dump_text(), "decrypt", nullptr};
    if (!helper_start(h, CRYPT_CLASS_ACNP, args, true, true))
        return 0;
    bool ok = false;
    Secret msg, out, plain;
    do {
        crypt_say("attempting to read client's key\n");
        msg.bytes.resize(CRYPT_ESD_BUFSIZE);
        int len = 0;
        if (!read_esd_message(socket, reinterpret_cast<char *>(msg.bytes.data()), CRYPT_ESD_BUFSIZE, &len,
                              "unable to read key"))
            break;
        crypt_say("attempting to send our key\n");
        out.bytes.resize(CRYPT_NONCE_SIZE + static_cast<size_t>(cs().public_key.size()));
        memcpy(out.bytes.data(), nonce, CRYPT_NONCE_SIZE);
        memcpy(out.bytes.data() + CRYPT_NONCE_SIZE, cs().public_key.data(),
               static_cast<size_t>(cs().public_key.size()));
        if (!send_esd_message_bin(socket, ESD_TAG_WEBUIE, out.data(), out.size()))
            break;
        // The client's key must reach the helper now, because the next socket read reuses msg.
        if (!give_keys(h, msg.data(), len, "attempting to set client key in decrypter\n"))
            break;
        crypt_say("attempting to read encrypted password from client\n");
        if (!read_esd_message(socket, reinterpret_cast<char *>(msg.bytes.data()), CRYPT_ESD_BUFSIZE, &len,
                              "unable to read pw"))
            break;
        crypt_say("attempting to decrypt password\n");
        if (!write_to_pipe(h.to, msg.data(), len)) {
            crypt_line("attempt to write encrypted password to decrypter failed\n");
            break;
        }
        crypt_say("attempting to read decrypted password\n");
        plain.bytes.resize(CRYPT_KEY_MAX);
        int plen = CRYPT_KEY_MAX;
        if (!read_from_pipe(h.from, plain.bytes.data(), &plen)) {
            crypt_line("attempt to read decrypted password failed\n");
            break;
        }
        if (plen > size + 3) {
            crypt_line("password is too long\n");
            break;
        }
        // The nonce is new for each exchange, so an answer prepared for another one does not
        // match. A decrypted text of just the nonce is accepted and gives an empty password.
        if (plen < CRYPT_NONCE_SIZE || memcmp(plain.data(), nonce, CRYPT_NONCE_SIZE) != 0) {
            crypt_line("the returned nonce did not match\n");
            break;
        }
        memcpy(buffer, plain.data() + CRYPT_NONCE_SIZE, static_cast<size_t>(plen - CRYPT_NONCE_SIZE));
        buffer[plen - CRYPT_NONCE_SIZE] = '\0';
        ok = true;
    } while (false);
    helper_end(h, !ok);
    explicit_bzero(nonce, sizeof nonce);
    return ok ? 1 : 0;
}

// The helper is started as SPAWN_OWNED because its exit status is needed. Null host or password is
// sent as an empty frame.
int qvdrc_write_password(const char *host, const char *password)
{
    Helper h;
    const char *args[] = {crypt_dump_text(), "qvdrc_write", nullptr};
    // A child takes over its parent's mask when it starts, so the mask is narrowed just around the
    // launch. With 0177, a file requested with mode 0666 comes out as 0600.
    mode_t old = umask(0177);
    bool started = helper_start(h, CRYPT_CLASS_RCFILE, args, true, false, SPAWN_OWNED);
    umask(old);
    if (!started)
        return 0;
    const char *hp = host != nullptr ? host : "";
    const char *pw = password != nullptr ? password : "";
    bool ok = false;
    if (!write_to_pipe(h.to, hp, static_cast<int>(strlen(hp))))
        crypt_line("attempt to write host to crypter failed\n");
    else if (!write_to_pipe(h.to, pw, static_cast<int>(strlen(pw))))
        crypt_line("attempt to write password to crypter failed\n");
    else
        ok = true;
    // Closing the pipe gives the helper end of file before the engine starts to wait for it.
    crypt_close(&h.to);
    /* The store has been written only when the helper says so by its exit status. */
    int status = 0;
    if (!Spawn_wait_for(h.pid, &status, cs().wait_ms)) {
        Spawn_kill(h.pid, SIGKILL);
        // After the kill a second wait collects the exit status. The result stays a failure
        // whatever that status says.
        Spawn_wait_for(h.pid, &status, cs().wait_ms);
        ok = false;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ok = false;
    }
    return ok ? 1 : 0;
}

// The buffer must hold CRYPT_RCPW_BUFSIZE bytes, since all of them are cleared. Failed frames are
// reported only when dumping is on.
int qvdrc_read_password(const char *host, char *buffer)
{
    QVD_NIL(buffer);
    memset(buffer, 0, CRYPT_RCPW_BUFSIZE);
    Helper h;
    const char *args[] = {crypt_dump_text(), "qvdrc_read", nullptr};
    if (!helper_start(h, CRYPT_CLASS_RCFILE, args, true, true))
        return 0;
    const char *hp = host != nullptr ? host : "";
    bool ok = false;
    int n = CRYPT_RCPW_BUFSIZE - 1;
    if (!write_to_pipe(h.to, hp, static_cast<int>(strlen(hp))))
        crypt_say("attempt to write host to crypter failed\n");
    else if (!write_to_pipe(h.to, "", 0))
        crypt_say("attempt to write password to crypter failed\n");
    else {
        crypt_say("attempting to read decrypted password\n");
        if (!read_from_pipe(h.from, buffer, &n))
            crypt_say("attempt to read decrypted password failed\n");
        else
            ok = true;
    }
    if (ok)
        buffer[n] = '\0';
    else
        memset(buffer, 0, CRYPT_RCPW_BUFSIZE);
    helper_end(h, !ok);
    return ok ? 1 : 0;
}

// Reverses the text, then XORs it with its middle byte, leaving a character alone when the result
// would be a control character. "A5z" becomes "z5A"; with key '5' (0x35) z turns into O and A into
// t, giving "O5t". Nothing is added, so the length stays n.
void crypt_scramble_signed(char *text, size_t n)
{
    if (n == 0)
        return;
    for (size_t i = 0, j = n - 1; i < j; i++, j--) {
        char c = text[i];
        text[i] = text[j];
        text[j] = c;
    }
    auto k = static_cast<unsigned char>(text[n / 2]);
    for (size_t i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(static_cast<unsigned char>(text[i]) ^ k);
        if (c >= 0x20)
            text[i] = static_cast<char>(c);
    }
}

// Undoes the steps in opposite order: "O5t" becomes "z5A" and then "A5z". This restores text
// without control characters; a newline changed into a printable character would not come back.
void crypt_unscramble_signed(char *text, size_t n)
{
    if (n == 0)
        return;
    /* The middle byte is its own key (k ^ k is a control character, so it stayed). */
    auto k = static_cast<unsigned char>(text[n / 2]);
    for (size_t i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(static_cast<unsigned char>(text[i]) ^ k);
        if (c >= 0x20 && i != n / 2)
            text[i] = static_cast<char>(c);
    }
    for (size_t i = 0, j = n - 1; i < j; i++, j--) {
        char c = text[i];
        text[i] = text[j];
        text[j] = c;
    }
}

// Sends the key frame, then the text frame, and reads one answer. The result is terminated and
// scrambled in place, so size must exceed the answer by at least one byte; a longer answer fails
// and drops the helper.
int create_signed_message(const char *key, const char *text, char *buffer, int size)
{
    if (key == nullptr || text == nullptr || buffer == nullptr || size <= 0)
        return 0;
    Helper &s = cs().creator;
    if (!signer_key(s, "-m", key))
        return 0;
    if (!write_to_pipe(s.to, text, static_cast<int>(strlen(text))))
        return signer_fail(s, "attempt to write message failed\n");
    int n = size - 1;
    if (!read_from_pipe(s.from, buffer, &n))
        return signer_fail(s, "attempt to read encrypted message failed\n");
    buffer[n] = '\0';
    crypt_scramble_signed(buffer, static_cast<size_t>(n));
    return 1;
}

// Sends three frames (key, signed text, max as decimal digits) before reading the answer, and the
// helper needs them in that order. signed_text is passed on as given; it is not unscrambled here.
int read_signed_message(const char *key, const char *signed_text, char *buffer, int size, unsigned long max)
{
    if (key == nullptr || signed_text == nullptr || buffer == nullptr || size <= 0)
        return 0;
    Helper &s = cs().reader;
    if (!signer_key(s, "-r", key))
        return 0;
    if (!write_to_pipe(s.to, signed_text, static_cast<int>(strlen(signed_text))))
        return signer_fail(s, "attempt to write encrypted message failed\n");
    char maxtext[32];
    snprintf(maxtext, sizeof maxtext, "%lu", max);
    if (!write_to_pipe(s.to, maxtext, static_cast<int>(strlen(maxtext))))
        return signer_fail(s, "attempt to write max\n");
    int n = size - 1;
    if (!read_from_pipe(s.from, buffer, &n))
        return signer_fail(s, "attempt to read message failed\n");
    buffer[n] = '\0';
    return 1;
}

// Kills both kept helpers. The next signing or reading call finds no pipe and starts a new one.
void crypt_drop_signers(void)
{
    helper_end(cs().creator, true);
    helper_end(cs().reader, true);
}

} // extern "C"
