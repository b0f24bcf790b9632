#define QVD_SRC "tests/dbutil/dbu_test"
/*
 * The database utility layer: control rows, opening and closing, lock mode and
 * isolation, its own transactions, table locks, the statistics refresh, statement
 * texts, and its message output.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "dbi/db_fixture.h"
#include "dbutil/dbu.h"
#include "port/message.h"

namespace {

using dbtest::DBNAME;
using dbtest::DbTest;

class Dbu : public DbTest {
  protected:
    void SetUp() override
    {
        DbTest::SetUp();
        ASSERT_EQ(Dbu_open(DBNAME, DBU_SHARED), 1);
    }
    void TearDown() override
    {
        if (Dbu_is_open())
            Dbu_close();
        DbTest::TearDown();
    }
    /* The info and nextid of a control row, "none" when it is missing. */
    static std::string row(int id)
    {
        char info[256] = {};
        int nextid = -7;
        int16_t ind = 0, nind = 0;
        sqlvar in{};
        in.sqltype = CINTTYPE;
        in.sqllen = sizeof(int);
        in.sqldata = reinterpret_cast<char *>(&id);
        sqlvar out[2] = {};
        out[0].sqltype = CVCHARTYPE;
        out[0].sqllen = sizeof info;
        out[0].sqldata = info;
        out[0].sqlind = &ind;
        out[1].sqltype = CINTTYPE;
        out[1].sqllen = sizeof(int);
        out[1].sqldata = reinterpret_cast<char *>(&nextid);
        out[1].sqlind = &nind;
        static sqli_curs_rec rec;
        sqli_slct(1, &rec, "select info, nextid from control where id = ?", 1, &in, 2, out, 1, 0, nullptr, 0);
        if (sqlca.sqlcode == SQLNOTFOUND)
            return "none";
        return std::string(info) + "|" + (nind < 0 ? "null" : std::to_string(nextid));
    }
};

TEST_F(Dbu, control_rows_are_read_written_and_cut_to_255_characters)
{
    EXPECT_STREQ(Dbu_get_dbversion(), "1.0");
    EXPECT_STREQ(Dbu_get_schema_version(), "0112");
    EXPECT_EQ(Dbu_get_dbpath(), dbdir) << "the database tool's row";
    ASSERT_EQ(sql("delete from control where id = 2"), 0);
    EXPECT_STREQ(Dbu_get_dbpath(), "") << "a missing row reads as the empty text";
    ASSERT_EQ(Dbu_set_dbpath(std::string(300, 'p').c_str()), 1);
    EXPECT_EQ(row(2), std::string(255, 'p') + "|0") << "a new row has nextid 0";
    EXPECT_EQ(Dbu_get_dbpath(), std::string(255, 'p'));
    ASSERT_EQ(Dbu_set_schema_version("0113"), 1);
    EXPECT_EQ(row(3).substr(0, 5), "0113|") << "an existing row is updated";
    ASSERT_EQ(Dbu_set_dbversion("2.0"), 1);
    EXPECT_STREQ(Dbu_get_dbversion(), "1.0") << "the version is kept once read";
    EXPECT_STREQ(Dbu_get_dbversion_d(), "2.0");
}

