#define QVD_SRC "tests/dbi/dbt_test"
/*
 * Transactions: the nesting rules with the statements they send, the long-transaction
 * warning, a failed outermost commit, the managers' event hooks over them, and the
 * level checks of the dbi built-ins.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <time.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db_fixture.h"
#include "fresh_process.h"
#include "dbi/dbad.h"
#include "dbi/dbi.h"
#include "dbi/dbt.h"
#include "mgrs/mgrs.h"
#include "port/env.h"

namespace {

using dbtest::DbTest;

class Dbt : public dbtest::OpenDbTest {
  protected:
    /* The statements of an outermost start: BEGIN, and with it, where writers come one
     * at a time, the attribute table's largest id, by which the transaction confirms
     * what the attribute cache knows to be missing. */
    static long start_statements() { return writers_at_once() ? 1 : 2; }
    void SetUp() override
    {
        OpenDbTest::SetUp();
        Tsr_stmt_count_reset();
    }
    /* Statements sent since the last call. */
    static long sent()
    {
        long n = Tsr_stmt_count();
        Tsr_stmt_count_reset();
        return n;
    }
};

TEST_F(Dbt, nested_levels_send_one_begin_and_one_commit)
{
    EXPECT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Dbt_start(), 2);
    EXPECT_EQ(sent(), start_statements());
    EXPECT_EQ(Dbt_commit(2), 1);
    EXPECT_EQ(sent(), 0);
    EXPECT_EQ(Dbt_intransac(), 1);
    EXPECT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(sent(), 1);
    EXPECT_EQ(Dbt_intransac(), 0);
}

TEST_F(Dbt, a_cancelled_inner_level_blocks_until_the_outermost_is_cancelled)
{
    const long START = start_statements();
    struct Step {
        char op; /* s start, c commit, x cancel */
        int level, result, level_after;
        long statements;
    } steps[] = {
        {'s', 0, 1, 1, START}, {'s', 0, 2, 2, 0}, {'x', 2, 1, 1, 0}, {'s', 0, 0, 1, 0},
        {'c', 1, 0, 1, 0},     {'x', 1, 1, 0, 1}, {'s', 0, 1, 1, START}, {'c', 1, 1, 0, 1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(1, s.op) + std::to_string(s.level));
        int r = s.op == 's' ? Dbt_start() : s.op == 'c' ? Dbt_commit(s.level) : Dbt_cancel(s.level);
        EXPECT_EQ(r, s.result);
        EXPECT_EQ(Dbt_level(), s.level_after);
        EXPECT_EQ(sent(), s.statements);
    }
}

TEST_F(Dbt, level_0_commits_nothing_and_cancels_nothing)
{
    EXPECT_EQ(Dbt_cancel(0), 1);
    EXPECT_EQ(Dbt_commit(0), 0);
    EXPECT_EQ(sent(), 0);
    EXPECT_EQ(messages(), std::vector<int>{});
}

TEST_F(Dbt, a_cancelled_transaction_leaves_no_change)
{
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbs_set_db_perm_cache_state(3), 1);
    ASSERT_EQ(Dbt_cancel(1), 1);
    EXPECT_EQ(Dbs_db_perm_cache_state(), 2);
}

TEST_F(Dbt, levels_outside_the_rules_end_the_process)
{
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_DEATH(Dbt_commit(2), "Assertion failed");
    EXPECT_DEATH(Dbt_cancel(2), "Assertion failed");
    EXPECT_DEATH(Dbt_commit(-1), "Assertion failed");
}

