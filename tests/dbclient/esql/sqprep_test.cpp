/* PREPARE, EXECUTE, EXECUTE IMMEDIATE, DESCRIBE and the cursor statements: the batches
 * each writes (by the request table), the entry states they leave, and the outcomes of
 * scripted replies. */
#include "dbclient/esql/sqbatch_fixture.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "esql/sqcursop.h"
#include "esql/sqprep.h"
#include "esql/sqstmt.h"

using sqbatch::Batch;
using sqbatch::cat;
using sqfake::Bytes;
using sqfake::Wire;

namespace {

using Codes = std::vector<int>;

// Holds one integer input value for statements with a single marker: one points at var, and var at
// key. As members they stay valid for the whole test. The helpers below script a server reply, run
// a call and hand back what it wrote, so a test can compare both the batch and the entry state.
struct SqPrep : SqWire {
    int key = 3;
    sqlvar var{};
    sqlda one{};

    void SetUp() override
    {
        SqWire::SetUp();
        if (IsSkipped())
            return;
        var.sqltype = CINTTYPE;
        var.sqllen = 4;
        var.sqldata = reinterpret_cast<char *>(&key);
        one.sqld = 1;
        one.sqlvar = &var;
    }

    // The reply has to be queued before f runs, since f reads it. Everything written since the
    // last take is then parsed as one Batch, so a test that sends outside run must take those
    // bytes first. An empty reply is used where no exchange is expected, and the Batch then has no
    // codes.
    template <class F> Batch run(const Bytes &reply, F f)
    {
        if (!reply.empty())
            feed(reply);
        f();
        return sqbatch::parse(fake.take());
    }

    // The scripted reply describes one column, "a", and gives the statement its kind and server
    // id. The batch is discarded, so the next comparison starts with the following call. A failed
    // prepare gives a null entry.
    SqliCursor *prepare(const char *name, const char *text, int kind, int id)
    {
        SqliCursor *e = nullptr;
        run(cat({sqbatch::desc(kind, id, {"a"}), sqbatch::done(), sqbatch::end()}),
            [&] { e = sq_entry(sqli_prep(1, name, text, nullptr, nullptr, 0, 0, 0)); });
        return e;
    }

    // Locating the name creates the entry, and the declaration then ties it to the statement.
    // Declaring writes nothing, so a batch compared afterwards begins with the codes of the open.
    SqliCursor *cursor_on(SqliCursor *st, const char *name, int options = 0)
    {
        SqliCursor *c = sq_entry(sqli_curs_locate(1, name, SQLI_LOC_DECL_CURSOR));
        EXPECT_EQ(sqli_curs_decl_dynm(1, sq_handle(c), name, sq_handle(st), options, 0), 0);
        return c;
    }

