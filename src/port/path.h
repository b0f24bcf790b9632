/*
 * path.h - the portability layer's path module: file paths held as texts.
 *
 * Normalises paths, joins and splits them by names, makes them absolute, compares them
 * and asks the file system about them. Paths use '/'; a backslash on input is taken as
 * a separator and turned into '/'. There are no drive letters and no UNC names here.
 *
 * Normal form (Path_Normalize): separators '/' only, no run of separators, no trailing
 * separator except in the root "/", a leading "~" or "~user" replaced by that user's
 * home directory from the user database. A "~user" whose user is unknown stays as it
 * is (it is a plain relative name then).
 *
 * Results: 1 or a pointer on success, 0, -1 or null with the cause in errno. Every
 * operation that returns a path answers a static buffer of its own (1025 bytes: paths
 * of up to 1024 characters); treat it as valid only until the next call of any path
 * operation. A result that would be longer than 1024 characters is refused: null with
 * ENAMETOOLONG (36). Path_GetHome and Path_GetOwner answer texts of the user database,
 * valid until its next lookup.
 *
 * Path case mode: stored and reported only; path names are never folded here.
 *
 * Single-threaded: the buffers and the case mode are process-wide and unlocked.
 */
#ifndef QVD_PORT_PATH_H
#define QVD_PORT_PATH_H

#include "FileSys/f64.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PATH_MAXLEN 1024            /* most characters of a path */
#define PATH_BUFSIZE (PATH_MAXLEN + 1)

/* Path type codes (Path_GetType, Path_GetTypeL). */
#define PATH_NONE 0 /* missing, or of another kind */
#define PATH_FILE 1 /* regular file */
#define PATH_DIR 2  /* directory */
#define PATH_LINK 3 /* symbolic link: only from the L forms */

/* Text operations: no file-system access (except the user database for "~" and the
 * current directory for Path_MakeAbsolute). */
char *Path_Normalize(const char *path);
char *Path_MakeLcd(const char *path);
char *Path_NormalizeCase(const char *path);
char *Path_MakeAbsolute(const char *path);
char *Path_AddName(const char *directory, const char *name);
char *Path_GetNameLast(const char *path);
char *Path_GetNameFirst(const char *path);
char *Path_RemoveNameLast(const char *path);
char *Path_RemoveNameFirst(const char *path); /* "" and ENOENT when no name follows */
char *Path_GetSubpath(const char *path, const char *longer);
int Path_IsAbsolute(const char *path); /* the text as given, not normalised */
int Path_IsRoot(const char *path);     /* the text is exactly "/" */
int Path_IsUNC(const char *path);      /* 0 */
int Path_IsSeparated(const char *path);
int Path_IsHidden(const char *path);
int Path_IsIdentical(const char *a, const char *b);
int Path_IsSubpath(const char *a, const char *b); /* b lies inside a or is a */
const char *Path_GetSeparator(void);              /* "/" */
const char *Path_GetTemp(void);                   /* "/tmp" */
const char *Path_GetNull(void);                   /* "/dev/null" */
int Path_SetCaseMode(int mode);                   /* 1 for 1-3 (CASE_ of str.h), else 0 */
int Path_GetCaseMode(void);
int Path_MakeHidden(const char *path);  /* 1; nothing changes here */
int Path_MakeVisible(const char *path); /* 1; nothing changes here */
char *Path_Expand(const char *path);    /* Env_Expand, then normalised */

/* File-system queries; the path is normalised first. */
int Path_IsThere(const char *path); /* leading blanks ignored; a dangling link is there */
char *Path_GetAlternate(const char *path);
int Path_GetType(const char *path);  /* links followed */
int Path_GetTypeL(const char *path); /* PATH_LINK for a link itself */
int Path_IsFile(const char *path);
int Path_IsDir(const char *path);
int Path_IsLink(const char *path);
int Path_IsReadable(const char *path); /* with the real user's rights */
int Path_IsWritable(const char *path);
int Path_IsExecutable(const char *path);
int Path_IsEquivalent(const char *a, const char *b);
int Path_GetTimeAccess(const char *path); /* seconds since 1970; -1 when missing */
int Path_GetTimeModify(const char *path);
int Path_GetTimeCreate(const char *path); /* the last status change */
char *Path_GetOwner(const char *path);    /* login name, or an empty text */
int Path_SetTime(const char *path, int access_time, int modify_time);
int Path_SetTimeAccess(const char *path, int access_time);
int Path_SetTimeModify(const char *path, int modify_time);
char *Path_GetCurrent(void);              /* QVD_PWD when it is ".", else the system's */
char *Path_GetHome(const char *user);     /* null or "": the effective user's */

/* The steps the functions above are built on. path_AddName joins without the final
 * normalisation (its own buffer); path_Normalize normalises into out (PATH_BUFSIZE
 * bytes), answering 1, or 0 with ENAMETOOLONG; path_GetInfo examines the normalised
 * path with f64_stat, else f64_lstat, into one static record (null: an empty path or
 * both failed). */
char *path_AddName(const char *directory, const char *name);
int path_Normalize(const char *path, char *out);
f64_stat_t *path_GetInfo(const char *path);

/* Directory trees, current directories, unique names and file-name limits
 * (path_tree.cpp). Trees are made and removed without following a symbolic link that
 * lies inside them; a link is removed itself, never its target. */
int Path_Create(const char *path, int mode);     /* every directory exists afterwards */
int Path_Delete(const char *path, int force);    /* file, link or whole tree; 0 if missing */
int Path_Destroy(const char *path);              /* Path_Delete with force */
int path_MakeWritable(const char *path);         /* adds the owner's write permission */

