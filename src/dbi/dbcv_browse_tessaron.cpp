// Binds the values, runs the SQL and turns its rows into calls of the visitor the shared unit
// passes in, with NULL columns replaced or flagged on the way. The row queries share one path: the
// statement is made ready through its kept object, output variables are pointed at local buffers,
// and run() opens the cursor, fetches into those buffers and calls a lambda per row. Because each
// fetch overwrites the same buffers, a visitor must copy what it wants to keep. count() and
// distinct() bypass run(): one selects a single number, the other answers a finished list.
#define QVD_SRC "src/dbi/dbcv_browse_tessaron"
/*
 * dbcv_browse_tessaron.cpp - the statements of the browse queries over the Tessaron
 * server: the children of a project node with their columns, the site and binding
 * counts, the empty sites, the per-child counts and bind times, the attribute texts of a
 * set, and the distinct-values lists.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dbi/dbad.h"
#include "dbi/dbcv_browse.h"
#include "dbi/dbcv_browse_sql.h"
#include "dbi/dbkept_tessaron.h"
#include "dbi/dbs.h"
#include "dbutil/esqlvar.h"
#include "util/qvd.h"

namespace {

/* A statement kept prepared for the session, reported under its function's name. */
struct Kept {
    dbkept::Kept k;
    const char *function;
};

bool prepare(Kept &k, const char *text) { return k.k.prepare(text, k.function) != 0; }

/* Opens the cursor with the values, fetches every row into out and hands it to row();
 * 1, or 0 (an SQL error reported, or row() refused). */
