// Turns component-version requests into a statement tail with bound values, runs it through the
// back end's fetch functions and hands back id lists closed by a 0. For free query text, a
// confirming statement first finds the ids whose attribute values the caller may read, and the
// main result is then cut down to those. A traversal stores the pattern query's list in a slot
// that init fills, next walks and end releases. One static state holds the slots, the bindings
// cache and the contexts of the kept results, so a repeated call invalidates what the same
// operation returned before.
#define QVD_SRC "src/dbi/dbq"
/*
 * dbq.cpp - the shared half of the component-version queries: the tails of the pattern
 * query and of preloading, the reading of query text from DIzidu code, the operations
 * that keep their result until their next call, the traversal slots, the dormant
 * assembly-bindings cache and the chain order of binding sites. The statements run in
 * the build's dbq_<back end>.cpp.
 */
#include "dbi/dbq.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dbi/dbbs.h"
#include "dbi/dbcv_browse.h"
#include "dbi/dbqg.h"
#include "dbutil/dbu.h"
#include "emi/estk.h"
#include "port/str.h"
#include "util/qvd.h"

namespace {

// Ids the first allocation of a list can hold, not counting the slot for the closing 0.
constexpr int LIST_START = 256;

/* The state of this module, one per process (main thread only). */
struct DbqState {
    MTXID query_ctx = MTXID_BAD;   /* Dbcv_query_cvs's last result */
    MTXID cache_ctx = MTXID_BAD;   /* Dbcv_cache_cvs's tail */
    MTXID subprojs_ctx = MTXID_BAD; /* Dbcv_query_subprojs's last result */
    // ids lives in the ctx given to Dbcv_trav_init, and position is the index of the next id to
    // hand out.
    struct Trav {
        int in_use = 0;
        MTXID ctx = MTXID_BAD;
        int position = 0;
        Entid *ids = nullptr;
    } travs[DBQ_TRAVS];
    /* The assembly-bindings cache: nothing fills it, so valid stays 0. */
    struct Bindings {
        // While valid is set, bsites[i] is bound to children[i] for i below count, and both arrays
        // hold a 0 at index count.
        int valid = 0;
        CVID assembly = 0;
        CVID parent = 0;
        Entid *bsites = nullptr;
        Entid *children = nullptr;
        int count = 0;
        MTXID ctx = MTXID_BAD;
    } bindings;
};

DbqState &dbq_state()
{
    static DbqState state;
    return state;
}

/* Closes the context of the last result and opens a new one; MTXID_BAD when that fails. */
MTXID dbq_renew(MTXID &ctx)
{
    if (ctx != MTXID_BAD)
        Mtx_close(ctx);
    // A failed open stores MTXID_BAD in the caller's variable, so the context closed above is not
    // closed a second time by the next call.
    ctx = MTX_OPEN();
    return ctx;
}

/* The one empty list handed out when no context could be opened. */
Entid *dbq_constant_empty()
{
    static Entid none[1] = {0};
    // Set again on each call, since callers get a writable pointer to this shared array.
    none[0] = 0;
    return none;
}

// A "[" alone does not make a pattern: "ab[cd]" is compared with "=", while "ab[cd]*" goes through
// "matches".
bool dbq_is_pattern(const char *part) { return strchr(part, '*') != nullptr || strchr(part, '?') != nullptr; }

/* The bound values of a condition's literals; they point into the tail's texts. */
std::vector<Dbq_value> dbq_values(const dbqg::Tail &tail)
{
    std::vector<Dbq_value> values;
    values.reserve(tail.literals.size());
    // The width counts the closing NUL, so the text "abc" is bound with 4.
    for (const dbqg::Literal &l : tail.literals)
        values.push_back(Dbq_value{l.is_int ? 1 : 0, l.number, l.text.c_str(), static_cast<int>(l.text.size() + 1)});
    return values;
}

/* The rows of the confirming statement: the first column's value, then per value read
 * the owner of the attribute (attrib.is_attr_of, or the compver row's id), then the names
 * of the attrib rows. */
struct Confirm {
    const std::vector<dbqg::ValueRead> *reads;
    std::map<std::pair<int, std::string>, bool> known; /* the check's answers so far */
    std::vector<int> ids;

