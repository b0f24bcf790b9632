/*
 * The Oracle build's session, transactions and error mapping, on a database of
 * qvd_dbcreate --oracle through the Oracle client stand-in. Each test runs in a process
 * of its own: the session, the client and the product's kept files are process-wide.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dbcreate.h"
#include "dbi/dbad.h"
#include "dbi/dbs.h"
#include "dbi/dbs_oracle.h"
#include "dbi/dbt.h"
#include "dbutil/dbu.h"
#include "emi/estk.h"
#include "oraclient.h"

namespace {

class OraSession : public ::testing::Test {
  public:
    std::string root, dbdir, home;
    void SetUp() override
    {
        root = ::testing::TempDir() + "dbsora_" + std::to_string(getpid());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/data");
        std::filesystem::create_directories(root + "/home/etc");
        dbdir = root + "/proj";
        home = root + "/home";
        setenv("ORACLE_DATA", (root + "/data").c_str(), 1);
        setenv("ORACLE_SID", "ORCL", 1);
        setenv("QVD_HOME", home.c_str(), 1);
        unsetenv("QVD_ENG_DEBUG");
        char err[512] = {};
        ASSERT_EQ(Tsr_dbcreate_oracle(dbdir.c_str(), "projdb", "ORCL", 0, err, sizeof err), 0) << err;
        struct passwd *pw = getpwuid(geteuid());
        ASSERT_NE(pw, nullptr);
        ASSERT_EQ(Ora_set_user(pw->pw_name, "EXTERNAL", "projdb", 0), 0);
    }
    void TearDown() override
    {
        Dbs_close();
        estk_clear(0);
        Ora_hook_clear();
        std::filesystem::remove_all(root);
    }
    void write_oracledb(const std::string &text) { std::ofstream(dbdir + "/db/oracledb", std::ios::trunc) << text; }
    int open() { return Dbs_init((dbdir + "/db").c_str()) && Dbs_open(dbdir.c_str()); }
    static std::vector<int> messages()
    {
        std::vector<int> numbers;
        while (!estk_empty(0)) {
            numbers.push_back(estk_top(0));
            estk_pop(0);
        }
        return numbers;
    }
    static std::string top_text()
    {
        const char *t = estk_empty(0) ? nullptr : estk_gettop(0);
        return t != nullptr ? t : "";
    }
    static void set_sqlca(int code, const std::string &text)
    {
        sqlca.sqlcode = code;
        size_t n = std::min(text.size(), sizeof sqlca.sqlerrm.sqlerrmc);
        memcpy(sqlca.sqlerrm.sqlerrmc, text.data(), n);
        sqlca.sqlerrm.sqlerrml = static_cast<uint16_t>(n);
    }
};

TEST_F(OraSession, the_schema_name_from_the_first_line_of_oracledb)
{
    const struct {
        const char *text; /* nullptr: no file */
        const char *schema;
        int msgno;
    } cases[] = {
        {"/ora/data/projdb@ORCL\n", "projdb", 0},
        {"projdb@ORCL   \nsecond line\n", "projdb", 0},
        {"projdb", "projdb", 0},
        {"", nullptr, 14504},
        {"   \t\n", nullptr, 14502},
        {"/ora/data/\n", nullptr, 14522},
        {"/ora/projdb;drop table compver@ORCL\n", nullptr, 14522}, /* only an identifier */
        {"/ora/x y\n", nullptr, 14522},
        {"/ora/'x'\n", nullptr, 14522},
        {nullptr, nullptr, 14503},
    };
    for (const auto &c : cases) {
        if (c.text != nullptr)
            write_oracledb(c.text);
        else
            std::filesystem::remove(dbdir + "/db/oracledb");
        const char *schema = dbad_get_dbname(dbdir.c_str());
        if (c.schema != nullptr) {
            ASSERT_NE(schema, nullptr) << c.text;
            EXPECT_STREQ(schema, c.schema);
            EXPECT_TRUE(messages().empty());
        } else {
            EXPECT_EQ(schema, nullptr) << (c.text ? c.text : "no file");
            std::string file = dbdir + "/db/oracledb";
            EXPECT_NE(top_text().find(file), std::string::npos) << top_text();
            EXPECT_EQ(messages(), std::vector<int>{c.msgno}) << (c.text ? c.text : "no file");
        }
    }
}

