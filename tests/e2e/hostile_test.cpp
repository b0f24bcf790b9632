#define QVD_SRC "tests/e2e/hostile_test"
/*
 * hostile_test.cpp - the project example's engine against careless and hostile clients
 * (rfc_client sessions): refused calls with megabyte arguments and control bytes cost
 * the log a bounded, escaped line each, on both builds; an engine that runs into its
 * file-size limit refuses the write and serves on.
 *
 * Engines run as qvd_root, so these tests need root (or qvd_root) and that user.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peers/project_env.h"

namespace {

using project_env::Backend;
using project_env::ProjectEngine;
using project_env::ProjectSite;
using project_env::SessionResult;

#define SKIP_WITHOUT_ENGINE()                                                                                \
    do {                                                                                                     \
        std::string reason = engine_proc::engine_skip_reason();                                             \
        if (!reason.empty())                                                                                 \
            GTEST_SKIP() << reason;                                                                          \
    } while (0)

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> v;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        v.push_back(text.substr(at, nl - at));
    if (at < text.size())
        v.push_back(text.substr(at));
    return v;
}

/* The first byte of text that is neither printable ASCII nor a line break; npos when none. */
size_t first_raw_byte(const std::string &text)
{
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '\n' && (c < 0x20 || c >= 0x7f))
            return i;
    }
    return std::string::npos;
}

class RefusalLog : public ::testing::TestWithParam<Backend> {};

