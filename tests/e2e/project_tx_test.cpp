#define QVD_SRC "tests/e2e/project_tx_test"
/*
 * project_tx_test.cpp - what clients of the project example may do to one another, with
 * real engines and rfc_client processes: a transaction is its client's (no other
 * client's change joins it or is lost with it; it ends with its connection, after the
 * idle limit and when the engine stops), three engines on one database do not hold one
 * another up for longer than the lock wait, an engine waiting for the lock serves its
 * other clients, and no client renames an object out of its
 * model or forges its history.
 *
 * Engines run as qvd_root, so these tests need root (or qvd_root) and that user.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peers/live_client.h"
#include "peers/project_env.h"

namespace {

using live_client::LiveClient;
using project_env::ProjectEngine;
using project_env::ProjectSite;
using project_env::SessionResult;
using Clock = std::chrono::steady_clock;

#define SKIP_WITHOUT_ENGINE()                                                                                \
    do {                                                                                                     \
        std::string reason = engine_proc::engine_skip_reason();                                             \
        if (!reason.empty())                                                                                 \
            GTEST_SKIP() << reason;                                                                          \
    } while (0)

/* Waits up to seconds for text in what the engine wrote on standard error. */
bool await_err(const ProjectEngine &e, const std::string &text, int seconds = 15)
{
    for (int i = 0; i < seconds * 20; i++) {
        if (e.err().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class ProjectTx : public ::testing::Test {
  protected:
    void SetUp() override
    {
        SKIP_WITHOUT_ENGINE();
        site = std::make_unique<ProjectSite>();
        ASSERT_TRUE(site->ok()) << site->why();
    }
    std::unique_ptr<ProjectEngine> start()
    {
        auto e = std::make_unique<ProjectEngine>(*site);
        EXPECT_TRUE(e->serving()) << e->err();
        return e;
    }
    /* One call in a session of its own: its answer without the line end. */
    static std::string one(const ProjectEngine &e, const std::string &line)
    {
        SessionResult r = e.session(line + "\n", 20, false);
        std::string out = r.out;
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    std::unique_ptr<ProjectSite> site;
};

TEST_F(ProjectTx, another_clients_changes_are_refused_while_a_transaction_is_open_never_taken_into_it)
{
    auto engine = start();
    LiveClient x(engine->address());
    ASSERT_EQ(x.call("integer project.begin"), "1");
    ASSERT_EQ(x.call("compver project.create_project \"draft\""), "600");
    ASSERT_EQ(x.call("boolean project.set_text compver:600 \"note\" \"x's\""), "true");
    /* Another client, meanwhile: every change refused, the transaction not its to end. */
    SessionResult y = engine->session("compver project.create_project \"other\"\n"
                                      "boolean project.set_text compver:600 \"note\" \"y's\"\n"
                                      "boolean project.set_number compver:600 \"size\" 3\n"
                                      "boolean project.commit 1\n"
                                      "boolean project.cancel 1\n"
                                      "string project.attr compver:600 \"note\"\n",
                                      20, false);
    EXPECT_EQ(y.out, "0\nfalse\nfalse\nfalse\nfalse\nx's\n") << "it reads what the transaction has made so far";
    EXPECT_NE(engine->err().find("The database is in a transaction of client"), std::string::npos) << engine->err();
    EXPECT_NE(engine->err().find("only that client ends it"), std::string::npos) << engine->err();
    /* X cancels: nothing of its own stays, and nothing of Y's was in it. */
    EXPECT_EQ(x.call("boolean project.cancel 1"), "true");
    EXPECT_EQ(one(*engine, "compver project.find \"project\" \"draft\" \"1\""), "0");
    EXPECT_EQ(one(*engine, "compver project.find \"project\" \"other\" \"1\""), "0");
    /* Now Y's call goes through, and X's later commit of a level it no longer has does
     * not touch it. */
    std::string other = one(*engine, "compver project.create_project \"other\"");
    EXPECT_NE(other, "0");
    EXPECT_EQ(x.call("boolean project.commit 1"), "false");
    x.end_input();
    EXPECT_EQ(engine->stop(), 0);
    auto again = start();
    EXPECT_EQ(one(*again, "compver project.find \"project\" \"other\" \"1\""), other);
    EXPECT_EQ(again->stop(), 0);
}

/* The engine cancels a client's transaction, with a line on its standard error, when the
 * client's connection closes, when the client leaves it idle past the limit, and when
 * the engine stops; what the client made in it is gone and the others go on. */
TEST_F(ProjectTx, a_transaction_ends_with_a_log_line_when_its_client_goes_leaves_it_idle_or_the_engine_stops)
{
    setenv("QVD_TX_IDLE_LIMIT", "1", 1);
    auto engine = start();
    {
        LiveClient gone(engine->address());
        ASSERT_EQ(gone.call("integer project.begin"), "1");
        ASSERT_NE(gone.call("compver project.create_project \"gone\""), "0");
        gone.kill_it();
    }
    EXPECT_TRUE(await_err(*engine, "is cancelled: its connection closed.")) << engine->err();
    EXPECT_EQ(one(*engine, "compver project.find \"project\" \"gone\" \"1\""), "0");
    EXPECT_NE(one(*engine, "compver project.create_project \"after_gone\""), "0");

    LiveClient idle(engine->address());
    ASSERT_EQ(idle.call("integer project.begin"), "1");
    ASSERT_NE(idle.call("compver project.create_project \"idle\""), "0");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    /* The next client's change ends it first (the engine's loop would, a little later). */
    EXPECT_NE(one(*engine, "compver project.create_project \"after_idle\""), "0");
    EXPECT_TRUE(await_err(*engine, "is cancelled: it was idle for")) << engine->err();
    EXPECT_EQ(one(*engine, "compver project.find \"project\" \"idle\" \"1\""), "0");
    /* The idle client is told, and nothing it does is saved as if the transaction held
     * it, until it begins again. */
    EXPECT_EQ(idle.call("compver project.create_project \"late\""), "0");
    EXPECT_EQ(idle.call("boolean project.commit 1"), "false");
    EXPECT_NE(engine->err().find("This client's transaction was cancelled by the engine"), std::string::npos);
    EXPECT_EQ(idle.call("integer project.begin"), "1");
    EXPECT_NE(idle.call("compver project.create_project \"late\""), "0");
    EXPECT_EQ(idle.call("boolean project.commit 1"), "true");
    idle.end_input();
    EXPECT_EQ(engine->stop(), 0);

    /* Without an idle limit, the transaction is the client's until the engine stops,
     * which cancels it before it closes the database (stop() is another client's call). */
    unsetenv("QVD_TX_IDLE_LIMIT");
    auto second = start();
    LiveClient open(second->address());
    ASSERT_EQ(open.call("integer project.begin"), "1");
    ASSERT_NE(open.call("compver project.create_project \"at_stop\""), "0");
    EXPECT_EQ(second->stop(), 0);
    EXPECT_NE(second->err().find("is cancelled: the engine stops."), std::string::npos) << second->err();
    EXPECT_EQ(second->err().find("Closing database while transaction is active."), std::string::npos);
    open.end_input();
    auto again = start();
    EXPECT_EQ(one(*again, "compver project.find \"project\" \"at_stop\" \"1\""), "0");
    EXPECT_NE(one(*again, "compver project.find \"project\" \"after_idle\" \"1\""), "0");
    EXPECT_NE(one(*again, "compver project.find \"project\" \"late\" \"1\""), "0");
    EXPECT_EQ(again->stop(), 0);
}

/* Three engines on one database: a client's open transaction on one holds the others'
 * changes back for no longer than the lock wait (then they are refused), reads on them
 * go on, and once the client has gone every change goes through again. Every change
 * an engine answered as made is there at the end. */
TEST_F(ProjectTx, with_three_engines_an_open_transaction_holds_the_others_no_longer_than_the_lock_wait)
{
    setenv("QVD_DB_LOCK_WAIT", "1", 1);
    auto a = start();
    auto b = start();
    auto c = start();
    ASSERT_NE(one(*b, "compver project.create_project \"before\""), "0");
    auto x = std::make_unique<LiveClient>(a->address());
    ASSERT_EQ(x->call("integer project.begin"), "1");
    ASSERT_NE(x->call("compver project.create_project \"x\""), "0");
    for (const ProjectEngine *e : {b.get(), c.get()}) {
        auto t0 = Clock::now();
        EXPECT_EQ(one(*e, "compver project.create_project \"held\""), "0");
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10)) << "refused after the lock wait";
        t0 = Clock::now();
        EXPECT_NE(one(*e, "compver project.find \"project\" \"before\" \"1\""), "0");
        EXPECT_EQ(one(*e, "compver project.find \"project\" \"x\" \"1\""), "0") << "not committed";
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
    }
    EXPECT_NE(b->err().find("Database record is locked."), std::string::npos) << b->err();
    x->kill_it();
    EXPECT_TRUE(await_err(*a, "is cancelled: its connection closed.")) << a->err();
    std::vector<std::string> made;
    for (const ProjectEngine *e : {a.get(), b.get(), c.get()}) {
        std::string name = "after" + std::to_string(made.size());
        std::string id = one(*e, "compver project.create_project \"" + name + "\"");
        EXPECT_NE(id, "0") << name;
        made.push_back(name);
    }
    for (const std::string &name : made)
        EXPECT_NE(one(*c, "compver project.find \"project\" \"" + name + "\" \"1\""), "0") << name;
    EXPECT_EQ(one(*c, "compver project.find \"project\" \"x\" \"1\""), "0");
    for (auto *e : {a.get(), b.get(), c.get()})
        EXPECT_EQ(e->stop(), 0);
}

/* Two engines on one database: while a client of one holds a transaction, a change on
 * the other waits for the writer lock, and that engine answers its other clients
 * meanwhile. The waiting change goes through as soon as the lock is free, or is
 * refused ("Database record is locked.") once the lock wait has passed. */
TEST_F(ProjectTx, an_engine_waiting_for_the_writer_lock_serves_its_other_clients)
{
    setenv("QVD_DB_LOCK_WAIT", "4", 1);
    auto a = start();
    auto b = start();
    unsetenv("QVD_DB_LOCK_WAIT");
    ASSERT_NE(one(*b, "compver project.create_project \"before\""), "0");
    LiveClient x(a->address());
    ASSERT_EQ(x.call("integer project.begin"), "1");
    ASSERT_NE(x.call("compver project.create_project \"x\""), "0");

    /* Y's change waits; Z's read and a whole session are answered meanwhile. */
    LiveClient y(b->address());
    LiveClient z(b->address());
    ASSERT_TRUE(y.send("compver project.create_project \"waited\""));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = Clock::now();
    EXPECT_NE(z.call("compver project.find \"project\" \"before\" \"1\"", 3), "0");
    EXPECT_EQ(one(*b, "compver project.find \"project\" \"x\" \"1\""), "0") << "not committed";
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2)) << "answered while Y waits";
    /* X commits: Y's change goes through within its lock wait. */
    ASSERT_EQ(x.call("boolean project.commit 1"), "true");
    std::string waited = y.answer(5);
    EXPECT_NE(waited, "0");
    EXPECT_NE(waited, "(no answer)");

    /* Held past the lock wait: refused, and Z was answered all along. */
    ASSERT_EQ(x.call("integer project.begin"), "1");
    ASSERT_NE(x.call("compver project.create_project \"x2\""), "0");
    t0 = Clock::now();
    ASSERT_TRUE(y.send("compver project.create_project \"refused\""));
    for (int i = 0; i < 3; i++) {
        auto t1 = Clock::now();
        EXPECT_EQ(z.call("compver project.find \"project\" \"waited\" \"1\"", 3), waited);
        EXPECT_LT(Clock::now() - t1, std::chrono::seconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(y.answer(8), "0");
    auto took = Clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(3900)) << "the lock wait";
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_NE(b->err().find("Database record is locked."), std::string::npos) << b->err();
    ASSERT_EQ(x.call("boolean project.commit 1"), "true");
    EXPECT_EQ(one(*b, "compver project.find \"project\" \"refused\" \"1\""), "0");
    EXPECT_NE(one(*b, "compver project.find \"project\" \"x2\" \"1\""), "0");
    x.end_input();
    y.end_input();
    z.end_input();
    EXPECT_EQ(a->stop(), 0);
    EXPECT_EQ(b->stop(), 0);
}

/* Two engines set one attribute that the component version lacks: the second waits for
 * the first's transaction and then sets the attribute the first made, instead of
 * failing to make it a second time; the last value stays. The same for a number. */
TEST_F(ProjectTx, a_client_setting_an_attribute_another_engine_is_making_sets_it_after_the_other_commits)
{
    auto a = start();
    auto b = start();
    std::string project = one(*a, "compver project.create_project \"shared\"");
    ASSERT_NE(project, "0");
    struct Case {
        const char *kind, *name, *first, *second;
    };
    for (const Case &c : {Case{"text", "note", "\"x's\"", "\"y's\""}, Case{"number", "size", "3", "4"}}) {
        SCOPED_TRACE(c.kind);
        const std::string set = std::string("boolean project.set_") + c.kind + " compver:" + project + " \"" +
                                c.name + "\" ";
        LiveClient x(a->address());
        ASSERT_EQ(x.call("integer project.begin"), "1");
        ASSERT_EQ(x.call(set + c.first), "true");
        LiveClient y(b->address());
        ASSERT_TRUE(y.send(set + c.second));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(x.call("boolean project.commit 1"), "true");
        EXPECT_EQ(y.answer(8), "true") << b->err();
        std::string second = c.second;
        if (second.front() == '"')
            second = second.substr(1, second.size() - 2);
        EXPECT_EQ(one(*a, "string project.attr compver:" + project + " \"" + c.name + "\""), second);
        x.end_input();
        y.end_input();
    }
    EXPECT_EQ(a->stop(), 0);
    EXPECT_EQ(b->stop(), 0);
}

/* No client renames an object out of its model, takes over its built-in attributes or
 * makes history links: those calls answer false and change nothing. */
TEST_F(ProjectTx, built_in_attributes_and_history_links_are_refused_to_clients)
{
    auto engine = start();
    SessionResult made = engine->session("compver project.create_project \"p\"\n"
                                         "compver project.add_module $1 $1 \"m\" \"1\"\n"
                                         "compver project.add_module $1 $2 \"n\" \"1\"\n"
                                         "compver project.derive $3 \"2\"\n");
    ASSERT_EQ(made.out, "600\n601\n602\n603\n") << made.err;
    const std::string owner(100, 'o');
    struct Case {
        const char *call, *answer;
    } cases[] = {
        {"boolean project.set_text compver:601 \"subsystem\" \"AC\"", "false"},
        {"boolean project.set_text compver:601 \"name\" \"renamed\"", "false"},
        {"boolean project.set_text compver:601 \"version\" \"9\"", "false"},
        {"boolean project.set_text compver:601 \"cvtype\" \"project\"", "false"},
        {"boolean project.set_text compver:601 \"status\" \"released\"", "false"},
        {"boolean project.set_number compver:601 \"create_time\" 5", "false"},
        {"boolean project.set_number compver:601 \"is_model\" 1", "false"},
        {"boolean project.relate compver:601 \"successor\" compver:602", "false"},
        {"boolean project.unrelate compver:602 \"successor\" compver:603", "false"},
        {"boolean project.relate compver:601 \"uses\" compver:602", "true"},
        {"boolean project.set_text compver:601 \"note\" \"kept\"", "true"},
    };
    std::string script, want;
    for (const Case &c : cases) {
        script += std::string(c.call) + "\n";
        want += std::string(c.answer) + "\n";
    }
    script += "boolean project.set_text compver:601 \"owner\" \"" + owner + "\"\n";
    want += "false\n";
    script += "compver project.find \"module\" \"m\" \"1\"\nstring project.attr compver:601 \"owner\"\n";
    want += "601\n";
    SessionResult r = engine->session(script, 20, false);
    ASSERT_EQ(r.out.substr(0, want.size()), want) << r.out;
    EXPECT_LE(r.out.size() - want.size(), 33u) << "the owner is the engine's user: " << r.out;
    std::string tree = one(*engine, "string project.tree compver:600");
    EXPECT_EQ(tree, "p 1  (project, work)\n"
                    "`-- m 1  (module, work)\n"
                    "    |   note: kept\n"
                    "    |   uses n 1\n"
                    "    `-- n 1  (module, work)")
        << "no history link but derive()'s, which is n 2's";
    EXPECT_EQ(engine->stop(), 0);
}

} // namespace
