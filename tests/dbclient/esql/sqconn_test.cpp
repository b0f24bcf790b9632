/* Connections against the stand-in association and its scripted server: the implicit
 * default connection, the database and transaction statements, named connections,
 * DISCONNECT, and the faults of a server that refuses, closes or goes away. */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dbclient/esql/esql_fixture.h"
#include "dbclient/esql/sqfake.h"
#include "esql/esql.h"
#include "esql/sqconn.h"
#include "esql/sqdbl.h"
#include "esql/sqneg.h"
#include "esql/sqstate.h"

using sqfake::Bytes;

namespace {

// Test bodies reach the run time through its public calls and steer it from outside: members of
// server script the answers, members of fake inject association faults and record what was sent.
// Results are read from sqlca, from the control block in tcb and from the global connection list
// conlist.
class SqConn : public EsqlTest {
protected:
    void SetUp() override
    {
        EsqlTest::SetUp();
        // A skip raised in the base SetUp does not leave this function, so it has to be checked
        // before anything is set up.
        if (IsSkipped())
            return;
        setenv("TESSARONSERVER", "demo_tcp", 1);
        setenv("DBPATH", "//demo_tcp", 1);
        // The connect time is given in seconds and reaches the association in milliseconds: 5 here
        // shows up as 5000 in fake.timeouts and fake.recv_timeouts.
        setenv("TESSARONCONTIME", "5", 1);
        setenv("TESSARONCONRETRY", "1", 1);
        fake.server = &server;
        tcb = CheckGlobInit();
        ASSERT_NE(tcb, nullptr);
    }

    void TearDown() override
    {
        // TearDown also runs after a skip and after the failed assertion in SetUp, when tcb is
        // still null; the lines below dereference it.
        if (IsSkipped() || tcb == nullptr) {
            EsqlTest::TearDown();
            return;
        }
        // The script is detached before the forced close, so the close must get by without an
        // answer from it.
        fake.server = nullptr;
        sqli_connect_close(SQ_CONN_ALL, nullptr, 1, 1);
        // conlist is global and outlives the fixture; without the reset a later test could start
        // with another state than 0 and never reach the implicit connect.
        conlist = SqliConnList{};
        set_forkflag(0);
        tcb->stmt_active = 0;
        _sqclrca(tcb);
        EsqlTest::TearDown();
    }

    /* The request codes the server saw since the last look. */
    std::vector<int> codes()
    {
        // Copying and then clearing makes each call report only new codes. Tests also call it for
        // the clearing alone, to drop the codes of their preparation.
        std::vector<int> c = server.codes;
        server.codes.clear();
        return c;
    }

    // Declared before fake, which keeps a pointer to it: members are destroyed in reverse order,
    // so the pointer never outlasts its server.
    sqfake::MiniServer server;
    sqfake::FakeAssoc fake;
    Sqlitcb *tcb = nullptr;
};

// The bytes expected first on a new connection. They are compared as a prefix of fake.sent,
// because the DATABASE request follows them in the same record.
const Bytes kCapsMessage = {0x00, 0x7E, 0x00, 0x08, 0xFF, 0xFE, 0x9F, 0xFE,
                            0x74, 0xAA, 0x52, 0x80, 0x00, 0x0C};

TEST_F(SqConn, the_first_statement_opens_the_implicit_connection_once)
{
    EXPECT_EQ(sqli_db_open("stores", 0), 0);
    ASSERT_EQ(fake.calls[ASF_CONNECT], 1);
    EXPECT_EQ(fake.timeouts[0], 5000);
    EXPECT_EQ(fake.retries[0], 1);
    EXPECT_EQ(fake.conn_kinds[0], 6) << "implicit, no database part";
    EXPECT_EQ(fake.env["TESSARONSERVER"], "demo_tcp");
    EXPECT_EQ(fake.env["CLNT_PAM_CAPABLE"], "1");
    EXPECT_EQ(fake.env.count("DBPATH"), 1u);
    Bytes sent = fake.sent;
    // The prefix below is built from iterators, so a shorter record must stop the test here rather
    // than be read past its end.
    ASSERT_GE(sent.size(), kCapsMessage.size());
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + long(kCapsMessage.size())), kCapsMessage);
    EXPECT_EQ(tcb->curconn->caps[0], 0x80);
    EXPECT_EQ(conlist.state, 1);
    EXPECT_EQ(server.texts.back(), "stores");
    EXPECT_EQ(tcb->curconn->db_open, 1);

    // Closing the database leaves the connection in place, so the second open sends a DATABASE
    // request over it and the connect count stays 1.
    EXPECT_EQ(sqli_db_close(), 0);
    EXPECT_EQ(sqli_db_open("stores", 0), 0);
    EXPECT_EQ(fake.calls[ASF_CONNECT], 1) << "the connection is reused";
}

