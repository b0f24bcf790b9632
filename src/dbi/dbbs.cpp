// Answers questions about binding sites and bindings, taking a site from a small in-memory ring
// where possible and from the SQL unit otherwise. The sites of one owner form a singly linked
// chain: a positive next names the following site and a negative one marks the end. Writes go to
// the database first; after that a change of text patches the ring's record, while a change of
// links empties the whole ring. Most writers require an open transaction, and the time setters
// open a level of their own. Ring, answer buffers and the list of Dbbs_bindings are shared static
// state, so pointers handed out from them last only until a later call reuses the place.
#define QVD_SRC "src/dbi/dbbs"
/*
 * dbbs.cpp - binding sites and bindings, the part shared by both builds: the ring of
 * cached binding sites, the end markers, linking into and taking out of an owner's
 * chain, descriptor normalisation, and the lists built from the row loops of the SQL
 * unit (dbbs_sql.h).
 */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "dbi/dbbs.h"
#include "dbi/dbbs_sql.h"
#include "dbi/dblist.h"
#include "dbi/dbt.h"
#include "emi/estk.h"
#include "port/str.h"
#include "util/qvd.h"

namespace {

/* The module's state: the ring with its cursor, the context of the ring's ui_info
 * buffers and of the cvtype lists, the answer buffers, and the list of Dbbs_bindings. */
struct State {
    // A record counts only while in_use is set. Its ui_info buffer outlives that flag and is used
    // again by the next row put in the slot.
    Bsinfo ring[DBBS_RING] = {};
    // The slot the next fill overwrites. It moves round in order, so the record filled longest ago
    // goes first, however recently it was read.
    int cursor = 0;
    MTXID ctx = MTXID_BAD;
    MTXID cvtype_ctx = MTXID_BAD;
    char tag[DBBS_TAG_MAX + 1] = {};
    char descriptor[DBBS_DESC_MAX + 1] = {};
    std::string ui_info;
    MTXID bind_ctx = MTXID_BAD;
    // Handed straight to callers of Dbbs_bindings and refilled by the next call.
    Bindrec *binds = nullptr;
    size_t bind_room = 0;
};

State &st()
{
    static State state;
    return state;
}

MTXID dbbs_mtxid()
{
    State &s = st();
    if (s.ctx == MTXID_BAD)
        s.ctx = MTX_OPEN();
    return s.ctx;
}

/* A fresh end marker: always negative. */
int dbbs_rand()
{
    // Zero has no negative, so it becomes -1; a drawn 17 becomes -17. No marker made here is 0 or
    // can be taken for a site id.
    int r = rand();
    return r == 0 ? -1 : -r;
}

// Cuts the text to size - 1 bytes and terminates it in every case: with size 5, "abcdefg" is
// stored as "abcd". The size must be at least 1, because size - 1 is unsigned and would wrap.
void copy_text(char *to, size_t size, const char *from)
{
    size_t n = strnlen(from, size - 1);
    memcpy(to, from, n);
    to[n] = '\0';
}

/* Copies a row into the record under the cursor; null when its ui_info does not fit. */
Bsinfo *dbbs_fill_cache(const dbbs::Row &row)
{
    State &s = st();
    Bsinfo &r = s.ring[s.cursor];
    // The slot is out of use while it is rewritten. If the allocation below fails, it stays
    // invisible to lookups and the cursor stays put, so the next fill tries the same slot again.
    r.in_use = 0;
    size_t need = strlen(row.ui_info) + 1;
    if (r.ui_info == nullptr || static_cast<size_t>(r.ui_info_size) < need) {
        // A first buffer has at least 48 bytes, a later one just what is needed, and none shrinks.
        // A text of 10 characters gets 48 bytes; if 60 characters follow in the same slot, it
        // grows to 61.
        size_t size = r.ui_info == nullptr ? std::max<size_t>(48, need) : need;
        auto *b = static_cast<char *>(r.ui_info == nullptr ? Mtx_alloc(dbbs_mtxid(), size)
                                                            : Mtx_realloc(dbbs_mtxid(), r.ui_info, size));
        if (b == nullptr)
            return nullptr;
        r.ui_info = b;
        r.ui_info_size = static_cast<int>(size);
    }
    memcpy(r.ui_info, row.ui_info, need);
    copy_text(r.tag, sizeof r.tag, row.tag);
    copy_text(r.descriptor, sizeof r.descriptor, row.descriptor);
    r.id = row.id;
    r.owner = row.null_owner ? 0 : row.owner;
    r.type = row.null_type ? 0 : row.type;
    // A null link is cached as an end marker, so readers of next need no case of their own for it.
    r.next = row.null_next ? dbbs_rand() : row.next;
    r.in_use = 1;
    s.cursor = (s.cursor + 1) % DBBS_RING;
    return &r;
}

enum class Field { TAG, DESCRIPTOR, UI_INFO };

void dbbs_update_cache(BSID bsite, Field field, const char *text)
{
    // No fetch here: a site that is not in the ring has no stale copy, and its next read takes the
    // new value from the database.
    Bsinfo *r = Dbbs_get_bsinfo(bsite, 0);
    if (r == nullptr)
        return;
    switch (field) {
    case Field::TAG:
        copy_text(r->tag, sizeof r->tag, text);
        break;
    case Field::DESCRIPTOR:
        copy_text(r->descriptor, sizeof r->descriptor, text);
        break;
    case Field::UI_INFO: {
        size_t need = strlen(text) + 1;
        if (static_cast<size_t>(r->ui_info_size) < need) {
            auto *b = static_cast<char *>(Mtx_realloc(dbbs_mtxid(), r->ui_info, need));
            if (b == nullptr) {
                // The database already holds the new text, so the record is dropped rather than
                // left to answer with the old one.
                r->in_use = 0;
                return;
            }
            r->ui_info = b;
            r->ui_info_size = static_cast<int>(need);
        }
        memcpy(r->ui_info, text, need);
        break;
    }
    }
}

/* Links b into owner o's chain before n (0, b itself or a marker: at the end). A site
 * this transaction has just written holds *known as its link (a fresh end marker), which
 * needs no read. */
int dbbs_insert(BSID b, BSID n, CVID o, const int *known = nullptr)
{
    static constexpr const char *function = "dbbs_insert";
    // Inserting 9 before 8 in the chain 5, 8 first links 9 to 8 and then 5 to 9, giving 5, 9, 8.
    // At the end, 9 keeps or gets a marker and the old last site, 8, is linked to 9.
    int next = n == b || n == 0 ? dbbs_rand() : n;
    const bool end = next < 0;
    if (end) {
        int own = known != nullptr ? *known : 0;
        int got = known != nullptr ? 1 : dbbs::select_int(dbbs::Col::NEXT, b, &own, function);
        if (got < 0)
            return 0;
        if (got == 0) {
            ESTK_PUSH(EMI_WARNING, DBBS_MSG_NO_BSITE, std::to_string(b).c_str());
            return 0;
        }
        // A link that is already negative serves as the end marker, so the write is saved. That is
        // the case for a new site and for one dbbs_remove has just cut loose.
        if (own >= 0 && !dbbs::set_next(b, next, function))
            return 0;
    } else if (!dbbs::set_next(b, next, function)) {
        return 0;
    }
    BSID pred = 0;
    // By now b itself links to next or carries an end marker, so its id goes along with the
    // search; Dbbs_prev and Dbbs_last pass 0 there.
    int got = dbbs::select_pred(o, next, end, b, &pred, function);
    if (got < 0)
        return 0;
    // Without a predecessor b is the first of the chain, and nothing has to point at it.
    if (got == 0)
        return 1;
    return dbbs::set_next(pred, b, function);
}

/* Takes b out of its chain; b is then last of a chain of its own. */
int dbbs_remove(BSID b)
{
    static constexpr const char *function = "dbbs_remove";
    BSID pred = 0;
    // Taking 9 out of 5, 9, 8 links 5 to 8 and gives 9 a fresh marker. If 9 was last, 5 inherits
    // its end marker. If 9 was first, no site points at it and only its own link changes.
    int got = dbbs::select_pointing(b, &pred, function);
    if (got < 0)
        return 0;
    if (got == 1) {
        int succ = 0;
        int own = dbbs::select_int(dbbs::Col::NEXT, b, &succ, function);
        if (own < 0)
            return 0;
        // With no row for b there is no successor to pass on, so the predecessor becomes the end
        // of the chain.
        if (own == 0)
            succ = dbbs_rand();
        if (!dbbs::set_next(pred, succ, function))
            return 0;
    }
    // This comes last because b's old link had to be read for the predecessor before being
    // overwritten.
    return dbbs::set_next(b, dbbs_rand(), function);
}

bool valid_id(BSID b) { return b > 0; }

} // namespace

