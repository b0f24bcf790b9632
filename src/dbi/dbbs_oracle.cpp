// Turns requests about binding sites and bindings into Oracle statements with bound variables, and
// hands results back as plain integers, texts or rows. Single reads and writes run through
// dbora::select and dbora::write, while the row loops open a static cursor and pass the rows one
// by one to a callback that can stop them. The ui_info reads share one kept buffer, so a text must
// be copied before the next such read. Nothing here starts or ends a transaction, and chain links
// are stored as given: relinking neighbours is the caller's work.
#define QVD_SRC "src/dbi/dbbs_oracle"
/*
 * dbbs_oracle.cpp - the statements of the binding-site and binding rows over the Oracle
 * server: ids from BSITE_SEQ, ui_info a CLOB (empty from the insert on, read whole
 * through its locator, replaced through a locator selected for update), the chain links,
 * the owner and pattern row loops, and the bind table.
 *
 * The pattern loop compares the descriptor in this server's form of the MATCHES pattern
 * (LIKE, or REGEXP_LIKE for a pattern with a class; dbpat.h), each form with a cursor of
 * its own. Every statement runs once: there are no lock-conflict retries.
 */
#include <string.h>

#include <string>

#include "dbi/dbbs.h"
#include "dbi/dbbs_sql.h"
#include "dbi/dblob_oracle.h"
#include "dbi/dbora.h"
#include "dbi/dbpat.h"
#include "util/qvd.h"

using dbora::int_var;
using dbora::lob_var;
using dbora::text_in;
using dbora::text_out;

namespace {

/* The context of the ui_info buffer kept between reads. */
MTXID dbbs_sql_mtxid()
{
    // Opened on first use and then kept, because the buffer in keep_clob has to outlive the call
    // that filled it.
    static MTXID ctx = MTXID_BAD;
    if (ctx == MTXID_BAD)
        ctx = MTX_OPEN();
    return ctx;
}

/* The CLOB behind loc into the kept buffer; null when memory ran out. */
const char *keep_clob(LOB_LOCATOR *loc)
{
    // The last buffer goes back into Dbs_handle_clob with the next read, so there is one text at a
    // time. A row callback that reads another ui_info thereby loses the text its own row points
    // to.
    static char *kept = nullptr;
    char *copy = Dbs_handle_clob(loc, kept, dbbs_sql_mtxid());
    if (copy != nullptr)
        kept = copy;
    return copy;
}

/* NULL columns of a fetched row: tag and descriptor empty, the others marked. */
void settle(dbbs::Row *row, const int16_t ind[5])
{
    // The tag gets no null flag, so a NULL tag and an empty one look alike to the caller. Oracle
    // stores an empty string as NULL anyway.
    if (ind[0] < 0)
        row->tag[0] = '\0';
    row->null_descriptor = ind[1] < 0;
    if (row->null_descriptor)
        row->descriptor[0] = '\0';
    // For the three numbers only the flag is set; the value itself is left as it is, so test the
    // flag before using owner, type or next.
    row->null_owner = ind[2] < 0;
    row->null_type = ind[3] < 0;
    row->null_next = ind[4] < 0;
}

/* The loop over full bsite rows of a cursor whose select list is id, tag, info, ui_info,
 * is_bsite_of, has_bstype, has_next_bs. */
int row_loop(dbora::Cursor &c, int nin, const OraVar *in, dbbs::RowFn each, void *arg, const char *function)
{
    // One locator serves the whole loop and is overwritten by the next fetch, which is why the
    // CLOB is read inside the loop, before the callback runs.
    dblob::Locator loc;
    if (!loc.ok()) {
        Dbad_sqlerr(function);
        return 0;
    }
    if (!c.open(function, nin, in))
        return 0;
    for (;;) {
        // A new Row per turn starts from the defaults, so nothing of the previous row shows
        // through where a column is NULL.
        dbbs::Row row;
        int16_t ind[5] = {}, lob_ind = 0;
        // Outputs are matched to the select list by position. The indicators in ind follow
        // settle's order (tag, info, owner, type, next); ui_info has its own, so that settle also
        // fits fetch_row.
        OraVar out[] = {int_var(&row.id),
                        text_out(row.tag, sizeof row.tag, &ind[0]),
                        text_out(row.descriptor, sizeof row.descriptor, &ind[1]),
                        lob_var(loc.addr(), &lob_ind),
                        int_var(&row.owner, &ind[2]),
                        int_var(&row.type, &ind[3]),
                        int_var(&row.next, &ind[4])};
        int got = c.fetch(function, 7, out);
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        settle(&row, ind);
        row.ui_info = lob_ind < 0 ? "" : keep_clob(loc.get());
        // Stops on a failed CLOB read or when the callback answers false. The cursor is closed
        // here too, since it is static and the next call opens it again.
        if (row.ui_info == nullptr || !each(row, arg)) {
            c.close();
            return 0;
        }
    }
    c.close();
    return 1;
}

/* A single integer: 1, 0 no row or NULL, -1 reported. */
int select_one_int(const char *function, const char *text, int nin, const OraVar *in, int *value)
{
    int16_t ind = 0;
    OraVar out[] = {int_var(value, &ind)};
    int got = dbora::select(function, text, nin, in, 1, out);
    // A row whose column is NULL counts as no row: select answers 1, the indicator is negative,
    // the result is 0. Callers may use *value only after a 1.
    return got == 1 && ind < 0 ? 0 : got;
}

} // namespace

