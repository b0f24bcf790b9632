// The row queries share one pattern: a public function readies a memory context and the bound
// values, then hands dbbrowse a callback and an accumulator, and the callback copies each row into
// growing arrays that finish() trims and ends. The combined query builds its lists in the caller's
// context and publishes them through state(), where three getters pick them up. The other list
// operations each own a context there, so a result lasts until the same operation runs again. When
// a text list cannot be produced, the caller gets the shared empty list, not null. Attribute texts
// pass an installable read check before they are answered.
#define QVD_SRC "src/dbi/dbcv_browse"
/*
 * dbcv_browse.cpp - the shared half of the browse queries: the column table and the texts
 * of a child row, the result lists and where they live, the sub-query and filters turned
 * into bound statements, the access rule on attribute texts, and the instance numbers.
 * The statements run in the build's dbcv_browse_<back end>.cpp.
 */
#include "dbi/dbcv_browse.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acs/acs.h"
#include "dbi/dbcv_browse_sql.h"
#include "dbi/dbqg.h"
#include "dbi/dbq.h"
#include "dbutil/dbu.h"
#include "emi/estk.h"
#include "port/str.h"
#include "util/qvd.h"

namespace {

// Ties a column name a caller may ask for to its DBCV_COL_ code. Code 0 is reserved:
// Dbcv_browse_column answers it for an unknown name.
struct Column {
    const char *name;
    int code;
};

constexpr Column COLUMNS[] = {
    {"status", DBCV_COL_STATUS},     {"create_time", DBCV_COL_CREATE_TIME},
    {"modify_time", DBCV_COL_MODIFY_TIME}, {"owner", DBCV_COL_OWNER},
    {"is_asm", DBCV_COL_IS_ASM},     {"subsystem", DBCV_COL_SUBSYSTEM},
    {"cvtype", DBCV_COL_CVTYPE},     {"name", DBCV_COL_NAME},
    {"version", DBCV_COL_VERSION},   {"release", DBCV_COL_RELEASE},
    {"is_product", DBCV_COL_IS_PRODUCT}, {"created_in_is_local_dbid", DBCV_COL_CREATED_IN_LOCAL},
    {"modifiable_in_is_local_dbid", DBCV_COL_MODIFIABLE_IN_LOCAL},
};

/* The module's browse state: the lists of the last combined query (in its caller's
 * context), the contexts of the lists the operations keep, the acceleration columns
 * fixed at the first combined query, and the read check of attribute texts. */
struct State {
    // Not owned here: the lists live in the context passed to the combined query and are gone once
    // its caller closes that context.
    Entid *cvs = nullptr, *bsites = nullptr;
    char **attrs = nullptr;
    bool acc_fixed = false;
    dbbrowse::AccFields acc;
    // One context per operation, holding only its latest result; fresh() swaps it at the start of
    // the next call.
    MTXID bs_count = MTXID_BAD, bindtime = MTXID_BAD, pts = MTXID_BAD, projnames = MTXID_BAD,
          subsystems = MTXID_BAD, versions = MTXID_BAD;
    // Null means no access rule is installed, and every attribute counts as readable.
    Dbcv_attr_read_check read_check = nullptr;
    Dbcv_attr_read_all_check read_all = nullptr;
};

State &state()
{
    static State s;
    return s;
}

/* Closes the context of an operation's previous result and opens one for the next. */
MTXID fresh(MTXID &ctx, const char *name)
{
    // Pointers a caller still holds into the previous result die here, even if the new query then
    // fails. Because ctx refers to the State member itself, a failed open leaves MTXID_BAD there,
    // which Dbcv_get_max_instance relies on.
    if (ctx != MTXID_BAD)
        Mtx_close(ctx);
    ctx = Mtx_open(name, __LINE__);
    return ctx;
}

char *copy(MTXID ctx, const char *text)
{
    size_t n = strlen(text);
    return static_cast<char *>(Mtx_copy(ctx, text, n + 1));
}

/* A growing array of text pointers in one context: room from DBCV_BROWSE_ROOM, grown by
 * half whenever fewer than four free entries remain. */
class Texts {
  public:
    explicit Texts(MTXID ctx) : ctx_(ctx) {}
    bool add(const char *text)
    {
        // Growing comes before the copy, so the slot for the text and the one for the end mark
        // exist when they are written.
        if (!grow())
            return false;
        char *c = copy(ctx_, text);
        if (c == nullptr)
            return false;
        slots_[count_++] = c;
        // The end mark is renewed after each text, so the array is a valid null-terminated list at
        // any moment, even if a later add fails.
        slots_[count_] = nullptr;
        return true;
    }
    /* Trimmed to its used size plus the end mark. */
    char **finish()
    {
        // With no rows nothing has been allocated yet; grow() then makes an array holding just the
        // end mark, so an empty result is still a list and null means only that memory ran out.
        if (slots_ == nullptr && !grow())
            return nullptr;
        auto **trimmed = static_cast<char **>(Mtx_realloc(ctx_, slots_, sizeof(char *) * (count_ + 1)));
        // If trimming fails the untrimmed array is answered; it is already terminated.
        return trimmed != nullptr ? trimmed : slots_;
    }
    size_t count() const { return count_; }

