/*
 * gpath.h - paths, files and database names of the database client.
 *
 * Path building and splitting answers heap copies the caller frees, or null with the
 * reason in `gerrno` (genv.h). Descriptors and streams are opened close-on-exec unless
 * asked otherwise and never through a file someone else created in between. Database
 * names resolve to the real directory and the machine that holds it when the directory
 * is mounted from elsewhere.
 *
 * Single-threaded: the temporary-name counter is process-wide. No function here changes
 * the process's current directory or its file-creation mask.
 */
#ifndef QVD_DBCLIENT_BASE_GPATH_H
#define QVD_DBCLIENT_BASE_GPATH_H

#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GPATH_HOMEMAX 4096  /* longest home directory answered */
#define GPATH_DBPATH 261    /* path buffers of the name resolution */
#define GPATH_HOST 257      /* host buffer of the name resolution */

/* Flags of tqz_fd_open beside the open flags. */
#define TQZ_FD_KEEP_EXEC 0x100   /* no close-on-exec */
#define TQZ_FD_CHECK 0x200       /* open to check: refuse a file others may write */
#define TQZ_FD_CREATE 0x1000     /* create the file when missing (tqz_fp_open) */

char *gbldpath(const char *dir, const char *name, const char *suffix);
char *gcatfpath(const char *dir, const char *name);
char *gcatspath(const char *a, const char *b);
char *ggetpelm(const char **cursor);
char *gbasename(const char *path, const char *suffix);
char *gpathname(const char *path);
char *ggethomepath(void);
char *rbasename(const char *path);

int grmfile(const char *path);
int grenfile(const char *from, const char *to);
char *gmktemp(char *templ);
int _ofreadable(const char *path);
char *tqz_getlogin(void);
int rhostname(char *buffer, int size);
int tqz_mkdir(const char *path, mode_t mode);
int tqz_chksec_setumask(void);
/* A new private file from a template ending in "XXXXXX" (mkstemp): its descriptor,
 * close-on-exec, or -1. */
int tqz_mkstemp(char *templ);

int tqz_open(const char *path, int flags, mode_t mode);
int tqz_creat(const char *path, mode_t mode);
int tqz_close(int fd);
ssize_t tqz_read(int fd, void *buf, size_t n);
ssize_t tqz_write(int fd, const void *buf, size_t n);
off_t tqz_lseek(int fd, off_t offset, int whence);
int tqz_fd_close(int fd);
ssize_t tqz_fd_read(int fd, void *buf, size_t n);
ssize_t tqz_fd_write(int fd, const void *buf, size_t n);
int tqz_fp_close(FILE *fp);
size_t tqz_fp_read(FILE *fp, void *buf, size_t size, size_t count);
size_t tqz_fp_write(FILE *fp, const void *buf, size_t size, size_t count);
int tqz_fd_open(const char *path, int oflags, mode_t mode, int flags);
FILE *tqz_fp_open(const char *path, int oflags, mode_t mode, int flags);

int _osrealdbn(const char *name, char *path, int size, char *host, int hostsize);
int _osfullpath(char *path, int size, int *resolved);

/* The home directory ggethomepath answers instead of the password entry's; for tests.
 * Null restores the password entry. */
void gpath_set_home(const char *dir);

/* The mount table read by _osrealdbn; for tests. Null restores "/etc/mnttab". */
void gpath_set_mounttab(const char *path);

#ifdef __cplusplus
}
#endif

#endif