TEST_F(SqConn, database_and_transaction_outcomes)
{
    // The scripted code comes back both as the return value and with its details: the secondary
    // code in sqlerrd[1] and the database name in sqlerrm.
    server.db_error = -329;
    EXPECT_EQ(sqli_db_open("nosuch", 0), -329);
    EXPECT_EQ(sqlca.sqlerrd[1], -111);
    EXPECT_STREQ(sqlca.sqlerrm, "nosuch");
    server.db_error = 0;
    server.db_warn = 0x2; /* ANSI database */
    EXPECT_EQ(sqli_db_open("stores", 0), 0);
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn2, 'W');
    EXPECT_EQ(tcb->curconn->ansi, 1);
    // Drops the codes of the connect and both opens, so that the list compared below holds
    // transaction requests only.
    codes();
    EXPECT_EQ(sqli_trans_begin2(1), 0);
    EXPECT_EQ(sqli_trans_commit(), 0);
    EXPECT_EQ(sqli_trans_begin2(1), 0);
    EXPECT_EQ(sqli_trans_rollback(), 0);
    EXPECT_EQ(sqli_trans_commit(), -255) << "no transaction is open";
    // Each statement is one request code followed by 12: 35 begins, 19 commits, 20 rolls back. The
    // final pair 19, 12 belongs to the commit that failed, which shows that -255 was the server's
    // answer and not a local refusal.
    EXPECT_EQ(codes(), (std::vector<int>{35, 12, 19, 12, 35, 12, 20, 12, 19, 12}));
    // Here the return value is a plain -1, and the actual error is found only in sqlca.sqlcode.
    EXPECT_EQ(sqli_trans_begin2(0), -1) << "the server has no begin without reply";
    EXPECT_EQ(sqlca.sqlcode, -1830);
}

