#define QVD_SRC "src/ccall/unix_bltin"
/*
 * unix_bltin.cpp - the operating-system built-ins ("unix:Unix_kill" ...; rows in unix_ccalls.def).
 *
 * Process-wide state (struct UnixState, one instance): the read buffer (a block of the
 * module's own memory context, opened at the first read and never closed) and the static
 * result texts of Unix_whoami and Unix_readlink. Main thread only.
 */
#include "ccall/unix_bltin.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <vector>

#include "FileSys/f64.h"
#include "Process/spawn.h"
#include "acc/cb.h"
#include "port/env.h"
#include "port/path.h"
#include "util/mtx.h"
#include "util/qvd.h"

/* A signal this host lacks has no number; its row then maps to nothing. */
#ifndef SIGEMT
#define SIGEMT (-1)
#endif

namespace {

constexpr size_t UNIX_READ_INITIAL = 1000; /* first size of the read buffer */
constexpr size_t UNIX_LINK_MAX = 1024;     /* most bytes of link contents returned */

struct UnixState {
    MTXID read_mtx = MTXID_BAD;
    char *read_buf = nullptr; /* block of read_mtx, read_size bytes */
    size_t read_size = 0;
    char whoami[256] = "";
    char link[UNIX_LINK_MAX + 1] = "";
};

UnixState &unix_state()
{
    static UnixState s;
    return s;
}

struct SigRow {
    int32_t dizidu;
    int host;
};

constexpr SigRow unix_signals[] = {
#define UNIX_SIGNAL(no, name, solaris) {no, SIG##name},
#include "ccall/unix_signals.def"
#undef UNIX_SIGNAL
};

/* Open flags as DIzidu code passes them (the Solaris numbering) and the host's flags.
 * The access mode (the low two bits) has the same values on both. */
struct OpenFlag {
    int32_t dizidu;
    int host;
};
constexpr OpenFlag unix_open_flags[] = {
    {0x4, O_NDELAY},    {0x8, O_APPEND},      {0x10, O_SYNC},      {0x40, O_DSYNC},
    {0x80, O_NONBLOCK}, {0x100, O_CREAT},     {0x200, O_TRUNC},    {0x400, O_EXCL},
    {0x800, O_NOCTTY},  {0x2000, O_LARGEFILE}, {0x8000, O_RSYNC},  {0x20000, O_NOFOLLOW},
};

int unix_open_translate(int32_t flags)
{
    int host = flags & 3;
    for (const OpenFlag &f : unix_open_flags)
        if (flags & f.dizidu)
            host |= f.host;
    return host;
}

int32_t unix_bool(int rc) { return rc == 0 ? 1 : 0; }

/* Runs argv[0] along PATH with the vector and the engine's standard streams and waits
 * for it as the command built-ins do: its wait status, -1 when no child could be made. */
int unix_run_wait(const std::vector<const char *> &argv)
{
    Cb_catch_sigchld();
    std::vector<const char *> v = argv;
    v.push_back(nullptr);
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_PATH, v[0]);
    req.argv = v.data();
    pid_t pid = Spawn_start(&req);
    if (pid < 0)
        return -1;
    Cb_cleanup_saved_children(pid);
    return Cb_wait_for_process(pid);
}

} // namespace

