// Carries out the same attribute operations with Tessaron calls, where a large object travels as
// an input or output of the statement itself and needs no second step. Fixed statements run with a
// static record of their own, while the list and preload reads build their text and go through
// run_cursor, which prepares, declares, opens, fetches, closes and frees in that order and hands
// each row to a callback. Fetched objects end up in the read buffer of their operation by way of
// keep_text. After each call sqlca holds the outcome, negative for an error and SQLNOTFOUND for no
// row, and it must be read before another call replaces it.
#define QVD_SRC "src/dbi/dbat_tessaron"
/*
 * dbat_tessaron.cpp - attribute rows over the Tessaron server: the row reads into the
 * cache, the large-object reads of textval and binval, the single columns, insert,
 * delete, the value and column updates, the name lists and the preload of named rows.
 */
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dbi/dbad.h"
#include "dbi/dbat.h"
#include "dbi/dbat_sql.h"
#include "dbi/dbat_state.h"
#include "dbi/dbreply_tessaron.h"
#include "dbi/dbs.h"
#include "dbutil/esqlvar.h"
#include "util/qvd.h"

using dbat::Buf;
using dbat::Row;

namespace {

using esqlv::Lob;
using esqlv::lob_in;
using esqlv::text_lob_in;

// Negative marks the input as NULL. Each variable made by null_in points here, so the value must
// stay as it is.
int16_t null_ind = -1;

/* An input that the server stores as NULL. */
sqlvar null_in()
{
    // Static because the sqlvar keeps its address after the return. The variable is an int even
    // where the column is text or a float: with the indicator set, the zero is never stored.
    static int zero = 0;
    sqlvar v = esqlv::int_var(&zero);
    v.sqlind = &null_ind;
    return v;
}

sqlvar double_var(double *value)
{
    // Zeroed first, so that the indicator pointer is null and the value counts as present. The
    // double is bound by address and has to live until the statement has run.
    sqlvar v{};
    v.sqltype = CDOUBLETYPE;
    v.sqllen = static_cast<int32_t>(sizeof(double));
    v.sqldata = reinterpret_cast<char *>(value);
    return v;
}

/* Moves a fetched text into the read buffer of an operation; null when memory ran out. */
const char *keep_text(Lob *lob, Buf which)
{
    // Serves the bytes of binval as well as texts. The slot is held by reference because the
    // buffer may move, and it changes only when the copy succeeded.
    char *&buf = dbat::buffer(which);
    char *copy = Dbs_handle_blob(&lob->loc, buf, dbat_mtxid());
    if (copy != nullptr)
        buf = copy;
    return copy;
}

/* One statement fixed in the program: 1, or 0 reported under function. */
int run_stmt(sqli_stmt_rec *rec, const char *function, const char *text, sqlvar *in, int nin)
{
    Dbs_echo(function, text);
    // Only a negative answer is a failure, so a statement that ends with a positive code still
    // gives 1.
    if (sqli_stmt(1, rec, text, nin, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0) < 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

/* Reports a failed list read of kind 0 (a fetch), 1 (declare, open or close), 2
 * (prepare or free) or 3 (memory), cleaning up what the kind leaves open. */
void dbat_get_attrs_sqlerr(const char *function, int kind, sqli_curs *curs, sqli_curs *stmt)
{
    // Reported before the cleanup, whose own calls would overwrite the error in sqlca. Kind 3 is
    // left out because running out of memory leaves no SQL error to report.
    if (kind <= 2)
        Dbad_sqlerr(function);
    // Only after a fetch or memory failure is the cursor known to be open, and it has to be closed
    // before it is freed. In the other kinds it is just freed, if there is one.
    if ((kind == 0 || kind == 3) && curs != nullptr && sqli_curs_close(1, curs) < 0)
        Dbad_sqlerr("dbat_get_attrs_sqlerr");
    if (curs != nullptr)
        sqli_curs_free(1, curs);
    if (kind != 2 && stmt != nullptr && sqli_curs_free(1, stmt) < 0)
        Dbad_sqlerr("dbat_get_attrs_sqlerr");
}

/* Runs a cursor over text with in, handing each row to visit. The failure kinds are
 * those of dbat_get_attrs_sqlerr; retry opens the cursor with the large-object retry. */
struct CursorRun {
    const char *function;
    // The names under which the library knows the statement and the cursor. Each kind of read has
    // its own pair, so one read does not redeclare the cursor of another.
    const char *stmt_name;
    const char *curs_name;
    bool retry;
    // Gets null for a cursor or statement that it must not clean up, because it was never made or
    // is released elsewhere.
    void (*report)(const char *function, int kind, sqli_curs *curs, sqli_curs *stmt);
};

int run_cursor(const CursorRun &run, const std::string &text, std::vector<sqlvar> &in, sqlda *out,
               bool (*row)(void *arg), void *arg)
{
    Dbs_echo(run.function, text.c_str());
    sqli_curs *stmt = sqli_prep(1, run.stmt_name, text.c_str(), nullptr, nullptr, 0, 0, 0);
    if (stmt == nullptr) {
        run.report(run.function, 2, nullptr, nullptr);
        return 0;
    }
    // The cursor is looked up by name and then declared on the statement just prepared, so the
    // prepare has to come first.
    sqli_curs *curs = sqli_curs_locate(1, run.curs_name, SQLI_LOC_DECL_CURSOR);
    if (curs == nullptr || sqli_curs_decl_dynm(1, curs, run.curs_name, stmt, 0, 0) < 0) {
        // The cursor is passed as null since it was not declared, which leaves only the statement
        // to free.
        run.report(run.function, 1, nullptr, stmt);
        return 0;
    }
    // The descriptor points into the vector's storage, so in must not grow or go away until the
    // open has been done.
    sqlda input = esqlv::descriptor(in.data(), static_cast<int>(in.size()));
    /* The first row comes with the OPEN, which is what meets a locked object. */
    struct Open {
        // The opener captures nothing and can run more than once under Dbad_retry, so all it needs
        // reaches it through this struct.
        sqli_curs *curs;
        sqlda *input, *out;
    } open{curs, &input, out};
    auto opener = [](void *a) {
        auto *o = static_cast<Open *>(a);
        dbreply::open_first(o->curs, o->input, 1, o->out);
    };
    if (run.retry)
        Dbad_retry(DBAD_RETRY_BLOB, run.function, opener, &open);
    else
        opener(&open);
    // Looks at the outcome of the last try, whichever way the cursor was opened. The cursor is
    // passed on for freeing, with kind 1 to say that it is not known to be open.
    if (sqlca.sqlcode < 0) {
        run.report(run.function, 1, curs, stmt);
        return 0;
    }
    sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
    // The first round fetches nothing, because the open already brought a row or set SQLNOTFOUND.
    // With two rows, round one handles the row of the open, round two fetches the second, and
    // round three meets the end; with none, the loop stops before row is called.
    for (bool first = true;; first = false) {
        if (!first && sqli_curs_fetch(1, curs, nullptr, out, nullptr, &next) < 0) {
            run.report(run.function, 0, curs, stmt);
            return 0;
        }
        if (sqlca.sqlcode == SQLNOTFOUND)
            break;
        // A false answer means that memory ran out, in keeping the text or in visit, and kind 3
        // has the open cursor closed without an SQL report.
        if (!row(arg)) {
            run.report(run.function, 3, curs, stmt);
            return 0;
        }
    }
    if (sqli_curs_close(1, curs) < 0) {
        // The cursor is withheld from the report, which might otherwise close it a second time,
        // and is freed here afterwards.
        run.report(run.function, 1, nullptr, stmt);
        sqli_curs_free(1, curs);
        return 0;
    }
    /* The statement's release travels with the next statement. */
    dbreply::Later later;
    // The cursor is freed before the statement it was declared on. Both releases fall within the
    // life of later, which lasts until the function returns.
    sqli_curs_free(1, curs);
    if (sqli_curs_free(1, stmt) < 0) {
        run.report(run.function, 2, nullptr, nullptr);
        return 0;
    }
    return 1;
}

/* The preload reports every failure the same way. */
void report_attrvals(const char *function, int kind, sqli_curs *curs, sqli_curs *stmt)
{
    // The kind matters only here, to leave a memory failure unreported. The cleanup below closes
    // and frees whatever it is given and ignores the results, so the first error is the only one
    // reported.
    if (kind != 3)
        Dbad_sqlerr(function);
    if (curs != nullptr) {
        sqli_curs_close(1, curs);
        sqli_curs_free(1, curs);
    }
    if (stmt != nullptr)
        sqli_curs_free(1, stmt);
}

/* The output of the full row reads: id, name, modify_time, textval, attype. */
struct FullRow {
    // The entries of out hold the addresses of this object's own members. A copied or moved
    // FullRow would still fetch into the old one, so it has to stay where it was built.
    Row row;
    int16_t ind[5] = {};
    Lob text{SQLTEXT};
    std::vector<sqlvar> out;
    Buf buf;
    // To be set, with arg, before the cursor runs: take calls it without a check.
    dbat::Visit visit = nullptr;
    void *arg = nullptr;
    // The variables stand in the order of the selected columns. ind[3] stays unused because the
    // Lob keeps its own NULL state.
    explicit FullRow(Buf b) : buf(b)
    {
        out = {esqlv::int_var(&row.id, &ind[0]), esqlv::text_out(row.name, sizeof row.name, &ind[1]),
               esqlv::int_var(&row.modify_time, &ind[2]), text.var(), esqlv::int_var(&row.attype, &ind[4])};
    }
    /* NULLs as the rows read them; false when the text cannot be kept. */
    bool take()
    {
        // The same object receives each row, so a NULL column must be cleared, or a value from an
        // earlier row could show through.
        if (ind[0] < 0)
            row.id = 0;
        if (ind[1] < 0)
            row.name[0] = '\0';
        if (ind[2] < 0)
            row.modify_time = 0;
        if (ind[4] < 0)
            row.attype = 0;
        // Each row reuses the same buffer, so the text lasts only for this one visit.
        const char *t = keep_text(&text, buf);
        if (t == nullptr)
            return false;
        row.text = t;
        return visit(arg, row);
    }
};

} // namespace

int dbat::select_row_by_id(int id, Row *row)
{
    // Kept between calls and tied to this one statement text, so it must not be shared with
    // another statement.
    static sqli_curs_rec rec;
    static constexpr const char *text =
        "select name, modify_time, textval, is_attr_of, has_attype from attrib where id = ?";
    Lob lob(SQLTEXT);
    int16_t ind[5] = {};
    sqlvar in[] = {esqlv::int_var(&id)};
    sqlvar out[] = {esqlv::text_out(row->name, sizeof row->name, &ind[0]), esqlv::int_var(&row->modify_time, &ind[1]),
                    lob.var(), esqlv::int_var(&row->owner, &ind[3]), esqlv::int_var(&row->attype, &ind[4])};
    Dbs_echo("dbat_fetch_atinfo", text);
    sqli_slct(1, &rec, text, 1, in, 5, out, 1, 0, nullptr, 0);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr("dbat_fetch_atinfo");
        return READ_ERROR;
    }
    if (sqlca.sqlcode == SQLNOTFOUND)
        return READ_NONE;
    // A NULL text returns before the other NULL columns are turned into "" or 0; that is done only
    // for a complete row.
    if (lob.null())
        return READ_NULL_TEXT;
    if (ind[0] < 0)
        row->name[0] = '\0';
    if (ind[1] < 0)
        row->modify_time = 0;
    if (ind[3] < 0)
        row->owner = 0;
    if (ind[4] < 0)
        row->attype = 0;
    const char *t = keep_text(&lob, Buf::FETCH);
    if (t == nullptr)
        return READ_ERROR;
    row->text = t;
    return READ_ROW;
}

int dbat::select_row_by_name(CVID owner, const char *name, Row *row)
{
    static sqli_curs_rec rec;
    static constexpr const char *text =
        "select id, modify_time, textval, has_attype from attrib where is_attr_of = ? and name = ?";
    // Holds everything a run needs, since Dbad_retry passes one pointer. The indicators and the
    // Lob live here so that they can still be read after the last try.
    struct Args {
        CVID owner;
        const char *name;
        Row *row;
        Lob lob{SQLTEXT};
        int16_t ind[4] = {};
    } args{owner, name, row};
    auto run = [](void *a) {
        auto *s = static_cast<Args *>(a);
        // A try that failed may have left part of an object behind, so each run starts with an
        // empty Lob.
        s->lob.discard();
        sqlvar in[] = {esqlv::int_var(&s->owner), esqlv::text_in(s->name)};
        sqlvar out[] = {esqlv::int_var(&s->row->id, &s->ind[0]), esqlv::int_var(&s->row->modify_time, &s->ind[1]),
                        s->lob.var(), esqlv::int_var(&s->row->attype, &s->ind[3])};
        sqli_slct(1, &rec, text, 2, in, 4, out, 1, 0, nullptr, 0);
    };
    Dbs_echo("dbat_fetch_atinfo2", text);
    /* A deadlock is never retried, so the notice after the runs sees the first one. */
    Dbad_retry(DBAD_RETRY_BLOB, "dbat_fetch_atinfo2", run, &args);
    if (sqlca.sqlcode < 0) {
        // The name is cut at DBAT_NAME_MAX * 3 bytes. The rest takes at most 24 characters, 5 for
        // "cvid=", 11 for the number and 8 for " atname=", plus the NUL, so the keys fit.
        char keys[DBAT_NAME_MAX * 4 + 40];
        snprintf(keys, sizeof keys, "cvid=%d atname=%.*s", owner, DBAT_NAME_MAX * 3, name);
        Dbad_deadlock_notice("dbat_fetch_atinfo2", keys);
        Dbad_sqlerr("dbat_fetch_atinfo2");
        return READ_ERROR;
    }
    if (sqlca.sqlcode == SQLNOTFOUND)
        return READ_NONE;
    // Set right before the test for a NULL text, so the id can be used with READ_NULL_TEXT too,
    // whereas the time and the type are settled only for a complete row.
    if (args.ind[0] < 0)
        row->id = 0;
    if (args.lob.null())
        return READ_NULL_TEXT;
    if (args.ind[1] < 0)
        row->modify_time = 0;
    if (args.ind[3] < 0)
        row->attype = 0;
    const char *t = keep_text(&args.lob, Buf::FETCH2);
    if (t == nullptr)
        return READ_ERROR;
    row->text = t;
    return READ_ROW;
}

namespace {

/* A one-column large-object read by row id with the retry: READ_ROW (lob filled),
 * READ_NONE for no row or NULL, READ_ERROR reported under function. */
int select_lob(sqli_curs_rec *rec, const char *text, const char *function, int id, Lob *lob)
{
    // rec belongs to the caller, which keeps one for each statement text, so the two must always
    // be passed as the same pair.
    struct Args {
        sqli_curs_rec *rec;
        const char *text;
        int id;
        Lob *lob;
    } args{rec, text, id, lob};
    auto run = [](void *a) {
        auto *s = static_cast<Args *>(a);
        s->lob->discard();
        sqlvar in[] = {esqlv::int_var(&s->id)};
        sqlvar out[] = {s->lob->var()};
        sqli_slct(1, s->rec, s->text, 1, in, 1, out, 1, 0, nullptr, 0);
    };
    Dbs_echo(function, text);
    Dbad_retry(DBAD_RETRY_BLOB, function, run, &args);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr(function);
        return dbat::READ_ERROR;
    }
    // No row and a NULL object are one answer here, which spares the callers a test of the Lob.
    if (sqlca.sqlcode == SQLNOTFOUND || lob->null())
        return dbat::READ_NONE;
    return dbat::READ_ROW;
}

} // namespace

