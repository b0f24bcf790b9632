/*
 * sqconnenv.h - the environment lists a connection sends (sqconnenv.cpp), in a record
 * of the run time's own so that the base library's list and the association layer's
 * never meet in one unit.
 */
#ifndef QVD_DBCLIENT_ESQL_SQCONNENV_H
#define QVD_DBCLIENT_ESQL_SQCONNENV_H

#ifdef __cplusplus
extern "C" {
#endif

/* Environment lists (sqconnenv.cpp): names are static, values heap copies (null = not
 * set), freed with _sqfreeenv. _sqconnenv: the connect list with CLNT_PAM_CAPABLE=1 and
 * DBPATH; _sqsessenv: the session variables sent after connecting. 0 or -1. */
typedef struct SqEnvList {
    int count;
    const char **names;
    char **values;
} SqEnvList;
int _sqconnenv(SqEnvList *out, const char *dbpath);
int _sqsessenv(SqEnvList *out);
void _sqfreeenv(SqEnvList *list);

#ifdef __cplusplus
}
#endif

#endif
