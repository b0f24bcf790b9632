// Reads and writes the bsite and bind tables with fixed SQL texts and positional parameters. A
// function copies its arguments into local ints, wraps them in sqlvars in placeholder order and
// takes one of these paths: slct for one row, stmt for a write at once, dbreply::update_later for
// a write whose error may surface later, or a kept cursor for lists and bulk inserts. Reads answer
// 1, 0 or -1, while writes and list loops answer 0 on failure. Rows share one ui_info buffer, so
// its text lasts only until the next read of one. Writers that add, remove or redirect bind rows
// first drop what dbreply knows of bindings, which count_bind relies on.
#define QVD_SRC "src/dbi/dbbs_tessaron"
/*
 * dbbs_tessaron.cpp - the statements of the binding-site and binding rows over the
 * Tessaron server: single columns, chain links, inserts and deletes, the row loops of
 * the owner and pattern lists, and the bind table.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dbi/dbbs.h"
#include "dbi/dbbs_sql.h"
#include "dbi/dblist.h"
#include "dbi/dbkept_tessaron.h"
#include "dbi/dbreply_tessaron.h"
#include "dbi/dbs.h"
#include "dbutil/esqlvar.h"
#include "util/qvd.h"

namespace {

// Wraps a text as an input parameter. Only the pointer is stored, so the text must stay alive
// until the statement has run; the const_cast is there because sqldata is not const, and the
// variable is used for input alone. The rest of the sqlvar is zeroed, so no indicator is attached
// and the value goes in as not null.
sqlvar text_var(const char *text, int width)
{
    sqlvar v{};
    v.sqltype = CVCHARTYPE;
    v.sqllen = width;
    v.sqldata = const_cast<char *>(text);
    return v;
}

using esqlv::Lob;
using esqlv::text_lob_in;

/* The module's context for the ui_info buffer kept between reads. */
MTXID dbbs_sql_mtxid()
{
    // Opened on first use and kept from then on; if opening yields MTXID_BAD, the next call tries
    // again.
    static MTXID ctx = MTXID_BAD;
    if (ctx == MTXID_BAD)
        ctx = MTX_OPEN();
    return ctx;
}

/* The large object of a read copied into the kept buffer; null on failure. */
const char *keep_blob(Lob &lob)
{
    // One buffer serves all callers: the previous one is handed to Dbs_handle_blob and its result
    // takes the place. Text returned by an earlier call must therefore be used or copied before
    // the next call.
    static char *kept = nullptr;
    // A null column becomes an empty text, which leaves a null pointer free to mean failure alone;
    // row_loop and fetch_row depend on that difference.
    if (lob.loc.loc_indicator < 0 || lob.loc.loc_buffer == nullptr)
        return "";
    char *copy = Dbs_handle_blob(reinterpret_cast<tag_loc_t *>(&lob.loc), kept, dbbs_sql_mtxid());
    if (copy == nullptr)
        return nullptr;
    // Replaced only after a successful copy, so a failure never stores a null over the buffer.
    kept = copy;
    return copy;
}

/* The descriptor column is a character column of 256 (its declared length is past the
 * longest varying one): its value comes padded with blanks to its length, which are
 * not part of the descriptor. */
void unpad(char *text)
{
    // Cuts from the end only: "a b  " goes from 5 characters to 3 and keeps its inner blank, and a
    // text of nothing but blanks becomes empty. Blanks a user typed at the end can't be told from
    // padding and go too.
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        --n;
    text[n] = '\0';
}

/* A single-row select: 1 a row, 0 none, -1 error (reported). */
int slct(sqli_curs_rec *rec, const char *text, sqlvar *in, int nin, sqlvar *out, int nout, const char *function)
{
    Dbs_echo(function, text);
    sqli_slct(1, rec, text, nin, in, nout, out, 1, 0, nullptr, 0);
    // sqlca is global and describes the latest statement, so it is examined before anything else
    // runs. Errors are negative and are sorted out first; what remains is either SQLNOTFOUND or a
    // row.
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr(function);
        return -1;
    }
    return sqlca.sqlcode == SQLNOTFOUND ? 0 : 1;
}

