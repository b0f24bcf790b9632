// Statements on collection host variables: INSERT, UPDATE and DELETE through the
// statement runner and through cursors, SELECT, FETCH and PUT, the value list with its
// placeholders, column names and constructors, DESCRIBE, and the checks of collection
// host variables before a server statement.
#define QVD_SRC "tests/dbclient/types/clstmt_test"
#include "types/clstmt.h"
#include "types/dtime.h"

#include "esql/sqnd.h"

#include "base/ldst.h"
#include "dbclient/esql/sqwire_fixture.h"

#include <string.h>

#include <map>
#include <string>
#include <vector>

/* The run time's deferred-prepare flag and its named descriptors, as a test sets them:
 * the test program is linked with these in place of the run time's (--wrap). */
namespace {
int deferred_prepare = -1; /* -1: the run time's own answer */
int may_allocate = -1;
// A descriptor that a test registers by name. d belongs to the test and is not freed here; room is
// the number of sqlvar entries reported for it, kept apart from d->sqld because a DESCRIBE changes
// that.
struct Named {
    sqlda *d;
    int room;
};
std::map<std::string, Named> named_descriptors;
} // namespace

extern "C" {
int __real_tqz_esql_deferred(void);
sqlda *__real_tqz_esql_dlocate(const char *name);
int __real_tqz_esql_droom(const sqlda *d);
int __real_tqz_esql_may_alloc(void);
int __wrap_tqz_esql_may_alloc(void) { return may_allocate < 0 ? __real_tqz_esql_may_alloc() : may_allocate; }
int __wrap_tqz_esql_deferred(void) { return deferred_prepare < 0 ? __real_tqz_esql_deferred() : deferred_prepare; }
// Looks among the test's own descriptors first, then asks the run time. The name must match
// exactly, as no blanks are trimmed here, and must not be null, since a std::string key is made of
// it.
sqlda *__wrap_tqz_esql_dlocate(const char *name)
{
    auto it = named_descriptors.find(name);
    return it != named_descriptors.end() ? it->second.d : __real_tqz_esql_dlocate(name);
}
// Recognises the descriptor by its address, as the caller passes no name. One that no test
// registered is answered by the run time.
int __wrap_tqz_esql_droom(const sqlda *d)
{
    for (const auto &[name, n] : named_descriptors)
        if (n.d == d)
            return n.room;
    return __real_tqz_esql_droom(d);
}
}

