// Runs the component-version, bind and bsite statements through the sqli calls; success or failure
// is read from sqlca right after a call. Input values travel in sqlvar descriptors that only point
// at their storage, so that storage must stay in place until the statement has run. A kept cursor
// is prepared once and closed after use, so the next call can open it again. An empty list or a 0
// can mean an error as well as no row. Some answers are handed to dbreply, and binding and
// membership lookups ask it before the server.
#define QVD_SRC "src/dbi/dbq_tessaron"
/*
 * dbq_tessaron.cpp - the statements of the component-version queries over the Tessaron
 * server: the generic query with its deadlock fallback, sub-projects, the structure of
 * assemblies read from bind and bsite, and the two time writes of bind.
 */
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dbi/dbad.h"
#include "dbi/dbbs_sql.h"
#include "dbi/dbcv.h"
#include "dbi/dblist.h"
#include "dbi/dbq.h"
#include "dbi/dbkept_tessaron.h"
#include "dbi/dbreply_tessaron.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"
#include "dbutil/esqlvar.h"
#include "util/qvd.h"

namespace {

// The columns stand in the order of CvRow::vars, and the text ends after "from ", so a tail starts
// with its table list and must offer compver under that name.
constexpr const char *CVINFOQ_SELECT =
    "select unique compver.id, compver.status, compver.create_time, compver.modify_time, compver.owner, "
    "compver.is_asm, compver.is_model, compver.subsystem, compver.cvtype, compver.name, compver.version, "
    "compver.release, compver.is_product, compver.has_cvtype, compver.has_model, compver.has_super_type from ";
constexpr const char *CVINFOQ = "dbcv_fetch_cvinfo_query";

/* The generic query's prepared statement: kept while the same text comes again. */
struct CvinfoqState {
    // Empty when nothing may be matched: no query prepared, the last one released, or its text too
    // long to keep. A full query is never empty, so the comparison then fails and it is prepared
    // again.
    char text[DBQ_TEXT_KEPT] = "";
    dbkept::Kept kept{"cvinfoq_qid", "cvinfoq_c"};
};

// Shared by dbcv_fetch_cvinfo_query and free_cvinfoq_qid. There is one cursor for all tails, so a
// second run must not start while the first still fetches.
CvinfoqState &cvinfoq()
{
    static CvinfoqState state;
    return state;
}

/* One compver row as the generic query fetches it. */
struct CvRow {
    int id = 0, ctime = 0, mtime = 0, is_asm = 0, is_model = 0, release = 0, is_product = 0, type = 0, model = 0,
        super = 0;
    char status[DBCV_STATUS_MAX + 1], owner[DBCV_OWNER_MAX + 1], subsystem[DBCV_SUBSYSTEM_MAX + 1],
        cvtype[DBCV_CVTYPE_MAX + 1], name[DBCV_NAME_MAX + 1], version[DBCV_VERSION_MAX + 1];
    int16_t ind[16] = {};
    sqlvar vars[16];
    sqlda out;
    CvRow()
        : vars{esqlv::int_var(&id, &ind[0]),          esqlv::text_out(status, sizeof status, &ind[1]),
               esqlv::int_var(&ctime, &ind[2]),       esqlv::int_var(&mtime, &ind[3]),
               esqlv::text_out(owner, sizeof owner, &ind[4]), esqlv::int_var(&is_asm, &ind[5]),
               esqlv::int_var(&is_model, &ind[6]),    esqlv::text_out(subsystem, sizeof subsystem, &ind[7]),
               esqlv::text_out(cvtype, sizeof cvtype, &ind[8]), esqlv::text_out(name, sizeof name, &ind[9]),
               esqlv::text_out(version, sizeof version, &ind[10]), esqlv::int_var(&release, &ind[11]),
               esqlv::int_var(&is_product, &ind[12]), esqlv::int_var(&type, &ind[13]),
               esqlv::int_var(&model, &ind[14]),      esqlv::int_var(&super, &ind[15])},
          out(esqlv::descriptor(vars, 16))
    {
    }
    // vars and out hold addresses of this object's own members, so a copy would fetch into the
    // original row.
    CvRow(const CvRow &) = delete;
    /* NULL texts become empty, NULL integers 0, a NULL is_product -1. */
    void settle()
    {
        // The numbers are column positions: 1 is status, 4 owner, 7 to 10 subsystem to version.
        // Position 0, the id, is left alone because the caller tests ind[0] itself. The buffer
        // serves every row, so a NULL column could otherwise show the value of the row before.
        for (int i : {1, 4, 7, 8, 9, 10})
            if (ind[i] < 0)
                vars[i].sqldata[0] = '\0';
        for (int i : {2, 3, 5, 6, 11, 13, 14, 15})
            if (ind[i] < 0)
                *reinterpret_cast<int *>(vars[i].sqldata) = 0;
        if (ind[12] < 0)
            is_product = -1;
    }
};

/* The input descriptor of a query's bound values. */
struct Bound {
    std::vector<int> numbers;
    std::vector<sqlvar> vars;
    sqlda in{};
    // Both vectors get their full size before the loop, since the descriptors keep addresses into
    // them and later growth would leave those dangling. Texts are not copied, so the caller's
    // strings must live until the query is opened. A null input gives zero values.
    explicit Bound(const Dbq_input *input)
    {
        int n = input != nullptr ? input->count : 0;
        numbers.resize(static_cast<size_t>(n));
        vars.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
            const Dbq_value &v = input->values[i];
            if (v.is_int) {
                numbers[static_cast<size_t>(i)] = v.number;
                vars[static_cast<size_t>(i)] = esqlv::int_var(&numbers[static_cast<size_t>(i)]);
            } else {
                sqlvar s{};
                s.sqltype = CVCHARTYPE;
                s.sqllen = v.width;
                s.sqldata = const_cast<char *>(v.text);
                vars[static_cast<size_t>(i)] = s;
            }
        }
        in = esqlv::descriptor(vars.data(), n);
    }
};