/* ---- the ring ---------------------------------------------------------------------------- */

BSID Dbbs_uncache(BSID bsite)
{
    // Id 0 empties the whole ring. Only the flags are cleared; the ui_info buffers stay for later
    // rows.
    for (Bsinfo &r : st().ring)
        if (bsite == 0 || r.id == bsite)
            r.in_use = 0;
    return bsite;
}

// With fetch 0 the answer is null on a miss and the database is not touched. The pointer leads
// into the ring, and enough later fills will put another site under it.
Bsinfo *Dbbs_get_bsinfo(BSID bsite, int fetch)
{
    for (Bsinfo &r : st().ring)
        if (r.in_use && r.id == bsite)
            return &r;
    return fetch ? Dbbs_fetch_bsinfo(bsite) : nullptr;
}

Bsinfo *Dbbs_fetch_bsinfo(BSID bsite)
{
    // End markers and 0 can arrive here as ids from a chain, and they are turned away without a
    // query.
    if (!valid_id(bsite))
        return nullptr;
    dbbs::Row row;
    if (dbbs::fetch_row(bsite, &row) != 1)
        return nullptr;
    return dbbs_fill_cache(row);
}

/* ---- writes ------------------------------------------------------------------------------ */

BSID Dbbs_create(CVID owner, CVID type, const char *tag, BSID next)
{
    return Dbbs_qcreate(owner, type, tag, next, nullptr, 1);
}

