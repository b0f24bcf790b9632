// Checks how the Dbad helpers turn the outcome of a statement into messages, retries and lists.
// The error tests arm a server hook, run a statement containing its text so that it fails, and
// then call the helper, which works from the codes left in sqlca; another statement in between
// would replace them. Reports land on the error stack, which has to be emptied before the next
// check. The list tests read rows committed by their fixture and pass a memory context that owns
// the answers. Hooks, session and stack are process-wide, so loops over cases reset what they
// touched.
#define QVD_SRC "tests/dbi/dbad_test"
/*
 * What the row operations share: the mapping of SQL and ISAM codes to messages (every
 * row, produced through the stand-in server's fault hooks), the fatal-error hook after
 * a lost connection, the retry conventions, the result lists, the blob copies, the name
 * checks and the stored permanent-cache state.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "db_fixture.h"
#include "dbi/dbad.h"
#include "dbi/dbt.h"

namespace {

using dbtest::DbTest;

class Dbad : public dbtest::OpenDbTest {
  protected:
    /* Makes the next statement on control row 99 fail with the codes. */
    static void fail_next(int sqlcode, int isam)
    {
        // Drops failures armed earlier but not used up, so that the count of 1 below means the
        // very next match. The hook goes by text: its piece must occur in the update exactly as
        // written, spaces included.
        Tsr_hook_clear();
        Tsr_hook_fail("where id = 99", 1, sqlcode, isam);
        EXPECT_LT(sql("update control set info = 'x' where id = 99"), 0);
    }
};

