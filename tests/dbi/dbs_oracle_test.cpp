// Runs the session layer, the transaction calls, the error mapping, the large-object readers and
// the utility layer on a freshly created project database. OraSession builds the directories, the
// environment and the server user before each test and removes them afterwards; OraUtility adds a
// clean start for the credentials. Failures are produced by hooks that make the nth statement
// containing a given text fail with a chosen code, or by filling sqlca by hand. What went wrong is
// then read from the message stack or from captured output.
#define QVD_SRC "tests/dbi/dbs_oracle_test"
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
#include "dbi/dblob_oracle.h"
#include "dbi/dbs_oracle.h"
#include "dbi/dbt.h"
#include "dbutil/dbu.h"
#include "dbutil/dbu_oracle.h"
#include "util/mtx.h"
#include <sys/wait.h>
#include "emi/estk.h"
#include "oraclient.h"

namespace {

// Owns the directory tree of one test and the helpers that read the message stack. messages()
// empties that stack, so a test that also wants the text must call top_text() first.
class OraSession : public ::testing::Test {
  public:
    std::string root, dbdir, home;
    void SetUp() override
    {
        // The process id in the path keeps tests that run at the same time in different processes
        // apart; removing the tree first clears what an earlier run with the same id may have
        // left.
        root = ::testing::TempDir() + "dbsora_" + std::to_string(getpid());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/data");
        std::filesystem::create_directories(root + "/home/etc");
        dbdir = root + "/proj";
        home = root + "/home";
        // Set before the database is created, because the server's files go under ORACLE_DATA and
        // the same variables must hold for the later connects.
        setenv("ORACLE_DATA", (root + "/data").c_str(), 1);
        setenv("ORACLE_SID", "ORCL", 1);
        setenv("QVD_HOME", home.c_str(), 1);
        unsetenv("QVD_ENG_DEBUG");
        char err[512] = {};
        ASSERT_EQ(Tsr_dbcreate_oracle(dbdir.c_str(), "projdb", "ORCL", 0, err, sizeof err), 0) << err;
        struct passwd *pw = getpwuid(geteuid());
        ASSERT_NE(pw, nullptr);
        // The effective operating system user is registered with external authentication, which is
        // what lets the connect text "/" succeed without a password.
        ASSERT_EQ(Ora_set_user(pw->pw_name, "EXTERNAL", "projdb", 0), 0);
    }
    void TearDown() override
    {
        // The session is closed before the directory is deleted, since it works on files below it.
        // Messages and hooks are process-wide and are cleared so that nothing carries over.
        Dbs_close();
        estk_clear(0);
        Ora_hook_clear();
        std::filesystem::remove_all(root);
    }
    // Replaces the whole file, so a shorter text leaves no remains of a longer one. The temporary
    // stream is closed at the end of the statement, and the text is on disk when the function
    // returns.
    void write_oracledb(const std::string &text) { std::ofstream(dbdir + "/db/oracledb", std::ios::trunc) << text; }
    // Dbs_init gets the db subdirectory and Dbs_open the project directory above it. If the first
    // fails the second is not tried, and the answer is 0.
    int open() { return Dbs_init((dbdir + "/db").c_str()) && Dbs_open(dbdir.c_str()); }
    // Pops every message and returns the numbers newest first. A second call in a row returns an
    // empty list, which is how the tests check that nothing was reported.
    static std::vector<int> messages()
    {
        std::vector<int> numbers;
        while (!estk_empty(0)) {
            numbers.push_back(estk_top(0));
            estk_pop(0);
        }
        return numbers;
    }
    // Looks at the newest message without removing it. An empty stack or a null text becomes "",
    // because a std::string may not be built from a null pointer.
    static std::string top_text()
    {
        const char *t = estk_empty(0) ? nullptr : estk_gettop(0);
        return t != nullptr ? t : "";
    }
    // Puts an error into the client's global sqlca as a failed statement would. The text is cut to
    // the array's size and gets no terminating NUL; its length is only in sqlerrml, so code that
    // reads it must go by that.
    static void set_sqlca(int code, const std::string &text)
    {
        sqlca.sqlcode = code;
        size_t n = std::min(text.size(), sizeof sqlca.sqlerrm.sqlerrmc);
        memcpy(sqlca.sqlerrm.sqlerrmc, text.data(), n);
        sqlca.sqlerrm.sqlerrml = static_cast<uint16_t>(n);
    }
};

// The name is what remains of the first line after the last slash and before the "@", without
// trailing blanks: "/ora/data/projdb@ORCL" gives "projdb". A missing file, an empty file, a blank
// line and a name that is no identifier each have their own message number, and the last covers a
// name that is empty after the slash.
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
        // Reading the file anew for each case matters here: a name kept from the case before would
        // let the bad lines pass.
        const char *schema = dbad_get_dbname(dbdir.c_str());
        if (c.schema != nullptr) {
            ASSERT_NE(schema, nullptr) << c.text;
            EXPECT_STREQ(schema, c.schema);
            EXPECT_TRUE(messages().empty());
        } else {
            EXPECT_EQ(schema, nullptr) << (c.text ? c.text : "no file");
            std::string file = dbdir + "/db/oracledb";
            // The text is compared before messages() is called, since that call empties the stack
            // and so also prepares it for the next case.
            EXPECT_NE(top_text().find(file), std::string::npos) << top_text();
            EXPECT_EQ(messages(), std::vector<int>{c.msgno}) << (c.text ? c.text : "no file");
        }
    }
}

