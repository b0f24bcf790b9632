#define QVD_SRC "src/acc/tabl"
#include "acc/tabl.h"

#include <stdint.h>
#include <string.h>

#include <charconv>
#include <initializer_list>
#include <new>
#include <string>

#include "acc/cpst.h"
#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc/exec_ptrs.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

/* Messages of this module. */
constexpr int TABL_MSG_UNINIT = 4500;  /* attempt to access uninitialized data */
constexpr int TABL_MSG_MISSING = 4501; /* attempt to access non-existent table element */
constexpr int TABL_MSG_ODD = 4502;     /* odd member count in cast of composite to table */
constexpr int TABL_MSG_TYPE = 4503;    /* type mismatch in cast of composite to table */
constexpr int TABL_MSG_TEXT = 4504;    /* illegal ASCII representation of Dizidu data */

bool tabl_has_body(const Dval *cell) { return Dval_is_init(cell) && Dval_get_ptr(cell) != nullptr; }

Tabl *tabl_body(const Dval *cell)
{
    auto *t = static_cast<Tabl *>(Dval_get_ptr(cell));
    QVD_NIL(t);
    QVD_ASSERT(t->signature == TABL_SIGNATURE);
    return t;
}

/* Keys the cache may serve: initialised scalars up to time. A generic key counts as
 * base type 15 and floats are left to the index. */
bool tabl_cacheable(const Dval *key)
{
    int bt = Dval_get_basetype(key);
    return Dval_is_init(key) && bt >= BT_INTEGER && bt <= BT_TIME;
}

void tabl_cache_clear(Tabl *t)
{
    t->lastkey = TABL_NOKEY;
    t->lastslot = 0;
    t->lastbt = -1;
}

void tabl_cache_set(Tabl *t, int bt, uint32_t word, int32_t slot)
{
    t->lastkey = static_cast<int32_t>(word);
    t->lastslot = slot;
    t->lastbt = bt;
}

bool tabl_cache_hit(const Tabl *t, const Dval *key)
{
    return t->lastbt == Dval_get_basetype(key) && t->lastkey == static_cast<int32_t>(Dval_get_uval(key));
}

/* The index text of a key (its asc text), built in the scratch text; valid until the
 * next build. Null when memory ran out; the scratch text may have moved before the
 * failure, so a new one is made on the next build. */
const char *tabl_keytext(Tabl *t, const Dval *key)
{
    /* A generic key is known by the value it holds: the keys of a generic-keyed table
     * are stored as generics while callers may look them up with plain values, and the
     * stored key and the looked-up one must get the same text. */
    Dval held;
    if (Dval_is_generic(key) && Dval_is_init(key)) {
        held = *key;
        Dval_set_generic(&held, 0);
        key = &held;
    }
    /* The commonest keys, initialised scalars up to time, have the text of their letter
     * and their word in decimal, as the text writer gives it; it is built in place. */
    if (int bt = Dval_get_basetype(key); Dval_is_init(key) && bt >= BT_INTEGER && bt <= BT_TIME) {
        t->keytext[0] = static_cast<char>(0x60 + bt);
        char *end = std::to_chars(t->keytext + 1, t->keytext + sizeof t->keytext - 1,
                                  static_cast<int64_t>(Dval_get_ival(key)))
                        .ptr;
        *end = '\0';
        return t->keytext;
    }
    if (t->scratch == nullptr && (t->scratch = Dstr_create(t->mtxid, nullptr, 0)) == nullptr)
        return nullptr;
    Dstr_clear(t->scratch);
    Dstr *text = Dutl_dval2asc(t->mtxid, t->scratch, key);
    if (text == nullptr) {
        t->scratch = nullptr;
        return nullptr;
    }
    t->scratch = text;
    return Dstr_getstr(text);
}

Dval *tabl_key(Tabl *t, int32_t slot) { return Dary_index(&t->keys, slot, 0); }

Dval *tabl_value(Tabl *t, int32_t slot) { return Dary_index(&t->values, slot, 1); }

/* --- the index (tabl.h: TablIndex) ------------------------------------------------- */