// The ISAM code can outrank the SQL code: -239 alone is a duplicate key, but -239 with ISAM -129
// reports too many users and does not count as a duplicate. Rows with two numbers had 14517 pushed
// first and 14510 put on top of it.
TEST_F(Dbad, every_row_of_the_mapping_pushes_its_messages)
{
    struct Case {
        int sqlcode, isam;
        std::vector<int> msgs; /* newest first */
        EMI_SEV sev;           /* of the first message pushed */
        const char *text;      /* a part of the first message's text, or "" */
        int dupkey;
    } cases[] = {
        {-1, -129, {14519}, EMI_WARNING, "Too many users", 0},
        {-239, -129, {14519}, EMI_WARNING, "Too many users", 0},
        {-912, 0, {14510, 14517}, EMI_WARNING, "(Function op, Tessaron -912, ISAM 0)", 0},
        {-459, 0, {14510, 14517}, EMI_WARNING, "Tessaron -459", 0},
        {-457, 0, {14510, 14517}, EMI_WARNING, "Tessaron -457", 0},
        {-408, 0, {14510, 14517}, EMI_WARNING, "Tessaron -408", 0},
        {-349, 0, {14510, 14517}, EMI_WARNING, "Tessaron -349", 0},
        {-908, -1, {14517}, EMI_SERIOUS, "(Function op, Tessaron -908, ISAM -1)", 0},
        {-529, 0, {14516}, EMI_WARNING, "Tessaron is not on-line (Tessaron -529).", 0},
        {-239, 0, {14506}, EMI_WARNING, "Duplicate value for key", 1},
        {-243, -143, {14505}, EMI_WARNING, "(Function op).", 0},
        {-1, -131, {14514}, EMI_WARNING, "Dbspace is full", 0},
        {-1, -107, {14515}, EMI_WARNING, "Database record is locked.", 0},
        {-1, -100, {14506}, EMI_WARNING, "Duplicate value for key", 1},
        {-201, 0, {14517}, EMI_WARNING, "(Function op, Tessaron -201, ISAM 0)", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sqlcode) + "/" + std::to_string(c.isam));
        fail_next(c.sqlcode, c.isam);
        EXPECT_EQ(Dbad_is_sqlerr_dupkey(), c.dupkey);
        EXPECT_STREQ(Dbad_sqlerr("op"), "op");
        std::vector<int> msgs;
        EMI_SEV sev = EMI_NOSEV;
        std::string text;
        // Severity and text are overwritten on each turn, so after the loop they belong to the
        // bottom entry, the first one pushed. For {14510, 14517} that is 14517. Both must be read
        // before the pop.
        while (!estk_empty(0)) {
            sev = top_severity();
            text = top_text();
            msgs.push_back(estk_top(0));
            estk_pop(0);
        }
        EXPECT_EQ(msgs, c.msgs);
        EXPECT_EQ(sev, c.sev);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        /* The connection may be gone after a lost-connection code: open afresh. */
        Dbs_close();
        // The close's result is not checked, as there may be no session left; whatever it reported
        // is dropped so that the next case starts with an empty stack.
        messages();
        testing::internal::CaptureStdout();
        open();
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(Dbad, the_detail_is_the_clients_message_with_the_servers_parameter)
{
    fail_next(-201, 0);
    char message[256];
    // The expected text is the client's message for -201 with its first %s replaced by the
    // parameter in sqlca.sqlerrm. It is put together before the helper runs, while sqlca still
    // belongs to the failed update.
    rgetmsg(-201, message, sizeof message);
    std::string expected = message;
    size_t at = expected.find("%s");
    if (at != std::string::npos)
        expected.replace(at, 2, sqlca.sqlerrm);
    if (!expected.empty() && expected.back() == '\n')
        expected.pop_back();
    Dbad_sqlerr("op");
    EXPECT_NE(top_text().find("Tessaron:  " + expected), std::string::npos) << top_text();
}

TEST_F(Dbad, a_lost_connection_calls_the_fatal_hook_only_once_the_session_is_open)
{
    // The capture spans both halves of the test, so the single line compared at the end also
    // proves that the second loss printed nothing.
    testing::internal::CaptureStderr();
    Tsr_hook_lose("where id = 99", 1);
    EXPECT_LT(sql("update control set info = 'x' where id = 99"), 0);
    Dbad_sqlerr("op");
    EXPECT_EQ(module_int("eiserr", "calls"), 1);
    /* Before the session is open the hook stays quiet. */
    Dbs_close();
    messages();
    // Connects through the run time directly instead of Dbs_open: statements work, but the
    // database layer does not regard its session as open.
    ASSERT_EQ(sqli_db_open("//tsr1/projdb", 0), 0);
    Tsr_hook_lose("where id = 98", 1);
    EXPECT_LT(sql("update control set info = 'x' where id = 98"), 0);
    EXPECT_EQ(sqlca.sqlcode, -408);
    Dbad_sqlerr("op");
    EXPECT_EQ(messages(), (std::vector<int>{14510, 14517}));
    // The module's counter still stands at 1 from the first loss; a second call of the hook would
    // have made it 2.
    EXPECT_EQ(module_int("eiserr", "calls"), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "eiserr: the session has lost its connection to the database server\n");
}

/* One run of the retried statement. */
void run_row99(void *runs)
{
    // Counted before the statement runs, so failed runs count too. The outcome is left in sqlca,
    // the only place the retry loop can learn it from, since nothing is returned.
    ++*static_cast<int *>(runs);
    sqli_exec_immed("update control set info = 'x' where id = 99");
}

TEST_F(Dbad, lock_and_blob_errors_are_retried_a_bounded_number_of_times)
{
    // Within the limit, runs is failures plus one: five lock failures end in a sixth, successful
    // run without a line. Six failures use up all 6 runs and print one. Blob errors allow 21 runs
    // in the same way. A pair of codes that does not fit the kind stops after the first run.
    struct Case {
        int kind, failures, sqlcode, isam;
        int runs;
        const char *line; /* standard error */
    } cases[] = {
        {DBAD_RETRY_LOCK, 0, -243, -111, 1, ""},
        {DBAD_RETRY_LOCK, 1, -243, -111, 2, ""},
        {DBAD_RETRY_LOCK, 5, -243, -111, 6, ""},
        {DBAD_RETRY_LOCK, 6, -243, -111, 6, "Dbcv_identify() exceeded 5 retry count\n"},
        {DBAD_RETRY_LOCK, 3, -243, -143, 1, ""}, /* another ISAM code is not retried */
        {DBAD_RETRY_BLOB, 20, -604, -164, 21, ""},
        {DBAD_RETRY_BLOB, 21, -604, -164, 21, "Dbcv_identify exceeded retry count\n"},
        {DBAD_RETRY_BLOB, 2, -604, -111, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.failures));
        Tsr_hook_clear();
        // Each turn arms one more failure for a single matching statement, so the first c.failures
        // runs fail and later ones succeed.
        for (int i = 0; i < c.failures; i++)
            Tsr_hook_fail("where id = 99", 1, c.sqlcode, c.isam);
        int runs = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Dbad_retry(c.kind, "Dbcv_identify", run_row99, &runs), c.runs);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(runs, c.runs);
        // With 5 failures and 6 runs the last run succeeded; with 6 and 6 it failed. The unretried
        // case, 3 failures and 1 run, also ends in an error.
        bool still_failing = c.failures >= c.runs;
        EXPECT_EQ(sqlca.sqlcode < 0, still_failing) << "the last outcome is the caller's";
    }
}

