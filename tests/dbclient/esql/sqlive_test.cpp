/* The run time against the stand-in database server on loopback: the implicit
 * connection with the environment a deployment sets, DATABASE / CLOSE DATABASE / BEGIN /
 * COMMIT / ROLLBACK, two named connections, DISCONNECT; and the faults: the server
 * killed between two statements, a server that closes during the connect, one that
 * never answers. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "dbclient/esql/live_server_fixture.h"
#include "esql/sqcurs.h"
#include "esql/sqprep.h"

namespace {

// Drives the embedded-SQL run time through its C entry points and checks each outcome in the
// return value and in the global sqlca. The fixture supplies a live server as srv; a test opens a
// database or a named connection, and later calls go to whichever connection is current. Host
// variables are sqlvar entries holding pointers to locals, so changing a local changes what the
// next call sends. Cursor tests follow a fixed order: prepare, locate, declare, open, then put or
// fetch, close. Since the next call may overwrite sqlca, its fields are read right after the call
// they describe.
double now_s()
{
    timespec t;
    // The monotonic clock does not jump when the wall clock is set, so the difference of two
    // readings is a true elapsed time.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class SqLive : public LiveServerTest {
protected:
    /* Points the server name at a loopback port of a test's own. */
    void point_at(int port)
    {
        // Opening the stream truncates the file, so this entry replaces the real server's. The
        // temporary stream is destroyed at the end of the statement, which flushes the line before
        // the next connect can read it.
        std::ofstream(srv.sqlhosts()) << srv.name << " onsoctcp 127.0.0.1 " << port << " r=0\n";
    }
};

TEST_F(SqLive, the_first_statement_connects_and_a_transaction_runs)
{
    EXPECT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn2, ' ') << "not an ANSI database";
    Sqlitcb *tcb = CheckGlobInit();
    // An ASSERT, because the checks below go through curconn.
    ASSERT_NE(tcb->curconn, nullptr);
    EXPECT_EQ(conlist.state, 1) << "the implicit default connection";
    EXPECT_NE(tcb->curconn->caps[0] & SQ_CAP0_MODERN, 0);
    EXPECT_EQ(sqli_trans_begin2(1), 0);
    EXPECT_EQ(sqli_trans_commit(), 0);
    EXPECT_EQ(sqli_trans_begin2(1), 0);
    EXPECT_EQ(sqli_trans_rollback(), 0);
    // The rollback just above ended the second transaction, so this commit has nothing to act on
    // and must return a negative code.
    EXPECT_LT(sqli_trans_commit(), 0) << "no transaction is open";
    EXPECT_EQ(sqli_db_close(), 0);
    // The close above dropped the database but the run time must still take a new DATABASE. An
    // unknown name gives -329, and the next line shows that this failure does not block a good
    // open after it.
    EXPECT_EQ(sqli_db_open("nosuch", 0), -329);
    EXPECT_EQ(sqli_db_open("proj", 0), 0);
}

TEST_F(SqLive, two_named_connections_switch_and_disconnect)
{
    // The name has the form database@server. Connection a opens proj at once, while b, given as
    // "@server", starts without a database and gets one from the DATABASE statement further down.
    sqli_connect_open(1, SQ_CONN_NAMED, ("proj@" + srv.name).c_str(), "a", nullptr, 0);
    ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    sqli_connect_open(1, SQ_CONN_NAMED, ("@" + srv.name).c_str(), "b", nullptr, 0);
    ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    // The connection opened last is the current one, so b is current without any SET CONNECTION.
    EXPECT_STREQ(tqz_getcur_conn_name(), "b");
    EXPECT_EQ(sqli_db_open("proj", 0), 0);
    sqli_connect_set(SQ_CONN_NAMED, "a", 0);
    EXPECT_EQ(sqlca.sqlcode, 0);
    EXPECT_STREQ(tqz_getcur_conn_name(), "a");
    EXPECT_EQ(sqli_trans_begin2(1), 0);
    // Both connections were opened with 0 as the last argument, and here leaving one with an open
    // transaction is refused. The switch fails as a whole: a stays current, which is why the
    // commit below ends a's transaction.
    sqli_connect_set(SQ_CONN_NAMED, "b", 0);
    EXPECT_EQ(sqlca.sqlcode, -1801) << "a has a transaction open";
    EXPECT_EQ(sqli_trans_commit(), 0);
    // Closes b by name while a is current, then a as the current connection. After both, the
    // connection list is back in its unconnected state, 0.
    sqli_connect_close(SQ_CONN_NAMED, "b", 0, 0);
    EXPECT_EQ(sqlca.sqlcode, 0);
    sqli_connect_close(SQ_CONN_CURRENT, nullptr, 0, 0);
    EXPECT_EQ(sqlca.sqlcode, 0);
    EXPECT_EQ(conlist.state, 0);
}

