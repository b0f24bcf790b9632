/*
 * sqfault_fixture.h - the run time against servers that misbehave: the hostile server
 * peer (tests/peers/sqli_hostile.cpp, one client per start, its scenario by name), and
 * the stand-in server behind a relay that trickles its replies or cuts the connection
 * (peers/wire_proxy.h). The client's variables point at whichever the test starts.
 */
#ifndef QVD_TESTS_DBCLIENT_ESQL_SQFAULT_FIXTURE_H
#define QVD_TESTS_DBCLIENT_ESQL_SQFAULT_FIXTURE_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "dbclient/esql/esql_fixture.h"
#include "dbcreate.h"
#include "esql/esql.h"
#include "esql/sqconn.h"
#include "peers/tessaron_proc.h"
#include "peers/wire_proxy.h"

class SqFault : public EsqlTest {
protected:
    tessaron_proc::Server srv;
    std::unique_ptr<wire_proxy::Proxy> proxy;
    engine_proc::Child hostile;

    /* Everything a test started goes, also when it skipped itself halfway. */
    void TearDown() override
    {
        if (!root.empty())
            sqli_connect_close(SQ_CONN_ALL, nullptr, 1, 1);
        proxy.reset();
        if (HasFailure() && srv.pid > 0)
            fprintf(stderr, "server log:\n%s\n", srv.log().c_str());
        srv.cleanup();
        stop_hostile();
        EsqlTest::TearDown();
    }

    /* The client's variables for a server named name on a loopback port. */
    void point_at(const std::string &name, int port)
    {
        std::string hosts = (root / "sqlhosts").string();
        std::ofstream(hosts) << name << " onsoctcp 127.0.0.1 " << port << " r=0\n";
        setenv("TESSARONSQLHOSTS", hosts.c_str(), 1);
        setenv("TESSARONSERVER", name.c_str(), 1);
        setenv("DBPATH", ("//" + name).c_str(), 1);
        setenv("TESSARONCONTIME", "5", 1);
        setenv("TESSARONCONRETRY", "1", 1);
    }

    /* The stand-in server with the database proj, reached through the relay. */
    void serve_through_proxy()
    {
        ASSERT_TRUE(srv.prepare());
        setenv("TESSARON_DATA", srv.data.c_str(), 1);
        setenv("TESSARONSERVER", srv.name.c_str(), 1);
        char err[256];
        ASSERT_EQ(Tsr_dbcreate((srv.dir + "/proj").c_str(), "proj", 0, err, sizeof err), 0) << err;
        ASSERT_TRUE(srv.start()) << srv.log();
        proxy = std::make_unique<wire_proxy::Proxy>(srv.port);
        ASSERT_GT(proxy->port(), 0);
        point_at(srv.name, proxy->port());
    }

    /* The hostile peer with its scenario; the client's variables point at it. */
    void serve_hostile(const std::string &scenario)
    {
        std::string out = (root / "hostile.out").string(), errf = (root / "hostile.err").string();
        hostile = engine_proc::start_child({QVD_SQLI_HOSTILE, scenario}, {}, out, errf);
        ASSERT_GT(hostile.pid, 0);
        int port = 0;
        for (int i = 0; i < 400 && port == 0; ++i) {
            std::string text = engine_proc::slurp(out);
            size_t colon = text.rfind(':');
            if (!text.empty() && text.back() == '\n' && colon != std::string::npos)
                port = atoi(text.c_str() + colon + 1);
            else
                usleep(10000);
        }
        ASSERT_GT(port, 0) << engine_proc::slurp(errf);
        point_at("hostile", port);
    }

    void stop_hostile()
    {
        if (hostile.pid <= 0)
            return;
        if (HasFailure())
            fprintf(stderr, "hostile peer:\n%s\n", engine_proc::slurp(hostile.err).c_str());
        kill(hostile.pid, SIGTERM);
        int status;
        waitpid(hostile.pid, &status, 0);
        hostile.pid = -1;
    }

    /* Whether the run time still has a connection. */
    static bool connected() { return CheckGlobInit()->curconn != nullptr; }
};

#endif
