/*
 * dbre_sql.h - what each build's relationship unit gives the shared one, private to
 * src/dbi.
 */
#ifndef QVD_DBI_DBRE_SQL_H
#define QVD_DBI_DBRE_SQL_H

#include "dbi/dbre.h"

namespace dbre {

/* Inserts the row (from, to, name, time): 1 made, 0 a duplicate key (another session
 * made it), -1 any other error (reported under "dbre_relate_create"). Echoes the insert
 * with its values while the statement echo is on. */
int insert(CVID from, const char *name, CVID to, int time);
/* Deletes every row in which cv is from or to: 1, or 0 after an error. */
int delete_all(CVID cv);

} // namespace dbre

#endif
