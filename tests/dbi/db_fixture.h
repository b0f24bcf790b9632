/*
 * db_fixture.h - helpers of the database-layer tests: a project database of its own,
 * made by the stand-in server's qvd_dbcreate work in a temporary directory, statements
 * run directly through the embedded-SQL calls, and the messages left on the error stack.
 *
 * Each test runs in a process of its own (gtest_discover_tests): the session, the
 * transaction levels and the server's hooks are process-wide.
 *
 * In the wire build (QVD_DB_WIRE) the run time is the engine's own client and the
 * database lives in a tessaron_server that the program starts once for its tests
 * (peers/wire_env.h); the statements below then go over the wire too.
 *
 * The same tests run on both builds: compiled with QVD_TEST_ORACLE (and linked as a
 * program of the Oracle back end) the database is an Oracle-build one of the Oracle
 * client stand-in, and the helpers below speak to that client instead.
 */
#ifndef QVD_TESTS_DBI_DB_FIXTURE_H
#define QVD_TESTS_DBI_DB_FIXTURE_H

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acc.obj/omgr.h"
#include "acc/interp.h"
#include "acc/xcon.h"
#include "dbcreate.h"
#include "dbi/dbs.h"
#include "emi/estk.h"
#include "peers/wire_env.h"
#ifdef QVD_TEST_ORACLE
#include "oraclient.h"
#else
#include "esql/esql.h"
#include "hooks.h"
#ifdef QVD_DB_WIRE
#include "esql/sqconn.h"
#include "esql/sqsess.h"
#endif
#endif

namespace dbtest {

constexpr const char *SERVER = "tsr1";
constexpr const char *DBNAME = "projdb";

class DbTest : public ::testing::Test {
  protected:
    std::string root;  /* everything of the test lives below it */
    std::string dbdir; /* the database directory, holding db/ */

    void SetUp() override
    {
        root = ::testing::TempDir() + "dbi_" + std::to_string(getpid());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/data");
        dbdir = root + "/proj";
#ifdef QVD_TEST_ORACLE
        std::filesystem::create_directories(root + "/home/etc");
        setenv("ORACLE_DATA", (root + "/data").c_str(), 1);
        setenv("ORACLE_SID", "ORCL", 1);
        setenv("QVD_HOME", (root + "/home").c_str(), 1);
        create_database(false);
        struct passwd *pw = getpwuid(geteuid());
        ASSERT_NE(pw, nullptr);
        ASSERT_EQ(Ora_set_user(pw->pw_name, "EXTERNAL", DBNAME, 0), 0);
#else
        /* In the wire build the database lives in a server of the program's own. */
        wire_env::Backend &db = wire_env::process_backend();
        ASSERT_TRUE(db.serve(root + "/data", SERVER)) << db.why();
        db.apply();
        create_database(false);
#endif
    }
    /* The test's database made by the stand-in's dbcreate; ANEW replaces one there. */
    void create_database(bool anew)
    {
        char err[512] = {};
#ifdef QVD_TEST_ORACLE
        ASSERT_EQ(Tsr_dbcreate_oracle(dbdir.c_str(), DBNAME, "ORCL", anew ? 1 : 0, err, sizeof err), 0) << err;
#else
        ASSERT_EQ(Tsr_dbcreate(dbdir.c_str(), DBNAME, anew ? 1 : 0, err, sizeof err), 0) << err;
#endif
    }
    void TearDown() override
    {
        Dbs_close();
        estk_clear(0);
        hook_clear();
        exec_forget_objset(); /* the object set a test loaded goes with its contexts */
        std::filesystem::remove_all(root);
    }

