/* The run time over an association with a communication support module in its chain:
 * the stand-in server's sqlhosts entry and the client's both name the test module (a
 * keyed integrity check on every message), and the run time connects, opens a database
 * and runs transactions through it; the server's answer comes in two parts, a
 * preliminary one before the module's handshake and the final one (an acceptance or a
 * refusal) through the module; a byte changed in transit (a test proxy between the
 * two) is refused with the module's code and the connection dropped; a client holding
 * another key, and entries naming a module the configuration lacks, are refused with
 * their codes and texts. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/rmsg.h"
#include "dbclient/esql/capture_proxy.h"
#include "dbclient/esql/live_server_fixture.h"

namespace {

class SqCsm : public LiveServerTest {
protected:
    std::string key1, key2, cfg;

    /* The test module with the first key in the configuration both sides read. */
    void configure() override
    {
        key1 = srv.dir + "/key1";
        key2 = srv.dir + "/key2";
        std::ofstream(key1) << "the first key of the test, 32 b";
        std::ofstream(key2) << "the other key of the test, 32 b";
        chmod(key1.c_str(), 0600);
        chmod(key2.c_str(), 0600);
        cfg = srv.dir + "/concsm.cfg";
        std::ofstream(cfg) << "# the test module\nMAC(\"" CSM_MAC_PATH "\", \"\", \"keyfile="
                           << key1 << "\")\n";
        setenv("TESSARONCONCSMCFG", cfg.c_str(), 1);
        srv.options = "r=0,csm=(MAC)";
        server_env = {"TESSARONCONCSMCFG=" + cfg};
    }

    void TearDown() override
    {
        LiveServerTest::TearDown();
        unsetenv("TESSARONCONCSMCFG");
    }

    /* The client's own entry for the server: another port or other options. */
    void client_entry(int port, const std::string &options)
    {
        std::ofstream(srv.sqlhosts()) << srv.name << " onsoctcp 127.0.0.1 " << port << " "
                                      << options << "\n";
    }

    static std::string message(int code)
    {
        char buf[512] = "";
        rgetmsg(code, buf, sizeof buf);
        return buf;
    }
};

TEST_F(SqCsm, a_database_and_transactions_run_through_the_module)
{
    Proxy px(srv.port);
    client_entry(px.port, "r=0,csm=(MAC)");
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlcode << " " << sqlca.sqlerrm;
    ASSERT_NE(CheckGlobInit()->curconn, nullptr);
    EXPECT_EQ(sqli_trans_begin2(1), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_trans_commit(), 0);
    EXPECT_EQ(sqli_trans_begin2(1), 0);
    EXPECT_EQ(sqli_trans_rollback(), 0);
    EXPECT_LT(sqli_trans_commit(), 0) << "no transaction is open";
    EXPECT_EQ(sqli_db_close(), 0);
    EXPECT_EQ(sqli_db_open("nosuch", 0), -329) << "the server's own refusals pass unchanged";
    EXPECT_EQ(sqli_db_open("proj", 0), 0);
    sqli_connect_close(SQ_CONN_ALL, nullptr, 1, 1);
    EXPECT_EQ(sqlca.sqlcode, 0);
    /* Every message after the connect answer went in the module's frames: the
     * handshake's hello first, each data frame longer by its header and tag. */
    for (int k = 0; k < 200 && !px.client_closed; k++)
        usleep(10000);
    std::lock_guard<std::mutex> g(px.m);
    const uint8_t hello[] = {0, 0, 0, 49, 'H'};
    EXPECT_NE(std::search(px.up.begin(), px.up.end(), hello, hello + 5), px.up.end())
        << "the module's hello follows the connect request";
}