// Both codes must match; any other error is not opened again. It reads sqlca, so ask before
// another SQL call overwrites it.
bool lock_retried() { return sqlca.sqlcode == -243 && esqlv::isam() == -111; }

/* A single-row select of one integer: 1 with *value, 0 no row or NULL, -1 error (mapped
 * under function). */
int dbq_select_int(sqli_curs_rec *rec, const char *function, const char *text, sqlvar *in, int nin, int *value)
{
    int16_t ind = 0;
    sqlvar out[] = {esqlv::int_var(value, &ind)};
    Dbs_echo(function, text);
    sqli_slct(1, rec, text, nin, in, 1, out, 1, 0, nullptr, 0);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr(function);
        return -1;
    }
    return sqlca.sqlcode == SQLNOTFOUND || ind < 0 ? 0 : 1;
}

/* A list through Dbad_fetch_entids with integer values and optionally one text. */
Entid *dbq_entids(const char *text, std::initializer_list<int> ints, const char *tag, MTXID ctx)
{
    std::vector<int> values(ints);
    std::vector<sqlvar> vars;
    // values no longer grows once its addresses are taken. The descriptor is built after the last
    // push_back, which may move vars.
    for (int &v : values)
        vars.push_back(esqlv::int_var(&v));
    if (tag != nullptr) {
        sqlvar s{};
        s.sqltype = CVCHARTYPE;
        s.sqllen = DBBS_TAG_MAX; /* the column's width: tags are looked up as they are stored */
        s.sqldata = const_cast<char *>(tag);
        vars.push_back(s);
    }
    sqlda in = esqlv::descriptor(vars.data(), static_cast<int>(vars.size()));
    return Dbad_fetch_entids(text, &in, ctx);
}

/* The lists with a cursor of their own, prepared once and kept. */
struct OwnCursor {
    dbkept::Kept kept;
    const char *text, *function;
    bool retry;
};