  private:
    bool grow()
    {
        // With a room of 100, the array stays as it is at 96 texts (4 free) and grows to 150 at 97
        // (3 free). At least two free slots are needed, one for the text and one for the end mark.
        if (slots_ != nullptr && room_ - count_ >= 4)
            return true;
        size_t room = slots_ == nullptr ? DBCV_BROWSE_ROOM : room_ + room_ / 2;
        auto **s = static_cast<char **>(slots_ == nullptr ? Mtx_alloc(ctx_, sizeof(char *) * room)
                                                           : Mtx_realloc(ctx_, slots_, sizeof(char *) * room));
        if (s == nullptr)
            return false;
        slots_ = s;
        room_ = room;
        slots_[count_] = nullptr;
        return true;
    }
    MTXID ctx_;
    char **slots_ = nullptr;
    size_t count_ = 0, room_ = 0;
};

/* A growing id list in one context, ended by 0. */
class Ids {
  public:
    explicit Ids(MTXID ctx) : ctx_(ctx) {}
    bool add(Entid id)
    {
        // Keeps room for the new id and the closing 0: with a room of 100, 97 ids still fit
        // another, while at 98 the array grows to 150.
        if (ids_ == nullptr || count_ + 2 >= room_) {
            size_t room = ids_ == nullptr ? DBCV_BROWSE_ROOM : room_ + room_ / 2;
            auto *grown = static_cast<Entid *>(ids_ == nullptr ? Mtx_alloc(ctx_, sizeof(Entid) * room)
                                                              : Mtx_realloc(ctx_, ids_, sizeof(Entid) * room));
            if (grown == nullptr)
                return false;
            ids_ = grown;
            room_ = room;
        }
        // A stored 0 would look like the end of the list to a reader, which is why combined_row
        // files a missing site as -1.
        ids_[count_++] = id;
        ids_[count_] = 0;
        return true;
    }
    Entid *finish()
    {
        // No id was added: a single 0 is allocated so that the caller can walk the empty list like
        // any other.
        if (ids_ == nullptr) {
            ids_ = static_cast<Entid *>(Mtx_alloc(ctx_, sizeof(Entid)));
            if (ids_ == nullptr)
                return nullptr;
            ids_[0] = 0;
            return ids_;
        }
        auto *trimmed = static_cast<Entid *>(Mtx_realloc(ctx_, ids_, sizeof(Entid) * (count_ + 1)));
        return trimmed != nullptr ? trimmed : ids_;
    }
    size_t count() const { return count_; }
    // Null until the first add, so loop over it by count().
    Entid *data() const { return ids_; }

