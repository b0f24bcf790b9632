/*
 * engine_proc.h - helpers of the tests that run the engine (or a client of it) as a
 * child process: starting it with its output in files, waiting for its exit status,
 * a product home for it, loopback ports, and its open descriptors seen through /proc.
 * Header only; every test binary that includes it gets its own copy.
 */
#ifndef QVD_TESTS_PEERS_ENGINE_PROC_H
#define QVD_TESTS_PEERS_ENGINE_PROC_H

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace engine_proc {

/* The whole content of a file; empty when it cannot be read. */
inline std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* A loopback port free at the moment. */
inline int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

/* Whether something accepts connections on the loopback port. */
inline bool port_listening(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

/* Connects to the loopback port, says it is done and waits (up to 5 s) for the other end
 * to close the connection: once it has, the server has dealt with every connection
 * that closed before this one. Whether the server closed it in time. */
inline bool probe_until_closed(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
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

/* A product home the engine accepts: its directories and empty settings files. True
 * when every directory was made. */
inline bool make_product_home(const std::string &home)
{
    bool made = true;
    for (const char *d : {"", "/bin", "/jre", "/tessaron", "/etc"})
        made = mkdir((home + d).c_str(), 0755) == 0 && made;
    for (const char *f : {"/etc/qvd.ini", "/etc/.router.adr"})
        std::ofstream(home + f).flush();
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

} // namespace engine_proc

#endif
