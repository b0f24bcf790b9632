// The 7.x record layouts: the cursor table as the run time uses it, cursors with their
// flag translation, descriptor entries, descriptors with and without allocation, value
// cells by type, host-variable lists, and the conversions that allocate and release.
#define QVD_SRC "tests/dbclient/types/compat7_test"
#include "types/compat7.h"

#include "base/bmem.h"
#include "esql_runtime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

template <class T> T *fake(uintptr_t v) { return reinterpret_cast<T *>(v); }

/* Addresses above 4 GiB that agree in their low 32 bits: a table keyed by the low word
 * would take them for one record. They are only compared, never read. */
constexpr uintptr_t HIGH_A = static_cast<uintptr_t>(0x1) << 32 | 0x1000;
constexpr uintptr_t HIGH_B = static_cast<uintptr_t>(0x2) << 32 | 0x1000;

TEST(Compat7Table, records_that_share_their_low_address_word_stay_apart)
{
    if (sizeof(void *) < 8)
        GTEST_SKIP() << "32-bit build";
    SqliCursor c9a{}, c9b{};
    auto *a = fake<SqliCursor7>(HIGH_A);
    auto *b = fake<SqliCursor7>(HIGH_B);
    ASSERT_EQ(curlist_count(), -1);
    ASSERT_EQ(addcurlist(a, &c9a), 0);
    ASSERT_EQ(addcurlist(b, &c9b), 0);
    EXPECT_EQ(curlist_count(), 2);
    EXPECT_EQ(getcur9(a), &c9a);
    EXPECT_EQ(getcur9(b), &c9b);
    /* A second registration of one record moves it instead of adding a twin. */
    ASSERT_EQ(addcurlist(a, &c9b), 0);
    EXPECT_EQ(curlist_count(), 2);
    EXPECT_EQ(getcur9(a), &c9b);
    EXPECT_EQ(delfrcurlist(a), a);
    EXPECT_EQ(getcur9(a), nullptr);
    EXPECT_EQ(getcur9(b), &c9b);
    EXPECT_EQ(delfrcurlist(b), b);
    EXPECT_EQ(curlist_count(), -1);
    /* With no table, lookups and removals do nothing. */
    EXPECT_EQ(findcurlist(a), nullptr);
    EXPECT_EQ(delfrcurlist(a), a);
    EXPECT_EQ(delfrcurlist(nullptr), nullptr);
}

/* How the run time frees a cursor entry: the 7.x record made for it leaves the table
 * and is freed with the entry. */
void runtime_free_cursor(SqliCursor *c9)
{
    free(delfrcurlist(static_cast<SqliCursor7 *>(c9->olddesc)));
    c9->olddesc = nullptr;
    free(c9);
}

TEST(Compat7Table, the_run_time_freeing_cursors_empties_and_removes_the_table)
{
    auto *c1 = static_cast<SqliCursor *>(calloc(1, sizeof(SqliCursor)));
    auto *c2 = static_cast<SqliCursor *>(calloc(1, sizeof(SqliCursor)));
    c1->kind = 6;
    SqliCursor7 *r1 = getcur7fr9(c1);
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r1->kind, 6);
    c1->kind = 7; /* every call refreshes the record */
    EXPECT_EQ(getcur7fr9(c1), r1);
    EXPECT_EQ(r1->kind, 7);
    SqliCursor7 *r2 = getcur7fr9(c2);
    ASSERT_NE(r2, nullptr);
    EXPECT_NE(r1, r2);
    EXPECT_EQ(getcur9(r1), c1);
    EXPECT_EQ(curlist_count(), 2);

    runtime_free_cursor(c1);
    EXPECT_EQ(curlist_count(), 1);
    EXPECT_EQ(getcur9(r2), c2);
    runtime_free_cursor(c2);
    EXPECT_EQ(curlist_count(), -1);

    /* The next registration makes a new table. */
    auto *c3 = static_cast<SqliCursor *>(calloc(1, sizeof(SqliCursor)));
    ASSERT_NE(getcur7fr9(c3), nullptr);
    EXPECT_EQ(curlist_count(), 1);
    runtime_free_cursor(c3);
    EXPECT_EQ(getcur7fr9(nullptr), nullptr);
}