TEST_F(OraSession, the_four_connect_texts)
{
    const struct {
        bool database, remote;
        const char *text;
    } cases[] = {
        {false, false, "/"},
        {false, true, "/@ORCL"},
        {true, false, "qvd_root/pw"},
        {true, true, "qvd_root/pw@ORCL"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dbsora::connect_text(c.database, c.remote, "qvd_root", "pw", "ORCL"), c.text);
    EXPECT_FALSE(dbsora::is_remote(nullptr, "here")) << "HOSTNAME unset is local";
    EXPECT_FALSE(dbsora::is_remote("here", "here"));
    EXPECT_TRUE(dbsora::is_remote("there", "here"));
}

TEST_F(OraSession, opens_names_the_back_end_nests_and_closes)
{
    EXPECT_STREQ(Dbs_platform(), "oracle") << "before the open too";
    testing::internal::CaptureStdout();
    ASSERT_EQ(open(), 1) << top_text();
    EXPECT_EQ(Dbs_is_open(), 1);
    EXPECT_EQ(Dbs_get_iso_level(), 1);
    EXPECT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Dbt_start(), 2);
    EXPECT_EQ(Dbs_set_db_perm_cache_state(3), 1);
    Ora_hook_fail("COMMIT", 1, -60); /* the inner commit sends nothing */
    EXPECT_EQ(Dbt_commit(2), 1);
    Ora_hook_clear();
    EXPECT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(Dbs_db_perm_cache_state(), 3);
    EXPECT_EQ(Dbs_close(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Local connection to Oracle. (external OS authentication)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Opened OXB Halvorin Tarquen Release 1.0 db " + dbdir + " dbname projdb.\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Closed db " + dbdir + ".\n"), std::string::npos) << out;
    EXPECT_FALSE(Ora_connected()) << "COMMIT WORK RELEASE ended the connection";
    EXPECT_TRUE(messages().empty());
}

TEST_F(OraSession, the_outermost_commit_reaches_the_server_and_its_failure_is_mapped)
{
    ASSERT_EQ(open(), 1) << top_text();
    EXPECT_EQ(Dbt_start(), 1);
    Ora_hook_fail("COMMIT", 1, -60);
    EXPECT_EQ(Dbt_commit(1), 0);
    std::vector<int> m = messages();
    ASSERT_FALSE(m.empty());
    EXPECT_NE(std::find(m.begin(), m.end(), 14505), m.end());
}

TEST_F(OraSession, closing_inside_a_transaction_rolls_back)
{
    ASSERT_EQ(open(), 1) << top_text();
    EXPECT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Dbs_set_db_perm_cache_state(1), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Dbs_close(), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(messages(), std::vector<int>{14509});
    ASSERT_EQ(open(), 1) << top_text();
    EXPECT_EQ(Dbs_db_perm_cache_state(), 2) << "the update was rolled back";
}

/* The failures of the open, each on a fresh process state. */
TEST_F(OraSession, open_failures)
{
    const struct {
        const char *what;
        std::function<void(OraSession &)> setup;
        int msgno;
        const char *text; /* a piece of the newest message, or "" */
    } cases[] = {
        {"ORACLE_SID unset", [](OraSession &) { unsetenv("ORACLE_SID"); }, 14524, "ORACLE_SID"},
        {"the connect is refused", [](OraSession &t) { std::filesystem::remove(t.root + "/data/users"); }, 14518,
         "ORA-01017"},
        {"the schema switch fails", [](OraSession &) { Ora_hook_fail("current_schema", 1, -1435); }, 14518,
         "(Function dbs_open)."},
        {"the isolation level fails busy", [](OraSession &) { Ora_hook_fail("isolation level", 1, -60); }, 14505,
         "dbs_set_iso_level"},
        {"the schema name is no identifier", [](OraSession &t) { t.write_oracledb("/x/projdb;x\n"); }, 14522, ""},
    };
    for (const auto &c : cases) {
        c.setup(*this);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Dbs_init((dbdir + "/db").c_str()) && Dbs_open(dbdir.c_str()), 0) << c.what;
        testing::internal::GetCapturedStdout();
        std::string text = top_text();
        EXPECT_NE(text.find(c.text), std::string::npos) << c.what << ": " << text;
        std::vector<int> m = messages();
        ASSERT_FALSE(m.empty()) << c.what;
        EXPECT_EQ(m.front(), c.msgno) << c.what;
        EXPECT_EQ(Dbs_is_open(), 0);
        if (Ora_connected())
            Ora_commit_release();
        Ora_hook_clear();
        setenv("ORACLE_SID", "ORCL", 1);
        struct passwd *pw = getpwuid(geteuid());
        Ora_set_user(pw->pw_name, "EXTERNAL", "projdb", 0);
        write_oracledb("/projdb@ORCL\n");
    }
}

TEST_F(OraSession, a_database_without_a_version_row_does_not_open)
{
    ASSERT_EQ(Ora_connect("/"), 0);
    ASSERT_EQ(Ora_exec_immediate("delete from control where id = 1"), 0);
    ASSERT_EQ(Ora_commit_release(), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Version not found in database."), std::string::npos);
    EXPECT_EQ(Dbs_is_open(), 0);
}

TEST_F(OraSession, database_authentication_without_the_posted_password_fails)
{
    std::ofstream(home + "/etc/DBMS_AUTHENT") << "Database\n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(open(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(messages(), std::vector<int>{14527});
    EXPECT_EQ(out.find("connection to Oracle"), std::string::npos) << "no connect was tried";
}

TEST_F(OraSession, error_mapping_by_sqlcode)
{
    const std::string seventy(70, 'e');
    const struct {
        int code;
        std::string text;
        int msgno;
        std::string expect; /* the message text */
    } cases[] = {
        {-60, "ORA-00060: deadlock detected", 14505,
         "Database is busy. Please retry your operation (Function dbat_create)."},
        {-1, "ORA-00001: unique constraint (X) violated", 14506, "Cannot insert new record"},
        {-942, "ORA-00942: table or view does not exist", 14518,
         "Oracle:  ORA-00942: table or view does not exist\t\t(Function dbat_create)."},
        {-600, seventy, 14518, "Oracle:  " + seventy + "\t\t(Function dbat_create)."},
        {-600, "ends in a newline\n", 14518, "Oracle:  ends in a newline\n\t\t(Function dbat_create)."},
    };
    for (const auto &c : cases) {
        set_sqlca(c.code, c.text);
        EXPECT_STREQ(Dbad_sqlerr("dbat_create"), "dbat_create");
        EXPECT_NE(top_text().find(c.expect), std::string::npos) << c.code << ": " << top_text();
        EXPECT_EQ(estk_topsev(0), 2);
        EXPECT_EQ(messages(), std::vector<int>{c.msgno}) << c.code;
        EXPECT_EQ(Dbad_is_sqlerr_dupkey(), c.code == -1 ? 1 : 0);
    }
    for (int code : {0, ORA_NOTFOUND}) {
        set_sqlca(code, "");
        EXPECT_EQ(Dbad_is_sqlerr_dupkey(), 0) << code;
    }
}

TEST_F(OraSession, the_utility_error_print_removes_one_newline)
{
    set_sqlca(-942, "ORA-00942: table or view does not exist\n");
    testing::internal::CaptureStderr();
    Dbu_sqlerr("dbu_exec");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ORA-00942: table or view does not exist\nFunction: dbu_exec\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("exist\n\n"), std::string::npos) << err;
}

} // namespace
