// Builds and splits path strings, wraps the system's file calls, and turns a database name into a
// real directory plus the host it is mounted from. The string builders compose in std::string and
// hand out heap copies through one helper, with gerrno telling why a null came back. _osrealdbn
// carries the longest path: _osfullpath makes the directory absolute, then the mount table swaps a
// local NFS path for the server's own. tqz_fp_open puts a stream on what tqz_fd_open opened. The
// name counter and the two test overrides are shared by the whole process without a lock.
#define QVD_SRC "dbclient/base/gpath"
#include "base/gpath.h"

#include "base/bmem.h"
#include "base/cvwrap.h"
#include "base/genv.h"
#include "base/gloc.h"
#include "base/seams.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

namespace {

// The f_type that statfs reports for NFS on Linux. gpath_mount_of reads the mount table only for
// such a path, unless a test table is set.
constexpr long GPATH_NFS_MAGIC = 0x6969;

/* The temporary-name counter: three letters, advanced like an odometer. */
char gpath_counter[4] = "aaa";
// Null stands for the system's table. A set value also switches off the /proc/self/mounts fallback
// and the statfs test, so a test can pretend that a local path is mounted.
std::string *gpath_mounttab = nullptr;
std::string *gpath_home = nullptr;

// Sets gerrno only on failure, so callers clear it first; a success leaves their 0 in place.
char *gpath_copy(const std::string &s)
{
    char *copy = dbb_strdup(s.c_str());
    if (copy == nullptr)
        gerrno = -2;
    return copy;
}

// Steps the last letter and carries to the left on 'z': "aab" follows "aaa", "baa" follows "azz",
// and "zzz" wraps round to "aaa".
void gpath_advance()
{
    for (int i = 2; i >= 0; --i) {
        if (gpath_counter[i] != 'z') {
            ++gpath_counter[i];
            return;
        }
        gpath_counter[i] = 'a';
    }
}

/* The position of the last slash that begins a whole character of the OS-text locale
 * within the first n bytes, or -1. */
int gpath_last_slash(const char *s, int n)
{
    GlLocale *loc = gloc_client();
    // When each character is one byte, each '/' byte is a real slash and the scan can run from the
    // end.
    if (loc == nullptr || gloc_single_byte(loc)) {
        for (int i = n - 1; i >= 0; --i)
            if (s[i] == '/')
                return i;
        return -1;
    }
    // A multi-byte text must be walked from its start, because a byte equal to '/' may be the tail
    // of a longer character. The last hit is kept.
    int last = -1;
    for (int pos = 0; pos < n;) {
        int len = gloc_mblen(loc, s + pos, n - pos);
        // A broken or cut-off character counts as one byte; without this the loop would stand
        // still or move backwards.
        if (len <= 0)
            len = 1;
        if (len == 1 && s[pos] == '/')
            last = pos;
        pos += len;
    }
    return last;
}

// The strict comparison keeps a byte for the NUL: a size of 261 takes at most 260 characters.
bool gpath_fits(const std::string &s, int size)
{
    return static_cast<int>(s.size()) < size;
}

// All or nothing: a string that does not fit gives -1 and leaves out untouched, never a shortened
// path.
int gpath_put(char *out, int size, const std::string &s)
{
    if (!gpath_fits(s, size))
        return -1;
    memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}

struct Mount {
    std::string special, point, type;
};

/* The mount whose mount point is the longest prefix of path; false when the table
 * cannot be read (err -916). */
bool gpath_find_mount(const std::string &path, Mount &best, int &err)
{
    const char *table = gpath_mounttab != nullptr ? gpath_mounttab->c_str() : "/etc/mnttab";
    FILE *fp = fopen(table, "re");
    // The fallback applies only to the default table, so a test table that cannot be opened is
    // reported as -916.
    if (fp == nullptr && gpath_mounttab == nullptr)
        fp = fopen("/proc/self/mounts", "re");
    if (fp == nullptr) {
        err = -916;
        return false;
    }
    char line[4096];
    size_t best_len = 0;
    // If no mount point matches, the answer is still true with empty fields. The caller then sees
    // an empty type and treats the path as local.
    best = Mount{};
    while (fgets(line, sizeof line, fp) != nullptr) {
        // The widths in the format are one less than the arrays, for the NUL. Lines with fewer
        // than three fields are skipped.
        char special[1024], point[1024], type[64];
        if (sscanf(line, "%1023s %1023s %63s", special, point, type) != 3)
            continue;
        std::string mp(point);
        if (strcasecmp(type, "rfs") == 0) {
            /* A point too long to resolve is no prefix of a path of ours: cut short,
             * it could name another directory. */
            char resolved[GPATH_DBPATH];
            int done = 0;
            const size_t n = strlen(point);
            if (n >= sizeof resolved)
                continue;
            memcpy(resolved, point, n + 1);
            // A point that is missing or no directory is no error here: it stays as spelled. Only
            // a failed realpath or a result too long for the buffer ends the search.
            if (int r = _osfullpath(resolved, sizeof resolved, &done); r != 0) {
                fclose(fp);
                err = r;
                return false;
            }
            mp = resolved;
        }
        // The match must end at a component boundary: "/data" covers "/data" and "/data/x" but not
        // "/database". The root needs its own test, since the character after "/" is already part
        // of a name.
        bool prefix = path.compare(0, mp.size(), mp) == 0 &&
                      (path.size() == mp.size() || mp == "/" || path[mp.size()] == '/');
        // With >= the later of two entries for the same point wins, which is the mount that lies
        // on top.
        if (prefix && mp.size() >= best_len) {
            best_len = mp.size();
            best = Mount{special, mp, type};
        }
    }
    fclose(fp);
    err = 0;
    return true;
}

/* Real path and host of a resolved local path. */
int gpath_mount_of(const std::string &path, char *out, int size, char *host, int hostsize)
{
    // The local path and an empty host are set up first as the answer, so each later return of 0
    // means the path is not mounted from elsewhere.
    if (gpath_put(out, size, path) != 0)
        return -1;
    host[0] = '\0';
    if (gpath_mounttab == nullptr) {
        struct statfs fs;
        if (statfs(path.c_str(), &fs) != 0 || fs.f_type != GPATH_NFS_MAGIC)
            return 0;
    }
    Mount m;
    int err = 0;
    if (!gpath_find_mount(path, m, err))
        return err;
    // Lower-casing and comparing three letters accepts "nfs", "NFS" and "nfs4" alike.
    std::string type(m.type);
    for (char &c : type)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (type.compare(0, 3, "nfs") != 0 && type != "rfs")
        return 0;
    /* Resource-sharing mounts would need an outside name-service program to find the
     * host; the client does not run one. */
    if (type == "rfs")
        return -1;
    // For special "srv:/export", point "/mnt/db" and path "/mnt/db/a", the host becomes "srv", the
    // rest "a" and the result "/export/a". Without a colon there is no host to split off and the
    // local answer stands.
    size_t colon = m.special.find(':');
    if (colon == std::string::npos)
        return 0;
    std::string h = m.special.substr(0, colon);
    std::string remote = m.special.substr(colon + 1);
    if (gpath_put(host, hostsize, h) != 0)
        return -1;
    if (path.compare(0, m.point.size(), m.point) != 0)
        return -1;
    // The slashes in front of the rest are dropped and one is added back only if the remote part
    // lacks it, so a remote "/" does not give "//a".
    std::string rest = path.substr(m.point.size());
    while (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    std::string result = remote;
    if (!rest.empty()) {
        if (result.empty() || result.back() != '/')
            result += '/';
        result += rest;
    }
    return gpath_put(out, size, result);
}

} // namespace

extern "C" {

// Only dir brings a slash; the suffix is joined directly, so "/tmp", "x" and ".dat" give
// "/tmp/x.dat". A null dir adds nothing, while an empty one still gives a leading slash. If
// nothing at all results, gerrno is -4.
char *gbldpath(const char *dir, const char *name, const char *suffix)
{
    gerrno = 0;
    std::string s;
    if (dir != nullptr) {
        s = dir;
        s += '/';
    }
    if (name != nullptr)
        s += name;
    if (suffix != nullptr)
        s += suffix;
    if ((dir == nullptr && name == nullptr && suffix == nullptr) || s.empty()) {
        gerrno = -4;
        return nullptr;
    }
    return gpath_copy(s);
}

// Unlike gbldpath, a null dir counts as an empty one: null and "f" give "/f".
char *gcatfpath(const char *dir, const char *name)
{
    gerrno = 0;
    std::string s(dir == nullptr ? "" : dir);
    s += '/';
    if (name != nullptr)
        s += name;
    return gpath_copy(s);
}

// Joins two elements with the colon at which ggetpelm splits. A null argument gives -7 and an
// empty one -6.
char *gcatspath(const char *a, const char *b)
{
    gerrno = 0;
    if (a == nullptr || b == nullptr) {
        gerrno = -7;
        return nullptr;
    }
    if (*a == '\0' || *b == '\0') {
        gerrno = -6;
        return nullptr;
    }
    return gpath_copy(std::string(a) + ":" + b);
}

// Takes one element off a colon-separated list and moves the cursor behind it. From "/a:/b" the
// calls give "/a", then "/b", then null with gerrno -6, which marks the end of the list. An empty
// element, as in "a::b", comes back as an empty string and not as null.
char *ggetpelm(const char **cursor)
{
    gerrno = 0;
    if (cursor == nullptr || *cursor == nullptr) {
        gerrno = -7;
        return nullptr;
    }
    const char *p = *cursor;
    if (*p == '\0') {
        gerrno = -6;
        return nullptr;
    }
    const char *colon = strchr(p, ':');
    size_t len = colon == nullptr ? strlen(p) : static_cast<size_t>(colon - p);
    char *elem = gpath_copy(std::string(p, len));
    // The cursor moves only once the copy exists, so after a failed allocation the same element
    // can be asked for again.
    if (elem != nullptr)
        *cursor = colon == nullptr ? p + len : colon + 1;
    return elem;
}

char *gbasename(const char *path, const char *suffix)
{
    gerrno = 0;
    if (path == nullptr) {
        gerrno = -7;
        return nullptr;
    }
    if (*path == '\0') {
        gerrno = -6;
        return nullptr;
    }
    const char *slash = strrchr(path, '/');
    std::string base(slash == nullptr ? path : slash + 1);
    if (suffix != nullptr && *suffix != '\0') {
        // Looks for the occurrence that runs to the very end. In "a.dbs.dbs" with ".dbs" the one
        // at 1 has more text behind it, the one at 5 does not, and "a.dbs" remains.
        size_t at = base.find(suffix);
        while (at != std::string::npos && base.compare(at, std::string::npos, suffix) != 0)
            at = base.find(suffix, at + 1);
        if (at != std::string::npos)
            base.erase(at);
    }
    // Reached when the path ends in a slash or the last component is nothing but the suffix.
    if (base.empty()) {
        gerrno = -3;
        return nullptr;
    }
    return gpath_copy(base);
}

char *gpathname(const char *path)
{
    gerrno = 0;
    if (path == nullptr) {
        gerrno = -7;
        return nullptr;
    }
    if (*path == '\0') {
        gerrno = -6;
        return nullptr;
    }
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        gerrno = -3;
        return nullptr;
    }
    // "/a" has its only slash in front, and cutting there would leave an empty string instead of
    // the root.
    if (slash == path)
        return gpath_copy("/");
    return gpath_copy(std::string(path, static_cast<size_t>(slash - path)));
}

char *ggethomepath(void)
{
    gerrno = 0;
    if (gpath_home != nullptr)
        return gpath_copy(*gpath_home);
    // The login name is tried first; the entry of the real user id serves when there is no login
    // name or it has no password entry.
    const char *login = tqz_getlogin();
    struct passwd *pw = login != nullptr ? tqz_getpwnam(login, nullptr, 0) : nullptr;
    if (pw == nullptr)
        pw = tqz_getpwuid(getuid(), nullptr, 0);
    if (pw == nullptr || pw->pw_dir == nullptr) {
        gerrno = -3;
        return nullptr;
    }
    /* Sized from the entry: a home directory is never cut. */
    return gpath_copy(pw->pw_dir);
}

// Answers a pointer into the caller's own string, which must not be freed, unlike the copy from
// gbasename. The slash is found by whole characters, and path must not be null.
char *rbasename(const char *path)
{
    int slash = gpath_last_slash(path, static_cast<int>(strlen(path)));
    return const_cast<char *>(slash < 0 ? path : path + slash + 1);
}

int grmfile(const char *path)
{
    if (path == nullptr) {
        gerrno = -7;
        return -1;
    }
    if (*path == '\0') {
        gerrno = -6;
        return -1;
    }
    // Cleared so that gerrno ends up 0 after a successful unlink instead of holding an older
    // error.
    errno = 0;
    int r = unlink(path);
    gerrno = errno;
    return r;
}

// Renames by making a second link and removing the first. Unlike rename, this fails when the
// target exists and so never replaces a file; both names must lie on one file system.
int grenfile(const char *from, const char *to)
{
    if (from == nullptr || to == nullptr) {
        gerrno = -7;
        return -1;
    }
    if (*from == '\0' || *to == '\0') {
        gerrno = -6;
        return -1;
    }
    errno = 0;
    if (link(from, to) != 0) {
        gerrno = errno;
        return -1;
    }
    // If the old name cannot be removed the new one is taken back, so the file does not stay under
    // both. gerrno is stored first because the second unlink may change errno.
    if (unlink(from) != 0) {
        gerrno = errno;
        unlink(to);
        return -1;
    }
    gerrno = 0;
    return 0;
}

// Fills in the template in place and returns that same pointer, not a heap copy. The chosen file
// already exists, empty, when the name comes back.
char *gmktemp(char *templ)
{
    gerrno = 0;
    if (templ == nullptr) {
        gerrno = -7;
        return nullptr;
    }
    char *at = strstr(templ, "NNNXXXXX");
    if (at == nullptr) {
        gerrno = -4;
        return nullptr;
    }
    long pid = static_cast<long>(getpid());
    // Writes the last five digits of the process id from right to left behind the three letters:
    // 1234 gives "01234" and 1234567 gives "34567".
    for (int i = 7; i >= 3; --i) {
        at[i] = static_cast<char>('0' + pid % 10);
        pid /= 10;
    }
    /* The name is reserved by creating the file exclusively (private, never through a
     * link), so nobody can take it between the choice and its use. */
    for (int tries = 0; tries < 26 * 26 * 26; ++tries) {
        // The counter moves on after each try and is kept between calls, so the next call does not
        // start with names already used.
        memcpy(at, gpath_counter, 3);
        gpath_advance();
        int fd = open(templ, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            return templ;
        }
        // Only a name already taken is worth another try; a missing directory or a refused
        // permission would fail the same way for each of the names.
        if (errno != EEXIST)
            break;
    }
    gerrno = -4;
    return nullptr;
}

int tqz_mkstemp(char *templ)
{
    return templ == nullptr ? -1 : mkostemp(templ, O_CLOEXEC);
}

int _ofreadable(const char *path)
{
    return gcvaccess(path, R_OK) == 0 ? 1 : 0;
}

char *tqz_getlogin(void)
{
    return getlogin();
}

int rhostname(char *buffer, int size)
{
    struct utsname u;
    if (size < 1 || uname(&u) != 0)
        return -1;
    snprintf(buffer, static_cast<size_t>(size), "%s", u.nodename);
    return 0;
}

int tqz_mkdir(const char *path, mode_t mode)
{
    /* The mode is applied exactly as the mask 02 would leave it, without touching the
     * process-wide file-creation mask. */
    mode_t want = mode & ~static_cast<mode_t>(02);
    // The chmod undoes what the process mask took away: for mode 0777, want is 0775, a mask of 077
    // leaves 0700, and chmod restores 0775. A directory that already existed keeps its mode.
    int r = mkdir(path, want);
    if (r == 0)
        chmod(path, want);
    return r;
}

int tqz_chksec_setumask(void)
{
    /* The file-creation mask is process-wide and other threads may create files: every
     * file the client creates gets its mode explicitly instead. */
    return 0;
}

// These wrappers pass their arguments straight on. Close-on-exec and the create rules of
// tqz_fd_open do not apply to them.
int tqz_open(const char *path, int flags, mode_t mode) { return open(path, flags, mode); }
int tqz_creat(const char *path, mode_t mode) { return creat(path, mode); }
int tqz_close(int fd) { return close(fd); }
ssize_t tqz_read(int fd, void *buf, size_t n) { return read(fd, buf, n); }
ssize_t tqz_write(int fd, const void *buf, size_t n) { return write(fd, buf, n); }
off_t tqz_lseek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }
int tqz_fd_close(int fd) { return close(fd); }
ssize_t tqz_fd_read(int fd, void *buf, size_t n) { return read(fd, buf, n); }
ssize_t tqz_fd_write(int fd, const void *buf, size_t n) { return write(fd, buf, n); }
int tqz_fp_close(FILE *fp) { return fclose(fp); }
size_t tqz_fp_read(FILE *fp, void *buf, size_t size, size_t count) { return fread(buf, size, count, fp); }
size_t tqz_fp_write(FILE *fp, const void *buf, size_t size, size_t count) { return fwrite(buf, size, count, fp); }

