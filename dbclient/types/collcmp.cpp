// Answers equality and membership questions by walking values with cursors and handing pairs of
// scalars to a comparator. The equality test first rules out NULLs, differing types and differing
// cardinalities, then consults the cached hashes, and only then looks at elements: ROWs and LISTs
// in step, other kinds without regard to order. Nested elements are unpacked into a Temp and go
// back through the same entry point, one recursion per nesting level. Comparisons give 0 for
// equal, -1 for unequal and another code for an error, while the membership functions give FOUND
// or 0.
#define QVD_SRC "dbclient/types/collcmp"
/*
 * collcmp.cpp - the element hash of a collection (order-independent: the XOR of the
 * element hashes), equality of two collections or ROWs, and membership of a value among
 * a collection's elements. Scalars are compared through a caller-given comparator, by
 * default the expression evaluator's equality; nested elements are loaded into
 * temporary values and compared recursively.
 */
#include "types/coll.h"
#include "types/collpriv.h"
#include "types/expr.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace collp;

namespace {

// The hash stops at a NUL byte or after n bytes and is reduced to the range 0 to 210. Bytes are
// added as signed values, so those above 0x7f subtract. For "ab", 97 * 16 + 98 = 1650, and 1650 %
// 211 = 173.
uint32_t text_hash(const char *p, int n)
{
    uint32_t h = 0;
    for (int i = 0; i < n && p[i] != 0; ++i) {
        h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(p[i])));
        uint32_t g = h & 0xf0000000u;
        // The top four bits are folded into bits 4 to 7 and cleared, so the next shift does not
        // simply push them out.
        if (g != 0)
            h = h ^ g ^ (g >> 24);
    }
    return h % 211;
}

// XOR of the bytes taken as big-endian 32-bit words, so the result does not depend on the host's
// byte order. A short last piece is padded with zeros on the right: 01 02 03 04 05 gives
// 0x01020304 ^ 0x05000000 = 0x04020304.
uint32_t word_hash(const char *p, int n)
{
    uint32_t h = 0;
    for (int i = 0; i < n; i += 4) {
        uint8_t w[4] = {0, 0, 0, 0};
        memcpy(w, p + i, static_cast<size_t>(n - i < 4 ? n - i : 4));
        h ^= static_cast<uint32_t>(w[0]) << 24 | static_cast<uint32_t>(w[1]) << 16 | static_cast<uint32_t>(w[2]) << 8 | w[3];
    }
    return h;
}

bool is_text(int t) { return t == SQLCHAR || t == SQLVCHAR || t == SQLNCHAR || t == SQLNVCHAR || t == SQLLVARCHAR; }

// A nested element is not walked: its hash is a 32-bit word read from its stored form, four bytes
// past the nest offset. Byte 2 equal to 1 marks a NULL, which contributes 0.
uint32_t nested_hash(const char *p)
{
    if (p[2] == 1)
        return 0;
    return static_cast<uint32_t>(get32(p + coll_nest_off(p) + 4));
}

// The contribution of one element to tqz_coll_hash. NULL nested and NULL UDT elements give 0,
// which leaves an XOR unchanged.
uint32_t elem_hash(int t, const char *p, int n)
{
    if (is_text(t))
        return text_hash(p, n);
    if (t >= SQLSET && t <= SQLROW)
        return n >= 3 ? nested_hash(p) : 0;
    // Byte 0 equal to 1 marks NULL, and the first five bytes are a head that stays out of the
    // hash.
    if (t == SQLUDTVAR || t == SQLUDTFIXED)
        return n < 5 || p[0] == 1 ? 0 : word_hash(p + 5, n - 5);
    return word_hash(p, n);
}

// The key only brings equal elements together when compare_sets sorts; it never proves equality.
// What matters is that elements the comparator calls equal get the same key, which is why the
// rules differ from those of elem_hash.
uint32_t sort_key(int t, const char *p, int n)
{
    if (is_coll_type(t))
        return n >= 3 ? nested_hash(p) : 0;
    if (t == SQLCHAR || t == SQLVCHAR || t == SQLLVARCHAR) {
        // Trailing blanks are dropped so that values differing only in padding share a key: "ab"
        // and "ab  " both give 173.
        int m = n;
        while (m > 0 && p[m - 1] == ' ')
            --m;
        return text_hash(p, m);
    }
    if (t == SQLNCHAR || t == SQLNVCHAR)
        return 0;
    if (t == SQLUDTVAR || t == SQLUDTFIXED)
        return n >= 1 && p[0] == 1 ? 0 : word_hash(p, n);
    return word_hash(p, n);
}

