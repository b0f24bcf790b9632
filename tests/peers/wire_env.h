/*
 * wire_env.h - the database server behind the suites of the database layer and the
 * object model. In the wire build (QVD_DB_WIRE) the run time is the engine's own client,
 * so a test's database lives in a tessaron_server: started on a free loopback port with
 * a directory, sqlhosts file and data directory of its own, and the client's variables
 * set to reach it. In the in-process build nothing is started and the variables are
 * only the executor's (TESSARON_DATA and TESSARONSERVER).
 *
 *     wire_env::Backend db;                    // one per site
 *     db.serve(root + "/data", "tsr1");        // then Tsr_dbcreate / qvd_dbcreate there
 *     db.apply();                              // setenv of db.env()
 *     ...                                      // the destructor stops the server
 *
 * wire_env::process_backend() is one Backend for the whole process: a test program's
 * tests share its server as long as they use the same data directory, and it is stopped
 * when the process that started it exits (a forked child never stops it).
 *
 * The transport is QVD_TEST_PROTOCOL ("onsoctcp" when unset), the protocol word of both
 * sides' sqlhosts entry. The server program is QVD_TESSARON_SERVER and the client's
 * product tree (message files, locale data) QVD_TESSARON_TREE, both compile definitions
 * of the wire build's test programs (cmake/qvd.cmake). Header only.
 */
#ifndef QVD_TESTS_PEERS_WIRE_ENV_H
#define QVD_TESTS_PEERS_WIRE_ENV_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#ifdef QVD_DB_WIRE
#include "peers/tessaron_proc.h"
#include "peers/wire_transports.h"
#endif

namespace wire_env {

#ifdef QVD_DB_WIRE
constexpr bool wire = true;
#else
constexpr bool wire = false;
#endif

/* The transport the suites run over. */
inline std::string protocol()
{
    const char *p = getenv("QVD_TEST_PROTOCOL");
    return p != nullptr && *p != '\0' ? p : "onsoctcp";
}

class Backend {
  public:
    Backend() = default;
    ~Backend() { stop(); }
    Backend(const Backend &) = delete;
    Backend &operator=(const Backend &) = delete;

    /* Serves the databases of data (a directory that exists) under the server name:
     * in the wire build a server is started, with the variables of vars added (a test
     * switch of its sessions, e.g. TESSARON_HOOKS), unless this one already serves the
     * same directory and name. False (with why()) when the server does not start. */
    bool serve(const std::string &data, const std::string &name, const std::vector<std::string> &vars = {})
    {
        data_ = data;
        name_ = name;
#ifdef QVD_DB_WIRE
        if (srv_.pid > 0 && srv_.data == data && srv_.name == name && owner_ == getpid())
            return true;
        /* A program run again by its own test (a death test's child) uses the server of
         * the run that started it, whose variables it inherited: a child that dies
         * leaves no server behind. */
        const char *by = getenv("QVD_WIRE_SERVER_OWNER");
        const char *was = getenv("TESSARON_DATA");
        const char *hosts = getenv("TESSARONSQLHOSTS");
        if (by != nullptr && atoi(by) != getpid() && kill(atoi(by), 0) == 0 && was != nullptr && data == was &&
            hosts != nullptr && srv_.pid <= 0) {
            inherited_ = hosts;
            return true;
        }
        stop();
        if (!srv_.prepare()) {
            why_ = "no directory for the server";
            return false;
        }
        /* An engine started by root reads the sqlhosts file as qvd_root. */
        chmod(srv_.dir.c_str(), 0755);
        std::filesystem::remove(srv_.data);
        srv_.data = data;
        srv_.name = name;
        owner_ = getpid();
        /* The test hooks (hooks.h) this process sets reach the server's sessions through
         * a file both map: the server's own user's, mode 0600. */
        int hf = hooks_ ? ::open(hooks_file().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600) : -1;
        if (hooks_ && hf < 0) {
            why_ = "no test hooks file for the server";
            srv_.cleanup();
            srv_ = tessaron_proc::Server{};
            return false;
        }
        if (hf >= 0)
            ::close(hf);
        std::vector<std::string> all = vars;
        all.push_back("TESSARON_TEST_HOOKS=" + hooks_file());
        if (!wire_transports::start(srv_, protocol(), all)) {
            why_ = "the database server did not start: " + srv_.log();
            srv_.cleanup();
            srv_ = tessaron_proc::Server{};
            return false;
        }
        chmod(srv_.sqlhosts().c_str(), 0644);
#else
        (void)vars;
#endif
        return true;
    }