  private:
    MTXID ctx_;
    Entid *ids_ = nullptr;
    size_t count_ = 0, room_ = 0;
};

/* The acceleration columns, looked up once for the process. */
const dbbrowse::AccFields &acc_fields()
{
    // A negative field number means the database has no such column. The answer is kept for the
    // life of the process, so a later change of the columns is not noticed.
    State &st = state();
    if (!st.acc_fixed) {
        st.acc.created_in = Dbu_get_acc_key_field("created_in");
        st.acc.modifiable_in = Dbu_get_acc_key_field("modifiable_in");
        st.acc_fixed = true;
    }
    return st.acc;
}

std::string decimal(int v) { return std::to_string(v); }

/* The text of one column of a child row. */
std::string column_text(int code, const dbbrowse::Child &row)
{
    // The texts are returned by value, so the name taken from a release entry is copied before
    // that entry can be reused.
    switch (code) {
    // The row carries the status as a number in text form; callers get the status name.
    case DBCV_COL_STATUS: return Acs_int_to_status(atoi(row.status));
    case DBCV_COL_CREATE_TIME: return decimal(row.create_time);
    case DBCV_COL_MODIFY_TIME: return decimal(row.modify_time);
    case DBCV_COL_OWNER: return row.owner;
    case DBCV_COL_IS_ASM: return row.is_asm == 1 ? "1" : "0";
    case DBCV_COL_SUBSYSTEM: return row.subsystem;
    case DBCV_COL_CVTYPE: return row.cvtype;
    case DBCV_COL_NAME: return row.name;
    case DBCV_COL_VERSION: return row.version;
    case DBCV_COL_RELEASE: {
        // A null release and an id without an entry both read "<void>", while release 0 reads as
        // the empty text.
        if (row.release_null)
            return "<void>";
        if (row.release == 0)
            return "";
        Relinfo *r = get_latest_release_entry(row.release, nullptr);
        return r != nullptr ? r->name : "<void>";
    }
    case DBCV_COL_IS_PRODUCT: return !row.is_product_null && row.is_product != 0 ? "1" : "0";
    case DBCV_COL_CREATED_IN_LOCAL:
        // Three answers: "-1" for a row without a key, "1" when the key is that of the local
        // database, "0" otherwise. Until Dbcv_set_local_dbid has run the local key is -1, so a row
        // with a positive key reads "0".
        return row.created_in_null ? "-1" : row.created_in == Dbcv_local_created_in_key() ? "1" : "0";
    case DBCV_COL_MODIFIABLE_IN_LOCAL:
        return row.modifiable_in_null ? "-1" : row.modifiable_in == Dbcv_local_modifiable_in_key() ? "1" : "0";
    default: return "";
    }
}

/* The combined query's fetch: children, their sites and the texts, in the caller's
 * context. */
struct Combined {
    // Accumulator of one combined query. For n columns each child adds one entry to cvs, one to
    // bsites and n to texts, so the texts of child i start at index i * n, in the order the names
    // were given.
    MTXID ctx;
    std::vector<int> codes;
    Ids cvs, bsites;
    Texts texts;
    bool failed = false;
    Combined(MTXID c, std::vector<int> k) : ctx(c), codes(std::move(k)), cvs(c), bsites(c), texts(c) {}
};

bool combined_row(void *arg, const dbbrowse::Child &row)
{
    auto *q = static_cast<Combined *>(arg);
    // -1 stands for a missing site, keeping cvs and bsites in step without writing the 0 that ends
    // a list.
    if (!q->cvs.add(row.id) || !q->bsites.add(row.bsite_null ? -1 : row.bsite))
        return false;
    for (int code : q->codes)
        if (!q->texts.add(column_text(code, row).c_str()))
            return false;
    return true;
}

bool empty_site(void *arg, int id) { return static_cast<Ids *>(arg)->add(id); }

/* A filter of a distinct-values query: its clauses (first / later) and value width. */
struct Filter {
    // A null or empty value leaves the filter out of the statement. The first clause opens the
    // where part, the later one extends it with "and".
    const char *value;
    const char *first, *later;
    int width;
};

char **distinct(MTXID &ctx, const char *name, std::string text, bool where_given,
                std::initializer_list<Filter> filters)
{
    // Replaces the operation's context first, so its previous list is gone whatever happens next.
    if (fresh(ctx, name) == MTXID_BAD)
        return dbcv_empty_strarr();
    std::vector<dbbrowse::Value> values;
    bool where = where_given;
    for (const Filter &f : filters) {
        if (f.value == nullptr || *f.value == '\0')
            continue;
        // Clause and value are added together, which keeps the placeholders and the values in the
        // same order. Dbcv_get_uniq_versions with only cvtype and owner set gives "... from
        // compver where cvtype = ? and owner = ?" and two values, cvtype then owner.
        text += where ? f.later : f.first;
        where = true;
        dbbrowse::Value v;
        v.text = f.value;
        v.width = f.width;
        values.push_back(std::move(v));
    }
    char **list = dbbrowse::distinct(text, values, ctx);
    return list != nullptr ? list : dbcv_empty_strarr();
}

} // namespace