    // Only addresses are compared and nothing is read through e, so the question may also be asked
    // about an entry that has been freed.
    bool listed(SqliCursor *e) const
    {
        for (SqliCursorNode *n = conn->stmts; n != nullptr; n = n->next)
            if (&n->cursor == e)
                return true;
        return false;
    }
};

TEST_F(SqPrep, prepare_sends_text_describe_and_want_done_and_keeps_the_server_statement)
{
    const char *text = "select a from t where b = ?";
    SqliCursor *e = nullptr;
    Batch b = run(cat({sqbatch::desc(2, 5, {"a"}), sqbatch::done(), sqbatch::end()}),
                  [&] { e = sq_entry(sqli_prep(1, "getit", text, nullptr, nullptr, 0, 0, 0)); });
    ASSERT_NE(e, nullptr);
    // One batch carries the text and its requests, ended by a single 12. The id 5 and the kind in
    // the entry come from the reply.
    EXPECT_EQ(b.codes, (Codes{2, 22, 49, 12}));
    EXPECT_EQ(b.texts, (std::vector<std::string>{text}));
    EXPECT_EQ(e->stmt_id, 5);
    EXPECT_EQ(e->kind, SQ_KIND_SELECT);
    EXPECT_EQ(e->flags & 0x20008, 0x20008);
    EXPECT_STREQ(e->cmdtxt[0], text);
    EXPECT_EQ(sq_entry(sqli_curs_locate(1, "getit", SQLI_LOC_STMT)), e);

    /* Preparing the name again releases the old statement in the same batch. */
    feed(sqbatch::end());
    // Two exchanges are captured here. The reply queued first answers 4, 11, 12, which names the
    // old id 5; the one given to run answers the new prepare. The entry itself is reused, and its
    // id changes from 5 to 6.
    b = run(cat({sqbatch::desc(2, 6, {"a"}), sqbatch::done(), sqbatch::end()}),
            [&] { EXPECT_EQ(sq_entry(sqli_prep(1, "getit", text, nullptr, nullptr, 0, 0, 0)), e); });
    EXPECT_EQ(b.codes, (Codes{4, 11, 12, 2, 22, 49, 12}));
    EXPECT_EQ(b.ids, (std::vector<int>{5}));
    EXPECT_EQ(e->stmt_id, 6);
}

TEST_F(SqPrep, prepare_failures)
{
    // A name that starts with a digit is refused with no reply scripted, unlike the next case,
    // where the error comes from the server.
    EXPECT_EQ(sqli_prep(1, "1bad", "select 1", nullptr, nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(code(), -481);
    SqliCursor *e = nullptr;
    run(cat({sqbatch::err(-201, 0, ""), sqbatch::end()}),
        [&] { e = sq_entry(sqli_prep(1, "broken", "selec 1", nullptr, nullptr, 0, 0, 0)); });
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(code(), -201);
    EXPECT_EQ(conn->stmts, nullptr) << "a failed prepare removes the entry";
}

TEST_F(SqPrep, execute_batches_by_statement_kind)
{
    SqliCursor *upd = prepare("upd", "update t set a = 1 where b = ?", 7, 8);
    // The id 8 goes with code 4, the value with 5 and the execute with 7. The 3 in the done reply
    // is the row count and ends up in sqlerrd[2].
    Batch b = run(cat({sqbatch::done(3), sqbatch::end()}),
                  [&] { EXPECT_EQ(sqli_exec(1, sq_handle(upd), &one, nullptr, 0, nullptr, nullptr, 0, 1), 0); });
    EXPECT_EQ(b.codes, (Codes{4, 5, 7, 12}));
    EXPECT_EQ(b.ids, (std::vector<int>{8}));
    EXPECT_EQ(sqlca.sqlerrd[2], 3);

    /* A SELECT goes through the INTO path even without outputs. */
    SqliCursor *sel = prepare("sel", "select a from t where b = ?", 2, 9);
    // Here 16 takes the place of 7, and a done with no rows makes the call return 100.
    b = run(cat({sqbatch::done(0), sqbatch::end()}),
            [&] { EXPECT_EQ(sqli_exec(1, sq_handle(sel), &one, nullptr, 0, nullptr, nullptr, 0, 1), 100); });
    EXPECT_EQ(b.codes, (Codes{4, 5, 16, 12}));

    /* No markers and no sqlda: no value list. */
    SqliCursor *del = prepare("del", "delete from t", 32, 10);
    b = run(cat({sqbatch::done(5), sqbatch::end()}),
            [&] { EXPECT_EQ(sqli_exec(1, sq_handle(del), nullptr, nullptr, 0, nullptr, nullptr, 0, 1), 0); });
    EXPECT_EQ(b.codes, (Codes{4, 7, 12}));
}

TEST_F(SqPrep, execute_refusals)
{
    SqliCursor *two = prepare("two", "update t set a = ? where b = ?", 7, 8);
    // Two markers against one value are caught by the client, so the batch stays empty.
    Batch b = run({}, [&] {
        EXPECT_EQ(sqli_exec(1, sq_handle(two), &one, nullptr, 0, nullptr, nullptr, 0, 1), -254);
    });
    EXPECT_TRUE(b.codes.empty());

    /* After FREE the kept pointer gives -410; preparing again revives it. */
    run(sqbatch::end(), [&] { EXPECT_EQ(sqli_curs_free(1, sq_handle(two)), 0); });
    EXPECT_FALSE(listed(two));
    // FREE takes the entry off the list but its memory remains, because the old pointer is still
    // passed in here and must give a proper error. The later prepare of the same name returns that
    // same address with id 11.
    EXPECT_EQ(sqli_exec(1, sq_handle(two), &one, nullptr, 0, nullptr, nullptr, 0, 1), -410);
    EXPECT_EQ(sqli_curs_decl_dynm(1, sqli_curs_locate(1, "c", SQLI_LOC_DECL_CURSOR), "c",
                                  sq_handle(two), 0, 0), -481);
    EXPECT_EQ(prepare("two", "update t set a = ? where b = ?", 7, 11), two);
    EXPECT_EQ(two->stmt_id, 11);

    /* A statement a cursor has taken over is not executed. */
    SqliCursor *sel = prepare("sel", "select a from t", 2, 12);
    cursor_on(sel, "selc");
    EXPECT_EQ(sqli_exec(1, sq_handle(sel), nullptr, nullptr, 0, nullptr, nullptr, 0, 1), -765);
}

TEST_F(SqPrep, execute_immediate_prepares_then_executes_and_releases)
{
    // Two replies are queued because the prepare and the execute are separate exchanges. The
    // release, code 11, shares the batch of the execute, so no third reply is needed.
    feed(cat({sqbatch::desc(7, 4), sqbatch::done(), sqbatch::end()}));
    feed(cat({sqbatch::done(2), sqbatch::end()}));
    EXPECT_EQ(sqli_exec_immed("update t set a = 1"), 0);
    Batch b = sqbatch::parse(fake.take());
    EXPECT_EQ(b.codes, (Codes{2, 22, 49, 12, 4, 7, 11, 12}));
    EXPECT_EQ(b.ids, (std::vector<int>{4}));
    EXPECT_EQ(sqlca.sqlerrd[2], 2);
    EXPECT_EQ(conn->stmts, nullptr) << "nothing stays on the list";

    /* Deferred prepare on a server that describes with ids: one exchange. */
    conn->caps[0] |= 0x2;
    sqli_defprep_set(1);
    // Prepare, execute and release now travel together, with one 12 and one reply. As the id is
    // not yet known when the batch is written, there is no code 4; the capability bit also changes
    // 22 to 111.
    feed(cat({sqbatch::desc(7, 4), sqbatch::done(1), sqbatch::end()}));
    EXPECT_EQ(sqli_exec_immed("update t set a = 2"), 0);
    b = sqbatch::parse(fake.take());
    EXPECT_EQ(b.codes, (Codes{2, 111, 49, 7, 11, 12}));
    /* Without describe-with-id the execute still names no statement it has no id of. */
    conn->caps[0] &= ~0x2;
    feed(cat({sqbatch::desc(7, 4), sqbatch::done(1), sqbatch::end()}));
    EXPECT_EQ(sqli_exec_immed("update t set a = 3"), 0);
    b = sqbatch::parse(fake.take());
    EXPECT_EQ(b.codes, (Codes{2, 22, 49, 7, 11, 12}));
    EXPECT_TRUE(b.ids.empty());
    // The setting stays on until it is changed, so it is switched off before the next statement,
    // whose error has to arrive in the reply to an immediate prepare.
    sqli_defprep_set(0);

    run(cat({sqbatch::err(-206, -111, "t"), sqbatch::end()}),
        [] { EXPECT_EQ(sqli_exec_immed("update nosuch set a = 1"), -206); });
}

TEST_F(SqPrep, deferred_prepare_takes_the_kind_from_the_first_word)
{
    sqli_defprep_set(1);
    // No server has seen the text yet, so the kind is a guess from its start. Leading blanks and
    // upper case are accepted, but a tab after "select" is not recognised and gives -1, as does
    // "update", which is not among the known words.
    struct Case {
        const char *text;
        int kind;
    } cases[] = {
        {"  select a from t", 2}, {"SELECT a from t", 2}, {"select\ta from t", -1},
        {"insert into t values (1)", 6}, {"execute procedure p()", 56}, {"update t set a=1", -1},
    };
    for (const Case &c : cases) {
        SqliCursor *e = nullptr;
        // Each round prepares the name "d" again, and still nothing is written: the previous
        // statement never reached the server, so there is nothing to release.
        Batch b = run({}, [&] { e = sq_entry(sqli_prep(1, "d", c.text, nullptr, nullptr, 0, 0, 0)); });
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_TRUE(b.codes.empty()) << "nothing is sent: " << c.text;
        EXPECT_EQ(e->kind, c.kind) << c.text;
        EXPECT_TRUE(e->flags & SQ_CF_DEFPREP);
        EXPECT_STREQ(e->cmdtxt[0], c.text);
    }
    sqli_defprep_set(0);
}

TEST_F(SqPrep, describe_builds_one_block_and_reports_the_kind)
{
    SqliCursor *ins = prepare("ins", "insert into t values ( ? , ? )", 6, 3);
    /* The described columns as the describe reply leaves them. */
    for (int i = 0; ins->cols != nullptr && i < ins->ncols; ++i) {
        // Each column owns its type name and owner strings, so they go before the array that
        // points to them. The column names are a separate block.
        free(ins->cols[i].tname);
        free(ins->cols[i].owner);
    }
    free(ins->cols);
    free(ins->colnames);
    ins->ncols = 2;
    ins->cols = static_cast<dbfd *>(calloc(2, sizeof(dbfd)));
    // All names share one block: "id" with its terminator takes 3 bytes and "info" takes 5, which
    // makes 8. The second column therefore has name offset 3.
    ins->colnames = static_cast<char *>(malloc(8));
    memcpy(ins->colnames, "id\0info", 8);
    ins->cols[0] = dbfd{};
    ins->cols[0].type = 2;
    ins->cols[0].len = 4;
    ins->cols[1].name_off = 3;
    ins->cols[1].type = 13;
    ins->cols[1].len = 255;
    // Column 0 is left without this flag, so the two columns show both states of the 0x100 bit in
    // sqlflags.
    ins->cols[1].cflags = SQ_COL_NULLABLE;
    sqlda *d = nullptr;
    EXPECT_EQ(sqli_describe_stmt(1, ins, &d, nullptr), 6) << "the kind as SQLCODE";
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->sqld, 2);
    EXPECT_EQ(d->sqlvar[0].sqltype, 2);
    EXPECT_EQ(d->sqlvar[0].sqllen, 4);
    EXPECT_EQ(d->sqlvar[0].sqlflags & 0x100, 0x100) << "NOT NULL";
    EXPECT_STREQ(d->sqlvar[0].sqlname, "id");
    EXPECT_EQ(d->sqlvar[1].sqltype, 13);
    EXPECT_EQ(d->sqlvar[1].sqlflags & 0x100, 0);
    EXPECT_STREQ(d->sqlvar[1].sqlname, "info");
    free(d); /* one allocation */

    d = nullptr;
    // The same statement still reports its kind 6, but its two columns belong to the insert and
    // are not counted as output.
    EXPECT_EQ(sqli_describe_output_stmt(1, ins, &d, nullptr), 6);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sqld, 0) << "an INSERT has no output columns";
    free(d);

    SqliCursor *del = prepare("del", "delete from t", 32, 4);
    d = nullptr;
    EXPECT_EQ(sqli_describe_stmt(1, del, &d, nullptr), 32);
    // The DELETE has no WHERE clause, which the describe reports through both warning fields while
    // still returning the kind.
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn0, 'W');
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn4, 'W');
    free(d);

    // Locating a name only creates an entry. Without a prepared statement behind it there is
    // nothing to describe.
    SqliCursor *none = sq_entry(sqli_curs_locate(1, "none", 1));
    EXPECT_EQ(sqli_describe_stmt(1, none, &d, nullptr), -410);
    sqli_defprep_set(1);
    SqliCursor *dp = sq_entry(sqli_prep(1, "dp", "select a from t", nullptr, nullptr, 0, 0, 0));
    EXPECT_EQ(sqli_describe_stmt(1, dp, &d, nullptr), -1826) << "its text has not been sent";
    sqli_defprep_set(0);
}