TEST_F(Dbt, the_builtins_refuse_levels_that_would_end_the_process)
{
    ASSERT_EQ(Dbi_start_tx(), 1);
    struct {
        int (*builtin)(int);
        int level;
    } refused[] = {{Dbi_commit_tx, 2}, {Dbi_commit_tx, 0}, {Dbi_commit_tx, -1}, {Dbi_cancel_tx, 2},
                   {Dbi_cancel_tx, -1}};
    for (const auto &r : refused) {
        EXPECT_EQ(r.builtin(r.level), 0) << r.level;
        EXPECT_EQ(messages(), std::vector<int>{DBI_MSG_BAD_LEVEL}) << r.level;
    }
    EXPECT_EQ(Dbt_level(), 1);
    EXPECT_EQ(Dbi_set_db_perm_cache_state(1), 1);
    EXPECT_EQ(Dbi_commit_tx(1), 1);
    EXPECT_EQ(Dbi_set_db_perm_cache_state(3), 0);
    EXPECT_EQ(messages(), std::vector<int>{DBI_MSG_NO_TX});
    EXPECT_EQ(Dbi_db_perm_cache_state(), 1);
}

/* A failed outermost COMMIT is reported and rolled back; the session goes on. */
TEST_F(Dbt, a_failed_commit_rolls_back_and_the_next_transaction_starts)
{
    struct {
        const char *what;
        int sqlcode, isam, msgno;
    } cases[] = {
        {"busy database", -243, -143, 14505},
        {"other error", -255, 0, 14517},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Dbt_start(), 1);
        ASSERT_EQ(Dbs_set_db_perm_cache_state(3), 1);
        Tsr_hook_fail("commit work", 1, c.sqlcode, c.isam);
        EXPECT_EQ(Dbt_commit(1), 0);
        EXPECT_EQ(messages(), std::vector<int>{c.msgno});
        EXPECT_EQ(Dbt_level(), 0);
        EXPECT_EQ(Dbs_db_perm_cache_state(), 2) << "the change was rolled back";
        ASSERT_EQ(Dbt_start(), 1);
        EXPECT_EQ(Dbt_commit(1), 1);
        Tsr_hook_clear();
    }
}

/* An outermost start whose BEGIN, or the read of the attribute table's largest id that
 * goes with it where writers come one at a time, fails: no level and no transaction are left open (the next start
 * begins), the failure is reported under "dbt_start", and what the attribute cache
 * knows is confirmed by the next transaction again. */
TEST_F(Dbt, a_failed_start_leaves_no_transaction_open)
{
    struct {
        const char *piece;
        int sqlcode, isam;
    } cases[] = {
        {"begin work", -263, -107},
        {"begin work", -255, 0},
        {"max ( id ) from attrib", -244, -106},
        {"max ( id ) from attrib", -263, -107},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.piece) + " " + std::to_string(c.sqlcode));
        if (start_statements() == 1 && strcmp(c.piece, "begin work") != 0)
            continue; /* no largest id goes with BEGIN */
        Tsr_hook_fail(c.piece, 1, c.sqlcode, c.isam);
        EXPECT_EQ(Dbt_start(), 0);
        EXPECT_EQ(Dbt_level(), 0);
        EXPECT_FALSE(messages().empty());
        Tsr_hook_clear();
        ASSERT_EQ(Dbt_start(), 1);
        EXPECT_EQ(Dbs_set_db_perm_cache_state(3), 1);
        EXPECT_EQ(Dbt_commit(1), 1);
        EXPECT_TRUE(messages().empty());
    }
}

/* The managers cancel a refused commit's level, but not one that a failed commit ended. */
TEST_F(Dbt, the_managers_go_on_after_a_failed_commit)
{
    ASSERT_EQ(Mgrs_tx_start(), 1);
    Tsr_hook_fail("commit work", 1, -243, -143);
    EXPECT_EQ(Mgrs_tx_commit(1), 0);
    std::vector<int> msgs = messages();
    EXPECT_EQ(msgs.front(), MGRS_MSG_TX_CANCELED);
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), 14505), msgs.end());
    EXPECT_EQ(Mgrs_tx_intransac(), 0);
    ASSERT_EQ(Mgrs_tx_start(), 1);
    ASSERT_EQ(Mgrs_tx_start(), 2);
    ASSERT_EQ(Mgrs_tx_cancel(2), 1);
    EXPECT_EQ(Mgrs_tx_commit(1), 0) << "refused: the inner level was cancelled";
    EXPECT_EQ(Mgrs_tx_intransac(), 0);
    ASSERT_EQ(Mgrs_tx_start(), 1);
    EXPECT_EQ(Mgrs_tx_commit(1), 1);
    /* Each ended outermost level told repevent once: dropped, dropped, delivered. */
    EXPECT_EQ(module_text("repevent", "log"), "X;X;D;");
}