// The user and password appear only with database authentication, and "@ORCL" only for a remote
// server, so the two flags give four texts. A server counts as remote only if a host name is set
// and differs from this host's.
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

// Dbt_start answers the nesting level, and Dbt_commit is given that level back. Only the commit of
// level 1 goes to the server; the one of level 2 just steps out.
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
    // If the inner commit sent a COMMIT it would meet this failure and answer something other than
    // 1. The hook is removed before the outer commit, which does reach the server.
    Ora_hook_fail("COMMIT", 1, -60); /* the inner commit sends nothing */
    EXPECT_EQ(Dbt_commit(2), 1);
    Ora_hook_clear();
    EXPECT_EQ(Dbt_commit(1), 1);
    // Read after the outer commit, to show that the value set inside the nested transaction was
    // kept.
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
    // The same failure as in the nesting test, now at level 1, where it must be felt: the commit
    // answers 0 and the deadlock code becomes message 14505.
    Ora_hook_fail("COMMIT", 1, -60);
    EXPECT_EQ(Dbt_commit(1), 0);
    // 14505 is looked for anywhere in the list, so further messages beside it do not fail the
    // test.
    std::vector<int> m = messages();
    ASSERT_FALSE(m.empty());
    EXPECT_NE(std::find(m.begin(), m.end(), 14505), m.end());
}

// Closing with a transaction still open succeeds but reports 14509, and the changes are lost. The
// second open reads the value 2 and not the 1 that was set, so the update never became permanent.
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
    // Each case breaks one step on the way to an open session, from the environment through the
    // connect to the statements sent after it. setup gets the fixture itself so that it can change
    // the files of this test.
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
        // Fetched before messages() empties the stack. The number is then checked at the front of
        // the list, which is the newest message and so belongs to the same text.
        std::string text = top_text();
        EXPECT_NE(text.find(c.text), std::string::npos) << c.what << ": " << text;
        std::vector<int> m = messages();
        ASSERT_FALSE(m.empty()) << c.what;
        EXPECT_EQ(m.front(), c.msgno) << c.what;
        EXPECT_EQ(Dbs_is_open(), 0);
        // A case that fails after the connect may still hold the connection; it is ended so that
        // the next case starts by connecting.
        if (Ora_connected())
            Ora_commit_release();
        Ora_hook_clear();
        // Everything a setup may have changed is put back whichever case ran: the variable, the
        // registered user and the oracledb file. Without this the later cases would fail for the
        // reason of an earlier one.
        setenv("ORACLE_SID", "ORCL", 1);
        struct passwd *pw = getpwuid(geteuid());
        Ora_set_user(pw->pw_name, "EXTERNAL", "projdb", 0);
        write_oracledb("/projdb@ORCL\n");
    }
}

