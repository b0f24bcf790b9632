/*
 * env.h - the portability layer's environment module.
 *
 * Reads and changes the process environment, walks its entries, builds and walks
 * colon-separated path lists, expands variable references in texts (%NAME%, $NAME and
 * ${NAME}; nothing else: no commands, no globbing), and tells the operating system's
 * name, family and version and the real user's login name.
 *
 * The table "Environment": every NAME=value text this module hands to putenv is a heap
 * copy kept in a Linklist_t named "Environment", one entry per variable the module has
 * set or adopted (Env_Get adopts an inherited variable). The system refers to these
 * texts, so they live until Env_Set replaces them or Env_Unset removes them; the list
 * is made on first use and lasts for the process (its texts stay reachable through it).
 *
 * Limits: a NAME=value text has at most 4096 characters, a name looked up in the list
 * at most 4095; path lists and expansion results at most 4096.
 *
 * Results: 1 or a pointer on success, 0 or null with the cause in errno:
 *      2 ENOENT  a variable, path element or system name that is not there
 *      7 E2BIG   a text over its limit, or no memory for a NAME=value text
 *     22 EINVAL  Env_Set of an empty name or one containing '='
 * and, from a failing list operation or putenv, what it left (12 ENOMEM); a failed
 * Env_Set leaves the variable as it was.
 * Texts are returned in static buffers (4097 bytes) of the function that returned them,
 * valid until it is called again; Env_Get and Env_GetTraditional answer texts of the
 * list, valid until the variable is set again or unset.
 *
 * Single-threaded: the environment, the list and the buffers are process-wide.
 */
#ifndef QVD_PORT_ENV_H
#define QVD_PORT_ENV_H

#ifdef __cplusplus
extern "C" {
#endif

#define ENV_MAXTEXT 4096 /* most characters of a NAME=value text or a result */
#define ENV_MAXNAME 4095 /* most characters of a name looked up in the list */

/* Operating-system families and codes (Env_GetOs, Env_GetOsSpecific). */
#define ENV_OS_WINDOWS 100
#define ENV_OS_UNIX 200

/* Variables. */
int Env_Set(const char *name, const char *value);
int Env_SetTraditional(const char *text); /* NAME=value */
char *Env_Get(const char *name);
char *Env_GetTraditional(const char *name);
int Env_Unset(const char *name); /* 1 when it was set, else 0 (errno kept) */

/* The process environment in its order; null with ENOENT after the last. */
char *Env_GetFirst(void);
char *Env_GetNext(void);

/* Path lists: elements separated by ':'. */
char *Env_PrependPath(const char *list, const char *element);
char *Env_PostpendPath(const char *list, const char *element);
char *Env_GetPathFirst(const char *list);
char *Env_GetPathNext(void);

/* The operating system, from uname. */
int Env_GetOsSpecific(void);
int Env_GetOs(void);
int Env_GetOsVersionMajor(void);
int Env_GetOsVersionMinor(void);

char *Env_Expand(const char *text);
char *Env_GetUser(void); /* the real user's login name, or an empty text */

/* The steps the functions above are built on. */
int env_Init(void);                                /* makes the list; 1 or 0 */
int env_FindEnv(const void *element, const void *name); /* 0 when element is name=... */
char *env_Get(const char *name);                   /* the list's value, or null */
void env_GetOsVersion(int *major, int *minor);     /* either pointer may be null */
int env_OsCode(const char *sysname);               /* the code of a system name; 0 */
void env_ParseOsVersion(int code, const char *release, const char *version, int *major,
                        int *minor);

/* The rows of the built-in module "Env": each passes its arguments to Env_<name>. */
int Env_Ccall_Unset(const char *name);
int Env_Ccall_Set(const char *name, const char *value);
int Env_Ccall_SetTraditional(const char *text);
char *Env_Ccall_Get(const char *name);
char *Env_Ccall_GetFirst(void);
char *Env_Ccall_GetNext(void);
char *Env_Ccall_PrependPath(const char *list, const char *element);
char *Env_Ccall_PostpendPath(const char *list, const char *element);
char *Env_Ccall_GetPathFirst(const char *list);
char *Env_Ccall_GetPathNext(void);
int Env_Ccall_GetOs(void);
int Env_Ccall_GetOsSpecific(void);
int Env_Ccall_GetOsVersionMajor(void);
int Env_Ccall_GetOsVersionMinor(void);
char *Env_Ccall_Expand(const char *text);

#ifdef __cplusplus
}
#endif

#endif
