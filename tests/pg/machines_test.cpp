/*
 * machines_test.cpp - one project database for engines on many machines: the store on
 * one machine, two stand-in servers on two others, eight engines on two more (four
 * reaching each server), every machine a network namespace of the test's own on a bridge
 * of its own (machines.h). Clients on the engine machines make projects and modules,
 * derive, bind and set attributes through both servers at once and see each other's
 * work; then one server's machine fails mid-work: the open transaction of one of its
 * engines' clients is gone, every call its clients had answered is there, and the other
 * server's engines serve their clients on, to the end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machines.h"
#include "peers/live_client.h"
#include "peers/session_proc.h"

namespace {

using machines::Engine;
using machines::Site;

/* A session script with, per call, what it does and what it must answer. */
struct Call {
    enum Kind { other, module, derived, text } kind = other;
    std::string name, value; /* the module's name; the text set */
    std::string want;        /* "<cv>": a component version; else the exact answer */
};
constexpr const char *ANY_CV = "<cv>";

struct Script {
    std::string text;
    std::vector<Call> calls;
    int call(const std::string &line, Call c)
    {
        text += line + "\n";
        calls.push_back(c);
        return static_cast<int>(calls.size());
    }
};

std::string ref(int n) { return "$" + std::to_string(n); }
std::string quoted(const std::string &s) { return "\"" + s + "\""; }
bool is_cv(const std::string &s)
{
    return !s.empty() && s != "0" && s.find_first_not_of("0123456789") == std::string::npos;
}

/* A client's work: its project with a root member, then cycles of a module made under
 * the root, its text set, a second version derived, a module made under the first and
 * bound under the root too. */
Script client_work(const std::string &tag, int cycles)
{
    Script s;
    int p = s.call("compver project.create_project " + quoted("p" + tag), {Call::other, "", "", ANY_CV});
    int root = s.call("compver project.add_module " + ref(p) + " " + ref(p) + " " + quoted("top" + tag) + " \"1\"",
                      {Call::module, "top" + tag, "", ANY_CV});
    for (int c = 0; c < cycles; c++) {
        std::string id = tag + "_" + std::to_string(c);
        int a = s.call("compver project.add_module " + ref(p) + " " + ref(root) + " " + quoted("a" + id) + " \"1\"",
                       {Call::module, "a" + id, "", ANY_CV});
        s.call("boolean project.set_text " + ref(a) + " \"note\" " + quoted("note " + id),
               {Call::text, "a" + id, "note " + id, "true"});
        s.call("compver project.derive " + ref(a) + " \"2\"", {Call::derived, "a" + id, "", ANY_CV});
        int b = s.call("compver project.add_module " + ref(p) + " " + ref(a) + " " + quoted("b" + id) + " \"1\"",
                       {Call::module, "b" + id, "", ANY_CV});
        s.call("boolean project.bind " + ref(p) + " " + ref(root) + " " + ref(b), {Call::other, "", "", "true"});
    }
    return s;
}

/* The cycles of each client before and during the failure; the calls acknowledged()
 * checks for a client whose every call answered. */
constexpr int FIRST = 2, SECOND = 4;
constexpr size_t checks_of(int cycles) { return 1 + 4 * static_cast<size_t>(cycles); }

/* Whether an answer is the one the call wants. */
bool answered(const Call &c, const std::string &got) { return c.want == ANY_CV ? is_cv(got) : got == c.want; }

/* Calls that check, through another engine, that every call of s that answered as it
 * should left its change: the modules and versions made are found, the texts read back. */
Script acknowledged(const Script &s, const std::vector<std::string> &got, size_t &checked)
{
    Script check;
    for (size_t i = 0; i < s.calls.size() && i < got.size(); i++) {
        const Call &c = s.calls[i];
        if (!answered(c, got[i]))
            continue;
        switch (c.kind) {
        case Call::module:
            check.call("compver project.find \"module\" " + quoted(c.name) + " \"1\"", {Call::other, "", "", ANY_CV});
            checked++;
            break;
        case Call::derived:
            check.call("compver project.find \"module\" " + quoted(c.name) + " \"2\"", {Call::other, "", "", ANY_CV});
            checked++;
            break;
        case Call::text: {
            int m = check.call("compver project.find \"module\" " + quoted(c.name) + " \"1\"",
                               {Call::other, "", "", ANY_CV});
            check.call("string project.attr " + ref(m) + " \"note\"", {Call::other, "", "", c.value});
            checked++;
            break;
        }
        case Call::other:
            break;
        }
    }
    return check;
}

