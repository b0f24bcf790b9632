/*
 * fs.h - owner-only and shared permissions on directories and files.
 *
 * A "secure" object is one only its owner may use (0700); a shared one may be read
 * and searched by everyone (0755). Which of the two is chosen by the caller's flag:
 * non-zero shared, zero owner-only. DIzidu code reaches these calls through the
 * built-in module "FileSys".
 *
 * The access-control-list operations exist for file systems with such lists; there
 * is none here. They do nothing and answer 0 with errno ENOSYS, so a caller can tell
 * "not available" from a real failure; nothing may rely on them doing anything.
 *
 * Results: 1 on success, 0 with the system's errno otherwise.
 */
#ifndef QVD_FILESYS_FS_H
#define QVD_FILESYS_FS_H

#ifdef __cplusplus
extern "C" {
#endif

#define FS_MODE_SHARED 0755 /* owner all rights, group and others read and search */
#define FS_MODE_SECURE 0700 /* owner only */

/* 0: no file system here carries access-control lists. */
int Fs_IsNTFS(const char *path);

/* Sets the permissions of an existing directory or file to 0755 or 0700. */
int Fs_MakeDirSecure(const char *path, int shared);
int Fs_MakeFileSecure(const char *path, int shared);

/* Creates a directory with exactly 0755 or 0700, whatever the file-creation mask;
 * the mask is the caller's again afterwards, and errno is that of the creation. */
int Fs_mksecuredir(const char *path, int shared);

/* Not available on this platform: 0, errno ENOSYS. */
int Fs_MakeDirTreeSecure(const char *path, int shared);
int Fs_MakeUnsecure(const char *path);
int Fs_IsDirSecure(const char *path);
int Fs_IsFileSecure(const char *path);
int Fs_SetDirOwner(const char *path, const char *owner);
int Fs_SetFileOwner(const char *path, const char *owner);
int Fs_AddDirAccess(const char *path, const char *user, int rights);
int Fs_AddFileAccess(const char *path, const char *user, int rights);

#ifdef __cplusplus
}
#endif

#endif