int dbbs::select_int(Col col, BSID bsite, int *value, const char *function)
{
    // Any value of col other than NEXT reads the owner, so a new Col member needs its own
    // statement here.
    const char *text = col == Col::NEXT ? "select has_next_bs from bsite where id = :v1"
                                        : "select is_bsite_of from bsite where id = :v1";
    int id = bsite;
    OraVar in[] = {int_var(&id)};
    return select_one_int(function, text, 1, in, value);
}

int dbbs::select_text(const char *column, BSID bsite, char *buffer, int size, const char *function)
{
    // The column name only chooses between two fixed statements and never enters the SQL; any name
    // but "tag" reads info.
    const char *text =
        strcmp(column, "tag") == 0 ? "select tag from bsite where id = :v1" : "select info from bsite where id = :v1";
    int id = bsite;
    int16_t ind = 0;
    OraVar in[] = {int_var(&id)};
    OraVar out[] = {text_out(buffer, size, &ind)};
    int got = dbora::select(function, text, 1, in, 1, out);
    if (got == 1 && ind < 0)
        got = 0;
    // No row, a NULL column and an error all leave an empty string, so the buffer can be used
    // whatever the answer; size must therefore be at least 1.
    if (got != 1)
        buffer[0] = '\0';
    return got;
}

int dbbs::select_ui_info(BSID bsite, const char **text)
{
    static constexpr const char *function = "dbbs_ui_info";
    dblob::Locator loc;
    if (!loc.ok()) {
        Dbad_sqlerr(function);
        return -1;
    }
    int id = bsite;
    int16_t ind = 0;
    OraVar in[] = {int_var(&id)};
    OraVar out[] = {lob_var(loc.addr(), &ind)};
    int got = dbora::select(function, "select ui_info from bsite where id = :v1", 1, in, 1, out);
    // On no row, an error or a NULL column *text is not touched, so the caller must look at the
    // answer first.
    if (got != 1)
        return got;
    if (ind < 0)
        return 0;
    *text = keep_clob(loc.get());
    return *text == nullptr ? -1 : 1;
}

// With end set, next is ignored and the last site is found by its sign, since end markers are
// random. For owner 7 with the chain 11, 12, -530: next 12 finds 11, end finds 12, and end with
// except 12 finds nothing and answers 0. The exception lets a site that already carries an end
// marker be left out while another last one is sought.
int dbbs::select_pred(CVID owner, int next, bool end, BSID except, BSID *pred, const char *function)
{
    int o = owner, n = next, x = except;
    if (end) {
        OraVar in[] = {int_var(&o), int_var(&x)};
        return select_one_int(function, "select id from bsite where is_bsite_of = :v1 and has_next_bs < 0 and id != :v2",
                              2, in, pred);
    }
    OraVar in[] = {int_var(&o), int_var(&n), int_var(&x)};
    return select_one_int(function,
                          "select id from bsite where is_bsite_of = :v1 and has_next_bs = :v2 and id != :v3", 3, in,
                          pred);
}