extern "C" {

int32_t Unix_sig(int32_t dizidu_signal)
{
    for (const SigRow &r : unix_signals)
        if (r.dizidu == dizidu_signal)
            return r.host;
    return -1;
}

int32_t Unix_utime(const char *path, int32_t atime, int32_t mtime)
{
    QVD_NIL(path);
    struct utimbuf t;
    t.actime = atime;
    t.modtime = mtime;
    return unix_bool(utime(path, &t));
}

int32_t Unix_chdir(const char *dir)
{
    QVD_NIL(dir);
    /* The directory a relative argument is taken from must be read before the change. */
    std::string base;
    if (!Path_IsAbsolute(dir)) {
        const char *pwd = getenv("QVD_PWD");
        if (pwd == nullptr) {
            const char *cur = Path_GetCurrent();
            base = cur != nullptr ? cur : "";
        } else {
            base = pwd;
        }
    }
    if (chdir(dir) != 0)
        return 0;
    if (Path_IsAbsolute(dir)) {
        Env_Set("QVD_PWD", dir);
    } else {
        const char *joined = Path_AddName(base.c_str(), dir);
        if (joined != nullptr)
            Env_Set("QVD_PWD", std::string(joined).c_str());
    }
    return 1;
}

int32_t Unix_chmod(const char *path, int32_t mode)
{
    QVD_NIL(path);
    return unix_bool(chmod(path, static_cast<mode_t>(mode)));
}

int32_t Unix_chgrp(const char *path, int32_t gid)
{
    QVD_NIL(path);
    return chown(path, static_cast<uid_t>(-1), static_cast<gid_t>(gid)) == 0 ? 0 : -1;
}

int32_t Unix_getpid(void) { return static_cast<int32_t>(getpid()); }
int32_t Unix_getuid(void) { return static_cast<int32_t>(getuid()); }
int32_t Unix_geteuid(void) { return static_cast<int32_t>(geteuid()); }

int32_t Unix_groupid(const char *group)
{
    QVD_NIL(group);
    struct group *g = getgrnam(group);
    return g != nullptr ? static_cast<int32_t>(g->gr_gid) : -1;
}

int32_t Unix_ingroup(const char *group)
{
    QVD_NIL(group);
    struct group *g = getgrnam(group);
    if (g == nullptr)
        return 0;
    gid_t gid = g->gr_gid;
    int n = getgroups(0, nullptr);
    if (n <= 0 || n > 1000)
        return 0;
    std::vector<gid_t> list(static_cast<size_t>(n));
    n = getgroups(n, list.data());
    for (int i = 0; i < n; i++)
        if (list[static_cast<size_t>(i)] == gid)
            return 1;
    return 0;
}

const char *Unix_whoami(void)
{
    UnixState &s = unix_state();
    struct passwd *pw = getpwuid(geteuid());
    s.whoami[0] = '\0';
    if (pw != nullptr && pw->pw_name != nullptr) {
        strncpy(s.whoami, pw->pw_name, sizeof s.whoami - 1);
        s.whoami[sizeof s.whoami - 1] = '\0';
    }
    return s.whoami;
}

int32_t Unix_kill(int32_t pid, int32_t dizidu_signal)
{
    int sig = Unix_sig(dizidu_signal);
    if (sig <= 0) {
        errno = EINVAL;
        return 0;
    }
    return unix_bool(kill(static_cast<pid_t>(pid), sig));
}

int32_t Unix_mkdir(const char *path, int32_t mode)
{
    QVD_NIL(path);
    return unix_bool(mkdir(path, static_cast<mode_t>(mode)));
}

int32_t Unix_close(int32_t fd) { return unix_bool(close(fd)); }

int32_t Unix_open(const char *path, int32_t flags, int32_t mode)
{
    QVD_NIL(path);
    return open(path, unix_open_translate(flags), static_cast<mode_t>(mode));
}

const char *Unix_read(int32_t fd, int32_t size)
{
    UnixState &s = unix_state();
    if (s.read_mtx == MTXID_BAD) {
        s.read_mtx = Mtx_open(QVD_SRC, __LINE__);
        if (s.read_mtx == MTXID_BAD)
            return "";
    }
    if (s.read_buf == nullptr) {
        s.read_buf = static_cast<char *>(Mtx_alloc(s.read_mtx, UNIX_READ_INITIAL));
        if (s.read_buf == nullptr)
            return "";
        s.read_size = UNIX_READ_INITIAL;
    }
    if (size < 0)
        size = 0;
    size_t want = static_cast<size_t>(size);
    if (want + 1 > s.read_size) {
        void *grown = Mtx_realloc(s.read_mtx, s.read_buf, want + 1);
        if (grown == nullptr)
            return "";
        s.read_buf = static_cast<char *>(grown);
        s.read_size = want + 1;
    }
    ssize_t n = read(fd, s.read_buf, want);
    if (n <= 0)
        return "";
    s.read_buf[n] = '\0';
    return s.read_buf;
}

int32_t Unix_write(int32_t fd, const char *text)
{
    QVD_NIL(text);
    size_t len = strlen(text);
    if (len == 0)
        return 0;
    return write(fd, text, len) > 0 ? 1 : 0;
}

int32_t Unix_rename(const char *from, const char *to)
{
    QVD_NIL(from);
    QVD_NIL(to);
    return unix_bool(rename(from, to));
}

int32_t Unix_rmdir(const char *path)
{
    QVD_NIL(path);
    return unix_bool(rmdir(path));
}

int32_t Unix_symlink(const char *contents, const char *link)
{
    QVD_NIL(contents);
    QVD_NIL(link);
    return unix_bool(symlink(contents, link));
}

int32_t Unix_unlink(const char *path)
{
    QVD_NIL(path);
    struct stat st;
    if (lstat(path, &st) != 0)
        return 0;
    /* A directory goes only when empty: this call never removes a tree. */
    if (S_ISDIR(st.st_mode))
        return unix_bool(rmdir(path));
    return unix_bool(unlink(path));
}

int32_t Unix_link(const char *existing, const char *newname)
{
    QVD_NIL(existing);
    QVD_NIL(newname);
    return unix_bool(link(existing, newname));
}

int32_t Unix_access(const char *path, int32_t mode)
{
    QVD_NIL(path);
    return access(path, mode) == 0 ? 0 : -1;
}

const char *Unix_readlink(const char *path)
{
    QVD_NIL(path);
    UnixState &s = unix_state();
    ssize_t n = readlink(path, s.link, UNIX_LINK_MAX);
    s.link[n > 0 ? n : 0] = '\0';
    return s.link;
}

int32_t Unix_get_fd_max(void)
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return -1;
    if (lim.rlim_max == RLIM_INFINITY || lim.rlim_max > INT32_MAX)
        return INT32_MAX;
    return static_cast<int32_t>(lim.rlim_max);
}

