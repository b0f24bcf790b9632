// Runs the Oracle selects over compver, bind and bsite and turns their rows into Entid lists,
// single ids or counts. Fixed list queries go through Dbad_fetch_entids or through dbq_own_list
// with a static cursor per statement. Lookups of one value go through dbq_select_int, whose
// callers turn every outcome but a found value into 0. The generic query takes its text from the
// caller, so it shares one cursor between differing texts, and it fills the component-version
// cache as it fetches. Failures mostly surface as an empty list or 0, so a caller can't tell them
// from an answer with no rows.
#define QVD_SRC "src/dbi/dbq_oracle"
/*
 * dbq_oracle.cpp - the statements of the component-version queries over the Oracle
 * server: the generic query, sub-projects, the structure of assemblies read from bind and
 * bsite, and the two time writes of bind.
 *
 * The shared layer writes query tails with "?" marks; they become ":v1", ":v2" ... here,
 * and a comparison with "matches" becomes this server's LIKE or REGEXP_LIKE of the
 * translated pattern (dbpat.h). Every statement runs once: a deadlock is reported as
 * 14505 and answers the empty list, without a second read at another isolation level.
 */
#include <string.h>

#include <string>
#include <vector>

#include "dbi/dbad.h"
#include "dbi/dbbs_sql.h"
#include "dbi/dbcv.h"
#include "dbi/dblist.h"
#include "dbi/dbora.h"
#include "dbi/dbq.h"
#include "dbi/dbt.h"
#include "util/qvd.h"

using dbora::int_var;
using dbora::text_in;
using dbora::text_out;