class Machines : public ::testing::Test {
  protected:
    std::unique_ptr<Site> site;
    machines::ServerMachine *s1 = nullptr, *s2 = nullptr;
    machines::EngineMachine *e1 = nullptr, *e2 = nullptr;
    std::vector<Engine *> on1, on2; /* the engines reaching s1, s2 */

    void SetUp() override
    {
        std::string reason = netns::skip_reason();
        if (reason.empty())
            reason = engine_proc::engine_skip_reason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "max_malloc_fill_size=0:quarantine_size_mb=16").c_str(),
               1);
        site = std::make_unique<Site>();
        ASSERT_TRUE(site->ok()) << site->why();
        ASSERT_TRUE((s1 = site->server("s1"))) << site->why();
        ASSERT_TRUE((s2 = site->server("s2"))) << site->why();
        ASSERT_TRUE((e1 = site->engine_machine("e1", *s1))) << site->why();
        ASSERT_TRUE((e2 = site->engine_machine("e2", *s2))) << site->why();
        ASSERT_TRUE(site->make_database(*s1)) << site->why();
        if (!site->stored_in_postgresql())
            GTEST_SKIP() << "this build's stand-in server keeps no database in PostgreSQL (TESSARON_STORE)";
        for (int k = 0; k < 4; k++) {
            on1.push_back(&site->engine(*e1));
            on2.push_back(&site->engine(*e2));
        }
        site->await_engines();
        for (Engine *e : on1)
            ASSERT_TRUE(e->serving()) << "an engine reaching s1: " << e->err() << s1->server.log();
        for (Engine *e : on2)
            ASSERT_TRUE(e->serving()) << "an engine reaching s2: " << e->err() << s2->server.log();
    }

    /* A session of a client on the engine's machine. */
    std::unique_ptr<session_proc::Session> start(const Engine &e, const Script &s, const std::string &name)
    {
        netns::Inside in(*e.at->machine);
        return std::make_unique<session_proc::Session>(e.address(), s.text, site->root(), name, 20);
    }
    /* Runs a session to its end; its answers, each checked. */
    std::vector<std::string> run(const Engine &e, const Script &s, const std::string &name)
    {
        auto session = start(e, s, name);
        session->finish();
        std::vector<std::string> got = session->lines();
        EXPECT_EQ(got.size(), s.calls.size()) << name << ": " << session->err();
        for (size_t i = 0; i < got.size() && i < s.calls.size(); i++)
            EXPECT_TRUE(answered(s.calls[i], got[i])) << name << " call " << i + 1 << " answered " << got[i];
        return got;
    }
};