// first binds to the first question mark, second to the next. An SQL error gives an empty list,
// but a failure to add an id gives nullptr, so callers must expect both.
Entid *dbq_own_list(OwnCursor &c, CVID first, CVID second, MTXID ctx)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    if (!c.kept.prepare(c.text, c.function))
        return empty_entids(ctx);
    int values[2] = {first, second};
    sqlvar vars[] = {esqlv::int_var(&values[0]), esqlv::int_var(&values[1])};
    sqlda in = esqlv::descriptor(vars, 2);
    int value = 0;
    int16_t ind = 0;
    sqlvar var = esqlv::int_var(&value, &ind);
    sqlda out = esqlv::descriptor(&var, 1);
    /* The first row comes with the OPEN, which is what meets a lock. */
    struct Open {
        sqli_curs *curs;
        sqlda *in, *out;
    } open{c.kept.curs, &in, &out};
    auto run = [](void *a) {
        auto *o = static_cast<Open *>(a);
        dbreply::open_first(o->curs, o->in, 1, o->out);
    };
    if (c.retry)
        Dbad_retry(DBAD_RETRY_LOCK, c.function, run, &open);
    else
        run(&open);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr(c.function);
        return empty_entids(ctx);
    }
    sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
    dblist::IdList list(ctx);
    // The open already delivered the first row, so the first pass must not fetch or that row would
    // be lost. With rows 7 and 9, 7 comes from the open, 9 from the first fetch, and the second
    // fetch reports SQLNOTFOUND.
    for (bool first_row = true;; first_row = false) {
        if (!first_row && sqli_curs_fetch(1, c.kept.curs, nullptr, &out, nullptr, &next) < 0) {
            Dbad_sqlerr(c.function);
            sqli_curs_close(1, c.kept.curs);
            return empty_entids(ctx);
        }
        if (sqlca.sqlcode == SQLNOTFOUND)
            break;
        if (!list.add(ind < 0 ? -1 : value)) {
            sqli_curs_close(1, c.kept.curs);
            return nullptr;
        }
    }
    Entid *ids = list.count() == 0 ? empty_entids(ctx) : list.finish();
    if (sqli_curs_close(1, c.kept.curs) < 0) {
        Dbad_sqlerr(c.function);
        return empty_entids(ctx);
    }
    return ids;
}

} // namespace

// The text is emptied before the release, so even after a failed release the next query cannot
// match it and reuse the old cursor.
int free_cvinfoq_qid(void)
{
    auto &q = cvinfoq();
    q.text[0] = '\0';
    return q.kept.release("free_cvinfoq_qid");
}