namespace {

// The column order is a contract with CvRow: position n here is vars[n] and ind[n] there, and
// settle() picks columns by those numbers. The text ends in "from ", so a tail starts directly
// with its table list. A tail may join other tables, and distinct keeps a compver row matched
// through several joined rows from being listed twice.
constexpr const char *CVINFOQ_SELECT =
    "select distinct compver.id , compver.status , compver.create_time , compver.modify_time , compver.owner , "
    "compver.is_asm , compver.is_model , compver.subsystem , compver.cvtype , compver.name , compver.version , "
    "compver.release , compver.is_product , compver.has_cvtype , compver.has_model , compver.has_super_type from ";
constexpr const char *CVINFOQ = "dbcv_fetch_cvinfo_query";

/* The generic query's statement: kept while the same text comes again. */
dbora::Cursor &cvinfoq()
{
    // No statement text is given here because each open supplies its own.
    static dbora::Cursor c{dbora::CURS_CVINFOQ, nullptr};
    return c;
}

/* One compver row as the generic query fetches it. */
struct CvRow {
    int id = 0, ctime = 0, mtime = 0, is_asm = 0, is_model = 0, release = 0, is_product = 0, type = 0, model = 0,
        super = 0;
    char status[DBCV_STATUS_MAX + 1], owner[DBCV_OWNER_MAX + 1], subsystem[DBCV_SUBSYSTEM_MAX + 1],
        cvtype[DBCV_CVTYPE_MAX + 1], name[DBCV_NAME_MAX + 1], version[DBCV_VERSION_MAX + 1];
    // One indicator per column, in select order; a negative one means the column was NULL.
    int16_t ind[16] = {};
    OraVar vars[16];
    // Each entry holds the address of a member of this very object, so one CvRow receives row
    // after row in the same buffers.
    CvRow()
        : vars{int_var(&id, &ind[0]),       text_out(status, sizeof status, &ind[1]),
               int_var(&ctime, &ind[2]),    int_var(&mtime, &ind[3]),
               text_out(owner, sizeof owner, &ind[4]), int_var(&is_asm, &ind[5]),
               int_var(&is_model, &ind[6]), text_out(subsystem, sizeof subsystem, &ind[7]),
               text_out(cvtype, sizeof cvtype, &ind[8]), text_out(name, sizeof name, &ind[9]),
               text_out(version, sizeof version, &ind[10]), int_var(&release, &ind[11]),
               int_var(&is_product, &ind[12]), int_var(&type, &ind[13]),
               int_var(&model, &ind[14]),   int_var(&super, &ind[15])}
    {
    }
    // A copy's vars would still point into the object it was copied from.
    CvRow(const CvRow &) = delete;
    /* NULL texts become empty, NULL integers 0, a NULL is_product -1. */
    void settle()
    {
        // The text columns: status, owner, subsystem, cvtype, name and version.
        for (int i : {1, 4, 7, 8, 9, 10})
            if (ind[i] < 0)
                static_cast<char *>(vars[i].addr)[0] = '\0';
        // The integer columns except id and is_product. Column 0 is left alone because the caller
        // tests ind[0] itself when it lists the id.
        for (int i : {2, 3, 5, 6, 11, 13, 14, 15})
            if (ind[i] < 0)
                *static_cast<int *>(vars[i].addr) = 0;
        // A NULL is_product stays distinguishable from a stored 0.
        if (ind[12] < 0)
            is_product = -1;
    }
};

/* The marks of a query's bound values. */
std::vector<dbpat::Mark> dbq_marks(const Dbq_input *input)
{
    // Marks follow the order of the "?" signs in the tail. A null input gives no marks, and an
    // integer value gets an empty text, so its text pointer is not read.
    std::vector<dbpat::Mark> marks;
    for (int i = 0; input != nullptr && i < input->count; i++) {
        const Dbq_value &v = input->values[i];
        marks.push_back({v.is_int != 0, v.number, v.is_int ? "" : v.text});
    }
    return marks;
}

/* A single integer: 1, 0 no row or NULL, -1 reported. */
int dbq_select_int(const char *function, const char *text, int nin, const OraVar *in, int *value)
{
    // The row count from the select passes through unless the one value is NULL, which becomes 0,
    // the same as no row. A value of 0 in a non-NULL column still returns 1, as for a count that
    // finds nothing, so callers must test the return before using *value.
    int16_t ind = 0;
    OraVar out[] = {int_var(value, &ind)};
    int got = dbora::select(function, text, nin, in, 1, out);
    return got == 1 && ind < 0 ? 0 : got;
}

/* The lists with a cursor of their own, over (first, second). */
Entid *dbq_own_list(dbora::Cursor &c, const char *function, CVID first, CVID second, MTXID ctx)
{
    // first is bound to :v1 and second to :v2; each statement used with this has has_asm as :v1. A
    // failed open or fetch gives the empty list, dropping ids already read, while a failed add
    // gives a null pointer.
    QVD_ASSERT(ctx != MTXID_BAD);
    int values[2] = {first, second};
    OraVar in[] = {int_var(&values[0]), int_var(&values[1])};
    if (!c.open(function, 2, in))
        return empty_entids(ctx);
    int value = 0;
    int16_t ind = 0;
    OraVar out[] = {int_var(&value, &ind)};
    dblist::IdList list(ctx);
    for (;;) {
        int got = c.fetch(function, 1, out);
        if (got < 0)
            return empty_entids(ctx);
        if (got == 0)
            break;
        // NULL is stored as -1 because a 0 would end the list early.
        if (!list.add(ind < 0 ? -1 : value)) {
            c.close();
            return nullptr;
        }
    }
    c.close();
    return list.count() == 0 ? empty_entids(ctx) : list.finish();
}

} // namespace

int free_cvinfoq_qid(void)
{
    // Going through cvinfoq() makes this valid even before the first query has run.
    cvinfoq().forget();
    return 1;
}

