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

#include "dbclient/esql/esql_fixture.h"
#include "dbcreate.h"
#include "esql/esql.h"
#include "esql/sqconn.h"
#include "peers/tessaron_proc.h"

namespace {

double now_s()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class SqLive : public EsqlTest {
protected:
    tessaron_proc::Server srv;

    void SetUp() override
    {
        EsqlTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(srv.prepare());
        setenv("TESSARON_DATA", srv.data.c_str(), 1);
        setenv("TESSARONSERVER", srv.name.c_str(), 1);
        char err[256];
        ASSERT_EQ(Tsr_dbcreate((srv.dir + "/proj").c_str(), "proj", 0, err, sizeof err), 0) << err;
        ASSERT_TRUE(srv.start()) << srv.log();
        setenv("TESSARONSQLHOSTS", srv.sqlhosts().c_str(), 1);
        setenv("DBPATH", ("//" + srv.name).c_str(), 1);
        setenv("TESSARONCONTIME", "5", 1);
        setenv("TESSARONCONRETRY", "1", 1);
    }

    void TearDown() override
    {
        if (!IsSkipped()) {
            sqli_connect_close(SQ_CONN_ALL, nullptr, 1, 1);
            if (HasFailure())
                fprintf(stderr, "server log:\n%s\n", srv.log().c_str());
            srv.cleanup();
        }
        EsqlTest::TearDown();
    }

    /* Points the server name at a loopback port of a test's own. */
    void point_at(int port)
    {
        std::ofstream(srv.sqlhosts()) << srv.name << " onsoctcp 127.0.0.1 " << port << " r=0\n";
    }
};

TEST_F(SqLive, the_first_statement_connects_and_a_transaction_runs)
{
    EXPECT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn2, ' ') << "not an ANSI database";
    Sqlitcb *tcb = CheckGlobInit();
    ASSERT_NE(tcb->curconn, nullptr);
    EXPECT_EQ(conlist.state, 1) << "the implicit default connection";
    EXPECT_NE(tcb->curconn->caps[0] & SQ_CAP0_MODERN, 0);
    EXPECT_EQ(sqli_trans_begin2(1), 0);
    EXPECT_EQ(sqli_trans_commit(), 0);
    EXPECT_EQ(sqli_trans_begin2(1), 0);
    EXPECT_EQ(sqli_trans_rollback(), 0);
    EXPECT_LT(sqli_trans_commit(), 0) << "no transaction is open";
    EXPECT_EQ(sqli_db_close(), 0);
    EXPECT_EQ(sqli_db_open("nosuch", 0), -329);
    EXPECT_EQ(sqli_db_open("proj", 0), 0);
}

TEST_F(SqLive, two_named_connections_switch_and_disconnect)
{
    sqli_connect_open(1, SQ_CONN_NAMED, ("proj@" + srv.name).c_str(), "a", nullptr, 0);
    ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    sqli_connect_open(1, SQ_CONN_NAMED, ("@" + srv.name).c_str(), "b", nullptr, 0);
    ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    EXPECT_STREQ(tqz_getcur_conn_name(), "b");
    EXPECT_EQ(sqli_db_open("proj", 0), 0);
    sqli_connect_set(SQ_CONN_NAMED, "a", 0);
    EXPECT_EQ(sqlca.sqlcode, 0);
    EXPECT_STREQ(tqz_getcur_conn_name(), "a");
    EXPECT_EQ(sqli_trans_begin2(1), 0);
    sqli_connect_set(SQ_CONN_NAMED, "b", 0);
    EXPECT_EQ(sqlca.sqlcode, -1801) << "a has a transaction open";
    EXPECT_EQ(sqli_trans_commit(), 0);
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
    int r = sqli_trans_begin2(1);
    EXPECT_TRUE(r == -25582 || r == -25580) << r;
    EXPECT_EQ(CheckGlobInit()->curconn, nullptr) << "the broken connection is dropped";
    setenv("TESSARONCONTIME", "1", 1);
    EXPECT_EQ(sqli_trans_begin2(1), -908) << "no server to reconnect to";
    setenv("TESSARONCONTIME", "5", 1);
    ASSERT_TRUE(srv.start()) << srv.log();
    EXPECT_EQ(sqli_trans_begin2(1), -349) << "a fresh implicit connection has no database";
    EXPECT_EQ(sqli_db_open("proj", 0), 0);
}