TEST_F(Dbad, a_deadlock_is_noted_with_the_keys)
{
    fail_next(-243, -143);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Dbad_deadlock_notice("Dbat_get", "cvid=600 atname=size"), 1);
    // The same SQL code with ISAM -111 is a lock error but no deadlock: the answer is 0 and
    // nothing is added to the captured output.
    fail_next(-243, -111);
    EXPECT_EQ(Dbad_deadlock_notice("Dbat_get", "cvid=600"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEADLOCK Dbat_get: cvid=600 atname=size\n");
}

// Fixture for the list queries: committed rows to read, a context for the answers, and a
// descriptor for the two bounds of an id range.
class DbadLists : public Dbad {
  protected:
    MTXID ctx = MTXID_BAD;
    void SetUp() override
    {
        Dbad::SetUp();
        ctx = MTX_OPEN();
        /* Rows 1000..1299 with texts; 2000 with neither text nor nextid. */
        ASSERT_EQ(Dbt_start(), 1);
        // nextid is always id + 1, so a test can tell the two columns of a pair apart.
        for (int id = 1000; id < 1300; id++)
            ASSERT_EQ(sql("insert into control ( id , nextid , info ) values ( " + std::to_string(id) + " , " +
                          std::to_string(id + 1) + " , 't" + std::to_string(id) + "' )"),
                      0);
        ASSERT_EQ(sql("insert into control ( id ) values ( 2000 )"), 0);
        ASSERT_EQ(Dbt_commit(1), 1);
    }
    void TearDown() override
    {
        // Releases the lists the tests left in ctx; they are not freed one by one.
        Mtx_close(ctx);
        Dbad::TearDown();
    }
    /* Ids first <= id < last as the input of a query. */
    int first = 0, last = 0;
    // These are members because the descriptor holds pointers into them and must stay valid after
    // range() returns. Each call overwrites the previous bounds, so only one range can be in use
    // at a time.
    sqlvar vars[2] = {};
    sqlda input{};
    sqlda *range(int from, int to)
    {
        first = from;
        last = to;
        vars[0] = sqlvar{};
        vars[0].sqltype = CINTTYPE;
        vars[0].sqllen = sizeof(int);
        vars[0].sqldata = reinterpret_cast<char *>(&first);
        vars[1] = vars[0];
        // Without this the copy would still point at first, and both placeholders would get the
        // same bound, which selects nothing.
        vars[1].sqldata = reinterpret_cast<char *>(&last);
        input = sqlda{};
        input.sqld = 2;
        input.sqlvar = vars;
        input.desc_occ = 1;
        return &input;
    }
    // An id list ends with 0, so the list must not be null and 0 cannot stand for a row.
    static size_t count(const Entid *ids)
    {
        size_t n = 0;
        while (ids[n] != 0)
            n++;
        return n;
    }
    // A text list ends with a null pointer; an empty text is an ordinary element.
    static size_t count(char **texts)
    {
        size_t n = 0;
        while (texts[n] != nullptr)
            n++;
        return n;
    }
};

TEST_F(DbadLists, id_lists_of_0_1_and_300_rows)
{
    const char *q = "select id from control where id >= ? and id < ? order by id";
    // For 0 the range is 1000 to 1000, which matches no row: the answer is a list holding just its
    // end mark, not a null pointer. For 300 the last id is 1299.
    for (int n : {0, 1, 300}) {
        SCOPED_TRACE(n);
        Entid *ids = Dbad_fetch_entids(q, range(1000, 1000 + n), ctx);
        ASSERT_NE(ids, nullptr);
        ASSERT_EQ(count(ids), static_cast<size_t>(n));
        for (int i = 0; i < n; i++)
            EXPECT_EQ(ids[i], 1000 + i);
    }
    // An empty result is not an error, so none of the three fetches may leave a message.
    EXPECT_EQ(messages(), std::vector<int>{});
}

TEST_F(DbadLists, text_lists_of_0_1_and_300_rows)
{
    const char *q = "select info from control where id >= ? and id < ? order by id";
    for (int n : {0, 1, 300}) {
        SCOPED_TRACE(n);
        char **texts = Dbad_fetch_strarr(q, range(1000, 1000 + n), ctx);
        ASSERT_NE(texts, nullptr);
        ASSERT_EQ(count(texts), static_cast<size_t>(n));
        for (int i = 0; i < n; i++)
            EXPECT_EQ(texts[i], "t" + std::to_string(1000 + i));
    }
}

TEST_F(DbadLists, nulls_read_as_minus_1_and_the_empty_text)
{
    // Row 2000 has NULL in both columns. As -1 and "" they differ from the end marks 0 and null,
    // so a NULL does not cut a list short.
    Entid *ids = Dbad_fetch_entids("select nextid from control where id >= ? and id < ?", range(2000, 2001), ctx);
    ASSERT_EQ(count(ids), 1u);
    EXPECT_EQ(ids[0], -1);
    char **texts = Dbad_fetch_strarr("select info from control where id >= ? and id < ?", range(2000, 2001), ctx);
    ASSERT_EQ(count(texts), 1u);
    EXPECT_STREQ(texts[0], "");
}

TEST_F(DbadLists, id_pairs_grow_together)
{
    Entid *a = nullptr, *b = nullptr;
    ASSERT_EQ(Dbad_fetch_entid_prs("select id, nextid from control where id >= ? and id < ? order by id",
                                   range(1000, 1300), &a, &b, ctx),
              1);
    ASSERT_EQ(count(a), 300u);
    ASSERT_EQ(count(b), 300u);
    // Both arrays keep the same index for the same row: the last one, id 1299, pairs with nextid
    // 1300.
    EXPECT_EQ(a[299], 1299);
    EXPECT_EQ(b[299], 1300);
}

TEST_F(DbadLists, lists_live_in_the_callers_context)
{
    // A fresh context, so that the block count below covers nothing but these two lists.
    MTXID mine = MTX_OPEN();
    Entid *ids = Dbad_fetch_entids("select id from control where id >= ? and id < ?", range(1000, 1300), mine);
    char **texts = Dbad_fetch_strarr("select info from control where id >= ? and id < ?", range(1000, 1300), mine);
    ASSERT_NE(ids, nullptr);
    ASSERT_NE(texts, nullptr);
    /* The id list, the text pointers and one block of texts. */
    EXPECT_EQ(Mtx_block_count(mine), 3);
    Mtx_close(mine);
}

TEST_F(DbadLists, sql_errors_answer_the_empty_list_after_the_report)
{
    // The statement has no placeholders, hence no descriptor. As a failure gives the same empty
    // list as a query without rows, a caller can tell them apart only by the error stack.
    Entid *ids = Dbad_fetch_entids("select no_such_column from control", nullptr, ctx);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids[0], 0);
    EXPECT_NE(top_text().find("Function dbad_fetch_entids"), std::string::npos) << top_text();
    messages();
    char **texts = Dbad_fetch_strarr("select info from no_such_table", nullptr, ctx);
    ASSERT_NE(texts, nullptr);
    EXPECT_EQ(texts[0], nullptr);
    EXPECT_NE(top_text().find("Function dbad_fetch_strarr"), std::string::npos) << top_text();
    messages();
    /* A failing statement leaves nothing behind (the leak check sees it). */
    Tsr_hook_fail("order by id", 1, -244, -107);
    // ISAM -107 decides the message here too: it gives 14515, the locked record, as it does beside
    // SQL code -1 in the mapping test.
    ids = Dbad_fetch_entids("select id from control where id >= ? and id < ? order by id", range(1000, 1300), ctx);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(messages(), std::vector<int>{14515});
}