int32_t Unix_set_fd_limit(int32_t count)
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 0;
    rlim_t want = count < 0 ? 0 : static_cast<rlim_t>(count);
    if (lim.rlim_max != RLIM_INFINITY && want > lim.rlim_max)
        return 0;
    if (lim.rlim_cur == RLIM_INFINITY || want < lim.rlim_cur)
        return 1;
    lim.rlim_cur = want;
    return setrlimit(RLIMIT_NOFILE, &lim) == 0 ? 1 : 0;
}

int32_t Unix_ruserok(const char *host, int32_t superuser, const char *ruser, const char *luser)
{
    QVD_NIL(host);
    QVD_NIL(ruser);
    QVD_NIL(luser);
    return ruserok(host, superuser, ruser, luser) == 0 ? 1 : 0;
}

int32_t Unix_lstat(const char *path)
{
    QVD_NIL(path);
    f64_stat_t info;
    if (f64_lstat(path, &info) != 0)
        return 0;
    return static_cast<int32_t>(info.mode & 0xffff);
}

int32_t Unix_switch_files(const char *source, const char *temporary, const char *destination, int32_t copy)
{
    QVD_NIL(source);
    QVD_NIL(temporary);
    QVD_NIL(destination);
    if (copy != 0 && unix_run_wait({"cp", "--", source, temporary}) != 0)
        return -3;
    /* Only an existing destination is replaced. */
    struct stat st;
    if (lstat(destination, &st) != 0)
        return -2;
    /* rename replaces the destination in one step, so a failed move keeps both files. */
    if (rename(temporary, destination) == 0)
        return 0;
    if (errno == EXDEV)
        return unix_run_wait({"mv", "-f", "--", temporary, destination});
    return -2;
}

} // extern "C"