int dbat::select_textval(int id, const char **text)
{
    static sqli_curs_rec rec;
    Lob lob(SQLTEXT);
    int read = select_lob(&rec, "select textval from attrib where id = ?", "dbat_textval", id, &lob);
    if (read != READ_ROW)
        return read;
    const char *t = keep_text(&lob, Buf::TEXTVAL);
    if (t == nullptr)
        return READ_ERROR;
    *text = t;
    return READ_ROW;
}

int dbat::select_binval(int id, const unsigned char **bytes, long *size)
{
    static sqli_curs_rec rec;
    Lob lob(SQLBYTES);
    int read = select_lob(&rec, "select binval from attrib where id = ?", "dbat_binval", id, &lob);
    if (read != READ_ROW)
        return read;
    // Read before keep_text hands the object over to the read buffer. A negative size, as in -1,
    // counts as 0 bytes.
    long fetched = lob.loc.loc_bufsize > 0 ? lob.loc.loc_bufsize : 0;
    const char *b = keep_text(&lob, Buf::BINVAL);
    if (b == nullptr)
        return READ_ERROR;
    *bytes = reinterpret_cast<const unsigned char *>(b);
    *size = fetched;
    return READ_ROW;
}

dbat::AbsentScope dbat::absent_scope()
{
    // Asked at each call and not remembered here, so the answer follows what one_writer says at
    // that moment.
    return dbreply::one_writer() ? AbsentScope::CONFIRMED : AbsentScope::TRANSACTION;
}

