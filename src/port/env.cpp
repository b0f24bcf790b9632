// Keeps a private list of NAME=value heap texts in step with the process environment, and answers
// path, expansion, system and user queries beside it. Env_Get looks in the list first and then
// asks getenv, whose answer Env_Set copies into the list and hands to putenv. Env_Set and
// Env_Unset order their steps so that a text is freed only when the environment has stopped
// pointing to it. The walks over the environment and over a path list keep their positions in
// env_state, so a First call restarts a walk and two walks of one kind cannot be interleaved.
#define QVD_SRC "src/port/env"
#include "port/env.h"
#include "port/linklist.h"
#include "util/qvd.h"

#include <ctype.h>
#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

extern char **environ;

namespace {

/* The operating systems by the name uname reports: name, code. The family is the
 * code's hundreds. AIX numbers its versions by uname's version (major) and release
 * (minor) texts; every other system by its release text. */
#define ENV_OS_TABLE(X)            \
    X("Windows", 101)              \
    X("WindowsNT", 102)            \
    X("Windows95", 103)            \
    X("HP-UX", 201)                \
    X("SunOS", 202)                \
    X("AIX", 203)                  \
    X("IRIX", 204)                 \
    X("OSF1", 205)                 \
    X("SINIX-N", 206)              \
    X("SINIX-Y", 207)              \
    X("IRIX64", 208)               \
    X("Linux", 209)                \
    X("ReliantUNIX-N", 210)        \
    X("ReliantUNIX-Y", 211)

struct env_os_t {
    const char *sysname;
    int code;
};
#define ENV_OS_ROW(name, code) {name, code},
constexpr env_os_t env_os_table[] = {ENV_OS_TABLE(ENV_OS_ROW)};
#undef ENV_OS_ROW

// env_ParseOsVersion compares against this code, so it has to stay equal to the AIX row of the
// table.
constexpr int env_os_version_by_version = 203; /* the code whose major is uname's version */

// One byte more than the longest text, for the closing null character.
constexpr size_t env_bufsize = ENV_MAXTEXT + 1;

/* The module's process-wide state. */
struct env_state_t {
    Linklist_t *list = nullptr;       /* "Environment": the texts handed to putenv */
    int env_index = 0;                /* Env_GetFirst/Env_GetNext position in environ */
    char prepend[env_bufsize];        /* Env_PrependPath */
    char postpend[env_bufsize];       /* Env_PostpendPath */
    char path_list[env_bufsize];      /* the list Env_GetPathFirst walks */
    size_t path_pos = 0;              /* read position in path_list */
    char path_next[env_bufsize];      /* Env_GetPathNext */
    char expand_percent[env_bufsize]; /* Env_Expand, first stage */
    char expand_dollar[env_bufsize];  /* Env_Expand, second stage: the result */
    char *user = nullptr;             /* Env_GetUser, heap; grows to fit */
    size_t user_size = 0;
};
// Static storage starts zeroed, so path_list is an empty text and Env_GetPathNext answers ENOENT
// until a list has been given.
env_state_t env_state;

/* The entry of the list for a name, with the cursor on it; null when there is none. */
char *env_find_entry(const char *name)
{
    // The list is made on demand here, so a lookup can be the first call into the module.
    if (!env_Init())
        return nullptr;
    if (!Linklist_GoFirstSearch(env_state.list, env_FindEnv, name))
        return nullptr;
    void *element = nullptr;
    if (!Linklist_Get(env_state.list, &element))
        return nullptr;
    return static_cast<char *>(element);
}

/* Appends text to a bounded result; false when the total would pass the limit. */
bool env_append(char *buffer, size_t *total, const char *text, size_t len)
{
    if (*total + len > ENV_MAXTEXT)
        return false;
    memcpy(buffer + *total, text, len);
    *total += len;
    buffer[*total] = '\0';
    return true;
}

// Answers false for the null character, which is what ends the name scan in env_expand_dollar at
// the end of the text. The ranges are spelled out, so the locale has no influence.
bool env_is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/* Joins two path-list parts with ':' when both are there. */
char *env_join_path(char *buffer, const char *first, const char *second)
{
    size_t a = strlen(first);
    size_t b = strlen(second);
    // Room for the ':' is reserved before anything is written, so the three appends below cannot
    // fail and their answers need no check. Neither part may lie inside buffer, which is
    // overwritten from its start.
    if (a + b + 1 > ENV_MAXTEXT) {
        errno = E2BIG;
        return nullptr;
    }
    size_t total = 0;
    buffer[0] = '\0';
    env_append(buffer, &total, first, a);
    // An empty part brings no separator: joining "" and "/bin" gives "/bin", not ":/bin", which
    // would add an empty element.
    if (a > 0 && b > 0)
        env_append(buffer, &total, ":", 1);
    env_append(buffer, &total, second, b);
    return buffer;
}

/* %NAME% references, from text into out. */
bool env_expand_percent(const char *text, char *out)
{
    // Leaves errno to Env_Expand, since false has one meaning here: the result passed the limit.
    // Values are copied without being scanned for further '%' references.
    size_t total = 0;
    out[0] = '\0';
    const char *p = text;
    for (;;) {
        const char *open = strchr(p, '%');
        if (open == nullptr)
            return env_append(out, &total, p, strlen(p));
        if (!env_append(out, &total, p, static_cast<size_t>(open - p)))
            return false;
        const char *close = strchr(open + 1, '%');
        // A '%' without a partner is ordinary text, so "100%" comes out unchanged.
        if (close == nullptr)
            return env_append(out, &total, open, strlen(open));
        std::string name(open + 1, close);
        const char *value = Env_Get(name.c_str());
        if (value != nullptr) {
            if (!env_append(out, &total, value, strlen(value)))
                return false;
            p = close + 1;
        } else {
            /* The closing '%' may open the next reference. */
            if (!env_append(out, &total, open, static_cast<size_t>(close - open)))
                return false;
            // Resumes on the closing '%' itself, not after it. With A unset and B set to x,
            // "%A%B%" first yields "%A", then reads "%B%" as a reference, giving "%Ax".
            p = close;
        }
    }
}

/* $NAME and ${NAME} references, from text into out. */
bool env_expand_dollar(const char *text, char *out)
{
    // Sets errno itself because it can fail in two ways: E2BIG for a result over the limit, ENOENT
    // for a "${" that is never closed. An unset variable is no failure and expands to nothing.
    size_t total = 0;
    out[0] = '\0';
    const char *p = text;
    for (;;) {
        const char *dollar = strchr(p, '$');
        if (dollar == nullptr) {
            if (!env_append(out, &total, p, strlen(p))) {
                errno = E2BIG;
                return false;
            }
            return true;
        }
        if (!env_append(out, &total, p, static_cast<size_t>(dollar - p))) {
            errno = E2BIG;
            return false;
        }
        std::string name;
        if (dollar[1] == '{') {
            const char *close = strchr(dollar + 2, '}');
            if (close == nullptr) {
                errno = ENOENT;
                return false;
            }
            // Between braces every character up to '}' belongs to the name; the unbraced form
            // below stops at the first one that env_is_name_char refuses.
            name.assign(dollar + 2, close);
            p = close + 1;
        } else {
            const char *end = dollar + 1;
            while (env_is_name_char(*end))
                ++end;
            name.assign(dollar + 1, end);
            p = end;
        }
        // A '$' with no name after it, as in "a$-b", gives an empty name and is dropped, leaving
        // "a-b". Values are not scanned again for '$'.
        const char *value = name.empty() ? nullptr : Env_Get(name.c_str());
        if (value != nullptr && !env_append(out, &total, value, strlen(value))) {
            errno = E2BIG;
            return false;
        }
    }
}

} // namespace