TEST_F(SqPrep, a_cursor_on_a_statement_takes_it_over_and_opens_fetches_closes_by_id)
{
    SqliCursor *st = prepare("qs", "select a from t where b = ?", 2, 5);
    SqliCursor *cu = cursor_on(st, "qc");
    // The two entries point at each other, and the cursor takes over the statement's id 5. While
    // the link lasts the statement is marked as taken, which is what makes executing it directly
    // an error.
    EXPECT_EQ(cu->link, st);
    EXPECT_EQ(st->link, cu);
    EXPECT_TRUE(st->flags & SQ_CF_TAKEN);
    EXPECT_EQ(cu->flags & (SQ_CF_DECLARED | SQ_CF_PREPARED), SQ_CF_DECLARED | SQ_CF_PREPARED);
    EXPECT_EQ(cu->stmt_id, 5);

    Batch b = run(sqbatch::end(), [&] { EXPECT_EQ(sqli_curs_open(1, sq_handle(cu), &one, nullptr, nullptr, 1, 0), 0); });
    // The statement id goes first, then the cursor name with code 3, the value list with 5, and
    // the open itself with 6.
    EXPECT_EQ(b.codes, (Codes{4, 3, 5, 6, 12}));
    EXPECT_EQ(b.ids, (std::vector<int>{5}));
    EXPECT_EQ(b.texts, (std::vector<std::string>{"qc"}));
    EXPECT_EQ(cu->flags & (SQ_CF_OPEN | SQ_CF_OWNID), SQ_CF_OPEN | SQ_CF_OWNID);

    b = run(sqbatch::end(), [&] { EXPECT_EQ(sqli_curs_close(1, sq_handle(cu)), 0); });
    // Code 11 is absent: the close ends the cursor only, so the same server statement can be
    // opened again.
    EXPECT_EQ(b.codes, (Codes{4, 10, 12}));
    EXPECT_FALSE(cu->flags & SQ_CF_OPEN);
    EXPECT_TRUE(cu->flags & SQ_CF_CLOSED_ONCE);
    EXPECT_EQ(cu->stmt_id, 5) << "a cursor on a prepared statement keeps it";

    /* FREE of the cursor sends nothing (the statement holds the server statement);
     * FREE of the statement releases it. */
    b = run({}, [&] { EXPECT_EQ(sqli_curs_free(1, sq_handle(cu)), 0); });
    EXPECT_TRUE(b.codes.empty());
    EXPECT_FALSE(listed(cu));
    // Freeing the cursor hands the statement back. The statement is freed after it, and only then
    // is id 5 released on the server.
    EXPECT_FALSE(st->flags & SQ_CF_TAKEN);
    b = run(sqbatch::end(), [&] { EXPECT_EQ(sqli_curs_free(1, sq_handle(st)), 0); });
    EXPECT_EQ(b.codes, (Codes{4, 11, 12}));
    EXPECT_EQ(conn->stmts, nullptr);
}