/* The hash of a key's asc text: FNV-1a over its bytes, then mixed so that the low bits,
 * which pick the first cell, depend on every byte. */
uint32_t tabl_hash(const char *text)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
        h ^= *p;
        h *= 0x100000001b3ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
}

uint64_t tabl_cell(uint32_t h, int32_t slot) { return static_cast<uint64_t>(h) << 32 | static_cast<uint32_t>(slot + 1); }
uint32_t tabl_cell_hash(uint64_t c) { return static_cast<uint32_t>(c >> 32); }
int32_t tabl_cell_slot(uint64_t c) { return static_cast<int32_t>(static_cast<uint32_t>(c)) - 1; }

/* A key as the index knows it: a generic key by the value it holds (see tabl_keytext). */
Dval tabl_held(const Dval *key)
{
    Dval held = *key;
    if (Dval_is_generic(key) && Dval_is_init(key))
        Dval_set_generic(&held, 0);
    return held;
}

/* Looks key up (text: its asc text, h: the text's hash). Answers its slot; -1 when it
 * is absent, with *pos the empty cell where it would go; -2 when memory ran out. Two
 * initialised scalars have equal texts exactly when base type and value agree, so they
 * are compared as such; any other pair by their texts (the key's text is copied first,
 * as building the other one reuses the buffers). */
int32_t tabl_find(Tabl *t, const Dval *key, const char *text, uint32_t h, int64_t *pos)
{
    const TablIndex &x = t->index;
    *pos = -1;
    if (x.capacity == 0)
        return -1;
    uint64_t mask = static_cast<uint64_t>(x.capacity) - 1;
    Dval a = tabl_held(key);
    bool a_scalar = tabl_cacheable(&a);
    std::string want;
    bool have_want = false;
    for (uint64_t i = h & mask;; i = (i + 1) & mask) {
        uint64_t c = x.cells[i];
        if (c == 0) {
            *pos = static_cast<int64_t>(i);
            return -1;
        }
        if (tabl_cell_hash(c) != h)
            continue;
        int32_t slot = tabl_cell_slot(c);
        Dval *stored = tabl_key(t, slot);
        QVD_NIL(stored);
        Dval b = tabl_held(stored);
        if (a_scalar && tabl_cacheable(&b)) {
            if (Dval_get_basetype(&a) == Dval_get_basetype(&b) && Dval_get_ival(&a) == Dval_get_ival(&b))
                return slot;
            continue;
        }
        try {
            if (!have_want)
                want = text;
        } catch (const std::bad_alloc &) {
            ESTK_PUSH(EMI_SERIOUS, 101);
            return -2;
        }
        have_want = true;
        const char *other = tabl_keytext(t, stored);
        if (other == nullptr)
            return -2;
        if (want == other)
            return slot;
    }
}

/* Room for one more cell: the index doubles before it would be more than half full,
 * each cell moving by the hash it keeps. False when memory ran out (the index is then
 * unchanged). Cell positions found before a growth are stale after it. */
bool tabl_index_room(Tabl *t)
{
    TablIndex &x = t->index;
    if ((static_cast<int64_t>(x.used) + 1) * 2 <= x.capacity)
        return true;
    int64_t cap = x.capacity == 0 ? 8 : static_cast<int64_t>(x.capacity) * 2;
    if (cap > (int64_t{1} << 30)) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return false;
    }
    auto *cells = static_cast<uint64_t *>(Mtx_alloc(t->mtxid, static_cast<size_t>(cap) * sizeof(uint64_t)));
    if (cells == nullptr)
        return false;
    memset(cells, 0, static_cast<size_t>(cap) * sizeof(uint64_t));
    uint64_t mask = static_cast<uint64_t>(cap) - 1;
    for (int32_t i = 0; i < x.capacity; i++) {
        uint64_t c = x.cells[i];
        if (c == 0)
            continue;
        uint64_t j = tabl_cell_hash(c) & mask;
        while (cells[j] != 0)
            j = (j + 1) & mask;
        cells[j] = c;
    }
    if (x.cells != nullptr)
        Mtx_free(t->mtxid, x.cells);
    x.cells = cells;
    x.capacity = static_cast<int32_t>(cap);
    return true;
}