// Does nothing once the list exists, so the functions that use the list call it first instead of
// relying on a setup call. After a failed creation the pointer is still null and the next call
// tries again.
extern "C" int env_Init(void)
{
    if (Linklist_IsCreated(env_state.list))
        return 1;
    return Linklist_Create(&env_state.list, "Environment");
}

// Has the comparison signature the list search expects, with 0 meaning a match, and also serves
// Env_Unset on entries of environ. Reading text[len] is in bounds because strncmp has just matched
// len characters. The '=' test keeps PATH from matching "PATHEXT=x", where the character at index
// 4 is 'E'.
extern "C" int env_FindEnv(const void *element, const void *name)
{
    const char *text = static_cast<const char *>(element);
    const char *key = static_cast<const char *>(name);
    size_t len = strlen(key);
    return strncmp(text, key, len) == 0 && text[len] == '=' ? 0 : 1;
}

extern "C" char *env_Get(const char *name)
{
    QVD_NIL(name);
    // Env_Set cannot store a longer name, because the name and its '=' must fit in 4096 characters
    // together, so the search would be wasted.
    if (strlen(name) > ENV_MAXNAME)
        return nullptr;
    // A miss is an ordinary answer here, yet the search sets ENOENT for it; errno is put back so
    // that callers see no trace of it.
    int saved = errno;
    char *entry = env_find_entry(name);
    errno = saved;
    // Skips the name and its '='. For "HOME=/root" the offset is 4 + 1, which points at "/root"
    // inside the list's own text.
    return entry != nullptr ? entry + strlen(name) + 1 : nullptr;
}

