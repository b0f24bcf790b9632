// Runs the mode-file reader on temporary files alone, then the session calls against a database
// directory from the DbTest fixture. There the order is Dbs_init, Dbs_open, Dbs_close, and a test
// puts its files and environment variables in place before the call that reads them. Results are
// judged by the return value, 1 or 0, by the message numbers that messages() hands over and
// clears, and by captured output. Environment and case modes belong to the whole process, so the
// table tests set them again for each row.
#define QVD_SRC "tests/dbi/dbs_test"
/*
 * The database session: reading KEY=value mode files, the start-up for a database
 * directory, opening through the database-name file, isolation levels, closing, and the
 * switches that make the session talk.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "db_fixture.h"
#include "dbi/dbi.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"
#include "dbutil/dbu.h"
#include "port/env.h"
#include "port/path.h"
#include "port/str.h"

namespace {

/* A temporary mode file with the text, positioned at its end as a writer leaves it. */
class ModeFile : public ::testing::Test {
  protected:
    // Owned by the fixture; null until the first with(), and closed by the next with() or by
    // TearDown.
    FILE *file = nullptr;
    void TearDown() override
    {
        if (file != nullptr)
            fclose(file);
    }
    // Each call closes the file before it, so a pointer from an earlier call must not be used
    // afterwards.
    FILE *with(const std::string &text)
    {
        if (file != nullptr)
            fclose(file);
        file = tmpfile();
        fputs(text.c_str(), file);
        return file;
    }
    std::string value(const std::string &text, const char *key)
    {
        const char *v = Dbs_ReadModeFromFile(with(text), key);
        return v != nullptr ? v : "<none>";
    }
};

TEST_F(ModeFile, value_follows_the_first_equals_of_the_first_line_with_the_key)
{
    // White space goes before the key is compared: "  DB PATH =  /data/my proj" is read as
    // "DBPATH=/data/myproj". Only the first equals sign splits, so "DBPATH=a=b" gives "a=b".
    struct {
        const char *text, *key, *value;
    } cases[] = {
        {"DBPATH=/data/p1\n", "DBPATH", "/data/p1"},
        {"HOSTNAME=h1\nDBPATH=/data/p1\n", "HOSTNAME", "h1"},
        {"  DB PATH =  /data/my proj \t\r\n", "DBPATH", "/data/myproj"}, /* white space anywhere goes */
        {"DBPATH=/first\nDBPATH=/second\n", "DBPATH", "/first"},
        {"DBPATH=a=b\n", "DBPATH", "a=b"},
        {"DBPATH=\n", "DBPATH", ""},
        {"DBPATH\nDBPATH=/x\n", "DBPATH", "/x"}, /* a line without "=" is no KEY=value line */
        {"# DBPATH=/commented\n", "DBPATH", "<none>"},
        {"HOSTNAME=h1\n", "DBPATH", "<none>"},
        {"", "DBPATH", "<none>"},
        {"CASE=lower", "CASE", "lower"}, /* no final newline */
    };
    for (const auto &c : cases)
        EXPECT_EQ(value(c.text, c.key), c.value) << c.text;
}

TEST_F(ModeFile, every_call_reads_from_the_start)
{
    FILE *f = with("CASE=LOWER\nFILELIMIT=12345678\n");
    // The second line is asked for first. Without a rewind in the reader, the CASE lookup after it
    // would start beyond its line and find nothing.
    ASSERT_STREQ(Dbs_ReadModeFromFile(f, "FILELIMIT"), "12345678");
    EXPECT_STREQ(Dbs_ReadModeFromFile(f, "CASE"), "LOWER");
}

TEST_F(ModeFile, long_lines_are_read_in_pieces_without_overflow)
{
    std::string line = "DBPATH=" + std::string(5000, 'x') + "\n";
    std::string v = value(line, "DBPATH");
    // Seven is the length of "DBPATH=". Key, equals sign and value together fill one piece of
    // DBS_MODELINE characters; the rest of the 5000 is dropped, not joined on.
    EXPECT_EQ(v.size(), static_cast<size_t>(DBS_MODELINE - 7));
}

