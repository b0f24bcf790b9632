/*
 * dbat_sql.h - what each build's SQL-executing unit gives the shared attribute units,
 * private to src/dbi. Every statement is written for table attrib; errors are reported
 * through Dbad_sqlerr under the operation's lower-case name, as each entry says. Texts
 * of large objects are copied into the read buffer of the operation (dbat_state.h) and
 * stay there until its next read.
 */
#ifndef QVD_DBI_DBAT_SQL_H
#define QVD_DBI_DBAT_SQL_H

#include <stddef.h>

#include <string>
#include <vector>

#include "dbi/dbat.h"

namespace dbat {

/* Outcomes of the reads. */
enum Read { READ_ERROR = -1, READ_NONE = 0, READ_ROW = 1, READ_NULL_TEXT = 2 };

/* One row as the reads hand it over; NULL columns read as "" or 0. */
struct Row {
    int id = 0;
    char name[DBAT_NAME_MAX + 1] = {};
    int modify_time = 0;
    const char *text = ""; /* in a read buffer */
    CVID owner = 0;
    CVID attype = 0;
};

/* "atinfo_qid0" by row id (name, modify_time, textval, owner, attype), "dbat_fetch_atinfo". */
int select_row_by_id(int id, Row *row);
/* "atinfo2_qid0" by owner and name (id, modify_time, textval, attype), with the deadlock
 * line and the large-object retry, "dbat_fetch_atinfo2". */
int select_row_by_name(CVID owner, const char *name, Row *row);
/* "dbat_textval_qid0" with the retry: READ_ROW with *text, READ_NONE for no row or NULL. */
int select_textval(int id, const char **text);
/* "dbat_binval_qid0" with the retry: READ_ROW with the bytes (a NUL after them) and
 * their number, READ_NONE for no row or NULL. */
int select_binval(int id, const unsigned char **bytes, long *size);
/* "at_hbinval_qid0": the length of binval, 0 for no row or NULL, -1 after an error. */
int select_binval_length(int id);
/* "dbat_mtime_qid0" / "dbat_owner_qid0": READ_ROW with *value (0 for NULL), READ_NONE,
 * READ_ERROR. */
enum class IntCol { MODIFY_TIME, OWNER };
int select_int(IntCol col, int id, int *value);

/* The largest row id of attrib (0 for an empty table); -1 when the build keeps no
 * answers of absent attributes (no writer lock for the whole transaction) or the read
 * failed, which is not reported: the caller then reads as it would without them. */
int newest_id();
/* How long the attribute names a transaction found missing are kept: not at all (the
 * build asks every time), for the transaction that found them, or past it, confirmed by
 * the table's largest id in each later transaction. The last needs a server that lets
 * one writer in at a time (its transactions hold the database's writer lock): only then
 * does a transaction see no row come or go but its own, and do the table's ids grow in
 * the order rows come. */
enum class AbsentScope { NONE, TRANSACTION, CONFIRMED };
AbsentScope absent_scope();
/* "dbat_create_qid0": the new row id, 0 after an error. strval, intval and floatval
 * null are stored as NULL. */
int insert_row(const char *name, int modify_time, const char *textval, const char *strval, const int *intval,
               const double *floatval, CVID owner, CVID attype);
/* "at_delete_qid0": 1, or 0. */
int delete_row(int id);
/* The put statements: textval and modify_time with the value's own column. */
enum class Put { INT, FLOAT, GEN, STR };
int update_value(Put put, int id, const char *textval, int modify_time, int ivalue, double fvalue,
                 const char *strval);
/* "at_sbinval_qid0" with bytes of the image (count word included). */
int update_binval(int id, const unsigned char *image, size_t bytes);
int update_name(int id, const char *name);
int update_modtime(int id, int modify_time);

/* The list and preload reads hand each row to visit (arg passed on); visit answers false
 * when memory ran out, which ends the read as such a failure. They answer 1, or 0 after
 * the failure was reported. full: the cache variant's columns (id, name, modify_time,
 * textval, attype) under "qid_perm" / "atnames_c_perm"; else only the name under "qid" /
 * "atnames_c". */
using Visit = bool (*)(void *arg, const Row &row);
int list_rows(CVID owner, CVID attype, bool full, Visit visit, void *arg);
/* "atids_qid0" / "atids_c0": the rows of the owner with one of names. */
int select_named(CVID owner, const std::vector<std::string> &names, Visit visit, void *arg);

} // namespace dbat

#endif
