#define QVD_SRC "src/dbi/dbcv_browse_oracle"
/*
 * dbcv_browse_oracle.cpp - the statements of the browse queries over the Oracle server:
 * the children of a project node with their columns, the site and binding counts, the
 * empty sites, the per-child counts and bind times, the attribute texts of a set, and the
 * distinct-values lists.
 *
 * Differences from the Tessaron unit: the empty sites are found with "not exists" where
 * that one writes "not in"; textval is a CLOB, read whole through its locator into the
 * buffer every row reuses; the shared unit's "?" marks become ":v1", ":v2" ... and its
 * "matches" this server's LIKE or REGEXP_LIKE (dbpat.h); every statement runs once.
 */
#include <string.h>

#include <string>
#include <vector>

#include "dbi/dbad.h"
#include "dbi/dbcv_browse.h"
#include "dbi/dbcv_browse_sql.h"
#include "dbi/dblob_oracle.h"
#include "dbi/dbora.h"
#include "dbi/dbq.h"
#include "util/qvd.h"

using dbora::int_var;
using dbora::lob_var;
using dbora::text_in;
using dbora::text_out;

namespace {

/* Opens c with in, fetches every row into out and hands it to row(); 1, or 0 (an SQL
 * error reported, or row() refused). */
template <typename Row>
int run(dbora::Cursor &c, const char *function, int nin, const OraVar *in, int nout, const OraVar *out, Row row)
{
    if (!c.open(function, nin, in))
        return 0;
    for (;;) {
        int got = c.fetch(function, nout, out);
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        if (!row()) {
            c.close();
            return 0;
        }
    }
    c.close();
    return 1;
}

/* The marks of a statement's bound values. */
std::vector<dbpat::Mark> browse_marks(const std::vector<dbbrowse::Value> &values)
{
    std::vector<dbpat::Mark> marks;
    for (const dbbrowse::Value &v : values)
        marks.push_back({v.is_int, v.number, v.is_int ? std::string() : v.text});
    return marks;
}

/* The browse statement (prepared again when its text changes, or every time for a text
 * of DBQ_TEXT_KEPT characters or more) and the large-object copy every row reuses. */
struct PtsStmt {
    dbora::Cursor cursor{dbora::CURS_BROWSE_PTS, nullptr};
    char *buffer = nullptr;
    MTXID ctx = MTXID_BAD;
};

PtsStmt &pts_stmt()
{
    static PtsStmt s;
    return s;
}

constexpr const char *CHILDREN = "dbcv_bsites_bindings_attrs";
constexpr const char *PTS = "dbcv_pts_browse_query";

} // namespace