/* The stack and the store of current directories ("Path API stack", "Path API
 * storage"); a store handle is never -1, which means failure. */
int Path_PushCurrent(void);
int Path_PopCurrent(void);        /* the entry stays when the change fails */
int Path_Pop(void);
int Path_SaveCurrent(void);       /* a handle, or -1 */
int Path_RestoreCurrent(int handle);
int Path_Free(int handle);
char *path_GetCurrents(void);
int path_SetCurrents(const char *text);
int path_InitLinklistStack(void);
int path_InitLinklistStore(void);

/* Unique names: the '*' of a pattern become capital letters (a counter, and with more
 * than five stars the process id in the last four). The name is created as an empty
 * file of mode 0600 in one step (never tested first and made later), so it is the
 * caller's when answered; a missing directory is created with mode 0700. An empty
 * text: the directory could not be created; null: every name is taken (EEXIST) or the
 * file could not be created (errno of the system). One static buffer. */
char *Path_MakeUnique(const char *pattern);
char *Path_GetTempUnique(void);                        /* /tmp/T_******.TMP */
char *Path_GetTempUniqueLong(void);                    /* /tmp/T_********.TMP */
char *Path_GetTempUniquePrefix(const char *prefix);    /* prefix: its first two letters */
char *Path_GetTempUniquePrefixLong(const char *prefix);

/* File-name limits: "NONE" (any case) or "N.M". */
int Path_ValidFlimit(const char *limit);
int Path_CheckFlimit(const char *path, const char *limit); /* EINVAL: limit unreadable */

/* The rows of the built-in module "Path": each passes its arguments to Path_<name>. */
#define PATH_CCALL_ROWS(X)                                                                 \
    X(int, Create, (const char *path, int mode), (path, mode))                             \
    X(int, Delete, (const char *path, int force), (path, force))                           \
    X(int, Destroy, (const char *path), (path))                                            \
    X(int, IsIdentical, (const char *a, const char *b), (a, b))                            \
    X(int, IsEquivalent, (const char *a, const char *b), (a, b))                           \
    X(int, IsThere, (const char *path), (path))                                            \
    X(int, GetType, (const char *path), (path))                                            \
    X(int, GetTypeL, (const char *path), (path))                                           \
    X(int, IsAbsolute, (const char *path), (path))                                         \
    X(int, IsUNC, (const char *path), (path))                                              \
    X(int, IsRoot, (const char *path), (path))                                             \
    X(int, IsFile, (const char *path), (path))                                             \
    X(int, IsDir, (const char *path), (path))                                              \
    X(int, IsLink, (const char *path), (path))                                             \
    X(int, IsSubpath, (const char *a, const char *b), (a, b))                              \
    X(int, IsReadable, (const char *path), (path))                                         \
    X(int, IsWritable, (const char *path), (path))                                         \
    X(int, IsExecutable, (const char *path), (path))                                       \
    X(const char *, GetSeparator, (void), ())                                              \
    X(int, GetTimeAccess, (const char *path), (path))                                      \
    X(int, GetTimeModify, (const char *path), (path))                                      \
    X(int, GetTimeCreate, (const char *path), (path))                                      \
    X(char *, GetOwner, (const char *path), (path))                                        \
    X(char *, GetCurrent, (void), ())                                                      \
    X(int, IsSeparated, (const char *path), (path))                                        \
    X(int, IsHidden, (const char *path), (path))                                           \
    X(char *, Normalize, (const char *path), (path))                                       \
    X(char *, MakeLcd, (const char *path), (path))                                         \
    X(char *, MakeAbsolute, (const char *path), (path))                                    \
    X(int, MakeHidden, (const char *path), (path))                                         \
    X(char *, RemoveNameLast, (const char *path), (path))                                  \
    X(char *, RemoveNameFirst, (const char *path), (path))                                 \
    X(char *, AddName, (const char *directory, const char *name), (directory, name))       \
    X(char *, GetNameLast, (const char *path), (path))                                     \
    X(char *, GetNameFirst, (const char *path), (path))                                    \
    X(char *, GetSubpath, (const char *path, const char *longer), (path, longer))          \
    X(int, SetTime, (const char *path, int access_time, int modify_time),                  \
      (path, access_time, modify_time))                                                    \
    X(int, SetTimeAccess, (const char *path, int access_time), (path, access_time))        \
    X(int, SetTimeModify, (const char *path, int modify_time), (path, modify_time))        \
    X(char *, GetHome, (const char *user), (user))                                         \
    X(const char *, GetTemp, (void), ())                                                   \
    X(char *, MakeUnique, (const char *pattern), (pattern))                                \
    X(char *, GetTempUnique, (void), ())                                                   \
    X(char *, GetTempUniquePrefix, (const char *prefix), (prefix))                         \
    X(char *, Expand, (const char *path), (path))                                          \
    X(int, PushCurrent, (void), ())                                                        \
    X(int, PopCurrent, (void), ())                                                         \
    X(int, Pop, (void), ())                                                                \
    X(int, SaveCurrent, (void), ())                                                        \
    X(int, RestoreCurrent, (int handle), (handle))                                         \
    X(int, Free, (int handle), (handle))                                                   \
    X(char *, GetAlternate, (const char *path), (path))                                    \
    X(const char *, GetNull, (void), ())                                                   \
    X(int, GetCaseMode, (void), ())                                                        \
    X(int, SetCaseMode, (int mode), (mode))

#define PATH_CCALL_DECLARE(result, name, params, args) result Path_Ccall_##name params;
PATH_CCALL_ROWS(PATH_CCALL_DECLARE)
#undef PATH_CCALL_DECLARE

#ifdef __cplusplus
}
#endif

#endif