TEST_F(OraSession, a_database_without_a_version_row_does_not_open)
{
    // The row is deleted over a plain client connection, because the session layer is what is
    // being tested. Commit and release in one call also end that connection, so open() must make
    // its own.
    ASSERT_EQ(Ora_connect("/"), 0);
    ASSERT_EQ(Ora_exec_immediate("delete from control where id = 1"), 0);
    ASSERT_EQ(Ora_commit_release(), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Version not found in database."), std::string::npos);
    EXPECT_EQ(Dbs_is_open(), 0);
    /* The connection made before the failing step is gone: the next open connects anew. */
    EXPECT_EQ(Ora_connected(), 0);
    ASSERT_EQ(Ora_connect("/"), 0);
    // With the row back, the open must succeed in the same process, which shows that the failed
    // attempt left no state in the way.
    ASSERT_EQ(Ora_exec_immediate("insert into control ( id , nextid , info ) values ( 1 , 0 , '1.0' )"), 0);
    ASSERT_EQ(Ora_commit_release(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(open(), 1);
    testing::internal::GetCapturedStdout();
}

// The word "Database" in etc/DBMS_AUTHENT under QVD_HOME selects login by password. With none
// posted the open must stop with 14527 before it contacts the server, so no connection line is
// printed either.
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
    // Long enough to test a message whose end is marked by its length alone: the expected text has
    // "(Function" directly after the seventy characters, with no stray bytes between.
    const std::string seventy(70, 'e');
    // A deadlock (-60) and a duplicate key (-1) have messages of their own; other codes are
    // reported as 14518 with the server's text passed on unchanged, a trailing newline included.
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
        // The function name is returned as it was given, besides being worked into the message
        // text.
        EXPECT_STREQ(Dbad_sqlerr("dbat_create"), "dbat_create");
        EXPECT_NE(top_text().find(c.expect), std::string::npos) << c.code << ": " << top_text();
        EXPECT_EQ(estk_topsev(0), 2);
        // Empties the stack, so each case sees only its own message.
        EXPECT_EQ(messages(), std::vector<int>{c.msgno}) << c.code;
        // Still answered from sqlca after the error was reported, so a caller may report first and
        // ask afterwards.
        EXPECT_EQ(Dbad_is_sqlerr_dupkey(), c.code == -1 ? 1 : 0);
    }
    // Neither success nor "no row found" may be taken for a duplicate key.
    for (int code : {0, ORA_NOTFOUND}) {
        set_sqlca(code, "");
        EXPECT_EQ(Dbad_is_sqlerr_dupkey(), 0) << code;
    }
}

// The server's text ends in a newline and the print starts its "Function:" line on a new one. Only
// one line break may stand between them, otherwise a blank line would appear.
TEST_F(OraSession, the_utility_error_print_removes_one_newline)
{
    set_sqlca(-942, "ORA-00942: table or view does not exist\n");
    testing::internal::CaptureStderr();
    Dbu_sqlerr("dbu_exec");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ORA-00942: table or view does not exist\nFunction: dbu_exec\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("exist\n\n"), std::string::npos) << err;
}

/* The readers' blocks: the next multiple of 128 (1024) above the length plus one. */
TEST(OraLob, block_sizes)
{
    // The multiple is strictly above length plus one: 126 gives 127 and fits in 128, but 127 gives
    // 128 and so moves on to 256. For 100000 the next multiple of 128 above 100001 is 782 times
    // 128, which is 100096.
    const struct {
        uint32_t length, round, size;
    } cases[] = {{0, 128, 128}, {126, 128, 128}, {127, 128, 256}, {0, 1024, 1024}, {1023, 1024, 2048},
                 {100000, 128, 100096}};
    for (const auto &c : cases)
        EXPECT_EQ(dblob::block_size(c.length, c.round), c.size) << c.length << "/" << c.round;
}

/* Whole values of 0, 1, 64 and 100,000 characters come back NUL-terminated through the
 * Dbs_ and Dbi_ readers, the previous block handed back each time; the replace procedure
 * leaves exactly the new text. */