BSID Dbbs_qcreate(CVID owner, CVID type, const char *tag, BSID next, const char *descriptor, int flag)
{
    QVD_NIL(tag);
    QVD_ASSERT(Dbt_intransac());
    const char *function = descriptor == nullptr ? "dbbs_create" : "dbbs_qcreate";
    // The quick form stores next in the new row and stops there: no other site is linked to the
    // new one. As no existing row changes, the ring can stay as it is.
    const bool quick = flag == 0 && next > 0;
    const int marker = quick ? next : dbbs_rand();
    BSID id = dbbs::insert(owner, type, dbbs::column_tag(tag).c_str(), marker, descriptor, function);
    if (id == 0 || quick)
        return id;
    if (!dbbs_insert(id, next, owner, &marker))
        return 0;
    // The predecessor's link may have changed, and dbbs_insert does not say which site that was,
    // so every record is dropped.
    Dbbs_uncache(0);
    return id;
}

int Dbbs_delete(BSID bsite)
{
    QVD_ASSERT(Dbt_intransac());
    // The site must leave the chain while its row still exists, because its successor is read from
    // that row.
    if (!dbbs_remove(bsite) || !dbbs::remove_row(bsite))
        return 0;
    Dbbs_uncache(0);
    return 1;
}

int Dbbs_set_next(BSID bsite, BSID next)
{
    QVD_ASSERT(Dbt_intransac());
    // The owner is needed to find the new predecessor, so the site stays in its owner's chain. An
    // owner of 0 ends the call before any link is changed.
    CVID owner = Dbbs_owner(bsite);
    if (owner == 0 || !dbbs_remove(bsite) || !dbbs_insert(bsite, next, owner))
        return 0;
    Dbbs_uncache(0);
    return 1;
}

int Dbbs_set_tag(BSID bsite, const char *tag)
{
    QVD_NIL(tag);
    QVD_ASSERT(Dbt_intransac());
    // The row and the cached record both take this converted form, so a read gives the same tag
    // whether or not the site is cached.
    std::string stored = dbbs::column_tag(tag);
    if (!dbbs::update_text("tag", bsite, stored.c_str(), "dbbs_set_tag"))
        return 0;
    dbbs_update_cache(bsite, Field::TAG, stored.c_str());
    return 1;
}

// Works in place on text of at least three parts parted by slashes. "a/b/c/d" is cut to "a/b/c",
// and then only the third part is normalised. Zero means refused, with the text unchanged.
int Dbbs_normalise_descriptor(char *descriptor)
{
    QVD_NIL(descriptor);
    char *second = strchr(descriptor, '/');
    char *third = second != nullptr ? strchr(second + 1, '/') : nullptr;
    if (third == nullptr)
        return 0;
    second++;
    third++;
    char *rest = strchr(third, '/');
    // For "ab/cde/f/g" the lengths are 2, 3 and 1. They are checked before anything is written, so
    // a refusal leaves the caller's text whole.
    const size_t lengths[] = {static_cast<size_t>(second - 1 - descriptor), static_cast<size_t>(third - 1 - second),
                              rest != nullptr ? static_cast<size_t>(rest - third) : strlen(third)};
    for (size_t n : lengths)
        if (n > DBBS_DESC_MAX)
            return 0;
    if (rest != nullptr)
        *rest = '\0';
    String_ToNormalWI(third);
    return 1;
}