TEST(Compat7Cursor, flag_words_translate_both_ways)
{
    struct Case {
        int32_t flags9;
        int16_t flags7, xflags;
    };
    /* Current flags, and the low half and translated word they give. */
    const Case to7[] = {
        {0x0, 0x0, 0x0},
        {0x3, 0x3, 0x0},
        {0x100000, 0x0, 0x1},
        {0x200000, 0x0, 0x2},
        {0x10000, 0x0, 0x4},
        {0x20000, 0x0, 0x8},
        {0x40000, 0x0, 0x10},
        {0x80000 | 0x100, 0x100, 0x100},
        {0x3f0000 | 0x1ff, 0x1ff, 0x11f},
    };
    for (const Case &c : to7) {
        SqliCursor c9{};
        SqliCursor7 c7{};
        c9.flags = c.flags9;
        copycurs9to7(&c9, &c7);
        EXPECT_EQ(c7.flags7, c.flags7) << std::hex << c.flags9;
        EXPECT_EQ(c7.xflags, c.xflags) << std::hex << c.flags9;
    }
    /* Bits already in the 7.x word stay set. */
    SqliCursor c9{};
    SqliCursor7 c7{};
    c7.xflags = 0x8;
    c9.flags = 0x100000;
    copycurs9to7(&c9, &c7);
    EXPECT_EQ(c7.xflags, 0x9);

    /* The 7.x words back: the low half widened, 0xf0000 cleared, the translated bits. */
    const Case to9[] = {
        {0x100000 | 0x40000, 0x0, 0x11},
        {0x2 | 0x80000, 0x2, 0x100},
        {0x1ff | 0x3f0000, 0x1ff, 0x11f},
        {0x0, 0x0, 0x0},
    };
    for (const Case &c : to9) {
        SqliCursor d9{};
        SqliCursor7 d7{};
        d9.flags = 0x7fffffff; /* replaced, not merged */
        d7.flags7 = c.flags7;
        d7.xflags = c.xflags;
        copycurs7to9(&d7, &d9);
        EXPECT_EQ(d9.flags, c.flags9) << std::hex << c.xflags;
    }
}

TEST(Compat7Cursor, mirrored_fields_keep_full_width_addresses_both_ways)
{
    SqliCursor c9;
    memset(&c9, 0, sizeof c9);
    c9.coll_arg = 70000;
    c9.kind = 8;
    c9.stmt_id = 0;
    c9.nin = 2;
    c9.nout = 3;
    c9.coll_local = 1;
    c9.open_state = 1;
    c9.ncols = 4;
    c9.last_row = 70001; /* narrowed to 16 bits going to 7.x */
    c9.invars = fake<sqlvar>(HIGH_A + 0x10);
    c9.outvars = fake<sqlvar>(HIGH_A + 0x20);
    c9.cmdtxt = fake<char *>(HIGH_A + 0x30);
    c9.link = fake<SqliCursor>(HIGH_A + 0x40);
    c9.coll = fake<coll_t>(HIGH_A + 0x50);
    c9.coll_desc = fake<tqz_cl_value_t>(HIGH_A + 0x60);
    c9.coll_block = fake<tqz_cl_value_t>(HIGH_A + 0x70);
    c9.coll_host = fake<char>(HIGH_A + 0x80);
    c9.rowbuf = fake<uint8_t>(HIGH_A + 0x90);
    c9.cols = fake<dbfd>(HIGH_A + 0xa0);
    c9.rowsize = 512;
    c9.rowpos = fake<uint8_t>(HIGH_A + 0xb0);
    c9.reserved1 = 2;
    c9.first_row = 11;
    c9.nrows = 12;
    SqliCursor7 c7{};
    copycurs9to7(&c9, &c7);
    EXPECT_EQ(c7.rowcount, static_cast<int16_t>(70001));
    SqliCursor back;
    memset(&back, 0, sizeof back);
    copycurs7to9(&c7, &back);
    back.last_row = c9.last_row;
    EXPECT_EQ(memcmp(&back, &c9, sizeof c9), 0);
}