TEST(DbsSession, close_with_nothing_open_answers_1_silently)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(Dbs_is_open(), 0);
    // The second close shows that the answer does not depend on an earlier close having done
    // anything.
    EXPECT_EQ(Dbs_close(), 1);
    EXPECT_EQ(Dbs_close(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}


using dbtest::DBNAME;
using dbtest::DbTest;
using dbtest::SERVER;

class DbsInit : public DbTest {};

TEST_F(DbsInit, mode_files_set_case_modes_file_limit_and_host)
{
    // A msgno of 0 expects no message, and "unset" stands for a variable that does not exist.
    // DBINFO matters only when dbmode.inf is there: without HOSTNAME it passes in the second row
    // and fails in the last. The failing rows still expect CASE_LOWER, so the case mode is applied
    // before DBINFO is checked. A file limit keeps eight characters: 123456789012 becomes
    // 12345678.
    struct Case {
        const char *what;
        const char *dbmode; /* null: no dbmode.inf */
        const char *dbinfo; /* null: no DBINFO */
        bool no_casemode;   /* QVDDB_NO_CASEMODE set */
        int result, msgno, casemode;
        const char *filelimit, *hostname;
    } cases[] = {
        {"no dbmode.inf, no DBINFO", nullptr, nullptr, false, 1, 0, CASE_PRESERVE, "", "unset"},
        {"no dbmode.inf, DBINFO without HOSTNAME", nullptr, "DBPATH=/x\n", false, 1, 0, CASE_PRESERVE, "", "unset"},
        {"dbmode.inf, no DBINFO", "CASE=LOWER\n", nullptr, false, 0, DBS_MSG_OPEN_FILE, CASE_LOWER, "", "unset"},
        {"blanks around key, equals and value", "  CASE  =  lower \nFILELIMIT=123456789012\n",
         "HOSTNAME=h1\n", false, 1, 0, CASE_LOWER, "12345678", "h1"},
        {"Lower without blanks", "CASE=Lower\n", "HOSTNAME=h2\n", false, 1, 0, CASE_LOWER, "", "h2"},
        {"UPPER keeps names", "CASE=UPPER\nFILELIMIT=99\n", "HOSTNAME=h3\n", false, 1, 0, CASE_PRESERVE, "99", "h3"},
        {"QVDDB_NO_CASEMODE", "CASE=LOWER\n", "HOSTNAME=h4\n", true, 1, 0, CASE_PRESERVE, "", "h4"},
        {"DBINFO without HOSTNAME", "CASE=LOWER\n", "DBPATH=/x\n", false, 0, DBS_MSG_NO_HOSTNAME, CASE_LOWER, "",
         "unset"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Env_Unset("HOSTNAME");
        // A leftover value shows that Dbs_init overwrites the limit even when no file names one;
        // the rows then expect an empty string.
        Env_Set("FILELIMIT", "stale");
        if (c.no_casemode)
            Env_Set("QVDDB_NO_CASEMODE", "1");
        else
            Env_Unset("QVDDB_NO_CASEMODE");
        // No row expects CASE_UPPER, so a mode that Dbs_init failed to set would show up.
        String_SetCaseMode(CASE_UPPER);
        Path_SetCaseMode(CASE_UPPER);
        remove_db_file("dbmode.inf");
        remove_db_file("DBINFO");
        if (c.dbmode != nullptr)
            write_db_file("dbmode.inf", c.dbmode);
        if (c.dbinfo != nullptr)
            write_db_file("DBINFO", c.dbinfo);
        EXPECT_EQ(Dbs_init((dbdir + "/db").c_str()), c.result);
        std::vector<int> msgs = messages();
        EXPECT_EQ(msgs.empty() ? 0 : msgs.front(), c.msgno);
        EXPECT_EQ(String_GetCaseMode(), c.casemode);
        EXPECT_EQ(Path_GetCaseMode(), c.casemode);
        const char *limit = Env_Get("FILELIMIT");
        EXPECT_STREQ(limit != nullptr ? limit : "unset", c.result == 0 && c.msgno == DBS_MSG_OPEN_FILE ? "" : c.filelimit);
        const char *host = Env_Get("HOSTNAME");
        EXPECT_STREQ(host != nullptr ? host : "unset", c.hostname);
    }
}

TEST_F(DbsInit, verbose_reports_the_missing_mode_file)
{
    // The variable only has to exist; an empty value already turns the reports on.
    Env_Set("QVDDB_VERBOSE", "");
    remove_db_file("dbmode.inf");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Dbs_init((dbdir + "/db").c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Case mode is PRESERVED, and File limit is No Limit.\n");
    EXPECT_EQ(Dbad_verbose(), 1);
    // The missing file is a message only in verbose mode; the table above expects none for it, and
    // the result is 1 both times.
    EXPECT_EQ(messages(), std::vector<int>{DBS_MSG_NO_MODEFILE});
}

TEST_F(DbsInit, verbose_reports_the_modes_read)
{
    Env_Set("QVDDB_VERBOSE", "1");
    write_db_file("dbmode.inf", "CASE=lower\nFILELIMIT=42\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Dbs_init((dbdir + "/db").c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Case mode is 'LOWER', and File limit is '42'\n");
}

class DbsOpen : public DbTest {};

TEST_F(DbsOpen, the_database_name_file_gives_the_connect_name)
{
    // The connect name is "//", the server, "/" and the last path component:
    // "/somewhere/else/projdb  " loses its blanks and directories and gives "//tsr1/projdb". An
    // empty file fails as unreadable, while a blank line is read and fails for want of a name.
    struct Case {
        const char *what;
        const char *line; /* null: no name file */
        const char *server;  /* null: TESSARONSERVER unset */
        int result, msgno;
        std::string connect;
    } cases[] = {
        {"a path with two trailing blanks", "/somewhere/else/projdb  \n", SERVER, 1, 0, "//tsr1/projdb"},
        {"a plain name", "projdb", SERVER, 1, 0, "//tsr1/projdb"},
        {"an empty line", "\n", SERVER, 0, DBS_MSG_NO_NAME, ""},
        {"only white space", "  \t \n", SERVER, 0, DBS_MSG_NO_NAME, ""},
        {"an empty file", "", SERVER, 0, DBS_MSG_READ_FILE, ""},
        {"a last component that is empty", "/data/projdb/\n", SERVER, 0, DBS_MSG_BAD_NAME, ""},
        {"no name file", nullptr, SERVER, 0, DBS_MSG_OPEN_FILE, ""},
        {"no server", "projdb\n", nullptr, 0, DBS_MSG_NO_SERVER, ""},
    };
    // One start-up serves all rows, because the name file and TESSARONSERVER are read at each
    // open.
    ASSERT_EQ(Dbs_init((dbdir + "/db").c_str()), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        remove_db_file("tessarondb");
        if (c.line != nullptr)
            write_db_file("tessarondb", c.line);
        if (c.server != nullptr)
            Env_Set("TESSARONSERVER", c.server);
        else
            Env_Unset("TESSARONSERVER");
        testing::internal::CaptureStdout();
        EXPECT_EQ(Dbs_open(dbdir.c_str()), c.result);
        testing::internal::GetCapturedStdout();
        std::vector<int> msgs = messages();
        EXPECT_EQ(msgs.empty() ? 0 : msgs.front(), c.msgno);
        // A successful open must be closed before the next row, since a second Dbs_open on an open
        // session ends the process.
        if (c.result == 1) {
            EXPECT_EQ(Dbs_connect_name(), c.connect);
            EXPECT_EQ(Dbs_is_open(), 1);
            testing::internal::CaptureStdout();
            EXPECT_EQ(Dbs_close(), 1);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "Closed db " + dbdir + ".\n");
        }
    }
}

TEST_F(DbsOpen, a_path_with_db_reads_the_same_name_file)
{
    // Both spellings must leave the same Dbs_dbpath, the directory without "/db".
    for (const std::string &path : {dbdir, dbdir + "/db"}) {
        testing::internal::CaptureStdout();
        ASSERT_EQ(Dbs_init((dbdir + "/db").c_str()), 1);
        EXPECT_EQ(Dbs_open(path.c_str()), 1) << path;
        EXPECT_EQ(Dbs_dbpath(), dbdir);
        EXPECT_EQ(Dbs_close(), 1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Opened OXB Halvorin Tarquen Release 1.0 db " + dbdir + " dbname //tsr1/projdb.\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("connection to Tessaron.\n"), std::string::npos) << out;
    }
}

TEST_F(DbsOpen, an_empty_database_version_refuses_the_open)
{
    ASSERT_EQ(Dbu_open(DBNAME, DBU_SHARED), 1);
    // The control row with id 1 holds the version that the open looks for. It is emptied over a
    // separate Dbu connection, closed again before the session starts.
    ASSERT_EQ(sql("update control set info = '' where id = 1"), 0);
    ASSERT_EQ(Dbu_close(), 1);
    ASSERT_EQ(Dbs_init((dbdir + "/db").c_str()), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Dbs_open(dbdir.c_str()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Version not found in database."), std::string::npos);
    EXPECT_EQ(Dbs_is_open(), 0);
}

TEST_F(DbsOpen, opening_twice_through_the_builtin_is_refused_and_through_c_is_fatal)
{
    testing::internal::CaptureStdout();
    open();
    EXPECT_EQ(Dbi_open(dbdir.c_str()), 0);
    EXPECT_EQ(messages(), std::vector<int>{DBI_MSG_OPEN_TWICE});
    EXPECT_EQ(Dbs_is_open(), 1);
    // The death test runs the call in a child process, so the session here stays open.
    EXPECT_DEATH(Dbs_open(dbdir.c_str()), "Assertion failed");
    testing::internal::GetCapturedStdout();
}

TEST_F(DbsOpen, isolation_levels_0_to_3_and_no_other)
{
    testing::internal::CaptureStdout();
    open();
    EXPECT_EQ(Dbs_get_iso_level(), 1);
    // Level 1 comes last so that the failed change to 3 below has a known level to leave in place.
    for (int level : {0, 2, 3, 1}) {
        EXPECT_EQ(Dbs_set_iso_level(level), 1);
        EXPECT_EQ(Dbs_get_iso_level(), level);
    }
    Tsr_hook_fail("set isolation", 1, -201, 0);
    EXPECT_EQ(Dbs_set_iso_level(3), 0);
    EXPECT_EQ(Dbs_get_iso_level(), 1);
    // A failure from the server is reported and returns 0, whereas a level outside 0 to 3 is a
    // caller's error and stops at an assertion.
    EXPECT_EQ(messages(), std::vector<int>{14517});
    EXPECT_DEATH(Dbs_set_iso_level(4), "Assertion failed");
    testing::internal::GetCapturedStdout();
}

TEST_F(DbsOpen, closing_rolls_back_an_open_transaction)
{
    testing::internal::CaptureStdout();
    open();
    ASSERT_EQ(Dbt_start(), 1);
    // Row 5 holds the permission cache state, so reading 2 after reopening proves that 'changed'
    // was never committed.
    ASSERT_EQ(sql("update control set info = 'changed' where id = 5"), 0);
    EXPECT_EQ(Dbs_close(), 1);
    EXPECT_EQ(messages(), std::vector<int>{DBS_MSG_CLOSE_ACTIVE});
    EXPECT_EQ(Dbt_intransac(), 0);
    open();
    EXPECT_EQ(Dbs_db_perm_cache_state(), 2);
    testing::internal::GetCapturedStdout();
}

TEST_F(DbsOpen, closing_after_a_commit_in_doubt_reports_it)
{
    testing::internal::CaptureStdout();
    open();
    ASSERT_EQ(Dbt_start(), 1);
    /* The commit and the rollback after it both fail: the transaction is in doubt. */
    Tsr_hook_fail("commit work", 1, -255, 0);
    // If only the commit failed, the rollback would end the transaction and the close would have
    // nothing to report.
    Tsr_hook_fail("rollback work", 1, -255, 0);
    EXPECT_EQ(Dbt_commit(1), 0);
    // Drops the messages of the failed commit, so that the check below sees only what the close
    // adds.
    messages();
    EXPECT_EQ(Dbs_close(), 1);
    EXPECT_EQ(messages(), std::vector<int>{DBS_MSG_CLOSE_COMMITTING});
    testing::internal::GetCapturedStdout();
}

TEST_F(DbsOpen, statement_echo_and_explain_follow_the_environment)
{
    // Both switches have to be set before open(), whose output already shows SET EXPLAIN ON.
    Env_Set("QVD_ENG_DEBUG", "1");
    Env_Set("QVDDB_EXPLAIN", "1");
    std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(root);
    testing::internal::CaptureStdout();
    open();
    std::string opened = testing::internal::GetCapturedStdout();
    EXPECT_NE(opened.find("SET EXPLAIN ON\n"), std::string::npos);
    EXPECT_EQ(qvd_debug, 1);
    // A fresh capture keeps the output of the open apart, because the echo of the transaction is
    // compared as a whole, blank lines included.
    testing::internal::CaptureStdout();
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbs_set_db_perm_cache_state(3), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "dbt_start \n\n\nBEGIN WORK\n"
              "dbs_set_perm_cache_state update control set info = '3' where id = 5\n"
              "dbt_commit COMMIT WORK\n\n\n\n");
    std::filesystem::current_path(here);
    EXPECT_NE(plans().find("UPDATE \"control\" SET \"info\""), std::string::npos) << plan_file();
}

} // namespace