/* Compares two scalar elements of one entry's type: 0 equal, -1 not, or an error. */
int elem_compare(const coll_tientry_t *te, const char *a, int alen, const char *b, int blen, coll_cmp_fn cmp, void *arg)
{
    // The comparator's answer is in res, not in its return code: a nonzero return is passed on as
    // an error, while a negative indicator (no definite answer) counts as unequal. An element that
    // cannot be turned into a cell is unequal too, not an error.
    int t = tbase(te->type);
    if (is_vardata(t))
        return -1;
    rval_t ca{}, cb{}, res{};
    if (elem_cell(te, a, alen, &ca) != 0 || elem_cell(te, b, blen, &cb) != 0)
        return -1;
    int r = cmp(COLL_OP_EQ, &ca, &cb, arg, &res);
    if (r != 0)
        return r;
    return res.indicator >= 0 && res.value.ival != 0 ? 0 : -1;
}

/* A temporary value for a nested element of coll (field n of a ROW, else 0). */
struct Temp {
    // The value is set up once and then reloaded, so a loop over many elements builds the type
    // block a single time. The destructor frees it only if the setup succeeded.
    coll_t v{};
    bool made = false;
    ~Temp()
    {
        if (made)
            tqz_coll_free(&v);
    }
    int load(coll_t *coll, const char *element, int n)
    {
        if (n != 0 && !is_row(coll))
            return E_NOTROW;
        if (!made) {
            coll_typeinfo_t *blk = nullptr;
            int r = tqz_coll_elem_typeinfo(coll, &blk, n);
            if (r != 0)
                return r;
            r = tqz_coll_init(&v, blk, coll->cl_typed, nullptr, 0);
            if (r != 0) {
                // Until COLL_OWNTYPE is set below, the block belongs to this function, so a failed
                // init has to release it here.
                free(blk);
                return r;
            }
            v.cl_flags |= COLL_OWNTYPE;
            made = true;
        }
        return tqz_coll_put_coll(&v, element);
    }
};

// Each side is unpacked with its own type information, then compared by the top-level routine.
// Callers must settle NULL elements beforehand, because tqz_coll_equal answers -1 for two NULLs,
// whereas two NULL elements count as equal.
int nested_equal(coll_t *a, const char *ea, coll_t *b, const char *eb, int n)
{
    Temp ta, tb;
    int r = ta.load(a, ea, n);
    if (r == 0)
        r = tb.load(b, eb, n);
    if (r != 0)
        return r;
    return tqz_coll_equal(&ta.v, &tb.v);
}

// One element as compare_sets sees it: its sort key plus a pointer to its bytes. The bytes are not
// owned, so the value must stay unedited while the vector is in use.
struct Elem {
    uint32_t key;
    const char *p;
    int n;
};

/* Every element of a value in walk order. */
int collect(coll_t *c, std::vector<Elem> &out, int t)
{
    coll_curs_t k;
    int r = tqz_coll_open(c, &k);
    if (r != 0)
        return r;
    for (;;) {
        // A null pointer asks tqz_coll_next for the address of the bytes instead of a copy.
        char *p = nullptr;
        int n = 0;
        r = tqz_coll_next(c, &k, &p, &n);
        if (r != 0)
            break;
        out.push_back({sort_key(t, p, n), p, n});
    }
    tqz_coll_close(c, &k);
    // Code 100 is the normal end of the walk; anything else is an error.
    return r == 100 ? 0 : r;
}

