// Finds attributes and runs method attributes, with all shared state in one static AmpState. A
// name is either built in, found in a table bound to its type CVs on first use and kept in the CV
// row, or has a row of its own, found through the ATID cache and then up the chain of parents. A
// method runs from its loaded module, else from the stored blob, else from freshly compiled text;
// change versions tell whether a loaded module still fits the text. Code that changes rows must
// call amp_uncache, and amp_note_change when a value changed.
#define QVD_SRC "src/am/am_private"
/*
 * am_private.cpp - the attribute manager's core: the built-in tables, the built-in
 * attributes on the CV row, the ATID cache, method lookup and compiled methods (amp.h).
 */
#include "am/amp.h"

#include <limits.h>
#include <string.h>

#include <string>
#include <unordered_map>

#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc/rfcid.h"
#include "acs/acs.h"
#include "cvm/cvm.h"
#include "cvm/cvm_rel.h"
#include "dbi/dbat.h"
#include "dbi/dbcv.h"
#include "emi/estk.h"
#include "mgrs/mgrs.h"
#include "util/be.h"
#include "util/qvd.h"
#include "util/shown.h"

#include "am/am_tables.def"

namespace {

// battr_of uses the codes as indexes, so rows must stand in code order with names of the same
// first letter side by side. The type id stays 0 until Amp_init_tbls binds it, and the null name
// ends every scan.
Battr battr_tbl[] = {
#define AMP_BATTR_ROW(name, code, ro, tname) {name, code, ro, tname, 0},
    AMP_BATTR_ROWS(AMP_BATTR_ROW)
#undef AMP_BATTR_ROW
    {nullptr, -1, 0, nullptr, 0}};

Battype battype_tbl[] = {
#define AMP_BATTYPE_ROW(name, bt, dep, prot, meth, edit) {name, bt, dep, prot, meth, edit, 0},
    AMP_BATTYPE_ROWS(AMP_BATTYPE_ROW)
#undef AMP_BATTYPE_ROW
    {nullptr, 0, 0, 0, 0, 0, 0}};

// Amp_get_bltins sizes its answer by AMP_BATTR_COUNT, so a row added without raising the constant
// would overrun that array.
static_assert(sizeof battr_tbl / sizeof battr_tbl[0] == AMP_BATTR_COUNT + 1);

// The inherit flag belongs to the key: for one CV and name the own lookup can answer ATID_NULL
// while the inheriting one finds an ancestor's row.
struct CacheRow {
    ATID atid;
    CVID cv;
    int inherit;
    char name[DBAT_NAME_MAX + 1];
};

// Packs both halves into one map key: table code 2 and id 5 give 0x200000005. Going through
// uint32_t keeps a negative id from spreading its sign into the upper half.
uint64_t atid_key(const ATID *a)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(a->tabcode)) << 32) | static_cast<uint32_t>(a->id);
}

// The cache rows from 0 to count - 1 are in use; cursor names the next one to overwrite and moves
// only once the cache is full.
struct AmpState {
    MTXID mtxid = MTXID_BAD;
    bool inited = false;
    CacheRow rows[AMP_CACHE_ROWS];
    int count = 0;
    int cursor = 0;
    /* Change versions: a counter every value change in this process advances, the
     * version each attribute last changed at, and the version its loaded module was
     * loaded at. Both maps answer 0 for an attribute never seen. */
    uint64_t counter = 0;
    std::unordered_map<uint64_t, uint64_t> changed;
    std::unordered_map<uint64_t, uint64_t> loaded;
    int method_depth = 0;
};

AmpState &st()
{
    static AmpState state;
    return state;
}

// Fills free rows first, then overwrites in a circle, so the oldest answer goes first. Pointers
// from amp_cache_find may show another entry after this.
void amp_cache_put(CVID cv, int inherit, const char *name, ATID answer)
{
    AmpState &s = st();
    int at;
    if (s.count < AMP_CACHE_ROWS)
        at = s.count++;
    else {
        at = s.cursor;
        s.cursor = (s.cursor + 1) % AMP_CACHE_ROWS;
    }
    CacheRow &r = s.rows[at];
    r.atid = answer;
    r.cv = cv;
    r.inherit = inherit;
    strncpy(r.name, name, DBAT_NAME_MAX);
    r.name[DBAT_NAME_MAX] = '\0';
}