TEST(Compat7Cursor, created_cursors_and_the_refresh_of_updatecur7)
{
    SqliCursor7 c7{};
    c7.kind = 2;
    c7.xflags = 0x1;
    int created = -1;
    SqliCursor *c9 = getcur9fr7(&c7, &created);
    ASSERT_NE(c9, nullptr);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(c9->kind, 2);
    EXPECT_EQ(c9->flags, 0x100000);

    struct Case {
        int32_t state;
        bool refreshed;
    };
    const Case cases[] = {{0x0, true}, {0x21, false}};
    for (const Case &c : cases) {
        c9->kind = 33;
        c7.kind = 2;
        int32_t state = c.state;
        updatecur7(&c7, c9, 0, &state);
        EXPECT_EQ(c7.kind, c.refreshed ? 33 : 2) << c.state;
        EXPECT_EQ(state, c.state & ~0x20);
    }
    /* Freed when asked, also with the no-refresh bit. */
    int32_t state = 0x20;
    updatecur7(&c7, c9, 1, &state);
    EXPECT_EQ(state, 0);

    /* A registered 7.x record gives its own cursor back. */
    SqliCursor reg{};
    ASSERT_EQ(addcurlist(&c7, &reg), 0);
    EXPECT_EQ(getcur9fr7(&c7, &created), &reg);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(reg.kind, 2);
    delfrcurlist(&c7);
}

TEST(Compat7Descriptor, entries_copy_field_by_field_without_the_format)
{
    char data[8], name[] = "col", idata[2];
    int16_t ind = 0;
    struct Case {
        int16_t type;
        int32_t len9;
        int16_t len7;
    };
    const Case cases[] = {{100, 20, 20}, {102, 4, 4}, {100, 70000, static_cast<int16_t>(70000)}};
    for (const Case &c : cases) {
        sqlvar v;
        memset(&v, 0, sizeof v);
        v.sqltype = c.type;
        v.sqllen = c.len9;
        v.sqldata = data;
        v.sqlind = &ind;
        v.sqlname = name;
        v.sqlformat = name;
        v.sqlitype = 101;
        v.sqlilen = 2;
        v.sqlidata = idata;
        v.sqlxid = 5;
        sqlvar7 s7{};
        copysvar9to7(&v, &s7);
        EXPECT_EQ(s7.sqltype, c.type);
        EXPECT_EQ(s7.sqllen, c.len7);
        EXPECT_EQ(s7.sqldata, data);
        EXPECT_EQ(s7.sqlind, &ind);
        EXPECT_EQ(s7.sqlname, name);
        EXPECT_EQ(s7.sqlformat, nullptr);
        EXPECT_EQ(s7.sqlitype, 101);
        EXPECT_EQ(s7.sqlilen, 2);
        EXPECT_EQ(s7.sqlidata, idata);
        s7.sqlformat = name;
        sqlvar back;
        memset(&back, 0, sizeof back);
        copysvar7to9(&s7, &back);
        EXPECT_EQ(back.sqllen, c.len7);
        back.sqllen = v.sqllen;
        back.sqlformat = v.sqlformat;
        back.sqlxid = v.sqlxid;
        EXPECT_EQ(memcmp(&back, &v, sizeof v), 0);
    }
}

TEST(Compat7Descriptor, descriptors_with_and_without_allocation)
{
    char a[4], b[4];
    sqlvar v9[2] = {};
    v9[0].sqltype = 100;
    v9[0].sqldata = a;
    v9[1].sqltype = 102;
    v9[1].sqldata = b;
    sqlda da{};
    da.sqld = 2;
    da.sqlvar = v9;
    memset(da.desc_name, 'n', sizeof da.desc_name); /* no terminator */
    da.desc_occ = 1;
    da.desc_reserved1 = da.desc_reserved2 = 9;

    /* Allocating: a new 7.x array. */
    sqlda7 d7{};
    d7.desc_reserved = 9;
    ASSERT_EQ(copyda9to7(&da, &d7, 1), 0);
    ASSERT_NE(d7.sqlvar, nullptr);
    EXPECT_EQ(d7.sqld, 2);
    EXPECT_EQ(d7.sqlvar[0].sqldata, a);
    EXPECT_EQ(d7.sqlvar[1].sqltype, 102);
    EXPECT_EQ(d7.desc_name[19], '\0');
    EXPECT_EQ(strlen(d7.desc_name), 19u);
    EXPECT_EQ(d7.desc_occ, 1);
    EXPECT_EQ(d7.desc_reserved, 0);

    /* Back without allocation: into the caller's array. */
    sqlvar into[2] = {};
    sqlda back{};
    back.sqlvar = into;
    back.desc_reserved1 = back.desc_reserved2 = 9;
    ASSERT_EQ(copyda7to9(&d7, &back, 0), 0);
    EXPECT_EQ(back.sqlvar, into);
    EXPECT_EQ(into[1].sqldata, b);
    EXPECT_EQ(back.desc_reserved1, 0);
    EXPECT_EQ(back.desc_reserved2, 0);
    EXPECT_STREQ(back.desc_name, d7.desc_name);
    free(d7.sqlvar);

    /* Allocating with no entries gives no array; no array to copy into copies none. */
    sqlda empty{};
    sqlda7 e7{};
    e7.sqlvar = fake<sqlvar7>(HIGH_A);
    ASSERT_EQ(copyda9to7(&empty, &e7, 1), 0);
    EXPECT_EQ(e7.sqlvar, nullptr);
    sqlda7 noarray{};
    ASSERT_EQ(copyda9to7(&da, &noarray, 0), 0);
    EXPECT_EQ(noarray.sqld, 2);
    EXPECT_EQ(noarray.sqlvar, nullptr);
}