Entid *dbcv_fetch_cvinfo_query(MTXID ctx, const Dbq_input *input, const char *tail)
{
    QVD_NIL(tail);
    QVD_ASSERT(ctx != MTXID_BAD);
    dbora::Cursor &c = cvinfoq();
    // Room is measured once, before any row is cached. It limits the row position, not the number
    // of rows stored: with room 3, rows 0 to 2 are considered, and if row 1 is cached already, two
    // rows are added and row 3 is not tried.
    int room = Dbcv_cache_size() - Dbcv_cache_perm_end();
    dbora::Bound bound(std::string(CVINFOQ_SELECT) + tail, dbq_marks(input));
    if (!c.open(CVINFOQ, bound.text(), bound.count(), bound.vars()))
        return empty_entids(ctx);
    CvRow row;
    dblist::IdList list(ctx);
    for (int n = 0;; n++) {
        // Rows cached before a failing fetch stay in the cache although the caller gets the empty
        // list.
        int got = c.fetch(CVINFOQ, 16, row.vars);
        if (got < 0)
            return empty_entids(ctx);
        if (got == 0)
            break;
        // Must come before the row is used, since the cache call below takes the buffers as they
        // are.
        row.settle();
        if (!list.add(row.ind[0] < 0 ? -1 : row.id)) {
            c.close();
            return empty_entids(ctx);
        }
        // A row past the room, or one already cached, still has its id in the list; just the
        // caching is skipped.
        if (n < room && Dbcv_get_cvinfo(row.id, 0) == nullptr)
            dbcv_fill_cache(row.id, row.status, row.ctime, row.mtime, row.owner, row.is_asm, row.is_model,
                            row.subsystem, row.cvtype, row.name, row.version, row.release, row.is_product,
                            row.type, row.model, row.super);
    }
    c.close();
    // finish() may fail too, and this function answers that with the empty list as well.
    Entid *ids = list.count() == 0 ? empty_entids(ctx) : list.finish();
    return ids != nullptr ? ids : empty_entids(ctx);
}

// Appends the assemblies bound in project to the caller's list, after the ids already there, so
// one list can gather several projects. Nothing removes duplicates across calls, and no ending 0
// is written here. On 0 the list keeps whatever was appended before the failure.
int dbcv_query_subprojs_i(CVID project, Dbq_list *list)
{
    QVD_NIL(list);
    static constexpr const char *function = "dbcv_query_subprojs_i";
    static dbora::Cursor c{dbora::CURS_SUBPROJS, "select distinct compver.id from compver , bind where bind.has_child = "
                                                 "compver.id and compver.is_asm = 1 and bind.has_asm = :v1"};
    int p = project;
    OraVar in[] = {int_var(&p)};
    if (!c.open(function, 1, in))
        return 0;
    int value = 0;
    int16_t ind = 0;
    OraVar out[] = {int_var(&value, &ind)};
    for (;;) {
        int got = c.fetch(function, 1, out);
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        // The join equates id with has_child, which a NULL can't satisfy, so a NULL here is
        // treated as a failure instead of being listed as -1.
        if (ind < 0) {
            c.close();
            return 0;
        }
        // Grows by half: room 100 becomes 150, with 151 entries allocated so that an ending 0 fits
        // beyond the room. The list's pointer and room change after the allocation has succeeded.
        if (list->count >= list->room) {
            int room = list->room + list->room / 2;
            auto *ids = static_cast<Entid *>(
                Mtx_realloc(list->ctx, list->ids, sizeof(Entid) * static_cast<size_t>(room + 1)));
            if (ids == nullptr) {
                c.close();
                return 0;
            }
            list->ids = ids;
            list->room = room;
        }
        list->ids[list->count++] = value;
    }
    c.close();
    return 1;
}

/* ---- structure of assemblies ---------------------------------------------------------- */

Entid *Dbcv_asm_children(CVID assembly, MTXID ctx)
{
    // Lists the members that are assemblies themselves. If assembly 7 binds part 12 at two sites
    // and sub-assembly 30 at one, this gives 30, while Dbcv_asm_members gives 12 and 30, each
    // once.
    OraVar in[] = {int_var(&assembly)};
    return Dbad_fetch_entids("select distinct has_child from bind , compver where has_asm = :v1 and has_child = "
                             "compver.id and is_asm > 0",
                             1, in, ctx);
}

Entid *Dbcv_asm_members(CVID assembly, MTXID ctx)
{
    OraVar in[] = {int_var(&assembly)};
    return Dbad_fetch_entids("select distinct has_child from bind where has_asm = :v1", 1, in, ctx);
}

Entid *Dbcv_asm_parents(CVID cv, MTXID ctx)
{
    // The reverse of Dbcv_asm_members: the assemblies with a bind row for cv, whatever its parent
    // inside them.
    OraVar in[] = {int_var(&cv)};
    return Dbad_fetch_entids("select distinct has_asm from bind where has_child = :v1", 1, in, ctx);
}

