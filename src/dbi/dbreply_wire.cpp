#define QVD_SRC "src/dbi/dbreply_wire"
/*
 * dbreply_wire.cpp - dbreply_tessaron.h over the engine's own client: the options of the
 * connection, the run time's word that lets replies wait.
 */
#include "dbi/dbreply_tessaron.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dbi/dbt.h"
#include "dbutil/dbu.h"
#include "esql/esql.h"
#include "esql/sqconn.h"
#include "esql/sqdbl.h"
#include "esql/sqsess.h"
#include "port/env.h"

namespace dbreply {

namespace {

/* The functions of the statements whose replies wait in the client's buffer, or of the
 * batch last sent with some, in the order they went ("" for one whose failure is the
 * outcome of the statement it travels with). The client counts the same statements. */
std::vector<std::string> waiting;
Failure failure;
bool failure_held = false;
/* What the server of the session's connection said of its writers (one_writer). */
bool single_writer = false;

/* The bit of the server information's feature word A by which the stand-in server says
 * that its store lets one writer in at a time. */
constexpr int32_t FEATURE_ONE_WRITER = 0x1;

void hold(const char *function)
{
    failure = Failure{};
    snprintf(failure.function, sizeof failure.function, "%s", function);
    failure.sqlcode = sqlca.sqlcode;
    failure.isam = sqlca.sqlerrd[1];
    memcpy(failure.errm, sqlca.sqlerrm, sizeof sqlca.sqlerrm);
    Dbu_sqlerr_detail(failure.detail, sizeof failure.detail);
    failure_held = true;
}

/* The client read the error reply of the WHICH-th statement of the batch whose reply
 * waited: the server ran nothing of the batch after it. */
void waited_error(Sqlitcb *, int which)
{
    if (which < 0 || which >= static_cast<int>(waiting.size()) || waiting[which].empty())
        return;
    /* The first failure stands: the transaction is lost from there on. */
    if (!failure_held)
        hold(waiting[which].c_str());
}

/* Runs one statement that may leave its reply waiting, noting it under function. */
template <typename Run>
int note_waiting(const char *function, Run run)
{
    Sqlitcb *t = sqlitcb;
    int before = t != nullptr ? t->replies_waiting : 0;
    /* Nothing waits: the batch the names were for has been read. */
    if (before == 0)
        waiting.clear();
    waiting.resize(before);
    int rc = run();
    t = sqlitcb;
    if (t != nullptr && t->replies_waiting > before)
        waiting.resize(t->replies_waiting, function);
    return rc;
}

} // namespace

int connect()
{
    if (tqz_getcur_conn() != nullptr)
        return 0;
    /* A new session: nothing of the last one waits. */
    waiting.clear();
    failure_held = false;
    /* The client reads them when it connects, and sends OPTOFC to the server in the
     * session's environment; a later connection of this process (after the server has
     * gone) is made without them again. */
    struct Option {
        const char *name;
        bool ours;
    } options[] = {{"OPTMSG", false}, {"OPTOFC", false}};
    for (Option &o : options)
        if (Env_Get(o.name) == nullptr)
            o.ours = Env_Set(o.name, "1") == 1;
    int rc = sqlstart();
    for (Option &o : options)
        if (o.ours)
            Env_Unset(o.name);
    /* The server's information, asked for once per connection. */
    SqliSrvInfo info;
    single_writer = rc >= 0 && tqz_srvinfo(&info) == 0 && (info.features_a & FEATURE_ONE_WRITER) != 0;
    /* The connect made waiting the rule; here it is the exception, asked for by a Later. */
    if (options[0].ours)
        OptMsg = 0;
    sqli_waited_error = waited_error;
    return rc < 0 ? rc : 0;
}

bool one_writer() { return single_writer; }

Later::Later() : before_(OptMsg) { OptMsg = 1; }

Later::~Later() { OptMsg = before_; }

int exec_later(const char *text)
{
    Later later;
    sqli_stmt_rec rec{};
    return note_waiting("", [&] {
        return sqli_stmt(1, &rec, text, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    });
}

int begin_later()
{
    Later later;
    return note_waiting("", [] { return sqli_trans_begin2(1); });
}

int stmt_later(sqli_stmt_rec *rec, const char *function, const char *text, int nin, sqlvar *in)
{
    auto run = [&] { return sqli_stmt(1, rec, text, nin, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0); };
    if (!Dbt_intransac())
        return run();
    Later later;
    return note_waiting(function, run);
}

Failure *failed() { return failure_held ? &failure : nullptr; }

void restore(const Failure &f)
{
    sqlca.sqlcode = f.sqlcode;
    SQLCODE = f.sqlcode;
    sqlca.sqlerrd[1] = f.isam;
    memcpy(sqlca.sqlerrm, f.errm, sizeof sqlca.sqlerrm);
}

void settle()
{
    Sqlitcb *t = sqlitcb;
    if (t != nullptr && t->replies_waiting > 0 && sqli_deferred_flush != nullptr)
        sqli_deferred_flush(t);
    waiting.clear();
    failure_held = false;
}

void forget() { failure_held = false; }

} // namespace dbreply
