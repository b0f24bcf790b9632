#define QVD_SRC "src/port/path_tree"
/*
 * path_tree.cpp - the second half of the path module: directory trees, the stack and
 * the store of current directories, unique names, file-name limits, and the functions
 * of the built-in module "Path".
 *
 * Trees are walked through directory descriptors (openat, unlinkat) and no symbolic
 * link found inside a tree is ever followed: a link is an entry like a file, removed
 * itself. Unique names are claimed by creating them (O_CREAT|O_EXCL|O_NOFOLLOW), so two
 * processes drawing names from one directory at the same time never get the same one.
 * The process's file-creation mask is read by nobody here and never changed: exact
 * permission bits are set on the new object afterwards.
 */
#include "port/linklist.h"
#include "port/path.h"
#include "util/qvd.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr const char *PATH_STACK_NAME = "Path API stack";
constexpr const char *PATH_STORE_NAME = "Path API storage";

/* What is made for unique names is the maker's alone: the name as an empty file, a
 * missing directory for it owner-only as well. */
constexpr mode_t PATH_UNIQUE_FILE_MODE = 0600;
constexpr mode_t PATH_UNIQUE_DIR_MODE = 0700;

constexpr const char *PATH_TEMP_STARS = "******.TMP";      /* two counter letters, four of the pid */
constexpr const char *PATH_TEMP_STARS_LONG = "********.TMP"; /* four counter letters */

/* More stars than this give the last four to the process id. */
constexpr size_t PATH_UNIQUE_MAX_COUNTER_STARS = 5;
constexpr size_t PATH_UNIQUE_PID_STARS = 4;

/* The module's process-wide state. The lists hold heap copies that they own; they are
 * made on first use and last for the process. */
Linklist_t *Path_LinklistStack = nullptr; /* current directories, last pushed last */
Linklist_t *Path_LinklistStore = nullptr; /* store entries: see path_store_entry */
struct path_tree_state_t {
    int32_t next_handle = 1;    /* next store handle to try; never -1 */
    unsigned counter = 0;       /* unique-name counter; only grows (and wraps) */
    char unique[PATH_BUFSIZE];  /* result of Path_MakeUnique */
};
path_tree_state_t tree_state;

/* A store entry, as the owned copy of one list element: the handle (4 bytes, host
 * order; it never leaves the process) followed by the NUL-terminated directory text. */
constexpr size_t PATH_STORE_TEXT = sizeof(int32_t);

int32_t path_store_handle(const void *element)
{
    int32_t handle;
    memcpy(&handle, element, sizeof handle);
    return handle;
}

int path_store_match(const void *element, const void *key)
{
    return path_store_handle(element) == *static_cast<const int32_t *>(key) ? 0 : 1;
}

/* Puts the store's cursor on the entry of a handle; 0 with ENOENT when there is none. */
int path_store_find(int handle)
{
    if (!path_InitLinklistStore())
        return 0;
    int32_t key = handle;
    if (handle == -1 || !Linklist_GoFirstSearch(Path_LinklistStore, path_store_match, &key)) {
        errno = ENOENT;
        return 0;
    }
    return 1;
}

/* Sets exactly the permission bits on a directory this module has just made, through
 * a descriptor that cannot be a link someone put in its place. */