/* The cell that holds slot s, whose key's text hashes to h. */
int64_t tabl_index_cell(const Tabl *t, uint32_t h, int32_t s)
{
    const TablIndex &x = t->index;
    uint64_t mask = static_cast<uint64_t>(x.capacity) - 1;
    uint64_t want = tabl_cell(h, s);
    uint64_t i = h & mask;
    while (x.cells[i] != want) {
        QVD_ASSERT(x.cells[i] != 0);
        i = (i + 1) & mask;
    }
    return static_cast<int64_t>(i);
}

/* Empties cell pos, moving back every following cell of the run that would otherwise
 * no longer be reached from its first cell. */
void tabl_index_erase(Tabl *t, int64_t pos)
{
    TablIndex &x = t->index;
    uint64_t mask = static_cast<uint64_t>(x.capacity) - 1;
    uint64_t hole = static_cast<uint64_t>(pos);
    for (uint64_t j = (hole + 1) & mask; x.cells[j] != 0; j = (j + 1) & mask) {
        uint64_t home = tabl_cell_hash(x.cells[j]) & mask;
        /* The cell stays where it is when its first cell lies after the hole, up to j. */
        bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (!stays) {
            x.cells[hole] = x.cells[j];
            hole = j;
        }
    }
    x.cells[hole] = 0;
    x.used--;
}

int32_t tabl_esize(const Dval *array) { return static_cast<const Dary *>(Dval_get_ptr(array))->esize; }

/* Removes the entry of slot s: its value is moved into target (owned by ctx) or freed,
 * its key freed, and the last entry moves into the hole so the arrays stay dense.
 * 0 when a key text cannot be built or the move fails; the table is then unchanged. */
int tabl_remove(Tabl *t, int32_t s, MTXID ctx, Dval *target)
{
    tabl_cache_clear(t);
    int32_t last = t->count - 1;
    const char *text = tabl_keytext(t, tabl_key(t, s));
    if (text == nullptr)
        return 0;
    uint32_t hs = tabl_hash(text);
    uint32_t hl = 0; /* the hash of the key that will fill the hole */
    if (s != last) {
        if ((text = tabl_keytext(t, tabl_key(t, last))) == nullptr)
            return 0;
        hl = tabl_hash(text);
    }
    Dval *kc = tabl_key(t, s);
    Dval *vc = tabl_value(t, s);
    if (target != nullptr && !Dutl_move(ctx, vc, target)) {
        /* The target must not keep an alias of the value that stays in the table. */
        Dval_set_dvflags(target, 0);
        Dval_set_ptrval(target, 0);
        return 0;
    }
    Exec_zap_ptrs(vc, reinterpret_cast<const char *>(vc + tabl_esize(&t->values)) - 1);
    tabl_index_erase(t, tabl_index_cell(t, hs, s));
    if (target == nullptr)
        Dutl_free(vc);
    Dutl_free(kc);
    t->count--;
    if (s != last) {
        Dary_movelmt(&t->keys, last, s);
        Dary_movelmt(&t->values, last, s);
        t->index.cells[tabl_index_cell(t, hl, last)] = tabl_cell(hl, s);
    }
    Dary_popone(&t->keys);
    Dary_popone(&t->values);
    return 1;
}

/* Adds a new entry for key (whose text hashes to h; the index lacks it, and pos is the
 * empty cell it goes to, with room made beforehand) and evicts one entry when the size
 * limit is exceeded. The entry's slot, or -1 when memory ran out. */