    bool readable(int owner, const char *name)
    {
        /* No owner, or a column no attribute stands behind: nothing to hide. */
        if (owner <= 0 || name == nullptr || *name == '\0')
            return true;
        // Rows often repeat an owner and name, so the answer is kept per pair and
        // Dbcv_attr_readable is asked once for it.
        auto key = std::make_pair(owner, std::string(name));
        auto at = known.find(key);
        if (at == known.end())
            at = known.emplace(key, Dbcv_attr_readable(owner, name) != 0).first;
        return at->second;
    }
    // One unreadable value drops the row, but 1 is returned for a dropped row as for a kept one.
    // An id that comes in several rows stands as soon as one of them passes.
    static int row(void *arg, const int *ints, const char *const *texts)
    {
        auto *c = static_cast<Confirm *>(arg);
        size_t text = 0;
        for (size_t i = 0; i < c->reads->size(); i++) {
            const dbqg::ValueRead &r = (*c->reads)[i];
            // Names are selected just for reads with a negative field, so texts has its own index:
            // with attrib, compver, attrib the names are texts[0], a key lookup and texts[1].
            const char *name = r.field < 0 ? texts[text++] : Dbu_get_acc_key_name(r.field);
            if (!c->readable(ints[1 + i], name))
                return 1;
        }
        c->ids.push_back(ints[0]);
        return 1;
    }
};

} // namespace

// The column order must match Confirm::row, with the integers first and the names behind them. For
// one attrib read qualified "a" and first "compver.id" the text starts "select unique compver.id,
// a.is_attr_of, a.name from".
std::string dbq::confirm_text(const dbqg::Tail &tail, const std::string &first, const std::string &from)
{
    std::string text = "select unique " + first;
    for (const dbqg::ValueRead &r : tail.reads)
        text += ", " + r.qualifier + (r.field < 0 ? ".is_attr_of" : ".id");
    for (const dbqg::ValueRead &r : tail.reads)
        if (r.field < 0)
            text += ", " + r.qualifier + ".name";
    return text + " from " + from;
}

// Gives -1 when there is nothing to check, 0 when the condition is refused or the fetch fails, and
// 1 with the ids in allowed, which may be empty. Callers must tell -1 from 1, as allowed is empty
// for -1 too.
int dbq::readable_ids(const dbqg::Tail &tail, const std::string &first, const std::string &from, const char *function,
                      std::vector<int> &allowed)
{
    QVD_NIL(function);
    allowed.clear();
    if (tail.reads.empty() || Dbcv_attr_reads_all())
        return -1;
    int names = 0;
    for (const dbqg::ValueRead &r : tail.reads)
        names += r.field < 0;
    // One more than the reads, for the first column: three reads, two of them attrib rows, make 4
    // integers and 2 names, so 6 columns are held against the limit.
    int owners = static_cast<int>(tail.reads.size()) + 1;
    if (owners + names > DBQ_ROW_COLUMNS) {
        ESTK_PUSH(EMI_WARNING, DBQ_MSG_REFUSED, "the condition reads too many attribute values", 0);
        return 0;
    }
    std::string text = dbq::confirm_text(tail, first, from);
    std::vector<Dbq_value> values = dbq_values(tail);
    Dbq_input input{static_cast<int>(values.size()), values.data()};
    Confirm c;
    c.reads = &tail.reads;
    // On failure allowed stays empty, so rows gathered before the error are not passed on.
    if (dbq_fetch_rows(function, text.c_str(), &input, owners, names, Confirm::row, &c) != 1)
        return 0;
    // "unique" in the statement covers whole rows, so an id matched through two attributes arrives
    // twice. The sorted order is also what the binary search in Dbcv_query_cvs needs.
    std::sort(c.ids.begin(), c.ids.end());
    c.ids.erase(std::unique(c.ids.begin(), c.ids.end()), c.ids.end());
    allowed = std::move(c.ids);
    return 1;
}

