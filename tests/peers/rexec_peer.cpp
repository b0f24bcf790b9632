/*
 * rexec_peer - a remote-execution server for tests: the "exec" and the "shell"
 * services of a host, on two loopback ports, running what it is asked through
 * "/bin/sh" as the user it was started by.
 *
 *     rexec_peer -P PORTFILE -u USER [-w PASSWORD] [-r RECORD] [-s SYSTEM:RELEASE]
 *                [-b BANNER] [-f N:FAULT]...
 *
 * It writes "<exec port> <shell port>\n" to PORTFILE once it listens, and serves until
 * it is killed, each connection in a process of its own (as inetd starts the real
 * services). What it speaks, every field a text with its zero byte:
 *   exec   stderr port, user, password, command   accepted for USER with PASSWORD
 *   shell  stderr port, local user, remote user, command   accepted for remote USER
 *   answer one byte 0, then the command runs with the connection as its standard
 *          input, output and error; or 1 and "Login incorrect.\n" (or the fault's line)
 * A secondary stderr port is not supported: a non-empty one is refused. "/bin/uname -s"
 * and "/bin/uname -r" answer SYSTEM and RELEASE with a newline when -s is given; any
 * shell path asked for as the command ("/usr/old/bin/sh" among them) runs "/bin/sh".
 * BANNER is written right after the 0 answer, before the command runs, as a login
 * profile would print it.
 *
 * Faults, for the N-th connection (from 1; "*" for every one):
 *   refuse     answers 1 and an error line
 *   close      closes without an answer
 *   bigerror   answers 1 and 200000 bytes without a newline
 *   stall      reads the request and never answers
 *   banner     answers 0 and prints 100000 bytes without the delimiter
 *   midclose   answers 0, prints half the delimiter line and closes
 *   garbage    answers 0, prints the delimiter line, then "no number\n" and closes
 *   huge       answers 0, prints the delimiter line, then 300 digits and closes
 *
 * The record: one line per request, "exec|user|command" or
 * "shell|local user|remote user|command" (the password is not recorded).
 * What it does not do: other users, the stderr channel, access checks of its own.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "loopback_addr.h"

namespace {

struct Config {
    std::string user, password, record, system, release, banner;
    std::map<std::string, std::string> faults; /* "N" or "*" -> fault */
};
Config cfg;

int listen_loopback(int *port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    *port = peers::listen_on_free_port(s, 16);
    return *port < 0 ? -1 : s;
}

void put(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t w = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (w <= 0)
            return;
        done += static_cast<size_t>(w);
    }
}

/* Ends a connection the way a shell that has finished would: the answer is closed first
 * and whatever the client still sends is read until it closes (at most 5 s), so the
 * close never turns into a reset that could discard the answer before it is read. */
[[noreturn]] void finish(int fd)
{
    shutdown(fd, SHUT_WR);
    char sink[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 5000) == 1 && read(fd, sink, sizeof sink) > 0) {
    }
    _exit(0);
}

/* One field up to its zero byte, at most max bytes; false when it does not come. */
bool field(int fd, std::string &out, size_t max)
{
    out.clear();
    for (;;) {
        char c;
        if (read(fd, &c, 1) != 1)
            return false;
        if (c == '\0')
            return true;
        if (out.size() >= max)
            return false;
        out.push_back(c);
    }
}

void record_line(const std::string &line)
{
    if (cfg.record.empty())
        return;
    int fd = open(cfg.record.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return;
    std::string l = line + "\n";
    if (write(fd, l.data(), l.size()) < 0) {
    }
    close(fd);
}

[[noreturn]] void serve(int fd, bool exec_service, long number)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    std::string fault;
    auto it = cfg.faults.find(std::to_string(number));
    if (it == cfg.faults.end())
        it = cfg.faults.find("*");
    if (it != cfg.faults.end())
        fault = it->second;
    std::string port, first, second, command;
    if (!field(fd, port, 16) || !field(fd, first, 1024) || !field(fd, second, 1024) || !field(fd, command, 65536))
        _exit(1);
    record_line(std::string(exec_service ? "exec|" : "shell|") + first + "|" + (exec_service ? "" : second + "|") +
                command);
    bool ok = port.empty() && (exec_service ? first == cfg.user && second == cfg.password : second == cfg.user);
    if (fault == "stall")
        for (;;)
            pause();
    if (fault == "close")
        _exit(0);
    if (fault == "bigerror") {
        put(fd, std::string(1, '\1') + std::string(200000, 'e'));
        _exit(0);
    }
    if (!ok || fault == "refuse") {
        put(fd, std::string(1, '\1') + (ok ? "Permission denied.\n" : "Login incorrect.\n"));
        _exit(0);
    }
    put(fd, std::string(1, '\0'));
    if (fault == "banner") {
        put(fd, std::string(100000, 'b'));
        _exit(0);
    }
    if (fault == "midclose") {
        put(fd, "!Net@AP");
        _exit(0);
    }
    if (fault == "garbage" || fault == "huge") {
        put(fd, "!Net@API#delim$\n");
        put(fd, fault == "garbage" ? "no number\n" : std::string(300, '9'));
        finish(fd);
    }
    put(fd, cfg.banner);
    if (!cfg.system.empty() && (command == "/bin/uname -s" || command == "/bin/uname -r")) {
        put(fd, (command == "/bin/uname -s" ? cfg.system : cfg.release) + "\n");
        _exit(0);
    }
    if (command == "/usr/old/bin/sh")
        command = "/bin/sh";
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2)
        close(fd);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
}

} // namespace

int main(int argc, char **argv)
{
    std::string port_file;
    int opt;
    while ((opt = getopt(argc, argv, "P:u:w:r:s:b:f:")) != -1) {
        std::string arg = optarg;
        switch (opt) {
        case 'P':
            port_file = arg;
            break;
        case 'u':
            cfg.user = arg;
            break;
        case 'w':
            cfg.password = arg;
            break;
        case 'r':
            cfg.record = arg;
            break;
        case 's': {
            size_t colon = arg.find(':');
            cfg.system = arg.substr(0, colon);
            cfg.release = colon != std::string::npos ? arg.substr(colon + 1) : "";
            break;
        }
        case 'b':
            cfg.banner = arg;
            break;
        case 'f': {
            size_t colon = arg.find(':');
            if (colon == std::string::npos)
                return 2;
            cfg.faults[arg.substr(0, colon)] = arg.substr(colon + 1);
            break;
        }
        default:
            return 2;
        }
    }
    int exec_port = 0, shell_port = 0;
    int exec_sock = listen_loopback(&exec_port), shell_sock = listen_loopback(&shell_port);
    if (exec_sock < 0 || shell_sock < 0 || port_file.empty())
        return 2;
    /* Ended handlers are reaped by the system. */
    signal(SIGCHLD, SIG_IGN);
    std::string tmp = port_file + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (f == nullptr)
        return 2;
    fprintf(f, "%d %d\n", exec_port, shell_port);
    fclose(f);
    rename(tmp.c_str(), port_file.c_str());
    long number = 0;
    for (;;) {
        pollfd p[2] = {{exec_sock, POLLIN, 0}, {shell_sock, POLLIN, 0}};
        if (poll(p, 2, -1) <= 0)
            continue;
        for (int i = 0; i < 2; i++) {
            if (!(p[i].revents & POLLIN))
                continue;
            int c = accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            number++;
            pid_t pid = fork();
            if (pid == 0) {
                close(exec_sock);
                close(shell_sock);
                serve(c, i == 0, number);
            }
            close(c);
        }
    }
}
