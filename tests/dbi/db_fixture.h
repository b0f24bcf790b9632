/*
 * db_fixture.h - helpers of the database-layer tests: a project database of its own,
 * made by the stand-in server's qvd_dbcreate work in a temporary directory, statements
 * run directly through the embedded-SQL calls, and the messages left on the error stack.
 *
 * Each test runs in a process of its own (gtest_discover_tests): the session, the
 * transaction levels and the server's hooks are process-wide.
 */
#ifndef QVD_TESTS_DBI_DB_FIXTURE_H
#define QVD_TESTS_DBI_DB_FIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>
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
#include "esql/esql.h"
#include "hooks.h"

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
        setenv("TESSARON_DATA", (root + "/data").c_str(), 1);
        setenv("TESSARONSERVER", SERVER, 1);
        char err[512] = {};
        ASSERT_EQ(Tsr_dbcreate(dbdir.c_str(), DBNAME, 0, err, sizeof err), 0) << err;
    }
    void TearDown() override
    {
        Dbs_close();
        estk_clear(0);
        Tsr_hook_clear();
        std::filesystem::remove_all(root);
    }

    /* The session started and opened on the test's database. */
    void open()
    {
        ASSERT_EQ(Dbs_init((dbdir + "/db").c_str()), 1) << messages().size();
        ASSERT_EQ(Dbs_open(dbdir.c_str()), 1) << messages().size();
    }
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
    static int sql(const std::string &text) { return sqli_exec_immed(text.c_str()); }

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
        sqlvar o{};
        o.sqltype = CVCHARTYPE;
        o.sqllen = sizeof out;
        o.sqldata = out;
        o.sqlind = &ind;
        sqli_curs_rec rec{};
        sqli_slct(1, &rec, texts.back().c_str(), 0, nullptr, 1, &o, 1, 0, nullptr, 0);
        if (sqlca.sqlcode == SQLNOTFOUND)
            return "<none>";
        return ind < 0 ? "<null>" : out;
    }
};

} // namespace dbtest

#endif