    /* The server behind the tests. */
#ifdef QVD_TEST_ORACLE
    static constexpr bool oracle = true;
    /* Whether the server lets writers run at once, instead of one at a time. */
    static bool writers_at_once() { return true; }
    static void hook_clear() { Ora_hook_clear(); }
    static long stmt_count() { return Ora_stmt_count(); }
    /* The nth statement holding piece fails: a plain error, a duplicate key, no row. */
    static void hook_error(const char *piece, int nth) { Ora_hook_fail(piece, nth, -600); }
    static void hook_dupkey(const char *piece, int nth) { Ora_hook_fail(piece, nth, ORA_DUPKEY); }
    static void hook_notfound(const char *piece, int nth) { Ora_hook_fail(piece, nth, ORA_NOTFOUND); }
    static void hook_deadlock(const char *piece, int nth) { Ora_hook_fail(piece, nth, ORA_DEADLOCK); }
    static void hook_commit_fails() { Ora_hook_fail("COMMIT", 1, -3113); }
    /* In a forked child: a connection of its own, one statement committed. */
    static bool child_connect() { Ora_after_fork(); return Ora_connect("/") == 0; }
    static bool child_exec(const std::string &text) { return Ora_exec_immediate(text.c_str()) == 0 && Ora_commit() == 0; }
#else
    static constexpr bool oracle = false;
    /* Whether the store lets writers run at once (PostgreSQL), instead of one at a time
     * (SQLite: BEGIN takes the database's writer lock). */
    static bool writers_at_once()
    {
        const char *store = getenv("TESSARON_STORE");
        return store != nullptr && strncmp(store, "postgresql:", 11) == 0;
    }
    static void hook_clear() { Tsr_hook_clear(); }
    static long stmt_count() { return Tsr_stmt_count(); }
    static void hook_error(const char *piece, int nth) { Tsr_hook_fail(piece, nth, -244, -113); }
    static void hook_dupkey(const char *piece, int nth) { Tsr_hook_fail(piece, nth, -239, -100); }
    static void hook_notfound(const char *piece, int nth) { Tsr_hook_fail(piece, nth, SQLNOTFOUND, 0); }
    static void hook_deadlock(const char *piece, int nth) { Tsr_hook_fail(piece, nth, -243, -143); }
    static void hook_commit_fails() { Tsr_hook_fail("commit work", 1, -255, 0); }
    /* In a forked child, before it opens a database: over the wire the child leaves the
     * connection it inherited without a word to the server, which goes on serving the
     * parent on it; its next statement connects anew. */
    static bool leave_parent_connection()
    {
#ifdef QVD_DB_WIRE
        return tqz_getcur_conn() == nullptr || sqldetach() == 0;
#else
        /* In-process the store lets the session the child inherited go without touching
         * the parent's transaction, when the child's open replaces it. */
        return true;
#endif
    }
    /* In a forked child: a connection of its own. */
    static bool child_connect() { return leave_parent_connection() && sqli_db_open(Dbs_connect_name(), 0) == 0; }
    static bool child_exec(const std::string &text) { return sqli_exec_immed(text.c_str()) == 0; }
#endif