int Dbbs_set_descriptor(BSID bsite, char *descriptor)
{
    QVD_NIL(descriptor);
    QVD_ASSERT(Dbt_intransac());
    // The caller's own buffer is rewritten, and it keeps the normalised form even when the update
    // after it fails.
    if (!Dbbs_normalise_descriptor(descriptor))
        return 0;
    if (!dbbs::update_text("info", bsite, descriptor, "dbbs_set_descriptor"))
        return 0;
    dbbs_update_cache(bsite, Field::DESCRIPTOR, descriptor);
    return 1;
}

int Dbbs_set_ui_info(BSID bsite, const char *text)
{
    QVD_NIL(text);
    QVD_ASSERT(Dbt_intransac());
    if (!dbbs::update_ui_info(bsite, text))
        return 0;
    dbbs_update_cache(bsite, Field::UI_INFO, text);
    return 1;
}

/* ---- reads ------------------------------------------------------------------------------- */

CVID Dbbs_type(BSID bsite)
{
    // A miss loads the whole row into the ring. The answer 0 stands both for a null type and for a
    // site that could not be loaded.
    Bsinfo *r = Dbbs_get_bsinfo(bsite, 1);
    return r != nullptr ? r->type : 0;
}

const char *Dbbs_descriptor(BSID bsite)
{
    Bsinfo *r = Dbbs_get_bsinfo(bsite, 1);
    if (r != nullptr)
        return r->descriptor;
    // Reached when the site could not be put in the ring, which includes a lack of memory for its
    // ui_info; the one column is then read on its own.
    char *b = st().descriptor;
    dbbs::select_text("info", bsite, b, DBBS_DESC_MAX + 1, "dbbs_descriptor");
    return b;
}

const char *Dbbs_tag(BSID bsite)
{
    // Unlike Dbbs_descriptor, a miss here reads the single column and leaves the ring alone. The
    // result lies in the ring or in the module's buffer, so a caller who keeps it must copy it.
    Bsinfo *r = Dbbs_get_bsinfo(bsite, 0);
    if (r != nullptr)
        return r->tag;
    char *b = st().tag;
    dbbs::select_text("tag", bsite, b, DBBS_TAG_MAX + 1, "dbbs_tag");
    return b;
}

const char *Dbbs_ui_info(BSID bsite)
{
    Bsinfo *r = Dbbs_get_bsinfo(bsite, 0);
    if (r != nullptr)
        return r->ui_info;
    const char *text = "";
    std::string &b = st().ui_info;
    // The text is copied into the module's string, where it lasts until the next miss; any answer
    // but 1 gives an empty string.
    b = dbbs::select_ui_info(bsite, &text) == 1 ? text : "";
    return b.c_str();
}

CVID Dbbs_owner(BSID bsite)
{
    Bsinfo *r = Dbbs_get_bsinfo(bsite, 0);
    if (r != nullptr)
        return r->owner;
    int owner = 0;
    return dbbs::select_int(dbbs::Col::OWNER, bsite, &owner, "dbbs_owner") == 1 ? owner : 0;
}

int Dbbs_next(BSID bsite)
{
    Bsinfo *r = Dbbs_get_bsinfo(bsite, 0);
    if (r != nullptr)
        return r->next;
    int next = 0;
    return dbbs::select_int(dbbs::Col::NEXT, bsite, &next, "dbbs_next") == 1 ? next : 0;
}

BSID Dbbs_prev(BSID bsite, CVID owner)
{
    if (owner == 0 && bsite > 0)
        owner = Dbbs_owner(bsite);
    if (owner == 0)
        return 0;
    // Zero or an end marker stands for the place behind the last site, so the site before it is
    // the last one. This needs an owner, since a marker has none to look up.
    if (bsite <= 0)
        return Dbbs_last(owner);
    BSID pred = 0;
    return dbbs::select_pred(owner, bsite, false, 0, &pred, "dbbs_prev") == 1 ? pred : 0;
}

BSID Dbbs_last(CVID owner)
{
    BSID last = 0;
    return dbbs::select_pred(owner, 0, true, 0, &last, "dbbs_last") == 1 ? last : 0;
}

