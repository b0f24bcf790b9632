#define QVD_SRC "src/dbi/dbad_tessaron"
/*
 * dbad_tessaron.cpp - the mapping of the Tessaron server's SQL and ISAM codes to the
 * engine's messages, the retry conventions, and the fetch loops of the result lists.
 */
#include <stdio.h>

#include <initializer_list>

#include "dbi/dbad.h"
#include "dbi/dblist.h"
#include "dbi/dbreply_tessaron.h"
#include "dbi/dbs.h"
#include "dbutil/dbu.h"
#include "dbutil/esqlvar.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

constexpr int DBAD_DETAIL = 256 + 80; /* the client's message with the error parameter */
constexpr int DBAD_TEXTMAX = 1024;    /* longest text a text list fetches */

/* What a row of the mapping matches: an ISAM code or an SQL code. */
enum class Key { ISAM, SQL };
/* The arguments its first message takes. */
enum class Args { NONE, FUNCTION, SQLCODE, DETAIL };

/* One row of the mapping, applied from the top: the first row whose key holds one of
 * its codes pushes msgno (with severity sev), then also_msgno when not 0, and calls the
 * fatal-error hook when lost is set and the session is open. */
struct SqlerrRow {
    Key key;
    int codes[5];
    int msgno;
    EMI_SEV sev;
    Args args;
    int also_msgno;
    bool lost;
};

constexpr SqlerrRow SQLERR_MAP[] = {
    {Key::ISAM, {-129}, DBAD_MSG_USERS, EMI_WARNING, Args::NONE, 0, false},
    {Key::SQL, {-912, -459, -457, -408, -349}, DBAD_MSG_SQL, EMI_WARNING, Args::DETAIL, DBAD_MSG_LOST, true},
    {Key::SQL, {-908}, DBAD_MSG_SQL, EMI_SERIOUS, Args::DETAIL, 0, false},
    {Key::SQL, {-529}, DBAD_MSG_OFFLINE, EMI_WARNING, Args::SQLCODE, 0, false},
    {Key::SQL, {-239}, DBAD_MSG_DUPKEY, EMI_WARNING, Args::NONE, 0, false},
    {Key::ISAM, {-143}, DBAD_MSG_BUSY, EMI_WARNING, Args::FUNCTION, 0, false},
    {Key::ISAM, {-131}, DBAD_MSG_FULL, EMI_WARNING, Args::NONE, 0, false},
    {Key::ISAM, {-107}, DBAD_MSG_LOCKED, EMI_WARNING, Args::NONE, 0, false},
    {Key::ISAM, {-100}, DBAD_MSG_DUPKEY, EMI_WARNING, Args::NONE, 0, false},
};
constexpr SqlerrRow SQLERR_OTHER = {Key::SQL, {}, DBAD_MSG_SQL, EMI_WARNING, Args::DETAIL, 0, false};

const SqlerrRow &dbad_match(int sqlcode, int isam)
{
    for (const SqlerrRow &row : SQLERR_MAP) {
        int have = row.key == Key::ISAM ? isam : sqlcode;
        for (int code : row.codes)
            if (code != 0 && code == have)
                return row;
    }
    return SQLERR_OTHER;
}

/* The fetch loop shared by the three routines: prepare, declare, open, fetch each row
 * into out (row() takes it and answers false when memory ran out), close, free.
 * Answers 1, 0 after an SQL error (reported under function), -1 out of memory. */
template <typename Row>
int dbad_fetch(const char *function, const char *stmt_name, const char *curs_name, const char *text,
               sqlda *input, sqlda *out, Row row)
{
    QVD_NIL(text);
    Dbs_echo(function, text);
    sqli_curs *stmt = sqli_prep(1, stmt_name, text, nullptr, nullptr, 0, 0, 0);
    if (stmt == nullptr) {
        Dbad_sqlerr(function);
        return 0;
    }
    sqli_curs *curs = sqli_curs_locate(1, curs_name, SQLI_LOC_DECL_CURSOR);
    if (curs == nullptr || sqli_curs_decl_dynm(1, curs, curs_name, stmt, 0, 0) < 0) {
        Dbad_sqlerr(function);
        sqli_curs_free(1, stmt);
        return 0;
    }
    if (sqli_curs_open(1, curs, input, nullptr, nullptr, input != nullptr ? 1 : 0, 0) < 0) {
        Dbad_sqlerr(function);
        sqli_curs_free(1, curs);
        sqli_curs_free(1, stmt);
        return 0;
    }
    sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
    for (;;) {
        if (sqli_curs_fetch(1, curs, nullptr, out, nullptr, &next) < 0) {
            Dbad_sqlerr(function);
            /* The caller sees the failed fetch's outcome, not that of the cleanup. */
            const struct sqlca_s failed = sqlca;
            sqli_curs_close(1, curs);
            sqli_curs_free(1, curs);
            sqli_curs_free(1, stmt);
            sqlca = failed;
            return 0;
        }
        if (sqlca.sqlcode == SQLNOTFOUND)
            break;
        if (!row()) {
            sqli_curs_close(1, curs);
            sqli_curs_free(1, curs);
            sqli_curs_free(1, stmt);
            return -1;
        }
    }
    if (sqli_curs_close(1, curs) < 0) {
        Dbad_sqlerr(function);
        sqli_curs_free(1, curs);
        sqli_curs_free(1, stmt);
        return 0;
    }
    /* The statement's release travels with the next statement. */
    dbreply::Later later;
    sqli_curs_free(1, curs);
    if (sqli_curs_free(1, stmt) < 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}


/* Pushes what the mapping gives for the codes, the client's text (detail) among them. */
void dbad_push(const char *name, int sqlcode, int isam, const char *detail)
{
    const SqlerrRow &row = dbad_match(sqlcode, isam);
    switch (row.args) {
    case Args::NONE: ESTK_PUSH(row.sev, row.msgno); break;
    case Args::FUNCTION: ESTK_PUSH(row.sev, row.msgno, name); break;
    case Args::SQLCODE: ESTK_PUSH(row.sev, row.msgno, sqlcode); break;
    case Args::DETAIL: ESTK_PUSH(row.sev, row.msgno, detail, name, sqlcode, isam); break;
    }
    if (row.also_msgno != 0)
        ESTK_PUSH(EMI_WARNING, row.also_msgno);
    if (row.lost && Dbs_is_open())
        dbad_fatalerr();
}

} // namespace