int dbat::newest_id()
{
    static sqli_curs_rec rec;
    static constexpr const char *text = "select max ( id ) from attrib";
    int newest = 0;
    int16_t ind = 0;
    sqlvar out[] = {esqlv::int_var(&newest, &ind)};
    sqli_slct(1, &rec, text, 0, nullptr, 1, out, 1, 0, nullptr, 0);
    // Silent on purpose of the contract: -1 tells the caller to go on without the known absences,
    // so nothing is reported.
    if (sqlca.sqlcode < 0)
        return -1;
    // An empty table still gives one row for max, with a NULL in it, so the indicator is what
    // yields 0.
    return sqlca.sqlcode == SQLNOTFOUND || ind < 0 ? 0 : newest;
}

int dbat::select_binval_length(int id)
{
    static sqli_curs_rec rec;
    // The server works out the length, so the bytes themselves are not fetched. The length of a
    // NULL is NULL, which the indicator turns into 0 below.
    static constexpr const char *text = "select length ( binval ) from attrib where id = ?";
    int length = 0;
    int16_t ind = 0;
    sqlvar in[] = {esqlv::int_var(&id)};
    sqlvar out[] = {esqlv::int_var(&length, &ind)};
    Dbs_echo("dbat_has_binval", text);
    sqli_slct(1, &rec, text, 1, in, 1, out, 1, 0, nullptr, 0);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr("dbat_has_binval");
        return -1;
    }
    return sqlca.sqlcode == SQLNOTFOUND || ind < 0 ? 0 : length;
}