TEST_F(SqConn, named_connections_switch_and_disconnect_with_the_check_and_exit)
{
    sqli_connect_open(1, SQ_CONN_NAMED, "@demo_tcp", "c1", nullptr, 0);
    ASSERT_EQ(sqlca.sqlcode, 0);
    EXPECT_EQ(tcb->curconn->db_open, 0) << "a server-only target opens no database";
    // Kept to show by address that SET CONNECTION returns to this same entry and does not build a
    // new one.
    SqliConnection *c1 = tcb->curconn;
    sqli_connect_open(1, SQ_CONN_NAMED, "db2@demo_tcp", "c2", nullptr, 0);
    ASSERT_EQ(sqlca.sqlcode, 0);
    EXPECT_EQ(tcb->curconn->db_open, 1);
    // State 2 stands for explicit connections, against 1 after an implicit connect and 0 with
    // none.
    EXPECT_EQ(conlist.state, 2);
    EXPECT_EQ(fake.dbtexts[1], "db2@demo_tcp");
    EXPECT_EQ(fake.conn_kinds[1], 11);
    sqli_connect_set(SQ_CONN_NAMED, "c1", 0);
    EXPECT_EQ(sqlca.sqlcode, 0);
    EXPECT_EQ(tcb->curconn, c1);
    EXPECT_STREQ(tqz_getcur_conn_name(), "c1");

    sqli_connect_open(1, SQ_CONN_NAMED, "@demo_tcp", "c1", nullptr, 0);
    EXPECT_EQ(sqlca.sqlcode, -1802);
    EXPECT_EQ(tcb->curconn, c1) << "a failed CONNECT leaves the current connection";

    codes();
    // c2 is not current at this point, so closing it must leave c1 current. The codes show the
    // order: a check (84, 12) that can still stop the DISCONNECT, then the exit (56).
    sqli_connect_close(SQ_CONN_NAMED, "c2", 0, 0);
    EXPECT_EQ(sqlca.sqlcode, 0);
    EXPECT_EQ(codes(), (std::vector<int>{84, 12, 56}));
    EXPECT_EQ(getconnection("c2"), nullptr);
    EXPECT_EQ(tcb->curconn, c1);

    // An open transaction makes the check fail, and the connection survives it: the same call
    // succeeds once txopen is cleared.
    server.txopen = 1;
    sqli_connect_close(SQ_CONN_CURRENT, nullptr, 0, 0);
    EXPECT_EQ(sqlca.sqlcode, -1800) << "a transaction is open";
    server.txopen = 0;
    sqli_connect_close(SQ_CONN_CURRENT, nullptr, 0, 0);
    EXPECT_EQ(sqlca.sqlcode, 0);
    EXPECT_EQ(tcb->curconn, nullptr);
    EXPECT_EQ(conlist.state, 0) << "the next statement connects implicitly again";
    // One release for c2 and one for c1; the DISCONNECT refused with -1800 released nothing.
    EXPECT_EQ(fake.calls[ASF_RELEASE], 2);
}

TEST_F(SqConn, connection_statement_errors)
{
    struct Case {
        const char *what;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        void (*run)();
        int want;
    };
    const Case cases[] = {
        {"DISCONNECT ALL with nothing connected",
         [] { sqli_connect_close(SQ_CONN_ALL, nullptr, 0, 0); }, -1807},
        {"DISCONNECT CURRENT with no current connection",
         [] { sqli_connect_close(SQ_CONN_CURRENT, nullptr, 0, 0); }, -1803},
        {"CONNECT without a target",
         [] { sqli_connect_open(1, SQ_CONN_NAMED, "", "x", nullptr, 0); }, -1804},
        {"CONNECT to a //server/db target",
         [] { sqli_connect_open(1, SQ_CONN_NAMED, "//demo/db", nullptr, nullptr, 0); }, -1804},
        {"CONNECT with an empty name",
         [] { sqli_connect_open(1, SQ_CONN_NAMED, "db@demo", "", nullptr, 0); }, -1805},
        {"SET CONNECTION to an unknown name",
         [] { sqli_connect_set(SQ_CONN_NAMED, "nope", 0); }, -1803},
        {"a connection kind outside the table",
         [] { sqli_connect_open(1, 9, "db", nullptr, nullptr, 0); }, -1812},
    };
    for (const Case &c : cases) {
        c.run();
        EXPECT_EQ(sqlca.sqlcode, c.want) << c.what;
        // An error must not leave a half-made entry behind. It also keeps the cases independent,
        // as each one starts from an empty list.
        EXPECT_EQ(conlist.head, nullptr) << c.what;
    }
}

TEST_F(SqConn, no_implicit_connection_while_explicit_ones_exist)
{
    sqli_connect_open(1, SQ_CONN_NAMED, "@demo_tcp", "c1", nullptr, 0);
    ASSERT_EQ(sqlca.sqlcode, 0);
    // The last argument, 1, makes the current connection dormant: curconn becomes null while c1
    // stays listed. That listed entry is why the next statement gets -1811 and no implicit
    // connection.
    sqli_connect_set(SQ_CONN_CURRENT, nullptr, 1);
    EXPECT_EQ(sqlca.sqlcode, 0);
    EXPECT_EQ(tcb->curconn, nullptr);
    EXPECT_EQ(sqli_db_open("stores", 0), -1811);
    // c1 exists but went dormant above and is no longer current, hence -1813 and not the -1803 of
    // an unknown name.
    sqli_connect_set(SQ_CONN_NAMED, "c1", 1);
    EXPECT_EQ(sqlca.sqlcode, -1813) << "only the current connection can go dormant";
}