const char *Dbad_sqlerr(const char *function)
{
    const char *name = function != nullptr ? function : "";
    int sqlcode = sqlca.sqlcode, isam = esqlv::isam();
    /* An update whose reply waited failed and this outcome is its failure: the
     * statement that brought it did not run, and the update is reported, once, as it
     * would have been at once. */
    dbreply::Failure *f = dbreply::failed();
    if (f != nullptr && !f->reported && f->sqlcode == sqlcode && f->isam == isam) {
        f->reported = true;
        dbad_push(f->function, f->sqlcode, f->isam, f->detail);
        return function;
    }
    char detail[DBAD_DETAIL];
    Dbu_sqlerr_detail(detail, sizeof detail);
    dbad_push(name, sqlcode, isam, detail);
    return function;
}

int Dbad_is_sqlerr_dupkey(void)
{
    int isam = esqlv::isam();
    if (isam == -129)
        return 0;
    return sqlca.sqlcode == -239 || isam == -100;
}

int Dbad_retry(int kind, const char *operation, void (*run)(void *arg), void *arg)
{
    QVD_NIL(operation);
    QVD_NIL(run);
    QVD_ASSERT(kind == DBAD_RETRY_LOCK || kind == DBAD_RETRY_BLOB);
    int sqlcode = kind == DBAD_RETRY_LOCK ? -243 : -604;
    int isam = kind == DBAD_RETRY_LOCK ? -111 : -164;
    int more = kind == DBAD_RETRY_LOCK ? DBAD_LOCK_RETRIES : DBAD_BLOB_RETRIES;
    auto retried = [&] { return sqlca.sqlcode == sqlcode && esqlv::isam() == isam; };
    run(arg);
    int runs = 1;
    for (int i = 0; i < more && retried(); i++, runs++)
        run(arg);
    if (runs == more + 1 && retried()) {
        if (kind == DBAD_RETRY_LOCK)
            fprintf(stderr, "%s() exceeded %d retry count\n", operation, DBAD_LOCK_RETRIES);
        else
            fprintf(stderr, "%s exceeded retry count\n", operation);
    }
    return runs;
}

int Dbad_deadlock_notice(const char *operation, const char *keys)
{
    if (esqlv::isam() != -143)
        return 0;
    fprintf(stderr, "DEADLOCK %s: %s\n", operation != nullptr ? operation : "", keys != nullptr ? keys : "");
    return 1;
}

Entid *Dbad_fetch_entids(const char *text, struct sqlda *input, MTXID ctx)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    int value = 0;
    int16_t ind = 0;
    sqlvar var = esqlv::int_var(&value, &ind);
    sqlda out = esqlv::descriptor(&var, 1);
    dblist::IdList list(ctx);
    int r = dbad_fetch("dbad_fetch_entids", "qid", "entids_c", text, input, &out,
                       [&] { return list.add(ind < 0 ? -1 : value); });
    if (r < 0)
        return nullptr;
    return r == 0 ? empty_entids(ctx) : list.finish();
}

int Dbad_fetch_entid_prs(const char *text, struct sqlda *input, Entid **first, Entid **second, MTXID ctx)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    QVD_NIL(first);
    QVD_NIL(second);
    int values[2] = {};
    int16_t inds[2] = {};
    sqlvar vars[] = {esqlv::int_var(&values[0], &inds[0]), esqlv::int_var(&values[1], &inds[1])};
    sqlda out = esqlv::descriptor(vars, 2);
    dblist::IdList one(ctx), two(ctx);
    int r = dbad_fetch("dbad_fetch_entid_prs", "qid_prs", "entid_prs_c", text, input, &out, [&] {
        return one.add(inds[0] < 0 ? -1 : values[0]) && two.add(inds[1] < 0 ? -1 : values[1]);
    });
    if (r <= 0)
        return 0;
    *first = one.finish();
    *second = two.finish();
    return *first != nullptr && *second != nullptr;
}

char **Dbad_fetch_strarr(const char *text, struct sqlda *input, MTXID ctx)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    char value[DBAD_TEXTMAX + 1];
    int16_t ind = 0;
    sqlvar var = esqlv::text_out(value, sizeof value, &ind);
    sqlda out = esqlv::descriptor(&var, 1);
    dblist::TextList list(ctx);
    int r = dbad_fetch("dbad_fetch_strarr", "qid_strarr", "strarr_c", text, input, &out, [&] {
        value[DBAD_TEXTMAX] = '\0';
        return list.add(ind < 0 ? "" : value);
    });
    return r <= 0 ? empty_strarr(ctx) : list.finish();
}

int Dbad_fetch_rows(const char *function, const char *text, struct sqlda *input, struct sqlda *out,
                    int (*row)(void *arg), void *arg)
{
    QVD_NIL(function);
    QVD_NIL(row);
    return dbad_fetch(function, "qid_rows", "rows_c", text, input, out, [&] { return row(arg) != 0; });
}