Entid *Dbcv_subtypes(CVID type, MTXID ctx)
{
    // Reads one level of has_super_type; subtypes of subtypes need further calls.
    OraVar in[] = {int_var(&type)};
    return Dbad_fetch_entids("select id from compver where has_super_type = :v1", 1, in, ctx);
}

Entid *Dbcv_tagged_bsites(CVID cv, const char *tag, MTXID ctx)
{
    QVD_NIL(tag);
    // Held in a named local because the bound variable is built on its character pointer, which
    // has to stay valid until the fetch is done.
    std::string stored = dbbs::column_tag(tag); /* tags are looked up as they are stored */
    OraVar in[] = {int_var(&cv), text_in(stored.c_str())};
    return Dbad_fetch_entids("select id from bsite where is_bsite_of = :v1 and tag = :v2", 2, in, ctx);
}

Entid *Dbcv_children(CVID parent, CVID assembly, MTXID ctx)
{
    static dbora::Cursor c{dbora::CURS_CHILDREN,
                           "select distinct has_child from bind where has_asm = :v1 and has_parent = :v2"};
    // The arguments swap places: the function takes the parent first, but the statement wants the
    // assembly as :v1.
    return dbq_own_list(c, "dbcv_fetch_children", assembly, parent, ctx);
}

Entid *Dbcv_parents(CVID child, CVID assembly, MTXID ctx)
{
    static dbora::Cursor c{dbora::CURS_PARENTS,
                           "select distinct has_parent from bind where has_asm = :v1 and has_child = :v2"};
    // For the root of an assembly this list contains the assembly's own id, because the root's
    // bind row has the assembly as its parent (see Dbcv_asm_root).
    return dbq_own_list(c, "dbcv_fetch_parents", assembly, child, ctx);
}

Entid *Dbcv_bound_bsites(CVID child, CVID assembly, MTXID ctx)
{
    static dbora::Cursor c{dbora::CURS_BOUND_BS,
                           "select distinct has_bound_bs from bind where has_asm = :v1 and has_child = :v2"};
    return dbq_own_list(c, "dbcv_bound_bsites", assembly, child, ctx);
}

CVID Dbcv_asm_root(CVID assembly)
{
    // The root is the child whose parent is the assembly itself: for assembly 7, the row with
    // has_asm 7 and has_parent 7. The id is therefore bound twice.
    int a = assembly, b = assembly, child = 0;
    OraVar in[] = {int_var(&a), int_var(&b)};
    return dbq_select_int("dbcv_asm_root", "select has_child from bind where has_asm = :v1 and has_parent = :v2", 2,
                          in, &child) == 1
               ? child
               : 0;
}

CVID Dbcv_child_by_name(CVID parent, CVID assembly, const char *name)
{
    QVD_NIL(name);
    // The name is compared exactly as passed; unlike in Dbcv_identify_patn, it is not folded to
    // the case mode here.
    int a = assembly, p = parent, child = 0;
    OraVar in[] = {int_var(&a), int_var(&p), text_in(name)};
    /* A child bound at two sites of the parent is one answer, not two rows. */
    return dbq_select_int("dbcv_child_by_name",
                          "select distinct has_child from bind , compver where has_asm = :v1 and has_parent = :v2 and "
                          "has_child = compver.id and name = :v3",
                          3, in, &child) == 1
               ? child
               : 0;
}

CVID Dbcv_fetch_bindings(CVID assembly, BSID bsite)
{
    // A site with nothing bound, a NULL child and an SQL error all come back as 0.
    int a = assembly, s = bsite, child = 0;
    OraVar in[] = {int_var(&a), int_var(&s)};
    return dbq_select_int("dbcv_fetch_bindings",
                          "select has_child from bind where has_asm = :v1 and has_bound_bs = :v2", 2, in, &child) == 1
               ? child
               : 0;
}

int Dbcv_is_member(CVID cv, CVID assembly)
{
    // A count yields a row even when nothing matches, so the test needs both a successful select
    // and a count above 0. An SQL error reads as "not a member".
    int a = assembly, c = cv, count = 0;
    OraVar in[] = {int_var(&a), int_var(&c)};
    return dbq_select_int("dbcv_is_member", "select count ( * ) from bind where has_asm = :v1 and has_child = :v2", 2,
                          in, &count) == 1 &&
           count > 0;
}

