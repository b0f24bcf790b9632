// Reads and writes the rows of table relate through bound variables, with one static cursor for a
// version's relationship names and another for the filtered listing. Relating in dbre.cpp asks for
// the creation time, then calls dbre::insert, and on a duplicate key falls back on the existence
// test. The walks there draw their neighbours from Dbre_related_cvs. Both cursors are shared
// state, so one listing must be read to its end before the next of its kind begins.
#define QVD_SRC "src/dbi/dbre_oracle"
/*
 * dbre_oracle.cpp - the statements of the relationship rows over the Oracle server:
 * existence, creation time, insert, delete, the neighbour queries, the names of a
 * component version's relationships and the filtered listing.
 *
 * Every statement runs once: the existence test and the delete of one relationship have
 * no lock-conflict retries in this build; a deadlock is reported as 14505 and the
 * caller's transaction stays open.
 */
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dbi/dbad.h"
#include "dbi/dblist.h"
#include "dbi/dbora.h"
#include "dbi/dbre.h"
#include "dbi/dbre_sql.h"
#include "dbi/dbt.h"
#include "util/qvd.h"

using dbora::int_var;
using dbora::text_in;
using dbora::text_out;

namespace {

// The same test stands in dbre.cpp for relating. Change both together, or an insert and the
// lookups around it would disagree on which keys are refused.
bool dbre_bad(CVID from, const char *name, CVID to)
{
    return from == 0 || from == -1 || to == 0 || to == -1 || name == nullptr || *name == '\0';
}

/* The shared empty text list of Dbre_relationships's failures. */
char **dbre_empty()
{
    static char *none[1] = {nullptr};
    // The slot is cleared on each call, so a pointer that a caller stored in the shared list does
    // not reach the next one.
    none[0] = nullptr;
    return none;
}

/* The listing's statement (the last text prepared) and the context of the last listing
 * made without a caller's context. */
struct Listing {
    // Starts without a text, because the filters of each listing decide its statement, which is
    // handed over at open.
    dbora::Cursor cursor{dbora::CURS_RELATE, nullptr};
    MTXID own = MTXID_BAD;
};

Listing &dbre_listing()
{
    static Listing listing;
    return listing;
}

dbora::Cursor &relnames_cursor()
{
    static dbora::Cursor c{dbora::CURS_RELNAMES,
                           "select distinct name from relate where from_cv = :v1 or to_cv = :v2"};
    return c;
}

} // namespace

int dbre_relate_exists(CVID from, const char *name, CVID to)
{
    if (dbre_bad(from, name, to))
        return 0;
    int f = from, t = to, count = 0;
    int16_t ind = 0;
    OraVar in[] = {int_var(&f), int_var(&t), text_in(name)};
    OraVar out[] = {int_var(&count, &ind)};
    int got = dbora::select("dbre_relate_exists",
                            "select count ( * ) from relate where from_cv = :v1 and to_cv = :v2 and name = :v3", 3, in,
                            1, out);
    // A failed query answers 0 just like a missing row, so 0 does not prove that the relationship
    // is absent.
    return got == 1 && ind >= 0 && count > 0;
}

int Dbre_relation_create_time(CVID from, const char *name, CVID to, int *time)
{
    QVD_NIL(time);
    if (dbre_bad(from, name, to))
        return 0;
    int f = from, t = to, value = 0;
    int16_t ind = 0;
    OraVar in[] = {int_var(&f), int_var(&t), text_in(name)};
    OraVar out[] = {int_var(&value, &ind)};
    int got = dbora::select("dbre_relation_create_time",
                            "select create_time from relate where from_cv = :v1 and to_cv = :v2 and name = :v3", 3, in,
                            1, out);
    // A row whose time is NULL answers 0 and leaves *time untouched, as if there were no row. That
    // is why dbre_relate_create, once its insert meets the duplicate, asks dbre_relate_exists
    // instead of the time.
    if (got != 1 || ind < 0)
        return 0;
    *time = value;
    return 1;
}