// Position decides here: element i of one value is compared only with element i of the other, and
// the first difference or error ends the loop. The caller has already checked that the
// cardinalities agree.
int compare_in_step(coll_t *a, coll_t *b, coll_cmp_fn cmp, void *arg)
{
    coll_curs_t ka, kb;
    int r = tqz_coll_open(a, &ka);
    if (r != 0)
        return r;
    r = tqz_coll_open(b, &kb);
    if (r != 0) {
        tqz_coll_close(a, &ka);
        return r;
    }
    bool row = is_row(a);
    int result = 0;
    for (int i = 1; i <= a->cl_cardinality && result == 0; ++i) {
        char *pa = nullptr, *pb = nullptr;
        int na = 0, nb = 0;
        int ra = tqz_coll_next(a, &ka, &pa, &na);
        int rb = tqz_coll_next(b, &kb, &pb, &nb);
        if (ra != 0 || rb != 0) {
            // A real error wins over an end of data, and the first value's error over the
            // second's. If only one side has ended the values differ.
            result = ra != 0 && ra != 100 ? ra : rb != 0 && rb != 100 ? rb : (ra == rb ? 0 : -1);
            break;
        }
        const coll_tientry_t *te = elem_entry_at(a, i);
        if (te == nullptr) {
            result = E_NOFIELD;
        } else if (is_coll_type(te->type)) {
            bool na_null = pa[2] == 1, nb_null = pb[2] == 1;
            // Two NULL elements match each other, and a NULL never matches a non-NULL. For a ROW
            // the field number goes along, since each field has its own type.
            if (na_null || nb_null)
                result = na_null && nb_null ? 0 : -1;
            else
                result = nested_equal(a, pa, b, pb, row ? i : 0);
        } else {
            result = elem_compare(te, pa, na, pb, nb, cmp, arg);
        }
    }
    tqz_coll_close(b, &kb);
    tqz_coll_close(a, &ka);
    return result;
}

// Compares without regard to order but with regard to duplicates. The quick way sorts both sides
// by key and compares position by position; the deep way searches a partner for each element and
// costs up to n * n comparisons. The quick way switches to the deep one by itself when keys turn
// out to be ambiguous.
int compare_sets(coll_t *a, coll_t *b, int t, bool deep, coll_cmp_fn cmp, void *arg)
{
    const coll_tientry_t *te = entry(a, 1);
    if (te == nullptr)
        return E_NOFIELD;
    std::vector<Elem> ea, eb;
    int r = collect(a, ea, t);
    if (r == 0)
        r = collect(b, eb, t);
    if (r != 0)
        return r;
    if (ea.size() != eb.size())
        return -1;
    bool nested = is_coll_type(t);
    auto equal = [&](const Elem &x, const Elem &y) -> int {
        if (nested) {
            bool xn = x.p[2] == 1, yn = y.p[2] == 1;
            if (xn || yn)
                return xn && yn ? 0 : -1;
            int q = nested_equal(a, x.p, b, y.p, 0);
            return q;
        }
        return elem_compare(te, x.p, x.n, y.p, y.n, cmp, arg);
    };
    if (!deep) {
        auto by_key = [](const Elem &x, const Elem &y) { return x.key < y.key; };
        std::sort(ea.begin(), ea.end(), by_key);
        std::sort(eb.begin(), eb.end(), by_key);
        // Position by position works only if elements sharing a key are also equal. With "x" and
        // "y" under one key, the sides could sort as x, y and y, x and look different, so the
        // first unequal neighbours with one key turn on the deep way.
        for (const std::vector<Elem> *v : {&ea, &eb}) {
            for (size_t i = 1; i < v->size() && !deep; ++i) {
                if ((*v)[i].key != (*v)[i - 1].key)
                    continue;
                int q = equal((*v)[i - 1], (*v)[i]);
                if (q == -1)
                    deep = true;
                else if (q != 0)
                    return q;
            }
        }
        if (!deep) {
            for (size_t i = 0; i < ea.size(); ++i) {
                if (ea[i].key != eb[i].key)
                    return -1;
                int q = equal(ea[i], eb[i]);
                if (q != 0)
                    return q;
            }
            return 0;
        }
    }
    // Each element of b can serve as partner once. For {1,1,2} against {1,2,2} the first 1 takes
    // b's only 1, the second finds none left, and the result is -1.
    std::vector<bool> used(eb.size(), false);
    for (const Elem &x : ea) {
        bool found = false;
        for (size_t j = 0; j < eb.size() && !found; ++j) {
            if (used[j])
                continue;
            int q = equal(x, eb[j]);
            if (q == 0) {
                used[j] = true;
                found = true;
            } else if (q != -1) {
                return q;
            }
        }
        if (!found)
            return -1;
    }
    return 0;
}

} // namespace