TEST_F(SqPrep, declare_refusals)
{
    SqliCursor *cu = sq_entry(sqli_curs_locate(1, "dc", SQLI_LOC_DECL_CURSOR));
    // A null statement and an entry that exists only by name are refused in the same way, since
    // neither has been prepared.
    EXPECT_EQ(sqli_curs_decl_dynm(1, sq_handle(cu), "dc", nullptr, 0, 0), -481);
    SqliCursor *empty = sq_entry(sqli_curs_locate(1, "es", SQLI_LOC_STMT));
    EXPECT_EQ(sqli_curs_decl_dynm(1, sq_handle(cu), "dc", sq_handle(empty), 0, 0), -481);
    SqliCursor *st = prepare("ds", "select a from t", 2, 5);
    // A null cursor handle gives -404, the same code as opening a cursor that was located but
    // never declared.
    EXPECT_EQ(sqli_curs_decl_dynm(1, nullptr, "dc", sq_handle(st), 0, 0), -404);
    EXPECT_EQ(sqli_curs_open(1, sqli_curs_locate(1, "never", SQLI_LOC_DECL_CURSOR), nullptr,
                             nullptr, nullptr, 0, 0), -404);
}

TEST_F(SqPrep, a_static_cursor_with_reparse_sends_its_text_at_every_open)
{
    SqliCursor *cu = sq_entry(sqli_curs_locate(1, "sc", SQLI_LOC_DECL_CURSOR));
    // The text is passed as an array of pieces closed by a null pointer, so no count is needed.
    const char *text[] = {"select a from t", nullptr};
    ASSERT_EQ(sqli_curs_decl_stat(1, cu, "sc", text, nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0), 0);
    for (int round = 0; round < 2; ++round) {
        // Each open uses two replies: one for the prepare that carries the text, and one for the
        // open itself.
        feed(cat({sqbatch::desc(2, 7, {"a"}), sqbatch::done(), sqbatch::end()}));
        feed(sqbatch::end());
        EXPECT_EQ(sqli_curs_open(1, sq_handle(cu), nullptr, nullptr, nullptr, 0, 0), 0);
        Batch b = sqbatch::parse(fake.take());
        EXPECT_EQ(b.codes, (Codes{1, 22, 49, 12, 4, 3, 6, 12})) << "round " << round
            << " (no inputs: no value list)";
        b = run(sqbatch::end(), [&] { EXPECT_EQ(sqli_curs_close(1, sq_handle(cu)), 0); });
        // Closing a static cursor also releases its server statement with 11. The id falls back to
        // -1, which is why the second round has to send the text again.
        EXPECT_EQ(b.codes, (Codes{4, 10, 11, 12}));
        EXPECT_EQ(cu->stmt_id, -1);
    }

    /* DECLARE again with the same text closes the static cursor first. */
    feed(cat({sqbatch::desc(2, 7, {"a"}), sqbatch::done(), sqbatch::end()}));
    feed(sqbatch::end());
    sqli_curs_open(1, sq_handle(cu), nullptr, nullptr, nullptr, 0, 0);
    // The bytes of the open are dropped here so that the next batch shows only what the new
    // DECLARE sends.
    fake.take();
    Batch b = run(sqbatch::end(), [&] {
        EXPECT_EQ(sqli_curs_decl_stat(1, cu, "sc", text, nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0), 0);
    });
    EXPECT_EQ(b.codes, (Codes{4, 10, 11, 12}));
}

