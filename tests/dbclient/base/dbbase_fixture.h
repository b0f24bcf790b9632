/*
 * dbbase_fixture.h - a private product tree and home directory for the tests of the
 * database client's base: TESSARONDIR and HOME point into a scratch directory that the
 * fixture removes; the locale and client variables are cleared first. Every test runs in
 * a process of its own, so the base's process-wide state starts fresh each time: a
 * program run whole runs each test again in a new process (and reports it skipped here).
 */
#ifndef QVD_TESTS_DBCLIENT_BASE_FIXTURE_H
#define QVD_TESTS_DBCLIENT_BASE_FIXTURE_H

#include "base/gpath.h"
#include "fresh_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

struct DbBaseTest : ::testing::Test {
    fs::path root;

    void SetUp() override
    {
        if (!qvd_test::fresh_process_here())
            GTEST_SKIP() << "ran in a process of its own";
        char tmpl[] = "/tmp/dbbase_test.XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directories(root / "tessaron" / "etc");
        fs::create_directories(root / "home");
        static const char *const clear[] = {
            "CLIENT_LOCALE", "DB_LOCALE", "DBNLS", "DBLANG", "LANG", "LC_ALL", "LC_CTYPE",
            "LC_COLLATE", "LC_NUMERIC", "LC_MONETARY", "LC_TIME", "DBTIME", "DBMONEY", "DBDATE",
            "GL_DATE", "GL_DATETIME", "ENVIGNORE", "DELIMIDENT", "TESSARONSERVER", "GL_PATH",
            "USE_DTENV", "TQZ_FREE_FD", "DBPATH", "DBANSIWARN", "SQLIDEBUG"};
        for (const char *v : clear)
            unsetenv(v);
        setenv("TESSARONDIR", (root / "tessaron").c_str(), 1);
        /* The locale library's data and the conversion objects of the build. */
        fs::create_directory_symlink(fs::path(TESSARON_TREE) / "gls", root / "tessaron" / "gls");
        setenv("HOME", (root / "home").c_str(), 1);
        gpath_set_home((root / "home").c_str());
    }

    void TearDown() override
    {
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }

    fs::path tessarondir() const { return root / "tessaron"; }

    /* Writes a file under the scratch root. */
    void write(const fs::path &rel, const std::string &text) const
    {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << text;
    }
};

#endif
