/*
 * f64.h - 64-bit file calls.
 *
 * File information, sizes and streams with large-file support, in one record layout
 * of the engine's own, so that callers never see the system's struct stat. The path
 * module, the file built-ins and the engine's file access (util/mfil.h) use them.
 *
 * Failures are those of the system calls: the result says so and errno keeps the
 * cause. Nothing here touches the error stack.
 */
#ifndef QVD_FILESYS_F64_H
#define QVD_FILESYS_F64_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * One file's information, filled field by field from the system's 64-bit stat by
 * f64_stat and f64_lstat. Owned by the caller (usually on the stack or a static
 * record); no signature. Fields narrower than the system's are cut to the width
 * given here: times are whole seconds since 1970 as 32-bit signed values (fractions
 * are not kept), and the block size is widened to 64 bits with its sign.
 */
typedef struct f64_stat_t {
    uint32_t dev;     /* device of the file system holding the object */
    uint64_t ino;     /* inode number */
    uint32_t mode;    /* type (the S_IF* bits 0xf000) and permission bits */
    uint32_t nlink;   /* number of hard links */
    int32_t uid;      /* user id of the owner */
    int32_t gid;      /* group id */
    uint32_t rdev;    /* the device a device file stands for */
    int64_t size;     /* size in bytes */
    int32_t atime;    /* last access */
    int32_t mtime;    /* last modification */
    int32_t ctime;    /* last status change */
    int64_t blksize;  /* preferred I/O block size */
    int64_t blocks;   /* number of blocks allocated */
} f64_stat_t;

/* 0 on success, -1 on failure; a non-null record is filled only on success.
 * f64_stat follows symbolic links, f64_lstat describes the link itself. */
int f64_stat(const char *path, f64_stat_t *info);
int f64_lstat(const char *path, f64_stat_t *info);

/* The size in bytes, or -1 when f64_stat fails. */
int64_t f64_size(const char *path);

/* A stream opened with large-file support in the given fopen mode, or null. */
FILE *f64_fopen(const char *path, const char *mode);

#ifdef __cplusplus
}
#endif

#endif
