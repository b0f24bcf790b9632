/*
 * dbsql.h - what each build's SQL-executing unit of src/dbi gives the shared units,
 * private to src/dbi: the three transaction statements. Each answers 1, or 0 with the
 * back end's error left for Dbad_sqlerr.
 */
#ifndef QVD_DBI_DBSQL_H
#define QVD_DBI_DBSQL_H

namespace dbsql {

int begin_work();
int commit_work();
int rollback_work();

} // namespace dbsql

#endif
