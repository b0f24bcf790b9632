/* The run time against the stand-in database server over the TLI transport on
 * loopback: the server's sqlhosts entry is of protocol "ontlitcp", so the client's
 * connection goes through TLI endpoints and the server accepts it through the same
 * transport. DATABASE, BEGIN / COMMIT and a statement with rows. */
#include <gtest/gtest.h>

#include <string>

#include "dbclient/esql/live_server_fixture.h"
#include "esql/sqcurs.h"

namespace {

class SqTliLive : public LiveServerTest {
protected:
    void configure() override { srv.nettype = "ontlitcp"; }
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