int dbat::select_int(IntCol col, int id, int *value)
{
    // One record for each of the two texts, since a record goes with a single statement.
    static sqli_curs_rec mtime_rec, owner_rec;
    bool mtime = col == IntCol::MODIFY_TIME;
    const char *text = mtime ? "select modify_time from attrib where id = ?" : "select is_attr_of from attrib where id = ?";
    const char *function = mtime ? "dbat_mod_time" : "dbat_owner";
    int16_t ind = 0;
    sqlvar in[] = {esqlv::int_var(&id)};
    sqlvar out[] = {esqlv::int_var(value, &ind)};
    Dbs_echo(function, text);
    sqli_slct(1, mtime ? &mtime_rec : &owner_rec, text, 1, in, 1, out, 1, 0, nullptr, 0);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr(function);
        return READ_ERROR;
    }
    if (sqlca.sqlcode == SQLNOTFOUND)
        return READ_NONE;
    // No value arrives for a NULL, so *value would otherwise keep what the caller had in it.
    if (ind < 0)
        *value = 0;
    if (!mtime && qvd_debug != 0) {
        printf("atid=%d cvid=%d\n", id, *value);
        fflush(stdout);
    }
    return READ_ROW;
}

int dbat::insert_row(const char *name, int modify_time, const char *textval, const char *strval, const int *intval,
                     const double *floatval, CVID owner, CVID attype)
{
    static sqli_stmt_rec rec;
    static constexpr const char *text = "insert into attrib ( name, modify_time, textval, strval, intval, floatval, "
                                        "is_attr_of, has_attype ) values ( ?, ?, ?, ?, ?, ?, ?, ? )";
    // The variable made by text_lob_in refers to this locator, so it has to live until run_stmt
    // returns. The text is stored with the row in one statement.
    loc_t loc;
    // A null pointer makes the input null_in, and the 0 set here is then unused. An intval
    // pointing to 0 is bound as a real 0, so the two cases stay distinct in the table.
    int ivalue = intval != nullptr ? *intval : 0;
    double fvalue = floatval != nullptr ? *floatval : 0.0;
    sqlvar in[] = {esqlv::text_in(name),
                   esqlv::int_var(&modify_time),
                   text_lob_in(&loc, textval),
                   strval != nullptr ? esqlv::text_in(strval) : null_in(),
                   intval != nullptr ? esqlv::int_var(&ivalue) : null_in(),
                   floatval != nullptr ? double_var(&fvalue) : null_in(),
                   esqlv::int_var(&owner),
                   esqlv::int_var(&attype)};
    if (!run_stmt(&rec, "dbat_create", text, in, 8))
        return 0;
    // The insert names no id, so the server assigns one and leaves it in sqlerrd[1]. It must be
    // taken before any other statement overwrites sqlca.
    return sqlca.sqlerrd[1];
}