    /* Starts the server this process started again, on the same port and data, with the
     * variables added (a test switch of its sessions, e.g. TESSARON_HOOKS): false (with
     * why()) when it does not start. In-process, and for a server of another process,
     * nothing is done. */
    bool restart(const std::vector<std::string> &vars)
    {
#ifdef QVD_DB_WIRE
        if (srv_.pid <= 0 || owner_ != getpid())
            return true;
        srv_.stop();
        std::vector<std::string> all = vars;
        all.push_back("TESSARON_TEST_HOOKS=" + hooks_file());
        if (!wire_transports::restart(srv_, protocol(), all)) {
            why_ = "the database server did not start again: " + srv_.log();
            return false;
        }
#else
        (void)vars;
#endif
        return true;
    }

    /* The variables a client of the server (this process, an engine) runs with. */
    std::vector<std::string> env() const
    {
        std::vector<std::string> e{"TESSARON_DATA=" + data_, "TESSARONSERVER=" + name_};
#ifdef QVD_DB_WIRE
        e.push_back("TESSARONSQLHOSTS=" + (inherited_.empty() ? srv_.sqlhosts() : inherited_));
        e.push_back("QVD_WIRE_SERVER_OWNER=" + std::to_string(inherited_.empty() ? owner_ : atoi(getenv("QVD_WIRE_SERVER_OWNER"))));
        e.push_back("TESSARON_TEST_HOOKS=" + hooks_file());
        e.push_back("DBPATH=//" + name_);
        e.push_back("TESSARONCONTIME=5");
        e.push_back("TESSARONCONRETRY=1");
        const char *dir = getenv("TESSARONDIR");
        e.push_back(std::string("TESSARONDIR=") + (dir != nullptr && *dir != '\0' ? dir : QVD_TESSARON_TREE));
        wire_transports::client_env(srv_, protocol(), e);
#endif
        return e;
    }
    /* Lays what an engine's client needs for the transport into the Tessaron tree of
     * the engine's product home (TREE); false when it cannot. In-process nothing. */
    bool product_tree(const std::string &tree) const
    {
#ifdef QVD_DB_WIRE
        return wire_transports::product_tree(srv_, protocol(), tree);
#else
        (void)tree;
        return true;
#endif
    }
    /* The variables of an engine started by this process: env(), but an engine run by
     * root as the administrative user cannot share the test hooks over the pipe
     * transport, whose server is the engine's own child (it would refuse root's file
     * and say so on the engine's standard error). */
    std::vector<std::string> engine_env() const
    {
        std::vector<std::string> e = env();
#ifdef QVD_DB_WIRE
        if (protocol() == "ipcpip" && geteuid() == 0) {
            for (std::string &kv : e)
                if (kv.rfind("TESSARON_TEST_HOOKS=", 0) == 0)
                    kv = "TESSARON_TEST_HOOKS=";
        }
#endif
        return e;
    }
    /* Sets env() in this process. */
    void apply() const
    {
        for (const std::string &kv : env()) {
            size_t eq = kv.find('=');
            setenv(kv.substr(0, eq).c_str(), kv.c_str() + eq + 1, 1);
        }
    }

    /* Stops the server (only in the process that started it). */
    void stop()
    {
#ifdef QVD_DB_WIRE
        if (srv_.pid > 0 && owner_ == getpid())
            srv_.cleanup();
        else if (!srv_.dir.empty() && owner_ == getpid())
            std::filesystem::remove_all(srv_.dir);
        srv_ = tessaron_proc::Server{};
#endif
    }

    /* The server started next runs as a production server does, without the test
     * hooks (hooks.h), whose shared file every statement of its sessions locks: for
     * measurements. */
    void without_test_hooks() { hooks_ = false; }

    const std::string &why() const { return why_; }
    /* The server's standard error so far ("" in-process). */
    std::string log() const
    {
#ifdef QVD_DB_WIRE
        return srv_.log();
#else
        return "";
#endif
    }
#ifdef QVD_DB_WIRE
    tessaron_proc::Server &server() { return srv_; }
#endif

  private:
    std::string data_, name_, why_;
    bool hooks_ = true;
#ifdef QVD_DB_WIRE
    /* The hooks file of the server this process uses ("" for none). */
    std::string hooks_file() const
    {
        if (!hooks_)
            return "";
        if (inherited_.empty())
            return srv_.dir + "/hooks";
        const char *h = getenv("TESSARON_TEST_HOOKS");
        return h != nullptr ? h : "";
    }
    tessaron_proc::Server srv_;
    pid_t owner_ = -1;
    std::string inherited_; /* the sqlhosts file of a server this process did not start */
#endif
};

/* The process's own Backend. */
inline Backend &process_backend()
{
    static Backend b;
    return b;
}

} // namespace wire_env

#endif
