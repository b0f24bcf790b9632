#define QVD_SRC "dbclient/types/compat7"
/*
 * compat7.cpp - the translation layer between the 7.x records and the current ones.
 *
 * The cursor table is this module's one process-wide state: a string-keyed hash table
 * of 128 buckets made on the first registration and removed when its last entry goes.
 * The key is the 7.x cursor's address as hexadecimal text at the full width of a
 * pointer, so two records whose addresses share their low 32 bits never meet.
 */
#include "types/compat7.h"

#include "base/bmem.h"
#include "base/gident.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int E_NOMEM = -406;
constexpr int TABLE_BUCKETS = 128;
constexpr size_t KEY_MAX = 2 * sizeof(uintptr_t) + 1;

/* One registration: the entry and its key text are one allocation, the key first as
 * the table's entries require. */
struct CurEntry {
    char *key;
    SqliCursor7 *c7;
    SqliCursor *c9;
    char text[KEY_MAX];
};

struct CursorTable {
    GHash *table;
    int count;
};
CursorTable curtab;

/* The high SqliCursor flags and the 7.x flag word bits that stand for them. */
struct FlagPair {
    int32_t flag9;
    int16_t flag7;
};
constexpr FlagPair cur7_flag_map[] = {
    {0x100000, 0x1}, {0x200000, 0x2}, {0x10000, 0x4},
    {0x20000, 0x8},  {0x40000, 0x10}, {0x80000, 0x100},
};
constexpr int32_t FLAGS9_FROM_MAP = 0xf0000; /* cleared before the 7.x bits are added */

void cur_key(const SqliCursor7 *c7, char out[KEY_MAX])
{
    snprintf(out, KEY_MAX, "%" PRIxPTR, reinterpret_cast<uintptr_t>(c7));
}

CurEntry *lookup(const SqliCursor7 *c7)
{
    if (curtab.table == nullptr || c7 == nullptr)
        return nullptr;
    char key[KEY_MAX];
    cur_key(c7, key);
    return static_cast<CurEntry *>(ghashlook(curtab.table, key));
}

void drop_table_if_empty()
{
    if (curtab.count < 1 && curtab.table != nullptr) {
        ghashremove(curtab.table);
        curtab.table = nullptr;
        curtab.count = 0;
    }
}

int nomem()
{
    tqz_esql_seterr(E_NOMEM);
    return -1;
}

/* Bytes of a cell's value both layouts carry, by the cell's type; a character kind
 * carries its text's address instead (pointer). */
enum class ValKind { none, four, eight, dec, blob, pointer };
ValKind val_kind(int type)
{
    switch (type & 0xff) {
    case SQLFLOAT: return ValKind::eight;
    case SQLDECIMAL: case SQLMONEY: case SQLDTIME: case SQLINTERVAL: return ValKind::dec;
    case SQLBYTES: case SQLTEXT: return ValKind::blob;
    case SQLCHAR: case SQLVCHAR: case SQLNCHAR: case SQLNVCHAR: return ValKind::pointer;
    case SQLNULL: return ValKind::none;
    default: return (type & 0xff) >= SQLINT8 ? ValKind::none : ValKind::four;
    }
}

/* The mirrored fields, each way (compat7.h names the pairs). */
void mirror9to7(const SqliCursor *s, SqliCursor7 *d)
{
    d->at = s->coll_arg;
    d->kind = s->kind;
    d->stmt_id = s->stmt_id;
    d->nin = s->nin;
    d->nout = s->nout;
    d->local = static_cast<int16_t>(s->coll_local);
    d->open_state = s->open_state;
    d->ncols = s->ncols;
    d->rowcount = static_cast<int16_t>(s->last_row);
    d->in = s->invars;
    d->out = s->outvars;
    d->cmdtxt = s->cmdtxt;
    d->linked = s->link;
    d->coll = static_cast<coll_t *>(s->coll);
    d->values = static_cast<tqz_cl_value_t *>(s->coll_desc);
    d->bound = static_cast<tqz_cl_value_t *>(s->coll_block);
    d->names = static_cast<const char *>(s->coll_host);
    d->tuple = s->rowbuf;
    d->cols = s->cols;
    d->tuplen = s->rowsize;
    d->fetchpos = s->rowpos;
    d->fetch_dir = s->reserved1;
    d->first_row = s->first_row;
    d->buf_rows = s->nrows;
}

