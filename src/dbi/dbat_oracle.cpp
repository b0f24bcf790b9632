// Carries out the attribute reads and writes of dbat_sql.h through Oracle calls, in which a large
// object needs two steps: a statement yields its locator, then the content is copied or written
// through it. The reads of one large object share select_lob, the list and preload reads share
// run_cursor, and each text goes through keep_text into the buffer of its operation, so a pointer
// handed out lasts until that operation reads again. Inserts and value updates take several
// statements, and a failure part way leaves the earlier ones to the caller's transaction. sqlca
// carries the status of the last call and has to be looked at before the next one.
#define QVD_SRC "src/dbi/dbat_oracle"
/*
 * dbat_oracle.cpp - attribute rows over the Oracle server: ids from ATTRIB_SEQ, the CLOB
 * textval (an empty one at the insert, the text written through the returned locator,
 * replaced through a locator selected for update) and the BLOB binval (reset to an empty
 * one, then written through its locator), the single columns, the name lists and the
 * preload of named rows, each name a bound value.
 *
 * Every statement runs once: this build has no lock-conflict or large-object retries.
 */
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dbi/dbad.h"
#include "dbi/dbat.h"
#include "dbi/dbat_sql.h"
#include "dbi/dbat_state.h"
#include "dbi/dblob_oracle.h"
#include "dbi/dbora.h"
#include "dbi/dbs.h"
#include "oraclient.h"
#include "util/qvd.h"

using dbat::Buf;
using dbat::Row;
using dbora::int_var;
using dbora::lob_var;
using dbora::text_in;
using dbora::text_out;
using dbora::write;

