/*
 * engine_proc.h - helpers of the tests that run the engine (or a client of it) as a
 * child process: starting it with its output in files, waiting for its exit status,
 * a product home for it, loopback ports, and its open descriptors seen through /proc;
 * a serving engine under a home of its own.
 *
 * Started by root the engine switches to the administrative user qvd_root before it
 * loads anything, so what it loads must be readable by that user wherever the
 * checkout lies: EngineHome holds copies in a directory of its own under /tmp.
 * Header only; every test binary that includes it gets its own copy.
 */
#ifndef QVD_TESTS_PEERS_ENGINE_PROC_H
#define QVD_TESTS_PEERS_ENGINE_PROC_H

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/loopback_addr.h"

extern char **environ;

namespace engine_proc {

/* The whole content of a file; empty when it cannot be read. */
inline std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* A loopback port free at the moment. */
/* A loopback port nothing listens on, for a server a test starts. It is taken below the
 * system's range of ephemeral ports, where the source ports of other tests' outgoing
 * connections and the ports the kernel hands to listeners on port 0 never fall, so
 * that the port stays free until the server binds it; the kernel's choice only where
 * that range leaves no room below it. */
inline int free_port()
{
    auto bindable = [](int port) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = peers::loopback_addr(port);
        socklen_t len = sizeof a;
        bool ok = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (ok && port == 0 && getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        close(s);
        return ok ? port : -1;
    };
    int low = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range)
        range >> low;
    constexpr int SPAN = 12000;
    if (low > SPAN + 1024) {
        static uint32_t seed = static_cast<uint32_t>(getpid()) * 2654435761u ^
                               static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (int tries = 0; tries < 200; tries++) {
            seed = seed * 1103515245u + 12345u;
            int port = low - SPAN + static_cast<int>((seed >> 8) % SPAN);
            if (bindable(port) > 0)
                return port;
        }
    }
    return bindable(0);
}

/* Whether the child PID is still there: not ended, not a zombie (its status is left
 * for the caller's wait). */
inline bool still_there(pid_t pid)
{
    if (pid <= 0)
        return false;
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

/* Whether something accepts connections on the loopback port. */
inline bool port_listening(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = peers::loopback_addr(port);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

/* Whether process PID itself listens on the TCP port: the kernel's listening sockets on
 * that port (/proc/net/tcp and tcp6, state 0A) against the process's descriptors. 1 it
 * does, 0 it does not, -1 the tables cannot be read. A port chosen by free_port may be
 * taken by another test's server before this one binds it, and then a connection to
 * the port reaches the other server. */
inline int listens_on(pid_t pid, int port)
{
    std::vector<std::string> sockets;
    bool read_any = false;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        if (!std::getline(in, line))
            continue;
        read_any = true;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode))
                continue;
            size_t colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos &&
                std::strtol(local.c_str() + colon + 1, nullptr, 16) == port)
                sockets.push_back("socket:[" + inode + "]");
        }
    }
    if (!read_any)
        return -1;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return 0;
    bool found = false;
    while (dirent *e = readdir(d)) {
        char target[64];
        ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        for (const std::string &s : sockets)
            found = found || s == target;
    }
    closedir(d);
    return found ? 1 : 0;
}

/* Connects to the loopback port, says it is done and waits (up to 5 s) for the other end
 * to close the connection: once it has, the server has dealt with every connection
 * that closed before this one. Whether the server closed it in time. */
inline bool probe_until_closed(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = peers::loopback_addr(port);
    bool closed = false;
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && shutdown(s, SHUT_WR) == 0) {
        for (int i = 0; i < 100 && !closed; i++) {
            pollfd p{s, POLLIN, 0};
            char c;
            closed = poll(&p, 1, 50) == 1 && recv(s, &c, 1, MSG_DONTWAIT) <= 0;
        }
    }
    close(s);
    return closed;
}

