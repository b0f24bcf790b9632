#define QVD_SRC "tests/e2e/project_test"
/*
 * project_test.cpp - the project example from end to end: engines serving a project
 * database made by qvd_dbcreate, driven by rfc_client sessions as the product's clients
 * drive an engine. The session of examples/project.sh with its answers and the tree;
 * calls the library refuses, which leave the database as it was; an engine stopped
 * and started again on the same database; and the main-job script itself.
 *
 * Engines run as qvd_root, so these tests need root (or qvd_root) and that user.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "peers/project_env.h"

namespace {

using project_env::ProjectEngine;
using project_env::ProjectSite;
using project_env::SessionResult;

#define SKIP_WITHOUT_ENGINE()                                                                                \
    do {                                                                                                     \
        std::string reason = engine_proc::engine_skip_reason();                                             \
        if (!reason.empty())                                                                                 \
            GTEST_SKIP() << reason;                                                                          \
    } while (0)

/* The tree of the example session's project. */
constexpr const char *SHOP_TREE = "shop 1  (project, work)\n"
                                  "|   note: the web shop\n"
                                  "`-- app 1  (module, work)\n"
                                  "    |-- cart 2  (module, review)\n"
                                  "    |       note: the basket, with coupons\n"
                                  "    |       derived from cart 1\n"
                                  "    |       uses db 1\n"
                                  "    `-- db 1  (module, work)\n"
                                  "        |   tables: 12\n"
                                  "        `-- search 1  (module, work)\n";

std::string example_session()
{
    std::ifstream in(QVD_PROJECT_SESSION);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/* The answers of a session, a line each (a tree spans several). */
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        v.push_back(line);
    return v;
}

class ProjectTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        SKIP_WITHOUT_ENGINE();
        site = std::make_unique<ProjectSite>();
        ASSERT_TRUE(site->ok()) << site->why();
    }
    /* An engine of the site, serving. */
    std::unique_ptr<ProjectEngine> start()
    {
        auto e = std::make_unique<ProjectEngine>(*site);
        EXPECT_TRUE(e->serving()) << e->err();
        return e;
    }
    std::unique_ptr<ProjectSite> site;
};

TEST_F(ProjectTest, the_example_session_builds_the_shop_and_reads_it_back_as_a_tree)
{
    auto engine = start();
    SessionResult r = engine->session(example_session());
    ASSERT_EQ(r.status, 0) << r.out << r.err << engine->err();
    /* A fresh database numbers new rows from 600. */
    std::vector<std::string> want = {"600",  "601",  "602",  "603",  "true", "true", "true", "604", "true",
                                     "true", "true", "true", "605",  "true", "true", "the basket, with coupons"};
    for (const std::string &l : lines(SHOP_TREE))
        want.push_back(l);
    EXPECT_EQ(lines(r.out), want) << r.out;
    EXPECT_EQ(engine->stop(), 0);
    EXPECT_EQ(engine->err(), "");
}