TEST_F(SqConn, a_refused_connect_reports_the_servers_answer)
{
    fake.connect_fail = ASF_REFUSED;
    fake.refusal.status = -951;
    fake.refusal.isam = 0;
    fake.refusal.count = 1;
    // Static, because the fake is a fixture member and outlives the test body; a local array would
    // leave the item's pointer dangling during TearDown.
    static char who[] = "qvd_root@host";
    fake.refusal_item = RespItem{7, int32_t(strlen(who)), who};
    EXPECT_EQ(sqli_db_open("stores", 0), -951);
    EXPECT_STREQ(sqlca.sqlerrm, "qvd_root@host");
    // The number 7 of the refusal item arrives in sqlerrd[4], and its text in sqlerrm.
    EXPECT_EQ(sqlca.sqlerrd[4], 7);
    EXPECT_EQ(fake.aborts, (std::vector<int32_t>{ASF_ABORT_BREAK}));
    EXPECT_EQ(conlist.state, 0);
    // With the default connection cleared as well, a later statement starts a new connect and does
    // not pick up the refused one.
    EXPECT_EQ(conlist.deflt, nullptr);
}

TEST_F(SqConn, a_server_closing_during_connect_leaves_nothing_connected)
{
    fake.connect_fail = -25582;
    EXPECT_EQ(sqli_trans_begin2(1), -25582);
    EXPECT_EQ(conlist.state, 0);
    EXPECT_EQ(tcb->curconn, nullptr);
    // The failure stays set until cleared; clearing it shows that the failed attempt left nothing
    // that blocks the next one.
    fake.connect_fail = 0;
    EXPECT_EQ(sqli_db_open("stores", 0), 0) << "the next statement tries again";
}

TEST_F(SqConn, a_server_gone_between_statements_then_a_new_connection)
{
    ASSERT_EQ(sqli_db_open("stores", 0), 0);
    fake.server = nullptr; /* no answer any more */
    // The request itself goes out; the fault appears when its reply is read.
    fake.recv_fail = -25582;
    EXPECT_EQ(sqli_trans_begin2(1), -25582);
    EXPECT_EQ(tcb->curconn, nullptr) << "the broken connection is dropped";
    EXPECT_EQ(conlist.state, 0);
    // served counts the bytes of fake.sent already handled. Moving it to the end keeps the
    // reattached server from answering the lost BEGIN ahead of the new connection's messages.
    fake.served = fake.sent.size(); /* the lost batch never reached a server */
    fake.server = &server;
    EXPECT_EQ(sqli_trans_begin2(1), 0) << "a fresh implicit connection, no database";
    EXPECT_EQ(fake.calls[ASF_CONNECT], 2);
}

TEST_F(SqConn, a_negotiation_without_the_capabilities_reply_is_a_protocol_error)
{
    fake.server = nullptr;
    // The only reply is a bare 12, which ends a batch without the capabilities that the client
    // must have first.
    fake.reply(sqfake::Wire().i16(12));
    EXPECT_EQ(sqli_trans_begin2(1), -408);
    EXPECT_EQ(tcb->curconn, nullptr);
    EXPECT_EQ(conlist.state, 0);
}

TEST_F(SqConn, a_server_stalling_in_the_negotiation_fails_after_the_connect_time)
{
    fake.server = nullptr;
    fake.stall = true;
    EXPECT_EQ(sqli_trans_begin2(1), -25580);
    // Exactly one receive was tried, limited by the connect time of 5 seconds; a stalled server is
    // not waited for a second time.
    EXPECT_EQ(fake.recv_timeouts, (std::vector<int32_t>{5000}));
    EXPECT_EQ(sqlca.sqlerrd[1], ETIMEDOUT);
    EXPECT_EQ(tcb->curconn, nullptr);
    EXPECT_EQ(conlist.state, 0);
}