TEST_F(Dbt, events_queued_in_a_transaction_are_delivered_or_dropped_with_it)
{
    auto queue = [](int event) {
        MTXID ctx = MTX_OPEN();
        EXPECT_EQ(Interp_execv(ctx, BT_VOID, "repevent", "Queue_event", BT_INTEGER, event, BT_CV, 600,
                               BT_STRING, "name", BT_BOOLEAN, 1, BT_VOID),
                  1);
        Mtx_close(ctx);
    };
    ASSERT_EQ(Mgrs_tx_start(), 1);
    queue(5);
    ASSERT_EQ(Mgrs_tx_start(), 2);
    queue(3);
    ASSERT_EQ(Mgrs_tx_commit(2), 1);
    EXPECT_EQ(module_int("repevent", "queued"), 2) << "an inner commit delivers nothing";
    ASSERT_EQ(Mgrs_tx_commit(1), 1);
    EXPECT_EQ(module_int("repevent", "delivered"), 2);
    ASSERT_EQ(Mgrs_tx_start(), 1);
    queue(9);
    ASSERT_EQ(Mgrs_tx_cancel(1), 1);
    EXPECT_EQ(module_int("repevent", "deleted"), 1);
    EXPECT_EQ(module_int("repevent", "queued"), 0);
    EXPECT_EQ(module_text("repevent", "log"), "q5;q3;D;q9;X;");
}

time_t fake_now = 1000;
time_t fake_clock(time_t *) { return fake_now; }

TEST_F(Dbt, long_transactions_warn_after_more_than_the_threshold)
{
    QVD_FRESH_PROCESS(); /* the threshold is read at the process's first start */
    Dbt_set_clock(fake_clock);
    Env_Set("QVD_LONG_TRANSACTION_WARNING", "2");
    struct {
        int seconds;
        bool warned;
    } cases[] = {{3, true}, {2, false}, {0, false}, {10, true}};
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        ASSERT_EQ(Dbt_start(), 1);
        fake_now += c.seconds;
        ASSERT_EQ(Dbt_commit(1), 1);
        std::string err = testing::internal::GetCapturedStderr();
        std::vector<int> msgs = messages();
        EXPECT_EQ(!msgs.empty() && msgs.front() == DBT_MSG_LONG_TX, c.warned) << c.seconds;
        EXPECT_EQ(err.find(" ==> You have ran a long transaction (" + std::to_string(c.seconds) + " sec).") !=
                      std::string::npos,
                  c.warned)
            << err;
    }
}

TEST_F(Dbt, a_threshold_of_0_is_off_and_read_once)
{
    QVD_FRESH_PROCESS(); /* the threshold is read at the process's first start */
    Dbt_set_clock(fake_clock);
    Env_Set("QVD_LONG_TRANSACTION_WARNING", "0");
    testing::internal::CaptureStderr();
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Long transaction warning is set to 0 seconds\n");
    fake_now += 100;
    ASSERT_EQ(Dbt_commit(1), 1);
    Env_Set("QVD_LONG_TRANSACTION_WARNING", "1");
    ASSERT_EQ(Dbt_start(), 1);
    fake_now += 100;
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(messages(), std::vector<int>{});
}

/* ---- a transaction belongs to its client ---- */