namespace {

/* The cursors of the list reads. */
constexpr int LIST_STMT = 61;
// It differs from LIST_STMT because run_cursor uses the number for the statement and for its
// cursor alike: with one number, a preload and a list read would replace each other's.
constexpr int NAMED_STMT = 62;

// Binds the double by address, 8 being its size in bytes, so *p must live until the statement has
// run. Without ind the value is taken as it stands.
OraVar double_var(double *p, int16_t *ind = nullptr) { return {ORA_DOUBLE, p, 8, ind}; }

// Shared by the inputs that are to be stored as NULL: with an indicator of -1 Oracle ignores the
// bound value. It must keep that value, so it may not be bound to an output, whose indicator the
// server writes.
int16_t null_ind = -1;

/* The whole CLOB into the read buffer of an operation; null when memory ran out. */
const char *keep_text(LOB_LOCATOR *loc, Buf which)
{
    // A reference to the slot, since the copy may come back at another address than the buffer
    // passed in. The slot takes the new pointer only on success; after a failure it keeps the old
    // one.
    char *&buf = dbat::buffer(which);
    char *copy = Dbs_handle_clob(loc, buf, dbat_mtxid());
    if (copy != nullptr)
        buf = copy;
    return copy;
}

/* A one-column large-object select by row id: READ_ROW (loc filled), READ_NONE for no
 * row or NULL, READ_ERROR reported under function. */
int select_lob(const char *text, const char *function, int id, LOB_LOCATOR **loc)
{
    int16_t ind = 0;
    OraVar in[] = {int_var(&id)};
    OraVar out[] = {lob_var(loc, &ind)};
    Dbs_echo(function, text);
    Ora_select(text, 1, in, 1, out);
    // Tested ahead of the general check because the end of data is a nonzero sqlcode too; in the
    // other order a missing row would be reported as an error.
    if (sqlca.sqlcode == ORA_NOTFOUND)
        return dbat::READ_NONE;
    if (sqlca.sqlcode != 0) {
        Dbad_sqlerr(function);
        return dbat::READ_ERROR;
    }
    // A row whose column is NULL is still found with sqlcode 0, and only the negative indicator
    // shows that the locator leads to nothing and must not be read.
    return ind < 0 ? dbat::READ_NONE : dbat::READ_ROW;
}

/* Replaces textval of id through its locator selected for update; 1, or 0 reported. */
int replace_text(const char *function, int id, const char *text)
{
    dblob::Locator loc;
    if (!loc.ok()) {
        Dbad_sqlerr(function);
        return 0;
    }
    // Oracle lets a large object be written only through a locator whose row is locked, so without
    // "for update" the replacement below would fail.
    static constexpr const char *select = "select textval from attrib where id = :v1 for update";
    if (select_lob(select, function, id, loc.addr()) != dbat::READ_ROW)
        return 0;
    if (!dblob::replace(loc.get(), text, static_cast<uint32_t>(strlen(text)))) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

/* A cursor over text with in, each row's textval read whole into which and the row handed
 * to visit; 1, or 0 after the failure was reported under function. */
int run_cursor(int number, const char *function, const std::string &text, const std::vector<OraVar> &in, bool full,
               Buf which, dbat::Visit visit, void *arg)
{
    Dbs_echo(function, text.c_str());
    // The cursor is opened under the statement's own number, and a failed prepare skips the open.
    // The bound values are addresses, so what the entries of in point to has to outlive the
    // fetches.
    if (Ora_prepare(number, text.c_str()) != 0 || Ora_open(number, number, static_cast<int>(in.size()), in.data()) != 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    dblob::Locator loc;
    // One Row serves the whole cursor, each fetch overwriting the last, so visit must copy what it
    // wants to keep. The owner is not among the columns and stays 0.
    Row row;
    int16_t ind[5] = {};
    std::vector<OraVar> out;
    // Outputs are matched to columns by position, so this order has to follow the select lists in
    // list_rows and select_named. The name-only variant leaves id, times and text at their
    // defaults.
    if (full)
        out = {int_var(&row.id, &ind[0]), text_out(row.name, sizeof row.name, &ind[1]),
               int_var(&row.modify_time, &ind[2]), lob_var(loc.addr(), &ind[3]), int_var(&row.attype, &ind[4])};
    else
        out = {text_out(row.name, sizeof row.name, &ind[1])};
    for (;;) {
        if (Ora_fetch(number, static_cast<int>(out.size()), out.data()) != 0) {
            // The end of the rows also comes as a nonzero fetch, and it alone leads to the normal
            // close and the answer 1.
            if (sqlca.sqlcode == ORA_NOTFOUND)
                break;
            Dbad_sqlerr(function);
            Ora_close(number);
            return 0;
        }
        if (full) {
            // A NULL textval becomes "" without its locator being used. The texts of all rows
            // share one buffer, so row.text is good only until the next round.
            const char *t = ind[3] < 0 ? "" : keep_text(loc.get(), which);
            if (t == nullptr) {
                Ora_close(number);
                return 0;
            }
            row.text = t;
        }
        if (!visit(arg, row)) {
            Ora_close(number);
            return 0;
        }
    }
    Ora_close(number);
    return 1;
}

} // namespace

// The plain columns land directly in *row. With READ_NULL_TEXT they are filled but row->text keeps
// its former value, and row->id is not set here at all, since the caller already has it.
int dbat::select_row_by_id(int id, Row *row)
{
    static constexpr const char *text =
        "select name , modify_time , textval , is_attr_of , has_attype from attrib where id = :v1";
    dblob::Locator loc;
    int16_t ind[5] = {};
    OraVar in[] = {int_var(&id)};
    OraVar out[] = {text_out(row->name, sizeof row->name, &ind[0]), int_var(&row->modify_time, &ind[1]),
                    lob_var(loc.addr(), &ind[2]), int_var(&row->owner, &ind[3]), int_var(&row->attype, &ind[4])};
    Dbs_echo("dbat_fetch_atinfo", text);
    Ora_select(text, 1, in, 5, out);
    if (sqlca.sqlcode == ORA_NOTFOUND)
        return READ_NONE;
    if (sqlca.sqlcode != 0 || !loc.ok()) {
        Dbad_sqlerr("dbat_fetch_atinfo");
        return READ_ERROR;
    }
    if (ind[2] < 0)
        return READ_NULL_TEXT;
    const char *t = keep_text(loc.get(), Buf::FETCH);
    if (t == nullptr)
        return READ_ERROR;
    row->text = t;
    return READ_ROW;
}

// Sets id but neither name nor owner, which the caller supplied. Its text goes to FETCH2 and not
// to FETCH, so a text from select_row_by_id outlives a lookup by name.
int dbat::select_row_by_name(CVID owner, const char *name, Row *row)
{
    static constexpr const char *text =
        "select id , modify_time , textval , has_attype from attrib where is_attr_of = :v1 and name = :v2";
    dblob::Locator loc;
    int16_t ind[4] = {};
    OraVar in[] = {int_var(&owner), text_in(name)};
    OraVar out[] = {int_var(&row->id, &ind[0]), int_var(&row->modify_time, &ind[1]), lob_var(loc.addr(), &ind[2]),
                    int_var(&row->attype, &ind[3])};
    Dbs_echo("dbat_fetch_atinfo2", text);
    Ora_select(text, 2, in, 4, out);
    if (sqlca.sqlcode == ORA_NOTFOUND)
        return READ_NONE;
    if (sqlca.sqlcode != 0 || !loc.ok()) {
        Dbad_sqlerr("dbat_fetch_atinfo2");
        return READ_ERROR;
    }
    if (ind[2] < 0)
        return READ_NULL_TEXT;
    const char *t = keep_text(loc.get(), Buf::FETCH2);
    if (t == nullptr)
        return READ_ERROR;
    row->text = t;
    return READ_ROW;
}

// A missing row and a NULL text both come back as READ_NONE, and *text is set only with READ_ROW.
int dbat::select_textval(int id, const char **text)
{
    dblob::Locator loc;
    int read = select_lob("select textval from attrib where id = :v1", "dbat_textval", id, loc.addr());
    if (read != READ_ROW)
        return read;
    if (qvd_debug) {
        printf("got text_blob\n");
        fflush(stdout);
    }
    const char *t = keep_text(loc.get(), Buf::TEXTVAL);
    if (t == nullptr)
        return READ_ERROR;
    *text = t;
    return READ_ROW;
}

int dbat::select_binval(int id, const unsigned char **bytes, long *size)
{
    dblob::Locator loc;
    int read = select_lob("select binval from attrib where id = :v1", "dbat_binval", id, loc.addr());
    if (read != READ_ROW)
        return read;
    // The length is asked of the locator, because binary data may hold zero bytes and its end
    // cannot be found in the copy.
    uint32_t length = 0;
    if (Ora_lob_describe(loc.get(), &length) != 0) {
        Dbad_sqlerr("dbat_binval");
        return READ_ERROR;
    }
    char *&buf = dbat::buffer(Buf::BINVAL);
    char *copy = Dbs_handle_blob(loc.get(), buf, dbat_mtxid());
    if (copy == nullptr)
        return READ_ERROR;
    // The bytes remain the property of the BINVAL buffer: the caller must not free them, and the
    // next select_binval overwrites them.
    buf = copy;
    *bytes = reinterpret_cast<const unsigned char *>(copy);
    *size = static_cast<long>(length);
    return READ_ROW;
}

/* The server's transactions take no writer lock when they begin: another session may
 * add a row that a later read of this one sees, so no absence is kept. */
int dbat::newest_id() { return -1; }

// NONE goes together with the -1 of newest_id: the shared units then ask the database about an
// attribute each time.
dbat::AbsentScope dbat::absent_scope() { return AbsentScope::NONE; }

int dbat::select_binval_length(int id)
{
    dblob::Locator loc;
    int read = select_lob("select binval from attrib where id = :v1", "dbat_has_binval", id, loc.addr());
    if (read != READ_ROW)
        return read == READ_NONE ? 0 : -1;
    // The locator alone tells the length, so no content is copied. An empty BLOB gives 0, just as
    // a missing row or a NULL does.
    uint32_t length = 0;
    if (Ora_lob_describe(loc.get(), &length) != 0) {
        Dbad_sqlerr("dbat_has_binval");
        return -1;
    }
    return static_cast<int>(length);
}

int dbat::select_int(IntCol col, int id, int *value)
{
    bool mtime = col == IntCol::MODIFY_TIME;
    const char *text =
        mtime ? "select modify_time from attrib where id = :v1" : "select is_attr_of from attrib where id = :v1";
    const char *function = mtime ? "dbat_mod_time" : "dbat_owner";
    int16_t ind = 0;
    OraVar in[] = {int_var(&id)};
    OraVar out[] = {int_var(value, &ind)};
    Dbs_echo(function, text);
    Ora_select(text, 1, in, 1, out);
    if (sqlca.sqlcode == ORA_NOTFOUND)
        return READ_NONE;
    if (sqlca.sqlcode != 0) {
        Dbad_sqlerr(function);
        return READ_ERROR;
    }
    // A NULL brings no value for the output variable, so *value is set here; otherwise the caller
    // would see whatever it held before.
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
    static constexpr const char *function = "dbat_create";
    // The id is drawn before the insert, as the statement binds it and the function returns it. If
    // a later step fails the number is not used again, so ids can have gaps.
    int id = 0;
    if (!dbora::next_value("ATTRIB_SEQ", function, &id))
        return 0;
    static constexpr const char *text =
        "insert into attrib ( id , name , modify_time , textval , strval , intval , floatval , is_attr_of , "
        "has_attype ) values ( :v1 , :v2 , :v3 , empty_clob() , :v4 , :v5 , :v6 , :v7 , :v8 ) returning textval "
        "into :v9";
    dblob::Locator loc;
    if (!loc.ok()) {
        Dbad_sqlerr(function);
        return 0;
    }
    // These values only fill the variable; the indicator decides. A null intval binds 0 with
    // indicator -1 and stores NULL, while an intval pointing to 0 binds the same 0 without an
    // indicator and stores 0.
    int ivalue = intval != nullptr ? *intval : 0;
    double fvalue = floatval != nullptr ? *floatval : 0.0;
    int16_t loc_ind = 0;
    // The entries follow :v1 to :v9 in order. The ninth is an output although it stands among the
    // inputs: the returning clause puts the locator of the new, still empty textval there.
    OraVar in[] = {int_var(&id),
                   text_in(name),
                   int_var(&modify_time),
                   strval != nullptr ? text_in(strval) : text_in("", &null_ind),
                   int_var(&ivalue, intval != nullptr ? nullptr : &null_ind),
                   double_var(&fvalue, floatval != nullptr ? nullptr : &null_ind),
                   int_var(&owner),
                   int_var(&attype),
                   lob_var(loc.addr(), &loc_ind)};
    if (!write(function, text, 9, in))
        return 0;
    // The row exists by now, with an empty textval. If this write fails the answer is 0, but the
    // inserted row stays until the transaction is rolled back.
    uint32_t n = static_cast<uint32_t>(strlen(textval));
    if (Ora_lob_write(n, textval, n, loc.get(), 1) != 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    return id;
}

int dbat::delete_row(int id)
{
    OraVar in[] = {int_var(&id)};
    return write("dbat_delete", "delete from attrib where id = :v1", 1, in);
}

int dbat::update_value(Put put, int id, const char *textval, int modify_time, int ivalue, double fvalue,
                       const char *strval)
{
    struct PutStmt {
        const char *function;
        const char *text;
    };
    static constexpr PutStmt stmts[] = {
        {"dbat_put_val_int", "update attrib set modify_time = :v1 , intval = :v2 where id = :v3"},
        {"dbat_put_val_float", "update attrib set modify_time = :v1 , floatval = :v2 where id = :v3"},
        {"dbat_put_val_gen", "update attrib set modify_time = :v1 where id = :v2"},
        {"dbat_put_val_str", "update attrib set modify_time = :v1 , strval = :v2 where id = :v3"},
    };
    // The enum value is the index, so the table must keep the order of Put: INT 0, FLOAT 1, GEN 2,
    // STR 3.
    const PutStmt &p = stmts[static_cast<int>(put)];
    // The bound values follow the placeholders: the time, then the value's own column, then the
    // id. FLOAT gives three of them, and GEN, which has no value column, gives two.
    std::vector<OraVar> in = {int_var(&modify_time)};
    if (put == Put::INT)
        in.push_back(int_var(&ivalue));
    else if (put == Put::FLOAT)
        in.push_back(double_var(&fvalue));
    else if (put == Put::STR)
        in.push_back(text_in(strval));
    in.push_back(int_var(&id));
    if (!write(p.function, p.text, static_cast<int>(in.size()), in.data()))
        return 0;
    return replace_text(p.function, id, textval);
}

int dbat::update_binval(int id, const unsigned char *image, size_t bytes)
{
    static constexpr const char *function = "dbat_set_binval";
    OraVar in[] = {int_var(&id)};
    // This also discards the former content, so a shorter image leaves no tail of a longer one
    // behind.
    if (!write(function, "update attrib set binval = EMPTY_BLOB() where id = :v1", 1, in))
        return 0;
    /* The image's count word, most significant byte first. */
    uint32_t count = 0;
    // The bytes 00 00 01 02 give 258. An image of fewer than four bytes is read only as far as it
    // goes.
    for (size_t i = 0; i < 4 && i < bytes; i++)
        count = count << 8 | image[i];
    // With a count of zero the column stays at the empty BLOB just set, and the image is not
    // written.
    if (count == 0)
        return 1;
    dblob::Locator loc;
    if (!loc.ok()) {
        Dbad_sqlerr(function);
        return 0;
    }
    // Selected after the reset, since the update gives the row a new BLOB and a locator taken
    // earlier would not lead to it.
    if (select_lob("select binval from attrib where id = :v1 for update", function, id, loc.addr()) != READ_ROW)
        return 0;
    if (Ora_lob_write(static_cast<uint32_t>(bytes), image, static_cast<uint32_t>(bytes), loc.get(), 1) != 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

int dbat::update_name(int id, const char *name)
{
    OraVar in[] = {text_in(name), int_var(&id)};
    return write("dbat_set_name", "update attrib set name = :v1 where id = :v2", 2, in);
}

int dbat::update_modtime(int id, int modify_time)
{
    OraVar in[] = {int_var(&modify_time), int_var(&id)};
    return write("dbat_set_modtime", "update attrib set modify_time = :v1 where id = :v2", 2, in);
}

int dbat::list_rows(CVID owner, CVID attype, bool full, Visit visit, void *arg)
{
    std::string text = full ? "select id , name , modify_time , textval , has_attype from attrib where is_attr_of = :v1"
                            : "select name from attrib where is_attr_of = :v1";
    std::vector<OraVar> in = {int_var(&owner)};
    // An attype of 0 means attributes of every type. The condition and its bound value have to be
    // added together, or the placeholders and the list would no longer match.
    if (attype != 0) {
        text += " and has_attype = :v2";
        in.push_back(int_var(&attype));
    }
    return run_cursor(LIST_STMT, full ? "dbat_get_attrs_cache" : "dbat_get_attrs_nocache", text, in, full, Buf::LIST,
                      visit, arg);
}

int dbat::select_named(CVID owner, const std::vector<std::string> &names, Visit visit, void *arg)
{
    /* Each name is a bound value, never part of the text. */
    std::string text = "select id , name , modify_time , textval , has_attype from attrib where is_attr_of = :v1 and "
                       "name in ( ";
    std::vector<OraVar> in = {int_var(&owner)};
    // names must hold at least one entry, as an empty "in ( )" is not valid SQL. A name given
    // twice costs a bound value but does not bring its row twice.
    for (size_t i = 0; i < names.size(); i++) {
        // The owner is :v1, so names[0] becomes :v2, and three names give ":v2 , :v3 , :v4".
        text += (i == 0 ? ":v" : " , :v") + std::to_string(i + 2);
        // Only the address of the characters is bound, so names must stay unchanged until
        // run_cursor returns.
        in.push_back(text_in(names[i].c_str()));
    }
    text += " )";
    return run_cursor(NAMED_STMT, "dbat_cache_attrvals", text, in, true, Buf::ATTRVALS, visit, arg);
}

/* The prepared statements stay for the process in this build: nothing to free. */
int dbat_free_atids_qid(void) { return 1; }
