/*
 * sqconnenv.cpp - the environment lists a connection sends: the connect list with the
 * connect request, the session variables after it (sqconn.h). The base library keeps
 * the variables; this unit only hands its lists over in the run time's own record.
 */
#include <stddef.h>

#include "base/envlist.h"
#include "esql/sqconnenv.h"

namespace {

void take(SqEnvList *out, SqlEnv &e)
{
    out->count = e.count;
    out->names = e.names;
    out->values = e.values;
}

} // namespace

extern "C" {

int _sqconnenv(SqEnvList *out, const char *dbpath)
{
    SqlEnv e{};
    if (_oscpevlist_all(&e) != 0)
        return -1;
    if (evlist_putenv("CLNT_PAM_CAPABLE", "1", &e) != 0 ||
        evlist_putenv("DBPATH", dbpath, &e) != 0) {
        _osfreevlist(&e);
        return -1;
    }
    take(out, e);
    return 0;
}

int _sqsessenv(SqEnvList *out)
{
    SqlEnv e{};
    if (_oscsevlist(&e) != 0)
        return -1;
    take(out, e);
    return 0;
}

void _sqfreeenv(SqEnvList *list)
{
    if (list == nullptr)
        return;
    SqlEnv e{list->count, list->names, list->values};
    _osfreevlist(&e);
    list->count = 0;
    list->names = nullptr;
    list->values = nullptr;
}

} // extern "C"