namespace {

/* Each test runs on a fresh state of the run time with a current connection, whose
 * statement list holds the entries (a stand-in association: collection statements
 * never reach the server). */
struct ClStmt : SqWire {
    // Resets the overrides before the base class tears the state down, so that this runs with the
    // run time's own answers. The map must be emptied as well: it points at descriptors on the
    // stack of the test that has ended.
    void TearDown() override
    {
        deferred_prepare = -1;
        may_allocate = -1;
        named_descriptors.clear();
        SqWire::TearDown();
    }
};

// Makes one entry of a type list. level_no is the nesting: 0 the collection itself, 1 its element
// or fields, 2 what lies inside such an element. The name is copied without a terminator into a
// zeroed entry and has to fit in fieldname.
coll_tientry_t ent(int seqno, int level, int type, int length, const char *name = "")
{
    coll_tientry_t e{};
    e.seqno = static_cast<int16_t>(seqno);
    e.level_no = static_cast<int16_t>(level);
    e.type = static_cast<int16_t>(type);
    e.length = static_cast<int16_t>(length);
    e.fieldnmlen = static_cast<int16_t>(strlen(name));
    memcpy(e.fieldname, name, strlen(name));
    return e;
}

/* A declared collection host variable. */
struct HostColl {
    coll_t *c = nullptr;
    sqlvar var{};
    /* No entries: a variable without a declared type. */
    explicit HostColl(std::vector<coll_tientry_t> entries, int ctype = CCOLLTYPE)
    {
        entries.push_back(coll_tientry_t{}); /* the end: seqno 0 after the first */
        // A list that holds only the end entry means that nothing was declared, and null is passed
        // instead. EXPECT is used because an ASSERT returns from the function, which a constructor
        // does not allow.
        EXPECT_EQ(sqli_cl_alloc(nullptr, &c, entries.size() > 1 ? entries.data() : nullptr), 0);
        var.sqltype = static_cast<int16_t>(ctype);
        // The host variable points at the coll_t itself, so var and its copies are good only as
        // long as this object lives.
        var.sqldata = reinterpret_cast<char *>(c);
    }
    ~HostColl() { tqz_cl_dealloc(&c); }
    // Walks the value with a collection cursor and decodes each element, or each field of a ROW,
    // as a four-byte integer. A shorter one shows as -999 and is not read past its end.
    std::vector<int> ints()
    {
        std::vector<int> out;
        coll_curs_t k;
        tqz_coll_open(c, &k);
        for (;;) {
            char *p = nullptr;
            int n;
            if (tqz_coll_next(c, &k, &p, &n) != 0)
                break;
            out.push_back(n >= 4 ? ldlong(p) : -999);
        }
        tqz_coll_close(c, &k);
        return out;
    }
};

/* A character host variable with its indicator. */
sqlvar text_var(char *buf, int size, int16_t *ind, int16_t type = CCHARTYPE)
{
    sqlvar v{};
    v.sqltype = type;
    v.sqllen = size;
    v.sqldata = buf;
    v.sqlind = ind;
    return v;
}

// Builds one entry of a value list. It keeps the pointer v, so the value has to outlive the call
// that reads it. constructor is 1 for an entry that opens a nested ROW or SET.
tqz_cl_value_t item(void *v, int code, int length, int constructor = 0)
{
    return tqz_cl_value_t{v, static_cast<int16_t>(code), static_cast<int16_t>(length), 0, static_cast<int16_t>(constructor)};
}
tqz_cl_value_t marker(int code) { return item(nullptr, code, 0); }
// No count is passed with a value list, so a list has to end with this all-zero entry.
const tqz_cl_value_t END{};

// Inserts with one statement per value and stops at the first failure, so the values before it
// stay in the collection. An empty vector gives 0.
int insert_ints(HostColl &h, std::vector<int> values)
{
    int r = 0;
    for (int &v : values) {
        tqz_cl_value_t list[] = {item(&v, SQLINT, 4), END};
        r = tqz_cl_stmnt(1, &h.var, list, nullptr, nullptr, TQZ_CL_INSERT, 0, nullptr);
        if (r != 0)
            return r;
    }
    return r;
}

TEST_F(ClStmt, insert_adds_rebuilt_elements_and_a_set_keeps_no_duplicates)
{
    HostColl s({ent(0, 0, SQLSET, 0), ent(1, 1, SQLINT, 4)});
    ASSERT_EQ(insert_ints(s, {1, 2, 3}), 0);
    EXPECT_EQ(s.ints(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(s.c->cl_log, nullptr);
    EXPECT_EQ(s.c->cl_datalen, 12);
    // A duplicate is not an error: the statement returns 0 and the count stays at 3.
    ASSERT_EQ(insert_ints(s, {2}), 0);
    EXPECT_EQ(s.c->cl_cardinality, 3);
    /* A placeholder bound to a host variable, through EXECUTE of a prepared INSERT. */
    int seven = 7;
    tqz_cl_value_t list[] = {marker(TQZ_CL_PLACEHOLDER), END};
    SqliCursor *st = tqz_cl_prep("ins", "insert into table(:s) values (?)", list, nullptr, TQZ_CL_INSERT, 0, nullptr);
    ASSERT_NE(st, nullptr);
    // The collection takes the first place in the input descriptor and the placeholders take those
    // after it, so one placeholder needs an sqld of 2.
    sqlvar vars[2] = {s.var, {}};
    vars[1].sqltype = CINTTYPE;
    vars[1].sqllen = 4;
    vars[1].sqldata = reinterpret_cast<char *>(&seven);
    sqlda in{};
    in.sqld = 2;
    in.sqlvar = vars;
    ASSERT_EQ(tqz_cl_execute(st, &in, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(s.ints(), (std::vector<int>{1, 2, 3, 7}));
    /* Three placeholders and two host variables. */
    tqz_cl_value_t three[] = {marker(TQZ_CL_PLACEHOLDER), marker(TQZ_CL_PLACEHOLDER), marker(TQZ_CL_PLACEHOLDER), END};
    SqliCursor *st3 = tqz_cl_prep("ins3", "insert into table(:s) values (?, ?, ?)", three, nullptr, TQZ_CL_INSERT, 0, nullptr);
    // Three placeholders would need four entries and the descriptor has two. INSERT reports this
    // with -236 and UPDATE with -505, and both leave the four elements of the set as they were.
    EXPECT_EQ(tqz_cl_execute(st3, &in, nullptr, nullptr, nullptr, nullptr), -236);
    SqliCursor *up3 = tqz_cl_prep("up3", "update table(:s) set x = ?", three, nullptr, TQZ_CL_UPDATE_ALL, 0, nullptr);
    EXPECT_EQ(tqz_cl_execute(up3, &in, nullptr, nullptr, nullptr, nullptr), -505);
    EXPECT_EQ(s.ints(), (std::vector<int>{1, 2, 3, 7}));
    tqz_cl_free(st, nullptr);
    tqz_cl_free(st3, nullptr);
    tqz_cl_free(up3, nullptr);
}

TEST_F(ClStmt, update_of_every_element_of_a_set_leaves_one)
{
    HostColl s({ent(0, 0, SQLSET, 0), ent(1, 1, SQLINT, 4)});
    ASSERT_EQ(insert_ints(s, {1, 2, 3}), 0);
    int five = 5;
    tqz_cl_value_t list[] = {item(&five, SQLINT, 4), END};
    // Each of 1, 2 and 3 becomes 5, and a set keeps only one of three equal elements. The list
    // below keeps all three.
    ASSERT_EQ(tqz_cl_stmnt(1, &s.var, list, nullptr, nullptr, TQZ_CL_UPDATE_ALL, 0, nullptr), 0);
    EXPECT_EQ(s.ints(), (std::vector<int>{5}));
    /* A LIST has each element updated. */
    HostColl l({ent(0, 0, SQLLIST, 0), ent(1, 1, SQLINT, 4)});
    ASSERT_EQ(insert_ints(l, {1, 2, 3}), 0);
    ASSERT_EQ(tqz_cl_stmnt(1, &l.var, list, nullptr, nullptr, TQZ_CL_UPDATE_ALL, 0, nullptr), 0);
    EXPECT_EQ(l.ints(), (std::vector<int>{5, 5, 5}));
    ASSERT_EQ(tqz_cl_stmnt(1, &l.var, nullptr, nullptr, nullptr, TQZ_CL_DELETE_ALL, 0, nullptr), 0);
    EXPECT_TRUE(l.ints().empty());
}

TEST_F(ClStmt, a_cursor_fetches_deletes_and_updates_the_current_element)
{
    HostColl l({ent(0, 0, SQLLIST, 0), ent(1, 1, SQLINT, 4)});
    ASSERT_EQ(insert_ints(l, {10, 20, 30}), 0);
    SqliCursor *k = tqz_esql_locate("k1", 0);
    int out = 0;
    sqlvar into{};
    into.sqltype = CINTTYPE;
    into.sqllen = 4;
    into.sqldata = reinterpret_cast<char *>(&out);
    // One collection to read from and one variable to fetch into are bound at the declaration,
    // which is why the open and the fetches below pass no descriptor.
    ASSERT_EQ(tqz_cl_cdcl(k, "k1", "select * from table(:l)", 1, &l.var, 1, &into, nullptr, nullptr, TQZ_CL_SELECT, 0,
                          nullptr),
              0);
    sqlda *d = nullptr;
    EXPECT_EQ(tqz_cl_describe(k, &d, nullptr, nullptr), -410); /* declared, not prepared */
    ASSERT_EQ(tqz_cl_open(k, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tqz_cl_fetch(k, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(out, 10);
    ASSERT_EQ(tqz_cl_fetch(k, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(out, 20);
    // The cursor stands on 20. Deleting it must not lose the place: the next fetch gives 30, which
    // is neither skipped nor preceded by 20 again.
    ASSERT_EQ(tqz_cl_stmnt(1, &l.var, nullptr, nullptr, k, TQZ_CL_DELETE, 0, nullptr), 0);
    ASSERT_EQ(tqz_cl_fetch(k, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(out, 30);
    int nine = 9;
    tqz_cl_value_t list[] = {item(&nine, SQLINT, 4), END};
    ASSERT_EQ(tqz_cl_stmnt(1, &l.var, list, nullptr, k, TQZ_CL_UPDATE, 0, nullptr), 0);
    // Past the last element a fetch returns 100, the code for no more data, and sets sqlcode to
    // the same.
    EXPECT_EQ(tqz_cl_fetch(k, nullptr, nullptr, nullptr), 100);
    EXPECT_EQ(tqz_esql_sqlcode(), 100);
    ASSERT_EQ(tqz_cl_close(k, nullptr), 0);
    // The entry still exists after the close, so a second close and a fetch are answered with
    // codes of their own, -259 and -400.
    EXPECT_EQ(tqz_cl_close(k, nullptr), -259);
    EXPECT_EQ(tqz_cl_fetch(k, nullptr, nullptr, nullptr), -400);
    ASSERT_EQ(tqz_coll_tuple(l.c), 0);
    EXPECT_EQ(l.ints(), (std::vector<int>{10, 9}));
    ASSERT_EQ(tqz_cl_free(k, nullptr), 0);
}

TEST_F(ClStmt, select_copies_one_element_and_refuses_a_second)
{
    HostColl l({ent(0, 0, SQLLIST, 0), ent(1, 1, SQLVCHAR, 20)});
    char text[] = "hello";
    tqz_cl_value_t list[] = {item(text, SQLCHAR, 5), END};
    ASSERT_EQ(tqz_cl_stmnt(1, &l.var, list, nullptr, nullptr, TQZ_CL_INSERT, 0, nullptr), 0);
    // Eight bytes hold seven characters and the terminator, so "hello" gets two blanks.
    char buf[8] = {};
    int16_t ind = 7;
    sqlvar into = text_var(buf, sizeof buf, &ind);
    ASSERT_EQ(tqz_cl_slct(&l.var, 1, &into, nullptr, nullptr), 0);
    EXPECT_STREQ(buf, "hello  "); /* a char array is blank-padded */
    EXPECT_EQ(ind, 0);
    char more[] = "world, longer";
    tqz_cl_value_t list2[] = {item(more, SQLCHAR, static_cast<int>(strlen(more))), END};
    // The 1 after the statement kind is the position: the new text goes in front of "hello", and
    // the select below meets it first.
    ASSERT_EQ(tqz_cl_stmnt(1, &l.var, list2, nullptr, nullptr, TQZ_CL_INSERT, 1, nullptr), 0);
    // A select into variables takes one element and there are two now. The first is stored all the
    // same, cut to seven characters, and the indicator gives its full length, 13.
    EXPECT_EQ(tqz_cl_slct(&l.var, 1, &into, nullptr, nullptr), -284);
    EXPECT_STREQ(buf, "world, ");
    EXPECT_EQ(ind, 13);
    HostColl empty({ent(0, 0, SQLLIST, 0), ent(1, 1, SQLINT, 4)});
    EXPECT_EQ(tqz_cl_slct(&empty.var, 1, &into, nullptr, nullptr), 100);
}

TEST_F(ClStmt, rows_take_named_fields_and_refuse_insert_and_delete)
{
    HostColl row({ent(0, 0, SQLROW, 0), ent(1, 1, SQLINT, 4, "a"), ent(2, 1, SQLINT, 4, "b")}, CROWTYPE);
    int one = 1;
    tqz_cl_value_t list[] = {item(&one, SQLINT, 4), END};
    EXPECT_EQ(tqz_cl_stmnt(1, &row.var, list, nullptr, nullptr, TQZ_CL_INSERT, 0, nullptr), -1825);
    EXPECT_EQ(tqz_esql_sqlcode(), -1825);
    /* UPDATE of a ROW without an image builds it. */
    int a = 4, b = 5;
    tqz_cl_value_t both[] = {item(&a, SQLINT, 4), marker(TQZ_CL_FIELDSEP), item(&b, SQLINT, 4), END};
    ASSERT_EQ(tqz_cl_stmnt(1, &row.var, both, nullptr, nullptr, TQZ_CL_UPDATE_ALL, 0, nullptr), 0);
    EXPECT_EQ(row.ints(), (std::vector<int>{4, 5}));
    // Column names lie in a table of fixed slots of TQZ_CL_NAMELEN bytes, passed without a count.
    // The zero bytes after the last name end it, so the array has to start zeroed.
    char names[2 * TQZ_CL_NAMELEN + 1] = {};
    strcpy(names, "b");
    int eight = 8;
    tqz_cl_value_t only_b[] = {item(&eight, SQLINT, 4), END};
    ASSERT_EQ(tqz_cl_stmnt(1, &row.var, only_b, names, nullptr, TQZ_CL_UPDATE_ALL, 0, nullptr), 0);
    EXPECT_EQ(row.ints(), (std::vector<int>{4, 8}));
    strcpy(names, "zz");
    EXPECT_EQ(tqz_cl_stmnt(1, &row.var, only_b, names, nullptr, TQZ_CL_UPDATE_ALL, 0, nullptr), -1816);
    /* Fields by name into host variables. */
    int got_a = 0, got_b = 0;
    sqlvar into[2] = {};
    into[0].sqltype = into[1].sqltype = CINTTYPE;
    into[0].sqllen = into[1].sqllen = 4;
    // The targets are crossed against the type's order: the names below are b, a, so into[0] must
    // get 8 and into[1] must get 4. Filling by the type's own order would swap them.
    into[0].sqldata = reinterpret_cast<char *>(&got_b);
    into[1].sqldata = reinterpret_cast<char *>(&got_a);
    char sel[2 * TQZ_CL_NAMELEN + 1] = {};
    strcpy(sel, "b");
    strcpy(sel + TQZ_CL_NAMELEN, "a");
    ASSERT_EQ(tqz_cl_slct(&row.var, 2, into, sel, nullptr), 0);
    EXPECT_EQ(got_a, 4);
    EXPECT_EQ(got_b, 8);
}

TEST_F(ClStmt, insert_with_a_column_list_stores_null_in_the_fields_it_does_not_name)
{
    // The fields a and b stand at level 2, inside the ROW that is the element of the LIST at level
    // 1.
    HostColl rows({ent(0, 0, SQLLIST, 0), ent(1, 1, SQLROW, 0), ent(2, 2, SQLINT, 4, "a"), ent(3, 2, SQLINT, 4, "b")});
    char names[2 * TQZ_CL_NAMELEN] = {};
    strcpy(names, "b");
    int six = 6;
    tqz_cl_value_t list[] = {item(&six, SQLINT, 4), END};
    ASSERT_EQ(tqz_cl_stmnt(1, &rows.var, list, names, nullptr, TQZ_CL_INSERT, 0, nullptr), 0);
    ASSERT_EQ(rows.c->cl_cardinality, 1);
    int a = 0, b = 0;
    int16_t ia = 0, ib = 0;
    sqlvar into[2] = {};
    into[0].sqltype = into[1].sqltype = CINTTYPE;
    into[0].sqllen = into[1].sqllen = 4;
    into[0].sqldata = reinterpret_cast<char *>(&a);
    into[1].sqldata = reinterpret_cast<char *>(&b);
    into[0].sqlind = &ia;
    into[1].sqlind = &ib;
    ASSERT_EQ(tqz_cl_slct(&rows.var, 2, into, nullptr, nullptr), 0);
    // Both indicators start at 0, so the -1 has to come from the select: a was stored as NULL.
    EXPECT_EQ(ia, -1);
    EXPECT_EQ(ib, 0);
    EXPECT_EQ(b, 6);
    tqz_cl_value_t two[] = {item(&six, SQLINT, 4), item(&six, SQLINT, 4), END};
    EXPECT_EQ(tqz_cl_stmnt(1, &rows.var, two, names, nullptr, TQZ_CL_INSERT, 0, nullptr), -236);
    /* A whole row constructor without names. */
    int x = 1, y = 2;
    // The item with constructor 1 opens the row and the close marker ends it; the values between
    // them fill the fields in order.
    tqz_cl_value_t row[] = {item(nullptr, SQLROW, 0, 1), item(&x, SQLINT, 4), marker(TQZ_CL_FIELDSEP),
                            item(&y, SQLINT, 4), marker(TQZ_CL_CLOSE), END};
    ASSERT_EQ(tqz_cl_stmnt(1, &rows.var, row, nullptr, nullptr, TQZ_CL_INSERT, 0, nullptr), 0);
    EXPECT_EQ(rows.c->cl_cardinality, 2);
    tqz_cl_value_t toomany[] = {item(nullptr, SQLROW, 0, 1), item(&x, SQLINT, 4), item(&y, SQLINT, 4),
                                item(&y, SQLINT, 4), marker(TQZ_CL_CLOSE), END};
    EXPECT_EQ(tqz_cl_stmnt(1, &rows.var, toomany, nullptr, nullptr, TQZ_CL_INSERT, 0, nullptr), -1819);
}

/* INSERT of the SET constructor {1, 2} into a collection of sets. */
int insert_set_of_one_and_two(HostColl &sets)
{
    static int a = 1, b = 2;
    tqz_cl_value_t list[] = {item(nullptr, SQLSET, 0, 1), item(&a, SQLINT, 4), marker(TQZ_CL_ROWSEP),
                             item(&b, SQLINT, 4), marker(TQZ_CL_CLOSE), END};
    return tqz_cl_stmnt(1, &sets.var, list, nullptr, nullptr, TQZ_CL_INSERT, 0, nullptr);
}

TEST_F(ClStmt, a_nested_set_constructor_becomes_one_inline_element)
{
    HostColl sets({ent(0, 0, SQLSET, 0), ent(1, 1, SQLSET, 0), ent(2, 2, SQLINT, 4)});
    ASSERT_EQ(insert_set_of_one_and_two(sets), 0);
    ASSERT_EQ(sets.c->cl_cardinality, 1);
    // The image compared below is a two-byte length, 0x0016 = 22, and the 22 bytes it counts, 24
    // in all. The literal needs its explicit length because it contains zero bytes, which would
    // otherwise end the string.
    EXPECT_EQ(sets.c->cl_log, nullptr);
    /* Inline: length 22, descriptor at 8, kind 1, hash 1 ^ 2, the inner image. */
    EXPECT_EQ(std::string(sets.c->cl_data, 24),
              std::string("\x00\x16\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x03"
                          "\x00\x00\x00\x01\x00\x00\x00\x02",
                          24));
    /* The same set again, in another order, is a duplicate. */
    int a = 1, b = 2;
    // Order must not matter when sets are compared: 2 ^ 1 gives the same hash as 1 ^ 2, and the
    // members are the same. The statement succeeds and the count stays at 1.
    tqz_cl_value_t again[] = {item(nullptr, SQLSET, 0, 1), item(&b, SQLINT, 4), item(&a, SQLINT, 4),
                              marker(TQZ_CL_CLOSE), END};
    ASSERT_EQ(tqz_cl_stmnt(1, &sets.var, again, nullptr, nullptr, TQZ_CL_INSERT, 0, nullptr), 0);
    EXPECT_EQ(sets.c->cl_cardinality, 1);
}

TEST_F(ClStmt, prepared_cursors_bind_open_put_describe_and_free)
{
    HostColl l({ent(0, 0, SQLLIST, 0), ent(1, 1, SQLINT, 4, "v")});
    int v = 3;
    tqz_cl_value_t list[] = {marker(TQZ_CL_PLACEHOLDER), END};
    SqliCursor *st = tqz_cl_prep("p1", "insert into table(:l) values (?)", list, nullptr, TQZ_CL_INSERT, 0, nullptr);
    ASSERT_NE(st, nullptr);
    SqliCursor *k = tqz_esql_locate("c1", 0);
    ASSERT_EQ(tqz_cl_ddcl(k, "c1", st, nullptr), 0);
    // The collection is a host variable of the prepared statement, so the open has to receive it
    // in a descriptor; without one it gives -418.
    EXPECT_EQ(tqz_cl_open(k, nullptr, nullptr, nullptr), -418);
    sqlda *described = nullptr;
    // The element type comes with the collection given at the open, so a DESCRIBE before that is
    // refused.
    EXPECT_EQ(tqz_cl_describe(k, &described, nullptr, nullptr), -259);
    sqlvar vars[2] = {l.var, {}};
    vars[1].sqltype = CINTTYPE;
    vars[1].sqllen = 4;
    vars[1].sqldata = reinterpret_cast<char *>(&v);
    sqlda in{};
    in.sqld = 2;
    in.sqlvar = vars;
    ASSERT_EQ(tqz_cl_open(k, &in, nullptr, nullptr), 0);
    ASSERT_EQ(tqz_cl_put(k, &in, nullptr, nullptr), 0);
    // The descriptor holds the address of v, so the second put sends 4 without the descriptor
    // being filled in again.
    v = 4;
    ASSERT_EQ(tqz_cl_put(k, &in, nullptr, nullptr), 0);
    EXPECT_EQ(l.ints(), (std::vector<int>{3, 4})); /* nothing is buffered */
    EXPECT_EQ(tqz_cl_flush(k, nullptr), 0);
    ASSERT_EQ(tqz_cl_describe(k, &described, nullptr, nullptr), 0);
    ASSERT_EQ(described->sqld, 1);
    EXPECT_EQ(described->sqlvar[0].sqltype, SQLINT);
    EXPECT_EQ(described->sqlvar[0].sqllen, 4);
    EXPECT_EQ(std::string(described->sqlvar[0].sqlname, 1), "v");
    // One free is enough: in this form the names point into the collection's type and are not
    // copies.
    free(described);
    ASSERT_EQ(tqz_cl_close(k, nullptr), 0);
    EXPECT_EQ(tqz_cl_put(k, &in, nullptr, nullptr), -413);
    EXPECT_EQ(tqz_cl_free(k, nullptr), 0);
    EXPECT_EQ(tqz_cl_free(st, nullptr), 0);
    // A declaration without a statement gives -481, but locate has already made the cursor entry,
    // which still has to be freed.
    EXPECT_EQ(tqz_cl_ddcl(k = tqz_esql_locate("c2", 0), "c2", nullptr, nullptr), -481);
    tqz_cl_free(k, nullptr);
}

TEST_F(ClStmt, the_short_entry_form_allocates_a_declared_value)
{
    // The first entry describes the ROW itself and the second its one field. The third stays zero
    // to end the list, so the type holds 2 entries.
    tqz_cl_shortentry_t e[3] = {};
    e[0].type = SQLROW;
    e[1].seqno = 1;
    e[1].level_no = 1;
    e[1].type = SQLINT;
    e[1].length = 4;
    strcpy(e[1].fieldname, "total");
    e[1].fieldnmlen = 5;
    coll_t *c = nullptr;
    ASSERT_EQ(tqz_cl_alloc(&c, e), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cl_typed, 1);
    auto *ti = static_cast<coll_typeinfo_t *>(c->cl_typeinfo);
    ASSERT_EQ(ti->count, 2);
    EXPECT_EQ(std::string(ti->entry[1].fieldname, 5), "total");
    char *text = tqz_cl_get_row_xtype(c);
    EXPECT_STREQ(text, "row(total integer)");
    free(text);
    EXPECT_EQ(tqz_cl_dealloc(&c), 0);
    EXPECT_EQ(c, nullptr);
}

TEST_F(ClStmt, host_variables_are_checked_before_a_server_statement)
{
    coll_t *none = nullptr;
    EXPECT_EQ(tqz_cl_dealloc(&none), 0);
    HostColl s({ent(0, 0, SQLSET, 0), ent(1, 1, SQLINT, 4)});
    EXPECT_EQ(validate_cl_types(1, &s.var, nullptr), 0);
    sqlvar missing{};
    missing.sqltype = CCOLLTYPE;
    EXPECT_EQ(validate_cl_types(1, &missing, nullptr), -1814);
    // A negative indicator says that the value is NULL, so the absent coll_t no longer matters.
    int16_t null_ind = -1;
    missing.sqlind = &null_ind;
    EXPECT_EQ(validate_cl_types(1, &missing, nullptr), 0);
    // A zeroed coll_t exists but has no declared type. This is told apart from having no coll_t at
    // all: -1815 instead of -1814.
    coll_t bare{};
    sqlvar untyped{};
    untyped.sqltype = CCOLLTYPE;
    untyped.sqldata = reinterpret_cast<char *>(&bare);
    EXPECT_EQ(validate_cl_types(1, &untyped, nullptr), -1815);
    // The field name has 22 characters and is refused as too long. The set checked after it has no
    // field names and passes.
    HostColl longname({ent(0, 0, SQLROW, 0), ent(1, 1, SQLINT, 4, "a_field_name_of_twenty")}, CROWTYPE);
    EXPECT_EQ(validate_cl_idents(1, &longname.var, nullptr), -253);
    EXPECT_EQ(validate_cl_idents(1, &s.var, nullptr), 0);
    int x = 1;
    sqlvar notcoll{};
    notcoll.sqltype = CINTTYPE;
    notcoll.sqldata = reinterpret_cast<char *>(&x);
    EXPECT_EQ(tqz_cl_stmnt(1, &notcoll, nullptr, nullptr, nullptr, TQZ_CL_INSERT, 0, nullptr), -1817);
}

/* A cursor declared on a statement prepared from the text, opened on the variable. */
SqliCursor *open_on(const char *stmt, const char *cursor, sqlvar *var, const char *names = nullptr)
{
    // Prepares, declares and opens, in that order. The collection is not named in the text but
    // fills the placeholder at the open, so it is the only entry of the descriptor. The cursor is
    // left open on var, and close_on has to follow.
    SqliCursor *st = tqz_cl_prep(stmt, "select * from table(?)", nullptr, names, TQZ_CL_SELECT, 0, nullptr);
    SqliCursor *k = tqz_esql_locate(cursor, 0);
    EXPECT_EQ(tqz_cl_ddcl(k, cursor, st, nullptr), 0);
    sqlda in{};
    in.sqld = 1;
    in.sqlvar = var;
    EXPECT_EQ(tqz_cl_open(k, &in, nullptr, nullptr), 0);
    return k;
}

// Undoes open_on in reverse: the cursor is closed and freed before the statement it was declared
// on, which is found again by its name.
void close_on(SqliCursor *k, const char *stmt)
{
    EXPECT_EQ(tqz_cl_close(k, nullptr), 0);
    EXPECT_EQ(tqz_cl_free(k, nullptr), 0);
    EXPECT_EQ(tqz_cl_free(tqz_esql_locate(stmt, 1), nullptr), 0);
}

// Frees what a DESCRIBE into a named descriptor allocated. A name is freed only when its ownership
// flag is set, as otherwise the pointer belongs elsewhere. A zeroed entry has nothing to free, so
// n may run past sqld.
void free_copies(sqlvar *v, int n)
{
    for (int i = 0; i < n; ++i) {
        tqz_esql_free_sqldata(&v[i]);
        if (v[i].sqlflags & SQLVAR_OWN_NAME)
            free(v[i].sqlname);
        if (v[i].sqlflags & SQLVAR_OWN_TYPENAME)
            free(v[i].sqltypename);
        if (v[i].sqlflags & SQLVAR_OWN_OWNER)
            free(v[i].sqlownername);
    }
}

TEST_F(ClStmt, the_run_times_named_descriptors_take_describe_and_fetch)
{
    HostColl row({ent(0, 0, SQLROW, 0), ent(1, 1, SQLINT, 4, "id"), ent(2, 1, SQLCHAR, 5, "code")}, CROWTYPE);
    SqliCursor *k = open_on("pa", "ka", &row.var);
    /* Too few entries for the type's fields, then enough. */
    ASSERT_EQ(sqli_desc_alloc("one", 1), 0);
    EXPECT_EQ(tqz_cl_describe(k, nullptr, "one", nullptr), -479);
    ASSERT_EQ(sqli_desc_alloc("rowdesc", 4), 0);
    // The trailing blanks do not count: the descriptor allocated as "rowdesc" is found.
    ASSERT_EQ(tqz_cl_describe(k, nullptr, "rowdesc  ", nullptr), 0);
    SqliDescriptor *d = sqli_desc_find("rowdesc");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->da.sqld, 2);
    EXPECT_STREQ(d->da.sqlvar[0].sqlname, "id");
    EXPECT_EQ(d->da.sqlvar[0].sqltype, SQLINT);
    EXPECT_STREQ(d->da.sqlvar[1].sqlname, "code");
    /* DEALLOCATE frees what DESCRIBE made (ASan finds a leak otherwise); a DESCRIBE into
     * it afterwards finds no descriptor. */
    EXPECT_EQ(sqli_desc_dealloc("rowdesc"), 0);
    EXPECT_EQ(sqli_desc_dealloc("one"), 0);
    EXPECT_EQ(tqz_cl_describe(k, nullptr, "rowdesc", nullptr), -469);
    close_on(k, "pa");
}

TEST_F(ClStmt, describe_into_a_named_descriptor_copies_the_names_and_makes_buffers)
{
    HostColl row({ent(0, 0, SQLROW, 0), ent(1, 1, SQLINT, 4, "id"), ent(2, 1, SQLLVARCHAR, 30, "note"),
                  ent(3, 1, SQLCHAR, 5, "code")},
                 CROWTYPE);
    SqliCursor *k = open_on("pd", "kd", &row.var);
    EXPECT_EQ(tqz_cl_describe(k, nullptr, "nowhere", nullptr), -469);
    EXPECT_EQ(tqz_cl_describe(k, nullptr, nullptr, nullptr), -469);
    sqlvar three[3] = {};
    sqlda small{};
    small.sqld = 3; /* room for the three fields, not for the four entries of the type */
    small.sqlvar = three;
    named_descriptors["small"] = {&small, 3};
    EXPECT_EQ(tqz_cl_describe(k, nullptr, "small", nullptr), -479);

    char mine[8] = "mine";
    sqlvar vars[4] = {};
    vars[0].sqldata = mine; /* the program's: replaced, never freed */
    sqlda d{};
    d.sqld = 4;
    d.sqlvar = vars;
    // DESCRIBE lowers sqld from 4 to 3 in the first round. The second round still succeeds because
    // the limit is the room of 4 given here and not sqld.
    named_descriptors["full"] = {&d, 4};
    auto *ti = static_cast<coll_typeinfo_t *>(row.c->cl_typeinfo);
    // Text fields get one byte more than their length for the terminator: 30 gives 31 and 5 gives
    // 6. The integer takes its 4 bytes.
    struct Want {
        const char *name;
        int type, length, room;
    } want[] = {{"id", SQLINT, 4, 4}, {"note", SQLLVARCHAR, 30, 31}, {"code", SQLCHAR, 5, 6}};
    for (int round = 0; round < 2; ++round) { /* the second replaces what the first made */
        SCOPED_TRACE(round);
        ASSERT_EQ(tqz_cl_describe(k, nullptr, "full", nullptr), 0);
        ASSERT_EQ(d.sqld, 3);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(want[i].name);
            const sqlvar &v = vars[i];
            EXPECT_STREQ(v.sqlname, want[i].name);
            // The name is a copy, with the same text at another address than the type's own. The
            // empty type and owner names are allocated too, which is why all four ownership flags
            // are expected.
            EXPECT_NE(v.sqlname, ti->entry[i + 1].fieldname);
            EXPECT_STREQ(v.sqltypename, "");
            EXPECT_STREQ(v.sqlownername, "");
            EXPECT_EQ(v.sqltype, want[i].type);
            EXPECT_EQ(v.sqllen, want[i].length);
            EXPECT_EQ(v.sqlflags, SQLVAR_OWN_DATA | SQLVAR_OWN_NAME | SQLVAR_OWN_TYPENAME | SQLVAR_OWN_OWNER);
            ASSERT_NE(v.sqldata, nullptr);
            EXPECT_EQ(std::string(v.sqldata, static_cast<size_t>(want[i].room)), std::string(static_cast<size_t>(want[i].room), '\0'));
        }
        EXPECT_NE(vars[0].sqldata, mine);
        EXPECT_STREQ(mine, "mine");
    }
    /* The pointing form still names the type's own texts. */
    sqlda *pointing = nullptr;
    ASSERT_EQ(tqz_cl_describe(k, &pointing, nullptr, nullptr), 0);
    ASSERT_EQ(pointing->sqld, 3);
    // Here the name is the type's own text, so the row has to outlive the descriptor and only the
    // descriptor is freed.
    EXPECT_EQ(pointing->sqlvar[1].sqlname, ti->entry[2].fieldname);
    free(pointing);
    free_copies(vars, 4);
    close_on(k, "pd");

    /* With column names: those fields in the names' order, and a name the type lacks. */
    char names[3 * TQZ_CL_NAMELEN] = {};
    strcpy(names, "code");
    strcpy(names + TQZ_CL_NAMELEN, "id");
    k = open_on("pn", "kn", &row.var, names);
    sqlvar two[4] = {};
    sqlda named{};
    named.sqld = 4;
    named.sqlvar = two;
    named_descriptors["named"] = {&named, 4};
    ASSERT_EQ(tqz_cl_describe(k, nullptr, "named", nullptr), 0);
    ASSERT_EQ(named.sqld, 2);
    EXPECT_STREQ(two[0].sqlname, "code");
    EXPECT_STREQ(two[1].sqlname, "id");
    free_copies(two, 4);
    close_on(k, "pn");
    strcpy(names + TQZ_CL_NAMELEN, "nosuch");
    k = open_on("px", "kx", &row.var, names);
    sqlda *none = nullptr;
    // The call fails but still hands back a descriptor with the fields found so far, so it has to
    // be freed on this path too.
    EXPECT_EQ(tqz_cl_describe(k, &none, nullptr, nullptr), -1816);
    ASSERT_NE(none, nullptr);
    ASSERT_EQ(none->sqld, 1); /* the name found before the one the type lacks */
    EXPECT_EQ(none->sqlvar[0].sqltype, SQLCHAR);
    free(none);
    close_on(k, "px");
}

TEST_F(ClStmt, a_fetched_collection_goes_only_into_a_variable_declared_with_its_type)
{
    // One element of this list is a whole set, {1, 2}, so a fetch has to store it in another
    // collection variable.
    HostColl sets({ent(0, 0, SQLLIST, 0), ent(1, 1, SQLSET, 0), ent(2, 2, SQLINT, 4)});
    ASSERT_EQ(insert_set_of_one_and_two(sets), 0);
    // A declared type has to agree in kind, element type and number of entries. Nothing is
    // converted, not even INTEGER to SMALLINT. A variable without a declared type takes what
    // comes.
    struct Case {
        const char *what;
        std::vector<coll_tientry_t> declared;
        int expected;
    } cases[] = {
        {"the same type", {ent(0, 0, SQLSET, 0), ent(1, 1, SQLINT, 4)}, 0},
        {"no declared type", {}, 0},
        {"smaller elements", {ent(0, 0, SQLSET, 0), ent(1, 1, SQLSMINT, 2)}, -1818},
        {"another kind", {ent(0, 0, SQLLIST, 0), ent(1, 1, SQLINT, 4)}, -1818},
        {"more entries", {ent(0, 0, SQLSET, 0), ent(1, 1, SQLROW, 0), ent(2, 2, SQLINT, 4)}, -1818},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The rule must hold for the cursor's fetch and for the select alike. Each round makes a
        // new variable, so nothing is left from the round before.
        for (bool by_cursor : {true, false}) {
            HostColl into(c.declared);
            void *declared = into.c->cl_typeinfo;
            int16_t ind = 5;
            into.var.sqlind = &ind;
            if (by_cursor) {
                SqliCursor *k = tqz_esql_locate("kf", 0);
                ASSERT_EQ(tqz_cl_cdcl(k, "kf", "select * from table(:sets)", 1, &sets.var, 1, &into.var, nullptr,
                                      nullptr, TQZ_CL_SELECT, 0, nullptr),
                          0);
                ASSERT_EQ(tqz_cl_open(k, nullptr, nullptr, nullptr), 0);
                EXPECT_EQ(tqz_cl_fetch(k, nullptr, nullptr, nullptr), c.expected);
                EXPECT_EQ(tqz_esql_sqlcode(), c.expected);
                tqz_cl_close(k, nullptr);
                tqz_cl_free(k, nullptr);
            } else {
                EXPECT_EQ(tqz_cl_slct(&sets.var, 1, &into.var, nullptr, nullptr), c.expected);
            }
            // The variable keeps its own type information, after a refusal as after a success, and
            // also where none was declared.
            EXPECT_EQ(into.c->cl_typeinfo, declared);
            if (c.expected == 0) {
                EXPECT_EQ(into.ints(), (std::vector<int>{1, 2}));
                EXPECT_EQ(ind, 0);
            } else {
                // A refused fetch leaves the variable empty, with no partly copied image.
                EXPECT_EQ(into.c->cl_cardinality, 0);
                EXPECT_EQ(into.c->cl_data, nullptr);
            }
        }
    }
}

TEST_F(ClStmt, fetch_takes_its_host_variables_from_a_named_descriptor)
{
    HostColl l({ent(0, 0, SQLLIST, 0), ent(1, 1, SQLINT, 4)});
    ASSERT_EQ(insert_ints(l, {10, 20}), 0);
    int listed = 0, named = 0;
    sqlvar into{};
    into.sqltype = CINTTYPE;
    into.sqllen = 4;
    into.sqldata = reinterpret_cast<char *>(&listed);
    // A copy of into with another target, so that the two results tell which variable the fetch
    // used.
    sqlvar nv = into;
    nv.sqldata = reinterpret_cast<char *>(&named);
    sqlda nd{};
    nd.sqld = 1;
    nd.sqlvar = &nv;
    named_descriptors["into"] = {&nd, 1};
    SqliCursor *k = tqz_esql_locate("kn1", 0);
    ASSERT_EQ(tqz_cl_cdcl(k, "kn1", "select * from table(:l)", 1, &l.var, 1, &into, nullptr, nullptr, TQZ_CL_SELECT, 0,
                          nullptr),
              0);
    ASSERT_EQ(tqz_cl_open(k, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(tqz_cl_fetch(k, nullptr, "into", nullptr), 0);
    EXPECT_EQ(named, 10);
    EXPECT_EQ(listed, 0);
    // An unknown name is an error, and the fetch does not fall back on the variable given at the
    // declaration.
    EXPECT_EQ(tqz_cl_fetch(k, nullptr, "missing", nullptr), -469);
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(tqz_cl_close(k, nullptr), 0);
    EXPECT_EQ(tqz_cl_free(k, nullptr), 0);
}

TEST_F(ClStmt, a_text_variable_without_a_buffer_gets_one_only_when_the_run_time_may_allocate)
{
    HostColl l({ent(0, 0, SQLLIST, 0), ent(1, 1, SQLVCHAR, 40)});
    char text[] = "a rather long element";
    tqz_cl_value_t list[] = {item(text, SQLCHAR, static_cast<int>(strlen(text))), END};
    ASSERT_EQ(tqz_cl_stmnt(1, &l.var, list, nullptr, nullptr, TQZ_CL_INSERT, 0, nullptr), 0);
    int16_t ind = 5;
    sqlvar into = text_var(nullptr, 0, &ind);
    // Without permission to allocate, the missing buffer is an error and the variable stays
    // without one. The same select succeeds once the answer is 1.
    may_allocate = 0;
    EXPECT_EQ(tqz_cl_slct(&l.var, 1, &into, nullptr, nullptr), -402);
    EXPECT_EQ(into.sqldata, nullptr);
    may_allocate = 1;
    ASSERT_EQ(tqz_cl_slct(&l.var, 1, &into, nullptr, nullptr), 0);
    ASSERT_NE(into.sqldata, nullptr);
    EXPECT_STREQ(into.sqldata, text);
    // The buffer is sized by the value and not by the 40 of the element type: 21 characters and
    // the terminator make 22.
    EXPECT_EQ(into.sqllen, static_cast<int>(strlen(text)) + 1);
    EXPECT_EQ(ind, 0);
    EXPECT_TRUE(into.sqlflags & SQLVAR_OWN_DATA);
    tqz_esql_free_sqldata(&into);
    /* A host variable of a fixed C type has no length to allocate by. */
    sqlvar number{};
    number.sqltype = CINTTYPE;
    HostColl ints({ent(0, 0, SQLLIST, 0), ent(1, 1, SQLINT, 4)});
    ASSERT_EQ(insert_ints(ints, {3}), 0);
    // Allocation is still allowed at this point, so the -402 comes from the type of the variable.
    EXPECT_EQ(tqz_cl_slct(&ints.var, 1, &number, nullptr, nullptr), -402);
}

TEST_F(ClStmt, under_deferred_prepare_a_statement_keeps_only_its_text)
{
    HostColl l({ent(0, 0, SQLLIST, 0), ent(1, 1, SQLINT, 4)});
    int five = 5;
    tqz_cl_value_t list[] = {item(&five, SQLINT, 4), END};
    const char *text = "insert into table(:l) values (5)";
    deferred_prepare = 1;
    SqliCursor *st = tqz_cl_prep("dp", text, list, nullptr, TQZ_CL_INSERT, 0, nullptr);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(tqz_esql_sqlcode(), 0);
    // The mask checks two things at once: the deferred bit is set and both bits of 0x20008 are
    // clear. After the prepare without deferral below it is the other way round.
    EXPECT_EQ(st->flags & (SQLI_DEFERRED | 0x20008), SQLI_DEFERRED);
    EXPECT_STREQ(st->cmdtxt[0], text);
    EXPECT_EQ(st->kind, TQZ_CL_INSERT);
    EXPECT_EQ(st->stmt_id, -1);
    EXPECT_EQ(st->coll_desc, nullptr);
    sqlda *d = nullptr;
    EXPECT_EQ(tqz_cl_describe(st, &d, nullptr, nullptr), -410); /* not prepared yet */
    EXPECT_EQ(d, nullptr);

    /* Prepared again without deferral, as when it is first used: the kept text goes and
     * the statement runs locally. */
    deferred_prepare = 0;
    // The name finds the same entry again, so st stays good through all the prepares of this test.
    ASSERT_EQ(tqz_cl_prep("dp", text, list, nullptr, TQZ_CL_INSERT, 0, nullptr), st);
    EXPECT_EQ(st->flags & (SQLI_DEFERRED | 0x20008), 0x20008);
    EXPECT_STREQ(st->cmdtxt[0], text);
    EXPECT_EQ(st->stmt_id, 0);
    EXPECT_EQ(st->coll_local, 1);
    ASSERT_NE(st->coll_desc, nullptr);
    sqlda in{};
    in.sqld = 1;
    in.sqlvar = &l.var;
    ASSERT_EQ(tqz_cl_execute(st, &in, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(l.ints(), (std::vector<int>{5}));

    /* An entry that holds a server statement gives it up before it is deferred. */
    st->stmt_id = 12;
    deferred_prepare = 1;
    ASSERT_EQ(tqz_cl_prep("dp", "delete from table(:l)", nullptr, nullptr, TQZ_CL_DELETE_ALL, 0, nullptr), st);
    EXPECT_EQ(st->stmt_id, -1);
    EXPECT_EQ(st->coll_desc, nullptr);
    EXPECT_STREQ(st->cmdtxt[0], "delete from table(:l)");
    EXPECT_EQ(st->kind, TQZ_CL_DELETE_ALL);
    EXPECT_TRUE(st->flags & SQLI_DEFERRED);
    EXPECT_EQ(tqz_cl_free(st, nullptr), 0);
}

TEST_F(ClStmt, datetime_and_interval_elements_are_read_from_their_text)
{
    // The qualifier packs a digit count with the first and last field: 14 is 4 for the year and
    // five times 2, 17 adds 3 digits of fraction, 8 is 4 + 2 + 2, and 9 is 3 for the days and
    // three times 2.
    const int ys = TU_DTENCODE(14, TU_YEAR, TU_SECOND), yf3 = TU_DTENCODE(17, TU_YEAR, TU_F3),
              yd = TU_DTENCODE(8, TU_YEAR, TU_DAY), ds = TU_DTENCODE(9, TU_DAY, TU_SECOND);
    // The digit counts decide several cases. "1234" has four digits for three places of days, and
    // "-5" comes back as "  -5", aligned in those three places and one for the sign. A missing
    // fraction is filled with zeros, while five digits for three are refused. 1999 is not a leap
    // year.
    struct Case {
        const char *what;
        int type, qual;
        const char *text;
        int length; /* of the item; 0: the whole text */
        int expected;
        const char *back; /* null: NULL */
    } cases[] = {
        {"year to second", SQLDTIME, ys, "1999-12-31 23:59:59", 0, 0, "1999-12-31 23:59:59"},
        {"no fraction given", SQLDTIME, yf3, "1999-12-31 23:59:59", 0, 0, "1999-12-31 23:59:59.000"},
        {"clock fields missing", SQLDTIME, ys, "1999-12-31", 0, -1262, nullptr},
        {"fraction too long", SQLDTIME, yf3, "1999-12-31 23:59:59.12345", 0, -1264, nullptr},
        {"no such day", SQLDTIME, yd, "1999-02-29", 0, -1263, nullptr},
        {"only the item's bytes", SQLDTIME, yd, "1999-12-31 garbage", 10, 0, "1999-12-31"},
        {"blank is NULL", SQLDTIME, yd, "   ", 0, 0, nullptr},
        {"NULL into NOT NULL", SQLDTIME | SQLNONULL, yd, "   ", 0, -1225, nullptr},
        {"negative interval", SQLINTERVAL, ds, "-5 10:30:00", 0, 0, "  -5 10:30:00"},
        {"interval first field too long", SQLINTERVAL, ds, "1234 10:30:00", 0, -1261, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostColl l({ent(0, 0, SQLLIST, 0), ent(1, 1, c.type, c.qual)});
        std::string text = c.text;
        // The item is passed by length and not by its terminator, so 10 cuts "1999-12-31 garbage"
        // right after the date.
        int length = c.length > 0 ? c.length : static_cast<int>(text.size());
        tqz_cl_value_t list[] = {item(text.data(), SQLCHAR, length), END};
        ASSERT_EQ(tqz_cl_stmnt(1, &l.var, list, nullptr, nullptr, TQZ_CL_INSERT, 0, nullptr), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(l.c->cl_cardinality, 0);
            continue;
        }
        char buf[40] = "x";
        int16_t ind = 5;
        // This type is not blank-padded as the char array of the earlier select test is, so the
        // text can be compared exactly.
        sqlvar into = text_var(buf, sizeof buf, &ind, CSTRINGTYPE);
        ASSERT_EQ(tqz_cl_slct(&l.var, 1, &into, nullptr, nullptr), 0);
        if (c.back == nullptr) {
            EXPECT_EQ(ind, -1);
        } else {
            EXPECT_EQ(ind, 0);
            EXPECT_STREQ(buf, c.back);
        }
    }
}

} // namespace
