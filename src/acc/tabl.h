/*
 * tabl.h - keyed tables (Tabl): the body of DIzidu table values (base type 14).
 *
 * A body keeps keys and values in two parallel arrays (dary.h) and finds a key's slot
 * through an index of its own: an open-addressed table of slot numbers under the hash
 * of each key's asc text (dtxt.h), so keys are equal when type and value agree. The
 * index holds no key copies: a probe that meets the same hash compares the key with the
 * one in the keys array. The body, its index, its scratch text and the arrays'
 * contexts live in a context of the table's own, attached below the cell's utlval.
 * Signature TABL_SIGNATURE ("TABM").
 *
 * Cells: uninitialised ABSP only, word = the key prototype cell followed by the value
 * prototype (a composite key prototype stored inline, RELP, is its whole run of cells;
 * one with a body of its own, ABSP, is one cell); initialised INIT | ABSP, word = body.
 *
 * A size limit (max above 0) makes each insertion beyond it evict one entry, cycling
 * through the slots in order with the deletion cursor lastdel. The cursor wraps to 0
 * whenever it would reach or pass the new entry's slot, so a cursor left beyond the
 * table by deletions or by a lowered limit never names a missing slot.
 *
 * The one-entry lookup cache serves initialised scalar keys (base types 1-10). It
 * records the key's base type with its value word and slot, so a key of another type
 * (or an uninitialised one) whose word happens to match cannot answer the cached slot.
 *
 * Text forms: the writers and readers are in dtxt.h and use the body below directly.
 * A reader of the initialised form makes a body (tabl_create), reads the default and
 * the two arrays into it in the body's own context, and hands it to tabl_rebuild, which
 * checks the parts and rebuilds the index; a reader that fails before that drops the
 * body with tabl_discard. Refused with 4504: a limit or cursor outside 0..INT32_MAX and
 * -1..INT32_MAX-1, parts that are not arrays, a values array longer than the keys array
 * (its extra slots would answer for keys added later), and keys whose asc texts repeat.
 */
#ifndef QVD_ACC_TABL_H
#define QVD_ACC_TABL_H

#include <stdint.h>
#include <stdio.h>

#include "acc/dstr.h"
#include "acc/dval.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TABL_SIGNATURE 0x5441424d
#define TABL_NOKEY 0xABCDEF /* lastkey while the cache is unset */

/* The index of a body: capacity cells (a power of two, or 0 before the first entry),
 * each 0 when empty, else the key's text hash in the high 32 bits and its slot + 1 in
 * the low 32. Linear probing; at most half the cells are used; removal shifts the
 * following cells back, so no cell is ever a tombstone. cells is a block of the body's
 * context. */
typedef struct TablIndex {
    uint64_t *cells;
    int32_t capacity;
    int32_t used;
} TablIndex;

/* A table body. Owner: its own context mtxid, which holds this block, the scratch text,
 * the index cells and the two arrays (their bodies in mtxid, their element contexts
 * below it).
 * Invariants: keys and values are initialised arrays of count elements each; for every
 * slot i below count the index has one cell for slot i under the hash of keys[i]'s asc
 * text, and index.used == count; no two slots hold
 * keys with equal asc texts; lastbt is -1 or the base type (1-10) of the cached key. */
typedef struct Tabl {
    MTXID mtxid;      /* own context */
    TablIndex index;  /* hash of a key's asc text -> slot */
    Dval deflt;       /* answered for missing keys; void (base type 17) means none */
    Dstr *scratch;    /* builds key texts; emptied before each use; null after a failed build */
    char keytext[16]; /* the text of a scalar key (letter and decimal), built without scratch */
    Dval keys;        /* array of the key type; slot i holds the key of entry i */
    Dval values;      /* array of the value type; slot i holds the value of entry i */
    int32_t count;    /* entries in use: slots 0 .. count - 1 */
    int32_t max;      /* size limit; 0 means none */
    int32_t lastdel;  /* the slot evicted last; -1 at start */
    int32_t lastkey;  /* value word of the key looked up last; TABL_NOKEY when none */
    int32_t lastslot; /* the slot of that key */
    int32_t lastbt;   /* base type of that key; -1 when the cache is unset */
    int32_t signature; /* TABL_SIGNATURE; 0 once freed */
} Tabl;

Tabl *tabl_create(MTXID parent);
int tabl_initialize(Dval *cell);
Dval *Tabl_index(Dval *cell, const Dval *key, int create);
int Tabl_exists(Dval *cell, const Dval *key);
int Tabl_delete(MTXID ctx, Dval *cell, const Dval *key, Dval *target);
int Tabl_index_key(MTXID ctx, const Dval *cell, int32_t slot, Dval *target);
int32_t Tabl_size(const Dval *cell);
int Tabl_set_default(Dval *cell, const Dval *value);
int Tabl_set_size(Dval *cell, int32_t limit);
int Tabl_keyval(int keys, MTXID ctx, Dval *cell, Dval *target);
int Tabl_clear(Dval *cell);
int Tabl_free(Dval *cell);
int Tabl_zap_ptrs(const Dval *cell);
int Tabl_copy(MTXID ctx, const Dval *src, Dval *dst);
int Tabl_assign(Dval *target, Dval *source, int copy);
int Tabl_reattach(MTXID ctx, Dval *cell);
/* Cast of a composite of alternating keys and values: a temporary cell (Dval_tmpget)
 * holding a new table in ctx, or null after 4502 (odd member count) or 4503 (a member
 * of the wrong type); on failure nothing stays allocated. */
Dval *Tabl_cpst2tabl(MTXID ctx, const Dval *composite, const Dval *type);
int Tabl_getidvals(const Dval *cell, Dval **keyproto, Dval **valproto);
int Tabl_sametype(const Dval *left, const Dval *right);
int Tabl_dump(const Dval *cell, int depth, FILE *stream);
long tabl_dsize(const Dval *cell);

/* For the text readers (see above). tabl_rebuild takes the limit and the cursor as read,
 * checks the body's parts and rebuilds its index; on success the cell becomes an
 * initialised table of ctx (base type 14, INIT | ABSP, no generic bit) holding the body
 * and 1 is answered; on failure the body is dropped, 4504 is pushed for malformed parts,
 * and 0 is answered. tabl_discard drops a body that never reached tabl_rebuild. */
int tabl_rebuild(MTXID ctx, Tabl *body, int64_t max, int64_t lastdel, Dval *cell);
void tabl_discard(Tabl *body);

#ifdef __cplusplus
}
#endif

#endif
