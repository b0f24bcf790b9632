/*
 * dbu_control.h - control-row access of the utility layer for its other units, private
 * to src/dbutil; defined by each build's SQL-executing unit. Errors are printed through
 * the product message output.
 */
#ifndef QVD_DBUTIL_DBU_CONTROL_H
#define QVD_DBUTIL_DBU_CONTROL_H

namespace dbu {

/* Row id's text into buffer (size bytes; empty for NULL or no row), *found set when the
 * row exists: 1, or 0 after an error. */
int control_read(int id, char *buffer, int size, bool *found);
/* Writes (inserts or updates) row id: 1 / 0. */
int control_write(int id, const char *value);
/* Deletes row id (no row is no error): 1 / 0. */
int control_delete(int id);

} // namespace dbu

#endif