TEST_F(OraSession, large_texts_are_read_whole_and_replaced_exactly)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(open(), 1);
    testing::internal::GetCapturedStdout();
    int id = 800;
    OraVar key[] = {{ORA_INT, &id, 4, nullptr}};
    // The row starts with an empty large object and not with NULL, so that a select returns a
    // locator through which text can be written.
    ASSERT_EQ(Ora_write("insert into attrib ( id , name , textval ) values ( :v1 , 'big' , empty_clob() )", 1, key), 0);
    dblob::Locator loc;
    ASSERT_TRUE(loc.ok());
    int16_t ind = 0;
    OraVar out[] = {{ORA_LOCATOR, loc.addr(), 0, &ind}};
    MTXID ctx = MTX_OPEN();
    // Each reader has its own block, passed back in on the next call and replaced by the pointer
    // returned. The old pointer must not be used after that.
    char *s_block = nullptr, *i_block = nullptr;
    std::string previous;
    // The sizes rise to 100,000 and then fall to 8, 2 and 0, so leftovers of a longer value, in
    // the stored text or in the reused block, would show.
    for (size_t n : {0, 1, 64, 100000, 8, 2, 0}) {
        std::string text(n, 'x');
        for (size_t i = 0; i < n; i++)
            text[i] = static_cast<char>('A' + i % 26);
        // Oracle lets a large object be written only through a locator of a row locked for update.
        // The value is then selected again, so the readers work on what is stored.
        ASSERT_EQ(Ora_select("select textval from attrib where id = :v1 for update", 1, key, 1, out), 0);
        ASSERT_EQ(dblob::replace(loc.get(), text.data(), static_cast<uint32_t>(n)), 1) << n;
        ASSERT_EQ(Ora_select("select textval from attrib where id = :v1", 1, key, 1, out), 0);
        s_block = Dbs_handle_clob(loc.get(), s_block, ctx);
        i_block = Dbi_handle_clob(loc.get(), i_block, ctx);
        ASSERT_NE(s_block, nullptr);
        ASSERT_NE(i_block, nullptr);
        // The string is built without a length, so it also proves that the terminating NUL stands
        // right after the last character; the text itself holds only letters.
        EXPECT_EQ(std::string(s_block), text) << n << " after " << previous.size();
        EXPECT_EQ(std::string(i_block), text) << n;
        previous = text;
    }
    Mtx_close(ctx);
}

/* A binary value keeps its bytes, zeros included, and its terminator follows. */
TEST_F(OraSession, a_binary_value_reads_back_byte_for_byte)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(open(), 1);
    testing::internal::GetCapturedStdout();
    int id = 801;
    OraVar key[] = {{ORA_INT, &id, 4, nullptr}};
    ASSERT_EQ(Ora_write("insert into attrib ( id , name , binval ) values ( :v1 , 'bin' , EMPTY_BLOB() )", 1, key), 0);
    dblob::Locator loc;
    int16_t ind = 0;
    OraVar out[] = {{ORA_LOCATOR, loc.addr(), 0, &ind}};
    // The zero bytes lie inside the value, so any step that treated it as a C string would cut it
    // after the first byte.
    const char bytes[] = {3, 0, 0, 0, 'a', 0, 'c'};
    ASSERT_EQ(Ora_select("select binval from attrib where id = :v1 for update", 1, key, 1, out), 0);
    ASSERT_EQ(dblob::replace(loc.get(), bytes, sizeof bytes), 1);
    ASSERT_EQ(Ora_select("select binval from attrib where id = :v1", 1, key, 1, out), 0);
    MTXID ctx = MTX_OPEN();
    char *b = Dbs_handle_blob(loc.get(), nullptr, ctx);
    ASSERT_NE(b, nullptr);
    // Compared with an explicit length because of those zeros. The byte after the value must still
    // be NUL, although it is not part of the data.
    EXPECT_EQ(std::string(b, sizeof bytes), std::string(bytes, sizeof bytes));
    EXPECT_EQ(b[sizeof bytes], '\0');
    Mtx_close(ctx);
}