// A row holding ATID_NULL is a valid hit: it records that the attribute is known to be absent and
// saves the query. A null pointer means nothing is cached.
const CacheRow *amp_cache_find(CVID cv, int inherit, const char *name)
{
    AmpState &s = st();
    for (int i = 0; i < s.count; i++) {
        const CacheRow &r = s.rows[i];
        if (r.cv == cv && r.inherit == inherit && !Dbat_same_atid(r.atid, ATID_BAD) && strcmp(r.name, name) == 0)
            return &r;
    }
    return nullptr;
}

/* Runs one of the three entry points that need the tables bound, retrying a failed
 * binding on the next call. (An answer of "not built in" keeps the binding: only a
 * binding that failed is retried.) */
template <typename F> auto amp_with_tables(F f) -> decltype(f())
{
    AmpState &s = st();
    if (s.inited)
        return f();
    /* Set before binding, so that the binding's own lookups do not bind again. */
    s.inited = true;
    if (!Amp_init_tbls()) {
        s.inited = false;
        // The empty result is a null pointer for these callers, so a failed binding looks like
        // "not built in" or "no list", with the cause left to the error stack.
        return decltype(f())();
    }
    return f();
}

// The test for 0 matters while the table is not fully bound: unbound rows carry type id 0 and
// would otherwise match it.
const Battype *battype_of(ENTID attype)
{
    for (const Battype *t = battype_tbl; t->name != nullptr; t++)
        if (t->type_cv == attype && attype != 0)
            return t;
    return nullptr;
}

// Jumps to the first row with the name's initial and scans while that initial lasts. For 'i' it
// starts at AMP_IS_ASM and ends at the first row that begins with another letter.
const Battr *battr_of(const char *name)
{
    int start;
    switch (name[0]) {
    case 'c': start = AMP_CREATE_TIME; break;
    case 'i': start = AMP_IS_ASM; break;
    case 'm': start = AMP_MODIFY_TIME; break;
    case 'n': start = AMP_NAME; break;
    case 'o': start = AMP_OWNER; break;
    case 'r': start = AMP_RELEASE; break;
    case 's': start = AMP_STATUS; break;
    case 'v': start = AMP_VERSION; break;
    default: return nullptr;
    }
    for (const Battr *b = &battr_tbl[start]; b->name != nullptr && b->name[0] == name[0]; b++)
        if (strcmp(b->name, name) == 0)
            return b;
    return nullptr;
}

