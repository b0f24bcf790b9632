/*
 * net_peers.h - running the remote-execution server (rexec_peer.cpp) and the
 * engine-start service (ess_peer.cpp) for a test: started as child processes in a
 * directory of the test's, ready once their port file is written, stopped and reaped
 * at the end. Header only. QVD_REXEC_PEER and QVD_ESS_PEER name the programs.
 */
#ifndef QVD_TESTS_PEERS_NET_PEERS_H
#define QVD_TESTS_PEERS_NET_PEERS_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "peers/engine_proc.h"

namespace net_peers {

struct Peer {
    engine_proc::Child child;
    std::string record;
    int port = 0;        /* exec, or the service's port */
    int shell_port = 0;  /* rexec_peer only */
};

/* Starts program with the switches; its port file and record in dir. True once it
 * listens (5 s at most). */
inline bool start(Peer &p, const char *program, const std::string &dir, const std::string &name,
                  const std::vector<std::string> &switches)
{
    std::string port_file = dir + "/" + name + ".port";
    p.record = dir + "/" + name + ".record";
    unlink(port_file.c_str());
    unlink(p.record.c_str());
    std::vector<std::string> argv = {program, "-P", port_file, "-r", p.record};
    argv.insert(argv.end(), switches.begin(), switches.end());
    p.child = engine_proc::start_child(argv, {}, dir + "/" + name + ".out", dir + "/" + name + ".err");
    for (int i = 0; i < 200 && p.child.pid > 0; i++) {
        std::string text = engine_proc::slurp(port_file);
        if (!text.empty() && text.back() == '\n') {
            std::istringstream in(text);
            in >> p.port >> p.shell_port;
            return p.port > 0;
        }
        int status;
        if (waitpid(p.child.pid, &status, WNOHANG) == p.child.pid) {
            p.child.pid = -1;
            return false;
        }
        usleep(25000);
    }
    return false;
}

inline void stop(Peer &p)
{
    if (p.child.pid <= 0)
        return;
    kill(p.child.pid, SIGKILL);
    int status;
    waitpid(p.child.pid, &status, 0);
    p.child.pid = -1;
}

/* The requests the peer received, a line each. */
inline std::vector<std::string> record(const Peer &p)
{
    std::vector<std::string> lines;
    std::istringstream in(engine_proc::slurp(p.record));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace net_peers

#endif
