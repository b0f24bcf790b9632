/*
 * envlist.h - the lists of environment variables the client sends to the server.
 *
 * `SqlEnv`: count, names (static names of the connect-variable list, or "DBPATH") and
 * values (heap copies, null = not set), owned by the caller and freed with
 * _osfreevlist. Values are converted to the database code set when the current locale
 * environment has a client-to-database converter.
 */
#ifndef QVD_DBCLIENT_BASE_ENVLIST_H
#define QVD_DBCLIENT_BASE_ENVLIST_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SqlEnv {
    int count;
    const char **names;
    char **values;
} SqlEnv;

#define ENVLIST_CONNECT 29
#define ENVLIST_LOCALE 7
#define ENVLIST_AFTER 70

extern const char *const envlist_connect[ENVLIST_CONNECT];
extern const char *const envlist_locale[ENVLIST_LOCALE];
extern const char *const envlist_after[ENVLIST_AFTER];

int _oscpevlist_all(SqlEnv *list);
int _oscpevlist(SqlEnv *list, const char *dbpath);
int _oscsevlist(SqlEnv *list);
int evlist_putenv(const char *name, const char *value, SqlEnv *list);
int evlist_clearenv(const char *name, SqlEnv *list);
char *evlist_getenv(const char *name, SqlEnv *list);
SqlEnv *_osfreevlist(SqlEnv *list);

#ifdef __cplusplus
}
#endif

#endif