TEST(Compat7Value, cells_carry_the_value_their_type_has)
{
    struct Case {
        int16_t type;
        size_t bytes; /* value bytes carried; 0 none */
    };
    const Case cases[] = {
        {SQLCHAR, sizeof(char *)}, {SQLSMINT, 4},      {SQLINT, 4},
        {SQLFLOAT, 8},             {SQLSMFLOAT, 4},    {SQLDECIMAL, 22},
        {SQLSERIAL, 4},            {SQLDATE, 4},       {SQLMONEY, 22},
        {SQLNULL, 0},              {SQLDTIME, 22},     {SQLBYTES, 56},
        {SQLTEXT, 56},             {SQLVCHAR, sizeof(char *)}, {SQLINTERVAL, 22},
        {SQLNCHAR, sizeof(char *)}, {SQLNVCHAR, sizeof(char *)}, {SQLINT8, 0},
        {SQLSET, 0},               {SQLLVARCHAR, 0},   {SQLBIGINT, 0},
        {SQLINT | SQLNONULL, 4},
    };
    static_assert(sizeof(dec_t) == 22 && sizeof(Tblob) == 56, "value sizes of both layouts");
    for (const Case &c : cases) {
        rval7_t s7;
        memset(&s7, 0x5a, sizeof s7);
        s7.type = c.type;
        s7.indicator = -1;
        s7.prec = 0x1234;
        rval_t d9;
        memset(&d9, 0, sizeof d9);
        copyval7to9(&s7, &d9, 1);
        EXPECT_EQ(d9.type, c.type);
        EXPECT_EQ(d9.indicator, -1);
        EXPECT_EQ(d9.prec, 0x1234);
        const auto *v = reinterpret_cast<const unsigned char *>(&d9.value);
        size_t carried = 0;
        while (carried < sizeof d9.value && v[carried] == 0x5a)
            ++carried;
        EXPECT_EQ(carried, c.bytes) << "type " << c.type;

        /* And back into a 7.x cell. */
        rval7_t b7;
        memset(&b7, 0, sizeof b7);
        copyval9to7(&d9, &b7, 1);
        EXPECT_EQ(b7.type, c.type);
        EXPECT_EQ(b7.prec, 0x1234);
        EXPECT_EQ(memcmp(&b7.value, &s7.value, c.bytes), 0) << "type " << c.type;
    }

    /* Arrays: getval9fr7 converts every cell. */
    rval7_t arr[3] = {};
    arr[0].type = SQLINT;
    arr[0].value.ival = 42;
    arr[1].type = SQLFLOAT;
    arr[1].value.dval = 2.5;
    char text[] = "abc";
    arr[2].type = SQLCHAR;
    arr[2].value.text = text;
    rval_t *cells = getval9fr7(arr, 3);
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells[0].value.ival, 42);
    EXPECT_EQ(cells[1].value.dval, 2.5);
    EXPECT_EQ(cells[2].value.str.text, text);
    free(cells);
}

