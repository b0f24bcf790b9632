// Takes paths apart by scanning characters, with the separator style handed down to each test. Two
// private searches carry the work: one steps over the root part to the first name, the other
// starts there and hops from name to name until the last. The last-name query and the removing
// operations copy the path into a static buffer, search the copy and cut it in place, so the
// caller's text stays whole. A path is a root when it is absolute and the first-name search finds
// nothing. Questions that ignore the style go straight to the path module.
#define QVD_SRC "src/port/rpath"
#include "port/rpath.h"
#include "port/path.h"
#include "util/qvd.h"

#include <errno.h>
#include <string.h>

namespace {

constexpr size_t rpath_bufsize = 1025;
constexpr size_t rpath_maxlen = rpath_bufsize - 1;

/* One result buffer per operation that returns text. */
struct rpath_state_t {
    char name_last[rpath_bufsize];
    char add_name[rpath_bufsize];
    char remove_first[rpath_bufsize];
    char remove_last[rpath_bufsize];
};
// Because each operation has its own buffer, one's result can feed another, as in adding a name to
// what RPath_RemoveNameLast returned. A result must not be fed back to the operation that made it:
// the copies use memcpy, which needs separate regions.
rpath_state_t rpath_state;

bool is_path_separator(int32_t style, char c)
{
    return c == '/' || (style == RPATH_WINDOWS && c == '\\');
}

bool is_drive(const char *path)
{
    // The second character is read only after the first proved to be a letter, so an empty text is
    // not read past its zero byte.
    char c = path[0];
    return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && path[1] == ':';
}

/* The first separator of the text, or null. */
char *next_path_separator(int32_t style, char *text)
{
    for (; *text != '\0'; ++text)
        if (is_path_separator(style, *text))
            return text;
    return nullptr;
}

/* The first non-separator of the text, or null. */
char *next_none_path_separator(int32_t style, char *text)
{
    for (; *text != '\0'; ++text)
        if (!is_path_separator(style, *text))
            return text;
    return nullptr;
}

/* Backwards from start + offset down to start: the first non-separator, or null. */
char *last_none_path_separator(int32_t style, char *start, long offset)
{
    // The index is signed so that the loop can end below 0; an offset of -1, from a name at the
    // very start, gives null at once.
    for (long i = offset; i >= 0; --i)
        if (!is_path_separator(style, start[i]))
            return start + i;
    return nullptr;
}

/* The first name after the root part, or null. */
char *findFirstDirStart(int32_t style, char *text)
{
    char *p = text;
    if (RPath_IsUNC(style, text)) {
        /* Separators, server, separators, share, separators: each must be there. */
        if ((p = next_none_path_separator(style, p)) == nullptr)
            return nullptr;
        // A null here or at the next two steps means the text ends within server and share, so
        // "\\srv\share" has no name and counts as a root, while "\\srv\share\dir" yields "dir".
        if ((p = next_path_separator(style, p)) == nullptr)
            return nullptr;
        if ((p = next_none_path_separator(style, p)) == nullptr)
            return nullptr;
        if ((p = next_path_separator(style, p)) == nullptr)
            return nullptr;
        return next_none_path_separator(style, p);
    }
    // The drive is skipped only when something follows it: "C:\" has no name, but "C:" alone is
    // itself taken as one.
    if (style == RPATH_WINDOWS && strlen(text) > 2 && is_drive(text))
        p += 2;
    return next_none_path_separator(style, p);
}

/* The start of the last name, or null. */
char *findLastDirStart(int32_t style, char *text)
{
    char *current = findFirstDirStart(style, text);
    if (current == nullptr)
        return nullptr;
    for (;;) {
        char *separator = next_path_separator(style, current);
        if (separator == nullptr)
            return current;
        // Trailing separators start no new name, so for "/a/b/" the search stays on "b".
        char *next = next_none_path_separator(style, separator);
        if (next == nullptr)
            return current;
        current = next;
    }
}

/* A working copy of the path in a result buffer; false when it does not fit. */
bool rpath_copy(char *buffer, const char *path)
{
    QVD_NIL(path);
    size_t len = strlen(path);
    if (len > rpath_maxlen) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(buffer, path, len + 1);
    return true;
}

} // namespace

extern "C" int RPath_IsUNC(int32_t style, const char *path)
{
    QVD_NIL(path);
    return style == RPATH_WINDOWS && is_path_separator(style, path[0]) && is_path_separator(style, path[1])
               ? 1
               : 0;
}

extern "C" int RPath_IsAbsolute(int32_t style, const char *path)
{
    QVD_NIL(path);
    if (style != RPATH_WINDOWS)
        return path[0] == '/' ? 1 : 0;
    if (RPath_IsUNC(style, path))
        return 1;
    // Only a separator right after the drive makes it absolute: "C:\x" is, "C:x" is not.
    const char *p = is_drive(path) ? path + 2 : path;
    return is_path_separator(style, *p) ? 1 : 0;
}

extern "C" int RPath_IsRoot(int32_t style, const char *path)
{
    QVD_NIL(path);
    if (!RPath_IsAbsolute(style, path))
        return 0;
    /* The search only reads the text. */
    return findFirstDirStart(style, const_cast<char *>(path)) == nullptr ? 1 : 0;
}

