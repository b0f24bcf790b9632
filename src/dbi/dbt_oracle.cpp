#define QVD_SRC "src/dbi/dbt_oracle"
/*
 * dbt_oracle.cpp - the transaction statements for an Oracle server. Every statement runs
 * in an implicit transaction there, so the outermost start sends COMMIT, ending whatever
 * the server holds, instead of BEGIN WORK.
 */
#include "dbi/dbs.h"
#include "dbi/dbsql.h"

#include "oraclient.h"

namespace dbsql {

int begin_work()
{
    Dbs_echo("dbt_start", "commit");
    return Ora_commit() == 0;
}

/* The server waits for a lock as it is set to, and nothing is locked at a start. */
int try_begin_work(int lock_wait)
{
    (void)lock_wait;
    return begin_work();
}

int commit_work()
{
    Dbs_echo("dbt_commit", "commit");
    return Ora_commit() == 0;
}

int rollback_work()
{
    Dbs_echo("dbt_cancel", "rollback");
    return Ora_rollback() == 0;
}

} // namespace dbsql