int path_set_dir_mode(const char *dir, mode_t mode)
{
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        /* A mask that takes the owner's own bits leaves no way in but by name. */
        if (errno != EACCES)
            return 0;
        return fchmodat(AT_FDCWD, dir, mode, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
    }
    /* A set-group-id bit inherited from the parent keeps new entries in its group,
     * as it would for a directory made with the mode directly. */
    struct stat info;
    if (fstat(fd, &info) == 0)
        mode |= info.st_mode & S_ISGID;
    int ok = fchmod(fd, mode) == 0 ? 1 : 0;
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

/* One directory of Path_Create: made with the mode, or already there as a directory.
 * It is first made owner-only, so that it is never more open than asked for. */
int path_make_dir(const char *dir, mode_t mode)
{
    if (mkdir(dir, S_IRWXU) == 0)
        return path_set_dir_mode(dir, mode);
    int saved = errno;
    struct stat info;
    if (stat(dir, &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return 1;
        saved = ENOTDIR;
    }
    errno = saved;
    return 0;
}

/* Adds permission bits to an entry of a directory without following it when it is a
 * link; failures are left to the removal that follows. */
void path_add_mode_at(int dirfd, const char *name, mode_t mode, mode_t add)
{
    int saved = errno;
    (void)fchmodat(dirfd, name, (mode & 07777) | add, AT_SYMLINK_NOFOLLOW);
    errno = saved;
}

int path_remove_at(int dirfd, const char *name, bool force);

/* Empties the directory open on fd. The names are read first and removed afterwards,
 * so that removing does not disturb the reading. */
int path_empty_dir(int fd, bool force)
{
    int listfd = dup(fd);
    if (listfd < 0)
        return 0;
    DIR *dir = fdopendir(listfd);
    if (dir == nullptr) {
        int saved = errno;
        close(listfd);
        errno = saved;
        return 0;
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(dir);
        if (entry == nullptr)
            break;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        names.emplace_back(entry->d_name);
    }
    int saved = errno;
    closedir(dir);
    if (saved != 0) {
        errno = saved;
        return 0;
    }
    for (const std::string &name : names) {
        if (!path_remove_at(fd, name.c_str(), force))
            return 0;
    }
    return 1;
}

/* Removes one entry of the directory dirfd: a directory with everything in it, any
 * other kind of object (a symbolic link included) by unlinking the name. */
int path_remove_at(int dirfd, const char *name, bool force)
{
    struct stat info;
    if (fstatat(dirfd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (!S_ISDIR(info.st_mode)) {
        if (force && !S_ISLNK(info.st_mode))
            path_add_mode_at(dirfd, name, info.st_mode, S_IWUSR);
        return unlinkat(dirfd, name, 0) == 0 ? 1 : 0;
    }
    /* Emptying a directory takes reading, searching and writing it. */
    if (force)
        path_add_mode_at(dirfd, name, info.st_mode, S_IRWXU);
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int ok = path_empty_dir(fd, force);
    int saved = errno;
    close(fd);
    if (!ok) {
        errno = saved;
        return 0;
    }
    return unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 1 : 0;
}

/* The next name to try: the counter positions turn like an odometer, the first one
 * fastest; every step that does not wrap all of them counts on the counter. */
void path_unique_advance(char *name, const std::vector<size_t> &positions, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        char &letter = name[positions[i]];
        if (letter < 'Z') {
            ++letter;
            ++tree_state.counter;
            return;
        }
        letter = 'A';
    }
}

/* 26 to the power n, held at the largest count when it does not fit. */
uint64_t path_unique_tries(size_t n)
{
    uint64_t tries = 1;
    for (size_t i = 0; i < n; i++) {
        if (tries > UINT64_MAX / 26)
            return UINT64_MAX;
        tries *= 26;
    }
    return tries;
}

/* A temporary-name pattern in the temporary directory: "T_" with up to two letters of
 * the prefix in its place, then the stars. A separator from the prefix would make the
 * name a path into another directory, so it becomes '_'. */
char *path_temp_unique(const char *prefix, const char *stars)
{
    std::string name = "T_";
    if (prefix != nullptr) {
        for (size_t i = 0; i < 2 && prefix[i] != '\0'; i++)
            name[i] = prefix[i] == '/' || prefix[i] == '\\' ? '_' : prefix[i];
    }
    name += stars;
    const char *joined = Path_AddName(Path_GetTemp(), name.c_str());
    if (joined == nullptr)
        return nullptr;
    std::string pattern(joined);
    return Path_MakeUnique(pattern.c_str());
}

bool path_is_none(const char *limit) { return strcasecmp(limit, "NONE") == 0; }

/* One name against the limit: without '.', at most before characters; with one '.'
 * not in front, at most before characters ahead of it and after behind it. */
bool path_name_fits(const std::string &name, int before, int after)
{
    size_t dot = name.find('.');
    if (dot == std::string::npos)
        return before >= 0 && name.size() <= static_cast<size_t>(before);
    if (dot == 0 || name.find('.', dot + 1) != std::string::npos)
        return false;
    return before >= 0 && after >= 0 && dot <= static_cast<size_t>(before) &&
           name.size() - dot - 1 <= static_cast<size_t>(after);
}

} // namespace

/* Directories and deletion. */

extern "C" int Path_Create(const char *path, int mode)
{
    QVD_NIL(path);
    const char *absolute = Path_MakeAbsolute(path);
    if (absolute == nullptr)
        return 0;
    std::string text(absolute);
    text.push_back('/');
    mode_t bits = static_cast<mode_t>(mode) & 07777;
    for (size_t at = text.find('/', 1); at != std::string::npos; at = text.find('/', at + 1)) {
        text[at] = '\0';
        int ok = path_make_dir(text.c_str(), bits);
        text[at] = '/';
        if (!ok)
            return 0;
    }
    return 1;
}

extern "C" int Path_Delete(const char *path, int force)
{
    QVD_NIL(path);
    if (path[0] == '\0') {
        errno = ENOENT;
        return 0;
    }
    const char *absolute = Path_MakeAbsolute(path);
    if (absolute == nullptr)
        return 0;
    std::string target(absolute);
    /* The root has no parent to remove it from. */
    if (target == "/") {
        errno = EBUSY;
        return 0;
    }
    struct stat info;
    if (lstat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        const char *current = Path_GetCurrent();
        std::string here = current != nullptr ? current : "";
        if (!here.empty() && Path_IsSubpath(target.c_str(), here.c_str())) {
            const char *parent = Path_RemoveNameLast(target.c_str());
            if (parent == nullptr || chdir(parent[0] != '\0' ? parent : ".") != 0)
                return 0;
        }
    }
    const char *parent_text = Path_RemoveNameLast(target.c_str());
    std::string parent = parent_text != nullptr ? parent_text : "";
    const char *name_text = Path_GetNameLast(target.c_str());
    std::string name = name_text != nullptr ? name_text : "";
    int dirfd = AT_FDCWD;
    if (!parent.empty()) {
        dirfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirfd < 0)
            return 0;
    }
    int ok = path_remove_at(dirfd, name.c_str(), force != 0);
    if (dirfd != AT_FDCWD) {
        int saved = errno;
        close(dirfd);
        errno = saved;
    }
    return ok;
}

extern "C" int Path_Destroy(const char *path) { return Path_Delete(path, 1); }

extern "C" int path_MakeWritable(const char *path)
{
    QVD_NIL(path);
    char normal[PATH_BUFSIZE];
    if (!path_Normalize(path, normal))
        return 0;
    struct stat info;
    if (stat(normal, &info) != 0)
        return 0;
    return chmod(normal, (info.st_mode & 07777) | S_IWUSR) == 0 ? 1 : 0;
}

/* Current directories. */

extern "C" int path_InitLinklistStack(void)
{
    if (Linklist_IsCreated(Path_LinklistStack))
        return 1;
    return Linklist_Create(&Path_LinklistStack, PATH_STACK_NAME);
}

extern "C" int path_InitLinklistStore(void)
{
    if (Linklist_IsCreated(Path_LinklistStore))
        return 1;
    return Linklist_Create(&Path_LinklistStore, PATH_STORE_NAME);
}

extern "C" char *path_GetCurrents(void) { return Path_GetCurrent(); }

extern "C" int path_SetCurrents(const char *text)
{
    QVD_NIL(text);
    return chdir(text) == 0 ? 1 : 0;
}

/* The current directory as a copy; false when the system cannot tell it, for an entry
 * without a directory could never be returned to. */
static bool path_current_copy(std::string *out)
{
    errno = 0;
    const char *current = path_GetCurrents();
    if (current == nullptr || current[0] == '\0') {
        if (errno == 0)
            errno = ENOENT;
        return false;
    }
    out->assign(current);
    return true;
}

extern "C" int Path_PushCurrent(void)
{
    if (!path_InitLinklistStack())
        return 0;
    std::string current;
    if (!path_current_copy(&current))
        return 0;
    return Linklist_PushCopy(Path_LinklistStack, current.c_str(), static_cast<int>(current.size() + 1));
}

extern "C" int Path_PopCurrent(void)
{
    if (!path_InitLinklistStack())
        return 0;
    void *element = nullptr;
    if (!Linklist_GoLastGet(Path_LinklistStack, &element) || element == nullptr)
        return 0;
    if (!path_SetCurrents(static_cast<const char *>(element)))
        return 0;
    return Linklist_Pop(Path_LinklistStack, &element);
}

extern "C" int Path_Pop(void)
{
    if (!path_InitLinklistStack())
        return 0;
    void *element = nullptr;
    return Linklist_Pop(Path_LinklistStack, &element);
}

extern "C" int Path_SaveCurrent(void)
{
    if (!path_InitLinklistStore())
        return -1;
    std::string current;
    if (!path_current_copy(&current))
        return -1;
    /* Handles count up from 1, skip -1 and 0 when they wrap, and skip any still in use. */
    int32_t handle = tree_state.next_handle;
    int count = Linklist_Count(Path_LinklistStore);
    for (int tries = 0; tries <= count; tries++) {
        if (handle == -1 || handle == 0)
            handle = 1;
        if (!Linklist_GoFirstSearch(Path_LinklistStore, path_store_match, &handle))
            break;
        handle = handle == INT32_MAX ? 1 : handle + 1;
    }
    std::vector<char> entry(PATH_STORE_TEXT + current.size() + 1);
    memcpy(entry.data(), &handle, sizeof handle);
    memcpy(entry.data() + PATH_STORE_TEXT, current.c_str(), current.size() + 1);
    if (!Linklist_AddCopy(Path_LinklistStore, entry.data(), static_cast<int>(entry.size())))
        return -1;
    tree_state.next_handle = handle == INT32_MAX ? 1 : handle + 1;
    return handle;
}

extern "C" int Path_RestoreCurrent(int handle)
{
    if (!path_store_find(handle))
        return 0;
    void *element = nullptr;
    if (!Linklist_Get(Path_LinklistStore, &element) || element == nullptr)
        return 0;
    return path_SetCurrents(static_cast<const char *>(element) + PATH_STORE_TEXT);
}

extern "C" int Path_Free(int handle)
{
    if (!path_store_find(handle))
        return 0;
    return Linklist_Remove(Path_LinklistStore);
}

/* Unique and temporary names. */

extern "C" char *Path_MakeUnique(const char *pattern)
{
    QVD_NIL(pattern);
    const char *absolute = Path_MakeAbsolute(pattern);
    if (absolute == nullptr)
        return nullptr;
    char *name = tree_state.unique;
    snprintf(name, PATH_BUFSIZE, "%s", absolute);

    std::vector<size_t> positions;
    for (size_t i = 0; name[i] != '\0'; i++) {
        if (name[i] == '*') {
            name[i] = 'A';
            positions.push_back(i);
        }
    }
    size_t n = positions.size();
    if (n > PATH_UNIQUE_MAX_COUNTER_STARS) {
        unsigned pid = static_cast<unsigned>(getpid());
        for (size_t k = 0; k < PATH_UNIQUE_PID_STARS; k++)
            name[positions[n - 1 - k]] = static_cast<char>('A' + ((pid >> (4 * k)) & 0xF));
        n -= PATH_UNIQUE_PID_STARS;
    }
    unsigned value = tree_state.counter;
    for (size_t i = 0; i < n; i++) {
        name[positions[i]] = static_cast<char>('A' + value % 26);
        value /= 26;
    }
    ++tree_state.counter;
    uint64_t tries = path_unique_tries(n);

    const char *dir_text = Path_RemoveNameLast(name);
    std::string dir = dir_text != nullptr ? dir_text : "";
    if (!dir.empty() && !Path_IsDir(dir.c_str()) && !Path_Create(dir.c_str(), PATH_UNIQUE_DIR_MODE)) {
        name[0] = '\0';
        return name;
    }
    for (uint64_t tried = 0; tried < tries; tried++) {
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PATH_UNIQUE_FILE_MODE);
        if (fd >= 0) {
            close(fd);
            return name;
        }
        if (errno != EEXIST)
            return nullptr;
        path_unique_advance(name, positions, n);
    }
    errno = EEXIST;
    return nullptr;
}