template <typename Row>
int run(sqli_curs *curs, const char *function, sqlda *in, sqlda *out, Row row)
{
    // The sixth argument is 1 only when there are values to bind; a null or empty descriptor opens
    // the cursor without input.
    if (sqli_curs_open(1, curs, in, nullptr, nullptr, in != nullptr && in->sqld > 0 ? 1 : 0, 0) < 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
    for (;;) {
        // The error is reported before the cursor is closed, because the close is a database call
        // of its own and may change sqlca.
        if (sqli_curs_fetch(1, curs, nullptr, out, nullptr, &next) < 0) {
            Dbad_sqlerr(function);
            sqli_curs_close(1, curs);
            return 0;
        }
        // The end of the rows is not an error: a query that selects nothing answers 1 without
        // row() having been called.
        if (sqlca.sqlcode == SQLNOTFOUND)
            break;
        if (!row()) {
            sqli_curs_close(1, curs);
            return 0;
        }
    }
    // After a full read a failing close counts as a failure, although the visitor has already
    // received every row.
    if (sqli_curs_close(1, curs) < 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

/* The input of two integers. */
struct Two {
    int values[2];
    sqlvar vars[2];
    sqlda in;
    // in points at vars and vars point at values, so the object must stay alive, at the same
    // address, until the cursor has been read. values is declared first because members are
    // initialised in that order.
    Two(int a, int b) : values{a, b}, vars{esqlv::int_var(&values[0]), esqlv::int_var(&values[1])}
    {
        in = esqlv::descriptor(vars, 2);
    }
    // A copy would still point into the object it was copied from.
    Two(const Two &) = delete;
};

/* Values of a statement built at run time. */
struct Bound {
    std::vector<int> numbers;
    std::vector<sqlvar> vars;
    sqlda in{};
    explicit Bound(const std::vector<dbbrowse::Value> &values)
    {
        // Both vectors get their full size before the loop: the descriptor keeps the addresses of
        // their elements, and growing them later would move the elements away.
        numbers.resize(values.size());
        vars.resize(values.size());
        for (size_t i = 0; i < values.size(); i++) {
            const dbbrowse::Value &v = values[i];
            if (v.is_int) {
                numbers[i] = v.number;
                vars[i] = esqlv::int_var(&numbers[i]);
            } else {
                sqlvar s{};
                s.sqltype = CVCHARTYPE;
                s.sqllen = v.width;
                // The text is bound where it lies, not copied, so the caller's values must outlive
                // this object and the statement that uses it.
                s.sqldata = const_cast<char *>(v.text.c_str());
                vars[i] = s;
            }
        }
        in = esqlv::descriptor(vars.data(), static_cast<int>(vars.size()));
    }
    Bound(const Bound &) = delete;
};

using esqlv::Lob;

/* The browse statement: prepared again only when its text changes. */
struct PtsStmt {
    // Compared with the incoming text to decide whether the prepared statement can be reused.
    std::string text; /* kept while shorter than DBQ_TEXT_KEPT (1024) */
    dbkept::Kept kept{"pts_qid", "pts_c"};
    char *buffer = nullptr; /* the large-object copy every row reuses */
    MTXID ctx = MTXID_BAD;
};

PtsStmt &pts_stmt()
{
    static PtsStmt s;
    return s;
}

constexpr const char *PTS = "dbcv_pts_browse_query";

} // namespace

namespace dbbrowse {

int children(CVID assembly, CVID parent, const AccFields &acc, ChildVisit visit, void *arg)
{
    static Kept k{{"bind_attr_qid", "bs_child_attrs_c"}, "dbcv_bsites_bindings_attrs"};
    static std::string text;
    // The text is built from the acc of the first call only, while the output list below follows
    // the acc of each call. Every call must therefore pass the same field numbers, or columns and
    // buffers no longer match. With created_in 3 and modifiable_in -1 the list ends in ",
    // acc_key_3" and has fourteen columns.
    if (text.empty()) {
        text = "select id, status, compver.create_time, modify_time, owner, is_asm, subsystem, cvtype, name, "
               "version, has_bound_bs, release, is_product";
        if (acc.created_in >= 0)
            text += ", acc_key_" + std::to_string(acc.created_in);
        if (acc.modifiable_in >= 0)
            text += ", acc_key_" + std::to_string(acc.modifiable_in);
        text += " from compver, bind where compver.id = has_child and has_asm = ? and has_parent = ?";
    }
    if (!prepare(k, text.c_str()))
        return 0;
    Child row;
    int16_t ind[15] = {};
    // The entries stand in the order of the select list; a column added to one must be added at
    // the same place in the other, and the index lists in the lambda adjusted.
    std::vector<sqlvar> out = {
        esqlv::int_var(&row.id, &ind[0]),
        esqlv::text_out(row.status, sizeof row.status, &ind[1]),
        esqlv::int_var(&row.create_time, &ind[2]),
        esqlv::int_var(&row.modify_time, &ind[3]),
        esqlv::text_out(row.owner, sizeof row.owner, &ind[4]),
        esqlv::int_var(&row.is_asm, &ind[5]),
        esqlv::text_out(row.subsystem, sizeof row.subsystem, &ind[6]),
        esqlv::text_out(row.cvtype, sizeof row.cvtype, &ind[7]),
        esqlv::text_out(row.name, sizeof row.name, &ind[8]),
        esqlv::text_out(row.version, sizeof row.version, &ind[9]),
        esqlv::int_var(&row.bsite, &ind[10]),
        esqlv::int_var(&row.release, &ind[11]),
        esqlv::int_var(&row.is_product, &ind[12]),
    };
    /* The row buffers match the statement's columns: only the acceleration columns it
     * was built with. */
    if (acc.created_in >= 0)
        out.push_back(esqlv::int_var(&row.created_in, &ind[13]));
    // With created_in at -1 this becomes out[13] but still uses ind[14], so each indicator keeps a
    // fixed meaning whichever columns are selected.
    if (acc.modifiable_in >= 0)
        out.push_back(esqlv::int_var(&row.modifiable_in, &ind[14]));
    sqlda o = esqlv::descriptor(out.data(), static_cast<int>(out.size()));
    Two in(assembly, parent);
    return run(k.k.curs, k.function, &in.in, &o, [&] {
        // A negative indicator means NULL. The same row object serves all fetches, so NULL texts,
        // and the NULL numbers below, are reset here so that nothing from the previous child shows
        // through.
        for (int i : {1, 4, 6, 7, 8, 9})
            if (ind[i] < 0)
                out[static_cast<size_t>(i)].sqldata[0] = '\0';
        for (int i : {0, 2, 3, 5})
            if (ind[i] < 0)
                *reinterpret_cast<int *>(out[static_cast<size_t>(i)].sqldata) = 0;
        // For these columns the visitor must be able to tell NULL from 0, so they get a flag; the
        // number beside a raised flag has no meaning.
        row.bsite_null = ind[10] < 0;
        row.release_null = ind[11] < 0;
        row.is_product_null = ind[12] < 0;
        // A column that was not selected is reported as NULL too; its indicator is not consulted.
        row.created_in_null = acc.created_in < 0 || ind[13] < 0;
        row.modifiable_in_null = acc.modifiable_in < 0 || ind[14] < 0;
        return visit(arg, row);
    });
}

int count(CVID assembly, CVID parent, int bindings)
{
    static sqli_curs_rec sites_rec, bindings_rec;
    const char *text = bindings ? "select unique count ( * ) from bind where has_parent = ? and has_asm = ?"
                                : "select unique count ( * ) from bsite where is_bsite_of = ?";
    const char *function = "dbcv_bsites_bindings_attrs";
    int p = parent, a = assembly, n = 0;
    int16_t ind = 0;
    // The parent comes first because both statements begin with it; the site count passes a length
    // of 1 and so leaves the assembly out.
    sqlvar in[] = {esqlv::int_var(&p), esqlv::int_var(&a)};
    sqlvar out[] = {esqlv::int_var(&n, &ind)};
    Dbs_echo(function, text);
    sqli_slct(1, bindings ? &bindings_rec : &sites_rec, text, bindings ? 2 : 1, in, 1, out, 1, 0, nullptr, 0);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr(function);
        return -1;
    }
    // No row or a NULL counts as 0, which keeps -1 for errors alone.
    return sqlca.sqlcode == SQLNOTFOUND || ind < 0 ? 0 : n;
}

int empty_sites(CVID assembly, CVID parent, IdVisit visit, void *arg)
{
    static Kept k{{"empty_bs_qid", "empty_bs_c"}, "dbcv_bsites_bindings_attrs"};
    // "not in" needs has_bound_bs to be free of NULLs: a single NULL in the sub-select would make
    // the test unknown for the unused sites, and none would be returned.
    if (!prepare(k, "select unique bsite.id from bsite where bsite.is_bsite_of = ? and bsite.id not in ( select "
                    "has_bound_bs from bind where has_asm = ? and has_parent = ? )"))
        return 0;
    // One entry per mark, in the order of the text; the parent is bound twice, for the outer
    // select and for the sub-select.
    int values[3] = {parent, assembly, parent};
    sqlvar vars[] = {esqlv::int_var(&values[0]), esqlv::int_var(&values[1]), esqlv::int_var(&values[2])};
    sqlda in = esqlv::descriptor(vars, 3);
    int id = 0;
    int16_t ind = 0;
    sqlvar var = esqlv::int_var(&id, &ind);
    sqlda out = esqlv::descriptor(&var, 1);
    return run(k.k.curs, k.function, &in, &out, [&] { return visit(arg, ind < 0 ? -1 : id); });
}

int bs_counts(CVID assembly, CVID parent, PairVisit visit, void *arg)
{
    static Kept k{{"bsite_cnt_qid", "bsite_cnt_c"}, "dbcv_children_bs_count_ary"};
    // The join yields no row for a child without binding sites, so the visitor never hears of such
    // a child and gets no zero count for it.
    if (!prepare(k, "select is_bsite_of, count(*) from bsite, bind \t\twhere is_bsite_of = bind.has_child and "
                    "bind.has_asm = ? and \t\tbind.has_parent = ? group by is_bsite_of"))
        return 0;
    Two in(assembly, parent);
    int child = 0, n = 0;
    int16_t ind[2] = {};
    sqlvar vars[] = {esqlv::int_var(&child, &ind[0]), esqlv::int_var(&n, &ind[1])};
    sqlda out = esqlv::descriptor(vars, 2);
    return run(k.k.curs, k.function, &in.in, &out,
               [&] { return visit(arg, ind[0] < 0 ? -1 : child, ind[1] < 0 ? 0 : n); });
}

int bindtimes(CVID assembly, CVID parent, BindtimeVisit visit, void *arg)
{
    static Kept k{{"bindtime_qid", "bindtime_c"}, "dbcv_children_bindtime_ary"};
    // One row per binding: a child bound twice under the parent is visited twice, each time with
    // that binding's create_time.
    if (!prepare(k, "select compver.name, bind.has_child, bind.create_time \t\tfrom compver, bind where has_asm = ? "
                    "and \t\thas_parent = ? and has_child = compver.id"))
        return 0;
    Two in(assembly, parent);
    char name[DBCV_NAME_MAX + 1];
    int child = 0, time = 0;
    int16_t ind[3] = {};
    sqlvar vars[] = {esqlv::text_out(name, sizeof name, &ind[0]), esqlv::int_var(&child, &ind[1]),
                     esqlv::int_var(&time, &ind[2])};
    sqlda out = esqlv::descriptor(vars, 3);
    return run(k.k.curs, k.function, &in.in, &out, [&] {
        return visit(arg, ind[0] < 0 ? "" : name, ind[1] < 0 ? -1 : child, ind[2] < 0 ? 0 : time);
    });
}

} // namespace dbbrowse

int dbcv_free_pts_qid(void)
{
    PtsStmt &p = pts_stmt();
    // Forgotten before the release, so that even if the release fails the old text cannot match a
    // later call.
    p.text.clear();
    return p.kept.release("dbcv_free_pts_qid");
}

namespace dbbrowse {

int pts(const std::string &text, const std::vector<Value> &values, PtsVisit visit, void *arg)
{
    PtsStmt &p = pts_stmt();
    Dbs_echo(PTS, text.c_str());
    // A statement of 1023 characters is remembered and reused when the same text comes again; one
    // of 1024 or more is prepared on each call.
    if (!p.kept.ready() || text.size() >= 1024 || text != p.text) {
        if (!dbcv_free_pts_qid())
            return 0;
        if (!p.kept.prepare(text.c_str(), PTS, false))
            return 0;
        // Set only after the prepare succeeded; a failed one leaves the remembered text cleared,
        // and the next call prepares again.
        p.text = text.size() < 1024 ? text : std::string();
    }
    // Opened once and then kept, since the reused large-object buffer lives in it between calls.
    if (p.ctx == MTXID_BAD && (p.ctx = Mtx_open("dbcv_pts_blob", __LINE__)) == MTXID_BAD)
        return 0;
    Bound in(values);
    int id = 0;
    char name[DBCV_NAME_MAX + 1];
    int16_t ind[2] = {};
    Lob lob;
    sqlvar vars[] = {esqlv::int_var(&id, &ind[0]), esqlv::text_out(name, sizeof name, &ind[1]), lob.var()};
    sqlda out = esqlv::descriptor(vars, 3);
    return run(p.kept.curs, PTS, &in.in, &out, [&] {
        // The old buffer is handed in and the answer stored back, as the copy may lie at a new
        // address. The visitor's text pointer is therefore good only until the next row. A null
        // answer ends the loop through run(), which closes the cursor.
        char *copy = Dbs_handle_blob(&lob.loc, p.buffer, p.ctx);
        if (copy == nullptr)
            return false;
        p.buffer = copy;
        return visit(arg, ind[0] < 0 ? -1 : id, ind[1] < 0 ? "" : name, copy);
    });
}

char **distinct(const std::string &text, const std::vector<Value> &values, MTXID ctx)
{
    Bound in(values);
    // Without values a null descriptor is passed instead of an empty one.
    return Dbad_fetch_strarr(text.c_str(), values.empty() ? nullptr : &in.in, ctx);
}

} // namespace dbbrowse