int tqz_fd_open(const char *path, int oflags, mode_t mode, int flags)
{
    int cloexec = (flags & TQZ_FD_KEEP_EXEC) ? 0 : O_CLOEXEC;
    if (flags & TQZ_FD_CHECK) {
        // The check opens read-only whatever oflags says, and judges the descriptor instead of the
        // path, so the file examined is the one handed out.
        int fd = open(path, O_RDONLY | cloexec);
        if (fd < 0)
            return fd;
        struct stat st;
        if (fstat(fd, &st) != 0) {
            close(fd);
            return -1;
        }
        // The -2 tells a file that others may write from one that could not be opened.
        if (st.st_mode & S_IWOTH) {
            close(fd);
            return -2;
        }
        return fd;
    }
    mode &= ~static_cast<mode_t>(S_IWOTH);
    // The creating flags are taken off so that the first open finds only an existing file.
    // Creation is a second open with O_EXCL, which fails if another process has made the file in
    // between.
    int base = oflags & ~(O_CREAT | O_EXCL | O_TRUNC);
    bool create = (oflags & O_CREAT) != 0;
    int fd;
    // A write-only open without append follows the "w" stream mode: TQZ_FD_CREATE empties an
    // existing file even without O_TRUNC. Append, read and read-write opens empty it only when
    // O_TRUNC was given.
    if ((oflags & O_ACCMODE) == O_WRONLY && !(oflags & O_APPEND)) {
        if (flags & TQZ_FD_CREATE) {
            fd = open(path, base | O_TRUNC | cloexec);
            if (fd < 0)
                fd = open(path, base | O_CREAT | O_EXCL | O_TRUNC | cloexec, mode);
        } else {
            fd = open(path, base | (oflags & O_TRUNC) | cloexec);
            if (fd < 0 && create)
                fd = open(path, base | O_CREAT | O_EXCL | (oflags & O_TRUNC) | cloexec, mode);
        }
    } else {
        fd = open(path, base | (oflags & O_TRUNC) | cloexec);
        if (fd < 0 && (create || (flags & TQZ_FD_CREATE)))
            fd = open(path, base | O_CREAT | O_EXCL | (oflags & O_TRUNC) | cloexec, mode);
    }
    // oflags may itself carry O_CLOEXEC, which base keeps, so the descriptor flag is cleared
    // explicitly when the caller wants it to survive exec.
    if (fd >= 0 && cloexec == 0) {
        int fl = fcntl(fd, F_GETFD);
        if (fl < 0 || fcntl(fd, F_SETFD, fl & ~FD_CLOEXEC) != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

FILE *tqz_fp_open(const char *path, int oflags, mode_t mode, int flags)
{
    static const char *const modes[] = {nullptr, nullptr, nullptr, "r", "r+", "rb", "rb+",
                                        "w", "w+", "wb", "wb+", "a", "a+", "ab", "ab+"};
    // The low byte of flags picks the stream mode, 3 for "r" up to 14 for "ab+". The TQZ_FD flags
    // lie above that byte, so both fit in one int.
    int index = flags & 0xff;
    if (index < 3 || index > 14)
        return nullptr;
    int fd = tqz_fd_open(path, oflags, mode, flags | TQZ_FD_CREATE);
    if (fd < 0)
        return nullptr;
    FILE *fp = fdopen(fd, modes[index]);
    // Without a stream nothing else owns the descriptor, so it is closed here.
    if (fp == nullptr)
        close(fd);
    return fp;
}

// Replaces path in place by its real absolute form. A missing name or one that is no directory is
// no error: the answer is 0 with resolved at 0 and path unchanged, so callers need to test both.
int _osfullpath(char *path, int size, int *resolved)
{
    *resolved = 0;
    if (gcvaccess(path, F_OK) != 0)
        return 0;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    /* realpath: the current directory is process-wide and other threads may use it. */
    char *real = realpath(path, nullptr);
    if (real == nullptr)
        return -922;
    *resolved = 1;
    int r = 0;
    if (static_cast<int>(strlen(real)) < size)
        strcpy(path, real);
    else
        r = -1;
    free(real);
    return r;
}

// Tries the name with ".dbs" added as a directory first, and otherwise resolves the directory that
// would hold it. With "stores" in /u/db, either way leads to "/u/db/stores", unless a link or a
// mount points elsewhere.
int _osrealdbn(const char *name, char *path, int size, char *host, int hostsize)
{
    if (path == nullptr || host == nullptr || size < 1 || hostsize < 1)
        return -1;
    path[0] = '\0';
    host[0] = '\0';
    if (name == nullptr)
        return 0;
    // An empty name means the current directory; the slash at its end keeps ".dbs" from being
    // added.
    std::string work = *name == '\0' ? std::string("./") : std::string(name);
    std::string component;
    bool strip = false;
    char buf[GPATH_DBPATH];
    int done = 0;
    int n = static_cast<int>(work.size());
    bool ends_in_slash = gpath_last_slash(work.c_str(), n) == n - 1;
    if (!ends_in_slash) {
        std::string dbs = work + ".dbs";
        if (!gpath_fits(dbs, sizeof buf))
            return -1;
        strcpy(buf, dbs.c_str());
        if (int r = _osfullpath(buf, sizeof buf, &done); r != 0)
            return r;
        strip = true;
        if (done) {
            work = buf;
        } else {
            // "x/y" splits into the directory "x/" and the component "y.dbs", which is put back
            // after the directory is resolved. A name without a slash is looked up in ".".
            int slash = gpath_last_slash(dbs.c_str(), static_cast<int>(dbs.size()));
            if (slash < 0) {
                component = dbs;
                work = ".";
            } else {
                component = dbs.substr(static_cast<size_t>(slash) + 1);
                work = dbs.substr(0, static_cast<size_t>(slash) + 1);
            }
        }
    }
    if (!done) {
        if (!gpath_fits(work, sizeof buf))
            return -1;
        strcpy(buf, work.c_str());
        if (int r = _osfullpath(buf, sizeof buf, &done); r != 0)
            return r;
        // When the directory does not exist either, the name goes back as given with an empty
        // host.
        if (!done)
            return gpath_put(path, size, name);
        work = buf;
    }
    if (int r = gpath_mount_of(work, path, size, host, hostsize); r != 0)
        return r;
    std::string result(path);
    if (!component.empty()) {
        if (result.empty() || result.back() != '/')
            result += '/';
        result += component;
    }
    // Removed only when the suffix was added above, so "a.dbs/" keeps it.
    if (strip && result.size() >= 4 && result.compare(result.size() - 4, 4, ".dbs") == 0)
        result.erase(result.size() - 4);
    return gpath_put(path, size, result);
}

// Keeps its own copy of dir, so the caller's string may go away afterwards.
void gpath_set_home(const char *dir)
{
    delete gpath_home;
    gpath_home = dir == nullptr ? nullptr : new std::string(dir);
}

void gpath_set_mounttab(const char *path)
{
    delete gpath_mounttab;
    gpath_mounttab = path == nullptr ? nullptr : new std::string(path);
}

} // extern "C"
