/*
 * netns.h - machines of a test's own: network namespaces linked by a bridge that no other
 * network reaches, for tests of servers and engines on several machines.
 *
 *     netns::Network net;                         // the hub: a namespace with the bridge
 *     ASSERT_TRUE(net.ok()) << net.why();
 *     const netns::Machine &db = net.add("db");   // 10.207.0.2, linked to the bridge
 *     net.etc_file(db, "hosts", "...");           // that machine's own /etc/hosts
 *     engine_proc::Child c = net.start(db, argv, env, out, err);
 *     { netns::Inside in(db); connect(...); }     // sockets of this thread made there
 *
 * Every namespace lives in the hub or in a machine, so nothing is added to the network
 * of the machine the test runs on, and the addresses (10.207.0.0/24) are those of this
 * network alone. Names carry the test process's id ("qvd<pid>_<role>"), so that tests
 * running at once never meet; a network left by a test process that no longer runs (one
 * killed by a time-out) is removed by the next one made. The destructor kills what
 * start() started and still runs, then removes every namespace with its bridge and veth
 * pairs (a namespace's links go with it) and each machine's /etc/netns files, killing
 * whatever still runs on a machine; it also runs when an assertion ends the test early.
 *
 * Processes run on a machine through `ip netns exec`, which runs the program itself (its
 * process id is the one start() returns) with the machine's /etc/netns/NAME files bound
 * over those of /etc. Needs root and the ip command (iproute2). Header only.
 */
#ifndef QVD_TESTS_PEERS_NETNS_H
#define QVD_TESTS_PEERS_NETNS_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peers/engine_proc.h"

namespace netns {

constexpr const char *NETNS_DIR = "/var/run/netns";
constexpr const char *ETC_NETNS = "/etc/netns";
constexpr const char *SUBNET = "10.207.0.";
constexpr int MAX_MACHINES = 32;

/* The ip command, "" when there is none. */
inline std::string ip_program()
{
    for (const char *p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(p, X_OK) == 0)
            return p;
    return "";
}

/* Why this process cannot make namespaces ("" when it can). */
inline std::string skip_reason()
{
    if (geteuid() != 0)
        return "skipped: network namespaces need root";
    if (ip_program().empty())
        return "skipped: needs the ip command (iproute2; bash .ci/run installs it)";
    return "";
}

/* One machine: its namespace and its address on the bridge. */
struct Machine {
    std::string role, ns, address;
};

/* The calling thread inside the machine's namespace while the object lives: sockets it
 * makes and children it starts belong to that machine. */
class Inside {
  public:
    explicit Inside(const Machine &m)
    {
        home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int there = open((std::string(NETNS_DIR) + "/" + m.ns).c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = home_ >= 0 && there >= 0 && setns(there, CLONE_NEWNET) == 0;
        if (there >= 0)
            close(there);
    }
    ~Inside()
    {
        if (entered_ && setns(home_, CLONE_NEWNET) != 0)
            abort(); /* a thread left in a test's machine would go on there unseen */
        if (home_ >= 0)
            close(home_);
    }
    Inside(const Inside &) = delete;
    Inside &operator=(const Inside &) = delete;
    bool ok() const { return entered_; }

  private:
    int home_ = -1;
    bool entered_ = false;
};

class Network {
  public:
    Network()
    {
        std::string reason = skip_reason();
        if (!reason.empty()) {
            why_ = reason;
            return;
        }
        ip_ = ip_program();
        prefix_ = "qvd" + std::to_string(getpid()) + "_";
        sweep_stale();
        hub_ = prefix_ + "hub";
        if (!add_namespace(hub_) || !ip({"-n", hub_, "link", "add", "name", "hub", "type", "bridge"}) ||
            !ip({"-n", hub_, "link", "set", "hub", "up"}))
            return;
        ok_ = true;
    }
    ~Network() { remove(); }
    Network(const Network &) = delete;
    Network &operator=(const Network &) = delete;

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }

    /* A machine linked to the bridge (role: letters and digits, unique in the network):
     * its loopback up, its own address on the bridge. The machine, or one with an empty
     * address when it could not be made (why() says why). */
    const Machine &add(const std::string &role)
    {
        static const Machine none;
        if (!ok_ || machines_.size() >= MAX_MACHINES)
            return none;
        Machine m;
        m.role = role;
        m.ns = prefix_ + role;
        const std::string link = "m" + std::to_string(machines_.size());
        const std::string address = SUBNET + std::to_string(machines_.size() + 2);
        if (!add_namespace(m.ns) ||
            !ip({"-n", hub_, "link", "add", link, "type", "veth", "peer", "name", "eth0", "netns", m.ns}) ||
            !ip({"-n", hub_, "link", "set", link, "master", "hub", "up"}) ||
            !ip({"-n", m.ns, "addr", "add", address + "/24", "dev", "eth0"}) ||
            !ip({"-n", m.ns, "link", "set", "eth0", "up"}))
            return none;
        m.address = address;
        machines_.push_back(std::make_unique<Machine>(m));
        return *machines_.back();
    }

    /* Writes the machine's own /etc/FILE (seen by what runs there through start()). */
    bool etc_file(const Machine &m, const std::string &file, const std::string &content)
    {
        std::error_code ec;
        std::string dir = std::string(ETC_NETNS) + "/" + m.ns;
        made_etc_ = made_etc_ || !std::filesystem::exists(ETC_NETNS);
        std::filesystem::create_directories(dir, ec);
        chmod(dir.c_str(), 0755);
        std::ofstream out(dir + "/" + file);
        out << content;
        out.close();
        return !ec && out && chmod((dir + "/" + file).c_str(), 0644) == 0;
    }