extern "C" int Env_Set(const char *name, const char *value)
{
    QVD_NIL(name);
    QVD_NIL(value);
    /* A name with '=' would set another variable than the one asked for. */
    if (name[0] == '\0' || strchr(name, '=') != nullptr) {
        errno = EINVAL;
        return 0;
    }
    if (!env_Init())
        return 0;
    size_t nlen = strlen(name);
    size_t vlen = strlen(value);
    if (nlen + 1 + vlen > ENV_MAXTEXT) {
        errno = E2BIG;
        return 0;
    }
    // Two bytes go to the '=' and the closing null: A and bc need 1 + 2 + 2 = 5. Name and value
    // are copied before the old text is freed, so a value obtained from Env_Get for the same
    // variable may be passed in.
    char *text = static_cast<char *>(malloc(nlen + vlen + 2));
    if (text == nullptr) {
        errno = E2BIG;
        return 0;
    }
    memcpy(text, name, nlen);
    text[nlen] = '=';
    memcpy(text + nlen + 1, value, vlen + 1);

    /* The old text stays in the list until the new one is in the list and in the
     * environment, so that a failure at any step leaves the variable as it was. */
    Linklist_t *list = env_state.list;
    // Looked up before the new text is added, because afterwards two entries carry this name.
    char *old = env_find_entry(name);
    if (!Linklist_Add(list, text)) {
        // Keeps the cause of the failure, which free could overwrite.
        int saved = errno;
        free(text);
        errno = saved;
        return 0;
    }
    if (putenv(text) != 0) {
        int saved = errno;
        // Searched by address, since a search by name would stop at the old entry, which stands
        // earlier in the list.
        if (Linklist_GoFirstSearchPointer(list, text))
            Linklist_Remove(list);
        free(text);
        errno = saved;
        return 0;
    }
    if (old != nullptr) {
        // Linklist_Add stored only the pointer, so Linklist_Remove frees the node and not the
        // text. The text is released separately below.
        if (!Linklist_GoFirstSearchPointer(list, old) || !Linklist_Remove(list))
            return 0;
        free(old); /* the system no longer refers to it */
    }
    return 1;
}

extern "C" int Env_SetTraditional(const char *text)
{
    QVD_NIL(text);
    const char *eq = strchr(text, '=');
    if (strlen(text) >= ENV_MAXTEXT || eq == nullptr) {
        errno = E2BIG;
        return 0;
    }
    // Splits at the first '=', so "A=b=c" sets A to "b=c".
    std::string name(text, eq);
    return Env_Set(name.c_str(), eq + 1);
}