char **dbcv_empty_strarr(void)
{
    // One array shared by all callers, who must neither free nor fill it. If its allocation fails
    // a static one is answered and the next call tries again, so the result is never null.
    static char **empty = nullptr;
    if (empty == nullptr) {
        empty = static_cast<char **>(Mtx_alloc(dbcv_mtxid(), sizeof(char *)));
        if (empty == nullptr) {
            static char *fallback[1] = {nullptr};
            return fallback;
        }
    }
    // Reset on each call, so an entry a caller wrote into the shared array does not show up in
    // later empty answers.
    empty[0] = nullptr;
    return empty;
}

// Answers the check that was installed before, so a caller can put it back afterwards. Passing
// null lifts the rule.
Dbcv_attr_read_check Dbcv_set_attr_read_check(Dbcv_attr_read_check check)
{
    Dbcv_attr_read_check before = state().read_check;
    state().read_check = check;
    return before;
}

Dbcv_attr_read_check Dbcv_get_attr_read_check(void) { return state().read_check; }

Dbcv_attr_read_all_check Dbcv_set_attr_read_all_check(Dbcv_attr_read_all_check check)
{
    Dbcv_attr_read_all_check before = state().read_all;
    state().read_all = check;
    return before;
}

// 1 when no text can be withheld: either no check is installed or the read-all callback says so. A
// check without that callback gives 0, so callers must then ask attribute by attribute.
int Dbcv_attr_reads_all(void)
{
    if (state().read_check == nullptr)
        return 1;
    return state().read_all != nullptr && state().read_all() != 0;
}

int Dbcv_attr_readable(CVID cv, const char *attribute)
{
    QVD_NIL(attribute);
    Dbcv_attr_read_check check = state().read_check;
    if (check == nullptr)
        return 1;
    // The check runs between taking a tag and clearing with it, so a refusal reaches the caller as
    // 0 and not as messages left on the stack.
    int tag = etag_tag();
    int readable = check(cv, attribute) != 0;
    estk_clear(tag);
    etag_untag(tag);
    return readable;
}

int Dbcv_browse_column(const char *name)
{
    // The match is exact, including case; 0 means unknown.
    QVD_NIL(name);
    for (const Column &c : COLUMNS)
        if (strcmp(name, c.name) == 0)
            return c.code;
    return 0;
}

/* ---- children of a project node ------------------------------------------------------- */