// Works in stages: open with fallbacks, fetch and cache, and after a deadlock a second check of
// every id. The input values must match the question marks of tail in number and order. An error
// gives the same empty list as no match.
Entid *dbcv_fetch_cvinfo_query(MTXID ctx, const Dbq_input *input, const char *tail)
{
    QVD_NIL(tail);
    QVD_ASSERT(ctx != MTXID_BAD);
    auto &q = cvinfoq();
    // The number of rows that may be cached. With a size of 500 and a permanent end of 120, rows 0
    // to 379 may go into the cache and later ones are only listed.
    int room = Dbcv_cache_size() - Dbcv_cache_perm_end();
    std::string text = std::string(CVINFOQ_SELECT) + tail;
    Dbs_echo(CVINFOQ, text.c_str());
    // The whole text must be equal, tail included; the values may differ because they are bound at
    // each open.
    if (!q.kept.ready() || strcmp(q.text, text.c_str()) != 0) {
        if (!free_cvinfoq_qid())
            return empty_entids(ctx);
        if (!q.kept.prepare(text.c_str(), CVINFOQ, false))
            return empty_entids(ctx);
        if (text.size() < DBQ_TEXT_KEPT)
            snprintf(q.text, sizeof q.text, "%s", text.c_str());
        else
            q.text[0] = '\0';
    }
    Bound bound(input);
    CvRow row;
    /* The first row comes with the OPEN, which is what meets a deadlock or a lock. */
    auto open = [&] { dbreply::open_first(q.kept.curs, &bound.in, bound.in.sqld > 0 ? 1 : 0, &row.out); };
    open();
    /* A deadlock: read once more without locks, then confirm every row (below). */
    int before = Dbs_get_iso_level();
    bool dirty = false;
    // dirty is set only after the switch to level 0 has worked, so restore acts only when there is
    // a level to put back.
    if (sqlca.sqlcode < 0 && esqlv::isam() == -143) {
        fprintf(stderr, "DEADLOCK %s: %s\n", CVINFOQ, text.c_str());
        if (!Dbs_set_iso_level(0))
            return empty_entids(ctx);
        fprintf(stderr, "ISOLATION LEVEL=%d\n", Dbs_get_iso_level());
        dirty = true;
        open();
    }
    // This covers whichever open ran last, at the normal level or at level 0. When the tries run
    // out, sqlcode is still negative and the error exit below takes over.
    for (int i = 0; i < DBAD_LOCK_RETRIES && lock_retried(); i++)
        open();
    if (lock_retried())
        fprintf(stderr, "%s exceeded %d retry count\n", CVINFOQ, DBAD_LOCK_RETRIES);
    /* Every way out puts back the level that was in force before the query; an error is
     * mapped first, while the communication area still holds it. */
    auto restore = [&] {
        if (!dirty)
            return true;
        dirty = false;
        if (!Dbs_set_iso_level(before))
            return false;
        fprintf(stderr, "ISOLATION LEVEL=%d\n", Dbs_get_iso_level());
        return true;
    };
    // restore clears dirty, so the need to confirm is remembered apart from it.
    bool confirm = dirty;
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr(CVINFOQ);
        restore();
        return empty_entids(ctx);
    }
    sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
    dblist::IdList list(ctx);
    for (int n = 0;; n++) {
        if (n > 0 && sqli_curs_fetch(1, q.kept.curs, nullptr, &row.out, nullptr, &next) < 0) {
            Dbad_sqlerr(CVINFOQ);
            sqli_curs_close(1, q.kept.curs);
            restore();
            return empty_entids(ctx);
        }
        if (sqlca.sqlcode == SQLNOTFOUND)
            break;
        row.settle();
        if (!list.add(row.ind[0] < 0 ? -1 : row.id)) {
            sqli_curs_close(1, q.kept.curs);
            restore();
            return empty_entids(ctx);
        }
        /* Rows read without locks are not cached: the confirming reads cache them. */
        if (!confirm && n < room && Dbcv_get_cvinfo(row.id, 0) == nullptr)
            dbcv_fill_cache(row.id, row.status, row.ctime, row.mtime, row.owner, row.is_asm, row.is_model,
                            row.subsystem, row.cvtype, row.name, row.version, row.release, row.is_product,
                            row.type, row.model, row.super);
    }
    if (sqli_curs_close(1, q.kept.curs) < 0) {
        Dbad_sqlerr(CVINFOQ);
        restore();
        return empty_entids(ctx);
    }
    Entid *ids = list.count() == 0 ? empty_entids(ctx) : list.finish();
    if (ids == nullptr)
        return restore(), empty_entids(ctx);
    if (!confirm)
        return ids;
    // The level goes back first, because another read at level 0 would confirm nothing.
    if (!restore())
        return empty_entids(ctx);
    /* Confirm every id at committed read; a row gone in between is left out. */
    size_t kept = 0;
    // The list is closed up in place; kept never passes i, so no id is overwritten before it is
    // read. With ids 5, 8, 9 and row 8 gone, the result is 5, 9, 0.
    for (size_t i = 0; ids[i] != 0; i++) {
        fprintf(stderr, "cvid=%d\n", ids[i]);
        Dbcv_uncache(ids[i]);
        if (Dbcv_fetch_cvinfo(ids[i]) != nullptr)
            ids[kept++] = ids[i];
        else if (sqlca.sqlcode != SQLNOTFOUND)
            return empty_entids(ctx);
    }
    ids[kept] = 0;
    return ids;
}

