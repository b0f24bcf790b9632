/*
 * dtxt.h - the text encodings of values: the asc form and the nonasc form.
 *
 * The whole encoding lives here rather than beside each family: it is one grammar
 * (type letters, counts, escapes) whose readers share one bounded cursor and one set of
 * checks, and keeping them together keeps those checks in one place.
 *
 * Writers append to a Dstr and answer its possibly moved address (a new one in ctx when
 * given null); null after a failed allocation, the Dstr given then still valid. Readers
 * take the text at the value's letter and the cell to fill and answer the position just
 * behind the value's text, or null after pushing an error (5300, 5400, 4404, 4902, 4504);
 * on failure nothing they allocated is left behind and the cell is undefined. A per-family
 * reader given another family's letter answers 5300.
 *
 * Bounds: readers take input from remote peers. The _n forms read only text..end;
 * every count is checked against the text that remains, in 64-bit arithmetic, before
 * anything is allocated. The forms without _n are bounded by the text's NUL (the asc
 * form never contains one; a nonasc text whose raw binary bytes may hold a NUL must be
 * read with its length through the _n form). A text that ends inside a container gives
 * the container's own number. Also refused:
 *  - a nested composite larger than the cells that remain of its parent (4902), and
 *    composites of 999 cells or more, which copy and free cannot handle (4902);
 *  - in an array (4404): a composite in a slot that is not the slot's size, anything but
 *    a composite in a slot of more than one cell, and an element whose cells differ in
 *    base type (or nested composite size) from the prototype slot's: the element context
 *    and every operation on elements rely on the prototype's type;
 *  - table texts the table family refuses (4504, tabl.h): out-of-range limit or deletion
 *    cursor, repeated keys, a values array longer than the keys array;
 *  - nesting deeper than 100 containers (the container's number; 5300 for generics).
 * Numbers beyond 32 bits saturate. A float takes an exponent only as "%.16g" writes one
 * ("e", a sign, two digits or more), so a collector value written after a float ("e"
 * and digits) stays a value of its own.
 */
#ifndef QVD_ACC_DTXT_H
#define QVD_ACC_DTXT_H

#include <stdint.h>

#include "acc/dstr.h"
#include "acc/dval.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Generic dispatch. */
Dstr *Dutl_dval2asc(MTXID ctx, Dstr *dstr, const Dval *cell);
Dstr *Dutl_dval2nonasc(MTXID ctx, Dstr *dstr, const Dval *cell);
/* The nonasc text of a cell as one block of ctx, NUL-terminated, its length (without
 * the NUL) in *length; null when memory ran out (nothing pushed, no block left). Written
 * straight into the block, for replies that leave as blocks. */
char *Dutl_dval2nonasc_block(MTXID ctx, const Dval *cell, int32_t *length);
const char *Dutl_asc2dval(MTXID ctx, const char *text, Dval *cell);
const char *Dutl_asc2dval_n(MTXID ctx, const char *text, const char *end, Dval *cell);
const char *Dutl_nonasc2dval(MTXID ctx, const char *text, Dval *cell);
const char *Dutl_nonasc2dval_n(MTXID ctx, const char *text, const char *end, Dval *cell);
int Dutl_asc2dvalarr(MTXID ctx, const char *const *texts, int32_t count, Dval *cell);
int dutl_lblc2bt(int letter); /* the base type of a type letter: its low five bits */

/* Per family. */
Dstr *Dstr_dval2asc(MTXID ctx, Dstr *dstr, const Dval *cell);
const char *Dstr_asc2dval(MTXID ctx, const char *text, const char *end, Dval *cell);
Dstr *Bnry_dval2asc(MTXID ctx, Dstr *dstr, const Dval *cell);
Dstr *Bnry_dval2nonasc(MTXID ctx, Dstr *dstr, const Dval *cell);
const char *Bnry_asc2dval(MTXID ctx, const char *text, const char *end, Dval *cell);
const char *Bnry_nonasc2dval(MTXID ctx, const char *text, Dval *cell);
const char *Bnry_nonasc2dval_n(MTXID ctx, const char *text, const char *end, Dval *cell);
Dstr *Dary_dval2asc(MTXID ctx, Dstr *dstr, const Dval *cell);
Dstr *Dary_dval2nonasc(MTXID ctx, Dstr *dstr, const Dval *cell);
const char *Dary_asc2dval(MTXID ctx, const char *text, const char *end, Dval *cell);
const char *Dary_nonasc2dval(MTXID ctx, const char *text, const char *end, Dval *cell);
Dstr *Tabl_dval2asc(MTXID ctx, Dstr *dstr, const Dval *cell);
Dstr *Tabl_dval2nonasc(MTXID ctx, Dstr *dstr, const Dval *cell);
const char *Tabl_asc2dval(MTXID ctx, const char *text, const char *end, Dval *cell);
const char *Tabl_nonasc2dval(MTXID ctx, const char *text, const char *end, Dval *cell);
Dstr *Cpst_dval2asc(MTXID ctx, Dstr *dstr, const Dval *cell);
Dstr *Cpst_dval2nonasc(MTXID ctx, Dstr *dstr, const Dval *cell);
/* Without ownbody the body is written into the cells that follow cell, of which room are
 * available (a larger composite is refused with 4902); with it, room is ignored. */
const char *Cpst_asc2dval(MTXID ctx, const char *text, const char *end, Dval *cell, int ownbody,
                          int32_t room);
const char *Cpst_nonasc2dval(MTXID ctx, const char *text, const char *end, Dval *cell, int ownbody,
                             int32_t room);
Dstr *Gnrc_dval2asc(MTXID ctx, Dstr *dstr, const Dval *cell);
Dstr *Gnrc_dval2nonasc(MTXID ctx, Dstr *dstr, const Dval *cell);
const char *Gnrc_asc2dval(MTXID ctx, const char *text, const char *end, Dval *cell);
const char *Gnrc_nonasc2dval(MTXID ctx, const char *text, const char *end, Dval *cell);

#ifdef __cplusplus
}
#endif

#endif
