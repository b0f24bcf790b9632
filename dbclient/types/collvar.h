/*
 * collvar.h - writing values into a tuple or image at an aligned place: the variable
 * value form of UDT, LVARCHAR, BOOLEAN and collection cells (udtstore, udt_tup_off), a
 * value's image written as a nested element of a given kind, and the list of spare
 * change-log entries a value keeps for reuse.
 *
 * Alignment is counted from the start of the tuple or image being written, which
 * begins on an 8-byte boundary: callers pass the byte offset they write at, never an
 * address, so a buffer that starts anywhere gives the same bytes.
 */
#ifndef QVD_DBCLIENT_TYPES_COLLVAR_H
#define QVD_DBCLIENT_TYPES_COLLVAR_H

#include "types/coll.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The alignment of a cell's value by its type: 8 for collection-typed cells, 1 for
 * UDTs (40, 41), and 1 (no padding) for every other type. */
int udt_cell_align(const rval_t *cell);
/* The alignment a ROW field's cell takes from its entry: the entry's align when set,
 * else the rule above. */
int udt_entry_align(const coll_tientry_t *entry);

/* Distance from position to the first multiple of the cell's alignment that lies
 * strictly beyond position + h, where the NULL flag sits (h 0 for a fixed UDT (41) or
 * a NULL collection, else 2 after the 16-bit length); -1 for a negative position. */
int udt_tup_off(const rval_t *cell, int position);
/* Writes the cell at out, which lies position bytes into its tuple: the bytes written,
 * or -1 for a negative position or a value that does not fit the 16-bit length field. */
int udtstore(const rval_t *cell, char *out, int position);

/* Writes length bytes of coll's image as a nested element of kind at out (padding
 * counted from out's address, as every nested element): the payload is left out when
 * cl_flags has 0x10. The element's size, or -9875 when the length is negative, longer
 * than the image or too long for the length field. */
int coll_write_nested(const coll_t *coll, char *out, int length, int32_t kind);

/* Puts a change-log entry on coll's spare list, kept in ascending capacity: before the
 * first entry that is large enough for the new one's ch_newrowlen and is marked with
 * 0x10 or 0x20, else at the end. The entries stay the caller's: tqz_coll_free does not
 * free this list. */
void coll_spare_insert(coll_t *coll, changelog_t *entry);

#ifdef __cplusplus
}
#endif

#endif