/* A listener that takes connections and then either closes them or keeps them silent. */
struct Listener {
    int fd = -1, port = 0;
    bool close_at_once;
    std::atomic<bool> stop{false};
    std::thread th;

    explicit Listener(bool shut) : close_at_once(shut)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 8);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
        th = std::thread([this] {
            std::vector<int> kept;
            while (!stop) {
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
        Listener l(c.close);
        point_at(l.port);
        double t0 = now_s();
        int r = sqli_db_open("proj", 0);
        double took = now_s() - t0;
        EXPECT_EQ(r, -27001) << c.what;
        EXPECT_LT(took, 30.0) << c.what;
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
    sqlvar idv{}, infov{}, outv{};
    idv.sqltype = CINTTYPE;
    idv.sqllen = sizeof(int);
    idv.sqldata = reinterpret_cast<char *>(&id);
    infov.sqltype = CCHARTYPE;
    infov.sqldata = info;
    char got[256] = "untouched";
    outv.sqltype = CCHARTYPE;
    outv.sqllen = sizeof got;
    outv.sqldata = got;
    outv.sqlind = &ind;

    static sqli_curs_rec sel;
    const char *select_text = "select info from control where id = ?";
    EXPECT_EQ(sqli_slct(1, &sel, select_text, 1, &idv, 1, &outv, 1, 0, nullptr, 0), SQLNOTFOUND)
        << sqlca.sqlerrm;
    EXPECT_EQ(sqlca.sqlerrd[2], 0);

    ASSERT_EQ(sqli_trans_begin2(1), 0);
    static sqli_stmt_rec ins;
    const char *insert_text = "insert into control ( id , nextid , info ) values ( ? , 0 , ? )";
    sqlvar insv[] = {idv, infov};
    EXPECT_EQ(sqli_stmt(1, &ins, insert_text, 2, insv, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0)
        << sqlca.sqlerrm;
    EXPECT_EQ(sqlca.sqlerrd[2], 1) << "one row inserted";
    EXPECT_EQ(sqli_stmt(1, &ins, insert_text, 2, insv, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), -239)
        << "the unique index on the control id";
    EXPECT_EQ(sqlca.sqlerrd[1], -100);

    static sqli_stmt_rec upd;
    const char *update_text = "update control set info = ? where id = ?";
    snprintf(info, sizeof info, "second");
    sqlvar updv[] = {infov, idv};
    EXPECT_EQ(sqli_stmt(1, &upd, update_text, 2, updv, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(sqlca.sqlerrd[2], 1);
    id = 4712;
    EXPECT_EQ(sqli_stmt(1, &upd, update_text, 2, updv, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0)
        << "an update of no row is no error";
    EXPECT_EQ(sqlca.sqlerrd[2], 0);
    EXPECT_EQ(sqli_trans_rollback(), 0);

    id = 4711;
    EXPECT_EQ(sqli_slct(1, &sel, select_text, 1, &idv, 1, &outv, 1, 0, nullptr, 0), SQLNOTFOUND)
        << "the rollback took the row back";

    /* EXECUTE IMMEDIATE and a prepared statement run by EXECUTE. */
    EXPECT_EQ(sqli_exec_immed("delete from control where id = 4711"), 0) << sqlca.sqlerrm;
    sqli_curs *st = sqli_prep(1, "ctl_upd", update_text, nullptr, nullptr, 0, 0, 0);
    ASSERT_NE(st, nullptr) << sqlca.sqlcode << " " << sqlca.sqlerrm;
    sqlda d{};
    d.sqld = 2;
    d.sqlvar = updv;
    EXPECT_EQ(sqli_exec(1, st, &d, nullptr, 0, nullptr, nullptr, 0, 1), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_curs_free(1, st), 0);
    EXPECT_EQ(sqli_exec(1, st, &d, nullptr, 0, nullptr, nullptr, 0, 1), -410) << "freed";
    EXPECT_EQ(sqli_db_close(), 0);
}

} // namespace
