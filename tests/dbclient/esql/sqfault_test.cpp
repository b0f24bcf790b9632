/* The run time against servers that misbehave, on the requests of a connection and its
 * transactions: a hostile server's replies (an unknown reply code, an unsolicited file
 * request, an error text of negative length, the server's exit in the middle of a
 * batch) each end the statement with a protocol error and drop the connection; the
 * stand-in server's replies handed on one byte at a time change nothing; a connection
 * cut in the middle of a reply, orderly or by a reset, fails the statement with a
 * broken-connection code, and the next statement connects afresh with no database. */
#include "dbclient/esql/sqfault_fixture.h"

#include <algorithm>
#include <functional>

namespace {

TEST_F(SqFault, hostile_replies_end_in_a_protocol_error_with_the_connection_dropped)
{
    struct Case {
        const char *scenario;
        std::function<int()> run; /* the call that meets the hostile reply */
        std::vector<int> codes;   /* what it may end with */
    };
    const Case cases[] = {
        {"unknown_code", [] { return sqli_db_open("proj", 0); }, {-408}},
        {"unsolicited_file", [] { return sqli_db_open("proj", 0); }, {-408}},
        {"negative_length", [] { return sqli_db_open("proj", 0); }, {-408}},
        {"exit_mid_batch",
         [] {
             int r = sqli_db_open("proj", 0);
             return r != 0 ? 1000 + r : sqli_trans_begin2(1);
         },
         {-25582, -408}},
    };
    for (const Case &c : cases) {
        serve_hostile(c.scenario);
        if (HasFatalFailure())
            return;
        int r = c.run();
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), r), c.codes.end()) << c.scenario << ": " << r;
        EXPECT_EQ(sqlca.sqlcode, r) << c.scenario;
        EXPECT_FALSE(connected()) << c.scenario << ": the connection is dropped";
        stop_hostile();
    }
}

TEST_F(SqFault, replies_one_byte_at_a_time_give_the_same_outcomes)
{
    serve_through_proxy();
    proxy->trickle = true;
    EXPECT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_trans_begin2(1), 0);
    EXPECT_EQ(sqli_trans_commit(), 0);
    EXPECT_LT(sqli_trans_commit(), 0) << "no transaction is open";
    EXPECT_EQ(sqli_db_close(), 0);
    EXPECT_EQ(sqli_db_open("nosuch", 0), -329);
    EXPECT_EQ(sqli_db_open("proj", 0), 0);
    EXPECT_TRUE(connected());
    EXPECT_EQ(proxy->connections.load(), 1) << "one connection throughout";
}

TEST_F(SqFault, a_connection_cut_inside_a_reply_fails_the_statement_then_a_new_one_has_no_database)
{
    serve_through_proxy();
    for (wire_proxy::Cut how : {wire_proxy::Cut::fin, wire_proxy::Cut::rst}) {
        const char *what = how == wire_proxy::Cut::fin ? "FIN" : "RST";
        ASSERT_EQ(sqli_db_open("proj", 0), 0) << what << ": " << sqlca.sqlerrm;
        ASSERT_EQ(sqli_trans_begin2(1), 0) << what;
        /* COMMIT's answer is a done reply (16 bytes) and the end: cut after 3 of them. */
        proxy->cut(how, 3);
        int r = sqli_trans_commit();
        EXPECT_TRUE(r == -25582 || r == -25580) << what << ": " << r;
        EXPECT_FALSE(connected()) << what;
        EXPECT_EQ(sqli_trans_begin2(1), -349) << what << ": a fresh implicit connection has no database";
    }
}

} // namespace
