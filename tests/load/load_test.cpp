/*
 * load_test.cpp - many engine processes on one project database at once, each serving
 * its own client over loopback, as the example library examples/project.qas serves a
 * project: load from eight clients at once, an engine killed inside a transaction, and
 * bad input from a client. Needs root or qvd_root: the engine runs as qvd_root.
 *
 * Built twice: on the stand-in database server with engine, and (QVD_TEST_ORACLE) on an
 * Oracle-build database of the Oracle client stand-in with engine_ora.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "peers/engine_proc.h"
#include "peers/live_client.h"
#include "peers/project_env.h"
#include "peers/session_proc.h"

namespace {

using project_env::Backend;
using project_env::ProjectEngine;
using project_env::ProjectSite;
using session_proc::Session;

#ifdef QVD_TEST_ORACLE
constexpr Backend BACKEND = Backend::oracle;
#else
constexpr Backend BACKEND = Backend::tessaron;
#endif

/* A session script with what each of its calls must answer: a text exactly, or ANY_CV
 * (a component version other than 0). */
constexpr const char *ANY_CV = "<cv>";

struct Script {
    std::string text;
    std::vector<std::string> want;
    /* Adds a call; its number for $N. */
    int call(const std::string &line, const std::string &answer)
    {
        text += line + "\n";
        want.push_back(answer);
        return static_cast<int>(want.size());
    }
};

std::string ref(int n) { return "$" + std::to_string(n); }
std::string quoted(const std::string &s) { return "\"" + s + "\""; }

class Load : public ::testing::Test {
  protected:
    std::unique_ptr<ProjectSite> site;

    void SetUp() override
    {
        std::string reason = engine_proc::engine_skip_reason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        /* Under AddressSanitizer the engines spend most of a call filling new blocks and
         * cycling them through a large quarantine: without the fill, and with a smaller
         * quarantine, eight of them at once stay within the tests' time, still checked. */
        std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "max_malloc_fill_size=0:quarantine_size_mb=16").c_str(),
               1);
        /* Eight such engines on a busy machine may hold the writer lock long: what these
         * tests load is the engines, not the lock wait, which waits as long as before. */
        setenv("QVD_DB_LOCK_WAIT", "60", 1);
        site = std::make_unique<ProjectSite>(BACKEND);
        ASSERT_TRUE(site->ok()) << site->why();
    }
    /* An engine of the site, serving. */
    std::unique_ptr<ProjectEngine> engine()
    {
        auto e = std::make_unique<ProjectEngine>(*site);
        EXPECT_TRUE(e->serving()) << e->out() << e->err();
        return e;
    }
    std::unique_ptr<Session> start(const ProjectEngine &e, const Script &s, const std::string &name)
    {
        return std::make_unique<Session>(e.address(), s.text, site->root(), name);
    }
    /* Waits for a session and checks every answer; the answers. */
    static std::vector<std::string> check(Session &session, const Script &s, const std::string &who)
    {
        session.finish();
        std::vector<std::string> got = session.lines();
        EXPECT_EQ(got.size(), s.want.size()) << who << ": " << session.err();
        for (size_t i = 0; i < got.size() && i < s.want.size(); i++) {
            if (s.want[i] == ANY_CV)
                EXPECT_TRUE(!got[i].empty() && got[i] != "0" &&
                            got[i].find_first_not_of("0123456789") == std::string::npos)
                    << who << " call " << i + 1 << " answered " << got[i];
            else
                EXPECT_EQ(got[i], s.want[i]) << who << " call " << i + 1;
        }
        return got;
    }
    std::vector<std::string> run(const ProjectEngine &e, const Script &s, const std::string &name)
    {
        auto session = start(e, s, name);
        return check(*session, s, name);
    }
    /* The whole content of the database as SQL text (the sqlite3 command's dump of the
     * stand-in's file, the committed state only); "" when it cannot be made. */
    std::string dump() const
    {
        std::string out = site->root() + "/dump.sql";
        std::string command = "sqlite3 -readonly '" + site->database_file() + "' .dump >'" + out + "' 2>/dev/null";
        std::string text = system(command.c_str()) == 0 ? engine_proc::slurp(out) : "";
        unlink(out.c_str());
        return text;
    }
};

/* The load of one client: its project with a root member, then cycles of five
 * operations: a module made under the root, its text and its number set, a module made
 * under it and bound under the root as well. */
constexpr int CLIENTS = 8, CYCLES = 40; /* 200 operations per client */

