// Runs SQL against the relate table, whose rows pair two component versions under a name. Point
// lookups and changes are single statements with values bound to "?" markers; the two listings
// that fetch here keep a prepared cursor between calls and gather rows into memory of an Mtx
// context. The host variables hold addresses, so the bound values must outlive the statement.
// Outcomes are read from sqlca or from a negative result, reported through Dbad_sqlerr, and turned
// into 0, null or an empty list.
#define QVD_SRC "src/dbi/dbre_tessaron"
/*
 * dbre_tessaron.cpp - the statements of the relationship rows over the Tessaron server:
 * existence, creation time, insert, delete, the neighbour queries, the names of a
 * component version's relationships and the filtered listing.
 */
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dbi/dbad.h"
#include "dbi/dblist.h"
#include "dbi/dbre.h"
#include "dbi/dbre_sql.h"
#include "dbi/dbkept_tessaron.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"
#include "dbutil/esqlvar.h"
#include "util/qvd.h"

namespace {

// Rejects keys that can name no row: ids 0 and -1, and a null or empty name. The two lookups that
// call it answer 0 for such keys without asking the server.
bool dbre_bad(CVID from, const char *name, CVID to)
{
    return from == 0 || from == -1 || to == 0 || to == -1 || name == nullptr || *name == '\0';
}

/* The name as the host variable of a text of at most DBRE_NAME_MAX characters. */
sqlvar dbre_name(const char *name)
{
    // The length is the fixed capacity, not that of this text, and sqldata points at the caller's
    // characters. The cast only satisfies the non-const field; use the result for input values
    // alone.
    sqlvar v{};
    v.sqltype = CVCHARTYPE;
    v.sqllen = DBRE_NAME_MAX + 1;
    v.sqldata = const_cast<char *>(name);
    return v;
}

/* The shared empty text list of Dbre_relationships's failures. */
char **dbre_empty()
{
    static char *none[1] = {nullptr};
    // Set again on each call because callers receive the writable array itself and may have stored
    // something in it.
    none[0] = nullptr;
    return none;
}

// Carries one row's key through the void pointer of a retried statement; name is borrowed from the
// caller.
struct Key {
    int from, to;
    const char *name;
};

/* The state of the listing: the last text prepared as "relate_qid" and the context of the
 * last listing made without a caller's context. */
struct Listing {
    std::string text;
    dbkept::Kept kept{"relate_qid", "relate_c"};
    MTXID own = MTXID_BAD;
};

// A function-local static, so the listing and dbre_free_relate_qid share one prepared cursor,
// built on first use.
Listing &dbre_listing()
{
    static Listing listing;
    return listing;
}

} // namespace

int dbre_relate_exists(CVID from, const char *name, CVID to)
{
    if (dbre_bad(from, name, to))
        return 0;
    static sqli_curs_rec rec;
    static constexpr const char *text = "select count(*) from relate where from_cv = ? and to_cv = ? and name = ?";
    // Everything the retried statement reads or writes travels in this struct, since the lambda
    // below captures nothing and receives only a void pointer.
    struct Args {
        Key key;
        int count;
        int16_t ind;
    } args{{from, to, name}, 0, 0};
    // Host variables are rebuilt on each attempt, and the result is left in sqlca, which is
    // examined once the retries are over.
    auto run = [](void *a) {
        auto *s = static_cast<Args *>(a);
        sqlvar in[] = {esqlv::int_var(&s->key.from), esqlv::int_var(&s->key.to), dbre_name(s->key.name)};
        sqlvar out[] = {esqlv::int_var(&s->count, &s->ind)};
        sqli_slct(1, &rec, text, 3, in, 1, out, 1, 0, nullptr, 0);
    };
    Dbs_echo("dbre_relate_exists", text);
    Dbad_retry(DBAD_RETRY_LOCK, "dbre_relate_exists", run, &args);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr("dbre_relate_exists");
        return 0;
    }
    // A null count, shown by a negative indicator, is treated as no row.
    return sqlca.sqlcode != SQLNOTFOUND && args.ind >= 0 && args.count > 0;
}