TEST_F(ProjectTest, refused_calls_answer_no_and_leave_the_project_as_it_was)
{
    auto engine = start();
    SessionResult made = engine->session("compver project.create_project \"p\"\n"
                                         "compver project.add_module $1 $1 \"root\" \"1\"\n"
                                         "compver project.add_module $1 $2 \"a\" \"1\"\n"
                                         "compver project.create_project \"other\"\n"
                                         "string project.tree $1\n");
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    ASSERT_EQ(lines(made.out).size(), 7u) << made.out;
    const std::string tree = made.out.substr(made.out.find("p 1  (project, work)\n"));
    struct Case {
        const char *what, *call, *answer;
    } cases[] = {
        {"a project that exists", "compver project.create_project \"p\"", "0"},
        {"a second root member", "compver project.add_module compver:600 compver:600 \"x\" \"1\"", "0"},
        {"... made nothing", "compver project.find \"module\" \"x\" \"1\"", "0"},
        {"a parent outside the project", "compver project.add_module compver:600 compver:603 \"y\" \"1\"", "0"},
        {"... made nothing", "compver project.find \"module\" \"y\" \"1\"", "0"},
        {"a module name that is taken", "compver project.add_module compver:600 compver:601 \"a\" \"1\"", "0"},
        {"a name the model refuses", "compver project.add_module compver:600 compver:601 \"bad/name\" \"1\"", "0"},
        {"a module as the project", "compver project.add_module compver:601 compver:601 \"z\" \"1\"", "0"},
        {"a move that is no legal one", "boolean project.set_status compver:602 \"released\"", "false"},
        {"an unknown status", "boolean project.set_status compver:602 \"gone\"", "false"},
        {"use of a version not in the project", "boolean project.use compver:600 compver:603 compver:601", "false"},
        {"unbinding what is not bound", "boolean project.unbind compver:600 compver:603", "false"},
        {"a missing attribute", "string project.attr compver:602 \"nosuch\"", ""},
        /* Nothing outside the demo model's projects and modules is touched. */
        {"the root model", "boolean project.set_text compver:1 \"note\" \"x\"", "false"},
        {"a type of the demo model", "boolean project.set_text compver:111 \"dflt_status\" \"x\"", "false"},
        {"a status of the model", "boolean project.set_status compver:100 \"work\"", "false"},
        {"a relationship to a type", "boolean project.relate compver:602 \"uses\" compver:111", "false"},
        {"a derived type", "compver project.derive compver:111 \"2\"", "0"},
        {"the tree of a container", "string project.tree compver:5", ""},
        {"identifiers of -1", "compver project.add_module compver:-1 compver:-1 \"m\" \"1\"", "0"},
        {"", "boolean project.bind compver:-1 compver:-1 compver:-1", "false"},
        {"", "boolean project.set_text compver:-1 \"note\" \"x\"", "false"},
        {"", "string project.tree compver:-1", ""},
        {"an identifier without a row", "compver project.derive compver:99999 \"2\"", "0"},
        /* After all of them no transaction is left open. */
        {"a transaction begins at the outermost level", "integer project.begin", "1"},
        {"and ends", "boolean project.cancel 1", "true"},
        {"the tree", "string project.tree compver:600", ""},
    };
    std::string script;
    std::vector<std::string> want;
    for (const Case &c : cases) {
        script += std::string(c.call) + "\n";
        want.push_back(c.answer);
    }
    want.pop_back();
    for (const std::string &l : lines(tree))
        want.push_back(l);
    SessionResult r = engine->session(script, 30, false);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got = lines(r.out);
    EXPECT_EQ(got, want);
    for (size_t i = 0; i < std::size(cases) && i < got.size(); i++)
        EXPECT_EQ(got[i], want[i]) << cases[i].what << ": " << cases[i].call;
    EXPECT_TRUE(engine->alive());
    EXPECT_EQ(engine->stop(), 0);
}

TEST_F(ProjectTest, an_engine_started_again_finds_what_the_first_committed_and_nothing_else)
{
    {
        auto engine = start();
        SessionResult r = engine->session(example_session());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        /* A transaction still open when the engine stops is not kept. */
        SessionResult open = engine->session("integer project.begin\n"
                                             "compver project.create_project \"draft\"\n"
                                             "boolean project.set_text compver:603 \"note\" \"uncommitted\"\n");
        ASSERT_EQ(open.status, 0) << open.out << open.err;
        EXPECT_EQ(lines(open.out), (std::vector<std::string>{"1", "606", "true"}));
        EXPECT_EQ(engine->stop(), 0);
    }
    auto again = start();
    SessionResult found = again->session("compver project.find \"project\" \"shop\" \"1\"\n"
                                         "string project.attr compver:603 \"tables\"\n"
                                         "compver project.find \"project\" \"draft\" \"1\"\n"
                                         "string project.attr compver:603 \"note\"\n"
                                         "string project.tree compver:600\n",
                                         30, false);
    EXPECT_EQ(found.out, std::string("600\n12\n0\n\n") + SHOP_TREE);
    /* And it goes on from there: a new version of db, used in the project. */
    SessionResult more = again->session("compver project.derive compver:603 \"2\"\n"
                                        "boolean project.use compver:600 compver:603 $1\n"
                                        "string project.tree compver:600\n");
    ASSERT_EQ(more.status, 0) << more.out << more.err;
    EXPECT_NE(more.out.find("`-- db 2  (module, work)\n"), std::string::npos) << more.out;
    EXPECT_NE(more.out.find("derived from db 1\n"), std::string::npos) << more.out;
    EXPECT_NE(more.out.find("`-- search 1"), std::string::npos) << "db's child moved with it: " << more.out;
    EXPECT_EQ(again->stop(), 0);
}

TEST(ProjectScript, the_main_job_prints_the_transcript_and_stops_the_engine)
{
    SKIP_WITHOUT_ENGINE();
    std::string out = ::testing::TempDir() + "project_sh.out";
    std::string err = ::testing::TempDir() + "project_sh.err";
    engine_proc::Child c = engine_proc::start_child({"/bin/bash", QVD_PROJECT_SCRIPT},
                                                    {"QVD_BUILD=" + std::string(QVD_BUILD_DIR)}, out, err);
    EXPECT_EQ(engine_proc::finish(c), 0) << engine_proc::slurp(out) << engine_proc::slurp(err);
    std::string text = engine_proc::slurp(out);
    EXPECT_NE(text.find("> compver project.create_project \"shop\"\n600\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("> string project.tree $1\n") + SHOP_TREE), std::string::npos) << text;
    EXPECT_NE(text.find("The engine stopped (exit status 0).\n"), std::string::npos) << text;
    unlink(out.c_str());
    unlink(err.c_str());
}

} // namespace
