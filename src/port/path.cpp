// Paths are brought to one normal form as std::string, worked on there and copied into a static
// buffer at the end. path_normal is the first step of most operations, path_join puts names
// together, path_absolute also resolves "." and "..", and path_result makes the final copy with
// the length check. File queries normalise first and then ask the system, several of them through
// path_GetInfo, whose single record in path_state is overwritten by the next such call. Arguments
// are copied before a result buffer is written, so one operation's buffer can be passed straight
// into another.
#define QVD_SRC "src/port/path"
#include "port/path.h"
#include "port/env.h"
#include "port/str.h"
#include "util/qvd.h"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>

namespace {

/* The module's process-wide state: the case mode, the file information record and one
 * result buffer per operation that returns a path. */
struct path_state_t {
    int case_mode = CASE_PRESERVE;
    // Filled by path_GetInfo; Path_IsThere, Path_GetTypeL and Path_IsEquivalent use local records
    // and leave it alone.
    f64_stat_t info;
    char normalize[PATH_BUFSIZE];
    char make_lcd[PATH_BUFSIZE];
    char normalize_case[PATH_BUFSIZE];
    char make_absolute[PATH_BUFSIZE];
    char add_name[PATH_BUFSIZE];
    char add_name_raw[PATH_BUFSIZE];
    char name_last[PATH_BUFSIZE];
    char name_first[PATH_BUFSIZE];
    char remove_last[PATH_BUFSIZE];
    char remove_first[PATH_BUFSIZE];
    char subpath[PATH_BUFSIZE];
    char alternate[PATH_BUFSIZE];
    char expand[PATH_BUFSIZE];
    char current[PATH_BUFSIZE];
    // A writable empty text, so that Path_GetOwner can answer "no name" as a char * without a
    // null.
    char owner_none[1];
};
path_state_t path_state;

/* A text into a result buffer; null with ENAMETOOLONG when it does not fit. */
char *path_result(const std::string &text, char *buffer)
{
    // Exactly 1024 characters still fit, since the buffer has one more byte for the terminator. A
    // refused text leaves the buffer's old content in place.
    if (text.size() > PATH_MAXLEN) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

/* Backslashes become '/', and every '/' swallows the separators after it. */
void path_NormalizeSeparators(std::string &path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\')
            c = '/';
        // Looking at the last character written, not the last one read, makes mixed runs collapse
        // too: "a\\/b" gives "a/b". A leading "//" also becomes a single '/'.
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out.push_back(c);
    }
    path.swap(out);
}

/* Trailing separators go, except the root's. */
void path_RemoveSeparator(std::string &path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
}

void path_RemoveSeparatorStart(std::string &path)
{
    // A text of separators only, such as "/", has no other character to find and becomes empty.
    size_t n = path.find_first_not_of('/');
    path.erase(0, n == std::string::npos ? path.size() : n);
}

void path_AddSeparator(std::string &path)
{
    // An empty directory gets no separator; otherwise joining "" and "x" would turn a relative
    // name into "/x".
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
}

void path_NormalizeCase(std::string &)
{
    /* Path names keep their case on this platform, whatever the case mode. */
}

// Joins without normalising: backslashes and inner runs of '/' stay for the caller to clean up.
// Only trailing '/' are cut from the result.
std::string path_join(const char *directory, const char *name)
{
    std::string joined(directory);
    path_AddSeparator(joined);
    if (Path_IsAbsolute(name)) {
        fprintf(stderr, "Warning: Cannot add absolute path %s to %s !!!\n", name, directory);
        // An absolute name is still joined, without its first '/': "/usr" and "/lib" give
        // "/usr/lib" after the warning.
        joined.append(name + 1);
    } else {
        std::string rest(name);
        path_RemoveSeparatorStart(rest);
        joined.append(rest);
    }
    path_RemoveSeparator(joined);
    return joined;
}

/* The home directory of a user as a copy; false when the user is unknown. */
bool path_home(const std::string &user, std::string *home)
{
    // Path_GetHome sets ENOENT for an unknown user, which is no error while normalising, so the
    // caller's errno is put back.
    int saved = errno;
    const char *dir = Path_GetHome(user.c_str());
    errno = saved;
    if (dir == nullptr)
        return false;
    // The pointer belongs to the user database and the next lookup may overwrite it, hence the
    // copy.
    home->assign(dir);
    return true;
}

// The order matters: separators are unified first, so that "~ann\docs" is split at a '/' like
// "~ann/docs". "." and ".." are left in place; only path_absolute resolves them.
std::string path_normal(const char *path)
{
    QVD_NIL(path);
    std::string text(path);
    path_NormalizeSeparators(text);
    if (!text.empty() && text[0] == '~') {
        size_t slash = text.find('/', 1);
        // For "~ann/docs" slash is 4, so user is "ann" and rest is "docs". A plain "~" gives an
        // empty user, which Path_GetHome takes as the effective user.
        std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        std::string rest = slash == std::string::npos ? std::string() : text.substr(slash + 1);
        std::string home;
        /* An unknown user's "~name" is kept: dropping it would name another file. */
        if (path_home(user, &home)) {
            text = path_join(home.c_str(), rest.c_str());
            // The home directory comes from the user database as it was entered there, so its
            // separators need the same treatment.
            path_NormalizeSeparators(text);
        }
    }
    path_RemoveSeparator(text);
    path_NormalizeCase(text);
    return text;
}

// Expects the normal form, where no trailing '/' can hide the last name. The root gives an empty
// text.
std::string path_last_name(const std::string &normal)
{
    size_t slash = normal.rfind('/');
    return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

// "/a/b" gives "/a", "/a" gives "/", and "a" gives an empty text. The root stays itself, so a loop
// that climbs with this must test for "/" to end.
std::string path_without_last(const std::string &normal)
{
    if (normal == "/")
        return normal;
    size_t slash = normal.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    return normal.substr(0, slash);
}

// Prefers the name in QVD_PWD over the system's, which keeps a path through symbolic links as it
// was entered. An empty text means that getcwd failed.
std::string path_current()
{
    int saved = errno;
    const char *pwd = Env_Get("QVD_PWD");
    errno = saved;
    if (pwd != nullptr && pwd[0] == '/' && strlen(pwd) <= PATH_MAXLEN) {
        struct stat named;
        struct stat dot;
        // The variable may be stale after a change of directory, so it counts only when device and
        // inode both match those of ".".
        if (stat(pwd, &named) == 0 && stat(".", &dot) == 0 && named.st_ino == dot.st_ino &&
            named.st_dev == dot.st_dev)
            return pwd;
    }
    char buffer[PATH_BUFSIZE];
    if (getcwd(buffer, sizeof buffer) == nullptr)
        return std::string();
    return buffer;
}

// Works on the text alone once the path is absolute: a ".." removes the name before it even when
// that name is a symbolic link. An empty path gives the current directory.
std::string path_absolute(const char *path)
{
    std::string text = path_normal(path);
    // Tested after normalising, because "~/x" and "\x" become absolute only then.
    if (!Path_IsAbsolute(text.c_str())) {
        std::string current = path_current();
        text = path_normal(path_join(current.c_str(), text.c_str()).c_str());
    }
    // The added '/' lets a final "/." or "/.." match the searches below, which look for a
    // separator on both sides.
    text.push_back('/');
    for (size_t at; (at = text.find("/./")) != std::string::npos;)
        text.replace(at, 3, "/");
    // "/a/b/../c/" has its match at 4: the prefix "/a/b" shrinks to "/a" and the rest from 7 is
    // "/c/", giving "/a/c/". In "/../x/" the prefix is empty, so a ".." above the root simply
    // disappears.
    for (size_t at; (at = text.find("/../")) != std::string::npos;) {
        std::string prefix = text.substr(0, at);
        if (prefix != "/") {
            size_t slash = prefix.rfind('/');
            prefix.erase(slash == std::string::npos ? 0 : slash);
        }
        text = prefix + text.substr(at + 3);
    }
    path_RemoveSeparator(text);
    return text;
}

// Both texts must be in normal form. The test is textual, so links and ".." are not resolved; an
// empty a contains everything.
bool path_is_subpath(const std::string &a, const std::string &b)
{
    if (a.empty())
        return true;
    if (b.compare(0, a.size(), a) != 0)
        return false;
    // A common beginning must end at a name boundary: "/a/b" holds "/a/b/c" but not "/a/bc". The
    // root already ends in '/', so it needs no further check.
    return a.back() == '/' || b.size() == a.size() || b[a.size()] == '/';
}

int path_access(const char *path, int how)
{
    std::string normal = path_normal(path);
    return access(normal.c_str(), how) == 0 ? 1 : 0;
}

int path_type(const char *path)
{
    const f64_stat_t *info = path_GetInfo(path);
    if (info != nullptr) {
        if (S_ISDIR(info->mode))
            return PATH_DIR;
        if (S_ISREG(info->mode))
            return PATH_FILE;
    }
    // Reached for a missing path, but also for a device, a socket or a dangling link, which exist
    // and are neither file nor directory.
    errno = ENOENT;
    return PATH_NONE;
}

} // namespace

extern "C" char *path_AddName(const char *directory, const char *name)
{
    QVD_NIL(directory);
    QVD_NIL(name);
    return path_result(path_join(directory, name), path_state.add_name_raw);
}

// path and out may be the same buffer, since the text is complete before it is copied. On failure
// out is unchanged.
extern "C" int path_Normalize(const char *path, char *out)
{
    QVD_NIL(out);
    return path_result(path_normal(path), out) != nullptr ? 1 : 0;
}

extern "C" f64_stat_t *path_GetInfo(const char *path)
{
    QVD_NIL(path);
    if (path[0] == '\0')
        return nullptr;
    std::string normal = path_normal(path);
    // stat fails on a dangling link; lstat then supplies the record of the link itself.
    if (f64_stat(normal.c_str(), &path_state.info) == 0 || f64_lstat(normal.c_str(), &path_state.info) == 0)
        return &path_state.info;
    return nullptr;
}

extern "C" char *Path_Normalize(const char *path)
{
    return path_result(path_normal(path), path_state.normalize);
}

// Same text as Path_Normalize, but in its own buffer, so neither call overwrites the other's
// result.
extern "C" char *Path_MakeLcd(const char *path)
{
    return path_result(path_normal(path), path_state.make_lcd);
}

// Copies the text as given: separators and "~" are not touched, unlike in Path_Normalize.
extern "C" char *Path_NormalizeCase(const char *path)
{
    QVD_NIL(path);
    return path_result(path, path_state.normalize_case);
}

extern "C" char *Path_MakeAbsolute(const char *path)
{
    return path_result(path_absolute(path), path_state.make_absolute);
}

// Normalises after joining, so a "~" at the start of name is not expanded under a non-empty
// directory: "a" and "~/b" give "a/~/b".
extern "C" char *Path_AddName(const char *directory, const char *name)
{
    QVD_NIL(directory);
    QVD_NIL(name);
    std::string joined = path_join(directory, name);
    return path_result(path_normal(joined.c_str()), path_state.add_name);
}

extern "C" char *Path_GetNameLast(const char *path)
{
    return path_result(path_last_name(path_normal(path)), path_state.name_last);
}

// "/usr/lib" gives "usr"; the root gives an empty text.
extern "C" char *Path_GetNameFirst(const char *path)
{
    std::string normal = path_normal(path);
    path_RemoveSeparatorStart(normal);
    size_t slash = normal.find('/');
    if (slash != std::string::npos)
        normal.erase(slash);
    return path_result(normal, path_state.name_first);
}

extern "C" char *Path_RemoveNameLast(const char *path)
{
    return path_result(path_without_last(path_normal(path)), path_state.remove_last);
}

// "/usr/lib/x" gives "lib/x", without a leading separator even when the path was absolute.
extern "C" char *Path_RemoveNameFirst(const char *path)
{
    std::string normal = path_normal(path);
    path_RemoveSeparatorStart(normal);
    size_t slash = normal.find('/');
    std::string rest = slash == std::string::npos ? std::string() : normal.substr(slash + 1);
    if (rest.empty())
        errno = ENOENT;
    return path_result(rest, path_state.remove_first);
}

// For "/a" and "/a/b/c" the answer is "b/c". An empty text means either that the paths are equal
// or that longer does not lie inside path.
extern "C" char *Path_GetSubpath(const char *path, const char *longer)
{
    std::string a = path_normal(path);
    std::string b = path_normal(longer);
    std::string sub;
    if (path_is_subpath(a, b)) {
        if (a.empty()) {
            sub = b;
        } else {
            sub = b.substr(a.size());
            path_RemoveSeparatorStart(sub);
        }
    }
    return path_result(sub, path_state.subpath);
}

extern "C" int Path_IsAbsolute(const char *path)
{
    QVD_NIL(path);
    return path[0] == '/' ? 1 : 0;
}

extern "C" int Path_IsRoot(const char *path)
{
    QVD_NIL(path);
    return strcmp(path, "/") == 0 ? 1 : 0;
}

extern "C" int Path_IsUNC(const char *) { return 0; }

// Asks about the normal form: "a/" loses its separator and gives 0, while a "~" replaced by a home
// directory such as "/home/ann" gives 1.
extern "C" int Path_IsSeparated(const char *path)
{
    return path_normal(path).find('/') != std::string::npos ? 1 : 0;
}

extern "C" int Path_IsHidden(const char *path)
{
    std::string last = path_last_name(path_normal(path));
    return !last.empty() && last[0] == '.' ? 1 : 0;
}

extern "C" int Path_IsIdentical(const char *a, const char *b)
{
    return path_normal(a) == path_normal(b) ? 1 : 0;
}

extern "C" int Path_IsSubpath(const char *a, const char *b)
{
    return path_is_subpath(path_normal(a), path_normal(b)) ? 1 : 0;
}

extern "C" const char *Path_GetSeparator(void) { return "/"; }
extern "C" const char *Path_GetTemp(void) { return "/tmp"; }
extern "C" const char *Path_GetNull(void) { return "/dev/null"; }

extern "C" int Path_SetCaseMode(int mode)
{
    // An unknown mode is refused and the former one stays in force.
    if (mode != CASE_PRESERVE && mode != CASE_LOWER && mode != CASE_UPPER)
        return 0;
    path_state.case_mode = mode;
    return 1;
}

extern "C" int Path_GetCaseMode(void) { return path_state.case_mode; }

/* Hiding is a matter of the name here, which these do not change. */
extern "C" int Path_MakeHidden(const char *) { return 1; }
extern "C" int Path_MakeVisible(const char *) { return 1; }

extern "C" char *Path_Expand(const char *path)
{
    QVD_NIL(path);
    const char *expanded = Env_Expand(path);
    if (expanded == nullptr)
        return nullptr;
    return path_result(path_normal(expanded), path_state.expand);
}

extern "C" int Path_IsThere(const char *path)
{
    QVD_NIL(path);
    while (*path == ' ' || *path == '\t')
        ++path;
    if (*path == '\0') {
        errno = ENOENT;
        return 0;
    }
    // A local record, so that a pointer obtained earlier from path_GetInfo keeps its content.
    f64_stat_t info;
    return f64_lstat(path_normal(path).c_str(), &info) == 0 ? 1 : 0;
}

extern "C" char *Path_GetAlternate(const char *path)
{
    if (!Path_IsThere(path))
        return nullptr;
    return path_result(path_normal(path), path_state.alternate);
}

extern "C" int Path_GetType(const char *path) { return path_type(path); }

extern "C" int Path_GetTypeL(const char *path)
{
    QVD_NIL(path);
    if (path[0] == '\0') {
        errno = ENOENT;
        return PATH_NONE;
    }
    f64_stat_t info;
    // Normalising has cut any trailing '/', which would make lstat follow the link: "link/" is
    // therefore examined as the link itself.
    if (f64_lstat(path_normal(path).c_str(), &info) == 0 && S_ISLNK(info.mode))
        return PATH_LINK;
    return path_type(path);
}

extern "C" int Path_IsFile(const char *path) { return Path_GetType(path) == PATH_FILE ? 1 : 0; }
extern "C" int Path_IsDir(const char *path) { return Path_GetType(path) == PATH_DIR ? 1 : 0; }
extern "C" int Path_IsLink(const char *path) { return Path_GetTypeL(path) == PATH_LINK ? 1 : 0; }
extern "C" int Path_IsReadable(const char *path) { return path_access(path, R_OK); }
extern "C" int Path_IsWritable(const char *path) { return path_access(path, W_OK); }
extern "C" int Path_IsExecutable(const char *path) { return path_access(path, X_OK); }

// Resolves both paths and compares device and inode, so different names of one file count as
// equal. With /link pointing to /data, the missing "/data/new" and "/link/new" agree in "new", and
// then their directories prove to be the same one.
extern "C" int Path_IsEquivalent(const char *a, const char *b)
{
    std::string pa = path_absolute(a);
    std::string pb = path_absolute(b);
    f64_stat_t ia;
    f64_stat_t ib;
    /* Names that do not exist yet are compared one by one up to a directory that does. */
    while (f64_stat(pa.c_str(), &ia) != 0 || f64_stat(pb.c_str(), &ib) != 0) {
        // Each pass takes one name off both paths, so the loop ends here at the latest, when no
        // parent is left to try.
        if (pa.empty() || pb.empty() || pa == "/" || pb == "/")
            return 0;
        if (path_last_name(pa) != path_last_name(pb))
            return 0;
        pa = path_without_last(pa);
        pb = path_without_last(pb);
    }
    // The loop is left only when both stat calls succeeded in the same test, so both records are
    // filled here.
    return ia.ino == ib.ino && ia.dev == ib.dev ? 1 : 0;
}

extern "C" int Path_GetTimeAccess(const char *path)
{
    const f64_stat_t *info = path_GetInfo(path);
    return info != nullptr ? info->atime : -1;
}

extern "C" int Path_GetTimeModify(const char *path)
{
    const f64_stat_t *info = path_GetInfo(path);
    return info != nullptr ? info->mtime : -1;
}

extern "C" int Path_GetTimeCreate(const char *path)
{
    const f64_stat_t *info = path_GetInfo(path);
    return info != nullptr ? info->ctime : -1;
}

extern "C" char *Path_GetOwner(const char *path)
{
    path_state.owner_none[0] = '\0';
    // Must come before getpwuid: normalising a "~" path makes a user lookup of its own, which
    // could overwrite the entry.
    const f64_stat_t *info = path_GetInfo(path);
    if (info == nullptr)
        return path_state.owner_none;
    struct passwd *pw = getpwuid(static_cast<uid_t>(info->uid));
    return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : path_state.owner_none;
}

extern "C" int Path_SetTime(const char *path, int access_time, int modify_time)
{
    struct utimbuf times;
    times.actime = access_time;
    times.modtime = modify_time;
    return utime(path_normal(path).c_str(), &times) == 0 ? 1 : 0;
}

extern "C" int Path_SetTimeAccess(const char *path, int access_time)
{
    // utime sets both times at once, so the current modification time is read first and written
    // back, in whole seconds.
    return Path_SetTime(path, access_time, Path_GetTimeModify(path));
}

extern "C" int Path_SetTimeModify(const char *path, int modify_time)
{
    return Path_SetTime(path, Path_GetTimeAccess(path), modify_time);
}

extern "C" char *Path_GetCurrent(void)
{
    return path_result(path_current(), path_state.current);
}

// The answer points into the user database's own storage. Path_GetOwner and the normalising of any
// "~" path are lookups too, so copy it before calling them.
extern "C" char *Path_GetHome(const char *user)
{
    struct passwd *pw = user == nullptr || user[0] == '\0' ? getpwuid(geteuid()) : getpwnam(user);
    if (pw == nullptr || pw->pw_dir == nullptr) {
        // getpwnam may leave errno untouched when it finds no entry, so the cause is set here.
        errno = ENOENT;
        return nullptr;
    }
    return pw->pw_dir;
}