// Returns 1 and sets *time only when a row with a non-null time is found; otherwise returns 0 and
// leaves *time alone, so a failure and an absent row look the same to the caller.
int Dbre_relation_create_time(CVID from, const char *name, CVID to, int *time)
{
    QVD_NIL(time);
    if (dbre_bad(from, name, to))
        return 0;
    static sqli_curs_rec rec;
    static constexpr const char *text = "select create_time from relate where from_cv = ? and to_cv = ? and name = ?";
    int f = from, t = to, value = 0;
    int16_t ind = 0;
    sqlvar in[] = {esqlv::int_var(&f), esqlv::int_var(&t), dbre_name(name)};
    sqlvar out[] = {esqlv::int_var(&value, &ind)};
    Dbs_echo("dbre_relation_create_time", text);
    sqli_slct(1, &rec, text, 3, in, 1, out, 1, 0, nullptr, 0);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr("dbre_relation_create_time");
        return 0;
    }
    if (sqlca.sqlcode == SQLNOTFOUND || ind < 0)
        return 0;
    *time = value;
    return 1;
}

int dbre::insert(CVID from, const char *name, CVID to, int time)
{
    static sqli_stmt_rec rec;
    static constexpr const char *text = "insert into relate (from_cv, to_cv, name, create_time) values (?, ?, ?, ?)";
    // Printed by hand rather than through Dbs_echo because that would show only the "?" markers
    // and not the values.
    if (qvd_debug != 0) {
        printf("%s insert into relate (from_cv, to_cv, name, create_time) values (%d, %d, %s, %d)\n",
               "dbre_relate_create", from, to, name, time);
        fflush(stdout);
    }
    int f = from, t = to, when = time;
    sqlvar in[] = {esqlv::int_var(&f), esqlv::int_var(&t), dbre_name(name), esqlv::int_var(&when)};
    if (sqli_stmt(1, &rec, text, 4, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0) < 0) {
        // The duplicate is tested before reporting, so a row that already exists leaves no error
        // from here.
        if (Dbad_is_sqlerr_dupkey())
            return 0;
        Dbad_sqlerr("dbre_relate_create");
        return -1;
    }
    return 1;
}

// Needs an open transaction. Only a negative result counts as failure, so a key that matches no
// row still gives 1.
int Dbre_set_relation_create_time(CVID from, const char *name, CVID to, int time)
{
    QVD_NIL(name);
    QVD_ASSERT(Dbt_intransac());
    static sqli_stmt_rec rec;
    static constexpr const char *text =
        "update relate set create_time = ? where from_cv = ? and to_cv = ? and name = ?";
    int when = time, f = from, t = to;
    sqlvar in[] = {esqlv::int_var(&when), esqlv::int_var(&f), esqlv::int_var(&t), dbre_name(name)};
    Dbs_echo("dbre_set_relation_create_time", text);
    if (sqli_stmt(1, &rec, text, 4, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0) < 0) {
        Dbad_sqlerr("dbre_set_relation_create_time");
        return 0;
    }
    return 1;
}

// Needs an open transaction. Removing a relationship that does not exist also succeeds, since only
// a negative SQLCODE gives 0.
int Dbre_unrelate(CVID from, const char *name, CVID to)
{
    QVD_NIL(name);
    QVD_ASSERT(Dbt_intransac());
    static sqli_stmt_rec rec;
    static constexpr const char *text = "delete from relate where from_cv = ? and to_cv = ? and name = ?";
    Key key{from, to, name};
    auto run = [](void *a) {
        auto *k = static_cast<Key *>(a);
        sqlvar in[] = {esqlv::int_var(&k->from), esqlv::int_var(&k->to), dbre_name(k->name)};
        sqli_stmt(1, &rec, text, 3, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    };
    Dbs_echo("dbre_unrelate", text);
    Dbad_retry(DBAD_RETRY_LOCK, "dbre_unrelate", run, &key);
    // The lambda drops sqli_stmt's result, so the final attempt is judged by sqlca.
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr("dbre_unrelate");
        return 0;
    }
    return 1;
}

int dbre::delete_all(CVID cv)
{
    static sqli_stmt_rec rec;
    static constexpr const char *text = "delete from relate where from_cv = ? or to_cv = ?";
    // Each "?" takes its own host variable, although both carry the same id.
    int a = cv, b = cv;
    sqlvar in[] = {esqlv::int_var(&a), esqlv::int_var(&b)};
    Dbs_echo("dbre_unrelate_all", text);
    if (sqli_stmt(1, &rec, text, 2, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0) < 0) {
        Dbad_sqlerr("dbre_unrelate_all");
        return 0;
    }
    return 1;
}

