/*
 * machines.h - one project database for engines on several machines: machines of the
 * test's own (peers/netns.h), the database's store on one of them, stand-in servers on
 * others, engines of the project example on the rest, each engine serving its clients on
 * its own machine.
 *
 *     machines::Site site;
 *     auto &s1 = site.server("s1");                   // a machine with a tessaron_server
 *     auto &e1 = site.engine_machine("e1", s1);       // engines there reach s1
 *     site.make_database();                           // qvd_dbcreate, from s1's machine
 *     auto &engine = site.engine(e1);                 // serving on e1's loopback
 *     site.session(engine, script);                   // an rfc_client on e1
 *
 * It is the setup a real site has: the servers speak the secure transport (the test CA's
 * keystores of the build, the certificate for db.qvd.test, which each engine machine's
 * /etc/hosts maps to its server), the engines' user has a password in each server's user
 * file and in a mode-0600 netrc file of its home on the engine machines (their own
 * /etc/passwd gives qvd_root a home of the test's), and PostgreSQL takes the servers'
 * connections from the bridge with a password of the servers' passfile, generated for
 * each test. Everything lives under one directory that the destructor removes after
 * the processes and the network.
 *
 * Needs the wire build (QVD_DB_WIRE) and the definitions of qvd_project_env plus
 * QVD_SSLCA_DIR and QVD_SSLKIT_DIR. Header only.
 */
#ifndef QVD_TESTS_PG_MACHINES_H
#define QVD_TESTS_PG_MACHINES_H

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peers/engine_proc.h"
#include "peers/netns.h"
#include "peers/pg_cluster.h"
#include "peers/project_env.h"
#include "peers/tessaron_proc.h"