namespace {

// The two lists run in parallel: next at index i is the link of the site in ids at index i.
struct OwnerList {
    dblist::IdList ids, next;
    bool failed = false;
};

bool cache_row(const dbbs::Row &row)
{
    // A site already in the ring is not read into it again. When an owner has more sites than the
    // ring has slots, the later rows push out the earlier ones.
    return Dbbs_get_bsinfo(row.id, 0) != nullptr || dbbs_fill_cache(row) != nullptr;
}

} // namespace

// Gives the owner's site ids, ended by 0 and allocated in ctx, in chain order if ordered is set
// and otherwise as the rows came. A failure at any step gives an empty list, not a partial one.
Entid *Dbbs_fetch_cv_bsites(CVID owner, MTXID ctx, int ordered)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    OwnerList list{dblist::IdList(ctx), dblist::IdList(ctx)};
    auto each = [](const dbbs::Row &row, void *arg) {
        auto *l = static_cast<OwnerList *>(arg);
        /* a NULL link reads as the end */
        if (!cache_row(row) || !l->ids.add(row.id) || !l->next.add(row.null_next ? -1 : row.next)) {
            l->failed = true;
            return false;
        }
        return true;
    };
    if (!dbbs::owner_rows(owner, each, &list) || list.ids.count() == 0)
        return empty_entids(ctx);
    const int n = static_cast<int>(list.ids.count());
    Entid *ids = list.ids.finish();
    Entid *next = list.next.finish();
    if (ids == nullptr || next == nullptr)
        return empty_entids(ctx);
    if (!ordered) {
        Mtx_free(ctx, next);
        return ids;
    }
    // One entry more than there are sites, for the closing 0: three sites need four.
    auto *out = static_cast<Entid *>(Mtx_alloc(ctx, sizeof(Entid) * static_cast<size_t>(n + 1)));
    if (out == nullptr)
        return empty_entids(ctx);
    Dbq_chain_order(ids, next, n, out);
    out[n] = 0;
    Mtx_free(ctx, ids);
    Mtx_free(ctx, next);
    return out;
}

Bsiterec *Dbbs_bsites(MTXID ctx, CVID owner)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    struct List {
        MTXID ctx;
        Bsiterec *recs = nullptr;
        size_t count = 0, room = 0;
    } list{ctx};
    auto each = [](const dbbs::Row &row, void *arg) {
        auto *l = static_cast<List *>(arg);
        // One record is held back for the end mark. A list with room for 9 grows to 13 when 8 are
        // in it and another row comes.
        if (l->count + 1 >= l->room) {
            size_t room = l->room == 0 ? DBBS_RING + 1 : l->room + l->room / 2;
            void *b = l->recs == nullptr ? Mtx_alloc(l->ctx, room * sizeof(Bsiterec))
                                         : Mtx_realloc(l->ctx, l->recs, room * sizeof(Bsiterec));
            auto *grown = static_cast<Bsiterec *>(b);
            if (grown == nullptr)
                return false;
            l->recs = grown;
            l->room = room;
        }
        Bsiterec &r = l->recs[l->count++];
        r.id = row.id;
        r.type = row.null_type ? 0 : row.type;
        copy_text(r.descriptor, sizeof r.descriptor, row.descriptor);
        // The end mark is renewed after each row, so the list is well formed wherever the loop
        // stops.
        l->recs[l->count].id = 0;
        return true;
    };
    // Null is returned only when nothing was gathered; rows read before a failure are still given
    // to the caller.
    if (!dbbs::owner_rows(owner, each, &list) && list.count == 0) {
        if (list.recs != nullptr)
            Mtx_free(ctx, list.recs);
        return nullptr;
    }
    if (list.recs == nullptr) {
        // An owner without sites gets a list holding just the end record, which tells it apart
        // from the null of a failure.
        list.recs = static_cast<Bsiterec *>(Mtx_alloc(ctx, sizeof(Bsiterec)));
        if (list.recs == nullptr)
            return nullptr;
        list.recs[0].id = 0;
        return list.recs;
    }
    auto *trimmed = static_cast<Bsiterec *>(Mtx_realloc(ctx, list.recs, (list.count + 1) * sizeof(Bsiterec)));
    // If trimming fails, the larger block still holds the full list and is returned instead.
    return trimmed != nullptr ? trimmed : list.recs;
}