/* Sizes the memory contexts ask of the system, to see the blob buffers' sizes. */
std::vector<size_t> asked;
// Both functions note the size and pass the request on to malloc or realloc, which keeps the
// blocks fit for the plain free they are paired with.
void *note_alloc(size_t size)
{
    asked.push_back(size);
    return malloc(size);
}
void *note_resize(void *block, size_t size)
{
    asked.push_back(size);
    return realloc(block, size);
}

TEST_F(Dbad, blobs_are_copied_into_buffers_of_128_or_1024_byte_steps)
{
    // Text and terminator together must stay below the buffer size. 126 + 1 is under 128, but 127
    // + 1 reaches it and takes the next step, 256. Likewise 1023 + 1 reaches 1024, giving 1152 in
    // steps of 128 and 2048 in steps of 1024. A NULL blob gets the smallest buffer and reads as
    // "".
    struct Case {
        int length;
        bool null;
        size_t dbs_size, dbi_size;
    } cases[] = {{126, false, 128, 1024}, {127, false, 256, 1024}, {0, false, 128, 1024},
                 {1023, false, 1024 + 128, 2048}, {5, true, 128, 1024}};
    MtxSysAlloc sys{note_alloc, note_resize, free};
    for (const Case &c : cases) {
        for (bool utility : {false, true}) {
            SCOPED_TRACE(std::to_string(c.length) + (utility ? " Dbi" : " Dbs"));
            loc_t loc{};
            loc.loc_loctype = LOCMEMORY;
            loc.loc_bufsize = c.length;
            loc.loc_mflags = 1;
            loc.loc_indicator = c.null ? -1 : 0;
            // Comes from malloc because the helper frees it. The extra byte gives length 0 a real
            // buffer too; no terminator is written and loc_size stays 0, so the length has to come
            // from loc_bufsize.
            loc.loc_buffer = c.null ? nullptr : static_cast<char *>(malloc(static_cast<size_t>(c.length) + 1));
            if (loc.loc_buffer != nullptr)
                memset(loc.loc_buffer, 'b', static_cast<size_t>(c.length));
            MTXID mine = MTX_OPEN();
            asked.clear();
            // Installed just for the copy, so that asked holds its requests and not those of
            // opening the context. It is withdrawn right after, as sys is a local that must not be
            // used once the test returns.
            Mtx_set_sysalloc(&sys);
            char *copy = utility ? Dbi_handle_blob(&loc, nullptr, mine) : Dbs_handle_blob(&loc, nullptr, mine);
            Mtx_set_sysalloc(nullptr);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(std::string(copy), c.null ? "" : std::string(static_cast<size_t>(c.length), 'b'));
            // The size is searched for among the requests, since the context may ask for other
            // blocks as well.
            EXPECT_NE(std::find(asked.begin(), asked.end(), utility ? c.dbi_size : c.dbs_size), asked.end());
            // A size of -1 with no buffer makes the locator ready for another fetch, in which the
            // run time allocates the memory itself.
            EXPECT_EQ(loc.loc_bufsize, -1);
            EXPECT_EQ(loc.loc_buffer, nullptr) << "the run time's buffer is freed";
            EXPECT_EQ(loc.loc_mflags, utility ? 0 : 1);
            Mtx_close(mine);
        }
    }
}