TEST_F(SqPrep, open_fetch_close_defers_the_open_and_a_close_after_it_sends_nothing)
{
    conn->optofc = 1;
    SqliCursor *st = prepare("os", "select a from t where b = ?", 2, 5);
    SqliCursor *cu = cursor_on(st, "oc");
    // No reply is queued: the open is only recorded, as open_state 1, and waits for the first
    // FETCH.
    Batch b = run({}, [&] { EXPECT_EQ(sqli_curs_open(1, sq_handle(cu), &one, nullptr, nullptr, 1, 0), 0); });
    EXPECT_TRUE(b.codes.empty());
    EXPECT_EQ(cu->open_state, 1);
    ASSERT_NE(cu->saved_in, nullptr) << "the input is kept for the first FETCH";
    EXPECT_EQ(cu->saved_in->sqld, 1);
    // The saved value is the 3 from key. As it lies in its own memory, the program may change its
    // variable before the FETCH without changing the query.
    EXPECT_EQ(*reinterpret_cast<int *>(cu->saved_in->sqlvar[0].sqldata), 3);
    EXPECT_NE(cu->saved_in->sqlvar[0].sqldata, var.sqldata) << "a copy";
    // The server never heard of this open, so closing only resets the state and drops the saved
    // input.
    b = run({}, [&] { EXPECT_EQ(sqli_curs_close(1, sq_handle(cu)), 0); });
    EXPECT_TRUE(b.codes.empty());
    EXPECT_EQ(cu->open_state, 0);
    EXPECT_EQ(cu->saved_in, nullptr);

    /* The server closed the cursor after its last row: CLOSE sends nothing, and an
     * autofreed cursor goes with its statement. */
    cu->flags |= SQ_CF_OPEN | SQ_CF_SRVCLOSED | SQ_CF_SRVFREE;
    // The state is set by hand, as no rows are fetched in this test.
    cu->open_state = 3;
    b = run({}, [&] { EXPECT_EQ(sqli_curs_close(1, sq_handle(cu)), 0); });
    EXPECT_TRUE(b.codes.empty());
    // Both entries leave the list in this one close, so cu and st must not be read from here on.
    EXPECT_FALSE(listed(cu));
    EXPECT_FALSE(listed(st));
}

