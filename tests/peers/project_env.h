/*
 * project_env.h - helpers of the tests that run the project example (examples/project.qas)
 * as the product runs an engine: a project database of its own, made by qvd_dbcreate in a
 * directory under /tmp, engines serving it on loopback ports, and client sessions of
 * tests/peers/rfc_client against them.
 *
 *     project_env::ProjectSite site;                // home, data and database directory
 *     project_env::ProjectEngine engine(site);      // serving on a free port
 *     auto answer = engine.session("compver project.create_project \"shop\"\n");
 *     engine.stop();                                // project.stop, then its exit status
 *
 * The site's directory holds home/ (the product home, with the libraries the engine
 * loads), data/ (the database server's files: TESSARON_DATA, or ORACLE_DATA for the
 * Oracle build; in the wire build a tessaron_server of the site's own serves it, see
 * wire_env.h) and proj/ (the database directory -d names). Started by root, everything
 * in it is given to qvd_root, the user the engine switches to. Several engines may serve
 * one site at once; each has its own port and output files.
 *
 * The programs and libraries come from compile definitions that the CMake function
 * qvd_project_env(TARGET) (tests/peers/CMakeLists.txt) sets: QVD_ENGINE_PROGRAM,
 * QVD_ENGINE_ORA_PROGRAM, QVD_RFC_CLIENT, QVD_DBCREATE_PROGRAM, QVD_REPEVENT_AO,
 * QVD_EISERR_AO, QVD_SCHEDULER_AO, QVD_PROJECT_AO. Header only; on top of engine_proc.h.
 */
#ifndef QVD_TESTS_PEERS_PROJECT_ENV_H
#define QVD_TESTS_PEERS_PROJECT_ENV_H

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/engine_proc.h"
#include "peers/wire_env.h"

namespace project_env {

/* Which build of the engine and its database. */
enum class Backend { tessaron, oracle };

constexpr const char *DBNAME = "projdb";
constexpr const char *ORACLE_SID = "ORCL";

/* What a client session printed and how it ended. */
struct SessionResult {
    int status = -1; /* the client's exit status; -1 when it did not exit */
    std::string out, err;
};

/* Gives path and everything below it to the user (when this process may). */
inline void give_to(const std::string &path, uid_t uid, gid_t gid)
{
    std::error_code ec;
    if (lchown(path.c_str(), uid, gid) != 0)
        return;
    if (!std::filesystem::is_directory(path, ec))
        return;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        (void)lchown(it->path().c_str(), uid, gid);
}

/* A product home, a database server's data directory and a project database made by
 * qvd_dbcreate, in a directory of its own under /tmp; removed with its content. Without
 * TEST_HOOKS the database server runs as a production one does (for measurements). */
class ProjectSite {
  public:
    explicit ProjectSite(Backend backend = Backend::tessaron, bool test_hooks = true) : backend_(backend)
    {
        if (!test_hooks)
            db_.without_test_hooks();
        char templ[] = "/tmp/qvd_project.XXXXXX";
        if (mkdtemp(templ) == nullptr)
            return;
        root_ = templ;
        chmod(templ, 0755);
        if (!engine_proc::make_product_home(home()) || mkdir(data().c_str(), 0755) != 0)
            return;
        for (const char *lib : {QVD_REPEVENT_AO, QVD_EISERR_AO, QVD_SCHEDULER_AO, QVD_PROJECT_AO}) {
            std::string to = home() + "/" + std::filesystem::path(lib).filename().string();
            std::error_code ec;
            std::filesystem::copy_file(lib, to, std::filesystem::copy_options::overwrite_existing, ec);
            if (ec || chmod(to.c_str(), 0644) != 0)
                return;
            libraries_.push_back(to);
        }
        if (backend_ == Backend::tessaron && !db_.serve(data(), "local")) {
            why_ = db_.why();
            return;
        }
        if (backend_ == Backend::tessaron && !db_.product_tree(home() + "/tessaron")) {
            why_ = "the transport's files could not be laid into the product home";
            return;
        }
        std::vector<std::string> argv{QVD_DBCREATE_PROGRAM};
        if (backend_ == Backend::oracle)
            argv.insert(argv.end(), {"--oracle", ORACLE_SID, "--user", "qvd_root", "--authent", "external", home()});
        argv.insert(argv.end(), {dbdir(), DBNAME});
        engine_proc::Child made =
            engine_proc::start_child(argv, env(), root_ + "/dbcreate.out", root_ + "/dbcreate.err");
        if (engine_proc::finish(made) != 0) {
            why_ = "qvd_dbcreate failed: " + engine_proc::slurp(made.err);
            return;
        }
        if (geteuid() == 0) {
            if (struct passwd *admin = getpwnam("qvd_root"))
                give_to(root_, admin->pw_uid, admin->pw_gid);
        }
        ok_ = true;
    }
    ~ProjectSite()
    {
        db_.stop();
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }
    ProjectSite(const ProjectSite &) = delete;
    ProjectSite &operator=(const ProjectSite &) = delete;

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; } /* when not ok */
    Backend backend() const { return backend_; }
    const std::string &root() const { return root_; }
    std::string home() const { return root_ + "/home"; }
    std::string data() const { return root_ + "/data"; }
    std::string dbdir() const { return root_ + "/proj"; }
    /* The copies of repevent, eiserr, scheduler and project under the home. */
    const std::vector<std::string> &libraries() const { return libraries_; }
    /* The database server's file (the Tessaron build's; the Oracle stand-in keeps its
     * schema under data() too). */
    std::string database_file() const { return data() + "/" + DBNAME + ".db"; }
    /* The variables an engine of this site runs with. */
    std::vector<std::string> env() const
    {
        if (backend_ == Backend::oracle)
            return {"QVD_HOME=" + home(), "ORACLE_DATA=" + data(), std::string("ORACLE_SID=") + ORACLE_SID};
        std::vector<std::string> e = db_.engine_env();
        e.insert(e.begin(), "QVD_HOME=" + home());
        return e;
    }