// Direction 0 finds the versions that point at cv; any other value finds those cv points at. With
// a row from 5 to 7, asking about 7 with direction 0 yields 5, and asking about 5 with direction 1
// yields 7.
Entid *Dbre_related_cvs(CVID cv, const char *name, int direction, MTXID ctx)
{
    QVD_NIL(name);
    const char *text = direction == 0 ? "select unique from_cv from relate where to_cv = ? and name = ?"
                                      : "select unique to_cv from relate where from_cv = ? and name = ?";
    int id = cv;
    sqlvar vars[] = {esqlv::int_var(&id), dbre_name(name)};
    sqlda in = esqlv::descriptor(vars, 2);
    return Dbad_fetch_entids(text, &in, ctx);
}

void dbre_relnames_sqlerr(const char *function)
{
    // Reporting comes before the close, which is itself a server call and could replace the error
    // in sqlca. A null function means there is no SQL error to report, only a cursor to close.
    if (function != nullptr)
        Dbad_sqlerr(function);
    sqli_curs *curs = sqli_curs_locate(1, "relnames_c", SQLI_LOC_CURSOR);
    if (curs != nullptr)
        sqli_curs_close(1, curs);
}

// Gives each name once, whichever end cv is on. Failures return the shared empty list, so callers
// cannot tell them from a version without relationships, and that list does not belong to ctx.
char **Dbre_relationships(CVID cv, MTXID ctx)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    static constexpr const char *text = "select unique name from relate where from_cv = ? or to_cv = ?";
    static dbkept::Kept kept{"relnames_qid", "relnames_c"};
    if (!kept.prepare(text, "dbre_relationships"))
        return dbre_empty();
    sqli_curs *curs = kept.curs;
    int a = cv, b = cv;
    sqlvar vars[] = {esqlv::int_var(&a), esqlv::int_var(&b)};
    sqlda in = esqlv::descriptor(vars, 2);
    if (sqli_curs_open(1, curs, &in, nullptr, nullptr, 1, 0) < 0) {
        Dbad_sqlerr("dbre_relationships");
        return dbre_empty();
    }
    char name[DBRE_NAME_MAX + 1];
    int16_t ind = 0;
    sqlvar var = esqlv::text_out(name, sizeof name, &ind);
    sqlda out = esqlv::descriptor(&var, 1);
    sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
    dblist::TextList list(ctx);
    for (;;) {
        if (sqli_curs_fetch(1, curs, nullptr, &out, nullptr, &next) < 0) {
            dbre_relnames_sqlerr("dbre_relationships");
            return dbre_empty();
        }
        if (sqlca.sqlcode == SQLNOTFOUND)
            break;
        // A failed add is not an SQL error, hence the null function: the cursor is closed and
        // nothing is reported.
        if (!list.add(ind < 0 ? "" : name)) {
            dbre_relnames_sqlerr(nullptr);
            return dbre_empty();
        }
    }
    if (sqli_curs_close(1, curs) < 0) {
        Dbad_sqlerr("dbre_relationships");
        return dbre_empty();
    }
    char **names = list.finish();
    return names != nullptr ? names : dbre_empty();
}

int dbre_free_relate_qid(void)
{
    Listing &l = dbre_listing();
    // Forgetting the text first makes the next listing prepare again, even if the release fails.
    l.text.clear();
    return l.kept.release("dbre_query_relationships");
}

