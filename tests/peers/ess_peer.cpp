#define QVD_SRC "tests/peers/ess_peer"
/*
 * ess_peer - an engine-start service for tests, on a loopback port, registered with
 * the router as the product's service registers.
 *
 *     ess_peer -P PORTFILE -u USER -w PASSWORD [-r RECORD] [-R COMPUTERNAME:HOST]
 *              [-f FAULT]
 *
 * With -R it registers with the router of $QVD_HOME as process "qvd_ess" with the
 * attributes "ComputerName" (COMPUTERNAME), "host" (HOST) and "essport" (its port);
 * then it writes "<port>\n" to PORTFILE and serves one connection after another until
 * it is killed.
 *
 * What it speaks (texts end with their zero byte; every status is a 4-byte big-endian
 * word, 0 yes and 1 no):
 *   the header "QVD_ESS HEADER" 0 1 0, user, password  -> 0 for USER with PASSWORD, else 1
 *   "ValidateDBDir:" path   -> 0 when path is a directory here, else 1
 *   "SetEnv:" NAME=value    -> 0; kept for the start
 *   "StartEngine:" command  -> 0, then the command's output and error (run by
 *                              "/bin/sh" with the variables set), then the end of the
 *                              connection
 * Anything else ends the connection.
 *
 * Faults (-f): "closeearly" ends the connection right after the header; "short" answers
 * the login with 2 bytes and ends it; "status:N" answers the login with N; "setenv"
 * refuses every "SetEnv:"; "start" refuses "StartEngine:"; "dbdir" refuses every
 * directory.
 *
 * The record: "login|user", then "<tag>|<text>" per message (the password is not
 * recorded).
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crfc/accrfc.h"

#include "loopback_addr.h"

namespace {

std::string user, password, record, fault;

void put(int fd, const void *p, size_t n)
{
    const char *c = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t w = send(fd, c, n, MSG_NOSIGNAL);
        if (w <= 0)
            return;
        c += w;
        n -= static_cast<size_t>(w);
    }
}

void status(int fd, uint32_t v)
{
    unsigned char w[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    put(fd, w, 4);
}

/* Bytes up to the stop character (not kept), at most max; false when they do not come. */
bool until(int fd, char stop, std::string &out, size_t max)
{
    out.clear();
    for (;;) {
        char c;
        if (read(fd, &c, 1) != 1)
            return false;
        if (c == stop)
            return true;
        if (out.size() >= max)
            return false;
        out.push_back(c);
    }
}

void note(const std::string &line)
{
    if (record.empty())
        return;
    FILE *f = fopen(record.c_str(), "a");
    if (f == nullptr)
        return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

void start(int fd, const std::string &command, const std::vector<std::string> &env)
{
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string &e : env)
            putenv(strdup(e.c_str()));
        dup2(fd, 1);
        dup2(fd, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int st;
    if (pid > 0)
        waitpid(pid, &st, 0);
}

void serve(int fd)
{
    char header[17];
    static const char want[17] = {'Q', 'V', 'D', '_', 'E', 'S', 'S', ' ', 'H', 'E', 'A', 'D', 'E', 'R', 0, 1, 0};
    size_t got = 0;
    while (got < sizeof header) {
        ssize_t n = read(fd, header + got, sizeof header - got);
        if (n <= 0)
            return;
        got += static_cast<size_t>(n);
    }
    if (memcmp(header, want, sizeof want) != 0 || fault == "closeearly")
        return;
    std::string u, p;
    if (!until(fd, '\0', u, 1024) || !until(fd, '\0', p, 1024))
        return;
    note("login|" + u);
    if (fault == "short") {
        put(fd, "\0\0", 2);
        return;
    }
    if (fault.rfind("status:", 0) == 0) {
        status(fd, static_cast<uint32_t>(atoi(fault.c_str() + 7)));
        return;
    }
    bool ok = u == user && p == password;
    status(fd, ok ? 0 : 1);
    if (!ok)
        return;
    std::vector<std::string> env;
    for (;;) {
        std::string tag, text;
        if (!until(fd, ':', tag, 32) || !until(fd, '\0', text, 65536))
            return;
        note(tag + "|" + text);
        if (tag == "ValidateDBDir") {
            struct stat st;
            status(fd, fault != "dbdir" && stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : 1);
        } else if (tag == "SetEnv") {
            env.push_back(text);
            status(fd, fault == "setenv" ? 1 : 0);
        } else if (tag == "StartEngine") {
            status(fd, fault == "start" ? 1 : 0);
            if (fault != "start")
                start(fd, text, env);
            return;
        } else {
            return;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::string port_file, reg;
    int opt;
    while ((opt = getopt(argc, argv, "P:u:w:r:R:f:")) != -1) {
        switch (opt) {
        case 'P':
            port_file = optarg;
            break;
        case 'u':
            user = optarg;
            break;
        case 'w':
            password = optarg;
            break;
        case 'r':
            record = optarg;
            break;
        case 'R':
            reg = optarg;
            break;
        case 'f':
            fault = optarg;
            break;
        default:
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int bound = port_file.empty() ? -1 : peers::listen_on_free_port(s, 16);
    if (bound < 0)
        return 2;
    std::string port = std::to_string(bound);
    if (!reg.empty()) {
        size_t colon = reg.find(':');
        std::string computer = reg.substr(0, colon), host = colon != std::string::npos ? reg.substr(colon + 1) : "";
        std::string pid = std::to_string(getpid());
        Accrfc_attr attrs[] = {{"ComputerName", computer.c_str()},
                               {"host", host.c_str()},
                               {"essport", port.c_str()},
                               {nullptr, nullptr}};
        Accrfc_info info{"qvd_ess", nullptr, pid.c_str(), attrs};
        if (!Accrfc_init(&info)) {
            fprintf(stderr, "ess_peer: cannot register with the router\n");
            return 2;
        }
    }
    std::string tmp = port_file + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (f == nullptr)
        return 2;
    fprintf(f, "%s\n", port.c_str());
    fclose(f);
    rename(tmp.c_str(), port_file.c_str());
    for (;;) {
        int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        serve(c);
        close(c);
    }
}
