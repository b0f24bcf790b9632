// Wraps the system's stat, lstat and fopen in their large-file forms, chosen once by the macros
// below. Both information calls run through f64_examine, which asks the system first and lets
// f64_fill copy the answer into the engine's record; f64_size builds on f64_stat.
#define QVD_SRC "src/FileSys/f64"
#include "FileSys/f64.h"

#include <sys/stat.h>

/*
 * On a host whose default calls are 32-bit (glibc on a 32-bit build) the *64 forms
 * carry the large-file information; elsewhere the plain calls already do.
 */
#if defined(__GLIBC__)
using f64_sys_stat = struct stat64;
#define F64_SYS_STAT ::stat64
#define F64_SYS_LSTAT ::lstat64
#define F64_SYS_FOPEN ::fopen64
#else
using f64_sys_stat = struct stat;
#define F64_SYS_STAT ::stat
#define F64_SYS_LSTAT ::lstat
#define F64_SYS_FOPEN ::fopen
#endif

namespace {

/* Field by field, so that the record's layout never depends on the system's. */
void f64_fill(f64_stat_t *info, const f64_sys_stat &st)
{
    // On glibc dev_t has 64 bits, so device numbers that differ only in the upper half look equal
    // here.
    info->dev = static_cast<uint32_t>(st.st_dev);
    info->ino = static_cast<uint64_t>(st.st_ino);
    info->mode = static_cast<uint32_t>(st.st_mode);
    info->nlink = static_cast<uint32_t>(st.st_nlink);
    info->uid = static_cast<int32_t>(st.st_uid);
    info->gid = static_cast<int32_t>(st.st_gid);
    info->rdev = static_cast<uint32_t>(st.st_rdev);
    info->size = static_cast<int64_t>(st.st_size);
    info->atime = static_cast<int32_t>(st.st_atim.tv_sec);
    info->mtime = static_cast<int32_t>(st.st_mtim.tv_sec);
    info->ctime = static_cast<int32_t>(st.st_ctim.tv_sec);
    info->blksize = static_cast<int64_t>(st.st_blksize);
    info->blocks = static_cast<int64_t>(st.st_blocks);
}

// The lambda passed as call selects between following a link and describing it. A null info is
// allowed and makes this a plain test of whether the path can be examined.
template <typename Call>
int f64_examine(Call call, const char *path, f64_stat_t *info)
{
    f64_sys_stat st;
    if (call(path, &st) != 0)
        return -1;
    if (info != nullptr)
        f64_fill(info, st);
    return 0;
}

} // namespace

extern "C" int f64_stat(const char *path, f64_stat_t *info)
{
    return f64_examine([](const char *p, f64_sys_stat *st) { return F64_SYS_STAT(p, st); },
                       path, info);
}

extern "C" int f64_lstat(const char *path, f64_stat_t *info)
{
    return f64_examine([](const char *p, f64_sys_stat *st) { return F64_SYS_LSTAT(p, st); },
                       path, info);
}

extern "C" int64_t f64_size(const char *path)
{
    f64_stat_t info;
    // Follows symbolic links, so a link yields its target's size; an empty file gives 0, distinct
    // from the -1 of a failure.
    if (f64_stat(path, &info) != 0)
        return -1;
    return info.size;
}

// The caller owns the stream and closes it with fclose.
extern "C" FILE *f64_fopen(const char *path, const char *mode)
{
    return F64_SYS_FOPEN(path, mode);
}
