// Sets or creates objects with one of two fixed modes picked by fs_mode, and answers the remaining
// operations through fs_not_here. Success is 1 throughout, so the helpers translate the system's 0
// and -1.
#define QVD_SRC "src/FileSys/fs"
#include "FileSys/fs.h"

#include <errno.h>
#include <sys/stat.h>

namespace {

mode_t fs_mode(int shared)
{
    return shared != 0 ? FS_MODE_SHARED : FS_MODE_SECURE;
}

int fs_chmod(const char *path, int shared)
{
    // Replaces the whole permission set, ignoring the creation mask; a regular file therefore
    // gains execute bits too.
    return ::chmod(path, fs_mode(shared)) == 0 ? 1 : 0;
}

int fs_not_here()
{
    errno = ENOSYS;
    return 0;
}

} // namespace

extern "C" int Fs_IsNTFS(const char *)
{
    return 0;
}

extern "C" int Fs_MakeDirSecure(const char *path, int shared)
{
    return fs_chmod(path, shared);
}

extern "C" int Fs_MakeFileSecure(const char *path, int shared)
{
    return fs_chmod(path, shared);
}

extern "C" int Fs_mksecuredir(const char *path, int shared)
{
    // The mask is process-wide; it is 0 for exactly one system call.
    mode_t old_mask = ::umask(0);
    // Under a mask of 077 a shared directory would otherwise come out as 0700. An existing path
    // fails with EEXIST and keeps its permissions.
    int rc = ::mkdir(path, fs_mode(shared));
    int saved = errno;
    ::umask(old_mask);
    errno = saved;
    return rc == 0 ? 1 : 0;
}

extern "C" int Fs_MakeDirTreeSecure(const char *, int)
{
    return fs_not_here();
}

extern "C" int Fs_MakeUnsecure(const char *)
{
    return fs_not_here();
}

// The 0 is no verdict on the directory; only errno tells that nothing was examined.
extern "C" int Fs_IsDirSecure(const char *)
{
    return fs_not_here();
}

extern "C" int Fs_IsFileSecure(const char *)
{
    return fs_not_here();
}

extern "C" int Fs_SetDirOwner(const char *, const char *)
{
    return fs_not_here();
}

extern "C" int Fs_SetFileOwner(const char *, const char *)
{
    return fs_not_here();
}

extern "C" int Fs_AddDirAccess(const char *, const char *, int)
{
    return fs_not_here();
}

extern "C" int Fs_AddFileAccess(const char *, const char *, int)
{
    return fs_not_here();
}