/* The client being served, as the remote-call layer would name it, and which
 * connections are still open. */
struct FakeClients {
    std::string address; /* "" the engine's own code */
    uint32_t conn = 0;
    std::vector<uint32_t> closed;
} clients;

const char *fake_client(uint32_t *conn)
{
    *conn = clients.conn;
    return clients.address.c_str();
}

int fake_live(const char *, uint32_t conn)
{
    return std::find(clients.closed.begin(), clients.closed.end(), conn) == clients.closed.end();
}

class DbtClients : public Dbt {
  protected:
    void SetUp() override
    {
        Dbt::SetUp();
        clients = FakeClients{};
        Dbt_set_client_hooks(fake_client, fake_live);
        Dbt_set_clock(fake_clock);
        fake_now = 1000;
    }
    void TearDown() override
    {
        Dbt_set_client_hooks(nullptr, nullptr);
        Dbt_set_clock(nullptr);
        Dbt::TearDown();
    }
    static void as(const char *address, uint32_t conn)
    {
        clients.address = address;
        clients.conn = conn;
    }
    /* The stored state a client changes in its transaction. */
    static int state() { return Dbs_db_perm_cache_state(); }
};

TEST_F(DbtClients, another_client_takes_no_part_in_an_open_transaction_and_cannot_end_it)
{
    as("127.0.0.1:5001", 1);
    ASSERT_EQ(Dbi_start_tx(), 1);
    ASSERT_EQ(Dbs_set_db_perm_cache_state(3), 1);
    fake_now += 4;
    struct {
        const char *address;
        uint32_t conn;
        const char *what;
    } others[] = {
        {"127.0.0.1:5002", 2, "another connection"},
        {"127.0.0.1:5001", 7, "the same address on a new connection"},
        {"127.0.0.1:5001", 0, "a datagram from the same address"},
    };
    for (const auto &o : others) {
        SCOPED_TRACE(o.what);
        as(o.address, o.conn);
        EXPECT_EQ(Dbi_start_tx(), 0);
        EXPECT_EQ(messages(), std::vector<int>{DBT_MSG_OTHER_CLIENT});
        EXPECT_EQ(Dbi_commit_tx(1), 0);
        EXPECT_EQ(messages(), std::vector<int>{DBT_MSG_NOT_OWNER});
        EXPECT_EQ(Dbi_cancel_tx(1), 0);
        EXPECT_EQ(messages(), std::vector<int>{DBT_MSG_NOT_OWNER});
        EXPECT_EQ(Dbt_level(), 1);
    }
    /* The owner nests and commits. */
    as("127.0.0.1:5001", 1);
    EXPECT_EQ(Dbi_start_tx(), 2);
    EXPECT_EQ(Dbi_commit_tx(2), 1);
    EXPECT_EQ(Dbi_commit_tx(1), 1);
    EXPECT_EQ(state(), 3);
    /* Then the other client's transaction is its own. */
    as("127.0.0.1:5002", 2);
    EXPECT_EQ(Dbi_start_tx(), 1);
    EXPECT_EQ(Dbi_commit_tx(1), 1);
    EXPECT_TRUE(messages().empty());
}

TEST_F(DbtClients, the_engine_cancels_a_clients_transaction_but_starts_none_inside_it)
{
    as("127.0.0.1:5001", 1);
    ASSERT_EQ(Dbi_start_tx(), 1);
    ASSERT_EQ(Dbi_start_tx(), 2);
    as("", 0);
    EXPECT_EQ(Dbi_start_tx(), 0);
    EXPECT_EQ(messages(), std::vector<int>{DBT_MSG_OTHER_CLIENT});
    EXPECT_EQ(Dbi_cancel_tx(2), 1) << "a call aborted inside its level";
    EXPECT_EQ(Dbt_cancelled(), 1);
    EXPECT_EQ(Dbt_end_client_tx(0), 0) << "neither closed nor idle";
    EXPECT_EQ(Dbt_level(), 1);
}

