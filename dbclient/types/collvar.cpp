// Lays out cells and nested elements as bytes: a 16-bit length where the form has one, a NULL flag
// byte, zero padding up to the aligned place, then the value. udtstore takes its offset from
// udt_tup_off and its bytes from cell_bytes, while coll_write_nested adds kind and hash value
// before a collection's image. Separately, coll_spare_insert maintains a linked list of spare
// change-log entries.
#define QVD_SRC "dbclient/types/collvar"
/*
 * collvar.cpp - aligned writes of variable values and nested elements, and the spare
 * change-log entries of a value.
 */
#include "types/collvar.h"
#include "types/collpriv.h"

#include <string.h>

using namespace collp;

namespace {

constexpr int LEN_MAX = 0x7fff; /* the length fields are signed 16-bit numbers */
constexpr int32_t SPARE_MARKS = CHANGELOG_MARK | 0x20;

// A collection may be NULL through its flag or its indicator, but headerless looks at the flag
// alone; one that is NULL only by indicator therefore takes the form with a length field.
bool cell_is_null(const rval_t *cell)
{
    if (is_coll_type(cell->type))
        return (cell->value.coll.cl_flags & COLL_ISNULL) != 0 || cell->indicator < 0;
    return cell->indicator < 0;
}

/* Whether the cell's form has no length field: the NULL flag comes first. */
bool headerless(const rval_t *cell)
{
    if (tbase(cell->type) == SQLUDTFIXED)
        return true;
    return is_coll_type(cell->type) && (cell->value.coll.cl_flags & COLL_ISNULL) != 0;
}

int rule_align(int type)
{
    if (is_coll_type(type))
        return 8;
    return 1; /* UDTs by rule, and every other type, whose rule of 0 asks for no padding */
}

/* The value bytes a cell carries into its form. */
void cell_bytes(const rval_t *cell, const char **bytes, int *length)
{
    if (is_coll_type(cell->type)) {
        *bytes = cell->value.coll.cl_data;
        *length = cell->value.coll.cl_data != nullptr ? cell->value.coll.cl_datalen : 0;
    } else {
        *bytes = cell->value.str.text;
        *length = cell->value.str.text != nullptr ? cell->value.str.length : 0;
    }
}

} // namespace

extern "C" {

int udt_cell_align(const rval_t *cell) { return rule_align(cell->type); }

int udt_entry_align(const coll_tientry_t *entry)
{
    return entry->align > 0 ? entry->align : rule_align(entry->type);
}

int udt_tup_off(const rval_t *cell, int position)
{
    if (position < 0)
        return -1;
    int h = headerless(cell) ? 0 : 2;
    int a = udt_cell_align(cell);
    // The flag byte needs room, hence the step past it. A collection at position 0 has its flag at
    // 2 and data at 8, giving 8; at position 6 the flag falls on 8, so data moves to 16, giving
    // 10.
    int flag = position + h;
    int next = (flag / a + 1) * a;
    return next - position;
}

int udtstore(const rval_t *cell, char *out, int position)
{
    int off = udt_tup_off(cell, position);
    if (off < 0)
        return -1;
    bool null = cell_is_null(cell);
    if (headerless(cell)) {
        if (null) {
            out[0] = 1;
            return 1;
        }
        const char *bytes;
        int n;
        cell_bytes(cell, &bytes, &n);
        if (n < 0)
            return -1;
        memset(out, 0, static_cast<size_t>(off));
        if (n > 0)
            memcpy(out + off, bytes, static_cast<size_t>(n));
        return off + n;
    }
    if (null) {
        tqz_coll_null(out);
        return COLL_NULLELEM_SIZE;
    }
    const char *bytes;
    int n;
    cell_bytes(cell, &bytes, &n);
    if (n < 0 || off - 2 + n > LEN_MAX)
        return -1;
    // The stored length leaves out its own two bytes: a 20-byte collection at position 0 has off
    // 8, stores 26 and returns 28.
    put16(out, off - 2 + n);
    memset(out + 2, 0, static_cast<size_t>(off - 2));
    if (n > 0)
        memcpy(out + off, bytes, static_cast<size_t>(n));
    return off + n;
}

int coll_write_nested(const coll_t *coll, char *out, int length, int32_t kind)
{
    int avail = coll->cl_data != nullptr ? coll->cl_datalen : 0;
    bool copy = (coll->cl_flags & COLL_KIND2) == 0;
    int e = coll_nest_off(out);
    // With COLL_KIND2 set, length is not checked against the image and the payload bytes stay
    // unwritten, though both the length field and the result count them.
    if (length < 0 || (copy && length > avail) || e + 6 + length > LEN_MAX)
        return E_BADKIND;
    put16(out, e + 6 + length);
    out[2] = 0;
    if (e > 3)
        memset(out + 3, 0, static_cast<size_t>(e - 3));
    if (copy && length > 0)
        memcpy(out + e + 8, coll->cl_data, static_cast<size_t>(length));
    put32(out + e, kind);
    put32(out + e + 4, coll->cl_hashvalue);
    return e + 8 + length;
}

void coll_spare_insert(coll_t *coll, changelog_t *entry)
{
    changelog_t *prev = nullptr;
    auto *at = static_cast<changelog_t *>(coll->cl_spare);
    // Unmarked entries are passed over whatever their capacity. With marked capacities 10 and 40,
    // a new ch_newrowlen of 20 lands between them.
    while (at != nullptr && !(at->ch_capacity >= entry->ch_newrowlen && (at->ch_flag & SPARE_MARKS))) {
        prev = at;
        at = at->ch_next;
    }
    entry->ch_next = at;
    if (prev == nullptr)
        coll->cl_spare = entry;
    else
        prev->ch_next = entry;
}

} // extern "C"