TEST_F(Dbu, lock_mode_and_isolation_are_remembered_on_success)
{
    struct {
        int mode, result, remembered;
    } modes[] = {{1, 1, 1}, {2, 1, 2}, {0, 1, 0}, {7, 0, 0}};
    testing::internal::CaptureStderr();
    for (const auto &m : modes) {
        EXPECT_EQ(Dbu_set_lock_mode(m.mode), m.result) << m.mode;
        EXPECT_EQ(Dbu_get_lock_mode(), m.remembered);
    }
    for (int level : {0, 3, 2}) {
        EXPECT_EQ(Dbu_set_iso_level(level), 1);
        EXPECT_EQ(Dbu_get_iso_level(), level);
    }
    EXPECT_EQ(Dbu_set_iso_level(9), 0);
    EXPECT_EQ(Dbu_get_iso_level(), 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: unknown lock mode: 7 in function dbu_set_lock_mode"), std::string::npos) << err;
    EXPECT_NE(err.find("ERROR: unknown isolation level: 9 in function dbu_set_iso_level"), std::string::npos);
}

TEST_F(Dbu, the_full_statistics_refresh_runs_every_statement)
{
    Tsr_stmt_count_reset();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Dbu_update_statistics(1), 1);
    EXPECT_EQ(Dbu_update_statistics(0), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no statement failed";
    EXPECT_EQ(Tsr_stmt_count(), 38);
    EXPECT_EQ(out, "Updating statistics ...\nUpdating statistics low ...\n");
}

TEST_F(Dbu, a_failing_statistics_statement_stops_the_refresh)
{
    Tsr_hook_fail("relate( to_cv )", 1, -242, -107);
    Tsr_stmt_count_reset();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Dbu_update_statistics(1), 0);
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Tsr_stmt_count(), 33);
    EXPECT_NE(err.find("Function: dbu_exec\nTESSARON: -242, ISAM: -107\n"), std::string::npos) << err;
    EXPECT_NE(err.find("ERROR:  Failed to update statistics on TESSARON database projdb\n"), std::string::npos);
}

TEST_F(Dbu, four_isam_codes_print_fixed_texts)
{
    struct {
        int isam;
        const char *text;
    } cases[] = {{-143, "Database is busy. Please retry your operation.\n"},
                 {-131, "Dbspace is full."},
                 {-129, "Number of users exceed"},
                 {-100, "Cannot insert new record"}};
    for (const auto &c : cases) {
        Tsr_hook_fail("where id = 99", 1, -346, c.isam);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Dbu_exec("update control set info = 'x' where id = 99"), 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("ERROR:  ", 0), 0u) << err;
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        EXPECT_NE(err.find("TESSARON: -346, ISAM: " + std::to_string(c.isam) + "\n\n"), std::string::npos);
    }
}

