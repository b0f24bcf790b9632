/*
 * deadlock_test.cpp - a real deadlock on the PostgreSQL store: two engines, each with a
 * client inside a transaction, change one attribute each and then each other's. The
 * database breaks the cycle: one engine's call fails with the deadlock (ISAM -143,
 * reported as the busy database), its client gives the transaction up, the other's call
 * goes through and commits, and what is left is exactly the survivor's work. Built for both builds: in the in-process build the
 * engines run the store themselves, in the wire build through a stand-in server.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "peers/engine_proc.h"
#include "peers/live_client.h"
#include "peers/pg_cluster.h"
#include "peers/project_env.h"

namespace {

using project_env::ProjectEngine;
using project_env::ProjectSite;

class Deadlock : public ::testing::Test {
  protected:
    std::unique_ptr<pg_cluster::Cluster> pg;
    std::unique_ptr<ProjectSite> site;

    void SetUp() override
    {
        std::string reason = engine_proc::engine_skip_reason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        pg = std::make_unique<pg_cluster::Cluster>();
        ASSERT_TRUE(pg->ok()) << pg->why();
        ASSERT_TRUE(pg->create_database("qvd")) << pg->log();
        setenv("TESSARON_STORE", pg->url("qvd").c_str(), 1);
        /* Longer than the database takes to see the cycle (a second): the wait ends
         * in the deadlock, not in the lock time-out. */
        setenv("QVD_DB_LOCK_WAIT", "20", 1);
        site = std::make_unique<ProjectSite>();
        ASSERT_TRUE(site->ok()) << site->why();
        std::string tables;
        ASSERT_TRUE(pg->sql("qvd", std::string("select count(*) from information_schema.tables where table_schema = '") +
                                       project_env::DBNAME + "'",
                            &tables));
        if (atoi(tables.c_str()) == 0)
            GTEST_SKIP() << "this build's stand-in server keeps no database in PostgreSQL (TESSARON_STORE)";
    }
    void TearDown() override
    {
        site.reset();
        pg.reset();
        unsetenv("TESSARON_STORE");
    }
};

TEST_F(Deadlock, two_engines_crossing_on_two_rows_one_gets_the_deadlock_and_the_other_commits)
{
    ProjectEngine a(*site), b(*site);
    ASSERT_TRUE(a.serving()) << a.err();
    ASSERT_TRUE(b.serving()) << b.err();
    auto setup = a.session("compver project.create_project \"dl\"\n"
                           "compver project.add_module $1 $1 \"top\" \"1\"\n"
                           "compver project.add_module $1 $2 \"x\" \"1\"\n"
                           "compver project.add_module $1 $2 \"y\" \"1\"\n"
                           "boolean project.set_text $3 \"note\" \"x0\"\n"
                           "boolean project.set_text $4 \"note\" \"y0\"\n");
    ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
    std::string x, y;
    {
        live_client::LiveClient c(a.address());
        x = c.call("compver project.find \"module\" \"x\" \"1\"");
        y = c.call("compver project.find \"module\" \"y\" \"1\"");
    }
    ASSERT_NE(x, "0");
    ASSERT_NE(y, "0");
    auto set = [](const std::string &cv, const std::string &value) {
        return "boolean project.set_text compver:" + cv + " \"note\" \"" + value + "\"";
    };

    live_client::LiveClient ca(a.address()), cb(b.address());
    ASSERT_EQ(ca.call("integer project.begin"), "1");
    ASSERT_EQ(ca.call(set(x, "xa")), "true");
    ASSERT_EQ(cb.call("integer project.begin"), "1");
    ASSERT_EQ(cb.call(set(y, "yb")), "true");
    /* Each now reaches for the other's row: a waits for b, then b for a. */
    ASSERT_TRUE(ca.send(set(y, "ya")));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(cb.send(set(x, "xb")));
    /* The database breaks the cycle at once: one call fails with the deadlock while the
     * other still waits, for the row the first one's transaction holds until its client
     * gives the transaction up. */
    const std::string none = "(no answer)";
    std::string ra = none, rb = none;
    for (int i = 0; i < 15 && ra == none && rb == none; i++) {
        ra = ca.answer(1);
        if (ra == none)
            rb = cb.answer(1);
    }
    ASSERT_TRUE((ra == none) != (rb == none)) << "a answered " << ra << ", b answered " << rb << "\na: " << a.err()
                                              << "\nb: " << b.err();
    const bool a_won = ra == none;
    live_client::LiveClient &winner = a_won ? ca : cb, &loser = a_won ? cb : ca;
    const ProjectEngine &victim = a_won ? b : a;
    EXPECT_EQ(a_won ? rb : ra, "false");
    EXPECT_NE(victim.err().find("Database is busy"), std::string::npos)
        << "the deadlock reported as the busy database:\n" << victim.err();
    EXPECT_EQ(loser.call("boolean project.cancel 1"), "true");
    EXPECT_EQ(winner.answer(20), "true") << (a_won ? a.err() : b.err());
    EXPECT_EQ(winner.call("boolean project.commit 1"), "true");

    /* The survivor's two values, nothing of the victim's, as an engine started now
     * reads them. */
    ProjectEngine c(*site);
    ASSERT_TRUE(c.serving()) << c.err();
    live_client::LiveClient check(c.address());
    EXPECT_EQ(check.call("string project.attr compver:" + x + " \"note\""), a_won ? "xa" : "xb");
    EXPECT_EQ(check.call("string project.attr compver:" + y + " \"note\""), a_won ? "ya" : "yb");
    /* Both engines go on. */
    EXPECT_EQ(loser.call("boolean project.set_text compver:" + x + " \"later\" \"after\""), "true") << victim.err();
    EXPECT_EQ(check.call("string project.attr compver:" + x + " \"later\""), "after");
    EXPECT_TRUE(a.alive());
    EXPECT_TRUE(b.alive());
}

} // namespace