// Answers 1 for a row made, 0 for a duplicate key and -1 for any other error. dbre_relate_create
// tries again on 0 when the row is not to be seen, and gives up on -1.
int dbre::insert(CVID from, const char *name, CVID to, int time)
{
    static constexpr const char *text =
        "insert into relate ( from_cv , to_cv , name , create_time ) values ( :v1 , :v2 , :v3 , :v4 )";
    if (qvd_debug != 0) {
        printf("%s insert into relate (from_cv, to_cv, name, create_time) values (%d, %d, %s, %d)\n",
               "dbre_relate_create", from, to, name, time);
        fflush(stdout);
    }
    int f = from, t = to, when = time;
    OraVar in[] = {int_var(&f), int_var(&t), text_in(name), int_var(&when)};
    if (Ora_write(text, 4, in) != 0) {
        // A duplicate is sorted out before Dbad_sqlerr, so it raises no message here; other errors
        // are reported.
        if (Dbad_is_sqlerr_dupkey())
            return 0;
        Dbad_sqlerr("dbre_relate_create");
        return -1;
    }
    return 1;
}

int Dbre_set_relation_create_time(CVID from, const char *name, CVID to, int time)
{
    QVD_NIL(name);
    QVD_ASSERT(Dbt_intransac());
    int when = time, f = from, t = to;
    // The order follows the marks of the statement, not the parameters: the new time is :v1 and
    // the key comes after it.
    OraVar in[] = {int_var(&when), int_var(&f), int_var(&t), text_in(name)};
    return dbora::write("dbre_set_relation_create_time",
                        "update relate set create_time = :v1 where from_cv = :v2 and to_cv = :v3 and name = :v4", 4,
                        in);
}

int Dbre_unrelate(CVID from, const char *name, CVID to)
{
    QVD_NIL(name);
    QVD_ASSERT(Dbt_intransac());
    int f = from, t = to;
    OraVar in[] = {int_var(&f), int_var(&t), text_in(name)};
    return dbora::write("dbre_unrelate", "delete from relate where from_cv = :v1 and to_cv = :v2 and name = :v3", 3,
                        in);
}

// Removes the rows with cv at either end. The transaction is asserted by the caller,
// Dbre_unrelate_all, not here.
int dbre::delete_all(CVID cv)
{
    int a = cv, b = cv;
    OraVar in[] = {int_var(&a), int_var(&b)};
    return dbora::write("dbre_unrelate_all", "delete from relate where from_cv = :v1 or to_cv = :v2", 2, in);
}

// The side that is asked for is the one not bound: direction 0 binds cv as to_cv and fetches
// from_cv. With "successor" that gives the predecessors, any other direction the successors.
Entid *Dbre_related_cvs(CVID cv, const char *name, int direction, MTXID ctx)
{
    QVD_NIL(name);
    const char *text = direction == 0 ? "select distinct from_cv from relate where to_cv = :v1 and name = :v2"
                                      : "select distinct to_cv from relate where from_cv = :v1 and name = :v2";
    int id = cv;
    OraVar in[] = {int_var(&id), text_in(name)};
    return Dbad_fetch_entids(text, 2, in, ctx);
}

// A null function closes the cursor without a report, for failures that are no SQL error, such as
// a name that could not be added to the list.
void dbre_relnames_sqlerr(const char *function)
{
    if (function != nullptr)
        Dbad_sqlerr(function);
    relnames_cursor().close();
}

char **Dbre_relationships(CVID cv, MTXID ctx)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    static constexpr const char *function = "dbre_relationships";
    dbora::Cursor &c = relnames_cursor();
    int a = cv, b = cv;
    OraVar in[] = {int_var(&a), int_var(&b)};
    if (!c.open(function, 2, in))
        return dbre_empty();
    char name[DBRE_NAME_MAX + 1];
    int16_t ind = 0;
    OraVar out[] = {text_out(name, sizeof name, &ind)};
    dblist::TextList list(ctx);
    for (;;) {
        int got = c.fetch(function, 1, out);
        if (got < 0)
            return dbre_empty();
        if (got == 0)
            break;
        // A NULL name is listed as an empty text, since the buffer holds no value for that row.
        if (!list.add(ind < 0 ? "" : name)) {
            dbre_relnames_sqlerr(nullptr);
            return dbre_empty();
        }
    }
    c.close();
    char **names = list.finish();
    return names != nullptr ? names : dbre_empty();
}

int dbre_free_relate_qid(void)
{
    // Only the cursor is affected; the context of the last listing and its texts stay until the
    // next listing.
    dbre_listing().cursor.forget();
    return 1;
}