TEST_F(Dbu, statements_and_single_values)
{
    int code = 0, isam = 0;
    EXPECT_EQ(Dbu_exec_quiet("update no_such_table set a = 1", &code, &isam), 0);
    EXPECT_LT(code, 0);
    EXPECT_EQ(Dbu_exec_quiet("update control set info = 'x' where id = 99", &code, &isam), 1);
    EXPECT_EQ(Dbu_fetch_long_val("select id from control where id = 3"), 3);
    EXPECT_EQ(Dbu_fetch_long_val("select id from control where id = 12345"), -1) << "no row";
    ASSERT_EQ(sql("insert into control ( id ) values ( 77 )"), 0);
    EXPECT_EQ(Dbu_fetch_long_val("select nextid from control where id = 77"), -1) << "NULL";
    testing::internal::CaptureStderr();
    EXPECT_EQ(Dbu_fetch_long_val("select nothing from nowhere"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Function: dbu_fetch_long_val"), std::string::npos);
    EXPECT_EQ(Dbu_is_cm(), 1);
}

TEST_F(Dbu, transactions_nest_and_a_failed_commit_rolls_back)
{
    EXPECT_EQ(Dbu_start(), 1);
    EXPECT_EQ(Dbu_start(), 2);
    EXPECT_EQ(Dbu_cancel(2), 1);
    EXPECT_EQ(Dbu_start(), 0);
    EXPECT_EQ(Dbu_commit(1), 0);
    EXPECT_EQ(Dbu_cancel(1), 1);
    EXPECT_EQ(Dbu_intransac(), 0);
    ASSERT_EQ(sql("delete from control where id = 2"), 0);
    ASSERT_EQ(Dbu_start(), 1);
    ASSERT_EQ(Dbu_set_dbpath("/new"), 1);
    Tsr_hook_fail("commit work", 1, -243, -143);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Dbu_commit(1), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Function: dbu_commit"), std::string::npos);
    EXPECT_EQ(Dbu_intransac(), 0);
    EXPECT_EQ(row(2), "none") << "rolled back";
    EXPECT_EQ(Dbu_start(), 1);
    EXPECT_DEATH(Dbu_commit(0), "Assertion failed");
    EXPECT_EQ(Dbu_commit(1), 1);
}

TEST_F(Dbu, locking_takes_every_table_and_a_failure_releases_them)
{
    ASSERT_EQ(Dbu_close(), 1);
    testing::internal::CaptureStdout();
    int depth = Dbu_lock(DBNAME);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(Dbu_unlock(depth), 1);
    EXPECT_EQ(Dbu_intransac(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "opening database projdb...\nlocked database projdb\nunlocked database.\n");
    ASSERT_EQ(Dbu_close(), 1);
    struct {
        const char *table;
        int result;
    } cases[] = {{"lock table control", 0}, {"lock table bsite", -1}};
    for (const auto &c : cases) {
        Tsr_hook_clear();
        Tsr_hook_fail(c.table, 1, -289, -107);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(Dbu_lock(DBNAME), c.result) << c.table;
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(Dbu_intransac(), 0) << "the locks taken were released";
        ASSERT_EQ(Dbu_close(), 1);
    }
}

TEST_F(Dbu, open_close_and_activity)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(Dbu_active(DBNAME), DBU_IN_USE) << "this layer has it open";
    ASSERT_EQ(Dbu_close(), 1);
    EXPECT_EQ(Dbu_close(), 0);
    EXPECT_EQ(Dbu_active(""), DBU_NO_DATABASE);
    EXPECT_EQ(Dbu_active("no_such_db"), DBU_NO_DATABASE);
    EXPECT_EQ(Dbu_active(DBNAME), DBU_NOT_IN_USE);
    EXPECT_EQ(Dbu_open(DBNAME, 5), 0);
    EXPECT_EQ(Dbu_open_quietly("no_such_db", DBU_SHARED), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Database is not opened yet."), std::string::npos);
    EXPECT_NE(err.find("unknown mode 5 in function dbu_open"), std::string::npos);
    EXPECT_EQ(err.find("no_such_db"), std::string::npos) << "the quiet open says nothing";

    /* Another process holding the database open makes it active. */
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        char c = leave_parent_connection() && sqli_db_open(DBNAME, 0) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(Dbu_active(DBNAME), DBU_IN_USE);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    /* Over the wire the server ends the dead child's session once it sees the connection
     * close, a moment after the child is gone. */
    int active = Dbu_active(DBNAME);
    for (int i = 0; wire_env::wire && i < 100 && active == DBU_IN_USE; i++) {
        usleep(50000);
        active = Dbu_active(DBNAME);
    }
    EXPECT_EQ(active, DBU_NOT_IN_USE);
    EXPECT_EQ(Dbu_is_open(), 0) << "the probe leaves it closed";
}

TEST(DbuMessages, texts_are_printed_unchanged_with_their_prefix)
{
    struct {
        int type;
        const char *expected;
    } cases[] = {{MESSAGE_OUT, "100% done\n"},
                 {MESSAGE_WARNING, "WARNING:  100% done\n"},
                 {MESSAGE_ERROR, "ERROR:  100% done\n"},
                 {MESSAGE_FATAL, "FATAL ERROR:  100% done\n"},
                 {MESSAGE_ERR, "100% done\n"},
                 {MESSAGE_DEBUG, ""},
                 {9, "Unknown message type = 9.\n100% done\n"}};
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        Dbu_message_out("100% done\n", c.type);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected) << c.type;
    }
}

TEST(DbuMessages, small_helpers)
{
    EXPECT_EQ(Dbu_set_verbosity(4), 4);
    EXPECT_EQ(Dbu_get_verbosity(), 4);
    EXPECT_STREQ(Dbu_get_user_password("pw"), "pw");
    EXPECT_EQ(Dbu_auth(), 0);
    EXPECT_EQ(Dbu_dbaopen(), 1);
    char out[64];
    EXPECT_EQ(Dbu_encrypt_info(out, sizeof out, "secret"), 1);
    EXPECT_EQ(strlen(out), 12u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Dbu_encrypt_info(out, 8, "secret"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR:  "), std::string::npos);
}

} // namespace