/* The engine's loop ends a client's transaction when the connection has closed, after
 * the idle limit, and when the engine stops, each with its log line; the client's
 * changes go with it, and the next client starts afresh. */
TEST_F(DbtClients, a_transaction_ends_without_its_client_when_it_is_gone_idle_or_the_engine_stops)
{
    Env_Set("QVD_TX_IDLE_LIMIT", "5");
    struct {
        const char *what;
        bool close;
        int seconds, all;
        int ended;
        const char *line;
    } cases[] = {
        {"open, used 5 s ago", false, 5, 0, 0, nullptr},
        {"connection closed", true, 0, 0, 1, "The transaction of client 127.0.0.1:5001 is cancelled: its connection closed."},
        {"idle past the limit", false, 6, 0, 1, "The transaction of client 127.0.0.1:5001 is cancelled: it was idle for 6 s."},
        {"the engine stops", false, 0, 1, 1, "The transaction of client 127.0.0.1:5001 is cancelled: the engine stops."},
    };
    uint32_t conn = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        as("127.0.0.1:5001", ++conn);
        ASSERT_EQ(Dbi_start_tx(), 1);
        ASSERT_EQ(Dbs_set_db_perm_cache_state(3), 1);
        if (c.close)
            clients.closed.push_back(conn);
        fake_now += c.seconds;
        as("", 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Dbt_end_client_tx(c.all), c.ended);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.line != nullptr) {
            EXPECT_NE(err.find(c.line), std::string::npos) << err;
        }
        EXPECT_EQ(Dbt_level(), c.ended ? 0 : 1);
        if (!c.ended) {
            as("127.0.0.1:5001", conn);
            ASSERT_EQ(Dbi_commit_tx(1), 1);
        }
        EXPECT_EQ(state(), c.ended ? 2 : 3);
        as("127.0.0.1:5001", conn);
        if (state() == 3) {
            ASSERT_EQ(Dbi_start_tx(), 1);
            ASSERT_EQ(Dbs_set_db_perm_cache_state(2), 1);
            ASSERT_EQ(Dbi_commit_tx(1), 1);
        }
        EXPECT_EQ(Dbi_cancel_tx(0), 1) << "acknowledged";
        messages();
    }
}

/* Another client's start ends a transaction whose client is gone or idle, and then
 * begins its own. The client the idle limit cut off is told so until it cancels. */