int dbat::delete_row(int id)
{
    static sqli_stmt_rec rec;
    sqlvar in[] = {esqlv::int_var(&id)};
    return run_stmt(&rec, "dbat_delete", "delete from attrib where id = ?", in, 1);
}

int dbat::update_value(Put put, int id, const char *textval, int modify_time, int ivalue, double fvalue,
                       const char *strval)
{
    struct PutStmt {
        const char *function;
        const char *text;
    };
    static constexpr PutStmt stmts[] = {
        {"dbat_put_val_int", "update attrib set textval = ?, modify_time = ?, intval = ? where id = ?"},
        {"dbat_put_val_float", "update attrib set textval = ?, modify_time = ?, floatval = ? where id = ?"},
        {"dbat_put_val_gen", "update attrib set textval = ?, modify_time = ? where id = ?"},
        {"dbat_put_val_str", "update attrib set textval = ?, modify_time = ?, strval = ? where id = ?"},
    };
    // Parallel to stmts: both are indexed by the value of Put, so a new kind needs an entry in
    // each, at the position the enum gives it.
    static sqli_stmt_rec recs[4];
    int i = static_cast<int>(put);
    loc_t loc;
    // The order is that of the placeholders: text, time, the value's column if any, and last the
    // id. INT binds four variables and GEN three. Text and value change in one statement, so
    // neither is stored without the other.
    std::vector<sqlvar> in = {text_lob_in(&loc, textval), esqlv::int_var(&modify_time)};
    if (put == Put::INT)
        in.push_back(esqlv::int_var(&ivalue));
    else if (put == Put::FLOAT)
        in.push_back(double_var(&fvalue));
    else if (put == Put::STR)
        in.push_back(esqlv::text_in(strval));
    in.push_back(esqlv::int_var(&id));
    return run_stmt(&recs[i], stmts[i].function, stmts[i].text, in.data(), static_cast<int>(in.size()));
}

