#define QVD_SRC "src/dbi/dbt_tessaron"
/*
 * dbt_tessaron.cpp - the transaction statements for the Tessaron server.
 */
#include "dbi/dbsql.h"

#include "esql/esql.h"

namespace dbsql {

int begin_work() { return sqli_trans_begin2(1) >= 0; }
int commit_work() { return sqli_trans_commit() >= 0; }
int rollback_work() { return sqli_trans_rollback() >= 0; }

} // namespace dbsql
