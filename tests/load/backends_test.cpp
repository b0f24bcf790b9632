/*
 * backends_test.cpp - the example client session (examples/project.session) on both
 * builds: engine on the stand-in database server and engine_ora on the Oracle client
 * stand-in give the same answers call by call, the project tree included, and a fresh
 * engine of each finds the same project. Needs root or qvd_root, as the engine runs as
 * qvd_root.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "peers/engine_proc.h"
#include "peers/project_env.h"

namespace {

using project_env::Backend;
using project_env::ProjectEngine;
using project_env::ProjectSite;

std::string example_session()
{
    std::ifstream in(QVD_PROJECT_SESSION);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Outcome {
    int status = -1;
    std::string answers, again, err;
};

/* The example session on a fresh site of the build, then the tree read back by a
 * second engine on the same database. */
Outcome run_on(Backend backend)
{
    Outcome r;
    ProjectSite site(backend);
    EXPECT_TRUE(site.ok()) << site.why();
    if (!site.ok())
        return r;
    {
        ProjectEngine engine(site);
        auto s = engine.session(example_session());
        r.status = s.status;
        r.answers = s.out;
        r.err = s.err + engine.err();
        EXPECT_EQ(engine.stop(), 0);
    }
    ProjectEngine again(site);
    r.again = again.session("compver project.find \"project\" \"shop\" \"1\"\nstring project.tree $1\n").out;
    EXPECT_EQ(again.stop(), 0);
    return r;
}

TEST(Backends, the_example_session_answers_alike_on_both_builds)
{
    std::string reason = engine_proc::engine_skip_reason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    Outcome tessaron = run_on(Backend::tessaron), oracle = run_on(Backend::oracle);
    ASSERT_EQ(tessaron.status, 0) << tessaron.answers << tessaron.err;
    ASSERT_EQ(oracle.status, 0) << oracle.answers << oracle.err;
    EXPECT_EQ(oracle.answers, tessaron.answers);
    EXPECT_NE(tessaron.answers.find("`-- app 1  (module, work)\n"), std::string::npos) << tessaron.answers;
    EXPECT_EQ(oracle.again, tessaron.again);
    EXPECT_NE(tessaron.again.find("shop 1  (project, work)\n"), std::string::npos) << tessaron.again;
}

} // namespace
