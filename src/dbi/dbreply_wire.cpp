#define QVD_SRC "src/dbi/dbreply_wire"
/*
 * dbreply_wire.cpp - dbreply_tessaron.h over the engine's own client: the options of the
 * connection, the run time's word that lets replies wait.
 */
#include "dbi/dbreply_tessaron.h"

#include "esql/esql.h"
#include "esql/sqconn.h"
#include "esql/sqsess.h"
#include "port/env.h"

namespace dbreply {

int connect()
{
    if (tqz_getcur_conn() != nullptr)
        return 0;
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
    /* The connect made waiting the rule; here it is the exception, asked for by a Later. */
    if (options[0].ours)
        OptMsg = 0;
    return rc < 0 ? rc : 0;
}

Later::Later() : before_(OptMsg) { OptMsg = 1; }

Later::~Later() { OptMsg = before_; }

int exec_later(const char *text)
{
    Later later;
    sqli_stmt_rec rec{};
    return sqli_stmt(1, &rec, text, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
}

} // namespace dbreply