// Builds the condition from the parts that restrict something. With subsystem "", cvtype "*", name
// "ab*" and version "1" the tail becomes " compver where name matches ? and version = ?" with two
// bound values. The name and version buffers are folded in place, so they must be writable.
Entid *Dbcv_identify_patn(const char *subsystem, const char *cvtype, char *name, char *version, MTXID ctx)
{
    QVD_NIL(subsystem);
    QVD_NIL(cvtype);
    QVD_NIL(name);
    QVD_NIL(version);
    struct Part {
        const char *text;
        char *fold; /* the caller's buffer, folded to the case mode */
        const char *column;
        int width;
    } parts[] = {{subsystem, nullptr, "subsystem", DBCV_SUBSYSTEM_MAX + 1},
                 {cvtype, nullptr, "cvtype", DBCV_CVTYPE_MAX + 1},
                 {name, name, "name", DBCV_NAME_MAX + 1},
                 {version, version, "version", DBCV_VERSION_MAX + 1}};
    std::string tail = " compver where";
    Dbq_value values[4] = {};
    int count = 0;
    for (Part &p : parts) {
        if (*p.text == '\0' || strcmp(p.text, "*") == 0)
            continue;
        if (p.fold != nullptr)
            String_ToNormalWI(p.fold);
        tail += std::string(" ") + p.column + (dbq_is_pattern(p.text) ? " matches ? and" : " = ? and");
        values[count++] = Dbq_value{0, 0, p.text, p.width};
    }
    // Removes a trailing text if it is there. After at least one part just the last " and" goes;
    // with no part the second cut turns " compver where" into " compver", which selects without a
    // condition.
    auto cut = [&](const char *end) {
        size_t n = strlen(end);
        if (tail.size() >= n && tail.compare(tail.size() - n, n, end) == 0)
            tail.erase(tail.size() - n);
    };
    cut(" and");
    cut(" where");
    Dbq_input input{count, values};
    return dbcv_fetch_cvinfo_query(ctx, &input, tail.c_str());
}

Entid *Dbcv_query_cvs(const char *query)
{
    QVD_NIL(query);
    MTXID ctx = dbq_renew(dbq_state().query_ctx);
    if (ctx == MTXID_BAD)
        return dbq_constant_empty();
    // What stands before the first "from " is ignored; the parser gets the text after it.
    const char *from = strstr(query, "from ");
    dbqg::Tail tail;
    if (from == nullptr) {
        ESTK_PUSH(EMI_WARNING, DBQ_MSG_REFUSED, "no \"from \" in the query", 0);
        return empty_entids(ctx);
    }
    if (!dbqg::parse_tail(from + 5, tail)) {
        // The position is counted from the start of the whole query: in "select id from ..." the
        // tail starts at 15, so a tail.at of 3 is reported as 18.
        ESTK_PUSH(EMI_WARNING, DBQ_MSG_REFUSED, tail.error.c_str(),
                  static_cast<int>(from + 5 - query + tail.at));
        return empty_entids(ctx);
    }
    /* Only matches through attribute values the caller may read stand: those are found
     * first, so that a condition the check refuses runs nothing. */
    std::vector<int> allowed;
    int checked = dbq::readable_ids(tail, "compver.id", tail.text, "dbcv_query_cvs", allowed);
    if (checked == 0 || (checked > 0 && allowed.empty()))
        return empty_entids(ctx);
    std::vector<Dbq_value> values = dbq_values(tail);
    Dbq_input input{static_cast<int>(values.size()), values.data()};
    std::string text = " " + tail.text;
    Entid *ids = dbcv_fetch_cvinfo_query(ctx, &input, text.c_str());
    if (checked < 0)
        return ids;
    // Filters in place, which works because kept cannot pass i, and keeps the fetch's order: 9, 5,
    // 12 with 5 and 9 allowed becomes 9, 5, 0.
    int kept = 0;
    for (int i = 0; ids[i] != 0; i++)
        if (std::binary_search(allowed.begin(), allowed.end(), ids[i]))
            ids[kept++] = ids[i];
    ids[kept] = 0;
    return ids;
}