TEST_F(Machines, engines_on_two_servers_share_one_database_and_a_failed_server_loses_only_open_work)
{
    /* Everyone at once, through both servers. */
    std::vector<Engine *> all = on1;
    all.insert(all.end(), on2.begin(), on2.end());
    std::vector<Script> first;
    std::vector<std::unique_ptr<session_proc::Session>> sessions;
    for (size_t k = 0; k < all.size(); k++) {
        first.push_back(client_work(std::to_string(k), FIRST));
        sessions.push_back(start(*all[k], first[k], "first" + std::to_string(k)));
    }
    std::vector<std::vector<std::string>> got(all.size());
    for (size_t k = 0; k < all.size(); k++) {
        sessions[k]->finish();
        got[k] = sessions[k]->lines();
        ASSERT_EQ(got[k].size(), first[k].calls.size()) << "client " << k << ": " << sessions[k]->err()
                                                        << all[k]->err();
        for (size_t i = 0; i < got[k].size(); i++)
            EXPECT_TRUE(answered(first[k].calls[i], got[k][i])) << "client " << k << " call " << i + 1;
    }
    sessions.clear();
    /* Each server's engines see what the other's made. */
    size_t checked = 0;
    for (size_t k = 0; k < all.size(); k++) {
        Engine &other = k < on1.size() ? *on2[k % on2.size()] : *on1[k % on1.size()];
        run(other, acknowledged(first[k], got[k], checked), "across" + std::to_string(k));
    }
    EXPECT_EQ(checked, all.size() * checks_of(FIRST));

    /* A client of an engine reaching s1 keeps a transaction open with work in it. */
    auto open = [&] {
        netns::Inside in(*e1->machine);
        return std::make_unique<live_client::LiveClient>(on1[0]->address());
    }();
    ASSERT_EQ(open->call("integer project.begin"), "1");
    std::string doomed = open->call("compver project.create_project \"doomed\"");
    ASSERT_TRUE(is_cv(doomed)) << doomed;
    ASSERT_TRUE(is_cv(open->call("compver project.add_module compver:" + doomed + " compver:" + doomed +
                                 " \"doomed_top\" \"1\"")));

    /* The open work is the session's own: neither another session of the same server
     * nor one of the other server sees it. */
    Script unseen;
    unseen.call("compver project.find \"project\" \"doomed\" \"1\"", {Call::other, "", "", "0"});
    run(*on1[1], unseen, "unseen_s1");
    run(*on2[0], unseen, "unseen_s2");

    /* The others work on, and s1's machine fails while they do. */
    std::vector<Engine *> busy(all.begin() + 1, all.end());
    std::vector<Script> second;
    for (size_t k = 0; k < busy.size(); k++) {
        second.push_back(client_work("s" + std::to_string(k), SECOND));
        sessions.push_back(start(*busy[k], second[k], "second" + std::to_string(k)));
    }
    const size_t of_s1 = on1.size() - 1; /* busy[0 .. of_s1) reach s1 */
    auto answers_so_far = [&](size_t k) { return sessions[k]->lines().size(); };
    for (int i = 0; i < 1000; i++) {
        bool under_way = true;
        for (size_t k = 0; k < of_s1; k++)
            under_way = under_way && answers_so_far(k) >= 8;
        if (under_way)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    site->kill_machine(*s1->machine);

    /* s2's engines serve their clients to the end. */
    for (size_t k = of_s1; k < busy.size(); k++) {
        sessions[k]->finish();
        std::vector<std::string> lines = sessions[k]->lines();
        ASSERT_EQ(lines.size(), second[k].calls.size()) << "client of s2 " << k << ": " << sessions[k]->err()
                                                        << busy[k]->err();
        for (size_t i = 0; i < lines.size(); i++)
            EXPECT_TRUE(answered(second[k].calls[i], lines[i])) << "client of s2 " << k << " call " << i + 1 << ": "
                                                                << lines[i];
    }
    /* s1's engines have lost their server: their clients' calls fail from now on (the
     * engines are stopped, so that no client waits for its time-out). */
    for (Engine *e : on1)
        e->kill_it();
    open.reset();
    std::vector<std::vector<std::string>> late(busy.size());
    size_t answered_before = 0;
    for (size_t k = 0; k < busy.size(); k++) {
        sessions[k]->finish();
        late[k] = sessions[k]->lines();
        if (k < of_s1)
            answered_before += late[k].size();
    }
    EXPECT_GE(answered_before, of_s1 * 8) << "the server failed mid-work";

    /* Through s2: the open transaction's work is gone; every answered call of every
     * client is there; and s2's engines go on making changes. */
    Script after;
    after.call("compver project.find \"project\" \"doomed\" \"1\"", {Call::other, "", "", "0"});
    after.call("compver project.find \"module\" \"doomed_top\" \"1\"", {Call::other, "", "", "0"});
    run(*on2[0], after, "doomed");
    checked = 0;
    for (size_t k = 0; k < busy.size(); k++)
        run(*on2[k % on2.size()], acknowledged(second[k], late[k], checked), "kept" + std::to_string(k));
    EXPECT_GE(checked, of_s1 * 4 + (busy.size() - of_s1) * checks_of(SECOND));
    for (Engine *e : on2) {
        EXPECT_TRUE(e->alive()) << e->err();
    }
    Script more = client_work("after", 1);
    run(*on2[1], more, "after");
    if (HasFailure())
        ADD_FAILURE() << "s1:\n" << s1->server.log().substr(0, 4000) << "\ns2:\n" << s2->server.log().substr(0, 4000);
}

} // namespace