/* A string cell of a copy of text in ctx, generic. */
int amp_string_cell(MTXID ctx, const char *text, Dval *out)
{
    Dstr *body = Dstr_create(ctx, *text != '\0' ? text : nullptr, static_cast<int32_t>(strlen(text)));
    if (body == nullptr)
        return 0;
    Dval_fill(out, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
    Dval_set_generic(out, 1);
    return 1;
}

// Also used with BT_VOID, which gives an initialised cell that stands for "no value" and is still
// a success.
int amp_scalar_cell(int bt, int32_t word, Dval *out)
{
    Dval_fill(out, bt, DVF_INIT, MTXID_BAD, word);
    Dval_set_generic(out, 1);
    return 1;
}

/* The store of one built-in's column (step 8 of the write). */
int amp_store_battr(CVID cv, int code, int32_t word, const char *text)
{
    // The name and version setters are given a writable buffer, so they work on this copy and the
    // caller's text can't be altered.
    std::string copy = text != nullptr ? text : "";
    switch (code) {
    case AMP_CREATE_TIME: return Dbcv_set_create_time(cv, word);
    case AMP_CVTYPE: return Dbcv_set_cvtype(cv, copy.c_str());
    case AMP_IS_PRODUCT: return Dbcv_set_is_product(cv, word);
    case AMP_MODIFY_TIME: return Dbcv_set_modify_time(cv, word);
    case AMP_NAME: return Dbcv_set_name(cv, copy.data());
    case AMP_OWNER: return Dbcv_set_owner(cv, copy.c_str());
    case AMP_RELEASE: return Dbcv_set_release(cv, copy.c_str());
    case AMP_SUBSYSTEM: return Dbcv_set_subsystem(cv, copy.c_str());
    case AMP_VERSION: return Dbcv_set_version(cv, copy.data());
    case AMP_STATUS: return 1; /* stored by the status change itself */
    default: return 0;
    }
}

/* The status move behind a write of "status": the component-version manager's status
 * change (rule, transition check, hooks, type method or default with event 9). */
int amp_set_status(CVID cv, const char *status) { return Cvm_set_status(cv, status); }

/* The loaded module of the attribute when it is current, else -1 (a module loaded at an
 * older change version is unloaded). */
OBJID amp_lookup(const ATID *atid)
{
    AmpState &s = st();
    uint64_t key = atid_key(atid);
    auto c = s.changed.find(key);
    auto l = s.loaded.find(key);
    uint64_t now = c != s.changed.end() ? c->second : 0;
    uint64_t at = l != s.loaded.end() ? l->second : 0;
    // Say the attribute changed at version 7 and its module was loaded at 4: they differ, so the
    // module is dropped. After a reload amp_loaded records 7, and the next lookup passes. Without
    // any change or load both are 0.
    if (now != at) {
        s.loaded.erase(key);
        /* Any load time is older than the end of time: the module goes. */
        Amac_lookup(atid, INT32_MAX);
        return OBJID_BAD;
    }
    return Amac_lookup(atid, Dbat_mod_time(*atid));
}

// Must follow every successful load or compile; otherwise, after a change, amp_lookup would find
// the versions unequal and unload the fresh module again.
void amp_loaded(const ATID *atid)
{
    AmpState &s = st();
    uint64_t key = atid_key(atid);
    auto c = s.changed.find(key);
    s.loaded[key] = c != s.changed.end() ? c->second : 0;
}

/* The module from the stored blob when it holds code: its object id, -1 when loading
 * fails, -2 when there is no code. */
OBJID amp_load_blob(const ATID *atid, MTXID ctx)
{
    const unsigned char *blob = Dbat_binval(*atid);
    if (blob == nullptr)
        return -2;
    // The blob begins with a big-endian count. Read as signed, a count with its top bit set is
    // negative and so means no code. The 64-bit type keeps the sum below from overflowing: a count
    // of 100 passes 100 + DBAT_BIN_COUNT bytes.
    int64_t count = static_cast<int32_t>(Be_get32(blob));
    if (count <= DBAT_BIN_COUNT)
        return -2;
    OBJID objid = Amac_bulk2obj(ctx, blob, count + DBAT_BIN_COUNT, atid);
    if (objid != OBJID_BAD)
        amp_loaded(atid);
    return objid;
}

} // namespace

// Opened on first use and then shared. After a failed open the field is still MTXID_BAD, so the
// next call tries again.
MTXID Amp_get_mtxid(void)
{
    AmpState &s = st();
    if (s.mtxid == MTXID_BAD)
        s.mtxid = MTX_OPEN();
    return s.mtxid;
}

// Each CV on the way up caches its own answer. If CV 30 has no row and its parent 20 has one, the
// cache gains (30, own) as ATID_NULL, then (20, inheriting) and (30, inheriting) with the parent's
// ATID. ATID_BAD is never cached, so a failed query is repeated next time.
ATID Amp_get_atid(CVID cv, const char *name, int inherit)
{
    QVD_NIL(name);
    if (strlen(name) > DBAT_NAME_MAX)
        return ATID_NULL; /* no row can carry such a name */
    if (const CacheRow *r = amp_cache_find(cv, inherit, name))
        return r->atid;
    ATID answer = Dbat_get_atid(cv, name);
    if (Dbat_same_atid(answer, ATID_BAD))
        return ATID_BAD;
    if (Dbat_same_atid(answer, ATID_NULL) && inherit) {
        amp_cache_put(cv, 0, name, ATID_NULL);
        CVID parent = Cvm_inherit_parent(cv);
        if (parent != CVID_BAD && parent != 0)
            answer = Amp_get_atid(parent, name, inherit);
        if (Dbat_same_atid(answer, ATID_BAD))
            return ATID_BAD;
    }
    amp_cache_put(cv, inherit, name, answer);
    return answer;
}