void mirror7to9(const SqliCursor7 *s, SqliCursor *d)
{
    d->coll_arg = s->at;
    d->kind = s->kind;
    d->stmt_id = s->stmt_id;
    d->nin = s->nin;
    d->nout = s->nout;
    d->coll_local = s->local;
    d->open_state = s->open_state;
    d->ncols = s->ncols;
    d->last_row = s->rowcount;
    d->invars = s->in;
    d->outvars = s->out;
    d->cmdtxt = s->cmdtxt;
    d->link = s->linked;
    d->coll = s->coll;
    d->coll_desc = s->values;
    d->coll_block = s->bound;
    d->coll_host = const_cast<char *>(s->names);
    d->rowbuf = s->tuple;
    d->cols = s->cols;
    d->rowsize = static_cast<int16_t>(s->tuplen);
    d->rowpos = s->fetchpos;
    d->reserved1 = s->fetch_dir;
    d->first_row = s->first_row;
    d->nrows = static_cast<int16_t>(s->buf_rows);
}

/* A descriptor entry field by field; the format is never copied, and the 7.x length is
 * 16 bits. */
template <class Src, class Dst>
void copy_svar(const Src *src, Dst *dst)
{
    dst->sqltype = src->sqltype;
    dst->sqllen = static_cast<decltype(dst->sqllen)>(src->sqllen);
    dst->sqldata = src->sqldata;
    dst->sqlind = src->sqlind;
    dst->sqlname = src->sqlname;
    dst->sqlitype = src->sqlitype;
    dst->sqlilen = src->sqlilen;
    dst->sqlidata = src->sqlidata;
}

/* The text address of a character cell in either layout. */
char *const &cell_text(const rval_t &c) { return c.value.str.text; }
char *&cell_text(rval_t &c) { return c.value.str.text; }
char *const &cell_text(const rval7_t &c) { return c.value.text; }
char *&cell_text(rval7_t &c) { return c.value.text; }

/* Cells of one layout into the other: type, indicator and precision word, and the
 * value as far as the type carries one. */
template <class Src, class Dst>
void copy_cells(const Src *src, Dst *dst, int count)
{
    for (int i = 0; i < count; ++i) {
        const Src &s = src[i];
        Dst &d = dst[i];
        d.type = s.type;
        d.indicator = s.indicator;
        d.prec = s.prec;
        switch (val_kind(s.type)) {
        case ValKind::four: d.value.ival = s.value.ival; break;
        case ValKind::eight: d.value.dval = s.value.dval; break;
        case ValKind::dec: d.value.dec = s.value.dec; break;
        case ValKind::blob: d.value.blob = s.value.blob; break;
        case ValKind::pointer: cell_text(d) = cell_text(s); break;
        case ValKind::none: break;
        }
    }
}

/* The descriptor's text field as a C string that always ends within its 20 bytes. */
void copy_name(char *dst, const char *src)
{
    constexpr size_t n = sizeof(sqlda::desc_name);
    size_t len = strnlen(src, n - 1);
    memcpy(dst, src, len);
    memset(dst + len, 0, n - len);
}

void remember(void *state, int input, sqlvar *array)
{
    sqlvar **slot = tqz_esql_conv7(state, input);
    if (slot != nullptr)
        *slot = array;
}

/* The two directions differ only in their records; entries are copied only where both
 * arrays exist (a caller's descriptor may have a count and no array yet). */
template <class DstVar, class Src, class Dst>
int copy_da(const Src *src, Dst *dst, int allocate)
{
    dst->sqld = src->sqld;
    if (allocate) {
        dst->sqlvar = nullptr;
        if (src->sqld > 0) {
            dst->sqlvar = static_cast<DstVar *>(dbb_calloc(static_cast<size_t>(src->sqld), sizeof(DstVar)));
            if (dst->sqlvar == nullptr)
                return nomem();
        }
    }
    if (src->sqlvar != nullptr && dst->sqlvar != nullptr)
        for (int i = 0; i < src->sqld; ++i)
            copy_svar(&src->sqlvar[i], &dst->sqlvar[i]);
    copy_name(dst->desc_name, src->desc_name);
    dst->desc_occ = src->desc_occ;
    return 0;
}

} // namespace

