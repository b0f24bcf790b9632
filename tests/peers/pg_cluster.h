/*
 * pg_cluster.h - a private PostgreSQL cluster for a test: made by initdb in a directory
 * of its own under /tmp, served on a free loopback port (and a socket in that directory),
 * stopped and removed with everything in it by the destructor.
 *
 *     pg_cluster::Cluster pg;                       // initdb, start (ok(), why())
 *     pg.create_database("t1");                     // CREATE DATABASE, through psql
 *     setenv("TESSARON_STORE", pg.url("t1").c_str(), 1);
 *     pg.stop(); pg.start();                        // a server that goes away and comes back
 *
 * Cluster::shared(STATEFILE) uses the cluster of a whole CTest run (pg_cluster_ctl, the
 * fixture `pg_cluster`) instead of making one.
 *
 * initdb and postgres refuse to run as root: a root test runs them (and psql) as the
 * user qvd_root, who owns the directory; any other user runs them as itself. The cluster
 * trusts every local and loopback connection (it listens on 127.0.0.1 only and its socket
 * directory is the owner's alone), its superuser is the user that runs it, its encoding
 * SQL_ASCII with the C locale (texts are bytes and compare byte by byte). Every wait is
 * bounded: initdb, start and stop 60 s, a psql call 30 s. Header only; no libpq.
 *
 * QVD_PG_BINDIR names the server's programs (default /usr/lib/postgresql/15/bin).
 */
#ifndef QVD_TESTS_PEERS_PG_CLUSTER_H
#define QVD_TESTS_PEERS_PG_CLUSTER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/loopback_addr.h"

namespace pg_cluster {

inline std::string bindir()
{
    const char *d = getenv("QVD_PG_BINDIR");
    return d && *d ? d : "/usr/lib/postgresql/15/bin";
}

/* A loopback port nobody listens on right now. */
inline int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = peers::loopback_addr(0);
    socklen_t n = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

/* What a program printed and how it ended (-1: it did not end in time, or never ran). */
struct Run {
    int status = -1;
    std::string out;
};

class Cluster {
  public:
    /* START false: made but not started (start() later). */
    explicit Cluster(bool start_now = true)
    {
        char templ[] = "/tmp/qvd_pg.XXXXXX";
        if (mkdtemp(templ) == nullptr) {
            why_ = "mkdtemp failed";
            return;
        }
        root_ = templ;
        chmod(templ, 0700);
        if (geteuid() == 0) {
            struct passwd *pw = getpwnam("qvd_root");
            if (!pw) {
                why_ = "no user qvd_root to run the server as";
                return;
            }
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
            user_ = "qvd_root";
            if (chown(templ, uid_, gid_) != 0) {
                why_ = "chown of the cluster directory failed";
                return;
            }
        } else {
            uid_ = geteuid();
            gid_ = getegid();
            struct passwd *pw = getpwuid(uid_);
            user_ = pw ? pw->pw_name : "postgres";
        }
        Run init = run({bindir() + "/initdb", "-D", data(), "-U", user_, "-A", "trust", "-E", "SQL_ASCII",
                        "--locale=C", "--no-sync"},
                       60);
        if (init.status != 0) {
            why_ = "initdb failed: " + init.out;
            return;
        }
        // Settings for a test: quick to start and stop, loopback only, no fsync.
        std::ofstream conf(data() + "/postgresql.conf", std::ios::app);
        conf << "listen_addresses = '127.0.0.1'\n"
             << "unix_socket_directories = '" << root_ << "'\n"
             << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
             << "max_connections = 200\nshared_buffers = 32MB\n"
             << "log_min_messages = warning\nlog_min_error_statement = panic\n";
        conf.close();
        made_ = true;
        if (start_now)
            start();
        else
            ok_ = true;
    }
    /* Adopt the running cluster in ROOT on PORT (made by another process): to stop and
     * remove it at the end, or with OWN false only to use it. */
    Cluster(const std::string &root, int port, bool own = true)
        : root_(root), port_(port), made_(true), ok_(true), running_(true), detached_(!own)
    {
        struct stat st {};
        if (root_.rfind("/tmp/qvd_pg.", 0) != 0 || stat(root_.c_str(), &st) != 0) {
            root_.clear();
            made_ = ok_ = running_ = false;
            return;
        }
        uid_ = st.st_uid;
        gid_ = st.st_gid;
        struct passwd *pw = getpwuid(uid_);
        user_ = pw ? pw->pw_name : "";
    }
    /* The cluster a state file of pg_cluster_ctl names (its URL, directory and port
     * lines), used and left running; null when there is none. */
    static std::unique_ptr<Cluster> shared(const char *state_file)
    {
        std::ifstream in(state_file ? state_file : "");
        std::string url, root;
        int port = 0;
        if (!std::getline(in, url) || !std::getline(in, root) || !(in >> port))
            return nullptr;
        auto c = std::make_unique<Cluster>(root, port, false);
        if (!c->ok())
            return nullptr;
        return c;
    }
    /* Leave the cluster running and its directory in place (another process stops it). */
    void detach() { detached_ = true; }
    ~Cluster()
    {
        if (detached_)
            return;
        stop();
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }
    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    int port() const { return port_; }
    const std::string &root() const { return root_; }
    std::string data() const { return root_ + "/data"; }
    std::string socket_dir() const { return root_; }
    const std::string &user() const { return user_; }
    bool running() const { return running_; }
    /* The server's log (everything it wrote since it was made). */
    std::string log() const { return slurp(root_ + "/server.log"); }