// A from or to of 0, or a null or empty name, leaves that condition out. Null means failure, while
// a listing without rows is an array holding just the closing null pointer.
char **Dbre_query_relationships(CVID from, CVID to, const char *name, MTXID ctx)
{
    static constexpr const char *FUNCTION = "dbre_query_relationships";
    Listing &l = dbre_listing();
    std::string text = "select from_cv , to_cv , name from relate where";
    int values[2] = {from, to};
    std::vector<OraVar> vars;
    // Numbers the next mark from the values bound so far, so it must run before the push_back.
    // With from 0, to 7 and a name, the text ends in "to_cv = :v1 and name = :v2".
    auto mark = [&] { return " :v" + std::to_string(vars.size() + 1); };
    if (from != 0) {
        text += " from_cv =" + mark() + " and";
        vars.push_back(int_var(&values[0]));
    }
    if (to != 0) {
        text += " to_cv =" + mark() + " and";
        vars.push_back(int_var(&values[1]));
    }
    if (name != nullptr && *name != '\0') {
        text += " name =" + mark();
        vars.push_back(text_in(name));
    }
    // Without a name a trailing " and" is left over, and without any filter the bare " where"; the
    // latter then lists the whole table.
    for (const char *end : {" and", " where"})
        if (text.size() >= strlen(end) && text.compare(text.size() - strlen(end), strlen(end), end) == 0)
            text.erase(text.size() - strlen(end));
    dbora::Cursor &c = l.cursor;
    if (!c.open(FUNCTION, text, static_cast<int>(vars.size()), vars.data()))
        return nullptr;
    // Closed only after the open succeeded, so a statement that fails to open leaves the previous
    // listing readable. A call with the caller's own context ends that listing too.
    if (l.own != MTXID_BAD) {
        Mtx_close(l.own);
        l.own = MTXID_BAD;
    }
    if (ctx == MTXID_BAD) {
        l.own = MTX_OPEN();
        ctx = l.own;
        if (ctx == MTXID_BAD) {
            c.close();
            return nullptr;
        }
    }
    int f = 0, t = 0;
    char rel[DBRE_NAME_MAX + 1];
    int16_t inds[3] = {};
    OraVar out[] = {int_var(&f, &inds[0]), int_var(&t, &inds[1]), text_out(rel, sizeof rel, &inds[2])};
    size_t room = 1024, used = 0;
    auto **texts = static_cast<char **>(Mtx_alloc(ctx, sizeof(char *) * room));
    // The texts copied so far stay in ctx and go when that context is closed.
    auto fail = [&] {
        c.close();
        return static_cast<char **>(nullptr);
    };
    if (texts == nullptr)
        return fail();
    for (;;) {
        int got = c.fetch(FUNCTION, 3, out);
        if (got < 0)
            return nullptr;
        if (got == 0)
            break;
        // Three texts per row plus the closing null pointer. After 341 rows 1023 of the 1024 slots
        // are used, so the next row grows the array to 1536.
        if (room - used < 4) {
            room += room / 2;
            auto **grown = static_cast<char **>(Mtx_realloc(ctx, texts, sizeof(char *) * room));
            if (grown == nullptr)
                return fail();
            texts = grown;
        }
        char number[16];
        // A NULL end is written as "-1", which keeps the triples aligned.
        for (int v : {inds[0] < 0 ? -1 : f, inds[1] < 0 ? -1 : t}) {
            snprintf(number, sizeof number, "%d", v);
            char *copy = static_cast<char *>(Mtx_copy(ctx, number, sizeof number));
            if (copy == nullptr)
                return fail();
            texts[used++] = copy;
        }
        const char *r = inds[2] < 0 ? "" : rel;
        char *copy = static_cast<char *>(Mtx_copy(ctx, r, strlen(r) + 1));
        if (copy == nullptr)
            return fail();
        texts[used++] = copy;
    }
    c.close();
    texts[used] = nullptr;
    auto **trimmed = static_cast<char **>(Mtx_realloc(ctx, texts, sizeof(char *) * (used + 1)));
    // If the shrinking fails, the larger array is still valid and already terminated.
    return trimmed != nullptr ? trimmed : texts;
}