int32_t tabl_add(Tabl *t, const Dval *key, uint32_t h, int64_t pos)
{
    int32_t slot = t->count;
    Dval *kc = Dary_index(&t->keys, slot, 1);
    if (kc == nullptr)
        return -1;
    if (!Dutl_assign(kc, const_cast<Dval *>(key), 1)) {
        Dary_popone(&t->keys);
        return -1;
    }
    if (Dary_index(&t->values, slot, 1) == nullptr) {
        Dutl_free(kc);
        Dary_popone(&t->keys);
        return -1;
    }
    QVD_ASSERT(pos >= 0 && t->index.cells[pos] == 0);
    t->index.cells[pos] = tabl_cell(h, slot);
    t->index.used++;
    t->count++;
    if (t->max > 0 && t->count > t->max) {
        /* The cursor wraps before it reaches the new entry's slot; one left beyond the
         * table by deletions or a lowered limit wraps as well. */
        int64_t next = static_cast<int64_t>(t->lastdel) + 1;
        if (next >= static_cast<int64_t>(t->count) - 1)
            next = 0;
        /* When the eviction cannot be made the new entry stays, one over the limit. */
        if (!tabl_remove(t, static_cast<int32_t>(next), MTXID_BAD, nullptr))
            return -1;
        t->lastdel = static_cast<int32_t>(next);
        slot = t->lastdel;
    }
    return slot;
}

/* Enters the text of every key with its slot; 0 after 4504 when two texts repeat, or
 * when memory ran out. */
int tabl_index_keys(Tabl *t, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        const Dval *key = tabl_key(t, i);
        const char *text = tabl_keytext(t, key);
        if (text == nullptr || !tabl_index_room(t))
            return 0;
        uint32_t h = tabl_hash(text);
        int64_t pos;
        int32_t found = tabl_find(t, key, text, h, &pos);
        if (found == -2)
            return 0;
        if (found >= 0) {
            ESTK_PUSH(EMI_WARNING, TABL_MSG_TEXT);
            return 0;
        }
        t->index.cells[pos] = tabl_cell(h, i);
        t->index.used++;
    }
    return 1;
}

/* A copy of an initialised body, below ctx. The deletion cursor and the cache start
 * afresh. Null when memory ran out (nothing stays allocated). */
Tabl *tabl_copybody(MTXID ctx, Tabl *s)
{
    Tabl *t = tabl_create(ctx);
    if (t == nullptr)
        return nullptr;
    if (!Dary_copy(t->mtxid, &s->keys, &t->keys) || !Dary_copy(t->mtxid, &s->values, &t->values) ||
        !Dutl_copy(t->mtxid, &s->deflt, &t->deflt)) {
        tabl_discard(t);
        return nullptr;
    }
    if (s->index.capacity > 0) {
        size_t bytes = static_cast<size_t>(s->index.capacity) * sizeof(uint64_t);
        auto *cells = static_cast<uint64_t *>(Mtx_alloc(t->mtxid, bytes));
        if (cells == nullptr) {
            tabl_discard(t);
            return nullptr;
        }
        memcpy(cells, s->index.cells, bytes);
        t->index = TablIndex{cells, s->index.capacity, s->index.used};
    }
    t->count = s->count;
    t->max = s->max;
    return t;
}

} // namespace