// Separates three cases: ATID_BAD for a failure, ATID_NULL when there is nothing to run, else the
// method. An attribute that merely shares the method's name but whose root type is not a method
// counts as nothing to run.
ATID Amp_get_meth(ENTID attype, const char *method)
{
    QVD_NIL(method);
    ATID a = Amp_get_atid(attype, method, 1);
    if (Dbat_same_atid(a, ATID_BAD) || Dbat_same_atid(a, ATID_NULL))
        return a;
    ENTID t = Amp_attype(&a);
    if (t == -1)
        return ATID_BAD;
    const Battype *r = Amp_root_type(t);
    if (r == nullptr)
        return ATID_BAD;
    return r->is_method ? a : ATID_NULL;
}

// Turns every type id that isn't positive into -1, so callers have a single failure value to test
// before Amp_root_type.
ENTID Amp_attype(const ATID *atid)
{
    QVD_NIL(atid);
    if (Amp_get_mtxid() == MTXID_BAD)
        return -1;
    CVID t = Dbat_type(*atid);
    return t > 0 ? t : -1;
}

// Climbs from a type through its parents to the first built-in base type: with 9 under 6 under a
// built-in 3, it takes two steps and answers the row for 3. The row belongs to the static table
// and must not be freed.
const Battype *Amp_root_type(ENTID attype)
{
    QVD_ASSERT(attype != 0 && attype != -1);
    /* A chain that comes back on itself is as broken as one that ends. */
    for (int steps = 0; steps < 1000; steps++) {
        if (const Battype *t = Amp_battype(attype))
            return t;
        attype = Cvm_inherit_parent(attype);
        // A failed parent lookup returns without adding a message here; only a chain that ends, or
        // is still climbing after 1000 steps, reports the missing super type.
        if (attype == -1)
            return nullptr;
        if (attype == 0)
            break;
    }
    ESTK_PUSH(EMI_SERIOUS, AMP_MSG_NO_SUPER_TYPE);
    return nullptr;
}

const Battr *Amp_battr(CVID cv, const char *name)
{
    (void)cv;
    QVD_NIL(name);
    return amp_with_tables([&] { return battr_of(name); });
}

const Battype *Amp_battype(ENTID attype)
{
    return amp_with_tables([&] { return battype_of(attype); });
}

int Amp_battr_exists(CVID cv, const Battr *row)
{
    QVD_NIL(row);
    /* What reading the value makes lives as long as this call. */
    MTXID parent = Amp_get_mtxid();
    qvd::ScopedMtx work(parent != MTXID_BAD ? MTX_OPEN() : MTXID_BAD);
    MTXID ctx = work.id();
    if (ctx == MTXID_BAD || !Mtx_attach(parent, ctx))
        return 0;
    Dval value;
    if (!Amp_get_battr(cv, row, ctx, &value))
        return 0;
    // Only an unset product flag and an empty release read as void, so every other built-in is
    // present whenever it can be read.
    int present = Dval_get_gnrcbt(&value) != BT_VOID;
    QVD_ASSERT(Dutl_free(&value));
    return present;
}

int Amp_battr_allow_delete(const Battr *row)
{
    QVD_NIL(row);
    return 1;
}

// Opens no transaction, so the caller has to hold one. Only the product flag and the release can
// be absent and hence be deleted; deleting one that is already absent fails.
int Amp_battr_delete(CVID cv, const Battr *row)
{
    QVD_NIL(row);
    if (!Amp_battr_exists(cv, row))
        return 0;
    // -1 is the column's "not set" mark, which Amp_get_battr turns into a void cell; 0 would mean
    // a flag that is set to false.
    if (row->code == AMP_IS_PRODUCT)
        return Dbcv_set_is_product(cv, -1);
    if (row->code == AMP_RELEASE)
        return Dbcv_set_release(cv, nullptr);
    return 0;
}

