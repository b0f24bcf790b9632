/*
 * dbreply_tessaron.h - the exchanges with the database server that the Tessaron units
 * save, private to src/dbi.
 *
 * Over the wire the session's connection is made with two options of the client: a
 * cursor opens with its first fetch and the server closes it by itself after its last
 * row (OPTOFC), and replies may wait (OPTMSG): the requests of a statement run inside a
 * Later go with the next statement that reads its replies, in one exchange, and their
 * failure, when they fail, is that statement's outcome. Only statements whose outcome the
 * caller can do without run inside a Later, and the updates of stmt_later inside a
 * transaction: they travel with the next statement, and the client tells which of a
 * batch's requests failed (sqli_waited_error). The options hold for that connection only; a
 * variable the user set keeps its value. In the in-process build there is no exchange to
 * save and all of this does nothing.
 */
#ifndef QVD_DBI_DBREPLY_TESSARON_H
#define QVD_DBI_DBREPLY_TESSARON_H

#include "dbi/dbad.h"
#include "dbi/dbs.h"
#include "esql/esql.h"

namespace dbreply {

/* Makes the session's connection unless there is one: 0, or the SQLCODE of a failed
 * connect (the outcome stands in sqlca). */
int connect();

/* Whether the database server lets one writer in at a time: its transactions take the
 * database's writer lock at BEGIN, so no other session adds, changes or removes a row
 * while one runs. False until a connection says so, and for a server that does not. */
bool one_writer();

/* The binding of one site in one assembly that the open transaction last read, on a
 * server that lets one writer in at a time (one_writer()): no other session adds,
 * changes or removes it before the transaction ends, so reading it again asks the server
 * nothing. This session's writes of binding rows forget it, and so does the transaction's
 * end (it is the one begun last). */
struct Binding {
    bool bound; /* a row, whose child is CHILD */
    int child;
};
/* Whether the binding of BSITE in ASSEMBLY is known, into *B. */
bool binding_known(int assembly, int bsite, Binding *b);
/* What a read of the binding of BSITE in ASSEMBLY found, kept while it may be. */
void binding_read(int assembly, int bsite, Binding b);
/* A binding site this session made in the open transaction: no binding row names it
 * until this session writes one, so its binding in any assembly is known to be none. */
void binding_site_made(int bsite);
/* The assemblies (has_asm) that a read found holding CV as a child, kept while a
 * binding read may be: CV is a member of each (a list cut short by a bad row still
 * names members only, so absence from it is never taken for an answer). */
void parents_read(int cv, const Entid *assemblies);
/* Whether CV is known to be a member of ASSEMBLY. */
bool member_known(int cv, int assembly);
/* Also at BEGIN: what the last transaction read goes. */
void binding_forget();

/* While one lives, statements may leave their requests waiting for the next statement. */
class Later {
  public:
    Later();
    ~Later();
    Later(const Later &) = delete;
    Later &operator=(const Later &) = delete;

  private:
    int before_;
};

/* Runs TEXT, a statement without values, inside a Later: its SQLCODE, 0 when the reply
 * waits. */
int exec_later(const char *text);

/* BEGIN WORK inside a Later: its reply waits for the next statement that reads replies,
 * whose outcome is then BEGIN's when BEGIN failed (the server runs nothing of the batch
 * after it). Answers sqli_trans_begin2's result: 0 when the reply waits. */
int begin_later();

/* Runs the statement TEXT with the NIN values IN (REC as sqli_stmt takes it) for a caller
 * that needs only whether it failed: no row count, no outcome read. Inside a transaction
 * its reply waits for the next statement that reads replies; outside one, and in the
 * in-process build, it runs at once. Answers sqli_stmt's result: 0 when the reply waits.
 * A failure that comes back later is the transaction's (failed()): reported once under
 * FUNCTION, with the codes and text it would have had at once, and the commit rolls back
 * instead. */
int stmt_later(sqli_stmt_rec *rec, const char *function, const char *text, int nin, sqlvar *in);

/* stmt_later for a caller that needs only 1 or 0: the text is echoed under FUNCTION
 * first, and a failure seen at once is reported under it. */
inline int update_later(sqli_stmt_rec *rec, const char *function, const char *text, int nin, sqlvar *in)
{
    Dbs_echo(function, text);
    if (stmt_later(rec, function, text, nin, in) < 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

/* The failure of a statement whose reply waited, kept for the rest of the transaction. */
struct Failure {
    char function[64];
    int sqlcode;
    int isam;
    char errm[sizeof sqlca.sqlerrm + 1];
    char detail[256 + 80];
    bool reported; /* pushed on the error stack once */
};

/* The open transaction's failure of a statement whose reply waited, or null. */
Failure *failed();

/* The outcome in sqlca becomes that of the failure (a commit that is not sent reports
 * it as its own). */
void restore(const Failure &f);

/* Before a rollback: the replies that wait are read and dropped, and with them the
 * failure. */
void settle();

/* At BEGIN: a new transaction starts with no failure (whatever ended the last one). */
void forget();

/* OPEN of CURS with the input IN (USE_IN as sqli_curs_open takes it) and the FETCH of
 * its first row into OUT, as one step: over the wire they are one exchange, in which the
 * server reports what the OPEN meets, so a caller that retries an OPEN retries both.
 * Leaves the outcome in sqlca: a row (0), none (SQLNOTFOUND), or the error, after which
 * the cursor is closed again (the error stays in sqlca). */
inline int open_first(sqli_curs *curs, sqlda *in, int use_in, sqlda *out)
{
    if (sqli_curs_open(1, curs, in, nullptr, nullptr, use_in, 0) < 0)
        return sqlca.sqlcode;
    sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
    if (sqli_curs_fetch(1, curs, nullptr, out, nullptr, &next) < 0) {
        const struct sqlca_s failed = sqlca;
        sqli_curs_close(1, curs);
        sqlca = failed;
    }
    return sqlca.sqlcode;
}

} // namespace dbreply

#endif