extern "C" char *RPath_GetNameLast(int32_t style, const char *path)
{
    char *buffer = rpath_state.name_last;
    if (!rpath_copy(buffer, path))
        return nullptr;
    char *last = findLastDirStart(style, buffer);
    if (last == nullptr)
        return nullptr;
    char *end = next_path_separator(style, last);
    if (end != nullptr)
        *end = '\0';
    // The name lies inside the same buffer, so the regions may overlap and memmove is required;
    // the extra byte carries the zero byte along.
    memmove(buffer, last, strlen(last) + 1);
    return buffer;
}

extern "C" char *RPath_AddName(int32_t style, const char *path, const char *name)
{
    QVD_NIL(path);
    QVD_NIL(name);
    if (RPath_IsAbsolute(style, name))
        return nullptr;
    size_t plen = strlen(path);
    size_t nlen = strlen(name);
    const char *separator = "";
    // An empty path or one ending in a separator gets none added. After a Windows drive none is
    // added either, since "C:" and "x" must give "C:x"; "C:\x" would be an absolute path.
    if (plen > 0 && !is_path_separator(style, path[plen - 1])) {
        if (style != RPATH_WINDOWS)
            separator = "/";
        else if (path[plen - 1] != ':')
            separator = "\\";
    }
    size_t slen = strlen(separator);
    if (plen + slen + nlen > rpath_maxlen) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    char *buffer = rpath_state.add_name;
    memcpy(buffer, path, plen);
    memcpy(buffer + plen, separator, slen);
    memcpy(buffer + plen + slen, name, nlen + 1);
    return buffer;
}

extern "C" char *RPath_RemoveNameFirst(int32_t style, const char *path)
{
    char *buffer = rpath_state.remove_first;
    if (!rpath_copy(buffer, path))
        return nullptr;
    char *first = findFirstDirStart(style, buffer);
    if (first == nullptr)
        return nullptr;
    char *separator = next_path_separator(style, first);
    // The second name and all after it slide over the first, and the root part stays: "/a/b/c"
    // becomes "/b/c". With no second name the text is cut at the first, so "/a" becomes "/".
    char *next = separator != nullptr ? next_none_path_separator(style, separator) : nullptr;
    if (next != nullptr)
        memmove(first, next, strlen(next) + 1);
    else
        *first = '\0';
    return buffer;
}

extern "C" char *RPath_RemoveNameLast(int32_t style, const char *path)
{
    char *buffer = rpath_state.remove_last;
    if (!rpath_copy(buffer, path))
        return nullptr;
    char *last = findLastDirStart(style, buffer);
    if (last == nullptr)
        return nullptr;
    *last = '\0';
    // The cut leaves the separators before the removed name. They go too, unless they are the root
    // itself: "/a/b" is cut to "/a/" and then "/a", but "/a" stops at "/". A UNC root loses them,
    // as "\\srv\share" is complete without a trailing separator.
    if (!RPath_IsRoot(style, buffer) || RPath_IsUNC(style, buffer)) {
        char *keep = last_none_path_separator(style, buffer, static_cast<long>(last - buffer) - 1);
        if (keep != nullptr)
            keep[1] = '\0';
    }
    return buffer;
}

extern "C" int RPath_IsSeparated(int32_t, const char *path) { return Path_IsSeparated(path); }

extern "C" int RPath_IsEquivalent(int32_t, const char *a, const char *b) { return Path_IsEquivalent(a, b); }

extern "C" int RPath_IsSubpath(int32_t, const char *a, const char *b) { return Path_IsSubpath(a, b); }

// The pointer comes from the path module unchanged; no buffer in rpath_state holds it.
extern "C" char *RPath_GetSubpath(int32_t, const char *a, const char *b) { return Path_GetSubpath(a, b); }

/* The rows of the built-in module "RPath". */
extern "C" int RPath_Ccall_IsUNC(int32_t style, const char *path) { return RPath_IsUNC(style, path); }
extern "C" int RPath_Ccall_IsRoot(int32_t style, const char *path) { return RPath_IsRoot(style, path); }
extern "C" int RPath_Ccall_IsAbsolute(int32_t style, const char *path) { return RPath_IsAbsolute(style, path); }
extern "C" int RPath_Ccall_IsSeparated(int32_t style, const char *path) { return RPath_IsSeparated(style, path); }
extern "C" int RPath_Ccall_IsEquivalent(int32_t style, const char *a, const char *b)
{
    return RPath_IsEquivalent(style, a, b);
}
extern "C" int RPath_Ccall_IsSubpath(int32_t style, const char *a, const char *b)
{
    return RPath_IsSubpath(style, a, b);
}
// This row returns the same static buffer as the direct call, so either one overwrites the other's
// last result.
extern "C" char *RPath_Ccall_GetNameLast(int32_t style, const char *path) { return RPath_GetNameLast(style, path); }
extern "C" char *RPath_Ccall_AddName(int32_t style, const char *path, const char *name)
{
    return RPath_AddName(style, path, name);
}
extern "C" char *RPath_Ccall_RemoveNameFirst(int32_t style, const char *path)
{
    return RPath_RemoveNameFirst(style, path);
}
extern "C" char *RPath_Ccall_RemoveNameLast(int32_t style, const char *path)
{
    return RPath_RemoveNameLast(style, path);
}
extern "C" char *RPath_Ccall_GetSubpath(int32_t style, const char *a, const char *b)
{
    return RPath_GetSubpath(style, a, b);
}