TEST_F(SqLive, a_server_killed_between_statements_then_a_new_connection)
{
    ASSERT_EQ(sqli_db_open("proj", 0), 0);
    ASSERT_EQ(srv.stop(), 0);
    // The run time has had no call since the server stopped, so this is the first request to meet
    // the broken connection. Either of two codes may report the break, and the value is printed if
    // it is neither.
    int r = sqli_trans_begin2(1);
    EXPECT_TRUE(r == -25582 || r == -25580) << r;
    EXPECT_EQ(CheckGlobInit()->curconn, nullptr) << "the broken connection is dropped";
    // The third argument makes setenv overwrite an existing value. The setting is 1 while no
    // server is there to answer and 5 before the restarted server is tried.
    setenv("TESSARONCONTIME", "1", 1);
    EXPECT_EQ(sqli_trans_begin2(1), -908) << "no server to reconnect to";
    setenv("TESSARONCONTIME", "5", 1);
    ASSERT_TRUE(srv.start()) << srv.log();
    // BEGIN alone is enough to bring up a new implicit connection, but the earlier choice of proj
    // went with the old one. The statement therefore fails with -349 until DATABASE is run again.
    EXPECT_EQ(sqli_trans_begin2(1), -349) << "a fresh implicit connection has no database";
    EXPECT_EQ(sqli_db_open("proj", 0), 0);
}

/* A listener that takes connections and then either closes them or keeps them silent. */
struct Listener {
    int fd = -1, port = 0;
    bool close_at_once;
    // Written by the destructor's thread and read in the loop of th, hence atomic.
    std::atomic<bool> stop{false};
    std::thread th;

    explicit Listener(bool shut) : close_at_once(shut)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        // Value initialization leaves the port 0, which asks the kernel for a free one. Tests
        // running side by side therefore do not collide on a fixed number.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 8);
        socklen_t n = sizeof a;
        // Reads back the port the kernel chose; before this call a still holds port 0. The value
        // is in network byte order, so ntohs must convert it before it is written into sqlhosts as
        // text.
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
        // Started last, when the socket is already listening and the fields the thread reads are
        // set.
        th = std::thread([this] {
            // Silent connections stay open here until the thread ends. Closing one earlier would
            // turn the case of no answer into the case of a closed connection.
            std::vector<int> kept;
            while (!stop) {
                // Both the timeout and the descriptor set are rebuilt on each pass, because select
                // may change them. The 50 ms limit also bounds how long the loop can go without
                // looking at stop.
                timeval tv{0, 50000};
                fd_set s;
                FD_ZERO(&s);
                FD_SET(fd, &s);
                if (select(fd + 1, &s, nullptr, nullptr, &tv) <= 0)
                    continue;
                int c = accept(fd, nullptr, nullptr);
                if (c < 0)
                    continue;
                if (close_at_once)
                    close(c);
                else
                    kept.push_back(c);
            }
            for (int c : kept)
                close(c);
        });
    }
    ~Listener()
    {
        // The order matters: the flag lets the loop end, join waits for it, and only then is the
        // listening socket closed. Closing it first would leave the thread selecting on a
        // descriptor that is gone or already reused.
        stop = true;
        th.join();
        close(fd);
    }
};

TEST_F(SqLive, connect_faults_end_with_a_clear_code_in_bounded_time)
{
    struct Case {
        const char *what;
        bool close;
    };
    setenv("TESSARONCONTIME", "2", 1);
    for (Case c : {Case{"the server closes during the connect", true},
                   Case{"the server never answers", false}}) {
        // Lives for one pass of the loop, so each case has its own listener, and its port is known
        // only once the constructor has returned. That is why point_at follows it.
        Listener l(c.close);
        point_at(l.port);
        double t0 = now_s();
        int r = sqli_db_open("proj", 0);
        double took = now_s() - t0;
        EXPECT_EQ(r, -27001) << c.what;
        // A wide bound compared with the setting of 2: it catches a connect that hangs without
        // failing on a slow machine.
        EXPECT_LT(took, 30.0) << c.what;
        // A failed connect must leave nothing half open: no current connection, and the list state
        // at 0 as before the attempt.
        EXPECT_EQ(CheckGlobInit()->curconn, nullptr) << c.what;
        EXPECT_EQ(conlist.state, 0) << c.what;
    }
}