// Has a side effect: a variable found only in the system environment is copied into the list and
// put back through putenv, so later lookups find it in the list.
extern "C" char *Env_Get(const char *name)
{
    QVD_NIL(name);
    char *value = env_Get(name);
    if (value != nullptr)
        return value;
    char *system = getenv(name);
    if (system == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    int saved = errno;
    if (Env_Set(name, system)) {
        value = env_Get(name);
        if (value != nullptr)
            return value;
    }
    // When adoption fails the variable is still readable, so errno is restored and the system's
    // own text is returned, which the list does not own.
    errno = saved;
    return getenv(name);
}

extern "C" char *Env_GetTraditional(const char *name)
{
    QVD_NIL(name);
    // Called for its adoption step, which puts an inherited variable into the list so that the
    // whole NAME=value text can be returned from there.
    if (Env_Get(name) == nullptr)
        return nullptr;
    if (strlen(name) > ENV_MAXNAME)
        return nullptr;
    return env_find_entry(name);
}

extern "C" int Env_Unset(const char *name)
{
    QVD_NIL(name);
    int saved = errno;
    char *text = nullptr;
    if (env_Init() && Linklist_GoFirstSearch(env_state.list, env_FindEnv, name)) {
        void *element = nullptr;
        if (!Linklist_Get(env_state.list, &element) || !Linklist_Remove(env_state.list))
            return 0;
        text = static_cast<char *>(element);
    }
    // Undoes the ENOENT left by a search that found no entry, since an inherited variable may
    // never have entered the list.
    errno = saved;
    int found = 0;
    if (environ != nullptr) {
        for (char **entry = environ; *entry != nullptr; ++entry) {
            if (env_FindEnv(*entry, name) == 0) {
                // Moves each later pointer down one slot, including the closing null. Removing B
                // from A, B, C, null leaves A, C, null. Only the first matching entry is taken
                // out.
                for (char **rest = entry; *rest != nullptr; ++rest)
                    rest[0] = rest[1];
                found = 1;
                break;
            }
        }
    }
    /* Freed only once the environment no longer refers to it. */
    if (text != nullptr) {
        // A second entry of environ may hold the same pointer. In that case the text goes back
        // into the list instead of being freed.
        bool still_there = false;
        for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            if (*entry == text)
                still_there = true;
        if (!still_there)
            free(text);
        else
            Linklist_Add(env_state.list, text);
    }
    return found;
}

extern "C" char *Env_GetFirst(void)
{
    env_state.env_index = 0;
    return Env_GetNext();
}

extern "C" char *Env_GetNext(void)
{
    /* The environment may have shrunk since the last call: never index past its end. */
    int count = 0;
    // Counts no further than one past the wanted index. With the index at 2 and two entries left,
    // count stops at 2, which is not above the index, so the walk ends.
    while (environ != nullptr && environ[count] != nullptr && count <= env_state.env_index)
        ++count;
    if (count <= env_state.env_index) {
        errno = ENOENT;
        return nullptr;
    }
    return environ[env_state.env_index++];
}

extern "C" char *Env_PrependPath(const char *list, const char *element)
{
    QVD_NIL(list);
    QVD_NIL(element);
    // The element goes in front of the list here, and behind it in Env_PostpendPath. Each function
    // has its own buffer, so both results can be held at the same time.
    return env_join_path(env_state.prepend, element, list);
}

extern "C" char *Env_PostpendPath(const char *list, const char *element)
{
    QVD_NIL(list);
    QVD_NIL(element);
    return env_join_path(env_state.postpend, list, element);
}

extern "C" char *Env_GetPathFirst(const char *list)
{
    QVD_NIL(list);
    size_t len = strlen(list);
    if (len > ENV_MAXTEXT) {
        errno = E2BIG;
        return nullptr;
    }
    // The walk runs on a copy, so the caller may change or free its list between calls.
    memcpy(env_state.path_list, list, len + 1);
    env_state.path_pos = 0;
    return Env_GetPathNext();
}

extern "C" char *Env_GetPathNext(void)
{
    const char *rest = env_state.path_list + env_state.path_pos;
    if (rest[0] == '\0') {
        errno = ENOENT;
        return nullptr;
    }
    // An empty element in the middle counts but one at the end does not: "a::b" gives "a", "" and
    // "b", while "a:" gives "a" alone, as nothing remains after the ':'.
    size_t len = strcspn(rest, ":");
    memcpy(env_state.path_next, rest, len);
    env_state.path_next[len] = '\0';
    env_state.path_pos += len + (rest[len] == ':' ? 1 : 0);
    return env_state.path_next;
}

extern "C" int env_OsCode(const char *sysname)
{
    QVD_NIL(sysname);
    for (const env_os_t &row : env_os_table)
        if (strcmp(row.sysname, sysname) == 0)
            return row.code;
    errno = ENOENT;
    return 0;
}

extern "C" void env_ParseOsVersion(int code, const char *release, const char *version, int *major,
                                   int *minor)
{
    int ma = 0;
    int mi = 0;
    if (code == env_os_version_by_version) {
        ma = atoi(version != nullptr ? version : "");
        mi = atoi(release != nullptr ? release : "");
    } else if (code != 0 && release != nullptr) {
        const char *p = release;
        // Some releases begin with a letter, as in "B.11.31": reading then starts after the first
        // '.', giving 11 and 31. A release such as "5.15.0" is read from its start as 5 and 15. If
        // no '.' follows the letter, both stay 0.
        if (!isdigit(static_cast<unsigned char>(*p))) {
            p = strchr(p, '.');
            p = p != nullptr ? p + 1 : nullptr;
        }
        if (p != nullptr) {
            ma = atoi(p);
            const char *dot = strchr(p, '.');
            mi = dot != nullptr ? atoi(dot + 1) : 0;
        }
    }
    if (major != nullptr)
        *major = ma;
    if (minor != nullptr)
        *minor = mi;
}

extern "C" void env_GetOsVersion(int *major, int *minor)
{
    struct utsname names;
    if (uname(&names) != 0) {
        // Code 0 makes the parser store 0 through both pointers, so callers get defined numbers
        // even when uname fails.
        env_ParseOsVersion(0, nullptr, nullptr, major, minor);
        return;
    }
    // An unlisted system is reported as version 0.0, without the ENOENT that env_OsCode sets.
    int saved = errno;
    int code = env_OsCode(names.sysname);
    errno = saved;
    env_ParseOsVersion(code, names.release, names.version, major, minor);
}

extern "C" int Env_GetOsSpecific(void)
{
    struct utsname names;
    if (uname(&names) != 0)
        return 0;
    return env_OsCode(names.sysname);
}

extern "C" int Env_GetOs(void)
{
    int code = Env_GetOsSpecific();
    // These bounds follow the table, so a row added beyond 103 or 211 needs its range widened
    // here, or the family becomes 0.
    if (code >= 101 && code <= 103)
        return ENV_OS_WINDOWS;
    if (code >= 201 && code <= 211)
        return ENV_OS_UNIX;
    return 0;
}

extern "C" int Env_GetOsVersionMajor(void)
{
    int major = 0;
    env_GetOsVersion(&major, nullptr);
    return major;
}

extern "C" int Env_GetOsVersionMinor(void)
{
    int minor = 0;
    env_GetOsVersion(nullptr, &minor);
    return minor;
}

extern "C" char *Env_Expand(const char *text)
{
    QVD_NIL(text);
    // The passes are chained: if H holds "$U" and U holds "bob", "%H%/x" becomes "$U/x" and then
    // "bob/x". The first pass reads all of text before the result buffer is written, so an earlier
    // result may be passed in again.
    if (!env_expand_percent(text, env_state.expand_percent)) {
        errno = E2BIG;
        return nullptr;
    }
    if (!env_expand_dollar(env_state.expand_percent, env_state.expand_dollar))
        return nullptr;
    return env_state.expand_dollar;
}

extern "C" char *Env_GetUser(void)
{
    static char empty[1] = "";
    struct passwd *pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_name == nullptr || pw->pw_name[0] == '\0')
        return empty;
    size_t len = strlen(pw->pw_name);
    if (env_state.user == nullptr || len + 1 > env_state.user_size) {
        // The first block has at least 10 bytes, so "root" (5 with its null) gets 10. A later name
        // of 12 characters needs 13 and grows the block to 14. Growing may move the text, which
        // ends the validity of an earlier result.
        size_t size = env_state.user == nullptr && len + 1 <= 10 ? 10 : len + 2;
        char *grown = static_cast<char *>(realloc(env_state.user, size));
        if (grown == nullptr)
            return empty;
        env_state.user = grown;
        env_state.user_size = size;
    }
    memcpy(env_state.user, pw->pw_name, len + 1);
    return env_state.user;
}