int Dbcv_bsites_bindings_attrs_query(CVID assembly, CVID parent, char **names, MTXID ctx)
{
    QVD_NIL(names);
    QVD_ASSERT(ctx != MTXID_BAD);
    const dbbrowse::AccFields &acc = acc_fields();
    std::vector<int> codes;
    for (char **n = names; *n != nullptr; ++n) {
        // Tested before the name is added, so exactly DBCV_BROWSE_MAX_COLUMNS names are accepted
        // and one more is refused.
        if (codes.size() >= DBCV_BROWSE_MAX_COLUMNS) {
            ESTK_PUSH(EMI_WARNING, DBCV_MSG_BROWSE,
                      "more than " + std::to_string(DBCV_BROWSE_MAX_COLUMNS) + " column names");
            return 0;
        }
        int code = Dbcv_browse_column(*n);
        // An unknown name ends the call with 0 and pushes no message here, unlike the two refusals
        // beside it.
        if (code == 0)
            return 0;
        if ((code == DBCV_COL_CREATED_IN_LOCAL && acc.created_in < 0) ||
            (code == DBCV_COL_MODIFIABLE_IN_LOCAL && acc.modifiable_in < 0)) {
            ESTK_PUSH(EMI_WARNING, DBCV_MSG_BROWSE,
                      std::string("column ") + *n + " needs an acceleration attribute this database lacks");
            return 0;
        }
        codes.push_back(code);
    }
    State &st = state();
    // Cleared before the query runs, so after a failure from here on the getters answer null and
    // not the lists of an earlier call.
    st.cvs = st.bsites = nullptr;
    st.attrs = nullptr;
    // Parent 0 asks for the children directly under the assembly itself.
    if (parent == 0)
        parent = assembly;
    Combined q(ctx, codes);
    if (!dbbrowse::children(assembly, parent, acc, combined_row, &q))
        return 0;
    Entid *cvs = q.cvs.finish();
    char **texts = q.texts.finish();
    if (cvs == nullptr || texts == nullptr)
        return 0;
    // The two counts tell whether sites without a binding have to be added. A failed first count
    // skips the second, and both failures end in the same test.
    int sites = dbbrowse::count(assembly, parent, 0);
    int bindings = sites < 0 ? -1 : dbbrowse::count(assembly, parent, 1);
    if (bindings < 0)
        return 0;
    Entid *bsites = nullptr;
    if (bindings >= sites) {
        bsites = q.bsites.finish();
    } else {
        /* The empty sites first, then the sites of the rows. */
        Ids all(ctx);
        if (!dbbrowse::empty_sites(assembly, parent, empty_site, &all))
            return 0;
        // The rows' sites follow the empty ones, so the list is shifted against cvs: with 2 empty
        // sites and 3 rows it has 5 entries, and the site of cvs[0] is bsites[2].
        for (size_t i = 0; i < q.bsites.count(); i++)
            if (!all.add(q.bsites.data()[i]))
                return 0;
        bsites = all.finish();
    }
    if (bsites == nullptr)
        return 0;
    // Published together and only after every step has succeeded, so the getters never answer
    // lists of different queries.
    st.cvs = cvs;
    st.bsites = bsites;
    st.attrs = texts;
    return 1;
}

Entid *Dbcv_bsites_bindings_attrs_getcvs(void) { return state().cvs; }
Entid *Dbcv_bsites_bindings_attrs_getbsites(void) { return state().bsites; }
char **Dbcv_bsites_bindings_attrs_getattrs(void) { return state().attrs; }

/* ---- counts and bind times -------------------------------------------------------------- */

Entid *Dbcv_children_bs_count_ary(CVID assembly, CVID parent)
{
    MTXID ctx = fresh(state().bs_count, "dbcv_children_bs_count_ary");
    if (ctx == MTXID_BAD) {
        static Entid none[1] = {0};
        return none;
    }
    // The result is flat: child id, count, child id, count, then 0. Read it in steps of two.
    Ids list(ctx);
    auto pair = [](void *arg, int child, int count) {
        auto *l = static_cast<Ids *>(arg);
        return l->add(child) && l->add(count);
    };
    if (!dbbrowse::bs_counts(assembly, parent, pair, &list))
        return empty_entids(ctx);
    Entid *ids = list.finish();
    return ids != nullptr ? ids : empty_entids(ctx);
}