int dbat::update_binval(int id, const unsigned char *image, size_t bytes)
{
    static sqli_stmt_rec rec;
    loc_t loc;
    // The image is stored as it comes, count word included, and replaces the old value whole. It
    // is bound by address, so the caller must keep it until the update has run.
    sqlvar in[] = {lob_in(&loc, SQLBYTES, image, bytes), esqlv::int_var(&id)};
    return run_stmt(&rec, "dbat_set_binval", "update attrib set binval = ? where id = ?", in, 2);
}

int dbat::update_name(int id, const char *name)
{
    static sqli_stmt_rec rec;
    sqlvar in[] = {esqlv::text_in(name), esqlv::int_var(&id)};
    // Goes through update_later and not run_stmt, so the function name is passed along and no echo
    // or report is made here.
    return dbreply::update_later(&rec, "dbat_set_name", "update attrib set name = ? where id = ?", 2, in);
}

int dbat::update_modtime(int id, int modify_time)
{
    static sqli_stmt_rec rec;
    sqlvar in[] = {esqlv::int_var(&modify_time), esqlv::int_var(&id)};
    return dbreply::update_later(&rec, "dbat_set_modtime", "update attrib set modify_time = ? where id = ?", 2, in);
}

int dbat::list_rows(CVID owner, CVID attype, bool full, Visit visit, void *arg)
{
    std::string text = full ? "select id, name, modify_time, textval, has_attype from attrib where is_attr_of = ?"
                            : "select name from attrib where is_attr_of = ?";
    std::vector<sqlvar> in = {esqlv::int_var(&owner)};
    // An attype of 0 asks for all types. The condition and its variable are added together to keep
    // the markers and the inputs equal in number.
    if (attype != 0) {
        text += " and has_attype = ?";
        in.push_back(esqlv::int_var(&attype));
    }
    if (full) {
        CursorRun run{"dbat_get_attrs_cache", "qid_perm", "atnames_c_perm", false, dbat_get_attrs_sqlerr};
        // Has to outlive the descriptor and the run, as both work on addresses inside it.
        FullRow row(Buf::LIST);
        row.visit = visit;
        row.arg = arg;
        sqlda out = esqlv::descriptor(row.out.data(), static_cast<int>(row.out.size()));
        return run_cursor(run, text, in, &out, [](void *a) { return static_cast<FullRow *>(a)->take(); }, &row);
    }
    CursorRun run{"dbat_get_attrs_nocache", "qid", "atnames_c", false, dbat_get_attrs_sqlerr};
    // Only the name is fetched in this variant, so visit sees the defaults in the other fields: 0
    // for the numbers and "" for the text.
    struct NameRow {
        Row row;
        int16_t ind = 0;
        Visit visit;
        void *arg;
    } row{{}, 0, visit, arg};
    sqlvar var = esqlv::text_out(row.row.name, sizeof row.row.name, &row.ind);
    sqlda out = esqlv::descriptor(&var, 1);
    return run_cursor(run, text, in, &out,
                      [](void *a) {
                          auto *r = static_cast<NameRow *>(a);
                          if (r->ind < 0)
                              r->row.name[0] = '\0';
                          return r->visit(r->arg, r->row);
                      },
                      &row);
}