// Answers a generic cell; strings are copied into ctx, so they outlive the row data they came
// from.
int Amp_get_battr(CVID cv, const Battr *row, MTXID ctx, Dval *out)
{
    QVD_NIL(row);
    QVD_NIL(out);
    const char *text = nullptr;
    switch (row->code) {
    case AMP_CREATE_TIME: return amp_scalar_cell(BT_TIME, Dbcv_create_time(cv), out);
    case AMP_MODIFY_TIME: return amp_scalar_cell(BT_TIME, Dbcv_modify_time(cv), out);
    // Only an answer of exactly 1 reads as true; anything else, an error code included, becomes
    // false.
    case AMP_IS_ASM: return amp_scalar_cell(BT_BOOLEAN, Dbcv_is_asm(cv) == 1, out);
    case AMP_IS_MODEL: return amp_scalar_cell(BT_BOOLEAN, Dbcv_is_model(cv) == 1, out);
    case AMP_IS_PRODUCT: {
        int v = Dbcv_is_product(cv);
        // Three states: -1 gives a void cell, 0 gives FALSE and any other number gives TRUE.
        return v == -1 ? amp_scalar_cell(BT_VOID, 0, out) : amp_scalar_cell(BT_BOOLEAN, v != 0, out);
    }
    case AMP_CVTYPE: text = Dbcv_cvtype(cv); break;
    case AMP_NAME: text = Dbcv_name(cv); break;
    case AMP_OWNER: text = Dbcv_owner(cv); break;
    case AMP_SUBSYSTEM: text = Dbcv_subsystem(cv); break;
    case AMP_VERSION: text = Dbcv_version(cv); break;
    case AMP_RELEASE:
        text = Dbcv_release(cv);
        // Unlike the other texts, a missing release is no failure but an answer of "no value".
        if (text == nullptr || *text == '\0')
            return amp_scalar_cell(BT_VOID, 0, out);
        break;
    case AMP_STATUS: text = Acs_get_status(cv); break;
    default: QVD_ASSERT(0 && "built-in attribute code"); return 0;
    }
    if (text == nullptr)
        return 0;
    return amp_string_cell(ctx, text, out);
}

// Runs the checks from cheap to costly and then stores, all in one level that any failure cancels.
// The value must be a generic cell of the built-in's base type; it is unmarked for a moment but
// handed back generic.
int Amp_put_battr(CVID cv, const Battr *row, Dval *value)
{
    QVD_NIL(row);
    QVD_NIL(value);
    if (Amp_get_mtxid() == MTXID_BAD)
        return 0;
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    auto fail = [&] {
        Mgrs_tx_cancel(level);
        return 0;
    };
    const Battype *type = Amp_battype(row->type_cv);
    QVD_ASSERT(type != nullptr);
    if (row->readonly && (Rfc_get_active_privilege() & AMP_READONLY_PRIV) == 0) {
        ESTK_PUSH(EMI_WARNING, AMP_MSG_READ_ONLY, row->name);
        return fail();
    }
    if (!Dutl_checktype(value, BT_GENERIC, type->bt)) {
        ESTK_PUSH(EMI_WARNING, AMP_MSG_WRONG_TYPE);
        return fail();
    }
    /* The flags have no setter of their own: they follow the CV's type. */
    if (row->code == AMP_IS_ASM || row->code == AMP_IS_MODEL) {
        ESTK_PUSH(EMI_WARNING, AMP_MSG_READ_ONLY, row->name);
        return fail();
    }
    // Has to run before the mark is cleared below, as it is given the cell in generic form, and
    // before the column changes, so it can still refuse.
    if (!Cvm_chg_builtin(cv, row->name, value))
        return fail();
    // Here the caller's own cell is changed, not a copy. Nothing between this line and the one
    // that sets the mark again may return early, or the caller would keep a plain cell.
    Dval_set_generic(value, 0);
    int32_t word = 0;
    std::string text;
    if (type->bt == BT_STRING) {
        const char *t = Dval_is_init(value) ? Dstr_dval2str(value) : nullptr;
        text = t != nullptr ? t : "";
    } else
        word = Dval_get_ival(value);
    Dval_set_generic(value, 1);

    if (row->code == AMP_CREATE_TIME) {
        const char *role = Rfc_get_role();
        if (role == nullptr || strcmp(role, AMP_ADMIN_ROLE) != 0) {
            ESTK_PUSH(EMI_WARNING, AMP_MSG_CREATE_TIME);
            return fail();
        }
    } else if (row->code == AMP_CVTYPE) {
        if (!Cvm_set_type_cv(cv, text.c_str()))
            return fail();
    } else if (row->code == AMP_STATUS) {
        if (!amp_set_status(cv, text.c_str()))
            return fail();
    }
    if (!amp_store_battr(cv, row->code, word, row->code == AMP_RELEASE && text.empty() ? nullptr : text.c_str()))
        return fail();
    // The two time attributes are left out: stamping the CV after a write of its modify time would
    // overwrite the value just stored.
    if (row->code != AMP_CREATE_TIME && row->code != AMP_MODIFY_TIME && !Cvm_set_mod_time(cv))
        return fail();
    // This is the value event for built-ins, and the reason Amd_put_val reports none for them.
    Mgrs_report_event(MGRS_EV_ATTR_VALUE, BT_CV, cv, BT_VOID, 0, row->name);
    return Mgrs_tx_commit(level) ? 1 : 0;
}

