/*
 * dbsql.h - what each build's SQL-executing unit of src/dbi gives the shared units,
 * private to src/dbi: the transaction statements. Each answers 1, or 0 with the
 * back end's error left for Dbad_sqlerr.
 */
#ifndef QVD_DBI_DBSQL_H
#define QVD_DBI_DBSQL_H

namespace dbsql {

int begin_work();
int commit_work();
int rollback_work();
/* The outermost start tried once without waiting for another session's writer lock:
 * 1 begun, 0 failed, -1 the lock is held elsewhere (either error left for Dbad_sqlerr).
 * The session waits lock_wait seconds for its other statements, before and after. */
int try_begin_work(int lock_wait);

} // namespace dbsql

#endif
