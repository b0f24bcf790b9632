/*
 * prod_fixture.h - a product home for the product-configuration tests: a temporary
 * directory with the product files a test asks for, QVD_HOME and HOME pointing at it
 * and at a personal home beside it, and calls of built-in rows by their full name.
 * Each test runs in a process of its own, so the kept texts start afresh.
 */
#ifndef QVD_TESTS_PROD_PROD_FIXTURE_H
#define QVD_TESTS_PROD_PROD_FIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ccall/ccall_tables.h"
#include "emi/estk.h"
#include "port/env.h"
#include "port/path.h"
#include "prod/prod.h"

namespace prod_test {

class ProdHome : public ::testing::Test {
  protected:
    std::string root, home, user;

    void SetUp() override
    {
        char pattern[] = "/tmp/prodtest_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        home = root + "/qvd";
        user = root + "/user";
        mkdir(home.c_str(), 0755);
        mkdir(user.c_str(), 0755);
        for (const char *d : {"/etc", "/lib", "/bin"})
            mkdir((home + d).c_str(), 0755);
        const char *path = getenv("PATH");
        saved_path = path != nullptr ? path : "";
        setenv("QVD_HOME", home.c_str(), 1);
        setenv("HOME", user.c_str(), 1);
    }
    void TearDown() override
    {
        Path_Destroy(root.c_str());
        estk_clear(0);
        /* The next test's home is read afresh, and its start-up finds the search path
         * as this one did (the environment module forgets the one it set). */
        prod_Reset();
        Env_Unset("PATH");
        setenv("PATH", saved_path.c_str(), 1);
    }
    std::string saved_path;

    void write(const std::string &path, const std::string &text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

/* One argument of a row call: an integer or a text. */
struct Arg {
    int32_t code;
    intptr_t word;
    Arg(int32_t v) : code(CCT_INT), word(v) {}
    Arg(const char *s) : code(CCT_STRING), word(reinterpret_cast<intptr_t>(s)) {}
    Arg(char *s) : code(CCT_STRING), word(reinterpret_cast<intptr_t>(s)) {}
};

inline const CCALL_ENTRY *find_row(const char *name)
{
    for (const CCALL_ENTRY *const *t = ccall_tables; *t != nullptr; t++)
        for (const CCALL_ENTRY *e = *t; e->name != nullptr; e++)
            if (strcmp(e->name, name) == 0)
                return e;
    return nullptr;
}

/* Calls the row; the result record (type CCT_NONE when nothing came back). */
inline CCALL_RET call(const char *name, std::vector<Arg> args = {})
{
    CCALL_RET ret = {nullptr, CCT_NONE, 0, MTXID_BAD};
    const CCALL_ENTRY *row = find_row(name);
    EXPECT_NE(row, nullptr) << name;
    if (row == nullptr)
        return ret;
    std::vector<int32_t> codes;
    std::vector<intptr_t> words;
    for (const Arg &a : args) {
        codes.push_back(a.code);
        words.push_back(a.word);
    }
    EXPECT_EQ(row->caller(&ret, static_cast<int32_t>(args.size()), codes.data(), words.data()), 1) << name;
    return ret;
}

inline int32_t call_int(const char *name, std::vector<Arg> args = {})
{
    CCALL_RET ret = call(name, std::move(args));
    EXPECT_EQ(ret.type, CCT_INT) << name;
    return static_cast<int32_t>(ret.value);
}

inline std::string call_text(const char *name, std::vector<Arg> args = {})
{
    CCALL_RET ret = call(name, std::move(args));
    EXPECT_EQ(ret.type, CCT_STRING) << name;
    return ret.value != 0 ? reinterpret_cast<const char *>(ret.value) : "<null>";
}

} // namespace prod_test

#endif