    /* The site's database server (wire build) with its log. */
    const wire_env::Backend &database_server() const { return db_; }
    wire_env::Backend &database_server() { return db_; }

  private:
    Backend backend_;
    wire_env::Backend db_; /* in the wire build, a server serving data() */
    std::string root_, why_;
    std::vector<std::string> libraries_;
    bool ok_ = false;
};

/* Runs a client session: the script text through rfc_client's session mode (with -e:
 * it stops at the first call that answers no value), each call waiting at most
 * timeout seconds. */
inline SessionResult run_session(const std::string &address, const std::string &script, const std::string &dir,
                                 int timeout = 30, bool stop_on_error = true)
{
    static int serial = 0;
    std::string base = dir + "/session" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    std::ofstream(base + ".txt") << script;
    std::vector<std::string> argv{QVD_RFC_CLIENT, "-t", std::to_string(timeout)};
    if (stop_on_error)
        argv.push_back("-e");
    argv.insert(argv.end(), {address, "session", base + ".txt"});
    engine_proc::Child c = engine_proc::start_child(argv, {}, base + ".out", base + ".err");
    SessionResult r;
    r.status = engine_proc::finish(c);
    r.out = engine_proc::slurp(c.out);
    r.err = engine_proc::slurp(c.err);
    for (const char *ext : {".txt", ".out", ".err"})
        unlink((base + ext).c_str());
    return r;
}

/* An engine serving the site's database with the project example on a free loopback
 * port (or the port given). The constructor waits (up to 60 s) until it listens or has
 * ended; the destructor stops one still running with SIGKILL. A free port that another
 * process takes before the engine binds it (the engine then waits for it, and the port
 * answers for the other process) is given up after 2 s for another one, three times at
 * most. */
class ProjectEngine {
  public:
    explicit ProjectEngine(const ProjectSite &site, int port = 0) : site_(site)
    {
        for (int attempt = 0; attempt < 3; attempt++) {
            port_ = port > 0 ? port : engine_proc::free_port();
            if (start() || port > 0 || child_.pid <= 0 || !alive())
                return;
            kill_with(SIGKILL);
            unlink(child_.out.c_str());
            unlink(child_.err.c_str());
        }
    }
    ~ProjectEngine()
    {
        if (child_.pid > 0)
            kill_with(SIGKILL);
        unlink(child_.out.c_str());
        unlink(child_.err.c_str());
    }
    ProjectEngine(const ProjectEngine &) = delete;
    ProjectEngine &operator=(const ProjectEngine &) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    pid_t pid() const { return child_.pid; }
    bool serving() const
    {
        int own = engine_proc::listens_on(child_.pid, port_);
        return own < 0 ? engine_proc::port_listening(port_) : own == 1;
    }
    /* Whether the process is still there (not ended, not a zombie). */
    bool alive() const { return engine_proc::still_there(child_.pid); }
    std::string out() const { return engine_proc::slurp(child_.out); }
    std::string err() const { return engine_proc::slurp(child_.err); }
    int open_fds() const { return engine_proc::open_fds(child_.pid); }
    int settled_fds() const { return engine_proc::settled_fds(child_.pid, port_); }

    SessionResult session(const std::string &script, int timeout = 30, bool stop_on_error = true) const
    {
        return run_session(address(), script, site_.root(), timeout, stop_on_error);
    }
    /* Asks the engine to stop (project.stop) and waits up to 60 s for it to end: its exit
     * status, -1 when it did not end by itself (it is then killed). */
    int stop()
    {
        if (child_.pid <= 0)
            return -1;
        session("boolean project.stop\n");
        return wait_exit(60);
    }
    /* Sends the signal and waits for the end: the exit status, or 128 + the signal that
     * ended it, -1 when it did not end in 60 s (it is then killed). */
    int kill_with(int sig)
    {
        if (child_.pid <= 0)
            return -1;
        kill(child_.pid, sig);
        return wait_exit(60);
    }

  private:
    /* Starts the engine on port_ and waits as the constructor says: whether it serves.
     * False also when something else has held the port for 2 s. */
    bool start()
    {
        static int serial = 0;
        std::string base = site_.root() + "/engine" + std::to_string(getpid()) + "_" + std::to_string(++serial);
        std::vector<std::string> argv{site_.backend() == Backend::oracle ? QVD_ENGINE_ORA_PROGRAM : QVD_ENGINE_PROGRAM,
                                      "-d", site_.dbdir()};
        for (const std::string &lib : site_.libraries())
            argv.insert(argv.end(), {"-l", lib});
        argv.insert(argv.end(), {"project", "serve", std::to_string(port_)});
        child_ = engine_proc::start_child(argv, site_.env(), base + ".out", base + ".err");
        int foreign = 0;
        for (int i = 0; i < 2400 && child_.pid > 0 && alive(); i++) {
            if (serving())
                return true;
            foreign = engine_proc::port_listening(port_) ? foreign + 1 : 0;
            if (foreign >= 80)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    int wait_exit(int seconds)
    {
        int status = 0;
        pid_t got = 0;
        for (int i = 0; i < seconds * 100 && (got = waitpid(child_.pid, &status, WNOHANG)) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (got != child_.pid) {
            kill(child_.pid, SIGKILL);
            waitpid(child_.pid, &status, 0);
            child_.pid = -1;
            return -1;
        }
        child_.pid = -1;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }

    const ProjectSite &site_;
    int port_ = 0;
    engine_proc::Child child_;
};

} // namespace project_env

#endif
