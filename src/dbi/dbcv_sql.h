/*
 * dbcv_sql.h - what each build's SQL-executing units give the shared component-version
 * units, private to src/dbi. Errors are reported through Dbad_sqlerr under the function
 * name given.
 */
#ifndef QVD_DBI_DBCV_SQL_H
#define QVD_DBI_DBCV_SQL_H

#include "dbi/dbcv.h"

namespace dbcv {

/* Columns read one at a time past the cache, and written by the setters. */
enum class Col {
    STATUS,
    CREATE_TIME,
    MODIFY_TIME,
    OWNER,
    IS_ASM,
    SUBSYSTEM,
    CVTYPE,
    NAME,
    VERSION,
    IS_PRODUCT,
    HAS_CVTYPE,
    HAS_MODEL,
    HAS_SUPER_TYPE,
    RELEASE,
    UI_INFO,
};

/* Selects an integer column of row id: 1 with *value (*null set for NULL), 0 no row,
 * -1 after an SQL error (reported under function). MODIFY_TIME retries -243/-111. */
int select_int(Col col, CVID id, const char *function, int *value, bool *null);
/* Writes column col of row id: a text (text not null), an integer, or NULL (null set).
 * 1, or 0 after an SQL error reported under function. */
int update_col(Col col, CVID id, const char *function, const char *text, int number, bool null);
/* The release name of id into buffer: 1 found, 0 no row or NULL, -1 SQL error. */
int select_release_name(int id, char *buffer, int size);
/* The same for the release-name ring: in the Oracle build a name with a byte outside
 * printable ASCII is read again (after release_wait, with the server's trace on) up to
 * twelve times in all, and then answered as 0; the Tessaron build reads once. */
int select_release_name_checked(int id, char *buffer, int size);
/* The pause between those reads (seconds); tests replace it. */
extern void (*release_wait)(unsigned seconds);
/* Looks up the release row of name ("" for the empty name): its id, 0 none, -1 error. */
int select_release_id(const char *name, const char *function);
/* Removes release rows no component version refers to, then inserts name: the new id,
 * or -1 (reported under function). */
int insert_release(const char *name, const char *function);
/* After a write of row id with release rel (shared, dbcv.cpp). */
int confirm_release(CVID id, const char *name, int rel, const char *function);

} // namespace dbcv

#endif