extern "C" char *Path_GetTempUniquePrefix(const char *prefix) { return path_temp_unique(prefix, PATH_TEMP_STARS); }

extern "C" char *Path_GetTempUniquePrefixLong(const char *prefix)
{
    return path_temp_unique(prefix, PATH_TEMP_STARS_LONG);
}

extern "C" char *Path_GetTempUnique(void) { return path_temp_unique(nullptr, PATH_TEMP_STARS); }

extern "C" char *Path_GetTempUniqueLong(void) { return path_temp_unique(nullptr, PATH_TEMP_STARS_LONG); }

/* File-name limits. */

extern "C" int Path_ValidFlimit(const char *limit)
{
    if (limit == nullptr || path_is_none(limit))
        return 1;
    size_t before = strspn(limit, "0123456789");
    if (before == 0 || limit[before] != '.')
        return 0;
    const char *rest = limit + before + 1;
    size_t after = strspn(rest, "0123456789");
    return after > 0 && rest[after] == '\0' ? 1 : 0;
}

extern "C" int Path_CheckFlimit(const char *path, const char *limit)
{
    QVD_NIL(path);
    if (limit == nullptr || path_is_none(limit))
        return 1;
    int before = 0;
    int after = 0;
    if (sscanf(limit, "%d.%d", &before, &after) != 2) {
        errno = EINVAL;
        return 0;
    }
    char normal[PATH_BUFSIZE];
    if (!path_Normalize(path, normal))
        return 0;
    std::string text(normal);
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        size_t end = slash == std::string::npos ? text.size() : slash;
        if (end > start && !path_name_fits(text.substr(start, end - start), before, after))
            return 0;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return 1;
}

/* The rows of the built-in module "Path". */
#define PATH_CCALL_DEFINE(result, name, params, args)                                      \
    extern "C" result Path_Ccall_##name params { return Path_##name args; }
PATH_CCALL_ROWS(PATH_CCALL_DEFINE)
#undef PATH_CCALL_DEFINE