// A type of 0 lists built-ins of every type and a CV of 0 skips the test for presence. The array
// lives in ctx, but the names point into the static table and must not be changed. On failure
// count is left untouched.
char **Amp_get_bltins(CVID cv, MTXID ctx, ENTID attype, int *count)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    return amp_with_tables([&]() -> char ** {
        auto **names = static_cast<char **>(Mtx_alloc(ctx, sizeof(char *) * (AMP_BATTR_COUNT + 1)));
        if (names == nullptr)
            return nullptr;
        int n = 0;
        for (const Battr *b = battr_tbl; b->name != nullptr; b++) {
            if (attype != 0 && b->type_cv != attype)
                continue;
            if (cv != 0 && !Amp_battr_exists(cv, b))
                continue;
            names[n++] = const_cast<char *>(b->name);
        }
        names[n] = nullptr;
        if (count != nullptr)
            *count = n;
        return names;
    });
}

int Amp_edit_type(CVID cv, const char *name)
{
    QVD_NIL(name);
    if (cv == 0)
        return 0;
    if (const Battr *b = Amp_battr(cv, name)) {
        const Battype *t = Amp_battype(b->type_cv);
        return t != nullptr ? t->edit_type : 0;
    }
    ATID a = Amp_get_atid(cv, name, 1);
    if (Dbat_same_atid(a, ATID_BAD))
        return 0;
    if (Dbat_same_atid(a, ATID_NULL)) {
        const char *cvname = Cvm_cvname(cv);
        ESTK_PUSH(EMI_WARNING, AMP_MSG_NO_ATTR, qvd::shown(name), cvname != nullptr ? cvname : "");
        return 0;
    }
    ENTID t = Amp_attype(&a);
    if (t == -1)
        return 0;
    // Answers 0 unless the lookup says clearly that there is no "attr_edit": a type with its own
    // edit method has no built-in edit type, and a failed lookup ends the same way.
    if (!Dbat_same_atid(Amp_get_meth(t, "attr_edit"), ATID_NULL))
        return 0;
    const Battype *r = Amp_root_type(t);
    return r != nullptr ? r->edit_type : 0;
}

// Without force it settles for the loaded module or the stored blob; with force, or when neither
// holds code, it compiles the text and stores the result in one transaction.
OBJID Amp_compile(const ATID *atid, MTXID ctx, int force)
{
    QVD_NIL(atid);
    if (!force && Dbat_has_binval(*atid)) {
        OBJID objid = amp_lookup(atid);
        if (objid != OBJID_BAD)
            return objid;
        objid = amp_load_blob(atid, ctx);
        // Only -2, "no code", goes on to compiling. A blob that has code but fails to load ends
        // the call with OBJID_BAD.
        if (objid != -2)
            return objid;
    }
    int level = Mgrs_tx_start();
    if (level == 0)
        return OBJID_BAD;
    auto fail = [&] {
        Mgrs_tx_cancel(level);
        return OBJID_BAD;
    };
    const char *text = Dbat_textval(*atid);
    if (text == nullptr)
        return fail();
    Dval source;
    if (Dutl_asc2dval(ctx, text, &source) == nullptr)
        return fail();
    if (!Dutl_checktype(&source, BT_GENERIC, BT_STRING) || !Dval_is_init(&source)) {
        QVD_ASSERT(Dutl_free(&source));
        ESTK_PUSH(EMI_WARNING, AMP_MSG_WRONG_TYPE);
        return fail();
    }
    Dval_set_generic(&source, 0);
    const char *program = Dstr_dval2str(&source);
    OBJID objid = Amac_compile(ctx, program != nullptr ? program : "", atid);
    // The program text points into the source cell, so the cell may be freed only after the
    // compiler has run.
    QVD_ASSERT(Dutl_free(&source));
    if (objid == OBJID_BAD)
        return fail();
    amp_loaded(atid);
    const unsigned char *blob = Amac_obj2bulk(objid);
    // Saving the compiled form lets a later load take it from the row without compiling. If this
    // fails, the whole compile counts as failed.
    if (blob == nullptr || !Dbat_set_binval(*atid, blob))
        return fail();
    if (!Mgrs_tx_commit(level))
        return OBJID_BAD;
    return objid;
}