/* The utility layer's sessions and credentials. */
class OraUtility : public OraSession {
  public:
    // Clears both sources a credential could come from without a prompt, the environment and the
    // pair kept in the process, so each test decides for itself what is found.
    void SetUp() override
    {
        OraSession::SetUp();
        unsetenv("QVD_ORA_USER");
        unsetenv("QVD_ORA_PASSWD");
        Dbu_forget_user_password();
    }
    void TearDown() override
    {
        // A test may have closed its session already, so the state is asked first. The utility
        // session ends before the base deletes the files.
        if (Dbu_is_open())
            Dbu_close();
        OraSession::TearDown();
    }
};

TEST_F(OraUtility, credentials_from_the_environment_are_asked_once_and_never_exported)
{
    setenv("QVD_ORA_USER", "scott", 1);
    setenv("QVD_ORA_PASSWD", "tiger", 1);
    // One byte more than the largest credential, for the terminating NUL.
    char user[DBU_CREDENTIAL_MAX + 1], password[DBU_CREDENTIAL_MAX + 1];
    testing::internal::CaptureStdout();
    EXPECT_EQ(Dbu_get_user_password(user, password, 1), user);
    EXPECT_STREQ(getenv("QVD_ORA_USER"), "scott");
    // The variables change between the two calls, yet the second still gives "scott" and "tiger":
    // the pair is kept from the first call and the environment is not read again.
    setenv("QVD_ORA_USER", "other", 1);
    setenv("QVD_ORA_PASSWD", "other", 1);
    EXPECT_EQ(Dbu_get_user_password(user, password, 3), user);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(user, "scott");
    EXPECT_STREQ(password, "tiger");
    EXPECT_EQ(out, "") << "nothing asked";
}

TEST_F(OraUtility, credentials_are_prompted_for_and_the_password_is_not_echoed)
{
    std::string input = root + "/input";
    // Three lines: an empty user name, which is refused and asked for again, then a good one, then
    // a password with blanks around it that are removed.
    std::ofstream(input) << "\nscott\n  tiger \n";
    // Input is read from the process's stdin, so it is pointed at the prepared file before the
    // first prompt.
    ASSERT_NE(freopen(input.c_str(), "r", stdin), nullptr);
    char user[DBU_CREDENTIAL_MAX + 1], password[DBU_CREDENTIAL_MAX + 1];
    testing::internal::CaptureStdout();
    Dbu_get_user_password(user, password, 10);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(user, "scott");
    EXPECT_STREQ(password, "tiger");
    EXPECT_NE(out.find("Enter user-name who has ALTER USER privilege: "), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid user-name '' please enter again: "), std::string::npos) << out;
    EXPECT_NE(out.find("Enter password: "), std::string::npos) << out;
    EXPECT_EQ(out.find("tiger"), std::string::npos) << out;
    // The password that was typed must not turn up in the environment, where child processes would
    // inherit it.
    EXPECT_EQ(getenv("QVD_ORA_PASSWD"), nullptr);
}

TEST_F(OraUtility, isolation_levels_the_project_check_and_statistics)
{
    ASSERT_EQ(Dbu_open("projdb@ORCL", DBU_SHARED), 1);
    // The name is exported without its "@ORCL" part.
    EXPECT_STREQ(getenv("QVD_DBNAME"), "projdb");
    testing::internal::CaptureStderr();
    // Of the three levels tried only 1 is accepted. The getter near the end of the test still
    // answers 1, so a refused level does not replace the one in force.
    EXPECT_EQ(Dbu_set_iso_level(1), 1);
    EXPECT_EQ(Dbu_set_iso_level(2), 0);
    EXPECT_EQ(Dbu_set_iso_level(4), 0);
    EXPECT_EQ(Dbu_is_cm(), 1) << "the connected user's schema is another than the project's";
    EXPECT_EQ(Dbu_update_statistics(1), 1);
    EXPECT_EQ(Dbu_update_statistics(0), 1);
    /* the server's refusal: reported with the database's name, once per refresh */
    Ora_hook_fail("gather_schema_stats", 1, -20000);
    // Two hooks for the two refreshes that follow: a hook fails one statement, and both calls must
    // report a failure of their own.
    Ora_hook_fail("gather_schema_stats", 1, -20000);
    EXPECT_EQ(Dbu_update_statistics(1), 0);
    EXPECT_EQ(Dbu_update_statistics(2), 0);
    // When the query on all_tables fails, the answer is 0 as for a foreign schema; the difference
    // shows only in the printed error, which names dbu_is_cm.
    Ora_hook_fail("all_tables", 1, -942);
    EXPECT_EQ(Dbu_is_cm(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Function: dbu_set_iso_level"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown isolation level: 4"), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to update statistics on TESSARON database projdb@ORCL"), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to update statistics low on TESSARON database projdb@ORCL"), std::string::npos)
        << err;
    EXPECT_NE(err.find("Function: dbu_exec"), std::string::npos) << err;
    EXPECT_NE(err.find("Function: dbu_is_cm"), std::string::npos) << err;
    EXPECT_EQ(Dbu_get_iso_level(), 1);
    EXPECT_EQ(Dbu_set_lock_mode(2), 1);
    EXPECT_EQ(Dbu_get_lock_mode(), 2);
}

