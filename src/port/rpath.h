/*
 * rpath.h - paths of another machine, by separator style.
 *
 * Answers the structural questions about a path (absolute, root, last name, adding and
 * removing names) for a separator style the caller passes with every call, without
 * touching the file system and without normalising the text.
 *
 * Styles: RPATH_WINDOWS (1): '\' and '/' both separate, a letter and ':' at the start
 * is a drive, and a path that begins with two separators is a UNC name (server, then
 * share). Any other value is RPATH_UNIX: only '/' separates. A name is a run of
 * non-separators; runs of separators count as one.
 *
 * Results: 1/0, or a text in a static buffer of the operation (1025 bytes), valid
 * until its next call; null when the path has no name, when a name to add is absolute,
 * or (with ENAMETOOLONG) when a result would pass 1024 characters. The questions that
 * do not depend on the style are those of the path module (path.h).
 *
 * Single-threaded: the buffers are process-wide.
 */
#ifndef QVD_PORT_RPATH_H
#define QVD_PORT_RPATH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RPATH_UNIX 0
#define RPATH_WINDOWS 1

int RPath_IsUNC(int32_t style, const char *path);
int RPath_IsAbsolute(int32_t style, const char *path);
int RPath_IsRoot(int32_t style, const char *path);
char *RPath_GetNameLast(int32_t style, const char *path);
char *RPath_AddName(int32_t style, const char *path, const char *name);
char *RPath_RemoveNameFirst(int32_t style, const char *path);
char *RPath_RemoveNameLast(int32_t style, const char *path);
int RPath_IsSeparated(int32_t style, const char *path);
int RPath_IsEquivalent(int32_t style, const char *a, const char *b);
int RPath_IsSubpath(int32_t style, const char *a, const char *b);
char *RPath_GetSubpath(int32_t style, const char *a, const char *b);

/* The rows of the built-in module "RPath": each passes its arguments to RPath_<name>. */
int RPath_Ccall_IsUNC(int32_t style, const char *path);
int RPath_Ccall_IsRoot(int32_t style, const char *path);
int RPath_Ccall_IsAbsolute(int32_t style, const char *path);
int RPath_Ccall_IsSeparated(int32_t style, const char *path);
int RPath_Ccall_IsEquivalent(int32_t style, const char *a, const char *b);
int RPath_Ccall_IsSubpath(int32_t style, const char *a, const char *b);
char *RPath_Ccall_GetNameLast(int32_t style, const char *path);
char *RPath_Ccall_AddName(int32_t style, const char *path, const char *name);
char *RPath_Ccall_RemoveNameFirst(int32_t style, const char *path);
char *RPath_Ccall_RemoveNameLast(int32_t style, const char *path);
char *RPath_Ccall_GetSubpath(int32_t style, const char *a, const char *b);

#ifdef __cplusplus
}
#endif

#endif
