#define QVD_SRC "src/acc/dutl"
#include "acc/dutl.h"

#include <string.h>

#include <string>

#include "acc/bnry.h"
#include "acc/cpst.h"
#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/tabl.h"
#include "util/htbl.h"
#include "util/qvd.h"

namespace {

bool dutl_has_body(const Dval *cell) { return Dval_is_init(cell) && Dval_get_ptr(cell) != nullptr; }

/* A copy of a generic cell seen as the value it holds. Safe for every held type: a
 * generic holds a composite only with a body of its own, never inline. */
Dval dutl_held(const Dval *cell)
{
    Dval held = *cell;
    Dval_set_generic(&held, 0);
    return held;
}

int dutl_sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int dutl_compare_binary(const Dval *left, const Dval *right)
{
    auto *l = static_cast<const Bnry *>(Dval_get_ptr(left));
    auto *r = static_cast<const Bnry *>(Dval_get_ptr(right));
    if (l == nullptr || r == nullptr)
        return l == r ? 0 : 2;
    if (Bnry_length(l) != Bnry_length(r))
        return 2;
    return memcmp(Bnry_getptr(l), Bnry_getptr(r), static_cast<size_t>(Bnry_length(l))) == 0 ? 0 : 2;
}

void dutl_name(const Dval *cell, bool outer, std::string &out)
{
    int bt = outer ? Dval_get_gnrcbt(cell) : Dval_get_basetype(cell);
    const char *name = Dval_btname(bt);
    out += name ? name : "?";
    if (bt == BT_ARRAY) {
        out += '(';
        dutl_name(Dary_getidval(cell), false, out);
        out += ')';
    } else if (bt == BT_TABLE) {
        Dval *kp, *vp;
        Tabl_getidvals(cell, &kp, &vp);
        out += '(';
        dutl_name(kp, false, out);
        out += ',';
        dutl_name(vp, false, out);
        out += ')';
    } else if (bt == BT_COMP && Dval_is_init(cell)) {
        const Dval *body = Cpst_getbody(cell);
        const Dval *end = body + Dval_get_ival(body);
        out += '(';
        for (const Dval *m = body + 1; m < end; m = Cpst_nextmember(m)) {
            if (m != body + 1)
                out += ',';
            dutl_name(m, false, out);
        }
        out += ')';
    }
}

std::string dutl_namebuf; /* process-wide: the text Dutl_btname answers */

/* The static value registry: run-time prototypes keyed by their asc text, in a context
 * of its own opened at first use; entries are never removed. The second cell follows the
 * first directly. Both are deep copies owned by the registry context, so they outlive
 * whatever they were copied from. */
struct DutlStatic {
    char *key;
    Dval first;
    Dval second;
};
MTXID dutl_mtxid = MTXID_BAD;
DutlStatic **dutl_statics = nullptr;
int32_t dutl_nstatics = 0;
int32_t dutl_capstatics = 0;
Dstr *dutl_scratch = nullptr;

HTBL *dutl_staticindex = nullptr; /* key text -> entry, beside the list */

DutlStatic *dutl_find_staticdvals(const char *key)
{
    return dutl_staticindex == nullptr ? nullptr : static_cast<DutlStatic *>(Htbl_fetch(dutl_staticindex, key));
}

bool dutl_sdv_copy(const Dval *src, Dval *dst)
{
    Dval_fill(dst, BT_VOID, 0, MTXID_BAD, 0);
    return src == nullptr || Dutl_copy(dutl_mtxid, src, dst);
}

/* The copies are made before the list grows: copying a prototype that holds another
 * array or table registers that one first, which appends to the list itself. The list
 * grows by doubling, so a registry of many prototypes costs few reallocations (each one
 * searches the registry context's blocks). */
DutlStatic *dutl_add_staticdvals(const char *key, const Dval *first, const Dval *second)
{
    auto *e = static_cast<DutlStatic *>(Mtx_alloc(dutl_mtxid, sizeof(DutlStatic)));
    if (e == nullptr)
        return nullptr;
    e->key = static_cast<char *>(Mtx_copy(dutl_mtxid, key, strlen(key) + 1));
    if (e->key == nullptr || !dutl_sdv_copy(first, &e->first) || !dutl_sdv_copy(second, &e->second)) {
        Mtx_free(dutl_mtxid, e);
        return nullptr;
    }
    if (dutl_nstatics == dutl_capstatics) {
        int32_t cap = dutl_capstatics == 0 ? 16 : dutl_capstatics * 2;
        auto *list = static_cast<DutlStatic **>(
            dutl_statics == nullptr ? Mtx_alloc(dutl_mtxid, sizeof(DutlStatic *) * cap)
                                    : Mtx_realloc(dutl_mtxid, dutl_statics, sizeof(DutlStatic *) * cap));
        if (list == nullptr)
            return nullptr; /* the copies stay in the registry context, unlisted */
        dutl_statics = list;
        dutl_capstatics = cap;
    }
    if (dutl_staticindex == nullptr && (dutl_staticindex = Htbl_create(dutl_mtxid)) == nullptr)
        return nullptr;
    if (!Htbl_insert(dutl_staticindex, e->key, e))
        return nullptr;
    dutl_statics[dutl_nstatics++] = e;
    return e;
}

/* Copy and assignment of a value without a body of its own: the cell itself. A bad or
 * pointer cell is never copied. */
int dutl_copy_cell(int bt, const Dval *src, Dval *dst)
{
    if (bt == BT_BAD || bt == BT_PTR) {
        QVD_ASSERT(false);
        return 0;
    }
    *dst = *src;
    return 1;
}

} // namespace