/* Rows of the control code written, read, changed and rolled back through the module. */
TEST_F(SqCsm, rows_and_transactions_of_the_control_code_run_through_the_module)
{
    client_entry(srv.port, "r=0,csm=(MAC)");
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    int id = 4711;
    char info[256] = "through the module";
    int16_t ind = 0;
    sqlvar idv{}, infov{}, outv{};
    idv.sqltype = CINTTYPE;
    idv.sqllen = sizeof(int);
    idv.sqldata = reinterpret_cast<char *>(&id);
    infov.sqltype = CCHARTYPE;
    infov.sqllen = sizeof info;
    infov.sqldata = info;
    char got[256] = "";
    outv.sqltype = CCHARTYPE;
    outv.sqllen = sizeof got;
    outv.sqldata = got;
    outv.sqlind = &ind;
    static sqli_curs_rec sel;
    static sqli_stmt_rec ins, upd;
    const char *select_text = "select info from control where id = ?";
    const char *insert_text = "insert into control ( id , nextid , info ) values ( ? , 0 , ? )";
    const char *update_text = "update control set info = ? where id = ?";
    sqlvar insv[] = {idv, infov};
    sqlvar updv[] = {infov, idv};

    ASSERT_EQ(sqli_trans_begin2(1), 0);
    EXPECT_EQ(sqli_stmt(1, &ins, insert_text, 2, insv, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0)
        << sqlca.sqlerrm;
    EXPECT_EQ(sqli_stmt(1, &ins, insert_text, 2, insv, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), -239)
        << "the server's errors pass the module unchanged";
    EXPECT_EQ(sqli_trans_commit(), 0);
    EXPECT_EQ(sqli_slct(1, &sel, select_text, 1, &idv, 1, &outv, 1, 0, nullptr, 0), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqlca.sqlerrd[2], 1) << "the committed row is read back";

    ASSERT_EQ(sqli_trans_begin2(1), 0);
    snprintf(info, sizeof info, "changed");
    EXPECT_EQ(sqli_stmt(1, &upd, update_text, 2, updv, nullptr, nullptr, nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(sqlca.sqlerrd[2], 1);
    EXPECT_EQ(sqli_trans_rollback(), 0);
    EXPECT_EQ(sqli_slct(1, &sel, select_text, 1, &idv, 1, &outv, 1, 0, nullptr, 0), 0)
        << "the rollback kept the row";
    EXPECT_EQ(sqli_exec_immed("delete from control where id = 4711"), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_slct(1, &sel, select_text, 1, &idv, 1, &outv, 1, 0, nullptr, 0), SQLNOTFOUND);
    EXPECT_EQ(sqli_db_close(), 0);
}

/* The server's side of one connect as the proxy saw it: the tag of the answer behind
 * the session header, then the kinds of the module's frames in order, and the first
 * four bytes of the first data frame's payload. */
struct Downstream {
    int header_type = -1, tag = -1;
    std::string kinds;
    std::vector<uint8_t> first_data;
};

Downstream read_down(const std::vector<uint8_t> &d)
{
    Downstream r;
    if (d.size() < 8)
        return r;
    r.header_type = d[2];
    r.tag = d[6] << 8 | d[7];
    size_t at = size_t(d[0] << 8 | d[1]);
    while (at + 5 <= d.size()) {
        const size_t len = size_t(d[at]) << 24 | size_t(d[at + 1]) << 16 | size_t(d[at + 2]) << 8 | d[at + 3];
        const char kind = char(d[at + 4]);
        r.kinds += kind;
        if (kind == 'D' && r.first_data.empty() && at + 9 <= d.size())
            r.first_data.assign(d.begin() + long(at + 5), d.begin() + long(at + 9));
        at += 4 + len;
    }
    return r;
}

TEST_F(SqCsm, the_answer_comes_in_two_parts_around_the_modules_handshake)
{
    struct Case {
        const char *database;
        int sqlcode;
        int refused;  // the refusal word of the final answer
    } cases[] = {{"proj", 0, 0}, {"nosuch", -329, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.database);
        Downstream d;
        {
            Proxy px(srv.port);
            client_entry(px.port, "r=0,csm=(MAC)");
            /* A connect naming its database: the server opens it before its final answer. */
            sqli_connect_open(1, SQ_CONN_NAMED, (std::string(k.database) + "@" + srv.name).c_str(),
                              "c", nullptr, 0);
            EXPECT_EQ(sqlca.sqlcode, k.sqlcode) << sqlca.sqlerrm;
            sqli_connect_close(SQ_CONN_ALL, nullptr, 1, 1);
            for (int w = 0; w < 300 && !px.client_closed; w++)
                usleep(10000);
            std::lock_guard<std::mutex> g(px.m);
            d = read_down(px.down);
        }
        /* The preliminary answer accepts the connection and carries tag 110; the module's
         * reply follows it; the final answer (tag 111 and its refusal word) is the first
         * message through the module. */
        EXPECT_EQ(d.header_type, 2);
        EXPECT_EQ(d.tag, 110);
        ASSERT_GE(d.kinds.size(), 2u) << d.kinds;
        EXPECT_EQ(d.kinds.substr(0, 2), "RD") << d.kinds;
        const std::vector<uint8_t> want{0, 111, 0, uint8_t(k.refused)};
        EXPECT_EQ(d.first_data, want);
        if (k.refused != 0) {
            EXPECT_EQ(d.kinds, "RD") << "nothing follows a refusal";
        }
    }
}

TEST_F(SqCsm, a_byte_changed_in_transit_is_refused_and_the_connection_dropped)
{
    Proxy px(srv.port);
    px.flip_at = 53 + 5 + 2;  // inside the first data frame after the module's reply
    client_entry(px.port, "r=0,csm=(MAC)");
    const int r = sqli_db_open("proj", 0);
    EXPECT_EQ(r, -5004) << sqlca.sqlerrm;
    EXPECT_NE(message(-5004).find("integrity check"), std::string::npos);
    for (int k = 0; k < 300 && !px.client_closed; k++)
        usleep(10000);
    EXPECT_TRUE(px.client_closed) << "the client dropped the connection";
    EXPECT_NE(sqli_trans_begin2(1), 0) << "nothing more goes over it";
}

TEST_F(SqCsm, refusals_give_their_codes_and_texts)
{
    struct Case {
        std::string options;
        int code;
        const char *text;   // in the error text (sqlerrm), or null
        const char *words;  // in the message file's text
    };
    const Case cases[] = {
        {"r=0,csm=(MAC,\"" + key2 + "\")", -5003, "the keys differ", "refused"},
        {"r=0,csm=(NOSUCH)", -14502, "NOSUCH", "not in the module configuration"},
    };
    for (const Case &c : cases) {
        client_entry(srv.port, c.options);
        EXPECT_EQ(sqli_db_open("proj", 0), c.code) << c.options << " " << sqlca.sqlerrm;
        if (c.text != nullptr) {
            EXPECT_NE(strstr(sqlca.sqlerrm, c.text), nullptr) << c.options << ": " << sqlca.sqlerrm;
        }
        EXPECT_NE(message(c.code).find(c.words), std::string::npos) << message(c.code);
        EXPECT_EQ(CheckGlobInit()->curconn, nullptr) << c.options;
    }
    /* The server goes on serving clients that hold its key. */
    client_entry(srv.port, "r=0,csm=(MAC)");
    EXPECT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
}

} // namespace