char **Dbcv_children_bindtime_ary(CVID assembly, CVID parent)
{
    MTXID ctx = fresh(state().bindtime, "dbcv_children_bindtime_ary");
    if (ctx == MTXID_BAD)
        return dbcv_empty_strarr();
    // Three texts a row, name, child id and time, with a null pointer after the last.
    Texts list(ctx);
    auto row = [](void *arg, const char *name, int child, int time) {
        auto *l = static_cast<Texts *>(arg);
        return l->add(name) && l->add(decimal(child).c_str()) && l->add(decimal(time).c_str());
    };
    if (!dbbrowse::bindtimes(assembly, parent, row, &list))
        return dbcv_empty_strarr();
    char **texts = list.finish();
    return texts != nullptr ? texts : dbcv_empty_strarr();
}

/* ---- attribute text of a set ------------------------------------------------------------- */

namespace {

// Accumulator of Dbcv_pts_browse_query. It only borrows attribute and allowed, which must outlive
// the query.
struct Pts {
    Texts texts;
    size_t cut;
    const char *attribute;
    const std::vector<int> *allowed; /* the ids the sub-query may yield; null: all */
    Pts(MTXID ctx, size_t c, const char *a, const std::vector<int> *ids)
        : texts(ctx), cut(c), attribute(a), allowed(ids)
    {
    }
};

// Adds three texts for each answered row: the id, the shortened name and the attribute text.
// Returning true for a row that is left out lets the query go on; false reports that memory ran
// out.
bool pts_row(void *arg, int id, const char *name, const char *text)
{
    auto *p = static_cast<Pts *>(arg);
    /* An id the sub-query selected only through attribute values the caller may not read
     * is no row of the answer. */
    if (p->allowed != nullptr && !std::binary_search(p->allowed->begin(), p->allowed->end(), id))
        return true;
    // Only the length of the prefix counts; the name is not compared with it. With "proj/" (5
    // characters) "proj/gear" becomes "gear", and a name of 5 characters or fewer becomes empty.
    const char *shortened = strlen(name) > p->cut ? name + p->cut : "";
    bool readable = Dbcv_attr_readable(id, p->attribute) != 0;
    // An unreadable text is blanked but its row stays, so the caller still sees the component
    // version.
    return p->texts.add(decimal(id).c_str()) && p->texts.add(shortened) && p->texts.add(readable ? text : "");
}

} // namespace

char **Dbcv_pts_browse_query(const char *subquery, const char *prefix, const char *attribute)
{
    QVD_NIL(subquery);
    QVD_NIL(prefix);
    QVD_NIL(attribute);
    MTXID ctx = fresh(state().pts, "dbcv_pts_browse_query");
    if (ctx == MTXID_BAD)
        return dbcv_empty_strarr();
    // The caller's sub-query is not pasted in as given: it must parse as a select, and its
    // literals travel as bound values. A refusal is reported with the reason and the position.
    dbqg::Tail sub;
    if (!dbqg::parse_select(subquery, sub)) {
        ESTK_PUSH(EMI_WARNING, DBQ_MSG_REFUSED, sub.error.c_str(), static_cast<int>(sub.at));
        return dbcv_empty_strarr();
    }
    std::string text = "select compver.id, compver.name, attrib.textval from compver, attrib "
                       "where attrib.is_attr_of = compver.id and attrib.name = ? and compver.id in ( " +
                       sub.text + " )";
    // The order must follow the placeholders in the text: the attribute name comes first, since
    // its ? stands before the sub-query, then the literals in the order they were parsed.
    std::vector<dbbrowse::Value> values;
    dbbrowse::Value name;
    name.text = attribute;
    name.width = 33;
    values.push_back(std::move(name));
    for (const dbqg::Literal &l : sub.literals) {
        dbbrowse::Value v;
        v.is_int = l.is_int;
        v.number = l.number;
        v.text = l.text;
        v.width = static_cast<int>(l.text.size()) + 1;
        values.push_back(std::move(v));
    }
    std::vector<int> allowed;
    // Three outcomes: 0 is a failure and gives the empty list, a positive value makes pts_row
    // filter by allowed, and a negative one lets all rows through.
    int checked = dbq::readable_ids(sub, sub.column, sub.from, "dbcv_pts_browse_query", allowed);
    if (checked == 0)
        return dbcv_empty_strarr();
    Pts p(ctx, strlen(prefix), attribute, checked > 0 ? &allowed : nullptr);
    if (!dbbrowse::pts(text, values, pts_row, &p))
        return dbcv_empty_strarr();
    char **rows = p.texts.finish();
    return rows != nullptr ? rows : dbcv_empty_strarr();
}

