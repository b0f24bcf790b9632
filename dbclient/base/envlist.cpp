// Builds the name and value lists of environment settings that go to the server, and lets a caller
// edit them afterwards. A Builder allocates both arrays at full size, looks each name up through
// idx_ggetenv and stores a heap copy of the value; when a step fails it frees everything and the
// caller gets -1. The evlist_ functions then find an entry by name and replace, clear or read its
// value, but they add no names. A list must be filled by one of the builders before it is edited,
// and _osfreevlist ends its use.
#define QVD_SRC "dbclient/base/envlist"
#include "base/envlist.h"

#include "base/bmem.h"
#include "base/cvwrap.h"
#include "base/genv.h"
#include "base/glsenv.h"

#include <stdlib.h>
#include <string.h>

/* The last connect name and one after-connect name stand for other products of the
 * database's maker; they are named here after this client's own switches. */
const char *const envlist_connect[ENVLIST_CONNECT] = {
    "DBDATE", "DBMONEY", "DBALSBC", "DBCONNECT", "DBCSCONV", "CLIENT_LOCALE",
    "TESSARONSTACKSIZE", "DBSPACETEMP", "GL_DATE", "COLLCHAR", "SLABEL", "SINGLELEVEL",
    "LKNOTIFY", "LOCKDOWN", "NODEFDAC", "DELIMIDENT", "SKINHIBIT", "SKALL", "SKSHOW",
    "RASHELP", "STMT_CACHE", "STMT_CACHE_DEBUG", "TQZ_LONGID", "TQZ_PAD_VARCHAR",
    "CLNT_PAM_CAPABLE", "TESSARONSERVER", "TESSARONCONTIME", "TQZ_NODBPROC", "TQZ_SRVPARAMS"};
const char *const envlist_locale[ENVLIST_LOCALE] = {
    "DB_LOCALE", "DBNLS", "LC_CTYPE", "LC_COLLATE", "LC_NUMERIC", "LC_MONETARY", "LC_TIME"};
const char *const envlist_after[ENVLIST_AFTER] = {
    "DBTIME", "DBLANG", "DBMAXPROC", "DBTEMP", "DEBUG", "DUMPCORE", "DUMPDIR", "DUMPMEM",
    "DUMPSHMEM", "GCORE", "TQZ_NOZEROMDY", "NOSHMSG", "PSORT_DBTEMP", "PSORT_NPROCS", "SHELL",
    "TZ", "W1", "W2", "NOSORTINDEX", "SORTINDEX", "DBUPSPACE", "SUBQCACHESZ", "NO_KEYFIRST",
    "NO_KEYSTART", "NO_PREDPROMOTE", "NO_SUBQF", "TQZ_FLAT_UCSQ", "ANSIOWNER", "UVIEW_CRTTMP",
    "PDQPRIORITY", "TQZ_DIRECTIVES", "TQZ_DW_OPT", "TQZ_NO_OROPT", "TQZ_UPDDESC", "OPTCOMPIND",
    "OPTOFC", "TESSARONCONRETRY", "TESSARONCONTIME", "TESSARONOPCACHE", "GL_DATETIME",
    "GL_MATCHES", "SQLSTATS", "DBCENTURY", "PLCONFIG", "DBANSIWARN", "PATH", "CR_LOCKBLOB",
    "LOCKSSFU", "LIGHT_SCANS", "SQL_FROM_DBIMPORT", "PLOAD_LO_PATH", "DBTODAY", "NODEFDAC",
    "OPT_GOAL", "DEFAULT_ATTACH", "USE_DTENV", "TRACECUDRARG", "FORCE_DB_DROP",
    "DC_SESSION_MAX", "TQZ_DEF_TABLE_LOCKMODE", "TQZ_IMPLICIT_TRANSACTION", "FET_BUF_SIZE",
    "BIG_FET_BUF_SIZE", "TQZ_MULTIPREPSTMT", "GL_USEGLU", "TQZ_OTHERDB", "TQZ_EXTDIRECTIVES",
    "TQZ_XASTDCOMPLIANCE_XAEND", "TQZ_DIRTY_WAIT", "TQZ_NODBPROC"};

namespace {

// Null when the environment has no state or no converter; add hands the result to gcv_malloc
// either way.
GlConv *envlist_conv()
{
    GlsEnvState *st = CheckGlsEnv()->state;
    return st == nullptr ? nullptr : st->cv_client2db;
}

/* A builder's list under construction. */
struct Builder {
    SqlEnv *list;
    int capacity;
    // True keeps an unset variable as an entry with a null value; false leaves it out of the list.
    bool all;

    // The count is zeroed and both pointers are assigned before the check, so fail can clean up
    // after a half-done allocation. Arrays the struct held before are overwritten, not freed.
    bool reserve(int n)
    {
        list->count = 0;
        list->names = static_cast<const char **>(dbb_calloc(static_cast<size_t>(n), sizeof(char *)));
        list->values = static_cast<char **>(dbb_calloc(static_cast<size_t>(n), sizeof(char *)));
        capacity = n;
        return list->names != nullptr && list->values != nullptr;
    }