extern "C" {

int Dutl_copy(MTXID ctx, const Dval *src, Dval *dst)
{
    QVD_NIL(src);
    QVD_NIL(dst);
    int bt = Dval_get_basetype(src);
    switch (bt) {
    case BT_STRING:
    case BT_BINARY: {
        if (!dutl_has_body(src)) {
            *dst = *src;
            Dval_set_utlval(dst, ctx);
            return 1;
        }
        void *body = bt == BT_STRING ? static_cast<void *>(Dstr_copy(ctx, static_cast<const Dstr *>(Dval_get_ptr(src))))
                                     : static_cast<void *>(Bnry_copy(ctx, static_cast<const Bnry *>(Dval_get_ptr(src))));
        if (body == nullptr)
            return 0;
        int flags = Dval_get_dvflags(src);
        Dval_fill(dst, bt, flags, ctx, 0);
        Dval_set_ptr(dst, body);
        return 1;
    }
    case BT_GENERIC:
        return Gnrc_copy(ctx, src, dst);
    case BT_COMP:
        return Cpst_copy(ctx, src, dst, nullptr);
    case BT_ARRAY:
        return Dary_copy(ctx, src, dst);
    case BT_TABLE:
        return Tabl_copy(ctx, src, dst);
    default:
        return dutl_copy_cell(bt, src, dst);
    }
}

int Dutl_assign(Dval *target, Dval *source, int copy)
{
    QVD_NIL(target);
    QVD_NIL(source);
    int bt = Dval_get_basetype(target);
    switch (bt) {
    case BT_STRING:
        return Dstr_assign(target, source, copy);
    case BT_BINARY:
        return Bnry_assign(target, source, copy);
    case BT_GENERIC:
        return Gnrc_assign(target, source, copy);
    case BT_COMP:
        return Cpst_assign(target, source);
    case BT_ARRAY:
        return Dary_assign(target, source, copy);
    case BT_TABLE:
        return Tabl_assign(target, source, copy);
    default:
        return dutl_copy_cell(bt, source, target);
    }
}

int Dutl_free(Dval *cell)
{
    QVD_NIL(cell);
    if (!Dval_is_init(cell))
        return 1;
    int bt = Dval_get_basetype(cell);
    switch (bt) {
    case BT_STRING:
        if (Dval_get_ptr(cell) != nullptr)
            Dstr_free(Dval_get_utlval(cell), static_cast<Dstr *>(Dval_get_ptr(cell)));
        return 1;
    case BT_BINARY:
        if (Dval_get_ptr(cell) != nullptr)
            Bnry_free(Dval_get_utlval(cell), static_cast<Bnry *>(Dval_get_ptr(cell)));
        return 1;
    case BT_GENERIC:
        return Gnrc_free(cell);
    case BT_COMP:
        return Cpst_free(cell, 1);
    case BT_ARRAY:
        return Dary_free(cell);
    case BT_TABLE:
        return Tabl_free(cell);
    default:
        return 1;
    }
}

int Dutl_move(MTXID ctx, Dval *src, Dval *dst)
{
    QVD_NIL(src);
    QVD_NIL(dst);
    QVD_ASSERT(src != dst);
    *dst = *src;
    switch (Dval_get_gnrcbt(src)) {
    case BT_STRING:
    case BT_BINARY:
        if (dutl_has_body(src) && Dval_get_utlval(src) != ctx && !Mtx_move(ctx, Dval_get_utlval(src), Dval_get_ptr(src)))
            return 0;
        Dval_set_utlval(dst, ctx);
        break;
    case BT_ARRAY:
    case BT_TABLE:
        /* An uninitialised array or table has no body: only its future owner changes. */
        if (!dutl_has_body(src))
            Dval_set_utlval(dst, ctx);
        else if (Dval_get_gnrcbt(src) == BT_TABLE ? !Tabl_reattach(ctx, dst) : !Dary_reattach(ctx, dst))
            return 0;
        break;
    case BT_COMP:
        if (!Dutl_copy(ctx, src, dst))
            return 0;
        Dutl_free(src);
        break;
    default:
        break;
    }
    if (Dval_is_absp(src))
        Dval_set_ptrval(src, 0);
    return 1;
}

int Dutl_compare(const Dval *left, const Dval *right)
{
    QVD_NIL(left);
    QVD_NIL(right);
    bool linit = Dval_is_init(left), rinit = Dval_is_init(right);
    if (!linit && !rinit)
        return 0;
    if (linit != rinit)
        return 2;
    int bt = Dval_get_basetype(left);
    /* Values with bodies are only compared with values of their own type. */
    if ((bt == BT_STRING || bt == BT_BINARY || bt == BT_ARRAY || bt == BT_COMP) && Dval_get_basetype(right) != bt)
        return 2;
    switch (bt) {
    case BT_BOOLEAN:
        return Dval_get_ival(left) == Dval_get_ival(right) ? 0 : 2;
    case BT_FLOAT: {
        float l = Dval_get_fval(left), r = Dval_get_fval(right);
        return l < r ? -1 : (l > r ? 1 : 0);
    }
    case BT_STRING: {
        auto *l = static_cast<const Dstr *>(Dval_get_ptr(left));
        auto *r = static_cast<const Dstr *>(Dval_get_ptr(right));
        if (l == nullptr || r == nullptr)
            return l == r ? 0 : 2;
        return dutl_sign(strcmp(Dstr_getstr(l), Dstr_getstr(r)));
    }
    case BT_ARRAY:
        return Dary_compare(left, right);
    case BT_TABLE:
        return 2;
    case BT_GENERIC: {
        if (Dval_get_gnrcbt(left) != Dval_get_gnrcbt(right))
            return 2;
        Dval l = dutl_held(left), r = dutl_held(right);
        return Dutl_compare(&l, &r);
    }
    case BT_COMP:
        return Cpst_compare(left, right);
    case BT_VOID:
        return 0;
    case BT_BINARY:
        return dutl_compare_binary(left, right);
    case BT_BAD:
    case BT_PTR:
        QVD_ASSERT(false);
        return 2;
    default: {
        int32_t l = Dval_get_ival(left), r = Dval_get_ival(right);
        return l < r ? -1 : (l > r ? 1 : 0);
    }
    }
}

int Dutl_sametype(const Dval *left, const Dval *right)
{
    QVD_NIL(left);
    QVD_NIL(right);
    int bt = Dval_get_basetype(left);
    if (bt != Dval_get_basetype(right))
        return 0;
    switch (bt) {
    case BT_ARRAY:
        return Dary_sametype(left, right);
    case BT_TABLE:
        return Tabl_sametype(left, right);
    case BT_COMP:
        return Cpst_sametype(left, right);
    default:
        return 1;
    }
}

int Dutl_checktype(const Dval *cell, int bt, int subtype)
{
    QVD_NIL(cell);
    if (Dval_get_basetype(cell) != bt)
        return 0;
    if (bt == BT_GENERIC)
        return Dval_get_gnrcbt(cell) == subtype;
    /* An uninitialised array answers by its prototype. */
    if (bt == BT_ARRAY)
        return Dval_get_basetype(Dary_getidval(cell)) == subtype;
    return 1;
}

int Dutl_zap_ptrs(const Dval *cell)
{
    QVD_NIL(cell);
    if (!Dval_is_init(cell) || !Dval_is_absp(cell))
        return 1;
    switch (Dval_get_gnrcbt(cell)) {
    case BT_ARRAY:
        return Dary_zap_ptrs(cell);
    case BT_TABLE:
        return Tabl_zap_ptrs(cell);
    case BT_COMP:
        return Cpst_zap_ptrs(cell);
    default:
        return 1;
    }
}

const char *Dutl_btname(const Dval *cell)
{
    QVD_NIL(cell);
    dutl_namebuf.clear();
    dutl_name(cell, true, dutl_namebuf);
    return dutl_namebuf.c_str();
}

int Dutl_dump(const Dval *cell, int depth, FILE *stream)
{
    QVD_NIL(cell);
    QVD_NIL(stream);
    Dval_dumpaddr(cell, depth, stream);
    /* The family operations go by the stored base type and take the cell itself: an
     * inline composite finds its body from the cell's own address. */
    switch (Dval_get_gnrcbt(cell)) {
    case BT_STRING:
        return Dstr_dump(cell, depth + 1, stream);
    case BT_BINARY:
        return Bnry_dump(cell, depth + 1, stream);
    case BT_COMP:
        return Dval_is_init(cell) ? Cpst_dump(cell, depth + 1, stream) : 1;
    case BT_ARRAY:
        return Dary_dump(cell, depth + 1, stream);
    case BT_TABLE:
        return Tabl_dump(cell, depth + 1, stream);
    default:
        return 1;
    }
}

long dutl_size(const Dval *cell)
{
    QVD_NIL(cell);
    switch (Dval_get_gnrcbt(cell)) {
    case BT_STRING:
        return dstr_size(cell);
    case BT_BINARY:
        return bnry_size(cell);
    case BT_COMP:
        return Dval_is_init(cell) ? cpst_size(cell) : DVAL_STORED_SIZE;
    case BT_ARRAY:
        return dary_dsize(cell);
    case BT_TABLE:
        return tabl_dsize(cell);
    default:
        return DVAL_STORED_SIZE;
    }
}

Dval *Dutl_get_staticdvals(const Dval *first, const Dval *second)
{
    QVD_NIL(first);
    if (dutl_mtxid == MTXID_BAD && (dutl_mtxid = MTX_OPEN()) == MTXID_BAD)
        return nullptr;
    /* The key is built in the scratch text, taken out of its slot while in use: copying a
     * new entry's prototype registers the prototypes of the arrays it holds, and each of
     * those needs a key of its own. Appended to the outer key, theirs would file a
     * prototype under another value's text. */
    Dstr *scratch = dutl_scratch;
    dutl_scratch = nullptr;
    if (scratch == nullptr && (scratch = Dstr_create(dutl_mtxid, nullptr, 0)) == nullptr)
        return nullptr;
    Dstr *key = Dutl_dval2asc(dutl_mtxid, scratch, first);
    if (key != nullptr && second != nullptr)
        key = Dutl_dval2asc(dutl_mtxid, key, second);
    if (key == nullptr)
        return nullptr; /* the scratch text may have moved: a new one next time */
    DutlStatic *e = dutl_find_staticdvals(Dstr_getstr(key));
    if (e == nullptr)
        e = dutl_add_staticdvals(Dstr_getstr(key), first, second);
    Dstr_clear(key);
    if (dutl_scratch == nullptr)
        dutl_scratch = key;
    else
        Dstr_free(dutl_mtxid, key); /* a nested call kept its own */
    return e != nullptr ? &e->first : nullptr;
}

int Gnrc_copy(MTXID ctx, const Dval *src, Dval *dst)
{
    QVD_NIL(src);
    QVD_NIL(dst);
    Dval held = dutl_held(src);
    if (!Dutl_copy(ctx, &held, dst))
        return 0;
    Dval_set_generic(dst, 1);
    Dval_set_utlval(dst, ctx);
    return 1;
}

int Gnrc_assign(Dval *target, Dval *source, int copy)
{
    QVD_NIL(target);
    QVD_NIL(source);
    if (target == source)
        return 1;
    MTXID owner = Dval_get_utlval(target);
    int tgeneric = Dval_is_generic(target), sgeneric = Dval_is_generic(source);
    Dval_set_generic(target, 0);
    Dval_set_generic(source, 0);
    if (Dval_is_init(target) && !Dutl_free(target)) {
        Dval_set_generic(target, tgeneric);
        Dval_set_generic(source, sgeneric);
        return 0;
    }
    Dval_set_dvflags(target, 0);
    Dval_set_gnrcbt(target, Dval_get_gnrcbt(source));
    Dval_set_ptrval(target, 0);
    int ok = Dutl_assign(target, source, copy);
    target->utlval = owner;
    Dval_set_generic(target, tgeneric);
    Dval_set_generic(source, sgeneric);
    return ok;
}

int Gnrc_free(Dval *cell)
{
    QVD_NIL(cell);
    Dval held = dutl_held(cell);
    int ok = Dutl_free(&held);
    Dval_set_gnrcbt(cell, BT_VOID);
    Dval_set_generic(cell, 1);
    Dval_set_ptrval(cell, 0);
    return ok;
}

} // extern "C"

