#define QVD_SRC "src/dbi/dbad_oracle"
/*
 * dbad_oracle.cpp - the mapping of the Oracle server's codes to the engine's messages.
 * No code means a lost connection in this build: the caller decides what a failure
 * means, and the fatal-error hook is never called from here.
 */
#include <stdio.h>

#include <string>

#include "dbi/dbad.h"
#include "dbi/dblist.h"
#include "dbi/dbs.h"
#include "emi/estk.h"
#include "oraclient.h"
#include "util/qvd.h"

namespace {

constexpr int DBAD_MSG_ORACLE = 14518;
constexpr int DBAD_TEXTMAX = 1024; /* longest text a text list fetches */
constexpr int DBAD_FETCH_STMT = 60; /* the fetch loops' statement and cursor number */

/* The fetch loop shared by the three routines: prepare, open, fetch each row into out
 * (row() takes it and answers false when memory ran out), close. 1, 0 after an error
 * (reported under function), -1 out of memory. */
template <typename Row>
int dbad_fetch(const char *function, const char *text, int nin, const OraVar *in, int nout, const OraVar *out,
               Row row)
{
    QVD_NIL(text);
    Dbs_echo(function, text);
    if (Ora_prepare(DBAD_FETCH_STMT, text) != 0 || Ora_open(DBAD_FETCH_STMT, DBAD_FETCH_STMT, nin, in) != 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    for (;;) {
        if (Ora_fetch(DBAD_FETCH_STMT, nout, out) != 0) {
            if (sqlca.sqlcode == ORA_NOTFOUND)
                break;
            Dbad_sqlerr(function);
            Ora_close(DBAD_FETCH_STMT);
            return 0;
        }
        if (!row()) {
            Ora_close(DBAD_FETCH_STMT);
            return -1;
        }
    }
    Ora_close(DBAD_FETCH_STMT);
    return 1;
}

} // namespace

const char *Dbad_sqlerr(const char *function)
{
    const char *name = function != nullptr ? function : "";
    switch (sqlca.sqlcode) {
    case ORA_DEADLOCK: ESTK_PUSH(EMI_WARNING, DBAD_MSG_BUSY, name); break;
    case ORA_DUPKEY: ESTK_PUSH(EMI_WARNING, DBAD_MSG_DUPKEY); break;
    default: {
        size_t length = sqlca.sqlerrm.sqlerrml;
        if (length > sizeof sqlca.sqlerrm.sqlerrmc)
            length = sizeof sqlca.sqlerrm.sqlerrmc;
        /* "%.*s\n" with the newline just added taken off again: a text that ends in a
         * newline of its own keeps it. */
        std::string text(sqlca.sqlerrm.sqlerrmc, length);
        ESTK_PUSH(EMI_WARNING, DBAD_MSG_ORACLE, text, name);
        break;
    }
    }
    return function;
}

int Dbad_is_sqlerr_dupkey(void) { return sqlca.sqlcode == ORA_DUPKEY; }

/* This build has no lock-conflict retries: the statement runs once, and a deadlock is
 * reported by the caller as 14505 without a notice line. */
int Dbad_retry(int kind, const char *operation, void (*run)(void *arg), void *arg)
{
    QVD_NIL(operation);
    QVD_NIL(run);
    QVD_ASSERT(kind == DBAD_RETRY_LOCK || kind == DBAD_RETRY_BLOB);
    run(arg);
    return 1;
}

int Dbad_deadlock_notice(const char *operation, const char *keys) { return 0; }

Entid *Dbad_fetch_entids(const char *text, int nin, const struct OraVar *in, MTXID ctx)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    int value = 0;
    int16_t ind = 0;
    OraVar out[] = {{ORA_INT, &value, 4, &ind}};
    dblist::IdList list(ctx);
    int r = dbad_fetch("dbad_fetch_entids", text, nin, in, 1, out, [&] { return list.add(ind < 0 ? -1 : value); });
    if (r < 0)
        return nullptr;
    return r == 0 ? empty_entids(ctx) : list.finish();
}

int Dbad_fetch_entid_prs(const char *text, int nin, const struct OraVar *in, Entid **first, Entid **second, MTXID ctx)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    QVD_NIL(first);
    QVD_NIL(second);
    int values[2] = {};
    int16_t inds[2] = {};
    OraVar out[] = {{ORA_INT, &values[0], 4, &inds[0]}, {ORA_INT, &values[1], 4, &inds[1]}};
    dblist::IdList one(ctx), two(ctx);
    int r = dbad_fetch("dbad_fetch_entid_prs", text, nin, in, 2, out, [&] {
        return one.add(inds[0] < 0 ? -1 : values[0]) && two.add(inds[1] < 0 ? -1 : values[1]);
    });
    if (r <= 0)
        return 0;
    *first = one.finish();
    *second = two.finish();
    return *first != nullptr && *second != nullptr;
}

char **Dbad_fetch_strarr(const char *text, int nin, const struct OraVar *in, MTXID ctx)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    char value[DBAD_TEXTMAX + 1];
    int16_t ind = 0;
    OraVar out[] = {{ORA_STRING, value, sizeof value, &ind}};
    dblist::TextList list(ctx);
    int r = dbad_fetch("dbad_fetch_strarr", text, nin, in, 1, out, [&] { return list.add(ind < 0 ? "" : value); });
    return r <= 0 ? empty_strarr(ctx) : list.finish();
}

int Dbad_fetch_rows(const char *function, const char *text, int nin, const struct OraVar *in, int nout,
                    const struct OraVar *out, int (*row)(void *arg), void *arg)
{
    QVD_NIL(function);
    QVD_NIL(row);
    return dbad_fetch(function, text, nin, in, nout, out, [&] { return row(arg) != 0; });
}