int Dbcv_bsite_cnt(CVID cv)
{
    // 0 means either no binding sites or a failed select.
    int c = cv, count = 0;
    OraVar in[] = {int_var(&c)};
    return dbq_select_int("dbcv_bsite_cnt", "select count ( * ) from bsite where is_bsite_of = :v1", 1, in, &count) ==
                   1
               ? count
               : 0;
}

namespace {

int dbq_set_time(const char *function, const char *text, CVID assembly, int time)
{
    // Checked before the write, so the update can't run outside the caller's transaction.
    QVD_ASSERT(Dbt_intransac());
    // The time is :v1 and the assembly :v2, the reverse of the parameter order. The update touches
    // every bind row of the assembly, not one binding.
    int t = time, a = assembly;
    OraVar in[] = {int_var(&t), int_var(&a)};
    return dbora::write(function, text, 2, in);
}

} // namespace

int Dbcv_set_sync_time(CVID assembly, int time)
{
    return dbq_set_time("dbcv_set_sync_time", "update bind set sync_time = :v1 where has_asm = :v2", assembly, time);
}

int Dbcv_set_wa_time(CVID assembly, int time)
{
    return dbq_set_time("dbcv_set_wa_time", "update bind set wa_time = :v1 where has_asm = :v2", assembly, time);
}

namespace {

/* The row buffers of dbq_fetch_rows. */
struct Rows {
    // vars holds addresses of elements of ints, texts and inds, so those vectors get their full
    // size in the constructor and must not be resized afterwards.
    std::vector<int> ints;
    std::vector<std::vector<char>> texts;
    std::vector<const char *> text_ptrs;
    std::vector<int16_t> inds;
    std::vector<OraVar> vars;
    Dbq_row_visit visit;
    void *arg;
    Rows(int nints, int ntexts, Dbq_row_visit v, void *a)
        : ints(static_cast<size_t>(nints)), texts(static_cast<size_t>(ntexts), std::vector<char>(DBQ_ROW_TEXT + 1)),
          text_ptrs(static_cast<size_t>(ntexts)), inds(static_cast<size_t>(nints + ntexts)), visit(v), arg(a)
    {
        // Integers come first, then texts, matching the select list. With 2 integers and 3 texts,
        // the first text uses inds[2] and the last inds[4].
        for (size_t i = 0; i < ints.size(); i++)
            vars.push_back(int_var(&ints[i], &inds[i]));
        for (size_t i = 0; i < texts.size(); i++)
            vars.push_back(text_out(texts[i].data(), DBQ_ROW_TEXT + 1, &inds[ints.size() + i]));
    }
    // Called for each fetched row with the Rows object as its argument. It replaces NULLs, then
    // hands the row to the caller's visit and passes its result back, so a 0 from visit stops the
    // loop.
    static int row(void *a)
    {
        auto *r = static_cast<Rows *>(a);
        for (size_t i = 0; i < r->ints.size(); i++)
            if (r->inds[i] < 0)
                r->ints[i] = -1;
        for (size_t i = 0; i < r->texts.size(); i++) {
            if (r->inds[r->ints.size() + i] < 0)
                r->texts[i][0] = '\0';
            // The pointers refer to buffers that the next row overwrites, so visit must copy any
            // text it wants to keep.
            r->text_ptrs[i] = r->texts[i].data();
        }
        return r->visit(r->arg, r->ints.data(), r->text_ptrs.data());
    }
};

} // namespace

int dbq_fetch_rows(const char *function, const char *text, const Dbq_input *input, int nints, int ntexts,
                   Dbq_row_visit visit, void *arg)
{
    QVD_NIL(text);
    QVD_NIL(visit);
    // At least one integer column is required; text columns are optional.
    QVD_ASSERT(nints >= 1 && ntexts >= 0 && nints + ntexts <= DBQ_ROW_COLUMNS);
    // Both in and rows are locals that outlive the fetch below, which works on pointers into them.
    dbora::Bound in(text, dbq_marks(input));
    Rows rows(nints, ntexts, visit, arg);
    return Dbad_fetch_rows(function, in.text().c_str(), in.count(), in.vars(), static_cast<int>(rows.vars.size()),
                           rows.vars.data(), Rows::row, &rows);
}