extern "C" {

/* ---- the cursor table ------------------------------------------------------------ */

int addcurlist(SqliCursor7 *c7, SqliCursor *c9)
{
    if (CurEntry *e = lookup(c7)) {
        /* A second registration of one record moves it to the new cursor, so that the
         * table never holds two entries under one key. */
        e->c9 = c9;
        return 0;
    }
    bool made = false;
    if (curtab.table == nullptr) {
        curtab.table = ghashcreat(TABLE_BUCKETS);
        if (curtab.table == nullptr)
            return nomem();
        curtab.count = 0;
        made = true;
    }
    auto *e = static_cast<CurEntry *>(dbb_calloc(1, sizeof(CurEntry)));
    if (e != nullptr) {
        cur_key(c7, e->text);
        e->key = e->text;
        e->c7 = c7;
        e->c9 = c9;
    }
    if (e == nullptr || ghashins(curtab.table, e) == 0) {
        free(e);
        if (made)
            drop_table_if_empty();
        return nomem();
    }
    ++curtab.count;
    return 0;
}

void *findcurlist(SqliCursor7 *c7) { return lookup(c7); }

SqliCursor7 *delfrcurlist(SqliCursor7 *c7)
{
    if (c7 == nullptr || curtab.table == nullptr)
        return c7;
    char key[KEY_MAX];
    cur_key(c7, key);
    if (void *e = ghashdel(curtab.table, key)) {
        free(e);
        --curtab.count;
    }
    drop_table_if_empty();
    return c7;
}

SqliCursor *getcur9(SqliCursor7 *c7)
{
    CurEntry *e = lookup(c7);
    return e == nullptr ? nullptr : e->c9;
}

int curlist_count(void) { return curtab.table == nullptr ? -1 : curtab.count; }

/* ---- cursors --------------------------------------------------------------------- */

void copycurs9to7(const SqliCursor *c9, SqliCursor7 *c7)
{
    mirror9to7(c9, c7);
    c7->flags7 = static_cast<int16_t>(c9->flags & 0xffff);
    for (const FlagPair &f : cur7_flag_map)
        if (c9->flags & f.flag9)
            c7->xflags = static_cast<int16_t>(c7->xflags | f.flag7);
}

void copycurs7to9(const SqliCursor7 *c7, SqliCursor *c9)
{
    mirror7to9(c7, c9);
    int32_t flags = static_cast<int32_t>(c7->flags7) & ~FLAGS9_FROM_MAP;
    for (const FlagPair &f : cur7_flag_map)
        if (c7->xflags & f.flag7)
            flags |= f.flag9;
    c9->flags = flags;
}

SqliCursor7 *getcur7fr9(SqliCursor *c9)
{
    if (tqz_esql_state() == nullptr || c9 == nullptr)
        return nullptr;
    auto *c7 = static_cast<SqliCursor7 *>(c9->olddesc);
    if (c7 == nullptr) {
        c7 = static_cast<SqliCursor7 *>(dbb_calloc(1, sizeof(SqliCursor7)));
        if (c7 == nullptr) {
            nomem();
            return nullptr;
        }
        if (addcurlist(c7, c9) != 0) {
            free(c7);
            return nullptr;
        }
        c9->olddesc = c7;
    }
    copycurs9to7(c9, c7);
    return c7;
}

SqliCursor *getcur9fr7(SqliCursor7 *c7, int *created)
{
    if (created != nullptr)
        *created = 0;
    if (c7 == nullptr)
        return nullptr;
    SqliCursor *c9 = getcur9(c7);
    if (c9 == nullptr) {
        c9 = static_cast<SqliCursor *>(dbb_calloc(1, sizeof(SqliCursor)));
        if (c9 == nullptr) {
            nomem();
            return nullptr;
        }
        if (created != nullptr)
            *created = 1;
    }
    copycurs7to9(c7, c9);
    return c9;
}

void updatecur7(SqliCursor7 *c7, SqliCursor *c9, int freeit, int32_t *stateflags)
{
    bool norefresh = stateflags != nullptr && (*stateflags & CUR7_NOREFRESH);
    if (c7 != nullptr && c9 != nullptr && !norefresh)
        copycurs9to7(c9, c7);
    if (freeit)
        free(c9);
    if (stateflags != nullptr)
        *stateflags &= ~CUR7_NOREFRESH;
}

/* ---- descriptors and their entries ----------------------------------------------- */

void copysvar9to7(const sqlvar *src, sqlvar7 *dst) { copy_svar(src, dst); }

void copysvar7to9(const sqlvar7 *src, sqlvar *dst) { copy_svar(src, dst); }

int copyda9to7(const sqlda *src, sqlda7 *dst, int allocate)
{
    int r = copy_da<sqlvar7>(src, dst, allocate);
    dst->desc_reserved = 0;
    return r;
}

int copyda7to9(const sqlda7 *src, sqlda *dst, int allocate)
{
    int r = copy_da<sqlvar>(src, dst, allocate);
    dst->desc_reserved1 = dst->desc_reserved2 = 0;
    return r;
}

sqlvar *getvar9fr7(const sqlvar7 *src, int count, int input, void *state)
{
    /* At least one entry, so that the array carries its mark. */
    size_t n = count > 0 ? static_cast<size_t>(count) : 1;
    auto *array = static_cast<sqlvar *>(dbb_calloc(n, sizeof(sqlvar)));
    if (array == nullptr) {
        nomem();
        return nullptr;
    }
    if (src != nullptr)
        for (int i = 0; i < count; ++i)
            copysvar7to9(&src[i], &array[i]);
    array[0].sqlflags |= SQLVAR_CONV7;
    remember(state, input, array);
    return array;
}

sqlda *getda9fr7(const sqlda7 *src, int input, void *state)
{
    if (src == nullptr)
        return nullptr;
    auto *da = static_cast<sqlda *>(dbb_calloc(1, sizeof(sqlda)));
    if (da == nullptr) {
        nomem();
        return nullptr;
    }
    if (copyda7to9(src, da, 1) != 0) {
        free(da);
        return nullptr;
    }
    if (da->sqlvar != nullptr) {
        da->sqlvar[0].sqlflags |= SQLVAR_CONV7;
        remember(state, input, da->sqlvar);
    }
    return da;
}

void updateda7(sqlda *da, sqlda7 *da7, int input, int copyback, void *state)
{
    if (da != nullptr) {
        if (copyback && da7 != nullptr)
            copyda9to7(da, da7, 0);
        if (da->sqld > 0 && da->sqlvar != nullptr && !(da->sqlvar[0].sqlflags & SQLVAR_INUSE))
            free(da->sqlvar);
        free(da);
    }
    remember(state, input, nullptr);
}

void freesqlvar(sqlvar *array, const sqlvar *remembered)
{
    if (array == nullptr || !(array[0].sqlflags & SQLVAR_CONV7))
        return;
    if (array == remembered)
        array[0].sqlflags &= ~SQLVAR_INUSE;
    else
        free(array);
}

/* ---- value cells and host-variable records --------------------------------------- */

void copyval7to9(const rval7_t *src, rval_t *dst, int count) { copy_cells(src, dst, count); }

void copyval9to7(const rval_t *src, rval7_t *dst, int count) { copy_cells(src, dst, count); }

rval_t *getval9fr7(const rval7_t *src, int count)
{
    size_t n = count > 0 ? static_cast<size_t>(count) : 1;
    auto *cells = static_cast<rval_t *>(dbb_calloc(n, sizeof(rval_t)));
    if (cells == nullptr) {
        nomem();
        return nullptr;
    }
    if (src != nullptr)
        copyval7to9(src, cells, count);
    return cells;
}

int copyhvar7to9(const hostvar7_t *list, hostvar9_t **out)
{
    if (list == nullptr || out == nullptr)
        return 0;
    size_t count = 0;
    while (list[count].w1 != 0 || list[count].w2 != 0)
        ++count;
    auto *array = static_cast<hostvar9_t *>(dbb_calloc(count + 1, sizeof(hostvar9_t)));
    if (array == nullptr)
        return nomem();
    for (size_t i = 0; i < count; ++i) {
        array[i].w0 = list[i].w0;
        array[i].w1 = list[i].w1;
        array[i].w2 = list[i].w2;
        array[i].w3 = list[i].w3;
        array[i].w4 = list[i].w4;
    }
    *out = array;
    return 0;
}

} // extern "C"
