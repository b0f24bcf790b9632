/* dbcreate.h - making a project database: the work of the qvd_dbcreate tool.
 *
 * Tsr_dbcreate makes database DBNAME (the file <DBNAME>.db in the data directory named by
 * TESSARON_DATA) with the project schema and the first rows, then writes the database
 * directory's files DBDIR/db/tessarondb (the name), DBDIR/db/DBINFO (DBPATH, HOSTNAME)
 * and DBDIR/db/dbmode.inf (CASE, FILELIMIT). An existing database is refused unless
 * REPLACE is set, and is never replaced while some session has it open. The new file is
 * built beside the old one and renamed over it, so a failure leaves the old one intact.
 */
#ifndef TESSARON_DBCREATE_H
#define TESSARON_DBCREATE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 on success; -1 with a one-line message in ERR (ERRLEN bytes) on failure. */
int Tsr_dbcreate(const char *dbdir, const char *dbname, int replace, char *err, size_t errlen);

/* The Oracle build's database: the schema file <DBNAME>.db in the instance's data
 * directory ORACLE_DATA, ids without serial columns (the sequences COMPVER_SEQ, BSITE_SEQ,
 * RELEASE_SEQ, ATTRIB_SEQ and ACCKEYS_SEQ, at 599, in the table ora_sequences), CLOB and
 * BLOB columns, the same first rows; DBDIR/db/oracledb names "/DBNAME@SID". */
int Tsr_dbcreate_oracle(const char *dbdir, const char *dbname, const char *sid, int replace, char *err,
                        size_t errlen);

#ifdef __cplusplus
}
#endif

#endif