Entid *dbbs_query_bsites(MTXID ctx, const char *pattern)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    QVD_NIL(pattern);
    struct Query {
        dblist::IdList ids;
        bool bad = false;
    } q{dblist::IdList(ctx)};
    auto each = [](const dbbs::Row &row, void *arg) {
        auto *qq = static_cast<Query *>(arg);
        // The id is added before the row is checked, so a site with null columns is the last in
        // the result. Of rows 4, 7 and 9 with 7 incomplete, the list is 4, 7 and a warning names
        // 7.
        if (!qq->ids.add(row.id))
            return false;
        if (row.null_descriptor || row.null_owner || row.null_type || row.null_next) {
            ESTK_PUSH(EMI_WARNING, DBBS_MSG_BAD_DATA, std::to_string(row.id).c_str());
            qq->bad = true;
            return false;
        }
        return cache_row(row);
    };
    int done = dbbs::pattern_rows(pattern, each, &q);
    // A stop at an incomplete row keeps the ids gathered so far, while any other failure gives an
    // empty list.
    if ((!done && !q.bad) || q.ids.count() == 0)
        return empty_entids(ctx);
    Entid *ids = q.ids.finish();
    return ids != nullptr ? ids : empty_entids(ctx);
}

Entid *dbbs_identify_patn(const char *first, const char *second, const char *third, MTXID ctx)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    auto part = [](const char *p) { return std::string(p == nullptr || *p == '\0' ? "*" : p); };
    std::string pattern = part(first) + "/" + part(second) + "/" + part(third);
    return dbbs_query_bsites(ctx, pattern.c_str());
}

Entid *Dbbs_bsites_by_cvtype(const char *cvtype)
{
    QVD_NIL(cvtype);
    State &s = st();
    // Closing the context frees the list of the previous call, so a caller must be done with that
    // one before asking again.
    if (s.cvtype_ctx != MTXID_BAD)
        Mtx_close(s.cvtype_ctx);
    s.cvtype_ctx = MTX_OPEN();
    return dbbs_identify_patn("", cvtype, "", s.cvtype_ctx);
}

/* ---- binding rows ------------------------------------------------------------------------ */

int Dbbs_bind(BSID bsite, CVID assembly, CVID parent, CVID child)
{
    QVD_ASSERT(Dbt_intransac());
    if (!dbbs::insert_bind(assembly, bsite, parent, child, static_cast<int>(time(nullptr))))
        return 0;
    dbcv_update_bindings(assembly, bsite, child);
    return 1;
}

int Dbbs_unbind(BSID bsite, CVID assembly)
{
    QVD_ASSERT(Dbt_intransac());
    if (!dbbs::delete_bind(assembly, bsite))
        return 0;
    // Child 0 records that the site has no binding in this assembly any more.
    dbcv_update_bindings(assembly, bsite, 0);
    return 1;
}

int Dbbs_update_binding_child(CVID assembly, BSID bsite, CVID child)
{
    QVD_ASSERT(Dbt_intransac());
    if (!dbbs::update_child(assembly, bsite, child, static_cast<int>(time(nullptr))))
        return 0;
    dbcv_update_bindings(assembly, bsite, child);
    return 1;
}

int Dbbs_update_binding_parent(CVID assembly, BSID old_bsite, CVID parent, BSID new_bsite, int create_time)
{
    QVD_ASSERT(Dbt_intransac());
    if (!dbbs::update_parent(assembly, old_bsite, parent, new_bsite, create_time))
        return 0;
    // The row may move to another site here, so all cached bindings of the assembly are dropped
    // instead of one being updated.
    Dbcv_uncache_bindings(assembly);
    return 1;
}

int Dbbs_put_bindings(CVID assembly, const Bindrec *list)
{
    QVD_NIL(list);
    QVD_ASSERT(Dbt_intransac());
    return dbbs::put_bindings(assembly, list);
}

namespace {

/* A time write in a transaction level of its own, so that the update never runs outside
 * one whatever the caller holds. */
int dbbs_set_time(dbbs::Time which, BSID bsite, CVID assembly, int value, const char *function)
{
    int level = Dbt_start();
    if (level == 0)
        return 0;
    // A failed write cancels only the level opened here. On success the commit decides the result,
    // so 1 means both steps went through.
    if (!dbbs::set_time(which, bsite, assembly, value, function)) {
        Dbt_cancel(level);
        return 0;
    }
    return Dbt_commit(level) ? 1 : 0;
}

} // namespace