namespace collp {

// Adapts excmp to the comparator signature; the caller's argument is not needed and is dropped.
int default_cmp(int op, rval_t *left, rval_t *right, void *, rval_t *res) { return excmp(op, left, right, res); }

} // namespace collp

extern "C" {

// Computes the hash once and keeps it until an edit clears COLL_HASHOK. NULL and empty values hash
// to 0. Since equal pairs cancel in an XOR, {1,1} also gives 0, so equal hashes never prove
// equality.
int tqz_coll_hash(coll_t *coll)
{
    if ((coll->cl_flags & COLL_ISNULL) || coll->cl_cardinality == 0) {
        coll->cl_hashvalue = 0;
        coll->cl_flags |= COLL_HASHOK;
        return 0;
    }
    if (coll->cl_flags & COLL_HASHOK)
        return 0;
    int32_t old = coll->cl_hashvalue;
    uint32_t h = 0;
    coll_curs_t k;
    int r = tqz_coll_open(coll, &k);
    if (r != 0)
        return r;
    bool missing = false;
    // The row number runs along with the walk because the fields of a ROW have different types,
    // and so different hash rules.
    for (int row = 1;; ++row) {
        char *p = nullptr;
        int n = 0;
        r = tqz_coll_next(coll, &k, &p, &n);
        if (r != 0)
            break;
        const coll_tientry_t *te = elem_entry_at(coll, row);
        if (te == nullptr) {
            missing = true;
            continue;
        }
        h ^= elem_hash(tbase(te->type), p, n);
    }
    tqz_coll_close(coll, &k);
    if (r != 100) {
        coll->cl_hashvalue = old;
        return r;
    }
    coll->cl_hashvalue = static_cast<int32_t>(h);
    coll->cl_flags |= COLL_HASHOK;
    return missing ? E_NOFIELD : 0;
}

// Only base types are compared, entry by entry; lengths and extended ids play no part. An absent
// or empty block matches nothing, not even itself.
int tqz_coll_type_equal(const coll_typeinfo_t *a, const coll_typeinfo_t *b)
{
    if (a == nullptr || b == nullptr || a->count == 0 || a->count != b->count)
        return E_TYPES;
    for (int i = 0; i < a->count; ++i)
        if (tbase(a->entry[i].type) != tbase(b->entry[i].type))
            return E_TYPES;
    return 0;
}

// Runs the cheap tests first. If either value is NULL the result is -1 with *isnull set to 1,
// which lets the caller tell "unknown" from "different". A null cmp selects default_cmp.
int mi_tqz_coll_equal(coll_t *a, coll_t *b, coll_cmp_fn cmp, int *isnull)
{
    if (cmp == nullptr)
        cmp = default_cmp;
    *isnull = 0;
    if ((a->cl_flags & COLL_ISNULL) || (b->cl_flags & COLL_ISNULL)) {
        *isnull = 1;
        return -1;
    }
    coll_typeinfo_t *ta = coll_ti_in_force(a), *tb = coll_ti_in_force(b);
    if (tqz_coll_type_equal(ta, tb) != 0)
        return E_TYPES;
    if (a->cl_cardinality != b->cl_cardinality)
        return -1;
    int r = tqz_coll_hash(a);
    if (r == 0)
        r = tqz_coll_hash(b);
    if (r != 0)
        return r;
    int t = tqz_coll_elem_type(a) & 0xff;
    int kind = tbase(ta->entry[0].type);
    bool deep = t == SQLNCHAR || t == SQLNVCHAR || is_coll_type(t) ||
                ((t == SQLUDTVAR || t == SQLUDTFIXED) && (ta->entry[0].flags & COLL_TI_DEEPCMP));
    if (!deep && ta->count == 2) {
        // Differing hashes can settle the matter only for a single scalar element type. CHAR and
        // VCHAR are exempt because the hash includes trailing blanks: "ab" hashes to 173 but "ab "
        // to 26432 % 211 = 57, although sort_key treats both alike.
        bool undecided = (tbase(ta->entry[1].type) == SQLUDTVAR || tbase(ta->entry[1].type) == SQLUDTFIXED) &&
                         ta->entry[1].xid == 1;
        if (!undecided && a->cl_hashvalue != b->cl_hashvalue && t != SQLCHAR && t != SQLVCHAR && t != SQLNCHAR &&
            t != SQLNVCHAR)
            return -1;
    }
    if (kind == SQLROW || kind == SQLLIST)
        return compare_in_step(a, b, cmp, nullptr);
    if ((t == SQLUDTVAR || t == SQLUDTFIXED) && ta->count >= 2 && (ta->entry[1].flags & COLL_TI_DEEPCMP))
        deep = true;
    return compare_sets(a, b, t, deep, cmp, nullptr);
}

// For callers that do not need the NULL case apart: a NULL operand gives -1, just like a
// difference.
int tqz_coll_equal(coll_t *a, coll_t *b)
{
    int isnull = 0;
    return mi_tqz_coll_equal(a, b, default_cmp, &isnull);
}

// Returns FOUND, 0 when no element matches, -1 for a NULL collection, or an error. Rows count from
// 1, so skip 0 leaves nothing out; an update passes its own row so that an element is not matched
// with itself.
int tqz_coll_valuet_inpred(coll_t *coll, rval_t *cell, int skip, coll_cmp_fn cmp, void *arg)
{
    if (cmp == nullptr)
        cmp = default_cmp;
    if (coll->cl_flags & COLL_ISNULL)
        return -1;
    if (coll->cl_cardinality == 0)
        return 0;
    const coll_tientry_t *te = entry(coll, 1);
    if (te == nullptr)
        return E_NOFIELD;
    bool nested = is_coll_type(te->type);
    Temp tmp;
    coll_curs_t k;
    int r = tqz_coll_open(coll, &k);
    if (r != 0)
        return r;
    int result = 0;
    for (int row = 1;; ++row) {
        char *p = nullptr;
        int n = 0;
        r = tqz_coll_next(coll, &k, &p, &n);
        if (r != 0) {
            result = r == 100 ? 0 : r;
            break;
        }
        if (row == skip)
            continue;
        if (nested) {
            // tmp is reloaded for each element and keeps its type block. The hash of the searched
            // value is cached in the cell after the first comparison that needs it.
            r = tmp.load(coll, p, 0);
            if (r != 0) {
                result = r;
                break;
            }
            r = tqz_coll_equal(&cell->value.coll, &tmp.v);
            if (r == 0) {
                result = FOUND;
                break;
            }
            if (r != -1) {
                result = r;
                break;
            }
            continue;
        }
        if (is_vardata(tbase(te->type)))
            continue;
        rval_t ec{}, res{};
        if (elem_cell(te, p, n, &ec) != 0)
            continue;
        r = cmp(COLL_OP_EQ, &ec, cell, arg, &res);
        if (r != 0) {
            result = r;
            break;
        }
        if (res.indicator >= 0 && res.value.ival != 0) {
            result = FOUND;
            break;
        }
    }
    tqz_coll_close(coll, &k);
    return result;
}

// Same question as tqz_coll_valuet_inpred, but for an element in stored form, which is first made
// into a cell. A NULL nested element is reported as not found without a search.
int tqz_coll_inpred(coll_t *coll, char *data, int length, int skip, coll_cmp_fn cmp, void *arg)
{
    if (coll->cl_flags & COLL_ISNULL)
        return -1;
    if (coll->cl_cardinality == 0)
        return 0;
    const coll_tientry_t *te = entry(coll, 1);
    if (te == nullptr)
        return E_NOFIELD;
    if (!is_coll_type(te->type)) {
        rval_t cell{};
        int r = elem_cell(te, data, length, &cell);
        if (r != 0)
            return r;
        r = tqz_coll_valuet_inpred(coll, &cell, skip, cmp, arg);
        return r == 100 ? 0 : r;
    }
    if (length >= 3 && data[2] == 1)
        return 0;
    Temp tmp;
    int r = tmp.load(coll, data, 0);
    if (r != 0)
        return r;
    rval_t cell{};
    cell.type = static_cast<int16_t>(te->type & 0xff);
    cell.xtype_id = entry(coll, 0)->xid;
    // This copies only the struct, so cell and tmp share their pointers. tmp alone frees them, and
    // cell must not outlive it.
    cell.value.coll = tmp.v;
    r = tqz_coll_valuet_inpred(coll, &cell, skip, cmp, arg);
    return r;
}

} // extern "C"
