/* The run time against the stand-in database server over the TLI transport on
 * loopback: the server's sqlhosts entry is of protocol "ontlitcp", so the client's
 * connection goes through TLI endpoints and the server accepts it through the same
 * transport. DATABASE, BEGIN / COMMIT and a statement with rows. */
#include <gtest/gtest.h>

#include <string>

#include "dbclient/esql/esql_fixture.h"
#include "dbcreate.h"
#include "esql/esql.h"
#include "esql/sqconn.h"
#include "esql/sqcurs.h"
#include "peers/tessaron_proc.h"

namespace {

class SqTliLive : public EsqlTest {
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
        srv.nettype = "ontlitcp";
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
};

TEST_F(SqTliLive, database_transaction_and_rows_over_tlitcp)
{
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    ASSERT_EQ(sqli_trans_begin2(1), 0);
    int id = 4242;
    char info[64] = "over tli";
    sqlvar idv{}, infov{}, outv{};
    idv.sqltype = CINTTYPE;
    idv.sqllen = sizeof(int);
    idv.sqldata = reinterpret_cast<char *>(&id);
    infov.sqltype = CCHARTYPE;
    infov.sqldata = info;
    static sqli_stmt_rec ins;
    const char *insert_text = "insert into control ( id , nextid , info ) values ( ? , 0 , ? )";
    sqlvar insv[] = {idv, infov};
    ASSERT_EQ(sqli_stmt(1, &ins, insert_text, 2, insv, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0)
        << sqlca.sqlerrm;
    EXPECT_EQ(sqlca.sqlerrd[2], 1);
    ASSERT_EQ(sqli_trans_commit(), 0);
    char got[64] = "untouched";
    int16_t ind = -5;
    outv.sqltype = CVCHARTYPE;
    outv.sqllen = sizeof got;
    outv.sqldata = got;
    outv.sqlind = &ind;
    static sqli_curs_rec sel;
    const char *select_text = "select info from control where id = ?";
    ASSERT_EQ(sqli_slct(1, &sel, select_text, 1, &idv, 1, &outv, 1, 0, nullptr, 0), 0) << sqlca.sqlerrm;
    EXPECT_STREQ(got, "over tli");
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(sqli_db_close(), 0);
}

} // namespace