int Dbbs_set_bind_time(BSID bsite, CVID assembly, int time)
{
    return dbbs_set_time(dbbs::Time::CREATE, bsite, assembly, time, "dbbs_set_bind_time");
}
int Dbbs_set_sync_time(BSID bsite, CVID assembly, int time)
{
    return dbbs_set_time(dbbs::Time::SYNC, bsite, assembly, time, "dbbs_set_sync_time");
}
int Dbbs_set_wa_time(BSID bsite, CVID assembly, int time)
{
    return dbbs_set_time(dbbs::Time::WA, bsite, assembly, time, "dbbs_set_wa_time");
}

int Dbbs_is_bound(BSID bsite, CVID assembly)
{
    int count = 0;
    // A failed count also reads as not bound.
    return dbbs::count_bind(assembly, bsite, &count) == 1 && count > 0;
}

CVID Dbbs_binding(BSID bsite, CVID assembly) { return Dbcv_get_binding(assembly, bsite); }

Entid *Dbbs_bound_asms(BSID bsite, MTXID ctx)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    return dbbs::bound_asms(bsite, ctx);
}

int Dbbs_get_bind_time(BSID bsite, CVID assembly)
{
    int value = 0;
    // No binding, a null time and a failed read all come back as 0 without a message from here;
    // the sync and wa times answer -1 instead.
    return dbbs::get_time(dbbs::Time::CREATE, bsite, assembly, &value, "dbbs_get_bind_time") == 1 ? value : 0;
}

namespace {

int dbbs_get_time(dbbs::Time which, BSID bsite, CVID assembly, int null_msg, const char *function)
{
    int value = 0;
    // The read answers 1 for a value, 0 for no binding row and 2 for a null column. Each of the
    // last two gets its own warning, and other answers give -1 with none added here.
    switch (dbbs::get_time(which, bsite, assembly, &value, function)) {
    case 1:
        return value;
    case 0:
        ESTK_PUSH(EMI_WARNING, DBBS_MSG_NO_BIND);
        return -1;
    case 2:
        ESTK_PUSH(EMI_WARNING, null_msg);
        return -1;
    default:
        return -1;
    }
}

/* A Bindrec list growing by half, its end record always in room. */
struct BindList {
    MTXID ctx;
    // Growth can move this block, so whoever set up the list must take the pointer back from here
    // afterwards.
    Bindrec *recs;
    size_t room;
    size_t count = 0;
    CVID parent = 0; /* set for the lists under one parent */

    bool add(const Bindrec &r)
    {
        // Count stays below room, which leaves a place for the end record. A room of 100 grows to
        // 150 when 99 are stored and one more comes. The starting room must be at least 2, since
        // half of 1 rounds to 0.
        if (room == count + 1) {
            size_t grown_room = room + room / 2;
            auto *grown = static_cast<Bindrec *>(Mtx_realloc(ctx, recs, grown_room * sizeof(Bindrec)));
            if (grown == nullptr)
                return false;
            recs = grown;
            room = grown_room;
        }
        recs[count++] = r;
        recs[count] = Bindrec{};
        return true;
    }
};

bool add_bind(const Bindrec &r, void *arg)
{
    auto *l = static_cast<BindList *>(arg);
    Bindrec rec = r;
    if (l->parent != 0)
        rec.parent = l->parent;
    return l->add(rec);
}

} // namespace

int Dbbs_get_sync_time(BSID bsite, CVID assembly)
{
    return dbbs_get_time(dbbs::Time::SYNC, bsite, assembly, DBBS_MSG_SYNC_TIME, "dbbs_get_sync_time");
}

int Dbbs_get_wa_time(BSID bsite, CVID assembly)
{
    return dbbs_get_time(dbbs::Time::WA, bsite, assembly, DBBS_MSG_WA_TIME, "dbbs_get_wa_time");
}

// The list belongs to the module: the caller must not free it, and the next call overwrites it.
// Null means failure; an assembly without bindings gives a list with only its end record.
Bindrec *Dbbs_bindings(CVID assembly, int sorted)
{
    State &s = st();
    if (s.bind_ctx == MTXID_BAD) {
        s.bind_ctx = MTX_OPEN();
        s.binds = static_cast<Bindrec *>(Mtx_alloc(s.bind_ctx, 100 * sizeof(Bindrec)));
        if (s.binds == nullptr)
            return nullptr;
        s.bind_room = 100;
    }
    BindList list{s.bind_ctx, s.binds, s.bind_room};
    list.recs[0] = Bindrec{};
    int done = dbbs::bind_rows(dbbs::Binds::ASSEMBLY, assembly, 0, add_bind, &list, "dbbs_bindings");
    // Stored back before the result is checked, because the block may have moved even in a loop
    // that failed later.
    s.binds = list.recs;
    s.bind_room = list.room;
    if (!done)
        return nullptr;
    if (sorted)
        std::stable_sort(s.binds, s.binds + list.count,
                         [](const Bindrec &a, const Bindrec &b) { return a.parent < b.parent; });
    return s.binds;
}