int dbat::select_named(CVID owner, const std::vector<std::string> &names, Visit visit, void *arg)
{
    std::string text = "select id, name, modify_time, textval, has_attype from attrib where is_attr_of = ? and "
                       "name in ( ";
    std::vector<sqlvar> in = {esqlv::int_var(&owner)};
    // At least one name is needed, since an empty "in ( )" is not valid SQL. Three names give "?,
    // ?, ?", matched by position after the owner, and their characters must stay in place until
    // the cursor has been opened.
    for (size_t i = 0; i < names.size(); i++) {
        text += i == 0 ? "?" : ", ?";
        in.push_back(esqlv::text_in(names[i].c_str()));
    }
    text += " )";
    // Unlike the list reads, the preload opens its cursor with the large-object retry, and its
    // failures go to report_attrvals.
    CursorRun run{"dbat_cache_attrvals", "atids_qid0", "atids_c0", true, report_attrvals};
    // A buffer apart from that of list_rows, so a preload does not overwrite a text that a list
    // read has just handed out.
    FullRow row(Buf::ATTRVALS);
    row.visit = visit;
    row.arg = arg;
    sqlda out = esqlv::descriptor(row.out.data(), static_cast<int>(row.out.size()));
    return run_cursor(run, text, in, &out, [](void *a) { return static_cast<FullRow *>(a)->take(); }, &row);
}

int dbat_free_atids_qid(void)
{
    sqli_curs *stmt = sqli_curs_locate(1, "atids_qid", SQLI_LOC_STMT);
    if (stmt == nullptr || sqli_curs_free(1, stmt) < 0) {
        Dbad_sqlerr("dbat_free_atids_qid");
        return 0;
    }
    return 1;
}