/* The rows of the built-in module "Env". */
extern "C" int Env_Ccall_Unset(const char *name) { return Env_Unset(name); }
extern "C" int Env_Ccall_Set(const char *name, const char *value) { return Env_Set(name, value); }
extern "C" int Env_Ccall_SetTraditional(const char *text) { return Env_SetTraditional(text); }
extern "C" char *Env_Ccall_Get(const char *name) { return Env_Get(name); }
extern "C" char *Env_Ccall_GetFirst(void) { return Env_GetFirst(); }
// Shares its position with direct callers of Env_GetNext, so both sides advance the same walk.
extern "C" char *Env_Ccall_GetNext(void) { return Env_GetNext(); }
extern "C" char *Env_Ccall_PrependPath(const char *list, const char *element)
{
    return Env_PrependPath(list, element);
}
extern "C" char *Env_Ccall_PostpendPath(const char *list, const char *element)
{
    return Env_PostpendPath(list, element);
}
extern "C" char *Env_Ccall_GetPathFirst(const char *list) { return Env_GetPathFirst(list); }
extern "C" char *Env_Ccall_GetPathNext(void) { return Env_GetPathNext(); }
extern "C" int Env_Ccall_GetOs(void) { return Env_GetOs(); }
extern "C" int Env_Ccall_GetOsSpecific(void) { return Env_GetOsSpecific(); }
extern "C" int Env_Ccall_GetOsVersionMajor(void) { return Env_GetOsVersionMajor(); }
extern "C" int Env_Ccall_GetOsVersionMinor(void) { return Env_GetOsVersionMinor(); }
// Returns the static buffer of Env_Expand itself, so a call through the module overwrites a result
// that C code still holds.
extern "C" char *Env_Ccall_Expand(const char *text) { return Env_Expand(text); }