    // False means the list is full or the copy failed; a skipped unset variable still counts as
    // success.
    bool add(const char *name, const char *value)
    {
        if (value == nullptr && !all)
            return true;
        if (list->count >= capacity)
            return false;
        char *copy = nullptr;
        if (value != nullptr && gcv_malloc(envlist_conv(), value, nullptr, &copy) < 0)
            return false;
        list->names[list->count] = name;
        list->values[list->count] = copy;
        ++list->count;
        return true;
    }

    bool group(const char *const *names, int n)
    {
        for (int i = 0; i < n; ++i)
            if (!add(names[i], idx_ggetenv(names[i], -1)))
                return false;
        return true;
    }

    int fail()
    {
        _osfreevlist(list);
        list->count = 0;
        return -1;
    }
};

int envlist_connect_list(SqlEnv *list, bool all, const char *dbpath)
{
    Builder b{list, 0, all};
    // The size covers the longest case: DBPATH, 29 connect names and 7 locale names, 37 entries.
    if (!b.reserve(1 + ENVLIST_CONNECT + ENVLIST_LOCALE))
        return b.fail();
    // With all set, dbpath is ignored: slot 0 gets its name by hand and its value stays null from
    // dbb_calloc.
    if (all) {
        list->names[0] = "DBPATH";
        list->count = 1;
    } else if (!b.add("DBPATH", dbpath)) {
        return b.fail();
    }
    if (!b.group(envlist_connect, ENVLIST_CONNECT))
        return b.fail();
    // Locale names go out for kinds 0 and 1 alone. With nls_mode 0 that is at most DB_LOCALE,
    // copied without conversion; otherwise the whole envlist_locale group passes through add.
    if (CheckGlsEnv()->state->kind == 1 || CheckGlsEnv()->state->kind == 0) {
        if (CheckGlsEnv()->state->nls_mode == 0) {
            const char *dbl = idx_ggetenv("DB_LOCALE", -1);
            if (dbl != nullptr) {
                char *copy = dbb_strdup(dbl);
                if (copy == nullptr)
                    return b.fail();
                list->names[list->count] = "DB_LOCALE";
                list->values[list->count++] = copy;
            }
        } else if (!b.group(envlist_locale, ENVLIST_LOCALE)) {
            return b.fail();
        }
    }
    return 0;
}

int envlist_find(const char *name, SqlEnv *list)
{
    for (int i = 0; list != nullptr && i < list->count; ++i)
        if (list->names[i] != nullptr && strcmp(list->names[i], name) == 0)
            return i;
    return -1;
}

} // namespace

extern "C" {

int _oscpevlist_all(SqlEnv *list)
{
    return envlist_connect_list(list, true, nullptr);
}

int _oscpevlist(SqlEnv *list, const char *dbpath)
{
    return envlist_connect_list(list, false, dbpath);
}

int _oscsevlist(SqlEnv *list)
{
    Builder b{list, 0, false};
    if (!b.reserve(ENVLIST_AFTER) || !b.group(envlist_after, ENVLIST_AFTER))
        return b.fail();
    return 0;
}

int evlist_putenv(const char *name, const char *value, SqlEnv *list)
{
    int i = envlist_find(name, list);
    if (i < 0)
        return -1;
    char *copy = nullptr;
    // The copy is made before the old value is freed, so value may be the pointer evlist_getenv
    // returned. If the copy fails, the entry ends up unset.
    if (value != nullptr && (copy = dbb_strdup(value)) == nullptr) {
        free(list->values[i]);
        list->values[i] = nullptr;
        return -1;
    }
    free(list->values[i]);
    list->values[i] = copy;
    return 0;
}

// The name keeps its place with a null value, so evlist_putenv can set it again.
int evlist_clearenv(const char *name, SqlEnv *list)
{
    int i = envlist_find(name, list);
    if (i < 0)
        return -1;
    free(list->values[i]);
    list->values[i] = nullptr;
    return 0;
}

// Null means either an unknown name or an unset value. The text still belongs to the list and is
// gone after the next put, clear or free.
char *evlist_getenv(const char *name, SqlEnv *list)
{
    int i = envlist_find(name, list);
    return i < 0 ? nullptr : list->values[i];
}

// Frees the arrays and values but not the struct or the static name texts. The null pointers make
// a second call harmless.
SqlEnv *_osfreevlist(SqlEnv *list)
{
    if (list->values != nullptr)
        for (int i = 0; i < list->count; ++i)
            free(list->values[i]);
    free(list->values);
    free(list->names);
    list->values = nullptr;
    list->names = nullptr;
    return list;
}

} // extern "C"