/* ---- distinct values ---------------------------------------------------------------------- */

char **Dbcv_get_uniq_projnames(const char *owner, const char *status)
{
    // The text already has its where clause, hence the true and the same "and" form for both
    // clauses of each filter.
    return distinct(state().projnames, "dbcv_get_uniq_projnames",
                    "select unique name from compver where cvtype = 'project'", true,
                    {{owner, " and owner = ?", " and owner = ?", DBCV_OWNER_MAX + 1},
                     {status, " and status = ?", " and status = ?", 17}});
}

char **Dbcv_get_uniq_subsystems(const char *cvtype, char *name)
{
    // Normalizes the caller's buffer in place, so name must be writable and may read differently
    // after the call.
    if (name != nullptr && *name != '\0')
        String_ToNormalWI(name);
    return distinct(state().subsystems, "dbcv_get_uniq_subsystems", "select unique subsystem from compver ", false,
                    {{cvtype, " where cvtype = ?", " and cvtype = ?", DBCV_CVTYPE_MAX + 1},
                     {name, " where name = ?", " and name = ?", DBCV_NAME_MAX + 1}});
}

char **Dbcv_get_uniq_versions(const char *subsystem, const char *cvtype, char *name, const char *owner,
                              const char *status)
{
    // As in Dbcv_get_uniq_subsystems, the name is changed in the caller's own buffer before it is
    // bound.
    if (name != nullptr && *name != '\0')
        String_ToNormalWI(name);
    return distinct(state().versions, "dbcv_get_uniq_versions", "select unique version from compver", false,
                    {{subsystem, " where subsystem = ?", " and subsystem = ?", DBCV_SUBSYSTEM_MAX + 1},
                     {cvtype, " where cvtype = ?", " and cvtype = ?", DBCV_CVTYPE_MAX + 1},
                     {name, " where name = ?", " and name = ?", DBCV_NAME_MAX + 1},
                     {owner, " where owner = ?", " and owner = ?", DBCV_OWNER_MAX + 1},
                     {status, " where status = ?", " and status = ?", 17}});
}

// Finds the highest number used as a subsystem, with or without the prefix, among the rows of this
// cvtype and name. With prefix "p" the subsystems "p3", "12", "p7a" and "x" give 12. The answer is
// 0 when none is a number and -1 when no context could be opened. It goes through
// Dbcv_get_uniq_subsystems, so it normalizes name and ends the life of that function's last
// result.
int Dbcv_get_max_instance(const char *cvtype, char *name, const char *prefix)
{
    char **subsystems = Dbcv_get_uniq_subsystems(cvtype, name);
    if (state().subsystems == MTXID_BAD)
        return -1;
    size_t cut = prefix != nullptr ? strlen(prefix) : 0;
    int highest = 0;
    for (char **s = subsystems; *s != nullptr; ++s) {
        const char *rest = *s;
        if (cut > 0 && strncmp(rest, prefix, cut) == 0)
            rest += cut;
        // strtol would accept leading blanks and signs, and would read an empty text as 0 with
        // nothing left over; requiring a digit first rules these out.
        if (!isdigit(static_cast<unsigned char>(rest[0])))
            continue;
        char *end = nullptr;
        errno = 0;
        long v = strtol(rest, &end, 10);
        // The whole rest must be digits. errno catches values beyond long, and the INT_MAX test
        // those that fit a wider long but not the int result.
        if (*end == '\0' && errno == 0 && v <= INT_MAX && v > highest)
            highest = static_cast<int>(v);
    }
    return highest;
}