// The owner is not part of this query, so it suits a real id only: chains of two owners may hold
// the same negative marker.
int dbbs::select_pointing(BSID bsite, BSID *pred, const char *function)
{
    int b = bsite;
    OraVar in[] = {int_var(&b)};
    return select_one_int(function, "select id from bsite where has_next_bs = :v1", 1, in, pred);
}

// Changes this one link; a move or removal needs further calls for the other sites involved.
int dbbs::set_next(BSID bsite, int next, const char *function)
{
    int n = next, b = bsite;
    OraVar in[] = {int_var(&n), int_var(&b)};
    return dbora::write(function, "update bsite set has_next_bs = :v1 where id = :v2", 2, in);
}

BSID dbbs::insert(CVID owner, CVID type, const char *tag, int next, const char *descriptor, const char *function)
{
    int id = 0;
    // The id is drawn before the insert because it is both bound as :v1 and returned. A number
    // drawn for an insert that then fails is not given out again, so gaps in the ids are normal.
    if (!dbora::next_value("BSITE_SEQ", function, &id))
        return 0;
    /* The shared unit hands over the tag as its column holds it (dbbs::column_tag). */
    int o = owner, t = type, n = next;
    // Six variables are set up, but without a descriptor only the first five are passed and info
    // stays NULL. An empty descriptor ends up NULL as well, by Oracle's rule for empty strings,
    // and both read back with null_descriptor set.
    OraVar in[] = {int_var(&id), int_var(&o), int_var(&t), text_in(tag), int_var(&n),
                   text_in(descriptor != nullptr ? descriptor : "")};
    int done = descriptor == nullptr
                   ? dbora::write(function,
                                  "insert into bsite ( id , ui_info , is_bsite_of , has_bstype , tag , has_next_bs ) "
                                  "values ( :v1 , empty_clob() , :v2 , :v3 , :v4 , :v5 )",
                                  5, in)
                   : dbora::write(function,
                                  "insert into bsite ( id , ui_info , is_bsite_of , has_bstype , tag , has_next_bs , "
                                  "info ) values ( :v1 , empty_clob() , :v2 , :v3 , :v4 , :v5 , :v6 )",
                                  6, in);
    return done ? id : 0;
}

// The predecessor is not relinked here. Deleting 12 from the chain 11, 12, 13 leaves 11 naming 12
// until set_next(11, 13) is run.
int dbbs::remove_row(BSID bsite)
{
    int b = bsite;
    OraVar in[] = {int_var(&b)};
    return dbora::write("dbbs_delete", "delete from bsite where id = :v1", 1, in);
}

// As in select_text, any column name but "tag" means info. An empty text is stored as NULL.
int dbbs::update_text(const char *column, BSID bsite, const char *text, const char *function)
{
    int b = bsite;
    OraVar in[] = {text_in(text), int_var(&b)};
    return dbora::write(function,
                        strcmp(column, "tag") == 0 ? "update bsite set tag = :v1 where id = :v2"
                                                   : "update bsite set info = :v1 where id = :v2",
                        2, in);
}