// Runs a write at once: 1 done, 0 error (reported), unlike slct, where 0 means no row. Only a
// negative result counts as an error, so an update or delete that matches no row still gives 1.
// sqlca is left as the statement set it, which insert needs for the new id.
int stmt(sqli_stmt_rec *rec, const char *text, sqlvar *in, int nin, const char *function)
{
    Dbs_echo(function, text);
    if (sqli_stmt(1, rec, text, nin, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0) < 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

/* A list statement prepared once under its names, its cursor reused per call, kept for
 * the session (dbkept_tessaron.h): prepared again after the database was closed and
 * opened. */
struct Cursor {
    dbkept::Kept kept;
    const char *text;

    // Prepares if needed, then opens with the given parameters. After false the callers return
    // without closing, since the open did not succeed.
    bool open(sqlvar *in, int nin, const char *function)
    {
        if (!kept.prepare(text, function))
            return false;
        sqlda d = esqlv::descriptor(in, nin);
        if (sqli_curs_open(1, kept.curs, &d, nullptr, nullptr, 1, 0) < 0) {
            Dbad_sqlerr(function);
            return false;
        }
        return true;
    }
    /* 1 a row, 0 the end, -1 error (reported, cursor closed). */
    int fetch(sqlvar *out, int nout, const char *function)
    {
        // The output variables are described anew at each fetch, so a caller may use fresh locals
        // for each row.
        sqlda d = esqlv::descriptor(out, nout);
        sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
        if (sqli_curs_fetch(1, kept.curs, nullptr, &d, nullptr, &next) < 0) {
            // Reported before the close, because closing is a statement call of its own and would
            // overwrite the error in sqlca.
            Dbad_sqlerr(function);
            sqli_curs_close(1, kept.curs);
            return -1;
        }
        return sqlca.sqlcode == SQLNOTFOUND ? 0 : 1;
    }
    // Used at the normal end of a loop, where a failed close turns the whole list into a failure
    // although its rows were already delivered. Early exits close the cursor directly and ignore
    // the result, as they return 0 anyway.
    int close(const char *function)
    {
        if (sqli_curs_close(1, kept.curs) < 0) {
            Dbad_sqlerr(function);
            return 0;
        }
        return 1;
    }
};

/* The loop over full bsite rows of a cursor whose select list is id, tag, info, ui_info,
 * is_bsite_of, has_bstype, has_next_bs. */
int row_loop(Cursor &c, sqlvar *in, int nin, dbbs::RowFn each, void *arg, const char *function)
{
    if (!c.open(in, nin, function))
        return 0;
    for (;;) {
        // Row, large object and indicators are new on each pass, so nothing of one row can show
        // through in the next.
        dbbs::Row row;
        Lob lob;
        int16_t ind[6] = {};
        // The order must match the select list. The indicator numbers skip ui_info, whose null
        // mark is in the Lob itself: the owner is the fifth column but uses ind[2].
        sqlvar out[] = {esqlv::int_var(&row.id),
                        esqlv::text_out(row.tag, sizeof row.tag, &ind[0]),
                        esqlv::text_out(row.descriptor, sizeof row.descriptor, &ind[1]),
                        lob.var(),
                        esqlv::int_var(&row.owner, &ind[2]),
                        esqlv::int_var(&row.type, &ind[3]),
                        esqlv::int_var(&row.next, &ind[4])};
        int got = c.fetch(out, 7, function);
        // No close here: fetch has already closed the cursor on an error.
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        // A null leaves no usable text in the buffer, so it is made empty. For the tag, null and
        // empty then look the same; the descriptor keeps the difference in null_descriptor.
        if (ind[0] < 0)
            row.tag[0] = '\0';
        row.null_descriptor = ind[1] < 0;
        if (row.null_descriptor)
            row.descriptor[0] = '\0';
        unpad(row.descriptor);
        row.null_owner = ind[2] < 0;
        row.null_type = ind[3] < 0;
        row.null_next = ind[4] < 0;
        // Points into the shared buffer, so the callback must copy the text if it wants it after
        // returning.
        row.ui_info = keep_blob(lob);
        // A callback that returns 0 ends the loop, and the caller gets the same 0 as for a
        // database error. A caller that stops on purpose has to remember that itself.
        if (row.ui_info == nullptr || !each(row, arg)) {
            sqli_curs_close(1, c.kept.curs);
            return 0;
        }
    }
    return c.close(function);
}

} // namespace

// Reads has_next_bs for Col::NEXT and is_bsite_of for any other column. Each text has its own
// static record, so the two statements never share one. A null value is returned as 0, just like a
// missing row; *value counts only when the result is 1.
int dbbs::select_int(Col col, BSID bsite, int *value, const char *function)
{
    static sqli_curs_rec next_rec, owner_rec;
    const bool next = col == Col::NEXT;
    const char *text = next ? "select has_next_bs from bsite where id = ?" : "select is_bsite_of from bsite where id = ?";
    int id = bsite;
    int16_t ind = 0;
    sqlvar in[] = {esqlv::int_var(&id)};
    sqlvar out[] = {esqlv::int_var(value, &ind)};
    int got = slct(next ? &next_rec : &owner_rec, text, in, 1, out, 1, function);
    return got == 1 && ind < 0 ? 0 : got;
}

// Reads the tag for "tag" and info for any other column name. The buffer is a valid string on
// every return, empty unless the result is 1, so size must be at least 1.
int dbbs::select_text(const char *column, BSID bsite, char *buffer, int size, const char *function)
{
    static sqli_curs_rec tag_rec, info_rec;
    const bool tag = strcmp(column, "tag") == 0;
    const char *text = tag ? "select tag from bsite where id = ?" : "select info from bsite where id = ?";
    int id = bsite;
    int16_t ind = 0;
    sqlvar in[] = {esqlv::int_var(&id)};
    sqlvar out[] = {esqlv::text_out(buffer, size, &ind)};
    int got = slct(tag ? &tag_rec : &info_rec, text, in, 1, out, 1, function);
    if (got == 1 && ind < 0)
        got = 0;
    if (got != 1)
        buffer[0] = '\0';
    else if (!tag)
        unpad(buffer);
    return got;
}

int dbbs::select_ui_info(BSID bsite, const char **text)
{
    static sqli_curs_rec rec;
    int id = bsite;
    Lob lob;
    sqlvar in[] = {esqlv::int_var(&id)};
    sqlvar out[] = {lob.var()};
    int got = slct(&rec, "select ui_info from bsite where id = ?", in, 1, out, 1, "dbbs_ui_info");
    if (got != 1)
        return got;
    // Checked before keep_blob, which would turn a null into an empty text. Here null means 0, and
    // *text is left untouched.
    if (lob.loc.loc_indicator < 0)
        return 0;
    *text = keep_blob(lob);
    return *text == nullptr ? -1 : 1;
}

// Finds the site that comes before a position in the owner's chain. With end set it is the last
// site, the one whose has_next_bs is negative, and next is ignored; otherwise it is the site that
// points to next. For a chain 11, 12 (end), end gives 12 and next = 12 gives 11. The site in
// except is never returned, so with end set and except = 12 the result is 0.
int dbbs::select_pred(CVID owner, int next, bool end, BSID except, BSID *pred, const char *function)
{
    static sqli_curs_rec end_rec, link_rec;
    int o = owner, n = next, x = except;
    int16_t ind = 0;
    sqlvar out[] = {esqlv::int_var(pred, &ind)};
    int got;
    if (end) {
        sqlvar in[] = {esqlv::int_var(&o), esqlv::int_var(&x)};
        got = slct(&end_rec, "select id from bsite where is_bsite_of = ? and has_next_bs < 0 and id != ?", in, 2, out,
                   1, function);
    } else {
        sqlvar in[] = {esqlv::int_var(&o), esqlv::int_var(&n), esqlv::int_var(&x)};
        got = slct(&link_rec, "select id from bsite where is_bsite_of = ? and has_next_bs = ? and id != ?", in, 3,
                   out, 1, function);
    }
    return got == 1 && ind < 0 ? 0 : got;
}

// Like the link case of select_pred but without an owner, so it finds a site pointing here
// whichever component version it belongs to.
int dbbs::select_pointing(BSID bsite, BSID *pred, const char *function)
{
    static sqli_curs_rec rec;
    int b = bsite;
    int16_t ind = 0;
    sqlvar in[] = {esqlv::int_var(&b)};
    sqlvar out[] = {esqlv::int_var(pred, &ind)};
    int got = slct(&rec, "select id from bsite where has_next_bs = ?", in, 1, out, 1, function);
    return got == 1 && ind < 0 ? 0 : got;
}

// Links bsite to next; a negative next makes it the end of its chain, which is what select_pred
// looks for. The update goes through update_later, so a good result does not yet prove that the
// row was changed.
int dbbs::set_next(BSID bsite, int next, const char *function)
{
    static sqli_stmt_rec rec;
    int n = next, b = bsite;
    sqlvar in[] = {esqlv::int_var(&n), esqlv::int_var(&b)};
    return dbreply::update_later(&rec, function, "update bsite set has_next_bs = ? where id = ?", 2, in);
}

// Returns the id of the new row, or 0 on failure. A null descriptor leaves info out of the column
// list altogether, while an empty one is stored as a value; the two texts differ in parameter
// count and so have separate records.
BSID dbbs::insert(CVID owner, CVID type, const char *tag, int next, const char *descriptor, const char *function)
{
    static sqli_stmt_rec plain, with_info;
    int o = owner, t = type, n = next;
    // The fifth entry is built even without a descriptor, but the shorter statement is told of 4
    // parameters and never looks at it.
    sqlvar in[] = {esqlv::int_var(&o), esqlv::int_var(&t), text_var(tag, DBBS_TAG_MAX), esqlv::int_var(&n),
                   text_var(descriptor != nullptr ? descriptor : "", DBBS_DESC_MAX + 1)};
    int done = descriptor == nullptr
                   ? stmt(&plain, "insert into bsite (is_bsite_of, has_bstype, tag, has_next_bs) \t\t\tvalues (?, ?, ?, ?)",
                          in, 4, function)
                   : stmt(&with_info,
                          "insert into bsite (is_bsite_of, has_bstype, tag, has_next_bs, info) \t\t\tvalues (?, ?, ?, ?, ?)",
                          in, 5, function);
    if (!done)
        return 0;
    // sqlerrd[1] holds the serial the server gave the row. It belongs to the latest statement, so
    // no other may run between the insert and these reads.
    dbreply::binding_site_made(sqlca.sqlerrd[1]);
    return sqlca.sqlerrd[1];
}

// Deletes the bsite row alone. Links from other sites and rows in bind are not touched here, so
// the caller has to mend the chain. A site that does not exist also gives 1.
int dbbs::remove_row(BSID bsite)
{
    static sqli_stmt_rec rec;
    int b = bsite;
    sqlvar in[] = {esqlv::int_var(&b)};
    return stmt(&rec, "delete from bsite where id = ?", in, 1, "dbbs_delete");
}

int dbbs::update_text(const char *column, BSID bsite, const char *text, const char *function)
{
    static sqli_stmt_rec tag_rec, info_rec;
    const bool tag = strcmp(column, "tag") == 0;
    int b = bsite;
    // The text takes the first placeholder and the id the second. The declared width follows the
    // column: DBBS_TAG_MAX for the tag, DBBS_DESC_MAX + 1 for info, the same as in insert.
    sqlvar in[] = {text_var(text, tag ? DBBS_TAG_MAX : DBBS_DESC_MAX + 1), esqlv::int_var(&b)};
    return dbreply::update_later(tag ? &tag_rec : &info_rec, function,
                                 tag ? "update bsite set tag = ? where id = ?" : "update bsite set info = ? where id = ?",
                                 2, in);
}

// Sent at once through stmt rather than update_later, so the local locator and the caller's text
// need to last only for this call.
int dbbs::update_ui_info(BSID bsite, const char *text)
{
    static sqli_stmt_rec rec;
    loc_t loc;
    int b = bsite;
    sqlvar in[] = {text_lob_in(&loc, text), esqlv::int_var(&b)};
    return stmt(&rec, "update bsite set ui_info = ? where id = ?", in, 2, "dbbs_set_ui_info");
}

// Reads one full row in the way row_loop does. On 0, and on -1 from the select, the id and null
// flags are not set, so the row must not be used.
int dbbs::fetch_row(BSID bsite, Row *row)
{
    static sqli_curs_rec rec;
    static constexpr const char *text =
        "select tag, info, ui_info, is_bsite_of, has_bstype,\t\t has_next_bs from bsite where id = ?";
    int b = bsite;
    Lob lob;
    int16_t ind[5] = {};
    sqlvar in[] = {esqlv::int_var(&b)};
    sqlvar out[] = {esqlv::text_out(row->tag, sizeof row->tag, &ind[0]),
                    esqlv::text_out(row->descriptor, sizeof row->descriptor, &ind[1]),
                    lob.var(),
                    esqlv::int_var(&row->owner, &ind[2]),
                    esqlv::int_var(&row->type, &ind[3]),
                    esqlv::int_var(&row->next, &ind[4])};
    int got = slct(&rec, text, in, 1, out, 6, "dbbs_fetch_bsinfo");
    if (got != 1)
        return got;
    // The id is not in the select list; it is taken from the argument.
    row->id = bsite;
    if (ind[0] < 0)
        row->tag[0] = '\0';
    row->null_descriptor = ind[1] < 0;
    if (row->null_descriptor)
        row->descriptor[0] = '\0';
    unpad(row->descriptor);
    row->null_owner = ind[2] < 0;
    row->null_type = ind[3] < 0;
    row->null_next = ind[4] < 0;
    // Copying a Row copies only this pointer, not the text behind it. If the copy fails the result
    // is -1 although the other fields are already filled.
    row->ui_info = keep_blob(lob);
    return row->ui_info == nullptr ? -1 : 1;
}

// The select has no order, so rows arrive as the server finds them and not in chain order; a
// caller that needs the chain must follow the next fields.
int dbbs::owner_rows(CVID owner, RowFn each, void *arg)
{
    // One static cursor for all calls: a callback must not start the same list again while it is
    // being read.
    static Cursor c{{"cvbs_qid", "cvbs_c"},
                    "select id, tag, info, ui_info, is_bsite_of, has_bstype, \t\t\t\thas_next_bs from bsite where "
                    "is_bsite_of = ?"};
    int o = owner;
    sqlvar in[] = {esqlv::int_var(&o)};
    return row_loop(c, in, 1, each, arg, "dbbs_fetch_cv_bsites");
}

// The pattern is compared with the whole of info by the server's matches operator, with its
// wildcards. Sites with a null info never match.
int dbbs::pattern_rows(const char *pattern, RowFn each, void *arg)
{
    static Cursor c{{"bs_qid", "bs_c"},
                    "select id, tag, info, ui_info, is_bsite_of, has_bstype, has_next_bs from bsite where info "
                    "matches ?"};
    sqlvar in[] = {text_var(pattern, 222)};
    return row_loop(c, in, 1, each, arg, "dbbs_query_bsites");
}

/* ---- bind ------------------------------------------------------------------------------ */

int dbbs::bind_rows(Binds which, CVID assembly, CVID other, BindFn each, void *arg, const char *function)
{
    static Cursor all{{"bindings_qid", "bindings_c"},
                      "select has_bound_bs, has_parent, has_child, create_time \t\t\t\tfrom bind where has_asm = ?"};
    // This select and the one of children ask the same thing under different cursor names, so one
    // can be read while the other is still open.
    static Cursor under{{"bindings_cv_qid", "bindings_cv_c"},
                        "select has_bound_bs, has_child, create_time \t\t\t\tfrom bind where has_asm = ? and "
                        "has_parent = ?"};
    static Cursor children{{"cv_children_qid", "cv_children_c"},
                           "select has_bound_bs, has_child, create_time from bind where has_asm = ? and has_parent = ?"};
    static Cursor parents{{"cv_parent_qid", "cv_parent_c"},
                          "select has_bound_bs, has_parent, create_time from bind where has_asm = ? and has_child = ?"};
    Cursor &c = which == Binds::ASSEMBLY ? all : which == Binds::PARENT ? under : which == Binds::CHILDREN ? children : parents;
    int a = assembly, o = other;
    // Both parameters are always built, but the statement by assembly has a single placeholder and
    // is told of only one; other is then ignored.
    sqlvar in[] = {esqlv::int_var(&a), esqlv::int_var(&o)};
    if (!c.open(in, which == Binds::ASSEMBLY ? 1 : 2, function))
        return 0;
    for (;;) {
        // Zeroed for each row, so a field that is not selected reads 0: the parent in PARENT and
        // CHILDREN lists, the child in PARENTS lists. The caller already knows that value, having
        // passed it as other.
        Bindrec rec{};
        int16_t ind[4] = {};
        int got;
        if (which == Binds::ASSEMBLY) {
            sqlvar out[] = {esqlv::int_var(&rec.bsite, &ind[0]), esqlv::int_var(&rec.parent, &ind[1]),
                            esqlv::int_var(&rec.child, &ind[2]), esqlv::int_var(&rec.create_time, &ind[3])};
            got = c.fetch(out, 4, function);
        } else {
            // The second column is the opposite end of the one asked for: PARENTS looks up by
            // child and receives the parent, the other two look up by parent and receive the
            // child.
            int *second = which == Binds::PARENTS ? &rec.parent : &rec.child;
            sqlvar out[] = {esqlv::int_var(&rec.bsite, &ind[0]), esqlv::int_var(second, &ind[1]),
                            esqlv::int_var(&rec.create_time, &ind[2])};
            got = c.fetch(out, 3, function);
        }
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        // As in row_loop, a callback returning 0 closes the cursor and gives the same result as an
        // error.
        if (!each(rec, arg)) {
            sqli_curs_close(1, c.kept.curs);
            return 0;
        }
    }
    return c.close(function);
}

int dbbs::insert_bind(CVID assembly, BSID bsite, CVID parent, CVID child, int create_time)
{
    // Dropped before the write, so count_bind can't answer "not bound" from an earlier read once
    // the row is on its way.
    dbreply::binding_forget();
    static sqli_stmt_rec rec;
    // In the order of the column list; the two zeros are the starting sync_time and wa_time.
    int v[] = {assembly, bsite, parent, child, create_time, 0, 0};
    sqlvar in[7];
    for (int i = 0; i < 7; i++)
        in[i] = esqlv::int_var(&v[i]);
    /* A binding's row has no serial: the caller needs only whether it went in, which a
     * failure coming back with the next statement tells the transaction. */
    return dbreply::update_later(&rec, "dbbs_bind",
                                 "insert into bind(has_asm, has_bound_bs, has_parent, has_child,  \t\t\tcreate_time, "
                                 "sync_time, wa_time) values (?, ?, ?, ?, ?, ?, ?)",
                                 7, in);
}

int dbbs::delete_bind(CVID assembly, BSID bsite)
{
    // Forgotten before the delete, so nothing outdated stays behind whether or not the delete
    // succeeds. Deleting a binding that is not there gives 1 as well.
    dbreply::binding_forget();
    static sqli_stmt_rec rec;
    int a = assembly, b = bsite;
    sqlvar in[] = {esqlv::int_var(&a), esqlv::int_var(&b)};
    return stmt(&rec, "delete from bind where has_asm = ? and has_bound_bs = ?", in, 2, "dbbs_unbind");
}

int dbbs::count_bind(CVID assembly, BSID bsite, int *count)
{
    /* A site has at most one binding row in an assembly. */
    dbreply::Binding known{};
    // A known answer saves the statement. It holds only as long as each change to a binding calls
    // binding_forget first.
    if (dbreply::binding_known(assembly, bsite, &known)) {
        *count = known.bound ? 1 : 0;
        return 1;
    }
    static sqli_curs_rec rec;
    int a = assembly, b = bsite;
    sqlvar in[] = {esqlv::int_var(&a), esqlv::int_var(&b)};
    sqlvar out[] = {esqlv::int_var(count)};
    int got = slct(&rec, "select count(*) from bind \t\t\twhere has_asm = ? and has_bound_bs = ?", in, 2, out, 1,
                   "dbbs_is_bound");
    // Only a zero is remembered. A count of 1 says that a row exists but nothing of its contents,
    // so there is no full binding to record.
    if (got == 1 && *count == 0)
        dbreply::binding_read(assembly, bsite, {false, 0});
    return got;
}

int dbbs::update_child(CVID assembly, BSID bsite, CVID child, int now)
{
    dbreply::binding_forget();
    static sqli_stmt_rec rec;
    // Three new values, then the key. With child 30, now 1000, assembly 5 and site 12, the row (5,
    // 12) gets child 30, create_time 1000 and sync_time 0; its wa_time is kept.
    int v[] = {child, now, 0, assembly, bsite};
    sqlvar in[5];
    for (int i = 0; i < 5; i++)
        in[i] = esqlv::int_var(&v[i]);
    return stmt(&rec,
                "update bind set (has_child, create_time, sync_time) = \t\t\t(?, ?, ?) where has_asm = ? and "
                "has_bound_bs = ?",
                in, 5, "dbbs_update_binding_child");
}

int dbbs::update_parent(CVID assembly, BSID old_bsite, CVID parent, BSID new_bsite, int create_time)
{
    dbreply::binding_forget();
    static sqli_stmt_rec rec;
    // new_bsite is a value to set and old_bsite part of the key, so swapping them would address
    // the wrong row. Afterwards the binding is found only under new_bsite. Unlike update_child,
    // this leaves sync_time as it was.
    int v[] = {parent, new_bsite, create_time, assembly, old_bsite};
    sqlvar in[5];
    for (int i = 0; i < 5; i++)
        in[i] = esqlv::int_var(&v[i]);
    return stmt(&rec,
                "update bind set (has_parent, has_bound_bs, create_time) \t\t\t= (?, ?, ?) where has_asm = ? and "
                "has_bound_bs = ?",
                in, 5, "dbbs_update_binding_parent");
}

// Inserts a list of bindings through one insert cursor. After a failure some rows may already be
// in, so the caller's transaction has to undo them.
int dbbs::put_bindings(CVID assembly, const Bindrec *list)
{
    dbreply::binding_forget();
    static dbkept::Kept kept{"put_bindings_qid", "put_bindings_c"};
    static constexpr const char *function = "dbbs_put_bindings";
    static constexpr const char *text = "insert into \t\t\tbind (has_asm, has_bound_bs, has_parent, has_child, "
                                        "create_time, sync_time, wa_time) \t\t\tvalues (?, ?, ?, ?, ?, ?, ?)";
    if (!kept.prepare(text, function))
        return 0;
    sqli_curs *curs = kept.curs;
    // Opened without parameters: the values of an insert cursor come with each put.
    if (sqli_curs_open(1, curs, nullptr, nullptr, nullptr, 0, 0) < 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    // The list ends at the first entry whose parent is 0, so the caller must supply that entry.
    // With an empty list the cursor is just opened and closed, and the result is 1.
    for (const Bindrec *r = list; r->parent != 0; r++) {
        int v[] = {assembly, r->bsite, r->parent, r->child, r->create_time, 0, 0};
        sqlvar in[7];
        for (int i = 0; i < 7; i++)
            in[i] = esqlv::int_var(&v[i]);
        sqlda d = esqlv::descriptor(in, 7);
        if (sqli_curs_put(1, curs, &d, nullptr) < 0) {
            Dbad_sqlerr(function);
            sqli_curs_close(1, curs);
            return 0;
        }
    }
    // An insert cursor may hold rows back and send them at the close, so an error here can mean
    // that rows were not stored and must count as a failure.
    if (sqli_curs_close(1, curs) < 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

// Reads one of the three times of a binding. *value is meaningful only for 1; a null is told apart
// from a missing row, which select_int does not do.
int dbbs::get_time(Time which, BSID bsite, CVID assembly, int *value, const char *function)
{
    static sqli_curs_rec recs[3];
    static constexpr const char *texts[3] = {
        "select create_time from bind \t\t\twhere has_asm = ? and has_bound_bs = ?",
        "select sync_time from bind \t\t\twhere has_asm = ? and has_bound_bs = ?",
        "select wa_time from bind where has_asm = ? and has_bound_bs = ?"};
    // The enumerator is the index into both arrays, so the values of Time must stay 0 to 2 in the
    // order create, sync, wa. set_time depends on the same order.
    const int i = static_cast<int>(which);
    int a = assembly, b = bsite;
    int16_t ind = 0;
    sqlvar in[] = {esqlv::int_var(&a), esqlv::int_var(&b)};
    sqlvar out[] = {esqlv::int_var(value, &ind)};
    int got = slct(&recs[i], texts[i], in, 2, out, 1, function);
    /* 2 marks a row whose value is NULL */
    return got == 1 && ind < 0 ? 2 : got;
}

// Leaves the known bindings alone, unlike the other writers of bind, since the row's site, parent
// and child don't change. A binding that does not exist still gives 1.
int dbbs::set_time(Time which, BSID bsite, CVID assembly, int value, const char *function)
{
    static sqli_stmt_rec recs[3];
    static constexpr const char *texts[3] = {
        "update bind set create_time = ? \t\t\twhere has_asm = ? and has_bound_bs = ?",
        "update bind set sync_time = ? \t\t\twhere has_asm = ? and has_bound_bs = ?",
        "update bind set wa_time = ? \t\t\twhere has_asm = ? and has_bound_bs = ?"};
    const int i = static_cast<int>(which);
    int t = value, a = assembly, b = bsite;
    sqlvar in[] = {esqlv::int_var(&t), esqlv::int_var(&a), esqlv::int_var(&b)};
    return stmt(&recs[i], texts[i], in, 3, function);
}

// Lists the assemblies in which the site is bound, whatever the parent or child. There is no
// distinct in the select: an assembly appears once because a site has at most one row in it.
Entid *dbbs::bound_asms(BSID bsite, MTXID ctx)
{
    int b = bsite;
    sqlvar vars[] = {esqlv::int_var(&b)};
    sqlda in = esqlv::descriptor(vars, 1);
    return Dbad_fetch_entids("select has_asm from bind where has_bound_bs = ?", &in, ctx);
}