TEST_F(SqConn, deferred_replies_wait_for_the_next_statement_that_reads)
{
    setenv("OPTMSG", "1", 1);
    EXPECT_EQ(sqli_db_open("stores", 0), 0);
    // Drops what the server saw while connecting. The DATABASE request is not among it, since it
    // appears in the batch checked below.
    codes();
    EXPECT_EQ(sqli_trans_begin2(1), 0);
    EXPECT_TRUE(codes().empty()) << "DATABASE and BEGIN wait in the buffer";
    EXPECT_EQ(sqli_trans_commit(), 0);
    // DATABASE (36), BEGIN (35) and COMMIT (19) travel as one batch closed by a single 12, where
    // undeferred statements have a 12 each.
    EXPECT_EQ(codes(), (std::vector<int>{36, 35, 19, 12}));
    unsetenv("OPTMSG");
    // The environment and the global OptMsg outlive the test, and SetUp resets neither, so later
    // tests would otherwise defer their replies too.
    OptMsg = 0;
}

TEST_F(SqConn, database_list_walks_the_dbpath_servers_in_order)
{
    // The part after the slash is cut, so b/dir is reached as @b, and the repeated a is not asked
    // again: three path entries give two connects. Names are sorted within one server, not over
    // the whole result.
    fake.dbpath_servers = {"a", "b/dir", "a"};
    server.dblists = {{"zeta", "alpha"}, {"beta"}};
    char area[256];
    char *names[8];
    int count = 0;
    _asf_dblist(&count, names, 8, area, sizeof area, tcb);
    EXPECT_EQ(sqlca.sqlcode, 0);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(names[0], "alpha@a");
    EXPECT_STREQ(names[1], "zeta@a");
    EXPECT_STREQ(names[2], "beta@b");
    EXPECT_EQ(fake.dbtexts, (std::vector<std::string>{"@a", "@b"}));
    EXPECT_EQ(tcb->curconn, nullptr);
}

TEST_F(SqConn, an_unreachable_database_list_server_is_named_and_the_others_still_answer)
{
    fake.dbpath_servers = {"a", "b", "c"};
    fake.fail_targets["@b"] = -908;
    // Two lists for three servers: b never gets as far as a list, so the second one is c's answer.
    server.dblists = {{"one"}, {"three"}};
    char area[256];
    char *names[8];
    int count = 0;
    _asf_dblist(&count, names, 8, area, sizeof area, tcb);
    // The error of b is kept although c succeeds after it, so a caller can have both an error code
    // and a usable count.
    EXPECT_EQ(sqlca.sqlcode, -908);
    EXPECT_STREQ(sqlca.sqlerrm, "b");
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(names[0], "one@a");
    EXPECT_STREQ(names[1], "three@c");
}

TEST_F(SqConn, options_read_at_connect)
{
    struct Case {
        const char *optofc, *optmsg;
        int ofc, msg;
    };
    // OPTOFC is on for 7 and off for 8, 0 and 11; OPTMSG is on for 1 and off for 11, 0 and 2. The
    // value 11 shows that OPTMSG is not judged by its first digit.
    for (Case c : {Case{"7", "1", 1, 1}, Case{"8", "11", 0, 0}, Case{"0", "0", 0, 0},
                   Case{"11", "2", 0, 0}}) {
        setenv("OPTOFC", c.optofc, 1);
        setenv("OPTMSG", c.optmsg, 1);
        sqli_connect_open(1, SQ_CONN_NAMED, "@demo_tcp", "o", nullptr, 0);
        ASSERT_EQ(sqlca.sqlcode, 0);
        EXPECT_EQ(tcb->curconn->optofc, c.ofc) << c.optofc;
        EXPECT_EQ(tcb->curconn->optmsg, c.msg) << c.optmsg;
        // The next round reuses the name o, and a CONNECT under a name still in use fails with
        // -1802.
        sqli_connect_close(SQ_CONN_NAMED, "o", 0, 0);
    }
    unsetenv("OPTOFC");
    unsetenv("OPTMSG");
    OptMsg = 0;
}

} // namespace