int dbbs::update_ui_info(BSID bsite, const char *text)
{
    /* The empty text is written too (a write of nothing empties the value), so that the
     * stored text and the ring's copy always agree. */
    static constexpr const char *function = "dbbs_set_ui_info";
    dblob::Locator loc;
    if (!loc.ok()) {
        Dbad_sqlerr(function);
        return 0;
    }
    int b = bsite;
    int16_t ind = 0;
    OraVar in[] = {int_var(&b)};
    OraVar out[] = {lob_var(loc.addr(), &ind)};
    // Oracle lets a CLOB be written through its locator only while the row is locked, hence "for
    // update"; the lock lasts until the transaction ends.
    int got = dbora::select(function, "select ui_info from bsite where id = :v1 for update", 1, in, 1, out);
    // A missing row also ends here with 0, and this function adds no message for it.
    if (got != 1)
        return 0;
    // The first select gave no locator to write through, so the row is selected again, and locked
    // again, after it has received its empty CLOB.
    if (ind < 0) {
        /* A row written by other means without its CLOB: give it an empty one first. */
        if (!dbora::write(function, "update bsite set ui_info = empty_clob() where id = :v1", 1, in) ||
            dbora::select(function, "select ui_info from bsite where id = :v1 for update", 1, in, 1, out) != 1)
            return 0;
    }
    // The length leaves out the terminating zero; 0 empties the stored value.
    if (!dblob::replace(loc.get(), text, static_cast<uint32_t>(strlen(text)))) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

// Reads one row in the same shape as row_loop delivers, with ui_info in the shared buffer. The row
// is complete only when the answer is 1.
int dbbs::fetch_row(BSID bsite, Row *row)
{
    static constexpr const char *function = "dbbs_fetch_bsinfo";
    static constexpr const char *text =
        "select tag , info , ui_info , is_bsite_of , has_bstype , has_next_bs from bsite where id = :v1";
    dblob::Locator loc;
    if (!loc.ok()) {
        Dbad_sqlerr(function);
        return -1;
    }
    int b = bsite;
    int16_t ind[5] = {}, lob_ind = 0;
    OraVar in[] = {int_var(&b)};
    OraVar out[] = {text_out(row->tag, sizeof row->tag, &ind[0]),
                    text_out(row->descriptor, sizeof row->descriptor, &ind[1]),
                    lob_var(loc.addr(), &lob_ind),
                    int_var(&row->owner, &ind[2]),
                    int_var(&row->type, &ind[3]),
                    int_var(&row->next, &ind[4])};
    int got = dbora::select(function, text, 1, in, 6, out);
    if (got != 1)
        return got;
    // The id is not in the select list; it is taken from the argument, which the where clause has
    // just matched.
    row->id = bsite;
    settle(row, ind);
    row->ui_info = lob_ind < 0 ? "" : keep_clob(loc.get());
    return row->ui_info == nullptr ? -1 : 1;
}

int dbbs::owner_rows(CVID owner, RowFn each, void *arg)
{
    // The cursor is set up once and only the owner changes between calls. The callback must not
    // start owner_rows again, as both loops would use this same cursor. There is no "order by":
    // chain order has to be rebuilt from the next fields.
    static dbora::Cursor c{dbora::CURS_BS_OWNER,
                           "select id , tag , info , ui_info , is_bsite_of , has_bstype , has_next_bs from bsite "
                           "where is_bsite_of = :v1"};
    int o = owner;
    OraVar in[] = {int_var(&o)};
    return row_loop(c, 1, in, each, arg, "dbbs_fetch_cv_bsites");
}

int dbbs::pattern_rows(const char *pattern, RowFn each, void *arg)
{
    QVD_NIL(pattern);
    static const std::string select =
        "select id , tag , info , ui_info , is_bsite_of , has_bstype , has_next_bs from bsite where ";
    // The LIKE and REGEXP forms differ in their statement text, so the select is completed once
    // for each; the pattern itself is variable 1 in both.
    static dbora::Cursor like{dbora::CURS_BS_PATTERN,
                              (select + dbpat::compare("info", false, dbpat::Form::LIKE, 1)).c_str()};
    static dbora::Cursor regexp{dbora::CURS_BS_REGEXP,
                                (select + dbpat::compare("info", false, dbpat::Form::REGEXP, 1)).c_str()};
    /* The server's form of the pattern, bound; NULL for one that matches nothing. */
    dbpat::Oracle p = dbpat::to_oracle(pattern);
    // A pattern of form NONE runs on the LIKE cursor with NULL bound. A comparison with NULL is
    // never true in SQL, so the loop ends with 1 and no callback, which is an empty result and not
    // a failure.
    int16_t ind = p.form == dbpat::Form::NONE ? -1 : 0;
    OraVar in[] = {text_in(p.text.c_str(), &ind)};
    return row_loop(p.form == dbpat::Form::REGEXP ? regexp : like, 1, in, each, arg, "dbbs_query_bsites");
}

/* ---- bind ------------------------------------------------------------------------------ */

int dbbs::bind_rows(Binds which, CVID assembly, CVID other, BindFn each, void *arg, const char *function)
{
    static dbora::Cursor all{dbora::CURS_BIND_ALL,
                             "select has_bound_bs , has_parent , has_child , create_time from bind where has_asm = :v1"};
    // PARENT and CHILDREN run the same statement under different cursor numbers, so a loop of one
    // kind does not share its cursor with a loop of the other.
    static dbora::Cursor under{dbora::CURS_BIND_UNDER, "select has_bound_bs , has_child , create_time from bind where "
                                                       "has_asm = :v1 and has_parent = :v2"};
    static dbora::Cursor children{dbora::CURS_BIND_CHILDREN, "select has_bound_bs , has_child , create_time from bind "
                                                             "where has_asm = :v1 and has_parent = :v2"};
    static dbora::Cursor parents{dbora::CURS_BIND_PARENTS, "select has_bound_bs , has_parent , create_time from bind "
                                                           "where has_asm = :v1 and has_child = :v2"};
    dbora::Cursor &c = which == Binds::ASSEMBLY ? all
                       : which == Binds::PARENT ? under
                       : which == Binds::CHILDREN ? children
                                                  : parents;
    int a = assembly, o = other;
    OraVar in[] = {int_var(&a), int_var(&o)};
    // The whole-assembly statement has one variable, so other is passed only for the remaining
    // kinds.
    if (!c.open(function, which == Binds::ASSEMBLY ? 1 : 2, in))
        return 0;
    for (;;) {
        // Zeroed per row, so a field the statement does not select stays 0. For PARENT and
        // CHILDREN that is parent, which is also the end mark of a Bindrec list: a callback
        // building such a list must fill it in, from the value given as other.
        Bindrec rec{};
        int16_t ind[4] = {};
        int got;
        if (which == Binds::ASSEMBLY) {
            OraVar out[] = {int_var(&rec.bsite, &ind[0]), int_var(&rec.parent, &ind[1]), int_var(&rec.child, &ind[2]),
                            int_var(&rec.create_time, &ind[3])};
            got = c.fetch(function, 4, out);
        } else {
            // The second column is has_parent when looking upwards from a child and has_child
            // otherwise; the target has to follow the statement chosen above.
            int *second = which == Binds::PARENTS ? &rec.parent : &rec.child;
            OraVar out[] = {int_var(&rec.bsite, &ind[0]), int_var(second, &ind[1]), int_var(&rec.create_time, &ind[2])};
            got = c.fetch(function, 3, out);
        }
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        if (!each(rec, arg)) {
            c.close();
            return 0;
        }
    }
    c.close();
    return 1;
}

int dbbs::insert_bind(CVID assembly, BSID bsite, CVID parent, CVID child, int create_time)
{
    // The order is that of :v1 to :v7; the two closing zeros start sync_time and wa_time at 0.
    int v[] = {assembly, bsite, parent, child, create_time, 0, 0};
    OraVar in[7];
    for (int i = 0; i < 7; i++)
        in[i] = int_var(&v[i]);
    return dbora::write("dbbs_bind",
                        "insert into bind ( has_asm , has_bound_bs , has_parent , has_child , create_time , sync_time , "
                        "wa_time ) values ( :v1 , :v2 , :v3 , :v4 , :v5 , :v6 , :v7 )",
                        7, in);
}

int dbbs::delete_bind(CVID assembly, BSID bsite)
{
    int a = assembly, b = bsite;
    OraVar in[] = {int_var(&a), int_var(&b)};
    return dbora::write("dbbs_unbind", "delete from bind where has_asm = :v1 and has_bound_bs = :v2", 2, in);
}

// A count always yields one row, so an unbound site answers 1 with *count 0, unlike the other
// single reads, where 0 means nothing was found. It is never NULL either, hence no indicator.
int dbbs::count_bind(CVID assembly, BSID bsite, int *count)
{
    int a = assembly, b = bsite;
    OraVar in[] = {int_var(&a), int_var(&b)};
    OraVar out[] = {int_var(count)};
    return dbora::select("dbbs_is_bound", "select count ( * ) from bind where has_asm = :v1 and has_bound_bs = :v2", 2,
                         in, 1, out);
}

int dbbs::update_child(CVID assembly, BSID bsite, CVID child, int now)
{
    // The 0 in third place resets sync_time, while now becomes the create_time; wa_time keeps its
    // value.
    int v[] = {child, now, 0, assembly, bsite};
    OraVar in[5];
    for (int i = 0; i < 5; i++)
        in[i] = int_var(&v[i]);
    return dbora::write("dbbs_update_binding_child",
                        "update bind set has_child = :v1 , create_time = :v2 , sync_time = :v3 where has_asm = :v4 "
                        "and has_bound_bs = :v5",
                        5, in);
}

// has_bound_bs is both changed and searched: with old_bsite 11 and new_bsite 15 the row is found
// by 11, and from then on only 15 finds it. The child, sync_time and wa_time stay as they were.
int dbbs::update_parent(CVID assembly, BSID old_bsite, CVID parent, BSID new_bsite, int create_time)
{
    int v[] = {parent, new_bsite, create_time, assembly, old_bsite};
    OraVar in[5];
    for (int i = 0; i < 5; i++)
        in[i] = int_var(&v[i]);
    return dbora::write("dbbs_update_binding_parent",
                        "update bind set has_parent = :v1 , has_bound_bs = :v2 , create_time = :v3 where has_asm = :v4 "
                        "and has_bound_bs = :v5",
                        5, in);
}

int dbbs::put_bindings(CVID assembly, const Bindrec *list)
{
    /* One prepared insert, executed once per binding. */
    static constexpr const char *function = "dbbs_put_bindings";
    static constexpr const char *text = "insert into bind ( has_asm , has_bound_bs , has_parent , has_child , "
                                        "create_time , sync_time , wa_time ) values ( :v1 , :v2 , :v3 , :v4 , :v5 , "
                                        ":v6 , :v7 )";
    // An empty list is a success and leaves the cursor unprepared.
    if (list->parent == 0)
        return 1;
    Dbs_echo(function, text);
    if (Ora_prepare(dbora::CURS_BIND_PUT, text) != 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    // Parent 0 ends the list, so a record with parent 0 in the middle would cut off those after
    // it.
    for (const Bindrec *r = list; r->parent != 0; r++) {
        // create_time comes from the record, so stored times survive, while sync_time and wa_time
        // start at 0.
        int v[] = {assembly, r->bsite, r->parent, r->child, r->create_time, 0, 0};
        OraVar in[7];
        for (int i = 0; i < 7; i++)
            in[i] = int_var(&v[i]);
        // A failure stops at this record. The rows inserted before it remain in the open
        // transaction, so the caller has to roll back to get rid of a partial list.
        if (Ora_execute(dbora::CURS_BIND_PUT, 7, in) != 0) {
            Dbad_sqlerr(function);
            return 0;
        }
    }
    return 1;
}

int dbbs::get_time(Time which, BSID bsite, CVID assembly, int *value, const char *function)
{
    // Indexed by the Time value: CREATE 0, SYNC 1, WA 2. The texts must stay in the order of that
    // enum, here and in set_time.
    static constexpr const char *texts[3] = {
        "select create_time from bind where has_asm = :v1 and has_bound_bs = :v2",
        "select sync_time from bind where has_asm = :v1 and has_bound_bs = :v2",
        "select wa_time from bind where has_asm = :v1 and has_bound_bs = :v2"};
    int a = assembly, b = bsite;
    int16_t ind = 0;
    OraVar in[] = {int_var(&a), int_var(&b)};
    OraVar out[] = {int_var(value, &ind)};
    int got = dbora::select(function, texts[static_cast<int>(which)], 2, in, 1, out);
    /* 2 marks a row whose value is NULL */
    return got == 1 && ind < 0 ? 2 : got;
}

int dbbs::set_time(Time which, BSID bsite, CVID assembly, int value, const char *function)
{
    static constexpr const char *texts[3] = {
        "update bind set create_time = :v1 where has_asm = :v2 and has_bound_bs = :v3",
        "update bind set sync_time = :v1 where has_asm = :v2 and has_bound_bs = :v3",
        "update bind set wa_time = :v1 where has_asm = :v2 and has_bound_bs = :v3"};
    // The new time is :v1 here, so assembly and site move to :v2 and :v3, one place later than in
    // get_time.
    int t = value, a = assembly, b = bsite;
    OraVar in[] = {int_var(&t), int_var(&a), int_var(&b)};
    return dbora::write(function, texts[static_cast<int>(which)], 3, in);
}

// One entry comes back per bind row, in no set order, as the statement has neither "distinct" nor
// "order by".
Entid *dbbs::bound_asms(BSID bsite, MTXID ctx)
{
    int b = bsite;
    OraVar in[] = {int_var(&b)};
    return Dbad_fetch_entids("select has_asm from bind where has_bound_bs = :v1", 1, in, ctx);
}