    /* Starts argv on the machine, as engine_proc::start_child does here. */
    engine_proc::Child start(const Machine &m, const std::vector<std::string> &argv,
                             const std::vector<std::string> &env, const std::string &out, const std::string &err,
                             int in_fd = -1)
    {
        std::vector<std::string> all{ip_, "netns", "exec", m.ns};
        all.insert(all.end(), argv.begin(), argv.end());
        engine_proc::Child c = engine_proc::start_child(all, env, out, err, in_fd);
        if (c.pid > 0)
            started_.push_back(c.pid);
        return c;
    }
    /* Runs argv on the machine to its end: its exit status (-1 when it did not exit by
     * itself within the seconds given; it is then killed). */
    int run(const Machine &m, const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &out, const std::string &err, int seconds = 30)
    {
        engine_proc::Child c = start(m, argv, env, out, err);
        return wait_for(c.pid, seconds);
    }

    /* The processes running on the machine (ip netns pids). */
    std::vector<pid_t> pids(const Machine &m) { return pids_of(m.ns); }
    /* Kills every process on the machine at once, as a machine that fails (their parents
     * reap them). */
    void kill_all(const Machine &m)
    {
        for (pid_t pid : pids_of(m.ns))
            kill(pid, SIGKILL);
    }

    /* The namespaces of this network now present (the hub's first). */
    std::vector<std::string> present() const { return namespaces_with(prefix_); }

    /* Kills what start() started and still runs, then removes every namespace and each
     * machine's /etc/netns directory. */
    void remove()
    {
        for (pid_t pid : started_) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        started_.clear();
        if (prefix_.empty())
            return;
        remove_prefixed(prefix_);
        if (made_etc_)
            rmdir(ETC_NETNS); /* only when no other network has files there */
        machines_.clear();
        ok_ = false;
    }

    /* Waits for a child (seconds at most, then SIGKILL): its exit status, -1 when it did
     * not exit by itself. */
    static int wait_for(pid_t pid, int seconds)
    {
        if (pid <= 0)
            return -1;
        int status = 0;
        pid_t got = 0;
        for (int i = 0; i < seconds * 100 && (got = waitpid(pid, &status, WNOHANG)) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (got != pid) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    /* The namespaces whose names start with prefix. */
    static std::vector<std::string> namespaces_with(const std::string &prefix)
    {
        std::vector<std::string> names;
        if (DIR *d = opendir(NETNS_DIR)) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name).rfind(prefix, 0) == 0)
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

  private:
    std::vector<pid_t> pids_of(const std::string &ns)
    {
        std::vector<pid_t> found;
        char tmpl[] = "/tmp/qvd_netns_pids_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0)
            return found;
        close(fd);
        engine_proc::Child c = engine_proc::start_child({ip_, "netns", "pids", ns}, {}, tmpl, "/dev/null");
        if (wait_for(c.pid, 10) == 0) {
            std::ifstream in(tmpl);
            long pid;
            while (in >> pid)
                if (pid > 1 && pid != getpid())
                    found.push_back(static_cast<pid_t>(pid));
        }
        unlink(tmpl);
        return found;
    }
    bool ip(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv{ip_};
        argv.insert(argv.end(), args.begin(), args.end());
        char tmpl[] = "/tmp/qvd_netns_ip_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        engine_proc::Child c = engine_proc::start_child(argv, {}, "/dev/null", tmpl);
        bool done = wait_for(c.pid, 10) == 0;
        if (!done) {
            std::string line;
            for (const std::string &a : argv)
                line += a + " ";
            why_ = line + ": " + engine_proc::slurp(tmpl);
        }
        unlink(tmpl);
        return done;
    }
    bool add_namespace(const std::string &name)
    {
        if (!ip({"netns", "add", name}))
            return false;
        namespaces_.push_back(name);
        return ip({"-n", name, "link", "set", "lo", "up"});
    }
    void remove_prefixed(const std::string &prefix)
    {
        for (const std::string &name : namespaces_with(prefix)) {
            for (pid_t pid : pids_of(name))
                kill(pid, SIGKILL);
            ip({"netns", "delete", name});
        }
        std::error_code ec;
        if (DIR *d = opendir(ETC_NETNS)) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name).rfind(prefix, 0) == 0)
                    std::filesystem::remove_all(std::string(ETC_NETNS) + "/" + e->d_name, ec);
            closedir(d);
        }
    }
    /* Removes the networks of test processes that no longer run. */
    void sweep_stale()
    {
        std::vector<std::string> names = namespaces_with("qvd");
        if (DIR *d = opendir(ETC_NETNS)) {
            while (dirent *e = readdir(d))
                names.push_back(e->d_name);
            closedir(d);
        }
        for (const std::string &name : names) {
            size_t end = name.find('_');
            if (name.rfind("qvd", 0) != 0 || end == std::string::npos || end == 3 ||
                name.find_first_not_of("0123456789", 3) != end)
                continue;
            pid_t pid = static_cast<pid_t>(std::atol(name.substr(3, end - 3).c_str()));
            if (pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH)
                remove_prefixed(name.substr(0, end + 1));
        }
    }

    std::string ip_, prefix_, hub_, why_;
    bool ok_ = false, made_etc_ = false;
    std::vector<std::string> namespaces_;
    std::vector<std::unique_ptr<Machine>> machines_;
    std::vector<pid_t> started_;
};

} // namespace netns

#endif