/* The room of the module's list of Dbbs_bindings, for the tests of its growth. */
extern "C" size_t dbbs_bindings_room(void) { return st().bind_room; }

Bindrec *Dbbs_cv_bindings(MTXID ctx, CVID assembly, CVID parent)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    auto *recs = static_cast<Bindrec *>(Mtx_alloc(ctx, DBBS_RING * sizeof(Bindrec)));
    if (recs == nullptr)
        return nullptr;
    recs[0] = Bindrec{};
    BindList list{ctx, recs, DBBS_RING};
    list.parent = parent;
    if (!dbbs::bind_rows(dbbs::Binds::PARENT, assembly, parent, add_bind, &list, "dbbs_cv_bindings")) {
        Mtx_free(ctx, list.recs);
        return nullptr;
    }
    return list.recs;
}

namespace {

/* The walk of Dbbs_fetch_cv_bindings: the assembly and the result so far. */
struct Walk {
    CVID assembly;
    BindList result;
};

/* One level of the walk: its parent and the children its rows named. */
struct Level {
    Walk *walk;
    CVID parent;
    // Children are collected first and visited once the row loop is over, so no query for a deeper
    // level starts inside this one.
    std::basic_string<CVID> children;
};

bool walk_row(const Bindrec &r, void *arg)
{
    auto *lv = static_cast<Level *>(arg);
    BindList &res = lv->walk->result;
    // A site may appear once in the result. With site 3 already bound to child 12, another row for
    // 3 and 12 is skipped and not descended into, which also ends the walk on a cycle; a row for 3
    // and 15 is a contradiction and stops this level.
    for (size_t i = 0; i < res.count; i++) {
        if (res.recs[i].bsite != r.bsite)
            continue;
        if (res.recs[i].child == r.child)
            return true;
        ESTK_PUSH(EMI_WARNING, DBBS_MSG_BIND_INCONSISTENT);
        return false;
    }
    if (!res.add(Bindrec{lv->parent, r.child, r.bsite, r.create_time}))
        return false;
    lv->children.push_back(r.child);
    return true;
}

/* The bindings below parent, depth first; false when this level fails. A deeper level's
 * failure does not stop its siblings. */
bool walk_down(Walk &w, CVID parent)
{
    Level lv{&w, parent, {}};
    if (!dbbs::bind_rows(dbbs::Binds::CHILDREN, w.assembly, parent, walk_row, &lv, "dbbs_fetch_bindings_chd"))
        return false;
    for (CVID child : lv.children)
        walk_down(w, child);
    return true;
}

bool walk_up_row(const Bindrec &r, void *arg)
{
    auto *w = static_cast<std::pair<BindList *, CVID> *>(arg);
    // The cv the walk started from is filled in as the child, as these are the bindings in which
    // it hangs below a parent.
    return w->first->add(Bindrec{r.parent, w->second, r.bsite, r.create_time});
}

} // namespace

// Collects the bindings below cv, followed by those that tie cv to its parents.
Bindrec *Dbbs_fetch_cv_bindings(MTXID ctx, CVID assembly, CVID cv)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    // For the root, every binding of the assembly is wanted. This answer is the module's own list
    // and not memory of ctx, so it lasts only until Dbbs_bindings runs again.
    if (Dbcv_asm_root(assembly) == cv)
        return Dbbs_bindings(assembly, 0);
    auto *recs = static_cast<Bindrec *>(Mtx_alloc(ctx, DBBS_RING * sizeof(Bindrec)));
    if (recs == nullptr)
        return nullptr;
    recs[0] = Bindrec{};
    Walk w{assembly, BindList{ctx, recs, DBBS_RING}};
    bool ok = walk_down(w, cv);
    std::pair<BindList *, CVID> up{&w.result, cv};
    ok = ok && dbbs::bind_rows(dbbs::Binds::PARENTS, assembly, cv, walk_up_row, &up, "dbbs_fetch_bindings_par");
    if (!ok) {
        // The list may have grown and moved since it was allocated, so the pointer to free is the
        // one in the result, not recs.
        Mtx_free(ctx, w.result.recs);
        return nullptr;
    }
    return w.result.recs;
}