/* The static statements of the control-row code and the transaction code, with the
 * outcomes the in-process run time gives them. */
TEST_F(SqLive, control_row_statements_and_transactions_over_the_wire)
{
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    int id = 4711;
    char info[256] = "first";
    int16_t ind = 0;
    // The three entries start zeroed, so fields not set below, such as the length of infov, are 0.
    // They point at id, info and got, which must outlive the calls that use them.
    sqlvar idv{}, infov{}, outv{};
    idv.sqltype = CINTTYPE;
    idv.sqllen = sizeof(int);
    idv.sqldata = reinterpret_cast<char *>(&id);
    infov.sqltype = CCHARTYPE;
    infov.sqldata = info;
    char got[256] = "untouched";
    outv.sqltype = CVCHARTYPE; /* as the control-row code reads its texts */
    outv.sqllen = sizeof got;
    outv.sqldata = got;
    outv.sqlind = &ind;

    // Static storage gives the run time a zeroed record on first use and keeps it between calls.
    // The same record serves the three runs of this SELECT in the test.
    static sqli_curs_rec sel;
    const char *select_text = "select info from control where id = ?";
    // The table has no row 4711 yet, so the singleton select reports SQLNOTFOUND and a row count
    // of 0 in sqlerrd[2].
    EXPECT_EQ(sqli_slct(1, &sel, select_text, 1, &idv, 1, &outv, 1, 0, nullptr, 0), SQLNOTFOUND)
        << sqlca.sqlerrm;
    EXPECT_EQ(sqlca.sqlerrd[2], 0);

    ASSERT_EQ(sqli_trans_begin2(1), 0);
    static sqli_stmt_rec ins;
    const char *insert_text = "insert into control ( id , nextid , info ) values ( ? , 0 , ? )";
    // The entries are copied, but their data pointers still lead to id and info. Their order
    // follows the question marks in the text: id first, then info.
    sqlvar insv[] = {idv, infov};
    EXPECT_EQ(sqli_stmt(1, &ins, insert_text, 2, insv, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0)
        << sqlca.sqlerrm;
    EXPECT_EQ(sqlca.sqlerrd[2], 1) << "one row inserted";
    EXPECT_EQ(sqli_slct(1, &sel, select_text, 1, &idv, 1, &outv, 1, 0, nullptr, 0), 0) << sqlca.sqlerrm;
    EXPECT_STREQ(got, "first");
    EXPECT_EQ(ind, 0);
    // The same values a second time break the unique index. sqlcode gives the SQL error -239 and
    // sqlerrd[1] the ISAM error beneath it, -100. The transaction stays usable, as the update
    // below shows.
    EXPECT_EQ(sqli_stmt(1, &ins, insert_text, 2, insv, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), -239)
        << "the unique index on the control id";
    EXPECT_EQ(sqlca.sqlerrd[1], -100);

    static sqli_stmt_rec upd;
    const char *update_text = "update control set info = ? where id = ?";
    // Rewrites the buffer in place, so infov now sends "second" without being touched.
    snprintf(info, sizeof info, "second");
    // The reverse order of insv, because in this text the mark for info comes before the one for
    // id.
    sqlvar updv[] = {infov, idv};
    EXPECT_EQ(sqli_stmt(1, &upd, update_text, 2, updv, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(sqlca.sqlerrd[2], 1);
    // Changes the key through the pointer in updv. Row 4712 does not exist, so the same statement
    // record now runs with return code 0 and a row count of 0.
    id = 4712;
    EXPECT_EQ(sqli_stmt(1, &upd, update_text, 2, updv, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0)
        << "an update of no row is no error";
    EXPECT_EQ(sqlca.sqlerrd[2], 0);
    EXPECT_EQ(sqli_trans_rollback(), 0);

    /* The serial of an insert (the acceleration keys' code). */
    ASSERT_EQ(sqli_trans_begin2(1), 0);
    static sqli_stmt_rec key;
    const char *key_text = "insert into acckeys ( attr_name , attr_value ) values ( ? , ? )";
    char aname[] = "colour", avalue[] = "red";
    sqlvar keyv[2]{};
    keyv[0].sqltype = keyv[1].sqltype = CCHARTYPE;
    keyv[0].sqldata = aname;
    keyv[1].sqldata = avalue;
    ASSERT_EQ(sqli_stmt(1, &key, key_text, 2, keyv, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0)
        << sqlca.sqlerrm;
    // After a successful insert this slot carries the serial value, while after the failed one
    // above it held the ISAM error. It is saved here because the next insert overwrites sqlca.
    int first = sqlca.sqlerrd[1];
    EXPECT_GT(first, 0);
    EXPECT_EQ(sqlca.sqlerrd[2], 1);
    // avalue has room for exactly three characters and the NUL, so a replacement text may not be
    // longer than "red".
    snprintf(avalue, sizeof avalue, "tan");
    ASSERT_EQ(sqli_stmt(1, &key, key_text, 2, keyv, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(sqlca.sqlerrd[1], first + 1) << "the next serial";
    EXPECT_EQ(sqli_trans_commit(), 0);

    // id was left at 4712 by the update of no row and must go back to 4711, or the select would
    // miss for the wrong reason.
    id = 4711;
    EXPECT_EQ(sqli_slct(1, &sel, select_text, 1, &idv, 1, &outv, 1, 0, nullptr, 0), SQLNOTFOUND)
        << "the rollback took the row back";

    /* EXECUTE IMMEDIATE and a prepared statement run by EXECUTE. */
    EXPECT_EQ(sqli_exec_immed("delete from control where id = 4711"), 0) << sqlca.sqlerrm;
    sqli_curs *st = sqli_prep(1, "ctl_upd", update_text, nullptr, nullptr, 0, 0, 0);
    ASSERT_NE(st, nullptr) << sqlca.sqlcode << " " << sqlca.sqlerrm;
    // A prepared statement takes its host variables through a descriptor. d only refers to updv,
    // so it can be used for each EXECUTE below, including those of the second prepare.
    sqlda d{};
    d.sqld = 2;
    d.sqlvar = updv;
    // Row 4711 is gone, so the update touches nothing, yet EXECUTE still returns 0. What is tested
    // is that both parameters reach a prepared statement.
    EXPECT_EQ(sqli_exec(1, st, &d, nullptr, 0, nullptr, nullptr, 0, 1), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_curs_free(1, st), 0);
    EXPECT_EQ(sqli_exec(1, st, &d, nullptr, 0, nullptr, nullptr, 0, 1), -410) << "freed";

    /* Deferred prepare: the text travels with the first EXECUTE. */
    EXPECT_EQ(sqli_defprep_set(1), 0);
    EXPECT_EQ(sqli_exec_immed("delete from control where id = 4711"), 0) << sqlca.sqlerrm;
    // The name ctl_upd can be used again because its first entry was freed.
    sqli_curs *dst = sqli_prep(1, "ctl_upd", update_text, nullptr, nullptr, 0, 0, 0);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(sqli_exec(1, dst, &d, nullptr, 0, nullptr, nullptr, 0, 1), 0) << sqlca.sqlerrm;
    // With deferred prepare the statement id is checked only after the first EXECUTE, whose reply
    // supplies it. The EXECUTE that follows runs the statement once it has that id.
    EXPECT_GE(sq_entry(dst)->stmt_id, 0) << "the describe reply brought the id";
    EXPECT_EQ(sqli_exec(1, dst, &d, nullptr, 0, nullptr, nullptr, 0, 1), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_curs_free(1, dst), 0);
    // Deferred prepare is a setting that stays on until it is switched off, so the test restores
    // it before closing the database.
    EXPECT_EQ(sqli_defprep_set(0), 0);
    EXPECT_EQ(sqli_db_close(), 0);
}

/* A cursor's life without its rows: DECLARE on a prepared statement, OPEN, CLOSE, OPEN
 * again, a held cursor across COMMIT, FREE of both entries. */
TEST_F(SqLive, cursor_statements_over_the_wire)
{
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    int id = 0;
    sqlvar idv{};
    idv.sqltype = CINTTYPE;
    idv.sqllen = sizeof(int);
    idv.sqldata = reinterpret_cast<char *>(&id);
    sqlda in{};
    in.sqld = 1;
    in.sqlvar = &idv;
    sqli_curs *st = sqli_prep(1, "ctl_q", "select id , info from control where id > ?", nullptr,
                              nullptr, 0, 0, 0);
    ASSERT_NE(st, nullptr) << sqlca.sqlcode << " " << sqlca.sqlerrm;
    sqli_curs *cu = sqli_curs_locate(1, "ctl_c", SQLI_LOC_DECL_CURSOR);
    ASSERT_NE(cu, nullptr);
    ASSERT_EQ(sqli_curs_decl_dynm(1, cu, "ctl_c", st, 0, 0), 0);
    for (int round = 0; round < 2; ++round) {
        // The input descriptor comes with 1 as the sixth argument; opens without parameters in
        // these tests pass null and 0. Two rounds show that CLOSE keeps the declaration, so OPEN
        // needs no new DECLARE.
        EXPECT_EQ(sqli_curs_open(1, cu, &in, nullptr, nullptr, 1, 0), 0) << sqlca.sqlerrm;
        EXPECT_EQ(sqli_curs_close(1, cu), 0) << sqlca.sqlerrm;
    }

    sqli_curs *hs = sqli_prep(1, "ctl_hq", "select id from control", nullptr, nullptr, 0, 0, 0);
    ASSERT_NE(hs, nullptr);
    sqli_curs *hc = sqli_curs_locate(1, "ctl_hc", SQLI_LOC_DECL_CURSOR);
    // Differs from ctl_c in the hold flag, and both cursors are then opened in the same
    // transaction. COMMIT must treat them differently: hc stays open and cu is closed.
    ASSERT_EQ(sqli_curs_decl_dynm(1, hc, "ctl_hc", hs, SQLI_CURS_HOLD, 0), 0);
    ASSERT_EQ(sqli_trans_begin2(1), 0);
    EXPECT_EQ(sqli_curs_open(1, hc, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_curs_open(1, cu, &in, nullptr, nullptr, 1, 0), 0);
    EXPECT_EQ(sqli_trans_commit(), 0) << sqlca.sqlerrm;
    EXPECT_TRUE(sq_entry(hc)->flags & SQ_CF_OPEN) << "a held cursor survives COMMIT";
    EXPECT_FALSE(sq_entry(cu)->flags & SQ_CF_OPEN);
    EXPECT_EQ(sqli_curs_close(1, hc), 0) << "the server still has it open: " << sqlca.sqlerrm;

    // Each cursor is freed before the statement it was declared on. Afterwards the connection's
    // statement list must be empty, which shows that no entry was left behind.
    for (sqli_curs *e : {cu, st, hc, hs})
        EXPECT_EQ(sqli_curs_free(1, e), 0) << sqlca.sqlerrm;
    EXPECT_EQ(CheckGlobInit()->curconn->stmts, nullptr);
    EXPECT_EQ(sqli_db_close(), 0);
}

/* A write lock held by another session: with "not wait" the second writer fails at
 * once with the ISAM code of a held lock, and goes on once the first one committed. */
TEST_F(SqLive, a_lock_held_by_another_connection)
{
    /* Both may be left with a transaction open. */
    sqli_connect_open(1, SQ_CONN_NAMED, ("proj@" + srv.name).c_str(), "a", nullptr, 1);
    ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    sqli_connect_open(1, SQ_CONN_NAMED, ("proj@" + srv.name).c_str(), "b", nullptr, 1);
    ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    // Runs on b, the connection opened last, so the lock mode is set for the session that will
    // meet the lock.
    ASSERT_EQ(sqli_exec_immed("set lock mode to not wait"), 0) << sqlca.sqlerrm;
    sqli_connect_set(SQ_CONN_NAMED, "a", 0);
    ASSERT_EQ(sqli_trans_begin2(1), 0);
    ASSERT_EQ(sqli_exec_immed("insert into control ( id , nextid , info ) values ( 901 , 0 , 'a' )"), 0)
        << sqlca.sqlerrm;
    sqli_connect_set(SQ_CONN_NAMED, "b", 0);
    ASSERT_EQ(sqlca.sqlcode, 0) << "a's transaction is allowed to stay open: " << sqlca.sqlcode;
    // The refusal may come at BEGIN or only at the write. r keeps whichever failed, and the insert
    // is tried only if BEGIN succeeded.
    int r = sqli_trans_begin2(1);
    if (r == 0)
        r = sqli_exec_immed("insert into control ( id , nextid , info ) values ( 902 , 0 , 'b' )");
    EXPECT_LT(r, 0) << "the write lock is a's";
    EXPECT_EQ(sqlca.sqlerrd[1], -107) << sqlca.sqlcode << " " << sqlca.sqlerrm;
    // The result is not checked, because there is a transaction to roll back only if BEGIN was the
    // call that succeeded.
    sqli_trans_rollback();
    sqli_connect_set(SQ_CONN_NAMED, "a", 0);
    EXPECT_EQ(sqli_trans_commit(), 0);
    sqli_connect_set(SQ_CONN_NAMED, "b", 0);
    EXPECT_EQ(sqli_trans_begin2(1), 0) << sqlca.sqlerrm;
    // Deleting exactly one row proves that b now gets the write lock and sees a's committed
    // insert. It also removes the test's only row, since 902 was refused.
    EXPECT_EQ(sqli_exec_immed("delete from control where id = 901"), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqlca.sqlerrd[2], 1);
    EXPECT_EQ(sqli_trans_commit(), 0);
}

/* FETCH and PUT: an insert cursor writes 1,000 rows in blocks (the rows still buffered
 * go at CLOSE, or at COMMIT), then a cursor fetches them back in blocks of its row
 * buffer, row for row. */
struct SqCursorLive : SqLive {
    // Builds a host variable entry over the caller's storage. The indicator pointer stays null
    // unless the test sets it, and nothing is copied, so data must live as long as the entry is
    // used.
    static sqlvar var(int type, void *data, int len)
    {
        sqlvar v{};
        v.sqltype = int16_t(type);
        v.sqldata = static_cast<char *>(data);
        v.sqllen = len;
        return v;
    }

    /* A cursor declared on a prepared statement. */
    static sqli_curs *cursor(const char *stmt, const char *cname, const char *text)
    {
        sqli_curs *st = sqli_prep(1, stmt, text, nullptr, nullptr, -1, 0, 0);
        if (st == nullptr)
            return nullptr;
        sqli_curs *c = sqli_curs_locate(1, cname, SQLI_LOC_DECL_CURSOR);
        if (c == nullptr || sqli_curs_decl_dynm(1, c, cname, st, 0, 0) != 0)
            return nullptr;
        return c;
    }
};

TEST_F(SqCursorLive, an_insert_cursor_writes_a_thousand_rows_and_a_cursor_reads_them_back)
{
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    ASSERT_EQ(sqli_trans_begin2(1), 0) << sqlca.sqlerrm;

    sqli_curs *ins = cursor("put_s", "put_c",
                            "insert into relate (from_cv, to_cv, name, create_time) values (?, ?, ?, ?)");
    ASSERT_NE(ins, nullptr) << sqlca.sqlcode << " " << sqlca.sqlerrm;
    ASSERT_EQ(sqli_curs_open(1, ins, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    int from = 7, to = 0, when = 0;
    char name[40];
    // The array is built once. The loop below only changes to, when and name, and each PUT picks
    // up the new values through these pointers.
    sqlvar in[4] = {var(CINTTYPE, &from, 4), var(CINTTYPE, &to, 4), var(CCHARTYPE, name, 0),
                    var(CINTTYPE, &when, 4)};
    sqlda ind{};
    ind.sqld = 4;
    ind.sqlvar = in;
    int32_t written = 0;
    for (int i = 1; i <= 1000; ++i) {
        to = i;
        when = 100000 + i;
        snprintf(name, sizeof name, "rel-%04d", i);
        ASSERT_EQ(sqli_curs_put(1, ins, &ind, nullptr), 0) << "row " << i << ": " << sqlca.sqlerrm;
        // PUT counts only the rows it really sent, so this adds 0 while a row merely joins the
        // buffer and a whole block's count when one goes out.
        written += sqlca.sqlerrd[2];
    }
    EXPECT_GT(written, 0) << "full blocks went before CLOSE";
    EXPECT_LT(written, 1000) << "the last rows wait in the buffer";
    ASSERT_EQ(sqli_curs_close(1, ins), 0) << sqlca.sqlerrm;
    // CLOSE sends the rest and reports its count in the same field, so the sum reaches 1000 only
    // if no row is lost or counted twice.
    written += sqlca.sqlerrd[2];
    EXPECT_EQ(written, 1000) << "every row is counted once, at its block";

    sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
    EXPECT_EQ(sqli_curs_fetch(1, ins, nullptr, nullptr, nullptr, &next), -400)
        << "a closed insert cursor";

    sqli_curs *sel = cursor("get_s", "get_c",
                            "select to_cv, name, create_time from relate where from_cv = ? order by to_cv");
    ASSERT_NE(sel, nullptr) << sqlca.sqlcode << " " << sqlca.sqlerrm;
    sqlvar key = var(CINTTYPE, &from, 4);
    sqlda keyd{};
    keyd.sqld = 1;
    keyd.sqlvar = &key;
    ASSERT_EQ(sqli_curs_open(1, sel, &keyd, nullptr, nullptr, 1, 0), 0) << sqlca.sqlerrm;
    int got_to = 0, got_when = 0;
    char got_name[33];
    int16_t name_ind = 0;
    sqlvar out[3] = {var(CINTTYPE, &got_to, 4), var(CCHARTYPE, got_name, sizeof got_name),
                     var(CINTTYPE, &got_when, 4)};
    out[1].sqlind = &name_ind;
    sqlda outd{};
    outd.sqld = 3;
    outd.sqlvar = out;
    SqliCursor *e = sq_entry(sel);
    int requests = 0;
    for (int i = 1; i <= 1000; ++i) {
        // An empty row buffer before a FETCH means that this call has to ask the server, so
        // requests counts blocks and not rows.
        if (e->nrows == 0)
            ++requests;
        ASSERT_EQ(sqli_curs_fetch(1, sel, nullptr, &outd, nullptr, &next), 0)
            << "row " << i << ": " << sqlca.sqlerrm;
        char want[16];
        snprintf(want, sizeof want, "rel-%04d", i);
        ASSERT_EQ(got_to, i);
        /* A VARCHAR into a C char array: the row conversion's padding is its own. */
        std::string n(got_name);
        // Drops trailing blanks before the comparison. For a text of blanks only, find_last_not_of
        // returns npos, npos + 1 is 0, and the whole string is erased.
        n.erase(n.find_last_not_of(' ') + 1);
        ASSERT_EQ(n, want);
        ASSERT_EQ(got_when, 100000 + i);
        ASSERT_EQ(name_ind, 0);
    }
    EXPECT_EQ(sqli_curs_fetch(1, sel, nullptr, &outd, nullptr, &next), SQLNOTFOUND);
    // Asked twice, because the end of the rows must be a lasting state and not be reported just
    // once.
    EXPECT_EQ(sqli_curs_fetch(1, sel, nullptr, &outd, nullptr, &next), SQLNOTFOUND);
    EXPECT_GT(requests, 1) << "rows come in blocks of the buffer";
    // At most 99 requests for 1000 rows means more than ten rows per request on average.
    EXPECT_LT(requests, 100) << "many rows per request";
    EXPECT_EQ(sqli_curs_close(1, sel), 0);
    EXPECT_EQ(sqli_trans_commit(), 0) << sqlca.sqlerrm;
}

TEST_F(SqCursorLive, commit_writes_the_rows_an_insert_cursor_still_holds)
{
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    ASSERT_EQ(sqli_trans_begin2(1), 0);
    sqli_curs *ins = cursor("put_s", "put_c", "insert into relate (from_cv, to_cv, name, create_time) values (?, ?, ?, ?)");
    ASSERT_NE(ins, nullptr);
    ASSERT_EQ(sqli_curs_open(1, ins, nullptr, nullptr, nullptr, 0, 0), 0);
    int from = 9, to = 0, when = 1;
    char name[8] = "x";
    sqlvar in[4] = {var(CINTTYPE, &from, 4), var(CINTTYPE, &to, 4), var(CCHARTYPE, name, 0),
                    var(CINTTYPE, &when, 4)};
    sqlda ind{};
    ind.sqld = 4;
    ind.sqlvar = in;
    // The host variable itself is the loop counter, so the rows carry to_cv 1, 2 and 3. There is
    // no CLOSE before the COMMIT, so the three rows must be written by COMMIT itself.
    for (to = 1; to <= 3; ++to)
        ASSERT_EQ(sqli_curs_put(1, ins, &ind, nullptr), 0);
    ASSERT_EQ(sqli_trans_commit(), 0) << sqlca.sqlerrm;

    sqli_curs *sel = cursor("cnt_s", "cnt_c", "select count(*) from relate where from_cv = 9");
    ASSERT_NE(sel, nullptr);
    ASSERT_EQ(sqli_curs_open(1, sel, nullptr, nullptr, nullptr, 0, 0), 0);
    int n = 0;
    sqlvar out = var(CINTTYPE, &n, 4);
    sqlda outd{};
    outd.sqld = 1;
    outd.sqlvar = &out;
    sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
    ASSERT_EQ(sqli_curs_fetch(1, sel, nullptr, &outd, nullptr, &next), 0) << sqlca.sqlerrm;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(sqli_curs_close(1, sel), 0);
}

TEST_F(SqCursorLive, a_scroll_cursor_goes_to_the_rows_each_orientation_names)
{
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    ASSERT_EQ(sqli_trans_begin2(1), 0);
    sqli_curs *ins = cursor("put_s", "put_c", "insert into relate (from_cv, to_cv, name, create_time) values (?, ?, ?, ?)");
    ASSERT_NE(ins, nullptr);
    ASSERT_EQ(sqli_curs_open(1, ins, nullptr, nullptr, nullptr, 0, 0), 0);
    int from = 3, to = 0, when = 0;
    char name[8] = "s";
    sqlvar in[4] = {var(CINTTYPE, &from, 4), var(CINTTYPE, &to, 4), var(CCHARTYPE, name, 0),
                    var(CINTTYPE, &when, 4)};
    sqlda ind{};
    ind.sqld = 4;
    ind.sqlvar = in;
    // Rows get to_cv 1 to 30, and the select orders by it, so the value fetched is also the row's
    // position in the result.
    for (to = 1; to <= 30; ++to)
        ASSERT_EQ(sqli_curs_put(1, ins, &ind, nullptr), 0);
    ASSERT_EQ(sqli_curs_close(1, ins), 0) << sqlca.sqlerrm;

    sqli_curs *st = sqli_prep(1, "scr_s", "select to_cv from relate where from_cv = 3 order by to_cv",
                              nullptr, nullptr, -1, 0, 0);
    ASSERT_NE(st, nullptr);
    sqli_curs *c = sqli_curs_locate(1, "scr_c", SQLI_LOC_DECL_CURSOR);
    ASSERT_EQ(sqli_curs_decl_dynm(1, c, "scr_c", st, 0x20 /* SCROLL */, 0), 0);
    ASSERT_EQ(sqli_curs_open(1, c, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    int got = 0;
    sqlvar out = var(CINTTYPE, &got, 4);
    sqlda outd{};
    outd.sqld = 1;
    outd.sqlvar = &out;
    struct Step {
        int16_t orientation;
        int32_t position;
        int want; /* row, or 0 for no row */
    };
    // Each step starts from the position the one before it left. After the fourth step gives row
    // 1, {6, 15} goes to 15, {2, 0} back to 14, {7, 3} to 14 + 3 = 17 and {1, 0} to 18. {6, 31}
    // finds no row and leaves the position alone, so {5, 0} gives 18 again and {7, -5} gives 13.
    const Step steps[] = {
        {1, 0, 1},   {1, 0, 2},  {4, 0, 30}, {3, 0, 1},  {6, 15, 15}, {2, 0, 14},
        {7, 3, 17},  {1, 0, 18}, {5, 0, 18}, {6, 31, 0}, {5, 0, 18},  {7, -5, 13},
        {6, 30, 30}, {1, 0, 0},  {6, 0, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "orientation " << s.orientation << " " << s.position);
        sqli_fetch_dir dir{s.position, s.orientation, 0};
        // A value no row has, so a fetch that returns 0 without storing anything cannot pass on
        // the result of the step before.
        got = -1;
        int rc = sqli_curs_fetch(1, c, nullptr, &outd, nullptr, &dir);
        if (s.want == 0) {
            EXPECT_EQ(rc, SQLNOTFOUND) << sqlca.sqlerrm;
        } else {
            ASSERT_EQ(rc, 0) << sqlca.sqlerrm;
            EXPECT_EQ(got, s.want);
        }
    }
    EXPECT_EQ(sqli_curs_close(1, c), 0);
    EXPECT_EQ(sqli_trans_rollback(), 0);
}

} // namespace