/* ---- bridges between DIzidu arrays and C arrays ---- */

namespace {

/* An array cell in ctx whose prototype is the registry copy of an uninitialised cell
 * of the element type; initialised with room for n elements. */
bool dutl_new_array(MTXID ctx, int bt, int32_t n, Dval *cell)
{
    Dval proto;
    Dval_fill(&proto, bt, 0, MTXID_BAD, 0);
    Dval *reg = Dutl_get_staticdvals(&proto, nullptr);
    if (reg == nullptr)
        return false;
    Dval_fill(cell, BT_ARRAY, DVF_ABSP, ctx, 0);
    Dval_set_ptr(cell, reg);
    return Dary_initialize(cell, n) != 0;
}

bool dutl_is_zero(int bt, int32_t word)
{
    if (bt == BT_FLOAT) {
        float f;
        memcpy(&f, &word, sizeof f);
        return f == 0.0f;
    }
    return word == 0;
}

const Dval *dutl_element(const Dval *cell, int32_t i) { return Dary_index(const_cast<Dval *>(cell), i, 0); }

int dutl_element_bt(const Dval *cell) { return Dval_get_basetype(Dary_getidval(cell)); }

/* A C list in ctx for the n elements of an array cell, with one item more that holds
 * `end`. fill(list, n) stores the n items; when it fails it has freed what it made and
 * the list. The element count goes to *count when asked for. */
template <class T, class Fill>
T *dutl_c_list(MTXID ctx, const Dval *cell, int32_t *count, T end, Fill fill)
{
    int32_t n = Dary_size(cell);
    auto *list = static_cast<T *>(Mtx_alloc(ctx, (static_cast<size_t>(n) + 1) * sizeof(T)));
    if (list == nullptr || !fill(list, n))
        return nullptr;
    list[n] = end;
    if (count != nullptr)
        *count = n;
    return list;
}

} // namespace