// Lists rows as a flat, null-terminated array of three texts each: from, to, name. Id 0 and a null
// or empty name mean no filter. Unlike Dbre_relationships, failure returns null, while no match
// returns an array holding just the terminator.
char **Dbre_query_relationships(CVID from, CVID to, const char *name, MTXID ctx)
{
    static constexpr const char *FUNCTION = "dbre_query_relationships";
    Listing &l = dbre_listing();
    std::string text = "select from_cv, to_cv, name from relate where";
    // The host variables point into this array, not into the vector, so they stay valid when the
    // vector grows.
    int values[2] = {from, to};
    std::vector<sqlvar> vars;
    if (from != 0) {
        text += " from_cv = ? and";
        vars.push_back(esqlv::int_var(&values[0]));
    }
    if (to != 0) {
        text += " to_cv = ? and";
        vars.push_back(esqlv::int_var(&values[1]));
    }
    if (name != nullptr && *name != '\0') {
        text += " name = ?";
        vars.push_back(dbre_name(name));
    }
    // Trims what the filters left dangling. With only from given, "where from_cv = ? and" loses
    // its " and"; with no filter at all, the bare " where" goes.
    for (const char *end : {" and", " where"})
        if (text.size() >= strlen(end) && text.compare(text.size() - strlen(end), strlen(end), end) == 0)
            text.erase(text.size() - strlen(end));
    // The text depends on which filters are present, not on their values, so calls with the same
    // combination reuse the prepared cursor.
    if (!l.kept.ready() || text != l.text) {
        if (!dbre_free_relate_qid() || !l.kept.prepare(text.c_str(), FUNCTION))
            return nullptr;
        l.text = text;
    }
    sqlda in = esqlv::descriptor(vars.data(), static_cast<int>(vars.size()));
    if (sqli_curs_open(1, l.kept.curs, &in, nullptr, nullptr, vars.empty() ? 0 : 1, 0) < 0) {
        Dbad_sqlerr(FUNCTION);
        return nullptr;
    }
    // Frees the previous listing made without a context, even when this call brings its own. Such
    // a result therefore lasts only until a later listing gets this far.
    if (l.own != MTXID_BAD) {
        Mtx_close(l.own);
        l.own = MTXID_BAD;
    }
    if (ctx == MTXID_BAD) {
        l.own = MTX_OPEN();
        ctx = l.own;
        if (ctx == MTXID_BAD) {
            sqli_curs_close(1, l.kept.curs);
            return nullptr;
        }
    }
    int f = 0, t = 0;
    char n[DBRE_NAME_MAX + 1];
    int16_t inds[3] = {};
    sqlvar outv[] = {esqlv::int_var(&f, &inds[0]), esqlv::int_var(&t, &inds[1]),
                     esqlv::text_out(n, sizeof n, &inds[2])};
    sqlda out = esqlv::descriptor(outv, 3);
    sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
    size_t room = 1024, used = 0;
    auto **texts = static_cast<char **>(Mtx_alloc(ctx, sizeof(char *) * room));
    // Closes the cursor so that the next listing can open it. Texts already copied stay in the
    // context until that is closed.
    auto fail = [&] {
        sqli_curs_close(1, l.kept.curs);
        return static_cast<char **>(nullptr);
    };
    if (texts == nullptr)
        return fail();
    for (;;) {
        if (sqli_curs_fetch(1, l.kept.curs, nullptr, &out, nullptr, &next) < 0) {
            Dbad_sqlerr(FUNCTION);
            return fail();
        }
        if (sqlca.sqlcode == SQLNOTFOUND)
            break;
        // A row needs three slots and the terminator one more. From 1024 slots, 341 rows fill
        // 1023; the next row finds one left and grows the array to 1536.
        if (room - used < 4) {
            room += room / 2;
            auto **grown = static_cast<char **>(Mtx_realloc(ctx, texts, sizeof(char *) * room));
            if (grown == nullptr)
                return fail();
            texts = grown;
        }
        char number[16];
        // A null id is listed as "-1". Sixteen bytes hold any 32-bit int with its sign and
        // terminator.
        for (int v : {inds[0] < 0 ? -1 : f, inds[1] < 0 ? -1 : t}) {
            snprintf(number, sizeof number, "%d", v);
            char *copy = static_cast<char *>(Mtx_copy(ctx, number, sizeof number));
            if (copy == nullptr)
                return fail();
            texts[used++] = copy;
        }
        const char *rel = inds[2] < 0 ? "" : n;
        char *copy = static_cast<char *>(Mtx_copy(ctx, rel, strlen(rel) + 1));
        if (copy == nullptr)
            return fail();
        texts[used++] = copy;
    }
    texts[used] = nullptr;
    if (sqli_curs_close(1, l.kept.curs) < 0) {
        Dbad_sqlerr(FUNCTION);
        return nullptr;
    }
    // Gives back the unused slots; if that yields null, the larger array is returned instead.
    auto **trimmed = static_cast<char **>(Mtx_realloc(ctx, texts, sizeof(char *) * (used + 1)));
    return trimmed != nullptr ? trimmed : texts;
}
