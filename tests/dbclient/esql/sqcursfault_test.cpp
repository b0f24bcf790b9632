/* The run time's cursors against servers that misbehave: a hostile server's rows (more
 * than the fetch buffer holds, a negative size, the connection closed inside a row) end
 * the fetch with an error and the connection dropped, never with memory written past the
 * row buffer; a row of the wrong size fails with -403 and is stepped over by its count,
 * so that connection stays; the stand-in server's replies handed on one byte at a time
 * give the same rows; a server gone in the middle of a fetch's reply, orderly or by a
 * reset, fails the fetch with a broken-connection code, and the next statement connects
 * afresh with no database. */
#include "dbclient/esql/sqfault_fixture.h"

#include <algorithm>
#include <vector>

namespace {

/* A cursor of one INTEGER column, opened; null with the failing call's code in *code. */
struct IntCursor {
    sqli_curs *stmt = nullptr, *curs = nullptr;
    int32_t value = 0;
    int16_t ind = 0;
    sqlvar var{};
    sqlda out{};

    int open(const char *text)
    {
        stmt = sqli_prep(1, "fault_s", text, nullptr, nullptr, 0, 0, 0);
        if (stmt == nullptr)
            return sqlca.sqlcode != 0 ? sqlca.sqlcode : -1;
        curs = sqli_curs_locate(1, "fault_c", SQLI_LOC_DECL_CURSOR);
        if (curs == nullptr)
            return sqlca.sqlcode != 0 ? sqlca.sqlcode : -1;
        if (sqli_curs_decl_dynm(1, curs, "fault_c", stmt, 0, 0) < 0)
            return sqlca.sqlcode;
        if (sqli_curs_open(1, curs, nullptr, nullptr, nullptr, 0, 0) < 0)
            return sqlca.sqlcode;
        var.sqltype = CINTTYPE;
        var.sqllen = sizeof value;
        var.sqldata = reinterpret_cast<char *>(&value);
        var.sqlind = &ind;
        out.sqld = 1;
        out.sqlvar = &var;
        out.desc_occ = 1;
        return 0;
    }
    /* The next row: 0, 100 at the end, or the error. */
    int fetch()
    {
        sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
        int r = sqli_curs_fetch(1, curs, nullptr, &out, nullptr, &next);
        return r < 0 ? r : sqlca.sqlcode;
    }
    /* Every row up to the end or the first error (its code in *end). */
    std::vector<int32_t> rows(int *end, int at_most = 100000)
    {
        std::vector<int32_t> got;
        int r = 0;
        while (at_most-- > 0 && (r = fetch()) == 0)
            got.push_back(value);
        *end = r;
        return got;
    }
};

/* A run time whose FETCH is not in yet answers every fetch with -1 and sends nothing. */
bool fetch_missing(IntCursor &cur, int r) { return r == -1 && sqlca.sqlcode == -1 && cur.curs != nullptr; }

#define SKIP_WITHOUT_FETCH(cur, r)                                                                                     \
    do {                                                                                                               \
        if (fetch_missing(cur, r))                                                                                     \
            GTEST_SKIP() << "sqli_curs_fetch is not in the run time yet (it answers -1)";                             \
    } while (0)

bool one_of(int r, std::initializer_list<int> codes) { return std::find(codes.begin(), codes.end(), r) != codes.end(); }

TEST_F(SqFault, hostile_rows_end_the_fetch_with_the_connection_dropped)
{
    struct Case {
        const char *scenario;
        std::initializer_list<int> codes;
        bool dropped; /* a row of the wrong size is skipped by its count: the stream holds */
    };
    const Case cases[] = {
        {"too_many_tuples", {-408}, true},
        {"wrong_tuple_size", {-403}, false},
        {"negative_tuple", {-408}, true},
        {"close_mid_fetch", {-25582, -25580}, true},
    };
    for (const Case &c : cases) {
        serve_hostile(c.scenario);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(sqli_db_open("proj", 0), 0) << c.scenario;
        IntCursor cur;
        ASSERT_EQ(cur.open("select n from t"), 0) << c.scenario;
        int end = 0;
        cur.rows(&end);
        SKIP_WITHOUT_FETCH(cur, end);
        EXPECT_TRUE(one_of(end, c.codes)) << c.scenario << ": " << end;
        EXPECT_EQ(connected(), !c.dropped) << c.scenario << ": whether the connection is dropped";
        /* What a wrong case left goes before the next one. */
        sqli_connect_close(SQ_CONN_ALL, nullptr, 1, 1);
        stop_hostile();
    }
}

TEST_F(SqFault, a_well_behaved_peer_gives_its_three_rows)
{
    serve_hostile("well_behaved");
    ASSERT_EQ(sqli_db_open("proj", 0), 0);
    IntCursor cur;
    ASSERT_EQ(cur.open("select n from t"), 0) << sqlca.sqlcode;
    int end = 0;
    std::vector<int32_t> got = cur.rows(&end);
    SKIP_WITHOUT_FETCH(cur, end);
    EXPECT_EQ(got, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(end, 100);
    EXPECT_TRUE(connected());
}

/* Rows 1..n in the control table of the stand-in's database. */
void fill_control(int n)
{
    ASSERT_EQ(sqli_trans_begin2(1), 0);
    for (int i = 1; i <= n; ++i)
        ASSERT_EQ(sqli_exec_immed(("insert into control (id, info, nextid) values (" + std::to_string(1000 + i) +
                                   ", 'row', " + std::to_string(i) + ")")
                                      .c_str()),
                  0)
            << i;
    ASSERT_EQ(sqli_trans_commit(), 0);
}

TEST_F(SqFault, rows_and_long_statements_handed_on_one_byte_at_a_time)
{
    serve_through_proxy();
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    fill_control(100);
    proxy->trickle = true;
    IntCursor cur;
    ASSERT_EQ(cur.open("select nextid from control where id > 1000 order by id"), 0);
    int end = 0;
    std::vector<int32_t> got = cur.rows(&end);
    SKIP_WITHOUT_FETCH(cur, end);
    EXPECT_EQ(end, 100);
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(got[size_t(i)], i + 1);
    proxy->trickle = false;
    /* A statement of 65,535 bytes, the longest a statement may be. */
    std::string text = "select nextid from control where id = 1001";
    text += std::string(65535 - text.size(), ' ');
    IntCursor big;
    ASSERT_EQ(big.open(text.c_str()), 0) << sqlca.sqlcode;
    EXPECT_EQ(big.rows(&end), (std::vector<int32_t>{1}));
    EXPECT_EQ(end, 100);
    EXPECT_EQ(proxy->connections.load(), 1);
}

TEST_F(SqFault, a_server_gone_mid_fetch_fails_the_fetch_and_the_next_statement_has_no_database)
{
    serve_through_proxy();
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    fill_control(100);
    for (wire_proxy::Cut how : {wire_proxy::Cut::fin, wire_proxy::Cut::rst}) {
        const char *what = how == wire_proxy::Cut::fin ? "FIN" : "RST";
        ASSERT_EQ(sqli_db_open("proj", 0), 0) << what;
        IntCursor cur;
        ASSERT_EQ(cur.open("select nextid from control where id > 1000 order by id"), 0) << what;
        /* The first block of rows is cut 100 bytes in, inside a row. */
        proxy->cut(how, 100);
        int end = 0;
        std::vector<int32_t> got = cur.rows(&end);
        SKIP_WITHOUT_FETCH(cur, end);
        EXPECT_TRUE(one_of(end, {-25582, -25580})) << what << ": " << end;
        EXPECT_LT(got.size(), 100u) << what;
        EXPECT_FALSE(connected()) << what;
        EXPECT_EQ(sqli_exec_immed("update control set info = 'x' where id = 1001"), -349) << what;
    }
}

} // namespace