namespace machines {

constexpr const char *SERVER_NAME = "tsrsrv";
constexpr const char *SERVER_HOST = "db.qvd.test"; /* the name the servers' certificate bears */
constexpr int SERVER_PORT = 9088;
constexpr const char *DBNAME = project_env::DBNAME;

/* 32 hex digits from the kernel's random source ("" when it cannot be read). */
inline std::string random_word()
{
    std::ifstream in("/dev/urandom", std::ios::binary);
    unsigned char b[16];
    if (!in.read(reinterpret_cast<char *>(b), sizeof b))
        return "";
    static const char hex[] = "0123456789abcdef";
    std::string w;
    for (unsigned char c : b) {
        w += hex[c >> 4];
        w += hex[c & 15];
    }
    return w;
}

/* Writes a file with the mode and owner given; whether it worked. */
inline bool write_file(const std::string &path, const std::string &text, mode_t mode, uid_t uid = 0, gid_t gid = 0)
{
    std::ofstream(path, std::ios::trunc) << text;
    return chmod(path.c_str(), mode) == 0 && chown(path.c_str(), uid, gid) == 0;
}

struct ServerMachine {
    const netns::Machine *machine = nullptr;
    tessaron_proc::Server server;
    std::string prod; /* its TESSARONDIR */
};

struct EngineMachine {
    const netns::Machine *machine = nullptr;
    const ServerMachine *server = nullptr;
    std::string home, tree; /* its product home (QVD_HOME) and the client's tree there */
};

/* An engine of the project example serving on its machine's loopback. */
class Engine {
  public:
    const EngineMachine *at = nullptr;
    int port = 0;
    engine_proc::Child child;
    bool alive() const
    {
        if (child.pid <= 0)
            return false;
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    bool serving() const
    {
        netns::Inside in(*at->machine);
        return engine_proc::port_listening(port);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    std::string err() const { return engine_proc::slurp(child.err); }
    void kill_it()
    {
        if (child.pid > 0) {
            kill(child.pid, SIGKILL);
            netns::Network::wait_for(child.pid, 10);
            child.pid = -1;
        }
    }
};

class Site {
  public:
    Site()
    {
        char templ[] = "/tmp/qvm.XXXXXX";
        if (mkdtemp(templ) == nullptr) {
            why_ = "no directory";
            return;
        }
        root_ = templ;
        chmod(templ, 0755);
        struct passwd *admin = getpwnam("qvd_root");
        if (admin == nullptr) {
            why_ = "no user qvd_root";
            return;
        }
        uid_ = admin->pw_uid;
        gid_ = admin->pw_gid;
        password_ = random_word();
        if (!net_.ok() || password_.empty()) {
            why_ = net_.why();
            return;
        }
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
        if (!start_postgresql())
            return;
        ok_ = true;
    }
    ~Site()
    {
        for (auto &e : engines_)
            e->kill_it();
        for (auto &s : servers_)
            s->server.cleanup();
        pg_.reset();
        net_.remove();
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }
    Site(const Site &) = delete;
    Site &operator=(const Site &) = delete;

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    netns::Network &network() { return net_; }
    const std::string &root() const { return root_; }
    std::string home() const { return root_ + "/home"; }
    std::string data() const { return root_ + "/data"; }
    std::string dbdir() const { return root_ + "/proj"; }
    pg_cluster::Cluster *postgresql() { return pg_.get(); }
    /* Whether make_database made the database in PostgreSQL (a server without that
     * store keeps it in SQLite files). */
    bool stored_in_postgresql() const { return stored_; }

    /* A machine with a stand-in server, listening on its address; null when it did not
     * start (why()). */
    ServerMachine *server(const std::string &role)
    {
        auto s = std::make_unique<ServerMachine>();
        const netns::Machine &m = net_.add(role);
        if (m.address.empty()) {
            why_ = net_.why();
            return nullptr;
        }
        s->machine = &m;
        tessaron_proc::Server &srv = s->server;
        if (!srv.prepare())
            return nullptr;
        chmod(srv.dir.c_str(), 0755);
        std::filesystem::remove(srv.data);
        srv.data = data(); /* (the SQLite store's; unused) */
        srv.name = SERVER_NAME;
        srv.host = m.address;
        srv.port = SERVER_PORT;
        srv.nettype = "onsocssl";
        s->prod = srv.dir + "/prod";
        if (!product_tree(s->prod))
            return nullptr;
        write_file(s->prod + "/etc/conssl.cfg",
                   std::string("SSL_KEYSTORE_FILE ") + QVD_SSLCA_DIR + "/server.kdb\nSSL_KEYSTORE_STH " +
                       QVD_SSLCA_DIR + "/server.sth\n",
                   0644);
        const std::string users = srv.dir + "/users";
        std::vector<std::string> env = server_env(*s);
        const std::string pwfile = srv.dir + "/pw";
        write_file(pwfile, password_ + "\n", 0600);
        int in = open(pwfile.c_str(), O_RDONLY | O_CLOEXEC);
        engine_proc::Child add = engine_proc::start_child({QVD_TESSARON_SERVER, "--add-user", "qvd_root"}, env,
                                                          srv.dir + "/add.out", srv.dir + "/add.err", in);
        close(in);
        unlink(pwfile.c_str());
        if (engine_proc::finish(add) != 0) {
            why_ = "--add-user failed: " + engine_proc::slurp(srv.dir + "/add.err");
            return nullptr;
        }
        bool started;
        {
            netns::Inside inside(m);
            started = srv.start(env);
        }
        if (!started) {
            why_ = "the server on " + role + " did not start: " + srv.log();
            return nullptr;
        }
        servers_.push_back(std::move(s));
        return servers_.back().get();
    }

    /* A machine whose engines reach the server given. */
    EngineMachine *engine_machine(const std::string &role, const ServerMachine &server)
    {
        auto e = std::make_unique<EngineMachine>();
        const netns::Machine &m = net_.add(role);
        if (m.address.empty()) {
            why_ = net_.why();
            return nullptr;
        }
        e->machine = &m;
        e->server = &server;
        /* The machine's own /etc: the server's name, and qvd_root's home. */
        const std::string machine_home = root_ + "/" + role + "_qvd_root";
        mkdir(machine_home.c_str(), 0700);
        if (chown(machine_home.c_str(), uid_, gid_) != 0 ||
            !write_file(machine_home + "/.netrc",
                        std::string("machine ") + SERVER_HOST + " login qvd_root password " + password_ + "\n", 0600,
                        uid_, gid_))
            return nullptr;
        std::string passwd, line;
        std::ifstream etc("/etc/passwd");
        while (std::getline(etc, line)) {
            if (line.rfind("qvd_root:", 0) == 0) {
                /* name:x:uid:gid:gecos:HOME:shell */
                size_t at = 0;
                for (int i = 0; i < 5 && at != std::string::npos; i++)
                    at = line.find(':', at + 1);
                size_t end = line.find(':', at + 1);
                if (at != std::string::npos && end != std::string::npos)
                    line = line.substr(0, at + 1) + machine_home + line.substr(end);
            }
            passwd += line + "\n";
        }
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        if (!net_.etc_file(m, "passwd", passwd) ||
            !net_.etc_file(m, "hosts",
                           "127.0.0.1 localhost\n" + m.address + " " + host + "\n" + server.machine->address + " " +
                               SERVER_HOST + "\n"))
            return nullptr;
        /* The client's tree: the build's, with an etc of the machine's own. */
        /* The machine's product home; the client reads its files only from the home's
         * own tree: the build's message files and locale data, an etc of its own. */
        e->home = root_ + "/" + role;
        e->tree = e->home + "/tessaron";
        std::error_code ec;
        if (!engine_proc::make_product_home(e->home) || mkdir((e->tree + "/etc").c_str(), 0755) != 0)
            return nullptr;
        for (const char *dir : {"msg", "gls"})
            std::filesystem::copy(std::filesystem::path(QVD_TESSARON_TREE) / dir, e->tree + "/" + dir,
                                  std::filesystem::copy_options::recursive, ec);
        std::filesystem::copy_file(std::string(QVD_SSLCA_DIR) + "/client.kdb", e->tree + "/etc/client.kdb", ec);
        if (ec || chown((e->tree + "/etc/client.kdb").c_str(), uid_, gid_) != 0 ||
            chmod((e->tree + "/etc/client.kdb").c_str(), 0600) != 0 ||
            !write_file(e->tree + "/etc/conssl.cfg", "SSL_KEYSTORE_FILE " + e->tree + "/etc/client.kdb\n", 0644) ||
            !write_file(e->tree + "/etc/sqlhosts",
                        std::string(SERVER_NAME) + " onsocssl " + SERVER_HOST + " " + std::to_string(SERVER_PORT) +
                            "\n",
                        0644))
            return nullptr;
        engine_machines_.push_back(std::move(e));
        return engine_machines_.back().get();
    }

    /* The variables of a client on the machine (qvd_dbcreate, an engine). */
    std::vector<std::string> client_env(const EngineMachine &e) const
    {
        return {"QVD_HOME=" + e.home,
                std::string("TESSARONSERVER=") + SERVER_NAME,
                "TESSARONSQLHOSTS=" + e.tree + "/etc/sqlhosts",
                "TESSARONDIR=" + e.tree,
                std::string("DBPATH=//") + SERVER_NAME,
                "TESSARON_DATA=" + data(),
                std::string("LD_LIBRARY_PATH=") + QVD_SSLKIT_DIR,
                "TESSARONCONTIME=3",
                "TESSARONCONRETRY=1"};
    }

    /* Makes the project database with qvd_dbcreate on the server's machine, on the store. */
    bool make_database(const ServerMachine &s)
    {
        std::vector<std::string> env = server_env(s);
        engine_proc::Child made;
        {
            netns::Inside in(*s.machine);
            made = engine_proc::start_child({QVD_DBCREATE_PROGRAM, dbdir(), DBNAME}, env, root_ + "/dbcreate.out",
                                            root_ + "/dbcreate.err");
        }
        if (netns::Network::wait_for(made.pid, 60) != 0) {
            why_ = "qvd_dbcreate failed: " + engine_proc::slurp(root_ + "/dbcreate.err");
            return false;
        }
        std::string tables;
        stored_ = pg_->sql("qvd",
                           std::string("select count(*) from information_schema.tables where table_schema = '") +
                               DBNAME + "'",
                           &tables) &&
                  atoi(tables.c_str()) > 0;
        project_env::give_to(dbdir(), uid_, gid_);
        project_env::give_to(data(), uid_, gid_);
        project_env::give_to(home(), uid_, gid_);
        return true;
    }

    /* An engine on the machine, serving (the constructor waits up to 60 s); check
     * serving(). */
    Engine &engine(const EngineMachine &at)
    {
        auto e = std::make_unique<Engine>();
        e->at = &at;
        e->port = 7100 + static_cast<int>(engines_.size());
        std::vector<std::string> argv{QVD_ENGINE_PROGRAM, "-d", dbdir()};
        for (const std::string &lib : libraries_)
            argv.insert(argv.end(), {"-l", lib});
        argv.insert(argv.end(), {"project", "serve", std::to_string(e->port)});
        std::string base = root_ + "/engine" + std::to_string(engines_.size());
        e->child = net_.start(*at.machine, argv, client_env(at), base + ".out", base + ".err");
        engines_.push_back(std::move(e));
        return *engines_.back();
    }
    /* Waits (60 s at most) until every engine serves or has ended. */
    void await_engines()
    {
        for (int i = 0; i < 2400; i++) {
            bool all = true;
            for (auto &e : engines_)
                all = all && (!e->alive() || e->serving());
            if (all)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }

    /* Kills every process of the machine at once, as a machine that fails. */
    void kill_machine(const netns::Machine &m) { net_.kill_all(m); }

  private:
    /* A product tree (TESSARONDIR) of a machine's own: the build's message files and
     * locale data, and an etc of its own. */
    static bool product_tree(const std::string &dir)
    {
        std::error_code ec;
        std::filesystem::create_directories(dir + "/etc", ec);
        for (const auto &entry : std::filesystem::directory_iterator(QVD_TESSARON_TREE, ec))
            if (entry.path().filename() != "etc")
                std::filesystem::create_symlink(entry.path(), std::filesystem::path(dir) / entry.path().filename(), ec);
        return !ec;
    }
    std::vector<std::string> server_env(const ServerMachine &s) const
    {
        std::vector<std::string> env{"TESSARONDIR=" + s.prod, std::string("LD_LIBRARY_PATH=") + QVD_SSLKIT_DIR,
                                     "TESSARON_USERS=" + s.server.dir + "/users", "TESSARON_USER_ITERATIONS=10000",
                                     "TESSARON_DATA=" + data(), std::string("TESSARONSERVER=") + SERVER_NAME};
        env.push_back("TESSARON_STORE=postgresql://" + pg_->user() + "@" + pg_machine_->address + ":" +
                      std::to_string(pg_->port()) + "/qvd");
        env.push_back("PGPASSFILE=" + root_ + "/pgpass");
        return env;
    }

    /* PostgreSQL on a machine of its own, taking password connections from the bridge. */
    bool start_postgresql()
    {
        const netns::Machine &m = net_.add("pg");
        if (m.address.empty()) {
            why_ = net_.why();
            return false;
        }
        pg_machine_ = &m;
        pg_ = std::make_unique<pg_cluster::Cluster>(false);
        if (!pg_->ok()) {
            why_ = pg_->why();
            return false;
        }
        std::ofstream(pg_->data() + "/postgresql.conf", std::ios::app) << "listen_addresses = '" << m.address << "'\n";
        std::ofstream(pg_->data() + "/pg_hba.conf", std::ios::app)
            << "host all all " << netns::SUBNET << "0/24 scram-sha-256\n";
        bool started;
        {
            netns::Inside in(m);
            started = pg_->start();
        }
        if (!started || !pg_->sql("postgres", "ALTER ROLE " + pg_->user() + " PASSWORD '" + password_ + "'") ||
            !pg_->create_database("qvd")) {
            why_ = "PostgreSQL did not start: " + pg_->why() + pg_->log();
            return false;
        }
        /* host:port:database:user:password, for the servers (root) only. */
        return write_file(root_ + "/pgpass",
                          m.address + ":" + std::to_string(pg_->port()) + ":qvd:" + pg_->user() + ":" + password_ + "\n",
                          0600);
    }

    std::string root_, why_, password_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool ok_ = false, stored_ = false;
    netns::Network net_;
    std::vector<std::string> libraries_;
    const netns::Machine *pg_machine_ = nullptr;
    std::unique_ptr<pg_cluster::Cluster> pg_;
    std::vector<std::unique_ptr<ServerMachine>> servers_;
    std::vector<std::unique_ptr<EngineMachine>> engine_machines_;
    std::vector<std::unique_ptr<Engine>> engines_;
};

} // namespace machines

#endif
