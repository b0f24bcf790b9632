/*
 * scratch_fixture.h - a scratch directory for the tests of the database client's network
 * layers: TESSARONDIR, HOME and TESSARONSQLHOSTS point into it, the client's server
 * variables are cleared first, and the directory is removed at the end. Every test runs
 * in a process of its own, so the layers' process-wide state starts fresh each time.
 */
#ifndef QVD_TESTS_DBCLIENT_NET_SCRATCH_FIXTURE_H
#define QVD_TESTS_DBCLIENT_NET_SCRATCH_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

struct NetTest : ::testing::Test {
    fs::path root;

    void SetUp() override
    {
        char tmpl[] = "/tmp/dbnet_test.XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directories(root / "tessaron" / "etc");
        fs::create_directories(root / "home");
        for (const char *v : {"TESSARONSERVER", "TESSARONSQLHOSTS", "TQZ_PWD_REQ",
                              "TQZ_NETRC_LOOKUP", "DBPATH"})
            unsetenv(v);
        setenv("TESSARONDIR", (root / "tessaron").c_str(), 1);
        setenv("HOME", (root / "home").c_str(), 1);
    }

    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    /* Writes a file under the scratch root and answers its path. */
    std::string write(const fs::path &rel, const std::string &text) const
    {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << text;
        return (root / rel).string();
    }
};

#endif
