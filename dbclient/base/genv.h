/*
 * genv.h - the database client's environment variables.
 *
 * The client never reads its settings with a bare getenv: `idx_ggetenv` (name, row)
 * answers from the process environment, then the locale variables saved in the current
 * locale environment, then a run-time table built once from the built-in table of known
 * variables (`Qwv_DVals`, envtab.def) and two configuration files: the system file
 * "etc/tessaron.rc" under the product directory and the user's ".tessaron" in the home
 * directory (a user value replaces a system one).
 *
 * Answers are pointers the caller must not free. `gerrno` (-2 no memory, -3 nothing to
 * return, -4 too long, -5 unknown name, -6 empty argument, -7 null argument) is shared
 * with the path and string functions.
 *
 * Trusted roots: a privileged engine must not let the caller's environment or files
 * choose the directories it parses files from. After `tqz_set_trusted_root` (or when the
 * process runs set-user-id, AT_SECURE), TESSARONDIR answers the trusted root and
 * GL_PATH, GL_CV_PATH and INTLMSGDIR answer nothing, whatever the environment and the
 * files say; locale and language names (DBLANG, CLIENT_LOCALE, DB_LOCALE, LANG, the
 * LC_ and GL_ category variables, SERVER_LOCALE) holding "/" or ".." are refused
 * (answered as not set, `gerrno` -4).
 *
 * Single-threaded; the table, gerrno and the saved operating-system locale values are
 * process-wide.
 */
#ifndef QVD_DBCLIENT_BASE_GENV_H
#define QVD_DBCLIENT_BASE_GENV_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One row of the built-in table. */
typedef struct EnvDefault {
    const char *name;
    const char *dflt;   /* default value or null */
    int maximum;        /* longest value accepted; 0 no limit; -1 only "is set" */
} EnvDefault;

/* One entry of the run-time table. Owner: the table (heap). */
typedef struct EnvVar {
    char *name;         /* heap copy (an added row's own name pointer) */
    char *value;        /* null not set; genv_empty set but empty; else a heap copy */
    int row;            /* row in Qwv_DVals, -1 for an added row */
    int maximum;
} EnvVar;

/* ENVIGNORE's names, used while the table is built. */
typedef struct GNameList {
    int count;
    int capacity;
    char **names;
} GNameList;

extern const EnvDefault Qwv_DVals[];
extern const int Num_DVals;
extern int gerrno;

/* Lookups. */
char *idx_ggetenv(const char *name, int row);
char *idx_ggetenv2(const char *name, int row);
char *ggetenv(const char *name);
char *getsesenv(const char *name);
char *ggetenv2(const char *name);
char *ggetglsenv(const char *name);
char *ggetenv_oledb(const char *name);
int gdefenv(const char *name, const char **out);
EnvVar *search_evar(const char *name, EnvVar *entries, int count);
EnvVar *search_evar_enum(int row, const char *name, EnvVar *entries, int count);
int idx_get_timeout_value(void);
int _osftabsize(void);

/* Setters. */
int ginsenv(const char *name, const char *value, EnvVar *entry);
int gputenv(const char *name, const char *value);
int gfeputenv(const char *name, const char *value);
const EnvDefault *gsetudenv(const EnvDefault *rows);
int gFreeEVars(void);
int greadenv(void);
void tqz_log_envvar_error_fp(FILE *stream, const char *name, int row, int maximum,
                             const char *path, int line, int status);
const char *tqz_log_envvar_error_mt_log(const char *name, int row, int maximum,
                                        const char *path, int line, int status);

/* The operating system's locale settings. */
int OS_setlang(const char *name, const char *value);
int OS_resetlang(int install);
const char *OS_getlangvar(const char *name);
int OS_IsDbEnvSet(void);
int _os_clr_env(void);

/* ENVIGNORE's name list. */
GNameList *_ginitnamelist(void);
int _gaddnamelist(GNameList *list, const char *name);
int _gsrchnamelist(GNameList *list, const char *name);
void _gfreenamelist(GNameList *list);

/* Trusted roots (see above). A null root ends the trusted mode unless the process runs
 * set-user-id. */
void tqz_set_trusted_root(const char *tessarondir);
int tqz_trusted_roots(void);
/* 1 when a language or locale name may be used to build a path: no "/" and no "..". */
int tqz_safe_locname(const char *name);

/* Reads one configuration file from an open stream into the run-time table (which must
 * exist): 0, -2, -4 or an error of ginsenv; *sets gets the flags of the locale variables
 * set (1 DBNLS "1"/"2", 2 LANG, 4 LC_COLLATE, 8 LC_CTYPE, 16 LC_MONETARY, 32 LC_NUMERIC,
 * 64 LC_TIME). The stream is not closed. */
int genv_read_config(FILE *stream, const char *path, GNameList *ignore, int *sets);

#ifdef __cplusplus
}
#endif

#endif