extern "C" {

Tabl *tabl_create(MTXID parent)
{
    MTXID m = MTX_OPEN();
    if (m == MTXID_BAD)
        return nullptr;
    if (parent != MTXID_BAD && !Mtx_attach(parent, m)) {
        Mtx_close(m);
        return nullptr;
    }
    auto *t = static_cast<Tabl *>(Mtx_alloc(m, sizeof(Tabl)));
    if (t == nullptr) {
        Mtx_close(m);
        return nullptr;
    }
    memset(t, 0, sizeof(Tabl));
    t->mtxid = m;
    Dval_fill(&t->deflt, BT_VOID, 0, MTXID_BAD, 0);
    Dval_fill(&t->keys, BT_VOID, 0, MTXID_BAD, 0);
    Dval_fill(&t->values, BT_VOID, 0, MTXID_BAD, 0);
    t->count = 0;
    t->max = 0;
    t->lastdel = -1;
    tabl_cache_clear(t);
    t->index = TablIndex{nullptr, 0, 0};
    t->scratch = Dstr_create(m, nullptr, 0);
    if (t->scratch == nullptr) {
        Mtx_close(m);
        return nullptr;
    }
    t->signature = TABL_SIGNATURE;
    return t;
}

void tabl_discard(Tabl *body)
{
    if (body == nullptr)
        return;
    body->signature = 0;
    Mtx_close(body->mtxid);
}

int tabl_initialize(Dval *cell)
{
    QVD_NIL(cell);
    QVD_ASSERT(Dval_get_basetype(cell) == BT_TABLE);
    if (Dval_is_init(cell))
        return 1;
    Dval *kp, *vp;
    Tabl_getidvals(cell, &kp, &vp);
    Tabl *t = tabl_create(Dval_get_utlval(cell));
    if (t == nullptr)
        return 0;
    Dval_fill(&t->keys, BT_ARRAY, DVF_ABSP, t->mtxid, 0);
    Dval_set_ptr(&t->keys, kp);
    Dval_fill(&t->values, BT_ARRAY, DVF_ABSP, t->mtxid, 0);
    Dval_set_ptr(&t->values, vp);
    if (!Dary_initialize(&t->keys, 0) || !Dary_initialize(&t->values, 0)) {
        tabl_discard(t);
        return 0;
    }
    Dval_set_ptr(cell, t);
    Dval_set_dvflags(cell, DVF_INIT | DVF_ABSP);
    return 1;
}

Dval *Tabl_index(Dval *cell, const Dval *key, int create)
{
    QVD_NIL(cell);
    QVD_NIL(key);
    if (!Dval_is_init(cell)) {
        if (!create) {
            ESTK_PUSH(EMI_WARNING, TABL_MSG_UNINIT);
            return nullptr;
        }
        if (!tabl_initialize(cell))
            return nullptr;
    }
    Tabl *t = tabl_body(cell);
    /* Taken now: the key may lie in this table's values, which an insertion can move. */
    bool scalar = tabl_cacheable(key);
    int bt = Dval_get_basetype(key);
    uint32_t word = Dval_get_uval(key);
    if (scalar && tabl_cache_hit(t, key))
        return tabl_value(t, t->lastslot);
    const char *text = tabl_keytext(t, key);
    if (text == nullptr)
        return nullptr;
    uint32_t h = tabl_hash(text);
    /* Room first, so that the cell the look-up finds for a new key stays its cell. */
    if (create && !tabl_index_room(t))
        return nullptr;
    int64_t pos;
    int32_t slot = tabl_find(t, key, text, h, &pos);
    if (slot == -2)
        return nullptr;
    if (slot < 0) {
        if (!create) {
            if (Dval_get_basetype(&t->deflt) != BT_VOID)
                return &t->deflt;
            ESTK_PUSH(EMI_WARNING, TABL_MSG_MISSING);
            return nullptr;
        }
        if ((slot = tabl_add(t, key, h, pos)) < 0)
            return nullptr;
    }
    if (scalar)
        tabl_cache_set(t, bt, word, slot);
    return tabl_value(t, slot);
}

int Tabl_exists(Dval *cell, const Dval *key)
{
    QVD_NIL(cell);
    QVD_NIL(key);
    if (!tabl_has_body(cell))
        return 0;
    Tabl *t = tabl_body(cell);
    const char *text = tabl_keytext(t, key);
    if (text == nullptr)
        return 0;
    int64_t pos;
    int32_t found = tabl_find(t, key, text, tabl_hash(text), &pos);
    if (found < 0)
        return 0;
    if (tabl_cacheable(key))
        tabl_cache_set(t, Dval_get_basetype(key), Dval_get_uval(key), found);
    return 1;
}

int Tabl_delete(MTXID ctx, Dval *cell, const Dval *key, Dval *target)
{
    QVD_NIL(cell);
    QVD_NIL(key);
    if (!tabl_has_body(cell))
        return 1;
    Tabl *t = tabl_body(cell);
    if (t->count == 0)
        return 1;
    tabl_cache_clear(t);
    const char *text = tabl_keytext(t, key);
    if (text == nullptr)
        return 0;
    int64_t pos;
    int32_t found = tabl_find(t, key, text, tabl_hash(text), &pos);
    if (found == -2)
        return 0;
    if (found < 0)
        return 1;
    return tabl_remove(t, found, ctx, target);
}

int Tabl_index_key(MTXID ctx, const Dval *cell, int32_t slot, Dval *target)
{
    QVD_NIL(cell);
    QVD_NIL(target);
    if (!tabl_has_body(cell)) {
        ESTK_PUSH(EMI_WARNING, TABL_MSG_UNINIT);
        return 0;
    }
    Tabl *t = tabl_body(cell);
    const Dval *kc = tabl_key(t, slot);
    if (kc == nullptr)
        return 0;
    return Dutl_copy(ctx, kc, target);
}

int32_t Tabl_size(const Dval *cell)
{
    QVD_NIL(cell);
    if (!tabl_has_body(cell))
        return 0;
    return tabl_body(cell)->count;
}

int Tabl_set_default(Dval *cell, const Dval *value)
{
    QVD_NIL(cell);
    QVD_NIL(value);
    if (!tabl_initialize(cell))
        return 0;
    Tabl *t = tabl_body(cell);
    /* Copy first: the value may be the default itself, and a failure keeps the old one. */
    Dval made;
    if (!Dutl_copy(t->mtxid, value, &made))
        return 0;
    if (Dval_is_absp(&t->deflt))
        Dutl_free(&t->deflt);
    t->deflt = made;
    return 1;
}

int Tabl_set_size(Dval *cell, int32_t limit)
{
    QVD_NIL(cell);
    if (!tabl_initialize(cell))
        return 0;
    tabl_body(cell)->max = limit < 0 ? 0 : limit;
    return 1;
}

int Tabl_keyval(int keys, MTXID ctx, Dval *cell, Dval *target)
{
    QVD_NIL(cell);
    QVD_NIL(target);
    if (!tabl_initialize(cell))
        return 0;
    Tabl *t = tabl_body(cell);
    return Dary_copy(ctx, keys ? &t->keys : &t->values, target);
}

int Tabl_clear(Dval *cell)
{
    QVD_NIL(cell);
    if (!Dval_is_init(cell))
        return tabl_initialize(cell);
    Tabl *t = tabl_body(cell);
    /* A clear that cannot keep a prototype's own storage still empties the array, so
     * both arrays and the index agree on an empty table. */
    for (Dval *array : {&t->keys, &t->values})
        if (!Dary_clear(array))
            while (Dary_size(array) > 0)
                Dary_popone(array);
    t->count = 0;
    tabl_cache_clear(t);
    if (t->index.capacity > 0)
        memset(t->index.cells, 0, static_cast<size_t>(t->index.capacity) * sizeof(uint64_t));
    t->index.used = 0;
    return 1;
}

int Tabl_free(Dval *cell)
{
    QVD_NIL(cell);
    if (!tabl_has_body(cell))
        return 1;
    Tabl *t = tabl_body(cell);
    if (Exec_ptrs_tracked())
        Tabl_zap_ptrs(cell);
    tabl_discard(t);
    return 1;
}

int Tabl_zap_ptrs(const Dval *cell)
{
    QVD_NIL(cell);
    if (!tabl_has_body(cell))
        return 1;
    Tabl *t = tabl_body(cell);
    Dary_zap_ptrs(&t->values);
    /* Lookups of missing keys answer the default cell itself. */
    Exec_zap_ptrs(&t->deflt, reinterpret_cast<const char *>(&t->deflt + 1) - 1);
    Dutl_zap_ptrs(&t->deflt);
    return 1;
}

int Tabl_copy(MTXID ctx, const Dval *src, Dval *dst)
{
    QVD_NIL(src);
    QVD_NIL(dst);
    if (!Dval_is_init(src)) {
        const void *types = Dval_get_ptr(src);
        Dval_fill(dst, BT_TABLE, DVF_ABSP, ctx, 0);
        Dval_set_ptr(dst, types);
        return 1;
    }
    Tabl *t = tabl_copybody(ctx, tabl_body(src));
    if (t == nullptr)
        return 0;
    Dval_fill(dst, BT_TABLE, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(dst, t);
    return 1;
}

int Tabl_assign(Dval *target, Dval *source, int copy)
{
    QVD_NIL(target);
    QVD_NIL(source);
    if (target == source)
        return 1;
    int generic = Dval_is_generic(target);
    MTXID owner = Dval_get_utlval(target);
    if (copy) {
        /* Copy first, so a failure leaves the target as it was. */
        Dval made;
        if (!Tabl_copy(owner, source, &made))
            return 0;
        if (Dval_is_init(target))
            Tabl_free(target);
        *target = made;
        Dval_set_generic(target, generic);
        return 1;
    }
    QVD_ASSERT(Dval_is_init(source));
    Tabl *body = tabl_body(source);
    if (tabl_has_body(target) && Dval_get_ptr(target) == body)
        return 1;
    if (Dval_get_utlval(source) != owner && !Tabl_reattach(owner, source))
        return 0;
    if (Dval_is_init(target))
        Tabl_free(target);
    Dval_set_gnrcbt(target, BT_TABLE);
    Dval_set_ptr(target, body);
    Dval_set_utlval(target, owner);
    Dval_set_dvflags(target, DVF_INIT | DVF_ABSP);
    Dval_set_generic(target, generic);
    Dval_set_ptr(source, nullptr);
    return 1;
}

int Tabl_reattach(MTXID ctx, Dval *cell)
{
    QVD_NIL(cell);
    QVD_ASSERT(Dval_is_init(cell));
    Tabl *t = tabl_body(cell);
    if (ctx != MTXID_BAD && Mtx_parent(t->mtxid) != ctx && !Mtx_attach(ctx, t->mtxid))
        return 0;
    Dval_set_utlval(cell, ctx);
    return 1;
}

Dval *Tabl_cpst2tabl(MTXID ctx, const Dval *composite, const Dval *type)
{
    QVD_NIL(composite);
    QVD_NIL(type);
    const Dval *body = Cpst_getbody(composite);
    const Dval *end = body + Dval_get_ival(body);
    int32_t members = 0;
    for (const Dval *m = body + 1; m < end; m = Cpst_nextmember(m))
        members++;
    if (members % 2 != 0) {
        ESTK_PUSH(EMI_WARNING, TABL_MSG_ODD);
        return nullptr;
    }
    Dval *tmp;
    if (Dval_is_init(type)) {
        /* Only the type of a table with a body is wanted, never its entries. */
        Dval *kp, *vp;
        Tabl_getidvals(type, &kp, &vp);
        Dval *types = Dutl_get_staticdvals(kp, vp);
        if (types == nullptr)
            return nullptr;
        tmp = Dval_tmpget();
        Dval_fill(tmp, BT_TABLE, DVF_ABSP, ctx, 0);
        Dval_set_ptr(tmp, types);
    } else {
        tmp = Dval_tmpcopy(type);
        Dval_set_utlval(tmp, ctx);
    }
    if (!tabl_initialize(tmp))
        return nullptr;
    Tabl *t = tabl_body(tmp);
    int kbt = Dary_basetype(&t->keys), vbt = Dary_basetype(&t->values);
    bool ok = true;
    for (const Dval *m = body + 1; ok && m < end;) {
        const Dval *k = m;
        const Dval *v = Cpst_nextmember(k);
        m = Cpst_nextmember(v);
        if (Dval_get_basetype(k) != kbt || Dval_get_basetype(v) != vbt) {
            ESTK_PUSH(EMI_WARNING, TABL_MSG_TYPE);
            ok = false;
            break;
        }
        Dval *slot = Tabl_index(tmp, k, 1);
        ok = slot != nullptr && Dutl_assign(slot, const_cast<Dval *>(v), 1);
    }
    if (!ok) {
        Tabl_free(tmp);
        Dval_set_dvflags(tmp, 0);
        Dval_set_ptrval(tmp, 0);
        return nullptr;
    }
    return tmp;
}

int Tabl_getidvals(const Dval *cell, Dval **keyproto, Dval **valproto)
{
    QVD_NIL(cell);
    QVD_NIL(keyproto);
    QVD_NIL(valproto);
    if (Dval_is_init(cell)) {
        Tabl *t = tabl_body(cell);
        *keyproto = Dary_getidval(&t->keys);
        *valproto = Dary_getidval(&t->values);
        return 1;
    }
    auto *kp = static_cast<Dval *>(Dval_get_ptr(cell));
    QVD_NIL(kp);
    *keyproto = kp;
    /* An inline composite key prototype is followed by its body; the value prototype
     * comes after that run. */
    if (Dval_get_gnrcbt(kp) == BT_COMP && Dval_is_relp(kp) && Dval_get_ptrval(kp) == 1)
        *valproto = kp + 1 + Cpst_bodysize(kp);
    else
        *valproto = kp + 1;
    return 1;
}

int Tabl_sametype(const Dval *left, const Dval *right)
{
    QVD_NIL(left);
    QVD_NIL(right);
    Dval *lk, *lv, *rk, *rv;
    Tabl_getidvals(left, &lk, &lv);
    Tabl_getidvals(right, &rk, &rv);
    return Dutl_sametype(lk, rk) && Dutl_sametype(lv, rv) ? 1 : 0;
}

int Tabl_dump(const Dval *cell, int depth, FILE *stream)
{
    QVD_NIL(cell);
    QVD_NIL(stream);
    if (!Dval_is_init(cell)) {
        Dval *kp, *vp;
        Tabl_getidvals(cell, &kp, &vp);
        Dutl_dump(kp, depth, stream);
        Dutl_dump(vp, depth, stream);
        return 1;
    }
    Tabl *t = tabl_body(cell);
    fprintf(stream, "%*s mtx = %d (%d), size = %d, max = %d, lastdel = %d\n", 2 * depth, "", t->mtxid,
            Mtx_parent(t->mtxid), t->count, t->max, t->lastdel);
    Dutl_dump(&t->deflt, depth, stream);
    Dutl_dump(&t->keys, depth, stream);
    Dutl_dump(&t->values, depth, stream);
    return 1;
}

long tabl_dsize(const Dval *cell)
{
    QVD_NIL(cell);
    if (!tabl_has_body(cell))
        return DVAL_STORED_SIZE;
    Tabl *t = tabl_body(cell);
    return 48 + dutl_size(&t->deflt) + dutl_size(&t->keys) + dutl_size(&t->values);
}

int tabl_rebuild(MTXID ctx, Tabl *body, int64_t max, int64_t lastdel, Dval *cell)
{
    QVD_NIL(body);
    QVD_NIL(cell);
    QVD_ASSERT(body->signature == TABL_SIGNATURE);
    auto is_array = [](const Dval *c) { return Dval_get_basetype(c) == BT_ARRAY && Dval_is_absp(c); };
    if (max < 0 || max > INT32_MAX || lastdel < -1 || lastdel >= INT32_MAX || !is_array(&body->keys) ||
        !is_array(&body->values)) {
        ESTK_PUSH(EMI_WARNING, TABL_MSG_TEXT);
        tabl_discard(body);
        return 0;
    }
    for (Dval *array : {&body->keys, &body->values}) {
        if (Dval_is_init(array))
            continue;
        Dval_set_utlval(array, body->mtxid);
        if (!Dary_initialize(array, 0)) {
            tabl_discard(body);
            return 0;
        }
    }
    int32_t n = Dary_size(&body->keys);
    int32_t nv = Dary_size(&body->values);
    if (nv > n) {
        ESTK_PUSH(EMI_WARNING, TABL_MSG_TEXT);
        tabl_discard(body);
        return 0;
    }
    if ((nv < n && Dary_index(&body->values, n - 1, 1) == nullptr) || !tabl_index_keys(body, n)) {
        tabl_discard(body);
        return 0;
    }
    body->count = n;
    body->max = static_cast<int32_t>(max);
    body->lastdel = static_cast<int32_t>(lastdel);
    tabl_cache_clear(body);
    Dval_fill(cell, BT_TABLE, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(cell, body);
    return 1;
}

} // extern "C"