TEST_F(SqPrep, close_of_a_cursor_that_is_not_open)
{
    SqliCursor *st = prepare("ns", "select a from t", 2, 5);
    SqliCursor *cu = cursor_on(st, "nc");
    // Without ANSI mode the client does not judge the state itself: it sends the close and passes
    // on the server's -400.
    Batch b = run(cat({sqbatch::err(-400), sqbatch::end()}),
                  [&] { EXPECT_EQ(sqli_curs_close(1, sq_handle(cu)), -400); });
    EXPECT_EQ(b.codes, (Codes{4, 10, 12})) << "the server answers";
    conn->ansi = 1;
    // In ANSI mode the client refuses the close with -259 and sends nothing, yet the cursor still
    // counts as closed once.
    b = run({}, [&] { EXPECT_EQ(sqli_curs_close(1, sq_handle(cu)), -259); });
    EXPECT_TRUE(b.codes.empty());
    EXPECT_TRUE(cu->flags & SQ_CF_CLOSED_ONCE);
    conn->ansi = 0;
}

TEST_F(SqPrep, flush_and_open_refusals_of_cursor_kinds)
{
    SqliCursor *st = prepare("fs", "select a from t", 2, 5);
    SqliCursor *cu = cursor_on(st, "fc");
    // Whether the cursor is open is checked before its kind: the same SELECT cursor gives -422
    // while closed and -417 once the flag is set.
    EXPECT_EQ(sqli_curs_flush(1, cu), -422);
    cu->flags |= SQ_CF_OPEN;
    EXPECT_EQ(sqli_curs_flush(1, cu), -417);
    // The flag was set by hand with no cursor open on the server, so it is taken back.
    cu->flags &= ~SQ_CF_OPEN;

    SqliCursor *is = prepare("is", "insert into t values ( ? )", 6, 6);
    SqliCursor *ic = cursor_on(is, "ic");
    // SQ_OPEN_NOTINSERT makes the open refuse a cursor that stands on an INSERT. No reply is
    // queued for it.
    EXPECT_EQ(_sqcurs_open(ic, nullptr, nullptr, nullptr, SQ_OPEN_NOTINSERT, 0), -416);
}

