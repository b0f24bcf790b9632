/*
 * soak_test.cpp - a long run of one engine serving the example library
 * examples/project.qas to the test client: 12,000 mixed operations in sessions of
 * 1,500, the engine's resident size read from /proc after each. Once the first four
 * sessions have warmed it up (the database server's page cache fills as the database
 * grows), what every change makes is freed when its call ends, so the size stays where
 * it was; a change that kept a few hundred bytes would show as megabytes here. (20,000
 * operations took some 35 s of CPU in the Debug build with AddressSanitizer: 12,000 keep
 * the test near 20 s and still show a leak of that size twice over.) Needs root or
 * qvd_root: the engine runs as qvd_root.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "peers/engine_proc.h"
#include "peers/project_env.h"
#include "peers/session_proc.h"

namespace {

using project_env::ProjectEngine;
using project_env::ProjectSite;
using session_proc::Session;

constexpr int SESSIONS = 8, WARM_UP = 4;
constexpr int CYCLES = 150; /* of ten operations: 1,500 a session */
/* What the engine may grow by after the warm-up (in KB): its database caches settle
 * during the warm-up, but the change-event record of the event module grows to twice
 * the events it keeps before it is cut back, a saw tooth of one to two megabytes that
 * the samples catch at any phase (growths of 1.1 to 2 MB were seen with no leak).
 * 6,000 operations that each kept 600 bytes would add more than this. */
constexpr long GROWTH_LIMIT_KB = 3584;

std::string q(const std::string &s) { return "\"" + s + "\""; }
std::string ref(int n) { return "$" + std::to_string(n); }

/* One session: a project with a root member, then cycles of a module made under the
 * root with a text and a number, two status moves, a read, a relationship made and
 * unmade, and every fifth cycle a second version taking the first one's place; the
 * other cycles unbind the module and bind it again. Each call's answer is checked. */
struct Script {
    std::string text;
    std::vector<std::string> want; /* "" for a component version */
    int call(const std::string &line, const std::string &answer)
    {
        text += line + "\n";
        want.push_back(answer);
        return static_cast<int>(want.size());
    }
};

Script soak_session(int k)
{
    Script s;
    std::string tag = std::to_string(k);
    int p = s.call("compver project.create_project " + q("soak" + tag), "");
    int root = s.call("compver project.add_module " + ref(p) + " " + ref(p) + " " + q("r" + tag) + " \"1\"", "");
    for (int c = 0; c < CYCLES; c++) {
        std::string id = tag + "_" + std::to_string(c);
        int a = s.call("compver project.add_module " + ref(p) + " " + ref(root) + " " + q("m" + id) + " \"1\"", "");
        s.call("boolean project.set_text " + ref(a) + " \"note\" " + q("note " + id), "true");
        s.call("boolean project.set_number " + ref(a) + " \"count\" " + std::to_string(c), "true");
        s.call("boolean project.set_status " + ref(a) + " \"review\"", "true");
        s.call("boolean project.set_status " + ref(a) + " \"work\"", "true");
        s.call("string project.attr " + ref(a) + " \"note\"", "note " + id);
        s.call("boolean project.relate " + ref(a) + " \"uses\" " + ref(root), "true");
        s.call("boolean project.unrelate " + ref(a) + " \"uses\" " + ref(root), "true");
        if (c % 5 == 0) {
            int d = s.call("compver project.derive " + ref(a) + " \"2\"", "");
            s.call("boolean project.use " + ref(p) + " " + ref(a) + " " + ref(d), "true");
        } else {
            s.call("boolean project.unbind " + ref(p) + " " + ref(a), "true");
            s.call("boolean project.bind " + ref(p) + " " + ref(root) + " " + ref(a), "true");
        }
    }
    return s;
}

/* The resident size of a process in KB, from /proc; -1 when it cannot be read. */
long rss_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (in >> word)
        if (word == "VmRSS:") {
            long kb = -1;
            in >> kb;
            return kb;
        }
    return -1;
}

TEST(Soak, twelve_thousand_changes_leave_the_engine_no_larger_after_warm_up)
{
    std::string reason = engine_proc::engine_skip_reason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    /* Under AddressSanitizer freed blocks wait in a quarantine before they are reused,
     * which would grow the engine whatever it kept; without one, the size shows what
     * the engine holds. */
    std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "max_malloc_fill_size=0:quarantine_size_mb=0").c_str(), 1);
    ProjectSite site;
    ASSERT_TRUE(site.ok()) << site.why();
    ProjectEngine engine(site);
    ASSERT_TRUE(engine.serving()) << engine.err();
    std::vector<long> sizes;
    for (int k = 0; k < SESSIONS; k++) {
        Script s = soak_session(k);
        Session session(engine.address(), s.text, site.root(), "soak" + std::to_string(k), 60);
        ASSERT_EQ(session.finish(), 0) << session.err();
        std::vector<std::string> got = session.lines();
        ASSERT_EQ(got.size(), s.want.size()) << session.err() << engine.err().substr(0, 4000);
        for (size_t i = 0; i < got.size(); i++) {
            if (s.want[i].empty())
                ASSERT_TRUE(!got[i].empty() && got[i] != "0" &&
                            got[i].find_first_not_of("0123456789") == std::string::npos)
                    << "session " << k << " call " << i + 1 << " answered " << got[i];
            else
                ASSERT_EQ(got[i], s.want[i]) << "session " << k << " call " << i + 1;
        }
        sizes.push_back(rss_kb(engine.pid()));
        ASSERT_GT(sizes.back(), 0);
    }
    std::string trace;
    for (long kb : sizes)
        trace += " " + std::to_string(kb);
    EXPECT_LE(sizes.back() - sizes[WARM_UP - 1], GROWTH_LIMIT_KB) << "resident KB after each session:" << trace;
    RecordProperty("rss_kb", trace);
    EXPECT_EQ(engine.stop(), 0);
}

} // namespace