    /* The test's database made anew in its place (the session closed first): the same
     * name and ids counted from the start again. */
    void make_database_anew()
    {
        ASSERT_EQ(Dbs_close(), 1);
        create_database(true);
    }
    /* The session started and opened on the test's database. */
    void open()
    {
        ASSERT_EQ(Dbs_init((dbdir + "/db").c_str()), 1) << messages().size();
        ASSERT_EQ(Dbs_open(dbdir.c_str()), 1) << messages().size();
    }
    /* The session closed and opened again in this process (the open's banner not shown):
     * the statements the layer keeps prepared are dropped with the closed one. */
    void reopen()
    {
        ASSERT_EQ(Dbs_close(), 1);
        testing::internal::CaptureStdout();
        open();
        testing::internal::GetCapturedStdout();
    }
#ifndef QVD_TEST_ORACLE
    /* The plans SET EXPLAIN ON writes: a server's sessions write them in its data
     * directory; the in-process run time in the current directory, which the tests that
     * turn explain on make root. */
    std::string plan_file() const
    {
#ifdef QVD_DB_WIRE
        return root + "/data/sqexplain.out";
#else
        return root + "/sqexplain.out";
#endif
    }
    std::string plans() const
    {
        std::ifstream f(plan_file());
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
#endif
    /* A file of the database's db directory with the text. */
    void write_db_file(const std::string &name, const std::string &text)
    {
        std::ofstream(dbdir + "/db/" + name, std::ios::trunc) << text;
    }
    void remove_db_file(const std::string &name) { std::filesystem::remove(dbdir + "/db/" + name); }

    /* An object set of the process's own with the stand-in modules repevent, eiserr and
     * engine_startup loaded, as the engine runs them. */
    void load_modules()
    {
        Oset *oset = Omgr_creset(MTXID_BAD);
        ASSERT_NE(oset, nullptr);
        Exec_setobjset(oset);
        for (const char *lib : {QVD_REPEVENT_AO, QVD_EISERR_AO, QVD_ENGINE_STARTUP_AO})
            ASSERT_EQ(Omgr_addlib(oset, lib), 1) << lib;
    }
    /* The result of a module function without arguments: an integer or a string. */
    static int module_int(const char *module, const char *function)
    {
        int value = -99;
        MTXID ctx = MTX_OPEN();
        EXPECT_EQ(Interp_execv(ctx, BT_INTEGER, &value, module, function, BT_VOID), 1) << function;
        Mtx_close(ctx);
        return value;
    }
    static std::string module_text(const char *module, const char *function)
    {
        char *value = nullptr;
        MTXID ctx = MTX_OPEN();
        EXPECT_EQ(Interp_execv(ctx, BT_STRING, &value, module, function, BT_VOID), 1) << function;
        std::string text = value != nullptr ? value : "<null>";
        Mtx_close(ctx);
        return text;
    }

    /* Runs a statement without parameters; its SQL code. */
#ifdef QVD_TEST_ORACLE
    static int sql(const std::string &text) { return Ora_exec_immediate(text.c_str()); }
#else
    static int sql(const std::string &text) { return sqli_exec_immed(text.c_str()); }
#endif

    /* The message numbers on the error stack, newest first; the stack is emptied. */
    static std::vector<int> messages()
    {
        std::vector<int> numbers;
        while (!estk_empty(0)) {
            numbers.push_back(estk_top(0));
            estk_pop(0);
        }
        return numbers;
    }
    /* The text of the newest entry, or "" for an empty stack. */
    static std::string top_text()
    {
        const char *t = estk_empty(0) ? nullptr : estk_gettop(0);
        return t != nullptr ? t : "";
    }
    static EMI_SEV top_severity() { return estk_topsev(0); }
};

/* A test database with the stand-in modules loaded and the session open, its opening
 * lines kept off the output. */
class OpenDbTest : public DbTest {
  protected:
    void SetUp() override
    {
        DbTest::SetUp();
        load_modules();
        testing::internal::CaptureStdout();
        open();
        testing::internal::GetCapturedStdout();
    }
    /* The one text a single-row select answers: "<none>" for no row, "<null>" for NULL. */
    static std::string one(const std::string &text)
    {
        static std::vector<std::string> texts; /* the run time keeps the text pointers */
        texts.push_back(text);
        char out[256] = {};
        int16_t ind = 0;
#ifdef QVD_TEST_ORACLE
        OraVar o{ORA_STRING, out, sizeof out, &ind};
        Ora_select(texts.back().c_str(), 0, nullptr, 1, &o);
        if (sqlca.sqlcode == ORA_NOTFOUND)
            return "<none>";
        return ind < 0 ? "<null>" : out;
#else
        sqlvar o{};
        o.sqltype = CVCHARTYPE;
        o.sqllen = sizeof out;
        o.sqldata = out;
        o.sqlind = &ind;
        sqli_curs_rec rec{};
        sqli_slct(1, &rec, texts.back().c_str(), 0, nullptr, 1, &o, 1, 0, nullptr, 0);
        if (sqlca.sqlcode == -608) {
            /* A TEXT or BYTE column reads through a locator only. */
            loc_t loc{};
            loc.loc_loctype = LOCMEMORY;
            loc.loc_type = SQLTEXT;
            loc.loc_bufsize = -1;
            o.sqltype = CLOCATORTYPE;
            o.sqllen = static_cast<int32_t>(sizeof loc);
            o.sqldata = reinterpret_cast<char *>(&loc);
            sqli_curs_rec lob_rec{};
            sqli_slct(1, &lob_rec, texts.back().c_str(), 0, nullptr, 1, &o, 1, 0, nullptr, 0);
            std::string value = loc.loc_buffer != nullptr && loc.loc_size > 0
                                    ? std::string(loc.loc_buffer, static_cast<size_t>(loc.loc_size))
                                    : std::string();
            free(loc.loc_buffer);
            if (sqlca.sqlcode == SQLNOTFOUND)
                return "<none>";
            return loc.loc_indicator < 0 ? "<null>" : value;
        }
        if (sqlca.sqlcode == SQLNOTFOUND)
            return "<none>";
        return ind < 0 ? "<null>" : number_shortest(out);
#endif
    }
    /* A number read into a text comes blank-padded, a FLOAT with all its decimals
     * ("2.5000000000000000", "0.00"): such a text in its shortest form ("2.5", "0"); any
     * other text as it is. */
    static std::string number_shortest(const char *text)
    {
        std::string t = text;
        size_t end = t.find_last_not_of(' ');
        std::string digits = end == std::string::npos ? std::string() : t.substr(0, end + 1);
        char *stop = nullptr;
        if (digits.empty() || digits[0] == ' ')
            return t;
        (void)strtod(digits.c_str(), &stop);
        if (stop == nullptr || *stop != '\0' || digits.find_first_not_of("+-.0123456789") != std::string::npos)
            return t;
        if (digits.find('.') != std::string::npos) {
            digits.erase(digits.find_last_not_of('0') + 1);
            if (digits.back() == '.')
                digits.pop_back();
        }
        return digits;
    }
};

} // namespace dbtest

#endif
