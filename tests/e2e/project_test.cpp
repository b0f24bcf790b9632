#define QVD_SRC "tests/e2e/project_test"
/*
 * project_test.cpp - the project example from end to end: engines serving a project
 * database made by qvd_dbcreate, driven by rfc_client sessions as the product's clients
 * drive an engine. The session of examples/project.sh with its answers and the tree;
 * calls the library refuses, which leave the database as it was; an engine stopped
 * and started again on the same database; and the scripts: the main job's run, what
 * its serve mode refuses and how it keeps, serves and stops a database of its own, and
 * the database example.
 *
 * Engines run as qvd_root, so these tests need root (or qvd_root) and that user.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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

/* A directory of a script run's own for its output, removed with its content: the
 * script tests are registered once per transport, and those registrations may run at
 * once. */
struct RunDir {
    std::string path;
    RunDir()
    {
        char templ[] = "/tmp/qvd_script_run.XXXXXX";
        if (mkdtemp(templ) != nullptr)
            path = templ;
    }
    ~RunDir()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    RunDir(const RunDir &) = delete;
    RunDir &operator=(const RunDir &) = delete;
};

TEST(ProjectScript, the_main_job_prints_the_transcript_and_stops_the_engine)
{
    SKIP_WITHOUT_ENGINE();
    RunDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string out = dir.path + "/out", err = dir.path + "/err";
    engine_proc::Child c = engine_proc::start_child({"/bin/bash", QVD_PROJECT_SCRIPT},
                                                    {"QVD_BUILD=" + std::string(QVD_BUILD_DIR)}, out, err);
    EXPECT_EQ(engine_proc::finish(c), 0) << engine_proc::slurp(out) << engine_proc::slurp(err);
    std::string text = engine_proc::slurp(out);
    EXPECT_NE(text.find("> compver project.create_project \"shop\"\n600\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("> string project.tree $1\n") + SHOP_TREE), std::string::npos) << text;
    EXPECT_NE(text.find("The engine stopped (exit status 0).\n"), std::string::npos) << text;
    /* A successful run reports nothing that looks like an error. */
    EXPECT_EQ(text.find("The engine reported:"), std::string::npos) << text;
    unlink(out.c_str());
    unlink(err.c_str());
}

TEST(ExampleScripts, the_database_example_passes_every_step_and_prints_no_error)
{
    SKIP_WITHOUT_ENGINE();
    RunDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string out = dir.path + "/out";
    engine_proc::Child c = engine_proc::start_child({"/bin/bash", QVD_DATABASE_SCRIPT},
                                                    {"QVD_BUILD=" + std::string(QVD_BUILD_DIR)}, out, out + ".err");
    EXPECT_EQ(engine_proc::finish(c), 0) << engine_proc::slurp(out) << engine_proc::slurp(c.err);
    /* The refusal its step 12 expects is no message of the run. */
    std::string all = engine_proc::slurp(out) + engine_proc::slurp(c.err);
    EXPECT_EQ(all.find("Invalid transaction level"), std::string::npos) << all;
    EXPECT_NE(all.find("Closed db "), std::string::npos) << all;
}

/* A directory of its own for the serve tests, under /tmp and open to qvd_root; removed
 * with its content. */
class ServeDir : public ::testing::Test {
  protected:
    void SetUp() override
    {
        SKIP_WITHOUT_ENGINE();
        char templ[] = "/tmp/qvd_project_sh.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        base = templ;
        chmod(templ, 0755);
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!base.empty())
            std::filesystem::remove_all(base, ec);
    }
    /* Runs project.sh serve with the words given, from the directory base (where a
     * relative DIR lies), in a process group of its own with SIGINT at its default, as
     * a terminal starts it. */
    engine_proc::Child serve(const std::vector<std::string> &words, const std::string &name)
    {
        std::string command = "cd '" + base + "' && exec /bin/bash '" QVD_PROJECT_SCRIPT "' serve";
        for (const std::string &w : words)
            command += " '" + w + "'";
        engine_proc::Child c;
        c.out = base + "/" + name + ".out";
        c.err = base + "/" + name + ".err";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t def;
        sigemptyset(&def);
        sigaddset(&def, SIGINT);
        posix_spawnattr_setsigdefault(&attr, &def);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
        std::string build = "QVD_BUILD=" + std::string(QVD_BUILD_DIR);
        std::vector<char *> envp{build.data()};
        for (char **e = environ; *e != nullptr; e++)
            envp.push_back(*e);
        envp.push_back(nullptr);
        char sh[] = "/bin/sh", dash_c[] = "-c";
        char *argv[] = {sh, dash_c, command.data(), nullptr};
        if (posix_spawn(&c.pid, "/bin/sh", &fa, &attr, argv, envp.data()) != 0)
            c.pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        return c;
    }
    /* Waits up to 60 s for the script to say it serves; whether it did. */
    static bool await_serving(const engine_proc::Child &c)
    {
        for (int i = 0; i < 600; i++) {
            if (engine_proc::slurp(c.err).find("project.sh: serving ") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    static std::string mode_owner(const std::string &path)
    {
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            return "missing";
        return std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_uid);
    }
    std::string base;
};

TEST_F(ServeDir, what_serve_cannot_use_is_refused_at_once_and_nothing_is_changed_or_left)
{
    /* A directory of someone else's with a private file in it. */
    std::string taken = base + "/taken";
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    std::ofstream(taken + "/secret") << "x";
    chmod((taken + "/secret").c_str(), 0600);
    /* A directory qvd_root cannot pass. */
    std::string closed = base + "/closed";
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    std::ofstream(base + "/file") << "x";
    /* A port in use on the loopback address. */
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    getsockname(busy, reinterpret_cast<sockaddr *>(&a), &len);
    std::string busy_port = std::to_string(ntohs(a.sin_port));
    std::string port = std::to_string(engine_proc::free_port());
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string message;
    } cases[] = {
        {{port, "taken"}, 2, base + "/taken is not empty and was not made by project.sh; nothing was changed"},
        {{port, "file"}, 2, base + "/file is no directory"},
        {{busy_port, "new"}, 1, "cannot listen on 127.0.0.1 port " + busy_port + ": Address already in use; nothing was made"},
        {{port, "closed/shop"}, 2, "the administrative user qvd_root, as whom the engine runs, cannot reach " + base +
                                       "/closed/shop:\nproject.sh: " + base + "/closed (mode 700, owner root) is closed to it"},
        {{"--listen", "10.1.2", port}, 2, "the listening address is an IPv4 address such as 127.0.0.1: 10.1.2"},
        {{"0", "new"}, 2, "the port is a number from 1 to 65535: 0"},
    };
    for (const Case &c : cases) {
        engine_proc::Child run = serve(c.words, "refused");
        EXPECT_EQ(engine_proc::finish(run), c.status) << c.message;
        std::string err = engine_proc::slurp(run.err);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        /* Refused before an engine was started. */
        EXPECT_EQ(err.find("serving"), std::string::npos) << err;
        EXPECT_EQ(err.find("Tessaron"), std::string::npos) << err;
    }
    EXPECT_EQ(mode_owner(taken), "448 0");
    EXPECT_EQ(mode_owner(taken + "/secret"), "384 0");
    EXPECT_EQ(mode_owner(closed), "448 0");
    EXPECT_FALSE(std::filesystem::exists(closed + "/shop"));
    EXPECT_FALSE(std::filesystem::exists(base + "/new"));
    close(busy);
}

TEST_F(ServeDir, serve_keeps_its_database_in_a_directory_of_its_own_on_loopback_and_ctrl_c_closes_it)
{
    /* An empty directory of root's, relative to the caller's directory: its mode and
     * owner stay, the database goes into a sub-directory made there. */
    std::string dir = base + "/work";
    ASSERT_EQ(mkdir(dir.c_str(), 0711), 0);
    int port = engine_proc::free_port();
    engine_proc::Child first = serve({std::to_string(port), "work"}, "first");
    ASSERT_TRUE(await_serving(first)) << engine_proc::slurp(first.err);
    EXPECT_NE(engine_proc::slurp(first.err).find("serving the project database in " + dir + "/qvd_project/proj on 127.0.0.1 port " +
                                                 std::to_string(port)),
              std::string::npos)
        << engine_proc::slurp(first.err);
    /* Listening on the loopback address alone. */
    char want[32];
    snprintf(want, sizeof want, "0100007F:%04X 00000000:0000 0A", port);
    EXPECT_NE(engine_proc::slurp("/proc/net/tcp").find(want), std::string::npos);
    SessionResult made = project_env::run_session("127.0.0.1:" + std::to_string(port),
                                                  "compver project.create_project \"kept\"\n", base);
    EXPECT_EQ(made.out, "600\n") << made.err;
    /* Ctrl-C: the whole group gets SIGINT, the engine is stopped and says so. */
    kill(-first.pid, SIGINT);
    EXPECT_EQ(engine_proc::finish(first), 130);
    std::string said = engine_proc::slurp(first.err);
    EXPECT_NE(said.find("project.sh: stopping the engine"), std::string::npos) << said;
    EXPECT_NE(said.find("project.sh: the engine stopped; the database is closed and kept in " + dir + "/qvd_project"),
              std::string::npos)
        << said;
    EXPECT_FALSE(engine_proc::port_listening(port));
    EXPECT_EQ(mode_owner(dir), "457 0");

    /* Served again from the same directory: the project is there. */
    engine_proc::Child again = serve({std::to_string(port), "work"}, "again");
    ASSERT_TRUE(await_serving(again)) << engine_proc::slurp(again.err);
    SessionResult found = project_env::run_session("127.0.0.1:" + std::to_string(port),
                                                   "compver project.find \"project\" \"kept\" \"1\"\n"
                                                   "boolean project.stop\n",
                                                   base);
    EXPECT_EQ(found.out, "600\ntrue\n") << found.err;
    EXPECT_EQ(engine_proc::finish(again), 0) << engine_proc::slurp(again.err);
    EXPECT_EQ(mode_owner(dir), "457 0");
}

} // namespace