/* Waits up to 5 s for the port to accept connections; whether it does. */
inline bool await_port(int port)
{
    for (int i = 0; i < 200 && !port_listening(port); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return port_listening(port);
}

/* The number of descriptors the process has open, -1 when /proc does not show it. */
inline int open_fds(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

/* The descriptors a serving process holds once it has closed every connection that
 * ended before this call: a probe (above) shows that the server has dealt with those,
 * but it sees its own connection shut down a moment before the server closes it, so the
 * count is taken again until two counts 20 ms apart agree. -1 when the probe was not
 * closed in time or the count did not settle within 2 s. */
inline int settled_fds(pid_t pid, int port)
{
    if (!probe_until_closed(port))
        return -1;
    int count = open_fds(pid);
    for (int i = 0; i < 100; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int again = open_fds(pid);
        if (again == count)
            return count;
        count = again;
    }
    return -1;
}

/* A product home the engine accepts: its directories and empty settings files. True
 * when every directory was made. The engine's database client reads its locale and
 * message files only under the home's own Tessaron tree, so in the wire build (where
 * the engine talks to a server through that client) the tree gets copies of the
 * client files this build laid out. */
inline bool make_product_home(const std::string &home)
{
    bool made = true;
    for (const char *d : {"", "/bin", "/jre", "/tessaron", "/etc"})
        made = mkdir((home + d).c_str(), 0755) == 0 && made;
    for (const char *f : {"/etc/qvd.ini", "/etc/.router.adr"})
        std::ofstream(home + f).flush();
#ifdef QVD_TESSARON_TREE
    for (const char *d : {"/gls", "/msg"}) {
        std::error_code ec;
        std::filesystem::copy(std::string(QVD_TESSARON_TREE) + d, home + "/tessaron" + d,
                              std::filesystem::copy_options::recursive, ec);
        made = !ec && made;
    }
#endif
    return made;
}

/* A process started with its standard output and error in files. */
struct Child {
    pid_t pid = -1; /* -1 when it could not be started */
    std::string out, err;
};

/* Starts argv[0] (a path) with the variables of env_extra before this process's own,
 * output and error in the files named, and standard input from in_fd (-1: this
 * process's own). */
inline Child start_child(const std::vector<std::string> &argv, const std::vector<std::string> &env_extra,
                         const std::string &out, const std::string &err, int in_fd = -1)
{
    Child c;
    c.out = out;
    c.err = err;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    posix_spawn_file_actions_addopen(&fa, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> envs(env_extra);
    for (char **e = environ; *e != nullptr; e++)
        envs.emplace_back(*e);
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : envs)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&c.pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return c;
}

/* Waits for the child: its exit status, -1 when it was not started or did not exit. */
inline int finish(const Child &c)
{
    int status = 0;
    if (c.pid > 0 && waitpid(c.pid, &status, 0) == c.pid && WIFEXITED(status))
        return WEXITSTATUS(status);
    return -1;
}

/* Why this process cannot start the engine as the product does ("" when it can): the
 * engine runs as qvd_root, so it needs that user, and root or that user to start it. */
inline std::string engine_skip_reason()
{
    struct passwd *admin = getpwnam("qvd_root");
    if (admin == nullptr)
        return "skipped: needs the administrative user qvd_root, which the engine runs as "
               "(bash .ci/run creates it; or: useradd --system --no-create-home --shell /usr/sbin/nologin qvd_root)";
    if (getuid() != 0 && getuid() != admin->pw_uid)
        return "skipped: needs root or qvd_root to start the engine, which runs as qvd_root";
    return "";
}

/* A product home in a directory of its own under /tmp that everyone can enter, with
 * copies (mode 0644) of the files the engine is to load; removed with its content. */
class EngineHome {
  public:
    EngineHome()
    {
        char templ[] = "/tmp/qvd_test_home.XXXXXX";
        if (mkdtemp(templ) != nullptr) {
            path_ = templ;
            chmod(templ, 0755);
            make_product_home(path_);
        }
    }
    ~EngineHome()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    EngineHome(const EngineHome &) = delete;
    EngineHome &operator=(const EngineHome &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    /* Copies a file in under its own name; the copy's path ("" when it failed). */
    std::string add(const std::string &file)
    {
        std::string to = path_ + "/" + std::filesystem::path(file).filename().string();
        std::error_code ec;
        std::filesystem::copy_file(file, to, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec || chmod(to.c_str(), 0644) != 0)
            return "";
        return to;
    }

  private:
    std::string path_;
};

/* An engine serving remote calls on a free loopback port: the program given runs
 * FUNCTION PORT of MODULE (by default serve.start) with the libraries given, copied
 * into its home. Stopped with SIGTERM when the object goes. */
class ServingEngine {
  public:
    ServingEngine(const std::string &program, const std::vector<std::string> &libraries,
                  const std::string &module = "serve", const std::string &function = "start")
    {
        port_ = free_port();
        std::vector<std::string> argv{program};
        for (const std::string &lib : libraries) {
            argv.push_back("-l");
            argv.push_back(home_.add(lib));
        }
        argv.insert(argv.end(), {module, function, std::to_string(port_)});
        child_ = start_child(argv, {"QVD_HOME=" + home_.path()}, home_.path() + "/engine.out",
                             home_.path() + "/engine.err");
        await_port(port_);
    }
    ~ServingEngine() { stop(); }
    ServingEngine(const ServingEngine &) = delete;
    ServingEngine &operator=(const ServingEngine &) = delete;

    /* Stops the engine; its exit status (-1 when it did not exit by itself). */
    int stop()
    {
        if (child_.pid <= 0)
            return -1;
        kill(child_.pid, SIGTERM);
        int status = finish(child_);
        child_.pid = -1;
        return status;
    }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    pid_t pid() const { return child_.pid; }
    /* Whether the process is still there (not ended, not a zombie). */
    bool alive() const { return still_there(child_.pid); }
    bool serving() const { return port_listening(port_); }
    std::string out() const { return slurp(child_.out); }
    std::string err() const { return slurp(child_.err); }
    const std::string &home() const { return home_.path(); }

  private:
    EngineHome home_;
    int port_ = 0;
    Child child_;
};

} // namespace engine_proc

#endif