int Dbcv_cache_cvs(const Entid *ids)
{
    QVD_NIL(ids);
    if (ids[0] == 0)
        return 1;
    // Caps the ids listed: with a size of 100 and a permanent end of 20, at most the first 80 are
    // asked for and the rest are left out.
    int room = Dbcv_cache_size() - Dbcv_cache_perm_end();
    MTXID ctx = dbq_renew(dbq_state().cache_ctx);
    if (ctx == MTXID_BAD)
        return 0;
    std::string tail = "compver where id in (";
    for (int i = 0; ids[i] != 0 && i < room; i++) {
        if (i > 0)
            tail += ", ";
        tail += std::to_string(ids[i]);
    }
    tail += ")";
    dbcv_fetch_cvinfo_query(ctx, nullptr, tail.c_str());
    return 1;
}

Entid *Dbcv_query_subprojs(CVID project)
{
    MTXID ctx = dbq_renew(dbq_state().subprojs_ctx);
    if (ctx == MTXID_BAD)
        return dbq_constant_empty();
    // The block has one slot more than the capacity told to the fetch, so 256 ids still leave room
    // for the closing 0.
    Dbq_list list{ctx, static_cast<Entid *>(Mtx_alloc(ctx, sizeof(Entid) * (LIST_START + 1))), 0, LIST_START};
    if (list.ids == nullptr)
        return empty_entids(ctx);
    if (!dbcv_query_subprojs_i(project, &list))
        return empty_entids(ctx);
    list.ids[list.count] = 0;
    return list.ids;
}

/* The binding sites a component version owns, read by the binding-site rows. */
Entid *Dbcv_bsites(CVID cv, MTXID ctx) { return Dbbs_fetch_cv_bsites(cv, ctx, 0); }
Entid *Dbcv_ordered_bsites(CVID cv, MTXID ctx) { return Dbbs_fetch_cv_bsites(cv, ctx, 1); }

/* ---- the dormant assembly-bindings cache ------------------------------------------- */

CVID Dbcv_get_binding(CVID assembly, BSID bsite)
{
    // The parent is not compared here. A site the cache does not list is still fetched, so a miss
    // does not count as unbound.
    auto &b = dbq_state().bindings;
    if (b.valid && b.assembly == assembly)
        for (int i = 0; i < b.count; i++)
            if (b.bsites[i] == bsite)
                return b.children[i];
    return Dbcv_fetch_bindings(assembly, bsite);
}

CVID dbcv_update_bindings(CVID assembly, BSID bsite, CVID child)
{
    auto &b = dbq_state().bindings;
    if (!b.valid || b.assembly != assembly)
        return assembly;
    for (int i = 0; i < b.count; i++) {
        if (b.bsites[i] == bsite) {
            b.children[i] = child;
            return assembly;
        }
    }
    // Unbinding a site that is not listed needs no new entry.
    if (child == 0)
        return assembly;
    // Room for the new entry and the closing 0: with count 3 the arrays need 5 slots, the entry
    // going to index 3 and the 0 to index 4.
    size_t bytes = sizeof(Entid) * static_cast<size_t>(b.count + 2);
    auto *sites = static_cast<Entid *>(Mtx_realloc(b.ctx, b.bsites, bytes));
    if (sites == nullptr)
        return assembly;
    // Stored before the second resize, because the old block may have moved. If that resize fails,
    // count is unchanged and the cache still reads as before.
    b.bsites = sites;
    auto *children = static_cast<Entid *>(Mtx_realloc(b.ctx, b.children, bytes));
    if (children == nullptr)
        return assembly;
    b.children = children;
    b.bsites[b.count] = bsite;
    b.children[b.count] = child;
    b.count++;
    b.bsites[b.count] = b.children[b.count] = 0;
    return assembly;
}

Entid *Dbcv_cached_children(CVID assembly, CVID parent, MTXID ctx)
{
    // Null means no cached answer, unlike an empty list. The copy takes count + 1 entries to
    // include the closing 0.
    auto &b = dbq_state().bindings;
    if (!b.valid || b.assembly != assembly || b.parent != parent)
        return nullptr;
    return static_cast<Entid *>(Mtx_copy(ctx, b.children, sizeof(Entid) * static_cast<size_t>(b.count + 1)));
}