// Appends the children of project that are assemblies to the caller's list. It returns 0 on
// failure, and ids added before the failure stay counted. After a successful open each exit closes
// the shared cursor, so that the next call can open it.
int dbcv_query_subprojs_i(CVID project, Dbq_list *list)
{
    QVD_NIL(list);
    static constexpr const char *text = "select unique compver.id from compver,bind where bind.has_child = compver.id "
                                        "and compver.is_asm = 1 and bind.has_asm = ?";
    static constexpr const char *function = "dbcv_query_subprojs_i";
    static dbkept::Kept kept{"cv_subprojs", "cv_subprojs_c"};
    if (!kept.prepare(text, function))
        return 0;
    sqli_curs *curs = kept.curs;
    sqlvar vars[] = {esqlv::int_var(&project)};
    sqlda in = esqlv::descriptor(vars, 1);
    if (sqli_curs_open(1, curs, &in, nullptr, nullptr, 1, 0) < 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    int value = 0;
    int16_t ind = 0;
    sqlvar var = esqlv::int_var(&value, &ind);
    sqlda out = esqlv::descriptor(&var, 1);
    sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
    for (;;) {
        if (sqli_curs_fetch(1, curs, nullptr, &out, nullptr, &next) < 0) {
            Dbad_sqlerr(function);
            sqli_curs_close(1, curs);
            return 0;
        }
        if (sqlca.sqlcode == SQLNOTFOUND)
            break;
        if (ind < 0) {
            sqli_curs_close(1, curs);
            return 0;
        }
        // Grows by half: room 100 becomes 150, with space for 151 ids, so one entry past room
        // stays free for an end mark, which is not written here. The list's pointer and room
        // change only after the allocation succeeded.
        if (list->count >= list->room) {
            int room = list->room + list->room / 2;
            auto *ids = static_cast<Entid *>(
                Mtx_realloc(list->ctx, list->ids, sizeof(Entid) * static_cast<size_t>(room + 1)));
            if (ids == nullptr) {
                sqli_curs_close(1, curs);
                return 0;
            }
            list->ids = ids;
            list->room = room;
        }
        list->ids[list->count++] = value;
    }
    if (sqli_curs_close(1, curs) < 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

/* ---- structure of assemblies ---------------------------------------------------------- */

Entid *Dbcv_asm_children(CVID assembly, MTXID ctx)
{
    return dbq_entids("select unique has_child from bind, compver \t\twhere has_asm = ? and has_child = compver.id "
                      "and is_asm > 0",
                      {assembly}, nullptr, ctx);
}

Entid *Dbcv_asm_members(CVID assembly, MTXID ctx)
{
    return dbq_entids("select unique has_child from bind where has_asm = ?", {assembly}, nullptr, ctx);
}

// Without the sqlcode test, an empty list left by an error could be recorded as a component
// version that has no parents.
Entid *Dbcv_asm_parents(CVID cv, MTXID ctx)
{
    Entid *parents = dbq_entids("select unique has_asm from bind where has_child = ?", {cv}, nullptr, ctx);
    if (parents != nullptr && sqlca.sqlcode >= 0)
        dbreply::parents_read(cv, parents);
    return parents;
}

// Goes down one level only; subtypes of subtypes take further calls.
Entid *Dbcv_subtypes(CVID type, MTXID ctx)
{
    return dbq_entids("select id from compver where has_super_type = ?", {type}, nullptr, ctx);
}

Entid *Dbcv_tagged_bsites(CVID cv, const char *tag, MTXID ctx)
{
    QVD_NIL(tag);
    return dbq_entids("select id from bsite where is_bsite_of = ? and tag = ?", {cv}, tag, ctx);
}

// The assembly is passed first because the has_asm mark comes first in the text, the reverse of
// the parameters here. Both have the same type, so a swap would compile and ask the wrong
// question.
Entid *Dbcv_children(CVID parent, CVID assembly, MTXID ctx)
{
    static OwnCursor c{{"children_qid", "children_c"},
                       "select unique has_child from bind where has_asm = ? and has_parent = ?",
                       "dbcv_fetch_children", false};
    return dbq_own_list(c, assembly, parent, ctx);
}

// The one list here with retry set: an open that meets a lock goes through Dbad_retry.
Entid *Dbcv_parents(CVID child, CVID assembly, MTXID ctx)
{
    static OwnCursor c{{"parents_qid", "parents_c"},
                       "select unique has_parent from bind where has_asm = ? and has_child = ?",
                       "dbcv_fetch_parents", true};
    return dbq_own_list(c, assembly, child, ctx);
}

Entid *Dbcv_bound_bsites(CVID child, CVID assembly, MTXID ctx)
{
    static OwnCursor c{{"bound_bs_qid", "bound_bs_c"},
                       "select unique has_bound_bs from bind where has_asm = ? and has_child = ?",
                       "dbcv_bound_bsites", false};
    return dbq_own_list(c, assembly, child, ctx);
}

// The root is the child whose parent is the assembly itself, so one id is bound twice: for
// assembly 40, the row with has_asm 40 and has_parent 40. 0 covers no row, a NULL child and an
// error.
CVID Dbcv_asm_root(CVID assembly)
{
    static sqli_curs_rec rec;
    int a = assembly, b = assembly, child = 0;
    sqlvar in[] = {esqlv::int_var(&a), esqlv::int_var(&b)};
    return dbq_select_int(&rec, "dbcv_asm_root", "select has_child from bind where has_asm = ? and has_parent = ?",
                          in, 2, &child) == 1
               ? child
               : 0;
}

CVID Dbcv_child_by_name(CVID parent, CVID assembly, const char *name)
{
    QVD_NIL(name);
    static sqli_curs_rec rec;
    int a = assembly, p = parent, child = 0;
    sqlvar in[] = {esqlv::int_var(&a), esqlv::int_var(&p), esqlv::text_in(name)};
    return dbq_select_int(&rec, "dbcv_child_by_name",
                          "select has_child from bind, compver where has_asm = ? and has_parent = ? \t\t and "
                          "has_child = compver.id and name = ?",
                          in, 3, &child) == 1
               ? child
               : 0;
}

// A row with child 31 is recorded as {true, 31} and a missing row as {false, 0}, so that both can
// be answered later without a query. An error records nothing, and the next call asks the server
// again.
CVID Dbcv_fetch_bindings(CVID assembly, BSID bsite)
{
    dbreply::Binding known{};
    if (dbreply::binding_known(assembly, bsite, &known))
        return known.child;
    static sqli_curs_rec rec;
    int a = assembly, s = bsite, child = 0;
    sqlvar in[] = {esqlv::int_var(&a), esqlv::int_var(&s)};
    int found = dbq_select_int(&rec, "dbcv_fetch_bindings",
                               "select has_child from bind where has_asm = ? and has_bound_bs = ?", in, 2, &child);
    /* A row whose child is null is kept as nothing known. */
    if (found == 1 || (found == 0 && sqlca.sqlcode == SQLNOTFOUND))
        dbreply::binding_read(assembly, bsite, {found == 1, found == 1 ? child : 0});
    return found == 1 ? child : 0;
}

// A no from member_known only means unknown, so the server then counts the rows. An error gives 0,
// just like a count of 0.
int Dbcv_is_member(CVID cv, CVID assembly)
{
    if (dbreply::member_known(cv, assembly))
        return 1;
    static sqli_curs_rec rec;
    int a = assembly, c = cv, count = 0;
    sqlvar in[] = {esqlv::int_var(&a), esqlv::int_var(&c)};
    return dbq_select_int(&rec, "dbcv_is_member", "select count ( * ) from bind where has_asm = ? and has_child = ?",
                          in, 2, &count) == 1 &&
           count > 0;
}

// The count itself is always a row, so a result of 0 means no bsite rows or an error.
int Dbcv_bsite_cnt(CVID cv)
{
    static sqli_curs_rec rec;
    int c = cv, count = 0;
    sqlvar in[] = {esqlv::int_var(&c)};
    return dbq_select_int(&rec, "dbcv_bsite_cnt", "select count ( * ) from bsite where is_bsite_of = ?", in, 1,
                          &count) == 1
               ? count
               : 0;
}

namespace {

// The first mark takes the time and the second the assembly, and every bind row of the assembly is
// changed. A result of 1 says the statement did not fail, not that a row matched. The caller must
// already be in a transaction.
int dbq_set_time(sqli_stmt_rec *rec, const char *function, const char *text, CVID assembly, int time)
{
    QVD_ASSERT(Dbt_intransac());
    int t = time, a = assembly;
    sqlvar in[] = {esqlv::int_var(&t), esqlv::int_var(&a)};
    Dbs_echo(function, text);
    if (sqli_stmt(1, rec, text, 2, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0) < 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

} // namespace

int Dbcv_set_sync_time(CVID assembly, int time)
{
    static sqli_stmt_rec rec;
    return dbq_set_time(&rec, "dbcv_set_sync_time", "update bind set sync_time = ? where has_asm = ?", assembly, time);
}

int Dbcv_set_wa_time(CVID assembly, int time)
{
    static sqli_stmt_rec rec;
    return dbq_set_time(&rec, "dbcv_set_wa_time", "update bind set wa_time = ? where has_asm = ?", assembly, time);
}

namespace {

/* The row buffers of dbq_fetch_rows. */
struct Rows {
    std::vector<int> ints;
    std::vector<std::vector<char>> texts;
    std::vector<const char *> text_ptrs;
    std::vector<int16_t> inds;
    std::vector<sqlvar> vars;
    Dbq_row_visit visit;
    void *arg;
    // The buffers reach their full size in the initializers because the descriptors keep pointers
    // into them. Indicators stand integers first, then texts: with 2 integers and 3 texts, the
    // first text uses inds[2].
    Rows(int nints, int ntexts, Dbq_row_visit v, void *a)
        : ints(static_cast<size_t>(nints)), texts(static_cast<size_t>(ntexts), std::vector<char>(DBQ_ROW_TEXT + 1)),
          text_ptrs(static_cast<size_t>(ntexts)), inds(static_cast<size_t>(nints + ntexts)), visit(v), arg(a)
    {
        for (size_t i = 0; i < ints.size(); i++)
            vars.push_back(esqlv::int_var(&ints[i], &inds[i]));
        for (size_t i = 0; i < texts.size(); i++)
            vars.push_back(esqlv::text_out(texts[i].data(), DBQ_ROW_TEXT + 1, &inds[ints.size() + i]));
    }
    // The row callback given to Dbad_fetch_rows. A NULL integer becomes -1 and a NULL text empty
    // before visit sees them. The buffers are reused for the next row, so visit must copy what it
    // wants to keep; its result is passed back unchanged.
    static int row(void *a)
    {
        auto *r = static_cast<Rows *>(a);
        for (size_t i = 0; i < r->ints.size(); i++)
            if (r->inds[i] < 0)
                r->ints[i] = -1;
        for (size_t i = 0; i < r->texts.size(); i++) {
            std::vector<char> &t = r->texts[i];
            if (r->inds[r->ints.size() + i] < 0)
                t[0] = '\0';
            // The buffer is one byte longer than DBQ_ROW_TEXT, so a text that fills the width
            // still gets its end.
            t[DBQ_ROW_TEXT] = '\0';
            r->text_ptrs[i] = t.data();
        }
        return r->visit(r->arg, r->ints.data(), r->text_ptrs.data());
    }
};

} // namespace

// The select list in text must name its integer columns first and its text columns after them, as
// the buffers are bound in that order. One integer column is the least allowed.
int dbq_fetch_rows(const char *function, const char *text, const Dbq_input *input, int nints, int ntexts,
                   Dbq_row_visit visit, void *arg)
{
    QVD_NIL(text);
    QVD_NIL(visit);
    QVD_ASSERT(nints >= 1 && ntexts >= 0 && nints + ntexts <= DBQ_ROW_COLUMNS);
    Bound in(input);
    Rows rows(nints, ntexts, visit, arg);
    sqlda out = esqlv::descriptor(rows.vars.data(), static_cast<int>(rows.vars.size()));
    return Dbad_fetch_rows(function, text, input != nullptr && input->count > 0 ? &in.in : nullptr, &out, Rows::row,
                           &rows);
}