// Tries the loaded module, then the blob, then the text, going on to the text only when the blob
// has no code. The compile is forced because the two cheaper ways were just tried.
int Amp_eval_meth(const ATID *atid, const char *method, ACCARGS *args, MTXID ctx, Dval *out)
{
    QVD_NIL(atid);
    QVD_NIL(method);
    QVD_NIL(out);
    OBJID objid = amp_lookup(atid);
    if (objid == OBJID_BAD) {
        objid = amp_load_blob(atid, ctx);
        if (objid == OBJID_BAD)
            return 0;
        if (objid == -2) {
            objid = Amp_compile(atid, ctx, 1);
            if (objid == OBJID_BAD) {
                ESTK_PUSH(EMI_WARNING, AMP_MSG_COMPILE, method);
                return 0;
            }
        }
    }
    AmpState &s = st();
    // A counter instead of a flag, since a method may run another one: at depth 2 the inner return
    // leaves 1, and amp_in_method still answers yes.
    s.method_depth++;
    int ok = Amac_execute(ctx, objid, method, args, out);
    s.method_depth--;
    return ok;
}

// Binds each table row to the id of its type CV. The base types must be bound first, because the
// second loop looks up every built-in's type among them. An id of 0 means the CV doesn't exist and
// gets a message; CVID_BAD means the query failed.
int Amp_init_tbls(void)
{
    if (Amp_get_mtxid() == MTXID_BAD)
        return 0;
    for (Battype *t = battype_tbl; t->name != nullptr; t++) {
        CVID id = Dbcv_identify(AMP_ROOT_SUBSYSTEM, AMP_ATTYPE, t->name, AMP_ROOT_VERSION);
        if (id == CVID_BAD)
            return 0;
        if (id == 0) {
            ESTK_PUSH(EMI_SERIOUS, AMP_MSG_BAD_BATTYPE);
            return 0;
        }
        t->type_cv = id;
    }
    for (Battr *b = battr_tbl; b->name != nullptr; b++) {
        CVID id = Dbcv_identify(AMP_ROOT_SUBSYSTEM, AMP_ATTYPE, b->tname, AMP_ROOT_VERSION);
        if (id == CVID_BAD)
            return 0;
        if (id == 0) {
            ESTK_PUSH(EMI_SERIOUS, AMP_MSG_BAD_BATTR);
            return 0;
        }
        b->type_cv = id;
        if (battype_of(id) == nullptr) {
            st().inited = false;
            ESTK_PUSH(EMI_SERIOUS, AMP_MSG_BAD_BATTYPE);
            return 0;
        }
    }
    return 1;
}

// Setting the count to 0 is enough to hide all rows. The cursor must go back too, so that once the
// cache has refilled from row 0, overwriting starts at the oldest row again.
void amp_uncache(void)
{
    st().count = 0;
    st().cursor = 0;
}

void cancel_name_chg(int level) { Mgrs_tx_cancel(level); }

// The counter is raised before it is stored, so the first change gets version 1 and 0 keeps
// meaning "never changed".
void amp_note_change(const ATID *atid)
{
    QVD_NIL(atid);
    AmpState &s = st();
    s.changed[atid_key(atid)] = ++s.counter;
}

int amp_in_method(void) { return st().method_depth > 0; }

int amp_cache_count(void) { return st().count; }
int amp_cache_cursor(void) { return st().cursor; }

// An index outside the used rows answers ATID_BAD, which no cached row holds. Each out pointer may
// be null; the name points into the row and changes when the row is overwritten.
ATID amp_cache_row(int i, CVID *cv, int *inherit, const char **name)
{
    AmpState &s = st();
    if (i < 0 || i >= s.count)
        return ATID_BAD;
    if (cv != nullptr)
        *cv = s.rows[i].cv;
    if (inherit != nullptr)
        *inherit = s.rows[i].inherit;
    if (name != nullptr)
        *name = s.rows[i].name;
    return s.rows[i].atid;
}