TEST(Compat7HostVar, lists_end_at_the_zero_record)
{
    struct Case {
        std::vector<hostvar7_t> list;
        std::vector<hostvar9_t> want;
    };
    const Case cases[] = {
        {{{7, 0, 0, 1, 1}}, {}},
        {{{1, 2, 3, -4, 5}, {9, 0, 1, 0, 0}, {0, 0, 0, 0, 0}},
         {{1, 2, 3, -4, 5, {0, 0}}, {9, 0, 1, 0, 0, {0, 0}}}},
        {{{0x7fffffff, 1, 0, 32767, -1}, {0, 0, 0, 9, 9}}, {{0x7fffffff, 1, 0, 32767, -1, {0, 0}}}},
    };
    for (const Case &c : cases) {
        hostvar9_t *out = nullptr;
        ASSERT_EQ(copyhvar7to9(c.list.data(), &out), 0);
        ASSERT_NE(out, nullptr);
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(out[i].w0, c.want[i].w0);
            EXPECT_EQ(out[i].w1, c.want[i].w1);
            EXPECT_EQ(out[i].w2, c.want[i].w2);
            EXPECT_EQ(out[i].w3, c.want[i].w3);
            EXPECT_EQ(out[i].w4, c.want[i].w4);
        }
        hostvar9_t zero{};
        EXPECT_EQ(memcmp(&out[c.want.size()], &zero, sizeof zero), 0);
        free(out);
    }
    hostvar9_t *out = fake<hostvar9_t>(1);
    EXPECT_EQ(copyhvar7to9(nullptr, &out), 0);
    EXPECT_EQ(out, fake<hostvar9_t>(1));
}

TEST(Compat7Descriptor, converted_arrays_are_remembered_in_the_state)
{
    void *state = tqz_esql_state();
    char a[4];
    sqlvar7 v7[2] = {};
    v7[0].sqltype = 100;
    v7[0].sqllen = 4;
    v7[0].sqldata = a;
    v7[1].sqltype = 102;

    struct Case {
        int input;
    };
    for (Case c : {Case{1}, Case{0}}) {
        sqlvar *arr = getvar9fr7(v7, 2, c.input, state);
        ASSERT_NE(arr, nullptr);
        EXPECT_EQ(arr[0].sqldata, a);
        EXPECT_EQ(arr[1].sqltype, 102);
        EXPECT_EQ(arr[0].sqlflags & SQLVAR_CONV7, SQLVAR_CONV7);
        EXPECT_EQ(*tqz_esql_conv7(state, c.input), arr);
        *tqz_esql_conv7(state, c.input) = nullptr;
        freesqlvar(arr, nullptr);
    }

    /* A descriptor: converted, used, copied back and released. */
    sqlda7 d7{};
    d7.sqld = 2;
    d7.sqlvar = v7;
    strcpy(d7.desc_name, "d");
    sqlda *da = getda9fr7(&d7, 1, state);
    ASSERT_NE(da, nullptr);
    EXPECT_EQ(da->sqld, 2);
    EXPECT_EQ(da->sqlvar[0].sqlflags & SQLVAR_CONV7, SQLVAR_CONV7);
    EXPECT_EQ(*tqz_esql_conv7(state, 1), da->sqlvar);
    da->sqlvar[0].sqllen = 3; /* the run time wrote the value back */
    updateda7(da, &d7, 1, 1, state);
    EXPECT_EQ(v7[0].sqllen, 3);
    EXPECT_EQ(*tqz_esql_conv7(state, 1), nullptr);

    /* An entry array still in use by its descriptor outlives updateda7. */
    da = getda9fr7(&d7, 0, state);
    ASSERT_NE(da, nullptr);
    sqlvar *kept = da->sqlvar;
    kept[0].sqlflags |= SQLVAR_INUSE;
    updateda7(da, &d7, 0, 0, state);
    EXPECT_EQ(kept[0].sqldata, a);
    kept[0].sqlflags &= ~SQLVAR_INUSE;
    freesqlvar(kept, nullptr);

    /* A descriptor without entries. */
    sqlda7 none{};
    da = getda9fr7(&none, 1, state);
    ASSERT_NE(da, nullptr);
    EXPECT_EQ(da->sqlvar, nullptr);
    updateda7(da, &none, 1, 1, state);
}

/* How the run time releases a descriptor's entries: the state's remembered array is
 * only marked free for reuse, any other converted array is freed, and arrays the
 * program made itself are left alone. */
