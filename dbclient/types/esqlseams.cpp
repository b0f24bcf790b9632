#define QVD_SRC "dbclient/types/esqlseams"
/* The least behaviour of the run-time services the value library's embedded-SQL entry
 * points call (esqlseams.h): one outcome record, cleared by every operation; one list
 * of statement entries; host variables of the plain C types converted through value
 * cells. The embedded-SQL run time replaces these bodies with its own. */
#include "types/esqlseams.h"

#include "base/tcb.h"
#include "types/rtypes.h"
#include "types/rval.h"

#include <stdlib.h>
#include <string.h>

namespace {

struct Outcome {
    int sqlcode;
    int rows;
};
Outcome outcome;
int state_word; /* stands for the run time's process-wide state */

} // namespace

extern "C" {

void *tqz_esql_state(void) { return &state_word; }

int tqz_esql_clear(void *)
{
    outcome = Outcome{};
    return 0;
}

int tqz_esql_seterr(int code)
{
    outcome.sqlcode = code;
    return code;
}

void tqz_esql_setcode(void *) {}

int tqz_esql_sqlcode(void) { return outcome.sqlcode; }

void tqz_esql_set_rows(int rows) { outcome.rows = rows; }

int tqz_esql_rows(void) { return outcome.rows; }

} // extern "C"

/* ---- statement entries, warnings and host-variable conversions ---------------- */


namespace {

SqliCursorNode *entries; /* the entries of the one connection this stand-in knows */
int cut_warnings;

bool is_text_ctype(int t) { return t == CCHARTYPE || t == CFIXCHARTYPE || t == CSTRINGTYPE || t == CVCHARTYPE; }

void free_text(SqliCursor *e)
{
    if (e->cmdtxt == nullptr)
        return;
    for (char **p = e->cmdtxt; *p != nullptr; ++p)
        free(*p);
    free(e->cmdtxt);
    e->cmdtxt = nullptr;
}

} // namespace

extern "C" {

SqliCursor *tqz_esql_locate(const char *name, int kind)
{
    if (name == nullptr || *name == '\0' || strlen(name) > 128)
        return nullptr;
    for (SqliCursorNode *n = entries; n != nullptr; n = n->next)
        if (strcmp(n->cursor.name, name) == 0)
            return &n->cursor;
    auto *n = static_cast<SqliCursorNode *>(calloc(1, sizeof(SqliCursorNode)));
    char *copy = strdup(name);
    if (n == nullptr || copy == nullptr) {
        free(n);
        free(copy);
        return nullptr;
    }
    n->want_kind = kind;
    n->cursor.name = copy;
    n->cursor.kind = -1;
    n->cursor.stmt_id = -1;
    n->cursor.rowflags = &n->rowflags;
    n->next = entries;
    entries = n;
    return &n->cursor;
}

void tqz_esql_setup(SqliCursor *e)
{
    e->kind = -1;
    e->stmt_id = -1;
    e->nin = e->nout = 0;
    e->invars = e->outvars = nullptr;
}

void tqz_esql_frcmem(SqliCursor *e)
{
    free(e->coll_desc);
    free(e->coll_block);
    e->coll_desc = e->coll_block = nullptr;
    e->coll = nullptr;
    e->open_state = 0;
    e->flags &= ~SQLI_OPEN;
}

void tqz_esql_remove(SqliCursor *e)
{
    for (SqliCursorNode **p = &entries; *p != nullptr; p = &(*p)->next) {
        SqliCursorNode *n = *p;
        if (&n->cursor != e)
            continue;
        *p = n->next;
        free(e->coll_desc);
        free(e->coll_block);
        free_text(e);
        free(e->name);
        free(n);
        return;
    }
}

void tqz_esql_stealinfo(SqliCursor *cursor, SqliCursor *stmt)
{
    cursor->kind = stmt->kind;
    cursor->stmt_id = stmt->stmt_id;
    cursor->nin = stmt->nin;
    cursor->invars = stmt->invars;
    cursor->nout = stmt->nout;
    cursor->outvars = stmt->outvars;
}

sqlda *tqz_esql_dlocate(const char *) { return nullptr; }

int tqz_esql_deferred(void) { return 0; }
int tqz_esql_may_alloc(void) { return 0; }

void tqz_esql_warn_cut(void) { ++cut_warnings; }
int tqz_esql_warnings(void) { return cut_warnings; }

int tqz_esql_relcoll(int32_t) { return 0; }

int tqz_esql_var2data(const char *var, int ctype, int len, char *out, int sqltype, int sqllen)
{
    rval_t c;
    if (rcvarval(const_cast<char *>(var), ctype, len, &c, nullptr) != 0)
        return -1260;
    return rvaldata(&c, out, sqltype, sqllen);
}

int tqz_esql_valhost(rval_t *c, sqlvar *var, int16_t *ind)
{
    *ind = 0;
    int r = rvalcvar(c, var->sqldata, var->sqltype, var->sqllen, ind);
    int t = var->sqltype;
    if (r == 0 && *ind > 0 && is_text_ctype(t))
        tqz_esql_warn_cut();
    return r;
}

} // extern "C"

/* ---- the arrays the 7.x layer converted ----------------------------------------- */

namespace {

sqlvar *conv7_arrays[2]; /* [0] output, [1] input; part of the run-time state */

} // namespace

extern "C" sqlvar **tqz_esql_conv7(void *state, int input)
{
    if (state == nullptr)
        return nullptr;
    return &conv7_arrays[input != 0 ? 1 : 0];
}
/* ---- descriptors, declared row types and statement release ---------------------- */

extern "C" {

/* The stand-in keeps no named descriptors (tqz_esql_dlocate finds none): none has room. */
int tqz_esql_droom(const sqlda *) { return 0; }

int tqz_esql_adjustbuf(char **buf, int type, int len)
{
    int size = rtypmsize(type & 0xff, len);
    if (size <= 0)
        return -486;
    *buf = static_cast<char *>(calloc(1, static_cast<size_t>(size)));
    return *buf != nullptr ? size : -406;
}

void tqz_esql_free_sqldata(sqlvar *var)
{
    if (!(var->sqlflags & SQLVAR_OWN_DATA))
        return;
    free(var->sqldata);
    var->sqldata = nullptr;
    var->sqlflags &= ~SQLVAR_OWN_DATA;
}

int tqz_esql_check_typeinfo(const coll_typeinfo_t *declared, const coll_typeinfo_t *described)
{
    if (declared == nullptr || described == nullptr || declared->count != described->count)
        return -1818;
    /* Levels count from each block's first entry: a described element keeps the levels
     * it had inside its collection. */
    int base_a = declared->count > 0 ? declared->entry[0].level_no : 0;
    int base_b = described->count > 0 ? described->entry[0].level_no : 0;
    for (int i = 0; i < declared->count; ++i) {
        const coll_tientry_t &a = declared->entry[i], &b = described->entry[i];
        if (a.level_no - base_a != b.level_no - base_b || (a.type & 0xff) != (b.type & 0xff) || a.length != b.length)
            return -1818;
    }
    return 0;
}

void tqz_esql_release(SqliCursor *e)
{
    tqz_esql_frcmem(e);
    free_text(e);
    e->stmt_id = -1;
}

} // extern "C"