TEST_P(RefusalLog, refused_megabyte_arguments_and_control_bytes_cost_the_log_a_short_escaped_line)
{
    SKIP_WITHOUT_ENGINE();
    ProjectSite site(GetParam());
    ASSERT_TRUE(site.ok()) << site.why();
    ProjectEngine engine(site);
    ASSERT_TRUE(engine.serving()) << engine.err();
    const std::string big = "\"" + std::string(1 << 20, 'n') + "\"";
    struct Case {
        const char *what;
        std::string call, answer;
    } cases[] = {
        {"a project", "compver project.create_project \"p\"", "600"},
        {"a module", "compver project.add_module $1 $1 \"m\" \"1\"", "601"},
        {"a project name", "compver project.create_project " + big, "0"},
        {"a module name", "compver project.add_module $1 $2 " + big + " \"1\"", "0"},
        {"a version", "compver project.add_module $1 $2 \"v\" " + big, "0"},
        {"a looked-up name", "compver project.find \"module\" " + big + " \"1\"", "0"},
        {"a relationship name", "boolean project.relate $2 " + big + " $2", "false"},
        {"an attribute name", "boolean project.set_text $2 " + big + " \"v\"", "false"},
        {"an attribute read", "string project.attr $2 " + big, ""},
        {"a name with a terminal escape", "compver project.create_project \"\x1b[2J\x1b]0;x\x07\"", "0"},
        {"a name with a line of its own", "compver project.create_project \"a\\nFAKE line\"", "0"},
        {"after them", "compver project.find \"module\" \"m\" \"1\"", "601"},
    };
    std::string script;
    std::vector<std::string> want;
    for (const Case &c : cases) {
        script += c.call + "\n";
        want.push_back(c.answer);
    }
    SessionResult r = engine.session(script, 60, false);
    EXPECT_EQ(lines(r.out), want) << r.err;
    std::string log = engine.err();
    /* Eight megabytes refused: a few lines each, every one bounded. */
    EXPECT_LT(log.size(), 16u * 1024) << log.substr(0, 2000);
    EXPECT_NE(log.find("... (1048576 bytes)"), std::string::npos) << log.substr(0, 2000);
    for (const std::string &l : lines(log))
        EXPECT_LT(l.size(), 400u) << l.substr(0, 200);
    EXPECT_EQ(first_raw_byte(log), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(log.find("\nFAKE"), std::string::npos);
    EXPECT_TRUE(engine.alive());
    EXPECT_EQ(engine.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, RefusalLog, ::testing::Values(Backend::tessaron, Backend::oracle),
                         [](const ::testing::TestParamInfo<Backend> &p) {
                             return p.param == Backend::oracle ? std::string("oracle") : std::string("tessaron");
                         });

TEST(FileSizeLimit, an_engine_past_its_file_size_limit_refuses_the_write_and_serves_on)
{
    SKIP_WITHOUT_ENGINE();
    /* Over the pipe transport the database server is the engine's own child and has its
     * file-size limit too. */
    if (wire_env::wire && wire_env::protocol() == "ipcpip")
        GTEST_SKIP() << "the piped server inherits the engine's file-size limit";
    ProjectSite site;
    ASSERT_TRUE(site.ok()) << site.why();
    struct stat st {};
    ASSERT_EQ(stat(site.database_file().c_str(), &st), 0);
    /* Room for the database as made and half a megabyte more (bash counts KB). */
    const long limit_kb = static_cast<long>(st.st_size / 1024) + 512;
    /* Over the wire the server writes the database, not the engine: its sessions get
     * the same room as a size limit of their own. */
    if (wire_env::wire) {
        ASSERT_TRUE(site.database_server().restart({"TESSARON_HOOKS=maxpages:" + std::to_string(limit_kb / 4)}))
            << site.database_server().why();
    }
    const int port = engine_proc::free_port();
    std::vector<std::string> argv{"/bin/bash", "-c", "ulimit -f " + std::to_string(limit_kb) + " && exec \"$@\"",
                                  "engine", QVD_ENGINE_PROGRAM, "-d", site.dbdir()};
    for (const std::string &lib : site.libraries())
        argv.insert(argv.end(), {"-l", lib});
    argv.insert(argv.end(), {"project", "serve", std::to_string(port)});
    const std::string out = site.root() + "/limited.out", err = site.root() + "/limited.err";
    engine_proc::Child engine = engine_proc::start_child(argv, site.env(), out, err);
    ASSERT_GT(engine.pid, 0);
    auto alive = [&] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(engine.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    };
    for (int i = 0; i < 2400 && !engine_proc::port_listening(port) && alive(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(engine_proc::port_listening(port)) << engine_proc::slurp(err);
    const std::string address = "127.0.0.1:" + std::to_string(port);

    /* Forty attributes of 64 KB each: the writes run past the limit. */
    const std::string value = "\"" + std::string(64 * 1024, 'v') + "\"";
    std::string script = "compver project.create_project \"big\"\n";
    for (int i = 0; i < 40; i++)
        script += "boolean project.set_text $1 \"note" + std::to_string(i) + "\" " + value + "\n";
    SessionResult filled = project_env::run_session(address, script, site.root(), 60, false);
    std::vector<std::string> answers = lines(filled.out);
    ASSERT_EQ(answers.size(), 41u) << filled.out << filled.err << engine_proc::slurp(err);
    EXPECT_EQ(answers[0], "600");
    EXPECT_EQ(answers[1], "true") << engine_proc::slurp(err);
    EXPECT_EQ(answers.back(), "false") << "the limit was never reached";
    ASSERT_TRUE(alive()) << "the engine ended at its file-size limit\n" << engine_proc::slurp(err);

    /* It serves on: what was written before the limit reads back, a refused write left
     * nothing, and a small change still goes in or is refused the same clean way. */
    SessionResult after = project_env::run_session(address,
                                                   "compver project.find \"project\" \"big\" \"1\"\n"
                                                   "integer project.begin\n"
                                                   "boolean project.cancel $2\n"
                                                   "string project.attr compver:600 \"note39\"\n",
                                                   site.root(), 60, false);
    EXPECT_EQ(lines(after.out), (std::vector<std::string>{"600", "1", "true", ""})) << after.err;
    SessionResult first = project_env::run_session(address, "string project.attr compver:600 \"note0\"\n",
                                                   site.root(), 60, false);
    EXPECT_EQ(first.out, value.substr(1, value.size() - 2) + "\n");
    std::string log = engine_proc::slurp(err);
    /* The refusal is the server's full disk, and nothing else: no rollback of a
     * transaction the server had ended already ("not in transaction", -255). */
    EXPECT_NE(log.find("Dbspace is full."), std::string::npos) << log;
    EXPECT_EQ(log.find("-255"), std::string::npos) << log;
    EXPECT_EQ(log.find("Not in transaction"), std::string::npos) << log;

    project_env::run_session(address, "boolean project.stop\n", site.root());
    EXPECT_EQ(engine_proc::finish(engine), 0) << engine_proc::slurp(err);
}

} // namespace