Script client_load(int k)
{
    Script s;
    std::string tag = std::to_string(k);
    int p = s.call("compver project.create_project " + quoted("load" + tag), ANY_CV);
    int root = s.call("compver project.add_module " + ref(p) + " " + ref(p) + " " + quoted("top" + tag) + " \"1\"",
                      ANY_CV);
    for (int c = 0; c < CYCLES; c++) {
        std::string id = tag + "_" + std::to_string(c);
        int a = s.call("compver project.add_module " + ref(p) + " " + ref(root) + " " + quoted("a" + id) + " \"1\"",
                       ANY_CV);
        s.call("boolean project.set_text " + ref(a) + " \"note\" " + quoted("note " + id), "true");
        s.call("boolean project.set_number " + ref(a) + " \"count\" " + std::to_string(c), "true");
        int b = s.call("compver project.add_module " + ref(p) + " " + ref(a) + " " + quoted("b" + id) + " \"1\"",
                       ANY_CV);
        s.call("boolean project.bind " + ref(p) + " " + ref(root) + " " + ref(b), "true");
    }
    return s;
}

TEST_F(Load, eight_engines_on_one_database_serve_their_clients_at_once)
{
    std::vector<std::unique_ptr<ProjectEngine>> engines;
    for (int k = 0; k < CLIENTS; k++)
        engines.push_back(engine());
    std::vector<int> before;
    for (auto &e : engines)
        before.push_back(e->settled_fds());
    std::vector<Script> scripts;
    std::vector<std::unique_ptr<Session>> sessions;
    for (int k = 0; k < CLIENTS; k++) {
        scripts.push_back(client_load(k));
        sessions.push_back(start(*engines[k], scripts[k], "load" + std::to_string(k)));
    }
    std::set<std::string> made;
    size_t expected = 0;
    for (int k = 0; k < CLIENTS; k++) {
        std::vector<std::string> got = check(*sessions[k], scripts[k], "client " + std::to_string(k));
        for (size_t i = 0; i < got.size(); i++)
            if (scripts[k].want[i] == ANY_CV) {
                made.insert(got[i]);
                expected++;
            }
    }
    EXPECT_EQ(made.size(), expected) << "every component version made has an id of its own";
    if (HasFailure())
        for (int k = 0; k < CLIENTS; k++)
            ADD_FAILURE() << "engine " << k << " reported:\n" << engines[k]->err().substr(0, 4000);
    /* The change events of 200 operations: what the engine keeps of them stays bounded. */
    Script events;
    events.call("string repevent.details", "");
    auto kept = start(*engines[0], events, "events");
    kept->finish();
    ASSERT_EQ(kept->lines().size(), 1u);
    EXPECT_GT(kept->lines()[0].size(), 1000u);
    EXPECT_LE(kept->lines()[0].size(), 16384u);
    for (int k = 0; k < CLIENTS; k++) {
        EXPECT_TRUE(engines[k]->alive()) << "engine " << k << engines[k]->err();
        EXPECT_EQ(engines[k]->settled_fds(), before[k]) << "engine " << k << " descriptors";
    }

    /* A ninth engine finds every change the eight committed: a sample read attribute by
     * attribute, then each project's whole tree (texts of many lines, so last). */
    auto ninth = engine();
    Script s;
    std::vector<int> projects;
    for (int k = 0; k < CLIENTS; k++) {
        std::string tag = std::to_string(k);
        projects.push_back(s.call("compver project.find \"project\" " + quoted("load" + tag) + " \"1\"", ANY_CV));
        int a = s.call("compver project.find \"module\" " + quoted("a" + tag + "_7") + " \"1\"", ANY_CV);
        s.call("string project.attr " + ref(a) + " \"note\"", "note " + tag + "_7");
        s.call("string project.attr " + ref(a) + " \"count\"", "7");
    }
    Script trees = s;
    for (int p : projects)
        trees.text += "string project.tree " + ref(p) + "\n";
    auto session = start(*ninth, trees, "check");
    session->finish();
    std::vector<std::string> got = session->lines();
    ASSERT_GT(got.size(), s.want.size()) << session->err();
    std::string all;
    for (size_t i = 0; i < got.size(); i++) {
        if (i < s.want.size() && s.want[i] != ANY_CV) {
            EXPECT_EQ(got[i], s.want[i]) << "check call " << i + 1;
        }
        all += got[i] + "\n";
    }
    for (int k = 0; k < CLIENTS; k++) {
        for (int c = 0; c < CYCLES; c++) {
            std::string id = std::to_string(k) + "_" + std::to_string(c);
            for (const std::string &line : {"a" + id + " 1  (module, work)", "note: note " + id,
                                            "count: " + std::to_string(c), "b" + id + " 1  (module, work)"})
                EXPECT_NE(all.find(line + "\n"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(ninth->alive());
}

/* A project of its own with a root member, made through the engine given. */
Script project_of(const std::string &name)
{
    Script s;
    int p = s.call("compver project.create_project " + quoted(name), ANY_CV);
    s.call("compver project.add_module " + ref(p) + " " + ref(p) + " " + quoted(name + "_top") + " \"1\"", ANY_CV);
    return s;
}

/* Finds of the project and its root member, then a module made under the root with a
 * text: what a client of an engine that goes on does. */
Script more_work(const std::string &name, const std::string &module)
{
    Script s;
    int p = s.call("compver project.find \"project\" " + quoted(name) + " \"1\"", ANY_CV);
    int top = s.call("compver project.find \"module\" " + quoted(name + "_top") + " \"1\"", ANY_CV);
    int m = s.call("compver project.add_module " + ref(p) + " " + ref(top) + " " + quoted(module) + " \"1\"", ANY_CV);
    s.call("boolean project.set_text " + ref(m) + " \"note\" \"after\"", "true");
    return s;
}

TEST_F(Load, an_engine_killed_inside_a_transaction_leaves_nothing_and_the_others_go_on)
{
    auto doomed = engine(), b = engine(), c = engine();
    run(*b, project_of("kept_b"), "b_setup");
    run(*c, project_of("kept_c"), "c_setup");

    /* The doomed engine's client opens a transaction and makes a project and a member
     * in it, and stays connected: another client of that engine can begin none while
     * it is open. */
    live_client::LiveClient open(doomed->address());
    ASSERT_EQ(open.call("integer project.begin"), "1");
    std::string p = open.call("compver project.create_project \"doomed\"");
    ASSERT_NE(p, "0");
    ASSERT_NE(open.call("compver project.add_module compver:" + p + " compver:" + p + " \"doomed_top\" \"1\""), "0");
    ASSERT_EQ(open.call("compver project.find \"project\" \"doomed\" \"1\""), p);
    Script still;
    still.call("integer project.begin", "0");
    run(*doomed, still, "doomed_again");

    /* Meanwhile the others read: the open transaction's rows are not theirs to see. */
    Script reads;
    reads.call("compver project.find \"project\" \"kept_b\" \"1\"", ANY_CV);
    reads.call("compver project.find \"project\" \"doomed\" \"1\"", "0");
    run(*b, reads, "b_reads");

    ASSERT_EQ(doomed->kill_with(SIGKILL), 128 + SIGKILL);

    /* The others go on writing, at once. */
    Script wb = more_work("kept_b", "after_b"), wc = more_work("kept_c", "after_c");
    auto sb = start(*b, wb, "b_more"), sc = start(*c, wc, "c_more");
    check(*sb, wb, "b after the kill");
    check(*sc, wc, "c after the kill");
    EXPECT_TRUE(b->alive());
    EXPECT_TRUE(c->alive());

    /* A new engine opens the database: the killed engine's changes are absent, the
     * others' present. */
    auto fresh = engine();
    Script after;
    after.call("compver project.find \"project\" \"doomed\" \"1\"", "0");
    after.call("compver project.find \"module\" \"doomed_top\" \"1\"", "0");
    int mb = after.call("compver project.find \"module\" \"after_b\" \"1\"", ANY_CV);
    after.call("string project.attr " + ref(mb) + " \"note\"", "after");
    after.call("compver project.find \"module\" \"after_c\" \"1\"", ANY_CV);
    /* and the name the killed transaction had taken is free again */
    int again = after.call("compver project.create_project \"doomed\"", ANY_CV);
    after.call("compver project.add_module " + ref(again) + " " + ref(again) + " \"doomed_top\" \"1\"", ANY_CV);
    run(*fresh, after, "fresh");
    EXPECT_TRUE(fresh->alive());
}

/* Bad input: every remote function of the example (but stop) called with arguments of
 * the wrong types, component versions of id -1, names one character longer than the
 * widest name column (155) and texts of 1 MB, each argument in turn while the others
 * are sound. Each call fails (no value) or is refused (0, false or ""), the engine
 * serves on, and the database is what it was. */
TEST_F(Load, bad_input_from_a_client_is_refused_and_changes_nothing)
{
    auto e = engine();
    Script setup = project_of("good");
    int m = setup.call("compver project.add_module $1 $2 \"good_m\" \"1\"", ANY_CV);
    setup.call("boolean project.set_text " + ref(m) + " \"note\" \"kept\"", "true");
    run(*e, setup, "setup");
    int fds = e->settled_fds();
    std::string before = dump();
    ASSERT_FALSE(before.empty());

    /* $1 the project, $2 its root member, $3 a member under the root. */
    enum Kind { CV, TEXT, INT };
    struct Fn {
        const char *name;
        const char *result;
        std::vector<std::pair<Kind, std::string>> args;
    };
    const std::vector<Fn> functions = {
        {"create_project", "compver", {{TEXT, "\"fresh_p\""}}},
        {"add_module", "compver", {{CV, "$1"}, {CV, "$2"}, {TEXT, "\"fresh_m\""}, {TEXT, "\"1\""}}},
        {"derive", "compver", {{CV, "$3"}, {TEXT, "\"2\""}}},
        {"use", "boolean", {{CV, "$1"}, {CV, "$3"}, {CV, "$2"}}},
        {"bind", "boolean", {{CV, "$1"}, {CV, "$3"}, {CV, "$2"}}},
        {"unbind", "boolean", {{CV, "$1"}, {CV, "$3"}}},
        {"relate", "boolean", {{CV, "$3"}, {TEXT, "\"uses\""}, {CV, "$2"}}},
        {"unrelate", "boolean", {{CV, "$3"}, {TEXT, "\"uses\""}, {CV, "$2"}}},
        {"set_text", "boolean", {{CV, "$3"}, {TEXT, "\"note\""}, {TEXT, "\"changed\""}}},
        {"set_number", "boolean", {{CV, "$3"}, {TEXT, "\"count\""}, {INT, "5"}}},
        {"attr", "string", {{CV, "$3"}, {TEXT, "\"note\""}}},
        {"set_status", "boolean", {{CV, "$3"}, {TEXT, "\"review\""}}},
        {"find", "compver", {{TEXT, "\"module\""}, {TEXT, "\"good_m\""}, {TEXT, "\"1\""}}},
        {"tree", "string", {{CV, "$1"}}},
        {"begin", "integer", {}},
        {"commit", "boolean", {{INT, "1"}}},
        {"cancel", "boolean", {{INT, "1"}}},
    };
    const std::string longer = quoted(std::string(156, 'n')), huge = quoted(std::string(1 << 20, 'h'));
    const std::vector<std::string> wrong[] = {
        /* CV */ {"\"text\"", "7", "true", "compver:-1"},
        /* TEXT */ {"7", "true", "$1", longer, huge},
        /* INT */ {"\"text\"", "true", "$1", "-1"},
    };
    Script bad;
    bad.call("compver project.find \"project\" \"good\" \"1\"", ANY_CV);
    bad.call("compver project.find \"module\" \"good_top\" \"1\"", ANY_CV);
    bad.call("compver project.find \"module\" \"good_m\" \"1\"", ANY_CV);
    std::vector<std::string> calls;
    for (const Fn &f : functions) {
        for (size_t i = 0; i < f.args.size(); i++) {
            for (const std::string &w : wrong[f.args[i].first]) {
                /* The attribute's value may be any text: a long one is no bad input. */
                if (std::string(f.name) == "set_text" && i == 2 && w[0] == '"')
                    continue;
                /* nor is a number of -1 */
                if (std::string(f.name) == "set_number" && i == 2 && w == "-1")
                    continue;
                std::string line = std::string(f.result) + " project." + f.name;
                for (size_t j = 0; j < f.args.size(); j++)
                    line += " " + (j == i ? w : f.args[j].second);
                calls.push_back(line);
            }
        }
        /* one argument too many, and none at all */
        std::string line = std::string(f.result) + " project." + f.name, all = line;
        for (const auto &a : f.args)
            all += " " + a.second;
        calls.push_back(all + " 1");
        if (!f.args.empty())
            calls.push_back(line);
    }
    for (const std::string &c : calls)
        bad.call(c, "");
    bad.call("compver project.find \"module\" \"good_m\" \"1\"", ANY_CV);
    bad.call("string project.attr $3 \"note\"", "kept");
    auto session = start(*e, bad, "bad");
    session->finish();
    std::vector<std::string> got = session->lines();
    ASSERT_EQ(got.size(), bad.want.size()) << session->err();
    for (size_t i = 0; i < got.size(); i++) {
        if (bad.want[i] == ANY_CV)
            EXPECT_TRUE(got[i] != "0" && got[i] != "none") << "call " << i + 1 << " answered " << got[i];
        else if (i >= 3 && i < 3 + calls.size())
            EXPECT_TRUE(got[i] == "none" || got[i] == "0" || got[i] == "false" || got[i].empty())
                << calls[i - 3].substr(0, 200) << " answered " << got[i];
        else
            EXPECT_EQ(got[i], bad.want[i]) << "call " << i + 1;
    }
    EXPECT_TRUE(e->alive()) << e->err();
    EXPECT_TRUE(e->serving());
    EXPECT_EQ(e->settled_fds(), fds);
    EXPECT_TRUE(dump() == before) << "the database changed";
}

} // namespace