// Needs no database, hence no fixture. The maximum is inclusive: ten letters pass against 10,
// eleven do not. The second argument lists characters accepted besides the usual ones, and bytes
// outside ASCII are refused.
TEST(DbadNames, names_are_checked_for_emptiness_length_and_characters)
{
    struct Case {
        const char *name, *allowed;
        int maximum, valid, msgno;
        const char *text;
    } cases[] = {
        {"a b", "_", 10, 0, 14507, "illegal character: ' '"},
        {"a_b", "_", 10, 1, 0, ""},
        {"", "_", 10, 0, 14512, "'' is empty."},
        {"abcdefghij", "", 10, 1, 0, ""},
        {"abcdefghijk", "", 10, 0, 14511, "abcdefghijk too long, use name less than 10 characters long."},
        {"x.y-z", ".-", 10, 1, 0, ""},
        {"caf\xc3\xa9", "", 10, 0, 14507, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The quiet form goes first, while the stack is empty, so the check after it shows that it
        // pushes nothing. Clearing the stack at the end of each turn keeps that true for the next
        // name.
        EXPECT_EQ(Dbad_valid_name_quiet(c.name, c.allowed, c.maximum), c.valid);
        EXPECT_TRUE(estk_empty(0));
        EXPECT_EQ(Dbad_valid_name(c.name, c.allowed, c.maximum), c.valid);
        int msgno = estk_empty(0) ? 0 : estk_top(0);
        EXPECT_EQ(msgno, c.msgno);
        if (msgno != 0) {
            EXPECT_NE(std::string(estk_gettop(0)).find(c.text), std::string::npos) << estk_gettop(0);
        }
        estk_clear(0);
    }
}

TEST_F(Dbad, the_stored_permanent_cache_state)
{
    struct Case {
        const char *stored; /* null: row 5 missing */
        int state;
    } cases[] = {{nullptr, 2}, {"1", 1}, {"2", 2}, {"3", 3}, {"3x", 3}, {"9", 2}, {"", 2}};
    // A leading number is enough, so "3x" reads as 3; a value out of range or an empty text falls
    // back to 2.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored != nullptr ? c.stored : "missing");
        // Removes the row the previous turn stored, so that the insert does not add a second row 5
        // and the null case really finds none.
        ASSERT_EQ(sql("delete from control where id = 5"), 0);
        if (c.stored != nullptr) {
            ASSERT_EQ(sql(std::string("insert into control ( id , info ) values ( 5 , '") + c.stored + "' )"), 0);
        }
        EXPECT_EQ(Dbs_db_perm_cache_state(), c.state);
        EXPECT_EQ(messages(), std::vector<int>{});
        if (c.stored == nullptr) {
            EXPECT_EQ(Dbs_db_perm_cache_state(), 2) << "the missing row was stored as 2";
        }
    }
    // 7 is accepted by the setter, but the state reads back as 2.
    for (int state : {1, 3, 2, 7}) {
        ASSERT_EQ(Dbt_start(), 1);
        EXPECT_EQ(Dbs_set_db_perm_cache_state(state), 1);
        ASSERT_EQ(Dbt_commit(1), 1);
        EXPECT_EQ(Dbs_db_perm_cache_state(), state == 7 ? 2 : state);
    }
    // The same call with no transaction started fails an assertion and ends the process;
    // EXPECT_DEATH runs it in a child, so the test itself goes on.
    EXPECT_DEATH(Dbs_set_db_perm_cache_state(1), "Assertion failed");
}

TEST_F(Dbad, the_permanent_cache_mode_is_a_flag)
{
    EXPECT_EQ(Dbs_get_perm_cache(), 0);
    // A nonzero value is not kept as given: 5 reads back as 1.
    Dbs_set_perm_cache(5);
    EXPECT_EQ(Dbs_get_perm_cache(), 1);
    Dbs_set_perm_cache(0);
    EXPECT_EQ(Dbs_get_perm_cache(), 0);
}

} // namespace