/* A schema without the project tables is no project database, whoever connects. */
TEST_F(OraUtility, an_empty_schema_is_no_project_database)
{
    std::ofstream(root + "/data/emptydb.db").close(); /* an empty SQLite file: a schema without tables */
    ASSERT_EQ(Dbu_open("emptydb@ORCL", DBU_SHARED), 1);
    // The connection works and the schema can be queried, but it holds no project tables. After
    // the close the answer is again 0, this time with a message that nothing is open.
    EXPECT_EQ(Dbu_is_cm(), 0);
    EXPECT_EQ(Dbu_update_statistics(1), 1) << "no tables: nothing to gather, no failure";
    EXPECT_EQ(Dbu_close(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Dbu_is_cm(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Database is not opened yet."), std::string::npos);
}

/* Other sessions of the schema: this one alone is 2, a second user session 1, and a
 * session of sqlplus does not count. */
TEST_F(OraUtility, active_counts_the_other_user_sessions)
{
    // Starts a second process with a session of its own and returns once that session stands. The
    // child writes "y" or "n" after its connect and then waits on the go pipe, which keeps the
    // session alive while the parent counts.
    auto other = [&](const char *program, int go[2], int ready[2]) {
        pid_t child = fork();
        if (child == 0) {
            // The program name of the session is given through the "_" variable, which shells set
            // to the command being run. It has to be in place before the connect.
            setenv("_", program, 1);
            char c = Ora_connect("/") == 0 ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(go[0], &c, 1);
            // Leaves without returning into the test, so the child does not run the fixture's
            // clean-up and delete the files the parent still uses.
            _exit(0);
        }
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        return child;
    };
    EXPECT_EQ(Dbu_active("projdb"), DBU_NOT_IN_USE);
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    pid_t plus = other("sqlplus@testhost (TNS V1-V3)", go, ready);
    EXPECT_EQ(Dbu_active("projdb"), DBU_NOT_IN_USE) << "sqlplus does not count";
    pid_t user = other("/usr/bin/tool", go, ready);
    EXPECT_EQ(Dbu_active("projdb"), DBU_IN_USE);
    (void)!write(go[1], "gg", 2);
    // One "g" was written for each waiting child, so both can finish. They are reaped here and
    // leave no session or process behind.
    for (pid_t p : {plus, user})
        waitpid(p, nullptr, 0);
    EXPECT_EQ(Dbu_active(nullptr), DBU_NO_DATABASE);
}

TEST_F(OraUtility, the_admin_password_is_refused_empty_or_with_a_quote_before_anything_is_sent)
{
    for (const char *line : {"\n", "a\"b\n"}) {
        std::string input = root + "/input";
        std::ofstream(input, std::ios::trunc) << line;
        ASSERT_NE(freopen(input.c_str(), "r", stdin), nullptr);
        // The count is compared after the call, to show that an empty password and one holding a
        // double quote are turned down before any statement is sent.
        long before = Ora_stmt_count();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(Dbu_set_admin_password(), 0) << line;
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(Ora_stmt_count(), before) << line;
    }
}

/* A rebuild over ids up to 2000 clears the column in three batches, 0-999, 1000-1999 and
 * 2000 alone: a failure of the third fails the rebuild, there is no fourth. */
TEST_F(OraUtility, a_rebuild_clears_in_batches_of_a_thousand_ids)
{
    ASSERT_EQ(Dbu_open("projdb", DBU_SHARED), 1);
    ASSERT_EQ(Dbu_exec("insert into compver ( id , name , acc_key_0 ) values ( 2000 , 'last' , 5 )"), 1);
    // Committed so that the row with the highest id is stored before the rebuild begins; the
    // rebuild must in turn leave no transaction open, whether it succeeds or fails.
    ASSERT_EQ(Ora_commit(), 0);
    // The order matters. A failure set for the fourth batch is never reached, so the first rebuild
    // runs to its end and clears the column; the second then fails at its third batch, the one
    // holding id 2000 alone.
    for (int nth : {4, 3}) {
        Ora_hook_clear();
        Ora_hook_fail("acc_key_0 is not null and id >=", nth, -600);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int ok = Dbu_rebuilt_acc_key("member_status", 0);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, nth == 4 ? 1 : 0) << out << err;
        EXPECT_EQ(Dbu_intransac(), 0);
    }
    std::string value;
    char info[32] = {};
    int16_t ind = 0;
    int id = 2000;
    OraVar in[] = {{ORA_INT, &id, 4, nullptr}};
    OraVar out[] = {{ORA_STRING, info, sizeof info, &ind}};
    ASSERT_EQ(Ora_select("select acc_key_0 from compver where id = :v1", 1, in, 1, out), 0);
    // An indicator of -1 means that the selected column is NULL.
    EXPECT_EQ(ind, -1) << "cleared by the first, whole rebuild";
}

/* The result-list fetchers: rows in order, NULL as -1 or "", an error reported once as
 * the empty list; the retry runs its statement once in this build. */
TEST_F(OraSession, result_lists_and_no_retries)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(open(), 1);
    testing::internal::GetCapturedStdout();
    MTXID ctx = MTX_OPEN();
    // Limits the result to ids 1, 2 and 3, so the fourth element must be the terminator: 0 in a
    // list of ids, a null pointer in a list of texts.
    int below = 4;
    OraVar in[] = {{ORA_INT, &below, 4, nullptr}};
    Entid *ids = Dbad_fetch_entids("select id from compver where id < :v1 order by id", 1, in, ctx);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 3);
    EXPECT_EQ(ids[3], 0);
    // The two columns come back as two parallel arrays, where the same index belongs to the same
    // row.
    Entid *a = nullptr, *b = nullptr;
    ASSERT_EQ(Dbad_fetch_entid_prs("select id , has_super_type from compver where id < :v1 order by id", 1, in, &a, &b,
                                   ctx),
              1);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(b[0], -1) << "NULL";
    char **names = Dbad_fetch_strarr("select release from compver where id < :v1 order by id", 1, in, ctx);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "");
    EXPECT_EQ(names[3], nullptr);
    // The failure comes at the second fetch, when the list has already been started. The caller
    // must still get an empty list and not a part of one, so a cut-off result can't be taken for a
    // whole one.
    Ora_hook_fail("FETCH", 2, ORA_DEADLOCK);
    Entid *none = Dbad_fetch_entids("select id from compver where id < :v1", 1, in, ctx);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], 0);
    EXPECT_EQ(messages(), std::vector<int>{14505});
    // Static because the lambda is passed as a plain function pointer and so can't capture a
    // local. It is reset separately, since the initial value is set only once in a process.
    static int runs;
    runs = 0;
    // Even with a deadlock waiting on statements that read control, the operation must run exactly
    // once and the call answer 1.
    Ora_hook_fail("from control", 1, ORA_DEADLOCK);
    EXPECT_EQ(Dbad_retry(DBAD_RETRY_LOCK, "op", [](void *) { runs++; }, nullptr), 1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(Dbad_deadlock_notice("op", "k"), 0);
    Mtx_close(ctx);
}

} // namespace

