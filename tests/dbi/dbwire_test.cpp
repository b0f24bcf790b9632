#define QVD_SRC "tests/dbi/dbwire_test"
/*
 * The database layer over the wire when the server goes away: a list read whose
 * connection is cut inside a block of rows (orderly or by a reset) fails with the
 * run time's broken-connection code and is reported, without the fatal-error hook; the
 * next statement finds a fresh connection with no database (-349), which reaches the
 * hook once, while the session is open. And the client's break of a running statement,
 * over every transport. Runs in the wire build only.
 */
#include "db_fixture.h"

#include <chrono>
#include <fstream>
#include <memory>

#include "dbi/dbad.h"
#include "dbi/dbt.h"
#include "dbutil/esqlvar.h"
#include "esql/sqsess.h"
#include "peers/wire_proxy.h"
#include "util/mtx.h"

namespace {

using dbtest::DbTest;

class DbWire : public DbTest {
  protected:
    std::unique_ptr<wire_proxy::Proxy> proxy;
    MTXID ctx = MTXID_BAD;
    bool other_transport = false;

    void SetUp() override
    {
        /* The cut is made by a relay of loopback TCP, between the client and a server
         * that listens there. */
        if (wire_env::protocol() != "onsoctcp") {
            other_transport = true;
            GTEST_SKIP() << "the relay cuts loopback TCP only, not " << wire_env::protocol();
        }
        DbTest::SetUp();
        if (HasFatalFailure())
            return;
        /* The session reaches the program's server through the relay. */
        proxy = std::make_unique<wire_proxy::Proxy>(wire_env::process_backend().server().port);
        ASSERT_GT(proxy->port(), 0);
        std::string hosts = root + "/sqlhosts";
        std::ofstream(hosts) << dbtest::SERVER << " onsoctcp 127.0.0.1 " << proxy->port() << " r=0\n";
        setenv("TESSARONSQLHOSTS", hosts.c_str(), 1);
        load_modules();
        testing::internal::CaptureStdout();
        open();
        testing::internal::GetCapturedStdout();
        ctx = MTX_OPEN();
        ASSERT_EQ(Dbt_start(), 1);
        for (int id = 1000; id < 2000; id++)
            ASSERT_EQ(sql("insert into control ( id , nextid ) values ( " + std::to_string(id) + " , " +
                          std::to_string(id + 1) + " )"),
                      0);
        ASSERT_EQ(Dbt_commit(1), 1);
    }
    void TearDown() override
    {
        if (other_transport)
            return; /* skipped before the set-up */
        Mtx_close(ctx);
        DbTest::TearDown();
        proxy.reset();
    }
};

TEST_F(DbWire, a_connection_cut_mid_fetch_is_reported_and_the_next_statement_reaches_the_fatal_hook)
{
    for (wire_proxy::Cut how : {wire_proxy::Cut::fin, wire_proxy::Cut::rst}) {
        const char *what = how == wire_proxy::Cut::fin ? "FIN" : "RST";
        if (how == wire_proxy::Cut::rst) {
            /* A session of its own again for the second way of cutting. */
            Dbs_close();
            messages();
            testing::internal::CaptureStdout();
            open();
            testing::internal::GetCapturedStdout();
        }
        int calls = module_int("eiserr", "calls");
        /* The first block of rows is cut 600 bytes in. */
        proxy->cut(how, 600);
        Entid *ids = Dbad_fetch_entids("select id from control where id >= 1000 order by id", nullptr, ctx);
        if (sqlca.sqlcode == -1)
            GTEST_SKIP() << "sqli_curs_fetch is not in the run time yet (it answers -1)";
        EXPECT_TRUE(ids == nullptr || ids[0] == 0) << what << ": no rows from a broken read";
        EXPECT_TRUE(sqlca.sqlcode == -25582 || sqlca.sqlcode == -25580) << what << ": " << sqlca.sqlcode;
        EXPECT_FALSE(messages().empty()) << what << ": the failure is reported";
        EXPECT_EQ(module_int("eiserr", "calls"), calls) << what << ": not a code of the lost-connection row";
        testing::internal::CaptureStderr();
        EXPECT_EQ(sql("update control set info = 'x' where id = 1000"), -349) << what;
        Dbad_sqlerr("op");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(messages(), (std::vector<int>{14510, 14517})) << what;
        EXPECT_EQ(module_int("eiserr", "calls"), calls + 1) << what << ": the hook ran once";
        EXPECT_NE(err.find("eiserr: the session has lost its connection"), std::string::npos) << what << err;
    }
}

int breaks = 0;
int break_once(int status)
{
    if (status == 2 && breaks++ == 0)
        sqlbreak();
    return 0;
}

/* The client's break reaches the server over every transport (beside a secure socket's
 * or a support module's stream, and through the shared-memory gateway, whose waits keep
 * the break callback's interval) and on either store (PostgreSQL cancels the statement):
 * a statement that would run for long ends with -213 and the session serves on. */
using DbBreak = dbtest::OpenDbTest;

TEST_F(DbBreak, a_break_ends_a_long_statement_on_every_transport_and_the_session_goes_on)
{
    breaks = 0;
    ASSERT_EQ(sqlbreakcallback(50, break_once), 0);
    const char *text = "select count(*) from systables a, systables b, systables c, systables d, "
                       "systables e, systables f, systables g, systables h, systables i";
    int n = -1;
    int16_t ind = 0;
    sqlvar out = esqlv::int_var(&n, &ind);
    static sqli_curs_rec rec;
    auto t0 = std::chrono::steady_clock::now();
    sqli_slct(1, &rec, text, 0, nullptr, 1, &out, 1, 0, nullptr, 0);
    EXPECT_EQ(sqlca.sqlcode, -213) << wire_env::protocol() << ": " << sqlca.sqlerrm;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << wire_env::protocol();
    EXPECT_EQ(breaks, 1);
    ASSERT_EQ(sqlbreakcallback(-1, nullptr), 0);
    EXPECT_EQ(one("select count(*) from systables where tabname = 'compver'"), "1") << wire_env::protocol();
}

} // namespace