TEST_F(SqPrep, an_open_refused_for_a_freed_statement_removes_an_autofree_cursor)
{
    // This capability bit is set before sqli_autofree_set is called, and the request then shows up
    // as code 108 inside the open batch.
    conn->caps[0] |= 0x10;
    SqliCursor *st = prepare("as", "select a from t", 2, 5);
    SqliCursor *cu = cursor_on(st, "ac");
    ASSERT_EQ(sqli_autofree_set(1, cu, 0), 0);
    Batch b = run(cat({sqbatch::err(-276), sqbatch::end()}),
                  [&] { EXPECT_EQ(sqli_curs_open(1, sq_handle(cu), nullptr, nullptr, nullptr, 0, 0), -276); });
    EXPECT_EQ(b.codes, (Codes{4, 3, 108, 6, 12}));
    // The failed open alone takes the cursor off the list, so a caller must not use cu after the
    // -276.
    EXPECT_FALSE(listed(cu));
}

TEST_F(SqPrep, a_reserved_word_as_cursor_name_warns)
{
    SqliCursor *cu = sq_entry(sqli_curs_locate(1, "select", 0x300));
    const char *text[] = {"select a from t", nullptr};
    // The declaration succeeds and the cursor is usable; the clash with the keyword shows only in
    // the two warning fields.
    EXPECT_EQ(sqli_curs_decl_stat(1, cu, "select", text, nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn0, 'W');
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn5, 'W');
}

