/* The run time against the stand-in server over the secure transport ("onsocssl"): a
 * session with a user's password, DATABASE and transactions, while a test proxy between
 * the two keeps every byte (none of the password, the user's name, the database's name
 * or a statement's text may travel in the clear); servers whose certificate comes from
 * another CA or names another host, which the client refuses; and a password to a
 * machine by a name that is no loopback name (mapped to 127.0.0.1 in a hosts file of
 * the test's own mount namespace): refused in the clear, taken over the secure transport. */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dbclient/esql/capture_proxy.h"
#include "dbclient/esql/live_server_fixture.h"
#include "net/sslsoc.h"
#include "users.h"

namespace {

const char kUser[] = "sslclerk";
const char kPassword[] = "Corr3ct-Horse-Battery";
const char kDatabase[] = "zebra_ledger";

/* Each test starts the server itself, with the keystore it needs. */
class SqSsl : public LiveServerTest {
protected:
    std::string prod;  // the server's product directory

    void configure() override
    {
        start_server = false;
        database = kDatabase;
        prod = srv.dir + "/prod";
        std::filesystem::create_directories(prod + "/etc");
        std::filesystem::create_directory_symlink(std::filesystem::path(TESSARON_TREE) / "msg",
                                                  prod + "/msg");
        srv.nettype = "onsocssl";
    }

    void created() override
    {
        char err[256];
        setenv("TESSARON_USER_ITERATIONS", "10000", 1);  // a fast hash for the test
        ASSERT_EQ(Tsr_user_add(kUser, reinterpret_cast<const uint8_t *>(kPassword),
                               sizeof kPassword - 1, err, sizeof err),
                  0)
            << err;
        /* The client: the test CA trusted, the kit of this build. */
        std::filesystem::create_directories(root / "tessaron" / "etc");
        std::ofstream(root / "tessaron" / "etc" / "conssl.cfg")
            << "SSL_KEYSTORE_FILE " SSLCA_DIR "/client.kdb\n";
        ssl_set_kit_path(SSLKIT_PATH);
    }

    /* Starts the server with the keystore KDB (and its stash, when it has one). */
    bool start(const std::string &kdb, const std::string &sth = "")
    {
        std::ofstream cfg(prod + "/etc/conssl.cfg");
        cfg << "SSL_KEYSTORE_FILE " SSLCA_DIR "/" << kdb << "\n";
        if (!sth.empty())
            cfg << "SSL_KEYSTORE_STH " SSLCA_DIR "/" << sth << "\n";
        cfg.close();
        const std::string kitdir = std::filesystem::path(SSLKIT_PATH).parent_path();
        return srv.start({"TESSARONDIR=" + prod, "LD_LIBRARY_PATH=" + kitdir,
                          "TESSARON_USERS=" + srv.data + "/users"});
    }

    void client_entry(int port)
    {
        std::ofstream(srv.sqlhosts()) << srv.name << " onsocssl 127.0.0.1 " << port << " r=0\n";
    }

    void connect_with_password()
    {
        SqliConnUser *u = tqz_alloc_conn_user(kUser, kPassword);
        sqli_connect_open(1, SQ_CONN_NAMED, (std::string(kDatabase) + "@" + srv.name).c_str(), "c",
                          u, 0);
        tqz_free_conn_user(&u);
    }
};

TEST_F(SqSsl, a_session_with_a_password_travels_only_encrypted)
{
    ASSERT_TRUE(start("server.kdb", "server.sth")) << srv.log();
    Proxy px(srv.port);
    client_entry(px.port);
    connect_with_password();
    ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_trans_begin2(1), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_trans_commit(), 0);
    EXPECT_EQ(sqli_trans_begin2(1), 0);
    EXPECT_EQ(sqli_exec_immed("delete from control where id = 987654321"), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_trans_rollback(), 0);
    EXPECT_EQ(sqli_db_close(), 0);
    EXPECT_EQ(sqli_db_open(kDatabase, 0), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_db_open("no_such_ledger", 0), -329) << "the server's refusals pass unchanged";
    sqli_connect_close(SQ_CONN_ALL, nullptr, 1, 1);
    std::lock_guard<std::mutex> g(px.m);
    EXPECT_GT(px.up.size(), 100u);
    EXPECT_GT(px.down.size(), 100u);
    for (const std::string &secret :
         {std::string(kPassword), std::string(kUser), std::string(kDatabase),
          std::string("no_such_ledger"), std::string("987654321"), std::string("from control")}) {
        EXPECT_FALSE(holds(px.up, secret)) << secret << " went to the server in the clear";
        EXPECT_FALSE(holds(px.down, secret)) << secret << " came back in the clear";
    }
}

TEST_F(SqSsl, a_server_that_cannot_prove_itself_is_refused)
{
    struct Case {
        const char *what, *kdb;
    };
    for (const Case c : {Case{"a certificate from another CA", "other.kdb"},
                         Case{"a certificate for another host", "wrongname.kdb"}}) {
        ASSERT_TRUE(start(c.kdb)) << c.what << "\n" << srv.log();
        client_entry(srv.port);
        connect_with_password();
        EXPECT_EQ(sqlca.sqlcode, -28014) << c.what << ": " << sqlca.sqlerrm;
        EXPECT_NE(strstr(sqlca.sqlerrm, "not trusted"), nullptr) << c.what << ": " << sqlca.sqlerrm;
        EXPECT_EQ(CheckGlobInit()->curconn, nullptr) << c.what;
        srv.stop();
    }
    /* The right certificate is taken. */
    ASSERT_TRUE(start("server.kdb", "server.sth")) << srv.log();
    client_entry(srv.port);
    connect_with_password();
    EXPECT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
}

TEST_F(SqSsl, a_password_goes_to_another_machine_only_encrypted)
{
    /* This process's own view of /etc/hosts, where db.qvd.test is 127.0.0.1. */
    const std::string hosts = srv.dir + "/hosts";
    std::ofstream(hosts) << "127.0.0.1 localhost\n127.0.0.1 db.qvd.test\n";
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of our own: " << strerror(errno);
    ASSERT_TRUE(start("server.kdb", "server.sth")) << srv.log();
    for (const char *proto : {"onsoctcp", "onsocssl"}) {
        std::ofstream(srv.sqlhosts()) << srv.name << " " << proto << " db.qvd.test " << srv.port
                                      << " r=0\n";
        connect_with_password();
        if (std::string(proto) == "onsoctcp") {
            EXPECT_EQ(sqlca.sqlcode, -25591) << "a password in the clear to another machine";
            EXPECT_NE(strstr(sqlca.sqlerrm, "db.qvd.test"), nullptr) << sqlca.sqlerrm;
        } else {
            EXPECT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
            EXPECT_EQ(sqli_trans_begin2(1), 0);
            EXPECT_EQ(sqli_trans_commit(), 0);
        }
    }
}

} // namespace