extern "C" {

int Dutl_arrstr2dval(MTXID ctx, const char *const *texts, Dval *cell)
{
    QVD_NIL(texts);
    QVD_NIL(cell);
    int32_t n = 0;
    while (texts[n] != nullptr)
        n++;
    Dval arr;
    if (!dutl_new_array(ctx, BT_STRING, n, &arr))
        return 0;
    for (int32_t i = 0; i < n; i++) {
        Dval *e = Dary_index(&arr, i, 1);
        Dstr *body = e != nullptr ? Dstr_create(Dary_elmtmtxid(&arr), texts[i], 0) : nullptr;
        if (body == nullptr) {
            Dary_free(&arr);
            return 0;
        }
        Dval_set_dvflags(e, DVF_INIT | DVF_ABSP);
        Dval_set_ptr(e, body);
    }
    *cell = arr;
    return 1;
}

int Dutl_array2dval(MTXID ctx, const int32_t *values, int bt, Dval *cell)
{
    QVD_NIL(values);
    QVD_NIL(cell);
    QVD_ASSERT(Dval_is_scalar_bt(bt) || bt == BT_GENERIC);
    int32_t n = 0;
    while (!dutl_is_zero(bt, values[n]))
        n++;
    Dval arr;
    if (!dutl_new_array(ctx, bt, n, &arr))
        return 0;
    for (int32_t i = 0; i < n; i++) {
        Dval *e = Dary_index(&arr, i, 1);
        if (e == nullptr) {
            Dary_free(&arr);
            return 0;
        }
        MTXID owner = bt == BT_GENERIC ? Dary_elmtmtxid(&arr) : MTXID_BAD;
        Dval_fill(e, bt, DVF_INIT, owner, 0);
        Dval_set_uval(e, static_cast<uint32_t>(values[i]));
    }
    *cell = arr;
    return 1;
}

int Dary_intary2genary(MTXID ctx, const int32_t *values, const int32_t *bts, Dval *cell)
{
    QVD_NIL(bts);
    if (!Dutl_array2dval(ctx, values, BT_GENERIC, cell))
        return 0;
    for (int32_t i = 0; i < Dary_size(cell); i++) {
        Dval *e = Dary_index(cell, i, 0);
        int bt = bts[i] == BT_GENERIC ? BT_VOID : bts[i];
        QVD_ASSERT(Dval_is_scalar_bt(bt) || bt == BT_VOID);
        Dval_set_gnrcbt(e, bt);
        Dval_set_generic(e, 1);
    }
    return 1;
}

char **Dutl_dval2arrstr(MTXID ctx, const Dval *cell, int32_t *count)
{
    QVD_NIL(cell);
    QVD_ASSERT(Dval_get_basetype(cell) == BT_ARRAY);
    return dutl_c_list<char *>(ctx, cell, count, nullptr, [&](char **list, int32_t n) {
        for (int32_t i = 0; i < n; i++) {
            const Dval *e = dutl_element(cell, i);
            /* An uninitialised element, or one that is not a string, gives the empty text. */
            const char *text = Dval_get_basetype(e) == BT_STRING && Dval_is_init(e) && Dval_get_ptr(e) != nullptr
                                   ? Dstr_getstr(static_cast<const Dstr *>(Dval_get_ptr(e)))
                                   : "";
            if ((list[i] = static_cast<char *>(Mtx_copy(ctx, text, strlen(text) + 1))) == nullptr) {
                while (i-- > 0)
                    Mtx_free(ctx, list[i]);
                Mtx_free(ctx, list);
                return false;
            }
        }
        return true;
    });
}

Bnry **Dutl_dval2arrbny(MTXID ctx, const Dval *cell, int32_t *count)
{
    QVD_NIL(cell);
    QVD_ASSERT(Dval_get_basetype(cell) == BT_ARRAY);
    return dutl_c_list<Bnry *>(ctx, cell, count, nullptr, [&](Bnry **list, int32_t n) {
        for (int32_t i = 0; i < n; i++) {
            const Dval *e = dutl_element(cell, i);
            if (Dval_get_basetype(e) == BT_BINARY && Dval_is_init(e) && Dval_get_ptr(e) != nullptr) {
                list[i] = static_cast<Bnry *>(Dval_get_ptr(e));
            } else if ((list[i] = Bnry_create(ctx, nullptr, 0)) == nullptr) {
                /* An element without bytes gives an empty body, so the list does not end early. */
                Mtx_free(ctx, list);
                return false;
            }
        }
        return true;
    });
}

float *Dutl_dval2arrflt(MTXID ctx, const Dval *cell, int32_t *count)
{
    QVD_NIL(cell);
    QVD_ASSERT(Dval_get_basetype(cell) == BT_ARRAY);
    int btype = dutl_element_bt(cell);
    QVD_ASSERT(btype == BT_FLOAT);
    return dutl_c_list<float>(ctx, cell, count, 0.0f, [&](float *list, int32_t n) {
        for (int32_t i = 0; i < n; i++)
            list[i] = Dval_get_fval(dutl_element(cell, i));
        return true;
    });
}

int32_t *Dutl_dval2arrint(MTXID ctx, const Dval *cell, int32_t *count)
{
    QVD_NIL(cell);
    QVD_ASSERT(Dval_get_basetype(cell) == BT_ARRAY);
    int btype = dutl_element_bt(cell);
    QVD_ASSERT(Dval_is_scalar_bt(btype));
    return dutl_c_list<int32_t>(ctx, cell, count, 0, [&](int32_t *list, int32_t n) {
        for (int32_t i = 0; i < n; i++)
            list[i] = static_cast<int32_t>(Dval_get_uval(dutl_element(cell, i)));
        return true;
    });
}

} // extern "C"