TEST_F(DbtClients, the_next_client_takes_over_from_one_that_has_gone_or_left_its_transaction_idle)
{
    Env_Set("QVD_TX_IDLE_LIMIT", "5");
    as("127.0.0.1:5001", 1);
    ASSERT_EQ(Dbi_start_tx(), 1);
    ASSERT_EQ(Dbs_set_db_perm_cache_state(3), 1);
    fake_now += 6;
    as("127.0.0.1:5002", 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Dbi_start_tx(), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is cancelled: it was idle for 6 s."), std::string::npos);
    EXPECT_EQ(state(), 2) << "the idle client's change is gone";
    ASSERT_EQ(Dbi_commit_tx(1), 1);
    /* The client cut off: its next start, commit and cancel are told, until one of
     * them has told it. */
    as("127.0.0.1:5001", 1);
    EXPECT_EQ(Dbi_start_tx(), 0);
    EXPECT_EQ(messages(), std::vector<int>{DBT_MSG_ENDED});
    EXPECT_EQ(Dbi_start_tx(), 0);
    EXPECT_EQ(messages(), std::vector<int>{DBT_MSG_ENDED});
    EXPECT_EQ(Dbi_commit_tx(1), 0);
    EXPECT_EQ(messages(), std::vector<int>{DBT_MSG_ENDED});
    EXPECT_EQ(Dbi_start_tx(), 1);
    ASSERT_EQ(Dbi_commit_tx(1), 1);
    /* A client whose connection closed loses its transaction to the next one at once. */
    ASSERT_EQ(Dbi_start_tx(), 1);
    clients.closed.push_back(1);
    as("127.0.0.1:5003", 3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Dbi_start_tx(), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is cancelled: its connection closed."), std::string::npos);
    EXPECT_EQ(Dbi_commit_tx(1), 1);
    EXPECT_TRUE(messages().empty());
}

/* ---- waiting for another session's writer lock ---- */

/* A session of a child process that holds the writer lock until told (a byte on its
 * pipe) or until it has waited 20 s. */
class LockHolder {
  public:
    explicit LockHolder(bool (*connect)())
    {
        int go[2], held[2];
        if (pipe(go) != 0 || pipe(held) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(go[1]);
            close(held[0]);
            char c = connect() && sqli_trans_begin2(1) >= 0 ? 'h' : 'x';
            if (write(held[1], &c, 1) != 1)
                _exit(1);
            pollfd p{go[0], POLLIN, 0};
            poll(&p, 1, 20000);
            sqli_trans_rollback();
            _exit(0);
        }
        close(go[0]);
        close(held[1]);
        go_ = go[1];
        char c = 0;
        ok_ = pid_ > 0 && read(held[0], &c, 1) == 1 && c == 'h';
        close(held[0]);
    }
    ~LockHolder() { release(); }
    bool ok() const { return ok_; }
    void release()
    {
        if (go_ >= 0) {
            (void)!write(go_, "g", 1);
            close(go_);
            go_ = -1;
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool ok_ = false;
};

/* What the waiting start serves meanwhile: the count of waits, and a request of its
 * own run at the first of them. */
struct Served {
    int waits = 0;
    std::function<void()> first;
    LockHolder *holder = nullptr;
    int release_at = 0; /* the wait that ends the holder's transaction; 0 never */
} served;

int fake_serving() { return 1; }
int fake_serving_none() { return 0; }

int fake_wait(int ms)
{
    served.waits++;
    if (served.waits == served.release_at && served.holder != nullptr)
        served.holder->release();
    if (served.waits == 1 && served.first)
        served.first();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 1;
}

class DbtLockWait : public DbtClients {
  protected:
    void SetUp() override
    {
        DbtClients::SetUp();
        if (oracle)
            GTEST_SKIP() << "the Oracle build's server waits as it is set to";
        served = Served{};
        Dbt_set_wait_hooks(fake_serving, fake_wait);
    }
    void TearDown() override
    {
        Dbt_set_wait_hooks(nullptr, nullptr);
        Env_Unset("QVD_DB_LOCK_WAIT");
        DbtClients::TearDown();
    }
    /* The session opened anew with a lock wait of seconds. */
    void reopen(int seconds)
    {
        Env_Set("QVD_DB_LOCK_WAIT", std::to_string(seconds).c_str());
        ASSERT_EQ(Dbs_close(), 1);
        ASSERT_EQ(Dbs_open(dbdir.c_str()), 1);
    }
};

/* While another session holds the writer lock, a start serves others between tries and
 * begins as soon as the lock is free, well within the lock wait. */
TEST_F(DbtLockWait, a_start_serves_others_while_the_lock_is_held_and_begins_once_it_is_free)
{
    reopen(10);
    LockHolder holder(child_connect);
    ASSERT_TRUE(holder.ok());
    served.holder = &holder;
    served.release_at = 5;
    as("127.0.0.1:5001", 1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Dbi_start_tx(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_GE(served.waits, 5);
    EXPECT_TRUE(messages().empty());
    ASSERT_EQ(Dbs_set_db_perm_cache_state(3), 1);
    EXPECT_EQ(Dbi_commit_tx(1), 1);
    EXPECT_EQ(state(), 3);
    /* The session waits for its other statements as before: the lock mode came back. */
    EXPECT_EQ(Dbi_start_tx(), 1);
    EXPECT_EQ(Dbi_commit_tx(1), 1);
}

/* The lock wait runs out: the start is refused with the server's locked error, as a
 * BEGIN that waited in the server would be; a client whose connection closed meanwhile
 * stops waiting at once. Where nothing is served the server waits, as before. */
TEST_F(DbtLockWait, a_start_is_refused_as_locked_after_the_lock_wait_or_when_its_client_goes)
{
    reopen(1);
    LockHolder holder(child_connect);
    ASSERT_TRUE(holder.ok());
    as("127.0.0.1:5001", 1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Dbi_start_tx(), 0);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, std::chrono::seconds(4));
    EXPECT_EQ(messages(), std::vector<int>{DBAD_MSG_LOCKED});
    EXPECT_GT(served.waits, 5);
    EXPECT_EQ(Dbt_level(), 0);

    served = Served{};
    served.first = [] { clients.closed.push_back(2); };
    as("127.0.0.1:5002", 2);
    EXPECT_EQ(Dbi_start_tx(), 0);
    EXPECT_EQ(served.waits, 1);
    EXPECT_EQ(messages(), std::vector<int>{DBAD_MSG_LOCKED});

    served = Served{};
    Dbt_set_wait_hooks(fake_serving_none, fake_wait);
    as("127.0.0.1:5003", 3);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Dbi_start_tx(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(950));
    EXPECT_EQ(served.waits, 0);
    EXPECT_EQ(messages(), std::vector<int>{DBAD_MSG_LOCKED});
}

/* A request served during the wait that opens a transaction of its own: the waiting
 * start then finds it as if it had come after it, and is refused (or, for the same
 * client, nests in it). */
TEST_F(DbtLockWait, a_transaction_opened_by_a_request_served_during_the_wait_is_found_by_the_waiting_start)
{
    reopen(5);
    LockHolder holder(child_connect);
    ASSERT_TRUE(holder.ok());
    served.first = [&holder] {
        holder.release();
        as("127.0.0.1:5002", 2);
        EXPECT_EQ(Dbi_start_tx(), 1) << "the lock is free for the request served";
        as("127.0.0.1:5001", 1);
    };
    as("127.0.0.1:5001", 1);
    EXPECT_EQ(Dbi_start_tx(), 0);
    EXPECT_EQ(messages(), std::vector<int>{DBT_MSG_OTHER_CLIENT});
    as("127.0.0.1:5002", 2);
    EXPECT_EQ(Dbi_commit_tx(1), 1);

    served = Served{};
    served.first = [] { EXPECT_EQ(Dbi_start_tx(), 1); };
    LockHolder again(child_connect);
    ASSERT_TRUE(again.ok());
    served.holder = &again;
    served.release_at = 1;
    EXPECT_EQ(Dbi_start_tx(), 2) << "its own transaction";
    EXPECT_EQ(Dbi_commit_tx(2), 1);
    EXPECT_EQ(Dbi_commit_tx(1), 1);
    EXPECT_TRUE(messages().empty());
}

TEST(DbtSettings, the_lock_wait_and_the_idle_limit_take_whole_seconds_else_their_defaults)
{
    struct {
        const char *value;
        int seconds; /* -1: the default */
    } cases[] = {{"7", 7}, {"0", 0}, {"3600", 3600}, {"", -1}, {"-1", -1}, {"5s", -1}, {"3601", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        Env_Set("QVD_TX_IDLE_LIMIT", c.value);
        Env_Set("QVD_DB_LOCK_WAIT", c.value);
        EXPECT_EQ(Dbt_idle_limit(), c.seconds < 0 ? DBT_IDLE_LIMIT_DEFAULT : c.seconds);
        EXPECT_EQ(Dbt_lock_wait(), c.seconds < 0 ? DBT_LOCK_WAIT_DEFAULT : c.seconds);
    }
}

} // namespace
