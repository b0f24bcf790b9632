/*
 * collpriv.h - helpers the collection units share (coll*.cpp only): the type rules of
 * elements, the big-endian field access of images and nested elements, and the walk of
 * a value's logical sequence that the rebuild, the hash and the comparison use.
 */
#ifndef QVD_DBCLIENT_TYPES_COLLPRIV_H
#define QVD_DBCLIENT_TYPES_COLLPRIV_H

#include "types/coll.h"

#include "base/ldst.h"

#include <string.h>

namespace collp {

constexpr int E_NOMEM = -837;
constexpr int E_LDMEM = -406;
constexpr int E_BADKIND = -9875;
constexpr int E_NOFIELD = -9969;
constexpr int E_NOTROW = -9972;
constexpr int E_SIZE = -9973;
constexpr int E_ROWDEL = -9974;
constexpr int E_ISNULL = -9976;
constexpr int E_NULLINS = -9978;
constexpr int E_NULLUPD = -9979;
constexpr int E_NOTLIST = -9980;
constexpr int E_DELBUSY = -9981;
constexpr int E_UPDBUSY = -9982;
constexpr int E_GONE = -9983;
constexpr int E_CURSOPEN = -9984;
constexpr int E_NOELEM = -9986;
constexpr int E_TWICE = -9987;
constexpr int E_FIELDS = -9989;
constexpr int E_TYPES = -9602;
constexpr int FOUND = -9874;

inline int tbase(int type) { return type & 0xff; }
inline bool is_coll_type(int type) { int t = tbase(type); return t >= SQLSET && t <= SQLCOLLECTION; }
inline bool is_packed(int t) { return t == SQLDECIMAL || t == SQLMONEY || t == SQLDTIME || t == SQLINTERVAL; }
inline bool is_vardata(int t) { return t == SQLUDTVAR || t == SQLUDTFIXED || t == SQLLVARCHAR || t == SQLBOOL; }
inline int packed_size(int length) { return ((((length >> 8) & 0xff) + (length & 1) + 3) >> 1); }

/* The stored size of an element of an entry's type; coll_len is what a
 * collection-typed element counts (16 for the element size, 20 for the element length). */
inline int stored_size(const coll_tientry_t *e, int coll_len)
{
    int t = tbase(e->type);
    int m = static_cast<uint16_t>(e->length);
    if (is_packed(t))
        return packed_size(m);
    if (t == SQLVCHAR || t == SQLNVCHAR)
        return (m & 0xff) + 1;
    if (is_coll_type(t))
        return coll_len;
    if (is_vardata(t))
        return m + 5;
    return m;
}

inline int16_t get16(const char *p)
{
    return static_cast<int16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}
inline void put16(char *p, int v)
{
    p[0] = static_cast<char>((v >> 8) & 0xff);
    p[1] = static_cast<char>(v & 0xff);
}
inline int32_t get32(const char *p) { return ldlong(p); }
inline void put32(char *p, int32_t v) { stlong(v, p); }

inline char *getptr(const char *p)
{
    char *v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline void putptr(char *p, const void *v) { memcpy(p, &v, sizeof v); }

inline changelog_t *log_of(const coll_t *c) { return static_cast<changelog_t *>(c->cl_log); }
inline coll_curs_t *curs_of(const coll_t *c) { return static_cast<coll_curs_t *>(c->cl_curs); }

/* The entry at index i of the type in force, or null. */
inline coll_tientry_t *entry(const coll_t *c, int i)
{
    coll_typeinfo_t *ti = coll_ti_in_force(c);
    if (ti == nullptr || i < 0 || i >= ti->count)
        return nullptr;
    return &ti->entry[i];
}
inline int kind_of(const coll_t *c)
{
    coll_tientry_t *e = entry(c, 0);
    return e == nullptr ? -1 : tbase(e->type);
}
inline bool is_row(const coll_t *c) { return kind_of(c) == SQLROW; }

/* The n-th field (from 1) of a ROW, or null. */
coll_tientry_t *row_field(const coll_t *c, int n);
/* The entry that describes the element at a row: the field of a ROW, else entry 1. */
coll_tientry_t *elem_entry_at(const coll_t *c, int row);
/* Whether an element of that entry is kept in the nested form. */
inline bool nested_form(const coll_tientry_t *e) { return e != nullptr && (is_coll_type(e->type) || (e->flags & COLL_TI_NESTED)); }
/* Bytes a nested element occupies at p (3 for NULL). */
int nest_len(const char *p);
/* The layout a type description gives its values: fixed or not, and the element size. */
void layout(const coll_tientry_t *entries, int count, int16_t *isfixed, int32_t *elsize);
/* Free every log entry and clear the log. */
void drop_log(coll_t *c);
/* Copy an edited record into cursors of the value that name another record. */
void sync_foreign(coll_t *c);

/* Whether an element's bytes hold all a load of its type reads. */
bool elem_fits(const coll_tientry_t *e, const char *data, int length);
/* The rdataval of an element (DECIMAL-like types with the entry's length); -9986 for
 * an element too short for its type. */
int elem_cell(const coll_tientry_t *e, const char *data, int length, rval_t *cell);

/* The default comparator: the expression evaluator's comparison. */
int default_cmp(int op, rval_t *left, rval_t *right, void *arg, rval_t *res);

} // namespace collp

#endif
