/* Statements without a cursor the caller manages, DATABASE and the transaction
 * statements: the batches each writes (by the request table) and the outcomes of
 * scripted replies. */
#include "dbclient/esql/sqbatch_fixture.h"

#include <string.h>

#include <string>

#include "esql/sqcursop.h"
#include "esql/sqstmt.h"

using sqbatch::Batch;
using sqbatch::cat;
using sqfake::Bytes;
using sqfake::Wire;

namespace {

struct SqStmt : SqWire {
    int id = 7;
    char name[4] = "ab";
    sqlvar in[2]{};

    void SetUp() override
    {
        SqWire::SetUp();
        if (IsSkipped())
            return;
        in[0].sqltype = CINTTYPE;
        in[0].sqllen = 4;
        in[0].sqldata = reinterpret_cast<char *>(&id);
        in[1].sqltype = CCHARTYPE;
        in[1].sqldata = name;
    }

    /* Runs F with REPLY as the answer of its (one) batch and returns the batch. */
    template <class F> Batch run(const Bytes &reply, F f)
    {
        feed(reply);
        f();
        return sqbatch::parse(fake.take());
    }

    int stmt(sqli_stmt_rec *rec, const char *text)
    {
        return sqli_stmt(1, rec, text, 2, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    }

    /* A cursor on the list as DECLARE and OPEN leave it. */
    SqliCursor *open_cursor(const char *nm, int16_t sid, int32_t extra)
    {
        SqliCursor *e = sq_entry(sqli_curs_locate(1, nm, 0x300));
        const char *t[] = {"select a from t", nullptr};
        _sqcopycmdtxt(t, e);
        e->stmt_id = sid;
        e->kind = SQ_KIND_SELECT;
        e->flags = SQ_CF_DECLARED | SQ_CF_PREPARED | SQ_CF_OPEN | SQ_CF_OWNID | extra;
        return e;
    }
};

TEST_F(SqStmt, a_static_statement_sends_its_text_every_run_and_reports_serial_and_rows)
{
    static sqli_stmt_rec rec;
    const char *text = "insert into t values ( ? , ? )";
    Bytes reply = cat({sqbatch::desc(6, 3), sqbatch::done(1, 42), sqbatch::end()});
    for (int round = 0; round < 2; ++round) {
        Batch b = run(reply, [&] { EXPECT_EQ(stmt(&rec, text), 0); });
        EXPECT_EQ(b.codes, (std::vector<int>{1, 22, 5, 7, 11, 12})) << "round " << round;
        EXPECT_EQ(b.texts, (std::vector<std::string>{text}));
        EXPECT_EQ(b.nvalues, (std::vector<int>{2}));
        EXPECT_EQ(sqlca.sqlerrd[1], 42) << "the serial";
        EXPECT_EQ(sqlca.sqlerrd[2], 1) << "the rows";
    }
}

TEST_F(SqStmt, without_reparse_the_second_run_sends_only_the_id)
{
    static sqli_stmt_rec rec;
    const char *text = "update t set a = ? where b = ?";
    sqlreparse(0);
    Batch first = run(cat({sqbatch::desc(7, 3), sqbatch::done(2), sqbatch::end()}),
                      [&] { EXPECT_EQ(stmt(&rec, text), 0); });
    EXPECT_EQ(first.codes, (std::vector<int>{1, 22, 5, 7, 12}));
    Batch second = run(cat({sqbatch::done(1), sqbatch::end()}), [&] { EXPECT_EQ(stmt(&rec, text), 0); });
    EXPECT_EQ(second.codes, (std::vector<int>{4, 5, 7, 12}));
    EXPECT_EQ(second.ids, (std::vector<int>{3}));
    EXPECT_EQ(sqlca.sqlerrd[2], 1);

    /* Another text in the same record is sent as text again. */
    Batch other = run(cat({sqbatch::desc(7, 4), sqbatch::done(0), sqbatch::end()}),
                      [&] { EXPECT_EQ(stmt(&rec, "update t set a = ? where c = ?"), 0); });
    EXPECT_EQ(other.codes.front(), 1);

    /* Statements freed (as by DATABASE): the kept id is not used again. */
    _sqfree_cursors(conn);
    Batch after = run(cat({sqbatch::desc(7, 5), sqbatch::done(0), sqbatch::end()}),
                      [&] { EXPECT_EQ(stmt(&rec, "update t set a = ? where c = ?"), 0); });
    EXPECT_EQ(after.codes.front(), 1);
    sqlreparse(1);
}

TEST_F(SqStmt, deferred_replies_leave_out_the_describe)
{
    static sqli_stmt_rec rec;
    conn->optmsg = 1;
    OptMsg = 1;
    stmt(&rec, "delete from t where a = ? and b = ?");
    OptMsg = 0;
    conn->optmsg = 0;
    EXPECT_EQ(sqbatch::parse(written()).codes, (std::vector<int>{1, 5, 7, 11}))
        << "the batch waits in the buffer";
}

TEST_F(SqStmt, outcomes_of_a_static_statement)
{
    static sqli_stmt_rec rec;
    run(cat({sqbatch::desc(6, 3), sqbatch::err(-239, -100, "t"), sqbatch::end()}),
        [&] { EXPECT_EQ(stmt(&rec, "insert into t values ( ? , ? )"), -239); });
    EXPECT_EQ(sqlca.sqlerrd[1], -100);
    EXPECT_STREQ(sqlca.sqlerrm, "t");

    static sqli_stmt_rec none;
    Batch b = run({}, [&] { EXPECT_EQ(stmt(&none, nullptr), -410); });
    EXPECT_TRUE(b.codes.empty()) << "nothing is sent without a text";
}

TEST_F(SqStmt, character_inputs_need_a_nul_in_an_ansi_database_only)
{
    static sqli_stmt_rec rec;
    char abc[3] = {'a', 'b', 'c'};
    sqlvar v{};
    v.sqltype = CVCHARTYPE;
    v.sqllen = 3;
    v.sqldata = abc;
    Bytes ok = cat({sqbatch::desc(6, 1), sqbatch::done(1), sqbatch::end()});
    feed(ok);
    EXPECT_EQ(sqli_stmt(1, &rec, "insert into t values ( ? )", 1, &v, nullptr, nullptr, nullptr,
                        nullptr, 0, 0, 0), 0);
    fake.take();
    conn->ansi = 1;
    EXPECT_EQ(sqli_stmt(1, &rec, "insert into t values ( ? )", 1, &v, nullptr, nullptr, nullptr,
                        nullptr, 0, 0, 0), -766);
    EXPECT_TRUE(fake.take().empty());
    int16_t null_ind = -1;
    v.sqlind = &null_ind;
    feed(ok);
    EXPECT_EQ(sqli_stmt(1, &rec, "insert into t values ( ? )", 1, &v, nullptr, nullptr, nullptr,
                        nullptr, 0, 0, 0), 0) << "a NULL input is not looked at";
    conn->ansi = 0;
}

TEST_F(SqStmt, a_singleton_select_without_a_row)
{
    static sqli_curs_rec rec;
    int out = 0;
    sqlvar ov{};
    ov.sqltype = CINTTYPE;
    ov.sqllen = 4;
    ov.sqldata = reinterpret_cast<char *>(&out);
    struct Case {
        int kind;
        int ansi;
        int rows;
        int want;
    } cases[] = {
        {2, 0, 0, 100}, {2, 1, 0, 100}, {3, 1, 0, 100}, {3, 1, 2, 0}, {3, 0, 0, 0},
    };
    for (const Case &c : cases) {
        conn->ansi = c.ansi;
        Batch b = run(cat({sqbatch::desc(c.kind, 2, {"a"}), sqbatch::done(c.rows), sqbatch::end()}),
                      [&] {
                          EXPECT_EQ(sqli_slct(1, &rec, "select a from t where b = ?", 1, in, 1, &ov,
                                              1, 0, nullptr, 0), c.want)
                              << "kind " << c.kind << " ansi " << c.ansi << " rows " << c.rows;
                      });
        EXPECT_EQ(b.codes, (std::vector<int>{1, 22, 5, 16, 11, 12}));
    }
    conn->ansi = 0;
}

TEST_F(SqStmt, database_open_takes_the_database_state_and_frees_the_statements)
{
    SqliCursor *st = sq_entry(sqli_curs_locate(1, "old", 1));
    st->stmt_id = 4;
    Batch b = run(cat({sqbatch::done(0, 0, 0x2), sqbatch::end()}),
                  [&] { EXPECT_EQ(sqli_db_open("projdb", 0), 0); });
    EXPECT_EQ(b.codes, (std::vector<int>{36, 12}));
    EXPECT_EQ(b.texts, (std::vector<std::string>{"projdb"}));
    EXPECT_EQ(conn->db_open, 1);
    EXPECT_EQ(conn->ansi, 1) << "warning bit 1: an ANSI database";
    EXPECT_EQ(conn->stmts, nullptr);
    EXPECT_EQ(st->stmt_id, -1);

    run(cat({sqbatch::err(-329, -111, "nodb"), sqbatch::end()}),
        [&] { EXPECT_EQ(sqli_db_open("nodb", 0), -329); });
    EXPECT_EQ(sqlca.sqlerrd[1], -111);
}

TEST_F(SqStmt, close_database_closes_the_open_cursors_first)
{
    conn->db_open = 1;
    open_cursor("c1", 4, 0);
    feed(sqbatch::end());                                  /* the close */
    feed(cat({sqbatch::done(0), sqbatch::end()}));         /* CLOSE DATABASE */
    EXPECT_EQ(sqli_db_close(), 0);
    Batch b = sqbatch::parse(fake.take());
    EXPECT_EQ(b.codes, (std::vector<int>{4, 10, 12, 37, 12}));
    EXPECT_EQ(conn->db_open, 0);
    EXPECT_EQ(conn->stmts, nullptr);
}

TEST_F(SqStmt, transaction_statements_golden_bytes)
{
    struct Case {
        int (*call)();
        Bytes want;
    } cases[] = {
        {[] { return sqli_trans_begin2(1); }, {0, 35, 0, 12}},
        {[] { return sqli_trans_commit(); }, {0, 19, 0, 12}},
        {[] { return sqli_trans_rollback(); }, {0, 20, 0, 0, 0, 12}},
    };
    for (const Case &c : cases) {
        feed(sqbatch::end());
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(fake.take(), c.want);
    }
    run(cat({sqbatch::err(-255), sqbatch::end()}), [] { EXPECT_EQ(sqli_trans_commit(), -255); });
}

TEST_F(SqStmt, begin_without_reply_needs_the_capability)
{
    EXPECT_EQ(sqli_trans_begin2(0), -1);
    EXPECT_EQ(code(), -1830);
    EXPECT_TRUE(fake.take().empty());
    conn->caps[1] |= 0x08;
    feed(sqbatch::end());
    EXPECT_EQ(sqli_trans_begin2(0), 0);
    EXPECT_EQ(fake.take(), (Bytes{0, 115, 0, 12}));
}

TEST_F(SqStmt, commit_and_rollback_close_the_cursors_that_are_not_held)
{
    SqliCursor *plain = open_cursor("plain", 4, 0);
    SqliCursor *held = open_cursor("held", 5, SQ_CF_HOLD);
    feed(sqbatch::end());
    feed(sqbatch::end());
    EXPECT_EQ(sqli_trans_commit(), 0);
    Batch b = sqbatch::parse(fake.take());
    EXPECT_EQ(b.codes, (std::vector<int>{4, 10, 12, 19, 12}));
    EXPECT_EQ(b.ids, (std::vector<int>{4}));
    EXPECT_FALSE(plain->flags & SQ_CF_OPEN);
    EXPECT_TRUE(held->flags & SQ_CF_OPEN);

    /* ROLLBACK drops an insert cursor's buffered rows unsent. */
    SqliCursor *ins = open_cursor("ins", 6, 0);
    ins->kind = SQ_KIND_INSERT;
    ins->rowsize = 10;
    ins->bufsize = 40;
    ins->rowbuf = static_cast<uint8_t *>(calloc(40, 1));
    ins->rowpos = ins->rowbuf + 20;
    ins->nrows = 2;
    feed(sqbatch::end());
    feed(sqbatch::end());
    EXPECT_EQ(sqli_trans_rollback(), 0);
    b = sqbatch::parse(fake.take());
    EXPECT_EQ(b.codes, (std::vector<int>{4, 10, 12, 20, 12})) << "no PUT block";
    EXPECT_TRUE(held->flags & SQ_CF_OPEN);
}

TEST_F(SqStmt, a_procedure_that_returns_another_number_of_values)
{
    int a = 0, b = 0;
    sqlvar out[2]{};
    for (sqlvar &v : out) {
        v.sqltype = CINTTYPE;
        v.sqllen = 4;
    }
    out[0].sqldata = reinterpret_cast<char *>(&a);
    out[1].sqldata = reinterpret_cast<char *>(&b);
    struct Case {
        std::vector<std::string> cols;
        int warn;
        int want;
    } cases[] = {
        {{"x"}, 0x4, -685},           /* fewer columns described than host variables */
        {{"x", "y", "z"}, 0x4, -684}, /* more */
        {{"x", "y"}, 0, 100},         /* the same number, no row */
    };
    for (const Case &c : cases) {
        SqliCursor *e = sq_entry(sqli_curs_locate(1, "p", 0x301));
        Batch bt = run(cat({sqbatch::desc(56, 2, c.cols), sqbatch::done(0, 0, c.warn), sqbatch::end()}),
                       [&] {
                           EXPECT_EQ(sqli_proc_exec(1, e, "execute procedure p(?, ?)", 2, in, 2, out, 0, 1),
                                     c.want);
                       });
        EXPECT_EQ(bt.codes, (std::vector<int>{1, 22, 5, 59, 11, 12}));
    }
}

TEST_F(SqStmt, a_singleton_select_delivers_its_row_and_a_null_without_indicator)
{
    static sqli_curs_rec rec;
    int out = 0;
    sqlvar ov{};
    ov.sqltype = CINTTYPE;
    ov.sqllen = 4;
    ov.sqldata = reinterpret_cast<char *>(&out);
    struct Case {
        Bytes row;
        int want;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x2a}, 42},
        {{0x80, 0x00, 0x00, 0x00}, INT32_MIN}, /* NULL: the type's null value, no error */
    };
    for (const Case &c : cases) {
        Batch b = run(cat({sqbatch::desc(2, 2, {"a"}), sqbatch::tuple(c.row), sqbatch::done(1),
                           sqbatch::end()}),
                      [&] {
                          EXPECT_EQ(sqli_slct(1, &rec, "select a from t where b = ?", 1, in, 1, &ov,
                                              1, 0, nullptr, 0), 0);
                      });
        EXPECT_EQ(b.codes, (std::vector<int>{1, 22, 5, 16, 11, 12}));
        EXPECT_EQ(out, c.want);
        EXPECT_EQ(sqlca.sqlerrd[2], 1);
    }
}

} // namespace