    /* The connection URL of database DB on the loopback port. */
    std::string url(const std::string &db = "postgres") const
    {
        return "postgresql://" + user_ + "@127.0.0.1:" + std::to_string(port_) + "/" + db;
    }

    /* Start (again) on a free port - the same one after a stop when it is still free. */
    bool start()
    {
        if (!made_)
            return false;
        if (running_)
            return true;
        for (int attempt = 0; attempt < 5; ++attempt) {
            int port = port_ > 0 && attempt == 0 ? port_ : free_port();
            Run r = run({bindir() + "/pg_ctl", "-D", data(), "-l", root_ + "/server.log", "-w", "-t", "60", "-o",
                         "-p " + std::to_string(port), "start"},
                        70);
            if (r.status == 0) {
                port_ = port;
                running_ = ok_ = true;
                why_.clear();
                return true;
            }
            why_ = "pg_ctl start failed: " + r.out + log();
        }
        ok_ = false;
        return false;
    }
    /* Stop (fast: sessions are ended, their transactions rolled back). */
    bool stop(const char *mode = "fast")
    {
        if (!running_)
            return true;
        Run r = run({bindir() + "/pg_ctl", "-D", data(), "-w", "-t", "60", "-m", mode, "stop"}, 70);
        if (r.status != 0) {
            // Last resort: the postmaster's pid is the first line of its pid file.
            std::istringstream pidfile(slurp(data() + "/postmaster.pid"));
            long pid = 0;
            if (pidfile >> pid && pid > 0)
                ::kill(pid_t(pid), SIGKILL);
        }
        running_ = false;
        return r.status == 0;
    }

    /* Run TEXT in database DB with psql (stopping at the first error); its output
     * (unaligned, tuples only) in *OUT. */
    bool sql(const std::string &db, const std::string &text, std::string *out = nullptr) const
    {
        Run r = run({bindir() + "/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", root_, "-p",
                     std::to_string(port_), "-U", user_, "-d", db, "-c", text},
                    30);
        if (out)
            *out = r.out;
        return r.status == 0;
    }
    /* CREATE DATABASE NAME [TEMPLATE TEMPL]; names are letters, digits and "_". */
    bool create_database(const std::string &name, const std::string &templ = "") const
    {
        if (!plain_name(name) || (!templ.empty() && !plain_name(templ)))
            return false;
        std::string q = "CREATE DATABASE \"" + name + "\"";
        if (!templ.empty())
            q += " TEMPLATE \"" + templ + "\"";
        return sql("postgres", q);
    }
    bool drop_database(const std::string &name) const
    {
        return plain_name(name) && sql("postgres", "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
    }

    /* Run ARGV as the cluster's user, with a bound of SECONDS; stdout and stderr together. */
    Run run(const std::vector<std::string> &argv, int seconds) const
    {
        Run r;
        std::string outfile = root_ + "/run." + std::to_string(getpid()) + "." + std::to_string(++runs_);
        pid_t pid = fork();
        if (pid < 0)
            return r;
        if (pid == 0) {
            int fd = ::open(outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
                close(fd);
            }
            int devnull = ::open("/dev/null", O_RDONLY);
            if (devnull >= 0) {
                dup2(devnull, 0);
                close(devnull);
            }
            if (geteuid() == 0 && (setgroups_none() != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
                _exit(126);
            if (chdir(root_.c_str()) != 0)
                _exit(126);
            setenv("LC_ALL", "C", 1);
            unsetenv("PGDATABASE");
            unsetenv("PGHOST");
            unsetenv("PGPORT");
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        if (geteuid() == 0)
            (void)chown(outfile.c_str(), uid_, gid_);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int st = 0;
        for (;;) {
            pid_t w = waitpid(pid, &st, WNOHANG);
            if (w == pid) {
                r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            if (w < 0)
                break;
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        r.out = slurp(outfile);
        unlink(outfile.c_str());
        return r;
    }

  private:
    static bool plain_name(const std::string &n)
    {
        if (n.empty() || n.size() > 63)
            return false;
        for (char c : n)
            if (!(isalnum(static_cast<unsigned char>(c)) || c == '_'))
                return false;
        return true;
    }
    static int setgroups_none() { return ::setgroups(0, nullptr); }
    static std::string slurp(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string root_, why_, user_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int port_ = 0;
    bool made_ = false, ok_ = false, running_ = false, detached_ = false;
    mutable int runs_ = 0;
};

}  // namespace pg_cluster

#endif