TEST(Compat7Descriptor, freesqlvar_releases_as_the_run_time_calls_it)
{
    void *state = tqz_esql_state();
    sqlvar7 v7[1] = {};
    sqlvar *older = getvar9fr7(v7, 1, 1, state);
    sqlvar *newer = getvar9fr7(v7, 1, 1, state);
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newer, nullptr);
    sqlvar *remembered = *tqz_esql_conv7(state, 1);
    ASSERT_EQ(remembered, newer);
    newer[0].sqlflags |= SQLVAR_INUSE;

    freesqlvar(newer, remembered);
    EXPECT_EQ(newer[0].sqlflags & SQLVAR_INUSE, 0);
    EXPECT_EQ(newer[0].sqlflags & SQLVAR_CONV7, SQLVAR_CONV7);
    freesqlvar(older, remembered); /* freed: AddressSanitizer reports it otherwise */

    sqlvar own[1] = {};
    own[0].sqlflags = SQLVAR_INUSE;
    freesqlvar(own, remembered);
    EXPECT_EQ(own[0].sqlflags, SQLVAR_INUSE);
    freesqlvar(nullptr, remembered);

    *tqz_esql_conv7(state, 1) = nullptr;
    freesqlvar(newer, nullptr);
}

/* Out of memory at every allocation an operation makes: -406 is the operation's
 * result, nothing is left allocated (AddressSanitizer checks leaks) and the table is as
 * it was. */
TEST(Compat7Memory, every_failed_allocation_gives_406_and_leaves_nothing_behind)
{
    struct Case {
        const char *what;
        int allocations; /* how many the operation makes */
        /* Runs the operation; true when it reports success. */
        bool (*run)();
    };
    static SqliCursor c9;
    static sqlvar7 v7[2];
    static sqlda7 d7 = {2, v7, "d", 1, 0};
    static const hostvar7_t list[] = {{1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}};
    static rval7_t cells[2];
    const Case cases[] = {
        /* the record, the table, its buckets, the entry, the entry's node */
        {"getcur7fr9", 5, [] {
             SqliCursor7 *r = getcur7fr9(&c9);
             if (r == nullptr)
                 return false;
             free(delfrcurlist(r));
             c9.olddesc = nullptr;
             return true;
         }},
        {"getcur9fr7", 1, [] {
             SqliCursor7 r{};
             int created = 0;
             SqliCursor *n = getcur9fr7(&r, &created);
             free(n);
             return n != nullptr && created == 1;
         }},
        {"getvar9fr7", 1, [] {
             sqlvar *a = getvar9fr7(v7, 2, 1, tqz_esql_state());
             *tqz_esql_conv7(tqz_esql_state(), 1) = nullptr;
             freesqlvar(a, nullptr);
             return a != nullptr;
         }},
        {"getda9fr7", 2, [] {
             sqlda *da = getda9fr7(&d7, 0, tqz_esql_state());
             if (da != nullptr)
                 updateda7(da, &d7, 0, 0, tqz_esql_state());
             return da != nullptr;
         }},
        {"copyda9to7", 1, [] {
             sqlvar v9[2] = {};
             sqlda da = {2, v9, "", 1, 0, 0};
             sqlda7 out{};
             int r = copyda9to7(&da, &out, 1);
             free(out.sqlvar);
             return r == 0;
         }},
        {"getval9fr7", 1, [] {
             rval_t *r = getval9fr7(cells, 2);
             free(r);
             return r != nullptr;
         }},
        {"copyhvar7to9", 1, [] {
             hostvar9_t *out = nullptr;
             int r = copyhvar7to9(list, &out);
             free(out);
             return r == 0 && out != nullptr;
         }},
    };
    for (const Case &c : cases) {
        for (int nth = 1; nth <= c.allocations + 1; ++nth) {
            tqz_esql_clear(tqz_esql_state());
            dbb_fail_allocs(nth);
            bool ok = c.run();
            dbb_fail_allocs(0);
            bool should = nth > c.allocations;
            EXPECT_EQ(ok, should) << c.what << " failing allocation " << nth;
            EXPECT_EQ(tqz_esql_sqlcode(), should ? 0 : -406) << c.what << " failing allocation " << nth;
            EXPECT_EQ(curlist_count(), -1) << c.what;
        }
    }
}

} // namespace
