/*
 * unix_bltin.h - the operating-system built-ins ("unix:Unix_kill" ...; rows in unix_ccalls.def).
 *
 * Each built-in is one operating-system call; success answers 1 and failure 0 unless a
 * function's comment says otherwise. Text results never are null (the empty text stands for
 * failure) and stay valid until the same built-in is called again.
 *
 * DIzidu code numbers signals in the BSD way; Unix_sig turns such a number into the host's
 * signal by name, so the host's own numbering never leaks into DIzidu programs.
 */
#ifndef QVD_CCALL_UNIX_BLTIN_H
#define QVD_CCALL_UNIX_BLTIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host signal for a DIzidu signal number; -1 for a number without a mapping or for a
 * signal the host does not have. */
int32_t Unix_sig(int32_t dizidu_signal);

int32_t Unix_utime(const char *path, int32_t atime, int32_t mtime);
int32_t Unix_chdir(const char *dir); /* records the new directory in QVD_PWD */
int32_t Unix_chmod(const char *path, int32_t mode);
int32_t Unix_chgrp(const char *path, int32_t gid); /* 0 on success, -1 on failure */
int32_t Unix_getpid(void);
int32_t Unix_getuid(void);
int32_t Unix_geteuid(void);
int32_t Unix_groupid(const char *group); /* -1 for an unknown group */
int32_t Unix_ingroup(const char *group); /* supplementary groups only */
const char *Unix_whoami(void);
int32_t Unix_kill(int32_t pid, int32_t dizidu_signal);
int32_t Unix_mkdir(const char *path, int32_t mode);
int32_t Unix_close(int32_t fd);
/* flags in the DIzidu (Solaris) numbering, translated to the host's; -1 on failure */
int32_t Unix_open(const char *path, int32_t flags, int32_t mode);
const char *Unix_read(int32_t fd, int32_t size);
int32_t Unix_write(int32_t fd, const char *text);
int32_t Unix_rename(const char *from, const char *to);
int32_t Unix_rmdir(const char *path);
int32_t Unix_symlink(const char *contents, const char *link);
int32_t Unix_unlink(const char *path); /* a file, a link or an empty directory */
int32_t Unix_link(const char *existing, const char *newname);
int32_t Unix_access(const char *path, int32_t mode); /* 0 allowed, -1 otherwise */
const char *Unix_readlink(const char *path);
int32_t Unix_get_fd_max(void); /* the hard limit; -1 when unreadable */
/* Raises the soft limit of open descriptors to count: 1 when the limit is at least count
 * afterwards, 0 when count exceeds the hard limit or the system refuses. */
int32_t Unix_set_fd_limit(int32_t count);
int32_t Unix_ruserok(const char *host, int32_t superuser, const char *ruser, const char *luser);
int32_t Unix_lstat(const char *path); /* low 16 bits of the mode word; 0 on failure */
/* Puts temporary in destination's place (copying source to temporary first when copy is
 * non-zero): 0 on success, -3 copy failed, -2 destination not removable, else the move's
 * status (-1 when no process could be made). */
int32_t Unix_switch_files(const char *source, const char *temporary, const char *destination, int32_t copy);

#ifdef __cplusplus
}
#endif

#endif
