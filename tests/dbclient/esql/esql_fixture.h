/*
 * esql_fixture.h - a private product tree for the tests of the embedded-SQL run time's
 * state: TESSARONDIR points into a scratch directory (removed afterwards) whose locale
 * data, message files and SQLCODE-to-SQLSTATE tables are those the build lays out; the
 * run time's variables are cleared first. Every test runs in a process of its own (the
 * run time's state is process-wide).
 */
#ifndef QVD_TESTS_DBCLIENT_ESQL_FIXTURE_H
#define QVD_TESTS_DBCLIENT_ESQL_FIXTURE_H

#include "base/gpath.h"
#include "esql/sqstate.h"
#include "fresh_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

struct EsqlTest : ::testing::Test {
    fs::path root;

    void SetUp() override
    {
        if (!qvd_test::fresh_process_here())
            GTEST_SKIP() << "ran in a process of its own";
        char tmpl[] = "/tmp/esql_test.XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directories(root / "tessaron" / "msg" / "en_US.8859-1");
        fs::create_directories(root / "home");
        static const char *const clear[] = {
            "CLIENT_LOCALE", "DB_LOCALE", "DBNLS", "DBLANG", "LANG", "LC_ALL", "LC_CTYPE",
            "LC_COLLATE", "LC_NUMERIC", "LC_MONETARY", "LC_TIME", "DBTIME", "DBMONEY", "DBDATE",
            "GL_DATE", "GL_DATETIME", "ENVIGNORE", "DELIMIDENT", "TESSARONSERVER", "GL_PATH",
            "DBPATH", "DBANSIWARN", "SQLIDEBUG", "TQZ_AUTOFREE", "TQZ_DEFERRED_PREPARE",
            "BLANK_STRINGS_NOT_NULL", "DBAPICODE", "OPTMSG", "OPTOFC"};
        for (const char *v : clear)
            unsetenv(v);
        setenv("TESSARONDIR", (root / "tessaron").c_str(), 1);
        fs::create_directory_symlink(fs::path(TESSARON_TREE) / "gls", root / "tessaron" / "gls");
        /* The build's message files and tables, one link each, so that a test can leave
         * one out or put its own in their place. */
        for (const auto &f : fs::directory_iterator(fs::path(TESSARON_TREE) / "msg" / "en_US.8859-1"))
            fs::create_symlink(f.path(), msgdir() / f.path().filename());
        setenv("HOME", (root / "home").c_str(), 1);
        gpath_set_home((root / "home").c_str());
    }

    void TearDown() override
    {
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }

    fs::path msgdir() const { return root / "tessaron" / "msg" / "en_US.8859-1"; }

    /* Writes a file under the scratch root. */
    void write(const fs::path &rel, const std::string &bytes) const
    {
        fs::create_directories((root / rel).parent_path());
        std::error_code ec;
        fs::remove(root / rel, ec);
        std::ofstream(root / rel, std::ios::binary) << bytes;
    }

    /* The state, made and cleared as a statement begins. */
    static Sqlitcb *begin()
    {
        Sqlitcb *t = CheckGlobInit();
        if (t != nullptr)
            _sqclrca(t);
        return t;
    }
};

#endif
