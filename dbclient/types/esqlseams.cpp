// Forwards calls through one shared table pointer, which each forwarder tests at the time of the
// call, so binding may come after other code has started. With no table bound, the void functions
// do nothing and the others return a fixed fallback that callers can test like a real result. The
// row type comparison at the end is the exception: it works on its two arguments alone and gives
// the same answer bound or unbound.
#define QVD_SRC "dbclient/types/esqlseams"
/* The value library's side of the seam to the embedded-SQL run time (esqlseams.h): the
 * table the run time binds, and one function per slot. */
#include "types/esqlseams.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Holds the address only, so a later bind replaces the table for all forwarders at once.
const TqzEsqlOps *ops; /* the bound run time, or null */

} // namespace

extern "C" {

void tqz_esql_bind(const TqzEsqlOps *o) { ops = o; }

void *tqz_esql_state(void) { return ops != nullptr ? ops->state() : nullptr; }
int tqz_esql_clear(void *state) { return ops != nullptr ? ops->clear(state) : -1; }
// Unbound, the code is handed back unchanged, so a caller that returns this result still reports
// its error although nothing records it.
int tqz_esql_seterr(int code) { return ops != nullptr ? ops->seterr(code) : code; }
void tqz_esql_setcode(void *state)
{
    if (ops != nullptr)
        ops->setcode(state);
}
int tqz_esql_sqlcode(void) { return ops != nullptr ? ops->sqlcode() : -1; }
void tqz_esql_set_rows(int rows)
{
    if (ops != nullptr)
        ops->set_rows(rows);
}
int tqz_esql_rows(void) { return ops != nullptr ? ops->rows() : 0; }

SqliCursor *tqz_esql_locate(const char *name, int kind) { return ops != nullptr ? ops->locate(name, kind) : nullptr; }
void tqz_esql_setup(SqliCursor *e)
{
    if (ops != nullptr)
        ops->setup(e);
}
void tqz_esql_frcmem(SqliCursor *e)
{
    if (ops != nullptr)
        ops->frcmem(e);
}
void tqz_esql_remove(SqliCursor *e)
{
    if (ops != nullptr)
        ops->remove(e);
}
void tqz_esql_stealinfo(SqliCursor *cursor, SqliCursor *stmt)
{
    if (ops != nullptr)
        ops->stealinfo(cursor, stmt);
}
void tqz_esql_release(SqliCursor *e)
{
    if (ops != nullptr)
        ops->release(e);
}

sqlda *tqz_esql_dlocate(const char *name) { return ops != nullptr ? ops->dlocate(name) : nullptr; }
// The null test lets a failed descriptor lookup be passed straight in: it counts as room for 0
// entries and the slot is not called.
int tqz_esql_droom(const sqlda *d) { return ops != nullptr && d != nullptr ? ops->droom(d) : 0; }
int tqz_esql_deferred(void) { return ops != nullptr ? ops->deferred() : 0; }
int tqz_esql_may_alloc(void) { return ops != nullptr ? ops->may_alloc() : 0; }
void tqz_esql_warn_cut(void)
{
    if (ops != nullptr)
        ops->warn_cut();
}
int tqz_esql_warnings(void) { return ops != nullptr ? ops->warnings() : 0; }
int tqz_esql_relcoll(int32_t handle) { return ops != nullptr ? ops->relcoll(handle) : -1; }
int tqz_esql_var2data(const char *var, int ctype, int len, char *out, int sqltype, int sqllen)
{
    return ops != nullptr ? ops->var2data(var, ctype, len, out, sqltype, sqllen) : -1;
}
int tqz_esql_valhost(rval_t *cell, sqlvar *var, int16_t *ind)
{
    // The indicator is set even on this failure, so the caller does not read an unset value; only
    // the -1 result tells it that nothing was converted.
    if (ops == nullptr) {
        *ind = 0;
        return -1;
    }
    return ops->valhost(cell, var, ind);
}
sqlvar **tqz_esql_conv7(void *state, int input)
{
    return ops != nullptr && state != nullptr ? ops->conv7(state, input) : nullptr;
}
int tqz_esql_adjustbuf(char **buf, int type, int len)
{
    // Clearing the pointer gives the same outcome as running out of memory, so callers need no
    // separate case for an unbound table.
    if (ops == nullptr) {
        *buf = nullptr;
        return -406;
    }
    return ops->adjustbuf(buf, type, len);
}
void tqz_esql_free_sqldata(sqlvar *var)
{
    if (ops != nullptr)
        ops->free_sqldata(var);
}

int tqz_esql_check_typeinfo(const coll_typeinfo_t *declared, const coll_typeinfo_t *described)
{
    // Equal counts are settled first because the loop below indexes both blocks with one bound.
    if (declared == nullptr || described == nullptr || declared->count != described->count)
        return -1818;
    /* Levels count from each block's first entry: a described element keeps the levels
     * it had inside its collection. */
    int base_a = declared->count > 0 ? declared->entry[0].level_no : 0;
    // An empty block has no first entry to read, so its base is 0; two empty blocks match.
    int base_b = described->count > 0 ? described->entry[0].level_no : 0;
    for (int i = 0; i < declared->count; ++i) {
        const coll_tientry_t &a = declared->entry[i], &b = described->entry[i];
        // Levels 2, 3, 3 match 0, 1, 1, since both become 0, 1, 1 once the base is taken off. Only
        // the low byte of the type counts, so 0x10d matches 0x0d, while lengths must be identical.
        if (a.level_no - base_a != b.level_no - base_b || (a.type & 0xff) != (b.type & 0xff) || a.length != b.length)
            return -1818;
    }
    return 0;
}

} // extern "C"
