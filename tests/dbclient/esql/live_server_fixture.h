/*
 * live_server_fixture.h - the run time against a stand-in database server of the test's
 * own: a fresh server directory, the database ("proj") made in it, the server started
 * (unless the test starts it itself) and the client's environment pointed at it
 * (TESSARONSQLHOSTS, DBPATH, a 5-second connect time with one retry). Afterwards every
 * connection is closed, the server's log printed when the test failed, and the server
 * stopped and its directory removed.
 *
 * A test's own set-up of the server (its transport, options, extra files) goes into
 * configure(), which runs once the directory exists and before the database is made,
 * and created(), which runs once it is made; server_env is added to the server's
 * environment. The program needs
 * QVD_TESSARON_SERVER, TESSARON_TREE and the include directory platform/tessaron.
 */
#ifndef QVD_TESTS_DBCLIENT_ESQL_LIVE_SERVER_FIXTURE_H
#define QVD_TESTS_DBCLIENT_ESQL_LIVE_SERVER_FIXTURE_H

#include "dbclient/esql/esql_fixture.h"
#include "dbcreate.h"
#include "esql/esql.h"
#include "esql/sqconn.h"
#include "peers/tessaron_proc.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

class LiveServerTest : public EsqlTest {
protected:
    tessaron_proc::Server srv;
    /* Added to the server's environment when SetUp starts it. */
    std::vector<std::string> server_env;
    /* false: each test starts the server itself (srv.start()). */
    bool start_server = true;
    /* The database SetUp makes, in the server's directory. */
    std::string database = "proj";

    /* The test's own set-up of the server, before its database is made. */
    virtual void configure() {}
    /* The same once the database is made (its users, for one). */
    virtual void created() {}

    void SetUp() override
    {
        EsqlTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(srv.prepare());
        configure();
        if (IsSkipped() || HasFatalFailure())
            return;
        setenv("TESSARON_DATA", srv.data.c_str(), 1);
        setenv("TESSARONSERVER", srv.name.c_str(), 1);
        char err[256];
        ASSERT_EQ(Tsr_dbcreate((srv.dir + "/" + database).c_str(), database.c_str(), 0, err, sizeof err), 0)
            << err;
        created();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (start_server) {
            ASSERT_TRUE(srv.start(server_env)) << srv.log();
        }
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
        }
        /* Also after a test that skipped itself once its server was started. */
        srv.cleanup();
        EsqlTest::TearDown();
    }
};

#endif