TEST_F(SqPrep, a_deferred_statement_travels_with_its_first_execute)
{
    sqli_defprep_set(1);
    SqliCursor *e = nullptr;
    Batch b = run({}, [&] {
        e = sq_entry(sqli_prep(1, "dx", "update t set a = 1 where b = ?", nullptr, nullptr, 0, 0, 0));
    });
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(b.codes.empty());
    // The single reply holds two done messages: the first belongs to the prepare, and the second,
    // with 4 rows, to the execute. Only the latter may end up in sqlerrd[2].
    b = run(cat({sqbatch::desc(7, 9), sqbatch::done(), sqbatch::done(4), sqbatch::end()}),
            [&] { EXPECT_EQ(sqli_exec(1, sq_handle(e), &one, nullptr, 0, nullptr, nullptr, 0, 1), 0); });
    EXPECT_EQ(b.codes, (Codes{2, 22, 49, 5, 7, 12})) << "no statement id before the server gave one";
    // The id arrives in the same reply, so later calls can name the statement.
    EXPECT_EQ(e->stmt_id, 9);
    EXPECT_EQ(sqlca.sqlerrd[2], 4);
    sqli_defprep_set(0);
}

TEST_F(SqPrep, describe_input_asks_the_server_once)
{
    SqliCursor *ins = prepare("di", "insert into t values ( ? )", 6, 3);
    sqlda *d = nullptr;
    // The capability is tested on the client, and the call fails without a reply being queued.
    EXPECT_EQ(sqli_describe_input_stmt(1, ins, &d, nullptr), -22558) << "not without the capability";
    conn->caps[4] |= 0x20;
    /* One INTEGER parameter: type word, the extended part (id, owner, type name, two
     * words, type code), the length. */
    Wire idesc = Wire().i16(125).i16(1).i16(2).i32(0).i16(0).i16(0).i16(0).i16(0).i32(0).i32(4);
    Batch b = run(cat({idesc, sqbatch::end()}),
                  [&] { EXPECT_EQ(sqli_describe_input_stmt(1, ins, &d, nullptr), 6); });
    EXPECT_EQ(b.codes, (Codes{4, 124, 12}));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->sqld, 1);
    // Only the low byte is compared, as that is the part holding the type number.
    EXPECT_EQ(d->sqlvar[0].sqltype & 0xff, 2);
    EXPECT_EQ(d->sqlvar[0].sqllen, 4);
    EXPECT_EQ(d->sqlvar[0].sqlname, nullptr);
    free(d);
    // The kept description answers the second call without an exchange, but each call builds its
    // own block. That is why d is freed after both.
    b = run({}, [&] { EXPECT_EQ(sqli_describe_input_stmt(1, ins, &d, nullptr), 6); });
    EXPECT_TRUE(b.codes.empty()) << "the input description is kept";
    free(d);
}

/* A UTF-8 client reading a Latin-1 database. */
struct SqPrepUtf8Client : SqWire {
    // The locales are taken from the environment, so they have to be in place before the fixture
    // builds its state; settypelen is given no locale of its own.
    void before_state() override
    {
        setenv("CLIENT_LOCALE", "en_US.utf8", 1);
        setenv("DB_LOCALE", "en_US.8859-1", 1);
    }
};

TEST_F(SqPrepUtf8Client, a_character_column_is_described_with_its_converted_length)
{
    dbfd chr{}, num{};
    chr.type = 0;
    chr.len = 10;
    num.type = 2;
    num.len = 4;
    sqlvar v{};
    // No connection data is passed, only the column. The length of 10 is enlarged for the
    // character type, while the INTEGER keeps its 4 bytes because its value is not converted
    // between character sets.
    settypelen(&chr, &v);
    EXPECT_EQ(v.sqltype, 0);
    EXPECT_GT(v.sqllen, 10) << "Latin-1 characters take up to two bytes in UTF-8";
    settypelen(&num, &v);
    EXPECT_EQ(v.sqllen, 4);
}

} // namespace