CVID Dbcv_uncache_bindings(CVID assembly)
{
    auto &b = dbq_state().bindings;
    // Assembly 0 drops the cache whichever assembly it holds. Clearing valid is enough, since the
    // readers test it first.
    if (assembly == 0 || assembly == b.assembly)
        b.valid = 0;
    return assembly;
}

/* ---- chain order of binding sites ---------------------------------------------------- */

void Dbq_chain_order(const Entid *ids, const int *next, int n, Entid *out)
{
    if (n <= 0)
        return;
    constexpr int NONE = -1;
    std::vector<int> successor(static_cast<size_t>(n), NONE);
    std::vector<char> has_pred(static_cast<size_t>(n), 0);
    // Turns the next ids into indexes. For ids 7, 8, 9 with next 9, 0, 8, index 0 leads to 2 and 2
    // to 1, giving the order 7, 9, 8. If an id occurs twice, its first position is taken.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            if (next[j] == ids[i] && successor[static_cast<size_t>(j)] == NONE) {
                successor[static_cast<size_t>(j)] = i;
                has_pred[static_cast<size_t>(i)] = 1;
            }
    // The chain starts at the first site no other points to; in a closed ring there is none, and
    // index 0 is used.
    int head = 0;
    for (int i = 0; i < n; i++)
        if (!has_pred[static_cast<size_t>(i)]) {
            head = i;
            break;
        }
    int at = head;
    // Counting to n rather than following links to their end makes a ring terminate. Exactly n ids
    // are written, with no closing 0.
    for (int k = 0; k < n; k++) {
        out[k] = ids[at];
        int s = successor[static_cast<size_t>(at)];
        at = s == NONE ? 0 : s;
    }
}

/* ---- traversals --------------------------------------------------------------------- */

int Dbcv_trav_init(const char *subsystem, const char *cvtype, const char *name, const char *version, MTXID ctx)
{
    QVD_NIL(subsystem);
    QVD_NIL(cvtype);
    QVD_NIL(name);
    QVD_NIL(version);
    auto &st = dbq_state();
    int slot = 0;
    while (slot < DBQ_TRAVS && st.travs[slot].in_use)
        slot++;
    if (slot == DBQ_TRAVS) {
        ESTK_PUSH(EMI_WARNING, DBQ_MSG_TOO_MANY_TRAVS);
        return -1;
    }
    /* The pattern query folds name and version in place: the caller's texts stay. */
    std::vector<char> n(name, name + strlen(name) + 1), v(version, version + strlen(version) + 1);
    auto &t = st.travs[slot];
    t.ctx = ctx;
    t.position = 0;
    t.ids = Dbcv_identify_patn(subsystem, cvtype, n.data(), v.data(), ctx);
    // in_use is still 0 here, so a failed query leaves the slot free for the next init.
    if (t.ids == nullptr)
        return -1;
    t.in_use = 1;
    return slot;
}

CVID Dbcv_trav_next(int trav)
{
    auto &st = dbq_state();
    if (trav < 0 || trav >= DBQ_TRAVS || !st.travs[trav].in_use) {
        ESTK_PUSH(EMI_WARNING, DBQ_MSG_BAD_TRAV);
        return 0;
    }
    auto &t = st.travs[trav];
    CVID id = t.ids[t.position];
    // Reaching the end releases the slot, so the caller must not end the traversal again; the
    // number may already belong to a later one.
    if (id == 0) {
        Dbcv_trav_end(trav);
        return 0;
    }
    t.position++;
    return id;
}

int Dbcv_trav_end(int trav)
{
    auto &st = dbq_state();
    if (trav < 0 || trav >= DBQ_TRAVS || !st.travs[trav].in_use) {
        ESTK_PUSH(EMI_WARNING, DBQ_MSG_BAD_TRAV);
        return 0;
    }
    auto &t = st.travs[trav];
    t.in_use = 0;
    // The list is freed in the context given to init, which therefore has to stay open until the
    // traversal ends.
    Mtx_free(t.ctx, t.ids);
    t.ids = nullptr;
    return 1;
}