namespace dbbrowse {

int children(CVID assembly, CVID parent, const AccFields &acc, ChildVisit visit, void *arg)
{
    static dbora::Cursor c{dbora::CURS_BROWSE_CHILDREN, nullptr};
    if (c.text.empty()) {
        std::string text = "select id , status , compver.create_time , modify_time , owner , is_asm , subsystem , "
                           "cvtype , name , version , has_bound_bs , release , is_product";
        if (acc.created_in >= 0)
            text += " , acc_key_" + std::to_string(acc.created_in);
        if (acc.modifiable_in >= 0)
            text += " , acc_key_" + std::to_string(acc.modifiable_in);
        text += " from compver , bind where compver.id = has_child and has_asm = :v1 and has_parent = :v2";
        c.text = text;
    }
    Child row;
    int16_t ind[15] = {};
    std::vector<OraVar> out = {
        int_var(&row.id, &ind[0]),
        text_out(row.status, sizeof row.status, &ind[1]),
        int_var(&row.create_time, &ind[2]),
        int_var(&row.modify_time, &ind[3]),
        text_out(row.owner, sizeof row.owner, &ind[4]),
        int_var(&row.is_asm, &ind[5]),
        text_out(row.subsystem, sizeof row.subsystem, &ind[6]),
        text_out(row.cvtype, sizeof row.cvtype, &ind[7]),
        text_out(row.name, sizeof row.name, &ind[8]),
        text_out(row.version, sizeof row.version, &ind[9]),
        int_var(&row.bsite, &ind[10]),
        int_var(&row.release, &ind[11]),
        int_var(&row.is_product, &ind[12]),
    };
    /* The row buffers match the statement's columns: only the acceleration columns it
     * was built with. */
    if (acc.created_in >= 0)
        out.push_back(int_var(&row.created_in, &ind[13]));
    if (acc.modifiable_in >= 0)
        out.push_back(int_var(&row.modifiable_in, &ind[14]));
    int values[2] = {assembly, parent};
    OraVar in[] = {int_var(&values[0]), int_var(&values[1])};
    return run(c, CHILDREN, 2, in, static_cast<int>(out.size()), out.data(), [&] {
        for (int i : {1, 4, 6, 7, 8, 9})
            if (ind[i] < 0)
                static_cast<char *>(out[static_cast<size_t>(i)].addr)[0] = '\0';
        row.bsite_null = ind[10] < 0;
        row.release_null = ind[11] < 0;
        row.is_product_null = ind[12] < 0;
        row.created_in_null = acc.created_in < 0 || ind[13] < 0;
        row.modifiable_in_null = acc.modifiable_in < 0 || ind[14] < 0;
        return visit(arg, row);
    });
}

int count(CVID assembly, CVID parent, int bindings)
{
    const char *text = bindings ? "select unique count ( * ) from bind where has_parent = :v1 and has_asm = :v2"
                                : "select unique count ( * ) from bsite where is_bsite_of = :v1";
    int p = parent, a = assembly, n = 0;
    int16_t ind = 0;
    OraVar in[] = {int_var(&p), int_var(&a)};
    OraVar out[] = {int_var(&n, &ind)};
    int got = dbora::select(CHILDREN, text, bindings ? 2 : 1, in, 1, out);
    if (got < 0)
        return -1;
    return got == 0 || ind < 0 ? 0 : n;
}

int empty_sites(CVID assembly, CVID parent, IdVisit visit, void *arg)
{
    /* "not exists" where the other build writes "not in": over these non-NULL columns
     * both give the same rows. */
    static dbora::Cursor c{dbora::CURS_BROWSE_EMPTY_BS,
                           "select unique bsite.id from bsite where bsite.is_bsite_of = :v1 and not exists ( select "
                           "has_bound_bs from bind where has_asm = :v2 and has_parent = :v3 and bind.has_bound_bs = "
                           "bsite.id )"};
    int values[3] = {parent, assembly, parent};
    OraVar in[] = {int_var(&values[0]), int_var(&values[1]), int_var(&values[2])};
    int id = 0;
    int16_t ind = 0;
    OraVar out[] = {int_var(&id, &ind)};
    return run(c, CHILDREN, 3, in, 1, out, [&] { return visit(arg, ind < 0 ? -1 : id); });
}

int bs_counts(CVID assembly, CVID parent, PairVisit visit, void *arg)
{
    static dbora::Cursor c{dbora::CURS_BROWSE_BS_COUNT,
                           "select is_bsite_of, count(*) from bsite, bind \t\twhere is_bsite_of = bind.has_child and "
                           "bind.has_asm = :v1 and \t\tbind.has_parent = :v2 group by is_bsite_of"};
    int values[2] = {assembly, parent};
    OraVar in[] = {int_var(&values[0]), int_var(&values[1])};
    int child = 0, n = 0;
    int16_t ind[2] = {};
    OraVar out[] = {int_var(&child, &ind[0]), int_var(&n, &ind[1])};
    return run(c, "dbcv_children_bs_count_ary", 2, in, 2, out,
               [&] { return visit(arg, ind[0] < 0 ? -1 : child, ind[1] < 0 ? 0 : n); });
}

int bindtimes(CVID assembly, CVID parent, BindtimeVisit visit, void *arg)
{
    static dbora::Cursor c{dbora::CURS_BROWSE_BINDTIME,
                           "select compver.name, bind.has_child, bind.create_time \t\tfrom compver, bind where has_asm = "
                           ":v1 and \t\thas_parent = :v2 and has_child = compver.id"};
    int values[2] = {assembly, parent};
    OraVar in[] = {int_var(&values[0]), int_var(&values[1])};
    char name[DBCV_NAME_MAX + 1];
    int child = 0, time = 0;
    int16_t ind[3] = {};
    OraVar out[] = {text_out(name, sizeof name, &ind[0]), int_var(&child, &ind[1]), int_var(&time, &ind[2])};
    return run(c, "dbcv_children_bindtime_ary", 2, in, 3, out, [&] {
        return visit(arg, ind[0] < 0 ? "" : name, ind[1] < 0 ? -1 : child, ind[2] < 0 ? 0 : time);
    });
}

} // namespace dbbrowse

int dbcv_free_pts_qid(void)
{
    pts_stmt().cursor.forget();
    return 1;
}

namespace dbbrowse {

int pts(const std::string &text, const std::vector<Value> &values, PtsVisit visit, void *arg)
{
    PtsStmt &p = pts_stmt();
    dbora::Bound in(text, browse_marks(values));
    const std::string &now = in.text();
    /* A text too long to be remembered is prepared on every call. */
    if (now.size() >= DBQ_TEXT_KEPT)
        dbcv_free_pts_qid();
    if (p.ctx == MTXID_BAD && (p.ctx = Mtx_open("dbcv_pts_blob", __LINE__)) == MTXID_BAD)
        return 0;
    dblob::Locator loc;
    if (!loc.ok()) {
        if (sqlca.sqlcode != 0)
            Dbad_sqlerr(PTS);
        return 0;
    }
    int id = 0;
    char name[DBCV_NAME_MAX + 1];
    int16_t ind[3] = {};
    OraVar out[] = {int_var(&id, &ind[0]), text_out(name, sizeof name, &ind[1]), lob_var(loc.addr(), &ind[2])};
    dbora::Cursor &c = p.cursor;
    if (!c.open(PTS, now, in.count(), in.vars()))
        return 0;
    for (;;) {
        int got = c.fetch(PTS, 3, out);
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        /* The CLOB read whole, NUL-terminated, into the buffer every row reuses. */
        char *copy = Dbs_handle_blob(loc.get(), p.buffer, p.ctx);
        if (copy == nullptr) {
            if (sqlca.sqlcode != 0) /* the client's error; running out of memory is not one */
                Dbad_sqlerr(PTS);
            c.close();
            return 0;
        }
        p.buffer = copy;
        if (!visit(arg, ind[0] < 0 ? -1 : id, ind[1] < 0 ? "" : name, copy)) {
            c.close();
            return 0;
        }
    }
    c.close();
    return 1;
}

char **distinct(const std::string &text, const std::vector<Value> &values, MTXID ctx)
{
    dbora::Bound in(text, browse_marks(values));
    return Dbad_fetch_strarr(in.text().c_str(), in.count(), in.vars(), ctx);
}

} // namespace dbbrowse
